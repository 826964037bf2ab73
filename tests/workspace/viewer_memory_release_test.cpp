// When the viewer gives freed memory back: after the last tab closed and when it idles.

#include "src/workspace/viewer_memory_release.h"
#include "tests/support/event_loop_wait.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWidget>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// A pointer move over `widget`, through the application as real input arrives.
void moveOver(QWidget &widget)
{
    QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &move);
}

} // namespace

TEST(ViewerMemoryReleaseTest, AskedAfterTheLastTabClosedItReleasesOnceTheSettleTimeHasPassed)
{
    int releases = 0;
    ViewerMemoryRelease release([&] { ++releases; }, 20ms, 1h);
    release.releaseSoon();
    release.releaseSoon();
    EXPECT_EQ(releases, 0);
    ASSERT_TRUE(waitUntil([&] { return releases > 0; }));
    runFor(100ms);
    EXPECT_EQ(releases, 1);
}

TEST(ViewerMemoryReleaseTest, AnIdleViewerReleasesOnceAndAgainOnlyAfterNewInput)
{
    QWidget widget;
    int releases = 0;
    ViewerMemoryRelease release([&] { ++releases; }, 1h, 50ms);
    ASSERT_TRUE(waitUntil([&] { return releases > 0; }));
    // Quiet without input: nothing more was freed by the user's work.
    runFor(300ms);
    EXPECT_EQ(releases, 1);

    moveOver(widget);
    ASSERT_TRUE(waitUntil([&] { return releases > 1; }));
    runFor(300ms);
    EXPECT_EQ(releases, 2);
}
