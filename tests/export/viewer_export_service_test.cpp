/*
 * Exercises the export service from end to end with photos painted in memory, so no image files
 * are needed. A photo is encoded to PNG or JPEG and passed in with a capture, which holds the
 * recorded size, the caption and the measured lines. The returned PNG, JPEG or PDF is then decoded
 * again and judged by its size, single pixels, text or metadata. The PDF tests feed a rendered PNG
 * into the second step, as an export does. Refused input is checked through the exact message of
 * the exception, so a change of wording in the service must be repeated here.
 */
#include "src/export/viewer_export_service.h"

#include "contract/model_errors.h"
#include "tests/support/color_assertions.h"
#include "tests/support/exif_builder.h"
#include "tests/support/project_fixtures.h"

#include <QBuffer>
#include <QImageReader>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <functional>

namespace {

const QColor kPhotoGreen(40, 120, 60);
// Pure colours, well apart from each other. The photos made from them are stored as PNG, which is
// lossless, so tests can compare them with == and no tolerance.
const QColor kTopLeft(255, 0, 0);
const QColor kTopRight(0, 255, 0);
const QColor kBottomLeft(0, 0, 255);
const QColor kBottomRight(255, 255, 0);

// The buffer writes straight into `bytes`, so the encoded image is there as soon as save()
// returns. JPEG is lossy: a test that uses it compares with the decoded photo or allows a
// tolerance, not with the exact fill colour.
QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QImage filled(QSize size, const QColor &color)
{
    // RGB32 carries no alpha, so photos made here are opaque. The transparency tests build their
    // own ARGB32 images.
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// Four quadrants of their own colour, so a turn or a crop shows which part of the photo it kept.
QImage quadrants(QSize size)
{
    QImage image = filled(size, kTopLeft);
    const int halfWidth = size.width() / 2;
    const int halfHeight = size.height() / 2;
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            // The top-left quadrant keeps the colour of the fill. Past this condition a pixel in
            // the upper half must lie on the right, so y alone decides for kTopRight and x is
            // asked only in the lower half.
            if (x >= halfWidth || y >= halfHeight)
                image.setPixelColor(x, y, y < halfHeight ? kTopRight : x < halfWidth ? kBottomLeft : kBottomRight);
        }
    }
    return image;
}

QImage decodedPng(const QByteArray &png)
{
    return QImage::fromData(png, "PNG");
}

// The width and height are what the project claims about the photo, independent of the bytes a
// test passes in, so a mismatch can be set up on purpose. With the default empty document nothing
// is drawn over the photo. The caption shows up again as the PDF's title and in the suggested file
// name.
ZorvelCapture captureOf(qint64 width, qint64 height, MeasurementDocument document = fixtures::emptyDocument())
{
    ZorvelCapture capture = fixtures::capture(QStringLiteral("capture-1"));
    capture.imageWidth = width;
    capture.imageHeight = height;
    capture.photoName = QStringLiteral("Kuhinja – južna stena");
    capture.document = std::move(document);
    return capture;
}

// A capture of 400 × 200 with one measured line across the middle, from x = 100 to x = 300.
ZorvelCapture captureWithLine()
{
    MeasurementDocument document = fixtures::emptyDocument();
    // Line ends are fractions of the photo's size: 0.25 × 400 = 100, 0.75 × 400 = 300 and 0.5 ×
    // 200 = 100. The same document therefore fits a photo of any size.
    document.lines = { fixtures::measuredLine(QStringLiteral("line-1"), { 0.25, 0.5 }, { 0.75, 0.5 }) };
    return captureOf(400, 200, std::move(document));
}

// Runs `call` and returns the message of the exception of type E it throws; fails the test otherwise.
template <typename E> QString messageOf(const std::function<void()> &call)
{
    // E is caught before std::exception, since handlers are tried in order and a type derived from
    // std::exception would otherwise land in the general one. Both failure paths return an empty
    // string, so a comparison with an expected message fails as well.
    try {
        call();
    } catch (const E &error) {
        return error.message();
    } catch (const std::exception &error) {
        ADD_FAILURE() << "unexpected exception: " << error.what();
        return {};
    }
    ADD_FAILURE() << "nothing was thrown";
    return {};
}

