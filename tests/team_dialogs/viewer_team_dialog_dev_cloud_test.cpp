// The dialog's state over the real team service against the loopback back end: the road of an owner
// who creates a team, adds a project, grants it to a member, withdraws it after the review and removes
// the member.

#include "src/team_dialogs/viewer_team_dialog_state.h"
#include "tests/teams/team_cloud_fixture.h"

#include <algorithm>

namespace {

using TeamDialogDevCloudTest = TeamCloudFixture;

std::optional<ViewerTeamMember> roadMember(const ViewerTeamDialogState &state, const QString &userId)
{
    if (!state.adminSnapshot())
        return std::nullopt;
    const QList<ViewerTeamMember> &members = state.adminSnapshot()->members;
    const auto found = std::find_if(members.cbegin(), members.cend(),
        [&userId](const ViewerTeamMember &member) { return member.userId == userId; });
    return found == members.cend() ? std::nullopt : std::optional(*found);
}

TEST_F(TeamDialogDevCloudTest, AnOwnerCreatesATeamAddsAProjectGrantsWithdrawsAfterTheReviewAndRemovesTheMember)
{
    startSignedIn(testTimings(), false);
    const QString owner = userId;
    publish(owner, QStringLiteral("project-1"), "revision");
    const QString cene = server->addUser(QStringLiteral("cene@example.com"), cloud_test::kPassword);

    ViewerCloudProject own;
    own.projectId = QStringLiteral("project-1");
    own.projectName = QStringLiteral("Hiša Novak");
    own.latest.userId = owner;
    ViewerTeamDialogState::Options options;
    options.accountId = owner;
    options.gateway = teams.get();
    options.ownProjects = { own };
    auto state = std::make_unique<ViewerTeamDialogState>(std::move(options));
    const auto idle = [&] { return !state->isBusy(); };
    state->start();
    ASSERT_TRUE(waitUntil(idle));
    ASSERT_TRUE(state->overview().has_value());
    EXPECT_TRUE(state->overview()->teams.isEmpty());

    // Create the team: its administration page opens on the new snapshot.
    state->teamName = QStringLiteral("  Ekipa Jug ");
    QCoro::Task<> creating = state->createTeam();
    ASSERT_TRUE(waitUntil([&] { return idle() && state->page() == ViewerTeamDialogPage::admin; }))
        << state->noticeText().value_or(QString()).toStdString();
    ASSERT_TRUE(state->adminSnapshot().has_value());
    EXPECT_EQ(state->adminSnapshot()->team.name, QStringLiteral("Ekipa Jug"));
    const QString teamId = state->adminSnapshot()->team.id;

    // Add the project through its "Dodaj: " entry.
    const QList<ViewerTeamProjectRef> addable = state->addableProjects();
    ASSERT_EQ(addable.size(), 1);
    QCoro::Task<> attaching = state->attachProject(addable.first());
    ASSERT_TRUE(waitUntil(idle));
    EXPECT_EQ(state->noticeText(), QStringLiteral("Projekt je dodan. Dostop dodeli izbranim članom."));
    ASSERT_EQ(state->adminSnapshot()->projects.size(), 1);
    const ViewerTeamProjectRef project = state->adminSnapshot()->projects.first();
    EXPECT_EQ(project.identity(), owner + QStringLiteral("/project-1"));
    EXPECT_TRUE(state->addableProjects().isEmpty());

    // A member seeded in the back end appears after "Osveži"; grant the project on the member page.
    server->addTeamMember(teamId, cene, QStringLiteral("member"));
    QCoro::Task<> reloading = state->reloadOpenTeam();
    ASSERT_TRUE(waitUntil(idle));
    const std::optional<ViewerTeamMember> member = roadMember(*state, cene);
    ASSERT_TRUE(member.has_value());
    state->openMember(*member);
    ASSERT_EQ(state->page(), ViewerTeamDialogPage::member);
    QCoro::Task<> granting = state->setMatrixAccess(*member, project, true);
    ASSERT_TRUE(waitUntil(idle));
    EXPECT_EQ(state->noticeText(), QStringLiteral("Ogled projekta prek te ekipe je dovoljen."));
    EXPECT_FALSE(state->matrixStale());
    EXPECT_TRUE(state->grantIndex().hasAccess(cene, project.identity()));
    EXPECT_EQ(state->grantIndex().viewerCount(project.identity()), 2); // the owner and the member

    // Withdraw it: the review asks first; nothing changes until it is confirmed.
    QCoro::Task<> withdrawing = state->withdrawAccess(*member, project);
    ASSERT_TRUE(waitUntil([&] { return idle() && state->hasPendingConfirmation(); }))
        << state->noticeText().value_or(QString()).toStdString();
    EXPECT_TRUE(state->confirmText()->startsWith(
        QStringLiteral("Prekličem ogled projekta »") + project.projectName + QStringLiteral("« prek te ekipe za cene@example.com?")))
        << state->confirmText()->toStdString();
    EXPECT_TRUE(state->grantIndex().hasAccess(cene, project.identity()));
    state->confirmPending();
    ASSERT_TRUE(waitUntil(idle));
    EXPECT_EQ(state->noticeText(), QStringLiteral("Dostop do projekta prek te ekipe je preklican."));
    EXPECT_FALSE(state->grantIndex().hasAccess(cene, project.identity()));
    const ViewerTeamAdminSnapshot stored = awaitBlocking(teams->loadAdmin(teamId));
    EXPECT_FALSE(stored.hasAccess(cene, project, Timestamp::now()));

    // Remove the member: back on the administration page with its text.
    QCoro::Task<> removing = state->removeMember(*roadMember(*state, cene));
    ASSERT_TRUE(waitUntil([&] { return idle() && state->hasPendingConfirmation(); }));
    EXPECT_TRUE(state->confirmText()->startsWith(QStringLiteral("Odstranim cene@example.com iz ekipe?")));
    state->confirmPending();
    ASSERT_TRUE(waitUntil(idle));
    EXPECT_EQ(state->page(), ViewerTeamDialogPage::admin);
    EXPECT_EQ(state->noticeText(), QStringLiteral("Član in njegovi dostopi so preklicani."));
    const std::optional<ViewerTeamMember> after = roadMember(*state, cene);
    EXPECT_TRUE(!after || !after->active);
    EXPECT_TRUE(state->closeResult());
    EXPECT_FALSE(state->isBlocked());
}

const QString kCreateRoute = QStringLiteral("POST /rest/v1/rpc/viewer_team_create");

int ownedTeamsNamed(ViewerTeamService &teams, const QString &name)
{
    const ViewerTeamOverview overview = awaitBlocking(teams.listTeams());
    return int(std::count_if(overview.teams.cbegin(), overview.teams.cend(),
        [&name](const ViewerTeam &team) { return team.name == name && team.role == ViewerTeamRole::owner; }));
}

// The creation is carried out but its answer never arrives: the dialog looks at the team list
// before it offers anything, and opens the team it finds there instead of creating another.
TEST_F(TeamDialogDevCloudTest, ACreationWhoseAnswerIsLostOpensTheTeamItMadeAndNeverMakesASecond)
{
    startSignedIn(testTimings(), false);
    ViewerTeamDialogState::Options options;
    options.accountId = userId;
    options.gateway = teams.get();
    auto state = std::make_unique<ViewerTeamDialogState>(std::move(options));
    state->start();
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy() && state->overview(); }));

    server->addFault(kCreateRoute, DevCloudFault::of(DevCloudFault::Kind::answerLost));
    state->teamName = QStringLiteral("Gradbišče Jug");
    QCoro::Task<> creating = state->createTeam();
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    EXPECT_EQ(server->requestsTo(QStringLiteral("/rest/v1/rpc/viewer_team_create")).size(), 1);
    ASSERT_EQ(state->page(), ViewerTeamDialogPage::admin) << state->noticeText().value_or(QString()).toStdString();
    ASSERT_TRUE(state->adminSnapshot());
    EXPECT_EQ(state->adminSnapshot()->team.name, QStringLiteral("Gradbišče Jug"));
    EXPECT_EQ(ownedTeamsNamed(*teams, QStringLiteral("Gradbišče Jug")), 1);
}

