#pragma once

// Decoding a photo for one tile only: the crop the tile needs is read in the photo's stored
// orientation at a reduced size the decoder reaches cheaply (a JPEG scales in its DCT), then turned
// upright and area-averaged to the tile. Reentrant; for the codec's worker threads.

#include <QByteArray>
#include <QIODevice>
#include <QImage>
#include <QImageIOHandler>
#include <QRect>
#include <QSize>

#include <optional>

namespace viewer_preview_codec {

struct PreviewImageHeader
{
    QByteArray format;
    QSize storedSize;
    QImageIOHandler::Transformations transformation = QImageIOHandler::TransformationNone;

    QSize uprightSize() const
    {
        return transformation.testFlag(QImageIOHandler::TransformationRotate90) ? storedSize.transposed() : storedSize;
    }
};

// The header of the picture in `device` (format by content, stored size, EXIF orientation); none
// when no decoder reads it. Leaves the device at its start.
std::optional<PreviewImageHeader> readPreviewImageHeader(QIODevice &device);

// `rect` of the upright picture, in stored coordinates; and back.
QRect uprightToStored(const QRect &rect, const PreviewImageHeader &header);
QRect storedToUpright(const QRect &rect, const PreviewImageHeader &header);

// The cover crop of the picture, upright and scaled to exactly `tile`; null when decoding failed.
QImage decodeFittedToTile(QIODevice &device, const PreviewImageHeader &header, QSize tile);

} // namespace viewer_preview_codec
