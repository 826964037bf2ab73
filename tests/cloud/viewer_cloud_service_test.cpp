/*
 * Checks the account and session life of ViewerCloudService: restoring, confirming, refreshing and
 * storing a session, refusing calls, and releasing resources. A test usually stores a session or
 * adds a user, starts the service through ViewerCloudConfiguration, and then compares the recorded
 * account stream and the server's request log with what it expects. Account checks run in the
 * background, so results are awaited with waitUntil(), and runFor() gives unwanted events time to
 * show up. A session folder is opened by one storage at a time, which is why helpers and tests
 * dispose of one before opening the next.
 */
#include "cloud/viewer_cloud_service.h"

#include "cloud/viewer_cloud_configuration.h"
#include "contract/model_errors.h"
#include "src/errors/viewer_failures.h"
#include "tests/cloud/cloud_test_support.h"
#include "tests/cloud/in_memory_key_value_store.h"
#include "tests/support/await_blocking.h"
#include "tests/support/dev_cloud_fixture.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/scoped_environment.h"

#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

using nlohmann::ordered_json;
using Kind = DevCloudFault::Kind;
using Verification = ViewerSessionVerification;
using namespace std::chrono_literals;

namespace {

using cloud_test::kEmail;
using cloud_test::kPassword;

// The helpers here set up the stored session and the settings before a start, and read the
// account's state after it.
class CloudServiceTest : public DevCloudFixture
{
protected:
    // The service is disposed of and dropped before the base class tears down. Some tests have
    // already done one or both: a null service is skipped, and a second dispose() does nothing
    // more.
    void TearDown() override
    {
        if (service)
            awaitBlocking(service->dispose());
        service.reset();
        DevCloudFixture::TearDown();
    }

    // Short retry and trust periods keep the tests quick; a test that depends on one period
    // changes it in its own copy.
    ViewerCloudTimings fastTimings() const
    {
        ViewerCloudTimings timings;
        timings.requestNoProgress = 10s;
        // Long enough for a first connection on a loaded machine; tests of the time-out shorten it.
        timings.sessionCheckTimeout = 10s;
        timings.sessionCheckRetry = 20ms;
        timings.provisionalTrust = 100ms;
        return timings;
    }

    // Settings that point at the fixture's server. Without `timings` the fast ones apply.
    ViewerCloudProjectSettings project(std::optional<ViewerCloudTimings> timings = std::nullopt) const
    {
        ViewerCloudProjectSettings settings;
        settings.projectUrl = server->baseUrl();
        settings.anonKey = server->anonKey();
        settings.emailRedirect = QUrl(server->baseUrl().toString() + QStringLiteral("/account-confirmed"));
        settings.timings = timings.value_or(fastTimings());
        return settings;
    }

    QString dataRoot() const { return root.path() + QStringLiteral("/data"); }
    QString sessionFolder() const { return ViewerCloudConfiguration::sessionFolder(dataRoot()); }

    // Keeps `sessionJson` under the session key, as a previous run would have left it.
    void storeSession(const QString &sessionJson)
    {
        const auto storage
            = awaitBlocking(ViewerSessionStorage::open(sessionFolder(), ViewerCloudConfiguration::keyPrefix()));
        // The storage is disposed of after the write, so that the service started next can open
        // the same folder.
        awaitBlocking(storage->write(ViewerCloudConfiguration::sessionKey(), sessionJson));
        awaitBlocking(storage->dispose());
    }

    // Opens the folder with a storage of its own, so a service that uses the folder has to be
    // disposed of first. Gives nothing when no session is kept.
    std::optional<QString> storedSession()
    {
        const auto storage
            = awaitBlocking(ViewerSessionStorage::open(sessionFolder(), ViewerCloudConfiguration::keyPrefix()));
        auto value = awaitBlocking(storage->read(ViewerCloudConfiguration::sessionKey()));
        awaitBlocking(storage->dispose());
        return value;
    }

    // Starts the service and records its account stream from then on.
    ViewerCloudService &start(std::optional<ViewerCloudTimings> timings = std::nullopt)
    {
        return start(project(timings));
    }

