/*
 * Checks the arithmetic that takes a photo from its pixel size to the screen: shrink to a display
 * size, turn in quarter steps into canvas units, then scale and translate into the viewport. The
 * translation rule, the visible rectangle and the mini map take the canvas size as their input.
 * The functions are called directly with plain numbers, so no mouse events are involved.
 */
#include "src/editor/viewer_canvas_geometry.h"
#include "src/editor/viewer_mini_map.h"
#include "tests/editor_widgets/point_printer.h"

#include <gtest/gtest.h>

#include <ostream>

// Kept in the global namespace beside QSizeF because GoogleTest finds PrintTo by
// argument-dependent lookup; inside the unnamed namespace below it would be missed and failures
// would print a generic dump.
inline void PrintTo(const QSizeF &size, std::ostream *os)
{
    *os << size.width() << " x " << size.height();
}

namespace {

// The factor is 2400 divided by the longer side, capped at 1: 1000 × 4000 gets 0.6 and becomes 600
// × 2400. A zero or negative width gives a default QSizeF, whose sides are -1, not 0.
TEST(ViewerCanvasGeometry, DisplaySizeShrinksTheLongerSideTo2400AndNeverEnlarges)
{
    const struct
    {
        double width, height;
        QSizeF expected;
    } cases[] = {
        { 3000, 2000, QSizeF(2400, 1600) },
        { 1200, 800, QSizeF(1200, 800) },
        { 2400, 2400, QSizeF(2400, 2400) },
        { 1000, 4000, QSizeF(600, 2400) },
        { 4032, 3024, QSizeF(2400, 1800) },
        // Fractions are kept.
        { 3000, 1999, QSizeF(2400, 1599.2) },
        { 0, 800, QSizeF() },
        { -5, 800, QSizeF() },
    };
    for (const auto &c : cases) {
        const QSizeF size = viewerDisplaySize(c.width, c.height);
        EXPECT_DOUBLE_EQ(size.width(), c.expected.width()) << c.width << " x " << c.height;
        EXPECT_DOUBLE_EQ(size.height(), c.expected.height()) << c.width << " x " << c.height;
    }
}

// One turn sends (x, y) to (height - y, x), so (300, 200) lands at (1600 - 200, 300). The display
// size passed in is the unturned one. C++ gives -1 % 4 as -1, so a negative count must first be
// brought into 0..3, here 3.
TEST(ViewerCanvasGeometry, QuarterTurnsRotateSourcePointsClockwiseAndBack)
{
    const QSizeF display(2400, 1600);
    const QPointF source(300, 200);
    const struct
    {
        int turns;
        QPointF canvas;
        QSizeF canvasSize;
    } cases[] = {
        { 0, QPointF(300, 200), QSizeF(2400, 1600) },
        { 1, QPointF(1400, 300), QSizeF(1600, 2400) },
        { 2, QPointF(2100, 1400), QSizeF(2400, 1600) },
        { 3, QPointF(200, 2100), QSizeF(1600, 2400) },
        // Only the value modulo 4 counts, negative values included.
        { 5, QPointF(1400, 300), QSizeF(1600, 2400) },
        { -1, QPointF(200, 2100), QSizeF(1600, 2400) },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(viewerRotatedPoint(source, display, c.turns), c.canvas) << c.turns;
        EXPECT_EQ(viewerSourcePoint(c.canvas, display, c.turns), source) << c.turns;
        EXPECT_EQ(viewerSourceToCanvas(display, c.turns).map(source), c.canvas) << c.turns;
        EXPECT_EQ(viewerCanvasSize(display, c.turns), c.canvasSize) << c.turns;
    }
    // The photo's top-left corner lies at the canvas's top-right after one turn.
    EXPECT_EQ(viewerRotatedPoint(QPointF(0, 0), display, 1), QPointF(1600, 0));
}

// Each axis is settled on its own. Content no larger than the view gets (view - content) / 2, as
// in (1000 - 960) / 2 = 20; larger content is clamped, with lower bounds 1000 - 2400 = -1400 and
// 800 - 1600 = -800.
TEST(ViewerCanvasGeometry, TheTranslationRuleCentresSmallContentAndKeepsLargeContentCovering)
{
    const QSizeF canvas(2400, 1600);
    const QSizeF viewport(1000, 800);
    const struct
    {
        const char *name;
        ViewerViewTransform transform;
        QPointF expected;
    } cases[] = {
        // At scale 0.4 the canvas is 960 × 640: centred on both axes whatever the pan.
        { "narrower", { 0.4, QPointF(-300, 500) }, QPointF(20, 80) },
        // At scale 1 it is 2400 × 1600: translation kept within [view - content, 0].
        { "inside", { 1, QPointF(-500, -300) }, QPointF(-500, -300) },
        { "past the left and top", { 1, QPointF(120, 40) }, QPointF(0, 0) },
        { "past the right and bottom", { 1, QPointF(-2000, -900) }, QPointF(-1400, -800) },
        // 0.5: 1200 wide (clamped), 800 high (equal to the view: centred, which is 0).
        { "mixed", { 0.5, QPointF(-900, -50) }, QPointF(-200, 0) },
    };
    for (const auto &c : cases) {
        const ViewerViewTransform constrained = constrainViewerTransform(c.transform, canvas, viewport);
        EXPECT_EQ(constrained.scale, c.transform.scale) << c.name;
        EXPECT_EQ(constrained.translation, c.expected) << c.name;
    }
}

// The viewport's corners are mapped back: (0 + 100) / 0.5 = 200 and 1000 / 0.5 = 2000 wide. In the
// second case x would run from -800 to 3200 before the cut. A zero scale or an empty viewport
// gives a null rectangle.
TEST(ViewerCanvasGeometry, TheVisibleRectangleIsTheViewportInCanvasUnitsCutToTheCanvas)
{
    const QSizeF canvas(2400, 1600);
    EXPECT_EQ(
        viewerVisibleCanvasRect({ 0.5, QPointF(-100, 0) }, canvas, QSizeF(1000, 800)), QRectF(200, 0, 2000, 1600));
    EXPECT_EQ(
        viewerVisibleCanvasRect({ 0.25, QPointF(200, 200) }, canvas, QSizeF(1000, 800)), QRectF(0, 0, 2400, 1600));
    EXPECT_EQ(viewerVisibleCanvasRect({ 0, QPointF() }, canvas, QSizeF(1000, 800)), QRectF());
    EXPECT_EQ(viewerVisibleCanvasRect({ 1, QPointF() }, canvas, QSizeF(0, 800)), QRectF());
}

// Mapping scales first and then translates: 5 × 2 + 10 = 20. A zero scale has no inverse, so the
// result is empty. Interpolation is linear in the scale too: halfway from 1 to 3 is 2.
TEST(ViewerCanvasGeometry, TransformsMapInvertAndInterpolate)
{
    const ViewerViewTransform transform { 2, QPointF(10, -20) };
    EXPECT_EQ(transform.map(QPointF(5, 5)), QPointF(20, -10));
    EXPECT_EQ(transform.inverted(QPointF(20, -10)), QPointF(5, 5));
    EXPECT_FALSE(ViewerViewTransform({ 0, QPointF() }).inverted(QPointF(1, 1)));

    const ViewerViewTransform halfway
        = ViewerViewTransform::interpolate({ 1, QPointF(0, 0) }, { 3, QPointF(100, -40) }, 0.5);
    EXPECT_EQ(halfway, (ViewerViewTransform { 2, QPointF(50, -20) }));
}

// The factor never drops below 1, which the 400 × 300 case shows, and the zoom divisor stops at 5:
// 2 / 5 × 10 = 4 for a zoom of 20.
TEST(ViewerCanvasGeometry, MarkersKeepThePaintersSizeFactorTimesTheViewScale)
{
    // 2400 × 1600: the painter's factor is 1600 / 800 = 2, divided by the zoom (1..5).
    EXPECT_DOUBLE_EQ(viewerMarkerViewportScale(QSizeF(2400, 1600), 1, 0.5), 1);
    EXPECT_DOUBLE_EQ(viewerMarkerViewportScale(QSizeF(2400, 1600), 4, 2), 1);
    EXPECT_DOUBLE_EQ(viewerMarkerViewportScale(QSizeF(2400, 1600), 20, 10), 4);
    EXPECT_DOUBLE_EQ(viewerMarkerViewportScale(QSizeF(400, 300), 1, 1), 1);
}

// The box is min(180, 22 % of the width) by min(130, 22 % of the height), and the canvas is fitted
// inside it. For a 300 × 600 view that is 66 × 130, so a 3:1 canvas becomes 66 × 22. An empty
// canvas or view gives an empty size.
TEST(ViewerCanvasGeometry, TheMiniMapFits180By130AndTwentyTwoPercentOfTheViewKeepingTheCanvasProportions)
{
    struct Case
    {
        QSizeF canvas;
        QSizeF view;
        QSizeF expected;
    };
    const Case cases[] = {
        // A large view: 180 × 130 bounds it.
        { QSizeF(2400, 1600), QSizeF(1000, 800), QSizeF(180, 120) },
        { QSizeF(1600, 2400), QSizeF(1000, 800), QSizeF(1600 * 130.0 / 2400, 130) },
        // The 518 × 307 view of a 1024 × 600 window: 22 % of its height bounds it, not of the photo.
        { QSizeF(4000, 3000), QSizeF(518, 307), QSizeF(0.22 * 307 * 4 / 3, 0.22 * 307) },
        // A wide, low photo in a narrow view: 22 % of the width.
        { QSizeF(3000, 1000), QSizeF(300, 600), QSizeF(66, 22) },
        // A small photo in a large view still fits 180 × 130.
        { QSizeF(400, 300), QSizeF(1400, 900), QSizeF(173.333333, 130) },
    };
    for (const Case &c : cases) {
        const QSizeF size = ViewerMiniMap::sizeFor(c.canvas, c.view);
        EXPECT_NEAR(size.width(), c.expected.width(), 1e-3) << c.view.width() << "x" << c.view.height();
        EXPECT_NEAR(size.height(), c.expected.height(), 1e-3) << c.view.width() << "x" << c.view.height();
        EXPECT_LE(size.width(), 0.22 * c.view.width() + 1e-9);
        EXPECT_LE(size.height(), 0.22 * c.view.height() + 1e-9);
        EXPECT_NEAR(size.width() / size.height(), c.canvas.width() / c.canvas.height(), 1e-9);
    }
    EXPECT_TRUE(ViewerMiniMap::sizeFor(QSizeF(), QSizeF(500, 300)).isEmpty());
    EXPECT_TRUE(ViewerMiniMap::sizeFor(QSizeF(400, 300), QSizeF()).isEmpty());
}

} // namespace
