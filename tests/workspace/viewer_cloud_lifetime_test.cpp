#include "src/workspace/viewer_cloud_lifetime.h"
#include "src/workspace/zorvel_viewer_app.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace {

class CountingGateway : public ViewerCloudGateway
{
public:
    QCoro::Task<> dispose() override
    {
        ++disposals;
        if (failing)
            throw std::runtime_error("release failed");
        co_return;
    }
    int disposals = 0;
    bool failing = false;
};

} // namespace

TEST(ViewerCloudLifetime, ReleasesTheGatewayWhenReplacedAndWhenItGoesAway)
{
    auto first = std::make_shared<CountingGateway>();
    auto second = std::make_shared<CountingGateway>();
    {
        ViewerCloudLifetime holder(first);
        holder.setCloudService(first);
        EXPECT_EQ(first->disposals, 0);
        holder.setCloudService(second);
        EXPECT_EQ(first->disposals, 1);
        EXPECT_EQ(second->disposals, 0);
    }
    EXPECT_EQ(second->disposals, 1);
}

TEST(ViewerCloudLifetime, ReleasesWhenTheApplicationQuitsAndIgnoresFailures)
{
    auto gateway = std::make_shared<CountingGateway>();
    gateway->failing = true;
    ViewerCloudLifetime holder(gateway);
    Q_EMIT QCoreApplication::instance()->aboutToQuit({});
    EXPECT_EQ(gateway->disposals, 1);
}

TEST(ZorvelViewerApp, HoldsTheCloudLifetimeAroundThePageAndReleasesItWithTheRoot)
{
    auto gateway = std::make_shared<CountingGateway>();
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
