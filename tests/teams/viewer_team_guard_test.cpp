/*
 * Runs team calls against a scripted server and checks which ViewerTeamFailure a bad outcome
 * becomes and what was really sent. A test signs in with startSignedIn, arms a fault or a canned
 * function reply on server, then runs a call of teams and reads its result with awaitBlocking or
 * its failure with failureOf. A fault or reply has to be armed before the call it is meant for,
 * while a change of session must wait until the held request has arrived. The request log of
 * server shows whether a call went out, with what body and how often.
 */
#include "tests/teams/team_cloud_fixture.h"

using namespace std::chrono_literals;
using Kind = DevCloudFault::Kind;

namespace {

using TeamGuardTest = TeamCloudFixture;

const QString kEmailFunction = QStringLiteral("zorvel-team-invitation-email");
// Faults are keyed by method, a blank and the path, whereas requestsTo takes the path alone and
// setFunctionReply the bare function name. This route and kEmailFunction must therefore keep
// naming the same function.
const QString kEmailRoute = QStringLiteral("POST /functions/v1/zorvel-team-invitation-email");
const std::string kInvitationText = team_rows::kInvitation;

TEST_F(TeamGuardTest, ACallCarriesTheConfirmedTokenAfterAGetUser)
{
    startSignedIn();
    const ViewerTeamOverview overview = awaitBlocking(teams->listTeams());
    ASSERT_EQ(overview.teams.size(), 1);
    const QList<DevCloudRequest> calls = server->requestsTo(kTeamListPath);
    // Stops the test here when nothing was logged, since first() below may not be called on an
    // empty list.
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls.first().header("Authorization"), "Bearer " + service->transport().accessToken().toLatin1());
    EXPECT_EQ(calls.first().body, "{}");
    EXPECT_EQ(server->requestsTo(QStringLiteral("/auth/v1/user")).size(), 1);
}

TEST_F(TeamGuardTest, ASignOutDuringAHeldCallEndsItWithAccountChangedThoughTheServerAnswered)
{
    startSignedIn();
    server->addFault(QStringLiteral("POST ") + kTeamListPath, delayOf(1500));
    // A QCoro task starts running when it is created, so the request goes out although nothing
    // awaits it yet.
    QCoro::Task<ViewerTeamOverview> call = teams->listTeams();
    // Signing out before the request has arrived would test a call stopped ahead of sending. The
    // 1500 ms delay leaves the time to change the session while the answer is still held.
    ASSERT_TRUE(waitUntil([this] { return !server->requestsTo(kTeamListPath).isEmpty(); }));
    awaitBlocking(service->signOut());
    EXPECT_EQ(failureOf(std::move(call)), ViewerTeamFailure::accountChanged);
}

TEST_F(TeamGuardTest, ANewTokenOfTheSameAccountDuringAHeldCallEndsItWithAccountChanged)
{
    startSignedIn();
    server->addFault(QStringLiteral("POST ") + kTeamListPath, delayOf(1500));
    QCoro::Task<ViewerTeamOverview> call = teams->listTeams();
    ASSERT_TRUE(waitUntil([this] { return !server->requestsTo(kTeamListPath).isEmpty(); }));
    // The credentials are those of the same account, so only the session differs. An unchanged
    // user is therefore not enough for the held call to deliver its answer.
    awaitBlocking(service->signIn(cloud_test::kEmail, cloud_test::kPassword));
    EXPECT_EQ(failureOf(std::move(call)), ViewerTeamFailure::accountChanged);
}

TEST_F(TeamGuardTest, AGetUserNamingAnotherUserGivesSignInRequiredWithoutTheProcedure)
{
    startSignedIn();
    const QString stranger = server->addUser(QStringLiteral("bor@example.com"), cloud_test::kPassword);
    const QByteArray otherUser = QByteArray::fromStdString(server->signIn(stranger)["user"].dump());
    // The reply is a well-formed user with status 200, so the failure can only come from comparing
    // that user with the signed-in one, not from an HTTP error.
    server->addFault(QStringLiteral("GET /auth/v1/user"), DevCloudFault::replyWith(200, otherUser));
    EXPECT_EQ(failureOf(teams->listTeams()), ViewerTeamFailure::signInRequired);
    EXPECT_TRUE(server->requestsTo(QStringLiteral("/rest/v1/rpc/")).isEmpty());
}

