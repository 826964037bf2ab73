/*
 * Turns detected lines into a crop quadrilateral by projective geometry.
 * estimateVanishingDirection finds where a group of lines meets, and rectifiedCrop uses two such
 * points to straighten the photo, fit a rectangle and map it back; surfaceQuadrilateral intersects
 * four border lines directly instead. Both finish in normalizedValid, which converts pixels to
 * fractions and rejects shapes that are too small or not convex. Homogeneous points with w = 0
 * stand for directions, so parallel lines fit the same formulas.
 */
#include "perspective/perspective_quad_detail.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace perspective_detail {

namespace {

constexpr double kParallel = 1e-5;
constexpr double kSingular = 1e-6;
constexpr double kFarthestPair = 20;
constexpr double kResidualScale = 18;
constexpr double kBeyondBand = 0.08;
constexpr double kFarthestPointDiagonals = 14;
constexpr double kSmallestArea = 0.08;
constexpr double kCornerTurn = 1e-5;

double distance(const DetectedLine &line, const Point &p)
{
    // This is a distance in pixels only because a and b form a unit normal, as houghLines
    // supplies.
    return std::abs(line.a * p.x + line.b * p.y + line.c);
}

std::optional<Quad> normalizedValid(const Quad &pixels, double width, double height)
{
    Quad out;
    // Clamping comes before validation, since pulling outlying corners to the border can flatten
    // the shape or shrink its area below the limit.
    for (int i = 0; i < 4; ++i)
        out[i] = { std::clamp(pixels[i].x / width, 0.005, 0.995), std::clamp(pixels[i].y / height, 0.005, 0.995) };
    if (!validQuad({ out.begin(), out.end() }))
        return std::nullopt;
    return out;
}

} // namespace

double DetectedLine::verticalDistanceDegrees() const
{
    return std::abs(angle - std::numbers::pi / 2) * 180 / std::numbers::pi;
}

double Point::distanceToCenter(double width, double height) const
{
    return std::hypot(x - width / 2, y - height / 2);
}

std::optional<Point> ProjectiveMatrix::map(double x, double y) const
{
    const HomogeneousPoint p { x, y, 1 };
    const double d = r3.dot(p);
    if (std::abs(d) < 1e-9)
        return std::nullopt;
    return Point { r1.dot(p) / d, r2.dot(p) / d };
}

std::optional<ProjectiveMatrix> ProjectiveMatrix::inverse() const
{
    // Columns of the adjugate are the cross products of row pairs.
    const HomogeneousPoint c0 = r2.cross(r3);
    const HomogeneousPoint c1 = r3.cross(r1);
    const HomogeneousPoint c2 = r1.cross(r2);
    const double det = r1.dot(c0);
    if (std::abs(det) < 1e-12)
        return std::nullopt;
    return ProjectiveMatrix { { c0.x / det, c1.x / det, c2.x / det }, { c0.y / det, c1.y / det, c2.y / det },
        { c0.w / det, c1.w / det, c2.w / det } };
}

std::optional<Point> lineIntersection(const DetectedLine &l1, const DetectedLine &l2)
{
    // For unit normals this is the sine of the angle between the lines. The lines x = 100, as (1,
    // 0, -100), and y = 50, as (0, 1, -50), give 1 and the point (100, 50).
    const double det = l1.a * l2.b - l2.a * l1.b;
    if (std::abs(det) < kParallel)
        return std::nullopt;
    return Point { (l1.b * l2.c - l2.b * l1.c) / det, (l1.c * l2.a - l2.c * l1.a) / det };
}

std::optional<Point> leastSquaresIntersection(const std::vector<DetectedLine> &lines)
{
    double saa = 0, sab = 0, sbb = 0, sac = 0, sbc = 0;
    for (const DetectedLine &l : lines) {
        // The sums form the normal equations for the least weighted squared distance. The square
        // root tempers dominant lines: strengths 100 and 25 weigh 10 and 5.
        const double s = std::sqrt(l.strength);
        saa += s * l.a * l.a;
        sab += s * l.a * l.b;
        sbb += s * l.b * l.b;
        sac += s * l.a * l.c;
        sbc += s * l.b * l.c;
    }
    const double det = saa * sbb - sab * sab;
    if (std::abs(det) < kSingular)
        return std::nullopt;
    return Point { (sab * sbc - sbb * sac) / det, (sab * sac - saa * sbc) / det };
}

