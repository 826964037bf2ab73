/*
 * Feeds hand-built JPEG byte strings to detectUltraWidePhotoHint and checks the yes or no that
 * comes back. The helpers wrap an Exif block that holds a focal length, a chosen Exif pointer, or
 * a directory claiming more entries than it has. One test runs a table of named cases through the
 * detector. The other cuts a valid file at each shorter length and expects true only once the Exif
 * segment is complete.
 */
#include "perspective/ultra_wide_photo_hint.h"
#include "tests/support/exif_builder.h"

#include <gtest/gtest.h>

using namespace exif_fixtures;

namespace {

constexpr quint16 kFocalLength35mmTag = 0xA405;

QByteArray jpegWithFocalLength(ByteOrder order, quint16 millimetres)
{
    ExifBuilder builder(order);
    builder.shorts(Directory::exif, kFocalLength35mmTag, { millimetres });
    return jpegWithExif(builder);
}

// A JPEG whose IFD0 holds only an Exif pointer with the given value.
QByteArray jpegWithExifPointer(quint32 pointer)
{
    ExifBuilder builder(ByteOrder::littleEndian);
    builder.longs(Directory::ifd0, ExifBuilder::kExifPointerTag, { pointer });
    return jpegStream({ jpegSegment(0xE1, builder.exifPayload()) });
}

// A TIFF block whose IFD0 claims `claimed` entries but holds only `present` of them, the last being the
// Exif pointer to a directory with a 14 mm focal length placed right after it.
QByteArray jpegWithOverlongDirectory(quint16 claimed, int present, bool pointerAfterLimit)
{
    ExifBuilder b(ByteOrder::littleEndian);
    QByteArray tiff = QByteArray("II") + b.u16(42) + b.u32(8);
    tiff += b.u16(claimed);
    // The Exif directory follows the 8-byte header, the 2-byte count and the 12-byte entries: for
    // three entries that is 8 + 2 + 36 = 46.
    const quint32 exifOffset = quint32(8 + 2 + 12 * present);
    for (int k = 0; k < present; ++k) {
        // Of 600 entries the pointer is either index 599, beyond the first 512, or index 0, well
        // within them.
        const bool pointer = pointerAfterLimit ? k == present - 1 : k == 0;
        tiff += b.u16(pointer ? ExifBuilder::kExifPointerTag : 0x0100) + b.u16(4) + b.u32(1)
            + b.u32(pointer ? exifOffset : 7);
    }
    // A short fills two of the four value bytes, so two zero bytes complete the entry. The stream
    // ends here, which leaves 60000 claimed entries running past its end.
    tiff += b.u16(1) + b.u16(kFocalLength35mmTag) + b.u16(3) + b.u32(1) + b.u16(14) + b.u16(0);
    return QByteArray("\xFF\xD8", 2) + jpegSegment(0xE1, kExifHeader + tiff);
}

struct HintCase
{
    const char *name;
    QByteArray bytes;
    bool expected;
};

} // namespace

TEST(UltraWidePhotoHint, ReadsTheFocalLengthOrRefusesSafely)
{
    const QByteArray withFocal = jpegWithFocalLength(ByteOrder::littleEndian, 14);
    // The 64 zero bytes bring this to 72 bytes, so it differs from the 15-byte case and must be
    // refused for its signature.
    QByteArray pngLike("\x89PNG\r\n\x1A\n", 8);
    pngLike += QByteArray(64, '\0');
    QByteArray byteOrderBroken = withFocal;
    byteOrderBroken.replace("Exif\0\0II", QByteArray("Exif\0\0IM", 8));

    // Big-endian 12 as a long is 00 00 00 0C. Reading just two bytes would give 0, which is
    // refused, so the entry's type has to be honoured.
    ExifBuilder longFocal(ByteOrder::bigEndian);
    longFocal.longs(Directory::exif, kFocalLength35mmTag, { 12 });
    ExifBuilder zeroCount(ByteOrder::littleEndian);
    zeroCount.raw(Directory::exif, kFocalLength35mmTag, 3, 0, zeroCount.u16(14));
    ExifBuilder onlyIfd0(ByteOrder::littleEndian);
    onlyIfd0.shorts(Directory::ifd0, kFocalLength35mmTag, { 14 });

    // Values 1 and 18 are accepted while 0 and 19 are refused, which pins both ends of the range.
    // The two huge pointers guard the offset arithmetic: 0xFFFFFFFF + 2 wraps to 1 in 32 bits and
    // would look like a valid position.
    const HintCase cases[] = {
        { "little-endian 14 mm after APP0", withFocal, true },
        { "APP1 only",
            jpegStream({ jpegSegment(
                0xE1, ExifBuilder().shorts(Directory::exif, kFocalLength35mmTag, { 10 }).exifPayload()) }),
            true },
        { "big-endian 16", jpegWithFocalLength(ByteOrder::bigEndian, 16), true },
        { "big-endian 18", jpegWithFocalLength(ByteOrder::bigEndian, 18), true },
        { "big-endian 19", jpegWithFocalLength(ByteOrder::bigEndian, 19), false },
        { "big-endian 0", jpegWithFocalLength(ByteOrder::bigEndian, 0), false },
        { "big-endian 1", jpegWithFocalLength(ByteOrder::bigEndian, 1), true },
        { "long type", jpegWithExif(longFocal), true },
        { "zero count ignored", jpegWithExif(zeroCount), false },
        { "tag outside the Exif directory", jpegWithExif(onlyIfd0), false },
        { "start of scan first",
            jpegStream({})
                + jpegSegment(0xE1, ExifBuilder().shorts(Directory::exif, kFocalLength35mmTag, { 14 }).exifPayload()),
            false },
        { "no Exif at all", jpegStream({ jfifSegment() }), false },
        { "unknown byte order", byteOrderBroken, false },
        { "Exif pointer past the end", jpegWithExifPointer(0x7FFFFFF0u), false },
        { "Exif pointer at the largest offset", jpegWithExifPointer(0xFFFFFFFFu), false },
        { "60000 entries claimed, pointer within the first 512", jpegWithOverlongDirectory(60000, 3, false), true },
        { "60000 entries claimed, file ends inside the directory", jpegWithOverlongDirectory(60000, 600, true), false },
        { "15 bytes", withFocal.left(15), false },
        { "empty", QByteArray(), false },
        { "PNG", pngLike, false },
        { "truncated inside the Exif segment", withFocal.left(withFocal.indexOf("Exif") + 20), false },
    };
    for (const HintCase &c : cases)
        EXPECT_EQ(detectUltraWidePhotoHint(c.bytes), c.expected) << c.name;
}

TEST(UltraWidePhotoHint, EveryTruncationOfAValidFileIsReadSafely)
{
    for (const ByteOrder order : { ByteOrder::littleEndian, ByteOrder::bigEndian }) {
        const QByteArray jpeg = jpegWithFocalLength(order, 14);
        // This marker comes right after the Exif segment. A cut of exactly this length holds
        // nothing of the marker itself, yet must already give true.
        const qsizetype exifEnd = jpeg.indexOf(QByteArray("\xFF\xDA", 2));
        for (qsizetype n = 0; n < jpeg.size(); ++n) {
            // A detached copy, so reads past `n` would leave the buffer under AddressSanitizer.
            const QByteArray cut(jpeg.constData(), n);
            EXPECT_EQ(detectUltraWidePhotoHint(cut), n >= exifEnd) << n;
        }
    }
}
