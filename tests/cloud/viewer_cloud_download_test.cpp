#include "cloud/viewer_cloud_configuration.h"
#include "cloud/viewer_cloud_service.h"
#include "contract/model_errors.h"
#include "src/errors/viewer_cloud_failures.h"
#include "src/errors/viewer_failures.h"
#include "src/package/sha256_digest.h"
#include "tests/cloud/cloud_outcome.h"
#include "tests/cloud/cloud_test_support.h"
#include "tests/cloud/test_certificate_authority.h"
#include "tests/cloud/tunnelling_proxy.h"
#include "tests/support/await_blocking.h"
#include "tests/support/dev_cloud_fixture.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/scoped_environment.h"
#include "update/viewer_update_http.h"

#include <QBuffer>
#include <QDateTime>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <functional>
#include <optional>

using nlohmann::ordered_json;
using Kind = DevCloudFault::Kind;
using namespace std::chrono_literals;

namespace {

using cloud_test::kEmail;
using cloud_test::kPassword;
using cloud_test::kStoragePrefix;
using cloud_test::patterned;

class CloudDownloadTest : public DevCloudFixture
{
protected:
    void SetUp() override
    {
        DevCloudFixture::SetUp();
        userId = server->addUser(kEmail, kPassword);
    }

    void TearDown() override
    {
        if (service)
            awaitBlocking(service->dispose());
        service.reset();
        DevCloudFixture::TearDown();
    }

    static ViewerCloudTimings fastTimings()
    {
        ViewerCloudTimings timings;
        timings.requestNoProgress = 10s;
        timings.packageDownloadOpen = 2s;
        timings.packageDownloadHead = 1s;
        timings.packageDownloadGap = 200ms;
        timings.signedDownloadOpen = 2s;
        timings.signedDownloadHead = 2s;
        timings.signedDownloadGap = 200ms;
        return timings;
    }

    // Starts the service against `backEnd`, signed in with a session the back end gave that expires
    // in `secondsLeft`.
    SupabaseViewerCloudTransport &start(
        DevCloudServer &backEnd, QList<QSslCertificate> authorities = {}, qint64 secondsLeft = 3600, QUrl address = {})
    {
        ViewerCloudProjectSettings settings;
        settings.projectUrl = address.isEmpty() ? backEnd.baseUrl() : address;
        settings.anonKey = backEnd.anonKey();
        settings.timings = timings;
        settings.endpointPolicy = ViewerCloudEndpointPolicy::withLoopback();
        settings.extraCaCertificates = std::move(authorities);
        const QString dataRoot = root.path() + QStringLiteral("/data");
        const auto storage = awaitBlocking(ViewerSessionStorage::open(
            ViewerCloudConfiguration::sessionFolder(dataRoot), ViewerCloudConfiguration::keyPrefix()));
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        backEnd.clock().set(now + (secondsLeft - 3600) * 1000);
        const QString session = QString::fromStdString(backEnd.signIn(backEnd.userIdOf(kEmail)).dump());
        backEnd.clock().set(now);
        awaitBlocking(storage->write(ViewerCloudConfiguration::sessionKey(), session));
        awaitBlocking(storage->dispose());
        auto gateway = awaitBlocking(ViewerCloudConfiguration::initialize(true, dataRoot, settings));
        service = std::dynamic_pointer_cast<ViewerCloudService>(gateway);
        EXPECT_TRUE(service);
        EXPECT_FALSE(service->transport().accessToken().isEmpty());
        return service->transport();
    }
    SupabaseViewerCloudTransport &start() { return start(*server); }

    QString objectPath(const QString &name) const { return userId + QStringLiteral("/project/") + name; }

    int storageRequests() const { return int(server->requestsTo(kStoragePrefix).size()); }

