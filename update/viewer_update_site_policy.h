#pragma once

// Which addresses the update service talks to. A shipped build knows one site: https and the host
// of the build setting ZORVEL_UPDATE_HOST (empty: no site, so nothing is ever sent). Tests and a
// build configured with ZORVEL_CLOUD_DEV_LOOPBACK also accept http or https to a loopback address
// with an explicit port.

#include <QString>
#include <QUrl>

class ViewerUpdateSitePolicy
{
public:
    // `site` is a bare origin ("https://updates.example"); an invalid one accepts nothing.
    static ViewerUpdateSitePolicy shipped(const QUrl &site) { return ViewerUpdateSitePolicy(site, false); }
    static ViewerUpdateSitePolicy withLoopback(const QUrl &site) { return ViewerUpdateSitePolicy(site, true); }
    // The site of this build: ZORVEL_UPDATE_HOST over https; a loopback development build takes a
    // loopback origin from ZORVEL_UPDATE_URL in the environment when it is set.
    static ViewerUpdateSitePolicy forThisBuild();

    bool hasSite() const { return m_site.isValid() && !m_site.host().isEmpty(); }
    const QUrl &site() const { return m_site; }
    bool allowsLoopback() const { return m_loopback; }

    // https://<site>/updates/viewer/<channel lower-cased>/latest.json; empty without a site.
    QUrl manifestUrlForChannel(const QString &channel) const;
    // The site's origin and a path under "/updates/viewer/".
    bool acceptsManifestUrl(const QUrl &url) const;
    // The site's origin, no query or fragment, and exactly "/downloads/<trusted installer name>".
    bool isTrustedInstallerUrl(const QUrl &url) const;

    // The one name an installer may have.
    static bool isTrustedInstallerName(const QString &name);

private:
    ViewerUpdateSitePolicy(QUrl site, bool loopback)
        : m_site(std::move(site))
        , m_loopback(loopback)
    {
    }
    bool acceptsOrigin(const QUrl &url) const;

    QUrl m_site;
    bool m_loopback;
};
