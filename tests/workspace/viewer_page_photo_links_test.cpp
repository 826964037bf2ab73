/*
 * Checks how the viewer page follows links between photos, walks back along them and previews
 * their targets on hover. Most tests open a package whose photos link in a chain, call the page
 * state the way the canvas, the tree or a dialog would, let the page settle, and then read the
 * shown photo, the back stack, the status and the hover card. Canvas hover and tree hover share
 * the one card on screen, so starting one has to end the other. The page has to exist before the
 * lookup helpers are used, since they search its child widgets.
 */
#include "tests/workspace/shared_project_fixture.h"
#include "src/workspace/viewer_page.h"
#include "src/editor/photo_link_connector.h"
#include "src/editor/photo_link_hover_overlay.h"
#include "src/info/viewer_photo_info_dialog.h"
#include "tests/support/await_blocking.h"
#include "tests/workspace/viewer_page_fixture.h"
#include "tests/workspace/viewer_page_test_access.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QPointer>
#include <QScrollBar>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using Access = ZorvelViewerPageTestAccess;
using fixtures::PackageFixtureBuilder;

namespace {

// These ids match the order of the photos in the fixture package: the first manifest entry is
// capture-1, and so on.
const QString kFirst = QStringLiteral("capture-1");
const QString kSecond = QStringLiteral("capture-2");
const QString kThird = QStringLiteral("capture-3");
const QString kMissingMessage = QStringLiteral("Povezana fotografija v tem projektu ne obstaja.");

// A link is an ordinary point marker with the link symbol. The target is stored as a plain id, so
// a marker can name a photo that the project does not have.
SketchMarker photoLink(const QString &id, const QString &target, NormalizedPoint position)
{
    return SketchMarker{.id = id, .position = position, .label = QStringLiteral("Povezava"), .note = {},
        .kind = SketchMarkerKind::point, .symbol = SketchMarkerSymbol::photoLink, .targetCaptureId = target,
        .layerId = kDefaultSketchLayerId};
}

// A team share that archived some photos of the open project.
std::shared_ptr<ViewerTeamOpenedProject> archivingSharedProject(QSet<QString> archived)
{
    return makeTestSharedProject(QStringLiteral("project-1"), std::move(archived));
}

// Three photos in a chain of links: the first links to the second (marker "link-a"), the second to
// the third (marker "link-b"); the third has no links.
class ViewerPagePhotoLinksTest : public ViewerPageFixture
{
protected:
    // Empty until openChain() or the test itself makes the page; canvas(), card() and
    // hoverOnCanvas() must not be called before that.
    std::unique_ptr<ZorvelViewerPage> page;

    ZorvelViewerPageState &openChain()
    {
        PackageFixtureBuilder builder = photoPackage({Qt::darkCyan, Qt::darkRed, Qt::darkGreen});
        // The markers are added to the manifest before writeTo(), so the links are read from the
        // package as part of each photo's sketch.
        fixtures::captureEntry(builder.manifest, 0)["document"]["markers"].push_back(
            photoLink(QStringLiteral("link-a"), kSecond, {0.5, 0.5}).toJson());
        fixtures::captureEntry(builder.manifest, 1)["document"]["markers"].push_back(
            photoLink(QStringLiteral("link-b"), kThird, {0.5, 0.5}).toJson());
        const QString path = builder.writeTo(files.path(), QStringLiteral("Povezave.zorvel"));

        page = makePage(true);
        ZorvelViewerPageState &state = page->state();
        awaitBlocking(state.openPath(path));
        settle();
        // The tests rely on starting at the first photo: their expected back stacks begin with
        // capture-1.
        EXPECT_EQ(shownId(state), kFirst);
        return state;
    }

    // Gives an empty string when no photo is shown, so a comparison with an id fails instead of
    // reading an empty capture.
    static QString shownId(const ZorvelViewerPageState &state)
    {
        return state.workingCopy().capture ? state.workingCopy().capture->capture.id : QString();
    }

