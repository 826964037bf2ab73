/*
 * Drives the project tree widget as a user and its host page would, with clicks, context menus and
 * new inputs, and checks its signals, child widgets and geometry. The fixture writes a small image
 * for each capture, builds a package from the sample project and attaches a controller to the
 * tree; a test then passes inputs through show and finds widgets by object name. Later calls to
 * setInputs update the same live tree, so the tests also cover what survives an update, such as
 * the chosen floor and existing thumbnails. Reveals, thumbnail bounds and drop targets are queried
 * through the controller and compared in global screen coordinates.
 */
#include "src/editor/zorvel_capture_thumbnail.h"
#include "src/project_tree/project_tree.h"
#include "src/project_tree/project_tree_tiles.h"
#include "tests/project_tree/tree_fixtures.h"
#include "tests/support/await_blocking.h"
#include "tests/support/drawn_pixels.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QImage>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using tree_fixtures::CaptureOptions;
using tree_fixtures::TreeProject;

// A project over two floors: the root's own block, folder Soba (inside Mansarda) whose space
// Soba is promoted next to the space Kopalnica, and the ground floor last with two spaces and a
// photo without a floor.
TreeProject sampleProject(const QString &imageFolder)
{
    // The project name equals the name of space hn, which makes that space a block of the root
    // instead of an ordinary node. Folder f1 has two spaces whose names differ from its own, so
    // both keep their nodes.
    TreeProject project(QStringLiteral("Hiša Novak"));
    project.imageFolder = imageFolder;
    project.floor(QStringLiteral("p"), QString::fromUtf8("Pritličje"), 0)
        .floor(QStringLiteral("m"), QStringLiteral("Mansarda"), 1)
        .root()
        .folder(QStringLiteral("f2"), QStringLiteral("Mansarda"), std::nullopt, 1)
        .folder(QStringLiteral("f3"), QStringLiteral("Soba"), QStringLiteral("f2"))
        .folder(QStringLiteral("f1"), QString::fromUtf8("Pritličje"), std::nullopt, 5)
        .space(QStringLiteral("hn"), QStringLiteral("root"), QString::fromUtf8("Hiša Novak"))
        .space(QStringLiteral("soba-a"), QStringLiteral("f3"), QStringLiteral("Soba"), 0)
        .space(QStringLiteral("soba-b"), QStringLiteral("f3"), QStringLiteral("Kopalnica"), -1)
        .space(QStringLiteral("kuhinja"), QStringLiteral("f1"), QStringLiteral("Kuhinja"), 0)
        .space(QStringLiteral("dnevna"), QStringLiteral("f1"), QStringLiteral("Dnevna soba"), 1)
        .capture(QStringLiteral("root-photo"), QStringLiteral("hn"), { .floorLevelId = QStringLiteral("p") })
        .capture(QStringLiteral("plan"), QStringLiteral("kuhinja"),
            { .sortOrder = 0, .floorLevelId = QStringLiteral("p"), .kind = ZorvelCaptureKind::floorPlan })
        .capture(QStringLiteral("k1"), QStringLiteral("kuhinja"),
            { .sortOrder = 1, .floorLevelId = QStringLiteral("p"), .linksTo = QStringLiteral("d1") })
        .capture(QStringLiteral("loose"), QStringLiteral("kuhinja"), { .sortOrder = 2 })
        .capture(QStringLiteral("d1"), QStringLiteral("dnevna"), { .floorLevelId = QStringLiteral("p") })
        .capture(QStringLiteral("sb1"), QStringLiteral("soba-b"), { .floorLevelId = QStringLiteral("m") });
    // Six photos of one space, on floor m. At 80 px each in a tree 124 px wide they take at least
    // 480 px of height, more than the 320 px window of the scrolling tests.
    for (int i = 1; i <= 6; ++i) {
        project.capture(QStringLiteral("s%1").arg(i), QStringLiteral("soba-a"),
            { .sortOrder = i, .floorLevelId = QStringLiteral("m") });
    }
    return project;
}

// Writes one flat image to the source path of each capture, so the folder given to the project
// must exist by then.
void writeImages(const TreeProject &project)
{
    int hue = 0;
    for (const ViewerCapture &capture : project.captures) {
        QImage image(160, 120, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(hue, 90, 220));
        // Steps of 37 degrees give the twelve sample captures twelve different hues (0, 37, 74 and
        // so on, wrapping to 10 and 47 at the end), so a tile showing the wrong photo can be told
        // apart by its colour.
        hue = (hue + 37) % 360;
        image.save(capture.sourcePath);
    }
}

