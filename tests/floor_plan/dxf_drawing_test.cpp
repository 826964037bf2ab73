/*
 * Follows an ASCII DXF floor plan from its text to a PNG: reading it into primitives, choosing
 * what belongs to the plan, fitting that to a canvas, estimating the cost and drawing. Named case
 * tables drive the reader and failure tests, which compare exact primitives or messages, while the
 * render tests decode the PNG and probe points for ink or paper. Many expected numbers follow from
 * a long side of 2400 pixels and a margin of 72, which leave 2256 for the drawing. The cancel
 * tests count how often the callback is asked.
 */
#include "src/floor_plan/dxf_drawing.h"

#include "contract/cancellation_token.h"

#include "src/errors/viewer_error_message.h"
#include "src/floor_plan/coverage_mask.h"
#include "src/floor_plan/floor_plan_import_service.h"
#include "tests/floor_plan/dxf_fixtures.h"
#include "tests/support/screenshot_path.h"

#include <QColor>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>
#include <vector>

namespace {

using namespace dxf_fixtures;
using Kind = DxfPrimitive::Kind;

// The order of the two ends matters in comparisons: the reader is expected to keep the direction
// in which the file gives a segment.
DxfPrimitive seg(double x1, double y1, double x2, double y2)
{
    return DxfPrimitive::segment({ x1, y1 }, { x2, y2 });
}

// Lines written as one text, a line feed after each.
QByteArray text(const char *raw)
{
    // Reads up to the first zero byte, so input containing zero bytes has to be built with an
    // explicit length, as the DWG case below does.
    return QByteArray(raw);
}

// A DXF text is a run of pairs, a group code on one line and its value on the next; code 0 opens
// an entity or a section. The two ends are kept apart so that a case can leave out the closing one
// and test unfinished text.
const QByteArray kEntitiesStart = "0\nSECTION\n2\nENTITIES\n";
const QByteArray kEnd = "0\nENDSEC\n0\nEOF\n";

// One input text and the exact primitives it must give, in file order. An entity the reader should
// skip is simply absent from `expected`, so most such cases add a usable one beside it to show
// that reading went on.
struct ReaderCase
{
    const char *name;
    QByteArray text;
    std::vector<DxfPrimitive> expected;
};

// Makes GoogleTest print the case's name in place of the raw bytes of the struct.
void PrintTo(const ReaderCase &value, std::ostream *out)
{
    *out << value.name;
}

} // namespace

// Stands outside the anonymous namespace because GoogleTest finds PrintTo through the namespace of
// the argument's type, and DxfPrimitive is not declared in the anonymous one.
void PrintTo(const DxfPrimitive &value, std::ostream *out)
{
    *out << "{" << int(value.kind) << " (" << value.start.x() << "," << value.start.y() << ") (" << value.end.x() << ","
         << value.end.y() << ") r" << value.radius << " " << value.startAngle() << ".." << value.endAngle() << "}";
}

