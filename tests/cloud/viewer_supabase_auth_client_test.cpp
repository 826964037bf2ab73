/*
 * Drives ViewerSupabaseAuthClient over HTTP against a local development server and checks the
 * session it holds, the events it announces and the requests the server logs. A fixture swaps in a
 * Qt message handler, builds clients that share one in-memory store for the sign-up verifier, and
 * gathers their events in one list. Tests shape the conditions by moving the server's clock,
 * queuing faults by route, or pointing a client at a port where nothing listens. Whatever tokens,
 * passwords and verifiers a test gathers are searched for in the captured messages and failure
 * texts during tear-down, so each fixture test is also a leak test. Two tests at the end of the
 * file need no server: one for account ids and one for the storage adapter.
 */
#include "cloud/viewer_supabase_auth_client.h"

#include "src/errors/viewer_failures.h"
#include "tests/cloud/cloud_test_support.h"
#include "tests/cloud/in_memory_key_value_store.h"
#include "tests/support/await_blocking.h"
#include "tests/support/dev_cloud_fixture.h"
#include "tests/support/event_loop_wait.h"

#include <QCryptographicHash>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTimer>
#include <QUrlQuery>

using nlohmann::ordered_json;
using Kind = DevCloudFault::Kind;
using namespace std::chrono_literals;

namespace {

using cloud_test::kPassword;

const QString kPkcePrefix = QStringLiteral("zorvel.viewer.work.pkce");
// Written out in full although it is kPkcePrefix plus a fixed suffix, so a change of the key on
// the client side shows as a failure here. The two constants have to change together.
const QString kVerifierKey = QStringLiteral("zorvel.viewer.work.pkce.supabase.auth.token-code-verifier");

// Every Qt message of the process while a test runs.
QStringList &capturedMessages()
{
    // A function-local static because a Qt message handler is a plain function and cannot reach
    // the fixture. It outlives a single test, so SetUp empties it.
    static QStringList messages;
    return messages;
}

// Ignores the severity, so debug lines are kept as well as warnings. Nothing is passed on to the
// previous handler. The category goes in front of the text, which makes it part of what the
// secrets check searches.
void captureMessage(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    capturedMessages().append(QString::fromLatin1(context.category ? context.category : "") + u' ' + message);
}

// Builds an error body with the numeric status in "code" and the name in "error_code". The
// client's failure is expected to report that name: a 422 body with "weak_password" must give
// code() "weak_password", not "422".
QByteArray legacyAuthError(int status, const char *code, const char *message)
{
    return QByteArray::fromStdString(
        ordered_json { { "code", status }, { "error_code", code }, { "msg", message } }.dump());
}

// Member order matters here: `pkce` holds on to `store` and the clients are given `pkce`, so the
// clients have to go first and the store last. A test that produces a secret which reaches neither
// `events` nor the store must append it to `secrets` itself.
class AuthClientTest : public DevCloudFixture
{
protected:
    void SetUp() override
    {
        DevCloudFixture::SetUp();
        capturedMessages().clear();
        // Installed before a test can make a client, so that messages from construction are
        // captured too.
        m_previousHandler = qInstallMessageHandler(captureMessage);
        // Debug output of the client's category is switched on because those detailed messages
        // would be the likeliest to carry a token; without it the leak check would see less.
        QLoggingCategory::setFilterRules(QStringLiteral("zorvel.cloud.auth.debug=true"));
        secrets.append(kPassword);
    }

    void TearDown() override
    {
        // Clients are destroyed while the capturing handler is still installed, so what they log
        // on the way out is checked too. They also have to go before the server is torn down
        // below.
        clients.clear();
        // Put back before the expectations run, so the list being searched no longer grows.
        qInstallMessageHandler(m_previousHandler);
        QLoggingCategory::setFilterRules(QString());
        // No token, password or verifier in any message or failure text of the test.
        for (const ViewerAuthEvent &event : events) {
            // Sign-out events and initial events without a session carry no tokens to look for.
            if (event.session)
                secrets << event.session->accessToken() << event.session->refreshToken();
        }
        secrets << store.written;
        const QStringList texts = capturedMessages() + failureTexts;
        for (const QString &secret : secrets) {
            // A very short string could turn up in a message by chance, and an empty one is
            // contained in any text, so both would give false alarms.
            if (secret.size() < 8)
                continue;
            for (const QString &text : texts)
                EXPECT_FALSE(text.contains(secret)) << text.toStdString();
        }
        DevCloudFixture::TearDown();
    }

    // Retries and ticks are cut to milliseconds so that tests of them end quickly, while the
    // no-progress limit stays at 10 seconds so that a slow machine does not trip it. Tests that
    // study one limit change just that one in their own copy.
    ViewerCloudTimings fastTimings() const
    {
        ViewerCloudTimings timings;
        timings.requestNoProgress = 10s;
        timings.refreshFirstRetry = 5ms;
        timings.refreshRetryWindow = 40ms;
        timings.refreshTick = 50ms;
        return timings;
    }

    // Without arguments the client talks to the test server with the fast timings. The reference
    // stays valid when `clients` grows, because the vector moves the owning pointers and not the
    // clients. A client made in a loop pass therefore lives on until TearDown unless the test
    // releases it.
    ViewerSupabaseAuthClient &makeClient(
        std::optional<QUrl> address = std::nullopt, std::optional<ViewerCloudTimings> timings = std::nullopt)
    {
        ViewerSupabaseAuthOptions options;
        options.projectUrl = address.value_or(server->baseUrl());
        options.anonKey = server->anonKey();
        // Taken from the test server even when `address` points elsewhere; the sign-up test
        // compares it with the redirect_to parameter.
        options.emailRedirect = QUrl(server->baseUrl().toString() + QStringLiteral("/account-confirmed"));
        options.timings = timings.value_or(fastTimings());
        clients.push_back(std::make_unique<ViewerSupabaseAuthClient>(options, pkce));
        return *clients.back();
    }

