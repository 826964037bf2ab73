/*
 * Calls the team procedures of the development server as different users and checks who may do
 * what, what is stored afterwards and how refusals are worded. The fixture fixes the clock, adds
 * the users with their tokens, seeds a project and builds a team around it. Calls go through one
 * helper that picks the caller's token; a second helper also expects success. Many tests then read
 * the state back through the owner's snapshot of the team, so a refusal is checked by what it left
 * unchanged as well as by its answer. Moving the clock far makes the stored tokens old, so they
 * must be replaced before further calls.
 */
#include "tests/support/dev_cloud_fixture.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

using nlohmann::ordered_json;

namespace {

// 1 March 2026, 10:00 UTC.
constexpr qint64 kNowMs = 1772359200000LL;

// The back end's form of a time `days` after now.
std::string teamTimeAfterDays(int days)
{
    // The days are widened to 64 bits first, since 25 days in milliseconds no longer fit in an
    // int. The fraction is fixed text, which is right because kNowMs is a whole second. Two days
    // give 2026-03-03T10:00:00.000000Z.
    return QDateTime::fromMSecsSinceEpoch(kNowMs + qint64(days) * 86400000, Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.000000Z"))
        .toStdString();
}

// An owner, two administrators and a member of one team with one attached project, all called
// over the wire with their own tokens.
class DevCloudTeamRulesTest : public DevCloudFixture
{
protected:
    void SetUp() override
    {
        DevCloudFixture::SetUp();
        // The clock is set before the users are added, so that their tokens are issued at the
        // fixed time and not at the time of the machine.
        server->clock().set(kNowMs);
        owner = addUser("lastnik@example.com");
        firstAdmin = addUser("prvi@example.com");
        secondAdmin = addUser("drugi@example.com");
        member = addUser("clan@example.com");
        // The project is seeded before the team is built, because newTeam attaches it. newTeam
        // also needs the ids of all four users.
        seedProject(owner, QStringLiteral("hisa"));
        team = newTeam();
    }

    // A team of the owner, both administrators and the member, with the owner's project.
    QString newTeam()
    {
        const QString id = server->addTeam(owner, QStringLiteral("Ekipa"));
        server->addTeamMember(id, firstAdmin, QStringLiteral("admin"));
        server->addTeamMember(id, secondAdmin, QStringLiteral("admin"));
        server->addTeamMember(id, member, QStringLiteral("member"));
        server->addTeamProject(id, owner, QStringLiteral("hisa"));
        return id;
    }

    QString addUser(const char *email)
    {
        const QString id = server->addUser(QString::fromLatin1(email), QStringLiteral("geslo123"));
        // call() finds the token by user id, so a user has to be added here before it can be a
        // caller. For an unknown id the lookup gives an empty token.
        tokens.insert(id, server->accessTokenFor(id));
        return id;
    }

    void seedProject(const QString &ownerId, const QString &projectId)
    {
        const QString path = folder.filePath(projectId + QStringLiteral(".zorvel"));
        QFile file(path);
        // A failure here leaves only this method, not the test, as ASSERT returns from the
        // function it stands in.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'z'));
        // Closing writes out the buffered bytes; seedRevision is given the path and not the open
        // file.
        file.close();
        server->seedRevision(ownerId, projectId, QStringLiteral("Hiša"), path);
    }

    DevCloudResponse call(const QString &caller, const QString &procedure, const ordered_json &arguments)
    {
        return post(request(QStringLiteral("/rest/v1/rpc/") + procedure, tokens.value(caller)), arguments);
    }

    // A call that must succeed; its answer.
    ordered_json ok(const QString &caller, const QString &procedure, const ordered_json &arguments)
    {
        const DevCloudResponse response = call(caller, procedure, arguments);
        // EXPECT lets the test go on after a failure, so the procedure and the body are printed
        // here, where the cause is still known.
        EXPECT_EQ(response.status, 200) << procedure.toStdString() << ": " << response.body.toStdString();
        return response.json();
    }

    // The owner is the caller, whichever team is asked for. Without an argument it is the
    // fixture's own team.
    ordered_json snapshot(const QString &of = {})
    {
        return ok(owner, QStringLiteral("viewer_team_admin_snapshot"),
            { { "p_team_id", (of.isEmpty() ? team : of).toStdString() } });
    }

    // An invitation of `email` to the project, accepted by `accepting`; gives the invitation's id.
    std::string inviteAndAccept(const char *email, const QString &accepting, const ordered_json &end = nullptr)
    {
        ordered_json project = { { "owner_id", owner.toStdString() }, { "project_id", "hisa" } };
        // With no end the key is left out altogether and not sent as null.
        if (!end.is_null())
            project["expires_at"] = end;
        const ordered_json invitation = ok(owner, QStringLiteral("viewer_team_invite"),
            { { "p_team_id", team.toStdString() }, { "p_email", email }, { "p_projects", ordered_json::array({ project }) } });
        const std::string id = invitation.value("id", "");
        // The invited user accepts with its own token, so `accepting` must be the user whose
        // address was invited.
        ok(accepting, QStringLiteral("viewer_team_accept"), { { "p_invitation_id", id } });
        return id;
    }

    static void expectRefused(const DevCloudResponse &response, int status, const char *code)
    {
        EXPECT_EQ(response.status, status) << response.body.toStdString();
        EXPECT_EQ(response.json().value("code", ""), code) << response.body.toStdString();
    }

    QTemporaryDir folder;
    QHash<QString, QString> tokens; // user id -> access token
    QString owner, firstAdmin, secondAdmin, member, team;
};

// Eight cases are refused and four allowed. A role sets the target's role and null removes the
// target, so one procedure covers promotion, demotion and removal. No one in the table may act on
// their own row, not even to leave.
TEST_F(DevCloudTeamRulesTest, OnlyTheOwnerChangesRolesAndRemovesAdministrators)
{
    struct Case
    {
        const char *name;
        QString caller;
        QString target;
        ordered_json role;
        int status;
    };
    const Case cases[] = {
        { "an administrator demotes another", firstAdmin, secondAdmin, "member", 403 },
        { "an administrator removes another", firstAdmin, secondAdmin, nullptr, 403 },
        { "an administrator promotes a member", firstAdmin, member, "admin", 403 },
        { "an administrator removes the owner", firstAdmin, owner, nullptr, 403 },
        { "an administrator removes itself", firstAdmin, firstAdmin, nullptr, 403 },
        { "an administrator changes its own role", firstAdmin, firstAdmin, "member", 403 },
        { "the owner changes its own role", owner, owner, "admin", 403 },
        { "a member removes itself", member, member, nullptr, 403 },
        { "an administrator removes a member", firstAdmin, member, nullptr, 200 },
        { "the owner demotes an administrator", owner, secondAdmin, "member", 200 },
        { "the owner removes an administrator", owner, firstAdmin, nullptr, 200 },
        { "the owner promotes a member", owner, member, "admin", 200 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The allowed cases change the team, so each case gets a new one. Otherwise a removed
        // administrator would be missing from the cases after it.
        const QString fresh = newTeam();
        const ordered_json before = snapshot(fresh)["members"];
        const DevCloudResponse response = call(c.caller, QStringLiteral("viewer_team_set_member"),
            { { "p_team_id", fresh.toStdString() }, { "p_user_id", c.target.toStdString() }, { "p_role", c.role } });
        const ordered_json after = snapshot(fresh)["members"];
        if (c.status == 200) {
            EXPECT_EQ(response.status, 200) << response.body.toStdString();
            // The answer alone does not show that anything was done, so the member rows are
            // compared as well: changed after a 200, the same after a refusal.
            EXPECT_NE(after, before);
        } else {
            // 42501 is the PostgreSQL code for insufficient privilege.
            expectRefused(response, 403, "42501");
            EXPECT_EQ(after, before);
        }
    }
}

TEST_F(DevCloudTeamRulesTest, ARemovedMemberWhoAcceptsAgainHasOneActiveRow)
{
    // The administrator is tried as well as the member, because the old role must not come back:
    // both return as plain members.
    for (const QString &rejoining : { member, firstAdmin }) {
        const QString email = rejoining == member ? QStringLiteral("clan@example.com") : QStringLiteral("prvi@example.com");
        SCOPED_TRACE(email.toStdString());
        ok(owner, QStringLiteral("viewer_team_set_member"),
            { { "p_team_id", team.toStdString() }, { "p_user_id", rejoining.toStdString() }, { "p_role", nullptr } });
        inviteAndAccept(email.toUtf8().constData(), rejoining);
        int rows = 0;
        // The snapshot is kept in a variable for the loop. Looping straight over
        // snapshot()["members"] would use a part of a temporary that may be gone before the first
        // pass.
        const ordered_json admin = snapshot();
        for (const ordered_json &row : admin["members"]) {
            if (row.value("user_id", "") != rejoining.toStdString())
                continue;
            ++rows;
            EXPECT_EQ(row["status"], "active");
            EXPECT_EQ(row["role"], "member");
            // The end of the old membership has to be cleared, or the row would be active and
            // revoked at once.
            EXPECT_TRUE(row["revoked_at"].is_null());
        }
        EXPECT_EQ(rows, 1);
        // The user's own list is checked too, so that a second membership could not hide behind
        // the owner's view.
        const ordered_json teams = ok(rejoining, QStringLiteral("viewer_team_list"), ordered_json::object())["teams"];
        ASSERT_EQ(teams.size(), 1u);
        EXPECT_EQ(teams[0]["role"], "member");
    }
}

TEST_F(DevCloudTeamRulesTest, ASecondAcceptanceOfOneProjectKeepsOneGrantWithTheLaterEnd)
{
    // A new user for each case, told apart by the number in the address, so that no grant from an
    // earlier case is counted.
    const auto newcomer = [this](int index) {
        const std::string email = "gost" + std::to_string(index) + "@example.com";
        return std::make_pair(email, addUser(email.c_str()));
    };
    // Null means access without an end and counts as later than any date, whether it comes first
    // or second. Of days 2 and 5 the grant keeps day 5 in either order.
    const struct
    {
        const char *name;
        ordered_json first;
        ordered_json second;
        ordered_json kept;
    } cases[] = {
        { "a later second end", teamTimeAfterDays(2), teamTimeAfterDays(5), teamTimeAfterDays(5) },
        { "an earlier second end", teamTimeAfterDays(5), teamTimeAfterDays(2), teamTimeAfterDays(5) },
        { "no end first", nullptr, teamTimeAfterDays(2), nullptr },
        { "no end second", teamTimeAfterDays(2), nullptr, nullptr },
    };
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto [email, guest] = newcomer(++index);
        // Two separate invitations to the same project, each accepted by the same guest.
        inviteAndAccept(email.c_str(), guest, c.first);
        inviteAndAccept(email.c_str(), guest, c.second);
        std::vector<ordered_json> grants;
        const ordered_json admin = snapshot();
        for (const ordered_json &grant : admin["grants"]) {
            if (grant.value("user_id", "") == guest.toStdString())
                grants.push_back(grant);
        }
        ASSERT_EQ(grants.size(), 1u);
        EXPECT_EQ(grants[0]["expires_at"], c.kept);
        const ordered_json shared = ok(guest, QStringLiteral("viewer_team_shared_projects"), ordered_json::object());
        ASSERT_EQ(shared["projects"].size(), 1u);
        // The guest must see the same end as the owner sees in the grant.
        EXPECT_EQ(shared["projects"][0]["access_expires_at"], c.kept);
    }
}

// The calls are made in a fixed order, and the history must give them back in reverse, each with
// the address of the caller and of the user concerned.
TEST_F(DevCloudTeamRulesTest, TheHistoryUsesTheActionCodesOfTheTeamScreensWithTheActor)
{
    const std::string project[] = { owner.toStdString(), "hisa" };
    const ordered_json access = { { "p_team_id", team.toStdString() }, { "p_user_id", member.toStdString() },
        { "p_owner_id", project[0] }, { "p_project_id", project[1] } };
    // The arguments are copied before the key is added, so one call's p_allowed does not get into
    // the next call, which takes p_expires_at.
    const auto with = [&access](const char *key, const ordered_json &value) {
        ordered_json arguments = access;
        arguments[key] = value;
        return arguments;
    };
    ok(firstAdmin, QStringLiteral("viewer_team_set_project_access"), with("p_allowed", true));
    // Access exists at this point, so a new end is recorded as a change of expiry.
    ok(firstAdmin, QStringLiteral("viewer_team_set_project_access_until"), with("p_expires_at", teamTimeAfterDays(3)));
    ok(firstAdmin, QStringLiteral("viewer_team_set_project_access"), with("p_allowed", false));
    // Access was taken away by the call before, so setting an end, even none, grants it again. The
    // history shows a grant here and not a change of expiry.
    ok(firstAdmin, QStringLiteral("viewer_team_set_project_access_until"), with("p_expires_at", nullptr));
    ok(firstAdmin, QStringLiteral("viewer_team_set_member"),
        { { "p_team_id", team.toStdString() }, { "p_user_id", member.toStdString() }, { "p_role", nullptr } });
    const ordered_json invitation = ok(firstAdmin, QStringLiteral("viewer_team_invite"),
        { { "p_team_id", team.toStdString() }, { "p_email", "nov@example.com" },
            { "p_projects", ordered_json::array({ { { "owner_id", project[0] }, { "project_id", project[1] } } }) } });
    const std::string id = invitation.value("id", "");
    // The same request is sent twice. The first is recorded as the invitation e-mail and the
    // second, after a reminder has been prepared, as the reminder.
    const auto mail = [&] {
        const DevCloudResponse sent = post(
            request(QStringLiteral("/functions/v1/zorvel-team-invitation-email"), tokens.value(secondAdmin)),
            { { "invitation_id", id } });
        EXPECT_EQ(sent.status, 200) << sent.body.toStdString();
    };
    mail();
    // 25 hours puts the reminder more than a day after the first e-mail.
    server->clock().advanceSeconds(25 * 3600);
    // The tokens were issued before the jump, so the two users who still make calls get new ones:
    // the second administrator for the reminder and the owner for the snapshot.
    tokens.insert(secondAdmin, server->accessTokenFor(secondAdmin));
    tokens.insert(owner, server->accessTokenFor(owner));
    // Preparing the reminder adds no entry of its own; the list below has only the sending.
    ok(secondAdmin, QStringLiteral("viewer_team_prepare_invitation_reminder"), { { "p_invitation_id", id } });
    mail();

    // Newest first.
    const struct
    {
        const char *action;
        const char *actor;
        const char *target;
    } expected[] = {
        { "invitation_reminder_sent", "drugi@example.com", "nov@example.com" },
        { "invitation_email_sent", "drugi@example.com", "nov@example.com" },
        { "invitation_created", "prvi@example.com", "nov@example.com" },
        { "member_revoked", "prvi@example.com", "clan@example.com" },
        { "project_access_granted", "prvi@example.com", "clan@example.com" },
        { "project_access_revoked", "prvi@example.com", "clan@example.com" },
        { "project_access_expiry_changed", "prvi@example.com", "clan@example.com" },
        { "project_access_granted", "prvi@example.com", "clan@example.com" },
    };
    const ordered_json audit = snapshot()["audit"];
    // Setting up the team may have left older entries, so the history can be longer and only its
    // newest eight are compared. The size is checked first because the loop reads by index.
    ASSERT_GE(audit.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].action);
        EXPECT_EQ(audit[i].value("action", ""), expected[i].action);
        EXPECT_EQ(audit[i].value("actor_email", ""), expected[i].actor);
        EXPECT_EQ(audit[i].value("target_email", ""), expected[i].target);
    }
}

