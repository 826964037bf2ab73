/*
 * Runs the dialog state against a fake service and a fixed clock, from the invitation form through
 * review, sending and the closing reload, and on to accepting an invitation. The fixture owns the
 * fake; tests put answers, failures and callbacks into it, start an operation on the state and
 * wait on the event loop until the state is no longer busy. What counts afterwards is both what
 * the state shows (page, notice, rows, remembered mail) and which calls reached the fake. Most
 * set-up order matters, because a load takes whatever the fake holds at that moment: a failure
 * meant for the closing reload has to be set after the team has been opened.
 */
#include "src/team_dialogs/viewer_team_dialog_state.h"
#include "src/team_dialogs/viewer_team_invitation_rules.h"
#include "src/teams/viewer_team_dates.h"
#include "tests/support/event_loop_wait.h"
#include "tests/team_dialogs/team_invitation_fake_service.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <memory>

namespace {

// The signed-in account. It owns the team and the project p-1, whose identity is therefore written
// "u-self/p-1" below.
const QString kInvSelf = QStringLiteral("u-self");
const QString kInvTeam = QStringLiteral("t-1");

// Noon in local time keeps the calendar day the same in whatever zone the tests run, which suits
// the access ends that are picked as local days.
Timestamp invNow()
{
    return Timestamp::fromDateTime(QDateTime(QDate(2030, 6, 1), QTime(12, 0), Qt::LocalTime));
}

Timestamp invAfter(qint64 seconds)
{
    return Timestamp::fromMicrosecondsSinceEpoch(invNow().microsecondsSinceEpoch() + seconds * 1000000);
}

// An empty end means access without an end date.
ViewerTeamProjectRef invProject(const QString &owner, const QString &id, const QString &name,
    std::optional<Timestamp> end = std::nullopt)
{
    return ViewerTeamProjectRef { owner, id, name, end };
}

// The version matters for remembered mail: a reload with the same version 3 keeps the memory, a
// higher one drops it. With a negative deadline the invitation is past its end but still marked
// pending.
ViewerTeamInvitation invInvitation(const QString &id, const QString &email, qint64 deadlineSeconds = 7 * 86400,
    ViewerTeamEmailStatus mail = ViewerTeamEmailStatus::notSent)
{
    ViewerTeamInvitation invitation;
    invitation.id = id;
    invitation.teamId = kInvTeam;
    invitation.teamName = QStringLiteral("Ekipa Jug");
    invitation.email = email;
    invitation.status = ViewerTeamInvitationStatus::pending;
    invitation.expiresAt = invAfter(deadlineSeconds);
    invitation.emailStatus = mail;
    invitation.version = 3;
    return invitation;
}

// Holds one address for each way a recipient can be known: an active member (Bor, stored with a
// capital letter), a member who is no longer active (cene), a pending invitation (vabljen) and one
// whose deadline passed a minute ago (star). Tests rely on the pending invitation being first in
// the list.
ViewerTeamAdminSnapshot invSnapshot()
{
    ViewerTeamAdminSnapshot snapshot;
    snapshot.team = ViewerTeam { kInvTeam, QStringLiteral("Ekipa Jug"), ViewerTeamRole::owner };
    snapshot.members = { ViewerTeamMember { kInvSelf, QStringLiteral("jaz@example.com"), ViewerTeamRole::owner, true, {} },
        ViewerTeamMember { QStringLiteral("u-bor"), QStringLiteral("Bor@example.com"), ViewerTeamRole::member, true, {} },
        ViewerTeamMember { QStringLiteral("u-cene"), QStringLiteral("cene@example.com"), ViewerTeamRole::member, false, {} } };
    snapshot.projects = { invProject(kInvSelf, QStringLiteral("p-1"), QStringLiteral("Most")) };
    ViewerTeamInvitation expired = invInvitation(QStringLiteral("i-old"), QStringLiteral("star@example.com"), -60);
    snapshot.invitations = { invInvitation(QStringLiteral("i-pending"), QStringLiteral("vabljen@example.com")), expired };
    return snapshot;
}

// Tests build their state as a local variable, so it is destroyed before the fixture and the
// service it points to.
class TeamInvitationStateTest : public ::testing::Test
{
protected:
    // Account, gateway and clock are overwritten whatever the caller passes; the other options are
    // kept. The state is returned without being started, so a test can still prepare the overview
    // answer.
    std::unique_ptr<ViewerTeamDialogState> makeState(ViewerTeamDialogState::Options options = {})
    {
        options.accountId = kInvSelf;
        options.gateway = &service;
        options.clock = [] { return invNow(); };
        return std::make_unique<ViewerTeamDialogState>(std::move(options));
    }
    // Brings a state to the point where the team is open and its admin snapshot loaded. It
    // replaces the fake's snapshot answer, so a test that wants a different one has to set it
    // after this call and reload.
    std::unique_ptr<ViewerTeamDialogState> openState(ViewerTeamDialogState::Options options = {})
    {
        service.snapshotAnswer = invSnapshot();
        service.deadline = invAfter(14 * 86400);
        auto state = makeState(std::move(options));
        state->start();
        // The EXPECT form is needed because the ASSERT macros return without a value and so do not
        // compile in a function that returns one.
        EXPECT_TRUE(waitUntil([&] { return !state->isBusy(); }));
        QCoro::Task<> opening = state->openTeam(service.snapshotAnswer.team);
        // Being idle is not enough, since a load that fails ends the busy time as well; the
        // snapshot has to be there too.
        EXPECT_TRUE(waitUntil([&] { return !state->isBusy() && state->adminSnapshot(); }));
        return state;
    }
    // Needs a finished review, because it sends to the reviewed recipients. If the wait runs out,
    // the ASSERT leaves just this helper and the calling test goes on with its own checks.
    void runToEnd(ViewerTeamDialogState &state)
    {
        QCoro::Task<> sending = state.sendReviewedInvitations();
        ASSERT_TRUE(waitUntil([&] { return !state.isBusy(); }));
    }

