#include "tests/workspace/shared_project_fixture.h"
#include "src/settings/viewer_settings_store.h"
#include "src/workspace/viewer_discard_changes_dialog.h"
#include "src/workspace/viewer_page.h"
#include "src/workspace/viewer_status_snack_bar.h"
#include "src/workspace/viewer_workspace_tabs.h"
#include "src/workspace/zorvel_viewer_app.h"
#include "tests/support/package_fixture_builder.h"
#include "tests/support/scoped_temporary_folder.h"
#include "tests/workspace/page_test_support.h"
#include "tests/workspace/viewer_page_test_access.h"

#include "src/package/package_reader.h"

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using Access = ZorvelViewerPageTestAccess;
using fixtures::PackageFixtureBuilder;

namespace {

// Records what the page asks of its surroundings, in order.
class RecordingEnvironment : public ViewerPageEnvironment
{
public:
    explicit RecordingEnvironment(QString settingsFolder) : m_settingsFolder(std::move(settingsFolder)) {}

    std::shared_ptr<ViewerOvrikBridgeService> makeOvrikBridge(
        const std::shared_ptr<ViewerCloudGateway> &, ViewerOvrikBridgeService::Callbacks callbacks) override
    {
        // The log entry comes before anything is built, so the log keeps the order in which the
        // page asks, whatever the returned object does later.
        log << QStringLiteral("make bridge");
        bridgeCallbacks = std::move(callbacks);
        // The page gets a real service with empty callbacks. Its own callbacks stay in
        // bridgeCallbacks, where a test calls them directly, as the busy-project test does.
        return std::make_shared<ViewerOvrikBridgeService>(
            std::make_shared<ViewerOvrikBridgeStore>(), nullptr, ViewerOvrikBridgeService::Callbacks {});
    }
    ViewerSubscription subscribeOvrikRequests(std::function<void(const WindowsOvrikBridgeLaunch &)>) override
    {
        log << QStringLiteral("subscribe ovrik");
        // The cancel function captures the raw this and writes to log, so this object has to
        // outlive the subscription it hands out.
        return ViewerSubscription([this] { log << QStringLiteral("cancel ovrik"); });
    }
    void ovrikReady() override { log << QStringLiteral("ovrik ready"); }
    void observeLifecycle(QObject *, std::function<void(Qt::ApplicationState)>) override
    {
        log << QStringLiteral("observe lifecycle");
    }
    void stopObservingLifecycle(QObject *) override { log << QStringLiteral("stop observing lifecycle"); }
    std::unique_ptr<ViewerSettingsStore> makeSettingsStore() override
    {
        log << QStringLiteral("make settings store");
        return std::make_unique<ViewerSettingsStore>(m_settingsFolder);
    }
    void setPresentationShortcutHandler(std::function<void(const QString &)> handler) override
    {
        // The handler is tested before it is moved from. An empty function is how the page takes
        // its shortcuts away, and it is logged as a removal.
        log << (handler ? QStringLiteral("install shortcuts") : QStringLiteral("remove shortcuts"));
        shortcutHandler = std::move(handler);
    }
    void setPresentationEnabled(bool enabled) override
    {
        log << QStringLiteral("presentation %1").arg(enabled ? QStringLiteral("on") : QStringLiteral("off"));
    }
    std::optional<ViewerCloudAccount> currentAccount(const std::shared_ptr<ViewerCloudGateway> &) override
    {
        log << QStringLiteral("read account");
        // Having no account starts every page here signed out, which the set-up test relies on.
        return std::nullopt;
    }
    ViewerSubscription subscribeAccountChanges(const std::shared_ptr<ViewerCloudGateway> &,
        std::function<void(const std::optional<ViewerCloudAccount> &)>) override
    {
        log << QStringLiteral("subscribe account");
        return ViewerSubscription([this] { log << QStringLiteral("cancel account"); });
    }

