/*
 * Runs the app invitation client against a local development cloud server and checks what it
 * sends, what it accepts as an answer and which failure it reports. A test signs in first, creates
 * the client, then plants faults or function replies on the server and awaits the client's task.
 * Listing and preparing go to database procedures and sending goes to an e-mail function, each
 * after a get-user check of the session. The rule behind the expected failures is that a send
 * which may have reached the function ends as uncertain when its outcome is unclear, while trouble
 * before that point is unavailable or signInRequired.
 */
#include "tests/admin/admin_cloud_fixture.h"

#include <QSignalSpy>

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using Kind = DevCloudFault::Kind;

namespace {

using AppInvitationClientTest = AdminCloudFixture;

// Faults are planted by method and path together, whereas the request log is searched by path
// alone; that is why the prepare and e-mail addresses exist in both forms.
const QString kListRoute = QStringLiteral("POST /rest/v1/rpc/viewer_admin_list_app_invitations");
const QString kPrepareRoute = QStringLiteral("POST /rest/v1/rpc/viewer_admin_prepare_app_invitation");
const QString kPreparePath = QStringLiteral("/rest/v1/rpc/viewer_admin_prepare_app_invitation");
const QString kEmailFunction = QStringLiteral("zorvel-viewer-invitation-email");
const QString kEmailRoute = QStringLiteral("POST /functions/v1/zorvel-viewer-invitation-email");
const QString kEmailPath = QStringLiteral("/functions/v1/zorvel-viewer-invitation-email");
// The session check made before a call goes out. A fault on this route stops the call itself from
// being sent.
const QString kInvitationUserRoute = QStringLiteral("GET /auth/v1/user");

TEST_F(AppInvitationClientTest, BadArgumentsFailBeforeAnythingIsSent)
{
    startSignedIn();
    SupabaseViewerAppInvitations client = invitations();
    const QString id = generateViewerAppInvitationId();
    const QString longest = QString(200, u'q');
    struct Case
    {
        const char *name;
        // Creates the task when called, so each client call starts inside the loop and not while
        // the table is being built.
        std::function<QCoro::Task<void>()> call;
    };
    // The parameters are taken by value because a coroutine may outlive the expression that
    // started it; a reference to a temporary QString would dangle after the first suspension. The
    // captured references belong to the lambda object, which therefore stays a named local for as
    // long as its tasks run.
    const auto list = [&](int limit, int offset, QString query) -> QCoro::Task<void> {
        co_await client.listViewerAppInvitations(limit, offset, query);
    };
    const auto prepare = [&](QString invitationId, QString email, QString name, QString message) -> QCoro::Task<void> {
        co_await client.prepareViewerAppInvitation(invitationId, email, name, message);
    };
    // Sizes are one over the limit. The query is 200 characters plus one q, still 201 once the
    // outer spaces are trimmed, and the address is 250 characters plus the 5 of "@b.cd", so 255.
    // The last entry is itself a coroutine with captures; the vector keeps its closure alive while
    // the task is awaited.
    const std::vector<Case> cases {
        { "query of 201", [&] { return list(25, 0, QStringLiteral("  ") + longest + QStringLiteral("q ")); } },
        { "offset -1", [&] { return list(25, -1, QString()); } },
        { "limit 0", [&] { return list(0, 0, QString()); } },
        { "limit 101", [&] { return list(101, 0, QString()); } },
        { "id in capitals", [&] { return prepare(id.toUpper(), kTargetEmail, QString(), QString()); } },
        { "id of version 0",
            [&] { return prepare(QStringLiteral("5b2f8a4c-1d3e-0f60-8a7b-9c0d1e2f3a4b"), kTargetEmail, QString(), QString()); } },
        { "e-mail without a dot", [&] { return prepare(id, QStringLiteral("bor@example"), QString(), QString()); } },
        { "e-mail of 255", [&] { return prepare(id, QString(250, u'b') + QStringLiteral("@b.cd"), QString(), QString()); } },
        { "name of 121", [&] { return prepare(id, kTargetEmail, QString(121, u'n'), QString()); } },
        { "name with a line break", [&] { return prepare(id, kTargetEmail, QStringLiteral("Bor\nNovak"), QString()); } },
        { "message of 1001", [&] { return prepare(id, kTargetEmail, QString(), QString(1001, u'm')); } },
        { "message with a bell", [&] { return prepare(id, kTargetEmail, QString(), QStringLiteral("a\u0007b")); } },
        { "send id in capitals", [&]() -> QCoro::Task<void> { co_await client.sendViewerAppInvitation(id.toUpper()); } },
    };
    for (const Case &c : cases)
        EXPECT_EQ(invitationFailureOf(c.call()), ViewerAppInvitationFailure::invalidInput) << c.name;
    // The whole log has to be empty, not just the entries for one path, so the arguments must be
    // checked before any traffic.
    EXPECT_TRUE(server->requests().isEmpty());

    // 200 characters after trimming are sent, trimmed.
    const ViewerAppInvitationPage page = awaitBlocking(client.listViewerAppInvitations(25, 0, QStringLiteral(" \t") + longest + QStringLiteral(" ")));
    EXPECT_TRUE(page.items.isEmpty());
    const QList<DevCloudRequest> sent = server->requestsTo(QStringLiteral("/rest/v1/rpc/viewer_admin_list_app_invitations"));
    ASSERT_EQ(sent.size(), 1);
    // Compares the exact text, so the order of the keys matters too. The body has the offset
    // before the limit, while the C++ call takes the limit first; with 0 and 25 a mix-up would
    // show.
    EXPECT_EQ(sent.first().body.toStdString(), R"({"p_query":")" + longest.toStdString() + R"(","p_offset":0,"p_limit":25})");
    EXPECT_EQ(sent.first().header("Authorization"), "Bearer " + service->transport().accessToken().toLatin1());
}

TEST_F(AppInvitationClientTest, PrepareSendsTrimmedLowerCaseValuesAndARepeatAnswersTheStoredInvitation)
{
    startSignedIn();
    SupabaseViewerAppInvitations client = invitations();
    const QString id = generateViewerAppInvitationId();
    // The address is trimmed and put in lower case, the name is trimmed but keeps its capitals,
    // and in the message both \r\n and a lone \r become \n before or after the outer spaces go.
    const ViewerAppInvitation prepared = awaitBlocking(client.prepareViewerAppInvitation(
        id, QStringLiteral("  Bor.NOVAK@Example.COM "), QStringLiteral("  Bor Novak "), QStringLiteral(" Pozdrav\r\nvrstica\rkonec  ")));
    EXPECT_EQ(prepared.invitationId, id);
    EXPECT_EQ(prepared.recipientEmail, QStringLiteral("bor.novak@example.com"));
    EXPECT_EQ(prepared.recipientName, QStringLiteral("Bor Novak"));
    EXPECT_EQ(prepared.personalMessage, QStringLiteral("Pozdrav\nvrstica\nkonec"));
    EXPECT_EQ(prepared.status, ViewerAppInvitationStatus::ready);
    const QList<DevCloudRequest> sent = server->requestsTo(kPreparePath);
    ASSERT_EQ(sent.size(), 1);
    // Inside the raw string \n is a backslash and an n, the JSON escape for the line break. The
    // body is checked besides the returned record, which shows that the client cleans the values
    // before sending and does not leave it to the server.
    EXPECT_EQ(sent.first().body.toStdString(),
        R"({"p_invitation_id":")" + id.toStdString()
            + R"(","p_recipient_email":"bor.novak@example.com","p_recipient_name":"Bor Novak","p_personal_message":"Pozdrav\nvrstica\nkonec"})");

    // Sent to the outbox, then prepared again with the same id: the stored, sent invitation.
    QSignalSpy outbox(server.get(), &DevCloudServer::appInvitationSent);
    // The spy has to be connected before this send, because it records only signals emitted after
    // its creation.
    const ViewerAppInvitationReceipt receipt = awaitBlocking(client.sendViewerAppInvitation(id));
    EXPECT_EQ(receipt.status, ViewerAppInvitationStatus::sent);
    ASSERT_EQ(outbox.size(), 1);
    EXPECT_EQ(outbox.first().at(0).toString(), QStringLiteral("bor.novak@example.com"));
    EXPECT_EQ(outbox.first().at(1).toString(), id);
    // Uses the values as they were stored, so the echo matches and the call succeeds although the
    // invitation has already gone out. A caller can thus repeat a prepare with the same id and
    // learn from the status that it was sent.
    const ViewerAppInvitation again = awaitBlocking(client.prepareViewerAppInvitation(
        id, QStringLiteral("bor.novak@example.com"), QStringLiteral("Bor Novak"), QStringLiteral("Pozdrav\nvrstica\nkonec")));
    EXPECT_EQ(again.status, ViewerAppInvitationStatus::sent);
    EXPECT_TRUE(again.sentAt);
    // A second send of a sent invitation is refused by the back end as an invalid invitation.
    EXPECT_EQ(invitationFailureOf(client.sendViewerAppInvitation(id)), ViewerAppInvitationFailure::invalidInput);
    // The refused second send must leave the outbox at one message, so the recipient is not
    // written to twice.
    EXPECT_EQ(outbox.size(), 1);

    // The history lists it, searched by part of the e-mail in any case.
    const ViewerAppInvitationPage page = awaitBlocking(client.listViewerAppInvitations(25, 0, QStringLiteral("NOVAK")));
    ASSERT_EQ(page.items.size(), 1);
    EXPECT_EQ(page.total, 1);
    EXPECT_EQ(page.items.first().invitationId, id);
    // A search without matches is an ordinary empty page, not a failure.
    EXPECT_EQ(awaitBlocking(client.listViewerAppInvitations(25, 0, QStringLiteral("nobody"))).total, 0);
}