    FakeTeamInvitationService service;
};

// No project is chosen in either of the first two rounds, yet no notice asks for one: the lookup
// of a single address comes before the check of the projects.
TEST_F(TeamInvitationStateTest, ASingleKnownAddressOpensTheMemberOrTheDetailsPageWithoutFurtherChecks)
{
    auto state = openState();
    state->beginInvitation();
    EXPECT_EQ(state->page(), ViewerTeamDialogPage::invite);
    EXPECT_TRUE(state->chosenProjects().isEmpty());
    state->recipients = QStringLiteral("  BOR@example.com ");
    state->reviewInvitation();
    EXPECT_EQ(state->page(), ViewerTeamDialogPage::member);
    ASSERT_TRUE(state->member());
    EXPECT_EQ(state->member()->userId, QStringLiteral("u-bor"));
    EXPECT_EQ(state->noticeText(), QStringLiteral("Uporabnik je že član ekipe. Tukaj uredi njegove projekte."));
    EXPECT_FALSE(state->noticeIsError());

    state->beginInvitation();
    state->recipients = QStringLiteral("Vabljen@Example.com");
    state->reviewInvitation();
    EXPECT_EQ(state->page(), ViewerTeamDialogPage::invitation);
    ASSERT_TRUE(state->openInvitation());
    EXPECT_EQ(state->openInvitation()->id, QStringLiteral("i-pending"));
    EXPECT_EQ(state->noticeText(), QStringLiteral("Za ta naslov že obstaja veljavno povabilo."));

    // A revoked member and an expired invitation count as not invited: the checks go on.
    for (const QString &address : { QStringLiteral("cene@example.com"), QStringLiteral("star@example.com") }) {
        state->beginInvitation();
        state->recipients = address;
        state->reviewInvitation();
        EXPECT_EQ(state->page(), ViewerTeamDialogPage::invite) << address.toStdString();
        EXPECT_EQ(state->noticeText(), QStringLiteral("Izberi vsaj en projekt.")) << address.toStdString();
        EXPECT_TRUE(state->noticeIsError());
    }
    // The review alone, whichever page it led to, invited nobody.
    EXPECT_TRUE(service.invitedAddresses.isEmpty());
}

TEST_F(TeamInvitationStateTest, ARunSkipsMembersAndPendingInviteesAndGoesOnAfterARefusedEmail)
{
    auto state = openState();
    state->beginInvitation();
    // A semicolon, a line break and a comma all separate addresses, which gives four recipients.
    // With several addresses the known ones no longer open their own page; they stay in the list
    // and are skipped during the run.
    state->recipients = QStringLiteral("bor@example.com; vabljen@example.com\nnovi@example.com, omejen@example.com");
    state->setProjectChosen(QStringLiteral("u-self/p-1"), true);
    state->reviewInvitation();
    ASSERT_EQ(state->page(), ViewerTeamDialogPage::inviteReview);
    EXPECT_EQ(state->reviewedRecipients().size(), 4);
    // The fake numbers invitations as it issues them. Bor and vabljen are skipped before any call,
    // so novi becomes i-new-1 and omejen, whose mail is refused here, i-new-2.
    service.mailFailures.insert(QStringLiteral("i-new-2"), ViewerTeamFailure::rateLimited);
    runToEnd(*state);

    EXPECT_EQ(state->page(), ViewerTeamDialogPage::inviteResults);
    EXPECT_EQ(service.invitedAddresses, QStringList({ QStringLiteral("novi@example.com"), QStringLiteral("omejen@example.com") }));
    ASSERT_EQ(service.invitedProjects.size(), 2);
    EXPECT_EQ(service.invitedProjects.first().first().identity(), QStringLiteral("u-self/p-1"));
    EXPECT_EQ(service.mailedIds, QStringList({ QStringLiteral("i-new-1"), QStringLiteral("i-new-2") }));
    // Rows keep the order of the recipients typed in, skipped ones included, so row 2 is novi and
    // row 3 is omejen.
    const QList<ViewerTeamInvitationOutcome> &rows = state->outcomes();
    ASSERT_EQ(rows.size(), 4);
    // A skipped row carries the reason as data: either the member or the existing invitation, not
    // both.
    EXPECT_TRUE(rows[0].skipped && rows[0].member && !rows[0].invitation);
    EXPECT_TRUE(rows[1].skipped && rows[1].invitation && !rows[1].member);
    EXPECT_EQ(rows[1].invitation->id, QStringLiteral("i-pending"));
    EXPECT_FALSE(rows[2].skipped);
    ASSERT_TRUE(rows[2].emailResult);
    EXPECT_EQ(rows[2].emailResult->status, ViewerTeamEmailStatus::sent);
    EXPECT_FALSE(rows[2].message);
    ASSERT_TRUE(rows[3].emailResult);
    EXPECT_EQ(rows[3].emailResult->status, ViewerTeamEmailStatus::failed);
    // The invitation itself exists although its mail was refused, so the row holds a failed result
    // without a sending time next to the failure text.
    EXPECT_FALSE(rows[3].emailResult->sentAt);
    EXPECT_EQ(rows[3].message, ViewerTeamException::textOf(ViewerTeamFailure::rateLimited));
    for (const ViewerTeamInvitationOutcome &row : rows)
        EXPECT_FALSE(row.working);
    // Remembered; the reload of the same snapshot (without the new invitations) forgets them again.
    EXPECT_TRUE(state->mailResults().isEmpty());
    EXPECT_TRUE(state->mailVersions().isEmpty());
    EXPECT_TRUE(state->hasChanged());
    // The form is emptied after the run, so the same recipients and projects are not left in place
    // for another one.
    EXPECT_TRUE(state->recipients.isEmpty());
    EXPECT_TRUE(state->chosenProjects().isEmpty());
    EXPECT_FALSE(state->noticeText());
}

TEST_F(TeamInvitationStateTest, MailOutcomesOfARunAreRememberedAgainstTheReloadedVersion)
{
    auto state = openState();
    // The reload returns both invitations at the version they were issued in.
    service.onIssued = [this](const ViewerTeamInvitation &invitation) {
        // The stored copy says notSent on purpose. If the filter further down read the stored
        // status, both invitations would still count as unsent.
        ViewerTeamInvitation stored = invitation;
        stored.emailStatus = ViewerTeamEmailStatus::notSent;
        service.snapshotAnswer.invitations.append(stored);
    };
    service.mailFailures.insert(QStringLiteral("i-new-1"), ViewerTeamFailure::uncertain);
    // A failure without a kind, next to the explicit uncertain one above. Both are remembered as
    // uncertain, but this row gets a text of its own, since there is no failure to take one from.
    service.mailFailures.insert(QStringLiteral("i-new-2"), std::nullopt);
    state->beginInvitation();
    state->recipients = QStringLiteral("a@example.com b@example.com");
    state->setProjectChosen(QStringLiteral("u-self/p-1"), true);
    state->reviewInvitation();
    runToEnd(*state);
    const QList<ViewerTeamInvitationOutcome> &rows = state->outcomes();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].message, ViewerTeamException::textOf(ViewerTeamFailure::uncertain));
    EXPECT_EQ(rows[1].message,
        QStringLiteral("Izida pošiljanja e-pošte ni mogoče potrditi. Osveži stanje; ne pošiljaj znova."));
    // Unlike in the test before, the reload lists both invitations at an unchanged version, so
    // what was remembered in the run survives it.
    ASSERT_TRUE(state->rememberedMail(QStringLiteral("i-new-1")));
    EXPECT_EQ(state->rememberedMail(QStringLiteral("i-new-1"))->status, ViewerTeamEmailStatus::uncertain);
    EXPECT_EQ(state->rememberedMail(QStringLiteral("i-new-2"))->status, ViewerTeamEmailStatus::uncertain);
    // The unsent filter reads the remembered status.
    state->setUnsentOnly(true);
    // An uncertain mail may have been sent, so it does not belong among the unsent ones. Only the
    // absence of the new invitations is checked; others may be shown.
    for (const ViewerTeamInvitation &shown : state->shownInvitations())
        EXPECT_FALSE(shown.id.startsWith(QStringLiteral("i-new"))) << shown.id.toStdString();
}