// 23505 is the PostgreSQL code for a unique violation. The server uses it for these conflicts with
// the state of an invitation, and the client gets it with status 409.
TEST_F(DevCloudTeamRulesTest, TeamConflictsAnswerAUniqueViolationWith409)
{
    const ordered_json projects
        = ordered_json::array({ { { "owner_id", owner.toStdString() }, { "project_id", "hisa" } } });
    const ordered_json invitation = ok(owner, QStringLiteral("viewer_team_invite"),
        { { "p_team_id", team.toStdString() }, { "p_email", "nov@example.com" }, { "p_projects", projects } });
    const std::string id = invitation.value("id", "");
    // This update succeeds and takes the invitation from version 1 to 2. That makes the 1 in the
    // first case stale, while the renewal sends the current 2 and is refused only because the
    // invitation is still pending.
    ok(owner, QStringLiteral("viewer_team_update_invitation"),
        { { "p_invitation_id", id }, { "p_expected_version", 1 }, { "p_projects", projects } });
    const struct
    {
        const char *name;
        const char *procedure;
        ordered_json arguments;
    } cases[] = {
        { "a stale version", "viewer_team_update_invitation",
            { { "p_invitation_id", id }, { "p_expected_version", 1 }, { "p_projects", projects } } },
        { "a renewal of a pending invitation", "viewer_team_renew_invitation",
            { { "p_invitation_id", id }, { "p_expected_version", 2 }, { "p_projects", projects } } },
        { "an unknown invitation accepted", "viewer_team_accept",
            { { "p_invitation_id", "6f1c2a3e-8b4d-4e5f-9a6b-7c8d9e0f1a2b" } } },
        { "a reminder before the first e-mail", "viewer_team_prepare_invitation_reminder", { { "p_invitation_id", id } } },
    };
    // The cases share one invitation and none may change it: it must still be pending, at version
    // 2 and without an e-mail sent when its turn comes.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const DevCloudResponse response = call(owner, QString::fromLatin1(c.procedure), c.arguments);
        expectRefused(response, 409, "23505");
        EXPECT_EQ(response.header("Proxy-Status"), "PostgREST; error=23505");
    }
    ok(owner, QStringLiteral("viewer_team_revoke_invitation"), { { "p_invitation_id", id } });
    // The same call succeeded just before, so the refusal comes from the invitation being revoked
    // already.
    expectRefused(call(owner, QStringLiteral("viewer_team_revoke_invitation"), { { "p_invitation_id", id } }), 409, "23505");
}

