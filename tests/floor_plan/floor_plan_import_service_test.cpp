#include "src/floor_plan/floor_plan_import_service.h"

#include "src/errors/viewer_error_message.h"
#include "src/floor_plan/pdf_page_worker.h"
#include "tests/floor_plan/dxf_fixtures.h"
#include "tests/support/apartment_plan_pdf.h"
#include "tests/support/await_blocking.h"
#include "tests/support/build_paths.h"
#include "tests/support/exif_builder.h"
#include "tests/support/hostile_pictures.h"
#include "tests/support/python_fixture.h"
#include "tests/support/screenshot_path.h"

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <functional>
#include <ostream>
#include <vector>

namespace {

// PDF pages are rendered by the worker this build made, with its usual limits.
void useBuiltPdfWorker()
{
    ViewerPdfWorkerSettings settings;
    settings.program = builtPdfWorkerProgram();
    setViewerPdfWorkerSettings(settings);
}

PreparedFloorPlan prepare(const QByteArray &bytes, const QString &fileName, int pdfPageNumber = 1)
{
    useBuiltPdfWorker();
    return awaitBlocking(FloorPlanImportService().prepare(bytes, fileName, pdfPageNumber));
}

QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 90);
    return bytes;
}

// A picture whose left half is red and right half blue.
QImage halves(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    QPainter painter(&image);
    painter.fillRect(QRect(width / 2, 0, width - width / 2, height), Qt::blue);
    return image;
}

bool near(const QColor &actual, const QColor &expected, int tolerance)
{
    return std::abs(actual.red() - expected.red()) <= tolerance
        && std::abs(actual.green() - expected.green()) <= tolerance
        && std::abs(actual.blue() - expected.blue()) <= tolerance && actual.alpha() == 255;
}

struct PdfPage
{
    QSizeF points;
    QColor mark; // fills the page's top-left quarter
};

// A PDF made by Qt's writer with exactly these page sizes in points.
QByteArray pdfWithPages(const std::vector<PdfPage> &pages)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(72);
    const auto pageSize
        = [](QSizeF points) { return QPageSize(points, QPageSize::Point, QString(), QPageSize::ExactMatch); };
    writer.setPageSize(pageSize(pages.front().points));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    for (size_t i = 0; i < pages.size(); ++i) {
        if (i > 0) {
            writer.setPageSize(pageSize(pages[i].points));
            writer.newPage();
        }
        painter.fillRect(QRectF(QPointF(0, 0), pages[i].points / 2), pages[i].mark);
    }
    painter.end();
    return bytes;
}

// A well-formed PDF whose page tree has no pages.
QByteArray pdfWithoutPages()
{
    QByteArray pdf("%PDF-1.4\n");
    const qsizetype catalog = pdf.size();
    pdf += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    const qsizetype pages = pdf.size();
    pdf += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 3\n0000000000 65535 f \n";
    pdf += QByteArray::number(catalog).rightJustified(10, '0') + " 00000 n \n";
    pdf += QByteArray::number(pages).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size 3 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// A one-page PDF under the standard security handler whose user password is not empty: its /U
// entry matches no key, so the document opens only with a password.
QByteArray pdfWithUserPassword()
{
    QByteArray pdf("%PDF-1.4\n");
    QList<qsizetype> offsets;
    const auto object = [&](const QByteArray &body) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>");
    object("<< /Filter /Standard /V 1 /R 2 /P -44 /O <" + QByteArray(64, 'a') + "> /U <" + QByteArray(64, 'b')
        + "> >>");
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(offsets.size() + 1)
        + " /Root 1 0 R /Encrypt 4 0 R /ID [<0123456789abcdef0123456789abcdef> <0123456789abcdef0123456789abcdef>] "
          ">>\nstartxref\n"
        + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

void save(const QByteArray &bytes, const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A PNG whose header claims `size`; its pixels are those of a tiny picture.
QByteArray pngClaiming(QSize size)
{
    QByteArray png = encoded(halves(4, 4), "PNG");
    // Signature (8), then the IHDR chunk: length (4), type (4), width and height (4 each) … CRC.
    qToBigEndian<quint32>(quint32(size.width()), png.data() + 16);
    qToBigEndian<quint32>(quint32(size.height()), png.data() + 20);
    const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(png.constData() + 12), 17));
    qToBigEndian<quint32>(crc, png.data() + 29);
    return png;
}

constexpr qsizetype kLimit = 104857600;

struct ImportFailureCase
{
    const char *name;
    std::function<QByteArray()> bytes;
    QString fileName;
    FloorPlanImportFailure kind;
    QString message; // the whole message, or its beginning when `prefixOnly`
    bool prefixOnly = false;
    QString usersText = {}; // empty: the kind's own text
};

void PrintTo(const ImportFailureCase &value, std::ostream *out)
{
    *out << value.name;
}

QString userText(FloorPlanImportFailure kind)
{
    return viewerErrorMessage(FloorPlanImportException(kind, QString()));
}

class FloorPlanImportFailureTest : public testing::TestWithParam<ImportFailureCase>
{
};

TEST_P(FloorPlanImportFailureTest, FailsWithItsKindItsDetailAndTheUsersText)
{
    const ImportFailureCase &c = GetParam();
    try {
        prepare(c.bytes(), c.fileName);
        FAIL() << "no failure";
    } catch (const FloorPlanImportException &error) {
        EXPECT_EQ(error.failure(), c.kind);
        if (c.prefixOnly) {
            EXPECT_TRUE(error.message().startsWith(c.message)) << error.message().toStdString();
            EXPECT_GT(error.message().size(), c.message.size()) << "the error's own text follows";
        } else {
            EXPECT_EQ(error.message(), c.message);
        }
        EXPECT_EQ(viewerErrorMessage(error), c.usersText.isEmpty() ? userText(c.kind) : c.usersText);
    }
}

const QString kUnsupportedTail = QStringLiteral(" ni podprt. Uporabi PNG, JPG, PDF ali ASCII DXF.");

INSTANTIATE_TEST_SUITE_P(Cases, FloorPlanImportFailureTest,
    testing::Values(
        ImportFailureCase { "an empty DWG is an empty file", [] { return QByteArray(); }, QStringLiteral("tloris.dwg"),
            FloorPlanImportFailure::emptyFile, QStringLiteral("Izbrana datoteka je prazna.") },
        ImportFailureCase { "one byte over the limit", [] { return QByteArray(kLimit + 1, 'x'); },
            QStringLiteral("tloris.png"), FloorPlanImportFailure::fileTooLarge,
            QStringLiteral("Tloris je večji od 100 MB.") },
        ImportFailureCase { "exactly the limit passes the size check", [] { return QByteArray(kLimit, 'x'); },
            QStringLiteral("README"), FloorPlanImportFailure::unsupportedFormat,
            QStringLiteral("Format .readme") + kUnsupportedTail },
        ImportFailureCase { "a DWG", [] { return QByteArray(kLimit, 'x'); }, QStringLiteral("Stavba.v2.DWG"),
            FloorPlanImportFailure::unsupportedDwg,
            QStringLiteral("DWG potrebuje licenciran CAD pretvornik. V CAD programu ga izvozi kot PDF ali ASCII DXF in "
                           "nato ponovi uvoz.") },
        ImportFailureCase { "another extension", [] { return QByteArray("x"); }, QStringLiteral("plan.DOCX"),
            FloorPlanImportFailure::unsupportedFormat, QStringLiteral("Format .docx") + kUnsupportedTail },
        ImportFailureCase { "a name ending in a dot", [] { return QByteArray("x"); }, QStringLiteral("plan."),
            FloorPlanImportFailure::unsupportedFormat, QStringLiteral("Format .") + kUnsupportedTail },
        ImportFailureCase { "a picture named as DXF is read as DXF", [] { return encoded(halves(40, 30), "PNG"); },
            QStringLiteral("plan.dxf"), FloorPlanImportFailure::unsupportedDxf,
            QStringLiteral("DXF ne vsebuje podprtih 2D elementov."), false,
            QStringLiteral("DXF ne vsebuje podprtih 2D elementov. Datoteko DXF izvozi kot ASCII DXF z elementi 2D ali "
                           "kot PDF.") },
        ImportFailureCase { "a binary DXF",
            [] {
                return QByteArray("AutoCAD Binary DXF\r\n\x1a") + dxf_fixtures::drawing(dxf_fixtures::line(0, 0, 1, 1));
            },
            QStringLiteral("plan.dxf"), FloorPlanImportFailure::unsupportedDxf,
            QStringLiteral("Binarni DXF ni podprt. Izvozi ga kot ASCII DXF ali PDF."), false,
            QStringLiteral("Binarni DXF ni podprt. Izvozi ga kot ASCII DXF ali PDF.") },
        ImportFailureCase { "a DXF of a lone horizontal line",
            [] { return dxf_fixtures::drawing(dxf_fixtures::line(0, 0, 100, 0)); }, QStringLiteral("plan.dxf"),
            FloorPlanImportFailure::unsupportedDxf, QStringLiteral("DXF nima veljavnih meja tlorisa."), false,
            QStringLiteral("DXF nima veljavnih meja tlorisa.") },
        ImportFailureCase { "bytes that are no picture", [] { return QByteArray("not a picture at all"); },
            QStringLiteral("plan.png"), FloorPlanImportFailure::unreadableFile,
            QStringLiteral("Slike tlorisa ni bilo mogoče prebrati: "), true },
        ImportFailureCase { "a picture over the decoder's pixel budget", [] { return pngClaiming(QSize(20000, 20000)); },
            QStringLiteral("ogromen.png"), FloorPlanImportFailure::unreadableFile,
            QStringLiteral("Slike tlorisa ni bilo mogoče prebrati: The picture is too large"), true },
        ImportFailureCase { "a HEIC picture",
            [] {
                return QByteArray("\0\0\0\x18"
                                  "ftypheic\0\0\0\0mif1heic",
                    24);
            },
            QStringLiteral("IMG_0001.HEIC"), FloorPlanImportFailure::unreadableFile,
            QStringLiteral("Slike tlorisa ni bilo mogoče prebrati: "), true },
        ImportFailureCase { "damaged PDF bytes", [] { return QByteArray("%PDF-1.7\n1 0 obj << /Type /Catalog broken"); },
            QStringLiteral("tloris.pdf"), FloorPlanImportFailure::unreadableFile,
            QStringLiteral("PDF-ja ni bilo mogoče odpreti: "), true },
        ImportFailureCase { "a picture named as PDF", [] { return encoded(halves(40, 30), "PNG"); },
            QStringLiteral("tloris.pdf"), FloorPlanImportFailure::unreadableFile,
            QStringLiteral("PDF-ja ni bilo mogoče odpreti: "), true },
        ImportFailureCase { "a PDF without pages", [] { return pdfWithoutPages(); }, QStringLiteral("prazen.pdf"),
            FloorPlanImportFailure::unreadableFile, QStringLiteral("PDF nima nobene strani.") },
        ImportFailureCase { "a PDF protected with a password", [] { return pdfWithUserPassword(); },
            QStringLiteral("zaklenjen.pdf"), FloorPlanImportFailure::passwordProtectedPdf,
            QStringLiteral("PDF je zaščiten z geslom.") }),
    [](const testing::TestParamInfo<ImportFailureCase> &info) { return std::to_string(info.index); });

TEST(FloorPlanImportServiceTest, TellsTheFormatByTheExtensionAlone)
{
    const std::pair<QString, FloorPlanSourceFormat> cases[] = {
        { QStringLiteral("Plan.JPG "), FloorPlanSourceFormat::image },
        { QStringLiteral("skica.Png"), FloorPlanSourceFormat::image },
        { QStringLiteral("tloris.jpeg"), FloorPlanSourceFormat::image },
        { QStringLiteral("a.webp"), FloorPlanSourceFormat::image },
        { QStringLiteral("b.HEIC"), FloorPlanSourceFormat::image },
        { QStringLiteral("c.heif"), FloorPlanSourceFormat::image },
        { QStringLiteral("načrt.PDF"), FloorPlanSourceFormat::pdf },
        { QStringLiteral("risba.v3.dxf"), FloorPlanSourceFormat::dxf },
        { QStringLiteral("dwg"), FloorPlanSourceFormat::dwg },
    };
    for (const auto &[name, format] : cases) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(FloorPlanImportService::formatFor(name), format);
    }
}

