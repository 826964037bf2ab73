#include "rendering/sketch_document_painter.h"

#include "contract/viewer_worker_pool.h"
#include "rendering/raster_bands.h"
#include "rendering/sketch_layer_cache.h"
#include "rendering/sketch_line_visual_renderer.h"
#include "rendering/sketch_marker_glyphs.h"
#include "rendering/viewer_measurement_labels.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPolygonF>
#include <QSemaphore>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

constexpr QRgb kSelectedColor = 0xFFFFC857;
constexpr double kAreaFillAlpha = 0.18;
constexpr double kDimmedOpacity = 0.18;
constexpr double kValueLabelSize = 15;
constexpr double kSmallLabelSize = 9;
constexpr double kAreaLabelSize = 13;
constexpr double kTextNoteSize = 14;
constexpr double kMarkerLabelSize = 13;
constexpr double kMarkerLabelOffset = 31;
constexpr double kLabelCollisionMargin = 4;
// Cells of the label occupancy grid, about two value labels wide.
constexpr double kLabelGridCell = 64;

// Parts of a planned drawing smaller than this many device pixels are drawn where they are asked for.
constexpr double kPoolPartsArea = 32.0 * 32.0;

// A long slanting line is covered by at most this many boxes along it.
constexpr int kMostCoverPieces = 8;

// Parts of a planned drawing onto a QImage are drawn side by side in at most this many shares.
constexpr int kMostPartShares = 4;

// Larger drawings onto a QImage are split into at most this many bands of rows drawn side by side.
constexpr int kMostBands = 8;

// Planned steps are made known to the drawing bands this many at a time.
constexpr std::size_t kPublishedSteps = 16;
// Set in the count of planned steps once planning is over.
constexpr std::size_t kPlanDone = std::size_t(1) << (std::numeric_limits<std::size_t>::digits - 1);

// Kept drawings larger than this many device pixels are not made.
constexpr double kLargestKeptDrawing = 16.0 * 1024 * 1024;

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
    return color;
}

const MeasurementDocument &emptyDocument()
{
    static const MeasurementDocument document;
    return document;
}

// Where a line's labels are placed from: the middle (moved along the line by its label offset), the
// normal the candidates move along and the line's direction.
struct LabelAxis
{
    QPointF middle;
    QPointF normal;
    QPointF tangent;
};

LabelAxis labelAxis(const MeasurementLine &line, QPointF start, QPointF end)
{
    const QPointF delta = end - start;
    const double length = std::hypot(delta.x(), delta.y());
    return LabelAxis{
        .middle = (start + end) / 2 + delta * line.labelOffsetAlong,
        .normal = length > 0 ? QPointF(-delta.y() / length, delta.x() / length) : QPointF(0, -1),
        .tangent = length > 0 ? delta / length : QPointF(1, 0),
    };
}

// The laser reference chip of a line measured by a laser, else none.
std::optional<QString> laserChipText(const MeasurementLine &line)
{
    if (line.source != MeasurementSource::bluetooth || !line.laserReference)
        return std::nullopt;
    return *line.laserReference == MeasurementLaserReference::front ? QStringLiteral("SPREDAJ")
                                                                    : QStringLiteral("ZADAJ");
}

} // namespace

QColor sketchLayerColorValue(const SketchLayer &layer)
{
    if (layer.customColorHex) {
        const QColor custom = QColor::fromString(*layer.customColorHex);
        if (custom.isValid())
            return QColor(custom.rgb());
    }
    return QColor::fromRgba(sketchLineColorArgb(layer.color));
}

QPointF offsetFor(NormalizedPoint point, const QRectF &rect)
{
    return QPointF(rect.left() + point.x * rect.width(), rect.top() + point.y * rect.height());
}

// The look of one line: its appearance's overrides, else the document's and its own values.
struct SketchDocumentPainter::LineLook
{
    SketchLineVisualStyle strokeStyle;
    SketchLineVisualStyle endStyle;
    double width;
    SketchLinePattern pattern;
    double endSize;
    double decorationSize;
    SketchLinePattern extensionPattern;
    double extensionWidthFactor;
    double extensionGap;
    double extensionOvershoot;
    double extensionOpacity;
};

// One step of a drawing: the part of the canvas it may touch, pens and antialiasing included, and how
// it draws, with the typesetter of the thread that draws. How it draws is shared by the plans that
// keep the step.
struct SketchDocumentPainter::DrawStep
{
    using Draw = std::function<void(QPainter &, const SketchLabelTypesetter &)>;

    template <typename Function>
    DrawStep(const QRectF &bounds, Function &&function, SketchStepOwner owner)
        : bounds(bounds)
        , draw(std::make_shared<const Draw>(std::forward<Function>(function)))
        , owner(std::move(owner))
    {
    }

    QRectF bounds;
    // Rectangles within `bounds` that together hold all the step draws, tighter than them; none: the
    // bounds.
    QList<QRectF> cover;
    std::shared_ptr<const Draw> draw;
    SketchStepOwner owner;
    // Where planning placed a value label among its layer's others; none for other steps.
    std::optional<QPointF> valueCenter;
    // The plate of a label step; the box of a marker's glyph disc.
    std::optional<QRectF> labelPlate;
    std::optional<QRectF> markerGlyph;
};

// What planning a drawing works with: labels are laid out and placed once, on the planning thread.
// Steps go into room reserved beforehand, so that bands may draw the steps published so far while
// later ones are added.
struct SketchDocumentPainter::PlanContext
{
    std::vector<DrawStep> &steps;
    PlannedSteps &planned;
    SketchLabelTypesetter typesetter;
    double scale;
    bool showUnits;
    // Value labels of the layer being planned, drawn after everything else of it.
    std::vector<DrawStep> valueLabels = {};
    // Whose the steps added now are.
    SketchStepOwner owner = {};
    // Where the value label of the line planned now goes, when placed before.
    std::optional<QPointF> placedValue = {};
    // What marker captions avoid: the glyph discs of the markers and the laser chips of every visible
    // layer. Made when first asked for; the same for the whole plan.
    std::shared_ptr<const SketchLabelOccupancy> markerObstacles = {};
    // The glyph discs of the markers of every visible layer, which laser chips avoid.
    std::shared_ptr<const SketchLabelOccupancy> markerDiscs = {};

    template <typename Draw>
    void add(const QRectF &bounds, Draw &&draw)
    {
        addStep(DrawStep{bounds, std::forward<Draw>(draw), owner});
    }

    template <typename Draw>
    void add(const QRectF &bounds, QList<QRectF> cover, Draw &&draw)
    {
        DrawStep step{bounds, std::forward<Draw>(draw), owner};
        step.cover = std::move(cover);
        addStep(std::move(step));
    }

