/*
 * Solves the projective mapping between the four corners of a correction and the unit square, and
 * uses it to move or turn marks in a document. The constructor solves both directions once and
 * keeps the coefficients; toPlane and toSource apply them point by point. Correcting a document
 * sends its points through correctPoint, and one point off the plane fails the whole call.
 * Aligning to the plane levels a line in plane coordinates and maps it back, while aligning to
 * guides works in photo pixels and needs no plane. Both alignments filter lines with leftAlone and
 * finish in withAlignedLines, which validates the result.
 */
#include "perspective/viewer_perspective_geometry.h"

#include "contract/model_errors.h"

#include <cmath>

namespace {

constexpr double kPivotLimit = 1e-12;
constexpr double kDenominatorLimit = 1e-12;
// Slack for rounding: a corner mapped to 1.00000005 still counts as inside, and clamping brings it
// back later.
constexpr double kInsideMargin = 1e-7;
constexpr double kSamePoint = 1e-9;
// Compared with a squared length in normalized units, so 1e-8 stands for a length of 0.0001 of the
// photo.
constexpr double kDegenerateAlignedLine = 1e-8;
// Both no-change limits apply to the sum from totalMove, not to the shift of a single coordinate.
constexpr double kPlaneNoChange = 1e-7;
constexpr double kGuideNoChange = 1e-8;

const QString kOutsidePlane = QStringLiteral(
    "Izbrani vogali bi odrezali obstoječe oznake. Razširi izbrano ravnino, da bodo vse oznake znotraj nje.");
const QString kLeavesPhoto = QStringLiteral(
    "Ta smer bi premaknila del kote iz fotografije. Izberi bližji rob ali prilagodi samo izbrano koto.");

// The eight-parameter plane homography (h8 = 1).
class Homography
{
public:
    explicit Homography(const std::array<double, 8> &coefficients)
        : m_h(coefficients)
    {
    }

    // The homography that maps from[i] to to[i].
    static Homography between(const std::array<NormalizedPoint, 4> &from, const std::array<NormalizedPoint, 4> &to)
    {
        // Eight equations in eight unknowns, with the right-hand side in column 8. Each point pair
        // gives two rows, made by multiplying u = (h0x + h1y + h2) / (h6x + h7y + 1) out, and
        // likewise for v. Example: x = 1, y = 0 and u = 0.5 give the top row 1, 0, 1, 0, 0, 0,
        // -0.5, 0, 0.5.
        double a[8][9];
        for (int i = 0; i < 4; ++i) {
            const double x = from[i].x, y = from[i].y, u = to[i].x, v = to[i].y;
            const double top[9] = { x, y, 1, 0, 0, 0, -u * x, -u * y, u };
            const double bottom[9] = { 0, 0, 0, x, y, 1, -v * x, -v * y, v };
            std::copy(top, top + 9, a[2 * i]);
            std::copy(bottom, bottom + 9, a[2 * i + 1]);
        }
        // Gauss-Jordan elimination: each round leaves column c with a single 1 on the diagonal.
        for (int c = 0; c < 8; ++c) {
            int pivot = c;
            // The row with the largest entry becomes the pivot row. The swap is needed for
            // ordinary input too: when the unit square is the source, its first corner (0, 0) puts
            // a zero in the first pivot place.
            for (int r = c + 1; r < 8; ++r) {
                if (std::abs(a[r][c]) > std::abs(a[pivot][c]))
                    pivot = r;
            }
            if (pivot != c)
                std::swap(a[pivot], a[c]);
            // Written as a negated comparison so that NaN is rejected together with pivots near
            // zero, which arise when the corners do not determine a mapping.
            if (!(std::abs(a[c][c]) >= kPivotLimit))
                throw FormatException(QStringLiteral("Ravnina ni veljavna."));
            // Copied first, because the loop overwrites a[c][c] with 1 in its first step; the
            // factor f below is copied for the same reason.
            const double divisor = a[c][c];
            for (int k = c; k < 9; ++k)
                a[c][k] /= divisor;
            // Rows above the pivot are cleared as well as those below, so no back substitution is
            // needed and column 8 ends up holding the solution.
            for (int j = 0; j < 8; ++j) {
                if (j == c)
                    continue;
                const double f = a[j][c];
                for (int k = c; k < 9; ++k)
                    a[j][k] -= f * a[c][k];
            }
        }
        std::array<double, 8> h {};
        for (int r = 0; r < 8; ++r)
            h[r] = a[r][8];
        return Homography(h);
    }

