#include "src/floor_plan/dxf_drawing.h"

#include "contract/cancellation_token.h"
#include "src/floor_plan/coverage_mask.h"

#include <QColor>
#include <QList>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace {

constexpr int kLongSide = 2400;
constexpr int kShortSideMin = 900;

[[noreturn]] void throwInvalidBounds()
{
    throw FloorPlanImportException(FloorPlanImportFailure::unsupportedDxf, dxfWithoutBoundsText());
}

// The arc's start and sweep in Qt's degrees. Qt's angles run counter-clockwise on the screen, which
// after the Y flip is the drawing's counter-clockwise: the DXF angles carry over unchanged. Equal
// angles give the full circle.
std::pair<double, double> arcAngles(const DxfPrimitive &arc)
{
    double sweep = arc.endAngle() - arc.startAngle();
    if (!(sweep > 0))
        sweep += 360;
    if (!std::isfinite(sweep) || sweep > 360)
        sweep = 360;
    return { std::fmod(arc.startAngle(), 360.0), sweep };
}

// The most a chord of a circle or an arc may stray from the true curve, in pixels.
constexpr double kChordTolerance = 0.2;
// How many segments of a long polyline are drawn between two questions whether to stop.
constexpr size_t kSegmentsPerCancelCheck = 4096;

// A circle's start and sweep: the whole turn; an arc's as arcAngles gives them.
std::pair<double, double> curveAngles(const DxfPrimitive &curve)
{
    return curve.kind == DxfPrimitive::Kind::arc ? arcAngles(curve) : std::pair<double, double>(0, 360);
}

// How many chords keep a curve of `radius` pixels over `sweep` degrees within kChordTolerance: at
// least one for every 45 degrees, at most 65536.
int chordCount(double radius, double sweep)
{
    const double step = radius > kChordTolerance ? 2 * std::acos(1 - kChordTolerance / radius) : M_PI / 4;
    const double wanted = std::ceil(sweep * M_PI / 180 / std::min(step, M_PI / 4));
    return std::isfinite(wanted) ? int(std::clamp(wanted, 1.0, double(1 << 16))) : 1;
}

// The chords of `circle` (canvas centre and radius in pixels) from `start` over `sweep` degrees, in
// Qt's sense (counter-clockwise on the screen): `chord(from, to)` for each.
template <typename Chord> void forEachChord(QPointF center, double radius, double start, double sweep, Chord chord)
{
    const double sweepRadians = sweep * M_PI / 180;
    const int chords = chordCount(radius, sweep);
    const double startRadians = start * M_PI / 180;
    const double turn = sweepRadians / chords;
    const double cosTurn = std::cos(turn);
    const double sinTurn = std::sin(turn);
    // Turned by a rotation per chord: no sine per point. The Y axis points down.
    double x = radius * std::cos(startRadians);
    double y = radius * std::sin(startRadians);
    QPointF from(center.x() + x, center.y() - y);
    for (int i = 1; i <= chords; ++i) {
        QPointF to;
        if (i == chords) {
            const double end = startRadians + sweepRadians;
            to = QPointF(center.x() + radius * std::cos(end), center.y() - radius * std::sin(end));
        } else {
            const double turnedX = x * cosTurn - y * sinTurn;
            y = x * sinTurn + y * cosTurn;
            x = turnedX;
            to = QPointF(center.x() + x, center.y() - y);
        }
        chord(from, to);
        from = to;
    }
}

// Every stroke of one primitive in canvas pixels: a segment as itself, a circle or an arc as chords.
template <typename Stroke>
void forEachStroke(const DxfPrimitive &primitive, const DxfTransform &transform, Stroke stroke)
{
    if (primitive.kind == DxfPrimitive::Kind::segment) {
        stroke(transform.point(primitive.start), transform.point(primitive.end));
        return;
    }
    const auto [start, sweep] = curveAngles(primitive);
    forEachChord(transform.point(primitive.start), primitive.radius * transform.scale, start, sweep, stroke);
}

