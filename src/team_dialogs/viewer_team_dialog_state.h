#pragma once

// The team dialog's state apart from its widgets: the page shown, the loaded records, the searches
// and filters, and the runner through which every server call goes (one at a time, under a busy
// flag and a generation; results apply only while the generation is the latest, the state lives,
// it is not blocked and the signed-in account is still the dialog's). A change of account freezes
// the state for good. The widgets read it and call its actions; `changed` tells them to update.
// UI thread.

#include "cloud/viewer_cloud_records.h"
#include "src/teams/viewer_team_models.h"
#include "src/teams/viewer_team_service.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QString>
#include <qcorotask.h>

#include <exception>
#include <functional>
#include <optional>

enum class ViewerTeamDialogPage {
    overview,
    targetInvitation,
    create,
    admin,
    matrix,
    invite,
    inviteReview,
    inviteResults,
    invitation,
    accepted,
    member,
    history,
};

// n, a blank and the noun chosen by n modulo 100 ("1 projekt", "2 projekta", "3 projekti", "5 projektov").
QString viewerTeamProjectCount(qint64 count);
// The overview as the dialog lists it: "Moje ekipe" by team name and "Povabila zate" by team name, in
// Slovenian order (ties keep the order received); each invitation's projects by name.
ViewerTeamOverview viewerTeamOverviewInListOrder(ViewerTeamOverview overview);
// The projects' names in Slovenian order, joined by " · ".
QString viewerTeamProjectNames(const QList<ViewerTeamProjectRef> &projects);
// "Lastnik", "Skrbnik", "Član".
QString viewerTeamRoleLabel(ViewerTeamRole role);
// The invitation's state for the filter: its status's name, with a pending one past its deadline "expired".
QString viewerTeamInvitationStateKey(const ViewerTeamInvitation &invitation, Timestamp now);

// One row of a sending run, per recipient, changed while the run lasts.
struct ViewerTeamInvitationOutcome
{
    QString recipient;
    // Issued, changed or renewed, or the pending one found.
    std::optional<ViewerTeamInvitation> invitation;
    // The active member found for the address.
    std::optional<ViewerTeamMember> member;
    // Nothing was issued: a member or a pending invitation existed.
    bool skipped = false;
    std::optional<ViewerTeamEmailResult> emailResult;
    std::optional<QString> message;
    bool working = false;
};

// The grants of one snapshot indexed by member and project identity, built once per snapshot.
class ViewerTeamGrantIndex
{
public:
    ViewerTeamGrantIndex() = default;
    ViewerTeamGrantIndex(const ViewerTeamAdminSnapshot &snapshot, Timestamp now);

    // The first grant of the member for the project (active or not).
    std::optional<ViewerTeamGrant> grant(const QString &userId, const QString &projectIdentity) const;
    bool hasAccess(const QString &userId, const QString &projectIdentity) const;
    // Team projects the member owns, plus, for an active member, those with an active grant.
    int viewableCount(const ViewerTeamMember &member) const;
    // Active members who own the project or have an active grant for it.
    int viewerCount(const QString &projectIdentity) const;

private:
    QHash<QString, ViewerTeamGrant> m_first; // userId + "\n" + identity
    QSet<QString> m_active;
    QHash<QString, int> m_viewers;
    QHash<QString, int> m_ownedProjects; // userId -> team projects owned
    QHash<QString, int> m_activeGrants;  // userId -> team projects with an active grant, not owned
};

class ViewerTeamDialogState : public QObject
{
    Q_OBJECT

public:
    using Action = std::function<QCoro::Task<>(int generation)>;
    using Clock = std::function<Timestamp()>;

    struct Options
    {
        QString accountId;
        QPointer<ViewerTeamService> gateway;
        QList<ViewerCloudProject> ownProjects;
        std::optional<ViewerTeamProjectRef> focusProject;
        std::optional<QString> initialInvitationId;
        Clock clock = &Timestamp::now;
    };

    explicit ViewerTeamDialogState(Options options, QObject *parent = nullptr);
    ~ViewerTeamDialogState() override;

    // Subscribes to the account stream and loads the overview (or blocks at once for another account).
    void start();

