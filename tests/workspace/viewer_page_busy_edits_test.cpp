// Edits while the page is busy, through a fake gateway whose downloads and publishes the test holds:
// a line drawn while a newer head downloads keeps the tab on its revision, the canvas refuses edits
// while a structure publish runs but not during the tab's own sketch publish, a sketch publish whose
// answer was lost is confirmed by the next head, and a waiting tab says so once per head.

#include "src/workspace/viewer_page.h"

#include "contract/model_errors.h"
#include "src/editor/zorvel_viewer_canvas.h"
#include "src/errors/viewer_error_message.h"
#include "src/errors/viewer_failures.h"
#include "src/package/package_reader.h"
#include "src/settings/viewer_settings_store.h"
#include "src/structure/viewer_project_structure_editor.h"
#include "tests/support/await_blocking.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/fake_cloud_gateway.h"
#include "tests/workspace/cloud_page_test_support.h"
#include "tests/workspace/viewer_page_fixture.h"
#include "tests/workspace/viewer_page_test_access.h"

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using Access = ZorvelViewerPageTestAccess;

namespace {

// The texts below are compared word for word with the page's status. This one is the refusal to
// swap in a newer head while the tab holds unsaved work; some tests also check that it stayed
// away.
const QString kBusyWaitingText
    = QStringLiteral("Nova revizija čaka, ker imaš neshranjene spremembe. Najprej jih shrani ali zapri projekt.");
// Looked for only as an absence: its appearance in `statuses` would mean the tab had been moved to
// the newer head in spite of its edits.
const QString kBusySwappedText = QStringLiteral("Cloud projekt je samodejno posodobljen na novo revizijo.");
const QString kBusyOwnSavedText = QStringLiteral("Spremembe so shranjene v Cloud.");
// Handed to publishStructureDraft together with the progress text, so the tests choose the very
// words they later expect, or expect not to see, in the status.
const QString kBusyFolderDone = QStringLiteral("Nova mapa je sinhronizirana z Zorvel Cloud.");
const QString kBusyFolderProgress = QStringLiteral("Ustvarjam mapo in preverjam novo Cloud revizijo…");

// Puts a real page on top of a fake gateway that can stop a download or a publish halfway. A test
// calls setLibrary, then openCloudTab, starts a refresh or publish without awaiting it, waits
// until the gateway reports the held call, edits the canvas, and then lets the call go and awaits
// the task. What the gateway holds in `library`, `publishedFiles` and `publishCalls` is the
// server's side; `tab()` and `lines()` are the page's side.
class ViewerPageBusyEditsTest : public ViewerPageFixture
{
protected:
    ScopedTemporaryFolder published;
    std::shared_ptr<FakeCloudGateway> gateway = std::make_shared<FakeCloudGateway>();
    // Shared by the pages a test opens one after another; only the page itself is rebuilt between
    // rounds.
    std::shared_ptr<SettingsEnvironment> environment = std::make_shared<SettingsEnvironment>(data.path());
    // Null until openCloudTab has run and again after a reset, so state(), tab() and canvas() must
    // not be called outside that span.
    std::unique_ptr<ZorvelViewerPage> page;
    // Every status text sent since openCloudTab connected to the page, so a text that was soon
    // replaced by another can still be found. Tests clear it when only later texts count.
    QStringList statuses;
    // Downloads wait here while `holdDownloads` is set.
    bool holdDownloads = false;
    // Opening it releases the downloads that wait on it. A test with several rounds assigns a
    // fresh latch per round, because the previous one has already been opened.
    FakeGatewayLatch downloadLatch;
    // Counts arrivals at the latch and is not lowered when they leave, so a round that waits for
    // the value 1 has to set it back to 0 first.
    int downloadsWaiting = 0;

    ZorvelViewerPageState &state() { return page->state(); }
    ViewerTabState &tab() { return Access::workingCopy(page->state()); }

    void SetUp() override
    {
        gateway->publishFolder = published.path();
        // The captured `this` lives in the lambda object and not in the coroutine's frame, so this
        // handler must stay in place while a download is suspended. `revision` is taken by value,
        // which keeps it valid after the wait.
        gateway->onDownloadBackup = [this](ViewerCloudBackup revision) -> QCoro::Task<QString> {
            if (holdDownloads) {
                ++downloadsWaiting;
                // The copy belongs to this download: a later round can assign a new latch to the
                // member without touching the one being awaited here.
                FakeGatewayLatch latch = downloadLatch;
                co_await latch;
            }
            // The file is looked up by hash after the wait. A hash that setLibrary or a commit has
            // not registered gives an empty path.
            QString file = gateway->publishedFiles.value(revision.sha256);
            co_return file;
        };
    }

