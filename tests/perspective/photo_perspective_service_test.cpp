/*
 * Checks the perspective correction at three levels: the output size computed from the corners,
 * the resampling of a decoded image, and the whole path from encoded photo to PNG through the
 * service and its corrector wrapper. Known pictures, either flat colours or seeded noise, make the
 * expected pixels computable. The remaining tests cover cancellation, the order in which arguments
 * are checked, the refusal of oversized photos, and equal output for different thread counts.
 */
#include "perspective/photo_perspective_service.h"

#include "contract/cancellation_token.h"

#include "contract/model_errors.h"
#include "perspective/photo_perspective_corrector.h"
#include "tests/perspective/perspective_test_support.h"
#include "tests/support/await_blocking.h"
#include "tests/support/exif_builder.h"
#include "tests/support/measurement_fixtures.h"

#include <QBuffer>
#include <QPainter>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using perspective_test::correction;
using perspective_test::encoded;
using perspective_test::kFullFrame;

// The seed makes the picture repeatable. RGB32 draws three random values per pixel and the other
// formats four, so the same seed gives different colours for RGB32 and ARGB32.
QImage noise(int width, int height, QImage::Format format, quint32 seed)
{
    QImage image(width, height, format);
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y,
                qRgba(random.bounded(256), random.bounded(256), random.bounded(256),
                    format == QImage::Format_RGB32 ? 255 : random.bounded(256)));
    }
    return image;
}

// Runs the call and returns the kind and message of its failure, so that one comparison checks
// both. A call that succeeds gives an empty pair, and an exception of any other type passes
// through and fails the test.
template <typename Call> std::pair<std::string, QString> failureOf(Call call)
{
    try {
        call();
    } catch (const ArgumentError &error) {
        return { "argument", error.message() };
    } catch (const FormatException &error) {
        return { "format", error.message() };
    }
    return {};
}

TEST(PhotoPerspectiveService, OutputSizeFollowsTheLongerEdgesCappedAndNeverEnlarged)
{
    struct Case
    {
        const char *name;
        PhotoPerspectiveCorrection correction;
        QSize source;
        std::optional<int> maximum;
        QSize expected;
    };
    // Each edge is measured in source pixels and the longer of two opposite edges counts. The cap
    // scales both sides alike: 1400 / 4000 is 0.35, so 3000 becomes 1050. The narrow plane is 0.2
    // · 2 = 0.4 pixels wide, which would round to 0, and is raised to 1.
    const QList<Case> cases {
        // Top 400 px, bottom 800 px; both sides hypot(200, 480) = 520 px.
        { "trapezoid", correction({ 0.3, 0.2 }, { 0.7, 0.2 }, { 0.9, 0.8 }, { 0.1, 0.8 }), { 1000, 800 }, std::nullopt,
            { 800, 520 } },
        { "capped", kFullFrame, { 4000, 3000 }, 1400, { 1400, 1050 } },
        { "equal to the cap", kFullFrame, { 1400, 700 }, 1400, { 1400, 700 } },
        { "never enlarged", kFullFrame, { 1200, 900 }, 1400, { 1200, 900 } },
        { "raw width under half a pixel", correction({ 0.2, 0 }, { 0.4, 0 }, { 0.4, 1 }, { 0.2, 1 }), { 2, 40 },
            std::nullopt, { 1, 40 } },
        { "non-square photo", correction({ 0, 0 }, { 0.5, 0 }, { 0.5, 0.5 }, { 0, 0.5 }), { 300, 100 }, std::nullopt,
            { 150, 50 } },
    };
    for (const Case &c : cases)
        EXPECT_EQ(perspectiveOutputSize(c.correction, c.source, c.maximum), c.expected) << c.name;
}

