// The page's side of the Ovrik bridge with the real bridge service over a fake cloud: launches
// refused while another runs, hidden launches ending the process, the failure dialog and the run
// after sign-in, the library refresh, and the service's hooks (also after the page has gone).

#include "src/ovrik_dialog/viewer_ovrik_connection_dialog.h"
#include "src/settings/viewer_settings_store.h"
#include "src/workspace/viewer_page.h"
#include "tests/ovrik/ovrik_service_fixture.h"
#include "tests/support/package_fixture_builder.h"
#include "tests/support/screenshot_path.h"
#include "tests/workspace/viewer_page_test_access.h"

#include "src/package/package_reader.h"
#include "src/package/sha256_digest.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

namespace osf = ovrik_service_fixture;
using PageAccess = ZorvelViewerPageTestAccess;

// One text for two forms of the answer: a receipt puts "pending busy: " before it, while a hook
// that fails directly gives "busy: ".
const QString kPageBlockedMessage = QStringLiteral("Najprej zaključi odprto okno Viewerja, nato poskusi znova v Ovriku.");
// Built from the constant above. Within one source file such constants are initialised in the
// order they are written, so this one has to stay below it.
const QString kBusyOutcome = QStringLiteral("pending busy: ") + kPageBlockedMessage;
// Another launch is under way, maybe a hidden one: no window need be open.
const QString kBusyWithRequestsOutcome
    = QStringLiteral("pending busy: Zorvel Viewer trenutno obdeluje druge zahteve Ovrik. Ovrik bo zahtevo ponovil.");

// The page's surroundings: the bridge service over the test's store and cloud, requests the test
// sends itself, and "show" and "ready" counted. The exit delay runs as it is; the page's other
// timers (the library's periodic refresh) never fire during a test.
class OvrikPageEnvironment : public ViewerPageEnvironment
{
public:
    OvrikPageEnvironment(QString settingsFolder, std::shared_ptr<ViewerOvrikBridgeStore> store)
        : m_settingsFolder(std::move(settingsFolder)), m_store(std::move(store))
    {
    }

    std::shared_ptr<ViewerOvrikBridgeService> makeOvrikBridge(
        const std::shared_ptr<ViewerCloudGateway> &cloudService, ViewerOvrikBridgeService::Callbacks callbacks) override
    {
        // Copied before the move below, which may leave the parameter empty. The copy lets tests
        // call the page's hooks directly, also once the page is gone.
        hooks = callbacks;
        // The clock is fixed at kNow, so results that depend on the time do not vary between runs.
        return std::make_shared<ViewerOvrikBridgeService>(
            m_store, cloudService, std::move(callbacks), nullptr, nullptr, [] { return osf::kNow; });
    }
    // Keeps only one handler: a second subscription would replace the first. The returned
    // subscription refers to this environment by plain pointer, so it must not run after the
    // environment is destroyed.
    ViewerSubscription subscribeOvrikRequests(std::function<void(const WindowsOvrikBridgeLaunch &)> handler) override
    {
        requests = std::move(handler);
        return ViewerSubscription([this] { requests = nullptr; });
    }
    void ovrikReady() override { ++readies; }
    void ovrikShow() override { ++shows; }
    std::unique_ptr<ViewerSettingsStore> makeSettingsStore() override
    {
        // Each store works on the test's own folder, so the user's real settings are neither read
        // nor changed.
        return std::make_unique<ViewerSettingsStore>(m_settingsFolder);
    }
    std::chrono::milliseconds duration(std::chrono::milliseconds nominal) const override
    {
        // Picks the exit delay by its value: 500 ms stays as it is, while 1 second would become
        // 1000 seconds, beyond the waits used here. If the page's exit delay changed to 600 ms, it
        // would turn into 600 seconds and the hidden launch tests would time out.
        return nominal == std::chrono::milliseconds(500) ? nominal : nominal * 1000;
    }

    ViewerOvrikBridgeService::Callbacks hooks;
    std::function<void(const WindowsOvrikBridgeLaunch &)> requests;
    int readies = 0;
    // Counts requests to bring the window forward, which a hidden launch must not cause.
    int shows = 0;

private:
    QString m_settingsFolder;
    std::shared_ptr<ViewerOvrikBridgeStore> m_store;
};

