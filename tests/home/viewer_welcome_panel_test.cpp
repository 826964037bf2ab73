/*
 * Feeds a ViewerWelcomePanel with recent files, account ids, dates and extra sections, clicks its
 * widgets, and checks what it shows and which actions it reports. The fixture shows a panel whose
 * actions append one string each to `calls`, so a test compares that list with the clicks it made.
 * The local section starts collapsed and has no cards then, so a test about cards calls
 * expandLocal first and afterwards finds widgets by object name. After a change that rebuilds
 * widgets, settleOnce has to run before the next lookup, or the lookup may still find a replaced
 * one. Expected clock times rely on the fixture's time zone.
 */
#include "src/home/viewer_welcome_panel.h"

#include "src/home/library_section_header.h"
#include "src/home/viewer_library_widgets.h"
#include "tests/home/home_test_support.h"
#include "tests/support/drawn_pixels.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scoped_temporary_folder.h"
#include "theme/viewer_ovrik_style.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

using home_test::at;

// Clicks the deepest widget under `pos` (in `root`'s coordinates), as a real click would.
void clickAt(QWidget *root, QPoint pos)
{
    // childAt looks through nested children and returns null where the root itself is bare, for
    // example in a section's margin. The click then goes to the root.
    QWidget *target = root->childAt(pos);
    if (target == nullptr)
        target = root;
    // mouseClick expects a position in the target's own coordinates, so the point is mapped from
    // the root to the widget that was found.
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(root, pos));
}