    // Records every event of `client`, beginning with the replay of its current state.
    void listen(ViewerSupabaseAuthClient &client)
    {
        // The subscription hands over the current state first, so calling this after
        // restoreSession shows the outcome of the restore as the first event, while calling it
        // before a sign-in gives initialSession and then signedIn.
        client.subscribe(&client, [this](const ViewerAuthEvent &event) { events.push_back(event); });
    }

    std::vector<ViewerAuthEventKind> kinds() const
    {
        std::vector<ViewerAuthEventKind> result;
        for (const ViewerAuthEvent &event : events)
            result.push_back(event.kind);
        return result;
    }

    // The failure of `task`, its text kept for the secrets check.
    template <typename T> std::exception_ptr failureOf(QCoro::Task<T> task)
    {
        // Runs the task to its end and turns an exception into a value; a null result means it
        // succeeded. current_exception keeps the thrown type, so callers can rethrow the pointer
        // and test for a specific class. Text is collected for ModelException and what derives
        // from it.
        try {
            awaitBlocking(std::move(task));
        } catch (const ModelException &failure) {
            failureTexts.append(failure.message());
            return std::current_exception();
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }

    // A user with a session that the back end gave `secondsLeft` before it expires, as JSON.
    QString sessionExpiringIn(qint64 secondsLeft, const QString &email = QStringLiteral("ana@example.com"))
    {
        // Calls for the same address reuse the user, so loops can ask for a new session in each
        // pass.
        QString userId = server->userIdOf(email);
        if (userId.isEmpty())
            userId = server->addUser(email, kPassword);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // The session is issued in the past or future so that its 3600 seconds end at the wanted
        // moment. For -60 the clock is set 3660 seconds back and the session ran out a minute ago;
        // for 92 it is set 3508 seconds back and 92 seconds remain.
        server->clock().set(now + (secondsLeft - 3600) * 1000);
        const ordered_json session = server->signIn(userId);
        // Back to the present before anything else happens, or the server would judge tokens by
        // the shifted time.
        server->clock().set(now);
        return QString::fromStdString(session.dump());
    }

    int refreshRequests() const
    {
        int count = 0;
        for (const DevCloudRequest &request : server->requestsTo(QStringLiteral("/auth/v1/token"))) {
            // Password sign-in uses the same path, so the path alone would count too much; the
            // grant type tells the two apart.
            if (QUrlQuery(request.query).queryItemValue(QStringLiteral("grant_type")) == u"refresh_token")
                ++count;
        }
        return count;
    }

    // An address where nothing listens.
    static QUrl deadAddress()
    {
        QTcpServer probe;
        // Port 0 lets the system pick a free port. Closing the probe then leaves a local port that
        // refuses connections at once, which fails faster than an address that never answers.
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 port = probe.serverPort();
        probe.close();
        return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
    }

    InMemoryKeyValueStore store;
    SecureAuthAsyncStorage pkce { store, kPkcePrefix };
    std::vector<std::unique_ptr<ViewerSupabaseAuthClient>> clients;
    std::vector<ViewerAuthEvent> events;
    QStringList failureTexts;
    QStringList secrets;

private:
    QtMessageHandler m_previousHandler = nullptr;
};

// Gives nullopt both for no failure and for a failure of another type, so asserting on the result
// checks at once that the call failed and that it failed as an AuthException.
std::optional<AuthException> authFailure(const std::exception_ptr &error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const AuthException &failure) {
        return failure;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

TEST_F(AuthClientTest, ANewClientRestoredFromTheSignedInSessionIsSignedInWithoutPassword)
{
    server->addUser(QStringLiteral("ana@example.com"), kPassword);
    ViewerSupabaseAuthClient &first = makeClient();
    listen(first);
    const ViewerAuthSession signedIn
        = awaitBlocking(first.signInWithPassword(QStringLiteral("ana@example.com"), kPassword));
    // The extra parentheses keep the preprocessor from splitting the braced list at its comma into
    // two macro arguments. Lists with one element do without them.
    ASSERT_EQ(kinds(), (std::vector { ViewerAuthEventKind::initialSession, ViewerAuthEventKind::signedIn }));
    ASSERT_TRUE(events.back().session);
    const QString stored = events.back().session->toJson();
    EXPECT_EQ(ordered_json::parse(stored.toStdString())["expires_at"], signedIn.expiresAt());

    // Clears the sign-in from the log, so the later check for an empty log speaks of the restore
    // alone.
    server->clearLog();
    events.clear();
    ViewerSupabaseAuthClient &second = makeClient();
    awaitBlocking(second.restoreSession(stored));
    listen(second);

    ASSERT_EQ(kinds(), std::vector { ViewerAuthEventKind::initialSession });
    ASSERT_TRUE(events[0].session);
    EXPECT_EQ(events[0].session->accessToken(), signedIn.accessToken());
    EXPECT_EQ(events[0].session->user().id, server->userIdOf(QStringLiteral("ana@example.com")));
    EXPECT_TRUE(server->requests().isEmpty()) << "a valid session is taken as it is";
    // The service accepts the restored session.
    const ViewerAuthUser user = awaitBlocking(second.getUser(second.currentSession()->accessToken(), 5s));
    EXPECT_EQ(user.id, signedIn.user().id);
    EXPECT_EQ(user.email, u"ana@example.com");
}

TEST_F(AuthClientTest, RestoreRefreshesOnceWhenLessThanTheMarginRemains)
{
    // The rows cover a session two hours past its end, two that are still valid but too close to
    // it, and one with ten minutes left. The margin thus lies above 85 seconds and below 600; the
    // automatic refresh test narrows it further with 92.
    const struct
    {
        qint64 secondsLeft;
        int refreshes;
    } cases[] = { { -7200, 1 }, { 30, 1 }, { 85, 1 }, { 600, 0 } };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.secondsLeft);
        server->clearLog();
        events.clear();
        const QString stored = sessionExpiringIn(row.secondsLeft);
        ViewerSupabaseAuthClient &client = makeClient();
        awaitBlocking(client.restoreSession(stored));
        listen(client);
        EXPECT_EQ(refreshRequests(), row.refreshes);
        ASSERT_EQ(events.size(), 1u);
        ASSERT_TRUE(events[0].session);
        const auto before = ViewerAuthSession::fromStoredJson(stored);
        if (row.refreshes) {
            // The late listener learns of the rotated refresh token.
            EXPECT_EQ(events[0].kind, ViewerAuthEventKind::tokenRefreshed);
            // A refresh replaces the refresh token as well as the access token, so whoever stored
            // the old JSON must store the new one. This is why the replay says tokenRefreshed here
            // and not initialSession.
            EXPECT_NE(events[0].session->refreshToken(), before->refreshToken());
            EXPECT_GT(events[0].session->expiresAt(), before->expiresAt());
        } else {
            EXPECT_EQ(events[0].kind, ViewerAuthEventKind::initialSession);
            EXPECT_EQ(events[0].session->refreshToken(), before->refreshToken());
        }
        // After a refresh `events` holds just the new tokens, so the replaced ones have to be
        // added by hand for the leak check.
        secrets << before->accessToken() << before->refreshToken();
    }
}

// A refusal is final, unlike a failure for now: the client drops the session, does not ask again
// and leaves stored values to its caller.
TEST_F(AuthClientTest, ARefusedRefreshAtRestoreStartsSignedOutAndChangesNothingStored)
{
    const struct
    {
        const char *name;
        std::optional<DevCloudFault> fault; // none: the session was ended at the service
    } cases[] = {
        { "session ended", std::nullopt },
        { "unknown token",
            DevCloudFault::replyWith(400, legacyAuthError(400, "refresh_token_not_found", "Not found")) },
        { "401", DevCloudFault::replyWith(401, legacyAuthError(401, "no_authorization", "No")) },
        { "403", DevCloudFault::replyWith(403, legacyAuthError(403, "bad_jwt", "Bad")) },
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        events.clear();
        const QString stored = sessionExpiringIn(-60);
        const auto session = ViewerAuthSession::fromStoredJson(stored);
        secrets << session->accessToken() << session->refreshToken();
        if (row.fault) {
            // Without forever() a fault answers a single request. If the client wrongly tried
            // again, the second request would succeed, and both the session check and the request
            // count would show it.
            server->addFault(QStringLiteral("POST /auth/v1/token"), *row.fault);
        } else {
            // The access token ran out 60 seconds ago, so logging out with it now would be
            // refused. An hour earlier it was still valid: it was issued 3660 seconds ago and the
            // clock now stands at 3600 seconds ago. Afterwards the clock is moved forward again
            // for the refresh.
            server->clock().advanceSeconds(-3600);
            send("POST", request(QStringLiteral("/auth/v1/logout?scope=local"), session->accessToken()));
            server->clock().advanceSeconds(3600);
        }
        // The client receives the JSON as an argument and not from here; the entry exists so that
        // a client which cleared or rewrote stored data would be caught by the comparison below.
        store.values[QStringLiteral("zorvel.viewer.work.session")] = stored;
        const auto storeBefore = store.values;
        server->clearLog();

        ViewerSupabaseAuthClient &client = makeClient();
        awaitBlocking(client.restoreSession(stored));
        listen(client);

        EXPECT_FALSE(client.currentSession());
        ASSERT_EQ(kinds(), std::vector { ViewerAuthEventKind::initialSession });
        EXPECT_FALSE(events[0].session);
        EXPECT_EQ(refreshRequests(), 1) << "a refusal is not retried";
        EXPECT_EQ(store.values, storeBefore);
    }
    // Guards the leak check itself: if the handler or the filter rule stopped working, TearDown
    // would search an empty list and pass without testing anything.
    EXPECT_TRUE(capturedMessages().join(u'\n').contains(u"refused")) << "the messages are captured";
}

TEST_F(AuthClientTest, RestoreRetriesARefreshThatFailedForNow)
{
    // The 409 and 429 rows are the notable ones: although both are 4xx answers they count as
    // passing trouble, while 400, 401 and 403 at the same endpoint end the session.
    const struct
    {
        const char *name;
        DevCloudFault fault;
    } cases[] = {
        { "reset", DevCloudFault::of(Kind::reset) },
        { "503", DevCloudFault::replyWith(503, "<html>Service Unavailable</html>", "text/html") },
        { "520", DevCloudFault::replyWith(520, legacyAuthError(520, "unexpected_failure", "Oops")) },
        { "429", DevCloudFault::replyWith(429, legacyAuthError(429, "over_request_rate_limit", "Slow down")) },
        { "409", DevCloudFault::replyWith(409, legacyAuthError(409, "conflict", "Too many concurrent")) },
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        events.clear();
        const QString stored = sessionExpiringIn(10);
        server->clearLog();
        // Two single-use faults make the first two attempts fail and let the third through, hence
        // the three refresh requests expected below.
        server->addFault(QStringLiteral("POST /auth/v1/token"), row.fault);
        server->addFault(QStringLiteral("POST /auth/v1/token"), row.fault);

        ViewerCloudTimings timings = fastTimings();
        // The 40 milliseconds of the fast timings could run out before the third attempt, and the
        // restore would then end with the old session. A wide window leaves the number of faults
        // to decide the outcome.
        timings.refreshRetryWindow = 10s;
        ViewerSupabaseAuthClient &client = makeClient(std::nullopt, timings);
        awaitBlocking(client.restoreSession(stored));
        listen(client);

        EXPECT_EQ(refreshRequests(), 3);
        ASSERT_EQ(kinds(), std::vector { ViewerAuthEventKind::tokenRefreshed });
        EXPECT_NE(events[0].session->refreshToken(), ViewerAuthSession::fromStoredJson(stored)->refreshToken());
        secrets << ViewerAuthSession::fromStoredJson(stored)->refreshToken();
    }
}

// With a lasting failure the restore gives up after its retry window but keeps the expired
// session, since the service never refused it. The periodic tick then goes on trying until a
// refresh succeeds.
TEST_F(AuthClientTest, ARefreshWhileTheServiceIsDownKeepsTheSessionAndSucceedsLater)
{
    const QString stored = sessionExpiringIn(-60);
    const auto before = ViewerAuthSession::fromStoredJson(stored);
    secrets << before->accessToken() << before->refreshToken();
    server->addFault(QStringLiteral("POST /auth/v1/token"), DevCloudFault::of(Kind::reset).forever());

    ViewerSupabaseAuthClient &client = makeClient();
    awaitBlocking(client.restoreSession(stored));
    listen(client);
    ASSERT_TRUE(client.currentSession());
    EXPECT_EQ(client.currentSession()->refreshToken(), before->refreshToken());
    ASSERT_EQ(kinds(), std::vector { ViewerAuthEventKind::initialSession });
    EXPECT_GT(refreshRequests(), 1) << "retried within the window";

    // Still down at the next ticks: kept, and no event.
    const int tried = refreshRequests();
    // The count is taken after the restore has returned, so the requests waited for belong to the
    // later ticks. With 4 tried so far, the wait ends at 7.
    ASSERT_TRUE(waitUntil([&] { return refreshRequests() > tried + 2; }));
    EXPECT_EQ(kinds(), std::vector { ViewerAuthEventKind::initialSession });
    EXPECT_EQ(client.currentSession()->refreshToken(), before->refreshToken());

    server->clearFaults();
    // The second event is the refresh; the failed ticks in between must not have added any.
    ASSERT_TRUE(waitUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events[1].kind, ViewerAuthEventKind::tokenRefreshed);
    EXPECT_NE(client.currentSession()->refreshToken(), before->refreshToken());
}

// The address here refuses the connection, so no HTTP exchange takes place at all. The session
// must come through unchanged in its whole JSON and not just in its tokens.
TEST_F(AuthClientTest, ARestoreWhileTheServiceCannotBeReachedKeepsTheSession)
{
    const QString stored = sessionExpiringIn(-60);
    const auto before = ViewerAuthSession::fromStoredJson(stored);
    secrets << before->accessToken() << before->refreshToken();
    ViewerSupabaseAuthClient &client = makeClient(deadAddress());
    awaitBlocking(client.restoreSession(stored));
    listen(client);
    ASSERT_TRUE(client.currentSession());
    EXPECT_EQ(client.currentSession()->toJson(), before->toJson());
    ASSERT_EQ(kinds(), std::vector { ViewerAuthEventKind::initialSession });
}

TEST_F(AuthClientTest, TheAutomaticRefreshAnnouncesTheNewSessionOrASignOut)
{
    for (const bool ended : { false, true }) {
        SCOPED_TRACE(ended);
        events.clear();
        // Just outside the margin at restore, so the timer refreshes within two seconds.
        const QString stored = sessionExpiringIn(92);
        const auto before = ViewerAuthSession::fromStoredJson(stored);
        secrets << before->accessToken() << before->refreshToken();
        // With 92 seconds left the access token is still valid, so the session can be ended
        // without moving the clock. The client is not told and learns of it when its own refresh
        // is refused.
        if (ended)
            send("POST", request(QStringLiteral("/auth/v1/logout?scope=local"), before->accessToken()));
        ViewerSupabaseAuthClient &client = makeClient();
        awaitBlocking(client.restoreSession(stored));
        listen(client);
        // The first event is the replay and the second comes from the timer. Had the restore
        // itself refreshed, the replay would already carry the new session and this wait would run
        // out.
        ASSERT_TRUE(waitUntil([&] { return events.size() == 2; }));
        if (ended) {
            EXPECT_EQ(events[1].kind, ViewerAuthEventKind::signedOut);
            EXPECT_FALSE(events[1].session);
            EXPECT_FALSE(client.currentSession());
        } else {
            EXPECT_EQ(events[1].kind, ViewerAuthEventKind::tokenRefreshed);
            ASSERT_TRUE(events[1].session);
            EXPECT_EQ(client.currentSession()->refreshToken(), events[1].session->refreshToken());
            EXPECT_NE(events[1].session->refreshToken(), before->refreshToken());
        }
        // The client would otherwise live until TearDown with its listener still writing to the
        // shared `events`, and could disturb the next pass.
        awaitBlocking(client.dispose());
    }
}

// A sign-in that happened before the subscription is replayed as initialSession, not as signedIn.
// A listener must therefore take a session from the first event too and not wait for signedIn.
TEST_F(AuthClientTest, ALateListenerGetsTheCurrentStateAsOneEvent)
{
    server->addUser(QStringLiteral("ana@example.com"), kPassword);
    ViewerSupabaseAuthClient &client = makeClient();
    awaitBlocking(client.signInWithPassword(QStringLiteral("ana@example.com"), kPassword));
    listen(client);
    ASSERT_EQ(kinds(), std::vector { ViewerAuthEventKind::initialSession });
    ASSERT_TRUE(events[0].session);
    EXPECT_EQ(events[0].session->accessToken(), client.currentSession()->accessToken());
    awaitBlocking(client.signOut());
    EXPECT_EQ(kinds(), (std::vector { ViewerAuthEventKind::initialSession, ViewerAuthEventKind::signedOut }));
}

TEST_F(AuthClientTest, SignUpKeepsTheVerifierFirstAndSendsItsChallenge)
{
    for (const bool autoconfirm : { false, true }) {
        SCOPED_TRACE(autoconfirm);
        events.clear();
        server->clearLog();
        server->setAutoconfirm(autoconfirm);
        QUrl link;
        QObject::connect(server.get(), &DevCloudServer::confirmationSent, server.get(),
            [&link](const QString &, const QUrl &sent) { link = sent; });
        ViewerSupabaseAuthClient &client = makeClient();
        listen(client);
        // Each pass uses its own address, so the second sign-up does not meet the user created by
        // the first.
        const QString email = autoconfirm ? QStringLiteral("bor@example.com") : QStringLiteral("cene@example.com");
        const std::optional<ViewerAuthSession> session = awaitBlocking(client.signUp(email, kPassword));

        ASSERT_TRUE(store.values.count(kVerifierKey));
        const QString verifier = store.values[kVerifierKey];
        // 112 hexadecimal digits, which is 56 bytes written as text.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{112}$")).match(verifier).hasMatch());
        const auto signUps = server->requestsTo(QStringLiteral("/auth/v1/signup"));
        ASSERT_EQ(signUps.size(), 1);
        const ordered_json body = ordered_json::parse(signUps[0].body.toStdString());
        const QString challenge = QString::fromStdString(body["code_challenge"].get<std::string>());
        // A SHA-256 digest has 32 bytes. Base64 makes 44 characters of them including one padding
        // sign, and 43 once the padding is left off.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}$")).match(challenge).hasMatch());
        EXPECT_EQ(body["code_challenge_method"], "s256");
        // The hash runs over the verifier's text as stored, not over the bytes its hexadecimal
        // digits stand for.
        EXPECT_EQ(challenge,
            QString::fromLatin1(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                                    .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));
        // The address travels percent-encoded inside the query, so it has to be fully decoded
        // before the comparison.
        EXPECT_EQ(QUrlQuery(signUps[0].query).queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded),
            server->baseUrl().toString() + QStringLiteral("/account-confirmed"));

        if (autoconfirm) {
            ASSERT_TRUE(session);
            EXPECT_EQ(kinds(), (std::vector { ViewerAuthEventKind::initialSession, ViewerAuthEventKind::signedIn }));
            EXPECT_EQ(client.currentSession()->user().email, email);
        } else {
            // Without automatic confirmation the account waits for the mailed link: sign-up
            // succeeds but returns no session and announces nothing.
            EXPECT_FALSE(session);
            EXPECT_FALSE(client.currentSession());
            EXPECT_EQ(kinds(), std::vector { ViewerAuthEventKind::initialSession });
            EXPECT_TRUE(link.toString().contains(u"account-confirmed")) << link.toString().toStdString();
        }

        awaitBlocking(client.signOut());
        EXPECT_FALSE(store.values.count(kVerifierKey)) << "sign-out removes the verifier";
        // Signing out without a session still clears the verifier but has no token to end, so no
        // request goes out.
        EXPECT_EQ(server->requestsTo(QStringLiteral("/auth/v1/logout")).size(), autoconfirm ? 1 : 0);
    }
}