    QTemporaryDir root;
    const ScopedEnvironmentVariable configHome { "XDG_CONFIG_HOME",
        QFile::encodeName(root.path() + QStringLiteral("/config")) };
    QString userId;
    // Generous limits: only the tests of a stall shorten them, so that a loaded machine times nothing out.
    ViewerCloudTimings timings = ViewerCloudTimings {};
    std::shared_ptr<ViewerCloudService> service;
};

// Runs a download to its end without blocking; `failure` names the failure, if any.
QCoro::Task<> recordDownloadEnd(
    QCoro::Task<ViewerCloudDownloadResult> task, std::optional<QString> &failure, bool &finished)
{
    try {
        co_await task;
    } catch (const ViewerTeamException &error) {
        failure = enumName(error.failure());
    } catch (const ModelException &error) {
        failure = error.message();
    } catch (...) {
        failure = QStringLiteral("other");
    }
    finished = true;
}

TEST_F(CloudDownloadTest, AnObjectOfExactlyTheLimitArrivesWithItsDigestAndBothKeys)
{
    SupabaseViewerCloudTransport &transport = start();
    const QByteArray bytes = patterned(300 * 1024 + 7);
    server->putObject(objectPath(QStringLiteral("a b.zorvel")), bytes);

    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    const ViewerCloudDownloadResult result
        = awaitBlocking(transport.downloadPackageObject(objectPath(QStringLiteral("a b.zorvel")), bytes.size(), sink));
    EXPECT_EQ(sink.data(), bytes);
    EXPECT_EQ(result.byteLength, bytes.size());
    EXPECT_EQ(result.sha256, Sha256Digest::ofBytes(bytes));

    const QList<DevCloudRequest> sent = server->requestsTo(kStoragePrefix);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].path,
        QStringLiteral("/storage/v1/object/zorvel-project-backups/") + objectPath(QStringLiteral("a b.zorvel")));
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + transport.accessToken().toLatin1());
    EXPECT_EQ(sent[0].header("apikey"), server->anonKey().toLatin1());
    EXPECT_EQ(sent[0].header("User-Agent"), "ZorvelViewer");

    // The bytes form gives the same object, and one byte less of limit refuses it.
    EXPECT_EQ(
        awaitBlocking(transport.downloadPackageObject(objectPath(QStringLiteral("a b.zorvel")), bytes.size())), bytes);
    const Outcome tooSmall
        = outcomeOf(transport.downloadPackageObject(objectPath(QStringLiteral("a b.zorvel")), bytes.size() - 1));
    EXPECT_EQ(tooSmall.kind, QStringLiteral("format"));
    EXPECT_EQ(tooSmall.text, QStringLiteral("Cloud package exceeds its byte limit."));
}

// Every way a transfer can go wrong ends the download with its failure, never with a partial object
// longer than the limit.
struct TransferFaultCase
{
    const char *name;
    qint64 objectSize;
    qint64 limit;
    DevCloudFault fault;
    const char *kind;
    const char *text;
};

void expectTransferFaults(SupabaseViewerCloudTransport &transport, DevCloudServer &server,
    const std::vector<TransferFaultCase> &cases, const std::function<QString(const QString &)> &objectPath)
{
    for (const TransferFaultCase &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const QString path = objectPath(QString::fromLatin1(testCase.name).replace(u' ', u'-'));
        server.putObject(path, patterned(testCase.objectSize));
        server.addFault(QStringLiteral("GET /storage/v1/object/zorvel-project-backups/") + path, testCase.fault);
        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        const Outcome outcome = outcomeOf(transport.downloadPackageObject(path, testCase.limit, sink));
        EXPECT_EQ(outcome.kind, QString::fromUtf8(testCase.kind));
        EXPECT_EQ(outcome.text, QString::fromUtf8(testCase.text));
        EXPECT_LE(sink.size(), testCase.limit);
    }
}

TEST_F(CloudDownloadTest, TransferFaultsEndTheDownloadWithTheirFailure)
{
    DevCloudFault redirect = DevCloudFault::of(Kind::redirect);
    redirect.location = "http://127.0.0.1:1/elsewhere";
    const char *exceeded = "Cloud package exceeds its byte limit.";
    const std::vector<TransferFaultCase> cases {
        { "redirect", 100, 1000, redirect, "http 302", "Cloud package download failed (302)." },
        { "not found", 100, 1000, DevCloudFault::replyWith(400, R"({"statusCode":"404","error":"not_found"})"),
            "http 400", "Cloud package download failed (400)." },
        { "declared length over the limit", 100, 1000, DevCloudFault::of(Kind::declaredLength, 1001), "format",
            exceeded },
        { "no length, body passes the limit", 600 * 1024, 200 * 1024, DevCloudFault::of(Kind::noContentLength),
            "format", exceeded },
        { "reset", 100, 1000, DevCloudFault::of(Kind::reset).forever(), "network", "socket" },
        // Large downloads are written by a thread of their own; the same rules hold.
        { "no length, large body passes a large limit", 3 * 1024 * 1024, 2 * 1024 * 1024,
            DevCloudFault::of(Kind::noContentLength), "format", exceeded },
    };
    expectTransferFaults(start(), *server, cases, [this](const QString &name) { return objectPath(name); });
}