    void addStep(DrawStep &&step)
    {
        if (steps.size() == steps.capacity())
            throw std::length_error("A sketch drawing has more steps than room was made for.");
        steps.push_back(std::move(step));
        if (steps.size() % kPublishedSteps == 0) {
            planned.store(steps.size(), std::memory_order_release);
            planned.notify_all();
        }
    }
};

SketchDocumentPainter::SketchDocumentPainter(const QRectF &imageRect, const MeasurementDocument &document,
                                             SketchPaintOptions options)
    : m_imageRect(imageRect)
    , m_document(document)
    , m_options(std::move(options))
{
}

SketchDocumentPainter::SketchDocumentPainter(const QRectF &imageRect,
                                             std::shared_ptr<const MeasurementDocument> document,
                                             SketchPaintOptions options)
    : m_imageRect(imageRect)
    , m_sharedDocument(std::move(document))
    , m_document(m_sharedDocument ? *m_sharedDocument : emptyDocument())
    , m_options(std::move(options))
{
}

bool SketchDocumentPainter::shouldRepaint(const SketchDocumentPainter &) const
{
    return true;
}

double SketchDocumentPainter::strokeScale() const
{
    const double shorter = std::min(m_imageRect.width(), m_imageRect.height());
    if (m_options.compact)
        return std::clamp(shorter / 256, 0.5, 1.5);
    const double zoom = std::isfinite(m_options.zoomScale) ? std::clamp(m_options.zoomScale, 1.0, 5.0) : 1.0;
    return std::clamp(shorter / 800, 1.0, 5.0) / zoom;
}

bool SketchDocumentPainter::showsUnits() const
{
    return m_options.showMeasurementUnits.value_or(m_document.showMeasurementUnits);
}

bool SketchDocumentPainter::isSelected(SketchElementKind kind, qsizetype index) const
{
    return m_options.selection && m_options.selection->matches(kind, index);
}

QColor SketchDocumentPainter::elementColor(const QColor &ownColor, const SketchLayer &layer, bool selected) const
{
    return withAlpha(selected ? QColor::fromRgba(kSelectedColor) : ownColor, layer.opacity);
}

SketchDocumentPainter::LineLook SketchDocumentPainter::lineLook(const MeasurementLine &line) const
{
    const std::optional<SketchLineAppearance> &appearance = line.appearance;
    const SketchLineVisualStyle documentStyle = m_document.lineVisualStyle;
    if (!appearance) {
        return LineLook{
            .strokeStyle = documentStyle,
            .endStyle = documentStyle,
            .width = line.strokeWidth,
            .pattern = line.pattern,
            .endSize = strokeScale(),
            .decorationSize = 1,
            .extensionPattern = m_document.dimensionExtensionPattern,
            .extensionWidthFactor = m_document.dimensionExtensionWidthScale,
            .extensionGap = m_document.dimensionExtensionGap,
            .extensionOvershoot = m_document.dimensionExtensionOvershoot,
            .extensionOpacity = m_document.dimensionExtensionOpacity,
        };
    }
    return LineLook{
        .strokeStyle = appearance->lineVisualStyle.value_or(documentStyle),
        .endStyle = appearance->endpointStyle.value_or(appearance->lineVisualStyle.value_or(documentStyle)),
        .width = line.strokeWidth * appearance->widthScale,
        .pattern = appearance->pattern.value_or(line.pattern),
        .endSize = strokeScale() * appearance->endpointScale,
        .decorationSize = appearance->manualDecorationScale,
        .extensionPattern = appearance->extensionPattern.value_or(m_document.dimensionExtensionPattern),
        .extensionWidthFactor = appearance->extensionWidthScale.value_or(m_document.dimensionExtensionWidthScale),
        .extensionGap = appearance->extensionGap.value_or(m_document.dimensionExtensionGap),
        .extensionOvershoot = appearance->extensionOvershoot.value_or(m_document.dimensionExtensionOvershoot),
        .extensionOpacity = appearance->extensionOpacity.value_or(m_document.dimensionExtensionOpacity),
    };
}

void SketchDocumentPainter::paint(QPainter &painter, QSizeF) const
{
    if (!paintThroughLayer(painter))
        drawNow(painter);
}

// A shared document drawn onto a plain QImage, through no view transform, at full opacity and in the
// default composition, is drawn once into a transparent layer of the device's pixels and the layer
// composed onto the device; later paints with the same inputs compose the kept layer.
bool SketchDocumentPainter::paintThroughLayer(QPainter &painter) const
{
    const QPaintEngine *engine = painter.paintEngine();
    QPaintDevice *device = painter.device();
    if (!m_sharedDocument || !engine || engine->type() != QPaintEngine::Raster || !device
        || device->devType() != QInternal::Image || device->devicePixelRatio() != 1
        || painter.compositionMode() != QPainter::CompositionMode_SourceOver || painter.opacity() != 1)
        return false;
    const QTransform transform = painter.deviceTransform();
    if (!transform.isAffine() || transform != painter.worldTransform())
        return false;
    const QRect area = transform.mapRect(m_imageRect).toAlignedRect() & QRect(0, 0, device->width(), device->height());
    if (area.isEmpty())
        return true;
    if (double(area.width()) * area.height() > kLargestKeptDrawing)
        return false;

    SketchLayerKey key{m_sharedDocument, m_imageRect, m_options, transform, area, device->logicalDpiX(),
                       device->logicalDpiY(), painter.renderHints(), painter.layoutDirection()};
    QImage layer = sketchLayerCache().find(key);
    if (layer.isNull()) {
        layer = QImage(area.size(), QImage::Format_ARGB32_Premultiplied);
        // Fonts take their pixel sizes from the resolution of the device they are drawn on.
        layer.setDotsPerMeterX(qRound(key.dpiX / 0.0254));
        layer.setDotsPerMeterY(qRound(key.dpiY / 0.0254));
        layer.fill(Qt::transparent);
        QPainter layerPainter(&layer);
        layerPainter.setRenderHints(key.hints);
        layerPainter.setLayoutDirection(key.direction);
        layerPainter.setTransform(transform * QTransform::fromTranslate(-area.left(), -area.top()));
        drawNow(layerPainter);
        layerPainter.end();
        sketchLayerCache().keep(std::move(key), layer);
    }
    composeLayer(painter, layer, area);
    return true;
}