TEST_F(AppInvitationClientTest, APrepareWhoseEchoDiffersIsAnInvalidResponse)
{
    startSignedIn();
    SupabaseViewerAppInvitations client = invitations();
    const QString id = generateViewerAppInvitationId();
    const Json echo { { "invitation_id", id.toStdString() }, { "recipient_email", "BOR@example.com" },
        { "recipient_name", "" }, { "personal_message", "" }, { "created_at", "2026-03-05T09:07:00Z" },
        { "status", "ready" }, { "sent_at", nullptr } };
    server->addFault(kPrepareRoute, DevCloudFault::replyWith(200, QByteArray::fromStdString(echo.dump())));
    EXPECT_EQ(invitationFailureOf(client.prepareViewerAppInvitation(id, QStringLiteral("Bor@Example.com"), {}, {})),
        ViewerAppInvitationFailure::invalidResponse);
    // The same invitation stored with another name is no answer to this prepare either.
    awaitBlocking(client.prepareViewerAppInvitation(id, kTargetEmail, QStringLiteral("Bor"), {}));
    // The server answers a known id with what it stored, so this reply says Bor although Bojan was
    // asked for. Accepting it would let the administrator send an invitation other than the one
    // just typed.
    EXPECT_EQ(invitationFailureOf(client.prepareViewerAppInvitation(id, kTargetEmail, QStringLiteral("Bojan"), {})),
        ViewerAppInvitationFailure::invalidResponse);
    // A record that breaks its own rules, and a list that is no page.
    server->addFault(kPrepareRoute, DevCloudFault::replyWith(200, R"({"invitation_id":"x"})"));
    // An earlier fault was used up by a single call, which is why the prepare above reached the
    // real procedure and why a new one is planted before each check.
    EXPECT_EQ(invitationFailureOf(client.prepareViewerAppInvitation(id, kTargetEmail, QStringLiteral("Bor"), {})),
        ViewerAppInvitationFailure::invalidResponse);
    server->addFault(kListRoute, DevCloudFault::replyWith(200, R"({"items":[],"total":-1})"));
    // The items array is fine by itself; the negative total alone makes the page unacceptable.
    EXPECT_EQ(invitationFailureOf(client.listViewerAppInvitations(25, 0, {})), ViewerAppInvitationFailure::invalidResponse);
}