TEST_F(AuthClientTest, SignUpSendsNothingWhenTheVerifierCannotBeKept)
{
    // Proves the order of the steps: the verifier is written before the request is sent. If the
    // request went first, the service would hold a challenge whose verifier was lost, and the
    // confirmation could not be completed.
    store.failWrites = true;
    ViewerSupabaseAuthClient &client = makeClient();
    const std::exception_ptr failure = failureOf(client.signUp(QStringLiteral("ana@example.com"), kPassword));
    ASSERT_TRUE(failure);
    EXPECT_TRUE(server->requestsTo(QStringLiteral("/auth/v1/signup")).isEmpty());
}

TEST_F(AuthClientTest, SignOutForgetsTheSessionAtOnceAndEndsItAtTheService)
{
    // The refusals 401, 403 and 404 count as success, because the session is then gone at the
    // service anyway. A 500, a broken connection or no connection is reported, as the session may
    // still be alive there.
    const struct
    {
        const char *name;
        std::optional<DevCloudFault> fault;
        bool down;
        bool throws;
    } cases[] = {
        { "answered", std::nullopt, false, false },
        { "401", DevCloudFault::replyWith(401, legacyAuthError(401, "no_authorization", "No")), false, false },
        { "403", DevCloudFault::replyWith(403, legacyAuthError(403, "session_not_found", "Gone")), false, false },
        { "404", DevCloudFault::replyWith(404, legacyAuthError(404, "user_not_found", "Gone")), false, false },
        { "500", DevCloudFault::replyWith(500, legacyAuthError(500, "unexpected_failure", "Oops")), false, true },
        { "reset", DevCloudFault::of(Kind::reset).forever(), false, true },
        { "down", std::nullopt, true, true },
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        events.clear();
        server->clearLog();
        const QString stored = sessionExpiringIn(3600);
        const auto session = ViewerAuthSession::fromStoredJson(stored);
        secrets << session->accessToken() << session->refreshToken();
        // Stands in for a verifier left by an earlier sign-up, which sign-out must remove whether
        // or not the request succeeds.
        store.values[kVerifierKey] = QStringLiteral("0123456789abcdef");
        if (row.fault)
            server->addFault(QStringLiteral("POST /auth/v1/logout"), *row.fault);
        ViewerSupabaseAuthClient &client = makeClient(row.down ? std::optional(deadAddress()) : std::nullopt);
        awaitBlocking(client.restoreSession(stored));
        listen(client);

        // A QCoro task runs as soon as it is called, up to its first suspension. The event loop
        // has not turned since then, so no answer can have been handled when the next two checks
        // run.
        QCoro::Task<> signingOut = client.signOut();
        // Gone before any answer.
        EXPECT_FALSE(client.currentSession());
        EXPECT_EQ(kinds(), (std::vector { ViewerAuthEventKind::initialSession, ViewerAuthEventKind::signedOut }));
        const std::exception_ptr failure = failureOf(std::move(signingOut));
        EXPECT_EQ(bool(failure), row.throws);
        if (row.down) {
            ASSERT_TRUE(authFailure(failure));
            EXPECT_TRUE(authFailure(failure)->retryable());
        }
        EXPECT_FALSE(store.values.count(kVerifierKey));
        // The lasting reset would otherwise also hit the sign-outs that follow.
        server->clearFaults();
        if (!row.down) {
            const auto logouts = server->requestsTo(QStringLiteral("/auth/v1/logout"));
            ASSERT_FALSE(logouts.isEmpty()); // the HTTP client may send again once after a reset

            EXPECT_EQ(QUrlQuery(logouts[0].query).queryItemValue(QStringLiteral("scope")), u"local");
            // The client has already forgotten the session by the time the request matters, so it
            // must have kept the access token aside for this header.
            EXPECT_EQ(logouts[0].header("Authorization"), "Bearer " + session->accessToken().toLatin1());
        }
    }
    // The session ended at the service: its token is refused afterwards.
    const QString stored = sessionExpiringIn(3600);
    ViewerSupabaseAuthClient &client = makeClient();
    awaitBlocking(client.restoreSession(stored));
    const QString token = client.currentSession()->accessToken();
    awaitBlocking(client.signOut());
    // getUser takes the token as an argument, so it can be asked about a session which the client
    // no longer holds.
    const std::exception_ptr refused = failureOf(client.getUser(token, 5s));
    EXPECT_TRUE(requiresViewerSignIn(refused));
}