    // Read-only state.
    ViewerTeamDialogPage page() const { return m_page; }
    bool isBusy() const { return m_busy; }
    bool isBlocked() const { return m_blocked; }
    bool hasChanged() const { return m_changed; }
    bool targetAccepted() const { return m_targetAccepted; }
    int generation() const { return m_generation; }
    const std::optional<QString> &noticeText() const { return m_noticeText; }
    bool noticeIsError() const { return m_noticeIsError; }
    const std::optional<QString> &confirmText() const { return m_confirmText; }
    bool hasPendingConfirmation() const { return m_confirmText.has_value(); }
    const std::optional<ViewerTeamOverview> &overview() const { return m_overview; }
    const std::optional<ViewerTeamAdminSnapshot> &adminSnapshot() const { return m_adminSnapshot; }
    const ViewerTeamGrantIndex &grantIndex() const { return m_grantIndex; }
    const std::optional<ViewerTeamMember> &member() const { return m_member; }
    // Moves whenever the overview or the administration snapshot is replaced or dropped (lists that show
    // them compare it to know whether to fill again).
    int overviewVersion() const { return m_overviewVersion; }
    int snapshotVersion() const { return m_snapshotVersion; }
    // The invitation whose details are shown; every reload takes it again by id from the new snapshot.
    const std::optional<ViewerTeamInvitation> &openInvitation() const { return m_openInvitation; }
    void setOpenInvitation(std::optional<ViewerTeamInvitation> invitation) { m_openInvitation = std::move(invitation); }
    bool matrixStale() const { return m_matrixStale; }
    const std::optional<ViewerTeamProjectRef> &focusProject() const { return m_options.focusProject; }
    const QString &accountId() const { return m_options.accountId; }
    Timestamp now() const { return m_options.clock(); }

    bool sameAccount() const;
    bool targeted() const { return m_options.initialInvitationId.has_value(); }
    bool validTargetId() const;
    bool canClose() const;
    bool closeResult() const;
    bool current(int generation) const;
    // Mounted, not blocked, same account and not busy: the history view's `canAct`.
    bool canAct() const { return !m_blocked && !m_busy && sameAccount(); }

    // Titles of the frame.
    QString title() const;

    // Editable texts and filters (searches are stored trimmed and in lower case).
    QString teamName;
    void setMemberQuery(const QString &text);
    void setInvitationQuery(const QString &text);
    void setProjectQuery(const QString &text);
    void setMemberProjectQuery(const QString &text);
    const QString &memberQuery() const { return m_memberQuery; }
    const QString &invitationQuery() const { return m_invitationQuery; }
    const QString &projectQuery() const { return m_projectQuery; }
    const QString &memberProjectQuery() const { return m_memberProjectQuery; }
    // "active", "email", "recent"; anything else resets to "active".
    void setMemberSort(const QString &key);
    const QString &memberSort() const { return m_memberSort; }
    // "all", "pending", "accepted", "expired", "revoked"; anything else resets to "all".
    void setInvitationFilter(const QString &key);
    const QString &invitationFilter() const { return m_invitationFilter; }
    void setUnsentOnly(bool on);
    bool unsentOnly() const { return m_unsentOnly; }
    void setProjectsExpanded(bool on) { m_projectsExpanded = on; }
    bool projectsExpanded() const { return m_projectsExpanded; }

    // Derived lists of the open snapshot.
    QList<ViewerTeamMember> shownMembers() const;
    int activeMemberCount() const;
    QList<ViewerTeamInvitation> shownInvitations() const;
    int pendingInvitationCount() const;
    QList<ViewerTeamProjectRef> shownTeamProjects() const;
    QList<ViewerTeamProjectRef> shownMemberProjects() const;
    // The user's own cloud projects and the focus project when the user owns it, by name.
    QList<ViewerTeamProjectRef> availableProjects() const;
    // Available projects not yet in the team whose name matches the project search.
    QList<ViewerTeamProjectRef> addableProjects() const;
    std::optional<ViewerTeamRole> ownRole() const;
    bool canChangeRole(const ViewerTeamMember &member) const;
    bool canRemove(const ViewerTeamMember &member) const;

    // The runner and the page machine.
    QCoro::Task<> run(Action action);
    void block();
    void go(ViewerTeamDialogPage page);
    void confirm(QString text, std::function<void()> action);
    void confirmPending();
    void dropConfirmation();
    // The action row's "Nazaj".
    void back();
    bool backShown() const;