    // Returns normally for a refused link too; the caller has to look at the shown photo or the
    // status to tell the outcome.
    static void follow(ZorvelViewerPageState &state, const QString &id)
    {
        awaitBlocking(state.openPhotoLink(id));
        settle();
    }

    static void back(ZorvelViewerPageState &state)
    {
        awaitBlocking(state.navigateToPreviousCapture());
        settle();
    }

    QWidget *canvas() const { return page->findChild<QWidget *>(QStringLiteral("viewer-canvas")); }

    // The hover card now on screen (a deleted one may linger until the event loop runs).
    PhotoLinkHoverOverlay *card() const
    {
        // Visibility is judged relative to the page, so the result does not depend on the page
        // window itself being on screen.
        for (PhotoLinkHoverOverlay *overlay : page->findChildren<PhotoLinkHoverOverlay *>())
            if (overlay->isVisibleTo(page.get()))
                return overlay;
        return nullptr;
    }

    // Places the pointer at the centre of the canvas in global coordinates, the form in which
    // hover positions are handed to the state.
    PhotoLinkHoverData hoverOnCanvas(const QString &target, const QString &markerId) const
    {
        return PhotoLinkHoverData{target, markerId, QPointF(canvas()->mapToGlobal(canvas()->rect().center())), 18};
    }
};

} // namespace

// The back stack lists the photos that were left, newest last. Following 1 to 2 to 3 gives {1, 2};
// going back shows 2 and leaves {1}, then shows 1 and leaves it empty.
TEST_F(ViewerPagePhotoLinksTest, FollowedLinksAreWalkedBackInReverseOrder)
{
    ZorvelViewerPageState &state = openChain();
    const auto *backButton = page->findChild<QPushButton *>(QStringLiteral("floor-plan-navigation-back"));
    ASSERT_NE(backButton, nullptr);
    // There is nothing to return to yet, so the button stays hidden until the first link has been
    // followed.
    EXPECT_FALSE(backButton->isVisibleTo(page.get()));

    follow(state, kSecond);
    EXPECT_EQ(shownId(state), kSecond);
    EXPECT_EQ(Access::floorPlanBackStack(state), QStringList{kFirst});
    EXPECT_TRUE(backButton->isVisibleTo(page.get()));

    follow(state, kThird);
    EXPECT_EQ(shownId(state), kThird);
    EXPECT_EQ(Access::floorPlanBackStack(state), (QStringList{kFirst, kSecond}));

    // Going back takes the last entry off the stack and must not add the photo being left.
    // Otherwise the next step back would return to the third photo.
    back(state);
    EXPECT_EQ(shownId(state), kSecond);
    EXPECT_EQ(Access::floorPlanBackStack(state), QStringList{kFirst});

    back(state);
    EXPECT_EQ(shownId(state), kFirst);
    EXPECT_TRUE(Access::floorPlanBackStack(state).isEmpty());
    EXPECT_FALSE(backButton->isVisibleTo(page.get()));
    EXPECT_FALSE(state.statusIsError());
}

// A photo archived by the team is still in the package, yet a link to it is refused with the same
// message as one to an unknown id.
TEST_F(ViewerPagePhotoLinksTest, LinksToMissingOrArchivedPhotosAreRefusedWithoutAWayBack)
{
    struct Case
    {
        const char *name;
        QString target;
        QSet<QString> archived;
    };
    const QList<Case> cases{
        {"missing", QStringLiteral("capture-404"), {}},
        {"archived in the team share", kThird, {kThird}},
    };
    // One page serves both cases, because a refusal leaves the first photo shown and the back
    // stack empty.
    ZorvelViewerPageState &state = openChain();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The case without archived photos also removes the share, so the unknown id is refused in
        // a project that is not shared.
        Access::workingCopy(state).sharedProject =
            c.archived.isEmpty() ? nullptr : archivingSharedProject(c.archived);
        const int serial = state.statusSerial();
        follow(state, c.target);
        EXPECT_EQ(state.statusMessage(), kMissingMessage);
        EXPECT_TRUE(state.statusIsError());
        // Exactly one message per refusal. The text is the same in both cases, so the serial
        // number is what shows that the second refusal was reported again.
        EXPECT_EQ(state.statusSerial(), serial + 1);
        // The error with the latest serial number must also have been announced, not merely stored
        // as the status.
        EXPECT_EQ(state.announcedErrorSerial(), state.statusSerial());
        EXPECT_EQ(shownId(state), kFirst);
        EXPECT_TRUE(Access::floorPlanBackStack(state).isEmpty());
    }
}