TEST_F(CloudDownloadTest, AStalledTransferEndsAsATimeOut)
{
    timings = fastTimings();
    DevCloudFault noAnswer = DevCloudFault::of(Kind::delay);
    noAnswer.delayMs = 60000;
    const std::vector<TransferFaultCase> cases {
        { "stall beyond the gap", 200 * 1024, 1000 * 1024, DevCloudFault::of(Kind::stallAfter, 1024), "timeout",
            "The cloud storage did not send more of the object in time." },
        { "stall before the head", 100, 1000, noAnswer, "timeout", "The cloud storage did not answer in time." },
        { "stall in a large download", 3 * 1024 * 1024, 4 * 1024 * 1024,
            DevCloudFault::of(Kind::stallAfter, 1536 * 1024), "timeout",
            "The cloud storage did not send more of the object in time." },
    };
    expectTransferFaults(start(), *server, cases, [this](const QString &name) { return objectPath(name); });
}

// A sink that takes its time over every block, and refuses everything after `capacity` bytes.
class SlowSink : public QIODevice
{
public:
    explicit SlowSink(qint64 capacity)
        : m_capacity(capacity)
    {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    QByteArray bytes;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        QThread::msleep(2);
        if (bytes.size() + size > m_capacity)
            return -1;
        bytes.append(data, size);
        return size;
    }

private:
    qint64 m_capacity;
};

// A large object goes through the writer thread, whose queue fills and drains while the sink is
// slow: every byte arrives in order with its digest, and a sink that refuses bytes ends the download.
TEST_F(CloudDownloadTest, ALargeObjectReachesASlowSinkWholeOrFailsWithTheSink)
{
    SupabaseViewerCloudTransport &transport = start();
    const QByteArray bytes = patterned(9 * 1024 * 1024 + 5);
    const QString path = objectPath(QStringLiteral("large.zorvel"));
    server->putObject(path, bytes);
    struct Case
    {
        const char *name;
        qint64 capacity;
        const char *kind;
        const char *text;
    };
    const Case cases[] = {
        { "whole", bytes.size(), "ok", "" },
        { "refused after 2 MiB", 2 * 1024 * 1024, "other", "The download could not be written." },
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        SlowSink sink(testCase.capacity);
        ViewerCloudDownloadResult result;
        const Outcome outcome = outcomeOf([&]() -> QCoro::Task<> {
            result = co_await transport.downloadPackageObject(path, bytes.size(), sink);
        }());
        EXPECT_EQ(outcome.kind, QString::fromUtf8(testCase.kind));
        EXPECT_EQ(outcome.text, QString::fromUtf8(testCase.text));
        if (outcome.kind == u"ok") {
            EXPECT_TRUE(sink.bytes == bytes);
            EXPECT_EQ(result.byteLength, bytes.size());
            EXPECT_EQ(result.sha256, Sha256Digest::ofBytes(bytes));
        } else {
            EXPECT_LE(sink.bytes.size(), testCase.capacity);
        }
    }
}