// GoogleTest builds a new fixture object for each test, so no test sees a service that another one
// has used.
class ZorvelViewerExportServiceTest : public ::testing::Test
{
protected:
    ZorvelViewerExportService service;
};

// --- pixel size and the record check ---

TEST(ViewerExportDecodeSize, ShrinksTheLongEdgeToTheLimitAndNeverEnlarges)
{
    struct Case
    {
        qint64 width;
        qint64 height;
        int limit;
        // No value means that the photo is decoded at its own size. That is a different answer
        // from a size equal to the photo's.
        std::optional<QSize> size;
    };
    // The short edge follows the long one: 3000 × 320 / 4000 = 240. A long edge equal to the
    // limit, such as 320 at 320, already fits and gives no size.
    const Case cases[] = {
        { 4000, 3000, 320, QSize(320, 240) },
        { 3000, 4000, 320, QSize(240, 320) },
        { 5000, 5000, 2200, QSize(2200, 2200) },
        { 200, 5, 100, QSize(100, 3) }, // 2.5 rounds away from zero
        { 5, 200, 100, QSize(3, 100) },
        { 320, 240, 320, std::nullopt },
        { 240, 320, 320, std::nullopt },
        { 400, 200, 8192, std::nullopt },
    };
    for (const Case &c : cases)
        EXPECT_EQ(viewerExportDecodeSize(c.width, c.height, c.limit), c.size)
            << c.width << " x " << c.height << " at " << c.limit;
}

TEST_F(ZorvelViewerExportServiceTest, ReadsTheUprightPixelSizeOfAPhoto)
{
    const QByteArray turnedJpeg = [] {
        // The pixels are stored as 40 × 30. Orientation 6 asks for a quarter turn on display, so
        // the upright size is 30 × 40.
        const QByteArray jpeg = encoded(filled(QSize(40, 30), kPhotoGreen), "JPEG");
        const QByteArray exif = exif_fixtures::ExifBuilder()
                                    .shorts(exif_fixtures::Directory::ifd0, 0x0112, { 6 }) // turned 90° clockwise
                                    .exifPayload();
        // A JPEG begins with a two-byte start marker, and the Exif block belongs in an APP1
        // segment (0xE1) after it. The segment is therefore inserted between the first two bytes
        // and the rest.
        return jpeg.left(2) + exif_fixtures::jpegSegment(0xE1, exif) + jpeg.mid(2);
    }();
    EXPECT_EQ(service.sourceImageDimensions(encoded(filled(QSize(40, 30), kPhotoGreen), "PNG")), QSize(40, 30));
    EXPECT_EQ(service.sourceImageDimensions(turnedJpeg), QSize(30, 40));
}

TEST_F(ZorvelViewerExportServiceTest, ChecksAPhotoAgainstTheSizeItsCaptureRecords)
{
    const QByteArray photo = encoded(filled(QSize(30, 40), kPhotoGreen), "PNG");
    struct Case
    {
        qint64 width;
        qint64 height;
        const char *message; // none: the photo matches
    };
    // The sides must match in order: 40 × 30 is refused for a 30 × 40 photo although the numbers
    // are the same. One pixel of difference is enough, and a record of 0 × 0 does not pass as an
    // unknown size.
    const Case cases[] = {
        { 30, 40, nullptr },
        { 40, 30, "Dimenzije fotografije 30 × 40 se ne ujemajo s podatki projekta 40 × 30." },
        { 30, 41, "Dimenzije fotografije 30 × 40 se ne ujemajo s podatki projekta 30 × 41." },
        { 0, 0, "Dimenzije fotografije 30 × 40 se ne ujemajo s podatki projekta 0 × 0." },
    };
    for (const Case &c : cases) {
        const ZorvelCapture capture = captureOf(c.width, c.height);
        if (!c.message) {
            EXPECT_NO_THROW(service.validateSourceImage(capture, photo));
            continue;
        }
        EXPECT_EQ(messageOf<FormatException>([&] { service.validateSourceImage(capture, photo); }),
            QString::fromUtf8(c.message));
    }
}

TEST_F(ZorvelViewerExportServiceTest, NamesThePhotosSizeFirstWhenAPortraitPhotoMeetsALandscapeRecord)
{
    const QByteArray photo = encoded(filled(QSize(3000, 4000), kPhotoGreen), "PNG");
    EXPECT_EQ(messageOf<FormatException>([&] { service.validateSourceImage(captureOf(4000, 3000), photo); }),
        QStringLiteral("Dimenzije fotografije 3000 × 4000 se ne ujemajo s podatki projekta 4000 × 3000."));
}