TEST_F(ViewerPagePhotoLinksTest, ALinkFollowedWhileBusyDoesNothing)
{
    ZorvelViewerPageState &state = openChain();
    const QString before = state.statusMessage();
    {
        // The page stays busy until the end of this block, where the scope object is destroyed.
        BusyScope busy = state.beginBusy();
        follow(state, kSecond);
        // The unknown target shows that busy is tested first: were the link looked up before that,
        // the message about the missing photo would appear.
        follow(state, QStringLiteral("capture-404"));
    }
    EXPECT_EQ(shownId(state), kFirst);
    EXPECT_EQ(state.statusMessage(), before);
    EXPECT_TRUE(Access::floorPlanBackStack(state).isEmpty());
}

// Follows one canvas hover from the appearance of the card, through a repeated hover, to its end
// when another photo is shown.
TEST_F(ViewerPagePhotoLinksTest, ACanvasHoverPreviewsTheTargetUntilAnotherPhotoIsShown)
{
    ZorvelViewerPageState &state = openChain();
    ASSERT_NE(canvas(), nullptr);
    state.handlePhotoLinkHover(hoverOnCanvas(kSecond, QStringLiteral("link-a")));
    settle();

    ASSERT_TRUE(state.activePhotoLinkHover());
    PhotoLinkHoverOverlay *overlay = card();
    ASSERT_NE(overlay, nullptr);
    // The name of the card ends in the id of the hovered marker, which lets a test tell which link
    // a card stands for.
    EXPECT_EQ(overlay->objectName(), QStringLiteral("photo-link-overlay-link-a"));
    EXPECT_EQ(overlay->values().capture.capture.id, kSecond);
    // The card lies in the workspace and not in the canvas, so its connector can reach across to
    // the tree, and its positions are in workspace coordinates.
    EXPECT_EQ(overlay->parentWidget(), page->findChild<QWidget *>(QStringLiteral("viewer-workspace")));
    // The tree shows the target's thumbnail: the card is tied to it.
    EXPECT_TRUE(overlay->values().treeAnchor);
    EXPECT_NE(overlay->connector(), nullptr);
    // The card keeps inside the canvas.
    const QRectF canvasRect = overlay->values().canvasRect;
    EXPECT_EQ(canvasRect.size(), QSizeF(canvas()->size()));
    // Leaves a margin of 12 on every side: in a canvas of 800 × 600 the card has to fit into the
    // inner 776 × 576.
    EXPECT_TRUE(canvasRect.adjusted(12, 12, -12, -12).contains(overlay->cardGeometry().card));

    // The same hover again keeps the same card.
    state.handlePhotoLinkHover(hoverOnCanvas(kSecond, QStringLiteral("link-a")));
    settle();
    // Compares the object itself. A card that was closed and built again would look the same but
    // would be a different widget.
    EXPECT_EQ(card(), overlay);

    // Another photo on screen ends the hover recorded on the first.
    follow(state, kSecond);
    EXPECT_FALSE(state.activePhotoLinkHover());
    EXPECT_EQ(card(), nullptr);
}