TEST_F(AppInvitationClientTest, ANonAdministratorIsRefusedByTheProceduresAndTheFunction)
{
    // The second argument makes the signed-in user an ordinary one, so the session is valid and
    // only the role is lacking.
    startSignedIn(testTimings(), false);
    SupabaseViewerAppInvitations client = invitations();
    EXPECT_EQ(invitationFailureOf(client.listViewerAppInvitations(25, 0, {})), ViewerAppInvitationFailure::permissionDenied);
    EXPECT_EQ(invitationFailureOf(client.prepareViewerAppInvitation(generateViewerAppInvitationId(), kTargetEmail, {}, {})),
        ViewerAppInvitationFailure::permissionDenied);
    // This id was never prepared, yet the answer is permissionDenied and not invalidInput: the
    // function looks at the caller's role before it looks at the invitation.
    EXPECT_EQ(invitationFailureOf(client.sendViewerAppInvitation(generateViewerAppInvitationId())),
        ViewerAppInvitationFailure::permissionDenied);
}

TEST_F(AppInvitationClientTest, RestCodesMapToInvitationFailures)
{
    startSignedIn();
    SupabaseViewerAppInvitations client = invitations();
    // Two kinds of bad argument fold into invalidInput. P0001, the code of a plain RAISE EXCEPTION
    // in PL/pgSQL, is read as the rate limit here, so a procedure that raised it for another
    // reason would be shown to the user as such. The last two, a procedure PostgREST cannot find
    // and an internal error, both give unavailable.
    const std::vector<std::pair<std::string, ViewerAppInvitationFailure>> table {
        { "42501", ViewerAppInvitationFailure::permissionDenied },
        { "22023", ViewerAppInvitationFailure::invalidInput },
        { "22004", ViewerAppInvitationFailure::invalidInput },
        { "P0001", ViewerAppInvitationFailure::rateLimited },
        { "PGRST202", ViewerAppInvitationFailure::unavailable },
        { "XX000", ViewerAppInvitationFailure::unavailable },
    };
    // Each code is tried on both procedures, since they are expected to share one mapping. The
    // fault has to be planted again for every call because it serves one request.
    for (const auto &[code, failure] : table) {
        server->addFault(kListRoute, restError(code));
        EXPECT_EQ(invitationFailureOf(client.listViewerAppInvitations(25, 0, {})), failure) << code;
        server->addFault(kPrepareRoute, restError(code));
        EXPECT_EQ(invitationFailureOf(client.prepareViewerAppInvitation(generateViewerAppInvitationId(), kTargetEmail, {}, {})),
            failure)
            << code;
    }
    // A proxy's page in place of the procedure's answer: nothing was sent for sure, so unavailable.
    server->addFault(kListRoute, DevCloudFault::replyWith(502, "<html>Bad gateway</html>", "text/html"));
    EXPECT_EQ(invitationFailureOf(client.listViewerAppInvitations(25, 0, {})), ViewerAppInvitationFailure::unavailable);
}

