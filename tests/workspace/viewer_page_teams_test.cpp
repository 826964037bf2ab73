// The page's team glue with fake team gateways: the team refresh, shared projects in tabs, the marks,
// the teams part of the home screen and the invitation road of the launch link.

#include "src/workspace/viewer_page.h"

#include "src/ovrik/viewer_ovrik_bridge_exception.h"
#include "src/ovrik/viewer_ovrik_bridge_result.h"
#include "src/team_dialogs/viewer_team_dialog.h"
#include "src/teams/viewer_team_notifications.h"
#include "src/workspace/viewer_page_frame.h"
#include "src/admin/viewer_cloud_administration.h"
#include "src/admin_dialogs/viewer_account_admin_dialog.h"
#include "src/admin_dialogs/viewer_admin_console.h"
#include "src/home/viewer_library_widgets.h"
#include "src/home/viewer_shared_projects_panel.h"
#include "src/look/viewer_loading.h"
#include "src/workspace/viewer_page_teams_section.h"
#include "tests/cloud/in_memory_key_value_store.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/fake_cloud_gateway.h"
#include "tests/support/fake_team_gateways.h"
#include "tests/support/jpeg_photo_fixture.h"
#include "tests/support/package_fixture_builder.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scoped_temporary_folder.h"
#include "tests/support/screen_capture.h"
#include "tests/workspace/cloud_page_test_support.h"
#include "tests/workspace/page_test_support.h"
#include "tests/workspace/viewer_page_test_access.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Fixed ids let the tests name teams and the invitation directly. sharedOf tells teams apart by
// comparing with kTeamOne, so any other team id is named "Ekipa Dva".
const QString kTeamOne = QStringLiteral("11111111-1111-4111-8111-111111111111");
const QString kTeamTwo = QStringLiteral("22222222-2222-4222-8222-222222222222");
const QString kInvitation = QStringLiteral("33333333-3333-4333-8333-333333333333");

// Builds one entry of the shared list. The project id and the revision are hashed together, so
// "p1" with revision "a" hashes "p1a" and with "b" hashes "p1b": the tests read these as the same
// project with a newer backup.
ViewerTeamSharedProject sharedOf(const QString &teamId, const QString &projectId, const QString &revision = QStringLiteral("a"))
{
    ViewerTeamSharedProject shared;
    shared.teamId = teamId;
    shared.teamName = teamId == kTeamOne ? QStringLiteral("Ekipa Ena") : QStringLiteral("Ekipa Dva");
    shared.project.ownerId = kOtherOwner;
    shared.project.projectId = projectId;
    shared.project.projectName = QStringLiteral("Skupni ") + projectId;
    shared.backup.id = projectId + QStringLiteral("-") + revision;
    shared.backup.userId = kOtherOwner;
    shared.backup.projectId = projectId;
    shared.backup.projectName = shared.project.projectName;
    // The tests compare this hash to see which revision a tab holds, since the project ids and the
    // names are the same for all revisions.
    shared.backup.sha256 = sha((projectId + revision).toUtf8());
    // A fixed filler, not the size of the package written in SetUp. The progress test passes its
    // own total.
    shared.backup.byteLength = 10;
    return shared;
}

// The page's administration: the administrator check answers `admin`; the user list is empty.
class TeamsPageAdministration : public ViewerAdministration
{
public:
    // May be set after construction, because isViewerAdmin reads it at the time of the call.
    bool admin = false;
    // Counts the administrator checks, so a test can tell whether the check ran before the team
    // dialog was shown.
    int checks = 0;
    QString accountId;
    // Search texts in the order they were asked, recorded as received, so a test sees whether the
    // caller trimmed them.
    QStringList queries;

    // Reports a verified session under whatever accountId the test has set. The test copies the
    // page's own account id there, so both sides speak of the same person.
    std::optional<ViewerCloudAccount> account() const override
    {
        return ViewerCloudAccount { accountId, QStringLiteral("skrbnik@example.com"), ViewerSessionVerification::verified };
    }
    QCoro::Task<bool> isViewerAdmin() override
    {
        ++checks;
        co_return admin;
    }
    QCoro::Task<ViewerAdminUsers> listViewerUsers(int, int, QString query) override
    {
        queries.append(query);
        co_return ViewerAdminUsers {};
    }
    // Without co_return this is a plain function, so it throws at the call and not when the task
    // is awaited. The four methods below work the same way, and a test that reaches one of them by
    // mistake fails loudly.
    QCoro::Task<ViewerAppInvitationPage> listViewerAppInvitations(int, int, QString) override
    {
        throw std::logic_error("not used");
    }
    QCoro::Task<ViewerAppInvitation> prepareViewerAppInvitation(QString, QString, QString, QString) override
    {
        throw std::logic_error("not used");
    }
    QCoro::Task<ViewerAppInvitationReceipt> sendViewerAppInvitation(QString) override
    {
        throw std::logic_error("not used");
    }
    QCoro::Task<ViewerAccountAdminReview> reviewViewerAccount(QString) override
    {
        throw std::logic_error("not used");
    }
    QCoro::Task<ViewerAccountAdminResult> changeViewerAccount(ViewerAccountAdminAction, QString, QString, QString) override
    {
        throw std::logic_error("not used");
    }
};

// The page's surroundings with its team marks in memory and the team dialog answered by the test.
class TeamsEnvironment : public SettingsEnvironment
{
public:
    using SettingsEnvironment::SettingsEnvironment;
    // Held here as well as in the notification stores, so a test can read what was written without
    // going through the page.
    std::shared_ptr<InMemoryKeyValueStore> marks = std::make_shared<InMemoryKeyValueStore>();
    // Null until a test assigns it, and makeAdministration then returns null as well.
    std::shared_ptr<TeamsPageAdministration> administration;
    std::shared_ptr<ViewerAdministration> makeAdministration(const std::shared_ptr<ViewerCloudGateway> &) override
    {
        return administration;
    }
    // Each call makes a new store over the same marks, so the marks outlive any single store.
    std::unique_ptr<ViewerTeamNotificationStore> makeTeamNotificationStore() override
    {
        return std::make_unique<ViewerTeamNotificationStore>(marks);
    }
};

