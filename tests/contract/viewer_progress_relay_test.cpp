// Counts noted on worker threads reach their listener on the application's thread only, the last
// count included, and nothing after the relay is closed.

#include "contract/viewer_progress_relay.h"
#include "tests/support/event_loop_wait.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// What the listener has seen. Both members are written without a lock, which holds only as long as
// the relay calls on a single thread.
struct Heard
{
    std::vector<qint64> counts;
    bool offThread = false;
};

// The listener keeps a reference, so the Heard must outlive the last delivery.
std::shared_ptr<ViewerProgressRelay> relayInto(Heard &heard)
{
    return ViewerProgressRelay::create([&heard](qint64 count) {
        // Once true it stays true, so one call on a wrong thread can't be hidden by later ones.
        heard.offThread = heard.offThread || QThread::currentThread() != QCoreApplication::instance()->thread();
        heard.counts.push_back(count);
    });
}

TEST(ViewerProgressRelayTest, CountsAddedOnSeveralThreadsAreHeardOnTheApplicationThreadUpToTheirSum)
{
    Heard heard;
    const std::shared_ptr<ViewerProgressRelay> relay = relayInto(heard);
    constexpr int kThreads = 3;
    constexpr int kAdds = 2000;
    std::vector<std::thread> writers;
    for (int thread = 0; thread < kThreads; ++thread)
        writers.emplace_back([relay] {
            for (int add = 0; add < kAdds; ++add)
                relay->add(7);
        });
    for (std::thread &writer : writers)
        writer.join();
    constexpr qint64 kTotal = qint64(kThreads) * kAdds * 7;
    // Deliveries need a running event loop. The last one must carry the full sum, 3 * 2000 * 7 =
    // 42000.
    ASSERT_TRUE(waitUntil([&] { return !heard.counts.empty() && heard.counts.back() == kTotal; }));
    EXPECT_FALSE(heard.offThread);
    EXPECT_TRUE(std::is_sorted(heard.counts.begin(), heard.counts.end()));
    // Together with the sorted order this means strictly growing counts: no total is reported
    // twice.
    EXPECT_EQ(std::adjacent_find(heard.counts.begin(), heard.counts.end()), heard.counts.end());
    // Fewer deliveries than the 6000 additions shows that additions are merged.
    EXPECT_LT(heard.counts.size(), std::size_t(kThreads * kAdds));
}

TEST(ViewerProgressRelayTest, ReachedCountsOnlyGrowAndFlushPassesOnTheLatestAtOnce)
{
    Heard heard;
    const std::shared_ptr<ViewerProgressRelay> relay = relayInto(heard);
    std::thread([relay] {
        relay->reach(40);
        // Lower than the 40 before it, so it must not pull the count back.
        relay->reach(10);
        relay->reach(50);
    }).join();
    // No events have run since the thread ended, so 40 was never delivered and the flush hands
    // over 50 alone.
    relay->flush();
    EXPECT_EQ(heard.counts, std::vector<qint64>({ 50 }));
    // The queued wake-up finds nothing new.
    runFor(20ms);
    EXPECT_EQ(heard.counts, std::vector<qint64>({ 50 }));
}

TEST(ViewerProgressRelayTest, AClosedRelayPassesNothingOn)
{
    Heard heard;
    const std::shared_ptr<ViewerProgressRelay> relay = relayInto(heard);
    std::thread([relay] { relay->add(5); }).join();
    // The first addition is still waiting here; closing must drop it as well as refuse the later
    // one.
    relay->close();
    std::thread([relay] { relay->add(5); }).join();
    runFor(20ms);
    relay->flush();
    EXPECT_TRUE(heard.counts.empty());
}

} // namespace