TEST_F(CloudDownloadTest, UnsafeLimitsAndPathsAreRefusedBeforeAnyRequest)
{
    struct Case
    {
        const char *name;
        std::function<QCoro::Task<QByteArray>(SupabaseViewerCloudTransport &)> call;
        QString text;
    };
    const QString packageLimit = QStringLiteral("Invalid Cloud package download limit.");
    const QString packageUrl = QStringLiteral("Invalid Cloud package download URL.");
    const QString previewLimit = QStringLiteral("Invalid Cloud preview download limit.");
    const QString previewUrl = QStringLiteral("Invalid Cloud preview download URL.");
    const QString good = objectPath(QStringLiteral("x.zorvel"));
    const auto package = [](QString path, qint64 limit) {
        return [path, limit](
                   SupabaseViewerCloudTransport &transport) { return transport.downloadPackageObject(path, limit); };
    };
    const auto preview = [](QString path, qint64 limit) {
        return
            [path, limit](SupabaseViewerCloudTransport &transport) { return transport.downloadBounded(path, limit); };
    };
    const auto sinkDownload = [](QString path, qint64 limit) {
        return [path, limit](SupabaseViewerCloudTransport &transport) -> QCoro::Task<QByteArray> {
            QBuffer sink;
            sink.open(QIODevice::WriteOnly);
            co_await transport.downloadPackageObject(path, limit, sink);
            co_return sink.data();
        };
    };
    const std::vector<Case> cases {
        { "limit 0", package(good, 0), packageLimit },
        { "limit above 1 GiB", sinkDownload(good, 1073741825), packageLimit },
        { "empty segment", package(userId + QStringLiteral("/project//x.zorvel"), 10), packageUrl },
        { "trailing slash", package(userId + QStringLiteral("/project/"), 10), packageUrl },
        { "dot-dot segment", package(userId + QStringLiteral("/../other/x.zorvel"), 10), packageUrl },
        { "dot segment", package(userId + QStringLiteral("/./x.zorvel"), 10), packageUrl },
        { "empty path", package(QString(), 10), packageUrl },
        { "preview limit 0", preview(good, 0), previewLimit },
        { "preview limit above 512 KiB", preview(good, 524289), previewLimit },
        { "preview dot-dot segment", preview(userId + QStringLiteral("/../x.jpg"), 10), previewUrl },
    };
    SupabaseViewerCloudTransport &transport = start();
    server->putObject(good, "0123456789");
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const Outcome outcome = outcomeOf(testCase.call(transport));
        EXPECT_EQ(outcome.kind, QStringLiteral("format"));
        EXPECT_EQ(outcome.text, testCase.text);
        EXPECT_EQ(storageRequests(), 0);
    }
    EXPECT_EQ(awaitBlocking(transport.downloadPackageObject(good, 10)), QByteArray("0123456789"));
}

// The fourth of four stalled downloads is sent only after one of the first three has ended.
TEST_F(CloudDownloadTest, AtMostThreeDownloadsRunAtOnce)
{
    timings = fastTimings();
    SupabaseViewerCloudTransport &transport = start();
    const QString path = objectPath(QStringLiteral("slow.zorvel"));
    server->putObject(path, patterned(100 * 1024));
    server->addFault(QStringLiteral("GET /storage/v1/object/zorvel-project-backups/") + path,
        DevCloudFault::of(Kind::stallAfter, 1024).forever());
    std::vector<int> requestsAtEnds;
    const auto recordEnd = [this, &requestsAtEnds](QCoro::Task<QByteArray> task) -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (...) {
        }
        requestsAtEnds.push_back(storageRequests());
    };
    std::vector<QCoro::Task<>> running;
    for (int i = 0; i < 4; ++i)
        running.push_back(recordEnd(transport.downloadPackageObject(path, 1 << 20)));
    ASSERT_TRUE(waitUntil([&] { return requestsAtEnds.size() == 4; }));
    EXPECT_EQ(requestsAtEnds.front(), 3);
    EXPECT_EQ(storageRequests(), 4);
}

// Downloads share a connection while it is busy; once idle for its time the connection is dropped.
TEST_F(CloudDownloadTest, TheDownloadConnectionIsReusedAndDroppedWhenIdle)
{
    const QString path = objectPath(QStringLiteral("x.zorvel"));
    server->putObject(path, "bytes");
    const auto lastConnection = [this] { return server->requestsTo(kStoragePrefix).constLast().connection; };

    timings.downloadConnectionIdle = 10min;
    SupabaseViewerCloudTransport &keeping = start();
    awaitBlocking(keeping.downloadPackageObject(path, 100));
    const int first = lastConnection();
    awaitBlocking(keeping.downloadPackageObject(path, 100));
    EXPECT_EQ(lastConnection(), first);
    awaitBlocking(service->dispose());
    service.reset();

    timings.downloadConnectionIdle = 1ms;
    SupabaseViewerCloudTransport &dropping = start();
    awaitBlocking(dropping.downloadPackageObject(path, 100));
    const int before = lastConnection();
    ASSERT_TRUE(waitUntil([&] { return !server->isConnectionOpen(before); }));
    awaitBlocking(dropping.downloadPackageObject(path, 100));
    EXPECT_NE(lastConnection(), before);
}