class ViewerPageTeamsTest : public ::testing::Test
{
protected:
    // The order of these members matters. The environment variables take their value from the data
    // folder, so it must be declared before them, and the page comes after the folders, gateways
    // and environment so that it is destroyed before them.
    ScopedTemporaryFolder files;
    ScopedTemporaryFolder data;
    // The recent files list is read below this folder. TMPDIR points there too, which is why
    // sharedFolders can count the downloaded copies in it.
    ScopedEnvironmentVariable localAppData { "LOCALAPPDATA", data.path().toUtf8() };
    ScopedEnvironmentVariable temporary { "TMPDIR", data.path().toUtf8() };
    std::shared_ptr<FakeCloudGateway> gateway = std::make_shared<FakeCloudGateway>();
    std::shared_ptr<FakePageTeamService> teams = std::make_shared<FakePageTeamService>();
    std::shared_ptr<FakeSharedProjectSide> side = std::make_shared<FakeSharedProjectSide>();
    std::shared_ptr<FakePagePreviews> previews = std::make_shared<FakePagePreviews>();
    std::shared_ptr<TeamsEnvironment> environment;
    std::unique_ptr<ZorvelViewerPage> page;
    // What the test's team dialog does when shown: the page's arguments in, the close result out.
    struct DialogCall
    {
        QString accountId;
        ViewerTeamDialogExtras extras;
        std::function<void(QString, std::optional<QString>)> accepted;
    };
    // Each showing of the dialog adds one entry, so its size is the number of dialogs shown so
    // far, including one that the page opened by itself at launch.
    QList<DialogCall> dialogCalls;
    // By default the dialog closes without accepting anything. A test replaces this to accept an
    // invitation, change the account or manage a member.
    std::function<std::optional<bool>(DialogCall &)> dialogAnswer = [](DialogCall &) { return false; };
    int signInDialogs = 0;
    // Left empty, the sign-in dialog closes with the account unchanged. When set, it runs while
    // the dialog is still open.
    std::function<void()> signInAnswer;

    ZorvelViewerPageState &state() { return page->state(); }

    // Leaves the account's own cloud library empty and writes a package with two photos for each
    // of p1, p2 and p3. The shared downloads draw on these files, and some tests open them as
    // ordinary local files.
    void SetUp() override
    {
        gateway->realService = true;
        gateway->library = library({});
        for (const QString &id : {QStringLiteral("p1"), QStringLiteral("p2"), QStringLiteral("p3")})
            side->packages.insert(id, fixtures::writeProjectPackage(files.path(), id + QStringLiteral(".zorvel"), id,
                QStringLiteral("Skupni ") + id, fixtures::colouredJpegPhotos(2, id)));
    }

    // Sets both halves of the fake service: what the team listing returns and what the download
    // and access checks find. A test that changes side->current alone creates a state on the
    // server that the page has not yet seen in its list.
    void list(const QList<ViewerTeamSharedProject> &projects)
    {
        teams->shared = projects;
        // Cleared first, so a project left out of the new list also counts as no longer
        // accessible.
        side->current.clear();
        for (const ViewerTeamSharedProject &project : projects)
            side->current.insert(project.identity(), project);
    }

    // Builds the page and returns after its first team refresh, so tests start from a loaded list.
    // With an invitation id the page also starts the invitation road by itself. A second call
    // replaces the environment and the page.
    void makePage(bool signedIn = true, std::optional<QString> invitationId = std::nullopt)
    {
        if (signedIn) {
            // The gateway and the team service each keep their own account. Both are set before
            // the page exists, so its first refresh sees them agree.
            gateway->setAccount(account());
            teams->account = kOwner;
        }
        environment = std::make_shared<TeamsEnvironment>(data.path());
        // Stands in for the sign-in dialog: it counts the showing, lets the test change the
        // account and returns no selection, so no own project is opened afterwards.
        environment->showCloudProjects = [this](std::shared_ptr<ViewerCloudGateway>, QWidget *)
            -> QCoro::Task<std::optional<ViewerCloudOpenSelection>> {
            ++signInDialogs;
            if (signInAnswer)
                signInAnswer();
            co_return std::nullopt;
        };
        environment->showTeamDialog = [this](QWidget *, QString accountId, ViewerTeamService *,
                                          std::function<void(QString, std::optional<QString>)> accepted,
                                          QList<ViewerCloudProject>, ViewerTeamDialogExtras extras)
            -> QCoro::Task<std::optional<bool>> {
            // The call is stored before it is answered, because dialogAnswer works on the stored
            // entry and the test inspects the same entry later.
            dialogCalls.append(DialogCall { accountId, std::move(extras), std::move(accepted) });
            // Answers without suspending, so the dialog is already closed when the page receives
            // the result. Callbacks that the test runs inside dialogAnswer run before that close.
            co_return dialogAnswer(dialogCalls.last());
        };
        ZorvelViewerPage::Values values;
        values.cloudService = gateway;
        values.invitationId = invitationId;
        // One fake serves as both team service and management, and another as both download and
        // validation. Their counters and held calls therefore cover both roles.
        values.teamGateways.teams = teams;
        values.teamGateways.management = teams;
        values.teamGateways.download = side;
        values.teamGateways.validation = side;
        values.teamGateways.preview = previews;
        page = std::make_unique<ZorvelViewerPage>(std::move(values), nullptr, environment);
        page->resize(1200, 900);
        // Child widgets report themselves visible only when their window is shown, and many tests
        // rely on isVisible.
        page->show();
        settle();
        waitUntil([&] { return !state().teamRefreshRunning(); });
    }

    // Starts a refresh, in the background by default, and waits for its end. The settling
    // afterwards lets the widgets catch up with the new list. A fatal assertion here leaves only
    // this helper, so the calling test still runs on.
    void refresh(bool background = true)
    {
        state().refreshTeamProjects(background);
        ASSERT_TRUE(waitUntil([&] { return !state().teamRefreshRunning(); }));
        settle();
    }

    // Opens the listed project of that identity and waits until the page is free again.
    void open(const ViewerTeamSharedProject &project)
    {
        state().openSharedProject(project);
        // Both conditions are needed: the key says that a shared project is still being opened,
        // while busy covers other work on the page.
        ASSERT_TRUE(waitUntil([&] { return !state().openingSharedProjectKey() && !state().busy(); }));
        settle();
    }

    // Empty while home shows, even if a shared tab is the active session behind it, and empty for
    // a tab that is not shared. A match therefore proves that the tab is both active and on
    // screen.
    QString activeSharedIdentity()
    {
        const auto &shared = state().workingCopy().sharedProject;
        return shared && !state().showingHome() ? shared->project().identity() : QString();
    }

