#include "src/export/viewer_export_names.h"

#include <gtest/gtest.h>

namespace {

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

TEST(ExportTimestamp, WritesTheLocalTimeAsDateDashTimeWithTwoDigitFields)
{
    EXPECT_EQ(exportTimestamp(QDateTime(QDate(2026, 3, 5), QTime(7, 8, 9))), QStringLiteral("20260305-070809"));
    EXPECT_EQ(exportTimestamp(QDateTime(QDate(2026, 12, 31), QTime(23, 59, 58))), QStringLiteral("20261231-235958"));
}

} // namespace
