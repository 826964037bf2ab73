/*
 * Shows one capture's photo with its measurement sketch on top, in a view that zooms, pans and
 * turns by quarters. Points pass through three spaces: source (the unturned photo), canvas (the
 * turned photo) and viewport (scaled and moved by m_transform). Fitting, zooming, panning and
 * focusing all end in setViewTransform, which constrains the view and informs the minimap, the
 * hover and the repaint. Sketch changes raise a version in markContentChanged; while the overlay's
 * layer lags behind it, paintEvent draws the live elements directly. Photos are decoded on a
 * worker and accepted only if their generation is still current.
 */
#include "src/editor/zorvel_viewer_canvas.h"

#include "contract/viewer_worker_pool.h"
#include "rendering/sketch_marker_glyphs.h"
#include "rendering/viewer_image_decoder.h"
#include "rendering/viewer_measurement_labels.h"
#include "resources/bundled_fonts.h"
#include "src/editor/editor_support.h"
#include "src/editor/photo_link_hover_glow.h"
#include "src/editor/viewer_canvas_hit_test.h"
#include "src/editor/viewer_mini_map.h"
#include "src/editor/viewer_sketch_overlay.h"
#include "theme/motion_policy.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QVariantAnimation>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

using editor_support::sameOptionalPoint;

namespace {

constexpr QRgb kCanvasBackground = 0xFF12181C;
constexpr QRgb kUnreadablePhotoFill = 0xFF1E262B;
// A private-use code point: it has a shape only in the icon font that paintPhoto sets before
// drawing it.
constexpr char16_t kBrokenImageGlyph = 0xE3AD;
constexpr double kBrokenImageGlyphSize = 48;
constexpr int kMiniMapMargin = 14;
// In canvas units, not screen pixels, so on screen this margin grows with the scale that
// focusLineIndex chooses.
constexpr double kFocusMinimumMargin = 80;
// The sketch layer reaches this fraction of the viewport beyond each side, so short pans only
// move it.
constexpr double kSketchLayerMargin = 0.25;
// The photo is also kept at most this large, for zoomed-out drawing, and this large for the minimap.
constexpr int kPreviewSide = 2400;
constexpr int kMiniMapPhotoSide = 360;
// The hover ring of a photo link: the marker's outer radius grown by 16 % and 4 pixels.
constexpr double kHoverRadiusFactor = 1.16;
constexpr double kHoverRadiusPadding = 4;

// Stands in when the canvas has no capture, so that capture() can return a reference in every
// case. Being static, it outlives all references handed out.
const ZorvelCapture &emptyCapture()
{
    static const ZorvelCapture capture {};
    return capture;
}

// Keeps the aspect ratio and never enlarges: with side 2400, a 4000 x 3000 image becomes 2400 x
// 1800, while a 2000 x 1500 one is returned as it is, sharing its pixels with the original.
QImage shrunkToFit(const QImage &image, int side)
{
    if (image.width() <= side && image.height() <= side)
        return image;
    return image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// Compares exactly and in order. Because both end iterators are given, lists of different lengths
// are unequal rather than read past the end.
bool samePoints(const QList<NormalizedPoint> &a, const QList<NormalizedPoint> &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
        [](const NormalizedPoint &p, const NormalizedPoint &q) { return p.x == q.x && p.y == q.y; });
}

// Whether two sets of paint options draw the same picture.
bool samePaint(const SketchPaintOptions &a, const SketchPaintOptions &b)
{
    // Each option that paintOptions fills in has to be compared here: setCanvas relies on the
    // result, and an option left out could change without the sketch being redrawn.
    return a.selection == b.selection && sameOptionalPoint(a.draftLineStart, b.draftLineStart)
        && sameOptionalPoint(a.draftLineEnd, b.draftLineEnd) && samePoints(a.draftAreaPoints, b.draftAreaPoints)
        && a.accentColor == b.accentColor && a.zoomScale == b.zoomScale && a.compact == b.compact
        && a.hiddenLineIds == b.hiddenLineIds && a.highlightedLineIndices == b.highlightedLineIndices
        && a.dimOthers == b.dimOthers && a.showMeasurementUnits == b.showMeasurementUnits;
}

} // namespace

// What one worker run hands back to the UI thread. The two smaller copies are made on the worker
// too, so that scaling a large photo does not hold up the UI; they stay null when decoding failed.
struct ZorvelViewerCanvasState::DecodedPhoto
{
    ViewerDecodedImage decoded;
    QImage preview;
    QImage miniMap;
};

// Marks, for the length of a scope, that the widget is inside setCanvas, a resize or a paint. It
// is a depth and not a flag because these can nest, and the inner scope's end must not clear the
// outer one. Copying is barred since a copy would count down without having counted up.
class ZorvelViewerCanvasState::FramePhase
{
public:
    explicit FramePhase(ZorvelViewerCanvasState &state)
        : m_state(state)
    {
        ++m_state.m_framePhaseDepth;
    }
    ~FramePhase() { --m_state.m_framePhaseDepth; }
    FramePhase(const FramePhase &) = delete;
    FramePhase &operator=(const FramePhase &) = delete;

private:
    ZorvelViewerCanvasState &m_state;
};

