/*
 * Checks the geometry and the pixels of styled measurement lines and their parts. The first half
 * tests functions that return numbers or shapes (stroke widths, dashes, waves, hatch ticks)
 * against hand-worked coordinates. The second half draws through a QPainter onto a small
 * transparent image and samples points just inside and just outside each expected edge. The pixel
 * tests build on the same dash lengths and stroke widths, so a changed constant can fail tests in
 * both halves.
 */
#include "rendering/sketch_line_visual_renderer.h"

#include "tests/rendering/painting_support.h"

#include <QPainter>
#include <gtest/gtest.h>

#include <functional>

namespace {

using Style = SketchLineVisualStyle;
using Decoration = SketchManualLineDecoration;

// Red and green are 0, so any white laid over the blue shows up directly in those channels.
const QColor kBlue(0, 0, 255);

// Compares with a small tolerance, since the coordinates come from floating-point steps. Each
// message prints the whole point, because one coordinate rarely tells which point went wrong.
void expectPointNear(QPointF actual, QPointF expected)
{
    EXPECT_NEAR(actual.x(), expected.x(), 1e-9) << "x of (" << actual.x() << ", " << actual.y() << ")";
    EXPECT_NEAR(actual.y(), expected.y(), 1e-9) << "y of (" << actual.x() << ", " << actual.y() << ")";
}

// Antialiasing is on, so pixels at an edge are partly covered; samples need to keep some distance
// from edges. The painter is ended before the image is returned, as it must not be active on the
// image by then.
QImage paintOn(int width, int height, const std::function<void(QPainter &)> &draw)
{
    QImage image = transparentCanvas(width, height);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter);
    painter.end();
    return image;
}

// One row of input and the expected main and halo widths. The highlight has no field because it
// follows from the main width.
struct WidthCase
{
    Style style;
    double scale;
    double strokeWidth;
    bool selected;
    double main;
    double halo;
};

TEST(SketchLineStrokeWidths, FollowTheStyleRowTheScaleAndTheSelection)
{
    const WidthCase cases[] = {
        {Style::pelvarPrecision, 1, 1.5, false, 1.5, 3.5},  // the halo adds 4 x min(1.5 / 3, 1)
        {Style::pelvarPrecision, 1, 6, false, 6, 10},       // and at most the full 4
        {Style::pelvarPrecision, 1, 3, true, 4, 8},         // selected: one scale unit wider, halo too
        {Style::architectural, 2, 3, false, 4.92, 10.12},   // 0.82 x 3 x 2, plus 2.6 x 2
        {Style::fieldContrast, 1, 3, true, 4.84, 10.84},    // (1.28 x 3 + 1), plus 6
        {Style::minimalTechnical, 0.5, 3, false, 1.05, 2.15}, // 0.7 x 3 x 0.5, plus 2.2 x 0.5
    };
    for (const WidthCase &c : cases) {
        // Selection adds its unit after the style factor is applied: 1.28 x 3 + 1 = 4.84, not 1.28
        // x 4 = 5.12. The halo is then added to the widened stroke.
        const SketchLineStrokeWidths widths = sketchLineStrokeWidths(c.style, c.scale, c.strokeWidth, c.selected);
        EXPECT_NEAR(widths.main, c.main, 1e-9) << enumName(c.style).toStdString();
        EXPECT_NEAR(widths.halo, c.halo, 1e-9) << enumName(c.style).toStdString();
        // The highlight follows the final main width, selection included: a main width of 4 gives
        // 1.12.
        EXPECT_NEAR(widths.highlight, 0.28 * c.main, 1e-9) << enumName(c.style).toStdString();
    }
}

