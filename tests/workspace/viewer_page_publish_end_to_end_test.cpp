// Publishing from the page with the real cloud service against the loopback back end: the owner
// opens a project from its card, draws, presses Ctrl+S and the server holds the new revision; another
// client's revision comes into the clean tab, and a dirty tab that loses the race says so and waits.

#include "devcloud/program/dev_cloud_demo.h"
#include "src/editor/viewer_marker_dialog.h"
#include "src/errors/viewer_error_message.h"
#include "src/errors/viewer_failures.h"
#include "src/settings/viewer_settings_store.h"
#include "src/workspace/viewer_page.h"
#include "tests/support/dev_cloud_service_fixture.h"
#include "tests/support/jpeg_photo_fixture.h"
#include "tests/support/viewer_page_cloud_driver.h"
#include "tests/workspace/cloud_page_test_support.h"
#include "tests/workspace/dev_cloud_demo_fixture.h"
#include "tests/workspace/viewer_page_test_access.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using Access = ZorvelViewerPageTestAccess;

namespace {

// A package of the house project with `count` real photos.
QString clientHousePackage(const QString &folder, int count)
{
    return fixtures::writeProjectPackage(folder, QStringLiteral("hisa-%1.zorvel").arg(count), kHouse,
        QStringLiteral("Hiša Novak"), fixtures::colouredJpegPhotos(count, QStringLiteral("tuja-foto-")));
}

// GET requests for the stored file of the revision `sha256`, direct or signed.
int revisionDownloads(const DevCloudServer &server, const QString &sha256)
{
    int count = 0;
    for (const DevCloudRequest &request : server.requestsTo(QStringLiteral("/storage/v1/object/")))
        count += request.method == "GET" && request.path.contains(sha256 + QStringLiteral(".zorvel")) ? 1 : 0;
    return count;
}

std::optional<ViewerCloudProject> houseOf(const ViewerCloudLibrary &library)
{
    for (const ViewerCloudProject &project : library.projects)
        if (project.projectId == kHouse)
            return project;
    return std::nullopt;
}

// Publishes a house package of `count` photos from `client` on top of the head it sees.
ViewerCloudBackup publishFrom(ViewerCloudService &client, const QString &folder, int count)
{
    const std::optional<ViewerCloudProject> house = houseOf(awaitBlocking(client.loadLibrary()));
    EXPECT_TRUE(house);
    const QString file = clientHousePackage(folder, count);
    QFile package(file);
    package.open(QIODevice::ReadOnly);
    const QByteArray bytes = package.readAll();
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    return awaitBlocking(client.publishPackage(bytes.size(), file, *house, Timestamp::now(), sha));
}

class ViewerPagePublishEndToEndTest : public DevCloudServiceFixture
{
};

TEST_F(ViewerPagePublishEndToEndTest, CtrlSPublishesAForeignHeadComesInAndALostRaceWaits)
{
    QDir(root.path()).mkpath(QStringLiteral("work"));
    const DevCloudDemoAccount demo = seedDevCloudDemo(*server, root.path() + QStringLiteral("/work"), false);
    startSignedIn(demo.email, demo.password);
    std::shared_ptr<ViewerCloudService> viewer = service;
    ASSERT_TRUE(viewer);

    ZorvelViewerPage::Values values;
    values.cloudService = viewer;
    ZorvelViewerPage page(std::move(values), nullptr, std::make_shared<SettingsEnvironment>(root.path()));
    page.resize(1400, 900);
    page.show();
    ZorvelViewerPageState &state = page.state();
    const ViewerTabState &tab = Access::workingCopy(state);
    QStringList statuses;
    QObject::connect(&state, &ZorvelViewerPageState::statusChanged, &state,
        [&statuses](const QString &message) { statuses.append(message); });
    const auto &cloud = Access::account(state);
    ASSERT_TRUE(waitUntil([&] { return cloud.cloudLibraryLoaded && !state.busy(); }));
    const std::optional<ViewerCloudProject> house = state.currentCloudProject(kHouse);
    ASSERT_TRUE(house);
    const qsizetype revisions = house->revisions.size();

    // A click on the house's card opens the verified head as the owner's cloud project.
    QTest::mouseClick(page.findChild<QToolButton *>(QStringLiteral("home-section-cloud-toggle")), Qt::LeftButton);
    ASSERT_TRUE(clickProjectCard(page, kHouse));
    ASSERT_TRUE(waitUntil([&] {
        return state.sessions().size() == 1 && tab.capture && !cloud.openingCloudProjectId && !state.busy();
    })) << state.statusMessage().toStdString();
    EXPECT_EQ(tab.cloudProjectId, kHouse);
    EXPECT_EQ(tab.cloudOwnerId, demo.userId);
    EXPECT_EQ(tab.package->sha256, house->latest.sha256);
    QStringList folders { tab.package->extractionDirectory };

    // Draw a line and press Ctrl+S.
    state.toggleEditorMode();
    ViewerEditController *editor = state.activeEditor();
    ASSERT_TRUE(editor);
    editor->setTool(ViewerEditorTool::line);
    editor->beginLineDraft({ 0.2, 0.7 });
    editor->updateLineDraft({ 0.6, 0.7 });
    ASSERT_TRUE(editor->commitLineDraft());
    page.setFocus();
    QTest::keyClick(&page, Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] {
        return !state.busy() && state.statusMessage() == QStringLiteral("Spremembe so shranjene v Cloud.");
    })) << state.statusMessage().toStdString();
    EXPECT_FALSE(state.hasDirtyEdits());

    ViewerCloudService &other = startSignedIn(demo.email, demo.password);
    const std::optional<ViewerCloudProject> stored = houseOf(awaitBlocking(other.loadLibrary()));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->revisions.size(), revisions + 1);
    EXPECT_EQ(stored->latest.sha256, tab.package->sha256);
    EXPECT_EQ(state.sessions()[0]->lastPublishedSha256, tab.package->sha256);
    // The tab's own revision came from the file it sent, not from a download.
    EXPECT_EQ(revisionDownloads(*server, tab.package->sha256), 0);

    // A second client's revision comes into the clean tab with the next refresh.
    const ViewerCloudBackup foreign = publishFrom(other, root.path(), 5);
    awaitBlocking(state.refreshCloudProjects(true));
    ASSERT_TRUE(waitUntil([&] { return !state.busy() && tab.package->sha256 == foreign.sha256; }));
    EXPECT_EQ(state.statusMessage(), QStringLiteral("Cloud projekt je samodejno posodobljen na novo revizijo."));
    EXPECT_EQ(tab.package->captures.size(), 5);
    EXPECT_GT(revisionDownloads(*server, foreign.sha256), 0);
    folders.append(tab.package->extractionDirectory);

    // Dirty, and another foreign publish first: Ctrl+S loses the race and the head waits.
    state.toggleEditorMode();
    editor = state.activeEditor();
    ASSERT_TRUE(editor);
    editor->setTool(ViewerEditorTool::line);
    editor->beginLineDraft({ 0.1, 0.3 });
    editor->updateLineDraft({ 0.5, 0.3 });
    ASSERT_TRUE(editor->commitLineDraft());
    publishFrom(other, root.path(), 6);
    statuses.clear();
    QTest::keyClick(&page, Qt::Key_S, Qt::ControlModifier);
    const QString waiting = QStringLiteral(
        "Nova revizija čaka, ker imaš neshranjene spremembe. Najprej jih shrani ali zapri projekt.");
    ASSERT_TRUE(waitUntil([&] { return !state.busy() && state.statusMessage() == waiting; }))
        << state.statusMessage().toStdString();
    const QString conflict = viewerErrorMessage(std::make_exception_ptr(ViewerCloudHeadConflictException()))
        + QStringLiteral(" Osveži projekt in nato ponovno objavi spremembe.");
    ASSERT_TRUE(statuses.contains(conflict)) << statuses.join(u'\n').toStdString();
    EXPECT_LT(statuses.indexOf(conflict), statuses.lastIndexOf(waiting));
    EXPECT_EQ(tab.package->sha256, foreign.sha256);

    // Closed clean, the tab leaves none of its folders behind.
    editor->undo();
    ASSERT_FALSE(state.hasDirtyEdits());
    awaitBlocking(state.closeSession(0));
    for (const QString &folder : folders)
        EXPECT_TRUE(waitUntil([&] { return !QDir(folder).exists(); })) << folder.toStdString();
}

