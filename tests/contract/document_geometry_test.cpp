/*
 * Checks how measurements are written as text and how their geometry reacts to edits: clamping
 * points to the image, moving one end of a plain, orthogonal or aligned line, and measuring areas.
 * Points are stored as fractions of the image width and height, while lengths and right angles of
 * aligned dimensions hold only in pixels, so those tests convert to pixels before comparing. Each
 * move returns a changed copy, which is compared with the line it came from. Lines and areas come
 * from shared fixtures and are then adjusted for the case at hand.
 */
#include "contract/document_geometry.h"

#include "tests/contract/contract_test_support.h"
#include "tests/support/measurement_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using contract_test::kInfinity;
using contract_test::kNaN;

// Takes the line by value, so the caller's line stays as it was and the changed copy can be used
// directly in an initializer.
MeasurementLine approximate(MeasurementLine line)
{
    line.isApproximate = true;
    return line;
}

// Changes only the unit used for display; valueMm stays in millimetres.
MeasurementLine inUnit(MeasurementLine line, MeasurementUnit unit)
{
    line.displayUnit = unit;
    return line;
}

// Pixel-space view of a normalized point for an image of the given size.
struct Pixel
{
    double x;
    double y;
};

// Each axis has its own scale, so on an image that is not square this changes angles and length
// ratios.
Pixel toPixel(NormalizedPoint point, double width, double height)
{
    return { point.x * width, point.y * height };
}

NormalizedPoint fromPixel(Pixel pixel, double width, double height)
{
    return { pixel.x / width, pixel.y / height };
}

// Zero when the two vectors are at right angles, positive when they point broadly the same way.
double dot(Pixel a, Pixel b)
{
    return a.x * b.x + a.y * b.y;
}

// Zero when the two vectors are parallel, including opposite ones. Divided by both lengths it is
// the sine of the angle between them.
double cross(Pixel a, Pixel b)
{
    return a.x * b.y - a.y * b.x;
}

Pixel operator-(Pixel a, Pixel b)
{
    return { a.x - b.x, a.y - b.y };
}

} // namespace

TEST(MeasurementUnitLabelFormat, WritesTheValueInItsUnitRoundingAnExactHalfAwayFromZero)
{
    struct Case
    {
        MeasurementUnit unit;
        double valueMm;
        bool includeUnit;
        const char *expected;
    };
    // Rounding happens after the conversion to the display unit: 12.5 mm is 1.25 cm, an exact
    // half, and becomes 1.3, while 1230 mm is 123 cm and loses its decimal altogether.
    const Case cases[] = {
        // Centimetres: one decimal unless whole.
        { MeasurementUnit::centimeter, 1234, true, "123.4 cm" },
        { MeasurementUnit::centimeter, 1230, true, "123 cm" },
        { MeasurementUnit::centimeter, 12.5, true, "1.3 cm" },
        { MeasurementUnit::centimeter, 1234, false, "123.4" },
        // Metres: two decimals unless whole.
        { MeasurementUnit::meter, 2500, true, "2.50 m" },
        { MeasurementUnit::meter, 3000, true, "3 m" },
        { MeasurementUnit::meter, 1125, true, "1.13 m" },
        // 1005 / 1000 is just below 1.005 as a double, so it rounds down.
        { MeasurementUnit::meter, 1005, true, "1.00 m" },
        { MeasurementUnit::meter, 3000, false, "3" },
        // Millimetres: always whole.
        { MeasurementUnit::millimeter, 1234.5, true, "1235 mm" },
        { MeasurementUnit::millimeter, 2.5, true, "3 mm" },
        { MeasurementUnit::millimeter, 850.4, false, "850" },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(MeasurementUnitLabel::format(c.unit, c.valueMm, c.includeUnit), QString::fromUtf8(c.expected))
            << enumName(c.unit).toStdString() << ' ' << c.valueMm;
    }
}