// The creation stalls past the call's time limit and is never carried out: the dialog says the team
// may exist and shows the refreshed list; creating it again as the text says makes exactly one team,
// and a second attempt after that finds it instead of making another.
TEST_F(TeamDialogDevCloudTest, ACreationThatTimesOutSaysTheTeamMayExistAndTryingAgainMakesOneTeam)
{
    ViewerCloudTimings timings = testTimings();
    timings.teamCallTimeout = std::chrono::milliseconds(800);
    startSignedIn(timings, false);
    ViewerTeamDialogState::Options options;
    options.accountId = userId;
    options.gateway = teams.get();
    auto state = std::make_unique<ViewerTeamDialogState>(std::move(options));
    state->start();
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy() && state->overview(); }));

    DevCloudFault stalled = DevCloudFault::of(DevCloudFault::Kind::delay);
    stalled.delayMs = 3000;
    server->addFault(kCreateRoute, stalled);
    state->go(ViewerTeamDialogPage::create);
    state->teamName = QStringLiteral("Gradbišče Jug");
    QCoro::Task<> creating = state->createTeam();
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    EXPECT_EQ(state->page(), ViewerTeamDialogPage::overview);
    EXPECT_TRUE(state->noticeIsError());
    EXPECT_TRUE(state->noticeText().value_or(QString()).contains(QStringLiteral("morda že ustvarjena")))
        << state->noticeText().value_or(QString()).toStdString();
    // The list was read again after the failure, before anything was offered.
    const QList<DevCloudRequest> sent = server->requests();
    const auto create = std::find_if(sent.cbegin(), sent.cend(),
        [](const DevCloudRequest &request) { return request.route() == kCreateRoute; });
    ASSERT_NE(create, sent.cend());
    EXPECT_TRUE(std::any_of(create, sent.cend(),
        [](const DevCloudRequest &request) { return request.path == kTeamListPath; }));

    // As the text says: the list shows no such team, so it is created again; exactly one results.
    state->go(ViewerTeamDialogPage::create);
    state->teamName = QStringLiteral("Gradbišče Jug");
    QCoro::Task<> again = state->createTeam();
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    ASSERT_EQ(state->page(), ViewerTeamDialogPage::admin) << state->noticeText().value_or(QString()).toStdString();
    EXPECT_EQ(ownedTeamsNamed(*teams, QStringLiteral("Gradbišče Jug")), 1);
}

} // namespace
