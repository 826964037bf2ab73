#include "src/floor_plan/dxf_drawing.h"

#include "contract/cancellation_token.h"
#include "src/floor_plan/coverage_mask.h"

#include <QColor>
#include <QList>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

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
// A few entities of any ink: at most this many, and at most a third of the rest, whose ink lies more
// than this many times the larger side of the rest's extent away from it.
constexpr size_t kMostFarStrays = 4;
constexpr double kFarStrayDistance = 10;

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
    size_t index = 0;
    for (const DxfPrimitive &primitive : m_primitives)
        visit(primitive.bounds(), strokeLength(primitive), index++);
    for (const DxfPolyline &polyline : m_polylines)
        visit(polylineBounds(polyline, m_vertices), polylineLength(polyline), index++);
}

double DxfDrawing::polylineLength(const DxfPolyline &polyline) const
{
    double length = 0;
    forEachSegment(polyline, m_vertices,
        [&length](QPointF from, QPointF to, size_t) { length += std::hypot(to.x() - from.x(), to.y() - from.y()); });
    return length;
}

namespace {

// The length of the segment from `from` to `to` that lies within `box` (Liang–Barsky clipping).
double lengthWithin(QPointF from, QPointF to, const QRectF &box)
{
    const double dx = to.x() - from.x();
    const double dy = to.y() - from.y();
    double enter = 0;
    double leave = 1;
    const auto clip = [&](double p, double q) {
        if (p == 0)
            return q >= 0;
        const double t = q / p;
        if (p < 0)
            enter = std::max(enter, t);
        else
            leave = std::min(leave, t);
        return enter <= leave;
    };
    if (!clip(-dx, from.x() - box.left()) || !clip(dx, box.right() - from.x()) || !clip(-dy, from.y() - box.top())
        || !clip(dy, box.bottom() - from.y()))
        return 0;
    return (leave - enter) * std::hypot(dx, dy);
}

// How many chords measure the ink of a circle or an arc within a rectangle: enough to tell whether
// most of it lies there.
constexpr int kMeasureChords = 64;

// Whether `box` lies within `reach`; whether the two meet.
bool within(const QRectF &box, const QRectF &reach)
{
    return box.left() >= reach.left() && box.right() <= reach.right() && box.top() >= reach.top()
        && box.bottom() <= reach.bottom();
}
bool meets(const QRectF &box, const QRectF &reach)
{
    return !(box.right() < reach.left() || box.left() > reach.right() || box.bottom() < reach.top()
        || box.top() > reach.bottom());
}

} // namespace

double DxfDrawing::inkWithin(size_t entity, const QRectF &reach) const
{
    if (entity >= m_primitives.size()) {
        double ink = 0;
        forEachSegment(m_polylines[entity - m_primitives.size()], m_vertices,
            [&](QPointF from, QPointF to, size_t) { ink += lengthWithin(from, to, reach); });
        return ink;
    }
    const DxfPrimitive &primitive = m_primitives[entity];
    if (primitive.kind == DxfPrimitive::Kind::segment)
        return lengthWithin(primitive.start, primitive.end, reach);
    // The drawing's own angles, counter-clockwise with Y up.
    const auto [start, sweep] = curveAngles(primitive);
    const auto at = [&](int chord) {
        const double angle = (start + sweep * chord / kMeasureChords) * M_PI / 180;
        return primitive.start + QPointF(std::cos(angle), std::sin(angle)) * primitive.radius;
    };
    double ink = 0;
    for (int chord = 0; chord < kMeasureChords; ++chord)
        ink += lengthWithin(at(chord), at(chord + 1), reach);
    return ink * strokeLength(primitive) / std::max(kMeasureChords * 2 * primitive.radius
        * std::sin(sweep * M_PI / 180 / kMeasureChords / 2), std::numeric_limits<double>::min());
}

bool DxfDrawing::keeps(const QRectF &reach, const QRectF &bounds, size_t entity) const
{
    if (reach.isNull() || within(bounds, reach))
        return true;
    if (!meets(bounds, reach))
        return false;
    // Partly within: drawn when most of its ink lies there.
    const double length = entity < m_primitives.size() ? strokeLength(m_primitives[entity])
                                                       : polylineLength(m_polylines[entity - m_primitives.size()]);
    return 2 * inkWithin(entity, reach) >= (std::isfinite(length) ? length : 0);
}

bool DxfDrawing::drawsPrimitive(const DxfTransform &transform, size_t index) const
{
    return transform.reach.isNull() || keeps(transform.reach, m_primitives[index].bounds(), index);
}

bool DxfDrawing::drawsPolyline(const DxfTransform &transform, size_t index) const
{
    return transform.reach.isNull()
        || keeps(transform.reach, polylineBounds(m_polylines[index], m_vertices), m_primitives.size() + index);
}

