/*
 * Runs team invitations through a development cloud server and checks both what the client shows
 * and what the server sends or stores. The tests sign in, publish projects and seed a team, then
 * drive either ViewerTeamDialogState directly or a whole ViewerTeamDialog by its buttons. The
 * gateway carries those calls to the server, whose request log, injected faults and mail signal
 * let a test see the far end. Operations are asynchronous: a test starts one, waits until the
 * state is idle, and only then reads its results. The server and the gateway come from the fixture
 * and are shared by the owner's and the invitee's part of a test.
 */
#include "src/team_dialogs/viewer_team_dialog.h"
#include "src/team_dialogs/viewer_team_dialog_state.h"
#include "src/team_dialogs/viewer_team_invitation_rules.h"
#include "tests/team_dialogs/team_dialog_test_support.h"
#include "tests/teams/team_cloud_fixture.h"

#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "src/team_dialogs/viewer_team_invitation_pages.h"
#include "tests/support/screen_capture.h"

namespace {

using TeamInvitationRoadTest = TeamCloudFixture;

// Both paths are written as the server logs them, without host or method, so they can be compared
// with a request's path. A fault needs the method too and puts "POST " in front.
const QString kRoadInvitationEmail = QStringLiteral("/functions/v1/zorvel-team-invitation-email");
const QString kRoadPrepareReminder = QStringLiteral("/rest/v1/rpc/viewer_team_prepare_invitation_reminder");

// Invite and send, remind an older invitation, then accept as the invitee through a targeted dialog.
TEST_F(TeamInvitationRoadTest, AnInvitationGoesOutIsRemindedAndIsAcceptedFromItsLink)
{
    startSignedIn(testTimings(), false);
    const QString owner = userId;
    publish(owner, QStringLiteral("project-1"), "revision");
    server->addUser(QStringLiteral("bor@example.com"), cloud_test::kPassword);
    // 25 * 3600 * 1000 is 90,000,000 ms before the server's present time. The canRemind check
    // below uses Timestamp::now() instead, so the server's clock and the local one must roughly
    // agree for the reminder to be due on both sides.
    const QDateTime sentAt = QDateTime::fromMSecsSinceEpoch(server->clock().nowMs() - 25LL * 3600 * 1000, Qt::UTC);
    // The seed names owners by e-mail address, while the dialog state works with the account id in
    // userId. The fixed team id comes back at the end of the test, when the accepted project is
    // handed over.
    const team_rows::Json seed = team_rows::Json::array({ team_rows::Json {
        { "id", "7d1e2f30-4a5b-4c6d-8e7f-901234567890" }, { "owner", cloud_test::kEmail.toStdString() },
        { "name", "Ekipa Novak" },
        { "projects", team_rows::Json::array({ { { "owner", cloud_test::kEmail.toStdString() }, { "project_id", "project-1" } } }) },
        { "invitations",
            team_rows::Json::array({ { { "email", "stara@example.com" }, { "id", "5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d" },
                { "projects", team_rows::Json::array({ { { "owner", cloud_test::kEmail.toStdString() }, { "project_id", "project-1" } } }) },
                { "email_sent_at", sentAt.toString(Qt::ISODateWithMs).toStdString() } } }) } } });
    ASSERT_EQ(server->seedTeams(seed), QString());
    // Mails are kept in the order in which the server reports them: the first entry belongs to the
    // new invitation, the last one to the reminder.
    QList<std::pair<QString, QUrl>> outbox;
    QObject::connect(server.get(), &DevCloudServer::teamInvitationSent,
        [&outbox](const QString &email, const QUrl &link) { outbox.append({ email, link }); });

    ViewerTeamDialogState::Options options;
    options.accountId = owner;
    options.gateway = teams.get();
    auto state = std::make_unique<ViewerTeamDialogState>(options);
    state->start();
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy() && state->overview(); }));
    ASSERT_EQ(state->overview()->teams.size(), 1);
    // The task is not awaited. Its end is seen through isBusy(), while waitUntil lets the pending
    // replies come in; the sending and reminding steps below work the same way.
    QCoro::Task<> opening = state->openTeam(state->overview()->teams.first());
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    ASSERT_TRUE(state->adminSnapshot());

    state->beginInvitation();
    state->recipients = QStringLiteral("Bor@Example.com");
    // A project is chosen by its owner's id, a slash and the project id, the same form that
    // identity() returns for a project reference.
    state->setProjectChosen(owner + QStringLiteral("/project-1"), true);
    state->reviewInvitation();
    // The review is reached without waiting, so the page can be checked at once. If the input was
    // refused, the page stays behind and the notice printed here tells why.
    ASSERT_EQ(state->page(), ViewerTeamDialogPage::inviteReview) << state->noticeText().value_or(QString()).toStdString();
    QCoro::Task<> sending = state->sendReviewedInvitations();
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    ASSERT_EQ(state->outcomes().size(), 1);
    const ViewerTeamInvitationOutcome &row = state->outcomes().first();
    ASSERT_TRUE(row.invitation) << row.message.value_or(QString()).toStdString();
    ASSERT_TRUE(row.emailResult);
    EXPECT_EQ(row.emailResult->status, ViewerTeamEmailStatus::sent);
    ASSERT_EQ(outbox.size(), 1);
    EXPECT_EQ(outbox.first().first, QStringLiteral("bor@example.com"));
    const QString link = outbox.first().second.toString();
    const QString prefix = QStringLiteral("zorvel-viewer://invitation/");
    ASSERT_TRUE(link.startsWith(prefix)) << link.toStdString();
    // What follows the prefix has to be exactly the invitation's id, because the second half of
    // the test passes it to the dialog as the link's target.
    const QString invitationId = link.mid(prefix.size());
    EXPECT_EQ(invitationId, row.invitation->id);

    // The seeded invitation was sent 25 hours ago: its reminder is due.
    std::optional<ViewerTeamInvitation> old;
    // The snapshot may list the new invitation as well, so the seeded one is picked by its
    // address. It is copied into the optional, which keeps it usable after the reminder changes
    // the state.
    for (const ViewerTeamInvitation &invitation : state->adminSnapshot()->invitations) {
        if (invitation.email == QStringLiteral("stara@example.com"))
            old = invitation;
    }
    ASSERT_TRUE(old);
    ASSERT_TRUE(old->canRemind(Timestamp::now()));
    // The first sending has already called the e-mail function. Without clearing the log here,
    // that request would stand in the order checked below.
    server->clearLog();
    state->openInvitationDetails(*old);
    // The second argument makes this a reminder; the next test passes false to send the invitation
    // itself.
    QCoro::Task<> reminding = state->sendInvitationMail(*old, true);
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    EXPECT_FALSE(state->noticeIsError()) << state->noticeText().value_or(QString()).toStdString();
    // Other requests, such as reloads, are left out, so only the order of these two counts: the
    // reminder is prepared in the database before the mail function is called.
    QStringList order;
    for (const DevCloudRequest &request : server->requests()) {
        if (request.path == kRoadPrepareReminder || request.path == kRoadInvitationEmail)
            order.append(request.path);
    }
    EXPECT_EQ(order, QStringList({ kRoadPrepareReminder, kRoadInvitationEmail }));
    ASSERT_EQ(outbox.size(), 2);
    EXPECT_EQ(outbox.last().first, QStringLiteral("stara@example.com"));
    ASSERT_TRUE(state->openInvitation());
    EXPECT_EQ(state->openInvitation()->emailReminderCount, 1);
    // No second reminder from this dialog until a new version arrives.
    EXPECT_TRUE(state->rememberedMail(old->id));
    // The owner's state goes before the fixture switches accounts, so nothing of it is left when
    // the invitee's dialog starts on the same gateway.
    state.reset();

    // The invitee accepts through a dialog opened with the link's id.
    const QString bor = switchTo(QStringLiteral("bor@example.com"));
    applyLightTeamTheme();
    QWidget window;
    window.resize(1200, 900);
    window.show();
    QList<std::pair<QString, std::optional<QString>>> handed;
    ViewerTeamDialogExtras extras;
    extras.initialInvitationId = invitationId;
    // The dialog is a child of the window on the stack and is deleted by hand at the end. The
    // QPointer turns null if the dialog goes earlier, which makes that delete harmless.
    QPointer<ViewerTeamDialog> dialog = new ViewerTeamDialog(bor, teams.get(),
        [&handed](QString teamId, std::optional<QString> projectId) { handed.append({ teamId, projectId }); }, {}, extras,
        &window);
    dialog->open();
    // Both conditions are needed: being idle does not yet prove that the page with the accept
    // button has been built.
    ASSERT_TRUE(waitUntil([&] {
        return !dialog->state().isBusy() && dialog->findChild<QPushButton *>(QStringLiteral("team-target-invitation-accept"));
    }));
    dialog->findChild<QPushButton *>(QStringLiteral("team-target-invitation-accept"))->click();
    ASSERT_TRUE(waitUntil([&] {
        return !dialog->state().isBusy() && dialog->findChild<QPushButton *>(QStringLiteral("team-accepted-projects"));
    }));
    settleEvents();
    EXPECT_TRUE(dialog->state().targetAccepted());
    auto *open = dialog->findChild<QPushButton *>(QStringLiteral("team-accepted-projects"));
    // With one project to view, the button opens that project directly, so the callback below
    // receives "project-1" along with the team's id.
    EXPECT_EQ(open->text(), QStringLiteral("Odpri projekt"));
    // The seed holds just the project's owner and id, so this name cannot have come from there.
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("team-accepted-names"))->text(), QStringLiteral("Hiša Novak"));
    open->click();
    settleEvents();
    ASSERT_EQ(handed.size(), 1);
    EXPECT_EQ(handed.first().first, QStringLiteral("7d1e2f30-4a5b-4c6d-8e7f-901234567890"));
    EXPECT_EQ(handed.first().second, std::optional<QString>(QStringLiteral("project-1")));
    EXPECT_EQ(dialog->result(), std::optional<bool>(true));
    delete dialog.data();
}

