/*
 * Checks the text helpers behind export file names: one turns a caption into a plain ASCII slug,
 * one writes a time stamp, one cuts text to a byte limit and one fits a path to the chosen image
 * format. The tests call these functions directly, mostly through tables of input and expected
 * result. Rows use EXPECT, so a failing row prints its input and the rest of the table still runs.
 */
#include "src/export/viewer_export_names.h"

#include <gtest/gtest.h>

namespace {

// Separators between words collapse into one dash, so " – " gives "-", and none stays at either
// end. Đ becomes d, but Ä is dropped rather than turned into a.
TEST(AsciiSlug, KeepsOnlyLowerCaseAsciiLettersAndDigitsJoinedBySingleDashes)
{
    struct Case
    {
        const char *text;
        const char *slug;
    };
    const Case cases[] = {
        { "Kuhinja – južna stena", "kuhinja-juzna-stena" },
        { "Đurđevac 2", "durdevac-2" },
        { "ČŠŽĆĐ čšžćđ", "cszcd-cszcd" },
        { "Ärger", "rger" },
        { "  - A -  ", "a" },
        { "IMG_0001.jpg", "img-0001-jpg" },
        { "???", "fotografija" },
        { "", "fotografija" },
    };
    for (const Case &c : cases)
        EXPECT_EQ(asciiSlug(QString::fromUtf8(c.text), QStringLiteral("fotografija")), QString::fromUtf8(c.slug))
            << c.text;
}

TEST(AsciiSlug, FallsBackToTheCallersWord)
{
    EXPECT_EQ(asciiSlug(QStringLiteral("!!"), QStringLiteral("projekt")), QStringLiteral("projekt"));
}

// Padding keeps the stamp 15 characters long, so stamps sort as text in order of time.
TEST(ExportTimestamp, WritesTheLocalTimeAsDateDashTimeWithTwoDigitFields)
{
    EXPECT_EQ(exportTimestamp(QDateTime(QDate(2026, 3, 5), QTime(7, 8, 9))), QStringLiteral("20260305-070809"));
    EXPECT_EQ(exportTimestamp(QDateTime(QDate(2026, 12, 31), QTime(23, 59, 58))), QStringLiteral("20261231-235958"));
}

} // namespace

// The limit counts UTF-8 bytes, not QString's UTF-16 units. "a" plus the emoji needs 1 + 4 = 5
// bytes, so a limit of 4 drops the whole emoji instead of splitting its surrogate pair.
TEST(LeftWithinUtf8Bytes, CutsBetweenCharactersToTheByteLimit)
{
    struct Case
    {
        QString text;
        qsizetype maxBytes;
        QString expected;
    };
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // 4 bytes, a surrogate pair
    for (const Case &c : { Case { QStringLiteral("abc"), 3, QStringLiteral("abc") },
             Case { QStringLiteral("abc"), 2, QStringLiteral("ab") },
             Case { QString::fromUtf8("a\xC5\xBE"), 2, QStringLiteral("a") }, // ž is 2 bytes
             Case { QString::fromUtf8("a\xC5\xBE"), 3, QString::fromUtf8("a\xC5\xBE") },
             Case { QStringLiteral("a") + emoji, 4, QStringLiteral("a") },
             Case { QStringLiteral("a") + emoji, 5, QStringLiteral("a") + emoji },
             Case { QString::fromUtf8("\xE2\x82\xAC"), 2, QString() }, // € is 3 bytes
             Case { QStringLiteral("abc"), 0, QString() } }) {
        EXPECT_EQ(leftWithinUtf8Bytes(c.text, c.maxBytes), c.expected) << c.text.toStdString() << " " << c.maxBytes;
    }
}

namespace {

// A known extension is replaced, while ".v2" counts as part of the name and gets ".png" after it.
// An extension that already fits keeps its spelling, and JPEG fits jpg. A dot in a folder name is
// ignored, and a path with no file name comes back unchanged.
TEST(ExportPathWithFormatExtension, GivesTheFileTheExtensionOfTheChosenFormat)
{
    struct Case
    {
        const char *path;
        const char *format;
        const char *expected;
    };
    const Case cases[] = {
        { "/tmp/x.png", "jpg", "/tmp/x.jpg" },
        { "/tmp/x.PNG", "jpg", "/tmp/x.jpg" },
        { "/tmp/x.jpg", "png", "/tmp/x.png" },
        { "/tmp/x.jpeg", "pdf", "/tmp/x.pdf" },
        { "/tmp/x.pdf", "png", "/tmp/x.png" },
        { "/tmp/x.jpg", "jpg", "/tmp/x.jpg" },
        { "/tmp/x.JPEG", "jpg", "/tmp/x.JPEG" },
        { "/tmp/x.Png", "png", "/tmp/x.Png" },
        { "/tmp/x", "jpg", "/tmp/x.jpg" },
        { "/tmp/x.", "jpg", "/tmp/x.jpg" },
        { "/tmp/načrt.v2", "png", "/tmp/načrt.v2.png" },
        { "/tmp/mapa.png/x", "jpg", "/tmp/mapa.png/x.jpg" },
        { "/tmp/", "jpg", "/tmp/" },
        { "", "jpg", "" },
    };
    for (const Case &c : cases)
        EXPECT_EQ(exportPathWithFormatExtension(QString::fromUtf8(c.path), QString::fromLatin1(c.format)),
            QString::fromUtf8(c.expected))
            << c.path << " as " << c.format;
}

} // namespace