// Keeps the hook's answer, or its failure's code.
QCoro::Task<> keepOvrikPageAnswer(QCoro::Task<std::optional<ViewerOvrikConnectionChoice>> task,
    std::optional<std::optional<ViewerOvrikConnectionChoice>> *answer, QString *failure)
{
    // The outer optional is set only if the hook returned; the inner one is then empty when it
    // returned no choice. A bridge failure leaves the answer unset and stores its code, so the
    // tests can tell a cancelled choice from an error.
    try {
        *answer = co_await task;
    } catch (const ViewerOvrikBridgeException &exception) {
        *failure = exception.code();
    }
}

} // namespace

// Runs a real page against the service fixture's cloud and store. Process exits and cloud dialogs
// are only counted, so a test can check that they happened, or did not, without losing the test
// process.
class OvrikPageTest : public OvrikServiceTest
{
protected:
    std::unique_ptr<ZorvelViewerPage> makePage(std::optional<WindowsOvrikBridgeLaunch> launch = std::nullopt)
    {
        environment = std::make_shared<OvrikPageEnvironment>(settings.path(), store);
        // Stands in for the cloud dialog, which would otherwise wait for a user. It signs in
        // straight away.
        environment->showCloudProjects = [this](std::shared_ptr<ViewerCloudGateway>, QWidget *) {
            return signInThroughCloudDialog();
        };
        ZorvelViewerPage::Values values;
        values.cloudService = cloud;
        values.ovrikLaunch = launch;
        // The page reports that a hidden launch is done by this call; here it raises a counter
        // instead of ending the process.
        values.onBackgroundLaunchDone = [this] { ++exits; };
        values.onOpenPathsChanged = [](const QStringList &) {};
        auto page = std::make_unique<ZorvelViewerPage>(std::move(values), nullptr, environment);
        page->resize(1100, 760);
        page->show();
        // Waits in the event loop until the page has reported ready exactly once. EXPECT is used
        // because the function has to return the page.
        EXPECT_TRUE(QTest::qWaitFor([&] { return environment->readies == 1; }, 20000));
        return page;
    }

    QCoro::Task<std::optional<ViewerCloudOpenSelection>> signInThroughCloudDialog()
    {
        ++cloudDialogs;
        // Signs in but selects no project to open, so the page sees a dialog that changed the
        // account and nothing else.
        cloud->setAccount(osf::account(osf::kAccountId));
        co_return std::nullopt;
    }

    // Writes the request and hands it to the page as a launch (not waited for).
    void launch(ZorvelViewerPage &page, const Json &value, bool background = false)
    {
        page.state().handleOvrikLaunch(WindowsOvrikBridgeLaunch {put(value), background});
    }

    static int inFlight(const ZorvelViewerPage &page)
    {
        // Read through the test access, because the counter belongs to the page's internal host
        // state.
        return PageAccess::host(page.state()).ovrikLaunchesInFlight;
    }
    static bool waitForIdle(const ZorvelViewerPage &page)
    {
        // Of use only after the launch has been counted, which happens inside handleOvrikLaunch()
        // itself. Called earlier, it would return true at once.
        return QTest::qWaitFor([&] { return inFlight(page) == 0; }, 30000);
    }
    static ViewerModalDialog *failureDialog(const ZorvelViewerPage &page)
    {
        auto *dialog = page.findChild<ViewerModalDialog *>(QStringLiteral("ovrik-failure-dialog"));
        // A hidden dialog counts as none: a closed one may still be a child of the page for a
        // while.
        return dialog && dialog->isVisible() ? dialog : nullptr;
    }
    static ViewerOvrikConnectionDialog *connectionDialog(const ZorvelViewerPage &page)
    {
        auto *dialog = page.findChild<ViewerOvrikConnectionDialog *>();
        return dialog && dialog->isVisible() ? dialog : nullptr;
    }
    static QPushButton *button(QWidget *dialog, const char *key)
    {
        // Gives null for a null dialog as well as for an absent button, so wait for the dialog
        // before clicking the result.
        return dialog ? dialog->findChild<QPushButton *>(QString::fromLatin1(key)) : nullptr;
    }