namespace {

// The body is empty because the case table holds all the data; each case runs through both tests
// below, whole and in chunks.
class DxfReaderTest : public testing::TestWithParam<ReaderCase>
{
};

TEST_P(DxfReaderTest, ReadsThePrimitivesOfTheEntitiesSection)
{
    const ReaderCase &c = GetParam();
    EXPECT_EQ(DxfDrawing::read(c.text).primitives(), c.expected);
}

// Decoding in small chunks splits lines, carriage-return line-feed pairs and multi-byte characters;
// the result never depends on where the chunks end.
TEST_P(DxfReaderTest, ReadsTheSameInChunksOfAnySize)
{
    const ReaderCase &c = GetParam();
    // Chunks of 4 cut the opening text into "0⏎SE", "CTIO", "N⏎2⏎", so words and line ends are
    // split at once. The other sizes move the cuts to different places in the same text.
    for (const qsizetype chunk : { 4, 5, 6, 7, 16, 61 }) {
        SCOPED_TRACE(chunk);
        EXPECT_EQ(DxfDrawing::read(c.text, chunk).primitives(), c.expected);
    }
}

// Flags are rounded before they are tested for oddness: 0.6 becomes 1 and closes its polyline,
// while infinity and 1e300 leave theirs open. Closing three or more vertices adds a segment back
// to the first; two vertices give one segment, not the same one twice. Vertices with an unusable
// coordinate are left out and their neighbours joined, as (1,1) to (3,3) in the case with "inf"
// and "nan". Tests are named by index, because the case names contain blanks, which GoogleTest
// does not accept in a test name.
INSTANTIATE_TEST_SUITE_P(Cases, DxfReaderTest,
    testing::Values(ReaderCase { "a line", drawing(line(0, 0, 10, 10)), { seg(0, 0, 10, 10) } },
        ReaderCase { "a code line with blanks around it",
            kEntitiesStart + text("  0\nLINE\n 10 \n1\n\t20\n2\n11  \n3\n21\n4\n") + kEnd, { seg(1, 2, 3, 4) } },
        ReaderCase { "a bad code line drops only its pair",
            kEntitiesStart + text("0\nLINE\n10\n1\n1O\n7\n20\n2\n11\n3\nx\n11\n21\n4\n") + kEnd, { seg(1, 2, 3, 4) } },
        ReaderCase { "values trimmed of blanks and a no-break space",
            kEntitiesStart + text("0\nLINE\n10\n  1.5\t\n20\n2\xC2\xA0\n11\n3\n21\n4\n") + kEnd,
            { seg(1.5, 2, 3, 4) } },
        ReaderCase {
            "a leading byte-order mark", QByteArray("\xEF\xBB\xBF") + drawing(line(0, 0, 5, 5)), { seg(0, 0, 5, 5) } },
        ReaderCase { "byte-order marks around lines are blanks",
            kEntitiesStart
                + text("0\nLINE\n\xEF\xBB\xBF"
                       "10\n1\n20\n2\xEF\xBB\xBF\n11\n3\n21\n4\n")
                + kEnd,
            { seg(1, 2, 3, 4) } },
        ReaderCase { "carriage returns, with and without line feeds",
            text("0\r\nSECTION\r2\r\nENTITIES\r0\nLINE\r\n10\r1\r\n20\r2\n11\r3\r21\r\n4\r\n0\rENDSEC\r\n"),
            { seg(1, 2, 3, 4) } },
        ReaderCase { "malformed UTF-8 in a layer name",
            kEntitiesStart
                + text("0\nLINE\n8\nSt\xC3\x28"
                       "ene \xE2\x82\n10\n1\n20\n2\n11\n3\n21\n4\n")
                + kEnd,
            { seg(1, 2, 3, 4) } },
        ReaderCase { "an entity left open at the end of the text is lost",
            kEntitiesStart + text("0\nLINE\n10\n0\n20\n0\n11\n1\n21\n1\n0\nLINE\n10\n5\n20\n5\n11\n6\n21\n6\n"),
            { seg(0, 0, 1, 1) } },
        ReaderCase { "an entity closed by the end-of-file pair is kept",
            kEntitiesStart + text("0\nLINE\n10\n0\n20\n0\n11\n1\n21\n1\n0\nEOF\n"), { seg(0, 0, 1, 1) } },
        ReaderCase { "a last single line is dropped",
            kEntitiesStart + text("0\nLINE\n10\n0\n20\n0\n11\n1\n21\n1\n0\nENDSEC\n0"), { seg(0, 0, 1, 1) } },
        ReaderCase { "geometry of other sections is ignored",
            text("0\nSECTION\n2\nBLOCKS\n0\nLINE\n10\n9\n20\n9\n11\n8\n21\n8\n0\nENDSEC\n") + drawing(circle(1, 2, 3))
                + text("0\nSECTION\n2\nOBJECTS\n0\nLINE\n10\n9\n20\n9\n11\n8\n21\n8\n0\nENDSEC\n"),
            { DxfPrimitive::circle({ 1, 2 }, 3) } },
        ReaderCase { "a section opened inside ENTITIES drops the open entity",
            kEntitiesStart + text("0\nLINE\n10\n0\n20\n0\n11\n1\n21\n1\n0\nSECTION\n2\nENTITIES\n")
                + drawing(line(2, 2, 3, 3)),
            { seg(2, 2, 3, 3) } },
        ReaderCase { "types and section names match only in upper case",
            text("0\nSECTION\n2\nentities\n0\nLINE\n10\n0\n20\n0\n11\n1\n21\n1\n0\nENDSEC\n")
                + drawing(pairs({ "0", "Line" }) + line(2, 2, 3, 3)),
            { seg(2, 2, 3, 3) } },
        ReaderCase { "only the first pair of a code is read",
            drawing({ "0", "LINE", "10", "x", "10", "1", "20", "0", "11", "1", "21", "1", "0", "LINE", "10", "1", "10",
                "x", "20", "0", "11", "2", "21", "2" }),
            { seg(1, 0, 2, 2) } },
        ReaderCase { "lines, circles and arcs without a usable value are skipped",
            drawing(line(3, 3, 3, 3) + circle(0, 0, 0) + circle(0, 0, -2)
                + pairs({ "0", "CIRCLE", "10", "1", "40", "2" })
                + pairs({ "0", "ARC", "10", "1", "20", "1", "40", "2", "50", "0" }) + line(0, 0, 1, 1)
                + arc(0, 0, 10, 350, 10)),
            { seg(0, 0, 1, 1), DxfPrimitive::arc({ 0, 0 }, 10, 350, 10) } },
        ReaderCase { "values that are not finite numbers count as missing",
            drawing(pairs({ "0", "LINE", "10", "nan", "20", "0", "11", "1", "21", "1" })
                + pairs({ "0", "LINE", "10", "0", "20", "inf", "11", "1", "21", "1" })
                + pairs({ "0", "LINE", "10", "0", "20", "0", "11", "1e400", "21", "1" })
                + pairs({ "0", "CIRCLE", "10", "0", "20", "0", "40", "-inf" })
                + pairs({ "0", "ARC", "10", "0", "20", "0", "40", "1", "50", "0", "51", "NaN" })
                + pairs({ "0", "LWPOLYLINE", "70", "1", "10", "inf", "20", "0", "10", "1", "20", "1", "10", "2", "20",
                    "nan", "10", "3", "20", "3" })
                + line(0, 0, 1, 1)),
            { seg(1, 1, 3, 3), seg(0, 0, 1, 1) } },
        ReaderCase { "a closed flag that is not a finite number leaves the polyline open",
            drawing({ "0", "LWPOLYLINE", "70", "inf", "10", "0", "20", "0", "10", "1", "20", "0", "10", "1", "20", "1",
                "0", "LWPOLYLINE", "70", "1e300", "10", "5", "20", "5", "10", "6", "20", "5", "10", "6", "20", "6" }),
            { seg(0, 0, 1, 0), seg(1, 0, 1, 1), seg(5, 5, 6, 5), seg(6, 5, 6, 6) } },
        ReaderCase { "closed LWPOLYLINEs of four and of two vertices",
            drawing(
                rectangle(4, 3) + pairs({ "0", "LWPOLYLINE", "70", "1", "10", "7", "20", "7", "10", "8", "20", "8" })),
            { seg(0, 0, 4, 0), seg(4, 0, 4, 3), seg(4, 3, 0, 3), seg(0, 3, 0, 0), seg(7, 7, 8, 8) } },
        ReaderCase { "an LWPOLYLINE flag rounded to an odd number closes it; zero-length pieces stay",
            drawing(
                { "0", "LWPOLYLINE", "70", "0.6", "10", "0", "20", "0", "10", "0", "20", "0", "10", "2", "20", "2" }),
            { seg(0, 0, 0, 0), seg(0, 0, 2, 2), seg(2, 2, 0, 0) } },
        ReaderCase { "an LWPOLYLINE y without a pending x adds nothing",
            drawing({ "0", "LWPOLYLINE", "10", "0", "20", "0", "20", "9", "10", "1", "10", "2", "20", "2" }),
            { seg(0, 0, 2, 2) } },
        ReaderCase { "a closing flag after the vertices still closes an LWPOLYLINE",
            drawing({ "0", "LWPOLYLINE", "10", "0", "20", "0", "10", "1", "20", "0", "10", "1", "20", "1", "70", "1" }),
            { seg(0, 0, 1, 0), seg(1, 0, 1, 1), seg(1, 1, 0, 0) } },
        ReaderCase { "an open POLYLINE ended by an LWPOLYLINE keeps file order",
            drawing({ "0", "POLYLINE", "0", "VERTEX", "10", "0", "20", "0", "0", "VERTEX", "10", "1", "20", "0", "0",
                "LWPOLYLINE", "10", "5", "20", "5", "10", "6", "20", "6" }),
            { seg(0, 0, 1, 0), seg(5, 5, 6, 6) } },
        ReaderCase { "an LWPOLYLINE that the text leaves unfinished is dropped whole",
            kEntitiesStart
                + text("0\nLINE\n10\n0\n20\n0\n11\n1\n21\n1\n0\nLWPOLYLINE\n10\n5\n20\n5\n10\n6\n20\n6\n10\n7\n20\n5\n"),
            { seg(0, 0, 1, 1) } },
        ReaderCase { "an LWPOLYLINE cut off by a new section is dropped whole",
            kEntitiesStart
                + text("0\nLWPOLYLINE\n10\n5\n20\n5\n10\n6\n20\n6\n0\nSECTION\n2\nENTITIES\n0\nLINE\n10\n0\n20\n0\n11\n1\n21\n1\n")
                + kEnd,
            { seg(0, 0, 1, 1) } },
        ReaderCase { "POLYLINE with VERTEX entities and SEQEND",
            drawing({ "0", "POLYLINE", "66", "1", "70", "1", "0", "VERTEX", "10", "0", "20", "0", "0", "VERTEX", "10",
                "5", "20", "0", "0", "VERTEX", "8", "no-coordinates", "0", "VERTEX", "10", "5", "20", "5", "0",
                "VERTEX", "10", "0", "20", "5", "0", "SEQEND", "0", "VERTEX", "10", "9", "20", "9", "0", "VERTEX", "10",
                "8", "20", "8" }),
            { seg(0, 0, 5, 0), seg(5, 0, 5, 5), seg(5, 5, 0, 5), seg(0, 5, 0, 0) } },
        ReaderCase { "an open POLYLINE ended by another entity, then that entity",
            drawing(pairs({ "0", "POLYLINE", "0", "VERTEX", "10", "0", "20", "0", "0", "VERTEX", "10", "1", "20", "0",
                        "0", "VERTEX", "10", "1", "20", "1" })
                + circle(0, 0, 1)),
            { seg(0, 0, 1, 0), seg(1, 0, 1, 1), DxfPrimitive::circle({ 0, 0 }, 1) } },
        ReaderCase { "a line longer than 64 Ki characters reads as an empty one, blanks and all",
            drawing(QStringList { QStringLiteral("0"), QStringLiteral("LINE"), QStringLiteral("10"),
                        QString(70000, u' ') + QStringLiteral("5"), QStringLiteral("20"), QStringLiteral("0"),
                        QStringLiteral("11"), QStringLiteral("1"), QStringLiteral("21"), QStringLiteral("1") }
                + line(0, 0, 1, 1)),
            { seg(0, 0, 1, 1) } },
        ReaderCase { "entities on a layout's sheet (group code 67 = 1) are skipped, the model's kept",
            drawing(pairs({ "0", "LINE", "67", "1", "10", "0", "20", "0", "11", "500", "21", "500", "0", "LWPOLYLINE",
                        "67", "1", "10", "0", "20", "0", "10", "841", "20", "0", "10", "841", "20", "594", "0", "POLYLINE",
                        "67", "1", "70", "1", "0", "VERTEX", "67", "1", "10", "1", "20", "1", "0", "VERTEX", "67", "1",
                        "10", "2", "20", "1", "0", "VERTEX", "67", "1", "10", "2", "20", "2", "0", "SEQEND", "67", "1",
                        "0", "LINE", "67", "0", "10", "3", "20", "3", "11", "4", "21", "4", "0", "CIRCLE", "67", "1",
                        "10", "0", "20", "0", "40", "9" })
                + line(0, 0, 1, 1)),
            { seg(3, 3, 4, 4), seg(0, 0, 1, 1) } },
        ReaderCase { "a POLYLINE with one vertex gives nothing",
            drawing(pairs({ "0", "POLYLINE", "70", "1", "0", "VERTEX", "10", "0", "20", "0", "0", "SEQEND" })
                + line(0, 0, 1, 1)),
            { seg(0, 0, 1, 1) } }),
    [](const testing::TestParamInfo<ReaderCase> &info) { return std::to_string(info.index); });

// Coordinates are the numbers QString::toDouble reads, when finite; any other value skips the entity.
TEST(DxfReaderNumbersTest, ReadsValuesAsQStringToDoubleDoes)
{
    // The list goes to the edges of a double on both sides: the largest finite value and one just
    // beyond it, the smallest normal and subnormal ones, and one that underflows. After them come
    // forms that are almost numbers.
    const char *const values[] = { "1", "-0", "+2.5", ".5", "5.", "-.25", "1e3", "1E-3", "0.1", "+1e+2",
        "123456789.123456789", "0.30000000000000004", "1e308", "1.7976931348623157e308", "1.8e308",
        "2.2250738585072014e-308", "4.9e-324", "1e-400", "00012",
        "1"
        "000000000000000000000000000000000000000000000000000000000000000000001",
        "0x10", "1,5", "1.5.0", "1e", "e5", "-", "+-1", ".", "1 2", "nan", "-inf", "infinity", "\xEF\xBC\x91" };
    for (const char *value : values) {
        SCOPED_TRACE(value);
        const QString text = QString::fromUtf8(value);
        bool ok = false;
        const double expected = text.toDouble(&ok);
        // The value is the first line's start x. Its end is (7, 7) and its start y is 0, so it has
        // a length whatever x is. The second line is always readable, which makes the count tell
        // the outcome: 2 when the value was accepted, 1 when it was refused.
        const DxfDrawing read = DxfDrawing::read(
            drawing(pairs({ "0", "LINE", "10", value, "20", "0", "11", "7", "21", "7" }) + line(0, 0, 1, 1)));
        if (ok && std::isfinite(expected)) {
            ASSERT_EQ(read.primitives().size(), 2u);
            EXPECT_EQ(read.primitives().front().start.x(), expected);
            // Negative zero equals zero in a comparison, so only the sign bit shows that "-0" was
            // read as Qt reads it.
            EXPECT_EQ(std::signbit(read.primitives().front().start.x()), std::signbit(expected));
        } else {
            EXPECT_EQ(read.primitives().size(), 1u);
        }
    }
}

const QString kNoBounds = QStringLiteral("DXF nima veljavnih meja tlorisa.");

// An input that must be refused, with the kind of failure and the exact reason. The reason also
// decides which text the user is expected to see, so two cases of the same kind can differ there.
struct FailureCase
{
    const char *name;
    QByteArray text;
    FloorPlanImportFailure kind;
    QString message;
};

void PrintTo(const FailureCase &value, std::ostream *out)
{
    *out << value.name;
}

// Empty for the same reason as the reader's fixture: everything that varies is in the table.
class DxfFailureTest : public testing::TestWithParam<FailureCase>
{
};

const QString kNothingDrawable = QStringLiteral("DXF ne vsebuje podprtih 2D elementov.");

TEST_P(DxfFailureTest, FailsWithItsKindAndMessage)
{
    const FailureCase &c = GetParam();
    try {
        // Reading and rendering share one try block, since a text may be refused at either step.
        // The table fixes the failure and its message, not the step it comes from.
        const DxfDrawing drawing = DxfDrawing::read(c.text);
        drawing.render();
        FAIL() << "no failure";
    } catch (const FloorPlanImportException &error) {
        EXPECT_EQ(error.failure(), c.kind);
        EXPECT_EQ(error.message(), c.message);
        // Each reads its own reason; a drawing with nothing drawable and no known cause the advice after it.
        EXPECT_EQ(viewerErrorMessage(error),
            c.message == kNothingDrawable
                ? c.message + QStringLiteral(" Datoteko DXF izvozi kot ASCII DXF z elementi 2D ali kot PDF.")
                : c.message);
    }
}

// The sentinel and the DWG header are recognised although other bytes follow. The 12 passed with
// the DWG header is needed because it contains zero bytes. The two overflow cases use finite
// coordinates: from -1.5e308 to 1.5e308 is a width of 3e308, and a radius of 1e308 has a diameter
// of 2e308, both beyond the largest double of about 1.8e308. A block whose name begins with "*"
// does not lead to the advice about blocks; its insert counts as nothing drawable.
INSTANTIATE_TEST_SUITE_P(Cases, DxfFailureTest,
    testing::Values(FailureCase { "the binary sentinel, even with ASCII after it",
                        QByteArray("AutoCAD Binary DXF\r\n\x1a") + drawing(line(0, 0, 10, 10)),
                        FloorPlanImportFailure::unsupportedDxf,
                        QStringLiteral("Binarni DXF ni podprt. Izvozi ga kot ASCII DXF ali PDF.") },
        FailureCase { "geometry only in BLOCKS",
            lines({ "0", "SECTION", "2", "BLOCKS", "0", "BLOCK", "2", "Vrata" }) + lines(line(0, 0, 1, 1))
                + lines({ "0", "ENDBLK", "0", "ENDSEC", "0", "EOF" }),
            FloorPlanImportFailure::unsupportedDxf, kNothingDrawable },
        FailureCase {
            "an empty ENTITIES section", drawing({}), FloorPlanImportFailure::unsupportedDxf, kNothingDrawable },
        FailureCase {
            "no text at all but blanks", text("\n\n  \n"), FloorPlanImportFailure::unsupportedDxf, kNothingDrawable },
        FailureCase { "only unsupported and unusable entities",
            drawing({ "0", "POINT", "10", "0", "20", "0", "0", "LINE", "10", "nan", "20", "0", "11", "1", "21", "1", "0",
                "VERTEX", "10", "0", "20", "0" }),
            FloorPlanImportFailure::unsupportedDxf, kNothingDrawable },
        FailureCase { "a text and unusable entities: only text",
            drawing({ "0", "TEXT", "10", "0", "20", "0", "1", "Kuhinja", "0", "LINE", "10", "nan", "20", "0", "11", "1",
                "21", "1", "0", "VERTEX", "10", "0", "20", "0" }),
            FloorPlanImportFailure::unsupportedDxf, dxfRefusalText(DxfRefusal::onlyText) },
        FailureCase { "a block inserted in the model, its lines in the block",
            lines({ "0", "SECTION", "2", "BLOCKS", "0", "BLOCK", "8", "0", "2", "Vrata", "70", "0" }) + lines(line(0, 0, 1, 1))
                + lines({ "0", "ENDBLK", "0", "ENDSEC" })
                + drawing({ "0", "INSERT", "2", "Vrata", "10", "0", "20", "0" }),
            FloorPlanImportFailure::unsupportedDxf, dxfRefusalText(DxfRefusal::onlyInBlock) },
        FailureCase { "an insert of a block the program made (a dimension's)",
            lines({ "0", "SECTION", "2", "BLOCKS", "0", "BLOCK", "2", "*D1" }) + lines(line(0, 0, 1, 1))
                + lines({ "0", "ENDBLK", "0", "ENDSEC" })
                + drawing({ "0", "INSERT", "2", "*D1", "10", "0", "20", "0" }),
            FloorPlanImportFailure::unsupportedDxf, kNothingDrawable },
        FailureCase { "lines on the sheet only (group code 67 = 1)",
            drawing({ "0", "LINE", "67", "1", "10", "0", "20", "0", "11", "5", "21", "5" }),
            FloorPlanImportFailure::unsupportedDxf, dxfRefusalText(DxfRefusal::onlyPaperSpace) },
        FailureCase { "a DWG named as DXF", QByteArray("AC1027\0\0\0\0\0\x01", 12) + QByteArray(200, '\x07'),
            FloorPlanImportFailure::unsupportedDwg, dxfRefusalText(DxfRefusal::dwg) },
        FailureCase {
            "a lone horizontal line", drawing(line(0, 0, 100, 0)), FloorPlanImportFailure::unsupportedDxf, kNoBounds },
        FailureCase {
            "a lone vertical line", drawing(line(3, -5, 3, 5)), FloorPlanImportFailure::unsupportedDxf, kNoBounds },
        FailureCase { "bounds wider than a double holds", drawing(line(-1.5e308, 0, 1.5e308, 1)),
            FloorPlanImportFailure::unsupportedDxf, kNoBounds },
        FailureCase { "a circle whose bounds overflow", drawing(circle(1e308, 0, 1e308)),
            FloorPlanImportFailure::unsupportedDxf, kNoBounds },
        FailureCase { "an empty drawing of only zero-length polyline pieces",
            drawing({ "0", "LWPOLYLINE", "10", "2", "20", "2", "10", "2", "20", "2" }),
            FloorPlanImportFailure::unsupportedDxf, kNoBounds }),
    [](const testing::TestParamInfo<FailureCase> &info) { return std::to_string(info.index); });

// The bounds are in drawing units, the canvas and the pen in pixels, and the scale is pixels per
// unit.
struct TransformCase
{
    QRectF bounds;
    QSize canvas;
    double scale;
    double penWidth;
};

TEST(DxfTransformTest, KeepsTheLongSideAndAMinimumShortSide)
{
    // The long side is 2400 and the short one follows the proportions, but not below 900. The
    // scale is the smaller of the two that fit inside the margins. For 1000 × 2000 the canvas is
    // 1200 wide, and (1200 - 144) / 1000 = 1.056 is less than 2256 / 2000 = 1.128. For 100 × 25
    // the short side would be 600 and is raised to 900, and the width decides: 2256 / 100 = 22.56.
    const TransformCase cases[] = {
        { QRectF(0, 0, 10, 10), QSize(2400, 2400), 225.6, 2 },
        { QRectF(0, 0, 100, 25), QSize(2400, 900), 22.56, 2 },
        { QRectF(0, 0, 1000, 2000), QSize(1200, 2400), 1.056, 2 },
        { QRectF(-5, -5, 20, 10), QSize(2400, 1200), 105.6, 2 },
        { QRectF(0, 0, 1, 1), QSize(2400, 2400), 2256, 2 },
        { QRectF(0, 0, 1e6, 1), QSize(2400, 900), 0.002256, 2 },
        { QRectF(0, 0, 1, 1e6), QSize(900, 2400), 0.002256, 2 },
    };
    for (const TransformCase &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bounds.width()) + " x " + testing::PrintToString(c.bounds.height()));
        const DxfTransform transform = DxfDrawing::transformFor(c.bounds);
        EXPECT_EQ(transform.canvasSize, c.canvas);
        EXPECT_NEAR(transform.scale, c.scale, 1e-9);
        EXPECT_NEAR(transform.penWidth, c.penWidth, 1e-9);
    }
}

