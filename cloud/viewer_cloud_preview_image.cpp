/*
 * Decodes one photo into an image of exactly one tile's size while reading as few pixels as the
 * decoder allows. A header read comes first and yields format, stored size and orientation, and
 * the later steps rely on that header describing the same device. The crop is chosen in upright
 * coordinates, because the tile is seen that way, but readers clip and scale in stored
 * coordinates, so rectangles are mapped back and forth between the two. JPEGs are clipped and
 * reduced by 8, 4 or 2, while other formats are scaled whole and cropped afterwards.
 */
#include "cloud/viewer_cloud_preview_image.h"

#include "cloud/viewer_cloud_preview_codec.h"
#include "src/package/picture_decode_budget.h"

#include <QImageReader>

#include <cmath>

namespace viewer_preview_codec {

namespace {

using Transform = QImageIOHandler::Transformation;

// Maps a point of the stored picture to the upright one: mirror, flip, then a quarter turn clockwise.
QPointF toUpright(QPointF point, const PreviewImageHeader &header)
{
    // The order matters, since the turn swaps the axes that mirror and flip work on. With a stored
    // size of 4000 x 3000 and only the quarter turn set, the corner (0, 0) goes to (3000, 0), the
    // top right of the upright picture.
    const QSizeF stored(header.storedSize);
    if (header.transformation.testFlag(Transform::TransformationMirror))
        point.setX(stored.width() - point.x());
    if (header.transformation.testFlag(Transform::TransformationFlip))
        point.setY(stored.height() - point.y());
    if (header.transformation.testFlag(Transform::TransformationRotate90))
        point = QPointF(stored.height() - point.y(), point.x());
    return point;
}

// The exact inverse of toUpright, so the same steps are undone in reverse order: turn, flip,
// mirror.
QPointF toStored(QPointF point, const PreviewImageHeader &header)
{
    const QSizeF stored(header.storedSize);
    if (header.transformation.testFlag(Transform::TransformationRotate90))
        point = QPointF(point.y(), stored.height() - point.x());
    if (header.transformation.testFlag(Transform::TransformationFlip))
        point.setY(stored.height() - point.y());
    if (header.transformation.testFlag(Transform::TransformationMirror))
        point.setX(stored.width() - point.x());
    return point;
}

QRect mapped(const QRect &rect, const PreviewImageHeader &header, QPointF (*map)(QPointF, const PreviewImageHeader &))
{
    // Two opposite corners are enough, taken as edges (x + width, not QRect::right(), which is one
    // less). A turn or mirror can swap them, hence normalized(). On a turned 4000 x 3000 picture,
    // (0, 0) 100 x 50 gives corners (3000, 0) and (2950, 100), so the result is (2950, 0) 50 x
    // 100.
    const QPointF a = map(QPointF(rect.x(), rect.y()), header);
    const QPointF b = map(QPointF(rect.x() + rect.width(), rect.y() + rect.height()), header);
    return QRectF(a, b).normalized().toRect();
}

// `rect` grown outwards to multiples of `factor`; none when that leaves the picture.
std::optional<QRect> alignedTo(const QRect &rect, int factor, QSize bounds)
{
    // Left and top round down, right and bottom round up. With factor 8, x = 437 and width 1000
    // become left 432 and right 1440.
    const int left = rect.x() / factor * factor;
    const int top = rect.y() / factor * factor;
    const int right = (rect.x() + rect.width() + factor - 1) / factor * factor;
    const int bottom = (rect.y() + rect.height() + factor - 1) / factor * factor;
    if (right > bounds.width() || bottom > bounds.height())
        return std::nullopt;
    return QRect(left, top, right - left, bottom - top);
}

// A picture other than a JPEG, decoded whole at the smallest size that leaves its crop at least the
// tile, without a clip rectangle: Qt's readers clip only after decoding the whole picture, while
// its PNG reader scales row by row.
QImage decodeScaledToTile(QIODevice &device, const PreviewImageHeader &header, QSize tile)
{
    const QSize upright = header.uprightSize();
    const QRect crop = coverCrop(upright, tile);
    // The larger ratio wins so that both sides of the crop still cover the tile, and the cap of 1
    // keeps the decoder from enlarging. A 2880 x 2160 picture for a 720 x 405 tile has the crop
    // 2880 x 1620, the scale 0.25 and a decoded size of 720 x 540.
    const double scale = std::min(
        1.0, std::max(double(tile.width()) / crop.width(), double(tile.height()) / crop.height()));
    const bool turned = header.transformation.testFlag(Transform::TransformationRotate90);
    const QSize scaledUpright(std::clamp(int(std::ceil(upright.width() * scale)), 1, upright.width()),
        std::clamp(int(std::ceil(upright.height() * scale)), 1, upright.height()));

    device.seek(0);
    QImageReader reader(&device, header.format);
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(true);
    // The reader scales before it applies the orientation, so a turned picture needs its sides
    // swapped here.
    if (scaledUpright != upright)
        reader.setScaledSize(turned ? scaledUpright.transposed() : scaledUpright);
    QImage image = reader.read();
    device.seek(0);
    if (image.isNull())
        return {};
    // The ratios come from the image actually returned, because rounding up can make them differ
    // slightly from the scale asked for.
    const double x = double(image.width()) / upright.width();
    const double y = double(image.height()) / upright.height();
    const QRect inside = QRect(int(std::lround(crop.x() * x)), int(std::lround(crop.y() * y)),
        std::max(1, int(std::lround(crop.width() * x))), std::max(1, int(std::lround(crop.height() * y))))
                             .intersected(image.rect());
    if (inside.isEmpty())
        return {};
    return image.copy(inside)
        .scaled(tile, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_RGB32);
}

} // namespace

std::optional<PreviewImageHeader> readPreviewImageHeader(QIODevice &device)
{
    device.seek(0);
    QImageReader reader(&device);
    reader.setDecideFormatFromContent(true);
    PreviewImageHeader header;
    if (reader.canRead()) {
        header.format = reader.format();
        header.storedSize = reader.size();
        header.transformation = reader.transformation();
    }
    device.seek(0);
    // When no reader accepts the content, the format is still empty and the header is refused
    // here, as is a picture whose size the reader cannot tell.
    if (header.format.isEmpty() || !header.storedSize.isValid() || header.storedSize.isEmpty())
        return std::nullopt;
    return header;
}

QRect uprightToStored(const QRect &rect, const PreviewImageHeader &header)
{
    return mapped(rect, header, toStored);
}

QRect storedToUpright(const QRect &rect, const PreviewImageHeader &header)
{
    return mapped(rect, header, toUpright);
}

QImage decodeFittedToTile(QIODevice &device, const PreviewImageHeader &header, QSize tile)
{
    // The budget is checked on the header's size, before a decoder allocates any pixels.
    if (!fitsPictureDecodeBudget(device, header.format, header.storedSize))
        return {};
    if (header.format != "jpeg")
        return decodeScaledToTile(device, header, tile);
    const QRect crop = coverCrop(header.uprightSize(), tile);
    const QRect storedCrop = uprightToStored(crop, header);
    const bool turned = header.transformation.testFlag(Transform::TransformationRotate90);
    const QSize storedTile = turned ? tile.transposed() : tile;

    // The largest reduction that still leaves at least the tile, on a rectangle aligned to it.
    int factor = 1;
    // For a 720 x 405 tile and a crop of 4000 x 2250 at top 375 in a 4000 x 3000 picture, 8 leaves
    // only 500 x 283. With 4 the region runs from 372 to 2628 and leaves 1000 x 564, so 4 is
    // taken. If no candidate fits, the bare crop is read at full size.
    QRect region = storedCrop;
    for (const int candidate : { 8, 4, 2 }) {
        const std::optional<QRect> aligned = alignedTo(storedCrop, candidate, header.storedSize);
        if (aligned && aligned->width() / candidate >= storedTile.width()
            && aligned->height() / candidate >= storedTile.height()) {
            factor = candidate;
            region = *aligned;
            break;
        }
    }

    device.seek(0);
    QImageReader reader(&device, header.format);
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(true);
    reader.setClipRect(region);
    if (factor > 1)
        reader.setScaledSize(region.size() / factor);
    QImage image = reader.read();
    device.seek(0);
    if (image.isNull())
        return {};

    // The crop inside the decoded region, at the region's reduction.
    const QRect uprightRegion = storedToUpright(region, header);
    // The decoded image starts at the region's corner, not the crop's. In the example above the
    // crop's top lands at (375 - 372) / 4, rounded to 1, and its bottom at 563.
    const auto at = [&](int value, int origin) { return int(std::lround(double(value - origin) / factor)); };
    const int left = at(crop.left(), uprightRegion.left());
    const int top = at(crop.top(), uprightRegion.top());
    const int right = at(crop.x() + crop.width(), uprightRegion.left());
    const int bottom = at(crop.y() + crop.height(), uprightRegion.top());
    const QRect inside
        = QRect(left, top, std::max(1, right - left), std::max(1, bottom - top)).intersected(image.rect());
    if (inside.isEmpty())
        return {};
    return image.copy(inside)
        .scaled(tile, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_RGB32);
}

} // namespace viewer_preview_codec
