// Teams through the real main window and cloud service against the loopback back end: an owner
// shares a project with a second account by an invitation sent from the team dialog of the owner's
// window; the invitee's window, started with the
// link from the back end's outbox, shows the invitation box and the targeted dialog, and after the
// acceptance opens the project read-only, reloads it at a new revision and closes it once the access
// is withdrawn.

#include "cloud/viewer_direct_upload.h"
#include "devcloud/dev_cloud_server.h"
#include "src/team_dialogs/viewer_team_dialog.h"
#include "src/team_dialogs/viewer_team_invitation_pages.h"
#include "src/teams/viewer_cloud_teams.h"
#include "src/workspace/viewer_page.h"
#include "src/workspace/viewer_page_teams_section.h"
#include "src/workspace/zorvel_viewer_app.h"
#include "tests/support/jpeg_photo_fixture.h"
#include "tests/support/package_fixture_builder.h"
#include "tests/support/screen_capture.h"
#include "tests/support/screenshot_path.h"
#include "tests/workspace/dev_cloud_demo_fixture.h"
#include "tests/workspace/page_test_support.h"
#include "tests/workspace/viewer_page_test_access.h"

#include <QCryptographicHash>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using Access = ZorvelViewerPageTestAccess;

namespace {

// Runs real application windows on cloud services signed in to one local server and checks what
// each window shows as teams, invitations and shared projects change. A test starts a service,
// puts a team side on it, builds a window from the service started last, then polls the page's
// state and widgets until they agree. Calls made straight on a team gateway or service play the
// other account, so one test can hold both ends of an invitation. The order matters: sign-in and
// team side come before the window, and a request log or counter is read before the refresh it is
// meant to measure.
const QString kInviteeEmail = QStringLiteral("povabljenec@zorvel.test");
const QString kInviteePassword = QStringLiteral("povabljenec-geslo-1");

class ViewerPageTeamsEndToEndTest : public DevCloudSeededDemoFixture
{
protected:
    // Gives a service's team gateway, looking for a team side already on the service before making
    // one, so a second call for the same service does not add another. Tests also call it just for
    // that effect, before they take the window's gateways from the service.
    static ViewerTeamService &teamsOf(ViewerCloudService &cloud)
    {
        ViewerCloudTeams *teams = ViewerCloudTeams::of(cloud);
        if (!teams)
            teams = new ViewerCloudTeams(cloud);
        return teams->teamGateway();
    }

    // The viewer's window over the service started last, with its team side, shown at 1400 × 900;
    // started with the link of `invitationId` when given.
    std::unique_ptr<ZorvelViewerApp> showWindowOverLastService(std::optional<QString> invitationId = std::nullopt) const
    {
        ZorvelViewerApp::Values values;
        values.showLaunchIntro = false;
        values.invitationId = std::move(invitationId);
        // Whatever service was started last goes into the window, so the wanted account has to
        // sign in after any other account of the test. The gateways on the next line are taken
        // from the same service, which keeps the cloud library and the teams on one session.
        values.cloudService = services.back();
        values.teamGateways = ViewerPageTeamGateways::ofCloud(services.back());
        auto app = std::make_unique<ZorvelViewerApp>(std::move(values));
        app->resize(1400, 900);
        app->show();
        return app;
    }