TEST_F(AppInvitationClientTest, FunctionErrorBodiesMapToInvitationFailures)
{
    startSignedIn();
    SupabaseViewerAppInvitations client = invitations();
    const QString id = generateViewerAppInvitationId();
    // The error member decides first, and the reason refines only send_failed and unavailable;
    // beside forbidden it changes nothing. A reason that is not recognised falls back to the plain
    // meaning of its error, so mailbox_full gives sendFailed. An unknown error, a missing one or a
    // body that is no object proves nothing about the e-mail and gives uncertain.
    const std::vector<std::pair<Json, ViewerAppInvitationFailure>> table {
        { { { "error", "unauthorized" } }, ViewerAppInvitationFailure::signInRequired },
        { { { "error", "forbidden" }, { "reason", "x" } }, ViewerAppInvitationFailure::permissionDenied },
        { { { "error", "invalid_request" } }, ViewerAppInvitationFailure::invalidInput },
        { { { "error", "invalid_invitation" } }, ViewerAppInvitationFailure::invalidInput },
        { { { "error", "rate_limited" } }, ViewerAppInvitationFailure::rateLimited },
        { { { "error", "send_failed" }, { "reason", "sender_auth_failed" } }, ViewerAppInvitationFailure::senderAuthFailed },
        { { { "error", "send_failed" }, { "reason", "sender_not_configured" } }, ViewerAppInvitationFailure::senderNotConfigured },
        { { { "error", "send_failed" }, { "reason", "mailbox_full" } }, ViewerAppInvitationFailure::sendFailed },
        { { { "error", "send_failed" } }, ViewerAppInvitationFailure::sendFailed },
        { { { "error", "unavailable" }, { "reason", "sender_not_configured" } }, ViewerAppInvitationFailure::senderNotConfigured },
        { { { "error", "unavailable" } }, ViewerAppInvitationFailure::unavailable },
        { { { "error", "mailbox_on_fire" } }, ViewerAppInvitationFailure::uncertain },
        { { { "message", "no error member" } }, ViewerAppInvitationFailure::uncertain },
        { Json::array({ "send_failed" }), ViewerAppInvitationFailure::uncertain },
    };
    for (const auto &[body, failure] : table) {
        // The HTTP status stays 400 throughout, so the differing results can only come from the
        // body.
        server->setFunctionReply(kEmailFunction, 400, body);
        EXPECT_EQ(invitationFailureOf(client.sendViewerAppInvitation(id)), failure) << body.dump();
    }
    // The gateway's refusal of the token before the function ran: a new sign-in, not an unconfirmed send.
    server->setFunctionReply(kEmailFunction, 401, Json { { "code", 401 }, { "message", "Invalid JWT" } });
    EXPECT_EQ(invitationFailureOf(client.sendViewerAppInvitation(id)), ViewerAppInvitationFailure::signInRequired);
    server->setFunctionReply(kEmailFunction, 500, Json { { "code", 500 }, { "message", "Invalid JWT" } });
    // The message is the same as in the 401 reply, so its text does not decide. With 500 the
    // function may have run, and the send cannot be ruled out.
    EXPECT_EQ(invitationFailureOf(client.sendViewerAppInvitation(id)), ViewerAppInvitationFailure::uncertain);
    // An error whose body is not JSON at all has no codes: uncertain.
    server->addFault(kEmailRoute, DevCloudFault::replyWith(500, "Internal Server Error", "text/plain"));
    EXPECT_EQ(invitationFailureOf(client.sendViewerAppInvitation(id)), ViewerAppInvitationFailure::uncertain);
    // A broken connection after the send was dispatched: uncertain.
    server->addFault(kEmailRoute, DevCloudFault::of(Kind::reset).forever());
    EXPECT_EQ(invitationFailureOf(client.sendViewerAppInvitation(id)), ViewerAppInvitationFailure::uncertain);
    // The reset fault was planted to last, so without this call it would also break the two sends
    // that follow.
    server->clearFaults();
    // An answer that names another invitation: uncertain.
    server->setFunctionReply(kEmailFunction, 200,
        Json { { "invitation_id", generateViewerAppInvitationId().toStdString() }, { "status", "sending" } });
    // Status 200 alone does not confirm a send: the receipt has to carry the id that was asked
    // for. With the matching id below, the same reply is accepted and its status, sending, is
    // passed on.
    EXPECT_EQ(invitationFailureOf(client.sendViewerAppInvitation(id)), ViewerAppInvitationFailure::uncertain);
    server->setFunctionReply(kEmailFunction, 200, Json { { "invitation_id", id.toStdString() }, { "status", "sending" } });
    EXPECT_EQ(awaitBlocking(client.sendViewerAppInvitation(id)).status, ViewerAppInvitationStatus::sending);
}

