/*
 * Checks that MotionPolicy signals a change of the reduced-motion setting once and that animation
 * times drop to zero while it is on.
 */
#include "theme/motion_policy.h"

#include "tests/support/reduced_motion_scope.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

TEST(MotionPolicy, AnnouncesOnlyRealChanges)
{
    // A known start is set before the spy attaches, so only the three calls below can be counted,
    // and just one changes the value.
    ReducedMotionScope start(false);
    QSignalSpy changed(&MotionPolicy::instance(), &MotionPolicy::reducedMotionChanged);
    MotionPolicy::instance().setReducedMotion(false);
    EXPECT_EQ(changed.count(), 0);
    MotionPolicy::instance().setReducedMotion(true);
    MotionPolicy::instance().setReducedMotion(true);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_TRUE(changed.at(0).at(0).toBool());
}

TEST(MotionPolicy, AnimationsTakeNoTimeWhenMotionIsReduced)
{
    using std::chrono::milliseconds;
    {
        ReducedMotionScope motion(false);
        EXPECT_EQ(MotionPolicy::animationMilliseconds(milliseconds(140)), 140);
    }
    ReducedMotionScope reduced(true);
    EXPECT_EQ(MotionPolicy::animationMilliseconds(milliseconds(140)), 0);
}

} // namespace
