#include "contract/text_rules.h"

#include <gtest/gtest.h>

TEST(TextRules, TrimmingRemovesUnicodeWhiteSpaceAndByteOrderMark)
{
    const QString text = QStringLiteral("\uFEFF\u00A0 \t Stene\u3000\n\u2009");
    EXPECT_EQ(trimmedText(text), QStringLiteral("Stene"));
    EXPECT_EQ(trimmedLength(text), 5);
    EXPECT_TRUE(isBlankText(QStringLiteral(" \uFEFF\u2028 ")));
    EXPECT_FALSE(isBlankText(QStringLiteral(" x ")));
}

TEST(TextRules, LengthsCountUtf16CodeUnitsAfterTrimming)
{
    // One emoji outside the basic plane is two code units.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    EXPECT_EQ(trimmedLength(QString(u' ' + emoji + u' ')), 2);
    EXPECT_TRUE(hasTrimmedLengthWithin(QString(40, u'a') + QStringLiteral("  "), 1, 40));
    EXPECT_FALSE(hasTrimmedLengthWithin(QString(41, u'a'), 1, 40));
    EXPECT_FALSE(hasTrimmedLengthWithin(QStringLiteral("   "), 1, 40));
}

TEST(TextRules, ControlCharactersAreC0AndDelete)
{
    EXPECT_TRUE(containsControlCharacter(QStringLiteral("a\tb")));
    EXPECT_TRUE(containsControlCharacter(QStringLiteral("a\u007Fb")));
    EXPECT_FALSE(containsControlCharacter(QStringLiteral("a\u0080b čšž")));
}
