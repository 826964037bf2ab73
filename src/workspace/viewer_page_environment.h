#pragma once

#include "cloud/viewer_cloud_account.h"
#include "cloud/viewer_cloud_gateway.h"
#include "src/ovrik/viewer_ovrik_bridge_service.h"
#include "src/ovrik/windows_ovrik_bridge_launch.h"
#include "src/workspace/windows_drop_receiver.h"

#include <QDateTime>
#include <QString>
#include <Qt>
#include <qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QWidget;
class ViewerAdministration;
class ViewerSettingsStore;
class ViewerTeamNotificationStore;
class ViewerTeamService;
struct ViewerTeamDialogExtras;
class ViewerCloudProject;

// A subscription to a stream; cancel() ends it (a second call does nothing).
class ViewerSubscription
{
public:
    ViewerSubscription() = default;
    explicit ViewerSubscription(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}

    void cancel()
    {
        if (auto cancel = std::exchange(m_cancel, nullptr))
            cancel();
    }

private:
    std::function<void()> m_cancel;
};

// What the main page reaches outside itself: the window host, the Ovrik bridge, the application
// lifecycle, the cloud account and the stores it makes at set-up. The default environment is the
// running application's; tests give their own to watch the page's set-up and release.
class ViewerPageEnvironment
{
public:
    virtual ~ViewerPageEnvironment() = default;

    // The bridge service over the user's bridge folder, or null when the bridge is not part of this
    // build.
    virtual std::shared_ptr<ViewerOvrikBridgeService> makeOvrikBridge(
        const std::shared_ptr<ViewerCloudGateway> &cloudService, ViewerOvrikBridgeService::Callbacks callbacks);
    // The Ovrik requests the host sends while the application runs.
    virtual ViewerSubscription subscribeOvrikRequests(std::function<void(const WindowsOvrikBridgeLaunch &)> handler);
    // Tells the host that the application takes Ovrik requests; a missing host is ignored.
    virtual void ovrikReady();
    // Shows, raises and activates the main window before a visible Ovrik request is handled.
    virtual void ovrikShow();

    virtual void observeLifecycle(QObject *observer, std::function<void(Qt::ApplicationState)> handler);
    virtual void stopObservingLifecycle(QObject *observer);

    virtual std::unique_ptr<ViewerSettingsStore> makeSettingsStore();
    // The store of shared-project marks: "team-notifications" in the data folder of the recent files.
    virtual std::unique_ptr<ViewerTeamNotificationStore> makeTeamNotificationStore();

    // With a handler, the presentation keys the host reports go to it; with none, they are dropped.
    virtual void setPresentationShortcutHandler(std::function<void(const QString &)> handler);
    virtual void setPresentationEnabled(bool enabled);

    // Files dropped onto the window, from the window host's drop channel.
    virtual ViewerSubscription subscribeDrops(std::function<void(const WindowsDropEvent &)> handler);

    // The signed-in account of the cloud service, none without one.
    virtual std::optional<ViewerCloudAccount> currentAccount(const std::shared_ptr<ViewerCloudGateway> &cloudService);
    // The account after every change; an empty subscription without cloud.
    virtual ViewerSubscription subscribeAccountChanges(const std::shared_ptr<ViewerCloudGateway> &cloudService,
        std::function<void(const std::optional<ViewerCloudAccount> &)> handler);

    // The administration of the cloud service (the real service's), none without one; made for each
    // dialog that needs it.
    virtual std::shared_ptr<ViewerAdministration> makeAdministration(
        const std::shared_ptr<ViewerCloudGateway> &cloudService);

    // Empties Qt's pixmap cache and gives the memory the process freed back to the system, on a
    // worker (at rest: the last tab closed, the viewer idle).
    virtual void returnFreedMemory();

    // The page's clock (UTC) and its durations as they run here: tests move the clock and shorten
    // the timers instead of waiting.
    virtual QDateTime now() const { return QDateTime::currentDateTimeUtc(); }
    virtual std::chrono::milliseconds duration(std::chrono::milliseconds nominal) const { return nominal; }

    // The sign-in and cloud projects dialog over `parent`: the project the user chose to open, or
    // none. Unset: nothing is shown.
    std::function<QCoro::Task<std::optional<ViewerCloudOpenSelection>>(
        std::shared_ptr<ViewerCloudGateway> cloudService, QWidget *parent)>
        showCloudProjects;
    // The account dialog "Moj Zorvel račun" over `parent`: true when the user chose to manage the
    // account. Unset: nothing is shown.
    std::function<QCoro::Task<bool>(ViewerCloudAccount account, QWidget *parent)> showAccountDetails;
    // The team dialog over `parent` (showViewerTeamDialog): its close result, none when it went away.
    // Unset: nothing is shown.
    std::function<QCoro::Task<std::optional<bool>>(QWidget *parent, QString accountId, ViewerTeamService *gateway,
        std::function<void(QString teamId, std::optional<QString> projectId)> onInvitationAccepted,
        QList<ViewerCloudProject> ownProjects, ViewerTeamDialogExtras extras)>
        showTeamDialog;

    // The environment of the running application.
    static std::shared_ptr<ViewerPageEnvironment> application();
};