    QStringList sharedFolders(const QString &folder) const
    {
        // Yields bare names of directories lying directly in the folder, not paths and not files.
        // A folder that does not exist gives an empty list as well, so an empty result is proof of
        // cleaning up only where a non-empty one was seen before.
        return QDir(folder).entryList({ QStringLiteral("zorvel-shared-*") }, QDir::Dirs);
    }
};

// Three services take part: one of the owner's without a window, for direct calls throughout the
// test, a second one of the owner's inside a window, and the invitee's. Keeping the first apart
// lets the test publish a revision and withdraw the access long after the owner's window has
// closed.
TEST_F(ViewerPageTeamsEndToEndTest, AnInvitationFromTheOutboxLeadsToTheSharedProjectReadOnlyUntilItsAccessEnds)
{
    ScopedEnvironmentVariable reducedMotion { "ZORVEL_VIEWER_REDUCED_MOTION", "1" };
    const QString temporary = root.path() + QStringLiteral("/tmp");
    QDir().mkpath(temporary);
    // Qt takes its temporary folder from TMPDIR on Unix, so the shared folders counted below lie
    // under this test's own root and leftovers of other runs cannot change the counts. The folder
    // is created first because a temporary directory is not made inside a parent that is missing.
    ScopedEnvironmentVariable tmp { "TMPDIR", QFile::encodeName(temporary) };
    const QString inviteeId = server->addUser(kInviteeEmail, kInviteePassword);

    // The owner creates a team and adds the house.
    ViewerCloudService &owner = startSignedIn(demo.email, demo.password);
    ViewerTeamService &ownerTeams = teamsOf(owner);
    const ViewerCloudLibrary library = awaitBlocking(owner.loadLibrary());
    std::optional<ViewerCloudProject> house;
    for (const ViewerCloudProject &project : library.projects)
        if (project.projectId == kHouse)
            house = project;
    // Stops the test when the library does not hold the house, because the optional is
    // dereferenced from here on: for its owner's id, its name and, near the end, as the project a
    // new revision is published to.
    ASSERT_TRUE(house);
    const ViewerTeam team = awaitBlocking(ownerTeams.createTeam(QStringLiteral("Ekipa Gradbišče")));
    const ViewerTeamProjectRef reference { house->latest.userId, kHouse, house->projectName, std::nullopt };
    // The same reference serves three times: to attach the house here, to form the key of its row
    // on the invite page, and to withdraw the access at the end. They have to name the same owner
    // and project, or the last step would leave the invitee's access as it was.
    awaitBlocking(ownerTeams.attachProject(team.id, reference));
    QUrl link;
    // Connected before the dialog sends anything, since a signal emitted earlier would be lost.
    // Mail to another address is ignored, so the link stays invalid until the invitee's own
    // arrives, which is what the wait after the owner's window looks for.
    QObject::connect(server.get(), &DevCloudServer::teamInvitationSent, server.get(),
        [&](const QString &email, const QUrl &sent) {
            if (email == kInviteeEmail)
                link = sent;
        });

    // The owner's window (its own service, disposed with the window): the top bar's teams button opens
    // the team dialog, whose invite page invites the second account to the house.
    QString invitedId;
    {
        teamsOf(startSignedIn(demo.email, demo.password));
        std::shared_ptr<ViewerCloudService> ownerService = services.back();
        ZorvelViewerApp::Values ownerValues;
        ownerValues.showLaunchIntro = false;
        ownerValues.cloudService = ownerService;
        ownerValues.teamGateways = ViewerPageTeamGateways::ofCloud(ownerService);
        auto ownerApp = std::make_unique<ZorvelViewerApp>(std::move(ownerValues));
        ownerApp->resize(1400, 900);
        ownerApp->show();
        ZorvelViewerPageState &ownerState = static_cast<ZorvelViewerPage *>(ownerApp->page())->state();
        QToolButton *teamsButton = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            teamsButton = ownerApp->findChild<QToolButton *>(QStringLiteral("viewer-teams-button"));
            return teamsButton && teamsButton->isVisible() && teamsButton->isEnabled() && !ownerState.busy();
        }));
        QTest::mouseClick(teamsButton, Qt::LeftButton);
        ViewerTeamDialog *ownerDialog = nullptr;
        // Finds a widget of the dialog only while a user could really click it: visible, enabled,
        // not wholly clipped or scrolled away, and with the dialog idle. It searches anew at each
        // call, so a page rebuilt between two steps leaves no old pointer in use. The dialog is
        // captured by reference, so the function can be defined while that pointer is still null
        // and then simply gives null.
        const auto ownerFind = [&](const QString &name) -> QWidget * {
            QWidget *found = ownerDialog ? ownerDialog->findChild<QWidget *>(name) : nullptr;
            return found && found->isVisible() && found->isEnabled() && !found->visibleRegion().isEmpty()
                    && !ownerDialog->state().isBusy()
                ? found
                : nullptr;
        };
        ASSERT_TRUE(waitUntil([&] {
            ownerDialog = ownerApp->findChild<ViewerTeamDialog *>();
            return ownerDialog && ownerDialog->isVisible();
        }));
        // The key holds the id of the team created above, so the click cannot land on another team
        // of the account. Each page change that follows has the same form: wait until the next
        // page's widget can be clicked, then fetch it again for the click.
        ASSERT_TRUE(waitUntil([&] { return ownerFind(QStringLiteral("team-open:") + team.id); }));
        QTest::mouseClick(ownerFind(QStringLiteral("team-open:") + team.id), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return ownerFind(QStringLiteral("team-invite")); }));
        QTest::mouseClick(ownerFind(QStringLiteral("team-invite")), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return ownerFind(QStringLiteral("team-recipient")); }));
        settle();
        EXPECT_EQ(ownerDialog->state().title(), QStringLiteral("Povabi člana"));
        auto *recipients = qobject_cast<QPlainTextEdit *>(ownerFind(QStringLiteral("team-recipient")));
        ASSERT_NE(recipients, nullptr);
        EXPECT_EQ(recipients->accessibleName(), QStringLiteral("E-poštni naslovi sodelavcev"));
        recipients->setFocus();
        QTest::keyClicks(recipients, kInviteeEmail);
        auto *projects = qobject_cast<QListView *>(ownerFind(QStringLiteral("team-invite-projects")));
        ASSERT_NE(projects, nullptr);
        auto *projectRows = qobject_cast<ViewerTeamInviteProjectModel *>(projects->model());
        ASSERT_NE(projectRows, nullptr);
        // The projects are rows of a model, not widgets, so a row cannot be found by object name
        // as the buttons are. The model turns the key into a row number, and a negative one ends
        // the test before it is used as an index.
        const int houseRow = projectRows->rowOfKey(QStringLiteral("team-invite-project:") + reference.identity());
        ASSERT_GE(houseRow, 0);
        // The click goes to the viewport because that is the widget of a list view which receives
        // mouse events, and visualRect gives the row's place in the viewport's coordinates.
        QTest::mouseClick(projects->viewport(), Qt::LeftButton, {}, projects->visualRect(projectRows->index(houseRow)).center());
        settle();
        EXPECT_EQ(projectRows->data(projectRows->index(houseRow), Qt::CheckStateRole).toInt(), Qt::Checked);
        EXPECT_EQ(ownerDialog->findChild<QLabel *>(QStringLiteral("team-invite-selected-count"))->text(),
            QStringLiteral("Izbrano: 1 projekt"));
        ownerApp->grab().save(screenshotPath(root.path(), QStringLiteral("teams-invite-page.png")));
        QTest::mouseClick(ownerFind(QStringLiteral("team-invite-review")), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return ownerFind(QStringLiteral("team-invite-send")); }));
        // The review page is compared as whole lists, not by searching for one entry, so a
        // recipient or project listed twice or added by mistake fails too. The text after the
        // project's name says that the access has no time limit.
        QStringList reviewed;
        for (QLabel *label : ownerDialog->findChildren<QLabel *>(QStringLiteral("team-invite-review-recipient")))
            reviewed.append(label->text());
        EXPECT_EQ(reviewed, QStringList { kInviteeEmail });
        QStringList reviewedProjects;
        for (QLabel *label : ownerDialog->findChildren<QLabel *>(QStringLiteral("team-invite-review-project")))
            reviewedProjects.append(label->text());
        EXPECT_EQ(reviewedProjects, QStringList { house->projectName + QStringLiteral(" · brez časovne omejitve") });
        QTest::mouseClick(ownerFind(QStringLiteral("team-invite-send")), Qt::LeftButton);
        // The results page: one row for the invitee, issued and mailed.
        QWidget *result = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            result = ownerFind(QStringLiteral("team-invite-result:") + kInviteeEmail);
            return result && ownerFind(QStringLiteral("team-invite-result-detail:") + kInviteeEmail);
        }));
        settle();
        // Searched again because the results page may have been rebuilt while the events settled,
        // which would leave the pointer from the wait dangling.
        result = ownerDialog->findChild<QWidget *>(QStringLiteral("team-invite-result:") + kInviteeEmail);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(ownerDialog->findChild<QLabel *>(QStringLiteral("team-invite-results-count"))->text(),
            QStringLiteral("1 od 1 prejemnika obdelan"));
        QStringList rows;
        for (QLabel *label : result->findChildren<QLabel *>())
            rows.append(label->text());
        EXPECT_TRUE(rows.contains(kInviteeEmail)) << rows.join(u'|').toStdString();
        EXPECT_TRUE(rows.contains(QStringLiteral("Povabilo je pripravljeno in na voljo v Viewerju.")))
            << rows.join(u'|').toStdString();
        EXPECT_TRUE(rows.contains(QStringLiteral("Sprejem: Vabljen"))) << rows.join(u'|').toStdString();
        EXPECT_TRUE(rows.contains(house->projectName)) << rows.join(u'|').toStdString();
        // The expected text says that the mail server accepted the invitation and that its arrival
        // in the inbox is not confirmed yet. The check after it wants the label for a further
        // message to be absent altogether, not merely empty.
        EXPECT_EQ(result->findChild<QLabel *>(QStringLiteral("team-invite-result-mail"))->text(),
            QStringLiteral("Poštni strežnik je povabilo sprejel; prejem v nabiralnik še ni potrjen."));
        EXPECT_EQ(result->findChild<QLabel *>(QStringLiteral("team-invite-result-message")), nullptr);
        ASSERT_EQ(ownerDialog->state().outcomes().size(), 1);
        ASSERT_TRUE(ownerDialog->state().outcomes().first().invitation);
        // Kept outside the block because the dialog and its outcomes go with the owner's window,
        // while the id is compared with the mailed link afterwards.
        invitedId = ownerDialog->state().outcomes().first().invitation->id;
        ownerApp->grab().save(screenshotPath(root.path(), QStringLiteral("teams-invite-results.png")));
        QTest::mouseClick(ownerFind(QStringLiteral("team-done")), Qt::LeftButton);
        // Waits for the dialog to close and for the team refresh to end, so that the window is not
        // destroyed at the end of this block with a refresh still running.
        ASSERT_TRUE(waitUntil([&] { return !Access::teamDialogOpen(ownerState) && !ownerState.teamRefreshRunning(); }));
    }
    ASSERT_TRUE(waitUntil([&] { return link.isValid(); }));
    // Takes what follows the last slash of the link's path: a path ending in /abc gives abc. The
    // comparison below puts the dialog's id in lower case first, as the link is expected to carry
    // it that way.
    const QString invitationId = link.path().section(u'/', -1);
    ASSERT_EQ(invitationId, invitedId.toLower());

    // The invitee's window, started with the link, signed in already.
    ViewerCloudService &invitee = startSignedIn(kInviteeEmail, kInviteePassword);
    // The reference itself is not needed. The call is there for its effect: the team side has to
    // be on the service before the gateways are taken from it below.
    [[maybe_unused]] ViewerTeamService &inviteeTeams = teamsOf(invitee);
    std::shared_ptr<ViewerCloudService> inviteeService = services.back();
    ZorvelViewerApp::Values values;
    values.showLaunchIntro = false;
    values.invitationId = invitationId;
    values.cloudService = inviteeService;
    values.teamGateways = ViewerPageTeamGateways::ofCloud(inviteeService);
    // A gateway that is missing is reported here at once, rather than as a long wait later for a
    // dialog or a project that could never appear.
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
    // Still true while the targeted dialog is open. After the click on its last button the test
    // waits for this to turn false before it looks at the project, because opening the project
    // follows the end of the invitation.
    EXPECT_TRUE(state.openingInvitation());
    app->grab().save(screenshotPath(root.path(), QStringLiteral("teams-targeted-dialog.png")));
    // Accepted in the targeted dialog; its "Odpri projekt" opens the one shared project after the dialog.
    ASSERT_TRUE(waitUntil([&] {
        auto *accept = dialog->findChild<QPushButton *>(QStringLiteral("team-target-invitation-accept"));
        return !dialog->state().isBusy() && accept && accept->isVisible();
    }));
    // Accepting replaces the dialog's content without closing it, so the next wait is for a
    // different button in the same dialog, again with the dialog idle.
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
    // No single condition is enough: the working copy may already name the project while its
    // opening is still under way. The test goes on only when the project is set, the home screen
    // is gone, and neither general work nor the opening of a shared project is left.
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
    // The working copy can still hold the house from the first opening, so its presence alone
    // would not show that the click worked. Leaving the home screen shows that, and the image
    // bytes show that the content is there as well.
    ASSERT_TRUE(waitUntil([&] {
        return state.workingCopy().sharedProject && !state.showingHome() && !state.busy() && state.workingCopy().imageBytes;
    }));
    settle();
    bool labelled = false;
    for (QLabel *label : app->findChildren<QLabel *>())
        labelled = labelled || (label->isVisible() && label->text() == QStringLiteral("Ekipa Gradbišče · Skupni projekt · Samo ogled"));
    EXPECT_TRUE(labelled);
    // The label only says that the project is for viewing; this asks the page itself and expects
    // it to refuse editing. The next check wants a single shared folder although the house was
    // opened twice, from the dialog and from its card, so a second opening must not leave another
    // behind.
    EXPECT_FALSE(state.requireEditAccess());
    EXPECT_EQ(sharedFolders(temporary).size(), 1);
    app->grab().save(screenshotPath(root.path(), QStringLiteral("teams-read-only-tab.png")));

    // A new revision of the house: the next refresh reloads the tab and marks it new.
    const QString file = fixtures::writeProjectPackage(root.path(), QStringLiteral("hisa-nova.zorvel"), kHouse,
        house->projectName, fixtures::colouredJpegPhotos(4, QStringLiteral("nova-")));
    // The package is read back for its size and its SHA-256 in lower-case hex. The hash is
    // published with the revision and is then the mark by which the invitee's window is seen to
    // hold this revision.
    QFile package(file);
    ASSERT_TRUE(package.open(QIODevice::ReadOnly));
    const QByteArray bytes = package.readAll();
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    awaitBlocking(owner.publishPackage(bytes.size(), file, *house, Timestamp::now(), sha));
    Access::tickCloudRefresh(state);
    // The old revision is also a shared project, so the wait compares the hash. Checking only that
    // a project is open would succeed at once, before the refresh had fetched anything.
    ASSERT_TRUE(waitUntil([&] {
        return state.workingCopy().sharedProject && state.workingCopy().sharedProject->project().backup.sha256 == sha
            && !state.busy() && !state.openingSharedProjectKey();
    }));
    // Two identities are in use: the notifications are keyed by that of the project reference, the
    // widgets of the section by that of the shared project around it. The copy taken before the
    // refresh supplies both, so it does not matter that the page's list may have been replaced
    // since.
    ASSERT_TRUE(waitUntil([&] { return state.teamNotifications().updated().contains(shared.project.identity()); }));
    state.showSharedProjects();
    ASSERT_TRUE(waitUntil([&] {
        auto *mark = app->findChild<QLabel *>(QStringLiteral("shared-project-unread-") + shared.identity());
        return mark && mark->isVisible() && mark->text() == QStringLiteral("Nova različica");
    }));
    // The reload may need a folder for the new revision while the old one still exists, so the
    // count is waited for and not checked at once. It has to come back to one.
    ASSERT_TRUE(waitUntil([&] { return sharedFolders(temporary).size() == 1; }));
    app->grab().save(screenshotPath(root.path(), QStringLiteral("teams-top-bar-badges.png")));

    // The owner withdraws the access: the refresh after closes the tab.
    awaitBlocking(ownerTeams.setProjectAccess(team.id, inviteeId, reference, false));
    // The false in the call above takes the house from this one member; the team and the invitee's
    // membership are not touched. The tab therefore has to close because of the project's access,
    // not because the team is gone.
    Access::tickCloudRefresh(state);
    ASSERT_TRUE(waitUntil([&] { return !state.workingCopy().sharedProject && state.showingHome(); }));
    ASSERT_TRUE(waitUntil([&] { return sharedFolders(temporary).isEmpty(); }));

    // Closing the window leaves no shared folder.
    app.reset();
    settle();
    EXPECT_TRUE(sharedFolders(temporary).isEmpty());
}

} // namespace

