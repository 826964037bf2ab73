// Claims left by a process that died while it ran a request: the request gets one "pending" answer
// and is never run; a claim that is held, being made or excepted is left alone.

#include "src/ovrik/viewer_ovrik_bridge_service.h"
#include "src/ovrik/windows_ovrik_bridge.h"
#include "tests/ovrik/ovrik_bridge_fixture.h"
#include "tests/support/child_test_process.h"
#include "tests/support/dead_process.h"
#include "tests/support/ovrik_receipt_writes.h"

#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <future>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace ovrik_fixture;

namespace {

const char *const kHolderVariable = "ZORVEL_OVRIK_CLAIM_HOLDER";
const char *const kTakerVariable = "ZORVEL_OVRIK_REQUEST_TAKER";
const Json kInterrupted { { "status", "pending" }, { "code", "cloud_unavailable" }, { "message", "ponovil" } };

QString claimFile(const ViewerOvrikBridgeStore &store, const QString &requestId)
{
    return store.folder() + QStringLiteral("/request-") + requestId + QStringLiteral(".lock");
}

// Whether a process other than the holder could lock the claim file now.
bool lockableFromElsewhere(const QString &path)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    if (descriptor < 0)
        return true;
    const bool free = ::flock(descriptor, LOCK_EX | LOCK_NB) == 0;
    ::close(descriptor);
    return free;
}

} // namespace

// Child: owns the channel in the folder of its task, not ready yet, and takes the request its own
// second thread hands over; killed as soon as the hand-over is confirmed.
TEST(OvrikClaimHolderChild, TakesAHandedOverRequestAndIsKilled)
{
    const QStringList task = ChildTestProcess::task(kTakerVariable);
    if (task.size() != 2)
        GTEST_SKIP() << "runs only as a child of the stranded-claim tests";
    WindowsOvrikBridge channel(task[0]);
    ASSERT_TRUE(channel.listen());
    ViewerOvrikBridgeService::holdTakenRequests(channel, ViewerOvrikBridgeStore());
    std::future<WindowsOvrikBridge::Handover> handingOver = std::async(std::launch::async,
        [&task] { return WindowsOvrikBridge::forward(task[0], WindowsOvrikBridgeLaunch { task[1], false }); });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return handingOver.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 120000));
    ASSERT_EQ(handingOver.get(), WindowsOvrikBridge::Handover::confirmed);
    ::raise(SIGKILL);
}

// Child: claims the request of its task in the bridge folder of its LOCALAPPDATA, then dies at once.
TEST(OvrikClaimHolderChild, ClaimsARequestAndIsKilled)
{
    const QStringList task = ChildTestProcess::task(kHolderVariable);
    if (task.size() != 1)
        GTEST_SKIP() << "runs only as a child of the stranded-claim tests";
    const ViewerOvrikBridgeStore store;
    const std::unique_ptr<ViewerOvrikBridgeStore::Claim> claim = store.claim(task[0]);
    ASSERT_TRUE(claim);
    ::raise(SIGKILL);
}

