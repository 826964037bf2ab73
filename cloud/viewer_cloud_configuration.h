#pragma once

#include "cloud/viewer_cloud_gateway.h"
#include "cloud/viewer_cloud_timings.h"

#include <QString>
#include <qcorotask.h>

#include <QSslCertificate>
#include <QUrl>

#include "cloud/viewer_cloud_endpoint_policy.h"

#include <functional>
#include <memory>
#include <optional>

class ViewerSessionStorage;
class ViewerSupabaseAuthClient;

// The project a gateway is made for, given in place of the build's settings (tests).
struct ViewerCloudProjectSettings
{
    QUrl projectUrl;
    QString anonKey;
    QUrl emailRedirect;
    ViewerCloudTimings timings;
    ViewerCloudEndpointPolicy endpointPolicy = ViewerCloudEndpointPolicy::forThisBuild();
    // Certificate authorities trusted beside the system's.
    QList<QSslCertificate> extraCaCertificates;
    // Runs after the auth client is made and before the transport; a throw fails the set-up.
    std::function<void(ViewerSupabaseAuthClient &)> beforeTransport;
    // Used in place of the storage opened on the session folder when set.
    std::shared_ptr<ViewerSessionStorage> sessionStorage;
};

// The cloud project this build talks to: its address and anonymous key are build settings
// (CMake ZORVEL_CLOUD_URL and ZORVEL_CLOUD_ANON_KEY), never literals in the code. Only a build
// configured with ZORVEL_CLOUD_DEV_LOOPBACK reads them from the environment variables of the same
// names instead. Either way the endpoint policy of the build must accept them.
class ViewerCloudConfiguration
{
public:
    static QString projectUrl();
    static QString anonymousKey();
    // The build's settings pass the endpoint policy and the key-form test.
    static bool isConfigured();
    // The same test for given settings.
    static bool acceptsSettings(const ViewerCloudEndpointPolicy &policy, const QString &projectUrl, const QString &key);
    // The key form alone, on the key without surrounding white space: a publishable key, or a JWT
    // whose payload is an object with "role" "anon"; never a secret key.
    static bool isSafePublishableKey(const QString &key);

    static QString releaseChannel() { return QStringLiteral("WORK"); }
    // "zorvel.viewer.work"
    static QString keyPrefix();
    static QString sessionKey();
    static QString pkcePrefix();
    static QString codeVerifierKey();
    // "<data root>/Merovan/ZorvelViewer/secure_session"; empty when the data root is empty.
    static QString sessionFolder(const QString &dataRoot);

    // The cloud gateway when the build carries a usable configuration, else none. Throws when the
    // configuration is usable but the cloud cannot be set up; the caller then works without cloud.
    static QCoro::Task<std::shared_ptr<ViewerCloudGateway>> initializeIfConfigured();
    // The same with the configuration test's outcome and the data root given (tests); `project`
    // replaces the build's project settings.
    static QCoro::Task<std::shared_ptr<ViewerCloudGateway>> initialize(
        bool configured, QString dataRoot, std::optional<ViewerCloudProjectSettings> project = std::nullopt);

private:
    static QCoro::Task<std::shared_ptr<ViewerCloudGateway>> createGateway(
        std::shared_ptr<ViewerSessionStorage> storage, ViewerCloudProjectSettings project);
};
