/*
 * Runs the cloud dialog against the real service and a local server, covering sign-in, sign-up,
 * opening a project, signing out and network trouble. The fixture starts the server, builds a
 * service for its address and keeps the files of both in a temporary directory. Proxy tests move
 * the service to a host name that only a proxy can resolve, then use the proxy's counters and the
 * server's request log to show how far a call got. Dialog, service and server have to be shut down
 * in that order.
 */
#include "src/cloud_dialogs/viewer_cloud_dialog.h"

#include "cloud/viewer_cloud_configuration.h"
#include "cloud/viewer_cloud_service.h"
#include "cloud/viewer_sealing_key.h"
#include "devcloud/dev_cloud_server.h"
#include "src/package/sha256_digest.h"
#include "tests/cloud/tunnelling_proxy.h"
#include "tests/cloud_dialogs/cloud_dialog_fixture.h"
#include "tests/support/await_blocking.h"
#include "tests/support/scoped_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

const QString kEmail = QStringLiteral("ana@example.com");
const QString kPassword = QStringLiteral("skrito-geslo-42");

// The dialog over the real service, which talks to a loopback back end of the test.
class CloudDialogDevCloudTest : public CloudDialogFixture
{
protected:
    // The base fixture makes the window first. A failed assertion here stops the test body from
    // running, but `TearDown` still runs, which is why it checks `service`.
    void SetUp() override
    {
        CloudDialogFixture::SetUp();
        server = std::make_unique<DevCloudServer>();
        ASSERT_TRUE(server->start());
        server->setCatalog(QStringLiteral("list_zorvel_project_card_images"), ordered_json::array());
        ViewerCloudProjectSettings settings;
        settings.projectUrl = server->baseUrl();
        settings.anonKey = server->anonKey();
        settings.emailRedirect = QUrl(server->baseUrl().toString() + QStringLiteral("/account-confirmed"));
        settings.endpointPolicy = ViewerCloudEndpointPolicy::withLoopback();
        auto gateway = awaitBlocking(
            ViewerCloudConfiguration::initialize(true, root.path() + QStringLiteral("/data"), settings));
        // The configuration returns the general gateway type. The cast fails, and with it the
        // test, if it chose another implementation.
        service = std::dynamic_pointer_cast<ViewerCloudService>(gateway);
        ASSERT_TRUE(service);
        const QString cache = root.path() + QStringLiteral("/cache");
        // Captures the path by value, since the provider outlives this function. Downloads then
        // land under the temporary directory.
        service->setCacheDirectoryProvider([cache] { return cache; });
    }

    // The dialog closes while service and server still exist, then the service is disposed of, and
    // the server goes last. A test may have stopped the server already; resetting an empty pointer
    // does nothing.
    void TearDown() override
    {
        if (dialog && !outcome.done)
            closeAndWait();
        if (service)
            awaitBlocking(service->dispose());
        service.reset();
        CloudDialogFixture::TearDown();
        server.reset();
    }

    QTemporaryDir root;
    // Set while the fixture is constructed, thus before `SetUp` creates the service, so settings
    // and key file resolve inside `root`. `root` has to be declared above these two.
    const ScopedEnvironmentVariable configHome { "XDG_CONFIG_HOME",
        QFile::encodeName(root.path() + QStringLiteral("/config")) };
    const ScopedEnvironmentVariable localAppData { "LOCALAPPDATA",
        QFile::encodeName(root.path() + QStringLiteral("/local")) };
    // The service again, now under a name only a proxy knows the way to (loopback addresses never
    // go through one).
    void startBehindAProxy(const QString &host = QStringLiteral("cloud.zorvel.test"))
    {
        // The old service is shut down before its replacement starts. The new one gets its own
        // data folder, so no session carries over.
        awaitBlocking(service->dispose());
        ViewerCloudProjectSettings settings;
        // Keeps the server's port and changes the host alone, so a proxy can pass the tunnel on to
        // the same server.
        settings.projectUrl = QUrl(QStringLiteral("http://%1:%2").arg(host).arg(server->baseUrl().port()));
        settings.anonKey = server->anonKey();
        settings.endpointPolicy = ViewerCloudEndpointPolicy::withLoopback();
        service = std::dynamic_pointer_cast<ViewerCloudService>(awaitBlocking(
            ViewerCloudConfiguration::initialize(true, root.path() + QStringLiteral("/data-proxied"), settings)));
        ASSERT_TRUE(service);
    }

    std::unique_ptr<DevCloudServer> server;
    std::shared_ptr<ViewerCloudService> service;
};

} // namespace

