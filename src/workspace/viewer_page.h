#pragma once

#include "cloud/viewer_cloud_account.h"
#include "contract/cancellation_token.h"
#include "cloud/viewer_cloud_bulk_download.h"
#include "cloud/viewer_cloud_gateway.h"
#include "cloud/viewer_cloud_photo_package_service.h"
#include "cloud/viewer_project_cover_store.h"
#include "perspective/viewer_perspective_editor.h"
#include "src/ovrik/viewer_ovrik_bridge_service.h"
#include "src/ovrik/windows_ovrik_bridge_launch.h"
#include "src/settings/viewer_settings.h"
#include "src/structure/viewer_capture_move_pending.h"
#include "src/structure/viewer_project_structure_editor.h"
#include "src/editor/photo_link_hover_data.h"
#include "src/editor/viewer_editor_toolbar.h"
#include "src/home/cloud_library_view.h"
#include "src/home/viewer_home_section_preferences.h"
#include "src/project_tree/project_tree.h"
#include "src/workspace/busy_scope.h"
#include "src/workspace/viewer_memory_release.h"
#include "src/workspace/viewer_page_environment.h"
#include "src/workspace/viewer_page_team_gateways.h"
#include "src/workspace/viewer_recovery_store.h"
#include "src/teams/viewer_team_notifications.h"
#include "src/workspace/viewer_session.h"
#include "src/workspace/viewer_status_snack_bar.h"
#include "src/workspace/viewer_workspace_tabs.h"

#include <QDialog>
#include <QFileDialog>
#include <QHash>
#include <QLabel>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class PhotoLinkHoverOverlay;
class ViewerPageRecoverySection;
class ViewerPageTeamsSection;
class ViewerWelcomePanel;
struct CloudPreviewSlotWaiter;
class QMenu;
class QVBoxLayout;
class ViewerSettingsStore;
class ViewerUpdateController;
class ZorvelViewerPageState;
struct ViewerPageWidgets;
class ZorvelViewerCanvasState;

// The one screen of the application. Built once by the application root with the values of the
// launch; it lives until the application is torn down.
class ZorvelViewerPage : public QWidget
{
    Q_OBJECT

public:
    struct Values
    {
        std::optional<WindowsOvrikBridgeLaunch> ovrikLaunch;
        std::function<void()> onBackgroundLaunchDone;
        QStringList initialPaths;
        std::optional<QString> invitationId;
        std::shared_ptr<ViewerCloudGateway> cloudService;
        std::function<void(const QStringList &)> onOpenPathsChanged;
        // The cloud's team side; used only while `cloudService` is the real cloud service.
        ViewerPageTeamGateways teamGateways;
        // The update state the about dialog shows; none: a local one that never finds an update site.
        ViewerUpdateController *updateController = nullptr;
    };

    explicit ZorvelViewerPage(Values values, QWidget *parent = nullptr,
        std::shared_ptr<ViewerPageEnvironment> environment = ViewerPageEnvironment::application());
    ~ZorvelViewerPage() override;

    const Values &values() const { return m_values; }
    ZorvelViewerPageState &state() const { return *m_state; }

private:
    Values m_values;
    std::unique_ptr<ZorvelViewerPageState> m_state;
};

// The page's state: the single owner of everything the user works on. Its operations live in one
// source file per concern (viewer_page_lifecycle.cpp, viewer_page_status.cpp, viewer_page_tabs.cpp).
// UI thread only. Asynchronous work checks isMounted() and its generation after every wait.
// The status text of a failed library action, by the class of the failure.
QString cloudLibraryError(const std::exception_ptr &error);
// The status text of a failed download of a cloud project: a download that the connection or a
// proxy ended says that the download failed, not that the projects cannot be refreshed; a load
// issue it carries keeps the library's text.
QString cloudDownloadError(const std::exception_ptr &error);

class ZorvelViewerPageState : public QObject
{
    Q_OBJECT

public:
    static inline const QString kIdleStatus = QStringLiteral("Odpri ali spusti datoteko .zorvel ali fotografijo.");

    // Fixed parts, kept for the page's life. Handles are generations: a new value is a new handle.
    struct Fixed
    {
        quint64 canvasKey = 0;
        quint64 workspaceKey = 0;
        quint64 sharedProjectsPanelKey = 0;
    };

    // Life, status and mode.
    struct Life
    {
        bool disposed = false;
        std::shared_ptr<ViewerBusyCounter> busy = std::make_shared<ViewerBusyCounter>();
        int statusSerial = 0;
        int announcedErrorSerial = -1;
        bool presentationMode = false;
        // Cancelled when the page goes: long background work it started (floor-plan drawings, photo
        // corrections, exports) stops.
        CancellationToken longWork;
        // The long work the status line's stop cancels, while it is offered.
        std::optional<CancellationToken> stoppable;
        // Gives freed memory back to the system when the last tab has closed and when the viewer idles.
        QPointer<ViewerMemoryRelease> memoryRelease;
    };

    // The tabs; the working copy of the active tab is m_tab.
    struct Tabs
    {
        QList<std::shared_ptr<ViewerSession>> sessions;
        int activeSessionIndex = -1;
        bool showingHome = false;
    };

    // Derived and passing view state.
    struct ViewState
    {
        std::shared_ptr<const ViewerProjectPackage> displayPackageCache;
        std::shared_ptr<const ViewerProjectPackage> displayPackageSource;
        int selectionGeneration = 0;
        std::optional<QString> photoLinkHoverTargetId;
        std::optional<QString> photoLinkHoverCaptureId;
        std::optional<ViewerCapture> railHoverCapture;
        QVariant railHoverAnchor;
        std::optional<ViewerCapture> draggedCapture;
        QStringList floorPlanBackStack;
        // The marker, text and layer dialogs open over the active tab: edits under way.
        QList<QPointer<QDialog>> editDialogs;
    };

    // Settings and local stores.
    struct Stores
    {
        std::unique_ptr<ViewerSettingsStore> settingsStore;
        ViewerSettings viewerSettings;
        int homeSectionGeneration = 0;
    };

    // Account and cloud library.
    struct Account
    {
        std::optional<ViewerCloudAccount> account;
        int accountGeneration = 0;
        ViewerSubscription accountSubscription;
        QPointer<QTimer> cloudRefreshTimer;
        QList<ViewerCloudProject> cloudProjects;
        QList<ViewerCloudProject> archivedCloudProjects;
        QList<ViewerCloudUnavailableProject> unavailableCloudProjects;
        QMap<QString, QSet<QString>> archivedPhotoIdsByProject;
        std::optional<ViewerCloudLoadIssue> cloudLoadIssue;
        int coverLoadGeneration = 0;
        QMap<QString, CloudProjectPreview> cloudPreviews;
        // Project id to the cover its card shows instead of the preview.
        QMap<QString, ViewerProjectCover> projectCovers;
        QSet<QString> previewLoadingIds;
        QMap<QString, QString> previewLoadingKeys;
        QMap<QString, QString> previewFailedKeys;
        QMap<QString, QDateTime> previewFailedAt;
        int previewLoadsRunning = 0;
        QList<std::shared_ptr<CloudPreviewSlotWaiter>> previewLoadWaiters;
        bool cloudArchiveExpanded = false;
        bool cloudLibraryLoading = false;
        bool cloudLibraryFromCache = false;
        bool cloudLibraryLoaded = false;
        std::optional<QString> cloudLibraryMessage;
        std::optional<QString> openingCloudProjectId;
        std::optional<QString> busyCloudProjectId;
        bool bulkDownloadRunning = false;
        int libraryGeneration = 0;
        bool cloudDialogOpen = false;
    };