// Gives each test a fresh tree, controller, package and image folder. Tests pick localInputs or
// editingInputs, adjust them and call show before they look for widgets.
class ProjectTreeWidget : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The order matters: the project takes its image folder from images, the files are written
        // to the paths of its captures, and the package is built before localInputs hands it out.
        project = sampleProject(images.path());
        writeImages(project);
        package = project.build();
        tree.setController(&controller);
        tree.resize(124, 420);
    }

    // Sets nothing but the package, so the tree gets no cloud project id, editing rights or
    // capture callbacks.
    ZorvelProjectTreeInputs localInputs() const
    {
        ZorvelProjectTreeInputs inputs;
        inputs.package = package;
        return inputs;
    }

    // A cloud project in structure editing, with every optional action given.
    ZorvelProjectTreeInputs editingInputs()
    {
        ZorvelProjectTreeInputs inputs = localInputs();
        inputs.cloudProjectId = QStringLiteral("cloud-1");
        inputs.canEditStructure = inputs.canMoveCaptures = inputs.acceptsPhotoDrops = inputs.canManageFloorLevels
            = true;
        // The three callbacks record their calls in actions as a verb and an id, such as "archive
        // k1", so a test can compare both the calls and their order.
        inputs.onDownloadCapture
            = [this](const ViewerCapture &c) { actions.append(QStringLiteral("download ") + c.capture.id); };
        inputs.onArchiveCapture
            = [this](const ViewerCapture &c) { actions.append(QStringLiteral("archive ") + c.capture.id); };
        inputs.onRestoreCapture
            = [this](const ViewerCapture &c) { actions.append(QStringLiteral("restore ") + c.capture.id); };
        return inputs;
    }

    // Returns void because ASSERT_TRUE needs that. A failure leaves only this helper, and the
    // calling test goes on.
    void show(ZorvelProjectTreeInputs inputs)
    {
        tree.setInputs(std::move(inputs));
        tree.show();
        // Positions on screen and painted content are reliable only once the window is exposed.
        // Sending the posted events afterwards carries out pending layout requests before a test
        // measures anything.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
        QCoreApplication::sendPostedEvents();
    }

    // Returns null when the tree has no tile for the id. Tests that dereference the result
    // directly count on the capture having one.
    ProjectTreeCaptureTile *tile(const QString &id) const
    {
        return tree.findChild<ProjectTreeCaptureTile *>(QStringLiteral("capture-") + id);
    }
    ProjectTreeNode *node(const QString &key) const { return tree.findChild<ProjectTreeNode *>(key); }
    QWidget *widget(const QString &key) const { return tree.findChild<QWidget *>(key); }

    QStringList visibleCaptureIds() const
    {
        QStringList ids;
        // Goes through the package, so the ids come in package order and not in the order drawn.
        // isVisibleTo ignores scrolling: a tile outside the viewport still counts, while one
        // hidden by the floor filter does not.
        for (const ViewerCapture &capture : package->captures) {
            if (ProjectTreeCaptureTile *t = tile(capture.capture.id); t && t->isVisibleTo(&tree))
                ids.append(capture.capture.id);
        }
        return ids;
    }

    // Opens the context menu of a widget and gives the menu the tree showed.
    QMenu *openMenu(QWidget *target, const QString &menuName)
    {
        // The event is delivered synchronously to the centre of the target, so the menu can be
        // looked up straight away. The lookup goes by name and could find an earlier menu that
        // still exists, so tests that open several close the old one and flush deferred deletions
        // first.
        const QPoint local = target->rect().center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, local, target->mapToGlobal(local));
        QApplication::sendEvent(target, &event);
        return tree.findChild<QMenu *>(menuName);
    }

    // Object names identify the actions independently of their translated texts, and the list
    // keeps menu order.
    static QStringList actionKeys(const QMenu *menu)
    {
        QStringList keys;
        for (const QAction *action : menu->actions())
            keys.append(action->objectName());
        return keys;
    }

    // Gives null if the menu has no action with that key.
    static QAction *action(const QMenu *menu, const QString &key)
    {
        for (QAction *a : menu->actions()) {
            if (a->objectName() == key)
                return a;
        }
        return nullptr;
    }

    QRect globalRect(const QWidget *w) const { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

    // Declared first and therefore destroyed last, so the image files outlive the tree that loads
    // them.
    QTemporaryDir images;
    TreeProject project;
    std::shared_ptr<const ViewerProjectPackage> package;
    ZorvelProjectTreeController controller;
    // Declared after the controller it is attached to, so the tree is destroyed first.
    ZorvelProjectTree tree;
    QStringList actions;
};