TEST_F(OvrikBridgeTest, AClaimWhoseHolderDiedGetsOnePendingAnswerUnlessItHasOneOrIsExcepted)
{
    struct Case
    {
        const char *name;
        bool requestThere;
        bool receiptBefore;
        bool excepted;
        bool answered;
        bool claimLeft;
    };
    const Case cases[] = {
        { "no receipt yet", true, false, false, true, false },
        { "a receipt already", true, true, false, false, false },
        { "its request file gone", false, false, false, false, false },
        { "the starting process's own request", true, false, true, false, true },
    };
    prepare();
    const QByteArray earlier = "{\"schemaVersion\":1,\"status\":\"synced\"}";
    for (const Case &entry : cases) {
        SCOPED_TRACE(entry.name);
        const QString receipt = requestPath(kRequestId + QStringLiteral(".receipt.json"));
        QFile::remove(receipt);
        QFile::remove(requestPath(kRequestId + QStringLiteral(".json")));
        if (entry.requestThere)
            writeFile(requestPath(kRequestId + QStringLiteral(".json")), bytesOf(openRequest()));
        if (entry.receiptBefore)
            writeFile(receipt, earlier);

        ChildTestProcess holder(kHolderVariable, "OvrikClaimHolderChild.ClaimsARequestAndIsKilled", { kRequestId });
        ASSERT_TRUE(holder.process.waitForFinished(120000));
        ASSERT_EQ(holder.process.exitStatus(), QProcess::CrashExit);
        ASSERT_TRUE(QFileInfo::exists(claimFile(m_store, kRequestId)));

        const QStringList answered = m_store.answerStrandedClaims(kInterrupted, entry.excepted ? kRequestId : QString());
        EXPECT_EQ(answered, entry.answered ? QStringList { kRequestId } : QStringList {});
        EXPECT_EQ(QFileInfo::exists(claimFile(m_store, kRequestId)), entry.claimLeft);
        if (entry.answered) {
            const Json written = Json::parse(readFile(receipt).toStdString());
            EXPECT_EQ(written.value("requestId", ""), utf8(kRequestId));
            EXPECT_EQ(written.value("status", ""), "pending");
            EXPECT_EQ(written.value("message", ""), "ponovil");
        } else {
            EXPECT_EQ(readFile(receipt), entry.receiptBefore ? earlier : QByteArray());
        }
        // A second look finds nothing more to answer.
        EXPECT_TRUE(m_store.answerStrandedClaims(kInterrupted).isEmpty() || entry.excepted);
        QFile::remove(claimFile(m_store, kRequestId));
    }
}

TEST_F(OvrikBridgeTest, AClaimThatIsHeldOrBeingMadeIsNoStrandedOne)
{
    prepare();
    writeFile(requestPath(kRequestId + QStringLiteral(".json")), bytesOf(openRequest()));
    writeFile(requestPath(kOtherRequestId + QStringLiteral(".json")), bytesOf(openRequest()));
    {
        const std::unique_ptr<ViewerOvrikBridgeStore::Claim> held = m_store.claim(kRequestId);
        ASSERT_TRUE(held);
        // Made by a claimer that has not locked it yet: it names no holder.
        writeFile(claimFile(m_store, kOtherRequestId), {});
        EXPECT_TRUE(m_store.answerStrandedClaims(kInterrupted).isEmpty());
        EXPECT_TRUE(QFileInfo::exists(claimFile(m_store, kRequestId)));
        EXPECT_TRUE(QFileInfo::exists(claimFile(m_store, kOtherRequestId)));
    }
    // A claim that ends goes with its file.
    EXPECT_FALSE(QFileInfo::exists(claimFile(m_store, kRequestId)));
    EXPECT_FALSE(QFileInfo::exists(requestPath(kRequestId + QStringLiteral(".receipt.json"))));
    EXPECT_FALSE(QFileInfo::exists(requestPath(kOtherRequestId + QStringLiteral(".receipt.json"))));
}

