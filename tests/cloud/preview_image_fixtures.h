#pragma once

// Pictures for the preview codec's tests: solid and four-coloured photos in any format Qt writes,
// EXIF orientation planted into a JPEG, and the colour of a decoded picture at a point.

#include "tests/support/exif_builder.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <array>

namespace preview_fixtures {

inline const QColor kRed(220, 30, 30);
inline const QColor kGreen(30, 180, 40);
inline const QColor kBlue(30, 60, 210);
inline const QColor kYellow(230, 210, 20);
inline const QColor kSheetBackground(238, 234, 226);

inline QByteArray encoded(const QImage &image, const char *format, int quality = 95)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (!writer.write(image))
        throw std::runtime_error("cannot encode a test picture");
    return buffer.data();
}

inline QImage solid(QSize size, const QColor &color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// Top left, top right, bottom left, bottom right.
inline QImage quadrants(QSize size, const std::array<QColor, 4> &colors)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    const int w = size.width() / 2;
    const int h = size.height() / 2;
    painter.fillRect(0, 0, w, h, colors[0]);
    painter.fillRect(w, 0, size.width() - w, h, colors[1]);
    painter.fillRect(0, h, w, size.height() - h, colors[2]);
    painter.fillRect(w, h, size.width() - w, size.height() - h, colors[3]);
    return image;
}

// The JPEG with an EXIF block carrying `orientation` right after its start marker.
inline QByteArray withOrientation(const QByteArray &jpeg, quint16 orientation)
{
    exif_fixtures::ExifBuilder exif;
    exif.shorts(exif_fixtures::Directory::ifd0, 0x0112, { orientation });
    return jpeg.left(2) + exif_fixtures::jpegSegment(0xE1, exif.exifPayload()) + jpeg.mid(2);
}

inline QImage decoded(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);
    return reader.read();
}

inline QColor colorAt(const QImage &image, int x, int y)
{
    return QColor(image.pixel(x, y));
}

} // namespace preview_fixtures
