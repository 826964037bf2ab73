// Calls that change the cloud reach the server at most once: a server that reads a request, carries
// it out and closes the connection without an answer sees each writing call arrive once, and the
// call ends with the failure of a lost answer; a read on the same server may be sent again.

#include "cloud/supabase_viewer_cloud_transport.h"
#include "cloud/viewer_supabase_auth_client.h"
#include "cloud/viewer_reply_finished.h"
#include "cloud/viewer_supabase_rest_client.h"
#include "src/errors/viewer_failures.h"
#include "tests/cloud/cloud_outcome.h"
#include "tests/cloud/cloud_test_support.h"
#include "tests/cloud/in_memory_key_value_store.h"
#include "tests/cloud/tunnelling_proxy.h"
#include "tests/support/await_blocking.h"
#include "tests/support/captured_messages.h"
#include "tests/support/dev_cloud_service_fixture.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>


using nlohmann::ordered_json;
using Kind = DevCloudFault::Kind;
using namespace std::chrono_literals;

namespace {

using cloud_test::kEmail;
using cloud_test::kPassword;

const QString kObjects = QStringLiteral("/storage/v1/object/");

class CloudWriteOnceTest : public DevCloudServiceFixture
{
protected:
    ViewerCloudService &start()
    {
        userId = server->addUser(kEmail, kPassword);
        ViewerCloudService &started = startSignedIn(kEmail, kPassword);
        server->clearLog();
        return started;
    }

    void lose(const QString &route) { server->addFault(route, DevCloudFault::of(Kind::answerLost)); }

    int arrivals(const QString &path) const { return int(server->requestsTo(path).size()); }

    QString writeFile(const QString &name, const QByteArray &bytes) const
    {
        const QString path = root.filePath(name);
        cloud_test::writeAll(path, bytes);
        return path;
    }

