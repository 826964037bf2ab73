/*
 * Encodes images as PNG bytes in memory and turns computed measures into usable pixel sizes; an
 * image that cannot be encoded comes out as empty bytes, which pngOrThrow turns into an exception.
 */
#include "src/floor_plan/png_image.h"

#include <QBuffer>
#include <QImageWriter>

#include <algorithm>
#include <cmath>
#include <limits>

QByteArray encodePng(const QImage &image)
{
    if (image.isNull())
        return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image))
        return {};
    buffer.close();
    return bytes;
}

PngImage pngOrThrow(const QImage &image, const QString &failureMessage)
{
    QByteArray bytes = encodePng(image);
    if (bytes.isEmpty())
        throw FloorPlanImportException(FloorPlanImportFailure::unreadableFile, failureMessage);
    return { std::move(bytes), image.width(), image.height() };
}

int roundedPixels(double value)
{
    // NaN compares false with 0 and gives 1, as minus infinity does; plus infinity gives the
    // largest int.
    if (!std::isfinite(value))
        return value > 0 ? std::numeric_limits<int>::max() : 1;
    const double rounded = std::round(value);
    // Compared as double before the cast, because converting a double beyond int's range is
    // undefined.
    if (rounded >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return std::max(1, int(rounded));
}