TEST(MeasurementLineFormattedValue, ShowsApproximateAndPendingLinesInBothForms)
{
    // The "Cca." prefix belongs to the value, not to the unit, so it stays when the unit is left
    // out.
    const MeasurementLine approx
        = approximate(fixtures::measuredLine(QStringLiteral("a"), { 0.1, 0.1 }, { 0.5, 0.1 }, 850));
    EXPECT_EQ(approx.formattedValue(), QStringLiteral("Cca. 850 mm"));
    EXPECT_EQ(approx.formattedValueWithUnits(true), QStringLiteral("Cca. 850 mm"));
    EXPECT_EQ(approx.formattedValueWithUnits(false), QStringLiteral("Cca. 850"));

    // A pending line has no number to show, so both forms give the same waiting text.
    const MeasurementLine pending = fixtures::pendingLine(QStringLiteral("p"));
    EXPECT_EQ(pending.formattedValue(), QStringLiteral("Čaka na meritev"));
    EXPECT_EQ(pending.formattedValueWithUnits(false), QStringLiteral("Čaka na meritev"));

    // The 2500 is stored in millimetres; the display unit alone turns it into 2.50.
    const MeasurementLine metres
        = inUnit(fixtures::measuredLine(QStringLiteral("m"), { 0.1, 0.1 }, { 0.5, 0.1 }, 2500), MeasurementUnit::meter);
    EXPECT_EQ(metres.formattedValue(), QStringLiteral("2.50 m"));
    EXPECT_EQ(metres.formattedValueWithUnits(false), QStringLiteral("2.50"));
}

TEST(NormalizedPointClamped, LimitsEachCoordinateToTheImage)
{
    struct Case
    {
        NormalizedPoint point;
        NormalizedPoint expected;
    };
    // A NaN coordinate ends at the upper limit 1 rather than staying NaN, and the other coordinate
    // of the same point keeps its value. Infinities go to the limit on their own side.
    const Case cases[] = {
        { { -0.2, 1.7 }, { 0, 1 } },
        { { 0.25, 0.75 }, { 0.25, 0.75 } },
        { { kNaN, 0.5 }, { 1, 0.5 } },
        { { 0.5, kNaN }, { 0.5, 1 } },
        { { -kInfinity, kInfinity }, { 0, 1 } },
    };
    for (const Case &c : cases) {
        const NormalizedPoint result = c.point.clamped();
        EXPECT_EQ(result.x, c.expected.x) << c.point.x << ", " << c.point.y;
        EXPECT_EQ(result.y, c.expected.y) << c.point.x << ", " << c.point.y;
    }
}

TEST(NormalizedPointClamped, TurnsNegativeZeroIntoPositiveZero)
{
    // -0.0 compares equal to 0.0, so the equality check cannot see the sign; signbit is what tells
    // the two zeros apart.
    const NormalizedPoint result = NormalizedPoint { -0.0, -0.0 }.clamped();
    EXPECT_EQ(result.x, 0.0);
    EXPECT_FALSE(std::signbit(result.x));
    EXPECT_FALSE(std::signbit(result.y));
}

