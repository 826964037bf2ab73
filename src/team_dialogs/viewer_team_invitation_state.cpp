// The team dialog state's invitations: composing and sending them, the e-mails and reminders of a card
// with the memory of their results, and accepting an invitation addressed to the user.

#include "src/team_dialogs/viewer_team_dialog_state.h"

#include "contract/slovenian_text.h"
#include "contract/model_errors.h"
#include "src/team_dialogs/viewer_team_invitation_rules.h"
#include "src/teams/viewer_team_recipients.h"

#include <QHash>

#include <algorithm>
#include <exception>

namespace {

// Shown when issuing ends in an error that is no team failure: the server may have done the work
// before the reply was lost, so the texts ask for a reload before another try.
const QString kInviteRunUnconfirmed = QStringLiteral("Izdaje povabila ni mogoče potrditi. Pred ponovnim poskusom osveži seznam.");
const QString kInviteMailUnconfirmed = QStringLiteral("Izida pošiljanja e-pošte ni mogoče potrditi. Osveži stanje; ne pošiljaj znova.");
const QString kInviteConfirmedByReload = QStringLiteral("Stanje je potrjeno po osvežitvi. E-pošte v tem poskusu nismo poslali.");

// The team failure a caught error carries; none for any other error.
std::optional<ViewerTeamFailure> invitationFailureOf(const std::exception_ptr &failure)
{
    // Rethrowing is how the stored error's type is found. The pointer must not be null, so callers
    // come here only after a failure was caught.
    try {
        std::rethrow_exception(failure);
    } catch (const ViewerTeamException &error) {
        return error.failure();
    } catch (...) {
    }
    return std::nullopt;
}

// A failed step of one recipient's row: a change of account ends the run (the error passes on); any
// other failure becomes the row's message, `unconfirmed` for an error that is not the team's. Gives
// the failure's kind.
std::optional<ViewerTeamFailure> failedOutcomeStep(
    ViewerTeamInvitationOutcome &row, const std::exception_ptr &failure, const QString &unconfirmed)
{
    const std::optional<ViewerTeamFailure> kind = invitationFailureOf(failure);
    if (kind == ViewerTeamFailure::accountChanged) {
        // The rethrow skips the end of the caller's loop where this flag is normally cleared, so
        // it is cleared here first.
        row.working = false;
        std::rethrow_exception(failure);
    }
    row.message = kind ? ViewerTeamException::textOf(*kind) : unconfirmed;
    return kind;
}

// The distinct ends of the invitation's projects (none counting as one).
int distinctInvitationEnds(const ViewerTeamInvitation &invitation, std::optional<Timestamp> *single)
{
    // Ends of none, none and 1 May give 2 and leave `single` untouched; none and none give 1 and
    // set `single` to none; an invitation without projects gives 0.
    QList<std::optional<Timestamp>> ends;
    for (const ViewerTeamProjectRef &project : invitation.projects) {
        if (!ends.contains(project.expiresAt))
            ends.append(project.expiresAt);
    }
    if (single && ends.size() == 1)
        *single = ends.first();
    return int(ends.size());
}

} // namespace

void ViewerTeamDialogState::setProjectChosen(const QString &identity, bool chosen)
{
    if (m_busy)
        return;
    if (chosen)
        m_chosenProjects.insert(identity);
    else
        m_chosenProjects.remove(identity);
    emitChanged();
}

void ViewerTeamDialogState::setInviteProjectQuery(const QString &text)
{
    // Stored trimmed and in lower case because shownInvitableProjects compares it with lower-cased
    // names. It filters the view and not the choice, so it may change while the dialog is busy.
    m_inviteProjectQuery = text.trimmed().toLower();
    emitChanged();
}

void ViewerTeamDialogState::setAccessEnd(std::optional<Timestamp> end)
{
    if (m_busy)
        return;
    m_accessEnd = end;
    // Set even when `end` is none: choosing "no end" is also a choice, and it overrides the ends
    // an edited invitation would otherwise keep.
    m_accessEndChosen = true;
    emitChanged();
}