    // Lets everything held run to its end before the page goes, also when a test stopped early at
    // a failed assertion. Coroutines still suspended at that point would otherwise outlast the
    // page they work on.
    void TearDown() override
    {
        downloadLatch.open();
        // Switched off before the held calls are answered, so that a publish started as a result
        // of those answers is not held in its turn.
        gateway->holdPublishes = false;
        // Calls whose latch is open have already been answered or failed by the test and must not
        // get a second answer.
        for (const auto &call : gateway->publishCalls)
            if (!call->latch.isOpen())
                call->answer();
        // The released coroutines finish in the event loop, so it has to run once while the page
        // exists and once more for what its destruction leaves behind.
        settle();
        page.reset();
        settle();
    }

    // Callers give competing heads a different number of photos (2, 3 or 4), so that their
    // contents differ and with them the hashes by which the tests tell the revisions apart.
    QString package(const QString &name, int photos)
    {
        return photoPackage(hues(photos), 320, 240).writeTo(files.path(), name);
    }

    // Size and hash are read from the real file, which therefore has to be written already; a
    // record with made-up values would not match the package a download delivers. Owner and
    // project are fixed, so revisions differ only in id and file.
    static ViewerCloudBackup revisionOf(const QString &file, const QString &id)
    {
        ViewerCloudBackup revision;
        revision.id = id;
        revision.revisionKey = id;
        revision.userId = kOwner;
        revision.projectId = kProjectId;
        revision.projectName = QStringLiteral("Stanovanje Novak");
        revision.byteLength = QFileInfo(file).size();
        revision.sha256 = fixtures::fileSha256(file);
        return revision;
    }

    // The library holds the project with `head` as its latest revision, whose file downloads answer.
    void setLibrary(const QString &file)
    {
        // The starting head is "r1"; heads added later by foreignHead are named "r2" and "r3".
        const ViewerCloudBackup head = revisionOf(file, QStringLiteral("r1"));
        ViewerCloudProject project;
        project.projectId = head.projectId;
        project.projectName = head.projectName;
        project.latest = head;
        project.revisions = { head };
        // The whole library is replaced, so a second round starts with the single revision "r1"
        // again and not with the "r2" that the round before had committed.
        gateway->library = ViewerCloudLibrary {};
        gateway->library.projects = { project };
        gateway->publishedFiles.insert(head.sha256, file);
    }

    // Another device's revision `file` becomes the project's head.
    ViewerCloudBackup foreignHead(const QString &file, const QString &id)
    {
        // Passes null where commitThenLoseAnswer passes the revision its publish was based on. The
        // page is not told: it learns of the new head at its next refresh.
        return gateway->commitRevision(revisionOf(file, id), nullptr, file);
    }

    // A shown, signed-in page with `file` open as the owner's cloud project, in editor mode with the
    // line tool, its photo drawn.
    void openCloudTab(const QString &file)
    {
        // The account is set before the page is built, so the page starts out signed in.
        gateway->setAccount(account());
        ZorvelViewerPage::Values values;
        values.cloudService = gateway;
        page = std::make_unique<ZorvelViewerPage>(std::move(values), nullptr, environment);
        page->resize(1400, 900);
        page->show();
        settle();
        // Connected after the first settle, so messages from the page's start are not collected.
        // With the state itself as context object the connection ends together with the page.
        QObject::connect(&state(), &ZorvelViewerPageState::statusChanged, &state(),
            [this](const QString &message) { statuses.append(message); });
        // The library is loaded first, so the project and its head are known when the file is
        // opened as that project. The file comes straight from disk, which leaves the gateway's
        // download list untouched.
        awaitBlocking(state().refreshCloudProjects());
        awaitBlocking(state().openPath(file, { .cloudOwnerId = kOwner, .cloudProjectId = kProjectId }));
        settle();
        ASSERT_TRUE(tab().package);
        ASSERT_TRUE(tab().capture);
        state().toggleEditorMode();
        ASSERT_TRUE(state().activeEditor());
        state().activeEditor()->setTool(ViewerEditorTool::line);
        // Mouse positions are computed from the view's current placement, so the photo has to be
        // drawn and at rest before the first drag.
        ASSERT_TRUE(waitUntil([this] {
            ZorvelViewerCanvasState *view = canvas();
            return view && view->photoState() == ZorvelViewerCanvasState::PhotoState::shown && !view->isAnimating();
        }));
    }

    // Searched for anew at each call and not kept, so no pointer outlives a page that was reset.
    // Null when the page has no canvas.
    ZorvelViewerCanvasState *canvas() const
    {
        return page->findChild<ZorvelViewerCanvasState *>(QStringLiteral("viewer-canvas"));
    }

    // A photo point as a position on the canvas.
    QPoint at(double x, double y)
    {
        // `x` and `y` are fractions of the photo: with a display size of 320 by 240, (0.2, 0.5) is
        // image point (64, 120), which is then mapped to the viewport. A mapping taken during an
        // animation would be out of date by the time of the click.
        settle();
        // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void.
        EXPECT_TRUE(waitUntil([this] { return !canvas()->isAnimating(); }));
        const QSizeF size = canvas()->displaySize();
        return canvas()->imageToViewport(QPointF(x * size.width(), y * size.height())).toPoint();
    }