TEST_F(AppInvitationClientTest, TimeOutsGiveUnavailableForProceduresAndUncertainForADispatchedSend)
{
    ViewerCloudTimings timings = testTimings();
    // The three limits cover the procedures, the e-mail function and the get-user check in turn.
    // At 500 ms each they run out well before the planted 3000 ms delays, so the client gives up
    // long before an answer could come.
    timings.adminCallTimeout = 500ms;
    timings.emailFunctionTimeout = 500ms;
    timings.sessionCheckTimeout = 500ms;
    startSignedIn(timings);
    SupabaseViewerAppInvitations client = invitations();
    const QString id = generateViewerAppInvitationId();

    server->addFault(kListRoute, delayOf(3000));
    // Listing changes nothing on the server, so a lost answer is harmless and the user may simply
    // try again.
    EXPECT_EQ(invitationFailureOf(client.listViewerAppInvitations(25, 0, {})), ViewerAppInvitationFailure::unavailable);

    server->addFault(kEmailRoute, delayOf(3000));
    EXPECT_EQ(invitationFailureOf(client.sendViewerAppInvitation(id)), ViewerAppInvitationFailure::uncertain);

    // A get-user that times out stops every call before it is sent, a send included.
    server->addFault(kInvitationUserRoute, delayOf(3000));
    EXPECT_EQ(invitationFailureOf(client.sendViewerAppInvitation(id)), ViewerAppInvitationFailure::unavailable);
    server->addFault(kInvitationUserRoute, delayOf(3000));
    EXPECT_EQ(invitationFailureOf(client.listViewerAppInvitations(25, 0, {})), ViewerAppInvitationFailure::unavailable);
    // Only the first send got as far as the function. The second was held up at get-user, and this
    // count is what justifies unavailable for it: no e-mail can have left.
    EXPECT_EQ(server->requestsTo(kEmailPath).size(), 1);
}

