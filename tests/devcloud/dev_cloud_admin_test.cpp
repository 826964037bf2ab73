/*
 * Exercises the account administration of the development cloud server over its HTTP routes:
 * blocking, listing, reviewing, inviting and deleting accounts. State is set up directly on the
 * server object, then requests are sent with tokens issued for particular users, and the outcome
 * is read from the replies and from the server's own tables and objects. Status codes and error
 * bodies are checked closely because sign-in routes, database procedures and functions each report
 * errors in their own shape.
 */
#include "tests/support/dev_cloud_fixture.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <set>

using nlohmann::ordered_json;

namespace {

// Gives each test a server with one administrator and one ordinary user, the latter being the
// usual target of blocking and deletion.
class DevCloudAdminTest : public DevCloudFixture
{
protected:
    void SetUp() override
    {
        // The base set-up has to run first, since the lines below already use the server.
        DevCloudFixture::SetUp();
        adminId = server->addUser(QStringLiteral("skrbnik@example.com"), QStringLiteral("geslo123"));
        server->setViewerAdmin(adminId, true);
        // Registered in mixed case, while the tests sign in and name the account in lower case, so
        // they also rely on addresses being matched without regard to case.
        userId = server->addUser(QStringLiteral("Bor@Example.com"), QStringLiteral("geslo456"));
    }

    QString adminId;
    QString userId;
};

TEST_F(DevCloudAdminTest, ABlockedUserIsRefusedAtSignInRefreshAndGetUser)
{
    // The session is opened before the block, which provides a refresh token and an access token
    // that were good when issued. The refusals further down are therefore due to the block alone.
    const ordered_json session = signInWithPassword(QStringLiteral("bor@example.com"), QStringLiteral("geslo456"));
    const QString token = QString::fromStdString(session["access_token"].get<std::string>());
    server->setUserBlocked(userId, true);
    EXPECT_TRUE(server->isUserBlocked(userId));

    QNetworkRequest signIn = request(QStringLiteral("/auth/v1/token?grant_type=password"));
    // With this header the error name is read from "code"; the refresh and user requests below go
    // without it and carry the name in "error_code".
    signIn.setRawHeader("X-Supabase-Api-Version", "2024-01-01");
    const DevCloudResponse refused = post(signIn, { { "email", "bor@example.com" }, { "password", "geslo456" } });
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.json().value("code", ""), "user_banned");
    // A wrong password still says only that the credentials are wrong.
    const DevCloudResponse wrong = post(signIn, { { "email", "bor@example.com" }, { "password", "napak" } });
    EXPECT_EQ(wrong.json().value("code", ""), "invalid_credentials");

    const DevCloudResponse refresh = post(request(QStringLiteral("/auth/v1/token?grant_type=refresh_token")),
        { { "refresh_token", session["refresh_token"] } });
    EXPECT_EQ(refresh.status, 400);
    EXPECT_EQ(refresh.json().value("error_code", ""), "user_banned");

    const DevCloudResponse user = send("GET", request(QStringLiteral("/auth/v1/user"), token));
    // Reading the user gives 403, whereas both token requests give 400.
    EXPECT_EQ(user.status, 403);
    EXPECT_EQ(user.json().value("error_code", ""), "user_banned");

    server->setUserBlocked(userId, false);
    // The very same access token works again, so a block refuses tokens for as long as it lasts
    // and does not void them.
    EXPECT_EQ(send("GET", request(QStringLiteral("/auth/v1/user"), token)).status, 200);
}

