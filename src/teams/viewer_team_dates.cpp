/*
 * Converts between moments and local calendar days, writes both as text and works out what the two
 * date pickers offer. viewerLocalDay and viewerLocalDayStart are the two directions of the
 * conversion, and the other day and range functions build on them.
 */
#include "src/teams/viewer_team_dates.h"

#include <QDateTime>

#include <algorithm>

QString viewerTeamDayText(QDate day)
{
    return QString::number(day.day()) + QStringLiteral(". ") + QString::number(day.month()) + QStringLiteral(". ")
        + QString::number(day.year());
}

QString viewerTeamDate(Timestamp time)
{
    const QDateTime local = time.toLocalDateTime();
    const QTime clock = local.time();
    return viewerTeamDayText(local.date()) + u' ' + QString::number(clock.hour()).rightJustified(2, u'0') + u':'
        + QString::number(clock.minute()).rightJustified(2, u'0');
}

Timestamp viewerLocalDayStart(QDate day)
{
    return Timestamp::fromDateTime(day.startOfDay(Qt::LocalTime));
}

Timestamp viewerLocalDayEnd(QDate day)
{
    return Timestamp::fromMicrosecondsSinceEpoch(viewerLocalDayStart(day.addDays(1)).microsecondsSinceEpoch() - 1);
}

QDate viewerLocalDay(Timestamp time)
{
    return time.toLocalDateTime().date();
}

ViewerTeamDayRange viewerTeamHistoryDayRange(std::optional<QDate> current, Timestamp now)
{
    const QDate today = viewerLocalDay(now);
    ViewerTeamDayRange range { QDate(2020, 1, 1), QDate(today.year() + 1, 12, 31), current.value_or(today) };
    // A `current` outside the range moves to its nearer end: 4 May 2019 opens on 1 January 2020.
    range.initialDay = std::clamp(range.initialDay, range.firstDay, range.lastDay);
    return range;
}

ViewerTeamDayRange viewerTeamAccessEndDayRange(std::optional<Timestamp> value, Timestamp now)
{
    const QDate today = viewerLocalDay(now);
    ViewerTeamDayRange range { today, QDate(today.year() + 10, 12, 31), today.addDays(30) };
    // Compared with the start of today, so an end earlier today still opens on today. On 10 March
    // 2025 a value of 9 March keeps the default, 9 April.
    if (value && !(*value < viewerLocalDayStart(today)))
        range.initialDay = std::min(viewerLocalDay(*value), range.lastDay);
    return range;
}
