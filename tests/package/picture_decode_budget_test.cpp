/*
 * Checks how many bytes decoding a picture is reckoned to take, and whether that stays within
 * kPictureDecodeBudgetBytes. The pictures are byte arrays built in memory whose headers claim the
 * sizes under test. One test asks only on which side of the budget each case falls, the other pins
 * exact counts for progressive JPEGs. Both go through costOf, which also checks where the device
 * is left.
 */
#include "src/package/picture_decode_budget.h"

#include "tests/support/hostile_pictures.h"

#include <QBuffer>
#include <gtest/gtest.h>

namespace {

using namespace hostile_pictures;

qint64 costOf(const QByteArray &bytes, const QByteArray &format, QSize size)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // With five bytes or more, the call starts away from 0, so a device that was never rewound
    // fails the check below.
    buffer.seek(5);
    const qint64 cost = pictureDecodeBytes(buffer, format, size);
    EXPECT_EQ(buffer.pos(), 0) << "the device is left at its start";
    return cost;
}

} // namespace

TEST(PictureDecodeBudgetTest, PicturesThatStreamFitAndThoseHeldWholeFitOnlyWhenSmall)
{
    const QSize huge(16384, 16384);
    const QSize photo48(8000, 6000);
    const QSize photo12(4000, 3000);
    struct Case
    {
        const char *name;
        QByteArray bytes;
        QByteArray format;
        QSize size;
        bool fits;
    };
    // Both WebP rows hold the same four bytes, so only the size passed in can make their outcomes
    // differ.
    const Case cases[] {
        { "progressive JPEG of 16384 x 16384 in 192 bytes", progressiveJpegClaiming(huge), "jpeg", huge, false },
        { "progressive JPEG of 12 megapixels", progressiveJpegClaiming(photo12), "jpeg", photo12, true },
        { "baseline JPEG of 16384 x 16384", progressiveJpegClaiming(huge, 400, false), "jpeg", huge, true },
        { "baseline JPEG of 65535 x 65535", progressiveJpegClaiming(QSize(65535, 65535), 400, false), "jpeg",
            QSize(65535, 65535), false },
        { "JPEG without a frame header", QByteArray("\xFF\xD8\xFF\xD9", 4), "jpeg", photo12, false },
        { "8-bit PNG of 48 megapixels", pngHeaderClaiming(photo48), "png", photo48, true },
        { "16-bit PNG of 12 megapixels", pngHeaderClaiming(photo12, 16), "png", photo12, false },
        { "interlaced PNG of 48 megapixels", pngHeaderClaiming(photo48, 8, true), "png", photo48, false },
        { "interlaced PNG of 12 megapixels", pngHeaderClaiming(photo12, 8, true), "png", photo12, true },
        { "WebP of 48 megapixels", QByteArray("RIFF"), "webp", photo48, false },
        { "WebP of 12 megapixels", QByteArray("RIFF"), "webp", photo12, true },
        { "no size", pngHeaderClaiming(photo12), "png", QSize(), false },
    };
    for (const Case &item : cases)
        EXPECT_EQ(costOf(item.bytes, item.format, item.size) <= kPictureDecodeBudgetBytes, item.fits) << item.name;
}

TEST(PictureDecodeBudgetTest, AProgressiveJpegCountsTheCoefficientsOfEachComponent)
{
    // One grey component: 64 coefficients of two bytes a block, plus the eighth-size output.
    const QSize size(1600, 1204);
    // 1204 rows make 150.5 blocks, counted as 151, hence 1208; 200 x 151 is 30,200 blocks.
    const qint64 blocks = (1600 / 8) * (1208 / 8);
    EXPECT_EQ(costOf(progressiveJpegClaiming(size), "jpeg", size), blocks * 128 + blocks * 4);
    // Three components of 4:2:0, as Qt writes colour: luma whole, chroma at a quarter.
    QByteArray colour = progressiveJpegClaiming(size);
    const qsizetype frame = colour.indexOf(QByteArray("\xFF\xC2", 2));
    const QByteArray grey = colour.mid(frame, 13);
    // Two more components of three bytes lengthen the header from 13 bytes to 19; its length
    // field, which leaves out the marker, becomes 0x11, or 17.
    QByteArray three = grey.left(2) + QByteArray("\x00\x11", 2) + grey.mid(4, 5) + QByteArray("\x03", 1)
        + QByteArray("\x01\x22\x00\x02\x11\x01\x03\x11\x01", 9);
    colour.replace(frame, 13, three);
    // 100 x 76 units of 16 x 16 pixels, each with four luma and two chroma blocks, make 45,600
    // blocks.
    const qint64 mcus = (1600 / 16) * ((1204 + 15) / 16);
    EXPECT_EQ(costOf(colour, "jpeg", size), mcus * 6 * 128 + blocks * 4);
}