TEST(MeasurementLineEndpointMove, MovesAPlainLineEndIntoTheImageAndDropsItsNode)
{
    MeasurementLine line = fixtures::measuredLine(QStringLiteral("l"), { 0.1, 0.2 }, { 0.5, 0.2 });
    line.startNodeId = QStringLiteral("n1");
    line.endNodeId = QStringLiteral("n2");

    // The pointer's x of 1.3 is limited to 1. Only the moved end loses its node id; the start
    // keeps both its place and its node.
    const MeasurementLine movedEnd = line.copyWithMeasurementEndpoint({ 1.3, 0.5 }, MeasurementEndpoint::end, 400, 300);
    EXPECT_DOUBLE_EQ(movedEnd.end.x, 1);
    EXPECT_DOUBLE_EQ(movedEnd.end.y, 0.5);
    EXPECT_DOUBLE_EQ(movedEnd.start.x, 0.1);
    EXPECT_DOUBLE_EQ(movedEnd.start.y, 0.2);
    EXPECT_FALSE(movedEnd.endNodeId.has_value());
    EXPECT_EQ(movedEnd.startNodeId, QStringLiteral("n1"));
    // Moving an end changes the drawing, not the measured value.
    EXPECT_EQ(movedEnd.valueMm, line.valueMm);

    // This move begins again from the original line, so the end node is still n2. The NaN
    // coordinate follows the clamping rule and lands on 1.
    const MeasurementLine movedStart
        = line.copyWithMeasurementEndpoint({ kNaN, 0.4 }, MeasurementEndpoint::start, 400, 300);
    EXPECT_DOUBLE_EQ(movedStart.start.x, 1);
    EXPECT_DOUBLE_EQ(movedStart.start.y, 0.4);
    EXPECT_FALSE(movedStart.startNodeId.has_value());
    EXPECT_EQ(movedStart.endNodeId, QStringLiteral("n2"));
}

// Builds horizontal or vertical dimensions whose drawn ends lie apart from the anchors they
// measure. Both ends carry a node id, so a test can see which one a move drops.
class OrthogonalDimensionMove : public testing::Test
{
protected:
    static MeasurementLine orthogonal(
        NormalizedPoint start, NormalizedPoint end, NormalizedPoint startAnchor, NormalizedPoint endAnchor)
    {
        MeasurementLine line = fixtures::measuredLine(QStringLiteral("o"), start, end);
        line.isOrthogonalDimension = true;
        line.dimensionStartAnchor = startAnchor;
        line.dimensionEndAnchor = endAnchor;
        line.startNodeId = QStringLiteral("a");
        line.endNodeId = QStringLiteral("b");
        return line;
    }
};

TEST_F(OrthogonalDimensionMove, HorizontalLineKeepsItsRowWhileTheAnchorFollowsThePointer)
{
    const MeasurementLine line = orthogonal({ 0.2, 0.3 }, { 0.6, 0.3 }, { 0.2, 0.4 }, { 0.6, 0.4 });
    // The pointer (0.7, 0.45) is split: its x goes to the drawn end and the anchor alike, its y to
    // the anchor only. The drawn end therefore stays on row 0.3, and the line remains horizontal.
    const MeasurementLine moved = line.copyWithMeasurementEndpoint({ 0.7, 0.45 }, MeasurementEndpoint::end, 4000, 1000);

    EXPECT_DOUBLE_EQ(moved.end.x, 0.7);
    EXPECT_DOUBLE_EQ(moved.end.y, 0.3);
    EXPECT_DOUBLE_EQ(moved.dimensionEndAnchor->x, 0.7);
    EXPECT_DOUBLE_EQ(moved.dimensionEndAnchor->y, 0.45);
    EXPECT_DOUBLE_EQ(moved.start.x, 0.2);
    EXPECT_DOUBLE_EQ(moved.start.y, 0.3);
    EXPECT_DOUBLE_EQ(moved.dimensionStartAnchor->x, 0.2);
    EXPECT_DOUBLE_EQ(moved.dimensionStartAnchor->y, 0.4);
    EXPECT_FALSE(moved.endNodeId.has_value());
    EXPECT_EQ(moved.startNodeId, QStringLiteral("a"));
    EXPECT_TRUE(moved.isOrthogonalDimension);
}

