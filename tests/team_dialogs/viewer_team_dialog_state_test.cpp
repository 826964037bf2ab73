/*
 * Drives the dialog's state object without any widgets, against a fake service whose answers,
 * failures and held calls a test sets before the step that uses them. The usual path is to build a
 * state, start it, wait until it is no longer busy, run one action and wait again, then check the
 * page, the notice, the records and the calls the service counted. States built by the fixture
 * share one fixed clock with the date helpers, so a deadline given as days from now is past or
 * future by design. The record helpers build one small team on which the expected counts rest.
 */
#include "src/team_dialogs/viewer_team_dialog_state.h"
#include "src/teams/viewer_team_dates.h"
#include "tests/support/event_loop_wait.h"
#include "tests/team_dialogs/team_dialog_fake_service.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <memory>

namespace {

// The account the states are built for. Tests make the service report u-other to play a change of
// account.
const QString kSelf = QStringLiteral("u-self");
const QString kTeamId = QStringLiteral("t-1");

Timestamp stateNow()
{
    // Fixed, so that deadlines and grant ends built by daysFromNow() keep the same relation to the
    // state's clock on each run.
    return Timestamp::fromDateTime(QDateTime(QDate(2030, 6, 1), QTime(12, 0), Qt::LocalTime));
}

Timestamp daysFromNow(int days)
{
    // Adds whole 24-hour steps in microseconds: 3 days add 259,200,000,000. The count is widened
    // to 64 bits before the multiplication, as even one day does not fit into 32 bits. Negative
    // counts give times in the past.
    return Timestamp::fromMicrosecondsSinceEpoch(stateNow().microsecondsSinceEpoch() + qint64(days) * 86400000000LL);
}

// The defaults give an active plain member with no joining time; the sorting test relies on that
// missing time as a case of its own.
ViewerTeamMember stateMember(const QString &id, const QString &email, ViewerTeamRole role = ViewerTeamRole::member,
    bool active = true, std::optional<Timestamp> joined = std::nullopt)
{
    ViewerTeamMember member;
    member.userId = id;
    member.email = email;
    member.role = role;
    member.active = active;
    member.joinedAt = joined;
    return member;
}

// Owner and id together identify a project, so the same id under two owners would mean two
// projects. The name is for display and ordering.
ViewerTeamProjectRef stateProject(const QString &owner, const QString &id, const QString &name)
{
    ViewerTeamProjectRef project;
    project.ownerId = owner;
    project.projectId = id;
    project.projectName = name;
    return project;
}

// Takes the project's owner and id but not its name. Without an end the grant does not lapse; with
// an end before stateNow() it is a lapsed one.
ViewerTeamGrant stateGrant(const QString &user, const ViewerTeamProjectRef &project, std::optional<Timestamp> end = std::nullopt)
{
    ViewerTeamGrant grant;
    grant.userId = user;
    grant.ownerId = project.ownerId;
    grant.projectId = project.projectId;
    grant.expiresAt = end;
    return grant;
}

// The status and the deadline are set independently, so a pending invitation whose deadline has
// passed can be built. The creation time may be missing, which the ordering test uses.
ViewerTeamInvitation stateInvitation(const QString &id, const QString &email, ViewerTeamInvitationStatus status,
    Timestamp deadline, std::optional<Timestamp> created, ViewerTeamEmailStatus mail = ViewerTeamEmailStatus::sent)
{
    ViewerTeamInvitation invitation;
    invitation.id = id;
    invitation.teamId = kTeamId;
    invitation.teamName = QStringLiteral("Ekipa");
    invitation.email = email;
    invitation.status = status;
    invitation.expiresAt = deadline;
    invitation.createdAt = created;
    invitation.emailStatus = mail;
    return invitation;
}

// A team of which the user is the owner: an administrator, two members (one revoked) and two projects.
ViewerTeamAdminSnapshot stateSnapshot(ViewerTeamRole ownRole = ViewerTeamRole::owner)
{
    ViewerTeamAdminSnapshot snapshot;
    snapshot.team.id = kTeamId;
    snapshot.team.name = QStringLiteral("Ekipa Jug");
    // The same role goes into the team and into the user's own member record below, so the two
    // agree.
    snapshot.team.role = ownRole;
    // The order matters to the removal test, which takes Bor out by index 2. Cene is the inactive
    // one.
    snapshot.members = {
        stateMember(kSelf, QStringLiteral("jaz@example.com"), ownRole),
        stateMember(QStringLiteral("u-admin"), QStringLiteral("Ana@example.com"), ViewerTeamRole::admin),
        stateMember(QStringLiteral("u-bor"), QStringLiteral("bor@example.com")),
        stateMember(QStringLiteral("u-cene"), QStringLiteral("cene@example.com"), ViewerTeamRole::member, false),
    };
    // The tests fetch the projects by position: index 0 is Most, owned by the signed-in user, and
    // index 1 is Cesta, owned by Bor.
    const ViewerTeamProjectRef mine = stateProject(kSelf, QStringLiteral("p-1"), QStringLiteral("Most"));
    const ViewerTeamProjectRef boras = stateProject(QStringLiteral("u-bor"), QStringLiteral("p-2"), QStringLiteral("Cesta"));
    snapshot.projects = { mine, boras };
    // Three different cases: Bor's grant for Most is in force, Cene's belongs to an inactive
    // member, and Ana's for Cesta lapsed a day ago. Of the three, Bor's alone gives access.
    snapshot.grants = { stateGrant(QStringLiteral("u-bor"), mine), stateGrant(QStringLiteral("u-cene"), mine),
        stateGrant(QStringLiteral("u-admin"), boras, daysFromNow(-1)) };
    return snapshot;
}

// What a test passes to openTeam(). Its id and name match stateSnapshot(), but its role stays
// owner even where the snapshot gives the user another role.
ViewerTeam stateTeam()
{
    ViewerTeam team;
    team.id = kTeamId;
    team.name = QStringLiteral("Ekipa Jug");
    team.role = ViewerTeamRole::owner;
    return team;
}

class TeamDialogStateTest : public ::testing::Test
{
protected:
    // The account, the service and the clock are overwritten whatever the caller passes; other
    // options, such as the own projects or the focus project, are kept.
    std::unique_ptr<ViewerTeamDialogState> makeState(ViewerTeamDialogState::Options options = {})
    {
        options.accountId = kSelf;
        options.gateway = &service;
        options.clock = [] { return stateNow(); };
        return std::make_unique<ViewerTeamDialogState>(std::move(options));
    }
    // A started state with the overview loaded and the team's administration page open.
    std::unique_ptr<ViewerTeamDialogState> adminState(ViewerTeamRole ownRole = ViewerTeamRole::owner)
    {
        // Set before openTeam(), which loads it.
        service.snapshotAnswer = stateSnapshot(ownRole);
        auto state = makeState();
        state->start();
        // EXPECT is used because this helper returns a value, and the fatal ASSERT macros of
        // GoogleTest work only in functions returning void.
        EXPECT_TRUE(waitUntil([&] { return !state->isBusy(); }));
        QCoro::Task<> opening = state->openTeam(stateTeam());
        EXPECT_TRUE(waitUntil([&] { return state->page() == ViewerTeamDialogPage::admin && !state->isBusy(); }));
        return state;
    }
    // Needs a loaded snapshot. It returns a copy, so a member fetched earlier does not follow
    // later patches or reloads and has to be fetched again. An unknown id records a failure and
    // gives an empty member, and the test runs on.
    ViewerTeamMember memberOf(const ViewerTeamDialogState &state, const QString &id)
    {
        for (const ViewerTeamMember &member : state.adminSnapshot()->members) {
            if (member.userId == id)
                return member;
        }
        ADD_FAILURE() << "no member " << id.toStdString();
        return {};
    }

