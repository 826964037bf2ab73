/*
 * Checks that the bundled fonts register, unpack from WOFF correctly and are really the ones Qt
 * draws with. Unpacked files are compared field by field with their WOFF directory, while drawing
 * is judged by counting dark pixels in small images. Font registration is shared by the whole
 * process, so tests that need the fonts register them again themselves and rely on repeated calls
 * being harmless.
 */
#include "resources/bundled_fonts.h"
#include "resources/bundled_weight_faces.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {

// A file that cannot be opened gives empty bytes, the same as an empty file.
QByteArray resource(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Does no bounds check: the caller must make sure that four bytes exist at this position.
quint32 be32(const QByteArray &bytes, qsizetype at)
{
    return qFromBigEndian<quint32>(bytes.constData() + at);
}

// The sfnt checksum of a table: the sum of its big-endian words, the last one padded with zeros
// ("head" counts with its whole-file adjustment at zero).
quint32 tableChecksum(QByteArray table, quint32 tag)
{
    // Bytes 8 to 11 hold the adjustment, which is computed from the finished file and so cannot be
    // part of the table's own sum. The table is taken by value, so clearing them leaves the
    // caller's data alone.
    if (tag == 0x68656164 && table.size() >= 12)
        table.replace(8, 4, QByteArray(4, '\0'));
    // A 10-byte table gets 2 zeros. The outer remainder turns 4 into 0, so an 8-byte table gets
    // none.
    table.append(QByteArray((4 - table.size() % 4) % 4, '\0'));
    quint32 sum = 0;
    // The unsigned sum wraps at 32 bits, which is how sfnt checksums are defined.
    for (qsizetype at = 0; at < table.size(); at += 4)
        sum += be32(table, at);
    return sum;
}

// How many pixels of `glyph` drawn in `family` at `pixelSize` are dark.
int inkedPixels(const QString &family, char32_t glyph, int pixelSize)
{
    // Twice the pixel size each way leaves room around the centred glyph.
    QImage image(pixelSize * 2, pixelSize * 2, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(family);
    font.setPixelSize(pixelSize);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(image.rect(), Qt::AlignCenter, QString::fromUcs4(&glyph, 1));
    // Painting has to be finished before the image's pixels are read.
    painter.end();
    int inked = 0;
    // Each comparison adds 0 or 1. Pixels of grey 128 or lighter, such as faint antialiased edges,
    // do not count.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            inked += qGray(image.pixel(x, y)) < 128;
    return inked;
}

} // namespace

// QFontInfo reports the font that was matched, not the one asked for, so a silent fallback to
// another font shows up as a different family name.
TEST(BundledFonts, RegisterEveryFileAndAnswerTheLabelFamilyWithTheShippedFont)
{
    EXPECT_TRUE(registerBundledFonts());
    EXPECT_EQ(QFontInfo(QFont(kSketchLabelFontFamily)).family(), QStringLiteral("Source Sans Pro"));
    EXPECT_EQ(QFontInfo(QFont(kMaterialIconsOutlinedFamily)).family(), kMaterialIconsOutlinedFamily);
    EXPECT_EQ(QFontInfo(QFont(kMaterialIconsRoundFamily)).family(), kMaterialIconsRoundFamily);
}

// The count is taken after the first registration and must not move through a second registration
// or drawing at several sizes. Each glyph needs more dark pixels than its size, for example over
// 48 at 48 px, so a blank result fails.
TEST(BundledFonts, UnpackEachWoffFileOnceWhateverIsDrawnLater)
{
    ASSERT_TRUE(registerBundledFonts());
    const int decodes = bundledFontDecodeCount();
    EXPECT_EQ(decodes, 2) << "the two icon fonts, once each";
    EXPECT_TRUE(registerBundledFonts());
    // The home glyph at the sizes the frame uses: every size is a font engine of its own.
    for (const int size : {15, 17, 20, 21, 48})
        for (const QString &family : {kMaterialIconsOutlinedFamily, kMaterialIconsRoundFamily})
            EXPECT_GT(inkedPixels(family, 0xE88A, size), size) << family.toStdString() << " at " << size;
    EXPECT_EQ(bundledFontDecodeCount(), decodes);
}

// Walks the WOFF directory and the unpacked sfnt directory side by side, then loads the result as
// a font.
TEST(BundledFonts, AWoffFileUnpacksToTheTablesItsDirectoryDescribes)
{
    const QByteArray woff = resource(QStringLiteral(":/fonts/material-icons-outlined.woff"));
    ASSERT_TRUE(woff.startsWith("wOFF"));
    const QByteArray sfnt = sfntFromWoff(woff);
    ASSERT_FALSE(sfnt.isEmpty());

    EXPECT_EQ(be32(sfnt, 0), be32(woff, 4)) << "the flavour leads the file";
    const int tables = qFromBigEndian<quint16>(sfnt.constData() + 4);
    // Must hold before the loop, which uses one index for both directories.
    ASSERT_EQ(tables, qFromBigEndian<quint16>(woff.constData() + 12));
    EXPECT_EQ(sfnt.size(), qsizetype(be32(woff, 16))) << "the total size the WOFF header gives";
    for (int i = 0; i < tables; ++i) {
        // Sfnt records are 16 bytes after a 12-byte header, WOFF entries 20 bytes after a 44-byte
        // one. For i = 2 the record is at 44 and the entry at 84.
        const qsizetype record = 12 + i * 16;
        const quint32 tag = be32(sfnt, record);
        const quint32 offset = be32(sfnt, record + 8);
        const quint32 length = be32(sfnt, record + 12);
        EXPECT_EQ(tag, be32(woff, 44 + i * 20));
        EXPECT_EQ(offset % 4, 0u);
        // Stops here because mid() would quietly shorten a table that runs past the end.
        ASSERT_LE(qsizetype(offset + length), sfnt.size());
        EXPECT_EQ(tableChecksum(sfnt.mid(offset, length), tag), be32(sfnt, record + 4))
            << "table " << QByteArray::fromRawData(sfnt.constData() + record, 4).toStdString();
    }

    // The unpacked data is a font of its own with the icon family.
    const int id = QFontDatabase::addApplicationFontFromData(sfnt);
    ASSERT_GE(id, 0);
    EXPECT_EQ(QFontDatabase::applicationFontFamilies(id).value(0), kMaterialIconsOutlinedFamily);
    // Takes the extra copy out of the process-wide font database, so later tests do not match
    // against it.
    QFontDatabase::removeApplicationFont(id);
}

// Starts from a file that does unpack, so each damaged copy fails because of its own damage.
TEST(BundledFonts, DataThatIsNotAWellFormedWoffFileGivesNothing)
{
    const QByteArray woff = resource(QStringLiteral(":/fonts/material-icons-round.woff"));
    ASSERT_FALSE(sfntFromWoff(woff).isEmpty());

    QByteArray badTable = woff;
    const quint32 firstOffset = be32(woff, 44 + 4);
    const quint32 firstPacked = be32(woff, 44 + 8);
    // WOFF stores a table uncompressed when packing does not shrink it; overwriting bytes there
    // would not break any compressed stream.
    ASSERT_LT(firstPacked, be32(woff, 44 + 12)) << "the first table is compressed";
    // Overwrites the start of the zlib stream, so it cannot be inflated, while all lengths and
    // offsets stay valid.
    badTable.replace(firstOffset, 8, QByteArray(8, '\xff'));

    QByteArray pastTheEnd = woff;
    // Moves the first table's offset to four bytes before the end, so a longer table runs out of
    // the file although the file's size is unchanged.
    qToBigEndian<quint32>(quint32(woff.size()) - 4, pastTheEnd.data() + 44 + 4);

    // The cuts land in different parts: 30 bytes is short of the 44-byte header, and 60 ends
    // inside the first directory entry, which runs to 64.
    const struct
    {
        const char *name;
        QByteArray data;
    } cases[] = {
        {"empty", {}},
        {"a TrueType file", resource(QStringLiteral(":/fonts/SourceSansPro-Regular.ttf"))},
        {"cut inside the header", woff.left(30)},
        {"cut inside the table directory", woff.left(60)},
        {"cut inside the tables", woff.left(woff.size() / 2)},
        {"a broken compressed table", badTable},
        {"a table beyond the end", pastTheEnd},
    };
    for (const auto &c : cases)
        EXPECT_TRUE(sfntFromWoff(c.data).isEmpty()) << c.name;
}

namespace {

// Dark pixels of `text` drawn in `family` at `weight`, 20 px.
int inkedText(const QString &family, int weight, const QString &text)
{
    QImage image(240, 40, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(family);
    font.setPixelSize(20);
    font.setWeight(QFont::Weight(weight));
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(image.rect(), Qt::AlignCenter, text);
    painter.end();
    int inked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            inked += qGray(image.pixel(x, y)) < 128;
    return inked;
}

} // namespace

// Asks for the faces, then proves them twice: by the weight Qt reports for the matched font and by
// the ink it draws.
TEST(BundledWeightFaces, DrawSemiBoldAndExtraBoldTextWithFacesOfTheirOwnWeight)
{
    // Another family is left alone and does not use up the one registration.
    EXPECT_TRUE(registerBundledWeightFaces(QStringLiteral("DejaVu Sans")).isEmpty());
    // The list may be empty; whatever it holds must be 600 or 800.
    const QList<int> added = registerBundledWeightFaces(kBundledWeightFamily);
    for (const int weight : added)
        EXPECT_TRUE(weight == 600 || weight == 800) << weight;
    EXPECT_TRUE(registerBundledWeightFaces(kBundledWeightFamily).isEmpty()) << "once per process";

    // Each weight finds a face of exactly that weight, and the strokes thicken step by step.
    const QString text = QStringLiteral("Pritličje 1.");
    // Starting at zero makes weight 400 prove that it draws something; each later weight must then
    // beat the one before.
    int previousInk = 0;
    for (const int weight : {400, 600, 700, 800}) {
        QFont font(kBundledWeightFamily);
        font.setPixelSize(20);
        font.setWeight(QFont::Weight(weight));
        EXPECT_EQ(QFontInfo(font).family(), kBundledWeightFamily);
        EXPECT_EQ(QFontInfo(font).weight(), weight);
        const int ink = inkedText(kBundledWeightFamily, weight, text);
        EXPECT_GT(ink, previousInk) << "weight " << weight;
        previousInk = ink;
    }
}

// The weight faces are chosen before any font is loaded, so the family text resolves to is worked out
// without loading one; it must be the family Qt then draws with.
TEST(BundledWeightFaces, TheResolvedFamilyIsTheOneQtDrawsWith)
{
    // Registered first so that the installed family can be found whatever fonts the machine has.
    ASSERT_TRUE(registerBundledFonts());
    const QString installed = QStringLiteral("Source Sans Pro"); // bundled, so present everywhere
    const QString missing = QStringLiteral("Zorvel Missing Family");
    // Covers a long fallback list, a missing name before a present one, a name in the wrong case,
    // generic families, and a list with no match at all.
    const QList<QStringList> cases {
        { QStringLiteral("Segoe UI Variable"), QStringLiteral("Segoe UI"), QStringLiteral("Arial"),
            QStringLiteral("sans-serif") },
        { missing, installed },
        { installed.toLower() },
        { QStringLiteral("serif") },
        { QStringLiteral("monospace") },
        { missing, QStringLiteral("serif") },
        { missing },
    };
    for (const QStringList &families : cases) {
        SCOPED_TRACE(families.join(QStringLiteral(", ")).toStdString());
        QFont font;
        font.setFamilies(families);
        font.setPixelSize(14);
        const QString resolved = resolvedFontFamily(font);
        EXPECT_FALSE(resolved.isEmpty());
        // Compared with Qt's own answer rather than a fixed name, since generic and missing
        // families resolve differently from machine to machine.
        EXPECT_EQ(resolved, QFontInfo(font).family());
    }
}