TEST_F(AppInvitationClientTest, AGetUserWithoutAnAnswerIsUnavailableAndARefusalAsksForASignIn)
{
    startSignedIn();
    SupabaseViewerAppInvitations client = invitations();
    const QString id = generateViewerAppInvitationId();
    // (A connection reset once is sent again by the network stack: the fault lasts.)
    server->addFault(kInvitationUserRoute, DevCloudFault::of(Kind::reset).forever());
    EXPECT_EQ(invitationFailureOf(client.sendViewerAppInvitation(id)), ViewerAppInvitationFailure::unavailable);
    server->clearFaults();
    // A 503 says nothing about the session, so it must not ask the user to sign in again. The 403
    // that follows is a definite refusal of the session and does.
    server->addFault(kInvitationUserRoute, DevCloudFault::replyWith(503, R"({"code":503,"error_code":"unexpected_failure","msg":"down"})"));
    EXPECT_EQ(invitationFailureOf(client.listViewerAppInvitations(25, 0, {})), ViewerAppInvitationFailure::unavailable);
    server->addFault(kInvitationUserRoute,
        DevCloudFault::replyWith(403, R"({"code":403,"error_code":"session_not_found","msg":"Session gone"})"));
    EXPECT_EQ(invitationFailureOf(client.listViewerAppInvitations(25, 0, {})), ViewerAppInvitationFailure::signInRequired);
    // A get-user naming another user.
    const QString stranger = server->addUser(QStringLiteral("cene@example.com"), cloud_test::kPassword);
    // Takes a real user object from the stranger's own sign-in, so the reply is well formed and
    // the status is 200. The differing identity is all that is left to refuse, and the client must
    // not act under a session that belongs to someone else.
    server->addFault(kInvitationUserRoute, DevCloudFault::replyWith(200, QByteArray::fromStdString(server->signIn(stranger)["user"].dump())));
    EXPECT_EQ(invitationFailureOf(client.sendViewerAppInvitation(id)), ViewerAppInvitationFailure::signInRequired);
    // Of the four attempts above none got past the check, so neither the procedure nor the
    // function was called.
    EXPECT_TRUE(calls().isEmpty());
}

