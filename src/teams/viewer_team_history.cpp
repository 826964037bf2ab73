/*
 * Labels audit entries, filters them and writes them as a CSV document. Filtering compares the
 * stored action codes, while the export replaces them with labels. A ViewerTeamHistoryMatcher is
 * built once from the filter and then asked about each entry, and the export takes whatever list
 * it is given, so filtering comes first when only visible entries are to be written.
 */
#include "src/teams/viewer_team_history.h"

#include "contract/text_rules.h"
#include "src/teams/viewer_team_dates.h"

#include <QHash>
#include <QSet>

#include <algorithm>

// Several codes share a label, for example "invited" and "invitation_created", so a label cannot
// be turned back into its code.
QString viewerTeamAuditAction(const QString &code)
{
    // Never destroyed: a worker may still build a document while the process exits.
    static const QHash<QString, QString> &labels = *new QHash<QString, QString> {
        { QStringLiteral("team_created"), QStringLiteral("Ekipa je ustvarjena") },
        { QStringLiteral("invited"), QStringLiteral("Povabilo je izdano") },
        { QStringLiteral("invitation_created"), QStringLiteral("Povabilo je izdano") },
        { QStringLiteral("invitation_updated"), QStringLiteral("Projekti povabila so spremenjeni") },
        { QStringLiteral("invitation_renewed"), QStringLiteral("Povabilo je obnovljeno") },
        { QStringLiteral("invitation_accepted"), QStringLiteral("Povabilo je sprejeto") },
        { QStringLiteral("invitation_revoked"), QStringLiteral("Povabilo je preklicano") },
        { QStringLiteral("member_revoked"), QStringLiteral("Član je odstranjen") },
        { QStringLiteral("member_role_changed"), QStringLiteral("Vloga člana je spremenjena") },
        { QStringLiteral("project_attached"), QStringLiteral("Projekt je dodan v ekipo") },
        { QStringLiteral("project_granted"), QStringLiteral("Ogled projekta je dovoljen") },
        { QStringLiteral("project_access_granted"), QStringLiteral("Ogled projekta je dovoljen") },
        { QStringLiteral("project_access_expiry_changed"), QStringLiteral("Veljavnost dostopa je spremenjena") },
        { QStringLiteral("project_expiry_changed"), QStringLiteral("Veljavnost dostopa je spremenjena") },
        { QStringLiteral("project_revoked"), QStringLiteral("Dostop do projekta je preklican") },
        { QStringLiteral("project_access_revoked"), QStringLiteral("Dostop do projekta je preklican") },
        { QStringLiteral("invitation_email_sent"), QStringLiteral("Povabilo je poslano po e-pošti") },
        { QStringLiteral("invitation_reminder_sent"), QStringLiteral("Opomnik je poslan po e-pošti") },
        { QStringLiteral("reminder_requested"), QStringLiteral("Ročni opomnik je zahtevan") },
    };
    return labels.value(code, QStringLiteral("Dostopi ekipe so posodobljeni"));
}

// A spreadsheet may run a cell that begins like a formula; the apostrophe makes it text. Two
// blanks and =1+1 become "'  =1+1", and a"b becomes "a""b".
QString viewerTeamAuditCsvCell(QStringView cell)
{
    // Looks past leading blanks only to find the deciding character; the blanks themselves stay in
    // the output.
    qsizetype first = 0;
    while (first < cell.size() && isTrimmedWhiteSpace(cell[first]))
        ++first;
    bool guarded = false;
    if (first < cell.size()) {
        const char16_t lead = cell[first].unicode();
        guarded = lead == u'=' || lead == u'+' || lead == u'@' || lead == u'-';
    }
    // Tests the very first character, blanks included, so a leading tab or line break is caught
    // even when ordinary text follows it.
    if (!cell.isEmpty()) {
        const char16_t start = cell[0].unicode();
        guarded = guarded || start == u'\t' || start == u'\r' || start == u'\n';
    }
    QString text;
    // Room for the outer quotes, the apostrophe and one doubled quote; with more quotes the string
    // simply grows.
    text.reserve(cell.size() + 4);
    text += u'"';
    // Goes inside the quotes and before the original blanks, so that it is the first character of
    // the cell's value.
    if (guarded)
        text += u'\'';
    for (const QChar c : cell) {
        if (c == u'"')
            text += u'"';
        text += c;
    }
    text += u'"';
    return text;
}

