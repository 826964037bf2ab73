// Pointer input of the canvas: clicks against drags, the editing tools, the three hit tests, the
// photo-link hover with its glow, and the cursor.
#include "src/editor/zorvel_viewer_canvas.h"

#include "rendering/sketch_document_painter.h"
#include "src/editor/photo_link_hover_glow.h"
#include "src/editor/viewer_canvas_hit_test.h"
#include "theme/motion_policy.h"

#include <QApplication>
#include <QLineF>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointer>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <cmath>

namespace {

// Drags shorter than this do not pan, so a click does not move the view.
constexpr double kPanSlop = 2;
// A wheel line in logical pixels, and how many pixels multiply the scale by e.
constexpr double kWheelLinePixels = 20;
constexpr double kWheelZoomPixels = 1800;

// The id ties moves and releases to the press that began them; an event without points falls back
// to 0.
int pointerOf(QSinglePointEvent *event)
{
    return event->pointCount() > 0 ? event->point(0).id() : 0;
}

} // namespace

bool ZorvelViewerCanvasState::isEditing() const
{
    return !m_canvas.editController.isNull();
}

// The first operand also guards the second, which dereferences the controller.
bool ZorvelViewerCanvasState::pansEnabled() const
{
    return !isEditing() || m_canvas.editController->tool() == ViewerEditorTool::pan;
}

// Runs the call only while there is a controller. Standard exceptions end here as a warning, since
// they must not travel through Qt's event loop.
template <typename Call> void ZorvelViewerCanvasState::callController(Call &&call)
{
    ViewerEditController *controller = m_canvas.editController.data();
    if (!controller)
        return;
    // The controller refuses what it cannot honour; a failed commit has already been undone there.
    try {
        call(*controller);
    } catch (const std::exception &error) {
        qWarning("The edit was not applied: %s", error.what());
    }
}

void ZorvelViewerCanvasState::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    // Further buttons of a mouse already pressed belong to the same pointer.
    if (event->buttons() != event->button())
        return;
    const QPointF position = event->position();
    // The press may become a pan, tracked here, and a click or an edit, tracked by
    // handlePointerDown; each has its own state.
    if (pansEnabled()) {
        m_panPress = position;
        m_panLast = position;
        m_panning = false;
    }
    handlePointerDown(pointerOf(event), position);
}

void ZorvelViewerCanvasState::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
    const QPointF position = event->position();
    // Without a button this is plain hovering, and no gesture state is touched.
    if (event->buttons() == Qt::NoButton) {
        handlePhotoLinkHover(position, position + globalOrigin());
        return;
    }
    // The move handler calls into the controller, and whatever reacts to that could delete this
    // widget. Members are read again only after `self` has been checked.
    QPointer<ZorvelViewerCanvasState> self(this);
    handlePointerMove(pointerOf(event), position, position + globalOrigin());
    if (!self || !m_panPress || !pansEnabled())
        return;
    // The slop is measured from the press, but `m_panLast` stays at the press until panning
    // starts, so the first step catches up: from x = 100, a move to 101 does nothing and one to
    // 103 pans by 3. Once panning, small moves count too.
    if (!m_panning && QLineF(*m_panPress, position).length() > kPanSlop) {
        m_panning = true;
        stopZoomAnimation();
    }
    if (m_panning) {
        panBy(position - m_panLast);
        m_panLast = position;
    }
}

void ZorvelViewerCanvasState::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    // While another button is still held the gesture goes on; only the last release ends it.
    if (event->buttons() != Qt::NoButton)
        return;
    m_panPress.reset();
    m_panning = false;
    handlePointerUp(pointerOf(event), event->position(), event->modifiers());
}