    // Counts the shared tabs among all sessions, whether or not home covers them. Each comparison
    // adds 0 or 1.
    int sharedTabs()
    {
        int count = 0;
        for (const auto &session : state().sessions())
            count += session->state.sharedProject != nullptr;
        return count;
    }

    // Lists the folders of downloaded copies still on disk. Comparing their number with the open
    // tabs shows whether closing or replacing a tab also cleaned up its copy.
    QStringList sharedFolders()
    {
        return QDir(data.path()).entryList({ QStringLiteral("zorvel-shared-*") }, QDir::Dirs);
    }
};

TEST_F(ViewerPageTeamsTest, ARefreshWhileOneRunsDoesNothing)
{
    list({ sharedOf(kTeamOne, QStringLiteral("p1")) });
    makePage();
    // The page has already refreshed once on its own, so the test compares with this number
    // instead of a fixed count.
    const int before = teams->listSharedCalls;
    ASSERT_GE(before, 1);
    // Holds the shared listing open, so the first refresh is still running when the next two calls
    // arrive.
    teams->sharedHold = FakeGatewayLatch();
    state().refreshTeamProjects(true);
    // A refresh in view is dropped just like a background one while another runs.
    state().refreshTeamProjects(false);
    state().refreshTeamProjects(true);
    EXPECT_EQ(teams->listSharedCalls, before + 1);
    EXPECT_EQ(teams->listTeamsCalls, before + 1);
    EXPECT_TRUE(state().teamRefreshRunning());
    teams->sharedHold->open();
    ASSERT_TRUE(waitUntil([&] { return !state().teamRefreshRunning(); }));
    // Checked again after the end: the two extra calls were dropped, not queued to run later.
    EXPECT_EQ(teams->listSharedCalls, before + 1);
    EXPECT_EQ(state().sharedProjects().size(), 1) << state().teamError().value_or(QString()).toStdString();
}

TEST_F(ViewerPageTeamsTest, ARefreshBringingTheSameListsRebuildsNoRow)
{
    list({ sharedOf(kTeamOne, QStringLiteral("p1")), sharedOf(kTeamTwo, QStringLiteral("p3")) });
    makePage();
    state().showSharedProjects();
    settle();
    auto *section = page->findChild<ViewerPageTeamsSection *>();
    ASSERT_NE(section, nullptr);
    const QString identity = sharedOf(kTeamOne, QStringLiteral("p1")).identity();
    // A QPointer turns null when its widget is deleted, so it reveals a row that was destroyed and
    // built again under the same name.
    QPointer<QWidget> row;
    ASSERT_TRUE(waitUntil([&] {
        row = section->findChild<QWidget *>(QStringLiteral("shared-project-") + identity);
        return row && row->isVisible();
    }));
    refresh();
    EXPECT_TRUE(row);
    // The live pointer shows that the old row survived, and the equal lookup shows that no other
    // row is found in its place.
    EXPECT_EQ(section->findChild<QWidget *>(QStringLiteral("shared-project-") + identity), row.data());
    // A refresh in view disables the cards while it loads; after it they open again.
    refresh(false);
    ASSERT_TRUE(waitUntil([&] {
        auto *card = section->findChild<ViewerLibraryProjectCard *>(QStringLiteral("shared-project-") + identity);
        return card && card->isVisible() && card->enabled();
    }));
    // Looked up again because the refresh in view may have replaced the row. The last background
    // refresh must then keep this one.
    row = section->findChild<QWidget *>(QStringLiteral("shared-project-") + identity);
    refresh();
    EXPECT_TRUE(row);
    EXPECT_EQ(section->findChild<QWidget *>(QStringLiteral("shared-project-") + identity), row.data());
}

TEST_F(ViewerPageTeamsTest, TheHomeScreenShowsTheSharedProjectsPanelWithPreviewsAndACardOpensItsProject)
{
    const auto one = sharedOf(kTeamOne, QStringLiteral("p1"));
    const auto two = sharedOf(kTeamTwo, QStringLiteral("p2"));
    list({ one, two });
    ViewerTeamProjectPreview preview;
    preview.identity = one.identity();
    preview.sha256 = one.backup.sha256;
    // A real JPEG, so the card can decode it and show a preview widget.
    preview.bytes = fixtures::colouredJpegPhotos(1, QStringLiteral("c"), QSize(320, 180)).first().image;
    preview.captureCount = 2;
    // Only p1 gets a preview. The page must still ask for p2, which is checked below through the
    // recorded calls.
    previews->answers.insert(one.identity(), preview);
    makePage();
    state().showSharedProjects();
    settle();
    auto *panel = page->findChild<ViewerSharedProjectsPanel *>();
    ASSERT_NE(panel, nullptr);
    // The page's list, account and preview side, and a new list with every load.
    EXPECT_EQ(panel->parameters().sharedProjects.size(), 2);
    EXPECT_EQ(panel->parameters().accountId, state().account()->id);
    EXPECT_EQ(panel->parameters().previewGateway.data(), static_cast<QObject *>(previews.get()));
    EXPECT_TRUE(panel->parameters().expanded);
    // The number rises by exactly one with each load, even when the list is unchanged, so the
    // panel can tell a new load from an old one.
    const quint64 generation = panel->parameters().sharedProjectsGeneration;
    EXPECT_GE(generation, 1u);
    ASSERT_TRUE(waitUntil([&] { return page->findChild<QWidget *>(QStringLiteral("shared-project-preview-") + one.identity()) != nullptr; }));
    EXPECT_TRUE(previews->calls.contains(one.identity()));
    EXPECT_TRUE(previews->calls.contains(two.identity()));
    auto *count = page->findChild<QLabel *>(QStringLiteral("shared-project-count-") + one.identity());
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->text(), QStringLiteral("2"));
    auto *group = page->findChild<QLabel *>(QStringLiteral("home-team-group-") + kTeamTwo);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->text(), QStringLiteral("Ekipa Dva – deljeno z mano"));
    // The cards are named with a hyphen after "shared-project". No widget may carry the form with
    // a colon.
    EXPECT_EQ(page->findChild<QWidget *>(QStringLiteral("shared-project:") + one.identity()), nullptr);
    refresh();
    EXPECT_EQ(panel->parameters().sharedProjectsGeneration, generation + 1);

    // A tap on a card opens its project.
    QWidget *card = nullptr;
    // Looked up after the refresh, since an earlier pointer might be stale, and waited for until
    // visible so that the click lands on a shown card.
    ASSERT_TRUE(waitUntil([&] {
        card = page->findChild<QWidget *>(QStringLiteral("shared-project-") + two.identity());
        return card && card->isVisible();
    }));
    QTest::mouseClick(card, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return activeSharedIdentity() == two.identity() && !state().busy(); }));
}

