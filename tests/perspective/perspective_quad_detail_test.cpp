/*
 * Checks the geometry that turns detected lines into a crop quadrilateral, from line intersection
 * through vanishing directions to the finished corners. Lines are built in pixels from two points
 * by the helpers below, so the exact answer is known by construction; the resulting quads are in
 * fractions of the photo. A direction has w = 1 for a finite vanishing point and w = 0 for a
 * direction at infinity. Corners run top left, top right, bottom right, bottom left.
 */
#include "perspective/perspective_quad_detail.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace perspective_detail;

namespace {

// The diagonal of this size is exactly 1050 pixels, which keeps limits measured in diagonals easy
// to work out.
constexpr double kW = 840;
constexpr double kH = 630;

// The line through two pixel points, normal with b >= 0.
DetectedLine lineThrough(double px, double py, double qx, double qy, double strength = 1)
{
    // The two points must differ, or the division by length yields no direction.
    const double length = std::hypot(qx - px, qy - py);
    const double dx = (qx - px) / length, dy = (qy - py) / length;
    double a = -dy, b = dx;
    // A line has two opposite unit normals; this picks one, with a > 0 for vertical lines. For x =
    // 168 drawn downwards, a starts as -1 and is turned to 1, which gives c = -168.
    if (b < 0 || (b == 0 && a < 0)) {
        a = -a;
        b = -b;
    }
    // Folds the angle into 0 up to but not including pi, so a line has the same angle whichever
    // way it was drawn. The second test also catches a tiny negative angle that rounds to pi when
    // pi is added.
    double angle = std::atan2(dy, dx);
    if (angle < 0)
        angle += std::numbers::pi;
    if (angle >= std::numbers::pi)
        angle -= std::numbers::pi;
    return { a, b, -(a * px + b * py), strength, angle };
}

DetectedLine verticalAt(double x, double strength = 1)
{
    return lineThrough(x, 0, x, kH, strength);
}
DetectedLine horizontalAt(double y, double strength = 1)
{
    return lineThrough(0, y, kW, y, strength);
}

// Lines from points along the bottom row towards one meeting point.
std::vector<DetectedLine> fanTowards(double x, double y, std::initializer_list<double> bottomXs)
{
    std::vector<DetectedLine> lines;
    for (double bx : bottomXs)
        lines.push_back(lineThrough(bx, kH, x, y));
    return lines;
}

} // namespace

TEST(PerspectiveQuadMaths, IntersectionsOfLines)
{
    const std::optional<Point> p = lineIntersection(lineThrough(0, 0, 10, 10), lineThrough(0, 10, 10, 0));
    ASSERT_TRUE(p);
    EXPECT_NEAR(p->x, 5, 1e-12);
    EXPECT_NEAR(p->y, 5, 1e-12);
    EXPECT_FALSE(lineIntersection(verticalAt(100), verticalAt(300)));

    // Three lines drawn to one point leave no residual, so the least-squares answer has to be that
    // point, here well above the photo.
    const std::vector<DetectedLine> fan = fanTowards(300, -500, { 100, 250, 600 });
    const std::optional<Point> q = leastSquaresIntersection(fan);
    ASSERT_TRUE(q);
    EXPECT_NEAR(q->x, 300, 1e-9);
    EXPECT_NEAR(q->y, -500, 1e-9);
    // Parallel lines have no meeting point, and giving one of them more strength must not hide
    // that.
    EXPECT_FALSE(leastSquaresIntersection({ verticalAt(10), verticalAt(20, 4) }));
}

