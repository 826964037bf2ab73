/*
 * Counts disposals on a fake gateway to check when the cloud service is released: on replacement,
 * when its holder or the application window goes away, and when the application quits. The
 * remaining tests check when the launch intro covers the window and how account changes reach a
 * subscriber of the page environment.
 */
#include "src/workspace/viewer_cloud_lifetime.h"
#include "src/look/viewer_launch_intro.h"
#include "src/workspace/zorvel_viewer_app.h"
#include "theme/motion_policy.h"
#include "src/workspace/viewer_page_environment.h"
#include "tests/support/fake_cloud_gateway.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

TEST(ViewerCloudLifetime, ReleasesTheGatewayWhenReplacedAndWhenItGoesAway)
{
    auto first = std::make_shared<FakeCloudGateway>();
    auto second = std::make_shared<FakeCloudGateway>();
    {
        ViewerCloudLifetime holder(first);
        // Setting the gateway already held must not dispose it, since it stays in use.
        holder.setCloudService(first);
        EXPECT_EQ(first->disposals, 0);
        holder.setCloudService(second);
        EXPECT_EQ(first->disposals, 1);
        EXPECT_EQ(second->disposals, 0);
    }
    // The holder's end of scope releases the gateway it held last.
    EXPECT_EQ(second->disposals, 1);
}

TEST(ViewerCloudLifetime, ReleasesWhenTheApplicationQuitsAndIgnoresFailures)
{
    auto gateway = std::make_shared<FakeCloudGateway>();
    gateway->failing = true;
    ViewerCloudLifetime holder(gateway);
    // The empty braces fill the signal's private tag argument, so the test can emit it without
    // ending the application.
    Q_EMIT QCoreApplication::instance()->aboutToQuit({});
    // The holder is still alive here, so this one disposal comes from the quit signal and not from
    // the destructor, and the gateway's failure has not escaped.
    EXPECT_EQ(gateway->disposals, 1);
}

TEST(ZorvelViewerApp, HoldsTheCloudLifetimeAroundThePageAndReleasesItWithTheRoot)
{
    auto gateway = std::make_shared<FakeCloudGateway>();
    {
        ZorvelViewerApp root({.initialPaths = {QStringLiteral("/p/a.zorvel")}, .cloudService = gateway});
        EXPECT_EQ(root.cloudLifetime()->cloudService(), gateway);
        EXPECT_EQ(root.page()->objectName(), QStringLiteral("zorvel-viewer-page"));
        EXPECT_EQ(root.values().initialPaths, QStringList{QStringLiteral("/p/a.zorvel")});
    }
    EXPECT_EQ(gateway->disposals, 1);

    ZorvelViewerApp withoutCloud({});
    EXPECT_EQ(withoutCloud.cloudLifetime()->cloudService(), nullptr);
}

TEST(ZorvelViewerApp, PlaysTheLaunchIntroOnlyWhenAskedAndMotionIsNotReduced)
{
    // The motion policy is one instance shared by the whole process, so the test sets it before
    // each part that depends on it and ends with motion allowed again.
    MotionPolicy::instance().setReducedMotion(false);
    ZorvelViewerApp visible({.showLaunchIntro = true});
    visible.resize(1200, 800);
    visible.show();
    EXPECT_TRUE(visible.launchIntro()->isCovering());
    visible.launchIntro()->finish();
    EXPECT_FALSE(visible.launchIntro()->isCovering());

    ZorvelViewerApp background({.showLaunchIntro = false});
    background.resize(1200, 800);
    background.show();
    EXPECT_FALSE(background.launchIntro()->isCovering());

    MotionPolicy::instance().setReducedMotion(true);
    ZorvelViewerApp reduced({.showLaunchIntro = true});
    reduced.resize(1200, 800);
    reduced.show();
    EXPECT_FALSE(reduced.launchIntro()->isCovering());
    MotionPolicy::instance().setReducedMotion(false);
}

// The application's environment reads the page's account from the gateway and follows its changes
// until the subscription is cancelled.
TEST(ViewerPageEnvironment, TheAccountFollowsTheGatewayUntilCancelled)
{
    ViewerPageEnvironment environment;
    // Without a gateway there is no account, and asking must still work.
    EXPECT_EQ(environment.currentAccount(nullptr), std::nullopt);

    auto gateway = std::make_shared<FakeCloudGateway>();
    const ViewerCloudAccount ana { QStringLiteral("00000000-0000-4000-8000-00000000000a"),
        QStringLiteral("ana@example.com"), ViewerSessionVerification::unavailable };
    gateway->setAccount(ana);
    EXPECT_EQ(environment.currentAccount(gateway), ana);

    std::vector<std::optional<ViewerCloudAccount>> seen;
    ViewerSubscription subscription = environment.subscribeAccountChanges(
        gateway, [&](const std::optional<ViewerCloudAccount> &account) { seen.push_back(account); });
    // Only the verification differs from the account before, so a change in that field alone has
    // to be reported.
    ViewerCloudAccount verified = ana;
    verified.verification = ViewerSessionVerification::verified;
    gateway->setAccount(verified);
    gateway->setAccount(std::nullopt);
    subscription.cancel();
    gateway->setAccount(ana);
    // The account set before subscribing is not replayed, and the one set after cancel is not
    // delivered, which leaves two entries.
    EXPECT_EQ(seen, (std::vector<std::optional<ViewerCloudAccount>> { verified, std::nullopt }));
}