    QStringList log;
    ViewerOvrikBridgeService::Callbacks bridgeCallbacks;
    std::function<void(const QString &)> shortcutHandler;

private:
    QString m_settingsFolder;
};

// Builds a shared project whose release callback writes to the given log. The log is held by
// reference, so it must still exist when the last holder lets the project go.
std::shared_ptr<ViewerTeamOpenedProject> countingSharedProject(QStringList &log)
{
    return makeTestSharedProject(QStringLiteral("project-1"), {}, [&log] { log << QStringLiteral("shared released"); });
}

class ViewerPageTest : public ::testing::Test
{
protected:
    std::unique_ptr<ZorvelViewerPage> makePage(ZorvelViewerPage::Values values = {})
    {
        // A test that passes its own callback keeps it. Otherwise each report is appended to
        // reported, so its size counts the reports and last() is the newest.
        if (!values.onOpenPathsChanged)
            values.onOpenPathsChanged = [this](const QStringList &paths) { reported.append(paths); };
        // Each call makes a new recorder, so environment belongs to the page made last. The
        // settings folder is shared by all pages of one test.
        environment = std::make_shared<RecordingEnvironment>(settingsFolder.path());
        auto page = std::make_unique<ZorvelViewerPage>(std::move(values), nullptr, environment);
        page->resize(900, 600);
        return page;
    }

    // Opens a package named `name` into the working copy and adds it as a tab, as the opener does.
    std::shared_ptr<const ViewerProjectPackage> addPackageTab(ZorvelViewerPage &page, const QString &name)
    {
        // One photo is enough, but the package must have at least one, because the first capture
        // becomes the shown one below.
        PackageFixtureBuilder builder = PackageFixtureBuilder::withPhotos(1);
        builder.manifest["project"]["name"] = name.toStdString();
        // The name is also the file name, so tabs open at the same time need different names to
        // have different paths.
        const QString path = builder.writeTo(files.path(), name + QStringLiteral(".zorvel"));
        auto package = ZorvelViewerPackageReader::openBlocking(path);
        ZorvelViewerPageState &state = page.state();
        // The tab shown so far is stored before the working copy is replaced. Without this step
        // its latest changes would be overwritten by the next lines.
        state.saveActiveSession();
        ViewerTabState &copy = Access::workingCopy(state);
        // Starting from an empty state keeps editors, rotation and image bytes of the previous tab
        // out of the new one.
        copy = ViewerTabState{};
        copy.package = package;
        copy.capture = package->captures.first();
        // The filled working copy becomes the last session and the active one, so the package and
        // capture must be in place before this call.
        state.addCurrentAsSession();
        state.rebuild();
        return package;
    }

    // Gives the active tab an editor with one unsaved text. The working copy must already have a
    // capture, since it is dereferenced unchecked, so call addPackageTab first. Callers that keep
    // just a weak pointer leave the page as the owner.
    std::shared_ptr<ViewerEditController> addDirtyEditor(ZorvelViewerPage &page)
    {
        const ViewerCapture &capture = *Access::workingCopy(page.state()).capture;
        auto editor = std::make_shared<ViewerEditController>(
            capture.capture.document, capture.capture.imageWidth, capture.capture.imageHeight);
        // Attached before the text is added, so the edit happens on an editor the page already
        // holds.
        Access::attachEditor(page.state(), editor);
        editor->addText(NormalizedPoint{0.5, 0.5}, QStringLiteral("Opomba"));
        return editor;
    }

    // Packages of a page that has gone are released on worker threads; let them finish.
    void TearDown() override
    {
        // These two folders exist until the fixture is destroyed, which comes after TearDown.
        // Waiting for them as well would use up the whole 60 seconds.
        const QStringList ours {QFileInfo(settingsFolder.path()).fileName(), QFileInfo(files.path()).fileName()};
        (void)QTest::qWaitFor([&] {
            // The list is read anew on each poll. The result of the wait is ignored, so a folder
            // that stays behind delays the end of a test but does not fail it.
            QStringList left = temporary.folders(QStringLiteral("*"));
            for (const QString &name : ours)
                left.removeAll(name);
            return left.isEmpty();
        }, 60000);
    }