TEST_F(DevCloudAdminTest, TheUserListCarriesReviewFieldsAndTheLastSignIn)
{
    // Signing in is what fills last_sign_in_at, checked below. The administrator's token comes
    // straight from the server.
    signInWithPassword(QStringLiteral("bor@example.com"), QStringLiteral("geslo456"));
    const QString token = server->accessTokenFor(adminId);
    const DevCloudResponse listed = post(request(QStringLiteral("/rest/v1/rpc/list_zorvel_viewer_users"), token),
        { { "p_query", "BOR" }, { "p_offset", 0 }, { "p_limit", 20 } });
    ASSERT_EQ(listed.status, 200) << listed.body.toStdString();
    const ordered_json page = listed.json();
    // The upper-case query finds the mixed-case address and leaves the administrator out, so
    // exactly one row is expected, and row 0 may be used.
    ASSERT_EQ(page["items"].size(), 1u);
    const ordered_json &row = page["items"][0];
    EXPECT_EQ(row["user_id"], userId.toStdString());
    EXPECT_EQ(row["account_status"], "active");
    // Block and unblock exclude each other here: an active account can be blocked but not
    // unblocked.
    EXPECT_EQ(row["can_block"], true);
    EXPECT_EQ(row["can_unblock"], false);
    EXPECT_EQ(row["can_delete"], true);
    EXPECT_TRUE(row["last_sign_in_at"].is_string());
    EXPECT_EQ(row["owned_project_count"], 0);
    EXPECT_TRUE(row["pending_request_id"].is_null());
}

// All signed requests here use the ordinary user's token. The procedure reports its refusal in
// "code", the functions report theirs in "error".
TEST_F(DevCloudAdminTest, TheAdministrationRoutesRefuseOthersAndCannedRepliesWin)
{
    const QString token = server->accessTokenFor(userId);
    const DevCloudResponse review = post(request(QStringLiteral("/rest/v1/rpc/admin_review_zorvel_account"), token),
        { { "p_user_id", adminId.toStdString() } });
    EXPECT_EQ(review.status, 403);
    EXPECT_EQ(review.json()["code"], "42501");
    const DevCloudResponse change = post(request(QStringLiteral("/functions/v1/zorvel-account-admin"), token),
        { { "request_id", "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d" }, { "action", "block" },
            { "user_id", adminId.toStdString() }, { "expected_email", "skrbnik@example.com" } });
    EXPECT_EQ(change.status, 403);
    EXPECT_EQ(change.json()["error"], "forbidden");
    const DevCloudResponse email = post(request(QStringLiteral("/functions/v1/zorvel-viewer-invitation-email"), token),
        { { "invitation_id", "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d" } });
    EXPECT_EQ(email.json()["error"], "forbidden");
    // No user token is passed, so the function answers 401 "unauthorized" and not the 403
    // "forbidden" that a known user without the right gets.
    const DevCloudResponse anonymous
        = post(request(QStringLiteral("/functions/v1/zorvel-viewer-invitation-email")), { { "invitation_id", "x" } });
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_EQ(anonymous.json()["error"], "unauthorized");

    // The request below is the one refused at the start, with the same token. It now succeeds
    // because a canned reply is returned ahead of the permission check, so such a reply says
    // nothing about who may call the procedure.
    server->setProcedureReply(QStringLiteral("admin_review_zorvel_account"), { { "canned", true } });
    const DevCloudResponse canned = post(request(QStringLiteral("/rest/v1/rpc/admin_review_zorvel_account"), token),
        { { "p_user_id", adminId.toStdString() } });
    EXPECT_EQ(canned.json()["canned"], true);
}