    NormalizedPoint map(NormalizedPoint point) const
    {
        // The denominator varies with the point, which is what makes the mapping a perspective
        // one. Where it reaches zero the point has no finite image, so values near zero and NaN
        // throw instead of being divided by.
        const double w = m_h[6] * point.x + m_h[7] * point.y + 1;
        if (!(std::abs(w) >= kDenominatorLimit))
            throw FormatException(QStringLiteral("Ravnina je preveč popačena."));
        return { (m_h[0] * point.x + m_h[1] * point.y + m_h[2]) / w,
            (m_h[3] * point.x + m_h[4] * point.y + m_h[5]) / w };
    }

    const std::array<double, 8> &coefficients() const { return m_h; }

private:
    std::array<double, 8> m_h;
};

// Listed in the same order as cornersOf, because between() pairs points by index; changing one
// order alone would twist or mirror the plane.
const std::array<NormalizedPoint, 4> kUnitSquare { NormalizedPoint { 0, 0 }, NormalizedPoint { 1, 0 },
    NormalizedPoint { 1, 1 }, NormalizedPoint { 0, 1 } };

std::array<NormalizedPoint, 4> cornersOf(const PhotoPerspectiveCorrection &correction)
{
    return { correction.topLeft, correction.topRight, correction.bottomRight, correction.bottomLeft };
}

bool inside(NormalizedPoint point)
{
    const auto within
        = [](double value) { return std::isfinite(value) && value >= -kInsideMargin && value <= 1 + kInsideMargin; };
    return within(point.x) && within(point.y);
}

bool samePoint(NormalizedPoint a, NormalizedPoint b)
{
    // Sums the two coordinate differences instead of taking the straight distance, which is enough
    // to tell rounding noise from a real offset.
    return std::abs(a.x - b.x) + std::abs(a.y - b.y) < kSamePoint;
}

double totalMove(const MeasurementLine &line, NormalizedPoint start, NormalizedPoint end)
{
    return std::abs(start.x - line.start.x) + std::abs(start.y - line.start.y) + std::abs(end.x - line.end.x)
        + std::abs(end.y - line.end.y);
}

// Hidden, unselected, locked, invisible, on a hidden or locked layer, or on a locked node.
bool leftAlone(const MeasurementDocument &document, const MeasurementLine &line, const QSet<QString> &hiddenLineIds,
    const std::optional<QString> &selectedLineId)
{
    if (hiddenLineIds.contains(line.id))
        return true;
    // Without a selection, every line that passes the other tests is a candidate.
    if (selectedLineId && *selectedLineId != line.id)
        return true;
    if (line.isLocked || !line.isVisible)
        return true;
    if (!document.isLayerVisible(line.layerId) || document.isLayerLocked(line.layerId))
        return true;
    // One locked end is enough to hold the line, since turning it would move both ends.
    return (line.startNodeId && document.lockedNodeIds.contains(*line.startNodeId))
        || (line.endNodeId && document.lockedNodeIds.contains(*line.endNodeId));
}

// Clamping removes the small overshoot that inside() tolerates. The ends leave their old
// positions, so node links and dimension anchors are dropped rather than left pointing at places
// the line no longer touches.
MeasurementLine alignedLine(const MeasurementLine &line, NormalizedPoint start, NormalizedPoint end)
{
    return line.copyWith({ .start = start.clamped(),
        .end = end.clamped(),
        .isOrthogonalDimension = false,
        .clearDimensionAnchors = true,
        .clearStartNodeId = true,
        .clearEndNodeId = true });
}

// The document with the changed lines; areas calibrated on a changed line lose their calibration.
MeasurementDocument withAlignedLines(
    const MeasurementDocument &document, QList<MeasurementLine> lines, const QSet<QString> &changed)
{
    QList<SketchArea> areas;
    areas.reserve(document.areas.size());
    for (const SketchArea &area : document.areas) {
        if (area.referenceLineId && changed.contains(*area.referenceLineId))
            areas.append(area.copyWith({ .clearCalibration = true }));
        else
            areas.append(area);
    }
    MeasurementDocument result = document.copyWith({ .lines = std::move(lines), .areas = std::move(areas) });
    // Checked before it is handed out, so a result that breaks the document's rules leaves as an
    // exception.
    result.validate();
    return result;
}

} // namespace

ViewerPerspectiveGeometry::ViewerPerspectiveGeometry(const PhotoPerspectiveCorrection &correction)
    : m_correction(correction)
{
    // Runs before the solver, so that corners the correction itself rejects never reach the
    // elimination.
    correction.validate();
    m_toPlane = Homography::between(cornersOf(correction), kUnitSquare).coefficients();
    m_toSource = Homography::between(kUnitSquare, cornersOf(correction)).coefficients();
}

NormalizedPoint ViewerPerspectiveGeometry::toPlane(NormalizedPoint point) const
{
    return Homography(m_toPlane).map(point);
}

NormalizedPoint ViewerPerspectiveGeometry::toSource(NormalizedPoint point) const
{
    return Homography(m_toSource).map(point);
}

