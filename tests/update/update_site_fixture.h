#pragma once

// An update site on the loopback back end, an update folder in the test's own temporary folder,
// and the service of build 66 on channel "WORK" that talks to them with short limits.

#include "devcloud/dev_cloud_server.h"
#include "src/package/sha256_digest.h"
#include "tests/support/await_blocking.h"
#include "update/viewer_update_service.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>

class UpdateSiteFixture : public ::testing::Test
{
protected:
    static constexpr const char *kInstallerName = "ZorvelViewer-WORK-0.9.32.67-x86_64-Setup-unsigned.run";

    UpdateSiteFixture() = default;
    // The test's temporary folder made from `temporaryTemplate` (a path that ends in "XXXXXX").
    explicit UpdateSiteFixture(const QString &temporaryTemplate)
        : temporary(temporaryTemplate)
    {
    }

    void SetUp() override
    {
        ASSERT_TRUE(temporary.isValid());
        server = std::make_unique<DevCloudServer>();
        ASSERT_TRUE(server->start());
        folder = temporary.filePath(QStringLiteral("updates"));
        timings.connect = std::chrono::milliseconds(5000);
        timings.manifestGap = std::chrono::milliseconds(300);
        timings.downloadGap = std::chrono::milliseconds(300);
        timings.readiness = std::chrono::milliseconds(8000);
    }

    ViewerUpdateSitePolicy policy() const { return ViewerUpdateSitePolicy::withLoopback(server->baseUrl()); }

    ViewerUpdateService service(ViewerUpdateService::Steps steps = {}) const
    {
        if (!steps.downloadDirectoryProvider)
            steps.downloadDirectoryProvider = [folder = folder] { return folder; };
        return ViewerUpdateService(QStringLiteral("WORK"), { QStringLiteral("0.9.31"), 66 }, policy(), steps, timings);
    }

    // A file of the test's temporary folder with these bytes.
    QString writeFile(const QString &name, const QByteArray &bytes) const
    {
        const QString path = temporary.filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }

    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QUrl installerUrl(const QString &name = QString::fromLatin1(kInstallerName)) const
    {
        QUrl url = server->baseUrl();
        url.setPath(QStringLiteral("/downloads/") + name);
        return url;
    }

    // The update that offers `installer` under the trusted name.
    ViewerUpdate updateFor(const QByteArray &installer, const QString &name = QString::fromLatin1(kInstallerName)) const
    {
        ViewerUpdate update;
        update.channel = QStringLiteral("WORK");
        update.installedBuild = 66;
        update.latestVersion = QStringLiteral("0.9.32");
        update.latestBuild = 67;
        update.minimumBuild = 60;
        update.installerUrl = installerUrl(name);
        update.sha256 = Sha256Digest::ofBytes(installer).toUpper();
        update.length = installer.size();
        update.message = QStringLiteral("Novo.");
        return update;
    }

    QTemporaryDir temporary;
    std::unique_ptr<DevCloudServer> server;
    QString folder;
    ViewerUpdateTimings timings;
};