// A large drawing onto a QImage through no clip is split into bands of rows: each band is drawn on a
// pool thread by a painter of its own onto the same pixels, clipped to its rows by its image, while
// the caller plans. Every band draws, in the same order, the steps of one plan that reach its rows;
// the pixels are those of one drawing but for the odd edge pixel of a large shape, which Qt may round
// a level or two apart.
bool SketchDocumentPainter::drawInBands(QPainter &painter) const
{
    const QTransform transform = painter.deviceTransform();
    const QPaintDevice *device = painter.device();
    if (!transform.isAffine() || !device)
        return false;
    const QRect area = transform.mapRect(m_imageRect).toAlignedRect() & QRect(0, 0, device->width(), device->height());
    const int bandCount = bandCountFor(painter, area, kMostBands);
    if (bandCount < 2)
        return false;
    const QImage &image = *static_cast<const QImage *>(device);

    const QPainter::RenderHints hints = painter.renderHints();
    const QPainter::CompositionMode composition = painter.compositionMode();
    const double opacity = painter.opacity();
    const Qt::LayoutDirection direction = painter.layoutDirection();
    // Labels are laid out and placed once, so that every band draws them alike; the caller plans while
    // the bands draw what is planned.
    std::vector<DrawStep> steps;
    steps.reserve(mostSteps());
    PlannedSteps planned{0};
    const auto drawRows = [&](int top, int bottom) {
        QImage rows = rowsOf(image, top, bottom);
        QPainter rowsPainter(&rows);
        rowsPainter.setRenderHints(hints);
        rowsPainter.setCompositionMode(composition);
        rowsPainter.setOpacity(opacity);
        rowsPainter.setLayoutDirection(direction);
        rowsPainter.setTransform(transform * QTransform::fromTranslate(0, -top));
        replay(rowsPainter, steps, planned);
    };
    runInBands(*viewerWorkerPool(), area, bandCount, FirstBand::onPool, drawRows,
               [&] { plan(painter.device(), steps, planned); });
    return true;
}

void SketchDocumentPainter::drawNow(QPainter &painter) const
{
    if (drawInBands(painter))
        return;
    QThreadPool *pool = rasterFillPool(painter, m_imageRect);
    if (!pool) {
        paintHere(painter);
        return;
    }
    // The caller waits, so the painter is used by one thread at a time.
    std::exception_ptr failure;
    QSemaphore done;
    pool->reserveThread();
    pool->startOnReservedThread([&] {
        try {
            paintHere(painter);
        } catch (...) {
            failure = std::current_exception();
        }
        done.release();
    });
    done.acquire();
    if (failure)
        std::rethrow_exception(failure);
}

void SketchDocumentPainter::paintHere(QPainter &painter) const
{
    std::vector<DrawStep> steps;
    steps.reserve(mostSteps());
    PlannedSteps planned{0};
    plan(painter.device(), steps, planned);
    replay(painter, steps, planned);
}

SketchDocumentPainter::Plan::Plan() = default;
SketchDocumentPainter::Plan::~Plan() = default;
SketchDocumentPainter::Plan::Plan(Plan &&) noexcept = default;
SketchDocumentPainter::Plan &SketchDocumentPainter::Plan::operator=(Plan &&) noexcept = default;

std::size_t SketchDocumentPainter::Plan::size() const
{
    return m_steps.size();
}

const QRectF &SketchDocumentPainter::Plan::bounds(std::size_t index) const
{
    return m_steps.at(index).bounds;
}

QList<QRectF> SketchDocumentPainter::Plan::cover(std::size_t index) const
{
    const DrawStep &step = m_steps.at(index);
    return step.cover.isEmpty() ? QList<QRectF>{step.bounds} : step.cover;
}

const std::optional<QRectF> &SketchDocumentPainter::Plan::labelPlate(std::size_t index) const
{
    return m_steps[index].labelPlate;
}

const std::optional<QRectF> &SketchDocumentPainter::Plan::markerGlyph(std::size_t index) const
{
    return m_steps[index].markerGlyph;
}

const SketchStepOwner &SketchDocumentPainter::Plan::owner(std::size_t index) const
{
    return m_steps.at(index).owner;
}

SketchDocumentPainter::Plan SketchDocumentPainter::planFor(QPaintDevice *device, SketchLabelLayoutCache *layouts) const
{
    Plan result;
    planInto(device, result, nullptr, {}, layouts);
    return result;
}

SketchDocumentPainter::Plan SketchDocumentPainter::planFor(QPaintDevice *device, const Plan &previous,
                                                           const std::function<bool(qsizetype)> &keeps,
                                                           SketchLabelLayoutCache *layouts) const
{
    Plan result;
    if (!keeps) {
        planInto(device, result, nullptr, {}, layouts);
        return result;
    }
    planInto(
        device, result, &previous,
        [&keeps](qsizetype layer) { return keeps(layer) ? LayerReuse::keep : LayerReuse::plan; }, layouts);
    return result;
}

SketchDocumentPainter::Plan SketchDocumentPainter::planReusing(QPaintDevice *device, const Plan &previous,
                                                               const std::function<LayerReuse(qsizetype)> &reuse,
                                                               SketchLabelLayoutCache *layouts) const
{
    Plan result;
    planInto(device, result, &previous, reuse, layouts);
    return result;
}

void SketchDocumentPainter::planInto(QPaintDevice *device, Plan &result, const Plan *previous,
                                     const std::function<LayerReuse(qsizetype)> &reuse,
                                     SketchLabelLayoutCache *layouts) const
{
    result.m_dpiX = device ? device->logicalDpiX() : 0;
    result.m_dpiY = device ? device->logicalDpiY() : 0;
    if (previous && (!reuse || previous->m_dpiX != result.m_dpiX || previous->m_dpiY != result.m_dpiY))
        previous = nullptr;
    std::vector<DrawStep> &steps = result.m_steps;
    // Room also for an element planned anew after a kept layer's steps, before it moves into place.
    steps.reserve(mostSteps() + (previous ? previous->m_steps.size() + 4 : 0));
    // Nothing draws while this plans: the count is not read.
    PlannedSteps planned{0};
    const double scale = strokeScale();
    PlanContext context{steps, planned, SketchLabelTypesetter(device, scale), scale, showsUnits()};
    context.typesetter.setLayoutCache(layouts);
    const QList<SketchLayer> &layers = m_document.layers;
    for (qsizetype index = 0; index < layers.size(); ++index) {
        if (!layers[index].isVisible)
            continue;
        Plan::LayerSteps part{.layer = index, .begin = steps.size()};
        const Plan::LayerSteps *kept = nullptr;
        const LayerReuse how = previous ? reuse(index) : LayerReuse::plan;
        if (how != LayerReuse::plan) {
            const auto found = std::find_if(previous->m_layers.begin(), previous->m_layers.end(),
                                            [index](const Plan::LayerSteps &old) { return old.layer == index; });
            if (found != previous->m_layers.end())
                kept = &*found;
        }
        if (kept) {
            steps.insert(steps.end(), previous->m_steps.begin() + std::ptrdiff_t(kept->begin),
                         previous->m_steps.begin() + std::ptrdiff_t(kept->end));
            part.end = steps.size();
            if (how == LayerReuse::keep) {
                part.kept = true;
            } else if (replanEmphasis(context, layers[index], part)) {
                part.reemphasized = true;
            } else {
                steps.erase(steps.begin() + std::ptrdiff_t(part.begin), steps.end());
                part.replanned.clear();
                planLayer(context, layers[index]);
            }
        } else {
            planLayer(context, layers[index]);
        }
        part.end = steps.size();
        result.m_layers.push_back(part);
    }
    planDrafts(context);
}

