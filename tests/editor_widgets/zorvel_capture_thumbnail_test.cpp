/*
 * Checks how a capture's thumbnail fits its photo to a tile, decodes it at a size tied to that
 * tile, and draws the sketch in line with it or over an error view. A photo with coloured quarters
 * is written to a temporary folder; make() builds the widget and waits until loading has ended,
 * and render() then paints it onto a transparent image. The tests read single pixels from that
 * image: the colour tells which part of the photo lies there, and transparency tells what was left
 * out.
 */
#include "src/editor/zorvel_capture_thumbnail.h"
#include "tests/support/measurement_fixtures.h"

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Opaque values in the form QImage::pixel returns, so a see-through or blended pixel never equals
// one of them.
constexpr QRgb kRed = 0xFFFF0000;
constexpr QRgb kGreen = 0xFF00FF00;
constexpr QRgb kBlue = 0xFF0000FF;

// The expected numbers are rounded to three decimals (10.667 for 10.6667), hence the tolerance of
// a hundredth of a pixel.
void expectThumbnailRect(const QRectF &actual, const QRectF &expected)
{
    EXPECT_NEAR(actual.left(), expected.left(), 0.01);
    EXPECT_NEAR(actual.top(), expected.top(), 0.01);
    EXPECT_NEAR(actual.width(), expected.width(), 0.01);
    EXPECT_NEAR(actual.height(), expected.height(), 0.01);
}

class CaptureThumbnail : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running without a folder to write to.
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    // A 400 × 300 photo: its left quarter red, its right quarter blue, green between.
    QString writePhoto()
    {
        QImage image(400, 300, QImage::Format_RGB32);
        image.fill(kGreen);
        for (int y = 0; y < 300; ++y) {
            for (int x = 0; x < 100; ++x) {
                image.setPixel(x, y, kRed);
                // Mirrors the red column: x 0 to 99 gives 399 down to 300, so both quarters are
                // 100 pixels wide.
                image.setPixel(399 - x, y, kBlue);
            }
        }
        const QString path = folder.filePath(QStringLiteral("source.png"));
        // PNG is lossless, so the tests can compare colours exactly. ASSERT_TRUE can't be used in
        // a function that returns a value.
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }

    // The capture has a thick vertical line at 30 % of the photo's width.
    static ZorvelCapture capture(qint64 width = 400, qint64 height = 300)
    {
        ZorvelCapture result;
        result.id = QStringLiteral("capture-1");
        result.imageWidth = width;
        result.imageHeight = height;
        result.document = fixtures::emptyDocument();
        // The line lies in the green middle of the photo (25 to 75 % of its width), so a pixel
        // there that is not pure green belongs to the line.
        MeasurementLine line = fixtures::measuredLine(QStringLiteral("line"), { 0.3, 0.1 }, { 0.3, 0.9 });
        line.strokeWidth = 12;
        result.document.lines = { line };
        return result;
    }

    std::unique_ptr<ZorvelCaptureThumbnail> make(double width, double height, ZorvelCaptureThumbnail::Fit fit,
        const QString &path, ZorvelCaptureThumbnail::ErrorBuilder error = {})
    {
        auto thumbnail
            = std::make_unique<ZorvelCaptureThumbnail>(capture(), path, width, height, fit, std::move(error));
        // Waiting runs the event loop, so the load can finish, and ends as soon as the state is
        // shown or failed; the minute is only the upper limit.
        const bool settled
            = QTest::qWaitFor([&] { return thumbnail->photoState() != ZorvelCaptureThumbnail::PhotoState::loading; }, 60000);
        EXPECT_TRUE(settled);
        return thumbnail;
    }

    // The thumbnail drawn alone on a transparent image: what it leaves out stays transparent.
    static QImage render(ZorvelCaptureThumbnail &thumbnail)
    {
        QImage image(thumbnail.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // DrawChildren alone leaves out the window background, which the default flags would paint
        // into the empty bands.
        thumbnail.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }

    QTemporaryDir folder;
};

TEST_F(CaptureThumbnail, ImageRectanglesFollowTheRecordedPixelSizeAndTheFit)
{
    using Fit = ZorvelCaptureThumbnail::Fit;
    // Cover takes the larger scale: 64 / 3000 against 64 / 4000, so the width is 4000 × 64 / 3000
    // = 85.333 and (64 − 85.333) / 2 = −10.667 is cut off on each side.
    expectThumbnailRect(ZorvelCaptureThumbnail::imageRectFor(QSizeF(4000, 3000), QSizeF(64, 64), Fit::cover),
        QRectF(-10.667, 0, 85.333, 64));
    // Contain takes the smaller scale: 172 / 3000 against 248 / 4000, giving a width of 229.333
    // and a band of 9.333 on each side.
    expectThumbnailRect(ZorvelCaptureThumbnail::imageRectFor(QSizeF(4000, 3000), QSizeF(248, 172), Fit::contain),
        QRectF(9.333, 0, 229.333, 172));
    expectThumbnailRect(
        ZorvelCaptureThumbnail::imageRectFor(QSizeF(3000, 4000), QSizeF(64, 64), Fit::contain), QRectF(8, 0, 48, 64));
}

