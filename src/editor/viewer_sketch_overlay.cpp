#include "src/editor/viewer_sketch_overlay.h"

#include "contract/viewer_worker_pool.h"
#include "src/editor/editor_support.h"
#include "src/editor/viewer_document_content.h"

#include <QPainter>
#include <QRegion>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>

using editor_support::sameOptionalPoint;

namespace {

// A patch redrawing more than this share of the image waits for a whole drawing instead.
constexpr double kLargestPatchShare = 0.6;
// A patch of more rectangles than this redraws the elements' bounding rectangles, or if still more,
// their bounding rectangle.
constexpr int kMostPatchRects = 24;
// An element's steps redraw the boxes covering them when those hold less than this share of their
// bounding rectangle.
constexpr double kCoverShare = 0.75;

const MeasurementDocument &emptyDocument()
{
    static const MeasurementDocument document;
    return document;
}

// Whether any pixel of `rect` of a premultiplied image is not fully transparent.
bool holdsPixels(const QImage &image, const QRect &rect)
{
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        const auto *row = reinterpret_cast<const quint32 *>(image.constScanLine(y)) + rect.left();
        for (int x = 0; x < rect.width(); ++x) {
            if (row[x] != 0)
                return true;
        }
    }
    return false;
}

void findDrawnTiles(ViewerSketchOverlay &overlay)
{
    const QImage &image = overlay.image;
    constexpr int side = ViewerSketchOverlay::kTileSide;
    for (int top = 0; top < image.height(); top += side) {
        for (int left = 0; left < image.width(); left += side) {
            const QRect tile = QRect(left, top, side, side) & image.rect();
            if (holdsPixels(image, tile)) {
                overlay.tiles.append(tile);
                overlay.drawnBounds |= tile;
            }
        }
    }
}

const MeasurementDocument &documentOf(const ViewerSketchOverlayRequest &request)
{
    return request.capture ? request.capture->document : emptyDocument();
}

// The painter's transform onto an overlay's image (logical pixels of the image).
QTransform overlayTransform(const ViewerSketchOverlayRequest &request)
{
    return viewerSourceToCanvas(request.displaySize, request.quarterTurns) * request.transform.toTransform()
        * QTransform::fromTranslate(-request.area.left(), -request.area.top());
}

// Whether two requests draw every element alike but for its own data, emphasis and place.
bool sameDrawingSettings(const ViewerSketchOverlayRequest &a, const ViewerSketchOverlayRequest &b)
{
    const SketchPaintOptions &p = a.options;
    const SketchPaintOptions &q = b.options;
    if (a.displaySize != b.displaySize || a.quarterTurns != b.quarterTurns || a.devicePixelRatio != b.devicePixelRatio
        || a.transform.scale != b.transform.scale || p.accentColor != q.accentColor || p.zoomScale != q.zoomScale
        || p.compact != q.compact || p.hiddenLineIds != q.hiddenLineIds || p.dimOthers != q.dimOthers
        || p.showMeasurementUnits != q.showMeasurementUnits)
        return false;
    const MeasurementDocument &c = documentOf(a);
    const MeasurementDocument &d = documentOf(b);
    if (&c == &d)
        return true;
    return c.layers.size() == d.layers.size()
        && std::equal(c.layers.begin(), c.layers.end(), d.layers.begin(),
            [](const SketchLayer &x, const SketchLayer &y) { return viewerSameFields(x, y); })
        && c.activeLayerId == d.activeLayerId && c.lineVisualStyle == d.lineVisualStyle
        && c.showMeasurementUnits == d.showMeasurementUnits
        && c.dimensionExtensionPattern == d.dimensionExtensionPattern
        && c.dimensionExtensionWidthScale == d.dimensionExtensionWidthScale
        && c.dimensionExtensionOpacity == d.dimensionExtensionOpacity
        && c.dimensionExtensionGap == d.dimensionExtensionGap
        && c.dimensionExtensionOvershoot == d.dimensionExtensionOvershoot;
}