struct ImageCase
{
    QSize source;
    QSize expected;
};

TEST(FloorPlanImportServiceTest, BoundsPicturesToALongEdgeOf3200AndNeverEnlarges)
{
    const ImageCase cases[] = {
        { QSize(6400, 4800), QSize(3200, 2400) },
        { QSize(4800, 6400), QSize(2400, 3200) },
        { QSize(1000, 800), QSize(1000, 800) },
        { QSize(3200, 20), QSize(3200, 20) },
        { QSize(3201, 3), QSize(3200, 3) },
        { QSize(10000, 2), QSize(3200, 1) },
    };
    for (const ImageCase &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.source.width()) + " x " + testing::PrintToString(c.source.height()));
        const PreparedFloorPlan plan
            = prepare(encoded(halves(c.source.width(), c.source.height()), "JPG"), QStringLiteral("Plan.JPG "));
        EXPECT_EQ(plan.format, FloorPlanSourceFormat::image);
        EXPECT_EQ(QSize(plan.width, plan.height), c.expected);
        EXPECT_EQ(plan.pageNumber, 1);
        EXPECT_EQ(plan.pageCount, 1);
        const QImage png = QImage::fromData(plan.pngBytes, "PNG");
        ASSERT_EQ(png.size(), c.expected);
        EXPECT_TRUE(near(png.pixelColor(c.expected.width() / 4, c.expected.height() / 2), Qt::red, 40));
        EXPECT_TRUE(near(png.pixelColor(c.expected.width() * 3 / 4, c.expected.height() / 2), Qt::blue, 40));
    }
}

TEST(FloorPlanImportServiceTest, TurnsAPictureUprightByItsExifOrientation)
{
    // Orientation 6: the stored picture is turned a quarter clockwise to stand upright, so its left
    // (red) half ends at the top.
    const QByteArray jpeg = encoded(halves(6400, 4800), "JPEG");
    const QByteArray exif
        = exif_fixtures::ExifBuilder().shorts(exif_fixtures::Directory::ifd0, 0x0112, { 6 }).exifPayload();
    const PreparedFloorPlan plan
        = prepare(jpeg.left(2) + exif_fixtures::jpegSegment(0xE1, exif) + jpeg.mid(2), QStringLiteral("tloris.jpeg"));
    EXPECT_EQ(QSize(plan.width, plan.height), QSize(2400, 3200));
    QTemporaryDir folder;
    save(plan.pngBytes, screenshotPath(folder.path(), QStringLiteral("image-upright.png")));
    const QImage png = QImage::fromData(plan.pngBytes, "PNG");
    ASSERT_EQ(png.size(), QSize(2400, 3200));
    EXPECT_TRUE(near(png.pixelColor(1200, 800), Qt::red, 40));
    EXPECT_TRUE(near(png.pixelColor(1200, 2400), Qt::blue, 40));
}

TEST(FloorPlanImportServiceTest, ReencodesAPictureWithinTheBoundPixelForPixel)
{
    QImage picture = halves(300, 200);
    picture.setPixelColor(7, 5, QColor(12, 200, 99));
    const PreparedFloorPlan plan = prepare(encoded(picture, "PNG"), QStringLiteral("skica.Png"));
    const QImage png = QImage::fromData(plan.pngBytes, "PNG");
    EXPECT_EQ(png.convertToFormat(QImage::Format_RGB32), picture);
}

