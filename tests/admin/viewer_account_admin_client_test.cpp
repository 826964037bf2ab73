/*
 * Checks the account administration client against the loopback server: what it sends, which
 * replies it accepts and which failure each refusal becomes. A test signs in through the fixture,
 * makes a client with accounts() and then drives the server by its state, by a fixed function
 * reply or by a fault on a route. Reviews go to a database procedure and changes to a server
 * function, and the two differ in what a lost answer means. A review alters nothing and ends as
 * unavailable, while a change that may have reached the function ends as uncertain. The last two
 * tests replace the session while a change is under way.
 */
#include "tests/admin/admin_cloud_fixture.h"

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using Kind = DevCloudFault::Kind;
using Action = ViewerAccountAdminAction;

namespace {

using AccountAdminClientTest = AdminCloudFixture;

// The routes, with their HTTP method, are where faults are placed; the paths without it select
// requests from the server's log. setFunctionReply takes the bare function name instead.
const QString kReviewRoute = QStringLiteral("POST /rest/v1/rpc/admin_review_zorvel_account");
const QString kReviewPath = QStringLiteral("/rest/v1/rpc/admin_review_zorvel_account");
const QString kChangeFunction = QStringLiteral("zorvel-account-admin");
const QString kChangeRoute = QStringLiteral("POST /functions/v1/zorvel-account-admin");
const QString kChangePath = QStringLiteral("/functions/v1/zorvel-account-admin");
// The client asks for its user on this route before the actual call, so a fault here stops a
// review or a change before it is sent.
const QString kAccountUserRoute = QStringLiteral("GET /auth/v1/user");

// The client checks its arguments itself. Each row spoils one argument and leaves the others
// valid, so the failure can come from that argument alone.
TEST_F(AccountAdminClientTest, BadArgumentsFailBeforeAnythingIsSent)
{
    startSignedIn();
    SupabaseViewerAccountAdministration client = accounts();
    const QString request = newViewerAccountAdminRequestId();
    // The bad request id differs from the well-formed id used for an unknown user further down in
    // one digit: its third group is 0987 instead of 4987, so the version digit is 0 and not 4. The
    // long e-mail has 309 letters and the 12 characters of "@example.com", which makes 321 once
    // the outer spaces are gone.
    const std::vector<std::tuple<const char *, QString, QString, QString>> changes {
        { "user id not an id", QStringLiteral("bor"), kTargetEmail, request },
        { "request id not an id", targetId, kTargetEmail, QStringLiteral("0f1e2d3c-4b5a-0987-a6b5-c4d3e2f1a0b9") },
        { "e-mail without an at sign", targetId, QStringLiteral("bor.example.com"), request },
        { "e-mail with two at signs", targetId, QStringLiteral("bor@x@example.com"), request },
        { "e-mail with a space", targetId, QStringLiteral("bor novak@example.com"), request },
        { "e-mail in angle brackets", targetId, QStringLiteral("<bor@example.com>"), request },
        { "e-mail of 321 after trimming", targetId, QStringLiteral(" ") + QString(309, u'b') + QStringLiteral("@example.com "), request },
    };
    for (const auto &[name, user, email, requestId] : changes)
        EXPECT_EQ(accountFailureOf(client.changeViewerAccount(Action::block, email, requestId, user)),
            ViewerAccountAdminFailure::invalidInput)
            << name;
    EXPECT_EQ(accountFailureOf(client.reviewViewerAccount(QStringLiteral("not-an-id"))), ViewerAccountAdminFailure::invalidInput);
    // The start cleared the log, so an empty one means that not even the request for the user went
    // out.
    EXPECT_TRUE(server->requests().isEmpty());
}

TEST_F(AccountAdminClientTest, AReviewOfAnAccountComesFromTheBackEndInLowerCase)
{
    startSignedIn();
    SupabaseViewerAccountAdministration client = accounts();
    // The object's path begins with the target's id, which makes it count as the target's own.
    // Together with the team and its shared project it gives the three counts of 1 below.
    server->putObject(targetId + QStringLiteral("/p1/a.zorvel"), "x");
    const QString team = server->addTeam(targetId, QStringLiteral("Ekipa Bor"));
    server->addTeamProject(team, targetId, QStringLiteral("p1"));
    // Asked for in upper case; the request body and the review below both have the id in lower
    // case.
    const ViewerAccountAdminReview review = awaitBlocking(client.reviewViewerAccount(targetId.toUpper()));
    EXPECT_EQ(review.userId, targetId);
    EXPECT_EQ(review.email, kTargetEmail);
    EXPECT_EQ(review.accountStatus, ViewerAccountStatus::active);
    EXPECT_TRUE(review.canBlock);
    // Owning a team does not by itself prevent deletion. Here no other member was added; the test
    // of the refusals adds one and gets teamOwnership.
    EXPECT_TRUE(review.canDelete);
    EXPECT_EQ(review.ownedTeamCount, 1);
    EXPECT_EQ(review.ownedStorageObjectCount, 1);
    EXPECT_EQ(review.affectedSharedProjectCount, 1);
    const QList<DevCloudRequest> sent = server->requestsTo(kReviewPath);
    ASSERT_EQ(sent.size(), 1);
    // The body is compared as text, so an additional field would fail the test too.
    EXPECT_EQ(sent.first().body.toStdString(), R"({"p_user_id":")" + targetId.toStdString() + R"("})");
    EXPECT_EQ(sent.first().header("Authorization"), "Bearer " + service->transport().accessToken().toLatin1());

    // The administrator's own account is protected.
    const ViewerAccountAdminReview own = awaitBlocking(client.reviewViewerAccount(userId));
    EXPECT_TRUE(own.isAdmin);
    EXPECT_FALSE(own.canBlock);
    EXPECT_FALSE(own.canDelete);

    // A review of another user than the one asked for is refused.
    server->addFault(kReviewRoute,
        DevCloudFault::replyWith(200, QByteArray::fromStdString(Json { { "user_id", userId.toStdString() },
            { "email", "ana@example.com" }, { "account_status", "active" }, { "is_admin", true }, { "can_block", false },
            { "can_unblock", false }, { "can_delete", false }, { "owned_project_count", 0 }, { "owned_team_count", 0 },
            { "owned_storage_object_count", 0 }, { "affected_shared_project_count", 0 } }.dump())));
    // The reply is well formed but carries the administrator's id while the target was asked for,
    // and this mismatch alone makes it invalid.
    EXPECT_EQ(accountFailureOf(client.reviewViewerAccount(targetId)), ViewerAccountAdminFailure::invalidResponse);
}

// A change is followed by repeating it with the same request id: the repeat asks about the same
// operation and does not start another.
TEST_F(AccountAdminClientTest, OneRequestIdAnswersPendingThenBlockedAfterWhichTheUserCannotSignIn)
{
    startSignedIn();
    // The first call for a request id is answered as pending and the next one with the final
    // status.
    server->setAccountChangePendingCalls(1);
    SupabaseViewerAccountAdministration client = accounts();
    const QString requestId = newViewerAccountAdminRequestId();
    // Spaces, capitals in the e-mail and an upper-case user id are passed on purpose; the body
    // below must hold the trimmed, lower-case forms.
    const ViewerAccountAdminResult first
        = awaitBlocking(client.changeViewerAccount(Action::block, QStringLiteral("  BOR@Example.com "), requestId, targetId.toUpper()));
    EXPECT_EQ(first.status, ViewerAccountAdminResultStatus::pending);
    EXPECT_EQ(first.requestId, requestId);
    EXPECT_EQ(first.userId, targetId);
    const QList<DevCloudRequest> sent = server->requestsTo(kChangePath);
    ASSERT_EQ(sent.size(), 1);
    // Fixes the names and the order of the four fields as well as their values.
    EXPECT_EQ(sent.first().body.toStdString(), R"({"request_id":")" + requestId.toStdString() + R"(","action":"block","user_id":")"
            + targetId.toStdString() + R"(","expected_email":"bor@example.com"})");
    EXPECT_EQ(sent.first().header("Authorization"), "Bearer " + service->transport().accessToken().toLatin1());

    // While it runs the review reports it, and another change of the account is refused.
    const ViewerAccountAdminReview during = awaitBlocking(client.reviewViewerAccount(targetId));
    EXPECT_EQ(during.pendingRequestId, requestId);
    EXPECT_EQ(during.pendingAction, Action::block);
    // The new request id makes this a separate operation, which cannot start while the block is
    // pending.
    EXPECT_EQ(accountFailureOf(client.changeViewerAccount(Action::delete_, kTargetEmail, newViewerAccountAdminRequestId(), targetId)),
        ViewerAccountAdminFailure::operationConflict);

    // The second call with the first id finishes the block. The third gets the same answer again,
    // so a caller that lost a reply may repeat its request.
    const ViewerAccountAdminResult second = awaitBlocking(client.changeViewerAccount(Action::block, kTargetEmail, requestId, targetId));
    EXPECT_EQ(second.status, ViewerAccountAdminResultStatus::blocked);
    const ViewerAccountAdminResult repeated = awaitBlocking(client.changeViewerAccount(Action::block, kTargetEmail, requestId, targetId));
    EXPECT_EQ(repeated.status, ViewerAccountAdminResultStatus::blocked);
    EXPECT_EQ(awaitBlocking(client.reviewViewerAccount(targetId)).accountStatus, ViewerAccountStatus::blocked);

    // The blocked user is refused at sign-in.
    const DevCloudResponse signIn = post(request(QStringLiteral("/auth/v1/token?grant_type=password")),
        { { "email", kTargetEmail.toStdString() }, { "password", cloud_test::kPassword.toStdString() } });
    EXPECT_EQ(signIn.status, 400);
    EXPECT_EQ(signIn.json().value("error_code", ""), "user_banned");

    // Unblocked with a new request id, the user signs in again.
    const ViewerAccountAdminResult unblocked = awaitBlocking(
        client.changeViewerAccount(Action::unblock, kTargetEmail, newViewerAccountAdminRequestId(), targetId));
    // The setting of one pending call still holds and applies to this new id as well.
    EXPECT_EQ(unblocked.status, ViewerAccountAdminResultStatus::pending);
    // With no pending calls left to give, repeating the same unblock request is answered with the
    // final status.
    server->setAccountChangePendingCalls(0);
    EXPECT_EQ(awaitBlocking(client.changeViewerAccount(Action::unblock, kTargetEmail, unblocked.requestId, targetId)).status,
        ViewerAccountAdminResultStatus::active);
    signInWithPassword(kTargetEmail, cloud_test::kPassword);
}