void ViewerTeamDialogState::setSendEmail(bool on)
{
    if (m_busy)
        return;
    m_sendEmail = on;
    emitChanged();
}

std::optional<ViewerTeamEmailResult> ViewerTeamDialogState::rememberedMail(const QString &invitationId) const
{
    const auto found = m_mailResults.constFind(invitationId);
    if (found == m_mailResults.constEnd())
        return std::nullopt;
    return *found;
}

QList<ViewerTeamProjectRef> ViewerTeamDialogState::invitableProjects() const
{
    // Later inserts replace earlier ones with the same identity, so the account's own reference
    // wins over the admin snapshot's, and the focus project wins over both.
    QHash<QString, ViewerTeamProjectRef> byIdentity;
    if (m_adminSnapshot) {
        for (const ViewerTeamProjectRef &project : m_adminSnapshot->projects)
            byIdentity.insert(project.identity(), project);
    }
    for (const ViewerTeamProjectRef &project : ownProjectRefs())
        byIdentity.insert(project.identity(), project);
    const std::optional<ViewerTeamProjectRef> &focus = m_options.focusProject;
    // A focus project of another owner is not added here; it can still be in the list through the
    // snapshot.
    if (focus && focus->ownerId == m_options.accountId) {
        ViewerTeamProjectRef project = *focus;
        // The end of access comes from the invitation being composed, not from where the dialog
        // was opened.
        project.expiresAt.reset();
        byIdentity.insert(project.identity(), project);
    }
    QList<ViewerTeamProjectRef> projects = byIdentity.values();
    // QHash gives its values in no fixed order. The identity breaks ties between equal names, so
    // the rows keep their places from one call to the next.
    std::sort(projects.begin(), projects.end(), [](const ViewerTeamProjectRef &a, const ViewerTeamProjectRef &b) {
        const int byName = slovenianCompare(a.projectName, b.projectName);
        if (byName != 0)
            return byName < 0;
        return a.identity() < b.identity();
    });
    return projects;
}

QList<ViewerTeamProjectRef> ViewerTeamDialogState::shownInvitableProjects() const
{
    QList<ViewerTeamProjectRef> projects = invitableProjects();
    if (!m_inviteProjectQuery.isEmpty()) {
        projects.removeIf([this](const ViewerTeamProjectRef &project) {
            return !project.projectName.toLower().contains(m_inviteProjectQuery);
        });
    }
    return projects;
}

QList<ViewerTeamProjectRef> ViewerTeamDialogState::invitedProjects() const
{
    // The ends the edited invitation already has, by project, so that changing the choice of
    // projects does not silently change the access given before.
    QHash<QString, std::optional<Timestamp>> editedEnds;
    if (m_editedInvitation) {
        for (const ViewerTeamProjectRef &project : m_editedInvitation->projects)
            editedEnds.insert(project.identity(), project.expiresAt);
    }
    QList<ViewerTeamProjectRef> invited;
    // Walks the invitable projects and not the chosen identities, so a chosen project that is no
    // longer invitable drops out, and the result has the sorted order.
    for (const ViewerTeamProjectRef &available : invitableProjects()) {
        const QString identity = available.identity();
        if (!m_chosenProjects.contains(identity))
            continue;
        ViewerTeamProjectRef project;
        project.ownerId = available.ownerId;
        project.projectId = available.projectId;
        project.projectName = available.projectName;
        const auto kept = editedEnds.constFind(identity);
        // Say an edited invitation has A until 1 May and B without end, and C is ticked. While no
        // end is chosen, A and B keep theirs and C gets m_accessEnd, which beginInvitation left
        // empty because the ends differ. Once 1 June is chosen, A, B and C all get 1 June.
        project.expiresAt = (!m_accessEndChosen && kept != editedEnds.constEnd()) ? *kept : m_accessEnd;
        invited.append(project);
    }
    return invited;
}