ZorvelViewerCanvasState::ZorvelViewerCanvasState(ZorvelViewerCanvas canvas, QWidget *parent)
    : QWidget(parent)
    , m_canvas(std::move(canvas))
    , m_quarterTurns(viewerQuarterTurns(m_canvas.quarterTurns))
{
    // Qt then does not clear the background before a paint, which obliges paintEvent to fill the
    // whole widget itself before anything else, even when there is no canvas to show.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, move events would arrive only while a button is held, and hovering could
    // not be followed.
    setMouseTracking(true);
    // A click takes the keyboard focus, so that the page's shortcuts act on what was clicked.
    setFocusPolicy(Qt::ClickFocus);
    recomputeSizes();

    // The animation runs only a progress from 0 to 1; the transforms it runs between are kept in
    // m_zoomTween. A single animation thus serves every target, and a value that arrives when no
    // tween is set changes nothing.
    m_zoomController = new QVariantAnimation(this);
    m_zoomController->setDuration(kZoomAnimationMs);
    m_zoomController->setStartValue(0.0);
    m_zoomController->setEndValue(1.0);
    m_zoomController->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_zoomController, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        if (m_zoomTween)
            setViewTransform(
                ViewerViewTransform::interpolate(m_zoomTween->first, m_zoomTween->second, value.toDouble()));
    });

    m_photoLinkAnimation = new QVariantAnimation(this);
    m_photoLinkAnimation->setDuration(kPulseAnimationMs);
    m_photoLinkAnimation->setStartValue(0.0);
    m_photoLinkAnimation->setEndValue(1.0);
    connect(m_photoLinkAnimation, &QVariantAnimation::valueChanged, this, [this] { updateGlow(); });

    // When a layer finishes, the widget merely repaints; paintSketchLayer then decides by version,
    // scale and area whether the layer fits the present view.
    m_overlay = new ViewerSketchOverlayRenderer(this);
    connect(m_overlay, &ViewerSketchOverlayRenderer::ready, this, qOverload<>(&QWidget::update));

    // The minimap is created after the glow and so lies above it. Both must exist before
    // updateMiniMap below, which also places them through layoutChildren.
    m_glow = new PhotoLinkHoverGlow(this);
    m_miniMap = new ViewerMiniMap([this](QPointF point) { centerOnCanvasPoint(point); }, this);

    connectController();
    startPhotoDecode();
    updateMiniMap();
}

ZorvelViewerCanvasState::~ZorvelViewerCanvasState()
{
    // The page hears once more, after this event, that nothing is hovered.
    if (m_reportedHoverData && m_canvas.onPhotoLinkHover) {
        // The receiver cannot be this widget, because Qt drops queued calls to a destroyed object.
        // The callback is copied into the call for the same reason: m_canvas is gone by the time
        // it runs.
        QObject *context = parentWidget() ? static_cast<QObject *>(parentWidget()) : QCoreApplication::instance();
        QMetaObject::invokeMethod(
            context, [callback = m_canvas.onPhotoLinkHover] { callback(std::nullopt); }, Qt::QueuedConnection);
    }
}

// Compares the new canvas with the previous one and redoes only what differs. A canvas with the
// same capture id, pixel size, photo bytes and turn keeps the user's zoom and pan, even if its
// measurements have changed.
void ZorvelViewerCanvasState::setCanvas(ZorvelViewerCanvas canvas)
{
    FramePhase phase(*this);
    // Taken before the exchange, since paintOptions reads m_canvas and would otherwise describe
    // the new canvas on both sides of the comparison.
    const SketchPaintOptions previousPaint = paintOptions();
    const ZorvelViewerCanvas previous = std::exchange(m_canvas, std::move(canvas));
    const QSizeF previousSource = m_sourceSize;
    const int previousTurns = m_quarterTurns;
    // The reference points into the local previous, which therefore has to live to the end of the
    // method.
    const ZorvelCapture &before = previous.capture ? *previous.capture : emptyCapture();
    const ZorvelCapture &now = capture();

    if (previous.editController != m_canvas.editController)
        connectController();
    if (previous.capture != m_canvas.capture || before.id != now.id)
        recomputeSizes();
    const bool newPhoto = previous.photoBytes != m_canvas.photoBytes;
    if (before.id != now.id || before.imageWidth != now.imageWidth || before.imageHeight != now.imageHeight
        || newPhoto) {
        m_hoverPosition.reset();
        m_hoverGlobalPosition.reset();
        stopZoomAnimation();
        // Forgetting the fitted id is how a refit is requested: fitIfNeeded below finds a mismatch
        // and fits, or leaves it pending until the widget has a size.
        m_fittedCaptureId.reset();
    }
    // Only another capture discards the layer, as its sketch must not appear over a different
    // photo. For the same capture the old layer stays and stands in until the new one is drawn.
    if (before.id != now.id)
        m_overlay->clear();
    if (newPhoto)
        startPhotoDecode();
    const int turns = viewerQuarterTurns(m_canvas.quarterTurns);
    // Compared with the turn in force, which rotateClockwise may have changed since the last
    // canvas. If the page hands back the turn it was told of, nothing is refitted here.
    if (turns != m_quarterTurns) {
        m_quarterTurns = turns;
        recomputeSizes();
        m_fittedCaptureId.reset();
    }
    if (previous.capture != m_canvas.capture || turns != viewerQuarterTurns(previous.quarterTurns)
        || !samePaint(previousPaint, paintOptions()))
        markContentChanged();

    // The fit comes first because it settles the scale and the visible rectangle that the minimap
    // is given next.
    fitIfNeeded();
    updateMiniMap();
    updateCursor();
    updateGlow();
    scheduleHoverRefresh();
    // A change of content repaints what it changed (markContentChanged), a change of view repaints
    // itself; what remains is the photo and its box.
    if (newPhoto || before.id != now.id || m_sourceSize != previousSource || m_quarterTurns != previousTurns)
        update();
}

const ZorvelCapture &ZorvelViewerCanvasState::capture() const
{
    return m_canvas.capture ? *m_canvas.capture : emptyCapture();
}

bool ZorvelViewerCanvasState::isLaidOut() const
{
    return m_viewportSize.width() > 0 && m_viewportSize.height() > 0;
}