TEST(DxfTransformTest, MapsTheDrawingWithItsYAxisUpIntoTheMargins)
{
    // The bounds run from -10 to 90 in x and from 20 to 45 in y. The largest y belongs at the top,
    // so (-10, 45) lands on the upper left margin corner and (90, 20) lands 25 × 22.56 = 564
    // pixels below it. Spare height is left at the bottom, not shared between top and bottom.
    const DxfTransform transform = DxfDrawing::transformFor(QRectF(-10, 20, 100, 25));
    EXPECT_EQ(transform.point({ -10, 45 }), QPointF(72, 72));
    EXPECT_EQ(transform.point({ 90, 20 }), QPointF(72 + 2256, 72 + 25 * 22.56));
}

TEST(DxfTransformTest, RefusesBoundsWithoutAFiniteArea)
{
    const double nan = std::nan("");
    const double inf = HUGE_VAL;
    // Zero, negative, infinite and undefined sides or corners are all refused. The last case has
    // positive finite sides, but 2256 / 1e-310 is more than a double can hold, so no finite scale
    // exists for it.
    const QRectF cases[] = { QRectF(0, 0, 0, 5), QRectF(0, 0, 5, 0), QRectF(0, 0, -1, 5), QRectF(0, 0, nan, 5),
        QRectF(nan, 0, 5, 5), QRectF(0, 0, inf, 5), QRectF(-inf, 0, 5, 5), QRectF(0, 0, 1e-310, 1e-310) };
    for (const QRectF &bounds : cases) {
        SCOPED_TRACE(testing::PrintToString(bounds.width()));
        try {
            DxfDrawing::transformFor(bounds);
            ADD_FAILURE() << "no failure";
        } catch (const FloorPlanImportException &error) {
            EXPECT_EQ(error.failure(), FloorPlanImportFailure::unsupportedDxf);
            EXPECT_EQ(error.message(), kNoBounds);
        }
    }
}