TEST_F(TeamInvitationStateTest, AnInvitationWhoseAnswerIsLostIsConfirmedByTheClosingReload)
{
    auto state = openState();
    // Starts as false, so the check after the run also fails if the callback never sees the first
    // invitation.
    bool countedWhileWorking = false;
    // The fake calls this while the invite call is still being handled, before the state has its
    // answer. That allows a look at the rows in the middle of a run.
    service.onIssued = [&](const ViewerTeamInvitation &invitation) {
        // While the first of three is processed, none is done yet.
        if (invitation.id == QStringLiteral("i-new-1"))
            countedWhileWorking = std::none_of(state->outcomes().cbegin(), state->outcomes().cend(),
                [](const ViewerTeamInvitationOutcome &row) { return !row.working; });
        // The invitation is stored on the server side although its answer will fail, so the
        // closing reload can find it.
        if (invitation.email == QStringLiteral("izgubljen@example.com"))
            service.snapshotAnswer.invitations.append(invitation);
    };
    // No kind of failure means the answer was lost and the invitation may exist. The conflict set
    // for the third address is a clear refusal, and nothing is stored for it.
    service.inviteFailures.insert(QStringLiteral("izgubljen@example.com"), std::nullopt);
    service.inviteFailures.insert(QStringLiteral("zavrnjen@example.com"), ViewerTeamFailure::conflict);
    state->beginInvitation();
    state->recipients = QStringLiteral("prvi@example.com izgubljen@example.com zavrnjen@example.com");
    state->setProjectChosen(QStringLiteral("u-self/p-1"), true);
    state->reviewInvitation();
    runToEnd(*state);
    EXPECT_TRUE(countedWhileWorking);
    const QList<ViewerTeamInvitationOutcome> &rows = state->outcomes();
    ASSERT_EQ(rows.size(), 3);
    ASSERT_TRUE(rows[1].invitation);
    // The reload found an invitation for the address, so the row takes it over and counts as
    // skipped: the invitation is confirmed, but this run sent no mail for it.
    EXPECT_TRUE(rows[1].skipped);
    EXPECT_EQ(rows[1].invitation->id, QStringLiteral("i-new-2"));
    EXPECT_EQ(rows[1].message, QStringLiteral("Stanje je potrjeno po osvežitvi. E-pošte v tem poskusu nismo poslali."));
    // The reload does not list this address, so the row keeps the text of its refusal.
    EXPECT_FALSE(rows[2].invitation);
    EXPECT_EQ(rows[2].message, ViewerTeamException::textOf(ViewerTeamFailure::conflict));
    // Only the first one was mailed.
    EXPECT_EQ(service.mailedIds, QStringList({ QStringLiteral("i-new-1") }));
}

