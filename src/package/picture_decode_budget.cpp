#include "src/package/picture_decode_budget.h"

#include <algorithm>
#include <limits>

namespace {

constexpr qint64 kTooLarge = std::numeric_limits<qint64>::max();
// Marker segments looked at before the frame header; a real file has a few dozen at most.
constexpr int kMostSegments = 4096;

qint64 ceilDiv(qint64 value, qint64 divisor)
{
    return (value + divisor - 1) / divisor;
}

// Leaves the device at its start, whatever happens.
struct Rewind
{
    QIODevice &device;
    ~Rewind() { device.seek(0); }
};

// The frame header of a JPEG, found by walking its marker segments up to the first scan.
qint64 jpegBytes(QIODevice &device, QSize storedSize)
{
    Rewind rewind { device };
    if (!device.seek(0))
        return kTooLarge;
    unsigned char head[4];
    if (device.read(reinterpret_cast<char *>(head), 2) != 2 || head[0] != 0xFF || head[1] != 0xD8)
        return kTooLarge;
    const qint64 width = storedSize.width();
    const qint64 height = storedSize.height();
    // The smallest output libjpeg gives: an eighth of each side.
    const qint64 scaledOutput = ceilDiv(width, 8) * ceilDiv(height, 8) * 4;
    for (int segment = 0; segment < kMostSegments; ++segment) {
        char c = 0;
        if (!device.getChar(&c) || static_cast<unsigned char>(c) != 0xFF)
            return kTooLarge;
        int marker = 0xFF;
        while (marker == 0xFF) { // fill bytes before a marker
            if (!device.getChar(&c))
                return kTooLarge;
            marker = static_cast<unsigned char>(c);
        }
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01)
            continue; // markers without a segment
        if (device.read(reinterpret_cast<char *>(head), 2) != 2)
            return kTooLarge;
        const int length = (head[0] << 8) | head[1];
        if (length < 2)
            return kTooLarge;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (marker == 0xDA || marker == 0xD9)
            return kTooLarge; // a scan before any frame header
        if (!frame) {
            if (!device.seek(device.pos() + length - 2))
                return kTooLarge;
            continue;
        }
        // Sequential Huffman (baseline or extended) streams row by row.
        if (marker == 0xC0 || marker == 0xC1)
            return scaledOutput;
        // Every other process (progressive, lossless, arithmetic, hierarchical) keeps the
        // coefficients of the whole picture: 64 of two bytes per block of each component.
        const QByteArray frameHeader = device.read(length - 2);
        if (frameHeader.size() != length - 2 || frameHeader.size() < 6)
            return kTooLarge;
        const auto byte = [&](int i) { return int(static_cast<unsigned char>(frameHeader[i])); };
        const int components = byte(5);
        if (components < 1 || frameHeader.size() < 6 + 3 * components)
            return kTooLarge;
        int largestH = 1;
        int largestV = 1;
        for (int c = 0; c < components; ++c) {
            largestH = std::max(largestH, byte(6 + 3 * c + 1) >> 4);
            largestV = std::max(largestV, byte(6 + 3 * c + 1) & 0x0F);
        }
        qint64 coefficients = 0;
        for (int c = 0; c < components; ++c) {
            const int h = std::max(1, byte(6 + 3 * c + 1) >> 4);
            const int v = std::max(1, byte(6 + 3 * c + 1) & 0x0F);
            // The blocks of whole MCUs, as libjpeg allocates them.
            const qint64 blocksWide = ceilDiv(width, 8 * largestH) * h;
            const qint64 blocksHigh = ceilDiv(height, 8 * largestV) * v;
            coefficients += blocksWide * blocksHigh * 128;
        }
        return coefficients + scaledOutput;
    }
    return kTooLarge;
}

qint64 pngBytes(QIODevice &device, QSize storedSize)
{
    Rewind rewind { device };
    if (!device.seek(0))
        return kTooLarge;
    const QByteArray head = device.read(29);
    // Signature, then the IHDR chunk: width, height, bit depth, colour type, compression, filter, interlace.
    if (head.size() != 29 || !head.startsWith("\x89PNG\r\n\x1a\n") || head.mid(12, 4) != "IHDR")
        return kTooLarge;
    const int bitDepth = static_cast<unsigned char>(head[24]);
    const bool interlaced = head[28] != 0;
    const qint64 pixels = qint64(storedSize.width()) * storedSize.height();
    // 16 bits a channel: decoded whole as RGBA64 and converted (measured about 16 bytes a pixel).
    if (bitDepth == 16)
        return pixels * 16;
    // Interlaced: decoded whole, then scaled.
    if (interlaced)
        return pixels * 8;
    // Scaled row by row: a few rows of the picture.
    return qint64(storedSize.width()) * 8 * 8;
}

} // namespace

qint64 pictureDecodeBytes(QIODevice &device, const QByteArray &format, QSize storedSize)
{
    Rewind rewind { device };
    if (!storedSize.isValid() || storedSize.isEmpty())
        return kTooLarge;
    const QByteArray name = format.toLower();
    if (name == "jpeg" || name == "jpg")
        return jpegBytes(device, storedSize);
    if (name == "png")
        return pngBytes(device, storedSize);
    const qint64 pixels = qint64(storedSize.width()) * storedSize.height();
    // Decoded whole, then scaled: WebP measured at about four and a half bytes a pixel; other
    // formats may convert what they decoded once more.
    return name == "webp" ? pixels * 5 : pixels * 8;
}
