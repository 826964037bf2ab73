/*
 * Finds the sketch element under a point by walking a document's lists and turning normalized
 * positions into source space as it goes. The edit test tries lines, markers, text notes and areas
 * in that order and stops at the first hit, while the view tests look for a single line or photo
 * link. Elements come from the document under test, but layer visibility is read from the drawn
 * one. Results are indices into the searched list, so they hold only while that list is unchanged.
 * No state is kept between calls.
 */
#include "src/editor/viewer_canvas_hit_test.h"

#include "contract/text_rules.h"
#include "src/editor/viewer_canvas_geometry.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

// Hit tests compare squared distances with squared reaches: no square root per element.
double squaredDistance(QPointF a, QPointF b)
{
    const double dx = a.x() - b.x();
    const double dy = a.y() - b.y();
    return dx * dx + dy * dy;
}

// Projects the point onto the segment and clamps the foot to its ends. For a (0,0), b (10,0) and
// point (13,4), t is 130/100, clamped to 1, so the result is measured to b: 9 + 16 = 25.
double squaredDistanceToSegment(QPointF point, QPointF a, QPointF b)
{
    const QPointF d = b - a;
    const double lengthSquared = d.x() * d.x() + d.y() * d.y();
    // Both ends coincide: the division below would be 0/0, and the resulting NaN would fail the
    // reach comparisons.
    if (lengthSquared == 0)
        return squaredDistance(point, a);
    const QPointF offset = point - a;
    const double t = std::clamp((offset.x() * d.x() + offset.y() * d.y()) / lengthSquared, 0.0, 1.0);
    return squaredDistance(point, a + d * t);
}

QPointF sourceOf(NormalizedPoint point, QSizeF displaySize)
{
    return viewerSourcePointFor(point, displaySize);
}

// `start` and `end` are the line's ends in source space.
double squaredDistanceToLineGeometry(
    QPointF point, const MeasurementLine &line, QPointF start, QPointF end, QSizeF displaySize)
{
    double result = squaredDistanceToSegment(point, start, end);
    // The anchors are optional, so they are dereferenced only behind this check.
    if (line.hasDimensionAnchors()) {
        result = std::min(
            { result, squaredDistanceToSegment(point, sourceOf(*line.dimensionStartAnchor, displaySize), start),
                squaredDistanceToSegment(point, sourceOf(*line.dimensionEndAnchor, displaySize), end) });
    }
    return result;
}

// Which layers of the drawn document show, looked up without touching the strings' reference
// counts (a document has a handful of layers).
class LayerVisibility
{
public:
    // Holds views of the layer ids, not copies: `drawn` must outlive this object, with its layers
    // unchanged.
    explicit LayerVisibility(const MeasurementDocument &drawn)
    {
        m_layers.reserve(drawn.layers.size());
        for (const SketchLayer &layer : drawn.layers)
            m_layers.push_back({ QStringView(layer.id), layer.isVisible });
    }

    // False for a layer missing from the drawn document.
    bool operator()(QStringView layerId) const
    {
        // If two layers share an id, the first one decides.
        for (const auto &[id, visible] : m_layers) {
            if (id == layerId)
                return visible;
        }
        return false;
    }

private:
    std::vector<std::pair<QStringView, bool>> m_layers;
};