void ZorvelViewerCanvasState::wheelEvent(QWheelEvent *event)
{
    event->accept();
    if (!isLaidOut())
        return;
    // A running zoom animation would go on changing the view against the user's scrolling.
    stopZoomAnimation();
    // Only a trackpad gesture pans: scroll phases, a touchpad, or scrolling the system made up. A
    // mouse wheel zooms whatever its step, also with high-resolution steps or pixel deltas.
    const bool trackpad = event->phase() != Qt::NoScrollPhase || event->source() == Qt::MouseEventSynthesizedBySystem
        || (event->device() && event->device()->type() == QInputDevice::DeviceType::TouchPad);
    const double lines = QApplication::wheelScrollLines();
    if (trackpad) {
        // Trackpad scrolling never zooms; it pans where dragging would.
        if (pansEnabled()) {
            // An angle delta of 120 is one wheel notch. Without pixel deltas, and at 3 lines a
            // notch, it pans by 1 × 3 × 20 = 60 pixels.
            panBy(event->pixelDelta().isNull() ? QPointF(event->angleDelta()) / 120.0 * lines * kWheelLinePixels
                                               : QPointF(event->pixelDelta()));
        }
        return;
    }
    // Scrolling down by d logical pixels multiplies the scale by e^(-d / 1800).
    const double scrolled = event->angleDelta().y() != 0 ? -event->angleDelta().y() / 120.0 * lines * kWheelLinePixels
                                                         : -double(event->pixelDelta().y());
    // One notch up at 3 lines gives `scrolled` = -60 and a factor of e^(60/1800), about 1.034. The
    // exponential makes equal steps up and down cancel out.
    zoomAbout(event->position(), std::exp(-scrolled / kWheelZoomPixels));
}

bool ZorvelViewerCanvasState::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::NativeGesture: {
        const auto *gesture = static_cast<QNativeGestureEvent *>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // The gesture's value is a relative change: 0.1 asks for a factor of 1.1.
            zoomAbout(gesture->position(), 1 + gesture->value());
            return true;
        }
        break;
    }
    case QEvent::TouchCancel:
        // Cancels with the id of whichever pointer is active, so that the id check in
        // handlePointerCancel passes. The event still goes on to QWidget.
        if (m_pointerIsDown)
            handlePointerCancel(m_editPointer.value_or(m_clickPointer.value_or(0)));
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void ZorvelViewerCanvasState::hideEvent(QHideEvent *event)
{
    // A hidden widget may not receive the release. Without this, `m_pointerIsDown` could stay set
    // and keep the photo-link hover switched off.
    if (m_pointerIsDown)
        handlePointerCancel(m_editPointer.value_or(m_clickPointer.value_or(0)));
    m_panPress.reset();
    m_panning = false;
    QWidget::hideEvent(event);
}

void ZorvelViewerCanvasState::enterEvent(QEnterEvent *event)
{
    handlePhotoLinkHover(event->position(), event->position() + globalOrigin());
    QWidget::enterEvent(event);
}

void ZorvelViewerCanvasState::leaveEvent(QEvent *event)
{
    handleMouseExit();
    QWidget::leaveEvent(event);
}

// Decides the role of the pointer for the whole gesture: a possible click in view mode or with the
// pan tool, otherwise an edit.
void ZorvelViewerCanvasState::handlePointerDown(int pointer, QPointF position)
{
    m_pointerIsDown = true;
    setPhotoLinkHover(std::nullopt);
    if (!isEditing() || m_canvas.editController->tool() == ViewerEditorTool::pan) {
        m_clickPointer = pointer;
        m_clickStart = position;
        return;
    }
    const std::optional<NormalizedPoint> point = normalizedPointAt(position);
    // A press with no normalized point claims no edit pointer, so its moves and release do not
    // reach the tools.
    if (!point)
        return;
    m_editPointer = pointer;
    m_editPointerMoved = false;
    switch (m_canvas.editController->tool()) {
    case ViewerEditorTool::select: {
        const std::optional<ViewerEditDragTarget> hit = editHitAt(position);
        // A press on nothing passes an empty selection. Both calls share one guard: if select
        // throws, no drag begins.
        callController([&](ViewerEditController &controller) {
            controller.select(hit ? std::optional(hit->selection) : std::nullopt);
            if (hit)
                controller.beginDrag(*hit, *point);
        });
        break;
    }
    case ViewerEditorTool::line:
        callController([&](ViewerEditController &controller) { controller.beginLineDraft(*point); });
        break;
    // The area, text and marker tools act on release, once it is known whether the pointer moved.
    default:
        break;
    }
}

