// Teams through the real main window and cloud service against the loopback back end: an owner
// shares a project with a second account by an invitation; the invitee's window, started with the
// link from the back end's outbox, shows the invitation box and the targeted dialog, and after the
// acceptance opens the project read-only, reloads it at a new revision and closes it once the access
// is withdrawn.

#include "devcloud/dev_cloud_server.h"
#include "src/team_dialogs/viewer_team_dialog.h"
#include "src/teams/viewer_cloud_teams.h"
#include "src/workspace/viewer_page.h"
#include "src/workspace/viewer_page_teams_section.h"
#include "src/workspace/zorvel_viewer_app.h"
#include "tests/support/jpeg_photo_fixture.h"
#include "tests/support/package_fixture_builder.h"
#include "tests/support/screenshot_path.h"
#include "tests/workspace/dev_cloud_demo_fixture.h"
#include "tests/workspace/page_test_support.h"
#include "tests/workspace/viewer_page_test_access.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using Access = ZorvelViewerPageTestAccess;

namespace {

const QString kInviteeEmail = QStringLiteral("povabljenec@zorvel.test");
const QString kInviteePassword = QStringLiteral("povabljenec-geslo-1");

class ViewerPageTeamsEndToEndTest : public DevCloudSeededDemoFixture
{
protected:
    static ViewerTeamService &teamsOf(ViewerCloudService &cloud)
    {
        ViewerCloudTeams *teams = ViewerCloudTeams::of(cloud);
        if (!teams)
            teams = new ViewerCloudTeams(cloud);
        return teams->teamGateway();
    }

