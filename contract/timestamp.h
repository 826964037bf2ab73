#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <compare>
#include <optional>

// A point in time with microsecond precision (QDateTime holds only milliseconds).
// Written as UTC in extended ISO-8601 with milliseconds and "Z", plus three more digits when the
// microseconds are not zero; read from any ISO-8601 date-time, where a time without zone is local.
class Timestamp
{
public:
    constexpr Timestamp() = default;

    static constexpr Timestamp fromMicrosecondsSinceEpoch(qint64 microseconds)
    {
        Timestamp t;
        t.m_micros = microseconds;
        return t;
    }
    static Timestamp fromDateTime(const QDateTime &dateTime);
    static Timestamp now();
    static std::optional<Timestamp> parseIso8601(QStringView text);

    constexpr qint64 microsecondsSinceEpoch() const { return m_micros; }
    QString toIso8601Utc() const;
    // Millisecond precision; the microseconds below are dropped.
    QDateTime toLocalDateTime() const;
    QDateTime toUtcDateTime() const;

    constexpr auto operator<=>(const Timestamp &) const = default;

private:
    qint64 m_micros = 0;
};
