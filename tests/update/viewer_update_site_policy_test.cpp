/*
 * Checks which addresses the update policy accepts for installers and manifests, and how it builds
 * the manifest address of a channel. Two policies are made from the same site, the shipped one and
 * one that also admits a loopback server, and a table runs each installer address through both.
 * Further tests cover manifest addresses and policies built without a site. Many refused addresses
 * differ from an accepted one in a single part, so a check that skips that part makes its row
 * fail.
 */
#include "update/viewer_update_site_policy.h"

#include "tests/update/update_site_address.h"

#include <gtest/gtest.h>

namespace {

using update_site::kSite;

// One installer address with the verdict expected from each policy. No row is accepted by the
// shipped policy and refused by the other, since loopback only adds addresses.
struct AddressCase
{
    const char *address;
    bool shipped; // accepted by the shipped policy
    bool loopback; // accepted by the policy with loopback
};

TEST(ViewerUpdateSitePolicyTest, TrustsOnlyTheSitesInstallerAddresses)
{
    // Scheme and host ignore case and an explicit port 443 equals the default, but case counts in
    // the path, so Downloads and .RUN fail. WORK and DEV pass as channels and BETA does not; the
    // version needs four numbers, so 0.9.32 is refused. A query, a fragment, a user name, a
    // further folder, or an encoded slash or line feed is enough for refusal. Loopback passes over
    // http with a port; the same address without one is refused, as is a host on the local
    // network.
    const AddressCase cases[] = {
        { "https://updates.zorvel.example/downloads/ZorvelViewer-WORK-0.9.32.67-x86_64-Setup-unsigned.run", true,
            true },
        { "https://updates.zorvel.example/downloads/ZorvelViewer-DEV-1.0.0.1-x86_64-Setup-unsigned.run", true, true },
        { "HTTPS://UPDATES.Zorvel.example/downloads/ZorvelViewer-WORK-0.9.32.67-x86_64-Setup-unsigned.run", true,
            true },
        { "https://updates.zorvel.example:443/downloads/ZorvelViewer-WORK-0.9.32.67-x86_64-Setup-unsigned.run", true,
            true },
        { "https://updates.zorvel.example/downloads/ZorvelViewer-WORK-0.9.32.67-x86_64-Setup-unsigned.run?x=1", false,
            false },
        { "https://updates.zorvel.example/downloads/ZorvelViewer-WORK-0.9.32.67-x86_64-Setup-unsigned.run#top", false,
            false },
        { "https://updates.zorvel.example/downloads/ZorvelViewer-WORK-0.9.32.67-x86_64-Setup-unsigned.run/", false,
            false },
        { "https://updates.zorvel.example/downloads/old/ZorvelViewer-WORK-0.9.32.67-x86_64-Setup-unsigned.run", false,
            false },
        { "https://updates.zorvel.example/ZorvelViewer-WORK-0.9.32.67-x86_64-Setup-unsigned.run", false, false },
        { "https://updates.zorvel.example/Downloads/ZorvelViewer-WORK-0.9.32.67-x86_64-Setup-unsigned.run", false,
            false },
        { "https://updates.zorvel.example/downloads/ZorvelViewer-WORK-0.9.32.67-x86_64-Setup-unsigned.RUN", false,
            false },
        { "https://updates.zorvel.example/downloads/ZorvelViewer-BETA-0.9.32.67-x86_64-Setup-unsigned.run", false,
            false },
        { "https://updates.zorvel.example/downloads/ZorvelViewer-WORK-0.9.32-x86_64-Setup-unsigned.run", false, false },
        { "https://updates.zorvel.example/downloads/ZorvelViewer-WORK-0.9.32.67-x64-Setup-unsigned.exe", false, false },
        { "https://updates.zorvel.example/downloads/ZorvelViewer-WORK-0.9.32.67-x86_64-Setup-unsigned.run%0A", false,
            false },
        { "https://updates.zorvel.example/downloads/x%2FZorvelViewer-WORK-0.9.32.67-x86_64-Setup-unsigned.run", false,
            false },
        { "http://updates.zorvel.example/downloads/ZorvelViewer-WORK-0.9.32.67-x86_64-Setup-unsigned.run", false,
            false },
        { "https://updates.zorvel.example:8443/downloads/ZorvelViewer-WORK-0.9.32.67-x86_64-Setup-unsigned.run", false,
            false },
        { "https://mirror.updates.zorvel.example/downloads/ZorvelViewer-WORK-0.9.32.67-x86_64-Setup-unsigned.run",
            false, false },
        { "https://updates.zorvel.example.evil/downloads/ZorvelViewer-WORK-0.9.32.67-x86_64-Setup-unsigned.run", false,
            false },
        { "https://user@updates.zorvel.example/downloads/ZorvelViewer-WORK-0.9.32.67-x86_64-Setup-unsigned.run", false,
            false },
        { "http://127.0.0.1:8123/downloads/ZorvelViewer-WORK-0.9.32.67-x86_64-Setup-unsigned.run", false, true },
        { "http://[::1]:8123/downloads/ZorvelViewer-WORK-0.9.32.67-x86_64-Setup-unsigned.run", false, true },
        { "http://127.0.0.1/downloads/ZorvelViewer-WORK-0.9.32.67-x86_64-Setup-unsigned.run", false, false },
        { "http://192.168.1.2:8123/downloads/ZorvelViewer-WORK-0.9.32.67-x86_64-Setup-unsigned.run", false, false },
        { "ftp://127.0.0.1:8123/downloads/ZorvelViewer-WORK-0.9.32.67-x86_64-Setup-unsigned.run", false, false },
    };
    const auto shipped = ViewerUpdateSitePolicy::shipped(kSite);
    const auto loopback = ViewerUpdateSitePolicy::withLoopback(kSite);
    for (const AddressCase &entry : cases) {
        // QUrl lower-cases the scheme and the host while parsing but keeps the case of the path,
        // which is why the row in capitals can pass and Downloads cannot.
        const QUrl url(QString::fromLatin1(entry.address));
        EXPECT_EQ(shipped.isTrustedInstallerUrl(url), entry.shipped) << entry.address;
        EXPECT_EQ(loopback.isTrustedInstallerUrl(url), entry.loopback) << entry.address;
    }
}

TEST(ViewerUpdateSitePolicyTest, ManifestAddressesStayOnTheSiteUnderTheUpdatesPath)
{
    const auto policy = ViewerUpdateSitePolicy::shipped(kSite);
    // The channel enters the path in lower case: WORK becomes the folder work.
    EXPECT_EQ(policy.manifestUrlForChannel(QStringLiteral("WORK")),
        QUrl(QStringLiteral("https://updates.zorvel.example/updates/viewer/work/latest.json")));
    // An address the policy builds has to pass its own check. The three refused ones each break
    // one condition: a path outside the updates folder, plain http, and another host.
    EXPECT_TRUE(policy.acceptsManifestUrl(policy.manifestUrlForChannel(QStringLiteral("DEV"))));
    EXPECT_FALSE(policy.acceptsManifestUrl(QUrl(QStringLiteral("https://updates.zorvel.example/latest.json"))));
    EXPECT_FALSE(policy.acceptsManifestUrl(
        QUrl(QStringLiteral("http://updates.zorvel.example/updates/viewer/work/latest.json"))));
    EXPECT_FALSE(
        policy.acceptsManifestUrl(QUrl(QStringLiteral("https://other.example/updates/viewer/work/latest.json"))));
}

TEST(ViewerUpdateSitePolicyTest, WithoutASiteNothingIsAccepted)
{
    // The braces form an initializer_list that lives as long as the loop, so the reference to each
    // temporary policy stays valid.
    for (const auto &policy :
        { ViewerUpdateSitePolicy::shipped(QUrl()), ViewerUpdateSitePolicy::withLoopback(QUrl()) }) {
        EXPECT_FALSE(policy.hasSite());
        // With no site to build on, the result is an empty QUrl and not a path without a host.
        EXPECT_TRUE(policy.manifestUrlForChannel(QStringLiteral("WORK")).isEmpty());
        // The table above has this same address accepted by the loopback policy that has a site.
        // Here both policies refuse it, so loopback is an addition to a configured site and cannot
        // stand in for one.
        EXPECT_FALSE(policy.isTrustedInstallerUrl(QUrl(
            QStringLiteral("http://127.0.0.1:8123/downloads/ZorvelViewer-WORK-0.9.32.67-x86_64-Setup-unsigned.run"))));
    }
    // This build is configured without an update host.
    EXPECT_FALSE(ViewerUpdateSitePolicy::forThisBuild().hasSite());
}

} // namespace
