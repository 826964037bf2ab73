/*
 * Checks the rules that decide, from an invitation, the email result remembered for it and a given
 * time, which actions a card allows and offers, and what the dialog says about it. The rules are
 * called as plain functions with no service or dialog behind them, and the time is passed in
 * wherever a deadline counts, so a run does not depend on the machine's clock. One test walks a
 * table of cases through the action rules. The other checks the texts, the last sending time and
 * how a failure becomes a remembered email result.
 */
#include "src/team_dialogs/viewer_team_invitation_rules.h"

#include <gtest/gtest.h>

namespace {

// Each call returns the same instant, so a time built from one call compares exactly with another.
Timestamp rulesNow()
{
    return Timestamp::fromMicrosecondsSinceEpoch(1900000000000000LL);
}

// A negative offset gives a past time: -60 lies 60,000,000 microseconds before rulesNow().
Timestamp rulesAfter(qint64 seconds)
{
    return Timestamp::fromMicrosecondsSinceEpoch(rulesNow().microsecondsSinceEpoch() + seconds * 1000000);
}

// Status and deadline are set independently, so a case can hold an invitation that is still marked
// pending although its deadline has passed. By default it is pending with a day left, and no
// reminder time is set.
ViewerTeamInvitation rulesInvitation(ViewerTeamEmailStatus mail, qint64 deadlineSeconds = 86400,
    ViewerTeamInvitationStatus status = ViewerTeamInvitationStatus::pending)
{
    ViewerTeamInvitation invitation;
    invitation.id = QStringLiteral("i-1");
    invitation.email = QStringLiteral("ana@example.com");
    invitation.status = status;
    invitation.expiresAt = rulesAfter(deadlineSeconds);
    invitation.emailStatus = mail;
    return invitation;
}

// One row of the table: the two inputs besides the time, then the expected flags. The can flags
// say what may run now, the offers flags what is shown at all, so an action can be offered and yet
// not allowed, as in the uncertain row.
struct ActionsCase
{
    const char *name;
    ViewerTeamInvitation invitation;
    std::optional<ViewerTeamEmailResult> remembered;
    // send, edit, remind, renew (may run); offers send / revoke; offers renew
    bool send, edit, remind, renew, offersSend, offersRenew;
};

TEST(ViewerTeamInvitationRules, CardActionsFollowTheInvitationTheRememberedResultAndNow)
{
    ViewerTeamInvitation remindable = rulesInvitation(ViewerTeamEmailStatus::sent);
    // One second in the past makes the reminder due; the copy below moves it 60 seconds ahead.
    remindable.emailNextReminderAt = rulesAfter(-1);
    ViewerTeamInvitation notYet = remindable;
    notYet.emailNextReminderAt = rulesAfter(60);
    ViewerTeamInvitation thrice = remindable;
    // The reminder time stays in the past here, so it is the count of three that rules out another
    // reminder.
    thrice.emailReminderCount = 3;
    // The two results differ in effect: after a failed send canSend stays true, while an uncertain
    // one blocks sending, editing, reminding and renewing, because the mail may have gone out.
    const ViewerTeamEmailResult uncertain { ViewerTeamEmailStatus::uncertain, std::nullopt };
    const ViewerTeamEmailResult failed { ViewerTeamEmailStatus::failed, std::nullopt };
    const ViewerTeamEmailResult sent { ViewerTeamEmailStatus::sent, rulesNow() };
    const ActionsCase cases[] = {
        { "not sent", rulesInvitation(ViewerTeamEmailStatus::notSent), std::nullopt, true, true, false, false, true, false },
        { "an uncertain send remembered", rulesInvitation(ViewerTeamEmailStatus::notSent), uncertain, false, false, false,
            false, true, false },
        { "a refused send remembered", rulesInvitation(ViewerTeamEmailStatus::notSent), failed, true, true, false, false,
            true, false },
        { "sending at the back end", rulesInvitation(ViewerTeamEmailStatus::sending), std::nullopt, false, false, false,
            false, true, false },
        { "a reminder due", remindable, std::nullopt, false, true, true, false, true, false },
        { "a reminder due after a send remembered", remindable, sent, false, true, false, false, true, false },
        { "a reminder not yet due", notYet, std::nullopt, false, true, false, false, true, false },
        { "three reminders sent", thrice, std::nullopt, false, true, false, false, true, false },
        { "expired", rulesInvitation(ViewerTeamEmailStatus::notSent, -86400, ViewerTeamInvitationStatus::expired),
            std::nullopt, false, false, false, true, false, true },
        { "pending past its deadline", rulesInvitation(ViewerTeamEmailStatus::notSent, -60), std::nullopt, false, false,
            false, true, false, true },
        { "past its deadline with an uncertain send", rulesInvitation(ViewerTeamEmailStatus::notSent, -60), uncertain,
            false, false, false, false, false, true },
        { "accepted", rulesInvitation(ViewerTeamEmailStatus::sent, 86400, ViewerTeamInvitationStatus::accepted),
            std::nullopt, false, false, false, false, false, false },
    };
    for (const ActionsCase &entry : cases) {
        SCOPED_TRACE(entry.name);
        const ViewerTeamInvitationActions actions = viewerTeamInvitationActions(entry.invitation, entry.remembered, rulesNow());
        EXPECT_EQ(actions.canSend, entry.send);
        EXPECT_EQ(actions.canEdit, entry.edit);
        EXPECT_EQ(actions.canRemind, entry.remind);
        EXPECT_EQ(actions.canRenew, entry.renew);
        EXPECT_EQ(actions.offersSend, entry.offersSend);
        // Revoke, edit and remind are offered exactly when send is, so the table carries one
        // column for all four.
        EXPECT_EQ(actions.offersRevoke, entry.offersSend);
        EXPECT_EQ(actions.offersEdit, entry.offersSend);
        EXPECT_EQ(actions.offersRemind, entry.offersSend);
        EXPECT_EQ(actions.offersRenew, entry.offersRenew);
    }
}

TEST(ViewerTeamInvitationRules, StatusTextsLabelsAndTheLastSendingTime)
{
    EXPECT_EQ(viewerTeamInvitationStatusLabel(rulesInvitation(ViewerTeamEmailStatus::sent), rulesNow()), QStringLiteral("Vabljen"));
    // The status is still pending here; the label follows the passed deadline instead.
    EXPECT_EQ(viewerTeamInvitationStatusLabel(rulesInvitation(ViewerTeamEmailStatus::sent, -60), rulesNow()),
        QStringLiteral("Poteklo"));
    EXPECT_EQ(viewerTeamInvitationStatusLabel(
                  rulesInvitation(ViewerTeamEmailStatus::sent, 60, ViewerTeamInvitationStatus::revoked), rulesNow()),
        QStringLiteral("Preklicano"));
    EXPECT_EQ(viewerTeamEmailStatusText(ViewerTeamEmailStatus::failed), QStringLiteral("E-pošta ni bila poslana."));

    // The sources are added one at a time: none gives no time, then emailSentAt (-300),
    // emailLastSentAt (-100) and finally the remembered result (-5). A remembered failure has no
    // time, so the answer falls back to -100.
    ViewerTeamInvitation invitation = rulesInvitation(ViewerTeamEmailStatus::notSent);
    EXPECT_FALSE(viewerTeamLastSentAt(invitation, std::nullopt));
    invitation.emailSentAt = rulesAfter(-300);
    EXPECT_EQ(viewerTeamLastSentAt(invitation, std::nullopt), rulesAfter(-300));
    invitation.emailLastSentAt = rulesAfter(-100);
    EXPECT_EQ(viewerTeamLastSentAt(invitation, std::nullopt), rulesAfter(-100));
    EXPECT_EQ(viewerTeamLastSentAt(invitation, ViewerTeamEmailResult { ViewerTeamEmailStatus::sent, rulesAfter(-5) }),
        rulesAfter(-5));
    EXPECT_EQ(viewerTeamLastSentAt(invitation, ViewerTeamEmailResult { ViewerTeamEmailStatus::failed, std::nullopt }),
        rulesAfter(-100));

    // These failures mean that no mail left, so they are remembered as failed, which allows
    // another try.
    for (const ViewerTeamFailure failure : { ViewerTeamFailure::sendFailed, ViewerTeamFailure::senderNotConfigured,
             ViewerTeamFailure::senderAuthFailed, ViewerTeamFailure::rateLimited })
        EXPECT_EQ(viewerTeamFailedEmailResult(failure)->status, ViewerTeamEmailStatus::failed);
    // The empty optional stands for a failure of no known kind. Like the other two it leaves open
    // whether the mail went out, so it counts as uncertain.
    for (const std::optional<ViewerTeamFailure> failure : { std::optional(ViewerTeamFailure::uncertain),
             std::optional(ViewerTeamFailure::unavailable), std::optional<ViewerTeamFailure>() })
        EXPECT_EQ(viewerTeamFailedEmailResult(failure)->status, ViewerTeamEmailStatus::uncertain);
    // A refused sign-in sent nothing: nothing is remembered.
    EXPECT_FALSE(viewerTeamFailedEmailResult(ViewerTeamFailure::signInRequired));
}

} // namespace