// 22023 is the PostgreSQL code for an invalid parameter value, and it comes with status 400. The
// addresses differ from a good one by a single character that is hard to see.
TEST_F(DevCloudTeamRulesTest, AnInvitedAddressTheViewerCouldNotReadOrAProjectTwiceIsRefused)
{
    const ordered_json one = { { "owner_id", owner.toStdString() }, { "project_id", "hisa" } };
    const struct
    {
        const char *name;
        std::string email;
        ordered_json projects;
    } cases[] = {
        { "a control character", "nov\x01@example.com", ordered_json::array({ one }) },
        { "a delete character", "nov\x7f@example.com", ordered_json::array({ one }) },
        { "a no-break space", "nov\u00a0a@example.com", ordered_json::array({ one }) },
        { "an em space", "nov\u2003a@example.com", ordered_json::array({ one }) },
        { "a line separator", "nov\u2028a@example.com", ordered_json::array({ one }) },
        { "a next-line character", "nov\u0085a@example.com", ordered_json::array({ one }) },
        { "one project twice", "nov@example.com", ordered_json::array({ one, one }) },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expectRefused(call(owner, QStringLiteral("viewer_team_invite"),
                          { { "p_team_id", team.toStdString() }, { "p_email", c.email }, { "p_projects", c.projects } }),
            400, "22023");
    }
    // Checked once after the loop: a single invitation stored by any of the cases would show up
    // here.
    EXPECT_TRUE(snapshot()["invitations"].empty());
}