struct PdfCase
{
    std::vector<PdfPage> pages;
    int requested;
    int page;
    QSize pixels;
};

TEST(FloorPlanImportServiceTest, RendersTheChosenPdfPageAtItsPixelSize)
{
    const std::vector<PdfPage> two = { { QSizeF(200, 100), Qt::red }, { QSizeF(100, 200), Qt::blue } };
    const PdfCase cases[] = {
        { { { QSizeF(595, 842), Qt::black } }, 1, 1, QSize(2261, 3200) },
        { { { QSizeF(842, 595), Qt::black } }, 1, 1, QSize(3200, 2261) },
        { { { QSizeF(200, 100), Qt::black } }, 1, 1, QSize(800, 400) },
        { { { QSizeF(2000, 1000), Qt::black } }, 1, 1, QSize(3200, 1600) },
        { two, 0, 1, QSize(800, 400) },
        { two, -3, 1, QSize(800, 400) },
        { two, 2, 2, QSize(400, 800) },
        { two, 5, 2, QSize(400, 800) },
    };
    QTemporaryDir folder;
    int index = 0;
    for (const PdfCase &c : cases) {
        SCOPED_TRACE(index);
        const PreparedFloorPlan plan = prepare(pdfWithPages(c.pages), QStringLiteral("tloris.pdf"), c.requested);
        EXPECT_EQ(plan.format, FloorPlanSourceFormat::pdf);
        EXPECT_EQ(plan.pageNumber, c.page);
        EXPECT_EQ(plan.pageCount, int(c.pages.size()));
        EXPECT_EQ(QSize(plan.width, plan.height), c.pixels);
        const QImage png = QImage::fromData(plan.pngBytes, "PNG");
        ASSERT_EQ(png.size(), c.pixels);
        save(plan.pngBytes, screenshotPath(folder.path(), QStringLiteral("pdf-%1.png").arg(index++)));
        // The page's mark in its top-left quarter, opaque white where the page is empty.
        EXPECT_TRUE(near(png.pixelColor(c.pixels.width() / 8, c.pixels.height() / 8), c.pages[c.page - 1].mark, 8));
        EXPECT_EQ(png.pixelColor(c.pixels.width() * 7 / 8, c.pixels.height() * 7 / 8), QColor(Qt::white));
        EXPECT_EQ(png.pixelColor(c.pixels.width() - 1, 0), QColor(Qt::white));
    }
}

// A plan as a plotting library writes it: an A3 page of 144 apartments, drawn by the worker at 3200
// pixels with its walls where the plan puts them.
TEST(FloorPlanImportServiceTest, RendersADenseVectorPlanMadeByAPlottingLibrary)
{
    QTemporaryDir folder;
    const int perSide = 12;
    const QByteArray pdf = apartmentPlanPdf(perSide, folder.path());
    ASSERT_FALSE(pdf.isEmpty()) << "python3-matplotlib makes the plan";
    const PreparedFloorPlan plan = prepare(pdf, QStringLiteral("stanovanja.pdf"));
    save(plan.pngBytes, screenshotPath(folder.path(), QStringLiteral("pdf-apartments.png")));
    // A3 landscape, 1190.88 x 841.68 points.
    ASSERT_EQ(QSize(plan.width, plan.height), QSize(3200, 2262));
    const QImage png = QImage::fromData(plan.pngBytes, "PNG");
    ASSERT_EQ(png.size(), QSize(3200, 2262));
    // The plan's axes fill the page's width within its 2 % margins; the grid of 10 x 7 apartments is
    // centred on the height. A plan point (x, y) in metres lies at these pixels.
    const double pixelsPerInch = 3200 / 16.54;
    const double width = 0.96 * 16.54;
    const double height = width * 7 / 10;
    const double bottom = 0.02 * 11.69 + (0.96 * 11.69 - height) / 2;
    const auto pixel = [&](double x, double y) {
        return QPoint(int((0.02 * 16.54 + x / (10.0 * perSide) * width) * pixelsPerInch),
            int(2262 - (bottom + y / (7.0 * perSide) * height) * pixelsPerInch));
    };
    const auto dark = [&png](QPoint at) {
        for (int dy = -3; dy <= 3; ++dy) {
            for (int dx = -3; dx <= 3; ++dx) {
                if (qGray(png.pixel(at + QPoint(dx, dy))) < 96)
                    return true;
            }
        }
        return false;
    };
    for (const int apartment : { 0, 5, 11 }) {
        SCOPED_TRACE(apartment);
        const double x = apartment * 10.0;
        const double y = apartment * 7.0;
        EXPECT_TRUE(dark(pixel(x, y + 5.5))) << "the outer wall on the left";
        EXPECT_TRUE(dark(pixel(x + 4, y + 5.5))) << "the partition";
        EXPECT_TRUE(dark(pixel(x + 8.5, y + 3.5))) << "the inner wall";
        EXPECT_EQ(png.pixel(pixel(x + 8.5, y + 5.5)), qRgb(255, 255, 255)) << "inside a room";
    }
    EXPECT_EQ(png.pixel(3, 3), qRgb(255, 255, 255));
}

TEST(FloorPlanImportServiceTest, DrawsADxfDrawingOnPaper)
{
    const PreparedFloorPlan plan
        = prepare(dxf_fixtures::drawing(dxf_fixtures::line(0, 0, 10, 10)), QStringLiteral("Pritličje.DXF"));
    EXPECT_EQ(plan.format, FloorPlanSourceFormat::dxf);
    EXPECT_EQ(QSize(plan.width, plan.height), QSize(2400, 2400));
    EXPECT_EQ(plan.pageNumber, 1);
    EXPECT_EQ(plan.pageCount, 1);
    const QImage png = QImage::fromData(plan.pngBytes, "PNG");
    ASSERT_EQ(png.size(), QSize(2400, 2400));
    EXPECT_EQ(png.pixel(5, 5), 0xFFF8F5EFu);
    EXPECT_EQ(png.pixel(1199, 1200), 0xFF17202Bu);
}

} // namespace

TEST(FloorPlanImportServiceTest, RefusesADxfOf100MiBWithoutALineBreak)
{
    // The longest file the import takes, one line carried through every chunk of the reader.
    const QByteArray unbroken(FloorPlanImportService::maxFileBytes, '7');
    try {
        prepare(unbroken, QStringLiteral("tloris.dxf"));
        FAIL() << "no failure";
    } catch (const FloorPlanImportException &error) {
        EXPECT_EQ(error.failure(), FloorPlanImportFailure::unsupportedDxf);
        EXPECT_EQ(error.message(), QStringLiteral("DXF ne vsebuje podprtih 2D elementov."));
    }
}

TEST(FloorPlanImportServiceTest, RefusesAPictureWhoseDecodingWouldHoldTooMuchFromItsHeader)
{
    for (const auto &[name, bytes] :
        { std::pair { "tloris.jpg", hostile_pictures::progressiveJpegClaiming(QSize(12000, 12000)) },
            std::pair { "tloris.png", hostile_pictures::pngHeaderClaiming(QSize(8000, 8000), 16) } }) {
        try {
            prepare(bytes, QString::fromLatin1(name));
            ADD_FAILURE() << name << ": no failure";
        } catch (const FloorPlanImportException &error) {
            EXPECT_EQ(error.failure(), FloorPlanImportFailure::unreadableFile) << name;
            EXPECT_EQ(error.message(), QStringLiteral("Slike tlorisa ni bilo mogoče prebrati: The picture is too large to decode."))
                << name;
        }
    }
}