template <typename Element> bool sameElementAt(const QList<Element> &a, const QList<Element> &b, int index)
{
    return index >= 0 && index < a.size() && index < b.size() && viewerSameFields(a[index], b[index]);
}

// Whether an element (none: the drafts) has the same data in both requests.
bool sameElementData(
    const ViewerSketchOverlayRequest &a, const ViewerSketchOverlayRequest &b, const std::optional<SketchSelection> &key)
{
    if (!key) {
        const SketchPaintOptions &p = a.options;
        const SketchPaintOptions &q = b.options;
        return sameOptionalPoint(p.draftLineStart, q.draftLineStart)
            && sameOptionalPoint(p.draftLineEnd, q.draftLineEnd)
            && std::equal(p.draftAreaPoints.begin(), p.draftAreaPoints.end(), q.draftAreaPoints.begin(),
                q.draftAreaPoints.end(),
                [](const NormalizedPoint &x, const NormalizedPoint &y) { return x.x == y.x && x.y == y.y; });
    }
    const MeasurementDocument &c = documentOf(a);
    const MeasurementDocument &d = documentOf(b);
    if (&c == &d)
        return true;
    switch (key->kind) {
    case SketchElementKind::line:
        return sameElementAt(c.lines, d.lines, key->index);
    case SketchElementKind::area:
        return sameElementAt(c.areas, d.areas, key->index);
    case SketchElementKind::text:
        return sameElementAt(c.textNotes, d.textNotes, key->index);
    case SketchElementKind::marker:
        return sameElementAt(c.markers, d.markers, key->index);
    }
    return false;
}

// Whether the element at `index` of kind `kind` is drawn selected (or highlighted) under `options`.
bool emphasized(const SketchPaintOptions &options, SketchElementKind kind, qsizetype index)
{
    return (options.selection && options.selection->matches(kind, index))
        || (kind == SketchElementKind::line && options.highlightedLineIndices.contains(int(index)));
}

// Marks the layers whose elements of one kind differ between two requests, in data, layer or index
// (`inData`) or only in emphasis.
template <typename Element>
void markChangedLayers(const QList<Element> &was, const QList<Element> &now, SketchElementKind kind,
    const SketchPaintOptions &wasOptions, const SketchPaintOptions &nowOptions,
    const std::function<void(const QString &, bool inData)> &changed)
{
    const bool sameData = was.constData() == now.constData() && was.size() == now.size();
    const bool sameEmphasis = wasOptions.selection == nowOptions.selection
        && (kind != SketchElementKind::line || wasOptions.highlightedLineIndices == nowOptions.highlightedLineIndices);
    if (sameData && sameEmphasis)
        return;
    for (qsizetype index = 0; index < std::max(was.size(), now.size()); ++index) {
        if (index >= was.size() || index >= now.size()) {
            changed(index < was.size() ? was[index].layerId : now[index].layerId, true);
            continue;
        }
        const bool sameElement = sameData || viewerSameFields(was[index], now[index]);
        if (sameElement && (sameEmphasis || emphasized(wasOptions, kind, index) == emphasized(nowOptions, kind, index)))
            continue;
        changed(was[index].layerId, !sameElement);
        changed(now[index].layerId, !sameElement);
    }
}

using LayerReuse = SketchDocumentPainter::LayerReuse;