    QString userId;
};

TEST_F(CloudWriteOnceTest, AProcedureAndAnUploadWhoseAnswersAreLostArriveOnceAndFailAsLost)
{
    ViewerCloudService &cloud = start();
    SupabaseViewerCloudTransport &transport = cloud.transport();
    const QString archive = QStringLiteral("/rest/v1/rpc/set_zorvel_viewer_archive_item");
    lose(QStringLiteral("POST ") + archive);
    const Outcome archived
        = outcomeOf(transport.upsertArchiveRow(QStringLiteral("c-1"), QStringLiteral("p-1"), QStringLiteral("photo")));
    EXPECT_EQ(archived.kind, QStringLiteral("network")) << archived.text.toStdString();
    EXPECT_EQ(arrivals(archive), 1);

    // A user-sized object: the whole body reaches the server once, and it keeps it.
    const QByteArray bytes = cloud_test::patterned(12 * 1024 * 1024, 5);
    const QString file = writeFile(QStringLiteral("revision.zorvel"), bytes);
    const QString path = userId + QStringLiteral("/p-1/") + QString(64, u'c') + QStringLiteral(".zorvel");
    lose(QStringLiteral("POST ") + kObjects + QStringLiteral("*"));
    const Outcome uploaded = outcomeOf(transport.uploadObject(QStringLiteral("application/zip"), file, path));
    EXPECT_EQ(uploaded.kind, QStringLiteral("network")) << uploaded.text.toStdString();
    EXPECT_EQ(arrivals(kObjects), 1);
    EXPECT_EQ(server->objectBytes(path), bytes);

    // The same calls answered go through as before, each once more.
    EXPECT_EQ(outcomeOf(transport.upsertArchiveRow(QStringLiteral("c-1"), QStringLiteral("p-1"), QStringLiteral("photo")))
                  .kind,
        QStringLiteral("ok"));
    EXPECT_EQ(arrivals(archive), 2);
}

// A read may be repeated: Qt's manager sends it again on a new connection and it succeeds.
TEST_F(CloudWriteOnceTest, AReadWhoseAnswerIsLostMayArriveTwiceAndSucceeds)
{
    ViewerCloudService &cloud = start();
    const QString heads = QStringLiteral("/rest/v1/zorvel_project_heads");
    lose(QStringLiteral("GET ") + heads);
    EXPECT_TRUE(awaitBlocking(cloud.transport().listHeadRows()).empty());
    EXPECT_GE(arrivals(heads), 1);
    EXPECT_LE(arrivals(heads), 2);
}

// Sign-up and a token refresh whose answers are lost: one arrival each, and the auth client's
// retryable failure (a refresh that cannot decide keeps the session).
TEST_F(CloudWriteOnceTest, ASignUpAndARefreshWhoseAnswersAreLostArriveOnce)
{
    InMemoryKeyValueStore store;
    SecureAuthAsyncStorage pkce { store, QStringLiteral("zorvel.viewer.work.pkce") };
    ViewerSupabaseAuthOptions options;
    options.projectUrl = server->baseUrl();
    options.anonKey = server->anonKey();
    options.timings.refreshRetryWindow = 0ms;
    ViewerSupabaseAuthClient client(options, pkce);

    lose(QStringLiteral("POST /auth/v1/signup"));
    try {
        awaitBlocking(client.signUp(QStringLiteral("nova@example.com"), kPassword));
        ADD_FAILURE() << "signed up without an answer";
    } catch (const AuthException &failure) {
        EXPECT_TRUE(failure.retryable()) << failure.message().toStdString();
    }
    EXPECT_EQ(arrivals(QStringLiteral("/auth/v1/signup")), 1);

    // A session inside the refresh margin is refreshed at restore.
    const QString owner = server->addUser(kEmail, kPassword);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    server->clock().set(now - 3590 * 1000);
    const QString stored = QString::fromStdString(server->signIn(owner).dump());
    server->clock().set(now);
    server->clearLog();
    lose(QStringLiteral("POST /auth/v1/token"));
    awaitBlocking(client.restoreSession(stored));
    const QList<DevCloudRequest> refreshes = server->requestsTo(QStringLiteral("/auth/v1/token"));
    ASSERT_EQ(refreshes.size(), 1);
    EXPECT_EQ(QUrlQuery(refreshes.first().query).queryItemValue(QStringLiteral("grant_type")), u"refresh_token");
    ASSERT_TRUE(client.currentSession());
    EXPECT_EQ(client.currentSession()->refreshToken(), ViewerAuthSession::fromStoredJson(stored)->refreshToken());
}

// An HTTP proxy in the test that tunnels every CONNECT to the loopback back end, whatever host it
// names, and counts the tunnels.
// With a proxy in the way an upload goes through a tunnel of its own, still written once; a proxy
// that cannot tunnel is refused before anything is sent.
TEST_F(CloudWriteOnceTest, AnUploadThroughAProxyIsWrittenOnceAndACachingProxyIsRefused)
{
    const QString owner = server->addUser(kEmail, kPassword);
    const QString token = server->accessTokenFor(owner);
    TunnellingProxy proxy(server->baseUrl().port());
    // A name the test machine cannot resolve: only the proxy knows where it leads.
    const QUrl address(QStringLiteral("http://cloud.zorvel.test:%1").arg(server->baseUrl().port()));
    ViewerCloudTimings timings;
    timings.requestNoProgress = 10s;
    ViewerSupabaseRestClient client(address, server->anonKey(), timings);
    const QByteArray bytes = cloud_test::patterned(3 * 1024 * 1024, 2);
    const QString file = writeFile(QStringLiteral("part.bin"), bytes);
    const QString object = owner + QStringLiteral("/p-1/part.bin");
    server->clearLog();
    {
        const ApplicationProxy through(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port()));
        EXPECT_TRUE(client.sendsUploadsDirectly());
        lose(QStringLiteral("POST ") + kObjects + QStringLiteral("*"));
        const Outcome lost = outcomeOf(client.upload(QStringLiteral("zorvel-project-backups"), object,
            QStringLiteral("application/octet-stream"), file, token, false));
        EXPECT_EQ(lost.kind, QStringLiteral("network")) << lost.text.toStdString();
        EXPECT_EQ(arrivals(kObjects), 1);
        ASSERT_EQ(proxy.connects().size(), 1);
        EXPECT_EQ(proxy.connects().first(),
            QStringLiteral("CONNECT cloud.zorvel.test:%1 HTTP/1.1").arg(server->baseUrl().port()).toLatin1());
        EXPECT_EQ(server->objectBytes(object), bytes);

        const Outcome stored = outcomeOf(client.upload(QStringLiteral("zorvel-project-backups"), object,
            QStringLiteral("application/octet-stream"), file, token, false));
        EXPECT_EQ(stored.kind, QStringLiteral("ok")) << stored.text.toStdString();
        EXPECT_EQ(arrivals(kObjects), 2);
    }
    {
        const ApplicationProxy caching(
            QNetworkProxy(QNetworkProxy::HttpCachingProxy, QStringLiteral("127.0.0.1"), proxy.port()));
        EXPECT_FALSE(client.sendsUploadsDirectly());
        const Outcome refused = outcomeOf(client.upload(QStringLiteral("zorvel-project-backups"), object,
            QStringLiteral("application/octet-stream"), file, token, false));
        EXPECT_EQ(refused.kind, QStringLiteral("network")) << refused.text.toStdString();
        EXPECT_EQ(arrivals(kObjects), 2);
        EXPECT_EQ(proxy.connects().size(), 2);
    }
}