TEST_F(TeamInvitationStateTest, AFailedClosingReloadKeepsTheRowsWithItsNotice)
{
    auto state = openState();
    state->beginInvitation();
    state->recipients = QStringLiteral("novi@example.com");
    state->setProjectChosen(QStringLiteral("u-self/p-1"), true);
    state->reviewInvitation();
    // Set after openState(), which needs a working load itself; this way the failure hits the
    // reload at the end of the run.
    service.failures.insert(QStringLiteral("loadAdmin"), ViewerTeamFailure::unavailable);
    runToEnd(*state);
    ASSERT_EQ(state->outcomes().size(), 1);
    // The recipient's own result came from the invite call, so a failed reload does not take it
    // away. The notice asks for a refresh and is not shown as an error.
    EXPECT_TRUE(state->outcomes().first().invitation);
    EXPECT_FALSE(state->noticeIsError());
    EXPECT_EQ(state->noticeText(),
        QStringLiteral("Zgornji rezultati so potrjeni za vsakega prejemnika posebej. Seznama ni bilo mogoče osvežiti; "
                       "osveži ga pred naslednjim povabilom."));
}

TEST_F(TeamInvitationStateTest, AnAccountChangeDuringARunBlocksAndClearsTheInvitationState)
{
    auto state = openState();
    state->beginInvitation();
    state->recipients = QStringLiteral("a@example.com b@example.com");
    state->setProjectChosen(QStringLiteral("u-self/p-1"), true);
    state->reviewInvitation();
    // Switches the account while the first of two invitations is in flight. The run must stop
    // before the second, which would otherwise go out under another account, and the rows and
    // addresses of the old account must disappear.
    service.onIssued = [this](const ViewerTeamInvitation &) { service.switchAccount(QStringLiteral("u-other")); };
    runToEnd(*state);
    EXPECT_TRUE(state->isBlocked());
    EXPECT_EQ(service.invitedAddresses.size(), 1);
    EXPECT_TRUE(state->outcomes().isEmpty());
    EXPECT_TRUE(state->reviewedRecipients().isEmpty());
    EXPECT_TRUE(state->recipients.isEmpty());
    // The call in flight ends; nothing more happens.
    runFor(std::chrono::milliseconds(20));
    EXPECT_EQ(service.invitedAddresses.size(), 1);
}

TEST_F(TeamInvitationStateTest, TwoHundredAndOneProjectsAreRefusedPerRecipientByTheService)
{
    ViewerTeamDialogState::Options options;
    // The index is padded to three digits, so 7 gives "p-own-007". Setting the user of the latest
    // version to the signed-in account is what makes a project count as its own.
    for (int index = 0; index < 201; ++index) {
        ViewerCloudProject own;
        own.projectId = QStringLiteral("p-own-%1").arg(index, 3, 10, QLatin1Char('0'));
        own.projectName = QStringLiteral("Projekt %1").arg(index, 3, 10, QLatin1Char('0'));
        own.latest.userId = kInvSelf;
        options.ownProjects.append(own);
    }
    auto state = openState(options);
    // The real service's check: more than 200 projects are refused before anything is sent.
    service.onIssued = [this](const ViewerTeamInvitation &invitation) {
        // Adding the failure during the call is early enough for that same call to be refused with
        // it, so the limit is checked against the projects that really arrived.
        if (invitation.projects.size() > 200)
            service.inviteFailures.insert(invitation.email, ViewerTeamFailure::invalidInput);
    };
    state->beginInvitation();
    // The member stands between the two new addresses. Row 1 is skipped without a message, while
    // rows 0 and 2 each carry the refusal, which shows that one refused recipient does not end the
    // run.
    state->recipients = QStringLiteral("a@example.com, bor@example.com, b@example.com");
    for (const ViewerTeamProjectRef &project : state->invitableProjects()) {
        // Leaves out the team's own p-1, so that exactly 201 projects are chosen, one above the
        // limit. The state lets them all through to the review; the refusal comes from the
        // service.
        if (project.projectId.startsWith(QStringLiteral("p-own")))
            state->setProjectChosen(project.identity(), true);
    }
    EXPECT_EQ(state->invitedProjects().size(), 201);
    state->reviewInvitation();
    runToEnd(*state);
    const QList<ViewerTeamInvitationOutcome> &rows = state->outcomes();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_FALSE(rows[1].message);
    for (int row : { 0, 2 }) {
        EXPECT_EQ(rows[row].message, QStringLiteral("Preveri ime ekipe, e-poštni naslov in izbrane projekte."));
        EXPECT_FALSE(rows[row].invitation);
    }
    EXPECT_TRUE(service.mailedIds.isEmpty());
}

