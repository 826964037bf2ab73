// Claims left by a process that died while it ran a request: the request gets one "pending" answer
// and is never run; a claim that is held, being made or excepted is left alone.

#include "tests/ovrik/ovrik_bridge_fixture.h"
#include "tests/support/child_test_process.h"

#include <csignal>

using namespace ovrik_fixture;

namespace {

const char *const kHolderVariable = "ZORVEL_OVRIK_CLAIM_HOLDER";
const Json kInterrupted { { "status", "pending" }, { "code", "cloud_unavailable" }, { "message", "ponovil" } };

QString claimFile(const ViewerOvrikBridgeStore &store, const QString &requestId)
{
    return store.folder() + QStringLiteral("/request-") + requestId + QStringLiteral(".lock");
}

} // namespace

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