// Finishes one line, handles and body, before going on to the one before it in the list. A later
// line's body therefore wins over an earlier line's handle.
std::optional<ViewerEditDragTarget> lineHit(QPointF point, double tolerance, QSizeF displaySize,
    const MeasurementDocument &working, const MeasurementDocument &drawn)
{
    // Handles reach further than the body: a tolerance of 15 gives 15 × 1.35 = 20.25.
    const double handleReach = kViewerHandleHitFactor * tolerance;
    const double handleReachSquared = handleReach * handleReach;
    const LayerVisibility layerVisible(drawn);
    for (qsizetype i = working.lines.size() - 1; i >= 0; --i) {
        const MeasurementLine &line = working.lines[i];
        if (!line.isVisible || !layerVisible(line.layerId))
            continue;
        const bool anchored = line.hasDimensionAnchors();
        const QPointF start = sourceOf(line.start, displaySize);
        const QPointF end = sourceOf(line.end, displaySize);
        // With anchors the handles sit at the anchors, and the line's own ends are then hit only
        // as part of its body.
        const QPointF startHandle = anchored ? sourceOf(*line.dimensionStartAnchor, displaySize) : start;
        const QPointF endHandle = anchored ? sourceOf(*line.dimensionEndAnchor, displaySize) : end;
        const SketchSelection selection { SketchElementKind::line, int(i) };
        // On a line so short that both handles are in reach, the start wins. The second field is
        // true for the start, false for the end, and empty for the whole line.
        if (squaredDistance(point, startHandle) <= handleReachSquared)
            return ViewerEditDragTarget { selection, true, std::nullopt };
        if (squaredDistance(point, endHandle) <= handleReachSquared)
            return ViewerEditDragTarget { selection, false, std::nullopt };
        if (squaredDistanceToLineGeometry(point, line, start, end, displaySize) <= tolerance * tolerance)
            return ViewerEditDragTarget { selection, std::nullopt, std::nullopt };
    }
    return std::nullopt;
}

// Works for element types with a `layerId` and a `position`. It returns the last element in reach,
// not the nearest; a distance equal to the reach still hits.
template <typename Element>
std::optional<int> lastWithin(
    const QList<Element> &elements, QPointF point, double reach, QSizeF displaySize, const MeasurementDocument &drawn)
{
    const LayerVisibility layerVisible(drawn);
    const double reachSquared = reach * reach;
    for (qsizetype i = elements.size() - 1; i >= 0; --i) {
        const Element &element = elements[i];
        if (layerVisible(element.layerId)
            && squaredDistance(point, sourceOf(element.position, displaySize)) <= reachSquared)
            return int(i);
    }
    return std::nullopt;
}

std::optional<ViewerEditDragTarget> areaHit(QPointF point, double tolerance, QSizeF displaySize,
    const MeasurementDocument &working, const MeasurementDocument &drawn)
{
    const double vertexReach = kViewerHandleHitFactor * tolerance;
    const double vertexReachSquared = vertexReach * vertexReach;
    const LayerVisibility layerVisible(drawn);
    // Declared outside the loop so that its storage can be reused from one area to the next.
    QList<QPointF> polygon;
    for (qsizetype i = working.areas.size() - 1; i >= 0; --i) {
        const SketchArea &area = working.areas[i];
        if (!layerVisible(area.layerId))
            continue;
        const SketchSelection selection { SketchElementKind::area, int(i) };
        polygon.clear();
        for (const NormalizedPoint &vertex : area.points)
            polygon.append(sourceOf(vertex, displaySize));
        // Vertices go before the interior, so a corner can be grabbed from just outside the area,
        // or from inside without taking the whole area. The first vertex in reach wins, even if a
        // later one is nearer.
        for (qsizetype v = 0; v < polygon.size(); ++v) {
            if (squaredDistance(point, polygon[v]) <= vertexReachSquared)
                return ViewerEditDragTarget { selection, std::nullopt, int(v) };
        }
        if (viewerPointInPolygon(point, polygon))
            return ViewerEditDragTarget { selection, std::nullopt, std::nullopt };
    }
    return std::nullopt;
}

} // namespace

double viewerDistanceToSegment(QPointF point, QPointF a, QPointF b)
{
    return std::sqrt(squaredDistanceToSegment(point, a, b));
}

double viewerDistanceToLineGeometry(QPointF point, const MeasurementLine &line, QSizeF displaySize)
{
    return std::sqrt(squaredDistanceToLineGeometry(
        point, line, sourceOf(line.start, displaySize), sourceOf(line.end, displaySize), displaySize));
}