    // The states keep a plain pointer to this service. They are locals of the test bodies and so
    // are gone before the fixture is destroyed.
    FakeTeamDialogService service;
};

TEST_F(TeamDialogStateTest, AnAccountChangeWhileTheOverviewLoadsBlocksAtOnceAndTheLateResultChangesNothing)
{
    ViewerTeam team = stateTeam();
    service.overviewAnswer.teams = { team };
    // Held before start(), so the first load is still pending when the account changes.
    service.hold(QStringLiteral("listTeams"));
    auto state = makeState();
    state->start();
    ASSERT_TRUE(state->isBusy());
    EXPECT_FALSE(state->canClose());

    // The checks below run without waiting: the state must block inside the change event itself,
    // give up its busy mark and allow closing although the load has not returned.
    service.switchAccount(QStringLiteral("u-other"));
    EXPECT_TRUE(state->isBlocked());
    EXPECT_FALSE(state->isBusy());
    EXPECT_TRUE(state->canClose());
    EXPECT_FALSE(state->closeResult());
    EXPECT_EQ(state->title(), QStringLiteral("Prijavljeni račun se je spremenil"));
    EXPECT_FALSE(state->backShown());

    service.account = kSelf; // even back on the first account the dialog stays frozen
    service.release(QStringLiteral("listTeams"));
    // There is no condition to wait for, as nothing may change. The event loop just gets 20 ms in
    // which the late answer could do harm.
    runFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(state->isBlocked());
    EXPECT_FALSE(state->overview().has_value());
    // A valid name, so that an empty one cannot be the reason why no call goes out.
    state->teamName = QStringLiteral("Nova");
    QCoro::Task<> creating = state->createTeam();
    EXPECT_EQ(service.count(QStringLiteral("createTeam")), 0);
}

TEST_F(TeamDialogStateTest, AnAccountChangeWithoutItsEventStillEndsTheActionBlocked)
{
    service.hold(QStringLiteral("listTeams"));
    auto state = makeState();
    state->start();
    ASSERT_TRUE(state->isBusy());
    // Sets the field without raising the change event. The state can then notice the other account
    // only by comparing it once the call has returned, and it must drop the result it received.
    service.account = QStringLiteral("u-other"); // the stream has not told yet
    service.release(QStringLiteral("listTeams"));
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    EXPECT_TRUE(state->isBlocked());
    EXPECT_FALSE(state->overview().has_value());
    EXPECT_TRUE(state->canClose());
}

// The account is compared before the first load, so not one call reaches the service under the
// wrong account.
TEST_F(TeamDialogStateTest, AnotherAccountAtTheStartBlocksWithoutACall)
{
    service.account = QStringLiteral("u-other");
    auto state = makeState();
    state->start();
    EXPECT_TRUE(state->isBlocked());
    EXPECT_TRUE(service.calls.isEmpty());
    EXPECT_FALSE(state->closeResult());
}

TEST_F(TeamDialogStateTest, AnAccountChangedFailureBlocksAndOtherFailuresBecomeOneErrorNotice)
{
    struct Case
    {
        // Empty stands for a failure without a known kind; it ends in the general text of the
        // third case.
        std::optional<ViewerTeamFailure> failure;
        bool blocks;
        QString notice;
    };
    const QList<Case> cases {
        { ViewerTeamFailure::accountChanged, true, {} },
        { ViewerTeamFailure::unavailable, false, ViewerTeamException::textOf(ViewerTeamFailure::unavailable) },
        { std::nullopt, false, QStringLiteral("Dejanja ni mogoče dokončati. Osveži podatke in poskusi znova.") },
    };
    for (const Case &c : cases) {
        // A new service for each case, so a failure set for one cannot reach the next.
        FakeTeamDialogService local;
        local.failures.insert(QStringLiteral("listTeams"), c.failure);
        ViewerTeamDialogState::Options options;
        options.accountId = kSelf;
        options.gateway = &local;
        ViewerTeamDialogState state(options);
        state.start();
        ASSERT_TRUE(waitUntil([&] { return !state.isBusy(); }));
        EXPECT_EQ(state.isBlocked(), c.blocks);
        EXPECT_FALSE(state.overview().has_value());
        // A blocked state shows its own page in place of a notice, so the notice is checked for
        // the other two cases.
        if (!c.blocks) {
            EXPECT_TRUE(state.noticeIsError());
            EXPECT_EQ(state.noticeText(), c.notice);
            EXPECT_EQ(state.page(), ViewerTeamDialogPage::overview);
        }
    }
}

TEST_F(TeamDialogStateTest, ASecondPressWhileBusyDoesNothingAndClosingIsRefused)
{
    service.createdTeam = stateTeam();
    service.snapshotAnswer = stateSnapshot();
    auto state = makeState();
    state->start();
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    state->go(ViewerTeamDialogPage::create);
    state->teamName = QStringLiteral("  Ekipa Jug  ");
    // Holds the first creation, so the second press and the refresh arrive while the state is
    // busy.
    service.hold(QStringLiteral("createTeam"));
    QCoro::Task<> first = state->createTeam();
    QCoro::Task<> second = state->createTeam();
    QCoro::Task<> refresh = state->refreshOverview();
    // One creation from the first press, and one list load left from start(): the second press and
    // the refresh were dropped, not queued for later.
    EXPECT_EQ(service.count(QStringLiteral("createTeam")), 1);
    EXPECT_EQ(service.count(QStringLiteral("listTeams")), 1);
    // The name is sent without the spaces around it.
    EXPECT_EQ(service.createdName, QStringLiteral("Ekipa Jug"));
    EXPECT_FALSE(state->canClose());
    // Back is ignored during a step too; otherwise the finished creation would arrive on a page
    // the user had already left.
    state->back();
    EXPECT_EQ(state->page(), ViewerTeamDialogPage::create);

    service.release(QStringLiteral("createTeam"));
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    EXPECT_EQ(state->page(), ViewerTeamDialogPage::admin);
    EXPECT_EQ(state->title(), QStringLiteral("Ekipa Jug"));
    // The typed name is cleared once the team is open, so the creation page starts empty next
    // time.
    EXPECT_TRUE(state->teamName.isEmpty());
    // True because a team was created; it tells the caller of the dialog that something changed.
    EXPECT_TRUE(state->closeResult());
}

TEST_F(TeamDialogStateTest, ABlankNameGivesANoticeWithoutACall)
{
    auto state = makeState();
    state->start();
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    state->go(ViewerTeamDialogPage::create);
    // Trimming leaves nothing of the three spaces, and the check comes before the service is
    // called.
    state->teamName = QStringLiteral("   ");
    QCoro::Task<> creating = state->createTeam();
    EXPECT_EQ(service.count(QStringLiteral("createTeam")), 0);
    EXPECT_TRUE(state->noticeIsError());
    EXPECT_EQ(state->noticeText(), QStringLiteral("Vpiši ime ekipe."));
}

TEST_F(TeamDialogStateTest, ACreatedTeamWhoseSnapshotFailsStaysOnTheCreationPageWithNameAndNotice)
{
    service.createdTeam = stateTeam();
    // The creation succeeds and the load that follows it fails, so the action ends halfway.
    service.failures.insert(QStringLiteral("loadAdmin"), ViewerTeamFailure::unavailable);
    auto state = makeState();
    state->start();
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    state->go(ViewerTeamDialogPage::create);
    state->teamName = QStringLiteral("Ekipa Jug");
    QCoro::Task<> creating = state->createTeam();
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    EXPECT_EQ(state->page(), ViewerTeamDialogPage::create);
    // The name is kept here, unlike after a full success, where it is cleared.
    EXPECT_EQ(state->teamName, QStringLiteral("Ekipa Jug"));
    EXPECT_EQ(state->noticeText(), ViewerTeamException::textOf(ViewerTeamFailure::unavailable));
    EXPECT_TRUE(state->noticeIsError());
    // Still true: the team exists although its page could not be opened.
    EXPECT_TRUE(state->closeResult());
}

TEST_F(TeamDialogStateTest, BackFromAdministrationWithAFailingOverviewLoadStaysWithTheNotice)
{
    auto state = adminState();
    // Going back from the administration page loads the overview first, and the page changes only
    // when that load succeeds. Failing it keeps the user where they were, with the reason shown.
    service.failures.insert(QStringLiteral("listTeams"), ViewerTeamFailure::unavailable);
    ASSERT_TRUE(state->backShown());
    state->back();
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    EXPECT_EQ(state->page(), ViewerTeamDialogPage::admin);
    EXPECT_TRUE(state->noticeIsError());
    EXPECT_EQ(state->noticeText(), ViewerTeamException::textOf(ViewerTeamFailure::unavailable));

    service.failures.clear();
    state->back();
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    EXPECT_EQ(state->page(), ViewerTeamDialogPage::overview);
    // The retry also removes the notice of the earlier failure.
    EXPECT_FALSE(state->noticeText().has_value());
}

TEST_F(TeamDialogStateTest, BackGoesToTheAdministrationPageWithoutALoadFromTheOtherPages)
{
    auto state = adminState();
    // The loads made so far; comparing with this number at the end proves that none of the steps
    // back fetched the team again.
    const int loads = service.count(QStringLiteral("loadAdmin"));
    for (ViewerTeamDialogPage page : { ViewerTeamDialogPage::history, ViewerTeamDialogPage::member,
             ViewerTeamDialogPage::matrix, ViewerTeamDialogPage::invite, ViewerTeamDialogPage::invitation }) {
        state->go(page);
        state->back();
        EXPECT_EQ(state->page(), ViewerTeamDialogPage::admin);
    }
    // The review lies one level deeper than the other pages, so its back leads to the invitation
    // form with what was entered there.
    state->go(ViewerTeamDialogPage::inviteReview);
    state->back();
    EXPECT_EQ(state->page(), ViewerTeamDialogPage::invite);
    EXPECT_EQ(service.count(QStringLiteral("loadAdmin")), loads);
}

TEST_F(TeamDialogStateTest, APendingConfirmationHidesBackAndItsOwnBackChangesNothing)
{
    auto state = adminState();
    const ViewerTeamMember bor = memberOf(*state, QStringLiteral("u-bor"));
    QCoro::Task<> removing = state->removeMember(bor);
    // The question appears only after the review call has returned, so the test waits for both the
    // question and the end of the step.
    ASSERT_TRUE(waitUntil([&] { return state->hasPendingConfirmation() && !state->isBusy(); }));
    EXPECT_FALSE(state->backShown());
    // Taken after the review, which is a call itself. From here on, dropping the question must add
    // none.
    const int calls = int(service.calls.size());
    state->dropConfirmation();
    EXPECT_FALSE(state->hasPendingConfirmation());
    EXPECT_EQ(service.calls.size(), calls);
    EXPECT_EQ(state->page(), ViewerTeamDialogPage::admin);
    // All four members of stateSnapshot(), Bor among them, are still there.
    EXPECT_EQ(state->adminSnapshot()->members.size(), 4);
    EXPECT_TRUE(state->backShown());
}

TEST_F(TeamDialogStateTest, HistoryMayActOnlyWhileIdleAndTheOpenTeamsEntriesAreThere)
{
    ViewerTeamAuditEntry entry;
    entry.action = QStringLiteral("team_created");
    entry.createdAt = daysFromNow(-2);
    auto snapshot = stateSnapshot();
    snapshot.audit = { entry };
    service.snapshotAnswer = snapshot;
    auto state = makeState();
    state->start();
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    QCoro::Task<> opening = state->openTeam(stateTeam());
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    state->go(ViewerTeamDialogPage::history);
    EXPECT_EQ(state->title(), QStringLiteral("Zgodovina dostopov"));
    ASSERT_EQ(state->adminSnapshot()->audit.size(), 1);
    EXPECT_TRUE(state->canAct());
    // Holding the reload keeps the state busy with the old entries still loaded, so being busy is
    // what turns canAct() off.
    service.hold(QStringLiteral("loadAdmin"));
    QCoro::Task<> reloading = state->reloadOpenTeam();
    EXPECT_FALSE(state->canAct());
    service.release(QStringLiteral("loadAdmin"));
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    EXPECT_TRUE(state->canAct());
}

TEST_F(TeamDialogStateTest, MembersSortWithoutJoinTimeLastAndTiesByEmail)
{
    auto state = adminState();
    auto snapshot = stateSnapshot();
    // Covers the edge cases in four records: a and d joined at the same time, b is inactive and
    // has a capital letter in the email, and c has no joining time.
    snapshot.members = {
        stateMember(QStringLiteral("a"), QStringLiteral("zala@x.si"), ViewerTeamRole::member, true, daysFromNow(-5)),
        stateMember(QStringLiteral("b"), QStringLiteral("Bine@x.si"), ViewerTeamRole::member, false, daysFromNow(-1)),
        stateMember(QStringLiteral("c"), QStringLiteral("ana@x.si"), ViewerTeamRole::member, true, std::nullopt),
        stateMember(QStringLiteral("d"), QStringLiteral("cvet@x.si"), ViewerTeamRole::member, true, daysFromNow(-5)),
    };
    service.snapshotAnswer = snapshot;
    QCoro::Task<> reloading = state->reloadOpenTeam();
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));

    // Asks the state afresh at each call, so one lambda serves each sort and query.
    const auto ids = [&] {
        QStringList list;
        for (const ViewerTeamMember &member : state->shownMembers())
            list.append(member.userId);
        return list.join(QLatin1Char(','));
    };
    struct Case
    {
        QString sort;
        QString query;
        QString expected;
    };
    // By activity, c, d and a come first in email order and the inactive b last. By email, Bine
    // falls between ana and cvet, so case is ignored. By joining time, b (1 day ago) leads, d and
    // a tie at 5 days and fall back to the email, and c without a time ends the list. An empty
    // sort gives the activity order, and the query is trimmed and ignores case.
    const QList<Case> cases {
        { QStringLiteral("active"), {}, QStringLiteral("c,d,a,b") },
        { QStringLiteral("email"), {}, QStringLiteral("c,b,d,a") },
        { QStringLiteral("recent"), {}, QStringLiteral("b,d,a,c") },
        { QStringLiteral(""), {}, QStringLiteral("c,d,a,b") },
        { QStringLiteral("email"), QStringLiteral("  BINE "), QStringLiteral("b") },
    };
    for (const Case &c : cases) {
        state->setMemberSort(c.sort);
        state->setMemberQuery(c.query);
        EXPECT_EQ(ids(), c.expected) << c.sort.toStdString();
    }
    EXPECT_EQ(state->memberSort(), QStringLiteral("email"));
    // The count covers a, c and d although the query still in force shows only b: it is taken from
    // all members, not from the shown ones.
    EXPECT_EQ(state->activeMemberCount(), 3);
}

