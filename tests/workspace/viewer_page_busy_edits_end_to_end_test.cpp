// Edits while the page publishes, with the real cloud service against the loopback back end whose
// publish procedure the test stalls or cuts off: a line drawn during the tab's own publish is
// published next, the canvas refuses a line during a structure publish, a publish whose answer was
// lost is confirmed by the next refresh, and a refused commit changes nothing.

#include "devcloud/program/dev_cloud_demo.h"
#include "src/editor/zorvel_viewer_canvas.h"
#include "src/errors/viewer_error_message.h"
#include "src/package/package_reader.h"
#include "src/settings/viewer_settings_store.h"
#include "src/structure/viewer_project_structure_editor.h"
#include "src/workspace/viewer_page.h"
#include "tests/support/dev_cloud_service_fixture.h"
#include "tests/support/viewer_page_cloud_driver.h"
#include "tests/workspace/cloud_page_test_support.h"
#include "tests/workspace/dev_cloud_demo_fixture.h"
#include "tests/workspace/viewer_page_test_access.h"

#include <QTest>
#include <QToolButton>

using Access = ZorvelViewerPageTestAccess;

namespace {

const QString kPublishProcedure = QStringLiteral("POST /rest/v1/rpc/publish_zorvel_viewer_revision");
const QString kPublishPath = QStringLiteral("/rest/v1/rpc/publish_zorvel_viewer_revision");
const QString kSavedInCloud = QStringLiteral("Spremembe so shranjene v Cloud.");
const QString kPublishFailedPrefix = QStringLiteral("Cloud objava sprememb ni uspela: ");

// The publish procedure answers only after a pause long enough for the test's input.
DevCloudFault stalledPublish()
{
    DevCloudFault fault = DevCloudFault::of(DevCloudFault::Kind::delay);
    fault.delayMs = 4000;
    return fault;
}

class ViewerPageBusyEditsEndToEndTest : public DevCloudDemoFixture
{
protected:
    std::unique_ptr<ZorvelViewerPage> page;
    // A second client of the demo account, signed in when first asked.
    ViewerCloudService *other = nullptr;

    ZorvelViewerPageState &state() { return page->state(); }
    const ViewerTabState &tab() { return Access::workingCopy(page->state()); }

    // The demo's house opened from its card, in editor mode with the line tool.
    void openHouse()
    {
        ZorvelViewerPage::Values values;
        values.cloudService = service;
        page = std::make_unique<ZorvelViewerPage>(
            std::move(values), nullptr, std::make_shared<SettingsEnvironment>(root.path()));
        page->resize(1400, 900);
        page->show();
        const auto &cloud = Access::account(state());
        ASSERT_TRUE(waitUntil([&] { return cloud.cloudLibraryLoaded && !state().busy(); }));
        QTest::mouseClick(page->findChild<QToolButton *>(QStringLiteral("home-section-cloud-toggle")), Qt::LeftButton);
        ASSERT_TRUE(clickProjectCard(*page, kHouse));
        ASSERT_TRUE(waitUntil([&] {
            return state().sessions().size() == 1 && tab().capture && !cloud.openingCloudProjectId && !state().busy();
        })) << state().statusMessage().toStdString();
        state().toggleEditorMode();
        ASSERT_TRUE(state().activeEditor());
        state().activeEditor()->setTool(ViewerEditorTool::line);
        ASSERT_TRUE(waitUntil([this] {
            ZorvelViewerCanvasState *view = canvas();
            return view && view->photoState() == ZorvelViewerCanvasState::PhotoState::shown && !view->isAnimating();
        }));
    }

    ZorvelViewerCanvasState *canvas() const
    {
        return page->findChild<ZorvelViewerCanvasState *>(QStringLiteral("viewer-canvas"));
    }

    // A line dragged across the photo with the mouse, without running the event loop in between.
    void dragLine(double y)
    {
        ZorvelViewerCanvasState *view = canvas();
        const QSizeF size = view->displaySize();
        const auto at = [&](double x) { return view->imageToViewport(QPointF(x * size.width(), y * size.height())).toPoint(); };
        QTest::mousePress(view, Qt::LeftButton, {}, at(0.2));
        QTest::mouseMove(view, at(0.45));
        QTest::mouseMove(view, at(0.7));
        QTest::mouseRelease(view, Qt::LeftButton, {}, at(0.7));
    }

    qsizetype lines()
    {
        const ViewerEditController *editor = state().activeEditor();
        return editor ? editor->document().lines.size() : -1;
    }

    int publishRequests() const { return int(server->requestsTo(kPublishPath).size()); }