TEST(DashedSegment, StartsWithADashOf13AndCutsTheLastDashAtTheEnd)
{
    struct Case
    {
        double length;
        double scale;
        QList<std::pair<double, double>> dashes;
    };
    // A dash of 13 and a gap of 8 make a period of 21, all multiplied by the scale. At scale 2 the
    // third dash would run from 84 to 110 and is cut at 100. At length 21 the second dash would
    // begin exactly at the end, so there is none.
    const Case cases[] = {
        {30, 1, {{0, 13}, {21, 30}}},
        {100, 2, {{0, 26}, {42, 68}, {84, 100}}},
        {21, 1, {{0, 13}}},
        {5, 1, {{0, 5}}},
        {0, 1, {}},
    };
    for (const Case &c : cases) {
        // The segment starts away from the origin, so offsets not measured from its first point
        // would fail.
        const QList<QLineF> dashes = dashedSegmentDashes(QPointF(10, 5), QPointF(10 + c.length, 5), c.scale);
        // The loop indexes the expected list by the actual count, so the test must stop here when
        // the counts differ.
        ASSERT_EQ(dashes.size(), c.dashes.size()) << "length " << c.length;
        for (qsizetype i = 0; i < dashes.size(); ++i) {
            expectPointNear(dashes[i].p1(), QPointF(10 + c.dashes[i].first, 5));
            expectPointNear(dashes[i].p2(), QPointF(10 + c.dashes[i].second, 5));
        }
    }
}

TEST(DashedSegment, FollowsTheDirectionOfASlantedSegment)
{
    // The segment is 50 long with direction (0.6, 0.8). Its dashes are 0 to 13, 21 to 34 and 42 to
    // 50, the last one cut short of 55.
    const QList<QLineF> dashes = dashedSegmentDashes(QPointF(0, 0), QPointF(30, 40), 1);
    ASSERT_EQ(dashes.size(), 3);
    expectPointNear(dashes[0].p2(), QPointF(13 * 0.6, 13 * 0.8));
    expectPointNear(dashes[1].p1(), QPointF(21 * 0.6, 21 * 0.8));
    expectPointNear(dashes[2].p2(), QPointF(30, 40));
}

TEST(DashedContour, AdjustsTheAPeriodOfAClosedContourToAWholeCount)
{
    // Perimeter 50: round(50 / 12) = 4 periods of 12.5 with dashes of 7.29.
    const QPolygonF square{QPointF(0, 0), QPointF(12.5, 0), QPointF(12.5, 12.5), QPointF(0, 12.5)};
    // The closing side is not in the point list; the `true` argument adds it. Each side is exactly
    // one adjusted period long, so every dash starts at a corner. With the plain period of 12 the
    // pattern would not meet itself at the start.
    const QList<QPolygonF> pieces = dashedContourPieces(square, true, 1);
    ASSERT_EQ(pieces.size(), 4);
    const double dash = 12.5 * 7 / 12;
    expectPointNear(pieces[0].first(), QPointF(0, 0));
    expectPointNear(pieces[0].last(), QPointF(dash, 0));
    expectPointNear(pieces[1].first(), QPointF(12.5, 0));
    expectPointNear(pieces[1].last(), QPointF(12.5, dash));
    expectPointNear(pieces[3].last(), QPointF(0, 12.5 - dash));
}

TEST(DashedContour, KeepsTheCornersInsideADashAndCutsTheLastAtTheEnd)
{
    // Period 12, dash 7, of an open path of length 5 + 10 + 12 = 27.
    const QPolygonF path{QPointF(0, 0), QPointF(5, 0), QPointF(5, 10), QPointF(17, 10)};
    // An open path keeps the period of 12. The dashes cover 0 to 7, 12 to 19 and 24 to 27. The
    // first two pass the corners at 5 and 15, which must appear as points of the piece, or the
    // dash would cut across the corner.
    const QList<QPolygonF> pieces = dashedContourPieces(path, false, 1);
    ASSERT_EQ(pieces.size(), 3);
    EXPECT_EQ(pieces[0], (QPolygonF{QPointF(0, 0), QPointF(5, 0), QPointF(5, 2)}));
    EXPECT_EQ(pieces[1], (QPolygonF{QPointF(5, 7), QPointF(5, 10), QPointF(9, 10)}));
    EXPECT_EQ(pieces[2], (QPolygonF{QPointF(14, 10), QPointF(17, 10)}));
}

