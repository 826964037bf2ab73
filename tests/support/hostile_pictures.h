#pragma once

// Small pictures whose headers claim far more pixels than they hold, for the tests of the readers
// that must refuse them from the header alone.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QSize>
#include <QtEndian>

#include <stdexcept>

namespace hostile_pictures {

// A grey progressive JPEG of a few pixels whose frame header claims `claimed`, cut inside its first
// scan to `length` bytes (its end marker included): its header reads whole, its pixels never end.
// The 192-byte form claiming 16384 x 16384 is the classic one.
inline QByteArray progressiveJpegClaiming(QSize claimed, qsizetype length = 192, bool progressive = true)
{
    QImage image(64, 64, QImage::Format_Grayscale8);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x)
            image.scanLine(y)[x] = uchar((x * 37 + y * 91) & 0xFF);
    }
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(progressive);
    if (!writer.write(image))
        throw std::runtime_error("cannot encode a test JPEG");
    QByteArray bytes = buffer.data();
    const qsizetype frame = bytes.indexOf(QByteArray(progressive ? "\xFF\xC2" : "\xFF\xC0", 2));
    const qsizetype scan = bytes.indexOf(QByteArray("\xFF\xDA", 2));
    if (frame < 0 || scan < 0 || scan + 14 > length - 2)
        throw std::runtime_error("the header does not end in the first bytes");
    qToBigEndian<quint16>(quint16(claimed.height()), bytes.data() + frame + 5);
    qToBigEndian<quint16>(quint16(claimed.width()), bytes.data() + frame + 7);
    bytes.truncate(length - 2);
    return bytes + QByteArray("\xFF\xD9", 2);
}

inline quint32 crc32Of(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG signature and a valid IHDR claiming `claimed`, then an empty IDAT and the end chunk.
inline QByteArray pngHeaderClaiming(QSize claimed, int bitDepth = 8, bool interlaced = false)
{
    QByteArray chunk("IHDR");
    char fields[13] {};
    qToBigEndian<quint32>(quint32(claimed.width()), fields);
    qToBigEndian<quint32>(quint32(claimed.height()), fields + 4);
    fields[8] = char(bitDepth);
    fields[9] = 2; // RGB
    fields[12] = interlaced ? 1 : 0;
    chunk.append(fields, 13);
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    char number[4];
    qToBigEndian<quint32>(13, number);
    png.append(number, 4).append(chunk);
    qToBigEndian<quint32>(crc32Of(chunk), number);
    png.append(number, 4);
    for (const char *empty : { "IDAT", "IEND" }) {
        qToBigEndian<quint32>(0, number);
        png.append(number, 4).append(empty);
        qToBigEndian<quint32>(crc32Of(empty), number);
        png.append(number, 4);
    }
    return png;
}

} // namespace hostile_pictures