TEST_F(TeamDialogStateTest, InvitationFiltersAndOrder)
{
    auto state = adminState();
    auto snapshot = stateSnapshot();
    // The record named late is still stored as pending but its deadline passed a day ago, and
    // open-new has no creation time. These two check that the deadline, and not the stored status
    // alone, decides what is open.
    snapshot.invitations = {
        stateInvitation(QStringLiteral("late"), QStringLiteral("a@x.si"), ViewerTeamInvitationStatus::pending,
            daysFromNow(-1), daysFromNow(-9), ViewerTeamEmailStatus::failed),
        stateInvitation(QStringLiteral("open-old"), QStringLiteral("b@x.si"), ViewerTeamInvitationStatus::pending,
            daysFromNow(5), daysFromNow(-8)),
        stateInvitation(QStringLiteral("open-new"), QStringLiteral("c@x.si"), ViewerTeamInvitationStatus::pending,
            daysFromNow(6), std::nullopt, ViewerTeamEmailStatus::notSent),
        stateInvitation(QStringLiteral("accepted"), QStringLiteral("d@x.si"), ViewerTeamInvitationStatus::accepted,
            daysFromNow(3), daysFromNow(-1)),
        stateInvitation(QStringLiteral("expired"), QStringLiteral("e@x.si"), ViewerTeamInvitationStatus::expired,
            daysFromNow(-3), daysFromNow(-20)),
        stateInvitation(QStringLiteral("revoked"), QStringLiteral("f@x.si"), ViewerTeamInvitationStatus::revoked,
            daysFromNow(4), daysFromNow(-2), ViewerTeamEmailStatus::notSent),
    };
    service.snapshotAnswer = snapshot;
    QCoro::Task<> reloading = state->reloadOpenTeam();
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    // open-old and open-new; the late one is not counted although its status says pending.
    EXPECT_EQ(state->pendingInvitationCount(), 2);

    const auto ids = [&] {
        QStringList list;
        for (const ViewerTeamInvitation &invitation : state->shownInvitations())
            list.append(invitation.id);
        return list.join(QLatin1Char(','));
    };
    struct Case
    {
        QString filter;
        bool unsent;
        QString query;
        QString expected;
    };
    // In the full list open-new counts as day +6 and so stands before open-old at day -8; the
    // closed ones follow at days -1, -2, -9 and -20. The late record appears under expired. Unsent
    // covers failed mail as well as mail not sent, hence late beside open-new and revoked. An
    // unknown filter hides nothing that the query matches.
    const QList<Case> cases {
        // open ones first (no creation time counts with the deadline), then newest first
        { QStringLiteral("all"), false, {}, QStringLiteral("open-new,open-old,accepted,revoked,late,expired") },
        { QStringLiteral("pending"), false, {}, QStringLiteral("open-new,open-old") },
        { QStringLiteral("expired"), false, {}, QStringLiteral("late,expired") },
        { QStringLiteral("accepted"), false, {}, QStringLiteral("accepted") },
        { QStringLiteral("revoked"), false, {}, QStringLiteral("revoked") },
        { QStringLiteral("all"), true, {}, QStringLiteral("open-new,revoked,late") },
        { QStringLiteral("pending"), true, {}, QStringLiteral("open-new") },
        { QStringLiteral("bogus"), false, QStringLiteral(" B@X "), QStringLiteral("open-old") },
    };
    for (const Case &c : cases) {
        // All three settings are set for each case, so none is left over from the case before.
        state->setInvitationFilter(c.filter);
        state->setUnsentOnly(c.unsent);
        state->setInvitationQuery(c.query);
        EXPECT_EQ(ids(), c.expected) << c.filter.toStdString() << " unsent " << c.unsent;
    }
}

