/*
 * Turns encoded picture bytes or a file into an upright image, or reads just the upright size.
 * Both decoding entry points only open a device and pass a reader to the shared `decode`, which
 * checks format, size and memory need before it reads pixels. The one shared state is Qt's
 * process-wide allocation limit, set once.
 */
#include "rendering/viewer_image_decoder.h"

#include <QBuffer>
#include <QFile>
#include <QImageIOHandler>
#include <QImageReader>

#include <cmath>
#include <mutex>

namespace {

constexpr qint64 kBytesPerPixel = 4;

void ensureAllocationLimit()
{
    static std::once_flag once;
    // Qt counts this limit in megabytes: 2^30 / 2^20 = 1024. Threads arriving together wait until
    // it is set.
    std::call_once(once, [] { QImageReader::setAllocationLimit(int(kViewerImageMaxBytes / (1024 * 1024))); });
}

bool swapsSides(QImageIOHandler::Transformations transformation)
{
    // The 90° bit is also part of the 270° turn and of the mirrored and flipped 90° ones, so one
    // test covers all that swap the sides.
    return transformation.testFlag(QImageIOHandler::TransformationRotate90);
}

ViewerDecodedImage decode(QImageReader &reader, const ViewerImageDecodeOptions &options)
{
    ensureAllocationLimit();
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    if (!reader.canRead())
        return ViewerDecodedImage::failed(
            QStringLiteral("The picture's format is not supported: ") + reader.errorString());

    // The stored size, before the EXIF orientation turns it.
    const QSize stored = reader.size();
    // Also keeps the proportional height below from dividing by zero.
    if (!stored.isValid() || stored.isEmpty())
        return ViewerDecodedImage::failed(QStringLiteral("The picture's size cannot be read."));
    // Widened to 64 bits before multiplying, as the product can overflow an int. 16384 × 16384
    // just passes. The stored size counts even when a small width is requested.
    if (qint64(stored.width()) * stored.height() * kBytesPerPixel > kViewerImageMaxBytes)
        return ViewerDecodedImage::failed(QStringLiteral("The picture is too large to decode."));

    // A height without a width is ignored. Stored 4000 × 3000 with a quarter turn is 3000 × 4000
    // upright; width 300 gives height 400, and the reader is told 400 × 300.
    if (options.width) {
        const bool swapped = swapsSides(reader.transformation());
        const QSize upright = swapped ? stored.transposed() : stored;
        const int width = std::max(1, *options.width);
        // A flat picture of 4000 × 10 at width 100 would round 0.25 down to 0, hence the minimum
        // of 1.
        const int height = options.height
            ? std::max(1, *options.height)
            : std::max(1, int(std::lround(double(width) * upright.height() / upright.width())));
        // The reader scales before it turns the picture upright.
        reader.setScaledSize(swapped ? QSize(height, width) : QSize(width, height));
    }

    // Damage behind a readable header shows up only here.
    QImage image = reader.read();
    if (image.isNull())
        return ViewerDecodedImage::failed(QStringLiteral("The picture cannot be decoded: ") + reader.errorString());
    return ViewerDecodedImage::loaded(std::move(image));
}

} // namespace

void raiseViewerImageAllocationLimit()
{
    ensureAllocationLimit();
}

ViewerDecodedImage decodeViewerImage(const QByteArray &bytes, ViewerImageDecodeOptions options)
{
    if (bytes.isEmpty())
        return ViewerDecodedImage::failed(QStringLiteral("The picture is empty."));
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // The reader only points to the buffer, so the buffer is declared first and outlives it.
    QImageReader reader(&buffer);
    return decode(reader, options);
}

std::optional<QSize> readViewerImageSize(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return std::nullopt;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    if (!reader.canRead())
        return std::nullopt;
    const QSize stored = reader.size();
    if (!stored.isValid() || stored.isEmpty())
        return std::nullopt;
    // No memory limit applies here: a picture `decode` refuses as too large still reports its
    // size.
    return swapsSides(reader.transformation()) ? stored.transposed() : stored;
}

ViewerDecodedImage decodeViewerImageFile(const QString &path, ViewerImageDecodeOptions options)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return ViewerDecodedImage::failed(QStringLiteral("The picture file cannot be opened: ") + file.errorString());
    // Reads from the open file without loading it whole first; an empty file is turned down by
    // canRead.
    QImageReader reader(&file);
    return decode(reader, options);
}