bool ViewerTeamDialogState::editedEndsDiffer() const
{
    return m_editedInvitation && distinctInvitationEnds(*m_editedInvitation, nullptr) > 1;
}

std::optional<ViewerTeamMember> ViewerTeamDialogState::existingMember(const QString &address) const
{
    // None here can also mean that no snapshot is loaded, so it does not prove that the address is
    // free.
    if (!m_adminSnapshot)
        return std::nullopt;
    for (const ViewerTeamMember &member : m_adminSnapshot->members) {
        // Inactive members are passed over, so a former member can be invited again.
        if (member.active && member.email.compare(address, Qt::CaseInsensitive) == 0)
            return member;
    }
    return std::nullopt;
}

std::optional<ViewerTeamInvitation> ViewerTeamDialogState::existingInvitation(const QString &address) const
{
    if (!m_adminSnapshot)
        return std::nullopt;
    // One moment serves the whole scan, so all invitations are measured against the same time.
    // Those past their deadline do not stand in the way of a new one.
    const Timestamp moment = now();
    for (const ViewerTeamInvitation &invitation : m_adminSnapshot->invitations) {
        if (invitation.isPending(moment) && invitation.email.compare(address, Qt::CaseInsensitive) == 0)
            return invitation;
    }
    return std::nullopt;
}

// Starts the form for a new invitation, or for editing or renewing the given one. The whole draft
// is reset before the page opens, so nothing of an earlier draft carries over.
void ViewerTeamDialogState::beginInvitation(std::optional<ViewerTeamInvitation> invitation, bool renew)
{
    if (m_busy || m_blocked)
        return;
    m_chosenProjects.clear();
    m_accessEnd.reset();
    if (invitation) {
        recipients = invitation->email;
        for (const ViewerTeamProjectRef &project : invitation->projects)
            m_chosenProjects.insert(project.identity());
        std::optional<Timestamp> single;
        // The common end is prefilled when the projects agree on one. With differing ends the
        // field stays empty and invitedProjects keeps each project's own end.
        if (distinctInvitationEnds(*invitation, &single) == 1)
            m_accessEnd = single;
    } else {
        recipients.clear();
        // Ticked without checking the owner; invitedProjects later leaves it out if it is not
        // invitable.
        if (m_options.focusProject)
            m_chosenProjects.insert(m_options.focusProject->identity());
    }
    // The parameter is moved from here, so the lines below must read m_editedInvitation instead.
    m_editedInvitation = std::move(invitation);
    m_renew = m_editedInvitation && renew;
    m_inviteProjectQuery.clear();
    m_sendEmail = true;
    m_accessEndChosen = false;
    m_outcomes.clear();
    go(ViewerTeamDialogPage::invite);
}