TEST_F(TeamGuardTest, RestCodesMapToTeamFailures)
{
    startSignedIn();
    // Different codes may share a failure: 23505 and 40001 both end as conflict, PGRST301 and
    // PGRST303 both as signInRequired.
    const std::vector<std::pair<std::string, ViewerTeamFailure>> table {
        { "42501", ViewerTeamFailure::permissionDenied },
        { "22023", ViewerTeamFailure::invalidInput },
        { "23505", ViewerTeamFailure::conflict },
        { "40001", ViewerTeamFailure::conflict },
        { "PGRST301", ViewerTeamFailure::signInRequired },
        { "PGRST303", ViewerTeamFailure::signInRequired },
        { "P0001", ViewerTeamFailure::rateLimited },
        { "XX000", ViewerTeamFailure::unavailable },
    };
    for (const auto &[code, failure] : table) {
        // Armed anew in each round on the same route, so the fault of an earlier round must no
        // longer answer when the next code is tried.
        server->addFault(QStringLiteral("POST ") + kTeamListPath, restError(code));
        EXPECT_EQ(failureOf(teams->listTeams()), failure) << code;
    }
}

TEST_F(TeamGuardTest, FunctionErrorsMapToTeamFailures)
{
    startSignedIn();
    const QString id = QString::fromStdString(kInvitationText);
    // A known reason outranks the error beside it: sender_not_configured gives the same failure
    // under unavailable and under send_failed. Without a reason the error decides, and an unknown
    // or absent error leaves the send unconfirmed, hence uncertain.
    const std::vector<std::pair<team_rows::Json, ViewerTeamFailure>> table {
        { { { "error", "send_failed" }, { "reason", "sender_auth_failed" } }, ViewerTeamFailure::senderAuthFailed },
        { { { "error", "unavailable" }, { "reason", "sender_not_configured" } }, ViewerTeamFailure::senderNotConfigured },
        { { { "error", "send_failed" }, { "reason", "sender_not_configured" } }, ViewerTeamFailure::senderNotConfigured },
        { { { "error", "send_failed" } }, ViewerTeamFailure::sendFailed },
        { { { "error", "unauthorized" } }, ViewerTeamFailure::signInRequired },
        { { { "error", "forbidden" } }, ViewerTeamFailure::permissionDenied },
        { { { "error", "invalid_invitation" } }, ViewerTeamFailure::conflict },
        { { { "error", "invalid_request" } }, ViewerTeamFailure::invalidInput },
        { { { "error", "rate_limited" } }, ViewerTeamFailure::rateLimited },
        { { { "error", "unavailable" } }, ViewerTeamFailure::unavailable },
        { { { "error", "mailbox_on_fire" } }, ViewerTeamFailure::uncertain },
        { { { "message", "no error member" } }, ViewerTeamFailure::uncertain },
    };
    for (const auto &[body, failure] : table) {
        // The status is 400 in all rounds, so the body alone has to tell the failures apart.
        server->setFunctionReply(kEmailFunction, 400, body);
        EXPECT_EQ(failureOf(teams->sendInvitationEmail(id)), failure) << body.dump();
    }
}

TEST_F(TeamGuardTest, AnEmailSlowerThanItsLimitOrNamingAnotherInvitationIsUncertain)
{
    ViewerCloudTimings timings = testTimings();
    // Shortened so that the 3000 ms delay further down passes the limit without a long test; the
    // first send, which is not delayed, still has to finish within it.
    timings.emailFunctionTimeout = 500ms;
    startSignedIn(timings);
    const QString id = QString::fromStdString(kInvitationText);
    server->setFunctionReply(kEmailFunction, 200,
        team_rows::Json { { "status", "sent" }, { "sent_at", "2026-06-01T12:00:00Z" }, { "invitation_id", kInvitationText } });
    EXPECT_EQ(awaitBlocking(teams->sendInvitationEmail(id)).status, ViewerTeamEmailStatus::sent);
    const QList<DevCloudRequest> sent = server->requestsTo(QStringLiteral("/functions/v1/zorvel-team-invitation-email"));
    ASSERT_EQ(sent.size(), 1);
    // The whole body is compared, so an additional member or a blank after the colon would fail
    // the test.
    EXPECT_EQ(sent.first().body, QByteArray::fromStdString(R"({"invitation_id":")" + kInvitationText + R"("})"));

    server->addFault(kEmailRoute, delayOf(3000));
    EXPECT_EQ(failureOf(teams->sendInvitationEmail(id)), ViewerTeamFailure::uncertain);

    // Differs from the accepted reply above only in invitation_id. A "sent" for another invitation
    // confirms nothing about the one asked for.
    server->setFunctionReply(kEmailFunction, 200,
        team_rows::Json { { "status", "sent" }, { "sent_at", "2026-06-01T12:00:00Z" },
            { "invitation_id", "44444444-2222-4333-8444-555555555555" } });
    EXPECT_EQ(failureOf(teams->sendInvitationEmail(id)), ViewerTeamFailure::uncertain);
}