// An invitation addressed to the user names the account that issued it: on the cards of "Povabila
// zate", reached from the shared section of the home screen, and on the card of a window started
// with the invitation's link. The card of the list never shows the user's own address.
TEST_F(ViewerPageTeamsEndToEndTest, AnInvitationForTheUserNamesWhoIssuedItNeverTheirOwnAddress)
{
    ScopedEnvironmentVariable reducedMotion { "ZORVEL_VIEWER_REDUCED_MOTION", "1" };
    // Besides the colleague's seeded invitation (issued by the team's owner), one that an
    // administrator of another of the colleague's teams issues through the procedure.
    const QString colleagueEmail = QStringLiteral("kolega@zorvel.test");
    const QString administratorEmail = QStringLiteral("skrbnica@zorvel.test");
    const QString administratorId = server->addUser(administratorEmail, QStringLiteral("skrbnica-geslo-1"));
    const QString colleagueId = server->userIdOf(colleagueEmail);
    const QString otherTeam = server->addTeam(colleagueId, QStringLiteral("Ekipa Breg"));
    // The administrator issues the invitation but the colleague owns the team. A card that named
    // the team's owner instead of the issuer would show the colleague on both invitations, and
    // only this second one reveals the mistake.
    server->addTeamMember(otherTeam, administratorId, QStringLiteral("admin"));
    server->addTeamProject(otherTeam, colleagueId, QStringLiteral("skupni-objekt"));
    const ViewerTeamProjectRef shared { colleagueId, QStringLiteral("skupni-objekt"), QStringLiteral("Skupni objekt"), std::nullopt };
    // This sign-in makes the administrator's service the last one started. The demo account
    // therefore signs in again before each window below; without that, the window would open as
    // the administrator.
    const ViewerTeamInvitation issued = awaitBlocking(
        teamsOf(startSignedIn(administratorEmail, QStringLiteral("skrbnica-geslo-1"))).invite(otherTeam, demo.email, { shared }));
    const QList<QPair<QString, QString>> issuers { { kDevCloudDemoInvitationId, colleagueEmail },
        { issued.id, administratorEmail } };
    // Collects the labels at any depth of the card, hidden ones included, so the check for the
    // user's own address also covers text that is not on the screen.
    const auto cardTexts = [](QWidget *card) {
        QStringList texts;
        for (QLabel *label : card->findChildren<QLabel *>())
            texts.append(label->text());
        return texts;
    };

    {
        teamsOf(startSignedIn(demo.email, demo.password));
        const std::unique_ptr<ZorvelViewerApp> app = showWindowOverLastService();
        ZorvelViewerPageState &state = static_cast<ZorvelViewerPage *>(app->page())->state();
        // The shown one of a key: a rebuilt section may leave a hidden one until it is deleted.
        const auto shown = [&app]<typename T>(T *, const QString &key) -> T * {
            // The unnamed pointer argument serves only to tell the type: passing a null
            // QToolButton pointer searches for tool buttons. A plain findChild could return the
            // hidden leftover, whose click would do nothing useful.
            for (T *widget : app->findChildren<T *>(key))
                if (widget->isVisible())
                    return widget;
            return nullptr;
        };
        // The shared section opened by its header, as the user would.
        QToolButton *section = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            section = shown(section, QStringLiteral("home-section-teams-toggle"));
            return section && state.teamOverview() && !state.busy() && !state.teamRefreshRunning();
        }));
        // The header is a toggle, so clicking a section that is already open would close it and
        // hide the invitations button waited for next.
        if (!section->isChecked())
            QTest::mouseClick(section, Qt::LeftButton);
        // Notices wait while the pointer rests on the home screen's content (a display's own pointer
        // may): it goes to the top bar.
        QCursor::setPos(app->mapToGlobal(QPoint(app->width() / 2, 4)));
        // The line above moves the display's pointer and takes global coordinates; this one sends
        // the move to the window in the window's own. At a width of 1400 both mean the point (700,
        // 4), so the window learns of the move even where the platform does not move a real
        // pointer.
        QTest::mouseMove(app.get(), QPoint(app->width() / 2, 4));
        QPushButton *review = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            review = shown(review, QStringLiteral("home-team-invitations"));
            return review && !state.busy() && !state.teamRefreshRunning();
        }));
        // Two are expected: the seeded invitation and the one the administrator has just issued.
        EXPECT_EQ(review->text(), QStringLiteral("Povabila za tvojo ekipo: 2 · Preglej"));
        QTest::mouseClick(review, Qt::LeftButton);
        ViewerTeamDialog *dialog = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            dialog = app->findChild<ViewerTeamDialog *>();
            if (!dialog || !dialog->isVisible() || dialog->state().isBusy())
                return false;
            // The dialog can be visible and idle before its cards are, so the wait ends only when
            // the card of each expected invitation is shown. The loop after it can then use the
            // cards without a null check.
            for (const auto &[id, issuer] : issuers) {
                QWidget *card = dialog->findChild<QWidget *>(QStringLiteral("team-invitation-card:") + id);
                if (!card || !card->isVisible())
                    return false;
            }
            return true;
        }));
        settle();
        for (const auto &[id, issuer] : issuers) {
            SCOPED_TRACE(issuer.toStdString());
            QWidget *card = dialog->findChild<QWidget *>(QStringLiteral("team-invitation-card:") + id);
            const QStringList texts = cardTexts(card);
            EXPECT_TRUE(texts.contains(QStringLiteral("Od: ") + issuer)) << texts.join(u'|').toStdString();
            // Searches inside each text and ignores case, so the address is also caught behind a
            // prefix or in another spelling of its letters.
            for (const QString &text : texts)
                EXPECT_FALSE(text.contains(demo.email, Qt::CaseInsensitive)) << text.toStdString();
        }
        app->grab().save(screenshotPath(root.path(), QStringLiteral("teams-invitations-for-you.png")));
    }

    // The window the link starts: the targeted card names the colleague above the recipient.
    teamsOf(startSignedIn(demo.email, demo.password));
    const std::unique_ptr<ZorvelViewerApp> app = showWindowOverLastService(kDevCloudDemoInvitationId);
    ViewerTeamDialog *dialog = nullptr;
    QWidget *card = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        dialog = app->findChild<ViewerTeamDialog *>();
        // The targeted card has a fixed key without the invitation's id, unlike the cards of the
        // list. The dialog is looked up again at each poll because it may not exist yet when the
        // window has just been shown.
        card = dialog ? dialog->findChild<QWidget *>(QStringLiteral("team-target-invitation")) : nullptr;
        return card && card->isVisible() && !dialog->state().isBusy();
    }));
    settle();
    card = dialog->findChild<QWidget *>(QStringLiteral("team-target-invitation"));
    ASSERT_NE(card, nullptr);
    const QStringList texts = cardTexts(card);
    EXPECT_TRUE(texts.contains(QStringLiteral("Od: ") + colleagueEmail)) << texts.join(u'|').toStdString();
    // Here the user's own address is expected, as the recipient after "Za:", whereas the cards of
    // the list must not contain it.
    EXPECT_TRUE(texts.contains(QStringLiteral("Za: ") + demo.email)) << texts.join(u'|').toStdString();
    app->grab().save(screenshotPath(root.path(), QStringLiteral("teams-targeted-invitation.png")));
}

