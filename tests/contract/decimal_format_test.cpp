/*
 * Pins the two number writers: one with a fixed count of decimals, whose rounding looks at the
 * double actually stored, and one that writes the shortest text that reads back as the same
 * double.
 */
#include "contract/decimal_format.h"

#include <gtest/gtest.h>

#include <limits>

TEST(DecimalFormat, RoundsTheExactDoubleWithHalvesAwayFromZero)
{
    struct Case
    {
        double value;
        int decimals;
        const char *expected;
    };
    // 1.125 and 0.125 are exact in binary, so they are true halves and move away from zero; 9.995
    // is stored slightly below its half and stays at 9.99.
    const Case cases[] = {
        {2.5, 0, "3"},          {1.125, 2, "1.13"},   {-2.5, 0, "-3"},     {0.5, 0, "1"},
        {1.5, 0, "2"},          {1234.5, 0, "1235"},  {123.4, 1, "123.4"}, {2.5, 2, "2.50"},
        {1.005, 2, "1.00"}, // 1.005 is stored a little below the half
        {0.125, 2, "0.13"},     {9.995, 2, "9.99"},   {99.5, 0, "100"},    {0.0, 2, "0.00"},
        {1e-7, 3, "0.000"},     {123456789.0, 0, "123456789"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(formatFixedDecimal(c.value, c.decimals), QString::fromLatin1(c.expected))
            << c.value << " with " << c.decimals << " decimals";
}

TEST(DecimalFormat, NonFiniteValuesHaveNames)
{
    EXPECT_EQ(formatFixedDecimal(std::numeric_limits<double>::quiet_NaN(), 1), QStringLiteral("NaN"));
    EXPECT_EQ(formatFixedDecimal(-std::numeric_limits<double>::infinity(), 1), QStringLiteral("-Infinity"));
}

TEST(DecimalFormat, ShortestDoubleReadsBackExactly)
{
    EXPECT_EQ(formatShortestDouble(0.1), QStringLiteral("0.1"));
    EXPECT_EQ(formatShortestDouble(3.0), QStringLiteral("3"));
    // This sum is not the double nearest to 0.3, so the text "0.3" would fail.
    const double value = 0.1 + 0.2;
    EXPECT_EQ(formatShortestDouble(value).toDouble(), value);
}