QString viewerTeamAuditCsv(const QList<ViewerTeamAuditEntry> &entries)
{
    const QString separator = QStringLiteral(";");
    const QString rowEnd = QStringLiteral("\r\n");
    QString document;
    document.reserve(64 + entries.size() * 160);
    // Once written as UTF-8, this mark lets spreadsheet programs recognise the encoding, which
    // letters such as Č and š need.
    document += QChar(0xFEFF);
    const auto row = [&](std::initializer_list<QStringView> cells) {
        bool firstCell = true;
        for (const QStringView cell : cells) {
            if (!firstCell)
                document += separator;
            document += viewerTeamAuditCsvCell(cell);
            firstCell = false;
        }
        document += rowEnd;
    };
    row({ u"Čas", u"Dejanje", u"Uredil", u"Član / prejemnik", u"Projekt" });
    for (const ViewerTeamAuditEntry &entry : entries) {
        // The row takes views, so the texts need owners that live through the call: these two
        // locals, and the value_or temporaries, which last until the full expression ends. A
        // missing value becomes an empty quoted cell, which keeps five cells in each row.
        const QString time = entry.createdAt.toIso8601Utc();
        const QString label = viewerTeamAuditAction(entry.action);
        row({ time, label, entry.actorEmail.value_or(QString()), entry.targetEmail.value_or(QString()),
            entry.projectName.value_or(QString()) });
    }
    return document;
}

// A text of blanks only trims to empty and then sets no condition.
ViewerTeamHistoryMatcher::ViewerTeamHistoryMatcher(const ViewerTeamHistoryFilter &filter)
    : m_actor(trimmedText(filter.actor).toLower())
    , m_target(trimmedText(filter.target).toLower())
    , m_project(trimmedText(filter.project).toLower())
    , m_action(filter.action)
{
    if (filter.fromDate)
        m_from = viewerLocalDayStart(*filter.fromDate);
    // The bound is the next day's start, so the whole last day is shown: with 5 March as `toDate`,
    // entries pass up to, but not including, local midnight of 6 March.
    if (filter.toDate)
        m_before = viewerLocalDayStart(filter.toDate->addDays(1));
}

namespace {

// The needle must be in lower case already, as the matcher's constructor leaves it. An entry
// without the field passes an empty needle but fails any other.
bool fieldContains(const std::optional<QString> &field, const QString &needle)
{
    if (needle.isEmpty())
        return true;
    if (!field)
        return false;
    return field->toLower().contains(needle);
}

} // namespace

bool ViewerTeamHistoryMatcher::shows(const ViewerTeamAuditEntry &entry) const
{
    // The conditions add up: an entry has to meet each one that is set. The code must match
    // exactly, while the texts below match anywhere in the field and ignore case.
    if (m_action && entry.action != *m_action)
        return false;
    if (m_from && entry.createdAt < *m_from)
        return false;
    if (m_before && !(entry.createdAt < *m_before))
        return false;
    return fieldContains(entry.actorEmail, m_actor) && fieldContains(entry.targetEmail, m_target)
        && fieldContains(entry.projectName, m_project);
}

QList<ViewerTeamAuditEntry> viewerTeamHistoryVisible(
    const QList<ViewerTeamAuditEntry> &entries, const ViewerTeamHistoryFilter &filter)
{
    const ViewerTeamHistoryMatcher matcher(filter);
    QList<ViewerTeamAuditEntry> shown;
    for (const ViewerTeamAuditEntry &entry : entries) {
        if (matcher.shows(entry))
            shown.append(entry);
    }
    return shown;
}

QList<QString> viewerTeamAuditActionCodes(const QList<ViewerTeamAuditEntry> &entries)
{
    // The set only answers whether a code was seen; the list holds the result, because a QSet has
    // no order to rely on.
    QSet<QString> seen;
    QList<QString> codes;
    for (const ViewerTeamAuditEntry &entry : entries) {
        if (!seen.contains(entry.action)) {
            seen.insert(entry.action);
            codes.append(entry.action);
        }
    }
    std::sort(codes.begin(), codes.end());
    return codes;
}

QString viewerTeamCsvPath(const QString &chosen)
{
    // Only the tested copy is lower-cased, so "Report.CSV" stays as typed. Another ending is kept
    // and extended: "report.txt" becomes "report.txt.csv".
    return chosen.toLower().endsWith(QStringLiteral(".csv")) ? chosen : chosen + QStringLiteral(".csv");
}