TEST_F(OrthogonalDimensionMove, VerticalLineKeepsItsColumnWhileTheAnchorFollowsThePointer)
{
    // The mirror case of the horizontal one: here the pointer's y is shared, and the drawn column
    // 0.2 must survive a pointer at x 0.3.
    const MeasurementLine line = orthogonal({ 0.2, 0.2 }, { 0.2, 0.6 }, { 0.3, 0.2 }, { 0.3, 0.6 });
    const MeasurementLine moved
        = line.copyWithMeasurementEndpoint({ 0.3, 0.1 }, MeasurementEndpoint::start, 4000, 1000);

    EXPECT_DOUBLE_EQ(moved.start.x, 0.2);
    EXPECT_DOUBLE_EQ(moved.start.y, 0.1);
    EXPECT_DOUBLE_EQ(moved.dimensionStartAnchor->x, 0.3);
    EXPECT_DOUBLE_EQ(moved.dimensionStartAnchor->y, 0.1);
    EXPECT_DOUBLE_EQ(moved.end.y, 0.6);
    EXPECT_DOUBLE_EQ(moved.dimensionEndAnchor->y, 0.6);
    EXPECT_FALSE(moved.startNodeId.has_value());
    EXPECT_EQ(moved.endNodeId, QStringLiteral("b"));
}

TEST_F(OrthogonalDimensionMove, ClampsAPointerOutsideTheImage)
{
    const MeasurementLine line = orthogonal({ 0.2, 0.3 }, { 0.6, 0.3 }, { 0.2, 0.4 }, { 0.6, 0.4 });
    // The pointer (1.4, -0.2) counts as (1, 0). The anchor takes both limited coordinates, while
    // the drawn end takes only x and keeps its row 0.3.
    const MeasurementLine moved = line.copyWithMeasurementEndpoint({ 1.4, -0.2 }, MeasurementEndpoint::end, 4000, 1000);
    EXPECT_DOUBLE_EQ(moved.end.x, 1);
    EXPECT_DOUBLE_EQ(moved.end.y, 0.3);
    EXPECT_DOUBLE_EQ(moved.dimensionEndAnchor->x, 1);
    EXPECT_DOUBLE_EQ(moved.dimensionEndAnchor->y, 0);
}

// An aligned dimension on a wide photo: 4000 x 1000 pixels, so a right angle in pixels is not one
// in normalized coordinates.
class AlignedDimensionMove : public testing::Test
{
protected:
    static constexpr double kWidth = 4000;
    static constexpr double kHeight = 1000;
    // In pixels, since 60 pixels are 0.015 of the width but 0.06 of the height.
    static constexpr double kOffset = 60;

    // Anchors at (800, 300) and (1600, 600) pixels, the line drawn 60 pixels along the normal.
    static MeasurementLine aligned()
    {
        const NormalizedPoint startAnchor { 0.2, 0.3 };
        const NormalizedPoint endAnchor { 0.4, 0.6 };
        const Pixel a = toPixel(startAnchor, kWidth, kHeight);
        const Pixel b = toPixel(endAnchor, kWidth, kHeight);
        const double length = std::hypot(b.x - a.x, b.y - a.y);
        // The unit direction from a to b turned by a quarter. With a difference of (800, 300) and
        // a length of about 854.4, the normal is about (-0.351, 0.936), which points down the
        // image because y grows downwards.
        const Pixel normal { -(b.y - a.y) / length, (b.x - a.x) / length };

        MeasurementLine line = fixtures::measuredLine(QStringLiteral("d"));
        // The offset is added in pixels before converting back; adding it to normalized points
        // would skew the line. The start comes out near (778.9, 356.2) pixels, or about (0.195,
        // 0.356).
        line.start = fromPixel({ a.x + kOffset * normal.x, a.y + kOffset * normal.y }, kWidth, kHeight);
        line.end = fromPixel({ b.x + kOffset * normal.x, b.y + kOffset * normal.y }, kWidth, kHeight);
        line.dimensionStartAnchor = startAnchor;
        line.dimensionEndAnchor = endAnchor;
        line.startNodeId = QStringLiteral("a");
        line.endNodeId = QStringLiteral("b");
        return line;
    }

    // Start to end in pixels, not shortened to unit length, so callers divide by the lengths when
    // they need an angle.
    static Pixel direction(const MeasurementLine &line)
    {
        return toPixel(line.end, kWidth, kHeight) - toPixel(line.start, kWidth, kHeight);
    }
};