TEST_F(CloudDownloadTest, SigningOutDuringADownloadEndsItAsAChangedAccount)
{
    SupabaseViewerCloudTransport &transport = start();
    const QString path = objectPath(QStringLiteral("slow.zorvel"));
    server->putObject(path, patterned(100 * 1024));
    server->addFault(QStringLiteral("GET /storage/v1/object/zorvel-project-backups/") + path,
        DevCloudFault::of(Kind::stallAfter, 1024));
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    QCoro::Task<ViewerCloudDownloadResult> downloading = transport.downloadPackageObject(path, 1 << 20, sink);
    ASSERT_TRUE(waitUntil([&] { return storageRequests() == 1; }));
    awaitBlocking(service->signOut());
    const Outcome outcome = outcomeOf(std::move(downloading));
    EXPECT_EQ(outcome.kind, QStringLiteral("team"));
    EXPECT_EQ(outcome.text, QStringLiteral("accountChanged"));
}

TEST_F(CloudDownloadTest, ADownloadAskedForDuringSignOutNeedsASignIn)
{
    SupabaseViewerCloudTransport &transport = start();
    const QString path = objectPath(QStringLiteral("x.zorvel"));
    server->putObject(path, "bytes");
    DevCloudFault slow = DevCloudFault::of(Kind::delay);
    slow.delayMs = 300;
    server->addFault(QStringLiteral("POST /auth/v1/logout"), slow);
    QCoro::Task<> signingOut = service->signOut();
    ASSERT_TRUE(transport.isSigningOut());
    const Outcome outcome = outcomeOf(transport.downloadPackageObject(path, 100));
    EXPECT_EQ(outcome.kind, QStringLiteral("team"));
    EXPECT_EQ(outcome.text, QStringLiteral("signInRequired"));
    EXPECT_EQ(storageRequests(), 0);
    awaitBlocking(std::move(signingOut));
}

TEST_F(CloudDownloadTest, ASignedDownloadFetchesThroughItsAddressWithoutTheToken)
{
    SupabaseViewerCloudTransport &transport = start();
    const QString path = objectPath(QStringLiteral("rev/preview.jpg"));
    const QByteArray bytes = patterned(524288);
    server->putObject(path, bytes, "image/jpeg");
    EXPECT_EQ(awaitBlocking(transport.downloadBounded(path, 524288)), bytes);

    const QList<DevCloudRequest> sent = server->requestsTo(QStringLiteral("/storage/v1/object/sign/"));
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(ordered_json::parse(sent[0].body.toStdString(), nullptr, false), ordered_json({ { "expiresIn", 60 } }));
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + transport.accessToken().toLatin1());
    EXPECT_EQ(sent[1].method, "GET");
    EXPECT_TRUE(sent[1].query.startsWith(QStringLiteral("token=")));
    EXPECT_FALSE(sent[1].hasHeader("Authorization"));
    EXPECT_FALSE(sent[1].hasHeader("apikey"));
    EXPECT_EQ(sent[1].header("User-Agent"), "ZorvelViewer/1");

    // One byte more than the limit, without a length, fails as it passes.
    const QString larger = objectPath(QStringLiteral("rev/large.jpg"));
    server->putObject(larger, patterned(524289), "image/jpeg");
    server->addFault(QStringLiteral("GET /storage/v1/object/sign/zorvel-project-backups/") + larger,
        DevCloudFault::of(Kind::noContentLength));
    const Outcome outcome = outcomeOf(transport.downloadBounded(larger, 524288));
    EXPECT_EQ(outcome.kind, QStringLiteral("format"));
    EXPECT_EQ(outcome.text, QStringLiteral("Cloud preview exceeds its byte limit."));
}

