// The real viewer, signed in against the loopback back end, running an Ovrik sync that the back end
// holds: a viewer killed meanwhile, also one killed before it began the request it took, leaves it
// for the next start to answer "pending" without running it; a viewer ended meanwhile answers it itself.

#include "cloud/viewer_cloud_configuration.h"
#include "cloud/viewer_session_storage.h"
#include "src/ovrik/viewer_ovrik_bridge_store.h"
#include "src/ovrik/windows_ovrik_bridge.h"
#include "tests/ovrik/ovrik_bridge_fixture.h"
#include "tests/support/build_paths.h"
#include "tests/support/ovrik_receipt_writes.h"
#include "tests/support/virtual_x_display.h"
#include "tests/workspace/dev_cloud_demo_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTest>

#include <QUuid>

#include <csignal>
#include <future>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using ovrik_fixture::utf8;

const QString kSyncRequestId = QStringLiteral("8e1f2a3b-4c5d-4e6f-8a7b-9c0d1e2f3a4b");
// Uploads of new revisions: only a sync makes them.
const QString kUploads = QStringLiteral("/storage/v1/object/zorvel-project-backups/");

class OvrikViewerProcessTest : public DevCloudSeededDemoFixture
{
protected:
    void SetUp() override
    {
        DevCloudSeededDemoFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        for (const char *folder : { "viewer-data", "viewer-run", "viewer-cache", "viewer-xdg-data" })
            ASSERT_TRUE(QDir(root.path()).mkpath(QString::fromLatin1(folder)));
        QFile::setPermissions(runFolder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // The viewer finds the demo account's session where it keeps it.
        const auto storage = awaitBlocking(ViewerSessionStorage::open(
            ViewerCloudConfiguration::sessionFolder(dataRoot()), ViewerCloudConfiguration::keyPrefix()));
        awaitBlocking(storage->write(
            ViewerCloudConfiguration::sessionKey(), QString::fromStdString(server->signIn(demo.userId).dump())));
        awaitBlocking(storage->dispose());
        // The Ovrik project is linked to the demo account's house.
        awaitBlocking(store().initialize());
        const Json record { { "connectionId", utf8(ovrik_fixture::kConnectionId) }, { "companyId", utf8(ovrik_fixture::kCompanyId) },
            { "sourceProjectId", utf8(ovrik_fixture::kProjectId) }, { "accountId", utf8(demo.userId) },
            { "zorvelProjectId", utf8(kHouse) }, { "roomMappings", Json::object() }, { "initialNameMatching", false } };
        awaitBlocking(store().saveGrants({ record }));
        writeSyncRequest(kSyncRequestId);
    }

    void writeSyncRequest(const QString &requestId) const
    {
        const Json request { { "schemaVersion", 1 }, { "requestId", utf8(requestId) }, { "action", "sync" },
            { "companyId", utf8(ovrik_fixture::kCompanyId) }, { "sourceProjectId", utf8(ovrik_fixture::kProjectId) },
            { "projectName", "Hiša Novak" },
            { "rooms", Json::array({ Json { { "id", "0a0a0a0a-0000-4000-a000-000000000001" },
                           { "name", "Ovrik shramba" }, { "sortOrder", 0 } } }) },
            { "connectionId", utf8(ovrik_fixture::kConnectionId) } };
        ovrik_fixture::writeFile(requestPath(requestId), ovrik_fixture::bytesOf(request));
    }

    void TearDown() override
    {
        for (const std::unique_ptr<QProcess> &viewer : viewers) {
            if (viewer->state() != QProcess::NotRunning) {
                viewer->kill();
                viewer->waitForFinished();
            }
        }
        DevCloudSeededDemoFixture::TearDown();
    }

    QString dataRoot() const { return QFileInfo(root.path() + QStringLiteral("/viewer-data")).canonicalFilePath(); }
    QString runFolder() const { return root.path() + QStringLiteral("/viewer-run"); }
    ViewerOvrikBridgeStore store() const { return ViewerOvrikBridgeStore(dataRoot()); }
    QString requestPath(const QString &requestId = kSyncRequestId) const
    {
        return store().requests() + u'/' + requestId + QStringLiteral(".json");
    }
    QString claimPath(const QString &requestId = kSyncRequestId) const
    {
        return store().folder() + QStringLiteral("/request-") + requestId + QStringLiteral(".lock");
    }

    Json receipt(const QString &requestId = kSyncRequestId) const
    {
        QFile file(store().requests() + u'/' + requestId + QStringLiteral(".receipt.json"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return Json::parse(file.readAll().toStdString(), nullptr, false);
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), root.path());
        environment.insert(QStringLiteral("LOCALAPPDATA"), dataRoot());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runFolder());
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), root.path() + QStringLiteral("/viewer-cache"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), root.path() + QStringLiteral("/viewer-xdg-data"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("ZORVEL_VIEWER_REDUCED_MOTION"), QStringLiteral("1"));
        environment.insert(QStringLiteral("ZORVEL_CLOUD_URL"), server->baseUrl().toString());
        environment.insert(QStringLiteral("ZORVEL_CLOUD_ANON_KEY"), server->anonKey());
        return display ? display->environment(environment) : environment;
    }

    // A viewer with its channel up; the test's event loop serves the back end meanwhile. With
    // `openFileLimit` it may hold no more open files than that.
    QProcess &startViewer(rlim_t openFileLimit = 0)
    {
        viewers.push_back(std::make_unique<QProcess>());
        QProcess &viewer = *viewers.back();
        viewer.setProcessEnvironment(environment());
        viewer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (openFileLimit > 0) {
            viewer.setChildProcessModifier([openFileLimit] {
                const rlimit limit { openFileLimit, openFileLimit };
                ::setrlimit(RLIMIT_NOFILE, &limit);
            });
        }
        viewer.start(QStringLiteral(ZORVEL_LOOPBACK_VIEWER_PROGRAM), QStringList {});
        EXPECT_TRUE(viewer.waitForStarted());
        const QString socket = WindowsOvrikBridge::socketPath(runFolder());
        EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(socket); }, 120000));
        return viewer;
    }

    // Ovrik starts the program with the request; it hands it to the running viewer and ends.
    void handOver(const QString &requestId = kSyncRequestId)
    {
        QProcess second;
        second.setProcessEnvironment(environment());
        second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        second.start(QStringLiteral(ZORVEL_LOOPBACK_VIEWER_PROGRAM), { QStringLiteral("--ovrik-bridge"), requestPath(requestId) });
        ASSERT_TRUE(second.waitForStarted());
        ASSERT_TRUE(ended(second));
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0);
    }

    // Whether `process` has ended within the wait; the test's event loop serves the back end meanwhile.
    static bool ended(QProcess &process)
    {
        return QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 120000);
    }

    // Sends `signal` to a viewer; whether it has ended.
    static bool endWith(QProcess &viewer, int signal)
    {
        return ::kill(pid_t(viewer.processId()), signal) == 0 && ended(viewer);
    }

    // The uploads of new revisions received so far.
    qsizetype uploads() const
    {
        qsizetype count = 0;
        for (const DevCloudRequest &request : server->requestsTo(kUploads))
            count += request.method == "POST" ? 1 : 0;
        return count;
    }

    // The revisions of the linked project.
    int revisions() const
    {
        int count = 0;
        for (const Json &row : server->rows(QStringLiteral("zorvel_project_backups")))
            count += row.value("project_id", std::string()) == utf8(kHouse) ? 1 : 0;
        return count;
    }

    // A viewer given the sync, which is under way once the back end holds its upload (for longer
    // than the test runs).
    QProcess &startViewerWithHeldSync()
    {
        DevCloudFault held = DevCloudFault::of(DevCloudFault::Kind::delay);
        held.delayMs = 600000;
        server->addFault(QStringLiteral("POST ") + kUploads + u'*', held);
        QProcess &viewer = startViewer();
        handOver();
        EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(claimPath()) && uploads() > 0; }, 120000));
        return viewer;
    }

    // Ovrik's start repeats the request until the viewer has not been too busy to take it.
    Json handOverUntilTaken(ReceiptWrites &writes, const QString &requestId = kSyncRequestId)
    {
        for (int attempt = 0; attempt < 20; ++attempt) {
            const int before = writes.of(requestId);
            handOver(requestId);
            if (!QTest::qWaitFor([&] { return writes.of(requestId) > before; }, 120000))
                return {};
            if (receipt(requestId).value("code", "") != "busy")
                break;
        }
        return receipt(requestId);
    }

    // The claim files in the bridge folder.
    qsizetype claimFiles() const
    {
        return QDir(store().folder()).entryList({ QStringLiteral("request-*.lock") }, QDir::AllEntries | QDir::System).size();
    }

    static qsizetype openDescriptors(const QProcess &process)
    {
        return QDir(QStringLiteral("/proc/%1/fd").arg(process.processId())).entryList(QDir::AllEntries | QDir::System).size();
    }

    static void expectPendingForRepeat(const Json &receipt)
    {
        ASSERT_TRUE(receipt.is_object());
        EXPECT_EQ(receipt.value("status", ""), "pending");
        EXPECT_EQ(receipt.value("code", ""), "cloud_unavailable");
        EXPECT_NE(receipt.value("message", "").find("Ovrik bo zahtevo ponovil."), std::string::npos);
    }

    std::vector<std::unique_ptr<QProcess>> viewers;
    // A real screen with a window manager, for the tests that close the window as a user does.
    std::unique_ptr<VirtualXDisplay> display;
};

} // namespace

