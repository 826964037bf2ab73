// The page's team dialogs: the dialog of teams, the invitation of the launch link, and what follows
// them on the page (a refresh of the teams, the accepted project opened or its team's projects shown).

#include "src/workspace/viewer_page.h"

#include "src/admin/viewer_cloud_administration.h"
#include "src/admin_dialogs/viewer_account_admin_dialog.h"
#include "src/admin_dialogs/viewer_admin_console.h"
#include "src/team_dialogs/viewer_team_dialog.h"
#include "theme/viewer_modal_dialog.h"

#include <QApplication>
#include <QPointer>
#include <qcorosignal.h>

namespace {

// What the dialog of teams reported while it was open.
struct TeamDialogOutcome
{
    // Team id and, if the invitation named one, project id. Empty as long as nothing has been
    // accepted.
    std::optional<std::pair<QString, std::optional<QString>>> accepted;
    bool changeAccount = false;
};

} // namespace

QCoro::Task<> ZorvelViewerPageState::showTeams(std::optional<ViewerCloudProject> project)
{
    const auto show = m_environment->showTeamDialog;
    // The gateway may be of another kind than the dialog needs; the cast then gives null and the
    // dialog is not opened.
    auto *service = dynamic_cast<ViewerTeamService *>(m_page ? m_page->values().teamGateways.management.get() : nullptr);
    if (!isMounted() || !teamGateway() || !service || !m_account.account || m_teams.teamDialogOpen || !show)
        co_return;
    QPointer<ZorvelViewerPageState> self(this);
    // The dialog receives a bare pointer to the service. This copy keeps the object alive until
    // the coroutine ends, even if the page's gateways are replaced.
    const std::shared_ptr<ViewerTeamManagementGateway> keep = m_page->values().teamGateways.management;
    // Set before the first wait, so that a second call during the administrator check already
    // stops at the guard above.
    m_teams.teamDialogOpen = true;
    const QString accountId = m_account.account->id;
    const int generation = m_teams.teamActionGeneration;
    // Account id and generation are compared together, so a changed generation ends the action
    // even when the same account is signed in. self comes first because the other tests read the
    // page.
    const auto unchanged = [&] {
        return self && isMounted() && m_account.account && m_account.account->id == accountId
            && m_teams.teamActionGeneration == generation;
    };
    // Shared with the callback, which may store its answer without relying on this coroutine's
    // frame.
    auto outcome = std::make_shared<TeamDialogOutcome>();
    try {
        // Only a confirmed administrator is offered the console for a member's account; a failed
        // check only leaves the action out.
        const std::shared_ptr<ViewerAdministration> administration = m_environment->makeAdministration(cloudService());
        bool admin = false;
        if (administration) {
            try {
                QCoro::Task<bool> checking = administration->isViewerAdmin();
                admin = co_await checking;
            } catch (...) {
                admin = false;
            }
        }
        if (unchanged()) {
            ViewerTeamDialogExtras extras;
            // Holds the administration object itself, because the console is given only a bare
            // pointer to it. The page is held weakly and tested when the action is used.
            if (admin)
                extras.onManageAccount = [self, administration, accountId, generation](
                                             ViewerTeamMember member) -> QCoro::Task<> {
                    if (!self)
                        co_return;
                    QCoro::Task<> showing = showViewerAdminConsoleForMember(self->m_page, administration.get(),
                        accountId, member.email, [self, accountId, generation] {
                            // The console gets a test it can repeat, not an answer from the moment
                            // of opening, so it can notice a change of account.
                            return self && self->isMounted() && self->m_teams.teamActionGeneration == generation
                                && self->m_account.account && self->m_account.account->id == accountId;
                        });
                    co_await showing;
                };
            if (project)
                extras.focusProject = ViewerTeamProjectRef {
                    project->latest.userId, project->projectId, project->projectName, std::nullopt };
            auto showing = show(m_page, accountId, service,
                [outcome](QString teamId, std::optional<QString> projectId) {
                    outcome->accepted = std::pair(std::move(teamId), std::move(projectId));
                },
                m_account.cloudProjects, std::move(extras));
            co_await showing;
            if (unchanged()) {
                // The refresh comes before the continuation, which looks for the accepted project
                // in the list of shared projects and would not find a newly shared one in an old
                // list.
                auto refreshing = refreshTeamsForAction(accountId, generation);
                co_await refreshing;
                if (unchanged() && outcome->accepted) {
                    auto continuing = continueAfterTeamAcceptance(
                        accountId, generation, outcome->accepted->first, outcome->accepted->second);
                    co_await continuing;
                }
            }
        }
    } catch (...) {
        // The dialog reports its own failures; the page only ends its part.
    }
    // Placed after the try block so that the flag is cleared after success, after an error and
    // after a change of account alike.
    if (self)
        m_teams.teamDialogOpen = false;
}