// Starting `j` at the last point closes the polygon. An empty list skips the loop and counts as
// outside.
bool viewerPointInPolygon(QPointF point, const QList<QPointF> &polygon)
{
    bool inside = false;
    for (qsizetype i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
        const QPointF a = polygon[j];
        const QPointF b = polygon[i];
        // A vertex exactly at the point's height counts as not below it, so two edges meeting
        // there are not both miscounted. Horizontal edges fail this test, which keeps the divisor
        // below from being zero.
        if ((a.y() > point.y()) != (b.y() > point.y())) {
            const double edgeX = a.x() + (point.y() - a.y()) * (b.x() - a.x()) / (b.y() - a.y());
            // In a square from 0 to 10, the point (4,5) is left of the edge at x = 10 but not of
            // the one at x = 0: one toggle, so inside.
            if (point.x() < edgeX)
                inside = !inside;
        }
    }
    return inside;
}

std::optional<int> viewerLineIndexAt(QPointF point, double radius, QSizeF displaySize, const MeasurementDocument &drawn,
    const QSet<QString> &hiddenLineIds)
{
    std::optional<int> taken;
    // Starting at the squared radius makes the limit and the best distance so far one and the same
    // test.
    double best = radius * radius;
    const LayerVisibility layerVisible(drawn);
    for (qsizetype i = drawn.lines.size() - 1; i >= 0; --i) {
        const MeasurementLine &line = drawn.lines[i];
        if (!line.isVisible || !layerVisible(line.layerId) || hiddenLineIds.contains(line.id))
            continue;
        const double d = squaredDistanceToLineGeometry(
            point, line, sourceOf(line.start, displaySize), sourceOf(line.end, displaySize), displaySize);
        // The loop runs backwards, so `<=` rather than `<` is what lets the earlier line win a
        // tie.
        if (d <= best) {
            taken = int(i);
            best = d;
        }
    }
    return taken;
}

// The order of kinds outranks distance: a line within tolerance is taken even when a marker lies
// exactly under the point. With a tolerance of 15, markers reach 27 and text notes 33.
std::optional<ViewerEditDragTarget> viewerEditHitAt(QPointF point, double tolerance, QSizeF displaySize,
    const MeasurementDocument &working, const MeasurementDocument &drawn)
{
    if (std::optional<ViewerEditDragTarget> hit = lineHit(point, tolerance, displaySize, working, drawn))
        return hit;
    if (std::optional<int> marker
        = lastWithin(working.markers, point, kViewerMarkerHitFactor * tolerance, displaySize, drawn))
        return ViewerEditDragTarget { { SketchElementKind::marker, *marker }, std::nullopt, std::nullopt };
    if (std::optional<int> note
        = lastWithin(working.textNotes, point, kViewerTextHitFactor * tolerance, displaySize, drawn))
        return ViewerEditDragTarget { { SketchElementKind::text, *note }, std::nullopt, std::nullopt };
    return areaHit(point, tolerance, displaySize, working, drawn);
}

bool viewerIsOpenablePhotoLink(const SketchMarker &marker, const ViewerPhotoLinkRules &rules)
{
    if (marker.symbol != SketchMarkerSymbol::photoLink || !marker.targetCaptureId)
        return false;
    const QString &target = *marker.targetCaptureId;
    if (isBlankText(target) || target == rules.captureId)
        return false;
    // No set allows every target that got this far; an empty set allows none.
    return !rules.existingCaptureIds || rules.existingCaptureIds->contains(target);
}

// Stricter than LayerVisibility, which ignores opacity: elements on a fully transparent layer can
// still be hit for editing, but their photo links do not open.
bool viewerMarkerLayerShows(const SketchMarker &marker, const MeasurementDocument &drawn)
{
    const SketchLayer *layer = drawn.layerById(marker.layerId);
    return layer && layer->isVisible && layer->opacity > 0;
}

std::optional<int> viewerPhotoLinkAt(QPointF point, double radius, QSizeF displaySize, const MeasurementDocument &drawn,
    const ViewerPhotoLinkRules &rules)
{
    // The last matching marker wins, not the nearest. Markers that fail the link rules are passed
    // over, so they do not block a link beneath them.
    for (qsizetype i = drawn.markers.size() - 1; i >= 0; --i) {
        const SketchMarker &marker = drawn.markers[i];
        if (viewerIsOpenablePhotoLink(marker, rules) && viewerMarkerLayerShows(marker, drawn)
            && squaredDistance(point, sourceOf(marker.position, displaySize)) <= radius * radius)
            return int(i);
    }
    return std::nullopt;
}