TEST(ManualWave, GoesStraightWhenShorterThanTwoScaleUnits)
{
    // Two scale units at scale 2 are 4, so 3.9 falls just below the limit and only the two ends
    // come back.
    EXPECT_EQ(manualWavePolyline(QPointF(0, 0), QPointF(3.9, 0), 2, 1), (QPolygonF{QPointF(0, 0), QPointF(3.9, 0)}));
}

TEST(ManualWave, RisesWithItsEnvelopeAndStaysWithinItsAmplitude)
{
    const QPolygonF wave = manualWavePolyline(QPointF(0, 0), QPointF(100, 0), 1, 1);
    // That is the start, 49 inner points and the end. The end is the exact end point, not a wave
    // sample.
    ASSERT_EQ(wave.size(), 51); // start, t = 2, 4 … 98, end
    // t = 2: envelope 2 / 6, 2.4 x 1/3 x sin(2 pi x 2 / 24) = 0.4, along the normal (0, 1).
    expectPointNear(wave[1], QPointF(2, 0.4));
    expectPointNear(wave.last(), QPointF(100, 0));
    // The slack of 1e-9 allows for rounding at a crest, where the height may equal the full
    // amplitude.
    for (const QPointF &point : wave)
        EXPECT_LE(std::abs(point.y()), 2.4 + 1e-9);
}

TEST(ManualHatch, StopsSevenScaleUnitsBeforeTheEnd)
{
    // The first tick belongs at 13. A length of 20 leaves 20 - 7 = 13, and a tick exactly on the
    // limit is left out; 20.5 moves the limit to 13.5 and lets it in.
    EXPECT_TRUE(manualHatchTicks(QPointF(0, 0), QPointF(20, 0), Decoration::hatch, 1, 1).isEmpty());
    const QList<QLineF> ticks = manualHatchTicks(QPointF(0, 0), QPointF(20.5, 0), Decoration::hatch, 1, 1);
    ASSERT_EQ(ticks.size(), 1);
    // At t = 13 with V = (N + 0.65 U) x 4.5.
    expectPointNear(ticks[0].p1(), QPointF(13 - 2.925, -4.5));
    expectPointNear(ticks[0].p2(), QPointF(13 + 2.925, 4.5));
}

TEST(ManualHatch, CountsTicksPerDecoration)
{
    // Double and cross hatching put two ticks at each position, hence 8 for four positions. The
    // wave has no ticks because it is a polyline of its own.
    const std::pair<Decoration, qsizetype> cases[] = {
        {Decoration::none, 0}, {Decoration::hatch, 4}, {Decoration::doubleHatch, 8},
        {Decoration::crossHatch, 8}, {Decoration::wave, 0},
    };
    for (const auto &[decoration, count] : cases) {
        // Ticks at 13, 39, 65 and 91 along a line of 100.
        EXPECT_EQ(manualHatchTicks(QPointF(0, 0), QPointF(100, 0), decoration, 1, 1).size(), count)
            << enumName(decoration).toStdString();
    }
    // The two ticks of a position follow each other in the list, so index 1 is the second tick of
    // the first position. The next position, 26 + 52 = 78, lies past the end.
    const QList<QLineF> doubled = manualHatchTicks(QPointF(0, 0), QPointF(60, 0), Decoration::doubleHatch, 1, 2);
    // Spacing 52 with q = 2: one position at 26 before 60 - 7, its second tick at 26 + 4 x 2.
    ASSERT_EQ(doubled.size(), 2);
    expectPointNear(doubled[1].center(), QPointF(34, 0));
    const QList<QLineF> crossed = manualHatchTicks(QPointF(0, 0), QPointF(100, 0), Decoration::crossHatch, 1, 1);
    // The second tick of a cross leans the other way: its upper end is at 13 + 2.925, where a
    // plain hatch tick has 13 - 2.925.
    expectPointNear(crossed[1].p1(), QPointF(13 + 2.925, -4.5));
}