// Sets the painter up for drawing steps, saving its state first: antialiased, clipped to the image
// rectangle. Returns the part of the device a step must reach to be drawn.
static QRectF beginReplay(QPainter &painter, const QRectF &imageRect)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setClipRect(imageRect, Qt::IntersectClip);

    QRectF reach = painter.deviceTransform().mapRect(painter.clipBoundingRect());
    if (const QPaintDevice *device = painter.device(); device && device->devType() == QInternal::Image)
        reach &= QRectF(static_cast<const QImage *>(device)->rect());
    return reach.adjusted(-1, -1, 1, 1);
}

void SketchDocumentPainter::paintParts(QPainter &painter, const Plan &plan, const QList<QRect> &deviceRects) const
{
    double area = 0;
    for (const QRect &rect : deviceRects)
        area += double(rect.width()) * rect.height();
    // Qt splits the blending of every fill of more than about a hundred spans, which a stroke across a
    // part of a few thousand pixels already makes; only tiny parts make none.
    QThreadPool *pool = area >= kPoolPartsArea ? rasterFillPool(painter, m_imageRect) : nullptr;
    const std::vector<QList<QRect>> shares
        = pool && !painter.hasClipping() ? shareParts(deviceRects, area, kMostPartShares) : std::vector<QList<QRect>>();
    if (shares.size() > 1) {
        // Each share is drawn by a painter of its own onto the same pixels, set up as the caller's: the
        // parts do not overlap and every part is drawn clipped to itself as on one thread.
        const QImage &image = *static_cast<const QImage *>(painter.device());
        const QPainter::RenderHints hints = painter.renderHints();
        const QPainter::CompositionMode composition = painter.compositionMode();
        const double opacity = painter.opacity();
        const Qt::LayoutDirection direction = painter.layoutDirection();
        const QTransform world = painter.worldTransform();
        const auto drawShare = [&](int share) {
            QImage pixels = rowsOf(image, 0, image.height());
            pixels.setDevicePixelRatio(image.devicePixelRatio());
            QPainter sharePainter(&pixels);
            sharePainter.setRenderHints(hints);
            sharePainter.setCompositionMode(composition);
            sharePainter.setOpacity(opacity);
            sharePainter.setLayoutDirection(direction);
            sharePainter.setWorldTransform(world);
            paintPartsHere(sharePainter, plan, shares[std::size_t(share)]);
        };
        runSideBySide(*pool, int(shares.size()), FirstBand::onPool, drawShare, [] {}, Leftovers::awaited);
        return;
    }
    if (pool) {
        // As in drawNow(): one hop to a pool thread spares Qt splitting each large fill among the pool.
        std::exception_ptr failure;
        QSemaphore done;
        pool->reserveThread();
        pool->startOnReservedThread([&] {
            try {
                paintPartsHere(painter, plan, deviceRects);
            } catch (...) {
                failure = std::current_exception();
            }
            done.release();
        });
        done.acquire();
        if (failure)
            std::rethrow_exception(failure);
        return;
    }
    paintPartsHere(painter, plan, deviceRects);
}

void SketchDocumentPainter::paintPartsHere(QPainter &painter, const Plan &plan, const QList<QRect> &deviceRects) const
{
    if (deviceRects.isEmpty())
        return;
    // The steps that reach any part, found in one pass; each part then draws only those that reach it.
    QRectF parts;
    for (const QRect &rect : deviceRects)
        parts |= QRectF(rect);
    parts.adjust(-1, -1, 1, 1);
    const QTransform stepsToDevice = painter.deviceTransform();
    std::vector<std::size_t> nearby;
    for (std::size_t index = 0; index < plan.m_steps.size(); ++index) {
        if (stepsToDevice.mapRect(plan.m_steps[index].bounds).intersects(parts))
            nearby.push_back(index);
    }
    const SketchLabelTypesetter typesetter(painter.device(), strokeScale());
    const QTransform world = painter.worldTransform();
    for (const QRect &rect : deviceRects) {
        painter.save();
        // The clip is set through the device's own scale only, so that it falls on whole pixels.
        painter.setWorldTransform(QTransform());
        const QTransform toDevice = painter.deviceTransform();
        painter.setClipRect(toDevice.inverted().mapRect(QRectF(rect)), painter.hasClipping() ? Qt::IntersectClip
                                                                                               : Qt::ReplaceClip);
        painter.setWorldTransform(world);
        const QRectF reach = beginReplay(painter, m_imageRect);
        const auto reaches = [&](const QRectF &rect) { return stepsToDevice.mapRect(rect).intersects(reach); };
        for (const std::size_t index : nearby) {
            const DrawStep &step = plan.m_steps[index];
            const bool reached = reaches(step.bounds)
                && (step.cover.isEmpty() || std::any_of(step.cover.begin(), step.cover.end(), reaches));
            if (reached)
                (*step.draw)(painter, typesetter);
        }
        painter.restore();
        painter.restore();
    }
}

// Room for every step a plan may make: a line, its value, laser and lock labels; an area and its
// label; a note; a marker and its caption; the drafts.
std::size_t SketchDocumentPainter::mostSteps() const
{
    return std::size_t(m_document.lines.size() * 4 + m_document.areas.size() * 2 + m_document.textNotes.size()
                       + m_document.markers.size() * 2 + 1);
}

// Steps in drawing order: visible layers in order, each with its areas, lines with their chips, text
// notes, markers and last the value labels of its lines; then the drafts. `planned` counts the steps
// made known so far and has kPlanDone set at the end, also when planning fails.
void SketchDocumentPainter::plan(QPaintDevice *device, std::vector<DrawStep> &steps, PlannedSteps &planned) const
{
    const auto publish = [&] {
        planned.store(steps.size() | kPlanDone, std::memory_order_release);
        planned.notify_all();
    };
    try {
        const double scale = strokeScale();
        PlanContext context{steps, planned, SketchLabelTypesetter(device, scale), scale, showsUnits()};
        for (const SketchLayer &layer : m_document.layers) {
            if (layer.isVisible)
                planLayer(context, layer);
        }
        planDrafts(context);
    } catch (...) {
        publish();
        throw;
    }
    publish();
}