// A hover follows the same rule as a click: where the link would be refused, no preview is shown.
TEST_F(ViewerPagePhotoLinksTest, HoverOnALinkWhoseTargetIsMissingOrArchivedShowsNoCard)
{
    ZorvelViewerPageState &state = openChain();
    state.handlePhotoLinkHover(hoverOnCanvas(QStringLiteral("capture-404"), QStringLiteral("link-x")));
    settle();
    EXPECT_EQ(card(), nullptr);

    // Here the marker and its photo both exist, so the archived set of the share is the only thing
    // that keeps the card away.
    Access::workingCopy(state).sharedProject = archivingSharedProject(QSet<QString>{kSecond});
    state.handlePhotoLinkHover(hoverOnCanvas(kSecond, QStringLiteral("link-a")));
    settle();
    EXPECT_EQ(card(), nullptr);

    // An empty hover means that the pointer has left the marker. It has to clear the recorded
    // target too, not just leave the card hidden.
    state.handlePhotoLinkHover(std::nullopt);
    settle();
    EXPECT_FALSE(Access::photoLinkHoverTargetId(state));
    EXPECT_FALSE(state.activePhotoLinkHover());
}

// The tree reports a capture and a pointer position, the canvas a marker. Both lead to the same
// card, and the latest of the two decides what it shows.
TEST_F(ViewerPagePhotoLinksTest, TreeAndCanvasHoversExcludeEachOther)
{
    ZorvelViewerPageState &state = openChain();
    const auto &package = state.workingCopy().package;
    ASSERT_TRUE(package);
    // The third photo is chosen because the shown one has no link to it, which makes the card fall
    // back to the capture's own id.
    const ViewerCapture third = package->captures[2];
    const QPoint treePoint = page->mapToGlobal(QPoint(100, 300));

    state.handlePhotoLinkHover(hoverOnCanvas(kSecond, QStringLiteral("link-a")));
    settle();
    state.handleRailHover(third, treePoint);
    settle();
    // The tree hover replaced the canvas hover: a card for the hovered capture, keyed by its id,
    // placed from the pointer (radius 0) since no marker on the shown photo links to it.
    EXPECT_FALSE(state.activePhotoLinkHover());
    PhotoLinkHoverOverlay *overlay = card();
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->objectName(), QStringLiteral("photo-link-overlay-capture-3"));
    EXPECT_EQ(overlay->values().capture.capture.id, kThird);
    // The pointer was given in global coordinates. That the anchor lies inside the parent shows
    // that it was converted to the workspace.
    EXPECT_TRUE(QRectF(overlay->parentWidget()->rect()).contains(overlay->values().anchor));
    EXPECT_EQ(overlay->values().anchorRadius, 0);

    // Hovering the thumbnail of the photo the shown one links to uses that marker's card.
    state.handleRailHover(package->captures[1], treePoint);
    settle();
    overlay = card();
    ASSERT_NE(overlay, nullptr);
    // The name carries the marker id and not "capture-2", which shows that the tree hover found
    // the link on the shown photo.
    EXPECT_EQ(overlay->objectName(), QStringLiteral("photo-link-overlay-link-a"));

    // A canvas hover clears the tree hover; leaving both hides the card.
    state.handlePhotoLinkHover(hoverOnCanvas(kSecond, QStringLiteral("link-a")));
    settle();
    EXPECT_TRUE(state.activePhotoLinkHover());
    state.handlePhotoLinkHover(std::nullopt);
    settle();
    EXPECT_EQ(card(), nullptr);
    state.handleRailHover(third, treePoint);
    settle();
    // Leaving the tree is reported with both values empty, and the card goes just as it does after
    // leaving the canvas.
    state.handleRailHover(std::nullopt, std::nullopt);
    settle();
    EXPECT_EQ(card(), nullptr);
}