TEST(PerspectiveQuadMaths, ProjectiveMatrixMapsAndInverts)
{
    const ProjectiveMatrix m { { 2, 0.1, 5 }, { 0.2, 3, -7 }, { 0.001, 0.002, 1 } };
    const std::optional<ProjectiveMatrix> inverse = m.inverse();
    ASSERT_TRUE(inverse);
    const std::optional<Point> there = m.map(120, 80);
    ASSERT_TRUE(there);
    // The divisor is 0.001 × 120 + 0.002 × 80 + 1 = 1.28, so leaving out the perspective division
    // would give 253 instead of about 197.66.
    EXPECT_NEAR(there->x, (240 + 8 + 5) / 1.28, 1e-9);
    const std::optional<Point> back = inverse->map(there->x, there->y);
    ASSERT_TRUE(back);
    EXPECT_NEAR(back->x, 120, 1e-9);
    EXPECT_NEAR(back->y, 80, 1e-9);

    // The third row gives 10 - 10 = 0 at x = 10, so the point has no image.
    EXPECT_FALSE((ProjectiveMatrix { { 1, 0, 0 }, { 0, 1, 0 }, { 1, 0, -10 } }.map(10, 3)));
    // The second row is twice the first, so the determinant is 0 and no inverse exists.
    EXPECT_FALSE((ProjectiveMatrix { { 1, 2, 3 }, { 2, 4, 6 }, { 0, 0, 1 } }.inverse()));
}

TEST(PerspectiveQuadMaths, VanishingDirectionFromParallelLines)
{
    const VanishingDirection d = estimateVanishingDirection({ verticalAt(200), verticalAt(600) }, kW, kH, true);
    EXPECT_EQ(d.point.w, 0);
    EXPECT_NEAR(d.point.x, 0, 1e-12);
    EXPECT_NEAR(d.point.y, 1, 1e-12);
    // Two lines without a finite meeting point give 0.4 + 0.055 × 2.
    EXPECT_DOUBLE_EQ(d.confidence, 0.51);

    const VanishingDirection none = estimateVanishingDirection({}, kW, kH, false);
    EXPECT_EQ(none.point.x, 1);
    EXPECT_EQ(none.point.y, 0);
    EXPECT_EQ(none.point.w, 0);
    EXPECT_EQ(none.confidence, 0.2);

    // Direction sums weigh by strength and keep one orientation.
    const VanishingDirection tilted = estimateVanishingDirection(
        { lineThrough(0, 100, 800, 140, 3), lineThrough(800, 400, 0, 360, 3) }, kW, kH, false);
    EXPECT_EQ(tilted.point.w, 0);
    // Fixes the sign as well: the opposite direction would describe the same line but have x near
    // -1.
    EXPECT_GT(tilted.point.x, 0.99);
    EXPECT_NEAR(tilted.point.y, 0.05 / std::hypot(1, 0.05), 1e-9);
}

TEST(PerspectiveQuadMaths, VanishingPointAcceptedOnlyBeyondThePhotoAndNotTooFar)
{
    struct Case
    {
        const char *name;
        double x;
        double y;
        bool point;
    };
    // The edge of the band lies between 0.07 and 0.09 of the height, that is between 44.1 and 56.7
    // pixels above the photo. Fourteen diagonals are 14700 pixels, and the last point is about
    // 20000 away.
    const Case cases[] = {
        { "well above", 420, -1500, true },
        { "just above the band", 420, -0.09 * kH, true },
        { "inside the band above", 420, -0.07 * kH, false },
        { "inside the photo", 420, 0.3 * kH, false },
        { "below", 300, 1.5 * kH, true },
        { "beyond 14 diagonals", 16000, -12000, false },
    };
    for (const Case &c : cases) {
        // For a point below the photo the lines start on the top row, so they cross the full
        // height on their way to it, as the fans from the bottom row do for points above.
        const std::vector<DetectedLine> fan = c.y > kH ? std::vector<DetectedLine> { lineThrough(100, 0, c.x, c.y),
            lineThrough(500, 0, c.x, c.y), lineThrough(800, 0, c.x, c.y) }
                                                       : fanTowards(c.x, c.y, { 100, 500, 800 });
        const VanishingDirection d = estimateVanishingDirection(fan, kW, kH, true);
        EXPECT_EQ(d.point.w, c.point ? 1 : 0) << c.name;
        if (c.point) {
            EXPECT_NEAR(d.point.x, c.x, 1e-6) << c.name;
            EXPECT_NEAR(d.point.y, c.y, 1e-6) << c.name;
            // All support, no residual, three of six inliers.
            EXPECT_NEAR(d.confidence, 0.52 + 0.28 + 0.1, 1e-9) << c.name;
        } else {
            // A refused point falls back to a direction at infinity, with the same confidence rule
            // as parallel lines: 0.565 for three lines, against 0.9 for an accepted point.
            EXPECT_NEAR(d.confidence, 0.4 + 0.055 * 3, 1e-12) << c.name;
        }
    }

    // A horizontal fan checks the band across the width.
    const std::vector<DetectedLine> right = { lineThrough(0, 100, 2000, 300), lineThrough(0, 500, 2000, 300) };
    // The point at x = 2000 is far outside the width, while the one at 880 is just 40 pixels
    // beyond the edge, under 5 % of the width, and is refused.
    EXPECT_EQ(estimateVanishingDirection(right, kW, kH, false).point.w, 1);
    const std::vector<DetectedLine> inside = { lineThrough(0, 100, 880, 300), lineThrough(0, 500, 880, 300) };
    EXPECT_EQ(estimateVanishingDirection(inside, kW, kH, false).point.w, 0);
}

