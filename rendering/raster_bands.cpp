#include "rendering/raster_bands.h"

#include "contract/viewer_worker_pool.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>

#include <algorithm>

namespace {

// Drawings smaller than this many device pixels are drawn where they are asked for.
constexpr double kPoolDrawingArea = 256.0 * 256.0;

// Shares of the parts of a planned drawing hold at least this many device pixels on average.
constexpr double kLeastPartShare = 48.0 * 48.0;

// Drawings onto a QImage larger than this many device pixels are split into bands of rows drawn side
// by side, each at least this many rows high.
constexpr double kBandedDrawingArea = 512.0 * 512.0;
constexpr int kLowestBand = 128;
// Composing a kept drawing is bound by memory, not by drawing: fewer bands than a drawing's do.
constexpr int kMostComposedBands = 4;

} // namespace

QThreadPool *rasterFillPool(const QPainter &painter, const QRectF &imageRect)
{
    // Only images: a widget's painter belongs to the UI thread.
    const QPaintEngine *engine = painter.paintEngine();
    const QPaintDevice *device = painter.device();
    if (!engine || engine->type() != QPaintEngine::Raster || !device || device->devType() != QInternal::Image)
        return nullptr;
    // A drawing already on a worker of the viewer's pool stays there.
    QThreadPool *pool = QThreadPool::globalInstance();
    if (!pool || pool->contains(QThread::currentThread()) || viewerWorkerPool()->contains(QThread::currentThread()))
        return nullptr;
    const QRectF drawn = painter.transform().mapRect(imageRect);
    if (!(drawn.width() * drawn.height() >= kPoolDrawingArea))
        return nullptr;
    return pool;
}

int bandCountFor(const QPainter &painter, const QRect &area, int mostBands)
{
    const QPaintEngine *engine = painter.paintEngine();
    const QPaintDevice *device = painter.device();
    if (!engine || engine->type() != QPaintEngine::Raster || !device || device->devType() != QInternal::Image
        || painter.hasClipping() || static_cast<const QImage *>(device)->depth() < 8
        || double(area.width()) * area.height() < kBandedDrawingArea)
        return 0;
    return std::min({mostBands, QThread::idealThreadCount(), area.height() / kLowestBand});
}

QImage rowsOf(const QImage &image, int top, int bottom)
{
    QImage rows(const_cast<uchar *>(image.constBits()) + top * image.bytesPerLine(), image.width(), bottom - top,
                image.bytesPerLine(), image.format());
    // Fonts take their pixel sizes from the resolution of the device they are drawn on.
    rows.setDotsPerMeterX(image.dotsPerMeterX());
    rows.setDotsPerMeterY(image.dotsPerMeterY());
    return rows;
}

void composeLayer(QPainter &painter, const QImage &layer, const QRect &area)
{
    const int bandCount = bandCountFor(painter, area, kMostComposedBands);
    if (bandCount < 2) {
        painter.save();
        painter.setWorldTransform(QTransform());
        // Without smoothing the raster engine blends the rows directly.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(area.topLeft(), layer);
        painter.restore();
        return;
    }
    const QImage &image = *static_cast<const QImage *>(painter.device());
    const auto composeRows = [&](int top, int bottom) {
        QImage rows = rowsOf(image, top, bottom);
        const QImage layerRows(layer.constBits() + (top - area.top()) * layer.bytesPerLine(), layer.width(),
                               bottom - top, layer.bytesPerLine(), layer.format());
        QPainter rowsPainter(&rows);
        rowsPainter.drawImage(QPoint(area.left(), 0), layerRows);
    };
    runInBands(*viewerWorkerPool(), area, bandCount, FirstBand::onCaller, composeRows, [] {});
}

std::vector<QList<QRect>> shareParts(const QList<QRect> &parts, double area, int most)
{
    const int count = std::min({most, QThread::idealThreadCount(), int(parts.size()), int(area / kLeastPartShare)});
    if (count < 2)
        return {};
    const auto areaOf = [](const QRect &rect) { return double(rect.width()) * rect.height(); };
    QList<QRect> pieces = parts;
    std::stable_sort(pieces.begin(), pieces.end(),
                     [&](const QRect &a, const QRect &b) { return areaOf(a) > areaOf(b); });
    std::vector<QList<QRect>> shares(static_cast<std::size_t>(count));
    std::vector<double> shared(static_cast<std::size_t>(count), 0);
    for (const QRect &piece : pieces) {
        const auto least = std::size_t(std::min_element(shared.begin(), shared.end()) - shared.begin());
        shares[least].append(piece);
        shared[least] += areaOf(piece);
    }
    std::erase_if(shares, [](const QList<QRect> &share) { return share.isEmpty(); });
    return shares;
}