TEST_F(ZorvelViewerExportServiceTest, RefusesEmptyPhotoBytesBeforeDecoding)
{
    const ZorvelCapture capture = captureWithLine();
    const QString empty = QStringLiteral("Izvorna fotografija je prazna.");
    EXPECT_EQ(messageOf<FormatException>([&] { service.sourceImageDimensions({}); }), empty);
    EXPECT_EQ(messageOf<FormatException>([&] { service.validateSourceImage(capture, {}); }), empty);
    EXPECT_EQ(messageOf<FormatException>([&] { service.renderAnnotatedPng(capture, {}, true, {}); }), empty);
    EXPECT_EQ(messageOf<FormatException>([&] { service.renderAnnotatedThumbnailPng(capture, true, {}); }), empty);
    // The canvas and the visible rectangle are valid here, so the empty photo is the one thing
    // left to complain about. With a bad rectangle the message about the crop could come instead.
    EXPECT_EQ(messageOf<FormatException>(
                  [&] { service.renderViewportPng(capture, QSizeF(400, 200), {}, 0, true, {}, QRectF(0, 0, 10, 10)); }),
        empty);
}

// Just the exception's type is checked, because the text comes from the decoder and not from the
// export service.
TEST_F(ZorvelViewerExportServiceTest, PassesOnTheDecodersFailureForBytesThatAreNoPhoto)
{
    const QByteArray garbage("not a photo at all");
    EXPECT_THROW(service.sourceImageDimensions(garbage), FormatException);
    EXPECT_THROW(service.renderAnnotatedPng(captureWithLine(), {}, true, garbage), FormatException);
}

// --- annotated renders ---

TEST_F(ZorvelViewerExportServiceTest, PaintsTheSketchOverThePhotoAtItsOwnSize)
{
    const QByteArray photo = encoded(filled(QSize(400, 200), kPhotoGreen), "JPEG");
    // Decoded from the same JPEG bytes as the render, so both sides carry the same compression
    // losses and can be compared exactly.
    const QImage plain = QImage::fromData(photo);
    const QImage drawn = decodedPng(service.renderAnnotatedPng(captureWithLine(), {}, true, photo));

    ASSERT_EQ(drawn.size(), QSize(400, 200));
    EXPECT_FALSE(drawn.hasAlphaChannel());
    // The line runs at y = 100 from x = 100 to x = 300, so (140, 100) lies on it and (20, 20) is
    // well outside.
    EXPECT_NE(drawn.pixelColor(140, 100), plain.pixelColor(140, 100)); // on the line
    EXPECT_EQ(drawn.pixelColor(20, 20), plain.pixelColor(20, 20)); // far from it

    const QImage hidden
        = decodedPng(service.renderAnnotatedPng(captureWithLine(), { QStringLiteral("line-1") }, true, photo));
    // Comparing two QImages also compares their formats. The plain photo is converted first, so
    // that a difference in format alone does not count as a difference in pixels.
    EXPECT_EQ(hidden, plain.convertToFormat(hidden.format()));
}

