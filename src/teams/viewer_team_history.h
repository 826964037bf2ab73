#pragma once

#include "src/teams/viewer_team_models.h"

#include <QDate>
#include <QList>
#include <QString>

#include <optional>

// The team history's texts, its CSV document and its filter. Pure; any thread.

// The Slovenian label of an audit action code (exact, case-sensitive codes); "Dostopi ekipe so
// posodobljeni" for a code it does not know.
QString viewerTeamAuditAction(const QString &code);

// One CSV cell: an apostrophe before a cell that (after its leading blanks) begins with "=", "+", "@"
// or "-", or that begins with a tab, carriage return or line feed; quotes doubled; the whole quoted.
QString viewerTeamAuditCsvCell(QStringView cell);

// The CSV document of `entries` in their order: U+FEFF, the header row, one row per entry (UTC time,
// action label, actor, target, project), every cell quoted, ";" between cells and CRLF after every row.
QString viewerTeamAuditCsv(const QList<ViewerTeamAuditEntry> &entries);

// The history's filters as the user set them: texts as typed, the chosen code (none: every code) and the
// first and last day shown (none: no bound).
struct ViewerTeamHistoryFilter
{
    QString actor;
    QString target;
    QString project;
    std::optional<QString> action;
    std::optional<QDate> fromDate;
    std::optional<QDate> toDate;

    bool operator==(const ViewerTeamHistoryFilter &) const = default;
};

// A filter prepared for many entries: texts trimmed and lower-cased, days turned into moments once.
class ViewerTeamHistoryMatcher
{
public:
    explicit ViewerTeamHistoryMatcher(const ViewerTeamHistoryFilter &filter);
    bool shows(const ViewerTeamAuditEntry &entry) const;

private:
    QString m_actor;
    QString m_target;
    QString m_project;
    std::optional<QString> m_action;
    std::optional<Timestamp> m_from; // inclusive
    std::optional<Timestamp> m_before; // exclusive: the start of the day after the last day
};

// The entries `filter` lets through, in their order.
QList<ViewerTeamAuditEntry> viewerTeamHistoryVisible(
    const QList<ViewerTeamAuditEntry> &entries, const ViewerTeamHistoryFilter &filter);

// The distinct action codes of `entries`, in code-unit order.
QList<QString> viewerTeamAuditActionCodes(const QList<ViewerTeamAuditEntry> &entries);

// The file an export writes for the path the user chose: ".csv" appended unless its lower-case form
// already ends in ".csv".
QString viewerTeamCsvPath(const QString &chosen);