TEST_F(ProjectTreeWidget, rendersTheProjectWithThumbnailsBadgesAndTheFloorSwitcher)
{
    // Capture k1 is selected and links to d1, while sb1 is archived and lies on another floor.
    // Together they exercise selection, badges, highlighting and the archive count in one
    // rendering.
    ZorvelProjectTreeInputs inputs = editingInputs();
    inputs.selectedCaptureId = QStringLiteral("k1");
    inputs.photoLinkTargetId = QStringLiteral("d1");
    inputs.archivedCaptureIds = { QStringLiteral("sb1") };
    tree.resize(124, 900);
    show(inputs);
    const QList<ZorvelCaptureThumbnail *> thumbnails = tree.findChildren<ZorvelCaptureThumbnail *>();
    ASSERT_FALSE(thumbnails.isEmpty());
    // Photos load asynchronously, so this waits up to 60 seconds for each thumbnail to leave the
    // loading state. Leaving it doesn't mean success, which is why the loop below requires the
    // shown state.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return std::all_of(thumbnails.cbegin(), thumbnails.cend(), [](const ZorvelCaptureThumbnail *t) {
            return t->photoState() != ZorvelCaptureThumbnail::PhotoState::loading;
        });
    }, 60000));
    for (const ZorvelCaptureThumbnail *thumbnail : thumbnails) {
        EXPECT_EQ(thumbnail->photoState(), ZorvelCaptureThumbnail::PhotoState::shown);
        // Decoded at twice the 80-px box.
        EXPECT_EQ(thumbnail->decodedSize().width(), 160);
    }
    // A floor plan gets its badge from its kind, and d1 gets the linked badge as the target of the
    // link. The source of the link, k1, gets none.
    EXPECT_EQ(tile(QStringLiteral("plan"))->badge(), ProjectTreeCaptureTile::Badge::floorPlan);
    EXPECT_EQ(tile(QStringLiteral("d1"))->badge(), ProjectTreeCaptureTile::Badge::linked);
    EXPECT_EQ(tile(QStringLiteral("k1"))->badge(), ProjectTreeCaptureTile::Badge::none);
    EXPECT_TRUE(tile(QStringLiteral("k1"))->isSelected());
    // For assistive technology: a button named by the caption, checked while selected.
    EXPECT_TRUE(tile(QStringLiteral("k1"))->isChecked());
    EXPECT_FALSE(tile(QStringLiteral("d1"))->isChecked());
    EXPECT_EQ(tile(QStringLiteral("k1"))->accessibleName(), QStringLiteral("k1"));
    EXPECT_TRUE(tile(QStringLiteral("d1"))->isHighlighted());
    for (const char *key : { "project-photo-drop-target", "viewer-show-floor-plan", "viewer-manage-floor-levels",
             "viewer-import-floor-plan", "viewer-create-folder", "cloud-photo-drop-hint", "cloud-archived-captures" })
        EXPECT_NE(widget(QString::fromUtf8(key)), nullptr) << key;
    EXPECT_EQ(
        widget(QStringLiteral("project-photo-drop-target"))->toolTip(), QString::fromUtf8("Projekt · Hiša Novak"));
    // Shows 0 although sb1 is archived: selecting k1 has switched the filter to floor p, and sb1
    // lies on m. The count follows the floor filter.
    EXPECT_EQ(node(QStringLiteral("cloud-archived-captures"))->title()->accessibleName(), QStringLiteral("Arhiv (0)"));

    const QImage image = tree.grab().toImage();
    ASSERT_FALSE(image.isNull());
    // The tile of a shown capture shows its photo, each photo filled with a colour of its own.
    QStringList drawn;
    for (const ViewerCapture &capture : package->captures) {
        const ZorvelCaptureThumbnail *thumbnail = nullptr;
        if (const ProjectTreeCaptureTile *t = tile(capture.capture.id))
            thumbnail = t->findChild<ZorvelCaptureThumbnail *>();
        // An empty rectangle means there is nothing of the thumbnail to compare in the grabbed
        // image, so that capture is skipped.
        const QRect area = thumbnail ? drawnRect(image, tree, *thumbnail) : QRect();
        if (area.isEmpty())
            continue;
        drawn.append(capture.capture.id);
        const QColor photoColor = QImage(capture.sourcePath).pixelColor(0, 0);
        // More than half of the area has to match within a tolerance of 6, which leaves room for
        // scaling, edges and anything drawn over the photo.
        EXPECT_GT(pixelsNear(image, area, photoColor, 6), area.width() * area.height() / 2)
            << capture.capture.id.toStdString();
    }
    // Without a minimum, the loop above would pass even if it had skipped every capture.
    EXPECT_GE(drawn.size(), 2) << drawn.join(u' ').toStdString();
    // Setting this environment variable to a file path keeps the rendered tree for viewing; unset
    // or empty, nothing is saved.
    if (const QByteArray path = qgetenv("ZORVEL_PROJECT_TREE_SNAPSHOT"); !path.isEmpty())
        image.save(QString::fromLocal8Bit(path));
}

TEST_F(ProjectTreeWidget, aLocalPackageHasNoToolStripButTheFloorPlanShortcutAndNoArchive)
{
    show(localInputs());
    EXPECT_EQ(widget(QStringLiteral("project-photo-drop-target")), nullptr);
    EXPECT_EQ(widget(QStringLiteral("viewer-create-folder")), nullptr);
    EXPECT_EQ(widget(QStringLiteral("cloud-archived-captures")), nullptr);
    auto *shortcut = tree.findChild<QAbstractButton *>(QStringLiteral("viewer-show-floor-plan"));
    ASSERT_NE(shortcut, nullptr);
    QStringList selected;
    QObject::connect(
        &tree, &ZorvelProjectTree::selectCapture, [&](const ViewerCapture &c) { selected.append(c.capture.id); });
    // The shortcut doesn't open the plan itself. It emits selectCapture with the floor plan and
    // leaves the rest to the receiver.
    shortcut->click();
    EXPECT_EQ(selected, QStringList { QStringLiteral("plan") });
}

