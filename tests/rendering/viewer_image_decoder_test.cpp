/*
 * Checks that pictures come out upright, at full or requested size, and that undecodable ones are
 * refused with a reason. The inputs are mostly built in memory: a two-coloured picture is encoded,
 * and for turned photos an EXIF segment is spliced into its JPEG bytes. Sampling a few pixels then
 * shows where each half ended up. Requested and expected sizes refer to the picture after its EXIF
 * turn, not as stored.
 */
#include "rendering/viewer_image_decoder.h"
#include "tests/support/exif_builder.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

constexpr quint16 kOrientationTag = 0x0112;

QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A picture whose left half is red and right half blue, so a turn shows where the halves went.
QImage halves(int width, int height)
{
    // The red part ends at width / 2, so a width of 3000 has red in columns 0 to 1499 and blue
    // from 1500 on.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width / 2; ++x)
            image.setPixel(x, y, qRgb(255, 0, 0));
    }
    return image;
}

// A JPEG carrying an EXIF orientation.
QByteArray jpegWithOrientation(const QImage &image, quint16 orientation)
{
    const QByteArray jpeg = encoded(image, "JPEG");
    const QByteArray exif = exif_fixtures::ExifBuilder()
                                .shorts(exif_fixtures::Directory::ifd0, kOrientationTag, { orientation })
                                .exifPayload();
    // A JPEG opens with a two-byte start marker. The EXIF segment goes straight behind it, ahead
    // of the segments the encoder wrote.
    return jpeg.left(2) + exif_fixtures::jpegSegment(0xE1, exif) + jpeg.mid(2);
}

// Bounds are used instead of pure red because JPEG compression and scaling shift the colours a
// little.
bool isReddish(QRgb pixel)
{
    return qRed(pixel) > 180 && qBlue(pixel) < 80;
}

TEST(ViewerImageDecoder, DecodesAPhotoAtItsFullResolution)
{
    const ViewerDecodedImage decoded = decodeViewerImage(encoded(halves(3000, 2000), "PNG"));

    ASSERT_TRUE(decoded.isLoaded()) << decoded.failure.toStdString();
    EXPECT_EQ(decoded.image.size(), QSize(3000, 2000));
    EXPECT_TRUE(decoded.failure.isEmpty());
    EXPECT_TRUE(isReddish(decoded.image.pixel(0, 0)));
    // Columns 1499 and 1500 lie on either side of the colour border; a picture decoded smaller and
    // enlarged again would smear that edge.
    EXPECT_TRUE(isReddish(decoded.image.pixel(1499, 1999)));
    EXPECT_FALSE(isReddish(decoded.image.pixel(1500, 0)));
    EXPECT_FALSE(isReddish(decoded.image.pixel(2999, 1999)));
}

TEST(ViewerImageDecoder, TurnsAPhotoUprightByItsExifOrientation)
{
    // Orientation 6: the stored picture is to be turned 90° clockwise, so its left half ends on top.
    const ViewerDecodedImage decoded = decodeViewerImage(jpegWithOrientation(halves(64, 32), 6));

    ASSERT_TRUE(decoded.isLoaded()) << decoded.failure.toStdString();
    // The stored 64 x 32 becomes 32 x 64, with red in the upper 32 rows: row 8 is red and row 56
    // blue.
    EXPECT_EQ(decoded.image.size(), QSize(32, 64));
    EXPECT_TRUE(isReddish(decoded.image.pixel(16, 8)));
    EXPECT_FALSE(isReddish(decoded.image.pixel(16, 56)));
}

TEST(ViewerImageDecoder, DecodesAtARequestedUprightWidthWithTheHeightInProportion)
{
    const ViewerDecodedImage plain = decodeViewerImage(encoded(halves(400, 300), "PNG"), { .width = 128 });
    // Applying the width before the turn would give 128 x 96 and then 96 x 128, so this case shows
    // that the width counts for the upright picture.
    const ViewerDecodedImage turned = decodeViewerImage(jpegWithOrientation(halves(400, 300), 6), { .width = 128 });

    ASSERT_TRUE(plain.isLoaded());
    ASSERT_TRUE(turned.isLoaded());
    EXPECT_EQ(plain.image.size(), QSize(128, 96));
    EXPECT_TRUE(isReddish(plain.image.pixel(20, 48)));
    EXPECT_FALSE(isReddish(plain.image.pixel(108, 48)));
    // Upright the picture is 300 × 400: 128 wide makes it 171 high, with the red half on top.
    EXPECT_EQ(turned.image.size(), QSize(128, 171));
    EXPECT_TRUE(isReddish(turned.image.pixel(64, 20)));
    EXPECT_FALSE(isReddish(turned.image.pixel(64, 150)));
}

