// The signed-in user's cloud library inside the page: the refresh under the library generation,
// the periodic refresh, the reaction to a change of account, the previews of the project cards with
// their four load slots and back-off, and the two cloud dialogs.

#include "src/workspace/viewer_page.h"

#include "cloud/viewer_cloud_load_issue.h"
#include "cloud/viewer_cloud_preview_codec.h"
#include "contract/model_errors.h"
#include "src/errors/viewer_cloud_failures.h"
#include "src/errors/viewer_error_message.h"
#include "src/errors/viewer_failures.h"
#include "src/workspace/viewer_page_cloud_checks.h"

#include <QPointer>
#include <QTimer>

#include <coroutine>
#include <vector>

namespace {

// Loads beyond this number wait in previewLoadWaiters. With ten previews to fetch, four ask the
// service at once and six wait in order of arrival.
constexpr int kPreviewLoadSlots = 4;
// Time a request key rests after its load threw. A load of the same key before then returns
// without asking the service.
constexpr std::chrono::seconds kPreviewRetryDelay { 60 };
// A preview is accepted with 1 to 500 captures. One that reports 501 counts as a failed load and
// gets the retry delay.
constexpr qint64 kMaxPreviewCaptures = 500;

} // namespace

// A preview load waiting for a slot. The slot passes to it when an earlier load gives its slot back
// (granted), or the page releases it without one on its way out.
struct CloudPreviewSlotWaiter
{
    // Null until the coroutine has really suspended. A resume() before that only sets the flags,
    // and await_ready() then lets the coroutine run on without suspending.
    std::coroutine_handle<> handle;
    bool resumed = false;
    bool granted = false;

    bool await_ready() const noexcept { return resumed; }
    void await_suspend(std::coroutine_handle<> waiting) noexcept { handle = waiting; }
    void await_resume() const noexcept {}

    // Runs the waiting coroutine inside this call, so both flags are set first. The handle is
    // emptied before it is resumed, so a second call cannot resume the same coroutine again.
    void resume(bool withSlot)
    {
        resumed = true;
        granted = withSlot;
        if (handle)
            std::exchange(handle, nullptr).resume();
    }
};

namespace {

// co_await on the shared waiter, which outlives the page's list.
struct SlotAwaiter
{
    // Shared ownership keeps the waiter alive inside the suspended coroutine after the page has
    // taken it off its list.
    std::shared_ptr<CloudPreviewSlotWaiter> waiter;
    bool await_ready() const noexcept { return waiter->await_ready(); }
    void await_suspend(std::coroutine_handle<> handle) noexcept { waiter->await_suspend(handle); }
    void await_resume() const noexcept {}
};

} // namespace

QString cloudLibraryError(const std::exception_ptr &error)
{
    return cloudLibraryErrorText(classifyViewerCloudLoadIssue(error));
}

// Picks the text in order: a proxy refusal first, then the plain download text for an error that
// is classed as unavailable, then the library's text. A ViewerCloudLoadException of the same class
// skips the middle step.
QString cloudDownloadError(const std::exception_ptr &error)
{
    if (const std::optional<QString> refusal = viewerProxyRefusalText(error))
        return *refusal;
    // A load issue that the download carries keeps the library's text.
    bool loadIssue = false;
    // An exception_ptr shows its type only when rethrown, and rethrowing a null one is undefined,
    // so a null error leaves loadIssue false.
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const ViewerCloudLoadException &) {
        loadIssue = true;
    } catch (...) {
    }
    if (!loadIssue && classifyViewerCloudLoadIssue(error) == ViewerCloudLoadIssue::unavailable)
        return viewerCloudDownloadFailedText();
    return cloudLibraryError(error);
}

// Null once the page is gone or when it has no service, so callers check it. They hold the
// returned pointer across their co_awaits, which keeps the service alive until they end.
std::shared_ptr<ViewerCloudGateway> ZorvelViewerPageState::cloudService() const
{
    return m_page ? m_page->values().cloudService : nullptr;
}

