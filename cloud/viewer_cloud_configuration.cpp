#include "cloud/viewer_cloud_configuration.h"

#include "cloud/viewer_cloud_endpoint_policy.h"

#include <QUrl>

#ifndef ZORVEL_CLOUD_URL
#define ZORVEL_CLOUD_URL ""
#endif
#ifndef ZORVEL_CLOUD_ANON_KEY
#define ZORVEL_CLOUD_ANON_KEY ""
#endif

// Only a loopback development build takes the project from the environment, in place of its
// build settings.
QString ViewerCloudConfiguration::projectUrl()
{
#ifdef ZORVEL_CLOUD_DEV_LOOPBACK
    return qEnvironmentVariable("ZORVEL_CLOUD_URL");
#else
    return QString::fromUtf8(ZORVEL_CLOUD_URL);
#endif
}

QString ViewerCloudConfiguration::anonymousKey()
{
#ifdef ZORVEL_CLOUD_DEV_LOOPBACK
    return qEnvironmentVariable("ZORVEL_CLOUD_ANON_KEY");
#else
    return QString::fromUtf8(ZORVEL_CLOUD_ANON_KEY);
#endif
}

bool ViewerCloudConfiguration::isConfigured()
{
    const ViewerCloudEndpointPolicy policy = ViewerCloudEndpointPolicy::forThisBuild();
    return policy.acceptsProjectUrl(QUrl(projectUrl())) && policy.acceptsAnonymousKey(anonymousKey());
}

QCoro::Task<std::shared_ptr<ViewerCloudGateway>> ViewerCloudConfiguration::initializeIfConfigured()
{
    co_return std::shared_ptr<ViewerCloudGateway>();
}