TEST(ViewerImageDecoder, RefusesAPictureTooLargeForMemoryBeforeDecodingIt)
{
    // A PPM header announcing 20000 × 20000 pixels (1.6 GB decoded) and no pixel data.
    const ViewerDecodedImage decoded = decodeViewerImage(QByteArray("P6\n20000 20000\n255\n"));

    EXPECT_FALSE(decoded.isLoaded());
    EXPECT_TRUE(decoded.image.isNull());
    // The exact text matters: the missing pixel data would make decoding fail as well, but for
    // another reason.
    EXPECT_EQ(decoded.failure, QStringLiteral("The picture is too large to decode."));
}

TEST(ViewerImageDecoder, RaisesQtsAllocationLimitToItsOwnBound)
{
    raiseViewerImageAllocationLimit();

    // Qt counts this limit in megabytes and keeps it for the whole process, so it stays raised for
    // tests that run later.
    EXPECT_EQ(QImageReader::allocationLimit(), 1024);
}

TEST(ViewerImageDecoder, FailsForBytesThatAreNoPictureItCanDecode)
{
    // The HEIC bytes begin with zeros, so their length of 24 is passed; read as a C string they
    // would be empty. Their literal is split because the f of "ftyp" would otherwise be read as
    // part of the hex escape. The cut PNG keeps its 8-byte signature and 25-byte header chunk, so
    // it fails only in what follows.
    const struct
    {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        { "empty", QByteArray() },
        { "text", QByteArray("not a picture at all") },
        { "HEIC",
            QByteArray("\0\0\0\x18"
                       "ftypheic\0\0\0\0mif1heic",
                24) },
        { "truncated PNG", encoded(halves(40, 40), "PNG").left(60) },
    };
    for (const auto &testCase : cases) {
        const ViewerDecodedImage decoded = decodeViewerImage(testCase.bytes);
        EXPECT_FALSE(decoded.isLoaded()) << testCase.name;
        EXPECT_TRUE(decoded.image.isNull()) << testCase.name;
        EXPECT_FALSE(decoded.failure.isEmpty()) << testCase.name;
    }
}

TEST(ViewerImageDecoder, DecodesAFileByItsContentAndFailsForAMissingOne)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // A PNG under a misleading suffix still decodes.
    const QString path = folder.filePath(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(halves(20, 10).save(path, "PNG"));

    const ViewerDecodedImage decoded = decodeViewerImageFile(path, { .width = 10 });
    const ViewerDecodedImage missing = decodeViewerImageFile(folder.filePath(QStringLiteral("missing.jpg")));

    ASSERT_TRUE(decoded.isLoaded()) << decoded.failure.toStdString();
    EXPECT_EQ(decoded.image.size(), QSize(10, 5));
    EXPECT_TRUE(isReddish(decoded.image.pixel(1, 2)));
    EXPECT_FALSE(isReddish(decoded.image.pixel(8, 2)));
    EXPECT_FALSE(missing.isLoaded());
    // Only the start of the message is compared; what follows the colon is left open.
    EXPECT_TRUE(missing.failure.startsWith(QStringLiteral("The picture file cannot be opened: ")));
}

TEST(ViewerImageDecoder, ReadsTheUprightSizeFromTheHeaderAlone)
{
    EXPECT_EQ(readViewerImageSize(jpegWithOrientation(halves(64, 32), 6)), QSize(32, 64));
    EXPECT_EQ(readViewerImageSize(encoded(halves(30, 20), "PNG")), QSize(30, 20));
    // Bytes without a readable picture give an empty result, not a size of zero.
    EXPECT_FALSE(readViewerImageSize(QByteArray("no picture")));
    EXPECT_FALSE(readViewerImageSize(QByteArray()));
}

TEST(ViewerImageDecoder, DecodesAtAnExactUprightWidthAndHeight)
{
    // Orientation 6 turns the left (red) half to the top; the requested size is the upright one.
    const ViewerDecodedImage decoded =
        decodeViewerImage(jpegWithOrientation(halves(64, 32), 6), { .width = 20, .height = 50 });

    ASSERT_TRUE(decoded.isLoaded()) << decoded.failure.toStdString();
    // In proportion, a width of 20 would make the upright 32 x 64 picture 40 high. The expected 50
    // shows that giving both sides stretches it.
    EXPECT_EQ(decoded.image.size(), QSize(20, 50));
    EXPECT_TRUE(isReddish(decoded.image.pixel(10, 5)));
    EXPECT_FALSE(isReddish(decoded.image.pixel(10, 45)));
}

} // namespace