TEST_F(ProjectTreeWidget, floorSwitcherFiltersThumbnailsAndShowsTheFloorsOverview)
{
    show(localInputs());
    QStringList selected;
    // Counts only the hover signals that carry no capture, those that tell the page to drop its
    // preview.
    int hoverClears = 0;
    QObject::connect(
        &tree, &ZorvelProjectTree::selectCapture, [&](const ViewerCapture &c) { selected.append(c.capture.id); });
    QObject::connect(&tree, &ZorvelProjectTree::captureHover,
        [&](const std::optional<ViewerCapture> &c, const std::optional<QPoint> &) { hoverClears += c ? 0 : 1; });

    QStringList keys;
    QStringList labels;
    // The buttons come in floor order, 0 for p and 1 for m, with the button for captures without a
    // floor at the end. None is selected at first because the tree starts by showing all floors.
    for (const ProjectTreeFloorButton *button :
        widget(QStringLiteral("viewer-floor-switcher"))->findChildren<ProjectTreeFloorButton *>()) {
        keys.append(button->objectName());
        labels.append(button->label());
        EXPECT_FALSE(button->isSelected());
    }
    EXPECT_EQ(keys,
        QStringList({ QStringLiteral("viewer-floor-p"), QStringLiteral("viewer-floor-m"),
            QStringLiteral("viewer-floor-__unassigned__") }));
    EXPECT_EQ(labels, QStringList({ QStringLiteral("P"), QStringLiteral("M"), QStringLiteral("Brez") }));
    EXPECT_EQ(visibleCaptureIds().size(), package->captures.size());

    auto *mansarda = tree.findChild<ProjectTreeFloorButton *>(QStringLiteral("viewer-floor-m"));
    QTest::mouseClick(mansarda, Qt::LeftButton);
    EXPECT_TRUE(mansarda->isSelected());
    // Floor m has no floor plan, so the click selects a photo instead. It is sb1, whose space has
    // sort order -1 and so stands before the photos of soba-a with 0.
    EXPECT_EQ(selected, QStringList { QStringLiteral("sb1") });
    EXPECT_EQ(hoverClears, 1);
    EXPECT_EQ(visibleCaptureIds(),
        QStringList({ QStringLiteral("sb1"), QStringLiteral("s1"), QStringLiteral("s2"), QStringLiteral("s3"),
            QStringLiteral("s4"), QStringLiteral("s5"), QStringLiteral("s6") }));

    // The page shows the overview; choosing the floor again does not select it twice.
    ZorvelProjectTreeInputs inputs = localInputs();
    inputs.selectedCaptureId = QStringLiteral("sb1");
    tree.setInputs(inputs);
    QTest::mouseClick(mansarda, Qt::LeftButton);
    EXPECT_EQ(selected.size(), 1);

    QTest::mouseClick(
        tree.findChild<ProjectTreeFloorButton *>(QStringLiteral("viewer-floor-__unassigned__")), Qt::LeftButton);
    // Choosing the captures without a floor filters the tree but selects nothing, so the count
    // stays at one even though "loose" is visible.
    EXPECT_EQ(selected.size(), 1);
    EXPECT_EQ(visibleCaptureIds(), QStringList { QStringLiteral("loose") });
    EXPECT_FALSE(tree.floorFilter().showAllFloors);
    // An empty floor id together with showAllFloors false means "without a floor", which is a
    // different state from showing everything.
    EXPECT_EQ(tree.floorFilter().selectedFloorId, std::nullopt);
}

TEST_F(ProjectTreeWidget, theFilterFollowsTheSelectedCaptureAndResetsForAnotherRevision)
{
    // Capture "loose" has no floor, so selecting it through the inputs switches the filter to
    // captures without one.
    ZorvelProjectTreeInputs inputs = localInputs();
    inputs.selectedCaptureId = QStringLiteral("loose");
    show(inputs);
    EXPECT_EQ(tree.floorFilter(), (ProjectTreeFloorFilter { .showAllFloors = false }));
    EXPECT_EQ(visibleCaptureIds(), QStringList { QStringLiteral("loose") });

    QTest::mouseClick(tree.findChild<ProjectTreeFloorButton *>(QStringLiteral("viewer-floor-m")), Qt::LeftButton);
    tree.setInputs(inputs); // the same package and capture keep the user's floor
    EXPECT_EQ(tree.floorFilter().selectedFloorId, QStringLiteral("m"));

    // The same project built under another revision. The new package makes the tree forget the
    // user's floor, and with no selected capture to follow, it shows all floors again.
    inputs.package = project.build(QStringLiteral("sha-2"));
    inputs.selectedCaptureId.reset();
    tree.setInputs(inputs);
    EXPECT_TRUE(tree.floorFilter().showAllFloors);
}

TEST_F(ProjectTreeWidget, clickingAThumbnailClearsTheHoverAndSelectsItsCapture)
{
    show(localInputs());
    QStringList events;
    QObject::connect(&tree, &ZorvelProjectTree::selectCapture,
        [&](const ViewerCapture &c) { events.append(QStringLiteral("select ") + c.capture.id); });
    QObject::connect(&tree, &ZorvelProjectTree::captureHover,
        [&](const std::optional<ViewerCapture> &c, const std::optional<QPoint> &) {
            events.append(QStringLiteral("hover ") + (c ? c->capture.id : QStringLiteral("none")));
        });
    QTest::mouseClick(tile(QStringLiteral("d1")), Qt::LeftButton);
    ASSERT_FALSE(events.isEmpty());
    // Only the last two events are compared, because moving the pointer onto the tile may report a
    // hover first. The clearing has to come before the selection, so that a preview is gone when
    // the page reacts.
    EXPECT_EQ(
        events.mid(events.size() - 2), QStringList({ QStringLiteral("hover none"), QStringLiteral("select d1") }));
}

