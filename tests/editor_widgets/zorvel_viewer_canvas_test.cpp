/*
 * Drives the viewer canvas with wheel, mouse, resize and direct calls, and checks where the photo
 * and its sketch end up. A photo point passes through two steps: its fraction becomes a canvas
 * point, with quarter turns applied, and the view transform then scales and shifts that into the
 * viewport. Most tests lay out an empty sketch, zoom in to gain room for movement, act, and read
 * the transform or map a point back. The rules that limit the result, the fit as smallest zoom and
 * the clamping at the canvas edges, are why many tests need that zoom first.
 */
#include "tests/editor_widgets/canvas_test_harness.h"

#include <QCoreApplication>

#include <cmath>

namespace {

using canvas_test::CanvasTest;
using canvas_test::kFit;

class ViewerCanvasView : public CanvasTest
{
protected:
    // Without sketch elements a press can't land on one, so dragging pans the view. The default
    // size is the one most expected numbers are worked out for.
    ZorvelViewerCanvasState &showEmpty(QSize size = QSize(1000, 800))
    {
        return show(parameters(fixtures::emptyDocument()), size);
    }
};

TEST_F(ViewerCanvasView, FitsTheCanvasCentredOnTheFirstLayout)
{
    // The tighter side decides the fit: 1000 / 2400 = 0.4167 against 800 / 1600 = 0.5. The canvas
    // is then 666.7 high, which leaves 66.7 above and below.
    ZorvelViewerCanvasState &view = showEmpty();

    EXPECT_DOUBLE_EQ(view.fitScale(), kFit);
    EXPECT_EQ(view.viewTransform(), (ViewerViewTransform { kFit, QPointF(0, (800 - 1600 * kFit) / 2) }));
    EXPECT_DOUBLE_EQ(view.zoomFactor(), 1);
    EXPECT_EQ(view.canvasSize(), QSizeF(2400, 1600));
    // The viewport is 1920 canvas units high at this scale, but the visible part is cut to the
    // canvas.
    EXPECT_EQ(view.visibleCanvasRect(), QRectF(0, 0, 2400, 1600));
}

TEST_F(ViewerCanvasView, WheelZoomKeepsTheCanvasPointUnderThePointer)
{
    ZorvelViewerCanvasState &view = showEmpty();
    const QPointF pointer(300, 400);
    const QPointF before = canvasPointAt(pointer);

    // Ten notches forward: 10 × 3 lines × 20 px = 600 px, a factor of e^(600 / 1800).
    wheel(pointer, 10 * 120);

    // The lines per notch come from the application's setting, so the expected factor follows it;
    // with 3 lines it is e^(1/3), about 1.396.
    const double expected = kFit * std::exp(10 * QApplication::wheelScrollLines() * 20 / 1800.0);
    EXPECT_NEAR(view.viewTransform().scale, expected, 1e-12);
    const QPointF after = canvasPointAt(pointer);
    EXPECT_NEAR(after.x(), before.x(), 1e-9);
    EXPECT_NEAR(after.y(), before.y(), 1e-9);
    EXPECT_NEAR(view.zoomFactor(), expected / kFit, 1e-9);
}

TEST_F(ViewerCanvasView, WheelZoomStopsAtTwentyTimesTheFitAndAtTheFit)
{
    ZorvelViewerCanvasState &view = showEmpty();

    // 400 notches ask for far more than a factor of 20, so the limit decides the result: 20 ×
    // 0.4167 = 8.33.
    wheel(QPointF(500, 400), 120 * 400);
    EXPECT_DOUBLE_EQ(view.viewTransform().scale, 20 * kFit);

    // Back at the fit the translation rule centres the canvas (to within the 0.01 it leaves alone).
    wheel(QPointF(100, 100), -120 * 800);
    EXPECT_DOUBLE_EQ(view.viewTransform().scale, kFit);
    EXPECT_NEAR(view.viewTransform().translation.x(), 0, 0.01);
    EXPECT_NEAR(view.viewTransform().translation.y(), (800 - 1600 * kFit) / 2, 0.01);
}

TEST_F(ViewerCanvasView, ZoomByZoomsAboutTheLastMousePositionAndFitsWhenItReachesTheFit)
{
    ZorvelViewerCanvasState &view = showEmpty();
    // zoomBy() takes no position, so this hover supplies the point that has to stay in place.
    hover(QPointF(300, 400));
    const double canvasX = canvasPointAt(QPointF(300, 400)).x();

    view.zoomBy(1.12);
    EXPECT_NEAR(view.viewTransform().scale, 1.12 * kFit, 1e-12);
    EXPECT_NEAR(canvasPointAt(QPointF(300, 400)).x(), canvasX, 1e-9);
    // The canvas is still lower than the viewport: it stays centred vertically.
    EXPECT_NEAR(view.viewTransform().translation.y(), (800 - 1600 * 1.12 * kFit) / 2, 1e-9);

    // The two factors bring the zoom to 1.05 and then to 1.05 / 1.12 = 0.94, below the fit.
    // Reaching the fit this way restores the fitted transform exactly, with no tolerance needed.
    view.zoomBy(1.05 / 1.12);
    view.zoomBy(1 / 1.12);
    EXPECT_EQ(view.viewTransform(), (ViewerViewTransform { kFit, QPointF(0, (800 - 1600 * kFit) / 2) }));
}

TEST_F(ViewerCanvasView, ResizingFitsAgainAndDoesNotKeepTheZoom)
{
    ZorvelViewerCanvasState &view = showEmpty();
    wheel(QPointF(500, 400), 1200);
    // Without a zoom to lose, the check that resizing drops it would prove nothing.
    ASSERT_GT(view.viewTransform().scale, kFit);

    view.resize(600, 900);

    // 2400 × 1600 in 600 × 900: the width decides again, and the canvas is centred vertically.
    EXPECT_DOUBLE_EQ(view.fitScale(), 0.25);
    EXPECT_EQ(view.viewTransform(), (ViewerViewTransform { 0.25, QPointF(0, 250) }));
    EXPECT_DOUBLE_EQ(view.zoomFactor(), 1);
}

TEST_F(ViewerCanvasView, RotatingTurnsTheCanvasFitsItAgainAndReportsEachTurn)
{
    ZorvelViewerCanvasState &view = showEmpty(QSize(600, 900));
    // Zoomed in first, so that the exact fit after the turn shows that the turn fitted the canvas
    // again.
    wheel(QPointF(300, 450), 1200);

    view.rotateClockwise();

    EXPECT_EQ(view.quarterTurns(), 1);
    EXPECT_EQ(view.canvasSize(), QSizeF(1600, 2400));
    // The turned canvas of 1600 × 2400 has the viewport's proportions: 600 / 1600 and 900 / 2400
    // are both 0.375, so it fills the view with no margin.
    EXPECT_DOUBLE_EQ(view.fitScale(), 0.375);
    EXPECT_EQ(view.viewTransform(), (ViewerViewTransform { 0.375, QPointF(0, 0) }));
    // The photo's top-left corner is now at the canvas's top-right.
    EXPECT_EQ(viewportOf({ 0, 0 }), QPointF(600, 0));

    view.rotateClockwise();
    view.rotateClockwise();
    view.rotateClockwise();
    EXPECT_EQ(view.quarterTurns(), 0);
    // One report for each call, in order, and the fourth turn wraps round to 0.
    EXPECT_EQ(reportedTurns, (QList<int> { 1, 2, 3, 0 }));
}

TEST_F(ViewerCanvasView, PanningIsClampedToTheCanvasEdgesAndCentresANarrowerCanvas)
{
    ZorvelViewerCanvasState &view = showEmpty();
    wheel(QPointF(500, 400), 1200);
    const double s = view.viewTransform().scale;

    press(QPointF(500, 400));
    drag(QPointF(900, 700));
    // The pull goes on beyond the widget's edge and is much longer than the hidden part of the
    // canvas, so the clamp decides where it ends: the canvas's top-left corner stops at the
    // viewport's.
    drag(QPointF(1400, 1200));
    release(QPointF(1400, 1200));
    EXPECT_EQ(view.viewTransform().translation, QPointF(0, 0));

    press(QPointF(900, 700));
    drag(QPointF(-2000, -2000));
    release(QPointF(-2000, -2000));
    // The other limit is the viewport's size less the scaled canvas's, where the bottom-right
    // corners meet. With 3 lines per notch s is about 0.58, which gives about −396 and −130.
    EXPECT_NEAR(view.viewTransform().translation.x(), 1000 - 2400 * s, 1e-9);
    EXPECT_NEAR(view.viewTransform().translation.y(), 800 - 1600 * s, 1e-9);

    // At the fit the canvas is lower than the viewport: a vertical pan cannot move it.
    wheel(QPointF(500, 400), -120 * 100);
    press(QPointF(500, 400));
    drag(QPointF(500, 100));
    release(QPointF(500, 100));
    EXPECT_NEAR(view.viewTransform().translation.y(), (800 - 1600 * kFit) / 2, 0.01);
}

TEST_F(ViewerCanvasView, FocusingAShortLineShowsAtLeastEightyCanvasUnitsAroundItCentred)
{
    MeasurementDocument document = fixtures::emptyDocument();
    // The length is 0.001 × 2400 = 2.4 canvas units; fitting that alone would ask for a zoom far
    // beyond the limit.
    document.lines = { fixtures::measuredLine(QStringLiteral("short"), { 0.5, 0.5 }, { 0.501, 0.5 }) };
    ZorvelViewerCanvasState &view = show(parameters(document));

    view.focusLineIndex(0);

    // The region is 2.4 × 0 grown by 80 on each side: 162.4 × 160, so the height decides.
    EXPECT_NEAR(view.viewTransform().scale, 800.0 / 160, 1e-9);
    const QPointF middle = viewportOf({ 0.5005, 0.5 });
    EXPECT_NEAR(middle.x(), 500, 1e-9);
    EXPECT_NEAR(middle.y(), 400, 1e-9);
    // The scale of 5 stays under the limit of 8.33, so the expected value comes from the region
    // and not from the clamp.
    EXPECT_LE(view.viewTransform().scale, 20 * kFit);
}

TEST_F(ViewerCanvasView, FocusingIgnoresLinesItCannotShow)
{
    MeasurementDocument document = fixtures::emptyDocument();
    document.lines = { fixtures::measuredLine(QStringLiteral("hidden")) };
    ZorvelViewerCanvas params = parameters(document);
    // Lines are hidden by id, while focusing goes by index: index 0 exists but is hidden, and 1
    // and −1 lie outside the list.
    params.hiddenLineIds = { QStringLiteral("hidden") };
    ZorvelViewerCanvasState &view = show(params);
    const ViewerViewTransform fitted = view.viewTransform();

    view.focusLineIndex(0);
    view.focusLineIndex(1);
    view.focusLineIndex(-1);

    EXPECT_EQ(view.viewTransform(), fitted);
}

TEST_F(ViewerCanvasView, CentringKeepsTheZoomAndFocusingAPointGoesThroughTheRotation)
{
    ZorvelViewerCanvasState &view = showEmpty();
    // Enlarges the canvas beyond the viewport on both sides, so that the edge clamp doesn't keep
    // the point from the centre.
    wheel(QPointF(500, 400), 3600);
    const double s = view.viewTransform().scale;

    view.centerOnCanvasPoint(QPointF(1200, 800));
    EXPECT_DOUBLE_EQ(view.viewTransform().scale, s);
    EXPECT_NEAR(view.imageToViewport(QPointF(1200, 800)).x(), 500, 1e-9);
    EXPECT_NEAR(view.imageToViewport(QPointF(1200, 800)).y(), 400, 1e-9);

    // The turn fits the canvas again and drops the zoom, hence the second wheel. After it the
    // photo point (0.4, 0.6) lies at x (1 − 0.6) × 1600 = 640 and y 0.4 × 2400 = 960 of the turned
    // canvas.
    view.rotateClockwise();
    wheel(QPointF(500, 400), 3600);
    view.focusNormalizedPoint({ 0.4, 0.6 });
    const QPointF focused = viewportOf({ 0.4, 0.6 });
    EXPECT_NEAR(focused.x(), 500, 1e-9);
    EXPECT_NEAR(focused.y(), 400, 1e-9);
}

TEST_F(ViewerCanvasView, GlobalPositionsMapToPhotoPointsAndTheFarEdgesMapToNone)
{
    ZorvelViewerCanvasState &view = showEmpty();
    const double top = (800 - 1600 * kFit) / 2;

    const std::optional<NormalizedPoint> centre = view.normalizedPointFromGlobal(global(QPointF(500, 400)));
    ASSERT_TRUE(centre);
    EXPECT_NEAR(centre->x, 0.5, 1e-12);
    EXPECT_NEAR(centre->y, 0.5, 1e-12);
    // The range is half open: x 1000 is the fraction 1 and gives no point, while the left and top
    // edges, fraction 0, still do.
    EXPECT_FALSE(view.normalizedPointFromGlobal(global(QPointF(1000, 400))));
    EXPECT_FALSE(view.normalizedPointFromGlobal(global(QPointF(500, top - 1))));
    EXPECT_TRUE(view.normalizedPointFromGlobal(global(QPointF(0, top))));

    // Never shown and so never laid out: there is no fit to map through, and the answer has to be
    // empty.
    ZorvelViewerCanvasState unlaid(parameters(fixtures::emptyDocument()));
    EXPECT_FALSE(unlaid.normalizedPointFromGlobal(QPointF(10, 10)));
}

TEST_F(ViewerCanvasView, ANewDocumentKeepsTheViewAndANewCaptureFitsAgain)
{
    ZorvelViewerCanvasState &view = showEmpty();
    wheel(QPointF(500, 400), 1200);
    const ViewerViewTransform zoomed = view.viewTransform();

    MeasurementDocument edited = fixtures::emptyDocument();
    edited.lines = { fixtures::measuredLine(QStringLiteral("new")) };
    ZorvelViewerCanvas sameCapture = parameters(edited);
    // The same capture with another sketch, as after an edit: the view must not jump while someone
    // works on it.
    view.setCanvas(sameCapture);
    EXPECT_EQ(view.viewTransform(), zoomed);

    ZorvelViewerCanvas otherCapture
        = parameters(MeasurementDocument::create(QStringLiteral("capture-2"), 0, fixtures::fixedTime()), 1200, 800);
    view.setCanvas(otherCapture);
    // A photo narrower than 2400 keeps its own size as display size. The width decides the fit:
    // 1000 / 1200 against 800 / 800.
    EXPECT_EQ(view.displaySize(), QSizeF(1200, 800));
    EXPECT_DOUBLE_EQ(view.viewTransform().scale, view.fitScale());
    EXPECT_DOUBLE_EQ(view.fitScale(), 1000.0 / 1200.0);
}

TEST_F(ViewerCanvasView, ThePhotoIsDecodedAtFullResolutionAndAnUnreadableOneShowsItsOwnState)
{
    // Wider than 2400: the display box shrinks, the decoded photo does not.
    ZorvelViewerCanvas params = parameters(fixtures::emptyDocument(), 2600, 100);
    params.photoBytes = canvas_test::pngPhoto(2600, 100);
    ZorvelViewerCanvasState &view = show(params);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.photoState() != ZorvelViewerCanvasState::PhotoState::loading; }, 60000));
    EXPECT_EQ(view.photoState(), ZorvelViewerCanvasState::PhotoState::shown);
    EXPECT_EQ(view.photoPixelSize(), QSize(2600, 100));
    EXPECT_NEAR(view.displaySize().width(), 2400, 1e-9);

    ZorvelViewerCanvas broken = params;
    // The length is given because the bytes contain zeros, at which a plain C string would end.
    // The literal is split so that the f after \x18 isn't read as another hex digit.
    broken.photoBytes = std::make_shared<const QByteArray>("\0\0\0\x18"
                                                           "ftypheic",
        12);
    view.setCanvas(broken);
    // This works only if setCanvas has already put the state back to loading; otherwise the wait
    // would end at once on the shown state of the photo before.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.photoState() != ZorvelViewerCanvasState::PhotoState::loading; }, 60000));
    EXPECT_EQ(view.photoState(), ZorvelViewerCanvasState::PhotoState::failed);
    EXPECT_TRUE(view.photoPixelSize().isEmpty());

    // A picture announcing more pixels than memory allows is refused the same way.
    ZorvelViewerCanvas huge = params;
    // Just a PPM header with no pixels behind it: 30000 × 30000 at three bytes each would be 2.7
    // GB.
    huge.photoBytes = std::make_shared<const QByteArray>("P6\n30000 30000\n255\n");
    view.setCanvas(huge);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.photoState() != ZorvelViewerCanvasState::PhotoState::loading; }, 60000));
    EXPECT_EQ(view.photoState(), ZorvelViewerCanvasState::PhotoState::failed);
}