TEST(DxfPrimitiveTest, BoundsCoverTheWholeCircleOfAnArc)
{
    // A quarter arc of radius 10 still counts as the full 20 × 20 square. The fit is therefore
    // coarser than the visible stroke needs, but does not depend on the angles.
    EXPECT_EQ(DxfPrimitive::arc({ 0, 0 }, 10, 0, 90).bounds(), QRectF(-10, -10, 20, 20));
    EXPECT_EQ(DxfPrimitive::circle({ 5, 1 }, 2).bounds(), QRectF(3, -1, 4, 4));
    // The ends are given from right to left, and the rectangle is still normalised: its corner is
    // the smallest x and y, and its sides are positive.
    EXPECT_EQ(seg(4, 1, 0, 3).bounds(), QRectF(0, 1, 4, 2));
}

// What the PNG of a drawing shows: ink where the drawing runs, paper elsewhere.
class DxfRenderTest : public testing::Test
{
protected:
    // Draws, keeps the PNG under the given name so that it can be looked at, and returns the
    // picture decoded from the same bytes. The checks therefore cover the encoding too, and the
    // size reported beside the bytes is compared with the decoded one.
    QImage rendered(const QByteArray &dxf, const QString &screenshotName)
    {
        const PngImage png = DxfDrawing::read(dxf).render();
        QFile file(screenshotPath(m_folder.path(), screenshotName));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(png.pngBytes);
        QImage image = QImage::fromData(png.pngBytes, "PNG");
        EXPECT_EQ(image.size(), QSize(png.width, png.height));
        return image;
    }