    // Connects to the account stream only after initialize() has returned, so a restored account
    // is read from account() and not from `stream`. The service is the context object of the
    // connection, which therefore ends with it. The returned reference is good only while
    // `service` holds this instance; another start replaces it.
    ViewerCloudService &start(ViewerCloudProjectSettings settings)
    {
        auto gateway = awaitBlocking(ViewerCloudConfiguration::initialize(true, dataRoot(), std::move(settings)));
        service = std::dynamic_pointer_cast<ViewerCloudService>(gateway);
        EXPECT_TRUE(service);
        QObject::connect(service.get(), &ViewerCloudGateway::accountChanges, service.get(),
            [this](const std::optional<ViewerCloudAccount> &account) { stream.push_back(account); });
        return *service;
    }

    // A session of a new user that the back end gave `secondsLeft` before it expires, as JSON.
    QString sessionExpiringIn(qint64 secondsLeft, const QString &email = kEmail)
    {
        const QString userId = server->addUser(email, kPassword);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // The server's sessions last 3600 seconds, so the clock is moved back by the part that
        // should already be used up. For 62 seconds left it is set 3538 seconds into the past, the
        // session is issued there, and it expires 62 seconds from the real now. For 3600 the clock
        // does not move.
        server->clock().set(now + (secondsLeft - 3600) * 1000);
        const ordered_json session = server->signIn(userId);
        // Back to the present, or the server would judge later requests by the shifted time.
        server->clock().set(now);
        return QString::fromStdString(session.dump());
    }

    // Counts the account checks that reached the server since the log was last cleared.
    int userRequests() const { return int(server->requestsTo(QStringLiteral("/auth/v1/user")).size()); }

    // Gives nothing when no one is signed in, which keeps that case apart from an unverified
    // account.
    std::optional<Verification> verification() const
    {
        const auto account = service->account();
        return account ? std::optional(account->verification) : std::nullopt;
    }

    // Reduces the recorded stream to the verification states, in order; an empty entry stands for
    // a sign-out.
    std::vector<std::optional<Verification>> streamStates() const
    {
        std::vector<std::optional<Verification>> states;
        for (const auto &account : stream)
            states.push_back(account ? std::optional(account->verification) : std::nullopt);
        return states;
    }

    // Awaits the task and turns its outcome into text, so one comparison checks both that it
    // failed and how. Another kind of exception and a plain success each give their own text and
    // so never match an expected message.
    template <typename T> static QString stateErrorOf(QCoro::Task<T> task)
    {
        try {
            awaitBlocking(std::move(task));
        } catch (const StateError &error) {
            return error.message();
        } catch (...) {
            return QStringLiteral("other failure");
        }
        return QStringLiteral("no failure");
    }

