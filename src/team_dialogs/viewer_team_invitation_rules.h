#pragma once

// The texts of an invitation and the rules of its card's actions, as pure functions of the invitation,
// the e-mail result this dialog remembers for it (none when it remembers none) and the time now. They
// keep a second e-mail from going out while the fate of the first one is open.

#include "src/teams/viewer_team_models.h"

#include <QString>

#include <optional>

// "E-pošta še ni poslana." … by status.
QString viewerTeamEmailStatusText(ViewerTeamEmailStatus status);
// "Sprejeto", "Preklicano", "Vabljen", or "Poteklo" for an expired one or one past its deadline.
QString viewerTeamInvitationStatusLabel(const ViewerTeamInvitation &invitation, Timestamp now);

// The remembered result's status, else the invitation's.
ViewerTeamEmailStatus viewerTeamEffectiveEmailStatus(
    const ViewerTeamInvitation &invitation, const std::optional<ViewerTeamEmailResult> &remembered);
// The remembered result's sending time, else the last, else the first sending time of the invitation.
std::optional<Timestamp> viewerTeamLastSentAt(
    const ViewerTeamInvitation &invitation, const std::optional<ViewerTeamEmailResult> &remembered);
// The effective status is sending or uncertain.
bool viewerTeamInvitationInFlight(
    const ViewerTeamInvitation &invitation, const std::optional<ViewerTeamEmailResult> &remembered);

// Which actions a card offers and which of them may run (while the dialog is idle). The edit and
// reminder actions belong to the details form only; the card decides that.
struct ViewerTeamInvitationActions
{
    bool offersSend = false;
    bool canSend = false;
    bool offersEdit = false;
    bool canEdit = false;
    bool offersRemind = false;
    bool canRemind = false;
    bool offersRevoke = false;
    bool offersRenew = false;
    bool canRenew = false;
};

ViewerTeamInvitationActions viewerTeamInvitationActions(const ViewerTeamInvitation &invitation,
    const std::optional<ViewerTeamEmailResult> &remembered, Timestamp now);

// A result without sending time for a failed send: none when the call was refused for want of a
// valid sign-in (nothing was sent and nothing is to be remembered); failed for the failures that
// certainly sent nothing (sending refused, sender not set up, sender sign-in refused, too many
// attempts); else uncertain (none: an error that is no team failure).
std::optional<ViewerTeamEmailResult> viewerTeamFailedEmailResult(std::optional<ViewerTeamFailure> failure);
