// Publishing the open cloud project through a fake gateway: the refusals in the road's order, the
// automatic publish, the tab's own publish, heads from elsewhere, conflicts and the tabs the head
// refresh leaves alone.

#include "src/workspace/viewer_page.h"

#include "contract/model_errors.h"
#include "src/errors/viewer_error_message.h"
#include "src/errors/viewer_failures.h"
#include "src/package/package_reader.h"
#include "src/settings/viewer_settings_store.h"
#include "tests/support/await_blocking.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/fake_cloud_gateway.h"
#include "tests/workspace/cloud_page_test_support.h"
#include "tests/workspace/viewer_page_fixture.h"
#include "tests/workspace/viewer_page_test_access.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QTimer>

using Access = ZorvelViewerPageTestAccess;

namespace {

// The refusal for a tab that was not opened from the owner's account. The tests compare the status
// with these texts exactly.
const QString kOwnerText = QStringLiteral("Cloud objava je na voljo samo za projekt, odprt iz računa lastnika.");
// One text for three causes: the project is not in the library, its head is another revision, or
// it is archived.
const QString kHeadText = QStringLiteral("Cloud projekt ni na najnovejši preverjeni reviziji. Osveži ga pred objavo.");
// Shown when a newer head exists but the tab has unsaved edits, so the head is neither downloaded
// nor swapped in.
const QString kWaitingText
    = QStringLiteral("Nova revizija čaka, ker imaš neshranjene spremembe. Najprej jih shrani ali zapri projekt.");
const QString kSwappedText = QStringLiteral("Cloud projekt je samodejno posodobljen na novo revizijo.");

// Runs a page against a fake gateway that keeps the library, the publish calls and the downloads
// where a test can read them. A test writes packages, puts a head into the library and then calls
// openCloudTab, which creates the page. Nothing may touch state() or tab() before that, because
// SetUp leaves `page` null. Some tests reset the page and open another one on the same gateway, so
// its recorded calls add up over the whole test.
class ViewerPagePublishTest : public ViewerPageFixture
{
protected:
    // Where the gateway puts the packages it receives, apart from the folder the tests write their
    // own packages to.
    ScopedTemporaryFolder published;
    std::shared_ptr<FakeCloudGateway> gateway = std::make_shared<FakeCloudGateway>();
    // Shared by the pages a test opens, and kept here so that tests can ask the same duration()
    // for the delay they expect.
    std::shared_ptr<SettingsEnvironment> environment = std::make_shared<SettingsEnvironment>(data.path());
    std::unique_ptr<ZorvelViewerPage> page;
    // Status messages in order of arrival, filled from openCloudTab on and not cleared when a
    // second page is opened.
    QStringList statuses;

    // Goes through `page` on each call, so it follows a page that was replaced. A reference kept
    // over page.reset() would dangle.
    ZorvelViewerPageState &state() { return page->state(); }
    ViewerTabState &tab() { return Access::workingCopy(page->state()); }

    void SetUp() override { gateway->publishFolder = published.path(); }

    // A package of `photos` photos of the project `projectId`, written as `name`.
    QString package(const QString &name, int photos, const QString &projectId = kProjectId)
    {
        fixtures::PackageFixtureBuilder builder = photoPackage(hues(photos));
        // The id is exchanged in the manifest's text and not in one field, because folders and
        // spaces name their project as well.
        if (projectId != kProjectId)
            fixtures::replaceJsonText(builder.manifest, kProjectId.toStdString(), projectId.toStdString());
        return builder.writeTo(files.path(), name);
    }

    // A revision record of `file` for the project.
    static ViewerCloudBackup revisionOf(const QString &file, const QString &id, const QString &projectId = kProjectId)
    {
        // Size and hash are taken from the real file, so the record fits the bytes a download
        // delivers. `projectId` is free to differ from the id inside the package, which the test
        // with a foreign head uses.
        ViewerCloudBackup revision;
        revision.id = id;
        revision.revisionKey = id;
        revision.userId = kOwner;
        revision.projectId = projectId;
        revision.projectName = QStringLiteral("Stanovanje Novak");
        revision.byteLength = QFileInfo(file).size();
        revision.sha256 = fixtures::fileSha256(file);
        return revision;
    }