    QTemporaryDir root;
    // Declared after `root`, because members are initialised in order and this one reads the
    // folder's path.
    const ScopedEnvironmentVariable configHome { "XDG_CONFIG_HOME",
        QFile::encodeName(root.path() + QStringLiteral("/config")) };
    std::shared_ptr<ViewerCloudService> service;
    // Grows across restarts within one test, unless the test clears it.
    std::vector<std::optional<ViewerCloudAccount>> stream;
};

// The account is there as soon as the service starts, but unverified; the background check then
// announces it once as verified, with a single request.
TEST_F(CloudServiceTest, AStoredSessionIsUnverifiedUntilTheServiceConfirmsIt)
{
    storeSession(sessionExpiringIn(3600));
    ViewerCloudService &cloud = start();
    ASSERT_TRUE(cloud.account());
    EXPECT_EQ(cloud.account()->email, kEmail);
    EXPECT_EQ(cloud.account()->verification, Verification::unverified);
    ASSERT_TRUE(waitUntil([&] { return !stream.empty(); }));
    EXPECT_EQ(streamStates(), (std::vector<std::optional<Verification>> { Verification::verified }));
    EXPECT_EQ(userRequests(), 1);
    EXPECT_NO_THROW(cloud.requireVerifiedAccount(cloud.account()->id));
    EXPECT_EQ(cloud.sessionStorageMode(), ViewerSessionStorageMode::remembered);
}

// The account has to show some name, so an empty address is replaced both in the stream and in
// account().
TEST_F(CloudServiceTest, AUserWithoutAnAddressIsCalledZorvel)
{
    const QString userId = server->addUser(QString(), kPassword);
    storeSession(QString::fromStdString(server->signIn(userId).dump()));
    ViewerCloudService &cloud = start();
    ASSERT_TRUE(waitUntil([&] { return !stream.empty(); }));
    ASSERT_TRUE(stream.back());
    EXPECT_EQ(stream.back()->email, QStringLiteral("Zorvel"));
    EXPECT_EQ(stream.back()->verification, Verification::verified);
    EXPECT_EQ(cloud.account()->email, QStringLiteral("Zorvel"));
}

// The first check runs into the time-out and is repeated once, which makes two requests in all.
// The second time-out changes nothing, so the stream holds a single entry.
TEST_F(CloudServiceTest, AStalledCheckIsUnavailableAndRetriedOnceOnly)
{
    storeSession(sessionExpiringIn(3600));
    server->addFault(QStringLiteral("GET /auth/v1/user"), DevCloudFault::of(Kind::stallAfter, 0).forever());
    ViewerCloudTimings timings = fastTimings();
    timings.sessionCheckTimeout = 500ms; // the request must still reach the server before it is given up
    ViewerCloudService &cloud = start(timings);
    ASSERT_TRUE(waitUntil([&] { return verification() == Verification::unavailable; }));
    ASSERT_TRUE(waitUntil([&] { return userRequests() == 2; }));
    // Four full rounds of time-out and retry, 4 * (500 + 20) = 2080 ms, leave room for a third
    // request to appear if the service kept retrying.
    runFor(4 * (timings.sessionCheckTimeout + timings.sessionCheckRetry));
    EXPECT_EQ(userRequests(), 2);
    EXPECT_EQ(verification(), Verification::unavailable);
    EXPECT_EQ(streamStates(), (std::vector<std::optional<Verification>> { Verification::unavailable }));
    EXPECT_THROW(cloud.requireVerifiedAccount(), ViewerAccountRequiredException);
}

// A new token is taken as verified for the short trust period while a check of it is pending. The
// check is made to stall, so the account turns unavailable once that trust has run out.
TEST_F(CloudServiceTest, ARefreshedTokenStaysVerifiedUntilItsTrustRunsOut)
{
    ViewerCloudTimings timings = fastTimings();
    timings.refreshMargin = 60s;
    // With 62 seconds left and a margin of 60, the refresh is due about two seconds after the
    // start, which leaves time for the first check to succeed.
    storeSession(sessionExpiringIn(62));
    ViewerCloudService &cloud = start(timings);
    ASSERT_TRUE(waitUntil([&] { return verification() == Verification::verified; }));
    const QString firstToken = cloud.transport().accessToken();
    // Added only after the first check has passed; earlier, it would stall that one too and the
    // account would never become verified.
    server->addFault(QStringLiteral("GET /auth/v1/user"), DevCloudFault::of(Kind::stallAfter, 0).forever());

    // What the account was when the client announced the new token.
    std::optional<Verification> atRefresh;
    // Stays empty if no refresh is announced, so the comparison with verified below also proves
    // that the event came.
    QObject::connect(&cloud.transport().client(), &ViewerSupabaseAuthClient::authStateChanged, service.get(),
        [&](const ViewerAuthEvent &event) {
            if (event.kind == ViewerAuthEventKind::tokenRefreshed)
                atRefresh = verification();
        });
    ASSERT_TRUE(waitUntil([&] { return verification() == Verification::unavailable; }));
    EXPECT_NE(cloud.transport().accessToken(), firstToken);
    EXPECT_EQ(atRefresh, Verification::verified);
    EXPECT_EQ(streamStates(),
        (std::vector<std::optional<Verification>> { Verification::verified, Verification::unavailable }));
}

// The check is still waiting for its answer when the user signs out; that answer must not bring
// the account back.
TEST_F(CloudServiceTest, SigningOutDuringACheckGivesOneNullAndNoLateConfirmation)
{
    server->addUser(kEmail, kPassword);
    ViewerCloudService &cloud = start();
    DevCloudFault slow = DevCloudFault::of(Kind::delay);
    slow.delayMs = 150;
    server->addFault(QStringLiteral("GET /auth/v1/user"), slow);
    // Sign-in returns without waiting for the check, which the server holds back for 150 ms, so
    // the sign-out below overtakes it.
    EXPECT_TRUE(awaitBlocking(cloud.signIn(kEmail, kPassword)));
    awaitBlocking(cloud.signOut());
    ASSERT_TRUE(waitUntil([&] { return userRequests() == 1; }));
    // Longer than the delay of 150 ms, so the late answer has arrived by the time the stream is
    // compared.
    runFor(400ms);
    EXPECT_EQ(streamStates(), (std::vector<std::optional<Verification>> { Verification::unverified, std::nullopt }));
    EXPECT_FALSE(cloud.account());
    // The service must let go of the session folder before storedSession() opens it.
    awaitBlocking(cloud.dispose());
    service.reset();
    EXPECT_FALSE(storedSession());
}

// The stored session follows the client: written at sign-in, read back by the next start, removed at sign-out.
TEST_F(CloudServiceTest, TheStoredSessionFollowsTheClientAcrossStarts)
{
    server->addUser(kEmail, kPassword);
    ViewerCloudService &first = start();
    EXPECT_TRUE(awaitBlocking(first.signIn(kEmail, kPassword)));
    const QString token = first.transport().accessToken();
    // Disposed of before the folder is read; the session stays stored, because releasing the
    // service is not a sign-out.
    awaitBlocking(first.dispose());
    const std::optional<QString> stored = storedSession();
    ASSERT_TRUE(stored);
    const auto session = ViewerAuthSession::fromStoredJson(*stored);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->accessToken(), token);

