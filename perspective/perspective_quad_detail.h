#pragma once

// Plane quadrilaterals from detected straight lines, in the analysed photo's pixels. Only the
// automatic detector and its tests include this header.
#include <array>
#include <optional>
#include <vector>

namespace perspective_detail {

// a·x + b·y + c = 0 with (a, b) a unit normal (b >= 0); angle is the line's direction, 0 ≤ φ < π.
struct DetectedLine
{
    double a = 0;
    double b = 0;
    double c = 0;
    double strength = 0;
    double angle = 0;

    double verticalDistanceDegrees() const;
};

struct Point
{
    double x = 0;
    double y = 0;

    double distanceToCenter(double width, double height) const;
};

// A point (w ≠ 0), a direction at infinity (w = 0), or a line x·X + y·Y + w = 0.
struct HomogeneousPoint
{
    double x = 0;
    double y = 0;
    double w = 0;

    HomogeneousPoint cross(const HomogeneousPoint &other) const
    {
        return { y * other.w - w * other.y, w * other.x - x * other.w, x * other.y - y * other.x };
    }
    HomogeneousPoint scaled(double f) const { return { f * x, f * y, f * w }; }
    double dot(const HomogeneousPoint &o) const { return x * o.x + y * o.y + w * o.w; }
};

// Rows r1, r2, r3 of a plane projective map; kept apart from the homography used for rendering.
struct ProjectiveMatrix
{
    HomogeneousPoint r1;
    HomogeneousPoint r2;
    HomogeneousPoint r3;

    std::optional<Point> map(double x, double y) const;
    std::optional<ProjectiveMatrix> inverse() const;
};

// w = 1 for a vanishing point, w = 0 for a direction at infinity.
struct VanishingDirection
{
    HomogeneousPoint point;
    double confidence = 0;
};

// topLeft, topRight, bottomRight, bottomLeft as fractions of the photo's width and height.
using Quad = std::array<Point, 4>;

std::optional<Point> lineIntersection(const DetectedLine &l1, const DetectedLine &l2);
std::optional<Point> leastSquaresIntersection(const std::vector<DetectedLine> &lines);
VanishingDirection estimateVanishingDirection(
    const std::vector<DetectedLine> &lines, double width, double height, bool vertical);
std::optional<Quad> rectifiedCrop(const VanishingDirection &horizontal, const VanishingDirection &vertical,
    double width, double height, bool ultraWide);
std::optional<Quad> surfaceQuadrilateral(const std::vector<DetectedLine> &verticals,
    const std::vector<DetectedLine> &horizontals, double width, double height);
bool validQuad(const std::vector<Point> &points);
double quadArea(const std::vector<Point> &points);

} // namespace perspective_detail