TEST_F(AuthClientTest, RequestsCarryTheKeyTheBearerAndTheVersion)
{
    server->addUser(QStringLiteral("ana@example.com"), kPassword);
    ViewerSupabaseAuthClient &client = makeClient();
    const ViewerAuthSession session
        = awaitBlocking(client.signInWithPassword(QStringLiteral("ana@example.com"), kPassword));
    awaitBlocking(client.getUser(session.accessToken(), 5s));
    awaitBlocking(client.signOut());
    const QList<DevCloudRequest> sent = server->requests();
    // Asserted and not merely expected, because the loop below uses the position of each request
    // to index the three bearers.
    ASSERT_EQ(sent.size(), 3);
    // Before sign-in there is no user token, so the first request carries the anonymous key as its
    // bearer too. The user request and the logout carry the session's token.
    const QByteArray bearers[]
        = { server->anonKey().toLatin1(), session.accessToken().toLatin1(), session.accessToken().toLatin1() };
    for (int i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(sent[i].route().toStdString());
        EXPECT_EQ(sent[i].header("apikey"), server->anonKey().toLatin1());
        EXPECT_EQ(sent[i].header("Authorization"), "Bearer " + bearers[i]);
        EXPECT_EQ(sent[i].header("X-Supabase-Api-Version"), "2024-01-01");
        EXPECT_FALSE(sent[i].header("X-Client-Info").isEmpty());
    }
    EXPECT_EQ(QUrlQuery(sent[0].query).queryItemValue(QStringLiteral("grant_type")), u"password");
    EXPECT_EQ(ordered_json::parse(sent[0].body.toStdString())["password"], kPassword.toStdString());
}

