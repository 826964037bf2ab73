/*
 * Moves the ends of measurement lines and measures areas on points stored as fractions of the
 * image's sides. Angles and offsets are meaningful only in pixels, so the line code scales points
 * by width and height, works there and divides the result back. An endpoint move goes through
 * copyWithMeasurementEndpoint, which for an aligned dimension calls reprojectAlignedDimension and
 * then projectAlignedDimension. The records are not changed in place: each move returns an altered
 * copy. Value texts rely on formatFixedDecimal for their rounding.
 */
#include "contract/document_geometry.h"

#include "contract/contract_support.h"
#include "contract/decimal_format.h"

#include <cmath>
#include <limits>

using contract_support::distance;
using contract_support::kAxisTolerance;

namespace {

// Below this a sine, cosine or step counts as zero, and the division by it is skipped.
constexpr double kNearZero = 1e-12;

// Compares in the total order in which -0 lies below +0 and a value that is not a number lies
// above every number.
int compareTotal(double a, double b)
{
    if (a < b)
        return -1;
    if (a > b)
        return 1;
    if (a == b) {
        const bool aNegative = std::signbit(a);
        const bool bNegative = std::signbit(b);
        if (a != 0 || aNegative == bNegative)
            return 0;
        return aNegative ? -1 : 1;
    }
    // Only a NaN on at least one side gets this far, since all other pairs were settled above.
    const bool aNan = std::isnan(a);
    const bool bNan = std::isnan(b);
    if (aNan && bNan)
        return 0;
    return aNan ? 1 : -1;
}

// `value` limited to lower..upper in the total order above. An empty range (lower above upper)
// gives one of its ends rather than failing.
double limitTotal(double value, double lower, double upper)
{
    if (compareTotal(value, lower) < 0)
        return lower;
    if (compareTotal(value, upper) > 0)
        return upper;
    return value;
}

// An image side in pixels; anything below 1 (or not a number) counts as 1.
double pixelSide(double side)
{
    return side >= 1 ? side : 1.0;
}

// The borders 0 and 1 themselves count as inside.
bool isOutsideImage(NormalizedPoint point)
{
    return std::isnan(point.x) || std::isnan(point.y) || point.x < 0 || point.x > 1 || point.y < 0 || point.y > 1;
}

// Starts unbounded, so an axis that sets no limit leaves the range as it is.
struct OffsetRange
{
    double lower = -std::numeric_limits<double>::infinity();
    double upper = std::numeric_limits<double>::infinity();
};

// The offsets o for which the pixel point along * u + o * (-sin, cos) lies inside the image.
OffsetRange insideOffsets(double along, double cosTheta, double sinTheta, double width, double height)
{
    OffsetRange range;
    // From 0 <= along * cos - o * sin <= width. For a horizontal line the sine is 0 and x does not
    // depend on o, so only the y limits below apply: with height 600 the offsets are 0..600. The
    // division can swap the two ends, hence min and max.
    if (std::fabs(sinTheta) >= kNearZero) {
        const double a = (0 - along * cosTheta) / -sinTheta;
        const double b = (width - along * cosTheta) / -sinTheta;
        range.lower = std::min(a, b);
        range.upper = std::max(a, b);
    }
    if (std::fabs(cosTheta) >= kNearZero) {
        const double a = (0 - along * sinTheta) / cosTheta;
        const double b = (height - along * sinTheta) / cosTheta;
        range.lower = std::max(range.lower, std::min(a, b));
        range.upper = std::min(range.upper, std::max(a, b));
    }
    return range;
}

} // namespace

// The total order settles the odd cases: NaN becomes 1 and -0 becomes +0.
NormalizedPoint NormalizedPoint::clamped() const
{
    return { limitTotal(x, 0.0, 1.0), limitTotal(y, 0.0, 1.0) };
}