TEST_F(OvrikViewerProcessTest, ASyncOfAKilledViewerIsAnsweredPendingByTheNextStartAndItsRepeatRunsOnce)
{
    ReceiptWrites writes(store().requests());
    ASSERT_TRUE(writes.watching);
    QProcess &first = startViewerWithHeldSync();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(endWith(first, SIGKILL));
    EXPECT_EQ(writes.of(kSyncRequestId), 0);
    ASSERT_TRUE(QFileInfo::exists(claimPath())) << "the killed viewer's claim is left";
    const qsizetype uploadsBefore = uploads();
    const int revisionsBefore = revisions();

    // The next start, a plain one: the request gets its one "pending" receipt and is not run.
    QProcess &next = startViewer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return receipt().is_object(); }, 120000));
    expectPendingForRepeat(receipt());
    // The claim goes right after the answer.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(claimPath()); }, 120000));
    EXPECT_EQ(writes.of(kSyncRequestId), 1);
    EXPECT_EQ(uploads(), uploadsBefore);

    // Ovrik repeats it: it runs once and is synced.
    handOver();
    ASSERT_TRUE(QTest::qWaitFor([&] { return receipt().value("status", "") == "synced"; }, 120000))
        << receipt().dump();
    EXPECT_EQ(writes.of(kSyncRequestId), 2);
    EXPECT_EQ(revisions(), revisionsBefore + 1);
    EXPECT_EQ(next.state(), QProcess::Running);
    ASSERT_TRUE(endWith(next, SIGTERM));
    EXPECT_EQ(next.exitCode(), 0);
    EXPECT_EQ(writes.of(kSyncRequestId), 2);
}