TEST_F(CloudDownloadTest, ASignedAddressOutsideTheStorageIsNeverRequested)
{
    DevCloudServer other;
    ASSERT_TRUE(other.start());
    const QString path = objectPath(QStringLiteral("rev/preview.jpg"));
    const QString otherBase = other.baseUrl().toString();
    const QString signedPath
        = QStringLiteral("/object/sign/zorvel-project-backups/") + path + QStringLiteral("?token=x");
    const std::vector<QString> addresses {
        otherBase + signedPath,
        QStringLiteral("//127.0.0.1:%1").arg(other.baseUrl().port()) + signedPath,
        QStringLiteral("/object/sign/other-bucket/") + path + QStringLiteral("?token=x"),
        QStringLiteral("/object/public/zorvel-project-backups/") + path,
        QStringLiteral("/object/sign/zorvel-project-backups"),
    };
    SupabaseViewerCloudTransport &transport = start();
    server->putObject(path, "jpeg", "image/jpeg");
    for (const QString &address : addresses) {
        SCOPED_TRACE(address.toStdString());
        server->clearLog();
        const ordered_json answer = { { "signedURL", address.toStdString() } };
        server->addFault(QStringLiteral("POST /storage/v1/object/sign/zorvel-project-backups/") + path,
            DevCloudFault::replyWith(200, QByteArray::fromStdString(answer.dump())));
        const Outcome outcome = outcomeOf(transport.downloadBounded(path, 1000));
        EXPECT_EQ(outcome.kind, QStringLiteral("format"));
        EXPECT_EQ(outcome.text, QStringLiteral("Invalid Cloud preview download URL."));
        EXPECT_EQ(server->requestsTo(kStoragePrefix).size(), 1);
    }
    EXPECT_TRUE(other.requests().isEmpty());
}

TEST_F(CloudDownloadTest, ARefusedSignedDownloadNamesItsAddressWithoutTheToken)
{
    SupabaseViewerCloudTransport &transport = start();
    const QString path = objectPath(QStringLiteral("rev/preview.jpg"));
    server->putObject(path, "jpeg", "image/jpeg");
    server->addFault(QStringLiteral("GET /storage/v1/object/sign/zorvel-project-backups/") + path,
        DevCloudFault::replyWith(403, R"({"statusCode":"403","error":"Unauthorized"})"));
    try {
        awaitBlocking(transport.downloadBounded(path, 1000));
        FAIL() << "no failure";
    } catch (const ViewerHttpStatusException &error) {
        EXPECT_EQ(error.status(), 403);
        EXPECT_EQ(error.message(), QStringLiteral("Cloud preview download failed (403)."));
        EXPECT_FALSE(error.address().toString().contains(QStringLiteral("token=")));
        EXPECT_FALSE(QString::fromUtf8(error.what()).contains(QStringLiteral("token")));
        EXPECT_TRUE(error.address().path().endsWith(QStringLiteral("/rev/preview.jpg")));
    }
}

// Over TLS a download succeeds when the test's authority is trusted and fails in the handshake
// when it is not.
TEST_F(CloudDownloadTest, TlsDownloadsTrustOnlyTheInjectedAuthority)
{
    const TestTlsMaterial tls = makeTestTlsMaterial();
    ASSERT_FALSE(tls.authority.isNull());
    ASSERT_FALSE(tls.serverKey.isNull());
    for (const bool trusted : { true, false }) {
        SCOPED_TRACE(trusted ? "trusted" : "untrusted");
        DevCloudServer secure;
        ASSERT_TRUE(secure.startTls(tls.server, tls.serverKey));
        ASSERT_EQ(secure.baseUrl().scheme(), QStringLiteral("https"));
        secure.addUser(kEmail, kPassword);
        const QString path = secure.userIdOf(kEmail) + QStringLiteral("/project/x.zorvel");
        secure.putObject(path, "over tls");
        SupabaseViewerCloudTransport &transport
            = start(secure, trusted ? QList<QSslCertificate> { tls.authority } : QList<QSslCertificate> {});
        const Outcome outcome = outcomeOf(transport.downloadPackageObject(path, 100));
        if (trusted) {
            EXPECT_EQ(outcome.kind, QStringLiteral("ok")) << outcome.text.toStdString();
            EXPECT_EQ(secure.requestsTo(kStoragePrefix).size(), 1);
        } else {
            EXPECT_EQ(outcome.kind, QStringLiteral("network"));
            EXPECT_EQ(outcome.text, QStringLiteral("tlsHandshake"));
            EXPECT_TRUE(secure.requestsTo(kStoragePrefix).isEmpty());
        }
        awaitBlocking(service->dispose());
        service.reset();
    }
}