TEST_F(ViewerPageTeamsTest, WithNobodySignedInTheHomeScreenHasNoSharedProjectsPanel)
{
    list({ sharedOf(kTeamOne, QStringLiteral("p1")) });
    makePage(false);
    settle();
    EXPECT_EQ(page->findChild<ViewerSharedProjectsPanel *>(), nullptr);
    // Besides hiding the panel, the page must not request any preview while signed out.
    EXPECT_TRUE(previews->calls.isEmpty());
}

TEST_F(ViewerPageTeamsTest, AProjectNoLongerListedClosesItsTabAndTheFirstOtherBecomesActive)
{
    const auto one = sharedOf(kTeamOne, QStringLiteral("p1"));
    const auto two = sharedOf(kTeamOne, QStringLiteral("p2"));
    const auto three = sharedOf(kTeamTwo, QStringLiteral("p3"));
    list({ one, two, three });
    makePage();
    // The opening order fixes the tab order: p2 gets index 0, p3 index 1 and p1 index 2. Closing
    // p1 then leaves p2 as the first of the others.
    open(two);
    open(three);
    open(one);
    ASSERT_EQ(sharedTabs(), 3);
    ASSERT_EQ(activeSharedIdentity(), one.identity());
    ASSERT_EQ(sharedFolders().size(), 3);

    list({ two, three });
    refresh();
    // The copy is released separately from the end of the refresh, so the test waits for it before
    // counting tabs and folders.
    ASSERT_TRUE(waitUntil([&] { return side->releases() == 1; }));
    EXPECT_EQ(sharedTabs(), 2);
    EXPECT_TRUE(state().showingHome());
    EXPECT_EQ(state().activeSessionIndex(), 0);
    // Read from the working copy, because activeSharedIdentity is empty while home shows. Losing
    // the active tab leads home, with p2 active behind it.
    EXPECT_EQ(state().workingCopy().sharedProject->project().identity(), two.identity());
    EXPECT_EQ(sharedFolders().size(), 2);
}

TEST_F(ViewerPageTeamsTest, ANewRevisionOfTheActiveSharedTabReopensItUnacknowledgedButNotFromHomeOrWhileBusy)
{
    const auto one = sharedOf(kTeamOne, QStringLiteral("p1"));
    list({ one });
    makePage();
    open(one);
    ASSERT_EQ(activeSharedIdentity(), one.identity());
    // Opening a project acknowledges its mark, so the count falls from one to zero.
    ASSERT_TRUE(waitUntil([&] { return state().teamNotifications().count() == 0; }));
    const int opens = side->opens;

    // While home shows: nothing.
    list({ sharedOf(kTeamOne, QStringLiteral("p1"), QStringLiteral("b")) });
    state().showProjectLibrary();
    refresh();
    // Something that must not happen cannot be waited for, so the event loop runs a little longer
    // to give an unwanted reopening time to show itself.
    runFor(std::chrono::milliseconds(20));
    EXPECT_EQ(side->opens, opens);
    EXPECT_EQ(sharedTabs(), 1);
    // The tab behind home still holds revision "a", although the list already carries "b".
    EXPECT_EQ(state().workingCopy().sharedProject->project().backup.sha256, one.backup.sha256);
}

TEST_F(ViewerPageTeamsTest, TheActiveSharedTabIsReplacedAtTheRefreshAfterANewRevisionAndMarkedUpdated)
{
    const auto one = sharedOf(kTeamOne, QStringLiteral("p1"));
    list({ one });
    makePage();
    open(one);
    ASSERT_EQ(activeSharedIdentity(), one.identity());
    ASSERT_TRUE(waitUntil([&] { return state().teamNotifications().count() == 0; }));
    {
        // A busy page lets the refresh pass without a reopen.
        BusyScope busy = state().beginBusy();
        // The busy scope lasts to the end of this block, so the refresh with revision "c" runs on
        // a free page.
        list({ sharedOf(kTeamOne, QStringLiteral("p1"), QStringLiteral("b")) });
        refresh();
        EXPECT_EQ(side->opens, 1);
    }
    const auto newer = sharedOf(kTeamOne, QStringLiteral("p1"), QStringLiteral("c"));
    list({ newer });
    refresh();
    // The refresh only starts the download, so its end does not mean that the tab has been
    // replaced. The new hash and a free page together show that.
    ASSERT_TRUE(waitUntil([&] {
        return state().workingCopy().sharedProject
            && state().workingCopy().sharedProject->project().backup.sha256 == newer.backup.sha256 && !state().busy();
    }));
    // One download for "a" and one for "c". Revision "b" was listed only while the page was busy
    // and is never downloaded.
    EXPECT_EQ(side->opens, 2);
    EXPECT_EQ(sharedTabs(), 1);
    EXPECT_FALSE(state().showingHome());
    // Not acknowledged: its card reads as updated.
    ASSERT_TRUE(waitUntil([&] { return state().teamNotifications().updated() == QStringList { newer.project.identity() }; }));
    // The copy of revision "a" is released after the replacement, which leaves one folder for the
    // one tab.
    ASSERT_TRUE(waitUntil([&] { return side->releases() == 1; }));
    EXPECT_EQ(sharedFolders().size(), 1);
}

TEST_F(ViewerPageTeamsTest, SwitchingToASharedTabShowsHomeUntilTheCheckEndsAndThenTheTab)
{
    const auto one = sharedOf(kTeamOne, QStringLiteral("p1"));
    const auto two = sharedOf(kTeamOne, QStringLiteral("p2"));
    list({ one, two });
    makePage();
    open(one);
    open(two);
    ASSERT_EQ(activeSharedIdentity(), two.identity());

    // Holds the access check that runs on switching, so the state in between can be observed.
    side->revalidationHold = FakeGatewayLatch();
    state().activateSession(0);
    settle();
    // The shared content stays hidden until the service has confirmed that the account may still
    // see it.
    EXPECT_TRUE(state().showingHome());
    EXPECT_EQ(side->revalidations, 1);
    side->revalidationHold->open();
    ASSERT_TRUE(waitUntil([&] { return !state().showingHome(); }));
    EXPECT_EQ(activeSharedIdentity(), one.identity());
    // Still the two original downloads: an unchanged revision uses the copy already on disk.
    EXPECT_EQ(side->opens, 2);
}

