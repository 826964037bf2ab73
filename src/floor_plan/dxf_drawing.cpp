#include "src/floor_plan/dxf_drawing.h"

#include "contract/cancellation_token.h"
#include "src/floor_plan/coverage_mask.h"
#include "src/floor_plan/floor_plan_import_service.h"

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
    forEachChord(transform.point(primitive.start), transform.pixels(primitive.radius), start, sweep, stroke);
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

// The clusters of a drawing's ink (DxfDrawing::body): entities within this many times the smaller
// one's size of each other are one cluster.
constexpr double kClusterGap = 2;
// Of the plan's entities, one that reaches this many times further than the plan's others together,
// its middle this many times further than their extent away from it, is a line to a far point.
constexpr double kSprawlSize = 20;
constexpr double kSprawlDistance = 40;
constexpr size_t kMostSprawling = 256;
// Clusters within this many times the plan's size of it are near it, drawn with it.
constexpr double kNearPlan = 2;
// A far cluster is small beside the plan when it holds at most this share of the plan's ink and
// reaches at most this share of its size.
constexpr double kSmallInk = 0.2;
constexpr double kSmallSize = 0.5;
// The share of the sheet the kept clusters' extents must fill, or the drawing is spread out.
constexpr double kSmallShare = 0.02;
// How many entities a pass walks between two questions whether to stop.
constexpr size_t kEntitiesPerCancelCheck = 1 << 16;

double sideOf(const QRectF &box)
{
    return std::max(box.width(), box.height());
}

// Union–find over entity indices, with path halving.
class Clusters
{
public:
    explicit Clusters(size_t count)
        : m_parent(count)
    {
        for (size_t i = 0; i < count; ++i)
            m_parent[i] = quint32(i);
    }
    quint32 find(quint32 entity)
    {
        while (m_parent[entity] != entity) {
            m_parent[entity] = m_parent[m_parent[entity]];
            entity = m_parent[entity];
        }
        return entity;
    }
    void join(quint32 a, quint32 b)
    {
        a = find(a);
        b = find(b);
        if (a != b)
            m_parent[std::max(a, b)] = std::min(a, b);
    }

private:
    std::vector<quint32> m_parent;
};

// The groups of entities entered into each grid cell: a cell holds the first node of a list of
// groups, each the union of its members' grown boxes and one member. Open addressing over 64-bit
// cell keys, grown as it fills.
class CellTable
{
public:
    static constexpr quint32 none = std::numeric_limits<quint32>::max();

    struct Group
    {
        BoundsUnion box; // of its members' boxes
        quint32 member = 0;
        quint32 next = none;
        quint32 members = 0;
    };

    // The first group of `key`'s cell; the cell is made (empty) when `make`.
    quint32 *head(quint64 key, bool make)
    {
        if (make && (m_used + 1) * 2 > m_keys.size())
            grow();
        if (m_keys.empty())
            return nullptr;
        size_t slot = indexOf(key);
        while (m_keys[slot] != 0) {
            if (m_keys[slot] == key + 1)
                return &m_heads[slot];
            slot = (slot + 1) & (m_keys.size() - 1);
        }
        if (!make)
            return nullptr;
        m_keys[slot] = key + 1;
        m_heads[slot] = none;
        ++m_used;
        return &m_heads[slot];
    }
    std::vector<Group> groups;

private:
    size_t indexOf(quint64 key) const
    {
        key ^= key >> 33;
        key *= 0xff51afd7ed558ccdULL;
        key ^= key >> 33;
        return size_t(key) & (m_keys.size() - 1);
    }
    void grow()
    {
        std::vector<quint64> keys = std::move(m_keys);
        std::vector<quint32> heads = std::move(m_heads);
        m_keys.assign(std::max<size_t>(1024, keys.size() * 2), 0);
        m_heads.assign(m_keys.size(), none);
        m_used = 0;
        for (size_t i = 0; i < keys.size(); ++i) {
            if (keys[i] != 0)
                *head(keys[i] - 1, true) = heads[i];
        }
    }

    std::vector<quint64> m_keys; // key + 1; 0 for an empty slot
    std::vector<quint32> m_heads;
    size_t m_used = 0;
};

// How many groups of a cell an entity looks at, at most: beyond them it joins the last one seen.
constexpr int kMostGroupsPerCell = 16;

bool overlaps(const BoundsUnion &box, const QRectF &other)
{
    return box.right >= other.left() && box.left <= other.right() && box.bottom >= other.top()
        && box.top <= other.bottom();
}