// Mind the argument order: the end anchor comes before the start anchor, and the offset stands
// between width and height. The types match, so the compiler will not notice a swap.
std::pair<NormalizedPoint, NormalizedPoint> projectAlignedDimension(NormalizedPoint endAnchor,
    NormalizedPoint startAnchor, double directionRadians, double imageWidth, double offsetPixels, double imageHeight)
{
    const double width = pixelSide(imageWidth);
    const double height = pixelSide(imageHeight);
    const double cosTheta = std::cos(directionRadians);
    const double sinTheta = std::sin(directionRadians);

    // An anchor's position along the line is its dot product with the direction (cos, sin), in
    // pixels.
    const double alongStart = startAnchor.x * width * cosTheta + startAnchor.y * height * sinTheta;
    const double alongEnd = endAnchor.x * width * cosTheta + endAnchor.y * height * sinTheta;

    const OffsetRange startRange = insideOffsets(alongStart, cosTheta, sinTheta, width, height);
    const OffsetRange endRange = insideOffsets(alongEnd, cosTheta, sinTheta, width, height);
    OffsetRange range { std::max(startRange.lower, endRange.lower), std::min(startRange.upper, endRange.upper) };
    // No offset may suit both feet. In a 200 x 100 image at 45 degrees, the corner (0, 0) allows
    // only 0 and the opposite corner only about -70.7. The start then wins, and the end is
    // shortened below.
    if (range.lower > range.upper)
        range = startRange;
    const double offset = limitTotal(offsetPixels, range.lower, range.upper);

    const double x0 = (alongStart * cosTheta - offset * sinTheta) / width;
    const double y0 = (alongStart * sinTheta + offset * cosTheta) / height;
    // Both feet share one offset, so the end differs from the start only by the distance along the
    // direction.
    const double dx = cosTheta * (alongEnd - alongStart) / width;
    const double dy = sinTheta * (alongEnd - alongStart) / height;

    // Shorten the end so that it stays inside the image.
    double k = 1;
    // k is the fraction of the step at which the line meets the first border. In the corner
    // example dx is 0.75 and dy 1.5, so k is 1 / 1.5 and the end lands on (0.5, 1).
    if (dx > kNearZero)
        k = std::min(k, (1 - x0) / dx);
    else if (dx < -kNearZero)
        k = std::min(k, -x0 / dx);
    if (dy > kNearZero)
        k = std::min(k, (1 - y0) / dy);
    else if (dy < -kNearZero)
        k = std::min(k, -y0 / dy);
    k = limitTotal(k, 0.0, 1.0);

    return { NormalizedPoint { x0, y0 }.clamped(), NormalizedPoint { x0 + k * dx, y0 + k * dy }.clamped() };
}

// Direction and offset are read from the drawn line, not from the old anchors, so the line stays
// parallel to itself while its anchors move. An offset pulled in to fit the image becomes the
// starting offset of the next call. Lines without anchors and orthogonal ones come back unchanged.
MeasurementLine MeasurementLine::reprojectAlignedDimension(
    NormalizedPoint startAnchor, NormalizedPoint endAnchor, double imageWidth, double imageHeight) const
{
    if (!hasDimensionAnchors() || isOrthogonalDimension)
        return *this;
    const double width = pixelSide(imageWidth);
    const double height = pixelSide(imageHeight);

    // Direction and perpendicular offset of the line as drawn now, in pixel space.
    const double theta = std::atan2((end.y - start.y) * height, (end.x - start.x) * width);
    // The drawn start's dot product with the normal (-sin, cos): a horizontal line at y 0.25 in an
    // image 400 high has offset 100.
    const double offset = -start.x * width * std::sin(theta) + start.y * height * std::cos(theta);

    const auto [newStart, newEnd] = projectAlignedDimension(endAnchor, startAnchor, theta, width, offset, height);
    MeasurementLine result = *this;
    result.start = newStart;
    result.end = newEnd;
    result.dimensionStartAnchor = startAnchor;
    result.dimensionEndAnchor = endAnchor;
    return result;
}