// A window started signed out: a sign-in followed at once by the teams section lists the teams
// and the shared project, without a word of a changed account.
TEST_F(ViewerPageTeamsEndToEndTest, AFirstSignInIsFollowedAtOnceByTheTeamsOfTheAccount)
{
    ScopedEnvironmentVariable reducedMotion { "ZORVEL_VIEWER_REDUCED_MOTION", "1" };
    ViewerCloudService &signedOut = startService();
    // The team side is put on the service while nobody is signed in, so the window has its
    // gateways from the start and must pick up the account later by itself.
    new ViewerCloudTeams(signedOut);
    std::shared_ptr<ViewerCloudService> cloud = services.back();
    ZorvelViewerApp::Values values;
    values.showLaunchIntro = false;
    values.cloudService = cloud;
    values.teamGateways = ViewerPageTeamGateways::ofCloud(cloud);
    ASSERT_TRUE(values.teamGateways.teams);
    auto app = std::make_unique<ZorvelViewerApp>(std::move(values));
    app->resize(1400, 900);
    app->show();
    ZorvelViewerPageState &state = static_cast<ZorvelViewerPage *>(app->page())->state();
    ASSERT_TRUE(waitUntil([&] { return !state.busy(); }));
    EXPECT_FALSE(state.account());

    awaitBlocking(signedOut.signIn(demo.email, demo.password));
    // Asked for directly after the sign-in, with no wait for the page to settle in between. That
    // is the case under test: the page may still be taking in the new account when the teams are
    // requested.
    state.showSharedProjects();
    ASSERT_TRUE(waitUntil([&] { return state.account() && state.account()->isVerified() && !state.teamRefreshRunning(); }));
    EXPECT_FALSE(state.teamError()) << state.teamError().value_or(QString()).toStdString();
    ASSERT_TRUE(state.teamOverview());
    QStringList teams;
    for (const ViewerTeam &team : state.teamOverview()->teams)
        teams.append(team.name);
    EXPECT_TRUE(teams.contains(QStringLiteral("Ekipa Kolega"))) << teams.join(u'|').toStdString();
    QStringList shared;
    for (const ViewerTeamSharedProject &project : state.sharedProjects())
        shared.append(project.project.projectId);
    // The comparison is with the whole list, so a project listed twice by the sign-in and the
    // section each loading the teams would fail here.
    EXPECT_EQ(shared, QStringList { QStringLiteral("skupni-objekt") });
    settle();
    app->grab().save(screenshotPath(root.path(), QStringLiteral("teams-after-first-sign-in.png")));
    captureScreenIfAsked(QStringLiteral("teams-after-first-sign-in.png"));
}