    stream.clear();
    // This start replaces the first service, so `first` must not be used from here on.
    ViewerCloudService &second = start();
    ASSERT_TRUE(second.account());
    EXPECT_EQ(second.account()->email, kEmail);
    ASSERT_TRUE(waitUntil([&] { return verification() == Verification::verified; }));
    awaitBlocking(second.signOut());
    awaitBlocking(second.dispose());
    EXPECT_FALSE(storedSession());
}

// Refusals are told apart by their message: one while a sign-out is running, another once the
// service has been disposed of.
TEST_F(CloudServiceTest, SignInIsRefusedWhileSigningOutAndAfterRelease)
{
    server->addUser(kEmail, kPassword);
    ViewerCloudService &cloud = start();
    EXPECT_TRUE(awaitBlocking(cloud.signIn(kEmail, kPassword)));
    DevCloudFault slow = DevCloudFault::of(Kind::delay);
    slow.delayMs = 100;
    server->addFault(QStringLiteral("POST /auth/v1/logout"), slow);
    // The task starts at once and is left unawaited; the server's delay of 100 ms keeps the
    // sign-out in progress while the sign-in below is tried.
    QCoro::Task<> signingOut = cloud.signOut();
    EXPECT_EQ(stateErrorOf(cloud.signIn(kEmail, kPassword)), QStringLiteral("Zorvel Cloud sign-out is in progress."));
    awaitBlocking(std::move(signingOut));
    awaitBlocking(cloud.dispose());
    EXPECT_EQ(stateErrorOf(cloud.signIn(kEmail, kPassword)), QStringLiteral("Zorvel Cloud window is closed."));
    EXPECT_EQ(stateErrorOf(cloud.signUp(kEmail, kPassword)), QStringLiteral("Zorvel Cloud window is closed."));
}

// Without an owner the guard asks only for a verified account; with one, the ids must match as
// well.
TEST_F(CloudServiceTest, TheGuardsNeedTheVerifiedAccountOfTheNamedOwner)
{
    storeSession(sessionExpiringIn(3600));
    ViewerCloudService &cloud = start();
    ASSERT_TRUE(waitUntil([&] { return verification() == Verification::verified; }));
    const QString id = cloud.account()->id;
    struct Case
    {
        const char *name;
        std::optional<QString> owner;
        bool allowed;
    };
    // An empty string is still a named owner and is refused; only a missing value skips the
    // comparison.
    const Case cases[] = {
        { "no owner", std::nullopt, true },
        { "the owner", id, true },
        { "another owner", QStringLiteral("7d0f2a3e-1b4c-4d5e-8f60-718293a4b5c6"), false },
        { "an empty owner", QString(), false },
    };
    for (const Case &c : cases) {
        if (c.allowed)
            EXPECT_EQ(cloud.requireVerifiedAccount(c.owner).id, id) << c.name;
        else
            EXPECT_THROW(cloud.requireVerifiedAccount(c.owner), ViewerAccountRequiredException) << c.name;
    }
    EXPECT_EQ(cloud.requireAccount().id, id);

    awaitBlocking(cloud.signOut());
    EXPECT_THROW(cloud.requireVerifiedAccount(), ViewerAccountRequiredException);
    try {
        // Without an account this guard fails with a StateError that carries a message for the
        // user, unlike the guard above it.
        cloud.requireAccount();
        ADD_FAILURE() << "no error";
    } catch (const StateError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Prijava v Zorvel račun je potrebna."));
    }
}