// Whichever kind of line it is, the moved end loses its node id, because it no longer sits where
// that node is known to be; the other end keeps its own.
MeasurementLine MeasurementLine::copyWithMeasurementEndpoint(
    NormalizedPoint point, MeasurementEndpoint endpoint, double imageWidth, double imageHeight) const
{
    if (isOutsideImage(point))
        point = point.clamped();
    const bool movesStart = endpoint == MeasurementEndpoint::start;

    MeasurementLine result = *this;
    if (!hasDimensionAnchors()) {
        (movesStart ? result.start : result.end) = point;
    } else if (isOrthogonalDimension) {
        // The drawn line keeps its axis and offset; the measured point follows the pointer.
        const bool vertical = std::fabs(start.y - end.y) > kAxisTolerance;
        // Dragging the end of a horizontal line at y 0.2 to (0.7, 0.5) draws it at (0.7, 0.2) and
        // stores (0.7, 0.5) as the anchor.
        const NormalizedPoint drawn
            = vertical ? NormalizedPoint { start.x, point.y } : NormalizedPoint { point.x, start.y };
        (movesStart ? result.start : result.end) = drawn;
        (movesStart ? result.dimensionStartAnchor : result.dimensionEndAnchor) = point;
    } else {
        const NormalizedPoint startAnchor = movesStart ? point : *dimensionStartAnchor;
        const NormalizedPoint endAnchor = movesStart ? *dimensionEndAnchor : point;
        // Both drawn ends may shift although one anchor moved, since the offset must fit both
        // feet.
        result = reprojectAlignedDimension(startAnchor, endAnchor, imageWidth, imageHeight);
    }
    (movesStart ? result.startNodeId : result.endNodeId).reset();
    return result;
}

QString MeasurementUnitLabel::format(MeasurementUnit unit, double valueMm, bool includeUnit)
{
    double divided = valueMm;
    int decimals = 0;
    QString unitText;
    switch (unit) {
    case MeasurementUnit::millimeter:
        unitText = QStringLiteral("mm");
        break;
    case MeasurementUnit::centimeter:
        divided = valueMm / 10;
        // Wholeness is tested before rounding: in metres 2000 gives "2 m", but 1999.9 gives "2.00
        // m".
        decimals = std::trunc(divided) == divided ? 0 : 1;
        unitText = QStringLiteral("cm");
        break;
    case MeasurementUnit::meter:
        divided = valueMm / 1000;
        decimals = std::trunc(divided) == divided ? 0 : 2;
        unitText = QStringLiteral("m");
        break;
    }
    QString text = formatFixedDecimal(divided, decimals);
    if (includeUnit)
        text += u' ' + unitText;
    return text;
}

QString MeasurementLine::formattedValueWithUnits(bool includeUnit) const
{
    // The placeholder stands in when either the value or its unit is absent, and never gets the
    // "Cca. " prefix.
    if (!valueMm || !displayUnit)
        return QStringLiteral("Čaka na meritev");
    const QString value = MeasurementUnitLabel::format(*displayUnit, *valueMm, includeUnit);
    return isApproximate ? QStringLiteral("Cca. ") + value : value;
}

SketchManualLineDecoration MeasurementLine::effectiveManualDecoration() const
{
    if (source != MeasurementSource::manual || !valueMm)
        return SketchManualLineDecoration::none;
    // A measured manual line without an appearance is hatched.
    return appearance ? appearance->manualDecoration : SketchManualLineDecoration::hatch;
}

double SketchArea::normalizedPerimeter() const
{
    const qsizetype count = points.size();
    double sum = 0;
    // The modulo closes the outline from the last point to the first. With no points the loop
    // never runs, so there is no division by zero and the sum is 0.
    for (qsizetype i = 0; i < count; ++i)
        sum += distance(points[i], points[(i + 1) % count]);
    return sum;
}

double SketchArea::normalizedArea() const
{
    const qsizetype count = points.size();
    double sum = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const NormalizedPoint &a = points[i];
        const NormalizedPoint &b = points[(i + 1) % count];
        // Shoelace formula: a rectangle of 0.5 by 0.4 sums to 0.4 in size, halved to 0.2. The sign
        // depends only on the drawing direction, so it is dropped at the end.
        sum += a.x * b.y - b.x * a.y;
    }
    return sum == 0 ? 0.0 : std::fabs(sum) / 2;
}

std::optional<double> SketchArea::perimeterMm() const
{
    if (!scaleMmPerNormalizedUnit)
        return std::nullopt;
    return normalizedPerimeter() * *scaleMmPerNormalizedUnit;
}

std::optional<double> SketchArea::areaMm2() const
{
    if (!scaleMmPerNormalizedUnit)
        return std::nullopt;
    const double scale = *scaleMmPerNormalizedUnit;
    // An area takes the scale twice: 0.2 at 10000 mm per unit is 20,000,000 mm², or 20 m².
    return normalizedArea() * scale * scale;
}
