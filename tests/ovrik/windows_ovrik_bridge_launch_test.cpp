/*
 * Checks that a launch is recognised from an argument list of exactly two entries, one of the two
 * switches followed by a path, where the switch decides whether the launch runs in the background.
 */
#include "src/ovrik/windows_ovrik_bridge_launch.h"

#include <gtest/gtest.h>

TEST(WindowsOvrikBridgeLaunch, IsTakenOnlyFromExactlyASwitchAndAFile)
{
    const auto visible = WindowsOvrikBridgeLaunch::fromArguments({QStringLiteral("--ovrik-bridge"), QStringLiteral("/r/a.json")});
    ASSERT_TRUE(visible);
    EXPECT_EQ(visible->path, QStringLiteral("/r/a.json"));
    EXPECT_FALSE(visible->background);

    const auto hidden = WindowsOvrikBridgeLaunch::fromArguments({QStringLiteral("--ovrik-bridge-background"), QStringLiteral("b")});
    ASSERT_TRUE(hidden);
    EXPECT_TRUE(hidden->background);

    // Too few, too many, another letter case, and the switch in second place: each gives no
    // launch.
    const QList<QStringList> refused = {
        {},
        {QStringLiteral("--ovrik-bridge")},
        {QStringLiteral("--ovrik-bridge"), QStringLiteral("a"), QStringLiteral("b")},
        {QStringLiteral("--OVRIK-BRIDGE"), QStringLiteral("a")},
        {QStringLiteral("a.zorvel"), QStringLiteral("--ovrik-bridge")},
    };
    for (const QStringList &arguments : refused)
        EXPECT_FALSE(WindowsOvrikBridgeLaunch::fromArguments(arguments)) << arguments.join(u' ').toStdString();
}
