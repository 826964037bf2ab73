/*
 * Doubles become text through std::to_chars, which ignores the locale; the fixed form first prints
 * the exact value in full and then rounds that text by hand.
 */
#include "contract/decimal_format.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string>

QString formatFixedDecimal(double value, int decimals)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-Infinity") : QStringLiteral("Infinity");
    decimals = std::max(decimals, 0);

    // A finite double m*2^e has at most -e fractional decimal digits, so printing that many is exact.
    int exponent = 0;
    std::frexp(value, &exponent);
    const int exactDigits = std::clamp(53 - exponent, 0, 1100);
    // The extra digit guarantees a point and a digit to round by, even with no decimals.
    const int precision = std::max(decimals + 1, exactDigits);

    std::array<char, 1500> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(value),
                                      std::chars_format::fixed, precision);
    std::string digits(buffer.data(), result.ptr);

    const std::size_t point = digits.find('.');
    const std::size_t keepEnd = decimals == 0 ? point : point + 1 + std::size_t(decimals);
    // Because the digits are exact, the first dropped one decides alone: 1.005 is stored slightly
    // below that, so two decimals give "1.00".
    const bool roundUp = digits[point + 1 + std::size_t(decimals)] >= '5';
    digits.resize(keepEnd);
    // The carry runs left through nines and past the point: 9.96 with one decimal is cut to "9.9",
    // turns into "0.0" and gains a leading 1, "10.0".
    if (roundUp) {
        int i = int(digits.size()) - 1;
        for (; i >= 0; --i) {
            if (digits[std::size_t(i)] == '.')
                continue;
            if (digits[std::size_t(i)] == '9') {
                digits[std::size_t(i)] = '0';
                continue;
            }
            ++digits[std::size_t(i)];
            break;
        }
        if (i < 0)
            digits.insert(digits.begin(), '1');
    }
    // The sign survives rounding to zero: -0.4 without decimals gives "-0".
    if (std::signbit(value))
        digits.insert(digits.begin(), '-');
    return QString::fromLatin1(digits.data(), qsizetype(digits.size()));
}

QString formatShortestDouble(double value)
{
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return QString::fromLatin1(buffer.data(), result.ptr - buffer.data());
}