    QList<QStringList> reported;
    // Declared before the two temporary directories, so it is constructed before them and
    // destroyed after them. Keep this order.
    ScopedTemporaryFolder temporary;
    QTemporaryDir settingsFolder;
    QTemporaryDir files;
    // Held by the fixture as well as passed to the page, so the log can still be read, and written
    // by cancel functions, after the page state has been disposed.
    std::shared_ptr<RecordingEnvironment> environment;
};

// Returns null when no dialog with this object name exists, which is how a test proves that no
// question was asked.
ViewerDiscardChangesDialog *openDialog(ZorvelViewerPage &page)
{
    return page.findChild<ViewerDiscardChangesDialog *>(QStringLiteral("viewer-discard-changes-dialog"));
}

} // namespace

TEST_F(ViewerPageTest, SetsUpInItsOrderAndRunsTheFirstFrameStepsAfterwards)
{
    auto page = makePage();
    // The comparison is exact and comes before any event is processed. It therefore also proves
    // that "ovrik ready" is not sent during construction, but after settle() below.
    EXPECT_EQ(environment->log,
        (QStringList {QStringLiteral("make bridge"), QStringLiteral("subscribe ovrik"),
            QStringLiteral("observe lifecycle"), QStringLiteral("make settings store"),
            QStringLiteral("install shortcuts"), QStringLiteral("read account"), QStringLiteral("subscribe account")}));
    settle();
    EXPECT_EQ(environment->log.last(), QStringLiteral("ovrik ready"));
    EXPECT_FALSE(page->state().account());
    EXPECT_EQ(page->state().statusMessage(), ZorvelViewerPageState::kIdleStatus);
    EXPECT_FALSE(page->state().busy());
}