namespace {

// A PDF of the given objects with a valid cross-reference table; object 1 is the catalogue.
QByteArray pdfOfObjects(const QList<QByteArray> &objects)
{
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype table = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<</Size " + QByteArray::number(objects.size() + 1) + "/Root 1 0 R>>\nstartxref\n"
        + QByteArray::number(table) + "\n%%EOF\n";
    return pdf;
}

// A page of forms drawn within forms: each of `depth` forms draws the next ten times, the last draws
// one line across the page, so the page holds 10^depth lines in a few hundred bytes.
QByteArray pdfOfNestedForms(int depth)
{
    QList<QByteArray> objects { "<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
        "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 100]/Resources<</XObject<</F 5 0 R>>>>/Contents 4 0 R>>",
        "<</Length 5>>\nstream\n/F Do\nendstream" };
    for (int level = 0; level < depth; ++level) {
        const bool last = level == depth - 1;
        const QByteArray content = last ? QByteArray("0 0 m 200 100 l S") : QByteArray("/F Do ").repeated(10);
        const QByteArray resources
            = last ? QByteArray() : "/Resources<</XObject<</F " + QByteArray::number(6 + level) + " 0 R>>>>";
        objects.append("<</Type/XObject/Subtype/Form/BBox[0 0 200 100]" + resources + "/Length "
            + QByteArray::number(content.size()) + ">>\nstream\n" + content + "\nendstream");
    }
    return pdfOfObjects(objects);
}

// A page of transparency groups drawn within each other, `depth` deep: each group needs a sheet of
// its own while it is drawn, so the page of a few kilobytes needs hundreds of megabytes.
QByteArray pdfOfNestedGroups(int depth)
{
    QList<QByteArray> objects { "<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
        "<</Type/Page/Parent 2 0 R/MediaBox[0 0 842 595]/Resources<</XObject<</F 5 0 R>>>>/Contents 4 0 R>>",
        "<</Length 5>>\nstream\n/F Do\nendstream" };
    for (int level = 0; level < depth; ++level) {
        const bool last = level == depth - 1;
        const QByteArray content = last ? "0 0 1 rg 10 10 800 500 re f" : "q 0.99 0 0 0.99 1 1 cm /F Do Q 0 0 1 rg 10 10 20 20 re f";
        const QByteArray resources = last ? "<<>>" : "<</XObject<</F " + QByteArray::number(6 + level) + " 0 R>>>>";
        objects.append("<</Type/XObject/Subtype/Form/BBox[0 0 842 595]/Group<</S/Transparency/I true/K true>>/Resources"
            + resources + "/Length " + QByteArray::number(content.size()) + ">>\nstream\n" + content + "\nendstream");
    }
    return pdfOfObjects(objects);
}

void expectCannotRead(const QByteArray &pdf, const char *name)
{
    try {
        awaitBlocking(FloorPlanImportService().prepare(pdf, QStringLiteral("tloris.pdf")));
        ADD_FAILURE() << name << ": no failure";
    } catch (const FloorPlanImportException &error) {
        EXPECT_EQ(error.failure(), FloorPlanImportFailure::unreadableFile) << name;
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("PDF-ja ni bilo mogoče odpreti: "))) << name;
    }
    EXPECT_EQ(runningViewerPdfWorkers(), 0) << name << ": the worker is gone";
}

} // namespace