// Whether the segment from `from` to `to` meets `box` (Liang–Barsky clipping).
bool segmentMeets(QPointF from, QPointF to, const QRectF &box)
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
    return clip(-dx, from.x() - box.left()) && clip(dx, box.right() - from.x()) && clip(-dy, from.y() - box.top())
        && clip(dy, box.bottom() - from.y());
}

// The grids of the clustering: level L has cells of `base` · 2^L, counted from `origin`; cell indices
// stay below 2^29, so that a level and two indices make one key.
class ClusterGrids
{
public:
    static constexpr int indexBits = 29;

    ClusterGrids(QPointF origin, double extent, double smallestCell)
        : m_origin(origin)
        , m_base(std::max(smallestCell, std::ldexp(extent, -(indexBits - 1))))
    {
    }

    int levelFor(double side) const
    {
        if (!(side > m_base))
            return 0;
        int exponent = 0;
        const double fraction = std::frexp(side / m_base, &exponent);
        return std::clamp(fraction == 0.5 ? exponent - 1 : exponent, 0, 62);
    }
    double cell(int level) const { return std::ldexp(m_base, level); }
    struct CellRange
    {
        quint64 left, right, top, bottom;
        bool holds(quint64 x, quint64 y) const { return x >= left && x <= right && y >= top && y <= bottom; }
    };
    // The cells at `level` that `box` meets.
    CellRange cellsOf(int level, const QRectF &box) const
    {
        const double size = cell(level);
        const auto index = [&](double value, double origin) {
            const double cellIndex = std::floor((value - origin) / size);
            return quint64(std::clamp(cellIndex, 0.0, double((quint64(1) << indexBits) - 1)));
        };
        return { index(box.left(), m_origin.x()), index(box.right(), m_origin.x()), index(box.top(), m_origin.y()),
            index(box.bottom(), m_origin.y()) };
    }
    // `visit(key, x, y)` for each of them.
    template <typename Visit> void forEachCell(int level, const QRectF &box, Visit visit) const
    {
        const CellRange range = cellsOf(level, box);
        for (quint64 x = range.left; x <= range.right; ++x) {
            for (quint64 y = range.top; y <= range.bottom; ++y)
                visit((quint64(level) << (2 * indexBits)) | (x << indexBits) | y, x, y);
        }
    }

private:
    QPointF m_origin;
    double m_base;
};