void ViewerTeamDialogState::reviewInvitation()
{
    if (m_busy || m_blocked)
        return;
    // A refusal stays on the invite page and leaves the draft as it is, so the user can correct
    // it.
    const auto refuse = [this](const QString &text) {
        m_noticeIsError = true;
        m_noticeText = text;
        emitChanged();
    };
    QStringList addresses;
    try {
        addresses = parseViewerTeamRecipients(recipients);
    } catch (const FormatException &error) {
        refuse(error.message());
        return;
    }
    // A single address that is already known leads straight to its member or invitation page. With
    // several addresses, sendingRun marks the known ones as skipped rows instead. An edited
    // invitation is exempt because its own address would match.
    if (!m_editedInvitation && addresses.size() == 1) {
        if (const std::optional<ViewerTeamMember> member = existingMember(addresses.first())) {
            m_member = *member;
            m_memberProjectQuery.clear();
            go(ViewerTeamDialogPage::member);
            // Set after go, so that changing the page cannot take the notice away.
            m_noticeIsError = false;
            m_noticeText = QStringLiteral("Uporabnik je že član ekipe. Tukaj uredi njegove projekte.");
            emitChanged();
            return;
        }
        if (const std::optional<ViewerTeamInvitation> invitation = existingInvitation(addresses.first())) {
            m_openInvitation = *invitation;
            go(ViewerTeamDialogPage::invitation);
            m_noticeIsError = false;
            m_noticeText = QStringLiteral("Za ta naslov že obstaja veljavno povabilo.");
            emitChanged();
            return;
        }
    }
    const QList<ViewerTeamProjectRef> invited = invitedProjects();
    if (invited.isEmpty()) {
        refuse(QStringLiteral("Izberi vsaj en projekt."));
        return;
    }
    const Timestamp moment = now();
    // An end equal to this moment counts as past, and a project without end passes. This also
    // catches an old end kept from an edited invitation: a new end must then be chosen.
    const bool pastEnd = std::any_of(invited.cbegin(), invited.cend(),
        [moment](const ViewerTeamProjectRef &project) { return project.expiresAt && !(*project.expiresAt > moment); });
    if (pastEnd) {
        refuse(QStringLiteral("Izberi prihodnji datum konca dostopa."));
        return;
    }
    // The parsed list is what gets sent, not the text of the field.
    m_reviewedRecipients = addresses;
    go(ViewerTeamDialogPage::inviteReview);
}

QCoro::Task<> ViewerTeamDialogState::sendReviewedInvitations()
{
    // Gives a task that is already finished, so the caller can await it in either case. The lambda
    // captures nothing, so its coroutine does not depend on the temporary lambda.
    if (!m_adminSnapshot || m_reviewedRecipients.isEmpty())
        return []() -> QCoro::Task<> { co_return; }();
    return run([this](int generation) { return sendingRun(generation); });
}