// For each layer of the new request's document, what of its planned steps the new drawing takes
// from the old one: all when its elements are drawn alike in both requests, their places when they
// differ only in emphasis, else nothing. The requests draw every element alike but for its own data,
// emphasis and place.
std::vector<LayerReuse> layerReuse(const ViewerSketchOverlayRequest &a, const ViewerSketchOverlayRequest &b)
{
    const MeasurementDocument &c = documentOf(a);
    const MeasurementDocument &d = documentOf(b);
    std::vector<LayerReuse> reuse(std::size_t(d.layers.size()), LayerReuse::keep);
    const std::function<void(const QString &, bool)> changed = [&](const QString &layerId, bool inData) {
        for (qsizetype index = 0; index < d.layers.size(); ++index) {
            if (d.layers[index].id == layerId && reuse[std::size_t(index)] != LayerReuse::plan)
                reuse[std::size_t(index)] = inData ? LayerReuse::plan : LayerReuse::keepPlaces;
        }
    };
    markChangedLayers(c.lines, d.lines, SketchElementKind::line, a.options, b.options, changed);
    markChangedLayers(c.areas, d.areas, SketchElementKind::area, a.options, b.options, changed);
    markChangedLayers(c.textNotes, d.textNotes, SketchElementKind::text, a.options, b.options, changed);
    // Values and laser chips of every layer keep clear of the markers of all visible layers: a marker
    // that moved, came or went, or a layer shown or hidden, places every layer's labels anew.
    bool markersMoved = false;
    markChangedLayers(c.markers, d.markers, SketchElementKind::marker, a.options, b.options,
        [&](const QString &layerId, bool inData) {
            markersMoved = markersMoved || inData;
            changed(layerId, inData);
        });
    bool visibilityChanged = c.layers.size() != d.layers.size();
    for (qsizetype index = 0; !visibilityChanged && index < d.layers.size(); ++index)
        visibilityChanged = c.layers[index].isVisible != d.layers[index].isVisible;
    if (markersMoved || visibilityChanged)
        std::fill(reuse.begin(), reuse.end(), LayerReuse::plan);
    return reuse;
}

// An element's steps in one drawing: its emphasis and their bounds in drawing order.
struct ElementSteps
{
    bool selected = false;
    bool dimmed = false;
    QList<QRectF> bounds;
};

// Elements by kind and index; the drafts first.
using StepKey = std::pair<int, int>;

StepKey stepKey(const std::optional<SketchSelection> &element)
{
    return element ? StepKey { int(element->kind), element->index } : StepKey { -1, 0 };
}

// The steps of a plan's layers that `replanned` names (by layer index) and of its drafts, by element.
std::map<StepKey, ElementSteps> stepsByElement(
    const SketchDocumentPainter::Plan &plan, const std::vector<bool> &replanned)
{
    std::map<StepKey, ElementSteps> elements;
    const auto take = [&](std::size_t begin, std::size_t end) {
        for (std::size_t index = begin; index < end; ++index) {
            const SketchStepOwner &owner = plan.owner(index);
            ElementSteps &element = elements[stepKey(owner.element)];
            element.selected = owner.selected;
            element.dimmed = owner.dimmed;
            element.bounds.append(plan.bounds(index));
        }
    };
    std::size_t drafts = 0;
    for (const SketchDocumentPainter::Plan::LayerSteps &part : plan.layers()) {
        if (part.layer >= 0 && std::size_t(part.layer) < replanned.size() && replanned[std::size_t(part.layer)])
            take(part.begin, part.end);
        drafts = std::max(drafts, part.end);
    }
    take(drafts, plan.size());
    return elements;
}

bool sameBounds(const QList<QRectF> &a, const QList<QRectF> &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const QRectF &x, const QRectF &y) {
        return x.x() == y.x() && x.y() == y.y() && x.width() == y.width() && x.height() == y.height();
    });
}

std::optional<SketchSelection> elementOf(const StepKey &key)
{
    if (key.first < 0)
        return std::nullopt;
    return SketchSelection { SketchElementKind(key.first), key.second };
}

// Makes the rectangles of a premultiplied image transparent.
void clearRects(QImage &image, const QList<QRect> &rects)
{
    for (const QRect &rect : rects) {
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            std::memset(image.scanLine(y) + rect.left() * 4, 0, std::size_t(rect.width()) * 4);
    }
}

} // namespace