bool ZorvelViewerCanvasState::hasCanvas() const
{
    return m_canvasSize.width() > 0 && m_canvasSize.height() > 0;
}

// m_sourceSize is the photo before turning and m_canvasSize after it, so an odd number of turns
// swaps the sides. Must run after a change of either the capture or m_quarterTurns and before the
// next fit, which divides by the canvas size.
void ZorvelViewerCanvasState::recomputeSizes()
{
    m_sourceSize = viewerDisplaySize(double(capture().imageWidth), double(capture().imageHeight));
    m_canvasSize = viewerCanvasSize(m_sourceSize, m_quarterTurns);
}

void ZorvelViewerCanvasState::fitIfNeeded()
{
    if (m_fittedCaptureId != capture().id)
        fit(false);
}

// Scales the canvas to lie whole in the viewport and centres it. An 800 x 600 viewport and a 1600
// x 1000 canvas give min(0.5, 0.6) = 0.5, so the canvas covers 800 x 500 and starts at (0, 50).
// Without a viewport or canvas it returns before recording the id, so that a later fitIfNeeded
// tries again.
void ZorvelViewerCanvasState::fit(bool animated)
{
    if (!isLaidOut() || !hasCanvas())
        return;
    const double s
        = std::min(m_viewportSize.width() / m_canvasSize.width(), m_viewportSize.height() / m_canvasSize.height());
    const double change = std::abs(s - m_fitScale);
    // Set at once even when the view is animated towards it: this is the lower zoom limit and the
    // unit of m_zoomFactor from now on.
    m_fitScale = s;
    const ViewerViewTransform target { s,
        QPointF((m_viewportSize.width() - m_canvasSize.width() * s) / 2,
            (m_viewportSize.height() - m_canvasSize.height() * s) / 2) };
    m_fittedCaptureId = capture().id;
    if (animated) {
        animateTo(target);
    } else {
        stopZoomAnimation();
        setViewTransform(target);
    }
    if (change > 0.001)
        update();
}

void ZorvelViewerCanvasState::zoomBy(double factor)
{
    if (!isLaidOut())
        return;
    const double s0 = m_transform.scale;
    // The limits are relative to the fitted scale: with a fit of 0.5, the scale runs from 0.5 to
    // kMaxZoom times 0.5. Zooming out as far as the lower limit becomes a proper fit, which also
    // centres the canvas again.
    const double s1 = std::clamp(factor * s0, m_fitScale, kMaxZoom * m_fitScale);
    if (std::abs(s1 - m_fitScale) < 0.001) {
        fit(true);
        return;
    }
    const QPointF centre(m_viewportSize.width() / 2, m_viewportSize.height() / 2);
    // Zooms about the last pointer position if there is one, otherwise about the middle. The
    // position is clamped because it may lie outside the viewport.
    const QPointF focus = m_lastPointerPosition.value_or(centre);
    const QPointF p(
        std::clamp(focus.x(), 0.0, m_viewportSize.width()), std::clamp(focus.y(), 0.0, m_viewportSize.height()));
    const double k = s1 / s0;
    // Keeps the canvas point under p in place. With k = 2, p.x = 100 and a translation of 20, the
    // new translation is 40 + 100 - 200 = -60; the point that was 80 from the canvas origin is now
    // 160 from it, and 160 - 60 is 100 again.
    const ViewerViewTransform scaled { s0 * k, m_transform.translation * k + p - p * k };
    animateTo(constrainViewerTransform(scaled, m_canvasSize, m_viewportSize));
}

// The immediate counterpart of zoomBy, for a given focal point: it ends a running animation, which
// would otherwise overwrite the new view at its next step. Factors that are zero, negative or not
// finite are ignored, as is a step that the limits reduce to nothing.
void ZorvelViewerCanvasState::zoomAbout(QPointF focalPoint, double factor)
{
    if (!isLaidOut() || !hasCanvas() || !std::isfinite(factor) || factor <= 0)
        return;
    stopZoomAnimation();
    const double s0 = m_transform.scale;
    const double s1 = std::clamp(factor * s0, m_fitScale, kMaxZoom * m_fitScale);
    if (s1 == s0)
        return;
    const double k = s1 / s0;
    setViewTransform(ViewerViewTransform { s1, m_transform.translation * k + focalPoint - focalPoint * k });
}

void ZorvelViewerCanvasState::panBy(QPointF delta)
{
    if (!isLaidOut())
        return;
    setViewTransform(ViewerViewTransform { m_transform.scale, m_transform.translation + delta });
}

// The one place that writes m_transform during fits, zooms, pans and animation steps. Callers may
// pass a translation that goes too far, as panBy does; it is pulled back here. Before the first
// layout there is no viewport to constrain against, and the transform is taken as given.
void ZorvelViewerCanvasState::setViewTransform(ViewerViewTransform transform)
{
    if (isLaidOut()) {
        const ViewerViewTransform corrected = constrainViewerTransform(transform, m_canvasSize, m_viewportSize);
        // Corrections of 0.01 or less are not written back.
        if (std::abs(corrected.translation.x() - transform.translation.x()) > 0.01
            || std::abs(corrected.translation.y() - transform.translation.y()) > 0.01)
            transform = corrected;
    }
    m_transform = transform;
    handleTransformationChanged();
}