TEST_F(CloudDialogDevCloudTest, SigningInThroughTheCredentialsDialogClosesItWithAVerifiedAccount)
{
    server->addUser(kEmail, kPassword);
    open(service);
    clickKey(QStringLiteral("viewer-cloud-sign-in"));
    ViewerCredentialsDialog *credentials = credentialsDialog();
    ASSERT_NE(credentials, nullptr);
    // The leading space is deliberate: the account below must carry the address without it.
    fillCredentials(credentials, QStringLiteral(" ") + kEmail, kPassword);
    submit(credentials);
    // Signing in ends the dialog without a selection, so the result is empty although the sign-in
    // worked.
    EXPECT_FALSE(result().has_value());
    ASSERT_TRUE(service->account().has_value());
    EXPECT_EQ(service->account()->email, kEmail);
    // Waits because the account can appear before its verification has finished.
    EXPECT_TRUE(waitUntil([&] { return service->account() && service->account()->isVerified(); }));
}

TEST_F(CloudDialogDevCloudTest, ASignUpThatMustBeConfirmedKeepsTheDialogOpenWithItsInformation)
{
    // The server now creates the user without opening a session, which is why no account is
    // expected below.
    server->setAutoconfirm(false);
    open(service);
    clickKey(QStringLiteral("viewer-cloud-create-account"));
    ViewerCredentialsDialog *credentials = credentialsDialog();
    ASSERT_NE(credentials, nullptr);
    fillCredentials(credentials, QStringLiteral("nova@example.com"), QStringLiteral("dovolj-dolgo"));
    submit(credentials);
    // The dialog goes on once the credentials dialog has closed.
    ASSERT_TRUE(waitUntil([&] { return dialog->message().has_value() && !dialog->isBusy(); }));
    EXPECT_FALSE(finished());
    EXPECT_FALSE(service->account().has_value());
    EXPECT_EQ(messageText(), QStringLiteral("Račun je ustvarjen. Potrdi e-poštni naslov in se nato prijavi."));
    EXPECT_FALSE(dialog->messageIsError());
}