// An idle, signed-in window's refreshes: one session check for each, the check of the account's
// access (due at every refresh here) included with all its team calls, and its read-only procedures
// on the shared connection rather than one closed connection each.
TEST_F(ViewerPageTeamsEndToEndTest, ARefreshChecksTheSessionOnceAndKeepsItsReadsOnTheSharedConnection)
{
    ScopedEnvironmentVariable reducedMotion { "ZORVEL_VIEWER_REDUCED_MOTION", "1" };
    ViewerCloudProjectSettings settings = projectSettings();
    // With a freshness of zero, an earlier check does not count as recent at the next refresh. The
    // 2000 ms on the next line let the calls of one refresh share a single confirmation, which is
    // how one session request can serve them together.
    settings.timings.sessionCheckFreshness = std::chrono::milliseconds(0);
    settings.timings.sessionCheckShared = std::chrono::milliseconds(2000);
    ViewerCloudService &cloud = startSignedIn(demo.email, demo.password, settings);
    new ViewerCloudTeams(cloud);
    const std::unique_ptr<ZorvelViewerApp> app = showWindowOverLastService();
    ZorvelViewerPageState &state = static_cast<ZorvelViewerPage *>(app->page())->state();
    // Also asks for a loaded library and a team overview, so that the first measured refresh does
    // not overlap with the window's initial loading and count its requests.
    const auto idle = [&] {
        return state.account() && !state.busy() && !state.teamRefreshRunning() && state.teamOverview()
            && Access::account(state).cloudLibraryLoaded && !Access::account(state).cloudLibraryLoading;
    };
    ASSERT_TRUE(waitUntil(idle));
    settle();

    constexpr int kRefreshes = 10;
    // Stays invalid until the first refresh has ended, so the first pass does not wait. It is
    // restarted after each refresh has settled, and the pause is measured from there.
    QElapsedTimer sinceRefresh;
    for (int refresh = 0; refresh < kRefreshes; ++refresh) {
        SCOPED_TRACE(refresh);
        // Refreshes as far apart as the timer keeps them: the last one's confirmation has lapsed.
        if (sinceRefresh.isValid())
            QTest::qWait(int(std::max<qint64>(0, settings.timings.sessionCheckShared.count() - sinceRefresh.elapsed())) + 50);
        // Cleared right before the refresh, so the counts below belong to this one pass and not to
        // the ones before.
        server->clearLog();
        Access::tickCloudRefresh(state);
        // Just after the tick the page may still look idle because nothing has begun. Seeing the
        // three kinds of request first proves that the refresh is under way, and only then does
        // waiting for idle mean that it has ended.
        ASSERT_TRUE(waitUntil([&] {
            return !server->requestsTo(QStringLiteral("/rest/v1/rpc/viewer_team_list")).isEmpty()
                && !server->requestsTo(QStringLiteral("/rest/v1/rpc/viewer_team_shared_projects")).isEmpty()
                && !server->requestsTo(QStringLiteral("/rest/v1/zorvel_project_backups")).isEmpty();
        }));
        ASSERT_TRUE(waitUntil(idle));
        settle();
        sinceRefresh.start();
        EXPECT_EQ(server->requestsTo(QStringLiteral("/auth/v1/user")).size(), 1);
        int reads = 0;
        for (const DevCloudRequest &request : server->requestsTo(QStringLiteral("/rest/v1/rpc/"))) {
            // The last part of the path is the procedure's name: /rest/v1/rpc/viewer_team_list
            // gives viewer_team_list. Procedures that do more than read are passed over, as the
            // rule about the shared connection is not asked of them.
            const QString procedure = request.path.section(QLatin1Char('/'), -1);
            if (!viewerProcedureOnlyReads(procedure))
                continue;
            ++reads;
            EXPECT_NE(request.header("Connection").toLower(), "close") << procedure.toStdString();
        }
        // Without a lower limit the loop above would also pass when it met no reading procedure at
        // all.
        EXPECT_GE(reads, 2);
    }
}

