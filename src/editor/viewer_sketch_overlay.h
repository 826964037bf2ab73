#pragma once

#include "contract/zorvel_capture.h"
#include "rendering/sketch_document_painter.h"
#include "rendering/viewer_measurement_labels.h"
#include "src/editor/viewer_canvas_geometry.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QImage>
#include <QList>
#include <QObject>
#include <QRect>
#include <QRegion>

#include <memory>
#include <optional>

class QThreadPool;

// The canvas's sketch drawn once for a view and kept as an image: moving the view only moves the
// image, and a sketch too large to draw within a frame is drawn on a worker thread while the last
// image stands in, scaled. A small change of content redraws only the parts of the image it touches.
// Drawing goes through SketchDocumentPainter like every other surface.

// What to draw: the document (held alive by its capture), the paint options, the rotation and the
// view, and the viewport area (logical pixels) the image must cover.
struct ViewerSketchOverlayRequest
{
    std::shared_ptr<const ZorvelCapture> capture;
    SketchPaintOptions options;
    QSizeF displaySize;
    int quarterTurns = 0;
    ViewerViewTransform transform;
    QRect area;
    qreal devicePixelRatio = 1;
    // Raised by the canvas whenever what is drawn changes (document, options, rotation).
    quint64 contentVersion = 0;
};

// One drawn sketch: `image` covers `area` of the viewport as it was under `transform`.
struct ViewerSketchOverlay
{
    // Side of the square tiles the image is composed in, in device pixels.
    static constexpr int kTileSide = 256;

    QImage image;
    QRect area;
    ViewerViewTransform transform;
    quint64 contentVersion = 0;
    qint64 renderNanoseconds = 0;
    // The tiles of `image` (device pixels) holding any drawn pixel; fully transparent ones are left out.
    QList<QRect> tiles;
    // The bounding rectangle of `tiles`.
    QRect drawnBounds;
    // What the image shows (its document, options, view and area).
    ViewerSketchOverlayRequest source;
    // The plan of the drawing the image shows, once planned; for redrawing parts of it.
    std::shared_ptr<const SketchDocumentPainter::Plan> plan;
};

// Draws the request's sketch into a transparent image and finds its drawn tiles. Any thread.
ViewerSketchOverlay renderViewerSketchOverlay(const ViewerSketchOverlayRequest &request);

// Keeps the canvas's current overlay and decides how a new one is made: at once on the UI thread
// when the last drawing was quick, else on a worker (one at a time; the newest wanted view is drawn
// next) while the owner keeps showing the current one. UI thread only; a result arriving after the
// owner has gone is dropped with the watcher. Workers run on the viewer's worker pool (or the pool
// given), which the application lets finish before its QGuiApplication goes.
class ViewerSketchOverlayRenderer : public QObject
{
    Q_OBJECT

public:
    // Drawings expected to take longer than this run on a worker.
    static constexpr qint64 kForegroundBudgetNanoseconds = 4'000'000;

    explicit ViewerSketchOverlayRenderer(QObject *parent = nullptr);

    const std::optional<ViewerSketchOverlay> &current() const { return m_current; }
    // The current overlay shows `contentVersion` at the scale of `transform` and covers `needed`.
    bool isCurrentFor(quint64 contentVersion, const ViewerViewTransform &transform, const QRect &needed) const;
    // Brings the current overlay to the request's content at once on this thread, in the overlay's
    // own view and stroke scale, by redrawing only the parts where the drawing differs: the elements
    // whose data, emphasis (selected, highlighted, dimmed) or placement changed, at their old and new
    // places, and the drafts. False, with the overlay unchanged, when the request differs in rotation
    // or drawing settings or when the changed parts would be a large share of the image. `redrawn`,
    // when given, receives the image's redrawn pixels (device pixels of `image`; empty when nothing
    // drawn changed).
    bool patch(const ViewerSketchOverlayRequest &request, QRegion *redrawn = nullptr);
    // Draws now or on a worker; while a worker draws, the request is dropped and `ready` follows the
    // running one, so the owner asks again with its newest view.
    void request(ViewerSketchOverlayRequest request);
    bool isRendering() const { return m_watcher.isRunning(); }
    // Where drawings are made: at once on the UI thread (benchmarks, tests of drawing), as the cost
    // of the last drawing suggests (the default), or always on a worker.
    enum class Placement { atOnce, byCost, onWorker };
    void setPlacement(Placement placement) { m_placement = placement; }
    void setBackgroundEnabled(bool enabled) { m_placement = enabled ? Placement::byCost : Placement::atOnce; }
    // The pool later drawings run on; the viewer's worker pool unless set. Not owned.
    void setWorkerPool(QThreadPool *pool);
    // Forgets the current overlay and any drawing still running (a new capture).
    void clear();

Q_SIGNALS:
    // A worker's overlay is in place, or a worker finished while a newer view waits.
    void ready();

private:
    bool drawsInBackground(const ViewerSketchOverlayRequest &request) const;
    void accept(ViewerSketchOverlay overlay, qsizetype elementCount);
    static qsizetype elementCount(const ViewerSketchOverlayRequest &request);

    std::optional<ViewerSketchOverlay> m_current;
    // Label layouts of the patches' plans, made on this (the UI) thread.
    std::unique_ptr<SketchLabelLayoutCache> m_labelLayouts;
    QFutureWatcher<ViewerSketchOverlay> m_watcher;
    QThreadPool *m_pool = nullptr;
    qsizetype m_runningElements = 0;
    // Raised by clear(); a worker's drawing of an older generation is dropped.
    quint64 m_generation = 0;
    quint64 m_runningGeneration = 0;
    Placement m_placement = Placement::byCost;
    // Cost of the last measured drawing and the number of elements it drew; -1 before one.
    qint64 m_lastCost = -1;
    int m_drawings = 0;
    qsizetype m_lastElements = 0;
};