// The subject is the worker's time limit, so it is short here.
TEST(FloorPlanPdfWorkerTest, APageTreeThatListsItselfEndsAsUnreadableAndTheWorkerIsGone)
{
    ViewerPdfWorkerSettings settings;
    settings.program = builtPdfWorkerProgram();
    settings.timeLimit = std::chrono::seconds(2);
    setViewerPdfWorkerSettings(settings);
    const QByteArray catalogue = "<</Type/Catalog/Pages 2 0 R>>";
    const QByteArray itself = pdfOfObjects({ catalogue, "<</Type/Pages/Kids[2 0 R]/Count 1>>" });
    EXPECT_LT(itself.size(), 240);
    expectCannotRead(itself, "a node that is its own kid");
    expectCannotRead(pdfOfObjects({ catalogue, "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                         "<</Type/Pages/Kids[2 0 R]/Count 1/Parent 2 0 R>>" }),
        "two nodes that are each other's kid");
    useBuiltPdfWorker();
}

TEST(FloorPlanPdfWorkerTest, AWorkerThatCannotStartOrRunsOutOfMemoryIsUnreadable)
{
    const QByteArray page = pdfOfObjects({ "<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
        "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 100]>>" });
    ViewerPdfWorkerSettings settings;
    settings.program = builtPdfWorkerProgram();
    setViewerPdfWorkerSettings(settings);
    const PreparedFloorPlan plan = awaitBlocking(FloorPlanImportService().prepare(page, QStringLiteral("a.pdf")));
    EXPECT_EQ(QSize(plan.width, plan.height), QSize(800, 400));
    EXPECT_EQ(QImage::fromData(plan.pngBytes).pixelColor(400, 200), QColor(Qt::white));

    if (kViewerPdfWorkerLimitsMemory) {
        settings.memoryLimitBytes = qint64(16) * 1024 * 1024;
        setViewerPdfWorkerSettings(settings);
        expectCannotRead(page, "a memory limit the worker cannot start in");
    }
    settings = {};
    settings.program = builtPdfWorkerProgram() + QStringLiteral("-missing");
    setViewerPdfWorkerSettings(settings);
    expectCannotRead(page, "no worker program");
    useBuiltPdfWorker();
}

// The subject is the worker's time limit, so it is short here.
TEST(FloorPlanPdfWorkerTest, APageThatOutlivesTheTimeLimitIsTooComplexAndAnImageOfItImports)
{
    ViewerPdfWorkerSettings settings;
    settings.program = builtPdfWorkerProgram();
    settings.timeLimit = std::chrono::seconds(2);
    setViewerPdfWorkerSettings(settings);
    try {
        awaitBlocking(FloorPlanImportService().prepare(pdfOfNestedForms(9), QStringLiteral("tloris.pdf")));
        ADD_FAILURE() << "no failure";
    } catch (const FloorPlanImportException &error) {
        EXPECT_EQ(error.failure(), FloorPlanImportFailure::pdfPageTooComplex);
        EXPECT_EQ(error.message(),
            QStringLiteral("PDF stran je preveč zapletena za uvoz. Izvozi jo kot sliko ali jo poenostavi."));
        // The user reads why and what to do, not the text of an unreadable file.
        EXPECT_EQ(viewerErrorMessage(error), error.message());
    }
    EXPECT_EQ(runningViewerPdfWorkers(), 0);
    useBuiltPdfWorker();

    // What the text advises: the page exported as a picture is imported as one.
    QImage exported(QSize(3508, 2480), QImage::Format_RGB32);
    exported.fill(Qt::white);
    {
        QPainter painter(&exported);
        painter.setPen(QPen(Qt::black, 6));
        painter.drawRect(QRect(200, 200, 3108, 2080));
    }
    const PreparedFloorPlan plan = prepare(encoded(exported, "PNG"), QStringLiteral("tloris.png"));
    EXPECT_EQ(QSize(plan.width, plan.height), QSize(3200, 2262));
    EXPECT_EQ(plan.format, FloorPlanSourceFormat::image);
}

// A page whose drawing reaches the worker's memory limit is too complex, as one that outlives the time
// limit is, both when it is rendered and when its file of one page is counted and rendered: never
// unreadable, and never a picture that leaves out what did not fit.
TEST(FloorPlanPdfWorkerTest, APageThatReachesTheMemoryLimitIsTooComplexAsATimeOutIs)
{
    if (!kViewerPdfWorkerLimitsMemory)
        GTEST_SKIP() << "the worker's memory is not limited under AddressSanitizer";
    const QByteArray pdf = pdfOfNestedGroups(30);
    ASSERT_LT(pdf.size(), 20000);
    ViewerPdfWorkerSettings settings;
    settings.program = builtPdfWorkerProgram();
    settings.memoryLimitBytes = qint64(400) * 1024 * 1024;
    setViewerPdfWorkerSettings(settings);
    const auto expectTooComplex = [](const std::function<void()> &importing, const char *name) {
        try {
            importing();
            ADD_FAILURE() << name << ": no failure";
        } catch (const FloorPlanImportException &error) {
            EXPECT_EQ(error.failure(), FloorPlanImportFailure::pdfPageTooComplex) << name;
            EXPECT_EQ(viewerErrorMessage(error),
                QStringLiteral("PDF stran je preveč zapletena za uvoz. Izvozi jo kot sliko ali jo poenostavi."))
                << name;
        }
        EXPECT_EQ(runningViewerPdfWorkers(), 0) << name;
    };
    expectTooComplex([&] { awaitBlocking(FloorPlanImportService().prepare(pdf, QStringLiteral("tloris.pdf"))); },
        "rendered");
    expectTooComplex([&] { awaitBlocking(FloorPlanImportService().pages(pdf, QStringLiteral("tloris.pdf"))); },
        "counted and rendered");
    useBuiltPdfWorker();
}

TEST(FloorPlanPdfWorkerTest, WorkersStillRunningAreKilledAsTheApplicationQuits)
{
    useBuiltPdfWorker();
    // A page of a billion lines keeps the worker busy until it is killed.
    QCoro::Task<PreparedFloorPlan> rendering
        = FloorPlanImportService().prepare(pdfOfNestedForms(9), QStringLiteral("tloris.pdf"));
    ASSERT_TRUE(QTest::qWaitFor([] { return runningViewerPdfWorkers() == 1; }, 20000));
    killRunningViewerPdfWorkers();
    try {
        awaitBlocking(std::move(rendering));
        ADD_FAILURE() << "no failure";
    } catch (const FloorPlanImportException &error) {
        EXPECT_EQ(error.failure(), FloorPlanImportFailure::unreadableFile);
    }
    EXPECT_EQ(runningViewerPdfWorkers(), 0);
}

namespace {

// Words written as C strings.
QStringList words(std::initializer_list<const char *> items)
{
    QStringList list;
    for (const char *item : items)
        list.append(QString::fromUtf8(item));
    return list;
}

// A drawing written by ezdxf (tests/support/dxf_plans.py) in `folder`.
QByteArray cadDrawing(const QString &folder, const QStringList &arguments)
{
    const QString path
        = QDir(folder).filePath(arguments.join(QLatin1Char('_')).remove(QLatin1Char('-')) + QStringLiteral(".dxf"));
    return pythonFixture(QStringLiteral("dxf_plans.py"), arguments, path);
}

// The smallest rectangle holding every pixel darker than the paper's middle tone.
QRect inkBounds(const QImage &image)
{
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(row[x]) < 128)
                bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

QImage rgbImage(const PreparedFloorPlan &plan)
{
    return QImage::fromData(plan.pngBytes, "PNG").convertToFormat(QImage::Format_RGB32);
}

} // namespace

// What CAD programs leave in real drawings: a line or a block far from the plan, a line drawn to a far
// point, a large circle far away. The flat fills the sheet and the plan says how many entities it left
// out; a site whose ink is spread is drawn whole.
TEST(FloorPlanDxfFromCadTest, LeavesOutTheFewEntitiesFarFromThePlanAndCountsThem)
{
    QTemporaryDir folder;
    // The flat of 10 x 8 m on a 2400 x 1920 sheet at 222 pixels a metre, from the 72-pixel margin.
    const QRect flat(72, 72, 2220, 1776);
    struct Case
    {
        const char *name;
        QStringList arguments;
        int leftOut;
        QSize canvas;
        QRect ink;
    };
    const Case cases[] = {
        { "the flat alone", words({ "flat" }), 0, QSize(2400, 1920), flat },
        { "a 10 mm line at (5e7, 5e7)", words({ "flat", "--stray-line" }), 1, QSize(2400, 1920), flat },
        // A block insert is not drawn at all: only the line is left out.
        { "the line and a block insert", words({ "flat", "--stray-line", "--stray-insert" }), 1, QSize(2400, 1920), flat },
        { "the line and a circle in the opposite corner", words({ "flat", "--stray-line", "--stray-circle" }), 2,
            QSize(2400, 1920), flat },
        // Strays judged by where their ink lies: a line from the flat to a far point, a large circle far
        // away; each holds more ink than the flat.
        { "a line from the flat's corner to (1e6, 1e6)", words({ "flat", "--stray-long-line" }), 1, QSize(2400, 1920),
            flat },
        { "a circle of 50 m 2 km away", words({ "flat", "--stray-big-circle" }), 1, QSize(2400, 1920), flat },
        { "both, in millimetres", words({ "flat", "--unit", "mm", "--stray-long-line", "--stray-big-circle" }), 2,
            QSize(2400, 1920), flat },
        { "a georeferenced flat with a line to (1e6, 1e6)", words({ "flat", "--georeferenced", "--stray-long-line" }), 1,
            QSize(2400, 1920), flat },
        // 220 x 8 m at 2256 / 220 pixels a metre.
        { "two buildings 200 m apart", words({ "two-buildings" }), 0, QSize(2400, 900), QRect(72, 72, 2256, 82) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray dxf = cadDrawing(folder.path(), c.arguments);
        ASSERT_FALSE(dxf.isEmpty()) << "python3-ezdxf writes the drawing";
        const PreparedFloorPlan plan = prepare(dxf, QStringLiteral("stanovanje.dxf"));
        save(plan.pngBytes, screenshotPath(folder.path(), c.arguments.join(QLatin1Char('_')) + QStringLiteral(".png")));
        EXPECT_EQ(plan.leftOutEntities, c.leftOut);
        EXPECT_EQ(QSize(plan.width, plan.height), c.canvas);
        const QRect ink = inkBounds(rgbImage(plan));
        // The pen's half width and its anti-aliasing around the plan's edges.
        EXPECT_LE(std::abs(ink.left() - c.ink.left()), 2) << ink.left();
        EXPECT_LE(std::abs(ink.top() - c.ink.top()), 2) << ink.top();
        EXPECT_LE(std::abs(ink.right() - c.ink.right()), 2) << ink.right();
        EXPECT_LE(std::abs(ink.bottom() - c.ink.bottom()), 2) << ink.bottom();
    }
    // Both buildings are drawn, and nothing between them.
    const QImage site = rgbImage(prepare(cadDrawing(folder.path(), words({ "two-buildings" })), QStringLiteral("a.dxf")));
    const double metre = 2256.0 / 220;
    const int row = int(72 + 4 * metre);
    EXPECT_LT(qGray(site.pixel(int(std::lround(72 + 4 * metre)), row)), 128) << "the first building's partition";
    EXPECT_LT(qGray(site.pixel(int(std::lround(72 + 214 * metre)), row)), 128) << "the second building's partition";
    EXPECT_EQ(inkBounds(site.copy(int(72 + 20 * metre), 0, int(180 * metre), site.height())), QRect());
}

// Drawings as a new user writes them with ezdxf, judged by clusters of ink: what is drawn (its extent
// in drawing units, where the picture's ink lies) and what the user is told beside "Tloris je uvožen".
// A plot, a road or a barn beside the house is drawn with it; leftovers at the origin, lines and a
// circle far from a flat are left out and counted; a drawing whose parts lie far apart is drawn whole
// and said to be spread out; a drawing in tiny units is scaled like any other.
TEST(FloorPlanDxfFromCadTest, DrawsThePlanByItsClustersOfInkAndSaysWhatItLeftOutOrThatItIsSpread)
{
    QTemporaryDir folder;
    const QString spread = QStringLiteral(", a risba DXF je razpršena, zato je tloris na sliki majhen");
    const QRectF house(0, 0, 12, 9);
    const QRectF flat(0, 0, 10, 8);
    const QRectF plot(-144, -95.5, 300, 200);
    const QRectF georeferenced(462500, 101200, 10, 8);
    struct Case
    {
        const char *name;
        QStringList arguments;
        QRectF drawn; // drawing units, the smallest y as top
        QString note;
    };
    const Case cases[] = {
        { "the house alone", words({ "house" }), house, {} },
        { "a plot of 300 x 200 m around the house, one polyline", words({ "house", "--plot" }), plot, {} },
        { "the plot as four lines", words({ "house", "--plot-lines" }), plot, {} },
        { "a road axis of 1 km passing 20 m from the house", words({ "house", "--road" }),
            QRectF(-494, -20, 1000, 29), {} },
        { "a barn of 20 x 10 m 200 m away", words({ "house", "--barn" }), QRectF(0, 0, 232, 10), spread },
        { "two outline buildings 1 km away", words({ "house", "--far-buildings" }), QRectF(0, 0, 1024, 69), spread },
        { "a georeferenced flat and an exploded door block at the origin",
            words({ "flat", "--georeferenced", "--origin-leftovers" }), georeferenced,
            QStringLiteral(" brez 5 oddaljenih elementov DXF") },
        { "a georeferenced flat and five lines from its corner to far points",
            words({ "flat", "--georeferenced", "--far-lines" }), georeferenced,
            QStringLiteral(" brez 5 oddaljenih elementov DXF") },
        { "a flat of one closed polyline and a line to (1e6, 1e6)", words({ "flat-outline", "--stray-long-line" }),
            flat, QStringLiteral(" brez 1 oddaljenega elementa DXF") },
        { "a flat of two closed polylines and a line to (1e6, 1e6)", words({ "flat-walls", "--stray-long-line" }),
            flat, QStringLiteral(" brez 1 oddaljenega elementa DXF") },
        { "a flat of one closed polyline and a circle of 50 m 2.5 km away",
            words({ "flat-outline", "--stray-big-circle" }), flat, QStringLiteral(" brez 1 oddaljenega elementa DXF") },
        { "a flat of two closed polylines and a circle of 50 m 2.5 km away",
            words({ "flat-walls", "--stray-big-circle" }), flat, QStringLiteral(" brez 1 oddaljenega elementa DXF") },
        { "a flat and a dense polyline far away of more ink", words({ "flat-walls", "--far-dense-polyline" }),
            QRectF(0, 0, 503, 8), spread },
        { "a flat in units of 1e-307", words({ "flat", "--scale", "1e-307" }),
            QRectF(0, 0, 10e-307, 8e-307), {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray dxf = cadDrawing(folder.path(), c.arguments);
        ASSERT_FALSE(dxf.isEmpty()) << "python3-ezdxf writes the drawing";
        const PreparedFloorPlan plan = prepare(dxf, QStringLiteral("tloris.dxf"));
        save(plan.pngBytes, screenshotPath(folder.path(), c.arguments.join(QLatin1Char('_')) + QStringLiteral(".png")));
        EXPECT_EQ(floorPlanImportNote(plan), c.note);
        const DxfTransform expected = DxfDrawing::transformFor(c.drawn);
        EXPECT_EQ(QSize(plan.width, plan.height), expected.canvasSize);
        const QPointF topLeft = expected.point(QPointF(c.drawn.left(), c.drawn.bottom()));
        const QPointF bottomRight = expected.point(QPointF(c.drawn.right(), c.drawn.top()));
        const QRect ink = inkBounds(rgbImage(plan));
        // The pen's half width and its anti-aliasing around the drawing's edges.
        EXPECT_LE(std::abs(ink.left() - topLeft.x()), 2.5) << ink.left();
        EXPECT_LE(std::abs(ink.top() - topLeft.y()), 2.5) << ink.top();
        EXPECT_LE(std::abs(ink.right() - bottomRight.x()), 2.5) << ink.right();
        EXPECT_LE(std::abs(ink.bottom() - bottomRight.y()), 2.5) << ink.bottom();
    }
    // The tiny flat is the flat, but for the rounding of its coordinates.
    const QImage tiny
        = rgbImage(prepare(cadDrawing(folder.path(), words({ "flat", "--scale", "1e-307" })), QStringLiteral("a.dxf")));
    const QImage flatImage = rgbImage(prepare(cadDrawing(folder.path(), words({ "flat" })), QStringLiteral("a.dxf")));
    ASSERT_EQ(tiny.size(), flatImage.size());
    int differing = 0;
    for (int y = 0; y < tiny.height(); y += 2)
        for (int x = 0; x < tiny.width(); x += 2)
            differing += std::abs(qGray(tiny.pixel(x, y)) - qGray(flatImage.pixel(x, y))) > 64 ? 1 : 0;
    EXPECT_LT(differing, 20);
}

// The same plan saved in metres and in millimetres is drawn with the same pen.
TEST(FloorPlanDxfFromCadTest, ThePenInPixelsDoesNotFollowTheDrawingUnit)
{
    QTemporaryDir folder;
    // Ink across the outer wall on the left, on a row that crosses no other wall (7 m up the flat):
    // the pen's width in pixels, read from the coverage of each pixel.
    const auto penAcrossTheLeftWall = [](const QImage &image) {
        const QColor paper = QColor::fromRgba(DxfDrawing::paperColor);
        const QColor ink = QColor::fromRgba(DxfDrawing::inkColor);
        const int row = 72 + 222;
        double width = 0;
        for (int x = 60; x < 90; ++x)
            width += double(paper.red() - qRed(image.pixel(x, row))) / (paper.red() - ink.red());
        return width;
    };
    std::vector<QImage> images;
    for (const char *unit : { "m", "mm" }) {
        SCOPED_TRACE(unit);
        const QByteArray dxf = cadDrawing(folder.path(), words({ "flat", "--unit", unit }));
        ASSERT_FALSE(dxf.isEmpty()) << "python3-ezdxf writes the drawing";
        // ezdxf writes the unit into the header.
        ASSERT_TRUE(dxf.contains(QByteArray("$INSUNITS\n 70\n") + (unit == std::string("m") ? "6" : "4")));
        images.push_back(rgbImage(prepare(dxf, QStringLiteral("stanovanje.dxf"))));
        ASSERT_EQ(images.back().size(), QSize(2400, 1920));
        EXPECT_NEAR(penAcrossTheLeftWall(images.back()), DxfTransform::pen, 0.25);
    }
    EXPECT_NEAR(penAcrossTheLeftWall(images[0]), penAcrossTheLeftWall(images[1]), 0.02);
    EXPECT_EQ(inkBounds(images[0]), inkBounds(images[1]));
}

// The sheet of a layout (frame, title block, legend, viewport), which CAD programs and ezdxf write into
// the ENTITIES section with group code 67 = 1, is not the plan: the model alone is drawn, and nothing
// is counted as left out.
TEST(FloorPlanDxfFromCadTest, ALayoutSheetInPaperSpaceIsNotDrawnAsThePlan)
{
    QTemporaryDir folder;
    const QRect flat(72, 72, 2220, 1776);
    const QStringList cases[] = { words({ "flat", "--georeferenced", "--a0-sheet" }),
        words({ "flat", "--georeferenced", "--a0-sheet", "--unit", "mm" }), words({ "flat", "--a0-sheet" }) };
    const QImage alone = rgbImage(prepare(cadDrawing(folder.path(), words({ "flat" })), QStringLiteral("a.dxf")));
    for (const QStringList &arguments : cases) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        const QByteArray dxf = cadDrawing(folder.path(), arguments);
        ASSERT_FALSE(dxf.isEmpty()) << "python3-ezdxf writes the drawing";
        // The sheet is there, in paper space.
        ASSERT_TRUE(dxf.contains("\n 67\n1\n"));
        const PreparedFloorPlan plan = prepare(dxf, QStringLiteral("Tloris pritličja.dxf"));
        save(plan.pngBytes, screenshotPath(folder.path(), arguments.join(QLatin1Char('_')) + QStringLiteral(".png")));
        EXPECT_EQ(plan.leftOutEntities, 0);
        ASSERT_EQ(QSize(plan.width, plan.height), QSize(2400, 1920));
        const QImage image = rgbImage(plan);
        const QRect ink = inkBounds(image);
        EXPECT_LE(std::abs(ink.left() - flat.left()), 2) << ink.left();
        EXPECT_LE(std::abs(ink.top() - flat.top()), 2) << ink.top();
        EXPECT_LE(std::abs(ink.right() - flat.right()), 2) << ink.right();
        EXPECT_LE(std::abs(ink.bottom() - flat.bottom()), 2) << ink.bottom();
        // The same flat as drawn without a sheet: the partition 4 m in, the door arc, the column.
        int differing = 0;
        for (int y = 0; y < image.height(); y += 3)
            for (int x = 0; x < image.width(); x += 3)
                differing += std::abs(qGray(image.pixel(x, y)) - qGray(alone.pixel(x, y))) > 64 ? 1 : 0;
        EXPECT_LT(differing, 20);
    }
}

// A DXF refused for what it holds tells the user what is wrong, each cause with its own text.
TEST(FloorPlanDxfFromCadTest, ARefusedDrawingTellsTheReasonThatApplies)
{
    QTemporaryDir folder;
    const QString advice = QStringLiteral("Datoteko DXF izvozi kot ASCII DXF z elementi 2D ali kot PDF.");
    struct Case
    {
        QStringList arguments;
        FloorPlanImportFailure kind;
        QString message;
        QString usersText;
    };
    const Case cases[] = {
        { words({ "wall" }), FloorPlanImportFailure::unsupportedDxf, QStringLiteral("DXF nima veljavnih meja tlorisa."),
            QStringLiteral("DXF nima veljavnih meja tlorisa.") },
        { words({ "flat", "--binary" }), FloorPlanImportFailure::unsupportedDxf,
            QStringLiteral("Binarni DXF ni podprt. Izvozi ga kot ASCII DXF ali PDF."),
            QStringLiteral("Binarni DXF ni podprt. Izvozi ga kot ASCII DXF ali PDF.") },
        { words({ "dwg" }), FloorPlanImportFailure::unsupportedDwg, dxfRefusalText(DxfRefusal::dwg),
            QStringLiteral("Datoteka je risba DWG s končnico .dxf. V programu CAD jo izvozi kot PDF ali ASCII DXF in "
                           "ponovi uvoz.") },
        { words({ "text-only" }), FloorPlanImportFailure::unsupportedDxf, dxfRefusalText(DxfRefusal::onlyText),
            QStringLiteral("DXF vsebuje samo besedilo, brez črt tlorisa. V programu CAD izvozi tloris s črtami 2D kot "
                           "ASCII DXF ali kot PDF.") },
        { words({ "hatch-only" }), FloorPlanImportFailure::unsupportedDxf, dxfRefusalText(DxfRefusal::onlyHatches),
            QStringLiteral("DXF vsebuje samo šrafure, brez črt tlorisa. V programu CAD izvozi tloris s črtami 2D kot "
                           "ASCII DXF ali kot PDF.") },
        { words({ "solids-only" }), FloorPlanImportFailure::unsupportedDxf, dxfRefusalText(DxfRefusal::only3d),
            QStringLiteral("DXF vsebuje samo telesa in ploskve 3D, ki jih uvoz ne riše. V programu CAD izvozi tloris "
                           "kot risbo 2D (ASCII DXF) ali kot PDF.") },
        { words({ "3d-only" }), FloorPlanImportFailure::unsupportedDxf, dxfRefusalText(DxfRefusal::only3d),
            dxfRefusalText(DxfRefusal::only3d) },
        { words({ "block-only" }), FloorPlanImportFailure::unsupportedDxf, dxfRefusalText(DxfRefusal::onlyInBlock),
            QStringLiteral("Tloris je v DXF samo v bloku, ki ga uvoz ne riše. Izvozi ga kot PDF ali v kopiji risbe "
                           "razbij blok (EXPLODE) in jo shrani kot ASCII DXF.") },
        { words({ "sheet-only" }), FloorPlanImportFailure::unsupportedDxf, dxfRefusalText(DxfRefusal::onlyPaperSpace),
            QStringLiteral("DXF ima risbo samo na listu postavitve, v modelu ni črt tlorisa. Izvozi list kot PDF ali "
                           "tloris iz modela kot ASCII DXF.") },
        // The sheet of a layout that is not the active one, kept in its own block; a plan as a block
        // inserted on the sheet; a sheet plan beside one 3D face in the model: the sheet is the reason.
        { words({ "sheet-layout2" }), FloorPlanImportFailure::unsupportedDxf, dxfRefusalText(DxfRefusal::onlyPaperSpace),
            dxfRefusalText(DxfRefusal::onlyPaperSpace) },
        { words({ "sheet-block" }), FloorPlanImportFailure::unsupportedDxf, dxfRefusalText(DxfRefusal::onlyPaperSpace),
            dxfRefusalText(DxfRefusal::onlyPaperSpace) },
        { words({ "sheet-only", "--3dface" }), FloorPlanImportFailure::unsupportedDxf,
            dxfRefusalText(DxfRefusal::onlyPaperSpace), dxfRefusalText(DxfRefusal::onlyPaperSpace) },
        // A model of hatches or texts with a sheet's frame around it: the model is the reason.
        { words({ "hatch-only", "--a0-sheet" }), FloorPlanImportFailure::unsupportedDxf,
            dxfRefusalText(DxfRefusal::onlyHatches), dxfRefusalText(DxfRefusal::onlyHatches) },
        { words({ "text-only", "--a0-sheet" }), FloorPlanImportFailure::unsupportedDxf,
            dxfRefusalText(DxfRefusal::onlyText), dxfRefusalText(DxfRefusal::onlyText) },
    };
    QStringList texts;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const QByteArray dxf = cadDrawing(folder.path(), c.arguments);
        ASSERT_FALSE(dxf.isEmpty()) << "python3-ezdxf writes the drawing";
        try {
            prepare(dxf, QStringLiteral("tloris.dxf"));
            ADD_FAILURE() << "no failure";
        } catch (const FloorPlanImportException &error) {
            EXPECT_EQ(error.failure(), c.kind);
            EXPECT_EQ(error.message(), c.message);
            EXPECT_EQ(viewerErrorMessage(error), c.usersText);
            EXPECT_NE(viewerErrorMessage(error), advice) << "the cause, not only the advice";
            texts.append(viewerErrorMessage(error));
        }
    }
    // Every cause reads its own text: the rows beyond the nine causes repeat one.
    texts.removeDuplicates();
    EXPECT_EQ(texts.size(), 8);
    // What the advice asks for: the same plan written as ASCII DXF with 2D entities imports.
    const PreparedFloorPlan plan = prepare(cadDrawing(folder.path(), words({ "flat" })), QStringLiteral("tloris.dxf"));
    EXPECT_EQ(plan.format, FloorPlanSourceFormat::dxf);
}

namespace {

// A 200-page PDF written by cairo whose first page is too heavy to render.
QByteArray longPdfWithAHeavyFirstPage(const QString &folder)
{
    return pythonFixture(
        QStringLiteral("heavy_first_page_pdf.py"), { QStringLiteral("200"), QStringLiteral("6") }, folder + QStringLiteral("/dolg.pdf"));
}

} // namespace

// The subject is the worker's time limit, so it is short here.
TEST(FloorPlanPdfWorkerTest, ThePagesOfAPdfAreCountedWithoutRenderingAndAnyPageRendersOnItsOwn)
{
    QTemporaryDir folder;
    const QByteArray pdf = longPdfWithAHeavyFirstPage(folder.path());
    ASSERT_FALSE(pdf.isEmpty()) << "python3-cairo writes the PDF";
    // The usual limits for the count and an ordinary page, however slow the machine.
    useBuiltPdfWorker();

    const FloorPlanPages pages = awaitBlocking(FloorPlanImportService().pages(pdf, QStringLiteral("dolg.pdf")));
    EXPECT_EQ(pages.format, FloorPlanSourceFormat::pdf);
    ASSERT_EQ(pages.count(), 200);
    for (const QSizeF &size : pages.pdfPageSizes)
        EXPECT_EQ(size, QSizeF(842, 595));
    EXPECT_EQ(runningViewerPdfWorkers(), 0);

    const PreparedFloorPlan plan = awaitBlocking(FloorPlanImportService().prepare(pdf, QStringLiteral("dolg.pdf"), 137));
    EXPECT_EQ(plan.pageNumber, 137);
    EXPECT_EQ(plan.pageCount, 200);
    ASSERT_EQ(QSize(plan.width, plan.height), QSize(3200, 2261));
    const QImage page = rgbImage(plan);
    const double scale = 3200.0 / 842;
    EXPECT_LT(qGray(page.pixel(int(40 * scale), 1130)), 128) << "the frame";
    EXPECT_EQ(page.pixel(1600, 1800), qRgb(255, 255, 255));

    ViewerPdfWorkerSettings settings;
    settings.program = builtPdfWorkerProgram();
    settings.timeLimit = std::chrono::seconds(3);
    setViewerPdfWorkerSettings(settings);
    try {
        awaitBlocking(FloorPlanImportService().prepare(pdf, QStringLiteral("dolg.pdf"), 1));
        ADD_FAILURE() << "no failure";
    } catch (const FloorPlanImportException &error) {
        EXPECT_EQ(error.failure(), FloorPlanImportFailure::pdfPageTooComplex);
        EXPECT_EQ(viewerErrorMessage(error), error.message());
    }
    EXPECT_EQ(runningViewerPdfWorkers(), 0);
    useBuiltPdfWorker();
}

TEST(FloorPlanImportServiceTest, PagesOfPicturesAndDrawingsAreOneAndTheChecksComeFirst)
{
    const FloorPlanImportService service;
    const FloorPlanPages drawing
        = awaitBlocking(service.pages(dxf_fixtures::drawing(dxf_fixtures::line(0, 0, 10, 10)), QStringLiteral("a.dxf")));
    EXPECT_EQ(drawing.format, FloorPlanSourceFormat::dxf);
    EXPECT_EQ(drawing.count(), 1);
    const FloorPlanPages picture = awaitBlocking(service.pages(QByteArray("x"), QStringLiteral("a.png")));
    EXPECT_EQ(picture.count(), 1);
    const struct
    {
        QByteArray bytes;
        const char *name;
        FloorPlanImportFailure kind;
    } failures[] = { { QByteArray(), "a.pdf", FloorPlanImportFailure::emptyFile },
        { QByteArray("x"), "a.dwg", FloorPlanImportFailure::unsupportedDwg },
        { QByteArray("x"), "a.docx", FloorPlanImportFailure::unsupportedFormat },
        { QByteArray("not a PDF"), "a.pdf", FloorPlanImportFailure::unreadableFile },
        { pdfWithUserPassword(), "a.pdf", FloorPlanImportFailure::passwordProtectedPdf },
        { pdfWithoutPages(), "a.pdf", FloorPlanImportFailure::unreadableFile } };
    useBuiltPdfWorker();
    for (const auto &c : failures) {
        SCOPED_TRACE(c.name);
        try {
            awaitBlocking(service.pages(c.bytes, QString::fromLatin1(c.name)));
            ADD_FAILURE() << "no failure";
        } catch (const FloorPlanImportException &error) {
            EXPECT_EQ(error.failure(), c.kind);
        }
    }
}

// A PDF whose page tree counts pages none of which can be found offers no page to choose: it is refused
// when its pages are counted, with the text of an unreadable file.
TEST(FloorPlanPdfWorkerTest, APdfOfWhichNoPageCanBeReadIsRefusedAtTheCount)
{
    QTemporaryDir folder;
    useBuiltPdfWorker();
    for (const int pageCount : { 3, 1 }) {
        SCOPED_TRACE(pageCount);
        const QByteArray pdf = pythonFixture(QStringLiteral("unreadable_pages_pdf.py"), { QString::number(pageCount) },
            folder.filePath(QStringLiteral("poškodovan-%1.pdf").arg(pageCount)));
        ASSERT_FALSE(pdf.isEmpty()) << "python3-cairo writes the PDF";
        try {
            const FloorPlanPages pages = awaitBlocking(FloorPlanImportService().pages(pdf, QStringLiteral("načrt.pdf")));
            ADD_FAILURE() << "counted " << pages.count() << " pages, the first of " << pages.pdfPageSizes.front().width()
                          << " x " << pages.pdfPageSizes.front().height();
        } catch (const FloorPlanImportException &error) {
            EXPECT_EQ(error.failure(), FloorPlanImportFailure::unreadableFile);
            EXPECT_EQ(error.message(), QStringLiteral("PDF-ja ni bilo mogoče odpreti: nobene strani ni mogoče prebrati."));
            EXPECT_EQ(viewerErrorMessage(error),
                QStringLiteral("Tlorisa ni mogoče prebrati. Preveri datoteko ali jo ponovno izvozi kot PDF."));
        }
        EXPECT_EQ(runningViewerPdfWorkers(), 0);
    }
}

// The subject is the time limit, so it is short here. A count that outlives it says that the file is
// too complex, not that it cannot be read; a one-page file whose page outlives it while the same run
// renders it says so of the page.
TEST(FloorPlanPdfWorkerTest, ACountThatOutlivesTheTimeLimitSaysTheFileIsTooComplex)
{
    QTemporaryDir folder;
    QByteArray threePages;
    {
        const QString path = folder.filePath(QStringLiteral("tri.pdf"));
        QPdfWriter writer(path);
        QPainter painter(&writer);
        for (int page = 0; page < 3; ++page) {
            if (page > 0)
                writer.newPage();
            painter.drawRect(QRect(100, 100, 2000, 2000));
        }
        painter.end();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        threePages = file.readAll();
    }
    // A worker that never answers stands for a count that takes too long.
    const QString thinking = folder.filePath(QStringLiteral("thinking-worker"));
    {
        QFile script(thinking);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nexec sleep 600\n");
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    ViewerPdfWorkerSettings settings;
    settings.program = thinking;
    settings.timeLimit = std::chrono::seconds(1);
    setViewerPdfWorkerSettings(settings);
    try {
        awaitBlocking(FloorPlanImportService().pages(threePages, QStringLiteral("tri.pdf")));
        ADD_FAILURE() << "no failure";
    } catch (const FloorPlanImportException &error) {
        EXPECT_NE(error.failure(), FloorPlanImportFailure::unreadableFile);
        const QString text
            = QStringLiteral("PDF je preveč zapleten za uvoz. Stran s tlorisom izvozi kot sliko ali kot preprostejši PDF.");
        EXPECT_EQ(error.message(), text);
        EXPECT_EQ(viewerErrorMessage(error), text);
    }
    EXPECT_EQ(runningViewerPdfWorkers(), 0);

    const QByteArray heavyPage = pythonFixture(
        QStringLiteral("heavy_first_page_pdf.py"), { QStringLiteral("1"), QStringLiteral("6") }, folder.filePath(QStringLiteral("težka.pdf")));
    ASSERT_FALSE(heavyPage.isEmpty()) << "python3-cairo writes the PDF";
    settings.program = builtPdfWorkerProgram();
    settings.timeLimit = std::chrono::seconds(3);
    setViewerPdfWorkerSettings(settings);
    try {
        awaitBlocking(FloorPlanImportService().pages(heavyPage, QStringLiteral("težka.pdf")));
        ADD_FAILURE() << "no failure";
    } catch (const FloorPlanImportException &error) {
        EXPECT_EQ(error.failure(), FloorPlanImportFailure::pdfPageTooComplex);
        EXPECT_EQ(viewerErrorMessage(error),
            QStringLiteral("PDF stran je preveč zapletena za uvoz. Izvozi jo kot sliko ali jo poenostavi."));
    }
    EXPECT_EQ(runningViewerPdfWorkers(), 0);
    useBuiltPdfWorker();
}
