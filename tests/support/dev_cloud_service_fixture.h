#pragma once

// Real cloud services against a loopback back end, each with its own data and cache folder below the
// test's temporary folder, which also holds the configuration folders the settings read.

#include "cloud/viewer_cloud_configuration.h"
#include "cloud/viewer_cloud_endpoint_policy.h"
#include "cloud/viewer_cloud_service.h"
#include "cloud/viewer_session_storage.h"
#include "tests/support/await_blocking.h"
#include "tests/support/dev_cloud_fixture.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/scoped_environment.h"

#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <vector>

class DevCloudServiceFixture : public DevCloudFixture
{
protected:
    void TearDown() override
    {
        for (const std::shared_ptr<ViewerCloudService> &started : services)
            awaitBlocking(started->dispose());
        services.clear();
        service.reset();
        DevCloudFixture::TearDown();
    }

    // The back end's address and key, downloads allowed from the loopback server.
    ViewerCloudProjectSettings projectSettings() const
    {
        ViewerCloudProjectSettings settings;
        settings.projectUrl = server->baseUrl();
        settings.anonKey = server->anonKey();
        settings.emailRedirect = QUrl(server->baseUrl().toString() + QStringLiteral("/account-confirmed"));
        settings.endpointPolicy = ViewerCloudEndpointPolicy::withLoopback();
        return settings;
    }

    // A new service that finds the session of `userId` stored by an earlier run.
    ViewerCloudService &startWithStoredSession(
        const QString &userId, std::optional<ViewerCloudProjectSettings> settings = std::nullopt)
    {
        const QString dataRoot = root.path() + QStringLiteral("/data") + nextSuffix();
        const auto storage = awaitBlocking(ViewerSessionStorage::open(
            ViewerCloudConfiguration::sessionFolder(dataRoot), ViewerCloudConfiguration::keyPrefix()));
        awaitBlocking(storage->write(
            ViewerCloudConfiguration::sessionKey(), QString::fromStdString(server->signIn(userId).dump())));
        awaitBlocking(storage->dispose());
        return startService(std::move(settings));
    }

    // A new service, not signed in, with its cache in the test's folder unless `ownCacheFolder` is
    // false; the first one started is also `service`.
    ViewerCloudService &startService(
        std::optional<ViewerCloudProjectSettings> settings = std::nullopt, bool ownCacheFolder = true)
    {
        return startServiceIn(nextSuffix(), std::move(settings), ownCacheFolder);
    }

    // A new service signed in as `email` on the data and cache folders of the `index`-th service
    // started, as that viewer run again once the earlier one is disposed.
    ViewerCloudService &restartSignedIn(std::size_t index, const QString &email, const QString &password)
    {
        ViewerCloudService &started = startServiceIn(suffixOf(index), std::nullopt, true);
        return signIn(started, email, password);
    }

    ViewerCloudService &startServiceIn(
        const QString &suffix, std::optional<ViewerCloudProjectSettings> settings, bool ownCacheFolder)
    {
        auto gateway = awaitBlocking(ViewerCloudConfiguration::initialize(
            true, root.path() + QStringLiteral("/data") + suffix, settings.value_or(projectSettings())));
        auto started = std::dynamic_pointer_cast<ViewerCloudService>(gateway);
        EXPECT_TRUE(started);
        if (ownCacheFolder) {
            const QString cache = root.path() + QStringLiteral("/cache") + suffix;
            started->setCacheDirectoryProvider([cache] { return cache; });
        }
        services.push_back(started);
        if (!service)
            service = started;
        return *started;
    }

    // A new service signed in as `email` with a verified account.
    ViewerCloudService &startSignedIn(const QString &email, const QString &password,
        std::optional<ViewerCloudProjectSettings> settings = std::nullopt)
    {
        return signIn(startService(std::move(settings)), email, password);
    }

    ViewerCloudService &signIn(ViewerCloudService &started, const QString &email, const QString &password)
    {
        awaitBlocking(started.signIn(email, password));
        EXPECT_TRUE(waitUntil([&started] { return started.account() && started.account()->isVerified(); }));
        return started;
    }

    // What the folders of the `index`-th service end with.
    static QString suffixOf(std::size_t index) { return index == 0 ? QString() : QStringLiteral("-%1").arg(index); }
    QString nextSuffix() const { return suffixOf(services.size()); }

    // "<cache folder of the first service>/<user id>".
    QString accountCacheFolder(const QString &userId) const { return root.path() + QStringLiteral("/cache/") + userId; }

    int requestCount(const QString &prefix) const { return int(server->requestsTo(prefix).size()); }
    // Signed addresses asked for (the signed downloads themselves are GETs of the same prefix).
    int signRequestCount() const
    {
        int count = 0;
        for (const DevCloudRequest &request : server->requestsTo(QStringLiteral("/storage/v1/object/sign/")))
            count += request.method == "POST" ? 1 : 0;
        return count;
    }

    QTemporaryDir root;
    const ScopedEnvironmentVariable configHome { "XDG_CONFIG_HOME",
        QFile::encodeName(root.path() + QStringLiteral("/config")) };
    const ScopedEnvironmentVariable localAppData { "LOCALAPPDATA",
        QFile::encodeName(root.path() + QStringLiteral("/local")) };
    std::vector<std::shared_ptr<ViewerCloudService>> services;
    std::shared_ptr<ViewerCloudService> service;
};