TEST_F(CloudDialogDevCloudTest, PickingAProjectReturnsItsVerifiedRevisionFile)
{
    const QString owner = server->addUser(kEmail, kPassword);
    // Left unfilled because the loop sets all the bytes.
    QByteArray package(70000, Qt::Uninitialized);
    for (int i = 0; i < package.size(); ++i)
        package[i] = char(i * 13 % 256);
    const QString packageFile = root.filePath(QStringLiteral("seed.zorvel"));
    {
        // The inner block closes the file, and so flushes it, before the server is given its path.
        QFile file(packageFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(package);
    }
    server->seedRevision(owner, QStringLiteral("project-1"), QStringLiteral("Hiša"), packageFile);
    ASSERT_TRUE(awaitBlocking(service->signIn(kEmail, kPassword)));

    open(service);
    // The button can be there while the dialog is still busy, so both are awaited. On a timeout
    // the dialog's own message is printed.
    ASSERT_TRUE(waitUntil([&] {
        return dialog->findChild<QPushButton *>(QStringLiteral("viewer-cloud-open-project-1")) != nullptr
            && !dialog->isBusy();
    })) << messageText().toStdString();
    clickKey(QStringLiteral("viewer-cloud-open-project-1"));
    const std::optional<ViewerCloudOpenSelection> selection = result();
    ASSERT_TRUE(selection.has_value());
    EXPECT_EQ(selection->project.projectId, QStringLiteral("project-1"));
    QFile opened(selection->path);
    ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
    const QByteArray bytes = opened.readAll();
    EXPECT_EQ(bytes, package);
    // Compares with the checksum in the returned project, so the listed revision and the
    // downloaded file belong together.
    EXPECT_EQ(Sha256Digest::ofBytes(bytes), selection->project.latest.sha256);
}

TEST_F(CloudDialogDevCloudTest, SigningOutWithTheBackEndStoppedShowsTheSignedOutText)
{
    server->addUser(kEmail, kPassword);
    ASSERT_TRUE(awaitBlocking(service->signIn(kEmail, kPassword)));
    open(service);
    // Lets the loading finish first, so that the stopped server affects the sign-out and nothing
    // before it.
    ASSERT_TRUE(waitUntil([&] { return !dialog->isBusy(); }));
    server.reset();
    clickKey(QStringLiteral("viewer-cloud-sign-out"));
    ASSERT_TRUE(waitUntil([&] { return !dialog->isBusy() && dialog->message().has_value(); }));
    // The local session ends even though the server could not be told, and the user sees this as
    // information, not as an error.
    EXPECT_FALSE(service->account().has_value());
    EXPECT_EQ(messageText(), QStringLiteral("Odjavljen. Lokalni Viewer ostaja v celoti uporaben."));
    EXPECT_FALSE(dialog->messageIsError());
    EXPECT_TRUE(dialog->projects().isEmpty());
}

TEST_F(CloudDialogDevCloudTest, AKeyFileOpenToOthersKeepsTheSignInForThisWindowAndSaysSo)
{
    // The service from `SetUp` has started already; a new one is needed to meet the bad key file
    // at its start.
    awaitBlocking(service->dispose());
    service.reset();
    const QString keyFile = ViewerSealingKey::defaultFilePath();
    // Guards the real configuration of whoever runs the test: without the redirected environment,
    // the lines below would write there.
    ASSERT_TRUE(keyFile.startsWith(root.path()));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(keyFile).path()));
    {
        QFile file(keyFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The key has the right length, so its permissions are what makes it unusable.
        file.write(QByteArray(ViewerSealingKey::keySize, 'k'));
    }
    // Mode 0644 lets the group and others read the key.
    ASSERT_EQ(::chmod(QFile::encodeName(keyFile).constData(), 0644), 0);
    ViewerCloudProjectSettings settings;
    settings.projectUrl = server->baseUrl();
    settings.anonKey = server->anonKey();
    settings.endpointPolicy = ViewerCloudEndpointPolicy::withLoopback();
    service = std::dynamic_pointer_cast<ViewerCloudService>(
        awaitBlocking(ViewerCloudConfiguration::initialize(true, root.path() + QStringLiteral("/data"), settings)));
    ASSERT_TRUE(service);
    EXPECT_EQ(service->sessionStorageMode(), ViewerSessionStorageMode::storageUnavailable);

    open(service);
    const QWidget *notice = dialog->findChild<QWidget *>(QStringLiteral("viewer-cloud-session-notice"));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(labelTexts(notice).contains(QStringLiteral("Prijava bo shranjena samo za to okno.")));
    // Signing in still works for this window; the refused key is left alone.
    server->addUser(kEmail, kPassword);
    ASSERT_TRUE(awaitBlocking(service->signIn(kEmail, kPassword)));
    EXPECT_TRUE(service->account().has_value());
    // The read bit for others is still set, so the service neither tightened the permissions nor
    // put a private file in its place.
    EXPECT_EQ(QFileInfo(keyFile).permissions() & QFileDevice::ReadOther, QFileDevice::ReadOther);
}

// The user closes the dialog (Escape) while a proxy that answers late still holds the tunnel of the
// sign-in or of the account creation: nothing of the call reaches the back end when the proxy
// answers right afterwards, and no session opens.
TEST_F(CloudDialogDevCloudTest, ClosingTheDialogStopsACredentialCallThatAProxyHolds)
{
    // The account exists, so a sign-in that got through would succeed and be noticed.
    server->addUser(kEmail, kPassword);
    startBehindAProxy();
    const struct
    {
        const char *name;
        const char *button;
        QString email;
        QNetworkProxy::ProxyType type;
    } cases[] = {
        { "sign-in, CONNECT", "viewer-cloud-sign-in", kEmail, QNetworkProxy::HttpProxy },
        { "sign-in, SOCKS5", "viewer-cloud-sign-in", kEmail, QNetworkProxy::Socks5Proxy },
        { "account creation, CONNECT", "viewer-cloud-create-account", QStringLiteral("nova@example.com"),
            QNetworkProxy::HttpProxy },
        { "account creation, SOCKS5", "viewer-cloud-create-account", QStringLiteral("nova@example.com"),
            QNetworkProxy::Socks5Proxy },
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.name);
        // Empties the request log, so the check at the end of the round counts this round alone.
        server->clearLog();
        // The proxy takes the tunnel request but keeps its answer back until `release`, which
        // holds the call at a known point.
        TunnellingProxy proxy(quint16(server->baseUrl().port()), TunnellingProxy::Options { .holdAnswers = true });
        // Declared after `proxy` and therefore destroyed first, so the proxy is still running when
        // this object goes.
        const ApplicationProxy through(QNetworkProxy(entry.type, QStringLiteral("127.0.0.1"), proxy.port()));
        open(service);
        clickKey(QString::fromLatin1(entry.button));
        ViewerCredentialsDialog *credentials = credentialsDialog();
        ASSERT_NE(credentials, nullptr);
        fillCredentials(credentials, entry.email, kPassword);
        submit(credentials);
        // One connection at the proxy shows that the call has really started and is now waiting
        // for the tunnel.
        ASSERT_TRUE(waitUntil([&] { return proxy.connects().size() == 1; }));
        ASSERT_TRUE(dialog->isBusy());

        // Sent to the cloud dialog itself, which must close although it is busy.
        QTest::keyClick(dialog.data(), Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return finished(); }));
        // The proxy answers right after the close; the viewer's connection ends either way.
        proxy.release();
        // Waits until the viewer's connection to the proxy has ended, so that the counters below
        // are final.
        ASSERT_TRUE(waitUntil([&] { return proxy.left() == 1; }));
        // No bytes were passed on, the server saw no request, and the single connection shows that
        // the call was not tried again.
        EXPECT_EQ(proxy.forwarded(), 0);
        EXPECT_TRUE(server->requestsTo(QStringLiteral("/")).isEmpty());
        EXPECT_FALSE(service->account().has_value());
        EXPECT_EQ(proxy.connects().size(), 1);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Ends a session that should not exist, so that one failing case does not disturb the
        // next.
        if (service->account())
            awaitBlocking(service->signOut());
    }
}