void ZorvelViewerCanvasState::handlePointerMove(int pointer, QPointF position, QPointF globalPosition)
{
    // Recorded during gestures too, so that the hover refresh after the release starts from the
    // current place.
    m_hoverPosition = position;
    m_lastPointerPosition = position;
    m_hoverGlobalPosition = globalPosition;
    if (isEditing() && m_editPointer == pointer) {
        const std::optional<NormalizedPoint> point = normalizedPointAt(position);
        // Without a normalized point, the draft or drag keeps its last position and the pointer
        // does not count as moved.
        if (!point)
            return;
        // There is no slop here, unlike for clicks: a single move event with a valid point keeps
        // the area, text and marker tools from placing anything on release.
        m_editPointerMoved = true;
        const ViewerEditorTool tool = m_canvas.editController->tool();
        if (tool == ViewerEditorTool::line)
            callController([&](ViewerEditController &controller) { controller.updateLineDraft(*point); });
        else if (tool == ViewerEditorTool::select && m_canvas.editController->dragOrigin())
            callController([&](ViewerEditController &controller) { controller.updateDrag(*point); });
        return;
    }
    // A move of exactly 6 pixels still clicks.
    if (m_clickPointer == pointer && m_clickStart && QLineF(*m_clickStart, position).length() > kClickSlop) {
        // The click is given up for good; moving back to the start does not restore it.
        m_clickPointer.reset();
        m_clickStart.reset();
    }
}

void ZorvelViewerCanvasState::handlePointerUp(int pointer, QPointF position, Qt::KeyboardModifiers modifiers)
{
    m_pointerIsDown = false;
    // Queued rather than run at once, because the handling below may change what lies under the
    // pointer.
    scheduleHoverRefresh();
    if (isEditing() && m_editPointer == pointer) {
        const std::optional<NormalizedPoint> point = normalizedPointAt(position);
        // Read before the reset; the gesture state is cleared before any callback runs, so code
        // called from here finds no active edit pointer.
        const bool moved = m_editPointerMoved;
        m_editPointer.reset();
        m_editPointerMoved = false;
        switch (m_canvas.editController->tool()) {
        case ViewerEditorTool::select:
            if (m_canvas.editController->dragOrigin())
                callController([](ViewerEditController &controller) { controller.endDrag(); });
            break;
        case ViewerEditorTool::line:
            // A release without a normalized point commits the draft with its last known end. If
            // the update throws, the commit is skipped.
            callController([&](ViewerEditController &controller) {
                if (point)
                    controller.updateLineDraft(*point);
                controller.commitLineDraft();
            });
            break;
        case ViewerEditorTool::area:
            if (point && !moved)
                callController([&](ViewerEditController &controller) { controller.addAreaPoint(*point); });
            break;
        case ViewerEditorTool::text:
            if (point && !moved && m_canvas.onPlaceText)
                m_canvas.onPlaceText(*point);
            break;
        case ViewerEditorTool::marker:
            if (point && !moved && m_canvas.onPlaceMarker)
                m_canvas.onPlaceMarker(*point);
            break;
        case ViewerEditorTool::pan:
            break;
        }
        return;
    }
    const bool click = m_clickPointer == pointer && m_clickStart.has_value();
    m_clickPointer.reset();
    m_clickStart.reset();
    if (!click)
        return;
    // A photo link takes precedence over a line under the same point, and the modifiers do not
    // matter to it.
    if (const std::optional<int> link = photoLinkAt(position)) {
        // photoLinkAt returns only markers that passed the openable check, which requires a
        // target, so the dereference has a value.
        if (m_canvas.onOpenPhotoLink)
            m_canvas.onOpenPhotoLink(*drawnDocument().markers[*link].targetCaptureId);
        return;
    }
    // Qt's Control modifier stands for either Control key.
    selectLineAt(position, modifiers.testFlag(Qt::ControlModifier));
}

void ZorvelViewerCanvasState::handlePointerCancel(int pointer)
{
    m_pointerIsDown = false;
    setPhotoLinkHover(std::nullopt);
    if (m_editPointer == pointer) {
        m_editPointer.reset();
        m_editPointerMoved = false;
        if (isEditing()) {
            // Both conditions are read before the calls, because cancelling the draft could change
            // what the controller reports.
            const bool drawingLine = m_canvas.editController->tool() == ViewerEditorTool::line;
            const bool dragging = m_canvas.editController->dragOrigin() != nullptr;
            callController([&](ViewerEditController &controller) {
                if (drawingLine)
                    controller.cancelDraft();
                if (dragging)
                    controller.cancelDrag();
            });
        }
    }
    // Any pending click is dropped, whatever its pointer id.
    m_clickPointer.reset();
    m_clickStart.reset();
}