TEST(PhotoPerspectiveService, FullFrameRenderReproducesThePhoto)
{
    const QImage photo = noise(37, 23, QImage::Format_ARGB32, 7);
    const PhotoPerspectiveRenderResult result
        = awaitBlocking(PhotoPerspectiveService().correct(kFullFrame, encoded(photo, "PNG")));

    ASSERT_EQ(QSize(result.width, result.height), photo.size());
    // An 8-bit RGBA PNG (IHDR bit depth 8, colour type 6).
    ASSERT_GT(result.pngBytes.size(), 26);
    // Offset 24 follows 8 signature bytes, 8 for the chunk's length and type, and 8 for width and
    // height.
    EXPECT_EQ(result.pngBytes.at(24), 8);
    EXPECT_EQ(result.pngBytes.at(25), 6);
    const QImage decoded = QImage::fromData(result.pngBytes).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(decoded.size(), photo.size());
    int worst = 0;
    for (int y = 0; y < photo.height(); ++y) {
        for (int x = 0; x < photo.width(); ++x) {
            const QRgb a = photo.pixel(x, y);
            const QRgb b = decoded.pixel(x, y);
            worst = std::max({ worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b)) });
        }
    }
    // One step per channel is left for rounding. Neighbouring noise pixels are unrelated, so a
    // shift of even a fraction of a pixel would differ by far more.
    EXPECT_LE(worst, 1);
}

TEST(PhotoPerspectiveService, ThePlaneFillsTheWholeOutput)
{
    // A blue trapezoid on red; the correction names its corners, so the output is blue inside.
    QImage photo(400, 300, QImage::Format_RGB32);
    photo.fill(Qt::red);
    {
        // The scope ends the painter before the photo is read.
        QPainter painter(&photo);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::blue);
        painter.drawPolygon(QPolygonF { QPointF(120, 60), QPointF(280, 60), QPointF(360, 240), QPointF(40, 240) });
    }
    // The fractions times 400 × 300 are exactly the polygon's corners, for example 0.3 · 400 = 120
    // and 0.2 · 300 = 60.
    const PhotoPerspectiveCorrection plane = correction({ 0.3, 0.2 }, { 0.7, 0.2 }, { 0.9, 0.8 }, { 0.1, 0.8 });
    const QSize size = perspectiveOutputSize(plane, photo.size(), std::nullopt);
    // The bottom edge is the longer one with 320 pixels, and each side is hypot(80, 180) = 196.98,
    // rounded to 197.
    ASSERT_EQ(size, QSize(320, 197));
    const QImage output = resamplePerspective(photo, plane, size);
    ASSERT_EQ(output.format(), QImage::Format_RGBA8888);
    // The centre and four points 12 pixels inside the corners; nearer the border, interpolation
    // could mix in the red around the trapezoid.
    for (const QPoint at : { QPoint(160, 98), QPoint(12, 12), QPoint(307, 12), QPoint(12, 184), QPoint(307, 184) }) {
        const QColor color = output.pixelColor(at);
        EXPECT_GT(color.blue(), 240) << at.x() << "," << at.y();
        EXPECT_LT(color.red(), 15) << at.x() << "," << at.y();
    }
}