// What a cluster holds.
struct ClusterStats
{
    BoundsUnion bounds;
    double ink = 0;
    size_t strokes = 0;
    size_t entities = 0;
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

bool DxfDrawing::drawsEntity(const DxfTransform &transform, size_t entity)
{
    return !transform.omitted || entity >= transform.omitted->size() || !(*transform.omitted)[entity];
}

bool DxfDrawing::drawsPrimitive(const DxfTransform &transform, size_t index) const
{
    return drawsEntity(transform, index);
}

bool DxfDrawing::drawsPolyline(const DxfTransform &transform, size_t index) const
{
    return drawsEntity(transform, m_primitives.size() + index);
}

DxfBody DxfDrawing::body(const CancelCheck &cancelled) const
{
    size_t walked = 0;
    const auto tick = [&] {
        if (++walked % kEntitiesPerCancelCheck == 0 && cancelled && cancelled())
            throw OperationCancelledException();
    };
    const auto boundsOf = [this](size_t entity) {
        return entity < m_primitives.size() ? m_primitives[entity].bounds()
                                            : polylineBounds(m_polylines[entity - m_primitives.size()], m_vertices);
    };

    BoundsUnion all;
    size_t entities = 0;
    double smallestReach = std::numeric_limits<double>::infinity();
    forEachEntity([&](const QRectF &box, double, size_t) {
        tick();
        all.add(box);
        ++entities;
        if (sideOf(box) > 0)
            smallestReach = std::min(smallestReach, (1 + 2 * kClusterGap) * sideOf(box));
    });
    DxfBody whole { all.rect(), {}, 0, false };
    const double span = sideOf(whole.bounds);
    if (entities < 2 || !hasArea(whole.bounds) || !std::isfinite(span)
        || entities >= size_t(std::numeric_limits<quint32>::max()))
        return whole;

    // The clusters. An entity looks for others within its own gap (its box grown by kClusterGap
    // times its size) in the cells of its own grid and of every coarser one, and is entered with its
    // own box into its own grid: a pair is judged by the gap of the smaller, so that a long line
    // joins what it passes near but not what lies near its extent. A cell's group of one line is
    // judged by the line itself.
    const ClusterGrids grids(whole.bounds.topLeft() - QPointF(2 * span, 2 * span), 5 * span,
        std::isfinite(smallestReach) ? smallestReach : span);
    Clusters clusters(entities);
    CellTable cells;
    quint64 levels = 0;
    const auto reachOf = [](const QRectF &box) {
        const double gap = kClusterGap * sideOf(box);
        return box.adjusted(-gap, -gap, gap, gap);
    };
    const auto meets = [&](const CellTable::Group &group, const QRectF &reach) {
        if (!overlaps(group.box, reach))
            return false;
        if (group.members > 1 || group.member >= m_primitives.size())
            return true;
        const DxfPrimitive &primitive = m_primitives[group.member];
        return primitive.kind != DxfPrimitive::Kind::segment || segmentMeets(primitive.start, primitive.end, reach);
    };
    forEachEntity([&](const QRectF &box, double, size_t entity) {
        tick();
        const QRectF reach = reachOf(box);
        const int level = grids.levelFor(sideOf(reach));
        levels |= quint64(1) << level;
        const ClusterGrids::CellRange own = grids.cellsOf(level, box);
        grids.forEachCell(level, reach, [&](quint64 key, quint64 x, quint64 y) {
            const bool entered = own.holds(x, y);
            quint32 *head = cells.head(key, entered);
            if (!head)
                return;
            bool joined = false;
            int seen = 0;
            for (quint32 group = *head; group != CellTable::none; group = cells.groups[group].next) {
                CellTable::Group &there = cells.groups[group];
                if (meets(there, reach) || ++seen == kMostGroupsPerCell) {
                    clusters.join(there.member, quint32(entity));
                    if (entered && !joined) {
                        there.box.add(box);
                        ++there.members;
                    }
                    joined = true;
                    if (seen >= kMostGroupsPerCell)
                        break;
                }
            }
            if (entered && !joined) {
                CellTable::Group group { {}, quint32(entity), *head, 1 };
                group.box.add(box);
                *head = quint32(cells.groups.size());
                cells.groups.push_back(group);
            }
        });
    });
    forEachEntity([&](const QRectF &box, double, size_t entity) {
        tick();
        const QRectF reach = reachOf(box);
        for (int level = grids.levelFor(sideOf(reach)) + 1; level < 64; ++level) {
            if (!(levels & (quint64(1) << level)))
                continue;
            grids.forEachCell(level, reach, [&](quint64 key, quint64, quint64) {
                const quint32 *head = cells.head(key, false);
                for (quint32 group = head ? *head : CellTable::none; group != CellTable::none;
                     group = cells.groups[group].next) {
                    if (meets(cells.groups[group], reach))
                        clusters.join(cells.groups[group].member, quint32(entity));
                }
            });
        }
    });
    cells = CellTable();

    // Each cluster's ink, strokes and extent.
    std::vector<quint32> clusterOf(entities, CellTable::none);
    std::vector<ClusterStats> stats;
    forEachEntity([&](const QRectF &box, double length, size_t entity) {
        tick();
        const quint32 root = clusters.find(quint32(entity));
        if (clusterOf[root] == CellTable::none) {
            clusterOf[root] = quint32(stats.size());
            stats.emplace_back();
        }
        const quint32 cluster = clusterOf[root];
        clusterOf[entity] = cluster;
        ClusterStats &held = stats[cluster];
        held.bounds.add(box);
        held.ink += std::isfinite(length) ? length : 0;
        held.strokes += entity < m_primitives.size() ? 1 : m_polylines[entity - m_primitives.size()].vertexCount - 1;
        ++held.entities;
    });
    clusters = Clusters(0);

    // The plan: the cluster of most ink among those of more than one stroke (a lone line, arc or
    // circle is no plan while anything else is drawn).
    size_t plan = 0;
    for (size_t cluster = 1; cluster < stats.size(); ++cluster) {
        const bool several = stats[cluster].strokes > 1;
        const bool planSeveral = stats[plan].strokes > 1;
        if ((several && !planSeveral) || (several == planSeveral && stats[cluster].ink > stats[plan].ink))
            plan = cluster;
    }

    // Lines that reach from the plan to far points: of the plan's largest entities, the fewest k (no
    // more than the others) that each reach kSprawlSize times further than the others together, with
    // their middles kSprawlDistance times further than that away from them.
    std::vector<std::pair<double, size_t>> largest; // (size, entity), a heap with the smallest on top
    const auto smaller = [](const auto &a, const auto &b) { return a.first > b.first; };
    forEachEntity([&](const QRectF &box, double, size_t entity) {
        tick();
        if (clusterOf[entity] != plan)
            return;
        const double side = sideOf(box);
        if (largest.size() < kMostSprawling) {
            largest.emplace_back(side, entity);
            std::push_heap(largest.begin(), largest.end(), smaller);
        } else if (side > largest.front().first) {
            std::pop_heap(largest.begin(), largest.end(), smaller);
            largest.back() = { side, entity };
            std::push_heap(largest.begin(), largest.end(), smaller);
        }
    });
    std::sort_heap(largest.begin(), largest.end(), smaller);
    std::vector<char> isLargest(entities, 0);
    for (const auto &item : largest)
        isLargest[item.second] = 1;
    BoundsUnion others;
    double othersInk = 0;
    forEachEntity([&](const QRectF &box, double length, size_t entity) {
        tick();
        if (clusterOf[entity] == plan && !isLargest[entity]) {
            others.add(box);
            othersInk += std::isfinite(length) ? length : 0;
        }
    });
    std::vector<BoundsUnion> rest(largest.size() + 1, others); // rest[k]: the plan without its k largest
    for (size_t k = largest.size(); k-- > 0;) {
        rest[k] = rest[k + 1];
        rest[k].add(boundsOf(largest[k].second));
    }
    size_t sprawling = 0;
    const size_t planEntities = stats[plan].entities;
    for (size_t k = 1; k <= largest.size() && k <= planEntities - k && sprawling == 0; ++k) {
        const QRectF kept = rest[k].rect();
        const double keptSide = sideOf(kept);
        if (!std::isfinite(keptSide) || !(keptSide > 0))
            continue;
        bool all = true;
        for (size_t i = 0; i < k && all; ++i) {
            const QRectF box = boundsOf(largest[i].second);
            const QPointF middle = box.center();
            const double away = std::max({ kept.left() - middle.x(), middle.x() - kept.right(),
                kept.top() - middle.y(), middle.y() - kept.bottom() });
            all = sideOf(box) > kSprawlSize * keptSide && away > kSprawlDistance * keptSide;
        }
        if (all)
            sprawling = k;
    }
    std::fill(isLargest.begin(), isLargest.end(), 0);
    std::vector<char> &isSprawling = isLargest;
    BoundsUnion planBox = stats[plan].bounds;
    double planInk = stats[plan].ink;
    if (sprawling > 0) {
        planBox = rest[sprawling];
        for (size_t k = 0; k < sprawling; ++k) {
            isSprawling[largest[k].second] = 1;
            const size_t entity = largest[k].second;
            const double length = entity < m_primitives.size()
                ? strokeLength(m_primitives[entity])
                : polylineLength(m_polylines[entity - m_primitives.size()]);
            planInk -= std::isfinite(length) ? length : 0;
        }
    }

    // A cluster apart from the plan is left out when it is a lone stroke or small beside the plan,
    // and drawn otherwise: the drawing is then spread out. One that overlaps or encloses the plan, or
    // lies within kNearPlan times its size, is part of it.
    const QRectF planBounds = planBox.rect();
    const double planSide = sideOf(planBounds);
    BoundsUnion nearPlan;
    nearPlan.add(planBounds.adjusted(
        -kNearPlan * planSide, -kNearPlan * planSide, kNearPlan * planSide, kNearPlan * planSide));
    std::vector<char> leftOutCluster(stats.size(), 0);
    bool farKept = false;
    BoundsUnion kept = planBox;
    for (size_t cluster = 0; cluster < stats.size(); ++cluster) {
        if (cluster == plan)
            continue;
        const QRectF box = stats[cluster].bounds.rect();
        const bool near = overlaps(nearPlan, box);
        const bool small = stats[cluster].strokes <= 1
            || (stats[cluster].ink <= kSmallInk * planInk && sideOf(box) <= kSmallSize * planSide);
        if (!near && small) {
            leftOutCluster[cluster] = 1;
            continue;
        }
        farKept = farKept || !near;
        kept.add(box);
    }

    DxfBody body { kept.rect(), {}, 0, false };
    // What stays would have no area: everything is drawn, spread out as it is.
    if (!hasArea(body.bounds)) {
        whole.spreadOut = true;
        return whole;
    }
    auto omitted = std::make_shared<std::vector<bool>>(entities, false);
    for (size_t entity = 0; entity < entities; ++entity) {
        if (isSprawling[entity] || leftOutCluster[clusterOf[entity]]) {
            (*omitted)[entity] = true;
            ++body.leftOut;
        }
    }
    if (body.leftOut > 0)
        body.omitted = std::move(omitted);
    // The kept clusters' extents fill little of the sheet: the plan is small in the picture.
    double filled = 0;
    for (size_t cluster = 0; cluster < stats.size(); ++cluster) {
        if (leftOutCluster[cluster])
            continue;
        const QRectF box = (cluster == plan ? planBounds : stats[cluster].bounds.rect()) & body.bounds;
        filled += box.width() * box.height();
    }
    body.spreadOut = farKept || filled < kSmallShare * body.bounds.width() * body.bounds.height();
    return body;
}

DxfTransform DxfDrawing::transform(const CancelCheck &cancelled) const
{
    const DxfBody drawn = body(cancelled);
    DxfTransform transform = transformFor(drawn.bounds);
    transform.omitted = drawn.omitted;
    transform.leftOut = drawn.leftOut;
    transform.spreadOut = drawn.spreadOut;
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

    // A drawing in units far from ordinary sizes is measured in a power of two of them, so that its
    // scale stays a finite number (exact: only the exponent changes).
    const int exponent = std::ilogb(std::max(width, height));
    const double unit = exponent < -500 || exponent > 500 ? std::ldexp(1.0, -exponent) : 1.0;
    const double aspect = width / height;
    QSize canvas;
    if (aspect >= 1)
        canvas = QSize(
            kLongSide, std::max(kShortSideMin, int(std::min(double(kLongSide), std::round(kLongSide / aspect)))));
    else
        canvas = QSize(
            std::max(kShortSideMin, int(std::min(double(kLongSide), std::round(kLongSide * aspect)))), kLongSide);

    const double margins = 2 * DxfTransform::margin;
    const double scale
        = std::min((canvas.width() - margins) / (width * unit), (canvas.height() - margins) / (height * unit));
    if (!std::isfinite(scale) || !(scale > 0))
        throwInvalidBounds();

    DxfTransform transform;
    transform.canvasSize = canvas;
    transform.scale = scale;
    transform.unit = unit;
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
    forEachEntity([&](const QRectF &, double length, size_t entity) {
        if (drawsEntity(transform, entity))
            ink += transform.pixels(std::isfinite(length) ? length : 0) + transform.penWidth;
    });
    return ink;
}

double DxfDrawing::drawCost(const DxfTransform &transform, const CancelCheck &cancelled) const
{
    const auto stop = [&cancelled](size_t index) {
        if (index > 0 && index % kEntitiesPerCancelCheck == 0 && cancelled && cancelled())
            throw OperationCancelledException();
    };
    double cost = 0;
    const double pen = transform.penWidth;
    const auto add = [&](QPointF from, QPointF to) { cost += strokeCost + CoverageMask::visits(from, to, pen); };
    for (size_t index = 0; index < m_primitives.size(); ++index) {
        stop(index);
        const DxfPrimitive &primitive = m_primitives[index];
        if (!drawsPrimitive(transform, index))
            continue;
        // A circle or an arc is costed by its chords' count and length, without walking them.
        if (primitive.kind == DxfPrimitive::Kind::segment) {
            add(transform.point(primitive.start), transform.point(primitive.end));
            continue;
        }
        const double radius = transform.pixels(primitive.radius);
        const double sweep = curveAngles(primitive).second;
        const double chords = chordCount(radius, sweep);
        const double chord = 2 * radius * std::sin(sweep * M_PI / 180 / chords / 2);
        // A chord at 45 degrees visits the most pixels for its length.
        const double side = chord / std::sqrt(2.0);
        cost += chords * (strokeCost + CoverageMask::visits(QPointF(0, 0), QPointF(side, side), pen));
    }
    for (size_t index = 0; index < m_polylines.size(); ++index) {
        stop(index);
        if (drawsPolyline(transform, index))
            forEachSegment(m_polylines[index], m_vertices, [&](QPointF from, QPointF to, size_t segment) {
                if (segment > 0)
                    stop(segment);
                add(transform.point(from), transform.point(to));
            });
    }
    return std::isfinite(cost) ? cost : std::numeric_limits<double>::infinity();
}

QImage DxfDrawing::draw(const DxfTransform &transform, const CancelCheck &cancelled) const
{
    floorPlanImportReached(FloorPlanImportStep::dxfCost);
    if (!(drawCost(transform, cancelled) <= maxDrawCost))
        throw FloorPlanImportException(FloorPlanImportFailure::drawingTooComplex,
            QStringLiteral("DXF je preveč zapleten za predogled. Izvozi ga kot PDF ali ga poenostavi."));
    if (cancelled && cancelled())
        throw OperationCancelledException();
    floorPlanImportReached(FloorPlanImportStep::dxfDrawing);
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
    floorPlanImportReached(FloorPlanImportStep::encoding);
    if (cancelled && cancelled())
        throw OperationCancelledException();
    return pngOrThrow(image, QStringLiteral("DXF predogleda ni bilo mogoče pripraviti."));
}