// A hosted gateway refuses an expired or invalid token before the function runs, without the
// function's own "error": that asks for a new sign-in, it is no unconfirmed send.
TEST_F(TeamGuardTest, TheGatewaysRefusalOfTheTokenNeedsASignInWhileAnotherBodyWithoutErrorIsUncertain)
{
    startSignedIn();
    const QString id = QString::fromStdString(kInvitationText);
    // A new sign-in is asked for only when the status is 401 and the body has no "error". The
    // third row is a 401 with an "error" and the last two lack it but have another status, so all
    // three stay uncertain. The "code" member is not needed, as the second row shows.
    const struct
    {
        int status;
        team_rows::Json body;
        ViewerTeamFailure failure;
    } table[] = {
        { 401, { { "code", 401 }, { "message", "Invalid JWT" } }, ViewerTeamFailure::signInRequired },
        { 401, { { "msg", "Missing authorization header" } }, ViewerTeamFailure::signInRequired },
        { 401, { { "error", "mailbox_on_fire" } }, ViewerTeamFailure::uncertain },
        { 500, { { "code", 500 }, { "message", "Invalid JWT" } }, ViewerTeamFailure::uncertain },
        { 403, { { "code", 403 }, { "message", "Forbidden" } }, ViewerTeamFailure::uncertain },
    };
    for (const auto &row : table) {
        server->setFunctionReply(kEmailFunction, row.status, row.body);
        EXPECT_EQ(failureOf(teams->sendInvitationEmail(id)), row.failure) << row.status << ' ' << row.body.dump();
    }
}

// The server carries the call out and closes the connection without an answer: the call reaches it
// once and ends on its road for a lost answer (a team procedure unavailable, an e-mail uncertain).
TEST_F(TeamGuardTest, ATeamCreateAndAnEmailWhoseAnswersAreLostReachTheServerOnce)
{
    startSignedIn(testTimings(), false);
    const QString create = QStringLiteral("/rest/v1/rpc/viewer_team_create");
    server->addFault(QStringLiteral("POST ") + create, DevCloudFault::of(Kind::answerLost));
    EXPECT_EQ(failureOf(teams->createTeam(QStringLiteral("Ekipa Sever"))), ViewerTeamFailure::unavailable);
    EXPECT_EQ(server->requestsTo(create).size(), 1);
    const ViewerTeamOverview overview = awaitBlocking(teams->listTeams());
    // The create was reported as failed, yet the team exists. A count of 0 would mean the server
    // had not carried it out, 2 that it was sent again.
    EXPECT_EQ(std::count_if(overview.teams.cbegin(), overview.teams.cend(),
                  [](const ViewerTeam &team) { return team.name == u"Ekipa Sever"; }),
        1);

    const QString id = QString::fromStdString(kInvitationText);
    server->setFunctionReply(kEmailFunction, 200,
        team_rows::Json { { "status", "sent" }, { "sent_at", "2026-06-01T12:00:00Z" }, { "invitation_id", kInvitationText } });
    server->addFault(kEmailRoute, DevCloudFault::of(Kind::answerLost));
    EXPECT_EQ(failureOf(teams->sendInvitationEmail(id)), ViewerTeamFailure::uncertain);
    EXPECT_EQ(server->requestsTo(QStringLiteral("/functions/v1/") + kEmailFunction).size(), 1);
}

TEST_F(TeamGuardTest, ASlowProcedureIsUnavailableNotUncertain)
{
    ViewerCloudTimings timings = testTimings();
    // Team procedures have a limit of their own, apart from emailFunctionTimeout. The same 500 ms
    // against 3000 ms that leaves an e-mail uncertain gives unavailable here.
    timings.teamCallTimeout = 500ms;
    startSignedIn(timings);
    server->addFault(QStringLiteral("POST ") + kTeamListPath, delayOf(3000));
    EXPECT_EQ(failureOf(teams->listTeams()), ViewerTeamFailure::unavailable);
}

TEST_F(TeamGuardTest, AfterTheCloudServiceIsReleasedEveryCallNeedsASignInAndSendsNothing)
{
    startSignedIn();
    awaitBlocking(service->dispose());
    // Drops the requests of the sign-in and the disposal, so the empty log at the end speaks for
    // the three calls below alone.
    server->clearLog();
    EXPECT_EQ(failureOf(teams->listTeams()), ViewerTeamFailure::signInRequired);
    EXPECT_EQ(failureOf(teams->sendInvitationEmail(QString::fromStdString(kInvitationText))),
        ViewerTeamFailure::signInRequired);
    // Goes round teams and calls the procedure on the transport directly, which shows that the
    // refusal also holds at this lower level. It relies on service->transport() still being usable
    // after dispose().
    ViewerTeamCloudRpcTransport direct(&service->transport());
    EXPECT_EQ(failureOf(direct.teamRpc(kTeamList, team_rows::Json::object())), ViewerTeamFailure::signInRequired);
    EXPECT_TRUE(server->requests().isEmpty());
}

} // namespace