QCoro::Task<> ZorvelViewerPageState::refreshTeamsForAction(QString accountId, int actionGeneration)
{
    QPointer<ZorvelViewerPageState> self(this);
    const auto unchanged = [&] {
        return self && isMounted() && m_account.account && m_account.account->id == accountId
            && m_teams.teamActionGeneration == actionGeneration;
    };
    // A refresh already running may have started before the action it should reflect, so it is
    // waited for and a new one is started below. The loop tests again after waking, since yet
    // another refresh may have begun.
    while (unchanged() && m_teams.teamRefreshRunning) {
        auto ended = qCoro(this, &ZorvelViewerPageState::teamRefreshEnded);
        co_await ended;
    }
    if (!unchanged())
        co_return;
    auto refreshing = refreshTeamProjects(true);
    co_await refreshing;
}

QCoro::Task<> ZorvelViewerPageState::continueAfterTeamAcceptance(
    QString accountId, int actionGeneration, QString teamId, std::optional<QString> projectId)
{
    // The gateway is asked for its account as well, so that the page and the gateway must agree
    // before anything is opened.
    ViewerTeamGateway *gateway = teamGateway();
    if (!isMounted() || !gateway || !m_account.account || m_account.account->id != accountId
        || m_teams.teamActionGeneration != actionGeneration || gateway->currentAccountId() != accountId)
        co_return;
    std::optional<ViewerTeamSharedProject> found;
    if (projectId) {
        for (const ViewerTeamSharedProject &project : std::as_const(m_teams.sharedProjects)) {
            // Both ids are compared, so that a project listed under several teams is opened
            // through the team whose invitation was accepted.
            if (project.teamId == teamId && project.project.projectId == *projectId) {
                found = project;
                break;
            }
        }
    }
    // Without a project id, without a match or after a failed team refresh, the team's projects
    // are shown instead of opening one.
    if (!found || m_teams.teamError) {
        showSharedProjects(teamId);
        co_return;
    }
    auto opening = openSharedProject(*found);
    co_await opening;
}