TEST_F(ProjectTreeWidget, hoverReportsTheCaptureAndASecondaryClickClearsItBeforeTheMenu)
{
    show(localInputs());
    std::optional<ViewerCapture> hovered;
    std::optional<QPoint> position;
    QObject::connect(&tree, &ZorvelProjectTree::captureHover,
        [&](const std::optional<ViewerCapture> &c, const std::optional<QPoint> &p) {
            hovered = c;
            position = p;
        });
    ProjectTreeCaptureTile *photo = tile(QStringLiteral("root-photo"));
    // The point is local to the tile, while the signal reports it in global coordinates, as the
    // comparison with mapToGlobal shows.
    QTest::mouseMove(photo, QPoint(20, 30));
    ASSERT_TRUE(hovered.has_value());
    EXPECT_EQ(hovered->capture.id, QStringLiteral("root-photo"));
    EXPECT_EQ(position, photo->mapToGlobal(QPoint(20, 30)));
    EXPECT_TRUE(photo->isHighlighted());
    EXPECT_EQ(tree.hoveredCaptureId(), QStringLiteral("root-photo"));

    QMenu *menu = openMenu(photo, QStringLiteral("project-tree-capture-menu"));
    ASSERT_NE(menu, nullptr);
    // By the time the menu can be found, the hover has already been cleared, both the capture and
    // its position, so no preview stays behind the open menu.
    EXPECT_FALSE(hovered.has_value());
    EXPECT_FALSE(position.has_value());
    EXPECT_FALSE(photo->isHighlighted());
    menu->close();
}

TEST_F(ProjectTreeWidget, aLocalCaptureMenuOffersOnlyInformation)
{
    show(localInputs());
    std::optional<std::pair<QString, bool>> information;
    // The second argument tells the receiver whether the capture is archived. It is false here, as
    // the inputs name no archived captures.
    QObject::connect(&tree, &ZorvelProjectTree::showCaptureInformation,
        [&](const ViewerCapture &c, bool archived) { information = std::pair(c.capture.id, archived); });
    QMenu *menu = openMenu(tile(QStringLiteral("k1")), QStringLiteral("project-tree-capture-menu"));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(actionKeys(menu), QStringList { QStringLiteral("capture-information-k1") });
    EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("Informacije"));
    menu->actions().first()->trigger();
    EXPECT_EQ(information, std::pair(QStringLiteral("k1"), false));
}

TEST_F(ProjectTreeWidget, aCloudCaptureMenuOffersDownloadAndArchiveOrRestore)
{
    // Capture d1 is archived and k1 is not, so one tree yields both variants of the menu.
    ZorvelProjectTreeInputs inputs = editingInputs();
    inputs.archivedCaptureIds = { QStringLiteral("d1") };
    show(inputs);
    QMenu *menu = openMenu(tile(QStringLiteral("k1")), QStringLiteral("project-tree-capture-menu"));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(actionKeys(menu),
        QStringList({ QStringLiteral("capture-information-k1"), QStringLiteral("cloud-photo-download-k1"),
            QStringLiteral("cloud-photo-archive-k1") }));
    // Triggered in the opposite order to the menu, so the recorded actions must follow the
    // triggers and not the position of the entries.
    action(menu, QStringLiteral("cloud-photo-archive-k1"))->trigger();
    action(menu, QStringLiteral("cloud-photo-download-k1"))->trigger();
    menu->close();
    // Deletes the closed menu now. Both menus have the same object name, so otherwise the next
    // lookup could return this one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Inside the archive node: restore instead of archive.
    node(QStringLiteral("cloud-archived-captures"))->setExpanded(true);
    menu = openMenu(tile(QStringLiteral("d1")), QStringLiteral("project-tree-capture-menu"));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(actionKeys(menu),
        QStringList({ QStringLiteral("capture-information-d1"), QStringLiteral("cloud-photo-download-d1"),
            QStringLiteral("cloud-photo-restore-d1") }));
    action(menu, QStringLiteral("cloud-photo-restore-d1"))->trigger();
    EXPECT_EQ(actions,
        QStringList({ QStringLiteral("archive k1"), QStringLiteral("download k1"), QStringLiteral("restore d1") }));
    menu->close();
}