TEST_F(OvrikViewerProcessTest, AViewerEndedDuringASyncAnswersItPendingOnce)
{
    ReceiptWrites writes(store().requests());
    ASSERT_TRUE(writes.watching);
    QProcess &viewer = startViewerWithHeldSync();
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(writes.of(kSyncRequestId), 0);
    ASSERT_TRUE(endWith(viewer, SIGTERM));
    EXPECT_EQ(viewer.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(viewer.exitCode(), 0);

    EXPECT_EQ(writes.of(kSyncRequestId), 1);
    expectPendingForRepeat(receipt());
    EXPECT_FALSE(QFileInfo::exists(claimPath()));

    // The next start finds nothing left to answer.
    QProcess &next = startViewer();
    ASSERT_TRUE(endWith(next, SIGTERM));
    EXPECT_EQ(writes.of(kSyncRequestId), 1);
}

TEST_F(OvrikViewerProcessTest, AWindowClosedDuringASyncAnswersItPendingOnce)
{
    display = std::make_unique<VirtualXDisplay>();
    if (!display->usable())
        GTEST_SKIP() << "needs Xvfb, openbox and xdotool";
    ReceiptWrites writes(store().requests());
    ASSERT_TRUE(writes.watching);
    QProcess &viewer = startViewerWithHeldSync();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(display->closeWindowOf(viewer.processId()));
    ASSERT_TRUE(ended(viewer));
    EXPECT_EQ(viewer.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(viewer.exitCode(), 0);
    EXPECT_EQ(writes.of(kSyncRequestId), 1);
    expectPendingForRepeat(receipt());
    EXPECT_FALSE(QFileInfo::exists(claimPath()));
}

TEST_F(OvrikViewerProcessTest, ARequestTakenWhileTheViewerStartsIsLeftToTheNextStartWhenTheViewerIsKilled)
{
    ReceiptWrites writes(store().requests());
    ASSERT_TRUE(writes.watching);
    DevCloudFault held = DevCloudFault::of(DevCloudFault::Kind::delay);
    held.delayMs = 600000;
    server->addFault(QStringLiteral("POST ") + kUploads + u'*', held);
    // Handed over as soon as the channel is up, while the viewer is still starting, and killed the
    // moment the hand-over has ended: the viewer said it took the request.
    QProcess &first = startViewer();
    handOver();
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(QFileInfo::exists(claimPath())) << "taken before it was answered";
    ASSERT_TRUE(endWith(first, SIGKILL));
    EXPECT_EQ(writes.of(kSyncRequestId), 0);

    QProcess &next = startViewer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return receipt().is_object(); }, 120000));
    expectPendingForRepeat(receipt());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(claimPath()); }, 120000));
    ASSERT_TRUE(endWith(next, SIGTERM));
    EXPECT_EQ(next.exitCode(), 0);
    EXPECT_EQ(writes.of(kSyncRequestId), 1);
}