TEST_F(ViewerPageTeamsTest, SwitchingToASharedTabWithANewRevisionReplacesItAndLostAccessClosesIt)
{
    const auto one = sharedOf(kTeamOne, QStringLiteral("p1"));
    const auto two = sharedOf(kTeamOne, QStringLiteral("p2"));
    list({ one, two });
    makePage();
    open(one);
    open(two);

    // A new revision on the server: the tab is downloaded anew.
    const auto newer = sharedOf(kTeamOne, QStringLiteral("p1"), QStringLiteral("b"));
    // Only the server side changes and no refresh runs, so the page can learn of the new revision
    // only from the check made on switching to the tab.
    side->current.insert(newer.identity(), newer);
    state().activateSession(0);
    ASSERT_TRUE(waitUntil([&] {
        // The third opening is the new download of p1, after the first ones of p1 and p2. The
        // other conditions wait until its tab is really on screen.
        return side->opens == 3 && !state().busy() && !state().showingHome() && !state().openingSharedProjectKey();
    }));
    EXPECT_EQ(state().workingCopy().sharedProject->project().backup.sha256, newer.backup.sha256);
    EXPECT_EQ(sharedTabs(), 2);

    // Lost access: the tab closes with the team error.
    side->current.remove(two.identity());
    // Picks whichever of the two tabs is not active, which is p2. If p2 is last, its index is 1
    // and is used directly. If the replaced p1 were last and active, the choice would fall on 0.
    const int index = state().sessions().indexOf(state().sessions().last());
    state().activateSession(index == state().activeSessionIndex() ? 0 : index);
    ASSERT_TRUE(waitUntil([&] { return sharedTabs() == 1; }));
    EXPECT_EQ(state().teamError(), ViewerTeamException::textOf(ViewerTeamFailure::permissionDenied));
    // The folder of the closed tab must go too, leaving only that of p1.
    ASSERT_TRUE(waitUntil([&] { return sharedFolders().size() == 1; }));
}

TEST_F(ViewerPageTeamsTest, ASharedOpenStartedBeforeAnAccountChangeOpensNothingAndDeletesItsFolder)
{
    const auto one = sharedOf(kTeamOne, QStringLiteral("p1"));
    list({ one });
    makePage();
    // Stops the download halfway, so that the account can change between its start and its end.
    side->openHold = FakeGatewayLatch();
    state().openSharedProject(one);
    settle();
    // Both accounts change together, as in makePage, so the page and the team service agree on who
    // is signed in when the download goes on.
    gateway->setAccount(account(kStranger));
    teams->account = kStranger;
    side->openHold->open();
    // The finished download belongs to the earlier account, so the page must give it back instead
    // of opening a tab. The release is the sign that it has been dealt with.
    ASSERT_TRUE(waitUntil([&] { return side->releases() == 1; }));
    settle();
    EXPECT_EQ(sharedTabs(), 0);
    EXPECT_TRUE(sharedFolders().isEmpty());
}

// A failed refresh says nothing of the access: the list, its marks and the open tabs stay, under the
// notice that they are not current.
TEST_F(ViewerPageTeamsTest, AFailedRefreshKeepsTheSharedTabsTheListAndTheStoredMarks)
{
    const auto one = sharedOf(kTeamOne, QStringLiteral("p1"));
    const auto three = sharedOf(kTeamTwo, QStringLiteral("p3"));
    list({ one, three });
    makePage();
    ASSERT_TRUE(waitUntil([&] { return state().teamNotifications().count() == 2; }));
    open(one);
    open(three);
    ASSERT_EQ(sharedTabs(), 2);
    settle();
    // A copy of the stored marks from before the failure, to compare with afterwards.
    const auto stored = environment->marks->values;
    // Guards the later comparison, which would prove nothing if both sides were empty.
    ASSERT_FALSE(stored.empty());

    // Every project is still accessible on the fake side. Only the listing fails, so closing tabs
    // would be the wrong conclusion from it.
    teams->listFailure = ViewerTeamFailure::unavailable;
    refresh();
    EXPECT_EQ(sharedTabs(), 2);
    EXPECT_EQ(state().sharedProjects().size(), 2);
    EXPECT_EQ(state().teamError(), ViewerTeamException::textOf(ViewerTeamFailure::unavailable));
    EXPECT_EQ(state().statusMessage(), ZorvelViewerPageState::cloudLinkLostStatus());
    EXPECT_EQ(environment->marks->values, stored);
    settle();
    EXPECT_FALSE(sharedFolders().isEmpty());
}

TEST_F(ViewerPageTeamsTest, AFocusedTeamNarrowsTheMarksAndMarkAsReadAcknowledgesOnlyItsProjects)
{
    const auto one = sharedOf(kTeamOne, QStringLiteral("p1"));
    const auto two = sharedOf(kTeamOne, QStringLiteral("p2"));
    const auto three = sharedOf(kTeamTwo, QStringLiteral("p3"));
    list({ one, two, three });
    makePage();
    ASSERT_TRUE(waitUntil([&] { return state().teamNotifications().count() == 3; }));
    // With a team id the panel narrows to that team: one of the three marks and one of the three
    // projects.
    state().showSharedProjects(kTeamTwo);
    settle();
    EXPECT_EQ(state().focusedTeamNotifications().count(), 1);
    EXPECT_EQ(state().focusedSharedProjects().size(), 1);
    auto inputs = state().sharedProjectsPanelInputs();
    ASSERT_TRUE(inputs);
    EXPECT_EQ(inputs->notifications.count(), 1);
    // Runs the callback that the panel receives, without a click. It acknowledges the focused
    // project p3 only, so the total falls from 3 to 2.
    inputs->onMarkRead();
    ASSERT_TRUE(waitUntil([&] { return state().teamNotifications().count() == 2; }));
    EXPECT_EQ(state().teamNotifications().newlyAssigned(),
        (QStringList { one.project.identity(), two.project.identity() }));
    // Without a team id the focus is lifted, so the focused count equals the remaining two marks.
    state().showSharedProjects();
    EXPECT_EQ(state().focusedTeamNotifications().count(), 2);
}