// Draws, as they are planned, the steps that reach the painter's device within its clip and the
// image rectangle.
void SketchDocumentPainter::replay(QPainter &painter, const std::vector<DrawStep> &steps,
                                   const PlannedSteps &planned) const
{
    const QRectF reach = beginReplay(painter, m_imageRect);
    const QTransform toDevice = painter.deviceTransform();
    const SketchLabelTypesetter typesetter(painter.device(), strokeScale());
    for (std::size_t next = 0;;) {
        const std::size_t state = planned.load(std::memory_order_acquire);
        // Only published steps are read; their room never moves.
        const DrawStep *published = steps.data();
        for (const std::size_t count = state & ~kPlanDone; next < count; ++next) {
            const DrawStep &step = published[next];
            if (toDevice.mapRect(step.bounds).intersects(reach))
                (*step.draw)(painter, typesetter);
        }
        if (state & kPlanDone)
            break;
        planned.wait(state, std::memory_order_acquire);
    }
    painter.restore();
}

void SketchDocumentPainter::planLayer(PlanContext &context, const SketchLayer &layer) const
{
    // Value labels avoid each other within one layer only.
    SketchLabelOccupancy occupied(kLabelCollisionMargin * context.scale, kLabelGridCell * context.scale);
    const auto drawsLine = [&](const MeasurementLine &line) {
        return line.layerId == layer.id && line.isVisible && !m_options.hiddenLineIds.contains(line.id);
    };
    const QList<MeasurementLine> &lines = m_document.lines;

    if (m_options.compact) {
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (drawsLine(lines[i]))
                planElement(context, layer, ownerOf(SketchElementKind::line, i), occupied);
        }
        return;
    }

    // Value labels avoid the layer's laser chips and marker discs as they avoid each other, and are
    // drawn after everything else of the layer: nothing of it covers a value's digits.
    const SketchLabelTypesetter &typesetter = context.typesetter;
    for (const MeasurementLine &line : lines) {
        const std::optional<QString> chip = laserChipText(line);
        if (!chip || !drawsLine(line))
            continue;
        const SketchLabelText text = typesetter.layout(*chip, kSmallLabelSize);
        occupied.add(typesetter.plateRect(laserChipCenter(context, line, text), text));
    }
    // Marker discs of every visible layer: a disc drawn by a later layer would cover a value's digits.
    for (const QRectF &glyph : markerGlyphBoxes(context.scale))
        occupied.add(glyph);

    for (qsizetype i = 0; i < m_document.areas.size(); ++i) {
        if (m_document.areas[i].layerId == layer.id)
            planElement(context, layer, ownerOf(SketchElementKind::area, i), occupied);
    }
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (drawsLine(lines[i]))
            planElement(context, layer, ownerOf(SketchElementKind::line, i), occupied);
    }
    for (qsizetype i = 0; i < m_document.textNotes.size(); ++i) {
        if (m_document.textNotes[i].layerId == layer.id)
            planElement(context, layer, ownerOf(SketchElementKind::text, i), occupied);
    }
    for (qsizetype i = 0; i < m_document.markers.size(); ++i) {
        if (m_document.markers[i].layerId == layer.id)
            planElement(context, layer, ownerOf(SketchElementKind::marker, i), occupied);
    }
    std::vector<DrawStep> valueLabels = std::exchange(context.valueLabels, {});
    for (DrawStep &step : valueLabels)
        context.addStep(std::move(step));
}

SketchStepOwner SketchDocumentPainter::ownerOf(SketchElementKind kind, qsizetype index) const
{
    SketchStepOwner owner{SketchSelection{kind, int(index)}};
    // Thumbnails draw no emphasis.
    if (m_options.compact)
        return owner;
    owner.selected = isSelected(kind, index)
                     || (kind == SketchElementKind::line && m_options.highlightedLineIndices.contains(int(index)));
    owner.dimmed = kind == SketchElementKind::line && m_options.dimOthers && !owner.selected;
    return owner;
}

void SketchDocumentPainter::planElement(PlanContext &context, const SketchLayer &layer, const SketchStepOwner &owner,
                                        SketchLabelOccupancy &occupied) const
{
    context.owner = owner;
    const qsizetype index = owner.element->index;
    switch (owner.element->kind) {
    case SketchElementKind::line:
        planLine(context, m_document.lines[index], layer, occupied, owner.selected, owner.dimmed);
        break;
    case SketchElementKind::area:
        planArea(context, m_document.areas[index], layer, owner.selected);
        break;
    case SketchElementKind::text:
        planTextNote(context, m_document.textNotes[index], layer, owner.selected);
        break;
    case SketchElementKind::marker:
        planMarker(context, m_document.markers[index], layer, owner.selected);
        break;
    }
}

bool SketchDocumentPainter::replanEmphasis(PlanContext &context, const SketchLayer &layer,
                                           Plan::LayerSteps &part) const
{
    std::vector<DrawStep> &steps = context.steps;
    const auto exists = [this](const SketchSelection &element) {
        const qsizetype index = element.index;
        switch (element.kind) {
        case SketchElementKind::line:
            return index >= 0 && index < m_document.lines.size();
        case SketchElementKind::area:
            return index >= 0 && index < m_document.areas.size();
        case SketchElementKind::text:
            return index >= 0 && index < m_document.textNotes.size();
        case SketchElementKind::marker:
            return index >= 0 && index < m_document.markers.size();
        }
        return false;
    };
    // The elements drawn with another emphasis now and where their steps are, in drawing order.
    struct Changed
    {
        SketchStepOwner owner;
        std::vector<std::size_t> places;
    };
    std::vector<Changed> changed;
    for (std::size_t at = part.begin; at < part.end; ++at) {
        const SketchStepOwner &was = steps[at].owner;
        if (!was.element || !exists(*was.element))
            return false;
        const auto found = std::find_if(changed.begin(), changed.end(),
                                        [&](const Changed &element) { return element.owner.element == was.element; });
        if (found != changed.end()) {
            found->places.push_back(at);
            continue;
        }
        SketchStepOwner now = ownerOf(was.element->kind, was.element->index);
        if (now != was)
            changed.push_back(Changed{std::move(now), {at}});
    }
    // Nothing of it is placed among the others: the occupancy is not read.
    SketchLabelOccupancy unused(kLabelCollisionMargin * context.scale, kLabelGridCell * context.scale);
    std::vector<std::size_t> replanned;
    for (const Changed &element : changed) {
        // Planned after the layer's steps, then moved into the element's places.
        const std::size_t tail = steps.size();
        context.placedValue.reset();
        for (const std::size_t at : element.places) {
            if (steps[at].valueCenter)
                context.placedValue = steps[at].valueCenter;
        }
        planElement(context, layer, element.owner, unused);
        std::vector<DrawStep> valueLabels = std::exchange(context.valueLabels, {});
        for (DrawStep &step : valueLabels)
            context.addStep(std::move(step));
        context.placedValue.reset();
        const bool matches = steps.size() - tail == element.places.size();
        if (matches) {
            for (std::size_t k = 0; k < element.places.size(); ++k)
                steps[element.places[k]] = std::move(steps[tail + k]);
            for (const std::size_t at : element.places)
                replanned.push_back(at - part.begin);
        }
        steps.erase(steps.begin() + std::ptrdiff_t(tail), steps.end());
        if (!matches)
            return false;
    }
    part.replanned = std::move(replanned);
    return true;
}