    // Ink covers at least a good part of one of the pixels around (x, y).
    static bool isInk(const QImage &image, int x, int y)
    {
        // The pixel and its eight neighbours are tried, since a thin antialiased stroke may fall a
        // fraction of a pixel to either side of the computed point. The point must lie at least
        // one pixel inside the image.
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const QColor color = image.pixelColor(x + dx, y + dy);
                if (color.red() < 0x90 && color.green() < 0x90 && color.blue() < 0x90)
                    return true;
            }
        }
        return false;
    }
    // Stricter than isInk: this one pixel must have exactly the paper colour, so even the faint
    // edge of a stroke fails the check.
    static bool isPaper(const QImage &image, int x, int y) { return image.pixel(x, y) == DxfDrawing::paperColor; }

    QTemporaryDir m_folder;
};

TEST_F(DxfRenderTest, DrawsADiagonalLineFromCornerToCornerOfTheMargins)
{
    const QImage image = rendered(drawing(line(0, 0, 10, 10)), QStringLiteral("dxf-diagonal.png"));
    ASSERT_EQ(image.size(), QSize(2400, 2400));
    // At 225.6 pixels per unit the drawing's origin lands on (72, 2328) and (10, 10) on (2328,
    // 72). The pixels probed are the last ones inside the margin.
    EXPECT_TRUE(isInk(image, 72, 2327));
    EXPECT_TRUE(isInk(image, 2327, 72));
    EXPECT_TRUE(isInk(image, 1199, 1200));
    // The line runs along x + y = 2400, and the centre of this pixel, (1199.5, 1200.5), lies
    // exactly on it. A pen 2 pixels wide covers the pixel fully, so the pure ink colour is
    // expected here.
    EXPECT_EQ(image.pixel(1199, 1200), DxfDrawing::inkColor);
    EXPECT_TRUE(isPaper(image, 5, 5));
    EXPECT_TRUE(isPaper(image, 2394, 2394));
    EXPECT_TRUE(isPaper(image, 2328, 2328));
    // Round caps end the line just beyond its points, the margin stays clear.
    EXPECT_TRUE(isPaper(image, 66, 2334));
    // Ten pixels below the line's middle is about 7 pixels from it at a right angle, well outside
    // the pen.
    EXPECT_TRUE(isPaper(image, 1200, 1210));
}

TEST_F(DxfRenderTest, DrawsAnArcFromPlusXToPlusYInTheUpperRight)
{
    const QImage image = rendered(drawing(arc(0, 0, 10, 0, 90)), QStringLiteral("dxf-arc.png"));
    ASSERT_EQ(image.size(), QSize(2400, 2400));
    // Centre (1200, 1200), radius 1128 pixels.
    const double r = 1128 / std::sqrt(2.0);
    // The point at 45 degrees, about (1998, 402). Image rows grow downwards, so subtracting r goes
    // up. The three checks for paper below probe the same distance in the other quadrants.
    EXPECT_TRUE(isInk(image, int(std::lround(1200 + r)), int(std::lround(1200 - r))));
    EXPECT_TRUE(isInk(image, 2327, 1199));
    EXPECT_TRUE(isInk(image, 1201, 73));
    EXPECT_TRUE(isPaper(image, int(std::lround(1200 - r)), int(std::lround(1200 - r))));
    EXPECT_TRUE(isPaper(image, int(std::lround(1200 + r)), int(std::lround(1200 + r))));
    EXPECT_TRUE(isPaper(image, int(std::lround(1200 - r)), int(std::lround(1200 + r))));
    // Neither a filled sector nor lines to the centre are drawn, only the arc.
    EXPECT_TRUE(isPaper(image, 1200, 1200));
}

TEST_F(DxfRenderTest, SweepsAnArcAcrossZeroDegrees)
{
    // 350 → 10 is 20 degrees through +X, not 340 the other way round.
    const QImage image
        = rendered(drawing(arc(0, 0, 10, 350, 10) + circle(0, 0, 0.5)), QStringLiteral("dxf-arc-zero.png"));
    // The arc's middle, at angle 0. The two checks for paper lie at 180 and 90 degrees, which a
    // sweep of 340 degrees would cross.
    EXPECT_TRUE(isInk(image, 2327, 1200));
    EXPECT_TRUE(isPaper(image, 73, 1200));
    EXPECT_TRUE(isPaper(image, 1200, 73));
    // The small circle around the centre: 56.4 pixels across.
    EXPECT_TRUE(isInk(image, 1200 + 56, 1200));
    // The circle is an outline, so its centre stays paper.
    EXPECT_TRUE(isPaper(image, 1200, 1200));
}

TEST_F(DxfRenderTest, DrawsAWideRectangleOnAShortCanvas)
{
    const QImage image = rendered(drawing(rectangle(100, 25)), QStringLiteral("dxf-rectangle.png"));
    ASSERT_EQ(image.size(), QSize(2400, 900));
    // The rectangle fills the width; the rest of the height stays below it: 25 × 22.56 = 564 pixels.
    EXPECT_TRUE(isInk(image, 72, 300));
    EXPECT_TRUE(isInk(image, 2328, 300));
    EXPECT_TRUE(isInk(image, 1200, 72));
    // The lower edge, at 72 + 564 = 636; the probe at row 700 is already in the empty part of the
    // canvas.
    EXPECT_TRUE(isInk(image, 1200, 636));
    EXPECT_TRUE(isPaper(image, 1200, 700));
    // Inside the rectangle: a closed polyline is stroked and not filled.
    EXPECT_TRUE(isPaper(image, 1200, 300));
}

TEST_F(DxfRenderTest, DrawsATallDrawingOnANarrowCanvas)
{
    const QImage image = rendered(drawing(rectangle(1000, 2000)), QStringLiteral("dxf-tall.png"));
    ASSERT_EQ(image.size(), QSize(1200, 2400));
    EXPECT_TRUE(isInk(image, 72, 1200));
    // The width limits the scale to 1.056, so the rectangle is 1056 pixels wide and 2112 high. It
    // ends at row 2184 and leaves the probe at row 2300 on paper.
    EXPECT_TRUE(isInk(image, 72 + 1056, 1200));
    EXPECT_TRUE(isInk(image, 600, 72 + 2112));
    EXPECT_TRUE(isPaper(image, 600, 1200));
    EXPECT_TRUE(isPaper(image, 600, 2300));
}