void ZorvelViewerCanvasState::handleTransformationChanged()
{
    // Zoom relative to the fitted view: with a fit of 0.5 and a scale of 1.5 it is 3, and 1 means
    // fitted. Before any fit it counts as 1, which avoids dividing by zero.
    const double z = m_fitScale > 0 ? m_transform.scale / m_fitScale : 1.0;
    const QRectF visible = viewerVisibleCanvasRect(m_transform, m_canvasSize, m_viewportSize);
    // Differences too small to notice do not reach the minimap. The repaint and the hover check
    // below run in either case, as even a small move shifts what lies under the pointer.
    if (std::abs(z - m_zoomFactor) > 0.001 || !viewerRectNear(visible, m_visibleCanvasRect)) {
        if (z != m_zoomFactor)
            markContentChanged();
        m_zoomFactor = z;
        m_visibleCanvasRect = visible;
        updateMiniMap();
    }
    update();
    refreshPhotoLinkHover();
}

void ZorvelViewerCanvasState::animateTo(const ViewerViewTransform &target)
{
    stopZoomAnimation();
    // With reduced motion the target is set in one step, so callers must not count on isAnimating
    // being true after this call.
    if (MotionPolicy::instance().reducedMotion()) {
        setViewTransform(target);
        return;
    }
    // Set before the start, because the value handler ignores steps for which there is no tween.
    // It begins at the present transform, so a zoom that interrupts another goes on from where
    // that one had got to.
    m_zoomTween.emplace(m_transform, target);
    m_zoomController->start();
}

void ZorvelViewerCanvasState::stopZoomAnimation()
{
    if (m_zoomController->state() == QAbstractAnimation::Running)
        m_zoomController->stop();
    m_zoomTween.reset();
}

bool ZorvelViewerCanvasState::isAnimating() const
{
    return m_zoomController->state() == QAbstractAnimation::Running;
}

void ZorvelViewerCanvasState::rotateClockwise()
{
    stopZoomAnimation();
    // Counts 0 to 3 and returns to 0. The canvas sides may swap, so the sizes are recomputed and
    // the fit is forgotten before fitIfNeeded runs; zoom and pan are lost on purpose with that.
    m_quarterTurns = (m_quarterTurns + 1) % 4;
    recomputeSizes();
    m_fittedCaptureId.reset();
    markContentChanged();
    fitIfNeeded();
    updateMiniMap();
    // Told last, when the view is consistent again, as the callback may lead back into setCanvas.
    if (m_canvas.onQuarterTurnsChanged)
        m_canvas.onQuarterTurnsChanged(m_quarterTurns);
}

void ZorvelViewerCanvasState::focusLineIndex(int index)
{
    // Lines are addressed by their index in the drawn document. An index out of range, a line on
    // an invisible layer and a hidden line are all ignored, since there would be nothing to see at
    // the target.
    const MeasurementDocument &document = drawnDocument();
    if (!isLaidOut() || !hasCanvas() || index < 0 || index >= document.lines.size())
        return;
    const MeasurementLine &line = document.lines[index];
    if (!document.isLayerVisible(line.layerId) || m_canvas.hiddenLineIds.contains(line.id))
        return;
    const auto canvasPoint = [&](NormalizedPoint point) {
        return viewerRotatedPoint(viewerSourcePointFor(point, m_sourceSize), m_sourceSize, m_quarterTurns);
    };
    const bool anchored = line.hasDimensionAnchors();
    // The dimension anchors are included so that a dimension drawn away from its line comes into
    // view too. Without anchors the line's ends simply count twice. The points are turned first,
    // because the box has to be upright on the canvas and not on the source.
    const QPointF points[] = { canvasPoint(line.start), canvasPoint(line.end),
        canvasPoint(anchored ? *line.dimensionStartAnchor : line.start),
        canvasPoint(anchored ? *line.dimensionEndAnchor : line.end) };
    double left = points[0].x(), right = left, top = points[0].y(), bottom = top;
    for (const QPointF &point : points) {
        left = std::min(left, point.x());
        right = std::max(right, point.x());
        top = std::min(top, point.y());
        bottom = std::max(bottom, point.y());
    }
    const QRectF box(QPointF(left, top), QPointF(right, bottom));
    // About a quarter of the box, limited by the canvas and never below the minimum. A box 500
    // wide on a canvas of 2000 gets max(80, min(200, 120)) = 120. An upright line has width 0 and
    // gets 80 on each side, which keeps it from being magnified without bound.
    const double mx = std::max(kFocusMinimumMargin, std::min(0.10 * m_canvasSize.width(), 0.24 * box.width()));
    const double my = std::max(kFocusMinimumMargin, std::min(0.12 * m_canvasSize.height(), 0.24 * box.height()));
    const QRectF region = box.adjusted(-mx, -my, mx, my).intersected(QRectF(QPointF(0, 0), m_canvasSize));
    // The smaller ratio lets the whole region fit: 740 units across in an 800 pixel viewport allow
    // about 1.08. The divisors are at least 1 in case clipping left nothing, and the usual zoom
    // limits apply.
    const double s = std::clamp(std::min(m_viewportSize.width() / std::max(region.width(), 1.0),
                                    m_viewportSize.height() / std::max(region.height(), 1.0)),
        m_fitScale, kMaxZoom * m_fitScale);
    const QPointF viewportCentre(m_viewportSize.width() / 2, m_viewportSize.height() / 2);
    const ViewerViewTransform target { s, viewportCentre - region.center() * s };
    animateTo(constrainViewerTransform(target, m_canvasSize, m_viewportSize));
}

void ZorvelViewerCanvasState::focusNormalizedPoint(NormalizedPoint point)
{
    const NormalizedPoint clamped { std::clamp(point.x, 0.0, 1.0), std::clamp(point.y, 0.0, 1.0) };
    centerOnCanvasPoint(viewerRotatedPoint(viewerSourcePointFor(clamped, m_sourceSize), m_sourceSize, m_quarterTurns));
}