    // The library holds the project with `head` as its latest revision, active or archived.
    void setLibrary(const ViewerCloudBackup &head, bool archived = false)
    {
        ViewerCloudProject project;
        project.projectId = head.projectId;
        project.projectName = head.projectName;
        project.latest = head;
        project.revisions = { head };
        // Starts from an empty library, so the project stands in exactly one of the two lists and
        // a `fromCache` flag set earlier is gone.
        gateway->library = ViewerCloudLibrary {};
        (archived ? gateway->library.archivedProjects : gateway->library.projects) = { project };
    }

    // A signed-in page showing `file` as the owner's cloud project (as a card opens it), in editor mode.
    void openCloudTab(const QString &file, ZorvelViewerPageState::OpenOptions options = {})
    {
        // The account is in place before the page is built, so the page meets a signed-in gateway
        // from its first look.
        gateway->setAccount(ViewerCloudAccount { kOwner, QStringLiteral("ana@primer.si"), ViewerSessionVerification::verified });
        ZorvelViewerPage::Values values;
        values.cloudService = gateway;
        page = std::make_unique<ZorvelViewerPage>(std::move(values), nullptr, environment);
        page->resize(1400, 900);
        settle();
        // Connected after the page has settled, so messages from its start-up do not get into
        // `statuses`.
        QObject::connect(&state(), &ZorvelViewerPageState::statusChanged, &state(),
            [this](const QString &message) { statuses.append(message); });
        // Fills in only what the caller left open. A test that passes a stranger as owner keeps
        // it.
        if (!options.cloudOwnerId)
            options.cloudOwnerId = kOwner;
        if (!options.cloudProjectId)
            options.cloudProjectId = kProjectId;
        awaitBlocking(state().openPath(file, options));
        settle();
        ASSERT_TRUE(tab().package);
        ASSERT_TRUE(tab().capture);
        // A toggle, not a setter: it relies on the freshly opened tab being outside editor mode.
        // The tests therefore begin with the editor on.
        state().toggleEditorMode();
    }

    // One committed line more in the shown capture's editor.
    void drawLine(double y = 0.5)
    {
        // There is an active editor only in editor mode, so a test that switched it off has to
        // switch it on before drawing.
        ViewerEditController *editor = state().activeEditor();
        ASSERT_TRUE(editor);
        editor->setTool(ViewerEditorTool::line);
        // The draft has to be begun, moved and committed in this order. The line runs from x 0.1
        // to 0.8 at height `y`, and tests that draw several pass different heights.
        editor->beginLineDraft({ 0.1, y });
        editor->updateLineDraft({ 0.8, y });
        ASSERT_TRUE(editor->commitLineDraft());
    }

    // Lines of `captureId` in a package file.
    static qsizetype linesIn(const QString &file, const QString &captureId)
    {
        const auto opened = ZorvelViewerPackageReader::openBlocking(file);
        // Stays -1 when the capture is not in the package, so a missing capture cannot pass for
        // one with zero lines.
        qsizetype count = -1;
        for (const ViewerCapture &capture : opened->captures)
            if (capture.capture.id == captureId)
                count = capture.capture.document.lines.size();
        // Reading a package unpacks it, so it is disposed of once the count has been taken.
        awaitBlocking(opened->dispose());
        return count;
    }

