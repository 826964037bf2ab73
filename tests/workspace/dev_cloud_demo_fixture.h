#pragma once

// The loopback back end seeded with its demo account, and a first service signed in as that account.

#include "devcloud/program/dev_cloud_demo.h"
#include "tests/support/dev_cloud_service_fixture.h"

#include <QDir>

class DevCloudDemoFixture : public DevCloudServiceFixture
{
protected:
    DevCloudDemoAccount demo;

    void SetUp() override
    {
        DevCloudServiceFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        QDir(root.path()).mkpath(QStringLiteral("work"));
        demo = seedDevCloudDemo(*server, root.path() + QStringLiteral("/work"), false);
        startSignedIn(demo.email, demo.password);
        ASSERT_TRUE(service && service->account() && service->account()->isVerified());
    }
};