TEST_F(ViewerPageTest, KeepsOnlyALowerCaseUuidOfVersionsOneToFiveAsThePendingInvitation)
{
    // In 0f8fad5b-d9cb-469f-a165-70867728950e the 4 that opens the third group is the version and
    // the a that opens the fourth is the variant. The kept rows have 4 with a and 1 with b. Each
    // rejected row breaks one rule: version 7, upper case, variant c, or no hyphens.
    const struct
    {
        QString id;
        bool kept;
    } cases[] = {
        {QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"), true},
        {QStringLiteral("0f8fad5b-d9cb-169f-b165-70867728950e"), true},
        {QStringLiteral("0f8fad5b-d9cb-769f-a165-70867728950e"), false}, // version 7
        {QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"), false}, // upper case
        {QStringLiteral("0f8fad5b-d9cb-469f-c165-70867728950e"), false}, // variant c
        {QStringLiteral("0f8fad5bd9cb469fa16570867728950e"), false},
    };
    for (const auto &item : cases) {
        ZorvelViewerPage::Values values;
        values.invitationId = item.id;
        auto page = makePage(values);
        EXPECT_EQ(page->state().pendingInvitationId().has_value(), item.kept) << item.id.toStdString();
    }
}

TEST_F(ViewerPageTest, MarksABackgroundOvrikLaunch)
{
    ZorvelViewerPage::Values values;
    values.ovrikLaunch = WindowsOvrikBridgeLaunch{QStringLiteral("/tmp/request.json"), true};
    // The values are passed as a copy, so the launch is still there to be changed for the second
    // page. Each page lives until the end of its own statement.
    EXPECT_TRUE(makePage(values)->state().backgroundLaunch());
    values.ovrikLaunch->background = false;
    EXPECT_FALSE(makePage(values)->state().backgroundLaunch());
}

TEST_F(ViewerPageTest, ReleasesInItsOrderAndEveryTabsHoldingsWithTheListenerRemovedFirst)
{
    auto page = makePage();
    settle();
    // Weak pointers let the test watch the packages and editors without keeping them alive, so
    // expiry depends on the page alone.
    std::weak_ptr<const ViewerProjectPackage> packages[3];
    std::weak_ptr<ViewerEditController> editors[3];
    for (int index = 0; index < 3; ++index) {
        packages[index] = addPackageTab(*page, QStringLiteral("Projekt %1").arg(index));
        editors[index] = addDirtyEditor(*page);
    }
    // Set on the third tab, which is the active one. Its release writes to the same log, which
    // places it among the calls to the environment.
    Access::workingCopy(page->state()).sharedProject = countingSharedProject(environment->log);
    Access::workingCopy(page->state()).imageBytes = std::make_shared<const QByteArray>("photo");
    // Presentation mode is switched on so that disposal has something to switch off. The log is
    // cleared afterwards, which leaves just the entries of the disposal.
    page->state().setPresentationMode(true);
    // This folder belongs to the first tab, which is in the background, so its removal shows that
    // disposal reaches more than the active tab.
    const QString extraction = packages[0].lock()->extractionDirectory;
    ASSERT_TRUE(QDir(extraction).exists());
    environment->log.clear();

    ZorvelViewerPageState &state = page->state();
    // Both counters are read beforehand because disposal must raise each by exactly one, whatever
    // value it starts from.
    const int teamGeneration = Access::teamRefreshGeneration(state);
    const int libraryGeneration = Access::libraryGeneration(state);
    state.dispose();

    // The shared project comes last: subscriptions, observers and shortcuts are gone before the
    // tabs' holdings are released.
    EXPECT_EQ(environment->log,
        (QStringList {QStringLiteral("cancel ovrik"), QStringLiteral("stop observing lifecycle"),
            QStringLiteral("remove shortcuts"), QStringLiteral("presentation off"), QStringLiteral("cancel account"),
            QStringLiteral("shared released")}));
    EXPECT_FALSE(state.isMounted());
    EXPECT_EQ(Access::teamRefreshGeneration(state), teamGeneration + 1);
    EXPECT_EQ(Access::libraryGeneration(state), libraryGeneration + 1);
    // The packages go when their folders have been deleted on a worker thread.
    (void)QTest::qWaitFor([&] { return packages[0].expired() && packages[1].expired() && packages[2].expired(); }, 60000);
    for (int index = 0; index < 3; ++index) {
        EXPECT_TRUE(editors[index].expired()) << index;
        EXPECT_TRUE(packages[index].expired()) << index;
    }
    EXPECT_FALSE(QDir(extraction).exists());
}

TEST_F(ViewerPageTest, CountsEveryStatusAndShowsOneSnackBarPerNewError)
{
    auto page = makePage();
    page->show();
    settle();
    ZorvelViewerPageState &state = page->state();
    // Later counts are relative to this value, because set-up may already have set a status.
    const int start = state.statusSerial();

    // Two errors within one frame: one snack bar, for the second.
    state.status(QStringLiteral("Prva napaka."));
    // The error flag outlasts the next status call: the second message gets its error snack bar
    // without the flag being set again.
    state.setStatusIsError(true);
    state.rebuild();
    state.status(QStringLiteral("Druga napaka."));
    state.rebuild();
    state.rebuild();
    settle();
    // Two status calls add two. Setting the error flag and the three rebuilds add nothing.
    EXPECT_EQ(state.statusSerial(), start + 2);
    auto bars = page->findChildren<ViewerStatusSnackBar *>(QStringLiteral("viewer-status-error"));
    ASSERT_EQ(bars.size(), 1);
    EXPECT_EQ(bars[0]->text(), QStringLiteral("Druga napaka."));

    // Rebuilding the same error shows nothing new.
    state.rebuild();
    settle();
    EXPECT_EQ(page->findChildren<ViewerStatusSnackBar *>().size(), 1);
    // The pointer is compared as well as the count, so a bar that was replaced by an equal one
    // would fail here.
    EXPECT_EQ(page->findChildren<ViewerStatusSnackBar *>()[0], bars[0]);

    // A plain status set before the frame ends suppresses the error's snack bar, and the earlier
    // error it overtook leaves with its snack bar.
    state.status(QStringLiteral("Tretja napaka."));
    state.rebuild();
    state.status(QStringLiteral("Vse v redu."));
    state.setStatusIsError(false);
    state.rebuild();
    settle();
    EXPECT_TRUE(page->findChildren<ViewerStatusSnackBar *>().isEmpty());
    EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("viewer-status-line"))->text(), QStringLiteral("Vse v redu."));
}