    // Makes the pending automatic publish due at once by restarting its timer with 0 ms, then lets
    // the event loop run it. A timer must be pending. The restart overwrites the interval, so the
    // tests read the interval only from the timer they fetch afterwards.
    void fireAutoPublish()
    {
        QTimer *timer = Access::autoPublishTimer(state());
        ASSERT_TRUE(timer);
        timer->start(0);
        settle();
    }
};

TEST_F(ViewerPagePublishTest, ASketchPublishIsRefusedWithTheFirstFailingCheckAndPublishesNothing)
{
    // Two photos against three, so the packages differ in content and hash. `other` serves as a
    // head the tab does not hold.
    const QString file = package(QStringLiteral("head.zorvel"), 2);
    const QString other = package(QStringLiteral("other.zorvel"), 3);
    struct Case
    {
        const char *name;
        std::optional<QString> owner;
        QString headFile;
        bool archived;
        bool listed;
        QString expected;
    };
    // Each row breaks one condition and leaves the others intact, so the expected text can be
    // traced to a single check. In the first row the head matches and only the owner is wrong.
    const QList<Case> cases {
        { "another owner's project", kStranger, file, false, true, kOwnerText },
        { "not in the library", kOwner, file, false, false, kHeadText },
        { "an older revision than the head", kOwner, other, false, true, kHeadText },
        { "an archived project", kOwner, file, true, true, kHeadText },
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        setLibrary(revisionOf(test.headFile, QStringLiteral("r1")), test.archived);
        // Overwrites what setLibrary has just stored, which leaves a library that does not know
        // the project.
        if (!test.listed)
            gateway->library = ViewerCloudLibrary {};
        openCloudTab(file, { .cloudOwnerId = test.owner, .cloudProjectId = kProjectId });
        drawLine();
        awaitBlocking(state().publishEditedPackageToCloud());
        EXPECT_EQ(state().statusMessage(), test.expected);
        EXPECT_TRUE(state().statusIsError());
        // The gateway is shared by the rows, so this covers the earlier rows as well: no refusal
        // has reached the publish call.
        EXPECT_TRUE(gateway->publishCalls.isEmpty());
        // A refusal must not cost the user the drawing, so the line is still there as an unsaved
        // edit.
        EXPECT_TRUE(state().hasDirtyEdits());
        EXPECT_FALSE(state().busy());
        // The page goes before the library is changed for the next row, so it cannot react to that
        // row's head.
        page.reset();
    }
}

// Covers the check in front of folder edits. Its order matters when several conditions fail: the
// row that is both dirty and stale must name the edits, since they have to be dealt with before a
// newer revision can come in.
TEST_F(ViewerPagePublishTest, TheStructureGuardPrefersTheDirtyTextOverTheHeadText)
{
    const QString file = package(QStringLiteral("head.zorvel"), 2);
    const QString newer = package(QStringLiteral("newer.zorvel"), 3);
    const QString label = QStringLiteral("Ustvarjanje map");
    const QString ownerText = label + QStringLiteral(" je na voljo za Cloud projekt, odprt iz računa lastnika.");
    const QString dirtyText = QStringLiteral("Pred urejanjem map najprej objavi ali zavrzi spremembe meritev.");
    const QString headText = QStringLiteral("Pred urejanjem map odpri najnovejšo Cloud revizijo.");
    struct Case
    {
        const char *name;
        bool editorMode;
        bool dirty;
        bool stale;
        bool archived;
        std::optional<QString> expected;
    };
    // With editor mode off the owner text appears even though the owner opened the tab. The last
    // row passes on an archived project, where a sketch publish is refused with the head text.
    const QList<Case> cases {
        { "editor mode off", false, false, false, false, ownerText },
        { "dirty and stale", true, true, true, false, dirtyText },
        { "dirty on the head", true, true, false, false, dirtyText },
        { "clean and stale", true, false, true, false, headText },
        { "clean on the head", true, false, false, false, std::nullopt },
        { "archived, clean on the head", true, false, false, true, std::nullopt },
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        setLibrary(revisionOf(test.stale ? newer : file, QStringLiteral("r1")), test.archived);
        openCloudTab(file);
        // Drawing needs the editor, so it comes before editor mode is switched off for the row
        // that wants it off.
        if (test.dirty)
            drawLine();
        if (!test.editorMode)
            state().toggleEditorMode();
        // A check that passes must leave the status alone. The message from before the call is
        // then the expected one.
        const QString before = state().statusMessage();
        EXPECT_EQ(state().canStartStructureEdit(label), !test.expected);
        EXPECT_EQ(state().statusMessage(), test.expected.value_or(before));
        EXPECT_EQ(state().statusIsError(), test.expected.has_value());
        page.reset();
    }
}

TEST_F(ViewerPagePublishTest, TheAutomaticPublishRunsOnceAfterTheLastChangeAndWaitsWhileBusy)
{
    const QString file = package(QStringLiteral("head.zorvel"), 2);
    setLibrary(revisionOf(file, QStringLiteral("r1")));
    openCloudTab(file);

    // Three changes in a row must leave one pending publish and not three. The timer is fetched
    // again after the last one, since a change may have replaced it.
    drawLine(0.2);
    ASSERT_TRUE(Access::autoPublishTimer(state()));
    drawLine(0.4);
    drawLine(0.6);
    QTimer *timer = Access::autoPublishTimer(state());
    ASSERT_TRUE(timer);
    EXPECT_TRUE(timer->isSingleShot());
    // The expected value passes through the environment's duration() as well, so the comparison
    // holds whatever scale the test environment applies to 1400 ms.
    EXPECT_EQ(timer->interval(), environment->duration(std::chrono::milliseconds(1400)).count());
    settle();
    EXPECT_TRUE(gateway->publishCalls.isEmpty());

    // While another action holds the page, the due publish comes back every 2 s.
    {
        // Holds the page busy until the end of the block, as a running action would.
        BusyScope other = state().beginBusy();
        // The second round starts from the postponed timer, which shows that a postponed publish
        // can be postponed again and is not dropped.
        for (int attempt = 0; attempt < 2; ++attempt) {
            fireAutoPublish();
            ASSERT_TRUE(Access::autoPublishTimer(state()));
            EXPECT_EQ(Access::autoPublishTimer(state())->interval(),
                environment->duration(std::chrono::seconds(2)).count());
            EXPECT_TRUE(gateway->publishCalls.isEmpty());
        }
    }
    fireAutoPublish();
    ASSERT_TRUE(waitUntil([&] { return !state().busy(); }));
    // Three lines and two postponed attempts still end in a single publish, and the file it sent
    // holds the three lines.
    ASSERT_EQ(gateway->publishCalls.size(), 1);
    EXPECT_TRUE(statuses.contains(QStringLiteral("Samodejno preverjam in sinhroniziram spremembe…")));
    EXPECT_EQ(linesIn(gateway->publishedFiles.value(gateway->publishCalls[0]->sha256), tab().capture->capture.id), 3);
    settle();
    EXPECT_EQ(state().statusMessage(), QStringLiteral("Spremembe so shranjene v Cloud."));
    EXPECT_FALSE(state().hasDirtyEdits());
    // Nothing is left to publish, so the timer is gone and not merely stopped.
    EXPECT_FALSE(Access::autoPublishTimer(state()));
}

TEST_F(ViewerPagePublishTest, NothingIsPublishedAfterATabSwitchOrWithTheSettingOff)
{
    const QString file = package(QStringLiteral("head.zorvel"), 2);
    // A package of another project, so that it opens as a second session at index 1 beside the
    // cloud tab at index 0.
    const QString local = package(QStringLiteral("local.zorvel"), 1, QStringLiteral("project-local"));
    setLibrary(revisionOf(file, QStringLiteral("r1")));
    openCloudTab(file);
    awaitBlocking(state().openPath(local));
    settle();
    state().activateSession(0);
    settle();
    // Switching tabs may have changed editor mode, and a blind toggle could turn it off, so the
    // mode is asked first.
    if (!state().isEditing())
        state().toggleEditorMode();
    ASSERT_TRUE(state().isEditing());

    drawLine();
    ASSERT_TRUE(Access::autoPublishTimer(state()));
    state().activateSession(1);
    // Checked before the event loop runs: the switch itself drops the pending publish, so it
    // cannot fire for the wrong tab.
    EXPECT_FALSE(Access::autoPublishTimer(state()));
    settle();
    state().activateSession(0);
    settle();
    // Coming back to the tab does not bring the dropped publish back.
    EXPECT_FALSE(Access::autoPublishTimer(state()));

    ViewerSettings settings = state().viewerSettings();
    // With the setting off a change schedules nothing, so the line drawn below stays an unsaved
    // edit until the setting is turned on again.
    settings.autoPublishCloudEdits = false;
    awaitBlocking(state().applyViewerSettings(settings));
    state().toggleEditorMode();
    drawLine(0.7);
    EXPECT_FALSE(Access::autoPublishTimer(state()));
    // Switching it on again schedules the waiting edits.
    settings.autoPublishCloudEdits = true;
    awaitBlocking(state().applyViewerSettings(settings));
    EXPECT_TRUE(Access::autoPublishTimer(state()));
    EXPECT_TRUE(gateway->publishCalls.isEmpty());
}

TEST_F(ViewerPagePublishTest, TheOwnPublishKeepsPhotosEditorsAndSelectionAndReleasesTheFolderOnce)
{
    const QString file = package(QStringLiteral("head.zorvel"), 2);
    setLibrary(revisionOf(file, QStringLiteral("r1")));
    openCloudTab(file);
    drawLine();
    // Taken before the publish so that identity can be compared afterwards: the tab must keep this
    // very controller, not an equal one.
    const std::shared_ptr<ViewerEditController> editor = tab().editors.value(tab().capture->capture.id);
    // Gives the editor a selection, so that the publish runs on an editor that is in use.
    editor->select(SketchSelection { SketchElementKind::line, 0 });
    const auto editors = tab().editors;
    const auto imageBytes = tab().imageBytes;
    const auto selection = tab().selection;
    const QString captureId = tab().capture->capture.id;
    const QString folder = tab().package->extractionDirectory;
    ASSERT_TRUE(QDir(folder).exists());

    // Publishes through the page's button, which covers its wiring as well. The second publish
    // below calls the state directly.
    auto *publish = page->findChild<QAbstractButton *>(QStringLiteral("editor-publish-cloud"));
    ASSERT_TRUE(publish);
    publish->click();
    ASSERT_TRUE(waitUntil([&] { return !state().busy(); }));
    settle();

    ASSERT_EQ(gateway->publishCalls.size(), 1);
    const QString sha = gateway->publishCalls[0]->sha256;
    // The publish names the revision it builds on, here the hash of the file that was opened. A
    // different base would be a lost race.
    EXPECT_EQ(gateway->publishCalls[0]->project.latest.sha256, fixtures::fileSha256(file));
    EXPECT_EQ(state().statusMessage(), QStringLiteral("Spremembe so shranjene v Cloud."));
    EXPECT_FALSE(state().statusIsError());
    EXPECT_TRUE(statuses.contains(QStringLiteral("Spremembe so objavljene. Preverjam shranjeno Cloud revizijo…")));
    EXPECT_EQ(tab().package->sha256, sha);
    EXPECT_EQ(tab().package->path, gateway->publishedFiles.value(sha));
    // The new package record points to the published file but goes on using the first package's
    // unpacked photos. It must not own that folder, or the folder would have two owners.
    EXPECT_EQ(tab().package->extractionDirectory, folder);
    EXPECT_FALSE(tab().package->ownsExtractionDirectory());
    EXPECT_EQ(state().sessions()[0]->lastPublishedSha256, sha);
    EXPECT_EQ(state().sessions()[0]->path, gateway->publishedFiles.value(sha));
    EXPECT_EQ(tab().editors, editors);
    EXPECT_EQ(tab().editors.value(captureId), editor);
    // The same controller is clean again without a reload, so the drawing on screen is now the
    // stored state.
    EXPECT_FALSE(editor->isDirty());
    EXPECT_EQ(tab().imageBytes, imageBytes);
    EXPECT_EQ(tab().selection, selection);
    EXPECT_EQ(tab().capture->capture.id, captureId);
    EXPECT_TRUE(QDir(folder).exists());
    EXPECT_EQ(linesIn(gateway->publishedFiles.value(sha), captureId), 1);

    // A second edit publishes on top of the first, still on the first folder.
    drawLine(0.3);
    awaitBlocking(state().publishEditedPackageToCloud());
    settle();
    ASSERT_EQ(gateway->publishCalls.size(), 2);
    // The chain moves on: the opened file's hash was the base of the first publish, the first
    // publish's hash is the base of the second.
    EXPECT_EQ(gateway->publishCalls[1]->project.latest.sha256, sha);
    EXPECT_EQ(tab().package->extractionDirectory, folder);
    EXPECT_EQ(state().statusMessage(), QStringLiteral("Spremembe so shranjene v Cloud."));

    // Closing the tab releases the folder its first package owned.
    awaitBlocking(state().closeSession(0));
    settle();
    // Neither publish took over ownership, so the folder lives through both and goes only when the
    // tab closes.
    EXPECT_FALSE(QDir(folder).exists());
    EXPECT_TRUE(state().sessions().isEmpty());
}

TEST_F(ViewerPagePublishTest, AForeignHeadReplacesACleanTabOnTheSameCaptureAndWaitsForADirtyOne)
{
    const QString file = package(QStringLiteral("head.zorvel"), 2);
    const QString newer = package(QStringLiteral("newer.zorvel"), 3);
    setLibrary(revisionOf(file, QStringLiteral("r1")));
    openCloudTab(file);
    // The second capture is shown, so that a swap which fell back to the first one would be
    // noticed.
    awaitBlocking(state().selectCapture(tab().package->captures[1]));
    ASSERT_EQ(tab().capture->capture.id, QStringLiteral("capture-2"));
    const QString oldFolder = tab().package->extractionDirectory;

    // Dirty: nothing is downloaded and the tab keeps its revision.
    drawLine();
    // Makes the three-photo package the new head at the gateway, without the page having had a
    // part in it.
    gateway->commitRevision(revisionOf(newer, QStringLiteral("r2")), nullptr, newer);
    awaitBlocking(state().refreshCloudProjects(true));
    EXPECT_EQ(state().statusMessage(), kWaitingText);
    EXPECT_TRUE(state().statusIsError());
    EXPECT_TRUE(gateway->downloads.isEmpty());
    EXPECT_EQ(tab().package->sha256, fixtures::fileSha256(file));

    // Clean again: the head comes in on the same capture id.
    state().activeEditor()->undo();
    ASSERT_FALSE(state().hasDirtyEdits());
    // Holding the old editor keeps its address in use, so the comparison below cannot pass or fail
    // by a reused pointer.
    const auto oldEditor = tab().editors.value(QStringLiteral("capture-2"));
    awaitBlocking(state().refreshCloudProjects(true));
    settle();
    ASSERT_EQ(gateway->downloads.size(), 1);
    EXPECT_EQ(tab().package->sha256, fixtures::fileSha256(newer));
    EXPECT_EQ(tab().package->captures.size(), 3);
    ASSERT_TRUE(tab().capture);
    EXPECT_EQ(tab().capture->capture.id, QStringLiteral("capture-2"));
    // The swap leaves editor mode and builds new editors, as the old ones belong to the replaced
    // package.
    EXPECT_FALSE(tab().editorMode);
    EXPECT_NE(tab().editors.value(QStringLiteral("capture-2")), oldEditor);
    EXPECT_EQ(state().statusMessage(), kSwappedText);
    EXPECT_EQ(state().sessions()[0]->path, gateway->publishedFiles.value(fixtures::fileSha256(newer)));
    // Polled, because the old folder may be removed some time after the new package is shown.
    EXPECT_TRUE(waitUntil([&] { return !QDir(oldFolder).exists(); }));
    EXPECT_FALSE(state().busy());
}

TEST_F(ViewerPagePublishTest, AHeadOfAnotherProjectIsRefusedWithTheMappedText)
{
    const QString file = package(QStringLiteral("head.zorvel"), 2);
    const QString foreign = package(QStringLiteral("foreign.zorvel"), 2, QStringLiteral("project-9"));
    setLibrary(revisionOf(file, QStringLiteral("r1")));
    openCloudTab(file);
    // The record claims the tab's project while the file inside is of project-9. The refresh
    // therefore accepts it as a head, and the mismatch comes to light only in the package itself.
    gateway->commitRevision(revisionOf(foreign, QStringLiteral("r2"), kProjectId), nullptr, foreign);
    awaitBlocking(state().refreshCloudProjects(true));
    settle();
    EXPECT_EQ(state().statusMessage(),
        QStringLiteral("Cloud revizije ni bilo mogoče varno odpreti: ")
            + viewerErrorMessage(std::make_exception_ptr(
                FormatException(QStringLiteral("Cloud head does not match the verified project package.")))));
    EXPECT_TRUE(state().statusIsError());
    // The refused package must not have replaced anything: the tab still shows the revision it
    // had.
    EXPECT_EQ(tab().package->sha256, fixtures::fileSha256(file));
    EXPECT_FALSE(state().busy());
}

TEST_F(ViewerPagePublishTest, ALostRaceShowsTheConflictTextThenRefreshesAndWaits)
{
    const QString file = package(QStringLiteral("head.zorvel"), 2);
    const QString newer = package(QStringLiteral("newer.zorvel"), 3);
    setLibrary(revisionOf(file, QStringLiteral("r1")));
    openCloudTab(file);
    drawLine();
    // Another device publishes; the page has not refreshed yet.
    gateway->commitRevision(revisionOf(newer, QStringLiteral("r2")), nullptr, newer);
    // Read after the foreign commit, so any higher count comes from a library load that the failed
    // publish set off.
    const int loads = gateway->libraryLoads;

    // The page still takes r1 for the head, so its own check lets the publish through and the
    // gateway is the one that reports the conflict.
    awaitBlocking(state().publishEditedPackageToCloud());
    settle();
    const QString conflict = viewerErrorMessage(std::make_exception_ptr(ViewerCloudHeadConflictException()))
        + QStringLiteral(" Osveži projekt in nato ponovno objavi spremembe.");
    const qsizetype shown = statuses.indexOf(conflict);
    ASSERT_GE(shown, 0);
    // The search starts at the conflict text and must hit the last entry. The waiting text thus
    // comes after the conflict, appears once from there on and is what the user is left with.
    EXPECT_EQ(statuses.indexOf(kWaitingText, shown), statuses.size() - 1);
    EXPECT_GT(gateway->libraryLoads, loads);
    // Neither side is lost: the edit stays in the tab, and the foreign head is not downloaded over
    // it.
    EXPECT_TRUE(state().hasDirtyEdits());
    EXPECT_TRUE(gateway->downloads.isEmpty());
    EXPECT_EQ(tab().package->sha256, fixtures::fileSha256(file));
    EXPECT_FALSE(state().busy());
}

TEST_F(ViewerPagePublishTest, TheHeadRefreshLeavesAnOlderRevisionAndACachedLibraryAlone)
{
    const QString file = package(QStringLiteral("old.zorvel"), 2);
    const QString newer = package(QStringLiteral("newer.zorvel"), 3);
    setLibrary(revisionOf(newer, QStringLiteral("r2")));

    // The tab is opened on purpose as an older revision. It is clean and differs from the head,
    // which would otherwise bring the head in, so this option alone holds the refresh back.
    openCloudTab(file, { .olderCloudRevisionId = QStringLiteral("r1") });
    awaitBlocking(state().refreshCloudProjects(true));
    settle();
    EXPECT_TRUE(gateway->downloads.isEmpty());
    EXPECT_EQ(tab().package->sha256, fixtures::fileSha256(file));
    // Its publishes are refused as for any stale head.
    drawLine();
    awaitBlocking(state().publishEditedPackageToCloud());
    EXPECT_EQ(state().statusMessage(), kHeadText);
    page.reset();

    // The head is still the newer package, and this time the tab is not marked as an older
    // revision. Only the cached library now keeps the refresh from swapping.
    gateway->library.fromCache = true;
    openCloudTab(file);
    awaitBlocking(state().refreshCloudProjects(true));
    settle();
    EXPECT_TRUE(gateway->downloads.isEmpty());
    EXPECT_EQ(tab().package->sha256, fixtures::fileSha256(file));
}

TEST_F(ViewerPagePublishTest, AStructureDraftIsPublishedAndItsRevisionBecomesTheTabsHead)
{
    const QString file = package(QStringLiteral("head.zorvel"), 2);
    setLibrary(revisionOf(file, QStringLiteral("r1")));
    openCloudTab(file);
    ASSERT_TRUE(state().canStartStructureEdit(QStringLiteral("Ustvarjanje map")));
    // Builds a draft that changes nothing, from the package the tab holds at the moment of the
    // call. It is called again after the first publish, because that replaced the package.
    const auto unchanged = [this] {
        ViewerProjectStructureDraft draft;
        draft.folders = tab().package->folders;
        draft.spaces = tab().package->spaces;
        draft.captures = tab().package->captures;
        draft.focusId = draft.folders[0].id;
        return draft;
    };
    ViewerProjectStructureDraft draft = unchanged();

    awaitBlocking(state().publishStructureDraft(
        draft, QStringLiteral("Preimenujem mapo…"), QStringLiteral("Mapa je preimenovana.")));
    settle();
    ASSERT_EQ(gateway->publishCalls.size(), 1);
    EXPECT_EQ(state().statusMessage(), QStringLiteral("Mapa je preimenovana."));
    EXPECT_TRUE(statuses.contains(QStringLiteral("Preimenujem mapo…")));
    // As with a sketch publish, the tab moves on to the revision it has just sent.
    EXPECT_EQ(tab().package->sha256, gateway->publishCalls[0]->sha256);
    EXPECT_FALSE(state().busy());

    // Losing the race reports the structure suffix.
    const QString newer = package(QStringLiteral("newer.zorvel"), 3);
    // The page does not know of r9 yet, so the next draft is built on an outdated head and loses
    // the race.
    gateway->commitRevision(revisionOf(newer, QStringLiteral("r9")), nullptr, newer);
    draft = unchanged();
    awaitBlocking(state().publishStructureDraft(
        draft, QStringLiteral("Preimenujem mapo…"), QStringLiteral("Mapa je preimenovana.")));
    settle();
    // The cause is worded as for a sketch publish, but the advice after it differs: try again, not
    // publish again.
    EXPECT_TRUE(statuses.contains(viewerErrorMessage(std::make_exception_ptr(ViewerCloudHeadConflictException()))
        + QStringLiteral(" Projekt osveži in nato poskusi znova.")));
    // The background refresh then brings the other revision into the clean tab.
    ASSERT_TRUE(waitUntil([&] { return !state().busy() && tab().package->sha256 == fixtures::fileSha256(newer); }))
        << state().statusMessage().toStdString();
    // Unlike the sketch case the tab has no unsaved edits, so the head does not wait and the swap
    // text is the last status.
    EXPECT_EQ(state().statusMessage(), kSwappedText);
}

} // namespace