    void pressCtrlS()
    {
        page->setFocus();
        QTest::keyClick(page.get(), Qt::Key_S, Qt::ControlModifier);
    }

    // The house's head as a second client sees it.
    ViewerCloudBackup serverHead()
    {
        if (!other)
            other = &startSignedIn(demo.email, demo.password);
        const ViewerCloudLibrary library = awaitBlocking(other->loadLibrary());
        for (const ViewerCloudProject &project : library.projects)
            if (project.projectId == kHouse)
                return project.latest;
        ADD_FAILURE() << "no house";
        return {};
    }
};

TEST_F(ViewerPageBusyEditsEndToEndTest, ALineDrawnDuringTheOwnPublishIsPublishedNextAndOneDuringAFolderPublishIsRefused)
{
    openHouse();
    ASSERT_FALSE(HasFatalFailure());
    const QString captureId = tab().capture->capture.id;
    const qsizetype before = lines();
    dragLine(0.3);
    ASSERT_EQ(lines(), before + 1);

    // The own publish keeps the canvas: a line drawn while the procedure stalls stays dirty.
    server->addFault(kPublishProcedure, stalledPublish());
    int requests = publishRequests();
    pressCtrlS();
    ASSERT_TRUE(waitUntil([&] { return publishRequests() == requests + 1; }));
    ASSERT_TRUE(state().busy());
    dragLine(0.6);
    EXPECT_EQ(lines(), before + 2);
    ASSERT_TRUE(waitUntil([&] { return !state().busy() && state().statusMessage() == kSavedInCloud; }))
        << state().statusMessage().toStdString();
    EXPECT_TRUE(state().hasDirtyEdits());
    ViewerCloudBackup head = serverHead();
    EXPECT_EQ(head.sha256, tab().package->sha256);

    pressCtrlS();
    ASSERT_TRUE(waitUntil([&] { return !state().busy() && !state().hasDirtyEdits(); }))
        << state().statusMessage().toStdString();
    EXPECT_EQ(serverHead().sha256, tab().package->sha256);
    EXPECT_NE(tab().package->sha256, head.sha256);
    {
        const auto opened = ZorvelViewerPackageReader::openBlocking(tab().package->path);
        for (const ViewerCapture &capture : opened->captures) {
            if (capture.capture.id == captureId) {
                EXPECT_EQ(capture.capture.document.lines.size(), before + 2);
            }
        }
        awaitBlocking(opened->dispose());
    }

    // A folder publish holds the canvas: the line attempted while the procedure stalls is refused.
    server->addFault(kPublishProcedure, stalledPublish());
    requests = publishRequests();
    ASSERT_TRUE(state().canStartStructureEdit(QStringLiteral("Ustvarjanje map")));
    ViewerProjectStructureDraft draft
        = ViewerProjectStructureEditor().createFolder(QStringLiteral("Klet"), *state().displayPackage(tab().package));
    auto publishing = state().publishStructureDraft(std::move(draft),
        QStringLiteral("Ustvarjam mapo in preverjam novo Cloud revizijo…"),
        QStringLiteral("Nova mapa je sinhronizirana z Zorvel Cloud."));
    ASSERT_TRUE(waitUntil([&] { return publishRequests() == requests + 1; }));
    ASSERT_TRUE(state().editingLocked());
    dragLine(0.8);
    EXPECT_EQ(lines(), before + 2);
    EXPECT_FALSE(state().hasDirtyEdits());
    awaitBlocking(std::move(publishing));
    ASSERT_TRUE(waitUntil([&] { return !state().busy(); }));
    EXPECT_TRUE(std::any_of(tab().package->folders.cbegin(), tab().package->folders.cend(),
        [](const ZorvelFolder &folder) { return folder.name == QStringLiteral("Klet"); }));
    EXPECT_EQ(serverHead().sha256, tab().package->sha256);
    EXPECT_EQ(state().statusMessage(), QStringLiteral("Nova mapa je sinhronizirana z Zorvel Cloud."));
    EXPECT_FALSE(state().hasDirtyEdits());
}

TEST_F(ViewerPageBusyEditsEndToEndTest, APublishWhoseAnswerIsCutOffIsConfirmedByTheNextRefreshAndARefusedOneChangesNothing)
{
    openHouse();
    ASSERT_FALSE(HasFatalFailure());
    const ViewerCloudBackup first = serverHead();
    ASSERT_EQ(tab().package->sha256, first.sha256);

    // Refused by the procedure: tab and head stay as they were.
    dragLine(0.3);
    server->addFault(kPublishProcedure,
        DevCloudFault::replyWith(500, R"({"code":"XX000","message":"internal error","details":null,"hint":null})"));
    pressCtrlS();
    ASSERT_TRUE(waitUntil([&] { return !state().busy() && state().statusMessage().startsWith(kPublishFailedPrefix); }))
        << state().statusMessage().toStdString();
    awaitBlocking(state().refreshCloudProjects(true));
    ASSERT_TRUE(waitUntil([&] { return !state().busy(); }));
    EXPECT_EQ(serverHead().sha256, first.sha256);
    EXPECT_EQ(tab().package->sha256, first.sha256);
    EXPECT_TRUE(state().hasDirtyEdits());
    EXPECT_TRUE(state().statusMessage().startsWith(kPublishFailedPrefix));

    // Committed, but the answer breaks off: the page reports a failure and stays dirty.
    server->addFault(kPublishProcedure, DevCloudFault::of(DevCloudFault::Kind::declaredLength, 1 << 20));
    pressCtrlS();
    ASSERT_TRUE(waitUntil([&] { return !state().busy() && state().statusMessage().startsWith(kPublishFailedPrefix); }))
        << state().statusMessage().toStdString();
    EXPECT_TRUE(state().hasDirtyEdits());
    EXPECT_EQ(tab().package->sha256, first.sha256);
    const ViewerCloudBackup committed = serverHead();
    ASSERT_NE(committed.sha256, first.sha256);

    // A later line; then the refresh finds the lost publish as the head and confirms it.
    const qsizetype published = lines();
    dragLine(0.7);
    awaitBlocking(state().refreshCloudProjects(true));
    ASSERT_TRUE(waitUntil([&] { return !state().busy() && tab().package->sha256 == committed.sha256; }))
        << state().statusMessage().toStdString();
    EXPECT_EQ(state().statusMessage(), kSavedInCloud);
    EXPECT_EQ(state().sessions()[0]->lastPublishedSha256, committed.sha256);
    EXPECT_EQ(lines(), published + 1);
    EXPECT_TRUE(state().hasDirtyEdits());
    state().activeEditor()->undo();
    EXPECT_FALSE(state().hasDirtyEdits());
    state().activeEditor()->redo();

    // The next publish goes on top of it.
    pressCtrlS();
    ASSERT_TRUE(waitUntil([&] { return !state().busy() && !state().hasDirtyEdits(); }))
        << state().statusMessage().toStdString();
    EXPECT_EQ(state().statusMessage(), kSavedInCloud);
    EXPECT_EQ(serverHead().sha256, tab().package->sha256);
}

// The publish is committed but its answer is lost; "Objavi" pressed again before any refresh sends
// the same edits against the old head. The head the server names is the tab's own revision: that is
// the first publish's confirmation, never a conflict.
TEST_F(ViewerPageBusyEditsEndToEndTest, PublishingAgainAfterALostAnswerConfirmsTheOwnRevisionInsteadOfAConflict)
{
    openHouse();
    ASSERT_FALSE(HasFatalFailure());
    const ViewerCloudBackup first = serverHead();
    QStringList shown;
    QObject::connect(&state(), &ZorvelViewerPageState::statusChanged, page.get(),
        [&shown](const QString &message) { shown.append(message); });

    dragLine(0.3);
    server->addFault(kPublishProcedure, DevCloudFault::of(DevCloudFault::Kind::answerLost));
    pressCtrlS();
    ASSERT_TRUE(waitUntil([&] { return !state().busy() && state().statusMessage().startsWith(kPublishFailedPrefix); }))
        << state().statusMessage().toStdString();
    const ViewerCloudBackup committed = serverHead();
    ASSERT_NE(committed.sha256, first.sha256);
    EXPECT_EQ(tab().package->sha256, first.sha256);

    const int requests = publishRequests();
    shown.clear();
    pressCtrlS();
    ASSERT_TRUE(waitUntil([&] { return publishRequests() == requests + 1; }));
    ASSERT_TRUE(waitUntil([&] { return !state().busy() && tab().package->sha256 == committed.sha256; }))
        << state().statusMessage().toStdString();
    EXPECT_EQ(state().statusMessage(), kSavedInCloud);
    EXPECT_FALSE(state().statusIsError());
    for (const QString &message : std::as_const(shown))
        EXPECT_FALSE(message.endsWith(QStringLiteral(" Osveži projekt in nato ponovno objavi spremembe.")))
            << message.toStdString();
    EXPECT_FALSE(state().hasDirtyEdits());
    EXPECT_EQ(serverHead().sha256, committed.sha256);
    EXPECT_EQ(state().sessions()[0]->lastPublishedSha256, committed.sha256);
}

} // namespace
