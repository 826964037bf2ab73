/*
 * Exercises the JSON readers of the team models and the rules built on what they read. Most reader
 * checks run through one table: a row names a reader, a change to a valid base value and whether
 * the result must still be read, so a refusal can be traced to that change. Separate tests then
 * look at what the table can't show, namely field values, date precision, invitation and access
 * rules at a fixed "now", and the display-only texts that are dropped instead of refusing the
 * entry. The last tests cover an opened project, which takes new metadata for the same revision
 * and refuses it after dispose. Base rows and ids come from team_rows, and tests change their own
 * copies.
 */
#include "src/teams/viewer_team_models.h"

#include "contract/model_errors.h"
#include "tests/support/await_blocking.h"
#include "tests/teams/team_record_rows.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace team_rows;

namespace {

// Names a reader as plain data so that a table row can carry it. A new value needs a branch in
// both readWith and baseOf, which switch on it separately.
enum class Reader { team, projectRef, sharedProject, invitation, emailResult, member, grant, audit, adminSnapshot,
    accessReview, overview };

// Drops the model that was read, because the table asks just whether reading throws. The switch
// has no default, so a compiler that warns about unhandled enumerators can point at a value added
// without a branch here.
void readWith(Reader reader, const Json &value)
{
    switch (reader) {
    case Reader::team: ViewerTeam::fromJson(value); break;
    case Reader::projectRef: ViewerTeamProjectRef::fromJson(value); break;
    case Reader::sharedProject: ViewerTeamSharedProject::fromJson(value); break;
    case Reader::invitation: ViewerTeamInvitation::fromJson(value); break;
    case Reader::emailResult: ViewerTeamEmailResult::fromJson(value); break;
    case Reader::member: ViewerTeamMember::fromJson(value); break;
    case Reader::grant: ViewerTeamGrant::fromJson(value); break;
    case Reader::audit: ViewerTeamAuditEntry::fromJson(value); break;
    case Reader::adminSnapshot: ViewerTeamAdminSnapshot::fromJson(value); break;
    case Reader::accessReview: ViewerTeamAccessReview::fromJson(value); break;
    case Reader::overview: ViewerTeamOverview::fromJson(value); break;
    }
}

// Extends a plain project reference with the three keys a review carries per project. The table
// breaks two of them in turn: removing other_access_may_exist, or setting the nested team_id to
// "team", must refuse the whole review.
Json accessReview()
{
    Json project = projectRef();
    project["is_owner"] = false;
    project["other_teams"] = Json::array({ Json { { "team_id", kOtherTeam }, { "team_name", "Druga" } } });
    project["other_access_may_exist"] = true;
    return Json { { "team_id", kTeam }, { "user_id", kMember }, { "projects", Json::array({ project }) } };
}

// Gives the valid starting value for a reader. Its validity matters beyond the base rows: if a
// base value were refused by itself, the refusal rows built on it would pass without their change
// having any effect.
Json baseOf(Reader reader)
{
    switch (reader) {
    case Reader::team: return team();
    case Reader::projectRef: return projectRef();
    case Reader::sharedProject: return sharedProject();
    case Reader::invitation: return invitation();
    // The time belongs to the status here: "sent" without sent_at is refused, while "sending" is
    // accepted without it.
    case Reader::emailResult: return Json { { "status", "sent" }, { "sent_at", "2026-03-01T08:00:01Z" } };
    case Reader::member: return member();
    case Reader::grant: return grant();
    case Reader::audit: return Json { { "action", "invited" }, { "created_at", "2026-03-01T08:00:01Z" } };
    case Reader::adminSnapshot: return adminSnapshot();
    case Reader::accessReview: return accessReview();
    case Reader::overview:
        return Json { { "teams", Json::array({ team() }) }, { "invitations", Json::array({ invitation() }) } };
    }
    // Reached just by a value outside the enumerators. It yields a JSON null and keeps a path
    // through the function from ending without a return.
    return {};
}

// Puts the same element in the list count times, ids included. The row with 1000 equal teams is
// accepted, so this also shows that repeated team ids are no reason to refuse a list.
Json repeated(const Json &element, int count)
{
    Json list = Json::array();
    for (int i = 0; i < count; ++i)
        list.push_back(element);
    return list;
}

// Makes the ids distinct, "photo-0" up to "photo-" and count - 1. The model keeps archived ids in
// a set, so equal ids would collapse to one, and the 10000 and 10001 rows would then depend on
// whether the limit is applied before or after that.
Json archivedIds(int count)
{
    Json list = Json::array();
    for (int i = 0; i < count; ++i)
        list.push_back("photo-" + std::to_string(i));
    return list;
}

// One row of the table. The change works in place on a fresh copy of the base value, so rows can't
// influence one another and their order is free.
struct ReaderCase
{
    // Becomes part of the test's name through the generator at the end of the table, so it must be
    // unique there and consist of letters, digits and underscores, as GoogleTest requires.
    const char *name;
    Reader reader;
    // May edit one key or replace the value entirely, as the rows for an array and for null do.
    std::function<void(Json &)> change;
    bool accepted;
};

class ViewerTeamReaderTable : public ::testing::TestWithParam<ReaderCase>
{
};

// A refusal must come as a ViewerTeamException that reports invalidData. An exception of another
// type isn't caught here and fails the test by escaping from it.
TEST_P(ViewerTeamReaderTable, ReadsOrRefusesTheWholeValue)
{
    const ReaderCase &c = GetParam();
    Json value = baseOf(c.reader);
    c.change(value);
    if (c.accepted) {
        EXPECT_NO_THROW(readWith(c.reader, value));
        return;
    }
    // Written out by hand because EXPECT_THROW checks the type but gives no access to failure().
    // ADD_FAILURE records the missing exception without throwing, so the handler below doesn't see
    // it.
    try {
        readWith(c.reader, value);
        ADD_FAILURE() << "accepted";
    } catch (const ViewerTeamException &error) {
        EXPECT_EQ(error.failure(), ViewerTeamFailure::invalidData);
    }
}

// Leaves the base value as it is, for the rows that check the base itself.
const auto nothing = [](Json &) {};

// Limits are tested in pairs, one value on the limit and one past it: names of 80 and 81
// characters, 1000 and 1001 teams, 10000 and 10001 archived ids, ids of 160 and 161 characters.
// Whole numbers must also be stored as such, so 1.0 is refused for version and project_count
// although it equals 1. A missing or null optional key often passes where a wrong value doesn't:
// version may be absent but not 0. A project_count of 3 beside two projects is refused, since a
// count that is present must match the list.
INSTANTIATE_TEST_SUITE_P(Cases, ViewerTeamReaderTable,
    ::testing::Values(
        // Every base value is valid.
        ReaderCase { "teamBase", Reader::team, nothing, true },
        ReaderCase { "refBase", Reader::projectRef, nothing, true },
        ReaderCase { "sharedBase", Reader::sharedProject, nothing, true },
        ReaderCase { "invitationBase", Reader::invitation, nothing, true },
        ReaderCase { "emailResultBase", Reader::emailResult, nothing, true },
        ReaderCase { "memberBase", Reader::member, nothing, true },
        ReaderCase { "grantBase", Reader::grant, nothing, true },
        ReaderCase { "auditBase", Reader::audit, nothing, true },
        ReaderCase { "snapshotBase", Reader::adminSnapshot, nothing, true },
        ReaderCase { "reviewBase", Reader::accessReview, nothing, true },
        ReaderCase { "overviewBase", Reader::overview, nothing, true },
        // Shapes.
        ReaderCase { "notAnObject", Reader::team, [](Json &v) { v = Json::array({ team() }); }, false },
        ReaderCase { "nullValue", Reader::invitation, [](Json &v) { v = nullptr; }, false },
        // text(n).
        ReaderCase { "name80", Reader::team, [](Json &v) { v["name"] = std::string(80, 'a'); }, true },
        ReaderCase { "name81", Reader::team, [](Json &v) { v["name"] = std::string(81, 'a'); }, false },
        ReaderCase { "nameBlank", Reader::team, [](Json &v) { v["name"] = "   "; }, false },
        ReaderCase { "nameTab", Reader::team, [](Json &v) { v["name"] = "Ekipa\tA"; }, false },
        ReaderCase { "nameDel", Reader::team, [](Json &v) { v["name"] = "Ekipa\x7f"; }, false },
        ReaderCase { "nameTrailingLineFeed", Reader::team, [](Json &v) { v["name"] = "Ekipa\n"; }, false },
        ReaderCase { "nameSurroundingBlanks", Reader::team, [](Json &v) { v["name"] = "  Ekipa  "; }, true },
        ReaderCase { "nameNumber", Reader::team, [](Json &v) { v["name"] = 7; }, false },
        // id.
        ReaderCase { "idUpperCase", Reader::team,
            [](Json &v) { v["id"] = "8B6F2C1E-4D3A-4F5B-9C7D-1E2F3A4B5C6D"; }, true },
        ReaderCase { "idVersion0", Reader::team, [](Json &v) { v["id"] = "8b6f2c1e-4d3a-0f5b-9c7d-1e2f3a4b5c6d"; }, false },
        ReaderCase { "idVersion6", Reader::team, [](Json &v) { v["id"] = "8b6f2c1e-4d3a-6f5b-9c7d-1e2f3a4b5c6d"; }, false },
        ReaderCase { "idVariantC", Reader::team, [](Json &v) { v["id"] = "8b6f2c1e-4d3a-4f5b-cc7d-1e2f3a4b5c6d"; }, false },
        ReaderCase { "idTrailingLineFeed", Reader::team, [](Json &v) { v["id"] = kTeam + "\n"; }, false },
        ReaderCase { "idMissing", Reader::team, [](Json &v) { v.erase("id"); }, false },
        // role.
        ReaderCase { "roleUnknown", Reader::team, [](Json &v) { v["role"] = "Owner"; }, false },
        // date.
        ReaderCase { "date50", Reader::grant,
            [](Json &v) { v["expires_at"] = "2026-03-01T08:00:01.00000000000000000000000000000Z"; }, true },
        ReaderCase { "date51", Reader::grant,
            [](Json &v) { v["expires_at"] = "2026-03-01T08:00:01.000000000000000000000000000000Z"; }, false },
        ReaderCase { "dateUnparsable", Reader::grant, [](Json &v) { v["expires_at"] = "tomorrow"; }, false },
        ReaderCase { "dateNumber", Reader::grant, [](Json &v) { v["expires_at"] = 5; }, false },
        ReaderCase { "requiredDateMissing", Reader::audit, [](Json &v) { v.erase("created_at"); }, false },
        // Invitation.
        ReaderCase { "emailStatusMissing", Reader::invitation, [](Json &v) { v.erase("email_status"); }, true },
        ReaderCase { "emailStatusUnknown", Reader::invitation, [](Json &v) { v["email_status"] = "bounced"; }, false },
        ReaderCase { "projectCountWrong", Reader::invitation,
            [](Json &v) { v["project_count"] = 3; v["projects"] = Json::array({ projectRef("a"), projectRef("b") }); },
            false },
        ReaderCase { "projectCountNull", Reader::invitation, [](Json &v) { v["project_count"] = nullptr; }, true },
        ReaderCase { "projectCountFraction", Reader::invitation, [](Json &v) { v["project_count"] = 1.0; }, false },
        ReaderCase { "version0", Reader::invitation, [](Json &v) { v["version"] = 0; }, false },
        ReaderCase { "versionFraction", Reader::invitation, [](Json &v) { v["version"] = 1.0; }, false },
        ReaderCase { "versionMissing", Reader::invitation, [](Json &v) { v.erase("version"); }, true },
        ReaderCase { "versionTooLarge", Reader::invitation, [](Json &v) { v["version"] = 1000000001; }, false },
        ReaderCase { "reminderCountNegative", Reader::invitation, [](Json &v) { v["email_reminder_count"] = -1; }, false },
        ReaderCase { "emailWithSpace", Reader::invitation, [](Json &v) { v["email"] = "ana @example.com"; }, false },
        ReaderCase { "emailTrailingLineFeed", Reader::invitation, [](Json &v) { v["email"] = "ana@example.com\n"; }, false },
        ReaderCase { "emailNoDot", Reader::invitation, [](Json &v) { v["email"] = "ana@example"; }, false },
        ReaderCase { "emailNoBreakSpace", Reader::invitation, [](Json &v) { v["email"] = "ana\u00a0x@example.com"; }, false },
        ReaderCase { "statusMissing", Reader::invitation, [](Json &v) { v.erase("status"); }, false },
        ReaderCase { "historyNull", Reader::invitation, [](Json &v) { v["email_history"] = nullptr; }, true },
        ReaderCase { "historyEntryBoolAsNumber", Reader::invitation,
            [](Json &v) {
                // The flag must be a JSON boolean: 0 isn't taken as false, and this one entry
                // refuses the whole invitation. A null history, by contrast, is accepted in the
                // row above.
                v["email_history"] = Json::array(
                    { Json { { "attempted_at", "2026-03-01T08:00:01Z" }, { "status", "sent" }, { "is_reminder", 0 } } });
            },
            false },
        ReaderCase { "acceptedAtBroken", Reader::invitation, [](Json &v) { v["accepted_at"] = "never"; }, false },
        // Lists.
        ReaderCase { "teams1000", Reader::overview, [](Json &v) { v["teams"] = repeated(team(), 1000); }, true },
        ReaderCase { "teams1001", Reader::overview, [](Json &v) { v["teams"] = repeated(team(), 1001); }, false },
        ReaderCase { "teamsObject", Reader::overview, [](Json &v) { v["teams"] = Json::object(); }, false },
        ReaderCase { "oneBadTeam", Reader::overview,
            [](Json &v) { v["teams"].push_back(Json { { "id", kTeam }, { "name", "" }, { "role", "owner" } }); }, false },
        // Shared project.
        ReaderCase { "archived10000", Reader::sharedProject, [](Json &v) { v["archived_photo_ids"] = archivedIds(10000); }, true },
        ReaderCase { "archived10001", Reader::sharedProject, [](Json &v) { v["archived_photo_ids"] = archivedIds(10001); }, false },
        ReaderCase { "archived161", Reader::sharedProject,
            [](Json &v) { v["archived_photo_ids"] = Json::array({ std::string(161, 'p') }); }, false },
        ReaderCase { "archived160", Reader::sharedProject,
            [](Json &v) { v["archived_photo_ids"] = Json::array({ std::string(160, 'p') }); }, true },
        ReaderCase { "archivedEmpty", Reader::sharedProject, [](Json &v) { v["archived_photo_ids"] = Json::array({ "" }); }, false },
        ReaderCase { "backupOtherProject", Reader::sharedProject, [](Json &v) { v["backup"] = backup("project-2"); }, false },
        ReaderCase { "backupMissing", Reader::sharedProject, [](Json &v) { v.erase("backup"); }, false },
        // Administration snapshot.
        ReaderCase { "snapshotMemberRole", Reader::adminSnapshot, [](Json &v) { v["team"]["role"] = "member"; }, false },
        ReaderCase { "snapshotAdminRole", Reader::adminSnapshot, [](Json &v) { v["team"]["role"] = "admin"; }, true },
        ReaderCase { "grantOfUnlistedMember", Reader::adminSnapshot,
            [](Json &v) { v["grants"][0]["user_id"] = kOwner; }, false },
        ReaderCase { "grantOfUnlistedProject", Reader::adminSnapshot,
            [](Json &v) { v["grants"][0]["project_id"] = "project-9"; }, false },
        ReaderCase { "invitationOfOtherTeam", Reader::adminSnapshot,
            [](Json &v) { v["invitations"][0]["team_id"] = kOtherTeam; }, false },
        ReaderCase { "memberStatusUnknown", Reader::member, [](Json &v) { v["status"] = "left"; }, false },
        // E-mail result.
        ReaderCase { "sentWithoutTime", Reader::emailResult, [](Json &v) { v.erase("sent_at"); }, false },
        ReaderCase { "sendingWithoutTime", Reader::emailResult,
            [](Json &v) { v = Json { { "status", "sending" } }; }, true },
        ReaderCase { "failedResult", Reader::emailResult, [](Json &v) { v["status"] = "failed"; }, false },
        ReaderCase { "missingResultStatus", Reader::emailResult, [](Json &v) { v.erase("status"); }, false },
        // Audit and review.
        ReaderCase { "actorWithoutEmailForm", Reader::audit, [](Json &v) { v["actor_email"] = "system"; }, true },
        // A broken text that is only shown is left out (see TheHistoryLeavesOutABrokenNameAndKeepsTheEntry).
        ReaderCase { "actor255LeftOut", Reader::audit, [](Json &v) { v["actor_email"] = std::string(255, 'a'); }, true },
        ReaderCase { "reviewOtherAccessMissing", Reader::accessReview,
            [](Json &v) { v["projects"][0].erase("other_access_may_exist"); }, false },
        ReaderCase { "reviewSourceTeamIdBroken", Reader::accessReview,
            [](Json &v) { v["projects"][0]["other_teams"][0]["team_id"] = "team"; }, false }),
    [](const ::testing::TestParamInfo<ReaderCase> &info) { return std::string(info.param.name); });

// Checks values the table can't see, since it throws away the model it reads.
TEST(ViewerTeamModels, ASharedProjectKeepsItsFieldsAndCollapsesRepeatedArchivedIds)
{
    Json row = sharedProject();
    // "a" is given twice, so three ids come in and the set holds two. The repetition itself is no
    // error.
    row["archived_photo_ids"] = Json::array({ "a", "b", "a" });
    row["access_expires_at"] = "2026-04-01T10:00:00.123456Z";
    const ViewerTeamSharedProject shared = ViewerTeamSharedProject::fromJson(row);
    // The identity joins team, owner and project with slashes. The same project shared through
    // another team therefore has a different identity.
    EXPECT_EQ(shared.identity(), QString::fromStdString(kTeam + "/" + kOwner + "/" + kProject));
    EXPECT_EQ(shared.archivedPhotoIds, (QSet<QString> { QStringLiteral("a"), QStringLiteral("b") }));
    // Stops the test here if the date is absent, because the next line dereferences it. Comparing
    // the text then shows that all six fraction digits survive reading and writing.
    ASSERT_TRUE(shared.accessExpiresAt);
    EXPECT_EQ(shared.accessExpiresAt->toIso8601Utc(), QStringLiteral("2026-04-01T10:00:00.123456Z"));
}

// The row now names another owner while its backup stays as it was. The mismatch surfaces as a
// FormatException, unlike a backup of another project, for which the table expects a
// ViewerTeamException with invalidData. Code that calls this reader has to allow for both types.
TEST(ViewerTeamModels, ABackupOfAnotherOwnerFailsWithTheRevisionReadersOwnError)
{
    Json row = sharedProject();
    row["owner_id"] = kMember;
    EXPECT_THROW(ViewerTeamSharedProject::fromJson(row), FormatException);
}

// Compares the exact dumped text, so the key order counts too: owner_id, project_id, then
// expires_at.
TEST(ViewerTeamModels, AReferenceWritesItsEndToTheMicrosecondAndNeverItsName)
{
    ViewerTeamProjectRef ref;
    ref.ownerId = QString::fromStdString(kOwner);
    ref.projectId = QStringLiteral("p");
    // Set so that its absence from both dumps means something: the name is held in the model but
    // isn't part of what is written.
    ref.projectName = QStringLiteral("Hiša");
    // Without an end the key is left out entirely and not written as null.
    EXPECT_EQ(ref.toJson().dump(), R"({"owner_id":")" + kOwner + R"(","project_id":"p"})");
    // One microsecond before 22:00:00. Rounding to milliseconds or seconds would change the text
    // expected below.
    ref.expiresAt = Timestamp::parseIso8601(u"2026-05-01T21:59:59.999999Z");
    EXPECT_EQ(ref.toJson().dump(),
        R"({"owner_id":")" + kOwner + R"(","project_id":"p","expires_at":"2026-05-01T21:59:59.999999Z"})");
}

// Passes the time in as an argument, so the results don't depend on the clock of the machine that
// runs the test.
TEST(ViewerTeamModels, InvitationPropertiesFollowStatusDeadlineAndReminders)
{
    const Timestamp now = *Timestamp::parseIso8601(u"2026-06-01T12:00:00Z");
    ViewerTeamInvitation invitation = ViewerTeamInvitation::fromJson(team_rows::invitation());
    EXPECT_EQ(invitation.version, 2);
    EXPECT_TRUE(invitation.isPending(now));
    EXPECT_FALSE(invitation.canRenew(now));
    // The base invitation is pending, yet no first e-mail can be sent for it. The same row without
    // email_status reads as notSent and allows it at the end of this test, so the status decides.
    EXPECT_FALSE(invitation.canSendEmail(now));
    EXPECT_TRUE(invitation.canEditProjects(now));

    // A copy, so that the original stays pending for the reminder checks below. Its deadline of 1
    // May lies before the "now" of 1 June, which turns isPending off and canRenew on.
    ViewerTeamInvitation late = invitation;
    late.expiresAt = *Timestamp::parseIso8601(u"2026-05-01T00:00:00Z");
    EXPECT_FALSE(late.isPending(now));
    EXPECT_TRUE(late.canRenew(now));
    EXPECT_FALSE(late.canSendEmail(now));

    // The reminder time is inclusive: one microsecond before it a reminder is refused, and exactly
    // at it one is allowed.
    invitation.emailNextReminderAt = Timestamp::fromMicrosecondsSinceEpoch(now.microsecondsSinceEpoch() + 1);
    EXPECT_FALSE(invitation.canRemind(now));
    invitation.emailNextReminderAt = now;
    EXPECT_TRUE(invitation.canRemind(now));
    // The time condition is still met here, so the refusal comes from the count alone: after three
    // reminders no further one is allowed.
    invitation.emailReminderCount = 3;
    EXPECT_FALSE(invitation.canRemind(now));

    Json row = team_rows::invitation();
    row.erase("email_status");
    // A missing status isn't an error but reads as notSent, the state in which sending is open.
    EXPECT_EQ(ViewerTeamInvitation::fromJson(row).emailStatus, ViewerTeamEmailStatus::notSent);
    EXPECT_TRUE(ViewerTeamInvitation::fromJson(row).canSendEmail(now));
}

// The issuer's address is optional (an older server does not send it) and only shown: when sent it is
// read as an address is, and a broken one is left out (the card names no issuer) while the rest of the
// list reads.
TEST(ViewerTeamModels, TheListReadsTheInvitationsIssuerWhenTheServerNamesIt)
{
    // Two optionals keep apart what JSON keeps apart: an empty value leaves the key out, while
    // Json(nullptr) sends the key with null. Both have to read as no issuer.
    struct Case
    {
        const char *name;
        std::optional<Json> value; // none: the key is left out
        std::optional<QString> read; // none: no issuer
    };
    // "@example.com" has 12 characters, so 242 letters before it make 254, which is kept, and 243
    // make 255, which is dropped. Letters such as Č and Ž are kept, but control characters and
    // invisible or direction-changing ones are not, as they could make the shown address look like
    // a different one. A value that isn't a string is dropped as well and doesn't refuse the
    // invitation.
    const Case cases[] = {
        { "absent", std::nullopt, std::nullopt },
        { "null", Json(nullptr), std::nullopt },
        { "address", Json("Bor.Kovac@example.com"), QStringLiteral("Bor.Kovac@example.com") },
        { "address254", Json(std::string(242, 'b') + "@example.com"), QString(242, u'b') + QStringLiteral("@example.com") },
        { "address with Slovenian letters", Json("Čebelar.Žan@example.si"), QStringLiteral("Čebelar.Žan@example.si") },
        { "address255", Json(std::string(243, 'b') + "@example.com"), std::nullopt },
        { "empty", Json(""), std::nullopt },
        { "blank", Json("   "), std::nullopt },
        { "noAddress", Json("Bor Kovač"), std::nullopt },
        { "lineFeed", Json("bor@example.com\n"), std::nullopt },
        { "delete", Json("bor@exa\u007Fmple.com"), std::nullopt },
        { "C1 CSI U+009B", Json("bor@exa\u009Bmple.com"), std::nullopt },
        { "C1 U+0085", Json("bor@exa\u0085mple.com"), std::nullopt },
        { "zero-width space", Json("bor@exa\u200Bmple.com"), std::nullopt },
        { "right-to-left override", Json("\u202Emoc.elpmaxe@rob"), std::nullopt },
        { "zero-width no-break space", Json("bor@exa\uFEFFmple.com"), std::nullopt },
        { "soft hyphen", Json("bor@exam\u00ADple.com"), std::nullopt },
        { "number", Json(7), std::nullopt },
        { "boolean", Json(true), std::nullopt },
        { "object", Json { { "email", "bor@example.com" } }, std::nullopt },
        { "list", Json::array({ "bor@example.com" }), std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Json row = invitation();
        // Leaves the row untouched for the "absent" case; the other cases, null included, write
        // the key.
        if (c.value)
            row["invited_by_email"] = *c.value;
        // An unchanged invitation stands before the changed one, so the checks below also show
        // that a dropped issuer neither removes its row nor affects its neighbour.
        const Json list { { "teams", Json::array({ team() }) }, { "invitations", Json::array({ invitation(), row }) } };
        const ViewerTeamOverview overview = ViewerTeamOverview::fromJson(list);
        // The sizes are asserted before the list is indexed. A failed ASSERT ends the whole test,
        // so the cases after it don't run.
        ASSERT_EQ(overview.teams.size(), 1);
        ASSERT_EQ(overview.invitations.size(), 2);
        EXPECT_EQ(overview.invitations[0].invitedByEmail, std::nullopt);
        // Compares two optionals, so an address that was kept by mistake fails just as a lost one
        // does.
        EXPECT_EQ(overview.invitations[1].invitedByEmail, c.read);
        EXPECT_EQ(overview.invitations[1].email, QStringLiteral("ana@example.com"));
        EXPECT_EQ(overview.invitations[1].projects.size(), overview.invitations[0].projects.size());
    }
}

// Who acted, on whom and on which project are only shown in the history: a broken one is left out
// and the entry (and the whole snapshot) still reads; the required fields stay strict.
TEST(ViewerTeamModels, TheHistoryLeavesOutABrokenNameAndKeepsTheEntry)
{
    // The key says which of the three display fields the value goes into, and the same key later
    // selects the member to compare.
    struct Case
    {
        const char *name;
        const char *key;
        Json value;
        std::optional<QString> read;
    };
    // Both lengths have their neighbour past the limit: a project name of 80 characters is kept
    // and one of 81 is dropped. The actor needs no address form, so "system" is kept, but it's
    // still dropped when too long, not a string or, as for the target, blank or holding a control
    // character.
    const Case cases[] = {
        { "actor kept", "actor_email", Json("bor@example.com"), QStringLiteral("bor@example.com") },
        { "actor without the form of an address kept", "actor_email", Json("system"), QStringLiteral("system") },
        { "actor of 255", "actor_email", Json(std::string(255, 'a')), std::nullopt },
        { "actor not a string", "actor_email", Json(12), std::nullopt },
        { "target blank", "target_email", Json("  "), std::nullopt },
        { "target with U+009B", "target_email", Json("ana@exa\u009Bmple.com"), std::nullopt },
        { "project name of 80 kept", "project_name", Json(std::string(80, 'p')), QString(80, u'p') },
        { "project name of 81", "project_name", Json(std::string(81, 'p')), std::nullopt },
        { "project name with a zero-width joiner", "project_name", Json("Hi\u200D\u0161a"), std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from the two fields every case needs and adds one display field, so the other two
        // stay absent.
        Json entry { { "action", "invited" }, { "created_at", "2026-03-01T08:00:01Z" } };
        entry[c.key] = c.value;
        const ViewerTeamAuditEntry read = ViewerTeamAuditEntry::fromJson(entry);
        const std::string key = c.key;
        // Binds to a member of read without copying it, which holds as long as read lives, that
        // is, to the end of this pass. A key other than the first two falls through to
        // projectName, so a case for a fourth field would need its own branch.
        const std::optional<QString> &field
            = key == "actor_email" ? read.actorEmail : key == "target_email" ? read.targetEmail : read.projectName;
        EXPECT_EQ(field, c.read);
        EXPECT_EQ(read.action, QStringLiteral("invited"));
    }
    // The counterpart: the actor is fine, but an unreadable created_at still refuses the entry,
    // because that field is required.
    Json broken { { "action", "invited" }, { "created_at", "not a date" }, { "actor_email", "bor@example.com" } };
    EXPECT_THROW(ViewerTeamAuditEntry::fromJson(broken), ViewerTeamException);
}

// Access needs a grant that matches the member and the project and hasn't ended.
TEST(ViewerTeamModels, AccessIsGrantedOnlyByAnActiveGrantOfThatMemberAndProject)
{
    const Timestamp now = *Timestamp::parseIso8601(u"2026-06-01T12:00:00Z");
    Json row = adminSnapshot();
    const ViewerTeamAdminSnapshot open = ViewerTeamAdminSnapshot::fromJson(row);
    // A copy taken from the first snapshot and used again with the second one, so the access check
    // can't depend on both coming from the same object.
    const ViewerTeamProjectRef project = open.projects.first();
    EXPECT_TRUE(open.hasAccess(QString::fromStdString(kMember), project, now));
    // The owner's id has no grant in this snapshot and gets no access from hasAccess. Ownership
    // isn't treated as an implied grant.
    EXPECT_FALSE(open.hasAccess(QString::fromStdString(kOwner), project, now));
    // The end equals "now" to the second and access is already gone, so the end is exclusive.
    row["grants"][0]["expires_at"] = "2026-06-01T12:00:00Z";
    EXPECT_FALSE(ViewerTeamAdminSnapshot::fromJson(row).hasAccess(QString::fromStdString(kMember), project, now));
}

// Builds an opened project whose release callback just counts. The callback holds a reference to
// the caller's counter, so the counter must outlive the project; the tests declare it first for
// that reason, as locals are destroyed in reverse order.
std::shared_ptr<ViewerTeamOpenedProject> openedProject(int &releases)
{
    return std::make_shared<ViewerTeamOpenedProject>(
        ViewerTeamSharedProject::fromJson(sharedProject()), QStringLiteral("/tmp/x/project.zorvel"),
        [&releases]() -> QCoro::Task<> {
            // Runs when the callback's coroutine is started by dispose, so the counter shows how
            // often the release really happened.
            ++releases;
            co_return;
        });
}

TEST(ViewerTeamOpenedProjectTest, NewMetadataOfTheSameRevisionReplacesTheRecord)
{
    int releases = 0;
    const auto opened = openedProject(releases);
    // The backup stays the same, so this counts as the same revision with a new team name and
    // other archived ids. The old id set is replaced, not merged.
    Json row = sharedProject();
    row["team_name"] = "Preimenovana";
    row["archived_photo_ids"] = Json::array({ "photo-2" });
    opened->updateValidatedProjectMetadata(ViewerTeamSharedProject::fromJson(row));
    EXPECT_EQ(opened->teamName(), QStringLiteral("Preimenovana"));
    EXPECT_EQ(opened->archivedPhotoIds(), QSet<QString> { QStringLiteral("photo-2") });
    EXPECT_EQ(opened->projectId(), QString::fromStdString(kProject));
}

// Two ways to be refused: a different revision, or a project that was already released.
TEST(ViewerTeamOpenedProjectTest, AnotherRevisionOrAReleasedProjectIsAConflict)
{
    int releases = 0;
    const auto opened = openedProject(releases);
    ViewerTeamSharedProject other = ViewerTeamSharedProject::fromJson(sharedProject());
    // A different hash alone makes this another revision; the rest of the backup is unchanged.
    other.backup.sha256 = QString(64, QLatin1Char('f'));
    // Changed as well, so that the old name found after the refusal proves nothing was taken over
    // before the check failed.
    other.teamName = QStringLiteral("Nova");
    try {
        opened->updateValidatedProjectMetadata(other);
        ADD_FAILURE();
    } catch (const ViewerTeamException &error) {
        EXPECT_EQ(error.failure(), ViewerTeamFailure::conflict);
    }
    EXPECT_EQ(opened->teamName(), QStringLiteral("Ekipa Kovač"));

    // After dispose even the record the project was opened with is refused, so the reason is the
    // release and not the content.
    awaitBlocking(opened->dispose());
    EXPECT_THROW(opened->updateValidatedProjectMetadata(ViewerTeamSharedProject::fromJson(sharedProject())),
        ViewerTeamException);
}

// The first dispose has finished before the second begins. The second must still complete, and the
// counter must stay at 1.
TEST(ViewerTeamOpenedProjectTest, ASecondDisposeWaitsForTheFirstAndDoesNotReleaseAgain)
{
    int releases = 0;
    const auto opened = openedProject(releases);
    awaitBlocking(opened->dispose());
    awaitBlocking(opened->dispose());
    EXPECT_EQ(releases, 1);
}

} // namespace