TEST(PhotoPerspectiveServiceDeathTest, AQuitStopsTheResamplingBetweenBands)
{
    // In a child process: quitting cannot be undone.
    EXPECT_EXIT(
        {
            QImage photo(400, 300, QImage::Format_RGB32);
            photo.fill(Qt::red);
            const PhotoPerspectiveCorrection plane = correction({ 0.1, 0.1 }, { 0.9, 0.1 }, { 0.9, 0.9 }, { 0.1, 0.9 });
            cancelLongWork();
            bool cancelled = false;
            try {
                // The quit is already in force when the work starts, so returning an image at all
                // counts as failure.
                resamplePerspective(photo, plane, QSize(320, 240), 1);
            } catch (const OperationCancelledException &) {
                // The child reports through its exit code, since the parent sees none of its
                // variables: 0 only if this line was reached.
                cancelled = true;
            }
            std::exit(cancelled ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(PhotoPerspectiveService, ACancelledTokenStopsTheCorrectionAndAnotherTokenDoesNot)
{
    QImage photo(400, 300, QImage::Format_RGB32);
    photo.fill(Qt::red);
    const PhotoPerspectiveCorrection plane = correction({ 0.1, 0.1 }, { 0.9, 0.1 }, { 0.9, 0.9 }, { 0.1, 0.9 });
    CancellationToken closedPage;
    closedPage.cancel();
    const CancellationToken openPage;
    // The same photo, plane and size go in twice with different tokens, so only the token can
    // explain the different outcome.
    EXPECT_THROW(resamplePerspective(photo, plane, QSize(320, 240), 1, closedPage), OperationCancelledException);
    // Interpolating between equal pixels changes nothing, so the colour must be exactly red.
    EXPECT_EQ(resamplePerspective(photo, plane, QSize(320, 240), 1, openPage).pixelColor(160, 120), QColor(Qt::red));

    const QByteArray bytes = encoded(photo, "PNG");
    EXPECT_THROW(awaitBlocking(PhotoPerspectiveService().correct(plane, bytes, std::nullopt, closedPage)),
        OperationCancelledException);
    // The service takes the token with each call, whereas the corrector receives it once on
    // construction and must pass it on to its corrections.
    EXPECT_THROW(awaitBlocking(LocalPhotoPerspectiveCorrector(closedPage).correct(plane, bytes, std::nullopt)),
        OperationCancelledException);
    const PhotoPerspectiveRenderResult rendered
        = awaitBlocking(LocalPhotoPerspectiveCorrector(openPage).correct(plane, bytes, std::nullopt));
    EXPECT_EQ(QImage::fromData(rendered.pngBytes).pixelColor(rendered.width / 2, rendered.height / 2), QColor(Qt::red));
}

TEST(PhotoPerspectiveService, ASingleColumnSamplesTheMiddleOfThePlane)
{
    // Column 0 black, column 1 white; the plane spans x 0.2 .. 0.4, so the middle is at 0.3 px.
    QImage photo(2, 40, QImage::Format_RGB32);
    for (int y = 0; y < 40; ++y) {
        photo.setPixel(0, y, qRgb(0, 0, 0));
        photo.setPixel(1, y, qRgb(255, 255, 255));
    }
    const PhotoPerspectiveCorrection plane = correction({ 0.2, 0 }, { 0.4, 0 }, { 0.4, 1 }, { 0.2, 1 });
    // A single column cannot lie on both the left and right edges of the plane, so it has to take
    // the middle. Sampling at the left edge, 0.2, would give about 39 instead of 65.
    const QImage output = resamplePerspective(photo, plane, perspectiveOutputSize(plane, photo.size(), std::nullopt));
    ASSERT_EQ(output.width(), 1);
    // Catmull-Rom at 0.3 between 0 and 255 with the border repeated: 255 · (0.2895 − 0.0315) = 65.79.
    EXPECT_NEAR(qRed(output.pixel(0, 10)), 65, 1);
}

TEST(PhotoPerspectiveService, ExifRotatedPhotoIsMeasuredUpright)
{
    const QImage stored = noise(64, 32, QImage::Format_RGB32, 3);
    const QByteArray jpeg = encoded(stored, "JPEG");
    // Orientation 6 means the stored picture must be turned by a quarter, so 64 × 32 stands
    // upright as 32 × 64.
    const QByteArray exif
        = exif_fixtures::ExifBuilder().shorts(exif_fixtures::Directory::ifd0, 0x0112, { 6 }).exifPayload();
    // The Exif segment goes directly after the two-byte start marker that opens every JPEG.
    const QByteArray rotated = jpeg.left(2) + exif_fixtures::jpegSegment(0xE1, exif) + jpeg.mid(2);

    // The upper half of the upright photo is 32 × 32. Measured on the stored pixels it would be 64
    // × 16, so a missed rotation shows in the size alone.
    const PhotoPerspectiveRenderResult result = awaitBlocking(
        PhotoPerspectiveService().correct(correction({ 0, 0 }, { 1, 0 }, { 1, 0.5 }, { 0, 0.5 }), rotated));
    EXPECT_EQ(QSize(result.width, result.height), QSize(32, 32));
    EXPECT_EQ(QImage::fromData(result.pngBytes).size(), QSize(32, 32));
}

TEST(PhotoPerspectiveService, ChecksArgumentsInOrder)
{
    // The first three corners lie on one diagonal, so they enclose no proper quadrilateral.
    const PhotoPerspectiveCorrection bad = correction({ 0, 0 }, { 0.5, 0.5 }, { 1, 1 }, { 0, 1 });
    const QByteArray photo = encoded(noise(8, 8, QImage::Format_RGB32, 1), "PNG");
    // Returns a callable that holds copies of its arguments; nothing runs until failureOf calls it
    // inside its try block.
    const auto correct = [](PhotoPerspectiveCorrection c, QByteArray bytes, std::optional<int> maximum) {
        return [=] { awaitBlocking(PhotoPerspectiveService().correct(c, bytes, maximum)); };
    };
    using Failure = std::pair<std::string, QString>;
    // All three arguments are wrong here. Each later step repairs the one just reported, so the
    // message that appears next reveals the order: empty photo, maximum, corners.
    EXPECT_EQ(failureOf(correct(bad, {}, 0)), Failure("argument", QStringLiteral("Fotografija je prazna.")));
    for (const int maximum : { 0, -5 }) {
        const auto [kind, message] = failureOf(correct(bad, photo, maximum));
        EXPECT_EQ(kind, "argument");
        EXPECT_TRUE(message.contains(QStringLiteral("maximumDimension"))) << message.toStdString();
        EXPECT_TRUE(message.contains(QString::number(maximum))) << message.toStdString();
    }
    // A maximum of 1 is the smallest accepted value, so the check moves on to the corners.
    EXPECT_EQ(failureOf(correct(bad, photo, 1)),
        Failure("format", QStringLiteral("Perspective corners must form a valid quadrilateral.")));
    EXPECT_EQ(failureOf(correct(kFullFrame, QByteArray("not a picture at all"), std::nullopt)),
        Failure("format", QStringLiteral("Fotografije ni mogoče prebrati.")));
}

// A 16384 x 16384 photo (one gibibyte decoded) would need twice that with its corrected pixels: the
// correction is refused from the header alone, for the preview and for the full render.
TEST(PhotoPerspectiveService, APhotoBeyondTheDecodingLimitIsRefusedBeforeItIsDecoded)
{
    // At one bit per pixel the test itself needs only 32 MiB for this picture.
    QImage huge(16384, 16384, QImage::Format_Mono);
    huge.fill(0);
    const QByteArray photo = encoded(huge, "PNG");
    // Frees the pixels before the service runs; only the encoded bytes are needed from here on.
    huge = QImage();
    // A uniform picture compresses well, so the file is small and only its dimensions are large.
    ASSERT_LT(photo.size(), 4 * 1024 * 1024);
    using Failure = std::pair<std::string, QString>;
    const Failure tooLarge { "format",
        QStringLiteral("Fotografija je prevelika za popravek perspektive. Zmanjšaj njeno ločljivost in poskusi znova.") };
    // With a maximum of 1400 the output would be small, yet the refusal stays the same because the
    // source would still have to be decoded.
    for (const std::optional<int> maximum : { std::optional<int>(), std::optional<int>(1400) }) {
        EXPECT_EQ(failureOf([&] { awaitBlocking(PhotoPerspectiveService().correct(kFullFrame, photo, maximum)); }),
            tooLarge);
    }
}

TEST(PhotoPerspectiveService, SameBytesOnOneThreadAndOnAll)
{
    // No two opposite sides are parallel, so the mapping is truly perspective in both directions.
    const PhotoPerspectiveCorrection plane = correction({ 0.12, 0.05 }, { 0.83, 0.18 }, { 0.97, 0.94 }, { 0.02, 0.71 });
    for (const QImage::Format format : { QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_Grayscale8 }) {
        // The noise is drawn as ARGB32 and then converted, so all three formats start from the
        // same picture.
        const QImage photo = noise(301, 203, QImage::Format_ARGB32, 11).convertToFormat(format);
        // The plane's own size, and an output large enough for the huge-page buffer.
        for (const QSize size : { perspectiveOutputSize(plane, photo.size(), std::nullopt), QSize(820, 700) }) {
            const QImage single = resamplePerspective(photo, plane, size, 1);
            const QImage all = resamplePerspective(photo, plane, size, 64);
            ASSERT_EQ(single.size(), size);
            // Compares every pixel exactly, without tolerance: how the rows are divided among
            // threads must not change a single value.
            EXPECT_TRUE(single == all) << int(format) << " " << size.width();
        }
    }
}

} // namespace