TEST_F(ViewerPageTeamsTest, ASharedTabIsNeverARecentFileNorInTheReopenList)
{
    const auto one = sharedOf(kTeamOne, QStringLiteral("p1"));
    list({ one });
    makePage();
    open(one);
    ASSERT_EQ(sharedTabs(), 1);
    // A local file opened after it is recorded; the shared one never is.
    const QString local = side->packages.value(QStringLiteral("p2"));
    state().openPath(local);
    const QString recent = data.path() + QStringLiteral("/Merovan/ZorvelViewer/recent_files.json");
    // Waiting for the local entry proves that the list has been written. Only then does the
    // absence of the shared folder's name mean anything.
    ASSERT_TRUE(waitUntil([&] { return readAll(recent).contains("p2.zorvel"); }));
    EXPECT_FALSE(readAll(recent).contains("zorvel-shared-"));
    EXPECT_EQ(viewerOpenPaths(state().sessions(), state().activeSessionIndex()), QStringList { local });
    state().activateSession(0);
    ASSERT_TRUE(waitUntil([&] { return activeSharedIdentity() == one.identity() && !state().busy(); }));
    // The tab is read-only.
    EXPECT_FALSE(state().canEdit());
}

TEST_F(ViewerPageTeamsTest, TheTopBarShowsTheTeamsAndTheNewsBadges)
{
    list({ sharedOf(kTeamOne, QStringLiteral("p1")), sharedOf(kTeamTwo, QStringLiteral("p3")) });
    ViewerTeamInvitation invitation;
    invitation.id = kInvitation;
    invitation.teamId = kTeamOne;
    invitation.status = ViewerTeamInvitationStatus::pending;
    // Relative to the current time, so the invitation is still valid whenever the test runs.
    invitation.expiresAt = Timestamp::fromDateTime(QDateTime::currentDateTimeUtc().addDays(3));
    teams->overview.invitations = { invitation };
    makePage();
    ASSERT_TRUE(waitUntil([&] { return state().teamNotifications().count() == 2; }));
    settle();
    ViewerTopbarActionButton *teamsButton = nullptr;
    ViewerTopbarActionButton *news = nullptr;
    // The buttons are told apart by the key in their configuration, so the loop goes through all
    // of them.
    for (auto *button : page->findChildren<ViewerTopbarActionButton *>()) {
        if (button->config().buttonKey == QStringLiteral("viewer-teams-button"))
            teamsButton = button;
        if (button->config().buttonKey == QStringLiteral("viewer-team-notifications-button"))
            news = button;
    }
    ASSERT_NE(teamsButton, nullptr);
    ASSERT_NE(news, nullptr);
    EXPECT_TRUE(teamsButton->isVisible());
    // The two badges count different things: this one the single pending invitation, the other the
    // two projects not yet seen.
    EXPECT_EQ(teamsButton->config().badgeCount, 1);
    EXPECT_EQ(teamsButton->config().tooltip, text("Ekipa in dostopi · čakajoča povabila"));
    EXPECT_TRUE(news->isVisible());
    EXPECT_EQ(news->config().badgeCount, 2);
    EXPECT_EQ(news->config().tooltip, text("Novosti v skupnih projektih: 2"));
}