TEST_F(AuthClientTest, AFailedRequestReadsAsTheServiceOrNetworkFailure)
{
    server->addUser(QStringLiteral("ana@example.com"), kPassword);
    // An HTML answer holds no error name, so the status stands in as the code: "503". Without an
    // answer both status and code are empty. The last row's message repeats a password; failureOf
    // keeps the resulting text, and TearDown searches it for kPassword.
    const struct
    {
        const char *name;
        std::optional<DevCloudFault> fault;
        QString password;
        std::optional<int> status;
        std::optional<QString> code;
        bool retryable;
    } cases[] = {
        { "wrong password", std::nullopt, QStringLiteral("napacno-geslo"), 400, QStringLiteral("invalid_credentials"),
            false },
        { "gateway 503", DevCloudFault::replyWith(503, "<html>down</html>", "text/html"), kPassword, 503,
            QStringLiteral("503"), true },
        { "no answer", DevCloudFault::of(Kind::reset).forever(), kPassword, std::nullopt, std::nullopt, true },
        { "an echo of the password",
            DevCloudFault::replyWith(
                422, legacyAuthError(422, "weak_password", "Password skrito-geslo-42 is known to be weak")),
            kPassword, 422, QStringLiteral("weak_password"), false },
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        if (row.fault)
            server->addFault(QStringLiteral("POST /auth/v1/token"), *row.fault);
        ViewerSupabaseAuthClient &client = makeClient();
        listen(client);
        // Drops the replayed initial state, so the list being empty at the end means that the
        // failed sign-in announced nothing.
        events.clear();
        const std::exception_ptr failure
            = failureOf(client.signInWithPassword(QStringLiteral("ana@example.com"), row.password));
        const std::optional<AuthException> auth = authFailure(failure);
        ASSERT_TRUE(auth);
        EXPECT_EQ(auth->status(), row.status);
        EXPECT_EQ(auth->code(), row.code);
        EXPECT_EQ(auth->retryable(), row.retryable);
        EXPECT_FALSE(client.currentSession());
        EXPECT_TRUE(events.empty());
        server->clearFaults();
    }
}

