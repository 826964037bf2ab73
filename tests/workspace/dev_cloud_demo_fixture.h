#pragma once

// The loopback back end seeded with its demo account, with or without a first service signed in.

#include "devcloud/program/dev_cloud_demo.h"
#include "tests/support/dev_cloud_service_fixture.h"

#include <QDir>
#include <QString>

// The project id of the demo account's house.
inline const QString kHouse = QStringLiteral("hisa-novak");

// The loopback back end seeded with its demo account; nobody signed in yet.
class DevCloudSeededDemoFixture : public DevCloudServiceFixture
{
protected:
    DevCloudDemoAccount demo;

    void SetUp() override
    {
        DevCloudServiceFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        QDir(root.path()).mkpath(QStringLiteral("work"));
        demo = seedDevCloudDemo(*server, root.path() + QStringLiteral("/work"), false);
    }
};

// The seeded back end and a first service signed in as the demo account.
class DevCloudDemoFixture : public DevCloudSeededDemoFixture
{
protected:
    void SetUp() override
    {
        DevCloudSeededDemoFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        startSignedIn(demo.email, demo.password);
        ASSERT_TRUE(service && service->account() && service->account()->isVerified());
    }
};
