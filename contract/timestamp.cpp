/*
 * Turns clock readings, QDateTime values and ISO text into one signed count of microseconds since
 * 1970 in UTC, and that count back into text or QDateTime. The parser splits the text with one
 * pattern, checks the ranges, counts seconds as though the time were UTC and then takes off the
 * zone's offset. The ways out divide with floorDiv, so instants before 1970 fall into the right
 * day and millisecond.
 */
#include "contract/timestamp.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <chrono>

namespace {

constexpr qint64 kMicrosPerSecond = 1'000'000;
constexpr qint64 kMicrosPerDay = 86'400 * kMicrosPerSecond;

// Rounds down where C++ division rounds toward zero: -1 / 1000 gives 0 with a remainder, so the
// quotient is lowered to -1.
qint64 floorDiv(qint64 a, qint64 b)
{
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// The instants the writer can name: the UTC years of std::chrono, -32767 to 32767.
constexpr qint64 kFirstMicros
    = std::chrono::sys_days{std::chrono::year::min() / std::chrono::January / 1}.time_since_epoch().count()
    * kMicrosPerDay;
// One microsecond before the day after the last one, so the whole of 31 December 32767 belongs to
// the range.
constexpr qint64 kLastMicros
    = (std::chrono::sys_days{std::chrono::year::max() / std::chrono::December / 31}.time_since_epoch().count() + 1)
        * kMicrosPerDay
    - 1;

QString padded(qint64 value, int width)
{
    return QString::number(value).rightJustified(width, u'0');
}

// Four digits for 0 to 9999; other years get a sign and at least six digits, as 12000 gives
// "+012000" and -5 gives "-000005". The parser's pattern reads both shapes.
QString yearText(int year)
{
    if (year >= 0 && year <= 9999)
        return padded(year, 4);
    const QString digits = padded(year < 0 ? -qint64(year) : qint64(year), 6);
    return (year < 0 ? QStringLiteral("-") : QStringLiteral("+")) + digits;
}

} // namespace

Timestamp Timestamp::fromDateTime(const QDateTime &dateTime)
{
    return fromMicrosecondsSinceEpoch(dateTime.toMSecsSinceEpoch() * 1000);
}

Timestamp Timestamp::now()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return fromMicrosecondsSinceEpoch(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

QString Timestamp::toIso8601Utc() const
{
    using namespace std::chrono;
    // Rounding down keeps the rest between 0 and one day less a microsecond. For -1 the day is -1
    // and the rest 86,399,999,999, which is written 1969-12-31T23:59:59.999999Z.
    const qint64 days = floorDiv(m_micros, kMicrosPerDay);
    qint64 rest = m_micros - days * kMicrosPerDay;
    const year_month_day date{sys_days{std::chrono::days{days}}};
    const qint64 hour = rest / (3600 * kMicrosPerSecond);
    rest -= hour * 3600 * kMicrosPerSecond;
    const qint64 minute = rest / (60 * kMicrosPerSecond);
    rest -= minute * 60 * kMicrosPerSecond;
    const qint64 second = rest / kMicrosPerSecond;
    rest -= second * kMicrosPerSecond;
    const qint64 millis = rest / 1000;
    const qint64 micros = rest % 1000;

    QString text = yearText(int(date.year())) + u'-' + padded(unsigned(date.month()), 2) + u'-'
        + padded(unsigned(date.day()), 2) + u'T' + padded(hour, 2) + u':' + padded(minute, 2) + u':'
        + padded(second, 2) + u'.' + padded(millis, 3);
    if (micros != 0)
        text += padded(micros, 3);
    text += u'Z';
    return text;
}

QDateTime Timestamp::toLocalDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(floorDiv(m_micros, 1000), Qt::LocalTime);
}

QDateTime Timestamp::toUtcDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(floorDiv(m_micros, 1000), QTimeZone::utc());
}