TEST_F(OvrikViewerProcessTest, RefusedRequestsLetGoOfTheirClaimsAtOnceSoAViewerLeftOpenKeepsAnswering)
{
    // The usual desktop limit; the refused requests are more than it.
    constexpr rlim_t kDesktopFileLimit = 1024;
    constexpr int kRefused = 1100;
    ReceiptWrites writes(store().requests());
    ASSERT_TRUE(writes.watching);
    QProcess &viewer = startViewer(kDesktopFileLimit);
    ASSERT_FALSE(HasFailure());
    // At rest once it has run a request: its connections to the back end are open.
    ASSERT_EQ(handOverUntilTaken(writes).value("status", ""), "synced");
    const qsizetype restingClaims = 0;
    ASSERT_TRUE(QTest::qWaitFor([&] { return claimFiles() == restingClaims; }, 120000));
    const qsizetype restingDescriptors = openDescriptors(viewer);

    // Each refused when its file is read, as Ovrik's retries after a schema change would be.
    const QByteArray kinds[] = { QByteArray("{not a request"), QByteArray(),
        QByteArray(R"({"schemaVersion":2,"requestId":"00000000-0000-4000-8000-000000000000","action":"sync"})") };
    QStringList refused;
    for (int i = 0; i < kRefused; ++i) {
        refused.append(requestPath(QUuid::createUuid().toString(QUuid::WithoutBraces)));
        ovrik_fixture::writeFile(refused.back(), kinds[i % 3]);
    }
    // Handed over as Ovrik's starts do, one after another; the test's loop serves the back end meanwhile.
    auto handing = std::async(std::launch::async, [&] {
        int confirmed = 0;
        for (const QString &path : refused) {
            confirmed += WindowsOvrikBridge::forward(runFolder(), { path, true }, std::chrono::seconds(60))
                    == WindowsOvrikBridge::Handover::confirmed
                ? 1
                : 0;
        }
        return confirmed;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return handing.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 600000));
    EXPECT_EQ(handing.get(), kRefused);
    // Every one is answered "error", once.
    const auto receipts = [&] {
        return QDir(store().requests()).entryList({ QStringLiteral("*.receipt.json") }, QDir::Files).size();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return receipts() >= kRefused + 1; }, 600000)) << receipts();
    for (const QString &path : refused) {
        const QString requestId = QFileInfo(path).completeBaseName();
        EXPECT_EQ(writes.of(requestId), 1) << requestId.toStdString();
        EXPECT_EQ(receipt(requestId).value("status", ""), "error") << requestId.toStdString();
    }

    // A valid request still runs, and nothing of the refused ones is held.
    EXPECT_EQ(handOverUntilTaken(writes).value("status", ""), "synced") << receipt().dump();
    // The run's claim goes right after its receipt.
    EXPECT_TRUE(QTest::qWaitFor([&] { return claimFiles() == restingClaims; }, 120000)) << claimFiles();
    // The back end's connections may differ by a few; a claim kept for each would be a thousand.
    EXPECT_LE(openDescriptors(viewer), restingDescriptors + 8) << restingDescriptors;
    EXPECT_EQ(viewer.state(), QProcess::Running);
}

