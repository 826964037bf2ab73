/*
 * Checks the Slovenian rules for counted nouns and for sorting names. slovenianCount joins a
 * number with the noun form that fits it, and the noun sets come from functions such as
 * slovenianMembers. Sorting is checked twice over the same names, through slovenianCompare and
 * through prebuilt SlovenianSortKey objects, and both must give the same order.
 */
#include "contract/slovenian_text.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

TEST(SlovenianText, ACountTakesTheFormItsLastTwoDigitsChoose)
{
    // The last two digits decide: 101 ends in 01 and takes the form of 1, while 111 ends in 11 and
    // takes the form of 5. A negative count goes by its size, so -2 reads like 2.
    const struct
    {
        qint64 count;
        const char *members;
        const char *projects;
        const char *invitations;
    } cases[] = {
        { 0, "0 članov", "0 projektov", "0 povabil" },
        { 1, "1 član", "1 projekt", "1 povabilo" },
        { 2, "2 člana", "2 projekta", "2 povabili" },
        { 3, "3 člani", "3 projekti", "3 povabila" },
        { 4, "4 člani", "4 projekti", "4 povabila" },
        { 5, "5 članov", "5 projektov", "5 povabil" },
        { 11, "11 članov", "11 projektov", "11 povabil" },
        { 12, "12 članov", "12 projektov", "12 povabil" },
        { 101, "101 član", "101 projekt", "101 povabilo" },
        { 102, "102 člana", "102 projekta", "102 povabili" },
        { 103, "103 člani", "103 projekti", "103 povabila" },
        { 111, "111 članov", "111 projektov", "111 povabil" },
        { -2, "-2 člana", "-2 projekta", "-2 povabili" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(slovenianCount(c.count, slovenianMembers()), QString::fromUtf8(c.members));
        EXPECT_EQ(slovenianCount(c.count, slovenianProjects()), QString::fromUtf8(c.projects));
        EXPECT_EQ(slovenianCount(c.count, slovenianInvitations()), QString::fromUtf8(c.invitations));
    }
    // The last digit alone is not enough: 21 ends in 1 but takes the form of 5.
    EXPECT_EQ(slovenianCount(21, slovenianPhotos()), QStringLiteral("21 fotografij"));
    // Here of gives the word without the number.
    EXPECT_EQ(slovenianWaits().of(2), QStringLiteral("čakata"));
}

TEST(SlovenianText, NamesSortWithCaronLettersAfterTheirBaseLettersAndCaseOnlyBreaksTies)
{
    QStringList names { QStringLiteral("Žaba"), QStringLiteral("zebra"), QStringLiteral("Šola"), QStringLiteral("Sonce"),
        QStringLiteral("čebula"), QStringLiteral("Cesta"), QStringLiteral("Dom"), QStringLiteral("cesta"),
        QStringLiteral("ana@x.si"), QStringLiteral("Ana") };
    // std::sort needs a strict order, so equal names must give false; hence the test for less than
    // zero.
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) { return slovenianCompare(a, b) < 0; });
    const QStringList expected { QStringLiteral("Ana"), QStringLiteral("ana@x.si"), QStringLiteral("Cesta"),
        QStringLiteral("cesta"), QStringLiteral("čebula"), QStringLiteral("Dom"), QStringLiteral("Sonce"),
        QStringLiteral("Šola"), QStringLiteral("zebra"), QStringLiteral("Žaba") };
    EXPECT_EQ(names, expected);
    // Keys made once per name order the same list alike.
    std::reverse(names.begin(), names.end());
    // The list was reversed first, so this sort cannot pass by leaving the names where they were.
    std::vector<std::pair<SlovenianSortKey, QString>> keyed;
    for (const QString &name : names)
        keyed.emplace_back(SlovenianSortKey(name), name);
    std::sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first.compare(b.first) < 0; });
    QStringList byKeys;
    for (const auto &entry : keyed)
        byKeys.append(entry.second);
    EXPECT_EQ(byKeys, expected);
    EXPECT_EQ(slovenianCompare(QStringLiteral("Hiša"), QStringLiteral("Hiša")), 0);
    // Names that differ only in case are not equal, which gives Cesta and cesta a fixed order even
    // though std::sort is not stable.
    EXPECT_NE(slovenianCompare(QStringLiteral("hiša"), QStringLiteral("Hiša")), 0);
}

} // namespace