TEST_F(TeamInvitationStateTest, AChosenProjectNoLongerAvailableIsCountedButNotSent)
{
    ViewerTeamDialogState::Options options;
    // The owner is another account and the project is not in the team's snapshot, so nothing makes
    // it available for an invitation.
    options.focusProject = invProject(QStringLiteral("u-gone"), QStringLiteral("p-9"), QStringLiteral("Tuji"));
    auto state = openState(options);
    state->beginInvitation();
    // The focus project is chosen for a new invitation whoever owns it, but only an owned one is available.
    EXPECT_EQ(state->chosenProjects().size(), 1);
    state->setProjectChosen(QStringLiteral("u-self/p-1"), true);
    EXPECT_EQ(state->chosenProjects().size(), 2);
    // chosenProjects() keeps both choices, while invitedProjects() drops the one that is not
    // available. The run below sends this shorter list.
    ASSERT_EQ(state->invitedProjects().size(), 1);
    state->recipients = QStringLiteral("novi@example.com");
    state->reviewInvitation();
    runToEnd(*state);
    ASSERT_EQ(service.invitedProjects.size(), 1);
    ASSERT_EQ(service.invitedProjects.first().size(), 1);
    EXPECT_EQ(service.invitedProjects.first().first().identity(), QStringLiteral("u-self/p-1"));
}

TEST_F(TeamInvitationStateTest, InvitableProjectsJoinTheTeamsAndTheOwnByIdentityInSlovenianOrder)
{
    ViewerTeamDialogState::Options options;
    ViewerCloudProject renamed;
    // Shares its identity "u-self/p-1" with the team's "Most", so the two must merge into one
    // entry.
    renamed.projectId = QStringLiteral("p-1");
    renamed.projectName = QStringLiteral("most (nov)");
    renamed.latest.userId = kInvSelf;
    ViewerCloudProject foreign = renamed;
    foreign.projectId = QStringLiteral("p-8");
    // A project whose latest version belongs to someone else is not an own project, so p-8 must
    // not show up among the names.
    foreign.latest.userId = QStringLiteral("u-other");
    ViewerCloudProject upper = renamed;
    upper.projectId = QStringLiteral("p-2");
    upper.projectName = QStringLiteral("Zid");
    options.ownProjects = { renamed, foreign, upper };
    options.focusProject = invProject(kInvSelf, QStringLiteral("p-3"), QStringLiteral("Brv"));
    auto state = openState(options);
    // Comparing plain character codes would put the small "most (nov)" after "Zid"; the expected
    // order has it between "Brv" and "Zid". Three names in all also show that "Most" was merged
    // and the foreign project left out.
    QStringList names;
    for (const ViewerTeamProjectRef &project : state->invitableProjects())
        names.append(project.projectName);
    // In Slovenian order, case aside; the own project's name replaces the team's.
    EXPECT_EQ(names, QStringList({ QStringLiteral("Brv"), QStringLiteral("most (nov)"), QStringLiteral("Zid") }));
    // The query is trimmed and matched without regard to case.
    state->setInviteProjectQuery(QStringLiteral("  MOST "));
    ASSERT_EQ(state->shownInvitableProjects().size(), 1);
}

TEST_F(TeamInvitationStateTest, AnEditedInvitationKeepsItsEndsUntilADayIsPickedOrCleared)
{
    auto state = openState();
    ViewerTeamInvitation edited = invInvitation(QStringLiteral("i-pending"), QStringLiteral("vabljen@example.com"));
    // One project ends in three days, the other has no end. The page has a single field for the
    // end and cannot show both.
    edited.projects = { invProject(kInvSelf, QStringLiteral("p-1"), QStringLiteral("Most"), invAfter(3 * 86400)),
        invProject(kInvSelf, QStringLiteral("p-1b"), QStringLiteral("Most B")) };
    ViewerTeamAdminSnapshot snapshot = invSnapshot();
    // The second project has to be in the snapshot, otherwise it would not be available and would
    // drop out of the invited projects.
    snapshot.projects.append(invProject(kInvSelf, QStringLiteral("p-1b"), QStringLiteral("Most B")));
    service.snapshotAnswer = snapshot;
    QCoro::Task<> reloading = state->reloadOpenTeam();
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));

    state->beginInvitation(edited);
    EXPECT_EQ(state->recipients, QStringLiteral("vabljen@example.com"));
    // With different ends the field stays empty and editedEndsDiffer() says why. Until the user
    // picks something, each project keeps its own end, as the next checks show.
    EXPECT_FALSE(state->accessEnd());
    EXPECT_TRUE(state->editedEndsDiffer());
    QList<ViewerTeamProjectRef> invited = state->invitedProjects();
    ASSERT_EQ(invited.size(), 2);
    EXPECT_EQ(invited[0].expiresAt, invAfter(3 * 86400));
    EXPECT_FALSE(invited[1].expiresAt);

    const Timestamp day = viewerLocalDayEnd(QDate(2030, 6, 20));
    state->setAccessEnd(day);
    for (const ViewerTeamProjectRef &project : state->invitedProjects())
        EXPECT_EQ(project.expiresAt, day);
    // Clearing is a choice too: both projects now have no end, and the first does not fall back to
    // the three days it came with.
    state->setAccessEnd(std::nullopt);
    for (const ViewerTeamProjectRef &project : state->invitedProjects())
        EXPECT_FALSE(project.expiresAt);

    // A kept end in the past is refused until a new end is chosen.
    edited.projects[0].expiresAt = invAfter(-60);
    // Beginning again forgets the end chosen above and takes the ends from the invitation once
    // more, this time with one that passed a minute ago.
    state->beginInvitation(edited);
    state->reviewInvitation();
    EXPECT_EQ(state->page(), ViewerTeamDialogPage::invite);
    EXPECT_EQ(state->noticeText(), QStringLiteral("Izberi prihodnji datum konca dostopa."));
    // The ends differ again, so the field is empty already; the call still matters, because it
    // replaces the kept past end with no end for both projects and lets the review pass.
    state->setAccessEnd(std::nullopt);
    state->reviewInvitation();
    EXPECT_EQ(state->page(), ViewerTeamDialogPage::inviteReview);
    runToEnd(*state);
    // A run that began from an existing invitation changes that one and does not issue a second to
    // the same address.
    EXPECT_EQ(service.count(QStringLiteral("updateInvitation")), 1);
    EXPECT_EQ(service.count(QStringLiteral("invite")), 0);

    // One shared end is taken as the page's value.
    edited.projects[0].expiresAt = day;
    edited.projects[1].expiresAt = day;
    // Both ends are equal now, so the field can show the day. The second argument starts the page
    // as a renewal.
    state->beginInvitation(edited, true);
    EXPECT_EQ(state->accessEnd(), day);
    EXPECT_TRUE(state->renewing());
}