// Handles the recipients one after another, each with its own row in m_outcomes: issue the
// invitation, then send its e-mail if wanted. One recipient's failure stays in its row and the
// next one follows; a change of account ends the run. Afterwards the draft is cleared and the
// snapshot reloaded to settle the rows left open.
QCoro::Task<> ViewerTeamDialogState::sendingRun(int generation)
{
    const QPointer<ViewerTeamDialogState> self(this);
    if (!m_adminSnapshot)
        co_return;
    // Copied before the first await, since the members can change while the run is suspended and
    // all recipients must get the same projects and options.
    const QString teamId = m_adminSnapshot->team.id;
    const QList<ViewerTeamProjectRef> projects = invitedProjects();
    const QStringList addresses = m_reviewedRecipients;
    const std::optional<ViewerTeamInvitation> edited = m_editedInvitation;
    const bool sendEmail = m_sendEmail;
    const bool renew = m_renew;
    m_outcomes.clear();
    go(ViewerTeamDialogPage::inviteResults);

    for (const QString &address : addresses) {
        // `self` is tested first because current is a member call: the dialog's state may be
        // destroyed during an await. An outdated generation ends the run without touching
        // anything.
        if (!self || !current(generation))
            co_return;
        if (!edited) {
            const std::optional<ViewerTeamMember> member = existingMember(address);
            const std::optional<ViewerTeamInvitation> pending = existingInvitation(address);
            // A known address gets a finished row and no call, so it receives no second
            // invitation.
            if (member || pending) {
                ViewerTeamInvitationOutcome row;
                row.recipient = address;
                row.member = member;
                row.invitation = pending;
                row.skipped = true;
                m_outcomes.append(row);
                emitChanged();
                continue;
            }
        }
        ViewerTeamInvitationOutcome started;
        started.recipient = address;
        started.working = true;
        m_outcomes.append(started);
        // An index and not a reference, so nothing points into the list across an await or a later
        // append.
        const qsizetype row = m_outcomes.size() - 1;
        emitChanged();

        std::optional<ViewerTeamInvitation> issued;
        std::exception_ptr failure;
        try {
            ViewerTeamService &gateway = requireGateway(m_options.gateway);
            QCoro::Task<ViewerTeamInvitation> issuing = !edited ? gateway.invite(teamId, address, projects)
                : renew                                         ? gateway.renewInvitation(*edited, projects)
                                                                : gateway.updateInvitation(*edited, projects);
            issued = co_await issuing;
        } catch (...) {
            // The error is only stored here; the check below has to come before any member is
            // written.
            failure = std::current_exception();
        }
        if (!self || !current(generation))
            co_return;
        if (failure) {
            failedOutcomeStep(m_outcomes[row], failure, kInviteRunUnconfirmed);
        } else {
            m_changed = true;
            m_outcomes[row].invitation = *issued;
            // The invitation is new or changed, so a result remembered for its earlier form would
            // wrongly override the status it now has.
            m_mailResults.remove(issued->id);
            m_mailVersions.remove(issued->id);
            ++m_mailMemoryVersion;
            const Timestamp moment = now();
            m_outcomes[row].working = sendEmail && issued->canSendEmail(moment);
            emitChanged();
            // An edited invitation whose e-mail was already sent, or is sending or uncertain, gets
            // no second one from this run.
            if (sendEmail && issued->isPending(moment)
                && (issued->emailStatus == ViewerTeamEmailStatus::notSent
                    || issued->emailStatus == ViewerTeamEmailStatus::failed)) {
                std::optional<ViewerTeamEmailResult> mailed;
                std::exception_ptr mailFailure;
                try {
                    QCoro::Task<ViewerTeamEmailResult> sending
                        = requireGateway(m_options.gateway).sendInvitationEmail(issued->id);
                    mailed = co_await sending;
                } catch (...) {
                    mailFailure = std::current_exception();
                }
                if (!self || !current(generation))
                    co_return;
                // The row takes the message and the kind decides what is remembered: rateLimited
                // gives failed, an error that is no team failure gives uncertain, and
                // signInRequired gives nothing. The issued invitation stays in the row in each
                // case.
                if (mailFailure)
                    mailed = viewerTeamFailedEmailResult(
                        failedOutcomeStep(m_outcomes[row], mailFailure, kInviteMailUnconfirmed));
                if (mailed) {
                    m_outcomes[row].emailResult = *mailed;
                    rememberMail(*issued, *mailed);
                }
            }
        }
        m_outcomes[row].working = false;
        emitChanged();
    }
    if (!self || !current(generation))
        co_return;
    // Cleared before the reload, so that the finished draft is gone even when the reload fails.
    // The rows in m_outcomes stay for the results page.
    recipients.clear();
    m_chosenProjects.clear();
    m_editedInvitation.reset();
    emitChanged();

    std::exception_ptr reloadFailure;
    try {
        QCoro::Task<> reloading = refreshAdmin(generation, std::nullopt);
        co_await reloading;
    } catch (...) {
        reloadFailure = std::current_exception();
    }
    if (!self || !current(generation))
        co_return;
    if (reloadFailure) {
        invitationReloadFailed(reloadFailure,
            QStringLiteral("Zgornji rezultati so potrjeni za vsakega prejemnika posebej. Seznama ni bilo "
                           "mogoče osvežiti; osveži ga pred naslednjim povabilom."));
        co_return;
    }
    // Rows with neither invitation nor member are those whose issuing failed. If the fresh
    // snapshot knows the address, the row is settled from it; its text can say that no e-mail was
    // sent, because sending follows only a confirmed issue.
    for (ViewerTeamInvitationOutcome &outcome : m_outcomes) {
        if (outcome.invitation || outcome.member)
            continue;
        const std::optional<ViewerTeamMember> member = existingMember(outcome.recipient);
        const std::optional<ViewerTeamInvitation> pending = existingInvitation(outcome.recipient);
        if (!member && !pending)
            continue;
        outcome.member = member;
        outcome.invitation = pending;
        outcome.skipped = true;
        outcome.message = kInviteConfirmedByReload;
    }
    emitChanged();
}