TEST_F(ZorvelViewerExportServiceTest, DrawsIntoAGivenCanvasOnlyWhenThePhotoDecodesAtItsSize)
{
    const QByteArray photo = encoded(filled(QSize(400, 200), kPhotoGreen), "JPEG");
    const QImage expected = service.renderAnnotatedImage(captureWithLine(), {}, true, photo);
    // Magenta appears neither in the photo nor in the expected result, so a pixel that was not
    // painted over breaks the comparison.
    const auto stale = [](QSize size) {
        QImage canvas(size, QImage::Format_RGB32);
        canvas.fill(Qt::magenta);
        return canvas;
    };

    // A canvas of the photo's size and format: its memory holds the result, no stale pixel stays.
    QImage canvas = stale(QSize(400, 200));
    // constBits() does not detach, so asking for the address leaves the canvas as it is. The
    // canvas is then moved in, because a second reference to its pixels would make painting copy
    // them and the address would change.
    const uchar *memory = canvas.constBits();
    const QImage drawn
        = service.renderAnnotatedImageInto(captureWithLine(), {}, true, photo, 8192, std::move(canvas));
    EXPECT_EQ(drawn.constBits(), memory);
    EXPECT_EQ(drawn, expected);
    // Guards against a false pass: the two images above would also be equal if neither of them had
    // the line.
    EXPECT_NE(drawn.pixelColor(140, 100), drawn.pixelColor(20, 20)); // the line is drawn

    // Another size, a photo decoded smaller than its own size, or no canvas: drawn as without one.
    struct Case
    {
        QSize canvas;
        int limit;
    };
    // 200 × 400 has as many pixels as the photo but the wrong shape. In the second case the canvas
    // fits the photo's own size, but limit 100 decodes it to 100 × 50. An empty QSize stands for a
    // null image.
    for (const Case &c : {Case{QSize(200, 400), 8192}, Case{QSize(400, 200), 100}, Case{QSize(), 8192}}) {
        const QImage other = service.renderAnnotatedImageInto(
            captureWithLine(), {}, true, photo, c.limit, c.canvas.isEmpty() ? QImage() : stale(c.canvas));
        EXPECT_EQ(other, service.renderAnnotatedImage(captureWithLine(), {}, true, photo, c.limit))
            << c.canvas.width() << " x " << c.canvas.height() << " at " << c.limit;
    }
    // A photo that cannot be decoded fails as it does without a canvas.
    EXPECT_FALSE(messageOf<FormatException>([&] {
        service.renderAnnotatedImageInto(
            captureWithLine(), {}, true, QByteArray("no photo"), 8192, stale(QSize(400, 200)));
    }).isEmpty());
}

TEST_F(ZorvelViewerExportServiceTest, DecodesAPhotoStraightAtTheLimitOfItsLongEdge)
{
    const QByteArray photo = encoded(filled(QSize(400, 200), kPhotoGreen), "PNG");
    // 400 is brought down to 100, a quarter, so 200 becomes 50. A limit of 400 equals the long
    // edge and changes nothing.
    EXPECT_EQ(decodedPng(service.renderAnnotatedPng(captureWithLine(), {}, true, photo, 100)).size(), QSize(100, 50));
    EXPECT_EQ(decodedPng(service.renderAnnotatedPng(captureWithLine(), {}, true, photo, 400)).size(), QSize(400, 200));
}

TEST_F(ZorvelViewerExportServiceTest, MakesThumbnailsOfAtMost320PixelsWithTheLinesOn)
{
    const QByteArray landscape = encoded(filled(QSize(640, 480), kPhotoGreen), "PNG");
    const QByteArray portrait = encoded(filled(QSize(480, 640), kPhotoGreen), "PNG");
    const QByteArray small = encoded(filled(QSize(200, 100), kPhotoGreen), "PNG");

    // Takes just the line from the 400 × 200 capture and records the new photo's size. On the 320
    // × 240 thumbnail the line runs from x = 80 to x = 240 at y = 120, so the pixel at (120, 120)
    // is on it.
    const QImage thumbnail = decodedPng(
        service.renderAnnotatedThumbnailPng(captureOf(640, 480, captureWithLine().document), true, landscape));
    EXPECT_EQ(thumbnail.size(), QSize(320, 240));
    EXPECT_NE(thumbnail.pixelColor(120, 120), kPhotoGreen); // the line at half height
    EXPECT_EQ(
        decodedPng(service.renderAnnotatedThumbnailPng(captureOf(480, 640), true, portrait)).size(), QSize(240, 320));
    EXPECT_EQ(
        decodedPng(service.renderAnnotatedThumbnailPng(captureOf(200, 100), true, small)).size(), QSize(200, 100));
}