TEST_F(TeamDialogStateTest, RoleAndRemovalControlsForOwnerAdministratorAndSelf)
{
    struct Case
    {
        ViewerTeamRole own;
        QString member;
        bool changeRole;
        bool remove;
    };
    // An owner may change and remove the others but not themselves. An administrator may remove a
    // plain member, but may not change roles or touch an administrator, themselves included.
    const QList<Case> cases {
        { ViewerTeamRole::owner, QStringLiteral("u-admin"), true, true },
        { ViewerTeamRole::owner, QStringLiteral("u-bor"), true, true },
        { ViewerTeamRole::owner, kSelf, false, false },
        { ViewerTeamRole::admin, QStringLiteral("u-admin"), false, false },
        { ViewerTeamRole::admin, QStringLiteral("u-bor"), false, true },
        { ViewerTeamRole::admin, kSelf, false, false },
    };
    for (const Case &c : cases) {
        FakeTeamDialogService local;
        local.snapshotAnswer = stateSnapshot(c.own);
        ViewerTeamDialogState::Options options;
        options.accountId = kSelf;
        options.gateway = &local;
        ViewerTeamDialogState state(options);
        state.start();
        ASSERT_TRUE(waitUntil([&] { return !state.isBusy(); }));
        // The team passed in says owner in each case, so the refusals in the administrator's cases
        // can come only from the role in the loaded snapshot.
        QCoro::Task<> opening = state.openTeam(stateTeam());
        ASSERT_TRUE(waitUntil([&] { return !state.isBusy() && state.adminSnapshot(); }));
        const ViewerTeamMember member = memberOf(state, c.member);
        EXPECT_EQ(state.canChangeRole(member), c.changeRole) << c.member.toStdString();
        EXPECT_EQ(state.canRemove(member), c.remove) << c.member.toStdString();
    }
    // The owner of the team: nobody changes or removes them.
    ViewerTeamMember owner = stateMember(QStringLiteral("u-owner"), QStringLiteral("o@x.si"), ViewerTeamRole::owner);
    // The owner record built above has another id than the signed-in user, so it is refused for
    // its role and not for being the user's own.
    auto state = adminState();
    EXPECT_FALSE(state->canChangeRole(owner));
    EXPECT_FALSE(state->canRemove(owner));
}