TEST_F(AuthClientTest, RedirectsAreNotFollowed)
{
    server->addUser(QStringLiteral("ana@example.com"), kPassword);
    DevCloudFault redirect = DevCloudFault::of(Kind::redirect);
    // Points back at the real sign-in endpoint, and the fault is used up by the first request. A
    // client that followed it would send a second request and be caught by the count.
    redirect.location = server->baseUrl().toString().toLatin1() + "/auth/v1/token?grant_type=password";
    server->addFault(QStringLiteral("POST /auth/v1/token"), redirect);
    ViewerSupabaseAuthClient &client = makeClient();
    const std::exception_ptr failure
        = failureOf(client.signInWithPassword(QStringLiteral("ana@example.com"), kPassword));
    ASSERT_TRUE(failure);
    EXPECT_EQ(server->requests().size(), 1);
    EXPECT_FALSE(client.currentSession());
}

// Tells three limits apart by their exceptions: no progress gives a retryable AuthException, the
// caller's total time a ViewerTimeoutException, and too large an answer a ViewerNetworkException.
TEST_F(AuthClientTest, ARequestThatStallsOutlivesItsTimeOutOrRunsOverIsGivenUp)
{
    server->addUser(QStringLiteral("ana@example.com"), kPassword);
    const QString stored = sessionExpiringIn(3600);
    ViewerCloudTimings timings = fastTimings();
    timings.requestNoProgress = 50ms;
    // This client gives up after 50 milliseconds of silence though its call allows 60 seconds;
    // `patient` tolerates 10 seconds of silence but is given 50 milliseconds in total. The
    // 3-second delay exceeds whichever limit is under test.
    ViewerSupabaseAuthClient &stalling = makeClient(std::nullopt, timings);
    ViewerSupabaseAuthClient &patient = makeClient();
    awaitBlocking(patient.restoreSession(stored));
    const QString token = patient.currentSession()->accessToken();
    DevCloudFault slow = DevCloudFault::of(Kind::delay);
    slow.delayMs = 3000;

    server->addFault(QStringLiteral("GET /auth/v1/user"), slow);
    const std::exception_ptr stalled = failureOf(stalling.getUser(token, 60s));
    ASSERT_TRUE(authFailure(stalled));
    EXPECT_TRUE(authFailure(stalled)->retryable());

    // A request given up before it reached the server leaves its fault unused: start afresh.
    server->clearFaults();
    server->addFault(QStringLiteral("GET /auth/v1/user"), slow);
    const std::exception_ptr late = failureOf(patient.getUser(token, 50ms));
    ASSERT_TRUE(late);
    EXPECT_THROW(std::rethrow_exception(late), ViewerTimeoutException);

    // An answer far larger than any the service gives is cut off.
    server->clearFaults();
    // Leading spaces are allowed in JSON, so these 4 MiB and two bytes form a valid document and
    // the size is the reason to refuse it.
    server->addFault(
        QStringLiteral("GET /auth/v1/user"), DevCloudFault::replyWith(200, QByteArray(4 * 1024 * 1024, ' ') + "{}"));
    const std::exception_ptr oversize = failureOf(patient.getUser(token, 60s));
    ASSERT_TRUE(oversize);
    EXPECT_THROW(std::rethrow_exception(oversize), ViewerNetworkException);
}