// These refusals come from the server's own state, with arguments that pass the client's checks.
TEST_F(AccountAdminClientTest, RefusalsOfTheChangeFunctionCarryTheirCodes)
{
    startSignedIn();
    SupabaseViewerAccountAdministration client = accounts();
    // Takes a fresh request id on each call, so that no refusal here can be due to a reused one.
    const auto change = [&](Action action, const QString &email, const QString &user) {
        return accountFailureOf(client.changeViewerAccount(action, email, newViewerAccountAdminRequestId(), user));
    };
    // The e-mail belongs to the target and not to the administrator, yet the answer is
    // targetProtected: protection is judged before the e-mail.
    EXPECT_EQ(change(Action::block, kTargetEmail, userId), ViewerAccountAdminFailure::targetProtected);
    // The account exists, but its present e-mail is not the expected one. This keeps a change from
    // being applied on outdated data.
    EXPECT_EQ(change(Action::block, QStringLiteral("old@example.com"), targetId), ViewerAccountAdminFailure::emailChanged);
    // A well-formed id that no user has, so it passes the client's check and the server has to
    // refuse it.
    EXPECT_EQ(change(Action::block, kTargetEmail, QStringLiteral("0f1e2d3c-4b5a-4987-a6b5-c4d3e2f1a0b9")),
        ViewerAccountAdminFailure::targetNotFound);
    const QString team = server->addTeam(targetId, QStringLiteral("Ekipa Bor"));
    // With a second member in the team, deleting its owner would leave that member's team without
    // one, and the deletion is refused. The account therefore still exists for the block below.
    server->addTeamMember(team, userId, QStringLiteral("member"));
    EXPECT_EQ(change(Action::delete_, kTargetEmail, targetId), ViewerAccountAdminFailure::teamOwnership);
    // A request id reused for another change.
    const QString request = newViewerAccountAdminRequestId();
    // Binds the id to a block of this account. Its result does not matter here; the unblock that
    // follows is refused because the id already stands for another action.
    awaitBlocking(client.changeViewerAccount(Action::block, kTargetEmail, request, targetId));
    EXPECT_EQ(accountFailureOf(client.changeViewerAccount(Action::unblock, kTargetEmail, request, targetId)),
        ViewerAccountAdminFailure::operationConflict);
}