// A marker dialog open over the tab when another client's revision arrives: the tab waits as for a
// drag, and "Dodaj" adds the typed marker to the tab's own editor.
TEST_F(ViewerPagePublishEndToEndTest, AMarkerTypedWhileANewerHeadArrivesIsAddedAndTheHeadWaits)
{
    QDir(root.path()).mkpath(QStringLiteral("work"));
    const DevCloudDemoAccount demo = seedDevCloudDemo(*server, root.path() + QStringLiteral("/work"), false);
    startSignedIn(demo.email, demo.password);
    std::shared_ptr<ViewerCloudService> viewer = service;
    ZorvelViewerPage::Values values;
    values.cloudService = viewer;
    ZorvelViewerPage page(std::move(values), nullptr, std::make_shared<SettingsEnvironment>(root.path()));
    page.resize(1400, 900);
    page.show();
    ZorvelViewerPageState &state = page.state();
    const ViewerTabState &tab = Access::workingCopy(state);
    const auto &cloud = Access::account(state);
    ASSERT_TRUE(waitUntil([&] { return cloud.cloudLibraryLoaded && !state.busy(); }));
    QTest::mouseClick(page.findChild<QToolButton *>(QStringLiteral("home-section-cloud-toggle")), Qt::LeftButton);
    ASSERT_TRUE(clickProjectCard(page, kHouse));
    ASSERT_TRUE(waitUntil([&] {
        return state.sessions().size() == 1 && tab.capture && !cloud.openingCloudProjectId && !state.busy();
    })) << state.statusMessage().toStdString();
    const QString opened = tab.package->sha256;
    state.toggleEditorMode();
    QPointer<ViewerEditController> editor = state.activeEditor();
    ASSERT_TRUE(editor);
    const qsizetype markers = editor->document().markers.size();

    state.placeMarker({ 0.3, 0.4 });
    ViewerMarkerDialog *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        dialog = page.findChild<ViewerMarkerDialog *>(QStringLiteral("viewer-marker-dialog"));
        return dialog && dialog->isVisible();
    }));
    EXPECT_TRUE(state.hasPendingEdits());
    auto *label = dialog->findChild<QLineEdit *>(QStringLiteral("viewer-marker-label-field"));
    ASSERT_NE(label, nullptr);
    QTest::keyClicks(label, QStringLiteral("Jasek"));

    ViewerCloudService &other = startSignedIn(demo.email, demo.password);
    const ViewerCloudBackup foreign = publishFrom(other, root.path(), 5);
    awaitBlocking(state.refreshCloudProjects(true));
    ASSERT_TRUE(waitUntil([&] { return !state.busy(); }));
    const QString waiting = QStringLiteral(
        "Nova revizija čaka, ker imaš neshranjene spremembe. Najprej jih shrani ali zapri projekt.");
    EXPECT_EQ(state.statusMessage(), waiting);
    EXPECT_EQ(tab.package->sha256, opened);
    EXPECT_EQ(state.activeEditor(), editor.data());
    EXPECT_EQ(revisionDownloads(*server, foreign.sha256), 0);

    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("viewer-marker-add")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !page.findChild<ViewerMarkerDialog *>(); }));
    ASSERT_TRUE(editor);
    ASSERT_EQ(editor->document().markers.size(), markers + 1);
    EXPECT_EQ(editor->document().markers.last().label, QStringLiteral("Jasek"));
    EXPECT_TRUE(state.hasDirtyEdits());
    EXPECT_EQ(tab.package->sha256, opened);
}

} // namespace
