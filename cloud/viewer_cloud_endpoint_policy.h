#pragma once

// Which project addresses and keys the viewer talks to. A shipped build accepts only https hosts
// under the provider's domain and a publishable or anonymous key; tests and a build configured
// with ZORVEL_CLOUD_DEV_LOOPBACK also accept http or https to a loopback address.

#include <QString>
#include <QUrl>

class ViewerCloudEndpointPolicy
{
public:
    static ViewerCloudEndpointPolicy shipped() { return ViewerCloudEndpointPolicy(false); }
    static ViewerCloudEndpointPolicy withLoopback() { return ViewerCloudEndpointPolicy(true); }
    // The policy of this build: with loopback only when configured with ZORVEL_CLOUD_DEV_LOOPBACK.
    static ViewerCloudEndpointPolicy forThisBuild();

    bool allowsLoopback() const noexcept { return m_loopback; }
    // A project address: a host and nothing else (no user information, query or fragment, no
    // path beyond "/").
    bool acceptsProjectUrl(const QUrl &url) const;
    // "sb_publishable_…", or a JWT whose role is "anon"; never a secret or service key.
    bool acceptsAnonymousKey(const QString &key) const;

private:
    explicit ViewerCloudEndpointPolicy(bool loopback) : m_loopback(loopback) {}

    bool m_loopback;
};