// By hand, with real proxies named in ZORVEL_TEST_LATE_PROXIES (space-separated, such as
// "socks5://127.0.0.1:11081 http://127.0.0.1:18889"), each made to answer its tunnel some seconds
// late (skipped without it): the dialog is closed 2.5 s after the credentials went, and 12 s later
// nothing has reached the back end and no session is open. The proxies must lead
// "zorvel-test.supabase.co" to 127.0.0.1.
TEST_F(CloudDialogDevCloudTest, ClosingTheDialogStopsACredentialCallThroughTheLateProxiesOfTheEnvironment)
{
    const QStringList proxies = qEnvironmentVariable("ZORVEL_TEST_LATE_PROXIES").split(u' ', Qt::SkipEmptyParts);
    // Without the variable the test is skipped, not passed, so the report shows that nothing was
    // checked.
    if (proxies.isEmpty())
        GTEST_SKIP() << "No proxies named in ZORVEL_TEST_LATE_PROXIES.";
    server->addUser(kEmail, kPassword);
    startBehindAProxy(QStringLiteral("zorvel-test.supabase.co"));
    for (const QString &named : proxies) {
        const QUrl url(named);
        // Runs both credential calls through each named proxy.
        for (const char *button : { "viewer-cloud-sign-in", "viewer-cloud-create-account" }) {
            SCOPED_TRACE(::testing::Message() << named.toStdString() << " " << button);
            server->clearLog();
            const ApplicationProxy through(QNetworkProxy(
                url.scheme() == u"socks5" ? QNetworkProxy::Socks5Proxy : QNetworkProxy::HttpProxy, url.host(),
                quint16(url.port())));
            open(service);
            clickKey(QString::fromLatin1(button));
            ViewerCredentialsDialog *credentials = credentialsDialog();
            ASSERT_NE(credentials, nullptr);
            fillCredentials(credentials, kEmail, kPassword);
            submit(credentials);
            runFor(2500ms);
            // If the dialog is no longer busy, the proxy answered too early and the round would
            // prove nothing.
            ASSERT_TRUE(dialog && dialog->isBusy());
            QTest::keyClick(dialog.data(), Qt::Key_Escape);
            ASSERT_TRUE(waitUntil([&] { return finished(); }));
            // The wait has to outlast the proxy's delay; a shorter one could end before a late
            // request arrives.
            runFor(12s);
            EXPECT_TRUE(server->requestsTo(QStringLiteral("/")).isEmpty());
            EXPECT_FALSE(service->account().has_value());
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
}

// A proxy that refuses the connection by its rules is named as the one that refused, whichever kind
// it is; the user is not sent to their Zorvel password, and nothing reaches the back end. By hand,
// real proxies that refuse by their rules may be added in ZORVEL_TEST_REFUSING_PROXIES (such as
// "socks5://127.0.0.1:11090 http://127.0.0.1:18898").
TEST_F(CloudDialogDevCloudTest, ASignInThatAProxyRefusesByItsRulesSaysTheProxyRefusedTheConnection)
{
    server->addUser(kEmail, kPassword);
    startBehindAProxy(QStringLiteral("zorvel-test.supabase.co"));
    // Runs one whole attempt and closes the dialog again, so it can be called for one proxy after
    // another. A failed ASSERT leaves the lambda alone, and the loops below carry on.
    const auto signInThrough = [&](const QNetworkProxy &way) {
        server->clearLog();
        const ApplicationProxy through(way);
        open(service);
        clickKey(QStringLiteral("viewer-cloud-sign-in"));
        ViewerCredentialsDialog *credentials = credentialsDialog();
        ASSERT_NE(credentials, nullptr);
        fillCredentials(credentials, kEmail, kPassword);
        submit(credentials);
        // Also stops when the dialog has gone, so the next assertion reports that and no null
        // pointer is used.
        ASSERT_TRUE(waitUntil([&] { return !dialog || (!dialog->isBusy() && dialog->message().has_value()); }));
        ASSERT_TRUE(dialog);
        EXPECT_EQ(messageText(),
            QStringLiteral("Posredniški strežnik (proxy) je zavrnil povezavo. Preveri nastavitve proxyja ali se obrni "
                           "na skrbnika omrežja."));
        EXPECT_TRUE(dialog->messageIsError());
        // The refusal has to come from the proxy alone: the server saw no request and no account
        // was set.
        EXPECT_TRUE(server->requestsTo(QStringLiteral("/")).isEmpty());
        EXPECT_FALSE(service->account().has_value());
        closeAndWait();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    for (const ProxyRuleRefusal &entry : proxyRuleRefusals()) {
        SCOPED_TRACE(entry.name);
        TunnellingProxy proxy(quint16(server->baseUrl().port()), entry.options);
        signInThrough(QNetworkProxy(entry.type, QStringLiteral("127.0.0.1"), proxy.port()));
        // A single connection shows that the refused call was not repeated.
        EXPECT_EQ(proxy.connects().size(), 1);
    }
    // With the variable unset the list is empty and the loop does not run, so the built-in
    // refusals still count as a full test.
    for (const QString &named : qEnvironmentVariable("ZORVEL_TEST_REFUSING_PROXIES").split(u' ', Qt::SkipEmptyParts)) {
        SCOPED_TRACE(named.toStdString());
        const QUrl url(named);
        signInThrough(QNetworkProxy(url.scheme() == u"socks5" ? QNetworkProxy::Socks5Proxy : QNetworkProxy::HttpProxy,
            url.host(), quint16(url.port())));
    }
}

// An HTTP proxy that could not reach the server (its CONNECT answered 500, 502, 503 or 504) is not a
// refusal by its rules: the sign-in reads as with the server out of reach, and nothing reaches it.
TEST_F(CloudDialogDevCloudTest, ASignInThroughAProxyThatCannotReachTheServerSaysTheServerIsOutOfReach)
{
    server->addUser(kEmail, kPassword);
    startBehindAProxy(QStringLiteral("zorvel-test.supabase.co"));
    for (const ProxyRuleRefusal &entry : proxiesThatCannotReachTheServer()) {
        SCOPED_TRACE(entry.name);
        TunnellingProxy proxy(quint16(server->baseUrl().port()), entry.options);
        // Cleared before the attempt, so a request in the log can only come from this round.
        server->clearLog();
        const ApplicationProxy through(QNetworkProxy(entry.type, QStringLiteral("127.0.0.1"), proxy.port()));
        open(service);
        clickKey(QStringLiteral("viewer-cloud-sign-in"));
        ViewerCredentialsDialog *credentials = credentialsDialog();
        ASSERT_NE(credentials, nullptr);
        fillCredentials(credentials, kEmail, kPassword);
        submit(credentials);
        ASSERT_TRUE(waitUntil([&] { return !dialog || (!dialog->isBusy() && dialog->message().has_value()); }));
        ASSERT_TRUE(dialog);
        // The general sign-in message is expected here, which mentions the internet connection and
        // does not blame the proxy.
        EXPECT_EQ(messageText(), QStringLiteral("Prijava ni uspela. Preveri podatke in internetno povezavo."));
        EXPECT_TRUE(dialog->messageIsError());
        // Asks for at least one connection and leaves the number open, unlike the refusal test,
        // which expects exactly one.
        EXPECT_FALSE(proxy.connects().isEmpty());
        // No tunnel was opened, which agrees with the empty request log below.
        EXPECT_EQ(proxy.opened(), 0);
        EXPECT_TRUE(server->requestsTo(QStringLiteral("/")).isEmpty());
        EXPECT_FALSE(service->account().has_value());
        closeAndWait();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