TEST_F(ViewerCanvasView, TheSketchIsDrawnWhereThePhotoPointLiesAfterARotation)
{
    MeasurementDocument document = fixtures::emptyDocument();
    SketchMarker marker = fixtures::marker(QStringLiteral("marker"));
    marker.label.clear();
    marker.position = { 0.25, 0.25 };
    document.markers = { marker };
    ZorvelViewerCanvasState &view = show(parameters(document));
    // The sketch must be drawn by the time the frame is grabbed, right after the turn and without
    // a wait.
    view.setBackgroundSketchRendering(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.photoState() == ZorvelViewerCanvasState::PhotoState::shown; }, 60000));
    view.rotateClockwise();

    const QImage frame = view.grab().toImage();
    const QPointF centre = viewportOf(marker.position);
    // The photo is green; the marker's ring is dark and its disc the layer's blue.
    const QColor atMarker = frame.pixelColor(centre.toPoint() + QPoint(0, 6));
    const QColor onPhoto = frame.pixelColor(viewportOf({ 0.6, 0.6 }).toPoint());
    EXPECT_EQ(onPhoto, QColor(40, 160, 60));
    // Green leads in the photo's colour (40, 160, 60), so blue above green can only come from the
    // marker. Both samples are mapped through the turn.
    EXPECT_GT(atMarker.blue(), atMarker.green()) << atMarker.name().toStdString();
    EXPECT_TRUE(view.isSketchLayerCurrent());
}