TEST_F(OvrikBridgeTest, ATakenRequestIsHeldUntilAClaimHereTakesItOverOrTheProcessEnds)
{
    prepare();
    const QString request = requestPath(kRequestId + QStringLiteral(".json"));
    const QString other = requestPath(kOtherRequestId + QStringLiteral(".json"));
    writeFile(request, bytesOf(openRequest()));
    const QString receipt = requestPath(kRequestId + QStringLiteral(".receipt.json"));

    // Nothing is held for what is no request file of the folder.
    EXPECT_FALSE(m_store.hold(bridge() + QStringLiteral("/") + kRequestId + QStringLiteral(".json")));
    EXPECT_FALSE(m_store.hold(other));
    EXPECT_TRUE(QDir(bridge()).entryList({ QStringLiteral("request-*.lock") }, QDir::Files).isEmpty());

    // A viewer that dies after it answered a hand-over, before anything ran the request, leaves it
    // to the next start, which answers it.
    {
        QTemporaryDir channelFolder;
        ChildTestProcess taker(kTakerVariable, "OvrikClaimHolderChild.TakesAHandedOverRequestAndIsKilled",
            { channelFolder.path(), request });
        ASSERT_TRUE(taker.process.waitForFinished(120000));
        ASSERT_EQ(taker.process.exitStatus(), QProcess::CrashExit);
    }
    EXPECT_EQ(m_store.answerStrandedClaims(kInterrupted), QStringList { kRequestId });
    EXPECT_EQ(Json::parse(readFile(receipt).toStdString()).value("status", ""), "pending");
    QFile::remove(receipt);

    // Held here: no other process can claim it; the first claim here takes it over and it goes with
    // that claim.
    ASSERT_TRUE(m_store.hold(request));
    EXPECT_TRUE(m_store.hold(request));
    EXPECT_FALSE(lockableFromElsewhere(claimFile(m_store, kRequestId)));
    EXPECT_TRUE(m_store.answerStrandedClaims(kInterrupted).isEmpty());
    {
        const std::unique_ptr<ViewerOvrikBridgeStore::Claim> claim = ViewerOvrikBridgeStore(m_root).claim(kRequestId);
        ASSERT_TRUE(claim);
        EXPECT_FALSE(m_store.claim(kRequestId));
        EXPECT_FALSE(lockableFromElsewhere(claimFile(m_store, kRequestId)));
    }
    EXPECT_FALSE(QFileInfo::exists(claimFile(m_store, kRequestId)));

    // A process about to end answers what it still holds, once: "pending" where no receipt is, nothing
    // where one is; nothing here answers those requests again.
    writeFile(other, bytesOf(openRequest()));
    const QByteArray earlier = "{\"schemaVersion\":1,\"status\":\"synced\"}";
    writeFile(requestPath(kOtherRequestId + QStringLiteral(".receipt.json")), earlier);
    ASSERT_TRUE(m_store.hold(request));
    ASSERT_TRUE(m_store.hold(other));
    ReceiptWrites writes(requests());
    ASSERT_TRUE(writes.watching);
    ViewerOvrikBridgeStore::answerHeld(kInterrupted);
    ViewerOvrikBridgeStore::answerHeld(kInterrupted);
    const Json written = Json::parse(readFile(receipt).toStdString());
    EXPECT_EQ(written.value("requestId", ""), utf8(kRequestId));
    EXPECT_EQ(written.value("status", ""), "pending");
    EXPECT_EQ(readFile(requestPath(kOtherRequestId + QStringLiteral(".receipt.json"))), earlier);
    EXPECT_FALSE(m_store.claim(kRequestId));
    EXPECT_FALSE(m_store.claim(kOtherRequestId));
    EXPECT_EQ(writes.of(kRequestId), 1);
    EXPECT_EQ(writes.of(kOtherRequestId), 0);
}

TEST_F(OvrikBridgeTest, AHandedOverRequestIsLeftWhileItsOwnerRunsAndAnsweredOnceItHasGone)
{
    prepare();
    const QString request = requestPath(kRequestId + QStringLiteral(".json"));
    writeFile(request, bytesOf(openRequest()));
    // The channel's owner, as far as the mark is concerned.
    QProcess owner;
    owner.start(QStringLiteral("sleep"), { QStringLiteral("600") });
    ASSERT_TRUE(owner.waitForStarted());

    const std::optional<OvrikProcessIdentity> ownerProcess = OvrikProcessIdentity::of(owner.processId());
    ASSERT_TRUE(ownerProcess);
    ASSERT_TRUE(m_store.markHandOver(request, *ownerProcess).has_value());
    EXPECT_TRUE(lockableFromElsewhere(claimFile(m_store, kRequestId))) << "the owner can take it over";
    EXPECT_TRUE(m_store.answerStrandedClaims(kInterrupted).isEmpty());
    // The owner reads it: the claim is its own from then on.
    {
        const std::unique_ptr<ViewerOvrikBridgeStore::Claim> taken = m_store.claim(kRequestId);
        ASSERT_TRUE(taken);
        EXPECT_FALSE(m_store.markHandOver(request, *ownerProcess).has_value()) << "held: nothing is marked";
    }
    EXPECT_FALSE(QFileInfo::exists(claimFile(m_store, kRequestId)));

    // Handed over again, and the owner ends without reading it.
    ASSERT_TRUE(m_store.markHandOver(request, *ownerProcess).has_value());
    owner.kill();
    ASSERT_TRUE(owner.waitForFinished());
    EXPECT_EQ(m_store.answerStrandedClaims(kInterrupted), QStringList { kRequestId });
    EXPECT_TRUE(m_store.answerStrandedClaims(kInterrupted).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(claimFile(m_store, kRequestId)));
}