    // Actions.
    QCoro::Task<> refreshOverview();
    QCoro::Task<> createTeam();
    QCoro::Task<> openTeam(ViewerTeam team);
    QCoro::Task<> reloadOpenTeam();
    QCoro::Task<> refreshAdmin(int generation, std::optional<QString> message);
    QCoro::Task<> mutation(std::function<QCoro::Task<>()> change, QString successText);
    QCoro::Task<> attachProject(ViewerTeamProjectRef project);
    QCoro::Task<> changeRole(ViewerTeamMember member);
    QCoro::Task<> removeMember(ViewerTeamMember member);
    void openMember(const ViewerTeamMember &member);
    // The access table: reloads the snapshot, then shows the matrix page.
    QCoro::Task<> openMatrix();
    // The matrix page's "Osveži": stale until the reload succeeds.
    QCoro::Task<> refreshMatrix();
    QCoro::Task<> setMatrixAccess(ViewerTeamMember member, ViewerTeamProjectRef project, bool allowed,
        std::optional<Timestamp> expiresAt = std::nullopt, bool updateExpiry = false);
    // A new end from the end-date control: one not after now is ignored; none clears the end.
    QCoro::Task<> changeAccessEnd(ViewerTeamMember member, ViewerTeamProjectRef project, std::optional<Timestamp> end);
    // Unticking a project: the review, then the withdrawal once confirmed.
    QCoro::Task<> withdrawAccess(ViewerTeamMember member, ViewerTeamProjectRef project);
    QCoro::Task<> reviewRevocation(ViewerTeamMember member, std::optional<ViewerTeamProjectRef> project,
        std::function<void()> onConfirmed);

    // The confirmation text of a revocation review.
    static QString revocationText(const ViewerTeamMember &member, const std::optional<ViewerTeamProjectRef> &project,
        const ViewerTeamAccessReview &review);

    // Invitations: composing and sending, the cards' e-mails, accepting (viewer_team_invitation_state.cpp).
    QString recipients;
    const QSet<QString> &chosenProjects() const { return m_chosenProjects; }
    void setProjectChosen(const QString &identity, bool chosen);
    void setInviteProjectQuery(const QString &text);
    const QString &inviteProjectQuery() const { return m_inviteProjectQuery; }
    // A day's end or none, picked or cleared on the invite page.
    void setAccessEnd(std::optional<Timestamp> end);
    const std::optional<Timestamp> &accessEnd() const { return m_accessEnd; }
    bool accessEndChosen() const { return m_accessEndChosen; }
    void setSendEmail(bool on);
    bool sendEmail() const { return m_sendEmail; }
    const std::optional<ViewerTeamInvitation> &editedInvitation() const { return m_editedInvitation; }
    bool renewing() const { return m_renew; }
    const QStringList &reviewedRecipients() const { return m_reviewedRecipients; }
    const QList<ViewerTeamInvitationOutcome> &outcomes() const { return m_outcomes; }
    const QHash<QString, ViewerTeamEmailResult> &mailResults() const { return m_mailResults; }
    const QHash<QString, qint64> &mailVersions() const { return m_mailVersions; }
    // Grows whenever a remembered e-mail result is added or dropped outside a snapshot load.
    int mailMemoryVersion() const { return m_mailMemoryVersion; }
    std::optional<ViewerTeamEmailResult> rememberedMail(const QString &invitationId) const;
    const std::optional<ViewerTeamInvitation> &acceptedInvitation() const { return m_acceptedInvitation; }
    const std::optional<QList<ViewerTeamProjectRef>> &acceptedProjects() const { return m_acceptedProjects; }

    // The projects an invitation may offer: the open team's, then the user's own cloud projects and the
    // owned focus project (replacing by identity), by name in Slovenian order.
    QList<ViewerTeamProjectRef> invitableProjects() const;
    // Those whose lower-case name contains the invite page's search.
    QList<ViewerTeamProjectRef> shownInvitableProjects() const;
    // The chosen invitable projects, each with the end it will be given.
    QList<ViewerTeamProjectRef> invitedProjects() const;
    // The edited invitation's projects end on more than one distinct day (none counting as one).
    bool editedEndsDiffer() const;
    // In the open snapshot, by address without case: an active member; a pending invitation.
    std::optional<ViewerTeamMember> existingMember(const QString &address) const;
    std::optional<ViewerTeamInvitation> existingInvitation(const QString &address) const;

    void beginInvitation(std::optional<ViewerTeamInvitation> invitation = std::nullopt, bool renew = false);
    void reviewInvitation();
    QCoro::Task<> sendReviewedInvitations();
    void rememberMail(const ViewerTeamInvitation &invitation, const ViewerTeamEmailResult &result);
    // Drops remembered results whose invitation is gone from the snapshot or has another version there.
    void reconcileMailVersions(const ViewerTeamAdminSnapshot &snapshot);
    void openInvitationDetails(const ViewerTeamInvitation &invitation);
    QCoro::Task<> sendInvitationMail(ViewerTeamInvitation invitation, bool reminder = false);
    // Asks first; the confirmed revocation reloads the snapshot.
    void revokeInvitation(const ViewerTeamInvitation &invitation);

