// The tests' main fails the running test when Qt warns that an object was used from a thread it does
// not belong to.

#include <QObject>
#include <QTimer>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(ThreadAffinityGuardTest, ATimerStoppedFromAnotherThreadFailsTheRunningTest)
{
    QTimer timer;
    timer.start(60000);
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(std::thread([&timer] { timer.stop(); }).join(), "wrong thread");
    timer.stop();
}

TEST(ThreadAffinityGuardTest, AChildMadeForAParentOfAnotherThreadFailsTheRunningTest)
{
    QObject parent;
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(std::thread([&parent] { QObject child(&parent); }).join(), "wrong thread");
}

TEST(ThreadAffinityGuardTest, OtherWarningsPassThrough)
{
    qWarning("An ordinary warning of a test.");
}

} // namespace
