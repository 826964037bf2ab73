#include "src/workspace/viewer_page_environment.h"

#include "src/admin/viewer_cloud_administration.h"
#include "src/cloud_dialogs/viewer_account_dialog.h"
#include "src/cloud_dialogs/viewer_cloud_dialog.h"
#include "src/settings/viewer_settings_store.h"

#include "src/workspace/windows_presentation_controller.h"

#include <QApplication>
#include <QGuiApplication>

// The bridge and its host channel are not part of this build: the page then runs without bridge
// requests.

std::shared_ptr<ViewerOvrikBridgeService> ViewerPageEnvironment::makeOvrikBridge(
    const std::shared_ptr<ViewerCloudGateway> &, ViewerOvrikBridgeService::Callbacks)
{
    return nullptr;
}

ViewerSubscription ViewerPageEnvironment::subscribeOvrikRequests(std::function<void(const WindowsOvrikBridgeLaunch &)>)
{
    return {};
}

void ViewerPageEnvironment::ovrikReady() {}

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
    return environment;
}