TEST_F(OvrikViewerProcessTest, AStartAfterAKilledViewerRemovesWhatItLeftInTheTemporaryFolderButNotWhatALivingOneUses)
{
    const auto folders = [&] {
        const QStringList names = QDir(root.path()).entryList({ QStringLiteral("zorvel-*") }, QDir::Dirs);
        return QSet<QString>(names.cbegin(), names.cend());
    };
    const auto opened = [&](const QString &folder) {
        return QFileInfo::exists(root.path() + u'/' + folder + QStringLiteral("/manifest.json"));
    };
    const QSet<QString> before = folders();
    // Killed with its edits unsaved: the sync's project is open and its new revision written, the
    // upload held. (Folders it makes and removes by itself meanwhile may come and go.)
    QProcess &killed = startViewerWithHeldSync();
    ASSERT_FALSE(HasFailure());
    const QSet<QString> killedOnes = folders() - before;
    // Another viewer lives on with a project open.
    QProcess &living = *viewers.emplace_back(std::make_unique<QProcess>());
    living.setProcessEnvironment(environment());
    living.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    living.start(QStringLiteral(ZORVEL_LOOPBACK_VIEWER_PROGRAM), { builtSampleProject() });
    ASSERT_TRUE(living.waitForStarted());
    QString livingProject;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (const QString &folder : folders() - before - killedOnes)
            if (opened(folder))
                livingProject = folder;
        return !livingProject.isEmpty();
    }, 120000));
    ASSERT_TRUE(endWith(killed, SIGKILL));
    const QSet<QString> left = killedOnes & folders();
    EXPECT_GE(left.size(), 2) << "its project and its revision are left";

    // The next start, once it has shown its window and ended.
    QProcess next;
    QProcessEnvironment environment = this->environment();
    environment.insert(QStringLiteral("ZORVEL_EXIT_AFTER_FIRST_FRAME"), QStringLiteral("1"));
    next.setProcessEnvironment(environment);
    next.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    next.start(QStringLiteral(ZORVEL_LOOPBACK_VIEWER_PROGRAM), QStringList {});
    ASSERT_TRUE(next.waitForStarted());
    ASSERT_TRUE(ended(next));
    EXPECT_EQ(next.exitCode(), 0);
    EXPECT_EQ(left & folders(), QSet<QString> {});
    EXPECT_TRUE(opened(livingProject)) << livingProject.toStdString();
    EXPECT_EQ(living.state(), QProcess::Running);
}