TEST_F(TeamInvitationStateTest, AnUncertainSendStaysRememberedUntilANewVersionArrives)
{
    // This copy stands for the same invitation that openState() loads: i-pending at version 3.
    ViewerTeamAdminSnapshot snapshot = invSnapshot();
    auto state = openState();
    const ViewerTeamInvitation invitation = snapshot.invitations.first();
    service.mailFailures.insert(invitation.id, ViewerTeamFailure::uncertain);
    QCoro::Task<> sending = state->sendInvitationMail(invitation);
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    EXPECT_TRUE(state->noticeIsError());
    EXPECT_EQ(state->noticeText(), ViewerTeamException::textOf(ViewerTeamFailure::uncertain));
    ASSERT_TRUE(state->rememberedMail(invitation.id));
    // Asks the card rules with what the state remembers. The invitation itself says notSent, which
    // alone would allow sending and editing, so the block can only come from the memory.
    const auto blocked = [&] {
        const ViewerTeamInvitationActions actions
            = viewerTeamInvitationActions(invitation, state->rememberedMail(invitation.id), invNow());
        return !actions.canSend && !actions.canEdit && !actions.canRemind && !actions.canRenew;
    };
    EXPECT_TRUE(blocked());

    // A reload of the same version keeps the memory.
    QCoro::Task<> reloading = state->reloadOpenTeam();
    // The answer still holds version 3, the one the memory was made for, so nothing shows that the
    // server has learned more about the mail.
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    EXPECT_TRUE(state->rememberedMail(invitation.id));
    EXPECT_TRUE(blocked());

    // A new version frees it.
    service.snapshotAnswer.invitations.first().version += 1;
    // The version went from 3 to 4, so the loaded invitation is newer than the memory; both the
    // result and the version noted with it are dropped.
    QCoro::Task<> again = state->reloadOpenTeam();
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    EXPECT_FALSE(state->rememberedMail(invitation.id));
    EXPECT_TRUE(state->mailVersions().isEmpty());
}

TEST_F(TeamInvitationStateTest, ASentMailReloadsWithItsTextAndARefusedOneMayBeSentAgain)
{
    auto state = openState();
    const ViewerTeamInvitation invitation = invSnapshot().invitations.first();
    service.mailFailures.insert(invitation.id, ViewerTeamFailure::rateLimited);
    QCoro::Task<> refused = state->sendInvitationMail(invitation);
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    ASSERT_TRUE(state->rememberedMail(invitation.id));
    EXPECT_EQ(state->rememberedMail(invitation.id)->status, ViewerTeamEmailStatus::failed);
    // In contrast to an uncertain send, a refused one is known not to have gone out, so sending
    // stays allowed.
    EXPECT_TRUE(viewerTeamInvitationActions(invitation, state->rememberedMail(invitation.id), invNow()).canSend);

    service.mailFailures.clear();
    QCoro::Task<> sent = state->sendInvitationMail(invitation);
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    // Counts both attempts; the fake also records the refused one.
    EXPECT_EQ(service.mailedIds.size(), 2);
    // The text of the successful sending is still there after the reload that follows it.
    EXPECT_EQ(state->noticeText(), viewerTeamEmailStatusText(ViewerTeamEmailStatus::sent));
    EXPECT_FALSE(state->noticeIsError());
    // The reloaded snapshot is still at version 3 and says notSent, so the result stays remembered
    // and tells what the snapshot does not.
    EXPECT_EQ(state->rememberedMail(invitation.id)->status, ViewerTeamEmailStatus::sent);
    // Opening the team took one load, which leaves one reload for the two sendings together.
    EXPECT_EQ(service.count(QStringLiteral("loadAdmin")), 2);
}