TEST_F(ViewerPageTest, SwitchingTabsKeepsEachTabsOwnState)
{
    auto page = makePage();
    settle();
    ZorvelViewerPageState &state = page->state();
    addPackageTab(*page, QStringLiteral("Prvi"));
    // The two tabs get different rotations, 1 and 3, so a state restored from the wrong tab is
    // noticed.
    Access::workingCopy(state).viewQuarterTurns = 1;
    state.status(QStringLiteral("Prvi je odprt."));
    addPackageTab(*page, QStringLiteral("Drugi"));
    Access::workingCopy(state).viewQuarterTurns = 3;
    state.status(QStringLiteral("Drugi je odprt."));
    settle();
    // One report for each added tab. The switches that follow must leave this count at two.
    ASSERT_EQ(reported.size(), 2);
    const QStringList reportedBefore = reported.last();

    // A switch has to change the canvas key and raise the selection generation by one, so both are
    // read first.
    const quint64 canvas = state.canvasKey();
    const int generation = state.selectionGeneration();
    // The second tab's rotation was written to the working copy alone and the test does not save
    // it. Its return after switching back shows that activating a tab stores the one being left.
    state.activateSession(0);
    EXPECT_EQ(state.activeSessionIndex(), 0);
    EXPECT_EQ(state.workingCopy().viewQuarterTurns, 1);
    EXPECT_EQ(state.statusMessage(), QStringLiteral("Prvi je odprt."));
    EXPECT_EQ(state.workingCopy().package->project.name, QStringLiteral("Prvi"));
    EXPECT_NE(state.canvasKey(), canvas);
    EXPECT_EQ(state.selectionGeneration(), generation + 1);

    state.activateSession(1);
    EXPECT_EQ(state.workingCopy().viewQuarterTurns, 3);
    EXPECT_EQ(state.statusMessage(), QStringLiteral("Drugi je odprt."));
    settle();
    EXPECT_EQ(reported.size(), 2) << "a mere switch reports nothing";
    EXPECT_EQ(reported.last(), reportedBefore);

    // The tab strip shows both, the active one selected; a click on a tab switches.
    auto *strip = state.tabStrip();
    ASSERT_TRUE(strip->isVisibleTo(page.get()));
    ASSERT_EQ(strip->values().tabs.size(), 2);
    EXPECT_EQ(strip->values().selectedIndex, 1);
    QWidget *first = strip->tabWidget(state.sessions()[0]->key);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->objectName(), QStringLiteral("viewer-tab-") + state.sessions()[0]->key);
    QTest::mouseClick(first, Qt::LeftButton);
    EXPECT_EQ(state.activeSessionIndex(), 0);

    // Busy refuses switching.
    BusyScope busy = state.beginBusy();
    state.activateSession(1);
    EXPECT_EQ(state.activeSessionIndex(), 0);
    busy.end();
    // Ending the scope a second time must have no effect; the page is simply no longer busy.
    busy.end();
    EXPECT_FALSE(state.busy());
}

TEST_F(ViewerPageTest, ActivatingTheActiveTabReturnsFromHomeOnly)
{
    auto page = makePage();
    ZorvelViewerPageState &state = page->state();
    addPackageTab(*page, QStringLiteral("Prvi"));
    state.status(QStringLiteral("Ogled."));
    const int serial = state.statusSerial();
    state.activateSession(0);
    EXPECT_EQ(state.statusSerial(), serial) << "nothing happens while the workspace is shown";

    // Stores "Ogled." in the tab while the workspace is still shown. The second save happens with
    // home showing and must not replace that text with the library's message.
    state.saveActiveSession();
    Access::setShowingHome(state, true);
    state.status(QStringLiteral("Knjižnica projektov je odprta."));
    state.saveActiveSession();
    state.activateSession(0);
    EXPECT_FALSE(state.showingHome());
    EXPECT_EQ(state.statusMessage(), QStringLiteral("Ogled.")) << "the home status never overwrites a tab's";
}