TEST(StyledMeasurementLine, DrawsNothingBelowTheMinimumLength)
{
    const QImage image = paintOn(60, 60, [](QPainter &painter) {
        // The style and cross hatching are chosen so that a halo or ticks drawn before the length
        // check would show, even though the line itself is only 0.005 long.
        drawStyledMeasurementLine(painter, QPointF(30, 30), QPointF(30.005, 30), kBlue, SketchLinePattern::solid,
                                  Style::fieldContrast, 1, 3,
                                  SketchLineStrokeOptions{.manualDecoration = Decoration::crossHatch});
    });
    EXPECT_TRUE(isBlank(image));
}

TEST(StyledMeasurementLine, PaintsDashesOfTheExactLengths)
{
    // Scale 4, width 1.5: dashes 0..52, 84..136, 168..200 from x = 20; the round halo reaches 7 past them.
    const QImage image = paintOn(260, 60, [](QPainter &painter) {
        drawStyledMeasurementLine(painter, QPointF(20, 30), QPointF(220, 30), kBlue, SketchLinePattern::dashed,
                                  Style::pelvarPrecision, 4, 1.5);
    });
    // In image coordinates the dashes cover 20 to 72, 104 to 156 and 188 to 220. With 7 of halo
    // the gaps shrink to 79 to 97 and 163 to 181, and the gap samples sit at least 2 units inside
    // them.
    for (const double x : {26.0, 66.0, 110.0, 150.0, 204.0})
        EXPECT_FALSE(isBlankAt(image, QPointF(x, 30))) << "dash at " << x;
    for (const double x : {82.0, 92.0, 166.0, 176.0, 230.0})
        EXPECT_TRUE(isBlankAt(image, QPointF(x, 30))) << "gap at " << x;
}

TEST(StyledMeasurementLine, HasAHighlightOnlyWhenNotSelected)
{
    // The main stroke is 3 x 4 = 12 wide and the highlight 0.28 x 12 = 3.36, so the sampled pixel
    // in the middle is fully covered by both. White at 0.16 raises red and green to 0.16 x 255 =
    // 41.
    const auto centerOf = [](bool selected) {
        const QImage image = paintOn(80, 40, [selected](QPainter &painter) {
            drawStyledMeasurementLine(painter, QPointF(10, 20.5), QPointF(70, 20.5), kBlue, SketchLinePattern::solid,
                                      Style::pelvarPrecision, 4, 3, SketchLineStrokeOptions{.selected = selected});
        });
        return pixelAt(image, QPointF(40, 20.5));
    };
    EXPECT_TRUE(colorNear(centerOf(true), kBlue, 0));
    // White at 0.16 over the blue.
    EXPECT_TRUE(colorNear(centerOf(false), QColor(41, 41, 255), 2));
}

TEST(StyledMeasurementEndpoint, DrawsNothingOnALineShorterThanOne)
{
    // Goes through every style, since each shape needs a direction and a line of 0.9 is too short
    // to give one.
    for (const Style style : enumValues<Style>()) {
        const QImage image = paintOn(60, 60, [style](QPainter &painter) {
            drawStyledMeasurementEndpoint(painter, QPointF(30, 30), QPointF(30.9, 30), kBlue, style, 2);
        });
        EXPECT_TRUE(isBlank(image)) << enumName(style).toStdString();
    }
}