// Plane coordinates serve directly as normalized coordinates of the corrected photo. A point
// beyond the margin throws, which stops the whole correction instead of silently moving a mark to
// the edge.
NormalizedPoint ViewerPerspectiveGeometry::correctPoint(NormalizedPoint point) const
{
    const NormalizedPoint mapped = toPlane(point);
    if (!inside(mapped))
        throw FormatException(kOutsidePlane);
    return mapped.clamped();
}

MeasurementDocument ViewerPerspectiveGeometry::correctDocument(const MeasurementDocument &document) const
{
    QList<MeasurementLine> lines;
    lines.reserve(document.lines.size());
    for (const MeasurementLine &line : document.lines) {
        // An anchor apart from its line end means the end does not sit on the anchored point, so
        // that end is detached from its node. An anchor that coincides with the end leaves the
        // link in place.
        const bool clearStart = line.dimensionStartAnchor && !samePoint(*line.dimensionStartAnchor, line.start);
        const bool clearEnd = line.dimensionEndAnchor && !samePoint(*line.dimensionEndAnchor, line.end);
        // Detaching from a locked node would make the line movable, so the lock passes to the line
        // itself.
        const bool locksStart = clearStart && line.startNodeId && document.lockedNodeIds.contains(*line.startNodeId);
        const bool locksEnd = clearEnd && line.endNodeId && document.lockedNodeIds.contains(*line.endNodeId);
        lines.append(line.copyWith({ .start = correctPoint(line.start),
            .end = correctPoint(line.end),
            .isLocked = line.isLocked || locksStart || locksEnd,
            .isOrthogonalDimension = false,
            .clearDimensionAnchors = true,
            .clearStartNodeId = clearStart,
            .clearEndNodeId = clearEnd }));
    }
    QList<SketchTextNote> notes;
    notes.reserve(document.textNotes.size());
    for (const SketchTextNote &note : document.textNotes)
        notes.append(note.copyWith({ .position = correctPoint(note.position) }));
    QList<SketchMarker> markers;
    markers.reserve(document.markers.size());
    for (const SketchMarker &marker : document.markers)
        markers.append(marker.copyWith({ .position = correctPoint(marker.position) }));
    QList<SketchArea> areas;
    areas.reserve(document.areas.size());
    for (const SketchArea &area : document.areas) {
        QList<NormalizedPoint> points;
        points.reserve(area.points.size());
        for (const NormalizedPoint &point : area.points)
            points.append(correctPoint(point));
        // A perspective mapping scales differently from place to place, so a calibration made on
        // the source photo no longer holds.
        areas.append(area.copyWith({ .points = std::move(points), .clearCalibration = true }));
    }
    MeasurementDocument result = document.copyWith({ .lines = std::move(lines),
        .textNotes = std::move(notes),
        .markers = std::move(markers),
        .areas = std::move(areas) });
    result.validate();
    return result;
}

// Height comes before width in the parameters; both are doubles, so swapped arguments would
// compile and give wrong proportions.
MeasurementDocument ViewerPerspectiveGeometry::alignDimensions(const MeasurementDocument &document,
    const QSet<QString> &hiddenLineIds, double photoHeight, double photoWidth,
    const std::optional<QString> &selectedLineId) const
{
    // The negated comparisons also reject NaN.
    if (!(photoWidth >= 1) || !(photoHeight >= 1))
        throw FormatException(QStringLiteral("Velikost fotografije ni veljavna."));
    const auto length = [&](NormalizedPoint a, NormalizedPoint b) {
        return std::hypot((b.x - a.x) * photoWidth, (b.y - a.y) * photoHeight);
    };
    const PhotoPerspectiveCorrection &c = m_correction;
    // Opposite sides are averaged to estimate the plane's proportions in pixels. Without them, a
    // unit step across and a unit step down would count as equally long on a plane of any shape.
    const double planeWidth = (length(c.topLeft, c.topRight) + length(c.bottomLeft, c.bottomRight)) / 2;
    const double planeHeight = (length(c.topLeft, c.bottomLeft) + length(c.topRight, c.bottomRight)) / 2;

    QList<MeasurementLine> lines;
    lines.reserve(document.lines.size());
    QSet<QString> changed;
    for (const MeasurementLine &line : document.lines) {
        if (leftAlone(document, line, hiddenLineIds, selectedLineId)) {
            lines.append(line);
            continue;
        }
        const NormalizedPoint s = toPlane(line.start);
        const NormalizedPoint e = toPlane(line.end);
        // A line that reaches beyond the plane is kept as it is, unlike in correctDocument, where
        // such a point fails the call.
        if (!inside(s) || !inside(e)) {
            lines.append(line);
            continue;
        }
        NormalizedPoint alignedStart = s;
        NormalizedPoint alignedEnd = e;
        // The longer extent in estimated pixels picks the axis, and a tie goes to horizontal. On a
        // plane of 900 by 300, a line spanning 0.2 across and 0.4 down compares 180 with 120 and
        // is levelled. Ends at v 0.40 and 0.44 both move to 0.42 and keep their u.
        if (std::abs(e.x - s.x) * planeWidth >= std::abs(e.y - s.y) * planeHeight) {
            alignedStart.y = alignedEnd.y = (s.y + e.y) / 2;
        } else {
            alignedStart.x = alignedEnd.x = (s.x + e.x) / 2;
        }
        const NormalizedPoint start = toSource(alignedStart);
        const NormalizedPoint end = toSource(alignedEnd);
        const double dx = end.x - start.x;
        const double dy = end.y - start.y;
        // Lines that would leave the photo, shrink to almost a point or barely move are kept
        // untouched, so they also keep their nodes, their anchors and the calibration of areas
        // that refer to them.
        if (!inside(start) || !inside(end) || dx * dx + dy * dy < kDegenerateAlignedLine
            || totalMove(line, start, end) < kPlaneNoChange) {
            lines.append(line);
            continue;
        }
        changed.insert(line.id);
        lines.append(alignedLine(line, start, end));
    }
    return withAlignedLines(document, std::move(lines), changed);
}

