/*
 * Paints a capture's photo in a fixed box with its sketch on top. The constructor starts the
 * decoding on the worker pool; when it finishes, the handler stores the image or marks the
 * failure, repaints and emits the new state. Painting goes by that state for the photo only, so
 * the sketch is drawn even while the photo is pending or has failed.
 */
#include "src/editor/zorvel_capture_thumbnail.h"

#include "contract/viewer_worker_pool.h"
#include "rendering/sketch_document_painter.h"
#include "rendering/viewer_image_decoder.h"

#include <QFutureWatcher>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace {

constexpr QRgb kThumbnailAccent = 0xFF1BC5BD;

} // namespace

ZorvelCaptureThumbnail::ZorvelCaptureThumbnail(ZorvelCapture capture, QString photoPath, double width, double height,
    Fit fit, ErrorBuilder errorBuilder, QWidget *parent)
    : QWidget(parent)
    , m_capture(std::move(capture))
    , m_photoPath(std::move(photoPath))
    , m_box(std::max(width, 0.0), std::max(height, 0.0))
    , m_fit(fit)
    , m_errorBuilder(std::move(errorBuilder))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(sizeHint());

    // Decoded at twice the box's width, the height in proportion; the result is dropped with the
    // watcher when the thumbnail goes first.
    const int decodeWidth = std::max(1, int(std::lround(2 * m_box.width())));
    auto *watcher = new QFutureWatcher<ViewerDecodedImage>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        const QFuture<ViewerDecodedImage> future = watcher->future();
        watcher->deleteLater();
        // A cancelled future finishes without a result, so the count is tested before result() is
        // read; that case counts as a failed photo.
        if (future.resultCount() > 0 && future.result().isLoaded()) {
            m_photo = future.result().image;
            m_photoState = PhotoState::shown;
        } else {
            m_photoState = PhotoState::failed;
        }
        update();
        Q_EMIT photoStateChanged(m_photoState);
    });
    // The path and width are captured by value, so the worker never touches the widget, which may
    // be gone before decoding ends.
    QFuture<ViewerDecodedImage> future = QtConcurrent::run(viewerWorkerPool(), [path = m_photoPath, decodeWidth] {
        return decodeViewerImageFile(path, ViewerImageDecodeOptions { .width = decodeWidth });
    });
    // Set after connecting, so that even a decode that ends at once is reported.
    watcher->setFuture(future);
}

QRectF ZorvelCaptureThumbnail::imageRectFor(QSizeF pixelSize, QSizeF box, Fit fit)
{
    // Written as a negated comparison so that NaN sizes also land here, before the divisions
    // below.
    if (!(pixelSize.width() > 0) || !(pixelSize.height() > 0) || box.isEmpty())
        return QRectF(QPointF(box.width() / 2, box.height() / 2), QSizeF(0, 0));
    const double sx = box.width() / pixelSize.width();
    const double sy = box.height() / pixelSize.height();
    // A 400 x 300 photo in a 100 x 100 box gives sx 0.25 and sy 0.333: contain draws 100 x 75 at
    // (0, 12.5), otherwise about 133 x 100 starting at x = -16.7, with the overhang clipped in
    // paintEvent.
    const double factor = fit == Fit::contain ? std::min(sx, sy) : std::max(sx, sy);
    const QSizeF drawn = pixelSize * factor;
    return QRectF(QPointF((box.width() - drawn.width()) / 2, (box.height() - drawn.height()) / 2), drawn);
}

QSize ZorvelCaptureThumbnail::sizeHint() const
{
    return QSize(int(std::ceil(m_box.width())), int(std::ceil(m_box.height())));
}

void ZorvelCaptureThumbnail::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRectF box(QPointF(0, 0), m_box);
    painter.setClipRect(box);
    if (m_photoState == PhotoState::shown) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(imageRectFor(QSizeF(m_photo.size()), m_box, m_fit), m_photo);
    } else if (m_photoState == PhotoState::failed && m_errorBuilder) {
        // Keeps painter changes made by the error builder from reaching the sketch.
        painter.save();
        m_errorBuilder(painter, box);
        painter.restore();
    }
    SketchPaintOptions options;
    options.accentColor = QColor::fromRgba(kThumbnailAccent);
    options.zoomScale = 1;
    options.compact = true;
    SketchDocumentPainter(imageRect(), m_capture.document, options).paint(painter);
}