// A signed-in window whose back end goes away mid-session: its next refreshes fail quietly as an
// unavailable library (the test main fails on Qt's warning of a reply ended twice).
TEST_F(ViewerPageTeamsEndToEndTest, RefreshesWhileTheBackEndIsGoneFailQuietly)
{
    ScopedEnvironmentVariable reducedMotion { "ZORVEL_VIEWER_REDUCED_MOTION", "1" };
    ViewerCloudService &cloud = startSignedIn(demo.email, demo.password);
    new ViewerCloudTeams(cloud);
    const std::unique_ptr<ZorvelViewerApp> app = showWindowOverLastService();
    ZorvelViewerPageState &state = static_cast<ZorvelViewerPage *>(app->page())->state();
    // Does not ask for a loaded library, unlike the first wait below. Once the server has stopped,
    // the library is expected to be unloaded, and a condition that needed it would never come
    // true.
    const auto settled = [&] {
        return state.account() && !state.busy() && !state.teamRefreshRunning()
            && !Access::account(state).cloudLibraryLoading;
    };
    ASSERT_TRUE(waitUntil([&] { return settled() && Access::account(state).cloudLibraryLoaded; }));
    settle();

    server->stop();
    // The second pass starts from a library that has already failed, so it covers a refresh after
    // a failure as well as the first loss of the server.
    for (int refresh = 0; refresh < 2; ++refresh) {
        SCOPED_TRACE(refresh);
        // Read before the tick. In the second pass the issue is already "unavailable" from the
        // first, so without a higher generation the wait could end before the new refresh had done
        // anything.
        const int teamGeneration = Access::teamRefreshGeneration(state);
        Access::tickCloudRefresh(state);
        ASSERT_TRUE(waitUntil([&] {
            return settled() && Access::teamRefreshGeneration(state) > teamGeneration
                && Access::account(state).cloudLoadIssue == ViewerCloudLoadIssue::unavailable;
        }));
        settle();
        // The failed refresh also takes back the loaded mark that was set before the server
        // stopped, while the account stays: losing the server must not sign the user out.
        EXPECT_FALSE(Access::account(state).cloudLibraryLoaded);
        EXPECT_TRUE(state.account());
    }
}