TEST(StyledMeasurementEndpoint, PointsTheArrowAtTheTipAndOpensTowardsTheOtherEnd)
{
    // Length 15 x 2 and half width 7 x 2 from the tip at x = 20 towards x = 120.
    const QImage image = paintOn(140, 60, [](QPainter &painter) {
        // The second point only gives the direction. At x = 48 the arrow is 14 x 28 / 30 = 13 wide
        // on each side, so the sample 12 above the axis is inside. The blank pixel at x = 55 is
        // past the arrow's base and shows that the line itself is not drawn.
        drawStyledMeasurementEndpoint(painter, QPointF(20, 30), QPointF(120, 30), kBlue, Style::pelvarPrecision, 2);
    });
    EXPECT_TRUE(colorNear(pixelAt(image, QPointF(45, 30)), kBlue, 0));
    EXPECT_TRUE(colorNear(pixelAt(image, QPointF(48, 18)), kBlue, 0));
    EXPECT_TRUE(isBlankAt(image, QPointF(15, 30)));
    EXPECT_TRUE(isBlankAt(image, QPointF(55, 30)));
}

TEST(StyledMeasurementEndpoint, PutsTheSurveyBarAcrossTheLineWithAWhiteDotAtTheTip)
{
    const QImage image = paintOn(140, 60, [](QPainter &painter) {
        drawStyledMeasurementEndpoint(painter, QPointF(20.5, 30.5), QPointF(120.5, 30.5), kBlue, Style::surveyTarget, 2);
    });
    EXPECT_TRUE(colorNear(pixelAt(image, QPointF(20.5, 44.5)), kBlue, 0)); // 14 of the bar's half length 15
    EXPECT_TRUE(isBlankAt(image, QPointF(20.5, 52.5)));
    const QColor tip = pixelAt(image, QPointF(20.5, 30.5));
    // 0.72 x 255 = 184 is the expected red, so 150 leaves room for rounding while plain blue, with
    // red 0, still fails.
    EXPECT_GT(tip.red(), 150); // white at 0.72 over the blue
    // Twelve units along the line there is nothing: the bar is thin and lies across the line, not
    // along it.
    EXPECT_TRUE(isBlankAt(image, QPointF(32.5, 30.5)));
}

TEST(StyledPolylineNode, FillsAnUnselectedNodeAndOutlinesASelectedOne)
{
    const auto centerOf = [](Style style, bool selected) {
        const QImage image = paintOn(80, 80, [=](QPainter &painter) {
            drawStyledPolylineNode(painter, QPointF(40.5, 40.5), kBlue, selected, style, 1, 2);
        });
        return pixelAt(image, QPointF(40.5, 40.5));
    };
    for (const Style style : {Style::pelvarPrecision, Style::architectural, Style::fieldContrast, Style::surveyTarget}) {
        EXPECT_TRUE(colorNear(centerOf(style, false), kBlue, 0)) << enumName(style).toStdString();
        // An alpha of 0 means that not even the halo may cover the centre of a selected node.
        EXPECT_EQ(centerOf(style, true).alpha(), 0) << enumName(style).toStdString();
    }
    // The ring keeps its centre dot either way.
    EXPECT_TRUE(colorNear(centerOf(Style::minimalTechnical, true), kBlue, 0));
}

TEST(StyledPolylineNode, GrowsWithSelectionAndTheStyleRadius)
{
    // Circle at size 2: unselected radius 7 x 1.08 x 2 = 15.12, its halo 5 further, 8 wide (to 24.12);
    // selected radius 21.6, the halo 10 wide at 26.6.
    const auto reachesTo = [](bool selected, double y) {
        const QImage image = paintOn(80, 80, [=](QPainter &painter) {
            drawStyledPolylineNode(painter, QPointF(40.5, 40.5), kBlue, selected, Style::fieldContrast, 1, 2);
        });
        return !isBlankAt(image, QPointF(40.5, y));
    };
    // The selected halo reaches 26.6 + 5 = 31.6. A distance of 28 lies between that and the
    // unselected 24.12, so the same point tells the two states apart.
    EXPECT_TRUE(reachesTo(false, 40.5 - 22));
    EXPECT_FALSE(reachesTo(false, 40.5 - 28));
    EXPECT_TRUE(reachesTo(true, 40.5 - 28));
}