// Moves the point to the middle at the present scale. Near an edge, constrainViewerTransform may
// stop the view earlier, so the point need not end up exactly in the middle. The minimap calls
// this with canvas points.
void ZorvelViewerCanvasState::centerOnCanvasPoint(QPointF point)
{
    if (!isLaidOut() || !hasCanvas())
        return;
    const QPointF p(
        std::clamp(point.x(), 0.0, m_canvasSize.width()), std::clamp(point.y(), 0.0, m_canvasSize.height()));
    const double s = m_transform.scale;
    const ViewerViewTransform target { s,
        QPointF(m_viewportSize.width() / 2 - p.x() * s, m_viewportSize.height() / 2 - p.y() * s) };
    animateTo(constrainViewerTransform(target, m_canvasSize, m_viewportSize));
}

std::optional<NormalizedPoint> ZorvelViewerCanvasState::normalizedPointFromGlobal(QPointF globalPosition) const
{
    if (!isLaidOut())
        return std::nullopt;
    return normalizedPointAt(globalPosition - globalOrigin());
}

// The way back from the screen: viewport to canvas by the inverse transform, then canvas to source
// by undoing the turn. The bounds include 0 but exclude the far edge, so a point on the right or
// bottom border gives no result.
std::optional<QPointF> ZorvelViewerCanvasState::sourcePointAt(QPointF viewportPoint) const
{
    if (!isLaidOut() || !hasCanvas())
        return std::nullopt;
    const std::optional<QPointF> c = m_transform.inverted(viewportPoint);
    if (!c || c->x() < 0 || c->x() >= m_canvasSize.width() || c->y() < 0 || c->y() >= m_canvasSize.height())
        return std::nullopt;
    return viewerSourcePoint(*c, m_sourceSize, m_quarterTurns);
}

std::optional<NormalizedPoint> ZorvelViewerCanvasState::normalizedPointAt(QPointF viewportPoint) const
{
    const std::optional<QPointF> source = sourcePointAt(viewportPoint);
    if (!source)
        return std::nullopt;
    return viewerNormalizedPointFor(*source, m_sourceSize);
}

QPointF ZorvelViewerCanvasState::viewportPointForSource(QPointF sourcePoint) const
{
    return m_transform.map(viewerRotatedPoint(sourcePoint, m_sourceSize, m_quarterTurns));
}

double ZorvelViewerCanvasState::markerViewportScale() const
{
    return viewerMarkerViewportScale(m_sourceSize, m_zoomFactor, m_transform.scale);
}

QPointF ZorvelViewerCanvasState::globalOrigin() const
{
    return QPointF(mapToGlobal(QPoint(0, 0)));
}

double ZorvelViewerCanvasState::photoLinkHoverRadius() const
{
    // Screen pixels: the growth factor follows the marker's size, the padding does not. A marker
    // with an outer radius of 20 on screen gets 20 * 1.16 + 4 = 27.2.
    return markerViewportScale() * kViewerMarkerOuterRadius * kHoverRadiusFactor + kHoverRadiusPadding;
}

std::optional<PhotoLinkHoverData> ZorvelViewerCanvasState::photoLinkForTarget(const QString &targetCaptureId) const
{
    if (!isLaidOut() || !hasCanvas())
        return std::nullopt;
    const MeasurementDocument &document = drawnDocument();
    // Returns the first link in document order that is on a visible layer and inside the viewport.
    // A link scrolled out of view is passed over, so a later one to the same capture can still be
    // found.
    for (const SketchMarker &marker : document.markers) {
        if (marker.symbol != SketchMarkerSymbol::photoLink || marker.targetCaptureId != targetCaptureId
            || !viewerMarkerLayerShows(marker, document))
            continue;
        const QPointF point = viewportPointForSource(viewerSourcePointFor(marker.position, m_sourceSize));
        if (point.x() < 0 || point.y() < 0 || point.x() >= m_viewportSize.width()
            || point.y() >= m_viewportSize.height())
            continue;
        return PhotoLinkHoverData { targetCaptureId, marker.id, point + globalOrigin(), photoLinkHoverRadius() };
    }
    return std::nullopt;
}

void ZorvelViewerCanvasState::startPhotoDecode()
{
    // Each start takes a new number, and the result is compared with it on arrival. If the photo
    // changes twice quickly, the slower first decode can finish last without replacing the second
    // photo.
    const quint64 generation = ++m_photoGeneration;
    m_photo = QImage();
    m_photoPreview = QImage();
    m_miniMapPhoto = QImage();
    // Missing or empty bytes fail at once, without a worker run. The generation has already been
    // raised, so a decode still running for the previous photo is ignored as well.
    if (!m_canvas.photoBytes || m_canvas.photoBytes->isEmpty()) {
        setPhotoState(PhotoState::failed);
        return;
    }
    setPhotoState(PhotoState::loading);
    // Belongs to the widget, so if that is destroyed first, the finished handler never runs. The
    // worker's function captures only the bytes and nothing of the widget, and may therefore
    // outlast it.
    auto *watcher = new QFutureWatcher<DecodedPhoto>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        const QFuture<DecodedPhoto> future = watcher->future();
        watcher->deleteLater();
        if (future.resultCount() > 0)
            applyDecodedPhoto(generation, future.result());
    });
    QFuture<DecodedPhoto> future = QtConcurrent::run(viewerWorkerPool(), [bytes = m_canvas.photoBytes] {
        DecodedPhoto photo { decodeViewerImage(*bytes), {}, {} };
        if (photo.decoded.isLoaded()) {
            QImage &image = photo.decoded.image;
            // Formats the raster engine draws without converting on every paint.
            if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32_Premultiplied)
                image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
            photo.preview = shrunkToFit(image, kPreviewSide);
            // Made from the preview instead of the full photo, which leaves far fewer pixels to
            // average. A 4000 x 3000 photo goes to 2400 x 1800 and then to 360 x 270.
            photo.miniMap = shrunkToFit(photo.preview, kMiniMapPhotoSide);
        }
        return photo;
    });
    // Set only after the signal is connected, so that a decode that finishes at once is not
    // missed.
    watcher->setFuture(future);
}