TEST_F(ProjectTreeWidget, folderMenusOfferExportAlwaysAndEditingOnlyInStructureEditing)
{
    show(localInputs());
    QStringList emitted;
    QObject::connect(&tree, &ZorvelProjectTree::exportFolder,
        [&](const ZorvelFolder &f) { emitted.append(QStringLiteral("export ") + f.id); });
    // A new folder at the top level is reported with an empty parent, recorded here as "top" to
    // tell it apart from a real folder id.
    QObject::connect(&tree, &ZorvelProjectTree::createFolder, [&](const std::optional<QString> &parent) {
        emitted.append(QStringLiteral("create ") + parent.value_or(QStringLiteral("top")));
    });
    QObject::connect(&tree, &ZorvelProjectTree::renameFolder,
        [&](const ZorvelFolder &f) { emitted.append(QStringLiteral("rename ") + f.id); });

    // The event goes to the title of the node, the part that belongs to the folder itself and not
    // to its contents.
    QMenu *menu = openMenu(node(QStringLiteral("folder-f1"))->title(), QStringLiteral("project-tree-folder-menu"));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(actionKeys(menu), QStringList { QStringLiteral("folder-export-f1") });
    EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("Izvozi meritve te mape"));
    menu->actions().first()->trigger();
    menu->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Changes the rights on the tree already shown. The signal connections made above stay valid
    // because the tree object is the same.
    tree.setInputs(editingInputs());
    // A click inside a nested folder opens that folder's menu.
    menu = openMenu(node(QStringLiteral("folder-f3"))->title(), QStringLiteral("project-tree-folder-menu"));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(actionKeys(menu),
        QStringList({ QStringLiteral("folder-create-f3"), QStringLiteral("folder-rename-f3"),
            QStringLiteral("folder-export-f3"), QStringLiteral("folder-delete-f3") }));
    EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("Nova podmapa"));
    // Creating from a folder's menu passes that folder as the parent, which gives "create f3"
    // below.
    action(menu, QStringLiteral("folder-create-f3"))->trigger();
    action(menu, QStringLiteral("folder-rename-f3"))->trigger();
    menu->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // The root's only menu is the project tile's: a top-level folder, no rename or delete.
    menu = openMenu(widget(QStringLiteral("project-photo-drop-target")), QStringLiteral("project-tree-folder-menu"));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(
        actionKeys(menu), QStringList({ QStringLiteral("folder-create-root"), QStringLiteral("folder-export-root") }));
    EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("Nova mapa"));
    // The key contains "root", but the signal carries no parent id, so the new folder belongs to
    // the top level and is recorded as "create top".
    action(menu, QStringLiteral("folder-create-root"))->trigger();
    menu->close();
    EXPECT_EQ(emitted,
        QStringList({ QStringLiteral("export f1"), QStringLiteral("create f3"), QStringLiteral("rename f3"),
            QStringLiteral("create top") }));
}

TEST_F(ProjectTreeWidget, revealSwitchesTheFloorExpandsEnclosingNodesAndCentresTheThumbnail)
{
    // Selecting k1 puts the filter on floor p, and both folders around s4 are collapsed below. The
    // reveal therefore has to change the floor, open two levels and scroll.
    ZorvelProjectTreeInputs inputs = localInputs();
    inputs.selectedCaptureId = QStringLiteral("k1");
    tree.resize(124, 320);
    show(inputs);
    node(QStringLiteral("folder-f2"))->setExpanded(false);
    node(QStringLiteral("folder-f3"))->setExpanded(false);
    ASSERT_EQ(tree.floorFilter().selectedFloorId, QStringLiteral("p"));
    // On the wrong floor and inside collapsed folders the thumbnail has no visible part, so there
    // are no bounds yet.
    EXPECT_EQ(controller.captureThumbnailBounds(QStringLiteral("s4")), std::nullopt);

    // The reveal is a coroutine that may wait along the way, so the checks have to come after it
    // has finished.
    awaitBlocking(controller.revealCapture(QStringLiteral("s4")));

    EXPECT_EQ(tree.floorFilter().selectedFloorId, QStringLiteral("m"));
    EXPECT_TRUE(node(QStringLiteral("folder-f2"))->isExpanded());
    EXPECT_TRUE(node(QStringLiteral("folder-f3"))->isExpanded());
    const std::optional<QRect> bounds = controller.captureThumbnailBounds(QStringLiteral("s4"));
    ASSERT_TRUE(bounds.has_value());
    const QWidget *viewport = tree.findChild<QScrollArea *>()->viewport();
    const int viewCentre = viewport->mapToGlobal(QPoint(0, viewport->height() / 2)).y();
    // Both values are global y coordinates; two pixels are allowed for rounding when the middle is
    // computed.
    EXPECT_NEAR(bounds->center().y(), viewCentre, 2);
    // The full height of 80 shows that no part of the thumbnail is cut off by the viewport.
    EXPECT_EQ(bounds->height(), 80);
}

TEST_F(ProjectTreeWidget, aNewerRevealStopsTheOlderOneAtItsNextWait)
{
    ZorvelProjectTreeInputs inputs = localInputs();
    inputs.selectedCaptureId = QStringLiteral("k1");
    tree.resize(124, 320);
    show(inputs);
    // The first reveal switches the floor, so unless stopped it would scroll after the second.
    QCoro::Task<> first = controller.revealCapture(QStringLiteral("s6"));
    // Started before the first one is awaited, so the two overlap. A QCoro task runs as soon as it
    // is called, up to its first wait, which is where the older reveal has to notice the newer
    // one.
    QCoro::Task<> second = controller.revealCapture(QStringLiteral("sb1"));
    awaitBlocking(std::move(first));
    awaitBlocking(std::move(second));
    const std::optional<QRect> bounds = controller.captureThumbnailBounds(QStringLiteral("sb1"));
    ASSERT_TRUE(bounds.has_value());
    const QWidget *viewport = tree.findChild<QScrollArea *>()->viewport();
    // If the older reveal had gone on, its later scroll would have moved sb1 away from the centre
    // and brought s6 into view.
    EXPECT_NEAR(bounds->center().y(), viewport->mapToGlobal(QPoint(0, viewport->height() / 2)).y(), 2);
    EXPECT_EQ(controller.captureThumbnailBounds(QStringLiteral("s6")), std::nullopt);
}