TEST_F(OvrikBridgeTest, AStartTakesItsMarkBackOnlyWhileNobodyHasTakenIt)
{
    enum class Meanwhile { nothing, ownerTookIt, ownerAnsweredIt, answeredAsStranded, markedAgain };
    struct TakeBackCase
    {
        const char *name;
        Meanwhile meanwhile;
        bool takenBack;
    };
    const TakeBackCase cases[] = {
        { "nobody touched it", Meanwhile::nothing, true },
        { "the owner read the line and holds it", Meanwhile::ownerTookIt, false },
        { "the owner answered it as it ended", Meanwhile::ownerAnsweredIt, false },
        { "a start answered it, its owner gone", Meanwhile::answeredAsStranded, false },
        { "answered, and marked again by another start", Meanwhile::markedAgain, false },
    };
    prepare();
    const QString request = requestPath(kRequestId + QStringLiteral(".json"));
    const QString receipt = requestPath(kRequestId + QStringLiteral(".receipt.json"));
    writeFile(request, bytesOf(openRequest()));
    for (const TakeBackCase &entry : cases) {
        SCOPED_TRACE(entry.name);
        QFile::remove(receipt);
        // This process as the owner, or an owner that has gone.
        const OvrikProcessIdentity owner = entry.meanwhile == Meanwhile::answeredAsStranded
            ? OvrikProcessIdentity { deadProcessId(), 1 }
            : OvrikProcessIdentity::current();
        const std::optional<ViewerOvrikBridgeStore::HandOverMark> mark = m_store.markHandOver(request, owner);
        ASSERT_TRUE(mark.has_value());
        std::unique_ptr<ViewerOvrikBridgeStore::Claim> ownersClaim;
        switch (entry.meanwhile) {
        case Meanwhile::nothing:
            break;
        case Meanwhile::ownerTookIt:
            ownersClaim = ViewerOvrikBridgeStore(m_root).claim(kRequestId);
            ASSERT_TRUE(ownersClaim);
            break;
        case Meanwhile::ownerAnsweredIt:
            ASSERT_EQ(m_store.answerUnreadHandOvers(kInterrupted, owner), QStringList { kRequestId });
            break;
        case Meanwhile::answeredAsStranded:
            ASSERT_EQ(m_store.answerStrandedClaims(kInterrupted), QStringList { kRequestId });
            break;
        case Meanwhile::markedAgain:
            ASSERT_EQ(m_store.answerUnreadHandOvers(kInterrupted, owner), QStringList { kRequestId });
            writeFile(claimFile(m_store, kRequestId), QByteArray::number(deadProcessId()) + " 1 1\n");
            break;
        }
        EXPECT_EQ(m_store.takeBackHandOver(*mark), entry.takenBack);
        // Taken back, it is held here as a claim of this process; otherwise it is left as it was.
        EXPECT_EQ(lockableFromElsewhere(claimFile(m_store, kRequestId)), !entry.takenBack && !ownersClaim);
        if (entry.takenBack) {
            EXPECT_TRUE(m_store.answerUnreadHandOvers(kInterrupted, owner).isEmpty());
            EXPECT_TRUE(m_store.claim(kRequestId));
        }
        ownersClaim.reset();
        QFile::remove(claimFile(m_store, kRequestId));
    }
}
