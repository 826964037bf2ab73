#include "cloud/viewer_cloud_configuration.h"

#ifndef ZORVEL_CLOUD_URL
#define ZORVEL_CLOUD_URL ""
#endif
#ifndef ZORVEL_CLOUD_ANON_KEY
#define ZORVEL_CLOUD_ANON_KEY ""
#endif

QString ViewerCloudConfiguration::projectUrl()
{
    return QString::fromUtf8(ZORVEL_CLOUD_URL);
}

QString ViewerCloudConfiguration::anonymousKey()
{
    return QString::fromUtf8(ZORVEL_CLOUD_ANON_KEY);
}

bool ViewerCloudConfiguration::isConfigured()
{
    return projectUrl().startsWith(QStringLiteral("https://")) && !anonymousKey().isEmpty();
}

QCoro::Task<std::shared_ptr<ViewerCloudGateway>> ViewerCloudConfiguration::initializeIfConfigured()
{
    co_return std::shared_ptr<ViewerCloudGateway>();
}
