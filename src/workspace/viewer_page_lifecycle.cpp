// The page itself: construction, set-up after the fields have their starting values, the
// application lifecycle, and the release of everything the page and its tabs hold.

#include "src/workspace/viewer_page.h"

#include "src/settings/viewer_settings_store.h"
#include "src/workspace/viewer_page_layout.h"
#include "src/workspace/viewer_status_snack_bar.h"
#include "src/workspace/viewer_workspace_tabs.h"
#include "theme/viewer_modal_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// After the last tab closed, freed memory goes back once this much has passed; after this long
// without input, once more.
constexpr std::chrono::milliseconds kMemoryReleaseSettle{1000};
constexpr std::chrono::milliseconds kMemoryReleaseIdle{30000};

// Starts a package's release without waiting for it; the task keeps the package alive until then.
QCoro::Task<> releasePackage(std::shared_ptr<const ViewerProjectPackage> package)
{
    auto disposing = package->dispose();
    co_await disposing;
}

// The project comes in by value, so the coroutine holds its own reference until dispose() has
// finished, even though the caller has already cleared its pointer and does not wait.
QCoro::Task<> releaseSharedProject(std::shared_ptr<ViewerTeamOpenedProject> project)
{
    auto disposing = project->dispose();
    co_await disposing;
}

} // namespace

// The state is stored in m_state before initState() runs, and m_values is filled before both,
// because initState() reads the launch values back through the page.
ZorvelViewerPage::ZorvelViewerPage(Values values, QWidget *parent, std::shared_ptr<ViewerPageEnvironment> environment)
    : QWidget(parent), m_values(std::move(values))
{
    setObjectName(QStringLiteral("zorvel-viewer-page"));
    m_state = std::make_unique<ZorvelViewerPageState>(this, std::move(environment));
    m_state->initState();
}

// dispose() runs while the page is still whole. After this body m_state is destroyed as a member,
// and only then does the QWidget base delete the child widgets.
ZorvelViewerPage::~ZorvelViewerPage()
{
    m_state->dispose();
}

namespace {

// The task starts running at once, so the caller's isMounted() check still holds for the first use
// of page. After the wait the page may be gone, hence the QPointer and the second check before the
// invitation opens.
QCoro::Task<> openLaunchPaths(QPointer<ZorvelViewerPageState> page, QStringList paths)
{
    if (!paths.isEmpty()) {
        auto opening = page->openDroppedPaths(paths);
        co_await opening;
    }
    if (page && page->isMounted() && page->pendingInvitationId())
        page->openPendingTeamInvitation();
}

} // namespace

ZorvelViewerPageState::ZorvelViewerPageState(ZorvelViewerPage *page, std::shared_ptr<ViewerPageEnvironment> environment)
    : m_page(page), m_environment(std::move(environment))
{
    m_tab.statusMessage = kIdleStatus;
    m_fixed.canvasKey = 1;
    m_fixed.workspaceKey = 1;
    m_fixed.sharedProjectsPanelKey = 1;
    buildWidgets();
}

ZorvelViewerPageState::~ZorvelViewerPageState()
{
    m_life.longWork.cancel();
    // The widgets outlive the state by a moment: nothing of theirs may call back into it.
    if (m_widgets) {
        for (ViewerOverlayStack *stack : {m_widgets->workspaceArea, m_widgets->photoState, m_widgets->presentationStack})
            if (stack)
                stack->onLayout = nullptr;
    }
}