TEST_F(ViewerCanvasView, TheMiniMapSitsInTheCornerAndCentresTheCanvasWhereItIsPressed)
{
    ZorvelViewerCanvasState &view = showEmpty();
    auto *miniMap = view.findChild<QWidget *>(QStringLiteral("viewer-minimap"));
    ASSERT_NE(miniMap, nullptr);
    EXPECT_EQ(miniMap->accessibleName(), QStringLiteral("Photograph minimap"));
    EXPECT_EQ(miniMap->geometry(), QRect(1000 - 14 - 180, 800 - 14 - 120, 180, 120));

    // At the fit the clamp would hold the canvas still. Zoomed in, the point (1800, 400) is far
    // enough from the edges to reach the centre.
    wheel(QPointF(100, 100), 3600);
    QTest::mousePress(miniMap, Qt::LeftButton, Qt::NoModifier, QPoint(135, 30));
    QTest::mouseRelease(miniMap, Qt::LeftButton, Qt::NoModifier, QPoint(135, 30));

    // (135, 30) of 180 × 120 is (1800, 400) of the canvas.
    const QPointF centre = view.imageToViewport(QPointF(1800, 400));
    EXPECT_NEAR(centre.x(), 500, 1e-9);
    EXPECT_NEAR(centre.y(), 400, 1e-9);
    EXPECT_TRUE(view.visibleCanvasRect().contains(QPointF(1800, 400)));
}