// Every download road through a tunnelling proxy of each kind that passes bytes on as fast as they
// come, over TLS to a host the proxy resolves: a revision of tens of MB (the road of a project, a
// shared project and a revision), a preview through its signed address (previews, card images and
// team objects) and an update file arrive whole and verified.
TEST_F(CloudDownloadTest, EveryDownloadRoadCarriesItsObjectWholeThroughAFastProxyOfEachKind)
{
    const TestTlsMaterial tls = makeTestTlsMaterial();
    ASSERT_FALSE(tls.authority.isNull());
    DevCloudServer secure;
    ASSERT_TRUE(secure.startTls(tls.server, tls.serverKey));
    secure.addUser(kEmail, kPassword);
    const QString owner = secure.userIdOf(kEmail);
    // A name that the endpoint policy takes and Qt sends through a proxy (loopback names go straight).
    const QUrl project(QStringLiteral("https://zorvel-test.supabase.co:%1").arg(secure.baseUrl().port()));

    const QByteArray package = patterned(40 * 1024 * 1024 + 3, 7);
    const QString packagePath = owner + QStringLiteral("/project/large.zorvel");
    secure.putObject(packagePath, package);
    const ViewerCloudBackup revision = cloud_test::revisionOf(owner, packagePath, package);
    const QByteArray preview = patterned(524288, 3);
    const QString previewPath = owner + QStringLiteral("/project/rev/preview.jpg");
    secure.putObject(previewPath, preview, "image/jpeg");
    const QByteArray installer = patterned(30 * 1024 * 1024 + 1, 5);
    const QString installerName = QStringLiteral("ZorvelViewer-DEV-1.2.3.4-x86_64-Setup-unsigned.run");
    const QString installerSource = root.filePath(QStringLiteral("installer.run"));
    cloud_test::writeAll(installerSource, installer);
    secure.setUpdateDownload(installerName, installerSource);
    // The update client trusts the system's authorities; here the test's.
    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = original;
    trusting.addCaCertificate(tls.authority);
    QSslConfiguration::setDefaultConfiguration(trusting);
    const auto restore = qScopeGuard([&] { QSslConfiguration::setDefaultConfiguration(original); });

    // The test's own proxies, then any real ones ZORVEL_TEST_PROXIES names, as "socks5://user:password@host:port"
    // or "http://…" separated by spaces (their host must lead "zorvel-test.supabase.co" to 127.0.0.1).
    QStringList ways { QStringLiteral("socks5://127.0.0.1"), QStringLiteral("http://127.0.0.1") };
    const QStringList named = qEnvironmentVariable("ZORVEL_TEST_PROXIES").split(u' ', Qt::SkipEmptyParts);
    ways += named;
    for (qsizetype index = 0; index < ways.size(); ++index) {
        const QUrl way(ways[index]);
        SCOPED_TRACE(way.adjusted(QUrl::RemovePassword).toString().toStdString());
        const auto kind = way.scheme() == u"socks5" ? QNetworkProxy::Socks5Proxy : QNetworkProxy::HttpProxy;
        std::optional<ThreadedTunnellingProxy> own;
        if (index < 2)
            own.emplace(quint16(secure.baseUrl().port()));
        const ApplicationProxy applied(QNetworkProxy(
            kind, way.host(), own ? own->port() : quint16(way.port()), way.userName(), way.password()));
        SupabaseViewerCloudTransport &transport = start(secure, { tls.authority }, 3600, project);
        {
            SCOPED_TRACE("revision");
            secure.clearLog();
            QString file;
            const Outcome outcome = outcomeOf(service->downloadBackup(revision), &file);
            EXPECT_EQ(outcome.kind, QStringLiteral("ok")) << outcome.text.toStdString();
            EXPECT_EQ(QFileInfo(file).size(), package.size());
            EXPECT_EQ(secure.requestsTo(kStoragePrefix).size(), 1);
            // The next way fetches it again.
            QFile::remove(file);
        }
        {
            SCOPED_TRACE("preview");
            QByteArray bytes;
            const Outcome outcome = outcomeOf(transport.downloadBounded(previewPath, preview.size()), &bytes);
            EXPECT_EQ(outcome.kind, QStringLiteral("ok")) << outcome.text.toStdString();
            EXPECT_TRUE(bytes == preview);
        }
        {
            SCOPED_TRACE("update file");
            ViewerUpdateTimings limits;
            limits.downloadGap = 20s;
            const QString part = root.filePath(QStringLiteral("update-%1.part").arg(index));
            const Outcome outcome = outcomeOf(streamViewerUpdateInstaller(
                QUrl(project.toString() + QStringLiteral("/downloads/") + installerName), part, installer.size(),
                Sha256Digest::ofBytes(installer), limits, {}));
            EXPECT_EQ(outcome.kind, QStringLiteral("ok")) << outcome.text.toStdString();
            EXPECT_EQ(QFileInfo(part).size(), installer.size());
        }
        // Every road went through the proxy.
        if (own) {
            EXPECT_GE(own->opened(), 3);
        }
        awaitBlocking(service->dispose());
        service.reset();
    }
}

} // namespace