TEST_F(AppInvitationClientTest, ATokenRefreshDuringACallGivesAccountChangedEvenWhenTheCallFailedOtherwise)
{
    ViewerCloudTimings timings = testTimings();
    // The refresh has to happen while the send is still open. The e-mail limit of 10 s leaves room
    // for it and is still shorter than the 20 s delay planted below, so a normal answer can never
    // arrive first.
    timings.refreshMargin = 60s;
    timings.emailFunctionTimeout = 10s;
    startRestored(timings, 64);
    ASSERT_TRUE(administration);
    SupabaseViewerAppInvitations client = invitations();
    // Taken before the send starts, because the wait below recognises the refresh by the token
    // being different from this one.
    const QString firstToken = service->transport().accessToken();
    // Held past its own limit: alone it would end as uncertain.
    server->addFault(kEmailRoute, delayOf(20000));
    // A QCoro task starts running when it is created, so the request goes out without being
    // awaited here and the test can watch the server in the meantime.
    QCoro::Task<ViewerAppInvitationReceipt> sending = client.sendViewerAppInvitation(generateViewerAppInvitationId());
    // Waiting for the request to arrive fixes the order: the function is called with the old token
    // and the refresh comes afterwards. Otherwise the new token could already be in place when the
    // call starts, and nothing would change during it.
    ASSERT_TRUE(waitUntil([this] { return !server->requestsTo(kEmailPath).isEmpty(); }));
    ASSERT_TRUE(waitUntil([&] { return service->transport().accessToken() != firstToken; }));
    // The change of token outranks the time-out, which would have given uncertain. The task is
    // moved because it can have only one owner.
    EXPECT_EQ(invitationFailureOf(std::move(sending)), ViewerAppInvitationFailure::accountChanged);
}

TEST_F(AppInvitationClientTest, ASignOutDuringACallGivesAccountChangedAndWithoutASignInNothingIsSent)
{
    startSignedIn();
    SupabaseViewerAppInvitations client = invitations();
    // The delay keeps the listing open long enough for the sign-out to fall in the middle of it.
    server->addFault(kListRoute, delayOf(1500));
    QCoro::Task<ViewerAppInvitationPage> listing = client.listViewerAppInvitations(25, 0, {});
    // The sign-out must not begin before the procedure's request has arrived; earlier it could
    // meet the session check instead and end in another failure.
    ASSERT_TRUE(waitUntil([this] { return !server->requestsTo(QStringLiteral("/rest/v1/rpc/")).isEmpty(); }));
    awaitBlocking(service->signOut());
    EXPECT_EQ(invitationFailureOf(std::move(listing)), ViewerAppInvitationFailure::accountChanged);
    // Drops the entries of the listing and the sign-out, so the final check sees only what the
    // next call sends.
    server->clearLog();
    // Here no account was present when the call began, so there is nothing that could have
    // changed: the answer is signInRequired, given without any request.
    EXPECT_EQ(invitationFailureOf(client.listViewerAppInvitations(25, 0, {})), ViewerAppInvitationFailure::signInRequired);
    EXPECT_TRUE(server->requests().isEmpty());
}

} // namespace
