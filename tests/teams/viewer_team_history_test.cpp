/*
 * Checks how a team's audit history is dated, labelled, filtered and exported, by comparing fixed
 * inputs with literal results. UTC timestamps become local days and day bounds become timestamps
 * again; the history filter selects entries by such days, and the two pickers derive their ranges
 * from them. Tests that depend on local days hold a ScopedTimeZone from their first line, because
 * the expected values are true only in that zone. The CSV tests need none, as exported times stay
 * in UTC. Entries are filtered by their raw action code, while the label made from it is what the
 * export shows.
 */
#include "src/teams/viewer_team_dates.h"
#include "src/teams/viewer_team_history.h"

#include "tests/support/scoped_environment.h"
#include "tests/teams/team_audit_rows.h"

#include <gtest/gtest.h>

#include <string>

using namespace team_audit_rows;

namespace {

// Decodes explicitly as UTF-8, which the Slovenian letters in the literals need, and reads up to
// the terminating null character.
QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Keeps order and duplicates, so comparing two results also compares the sequence of the entries.
QList<QString> actionsOf(const QList<ViewerTeamAuditEntry> &entries)
{
    QList<QString> actions;
    for (const ViewerTeamAuditEntry &entry : entries)
        actions.append(entry.action);
    return actions;
}

} // namespace

TEST(ViewerTeamDates, ShowsLocalDayMonthYearAndTimeAndTheTimeIsWrittenBackUnchanged)
{
    const ScopedTimeZone zone("Europe/Ljubljana");
    struct Case
    {
        const char *iso;
        const char *shown;
    };
    // The zone is one hour ahead of UTC in winter and two in summer: 06:04 in March shows as
    // 07:04, 22:30 in July as 00:30 of the next day. Seconds are cut, not rounded, so
    // 09:59:59.999999 gives 10:59 and not 11:00. Day and month have no leading zero, the hour has.
    // The last row is given with an offset and must be converted rather than shown as if it were
    // UTC.
    const Case cases[] = {
        { "2025-03-05T06:04:09.120Z", "5. 3. 2025 07:04" },
        { "2025-07-15T22:30:00Z", "16. 7. 2025 00:30" }, // summer time, the next local day
        { "2025-12-31T23:00:00Z", "1. 1. 2026 00:00" },
        { "2024-11-09T09:59:59.999999Z", "9. 11. 2024 10:59" },
        { "2025-03-05T07:04:09+01:00", "5. 3. 2025 07:04" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.iso);
        EXPECT_EQ(viewerTeamDate(at(c.iso)), text(c.shown));
    }
    // The fraction keeps its three digits; .120 must not shrink to .12.
    EXPECT_EQ(at("2025-03-05T06:04:09.120Z").toIso8601Utc(), text("2025-03-05T06:04:09.120Z"));
    EXPECT_EQ(viewerTeamDayText(QDate(2025, 3, 5)), text("5. 3. 2025"));
    EXPECT_EQ(viewerTeamDayText(QDate(2025, 12, 31)), text("31. 12. 2025"));
}