// The segments of a polyline, in order: `segment(from, to, index)`.
template <typename Segment>
void forEachSegment(const DxfPolyline &polyline, const std::vector<QPointF> &vertices, Segment segment)
{
    const QPointF *points = vertices.data() + polyline.firstVertex;
    for (size_t i = 1; i < polyline.vertexCount; ++i)
        segment(points[i - 1], points[i], i - 1);
    if (polyline.closed)
        segment(points[polyline.vertexCount - 1], points[0], polyline.vertexCount - 1);
}

// The length of a primitive's stroke in drawing units.
double strokeLength(const DxfPrimitive &primitive)
{
    switch (primitive.kind) {
    case DxfPrimitive::Kind::segment:
        return std::hypot(primitive.end.x() - primitive.start.x(), primitive.end.y() - primitive.start.y());
    case DxfPrimitive::Kind::circle:
        return 2 * M_PI * primitive.radius;
    case DxfPrimitive::Kind::arc:
        return arcAngles(primitive).second * M_PI / 180 * primitive.radius;
    }
    return 0;
}

QRectF polylineBounds(const DxfPolyline &polyline, const std::vector<QPointF> &vertices)
{
    const QPointF *points = vertices.data() + polyline.firstVertex;
    double left = points[0].x();
    double right = left;
    double top = points[0].y();
    double bottom = top;
    for (size_t i = 1; i < polyline.vertexCount; ++i) {
        left = std::min(left, points[i].x());
        right = std::max(right, points[i].x());
        top = std::min(top, points[i].y());
        bottom = std::max(bottom, points[i].y());
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

// A growing union of rectangles; empty until the first.
struct BoundsUnion
{
    double left = std::numeric_limits<double>::infinity();
    double top = left;
    double right = -left;
    double bottom = -left;

    void add(const QRectF &box)
    {
        left = std::min(left, box.left());
        top = std::min(top, box.top());
        right = std::max(right, box.right());
        bottom = std::max(bottom, box.bottom());
    }
    QRectF rect() const { return QRectF(QPointF(left, top), QPointF(right, bottom)); }
};

// Bounds with a finite, positive area.
bool hasArea(const QRectF &box)
{
    return std::isfinite(box.left()) && std::isfinite(box.top()) && std::isfinite(box.width())
        && std::isfinite(box.height()) && box.width() > 0 && box.height() > 0;
}

// The share of the ink an entity far from the rest may hold at most, all such entities together.
constexpr double kStrayInkShare = 0.01;
// How far from the extent of nearly all the ink an entity lies before it counts as stray, in that
// extent's larger side.
constexpr double kStrayDistance = 2;

// Where along one axis the ink-weighted centres of the entities reach a share of the ink, found
// without keeping the centres: each pass counts them into bins over the range still in question
// and narrows it to the bin where the share is reached.
class InkQuantile
{
public:
    static constexpr int bins = 1024;

    InkQuantile(double target, double low, double high)
        : m_target(target)
        , m_low(low)
        , m_high(high)
    {
    }

    void add(double centre, double ink)
    {
        if (centre < m_low) {
            m_below += ink;
        } else if (centre <= m_high) {
            const double width = m_high - m_low;
            const int bin = width > 0 ? int(std::min((centre - m_low) / width * bins, double(bins - 1))) : 0;
            m_bins[size_t(bin)] += ink;
        }
    }

    // Narrows the range to the bin where the share is reached; false when it cannot narrow further.
    bool narrow()
    {
        const double width = (m_high - m_low) / bins;
        double sum = m_below;
        int found = -1;
        int lastFilled = -1;
        for (int bin = 0; bin < bins; ++bin) {
            if (m_bins[size_t(bin)] > 0)
                lastFilled = bin;
            if (found < 0 && sum + m_bins[size_t(bin)] >= m_target) {
                found = bin;
                break;
            }
            sum += m_bins[size_t(bin)];
        }
        // Sums in another order may fall short of the target by a rounding: the last bin with ink.
        if (found < 0) {
            found = std::max(lastFilled, 0);
            sum = m_below;
            for (int bin = 0; bin < found; ++bin)
                sum += m_bins[size_t(bin)];
        }
        const double low = m_low + found * width;
        const double high = found == bins - 1 ? m_high : m_low + (found + 1) * width;
        // The next pass counts every centre again.
        m_bins.fill(0);
        m_below = 0;
        if (!(low < high) || (low == m_low && high == m_high))
            return false;
        m_low = low;
        m_high = high;
        return true;
    }

    double low() const { return m_low; }
    double high() const { return m_high; }
    double width() const { return m_high - m_low; }

private:
    double m_target;
    double m_low;
    double m_high;
    double m_below = 0;
    std::array<double, bins> m_bins {};
};

} // namespace

template <typename Visit> void DxfDrawing::forEachEntity(Visit visit) const
{
    for (const DxfPrimitive &primitive : m_primitives)
        visit(primitive.bounds(), strokeLength(primitive));
    for (const DxfPolyline &polyline : m_polylines) {
        double length = 0;
        forEachSegment(polyline, m_vertices,
            [&length](QPointF from, QPointF to, size_t) { length += std::hypot(to.x() - from.x(), to.y() - from.y()); });
        visit(polylineBounds(polyline, m_vertices), length);
    }
}

DxfBody DxfDrawing::body() const
{
    BoundsUnion all;
    BoundsUnion centres;
    double ink = 0;
    size_t entities = 0;
    forEachEntity([&](const QRectF &box, double length) {
        all.add(box);
        centres.add(QRectF(box.center(), box.center()));
        ink += std::isfinite(length) ? length : 0;
        ++entities;
    });
    const DxfBody whole { all.rect(), QRectF(), 0 };
    if (entities < 2 || !(ink > 0) || !std::isfinite(ink) || !hasArea(whole.bounds))
        return whole;

    // The extent of nearly all the ink: the centres between the tails of the ink on either axis.
    const double tail = ink * kStrayInkShare;
    std::array<InkQuantile, 4> quantiles { InkQuantile(tail, centres.left, centres.right),
        InkQuantile(ink - tail, centres.left, centres.right), InkQuantile(tail, centres.top, centres.bottom),
        InkQuantile(ink - tail, centres.top, centres.bottom) };
    constexpr int kMostPasses = 8;
    for (int pass = 0; pass < kMostPasses; ++pass) {
        forEachEntity([&](const QRectF &box, double length) {
            const double weight = std::isfinite(length) ? length : 0;
            const QPointF centre = box.center();
            quantiles[0].add(centre.x(), weight);
            quantiles[1].add(centre.x(), weight);
            quantiles[2].add(centre.y(), weight);
            quantiles[3].add(centre.y(), weight);
        });
        bool narrowed = false;
        for (InkQuantile &quantile : quantiles)
            narrowed = quantile.narrow() || narrowed;
        // Precise to a thousandth of the extent is enough to tell what lies far from it.
        const double extent = std::max(quantiles[1].high() - quantiles[0].low(), quantiles[3].high() - quantiles[2].low());
        const bool precise = std::all_of(quantiles.begin(), quantiles.end(),
            [extent](const InkQuantile &quantile) { return quantile.width() <= extent / 1000; });
        if (!narrowed || precise)
            break;
    }
    const double left = quantiles[0].low();
    const double right = quantiles[1].high();
    const double top = quantiles[2].low();
    const double bottom = quantiles[3].high();

    // The entities centred there, whole, and what lies far from them.
    BoundsUnion core;
    forEachEntity([&](const QRectF &box, double) {
        const QPointF centre = box.center();
        if (centre.x() >= left && centre.x() <= right && centre.y() >= top && centre.y() <= bottom)
            core.add(box);
    });
    const QRectF coreBounds = core.rect();
    const double distance = kStrayDistance * std::max(coreBounds.width(), coreBounds.height());
    if (!std::isfinite(distance) || !(distance > 0))
        return whole;
    DxfBody body { {}, coreBounds.adjusted(-distance, -distance, distance, distance), 0 };
    DxfTransform reach;
    reach.reach = body.reach;
    BoundsUnion kept;
    double strayInk = 0;
    forEachEntity([&](const QRectF &box, double length) {
        if (reach.draws(box)) {
            kept.add(box);
        } else {
            ++body.leftOut;
            strayInk += std::isfinite(length) ? length : 0;
        }
    });
    body.bounds = kept.rect();
    if (body.leftOut == 0 || strayInk > ink * kStrayInkShare || !hasArea(body.bounds))
        return whole;
    return body;
}

bool DxfDrawing::drawsPolyline(const DxfTransform &transform, const DxfPolyline &polyline) const
{
    return transform.reach.isNull() || transform.draws(polylineBounds(polyline, m_vertices));
}

DxfTransform DxfDrawing::transform() const
{
    const DxfBody drawn = body();
    DxfTransform transform = transformFor(drawn.bounds);
    transform.reach = drawn.reach;
    transform.leftOut = drawn.leftOut;
    return transform;
}

QRectF DxfPrimitive::bounds() const
{
    if (kind == Kind::segment) {
        return QRectF(QPointF(std::min(start.x(), end.x()), std::min(start.y(), end.y())),
            QPointF(std::max(start.x(), end.x()), std::max(start.y(), end.y())));
    }
    return QRectF(QPointF(start.x() - radius, start.y() - radius), QPointF(start.x() + radius, start.y() + radius));
}

std::vector<DxfPrimitive> DxfDrawing::primitives() const
{
    std::vector<DxfPrimitive> all;
    size_t next = 0;
    for (const DxfPolyline &polyline : m_polylines) {
        for (; next < polyline.primitivesBefore; ++next)
            all.push_back(m_primitives[next]);
        forEachSegment(polyline, m_vertices,
            [&all](QPointF from, QPointF to, size_t) { all.push_back(DxfPrimitive::segment(from, to)); });
    }
    all.insert(all.end(), m_primitives.begin() + qsizetype(next), m_primitives.end());
    return all;
}

QRectF DxfDrawing::bounds() const
{
    double left = std::numeric_limits<double>::infinity();
    double top = left;
    double right = -left;
    double bottom = -left;
    for (const DxfPrimitive &primitive : m_primitives) {
        const QRectF box = primitive.bounds();
        left = std::min(left, box.left());
        top = std::min(top, box.top());
        right = std::max(right, box.right());
        bottom = std::max(bottom, box.bottom());
    }
    for (const QPointF &vertex : m_vertices) {
        left = std::min(left, vertex.x());
        top = std::min(top, vertex.y());
        right = std::max(right, vertex.x());
        bottom = std::max(bottom, vertex.y());
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

DxfTransform DxfDrawing::transformFor(const QRectF &bounds)
{
    const double width = bounds.width();
    const double height = bounds.height();
    if (!std::isfinite(bounds.left()) || !std::isfinite(bounds.top()) || !std::isfinite(width) || !std::isfinite(height)
        || !(width > 0) || !(height > 0))
        throwInvalidBounds();

    const double aspect = width / height;
    QSize canvas;
    if (aspect >= 1)
        canvas = QSize(
            kLongSide, std::max(kShortSideMin, int(std::min(double(kLongSide), std::round(kLongSide / aspect)))));
    else
        canvas = QSize(
            std::max(kShortSideMin, int(std::min(double(kLongSide), std::round(kLongSide * aspect)))), kLongSide);

    const double margins = 2 * DxfTransform::margin;
    const double scale = std::min((canvas.width() - margins) / width, (canvas.height() - margins) / height);
    if (!std::isfinite(scale) || !(scale > 0))
        throwInvalidBounds();

    DxfTransform transform;
    transform.canvasSize = canvas;
    transform.scale = scale;
    transform.penWidth = DxfTransform::pen;
    transform.left = bounds.left();
    transform.top = bounds.bottom();
    if (!std::isfinite(transform.top))
        throwInvalidBounds();
    return transform;
}

double DxfDrawing::inkLength(const DxfTransform &transform) const
{
    double ink = 0;
    forEachEntity([&](const QRectF &box, double length) {
        if (transform.draws(box))
            ink += (std::isfinite(length) ? length : 0) * transform.scale + transform.penWidth;
    });
    return ink;
}

double DxfDrawing::drawCost(const DxfTransform &transform) const
{
    double cost = 0;
    const double pen = transform.penWidth;
    const auto add = [&](QPointF from, QPointF to) { cost += strokeCost + CoverageMask::visits(from, to, pen); };
    for (const DxfPrimitive &primitive : m_primitives) {
        if (!transform.draws(primitive.bounds()))
            continue;
        // A circle or an arc is costed by its chords' count and length, without walking them.
        if (primitive.kind == DxfPrimitive::Kind::segment) {
            add(transform.point(primitive.start), transform.point(primitive.end));
            continue;
        }
        const double radius = primitive.radius * transform.scale;
        const double sweep = curveAngles(primitive).second;
        const double chords = chordCount(radius, sweep);
        const double chord = 2 * radius * std::sin(sweep * M_PI / 180 / chords / 2);
        // A chord at 45 degrees visits the most pixels for its length.
        const double side = chord / std::sqrt(2.0);
        cost += chords * (strokeCost + CoverageMask::visits(QPointF(0, 0), QPointF(side, side), pen));
    }
    for (const DxfPolyline &polyline : m_polylines) {
        if (drawsPolyline(transform, polyline))
            forEachSegment(polyline, m_vertices,
                [&](QPointF from, QPointF to, size_t) { add(transform.point(from), transform.point(to)); });
    }
    return std::isfinite(cost) ? cost : std::numeric_limits<double>::infinity();
}

QImage DxfDrawing::draw(const DxfTransform &transform, const CancelCheck &cancelled) const
{
    if (!(drawCost(transform) <= maxDrawCost))
        throw FloorPlanImportException(FloorPlanImportFailure::drawingTooComplex,
            QStringLiteral("DXF je preveč zapleten za predogled. Izvozi ga kot PDF ali ga poenostavi."));
    QImage mask(transform.canvasSize, QImage::Format_Indexed8);
    if (mask.isNull())
        return QImage();
    mask.fill(0);
    const QColor paper = QColor::fromRgba(paperColor);
    const QColor ink = QColor::fromRgba(inkColor);
    QList<QRgb> colors(256);
    for (int coverage = 0; coverage < 256; ++coverage) {
        const auto mix = [coverage](int from, int to) { return (from * (255 - coverage) + to * coverage + 127) / 255; };
        colors[coverage] = qRgb(mix(paper.red(), ink.red()), mix(paper.green(), ink.green()), mix(paper.blue(), ink.blue()));
    }
    mask.setColorTable(colors);

    CoverageMask strokes(mask, transform.penWidth);
    const auto stop = [&cancelled] {
        if (cancelled && cancelled())
            throw OperationCancelledException();
    };
    for (const DxfPrimitive &primitive : m_primitives) {
        stop();
        if (!transform.draws(primitive.bounds()))
            continue;
        forEachStroke(primitive, transform, [&strokes](QPointF from, QPointF to) { strokes.stroke(from, to); });
    }
    for (const DxfPolyline &polyline : m_polylines) {
        stop();
        if (!drawsPolyline(transform, polyline))
            continue;
        forEachSegment(polyline, m_vertices, [&](QPointF from, QPointF to, size_t index) {
            if (index > 0 && index % kSegmentsPerCancelCheck == 0)
                stop();
            strokes.stroke(transform.point(from), transform.point(to));
        });
    }
    return mask.convertToFormat(QImage::Format_RGB32);
}

PngImage DxfDrawing::render(const DxfTransform &transform, const CancelCheck &cancelled) const
{
    QImage image = draw(transform, cancelled);
    if (cancelled && cancelled())
        throw OperationCancelledException();
    return pngOrThrow(image, QStringLiteral("DXF predogleda ni bilo mogoče pripraviti."));
}