// The gateway refuses the e-mail call's token before the function runs: the page asks for a new
// sign-in, and the invitation, of which nothing was sent, keeps its e-mail buttons.
TEST_F(TeamInvitationRoadTest, AnEmailRefusedByTheGatewaysTokenCheckLeavesTheInvitationUnsentAndSendable)
{
    startSignedIn(testTimings(), false);
    const QString owner = userId;
    publish(owner, QStringLiteral("project-1"), "revision");
    // This seed has no "email_sent_at", unlike the one in the test above, and the invitation
    // therefore starts as notSent.
    const team_rows::Json seed = team_rows::Json::array({ team_rows::Json {
        { "id", "7d1e2f30-4a5b-4c6d-8e7f-901234567890" }, { "owner", cloud_test::kEmail.toStdString() },
        { "name", "Ekipa Novak" },
        { "projects", team_rows::Json::array({ { { "owner", cloud_test::kEmail.toStdString() }, { "project_id", "project-1" } } }) },
        { "invitations",
            team_rows::Json::array({ { { "email", "nova@example.com" }, { "id", "5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d" },
                { "projects",
                    team_rows::Json::array({ { { "owner", cloud_test::kEmail.toStdString() }, { "project_id", "project-1" } } }) } } }) } } });
    ASSERT_EQ(server->seedTeams(seed), QString());
    ViewerTeamDialogState::Options options;
    options.accountId = owner;
    options.gateway = teams.get();
    auto state = std::make_unique<ViewerTeamDialogState>(options);
    state->start();
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy() && state->overview(); }));
    QCoro::Task<> opening = state->openTeam(state->overview()->teams.first());
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy() && state->adminSnapshot(); }));
    ASSERT_EQ(state->adminSnapshot()->invitations.size(), 1);
    // A copy, used for both sending attempts. It can serve the second one unchanged because the
    // refused call left the invitation as it was.
    const ViewerTeamInvitation invitation = state->adminSnapshot()->invitations.first();
    ASSERT_EQ(invitation.emailStatus, ViewerTeamEmailStatus::notSent);

    // The fault answers one request. The second attempt further down gets through without the
    // fault being removed.
    server->addFault(QStringLiteral("POST ") + kRoadInvitationEmail,
        DevCloudFault::replyWith(401, R"({"code":401,"message":"Invalid JWT"})"));
    state->openInvitationDetails(invitation);
    QCoro::Task<> sending = state->sendInvitationMail(invitation, false);
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    EXPECT_TRUE(state->noticeIsError());
    EXPECT_EQ(state->noticeText(), ViewerTeamException::textOf(ViewerTeamFailure::signInRequired));
    // A mail that was sent is remembered, as the reminder in the test above shows. This one did
    // not go out, so nothing may be remembered, and the rules below get that answer as their
    // second argument.
    EXPECT_FALSE(state->rememberedMail(invitation.id));
    const ViewerTeamInvitationActions actions
        = viewerTeamInvitationActions(invitation, state->rememberedMail(invitation.id), Timestamp::now());
    EXPECT_TRUE(actions.canSend);
    EXPECT_TRUE(actions.canEdit);

    // Sending again, once the gateway takes the token, sends the invitation once.
    QList<QString> outbox;
    // Listening starts after the refused attempt, so the single address expected below is the
    // second attempt's mail.
    QObject::connect(server.get(), &DevCloudServer::teamInvitationSent,
        [&outbox](const QString &email, const QUrl &) { outbox.append(email); });
    QCoro::Task<> again = state->sendInvitationMail(invitation, false);
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
    EXPECT_FALSE(state->noticeIsError()) << state->noticeText().value_or(QString()).toStdString();
    EXPECT_EQ(outbox, QList<QString>({ QStringLiteral("nova@example.com") }));
}