TEST_F(TeamDialogStateTest, ARoleChangeSendsTheOtherRoleAndReloadsWithItsText)
{
    auto state = adminState();
    // The caller names no target role: it follows from the member's present one, so Ana, an
    // administrator, is sent as a plain member.
    QCoro::Task<> changing = state->changeRole(memberOf(*state, QStringLiteral("u-admin")));
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    ASSERT_TRUE(service.lastRole.has_value());
    // The outer optional tells whether a role call was made at all, the inner one holds the role.
    // An empty inner value means removal, as the removal test checks.
    EXPECT_EQ(*service.lastRole, std::optional(ViewerTeamRole::member));
    EXPECT_EQ(state->noticeText(), QStringLiteral("Vloga člana je posodobljena."));
    EXPECT_FALSE(state->noticeIsError());
    EXPECT_TRUE(state->closeResult());
}

TEST_F(TeamDialogStateTest, AnAccessChangeAppliesItsPatchAndStaysStaleUntilTheReload)
{
    auto state = adminState();
    const ViewerTeamMember bor = memberOf(*state, QStringLiteral("u-bor"));
    const ViewerTeamProjectRef cesta = state->adminSnapshot()->projects.at(1);
    const ViewerTeamProjectRef most = state->adminSnapshot()->projects.at(0);
    const ViewerTeamMember ana = memberOf(*state, QStringLiteral("u-admin"));
    // Ana owns no project and her one grant lapsed a day ago, so she starts from zero.
    EXPECT_EQ(state->grantIndex().viewableCount(ana), 0);

    // Holds the reload that follows the change, which makes the moment between the stored change
    // and the fresh table visible.
    service.hold(QStringLiteral("loadAdmin"));
    QCoro::Task<> granting = state->setMatrixAccess(ana, cesta, true);
    ASSERT_TRUE(waitUntil([&] { return state->matrixStale(); }));
    EXPECT_EQ(service.lastAllowed, std::optional(true));
    // the lapsed grant is replaced by one without an end
    EXPECT_TRUE(state->grantIndex().hasAccess(QStringLiteral("u-admin"), cesta.identity()));
    // The patch puts in a new grant and does not reuse the lapsed one; keeping yesterday's end
    // would leave Ana without access in the table.
    EXPECT_FALSE(state->grantIndex().grant(QStringLiteral("u-admin"), cesta.identity())->expiresAt.has_value());
    EXPECT_EQ(state->grantIndex().viewableCount(memberOf(*state, QStringLiteral("u-admin"))), 1);
    // The change is already stored, so the result is true before the reload has ended.
    EXPECT_TRUE(state->closeResult());
    EXPECT_TRUE(state->isBusy());

    // nothing starts while busy, and while stale after the busy state ends
    QCoro::Task<> other = state->setMatrixAccess(bor, most, false);
    EXPECT_EQ(service.count(QStringLiteral("setProjectAccess")), 1);

    // Set while the reload is held, so that it fails once released: the change is stored but the
    // table cannot be confirmed.
    service.failures.insert(QStringLiteral("loadAdmin"), ViewerTeamFailure::unavailable);
    service.release(QStringLiteral("loadAdmin"));
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    EXPECT_TRUE(state->matrixStale());
    EXPECT_TRUE(state->noticeIsError());
    EXPECT_EQ(state->noticeText(), QStringLiteral("Sprememba dostopa je shranjena, osvežitev tabele pa ni uspela. "
                                                  "Pred naslednjo spremembo klikni »Osveži«."));
    // The failed reload does not undo the patch, because the service did accept the change.
    EXPECT_TRUE(state->grantIndex().hasAccess(QStringLiteral("u-admin"), cesta.identity()));
    // The state is idle now, so it is the stale table that refuses this change; the count of one
    // is still Ana's.
    QCoro::Task<> refused = state->setMatrixAccess(bor, most, false);
    EXPECT_EQ(service.count(QStringLiteral("setProjectAccess")), 1);

    // "Osveži" clears the stale state
    service.failures.clear();
    QCoro::Task<> reloading = state->reloadOpenTeam();
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    EXPECT_FALSE(state->matrixStale());

    // This time the change itself fails. Whether it was stored is unknown, so the table turns
    // stale again.
    service.failures.insert(QStringLiteral("setProjectAccess"), ViewerTeamFailure::unavailable);
    QCoro::Task<> failing = state->setMatrixAccess(bor, most, false);
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    EXPECT_TRUE(state->matrixStale());
    EXPECT_EQ(state->noticeText(), QStringLiteral("Spremembe dostopa ni mogoče potrditi. Klikni »Osveži«, da preveriš "
                                                  "trenutno stanje, preden poskusiš znova."));
    // No patch is applied for an unconfirmed change: Bor keeps the access the last loaded snapshot
    // gave him.
    EXPECT_TRUE(state->grantIndex().hasAccess(QStringLiteral("u-bor"), most.identity()));
}