ViewerSketchOverlay renderViewerSketchOverlay(const ViewerSketchOverlayRequest &request)
{
    QElapsedTimer timer;
    timer.start();
    ViewerSketchOverlay overlay { .image = {},
        .area = request.area,
        .transform = request.transform,
        .contentVersion = request.contentVersion,
        .renderNanoseconds = 0,
        .tiles = {},
        .drawnBounds = {},
        .source = request,
        .plan = {} };
    const QSize pixels = (QSizeF(request.area.size()) * request.devicePixelRatio).toSize();
    if (pixels.isEmpty()) {
        overlay.renderNanoseconds = timer.nsecsElapsed();
        return overlay;
    }
    overlay.image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    overlay.image.setDevicePixelRatio(request.devicePixelRatio);
    overlay.image.fill(Qt::transparent);

    const MeasurementDocument &document = request.capture ? request.capture->document : emptyDocument();
    QPainter painter(&overlay.image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.setTransform(viewerSourceToCanvas(request.displaySize, request.quarterTurns)
        * request.transform.toTransform() * QTransform::fromTranslate(-request.area.left(), -request.area.top()));
    SketchDocumentPainter(QRectF(QPointF(0, 0), request.displaySize), document, request.options).paint(painter);
    painter.end();
    findDrawnTiles(overlay);
    overlay.renderNanoseconds = timer.nsecsElapsed();
    return overlay;
}

ViewerSketchOverlayRenderer::ViewerSketchOverlayRenderer(QObject *parent)
    : QObject(parent)
    , m_pool(viewerWorkerPool())
{
    connect(&m_watcher, &QFutureWatcher<ViewerSketchOverlay>::finished, this, [this] {
        QFuture<ViewerSketchOverlay> future = m_watcher.future();
        // Taken, the image is not shared with the finished future, and parts of it redraw in place.
        if (future.isValid() && future.resultCount() > 0 && m_runningGeneration == m_generation)
            accept(future.takeResult(), m_runningElements);
        Q_EMIT ready();
    });
}

bool ViewerSketchOverlayRenderer::isCurrentFor(
    quint64 contentVersion, const ViewerViewTransform &transform, const QRect &needed) const
{
    if (!m_current || m_current->contentVersion != contentVersion || m_current->transform.scale != transform.scale)
        return false;
    if (needed.isEmpty())
        return true;
    const QRectF shifted = QRectF(m_current->area).translated(transform.translation - m_current->transform.translation);
    return shifted.contains(QRectF(needed));
}

void ViewerSketchOverlayRenderer::request(ViewerSketchOverlayRequest request)
{
    if (m_watcher.isRunning())
        return;
    const qsizetype elements = elementCount(request);
    if (!drawsInBackground(request)) {
        accept(renderViewerSketchOverlay(request), elements);
        return;
    }
    m_runningElements = elements;
    m_runningGeneration = m_generation;
    QFuture<ViewerSketchOverlay> future
        = QtConcurrent::run(m_pool, [request = std::move(request)] { return renderViewerSketchOverlay(request); });
    m_watcher.setFuture(future);
}

bool ViewerSketchOverlayRenderer::patch(const ViewerSketchOverlayRequest &request, QRegion *redrawn)
{
    if (redrawn)
        *redrawn = QRegion();
    if (!m_current || m_current->image.isNull() || m_current->contentVersion == request.contentVersion)
        return false;
    ViewerSketchOverlay &overlay = *m_current;
    // The new content drawn into the overlay's own view, area and stroke scale; a view of another
    // scale is drawn anew by the owner's next request.
    ViewerSketchOverlayRequest next = request;
    next.transform = overlay.transform;
    next.area = overlay.area;
    next.options.zoomScale = overlay.source.options.zoomScale;
    const double ratio = overlay.source.devicePixelRatio;
    // Whole device pixels only, so that the clearing and the clip fall on the same pixels, and no
    // quarter turn, which parts would draw a level apart.
    if (ratio != std::floor(ratio) || overlayTransform(next).type() > QTransform::TxScale
        || !sameDrawingSettings(overlay.source, next))
        return false;
    if (next.capture == overlay.source.capture && sameElementData(overlay.source, next, std::nullopt)
        && next.options.selection == overlay.source.options.selection
        && next.options.highlightedLineIndices == overlay.source.options.highlightedLineIndices) {
        // Only the view changed: the image shows the content as it is.
        overlay.contentVersion = request.contentVersion;
        return true;
    }
    const QRectF box(QPointF(0, 0), request.displaySize);
    if (!m_labelLayouts)
        m_labelLayouts = std::make_unique<SketchLabelLayoutCache>();
    if (!overlay.plan) {
        const SketchDocumentPainter before(box, documentOf(overlay.source), overlay.source.options);
        overlay.plan
            = std::make_shared<const SketchDocumentPainter::Plan>(before.planFor(&overlay.image, m_labelLayouts.get()));
    }
    // Value labels avoid each other within their layer only, so a layer whose elements are all alike
    // keeps its planned steps, one whose elements differ only in emphasis keeps its label places and
    // plans those elements anew; the others are planned anew.
    const std::vector<LayerReuse> reuse = layerReuse(overlay.source, next);
    const SketchDocumentPainter after(box, documentOf(next), next.options);
    const auto plan = std::make_shared<const SketchDocumentPainter::Plan>(after.planReusing(
        &overlay.image, *overlay.plan,
        [&reuse](qsizetype layer) {
            return std::size_t(layer) < reuse.size() ? reuse[std::size_t(layer)] : LayerReuse::plan;
        },
        m_labelLayouts.get()));
    std::vector<bool> replanned(reuse.size(), false);
    for (const SketchDocumentPainter::Plan::LayerSteps &part : plan->layers()) {
        if (!part.kept && !part.reemphasized && part.layer >= 0 && std::size_t(part.layer) < replanned.size())
            replanned[std::size_t(part.layer)] = true;
    }

    // Pixels no changed element touches, before or after, are drawn alike by the same steps in the
    // same order. Kept layers hold the same steps in both.
    const std::map<StepKey, ElementSteps> was = stepsByElement(*overlay.plan, replanned);
    const std::map<StepKey, ElementSteps> now = stepsByElement(*plan, replanned);
    const QTransform toDevice = overlayTransform(next) * QTransform::fromScale(ratio, ratio);
    const QRect imageRect = overlay.image.rect();
    QRegion changed;
    // The same with each element's bounding rectangle.
    QRegion coarse;
    const auto toPixels = [&](const QRectF &rect) {
        return toDevice.mapRect(rect).toAlignedRect().adjusted(-1, -1, 1, 1) & imageRect;
    };
    const auto addBounds = [&](const QRectF &united) {
        if (!united.isEmpty()) {
            changed += toPixels(united);
            coarse += toPixels(united);
        }
    };
    const auto areaOf = [](const QRegion &region) {
        double area = 0;
        for (const QRect &rect : region)
            area += double(rect.width()) * rect.height();
        return area;
    };
    // An element's steps: `united` their bounds, `covered` the boxes covering them.
    const auto addCovered = [&](const QRectF &united, const QRegion &covered) {
        if (united.isEmpty())
            return;
        const QRect whole = toPixels(united);
        changed += areaOf(covered) < kCoverShare * double(whole.width()) * whole.height() ? covered : QRegion(whole);
        coarse += whole;
    };
    const auto add = [&](const ElementSteps &element) {
        QRectF united;
        for (const QRectF &bounds : element.bounds)
            united |= bounds;
        addBounds(united);
    };
    // A layer that kept its places holds its steps at the same offsets in both plans.
    for (const SketchDocumentPainter::Plan::LayerSteps &part : plan->layers()) {
        if (!part.reemphasized || part.replanned.empty())
            continue;
        const auto &earlier = overlay.plan->layers();
        const auto old = std::find_if(earlier.begin(), earlier.end(),
            [&part](const SketchDocumentPainter::Plan::LayerSteps &other) { return other.layer == part.layer; });
        if (old == earlier.end())
            return false;
        QRectF was;
        QRectF now;
        QRegion wasCovered;
        QRegion nowCovered;
        for (std::size_t k = 0; k < part.replanned.size(); ++k) {
            const std::size_t offset = part.replanned[k];
            was |= overlay.plan->bounds(old->begin + offset);
            now |= plan->bounds(part.begin + offset);
            for (const QRectF &rect : overlay.plan->cover(old->begin + offset))
                wasCovered += toPixels(rect);
            for (const QRectF &rect : plan->cover(part.begin + offset))
                nowCovered += toPixels(rect);
            const bool last = k + 1 == part.replanned.size()
                || plan->owner(part.begin + part.replanned[k + 1]).element != plan->owner(part.begin + offset).element;
            if (last) {
                addCovered(was, wasCovered);
                addCovered(now, nowCovered);
                was = QRectF();
                now = QRectF();
                wasCovered = QRegion();
                nowCovered = QRegion();
            }
        }
    }
    for (const auto &[key, element] : was) {
        const auto other = now.find(key);
        if (other != now.end() && other->second.selected == element.selected && other->second.dimmed == element.dimmed
            && sameBounds(other->second.bounds, element.bounds)
            && sameElementData(overlay.source, next, elementOf(key)))
            continue;
        add(element);
        if (other != now.end())
            add(other->second);
    }
    for (const auto &[key, element] : now) {
        if (!was.contains(key))
            add(element);
    }
    if (areaOf(changed) > kLargestPatchShare * double(imageRect.width()) * imageRect.height())
        return false;
    if (changed.rectCount() > kMostPatchRects)
        changed = coarse.rectCount() > kMostPatchRects ? QRegion(coarse.boundingRect()) : coarse;

    const QList<QRect> rects(changed.begin(), changed.end());
    clearRects(overlay.image, rects);
    {
        QPainter painter(&overlay.image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.setTransform(overlayTransform(next));
        after.paintParts(painter, *plan, rects);
    }
    constexpr int side = ViewerSketchOverlay::kTileSide;
    for (const QRect &rect : rects) {
        for (int top = rect.top() / side * side; top <= rect.bottom(); top += side) {
            for (int left = rect.left() / side * side; left <= rect.right(); left += side) {
                const QRect tile = QRect(left, top, side, side) & imageRect;
                if (!overlay.tiles.contains(tile)) {
                    overlay.tiles.append(tile);
                    overlay.drawnBounds |= tile;
                }
            }
        }
    }
    overlay.source = std::move(next);
    overlay.contentVersion = request.contentVersion;
    overlay.plan = plan;
    if (redrawn)
        *redrawn = changed;
    return true;
}

void ViewerSketchOverlayRenderer::setWorkerPool(QThreadPool *pool)
{
    m_pool = pool ? pool : viewerWorkerPool();
}

void ViewerSketchOverlayRenderer::clear()
{
    ++m_generation;
    m_current.reset();
}

bool ViewerSketchOverlayRenderer::drawsInBackground(const ViewerSketchOverlayRequest &request) const
{
    if (m_placement != Placement::byCost)
        return m_placement == Placement::onWorker;
    const qsizetype elements = elementCount(request);
    // Until a drawing was measured, only a sketch of some size is sent away.
    if (m_lastCost < 0)
        return elements > 100;
    const double expected = double(m_lastCost) * double(elements + 1) / double(m_lastElements + 1);
    return expected > double(kForegroundBudgetNanoseconds);
}

void ViewerSketchOverlayRenderer::accept(ViewerSketchOverlay overlay, qsizetype elementCount)
{
    // The first drawing also loads fonts and glyphs; it says little about the next ones.
    if (m_drawings++ > 0) {
        m_lastCost = overlay.renderNanoseconds;
        m_lastElements = elementCount;
    }
    m_current = std::move(overlay);
}

qsizetype ViewerSketchOverlayRenderer::elementCount(const ViewerSketchOverlayRequest &request)
{
    if (!request.capture)
        return 0;
    const MeasurementDocument &document = request.capture->document;
    return document.lines.size() + document.areas.size() + document.textNotes.size() + document.markers.size();
}
