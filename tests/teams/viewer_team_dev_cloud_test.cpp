/*
 * Runs the viewer's team service against the development server's own model of teams, from
 * creating a team through invitations, mails, access and roles to what the recipient sees. Calls
 * on teams act as the account that is signed in, while publish and the server's add functions put
 * data straight into the model, so members or an overdue invitation can be prepared without
 * playing out every step. The model keeps its state when the account changes, and that is how one
 * side's action becomes visible to the other. Expected refusals arrive as a ViewerTeamException
 * that carries the failure.
 */
#include "tests/teams/team_cloud_fixture.h"

#include "devcloud/program/dev_cloud_demo.h"

#include <QDir>

#include <QUrl>

namespace {

using TeamDevCloudTest = TeamCloudFixture;

// Leaves the project name empty, so the tests identify a project by owner and id. Without a third
// argument the end is absent, which stands for access without a time limit.
ViewerTeamProjectRef ownedRef(const QString &ownerId, const QString &projectId, std::optional<Timestamp> end = {})
{
    return ViewerTeamProjectRef { ownerId, projectId, QString(), end };
}

TEST_F(TeamDevCloudTest, AnOwnerCreatesATeamInvitesAndTheRecipientSeesTheNewestRevision)
{
    startSignedIn(testTimings(), false);
    const QString owner = userId;
    publish(owner, QStringLiteral("project-1"), "first revision");

    const ViewerTeam team = awaitBlocking(teams->createTeam(QStringLiteral("  Ekipa Novak  ")));
    // The name was given with spaces around it and comes back trimmed.
    EXPECT_EQ(team.name, QStringLiteral("Ekipa Novak"));
    EXPECT_EQ(team.role, ViewerTeamRole::owner);
    awaitBlocking(teams->attachProject(team.id, ownedRef(owner, QStringLiteral("project-1"))));

    // An end with microseconds comes back to the microsecond.
    const Timestamp end = Timestamp::fromMicrosecondsSinceEpoch(Timestamp::now().microsecondsSinceEpoch() + 86400000000LL + 123457);
    const ViewerTeamInvitation invited = awaitBlocking(
        teams->invite(team.id, QStringLiteral("  BOR@Example.COM "), { ownedRef(owner, QStringLiteral("project-1"), end) }));
    EXPECT_EQ(invited.email, QStringLiteral("bor@example.com"));
    ASSERT_EQ(invited.projects.size(), 1);
    EXPECT_EQ(invited.projects.first().expiresAt, end);
    const QList<DevCloudRequest> sent = server->requestsTo(QStringLiteral("/rest/v1/rpc/viewer_team_invite"));
    ASSERT_EQ(sent.size(), 1);
    // The address is already trimmed and in lower case in the request body, so the client does
    // this and does not leave it to the server.
    EXPECT_TRUE(sent.first().body.contains(R"("p_email":"bor@example.com")"));

    // Update keeps the id and moves the version; the old version is refused.
    const ViewerTeamInvitation updated
        = awaitBlocking(teams->updateInvitation(invited, { ownedRef(owner, QStringLiteral("project-1")) }));
    EXPECT_EQ(updated.id, invited.id);
    EXPECT_EQ(updated.version, invited.version + 1);
    try {
        // Passes the invitation as it was before the update, with the old version number. The
        // server accepts an update just for the version it holds, so two editors cannot overwrite
        // each other unnoticed.
        awaitBlocking(teams->updateInvitation(invited, { ownedRef(owner, QStringLiteral("project-1")) }));
        // Reached when no exception was thrown; without this line a call that wrongly succeeded
        // would let the test pass.
        ADD_FAILURE() << "a stale version was accepted";
    } catch (const ViewerTeamException &error) {
        EXPECT_EQ(error.failure(), ViewerTeamFailure::conflict);
    }

    QList<QUrl> outbox;
    // The lambda keeps a reference to the local list and the connection lasts as long as the
    // server, so the list has to be declared before it and stay alive while mails are sent.
    QObject::connect(server.get(), &DevCloudServer::teamInvitationSent,
        [&outbox](const QString &, const QUrl &link) { outbox.append(link); });
    const ViewerTeamEmailResult mailed = awaitBlocking(teams->sendInvitationEmail(updated.id));
    EXPECT_EQ(mailed.status, ViewerTeamEmailStatus::sent);
    ASSERT_EQ(outbox.size(), 1);
    EXPECT_EQ(outbox.first().toString(), QStringLiteral("zorvel-viewer://invitation/") + updated.id);
    // A reminder is not due for 24 hours.
    try {
        awaitBlocking(teams->sendInvitationReminder(updated.id));
        ADD_FAILURE() << "an early reminder was sent";
    } catch (const ViewerTeamException &error) {
        EXPECT_EQ(error.failure(), ViewerTeamFailure::rateLimited);
    }

    const ViewerTeamAdminSnapshot snapshot = awaitBlocking(teams->loadAdmin(team.id));
    ASSERT_EQ(snapshot.invitations.size(), 1);
    EXPECT_EQ(snapshot.invitations.first().emailStatus, ViewerTeamEmailStatus::sent);
    EXPECT_FALSE(snapshot.audit.isEmpty());
    // The history lists the newest event first. The refused reminder came after the mail and is
    // not at the front, so it left no event of its own there.
    EXPECT_EQ(snapshot.audit.first().action, QStringLiteral("invitation_email_sent"));
    EXPECT_EQ(snapshot.audit.first().actorEmail, cloud_test::kEmail);

    // Only the recipient's account accepts.
    try {
        awaitBlocking(teams->accept(updated.id));
        ADD_FAILURE() << "another account accepted";
    } catch (const ViewerTeamException &error) {
        EXPECT_EQ(error.failure(), ViewerTeamFailure::permissionDenied);
    }
    // From here on the calls act as the recipient. The owner's data stays on the server, and the
    // invitation is found through the address of the account.
    const QString bor = switchTo(QStringLiteral("bor@example.com"));
    const ViewerTeamOverview overview = awaitBlocking(teams->listTeams());
    ASSERT_EQ(overview.invitations.size(), 1);
    awaitBlocking(teams->accept(updated.id));
    const QList<ViewerTeamSharedProject> before = awaitBlocking(teams->listSharedProjects());
    ASSERT_EQ(before.size(), 1);
    EXPECT_EQ(before.first().teamName, QStringLiteral("Ekipa Novak"));

    // The owner's next revision shows at the member's next call.
    const team_rows::Json second = publish(owner, QStringLiteral("project-1"), "second revision");
    const QList<ViewerTeamSharedProject> after = awaitBlocking(teams->listSharedProjects());
    ASSERT_EQ(after.size(), 1);
    EXPECT_EQ(after.first().backup.id, QString::fromStdString(second["id"].get<std::string>()));
    const ViewerTeamSharedProject resolved
        = awaitBlocking(teams->resolveSharedProject(team.id, owner, QStringLiteral("project-1")));
    EXPECT_EQ(resolved.backup.id, after.first().backup.id);
    EXPECT_EQ(awaitBlocking(teams->listTeams()).teams.size(), 1);
    Q_UNUSED(bor);
}

TEST_F(TeamDevCloudTest, AccessChangesRolesAndRevocationRunAgainstTheModel)
{
    startSignedIn(testTimings(), false);
    const QString owner = userId;
    const QString member = server->addUser(QStringLiteral("cene@example.com"), cloud_test::kPassword);
    publish(owner, QStringLiteral("project-1"), "revision");
    const ViewerTeam team = awaitBlocking(teams->createTeam(QStringLiteral("Ekipa")));
    const ViewerTeamProjectRef project = ownedRef(owner, QStringLiteral("project-1"));
    awaitBlocking(teams->attachProject(team.id, project));
    server->addTeamMember(team.id, member, QStringLiteral("member"));

    awaitBlocking(teams->setProjectAccess(team.id, member, project, true));
    ViewerTeamAdminSnapshot snapshot = awaitBlocking(teams->loadAdmin(team.id));
    EXPECT_TRUE(snapshot.hasAccess(member, project, Timestamp::now()));
    // One hour is 3600000000 microseconds, and 7 more test the precision. The call changes the
    // grant that is already there, so the snapshot must show one grant with this end and not two.
    const Timestamp end = Timestamp::fromMicrosecondsSinceEpoch(Timestamp::now().microsecondsSinceEpoch() + 3600000000LL + 7);
    awaitBlocking(teams->setProjectAccessUntil(team.id, member, project, end));
    snapshot = awaitBlocking(teams->loadAdmin(team.id));
    ASSERT_EQ(snapshot.grants.size(), 1);
    EXPECT_EQ(snapshot.grants.first().expiresAt, end);
    const ViewerTeamAccessReview review = awaitBlocking(teams->reviewMemberAccess(team.id, member));
    ASSERT_EQ(review.projects.size(), 1);
    EXPECT_FALSE(review.projects.first().isOwner);

    awaitBlocking(teams->setMemberRole(team.id, member, ViewerTeamRole::admin));
    // An empty role removes the member. The access granted before must end with the membership,
    // although nobody withdrew it separately.
    awaitBlocking(teams->setMemberRole(team.id, member, std::nullopt));
    snapshot = awaitBlocking(teams->loadAdmin(team.id));
    EXPECT_FALSE(snapshot.hasAccess(member, project, Timestamp::now()));

    const ViewerTeamInvitation invitation = awaitBlocking(teams->invite(team.id, QStringLiteral("d@example.com"), { project }));
    awaitBlocking(teams->revokeInvitation(invitation.id));
    // A pending invitation past its deadline is renewed under a new id.
    const QString late = server->addTeamInvitation(team.id, QStringLiteral("e@example.com"),
        { { owner, QStringLiteral("project-1") } }, QStringLiteral("pending"),
        Timestamp::now().microsecondsSinceEpoch() - 1000000);
    snapshot = awaitBlocking(teams->loadAdmin(team.id));
    // The invitation revoked just before belongs to the same team, so the overdue one is looked up
    // by its id. The iterator points into snapshot, which must not be loaded again until the
    // renewal has used it.
    const auto stale = std::find_if(snapshot.invitations.cbegin(), snapshot.invitations.cend(),
        [&](const ViewerTeamInvitation &i) { return i.id == late; });
    ASSERT_NE(stale, snapshot.invitations.cend());
    const ViewerTeamInvitation renewed = awaitBlocking(teams->renewInvitation(*stale, { project }));
    EXPECT_NE(renewed.id, late);
    // isPending() is given the present time, so this checks the new deadline along with the
    // status.
    EXPECT_TRUE(renewed.isPending(Timestamp::now()));
}

TEST_F(TeamDevCloudTest, AnAdministratorRemovesOnlyMembersAndARemovedMemberRejoinsOnItsOneRow)
{
    startSignedIn(testTimings(), false);
    const QString owner = userId;
    publish(owner, QStringLiteral("project-1"), "revision");
    const ViewerTeam team = awaitBlocking(teams->createTeam(QStringLiteral("Ekipa")));
    const ViewerTeamProjectRef project = ownedRef(owner, QStringLiteral("project-1"));
    awaitBlocking(teams->attachProject(team.id, project));
    const QString admin = server->addUser(QStringLiteral("skrbnik@example.com"), cloud_test::kPassword);
    const QString otherAdmin = server->addUser(QStringLiteral("drugi@example.com"), cloud_test::kPassword);
    const QString member = server->addUser(QStringLiteral("clan@example.com"), cloud_test::kPassword);
    server->addTeamMember(team.id, admin, QStringLiteral("admin"));
    server->addTeamMember(team.id, otherAdmin, QStringLiteral("admin"));
    server->addTeamMember(team.id, member, QStringLiteral("member"));

    switchTo(QStringLiteral("skrbnik@example.com"));
    // Three refusals mark out the administrator's limits: no lowering of another administrator, no
    // removal of one, and no raising of a member to administrator. Removing a plain member, right
    // after them, is allowed.
    EXPECT_EQ(failureOf(teams->setMemberRole(team.id, otherAdmin, ViewerTeamRole::member)), ViewerTeamFailure::permissionDenied);
    EXPECT_EQ(failureOf(teams->setMemberRole(team.id, otherAdmin, std::nullopt)), ViewerTeamFailure::permissionDenied);
    EXPECT_EQ(failureOf(teams->setMemberRole(team.id, member, ViewerTeamRole::admin)), ViewerTeamFailure::permissionDenied);
    awaitBlocking(teams->setMemberRole(team.id, member, std::nullopt));
    // Inviting the address that was just removed has to work, so a former membership does not
    // block a new invitation.
    const ViewerTeamInvitation invitation
        = awaitBlocking(teams->invite(team.id, QStringLiteral("clan@example.com"), { project }));

    switchTo(QStringLiteral("clan@example.com"));
    awaitBlocking(teams->accept(invitation.id));
    ASSERT_EQ(awaitBlocking(teams->listSharedProjects()).size(), 1);

    switchTo(QStringLiteral("skrbnik@example.com"));
    const ViewerTeamAdminSnapshot snapshot = awaitBlocking(teams->loadAdmin(team.id));
    const auto rows = std::count_if(snapshot.members.cbegin(), snapshot.members.cend(),
        [&](const ViewerTeamMember &row) { return row.userId == member; });
    // Counts before it searches, because find_if alone would stop at the first match and hide a
    // second row for the same account. Rejoining has to make the old row active again.
    EXPECT_EQ(rows, 1);
    const auto row = std::find_if(snapshot.members.cbegin(), snapshot.members.cend(),
        [&](const ViewerTeamMember &candidate) { return candidate.userId == member; });
    ASSERT_NE(row, snapshot.members.cend());
    EXPECT_TRUE(row->active);
    EXPECT_TRUE(snapshot.hasAccess(member, project, Timestamp::now()));
    EXPECT_EQ(snapshot.audit.first().action, QStringLiteral("invitation_accepted"));
    // With the newest event first, the acceptance is at index 0 and the removal at index 2, with
    // one event between them from the new invitation. The actor must be the administrator, not the
    // owner.
    EXPECT_EQ(snapshot.audit[2].action, QStringLiteral("member_revoked"));
    EXPECT_EQ(snapshot.audit[2].actorEmail, QStringLiteral("skrbnik@example.com"));
}

TEST_F(TeamDevCloudTest, AtMostThreeRemindersAreSentADayApart)
{
    startSignedIn(testTimings(), false);
    const QString owner = userId;
    publish(owner, QStringLiteral("project-1"), "revision");
    const ViewerTeam team = awaitBlocking(teams->createTeam(QStringLiteral("Ekipa")));
    const ViewerTeamProjectRef project = ownedRef(owner, QStringLiteral("project-1"));
    awaitBlocking(teams->attachProject(team.id, project));
    const ViewerTeamInvitation invitation = awaitBlocking(teams->invite(team.id, QStringLiteral("f@example.com"), { project }));
    awaitBlocking(teams->sendInvitationEmail(invitation.id));
    // Turns the exception into a value, so sent and refused reminders can be compared in one line;
    // nullopt means that the mail went out. Each call starts a new task and thus a new request.
    // Other kinds of exception pass through and fail the test.
    const auto reminderFailure = [&]() -> std::optional<ViewerTeamFailure> {
        try {
            awaitBlocking(teams->sendInvitationReminder(invitation.id));
        } catch (const ViewerTeamException &error) {
            return error.failure();
        }
        return std::nullopt;
    };
    // The waiting time counts from the first mail, so a reminder straight after it is refused.
    EXPECT_EQ(reminderFailure(), ViewerTeamFailure::rateLimited);
    // A day later the session has expired too: sign in again each time.
    for (int reminder = 1; reminder <= 3; ++reminder) {
        // Moves the server's clock by 86400 seconds, so no real time passes. The first attempt of
        // the day must succeed and the second must fail, since the waiting time starts again with
        // each reminder.
        server->clock().advanceSeconds(24 * 3600);
        switchTo(cloud_test::kEmail);
        EXPECT_EQ(reminderFailure(), std::nullopt) << reminder;
        EXPECT_EQ(reminderFailure(), ViewerTeamFailure::rateLimited) << reminder;
    }
    // A full day has passed once more, so the waiting time cannot be the reason for this refusal.
    // It comes from the limit of three reminders.
    server->clock().advanceSeconds(24 * 3600);
    switchTo(cloud_test::kEmail);
    EXPECT_EQ(reminderFailure(), ViewerTeamFailure::rateLimited);
    const ViewerTeamAdminSnapshot snapshot = awaitBlocking(teams->loadAdmin(team.id));
    ASSERT_EQ(snapshot.invitations.size(), 1);
    EXPECT_EQ(snapshot.invitations.first().emailReminderCount, 3);
    // The first mail and three reminders make four entries, while the reminder count leaves out
    // the first mail. The history runs from oldest to newest, so its last entry is a reminder.
    ASSERT_EQ(snapshot.invitations.first().emailHistory.size(), 4);
    EXPECT_TRUE(snapshot.invitations.first().emailHistory.last().isReminder);
}

TEST_F(TeamDevCloudTest, TheHistoryKeepsTheNewestHundredEvents)
{
    startSignedIn(testTimings(), false);
    const ViewerTeam team = awaitBlocking(teams->createTeam(QStringLiteral("Ekipa")));
    // Adds event-0 to event-149 in this order. The newest hundred are 149 down to 50, and whatever
    // the creation of the team recorded is older still.
    for (int i = 0; i < 150; ++i)
        server->addTeamAudit(team.id, QStringLiteral("event-%1").arg(i));
    const ViewerTeamAdminSnapshot snapshot = awaitBlocking(teams->loadAdmin(team.id));
    ASSERT_EQ(snapshot.audit.size(), 100);
    EXPECT_EQ(snapshot.audit.first().action, QStringLiteral("event-149"));
    EXPECT_EQ(snapshot.audit.last().action, QStringLiteral("event-50"));
}

TEST_F(TeamDevCloudTest, ACannedReplyStillWinsOverTheModel)
{
    // Passes true where the other tests pass false, which puts the prepared rows in front. The id
    // proves it: it is the constant from team_rows, while no team was created in this test.
    startSignedIn(testTimings(), true);
    const ViewerTeamOverview overview = awaitBlocking(teams->listTeams());
    ASSERT_EQ(overview.teams.size(), 1);
    EXPECT_EQ(overview.teams.first().id, QString::fromStdString(team_rows::kTeam));
}

} // namespace

