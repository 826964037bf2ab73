#pragma once

// Self-update of the running build from the update site: check the channel's manifest, download
// and verify the installer, hand over to a detached shell script that runs the installer once the
// viewer has closed, and at the next start take over the files the update asked to reopen.
// Holds only constants; every call copies what it needs, so a call may outlive the service.

#include "update/viewer_update_models.h"
#include "update/viewer_update_site_policy.h"

#include <QProcessEnvironment>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <qcorotask.h>

#include <functional>
#include <memory>

class ViewerUpdateService
{
public:
    // The replaceable steps; an empty one takes its default.
    struct Steps
    {
        // The decoded manifest at an address (default: the site's manifest request).
        std::function<QCoro::Task<nlohmann::ordered_json>(QUrl)> manifestLoader;
        // The update folder (default: ${XDG_CACHE_HOME:-~/.cache}/Merovan/ZorvelViewerUpdates).
        std::function<QString()> downloadDirectoryProvider;
        // Starts a detached process; completes once it has started, throws when it could not.
        std::function<QCoro::Task<>(QString program, QStringList arguments, QProcessEnvironment environment)>
            processStarter;
        // Whether the ready file came to hold the token in time.
        std::function<QCoro::Task<bool>(QString readyFile, QString token)> readinessWaiter;
        std::function<qint64()> processIdProvider;
        std::function<QString()> executablePathProvider;
    };

    // The environment variable that carries the ready token to the hand-over script.
    static constexpr const char *kReadyTokenVariable = "ZORVEL_UPDATE_READY_TOKEN";

    ViewerUpdateService(QString channel, ViewerInstalledVersion installed, ViewerUpdateSitePolicy policy,
        Steps steps = {}, ViewerUpdateTimings timings = {});

    // The service of the running build with the default steps and this build's update site.
    static ViewerUpdateService forCurrentApp();

    const QString &channel() const;
    const ViewerInstalledVersion &installedVersion() const;
    // The channel's manifest address; empty when the build has no update site.
    const QUrl &manifestUri() const;

    // Never fails: any failure is `unavailable`.
    QCoro::Task<ViewerUpdateCheckResult> checkDetailed() const;
    // The verified installer in the update folder. Throws ViewerUpdateException with the user's
    // text, or the transport's or file system's failure.
    QCoro::Task<QString> downloadAndVerify(
        ViewerUpdate update, std::function<void(ViewerUpdateDownloadProgress)> onProgress = {}) const;
    // True once the hand-over script runs; the caller must then end the process. Every failure is
    // false, but a file-system failure while re-verifying the installer is thrown.
    QCoro::Task<bool> launchVerifiedInstaller(
        QString installer, ViewerUpdate update, QStringList reopenPaths = {}) const;

    // The paths an update asked to reopen, or none; never fails.
    static QCoro::Task<QStringList> consumeRelaunchPaths();
    // The same for a given update folder.
    static QCoro::Task<QStringList> consumeRelaunchPathsIn(QString folder);

    // The hand-over script, written unchanged for every hand-over.
    static QByteArray handOverScript();

    struct Data;

private:
    std::shared_ptr<const Data> m_data;
};