TEST_F(CaptureThumbnail, CoverFillsTheTileCuttingThePhotoAndLinesUpTheSketch)
{
    auto thumbnail = make(64, 64, ZorvelCaptureThumbnail::Fit::cover, writePhoto());
    ASSERT_EQ(thumbnail->photoState(), ZorvelCaptureThumbnail::PhotoState::shown);
    // Decoded at twice the width, the height in proportion.
    EXPECT_EQ(thumbnail->decodedSize(), QSize(128, 96));
    EXPECT_EQ(thumbnail->size(), QSize(64, 64));

    const QImage image = render(*thumbnail);
    // The photo spans -10.7 .. 74.7: its quarters end at 10.7 and 53.3 of the tile.
    EXPECT_EQ(image.pixel(3, 32), kRed);
    EXPECT_EQ(image.pixel(60, 32), kBlue);
    EXPECT_EQ(image.pixel(32, 2), kGreen);
    // No band is left: the tile is filled to every edge.
    for (const QPoint corner : { QPoint(0, 0), QPoint(63, 0), QPoint(0, 63), QPoint(63, 63) })
        EXPECT_EQ(qAlpha(image.pixel(corner)), 255) << corner.x() << ", " << corner.y();
    // The line at 30 % of the photo lies at -10.7 + 0.3 × 85.3 = 14.9 of the tile.
    EXPECT_NE(image.pixel(15, 32), kGreen);
    // Far enough right of the line to show bare photo again, so the line has not spread over the
    // whole middle.
    EXPECT_EQ(image.pixel(24, 32), kGreen);
}

TEST_F(CaptureThumbnail, ContainKeepsTheWholePhotoInsideTheCard)
{
    auto thumbnail = make(248, 172, ZorvelCaptureThumbnail::Fit::contain, writePhoto());
    ASSERT_EQ(thumbnail->photoState(), ZorvelCaptureThumbnail::PhotoState::shown);
    // Twice the width of 248 is 496, and 496 × 300 / 400 = 372. This is more than the photo's own
    // 400 × 300, so the photo's size doesn't cap it.
    EXPECT_EQ(thumbnail->decodedSize(), QSize(496, 372));

    const QImage image = render(*thumbnail);
    // 400 × 300 in 248 × 172: 229.3 wide, centred; the bands left and right stay empty.
    EXPECT_EQ(qAlpha(image.pixel(4, 86)), 0);
    EXPECT_EQ(qAlpha(image.pixel(243, 86)), 0);
    EXPECT_EQ(image.pixel(12, 86), kRed);
    EXPECT_EQ(image.pixel(235, 86), kBlue);
    EXPECT_EQ(image.pixel(124, 1), kGreen);
    EXPECT_EQ(image.pixel(124, 170), kGreen);
    // The line at 9.3 + 0.3 × 229.3 = 78.1.
    EXPECT_NE(image.pixel(78, 86), kGreen);
}

TEST_F(CaptureThumbnail, AMissingPhotoShowsTheErrorViewWithTheSketchStillOverIt)
{
    // The error builder writes to this by reference, so it is declared before the thumbnail and
    // outlives it.
    QRectF errorBox;
    auto thumbnail = make(64, 64, ZorvelCaptureThumbnail::Fit::cover, folder.filePath(QStringLiteral("gone.jpg")),
        [&](QPainter &painter, const QRectF &box) {
            errorBox = box;
            painter.fillRect(box, QColor(Qt::magenta));
        });
    EXPECT_EQ(thumbnail->photoState(), ZorvelCaptureThumbnail::PhotoState::failed);

    const QImage image = render(*thumbnail);
    EXPECT_EQ(errorBox, QRectF(0, 0, 64, 64));
    EXPECT_EQ(QColor(image.pixel(40, 32)), QColor(Qt::magenta));
    // The sketch is placed by the recorded size of 400 × 300, so the line is at 14.9 just as with
    // a loaded photo.
    EXPECT_NE(QColor(image.pixel(15, 32)), QColor(Qt::magenta));
}

} // namespace