// A 1024 × 600 window leaves the canvas about 518 × 307: the minimap keeps to 22 % of each of its sides,
// and follows the view when it grows.
TEST_F(ViewerCanvasView, TheMiniMapKeepsToTwentyTwoPercentOfTheViewEachSide)
{
    // 22 % of 518 × 307 is 114 × 67.5. For a 4:3 photo the height is the tighter limit, so the
    // height is also checked from below.
    ZorvelViewerCanvasState &view = show(parameters(fixtures::emptyDocument(), 4000, 3000), QSize(518, 307));
    auto *miniMap = view.findChild<QWidget *>(QStringLiteral("viewer-minimap"));
    ASSERT_NE(miniMap, nullptr);
    ASSERT_TRUE(miniMap->isVisible());
    EXPECT_LE(miniMap->width(), int(std::ceil(0.22 * 518)));
    EXPECT_LE(miniMap->height(), int(std::ceil(0.22 * 307)));
    EXPECT_GE(miniMap->height(), int(0.22 * 307));
    // QRect::bottomRight() is the last pixel inside the rectangle, one less than left plus width,
    // hence the extra 1 beside the margin of 14.
    EXPECT_EQ(miniMap->geometry().bottomRight(), QPoint(518 - 14 - 1, 307 - 14 - 1));

    view.resize(1000, 800);
    QCoreApplication::processEvents();
    // Well under 22 % of the larger view, which would be 220 × 176, so the percentage no longer
    // decides the size.
    EXPECT_EQ(miniMap->size(), QSize(174, 130));
    EXPECT_EQ(miniMap->geometry().bottomRight(), QPoint(1000 - 14 - 1, 800 - 14 - 1));
}

TEST_F(ViewerCanvasView, AnimatedChangesRunWithoutReducedMotionAndLandOnTheTarget)
{
    // Set before the view is made. The other zoom tests read the transform right after the call,
    // whereas here the change has to take time.
    MotionPolicy::instance().setReducedMotion(false);
    ZorvelViewerCanvasState &view = showEmpty();

    view.zoomBy(2);
    EXPECT_TRUE(view.isAnimating());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isAnimating(); }, 60000));
    // The animation must end on the exact target, not on its last step before it.
    EXPECT_NEAR(view.viewTransform().scale, 2 * kFit, 1e-12);
}

} // namespace