// A proxy that makes the sender wait while its buffers are full does not cut the upload: the whole
// body arrives once, through either kind of tunnel.
TEST_F(CloudWriteOnceTest, AnUploadThroughAProxyThatMakesItWaitArrivesWhole)
{
    const QString owner = server->addUser(kEmail, kPassword);
    const QString token = server->accessTokenFor(owner);
    const QUrl address(QStringLiteral("http://cloud.zorvel.test:%1").arg(server->baseUrl().port()));
    ViewerCloudTimings timings;
    timings.requestNoProgress = 10s;
    ViewerSupabaseRestClient client(address, server->anonKey(), timings);
    const QByteArray bytes = cloud_test::patterned(16 * 1024 * 1024, 3);
    const QString file = writeFile(QStringLiteral("revision.bin"), bytes);
    const struct
    {
        QNetworkProxy::ProxyType type;
        QByteArray connect;
    } cases[] = {
        { QNetworkProxy::HttpProxy, "CONNECT cloud.zorvel.test:%1 HTTP/1.1" },
        { QNetworkProxy::Socks5Proxy, "SOCKS cloud.zorvel.test:%1" },
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(int(entry.type));
        TunnellingProxy proxy(server->baseUrl().port(), 256 * 1024);
        const ApplicationProxy through(QNetworkProxy(entry.type, QStringLiteral("127.0.0.1"), proxy.port()));
        server->clearLog();
        const QString object = owner + QStringLiteral("/p-%1/revision.bin").arg(int(entry.type));
        const Outcome sent = outcomeOf(client.upload(QStringLiteral("zorvel-project-backups"), object,
            QStringLiteral("application/octet-stream"), file, token, false));
        EXPECT_EQ(sent.kind, QStringLiteral("ok")) << sent.text.toStdString();
        EXPECT_EQ(proxy.pauses(), 1);
        EXPECT_EQ(arrivals(kObjects), 1);
        EXPECT_EQ(server->objectBytes(object), bytes);
        ASSERT_EQ(proxy.connects().size(), 1);
        EXPECT_EQ(proxy.connects().first(), QString::fromLatin1(entry.connect).arg(server->baseUrl().port()).toLatin1());
    }
}

// A reply that has its error is ending by itself: stopping it then (a watchdog, a close) must not end
// it a second time, which Qt reports on stderr.
TEST(ReplyEndTest, AReplyWithItsErrorIsNotEndedAgain)
{
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    const CapturedMessages messages;
    QNetworkAccessManager network;
    QNetworkReply *reply = network.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port))));
    QObject::connect(reply, &QNetworkReply::errorOccurred, reply, [reply] { abortViewerReplyOnce(reply); });
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(reply->error(), QNetworkReply::ConnectionRefusedError);
    abortViewerReplyOnce(reply);
    EXPECT_EQ(reply->error(), QNetworkReply::ConnectionRefusedError);
    for (const QString &text : messages.all())
        EXPECT_FALSE(text.contains(QStringLiteral("only be called once"))) << text.toStdString();
    delete reply;
}

} // namespace