// The deletion is checked from three sides: the client's result, a later review that no longer
// finds the user, and the server's own list.
TEST_F(AccountAdminClientTest, ADeletionRemovesTheAccount)
{
    startSignedIn();
    SupabaseViewerAccountAdministration client = accounts();
    const ViewerAccountAdminResult result
        = awaitBlocking(client.changeViewerAccount(Action::delete_, kTargetEmail, newViewerAccountAdminRequestId(), targetId));
    EXPECT_EQ(result.status, ViewerAccountAdminResultStatus::deleted);
    EXPECT_EQ(result.action, Action::delete_);
    EXPECT_EQ(accountFailureOf(client.reviewViewerAccount(targetId)), ViewerAccountAdminFailure::targetNotFound);
    EXPECT_TRUE(server->userIdOf(kTargetEmail).isEmpty());
}

// Covers the translation of the function's error bodies, then errors without a usable body, and
// last the replies with status 200 that do not match the request.
TEST_F(AccountAdminClientTest, FunctionErrorBodiesMapByTheCodeTable)
{
    startSignedIn();
    SupabaseViewerAccountAdministration client = accounts();
    // The code is read from `error`, or from `error_code` when `error` is absent or null. It is
    // matched exactly: "Team_Ownership" with capitals is as unknown as "disk_on_fire". An unknown
    // code, a missing one or a body that is an array gives uncertain, because the change may still
    // have been made.
    const std::vector<std::pair<Json, ViewerAccountAdminFailure>> table {
        { { { "error", "team_ownership" } }, ViewerAccountAdminFailure::teamOwnership },
        { { { "error_code", "request_conflict" } }, ViewerAccountAdminFailure::operationConflict },
        { { { "error", nullptr }, { "error_code", "operation_conflict" } }, ViewerAccountAdminFailure::operationConflict },
        { { { "error", "auth_required" } }, ViewerAccountAdminFailure::signInRequired },
        { { { "error", "unauthorized" } }, ViewerAccountAdminFailure::signInRequired },
        { { { "error", "sign_in_required" } }, ViewerAccountAdminFailure::signInRequired },
        { { { "error", "forbidden" } }, ViewerAccountAdminFailure::permissionDenied },
        { { { "error", "admin_required" } }, ViewerAccountAdminFailure::permissionDenied },
        { { { "error", "invalid_request" } }, ViewerAccountAdminFailure::invalidInput },
        { { { "error", "invalid_input" } }, ViewerAccountAdminFailure::invalidInput },
        { { { "error", "protected_account" } }, ViewerAccountAdminFailure::targetProtected },
        { { { "error", "target_protected" } }, ViewerAccountAdminFailure::targetProtected },
        { { { "error", "email_changed" } }, ViewerAccountAdminFailure::emailChanged },
        { { { "error", "user_not_found" } }, ViewerAccountAdminFailure::targetNotFound },
        { { { "error", "target_not_found" } }, ViewerAccountAdminFailure::targetNotFound },
        { { { "error", "Team_Ownership" } }, ViewerAccountAdminFailure::uncertain },
        { { { "error", "disk_on_fire" } }, ViewerAccountAdminFailure::uncertain },
        { { { "message", "no code" } }, ViewerAccountAdminFailure::uncertain },
        { Json::array({ "team_ownership" }), ViewerAccountAdminFailure::uncertain },
    };
    for (const auto &[body, failure] : table) {
        // The status is 409 for every row, so the differences in the result can come from the body
        // alone.
        server->setFunctionReply(kChangeFunction, 409, body);
        EXPECT_EQ(accountFailureOf(client.changeViewerAccount(Action::block, kTargetEmail, newViewerAccountAdminRequestId(), targetId)),
            failure)
            << body.dump();
    }
    // The gateway's refusal of the token before the function ran: a new sign-in, not an unconfirmed change.
    server->setFunctionReply(kChangeFunction, 401, Json { { "code", 401 }, { "message", "Invalid JWT" } });
    EXPECT_EQ(accountFailureOf(client.changeViewerAccount(Action::block, kTargetEmail, newViewerAccountAdminRequestId(), targetId)),
        ViewerAccountAdminFailure::signInRequired);
    // An error without a JSON body after the change was marked sent: uncertain.
    server->addFault(kChangeRoute, DevCloudFault::replyWith(502, "<html>Bad gateway</html>", "text/html"));
    EXPECT_EQ(accountFailureOf(client.changeViewerAccount(Action::block, kTargetEmail, newViewerAccountAdminRequestId(), targetId)),
        ViewerAccountAdminFailure::uncertain);
    // The connection breaks on each attempt, so a repeated request would not get through either.
    // Whether the change was made cannot be known.
    server->addFault(kChangeRoute, DevCloudFault::of(Kind::reset).forever());
    EXPECT_EQ(accountFailureOf(client.changeViewerAccount(Action::block, kTargetEmail, newViewerAccountAdminRequestId(), targetId)),
        ViewerAccountAdminFailure::uncertain);
    server->clearFaults();
    // Replies that do not answer the request.
    const QString request = newViewerAccountAdminRequestId();
    // Builds a complete reply for the target; the request id, the action and the status can be set
    // wrong one at a time.
    const auto reply = [&](const std::string &requestId, const std::string &action, const std::string &status) {
        return Json { { "request_id", requestId }, { "action", action }, { "user_id", targetId.toStdString() },
            { "status", status } };
    };
    // The matching reply comes first and is accepted, which shows that the refusals after it are
    // due to the altered field and not to the shape of the reply.
    server->setFunctionReply(kChangeFunction, 200, reply(request.toStdString(), "block", "blocked"));
    EXPECT_EQ(awaitBlocking(client.changeViewerAccount(Action::block, kTargetEmail, request, targetId)).status,
        ViewerAccountAdminResultStatus::blocked);
    // Right action and status, but the answer belongs to another request id.
    server->setFunctionReply(kChangeFunction, 200, reply(newViewerAccountAdminRequestId().toStdString(), "block", "blocked"));
    EXPECT_EQ(accountFailureOf(client.changeViewerAccount(Action::block, kTargetEmail, request, targetId)),
        ViewerAccountAdminFailure::invalidResponse);
    // The id and the action are the ones asked for, but "blocked" is not a possible outcome of an
    // unblock.
    server->setFunctionReply(kChangeFunction, 200, reply(request.toStdString(), "unblock", "blocked"));
    EXPECT_EQ(accountFailureOf(client.changeViewerAccount(Action::unblock, kTargetEmail, request, targetId)),
        ViewerAccountAdminFailure::invalidResponse);
    // The reply agrees with itself, an unblock that ended as active, but a block was requested.
    server->setFunctionReply(kChangeFunction, 200, reply(request.toStdString(), "unblock", "active"));
    EXPECT_EQ(accountFailureOf(client.changeViewerAccount(Action::block, kTargetEmail, request, targetId)),
        ViewerAccountAdminFailure::invalidResponse);
}