    QTemporaryDir settings;
    std::shared_ptr<OvrikPageEnvironment> environment;
    int exits = 0;
    int cloudDialogs = 0;
};

TEST_F(OvrikPageTest, ASecondLaunchDuringTheFirstIsAnsweredBusyAtOnce)
{
    cloud->library.projects = {osf::cloudProject(osf::kLinkedProjectId, QStringLiteral("Hiša"))};
    auto page = makePage();
    // Set once the page is ready. From here on library loads stay unanswered, which keeps the
    // first launch in flight as long as the test needs.
    cloud->holdLibraryLoads = true;

    const Json first = osf::connectRequest();
    launch(*page, first);
    // Checked without running the event loop: the launch is counted before handleOvrikLaunch()
    // returns, so a launch that follows directly already sees it.
    EXPECT_EQ(inFlight(*page), 1);
    // A visible and a hidden one: neither is asked to close a window.
    const Json second = osf::syncRequest(ovrik_fixture::kOtherRequestId);
    launch(*page, second);
    const Json hidden = osf::syncRequest(QStringLiteral("3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f"));
    launch(*page, hidden, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return receiptOutcome(second) != u"no receipt"; }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return receiptOutcome(hidden) != u"no receipt"; }, 20000));
    // Both refusals arrive while the first launch is still held, so they cannot have been queued
    // behind it.
    EXPECT_EQ(receiptOutcome(second), kBusyWithRequestsOutcome);
    EXPECT_EQ(receiptOutcome(hidden), kBusyWithRequestsOutcome);
    EXPECT_EQ(receiptOutcome(first), QStringLiteral("no receipt"));
    // A refused launch must not remain in the count, or the page would look busy after the first
    // one had ended.
    EXPECT_EQ(inFlight(*page), 1);

    // The first one goes on: the listing answers, the connection dialog asks.
    cloud->holdLibraryLoads = false;
    for (const auto &call : cloud->libraryCalls)
        call->answer(cloud->library);
    ASSERT_TRUE(QTest::qWaitFor([&] { return connectionDialog(*page) != nullptr; }, 20000));
    auto *combo = connectionDialog(*page)->findChild<QComboBox *>(QStringLiteral("ovrik-zorvel-project-choice"));
    ASSERT_NE(combo, nullptr);
    // The one cloud project sits at index 1; the entry before it stands for creating a new
    // project.
    EXPECT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(1), QStringLiteral("Hiša"));
    // Confirmed without touching the choice, so the preset entry is used. That leads to the single
    // create call checked at the end.
    button(connectionDialog(*page), "ovrik-zorvel-confirm")->click();
    // The fake cloud refuses to create the project: the first one's own failure is explained.
    ASSERT_TRUE(QTest::qWaitFor([&] { return failureDialog(*page) != nullptr; }, 20000));
    EXPECT_EQ(receiptOutcome(first), osf::kCloudUnavailable);
    button(failureDialog(*page), "ovrik-failure-close")->click();
    ASSERT_TRUE(waitForIdle(*page));
    // A new project was asked for.
    EXPECT_EQ(cloud->createCalls.size(), 1);
}

TEST_F(OvrikPageTest, AFailingHiddenLaunchShowsNothingAndEndsAfterTheDelay)
{
    const Json value = osf::openRoomRequest();
    auto page = makePage(WindowsOvrikBridgeLaunch {put(value), true});
    EXPECT_TRUE(page->state().backgroundLaunch());
    // The exit delay runs in real time here, about half a second, well within the limit of 20
    // seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return exits == 1; }, 20000));
    // Nobody sees a dialog, so the receipt is the only place where the reason can be found. It
    // must be written even though the launch fails.
    EXPECT_EQ(receiptOutcome(value),
        osf::pending("requires_interaction", u"Odpiranje prostora zahteva vidno okno Viewerja."));
    EXPECT_EQ(environment->shows, 0);
    EXPECT_EQ(failureDialog(*page), nullptr);
    EXPECT_EQ(inFlight(*page), 0);
}