TEST(PerspectiveQuadMaths, OutlierLineLowersConfidence)
{
    std::vector<DetectedLine> lines = fanTowards(420, -1500, { 100, 300, 500, 700 });
    // Misses the meeting point and weighs 2 against the four fan lines of 1 each, so the inliers
    // hold 4 of 6 in strength.
    lines.push_back(lineThrough(50, 0, 90, kH, 2));
    const VanishingDirection d = estimateVanishingDirection(lines, kW, kH, true);
    ASSERT_EQ(d.point.w, 1);
    // The outlier must not pull on the fit at all, or the point would move by more than this
    // tolerance.
    EXPECT_NEAR(d.point.x, 420, 1e-6);
    // Support counts strength, 4 of 6, while the last term counts lines against six. The two
    // fractions agree here only by the choice of numbers; the sum is 0.76.
    EXPECT_NEAR(d.confidence, 0.52 * 4 / 6 + 0.28 + 0.2 * 4 / 6, 1e-9);
}

TEST(PerspectiveQuadMaths, RectifiedCropOfTheDefaultDirections)
{
    const VanishingDirection h { { 1, 0, 0 }, 0.2 };
    const VanishingDirection v { { 0, 1, 0 }, 0.2 };
    for (const bool ultraWide : { false, true }) {
        const std::optional<Quad> q = rectifiedCrop(h, v, kW, kH, ultraWide);
        ASSERT_TRUE(q);
        const double x0 = ultraWide ? 0.063350 : 0.041210;
        const double y0 = ultraWide ? 0.081800 : 0.052280;
        // With level and upright directions the crop is a centred rectangle, so its margins are
        // equal on opposite sides: from 0.04121 to 0.95879 across. The ultra-wide setting cuts
        // deeper on all sides.
        const double expected[4][2] = { { x0, y0 }, { 1 - x0, y0 }, { 1 - x0, 1 - y0 }, { x0, 1 - y0 } };
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR((*q)[i].x, expected[i][0], 1e-9) << ultraWide << i;
            EXPECT_NEAR((*q)[i].y, expected[i][1], 1e-9) << ultraWide << i;
        }
    }
    // Both directions the same: no vanishing line.
    EXPECT_FALSE(rectifiedCrop(v, v, kW, kH, false));
}

TEST(PerspectiveQuadMaths, RectifiedCropSidesMeetAtTheVanishingPoint)
{
    const VanishingDirection h { { 1, 0, 0 }, 0.5 };
    // A finite point straight above the centre column, so the upright sides lean towards each
    // other at the top while the level direction stays at infinity.
    const VanishingDirection v { { 420, -3000, 1 }, 0.9 };
    const std::optional<Quad> q = rectifiedCrop(h, v, kW, kH, false);
    ASSERT_TRUE(q);
    // The left and right sides, in pixels, point at the vanishing point.
    for (const auto &[top, bottom] : { std::pair { 0, 3 }, std::pair { 1, 2 } }) {
        const double tx = (*q)[top].x * kW, ty = (*q)[top].y * kH;
        const double bx = (*q)[bottom].x * kW, by = (*q)[bottom].y * kH;
        // Divided by the side's length below, this is the distance in pixels from the vanishing
        // point to the line through that side.
        const double cross = (tx - bx) * (-3000 - by) - (ty - by) * (420 - bx);
        EXPECT_NEAR(cross / std::hypot(tx - bx, ty - by), 0, 1e-6);
    }
    // The sides converge upwards, so the top edge is the shorter one; the top corners still share
    // one height because the other direction is level.
    EXPECT_LT((*q)[1].x - (*q)[0].x, (*q)[2].x - (*q)[3].x);
    EXPECT_NEAR((*q)[0].y, (*q)[1].y, 1e-9);
}

