/*
 * Composes, encodes, validates and crops the small JPEG pictures used as previews and covers.
 * Encoding and validation form the core: contact sheets and both kinds of cover leave through
 * encodePreviewCanvas, which returns only bytes that isValidPreviewJpeg accepts. The tile layout
 * is shared knowledge, since a cover is cut from a finished sheet by the position of its first
 * tile. Errors in the synchronous functions are FormatExceptions, while validation answers with a
 * bool. The functions at the end run this work on a worker with their own copies of the input.
 */
#include "cloud/viewer_cloud_preview_codec.h"

#include "cloud/viewer_cloud_preview_image.h"
#include "contract/model_errors.h"
#include "src/package/picture_decode_budget.h"
#include "src/package/run_on_worker.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <array>
#include <cmath>

namespace viewer_preview_codec {

namespace {

// 200 * 1024 * 1024 bytes.
constexpr qint64 kMaxSourceBytes = 209715200;
// 120 * 1024 * 1024 pixels, counted on the stored size before anything is decoded.
constexpr qint64 kMaxCoverSourcePixels = 125829120;
// Tried in this order, so they must fall from best to smallest.
constexpr std::array<int, 6> kQualities { 82, 74, 66, 58, 50, 42 };
const QColor kSheetBackground(238, 234, 226);

[[noreturn]] void fail(const char *message)
{
    throw FormatException(QString::fromUtf8(message));
}

QSize previewSize()
{
    return { kViewerPreviewWidth, kViewerPreviewHeight };
}

// Decodes as JPEG and nothing else, with content detection off, and leaves any orientation tag
// unapplied, so the result has the stored size. Gives a null image on failure.
QImage decodeJpeg(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(false);
    return reader.read();
}

} // namespace

// Finds the largest centred part of the image with the tile's proportions. For 4000 x 3000 and a
// 720 x 405 tile the image is too tall: the height becomes 4000 / 1.778 = 2250 and the top (3000 -
// 2250) / 2 = 375. An image that is too wide loses its sides instead. Both sizes must be at least
// 1 x 1, or the ratios and the clamp range make no sense.
QRect coverCrop(QSize imageSize, QSize tile)
{
    const double target = double(tile.width()) / double(tile.height());
    const double source = double(imageSize.width()) / double(imageSize.height());
    if (source > target) {
        const int width = std::clamp(int(std::round(imageSize.height() * target)), 1, imageSize.width());
        return { (imageSize.width() - width) / 2, 0, width, imageSize.height() };
    }
    const int height = std::clamp(int(std::round(imageSize.width() / target)), 1, imageSize.height());
    return { 0, (imageSize.height() - height) / 2, imageSize.width(), height };
}

// The crop already has the tile's proportions up to rounding, so ignoring the aspect ratio while
// scaling distorts by a pixel at most and gives exactly the tile's size.
QImage coverImage(const QImage &image, QSize tile)
{
    return image.copy(coverCrop(image.size(), tile))
        .scaled(tile, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_RGB32);
}

// Tiles are 4 pixels apart and fill the sheet: 358 + 4 + 358 = 720 across, 200 + 4 + 201 = 405
// down, the odd row going to the lower tiles. Other counts give an empty list, which
// composeContactSheet reports as an error. createCoverFromCloudPreview repeats the first tile's
// sizes, so change both together.
QList<QRect> contactSheetTiles(int count)
{
    switch (count) {
    case 1:
        return { QRect(0, 0, 720, 405) };
    case 2:
        return { QRect(0, 0, 358, 405), QRect(362, 0, 358, 405) };
    case 3:
        return { QRect(0, 0, 358, 405), QRect(362, 0, 358, 200), QRect(362, 204, 358, 201) };
    case 4:
        return { QRect(0, 0, 358, 200), QRect(362, 0, 358, 200), QRect(0, 204, 358, 201), QRect(362, 204, 358, 201) };
    default:
        return {};
    }
}

QByteArray composeContactSheet(const QList<QImage> &images)
{
    const QList<QRect> tiles = contactSheetTiles(int(images.size()));
    if (tiles.isEmpty())
        fail("Preview requires between one and four images.");
    QImage canvas(previewSize(), QImage::Format_RGB32);
    canvas.fill(kSheetBackground);
    QPainter painter(&canvas);
    for (qsizetype k = 0; k < images.size(); ++k) {
        const QImage &image = images[k];
        painter.drawImage(
            tiles[k].topLeft(), image.size() == tiles[k].size() ? image : coverImage(image, tiles[k].size()));
    }
    // Painting must be finished before the canvas is read for encoding.
    painter.end();
    return encodePreviewCanvas(canvas);
}

QByteArray encodePreviewCanvas(const QImage &image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    // The first quality that fits the byte limit wins. A canvas of any size other than the
    // preview's fails validation at each quality and ends in the exception below.
    for (const int quality : kQualities) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(quality);
        if (!writer.write(rgb))
            continue;
        const QByteArray bytes = buffer.data();
        if (bytes.size() <= kViewerPreviewMaxBytes && isValidPreviewJpeg(bytes))
            return bytes;
    }
    fail("Generated preview exceeds the safe limit.");
}