TEST_F(OvrikPageTest, AVisibleRequestDuringTheExitDelayKeepsTheProcessForGood)
{
    const Json hidden = osf::openRoomRequest();
    auto page = makePage(WindowsOvrikBridgeLaunch {put(hidden), true});
    const auto exitPending = [&] {
        // Fetched anew on each poll, and tested for null, because the timer need not exist until
        // the hidden launch has ended.
        const QPointer<QTimer> &timer = PageAccess::host(page->state()).backgroundExitTimer;
        return inFlight(*page) == 0 && timer && timer->isActive();
    };
    ASSERT_TRUE(QTest::qWaitFor(exitPending, 20000));
    // The same 500 ms that duration() leaves unscaled; the two values have to change together.
    EXPECT_EQ(PageAccess::host(page->state()).backgroundExitTimer->interval(), 500);

    // Within the delay: the window is shown, the failure explained, the exit cancelled.
    const Json visible = osf::syncRequest(ovrik_fixture::kOtherRequestId);
    launch(*page, visible);
    EXPECT_FALSE(page->state().backgroundLaunch());
    // Looked at directly after the call, with no event loop in between. The timer must be stopped
    // by then, since it could otherwise fire while the visible request is still running.
    EXPECT_FALSE(PageAccess::host(page->state()).backgroundExitTimer->isActive());
    ASSERT_TRUE(QTest::qWaitFor([&] { return failureDialog(*page) != nullptr; }, 20000));
    EXPECT_EQ(environment->shows, 1);
    // This failure has nothing to do with the account, so signing in is not offered.
    EXPECT_EQ(button(failureDialog(*page), "ovrik-failure-sign-in"), nullptr);
    button(failureDialog(*page), "ovrik-failure-close")->click();
    ASSERT_TRUE(waitForIdle(*page));
    EXPECT_EQ(cloudDialogs, 0);

    // A later hidden request does not bring the exit back.
    const Json later = osf::openRoomRequest(osf::numberedUuid(7));
    launch(*page, later, true);
    ASSERT_TRUE(waitForIdle(*page));
    EXPECT_NE(receiptOutcome(later), QStringLiteral("no receipt"));
    // The timer object still exists, merely stopped. The hidden request has had its answer, yet
    // once a visible request has claimed the window, nothing may start the exit again.
    EXPECT_FALSE(PageAccess::host(page->state()).backgroundExitTimer->isActive());
    EXPECT_EQ(exits, 0);
}

TEST_F(OvrikPageTest, ARequestNeedingSignInOffersItAndRunsOnceMoreAfterIt)
{
    // Signed out before the page is made, so it starts without an account and the request must
    // fail at that step.
    cloud->setAccount(std::nullopt);
    auto page = makePage();
    const Json value = osf::syncRequest();
    launch(*page, value);
    ASSERT_TRUE(QTest::qWaitFor([&] { return failureDialog(*page) != nullptr; }, 20000));
    const QString needsSignIn = QStringLiteral("Za povezavo Ovrik se prijavi v Zorvel Cloud in ponovi zahtevo.");
    // The receipt is written while the dialog is still open: Ovrik does not have to wait for the
    // user's decision.
    EXPECT_EQ(receiptOutcome(value), QStringLiteral("pending needs_sign_in: ") + needsSignIn);
    ViewerModalDialog *dialog = failureDialog(*page);
    auto *message = dialog->findChild<QLabel *>(QStringLiteral("ovrik-failure-message"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), needsSignIn);
    // As plain text the message is shown literally, so characters that look like markup are not
    // interpreted.
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    EXPECT_EQ(button(dialog, "ovrik-failure-close")->text(), QStringLiteral("Zapri"));
    ASSERT_NE(button(dialog, "ovrik-failure-sign-in"), nullptr);
    EXPECT_EQ(button(dialog, "ovrik-failure-sign-in")->text(), QStringLiteral("Prijava v Cloud"));

    QTest::qWait(0);
    EXPECT_TRUE(page->grab().save(screenshotPath(settings.path(), QStringLiteral("ovrik-failure-dialog.png"))));

    button(dialog, "ovrik-failure-sign-in")->click();
    ASSERT_TRUE(waitForIdle(*page));
    EXPECT_EQ(cloudDialogs, 1);
    // Run again signed in: a sync without a connection has its own answer now, which is not shown.
    EXPECT_NE(receiptOutcome(value), QStringLiteral("pending needs_sign_in: ") + needsSignIn);
    EXPECT_NE(receiptOutcome(value), QStringLiteral("no receipt"));
    // Lets pending events run first, so a second dialog that was about to appear would be found.
    QTest::qWait(0);
    EXPECT_EQ(failureDialog(*page), nullptr);
}

