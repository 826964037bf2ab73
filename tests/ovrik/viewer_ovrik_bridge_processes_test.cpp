// Several processes on one bridge folder: requests run at once in two processes keep every record of
// the connection store, and a request claimed by a process is not run elsewhere until that process
// is gone. The other processes are this test program again, running one of the "child" tests below
// (which do nothing when started as tests).

#include "tests/ovrik/ovrik_service_fixture.h"
#include "tests/support/child_test_process.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace ovrik_service_fixture;

namespace {

const char *const kChildVariable = "ZORVEL_OVRIK_CHILD";

// This program started again to run one child test with `task`.
struct ChildProcess : ChildTestProcess
{
    ChildProcess(const char *test, const QStringList &task)
        : ChildTestProcess(kChildVariable, test, task)
    {
    }
};

// The task of a child; empty when this process is no child.
QStringList childTask()
{
    return ChildTestProcess::task(kChildVariable);
}

// The connect request number `index` of group `group`, for a source project of its own.
Json numberedConnect(int group, int index)
{
    Json value = connectRequest(numberedUuid(group * 0x1000 + index));
    value["sourceProjectId"] = utf8(numberedUuid(0x100000 + group * 0x1000 + index));
    return value;
}

constexpr int kRequestsPerProcess = 12;

} // namespace

// Child: connects `count` source projects of group `group` against the bridge folder under `root`,
// each with a new cloud project.
TEST_F(OvrikServiceTest, ChildConnectsItsGroupOfProjects)
{
    const QStringList task = childTask();
    if (task.size() != 3)
        GTEST_SKIP() << "runs only as a child of the process tests";
    store = std::make_shared<ViewerOvrikBridgeStore>(task[0]);
    acceptCreates();
    makeService();
    const int group = task[1].toInt();
    for (int index = 0; index < task[2].toInt(); ++index)
        ASSERT_EQ(handle(numberedConnect(group, index)), kConnected) << index;
}

// Child: claims the request and holds the claim until it is killed.
TEST(OvrikBridgeChild, HoldsAClaim)
{
    const QStringList task = childTask();
    if (task.size() != 2)
        GTEST_SKIP() << "runs only as a child of the process tests";
    const ViewerOvrikBridgeStore store(task[0]);
    const std::unique_ptr<ViewerOvrikBridgeStore::Claim> claim = store.claim(task[1]);
    ASSERT_TRUE(claim);
    std::printf("claimed\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}

// Child: takes the connection store's lock, as a viewer that writes the store does, and holds it
// until it is killed.
TEST(OvrikBridgeChild, HoldsTheStoreLock)
{
    const QStringList task = childTask();
    if (task.size() != 1 || !task[0].endsWith(QStringLiteral(".lock")))
        GTEST_SKIP() << "runs only as a child of the process tests";
    const int descriptor = ::open(QFile::encodeName(task[0]).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(::flock(descriptor, LOCK_EX | LOCK_NB), 0);
    std::printf("locked\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}

TEST_F(OvrikServiceTest, TwoProcessesConnectingAtOnceLoseAndDoubleNoRecord)
{
    ChildProcess first("OvrikServiceTest.ChildConnectsItsGroupOfProjects",
        { root, QStringLiteral("1"), QString::number(kRequestsPerProcess) });
    ChildProcess second("OvrikServiceTest.ChildConnectsItsGroupOfProjects",
        { root, QStringLiteral("2"), QString::number(kRequestsPerProcess) });
    ASSERT_TRUE(first.succeeded());
    ASSERT_TRUE(second.succeeded());

    const QList<Json> stored = records();
    ASSERT_EQ(stored.size(), 2 * kRequestsPerProcess);
    QSet<QString> connections;
    QSet<QString> sources;
    for (const Json &record : stored) {
        connections.insert(QString::fromStdString(record.at("connectionId").get<std::string>()));
        sources.insert(QString::fromStdString(record.at("sourceProjectId").get<std::string>()));
        // Each record went through all of its request's writes: connected, mapped and finished.
        EXPECT_EQ(record.at("completed").size(), 1u);
        EXPECT_EQ(record.at("roomMappings").size(), 3u);
        EXPECT_EQ(record.at("initialNameMatching"), false);
    }
    EXPECT_EQ(connections.size(), 2 * kRequestsPerProcess);
    for (int group : { 1, 2 }) {
        for (int index = 0; index < kRequestsPerProcess; ++index) {
            const Json request = numberedConnect(group, index);
            EXPECT_TRUE(sources.contains(QString::fromStdString(request.at("sourceProjectId").get<std::string>())));
            EXPECT_EQ(receiptOutcome(request), kConnected);
        }
    }
}

TEST_F(OvrikServiceTest, ARequestClaimedByAnotherProcessRunsOnlyOnceThatProcessIsGone)
{
    cloud->library.projects = { cloudProject(kLinkedProjectId, QStringLiteral("Hiša Novak")) };
    saveRecords({ connection() });
    const Json request = syncRequest();
    put(request);

    ChildProcess holder("OvrikBridgeChild.HoldsAClaim", { root, kRequestId });
    ASSERT_TRUE(holder.process.waitForReadyRead(120000));
    ASSERT_EQ(holder.process.readAllStandardOutput(), "claimed\n");

    // Claimed elsewhere: this process runs nothing and writes no receipt.
    EXPECT_FALSE(store->claim(kRequestId));
    makeService();
    awaitBlocking(service->handle(requestFile(request), false));
    EXPECT_EQ(receiptOutcome(request), QStringLiteral("no receipt"));
    EXPECT_TRUE(cloud->downloads.isEmpty());
    EXPECT_EQ(busyQuestions, QStringList());

    // Killed, the holder's claim goes with it.
    holder.process.kill();
    ASSERT_TRUE(holder.process.waitForFinished(120000));
    {
        const std::unique_ptr<ViewerOvrikBridgeStore::Claim> claim = store->claim(kRequestId);
        EXPECT_TRUE(claim);
        EXPECT_FALSE(store->claim(kRequestId)) << "a claim held in this process refuses another one";
    }
    EXPECT_NE(handle(request), QStringLiteral("no receipt"));
}

TEST_F(OvrikServiceTest, AStoreThatAnotherViewerKeepsLockedIsNamedInThePendingReceipt)
{
    // The store's wait for its lock runs out at once.
    store = std::make_shared<ViewerOvrikBridgeStore>(
        root, ViewerOvrikBridgeStore::FileSteps { .wait = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; } });
    acceptCreates();
    const Json request = connectRequest();

    ChildProcess holder("OvrikBridgeChild.HoldsTheStoreLock", { store->folder() + QStringLiteral("/connections-v1.json.lock") });
    ASSERT_TRUE(holder.process.waitForReadyRead(120000));
    ASSERT_EQ(holder.process.readAllStandardOutput(), "locked\n");
    EXPECT_EQ(handle(request), pending("busy",
        u"Drugo okno Zorvel Viewerja trenutno zapisuje povezave Ovrik. Ovrik bo zahtevo ponovil."));
    EXPECT_TRUE(records().isEmpty());

    // Once that viewer is gone, Ovrik's repetition connects the project.
    holder.process.kill();
    ASSERT_TRUE(holder.process.waitForFinished(120000));
    EXPECT_EQ(handle(request), kConnected);
    EXPECT_EQ(records().size(), 1);
}
