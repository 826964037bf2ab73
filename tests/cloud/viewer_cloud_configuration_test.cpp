#include "cloud/viewer_cloud_configuration.h"

#include "tests/support/scoped_environment.h"

#include <gtest/gtest.h>

namespace {

// Tests are built without the loopback option: the environment must not reach the configuration.
TEST(ViewerCloudConfiguration, AShippedBuildIgnoresTheDevelopmentVariables)
{
    const ScopedEnvironmentVariable url { "ZORVEL_CLOUD_URL", "http://127.0.0.1:54321" };
    const ScopedEnvironmentVariable key { "ZORVEL_CLOUD_ANON_KEY", "sb_publishable_loopback" };
    EXPECT_NE(ViewerCloudConfiguration::projectUrl(), QStringLiteral("http://127.0.0.1:54321"));
    EXPECT_NE(ViewerCloudConfiguration::anonymousKey(), QStringLiteral("sb_publishable_loopback"));
    EXPECT_FALSE(ViewerCloudConfiguration::isConfigured() && ViewerCloudConfiguration::projectUrl().startsWith(u"http:"));
}

} // namespace
