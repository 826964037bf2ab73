#pragma once

#include "contract/measurement_document.h"
#include "contract/sketch_selection.h"
#include "contract/zorvel_capture.h"
#include "rendering/sketch_document_painter.h"
#include "src/editor/photo_link_hover_data.h"
#include "src/editor/viewer_canvas_geometry.h"
#include "src/editor/viewer_edit_controller.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPointer>
#include <QRegion>
#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class PhotoLinkHoverGlow;
class QThreadPool;
class QVariantAnimation;
class ViewerMiniMap;
class ViewerSketchOverlayRenderer;
struct ViewerSketchOverlay;
struct ViewerSketchOverlayRequest;

// What the page gives the canvas on every rebuild. Objects the canvas compares by identity (the
// photo bytes, the capture with its drawn document) are shared pointers. Callbacks may be empty;
// they run on the UI thread and may give the canvas new parameters, but must not delete it while
// they run (deleteLater does).
struct ZorvelViewerCanvas
{
    // The photo to show (the pending corrected photo while one exists).
    std::shared_ptr<const QByteArray> photoBytes;
    // The capture shown: id, pixel size, and its document as drawn (layer visibility applied).
    std::shared_ptr<const ZorvelCapture> capture;
    // Clockwise quarter turns; only the value modulo 4 counts.
    int quarterTurns = 0;
    std::function<void(int quarterTurns)> onQuarterTurnsChanged;
    std::optional<SketchSelection> selection;
    // View-mode line click: the line's index or none, and whether Control was held. Empty in
    // editor mode.
    std::function<void(std::optional<int> lineIndex, bool additive)> onSelectLine;
    QSet<QString> hiddenLineIds;
    QSet<int> highlightedLineIndices;
    bool dimOthers = false;
    bool showMeasurementUnits = true;
    // Present in editor mode: pointer input then drives its tools. Owned by the page.
    QPointer<ViewerEditController> editController;
    std::function<void(NormalizedPoint)> onPlaceText;
    std::function<void(NormalizedPoint)> onPlaceMarker;
    std::function<void(const QString &targetCaptureId)> onOpenPhotoLink;
    std::function<void(const std::optional<PhotoLinkHoverData> &)> onPhotoLinkHover;
    // Captures a photo link may open; none allows every target.
    std::optional<QSet<QString>> existingCaptureIds;
    // The theme's primary colour: the minimap's frame and the photo-link glow.
    QColor accentColor = QColor::fromRgba(0xFF5D5FEF);
};

// The zoomable view of one capture: its photo with the measurement document painted over it, a
// minimap in the bottom-right corner, view-mode line selection and the editing tools' pointer input.
//
// Coordinates: see viewer_canvas_geometry.h. The viewport is this widget's area. The photo is
// decoded on a worker thread at full resolution and shown when ready (photoState()); a photo that
// cannot be decoded, or would need too much memory, shows the unreadable-photo state. The sketch
// is drawn through SketchDocumentPainter into a cached layer covering the view, composed tile by
// tile (empty tiles skipped); a sketch too slow for one frame is drawn on a worker of the viewer's
// pool while the last finished layer stands in, and a frame never waits for it. A change of the
// selection, highlights or drafts, or of a few elements (a drag step), redraws in the kept layer only
// the parts it touches, at once, so that the frame shows it exactly. When that is not possible (view
// scale changing, many elements changed) and until the layer shows the current sketch, the
// selected and highlighted elements and the drafts are drawn at once above it. Under reduced motion (MotionPolicy) animated view changes jump to their end and the
// photo-link glow does not pulse.
//
// Hover reports that would fall into a layout or paint (a resize, new parameters) are delivered
// after the current event, never from inside it. UI thread only; nothing throws.
class ZorvelViewerCanvasState : public QWidget
{
    Q_OBJECT

public:
    enum class PhotoState { loading, shown, failed };

    // Limits of the view scale, as multiples of the fit scale.
    static constexpr double kMaxZoom = 20;
    // A click moves at most this far (logical pixels) between press and release.
    static constexpr double kClickSlop = 6;
    // Length of animated view changes and of the photo-link pulse, in milliseconds.
    static constexpr int kZoomAnimationMs = 220;
    static constexpr int kPulseAnimationMs = 700;

    explicit ZorvelViewerCanvasState(ZorvelViewerCanvas canvas, QWidget *parent = nullptr);
    ~ZorvelViewerCanvasState() override;