    // Teams and shared projects.
    struct Teams
    {
        std::optional<QString> teamError;
        bool teamRefreshRunning = false;
        bool teamsLoading = false;
        std::optional<QString> focusedTeamId;
        int teamRefreshGeneration = 0;
        int sharedOpenGeneration = 0;
        std::optional<QString> openingSharedProjectKey;
        std::optional<QString> pendingInvitationId;
        std::optional<QString> invitationError;
        bool openingInvitation = false;
        bool teamDialogOpen = false;
        int teamActionGeneration = 0;
        QList<ViewerTeamSharedProject> sharedProjects;
        quint64 sharedProjectsGeneration = 0;
        std::optional<ViewerTeamOverview> teamOverview;
        std::unique_ptr<ViewerTeamNotificationStore> teamNotificationStore;
        ViewerTeamProjectNotifications teamNotifications;
    };

    // Structure editing and publishing.
    struct Publishing
    {
        QPointer<QTimer> autoPublishTimer;
        int captureMoveGeneration = 0;
        std::optional<int> captureMoveOwner;
        // The busy share of the move that owns the page; the move or an account change ends it.
        BusyScope captureMoveBusy;
        // Account id to its published move whose outcome is not confirmed; memory only.
        QHash<QString, ViewerPendingCaptureMove> pendingCaptureMoves;
    };

    // Window host and Ovrik bridge.
    struct Host
    {
        ViewerSubscription dropSubscription;
        std::shared_ptr<ViewerOvrikBridgeService> ovrikBridge;
        ViewerSubscription ovrikSubscription;
        bool backgroundLaunch = false;
        int ovrikLaunchesInFlight = 0;
        QPointer<QTimer> backgroundExitTimer;
        // The page's file dialogs by name, kept hidden between questions until the page rests.
        struct KeptFileDialog
        {
            QPointer<QFileDialog> dialog;
            // From the question until its answer is read.
            bool asking = false;
        };
        QHash<QString, KeptFileDialog> keptFileDialogs;
    };

    ZorvelViewerPageState(ZorvelViewerPage *page, std::shared_ptr<ViewerPageEnvironment> environment);
    ~ZorvelViewerPageState() override;

    // Set-up and release; called by the page once each.
    void initState();
    void dispose();

    bool isMounted() const { return !m_page.isNull() && !m_life.disposed; }
    bool busy() const { return m_life.busy->busy(); }
    // A long action's share of the busy phase; the page is busy until every scope has ended.
    BusyScope beginBusy();
    // The busy share of a publishing action other than the tab's own sketch publish: until it ends
    // the canvas and the editor's controls take no edit. A drag under way ends first, as its
    // release would.
    BusyScope beginPublishingBusy();
    // A publishing action holds the page and the editors take no edit.
    bool editingLocked() const { return m_life.busy->editingLocked(); }
    // Ends a drag or a line being drawn on the tab's editors as its release would.
    void finishEditGestures();
    // An editor of the tab is dirty, a drag or a line is being drawn on one, or a marker, text or
    // layer dialog is open over it.
    bool hasPendingEdits() const;
    // Counts `dialog` among the edits under way while it is shown.
    void trackEditDialog(QDialog *dialog);

    // The status line: the one way every operation reports. Sets the text and counts the serial;
    // the caller sets the error flag itself.
    void status(const QString &message);
    // A status that reports an operation under way, and the serial it was set at.
    struct StatusMark
    {
        int serial = -1;
        QString text;
    };
    // Sets a status that is not an error and gives its mark.
    StatusMark progressStatus(const QString &message);
    // The statuses set while `accountId` was signed in (the status line's and every tab's) leave.
    void dropAccountStatuses(const QString &accountId);
    // The operation of `mark` has ended: its text leaves the status line unless something else was
    // reported since.
    void endStatus(const StatusMark &mark);
    // Long work that the user may stop: while a token is offered, the status line shows "Ustavi"
    // (key "viewer-status-stop"), which cancels it; none withdraws the offer. The page is redrawn.
    void offerStop(std::optional<CancellationToken> token);
    // A download's share done into `shown`; the page is redrawn at each whole per cent.
    void showProgress(std::optional<double> &shown, qint64 done, qint64 total);
    void setStatusIsError(bool isError) { m_tab.statusIsError = isError; }
    const QString &statusMessage() const { return m_tab.statusMessage; }
    bool statusIsError() const { return m_tab.statusIsError; }
    int statusSerial() const { return m_life.statusSerial; }
    int announcedErrorSerial() const { return m_life.announcedErrorSerial; }

    // Redraws what the page shows; every rebuild first announces a new error status.
    void rebuild();

Q_SIGNALS:
    // Every new status text, as status() sets it (the error flag follows separately).
    void statusChanged(const QString &message);
    // The running team refresh ended (whatever its outcome); waiters for it resume.
    void teamRefreshEnded();

public:

    const QList<std::shared_ptr<ViewerSession>> &sessions() const { return m_tabs.sessions; }
    int activeSessionIndex() const { return m_tabs.activeSessionIndex; }
    bool showingHome() const { return m_tabs.showingHome; }
    const ViewerTabState &workingCopy() const { return m_tab; }
    quint64 canvasKey() const { return m_fixed.canvasKey; }
    int selectionGeneration() const { return m_view.selectionGeneration; }
    const ViewerSettings &viewerSettings() const { return m_stores.viewerSettings; }
    const std::optional<ViewerCloudAccount> &account() const { return m_account.account; }
    const std::optional<QString> &pendingInvitationId() const { return m_teams.pendingInvitationId; }
    bool backgroundLaunch() const { return m_host.backgroundLaunch; }
    ViewerWorkspaceTabs *tabStrip() const { return m_tabStrip; }

    // Tabs. Opening a file saves the active tab, fills the working copy and adds it as a tab.
    std::shared_ptr<ViewerSession> sessionFromCurrent() const;
    void addCurrentAsSession();
    void saveActiveSession();
    void restoreSession(const ViewerSession &record);
    void activateSession(int index);
    // Shows the tab `step` places after the shown one, round the strip (Ctrl+Tab, Ctrl+PgDn and back).
    void selectNeighbourSession(int step);
    QCoro::Task<> closeSession(int index);
    // Any tab holds edits that were not saved.
    bool hasUnsavedTabs();
    // Asked before the window closes: true when no tab has unsaved edits or the user chose to
    // discard them ("Zavrzi in zapri"); false when the window stays open.
    QCoro::Task<bool> confirmWindowClose();
    void scheduleOpenPathsChanged();
    void notifyOpenPathsChanged();