// Turns each line about its midpoint to the direction of a guide and keeps its pixel length. The
// work is done in pixels because normalized x and y have different scales on a photo that is not
// square, which would distort angles.
MeasurementDocument ViewerPerspectiveGeometry::alignToEdgeGuides(const MeasurementDocument &document,
    const QList<PhotoEdgeGuide> &guides, const QSet<QString> &hiddenLineIds, double photoHeight, double photoWidth,
    const std::optional<QString> &selectedLineId)
{
    if (!(photoWidth >= 1) || !(photoHeight >= 1) || guides.isEmpty())
        throw FormatException(QStringLiteral("Najprej označi rob na fotografiji."));
    for (const PhotoEdgeGuide &guide : guides)
        guide.validate();
    const double w = photoWidth;
    const double h = photoHeight;

    QList<MeasurementLine> lines;
    lines.reserve(document.lines.size());
    QSet<QString> changed;
    for (const MeasurementLine &line : document.lines) {
        if (leftAlone(document, line, hiddenLineIds, selectedLineId)) {
            lines.append(line);
            continue;
        }
        const double gx = (line.end.x - line.start.x) * w;
        const double gy = (line.end.y - line.start.y) * h;
        const PhotoEdgeAxis axis = std::abs(gx) >= std::abs(gy) ? PhotoEdgeAxis::horizontal : PhotoEdgeAxis::vertical;
        const PhotoEdgeGuide *match = nullptr;
        // With one line selected and one guide marked, the pairing is unambiguous, so the guide
        // applies even if its axis differs from the line's. Otherwise the first guide with the
        // line's axis wins, which makes the list order matter.
        if (selectedLineId && guides.size() == 1) {
            match = &guides.front();
        } else {
            for (const PhotoEdgeGuide &guide : guides) {
                if (guide.axis == axis) {
                    match = &guide;
                    break;
                }
            }
        }
        if (!match) {
            lines.append(line);
            continue;
        }
        double dx = (match->end.x - match->start.x) * w;
        double dy = (match->end.y - match->start.y) * h;
        const double g = std::hypot(dx, dy);
        const double l = std::hypot(gx, gy);
        // Too short to give a usable direction; this also keeps the division by g below away from
        // zero.
        if (l < 1 || g < 2) {
            lines.append(line);
            continue;
        }
        // A guide may have been drawn the opposite way. A negative dot product reveals this, and
        // flipping the direction keeps the line from turning by more than a right angle and
        // exchanging its ends.
        if (gx * dx + gy * dy < 0) {
            dx = -dx;
            dy = -dy;
        }
        const double cx = (line.start.x + line.end.x) * w / 2;
        const double cy = (line.start.y + line.end.y) * h / 2;
        // Half the line's length along the guide. For a guide of (30, 40), g is 50; a line of 100
        // pixels gets hx = 30 and hy = 40, so the ends lie (60, 80) apart, again 100 pixels.
        const double hx = dx / g * l / 2;
        const double hy = dy / g * l / 2;
        const NormalizedPoint start { (cx - hx) / w, (cy - hy) / h };
        const NormalizedPoint end { (cx + hx) / w, (cy + hy) / h };
        // Throws for the whole call, even if other lines would fit, whereas alignDimensions skips
        // such a line.
        if (!inside(start) || !inside(end))
            throw FormatException(kLeavesPhoto);
        if (totalMove(line, start, end) < kGuideNoChange) {
            lines.append(line);
            continue;
        }
        changed.insert(line.id);
        lines.append(alignedLine(line, start, end));
    }
    return withAlignedLines(document, std::move(lines), changed);
}