TEST_F(AlignedDimensionMove, KeepsItsPixelDirectionAndOffsetAndEndsAtTheAnchorsFeet)
{
    const MeasurementLine line = aligned();
    // In pixels this is (2000, 550), so the anchors now differ by (1200, 250) instead of (800,
    // 300). A line that simply followed its anchors would turn, which the checks below would
    // notice.
    const NormalizedPoint newEndAnchor { 0.5, 0.55 };
    const MeasurementLine moved
        = line.copyWithMeasurementEndpoint(newEndAnchor, MeasurementEndpoint::end, kWidth, kHeight);

    const Pixel before = direction(line);
    const Pixel after = direction(moved);
    // The sine of the angle between the old and new direction, so the tolerance does not depend on
    // how long the lines are.
    EXPECT_NEAR(cross(before, after) / (std::hypot(before.x, before.y) * std::hypot(after.x, after.y)), 0, 1e-12);
    // A zero sine also fits a line turned by 180 degrees; the positive dot product rules that out.
    EXPECT_GT(dot(before, after), 0);

    // Both drawn ends are the perpendicular feet of the anchors, in pixels.
    const Pixel start = toPixel(moved.start, kWidth, kHeight);
    const Pixel end = toPixel(moved.end, kWidth, kHeight);
    // A zero dot product means that the step from the anchor to the drawn end is at right angles
    // to the line. The tolerance is wider than above because the product is not divided by the
    // lengths, which run to hundreds of pixels or more.
    EXPECT_NEAR(dot(start - toPixel(*moved.dimensionStartAnchor, kWidth, kHeight), after), 0, 1e-6);
    // Only the start keeps the 60 pixel distance. The end anchor now lies on the other side of the
    // line's old course, so its foot is about 247 pixels away.
    EXPECT_NEAR(dot(end - toPixel(newEndAnchor, kWidth, kHeight), after), 0, 1e-6);
    // Still 60 pixels from the start anchor.
    EXPECT_NEAR(std::hypot(start.x - 800, start.y - 300), kOffset, 1e-9);

    EXPECT_DOUBLE_EQ(moved.dimensionEndAnchor->x, 0.5);
    EXPECT_DOUBLE_EQ(moved.dimensionEndAnchor->y, 0.55);
    EXPECT_DOUBLE_EQ(moved.dimensionStartAnchor->x, 0.2);
    EXPECT_FALSE(moved.endNodeId.has_value());
    EXPECT_EQ(moved.startNodeId, QStringLiteral("a"));
}

TEST_F(AlignedDimensionMove, StaysInsideTheImageWhenItsEndAnchorIsDraggedToACorner)
{
    const MeasurementLine line = aligned();
    // The pointer is limited to the corner (1, 1), pixel (4000, 1000). With direction and offset
    // kept, its foot would fall near (3815, 1495), far below an image 1000 pixels high.
    const MeasurementLine moved
        = line.copyWithMeasurementEndpoint({ 1.6, 1.4 }, MeasurementEndpoint::end, kWidth, kHeight);

    EXPECT_DOUBLE_EQ(moved.dimensionEndAnchor->x, 1);
    EXPECT_DOUBLE_EQ(moved.dimensionEndAnchor->y, 1);
    for (const NormalizedPoint point : { moved.start, moved.end }) {
        EXPECT_GE(point.x, 0);
        EXPECT_LE(point.x, 1);
        EXPECT_GE(point.y, 0);
        EXPECT_LE(point.y, 1);
    }
    // Limiting x and y of the end separately would keep it in the image but turn the line, so the
    // direction is checked again after the cut.
    const Pixel before = direction(line);
    const Pixel after = direction(moved);
    EXPECT_NEAR(cross(before, after) / (std::hypot(before.x, before.y) * std::hypot(after.x, after.y)), 0, 1e-12);
    EXPECT_GT(dot(before, after), 0);
    // The foot of the corner lies below the image, so the end is cut at the bottom edge.
    EXPECT_NEAR(moved.end.y, 1, 1e-12);
    // Shows that the end was not just placed on the corner with its anchor.
    EXPECT_LT(moved.end.x, 1);
}

