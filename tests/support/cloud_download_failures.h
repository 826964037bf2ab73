#pragma once

// Ways a cloud project's download ends that the user's text must tell apart, with the text each
// gets: a download that the connection or a proxy ended failed as a download, a proxy's refusal
// of its login names the proxy, and a load issue keeps the library's text.

#include "src/errors/viewer_cloud_failures.h"
#include "src/errors/viewer_error_message.h"
#include "src/errors/viewer_failures.h"

#include <QString>

#include <exception>
#include <vector>

struct CloudDownloadFailureCase
{
    const char *name;
    std::exception_ptr failure;
    QString text;
};

inline std::vector<CloudDownloadFailureCase> cloudDownloadFailureCases()
{
    const QString failed = QStringLiteral("Datoteke trenutno ni mogoče prenesti. Preveri povezavo in poskusi znova.");
    return {
        { "stall past the gap limit",
            std::make_exception_ptr(
                ViewerTimeoutException(QStringLiteral("The cloud storage did not send more of the object in time."))),
            failed },
        { "broken connection",
            std::make_exception_ptr(ViewerNetworkException(ViewerNetworkFailure::socket, QStringLiteral("reset"))),
            failed },
        { "proxy refused its login",
            std::make_exception_ptr(ViewerNetworkException(ViewerNetworkFailure::proxyRefused, QStringLiteral("407"))),
            viewerProxyRefusedText() },
        { "load issue", std::make_exception_ptr(ViewerCloudLoadException(ViewerCloudLoadIssue::unavailable)),
            QStringLiteral("Projektov trenutno ni mogoče osvežiti. Preveri povezavo in poskusi znova.") },
    };
}