    // The first half of a line dragged on the canvas: pressed and moved, not yet released.
    void pressAndDrag(double y)
    {
        // Both ends are computed before the press, since at() runs the event loop and may wait;
        // the press and the moves then follow each other directly.
        const QPoint start = at(0.2, y);
        const QPoint end = at(0.7, y);
        QTest::mousePress(canvas(), Qt::LeftButton, {}, start);
        // The pointer goes through the midpoint, x = 0.45 between 0.2 and 0.7, and then to the
        // end. The button stays down, so the line is still a draft when this returns.
        QTest::mouseMove(canvas(), (start + end) / 2);
        QTest::mouseMove(canvas(), end);
        settle();
    }
    // Needs the same `y` as the pressAndDrag before it; the point is computed again and lands on
    // that drag's end at x = 0.7.
    void release(double y)
    {
        QTest::mouseRelease(canvas(), Qt::LeftButton, {}, at(0.7, y));
        settle();
    }
    // A whole line dragged across the photo with the mouse.
    void dragLine(double y)
    {
        pressAndDrag(y);
        release(y);
    }

    // Lines of the shown capture's editor; -1 without one.
    qsizetype lines()
    {
        const ViewerEditController *editor = state().activeEditor();
        return editor ? editor->document().lines.size() : -1;
    }
    // True between press and release, while the line has a start but is not yet among those
    // counted by lines(). False when no editor is active.
    bool drawingLine()
    {
        const ViewerEditController *editor = state().activeEditor();
        return editor && editor->draftLineStart();
    }

    // Reads the package back from disk, so it shows what was really sent and not what the editor
    // holds now. The result is -1 if the capture is missing, which keeps that apart from a capture
    // with 0 lines.
    static qsizetype linesIn(const QString &file, const QString &captureId)
    {
        const auto opened = ZorvelViewerPackageReader::openBlocking(file);
        qsizetype count = -1;
        for (const ViewerCapture &capture : opened->captures)
            if (capture.capture.id == captureId)
                count = capture.capture.document.lines.size();
        // Awaited after the last use of `opened`, since the captures read above belong to that
        // package.
        awaitBlocking(opened->dispose());
        return count;
    }

    // A new top-level folder named `name` as the structure editor drafts it on the shown package.
    ViewerProjectStructureDraft folderDraft(const QString &name)
    {
        // The draft is fixed to the package shown at the time of the call, so the tab must have
        // one open.
        return ViewerProjectStructureEditor().createFolder(name, *state().displayPackage(tab().package));
    }

    static bool hasFolder(const ViewerProjectPackage &package, const QString &name)
    {
        return std::any_of(package.folders.cbegin(), package.folders.cend(),
            [&name](const ZorvelFolder &folder) { return folder.name == name; });
    }