TEST_F(ProjectTreeWidget, thumbnailBoundsAreTheVisiblePartOrNone)
{
    tree.resize(124, 320);
    show(localInputs());
    QScrollArea *scroll = tree.findChild<QScrollArea *>();
    const QWidget *viewport = scroll->viewport();
    const QWidget *thumbnail = tile(QStringLiteral("s2"))->thumbnail();
    // Scroll so that the top half of the thumbnail lies above the view.
    const int top = thumbnail->mapTo(scroll->widget(), QPoint(0, 0)).y();
    // The top is measured in the coordinates of the scrolled content, so it can serve directly as
    // a scroll value. Adding 40, half of the 80 px thumbnail, leaves its lower half in view.
    scroll->verticalScrollBar()->setValue(top + 40);
    const std::optional<QRect> bounds = controller.captureThumbnailBounds(QStringLiteral("s2"));
    ASSERT_TRUE(bounds.has_value());
    // The bounds are cut to the viewport: they start at its top edge and keep 80 - 40 = 40 px of
    // height, while the width stays whole.
    EXPECT_EQ(bounds->top(), viewport->mapToGlobal(QPoint(0, 0)).y());
    EXPECT_EQ(bounds->height(), 40);
    EXPECT_EQ(bounds->width(), 80);

    // Two separate reasons for having no bounds are checked in turn. The folder is opened again in
    // between, so the second result is due to the floor and not to the collapsed folder.
    node(QStringLiteral("folder-f3"))->setExpanded(false);
    EXPECT_EQ(controller.captureThumbnailBounds(QStringLiteral("s2")), std::nullopt);
    node(QStringLiteral("folder-f3"))->setExpanded(true);
    QTest::mouseClick(tree.findChild<ProjectTreeFloorButton *>(QStringLiteral("viewer-floor-p")), Qt::LeftButton);
    EXPECT_EQ(controller.captureThumbnailBounds(QStringLiteral("s2")), std::nullopt);
}

TEST_F(ProjectTreeWidget, photoDropsGoToFolderBandsFirstThenSpaceTilesThenTheProject)
{
    // Tall enough to bring the titles and tiles probed below into view at once without scrolling.
    tree.resize(124, 900);
    show(editingInputs());
    QCoreApplication::sendPostedEvents();
    // Space soba-a is merged into folder f3, so its drop target is the folder's title. Kopalnica
    // is an ordinary space in the same folder, with a tile below that title.
    const QRect title = globalRect(widget(QStringLiteral("space-photo-drop-target-soba-a")));
    const QRect kopalnica = globalRect(widget(QStringLiteral("space-photo-drop-target-soba-b")));
    const QRect view = globalRect(tree.findChild<QScrollArea *>()->viewport());
    const auto target = [&](QPoint p) { return controller.photoDropTargetAt(p); };
    const ZorvelProjectPhotoDropTarget soba { QStringLiteral("soba-a") };

    EXPECT_EQ(target(title.center()), soba);
    // A few pixels above the title and beside it across the tree's width.
    EXPECT_EQ(target(QPoint(title.center().x(), title.top() - 3)), soba);
    EXPECT_EQ(target(QPoint(view.left(), title.center().y())), soba);
    // Left plus width minus 1 is the last pixel column inside the view, so this and the line above
    // test both ends of the band.
    EXPECT_EQ(target(QPoint(view.left() + view.width() - 1, title.center().y())), soba);
    // The band reaches 12 px below the title, over the space tile under it; then the tile answers.
    ASSERT_GT(kopalnica.bottom(), title.bottom() + 12);
    // Top plus height is the first row below the title. With a top of 100 and a height of 30, the
    // title covers rows 100 to 129, the band continues through 141 (offset 11), and row 142
    // (offset 12) already belongs to the tile.
    EXPECT_EQ(target(QPoint(title.center().x(), title.top() + title.height() + 11)), soba);
    EXPECT_EQ(target(QPoint(title.center().x(), title.top() + title.height() + 12)),
        (ZorvelProjectPhotoDropTarget { QStringLiteral("soba-b") }));
    EXPECT_EQ(target(globalRect(widget(QStringLiteral("space-photo-drop-target-hn"))).center()),
        (ZorvelProjectPhotoDropTarget { QStringLiteral("hn") }));
    // A target holding no space id means the project itself. That differs from an empty result,
    // which means that nothing accepts the drop there.
    EXPECT_EQ(target(globalRect(widget(QStringLiteral("project-photo-drop-target"))).center()),
        (ZorvelProjectPhotoDropTarget { std::nullopt }));

    // A space tile inside a collapsed folder takes nothing.
    const QPoint kuhinja = globalRect(widget(QStringLiteral("space-photo-drop-target-kuhinja"))).center();
    // The point was taken while the folder was open and is kept, so the same screen position is
    // asked before and after collapsing.
    EXPECT_EQ(target(kuhinja), (ZorvelProjectPhotoDropTarget { QStringLiteral("kuhinja") }));
    node(QStringLiteral("folder-f1"))->setExpanded(false);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(target(kuhinja), std::nullopt);

    ZorvelProjectTreeInputs noDrops = editingInputs();
    // Without this right the titles and the project tile stay in the tree but stop answering as
    // targets.
    noDrops.acceptsPhotoDrops = false;
    tree.setInputs(noDrops);
    EXPECT_EQ(target(title.center()), std::nullopt);
    EXPECT_EQ(target(globalRect(widget(QStringLiteral("project-photo-drop-target"))).center()), std::nullopt);
}