// The check made at the start counts as fresh, so two best-effort calls in a row send nothing. A
// write relies on no earlier answer and costs one request each time it is checked.
TEST_F(CloudServiceTest, BestEffortChecksWithinTheFreshnessSendNothingButAWriteCheckAlwaysAsks)
{
    storeSession(sessionExpiringIn(3600));
    ViewerCloudService &cloud = start();
    ASSERT_TRUE(waitUntil([&] { return verification() == Verification::verified; }));
    // Drops the request of the first check, so the counts below start from zero.
    server->clearLog();
    awaitBlocking(cloud.transport().refreshViewerAccessBestEffort());
    awaitBlocking(cloud.transport().refreshViewerAccessBestEffort());
    EXPECT_EQ(userRequests(), 0);
    const ViewerAuthUser user = awaitBlocking(cloud.transport().requireVerifiedWriteAccess());
    EXPECT_EQ(user.id, cloud.account()->id);
    EXPECT_EQ(userRequests(), 1);
}

// The stage decides the order and not the registration: the team hook is added third and runs
// first. Within one stage the hooks run in the order they were added, as the two project hooks
// show.
TEST_F(CloudServiceTest, ReleaseRunsTheHooksInOrderOnce)
{
    ViewerCloudService &cloud = start();
    QStringList ran;
    const auto hook = [&](QString name) {
        // The lambda is a coroutine and reads its captures through the closure, so `name` is held
        // by value. The body never suspends, so it is done before the closure can go away.
        return [&ran, name]() -> QCoro::Task<> {
            ran.append(name);
            co_return;
        };
    };
    using Stage = ViewerCloudService::ReleaseStage;
    cloud.addReleaseHook(Stage::loadScopes, hook(QStringLiteral("scope")));
    cloud.addReleaseHook(Stage::sharedProjects, hook(QStringLiteral("project 1")));
    cloud.addReleaseHook(Stage::teamService, hook(QStringLiteral("team")));
    cloud.addReleaseHook(Stage::sharedProjects, hook(QStringLiteral("project 2")));
    awaitBlocking(cloud.dispose());
    EXPECT_EQ(ran.join(u','), QStringLiteral("team,project 1,project 2,scope"));
    EXPECT_TRUE(cloud.isReleased());
    EXPECT_TRUE(cloud.transport().isReleased());
    // Repeated releases, of the service and of its transport, run no hook again: the count stays
    // at four.
    awaitBlocking(cloud.dispose());
    awaitBlocking(cloud.transport().dispose());
    EXPECT_EQ(ran.size(), 4);
    // The lease is given back: a new storage on the folder remembers again.
    const auto storage
        = awaitBlocking(ViewerSessionStorage::open(sessionFolder(), ViewerCloudConfiguration::keyPrefix()));
    EXPECT_EQ(storage->mode(), ViewerSessionStorageMode::remembered);
}

// The hook throws after the client has been made and before the service exists. The error reaches
// the caller unchanged, and what was already opened is given back.
TEST_F(CloudServiceTest, AFailingSetUpReleasesTheClientAndTheStorage)
{
    ViewerCloudProjectSettings settings = project();
    // A QPointer turns null when its object is destroyed, so it shows whether the client was
    // deleted without keeping it alive.
    QPointer<ViewerSupabaseAuthClient> made;
    settings.beforeTransport = [&](ViewerSupabaseAuthClient &client) {
        made = &client;
        throw StateError(QStringLiteral("set-up failed"));
    };
    EXPECT_EQ(stateErrorOf(ViewerCloudConfiguration::initialize(true, dataRoot(), settings)),
        QStringLiteral("set-up failed"));
    EXPECT_FALSE(made); // the client is gone
    const auto storage
        = awaitBlocking(ViewerSessionStorage::open(sessionFolder(), ViewerCloudConfiguration::keyPrefix()));
    // The remembered mode shows that the failed set-up no longer holds the session folder.
    EXPECT_EQ(storage->mode(), ViewerSessionStorageMode::remembered);
}