// The client refreshes the token of the same verified user while the object is still on its way.
TEST_F(CloudDownloadTest, ADownloadSpanningATokenRefreshOfTheSameUserCompletes)
{
    timings.refreshMargin = 60s;
    timings.packageDownloadOpen = 30s;
    timings.packageDownloadHead = 30s;
    SupabaseViewerCloudTransport &transport = start(*server, {}, 62);
    ASSERT_TRUE(waitUntil([&] { return transport.account() && transport.account()->isVerified(); }));
    const QString firstToken = transport.accessToken();
    const quint64 sessionGeneration = transport.sessionGeneration();
    const QString path = objectPath(QStringLiteral("spanning.zorvel"));
    const QByteArray bytes = patterned(200 * 1024);
    server->putObject(path, bytes);
    DevCloudFault slow = DevCloudFault::of(Kind::delay);
    slow.delayMs = 5000; // the refresh comes about two seconds after the start
    server->addFault(QStringLiteral("GET /storage/v1/object/zorvel-project-backups/") + path, slow);

    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    bool finished = false;
    std::optional<QString> failure;
    QCoro::Task<> running = recordDownloadEnd(transport.downloadPackageObject(path, 1 << 20, sink), failure, finished);
    ASSERT_TRUE(waitUntil([&] { return storageRequests() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return transport.accessToken() != firstToken; }));
    ASSERT_FALSE(failure) << failure->toStdString();
    ASSERT_FALSE(finished) << "the download must still be running when the token is refreshed";
    // Team and administration calls still see a new session.
    EXPECT_NE(transport.sessionGeneration(), sessionGeneration);

    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_FALSE(failure) << failure.value_or(QString()).toStdString();
    EXPECT_EQ(sink.data(), bytes);
    EXPECT_EQ(storageRequests(), 1);
}

TEST_F(CloudDownloadTest, ADownloadSpanningASignInOfAnotherUserEndsAsAChangedAccount)
{
    timings.packageDownloadGap = 30s;
    SupabaseViewerCloudTransport &transport = start();
    server->addUser(QStringLiteral("bor@example.com"), kPassword);
    const QString path = objectPath(QStringLiteral("slow.zorvel"));
    server->putObject(path, patterned(100 * 1024));
    server->addFault(QStringLiteral("GET /storage/v1/object/zorvel-project-backups/") + path,
        DevCloudFault::of(Kind::stallAfter, 1024));
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    QCoro::Task<ViewerCloudDownloadResult> downloading = transport.downloadPackageObject(path, 1 << 20, sink);
    ASSERT_TRUE(waitUntil([&] { return storageRequests() == 1; }));
    EXPECT_TRUE(awaitBlocking(service->signIn(QStringLiteral("bor@example.com"), kPassword)));
    const Outcome outcome = outcomeOf(std::move(downloading));
    EXPECT_EQ(outcome.kind, QStringLiteral("team"));
    EXPECT_EQ(outcome.text, QStringLiteral("accountChanged"));
}