// In contrast to the change function, an unknown error here is unavailable and not uncertain: a
// failed review leaves nothing to be confirmed.
TEST_F(AccountAdminClientTest, RestErrorsOfTheReviewMapByMessageThenByCode)
{
    startSignedIn();
    SupabaseViewerAccountAdministration client = accounts();
    // The P0001 rows share one code and are told apart by the message. The 22023, 22004 and 42501
    // rows have messages that are no known names, so the code decides. When neither is known, as
    // with "something else" or XX000, the result is unavailable.
    const std::vector<std::tuple<std::string, std::string, ViewerAccountAdminFailure>> table {
        { "P0001", "forbidden", ViewerAccountAdminFailure::permissionDenied },
        { "P0001", "user_not_found", ViewerAccountAdminFailure::targetNotFound },
        { "P0001", "team_ownership", ViewerAccountAdminFailure::teamOwnership },
        { "22023", "bad value", ViewerAccountAdminFailure::invalidInput },
        { "22004", "null value", ViewerAccountAdminFailure::invalidInput },
        { "42501", "permission denied", ViewerAccountAdminFailure::permissionDenied },
        { "P0001", "something else", ViewerAccountAdminFailure::unavailable },
        { "XX000", "internal", ViewerAccountAdminFailure::unavailable },
    };
    for (const auto &[code, message, failure] : table) {
        // Each row places its own error, which is used up by the one review that follows.
        server->addFault(kReviewRoute, restError(code, message));
        EXPECT_EQ(accountFailureOf(client.reviewViewerAccount(targetId)), failure) << code << " " << message;
    }
    // Lasts until clearFaults, so trying again would not help the client.
    server->addFault(kReviewRoute, DevCloudFault::of(Kind::reset).forever());
    EXPECT_EQ(accountFailureOf(client.reviewViewerAccount(targetId)), ViewerAccountAdminFailure::unavailable);
    server->clearFaults();
}

