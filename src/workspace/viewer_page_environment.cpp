#include "src/workspace/viewer_page_environment.h"

#include "src/admin/viewer_cloud_administration.h"
#include "src/cloud_dialogs/viewer_account_dialog.h"
#include "src/cloud_dialogs/viewer_cloud_dialog.h"
#include "src/ovrik/windows_ovrik_bridge.h"
#include "src/settings/viewer_settings_store.h"
#include "src/home/recent_files_store.h"
#include "src/team_dialogs/viewer_team_dialog.h"
#include "src/teams/viewer_team_notifications.h"
#include "contract/viewer_memory_policy.h"
#include "contract/viewer_path_policy.h"
#include "contract/viewer_worker_pool.h"

#include <QFileInfo>

#include "src/workspace/windows_presentation_controller.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPixmapCache>

// The bridge service with the user's bridge folder and the page's hooks; the team gateways of the
// real cloud service are the service's own choice when it opens a shared room.
std::shared_ptr<ViewerOvrikBridgeService> ViewerPageEnvironment::makeOvrikBridge(
    const std::shared_ptr<ViewerCloudGateway> &cloudService, ViewerOvrikBridgeService::Callbacks callbacks)
{
    return std::make_shared<ViewerOvrikBridgeService>(
        std::make_shared<ViewerOvrikBridgeStore>(), cloudService, std::move(callbacks));
}

// The process's channel, when main made one; without it there are no requests.
ViewerSubscription ViewerPageEnvironment::subscribeOvrikRequests(
    std::function<void(const WindowsOvrikBridgeLaunch &)> handler)
{
    WindowsOvrikBridge *channel = WindowsOvrikBridge::processChannel();
    if (!channel)
        return {};
    auto connection = QObject::connect(channel, &WindowsOvrikBridge::requested, channel, std::move(handler));
    return ViewerSubscription([connection] { QObject::disconnect(connection); });
}

void ViewerPageEnvironment::ovrikReady()
{
    WindowsOvrikBridge::ready();
}

void ViewerPageEnvironment::ovrikShow()
{
    WindowsOvrikBridge::show();
}

void ViewerPageEnvironment::observeLifecycle(QObject *observer, std::function<void(Qt::ApplicationState)> handler)
{
    if (auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        QObject::connect(application, &QGuiApplication::applicationStateChanged, observer, std::move(handler));
}

void ViewerPageEnvironment::stopObservingLifecycle(QObject *observer)
{
    if (auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        QObject::disconnect(application, &QGuiApplication::applicationStateChanged, observer, nullptr);
}

void ViewerPageEnvironment::returnFreedMemory()
{
    // Qt's pixmap cache keeps what styles drew for widgets that are gone (a closed file dialog's
    // header and icons, keyed by that dialog's own palette and pixmaps, never asked for again) until
    // its 10 MiB are full. At rest it is emptied: what is shown draws its pieces again when it next paints.
    QPixmapCache::clear();
    viewerWorkerPool()->start(viewerReturnFreedMemory);
}

std::unique_ptr<ViewerSettingsStore> ViewerPageEnvironment::makeSettingsStore()
{
    return std::make_unique<ViewerSettingsStore>();
}

void ViewerPageEnvironment::setPresentationShortcutHandler(std::function<void(const QString &)>) {}

void ViewerPageEnvironment::setPresentationEnabled(bool enabled)
{
    // The main window is the host: presentation mode is full screen.
    for (QWidget *window : QApplication::topLevelWidgets())
        if (window->inherits("ZorvelViewerApp"))
            WindowsPresentationController::setEnabled(window, enabled);
}

std::unique_ptr<ViewerTeamNotificationStore> ViewerPageEnvironment::makeTeamNotificationStore()
{
    const QString data = QFileInfo(ViewerRecentFilesStore::defaultStoragePath(viewerLocalAppDataRoot())).path();
    return ViewerTeamNotificationStore::windows(data + QStringLiteral("/team-notifications"));
}

ViewerSubscription ViewerPageEnvironment::subscribeDrops(std::function<void(const WindowsDropEvent &)> handler)
{
    auto *receiver = WindowsDropReceiver::instance();
    auto connection = QObject::connect(receiver, &WindowsDropReceiver::dropped, receiver, std::move(handler));
    return ViewerSubscription([connection] { QObject::disconnect(connection); });
}

std::optional<ViewerCloudAccount> ViewerPageEnvironment::currentAccount(
    const std::shared_ptr<ViewerCloudGateway> &cloudService)
{
    return cloudService ? cloudService->account() : std::nullopt;
}

ViewerSubscription ViewerPageEnvironment::subscribeAccountChanges(const std::shared_ptr<ViewerCloudGateway> &cloudService,
    std::function<void(const std::optional<ViewerCloudAccount> &)> handler)
{
    if (!cloudService)
        return {};
    auto connection = QObject::connect(
        cloudService.get(), &ViewerCloudGateway::accountChanges, cloudService.get(), std::move(handler));
    return ViewerSubscription([connection] { QObject::disconnect(connection); });
}

std::shared_ptr<ViewerAdministration> ViewerPageEnvironment::makeAdministration(
    const std::shared_ptr<ViewerCloudGateway> &cloudService)
{
    return ViewerCloudAdministration::forGateway(cloudService.get());
}

std::shared_ptr<ViewerPageEnvironment> ViewerPageEnvironment::application()
{
    auto environment = std::make_shared<ViewerPageEnvironment>();
    environment->showCloudProjects = [](std::shared_ptr<ViewerCloudGateway> cloudService, QWidget *parent) {
        return ViewerCloudDialog::show(parent, std::move(cloudService));
    };
    environment->showAccountDetails = [](ViewerCloudAccount account, QWidget *parent) {
        return ViewerAccountDialog::ask(parent, account.email);
    };
    environment->showTeamDialog = [](QWidget *parent, QString accountId, ViewerTeamService *gateway,
                                      std::function<void(QString, std::optional<QString>)> onInvitationAccepted,
                                      QList<ViewerCloudProject> ownProjects, ViewerTeamDialogExtras extras) {
        return showViewerTeamDialog(parent, std::move(accountId), gateway, std::move(onInvitationAccepted),
            std::move(ownProjects), std::move(extras));
    };
    return environment;
}
