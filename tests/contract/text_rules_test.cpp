/*
 * Checks the text rules for trimming, length limits, control characters and invisible characters.
 * Lengths are taken after trimming and counted in UTF-16 code units. The two character checks
 * differ in reach: containsControlCharacter is the narrow one, and containsInvisibleCharacter also
 * covers formatting characters, separators and unpaired surrogates.
 */
#include "contract/text_rules.h"

#include <gtest/gtest.h>

TEST(TextRules, TrimmingRemovesUnicodeWhiteSpaceAndByteOrderMark)
{
    // Unicode does not class U+FEFF as white space, so trimming has to handle it besides the usual
    // space test.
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
    // The first text has 42 units but 40 after trimming, so it just fits the inclusive limit.
    // Blank text trims to 0 and misses the minimum of 1.
    EXPECT_TRUE(hasTrimmedLengthWithin(QString(40, u'a') + QStringLiteral("  "), 1, 40));
    EXPECT_FALSE(hasTrimmedLengthWithin(QString(41, u'a'), 1, 40));
    EXPECT_FALSE(hasTrimmedLengthWithin(QStringLiteral("   "), 1, 40));
}

TEST(TextRules, ControlCharactersAreC0AndDelete)
{
    EXPECT_TRUE(containsControlCharacter(QStringLiteral("a\tb")));
    EXPECT_TRUE(containsControlCharacter(QStringLiteral("a\u007Fb")));
    // U+0080 is a C1 control, which this check lets through although containsInvisibleCharacter
    // reports it.
    EXPECT_FALSE(containsControlCharacter(QStringLiteral("a\u0080b čšž")));
}

TEST(TextRules, InvisibleCharactersAreControlsFormattingSeparatorsAndHalfPairs)
{
    struct Case
    {
        const char *name;
        QString text;
        bool invisible;
    };
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    // A whole surrogate pair has to be judged as one code point: the emoji passes, the tag
    // character is reported, and either half alone is reported too. The no-break space is not
    // counted as invisible.
    const Case cases[] = {
        { "plain address", QStringLiteral("bor.kovac@example.com"), false },
        { "Slovenian letters", QStringLiteral("čšž@zorvel.si"), false },
        { "emoji", QStringLiteral("a") + emoji + QStringLiteral("@b.si"), false },
        { "no-break space", QStringLiteral("a\u00A0b"), false },
        { "tab", QStringLiteral("a\tb"), true },
        { "delete", QStringLiteral("a\u007Fb"), true },
        { "C1 control U+0080", QStringLiteral("a\u0080b"), true },
        { "C1 CSI U+009B", QStringLiteral("a\u009Bb"), true },
        { "soft hyphen", QStringLiteral("a\u00ADb"), true },
        { "zero-width space", QStringLiteral("a\u200Bb"), true },
        { "right-to-left override", QStringLiteral("a\u202Eb"), true },
        { "word joiner", QStringLiteral("a\u2060b"), true },
        { "byte-order mark", QStringLiteral("\uFEFFab"), true },
        { "line separator", QStringLiteral("a\u2028b"), true },
        { "paragraph separator", QStringLiteral("a\u2029b"), true },
        { "tag character (outside the basic plane)", QStringLiteral("a") + QString::fromUtf8("\xF3\xA0\x80\x81"), true },
        { "lone high surrogate", QStringLiteral("a") + QChar(0xD83D) + QStringLiteral("b"), true },
        { "lone low surrogate", QChar(0xDE00) + QStringLiteral("b"), true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(containsInvisibleCharacter(c.text), c.invisible);
    }
}