// Sends the click straight to the given widget, even if a child covers its centre. Use clickAt
// when the widget under the point matters.
void clickCentre(QWidget *widget)
{
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

// Deletes the replaced widgets and lays the new ones out.
void settleOnce()
{
    // A plain processEvents does not run deleteLater requests posted at the same event loop level,
    // so they are sent explicitly, for all objects. Deleting comes first, so that the layout pass
    // and later findChild calls see just the new widgets.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Holds a shown panel and the log of its actions. The members are destroyed in reverse order, so
// the panel goes first, while the log its actions write to and the folder with its files still
// exist.
class WelcomePanelTest : public ::testing::Test
{
protected:
    // Ljubljana is one hour ahead of UTC in winter, so a card opened at 13:07Z must read 14:07. A
    // UTC zone would not reveal a missing conversion.
    ScopedTimeZone zone { "Europe/Ljubljana" };
    ScopedTemporaryFolder folder;
    // The reported actions in the order they ran, each as its name followed by its arguments.
    // Tests compare the whole list, so an extra call fails them too.
    QStringList calls;
    ViewerWelcomePanel panel;

    WelcomePanelTest()
    {
        // The actions just record. None of them feeds a new state back into the panel, so a click
        // on the toggle leaves the section as it was.
        panel.setActions({
            .chooseFile = [this] { calls.append(QStringLiteral("chooseFile")); },
            .openPath = [this](const QString &path) { calls.append(QStringLiteral("openPath ") + path); },
            .toggleFavorite = [this](const QString &path) { calls.append(QStringLiteral("toggleFavorite ") + path); },
            .setHomeSectionExpanded =
                [this](ViewerHomeSection section, bool expanded) {
                    // Expanding the local section is logged as "expand local true".
                    calls.append(
                        QStringLiteral("expand %1 %2")
                            .arg(enumName(section), expanded ? QStringLiteral("true") : QStringLiteral("false")));
                },
            .setHomeProjectSort =
                [this](ViewerHomeSection section, ViewerProjectSort sort) {
                    calls.append(QStringLiteral("sort %1 %2").arg(enumName(section), enumName(sort)));
                },
        });
        // The width leaves room for three cards of 210 pixels side by side, which cardOrder relies
        // on. The panel is shown because isVisible is false for children of a hidden window.
        panel.resize(1000, 700);
        panel.show();
    }

    // Puts a real file on disk, because a card for a path that does not exist shows a message in
    // place of its time and does not open. The content is a single byte, and the file is closed
    // when the QFile goes out of scope.
    QString makeFile(const QString &name)
    {
        const QString path = folder.path() + u'/' + name;
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("x");
        return path;
    }

    // Writes a blue picture with a white line, one pixel wide, at every 40th column. That makes 8
    // white columns out of 320, so the blue fills nearly all of it and the rendering test can
    // count blue pixels.
    QString makeThumbnail()
    {
        QImage image(320, 180, QImage::Format_RGB32);
        image.fill(QColor(90, 130, 170));
        for (int x = 0; x < 320; x += 40)
            for (int y = 0; y < 180; ++y)
                image.setPixelColor(x, y, Qt::white);
        const QString path = folder.path() + QStringLiteral("/thumb.png");
        image.save(path);
        return path;
    }

    // Sets the path, the name and the opening time; the other fields keep their defaults. Such an
    // entry is no favourite and its card carries the local origin chip. The time is given in UTC,
    // as the trailing Z says.
    static ViewerRecentFile entry(const QString &path, const QString &name, const char *opened)
    {
        ViewerRecentFile file;
        file.path = path;
        file.displayName = name;
        file.lastOpenedAt = at(opened);
        return file;
    }

    // Expands the local section through the preferences, as the panel does not expand itself on a
    // click. It starts from default preferences each time, so a second call with another sort
    // replaces the first one completely.
    void expandLocal(ViewerProjectSort sort = ViewerProjectSort::newestFirst)
    {
        panel.setSectionPreferences(ViewerHomeSectionPreferences {}
                                        .withExpanded(ViewerHomeSection::local, true)
                                        .withSort(ViewerHomeSection::local, sort));
        settleOnce();
    }

    // Returns the whole card for a path, or null when there is none, for example while the section
    // is collapsed. The object name sits on an inner surface, while the width, the tooltip and the
    // title belong to its parent or are found below it.
    QWidget *card(const QString &path) const
    {
        auto *surface = panel.findChild<QWidget *>(QStringLiteral("recent-file-") + path);
        return surface ? surface->parentWidget() : nullptr;
    }

    // Reads the order from the screen: findChildren returns the widgets in object tree order,
    // which need not be the order in which they are laid out.
    QStringList cardOrder() const
    {
        QList<std::pair<int, QString>> positions;
        for (QWidget *surface : panel.findChildren<QWidget *>()) {
            // The slash matches the start of an absolute path. Without it, names such as
            // "recent-file-title" and "recent-file-time" would be taken for cards too.
            if (surface->objectName().startsWith(QStringLiteral("recent-file-/")))
                positions.append({ surface->mapTo(&panel, QPoint(0, 0)).x(),
                    surface->objectName().mid(QStringLiteral("recent-file-").size()) });
        }
        // Sorts by the x position and then by path. This gives the reading order just as long as
        // the cards stand in one row.
        std::sort(positions.begin(), positions.end());
        QStringList paths;
        // The folder's name differs from run to run, so paths are made relative to it:
        // "<folder>/b.jpg" becomes "b.jpg".
        for (const auto &[x, path] : positions)
            paths.append(QDir(folder.path()).relativeFilePath(path));
        return paths;
    }

    // Null while the section is collapsed, because the body is then absent and not merely hidden.
    QWidget *body() const { return panel.findChild<QWidget *>(QStringLiteral("home-section-local-body")); }
};

// A file is present here, so the missing body comes from the collapsed state and not from an empty
// list.
TEST_F(WelcomePanelTest, ACollapsedLocalSectionShowsOnlyItsHeader)
{
    panel.setRecentFiles({ entry(makeFile(QStringLiteral("a.zorvel")), QStringLiteral("A"), "2025-03-05T13:07:00Z") });
    settleOnce();

    EXPECT_EQ(body(), nullptr);
    EXPECT_NE(panel.findChild<QWidget *>(QStringLiteral("viewer-ovrik-local-panel")), nullptr);
    auto *toggle = panel.findChild<QToolButton *>(QStringLiteral("home-section-local-toggle"));
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->toolTip(), QStringLiteral("Razširi razdelek"));
    EXPECT_FALSE(toggle->isChecked());
    // Without a cloud gateway there is no cloud section and no notice.
    EXPECT_FALSE(panel.findChild<QLabel *>(QStringLiteral("home-cloud-session-notice"))->isVisible());
}

TEST_F(WelcomePanelTest, RecentFilesShowAsCardsInTheSectionsOrder)
{
    const QString a = makeFile(QStringLiteral("a.zorvel"));
    const QString b = makeFile(QStringLiteral("b.jpg"));
    const QString c = makeFile(QStringLiteral("c.zorvel"));
    // The favourite has the oldest opening time, so a list that kept favourites in front would
    // differ from one sorted by time.
    ViewerRecentFile favourite = entry(c, QString::fromUtf8("Čebela"), "2025-01-01T10:00:00Z");
    favourite.isFavorite = true;
    // In the store's order: the favourite first.
    panel.setRecentFiles({ favourite, entry(b, QStringLiteral("dom"), "2025-03-01T10:00:00Z"),
        entry(a, QStringLiteral("cesta"), "2025-02-01T10:00:00Z") });

    expandLocal();
    ASSERT_NE(body(), nullptr);
    EXPECT_NE(panel.findChild<QScrollArea *>(QStringLiteral("recent-files-list")), nullptr);
    // Newest first gives 1 March, 1 February, 1 January, so the favourite moves from first to
    // last. The section sorts by itself and does not keep the order it was given.
    EXPECT_EQ(
        cardOrder(), QStringList({ QStringLiteral("b.jpg"), QStringLiteral("a.zorvel"), QStringLiteral("c.zorvel") }));
    EXPECT_EQ(panel.findChild<QToolButton *>(QStringLiteral("home-section-local-toggle"))->toolTip(),
        QStringLiteral("Skrči razdelek"));

    // By name the order is cesta, Čebela, dom. That needs Slovenian collation, where Č follows C:
    // by character code Č would come after every plain letter, and c.zorvel would be last.
    expandLocal(ViewerProjectSort::nameAscending);
    EXPECT_EQ(
        cardOrder(), QStringList({ QStringLiteral("a.zorvel"), QStringLiteral("c.zorvel"), QStringLiteral("b.jpg") }));
}

TEST_F(WelcomePanelTest, ACardShowsItsNameOriginAndOpeningTimeAndOpensItsFile)
{
    const QString a = makeFile(QStringLiteral("a.zorvel"));
    ViewerRecentFile file = entry(a, QStringLiteral("Hiša"), "2025-03-05T13:07:00Z");
    file.thumbnailPath = makeThumbnail();
    panel.setRecentFiles({ file });
    expandLocal();

    // The card exists just after expandLocal, which is why the lookup follows it.
    QWidget *recent = card(a);
    ASSERT_NE(recent, nullptr);
    EXPECT_EQ(recent->width(), 210);
    EXPECT_EQ(
        recent->findChild<ViewerElidedLabel *>(QStringLiteral("recent-file-title"))->text(), QStringLiteral("Hiša"));
    // 13:07 UTC is 14:07 in the fixture's zone, since daylight saving time has not started on 5
    // March.
    EXPECT_EQ(recent->findChild<ViewerElidedLabel *>(QStringLiteral("recent-file-time"))->text(),
        QStringLiteral("05.03.2025 14:07"));
    EXPECT_EQ(recent->findChild<LibraryOriginChip *>(QStringLiteral("recent-file-origin"))->label(),
        QStringLiteral("LOKALNO"));
    // The thumbnail widget exists on cards without a picture too, so its presence proves nothing.
    // The property tells whether a picture is shown.
    EXPECT_TRUE(
        recent->findChild<QWidget *>(QStringLiteral("recent-file-thumbnail"))->property("showsThumbnail").toBool());

    clickCentre(recent);
    EXPECT_EQ(calls, QStringList({ QStringLiteral("openPath ") + a }));
}

TEST_F(WelcomePanelTest, AMissingFileIsShownAsSuchAndDoesNotOpenButItsStarWorks)
{
    // This path is never created on disk, which is all that makes the file count as missing. The
    // entry is otherwise complete and even has a thumbnail.
    const QString gone = folder.path() + QStringLiteral("/gone.zorvel");
    ViewerRecentFile file = entry(gone, QStringLiteral("Gone"), "2025-03-05T13:07:00Z");
    file.thumbnailPath = makeThumbnail();
    panel.setRecentFiles({ file });
    expandLocal();

    QWidget *recent = card(gone);
    ASSERT_NE(recent, nullptr);
    EXPECT_EQ(recent->findChild<ViewerElidedLabel *>(QStringLiteral("recent-file-time"))->text(),
        QString::fromUtf8("Datoteka ni več na voljo"));
    // The log is empty before this click and must stay empty: a missing file reports no openPath.
    clickCentre(recent);
    EXPECT_TRUE(calls.isEmpty());

    auto *star = recent->findChild<QToolButton *>(QStringLiteral("recent-favorite-") + gone);
    ASSERT_NE(star, nullptr);
    EXPECT_EQ(star->toolTip(), QStringLiteral("Dodaj med priljubljene"));
    // The star sits on the card, yet its click reports just the favourite change. The entry can
    // therefore still be starred although its file is gone.
    clickCentre(star);
    EXPECT_EQ(calls, QStringList({ QStringLiteral("toggleFavorite ") + gone }));
}

TEST_F(WelcomePanelTest, AFavouritesStarOffersToRemoveIt)
{
    const QString a = makeFile(QStringLiteral("a.zorvel"));
    ViewerRecentFile file = entry(a, QStringLiteral("A"), "2025-03-05T13:07:00Z");
    file.isFavorite = true;
    panel.setRecentFiles({ file });
    expandLocal();

    auto *star = panel.findChild<QToolButton *>(QStringLiteral("recent-favorite-") + a);
    ASSERT_NE(star, nullptr);
    EXPECT_EQ(star->toolTip(), QStringLiteral("Odstrani iz priljubljenih"));
    // In a 20 by 20 picture the point (10, 10) lies well inside the star, away from its smoothed
    // edges, so the pixel can be compared exactly with the favourite colour.
    const QImage icon = star->icon().pixmap(20, 20).toImage();
    EXPECT_EQ(icon.pixelColor(10, 10).rgb(), QColor(0xD9, 0x9A, 0x42).rgb());
}

// The panel receives new files while the clicked star is still delivering its signal. The old star
// must therefore outlive the click, which works if replaced widgets are deleted later and not at
// once.
TEST_F(WelcomePanelTest, ReplacingTheFilesFromAStarsOwnClickIsSafe)
{
    const QString a = makeFile(QStringLiteral("a.zorvel"));
    const ViewerRecentFile file = entry(a, QStringLiteral("A"), "2025-03-05T13:07:00Z");
    panel.setRecentFiles({ file });
    expandLocal();
    // Replaces the fixture's actions altogether, so nothing is written to `calls` in this test.
    // The copy differs from the original in being a favourite.
    panel.setActions({ .toggleFavorite = [&](const QString &) { panel.setRecentFiles({ file.copyWith(true) }); } });

    clickCentre(panel.findChild<QToolButton *>(QStringLiteral("recent-favorite-") + a));
    // Old and new star share one object name. The old one has to be gone before the lookup, or its
    // tooltip could be read in place of the new one's.
    settleOnce();
    EXPECT_EQ(panel.findChild<QToolButton *>(QStringLiteral("recent-favorite-") + a)->toolTip(),
        QStringLiteral("Odstrani iz priljubljenih"));
}

TEST_F(WelcomePanelTest, TheHeaderTheToggleAndFreeSpaceToggleTheSectionButItsActionsDoNot)
{
    panel.setRecentFiles({});
    settleOnce();
    auto *section = panel.findChild<QWidget *>(QStringLiteral("viewer-ovrik-local-panel"));
    auto *header = panel.findChild<ViewerLibrarySectionHeader *>();
    ASSERT_NE(section, nullptr);
    ASSERT_NE(header, nullptr);

    // Three ways to toggle: the button itself, a point on the header beside its controls, and the
    // section's own corner, where no child lies.
    clickCentre(panel.findChild<QToolButton *>(QStringLiteral("home-section-local-toggle")));
    clickAt(header, QPoint(60, 10));
    clickAt(section, QPoint(6, 6));
    const QString expand = QStringLiteral("expand local true");
    // The value is "true" three times and does not alternate. The panel reports the state that is
    // wanted and stays collapsed until new preferences arrive.
    EXPECT_EQ(calls, QStringList({ expand, expand, expand }));

    calls.clear();
    clickCentre(panel.findChild<QPushButton *>(QStringLiteral("home-local-open-file")));
    auto *sort = panel.findChild<ViewerProjectSortButton *>(QStringLiteral("home-section-local-sort"));
    clickCentre(sort);
    // The click opened the sort menu. It is closed without a choice, so no sort is reported.
    sort->menu()->close();
    // A single entry shows that neither the open button nor the sort button let its click through
    // to the header, which would have added an "expand" entry.
    EXPECT_EQ(calls, QStringList({ QStringLiteral("chooseFile") }));

    // The fourth menu entry, at index 3, is the descending name order. A new order of the menu
    // entries has to be followed here.
    sort->menu()->actions().at(3)->trigger();
    EXPECT_EQ(calls.last(), QStringLiteral("sort local nameDescending"));
}

TEST_F(WelcomePanelTest, AnEmptyExpandedListOffersToChooseAFile)
{
    // No files are ever set, so the panel's initial state has to behave like an empty list.
    expandLocal();
    ASSERT_NE(body(), nullptr);
    auto *message = body()->findChild<QLabel *>(QStringLiteral("recent-files-empty-message"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), QString::fromUtf8("Na tem računalniku še ni odprtih lokalnih ali prejetih projektov."));
    auto *choose = body()->findChild<QPushButton *>(QStringLiteral("recent-files-choose"));
    ASSERT_NE(choose, nullptr);
    EXPECT_EQ(choose->text(), QStringLiteral("Izberi datoteko"));
    clickCentre(choose);
    EXPECT_EQ(calls, QStringList({ QStringLiteral("chooseFile") }));
}

TEST_F(WelcomePanelTest, TheSignedInOwnersCloudCopiesAreLeftToTheCloudSection)
{
    const QString copy = makeFile(QStringLiteral("copy.zorvel"));
    const QString other = makeFile(QStringLiteral("other.zorvel"));
    // Both files are cloud copies and differ in their owner, so hiding all cloud copies would fail
    // here as surely as hiding none.
    ViewerRecentFile own = entry(copy, QStringLiteral("Own"), "2025-03-05T13:07:00Z");
    own.origin = ViewerRecentFileOrigin::zorvelCloud;
    own.cloudOwnerId = QStringLiteral("ana");
    ViewerRecentFile foreign = entry(other, QStringLiteral("Foreign"), "2025-03-04T13:07:00Z");
    foreign.origin = ViewerRecentFileOrigin::zorvelCloud;
    foreign.cloudOwnerId = QStringLiteral("bor");
    panel.setRecentFiles({ own, foreign });
    expandLocal();

    // Signing in as "ana" removes her copy from the local section, while the copy that belongs to
    // "bor" stays.
    panel.setSignedInAccountId(QStringLiteral("ana"));
    settleOnce();
    EXPECT_EQ(cardOrder(), QStringList({ QStringLiteral("other.zorvel") }));

    // Without an account both copies are listed again, newest first: 5 March before 4 March. The
    // panel kept the hidden entry, as the files are not set a second time.
    panel.setSignedInAccountId(std::nullopt);
    settleOnce();
    EXPECT_EQ(cardOrder(), QStringList({ QStringLiteral("copy.zorvel"), QStringLiteral("other.zorvel") }));
    auto *chip = card(copy)->findChild<LibraryOriginChip *>(QStringLiteral("recent-file-origin"));
    EXPECT_EQ(chip->label(), QStringLiteral("CLOUD KOPIJA"));
    EXPECT_TRUE(chip->emphasised());
}

TEST_F(WelcomePanelTest, CardsCarryTheirCreationDateAsTooltip)
{
    const QString a = makeFile(QStringLiteral("a.zorvel"));
    const QString b = makeFile(QStringLiteral("b.zorvel"));
    panel.setRecentFiles({ entry(a, QStringLiteral("A"), "2025-03-05T13:07:00Z"),
        entry(b, QStringLiteral("B"), "2025-03-04T13:07:00Z") });
    expandLocal();
    ViewerCardDates dates;
    // The map is shared and read-only, and its keys come from localKey, not from the bare path.
    // File b is left out on purpose, to reach the text for an unknown date.
    dates.dates = std::make_shared<const ViewerCardDateMap>(
        ViewerCardDateMap { { ViewerCardDatesStore::localKey(a), at("2024-12-24T17:30:00Z") } });
    // The dates arrive after the cards were built, so the panel has to bring them to cards already
    // on screen.
    panel.setCardDates(dates);
    settleOnce();

    // 17:30 UTC is shown as 18:30 local time. The tooltip puts spaces between the parts of the
    // date, unlike the opening time on the card.
    EXPECT_EQ(card(a)->toolTip(), QStringLiteral("Ustvarjeno: 24. 12. 2024 18:30"));
    EXPECT_EQ(card(b)->toolTip(), QStringLiteral("Datum nastanka ni na voljo"));
}

TEST_F(WelcomePanelTest, TheCloudSectionWithItsNoticeAndTheTeamsPanelStandAboveTheLocalSection)
{
    // Created without a parent. setCloudSection places it inside the panel, which mapTo below
    // needs, because it maps to an ancestor.
    auto *cloud = new QWidget;
    cloud->setObjectName(QStringLiteral("cloud-section"));
    cloud->setFixedHeight(80);
    const QString notice = QString::fromUtf8("Prijava bo shranjena samo za to okno.");
    panel.setCloudSection(cloud, notice);
    QCoreApplication::processEvents();

    auto *label = panel.findChild<QLabel *>(QStringLiteral("home-cloud-session-notice"));
    EXPECT_TRUE(label->isVisible());
    EXPECT_EQ(label->text(), notice);
    auto *local = panel.findChild<QWidget *>(QStringLiteral("viewer-ovrik-local-panel"));
    EXPECT_LT(cloud->mapTo(&panel, QPoint(0, 0)).y(), local->mapTo(&panel, QPoint(0, 0)).y());

    auto *teams = new QWidget;
    teams->setObjectName(QStringLiteral("teams-panel"));
    teams->setFixedHeight(60);
    panel.setTeamsPanel(teams);
    // The same widget is passed again after the teams panel was added. It must survive that, as
    // its position is read after settleOnce has run the deferred deletions.
    panel.setCloudSection(cloud, notice);
    settleOnce();
    EXPECT_LT(cloud->mapTo(&panel, QPoint(0, 0)).y(), teams->mapTo(&panel, QPoint(0, 0)).y());
    EXPECT_LT(teams->mapTo(&panel, QPoint(0, 0)).y(), local->mapTo(&panel, QPoint(0, 0)).y());

    // Null takes a section out again. The notice label remains and is just hidden, so the pointer
    // taken earlier can still be used.
    panel.setCloudSection(nullptr);
    panel.setTeamsPanel(nullptr);
    settleOnce();
    EXPECT_EQ(panel.findChild<QWidget *>(QStringLiteral("teams-panel")), nullptr);
    EXPECT_FALSE(label->isVisible());
    EXPECT_EQ(panel.findChild<QWidget *>(QStringLiteral("cloud-section")), nullptr);
}

TEST_F(WelcomePanelTest, RendersTheLocalSection)
{
    const QString a = makeFile(QStringLiteral("a.zorvel"));
    ViewerRecentFile withThumbnail = entry(a, QString::fromUtf8("Stanovanje Šiška"), "2025-03-05T13:07:00Z");
    withThumbnail.thumbnailPath = makeThumbnail();
    withThumbnail.isFavorite = true;
    // An image from the cloud with no owner set. Together the three entries cover a favourite with
    // a picture, a photo without one and a missing file.
    ViewerRecentFile photo = entry(makeFile(QStringLiteral("p.jpg")), QStringLiteral("p.jpg"), "2025-03-04T09:00:00Z");
    photo.kind = ViewerRecentFileKind::image;
    photo.origin = ViewerRecentFileOrigin::zorvelCloud;
    const ViewerRecentFile gone
        = entry(folder.path() + QStringLiteral("/gone.zorvel"), QStringLiteral("Izgubljeno"), "2025-03-01T09:00:00Z");
    panel.setRecentFiles({ withThumbnail, photo, gone });
    // Set on the whole application before the cards are built, so they are drawn in the theme's
    // colours. It also stays in force for tests that run later in the same process.
    applyViewerOvrikTheme(*qApp, viewerOvrikTheme());
    expandLocal();
    QCoreApplication::processEvents();

    const QImage image = panel.grab().toImage();
    ASSERT_FALSE(image.isNull());
    // The first card shows its blue thumbnail; the missing file's card shows none.
    const QColor thumbnailBlue(90, 130, 170);
    ASSERT_NE(card(withThumbnail.path), nullptr);
    ASSERT_NE(card(gone.path), nullptr);
    const auto *picture = card(withThumbnail.path)->findChild<QWidget *>(QStringLiteral("recent-file-thumbnail"));
    const auto *noPicture = card(gone.path)->findChild<QWidget *>(QStringLiteral("recent-file-thumbnail"));
    ASSERT_NE(picture, nullptr);
    ASSERT_NE(noPicture, nullptr);
    const QRect pictureArea = drawnRect(image, panel, *picture);
    ASSERT_FALSE(pictureArea.isEmpty());
    // More than half of the area has to be within 8 of the blue. That leaves room for the white
    // lines, for smoothing and for anything drawn over the picture.
    EXPECT_GT(pixelsNear(image, pictureArea, thumbnailBlue, 8), pictureArea.width() * pictureArea.height() / 2);
    // The same tolerance must find nothing on the missing file's card, so the blue above cannot
    // come from the theme.
    EXPECT_EQ(pixelsNear(image, drawnRect(image, panel, *noPicture), thumbnailBlue, 8), 0);
    // When the variable names a file, the picture is saved there for viewing. The checks do not
    // depend on it.
    const QByteArray target = qgetenv("ZORVEL_HOME_GRAB");
    if (!target.isEmpty())
        image.save(QString::fromLocal8Bit(target));
}

} // namespace