TEST_F(ViewerPageTest, ClosingTabsMovesTheActiveIndexAsTheSpecifiedNeighbour)
{
    auto page = makePage();
    ZorvelViewerPageState &state = page->state();
    for (const char *name : {"A", "B", "C"})
        addPackageTab(*page, QString::fromLatin1(name));
    // Reads the sessions on each call, so it gives the order after the latest change.
    auto titles = [&] {
        QStringList result;
        for (const auto &session : state.sessions())
            result << session->title;
        return result;
    };

    // Active last of three: the new last becomes active.
    state.closeSession(2);
    EXPECT_EQ(titles(), (QStringList {QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_EQ(state.activeSessionIndex(), 1);
    EXPECT_EQ(state.workingCopy().package->project.name, QStringLiteral("B"));

    // A tab left of the active one: the same tab stays active.
    addPackageTab(*page, QStringLiteral("C"));
    // Before this call C is active at index 2 of A, B, C. Removing A shifts it to index 1, so the
    // index changes while the shown tab does not.
    state.closeSession(0);
    EXPECT_EQ(titles(), (QStringList {QStringLiteral("B"), QStringLiteral("C")}));
    EXPECT_EQ(state.activeSessionIndex(), 1);
    EXPECT_EQ(state.workingCopy().package->project.name, QStringLiteral("C"));

    // Active first: the former second takes over.
    state.activateSession(0);
    state.closeSession(0);
    EXPECT_EQ(titles(), (QStringList {QStringLiteral("C")}));
    EXPECT_EQ(state.activeSessionIndex(), 0);
    EXPECT_EQ(state.workingCopy().package->project.name, QStringLiteral("C"));

    // The only tab: no tab, the idle status, no strip.
    state.status(QStringLiteral("Napaka."));
    // An error is set first, so that the return to the idle text and the cleared flag can be seen.
    state.setStatusIsError(true);
    state.closeSession(0);
    EXPECT_EQ(state.activeSessionIndex(), -1);
    EXPECT_FALSE(state.workingCopy().package);
    EXPECT_EQ(state.statusMessage(), ZorvelViewerPageState::kIdleStatus);
    EXPECT_FALSE(state.statusIsError());
    EXPECT_FALSE(state.tabStrip()->isVisibleTo(page.get()));

    // Out of range does nothing.
    state.closeSession(3);
    EXPECT_TRUE(state.sessions().isEmpty());
}

TEST_F(ViewerPageTest, ClosingADirtyTabAsksAndKeepsEverythingUnlessTheUserDiscards)
{
    auto page = makePage();
    page->show();
    ZorvelViewerPageState &state = page->state();
    addPackageTab(*page, QStringLiteral("Prvi"));
    // The returned package is kept weakly, so after a discard nothing in the test delays its
    // release.
    std::weak_ptr<const ViewerProjectPackage> package = addPackageTab(*page, QStringLiteral("Drugi"));
    std::weak_ptr<ViewerEditController> editor = addDirtyEditor(*page);
    const QString extraction = package.lock()->extractionDirectory;

    // Cancelled with "Prekliči", then closed from the frame: the tab stays as it was.
    for (const bool useCancelButton : {true, false}) {
        state.closeSession(1);
        ViewerDiscardChangesDialog *dialog = openDialog(*page);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Neshranjene spremembe"));
        if (useCancelButton) {
            auto *cancel = dialog->findChild<QPushButton *>(QStringLiteral("viewer-discard-changes-cancel"));
            EXPECT_EQ(cancel->text(), QStringLiteral("Prekliči"));
            cancel->click();
        } else {
            dialog->close();
        }
        // Lets the closed dialog finish before the next round looks for a dialog by the same name.
        settle();
        EXPECT_EQ(state.sessions().size(), 2);
        EXPECT_EQ(state.activeSessionIndex(), 1);
        EXPECT_FALSE(editor.expired());
        EXPECT_FALSE(package.expired());
        EXPECT_TRUE(QDir(extraction).exists());
    }
    EXPECT_TRUE(state.tabStrip()->values().tabs[1].isDirty);

    // Discarded: the editors are released first, then the package and its folder.
    QObject::connect(editor.lock().get(), &QObject::destroyed, [&] {
        // This check runs just when the editor is destroyed. The later expectation that the editor
        // has expired makes sure it was not skipped.
        EXPECT_TRUE(QDir(extraction).exists()) << "the editor goes before the package";
    });
    state.closeSession(1);
    // Exactly one dialog also means that the two dismissed earlier are gone and cannot be found
    // instead of this one.
    ASSERT_EQ(page->findChildren<ViewerDiscardChangesDialog *>().size(), 1);
    EXPECT_TRUE(openDialog(*page)->isVisible());
    auto *confirm = openDialog(*page)->findChild<QPushButton *>(QStringLiteral("viewer-discard-changes-confirm"));
    EXPECT_EQ(confirm->text(), QStringLiteral("Zavrzi in zapri"));
    confirm->click();
    (void)QTest::qWaitFor([&] { return package.expired(); }, 60000);
    EXPECT_EQ(state.sessions().size(), 1);
    EXPECT_EQ(state.workingCopy().package->project.name, QStringLiteral("Prvi"));
    EXPECT_TRUE(editor.expired());
    EXPECT_TRUE(package.expired());
    EXPECT_FALSE(QDir(extraction).exists());
}

TEST_F(ViewerPageTest, TheTabStripNamesItsTabsAndClosesThroughTheirButtons)
{
    auto page = makePage();
    page->show();
    ZorvelViewerPageState &state = page->state();
    addPackageTab(*page, QStringLiteral("Hiša"));
    addPackageTab(*page, QStringLiteral("Vrt"));
    addDirtyEditor(*page);
    settle();
    // The keys are copied, because the first session is removed before its key is used for the
    // last time.
    const QString first = state.sessions()[0]->key;
    const QString second = state.sessions()[1]->key;
    ViewerWorkspaceTabs *strip = page->findChild<ViewerWorkspaceTabs *>(QStringLiteral("viewer-project-tabs"));
    ASSERT_NE(strip, nullptr);
    // The unsaved state is put into words after the title, so it reaches assistive technology too.
    // The tab without edits has its plain title.
    EXPECT_EQ(strip->tabWidget(second)->accessibleName(), QStringLiteral("Vrt, neshranjene spremembe"));
    EXPECT_EQ(strip->tabWidget(first)->accessibleName(), QStringLiteral("Hiša"));
    EXPECT_TRUE(strip->tabWidget(second)->property("selected").toBool());

    auto *close = strip->findChild<QToolButton *>(QStringLiteral("viewer-tab-close-") + first);
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->toolTip(), QStringLiteral("Zapri Hiša"));

    // Disabled while busy.
    {
        BusyScope busy = state.beginBusy();
        // The rebuild passes the busy state on to the strip. Clicking a disabled button then does
        // nothing.
        state.rebuild();
        close->click();
        EXPECT_EQ(state.sessions().size(), 2);
    }
    state.rebuild();
    // Looked up again rather than reused, so the test does not depend on a rebuild keeping the
    // same button.
    close = strip->findChild<QToolButton *>(QStringLiteral("viewer-tab-close-") + first);
    close->click();
    settle();
    ASSERT_EQ(state.sessions().size(), 1);
    EXPECT_EQ(strip->tabWidget(first), nullptr) << "the handle of a closed tab is forgotten";
    EXPECT_EQ(state.activeSessionIndex(), 0);
}

TEST_F(ViewerPageTest, ASavedTabClosesWithoutAQuestion)
{
    auto page = makePage();
    ZorvelViewerPageState &state = page->state();
    addPackageTab(*page, QStringLiteral("Prvi"));
    auto editor = addDirtyEditor(*page);
    // Marking the current document as saved makes the editor clean again although the added text
    // is still in it. The close then goes through at once.
    editor->markSnapshotSaved(editor->document());
    state.closeSession(0);
    EXPECT_EQ(openDialog(*page), nullptr);
    EXPECT_TRUE(state.sessions().isEmpty());
}

TEST_F(ViewerPageTest, ReportsTheOpenLocalPathsWithTheActiveOneLast)
{
    auto page = makePage();
    ZorvelViewerPageState &state = page->state();
    addPackageTab(*page, QStringLiteral("A"));
    addPackageTab(*page, QStringLiteral("B"));
    addPackageTab(*page, QStringLiteral("C"));
    settle();
    ASSERT_FALSE(reported.isEmpty());
    const QString a = state.sessions()[0]->path;
    const QString b = state.sessions()[1]->path;
    const QString c = state.sessions()[2]->path;
    // The active tab C is last already, so this order alone does not show the move. The next case
    // does.
    EXPECT_EQ(reported.last(), (QStringList {a, b, c}));

    // A shared tab is left out; the active local tab goes last.
    state.activateSession(0);
    // C is in the background, so its state is in its session and not in the working copy. With C
    // shared, A and B remain, and the active A moves behind B.
    state.sessions()[2]->state.sharedProject = countingSharedProject(environment->log);
    state.notifyOpenPathsChanged();
    EXPECT_EQ(reported.last(), (QStringList {b, a}));

    // Index 2 is the shared C, which is not in the list, so A and B stay in tab order.
    EXPECT_EQ(viewerOpenPaths(state.sessions(), 2), (QStringList {a, b})) << "a shared active tab is not moved";
    EXPECT_EQ(state.sessions()[0]->key, a) << "keys compare paths exactly";
}

TEST_F(ViewerPageTest, TellsTheBridgeWhenATabOfTheProjectHasUnsavedEdits)
{
    auto page = makePage();
    ZorvelViewerPageState &state = page->state();
    addPackageTab(*page, QStringLiteral("A"));
    // Links the active tab to a cloud project. The callback is asked about this id first without
    // edits, then with them.
    Access::workingCopy(state).cloudProjectId = QStringLiteral("cloud-1");
    EXPECT_FALSE(environment->bridgeCallbacks.isProjectBusy(QStringLiteral("cloud-1")));
    addDirtyEditor(*page);
    EXPECT_TRUE(environment->bridgeCallbacks.isProjectBusy(QStringLiteral("cloud-1")));
    EXPECT_FALSE(environment->bridgeCallbacks.isProjectBusy(QStringLiteral("cloud-2")));
    BusyScope busy = state.beginBusy();
    // No tab belongs to cloud-2, yet it counts as busy while the page itself is. The scope lasts
    // until the end of the test.
    EXPECT_TRUE(environment->bridgeCallbacks.isProjectBusy(QStringLiteral("cloud-2")));
}

TEST_F(ViewerPageTest, FollowsThePresentationKeysOfTheHostOnlyWithAShownPhoto)
{
    auto page = makePage();
    ZorvelViewerPageState &state = page->state();
    // Drops the set-up entries, so the final comparison covers the presentation calls alone.
    environment->log.clear();
    environment->shortcutHandler(QStringLiteral("toggle"));
    EXPECT_FALSE(state.presentationMode()) << "no photo is shown";

    addPackageTab(*page, QStringLiteral("A"));
    // Image bytes in the working copy are what makes a photo count as shown. Before this line the
    // same toggle was refused.
    Access::workingCopy(state).imageBytes = std::make_shared<const QByteArray>("photo");
    environment->shortcutHandler(QStringLiteral("other"));
    EXPECT_FALSE(state.presentationMode());
    environment->shortcutHandler(QStringLiteral("toggle"));
    EXPECT_TRUE(state.presentationMode());
    EXPECT_EQ(state.statusMessage(), QStringLiteral("Predstavitev je vključena. Za izhod pritisni F11 ali Escape."));
    environment->shortcutHandler(QStringLiteral("exit"));
    EXPECT_FALSE(state.presentationMode());
    EXPECT_EQ(state.statusMessage(), QStringLiteral("Predstavitev je zaključena."));
    const int serial = state.statusSerial();
    environment->shortcutHandler(QStringLiteral("exit"));
    EXPECT_EQ(state.statusSerial(), serial) << "exit while off does nothing";
    // Five keys were sent but just two entries appear: the toggle without a photo, the unknown key
    // and the second exit do not reach the environment.
    EXPECT_EQ(environment->log, (QStringList {QStringLiteral("presentation on"), QStringLiteral("presentation off")}));
}

// Uses no fixture, so the app creates the page with its own surroundings. The id is a lower-case
// version 4 UUID, which the page accepts, so it must arrive unchanged.
TEST(ZorvelViewerApp, HoldsTheMainPageWithTheRootsValues)
{
    ZorvelViewerApp::Values values;
    values.invitationId = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    ZorvelViewerApp app(values);
    // The cast gives null for any other kind of widget, so the assertion below also checks the
    // type of the page.
    auto *page = qobject_cast<ZorvelViewerPage *>(app.page());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->objectName(), QStringLiteral("zorvel-viewer-page"));
    EXPECT_EQ(page->state().pendingInvitationId(), values.invitationId);
}