QCoro::Task<> ZorvelViewerPageState::openPendingTeamInvitation(bool changeAccount)
{
    const bool topmost = QApplication::activeModalWidget() == nullptr && !ViewerModalDialog::isAnyOverlayShown();
    // Stopping here leaves the invitation pending, so a later call can take it up again.
    if (!isMounted() || !m_teams.pendingInvitationId || m_teams.openingInvitation || m_account.cloudDialogOpen
        || m_host.ovrikLaunchesInFlight > 0 || busy() || !topmost)
        co_return;
    QPointer<ZorvelViewerPageState> self(this);
    const QString pendingId = *m_teams.pendingInvitationId;
    m_teams.openingInvitation = true;
    m_teams.invitationError.reset();
    if (!m_tabs.showingHome) {
        // Saved before the home flag is set: with the flag on, saveActiveSession would keep the
        // record's older status and drop the tab's latest one.
        saveActiveSession();
        m_tabs.showingHome = true;
    }
    rebuild();

    // Compares the id, not just its presence: if another invitation has arrived during a wait,
    // this run no longer acts on it.
    const auto pendingUnchanged = [&] { return self && isMounted() && m_teams.pendingInvitationId == pendingId; };
    bool again = false;
    try {
        if (!cloudService()) {
            m_teams.invitationError
                = QStringLiteral("Prijava v Zorvel Cloud trenutno ni na voljo. Povabilo lahko odpreš znova pozneje.");
        } else {
            bool go = true;
            const auto needsSignIn = [&] {
                return !m_account.account || m_account.account->verification == ViewerSessionVerification::signInRequired;
            };
            if (changeAccount || needsSignIn()) {
                // The generation shows whether the sign-in changed anything. If a change of
                // account was asked for and it is 4 before and still 4 after, the user kept the
                // old account and the run stops. At 5 it goes on.
                const int before = m_teams.teamActionGeneration;
                auto signingIn = showCloudProjects(false);
                co_await signingIn;
                if (changeAccount && self && m_teams.teamActionGeneration == before)
                    go = false;
            }
            // pendingUnchanged() is asked first because needsSignIn() reads the page and must not
            // run once it has gone.
            if (go && (!pendingUnchanged() || needsSignIn()))
                go = false;
            if (go) {
                const QString accountId = m_account.account->id;
                const int generation = m_teams.teamActionGeneration;
                auto *service = dynamic_cast<ViewerTeamService *>(m_page->values().teamGateways.management.get());
                const std::shared_ptr<ViewerTeamManagementGateway> keep = m_page->values().teamGateways.management;
                const auto show = m_environment->showTeamDialog;
                if (!teamGateway() || !service || !show) {
                    m_teams.invitationError = QStringLiteral("Povabila trenutno ni mogoče preveriti. Poskusi znova.");
                } else {
                    auto outcome = std::make_shared<TeamDialogOutcome>();
                    ViewerTeamDialogExtras extras;
                    extras.initialInvitationId = pendingId;
                    // Only noted here; the sign-in is opened after the team dialog has closed.
                    extras.onChangeAccount = [outcome] { outcome->changeAccount = true; };
                    auto showing = show(m_page, accountId, service,
                        [outcome](QString teamId, std::optional<QString> projectId) {
                            outcome->accepted = std::pair(std::move(teamId), std::move(projectId));
                        },
                        m_account.cloudProjects, std::move(extras));
                    const std::optional<bool> result = co_await showing;
                    if (pendingUnchanged()) {
                        if (outcome->changeAccount) {
                            const int before = m_teams.teamActionGeneration;
                            auto signingIn = showCloudProjects(false);
                            co_await signingIn;
                            // The invitation is opened again only if the account really changed;
                            // otherwise the same dialog would return after a cancelled sign-in.
                            again = pendingUnchanged() && m_account.account && m_teams.teamActionGeneration != before;
                        } else if (result.value_or(false) && m_account.account && m_account.account->id == accountId
                            && teamGateway() && teamGateway()->currentAccountId() == accountId
                            && m_teams.teamActionGeneration == generation) {
                            // Cleared before the refresh. From here pendingUnchanged() is false,
                            // so an error in the refresh or in opening the project is not reported
                            // as a failed invitation.
                            m_teams.pendingInvitationId.reset();
                            m_teams.invitationError.reset();
                            rebuild();
                            auto refreshing = refreshTeamsForAction(accountId, generation);
                            co_await refreshing;
                            if (outcome->accepted && self) {
                                auto continuing = continueAfterTeamAcceptance(
                                    accountId, generation, outcome->accepted->first, outcome->accepted->second);
                                co_await continuing;
                            }
                        }
                    }
                }
            }
        }
    } catch (...) {
        // The pending id is left in place, so the invitation can be tried again.
        if (pendingUnchanged())
            m_teams.invitationError = QStringLiteral("Povabila trenutno ni mogoče odpreti. Poskusi znova.");
    }
    if (!self)
        co_return;
    if (isMounted()) {
        m_teams.openingInvitation = false;
        rebuild();
    }
    // Must come after openingInvitation has been cleared, or the new call would stop at its own
    // guard.
    if (again)
        openPendingTeamInvitation();
}