TEST(ViewerTeamDates, DaysStartAtLocalMidnightAndEndAMicrosecondBeforeTheNext)
{
    const ScopedTimeZone zone("Europe/Ljubljana");
    struct Case
    {
        QDate day;
        const char *start;
        const char *end;
    };
    // A day's end comes from the next local midnight, not from adding 24 hours. On 30 March 2025
    // the day starts at 23:00Z and the next one at 22:00Z, so 24 hours would run an hour too far;
    // on 26 October they would fall an hour short. The February rows check the step into and out
    // of a leap day.
    const Case cases[] = {
        { QDate(2025, 12, 31), "2025-12-30T23:00:00.000Z", "2025-12-31T22:59:59.999999Z" },
        { QDate(2024, 2, 28), "2024-02-27T23:00:00.000Z", "2024-02-28T22:59:59.999999Z" },
        { QDate(2024, 2, 29), "2024-02-28T23:00:00.000Z", "2024-02-29T22:59:59.999999Z" },
        { QDate(2025, 1, 31), "2025-01-30T23:00:00.000Z", "2025-01-31T22:59:59.999999Z" },
        // Summer time begins: a day of 23 hours.
        { QDate(2025, 3, 30), "2025-03-29T23:00:00.000Z", "2025-03-30T21:59:59.999999Z" },
        // Summer time ends: a day of 25 hours.
        { QDate(2025, 10, 26), "2025-10-25T22:00:00.000Z", "2025-10-26T22:59:59.999999Z" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.day.toString(Qt::ISODate).toStdString());
        // Also fixes the written form: a whole second has three fraction digits, a microsecond
        // value six.
        EXPECT_EQ(viewerLocalDayStart(c.day).toIso8601Utc(), text(c.start));
        EXPECT_EQ(viewerLocalDayEnd(c.day).toIso8601Utc(), text(c.end));
        // Both bounds must lead back to the day they came from. An end one microsecond later would
        // already belong to the next day.
        EXPECT_EQ(viewerLocalDay(viewerLocalDayEnd(c.day)), c.day);
        EXPECT_EQ(viewerLocalDay(viewerLocalDayStart(c.day)), c.day);
        // The end reads as the chosen day at 23:59.
        EXPECT_TRUE(viewerTeamDate(viewerLocalDayEnd(c.day)).endsWith(QStringLiteral(" 23:59")));
    }
}

TEST(ViewerTeamDates, TheHistoryPickerOffersTheYearsFrom2020ToTheNextAndOpensOnTheCurrentDayOrToday)
{
    const ScopedTimeZone zone("Europe/Ljubljana");
    const Timestamp now = at("2026-07-03T10:00:00Z");
    // The last day is 31 December of the year after the local year of now, so 2026 gives 2027.
    // With no day chosen, the picker opens on the local today.
    EXPECT_EQ(viewerTeamHistoryDayRange(std::nullopt, now),
        (ViewerTeamDayRange { QDate(2020, 1, 1), QDate(2027, 12, 31), QDate(2026, 7, 3) }));
    EXPECT_EQ(viewerTeamHistoryDayRange(QDate(2024, 2, 29), now).initialDay, QDate(2024, 2, 29));
    // Late on New Year's Eve in UTC is already the next local year.
    EXPECT_EQ(viewerTeamHistoryDayRange(std::nullopt, at("2026-12-31T23:30:00Z")),
        (ViewerTeamDayRange { QDate(2020, 1, 1), QDate(2028, 12, 31), QDate(2027, 1, 1) }));
}