TEST_F(AlignedDimensionMove, ReprojectionLeavesLinesWithoutAlignedAnchorsAlone)
{
    MeasurementLine withoutAnchors = fixtures::measuredLine(QStringLiteral("p"));
    // Still has both anchors, so the orthogonal flag alone must keep it from being reprojected.
    MeasurementLine orthogonal = aligned();
    orthogonal.isOrthogonalDimension = true;
    for (const MeasurementLine &line : { withoutAnchors, orthogonal }) {
        // The anchors passed in are far from the line's own, so any reprojection would show up in
        // the compared coordinates.
        const MeasurementLine result = line.reprojectAlignedDimension({ 0.9, 0.9 }, { 0.1, 0.1 }, kWidth, kHeight);
        EXPECT_EQ(result.start.x, line.start.x);
        EXPECT_EQ(result.start.y, line.start.y);
        EXPECT_EQ(result.end.x, line.end.x);
        EXPECT_EQ(result.end.y, line.end.y);
        EXPECT_EQ(result.dimensionStartAnchor.has_value(), line.dimensionStartAnchor.has_value());
        // Only the orthogonal line has anchors; reading an empty optional through the arrow would
        // be undefined behaviour.
        if (line.dimensionStartAnchor) {
            EXPECT_EQ(result.dimensionStartAnchor->x, line.dimensionStartAnchor->x);
        }
    }
}

TEST(ProjectAlignedDimension, PullsTheOffsetInSoThatTheLineStaysInTheImage)
{
    // Horizontal in a 200 x 100 image: the offset is the drawn row in pixels.
    const auto [start, end] = projectAlignedDimension({ 0.6, 0.5 }, { 0.1, 0.5 }, 0, 200, 30, 100);
    // The start takes the x of the second point passed and the end that of the first. Row 30 of
    // 100 gives y 0.3, although both points lie at 0.5.
    EXPECT_DOUBLE_EQ(start.x, 0.1);
    EXPECT_DOUBLE_EQ(start.y, 0.3);
    EXPECT_DOUBLE_EQ(end.x, 0.6);
    EXPECT_DOUBLE_EQ(end.y, 0.3);

    // Row 150 lies below an image 100 pixels high, so it is pulled back to 100, which is y 1 for
    // both ends.
    const auto [lowStart, lowEnd] = projectAlignedDimension({ 0.6, 0.5 }, { 0.1, 0.5 }, 0, 200, 150, 100);
    EXPECT_DOUBLE_EQ(lowStart.y, 1);
    EXPECT_DOUBLE_EQ(lowEnd.y, 1);

    // Image sizes below 1 count as 1.
    const auto [unitStart, unitEnd] = projectAlignedDimension({ 0.6, 0.5 }, { 0.1, 0.5 }, 0, 0, 0.25, -5);
    // The width 0 and the height -5 are both replaced before dividing, so x keeps its fraction and
    // the offset 0.25 is read as a quarter of a height of 1.
    EXPECT_DOUBLE_EQ(unitStart.x, 0.1);
    EXPECT_DOUBLE_EQ(unitStart.y, 0.25);
    EXPECT_DOUBLE_EQ(unitEnd.x, 0.6);
}

class SketchAreaMeasures : public testing::Test
{
protected:
    static SketchArea square(bool clockwise, std::optional<double> scale)
    {
        SketchArea area = fixtures::area(QStringLiteral("s"));
        // The same four corners in opposite order, so a signed area sum changes its sign between
        // the two lists.
        area.points = clockwise ? QList<NormalizedPoint> { { 0, 0 }, { 0, 1 }, { 1, 1 }, { 1, 0 } }
                                : QList<NormalizedPoint> { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 } };
        area.scaleMmPerNormalizedUnit = scale;
        // The reference line is set only together with a scale, so an area without calibration has
        // neither.
        if (scale)
            area.referenceLineId = QStringLiteral("l");
        return area;
    }
};