// The invite page offers the owner's own cloud projects beside the team's: an invitation with one
// not yet in the team goes out and attaches it. A project of another owner that is not in the team
// is refused and stays out.
TEST_F(TeamInvitationRoadTest, AnInvitationWithAnOwnProjectNotInTheTeamAttachesItAndGoesOut)
{
    startSignedIn(testTimings(), false);
    const QString owner = userId;
    publish(owner, QStringLiteral("project-1"), "revision");
    // The owner has published "project-2" but the seed leaves it out of the team, while
    // "project-9" belongs to another user. These are the two cases the test tells apart.
    publish(owner, QStringLiteral("project-2"), "own revision");
    const QString tina = server->addUser(QStringLiteral("tina@example.com"), cloud_test::kPassword);
    publish(tina, QStringLiteral("project-9"), "foreign revision");
    const QString teamId = QStringLiteral("7d1e2f30-4a5b-4c6d-8e7f-901234567890");
    const team_rows::Json seed = team_rows::Json::array({ team_rows::Json { { "id", teamId.toStdString() },
        { "owner", cloud_test::kEmail.toStdString() }, { "name", "Ekipa Novak" },
        { "projects", team_rows::Json::array({ { { "owner", cloud_test::kEmail.toStdString() }, { "project_id", "project-1" } } }) } } });
    ASSERT_EQ(server->seedTeams(seed), QString());

    // This is what the dialog is given as the owner's own cloud projects. latest.userId supplies
    // the first half of the identity, so the row's key ends in the owner's id, a slash and
    // "project-2".
    ViewerCloudProject own;
    own.projectId = QStringLiteral("project-2");
    own.projectName = QStringLiteral("Hiša Novak");
    own.latest.userId = owner;
    applyLightTeamTheme();
    QWidget window;
    window.resize(1200, 900);
    window.show();
    QPointer<ViewerTeamDialog> dialog = new ViewerTeamDialog(owner, teams.get(), {}, { own }, {}, &window);
    dialog->open();
    // The calls below name no template argument, so T falls back to QWidget and each caller casts
    // to the class it needs. A missing widget gives null, which lets the waits use the result as a
    // condition.
    const auto find = [&]<typename T = QWidget>(const QString &key) { return dialog->findChild<T *>(key); };
    ASSERT_TRUE(waitUntil([&] { return !dialog->state().isBusy() && find(QStringLiteral("team-open:") + teamId); }));
    qobject_cast<QPushButton *>(find(QStringLiteral("team-open:") + teamId))->click();
    ASSERT_TRUE(waitUntil([&] { return !dialog->state().isBusy() && find(QStringLiteral("team-invite")); }));
    qobject_cast<QPushButton *>(find(QStringLiteral("team-invite")))->click();
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("team-invite-projects")); }));
    settleEvents();

    auto *recipients = qobject_cast<QPlainTextEdit *>(find(QStringLiteral("team-recipient")));
    ASSERT_NE(recipients, nullptr);
    recipients->setFocus();
    QTest::keyClicks(recipients, QStringLiteral("bor@example.com"));
    auto *list = qobject_cast<QListView *>(find(QStringLiteral("team-invite-projects")));
    auto *model = qobject_cast<ViewerTeamInviteProjectModel *>(list->model());
    ASSERT_NE(model, nullptr);
    const QString ownIdentity = owner + QStringLiteral("/project-2");
    // A key that has no row gives a negative number, so this also proves that the page offers the
    // project although the team lacks it.
    const int row = model->rowOfKey(QStringLiteral("team-invite-project:") + ownIdentity);
    ASSERT_GE(row, 0);
    // The row has to be scrolled into view first: visualRect is in viewport coordinates, and a
    // click at the centre of a row outside the viewport would miss it.
    list->scrollTo(model->index(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(model->index(row)).center());
    settleEvents();
    ASSERT_TRUE(dialog->state().chosenProjects().contains(ownIdentity));
    captureScreenIfAsked(QStringLiteral("invite-own-project.png"));
    qobject_cast<QPushButton *>(find(QStringLiteral("team-invite-review")))->click();
    settleEvents();
    ASSERT_EQ(dialog->state().page(), ViewerTeamDialogPage::inviteReview)
        << dialog->state().noticeText().value_or(QString()).toStdString();
    qobject_cast<QPushButton *>(find(QStringLiteral("team-invite-send")))->click();
    // The outcome row can exist while its recipient is still being worked on, so its own working
    // flag is awaited as well.
    ASSERT_TRUE(waitUntil([&] { return !dialog->state().isBusy() && dialog->state().outcomes().size() == 1
                                    && !dialog->state().outcomes().first().working; }));
    settleEvents();
    captureScreenIfAsked(QStringLiteral("invite-own-project-sent.png"));
    const ViewerTeamInvitationOutcome outcome = dialog->state().outcomes().first();
    EXPECT_FALSE(outcome.message) << outcome.message.value_or(QString()).toStdString();
    ASSERT_TRUE(outcome.invitation);
    ASSERT_EQ(outcome.invitation->projects.size(), 1);
    EXPECT_EQ(outcome.invitation->projects.first().identity(), ownIdentity);
    EXPECT_EQ(outcome.invitation->projects.first().projectName, QStringLiteral("Hiša Novak"));
    // The closing reload shows the project in the team.
    ASSERT_TRUE(dialog->state().adminSnapshot());
    // One project came with the seed and one through the invitation, which makes two.
    QStringList inTeam;
    for (const ViewerTeamProjectRef &project : dialog->state().adminSnapshot()->projects)
        inTeam.append(project.identity());
    EXPECT_EQ(inTeam.size(), 2);
    EXPECT_TRUE(inTeam.contains(ownIdentity));

    // Another owner's project outside the team is refused for an invitation and for a change of one.
    ViewerTeamProjectRef foreign;
    // The project does exist in the cloud, published above by its owner, so the refusal is not
    // about a missing project.
    foreign.ownerId = tina;
    foreign.projectId = QStringLiteral("project-9");
    foreign.projectName = QStringLiteral("Hiša Novak");
    EXPECT_EQ(failureOf(teams->invite(teamId, QStringLiteral("cene@example.com"), { foreign })),
        std::optional(ViewerTeamFailure::invalidInput));
    // The list pairs a permitted project with the foreign one: a single entry that is not allowed
    // refuses the whole change.
    EXPECT_EQ(failureOf(teams->updateInvitation(*outcome.invitation, { outcome.invitation->projects.first(), foreign })),
        std::optional(ViewerTeamFailure::invalidInput));
    // Loaded afresh through the gateway rather than read from the dialog, so it shows what the
    // server holds after both refusals: still two projects.
    const ViewerTeamAdminSnapshot after = awaitBlocking(teams->loadAdmin(teamId));
    EXPECT_EQ(after.projects.size(), 2);
    delete dialog.data();
}

} // namespace