void ViewerTeamDialogState::rememberMail(const ViewerTeamInvitation &invitation, const ViewerTeamEmailResult &result)
{
    m_mailResults.insert(invitation.id, result);
    // The version ties the result to this form of the invitation; reconcileMailVersions compares
    // it with the snapshot's.
    m_mailVersions.insert(invitation.id, invitation.version);
    ++m_mailMemoryVersion;
}

// Forgets results the snapshot has overtaken. A result remembered at version 3 stays while the
// snapshot shows 3 and goes when it shows 4 or lacks the invitation, so the card then falls back
// to the server's status.
void ViewerTeamDialogState::reconcileMailVersions(const ViewerTeamAdminSnapshot &snapshot)
{
    if (m_mailResults.isEmpty() && m_mailVersions.isEmpty())
        return;
    QHash<QString, qint64> versions;
    for (const ViewerTeamInvitation &invitation : snapshot.invitations)
        versions.insert(invitation.id, invitation.version);
    for (auto it = m_mailResults.begin(); it != m_mailResults.end();) {
        const auto found = versions.constFind(it.key());
        const auto remembered = m_mailVersions.constFind(it.key());
        const bool same = found != versions.constEnd() && remembered != m_mailVersions.constEnd() && *found == *remembered;
        it = same ? std::next(it) : m_mailResults.erase(it);
    }
    // Runs second because it follows what the first loop kept; afterwards both maps hold the same
    // identities.
    for (auto it = m_mailVersions.begin(); it != m_mailVersions.end();)
        it = m_mailResults.contains(it.key()) ? std::next(it) : m_mailVersions.erase(it);
}

void ViewerTeamDialogState::followOpenInvitation()
{
    if (!m_openInvitation || !m_adminSnapshot)
        return;
    // Copied before the reset, which destroys the invitation it belongs to. When the snapshot no
    // longer has the identity, the open invitation stays empty.
    const QString id = m_openInvitation->id;
    m_openInvitation.reset();
    for (const ViewerTeamInvitation &invitation : m_adminSnapshot->invitations) {
        if (invitation.id == id) {
            m_openInvitation = invitation;
            break;
        }
    }
}

// Drops the draft, the results and the remembered e-mails together, without announcing a change;
// that is left to the caller. The chosen end and the e-mail option stay, as beginInvitation resets
// them.
void ViewerTeamDialogState::clearInvitations()
{
    recipients.clear();
    m_chosenProjects.clear();
    m_mailResults.clear();
    m_mailVersions.clear();
    ++m_mailMemoryVersion;
    m_outcomes.clear();
    m_reviewedRecipients.clear();
    m_editedInvitation.reset();
    m_openInvitation.reset();
    m_acceptedInvitation.reset();
    m_acceptedProjects.reset();
}

void ViewerTeamDialogState::openInvitationDetails(const ViewerTeamInvitation &invitation)
{
    if (m_busy || m_blocked)
        return;
    m_openInvitation = invitation;
    go(ViewerTeamDialogPage::invitation);
}

QCoro::Task<> ViewerTeamDialogState::sendInvitationMail(ViewerTeamInvitation invitation, bool reminder)
{
    // The invitation is captured by value, so the step does not depend on the card that started
    // it.
    return run([this, invitation, reminder](int generation) { return mailStep(invitation, reminder, generation); });
}