TEST(ViewerTeamDates, TheAccessEndPickerOffersTodayToTenYearsOnAndOpensOnAFutureEndOrThirtyDaysAhead)
{
    const ScopedTimeZone zone("Europe/Ljubljana");
    const Timestamp now = at("2026-07-03T10:00:00Z");
    struct Case
    {
        const char *name;
        std::optional<Timestamp> value;
        QDate initial;
    };
    // Now is noon on 3 July local time, and thirty days on is 2 August. Days are compared, not
    // instants: today's start lies before now but is kept, while yesterday's end, one microsecond
    // earlier, counts as past and falls back to 2 August. A value after the last day is pulled
    // back to 31 December 2036, the end of the tenth year on.
    const Case cases[] = {
        { "none", std::nullopt, QDate(2026, 8, 2) },
        { "past", at("2026-05-01T21:59:59.999999Z"), QDate(2026, 8, 2) },
        { "yesterday's end", viewerLocalDayEnd(QDate(2026, 7, 2)), QDate(2026, 8, 2) },
        { "today's start", viewerLocalDayStart(QDate(2026, 7, 3)), QDate(2026, 7, 3) },
        { "later", viewerLocalDayEnd(QDate(2027, 2, 28)), QDate(2027, 2, 28) },
        { "after the last day", viewerLocalDayEnd(QDate(2040, 1, 1)), QDate(2036, 12, 31) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Compares the bounds as well, which must stay the same whatever the current value is.
        EXPECT_EQ(viewerTeamAccessEndDayRange(c.value, now),
            (ViewerTeamDayRange { QDate(2026, 7, 3), QDate(2036, 12, 31), c.initial }));
    }
}

TEST(ViewerTeamAuditActions, LabelsEveryKnownCodeExactlyAndEveryOtherAsAnUpdate)
{
    // Several codes share one label, such as invited and invitation_created, so a label cannot be
    // turned back into its code. Matching is exact: a capital letter, a trailing blank or an empty
    // code gets the general text for an update.
    const std::pair<const char *, const char *> cases[] = {
        { "team_created", "Ekipa je ustvarjena" },
        { "invited", "Povabilo je izdano" },
        { "invitation_created", "Povabilo je izdano" },
        { "invitation_updated", "Projekti povabila so spremenjeni" },
        { "invitation_renewed", "Povabilo je obnovljeno" },
        { "invitation_accepted", "Povabilo je sprejeto" },
        { "invitation_revoked", "Povabilo je preklicano" },
        { "member_revoked", "Član je odstranjen" },
        { "member_role_changed", "Vloga člana je spremenjena" },
        { "project_attached", "Projekt je dodan v ekipo" },
        { "project_granted", "Ogled projekta je dovoljen" },
        { "project_access_granted", "Ogled projekta je dovoljen" },
        { "project_access_expiry_changed", "Veljavnost dostopa je spremenjena" },
        { "project_expiry_changed", "Veljavnost dostopa je spremenjena" },
        { "project_revoked", "Dostop do projekta je preklican" },
        { "project_access_revoked", "Dostop do projekta je preklican" },
        { "invitation_email_sent", "Povabilo je poslano po e-pošti" },
        { "invitation_reminder_sent", "Opomnik je poslan po e-pošti" },
        { "reminder_requested", "Ročni opomnik je zahtevan" },
        { "Team_created", "Dostopi ekipe so posodobljeni" },
        { "team_created ", "Dostopi ekipe so posodobljeni" },
        { "", "Dostopi ekipe so posodobljeni" },
        { "something_new", "Dostopi ekipe so posodobljeni" },
    };
    for (const auto &[code, label] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(viewerTeamAuditAction(text(code)), text(label));
    }
}

TEST(ViewerTeamAuditCsv, CellsAreQuotedAndFormulaLikeOnesGetAnApostrophe)
{
    // A cell gets the apostrophe when its first character after leading blanks is =, +, - or @,
    // which a spreadsheet could take for a formula. A leading tab, carriage return or line feed is
    // enough by itself, as "\tana" shows. The apostrophe goes in front of the blanks, which are
    // kept. An = further in, or behind a quote character, changes nothing. Inner quotes are
    // doubled and line breaks stay as they are.
    const std::pair<const char *, const char *> cases[] = {
        { "", "\"\"" },
        { "ana@x.si", "\"ana@x.si\"" },
        { "=SUM(A1)", "\"'=SUM(A1)\"" },
        { " +386 1", "\"' +386 1\"" },
        { "@cmd", "\"'@cmd\"" },
        { "-2", "\"'-2\"" },
        { "\t-x", "\"'\t-x\"" },
        { "\tana", "\"'\tana\"" },
        { "\rana", "\"'\rana\"" },
        { "\nana", "\"'\nana\"" },
        { "\xC2\xA0=1", "\"'\xC2\xA0=1\"" }, // a no-break space is a leading blank too
        { "a=b", "\"a=b\"" },
        { "Hiša \"Novak\"", "\"Hiša \"\"Novak\"\"\"" },
        { "\"=1\"", "\"\"\"=1\"\"\"" },
        { "x\r\ny", "\"x\r\ny\"" },
    };
    for (const auto &[cell, written] : cases) {
        SCOPED_TRACE(cell);
        EXPECT_EQ(viewerTeamAuditCsvCell(text(cell)), text(written));
    }
}

TEST(ViewerTeamAuditCsv, MatchesTheGoldenBytes)
{
    // The second entry has no actor, target or project, which must come out as empty quoted cells
    // so that the row keeps its five columns. The third is given with an offset: 07:00 at +01:00
    // is written as 06:00:00.000Z.
    const QList<ViewerTeamAuditEntry> entries {
        auditEntry("invited", "2025-03-05T06:04:09.120Z", text("ana@x.si"), text("bor@x.si"), text("=SUM(A1)")),
        auditEntry("something_new", "2025-03-05T06:04:09.123456Z"),
        auditEntry("project_granted", "2025-03-06T07:00:00+01:00", text("\tana@x.si"), text(" +386 1"),
            text("Hiša \"Novak\"")),
    };
    // The text begins with the UTF-8 byte order mark, separates cells with semicolons and ends
    // each row with \r\n, the last one too. Some literals are split after a hex escape because the
    // escape would otherwise take in the following letters: \x8C followed by "as" would read the a
    // as another hex digit.
    const QByteArray expected = QByteArrayLiteral("\xEF\xBB\xBF"
                                                  "\"\xC4\x8C" "as\";\"Dejanje\";\"Uredil\";\"\xC4\x8C" "lan / prejemnik\";\"Projekt\"\r\n"
                                                  "\"2025-03-05T06:04:09.120Z\";\"Povabilo je izdano\";\"ana@x.si\";\"bor@x.si\";\"'=SUM(A1)\"\r\n"
                                                  "\"2025-03-05T06:04:09.123456Z\";\"Dostopi ekipe so posodobljeni\";\"\";\"\";\"\"\r\n"
                                                  "\"2025-03-06T06:00:00.000Z\";\"Ogled projekta je dovoljen\";\"'\tana@x.si\";\"' +386 1\";"
                                                  "\"Hi\xC5\xA1" "a \"\"Novak\"\"\"\r\n");
    const QByteArray written = viewerTeamAuditCsv(entries).toUtf8();
    EXPECT_EQ(written, expected) << written.toStdString();
    // No entries: the mark and the header row only.
    EXPECT_EQ(viewerTeamAuditCsv({}).toUtf8(),
        QByteArrayLiteral("\xEF\xBB\xBF\"\xC4\x8C" "as\";\"Dejanje\";\"Uredil\";\"\xC4\x8C" "lan / prejemnik\";\"Projekt\"\r\n"));
}

TEST(ViewerTeamHistoryFilterTable, ShowsTheEntriesEveryFilterLetsThrough)
{
    const ScopedTimeZone zone("Europe/Ljubljana");
    // The times sit on both sides of local midnights: entry 0 is the last microsecond of 29 March
    // and 1 the first instant of 30 March, likewise 3 and 4 a day later, and 5 and 6 at the turn
    // of the year. They must all differ, since the loop below finds an entry's index by its time.
    const QList<ViewerTeamAuditEntry> entries {
        auditEntry("invited", "2025-03-29T22:59:59.999999Z", text("owner@x.si"), text("Ana@X.si")),
        auditEntry("invitation_created", "2025-03-29T23:00:00Z", text("owner@x.si"), text("hana@x.si"), text("Hiša")),
        auditEntry("project_granted", "2025-03-30T12:00:00Z", text("admin@x.si"), std::nullopt, text("Hiša")),
        auditEntry("invited", "2025-03-30T21:59:59.999999Z", std::nullopt, text("bor@x.si")),
        auditEntry("team_created", "2025-03-30T22:00:00Z", text("owner@x.si")),
        auditEntry("member_revoked", "2025-12-31T22:59:59.999999Z", text("ADMIN@x.si"), text("ana@x.si")),
        auditEntry("member_revoked", "2025-12-31T23:00:00Z", text("admin@x.si"), text("ana@x.si")),
    };
    struct Case
    {
        const char *name;
        ViewerTeamHistoryFilter filter;
        QList<int> shown;
    };
    // An empty date leaves that side of the range open.
    const auto days = [](std::optional<QDate> from, std::optional<QDate> to) {
        ViewerTeamHistoryFilter filter;
        filter.fromDate = from;
        filter.toDate = to;
        return filter;
    };
    const Case cases[] = {
        { "no filter", {}, { 0, 1, 2, 3, 4, 5, 6 } },
        { "to 31 December includes the whole day", days(std::nullopt, QDate(2025, 12, 31)), { 0, 1, 2, 3, 4, 5 } },
        { "from and to on the 23-hour day", days(QDate(2025, 3, 30), QDate(2025, 3, 30)), { 1, 2, 3 } },
        { "from 30 March", days(QDate(2025, 3, 30), std::nullopt), { 1, 2, 3, 4, 5, 6 } },
        { "to 29 March", days(std::nullopt, QDate(2025, 3, 29)), { 0 } },
        { "from after to", days(QDate(2025, 3, 31), QDate(2025, 3, 30)), {} },
        { "target \" ANA\" in any case, none without a target", { .target = text(" ANA") }, { 0, 1, 5, 6 } },
        { "actor in any case", { .actor = text("admin") }, { 2, 5, 6 } },
        { "blank actor passes all", { .actor = text("  \t") }, { 0, 1, 2, 3, 4, 5, 6 } },
        { "project with a capital and blanks", { .project = text(" HIŠA ") }, { 1, 2 } },
        { "project hides entries without one", { .project = text("a") }, { 1, 2 } },
        { "code invited only", { .action = text("invited") }, { 0, 3 } },
        { "code invitation_created only", { .action = text("invitation_created") }, { 1 } },
        { "code and target together", { .target = text("bor"), .action = text("invited") }, { 3 } },
        { "code never given", { .action = text("Invited") }, {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QList<QString> expected;
        for (int index : c.shown)
            expected.append(entries[index].action + QString::number(index));
        QList<QString> got;
        const QList<ViewerTeamAuditEntry> visible = viewerTeamHistoryVisible(entries, c.filter);
        for (const ViewerTeamAuditEntry &entry : visible) {
            for (int index = 0; index < entries.size(); ++index) {
                // Adding the index to the action tells apart entries with the same code, for
                // example invited0 and invited3.
                if (entries[index].createdAt == entry.createdAt)
                    got.append(entry.action + QString::number(index));
            }
        }
        // The order counts too: visible entries must keep the sequence of the input.
        EXPECT_EQ(got, expected);
    }
}

TEST(ViewerTeamHistoryFilterTable, ListsEachCodeOnceInCodeUnitOrder)
{
    const QList<ViewerTeamAuditEntry> entries {
        auditEntry("invited", "2025-01-01T00:00:00Z"),
        auditEntry("Zeta", "2025-01-01T00:00:00Z"),
        auditEntry("invitation_created", "2025-01-01T00:00:00Z"),
        auditEntry("invited", "2025-01-01T00:00:00Z"),
        auditEntry("a", "2025-01-01T00:00:00Z"),
    };
    // Capitals sort before small letters, so Zeta precedes a, and invitation_created precedes
    // invited because a comes before e at the first difference. A sort by the rules of a language
    // would put Zeta last.
    EXPECT_EQ(viewerTeamAuditActionCodes(entries),
        (QList<QString> { text("Zeta"), text("a"), text("invitation_created"), text("invited") }));
    EXPECT_EQ(actionsOf(viewerTeamHistoryVisible(entries, {})), actionsOf(entries));
}

TEST(ViewerTeamHistoryFilterTable, AnExportPathEndsInCsvWhateverItsCase)
{
    // Only a missing ".csv" is added; an ending in other case is kept as chosen. A different
    // extension is extended, not replaced, and a file named just csv has no dot, so it becomes
    // csv.csv.
    const std::pair<const char *, const char *> cases[] = {
        { "/t/Izvoz.CSV", "/t/Izvoz.CSV" },
        { "/t/Izvoz", "/t/Izvoz.csv" },
        { "/t/Izvoz.csv", "/t/Izvoz.csv" },
        { "/t/Izvoz.txt", "/t/Izvoz.txt.csv" },
        { "/t/Izvoz.Csv", "/t/Izvoz.Csv" },
        { "/t/csv", "/t/csv.csv" },
    };
    for (const auto &[chosen, path] : cases)
        EXPECT_EQ(viewerTeamCsvPath(text(chosen)), text(path));
}
