/*
 * Decides whether the project address and key can be used and, if so, assembles the cloud gateway
 * from the session storage upwards. initializeIfConfigured() tests the settings, initialize()
 * opens or takes over the storage, and createGateway() stacks the auth client, the transport and
 * the service on it. The one storage holds both the session and the PKCE verifier, under different
 * key names. A failed set-up is undone in reverse order, client before storage, before the error
 * is passed on.
 */
#include "cloud/viewer_cloud_configuration.h"

#include "cloud/viewer_cloud_endpoint_policy.h"
#include "cloud/secure_auth_async_storage.h"
#include "cloud/viewer_cloud_service.h"
#include "cloud/viewer_session_storage.h"
#include "cloud/viewer_supabase_auth_client.h"
#include "contract/json_reading.h"
#include "contract/model_errors.h"
#include "contract/viewer_path_policy.h"

#include <QStringDecoder>
#include <QUrl>
#include <nlohmann/json.hpp>

#include <exception>

#ifndef ZORVEL_CLOUD_URL
#define ZORVEL_CLOUD_URL ""
#endif
#ifndef ZORVEL_CLOUD_ANON_KEY
#define ZORVEL_CLOUD_ANON_KEY ""
#endif

namespace {

constexpr QStringView kPublishableKeyPrefix = u"sb_publishable_";
constexpr QStringView kSecretKeyPrefix = u"sb_secret_";

} // namespace

// Only a loopback development build takes the project from the environment, in place of its
// build settings.
QString ViewerCloudConfiguration::projectUrl()
{
#ifdef ZORVEL_CLOUD_DEV_LOOPBACK
    // Read from the environment at each call, so isConfigured() and a later initialize() do not
    // share one reading.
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
    return acceptsSettings(ViewerCloudEndpointPolicy::forThisBuild(), projectUrl(), anonymousKey());
}

bool ViewerCloudConfiguration::acceptsSettings(
    const ViewerCloudEndpointPolicy &policy, const QString &projectUrl, const QString &key)
{
    // StrictMode leaves a malformed address invalid, and the policy refuses an invalid URL. The
    // key test does not depend on the policy.
    return policy.acceptsProjectUrl(QUrl(projectUrl, QUrl::StrictMode)) && isSafePublishableKey(key);
}

bool ViewerCloudConfiguration::isSafePublishableKey(const QString &key)
{
    const QString trimmed = key.trimmed();
    // A bare prefix is no key.
    if (trimmed.startsWith(kPublishableKeyPrefix))
        return trimmed.size() > kPublishableKeyPrefix.size();
    if (trimmed.isEmpty() || trimmed.startsWith(kSecretKeyPrefix))
        return false;
    // split() keeps empty parts, so ".." also gives three; its empty payload is refused further
    // down.
    const QStringList parts = trimmed.split(u'.');
    if (parts.size() != 3)
        return false;
    // Base64-URL; missing "=" at the end are tolerated, any other stray character refuses.
    QByteArray payloadText = parts[1].toLatin1();
    // toLatin1() replaces characters outside Latin-1, so converting back shows whether the segment
    // was altered.
    if (QString::fromLatin1(payloadText) != parts[1])
        return false;
    // A payload of 86 characters, for example, gets two "=" to reach 88.
    while (payloadText.size() % 4 != 0)
        payloadText.append('=');
    const auto payload = QByteArray::fromBase64Encoding(
        payloadText, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!payload)
        return false;
    // Stateless makes a sequence cut off at the end count as an error instead of being kept for a
    // next call. The decoding happens when the result becomes a QString, so hasError() has to be
    // asked after that.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString payloadText16 = utf8.decode(payload.decoded);
    if (utf8.hasError() || payloadText16.isEmpty())
        return false;
    nlohmann::ordered_json claims;
    try {
        claims = json_reading::parseBoundedJson(payload.decoded, 8);
    } catch (const std::exception &) {
        return false;
    }
    if (!claims.is_object())
        return false;
    const auto role = claims.find("role");
    // The type is tested before get(), which throws on a claim that is not a string.
    return role != claims.end() && role->is_string() && role->get<std::string>() == "anon";
}

QString ViewerCloudConfiguration::keyPrefix()
{
    return QStringLiteral("zorvel.viewer.") + releaseChannel().toLower();
}

QString ViewerCloudConfiguration::sessionKey()
{
    // Gives "zorvel.viewer.work.session". A changed prefix or channel would no longer find a
    // session stored under the old name.
    return keyPrefix() + QStringLiteral(".session");
}

QString ViewerCloudConfiguration::pkcePrefix()
{
    return keyPrefix() + QStringLiteral(".pkce");
}

QString ViewerCloudConfiguration::codeVerifierKey()
{
    // Gives "zorvel.viewer.work.pkce.supabase.auth.token-code-verifier".
    return pkcePrefix() + QStringLiteral(".supabase.auth.token-code-verifier");
}