    const ZorvelViewerCanvas &canvas() const { return m_canvas; }
    // New parameters from the page. A new capture, pixel size or photo fits the view again; a new
    // document of the same capture keeps it.
    void setCanvas(ZorvelViewerCanvas canvas);

    // Zooms about the last mouse position (the centre before there is one), animated, within
    // fit .. 20 × fit; reaching the fit scale fits and recentres.
    void zoomBy(double factor);
    // Fits the rotated canvas into the viewport, centred.
    void fit(bool animated = true);
    // One quarter turn clockwise; the view fits again; onQuarterTurnsChanged follows.
    void rotateClockwise();
    // Zooms and centres on one visible line.
    void focusLineIndex(int index);
    // Centres on a photo point at the current zoom.
    void focusNormalizedPoint(NormalizedPoint point);
    // Centres on a canvas point at the current zoom (clamped into the canvas), animated.
    void centerOnCanvasPoint(QPointF point);
    // The photo point under a global screen position; none outside the photo or before layout.
    std::optional<NormalizedPoint> normalizedPointFromGlobal(QPointF globalPosition) const;
    // A canvas point in viewport coordinates.
    QPointF imageToViewport(QPointF canvasPoint) const { return m_transform.map(canvasPoint); }
    // The first visible photo-link marker linking to `targetCaptureId` whose centre lies in the
    // canvas area; none before layout.
    std::optional<PhotoLinkHoverData> photoLinkForTarget(const QString &targetCaptureId) const;

    QSizeF canvasSize() const { return m_canvasSize; }
    int quarterTurns() const { return m_quarterTurns; }
    QRectF visibleCanvasRect() const { return m_visibleCanvasRect; }

    QSizeF displaySize() const { return m_sourceSize; }
    const ViewerViewTransform &viewTransform() const { return m_transform; }
    double fitScale() const { return m_fitScale; }
    // The view scale relative to the fit scale, as of the last change beyond 0.001.
    double zoomFactor() const { return m_zoomFactor; }
    bool isAnimating() const;
    PhotoState photoState() const { return m_photoState; }
    // The decoded photo's pixel size; empty unless shown.
    QSize photoPixelSize() const { return m_photo.size(); }
    // Lets the decoded photo and its previews go at once, before the canvas itself goes; a decode
    // still running is dropped.
    void dropPhoto();
    // The hovered photo link as last computed; its report to the page may wait for the end of the
    // current event.
    const std::optional<PhotoLinkHoverData> &hoveredPhotoLink() const { return m_hoverData; }
    // Whether the cached sketch layer shows the current document and view.
    bool isSketchLayerCurrent() const;
    // Off: the sketch is always drawn at once on the UI thread (benchmarks, drawing tests).
    void setBackgroundSketchRendering(bool enabled);
    // The pool background sketch drawings run on, the viewer's worker pool unless set, and whether
    // every drawing goes there (tests). Not owned; it must outlive the drawings it was given.
    void setSketchWorkerPool(QThreadPool *pool, bool always = false);
    // Whether a background sketch drawing is running.
    bool isDrawingSketch() const;

Q_SIGNALS:
    void photoStateChanged(ZorvelViewerCanvasState::PhotoState state);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    // Marks a layout, paint or parameter change in progress: hover reports wait until after it.
    class FramePhase;
    struct HoveredPhotoLink
    {
        std::shared_ptr<const ZorvelCapture> capture;
        int index = 0;
        SketchMarker marker;
    };
    struct DecodedPhoto;
    // The elements drawn at once above a sketch layer that does not show them yet.
    struct LiveSketch
    {
        MeasurementDocument document;
        SketchPaintOptions options;
    };