// Here the arguments are valid and the sign-in has succeeded; just the administrator right is
// missing.
TEST_F(AccountAdminClientTest, ANonAdministratorIsRefused)
{
    startSignedIn(testTimings(), false);
    SupabaseViewerAccountAdministration client = accounts();
    EXPECT_EQ(accountFailureOf(client.reviewViewerAccount(targetId)), ViewerAccountAdminFailure::permissionDenied);
    EXPECT_EQ(accountFailureOf(client.changeViewerAccount(Action::block, kTargetEmail, newViewerAccountAdminRequestId(), targetId)),
        ViewerAccountAdminFailure::permissionDenied);
    // Looks at the server's state, since a refusal reported to the client does not by itself prove
    // that nothing was changed.
    EXPECT_FALSE(server->isUserBlocked(targetId));
}

// Tells apart when the time ran out: before the change was sent nothing can have happened,
// afterwards the outcome is open.
TEST_F(AccountAdminClientTest, TimeOutsOfTheGetUserAreUnavailableAndOfTheChangeUncertain)
{
    ViewerCloudTimings timings = testTimings();
    // The three limits are 500 ms and the delays below 3000 ms, so the client gives up first
    // whichever limit applies.
    timings.sessionCheckTimeout = 500ms;
    timings.accountChangeTimeout = 500ms;
    timings.adminCallTimeout = 500ms;
    startSignedIn(timings);
    SupabaseViewerAccountAdministration client = accounts();
    server->addFault(kAccountUserRoute, delayOf(3000));
    EXPECT_EQ(accountFailureOf(client.changeViewerAccount(Action::block, kTargetEmail, newViewerAccountAdminRequestId(), targetId)),
        ViewerAccountAdminFailure::unavailable);
    // Proves that unavailable is the right answer here: the change itself never left the client.
    EXPECT_TRUE(server->requestsTo(kChangePath).isEmpty());
    server->addFault(kAccountUserRoute, DevCloudFault::of(Kind::reset).forever());
    EXPECT_EQ(accountFailureOf(client.reviewViewerAccount(targetId)), ViewerAccountAdminFailure::unavailable);
    server->clearFaults();
    // An answer that rejects the token is not an outage, so it asks for a new sign-in although the
    // same request failed as unavailable before.
    server->addFault(kAccountUserRoute,
        DevCloudFault::replyWith(403, R"({"code":403,"error_code":"bad_jwt","msg":"invalid JWT"})"));
    EXPECT_EQ(accountFailureOf(client.reviewViewerAccount(targetId)), ViewerAccountAdminFailure::signInRequired);

    // The 403 was used up by the review above. The user request passes again, and it is the change
    // itself that is held.
    server->addFault(kChangeRoute, delayOf(3000));
    EXPECT_EQ(accountFailureOf(client.changeViewerAccount(Action::block, kTargetEmail, newViewerAccountAdminRequestId(), targetId)),
        ViewerAccountAdminFailure::uncertain);
    // The same delay on the review gives unavailable, since it can be asked for again without
    // consequences.
    server->addFault(kReviewRoute, delayOf(3000));
    EXPECT_EQ(accountFailureOf(client.reviewViewerAccount(targetId)), ViewerAccountAdminFailure::unavailable);
}

