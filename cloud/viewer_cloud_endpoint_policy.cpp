/*
 * Tests the form of a project address and of a key without contacting anything. Addresses pass
 * either as an https host below the provider's domain or, when the policy has loopback on, as a
 * local one; keys are judged alike under both policies.
 */
#include "cloud/viewer_cloud_endpoint_policy.h"

#include "contract/json_reading.h"

#include <QHostAddress>
#include <nlohmann/json.hpp>

#include <exception>

namespace {

// The leading dot matters: "abcsupabase.co" does not end with this suffix, "abc.supabase.co" does.
constexpr QStringView kProviderSuffix = u".supabase.co";

bool isLoopbackHost(const QString &host)
{
    if (host == u"localhost")
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

ViewerCloudEndpointPolicy ViewerCloudEndpointPolicy::forThisBuild()
{
#ifdef ZORVEL_CLOUD_DEV_LOOPBACK
    return withLoopback();
#else
    return shipped();
#endif
}

bool ViewerCloudEndpointPolicy::acceptsProjectUrl(const QUrl &url) const
{
    if (!url.isValid() || url.isRelative() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return false;
    if (!url.path().isEmpty() && url.path() != u"/")
        return false;
    const QString host = url.host().toLower();
    if (host.isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    // The length test refuses the bare suffix, a host of exactly 12 characters.
    if (scheme == u"https" && host.endsWith(kProviderSuffix) && host.size() > kProviderSuffix.size())
        return true;
    return m_loopback && (scheme == u"http" || scheme == u"https") && isLoopbackHost(host);
}

bool ViewerCloudEndpointPolicy::acceptsAnonymousKey(const QString &key) const
{
    // 15 is the length of the prefix, so at least one character must follow it.
    if (key.startsWith(u"sb_publishable_"))
        return key.size() > 15;
    // Refuses the remaining "sb_" keys, secret ones included, before the JWT test.
    if (key.startsWith(u"sb_"))
        return false;
    const QStringList parts = key.split(u'.');
    if (parts.size() != 3 || parts[0].isEmpty() || parts[2].isEmpty())
        return false;
    const auto payload = QByteArray::fromBase64Encoding(
        parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!payload)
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
    return role != claims.end() && role->is_string() && role->get<std::string>() == "anon";
}