TEST_F(AuthClientTest, AUserIdThatIsNoUuidIsRefusedOnEveryRoad)
{
    ordered_json foreign = ordered_json::parse(sessionExpiringIn(3600).toStdString());
    // The rest of the session stays valid, with an hour left, so a refusal can come from the user
    // id alone.
    foreign["user"]["id"] = "ana";
    const QByteArray foreignAnswer = QByteArray::fromStdString(foreign.dump());
    secrets << QString::fromStdString(foreign["access_token"].get<std::string>())
            << QString::fromStdString(foreign["refresh_token"].get<std::string>());

    // Restore.
    ViewerSupabaseAuthClient &restored = makeClient();
    awaitBlocking(restored.restoreSession(QString::fromUtf8(foreignAnswer)));
    EXPECT_FALSE(restored.currentSession());
    // The restore rejects the JSON by itself and does not try to mend it with a refresh.
    EXPECT_TRUE(server->requests().isEmpty());

    // Sign-in.
    ViewerSupabaseAuthClient &signingIn = makeClient();
    listen(signingIn);
    server->addFault(QStringLiteral("POST /auth/v1/token"), DevCloudFault::replyWith(200, foreignAnswer));
    const std::exception_ptr refused
        = failureOf(signingIn.signInWithPassword(QStringLiteral("ana@example.com"), kPassword));
    ASSERT_TRUE(refused);
    EXPECT_FALSE(signingIn.currentSession());
    EXPECT_EQ(kinds(), std::vector { ViewerAuthEventKind::initialSession });

    // Refresh at restore.
    ViewerSupabaseAuthClient &refreshing = makeClient();
    server->addFault(QStringLiteral("POST /auth/v1/token"), DevCloudFault::replyWith(200, foreignAnswer));
    // The stored session is acceptable but expired, so the restore has to refresh and receives the
    // foreign user. The old session is not kept here, unlike when the service cannot be reached.
    awaitBlocking(refreshing.restoreSession(sessionExpiringIn(-60)));
    EXPECT_FALSE(refreshing.currentSession());

    // The current user.
    ordered_json user = foreign["user"];
    server->addFault(
        QStringLiteral("GET /auth/v1/user"), DevCloudFault::replyWith(200, QByteArray::fromStdString(user.dump())));
    // A genuine token, so the bad id in the answer is what makes the call fail. `restored` holds
    // no session, which does not matter as the token is passed in.
    const QString token = QString::fromStdString(
        ordered_json::parse(sessionExpiringIn(3600).toStdString())["access_token"].get<std::string>());
    EXPECT_TRUE(failureOf(restored.getUser(token, 5s)));
}