// Rebuilding the card on every pointer move would give the same final picture, so the test holds
// on to the widgets and asks for the very same ones after each step.
TEST_F(ViewerPagePhotoLinksTest, HoverMovesKeepTheCardAndATreeScrollCarriesItsConnector)
{
    // Enough photos for the tree to scroll; the first links to the second.
    QList<QColor> colors;
    // Hues run from 0 to 345 in steps of 15, which keeps them below 360, the limit for a valid
    // hue, and gives every photo a different colour.
    for (int index = 0; index < 24; ++index)
        colors.append(QColor::fromHsv(index * 15, 200, 200));
    PackageFixtureBuilder builder = photoPackage(colors);
    fixtures::captureEntry(builder.manifest, 0)["document"]["markers"].push_back(
        photoLink(QStringLiteral("link-a"), kSecond, {0.5, 0.5}).toJson());
    page = makePage(true);
    ZorvelViewerPageState &state = page->state();
    awaitBlocking(state.openPath(builder.writeTo(files.path(), QStringLiteral("Dolga.zorvel"))));
    settle();
    ASSERT_EQ(shownId(state), kFirst);
    auto *workspace = page->findChild<QWidget *>(QStringLiteral("viewer-workspace"));
    auto *scroll = page->findChild<QAbstractScrollArea *>(QStringLiteral("viewer-project-tree-scroll"));
    ASSERT_TRUE(workspace && scroll);
    // A scroll bar limits its value to the maximum. With too short a range the step of 20 below
    // would be cut off and the thumbnail would not move far enough, or not at all.
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), 40);

    // The pointer moving over the marker: one card, moved along.
    PhotoLinkHoverData hover = hoverOnCanvas(kSecond, QStringLiteral("link-a"));
    state.handlePhotoLinkHover(hover);
    settle();
    // A QPointer turns null when its widget is deleted, so a new card that happens to get the old
    // address is not mistaken for the first one.
    const QPointer<PhotoLinkHoverOverlay> overlay = card();
    ASSERT_TRUE(overlay);
    const QPointer<QWidget> preview = overlay->card();
    const QPointer<PhotoLinkConnector> connector = overlay->connector();
    ASSERT_TRUE(preview && connector);
    for (int step = 1; step <= 4; ++step) {
        // Four steps take the pointer from the centre of the canvas to 24 further left and 20
        // further down.
        hover.globalPosition += QPointF(-6, 5);
        state.handlePhotoLinkHover(hover);
        settle();
        ASSERT_EQ(card(), overlay.data());
        EXPECT_EQ(overlay->card(), preview.data());
        EXPECT_EQ(overlay->connector(), connector.data());
        EXPECT_EQ(overlay->values().anchor, workspace->mapFromGlobal(hover.globalPosition));
        // The connector ends where the pointer is, so it has to be updated together with the
        // anchor on each move.
        EXPECT_EQ(connector->painter().look().end, overlay->values().anchor);
        EXPECT_EQ(preview->geometry(), overlay->cardGeometry().card.toRect());
    }

    // Scrolling the tree moves the connector's start with the thumbnail.
    const auto thumbnailAnchor = [&]() -> std::optional<QPointF> {
        // The bounds are in global coordinates and may be missing, in which case there is no
        // anchor to compare with.
        const std::optional<QRect> bounds = state.treeController().captureThumbnailBounds(kSecond);
        if (!bounds)
            return std::nullopt;
        // The anchor is the middle of the thumbnail's right edge. The conversion to QRectF
        // matters: for a left edge at 10 and a width of 40, QRect::right() gives 49 while
        // QRectF::right() gives 50.
        return workspace->mapFromGlobal(QPointF(QRectF(*bounds).right(), QRectF(*bounds).center().y()));
    };
    const std::optional<QPointF> before = thumbnailAnchor();
    ASSERT_TRUE(before);
    // Checks that the connector starts at the thumbnail before scrolling, so that the later
    // comparison shows a real move.
    ASSERT_EQ(connector->painter().look().start, *before);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->value() + 20);
    settle();
    const std::optional<QPointF> after = thumbnailAnchor();
    ASSERT_TRUE(after);
    // Scrolling down moves the content up, so the thumbnail's y gets smaller.
    EXPECT_LT(after->y(), before->y());
    ASSERT_EQ(card(), overlay.data());
    EXPECT_EQ(overlay->connector(), connector.data());
    // No hover was sent after the scroll, so the connector has to follow the scrolling by itself.
    EXPECT_EQ(connector->painter().look().start, *after);
}