TEST_F(ViewerPageTeamsTest, TheInvitationBoxShowsSignedOutWithoutChangeAccountAndOpensTheSignInFirst)
{
    makePage(false, kInvitation);
    // Nothing has been clicked yet: the invitation from the launch starts the road by itself, and
    // signed out it begins with the sign-in.
    ASSERT_TRUE(waitUntil([&] { return signInDialogs == 1 && !state().openingInvitation(); }));
    settle();
    // Closing the sign-in without signing in ends quietly.
    EXPECT_TRUE(dialogCalls.isEmpty());
    EXPECT_FALSE(state().invitationError());
    auto *box = page->findChild<QWidget *>(QStringLiteral("viewer-pending-team-invitation"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    auto *change = page->findChild<QPushButton *>(QStringLiteral("pending-team-invitation-account"));
    ASSERT_NE(change, nullptr);
    // With nobody signed in there is no account to change.
    EXPECT_FALSE(change->isVisible());

    // Signing in from the sign-in dialog leads on to the targeted dialog.
    signInAnswer = [this] {
        gateway->setAccount(account());
        teams->account = kOwner;
    };
    page->findChild<QPushButton *>(QStringLiteral("pending-team-invitation-open"))->click();
    ASSERT_TRUE(waitUntil([&] { return dialogCalls.size() == 1 && !state().openingInvitation(); }));
    EXPECT_EQ(dialogCalls[0].extras.initialInvitationId, kInvitation);
    EXPECT_EQ(dialogCalls[0].accountId, kOwner);
    EXPECT_EQ(state().pendingInvitationId(), kInvitation); // closed without accepting
    EXPECT_TRUE(change->isVisible());

    // Dismissing forgets the invitation, while closing the team dialog without accepting had kept
    // it.
    page->findChild<QPushButton *>(QStringLiteral("pending-team-invitation-dismiss"))->click();
    settle();
    EXPECT_FALSE(state().pendingInvitationId());
    EXPECT_FALSE(box->isVisible());
}

TEST_F(ViewerPageTeamsTest, ChangeAccountEndingOnTheSameAccountEndsAndOnAnotherContinuesWithIt)
{
    makePage(true, kInvitation);
    // Already signed in, so the launch goes straight to the team dialog. This first call stays in
    // the counts below.
    ASSERT_TRUE(waitUntil([&] { return dialogCalls.size() == 1 && !state().openingInvitation(); }));

    // The same account stays: the road ends without the team dialog.
    page->findChild<QPushButton *>(QStringLiteral("pending-team-invitation-account"))->click();
    // No sign-in answer is set, so the dialog closes on the same account.
    ASSERT_TRUE(waitUntil([&] { return signInDialogs == 1 && !state().openingInvitation(); }));
    EXPECT_EQ(dialogCalls.size(), 1);

    // The dialog's "Zamenjaj račun", and another account signs in: the road goes on with it.
    dialogAnswer = [](DialogCall &call) -> std::optional<bool> {
        // The condition on the owner makes the change happen once. Without it the dialog for the
        // second account would ask for another change and the road would not end.
        if (call.extras.onChangeAccount && call.accountId == kOwner)
            call.extras.onChangeAccount();
        return false;
    };
    signInAnswer = [this] {
        gateway->setAccount(account(kStranger));
        teams->account = kStranger;
    };
    page->findChild<QPushButton *>(QStringLiteral("pending-team-invitation-open"))->click();
    // Three dialogs in all: the one at launch, the owner's that asks for the change, and the one
    // for the new account.
    ASSERT_TRUE(waitUntil([&] { return dialogCalls.size() == 3 && !state().openingInvitation(); }));
    EXPECT_EQ(dialogCalls[1].accountId, kOwner);
    EXPECT_EQ(dialogCalls[2].accountId, kStranger);
    EXPECT_EQ(state().pendingInvitationId(), kInvitation);
}

TEST_F(ViewerPageTeamsTest, AnAcceptanceOfSeveralProjectsShowsThatTeamsProjectsAndOfOneOpensIt)
{
    makePage(true, kInvitation);
    ASSERT_TRUE(waitUntil([&] { return dialogCalls.size() == 1 && !state().openingInvitation(); }));
    const auto one = sharedOf(kTeamOne, QStringLiteral("p1"));
    const auto two = sharedOf(kTeamOne, QStringLiteral("p2"));
    dialogAnswer = [&](DialogCall &call) -> std::optional<bool> {
        // The projects must be listed before the acceptance is reported, because the page then
        // loads the list to find what was gained.
        list({ one, two });
        // No project id means that the acceptance brought several projects, so the page focuses on
        // the team and opens no tab.
        call.accepted(kTeamOne, std::nullopt);
        return true;
    };
    page->findChild<QPushButton *>(QStringLiteral("pending-team-invitation-open"))->click();
    ASSERT_TRUE(waitUntil([&] { return !state().openingInvitation(); }));
    EXPECT_FALSE(state().pendingInvitationId());
    EXPECT_EQ(state().sharedProjects().size(), 2);
    EXPECT_EQ(state().focusedTeamId(), kTeamOne);
    EXPECT_TRUE(state().showingHome());
    EXPECT_EQ(sharedTabs(), 0);

    // From the dialog of teams: an acceptance with one project opens it.
    const auto three = sharedOf(kTeamTwo, QStringLiteral("p3"));
    dialogAnswer = [&](DialogCall &call) -> std::optional<bool> {
        list({ one, two, three });
        // With a project id the page goes on to open that one project instead of showing the
        // team's list.
        call.accepted(kTeamTwo, QStringLiteral("p3"));
        return true;
    };
    state().showTeams();
    ASSERT_TRUE(waitUntil([&] { return sharedTabs() == 1 && !state().busy(); }));
    ASSERT_TRUE(waitUntil([&] { return activeSharedIdentity() == three.identity(); }));
}

// A shared project opened from the team dialog, which has closed meanwhile, shows its download on its
// card and in the status line as an own project does, and both leave when the tab opens.
TEST_F(ViewerPageTeamsTest, ASharedDownloadShowsItsProgressOnItsCardAndInTheStatusLine)
{
    const auto one = sharedOf(kTeamOne, QStringLiteral("p1"));
    const auto three = sharedOf(kTeamTwo, QStringLiteral("p3"));
    list({ one, three });
    makePage();
    state().showSharedProjects();
    settle();
    side->openHold = FakeGatewayLatch();
    dialogAnswer = [&](DialogCall &call) -> std::optional<bool> {
        call.accepted(kTeamTwo, QStringLiteral("p3"));
        return true;
    };
    state().showTeams();
    // One started download means that the fake holds the progress callback, which the test then
    // calls by hand.
    ASSERT_TRUE(waitUntil([&] { return side->opens == 1 && state().openingSharedProjectKey(); }));
    settle();
    ASSERT_TRUE(side->progress);
    const QString bar = QStringLiteral("shared-project-progress-") + three.identity();
    EXPECT_EQ(state().statusMessage(), QStringLiteral("Varno pripravljam projekt Skupni p3…"));
    EXPECT_FALSE(state().statusIsError());
    const struct
    {
        // The bar shows the bytes done divided by the total: 9,000,000 of 45,000,000 is 0.2,
        // 20,250,000 is 0.45, and the full amount is 1.0.
        qint64 done;
        double shown;
    } steps[] = { { 9'000'000, 0.2 }, { 20'250'000, 0.45 }, { 45'000'000, 1.0 } };
    for (const auto &step : steps) {
        side->progress(step.done, 45'000'000);
        settle();
        // Looked up in each step, since a change of progress may rebuild the card and its bar.
        auto *shown = page->findChild<ViewerLoadingBar *>(bar);
        ASSERT_NE(shown, nullptr) << step.done;
        EXPECT_TRUE(shown->isVisible());
        ASSERT_TRUE(shown->progress());
        EXPECT_NEAR(*shown->progress(), step.shown, 0.001);
    }
    captureScreenIfAsked(QStringLiteral("shared-download-progress.png"));

    side->openHold->open();
    ASSERT_TRUE(waitUntil([&] { return activeSharedIdentity() == three.identity() && !state().busy(); }));
    settle();
    EXPECT_FALSE(state().statusMessage().startsWith(QStringLiteral("Varno pripravljam")));
    state().showSharedProjects();
    settle();
    const ViewerLoadingBar *left = page->findChild<ViewerLoadingBar *>(bar);
    // Either the bar has been removed or it is still there but hidden, and both count as gone.
    EXPECT_TRUE(!left || !left->isVisible());
}

} // namespace

TEST_F(ViewerPageTeamsTest, AnOvrikRoomOfASharedProjectOpensTheSharedTabFirst)
{
    const auto one = sharedOf(kTeamOne, QStringLiteral("p1"));
    list({ one });
    makePage();
    // The smallest useful request: it opens one room, and the selected room id is that of the only
    // room listed.
    const nlohmann::ordered_json request { { "schemaVersion", 1 },
        { "requestId", "6f1c2a3b-4d5e-4f60-8a1b-2c3d4e5f6a7b" }, { "action", "open" },
        { "companyId", "11111111-2222-4333-8444-555555555555" },
        { "sourceProjectId", "aaaaaaaa-bbbb-4ccc-9ddd-eeeeeeeeeeee" }, { "projectName", "Skupni p1" },
        { "rooms",
            nlohmann::ordered_json::array(
                { nlohmann::ordered_json { { "id", "0a0a0a0a-0000-4000-a000-000000000001" }, { "name", "Kuhinja" },
                    { "sortOrder", 0 } } }) },
        { "selectedRoomId", "0a0a0a0a-0000-4000-a000-000000000001" },
        { "connectionId", "c0c0c0c0-1111-4222-8333-444444444444" } };
    // Carries the shared project along with the request, so the page can open it before looking
    // for the room.
    ViewerOvrikBridgeResult result { ViewerOvrikRequest::fromJson(request), {}, {}, one };
    // Stays "ok" if nothing is thrown, which would fail the last check. The exception is caught so
    // that the tab can still be examined afterwards.
    QString outcome = QStringLiteral("ok");
    try {
        awaitBlocking(state().openOvrikRoom(result));
    } catch (const ViewerOvrikBridgeException &failure) {
        outcome = failure.code();
    }
    // The shared project opens in its own read-only tab; its package has no space for the room.
    EXPECT_EQ(activeSharedIdentity(), one.identity());
    EXPECT_EQ(sharedTabs(), 1);
    EXPECT_FALSE(state().canEdit());
    EXPECT_EQ(outcome, QStringLiteral("room_unavailable"));
}

namespace {

TEST_F(ViewerPageTeamsTest, OnlyAnAdministratorGetsTheMemberAccountActionAndItOpensTheConsoleOnTheMember)
{
    list({});
    ViewerTeamMember member;
    member.userId = QStringLiteral("0b0b0b0b-0000-4000-8000-00000000000b");
    // The blanks around the address are deliberate: the console must search for the trimmed text.
    member.email = QStringLiteral("  ana@example.com ");
    for (const bool admin : { false, true }) {
        SCOPED_TRACE(admin);
        dialogCalls.clear();
        // Each role gets a fresh page. The administration is assigned only after this call, since
        // makePage creates a new environment and would drop an earlier one.
        makePage();
        auto administration = std::make_shared<TeamsPageAdministration>();
        administration->admin = admin;
        administration->accountId = state().account()->id;
        environment->administration = administration;
        // Keeps the started task alive beyond the dialog's answer, so the test can see that it
        // ends only when the console closes.
        std::optional<QCoro::Task<>> managing;
        int checksBeforeTheDialog = -1;
        dialogAnswer = [&](DialogCall &call) -> std::optional<bool> {
            // Read while the dialog is being shown, so it proves that the check came first. The
            // starting value -1 would reveal a dialog that was never answered.
            checksBeforeTheDialog = administration->checks;
            if (call.extras.onManageAccount)
                managing.emplace(call.extras.onManageAccount(member));
            return false;
        };
        QCoro::Task<> showing = state().showTeams();
        ASSERT_TRUE(waitUntil([&] { return dialogCalls.size() == 1; }));
        EXPECT_EQ(checksBeforeTheDialog, 1);
        // The callback itself is the permission: it is present for an administrator and empty for
        // anybody else.
        EXPECT_EQ(static_cast<bool>(dialogCalls.first().extras.onManageAccount), admin);
        if (!admin) {
            EXPECT_EQ(page->findChild<ViewerAdminConsole *>(), nullptr);
            ASSERT_TRUE(waitUntil([&] { return showing.isReady(); }));
            continue;
        }
        ASSERT_TRUE(managing.has_value());
        ViewerAdminConsole *console = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            console = page->findChild<ViewerAdminConsole *>(QStringLiteral("viewer-admin-console"));
            // The search runs on opening, so the test waits for the loading to end before it reads
            // the recorded query.
            return console && !console->state().isLoading();
        }));
        auto *search = console->findChild<QLineEdit *>(QStringLiteral("viewer-admin-console-search"));
        ASSERT_NE(search, nullptr);
        EXPECT_EQ(search->text(), QStringLiteral("ana@example.com"));
        EXPECT_EQ(administration->queries, QStringList { QStringLiteral("ana@example.com") });
        // Managing the account lasts as long as the console is open. Closing it ends this task and
        // lets the one from showTeams finish too.
        EXPECT_FALSE(managing->isReady());
        console->closeButton()->click();
        ASSERT_TRUE(waitUntil([&] { return managing->isReady() && showing.isReady(); }));
    }
}

} // namespace