QCoro::Task<> ViewerTeamDialogState::mailStep(ViewerTeamInvitation invitation, bool reminder, int generation)
{
    const QPointer<ViewerTeamDialogState> self(this);
    std::optional<ViewerTeamEmailResult> result;
    std::exception_ptr failure;
    try {
        ViewerTeamService &gateway = requireGateway(m_options.gateway);
        QCoro::Task<ViewerTeamEmailResult> sending
            = reminder ? gateway.sendInvitationReminder(invitation.id) : gateway.sendInvitationEmail(invitation.id);
        result = co_await sending;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !current(generation))
        co_return;
    if (failure) {
        const std::optional<ViewerTeamFailure> kind = invitationFailureOf(failure);
        // After a change of account nothing is remembered, since the result would belong to the
        // earlier account. For other failures the result is stored before the error passes on, so
        // an uncertain send already blocks the card's send action.
        if (kind != ViewerTeamFailure::accountChanged) {
            if (const std::optional<ViewerTeamEmailResult> remembered = viewerTeamFailedEmailResult(kind))
                rememberMail(invitation, *remembered);
            emitChanged();
        }
        std::rethrow_exception(failure);
    }
    m_changed = true;
    // Remembered before the reload, so the card shows the outcome even if the list cannot be
    // refreshed.
    rememberMail(invitation, *result);
    emitChanged();
    std::exception_ptr reloadFailure;
    try {
        QCoro::Task<> reloading = refreshAdmin(generation, viewerTeamEmailStatusText(result->status));
        co_await reloading;
    } catch (...) {
        reloadFailure = std::current_exception();
    }
    if (!reloadFailure || !self || !current(generation))
        co_return;
    invitationReloadFailed(
        reloadFailure, QStringLiteral("Izid pošiljanja je prikazan pri povabilu. Seznama ni bilo mogoče osvežiti."));
}

// For a reload that fails after the action itself went through: the notice is therefore no error.
// A change of account still passes on to end the operation.
void ViewerTeamDialogState::invitationReloadFailed(const std::exception_ptr &failure, const QString &notice)
{
    if (invitationFailureOf(failure) == ViewerTeamFailure::accountChanged)
        std::rethrow_exception(failure);
    m_noticeIsError = false;
    m_noticeText = notice;
    emitChanged();
}

void ViewerTeamDialogState::revokeInvitation(const ViewerTeamInvitation &invitation)
{
    if (m_busy || m_blocked)
        return;
    // The action runs later, on confirmation, when the caller's reference may be gone; hence the
    // copied identity and a pointer that becomes null if the service is destroyed.
    const QPointer<ViewerTeamService> gateway = m_options.gateway;
    const QString id = invitation.id;
    confirm(QStringLiteral("Prekličem povabilo za ") + invitation.email
            + QStringLiteral("? Uporabnik ga ne bo več mogel sprejeti."),
        [this, gateway, id]() {
            // Not awaited: a QCoro task starts at once and runs on after its Task object is
            // destroyed.
            QCoro::Task<> revoking = mutation([gateway, id]() { return requireGateway(gateway).revokeInvitation(id); },
                QStringLiteral("Povabilo je preklicano."));
        });
}

std::optional<ViewerTeamInvitation> ViewerTeamDialogState::targetInvitation() const
{
    if (!validTargetId() || m_targetAccepted || !m_overview)
        return std::nullopt;
    std::optional<ViewerTeamInvitation> found;
    int matches = 0;
    for (const ViewerTeamInvitation &invitation : m_overview->invitations) {
        // The dereference relies on the validTargetId check above.
        if (invitation.id == *m_options.initialInvitationId) {
            found = invitation;
            ++matches;
        }
    }
    // Anything but exactly one match gives none, so a duplicated identity is not resolved by
    // guessing. Testing the count first also keeps `found` from being read while empty.
    if (matches != 1 || !found->isPending(now()))
        return std::nullopt;
    return found;
}

QCoro::Task<> ViewerTeamDialogState::acceptTargetInvitation()
{
    // Looked up again at the moment of accepting, so an invitation that has expired since the page
    // was shown is not sent to the server.
    const std::optional<ViewerTeamInvitation> invitation = targetInvitation();
    if (!invitation)
        return []() -> QCoro::Task<> { co_return; }();
    return run([this, target = *invitation](int generation) { return acceptStep(target, true, generation); });
}

