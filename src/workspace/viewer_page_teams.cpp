// The page's side of teams: the team refresh with its marks, shared projects opened read-only in
// tabs and checked again whenever their tab is shown, and the teams part of the home screen.

#include "src/workspace/viewer_page.h"

#include "cloud/viewer_cloud_service.h"
#include "src/errors/viewer_cloud_failures.h"
#include "src/home/viewer_welcome_panel.h"
#include "src/teams/viewer_cloud_teams.h"
#include "src/workspace/viewer_page_teams_section.h"
#include "theme/motion_policy.h"

#include <QPointer>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

namespace {

// The result is the allowed set that dropSharedSessions keeps tabs by, so the identity used here
// must be the same one the tabs are compared with. Projects listed twice collapse into one entry.
QSet<QString> sharedIdentities(const QList<ViewerTeamSharedProject> &projects)
{
    QSet<QString> identities;
    identities.reserve(projects.size());
    for (const ViewerTeamSharedProject &project : projects)
        identities.insert(project.identity());
    return identities;
}

// Gives nullopt for any exception that is not a team one, so callers can compare the result with a
// single failure kind. `error` must hold an exception, because rethrowing a null one is undefined.
std::optional<ViewerTeamFailure> teamFailureOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ViewerTeamException &team) {
        return team.failure();
    } catch (...) {
        return std::nullopt;
    }
}

// `otherwise` picks the wording for an exception that carries no team failure. As in
// teamFailureOf, `error` must not be null.
QString teamFailureText(const std::exception_ptr &error, ViewerTeamFailure otherwise)
{
    try {
        std::rethrow_exception(error);
    } catch (const ViewerTeamException &team) {
        return ViewerTeamException::textOf(team.failure());
    } catch (...) {
        return ViewerTeamException::textOf(otherwise);
    }
}

// Takes the pointer by value so that the opened project stays alive in the coroutine frame until
// its disposal has finished. Null is accepted and does nothing.
QCoro::Task<> releaseSharedProject(std::shared_ptr<ViewerTeamOpenedProject> opened)
{
    if (!opened)
        co_return;
    auto disposing = opened->dispose();
    co_await disposing;
}

} // namespace

// Works out all the gateways or none: each early return hands back the empty struct, so a caller
// never meets a half filled one from here.
ViewerPageTeamGateways ViewerPageTeamGateways::ofCloud(const std::shared_ptr<ViewerCloudGateway> &cloud)
{
    ViewerPageTeamGateways gateways;
    if (!cloud || !cloud->isCloudService())
        return gateways;
    // The cast needs the concrete service because the team side is looked up from it, not from the
    // gateway interface. A failed cast gives null and ends in the empty result.
    auto *service = dynamic_cast<ViewerCloudService *>(cloud.get());
    ViewerCloudTeams *teams = service ? ViewerCloudTeams::of(*service) : nullptr;
    if (!teams)
        return gateways;
    // Each shares the cloud service's ownership: the team side is its child.
    ViewerTeamService *teamService = &teams->teamGateway();
    // These are aliasing pointers: they point at the team object but share the reference count of
    // `cloud`. Building them from the raw pointer alone would start a second count and delete an
    // object the cloud service owns.
    gateways.teams = std::shared_ptr<ViewerTeamGateway>(cloud, teamService);
    gateways.management = std::shared_ptr<ViewerTeamManagementGateway>(cloud, teamService);
    gateways.download = std::shared_ptr<ViewerTeamDownloadGateway>(cloud, teams);
    gateways.validation = std::shared_ptr<ViewerTeamOpenProjectValidationGateway>(cloud, teams);
    gateways.preview = std::shared_ptr<ViewerTeamPreviewGateway>(cloud, teams);
    return gateways;
}

// Null means that teams are not to be offered now: no cloud service, one that is not the real one,
// or no gateway given. It is asked afresh each time, since the service can change while the page
// lives. The pointer is borrowed; code that awaits takes the shared pointer from the page values
// instead.
ViewerTeamGateway *ZorvelViewerPageState::teamGateway() const
{
    const auto service = cloudService();
    if (!service || !service->isCloudService())
        return nullptr;
    return m_page->values().teamGateways.teams.get();
}