// Releases the three images and, by raising the generation, makes applyDecodedPhoto discard a
// decode that is still running.
void ZorvelViewerCanvasState::dropPhoto()
{
    ++m_photoGeneration;
    m_photo = QImage();
    m_photoPreview = QImage();
    m_miniMapPhoto = QImage();
}

void ZorvelViewerCanvasState::applyDecodedPhoto(quint64 generation, DecodedPhoto decoded)
{
    if (generation != m_photoGeneration)
        return;
    if (decoded.decoded.isLoaded()) {
        // The images are in place before the state changes, so a listener of photoStateChanged
        // already finds the photo.
        m_photo = std::move(decoded.decoded.image);
        m_photoPreview = std::move(decoded.preview);
        m_miniMapPhoto = std::move(decoded.miniMap);
        setPhotoState(PhotoState::shown);
    } else {
        qWarning("The photo cannot be shown: %s", qUtf8Printable(decoded.decoded.failure));
        setPhotoState(PhotoState::failed);
    }
    updateMiniMap();
    update();
}

void ZorvelViewerCanvasState::setPhotoState(PhotoState state)
{
    if (state == m_photoState)
        return;
    m_photoState = state;
    Q_EMIT photoStateChanged(state);
}

void ZorvelViewerCanvasState::markContentChanged()
{
    // The version the present layer may carry, kept because patching is possible only from a layer
    // that was up to date until now. The request made in patchSketchLayer then carries the raised
    // version.
    const quint64 shown = m_contentVersion;
    ++m_contentVersion;
    // A layer shown as it is (no live elements above it) is brought to the new content at once, and
    // only what it redrew is repainted: the widgets above the rest of the canvas stay as they are.
    if (const std::optional<QRegion> redrawn = patchSketchLayer(shown))
        update(*redrawn);
    else
        update();
}

// Redraws only the changed parts of the layer and returns them in widget coordinates, or nothing
// if the layer cannot be patched and the whole widget has to be repainted. An empty region is a
// different answer: the patch succeeded and nothing has to be repainted.
std::optional<QRegion> ZorvelViewerCanvasState::patchSketchLayer(quint64 shownVersion)
{
    if (!isLaidOut() || !hasCanvas() || !isVisible())
        return std::nullopt;
    if (!m_overlay->isCurrentFor(shownVersion, m_transform, neededSketchArea()))
        return std::nullopt;
    QRegion redrawn;
    if (!m_overlay->patch(sketchRequest(), &redrawn))
        return std::nullopt;
    const ViewerSketchOverlay &overlay = *m_overlay->current();
    const QPointF origin = sketchLayerOrigin(overlay);
    const double ratio = overlay.image.devicePixelRatio();
    QRegion region;
    // The overlay reports image pixels. At a ratio of 2 and an origin of (-100, 0), a 64 x 64
    // rectangle at (300, 40) becomes 32 x 32 at (50, 20). Rounding outwards includes pixels that
    // are only partly touched.
    for (const QRect &rect : redrawn)
        region += QRectF(origin + QPointF(rect.topLeft()) / ratio, QSizeF(rect.size()) / ratio).toAlignedRect();
    return region & rect();
}

QRect ZorvelViewerCanvasState::neededSketchArea() const
{
    return m_transform.mapRect(QRectF(QPointF(0, 0), m_canvasSize)).toAlignedRect() & rect();
}

ViewerSketchOverlayRequest ZorvelViewerCanvasState::sketchRequest() const
{
    const QRect onScreen = m_transform.mapRect(QRectF(QPointF(0, 0), m_canvasSize)).toAlignedRect();
    const int mx = int(std::ceil(width() * kSketchLayerMargin));
    const int my = int(std::ceil(height() * kSketchLayerMargin));
    // The area is the visible part of the photo plus the margin, but not beyond the photo. In a
    // widget 1000 wide with the photo from -600 to 1400, it runs from -250 to 1250; a photo from
    // 100 to 900 gets no margin, as there is nothing to draw beside it.
    return ViewerSketchOverlayRequest {
        .capture = m_canvas.capture,
        .options = paintOptions(),
        .displaySize = m_sourceSize,
        .quarterTurns = m_quarterTurns,
        .transform = m_transform,
        .area = (onScreen & rect()).adjusted(-mx, -my, mx, my) & onScreen,
        .devicePixelRatio = devicePixelRatioF(),
        .contentVersion = m_contentVersion,
    };
}

// Where the layer's top left corner lies in the present view, given that it was drawn for another
// one. With an area starting at -250, an old translation of -600, a scale now doubled and a
// translation of -1500, x is (-250 + 600) * 2 - 1500 = -800. At equal scale this is just the
// distance panned.
QPointF ZorvelViewerCanvasState::sketchLayerOrigin(const ViewerSketchOverlay &overlay) const
{
    const double k = m_transform.scale / overlay.transform.scale;
    const QPointF origin
        = (QPointF(overlay.area.topLeft()) - overlay.transform.translation) * k + m_transform.translation;
    if (k != 1)
        return origin;
    // Pixel for pixel: on whole device pixels.
    const double screenRatio = devicePixelRatioF();
    return QPointF(
        std::round(origin.x() * screenRatio) / screenRatio, std::round(origin.y() * screenRatio) / screenRatio);
}

