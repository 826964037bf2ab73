#pragma once

// What decoding a picture at a reduced size costs in memory beyond its output, told from its header
// alone, so that a picture whose header claims a huge size is refused before anything is decoded.
//
// The readers that decode at a reduced size (contact sheets, covers, picture floor plans) ask for
// the size they draw. Some decoders then stream the picture row by row (baseline JPEG, scaled in
// its DCT; 8-bit non-interlaced PNG, scaled row by row by Qt's reader) and need little beyond the
// output; others hold the whole picture first: progressive JPEG (libjpeg keeps every coefficient),
// interlaced or 16-bit PNG, WebP, and every other format. Reentrant; any thread.

#include <QByteArray>
#include <QIODevice>
#include <QSize>

// The most a reduced-size decode may hold beyond its output. With the output and the code around
// it, one picture stays well under 256 MiB; a 48-megapixel 8-bit PNG (the largest corrected photo)
// or baseline JPEG streams, a progressive JPEG of 4:2:0 up to about 50 megapixels fits.
inline constexpr qint64 kPictureDecodeBudgetBytes = qint64(160) * 1024 * 1024;

// The bytes that a reduced-size decode of the picture in `device` (of `format` as Qt names it and
// `storedSize` as its header gives it) holds at once, as far as its header tells: the whole-picture
// buffers its decoder keeps, or the smallest output a streaming decoder can give. A header that
// cannot be read counts as too large. Reads from the start of the device and leaves it there.
qint64 pictureDecodeBytes(QIODevice &device, const QByteArray &format, QSize storedSize);

// Whether that stays within kPictureDecodeBudgetBytes.
inline bool fitsPictureDecodeBudget(QIODevice &device, const QByteArray &format, QSize storedSize)
{
    return pictureDecodeBytes(device, format, storedSize) <= kPictureDecodeBudgetBytes;
}