// A label plate with its text, drawn where planning placed it; returns the plate.
QRectF SketchDocumentPainter::planLabel(PlanContext &context, QPointF center, SketchLabelText text,
                                        const QColor &borderColor, double opacity, bool valueLabel) const
{
    const QRectF plate = context.typesetter.plateRect(center, text);
    const double border = sketchLineVisualMetrics(text.style).labelBorderWidth * context.scale;
    DrawStep step{plate.adjusted(-border, -border, border, border),
                  [center, text = std::move(text), borderColor, opacity](QPainter &painter,
                                                                          const SketchLabelTypesetter &typesetter) {
                      typesetter.draw(painter, center, text, borderColor, opacity);
                  },
                  context.owner};
    step.labelPlate = plate;
    if (valueLabel) {
        step.valueCenter = center;
        context.valueLabels.push_back(std::move(step));
    }
    else
        context.addStep(std::move(step));
    return plate;
}

void SketchDocumentPainter::planArea(PlanContext &context, const SketchArea &area, const SketchLayer &layer,
                                     bool selected) const
{
    if (area.points.size() < 3)
        return;
    QPolygonF polygon;
    polygon.reserve(area.points.size());
    QPointF sum;
    for (const NormalizedPoint &point : area.points) {
        polygon.append(offsetFor(point, m_imageRect));
        sum += polygon.last();
    }
    const QColor color = elementColor(sketchLayerColorValue(layer), layer, selected);
    const double width = (selected ? 4 : 3) * context.scale;
    // Miter joins reach out up to the pen's miter limit (2) times its width, and antialiasing a pixel.
    const double reach = 2 * width + 1;
    context.add(polygon.boundingRect().adjusted(-reach, -reach, reach, reach),
                [polygon, color, width](QPainter &painter, const SketchLabelTypesetter &) {
                    painter.setPen(Qt::NoPen);
                    painter.setBrush(withAlpha(color, kAreaFillAlpha));
                    painter.drawPolygon(polygon, Qt::WindingFill);
                    painter.setBrush(Qt::NoBrush);
                    painter.setPen(QPen(color, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
                    painter.drawPolygon(polygon, Qt::WindingFill);
                });

    planLabel(context, sum / double(polygon.size()),
              context.typesetter.layout(viewerAreaLabel(area, context.showUnits), kAreaLabelSize), color);
}

// How far the strokes of a line may reach beyond its ends and anchors: halo, end marks or node
// marks, selection handles, waves and hatches, extension lines and their cross marks.
double SketchDocumentPainter::lineReach(const LineLook &look, double scale, bool selected) const
{
    const SketchLineVisualMetrics &stroke = sketchLineVisualMetrics(look.strokeStyle);
    const SketchLineVisualMetrics &end = sketchLineVisualMetrics(look.endStyle);
    const double halo = sketchLineStrokeWidths(look.strokeStyle, scale, look.width, selected).halo;
    const double extensionHalo =
        sketchLineStrokeWidths(look.strokeStyle, scale, std::max(look.width * look.extensionWidthFactor, 0.01), selected)
            .halo;
    return 2 + std::max({
        halo + 6 * scale * look.decorationSize,
        (end.endpointLength + end.endpointWidth + 6) * look.endSize,
        (12 * end.nodeRadiusFactor + 10) * look.endSize,
        12 * scale,
        (std::abs(look.extensionOvershoot) + 11) * scale + extensionHalo,
        stroke.haloWidth * scale,
    });
}

// Boxes along the segment from `start` to `end`, each grown by `reach`, that together hold every point
// within `reach` of it; none when one box would hold little more.
static QList<QRectF> segmentCover(QPointF start, QPointF end, double reach)
{
    const double across = std::min(std::abs(end.x() - start.x()), std::abs(end.y() - start.y()));
    const int pieces = std::min(kMostCoverPieces, int(across / (2 * reach)) + 1);
    if (pieces < 2)
        return {};
    QList<QRectF> cover;
    cover.reserve(pieces);
    for (int piece = 0; piece < pieces; ++piece) {
        const QPointF from = start + (end - start) * (double(piece) / pieces);
        const QPointF to = piece + 1 == pieces ? end : start + (end - start) * (double(piece + 1) / pieces);
        cover.append(QRectF(from, to).normalized().adjusted(-reach, -reach, reach, reach));
    }
    return cover;
}

void SketchDocumentPainter::planLine(PlanContext &context, const MeasurementLine &line, const SketchLayer &layer,
                                     SketchLabelOccupancy &occupied, bool selected, bool dimmed) const
{
    const double scale = context.scale;
    const QPointF start = offsetFor(line.start, m_imageRect);
    const QPointF end = offsetFor(line.end, m_imageRect);
    const bool hasAnchors = line.hasDimensionAnchors();
    const QPointF startAnchor = hasAnchors ? offsetFor(*line.dimensionStartAnchor, m_imageRect) : start;
    const QPointF endAnchor = hasAnchors ? offsetFor(*line.dimensionEndAnchor, m_imageRect) : end;
    const bool showsNodes = !line.isOrthogonalDimension && !hasAnchors && line.startNodeId && line.endNodeId;
    const double opacity = dimmed ? kDimmedOpacity : 1;
    const LineLook look = lineLook(line);
    const QColor ownColor =
        line.useLayerColor ? sketchLayerColorValue(layer) : QColor::fromRgba(sketchLineColorArgb(line.color));
    const QColor color = elementColor(ownColor, layer, selected);
    const bool compact = m_options.compact;

    const double reach = lineReach(look, scale, selected);
    const QRectF bounds = QRectF(start, end).normalized().united(QRectF(startAnchor, endAnchor).normalized())
                              .adjusted(-reach, -reach, reach, reach);
    const bool extended = line.isOrthogonalDimension || hasAnchors;
    const SketchManualLineDecoration decoration = line.effectiveManualDecoration();
    QList<QRectF> cover = extended ? QList<QRectF>() : segmentCover(start, end, reach);
    context.add(bounds, std::move(cover), [start, end, startAnchor, endAnchor, extended, decoration, showsNodes,
                                           opacity, look, color, selected, scale,
                                           compact](QPainter &painter, const SketchLabelTypesetter &) {
        if (extended) {
            drawStyledDimensionExtensionLines(painter, startAnchor, endAnchor, start, end, color, look.strokeStyle,
                                              look.extensionPattern, scale, look.width, look.extensionWidthFactor,
                                              look.extensionGap, look.extensionOvershoot,
                                              look.extensionOpacity * opacity, selected);
        }
        drawStyledMeasurementLine(painter, start, end, color, look.pattern, look.strokeStyle, scale, look.width,
                                  SketchLineStrokeOptions{.selected = selected,
                                                          .opacity = opacity,
                                                          .manualDecoration = decoration,
                                                          .manualDecorationScale = look.decorationSize});
        if (showsNodes) {
            drawStyledPolylineNode(painter, start, color, selected, look.endStyle, opacity, look.endSize);
            drawStyledPolylineNode(painter, end, color, selected, look.endStyle, opacity, look.endSize);
        } else {
            drawStyledMeasurementEndpoint(painter, start, end, color, look.endStyle, look.endSize, opacity);
            drawStyledMeasurementEndpoint(painter, end, start, color, look.endStyle, look.endSize, opacity);
        }
        if (compact || !selected || showsNodes)
            return;
        const QPen outline(QColor(Qt::black), 3 * scale);
        for (const QPointF &anchor : {startAnchor, endAnchor}) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
            painter.drawEllipse(anchor, 9 * scale, 9 * scale);
            painter.setPen(outline);
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(anchor, 9 * scale, 9 * scale);
        }
    });
    if (!compact)
        planLineLabels(context, line, look, start, end, color, opacity, occupied);
}

void SketchDocumentPainter::planLineLabels(PlanContext &context, const MeasurementLine &line, const LineLook &look,
                                           QPointF start, QPointF end, const QColor &color, double opacity,
                                           SketchLabelOccupancy &occupied) const
{
    const double scale = context.scale;
    const SketchLabelTypesetter &typesetter = context.typesetter;
    const LabelAxis axis = labelAxis(line, start, end);
    const QPointF middle = axis.middle;
    const QPointF normal = axis.normal;

    const QString text = line.valueMm ? line.formattedValueWithUnits(context.showUnits) : QStringLiteral("?");
    SketchLabelText value = typesetter.layout(text, line.labelScale * kValueLabelSize, look.strokeStyle);
    const QPointF center = context.placedValue
                               ? *context.placedValue
                               : chooseValueLabelCenter(valueLabelCandidates(middle, normal, axis.tangent, scale),
                                                        typesetter.plateSize(value), m_imageRect, occupied);
    occupied.add(planLabel(context, center, std::move(value), color, opacity, true));

    // The chip's place is taken in the layer's occupied list before any value is placed.
    if (const std::optional<QString> chip = laserChipText(line)) {
        SketchLabelText laser = typesetter.layout(*chip, kSmallLabelSize);
        const QPointF laserCenter = laserChipCenter(context, line, laser);
        planLabel(context, laserCenter, std::move(laser), color, opacity);
    }
    if (line.isLocked) {
        planLabel(context, middle - normal * 48 * scale, typesetter.layout(QStringLiteral("ZAKLENJENO"), kSmallLabelSize),
                  color, opacity);
    }
}

void SketchDocumentPainter::planTextNote(PlanContext &context, const SketchTextNote &note, const SketchLayer &layer,
                                         bool selected) const
{
    const QColor color = elementColor(sketchLayerColorValue(layer), layer, selected);
    SketchLabelText label = context.typesetter.layout(note.text, kTextNoteSize);
    const QPointF center = fitSketchLabelCenter(offsetFor(note.position, m_imageRect),
                                                context.typesetter.plateSize(label), m_imageRect);
    planLabel(context, center, std::move(label), color);
}

void SketchDocumentPainter::planMarker(PlanContext &context, const SketchMarker &marker, const SketchLayer &layer,
                                       bool selected) const
{
    const QColor color = elementColor(sketchLayerColorValue(layer), layer, selected);
    const QPointF position = offsetFor(marker.position, m_imageRect);
    const double badge = sketchMarkerBadgeRadius(context.scale);
    const double reach = badge + 2;
    DrawStep glyph{QRectF(position - QPointF(reach, reach), position + QPointF(reach, reach)),
                   [marker, position, color](QPainter &painter, const SketchLabelTypesetter &typesetter) {
                       drawSketchMarkerBadge(painter, position, color, marker, typesetter);
                   },
                   context.owner};
    const double disc = sketchMarkerGlyphDiscRadius(context.scale);
    glyph.markerGlyph = QRectF(position - QPointF(disc, disc), position + QPointF(disc, disc));
    context.addStep(std::move(glyph));

    if (std::optional<std::pair<QPointF, SketchLabelText>> caption = markerCaption(context, marker))
        planLabel(context, caption->first, std::move(caption->second), color);
}

// A laser chip 24 units off its line, on the side away from the value first, then on the other side,
// then moved 62 units along the line: the first place clear of every visible marker's disc (the
// first place when none is). Depends only on the document.
QPointF SketchDocumentPainter::laserChipCenter(PlanContext &context, const MeasurementLine &line,
                                               const SketchLabelText &chip) const
{
    if (!context.markerDiscs) {
        auto discs = std::make_shared<SketchLabelOccupancy>(kLabelCollisionMargin * context.scale,
                                                            kLabelGridCell * context.scale);
        for (const QRectF &glyph : markerGlyphBoxes(context.scale))
            discs->add(glyph);
        context.markerDiscs = std::move(discs);
    }
    const double scale = context.scale;
    const LabelAxis axis = labelAxis(line, offsetFor(line.start, m_imageRect), offsetFor(line.end, m_imageRect));
    const QSizeF size = context.typesetter.plateSize(chip);
    const QPointF across = axis.normal * 24 * scale;
    const QPointF along = axis.tangent * 62 * scale;
    const std::array<QPointF, 6> candidates{axis.middle - across, axis.middle + across, axis.middle - across + along,
                                            axis.middle - across - along, axis.middle + across + along,
                                            axis.middle + across - along};
    const QPointF first = fitSketchLabelCenter(candidates.front(), size, m_imageRect);
    for (const QPointF &candidate : candidates) {
        const QPointF center = fitSketchLabelCenter(candidate, size, m_imageRect);
        if (context.markerDiscs->overlapArea(context.typesetter.plateRect(center, chip)) <= 0)
            return center;
    }
    return first;
}

QList<QRectF> SketchDocumentPainter::markerGlyphBoxes(double scale) const
{
    QSet<QString> visible;
    for (const SketchLayer &layer : m_document.layers) {
        if (layer.isVisible)
            visible.insert(layer.id);
    }
    const double badge = sketchMarkerBadgeRadius(scale);
    QList<QRectF> boxes;
    for (const SketchMarker &marker : m_document.markers) {
        if (!visible.contains(marker.layerId))
            continue;
        const QPointF position = offsetFor(marker.position, m_imageRect);
        boxes.append(QRectF(position - QPointF(badge, badge), position + QPointF(badge, badge)));
    }
    return boxes;
}

// A marker's caption and where it goes: below the disc, else above, right or left of it, a line
// further below or above, or beside the place below, whichever first keeps clear of the discs and
// laser chips of every visible layer (the least covered when none does). Depends only on the document, so it lands in the same place whenever it is planned.
std::optional<std::pair<QPointF, SketchLabelText>> SketchDocumentPainter::markerCaption(PlanContext &context,
                                                                                       const SketchMarker &marker) const
{
    const QString caption = sketchMarkerCaption(marker);
    if (caption.isEmpty())
        return std::nullopt;
    const SketchLabelTypesetter &typesetter = context.typesetter;
    if (!context.markerObstacles) {
        // No margin: a caption's own place below its disc lies just clear of the disc.
        auto obstacles = std::make_shared<SketchLabelOccupancy>(0, kLabelGridCell * context.scale);
        for (const QRectF &glyph : markerGlyphBoxes(context.scale))
            obstacles->add(glyph);
        QSet<QString> visible;
        for (const SketchLayer &layer : m_document.layers) {
            if (layer.isVisible)
                visible.insert(layer.id);
        }
        for (const MeasurementLine &line : m_document.lines) {
            const std::optional<QString> chip = laserChipText(line);
            if (!chip || !line.isVisible || !visible.contains(line.layerId) || m_options.hiddenLineIds.contains(line.id))
                continue;
            const SketchLabelText text = typesetter.layout(*chip, kSmallLabelSize);
            obstacles->add(typesetter.plateRect(laserChipCenter(context, line, text), text));
        }
        context.markerObstacles = std::move(obstacles);
    }
    SketchLabelText label = typesetter.layout(caption, kMarkerLabelSize);
    const QSizeF size = typesetter.plateSize(label);
    const QPointF position = offsetFor(marker.position, m_imageRect);
    const double offset = kMarkerLabelOffset * context.scale;
    const double badge = sketchMarkerBadgeRadius(context.scale);
    const QRectF ownDisc(position - QPointF(badge, badge), position + QPointF(badge, badge));
    const double across = badge + kLabelCollisionMargin * context.scale + 2;
    const double side = across + size.width() / 2;
    const double far = offset + size.height();
    const std::array<QPointF, 8> candidates{
        position + QPointF(0, offset),
        position - QPointF(0, offset),
        position + QPointF(side, 0),
        position - QPointF(side, 0),
        position + QPointF(0, far),
        position - QPointF(0, far),
        position + QPointF(side, offset),
        position + QPointF(-side, offset),
    };
    std::optional<QPointF> best;
    double least = 0;
    for (const QPointF &candidate : candidates) {
        const QPointF center = fitSketchLabelCenter(candidate, size, m_imageRect);
        // A plate that only grazes the box of its own disc (the round disc leaves that edge free) keeps
        // clear of it: the place just below the disc is the caption's own.
        const QRectF plate = typesetter.plateRect(center, label);
        const QRectF onOwn = plate.intersected(ownDisc);
        const bool grazes = !onOwn.isEmpty() && std::min(onOwn.width(), onOwn.height()) <= 3 * context.scale;
        const double covered
            = context.markerObstacles->overlapArea(plate) - (grazes ? onOwn.width() * onOwn.height() : 0.0);
        if (!best || covered < least - 0.5) {
            best = center;
            least = covered;
        }
        if (least <= 0.5)
            break;
    }
    return std::pair(*best, std::move(label));
}

// Where the drafts may draw: the line being drawn with the reach of a line's strokes, and the corners
// of the area being drawn with their dots and mitred joins.
QRectF SketchDocumentPainter::draftBounds(double scale) const
{
    QRectF bounds;
    if (m_options.draftLineStart && m_options.draftLineEnd && !m_document.layers.isEmpty()) {
        const double reach = lineReach(lineLook(MeasurementLine{}), scale, false);
        bounds = QRectF(offsetFor(*m_options.draftLineStart, m_imageRect), offsetFor(*m_options.draftLineEnd, m_imageRect))
                     .normalized()
                     .adjusted(-reach, -reach, reach, reach);
    }
    if (!m_options.draftAreaPoints.isEmpty()) {
        QPolygonF corners;
        for (const NormalizedPoint &point : m_options.draftAreaPoints)
            corners.append(offsetFor(point, m_imageRect));
        const double reach = 9 * scale + 2;
        bounds |= corners.boundingRect().adjusted(-reach, -reach, reach, reach);
    }
    return bounds;
}

void SketchDocumentPainter::planDrafts(PlanContext &context) const
{
    const double scale = context.scale;
    const SketchLineVisualStyle style = m_document.lineVisualStyle;
    std::optional<std::pair<QPointF, QPointF>> line;
    QColor lineColor;
    if (m_options.draftLineStart && m_options.draftLineEnd && !m_document.layers.isEmpty()) {
        const SketchLayer &active = m_document.activeLayer();
        lineColor = withAlpha(sketchLayerColorValue(active), active.opacity);
        line = std::pair(offsetFor(*m_options.draftLineStart, m_imageRect), offsetFor(*m_options.draftLineEnd, m_imageRect));
    }
    QPolygonF polyline;
    polyline.reserve(m_options.draftAreaPoints.size());
    for (const NormalizedPoint &point : m_options.draftAreaPoints)
        polyline.append(offsetFor(point, m_imageRect));
    context.owner = {};
    context.add(draftBounds(scale), [line, lineColor, polyline, style, scale](QPainter &painter,
                                                                                const SketchLabelTypesetter &) {
        drawDrafts(painter, line, lineColor, polyline, style, scale);
    });
}

void SketchDocumentPainter::drawDrafts(QPainter &painter, const std::optional<std::pair<QPointF, QPointF>> &line,
                                       const QColor &lineColor, const QPolygonF &polyline,
                                       SketchLineVisualStyle style, double scale)
{
    if (line) {
        const auto &[start, end] = *line;
        drawStyledMeasurementLine(painter, start, end, lineColor, SketchLinePattern::solid, style, scale, 3);
        drawStyledMeasurementEndpoint(painter, start, end, lineColor, style, scale);
        drawStyledMeasurementEndpoint(painter, end, start, lineColor, style, scale);
    }

    if (polyline.isEmpty())
        return;
    const QColor color = QColor::fromRgba(kSelectedColor);
    if (polyline.size() >= 2) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(color, 3 * scale, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        painter.drawPolyline(polyline);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    for (const QPointF &point : polyline)
        painter.drawEllipse(point, 6 * scale, 6 * scale);
}