std::optional<Timestamp> Timestamp::parseIso8601(QStringView text)
{
    // Date with or without dashes, optional time after "T" or a blank with optional seconds and
    // fraction ("." or ","), optional zone: "Z" or an offset of hours and optional minutes.
    // Never destroyed: a worker still reading a file of dates while the process exits may use it.
    static const QRegularExpression &pattern = *new QRegularExpression(QStringLiteral(
        R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d))"
        R"((?:[ T](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)"));
    // Without dashes the year gives back digits until month and day have two each: in "20240131"
    // it settles on 2024.
    const QRegularExpressionMatch match = pattern.match(text.toString());
    if (!match.hasMatch())
        return std::nullopt;

    const auto number = [&](int group) { return match.capturedView(group).toInt(); };
    const int year = match.capturedView(1).toInt();
    if (year < int(std::chrono::year::min()) || year > int(std::chrono::year::max()))
        return std::nullopt;
    const int month = number(2);
    const int day = number(3);
    const int hour = match.hasCaptured(4) ? number(4) : 0;
    const int minute = match.hasCaptured(5) ? number(5) : 0;
    const int second = match.hasCaptured(6) ? number(6) : 0;
    qint64 fractionMicros = 0;
    if (match.hasCaptured(7)) {
        const QStringView digits = match.capturedView(7);
        // Cuts or fills the fraction to six digits: "5" becomes 500000 and "1234567" becomes
        // 123456.
        for (int i = 0; i < 6; ++i)
            fractionMicros = fractionMicros * 10 + (i < digits.size() ? digits[i].digitValue() : 0);
    }

    using namespace std::chrono;
    const year_month_day date{std::chrono::year{year}, std::chrono::month{unsigned(month)},
                              std::chrono::day{unsigned(day)}};
    // Hour 24 passes only as 24:00:00 with no fraction; its 86,400 seconds then lead to midnight
    // of the next day. A second of 60 is refused.
    if (!date.ok() || hour > 24 || minute > 59 || second > 59 || (hour == 24 && (minute != 0 || second != 0 || fractionMicros != 0)))
        return std::nullopt;

    const qint64 secondsOfDay = qint64(hour) * 3600 + minute * 60 + second;
    const bool hasZone = match.hasCaptured(8);
    qint64 epochSeconds;
    if (hasZone) {
        qint64 offsetSeconds = 0;
        if (match.hasCaptured(9)) {
            const int offsetHours = number(10);
            const int offsetMinutes = match.hasCaptured(11) ? number(11) : 0;
            if (offsetHours > 23 || offsetMinutes > 59)
                return std::nullopt;
            offsetSeconds = (qint64(offsetHours) * 60 + offsetMinutes) * 60;
            if (match.capturedView(9) == u"-")
                offsetSeconds = -offsetSeconds;
        }
        const qint64 days = sys_days{date}.time_since_epoch().count();
        // An offset east of UTC is taken off: 12:00+02:00 becomes 10:00 UTC. "Z" leaves the offset
        // at 0.
        epochSeconds = days * 86'400 + secondsOfDay - offsetSeconds;
    } else {
        // Local wall-clock time: let Qt's time-zone rules resolve the offset for that day.
        const qint64 dayStartUtc = sys_days{date}.time_since_epoch().count() * 86'400;
        const qint64 wallSeconds = dayStartUtc + secondsOfDay;
        // Offset in force at that wall time, found from the UTC instant near it.
        const QDateTime probe = QDateTime::fromSecsSinceEpoch(wallSeconds, QTimeZone::utc()).toLocalTime();
        // The first offset is a guess, as the wall time was read as UTC; the second look corrects
        // it near a clock change. Where +1 turns to +2 at 01:00 UTC, a wall time of 01:30 that day
        // first finds +2, then looks at 23:30 UTC of the day before, finds +1 and gives 00:30 UTC.
        qint64 offset = probe.offsetFromUtc();
        const QDateTime corrected = QDateTime::fromSecsSinceEpoch(wallSeconds - offset, QTimeZone::utc()).toLocalTime();
        offset = corrected.offsetFromUtc();
        epochSeconds = wallSeconds - offset;
    }
    const qint64 micros = epochSeconds * kMicrosPerSecond + fractionMicros;
    // Checked again after the zone, since an offset can push a time on the first or last day out
    // of the range toIso8601Utc can write.
    if (micros < kFirstMicros || micros > kLastMicros)
        return std::nullopt;
    return fromMicrosecondsSinceEpoch(micros);
}