TEST(DimensionExtensionLines, DrawACrossMarkWhereTheAnchorLiesOnTheLineEnd)
{
    // Overshoot 8 at scale 1: half length 8 / 2 + 11 = 15 across the horizontal line.
    const QImage image = paintOn(200, 100, [](QPainter &painter) {
        // The first two points are the anchors and the next two the ends of the dimension line.
        // They are equal here, so an extension would have no length or direction of its own, and a
        // mark across the line takes its place.
        drawStyledDimensionExtensionLines(painter, QPointF(40.5, 50.5), QPointF(160.5, 50.5), QPointF(40.5, 50.5),
                                          QPointF(160.5, 50.5), kBlue, Style::pelvarPrecision,
                                          SketchLinePattern::solid, 1, 3, 0.72, 0, 8, 1, false);
    });
    // One mark is checked above the line and the other below it, since a mark is centred on the
    // line end and reaches 15 both ways.
    EXPECT_FALSE(isBlankAt(image, QPointF(40.5, 50.5 - 13)));
    EXPECT_FALSE(isBlankAt(image, QPointF(160.5, 50.5 + 13)));
    EXPECT_TRUE(isBlankAt(image, QPointF(40.5, 50.5 - 20)));
    EXPECT_TRUE(isBlankAt(image, QPointF(100.5, 50.5))); // the line itself is not drawn here
}

TEST(DimensionExtensionLines, RunFromTheGapToBeyondTheLineByTheOvershoot)
{
    // Anchor 60 below the line start: gap 10 at scale 2 leaves 20 free, overshoot 5 x 2 beyond the line.
    const QImage image = paintOn(200, 140, [](QPainter &painter) {
        // The extension runs upwards from 90.5 - 20 = 70.5 to 30.5 - 10 = 20.5. The samples at
        // 78.5 and 10.5 lie before and after that stretch, those at 60.5 and 22.5 on it.
        drawStyledDimensionExtensionLines(painter, QPointF(40.5, 90.5), QPointF(160.5, 90.5), QPointF(40.5, 30.5),
                                          QPointF(160.5, 30.5), kBlue, Style::architectural,
                                          SketchLinePattern::solid, 2, 3, 0.5, 10, 5, 1, false);
    });
    EXPECT_TRUE(isBlankAt(image, QPointF(40.5, 90.5 - 12)));
    EXPECT_FALSE(isBlankAt(image, QPointF(40.5, 90.5 - 30)));
    EXPECT_FALSE(isBlankAt(image, QPointF(160.5, 30.5 - 8)));
    EXPECT_TRUE(isBlankAt(image, QPointF(160.5, 30.5 - 20)));
}

TEST(DimensionExtensionLines, LimitTheGapToOneScaleUnitBeforeTheLine)
{
    // Anchor 6 from the line with a gap of 20: the extension starts 1 before the line's end.
    const QImage image = paintOn(200, 100, [](QPainter &painter) {
        // The full gap would start the extension at 56.5 - 20 = 36.5, on the far side of the line.
        // Limited to 6 - 1 = 5 it starts at 51.5, and with no overshoot it ends at 50.5.
        drawStyledDimensionExtensionLines(painter, QPointF(40.5, 56.5), QPointF(160.5, 56.5), QPointF(40.5, 50.5),
                                          QPointF(160.5, 50.5), kBlue, Style::architectural,
                                          SketchLinePattern::solid, 1, 3, 1, 20, 0, 1, false);
    });
    // This sample is one unit short of the start, so it is the end of the stroke that reaches it.
    // The other two lie well clear on either side.
    EXPECT_FALSE(isBlankAt(image, QPointF(40.5, 52.5)));
    EXPECT_TRUE(isBlankAt(image, QPointF(40.5, 58.5)));
    EXPECT_TRUE(isBlankAt(image, QPointF(40.5, 44.5)));
}

} // namespace