// The result of a change must not be credited to a session other than the one that started it,
// even if the answer arrives in time.
TEST_F(AccountAdminClientTest, ASignInOfAnotherAccountDuringAChangeGivesAccountChanged)
{
    startSignedIn();
    SupabaseViewerAccountAdministration client = accounts();
    // 1.5 s leaves room to switch accounts while the reply is held, and stays well below the 10 s
    // limit of the change, so no time-out is involved.
    server->addFault(kChangeRoute, delayOf(1500));
    // A QCoro task starts running when it is made, so the change proceeds while the test goes on;
    // the task is awaited at the end.
    QCoro::Task<ViewerAccountAdminResult> changing
        = client.changeViewerAccount(Action::block, kTargetEmail, newViewerAccountAdminRequestId(), targetId);
    // The switch may begin only when the server has the request; earlier, the change could fail
    // before it was sent.
    ASSERT_TRUE(waitUntil([this] { return !server->requestsTo(kChangePath).isEmpty(); }));
    awaitBlocking(service->signOut());
    awaitBlocking(service->signIn(kTargetEmail, cloud_test::kPassword));
    EXPECT_EQ(accountFailureOf(std::move(changing)), ViewerAccountAdminFailure::accountChanged);
}

// The account stays the same here and just its access token is replaced, but this too counts as a
// changed session and takes precedence over the time-out.
TEST_F(AccountAdminClientTest, ATokenRefreshDuringAChangeThatTimedOutGivesAccountChanged)
{
    ViewerCloudTimings timings = testTimings();
    timings.refreshMargin = 60s;
    timings.accountChangeTimeout = 10s;
    // With 64 s to live and a margin of 60 s, the refresh is due within the first 4 s, well inside
    // the change's limit of 10 s.
    startRestored(timings, 64);
    SupabaseViewerAccountAdministration client = accounts();
    // Remembered before the change starts, so that the refresh can be recognized by a different
    // token.
    const QString firstToken = service->transport().accessToken();
    // Held past its own limit: alone it would end as uncertain.
    server->addFault(kChangeRoute, delayOf(20000));
    QCoro::Task<ViewerAccountAdminResult> changing
        = client.changeViewerAccount(Action::block, kTargetEmail, newViewerAccountAdminRequestId(), targetId);
    ASSERT_TRUE(waitUntil([this] { return !server->requestsTo(kChangePath).isEmpty(); }));
    // Without this wait the test could not tell that the refresh really happened while the change
    // was open.
    ASSERT_TRUE(waitUntil([&] { return service->transport().accessToken() != firstToken; }));
    // Ends when the 10 s limit is reached, long before the held reply would come at 20 s.
    EXPECT_EQ(accountFailureOf(std::move(changing)), ViewerAccountAdminFailure::accountChanged);
}

} // namespace