TEST_F(ViewerPageTeamsTest, SignedInWithEveryTopBarButtonThePageWorksAtTenTwentyFourBySixHundred)
{
    list({ sharedOf(kTeamOne, QStringLiteral("p1")), sharedOf(kTeamTwo, QStringLiteral("p3")) });
    makePage();
    // The news button is one of the seven checked below, so the marks must be in place before the
    // layout is measured.
    ASSERT_TRUE(waitUntil([&] { return state().teamNotifications().count() == 2; }));
    page->resize(1024, 600);
    settle();
    // Checks the layout at the current size. A fatal assertion leaves only this lambda, not the
    // test.
    const auto fitsTheWindow = [&](const char *screen) {
        SCOPED_TRACE(screen);
        // Qt does not let a layout shrink below its minimum, so a wider hint would push the window
        // past 1024 pixels.
        EXPECT_LE(page->minimumSizeHint().width(), 1024);
        EXPECT_EQ(page->size(), QSize(1024, 600));
        int shown = 0;
        for (const char *key : { "viewer-account-button", "viewer-cloud-button", "viewer-teams-button",
                 "viewer-team-notifications-button", "viewer-settings-button", "viewer-about-button",
                 "open-zorvel-button" }) {
            auto *button = page->findChild<QWidget *>(QString::fromLatin1(key));
            ASSERT_NE(button, nullptr) << key;
            ASSERT_TRUE(button->isVisible()) << key;
            ++shown;
            // A button can count as visible and still lie outside the window. Its rectangle is
            // therefore moved into the page's coordinates and must fit there completely.
            EXPECT_TRUE(page->rect().contains(QRect(button->mapTo(page.get(), QPoint(0, 0)), button->size()))) << key;
        }
        EXPECT_EQ(shown, 7);
    };
    fitsTheWindow("home");
    captureScreenIfAsked(QStringLiteral("home-signed-in-1024x600.png"));

    // A local package, because a shared tab is read-only and could not enter the editor mode
    // needed below.
    state().openPath(side->packages.value(QStringLiteral("p2")));
    // The editor is switched on only once a capture is loaded.
    ASSERT_TRUE(waitUntil([&] { return state().workingCopy().capture.has_value(); }));
    settle();
    state().toggleEditorMode();
    settle();
    ASSERT_TRUE(state().isEditing());
    fitsTheWindow("project page in editor mode");
    // The editor brings its own controls, which must fit beside the seven buttons already checked.
    for (const char *key : { "viewer-editor-toggle", "editor-done" }) {
        auto *widget = page->findChild<QWidget *>(QString::fromLatin1(key));
        ASSERT_NE(widget, nullptr) << key;
        EXPECT_TRUE(widget->isVisible()) << key;
        EXPECT_TRUE(page->rect().contains(QRect(widget->mapTo(page.get(), QPoint(0, 0)), widget->size()))) << key;
    }
    captureScreenIfAsked(QStringLiteral("project-editor-signed-in-1024x600.png"));
}