TEST(ViewerAccountId, AcceptsOnlyUuidsOfTheKnownVersionsAndVariant)
{
    // The first digit of the third group is the version: 1 and 4 pass, 0 and 6 do not. The first
    // digit of the fourth group is the variant: 8, 9 and B pass, c does not. The row with a line
    // break matters because `$` in a regular expression also matches before a final one. Braces
    // and path parts are refused, while capital letters are allowed.
    const struct
    {
        const char *id;
        bool accepted;
    } cases[] = {
        { "3f2b8c1e-9a4d-4e7b-8c21-5d6f7a8b9c0d", true },
        { "3F2B8C1E-9A4D-4E7B-BC21-5D6F7A8B9C0D", true },
        { "3f2b8c1e-9a4d-1e7b-9c21-5d6f7a8b9c0d", true },
        { "3f2b8c1e-9a4d-0e7b-8c21-5d6f7a8b9c0d", false },
        { "3f2b8c1e-9a4d-6e7b-8c21-5d6f7a8b9c0d", false },
        { "3f2b8c1e-9a4d-4e7b-cc21-5d6f7a8b9c0d", false },
        { "{3f2b8c1e-9a4d-4e7b-8c21-5d6f7a8b9c0d}", false },
        { "3f2b8c1e-9a4d-4e7b-8c21-5d6f7a8b9c0d\n", false },
        { "../3f2b8c1e-9a4d-4e7b-8c21-5d6f7a8b9c", false },
        { "", false },
    };
    for (const auto &row : cases)
        EXPECT_EQ(isViewerAccountId(QString::fromLatin1(row.id)), row.accepted) << row.id;
}

// The adapter ignores the key named by its caller, both when writing and when removing, so it can
// hold one value under its prefix. Other entries of the same store are left alone.
TEST(SecureAuthAsyncStorage, KeepsTheVerifierUnderThePkcePrefixWhateverKeyIsNamed)
{
    InMemoryKeyValueStore store;
    SecureAuthAsyncStorage storage(store, kPkcePrefix);
    awaitBlocking(storage.setItem(QStringLiteral("sb-project-auth-token-code-verifier"), QStringLiteral("abc")));
    EXPECT_EQ(store.values, (std::map<QString, QString> { { kVerifierKey, QStringLiteral("abc") } }));
    store.values[QStringLiteral("other")] = QStringLiteral("kept");
    awaitBlocking(storage.removeItem(QStringLiteral("anything")));
    EXPECT_EQ(store.values, (std::map<QString, QString> { { QStringLiteral("other"), QStringLiteral("kept") } }));
}

TEST_F(AuthClientTest, ReleasingTheClientEndsItsRunningWork)
{
    server->addUser(QStringLiteral("ana@example.com"), kPassword);
    for (const bool destroy : { false, true }) {
        SCOPED_TRACE(destroy);
        DevCloudFault slow = DevCloudFault::of(Kind::delay);
        slow.delayMs = 300;
        server->addFault(QStringLiteral("POST /auth/v1/token"), slow);
        ViewerSupabaseAuthClient &client = makeClient();
        // Becomes null when the client is destroyed, so the code after the wait can tell whether
        // it may still touch the client. The plain reference `client` would dangle in the second
        // pass.
        QPointer<ViewerSupabaseAuthClient> guard(&client);
        // The task is held here and awaited later, so that the release happens while the request
        // is still open.
        QCoro::Task<ViewerAuthSession> signingIn
            = client.signInWithPassword(QStringLiteral("ana@example.com"), kPassword);
        // Fires at 20 milliseconds, well before the delayed answer at 300. It runs inside the
        // event loop that the wait below turns, that is, while the sign-in is suspended.
        QTimer::singleShot(20ms, server.get(), [this, guard, destroy] {
            if (destroy) {
                std::erase_if(clients, [&](const auto &owned) { return owned.get() == guard.data(); });
            } else {
                // The task may be dropped without being awaited, since it started running with the
                // call.
                QCoro::Task<> releasing = guard->dispose();
                Q_UNUSED(releasing);
            }
        });
        const std::exception_ptr failure = failureOf(std::move(signingIn));
        // The waiting caller must be woken with a StateError in both cases; a release that simply
        // abandoned the coroutine would leave this wait hanging.
        EXPECT_THROW(std::rethrow_exception(failure), StateError);
        EXPECT_EQ(guard.isNull(), destroy);
        // After dispose the object still exists but is finished: it has no session, and a new
        // request fails with the same StateError.
        if (guard) {
            EXPECT_FALSE(guard->currentSession());
            EXPECT_THROW(awaitBlocking(guard->getUser(QStringLiteral("token"), 1s)), StateError);
        }
    }
}