    // The publish call `index` made its revision the head, then its answer was lost.
    void commitThenLoseAnswer(qsizetype index)
    {
        // `project.latest` is the revision the publish was based on. The copy keeps its owner and
        // project and gets the identity, size and hash of what was sent; index 0 becomes "lost-0".
        // The call must still be held.
        const std::shared_ptr<FakeCloudGateway::PublishCall> call = gateway->publishCalls[index];
        ViewerCloudBackup revision = call->project.latest;
        revision.id = QStringLiteral("lost-%1").arg(index);
        revision.revisionKey = revision.id;
        revision.byteLength = call->byteLength;
        revision.sha256 = call->sha256;
        // The commit comes before the failure, so the head has already moved when the page hears
        // of the timeout.
        gateway->commitRevision(revision, &call->project.latest, call->file);
        call->fail(std::make_exception_ptr(ViewerTimeoutException()));
    }
};

// The clash arises after the refresh has decided to download: the tab is clean at the start and
// gets its line while the file is on its way, so the edits have to be checked again before the
// swap.
TEST_F(ViewerPageBusyEditsTest, ALineDrawnWhileANewerHeadDownloadsIsKeptAndTheTabWaits)
{
    const QString file = package(QStringLiteral("head.zorvel"), 2);
    const QString newer = package(QStringLiteral("newer.zorvel"), 3);
    setLibrary(file);
    openCloudTab(file);
    // Kept for comparison: equal editors afterwards mean the tab went on with its own and did not
    // build new ones for another package.
    const auto editors = tab().editors;
    foreignHead(newer, QStringLiteral("r2"));

    holdDownloads = true;
    // Not awaited here: the task runs up to the latch while the test draws, and is awaited only
    // after the latch has been opened.
    auto refreshing = state().refreshCloudProjects(true);
    ASSERT_TRUE(waitUntil([this] { return downloadsWaiting == 1; }));
    ASSERT_TRUE(state().busy());
    // The head refresh is not a publish: the canvas still draws.
    ASSERT_FALSE(state().editingLocked());
    dragLine(0.5);
    ASSERT_EQ(lines(), 1);
    ASSERT_TRUE(state().hasDirtyEdits());

    downloadLatch.open();
    awaitBlocking(std::move(refreshing));
    settle();
    EXPECT_EQ(tab().package->sha256, fixtures::fileSha256(file));
    EXPECT_EQ(tab().editors, editors);
    EXPECT_EQ(lines(), 1);
    EXPECT_TRUE(state().hasDirtyEdits());
    EXPECT_TRUE(tab().editorMode);
    EXPECT_EQ(state().statusMessage(), kBusyWaitingText);
    EXPECT_TRUE(state().statusIsError());
    EXPECT_FALSE(statuses.contains(kBusySwappedText));
    EXPECT_FALSE(state().busy());
}

// A line that is only a draft must hold back a new head just as a finished one does. Pressed
// before the refresh, it stops the download from starting; pressed during the download, it stops
// the finished download from being taken in.
TEST_F(ViewerPageBusyEditsTest, ADragUnderWayWhenARefreshStartsOrEndsKeepsItsLineAndNothingIsSwappedUnderIt)
{
    const QString file = package(QStringLiteral("head.zorvel"), 2);
    struct Case
    {
        const char *name;
        // The drag begins while the head downloads, else before the refresh starts.
        bool duringDownload;
    };
    for (const Case &test : { Case { "pressed before the refresh", false }, Case { "pressed during the download", true } }) {
        SCOPED_TRACE(test.name);
        setLibrary(file);
        openCloudTab(file);
        // The flag as a number gives each round its own file, newer-0 and newer-1.
        const QString newer = package(QStringLiteral("newer-%1.zorvel").arg(int(test.duringDownload)), 3);
        foreignHead(newer, QStringLiteral("r2"));
        const auto editors = tab().editors;
        const auto captureId = tab().capture->capture.id;
        holdDownloads = test.duringDownload;
        downloadsWaiting = 0;
        downloadLatch = FakeGatewayLatch();
        const qsizetype downloadsBefore = gateway->downloads.size();

        if (!test.duringDownload)
            pressAndDrag(0.4);
        auto refreshing = state().refreshCloudProjects(true);
        if (test.duringDownload) {
            ASSERT_TRUE(waitUntil([this] { return downloadsWaiting == 1; }));
            pressAndDrag(0.4);
            downloadLatch.open();
        }
        awaitBlocking(std::move(refreshing));
        settle();
        // Still under the pointer: the tab keeps its revision, its editors and the line being drawn.
        EXPECT_EQ(tab().package->sha256, fixtures::fileSha256(file));
        EXPECT_EQ(tab().editors, editors);
        EXPECT_EQ(tab().capture->capture.id, captureId);
        // The draft survived the refresh, so the release further down completes this same line and
        // brings the count to 1.
        EXPECT_TRUE(drawingLine());
        EXPECT_EQ(state().statusMessage(), kBusyWaitingText);
        if (!test.duringDownload) {
            EXPECT_EQ(gateway->downloads.size(), downloadsBefore);
        }

        release(0.4);
        EXPECT_EQ(lines(), 1);
        EXPECT_TRUE(state().hasDirtyEdits());
        EXPECT_EQ(tab().package->sha256, fixtures::fileSha256(file));
        EXPECT_FALSE(state().busy());
        // Each round builds its own page; this one is closed before setLibrary puts the head back
        // to "r1".
        page.reset();
        settle();
    }
}

// A marker, text or layer dialog opened while a newer head downloads: the tab waits as for a drag,
// and the dialog's answer goes into the tab's own editor.
TEST_F(ViewerPageBusyEditsTest, AnEditDialogOpenWhenTheNewerHeadArrivesKeepsTheTabAndItsAnswer)
{
    const QString file = package(QStringLiteral("head.zorvel"), 2);
    struct Case
    {
        const char *name;
        const char *dialog;
        const char *field;
        const char *accept;
        std::function<void(ZorvelViewerPageState &)> open;
        // Picks the list the dialog adds to, so one comparison of before and after serves markers,
        // texts and layers alike.
        std::function<qsizetype(const MeasurementDocument &)> count;
    };
    // The layer row drops its task as soon as the function returns; QCoro lets a started coroutine
    // run on without its Task, so the dialog still opens and its answer is still handled.
    const Case cases[] = {
        { "marker", "viewer-marker-dialog", "viewer-marker-label-field", "viewer-marker-add",
            [](ZorvelViewerPageState &page) { page.placeMarker({ 0.3, 0.4 }); },
            [](const MeasurementDocument &document) { return document.markers.size(); } },
        { "text", "viewer-text-note-dialog", "viewer-text-note-field", "viewer-text-note-add",
            [](ZorvelViewerPageState &page) { page.placeText({ 0.5, 0.5 }); },
            [](const MeasurementDocument &document) { return document.textNotes.size(); } },
        { "layer", "viewer-layer-dialog", "layer-dialog-name", "layer-dialog-save",
            [](ZorvelViewerPageState &page) { QCoro::Task<> editing = page.showLayerEditor(); },
            [](const MeasurementDocument &document) { return document.layers.size(); } },
    };
    int round = 0;
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        setLibrary(file);
        openCloudTab(file);
        const QString newer = package(QStringLiteral("newer-%1.zorvel").arg(++round), 3);
        foreignHead(newer, QStringLiteral("r2"));
        const auto editors = tab().editors;
        // A QPointer becomes null when its object is destroyed, so the later check would notice an
        // editor deleted while the dialog was open.
        QPointer<ViewerEditController> editor = state().activeEditor();
        // Compared relatively, with `before + 1`, so the test does not depend on how many entries
        // a document starts with.
        const qsizetype before = test.count(editor->document());
        holdDownloads = true;
        downloadsWaiting = 0;
        downloadLatch = FakeGatewayLatch();

        auto refreshing = state().refreshCloudProjects(true);
        ASSERT_TRUE(waitUntil([this] { return downloadsWaiting == 1; }));
        test.open(state());
        QDialog *dialog = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            dialog = page->findChild<QDialog *>(QString::fromLatin1(test.dialog));
            return dialog && dialog->isVisible();
        }));
        // The open dialog already counts as a pending edit, although its entry is not in the
        // document yet; that is what must keep the newer head out.
        EXPECT_TRUE(state().hasPendingEdits());
        auto *field = dialog->findChild<QLineEdit *>(QString::fromLatin1(test.field));
        ASSERT_NE(field, nullptr);
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("Jasek"));
        downloadLatch.open();
        // The refresh ends while the dialog is still open: it does not wait for the answer but
        // leaves the tab on its revision.
        awaitBlocking(std::move(refreshing));
        settle();
        EXPECT_EQ(tab().package->sha256, fixtures::fileSha256(file));
        EXPECT_EQ(tab().editors, editors);
        EXPECT_EQ(state().statusMessage(), kBusyWaitingText);
        EXPECT_FALSE(state().busy());

        QTest::mouseClick(dialog->findChild<QPushButton *>(QString::fromLatin1(test.accept)), Qt::LeftButton);
        settle();
        ASSERT_TRUE(editor);
        EXPECT_EQ(state().activeEditor(), editor.data());
        EXPECT_EQ(test.count(editor->document()), before + 1);
        EXPECT_TRUE(state().hasDirtyEdits());
        EXPECT_EQ(tab().package->sha256, fixtures::fileSha256(file));
        page.reset();
        settle();
    }
}