SketchPaintOptions ZorvelViewerCanvasState::paintOptions() const
{
    SketchPaintOptions options;
    options.selection = m_canvas.selection;
    // Drafts come from the edit controller and the rest from the canvas, so the controller's
    // changed signal has to mark the content as changed too. Without a controller there are no
    // drafts.
    if (const ViewerEditController *controller = m_canvas.editController.data()) {
        options.draftLineStart = controller->draftLineStart();
        options.draftLineEnd = controller->draftLineEnd();
        options.draftAreaPoints = controller->draftAreaPoints();
    }
    options.accentColor = m_canvas.accentColor;
    options.zoomScale = m_zoomFactor;
    options.compact = false;
    options.hiddenLineIds = m_canvas.hiddenLineIds;
    options.highlightedLineIndices = m_canvas.highlightedLineIndices;
    options.dimOthers = m_canvas.dimOthers;
    options.showMeasurementUnits = m_canvas.showMeasurementUnits;
    return options;
}

bool ZorvelViewerCanvasState::isSketchLayerCurrent() const
{
    const QRect needed = m_transform.mapRect(QRectF(QPointF(0, 0), m_canvasSize)).toAlignedRect() & rect();
    return m_overlay->isCurrentFor(m_contentVersion, m_transform, needed);
}

void ZorvelViewerCanvasState::setBackgroundSketchRendering(bool enabled)
{
    m_overlay->setBackgroundEnabled(enabled);
}

void ZorvelViewerCanvasState::setSketchWorkerPool(QThreadPool *pool, bool always)
{
    m_overlay->setWorkerPool(pool);
    // Passing false leaves the placement as it was; it does not undo an earlier true.
    if (always)
        m_overlay->setPlacement(ViewerSketchOverlayRenderer::Placement::onWorker);
}

bool ZorvelViewerCanvasState::isDrawingSketch() const
{
    return m_overlay->isRendering();
}

void ZorvelViewerCanvasState::paintEvent(QPaintEvent *event)
{
    FramePhase phase(*this);
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(kCanvasBackground));
    if (!isLaidOut() || !hasCanvas())
        return;
    paintPhoto(painter);
    paintSketchLayer(painter, event->rect());
}

void ZorvelViewerCanvasState::paintPhoto(QPainter &painter) const
{
    const QRectF box(QPointF(0, 0), m_sourceSize);
    painter.save();
    // Qt applies the left factor first: the photo is turned onto the canvas, then scaled and moved
    // into the viewport. The box can thus stay in source coordinates, and an image of any pixel
    // size fills it.
    painter.setTransform(viewerSourceToCanvas(m_sourceSize, m_quarterTurns) * m_transform.toTransform());
    if (m_photoState == PhotoState::shown) {
        // The smaller copy while it has pixels enough for the size on screen.
        const double screenWidth = m_sourceSize.width() * m_transform.scale * devicePixelRatioF();
        // With a box 1200 wide, scale 1 and a device ratio of 2, 2400 pixels are needed and a 2400
        // wide preview still serves; zooming in further switches to the full photo. The half pixel
        // absorbs rounding.
        const QImage &image = m_photoPreview.width() + 0.5 >= screenWidth ? m_photoPreview : m_photo;
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(box, image);
    } else if (m_photoState == PhotoState::failed) {
        painter.fillRect(box, QColor::fromRgba(kUnreadablePhotoFill));
    }
    painter.restore();

    if (m_photoState == PhotoState::failed) {
        // The unreadable-photo state: a broken-image sign in the middle of the photo's box.
        const QPointF centre = viewportPointForSource(box.center());
        const SketchLabelTypesetter typesetter(painter.device(), 1);
        const SketchFont &font = typesetter.font(kMaterialIconsOutlinedFamily, kBrokenImageGlyphSize, 400);
        const QString glyph { QChar(kBrokenImageGlyph) };
        painter.setFont(font.font);
        painter.setPen(QColor(255, 255, 255, 97));
        painter.drawText(QPointF(centre.x() - font.metrics.horizontalAdvance(glyph) / 2,
                             centre.y() - font.metrics.height() / 2 + font.metrics.ascent()),
            glyph);
    }
}

void ZorvelViewerCanvasState::paintSketchLayer(QPainter &painter, const QRect &exposed)
{
    const QRect needed = neededSketchArea();
    if (!m_overlay->isCurrentFor(m_contentVersion, m_transform, needed)) {
        ViewerSketchOverlayRequest request = sketchRequest();
        // A new selection, highlight, drag step or draft redraws only what changed, at once; a new
        // scale or a wider view is drawn anew.
        m_overlay->patch(request);
        if (!m_overlay->isCurrentFor(m_contentVersion, m_transform, needed))
            m_overlay->request(std::move(request));
    }
    // Read after the patch and the request, so that a layer they have already put in place is used
    // in this same paint.
    const std::optional<ViewerSketchOverlay> &overlay = m_overlay->current();
    if (overlay && !overlay->image.isNull()) {
        // The layer's area as the current view places it.
        const double k = m_transform.scale / overlay->transform.scale;
        const QPointF origin = sketchLayerOrigin(*overlay);
        const double ratio = overlay->image.devicePixelRatio();
        if (k == 1) {
            // Pixel for pixel: only the drawn tiles within the exposed part, each blended as it is.
            painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
            for (const QRect &tile : overlay->tiles) {
                const QRectF target(origin + QPointF(tile.topLeft()) / ratio, QSizeF(tile.size()) / ratio);
                if (target.intersects(QRectF(exposed)))
                    painter.drawImage(target.topLeft(), overlay->image, QRectF(tile));
            }
        } else if (!overlay->drawnBounds.isEmpty()) {
            // A layer of another scale stands in, stretched in one piece so that no seams show.
            const QRectF source(overlay->drawnBounds);
            const QRectF target(origin + source.topLeft() / ratio * k, source.size() / ratio * k);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            painter.drawImage(target, overlay->image, source);
        }
    }
    // Also covers the case of no layer at all. Once the layer has caught up, these elements are
    // part of it, and drawing them again would blend them twice.
    if (!overlay || overlay->contentVersion != m_contentVersion)
        paintLiveElements(painter);
}

