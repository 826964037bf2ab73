#pragma once

#include "cloud/viewer_cloud_gateway.h"

#include <QString>
#include <qcorotask.h>

#include <memory>

// The cloud project this build talks to: its address and anonymous key are build settings
// (CMake ZORVEL_CLOUD_URL and ZORVEL_CLOUD_ANON_KEY), never literals in the code. Only a build
// configured with ZORVEL_CLOUD_DEV_LOOPBACK reads them from the environment variables of the same
// names instead. Either way the endpoint policy of the build must accept them.
class ViewerCloudConfiguration
{
public:
    static QString projectUrl();
    static QString anonymousKey();
    static bool isConfigured();

    // The cloud gateway when the build carries a usable configuration and the cloud service is
    // part of the build, else none. This build has no cloud service yet, so it always gives none
    // and the viewer works on local files only.
    static QCoro::Task<std::shared_ptr<ViewerCloudGateway>> initializeIfConfigured();
};
