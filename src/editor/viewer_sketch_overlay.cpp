#include "src/editor/viewer_sketch_overlay.h"

#include "contract/viewer_worker_pool.h"

#include <QPainter>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace {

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

} // namespace

ViewerSketchOverlay renderViewerSketchOverlay(const ViewerSketchOverlayRequest &request)
{
    QElapsedTimer timer;
    timer.start();
    ViewerSketchOverlay overlay { .image = {},
        .area = request.area,
        .transform = request.transform,
        .contentVersion = request.contentVersion,
        .renderNanoseconds = 0 };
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
        const QFuture<ViewerSketchOverlay> future = m_watcher.future();
        if (future.isValid() && future.resultCount() > 0 && m_runningGeneration == m_generation)
            accept(future.result(), m_runningElements);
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