TEST_F(SketchAreaMeasures, CalibratedAreaHasTheSameMeasuresInEitherOrientation)
{
    for (const bool clockwise : { false, true }) {
        // Lengths grow with the scale and areas with its square: 4 x 1000 is 4000 mm, and 1 x 1000
        // x 1000 is 1,000,000 mm2. The area must be positive in both orders.
        const SketchArea area = square(clockwise, 1000);
        EXPECT_DOUBLE_EQ(area.normalizedPerimeter(), 4);
        EXPECT_DOUBLE_EQ(area.normalizedArea(), 1);
        // ASSERT stops the test here if the value is absent, before the next line dereferences it.
        ASSERT_TRUE(area.perimeterMm().has_value());
        EXPECT_DOUBLE_EQ(*area.perimeterMm(), 4000);
        ASSERT_TRUE(area.areaMm2().has_value());
        EXPECT_DOUBLE_EQ(*area.areaMm2(), 1'000'000);
    }
}

TEST_F(SketchAreaMeasures, UncalibratedAreaHasNoMillimetreMeasures)
{
    for (const bool clockwise : { false, true }) {
        // The normalized area needs no scale and is still available; only the millimetre results
        // are empty.
        const SketchArea area = square(clockwise, std::nullopt);
        EXPECT_DOUBLE_EQ(area.normalizedArea(), 1);
        EXPECT_FALSE(area.perimeterMm().has_value());
        EXPECT_FALSE(area.areaMm2().has_value());
    }
}

TEST(SketchAreaMeasuresInNormalizedUnits, TreatWidthAndHeightAsEqualUnits)
{
    SketchArea area = fixtures::area(QStringLiteral("t"));
    // A right triangle with legs 0.4 and 0.3 and hypotenuse 0.5, so the perimeter is 1.2 and the
    // area 0.06. At 10 mm per unit the area is 0.06 x 100, or 6 mm2. No image size enters the
    // result.
    area.points = { { 0.1, 0.1 }, { 0.5, 0.1 }, { 0.1, 0.4 } };
    area.scaleMmPerNormalizedUnit = 10;
    area.referenceLineId = QStringLiteral("l");
    EXPECT_DOUBLE_EQ(area.normalizedPerimeter(), 1.2);
    EXPECT_NEAR(area.normalizedArea(), 0.06, 1e-15);
    EXPECT_NEAR(*area.areaMm2(), 6, 1e-12);
}

TEST(MeasurementLineManualDecoration, AppliesOnlyToManualLinesWithAValue)
{
    const MeasurementLine manual = fixtures::measuredLine(QStringLiteral("m"));
    EXPECT_EQ(manual.effectiveManualDecoration(), SketchManualLineDecoration::hatch);

    MeasurementLine styled = manual;
    styled.appearance = SketchLineAppearance {};
    // A decoration set in the appearance replaces the hatch.
    styled.appearance->manualDecoration = SketchManualLineDecoration::wave;
    EXPECT_EQ(styled.effectiveManualDecoration(), SketchManualLineDecoration::wave);

    // Without a value the manual source is not enough, and the result is none.
    MeasurementLine withoutValue = manual;
    withoutValue.valueMm.reset();
    EXPECT_EQ(withoutValue.effectiveManualDecoration(), SketchManualLineDecoration::none);

    // Copied from the styled line, so it still asks for a wave; the source outranks that explicit
    // choice.
    MeasurementLine fromLaser = styled;
    fromLaser.source = MeasurementSource::bluetooth;
    EXPECT_EQ(fromLaser.effectiveManualDecoration(), SketchManualLineDecoration::none);

    EXPECT_EQ(fixtures::pendingLine(QStringLiteral("p")).effectiveManualDecoration(), SketchManualLineDecoration::none);
}