    // The targeted invitation while it can be accepted.
    std::optional<ViewerTeamInvitation> targetInvitation() const;
    QCoro::Task<> acceptTargetInvitation();
    QCoro::Task<> acceptOverviewInvitation(ViewerTeamInvitation invitation);

Q_SIGNALS:
    // Any state change (the widgets update from the state).
    void changed();
    // The page changed (the widgets rebuild the body).
    void pageChanged();

private:
    void setAdminSnapshot(ViewerTeamAdminSnapshot snapshot);
    QCoro::Task<> createAndOpen(QString name, int generation);
    // Reloads the team list and gives the team named `name` that the user owns and whose id is not
    // in `known`: the team a creation whose answer was lost made.
    QCoro::Task<std::optional<ViewerTeam>> createdTeam(QString name, QSet<QString> known, int generation);
    QCoro::Task<> loadTeam(QString teamId, int generation);
    QCoro::Task<> loadOverview(int generation);
    QCoro::Task<> openMatrixStep(int generation);
    QCoro::Task<> mutationStep(std::function<QCoro::Task<>()> change, QString successText, int generation);
    QCoro::Task<> review(ViewerTeamMember member, std::optional<ViewerTeamProjectRef> project,
        std::function<void()> onConfirmed, int generation);
    QCoro::Task<> accessChange(ViewerTeamMember member, ViewerTeamProjectRef project, bool allowed,
        std::optional<Timestamp> expiresAt, bool updateExpiry, int generation);
    void emitChanged() { Q_EMIT changed(); }
    // The team service; signInRequired without one.
    static ViewerTeamService &requireGateway(const QPointer<ViewerTeamService> &gateway);
    // The team's projects whose lower-case names hold `query` (already lower case).
    QList<ViewerTeamProjectRef> teamProjectsMatching(const QString &query) const;
    // The user's own cloud projects (those whose latest revision is the user's) as team project refs.
    QList<ViewerTeamProjectRef> ownProjectRefs() const;
    QCoro::Task<> sendingRun(int generation);
    QCoro::Task<> mailStep(ViewerTeamInvitation invitation, bool reminder, int generation);
    // The list's reload after an invitation step failed: a change of account passes on; any other
    // failure leaves `notice` (not an error: the step itself is done).
    void invitationReloadFailed(const std::exception_ptr &failure, const QString &notice);
    QCoro::Task<> acceptStep(ViewerTeamInvitation invitation, bool target, int generation);
    QCoro::Task<> refreshAcceptedProjects(int generation, QString teamId);
    // Follows the open invitation into a new snapshot (none when it is gone).
    void followOpenInvitation();
    // What a block empties of the invitations' state.
    void clearInvitations();

    Options m_options;
    ViewerTeamDialogPage m_page = ViewerTeamDialogPage::overview;
    bool m_busy = false;
    bool m_blocked = false;
    bool m_changed = false;
    bool m_targetAccepted = false;
    bool m_mounted = true;
    int m_generation = 0;
    std::optional<QString> m_noticeText;
    bool m_noticeIsError = false;
    std::optional<QString> m_confirmText;
    std::function<void()> m_confirmAction;
    std::optional<ViewerTeamOverview> m_overview;
    std::optional<ViewerTeamAdminSnapshot> m_adminSnapshot;
    ViewerTeamGrantIndex m_grantIndex;
    std::optional<ViewerTeamMember> m_member;
    std::optional<ViewerTeamInvitation> m_openInvitation;
    int m_overviewVersion = 0;
    // Names of creations whose outcome is unconfirmed, each with the ids of the teams known before
    // it: creating that name again looks for the team first.
    QHash<QString, QSet<QString>> m_unconfirmedTeams;
    int m_snapshotVersion = 0;
    bool m_matrixStale = false;
    QString m_memberQuery;
    QString m_invitationQuery;
    QString m_projectQuery;
    QString m_memberProjectQuery;
    QString m_memberSort = QStringLiteral("active");
    QString m_invitationFilter = QStringLiteral("all");
    bool m_unsentOnly = false;
    bool m_projectsExpanded = false;
    QMetaObject::Connection m_accountSubscription;
    // Invitations.
    QSet<QString> m_chosenProjects;
    QString m_inviteProjectQuery;
    std::optional<Timestamp> m_accessEnd;
    bool m_accessEndChosen = false;
    bool m_sendEmail = true;
    std::optional<ViewerTeamInvitation> m_editedInvitation;
    bool m_renew = false;
    QStringList m_reviewedRecipients;
    QList<ViewerTeamInvitationOutcome> m_outcomes;
    QHash<QString, ViewerTeamEmailResult> m_mailResults;
    QHash<QString, qint64> m_mailVersions;
    int m_mailMemoryVersion = 0;
    std::optional<ViewerTeamInvitation> m_acceptedInvitation;
    std::optional<QList<ViewerTeamProjectRef>> m_acceptedProjects;
};