TEST_F(TeamDialogStateTest, AnAccessChangeThatSucceedsReportsItsTextAndAnAccountChangeBlocks)
{
    auto state = adminState();
    const ViewerTeamMember bor = memberOf(*state, QStringLiteral("u-bor"));
    const ViewerTeamProjectRef most = state->adminSnapshot()->projects.at(0);
    // Withdraws directly, without the review and question that withdrawAccess() puts before the
    // same service call.
    QCoro::Task<> withdrawing = state->setMatrixAccess(bor, most, false);
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    EXPECT_EQ(state->noticeText(), QStringLiteral("Dostop do projekta prek te ekipe je preklican."));
    EXPECT_FALSE(state->matrixStale());

    // This kind of failure does not become a notice about the table: it blocks the dialog and
    // drops the loaded team.
    service.failures.insert(QStringLiteral("setProjectAccess"), ViewerTeamFailure::accountChanged);
    QCoro::Task<> blocked = state->setMatrixAccess(bor, most, true);
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    EXPECT_TRUE(state->isBlocked());
    EXPECT_FALSE(state->adminSnapshot().has_value());
}

TEST_F(TeamDialogStateTest, NoAccessChangeForTheProjectsOwnerOrAnInactiveMember)
{
    auto state = adminState();
    const ViewerTeamProjectRef cesta = state->adminSnapshot()->projects.at(1);
    const ViewerTeamProjectRef most = state->adminSnapshot()->projects.at(0);
    // Bor owns Cesta, so his access does not come from a grant and there is nothing to switch.
    // Cene does have a grant for Most but is inactive. Both are refused before any call, so no
    // wait is needed.
    QCoro::Task<> owner = state->setMatrixAccess(memberOf(*state, QStringLiteral("u-bor")), cesta, false);
    QCoro::Task<> inactive = state->setMatrixAccess(memberOf(*state, QStringLiteral("u-cene")), most, false);
    EXPECT_EQ(service.count(QStringLiteral("setProjectAccess")), 0);
    EXPECT_FALSE(state->isBusy());
}