// The client is released, awaited, before the storage: the storage is still open when the
// client's release ends, and released once the set-up has failed.
TEST_F(CloudServiceTest, AFailingSetUpReleasesTheClientBeforeTheStorage)
{
    const auto storage
        = awaitBlocking(ViewerSessionStorage::open(sessionFolder(), ViewerCloudConfiguration::keyPrefix()));
    ASSERT_EQ(storage->mode(), ViewerSessionStorageMode::remembered);
    ViewerCloudProjectSettings settings = project();
    // Handing in a storage of the test's own lets its state be watched from outside; a failed
    // set-up releases it all the same.
    settings.sessionStorage = storage;
    QStringList released;
    settings.beforeTransport = [&](ViewerSupabaseAuthClient &client) {
        // Looks at the storage at the moment the client reports its release, so the recorded text
        // tells which of the two went first.
        QObject::connect(&client, &ViewerSupabaseAuthClient::released, [&] {
            released.append(
                storage->isReleased() ? QStringLiteral("client after the storage") : QStringLiteral("client"));
        });
        throw StateError(QStringLiteral("set-up failed"));
    };
    EXPECT_EQ(stateErrorOf(ViewerCloudConfiguration::initialize(true, dataRoot(), settings)),
        QStringLiteral("set-up failed"));
    // Exactly one entry: the client was released once, with the storage still open.
    EXPECT_EQ(released, QStringList { QStringLiteral("client") });
    EXPECT_TRUE(storage->isReleased());
    const auto reopened
        = awaitBlocking(ViewerSessionStorage::open(sessionFolder(), ViewerCloudConfiguration::keyPrefix()));
    EXPECT_EQ(reopened->mode(), ViewerSessionStorageMode::remembered);
}

// A refused write of the stored session fails nothing: sign-in succeeds and the account is
// announced; the next write and the next start work as usual.
TEST_F(CloudServiceTest, ARefusedSessionWriteNeverFailsTheSignIn)
{
    server->addUser(kEmail, kPassword);
    const auto store = std::make_shared<InMemoryKeyValueStore>();
    // Makes the store refuse writes and count them, so the test can wait until one has really been
    // tried.
    store->failWrites = true;
    ViewerCloudProjectSettings settings = project();
    settings.sessionStorage = ViewerSessionStorage::over(store, ViewerSessionStorageMode::remembered);
    ViewerCloudService &cloud = start(settings);

    EXPECT_TRUE(awaitBlocking(cloud.signIn(kEmail, kPassword)));
    // Sign-in does not report the refused write, so the attempt is awaited through the store's
    // counter.
    ASSERT_TRUE(waitUntil([&] { return store->refusedWrites > 0; }));
    ASSERT_TRUE(waitUntil([&] { return verification() == Verification::verified; }));
    EXPECT_EQ(streamStates(),
        (std::vector<std::optional<Verification>> { Verification::unverified, Verification::verified }));
    EXPECT_EQ(cloud.account()->email, kEmail);
    EXPECT_FALSE(store->values.count(ViewerCloudConfiguration::sessionKey()));

    // The next auth event writes again.
    store->failWrites = false;
    awaitBlocking(cloud.signOut());
    // Signing in anew gives a session to write; the wait below is needed because the write may end
    // after the sign-in has returned.
    EXPECT_TRUE(awaitBlocking(cloud.signIn(kEmail, kPassword)));
    const QString token = cloud.transport().accessToken();
    ASSERT_TRUE(waitUntil([&] { return store->values.count(ViewerCloudConfiguration::sessionKey()) == 1; }));
    const auto session = ViewerAuthSession::fromStoredJson(store->values.at(ViewerCloudConfiguration::sessionKey()));
    ASSERT_TRUE(session);
    EXPECT_EQ(session->accessToken(), token);
    awaitBlocking(cloud.dispose());
    service.reset();

    // The next start restores that session.
    stream.clear();
    // A new storage over the same store stands in for the next run: the values carry over, the
    // released storage does not. The settings were passed by value, so they can be changed and
    // used again.
    settings.sessionStorage = ViewerSessionStorage::over(store, ViewerSessionStorageMode::remembered);
    ViewerCloudService &next = start(settings);
    ASSERT_TRUE(next.account());
    EXPECT_EQ(next.account()->email, kEmail);
    EXPECT_TRUE(waitUntil([&] { return verification() == Verification::verified; }));
}

} // namespace