TEST_F(OvrikPageTest, ASyncedRequestShowsNothingAndRefreshesTheLibrary)
{
    cloud->library.projects = {osf::cloudProject(osf::kLinkedProjectId, QStringLiteral("Hiša"))};
    const Json value = osf::syncRequest();
    const QString path = put(value);
    // Marks the request as completed already, under its id and with the digest of the file that
    // put() wrote. The file must therefore exist before this record is made, and the record before
    // the page starts.
    Json linked = osf::connection();
    linked["completed"] = Json {{ovrik_fixture::utf8(ovrik_fixture::kRequestId),
        ovrik_fixture::utf8(Sha256Digest::ofBytes(ovrik_fixture::readFile(path)))}};
    saveRecords({linked});
    auto page = makePage();
    // Waits for the first load, which sees one project. The project appended next can then reach
    // the page only through a new load.
    ASSERT_TRUE(QTest::qWaitFor([&] { return PageAccess::account(page->state()).cloudLibraryLoaded; }, 20000));
    cloud->library.projects.append(osf::cloudProject(QStringLiteral("nova"), QStringLiteral("Nova")));

    // Hands over the path from above instead of calling launch(), which would write the request
    // again. The recorded digest belongs to this file.
    page->state().handleOvrikLaunch(WindowsOvrikBridgeLaunch {path, false});
    ASSERT_TRUE(waitForIdle(*page));
    EXPECT_EQ(receiptOutcome(value), osf::kSynced);
    // A visible launch brings the window forward once, even when it has nothing to ask or explain.
    EXPECT_EQ(environment->shows, 1);
    EXPECT_EQ(failureDialog(*page), nullptr);
    // The periodic refresh is stretched by duration() and cannot fire in this time, so two
    // projects show that the synced request caused the load.
    ASSERT_TRUE(QTest::qWaitFor([&] { return PageAccess::account(page->state()).cloudProjects.size() == 2; }, 20000));
    EXPECT_EQ(PageAccess::account(page->state()).cloudProjects[1].projectId, QStringLiteral("nova"));
}