TEST_F(TeamInvitationStateTest, ARevocationAsksFirstAndAGoneOpenInvitationLeavesTheDetailsPage)
{
    auto state = openState();
    const ViewerTeamInvitation invitation = invSnapshot().invitations.first();
    state->openInvitationDetails(invitation);
    EXPECT_EQ(state->page(), ViewerTeamDialogPage::invitation);
    state->revokeInvitation(invitation);
    EXPECT_EQ(state->confirmText(),
        QStringLiteral("Prekličem povabilo za vabljen@example.com? Uporabnik ga ne bo več mogel sprejeti."));
    // Up to here there is just the question; the service is not called before confirmPending().
    EXPECT_EQ(service.count(QStringLiteral("revokeInvitation")), 0);
    // Removed before confirming, so that the reload after the revocation no longer lists the
    // invitation whose details page is open.
    service.snapshotAnswer.invitations.removeFirst();
    state->confirmPending();
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    EXPECT_EQ(service.count(QStringLiteral("revokeInvitation")), 1);
    // The details page has lost its invitation, so the state goes back to the admin page and
    // forgets the open one, while the notice about the revocation remains.
    EXPECT_EQ(state->page(), ViewerTeamDialogPage::admin);
    EXPECT_FALSE(state->openInvitation());
    EXPECT_EQ(state->noticeText(), QStringLiteral("Povabilo je preklicano."));
}

// Acceptance.

ViewerTeamSharedProject invShared(const QString &team, const QString &id, const QString &name,
    std::optional<Timestamp> end = std::nullopt)
{
    ViewerTeamSharedProject shared;
    shared.teamId = team;
    shared.project = invProject(QStringLiteral("u-owner"), id, name);
    // The end belongs to the share, not to the project reference inside it, whose own expiresAt
    // stays empty.
    shared.accessExpiresAt = end;
    return shared;
}

// A version 4 UUID in lower case, 36 characters long. The test below changes one of these
// properties at a time.
const QString kInvTarget = QStringLiteral("0f8a2b4c-1d2e-4f60-9a7b-c8d9e0f1a2b3");

TEST_F(TeamInvitationStateTest, AnInvalidTargetIdLoadsNothing)
{
    // In turn: upper case, one character short, one too long, 6 in place of the version digit, and
    // 7 where a UUID of this variant has 8, 9, a or b.
    for (const QString &id : { kInvTarget.toUpper(), kInvTarget.left(35), kInvTarget + QLatin1Char('0'),
             QStringLiteral("0f8a2b4c-1d2e-6f60-9a7b-c8d9e0f1a2b3"), QStringLiteral("0f8a2b4c-1d2e-4f60-7a7b-c8d9e0f1a2b3") }) {
        ViewerTeamDialogState::Options options;
        options.initialInvitationId = id;
        auto state = makeState(options);
        state->start();
        EXPECT_FALSE(state->validTargetId()) << id.toStdString();
        EXPECT_FALSE(state->targetInvitation());
        QCoro::Task<> refreshing = state->refreshOverview();
        // Checked straight after the call, without waiting: the refresh must not even begin.
        EXPECT_FALSE(state->isBusy());
    }
    // All five states share the one fake, so a single count of zero covers them all.
    EXPECT_EQ(service.count(QStringLiteral("listTeams")), 0);
}

TEST_F(TeamInvitationStateTest, AcceptingTheTargetListsItsTeamsViewableProjectsByName)
{
    ViewerTeamInvitation target = invInvitation(kInvTarget, QStringLiteral("jaz@example.com"));
    target.teamId = QStringLiteral("t-9");
    target.teamName = QStringLiteral("Sever");
    service.overviewAnswer.invitations = { target };
    // The order is deliberate: "cesta" (p-c) comes before "Cesta" (p-b), so merely keeping the
    // order received would fail the check below. One share ended yesterday and one belongs to
    // another team.
    service.sharedAnswer = { invShared(QStringLiteral("t-9"), QStringLiteral("p-c"), QStringLiteral("cesta")),
        invShared(QStringLiteral("t-9"), QStringLiteral("p-b"), QStringLiteral("Cesta")),
        invShared(QStringLiteral("t-9"), QStringLiteral("p-a"), QStringLiteral("Brv"), invAfter(-86400)),
        invShared(QStringLiteral("t-9"), QStringLiteral("p-d"), QStringLiteral("Dom"), invAfter(86400)),
        invShared(QStringLiteral("t-other"), QStringLiteral("p-e"), QStringLiteral("Tuji")) };
    ViewerTeamDialogState::Options options;
    options.initialInvitationId = kInvTarget;
    // Started through makeState() with no team opened: accepting works from the overview alone, as
    // the invited account need not be in any team.
    auto state = makeState(options);
    state->start();
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    ASSERT_TRUE(state->targetInvitation());
    QCoro::Task<> accepting = state->acceptTargetInvitation();
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    EXPECT_EQ(service.acceptedIds, QStringList({ kInvTarget }));
    EXPECT_TRUE(state->targetAccepted());
    EXPECT_TRUE(state->closeResult());
    // Once accepted, the invitation is no longer open as a target, yet the page stays the same and
    // now shows the result.
    EXPECT_FALSE(state->targetInvitation());
    EXPECT_EQ(state->page(), ViewerTeamDialogPage::targetInvitation);
    EXPECT_EQ(state->noticeText(), QStringLiteral("Povabilo je sprejeto. Članstvo v ekipi je potrjeno."));
    ASSERT_TRUE(state->acceptedProjects());
    // "Cesta" and "cesta" tie by name, and p-b goes before p-c by identity. "Brv" would come first
    // by name but has ended, and p-e is not in the team t-9, which leaves three.
    QStringList ids;
    for (const ViewerTeamProjectRef &project : *state->acceptedProjects())
        ids.append(project.projectId);
    // Names equal without case go by identity, both before "Dom"; the ended share is left out.
    EXPECT_EQ(ids, QStringList({ QStringLiteral("p-b"), QStringLiteral("p-c"), QStringLiteral("p-d") }));
    // "Osveži" loads nothing any more.
    QCoro::Task<> refreshing = state->refreshOverview();
    // The one listing is the load from start(); neither the acceptance nor this refresh added
    // another.
    EXPECT_EQ(service.count(QStringLiteral("listTeams")), 1);
}

