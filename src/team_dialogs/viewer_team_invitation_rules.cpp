/*
 * Turns an invitation, the e-mail result remembered for it and the current time into Slovenian
 * texts and into the flags of a card's actions. The remembered result wins over the invitation's
 * own status, and the action flags build on that effective status together with the deadline. A
 * failed call is turned into a result to remember, and that result then decides whether sending is
 * allowed again. Nothing here keeps state.
 */
#include "src/team_dialogs/viewer_team_invitation_rules.h"

QString viewerTeamEmailStatusText(ViewerTeamEmailStatus status)
{
    switch (status) {
    case ViewerTeamEmailStatus::notSent:
        return QStringLiteral("E-pošta še ni poslana.");
    case ViewerTeamEmailStatus::sending:
        return QStringLiteral("Pošiljanje je v obdelavi. Osveži stanje čez nekaj trenutkov.");
    case ViewerTeamEmailStatus::sent:
        return QStringLiteral("Poštni strežnik je povabilo sprejel; prejem v nabiralnik še ni potrjen.");
    case ViewerTeamEmailStatus::uncertain:
        return QStringLiteral("Izid pošiljanja ni potrjen. Preveri prejem pri uporabniku; povabila ne pošiljaj znova.");
    // Leaves the switch for the shared return below, which also covers a value outside the enum.
    case ViewerTeamEmailStatus::failed:
        break;
    }
    return QStringLiteral("E-pošta ni bila poslana.");
}

QString viewerTeamInvitationStatusLabel(const ViewerTeamInvitation &invitation, Timestamp now)
{
    switch (invitation.status) {
    case ViewerTeamInvitationStatus::accepted:
        return QStringLiteral("Sprejeto");
    case ViewerTeamInvitationStatus::revoked:
        return QStringLiteral("Preklicano");
    case ViewerTeamInvitationStatus::pending:
        // The stored status can lag behind the deadline: a pending invitation that isPending(now)
        // rejects falls through to the expired label.
        if (invitation.isPending(now))
            return QStringLiteral("Vabljen");
        break;
    case ViewerTeamInvitationStatus::expired:
        break;
    }
    return QStringLiteral("Poteklo");
}

ViewerTeamEmailStatus viewerTeamEffectiveEmailStatus(
    const ViewerTeamInvitation &invitation, const std::optional<ViewerTeamEmailResult> &remembered)
{
    return remembered ? remembered->status : invitation.emailStatus;
}

std::optional<Timestamp> viewerTeamLastSentAt(
    const ViewerTeamInvitation &invitation, const std::optional<ViewerTeamEmailResult> &remembered)
{
    // Results built from a failure carry no time, so the invitation's own times still show after a
    // failed reminder.
    if (remembered && remembered->sentAt)
        return remembered->sentAt;
    if (invitation.emailLastSentAt)
        return invitation.emailLastSentAt;
    return invitation.emailSentAt;
}

bool viewerTeamInvitationInFlight(
    const ViewerTeamInvitation &invitation, const std::optional<ViewerTeamEmailResult> &remembered)
{
    const ViewerTeamEmailStatus status = viewerTeamEffectiveEmailStatus(invitation, remembered);
    return status == ViewerTeamEmailStatus::sending || status == ViewerTeamEmailStatus::uncertain;
}

ViewerTeamInvitationActions viewerTeamInvitationActions(const ViewerTeamInvitation &invitation,
    const std::optional<ViewerTeamEmailResult> &remembered, Timestamp now)
{
    ViewerTeamInvitationActions actions;
    const bool pending = invitation.isPending(now);
    const bool inFlight = viewerTeamInvitationInFlight(invitation, remembered);
    const ViewerTeamEmailStatus status = viewerTeamEffectiveEmailStatus(invitation, remembered);
    actions.offersSend = pending;
    // After an uncertain result this is false although the invitation is pending; after a failed
    // one it is true, since no e-mail went out.
    actions.canSend = pending && (status == ViewerTeamEmailStatus::notSent || status == ViewerTeamEmailStatus::failed);
    actions.offersEdit = pending;
    actions.canEdit = pending && !inFlight && invitation.canEditProjects(now);
    actions.offersRemind = pending;
    // Any remembered result blocks a reminder, even a sent or failed one, until that memory is
    // dropped.
    actions.canRemind = pending && !inFlight && !remembered && invitation.canRemind(now);
    actions.offersRevoke = pending;
    actions.offersRenew = invitation.canRenew(now);
    actions.canRenew = actions.offersRenew && !inFlight;
    return actions;
}

std::optional<ViewerTeamEmailResult> viewerTeamFailedEmailResult(std::optional<ViewerTeamFailure> failure)
{
    // A refused sign-in sends nothing: the invitation keeps the state it had.
    if (failure == ViewerTeamFailure::signInRequired)
        return std::nullopt;
    ViewerTeamEmailResult result;
    // Uncertain is the starting point, so a failure kind not listed below blocks another send
    // instead of allowing one.
    result.status = ViewerTeamEmailStatus::uncertain;
    if (failure
        && (*failure == ViewerTeamFailure::sendFailed || *failure == ViewerTeamFailure::senderNotConfigured
            || *failure == ViewerTeamFailure::senderAuthFailed || *failure == ViewerTeamFailure::rateLimited))
        result.status = ViewerTeamEmailStatus::failed;
    return result;
}
