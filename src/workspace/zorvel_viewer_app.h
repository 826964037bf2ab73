#pragma once

#include "cloud/viewer_cloud_gateway.h"
#include "src/ovrik/windows_ovrik_bridge_launch.h"
#include "src/update_dialogs/viewer_update_dialog.h"
#include "src/workspace/viewer_page_team_gateways.h"

#include <QStringList>
#include <qcorotask.h>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class ViewerCloudLifetime;
class ViewerLaunchIntro;
class ViewerOvrikBackdrop;
class ViewerUpdateController;
class ViewerUpdatePromptHost;

// The application root: the window's content. The launch intro and the backdrop wrap every
// screen; the update prompt host offers updates over the window; inside them the cloud lifetime holder
// owns the cloud's release and the main page shows.
// Built once by main with everything start-up found. While the intro covers the window, the page
// is built just after the first frame (or when asked for, or uncovered).
class ZorvelViewerApp : public QWidget
{
    Q_OBJECT

public:
    struct Values
    {
        bool showLaunchIntro = true;
        std::optional<QString> invitationId;
        QStringList initialPaths;
        std::shared_ptr<ViewerCloudGateway> cloudService;
        // The update state; none: no update prompt.
        ViewerUpdateController *updateController = nullptr;
        decltype(ViewerUpdateOperations::downloadUpdate) downloadUpdate;
        decltype(ViewerUpdateOperations::launchInstaller) launchInstaller;
        std::function<QStringList()> openPaths;
        std::function<void(const QStringList &)> onOpenPathsChanged;
        std::function<void()> exitApplication;
        std::optional<WindowsOvrikBridgeLaunch> ovrikLaunch;
        std::function<void()> onBackgroundLaunchDone;
        ViewerPageTeamGateways teamGateways;
    };

    explicit ZorvelViewerApp(Values values, QWidget *parent = nullptr);
    ~ZorvelViewerApp() override;

    const Values &values() const { return m_values; }
    ViewerCloudLifetime *cloudLifetime() const { return m_cloudLifetime; }
    // The main page, built now if it is not yet.
    QWidget *page();
    // The main page, or none while it is not built.
    QWidget *builtPage() const { return m_page; }
    ViewerLaunchIntro *launchIntro() const { return m_launchIntro; }
    ViewerUpdatePromptHost *updatePromptHost() const { return m_updatePromptHost; }
    // An end that nobody at the window may answer (a signal): the unsaved edits of every tab are kept
    // as recovery copies for the next start. True when there were unsaved edits and all are kept, so
    // the process may end without asking; false when there were none, or some could not be kept.
    bool keepUnsavedEditsForEnd();
    // The user agreed elsewhere (the session's end) that unsaved edits go: the next close does not ask.
    void acceptCloseWithoutQuestion() { m_closeConfirmed = true; }

protected:
    // Asks before unsaved edits are discarded; the window stays open unless the user confirms. A close
    // while recovery copies hold the edits as they are (a session end) does not ask and keeps them;
    // any other close removes the copies this run kept.
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildPage();

    Values m_values;
    ViewerCloudLifetime *m_cloudLifetime = nullptr;
    ViewerOvrikBackdrop *m_backdrop = nullptr;
    QWidget *m_page = nullptr;
    ViewerLaunchIntro *m_launchIntro = nullptr;
    ViewerUpdatePromptHost *m_updatePromptHost = nullptr;
    bool m_closeConfirmed = false;
};