TEST_F(TeamInvitationStateTest, ATargetPastItsDeadlineOrTwiceListedIsUnavailable)
{
    // Still marked pending, but its deadline passed a minute ago.
    ViewerTeamInvitation late = invInvitation(kInvTarget, QStringLiteral("jaz@example.com"), -60);
    service.overviewAnswer.invitations = { late };
    ViewerTeamDialogState::Options options;
    options.initialInvitationId = kInvTarget;
    auto state = makeState(options);
    state->start();
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    // The overview did load, so the missing target is due to the deadline and not to a failed
    // call.
    EXPECT_TRUE(state->overview());
    EXPECT_FALSE(state->targetInvitation());

    ViewerTeamInvitation fresh = invInvitation(kInvTarget, QStringLiteral("jaz@example.com"));
    // Two entries with the same id leave it unclear which one is meant, so neither is used,
    // although each would be valid alone.
    service.overviewAnswer.invitations = { fresh, fresh };
    QCoro::Task<> refreshing = state->refreshOverview();
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    EXPECT_FALSE(state->targetInvitation());
    service.overviewAnswer.invitations = { fresh };
    QCoro::Task<> again = state->refreshOverview();
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    // Each refresh looks for the target anew, so an earlier miss does not last.
    EXPECT_TRUE(state->targetInvitation());
}

TEST_F(TeamInvitationStateTest, AFailedAcceptanceDropsTheOverviewAndAFailedListingKeepsTheAcceptance)
{
    ViewerTeamInvitation target = invInvitation(kInvTarget, QStringLiteral("jaz@example.com"));
    service.overviewAnswer.invitations = { target };
    ViewerTeamDialogState::Options options;
    options.initialInvitationId = kInvTarget;
    auto state = makeState(options);
    state->start();
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    service.failures.insert(QStringLiteral("accept"), ViewerTeamFailure::conflict);
    QCoro::Task<> failing = state->acceptTargetInvitation();
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    // After a failed acceptance the loaded list may no longer be true, so it is dropped. That is
    // why the test has to refresh before it can try again.
    EXPECT_FALSE(state->overview());
    EXPECT_FALSE(state->targetAccepted());
    EXPECT_TRUE(state->noticeIsError());
    EXPECT_EQ(state->noticeText(), ViewerTeamException::textOf(ViewerTeamFailure::conflict));

    service.failures.clear();
    QCoro::Task<> refreshing = state->refreshOverview();
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    // The acceptance itself succeeds this time; it is the listing of the shared projects after it
    // that fails.
    service.sharedFailure = std::optional<ViewerTeamFailure>(ViewerTeamFailure::unavailable);
    QCoro::Task<> accepting = state->acceptTargetInvitation();
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    EXPECT_TRUE(state->targetAccepted());
    // No value means the projects could not be listed. A team without projects gives an empty list
    // instead, as the next test shows. The membership stays confirmed either way, so the notice is
    // not an error.
    EXPECT_FALSE(state->acceptedProjects());
    EXPECT_FALSE(state->noticeIsError());
    EXPECT_EQ(state->noticeText(), QStringLiteral("Povabilo je sprejeto, osvežitev seznama pa ni uspela. Trenutne "
                                                  "dostope ponovno preverimo ob prikazu projektov."));
}

TEST_F(TeamInvitationStateTest, AcceptingFromTheOverviewShowsTheAcceptedPageWhichMayCloseWhileBusy)
{
    ViewerTeamInvitation invitation = invInvitation(QStringLiteral("i-for-me"), QStringLiteral("jaz@example.com"));
    service.overviewAnswer.invitations = { invitation };
    auto state = makeState();
    state->start();
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    // Holds the answer back, so that the state can be observed in the middle of the call. Until
    // the outcome is known the dialog must not close.
    service.hold(QStringLiteral("accept"));
    QCoro::Task<> accepting = state->acceptOverviewInvitation(invitation);
    EXPECT_TRUE(state->isBusy());
    EXPECT_FALSE(state->canClose());
    service.release(QStringLiteral("accept"));
    // Waits for the page, not for idle: the accepted page appears as soon as the membership is
    // confirmed, and from then on closing is allowed even if the listing is still running.
    ASSERT_TRUE(waitUntil([&] { return state->page() == ViewerTeamDialogPage::accepted; }));
    EXPECT_EQ(state->noticeText(), QStringLiteral("Članstvo v ekipi je potrjeno."));
    EXPECT_TRUE(state->canClose());
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    EXPECT_TRUE(state->hasChanged());
    // The overview still listed the invitation as open, so it is dropped once that has been
    // accepted.
    EXPECT_FALSE(state->overview());
    ASSERT_TRUE(state->acceptedProjects());
    EXPECT_TRUE(state->acceptedProjects()->isEmpty());

    // A past deadline is not accepted.
    ViewerTeamInvitation late = invInvitation(QStringLiteral("i-late"), QStringLiteral("jaz@example.com"), -60);
    // The state compares the deadline with its own clock and does not rely on the status, which is
    // still pending here. The list of accepted ids must not grow.
    QCoro::Task<> refused = state->acceptOverviewInvitation(late);
    EXPECT_EQ(service.acceptedIds, QStringList({ QStringLiteral("i-for-me") }));
}

} // namespace
