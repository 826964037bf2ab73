/*
 * Turns enum values, times and measured numbers into the Slovenian texts a user reads. Labels are
 * found by position in an array, times are shown in the local zone, and decimals come from
 * formatFixedDecimal with the point changed to a comma afterwards. The functions keep no state
 * besides one constant pattern.
 */
#include "contract/viewer_value_formatters.h"

#include "contract/decimal_format.h"

#include <QDateTime>
#include <QRegularExpression>

#include <array>
#include <cmath>

namespace {

template <typename E, std::size_t N>
QString labelFrom(E value, const std::array<const char *, N> &labels)
{
    // The position is the enum's numeric value, so each array below must follow its enum's order
    // from 0. A negative value turns into a huge index and is shown as a number.
    const auto index = static_cast<std::size_t>(value);
    // Every value has a label; an out-of-range value can only come from a cast.
    return index < N ? QString::fromUtf8(labels[index]) : QString::number(index);
}

QString twoDigits(int value)
{
    // Fills to two places with a zero, 7 to "07"; a longer number is not cut.
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

QString viewerEnumLabel(MeasurementUnit value)
{
    return labelFrom(value, std::array{"Milimetri · mm", "Centimetri · cm", "Metri · m"});
}

QString viewerEnumLabel(MeasurementAuditAction value)
{
    return labelFrom(value, std::array{"Meritev vnesena", "Meritev spremenjena", "Meritev obnovljena"});
}

QString viewerEnumLabel(SketchLinePattern value)
{
    return labelFrom(value, std::array{"Polna črta", "Črtkana črta"});
}

QString viewerEnumLabel(SketchMarkerKind value)
{
    return labelFrom(value, std::array{"Točka", "Opozorilo", "Podrobnost"});
}

QString viewerEnumLabel(SketchMarkerSymbol value)
{
    return labelFrom(value,
        std::array{"Označevalec", "Opomba", "Električna vtičnica", "Stikalo", "Stropna luč", "Vodni priključek",
            "Ventil", "Električna omarica", "Podatkovna vtičnica", "Termostat", "Radiator", "Talni odtok",
            "Prezračevanje", "Javljalnik dima", "Premer", "Poškodba", "Vrata", "Okno", "Povezana fotografija"});
}

QString viewerEnumLabel(SketchLineColor value)
{
    return labelFrom(value,
        std::array{"Turkizna", "Sinje modra", "Zelena", "Jantarna", "Oranžna", "Rdeča", "Rožnata", "Vijolična",
            "Modra", "Bela", "Siva"});
}

// Gives the day first and the seconds last, as in "05.03.2024 09:07:02". The year is not padded
// here, unlike in formatDate.
QString formatDateTime(const Timestamp &time)
{
    const QDateTime local = time.toLocalDateTime();
    const QDate date = local.date();
    const QTime clock = local.time();
    return twoDigits(date.day()) + QLatin1Char('.') + twoDigits(date.month()) + QLatin1Char('.')
        + QString::number(date.year()) + QLatin1Char(' ') + twoDigits(clock.hour()) + QLatin1Char(':')
        + twoDigits(clock.minute()) + QLatin1Char(':') + twoDigits(clock.second());
}

// Holds hour and minute as well as the date, without seconds: "05.03.2024 09:07". The year is
// filled to four digits.
QString formatDate(const Timestamp &time)
{
    const QDateTime local = time.toLocalDateTime();
    const QDate date = local.date();
    const QTime clock = local.time();
    return twoDigits(date.day()) + QLatin1Char('.') + twoDigits(date.month()) + QLatin1Char('.')
        + QStringLiteral("%1").arg(date.year(), 4, 10, QLatin1Char('0')) + QLatin1Char(' ') + twoDigits(clock.hour())
        + QLatin1Char(':') + twoDigits(clock.minute());
}

QString formatNumber(double value)
{
    QString text = formatFixedDecimal(value, 2);
    // Takes trailing zeros and a point left bare: "12.50" becomes "12.5" and "3.00" becomes "3".
    // It counts on decimals being there; a plain "100" would shrink to "1".
    static const QRegularExpression trailingZeros(QStringLiteral("\\.?0+$"));
    const QRegularExpressionMatch match = trailingZeros.match(text);
    if (match.hasMatch())
        text.truncate(match.capturedStart());
    // Puts a zero back if the cut left no digit.
    if (text.isEmpty() || text == QLatin1String("-"))
        text += QLatin1Char('0');
    return text.replace(QLatin1Char('.'), QLatin1Char(','));
}

QString formatExposure(double seconds)
{
    // Times under a second become a fraction with a rounded divisor: 0.004 gives "1/250 s" and 0.3
    // gives "1/3 s". Zero and negative values skip the division and are shown as plain numbers, as
    // is 2.5 with "2,5 s".
    if (seconds > 0 && seconds < 1)
        return QStringLiteral("1/") + QString::number(static_cast<qint64>(std::round(1.0 / seconds)))
            + QStringLiteral(" s");
    return formatNumber(seconds) + QStringLiteral(" s");
}

// Steps by 1024 and keeps one decimal from KB on: 1536 bytes give "1,5 KB". MB is the largest
// unit, so 2 GiB read "2048,0 MB".
QString formatFileSize(qint64 bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    const double kilobytes = static_cast<double>(bytes) / 1024.0;
    if (kilobytes < 1024)
        return formatFixedDecimal(kilobytes, 1).replace(QLatin1Char('.'), QLatin1Char(',')) + QStringLiteral(" KB");
    return formatFixedDecimal(kilobytes / 1024.0, 1).replace(QLatin1Char('.'), QLatin1Char(','))
        + QStringLiteral(" MB");
}

// Differs from formatFileSize in showing KB without decimals: 10240 bytes give "10 KB" here and
// "10,0 KB" there.
QString formatBytes(qint64 bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1024 * 1024)
        return formatFixedDecimal(static_cast<double>(bytes) / 1024.0, 0) + QStringLiteral(" KB");
    const double megabytes = static_cast<double>(bytes) / (1024.0 * 1024.0);
    return formatFixedDecimal(megabytes, 1).replace(QLatin1Char('.'), QLatin1Char(',')) + QStringLiteral(" MB");
}

QString formatOrientation(int value)
{
    switch (value) {
    case 1: return QStringLiteral("Ležeče");
    case 2: return QStringLiteral("Ležeče · zrcaljeno");
    case 3: return QStringLiteral("Zasukano za 180°");
    case 4: return QStringLiteral("Zasukano za 180° · zrcaljeno");
    case 5: return QStringLiteral("Zasukano za 90° · zrcaljeno");
    case 6: return QStringLiteral("Zasukano za 90° v desno");
    case 7: return QStringLiteral("Zasukano za 90° v desno · zrcaljeno");
    case 8: return QStringLiteral("Zasukano za 90° v levo");
    // A value outside 1 to 8, such as 0 or 9, is shown as its number and not taken for upright.
    default: return QStringLiteral("Vrednost EXIF ") + QString::number(value);
    }
}