// Tries the crossing of each pair of lines, keeps the one whose nearby lines have the most total
// strength and refines it by least squares. Without a suitable point, the lines' average direction
// serves as a point at infinity.
VanishingDirection estimateVanishingDirection(
    const std::vector<DetectedLine> &lines, double width, double height, bool vertical)
{
    const double diagonal = std::hypot(width, height);
    std::optional<Point> bestPoint;
    std::vector<DetectedLine> bestInliers;
    double bestSupport = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        for (size_t j = i + 1; j < lines.size(); ++j) {
            const std::optional<Point> p = lineIntersection(lines[i], lines[j]);
            if (!p || !std::isfinite(p->x) || !std::isfinite(p->y) || std::abs(p->x) > kFarthestPair * width
                || std::abs(p->y) > kFarthestPair * height)
                continue;
            // An angle error shifts a line more the farther it is extended, so the tolerance grows
            // with distance: 2000 pixels from the centre it is 11.2. The cap at eight diagonals
            // bounds it for remote points.
            const double tolerance = 0.004 * std::min(8 * diagonal, p->distanceToCenter(width, height)) + 3.2;
            std::vector<DetectedLine> inliers;
            double support = 0;
            for (const DetectedLine &l : lines) {
                if (distance(l, *p) <= tolerance) {
                    inliers.push_back(l);
                    support += l.strength;
                }
            }
            if (!bestPoint || support > bestSupport) {
                bestPoint = p;
                bestSupport = support;
                bestInliers = std::move(inliers);
            }
        }
    }
    double total = 0;
    for (const DetectedLine &l : lines)
        total += l.strength;

    if (bestPoint && bestInliers.size() >= 2) {
        const Point r = leastSquaresIntersection(bestInliers).value_or(*bestPoint);
        double residual = 0;
        for (const DetectedLine &l : bestInliers)
            residual += distance(l, r);
        residual /= double(bestInliers.size());
        // All of the strength, a mean residual of 9 pixels and 3 inliers give 0.52 + 0.14 + 0.1 =
        // 0.76.
        const double confidence = std::clamp(0.52 * bestSupport / std::max(total, 0.001)
                + 0.28 * std::clamp(1 - residual / kResidualScale, 0.0, 1.0)
                + 0.2 * std::clamp(double(bestInliers.size()) / 6, 0.0, 1.0),
            0.16, 0.98);
        // A vanishing point inside the photo would put the line that rectifiedCrop sends to
        // infinity across the picture. At height 1000 a vertical point needs y below -80 or above
        // 1080.
        const bool beyond = vertical ? r.y < -kBeyondBand * height || r.y > (1 + kBeyondBand) * height
                                     : r.x < -kBeyondBand * width || r.x > (1 + kBeyondBand) * width;
        if (r.distanceToCenter(width, height) <= kFarthestPointDiagonals * diagonal && beyond)
            return { { r.x, r.y, 1 }, confidence };
    }

    double dx = 0, dy = 0, strength = 0;
    for (const DetectedLine &l : lines) {
        // The direction along a line is its normal turned by a quarter. Its sign is arbitrary, so
        // it is made to point down or right; otherwise opposite directions would cancel in the
        // sum.
        double x = -l.b, y = l.a;
        if ((vertical && y < 0) || (!vertical && x < 0)) {
            x = -x;
            y = -y;
        }
        dx += x * l.strength;
        dy += y * l.strength;
        strength += l.strength;
    }
    const double length = std::hypot(dx, dy);
    if (strength > 0 && length > 0)
        return { { dx / length, dy / length, 0 }, std::min(0.4 + 0.055 * double(lines.size()), 0.78) };
    return { vertical ? HomogeneousPoint { 0, 1, 0 } : HomogeneousPoint { 1, 0, 0 }, 0.2 };
}

std::optional<Quad> rectifiedCrop(const VanishingDirection &horizontal, const VanishingDirection &vertical,
    double width, double height, bool ultraWide)
{
    const HomogeneousPoint c { width / 2, height / 2, 1 };
    // The line through both vanishing points, which the mapping sends to infinity. If it runs
    // through the centre, the centre has no finite image.
    HomogeneousPoint l = horizontal.point.cross(vertical.point);
    const double e = l.dot(c);
    if (std::abs(e) < 1e-9)
        return std::nullopt;
    if (e < 0)
        l = l.scaled(-1);
    const HomogeneousPoint g = l.scaled(1 / l.dot(c));
    // r1 and g both pass through the vertical vanishing point, so their ratio is constant along
    // any line through it and such lines become upright; r2 does the same for level lines. The
    // centre maps to (0, 0).
    const HomogeneousPoint r1 = vertical.point.cross(c);
    const HomogeneousPoint r2 = horizontal.point.cross(c);
    const ProjectiveMatrix m { r1, r2, g };

    const std::optional<Point> p0 = m.map(width / 2, height / 2);
    const std::optional<Point> px = m.map(width / 2 + 0.01 * width, height / 2);
    const std::optional<Point> py = m.map(width / 2, height / 2 + 0.01 * height);
    if (!p0 || !px || !py)
        return std::nullopt;
    const double dx = px->x - p0->x;
    const double dy = py->y - p0->y;
    if (std::abs(dx) < 1e-9 || std::abs(dy) < 1e-9)
        return std::nullopt;

    // Rescales so that 1% of the width or height at the centre becomes 0.01; a negative dx or dy
    // also undoes a mirrored axis. With both points at infinity along the axes, x becomes (x -
    // width / 2) / width.
    const ProjectiveMatrix m2 { r1.scaled(0.01 / dx), r2.scaled(0.01 / dy), g };
    const std::optional<ProjectiveMatrix> inverse = m2.inverse();
    if (!inverse)
        return std::nullopt;

    const double inset = (ultraWide ? 0.075 : 0.045) * std::min(width, height);
    const std::optional<Point> tl = m2.map(inset, inset);
    const std::optional<Point> tr = m2.map(width - inset, inset);
    const std::optional<Point> br = m2.map(width - inset, height - inset);
    const std::optional<Point> bl = m2.map(inset, height - inset);
    if (!tl || !tr || !br || !bl)
        return std::nullopt;
    // Taking the inner of the two mapped corners on each side gives an upright rectangle within
    // the straightened photo; if the sides cross, none fits.
    const double left = std::max(tl->x, bl->x);
    const double right = std::min(tr->x, br->x);
    const double top = std::max(tl->y, tr->y);
    const double bottom = std::min(bl->y, br->y);
    if (left >= right || top >= bottom)
        return std::nullopt;

    const double mx = 0.008 * (right - left);
    const double my = 0.008 * (bottom - top);
    // The rectangle is chosen in straightened space, but the result is the quadrilateral it covers
    // in the photo, hence the inverse.
    const std::optional<Point> corners[4] = { inverse->map(left + mx, top + my), inverse->map(right - mx, top + my),
        inverse->map(right - mx, bottom - my), inverse->map(left + mx, bottom - my) };
    Quad pixels;
    for (int i = 0; i < 4; ++i) {
        if (!corners[i])
            return std::nullopt;
        pixels[i] = *corners[i];
    }
    return normalizedValid(pixels, width, height);
}