TEST_F(TeamDialogStateTest, APastEndIsIgnoredAndAClearedEndIsSentAsNone)
{
    auto state = adminState();
    const ViewerTeamMember bor = memberOf(*state, QStringLiteral("u-bor"));
    const ViewerTeamProjectRef most = state->adminSnapshot()->projects.at(0);
    QCoro::Task<> past = state->changeAccessEnd(bor, most, daysFromNow(-1));
    // An end equal to the present moment is refused as well: it has to lie later than now.
    QCoro::Task<> nowEnd = state->changeAccessEnd(bor, most, stateNow());
    EXPECT_EQ(service.count(QStringLiteral("setProjectAccessUntil")), 0);

    QCoro::Task<> future = state->changeAccessEnd(bor, most, daysFromNow(3));
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    ASSERT_TRUE(service.lastExpiry.has_value());
    // lastExpiry is nested like lastRole: the outer optional says that a call was made, the inner
    // one carries the end.
    EXPECT_EQ(*service.lastExpiry, std::optional(daysFromNow(3)));
    EXPECT_EQ(state->noticeText(), QStringLiteral("Ogled projekta prek te ekipe je dovoljen."));

    // No end is a valid choice and must not be caught by the check for past ends. The count of 2
    // below is the future end and this one.
    QCoro::Task<> cleared = state->changeAccessEnd(bor, most, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    EXPECT_EQ(service.count(QStringLiteral("setProjectAccessUntil")), 2);
    EXPECT_FALSE(service.lastExpiry->has_value());
}

TEST_F(TeamDialogStateTest, RevocationTexts)
{
    const ViewerTeamMember bor = stateMember(QStringLiteral("u-bor"), QStringLiteral("bor@example.com"));
    const ViewerTeamProjectRef most = stateProject(kSelf, QStringLiteral("p-1"), QStringLiteral("Most"));
    const ViewerTeamProjectRef cesta = stateProject(QStringLiteral("u-bor"), QStringLiteral("p-2"), QStringLiteral("Cesta"));
    // The text is built by a static function from this review alone, so the test needs neither a
    // service nor a state.
    ViewerTeamAccessReview review;
    ViewerTeamProjectAccessReview mostEntry;
    mostEntry.project = most;
    ViewerTeamAccessSource sever;
    sever.teamName = QStringLiteral("Sever");
    // Sever has an end and Vzhod has none, so the expected line gives a date for the first and
    // just the name for the second.
    sever.expiresAt = daysFromNow(10);
    ViewerTeamAccessSource vzhod;
    vzhod.teamName = QStringLiteral("Vzhod");
    mostEntry.otherTeams = { sever, vzhod };
    ViewerTeamProjectAccessReview cestaEntry;
    cestaEntry.project = cesta;
    // Two facts about one project give two lines in the text: the access kept by ownership, and
    // the remark that other ways may exist.
    cestaEntry.isOwner = true;
    cestaEntry.otherAccessMayExist = true;
    review.projects = { mostEntry, cestaEntry };

    const QString tail = QStringLiteral("\n\nŽe izvoženih datotek ni mogoče odvzeti.");
    // For a single project only its own entry is used: Cesta is in the review but not in the text.
    EXPECT_EQ(ViewerTeamDialogState::revocationText(bor, most, review),
        QStringLiteral("Prekličem ogled projekta »Most« prek te ekipe za bor@example.com?\n\n"
                       "Most: ostane ekipa Sever do ") + viewerTeamDate(daysFromNow(10))
            + QStringLiteral(", ekipa Vzhod.") + tail);
    // Without a project the text is about removing the member, so the entries of all reviewed
    // projects are listed.
    EXPECT_EQ(ViewerTeamDialogState::revocationText(bor, std::nullopt, review),
        QStringLiteral("Odstranim bor@example.com iz ekipe? Preklicani bodo vsi njegovi dostopi prek te ekipe.\n\n"
                       "Most: ostane ekipa Sever do ") + viewerTeamDate(daysFromNow(10))
            + QStringLiteral(", ekipa Vzhod.\nCesta: ostane lastni dostop.\n"
                             "Cesta: drugih poti dostopa s tem računom ni mogoče v celoti prikazati.") + tail);
    ViewerTeamAccessReview empty;
    // An entry without other teams, ownership or open questions has no line to show; the general
    // sentence about this team takes that place.
    ViewerTeamProjectAccessReview plain;
    plain.project = most;
    empty.projects = { plain };
    EXPECT_EQ(ViewerTeamDialogState::revocationText(bor, most, empty),
        QStringLiteral("Prekličem ogled projekta »Most« prek te ekipe za bor@example.com?\n\n"
                       "Preklic velja samo za to ekipo. Lastništvo ali dovoljenje druge ekipe se s tem ne spremeni.")
            + tail);
}

TEST_F(TeamDialogStateTest, AFailedReviewRevokesNothing)
{
    auto state = adminState();
    const ViewerTeamMember bor = memberOf(*state, QStringLiteral("u-bor"));
    const ViewerTeamProjectRef most = state->adminSnapshot()->projects.at(0);
    // Fails the review, the step before the question. Without knowing what access would remain
    // there is nothing to ask, so neither a question nor a withdrawal may follow.
    service.failures.insert(QStringLiteral("reviewMemberAccess"), ViewerTeamFailure::unavailable);
    QCoro::Task<> withdrawing = state->withdrawAccess(bor, most);
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    EXPECT_FALSE(state->hasPendingConfirmation());
    EXPECT_TRUE(state->noticeIsError());
    EXPECT_EQ(service.count(QStringLiteral("setProjectAccess")), 0);
    EXPECT_TRUE(state->grantIndex().hasAccess(QStringLiteral("u-bor"), most.identity()));
}

TEST_F(TeamDialogStateTest, AWithdrawalRunsOnlyAfterTheConfirmation)
{
    auto state = adminState();
    const ViewerTeamMember bor = memberOf(*state, QStringLiteral("u-bor"));
    const ViewerTeamProjectRef most = state->adminSnapshot()->projects.at(0);
    QCoro::Task<> withdrawing = state->withdrawAccess(bor, most);
    ASSERT_TRUE(waitUntil([&] { return state->hasPendingConfirmation() && !state->isBusy(); }));
    // The review alone must not change access.
    EXPECT_EQ(service.count(QStringLiteral("setProjectAccess")), 0);
    state->confirmPending();
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    EXPECT_EQ(service.count(QStringLiteral("setProjectAccess")), 1);
    EXPECT_EQ(service.lastAllowed, std::optional(false));
    // The question is used up by confirming, so it cannot run the withdrawal twice.
    EXPECT_FALSE(state->hasPendingConfirmation());
}

TEST_F(TeamDialogStateTest, ARemovalReturnsToTheAdministrationPageWithItsText)
{
    auto state = adminState();
    const ViewerTeamMember bor = memberOf(*state, QStringLiteral("u-bor"));
    state->openMember(bor);
    ASSERT_EQ(state->page(), ViewerTeamDialogPage::member);
    QCoro::Task<> removing = state->removeMember(bor);
    ASSERT_TRUE(waitUntil([&] { return state->hasPendingConfirmation() && !state->isBusy(); }));
    // The answer is replaced only now, so the reload after the confirmed removal is the first to
    // return a team without Bor, who stands at index 2.
    auto after = stateSnapshot();
    after.members.removeAt(2);
    service.snapshotAnswer = after;
    state->confirmPending();
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    ASSERT_TRUE(service.lastRole.has_value());
    // A call was made, and its role is empty: this is how a removal is sent.
    EXPECT_FALSE(service.lastRole->has_value());
    EXPECT_EQ(service.lastUserId, QStringLiteral("u-bor"));
    EXPECT_EQ(state->page(), ViewerTeamDialogPage::admin);
    EXPECT_EQ(state->noticeText(), QStringLiteral("Član in njegovi dostopi so preklicani."));
    // The open member is dropped together with the page, since the new snapshot has no record for
    // him.
    EXPECT_FALSE(state->member().has_value());
}

TEST_F(TeamDialogStateTest, AReloadTakesTheOpenInvitationAgainByIdAndLeavesItsPageWhenItIsGone)
{
    auto state = adminState();
    const ViewerTeamInvitation first = stateInvitation(QStringLiteral("i-1"), QStringLiteral("nova@example.com"),
        ViewerTeamInvitationStatus::pending, daysFromNow(3), daysFromNow(-1), ViewerTeamEmailStatus::notSent);
    // The same id with another mail status, so the check can tell the reloaded record from the one
    // first opened.
    ViewerTeamInvitation resent = first;
    resent.emailStatus = ViewerTeamEmailStatus::sent;
    auto with = stateSnapshot();
    with.invitations = { resent };
    service.snapshotAnswer = with;
    state->setOpenInvitation(first);
    state->go(ViewerTeamDialogPage::invitation);
    // Attaching a project is used here because it ends in a reload while the invitation page stays
    // open.
    QCoro::Task<> attaching = state->attachProject(stateProject(kSelf, QStringLiteral("p-9"), QStringLiteral("Nov")));
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    ASSERT_TRUE(state->openInvitation().has_value());
    EXPECT_EQ(state->openInvitation()->emailStatus, ViewerTeamEmailStatus::sent); // the reloaded record
    EXPECT_EQ(state->page(), ViewerTeamDialogPage::invitation);

    service.snapshotAnswer = stateSnapshot(); // the invitation is gone
    QCoro::Task<> again = state->attachProject(stateProject(kSelf, QStringLiteral("p-9"), QStringLiteral("Nov")));
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    EXPECT_FALSE(state->openInvitation().has_value());
    EXPECT_EQ(state->page(), ViewerTeamDialogPage::admin);
    // The notice of the finished action survives the move to the administration page.
    EXPECT_EQ(state->noticeText(), QStringLiteral("Projekt je dodan. Dostop dodeli izbranim članom."));

    // Opened again because the last reload had dropped it; otherwise the check after the account
    // change would prove nothing.
    state->setOpenInvitation(first);
    service.switchAccount(QStringLiteral("u-other"));
    EXPECT_FALSE(state->openInvitation().has_value()); // blocking drops it
}

TEST_F(TeamDialogStateTest, EveryReplacedOrDroppedRecordMovesItsVersion)
{
    auto state = adminState();
    // A version tells a reader that records fetched earlier are out of date. The test compares by
    // order, so a step may move it by more than one.
    const int overview = state->overviewVersion();
    const int snapshot = state->snapshotVersion();
    state->setMemberQuery(QStringLiteral("bor"));
    EXPECT_EQ(state->snapshotVersion(), snapshot); // a search changes no record
    QCoro::Task<> loading = state->reloadOpenTeam();
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    EXPECT_GT(state->snapshotVersion(), snapshot);
    // Reloading the team leaves the overview's version alone: the two count separately.
    EXPECT_EQ(state->overviewVersion(), overview);
    QCoro::Task<> back = state->refreshOverview();
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    EXPECT_GT(state->overviewVersion(), overview);
    // Taken again right before the block, so the increase can come only from dropping the
    // snapshot.
    const int beforeBlock = state->snapshotVersion();
    service.switchAccount(QStringLiteral("u-other"));
    EXPECT_GT(state->snapshotVersion(), beforeBlock);
}

TEST_F(TeamDialogStateTest, TheGrantIndexCountsViewersAndViewableProjects)
{
    auto state = adminState();
    const ViewerTeamGrantIndex &index = state->grantIndex();
    const ViewerTeamProjectRef most = state->adminSnapshot()->projects.at(0);
    const ViewerTeamProjectRef cesta = state->adminSnapshot()->projects.at(1);
    // Most: the owner (self) and Bor; Cene is revoked, Ana's grant is for Cesta and has lapsed.
    EXPECT_EQ(index.viewerCount(most.identity()), 2);
    // Cesta has its owner Bor as the one viewer, as Ana's grant for it has lapsed.
    EXPECT_EQ(index.viewerCount(cesta.identity()), 1);
    // Bor sees Most by his grant and Cesta as its owner, which makes 2. Cene's grant counts for
    // nothing while inactive, and the user sees just their own Most.
    EXPECT_EQ(index.viewableCount(memberOf(*state, QStringLiteral("u-bor"))), 2);
    EXPECT_EQ(index.viewableCount(memberOf(*state, QStringLiteral("u-cene"))), 0);
    EXPECT_EQ(index.viewableCount(memberOf(*state, kSelf)), 1);
    // The index still returns a lapsed grant, so finding one does not mean access; hasAccess() is
    // the one that looks at the end.
    EXPECT_TRUE(index.grant(QStringLiteral("u-admin"), cesta.identity()).has_value());
    EXPECT_FALSE(index.hasAccess(QStringLiteral("u-admin"), cesta.identity()));
}

TEST_F(TeamDialogStateTest, AvailableProjectsAreTheUsersOwnAndTheOwnedFocusProjectByName)
{
    ViewerCloudProject own;
    own.projectId = QStringLiteral("p-9");
    own.projectName = QStringLiteral("Zid");
    own.latest.userId = kSelf;
    // A copy that differs in id and owner. It is passed in as an own project, yet the owner
    // recorded in its latest version keeps it out of the list.
    ViewerCloudProject foreign = own;
    foreign.projectId = QStringLiteral("p-8");
    foreign.latest.userId = QStringLiteral("u-other");
    // The same owner and id as Most in the snapshot, so it is available but cannot be added a
    // second time.
    ViewerCloudProject inTeam = own;
    inTeam.projectId = QStringLiteral("p-1");
    inTeam.projectName = QStringLiteral("Most");
    ViewerTeamDialogState::Options options;
    options.ownProjects = { own, foreign, inTeam };
    // Not among the own projects, so its place in the list comes from the focus option alone.
    options.focusProject = stateProject(kSelf, QStringLiteral("p-7"), QStringLiteral("Brv"));
    service.snapshotAnswer = stateSnapshot();
    auto state = makeState(options);
    state->start();
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    QCoro::Task<> opening = state->openTeam(stateTeam());
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy() && state->adminSnapshot(); }));

    QStringList names;
    for (const ViewerTeamProjectRef &project : state->availableProjects())
        names.append(project.projectName);
    // Sorted by name, not in the order given. The next list is the same without Most, which the
    // team already has.
    EXPECT_EQ(names, QStringList({ QStringLiteral("Brv"), QStringLiteral("Most"), QStringLiteral("Zid") }));
    names.clear();
    for (const ViewerTeamProjectRef &project : state->addableProjects())
        names.append(project.projectName);
    EXPECT_EQ(names, QStringList({ QStringLiteral("Brv"), QStringLiteral("Zid") }));
    // Trimmed and compared without regard to case, it leaves Zid out of Brv and Zid.
    state->setProjectQuery(QStringLiteral(" zI "));
    ASSERT_EQ(state->addableProjects().size(), 1);

    QCoro::Task<> attaching = state->attachProject(state->addableProjects().at(0));
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    EXPECT_EQ(service.count(QStringLiteral("attachProject")), 1);
    EXPECT_EQ(state->noticeText(), QStringLiteral("Projekt je dodan. Dostop dodeli izbranim članom."));
}