void ZorvelViewerCanvasState::selectLineAt(QPointF position, bool additive)
{
    if (!m_canvas.onSelectLine || !isLaidOut() || !hasCanvas())
        return;
    const std::optional<QPointF> source = sourcePointAt(position);
    // A position with no source point reports an empty pick together with `additive`, leaving the
    // receiver to decide whether that clears the selection.
    if (!source) {
        m_canvas.onSelectLine(std::nullopt, additive);
        return;
    }
    // Dividing by the scale keeps the radius constant on screen: at scale 2, 14 pixels become 7
    // display units.
    m_canvas.onSelectLine(viewerLineIndexAt(*source, kViewerLinePickRadius / m_transform.scale, m_sourceSize,
                              drawnDocument(), m_canvas.hiddenLineIds),
        additive);
}

std::optional<ViewerEditDragTarget> ZorvelViewerCanvasState::editHitAt(QPointF position) const
{
    const ViewerEditController *controller = m_canvas.editController.data();
    if (!controller)
        return std::nullopt;
    const std::optional<NormalizedPoint> point = normalizedPointAt(position);
    if (!point)
        return std::nullopt;
    return viewerEditHitAt(viewerSourcePointFor(*point, m_sourceSize), kViewerEditHitRadius / m_transform.scale,
        m_sourceSize, controller->document(), drawnDocument());
}

std::optional<int> ZorvelViewerCanvasState::photoLinkAt(QPointF position) const
{
    // Hover positions are also derived from a stored global point, which may lie outside the
    // widget. The far edges are exclusive: x = width() is already out.
    if (position.x() < 0 || position.y() < 0 || position.x() >= width() || position.y() >= height())
        return std::nullopt;
    const std::optional<NormalizedPoint> point = normalizedPointAt(position);
    if (!point)
        return std::nullopt;
    // Small markers stay easy to hit: a marker scale of 0.5 gives 8.5 pixels, raised to 18, while
    // a scale of 2 gives 34. Dividing by the view scale then turns pixels into display units.
    const double radius
        = std::max(kViewerMarkerOuterRadius * markerViewportScale(), kViewerPhotoLinkMinimumRadius) / m_transform.scale;
    return viewerPhotoLinkAt(viewerSourcePointFor(*point, m_sourceSize), radius, m_sourceSize, drawnDocument(),
        ViewerPhotoLinkRules { capture().id, m_canvas.existingCaptureIds });
}

void ZorvelViewerCanvasState::handlePhotoLinkHover(QPointF position, QPointF globalPosition)
{
    m_lastPointerPosition = position;
    m_hoverPosition = position;
    m_hoverGlobalPosition = globalPosition;
    refreshPhotoLinkHover();
}

void ZorvelViewerCanvasState::handleMouseExit()
{
    m_hoverPosition.reset();
    m_hoverGlobalPosition.reset();
    setPhotoLinkHover(std::nullopt);
}

void ZorvelViewerCanvasState::refreshPhotoLinkHover()
{
    // Derived anew from the global position, so the hover stays right when the widget moves under
    // a resting pointer: with the pointer at global x 500 and the origin going from 100 to 120,
    // local x goes from 400 to 380.
    m_hoverPosition
        = isLaidOut() && m_hoverGlobalPosition ? std::optional(*m_hoverGlobalPosition - globalOrigin()) : std::nullopt;
    if (m_pointerIsDown || !m_hoverPosition)
        setPhotoLinkHover(std::nullopt);
    else
        setPhotoLinkHover(photoLinkAt(*m_hoverPosition));
}

void ZorvelViewerCanvasState::scheduleHoverRefresh()
{
    if (m_hoverRefreshScheduled)
        return;
    m_hoverRefreshScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the refresh, so that the refresh can schedule another. Until then,
            // further requests merge into this one.
            m_hoverRefreshScheduled = false;
            refreshPhotoLinkHover();
        },
        Qt::QueuedConnection);
}

