/*
 * Decides which addresses count as the update site, by comparing them with one stored origin.
 * Origins are reduced to scheme, host and port when the policy is built, and both address checks
 * go through the same origin test before looking at the path. Without a usable site they refuse
 * everything.
 */
#include "update/viewer_update_site_policy.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace {

// Expects a lower-case host. Names other than localhost are not resolved: they give a null address
// and are refused.
bool isLoopbackHost(const QString &host)
{
    if (host == u"localhost")
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// Gives an empty address for anything beyond a bare origin; a single trailing slash is allowed and
// dropped.
QUrl originOf(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()
        || (!url.path().isEmpty() && url.path() != u"/"))
        return {};
    return url.adjusted(QUrl::RemovePath);
}

} // namespace

ViewerUpdateSitePolicy ViewerUpdateSitePolicy::forThisBuild()
{
    const QString host = QStringLiteral(ZORVEL_UPDATE_HOST).trimmed();
    const QUrl shippedSite = host.isEmpty() ? QUrl() : originOf(QStringLiteral("https://") + host);
#ifdef ZORVEL_CLOUD_DEV_LOOPBACK
    const QString local = qEnvironmentVariable("ZORVEL_UPDATE_URL").trimmed();
    if (!local.isEmpty()) {
        const QUrl site = originOf(local);
        // A missing port reads as -1 and is refused. An unsuitable override is ignored, and the
        // built-in site is used.
        if (site.isValid() && isLoopbackHost(site.host().toLower()) && site.port() > 0)
            return withLoopback(site);
    }
    return withLoopback(shippedSite);
#else
    return shipped(shippedSite);
#endif
}

bool ViewerUpdateSitePolicy::acceptsOrigin(const QUrl &url) const
{
    if (!hasSite() || !url.isValid() || url.isRelative() || !url.userInfo().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    // The default of 443 makes an address without a port equal to one that spells out :443.
    if (scheme == u"https" && host == m_site.host().toLower() && url.port(443) == m_site.port(443))
        return true;
    return m_loopback && (scheme == u"http" || scheme == u"https") && isLoopbackHost(host) && url.port() > 0;
}

QUrl ViewerUpdateSitePolicy::manifestUrlForChannel(const QString &channel) const
{
    if (!hasSite())
        return {};
    QUrl url = m_site;
    url.setPath(QStringLiteral("/updates/viewer/") + channel.toLower() + QStringLiteral("/latest.json"));
    return url;
}

bool ViewerUpdateSitePolicy::acceptsManifestUrl(const QUrl &url) const
{
    return acceptsOrigin(url) && url.path(QUrl::FullyEncoded).startsWith(u"/updates/viewer/");
}

bool ViewerUpdateSitePolicy::isTrustedInstallerName(const QString &name)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("ZorvelViewer-(DEV|WORK)-[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+-x86_64-Setup-unsigned\\.run")));
    return pattern.match(name).hasMatch();
}

bool ViewerUpdateSitePolicy::isTrustedInstallerUrl(const QUrl &url) const
{
    if (!acceptsOrigin(url) || url.hasQuery() || url.hasFragment())
        return false;
    // "/downloads/name" splits into an empty text, "downloads" and the name, hence three segments.
    // Percent escapes stay encoded and so fail the name pattern.
    const QStringList segments = url.path(QUrl::FullyEncoded).split(u'/');
    return segments.size() == 3 && segments[0].isEmpty() && segments[1] == u"downloads"
        && isTrustedInstallerName(segments[2]);
}