    QStringList sharedFolders(const QString &folder) const
    {
        return QDir(folder).entryList({ QStringLiteral("zorvel-shared-*") }, QDir::Dirs);
    }
};

TEST_F(ViewerPageTeamsEndToEndTest, AnInvitationFromTheOutboxLeadsToTheSharedProjectReadOnlyUntilItsAccessEnds)
{
    ScopedEnvironmentVariable reducedMotion { "ZORVEL_VIEWER_REDUCED_MOTION", "1" };
    const QString temporary = root.path() + QStringLiteral("/tmp");
    QDir().mkpath(temporary);
    ScopedEnvironmentVariable tmp { "TMPDIR", QFile::encodeName(temporary) };
    const QString inviteeId = server->addUser(kInviteeEmail, kInviteePassword);

    // The owner creates a team, adds the house and invites the second account.
    ViewerCloudService &owner = startSignedIn(demo.email, demo.password);
    ViewerTeamService &ownerTeams = teamsOf(owner);
    const ViewerCloudLibrary library = awaitBlocking(owner.loadLibrary());
    std::optional<ViewerCloudProject> house;
    for (const ViewerCloudProject &project : library.projects)
        if (project.projectId == kHouse)
            house = project;
    ASSERT_TRUE(house);
    const ViewerTeam team = awaitBlocking(ownerTeams.createTeam(QStringLiteral("Ekipa Gradbišče")));
    const ViewerTeamProjectRef reference { house->latest.userId, kHouse, house->projectName, std::nullopt };
    awaitBlocking(ownerTeams.attachProject(team.id, reference));
    QUrl link;
    QObject::connect(server.get(), &DevCloudServer::teamInvitationSent, server.get(),
        [&](const QString &email, const QUrl &sent) {
            if (email == kInviteeEmail)
                link = sent;
        });
    const ViewerTeamInvitation invitation = awaitBlocking(ownerTeams.invite(team.id, kInviteeEmail, { reference }));
    awaitBlocking(ownerTeams.sendInvitationEmail(invitation.id));
    ASSERT_TRUE(waitUntil([&] { return link.isValid(); }));
    const QString invitationId = link.path().section(u'/', -1);
    ASSERT_EQ(invitationId, invitation.id.toLower());

    // The invitee's window, started with the link, signed in already.
    ViewerCloudService &invitee = startSignedIn(kInviteeEmail, kInviteePassword);
    [[maybe_unused]] ViewerTeamService &inviteeTeams = teamsOf(invitee);
    std::shared_ptr<ViewerCloudService> inviteeService = services.back();
    ZorvelViewerApp::Values values;
    values.showLaunchIntro = false;
    values.invitationId = invitationId;
    values.cloudService = inviteeService;
    values.teamGateways = ViewerPageTeamGateways::ofCloud(inviteeService);
    ASSERT_TRUE(values.teamGateways.teams && values.teamGateways.download && values.teamGateways.validation);
    auto app = std::make_unique<ZorvelViewerApp>(std::move(values));
    app->resize(1400, 900);
    app->show();
    auto *page = static_cast<ZorvelViewerPage *>(app->page());
    ZorvelViewerPageState &state = page->state();

    // After the first frame the invitation opens the targeted team dialog over the invitation box.
    ViewerTeamDialog *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        dialog = app->findChild<ViewerTeamDialog *>();
        return dialog && dialog->isVisible();
    }));
    auto *box = app->findChild<QWidget *>(QStringLiteral("viewer-pending-team-invitation"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(state.openingInvitation());
    app->grab().save(screenshotPath(root.path(), QStringLiteral("teams-targeted-dialog.png")));
    // Accepted in the targeted dialog; its "Odpri projekt" opens the one shared project after the dialog.
    ASSERT_TRUE(waitUntil([&] {
        auto *accept = dialog->findChild<QPushButton *>(QStringLiteral("team-target-invitation-accept"));
        return !dialog->state().isBusy() && accept && accept->isVisible();
    }));
    dialog->findChild<QPushButton *>(QStringLiteral("team-target-invitation-accept"))->click();
    QPushButton *openAccepted = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        openAccepted = dialog->findChild<QPushButton *>(QStringLiteral("team-accepted-projects"));
        return !dialog->state().isBusy() && openAccepted && openAccepted->isVisible();
    }));
    EXPECT_EQ(openAccepted->text(), QStringLiteral("Odpri projekt"));
    app->grab().save(screenshotPath(root.path(), QStringLiteral("teams-accepted-dialog.png")));
    openAccepted->click();
    ASSERT_TRUE(waitUntil([&] { return !state.openingInvitation(); }));
    ASSERT_TRUE(waitUntil([&] {
        return state.workingCopy().sharedProject && !state.showingHome() && !state.busy() && !state.openingSharedProjectKey();
    }));
    EXPECT_EQ(state.workingCopy().sharedProject->project().project.projectId, kHouse);
    EXPECT_EQ(state.sharedProjects().size(), 1);
    settle();

    // The teams section lists the house; opened from its card it shows read-only.
    const ViewerTeamSharedProject shared = state.sharedProjects().first();
    EXPECT_EQ(shared.project.projectId, kHouse);
    state.showSharedProjects();
    settle();
    QWidget *card = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        card = app->findChild<QWidget *>(QStringLiteral("shared-project-") + shared.identity());
        return card && card->isVisible();
    }));
    app->grab().save(screenshotPath(root.path(), QStringLiteral("teams-section.png")));
    QTest::mouseClick(card, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        return state.workingCopy().sharedProject && !state.showingHome() && !state.busy() && state.workingCopy().imageBytes;
    }));
    settle();
    bool labelled = false;
    for (QLabel *label : app->findChildren<QLabel *>())
        labelled = labelled || (label->isVisible() && label->text() == QStringLiteral("Ekipa Gradbišče · Skupni projekt · Samo ogled"));
    EXPECT_TRUE(labelled);
    EXPECT_FALSE(state.requireEditAccess());
    EXPECT_EQ(sharedFolders(temporary).size(), 1);
    app->grab().save(screenshotPath(root.path(), QStringLiteral("teams-read-only-tab.png")));

    // A new revision of the house: the next refresh reloads the tab and marks it new.
    const QString file = fixtures::writeProjectPackage(root.path(), QStringLiteral("hisa-nova.zorvel"), kHouse,
        house->projectName, fixtures::colouredJpegPhotos(4, QStringLiteral("nova-")));
    QFile package(file);
    ASSERT_TRUE(package.open(QIODevice::ReadOnly));
    const QByteArray bytes = package.readAll();
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    awaitBlocking(owner.publishPackage(bytes.size(), file, *house, Timestamp::now(), sha));
    Access::tickCloudRefresh(state);
    ASSERT_TRUE(waitUntil([&] {
        return state.workingCopy().sharedProject && state.workingCopy().sharedProject->project().backup.sha256 == sha
            && !state.busy() && !state.openingSharedProjectKey();
    }));
    ASSERT_TRUE(waitUntil([&] { return state.teamNotifications().updated().contains(shared.project.identity()); }));
    state.showSharedProjects();
    ASSERT_TRUE(waitUntil([&] {
        auto *mark = app->findChild<QLabel *>(QStringLiteral("shared-project-unread-") + shared.identity());
        return mark && mark->isVisible() && mark->text() == QStringLiteral("Nova različica");
    }));
    ASSERT_TRUE(waitUntil([&] { return sharedFolders(temporary).size() == 1; }));
    app->grab().save(screenshotPath(root.path(), QStringLiteral("teams-top-bar-badges.png")));

    // The owner withdraws the access: the refresh after closes the tab.
    awaitBlocking(ownerTeams.setProjectAccess(team.id, inviteeId, reference, false));
    Access::tickCloudRefresh(state);
    ASSERT_TRUE(waitUntil([&] { return !state.workingCopy().sharedProject && state.showingHome(); }));
    ASSERT_TRUE(waitUntil([&] { return sharedFolders(temporary).isEmpty(); }));

    // Closing the window leaves no shared folder.
    app.reset();
    settle();
    EXPECT_TRUE(sharedFolders(temporary).isEmpty());
}

} // namespace