TEST_F(TeamDialogStateTest, ATargetedDialogWithAnInvalidIdLoadsNothing)
{
    // The first id is a well-formed UUID in capitals; the same one in lower case is accepted
    // below. So the spelling is checked strictly, beyond the general shape that x fails.
    for (const QString &id : { QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"), QStringLiteral("x") }) {
        FakeTeamDialogService local;
        ViewerTeamDialogState::Options options;
        options.accountId = kSelf;
        options.gateway = &local;
        options.initialInvitationId = id;
        ViewerTeamDialogState state(options);
        state.start();
        // The target page is shown even for a refused id, with no way back to an overview that was
        // not loaded.
        EXPECT_EQ(state.page(), ViewerTeamDialogPage::targetInvitation);
        EXPECT_FALSE(state.isBusy());
        EXPECT_TRUE(local.calls.isEmpty());
        EXPECT_FALSE(state.backShown());
    }
    FakeTeamDialogService valid;
    ViewerTeamDialogState::Options options;
    options.accountId = kSelf;
    options.gateway = &valid;
    options.initialInvitationId = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    ViewerTeamDialogState state(options);
    state.start();
    ASSERT_TRUE(waitUntil([&] { return !state.isBusy(); }));
    EXPECT_EQ(valid.count(QStringLiteral("listTeams")), 1);
    EXPECT_EQ(state.page(), ViewerTeamDialogPage::targetInvitation);
    // Loading and looking change nothing, so the result stays false.
    EXPECT_FALSE(state.closeResult());
}

TEST(ViewerTeamProjectCount, ChoosesTheNounByTheLastTwoDigits)
{
    // 101 leaves 1 and 102 leaves 2 after division by 100, so they take the nouns of 1 and 2. 11
    // and 12 stay as they are and take the plural of 0 and 5; going by the last digit alone would
    // give them the wrong noun.
    const QList<std::pair<int, const char *>> cases { { 0, "0 projektov" }, { 1, "1 projekt" }, { 2, "2 projekta" },
        { 4, "4 projekti" }, { 5, "5 projektov" }, { 11, "11 projektov" }, { 12, "12 projektov" },
        { 101, "101 projekt" }, { 102, "102 projekta" } };
    for (const auto &[count, text] : cases)
        EXPECT_EQ(viewerTeamProjectCount(count), QString::fromUtf8(text)) << count;
}

} // namespace