// Ties a preview to both the revision and its preview file: hashes "ab" and "cd" give "ab:cd", and
// a revision without a preview gives "ab:legacy". When either part changes, held images, loading
// marks and failures recorded under the old key no longer match.
QString ZorvelViewerPageState::cloudPreviewRequestKey(const ViewerCloudBackup &revision)
{
    return revision.sha256 + u':' + (revision.preview ? revision.preview->sha256 : QStringLiteral("legacy"));
}

// Looks through the active projects before the archived ones. The result is a copy, so it stays
// valid across a co_await during which a refresh replaces the lists.
std::optional<ViewerCloudProject> ZorvelViewerPageState::currentCloudProject(const QString &projectId) const
{
    for (const QList<ViewerCloudProject> *list : { &m_account.cloudProjects, &m_account.archivedCloudProjects })
        for (const ViewerCloudProject &project : *list)
            if (project.projectId == projectId)
                return project;
    return std::nullopt;
}

// The newest call wins. Each call takes a new generation, and an answer is used only while that
// generation stands: if call 8 starts while call 7 waits, the answer to 7 changes nothing. A
// background call shows no loading state and leaves the present message alone until it has a
// result.
QCoro::Task<> ZorvelViewerPageState::refreshCloudProjects(bool background)
{
    const std::shared_ptr<ViewerCloudGateway> service = cloudService();
    if (!service || !m_account.account || !isMounted())
        co_return;
    // The page state can be destroyed while this coroutine is suspended. The pointer then turns
    // null, and it must be tested before any member is touched.
    QPointer<ZorvelViewerPageState> self(this);
    // A copy, because the member can be replaced during the waits below.
    const ViewerCloudAccount account = *m_account.account;
    const int generation = ++m_account.libraryGeneration;
    if (!background) {
        m_account.cloudLibraryLoading = true;
        m_account.cloudLibraryMessage.reset();
        rebuild();
    }
    // Asked again after each wait whose result is put into the page. The test of self comes first
    // because the others read through it.
    const auto current = [&self, generation, id = account.id] {
        return self && self->isMounted() && self->m_account.libraryGeneration == generation
            && sameAccount(self->m_account.account, id);
    };

    std::exception_ptr failure;
    try {
        auto loading = service->loadLibrary();
        ViewerCloudLibrary library = co_await loading;
        if (current()) {
            Account &state = m_account;
            state.cloudProjects = library.projects;
            state.archivedCloudProjects = library.archivedProjects;
            state.unavailableCloudProjects = library.unavailableProjects;
            state.archivedPhotoIdsByProject = library.archivedPhotoIds;
            state.cloudLibraryFromCache = library.fromCache;
            // A cached library, or one that carries a load issue, still fills the lists but does
            // not count as loaded. It therefore settles no pending move and clears no earlier
            // error.
            state.cloudLibraryLoaded = !library.fromCache && !library.loadIssue;
            // A pending move of this account is settled only by a library loaded after it was sent.
            std::optional<ViewerPendingCaptureMove> settled;
            // With a move recorded at generation 7, the refresh of generation 7 proves nothing
            // about it, while that of generation 8 does. A busy page puts the decision off to a
            // later refresh.
            const auto pending = m_publishing.pendingCaptureMoves.constFind(account.id);
            if (!busy() && state.cloudLibraryLoaded && pending != m_publishing.pendingCaptureMoves.cend()
                && pending->libraryGeneration < generation) {
                // Head hash of each project by its id. Archived projects are included, since
                // either side of a move may be among them.
                QHash<QString, QString> heads;
                for (const QList<ViewerCloudProject> *list : { &state.cloudProjects, &state.archivedCloudProjects })
                    for (const ViewerCloudProject &project : *list)
                        heads.insert(project.projectId, project.latest.sha256);
                QSet<QString> unavailable;
                for (const ViewerCloudUnavailableProject &project : std::as_const(state.unavailableCloudProjects))
                    unavailable.insert(project.projectId);
                if (pending->reconcile(account.id, heads, unavailable) != ViewerCaptureMoveOutcome::pending) {
                    // Copied before the removal, which invalidates the iterator. The copy supplies
                    // the two project ids for closing tabs further down.
                    settled = *pending;
                    m_publishing.pendingCaptureMoves.remove(account.id);
                }
            }
            state.cloudLoadIssue = library.loadIssue;
            state.cloudLibraryMessage.reset();
            // A library that loaded overtakes an earlier failure to reach it.
            if (state.cloudLibraryLoaded && m_tab.statusIsError
                && (m_tab.statusMessage == cloudLibraryErrorText(ViewerCloudLoadIssue::unavailable)
                    || m_tab.statusMessage == cloudLibraryErrorText(ViewerCloudLoadIssue::signInRequired))) {
                status(QString());
                m_tab.statusIsError = false;
            }
            // Only a library that really loaded counts as the link being back; a cached one does
            // not.
            if (state.cloudLibraryLoaded)
                noteCloudLinkBack();
            // What belongs to projects that are gone, and failures of keys that are no longer current.
            QHash<QString, QString> keys;
            for (const QList<ViewerCloudProject> *list : { &state.cloudProjects, &state.archivedCloudProjects })
                for (const ViewerCloudProject &project : *list)
                    keys.insert(project.projectId, cloudPreviewRequestKey(project.latest));
            const QSet<QString> currentKeys(keys.cbegin(), keys.cend());
            // A preview goes only when its project is gone. If the project merely has a new head,
            // the old image stays until the new load overwrites it.
            state.cloudPreviews.removeIf([&keys](const auto &entry) { return !keys.contains(entry.key()); });
            state.projectCovers.removeIf([&keys](const auto &entry) { return !keys.contains(entry.key()); });
            // These entries map a project id to the key that failed. A new head gives another key,
            // so the entry is dropped and the new revision gets its own try.
            state.previewFailedKeys.removeIf(
                [&keys](const auto &entry) { return keys.value(entry.key()) != entry.value(); });
            // This map is keyed by the request key itself, not by the project id, hence the
            // separate set of current keys.
            state.previewFailedAt.removeIf(
                [&currentKeys](const auto &entry) { return !currentKeys.contains(entry.key()); });
            rebuild();

            bool goOn = true;
            if (settled) {
                auto closing = closeInactiveCaptureMoveTabs(
                    account.id, QSet<QString> { settled->sourceProjectId, settled->targetProjectId });
                co_await closing;
                // Closing the tabs may have suspended, so the page, the account and the generation
                // have to be checked anew before going on.
                goOn = current();
            }
            if (goOn) {
                refreshCardDates();
                loadStoredProjectCovers(m_account.cloudProjects + m_account.archivedCloudProjects, account);
                // The open project's newer head comes into its tab (never from a cached library).
                const std::optional<ViewerCloudProject> open
                    = m_tab.cloudProjectId ? currentCloudProject(*m_tab.cloudProjectId) : std::nullopt;
                if (open && !library.fromCache) {
                    auto refreshingHead = refreshOpenCloudHead(*open, account, background);
                    co_await refreshingHead;
                }
                // Refreshing the open head may have suspended too. The previews are started but
                // not awaited, so the refresh can end and drop its loading state while images are
                // still arriving. Archived projects are fetched only while their section is
                // expanded.
                if (current()) {
                    prefetchCloudProjectPreviews(m_account.cloudProjects, account);
                    if (m_account.cloudArchiveExpanded)
                        prefetchCloudProjectPreviews(m_account.archivedCloudProjects, account);
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure of an overtaken refresh is ignored. Otherwise the lists stay as they were and are
    // marked as cached if they hold anything, so known projects remain visible.
    if (failure && current()) {
        m_account.cloudLoadIssue = classifyViewerCloudLoadIssue(failure);
        m_account.cloudLibraryLoaded = false;
        m_account.cloudLibraryFromCache
            = !m_account.cloudProjects.isEmpty() || !m_account.archivedCloudProjects.isEmpty();
        m_account.cloudLibraryMessage.reset();
        rebuild();
        // Other issues, such as a needed sign-in, do not count as a lost link.
        if (m_account.cloudLoadIssue == ViewerCloudLoadIssue::unavailable)
            noteCloudLinkLost();
    }
    // Reached after success and failure alike. If a background refresh 6 overtakes a visible
    // refresh 5, then 5 leaves the loading flag alone and 6 clears it, although 6 never set it.
    if (self && isMounted() && m_account.libraryGeneration == generation && m_account.cloudLibraryLoading) {
        m_account.cloudLibraryLoading = false;
        rebuild();
    }
}

// Keeps a single timer by deleting the earlier one first. The interval is read here, so a changed
// setting takes effect at the next start.
void ZorvelViewerPageState::startCloudRefreshTimer()
{
    if (m_account.cloudRefreshTimer)
        delete m_account.cloudRefreshTimer.data();
    auto *timer = new QTimer(this);
    timer->setObjectName(QStringLiteral("viewer-cloud-refresh-timer"));
    timer->setInterval(m_environment->duration(m_stores.viewerSettings.cloudRefreshInterval()));
    connect(timer, &QTimer::timeout, this, &ZorvelViewerPageState::cloudRefreshTick);
    m_account.cloudRefreshTimer = timer;
    timer->start();
}

// A tick that comes while the page is busy or signed out is dropped, and the next one tries again.
void ZorvelViewerPageState::cloudRefreshTick()
{
    // A refresh still running is not waited for: the newer one moves the generation.
    if (isMounted() && !busy() && m_account.account) {
        refreshCloudProjects(true);
        refreshTeamProjects(true);
    }
}

// Tells three cases apart. Another id, including signing in or out, clears everything of the old
// account. The same id going from signInRequired to verified only reloads. Any other notice for
// the same id just stores the new values and leaves the refresh timer running.
void ZorvelViewerPageState::handleCloudAccountChanged(const std::optional<ViewerCloudAccount> &account)
{
    if (!isMounted())
        return;
    const std::optional<QString> oldId = m_account.account ? std::optional(m_account.account->id) : std::nullopt;
    const std::optional<QString> newId = account ? std::optional(account->id) : std::nullopt;
    const bool changed = oldId != newId;
    if (changed) {
        // Moving the generations on lets team work started for the old account be recognised as
        // outdated when it returns.
        ++m_teams.teamActionGeneration;
        ++m_teams.teamRefreshGeneration;
        ++m_teams.sharedOpenGeneration;
        m_teams.teamError.reset();
        m_teams.teamRefreshRunning = false;
        m_teams.teamsLoading = false;
        m_teams.focusedTeamId.reset();
        m_teams.openingSharedProjectKey.reset();
        m_teams.sharedProjects.clear();
        ++m_teams.sharedProjectsGeneration;
        m_teams.teamOverview.reset();
        m_teams.teamNotifications = ViewerTeamProjectNotifications();
        dropSharedSessions();
        // The tabs of the old account's own cloud projects close with it.
        if (oldId)
            closeAccountTabs(*oldId);
    }
    // Must be worked out before the new account is stored, because it compares the old
    // verification with the new one.
    const bool confirmed = !changed && m_account.account
        && m_account.account->verification == ViewerSessionVerification::signInRequired && account
        && account->verification == ViewerSessionVerification::verified;
    // This counter moves with every notice. The library and cover counters move only with a new
    // id, so a refresh running for the same account keeps its result.
    ++m_account.accountGeneration;
    if (changed) {
        ++m_account.libraryGeneration;
        ++m_account.coverLoadGeneration;
    }
    // A publish planned under the earlier account state is called off. The end of this method
    // plans it again if editing is still allowed and there are unsaved edits.
    if (m_publishing.autoPublishTimer)
        delete m_publishing.autoPublishTimer.data();

    // One screen update.
    if (m_publishing.captureMoveOwner) {
        m_publishing.captureMoveOwner.reset();
        m_publishing.captureMoveBusy.end();
    }
    m_account.account = account;
    // Editing ends in the current tab and in the stored sessions alike, also when the same account
    // has lost the right to edit.
    if (changed || !canEdit()) {
        m_tab.editorMode = false;
        for (const auto &session : std::as_const(m_tabs.sessions))
            session->state.editorMode = false;
        m_view.draggedCapture.reset();
    }
    if (changed) {
        // What the old account's openings said ends with them.
        endStatus(m_cloudCards.openingStatus);
        endStatus(m_cloudCards.sharedOpeningStatus);
        m_cloudCards.sharedOpeningProgress.reset();
        m_cloudCards.otherDownloads.clear();
        m_cloudCards.otherDownloadsStatus = {};
        // What the page reported of the old account's work leaves with it.
        if (oldId)
            dropAccountStatuses(*oldId);
        Account &state = m_account;
        state.cloudProjects.clear();
        state.archivedCloudProjects.clear();
        state.unavailableCloudProjects.clear();
        state.archivedPhotoIdsByProject.clear();
        state.cloudPreviews.clear();
        state.projectCovers.clear();
        // Only the marks are cleared, not the slot count or the waiters. Loads still running for
        // the old account store no image, and they give back their slots themselves.
        state.previewLoadingIds.clear();
        state.previewLoadingKeys.clear();
        state.previewFailedKeys.clear();
        state.previewFailedAt.clear();
        // The refresh that set this flag has lost its generation and will not clear it, so it has
        // to be done here.
        state.cloudLibraryLoading = false;
        state.cloudLibraryFromCache = false;
        state.cloudLibraryLoaded = false;
        state.cloudLoadIssue.reset();
        state.cloudLibraryMessage.reset();
        state.openingCloudProjectId.reset();
        state.busyCloudProjectId.reset();
        state.bulkDownloadRunning = false;
        // The archive sub-section is shown anew collapsed; the page's flag follows it.
        state.cloudArchiveExpanded = false;
    }
    rebuild();

    if (changed)
        reloadHomeSectionsForAccount();
    // Signed out: without a timer no tick follows, and nothing is fetched.
    if (!account) {
        if (m_account.cloudRefreshTimer)
            delete m_account.cloudRefreshTimer.data();
        return;
    }
    if (changed || confirmed) {
        startCloudRefreshTimer();
        refreshCloudProjects();
        refreshTeamProjects();
    }
    if (isMounted() && canEdit() && hasDirtyEdits())
        scheduleAutomaticCloudPublish();
}

// Takes its arguments by value, because the caller's list may be replaced while the loads are
// suspended.
QCoro::Task<> ZorvelViewerPageState::prefetchCloudProjectPreviews(
    QList<ViewerCloudProject> projects, ViewerCloudAccount account)
{
    const std::shared_ptr<ViewerCloudGateway> service = cloudService();
    if (!service)
        co_return;
    // A QCoro task starts running when it is called, so the first loop starts all the loads and
    // the second only waits for them. The slots limit how many reach the service together.
    std::vector<QCoro::Task<>> loads;
    loads.reserve(projects.size());
    for (const ViewerCloudProject &project : std::as_const(projects))
        loads.push_back(loadCloudProjectPreview(service, project, account));
    for (QCoro::Task<> &load : loads)
        co_await load;
}

// Fetches one preview: skip if it is not needed, mark as loading, wait for a slot, load, check,
// cut the cover, store. Whatever happens in between, a page that still exists gets the slot back
// and the mark removed.
QCoro::Task<> ZorvelViewerPageState::loadCloudProjectPreview(
    std::shared_ptr<ViewerCloudGateway> service, ViewerCloudProject project, ViewerCloudAccount account)
{
    if (!isMounted() || !sameAccount(m_account.account, account.id))
        co_return;
    QPointer<ZorvelViewerPageState> self(this);
    const QString id = project.projectId;
    const QString key = cloudPreviewRequestKey(project.latest);
    const auto held = m_account.cloudPreviews.constFind(id);
    // Four reasons to skip: the image for this key is held, the same key is loading, the service
    // had no preview for it, or its retry time is still ahead. A load under way for an older key
    // of the same project does not count.
    if ((held != m_account.cloudPreviews.constEnd() && held->requestKey == key)
        || (m_account.previewLoadingIds.contains(id) && m_account.previewLoadingKeys.value(id) == key)
        || m_account.previewFailedKeys.value(id) == key
        || (m_account.previewFailedAt.contains(key) && m_account.previewFailedAt.value(key) > m_environment->now()))
        co_return;

    m_account.previewLoadingIds.insert(id);
    m_account.previewLoadingKeys.insert(id, key);
    rebuild();

    // Enough to decide whether loading still makes sense. Storing a result also needs
    // stillCurrent(), since the project's head may have moved during the load.
    const auto stillShown = [&self, id = account.id] {
        return self && self->isMounted() && sameAccount(self->m_account.account, id);
    };
    const auto stillCurrent = [&self, &stillShown, &id, &key] {
        if (!stillShown())
            return false;
        const std::optional<ViewerCloudProject> current = self->currentCloudProject(id);
        return current && cloudPreviewRequestKey(current->latest) == key;
    };

    bool granted = false;
    {
        auto acquiring = acquireCloudPreviewLoadSlot();
        co_await acquiring;
    }
    // A page on its way out releases its waiters without a slot.
    granted = self && isMounted();
    // If the account changed during the wait, nothing is loaded, but the slot was still obtained
    // and is given back below.
    if (granted && stillShown()) {
        try {
            auto loading = service->loadProjectPreview(project.latest);
            std::optional<ViewerCloudProjectPreview> preview = co_await loading;
            if (stillCurrent()) {
                // A missing preview passes this test and is handled later as an answer, not an
                // error. One that is present must belong to exactly this revision, since its image
                // is stored under that revision's key.
                if (preview
                    && (preview->revisionSha256 != project.latest.sha256 || preview->captureCount < 1
                        || preview->captureCount > kMaxPreviewCaptures || preview->jpegBytes.isEmpty()
                        || preview->jpegBytes.size() > kViewerPreviewMaxBytes))
                    throw FormatException(QStringLiteral("Cloud preview does not match its project revision."));
                QByteArray image;
                // With one capture the JPEG itself is the cover. With three, say, the cover has to
                // be cut from the joint preview, which suspends and so needs another
                // stillCurrent() check.
                if (preview && preview->captureCount == 1) {
                    image = preview->jpegBytes;
                } else if (preview) {
                    auto cutting = createViewerProjectCoverFromCloudPreview(preview->captureCount, preview->jpegBytes);
                    image = co_await cutting;
                }
                if (stillCurrent()) {
                    // No preview exists for this key, so asking again after a delay would be
                    // pointless. The key stays blocked until it changes or
                    // retryCloudProjectPreview() clears it, whereas a thrown error blocks it for
                    // 60 seconds only.
                    if (!preview) {
                        m_account.previewFailedKeys.insert(id, key);
                    } else {
                        m_account.cloudPreviews.insert(id, CloudProjectPreview { key, int(preview->captureCount), image });
                        m_account.previewFailedKeys.remove(id);
                        m_account.previewFailedAt.remove(key);
                    }
                    rebuild();
                }
            }
        } catch (...) {
            if (self)
                m_account.previewFailedAt.insert(key, m_environment->now().addSecs(kPreviewRetryDelay.count()));
        }
    }
    if (!self)
        co_return;
    // Exceptions were caught above, so each load that got a slot passes here once, whether it
    // stored an image, failed or skipped the request.
    if (granted)
        releaseCloudPreviewLoadSlot();
    // The mark may by now belong to a newer load. If "a:1" ends after "b:2" began for the same
    // project, the mark for "b:2" has to stay.
    if (isMounted() && m_account.previewLoadingKeys.value(id) == key && m_account.previewLoadingKeys.contains(id)) {
        m_account.previewLoadingIds.remove(id);
        m_account.previewLoadingKeys.remove(id);
        rebuild();
    }
}

// Both kinds of failure are forgotten first, otherwise the load would return at once. A load of
// the same key that is still running is not doubled.
void ZorvelViewerPageState::retryCloudProjectPreview(const ViewerCloudProject &project, const ViewerCloudAccount &account)
{
    m_account.previewFailedKeys.remove(project.projectId);
    m_account.previewFailedAt.remove(cloudPreviewRequestKey(project.latest));
    prefetchCloudProjectPreviews({ project }, account);
}

// Returns at once while a slot is free, otherwise suspends. The waiting path does not raise the
// count, because the slot it receives was never taken off it.
QCoro::Task<> ZorvelViewerPageState::acquireCloudPreviewLoadSlot()
{
    if (m_account.previewLoadsRunning < kPreviewLoadSlots) {
        ++m_account.previewLoadsRunning;
        co_return;
    }
    auto waiter = std::make_shared<CloudPreviewSlotWaiter>();
    m_account.previewLoadWaiters.append(waiter);
    // A named awaiter: GCC 12 destroys a braced temporary of a co_await twice.
    SlotAwaiter awaiting { waiter };
    co_await awaiting;
}

void ZorvelViewerPageState::releaseCloudPreviewLoadSlot()
{
    // The count falls only when nobody waits. With four running and two waiting, the first two
    // releases keep it at 4, and the next four bring it to 0.
    if (m_account.previewLoadWaiters.isEmpty()) {
        m_account.previewLoadsRunning = std::max(0, m_account.previewLoadsRunning - 1);
        return;
    }
    // The slot passes to the first waiter; it runs once the releasing load has finished.
    std::shared_ptr<CloudPreviewSlotWaiter> next = m_account.previewLoadWaiters.takeFirst();
    // The waiter is already off the list, so releaseCloudPreviewWaiters() cannot resume it as
    // well. The lambda's copy keeps it alive until the event loop gets to it.
    QTimer::singleShot(0, this, [next] { next->resume(true); });
}

// Call this once isMounted() is false: the resumed loads judge by that whether they hold a slot,
// and then return none. The list is emptied before the loop because the loads run inside it.
void ZorvelViewerPageState::releaseCloudPreviewWaiters()
{
    for (const auto &waiter : std::exchange(m_account.previewLoadWaiters, {}))
        waiter->resume(false);
}

void ZorvelViewerPageState::setCloudArchiveExpanded(bool expanded)
{
    if (expanded == m_account.cloudArchiveExpanded)
        return;
    // Set before the rebuild, which shows the section in its new state. Previews of archived
    // projects are first asked for on expanding, and those already held are skipped.
    m_account.cloudArchiveExpanded = expanded;
    rebuild();
    if (expanded && m_account.account)
        prefetchCloudProjectPreviews(m_account.archivedCloudProjects, *m_account.account);
}

// Shows the dialog and then either opens the chosen project or refreshes the library. The open
// flag and busy() keep a second dialog from starting meanwhile.
QCoro::Task<> ZorvelViewerPageState::showCloudProjects(bool resumeInvitation)
{
    const std::shared_ptr<ViewerCloudGateway> service = cloudService();
    if (!service || busy() || m_account.cloudDialogOpen || !isMounted())
        co_return;
    QPointer<ZorvelViewerPageState> self(this);
    m_account.cloudDialogOpen = true;
    std::optional<ViewerCloudOpenSelection> selection;
    std::exception_ptr failure;
    try {
        // Without a dialog function there is no selection, and the method goes on as if the dialog
        // had been closed without a choice.
        if (const auto show = m_environment->showCloudProjects) {
            auto showing = show(service, m_page);
            selection = co_await showing;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared before a failure is passed on to the caller, otherwise no later call could open the
    // dialog.
    if (self)
        m_account.cloudDialogOpen = false;
    if (failure)
        std::rethrow_exception(failure);
    if (!self || !isMounted())
        co_return;
    // The account may have changed while the dialog was open, so a project is opened only if it
    // belongs to the account signed in now. Any other selection leads to the refresh below.
    if (selection && m_account.account && selection->project.latest.userId == m_account.account->id) {
        OpenOptions options;
        options.cloudProjectId = selection->project.projectId;
        options.cloudOwnerId = selection->project.latest.userId;
        auto opening = openPath(selection->path, options);
        co_await opening;
        co_return;
    }
    if (m_account.account) {
        followLeftCloudDownloads();
        refreshCloudProjects();
    }
    if (resumeInvitation && self && isMounted() && m_account.account && m_teams.pendingInvitationId)
        openPendingTeamInvitation();
}

QCoro::Task<> ZorvelViewerPageState::showAccountDetails()
{
    if (!m_account.account || busy() || !isMounted())
        co_return;
    const auto show = m_environment->showAccountDetails;
    if (!show) {
        // Without an account dialog the cloud projects dialog shows the account and its sign-out.
        auto projects = showCloudProjects();
        co_await projects;
        co_return;
    }
    QPointer<ZorvelViewerPageState> self(this);
    const ViewerCloudAccount account = *m_account.account;
    auto showing = show(account, m_page);
    const bool manage = co_await showing;
    // The dialog's answer counts only if the same account is still signed in, as it can change
    // while the dialog is open.
    if (!manage || !self || !isMounted() || !sameAccount(m_account.account, account.id))
        co_return;
    auto projects = showCloudProjects();
    co_await projects;
}

// Gathers copies for the library section, so a later change in the page shows only when the values
// are built again.
CloudLibrarySectionValues ZorvelViewerPageState::cloudLibrarySectionValues() const
{
    CloudLibrarySectionValues values;
    values.account = m_account.account;
    values.hasProjectAccess = teamGateway() != nullptr;
    values.activeProjects = m_account.cloudProjects;
    values.archivedProjects = m_account.archivedCloudProjects;
    values.unavailableProjects = m_account.unavailableCloudProjects;
    values.previews = m_account.cloudPreviews;
    // The section gets only the image bytes of each stored cover, under the same project id.
    for (auto cover = m_account.projectCovers.cbegin(); cover != m_account.projectCovers.cend(); ++cover)
        values.covers.insert(cover.key(), cover->jpegBytes);
    values.previewLoadingIds = m_account.previewLoadingIds;
    values.loading = m_account.cloudLibraryLoading;
    values.fromCache = m_account.cloudLibraryFromCache;
    values.loaded = m_account.cloudLibraryLoaded;
    values.loadIssue = m_account.cloudLoadIssue;
    values.libraryMessage = m_account.cloudLibraryMessage;
    values.openingProjectId = m_account.openingCloudProjectId;
    values.busyProjectId = m_account.busyCloudProjectId;
    values.openingProgress = m_cloudCards.openingProgress;
    values.busyProgress = m_cloudCards.busyProgress;
    values.downloads = m_cloudCards.otherDownloads;
    values.bulkDownloadRunning = m_account.bulkDownloadRunning;
    values.bulkDownloadProgress = m_cloudCards.bulkDownloadProgress;
    const std::shared_ptr<ViewerCloudGateway> service = cloudService();
    // False without an account as well as for an unverified one. Creating a project also needs a
    // service that reports itself as a cloud service; the account actions need only the
    // verification.
    const bool verified = m_account.account && m_account.account->isVerified();
    values.canCreate = verified && service && service->isCloudService();
    values.accountActionsEnabled = verified;
    return values;
}