// A team name the viewer could not read back (a control or delete character, blank, too long) is
// never stored: the owner's team list stays readable.
TEST_F(DevCloudTeamRulesTest, ATeamNameTheViewerCouldNotReadIsRefused)
{
    const struct
    {
        const char *name;
        std::string teamName;
    } cases[] = {
        { "a delete character", "Ekipa\x7f" },
        { "a control character", "Ekipa\x01" },
        { "blank", "  " },
        { "81 characters", std::string(81, 'e') },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expectRefused(call(owner, QStringLiteral("viewer_team_create"), { { "p_name", c.teamName } }), 400, "22023");
    }
    const ordered_json list = ok(owner, QStringLiteral("viewer_team_list"), ordered_json::object());
    // The one team is the one from SetUp, with its name unchanged.
    ASSERT_EQ(list["teams"].size(), 1u);
    EXPECT_EQ(list["teams"][0].value("name", ""), "Ekipa");
    // A good name still works after the refusals, which shows that the cases failed because of
    // their names and not because the owner may not create teams.
    EXPECT_EQ(ok(owner, QStringLiteral("viewer_team_create"), { { "p_name", "Ekipa Jug" } }).value("name", ""), "Ekipa Jug");
}

// A procedure is found by the exact set of its argument names, so one too many and one too few
// both give 404 with PGRST202. The texts are compared whole, including the wording for one
// parameter, for several and for none.
TEST_F(DevCloudTeamRulesTest, AnUndeclaredOrAMissingArgumentFindsNoFunction)
{
    const struct
    {
        const char *procedure;
        ordered_json arguments;
        const char *message;
        const char *details;
        const char *hint;
    } cases[] = {
        { "viewer_team_create", { { "p_name", "Ekipa" }, { "p_color", "red" } },
            "Could not find the function public.viewer_team_create(p_color, p_name) in the schema cache",
            "Searched for the function public.viewer_team_create with parameters p_color, p_name or with a single "
            "unnamed json/jsonb parameter, but no matches were found in the schema cache.",
            "Perhaps you meant to call the function public.viewer_team_create(p_name)" },
        { "viewer_team_set_member", { { "p_team_id", "x" }, { "p_user_id", "y" } },
            "Could not find the function public.viewer_team_set_member(p_team_id, p_user_id) in the schema cache",
            "Searched for the function public.viewer_team_set_member with parameters p_team_id, p_user_id or with a "
            "single unnamed json/jsonb parameter, but no matches were found in the schema cache.",
            "Perhaps you meant to call the function public.viewer_team_set_member(p_role, p_team_id, p_user_id)" },
        { "viewer_team_list", { { "p_team_id", "x" } },
            "Could not find the function public.viewer_team_list(p_team_id) in the schema cache",
            "Searched for the function public.viewer_team_list with parameter p_team_id or with a single unnamed "
            "json/jsonb parameter, but no matches were found in the schema cache.",
            "Perhaps you meant to call the function public.viewer_team_list()" },
        { "admin_review_zorvel_account", ordered_json::object(),
            "Could not find the function public.admin_review_zorvel_account without parameters in the schema cache",
            "Searched for the function public.admin_review_zorvel_account without parameters or with a single unnamed "
            "json/jsonb parameter, but no matches were found in the schema cache.",
            "Perhaps you meant to call the function public.admin_review_zorvel_account(p_user_id)" },
        { "viewer_admin_list_app_invitations", { { "p_query", "" }, { "p_offset", 0 } },
            "Could not find the function public.viewer_admin_list_app_invitations(p_offset, p_query) in the schema "
            "cache",
            "Searched for the function public.viewer_admin_list_app_invitations with parameters p_offset, p_query or "
            "with a single unnamed json/jsonb parameter, but no matches were found in the schema cache.",
            "Perhaps you meant to call the function public.viewer_admin_list_app_invitations(p_limit, p_offset, "
            "p_query)" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.procedure);
        // Values such as "x" are no real ids, but they do not matter, because the names are
        // refused before a value is looked at.
        const DevCloudResponse response = call(owner, QString::fromLatin1(c.procedure), c.arguments);
        expectRefused(response, 404, "PGRST202");
        const ordered_json body = response.json();
        EXPECT_EQ(body.value("message", ""), c.message);
        EXPECT_EQ(body.value("details", ""), c.details);
        EXPECT_EQ(body.value("hint", ""), c.hint);
    }
    // Nothing ran.
    EXPECT_EQ(ok(owner, QStringLiteral("viewer_team_list"), ordered_json::object())["teams"].size(), 1u);
    // The owner, the two administrators and the member are all still there.
    EXPECT_TRUE(snapshot()["members"].size() == 4u);
}

} // namespace