TEST_F(ViewerPageBusyEditsTest, TheCanvasRefusesALineWhileAStructurePublishRunsAndTheFolderAppears)
{
    const QString file = package(QStringLiteral("head.zorvel"), 2);
    setLibrary(file);
    openCloudTab(file);
    // An earlier publish leaves history to undo on a clean editor.
    dragLine(0.2);
    // Goes out unheld and becomes publishCalls[0]; the structure publish below is therefore the
    // second call, with index 1.
    awaitBlocking(state().publishEditedPackageToCloud());
    settle();
    ASSERT_FALSE(state().hasDirtyEdits());
    ASSERT_TRUE(state().activeEditor()->canUndo());
    state().activeEditor()->setTool(ViewerEditorTool::line);
    ASSERT_EQ(lines(), 1);

    gateway->holdPublishes = true;
    ASSERT_TRUE(state().canStartStructureEdit(QStringLiteral("Ustvarjanje map")));
    auto publishing = state().publishStructureDraft(folderDraft(QStringLiteral("Klet")), kBusyFolderProgress, kBusyFolderDone);
    // The call has reached the gateway and stays unanswered, so what follows happens in the middle
    // of the publish.
    ASSERT_TRUE(waitUntil([this] { return gateway->publishCalls.size() == 2; }));
    ASSERT_TRUE(state().editingLocked());
    settle();
    // The canvas shows the photo as the read-only state does; the editor's controls are off.
    EXPECT_FALSE(canvas()->canvas().editController);
    EXPECT_FALSE(page->findChild<QWidget *>(QStringLiteral("editor-publish-cloud"))->isEnabled());

    dragLine(0.6);
    EXPECT_EQ(lines(), 1);
    // The shortcuts need the focus on the page. An undo let through here would take back the line
    // published earlier and lower the count from 1 to 0.
    page->setFocus();
    QTest::keyClick(page.get(), Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(page.get(), Qt::Key_Delete);
    settle();
    EXPECT_EQ(lines(), 1);
    EXPECT_FALSE(state().hasDirtyEdits());

    gateway->publishCalls[1]->answer();
    awaitBlocking(std::move(publishing));
    settle();
    EXPECT_FALSE(state().editingLocked());
    EXPECT_TRUE(hasFolder(*tab().package, QStringLiteral("Klet")));
    EXPECT_EQ(tab().package->sha256, gateway->publishCalls[1]->sha256);
    EXPECT_EQ(state().statusMessage(), kBusyFolderDone);
    EXPECT_FALSE(state().hasDirtyEdits());
    // The head made by the tab's own structure publish is taken in directly and is not announced
    // as a foreign revision that has to wait.
    EXPECT_FALSE(statuses.contains(kBusyWaitingText));

    // Afterwards the canvas draws again.
    state().toggleEditorMode();
    // The tab has left editor mode with the new package, so it was switched on again above and the
    // line tool has to be chosen anew.
    ASSERT_TRUE(state().activeEditor());
    state().activeEditor()->setTool(ViewerEditorTool::line);
    EXPECT_TRUE(canvas()->canvas().editController);
    dragLine(0.7);
    EXPECT_TRUE(state().hasDirtyEdits());
}

// Starting the structure publish first completes the line under the pointer. That makes the tab
// dirty, and a dirty tab may not change folders, so nothing reaches the gateway.
TEST_F(ViewerPageBusyEditsTest, ALineUnderWayWhenAStructurePublishStartsEndsFirstAndRefusesThePublish)
{
    const QString file = package(QStringLiteral("head.zorvel"), 2);
    setLibrary(file);
    openCloudTab(file);
    ViewerProjectStructureDraft draft = folderDraft(QStringLiteral("Klet"));
    pressAndDrag(0.5);

    awaitBlocking(state().publishStructureDraft(std::move(draft), kBusyFolderProgress, kBusyFolderDone));
    settle();
    EXPECT_TRUE(gateway->publishCalls.isEmpty());
    EXPECT_EQ(state().statusMessage(), QStringLiteral("Pred urejanjem map najprej objavi ali zavrzi spremembe meritev."));
    EXPECT_EQ(lines(), 1);
    EXPECT_TRUE(state().hasDirtyEdits());
    // The button comes up after its line was already completed; the late release must not add a
    // second one.
    release(0.5);
    EXPECT_EQ(lines(), 1);
    EXPECT_FALSE(state().busy());
}

TEST_F(ViewerPageBusyEditsTest, ALineDrawnDuringTheTabsOwnPublishStaysDirtyAndIsPublishedNext)
{
    const QString file = package(QStringLiteral("head.zorvel"), 2);
    setLibrary(file);
    openCloudTab(file);
    const QString captureId = tab().capture->capture.id;
    dragLine(0.3);

    gateway->holdPublishes = true;
    auto publishing = state().publishEditedPackageToCloud();
    ASSERT_TRUE(waitUntil([this] { return gateway->publishCalls.size() == 1; }));
    ASSERT_TRUE(state().busy());
    EXPECT_FALSE(state().editingLocked());
    dragLine(0.6);
    ASSERT_EQ(lines(), 2);

    gateway->publishCalls[0]->answer();
    awaitBlocking(std::move(publishing));
    settle();
    const QString first = gateway->publishCalls[0]->sha256;
    EXPECT_EQ(tab().package->sha256, first);
    // The package was written before the second line was drawn, so it holds 1 line while the
    // editor holds 2. This difference is what keeps the tab dirty after a successful publish.
    EXPECT_EQ(linesIn(gateway->publishedFiles.value(first), captureId), 1);
    EXPECT_EQ(state().statusMessage(), kBusyOwnSavedText);
    EXPECT_EQ(lines(), 2);
    EXPECT_TRUE(state().hasDirtyEdits());
    ASSERT_TRUE(Access::autoPublishTimer(state()));

    // Released before the timer fires, otherwise the second publish would be held and the wait
    // below would not end.
    gateway->holdPublishes = false;
    // Restarted with 0 so the test does not sit out the real interval; the publish still comes
    // from the timer and not from a direct call.
    Access::autoPublishTimer(state())->start(0);
    ASSERT_TRUE(waitUntil([this] { return gateway->publishCalls.size() == 2 && !state().busy(); }));
    settle();
    const QString second = gateway->publishCalls[1]->sha256;
    // The second publish names the first one's revision as its base, which shows that the tab had
    // moved on to it.
    EXPECT_EQ(gateway->publishCalls[1]->project.latest.sha256, first);
    EXPECT_EQ(linesIn(gateway->publishedFiles.value(second), captureId), 2);
    EXPECT_EQ(tab().package->sha256, second);
    EXPECT_FALSE(state().hasDirtyEdits());
}

TEST_F(ViewerPageBusyEditsTest, ASketchPublishWhoseAnswerWasLostIsConfirmedByTheNextRefresh)
{
    const QString file = package(QStringLiteral("head.zorvel"), 2);
    setLibrary(file);
    openCloudTab(file);
    const QString captureId = tab().capture->capture.id;
    const auto editors = tab().editors;
    dragLine(0.3);

    gateway->holdPublishes = true;
    auto publishing = state().publishEditedPackageToCloud();
    ASSERT_TRUE(waitUntil([this] { return gateway->publishCalls.size() == 1; }));
    commitThenLoseAnswer(0);
    awaitBlocking(std::move(publishing));
    settle();
    const QString sent = gateway->publishCalls[0]->sha256;
    EXPECT_EQ(state().statusMessage(),
        QStringLiteral("Cloud objava sprememb ni uspela: ")
            + viewerErrorMessage(std::make_exception_ptr(ViewerTimeoutException())));
    EXPECT_TRUE(state().hasDirtyEdits());
    EXPECT_EQ(tab().package->sha256, fixtures::fileSha256(file));
    // Looks the bar up at each call, since it comes and goes with the status.
    const auto failureBar = [this] {
        const QWidget *bar = page->findChild<QWidget *>(QStringLiteral("viewer-status-error"));
        return bar && bar->isVisible();
    };
    ASSERT_TRUE(waitUntil(failureBar));

    // An edit made after the lost answer.
    dragLine(0.7);
    ASSERT_EQ(lines(), 2);
    statuses.clear();
    awaitBlocking(state().refreshCloudProjects(true));
    settle();
    // The tab recognises the head as what it had sent itself, by its hash, and moves to it
    // although it is dirty; a foreign head would have had to wait.
    EXPECT_EQ(tab().package->sha256, sent);
    EXPECT_EQ(state().sessions()[0]->lastPublishedSha256, sent);
    EXPECT_EQ(state().statusMessage(), kBusyOwnSavedText);
    // The failure it overtook leaves with its snack bar.
    EXPECT_FALSE(failureBar());
    EXPECT_FALSE(statuses.contains(kBusyWaitingText));
    // The same editors stay, so the later line and the undo history used below are still there.
    EXPECT_EQ(tab().editors, editors);
    EXPECT_EQ(linesIn(gateway->publishedFiles.value(sent), captureId), 1);
    // The later line is still unsaved; without it the editor matches what went out.
    EXPECT_TRUE(state().hasDirtyEdits());
    EXPECT_TRUE(Access::autoPublishTimer(state()));
    ASSERT_TRUE(state().activeEditor());
    state().activeEditor()->undo();
    EXPECT_FALSE(state().hasDirtyEdits());
    state().activeEditor()->redo();

    // Publishing again is not refused as off the head: it goes on top of the confirmed revision.
    gateway->holdPublishes = false;
    awaitBlocking(state().publishEditedPackageToCloud());
    settle();
    ASSERT_EQ(gateway->publishCalls.size(), 2);
    EXPECT_EQ(gateway->publishCalls[1]->project.latest.sha256, sent);
    EXPECT_EQ(linesIn(gateway->publishedFiles.value(gateway->publishCalls[1]->sha256), captureId), 2);
    EXPECT_FALSE(state().hasDirtyEdits());
    EXPECT_EQ(state().statusMessage(), kBusyOwnSavedText);
}

TEST_F(ViewerPageBusyEditsTest, APublishAnsweredAfterTheAccountStateMovedOnIsTakenInByTheNextRefresh)
{
    const QString file = package(QStringLiteral("head.zorvel"), 2);
    setLibrary(file);
    openCloudTab(file);
    const QString captureId = tab().capture->capture.id;
    dragLine(0.3);

    gateway->holdPublishes = true;
    auto publishing = state().publishEditedPackageToCloud();
    ASSERT_TRUE(waitUntil([this] { return gateway->publishCalls.size() == 1; }));
    // The session's check comes and goes meanwhile: the publish's answer no longer fits the page.
    gateway->setAccount(account(kOwner, ViewerSessionVerification::unavailable));
    gateway->setAccount(account());
    settle();
    // The gateway does commit this publish, as the head checked below shows, but the page does not
    // take the answer in and its line still counts as unsaved.
    gateway->publishCalls[0]->answer();
    awaitBlocking(std::move(publishing));
    settle();
    const QString sent = gateway->publishCalls[0]->sha256;
    ASSERT_EQ(gateway->library.projects[0].latest.sha256, sent);
    EXPECT_TRUE(state().hasDirtyEdits());

    awaitBlocking(state().refreshCloudProjects(true));
    settle();
    EXPECT_EQ(tab().package->sha256, sent);
    EXPECT_EQ(state().sessions()[0]->lastPublishedSha256, sent);
    EXPECT_EQ(state().statusMessage(), kBusyOwnSavedText);
    // No line was added after the publish, so confirming it leaves nothing unsaved; in the test
    // before this one a later line kept the tab dirty.
    EXPECT_FALSE(state().hasDirtyEdits());
    EXPECT_EQ(linesIn(gateway->publishedFiles.value(sent), captureId), 1);
}

TEST_F(ViewerPageBusyEditsTest, ARefusedCommitLeavesTabAndHeadAsTheyWere)
{
    const QString file = package(QStringLiteral("head.zorvel"), 2);
    setLibrary(file);
    openCloudTab(file);
    dragLine(0.3);
    const auto editors = tab().editors;

    gateway->holdPublishes = true;
    auto publishing = state().publishEditedPackageToCloud();
    ASSERT_TRUE(waitUntil([this] { return gateway->publishCalls.size() == 1; }));
    const PostgrestException refusal(QStringLiteral("permission denied"), QStringLiteral("42501"));
    // Fails without a commitRevision before it, unlike commitThenLoseAnswer: the head does not
    // move and the next refresh has nothing to confirm.
    gateway->publishCalls[0]->fail(std::make_exception_ptr(refusal));
    awaitBlocking(std::move(publishing));
    settle();
    const QString failed = QStringLiteral("Cloud objava sprememb ni uspela: ")
        + viewerErrorMessage(std::make_exception_ptr(refusal));
    EXPECT_EQ(state().statusMessage(), failed);
    EXPECT_TRUE(state().statusIsError());

    const qsizetype downloads = gateway->downloads.size();
    awaitBlocking(state().refreshCloudProjects(true));
    settle();
    EXPECT_EQ(gateway->library.projects[0].latest.sha256, fixtures::fileSha256(file));
    EXPECT_EQ(tab().package->sha256, fixtures::fileSha256(file));
    EXPECT_EQ(gateway->downloads.size(), downloads);
    EXPECT_EQ(tab().editors, editors);
    EXPECT_TRUE(state().hasDirtyEdits());
    // A refresh that finds the head unchanged downloads nothing and leaves the failure text
    // standing.
    EXPECT_EQ(state().statusMessage(), failed);
    EXPECT_FALSE(state().sessions()[0]->lastPublishedSha256);
    EXPECT_FALSE(state().busy());
}

TEST_F(ViewerPageBusyEditsTest, TenBackgroundRefreshesOfAWaitingTabShowItsStatusOnceAndANewHeadAgain)
{
    const QString file = package(QStringLiteral("head.zorvel"), 2);
    setLibrary(file);
    openCloudTab(file);
    dragLine(0.3);
    foreignHead(package(QStringLiteral("newer.zorvel"), 3), QStringLiteral("r2"));
    statuses.clear();
    // Repeating an equal text would also raise the serial, so comparing serials shows a repetition
    // that the text alone would hide.
    const int serial = state().statusSerial();

    for (int refresh = 0; refresh < 10; ++refresh)
        awaitBlocking(state().refreshCloudProjects(true));
    settle();
    EXPECT_EQ(statuses.count(kBusyWaitingText), 1);
    EXPECT_EQ(state().statusSerial(), serial + 1);
    // The one waiting message was also announced as an error, once; together with the single snack
    // bar this rules out nine more announcements.
    EXPECT_EQ(state().announcedErrorSerial(), serial + 1);
    EXPECT_EQ(page->findChildren<ViewerStatusSnackBar *>().size(), 1);

    // Another head is news: the tab says it waits once more.
    foreignHead(package(QStringLiteral("newest.zorvel"), 4), QStringLiteral("r3"));
    for (int refresh = 0; refresh < 3; ++refresh)
        awaitBlocking(state().refreshCloudProjects(true));
    settle();
    // `statuses` was not cleared in between: one text for "r2" and one for "r3" make 2, after 13
    // refreshes.
    EXPECT_EQ(statuses.count(kBusyWaitingText), 2);
    // The edits are checked before a download begins, so a waiting tab does not fetch the heads it
    // cannot take in.
    EXPECT_TRUE(gateway->downloads.isEmpty());
}

// The publish itself succeeds, but taking in its revision afterwards fails. The caller's success
// text must then not cover the error.
TEST_F(ViewerPageBusyEditsTest, TheSuccessTextOfAStructurePublishLeavesAHeadRefreshFailureShown)
{
    const QString file = package(QStringLiteral("head.zorvel"), 2);
    setLibrary(file);
    openCloudTab(file);
    // The new head cannot be taken in: its download answers a package of another project.
    fixtures::PackageFixtureBuilder other = photoPackage(hues(1));
    // Only the project id in the manifest changes, so the file is a readable package that belongs
    // to a different project than the revision says.
    fixtures::replaceJsonText(other.manifest, kProjectId.toStdString(), "project-9");
    const QString otherFile = other.writeTo(files.path(), QStringLiteral("other.zorvel"));
    // Replaces the handler from SetUp while no download is running. The path is captured by value,
    // so the handler does not depend on the local variable.
    gateway->onDownloadBackup = [otherFile](ViewerCloudBackup) -> QCoro::Task<QString> {
        QString answer = otherFile;
        co_return answer;
    };

    awaitBlocking(state().publishStructureDraft(folderDraft(QStringLiteral("Klet")), kBusyFolderProgress, kBusyFolderDone));
    settle();
    ASSERT_EQ(gateway->publishCalls.size(), 1);
    // Built with viewerErrorMessage, so the expectation follows the page's own wording for this
    // kind of error.
    EXPECT_EQ(state().statusMessage(),
        QStringLiteral("Cloud revizije ni bilo mogoče varno odpreti: ")
            + viewerErrorMessage(std::make_exception_ptr(
                FormatException(QStringLiteral("Cloud head does not match the verified project package.")))));
    EXPECT_TRUE(state().statusIsError());
    EXPECT_FALSE(statuses.contains(kBusyFolderDone));
    EXPECT_FALSE(state().busy());
}

} // namespace
