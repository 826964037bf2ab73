/*
 * Drives ViewerPerspectiveEditorState through taps, drags, keys and canvas sizes, and checks the
 * corners, edge, selection and texts that follow. Positions mostly come from onCanvas, which turns
 * a normalized photo point into pixels of kCanvas. Detection and rendering go through
 * fakes::Services, where a call stays pending until the test releases it, so busy states can be
 * examined in between. The tests compare generation() before and after an input: an accepted edit
 * raises it by one, a refused one leaves it alone.
 */
#include "perspective/viewer_perspective_editor_state.h"

#include "tests/perspective/perspective_editor_fakes.h"
#include "tests/perspective/perspective_test_support.h"
#include "tests/support/await_blocking.h"
#include "tests/support/measurement_fixtures.h"

#include <QBuffer>

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using Action = ViewerPerspectiveAction;

// On this canvas a 4000 × 3000 photo fills exactly (36, 36, 800, 600).
const QSizeF kCanvas(872, 672);

QPointF onCanvas(NormalizedPoint point)
{
    // Holds only for kCanvas and a 4:3 picture, since the margin and size are fixed here. The
    // photo's middle { 0.5, 0.5 } becomes (436, 336).
    return { 36 + point.x * 800, 36 + point.y * 600 };
}

using perspective_test::documentWithLine;