// Runs once, from the page's constructor. Callbacks that may arrive later check isMounted() first,
// and each store is created before the load that uses it.
void ZorvelViewerPageState::initState()
{
    const ZorvelViewerPage::Values &values = m_page->values();

    // Stays set until a launch that is not a background one clears it. While it is set,
    // finishOvrikLaunch() arms the exit timer once no launch is in flight.
    m_host.backgroundLaunch = values.ovrikLaunch && values.ovrikLaunch->background;

    m_host.ovrikBridge = m_environment->makeOvrikBridge(values.cloudService, ovrikCallbacks());

    m_host.ovrikSubscription = m_environment->subscribeOvrikRequests([this](const WindowsOvrikBridgeLaunch &launch) {
        if (isMounted())
            handleOvrikLaunch(launch);
    });

    // Waits for the next turn of the event loop, when the constructor has returned. The
    // subscription above already exists by then, so ovrikReady() is reported only once requests
    // have a receiver.
    addPostFrameCallback([this] {
        if (!isMounted())
            return;
        m_environment->ovrikReady();
        if (const auto &launch = m_page->values().ovrikLaunch)
            handleOvrikLaunch(*launch);
    });

    m_environment->observeLifecycle(this, [this](Qt::ApplicationState state) { handleLifecycle(state); });

    // The callback keeps its own reference to the environment. The object is a child of this
    // state, but dispose() deletes it earlier so that it cannot fire during the teardown.
    m_life.memoryRelease = new ViewerMemoryRelease(
        [this, environment = m_environment] {
            dropKeptFileDialogs();
            environment->returnFreedMemory();
        },
        m_environment->duration(kMemoryReleaseSettle), m_environment->duration(kMemoryReleaseIdle), this);

    m_teams.pendingInvitationId = viewerPendingInvitationId(values.invitationId);

    m_stores.settingsStore = m_environment->makeSettingsStore();
    // Not awaited: the rest of the set-up goes on with the starting settings, and
    // loadViewerSettings() rebuilds the page when the stored ones arrive.
    loadViewerSettings();

    m_environment->setPresentationShortcutHandler(
        [this](const QString &command) { handleNativePresentationShortcut(command); });

    m_account.account = m_environment->currentAccount(values.cloudService);
    m_account.accountSubscription = m_environment->subscribeAccountChanges(values.cloudService,
        [this](const std::optional<ViewerCloudAccount> &account) { handleCloudAccountChanged(account); });
    if (values.cloudService) {
        connect(values.cloudService.get(), &ViewerCloudGateway::runningDownloadsChanged, this, [this] {
            if (isMounted())
                cloudDownloadsChanged();
        });
    }
    if (m_account.account) {
        startCloudRefreshTimer();
        // The account is checked again inside the callback because it may have been signed out
        // between this call and the next turn of the event loop.
        addPostFrameCallback([this] {
            if (isMounted() && m_account.account) {
                refreshCloudProjects();
                refreshTeamProjects();
            }
        });
    }

    m_teams.teamNotificationStore = m_environment->makeTeamNotificationStore();

    // The cloud refresh waits for an account, which needs a cloud service; the local stores load now.
    loadHomeState();
    // Unsaved edits an earlier run kept when it was ended.
    m_recovery.store = std::make_unique<ViewerRecoveryStore>(ViewerRecoveryStore::defaultFolder());
    loadRecoveryCopies();

    m_host.dropSubscription = m_environment->subscribeDrops([this](const WindowsDropEvent &event) {
        if (isMounted())
            handleDroppedEvent(event);
    });

    // The launch paths one after another, then the team invitation of the launch link.
    if (!values.initialPaths.isEmpty() || m_teams.pendingInvitationId) {
        const QStringList paths = values.initialPaths;
        // An invitation without paths takes this route too: openLaunchPaths() skips the empty list
        // and goes straight to the invitation.
        addPostFrameCallback([this, paths] {
            if (isMounted())
                openLaunchPaths(this, paths);
        });
    }

    rebuild();
}

// The settings are replaced as a whole after the wait, provided the page is still there.
// initState() may have started the refresh timer before they arrived, so it is started again here.
QCoro::Task<> ZorvelViewerPageState::loadViewerSettings()
{
    QPointer<ZorvelViewerPageState> self(this);
    auto loading = m_stores.settingsStore->load();
    ViewerSettings settings = co_await loading;
    if (!self || !isMounted())
        co_return;
    m_stores.viewerSettings = settings;
    rebuild();
    if (m_account.account)
        startCloudRefreshTimer();
}

void ZorvelViewerPageState::handleLifecycle(Qt::ApplicationState state)
{
    // Resuming refreshes the cloud library of a signed-in account in the background.
    if (state == Qt::ApplicationActive && isMounted() && m_account.account) {
        refreshCloudProjects(true);
        refreshTeamProjects(true);
    }
}

// A disposed page counts as blocked, so a request reaching it late is refused like one that meets
// an open dialog.
bool ZorvelViewerPageState::ovrikInteractionBlocked() const
{
    return !isMounted() || busy() || m_teams.openingInvitation || m_account.cloudDialogOpen
        || QApplication::activeModalWidget() != nullptr || ViewerModalDialog::isAnyOverlayShown();
}

bool ZorvelViewerPageState::isProjectBusyForOvrik(const QString &cloudProjectId) const
{
    if (ovrikInteractionBlocked())
        return true;
    for (const auto &session : m_tabs.sessions) {
        // The active tab lives in m_tab, and its session's copy can be behind until
        // saveActiveSession() runs, so edits are looked for in m_tab. An active index outside the
        // list yields null from value(), and the stored states are used.
        const ViewerTabState &state =
            session == m_tabs.sessions.value(m_tabs.activeSessionIndex) ? m_tab : session->state;
        // cloudProjectId is empty for a tab opened from a local file; an empty optional differs
        // from any string, so such a tab is passed over.
        if (state.cloudProjectId != cloudProjectId)
            continue;
        for (const auto &editor : state.editors)
            if (editor && editor->isDirty())
                return true;
    }
    return false;
}

BusyScope ZorvelViewerPageState::beginBusy()
{
    return BusyScope(m_life.busy);
}

// Gestures are finished before the busy scope begins, so a half-drawn line or an unfinished drag
// is committed to the document, where the controller accepts it, before publishing starts.
BusyScope ZorvelViewerPageState::beginPublishingBusy()
{
    finishEditGestures();
    return BusyScope(m_life.busy, true);
}

// The try block sits inside the loop, so one editor that refuses its gesture does not keep the
// others from finishing theirs.
void ZorvelViewerPageState::finishEditGestures()
{
    for (const auto &editor : std::as_const(m_tab.editors)) {
        if (!editor)
            continue;
        // The controller refuses what it cannot honour; a failed commit has already been undone there.
        try {
            if (editor->dragOrigin())
                editor->endDrag();
            if (editor->draftLineStart())
                editor->commitLineDraft();
        } catch (const std::exception &) {
        }
    }
}