QString ViewerCloudConfiguration::sessionFolder(const QString &dataRoot)
{
    // Without this test an empty root would give a path starting at "/Merovan"; initialize() turns
    // the empty result into a StateError.
    if (dataRoot.isEmpty())
        return {};
    return dataRoot + QStringLiteral("/Merovan/ZorvelViewer/secure_session");
}

QCoro::Task<std::shared_ptr<ViewerCloudGateway>> ViewerCloudConfiguration::initializeIfConfigured()
{
    if (!isConfigured())
        co_return std::shared_ptr<ViewerCloudGateway>();
    auto initializing = initialize(true, viewerLocalAppDataRoot());
    co_return co_await initializing;
}

QCoro::Task<std::shared_ptr<ViewerCloudGateway>> ViewerCloudConfiguration::initialize(
    bool configured, QString dataRoot, std::optional<ViewerCloudProjectSettings> project)
{
    if (!configured)
        co_return std::shared_ptr<ViewerCloudGateway>();
    const QString folder = sessionFolder(dataRoot);
    if (folder.isEmpty())
        throw StateError(QStringLiteral("Windows LOCALAPPDATA is unavailable."));
    // A storage handed in by the caller is treated like one opened here: it too is disposed of
    // when the set-up fails.
    std::shared_ptr<ViewerSessionStorage> storage = project ? project->sessionStorage : nullptr;
    if (!storage) {
        // An error while opening leaves directly, as there is no storage to release yet.
        auto opening = ViewerSessionStorage::open(folder, keyPrefix());
        storage = co_await opening;
    }

    std::shared_ptr<ViewerCloudGateway> gateway;
    // Keeps the error beyond the handler, because co_await is not allowed inside a catch block and
    // the storage must be released first.
    std::exception_ptr failure;
    try {
        if (!project) {
            project.emplace();
            project->projectUrl = QUrl(projectUrl().trimmed());
            project->anonKey = anonymousKey().trimmed();
            // Derived from the trimmed address, so projectUrl has to be set before it.
            project->emailRedirect = ViewerSupabaseAuthClient::accountConfirmedUrl(project->projectUrl);
        }
        // The settings are moved away here, so `project` must not be read afterwards; the storage
        // is shared, because this function may still have to dispose of it.
        auto creating = createGateway(storage, *std::move(project));
        gateway = co_await creating;
    } catch (...) {
        failure = std::current_exception();
    }
    if (gateway)
        co_return gateway;
    // Nothing holds the storage now: release it, so that its lease does not outlive the attempt.
    auto releasing = storage->dispose();
    co_await releasing;
    if (failure)
        std::rethrow_exception(failure);
    co_return std::shared_ptr<ViewerCloudGateway>();
}

// Builds the auth client over the session storage (its PKCE verifier through the storage under
// pkcePrefix()), the transport with sessionKey() and the cloud service over them. On a failure it
// releases the client it created (awaited) and throws the first error, or the release's own error
// when that fails; the caller then releases the storage.
QCoro::Task<std::shared_ptr<ViewerCloudGateway>> ViewerCloudConfiguration::createGateway(
    std::shared_ptr<ViewerSessionStorage> storage, ViewerCloudProjectSettings project)
{
    // The adapter is built on a plain reference to the storage, which is why the client's deleter
    // below holds on to both.
    auto pkceStorage = std::make_shared<SecureAuthAsyncStorage>(*storage, pkcePrefix());
    ViewerSupabaseAuthOptions options;
    options.projectUrl = project.projectUrl;
    options.anonKey = project.anonKey;
    options.emailRedirect = project.emailRedirect;
    options.timings = project.timings;
    options.endpointPolicy = project.endpointPolicy;
    options.extraCaCertificates = project.extraCaCertificates;
    // The adapter and the storage it writes to live as long as the client, also in its own
    // coroutines that outlast the transport.
    std::shared_ptr<ViewerSupabaseAuthClient> client(new ViewerSupabaseAuthClient(std::move(options), *pkceStorage),
        [pkceStorage, storage](ViewerSupabaseAuthClient *ended) { delete ended; });

    std::shared_ptr<ViewerCloudGateway> gateway;
    std::exception_ptr failure;
    try {
        // Runs inside the try block, so that a throwing hook still gets the client disposed of.
        if (project.beforeTransport)
            project.beforeTransport(*client);
        auto initializing = SupabaseViewerCloudTransport::initialize(
            client, pkceStorage, sessionKey(), storage, project.timings);
        std::unique_ptr<SupabaseViewerCloudTransport> transport = co_await initializing;
        gateway = std::make_shared<ViewerCloudService>(std::move(transport));
    } catch (...) {
        failure = std::current_exception();
    }
    // The client is released, and awaited, before this function ends, because the caller disposes
    // of the storage next and the client works on that storage.
    if (!gateway) {
        try {
            auto releasing = client->dispose();
            co_await releasing;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return gateway;
}