namespace {

using TeamDemoSeedTest = TeamCloudFixture;

TEST_F(TeamDemoSeedTest, TheDemoAccountSeesTheColleaguesSharedProjectAndAPendingInvitation)
{
    startSignedIn(testTimings(), false);
    QDir(root.path()).mkpath(QStringLiteral("work"));
    const DevCloudDemoAccount demo = seedDevCloudDemo(*server, root.path() + QStringLiteral("/work"), false);
    // The demo account gets a session of its own, so the lists below show what it may see and not
    // what the fixture's account may see.
    awaitBlocking(service->signOut());
    awaitBlocking(service->signIn(demo.email, demo.password));
    ASSERT_TRUE(waitUntil([this] { return service->account() && service->account()->isVerified(); }));
    const QString colleague = server->userIdOf(QStringLiteral("kolega@zorvel.test"));
    ASSERT_FALSE(colleague.isEmpty());

    const ViewerTeamOverview overview = awaitBlocking(teams->listTeams());
    ASSERT_EQ(overview.teams.size(), 1);
    EXPECT_EQ(overview.teams.first().name, QStringLiteral("Ekipa Kolega"));
    EXPECT_EQ(overview.teams.first().role, ViewerTeamRole::member);
    ASSERT_EQ(overview.invitations.size(), 1);
    // A reference into overview, used again for accepting further down, so overview has to stay
    // unchanged until then. The assertion on the size above keeps first() away from an empty list.
    const ViewerTeamInvitation &invitation = overview.invitations.first();
    EXPECT_EQ(invitation.teamName, QStringLiteral("Ekipa Vrh"));
    // The same id in every run: its link can be given to the viewer at its start.
    EXPECT_EQ(invitation.id, kDevCloudDemoInvitationId);
    EXPECT_EQ(invitation.email, demo.email);
    EXPECT_EQ(invitation.status, ViewerTeamInvitationStatus::pending);
    EXPECT_GT(invitation.expiresAt, Timestamp::now());

    const QList<ViewerTeamSharedProject> shared = awaitBlocking(teams->listSharedProjects());
    ASSERT_EQ(shared.size(), 1);
    EXPECT_EQ(shared.first().teamName, QStringLiteral("Ekipa Kolega"));
    // The owner is compared with the id looked up on the server, because this id, unlike that of
    // the invitation, is not checked against a constant.
    EXPECT_EQ(shared.first().project.ownerId, colleague);
    EXPECT_EQ(shared.first().project.projectId, QStringLiteral("skupni-objekt"));

    // The colleague owns both teams; accepting makes the demo account a member of the second.
    awaitBlocking(teams->accept(invitation.id));
    const ViewerTeamOverview accepted = awaitBlocking(teams->listTeams());
    EXPECT_EQ(accepted.teams.size(), 2);
    // The reply may drop an accepted invitation or keep it with another status; it must not still
    // show it as pending.
    EXPECT_TRUE(accepted.invitations.isEmpty() || accepted.invitations.first().status != ViewerTeamInvitationStatus::pending);
}

} // namespace