// The one place that changes the hovered link. It stores the new state first and then updates
// glow, cursor and report from it. `markerIndex` must be valid for the document currently drawn.
void ZorvelViewerCanvasState::setPhotoLinkHover(std::optional<int> markerIndex)
{
    if (!isLaidOut())
        return;
    const MeasurementDocument &document = drawnDocument();
    std::optional<QPointF> point;
    std::optional<PhotoLinkHoverData> data;
    if (markerIndex) {
        const SketchMarker &marker = document.markers[*markerIndex];
        point = viewportPointForSource(viewerSourcePointFor(marker.position, m_sourceSize));
        data = PhotoLinkHoverData { marker.targetCaptureId.value_or(QString()), marker.id, *point + globalOrigin(),
            photoLinkHoverRadius() };
    }
    // The same index on another photo is another marker, so the capture is compared as well.
    const bool sameMarker = markerIndex ? m_hoveredPhotoLink && m_hoveredPhotoLink->capture == m_canvas.capture
            && m_hoveredPhotoLink->index == *markerIndex
                                        : !m_hoveredPhotoLink;
    // Both checks are needed: `data` notices a marker that moved on screen, `sameMarker` a change
    // of photo or index.
    if (data == m_hoverData && sameMarker)
        return;

    // Read before the hovered link is replaced below.
    const std::optional<QString> previousId
        = m_hoveredPhotoLink ? std::optional(m_hoveredPhotoLink->marker.id) : std::nullopt;
    if (markerIndex)
        m_hoveredPhotoLink = HoveredPhotoLink { m_canvas.capture, *markerIndex, document.markers[*markerIndex] };
    else
        m_hoveredPhotoLink.reset();
    m_hoveredPhotoLinkPoint = point;
    m_hoverData = data;

    if (!m_hoveredPhotoLink) {
        m_photoLinkAnimation->stop();
    } else if (m_hoveredPhotoLink->marker.id != previousId) {
        m_photoLinkAnimation->stop();
        // Reduced motion skips the playback but leaves the animation at its end, where updateGlow
        // reads the final value.
        if (MotionPolicy::instance().reducedMotion())
            m_photoLinkAnimation->setCurrentTime(m_photoLinkAnimation->duration());
        else
            m_photoLinkAnimation->start();
    }
    updateGlow();
    updateCursor();
    reportPhotoLinkHover();
}

void ZorvelViewerCanvasState::reportPhotoLinkHover()
{
    if (m_framePhaseDepth == 0) {
        deliverHoverReport();
        return;
    }
    // Inside a layout or paint: once, after the current event, and with a frame to follow.
    if (!m_hoverReportScheduled) {
        m_hoverReportScheduled = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_hoverReportScheduled = false;
                deliverHoverReport();
            },
            Qt::QueuedConnection);
    }
    update();
}

void ZorvelViewerCanvasState::deliverHoverReport()
{
    // Compares with what was last reported, so a hover that changes and returns before a queued
    // delivery reports nothing.
    if (m_hoverData == m_reportedHoverData)
        return;
    // Stored before the callback, so a nested delivery of the same data stops at the check above.
    m_reportedHoverData = m_hoverData;
    if (m_canvas.onPhotoLinkHover)
        m_canvas.onPhotoLinkHover(m_hoverData);
}

void ZorvelViewerCanvasState::updateGlow()
{
    const MeasurementDocument &document = drawnDocument();
    const SketchLayer *layer = nullptr;
    bool shows = m_hoveredPhotoLink && m_hoveredPhotoLinkPoint && m_hoverPosition;
    if (shows) {
        const QString &markerId = m_hoveredPhotoLink->marker.id;
        // The marker may have been removed or its layer hidden since the hover began, so both are
        // looked up again in the drawn document.
        shows = std::any_of(document.markers.begin(), document.markers.end(),
            [&](const SketchMarker &marker) { return marker.id == markerId; });
        layer = document.layerById(m_hoveredPhotoLink->marker.layerId);
        shows = shows && layer && layer->isVisible && layer->opacity > 0;
    }
    if (!shows) {
        m_glow->hide();
        return;
    }
    // `layer` is not null here: `shows` is true only if it was found.
    QColor fill = sketchLayerColorValue(*layer);
    fill.setAlphaF(float(layer->opacity));
    const QVariant pulse = m_photoLinkAnimation->currentValue();
    m_glow->setLook(PhotoLinkHoverGlowLook { .center = *m_hoveredPhotoLinkPoint,
        .markerScale = markerViewportScale(),
        .quarterTurns = m_quarterTurns,
        .accentColor = m_canvas.accentColor,
        .fillColor = fill,
        .pulse = pulse.isValid() ? pulse.toDouble() : 1.0 });
    m_glow->show();
}

void ZorvelViewerCanvasState::updateCursor()
{
    // The hand appears only where a press is treated as a click; with the other editing tools the
    // link would not open.
    if (m_hoveredPhotoLink && pansEnabled())
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}