    // View (zorvel_viewer_canvas.cpp).
    const ZorvelCapture &capture() const;
    const MeasurementDocument &drawnDocument() const { return capture().document; }
    bool isLaidOut() const;
    bool hasCanvas() const;
    void recomputeSizes();
    void fitIfNeeded();
    void setViewTransform(ViewerViewTransform transform);
    void handleTransformationChanged();
    void animateTo(const ViewerViewTransform &target);
    void stopZoomAnimation();
    void zoomAbout(QPointF focalPoint, double factor);
    void panBy(QPointF delta);
    std::optional<NormalizedPoint> normalizedPointAt(QPointF viewportPoint) const;
    std::optional<QPointF> sourcePointAt(QPointF viewportPoint) const;
    QPointF viewportPointForSource(QPointF sourcePoint) const;
    double markerViewportScale() const;
    double photoLinkHoverRadius() const;
    // The canvas area's top-left corner on screen. Global positions are the local ones moved by this
    // offset, which keeps their fractions (Qt rounds the global positions of its events and mappings).
    QPointF globalOrigin() const;
    void startPhotoDecode();
    void applyDecodedPhoto(quint64 generation, DecodedPhoto decoded);
    void setPhotoState(PhotoState state);
    void markContentChanged();
    // Brings a sketch layer that shows `shownVersion` as it is to the current content; the viewport
    // region it redrew, or none when it could not.
    std::optional<QRegion> patchSketchLayer(quint64 shownVersion);
    QRect neededSketchArea() const;
    ViewerSketchOverlayRequest sketchRequest() const;
    // Where the layer's top-left corner lies in the current view.
    QPointF sketchLayerOrigin(const ViewerSketchOverlay &overlay) const;
    SketchPaintOptions paintOptions() const;
    void paintPhoto(QPainter &painter) const;
    void paintSketchLayer(QPainter &painter, const QRect &exposed);
    void paintLiveElements(QPainter &painter);
    std::optional<LiveSketch> liveSketch() const;
    void layoutChildren();
    void updateMiniMap();
    void connectController();

    // Input (viewer_canvas_input.cpp).
    bool isEditing() const;
    bool pansEnabled() const;
    void handlePointerDown(int pointer, QPointF position);
    void handlePointerMove(int pointer, QPointF position, QPointF globalPosition);
    void handlePointerUp(int pointer, QPointF position, Qt::KeyboardModifiers modifiers);
    void handlePointerCancel(int pointer);
    void handlePhotoLinkHover(QPointF position, QPointF globalPosition);
    void handleMouseExit();
    void selectLineAt(QPointF position, bool additive);
    std::optional<ViewerEditDragTarget> editHitAt(QPointF position) const;
    std::optional<int> photoLinkAt(QPointF position) const;
    void refreshPhotoLinkHover();
    void scheduleHoverRefresh();
    void setPhotoLinkHover(std::optional<int> markerIndex);
    void reportPhotoLinkHover();
    void deliverHoverReport();
    void updateGlow();
    void updateCursor();
    template <typename Call> void callController(Call &&call);

    ZorvelViewerCanvas m_canvas;

    ViewerViewTransform m_transform;
    QVariantAnimation *m_zoomController = nullptr;
    QVariantAnimation *m_photoLinkAnimation = nullptr;
    std::optional<std::pair<ViewerViewTransform, ViewerViewTransform>> m_zoomTween;
    QSizeF m_viewportSize;
    QSizeF m_sourceSize;
    QSizeF m_canvasSize;
    std::optional<QString> m_fittedCaptureId;
    double m_fitScale = 1;
    double m_zoomFactor = 1;
    std::optional<QPointF> m_lastPointerPosition;
    std::optional<QPointF> m_hoverPosition;
    std::optional<QPointF> m_hoverGlobalPosition;
    std::optional<HoveredPhotoLink> m_hoveredPhotoLink;
    std::optional<QPointF> m_hoveredPhotoLinkPoint;
    std::optional<PhotoLinkHoverData> m_hoverData;
    std::optional<PhotoLinkHoverData> m_reportedHoverData;
    bool m_hoverReportScheduled = false;
    bool m_hoverRefreshScheduled = false;
    bool m_pointerIsDown = false;
    std::optional<QPointF> m_clickStart;
    std::optional<int> m_clickPointer;
    std::optional<int> m_editPointer;
    bool m_editPointerMoved = false;
    int m_quarterTurns = 0;
    QRectF m_visibleCanvasRect;

    // Panning by dragging: the press position, the last position, and whether the drag began.
    std::optional<QPointF> m_panPress;
    QPointF m_panLast;
    bool m_panning = false;
    int m_framePhaseDepth = 0;

    // The photo, decoded on a worker; a result of an older generation is dropped.
    PhotoState m_photoState = PhotoState::loading;
    QImage m_photo;
    QImage m_photoPreview;
    QImage m_miniMapPhoto;
    quint64 m_photoGeneration = 0;

    // The sketch layer and what it was drawn from.
    ViewerSketchOverlayRenderer *m_overlay = nullptr;
    quint64 m_contentVersion = 0;
    std::optional<LiveSketch> m_liveSketch;
    quint64 m_liveVersion = ~quint64(0);
    QMetaObject::Connection m_controllerConnection;

    ViewerMiniMap *m_miniMap = nullptr;
    PhotoLinkHoverGlow *m_glow = nullptr;
};