TEST(ViewerPerspectiveEditorCanvas, FitsThePictureInsideTheCanvasMargin)
{
    fakes::Services services;
    ViewerPerspectiveEditorState state(services.arguments(fixtures::emptyDocument()));
    struct Case
    {
        QSizeF canvas;
        QRectF expected;
    };
    // The margin is 36 on each side. At 1000 × 672 there is room for 928 × 600, so height sets the
    // scale, the picture is 800 wide and its left edge is (1000 - 800) / 2 = 100. A 50 × 50 canvas
    // is smaller than two margins, so the picture shrinks to nothing at the centre instead of
    // getting a negative size.
    const QList<Case> cases {
        { kCanvas, { 36, 36, 800, 600 } },
        // Wider than the photo: centred across.
        { { 1000, 672 }, { 100, 36, 800, 600 } },
        // Taller: centred down.
        { { 872, 872 }, { 36, 136, 800, 600 } },
        { { 50, 50 }, { 25, 25, 0, 0 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.canvas.width());
        EXPECT_EQ(state.imageRect(c.canvas), c.expected);
    }
}

TEST(ViewerPerspectiveEditorCanvas, FitsTheRenderedPreviewWhileItIsShown)
{
    fakes::Services services;
    ViewerPerspectiveEditorState state(services.arguments(fixtures::emptyDocument()));
    QCoro::Task<> preview = state.showPreviewPicture();
    // Releasing call 0 resumes the waiting coroutine before it returns, so the preview can be
    // checked on the next line.
    services.corrector->held.release(0, { QByteArray("png"), 1000, 1000 });
    ASSERT_TRUE(state.showPreview());
    // The square render is fitted by its own proportions, not the photo's: 600 high gives 600
    // wide, starting at 36 + (800 - 600) / 2 = 136.
    EXPECT_EQ(state.imageRect(kCanvas), QRectF(136, 36, 600, 600));
    state.showCorners();
    EXPECT_EQ(state.imageRect(kCanvas), QRectF(36, 36, 800, 600));
}

TEST(ViewerPerspectiveEditorCanvas, NearestPrefersTheEarlierPointOnATie)
{
    fakes::Services services;
    ViewerPerspectiveEditorState state(services.arguments(fixtures::emptyDocument()));
    // A small canvas: the picture is 28 × 21 at (36, 36), all corners near each other.
    const QRectF rect(36, 36, 28, 21);
    struct Case
    {
        const char *name;
        QPointF position;
        std::optional<int> expected;
    };
    // Corners count clockwise from the top left. The centre is 14 across and 10.5 down from each
    // of them, 17.5 pixels away, so the lowest index wins. The right edge ties 1 with 2, the
    // bottom 2 with 3 and the left 0 with 3. In the last case corner 3 is one pixel away and
    // corner 2 is 27.
    const QList<Case> cases {
        { "centre, all four equally far", rect.center(), 0 },
        { "middle of the right edge", { rect.right(), rect.center().y() }, 1 },
        { "middle of the bottom edge", { rect.center().x(), rect.bottom() }, 2 },
        { "middle of the left edge", { rect.left(), rect.center().y() }, 0 },
        { "nearer the bottom left", { rect.left() + 1, rect.bottom() }, 3 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(state.nearest(c.position, rect), c.expected);
    }
}

TEST(ViewerPerspectiveEditorCanvas, ATapSelectsWithinThirtyPixelsAndClearsOtherwise)
{
    fakes::Services services;
    ViewerPerspectiveEditorState state(services.arguments(fixtures::emptyDocument()));
    ASSERT_EQ(state.action(), Action::correctPhoto);
    const QPointF topRight = onCanvas({ 1, 0 });
    struct Case
    {
        QPointF position;
        std::optional<int> selected;
    };
    // The limit is exclusive, as 29.9 selects and 30 does not. It is measured in a straight line:
    // (18, 18) is about 25.5 pixels away, while (22, 22) is about 31.1 although each part alone is
    // below 30.
    const QList<Case> cases {
        { topRight + QPointF(-29.9, 0), 1 },
        { topRight + QPointF(-30, 0), std::nullopt },
        { topRight + QPointF(-18, 18), 1 },
        { topRight + QPointF(-22, 22), std::nullopt },
        { onCanvas({ 0, 1 }), 3 },
        { onCanvas({ 0.5, 0.5 }), std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.position.x());
        // Each tap starts from a selected corner.
        ASSERT_TRUE(state.tapDown(onCanvas({ 0, 0 }), kCanvas));
        ASSERT_EQ(state.selectedPoint(), 0);
        // A tap that hits no point is still accepted and returns true; its effect is to clear the
        // selection.
        EXPECT_TRUE(state.tapDown(c.position, kCanvas));
        EXPECT_EQ(state.selectedPoint(), c.selected);
    }
    // Selecting and clearing do not count as edits, so nothing derived from the corners becomes
    // outdated.
    EXPECT_EQ(state.generation(), 0);
}

TEST(ViewerPerspectiveEditorCanvas, ADragStopsAtTheLastValidCorner)
{
    fakes::Services services;
    ViewerPerspectiveEditorState state(services.arguments(fixtures::emptyDocument()));
    // The grab is about 7 pixels off the corner, inside the 30-pixel reach.
    ASSERT_TRUE(state.dragStart(onCanvas({ 0, 0 }) + QPointF(5, 5), kCanvas));
    EXPECT_TRUE(state.dragging());
    EXPECT_EQ(state.selectedPoint(), 0);

    // The corner jumps to the pointer, which is clamped into the picture.
    state.dragUpdate(QPointF(10, 10), kCanvas);
    EXPECT_DOUBLE_EQ(state.corners()[0].x, 0);
    EXPECT_DOUBLE_EQ(state.corners()[0].y, 0);
    // Read after the clamped move, so the steps counted below belong to the two later updates
    // alone.
    const int generation = state.generation();
    state.dragUpdate(onCanvas({ 0.3, 0.3 }), kCanvas);
    EXPECT_NEAR(state.corners()[0].x, 0.3, 1e-12);
    EXPECT_NEAR(state.corners()[0].y, 0.3, 1e-12);
    EXPECT_EQ(state.generation(), generation + 1);
    // Past the opposite diagonal the outline would fold over: refused, silently.
    state.dragUpdate(onCanvas({ 0.8, 0.8 }), kCanvas);
    // Corners 1 and 3 lie on the line x + y = 1. The accepted point sums to 0.6, on the corner's
    // own side, while 0.8 + 0.8 = 1.6 is across it. The corner keeps its last accepted place and
    // does not return to where the drag began.
    EXPECT_NEAR(state.corners()[0].x, 0.3, 1e-12);
    EXPECT_NEAR(state.corners()[0].y, 0.3, 1e-12);
    EXPECT_EQ(state.generation(), generation + 1);
    EXPECT_FALSE(state.message());

    state.dragEnd();
    EXPECT_FALSE(state.dragging());
    EXPECT_EQ(state.selectedPoint(), 0);
}

TEST(ViewerPerspectiveEditorCanvas, ADragStartedAwayFromEveryPointMovesNothing)
{
    fakes::Services services;
    ViewerPerspectiveEditorState state(services.arguments(fixtures::emptyDocument()));
    // The press is accepted, yet no point is within reach of the centre, so no drag begins and the
    // update below has nothing to move.
    ASSERT_TRUE(state.dragStart(onCanvas({ 0.5, 0.5 }), kCanvas));
    EXPECT_FALSE(state.dragging());
    EXPECT_FALSE(state.selectedPoint());
    state.dragUpdate(onCanvas({ 0.1, 0.1 }), kCanvas);
    EXPECT_DOUBLE_EQ(state.corners()[0].x, 0);
    EXPECT_EQ(state.generation(), 0);
}

TEST(ViewerPerspectiveEditorCanvas, ArrowKeysNudgeByPhotoPixelsAndClampAtTheEdge)
{
    fakes::Services services;
    ViewerPerspectiveEditorState state(services.arguments(fixtures::emptyDocument()));
    struct Case
    {
        const char *name;
        int corner;
        int key;
        Qt::KeyboardModifiers modifiers;
        NormalizedPoint expected;
    };
    // The cases share one state and depend on their order: the second still has the 10 / 4000 the
    // first one added. Shift moves ten photo pixels and a plain key one, divided by 4000 across
    // and 3000 down.
    const QList<Case> cases {
        { "shift right from the left", 0, Qt::Key_Right, Qt::ShiftModifier, { 10.0 / 4000, 0 } },
        { "down by one pixel", 0, Qt::Key_Down, Qt::NoModifier, { 10.0 / 4000, 1.0 / 3000 } },
        { "right at the right edge stays", 1, Qt::Key_Right, Qt::ShiftModifier, { 1, 0 } },
        { "up at the top edge stays", 1, Qt::Key_Up, Qt::NoModifier, { 1, 0 } },
        { "shift left", 2, Qt::Key_Left, Qt::ShiftModifier, { 1 - 10.0 / 4000, 1 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Taps where the corner is now, since an earlier case may have moved it.
        ASSERT_TRUE(state.tapDown(onCanvas(state.corners()[c.corner]), kCanvas));
        ASSERT_EQ(state.selectedPoint(), c.corner);
        const int generation = state.generation();
        EXPECT_TRUE(state.key(c.key, c.modifiers, false));
        EXPECT_NEAR(state.corners()[c.corner].x, c.expected.x, 1e-12);
        EXPECT_NEAR(state.corners()[c.corner].y, c.expected.y, 1e-12);
        // A nudge that is clamped back to the same place still counts as an accepted edit.
        EXPECT_EQ(state.generation(), generation + 1);
    }
}

TEST(ViewerPerspectiveEditorCanvas, ArrowKeysNudgeTheEdgesEnds)
{
    fakes::Services services;
    ViewerPerspectiveEditorState state(services.arguments(documentWithLine()));
    ASSERT_EQ(state.action(), Action::alignDimensions);
    // Two placed points commit the edge and end placing. From then on its start is point 0 and its
    // end point 1 for taps and keys.
    state.placeGuidePoint({ 0.2, 0.5 });
    state.placeGuidePoint({ 0.8, 0.5 });
    ASSERT_TRUE(state.tapDown(onCanvas({ 0.8, 0.5 }), kCanvas));
    ASSERT_EQ(state.selectedPoint(), 1);
    EXPECT_TRUE(state.key(Qt::Key_Up, Qt::ShiftModifier, false));
    EXPECT_NEAR(state.guide().end.y, 0.5 - 10.0 / 3000, 1e-12);
    // The nudge has to reach the stored edge as well as the displayed one, because alignment works
    // from the committed edges.
    EXPECT_EQ(state.committedGuide(PhotoEdgeAxis::horizontal), state.guide());
}

TEST(ViewerPerspectiveEditorCanvas, KeysAreIgnoredWithoutASelectionInPreviewWhileBusyAndOnRelease)
{
    struct Case
    {
        const char *name;
        std::function<void(ViewerPerspectiveEditorState &, fakes::Services &)> prepare;
        int key;
        bool isRelease;
    };
    // A failed ASSERT in here leaves just the lambda, not the test that called it.
    const auto selectFirst = [](ViewerPerspectiveEditorState &state) {
        ASSERT_TRUE(state.tapDown(onCanvas({ 0, 0 }), kCanvas));
        ASSERT_EQ(state.selectedPoint(), 0);
    };
    const QList<Case> cases {
        { "nothing selected", [](ViewerPerspectiveEditorState &, fakes::Services &) {}, Qt::Key_Right, false },
        { "release", [&](ViewerPerspectiveEditorState &state, fakes::Services &) { selectFirst(state); }, Qt::Key_Right,
            true },
        { "another key", [&](ViewerPerspectiveEditorState &state, fakes::Services &) { selectFirst(state); }, Qt::Key_A,
            false },
        { "busy detecting",
            [&](ViewerPerspectiveEditorState &state, fakes::Services &) {
                // The corner must be selected before the detection starts, because taps are
                // refused while busy. Otherwise the key would be ignored for lack of a selection
                // and the case would prove nothing about being busy.
                selectFirst(state);
                // This call is not released, so the state is still detecting when the key arrives.
                QCoro::Task<> detection = state.autoDetect();
            },
            Qt::Key_Right, false },
        { "preview shown",
            [&](ViewerPerspectiveEditorState &state, fakes::Services &services) {
                // Selected first for the same reason: a tap is also refused once the preview is
                // shown.
                selectFirst(state);
                QCoro::Task<> preview = state.showPreviewPicture();
                services.corrector->held.release(0, { QByteArray("png"), 800, 600 });
                ASSERT_TRUE(state.showPreview());
            },
            Qt::Key_Right, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh services for each case keep the held call numbers starting at 0. They are declared
        // before the state and so are destroyed after it.
        fakes::Services services;
        ViewerPerspectiveEditorState state(services.arguments(fixtures::emptyDocument()));
        c.prepare(state, services);
        // Taken after the preparation, which may itself have raised the number.
        const int generation = state.generation();
        EXPECT_FALSE(state.key(c.key, Qt::ShiftModifier, c.isRelease));
        EXPECT_DOUBLE_EQ(state.corners()[0].x, 0);
        EXPECT_EQ(state.generation(), generation);
    }
}

TEST(ViewerPerspectiveEditorCanvas, TapsAndDragsAreIgnoredWhileBusyOrInPreview)
{
    fakes::Services services;
    ViewerPerspectiveEditorState state(services.arguments(fixtures::emptyDocument()));
    QCoro::Task<> preview = state.showPreviewPicture();
    // The first half covers the wait for the render, the second the finished preview. Both must
    // refuse the input outright, returning false, unlike a tap on an empty spot.
    ASSERT_TRUE(state.busy());
    EXPECT_FALSE(state.tapDown(onCanvas({ 0, 0 }), kCanvas));
    EXPECT_FALSE(state.dragStart(onCanvas({ 0, 0 }), kCanvas));
    services.corrector->held.release(0, { QByteArray("png"), 800, 600 });
    ASSERT_TRUE(state.showPreview());
    EXPECT_FALSE(state.tapDown(onCanvas({ 0, 0 }), kCanvas));
    EXPECT_FALSE(state.dragStart(onCanvas({ 0, 0 }), kCanvas));
    EXPECT_FALSE(state.selectedPoint());
    EXPECT_FALSE(state.loupePoint());
}

TEST(ViewerPerspectiveEditorCanvas, ATwoClickEdgeTooShortWaitsForAnotherEnd)
{
    fakes::Services services;
    ViewerPerspectiveEditorState state(services.arguments(documentWithLine()));
    ASSERT_EQ(state.action(), Action::alignDimensions);
    ASSERT_TRUE(state.placingGuide());
    const PhotoEdgeGuide seed = state.guide();

    // Clicks outside the picture are ignored, and no drag starts while placing.
    EXPECT_TRUE(state.tapDown(QPointF(10, 10), kCanvas));
    // The picture begins at 36, so (10, 10) is outside it. The tap is still consumed, which is why
    // it returns true without setting a start.
    EXPECT_FALSE(state.pendingGuideStart());
    EXPECT_FALSE(state.dragStart(onCanvas({ 0.3, 0.6 }), kCanvas));

    ASSERT_TRUE(state.tapDown(onCanvas({ 0.3, 0.6 }), kCanvas));
    ASSERT_TRUE(state.pendingGuideStart());
    EXPECT_NEAR(state.pendingGuideStart()->x, 0.3, 1e-12);
    EXPECT_EQ(state.guideButtonLabel(), QStringLiteral("Klikni konec roba"));
    const int generation = state.generation();

    // The second click is 0.01 × 4000 = 40 photo pixels across and 0.01 × 3000 = 30 down from the
    // first, an edge of just 50 pixels. The start is kept, so one more click is enough to finish.
    state.tapDown(onCanvas({ 0.31, 0.61 }), kCanvas);
    EXPECT_EQ(state.message(), QStringLiteral("Označi daljši del roba z dvema različnima točkama."));
    ASSERT_TRUE(state.pendingGuideStart());
    EXPECT_NEAR(state.pendingGuideStart()->y, 0.6, 1e-12);
    EXPECT_TRUE(state.guides().isEmpty());
    EXPECT_EQ(state.guide(), seed);
    EXPECT_EQ(state.generation(), generation);

    // Switched on so that the commit can be seen to switch it off again and show the aligned
    // result.
    state.setShowBefore(true);
    state.tapDown(onCanvas({ 0.7, 0.62 }), kCanvas);
    // The refused click added nothing, so the accepted end accounts for the whole step.
    EXPECT_EQ(state.generation(), generation + 1);
    EXPECT_FALSE(state.message());
    EXPECT_FALSE(state.pendingGuideStart());
    EXPECT_FALSE(state.placingGuide());
    EXPECT_FALSE(state.showBefore());
    ASSERT_EQ(state.guides().size(), 1);
    EXPECT_NEAR(state.guide().start.x, 0.3, 1e-12);
    EXPECT_NEAR(state.guide().end.x, 0.7, 1e-12);
    EXPECT_EQ(state.guides()[0], state.guide());

    // Once committed, an end can be dragged; an end dragged onto the other is refused.
    ASSERT_TRUE(state.dragStart(onCanvas({ 0.7, 0.62 }), kCanvas));
    ASSERT_EQ(state.selectedPoint(), 1);
    // The end would land 0.005 × 4000 = 20 photo pixels from the start. The refusal does not
    // finish the drag, so the next update still moves the same end.
    state.dragUpdate(onCanvas({ 0.305, 0.6 }), kCanvas);
    EXPECT_NEAR(state.guide().end.x, 0.7, 1e-12);
    EXPECT_EQ(state.generation(), generation + 1);
    state.dragUpdate(onCanvas({ 0.75, 0.2 }), kCanvas);
    EXPECT_NEAR(state.guide().end.y, 0.2, 1e-12);
    EXPECT_EQ(state.generation(), generation + 2);
    // Dragging replaces the stored horizontal edge along with the displayed one.
    EXPECT_EQ(state.committedGuide(PhotoEdgeAxis::horizontal), state.guide());
}

TEST(ViewerPerspectiveEditorCanvas, AcceptedCornerMovesDropThePreviewAndTheSuggestion)
{
    fakes::Services services;
    ViewerPerspectiveEditorState state(services.arguments(fixtures::emptyDocument()));
    QCoro::Task<> detection = state.autoDetect();
    PhotoPerspectiveSuggestion found;
    found.correction = { { 0.1, 0.1 }, { 0.9, 0.1 }, { 0.9, 0.9 }, { 0.1, 0.9 }, fixtures::fixedTime() };
    found.confidence = PhotoPerspectiveConfidence::high;
    services.autoDetector->held.release(0, found);
    // Accepting the high-confidence suggestion has already asked for a preview, so this releases a
    // render the test did not request itself.
    services.corrector->held.release(0, { QByteArray("png"), 800, 600 });
    ASSERT_TRUE(state.showPreview());
    ASSERT_TRUE(state.suggestion());
    ASSERT_FALSE(state.manual());
    state.showCorners();

    // Attached after the setup, so the signals of the detection and the preview are not counted.
    QSignalSpy changes(&state, &ViewerPerspectiveEditorState::changed);
    const int generation = state.generation();
    EXPECT_TRUE(state.moveCorner(3, { 0.15, 0.85 }));
    // One signal covers the whole edit: the corner, the manual mode, the dropped suggestion and
    // the dropped preview. A listener therefore sees them change together.
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(state.generation(), generation + 1);
    EXPECT_TRUE(state.manual());
    EXPECT_FALSE(state.suggestion());
    EXPECT_FALSE(state.preview());
    EXPECT_FALSE(state.message());
    // Corner indices run from 0 to 3. Index 4 is refused without a signal.
    EXPECT_FALSE(state.moveCorner(4, { 0.5, 0.5 }));
    EXPECT_EQ(changes.count(), 1);
}

TEST(ViewerPerspectiveEditorCanvas, TheMagnifierFollowsTheSelectedPoint)
{
    fakes::Services services;
    ViewerPerspectiveEditorArguments arguments = services.arguments(fixtures::emptyDocument());
    // The magnifier needs bytes that really decode. The 4:3 shape matters too, as onCanvas assumes
    // it.
    QImage photo(400, 300, QImage::Format_RGB32);
    photo.fill(Qt::gray);
    // The buffer writes straight into the arguments, which must happen before the state is built
    // from them.
    QBuffer buffer(&arguments.photoBytes);
    buffer.open(QIODevice::WriteOnly);
    photo.save(&buffer, "PNG");
    arguments.imageWidth = 400;
    arguments.imageHeight = 300;
    ViewerPerspectiveEditorState state(arguments);
    ASSERT_TRUE(state.tapDown(onCanvas({ 1, 1 }), kCanvas));
    // Decoding is asynchronous, so the image may be checked only after this wait.
    awaitBlocking(state.loupeDecoded());
    ASSERT_FALSE(state.loupeImage().isNull());
    ASSERT_TRUE(state.loupePoint());
    EXPECT_DOUBLE_EQ(state.loupePoint()->x, 1);
    ASSERT_TRUE(state.key(Qt::Key_Left, Qt::NoModifier, false));
    // The step follows the photo's given width: one pixel of 400 is 0.0025.
    EXPECT_NEAR(state.loupePoint()->x, 1 - 1.0 / 400, 1e-12);
    ASSERT_TRUE(state.tapDown(onCanvas({ 0.5, 0.5 }), kCanvas));
    // The tap in the centre hits no corner and clears the selection, which leaves the magnifier
    // nothing to follow.
    EXPECT_FALSE(state.loupePoint());
    state.dispose();
    EXPECT_TRUE(state.loupeImage().isNull());
}

struct TextCase
{
    const char *name;
    std::function<void(ViewerPerspectiveEditorState &)> prepare;
    QString badge;
    QString apply;
};

TEST(ViewerPerspectiveEditorCanvas, TheBadgeNamesWhatTheCanvasShows)
{
    // In these cases the badge depends on both the action and the before switch, while the label
    // of the apply button stays the same for both aligning views.
    const QList<TextCase> cases {
        { "align after", [](ViewerPerspectiveEditorState &) {}, QStringLiteral("PREDOGLED PO ROBU"),
            QStringLiteral("Prilagodi kote") },
        { "align before", [](ViewerPerspectiveEditorState &state) { state.setShowBefore(true); },
            QStringLiteral("PRED PORAVNAVO"), QStringLiteral("Prilagodi kote") },
        { "photo", [](ViewerPerspectiveEditorState &state) { state.setAction(Action::correctPhoto); },
            QStringLiteral("IZVIRNIK"), QStringLiteral("Uporabi") },
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.name);
        fakes::Services services;
        ViewerPerspectiveEditorState state(services.arguments(documentWithLine()));
        c.prepare(state);
        EXPECT_EQ(state.badgeText(), c.badge);
        EXPECT_EQ(state.applyLabel(), c.apply);
        EXPECT_EQ(state.footerText(), QStringLiteral("4000 × 3000 px"));
        EXPECT_FALSE(state.progressText());
    }
}

} // namespace