    // Presentation mode needs a shown photo; the host is told after the page has changed.
    bool presentationMode() const { return m_life.presentationMode; }
    void setPresentationMode(bool enabled);
    void togglePresentationMode();
    // The host's presentation keys: "toggle", or "exit" (only while presentation mode is on).
    void handleNativePresentationShortcut(const QString &command);

    // Opening files (viewer_page_opening.cpp). Every road ends in openPath, which reports through
    // the status line and never throws.
    struct OpenOptions
    {
        std::optional<QString> cloudOwnerId;
        std::optional<QString> cloudProjectId;
        // The id of a cloud revision older than the project's head, chosen from its history.
        std::optional<QString> olderCloudRevisionId;
        // A team-shared project downloaded for viewing; the path is its package. The new tab takes
        // it; the caller releases it when the tab did not (the page's shared project is not it).
        std::shared_ptr<ViewerTeamOpenedProject> sharedProject;
    };
    QCoro::Task<> openPath(QString path, OpenOptions options = {});
    // Start-up paths and drops: opened one after another, in order.
    QCoro::Task<> openDroppedPaths(QStringList paths);
    static bool isZorvelPath(QStringView path);
    static bool isImagePath(QStringView path);
    static QString fileName(const QString &path);
    static QString mediaTypeFor(QStringView path);
    // The open package as the tree sees it: visible captures as edited. The same object comes back
    // while nothing changed; it never owns the extraction folder.
    std::shared_ptr<const ViewerProjectPackage> displayPackage(const std::shared_ptr<const ViewerProjectPackage> &package);

    // Capture selection (viewer_page_selection.cpp).
    QCoro::Task<> selectCapture(ViewerCapture capture);
    QCoro::Task<> selectCaptureFromTree(ViewerCapture capture);
    QCoro::Task<> selectSpaceFromTree(ZorvelSpace space);
    QCoro::Task<> selectFloorOverview(QString floorLevelId);
    QCoro::Task<> selectProjectOverview();
    QCoro::Task<> navigateToPreviousCapture();
    // The capture with its editor's work applied: the pending corrected photo and the current
    // document. Without an editor, the stored capture itself.
    ViewerCapture effectiveCapture(const ViewerCapture &capture) const;
    QList<ViewerCapture> effectiveCaptures() const;
    QMap<QString, MeasurementDocument> editedDocuments() const;
    bool isSharedCaptureVisible(const ViewerCapture &capture) const;
    // The document as drawn: each layer's visibility from the tab's view settings.
    MeasurementDocument visibleDocumentFor(const ViewerCapture &capture) const;
    std::optional<MeasurementDocument> visibleDocument() const;
    // The shown capture as the canvas draws it; the same object while nothing it depends on changed.
    std::shared_ptr<const ZorvelCapture> visibleCapture() const;

    // The edit gate: a team project shared for viewing only is read-only.
    bool canEdit() const { return !m_tab.sharedProject; }
    bool isEditing() const { return m_tab.editorMode && canEdit(); }
    bool hasDirtyEdits() const;
    // Run first by every editing action; refuses (leaving editor mode, with an error status) when
    // the tab may not be edited.
    bool requireEditAccess(bool ownLibraryAction = false);
    bool ovrikInteractionBlocked() const;

    // The Ovrik bridge (viewer_page_ovrik.cpp): one launch from the command line or the channel,
    // and the service's "open" hook. The hooks reach the page through a guard: once the page has
    // gone they answer as a blocked page.
    QCoro::Task<> handleOvrikLaunch(WindowsOvrikBridgeLaunch launch);
    QCoro::Task<> openOvrikRoom(ViewerOvrikBridgeResult result);
    ViewerOvrikBridgeService::Callbacks ovrikCallbacks();

    // Home and library (viewer_page_home.cpp).
    void showProjectLibrary();
    // The home screen's content: built once by the frame, given the page's state on every rebuild.
    QWidget *buildWelcomePanel();
    void updateWelcomePanel();
    // Starts reading the recent files (then their card dates) and the home-section preferences of
    // the signed-in account, off the UI thread. Runs once; later calls do nothing.
    void loadHomeState();
    // The signed-in account's home sections, and their changes (stored for the account).
    const ViewerHomeSectionPreferences &homeSectionPreferences() const;
    void setHomeSectionExpanded(ViewerHomeSection section, bool expanded);
    void setHomeProjectSort(ViewerHomeSection section, ViewerProjectSort sort);

private:
    // The home screen's stores and state: recent files, card dates, section preferences. The
    // operations on them (favourites, section toggles and orders) live in viewer_page_home.cpp.
    struct HomeState;
    friend struct ViewerPageHome;
    std::shared_ptr<HomeState> m_home;

public:

    // The cloud library (viewer_page_cloud_library.cpp): the refresh under the library generation,
    // the periodic refresh, the account change and the previews of the cards.
    QCoro::Task<> refreshCloudProjects(bool background = false);
    void startCloudRefreshTimer();
    void handleCloudAccountChanged(const std::optional<ViewerCloudAccount> &account);
    QCoro::Task<> prefetchCloudProjectPreviews(QList<ViewerCloudProject> projects, ViewerCloudAccount account);
    // Never fails.
    QCoro::Task<> loadCloudProjectPreview(
        std::shared_ptr<ViewerCloudGateway> service, ViewerCloudProject project, ViewerCloudAccount account);
    void retryCloudProjectPreview(const ViewerCloudProject &project, const ViewerCloudAccount &account);
    // At most four preview loads hold a slot; the rest wait in order of arrival.
    QCoro::Task<> acquireCloudPreviewLoadSlot();
    void releaseCloudPreviewLoadSlot();
    // "<revision SHA-256>:<preview SHA-256>", or ":legacy" in place of a missing preview.
    static QString cloudPreviewRequestKey(const ViewerCloudBackup &revision);
    // The project of that id among the active, then the archived projects.
    std::optional<ViewerCloudProject> currentCloudProject(const QString &projectId) const;
    void setCloudArchiveExpanded(bool expanded);
    // The sign-in and cloud projects dialog, and the account dialog (through the environment).
    QCoro::Task<> showCloudProjects(bool resumeInvitation = true);
    QCoro::Task<> showAccountDetails();
    // The cloud section's values as the home screen hands them over.
    CloudLibrarySectionValues cloudLibrarySectionValues() const;
    std::shared_ptr<ViewerCloudGateway> cloudService() const;

private:
    void cloudRefreshTick();
    // Preview loads waiting for a slot end without one (the page is going).
    void releaseCloudPreviewWaiters();
    // Refreshes the card dates of the recent files and the cloud projects (viewer_page_home.cpp).
    void refreshCardDates();
    // Resets the home-section preferences to the defaults and loads those of the new account.
    void reloadHomeSectionsForAccount();
    void buildCloudSection();

public:

    // Project covers (viewer_page_covers.cpp): after each library refresh, the stored covers that
    // still match the server's choice and then the published card images; the owner's choice of a
    // cover through the picker, or the way back to the project's first photo.
    QCoro::Task<> loadStoredProjectCovers(QList<ViewerCloudProject> projects, ViewerCloudAccount account);
    QCoro::Task<> chooseCloudProjectCover(ViewerCloudProject project);
    void replaceCloudProjectCardImage(const QString &projectId, const ViewerCloudProjectCardImageMetadata &image);
    // Rebuilds both library lists, the project of `projectId` carrying `selection` (none: no selection).
    void replaceCloudProjectCardImageSelection(
        const QString &projectId, const std::optional<ViewerCloudProjectCardImageSelection> &selection);
    // A JPEG, PNG or WebP photo: one a cover can be made from here.
    static bool isPortableProjectCoverCapture(const ViewerCapture &capture);
    ViewerProjectCoverStore &projectCoverStore() const { return *m_projectCoverStore; }

private:
    friend struct ViewerPageCovers;
    // Made with the page; the store work still running when the page goes keeps it alive.
    std::shared_ptr<ViewerProjectCoverStore> m_projectCoverStore = std::make_shared<ViewerProjectCoverStore>();
    // Stored-cover reads and card-image loads hold one of four slots of their own; made on first use.
    std::shared_ptr<struct ProjectCoverLoadSlots> m_coverLoadSlots;

public:
    // --- Teams and shared projects (viewer_page_teams.cpp, viewer_page_team_dialogs.cpp). Every
    // await is followed by a check of the page, the account and the generation it belongs to.
    // The team service and the shared-project download, while the cloud gateway is the real service.
    ViewerTeamGateway *teamGateway() const;
    ViewerTeamDownloadGateway *teamDownloader() const;
    // Lists the teams and shared projects; one at a time (a second call while one runs does nothing).
    QCoro::Task<> refreshTeamProjects(bool background = false);
    QCoro::Task<> observeTeamNotifications(QString accountId, int refreshGeneration, QList<ViewerTeamSharedProject> projects);
    QCoro::Task<> acknowledgeTeamProjects(QList<ViewerTeamSharedProject> projects);
    QList<ViewerTeamSharedProject> focusedSharedProjects() const;
    ViewerTeamProjectNotifications focusedTeamNotifications() const;
    // Opens a shared project read-only in a tab (reusing its tab after a fresh check); one at a time.
    QCoro::Task<> openSharedProject(ViewerTeamSharedProject project, bool acknowledge = true);
    QCoro::Task<bool> reuseVerifiedSharedSession(
        ViewerTeamSharedProject project, QString accountId, int openGeneration);
    QCoro::Task<> activateSharedSession(std::shared_ptr<ViewerSession> session);
    // Closes the tabs of shared projects whose identity is not in `allowed`.
    void dropSharedSessions(const QSet<QString> &allowed = {});
    // Closes `dropped` without a question and releases what they owned (viewer_page_account_tabs.cpp).
    void dropSessions(const QList<std::shared_ptr<ViewerSession>> &dropped);
    // What a closed tab held besides its editors, disposed in turn: its package, folder and shared project.
    static QCoro::Task<> releaseSessionHoldings(std::shared_ptr<ViewerSession> session);
    // After `accountId` left: its team and account dialogs close, its own cloud projects' tabs close;
    // one with unsaved edits asks first and, kept, stays as a local copy no longer tied to its cloud.
    QCoro::Task<> closeAccountTabs(QString accountId);
    // A lost link is a notice in the status line, which moves nothing (viewer_page_cloud_link.cpp): a
    // refresh that could not reach the cloud says so (unless the line shows a failure); what it showed
    // stays. The notice goes once a refresh reaches the cloud again.
    static const QString &cloudLinkLostStatus();
    void noteCloudLinkLost();
    void noteCloudLinkBack();
    // The home screen with the teams section open, narrowed to `teamId` (none: every team).
    void showSharedProjects(std::optional<QString> teamId = std::nullopt);
    // The team dialog, focused on a cloud project when one is given.
    QCoro::Task<> showTeams(std::optional<ViewerCloudProject> project = std::nullopt);
    QCoro::Task<> refreshTeamsForAction(QString accountId, int actionGeneration);
    QCoro::Task<> continueAfterTeamAcceptance(
        QString accountId, int actionGeneration, QString teamId, std::optional<QString> projectId);
    // The team invitation of the launch link: sign-in first when needed, then the targeted dialog.
    QCoro::Task<> openPendingTeamInvitation(bool changeAccount = false);
    void dismissPendingTeamInvitation();
    // What the teams section of the home screen is given.
    struct SharedProjectsPanelInputs
    {
        std::optional<ViewerTeamOverview> overview;
        QList<ViewerTeamSharedProject> sharedProjects;
        // One more with every list loaded or dropped (the panel's "new list").
        quint64 sharedProjectsGeneration = 0;
        bool loading = false;
        std::optional<QString> error;
        std::optional<QString> openingKey;
        std::optional<double> openingProgress;
        std::function<void()> onManage;
        std::function<void()> onRefresh;
        std::function<void(ViewerTeamSharedProject)> onOpen;
        ViewerTeamProjectNotifications notifications;
        std::function<void()> onMarkRead;
        std::optional<QString> focusedTeamId;
        std::function<void()> onShowAll;
        bool expanded = false;
        std::function<void()> onToggleExpanded;
        ViewerTeamPreviewGateway *previewGateway = nullptr;
        std::optional<QString> accountId;
        ViewerProjectSort sort = ViewerProjectSort::newestFirst;
        std::function<void(ViewerProjectSort)> onSortChanged;
    };
    // None when the page shows no team features.
    std::optional<SharedProjectsPanelInputs> sharedProjectsPanelInputs();
    const QList<ViewerTeamSharedProject> &sharedProjects() const { return m_teams.sharedProjects; }
    const std::optional<QString> &teamError() const { return m_teams.teamError; }
    const ViewerTeamProjectNotifications &teamNotifications() const { return m_teams.teamNotifications; }
    const std::optional<ViewerTeamOverview> &teamOverview() const { return m_teams.teamOverview; }
    const std::optional<QString> &invitationError() const { return m_teams.invitationError; }
    const std::optional<QString> &focusedTeamId() const { return m_teams.focusedTeamId; }
    bool teamRefreshRunning() const { return m_teams.teamRefreshRunning; }
    bool openingInvitation() const { return m_teams.openingInvitation; }
    const std::optional<QString> &openingSharedProjectKey() const { return m_teams.openingSharedProjectKey; }

private:
    // The invitation box and the shared projects in the home screen's teams slot (none: empty).
    void updateHomeTeamPanel(ViewerWelcomePanel &panel);
    QPointer<ViewerPageTeamsSection> m_teamsSection;
    // The count of pending invitations addressed to the account.
    int pendingTeamInvitationCount() const;
    void scrollToSharedProjects();
    // --- End of the teams.

public:
    // --- Cloud card actions, revision history and local copies (viewer_page_cloud_cards.cpp). Each
    // runs only with a cloud service, reports through the status line and never throws; each clears
    // only the marker it set (opening, busy project, bulk save), and only while it is still its own.
    // Opens the project's latest revision in a tab of its own, with its project and owner ids.
    QCoro::Task<> openCloudProject(ViewerCloudProject project);
    // Downloads one revision of the project and opens it.
    QCoro::Task<> openCloudBackup(ViewerCloudProject project, ViewerCloudBackup revision);
    QCoro::Task<> setCloudProjectArchived(ViewerCloudProject project, bool archived);
    // The creation dialog, then build, publish, refresh and open.
    QCoro::Task<> createCloudProject();
    // The history dialog, then the chosen revision opened or saved.
    QCoro::Task<> showCloudHistory(ViewerCloudProject project);
    // One revision copied, verified, to a ".zorvel" file the user chooses.
    QCoro::Task<> saveCloudBackupLocally(ViewerCloudProject project, ViewerCloudBackup revision);
    QCoro::Task<> saveCloudProjectLocally(ViewerCloudProject project);
    // The latest revision of every active project into a folder the user chooses.
    QCoro::Task<> saveAllCloudProjectsLocally();
    const std::optional<ViewerCloudBulkDownloadProgress> &bulkDownloadProgress() const
    {
        return m_cloudCards.bulkDownloadProgress;
    }
    // Stand-ins for the save and folder dialogs (tests answer for the user): the chosen path, or none.
    using CloudSaveFileChooser = std::function<QCoro::Task<std::optional<QString>>(QString suggestedName)>;
    using CloudFolderChooser = std::function<QCoro::Task<std::optional<QString>>()>;

private:
    QCoro::Task<std::optional<QString>> chooseCloudSaveFile(QString suggestedName);
    QCoro::Task<std::optional<QString>> chooseCloudFolder();
    // "Zamenjam datoteko?" for a file the save dialog did not ask about; true to replace it.
    QCoro::Task<bool> confirmReplaceCloudCopy(QString path);
    // requireEditAccess for the own library, which also wants a verified sign-in.
    bool requireVerifiedLibraryAccess();
    // The cloud service's running revision downloads changed: the cards and the status line show
    // the own projects' downloads the page's own opens and card actions do not show already.
    void cloudDownloadsChanged();
    // The cloud projects dialog closed with its download still running: the page joins it and says
    // how it ended (ready, and where to open it; or why it failed).
    void followLeftCloudDownloads();
    QCoro::Task<> followLeftCloudDownload(ViewerCloudProject project, QString accountId);
    struct CloudCards
    {
        // Those downloads: project id to share done, and their status.
        QMap<QString, double> otherDownloads;
        StatusMark otherDownloadsStatus;
        // The projects whose download the dialog left running, which the page follows to their end.
        QSet<QString> followedDownloads;
        std::optional<ViewerCloudBulkDownloadProgress> bulkDownloadProgress;
        // The share done of the opening and of the busy card's revision download, when known.
        std::optional<double> openingProgress;
        std::optional<double> busyProgress;
        // The status of the opening under way.
        StatusMark openingStatus;
        // The shared project's opening: the share of its download done, and its status.
        std::optional<double> sharedOpeningProgress;
        StatusMark sharedOpeningStatus;
        // Which operation set the opening and the busy-project markers (a new one takes a new ticket).
        int markerTickets = 0;
        int openingTicket = 0;
        int busyTicket = 0;
        int bulkTicket = 0;
        CloudSaveFileChooser saveFileChooser;
        CloudFolderChooser folderChooser;
    };
    CloudCards m_cloudCards;
    // --- End of the cloud card actions.

public:
    // --- Folders, floor levels, photo archive and local photo copies of the open cloud project
    // (viewer_page_structure.cpp). Each reports through the status line and never throws.
    // A folder under `parentFolderId`, or at the top level for none, named in "Nova mapa".
    QCoro::Task<> createProjectFolder(std::optional<QString> parentFolderId);
    QCoro::Task<> renameProjectFolder(ZorvelFolder folder);
    // Deletes the folder with everything filed in it, after the confirmation.
    QCoro::Task<> deleteProjectFolder(ZorvelFolder folder);
    // Moves the capture's space with all its captures into the folder.
    QCoro::Task<> moveCaptureToFolder(ViewerCapture capture, QString folderId);
    // The floor-level manager, then a publish of the changed list.
    QCoro::Task<> manageFloorLevels();
    QCoro::Task<> setCloudPhotoArchived(ViewerCapture capture, bool archived);
    // The archived photo ids of the tab's shared project, else those the library holds for its
    // cloud project, else none.
    QSet<QString> currentArchivedPhotoIds() const;
    // Copies the photo's source image (as currently edited), verified, to a file the user chooses.
    QCoro::Task<> saveCloudPhotoLocally(ViewerCapture capture);
    // "jpeg", "jpg", "png" or "webp" by the name's ending (any case), else "jpg".
    static QString photoFileExtension(const QString &fileName);
    // Stands in for the photo's save dialog (tests answer for the user): the chosen path, or none.
    using PhotoSaveFileChooser
        = std::function<QCoro::Task<std::optional<QString>>(QString suggestedName, QString extension)>;
    // The label, progress, success and failure texts of one folder action.
    struct FolderActionTexts;

private:
    QCoro::Task<std::optional<QString>> promptFolderName(QString title, QString initialValue = {});
    QCoro::Task<std::optional<QString>> choosePhotoSaveFile(QString suggestedName, QString extension);
    // A folder edit after its checks: `makeDraft` runs on the display package and its draft is
    // published; every failure ends in the failure prefix and the mapped message.
    QCoro::Task<> publishFolderEdit(FolderActionTexts texts,
        std::function<ViewerProjectStructureDraft(const ViewerProjectPackage &)> makeDraft);
    // Whether the tab still shows the project the action started on and may edit its structure.
    bool structureEditStillPossible(const QString &actionLabel, const std::optional<QString> &projectId, int tabIndex);
    // Pure edits of the open package's structure.
    ViewerProjectStructureEditor m_structureEditor;
    // Replaces the photo's save dialog when set.
    PhotoSaveFileChooser m_photoSaveFileChooser;
    // --- End of the folders, floor levels and photo archive.

public:
    // --- Recovery copies (viewer_page_recovery.cpp): the unsaved edits of every tab kept when the
    // viewer is ended by a signal or a session end, and offered on the home screen of a later start.
    // Writes a copy of each tab with unsaved sketch edits, in place of the copies this run wrote
    // before. Blocking (a few small files); true when every such tab's edits are kept (or none has any).
    bool keepRecoveryCopies();
    // The copies this run wrote are removed (its edits were saved or discarded after all).
    void dropKeptRecoveryCopies();
    // The copies this run wrote hold the edits as they are now: no edit came after them.
    bool recoveryCopiesCurrent() const;
    // Reads the stored copies off the UI thread and shows the offers; called at set-up.
    QCoro::Task<> loadRecoveryCopies();
    // The copies offered to the signed-in account, oldest first.
    QList<ViewerRecoveryEntry> offeredRecoveryCopies() const;
    // Opens the copy's file and puts its edits back as unsaved edits; the copy is then removed.
    QCoro::Task<> openRecoveryCopy(QString id);
    // Asks, then removes the copy.
    QCoro::Task<> discardRecoveryCopy(QString id);

private:
    // The recovery box in the home screen's first slot (none: nothing offered).
    void updateHomeRecoveryPanel(ViewerWelcomePanel &panel);
    // The documents of `session` worth keeping, none when it holds no unsaved sketch edit.
    std::optional<ViewerRecoveryCopy> recoveryCopyOf(const ViewerSession &session) const;
    // Puts the copy's documents into the active tab's editors; the count of documents restored.
    int applyRecoveryCopy(const ViewerRecoveryCopy &copy);
    struct Recovery
    {
        std::unique_ptr<ViewerRecoveryStore> store;
        QList<ViewerRecoveryEntry> entries;
        // The copies this run wrote, and the edit count at which they last held every unsaved edit.
        QStringList keptIds;
        std::optional<quint64> keptAtEdit;
        quint64 edits = 0;
        std::optional<QString> openingId;
        QPointer<ViewerPageRecoverySection> section;
    };
    Recovery m_recovery;
    // --- End of the recovery copies.

public:

    // Window host, files and settings (viewer_page_host.cpp).
    QCoro::Task<> chooseFile();
    // Deletes the kept file dialogs (at rest: each holds its folder's model and watches that folder).
    void dropKeptFileDialogs();
    void showAboutDiagnostics();
    void handleDroppedEvent(const WindowsDropEvent &event);
    QCoro::Task<> showViewerSettings();
    QCoro::Task<> applyViewerSettings(ViewerSettings settings);

private:
    // Asks through the page's file dialog named `name`: made by `make` (a plain QFileDialog when none) the
    // first time, set up by `ask` for each question, then kept hidden for the next one until the page
    // rests. Each new Qt file dialog leaves a few KiB in Qt's style caches for the life of the process, so
    // a day of opening files must not make one per file. None while that dialog is already asking.
    QCoro::Task<std::optional<QString>> askFileDialog(
        QString name, std::function<void(QFileDialog &)> ask, std::function<QFileDialog *(QWidget *)> make = {});
    // The two common questions through askFileDialog: a file to write (`suggestedName` offered) and a folder.
    QCoro::Task<std::optional<QString>> askSaveFileDialog(
        QString name, QString title, QString filter, QString acceptLabel, QString suggestedName);
    QCoro::Task<std::optional<QString>> askFolderDialog(QString name, QString title, QString acceptLabel);

public:

    // Saving (viewer_page_saving.cpp).
    QCoro::Task<> saveEditedPackageLocally();
    // Asks where to save a new revision, given the suggested file name: the chosen path, or none
    // when the user cancelled.
    using SaveTargetChooser = std::function<QCoro::Task<std::optional<QString>>(QString suggestedName)>;

private:
    // The save dialog, or the chooser that replaces it.
    QCoro::Task<std::optional<QString>> chooseSaveTarget(QString suggestedName);
    // Replaces the save dialog when set (tests drive the save without a dialog).
    SaveTargetChooser m_saveTargetChooser;

public:

    // Publishing the open cloud project (viewer_page_publish.cpp): every change becomes a new cloud
    // revision while the tab shows the head of a project the signed-in account owns.
    // The tab may publish: editable, a package open, a cloud id owned by the signed-in account, a service.
    bool canMutateCloudProject() const;
    // The library record of the tab's cloud project, active projects first, then archived ones.
    std::optional<ViewerCloudProject> openCloudProjectRecord() const;
    static bool hasCurrentCloudHead(const ViewerProjectPackage &package, const ViewerCloudProject &record);
    // The guard of folder edits, capture moves and photo links; refuses with an error status.
    bool canStartStructureEdit(const QString &actionLabel);
    // Publishes a structure draft; a head conflict is reported here, other failures are thrown on.
    QCoro::Task<> publishStructureDraft(
        ViewerProjectStructureDraft draft, QString progressMessage, QString successMessage);
    // Publishes the tab's unsaved sketch edits as a new revision (by hand, or from the timer).
    QCoro::Task<> publishEditedPackageToCloud(bool automatic = false);
    // (Re)starts the one-shot automatic publish when the settings ask for it and an editor is dirty.
    void scheduleAutomaticCloudPublish(std::chrono::milliseconds delay = std::chrono::milliseconds(1400));
    // Brings a newer head of the open project into the tab after a library refresh. A background
    // refresh shows its waiting or failure text once per head and cause.
    QCoro::Task<> refreshOpenCloudHead(ViewerCloudProject record, ViewerCloudAccount account, bool background = false);

private:
    void automaticCloudPublishDue(int tabIndex, std::optional<QString> cloudProjectId);
    // An error status of the head refresh; in the background only when the tab has not shown it
    // for this head already.
    void headRefreshNotice(ViewerSession &session, const QString &headSha256, const QString &text, bool background);
    // The tab's unconfirmed sketch publish of `headSha256` confirmed late: its editors are marked
    // saved with what was published, and it becomes the tab's last publish.
    void confirmUnconfirmedPublish(ViewerSession &session, const QString &headSha256);

public:

    // Moving photos out of the unorganized project (viewer_page_capture_move.cpp).
    // The open package is the owner's inbox: flagged so, or named "neurejeno".
    bool isUnorganizedPackage() const;
    // Shows the inbox as a grid of photos instead of one photo.
    void showUnorganizedGrid();
    // Moving is offered: the inbox's head, owned, a library from the server, nothing pending.
    bool canMoveUnorganizedCaptures() const;
    // Asks for the destination, then moves the selected photos (in grid order) and what joins them.
    QCoro::Task<> moveUnorganizedCaptures(QStringList selectedCaptureIds);
    // Closes the inactive, unchanged tabs of the given projects of the account; stops while busy.
    QCoro::Task<> closeInactiveCaptureMoveTabs(QString accountId, QSet<QString> projectIds);
    const QHash<QString, ViewerPendingCaptureMove> &pendingCaptureMoves() const
    {
        return m_publishing.pendingCaptureMoves;
    }

private:
    // The grid in place of the tree, canvas and panel while the inbox shows no photo.
    void updateUnorganizedGrid();

public:

    // Export (viewer_page_export.cpp). Both report every outcome in the status line.
    // The shown photo as one file in `format` ("png", "jpg", anything else a PDF); with
    // `viewportOnly`, only the part the canvas shows.
    QCoro::Task<> exportCurrent(QString format, bool viewportOnly = false);
    // Chosen captures of the open package, or of one folder's subtree, through the export dialogs.
    QCoro::Task<> exportProject(std::optional<QString> folderId = std::nullopt);
    // `folderId` and the ids of every folder below it in the package (the id need not be a folder's).
    static QSet<QString> folderTreeIds(const ViewerProjectPackage &package, const QString &folderId);
    // What the save dialog of a photo export offers: the suggested name and the one format.
    struct ExportFileRequest
    {
        QString suggestedName;
        // "png", "jpg" or "pdf": the only extension, and the default suffix.
        QString format;
        // "Slika PNG", "Slika JPG" or "Dokument PDF".
        QString filterLabel;
    };
    // Answers a save dialog or a folder dialog: the chosen path, or none when cancelled.
    using ExportFileChooser = std::function<QCoro::Task<std::optional<QString>>(ExportFileRequest)>;
    using ExportFolderChooser = std::function<QCoro::Task<std::optional<QString>>()>;

private:
    // The dialogs, or the choosers that replace them.
    QCoro::Task<std::optional<QString>> chooseExportFile(ExportFileRequest request);
    QCoro::Task<std::optional<QString>> chooseExportFolder();
    // The export menu's entries for the page as it is now; a choice made while busy is dropped.
    void fillExportMenu(QMenu *menu);
    void chooseExportEntry(const QString &value);
    // Replace the dialogs when set (tests answer for the user).
    ExportFileChooser m_exportFileChooser;
    ExportFolderChooser m_exportFolderChooser;

public:

    // Photo perspective (viewer_page_perspective.cpp): opens the perspective editor on the shown
    // photo and applies its result to the capture's editor as one undoable change.
    QCoro::Task<> editPhotoPerspective();
    // Opens the editor and waits for its result; none when it was cancelled.
    using PerspectiveEditorLauncher
        = std::function<QCoro::Task<std::optional<ViewerPerspectiveEditResult>>(ViewerPerspectiveEditorRequest)>;

private:
    // The editor dialog, or the launcher that replaces it.
    QCoro::Task<std::optional<ViewerPerspectiveEditResult>> showPerspectiveEditor(ViewerPerspectiveEditorRequest request);
    // Replaces the editor dialog when set (tests answer for the user).
    PerspectiveEditorLauncher m_perspectiveEditorLauncher;

public:

    // Photo links (viewer_page_photo_links.cpp).
    QCoro::Task<> openPhotoLink(QString captureId);
    void handlePhotoLinkHover(const std::optional<PhotoLinkHoverData> &hover);
    // The tree's hover over a capture thumbnail: the capture and the pointer's global position, or none.
    void handleRailHover(const std::optional<ViewerCapture> &capture, const std::optional<QPoint> &globalPosition);
    // The hover card over the workspace: updated on every rebuild (shown, moved or hidden).
    void updatePhotoLinkHoverOverlay();
    // What a hover changes, without the rest of a rebuild: the tree's link target and the card.
    void refreshPhotoLinkHover();
    // The canvas hover that counts now: the one recorded on the shown capture, while the page is
    // neither busy nor on the home screen; none otherwise.
    std::optional<PhotoLinkHoverData> activePhotoLinkHover() const;
    // The project tree's handle (reveal a capture, thumbnail bounds); the tree attaches itself to it.
    ZorvelProjectTreeController &treeController() { return m_treeController; }

private:
    // Brings the hovered link's target into the tree's view, then rebuilds for the connector.
    QCoro::Task<> revealHoveredPhoto(QString captureId);

    // The project tree's controller; lives as long as the page.
    ZorvelProjectTreeController m_treeController;
    // The last canvas hover; it counts only while m_view.photoLinkHoverTargetId names its target.
    std::optional<PhotoLinkHoverData> m_photoLinkHover;
    // The hover card now shown over the workspace (or the presentation view), if any.
    QPointer<PhotoLinkHoverOverlay> m_photoLinkHoverOverlay;

public:

    // Photos and floor plans added to the open cloud project (viewer_page_cloud_photos.cpp). Each
    // checks the tab first, reports through the status line, publishes one revision and never throws.
    // A photo file into a space: without a path the file dialog asks; without a space the only space
    // is taken, else the user chooses.
    QCoro::Task<> addPhotoToCloudProject(
        std::optional<QString> photoPath = std::nullopt, std::optional<QString> targetSpaceId = std::nullopt);
    // A photo file as a detail photo of the shown floor plan, linked from `point`.
    QCoro::Task<> addLinkedPhotoToFloorPlan(QString photoPath, NormalizedPoint point);
    // A photo of the project linked from `point` of the shown floor plan (a drag from the tree).
    QCoro::Task<> linkExistingCaptureToFloorPlan(NormalizedPoint point, ViewerCapture capture);
    // A picture, PDF page or drawing as a new floor plan on a chosen floor level and space.
    QCoro::Task<> importFloorPlanToCloudProject();
    // One photo dropped on a tree target: added there while the tree highlights the target.
    QCoro::Task<> importDroppedPhoto(QString path, ZorvelProjectPhotoDropTarget target);
    const std::optional<ZorvelProjectPhotoDropTarget> &activePhotoDropTarget() const
    {
        return m_cloudPhotos.activeDropTarget;
    }
    // What an open-file dialog of photos or floor plans offers.
    struct CloudPhotoFileRequest
    {
        QString objectName;
        QString filterLabel;
        QStringList extensions;
        QString acceptLabel;
    };
    // Answers the dialog: the chosen path, or none when cancelled.
    using CloudPhotoFileChooser = std::function<QCoro::Task<std::optional<QString>>(CloudPhotoFileRequest)>;

private:
    // Photos dropped on the shown floor plan or on the tree's targets; false when the drop only opens files.
    bool routeDroppedPhotos(const QStringList &supported, std::optional<QPointF> physicalPosition);
    QCoro::Task<std::optional<QString>> chooseCloudPhotoFile(CloudPhotoFileRequest request);
    void refuseCloudPhotoAction(const QString &text);
    // One photo published into the open cloud project: where it goes, what the builder adds, the texts.
    struct CloudPhotoRevision
    {
        QString path;
        QString folderId;
        QString spaceId;
        ViewerCloudPhotoPackageOptions options;
        QString doneText;
        QString conflictSuffix;
        QString failedPrefix;
        // The floor plan "back" leads to once the new photo is shown.
        std::optional<QString> backToPlanId;
    };
    // Builds the revision on top of `display`, publishes it as the head after `record`, refreshes the
    // library and shows the new photo; reports its own failure and releases `busy` and the revision.
    QCoro::Task<> publishCloudPhoto(CloudPhotoRevision revision, std::shared_ptr<const ViewerProjectPackage> display,
        ViewerCloudProject record, std::shared_ptr<ViewerCloudGateway> service, BusyScope busy);
    // A head conflict: its text with `conflictSuffix` and a background refresh; else `failedPrefix` and the text.
    void reportCloudPhotoFailure(std::exception_ptr failure, const QString &conflictSuffix, const QString &failedPrefix);
    // The capture `captureId` of the tab's package as it is now.
    std::optional<ViewerCapture> openPackageCapture(const QString &captureId) const;
    // Editor mode on an editable cloud project the signed-in account owns.
    bool structureEditingAllowed() const;
    void applyCloudPhotoTreeInputs(ZorvelProjectTreeInputs &inputs);
    void connectCloudPhotoTree(ZorvelProjectTree *tree);
    // The empty state's add buttons, the floor plan's drop hint and its drop target for tree photos.
    void updateCloudPhotoCanvasWidgets(bool photoShown, bool editorShown);
    // The photo of the open package that a drag from the tree may link from the shown floor plan.
    std::optional<ViewerCapture> acceptsDraggedCapture(const QString &captureId);
    struct CloudPhotos
    {
        std::optional<ZorvelProjectPhotoDropTarget> activeDropTarget;
        // Replaces the file dialogs when set (tests answer for the user).
        CloudPhotoFileChooser fileChooser;
        QPointer<QWidget> emptyActions;
        QPointer<QWidget> dropHint;
        QPointer<QLabel> dropHintText;
        QPointer<QWidget> dropBorder;
    };
    CloudPhotos m_cloudPhotos;

public:

    // Photo information (viewer_page_photo_info.cpp).
    void showPhotoInformation();
    void focusAnnotation(const SketchSelection &selection, NormalizedPoint position);

    // Layers in the page and the right panel (viewer_page_layers.cpp).
    QWidget *buildRightPanel();
    void updateRightPanel();
    void setLayerVisible(const QString &layerId, bool visible);
    void toggleLayerIsolation(const QString &layerId);
    void showAllLayers();
    void restoreLayerVisibility();
    void hideSelectedLines();
    void showAllLines();
    QCoro::Task<> showLayerContextMenu(QPoint globalPosition, SketchLayer layer, MeasurementDocument document);
    void showHiddenLinesForLayer(const QString &layerId);
    int hiddenLineCountForLayer(const MeasurementDocument &document, const QString &captureId, const QString &layerId) const;
    QCoro::Task<> showLayerEditor(std::optional<SketchLayer> layer = std::nullopt);

    // Editing (viewer_page_editing.cpp).
    void selectMeasurementLine(std::optional<int> lineIndex, bool additive);
    void placeText(NormalizedPoint point);
    void placeMarker(NormalizedPoint point);
    ViewerEditController *activeEditor() const;
    std::shared_ptr<ViewerEditController> ensureEditorFor(const ViewerCapture &capture);
    void toggleEditorMode();

    // Runs after the page's next frame, in the order registered.
    void addPostFrameCallback(std::function<void()> callback);

private:
    friend class ZorvelViewerPageTestAccess;

    // The frame (viewer_page_layout.cpp).
    void buildWidgets();
    void buildTopBar(QVBoxLayout *into);
    // The export menu of the top bar (viewer_page_export.cpp).
    void buildExportMenu(QWidget *bar);
    void buildContentWidgets();
    // The screens that home does not need, built when first shown.
    QWidget *packageWorkspace();
    QWidget *standaloneWorkspace();
    void ensureCanvasHost();
    void ensurePresentationWidgets();
    void installShortcuts();
    bool photoShown() const;
    // An action on the mounted canvas; nothing while none is mounted.
    std::function<void()> onCanvas(void (*action)(ZorvelViewerCanvasState &));
    // Gives the keyboard focus to the shown canvas (after a dialog that opened or changed what it shows);
    // nothing without one.
    void focusShownCanvas();
    void updateTopBar(bool photoShown);
    void updateTabStrip();
    void updateContent();
    void updateCanvasHost();
    // Panels (viewer_page_panels.cpp).
    void updateProjectTree();
    void updateEditorToolbar(ViewerEditController *controller);
    void announceStatusError();
    // The end of every launch, and the timer that ends a hidden process after its last one.
    void finishOvrikLaunch();
    void backgroundExitTimerFired();
    static QCoro::Task<std::optional<ViewerOvrikConnectionChoice>> confirmOvrikConnection(
        QPointer<ZorvelViewerPageState> self, ViewerOvrikRequest request, QList<ViewerCloudProject> projects);
    static QCoro::Task<> openOvrikRoomThrough(QPointer<ZorvelViewerPageState> self, ViewerOvrikBridgeResult result);
    // After a handled launch: the receipt read back, the failure dialog and the run after sign-in.
    QCoro::Task<> explainOvrikReceipt(std::shared_ptr<ViewerOvrikBridgeService> bridge, WindowsOvrikBridgeLaunch launch);
    void handleLifecycle(Qt::ApplicationState state);
    QCoro::Task<> loadViewerSettings();
    bool isProjectBusyForOvrik(const QString &cloudProjectId) const;
    void handleEditorChanged();
    // Drops the identity caches of the derived views (and what they keep alive).
    void forgetDerivedViews();
    QCoro::Task<> openZorvelPath(QString path, OpenOptions options);
    QCoro::Task<> openImagePath(QString path);
    // Records an opened file among the recent files, with the shown photo for its thumbnail.
    void recordRecent(const std::optional<ZorvelCapture> &capture, const QString &displayName,
        const std::shared_ptr<const QByteArray> &imageBytes, bool isImage, const QString &path,
        const std::optional<QString> &cloudProjectId, const std::optional<QString> &cloudOwnerId);
    // The photo bytes shown for a capture: the pending corrected photo, else the photo kept from
    // before the first correction, else the stored source file's bytes.
    std::shared_ptr<const QByteArray> shownPhotoBytes(const ViewerCapture &stored,
        const std::shared_ptr<const QByteArray> &sourceBytes) const;
    void releaseEditor(const std::shared_ptr<ViewerEditController> &editor);
    void runPostFrameCallbacks();

    QPointer<ZorvelViewerPage> m_page;
    std::shared_ptr<ViewerPageEnvironment> m_environment;

    Fixed m_fixed;
    Life m_life;
    Tabs m_tabs;
    ViewerTabState m_tab;
    ViewState m_view;
    Stores m_stores;
    Account m_account;
    Teams m_teams;
    Publishing m_publishing;
    Host m_host;

    // Identity caches of the derived views; keyed by shared objects, never by addresses.
    struct EffectiveEntry
    {
        std::shared_ptr<const MeasurementDocument> document;
        std::shared_ptr<const ViewerPhotoEdit> photo;
        ViewerCapture capture;
    };
    mutable QHash<QString, EffectiveEntry> m_effectiveCaptureCache;
    struct VisibleEntry
    {
        QString captureId;
        std::shared_ptr<const MeasurementDocument> document;
        QString photoSha256;
        QSet<QString> visibleLayerIds;
        bool hasVisibleLayerIds = false;
        std::shared_ptr<const ViewerProjectPackage> package;
        QString sourcePath;
        std::shared_ptr<const ZorvelCapture> capture;
    };
    mutable VisibleEntry m_visibleCaptureCache;
    QList<std::pair<std::shared_ptr<const MeasurementDocument>, std::shared_ptr<const ViewerPhotoEdit>>>
        m_displayPackageEdits;

    QList<std::function<void()>> m_postFrameCallbacks;
    std::unique_ptr<ViewerPageWidgets> m_widgets;
    QPointer<ZorvelProjectTree> m_tree;
    QPointer<ViewerEditorToolbar> m_editorToolbar;
    QPointer<ViewerWorkspaceTabs> m_tabStrip;
    QPointer<QLabel> m_statusLine;
    QPointer<ViewerStatusSnackBar> m_snackBar;
    QPointer<QDialog> m_windowCloseDialog;
};