bool isValidPreviewJpeg(const QByteArray &bytes) noexcept
{
    try {
        // Four bytes are the least for which the start and end markers tested below do not
        // overlap.
        if (bytes.size() < 4 || bytes.size() > kViewerPreviewMaxBytes)
            return false;
        const auto byte = [&](qsizetype i) { return quint8(bytes[i]); };
        // A JPEG starts with FF D8 and ends with FF D9, so a truncated file or one with bytes
        // after its end is refused before any decoder runs.
        if (byte(0) != 0xFF || byte(1) != 0xD8 || byte(bytes.size() - 2) != 0xFF || byte(bytes.size() - 1) != 0xD9)
            return false;
        // The header's size first: a picture that claims another size is never decoded.
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader header(&buffer, "jpeg");
        header.setDecideFormatFromContent(false);
        if (header.size() != previewSize())
            return false;
        // A correct header says nothing about the rest, so the whole picture is decoded once as
        // well.
        const QImage decoded = decodeJpeg(bytes);
        return !decoded.isNull() && decoded.size() == previewSize();
    } catch (...) {
        return false;
    }
}

QByteArray createCoverFromCloudPreview(const QByteArray &jpegBytes, qint64 captureCount)
{
    if (captureCount < 1 || captureCount > 500)
        fail("Cloud preview capture count is invalid.");
    if (!isValidPreviewJpeg(jpegBytes))
        fail("Cloud contact-sheet preview is invalid.");
    const QImage sheet = decodeJpeg(jpegBytes);
    // The size of the first tile for this count. Sheets hold at most four pictures, so 37 captures
    // are treated like 4 and the upper left 358 x 200 is taken.
    const QSize first = captureCount == 1 ? QSize(720, 405) : captureCount <= 3 ? QSize(358, 405) : QSize(358, 200);
    // The tile is cropped again to the cover's shape: from 358 x 405 a band 201 high, starting at
    // row 102, is enlarged to the full preview size.
    return encodePreviewCanvas(coverImage(sheet.copy(QRect(QPoint(0, 0), first)), previewSize()));
}

QByteArray createCoverFromSource(const QString &path)
{
    QFile file(path);
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        fail("Project cover source does not exist.");
    if (info.size() < 1 || info.size() > kMaxSourceBytes)
        fail("Project cover source is outside limits.");
    if (!file.open(QIODevice::ReadOnly))
        fail("Project cover source does not exist.");
    // One byte more than the limit is requested, so a file that grew after the size check is still
    // recognised as too large.
    const QByteArray bytes = file.read(kMaxSourceBytes + 1);
    file.close();
    if (bytes.size() < 1 || bytes.size() > kMaxSourceBytes)
        fail("Project cover source is outside limits.");

    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    const std::optional<PreviewImageHeader> header = readPreviewImageHeader(buffer);
    if (!header)
        fail("Project cover source cannot be decoded.");
    // The product below is taken in 64 bits: 60000 x 60000 is 3.6 billion, more than an int holds.
    const QSize stored = header->storedSize;
    // Beside the cap on pixels, a picture whose decoder would hold it whole (a progressive JPEG,
    // an interlaced or 16-bit PNG, WebP) must fit the decoding budget.
    if (qint64(stored.width()) * stored.height() > kMaxCoverSourcePixels
        || !fitsPictureDecodeBudget(buffer, header->format, stored))
        fail("Project cover dimensions are outside limits.");
    const QImage fitted = decodeFittedToTile(buffer, *header, previewSize());
    if (fitted.isNull())
        fail("Project cover source cannot be decoded.");
    return encodePreviewCanvas(fitted);
}

} // namespace viewer_preview_codec

QCoro::Task<std::optional<ViewerCloudGeneratedPreview>> createViewerCloudPreviewFromPackage(
    QString projectId, QString packagePath)
{
    // Building the strings from pointer and length makes deep copies; a plain copy would share its
    // buffer with the caller's string across threads.
    auto running = runOnWorker([projectId = QString(projectId.constData(), projectId.size()),
                                   packagePath = QString(packagePath.constData(), packagePath.size())] {
        return viewer_preview_codec::createPreview(packagePath, projectId);
    });
    co_return co_await running;
}

QCoro::Task<bool> validateViewerCloudPreviewJpeg(QByteArray bytes)
{
    auto running = runOnWorker([bytes = QByteArray(bytes.constData(), bytes.size())] {
        return viewer_preview_codec::isValidPreviewJpeg(bytes);
    });
    co_return co_await running;
}

QCoro::Task<QByteArray> createViewerProjectCoverFromCloudPreview(qint64 captureCount, QByteArray jpegBytes)
{
    auto running = runOnWorker([captureCount, bytes = QByteArray(jpegBytes.constData(), jpegBytes.size())] {
        return viewer_preview_codec::createCoverFromCloudPreview(bytes, captureCount);
    });
    co_return co_await running;
}

QCoro::Task<QByteArray> createViewerProjectCoverFromSource(QString sourceImagePath)
{
    // This function is not a coroutine, so a blank path throws at the call, while errors from the
    // worker arrive when the task is awaited.
    if (sourceImagePath.trimmed().isEmpty())
        throw ArgumentError(QStringLiteral("Provide exactly one non-empty sourceImagePath or sourceImageBytes."));
    return runOnWorker([path = QString(sourceImagePath.constData(), sourceImagePath.size())] {
        return viewer_preview_codec::createCoverFromSource(path);
    });
}