// The dialog acts on the page while it stays open: its entries select markers and its link button
// navigates, and closing it removes it from the page.
TEST_F(ViewerPagePhotoLinksTest, PhotoInformationOpensItsDialogOnlyForAShownPhoto)
{
    ZorvelViewerPageState &state = openChain();
    state.showPhotoInformation();
    settle();
    auto *dialog = page->findChild<ViewerPhotoInfoDialog *>(QStringLiteral("viewer-photo-info-dialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());

    // Its marker entry focuses the marker; its link button follows the link; the dialog stays open.
    auto *entry = dialog->findChild<QAbstractButton *>(QStringLiteral("photo-info-marker-link-a"));
    ASSERT_NE(entry, nullptr);
    entry->click();
    settle();
    // The link is the first marker of the first photo, hence index 0.
    EXPECT_EQ(state.workingCopy().selection, (SketchSelection{SketchElementKind::marker, 0}));
    auto *openLink = dialog->findChild<QAbstractButton *>(QStringLiteral("photo-info-marker-link-a-open-link"));
    ASSERT_NE(openLink, nullptr);
    openLink->click();
    // A click returns no task to wait for, so the test polls for up to a minute. It also waits for
    // the busy phase to end, since the new photo may be set before the action is over.
    EXPECT_TRUE(QTest::qWaitFor([&] { return shownId(state) == kSecond && !state.busy(); }, 60000));
    settle();
    EXPECT_EQ(shownId(state), kSecond);
    EXPECT_EQ(Access::floorPlanBackStack(state), QStringList{kFirst});
    EXPECT_TRUE(dialog->isVisible());
    dialog->close();
    settle();
    // Closing must delete the dialog and not just hide it; a hidden one would still be found among
    // the page's children.
    EXPECT_EQ(page->findChild<ViewerPhotoInfoDialog *>(), nullptr);

    // Without a shown photo there is nothing to describe, and the request must not open an empty
    // dialog.
    Access::workingCopy(state).capture.reset();
    state.showPhotoInformation();
    settle();
    EXPECT_EQ(page->findChild<ViewerPhotoInfoDialog *>(), nullptr);
}

// The view and the editor keep selections of their own. Focusing always sets the one in the view,
// and in editor mode the editor's as well.
TEST_F(ViewerPagePhotoLinksTest, FocusingAnAnnotationSelectsItInTheViewOrTheEditor)
{
    ZorvelViewerPageState &state = openChain();
    const SketchSelection marker{SketchElementKind::marker, 0};
    // Gives the view a selected line first, so that the check below can show that focusing a
    // marker drops it.
    Access::workingCopy(state).selectedLineIndices = {0};

    state.focusAnnotation(marker, {0.5, 0.5});
    settle();
    EXPECT_EQ(state.workingCopy().selection, marker);
    EXPECT_TRUE(state.workingCopy().selectedLineIndices.isEmpty());

    // In editor mode the editor takes the selection too.
    state.toggleEditorMode();
    settle();
    ASSERT_TRUE(state.isEditing());
    ViewerEditController *editor = state.activeEditor();
    ASSERT_NE(editor, nullptr);
    // Clears the editor's selection, so that the marker found there afterwards can only come from
    // the second focus call and not from the one before editor mode.
    editor->select(std::nullopt);
    state.focusAnnotation(marker, {0.5, 0.5});
    settle();
    EXPECT_EQ(editor->selection(), marker);
    EXPECT_EQ(state.workingCopy().selection, marker);
}
