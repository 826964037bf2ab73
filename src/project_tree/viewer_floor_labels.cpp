/*
 * Shortens Slovenian and English floor names to the labels of a floor switcher.
 * viewerFloorLevelLabels passes each name to floorLabel, which tries its rules in a fixed order
 * and returns at the first that fits: fixed letters, digits, a written Roman numeral, an ordinal
 * word, initials, and last the running count. The count lives in viewerFloorLevelLabels and is
 * advanced through a callback, so a label can depend on the levels before it.
 */
#include "src/project_tree/viewer_floor_labels.h"

#include <QRegularExpression>

#include <array>
#include <functional>
#include <utility>

namespace {

// Takes off the largest numeral that still fits until nothing is left: 1994 gives M, CM, XC and
// IV. Zero and negative numbers would give an empty string, so floorLabel deals with them before
// it calls this.
QString roman(qint64 n)
{
    if (n > 3999)
        return QString::number(n);
    // The values must stay in descending order with the subtractive pairs between them; without
    // the entry for 9, the number 9 would come out as VIIII.
    static constexpr std::array<std::pair<int, const char *>, 13> numerals { {
        { 1000, "M" },
        { 900, "CM" },
        { 500, "D" },
        { 400, "CD" },
        { 100, "C" },
        { 90, "XC" },
        { 50, "L" },
        { 40, "XL" },
        { 10, "X" },
        { 9, "IX" },
        { 5, "V" },
        { 4, "IV" },
        { 1, "I" },
    } };
    QString result;
    for (const auto &[value, letters] : numerals) {
        while (n >= value) {
            result += QLatin1String(letters);
            n -= value;
        }
    }
    return result;
}

bool startsWithAny(const QString &text, std::initializer_list<const char *> prefixes)
{
    for (const char *prefix : prefixes) {
        if (text.startsWith(QString::fromUtf8(prefix)))
            return true;
    }
    return false;
}

bool equalsAny(const QString &text, std::initializer_list<const char *> words)
{
    for (const char *word : words) {
        if (text == QString::fromUtf8(word))
            return true;
    }
    return false;
}

QString floorLabel(const QString &name, const std::function<int()> &nextFallback)
{
    const QString text = name.trimmed().toLower();
    if (startsWithAny(text, { "pritlič", "pritlic" }) || equalsAny(text, { "p", "ground floor" }))
        return QStringLiteral("P");
    if (startsWithAny(text, { "klet" }) || equalsAny(text, { "k" }))
        return QStringLiteral("K");
    if (startsWithAny(text, { "mansard", "podstreš", "podstres" }) || equalsAny(text, { "m", "attic" }))
        return QStringLiteral("M");

    // The count is taken before the remaining rules run, so a level labelled by its digits uses
    // one up too: "Klet", "1" and "Etaža" become K, I. and II.
    const int fallback = nextFallback();

    static const QRegularExpression number(QStringLiteral("-?[0-9]+"));
    // The first run of digits anywhere in the name decides, so "floor 2b" gives II., while "-1"
    // stays as it is, without a dot.
    const QRegularExpressionMatch numberMatch = number.match(text);
    if (numberMatch.hasMatch()) {
        bool ok = false;
        const qint64 value = numberMatch.captured(0).toLongLong(&ok);
        if (ok) {
            if (value == 0)
                return QStringLiteral("P");
            if (value < 0)
                return QString::number(value);
            return roman(value) + QLatin1Char('.');
        }
        // Too many digits for a number: the digits themselves, as a numeral above 3999 would be.
        const QString digits = numberMatch.captured(0);
        return digits.startsWith(QLatin1Char('-')) ? digits : digits + QLatin1Char('.');
    }

    // The dot is required, so a plain word made of these letters is not read as a numeral. The
    // letters are copied without checking that they form a well-built numeral.
    static const QRegularExpression romanNumeral(
        QStringLiteral("^(?:nadstropje\\s+)?([ivxlcdm]+)\\.(?:\\s|$)"), QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch romanMatch = romanNumeral.match(text);
    if (romanMatch.hasMatch())
        return romanMatch.captured(1).toUpper() + QLatin1Char('.');

    static const std::array<std::pair<const char *, int>, 12> ordinals { {
        { "prv", 1 },
        { "drug", 2 },
        { "tret", 3 },
        { "četrt", 4 },
        { "cetrt", 4 },
        { "pet", 5 },
        { "šest", 6 },
        { "sest", 6 },
        { "sedm", 7 },
        { "osm", 8 },
        { "devet", 9 },
        { "deset", 10 },
    } };
    // No prefix in the table begins another one, so the order of the entries does not affect the
    // result.
    for (const auto &[prefix, value] : ordinals) {
        if (text.startsWith(QString::fromUtf8(prefix)))
            return roman(value) + QLatin1Char('.');
    }

    const bool namesStorey = text.contains(QStringLiteral("nadstrop")) || text.contains(QString::fromUtf8("etaž"))
        || text.contains(QStringLiteral("etaz"));
    if (!namesStorey && !text.isEmpty()) {
        static const QRegularExpression blanks(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
        const QStringList words = name.trimmed().split(blanks, Qt::SkipEmptyParts);
        // Takes a whole code point, so a character stored as a surrogate pair is not cut in half.
        // The word must not be empty.
        const auto firstCodePoint = [](const QString &word) {
            const int length = word.at(0).isHighSurrogate() && word.size() > 1 ? 2 : 1;
            return word.left(length);
        };
        // "Velika dvorana" gives VD; words after the second are ignored.
        QString initials = firstCodePoint(words.at(0));
        if (words.size() >= 2)
            initials += firstCodePoint(words.at(1));
        return initials.toUpper();
    }
    return roman(fallback) + QLatin1Char('.');
}

} // namespace

QHash<QString, QString> viewerFloorLevelLabels(const QList<ZorvelFloorLevel> &levels)
{
    QHash<QString, QString> labels;
    int counter = 0;
    const std::function<int()> nextFallback = [&counter] { return ++counter; };
    for (const ZorvelFloorLevel &level : levels)
        labels.insert(level.id, floorLabel(level.name, nextFallback));
    return labels;
}