TEST_F(ProjectTreeWidget, theActivePhotoDropTargetIsHighlighted)
{
    ZorvelProjectTreeInputs inputs = editingInputs();
    inputs.activePhotoDropTarget = ZorvelProjectPhotoDropTarget { QStringLiteral("soba-a") };
    show(inputs);
    // The highlight goes to the folder that stands for the merged space, and the folder enclosing
    // it stays plain.
    EXPECT_TRUE(node(QStringLiteral("folder-f3"))->isHighlighted());
    EXPECT_FALSE(node(QStringLiteral("folder-f2"))->isHighlighted());
    // Kuhinja has a node of its own, so this time the box of its tile shows the highlight, and the
    // update must also remove the one on f3.
    inputs.activePhotoDropTarget = ZorvelProjectPhotoDropTarget { QStringLiteral("kuhinja") };
    tree.setInputs(inputs);
    EXPECT_FALSE(node(QStringLiteral("folder-f3"))->isHighlighted());
    auto *kuhinja = tree.findChild<ProjectTreeDecoratedBox *>(QStringLiteral("space-photo-drop-target-kuhinja"));
    EXPECT_EQ(kuhinja->decoration(), ProjectTreeDecoratedBox::photoDropDecoration(true));
}

TEST_F(ProjectTreeWidget, thumbnailsAreKeptWhenTheTreeIsRebuiltAndRemadeWhenTheirSizeChanges)
{
    ZorvelProjectTreeInputs inputs = localInputs();
    show(inputs);
    // A QPointer turns null when its widget is destroyed, so the comparisons below can't be fooled
    // by a new widget placed at the address of a deleted one.
    const QPointer<QWidget> before = tile(QStringLiteral("k1"))->thumbnail();
    // Another sort order makes the tree arrange its captures anew, and the existing thumbnail has
    // to be carried over, which saves loading the photo again.
    inputs.captureSort = ViewerCaptureSort::capturedNewestFirst;
    tree.setInputs(inputs);
    EXPECT_EQ(tile(QStringLiteral("k1"))->thumbnail(), before.data());

    inputs.compact = true;
    tree.setInputs(inputs);
    auto *compact = qobject_cast<ZorvelCaptureThumbnail *>(tile(QStringLiteral("k1"))->thumbnail());
    ASSERT_NE(compact, nullptr);
    EXPECT_NE(compact, before.data());
    // Compact mode uses a 72 px box instead of 80, so the thumbnail has to be made anew. The tile
    // measures 78, which leaves 3 px on each side if the box is centred.
    EXPECT_EQ(compact->boxSize(), QSizeF(72, 72));
    EXPECT_EQ(tile(QStringLiteral("k1"))->size(), QSize(78, 78));
}

TEST(ProjectTreeGlyphs, everyGlyphIsInTheIconFont)
{
    const QFontMetrics metrics(QFont(QStringLiteral("Material Icons Round")));
    // Lists the glyphs by hand, so a new one has to be added here to be checked. A missing glyph
    // is reported by its code point in hexadecimal.
    for (char32_t glyph : { ProjectTreeGlyphs::folder, ProjectTreeGlyphs::room, ProjectTreeGlyphs::archive,
             ProjectTreeGlyphs::unarchive, ProjectTreeGlyphs::information, ProjectTreeGlyphs::download,
             ProjectTreeGlyphs::map, ProjectTreeGlyphs::addPhoto, ProjectTreeGlyphs::addLocation,
             ProjectTreeGlyphs::layers, ProjectTreeGlyphs::layersClear, ProjectTreeGlyphs::building,
             ProjectTreeGlyphs::newFolder, ProjectTreeGlyphs::share, ProjectTreeGlyphs::rename,
             ProjectTreeGlyphs::deleteFolder, ProjectTreeGlyphs::dragHandle, ProjectTreeGlyphs::brokenImage,
             ProjectTreeGlyphs::expandMore, ProjectTreeGlyphs::expandLess, ProjectTreeGlyphs::boxOfItems })
        EXPECT_TRUE(metrics.inFontUcs4(uint(glyph))) << std::hex << uint(glyph);
}

} // namespace