namespace {

// The rectangle `box` grown by `distance` on every side.
QRectF grown(const QRectF &box, double distance)
{
    return box.adjusted(-distance, -distance, distance, distance);
}

// The entities reaching furthest on one side (the smallest or the largest value), at most `size`.
class Extremes
{
public:
    Extremes(size_t size, bool largest)
        : m_size(size)
        , m_largest(largest)
    {
    }

    void offer(double value, size_t entity)
    {
        const auto before = [this](double a, double b) { return m_largest ? a > b : a < b; };
        if (m_items.size() == m_size && (m_size == 0 || !before(value, m_items.back().first)))
            return;
        auto at = std::find_if(m_items.begin(), m_items.end(), [&](const auto &item) { return before(value, item.first); });
        m_items.insert(at, { value, entity });
        if (m_items.size() > m_size)
            m_items.pop_back();
    }

    // The furthest value of an entity not in `without`.
    double furthest(const std::vector<size_t> &without) const
    {
        for (const auto &[value, entity] : m_items) {
            if (std::find(without.begin(), without.end(), entity) == without.end())
                return value;
        }
        return m_largest ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }

private:
    size_t m_size;
    bool m_largest;
    std::vector<std::pair<double, size_t>> m_items;
};

} // namespace

DxfBody DxfDrawing::body() const
{
    BoundsUnion all;
    BoundsUnion centres;
    double ink = 0;
    size_t entities = 0;
    forEachEntity([&](const QRectF &box, double length, size_t) {
        all.add(box);
        centres.add(QRectF(box.center(), box.center()));
        ink += std::isfinite(length) ? length : 0;
        ++entities;
    });
    const DxfBody whole { all.rect(), QRectF(), 0 };
    if (entities < 2 || !(ink > 0) || !std::isfinite(ink) || !hasArea(whole.bounds))
        return whole;

    // The extent of nearly all the ink: the centres between the tails of the ink on either axis. And
    // the middle of the entities by count, which a few entities of much ink do not move.
    const double tail = ink * kStrayInkShare;
    const double half = double(entities) / 2;
    std::array<InkQuantile, 6> quantiles { InkQuantile(tail, centres.left, centres.right),
        InkQuantile(ink - tail, centres.left, centres.right), InkQuantile(tail, centres.top, centres.bottom),
        InkQuantile(ink - tail, centres.top, centres.bottom), InkQuantile(half, centres.left, centres.right),
        InkQuantile(half, centres.top, centres.bottom) };
    constexpr int kMostPasses = 8;
    for (int pass = 0; pass < kMostPasses; ++pass) {
        forEachEntity([&](const QRectF &box, double length, size_t) {
            const double weight = std::isfinite(length) ? length : 0;
            const QPointF centre = box.center();
            quantiles[0].add(centre.x(), weight);
            quantiles[1].add(centre.x(), weight);
            quantiles[2].add(centre.y(), weight);
            quantiles[3].add(centre.y(), weight);
            quantiles[4].add(centre.x(), 1);
            quantiles[5].add(centre.y(), 1);
        });
        bool narrowed = false;
        for (InkQuantile &quantile : quantiles)
            narrowed = quantile.narrow() || narrowed;
        // Precise to a thousandth of the extent is enough to tell what lies far from it.
        const double extent = std::max(quantiles[1].high() - quantiles[0].low(), quantiles[3].high() - quantiles[2].low());
        const bool precise = std::all_of(quantiles.begin(), quantiles.begin() + 4,
            [extent](const InkQuantile &quantile) { return quantile.width() <= extent / 1000; });
        const double span = std::max(whole.bounds.width(), whole.bounds.height());
        const bool middlePrecise = std::all_of(quantiles.begin() + 4, quantiles.end(),
            [span](const InkQuantile &quantile) { return quantile.width() <= span / 1000; });
        if (!narrowed || (precise && middlePrecise))
            break;
    }
    const double left = quantiles[0].low();
    const double right = quantiles[1].high();
    const double top = quantiles[2].low();
    const double bottom = quantiles[3].high();
    const QPointF middle(quantiles[4].low(), quantiles[5].low());

    // The entities centred in the extent of the ink, whole; and the few reaching furthest from the
    // middle on each side.
    const size_t few = std::min(kMostFarStrays, (entities - 1) / 3);
    BoundsUnion core;
    std::array<Extremes, 4> extremes { Extremes(few + 1, false), Extremes(few + 1, true), Extremes(few + 1, false),
        Extremes(few + 1, true) };
    std::vector<std::pair<double, size_t>> furthest;
    forEachEntity([&](const QRectF &box, double, size_t entity) {
        const QPointF centre = box.center();
        if (centre.x() >= left && centre.x() <= right && centre.y() >= top && centre.y() <= bottom)
            core.add(box);
        if (few == 0)
            return;
        extremes[0].offer(box.left(), entity);
        extremes[1].offer(box.right(), entity);
        extremes[2].offer(box.top(), entity);
        extremes[3].offer(box.bottom(), entity);
        const double distance = std::max({ middle.x() - box.left(), box.right() - middle.x(), middle.y() - box.top(),
            box.bottom() - middle.y() });
        if (furthest.size() < few || distance > furthest.back().first) {
            furthest.insert(std::find_if(furthest.begin(), furthest.end(),
                                [distance](const auto &item) { return distance > item.first; }),
                { distance, entity });
            if (furthest.size() > few)
                furthest.pop_back();
        }
    });

    std::optional<DxfBody> best;
    const auto consider = [&](const DxfBody &body) {
        const auto side = [](const QRectF &box) { return std::max(box.width(), box.height()); };
        if (body.leftOut == 0 || !hasArea(body.bounds))
            return;
        if (!best || side(body.bounds) < side(best->bounds)
            || (side(body.bounds) == side(best->bounds) && body.leftOut < best->leftOut))
            best = body;
    };

    // Entities of little ink far from the extent of the ink.
    const QRectF coreBounds = core.rect();
    const double distance = kStrayDistance * std::max(coreBounds.width(), coreBounds.height());
    if (std::isfinite(distance) && distance > 0) {
        DxfBody body { {}, grown(coreBounds, distance), 0 };
        BoundsUnion kept;
        double strayInk = 0;
        forEachEntity([&](const QRectF &box, double length, size_t entity) {
            if (keeps(body.reach, box, entity)) {
                kept.add(box);
            } else {
                ++body.leftOut;
                strayInk += std::isfinite(length) ? length : 0;
            }
        });
        body.bounds = kept.rect();
        if (strayInk <= ink * kStrayInkShare)
            consider(body);
    }

    // A few entities, whatever their ink, whose ink lies far from all the others: the rest without
    // the k reaching furthest from the middle, for each k up to `few`.
    std::vector<QRectF> peeledBounds;
    for (const auto &item : furthest) {
        const size_t entity = item.second;
        peeledBounds.push_back(entity < m_primitives.size()
                ? m_primitives[entity].bounds()
                : polylineBounds(m_polylines[entity - m_primitives.size()], m_vertices));
    }
    std::vector<size_t> peeled;
    for (size_t k = 0; k < furthest.size(); ++k) {
        peeled.push_back(furthest[k].second);
        const QRectF rest(QPointF(extremes[0].furthest(peeled), extremes[2].furthest(peeled)),
            QPointF(extremes[1].furthest(peeled), extremes[3].furthest(peeled)));
        const double far = kFarStrayDistance * std::max(rest.width(), rest.height());
        if (!hasArea(rest) || !std::isfinite(far))
            continue;
        DxfBody body { {}, grown(rest, far), 0 };
        BoundsUnion kept;
        kept.add(rest);
        for (size_t i = 0; i <= k; ++i) {
            if (keeps(body.reach, peeledBounds[i], peeled[i]))
                kept.add(peeledBounds[i]);
            else
                ++body.leftOut;
        }
        body.bounds = kept.rect();
        consider(body);
    }
    return best ? *best : whole;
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
    forEachEntity([&](const QRectF &box, double length, size_t entity) {
        if (keeps(transform.reach, box, entity))
            ink += (std::isfinite(length) ? length : 0) * transform.scale + transform.penWidth;
    });
    return ink;
}

double DxfDrawing::drawCost(const DxfTransform &transform) const
{
    double cost = 0;
    const double pen = transform.penWidth;
    const auto add = [&](QPointF from, QPointF to) { cost += strokeCost + CoverageMask::visits(from, to, pen); };
    for (size_t index = 0; index < m_primitives.size(); ++index) {
        const DxfPrimitive &primitive = m_primitives[index];
        if (!drawsPrimitive(transform, index))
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
    for (size_t index = 0; index < m_polylines.size(); ++index) {
        if (drawsPolyline(transform, index))
            forEachSegment(m_polylines[index], m_vertices,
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
    for (size_t index = 0; index < m_primitives.size(); ++index) {
        stop();
        if (!drawsPrimitive(transform, index))
            continue;
        forEachStroke(
            m_primitives[index], transform, [&strokes](QPointF from, QPointF to) { strokes.stroke(from, to); });
    }
    for (size_t polyline = 0; polyline < m_polylines.size(); ++polyline) {
        stop();
        if (!drawsPolyline(transform, polyline))
            continue;
        forEachSegment(m_polylines[polyline], m_vertices, [&](QPointF from, QPointF to, size_t index) {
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