TEST_F(OvrikPageTest, OpeningARoomFailsWithTheTextOfItsCause)
{
    auto page = makePage();
    ZorvelViewerPageState &state = page->state();
    // A tab of the account's own cloud project "project-1" with its space "space-1".
    fixtures::PackageFixtureBuilder builder = fixtures::PackageFixtureBuilder::withPhotos(1);
    const QString file = builder.writeTo(copies.path(), QStringLiteral("projekt.zorvel"));
    auto package = ZorvelViewerPackageReader::openBlocking(file);
    // Stores the current tab before the working copy is overwritten, so what is built below
    // becomes a tab of its own.
    state.saveActiveSession();
    ViewerTabState &copy = PageAccess::workingCopy(state);
    // Starts from an empty state, so that no field of the earlier tab remains in the cloud copy.
    // The fields have to be filled before addCurrentAsSession() takes them over.
    copy = ViewerTabState {};
    copy.package = package;
    copy.capture = package->captures.first();
    copy.cloudProjectId = QStringLiteral("project-1");
    copy.cloudOwnerId = osf::kAccountId;
    state.addCurrentAsSession();
    state.rebuild();

    const auto result = [](const QString &projectId, std::optional<QString> space) {
        ViewerOvrikBridgeResult result {ViewerOvrikRequest::fromJson(osf::openRoomRequest()), {}, {}, {}};
        result.project = osf::cloudProject(projectId, QStringLiteral("Hiša"));
        // Without a space the kitchen stays unmapped, which is a different case from a mapping to
        // a space the project lacks.
        if (space)
            result.roomMappings.set(ovrik_fixture::kKitchenId, *space);
        return result;
    };
    const QString unavailable = QStringLiteral("project_unavailable: Projekta ni mogoče odpreti v Viewerju.");
    const QString noRoom = QStringLiteral("room_unavailable: Povezani prostor ni na voljo. Najprej uskladi projekt.");

    // Mapped to the tab's space: the space is selected.
    EXPECT_EQ(ovrik_fixture::outcomeOf(state.openOvrikRoom(result(QStringLiteral("project-1"), QStringLiteral("space-1")))),
        ovrik_fixture::kOk);
    // The room's space is not in the project.
    EXPECT_EQ(ovrik_fixture::outcomeOf(state.openOvrikRoom(result(QStringLiteral("project-1"), QStringLiteral("gone")))),
        noRoom);
    // Having no mapping at all gives the same answer as one that leads nowhere: the project has to
    // be synced first.
    EXPECT_EQ(ovrik_fixture::outcomeOf(state.openOvrikRoom(result(QStringLiteral("project-1"), std::nullopt))), noRoom);
    // A project that cannot be downloaded leaves another project in the tab.
    EXPECT_EQ(ovrik_fixture::outcomeOf(state.openOvrikRoom(result(QStringLiteral("druga"), QStringLiteral("space-1")))),
        unavailable);
    // The tab is another owner's copy of that project.
    PageAccess::workingCopy(state).cloudOwnerId = osf::kOtherAccountId;
    // The project id matches, but the owner does not. Ids alone do not identify a project, so the
    // tab must not be taken for the requested one.
    EXPECT_EQ(ovrik_fixture::outcomeOf(state.openOvrikRoom(result(QStringLiteral("project-1"), QStringLiteral("space-1")))),
        unavailable);
    // Put back, so that the next cases fail for their own cause and not for this one.
    PageAccess::workingCopy(state).cloudOwnerId = osf::kAccountId;
    // A shared project that the tab does not show.
    ViewerOvrikBridgeResult shared = result(QStringLiteral("project-1"), QStringLiteral("space-1"));
    // The result now names a shared project in place of an own one. It has the id of the tab's
    // project, but belongs to another owner and comes through a team.
    shared.project.reset();
    shared.sharedProject = ViewerTeamSharedProject {};
    shared.sharedProject->teamId = QStringLiteral("team-1");
    shared.sharedProject->project.ownerId = osf::kOtherAccountId;
    shared.sharedProject->project.projectId = QStringLiteral("project-1");
    EXPECT_EQ(ovrik_fixture::outcomeOf(state.openOvrikRoom(shared)), unavailable);
    // The page is busy.
    {
        // Busy only within this block. The arguments are those of the first, successful case, so
        // the busy state alone makes the difference.
        BusyScope busy = state.beginBusy();
        EXPECT_EQ(ovrik_fixture::outcomeOf(state.openOvrikRoom(result(QStringLiteral("project-1"), QStringLiteral("space-1")))),
            QStringLiteral("busy: Viewer trenutno obdeluje projekt. Poskusi znova."));
    }
}

TEST_F(OvrikPageTest, AConnectionIsConfirmedInTheDialogUnlessADialogCoversThePage)
{
    auto page = makePage();
    const ViewerOvrikRequest request = ViewerOvrikRequest::fromJson(osf::connectRequest());
    const QList<ViewerCloudProject> projects {osf::cloudProject(osf::kLinkedProjectId, QStringLiteral("Hiša"))};

    // Free: the dialog shows over the page and its answer comes back.
    std::optional<std::optional<ViewerOvrikConnectionChoice>> answer;
    QString failure;
    // The task writes through the two pointers when it ends, so both variables have to outlive it;
    // they are declared first and therefore destroyed last.
    QCoro::Task<> asking = keepOvrikPageAnswer(environment->hooks.confirmConnection(request, projects), &answer, &failure);
    ASSERT_TRUE(QTest::qWaitFor([&] { return connectionDialog(*page) != nullptr; }, 20000));
    ViewerOvrikConnectionDialog *dialog = connectionDialog(*page);
    // As a child of the page the dialog is destroyed together with it, which the last test relies
    // on.
    EXPECT_EQ(dialog->parentWidget(), page.get());
    // Index 1 is the listed project, because index 0 is the entry for a new one.
    dialog->findChild<QComboBox *>(QStringLiteral("ovrik-zorvel-project-choice"))->setCurrentIndex(1);
    button(dialog, "ovrik-zorvel-confirm")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 20000));
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ((*answer)->zorvelProjectId, osf::kLinkedProjectId);

    // Another dialog over the page: refused at once.
    ViewerModalDialogContent content;
    content.title = QStringLiteral("Drugo okno");
    auto *covering = new ViewerModalDialog(content, page.get());
    // open() returns at once, unlike exec(), so the test can go on while the dialog covers the
    // page.
    covering->open();
    EXPECT_EQ(ovrik_fixture::outcomeOf(environment->hooks.confirmConnection(request, projects)),
        QStringLiteral("busy: ") + kPageBlockedMessage);
    // No project has this id: while a dialog covers the page, the answer is busy for whatever id
    // is asked.
    EXPECT_TRUE(environment->hooks.isProjectBusy(QStringLiteral("anything")));
    covering->reject();
    // Deleted at once and not left to the page, so the check below sees a page without any dialog.
    delete covering;
    EXPECT_FALSE(environment->hooks.isProjectBusy(QStringLiteral("anything")));
}