TEST_F(DevCloudAdminTest, AnAppInvitationAddressFollowsTheClientsRule)
{
    const QString token = server->accessTokenFor(adminId);
    // Non-ASCII blanks are spelled as UTF-8 bytes. Those literals are split before the letter b
    // because a hex escape takes in all hex digits that follow, and b is one of them.
    const struct
    {
        const char *name;
        std::string email;
        int status;
    } cases[] = {
        { "a plain address", "ana@example.com", 200 },
        { "a control character", "ana\x01@example.com", 400 },
        { "a tab", "ana\tb@example.com", 400 },
        { "a delete character", "ana\x7f@example.com", 400 },
        { "a no-break space", "ana\xc2\xa0" "b@example.com", 400 },
        { "an em space", "ana\xe2\x80\x83" "b@example.com", 400 },
        { "angle brackets", "<ana@example.com>", 400 },
        { "no full stop after the at sign", "ana@example", 400 },
    };
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Pads the counter to twelve digits, so the first id ends in 000000000001 and the second
        // in 000000000002. With an id of its own, no case can be refused for repeating an earlier
        // one.
        const std::string id = QStringLiteral("9a8b7c6d-5e4f-4a3b-8c2d-%1").arg(++index, 12, 10, QLatin1Char('0')).toStdString();
        const DevCloudResponse prepared
            = post(request(QStringLiteral("/rest/v1/rpc/viewer_admin_prepare_app_invitation"), token),
                { { "p_invitation_id", id }, { "p_recipient_email", c.email }, { "p_recipient_name", "" },
                    { "p_personal_message", "" } });
        EXPECT_EQ(prepared.status, c.status) << prepared.body.toStdString();
        if (c.status != 200) {
            EXPECT_EQ(prepared.json().value("code", ""), "22023");
        }
    }
    // Only the plain address is stored.
    const ordered_json stored = server->appInvitations();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["recipient_email"], "ana@example.com");
}

TEST_F(DevCloudAdminTest, AFunctionCalledWithABadTokenIsRefusedBeforeItRuns)
{
    const QString valid = server->accessTokenFor(adminId);
    // The second argument is the lifetime in seconds. Five seconds are outrun by the ten the clock
    // is moved on below, so the test needs no real waiting.
    const QString expiring = server->accessTokenFor(adminId, 5);
    QStringList parts = valid.split(u'.');
    // A token has three parts split by dots, the last being the signature. Swapping A and B
    // guarantees a different character whatever stood there. A character near the front is used
    // because all its bits count, while the final one of a base64url text may hold unused bits.
    parts[2][3] = parts[2][3] == u'A' ? u'B' : u'A';
    const QString forged = parts.join(u'.');
    // Moves the server's own clock, and only after both tokens were issued, as the lifetime counts
    // from then.
    server->clock().advanceSeconds(10);
    const struct
    {
        const char *name;
        QString token;
    } tokens[] = { { "an expired token", expiring }, { "a garbled token", QStringLiteral("garbled") },
        { "a forged signature", forged } };
    const char *functions[] = { "zorvel-team-invitation-email", "zorvel-viewer-invitation-email", "zorvel-account-admin" };
    // One body holds the fields for all three functions, so the loop can send it unchanged to
    // each.
    const ordered_json body = { { "invitation_id", "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d" },
        { "request_id", "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d" }, { "action", "block" },
        { "user_id", userId.toStdString() }, { "expected_email", "bor@example.com" } };
    for (const char *function : functions) {
        for (const auto &[name, token] : tokens) {
            SCOPED_TRACE(std::string(function) + ", " + name);
            const DevCloudResponse refused
                = post(request(QStringLiteral("/functions/v1/") + QString::fromLatin1(function), token), body);
            EXPECT_EQ(refused.status, 401);
            // The whole body is compared, since its shape tells who refused: a numeric code with a
            // message comes from the check in front of the functions, an "error" member from the
            // function itself.
            EXPECT_EQ(refused.json(), ordered_json({ { "code", 401 }, { "message", "Invalid JWT" } }));
        }
        // A valid key of no user reaches the function, which refuses it itself.
        SCOPED_TRACE(function);
        const DevCloudResponse anonymous
            = post(request(QStringLiteral("/functions/v1/") + QString::fromLatin1(function)), body);
        EXPECT_EQ(anonymous.status, 401);
        EXPECT_EQ(anonymous.json().value("error", ""), "unauthorized");
    }
    // The body was a real order to block this user, so the unblocked state shows that none of the
    // calls was carried out.
    EXPECT_FALSE(server->isUserBlocked(userId));
}