// What is drawn: a few entities holding at most 1 % of the ink and lying more than twice the extent of
// the rest away from it are left out, and so are a few entities of any ink lying mostly more than ten
// times that far; anything else is drawn whole.
TEST(DxfBodyTest, LeavesOutOnlyAFewEntitiesFarFromTheRest)
{
    using dxf_fixtures::rectangle;
    struct Case
    {
        const char *name;
        QStringList body;
        // Counts entities and not segments: a rectangle made as one polyline is one entity, and so
        // is a single line.
        size_t leftOut;
        // The bounds of what stays, which decide canvas and scale. When nothing is left out they
        // include the far entities.
        QRectF bounds;
        QStringList drawn = rectangle(10, 10); // what is left when something is left out
    };
    const QRectF square(0, 0, 10, 10);
    // Four separate LINE entities where rectangle() gives a single polyline, so the plan itself
    // has several entities when the few far ones are weighed against it.
    const auto square4At = [](double x) {
        return line(x, 0, x + 10, 0) + line(x + 10, 0, x + 10, 10) + line(x + 10, 10, x, 10) + line(x, 10, x, 0);
    };
    const QStringList square4 = square4At(0);
    // For the square of side 10 the limit of twice its extent is 20 units: the short line at x =
    // 40 is 30 away and goes, the one at x = 25 is 15 away and stays. Distance alone is not
    // enough, as the two figures 200 apart show. Nothing is dropped either when the remainder
    // could not be drawn: a lone level line has no height, so the far stroke is kept to give the
    // bounds an area.
    const Case cases[] = {
        { "a square alone", rectangle(10, 10), 0, square },
        { "a square and a short line far away", rectangle(10, 10) + line(1e6, 0, 1e6, 0.1), 1, square },
        { "a short line and a small circle far away on either side",
            rectangle(10, 10) + line(1e6, 0, 1e6, 0.1) + circle(-1e6, 5, 0.02), 2, square },
        { "a line 30 units away", rectangle(10, 10) + line(40, 5, 40.1, 5), 1, square },
        { "a line 15 units away is near", rectangle(10, 10) + line(25, 5, 25.1, 5), 0, QRectF(0, 0, 25.1, 10) },
        // A lone stroke apart from the plan says nothing of it, whatever its share of the ink.
        { "far away, 2.5 % of the ink, a lone stroke", rectangle(10, 10) + line(1e6, 0, 1e6, 1), 1, square },
        { "ink spread over two squares 200 apart", rectangle(10, 10) + line(210, 0, 220, 10) + line(210, 10, 220, 0),
            0, QRectF(0, 0, 220, 10) },
        { "what stays would have no area", line(0, 0, 100, 0) + line(1e6, 0, 1e6, 0.1), 0, QRectF(0, 0, 1e6, 0.1) },
        // Entities of much ink, judged by where it lies: a line from the plan to a far point.
        { "a square of four lines and a line from its corner to (1e6, 1e6)", square4 + line(10, 10, 1e6, 1e6), 1,
            square, square4 },
        { "and with a partition, a circle of radius 50 far away",
            square4 + line(5, 0, 5, 10) + line(10, 10, 1e6, 1e6) + circle(2000, -1500, 50), 2, square,
            square4 + line(5, 0, 5, 10) },
        // However few the rest: the far line and the far circle are no part of the plan.
        { "and without the partition", square4 + line(10, 10, 1e6, 1e6) + circle(2000, -1500, 50), 2, square, square4 },
        { "a line from the corner 40 units out is near: most of its ink lies in reach",
            square4 + line(10, 10, 40, 40), 0, QRectF(0, 0, 40, 40) },
        { "two squares of four lines 200 apart", square4 + square4At(210), 0, QRectF(0, 0, 220, 10) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const DxfDrawing read = DxfDrawing::read(drawing(c.body));
        const DxfBody body = read.body();
        EXPECT_EQ(body.leftOut, c.leftOut);
        EXPECT_EQ(body.bounds, c.bounds);
        // The transform carries the choice on to drawing and measuring, so both the count and the
        // canvas must agree with the body.
        const DxfTransform transform = read.transform();
        EXPECT_EQ(transform.leftOut, c.leftOut);
        EXPECT_EQ(transform.canvasSize, DxfDrawing::transformFor(c.bounds).canvasSize);
        // Only the ink that is drawn counts.
        if (c.leftOut > 0) {
            DxfTransform whole = transform;
            // The omissions refer to the entities of the full drawing. They are cleared so that a
            // second drawing, made only of what stays, is measured whole with the same scale and
            // pen.
            whole.omitted.reset();
            EXPECT_NEAR(read.inkLength(transform), DxfDrawing::read(drawing(c.drawn)).inkLength(whole), 1e-6);
        }
    }
}

TEST(DxfInkTest, SumsTheStrokeLengthInPixelsWithThePenWidthPerPrimitive)
{
    struct Case
    {
        const char *name;
        QByteArray dxf;
        double expected; // scale 225.6, pen 2 for a 10 x 10 drawing
    };
    const double scale = 225.6;
    const double pen = 2;
    // Each drawing has the bounds 0 to 10 on both axes, also the quarter arc, whose whole circle
    // counts, so all share one scale and pen. The length in pixels is increased by one pen width
    // for each primitive, circles included: the diagonal gives 14.142 × 225.6 + 2, about 3192.5,
    // and two primitives add 4.
    const Case cases[] = {
        { "a diagonal", drawing(line(0, 0, 10, 10)), 10 * std::sqrt(2.0) * scale + pen },
        { "a circle", drawing(circle(5, 5, 5)), 2 * M_PI * 5 * scale + pen },
        { "a quarter arc", drawing(arc(5, 5, 5, 0, 90)), M_PI / 2 * 5 * scale + pen },
        { "a circle and a diagonal", drawing(circle(5, 5, 5) + line(0, 0, 10, 10)),
            2 * M_PI * 5 * scale + 10 * std::sqrt(2.0) * scale + 2 * pen },
    };
    for (const Case &c : cases) {
        const DxfDrawing read = DxfDrawing::read(c.dxf);
        const DxfTransform transform = DxfDrawing::transformFor(read.bounds());
        EXPECT_NEAR(read.inkLength(transform), c.expected, 1e-6) << c.name;
    }
}

TEST(DxfCostTest, CountsEveryStrokeBesideItsPixels)
{
    // The same ink: one long line, or a zigzag polyline of 4000 short pieces along it.
    QStringList zigzag { QStringLiteral("0"), QStringLiteral("LWPOLYLINE") };
    // 4001 vertices make 4000 pieces, each 0.0025 units or about 0.56 pixels long. The rise of
    // 0.0001 units is about 0.02 pixels, so the zigzag covers practically the same pixels as the
    // straight line.
    for (int i = 0; i <= 4000; ++i)
        zigzag += { QStringLiteral("10"), QString::number(i * 0.0025), QStringLiteral("20"),
            QString::number(i % 2 == 0 ? 0.0 : 0.0001) };
    // The short upright line gives both drawings a height of 1. A single level line has no area
    // and would be refused by transformFor. The local name `line` hides the fixture function,
    // hence the qualified calls.
    const DxfDrawing line = DxfDrawing::read(drawing(dxf_fixtures::line(0, 0, 10, 0) + dxf_fixtures::line(0, 0, 0, 1)));
    const DxfDrawing pieces = DxfDrawing::read(drawing(zigzag + dxf_fixtures::line(0, 0, 0, 1)));
    const DxfTransform transform = DxfDrawing::transformFor(line.bounds());
    // Costs are in pixels and can be compared only at the same scale.
    ASSERT_EQ(DxfDrawing::transformFor(pieces.bounds()).scale, transform.scale);
    // Each piece costs at least the fixed amount for a stroke, however few pixels it covers.
    // Without that share a file of very many tiny strokes would look cheap.
    EXPECT_GE(pieces.drawCost(transform), 4000 * DxfDrawing::strokeCost);
    EXPECT_GT(pieces.drawCost(transform), 5 * line.drawCost(transform));
    // A long line's cost follows its pixels: about its length times the rows its pen reaches.
    EXPECT_NEAR(line.drawCost(transform) / (2256 + 225.6), transform.penWidth + 2, 1);
}

TEST(DxfCostTest, ADrawingThatWouldCostMoreThanTheBudgetIsRefusedAsTooComplexBeforeDrawing)
{
    // Long crossing diagonals of about 3190 pixels each: 40000 of them are beyond the budget.
    QStringList body;
    // Only two different lines are repeated, so the bounds stay 10 × 10 and the text is simple;
    // the cost comes from their number alone.
    for (int i = 0; i < 40000; ++i)
        body += i % 2 == 0 ? line(0, 0, 10, 10) : line(0, 10, 10, 0);
    const DxfDrawing read = DxfDrawing::read(drawing(body));
    // Makes sure the drawing is really over the limit; otherwise the refusal below could have
    // another cause.
    EXPECT_GT(read.drawCost(DxfDrawing::transformFor(read.bounds())), DxfDrawing::maxDrawCost);
    int checks = 0;
    try {
        // The callback never asks to stop. It only counts, which shows afterwards whether any
        // drawing had begun.
        static_cast<void>(read.render([&checks] {
            ++checks;
            return false;
        }));
        FAIL() << "drawn";
    } catch (const FloorPlanImportException &error) {
        EXPECT_EQ(error.failure(), FloorPlanImportFailure::drawingTooComplex);
        EXPECT_EQ(error.message(),
            QStringLiteral("DXF je preveč zapleten za predogled. Izvozi ga kot PDF ali ga poenostavi."));
        // The user reads why, not the generic text of an unreadable plan.
        EXPECT_EQ(viewerErrorMessage(error), error.message());
    }
    EXPECT_EQ(checks, 0) << "refused before the first primitive";
}

// A room of 20 m x 10 m in millimetres, as five LINEs: the outline and a partition whose second end is
// off by `offset` from level (across the middle) or from vertical (down the middle), as drawing
// programs write float noise (5000.000000000001, 4599.999999999999).
QByteArray roomWithPartition(bool level, double offset)
{
    // Seventeen significant digits reproduce a double exactly. The six digits QString::number
    // gives by default would write 5000.000000000001 as 5000 and lose the offset under test.
    const auto exact = [](double value) { return QString::number(value, 'g', 17); };
    QStringList body;
    const auto add = [&](double x1, double y1, double x2, double y2) {
        body += { QStringLiteral("0"), QStringLiteral("LINE"), QStringLiteral("8"), QStringLiteral("Zidovi"),
            QStringLiteral("10"), exact(x1), QStringLiteral("20"), exact(y1), QStringLiteral("11"), exact(x2),
            QStringLiteral("21"), exact(y2) };
    };
    add(0, 0, 20000, 0);
    add(20000, 0, 20000, 10000);
    add(20000, 10000, 0, 10000);
    add(0, 10000, 0, 0);
    if (level)
        add(0, 5000, 20000, 5000 + offset);
    else
        add(10000, 0, 10000 + offset, 10000);
    // The offset moves one end of the partition inside the outline, so the bounds and with them
    // the scale stay those of the exact room.
    return drawing(body);
}

// The offset is signed, since a line may miss the level upwards or downwards, or the vertical to
// either side.
struct NearlyLevelCase
{
    const char *name;
    bool level;
    double offset; // millimetres over the 20 m or 10 m of the partition
};

void PrintTo(const NearlyLevelCase &value, std::ostream *out)
{
    *out << value.name;
}

// Takes the parameter through WithParamInterface, because DxfRenderTest already derives from
// testing::Test and TestWithParam would bring in that base a second time.
class DxfNearlyLevelTest : public DxfRenderTest, public testing::WithParamInterface<NearlyLevelCase>
{
};

TEST_P(DxfNearlyLevelTest, CostsAboutWhatItsLevelOrVerticalTwinCostsAndIsDrawn)
{
    const NearlyLevelCase &c = GetParam();
    // The same room with an exact partition sets the scale for the cost. The noisy one may differ
    // by a factor of 1.5 at most, in either direction.
    const DxfDrawing twin = DxfDrawing::read(roomWithPartition(c.level, 0));
    const DxfDrawing noisy = DxfDrawing::read(roomWithPartition(c.level, c.offset));
    const DxfTransform transform = DxfDrawing::transformFor(noisy.bounds());
    const double twinCost = twin.drawCost(DxfDrawing::transformFor(twin.bounds()));
    const double cost = noisy.drawCost(transform);
    EXPECT_GT(cost, twinCost / 1.5);
    EXPECT_LT(cost, twinCost * 1.5);
    // An absolute limit beside the comparison, in case both rooms were estimated far too high:
    // five lines must stay below a thousandth of the budget.
    EXPECT_LT(cost, DxfDrawing::maxDrawCost / 1000);

    // Drawn, not refused: the partition's ink along the middle of the room, paper beside it.
    const QImage image = rendered(roomWithPartition(c.level, c.offset),
        QStringLiteral("dxf-nearly-%1-%2.png").arg(QLatin1String(c.level ? "level" : "vertical")).arg(c.offset));
    ASSERT_EQ(image.size(), transform.canvasSize);
    // A quarter, half and three quarters along the partition, so that a line drawn only in part is
    // noticed. The end points are avoided because the outline has ink there.
    for (const double along : { 0.25, 0.5, 0.75 }) {
        const QPointF ink = transform.point(c.level ? QPointF(20000 * along, 5000) : QPointF(10000, 10000 * along));
        EXPECT_TRUE(isInk(image, int(ink.x()), int(ink.y()))) << along;
        // One metre beside the partition. The canvas is 2400 × 1200 and the scale 1056 / 10000 =
        // 0.1056, so this is about 106 pixels away, far from any stroke.
        const QPointF paper = transform.point(c.level ? QPointF(20000 * along, 4000) : QPointF(9000, 10000 * along));
        EXPECT_TRUE(isPaper(image, int(paper.x()), int(paper.y()))) << along;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DxfNearlyLevelTest,
    testing::Values(NearlyLevelCase { "level, off by 1e-12 mm", true, 1e-12 },
        NearlyLevelCase { "level, off by 1e-6 mm", true, 1e-6 }, NearlyLevelCase { "level, off by 0.001 mm", true, 1e-3 },
        NearlyLevelCase { "level, off by 0.01 mm", true, 0.01 },
        NearlyLevelCase { "level, off by -1e-12 mm", true, -1e-12 },
        NearlyLevelCase { "vertical, off by 1e-12 mm", false, 1e-12 },
        NearlyLevelCase { "vertical, off by 1e-6 mm", false, 1e-6 },
        NearlyLevelCase { "vertical, off by 0.001 mm", false, 1e-3 },
        NearlyLevelCase { "vertical, off by 0.01 mm", false, 0.01 },
        NearlyLevelCase { "vertical, off by -1e-6 mm", false, -1e-6 }),
    [](const testing::TestParamInfo<NearlyLevelCase> &info) { return std::to_string(info.index); });

// The estimate of a stroke's pixels against the pixels the rasteriser visits for it: strokes of any
// length and direction, nearly level and nearly vertical ones among them, with the thinnest and the
// widest pen.
TEST(DxfCostTest, TheEstimateIsWithinTwiceThePixelsTheRasteriserVisits)
{
    // A fixed seed makes every run use the same strokes, so a failure can be repeated.
    QRandomGenerator random(104);
    // Gives the rasteriser something to work on. The test uses only the number of pixels visited
    // and does not look at the picture.
    QImage mask(QSize(2400, 1600), QImage::Format_Indexed8);
    int strokes = 0;
    for (const double pen : { 1.4, 2.7072, 4.0 }) {
        CoverageMask rasteriser(mask, pen);
        for (int i = 0; i < 3000; ++i) {
            const QPointF a(100 + random.bounded(2200.0), 100 + random.bounded(1400.0));
            // Long, short and tiny strokes (a few pixels); some nearly level or nearly vertical.
            const double reach = std::array { 2000.0, 60.0, 4.0 }[i % 3];
            QPointF b(a.x() + random.bounded(2 * reach) - reach, a.y() + random.bounded(2 * reach) - reach);
            // Indices 3 and 6 of every nine belong to the class with the longest reach, so the
            // nearly level and nearly vertical strokes are mostly long ones. The division by nine
            // walks through the three offsets: 3 takes 1e-9, 12 takes 1e-4 and 21 takes 0.3.
            if (i % 9 == 3)
                b.setY(a.y() + std::array { 1e-9, 1e-4, 0.3 }[i / 9 % 3]);
            else if (i % 9 == 6)
                b.setX(a.x() + std::array { 1e-9, 1e-4, 0.3 }[i / 9 % 3]);
            // Keeps the end at least 80 pixels from the border, far more than the widest pen
            // needs, so no stroke is cut off and the visited count is that of the whole stroke.
            b = QPointF(std::clamp(b.x(), 80.0, 2320.0), std::clamp(b.y(), 80.0, 1520.0));
            const double estimate = CoverageMask::visits(a, b, pen);
            const double visited = double(rasteriser.stroke(a, b));
            // With no pixel visited the two limits below would say nothing about the estimate.
            ASSERT_GT(visited, 0);
            // The estimate serves to refuse drawings before they are drawn, so it is held to a
            // factor of two both ways: too high would refuse plans that are cheap, too low would
            // let costly ones through.
            EXPECT_LE(estimate, 2 * visited) << a.x() << "," << a.y() << " " << b.x() << "," << b.y() << " pen " << pen;
            EXPECT_GE(estimate, visited / 2) << a.x() << "," << a.y() << " " << b.x() << "," << b.y() << " pen " << pen;
            ++strokes;
        }
    }
    EXPECT_EQ(strokes, 9000);
}

TEST(DxfCancelTest, ADrawingAsksBetweenPrimitivesAndStopsAtTheFirstYes)
{
    QStringList body;
    for (int i = 0; i < 10; ++i)
        body += line(0, i, 10, 10 - i);
    const DxfDrawing read = DxfDrawing::read(drawing(body));

    int checks = 0;
    // The fourth question is answered with yes, and the count must stop there: the drawing does
    // not ask again after it has been told to stop.
    EXPECT_THROW(static_cast<void>(read.draw([&checks] { return ++checks == 4; })), OperationCancelledException);
    EXPECT_EQ(checks, 4);

    // Once when the cost is known, then before each primitive.
    checks = 0;
    const QImage image = read.draw([&checks] {
        ++checks;
        return false;
    });
    // One question for the cost and ten for the ten lines. An answer of no every time lets the
    // drawing finish.
    EXPECT_EQ(checks, 11);
    EXPECT_FALSE(image.isNull());
}

TEST(DxfCancelTest, ACancelledTokenStopsTheImportOfADrawing)
{
    CancellationToken token;
    token.cancel();
    EXPECT_THROW(FloorPlanImportService::prepareDxf(drawing(line(0, 0, 10, 10)), token), OperationCancelledException);
    // The same text with a fresh token passes, so the exception above comes from the cancellation
    // and not from the drawing.
    EXPECT_NO_THROW(FloorPlanImportService::prepareDxf(drawing(line(0, 0, 10, 10)), CancellationToken()));
}

TEST(DxfCancelTest, ReadingAsksBeforeEachChunkAndStopsAtTheFirstYes)
{
    QStringList body;
    for (int i = 0; i < 20; ++i)
        body += line(0, i, 10, 10 - i);
    const QByteArray text = drawing(body);
    constexpr qsizetype kChunk = 64;
    // Division rounded up, since a last chunk that is only partly filled is asked about too: 130
    // bytes would make 3 chunks of 64.
    const qsizetype chunks = (text.size() + kChunk - 1) / kChunk;
    // Leaves chunks unread after the fifth question, so stopping there really happens in the
    // middle of the text.
    ASSERT_GT(chunks, 8);

    int checks = 0;
    EXPECT_THROW(static_cast<void>(DxfDrawing::read(text, kChunk, [&checks] { return ++checks == 5; })),
        OperationCancelledException);
    EXPECT_EQ(checks, 5);

    checks = 0;
    const DxfDrawing read = DxfDrawing::read(text, kChunk, [&checks] {
        ++checks;
        return false;
    });
    // Exactly one question for each chunk, with none added before or after the reading.
    EXPECT_EQ(checks, chunks);
    EXPECT_EQ(read.primitives(), DxfDrawing::read(text).primitives());
}

// The import asks its token while it reads the text: a cancelled one stops it before the reading
// could fail (this text has nothing to draw) or go on.
TEST(DxfCancelTest, ACancelledTokenStopsTheImportWhileItReads)
{
    const QByteArray nothingToDraw = kEntitiesStart + kEnd;
    // Shows that this text fails by itself. With the cancelled token the same text must give the
    // cancellation instead, so the token is asked before the reader can report that nothing is
    // drawable.
    EXPECT_THROW(FloorPlanImportService::prepareDxf(nothingToDraw, CancellationToken()), FloorPlanImportException);
    CancellationToken token;
    token.cancel();
    EXPECT_THROW(FloorPlanImportService::prepareDxf(nothingToDraw, token), OperationCancelledException);
}

} // namespace

// A line carried through many small chunks is searched once, not again for every chunk.
TEST(DxfReaderLongLineTest, ReadsALineCarriedThroughThousandsOfChunks)
{
    const QByteArray drawingText = dxf_fixtures::drawing(dxf_fixtures::line(0, 0, 10, 10));
    // A comment pair whose value is 4 MiB long, before the drawing.
    const QByteArray text = "999\n" + QByteArray(4 * 1024 * 1024, 'c') + "\n" + drawingText;
    const DxfDrawing drawing = DxfDrawing::read(text, 64);
    EXPECT_EQ(drawing.primitives(), DxfDrawing::read(drawingText).primitives());
}