// The selected, highlighted and dragged elements and the drafts, drawn at once through the painter
// above a layer that may still show an older sketch.
void ZorvelViewerCanvasState::paintLiveElements(QPainter &painter)
{
    // Rebuilt once for each content version, so that repaints during a pan do not copy the
    // document again. Whatever changes the live elements therefore has to go through
    // markContentChanged.
    if (m_liveVersion != m_contentVersion) {
        m_liveSketch = liveSketch();
        m_liveVersion = m_contentVersion;
    }
    if (!m_liveSketch)
        return;
    painter.save();
    painter.setTransform(viewerSourceToCanvas(m_sourceSize, m_quarterTurns) * m_transform.toTransform());
    SketchDocumentPainter(QRectF(QPointF(0, 0), m_sourceSize), m_liveSketch->document, m_liveSketch->options)
        .paint(painter);
    painter.restore();
}

std::optional<ZorvelViewerCanvasState::LiveSketch> ZorvelViewerCanvasState::liveSketch() const
{
    const MeasurementDocument &document = drawnDocument();
    SketchPaintOptions options = paintOptions();
    const std::optional<SketchSelection> selection = options.selection;
    // The same layers, only the live elements, in their document order.
    MeasurementDocument live = document;
    live.lines.clear();
    live.areas.clear();
    live.textNotes.clear();
    live.markers.clear();
    options.selection.reset();
    options.highlightedLineIndices.clear();
    options.dimOthers = false;
    const auto selects
        = [&](SketchElementKind kind, qsizetype index) { return selection && selection->matches(kind, index); };
    for (qsizetype i = 0; i < document.lines.size(); ++i) {
        const bool selected = selects(SketchElementKind::line, i);
        if (!selected && !m_canvas.highlightedLineIndices.contains(int(i)))
            continue;
        // A line both selected and highlighted is entered once, as the selection.
        if (selected)
            options.selection = SketchSelection { SketchElementKind::line, int(live.lines.size()) };
        else
            options.highlightedLineIndices.insert(int(live.lines.size()));
        live.lines.append(document.lines[i]);
    }
    // The index is checked against the list because a selection may refer to an element that the
    // document no longer has; it then adds nothing.
    if (selection && selection->index >= 0) {
        const int index = selection->index;
        if (selection->kind == SketchElementKind::area && index < document.areas.size()) {
            live.areas.append(document.areas[index]);
            options.selection = SketchSelection { SketchElementKind::area, 0 };
        } else if (selection->kind == SketchElementKind::text && index < document.textNotes.size()) {
            live.textNotes.append(document.textNotes[index]);
            options.selection = SketchSelection { SketchElementKind::text, 0 };
        } else if (selection->kind == SketchElementKind::marker && index < document.markers.size()) {
            live.markers.append(document.markers[index]);
            options.selection = SketchSelection { SketchElementKind::marker, 0 };
        }
    }
    // A line draft needs both ends. Drafts alone are enough for a live sketch, whose document then
    // has no elements and serves only to carry the options.
    const bool drafts = (options.draftLineStart && options.draftLineEnd) || !options.draftAreaPoints.isEmpty();
    if (live.lines.isEmpty() && live.areas.isEmpty() && live.textNotes.isEmpty() && live.markers.isEmpty() && !drafts)
        return std::nullopt;
    return LiveSketch { std::move(live), std::move(options) };
}

void ZorvelViewerCanvasState::resizeEvent(QResizeEvent *event)
{
    FramePhase phase(*this);
    const QSizeF size = event->size();
    // Any change of size fits the photo anew, dropping the zoom and pan. The first resize is also
    // what makes isLaidOut true and allows the first fit.
    if (size != m_viewportSize) {
        m_viewportSize = size;
        m_fittedCaptureId.reset();
    }
    // The minimap's size follows the view's.
    updateMiniMap();
    fitIfNeeded();
}

void ZorvelViewerCanvasState::layoutChildren()
{
    m_glow->setGeometry(rect());
    // Uses the minimap's present size, so it has to run after setView, as in updateMiniMap.
    m_miniMap->move(width() - kMiniMapMargin - m_miniMap->width(), height() - kMiniMapMargin - m_miniMap->height());
}

void ZorvelViewerCanvasState::updateMiniMap()
{
    m_miniMap->setPhoto(m_miniMapPhoto, m_sourceSize);
    m_miniMap->setAccentColor(m_canvas.accentColor);
    m_miniMap->setView(m_canvasSize, m_viewportSize, m_quarterTurns, m_visibleCanvasRect);
    m_miniMap->setVisible(hasCanvas());
    layoutChildren();
}

void ZorvelViewerCanvasState::connectController()
{
    // The previous controller has to be let go first, or its changes would still raise the content
    // version of a canvas it no longer edits.
    disconnect(m_controllerConnection);
    m_controllerConnection = {};
    if (ViewerEditController *controller = m_canvas.editController.data()) {
        m_controllerConnection = connect(controller, &ViewerEditController::changed, this, [this] {
            markContentChanged();
            updateCursor();
            if (m_hoverPosition)
                scheduleHoverRefresh();
        });
    }
}