// Sets up an account that is tied into other people's data in several ways, reviews and deletes it
// through the administration routes, then looks at the result through the owner, the colleague,
// the raw tables and the account's old token.
TEST_F(DevCloudAdminTest, ADeletionRemovesProjectsObjectsMembershipsAndGrantsInOneStep)
{
    QTemporaryDir folder;
    // Writes a 2048-byte file and seeds it as a revision of the project. The file is closed first
    // so that its buffered bytes are on disk when the path is handed over. EXPECT is used because
    // ASSERT returns without a value, which a lambda that returns the revision row cannot do.
    const auto seed = [&](const QString &owner, const QString &projectId) {
        const QString path = folder.filePath(projectId);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(2048, 'p'));
        file.close();
        return server->seedRevision(owner, projectId, QStringLiteral("Hiša"), path);
    };
    const QString victim = userId;
    const QString owner = server->addUser(QStringLiteral("lastnik@example.com"), QStringLiteral("geslo123"));
    const QString colleague = server->addUser(QStringLiteral("clan@example.com"), QStringLiteral("geslo123"));
    const ordered_json victimRevision = seed(victim, QStringLiteral("hisa-bor"));
    const ordered_json ownerRevision = seed(owner, QStringLiteral("hisa-lastnik"));
    const QString preview = victim + QStringLiteral("/hisa-bor/predogled.jpg");
    // An object stored beside the revision, under the account's own folder. Objects are put by
    // path alone, but looked up with the bucket name in front.
    server->putObject(preview, "jpeg");
    server->addRows(QStringLiteral("zorvel_cloud_archive_items"),
        ordered_json::array({ { { "user_id", victim.toStdString() }, { "project_id", "hisa-bor" }, { "item_type", "photo" },
            { "item_id", "foto-1" } } }));
    const QString team = server->addTeam(owner, QStringLiteral("Ekipa"));
    server->addTeamMember(team, victim, QStringLiteral("admin"));
    server->addTeamMember(team, colleague, QStringLiteral("member"));
    server->addTeamProject(team, victim, QStringLiteral("hisa-bor"));
    server->addTeamProject(team, owner, QStringLiteral("hisa-lastnik"));
    // Of the three grants only the second may survive: the first is for a project of the deleted
    // account, the third is given to the deleted account.
    server->addTeamGrant(team, colleague, victim, QStringLiteral("hisa-bor"));
    server->addTeamGrant(team, colleague, owner, QStringLiteral("hisa-lastnik"));
    server->addTeamGrant(team, victim, owner, QStringLiteral("hisa-lastnik"));
    // The invitation covers one project of each owner, so it should stay and lose just one of its
    // two entries.
    server->addTeamInvitation(team, QStringLiteral("nov@example.com"),
        { { victim, QStringLiteral("hisa-bor") }, { owner, QStringLiteral("hisa-lastnik") } });
    // A team of its own with nobody else active, inviting the colleague.
    const QString ownTeam = server->addTeam(victim, QStringLiteral("Ekipa Bor"));
    server->addTeamInvitation(ownTeam, QStringLiteral("clan@example.com"), {});
    // Issued while the account still exists, to be tried again after the deletion.
    const QString victimToken = server->accessTokenFor(victim);
    // Confirms that the preview is really there; otherwise the check for its absence at the end
    // would prove nothing.
    ASSERT_TRUE(server->hasObject(QStringLiteral("zorvel-project-backups/") + preview));

    const QString adminToken = server->accessTokenFor(adminId);
    const ordered_json review = post(request(QStringLiteral("/rest/v1/rpc/admin_review_zorvel_account"), adminToken),
        { { "p_user_id", victim.toStdString() } }).json();
    EXPECT_EQ(review["can_delete"], true);
    // Only the team the account owns counts here, not the one in which it is merely an admin
    // member.
    EXPECT_EQ(review["owned_team_count"], 1);
    // The shared team holds two projects, but only one belongs to this account.
    EXPECT_EQ(review["affected_shared_project_count"], 1);
    const DevCloudResponse deleted = post(request(QStringLiteral("/functions/v1/zorvel-account-admin"), adminToken),
        { { "request_id", "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d" }, { "action", "delete" },
            { "user_id", victim.toStdString() }, { "expected_email", "bor@example.com" } });
    ASSERT_EQ(deleted.status, 200) << deleted.body.toStdString();
    EXPECT_EQ(deleted.json()["status"], "deleted");

    // The owner's administration reads whole, without the account, its project and its grants.
    const DevCloudResponse snapshot = post(request(QStringLiteral("/rest/v1/rpc/viewer_team_admin_snapshot"),
                                               server->accessTokenFor(owner)),
        { { "p_team_id", team.toStdString() } });
    ASSERT_EQ(snapshot.status, 200) << snapshot.body.toStdString();
    const ordered_json admin = snapshot.json();
    // A set makes the check independent of the order in which members are listed.
    std::set<std::string> members;
    for (const ordered_json &member : admin["members"]) {
        members.insert(member.value("user_id", ""));
        // A member left behind without an account would have no address to show.
        EXPECT_FALSE(member.value("email", "").empty());
    }
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(members, (std::set<std::string> { owner.toStdString(), colleague.toStdString() }));
    ASSERT_EQ(admin["projects"].size(), 1u);
    EXPECT_EQ(admin["projects"][0]["project_id"], "hisa-lastnik");
    ASSERT_EQ(admin["grants"].size(), 1u);
    EXPECT_EQ(admin["grants"][0]["user_id"], colleague.toStdString());
    EXPECT_EQ(admin["grants"][0]["project_id"], "hisa-lastnik");
    ASSERT_EQ(admin["invitations"].size(), 1u);
    ASSERT_EQ(admin["invitations"][0]["projects"].size(), 1u);
    EXPECT_EQ(admin["invitations"][0]["projects"][0]["project_id"], "hisa-lastnik");

    // The colleague keeps only the owner's project, and the deleted account's own team is gone.
    const QString colleagueToken = server->accessTokenFor(colleague);
    const ordered_json shared = post(request(QStringLiteral("/rest/v1/rpc/viewer_team_shared_projects"), colleagueToken),
        ordered_json::object()).json();
    // Two grants were given to the colleague, and the one for the deleted account's project must
    // be gone.
    ASSERT_EQ(shared["projects"].size(), 1u);
    EXPECT_EQ(shared["projects"][0]["project_id"], "hisa-lastnik");
    const ordered_json overview
        = post(request(QStringLiteral("/rest/v1/rpc/viewer_team_list"), colleagueToken), ordered_json::object()).json();
    // The only invitation to this address came from the deleted account's own team, so an empty
    // list shows that it went together with the team.
    EXPECT_TRUE(overview["invitations"].empty());

    // Its rows and objects are gone; the owner's stay.
    for (const char *table : { "zorvel_project_backups", "zorvel_project_heads", "zorvel_cloud_archive_items" }) {
        SCOPED_TRACE(table);
        for (const ordered_json &row : server->rows(QString::fromLatin1(table)))
            EXPECT_NE(row.value("user_id", ""), victim.toStdString());
    }
    // Two revisions were seeded, so one remaining row means the deletion took the account's own
    // and no more.
    EXPECT_EQ(server->rows(QStringLiteral("zorvel_project_backups")).size(), 1u);
    const auto stored = [this](const QString &path) { return server->hasObject(QStringLiteral("zorvel-project-backups/") + path); };
    // Checked first and strictly: finding the owner's object shows that storage_path and the
    // bucket prefix form a valid lookup, which gives the two negative checks below their meaning.
    ASSERT_TRUE(stored(QString::fromStdString(ownerRevision.value("storage_path", ""))));
    EXPECT_FALSE(stored(QString::fromStdString(victimRevision.value("storage_path", ""))));
    EXPECT_FALSE(stored(preview));

    // The account itself: no user, no session.
    EXPECT_TRUE(server->userIdOf(QStringLiteral("bor@example.com")).isEmpty());
    // The token was issued before the deletion, and it is refused with the same status that a
    // blocked user gets.
    EXPECT_EQ(send("GET", request(QStringLiteral("/auth/v1/user"), victimToken)).status, 403);
}

} // namespace