QCoro::Task<> ViewerTeamDialogState::acceptOverviewInvitation(ViewerTeamInvitation invitation)
{
    if (!invitation.isPending(now()))
        return []() -> QCoro::Task<> { co_return; }();
    return run([this, invitation](int generation) { return acceptStep(invitation, false, generation); });
}

// Accepts, records the membership and then lists the projects it opens. A targeted invitation
// stays on its page and switches it through m_targetAccepted; one from the overview moves to the
// accepted page.
QCoro::Task<> ViewerTeamDialogState::acceptStep(ViewerTeamInvitation invitation, bool target, int generation)
{
    const QPointer<ViewerTeamDialogState> self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<> accepting = requireGateway(m_options.gateway).accept(invitation.id);
        co_await accepting;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !current(generation))
        co_return;
    if (failure) {
        // Without an overview targetInvitation gives none, so the invitation cannot be accepted
        // again from data that the failure has put in doubt.
        if (target && invitationFailureOf(failure) != ViewerTeamFailure::accountChanged)
            m_overview.reset();
        std::rethrow_exception(failure);
    }
    m_changed = true;
    m_acceptedInvitation = invitation;
    // None means that the projects are not known yet, unlike an empty list, which means that there
    // are none.
    m_acceptedProjects.reset();
    m_overview.reset();
    if (target) {
        m_targetAccepted = true;
        m_noticeIsError = false;
        m_noticeText = QStringLiteral("Povabilo je sprejeto. Članstvo v ekipi je potrjeno.");
        emitChanged();
    } else {
        go(ViewerTeamDialogPage::accepted);
        m_noticeIsError = false;
        m_noticeText = QStringLiteral("Članstvo v ekipi je potrjeno.");
        emitChanged();
    }
    // Comes after the acceptance is recorded and announced, so a slow or failed listing does not
    // hide that the membership is confirmed.
    QCoro::Task<> listing = refreshAcceptedProjects(generation, invitation.teamId);
    co_await listing;
}

QCoro::Task<> ViewerTeamDialogState::refreshAcceptedProjects(int generation, QString teamId)
{
    const QPointer<ViewerTeamDialogState> self(this);
    QList<ViewerTeamSharedProject> shared;
    std::exception_ptr failure;
    try {
        QCoro::Task<QList<ViewerTeamSharedProject>> listing = requireGateway(m_options.gateway).listSharedProjects();
        shared = co_await listing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !current(generation))
        co_return;
    if (failure) {
        if (invitationFailureOf(failure) == ViewerTeamFailure::accountChanged)
            std::rethrow_exception(failure);
        // The acceptance stands, so this is no error, and m_acceptedProjects stays none instead of
        // posing as an empty list.
        m_noticeIsError = false;
        m_noticeText = QStringLiteral("Povabilo je sprejeto, osvežitev seznama pa ni uspela. Trenutne dostope "
                                      "ponovno preverimo ob prikazu projektov.");
        emitChanged();
        co_return;
    }
    const Timestamp moment = now();
    QHash<QString, ViewerTeamProjectRef> byIdentity;
    for (const ViewerTeamSharedProject &entry : shared) {
        // Keeps this team's projects with access still running; an end equal to this moment counts
        // as over. The hash then folds repeated entries of one project into a single row.
        if (entry.teamId != teamId || (entry.accessExpiresAt && !(*entry.accessExpiresAt > moment)))
            continue;
        byIdentity.insert(entry.project.identity(), entry.project);
    }
    QList<ViewerTeamProjectRef> projects = byIdentity.values();
    std::sort(projects.begin(), projects.end(), [](const ViewerTeamProjectRef &a, const ViewerTeamProjectRef &b) {
        const int byName = slovenianCompare(a.projectName, b.projectName);
        if (byName != 0)
            return byName < 0;
        return a.identity() < b.identity();
    });
    m_acceptedProjects = std::move(projects);
    emitChanged();
}