// Same gate as teamGateway, for downloads. Null here also makes sharedProjectsPanelInputs leave
// out the open callback.
ViewerTeamDownloadGateway *ZorvelViewerPageState::teamDownloader() const
{
    const auto service = cloudService();
    if (!service || !service->isCloudService())
        return nullptr;
    return m_page->values().teamGateways.download.get();
}

// Fetches teams and shared projects, then applies both or neither. A background refresh shows no
// loading state and leaves an earlier error standing until it succeeds. A call made while another
// refresh runs returns at once and does not emit teamRefreshEnded.
QCoro::Task<> ZorvelViewerPageState::refreshTeamProjects(bool background)
{
    if (!isMounted() || !teamGateway() || !m_account.account || m_teams.teamRefreshRunning)
        co_return;
    // The page can be destroyed during any await below, so `self` is tested before any member is
    // touched. The gateway is held as a shared pointer for the same reason: it must outlive the
    // calls even if the page's values change.
    QPointer<ZorvelViewerPageState> self(this);
    const std::shared_ptr<ViewerTeamGateway> gateway = m_page->values().teamGateways.teams;
    const QString accountId = m_account.account->id;
    // Answers are matched to this number and to the account id. If either has moved on by the time
    // they arrive, they are dropped instead of being shown under another account.
    const int generation = ++m_teams.teamRefreshGeneration;
    m_teams.teamRefreshRunning = true;
    if (!background) {
        m_teams.teamsLoading = true;
        m_teams.teamError.reset();
    }
    rebuild();

    // Captures by reference, so it is valid only inside this coroutine. The test of `self` must
    // stay first, as the rest reads members of the page.
    const auto current = [&] {
        return self && isMounted() && m_teams.teamRefreshGeneration == generation && m_account.account
            && m_account.account->id == accountId;
    };
    std::exception_ptr failure;
    try {
        // Both calls run at once; each is awaited apart so that neither is left running unowned.
        QCoro::Task<ViewerTeamOverview> teams = gateway->listTeams();
        QCoro::Task<QList<ViewerTeamSharedProject>> shared = gateway->listSharedProjects();
        std::optional<ViewerTeamOverview> overview;
        QList<ViewerTeamSharedProject> projects;
        std::exception_ptr teamsFailure;
        // A failure of the first call is kept aside until the second has been awaited. If both
        // fail, the exception of the second leaves the block first and is the one reported.
        try {
            overview = co_await teams;
        } catch (...) {
            teamsFailure = std::current_exception();
        }
        projects = co_await shared;
        if (teamsFailure)
            std::rethrow_exception(teamsFailure);
        if (current()) {
            // A project that is being opened but is no longer listed has lost its access. Raising
            // the open generation makes that open stale, so openSharedProject releases its
            // download instead of showing it in a tab.
            const QSet<QString> identities = sharedIdentities(projects);
            if (m_teams.openingSharedProjectKey && !identities.contains(*m_teams.openingSharedProjectKey))
                ++m_teams.sharedOpenGeneration;
            m_teams.teamOverview = std::move(overview);
            m_teams.sharedProjects = projects;
            // Goes up with each applied refresh, even when the list is the same. The teams section
            // compares this number in place of the projects themselves.
            ++m_teams.sharedProjectsGeneration;
            m_teams.teamError.reset();
            noteCloudLinkBack();
            // Tabs of projects missing from the new list are closed before the active tab is
            // looked at below, so a project just withdrawn is not opened again. The marks are then
            // observed without waiting; that call checks the account and generation itself.
            dropSharedSessions(identities);
            observeTeamNotifications(accountId, generation, projects);

            // Only a shared project that is on screen is brought up to date, and only when the
            // page is idle. Other shared tabs are checked when they are activated.
            if (m_tab.sharedProject && !m_tabs.showingHome && !busy() && !m_teams.openingSharedProjectKey) {
                const ViewerTeamSharedProject &open = m_tab.sharedProject->project();
                const QString identity = open.identity();
                for (const ViewerTeamSharedProject &listed : std::as_const(projects)) {
                    if (listed.identity() != identity)
                        continue;
                    // Either a new backup or a changed set of archived photos makes the open copy
                    // outdated. Acknowledge is false because this reopening was not asked for by
                    // the user, so the project keeps its mark as updated.
                    if (listed.backup.sha256 != open.backup.sha256 || listed.archivedPhotoIds != open.archivedPhotoIds)
                        openSharedProject(listed, false);
                    break;
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && current()) {
        // A refresh that failed says nothing of the access: the shown projects and their open tabs
        // stay, under the notice that they are not current.
        m_teams.teamError = teamFailureText(failure, ViewerTeamFailure::unavailable);
        if (teamFailureOf(failure) == ViewerTeamFailure::unavailable)
            noteCloudLinkLost();
    }
    if (!self)
        co_return;
    // Only the refresh that still owns the generation clears the flags. One that was overtaken
    // leaves them as they are.
    if (isMounted() && m_teams.teamRefreshGeneration == generation) {
        m_teams.teamRefreshRunning = false;
        m_teams.teamsLoading = false;
        rebuild();
    }
    // Emitted for success, failure and stale answers alike, so it tells that a refresh has
    // finished and not that new data is shown.
    Q_EMIT teamRefreshEnded();
}

// Asks the store for the marks of newly assigned and updated projects, and shows them if the page
// is still where it was. The account id and the list are taken by value because the refresh starts
// this without awaiting it and may end first.
QCoro::Task<> ZorvelViewerPageState::observeTeamNotifications(
    QString accountId, int refreshGeneration, QList<ViewerTeamSharedProject> projects)
{
    if (!m_teams.teamNotificationStore)
        co_return;
    QPointer<ZorvelViewerPageState> self(this);
    ViewerTeamProjectNotifications marks;
    try {
        auto observing = m_teams.teamNotificationStore->observe(accountId, std::move(projects));
        marks = co_await observing;
    } catch (...) {
        co_return; // the marks stay as they were
    }
    // The marks belong to one account and one refresh. They are dropped if either has changed, or
    // if an error notice says that the shown list is not current.
    if (!self || !isMounted() || !m_account.account || m_account.account->id != accountId
        || m_teams.teamRefreshGeneration != refreshGeneration || m_teams.teamError)
        co_return;
    // Equal marks need no redraw, which spares a rebuild on each background refresh that brings
    // nothing new.
    if (marks == m_teams.teamNotifications)
        co_return;
    m_teams.teamNotifications = std::move(marks);
    rebuild();
}

// Tells the store that the projects have been seen, then reads the marks again through
// observeTeamNotifications, so the shown marks come from the store and are not edited here. While
// a team error is shown nothing is acknowledged, since the list may be out of date.
QCoro::Task<> ZorvelViewerPageState::acknowledgeTeamProjects(QList<ViewerTeamSharedProject> projects)
{
    if (!isMounted() || !m_account.account || m_teams.teamError || !m_teams.teamNotificationStore)
        co_return;
    QPointer<ZorvelViewerPageState> self(this);
    const QString accountId = m_account.account->id;
    const int generation = m_teams.teamRefreshGeneration;
    try {
        auto acknowledging = m_teams.teamNotificationStore->acknowledge(accountId, std::move(projects));
        co_await acknowledging;
    } catch (...) {
        co_return;
    }
    if (!self || !isMounted() || !m_account.account || m_account.account->id != accountId
        || m_teams.teamRefreshGeneration != generation || m_teams.teamError)
        co_return;
    // Observes with the full current list, not only the projects just acknowledged, because the
    // result replaces all the shown marks.
    auto observing = observeTeamNotifications(accountId, generation, m_teams.sharedProjects);
    co_await observing;
}

// Without a focused team the whole list is returned. A focused team that shares nothing gives an
// empty list.
QList<ViewerTeamSharedProject> ZorvelViewerPageState::focusedSharedProjects() const
{
    if (!m_teams.focusedTeamId)
        return m_teams.sharedProjects;
    QList<ViewerTeamSharedProject> focused;
    for (const ViewerTeamSharedProject &project : m_teams.sharedProjects)
        if (project.teamId == *m_teams.focusedTeamId)
            focused.append(project);
    return focused;
}

// Narrows the marks to the focused team, keeping the store's order.
ViewerTeamProjectNotifications ZorvelViewerPageState::focusedTeamNotifications() const
{
    if (!m_teams.focusedTeamId)
        return m_teams.teamNotifications;
    QSet<QString> references;
    // The marks are matched by the identity of the inner project reference, not by that of the
    // shared project used for tabs and opening. Mixing the two would make the filter miss its
    // marks.
    for (const ViewerTeamSharedProject &project : focusedSharedProjects())
        references.insert(project.project.identity());
    QStringList newlyAssigned;
    QStringList updated;
    for (const QString &identity : m_teams.teamNotifications.newlyAssigned())
        if (references.contains(identity))
            newlyAssigned.append(identity);
    for (const QString &identity : m_teams.teamNotifications.updated())
        if (references.contains(identity))
            updated.append(identity);
    return ViewerTeamProjectNotifications(newlyAssigned, updated);
}

// Shows a shared project in a tab: first by verifying a tab that already holds it, otherwise by a
// download that replaces that tab. A second call is refused while openingSharedProjectKey is set.
// `acknowledge` clears the project's marks once it is on screen.
QCoro::Task<> ZorvelViewerPageState::openSharedProject(ViewerTeamSharedProject project, bool acknowledge)
{
    if (!isMounted() || !teamDownloader() || !m_account.account || busy() || m_teams.openingSharedProjectKey)
        co_return;
    QPointer<ZorvelViewerPageState> self(this);
    const std::shared_ptr<ViewerTeamDownloadGateway> downloader = m_page->values().teamGateways.download;
    const QString accountId = m_account.account->id;
    // Read but not raised here. A refresh that finds the project gone raises it, and from then on
    // this open neither shows its result nor reports its failure.
    const int generation = m_teams.sharedOpenGeneration;
    const QString identity = project.identity();
    m_teams.openingSharedProjectKey = identity;
    m_teams.teamError.reset();
    m_cloudCards.sharedOpeningProgress.reset();
    const StatusMark preparing
        = progressStatus(QStringLiteral("Varno pripravljam projekt ") + project.project.projectName + u'…');
    m_cloudCards.sharedOpeningStatus = preparing;
    rebuild();

    const auto current = [&] {
        return self && isMounted() && m_account.account && m_account.account->id == accountId
            && m_teams.sharedOpenGeneration == generation;
    };
    // Redrawn at each whole per cent while this open is still the one shown on its card.
    const auto onProgress = [self, generation, identity](qint64 done, qint64 total) {
        if (self && self->isMounted() && self->m_teams.sharedOpenGeneration == generation
            && self->m_teams.openingSharedProjectKey == identity)
            self->showProgress(self->m_cloudCards.sharedOpeningProgress, done, total);
    };
    std::shared_ptr<ViewerTeamOpenedProject> downloaded;
    std::exception_ptr failure;
    try {
        // A verified tab saves the download. False means there is no usable tab or its copy is out
        // of date, and the download follows; a refused access arrives as an exception instead and
        // goes to the handler below.
        auto reusing = reuseVerifiedSharedSession(project, accountId, generation);
        const bool reused = co_await reusing;
        if (reused) {
            if (acknowledge && self && isMounted() && m_tab.sharedProject) {
                // Uses the project held by the tab now on screen rather than the one passed in,
                // which may be an older listing.
                auto acknowledging = acknowledgeTeamProjects({ m_tab.sharedProject->project() });
                co_await acknowledging;
            }
        } else if (self && isMounted()) {
            auto opening = downloader->openSharedProject(project, onProgress);
            downloaded = co_await opening;
            bool go = current();
            if (go) {
                for (int index = 0; index < m_tabs.sessions.size(); ++index) {
                    const auto &held = m_tabs.sessions[index]->state.sharedProject;
                    if (held && held->project().identity() == identity) {
                        // The old copy goes first; its tab is not edited, so nothing is asked.
                        auto closing = closeSession(index);
                        co_await closing;
                        // Closing awaits, so the account and generation are checked again before
                        // the new copy is opened. The loop must stop here because closing changes
                        // the list it walks.
                        go = current();
                        break;
                    }
                }
            }
            if (go) {
                OpenOptions options;
                options.sharedProject = downloaded;
                auto opening = openPath(downloaded->file(), options);
                co_await opening;
                // The tab holding this very object is the proof that it was taken. Emptying
                // `downloaded` then passes ownership on, so the release further down does not
                // dispose of a project that is in use.
                if (self && isMounted() && m_tab.sharedProject == downloaded) {
                    const std::shared_ptr<ViewerTeamOpenedProject> taken = std::exchange(downloaded, nullptr);
                    if (acknowledge) {
                        auto acknowledging = acknowledgeTeamProjects({ taken->project() });
                        co_await acknowledging;
                    }
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self && isMounted() && m_teams.sharedOpenGeneration == generation) {
        // Collects the other shared projects that are open, so that dropSharedSessions closes only
        // the tabs of this one.
        QSet<QString> others;
        for (const auto &session : std::as_const(m_tabs.sessions)) {
            const auto &held = session->state.sharedProject;
            if (held && held->project().identity() != identity)
                others.insert(held->project().identity());
        }
        // A lost link keeps the tab with its last verified copy; any other refusal closes it.
        if (teamFailureOf(failure) != ViewerTeamFailure::unavailable)
            dropSharedSessions(others);
        else
            noteCloudLinkLost();
        try {
            std::rethrow_exception(failure);
        } catch (const ViewerTeamException &team) {
            m_teams.teamError = ViewerTeamException::textOf(team.failure());
        } catch (...) {
            m_teams.teamError = QStringLiteral("Skupnega projekta ni mogoče odpreti. Preveri dostop in povezavo.");
        }
    }
    // A download that no tab took is released on every path.
    if (downloaded) {
        auto releasing = releaseSharedProject(std::move(downloaded));
        co_await releasing;
    }
    if (!self)
        co_return;
    // The key is cleared only if it still names this project, so a later open of another one keeps
    // its own key and progress.
    if (isMounted() && m_teams.openingSharedProjectKey == identity) {
        m_teams.openingSharedProjectKey.reset();
        m_cloudCards.sharedOpeningProgress.reset();
    }
    if (isMounted()) {
        // Ends only the status started by this open, identified by its mark, on success and on
        // failure.
        endStatus(preparing);
        rebuild();
    }
}

// Asks the server whether the copy in an open tab is still valid and, if so, brings that tab to
// the front. Returns true only when the tab is shown. False sends the caller on to a download,
// while failures other than a conflict are thrown to it.
QCoro::Task<bool> ZorvelViewerPageState::reuseVerifiedSharedSession(
    ViewerTeamSharedProject project, QString accountId, int openGeneration)
{
    const QString identity = project.identity();
    std::shared_ptr<ViewerSession> tab;
    // Comes before the search because the loop reads the state stored in the sessions, including
    // that of the active tab.
    saveActiveSession();
    for (const auto &session : std::as_const(m_tabs.sessions)) {
        // A shared tab without a loaded package has nothing to show, so it does not count as
        // reusable.
        if (session->state.sharedProject && session->state.package
            && session->state.sharedProject->project().identity() == identity) {
            tab = session;
            break;
        }
    }
    if (!tab)
        co_return false;
    const std::shared_ptr<ViewerTeamOpenProjectValidationGateway> validation = m_page->values().teamGateways.validation;
    if (!validation)
        co_return false;
    QPointer<ZorvelViewerPageState> self(this);
    const std::shared_ptr<ViewerTeamOpenedProject> opened = tab->state.sharedProject;
    // Copied before the wait, so the answer is compared with what the tab held when the question
    // was asked.
    const QSet<QString> archived = opened->archivedPhotoIds();
    // Home shows while the server is asked.
    if (!m_tabs.showingHome) {
        m_tabs.showingHome = true;
        rebuild();
    }
    ViewerTeamSharedProject fresh;
    try {
        auto checking = validation->revalidateSharedProject(opened);
        fresh = co_await checking;
    } catch (const ViewerTeamException &team) {
        // A conflict means that the held copy no longer matches the server, while access is not in
        // doubt. It is therefore answered with a fresh download and not with an error.
        if (team.failure() == ViewerTeamFailure::conflict)
            co_return false;
        throw;
    }
    if (!self || !isMounted())
        co_return false;
    // Looked up again by pointer, since tabs can be closed or moved during the wait. An index of
    // -1 means the tab is gone and is rejected in the next test, as is a changed set of archived
    // photos.
    const int index = int(m_tabs.sessions.indexOf(tab));
    if (!m_account.account || m_account.account->id != accountId || m_teams.sharedOpenGeneration != openGeneration
        || index < 0 || fresh.archivedPhotoIds != archived)
        co_return false;
    // The tab about to be shown is a read-only shared project, so a pending automatic publish must
    // not fire once it has become the active one.
    if (m_publishing.autoPublishTimer)
        delete m_publishing.autoPublishTimer.data();
    m_view.floorPlanBackStack.clear();
    // The session being left is saved while activeSessionIndex still points to it. After the index
    // changes, the same call would concern the wrong tab. For the tab that is already active, the
    // save made at the start of this method serves.
    if (index != m_tabs.activeSessionIndex)
        saveActiveSession();
    m_tabs.activeSessionIndex = index;
    m_tabs.showingHome = false;
    restoreSession(*tab);
    rebuild();
    co_return true;
}

// A click on a shared tab takes the full path through openSharedProject, so the tab appears only
// after the server has confirmed it. Marks are cleared, because here the user chose to look at the
// project.
QCoro::Task<> ZorvelViewerPageState::activateSharedSession(std::shared_ptr<ViewerSession> session)
{
    if (!isMounted() || busy() || !session || !session->state.sharedProject)
        co_return;
    auto opening = openSharedProject(session->state.sharedProject->project(), true);
    co_await opening;
}

// Closes the shared tabs whose project is not in `allowed`; an empty set closes every shared tab.
// Tabs without a shared project are left alone. The sessions are gathered first and dropped
// together, so the list does not change while it is walked.
void ZorvelViewerPageState::dropSharedSessions(const QSet<QString> &allowed)
{
    QList<std::shared_ptr<ViewerSession>> dropped;
    for (const auto &session : std::as_const(m_tabs.sessions)) {
        const auto &held = session->state.sharedProject;
        if (held && !allowed.contains(held->project().identity()))
            dropped.append(session);
    }
    dropSessions(dropped);
}

// Passing no team id removes the focus and shows the projects of all teams.
void ZorvelViewerPageState::showSharedProjects(std::optional<QString> teamId)
{
    if (!isMounted() || busy())
        return;
    setHomeSectionExpanded(ViewerHomeSection::teams, true);
    m_teams.focusedTeamId = std::move(teamId);
    showProjectLibrary();
    rebuild();
    QPointer<ZorvelViewerPageState> self(this);
    // The scroll waits for the next frame, because the section may have just been expanded or
    // created and has no final position before it is laid out.
    addPostFrameCallback([self] {
        if (self && self->isMounted())
            self->scrollToSharedProjects();
    });
}

// Does nothing when the section, its panel or a surrounding scroll area is missing, so it can be
// called at any moment after a rebuild.
void ZorvelViewerPageState::scrollToSharedProjects()
{
    if (!m_widgets || !m_teamsSection || !m_teamsSection->isVisible())
        return;
    QWidget *panel = m_teamsSection->sharedProjectsPanel();
    if (!panel || !panel->isVisible())
        return;
    QScrollArea *scroller = nullptr;
    // Walks up to the nearest scroll area, as the panel does not know which one it sits in.
    for (QWidget *parent = panel->parentWidget(); parent && !scroller; parent = parent->parentWidget())
        scroller = qobject_cast<QScrollArea *>(parent);
    if (!scroller || !scroller->widget())
        return;
    QScrollBar *bar = scroller->verticalScrollBar();
    const int top = panel->mapTo(scroller->widget(), QPoint(0, 0)).y();
    // Leaves a tenth of the viewport free above the panel. With the panel at 900 and a viewport
    // 800 high the target is 820; with the panel at 30 it would be -50 and is held at the bar's
    // minimum.
    const int target = std::clamp(top - int(scroller->viewport()->height() * 0.1), bar->minimum(), bar->maximum());
    if (MotionPolicy::instance().reducedMotion()) {
        bar->setValue(target);
        return;
    }
    // The bar is the animation's parent, so the animation cannot outlive it, and DeleteWhenStopped
    // frees it after a normal end.
    auto *animation = new QPropertyAnimation(bar, "value", bar);
    animation->setDuration(220);
    animation->setStartValue(bar->value());
    animation->setEndValue(target);
    animation->setEasingCurve(QEasingCurve::InOutCubic);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Counts only invitations still pending at this moment, so the number can fall as they expire
// without a refresh. The time comes from the page's environment, which lets it be replaced. Before
// the first overview arrives the count is 0.
int ZorvelViewerPageState::pendingTeamInvitationCount() const
{
    if (!m_teams.teamOverview)
        return 0;
    const Timestamp now = Timestamp::fromDateTime(m_environment->now());
    int count = 0;
    for (const ViewerTeamInvitation &invitation : m_teams.teamOverview->invitations)
        if (invitation.isPending(now))
            ++count;
    return count;
}

// Nullopt when there is no team gateway or account; the section then removes its panel. The
// callbacks hold a guarded pointer, so a click that arrives after the page is gone does nothing.
std::optional<ZorvelViewerPageState::SharedProjectsPanelInputs> ZorvelViewerPageState::sharedProjectsPanelInputs()
{
    if (!teamGateway() || !m_account.account)
        return std::nullopt;
    QPointer<ZorvelViewerPageState> self(this);
    SharedProjectsPanelInputs inputs;
    inputs.overview = m_teams.teamOverview;
    inputs.sharedProjects = m_teams.sharedProjects;
    inputs.sharedProjectsGeneration = m_teams.sharedProjectsGeneration;
    inputs.loading = m_teams.teamsLoading;
    inputs.error = m_teams.teamError;
    inputs.openingKey = m_teams.openingSharedProjectKey;
    inputs.openingProgress = m_cloudCards.sharedOpeningProgress;
    inputs.onManage = [self] {
        if (self)
            self->showTeams();
    };
    inputs.onRefresh = [self] {
        if (self)
            self->refreshTeamProjects();
    };
    if (teamDownloader())
        inputs.onOpen = [self](ViewerTeamSharedProject project) {
            if (self)
                self->openSharedProject(std::move(project));
        };
    inputs.notifications = focusedTeamNotifications();
    inputs.onMarkRead = [self] {
        if (self)
            self->acknowledgeTeamProjects(self->focusedSharedProjects());
    };
    inputs.focusedTeamId = m_teams.focusedTeamId;
    inputs.onShowAll = [self] {
        if (self)
            self->showSharedProjects();
    };
    const ViewerHomeSectionPreferences &sections = homeSectionPreferences();
    inputs.expanded = sections.teamsExpanded;
    const bool expanded = sections.teamsExpanded;
    // Asks for the opposite of the state that was drawn, captured by value. It stays right because
    // a change of `expanded` alters the panel's signature, and the section then hands over new
    // callbacks.
    inputs.onToggleExpanded = [self, expanded] {
        if (self)
            self->setHomeSectionExpanded(ViewerHomeSection::teams, !expanded);
    };
    // A borrowed pointer: the page's values own the gateway, and the inputs do not extend its
    // life.
    inputs.previewGateway = m_page->values().teamGateways.preview.get();
    inputs.accountId = m_account.account->id;
    inputs.sort = sections.teamsSort;
    inputs.onSortChanged = [self](ViewerProjectSort sort) {
        if (self)
            self->setHomeProjectSort(ViewerHomeSection::teams, sort);
    };
    return inputs;
}

// Creates, fills or removes the teams section of the home screen. A pending invitation is enough
// to show it, even with nobody signed in; the projects panel is then absent, because
// sharedProjectsPanelInputs returns nullopt.
void ZorvelViewerPageState::updateHomeTeamPanel(ViewerWelcomePanel &panel)
{
    const bool features = teamGateway() && m_account.account;
    const bool invitation = m_teams.pendingInvitationId.has_value();
    if (!features && !invitation) {
        // The panel deletes the section later; a new one is made when it is needed again.
        panel.setTeamsPanel(nullptr);
        m_teamsSection = nullptr;
        return;
    }
    if (!m_teamsSection) {
        m_teamsSection = new ViewerPageTeamsSection(&panel);
        panel.setTeamsPanel(m_teamsSection);
    }
    QPointer<ZorvelViewerPageState> self(this);
    ViewerPageTeamsSection::Invitation box;
    box.shown = invitation;
    box.error = m_teams.invitationError;
    box.opening = m_teams.openingInvitation;
    box.busy = busy();
    box.canChangeAccount = m_account.account.has_value() && cloudService() != nullptr;
    box.onOpen = [self] {
        if (self)
            self->openPendingTeamInvitation();
    };
    box.onChangeAccount = [self] {
        if (self)
            self->openPendingTeamInvitation(true);
    };
    box.onDismiss = [self] {
        if (self)
            self->dismissPendingTeamInvitation();
    };
    // The key identifies the panel instance: a different value makes the section build a new panel
    // instead of updating the one it has.
    m_teamsSection->setValues(std::move(box), sharedProjectsPanelInputs(), m_fixed.sharedProjectsPanelKey);
}

// Refused while the invitation is being opened, since that step still needs its id. The section
// disables the button under the same condition.
void ZorvelViewerPageState::dismissPendingTeamInvitation()
{
    if (m_teams.openingInvitation)
        return;
    m_teams.pendingInvitationId.reset();
    m_teams.invitationError.reset();
    rebuild();
}