// Looks at the active tab only. An editor that is not dirty still counts while a drag or a line
// draft is open, because that change has not reached its document yet.
bool ZorvelViewerPageState::hasPendingEdits() const
{
    // A dialog still being filled in holds an edit too: its answer goes to this tab's editor.
    const bool dialogOpen = std::any_of(m_view.editDialogs.cbegin(), m_view.editDialogs.cend(),
        [](const QPointer<QDialog> &dialog) { return dialog && dialog->isVisible(); });
    return dialogOpen || std::any_of(m_tab.editors.cbegin(), m_tab.editors.cend(), [](const auto &editor) {
        return editor && (editor->isDirty() || editor->dragOrigin() || editor->draftLineStart());
    });
}

// Each call first drops dialogs that were closed or deleted, which keeps the list short; a null
// dialog does only that clean-up. A dialog must be visible by the next call or it is dropped as
// well.
void ZorvelViewerPageState::trackEditDialog(QDialog *dialog)
{
    m_view.editDialogs.removeIf([](const QPointer<QDialog> &open) { return !open || !open->isVisible(); });
    if (dialog)
        m_view.editDialogs.append(dialog);
}

// Only the first callback of a batch starts the timer. Three added in a row bring the size to 1, 2
// and 3, so one timer runs all three in the order they were added.
void ZorvelViewerPageState::addPostFrameCallback(std::function<void()> callback)
{
    m_postFrameCallbacks.append(std::move(callback));
    if (m_postFrameCallbacks.size() == 1)
        QTimer::singleShot(0, this, [this] { runPostFrameCallbacks(); });
}

void ZorvelViewerPageState::runPostFrameCallbacks()
{
    // The list is emptied before the callbacks run. One that adds another callback then finds an
    // empty list, starts a new timer and does not disturb this loop.
    const auto callbacks = std::exchange(m_postFrameCallbacks, {});
    for (const auto &callback : callbacks)
        callback();
}

void ZorvelViewerPageState::releaseEditor(const std::shared_ptr<ViewerEditController> &editor)
{
    if (!editor)
        return;
    // The controller goes with the last holder of it; the page's listener goes now.
    disconnect(editor.get(), nullptr, this, nullptr);
}

// Safe to repeat, since the flag ends a second call. The order matters: new requests are cut off
// first, then waiting work is told to end, and the tabs' contents are released last.
void ZorvelViewerPageState::dispose()
{
    if (m_life.disposed)
        return;
    if (m_host.backgroundExitTimer)
        m_host.backgroundExitTimer->stop();
    m_host.ovrikSubscription.cancel();

    // Set before the signal below, so a waiter resumed by it already finds the page disposed.
    m_life.disposed = true;
    // Whoever waits for a team refresh ends now.
    Q_EMIT teamRefreshEnded();
    // Work that noted a generation before it waited sees a different one afterwards. A shared open
    // that noted 4 finds 5 and gives its result up.
    ++m_teams.teamRefreshGeneration;
    ++m_teams.sharedOpenGeneration;
    ++m_account.libraryGeneration;

    delete m_life.memoryRelease.data();
    m_environment->stopObservingLifecycle(this);
    m_environment->setPresentationShortcutHandler({});
    if (m_life.presentationMode)
        m_environment->setPresentationEnabled(false);

    m_host.dropSubscription.cancel();
    m_account.accountSubscription.cancel();
    if (m_account.cloudRefreshTimer)
        m_account.cloudRefreshTimer->stop();
    releaseCloudPreviewWaiters();
    if (m_publishing.autoPublishTimer)
        m_publishing.autoPublishTimer->stop();

    // Moves what m_tab holds into its session first; the loop below goes through sessions only and
    // would otherwise miss the active tab's latest package and editors.
    saveActiveSession();
    forgetDerivedViews();

    for (const auto &session : std::as_const(m_tabs.sessions)) {
        // exchange() clears the session's pointer before the release starts, so the same session
        // cannot release it twice. The tasks are not awaited and may finish after the page is
        // gone.
        if (auto package = std::exchange(session->state.package, nullptr))
            releasePackage(std::move(package));
        if (auto owner = std::exchange(session->state.folderOwner, nullptr))
            releasePackage(std::move(owner));
        if (auto shared = std::exchange(session->state.sharedProject, nullptr))
            releaseSharedProject(std::move(shared));
        for (const auto &editor : std::exchange(session->state.editors, {}))
            releaseEditor(editor);
    }
    m_tab = {};
}

// These caches are built from packages and editors and can keep them alive. They are dropped
// together so that no cached view is compared with the leavings of an earlier tab.
void ZorvelViewerPageState::forgetDerivedViews()
{
    m_view.displayPackageCache.reset();
    m_view.displayPackageSource.reset();
    m_displayPackageEdits.clear();
    m_visibleCaptureCache = {};
    m_effectiveCaptureCache.clear();
}