TEST_F(OvrikPageTest, ARequestWaitingWhenThePageGoesEndsWithTheBusyReceipt)
{
    cloud->library.projects = {osf::cloudProject(osf::kLinkedProjectId, QStringLiteral("Hiša"))};
    auto page = makePage();
    cloud->holdLibraryLoads = true;
    const Json value = osf::connectRequest();
    launch(*page, value);
    // The request has to have reached the cloud before the page is destroyed; otherwise the test
    // would not catch it in the middle.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !cloud->libraryCalls.isEmpty(); }, 20000));
    const ViewerOvrikBridgeService::Callbacks hooks = environment->hooks;
    // The environment belongs to the fixture as well, so the service's hooks remain callable
    // although their page no longer exists.
    page.reset();

    // The hooks answer as a page that cannot take anything.
    EXPECT_TRUE(hooks.isProjectBusy(osf::kLinkedProjectId));
    const ViewerOvrikRequest request = ViewerOvrikRequest::fromJson(value);
    EXPECT_EQ(ovrik_fixture::outcomeOf(hooks.confirmConnection(request, {})), QStringLiteral("busy: ") + kPageBlockedMessage);
    ViewerOvrikBridgeResult result {request, osf::cloudProject(osf::kLinkedProjectId, QStringLiteral("Hiša")), {}, {}};
    EXPECT_EQ(ovrik_fixture::outcomeOf(hooks.openRoom(result)),
        QStringLiteral("busy: Viewer trenutno obdeluje projekt. Poskusi znova."));

    // The request still ends with its receipt.
    cloud->holdLibraryLoads = false;
    for (const auto &call : cloud->libraryCalls)
        call->answer(cloud->library);
    ASSERT_TRUE(QTest::qWaitFor([&] { return receiptOutcome(value) != u"no receipt"; }, 20000));
    // The listing succeeds, but no page is left to confirm the connection. The receipt thus
    // carries the text of a blocked page, not the one about other requests.
    EXPECT_EQ(receiptOutcome(value), kBusyOutcome);
    // Destroying the page is not the end of a hidden launch, so the exit callback stays silent.
    EXPECT_EQ(exits, 0);
}

TEST_F(OvrikPageTest, AConnectionDialogThatGoesWithThePageAnswersBusy)
{
    auto page = makePage();
    const ViewerOvrikRequest request = ViewerOvrikRequest::fromJson(osf::connectRequest());
    std::optional<std::optional<ViewerOvrikConnectionChoice>> answer;
    QString failure;
    // With no projects to list the dialog still appears, as a new project can be chosen.
    QCoro::Task<> asking = keepOvrikPageAnswer(environment->hooks.confirmConnection(request, {}), &answer, &failure);
    ASSERT_TRUE(QTest::qWaitFor([&] { return connectionDialog(*page) != nullptr; }, 20000));
    page.reset();
    // Waits for either outcome, so that a wrong answer is reported right away instead of after the
    // whole 20 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !failure.isEmpty() || answer.has_value(); }, 20000));
    EXPECT_EQ(failure, QStringLiteral("busy"));
    // A dialog destroyed with its page must not pass for one the user cancelled: that would return
    // an empty choice, while here the hook has to fail as busy.
    EXPECT_FALSE(answer.has_value());
}