TEST(PerspectiveQuadMaths, SurfaceQuadrilateral)
{
    // The chosen sides are 168 / 840 = 0.2 and 672 / 840 = 0.8 across, and 126 / 630 = 0.2 and 504
    // / 630 = 0.8 down. The strength of 9 on the central lines shows that position decides before
    // strength does.
    const std::optional<Quad> q
        = surfaceQuadrilateral({ verticalAt(168, 2), verticalAt(420, 9), verticalAt(672, 2), verticalAt(30, 2.5) },
            { horizontalAt(126), horizontalAt(504), horizontalAt(320, 9) }, kW, kH);
    ASSERT_TRUE(q);
    // The middle lines are not on either side; at 30 px the weaker weight loses to 168 px.
    const double expected[4][2] = { { 0.2, 0.2 }, { 0.8, 0.2 }, { 0.8, 0.8 }, { 0.2, 0.8 } };
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR((*q)[i].x, expected[i][0], 1e-9) << i;
        EXPECT_NEAR((*q)[i].y, expected[i][1], 1e-9) << i;
    }

    // Both upright lines lie left of the centre at 420, so there is no right side to choose.
    EXPECT_FALSE(
        surfaceQuadrilateral({ verticalAt(100), verticalAt(300) }, { horizontalAt(100), horizontalAt(500) }, kW, kH));
    // One upright line cannot be both sides.
    EXPECT_FALSE(surfaceQuadrilateral({ verticalAt(100) }, { horizontalAt(100), horizontalAt(500) }, kW, kH));
    // Sides that close to a sliver are refused by the validity test.
    EXPECT_FALSE(
        surfaceQuadrilateral({ verticalAt(400), verticalAt(440) }, { horizontalAt(300), horizontalAt(330) }, kW, kH));
}

TEST(PerspectiveQuadMaths, ValidQuadRefusesBadShapes)
{
    struct Case
    {
        const char *name;
        std::vector<Point> points;
        bool valid;
    };
    // Corners have to turn the same way all round, in either sense, and enclose at least 0.08. The
    // limit itself passes: 0.4 × 0.2 = 0.08 is valid and 0.0799 × 1 is not. The concave shape has
    // an area of 0.24, so only its turn at the third corner rules it out, and the three points on
    // a line fail because one turn is zero.
    const Case cases[] = {
        { "square", { { 0.1, 0.1 }, { 0.9, 0.1 }, { 0.9, 0.9 }, { 0.1, 0.9 } }, true },
        { "counter-clockwise", { { 0.1, 0.9 }, { 0.9, 0.9 }, { 0.9, 0.1 }, { 0.1, 0.1 } }, true },
        { "bow-tie", { { 0.1, 0.1 }, { 0.9, 0.9 }, { 0.9, 0.1 }, { 0.1, 0.9 } }, false },
        { "three on a line", { { 0.1, 0.1 }, { 0.5, 0.1 }, { 0.9, 0.1 }, { 0.5, 0.9 } }, false },
        { "area just under 0.08", { { 0.1, 0.1 }, { 0.1 + 0.0799, 0.1 }, { 0.1 + 0.0799, 1.1 }, { 0.1, 1.1 } }, false },
        { "area 0.08", { { 0, 0 }, { 0.4, 0 }, { 0.4, 0.2 }, { 0, 0.2 } }, true },
        { "concave", { { 0.1, 0.1 }, { 0.9, 0.1 }, { 0.5, 0.3 }, { 0.1, 0.9 } }, false },
        { "three points", { { 0.1, 0.1 }, { 0.9, 0.1 }, { 0.9, 0.9 } }, false },
    };
    for (const Case &c : cases)
        EXPECT_EQ(validQuad(c.points), c.valid) << c.name;
    EXPECT_DOUBLE_EQ(quadArea({ { 0, 0 }, { 0.5, 0 }, { 0.5, 0.5 }, { 0, 0.5 } }), 0.25);
}