std::optional<Quad> surfaceQuadrilateral(const std::vector<DetectedLine> &verticals,
    const std::vector<DetectedLine> &horizontals, double width, double height)
{
    if (verticals.size() < 2 || horizontals.size() < 2)
        return std::nullopt;
    // At equal strength a line nearer the centre wins: strength 100 counts 100 at the centre, 77.5
    // halfway out and 55 at the border.
    const auto weight = [](double strength, double m) { return strength * (0.55 + 0.45 * (1 - m)); };

    const DetectedLine *left = nullptr, *right = nullptr, *top = nullptr, *bottom = nullptr;
    double leftWeight = 0, rightWeight = 0, topWeight = 0, bottomWeight = 0;
    for (const DetectedLine &l : verticals) {
        if (std::abs(l.a) < 1e-6)
            continue;
        // Where the line crosses mid-height decides its side. The band from 48% to 52% belongs to
        // neither, so a line through the middle cannot become a border.
        const double xm = -(l.b * height / 2 + l.c) / l.a;
        const double w = weight(l.strength, std::clamp(std::abs(xm - width / 2) / (width / 2), 0.0, 1.0));
        if (xm < 0.48 * width && w > leftWeight) {
            left = &l;
            leftWeight = w;
        }
        if (xm > 0.52 * width && w > rightWeight) {
            right = &l;
            rightWeight = w;
        }
    }
    for (const DetectedLine &l : horizontals) {
        if (std::abs(l.b) < 1e-6)
            continue;
        const double ym = -(l.a * width / 2 + l.c) / l.b;
        const double w = weight(l.strength, std::clamp(std::abs(ym - height / 2) / (height / 2), 0.0, 1.0));
        if (ym < 0.48 * height && w > topWeight) {
            top = &l;
            topWeight = w;
        }
        if (ym > 0.52 * height && w > bottomWeight) {
            bottom = &l;
            bottomWeight = w;
        }
    }
    if (!left || !right || !top || !bottom)
        return std::nullopt;
    const std::optional<Point> corners[4] = { lineIntersection(*left, *top), lineIntersection(*right, *top),
        lineIntersection(*right, *bottom), lineIntersection(*left, *bottom) };
    Quad pixels;
    for (int i = 0; i < 4; ++i) {
        if (!corners[i])
            return std::nullopt;
        pixels[i] = *corners[i];
    }
    return normalizedValid(pixels, width, height);
}

// Expects fractions of the photo, since the area limit of 0.08 means 8% of it.
bool validQuad(const std::vector<Point> &p)
{
    if (p.size() != 4 || quadArea(p) < kSmallestArea)
        return false;
    int sign = 0;
    for (size_t i = 0; i < 4; ++i) {
        const Point &p0 = p[i], &p1 = p[(i + 1) % 4], &p2 = p[(i + 2) % 4];
        // The sign tells which way the outline turns at a corner. Four turns the same way mean a
        // convex shape, in either winding; a turn near zero means three corners almost in line.
        const double z = (p1.x - p0.x) * (p2.y - p1.y) - (p1.y - p0.y) * (p2.x - p1.x);
        if (std::abs(z) < kCornerTurn)
            return false;
        const int s = z > 0 ? 1 : -1;
        if (sign != 0 && s != sign)
            return false;
        sign = s;
    }
    return true;
}

// Shoelace formula: the corners must follow the outline, in either direction thanks to the
// absolute value. An empty list gives 0.
double quadArea(const std::vector<Point> &p)
{
    double sum = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        const Point &a = p[i], &b = p[(i + 1) % p.size()];
        sum += a.x * b.y - b.x * a.y;
    }
    return std::abs(sum) / 2;
}

} // namespace perspective_detail
