#pragma once

#include "contract/timestamp.h"

#include <QDate>
#include <QString>

#include <optional>

// Days and times as the team screens show and choose them, in the computer's local time zone.
// Days are built from QDate at local midnight, so month ends, year ends and days of a clock change
// (23 or 25 hours long) come out right. Any thread.

// "5. 3. 2025 07:04": day and month without leading zeros, the year, hours (0-23) and minutes with two
// digits, in local time.
QString viewerTeamDate(Timestamp time);

// "5. 3. 2025": the date part of viewerTeamDate.
QString viewerTeamDayText(QDate day);

// The first moment of `day` in local time (its local midnight, or the first moment after a clock change
// that skips midnight).
Timestamp viewerLocalDayStart(QDate day);

// The last microsecond of `day` in local time: the next day's start less 1 µs (23:59:59.999999 on
// ordinary days).
Timestamp viewerLocalDayEnd(QDate day);

// The local date of `time`.
QDate viewerLocalDay(Timestamp time);

// The days a date picker offers and the day it opens on.
struct ViewerTeamDayRange
{
    QDate firstDay;
    QDate lastDay;
    QDate initialDay;

    bool operator==(const ViewerTeamDayRange &) const = default;
};

// The history's from or to picker at `now`: 1 January 2020 to 31 December of the next year, opening on
// `current` or else today (kept within those days).
ViewerTeamDayRange viewerTeamHistoryDayRange(std::optional<QDate> current, Timestamp now);

// The access end picker at `now`: today to 31 December ten years on, opening on the day of `value` when
// that is today or later (the last day when `value` lies beyond it), else 30 days after today.
ViewerTeamDayRange viewerTeamAccessEndDayRange(std::optional<Timestamp> value, Timestamp now);