TEST_F(ZorvelViewerExportServiceTest, KeepsThePhotosTransparency)
{
    // The photo is fully transparent and the capture has no lines, so an opaque pixel in the
    // result could come only from a background painted under the photo.
    QImage clear(QSize(40, 20), QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    const QImage drawn = decodedPng(service.renderAnnotatedPng(captureOf(40, 20), {}, true, encoded(clear, "PNG")));
    ASSERT_TRUE(drawn.hasAlphaChannel());
    EXPECT_EQ(drawn.pixelColor(5, 5).alpha(), 0);
}

// --- the visible part ---

TEST_F(ZorvelViewerExportServiceTest, CutsTheVisiblePartOutOfThePhotoTurnedLikeTheCanvas)
{
    const QByteArray photo = encoded(quadrants(QSize(400, 200)), "PNG");
    const ZorvelCapture capture = captureOf(400, 200);
    struct Case
    {
        // Quarter turns clockwise, counted modulo 4, so values outside 0 to 3 are allowed: 5
        // leaves 1 and −1 leaves 3.
        int quarterTurns;
        // Size of the canvas after the turn, which is why an odd number of turns swaps it to 200 ×
        // 400.
        QSizeF canvas;
        // Given in units of the canvas, not in photo pixels. On a canvas of 800 × 400 the photo is
        // shown at double size, so { 400, 200, 400, 200 } is halved to { 200, 100, 200, 100 }, the
        // bottom-right quadrant.
        QRectF visible;
        QSize crop;
        QColor color; // at the crop's centre
    };
    // After one clockwise turn the photo's bottom-left corner is at the top left, after two its
    // bottom-right and after three its top-right. The crop in those rows starts at the top left of
    // the canvas, so its colour tells which turn was made.
    const Case cases[] = {
        { 0, { 400, 200 }, { 0, 0, 200, 100 }, { 200, 100 }, kTopLeft },
        { 0, { 800, 400 }, { 400, 200, 400, 200 }, { 200, 100 }, kBottomRight }, // canvas at twice the photo's size
        { 1, { 200, 400 }, { 0, 0, 100, 200 }, { 100, 200 }, kBottomLeft }, // turned clockwise
        { 5, { 200, 400 }, { 0, 0, 100, 200 }, { 100, 200 }, kBottomLeft }, // 5 acts as 1
        { 2, { 400, 200 }, { 0, 0, 200, 100 }, { 200, 100 }, kBottomRight },
        { -1, { 200, 400 }, { 0, 0, 100, 200 }, { 100, 200 }, kTopRight }, // −1 acts as 3
        { 0, { 400, 200 }, { -50, -50, 1000, 1000 }, { 400, 200 }, kBottomRight }, // clamped to the photo
        { 0, { 800, 400 }, { 10, 10, 0.5, 0.5 }, { 1, 1 }, kTopLeft }, // narrower than one pixel
        { 0, { 400, 200 }, { 500, 300, 10, 10 }, { 1, 1 }, kBottomRight }, // beyond the photo: its last pixel
    };
    for (const Case &c : cases) {
        const QImage crop
            = decodedPng(service.renderViewportPng(capture, c.canvas, {}, c.quarterTurns, true, photo, c.visible));
        EXPECT_EQ(crop.size(), c.crop) << "turns " << c.quarterTurns;
        // For the whole photo the centre is (200, 100), the first pixel of the bottom-right
        // quadrant, hence the expected colour in that row. In a crop of 1 × 1 the halves round
        // down to 0, its one pixel.
        EXPECT_EQ(crop.pixelColor(crop.width() / 2, crop.height() / 2), c.color) << "turns " << c.quarterTurns;
        if (c.quarterTurns == 0 && c.visible.left() < 0) { // the whole photo: its top-left colour at the corner
            EXPECT_EQ(crop.pixelColor(0, 0), kTopLeft);
        }
    }
}

TEST_F(ZorvelViewerExportServiceTest, RefusesAnEmptyCanvasOrVisibleRectangle)
{
    const QByteArray photo = encoded(quadrants(QSize(40, 20)), "PNG");
    const ZorvelCapture capture = captureOf(40, 20);
    struct Case
    {
        QSizeF canvas;
        QRectF visible;
    };
    // The photo and the capture are valid, so the geometry alone causes the refusal. QRectF takes
    // left, top, width and height: a width of 0 puts right on left, and a height of −2 puts bottom
    // above top. Infinity needs its own row, since it would pass a plain check for a positive
    // width.
    const Case cases[] = {
        { { 0, 20 }, { 0, 0, 10, 10 } },
        { { 40, -1 }, { 0, 0, 10, 10 } },
        { { 40, 20 }, { 5, 0, 0, 10 } }, // left = right
        { { 40, 20 }, { 5, 5, 10, -2 } }, // top > bottom
        { {}, {} }, // no canvas state at all
        { { 40, 20 }, { 0, 0, qInf(), 10 } },
    };
    for (const Case &c : cases)
        EXPECT_EQ(messageOf<FormatException>(
                      [&] { service.renderViewportPng(capture, c.canvas, {}, 0, true, photo, c.visible); }),
            QStringLiteral("Trenutni vidni izrez slike ni veljaven."))
            << c.canvas.width() << " x " << c.canvas.height();
}

// --- JPEG ---

TEST_F(ZorvelViewerExportServiceTest, ConvertsThePngToAJpegOfTheSameSize)
{
    // The left half is opaque green and the right half fully transparent, so one image checks both
    // the colour and the background.
    QImage half(QSize(64, 32), QImage::Format_ARGB32);
    half.fill(kPhotoGreen);
    for (int y = 0; y < 32; ++y)
        for (int x = 32; x < 64; ++x)
            half.setPixelColor(x, y, Qt::transparent);

    const QByteArray jpeg = service.encodeJpg(encoded(half, "PNG"));
    QBuffer buffer;
    buffer.setData(jpeg);
    QImageReader reader(&buffer);
    // The reader recognises the format from the bytes themselves, as the buffer has no file name
    // to go by.
    EXPECT_EQ(reader.format(), QByteArray("jpeg"));
    const QImage image = reader.read();
    ASSERT_EQ(image.size(), QSize(64, 32));
    // Both samples, x = 10 and x = 54, stay away from the seam at x = 32, where JPEG can smear one
    // colour into the other. The tolerance of 8 allows for its losses in the flat area.
    const QColor kept = image.pixelColor(10, 16);
    EXPECT_NEAR(kept.green(), kPhotoGreen.green(), 8);
    EXPECT_NEAR(kept.red(), kPhotoGreen.red(), 8);
    EXPECT_GT(image.pixelColor(54, 16).lightness(), 245); // transparency lands on white
}

TEST_F(ZorvelViewerExportServiceTest, RefusesToConvertBytesThatAreNoPng)
{
    const QString message = QStringLiteral("PNG slike ni bilo mogoče pretvoriti v JPG.");
    EXPECT_EQ(messageOf<FormatException>([&] { service.encodeJpg({}); }), message);
    // The length covers the first byte and the ten characters after it. The data starts like a PNG
    // but has no valid header, so it gets as far as the decoder and must end in the same message
    // as empty input.
    EXPECT_EQ(messageOf<FormatException>([&] { service.encodeJpg(QByteArray("\x89PNG broken", 11)); }), message);
}

// --- PDF ---

class PhotoPdf : public ZorvelViewerExportServiceTest
{
protected:
    // Loads the PDF from a file, as the viewer's own PDF reader does.
    void load(const QByteArray &pdf)
    {
        // A failed ASSERT in a helper returns from the helper alone; the calling test carries on
        // with its next line.
        ASSERT_TRUE(folder.isValid());
        const QString path = folder.filePath(QStringLiteral("export.pdf"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(pdf);
        // Closing flushes the written bytes, so that the document reads a complete file from the
        // same path.
        file.close();
        ASSERT_EQ(document.load(path), QPdfDocument::Error::None);
    }

    QString text() { return document.getAllText(0).text(); }

    // Members are destroyed in reverse order, so the document lets go of export.pdf before the
    // folder is deleted. Windows would not remove a file that is still open.
    QTemporaryDir folder;
    QPdfDocument document;
};

TEST_F(PhotoPdf, LaysTheAnnotatedPhotoOutOnOneLandscapePageWithItsBadgeTitleAndFooter)
{
    const QByteArray png
        = service.renderAnnotatedPng(captureWithLine(), {}, true, encoded(filled(QSize(400, 200), kPhotoGreen), "PNG"));
    const QByteArray pdf = service.renderPdf(png, captureWithLine());
    ASSERT_TRUE(pdf.startsWith("%PDF-"));
    load(pdf);

    EXPECT_EQ(document.pageCount(), 1);
    const QSizeF page = document.pagePointSize(0);
    // A4 on its side: 297 × 210 mm at 72 points per inch is 841.89 × 595.28. Half a point of
    // tolerance allows for a page size rounded to whole points.
    EXPECT_NEAR(page.width(), 841.89, 0.5);
    EXPECT_NEAR(page.height(), 595.28, 0.5);
    const QString all = text();
    EXPECT_TRUE(all.contains(QStringLiteral("FOTOGRAFIJA Z MERITVAMI"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("Kuhinja – južna stena"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("Vidni sloji · stran 1"))) << all.toStdString();

    EXPECT_EQ(
        document.metaData(QPdfDocument::MetaDataField::Title).toString(), QStringLiteral("Izvoz iz Zorvel Viewerja"));
    EXPECT_EQ(document.metaData(QPdfDocument::MetaDataField::Author).toString(), QStringLiteral("Zorvel"));
    EXPECT_EQ(
        document.metaData(QPdfDocument::MetaDataField::Creator).toString(), QStringLiteral("Zorvel Viewer za Windows"));
    // The date comes from the clock at the time of the export, so the test asks for a valid date
    // and not for a certain one.
    EXPECT_TRUE(document.metaData(QPdfDocument::MetaDataField::CreationDate).toDateTime().isValid());

    // The photo fills the frame's width (the line crosses its middle third): its colour near both sides
    // of the page, nothing above the frame.
    const QImage rendered = document.render(0, QSize(842, 595));
    // At 842 × 595 pixels one pixel is about one point, so these positions can be read as points
    // from the page's top-left corner.
    EXPECT_TRUE(colorNear(rendered.pixelColor(30, 330), kPhotoGreen, 6));
    EXPECT_TRUE(colorNear(rendered.pixelColor(120, 250), kPhotoGreen, 6));
    EXPECT_TRUE(colorNear(rendered.pixelColor(812, 330), kPhotoGreen, 6));
    // The page is rendered without a background of its own, so alpha 0 means that the PDF painted
    // nothing at this spot.
    EXPECT_EQ(rendered.pixelColor(421, 104).alpha(), 0);
}

TEST_F(PhotoPdf, MarksALonePhotoAsASourcePhoto)
{
    const QByteArray png = encoded(filled(QSize(40, 20), kPhotoGreen), "PNG");
    load(service.renderPdf(png, captureOf(40, 20), true));
    const QString all = text();
    EXPECT_TRUE(all.contains(QStringLiteral("FOTOGRAFIJA"))) << all.toStdString();
    // The heading of an annotated photo also contains the word FOTOGRAFIJA, so the check above
    // passes for both kinds of page. The missing "Z MERITVAMI" is what tells them apart.
    EXPECT_FALSE(all.contains(QStringLiteral("Z MERITVAMI"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("Izvorna fotografija · stran 1"))) << all.toStdString();
}

TEST_F(PhotoPdf, TurnsThePageByTheRecordedShapeOfThePhoto)
{
    // The PNG is square in each case, so the page's direction can come only from the width and
    // height that the capture records. A square record counts as landscape.
    const QByteArray png = encoded(filled(QSize(20, 20), kPhotoGreen), "PNG");
    struct Case
    {
        qint64 width;
        qint64 height;
        bool landscape;
    };
    for (const Case c : { Case { 200, 100, true }, Case { 100, 100, true }, Case { 100, 200, false } }) {
        load(service.renderPdf(png, captureOf(c.width, c.height)));
        const QSizeF page = document.pagePointSize(0);
        EXPECT_EQ(page.width() > page.height(), c.landscape) << c.width << " x " << c.height;
    }
}

TEST_F(PhotoPdf, RefusesEmptyPngBytes)
{
    EXPECT_EQ(messageOf<FormatException>([&] { service.renderPdf({}, captureWithLine()); }),
        QStringLiteral("Slika PNG z meritvami je prazna."));
}

// --- threads ---

TEST_F(PhotoPdf, RendersOnAWorkerThreadAsOnTheUiThread)
{
    const QByteArray photo = encoded(filled(QSize(400, 200), kPhotoGreen), "JPEG");
    const ZorvelCapture capture = captureWithLine();
    // Rendered on the test's own thread first, as the reference for the worker's PNG below.
    const QByteArray here = service.renderAnnotatedPng(capture, {}, true, photo);

    // The lambda holds the service, the photo and the capture by reference. That works because
    // result() blocks until the worker is done, while all of them are still alive.
    QFuture<std::pair<QByteArray, QByteArray>> work = QtConcurrent::run([&] {
        const QByteArray png = service.renderAnnotatedPng(capture, {}, true, photo);
        return std::pair(png, service.renderPdf(png, capture));
    });
    const auto [png, pdf] = work.result();

    // The PNG must match byte for byte. The PDF is judged by its page and text instead, as it also
    // carries the time of its creation.
    EXPECT_EQ(png, here);
    load(pdf);
    EXPECT_EQ(document.pageCount(), 1);
    EXPECT_TRUE(text().contains(QStringLiteral("Vidni sloji · stran 1")));
}

// --- file names ---

TEST_F(ZorvelViewerExportServiceTest, SuggestsANameFromTheCaptionAndTheLocalTime)
{
    const QDateTime time(QDate(2026, 3, 5), QTime(7, 8, 9));
    const ZorvelCapture capture = captureWithLine();
    EXPECT_EQ(service.fileNameFor(capture, QStringLiteral("png"), time),
        QStringLiteral("zorvel-viewer-kuhinja-juzna-stena-20260305-070809.png"));
    // The extension may come with or without its dot; both give a single dot in the name.
    EXPECT_EQ(service.fileNameFor(capture, QStringLiteral(".jpg"), time),
        service.fileNameFor(capture, QStringLiteral("jpg"), time));

    // None of the three names leaves a letter or digit for the slug: one is just punctuation, one
    // a space and one empty. The fixed word takes their place, so the name has no gap between its
    // dashes.
    ZorvelCapture unnamed = capture;
    unnamed.photoName = QStringLiteral("???");
    unnamed.originalFileName = QStringLiteral(" ");
    unnamed.roomName = QString();
    EXPECT_EQ(service.fileNameFor(unnamed, QStringLiteral("pdf"), time),
        QStringLiteral("zorvel-viewer-fotografija-20260305-070809.pdf"));

    // Without a time the service takes the current one, so the pattern checks the shape of the
    // stamp and leaves its digits open.
    static const QRegularExpression now(QStringLiteral("^zorvel-viewer-kuhinja-juzna-stena-\\d{8}-\\d{6}\\.png$"));
    EXPECT_TRUE(now.match(service.fileNameFor(capture, QStringLiteral(".png"))).hasMatch());
}

TEST_F(ZorvelViewerExportServiceTest, CutsASuggestedNameToTheFileSystemsByteLimit)
{
    const QDateTime time(QDate(2026, 3, 5), QTime(7, 8, 9));
    struct Case
    {
        QString photoName;
        QString expected;
    };
    // 14 bytes of prefix, 16 of time stamp and 4 of extension leave 221 for the slug.
    const QString cut = QString(221, u'a');
    // In the second row 255 ž take 510 bytes, yet the slug has one byte for each, so the cut has
    // to come after the slug is made. In the third, 220 letters and "-bbbb" would be cut right
    // after the dash; that dash goes too, or two would stand before the time. The last row fits
    // exactly and loses nothing.
    for (const Case &c : { Case { QString(255, u'a'), QStringLiteral("zorvel-viewer-") + cut + QStringLiteral("-20260305-070809.png") },
             Case { QString(255, QChar(0x17E)), QStringLiteral("zorvel-viewer-") + QString(221, u'z')
                     + QStringLiteral("-20260305-070809.png") },
             Case { QString(220, u'a') + QStringLiteral(" bbbb"), QStringLiteral("zorvel-viewer-") + QString(220, u'a')
                     + QStringLiteral("-20260305-070809.png") },
             Case { QString(221, u'a'), QStringLiteral("zorvel-viewer-") + cut + QStringLiteral("-20260305-070809.png") } }) {
        ZorvelCapture capture = captureWithLine();
        capture.photoName = c.photoName;
        const QString name = service.fileNameFor(capture, QStringLiteral("png"), time);
        EXPECT_EQ(name, c.expected);
        // Measured in bytes of UTF-8, as the limit is: 14 + 221 + 16 + 4 = 255 for a full slug,
        // and 254 for the row that drops its dash.
        EXPECT_LE(name.toUtf8().size(), 255);
    }

    // Such a name can be saved.
    ZorvelCapture capture = captureWithLine();
    capture.photoName = QString(255, u'a');
    QTemporaryDir folder;
    // The limit applies to the file name alone, so the length of the folder's path does not count
    // towards it. ".jpg" is as long as ".png", so this name also reaches the full 255 bytes.
    QFile file(folder.filePath(service.fileNameFor(capture, QStringLiteral("jpg"), time)));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << file.errorString().toStdString();
}

} // namespace
