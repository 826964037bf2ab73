// Moving photos out of the unorganized project with the real cloud service against the loopback
// back end: a second client publishes the inbox, the page opens it as a grid, two photos are
// selected (one linked to a third) and moved into a new project in one commit of both heads.

#include "devcloud/program/dev_cloud_demo.h"
#include "src/package/package_reader.h"
#include "src/structure_dialogs/move_destination_dialog.h"
#include "src/structure_dialogs/unorganized_grid.h"
#include "src/structure_dialogs/unorganized_tile_area.h"
#include "src/workspace/viewer_page.h"
#include "tests/support/measurement_fixtures.h"
#include "tests/support/package_fixture_builder.h"
#include "tests/support/reduced_motion_scope.h"
#include "tests/support/screenshot_path.h"
#include "tests/support/viewer_page_cloud_driver.h"
#include "tests/workspace/dev_cloud_demo_fixture.h"
#include "tests/workspace/page_test_support.h"
#include "tests/workspace/viewer_page_test_access.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

using Access = ZorvelViewerPageTestAccess;
using namespace Qt::StringLiterals;

namespace {

// The same id is written into the package's project, folder, spaces and captures and later passed
// to currentCloudProject, so the published file and the lookups on the page must agree on it.
const QString kInbox = QStringLiteral("neurejeno");

// Photo numbers start at 1 while capture indexes start at 0, so photoId(2) names the capture at
// index 1.
QString photoId(int number)
{
    return QStringLiteral("neurejeno-foto-%1").arg(number);
}

// The inbox with five photos, each in a space of its own; the second links to the fourth.
QString inboxPackage(const QString &folder)
{
    QList<fixtures::PackageFixtureCapture> captures;
    for (int index = 0; index < 5; ++index) {
        QImage image(64, 48, QImage::Format_RGB32);
        // The hue steps through 0, 60, 120, 180 and 240, which gives each photo its own colour and
        // keeps the tiles distinguishable in the screenshots.
        image.fill(QColor::fromHsv(index * 60, 200, 220));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPG");
        captures.append({ photoId(index + 1), bytes, {}, QStringLiteral("jpg"), QStringLiteral("photo"), index });
    }
    fixtures::PackageFixtureBuilder builder(captures);
    // A reference, so the edits below change the builder's own manifest and are in place when
    // writeTo runs at the end.
    auto &manifest = builder.manifest;
    manifest["project"]["id"] = kInbox.toStdString();
    manifest["project"]["name"] = "Neurejeno";
    manifest["project"]["isInbox"] = true;
    manifest["folders"][0]["projectId"] = kInbox.toStdString();
    manifest["folders"][0]["name"] = "Neurejeno";
    // This has to be a copy: the next line replaces the spaces array, and the template is still
    // needed for the five spaces built from it.
    const nlohmann::ordered_json space = manifest["spaces"][0];
    manifest["spaces"] = nlohmann::ordered_json::array();
    for (int index = 0; index < 5; ++index) {
        nlohmann::ordered_json own = space;
        own["id"] = QStringLiteral("prostor-%1").arg(index + 1).toStdString();
        own["name"] = QStringLiteral("Prostor %1").arg(index + 1).toStdString();
        own["projectId"] = kInbox.toStdString();
        manifest["spaces"].push_back(own);
        auto &capture = fixtures::captureEntry(manifest, index);
        capture["projectId"] = kInbox.toStdString();
        // Photo n lies in space prostor-n, so the spaces found in the new project at the end show
        // which photos brought their space along.
        capture["spaceId"] = own["id"];
        capture["imageWidth"] = 64;
        capture["imageHeight"] = 48;
    }
    // Index 1 is photo 2. The document is parsed into a separate object, so the added marker
    // reaches the manifest only through the assignment of toJson below.
    MeasurementDocument linked = MeasurementDocument::fromJson(fixtures::captureEntry(manifest, 1)["document"]);
    SketchMarker link = fixtures::marker(QStringLiteral("povezava"));
    link.kind = SketchMarkerKind::detail;
    link.symbol = SketchMarkerSymbol::photoLink;
    // Photo 4 is never selected in the test; this link is the only thing that ties it to the move.
    link.targetCaptureId = photoId(4);
    linked.markers.append(link);
    fixtures::captureEntry(manifest, 1)["document"] = linked.toJson();
    return builder.writeTo(folder, QStringLiteral("neurejeno-5.zorvel"));
}

// Compares names exactly and returns the first match, or nullopt when there is none, so callers
// check the result before dereferencing it.
std::optional<ViewerCloudProject> projectNamed(const QList<ViewerCloudProject> &projects, const QString &name)
{
    for (const ViewerCloudProject &project : projects)
        if (project.projectName == name)
            return project;
    return std::nullopt;
}

class ViewerPageCaptureMoveEndToEndTest : public DevCloudDemoFixture
{
protected:
    ReducedMotionScope reducedMotion { true };
};

// The package hash ties the steps together: it tells when the page has seen the published head,
// finds the grid for that head, and must have changed once the move is done.
TEST_F(ViewerPageCaptureMoveEndToEndTest, TwoPhotosAndTheLinkedThirdMoveIntoANewProjectInOneCommit)
{
    // A second client publishes the inbox that the page then opens.
    ViewerCloudService &other = startSignedIn(demo.email, demo.password);
    const ViewerCloudLibrary seen = awaitBlocking(other.loadLibrary());
    const std::optional<ViewerCloudProject> seededInbox = projectNamed(seen.projects, QStringLiteral("Neurejeno"));
    ASSERT_TRUE(seededInbox);
    const QString file = inboxPackage(root.path() + QStringLiteral("/work"));
    const QString sha = fileSha256(file);
    // Waiting here completes the publish before the page exists; the project read from the library
    // just above is passed along with the new file and its hash.
    awaitBlocking(other.publishPackage(QFileInfo(file).size(), file, *seededInbox, Timestamp::now(), sha));

    ZorvelViewerPage::Values values;
    values.cloudService = service;
    ZorvelViewerPage page(std::move(values), nullptr, std::make_shared<QuickPageEnvironment>());
    page.resize(1400, 900);
    page.show();
    ZorvelViewerPageState &state = page.state();
    // Every message is kept, because the success text may already have been replaced by a later
    // status when the wait below looks for it.
    QStringList statuses;
    QObject::connect(&state, &ZorvelViewerPageState::statusChanged, &state,
        [&statuses](const QString &message) { statuses.append(message); });
    const auto &cloud = Access::account(state);
    ASSERT_TRUE(waitUntil([&] {
        // An inbox was already in the library before the publish, so finding one is not enough;
        // its latest hash must be that of the new file.
        const auto inbox = state.currentCloudProject(kInbox);
        return cloud.cloudLibraryLoaded && inbox && inbox->latest.sha256 == sha;
    }));

    state.openCloudProject(*state.currentCloudProject(kInbox));
    ViewerUnorganizedGrid *grid = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // The lookup is repeated on each poll and assigns the outer pointer, which the test keeps
        // using after the wait. The key contains the package hash, so a grid for another head does
        // not match.
        grid = page.findChild<ViewerUnorganizedGrid *>(ViewerUnorganizedGrid::keyFor(sha));
        return grid && grid->isVisible() && !state.busy() && state.canMoveUnorganizedCaptures();
    })) << state.statusMessage().toStdString();
    EXPECT_EQ(grid->selection().listedIds().size(), 5);

    // A tick on the first photo's checkbox and a Ctrl-click on the second.
    auto *tick = grid->findChild<QAbstractButton *>(QStringLiteral("viewer-unorganized-select-") + photoId(1));
    ASSERT_TRUE(tick);
    tick->click();
    grid->openOrSelectCapture(photoId(2), Qt::ControlModifier);
    EXPECT_EQ(grid->selection().selectedInOrder(), (QStringList { photoId(1), photoId(2) }));
    // The Ctrl-click must only extend the selection; an open capture here would mean it was
    // handled as a plain open.
    EXPECT_FALSE(state.workingCopy().capture);
    EXPECT_EQ(grid->findChild<QLabel *>(QStringLiteral("viewer-unorganized-title"))->text(), QStringLiteral("Izbrano: 2"));
    // Photos are decoded after the grid appears, so the screenshot waits until all five are ready.
    ASSERT_TRUE(waitUntil([&] { return grid->tileArea()->decodedPhotoCount() == 5; }));
    page.grab().save(screenshotPath(root.path(), QStringLiteral("capture-move-grid-selection.png")));

    auto *move = grid->findChild<QAbstractButton *>(QStringLiteral("viewer-unorganized-move"));
    ASSERT_TRUE(move && move->isEnabled());
    move->click();
    auto *dialog = qobject_cast<ViewerCaptureMoveDestinationDialog *>(
        shownPageDialog(page, QStringLiteral("viewer-capture-move-dialog")));
    ASSERT_TRUE(dialog);
    dialog->setCreateProject(true);
    QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("viewer-capture-move-new-name")),
        QStringLiteral("Kopalnica Novak"));
    // Handles the events queued by the typing, then delivers outstanding layout requests, so the
    // scroll bar is judged on an up-to-date layout.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // The body's scroll bar follows its range a turn of the event loop after the dialog is laid out;
    // the fields fit, so it ends hidden.
    auto *body = dialog->findChild<QScrollArea *>();
    ASSERT_TRUE(body);
    EXPECT_TRUE(waitUntil([&] { return !body->verticalScrollBar()->isVisible(); }));
    dialog->grab().save(screenshotPath(root.path(), QStringLiteral("capture-move-destination-dialog.png")));
    QTest::mouseClick(
        dialog->findChild<QAbstractButton *>(QStringLiteral("viewer-capture-move-confirm")), Qt::LeftButton);

    // Three, although two were selected: photos 1 and 2, plus photo 4 through the link from photo
    // 2.
    const QString success = QStringLiteral("3 fotografije so premaknjene v projekt »Kopalnica Novak«.");
    // The move reports its success; the refreshed library (the move's own refresh, or a periodic one
    // that overtook it) brings the inbox's new head into the tab.
    ASSERT_TRUE(waitUntil([&] {
        const auto inbox = state.currentCloudProject(kInbox);
        // The success message alone is not sufficient: the inbox must have a new hash and the open
        // package must carry that same hash, otherwise the checks below could still read the old
        // head.
        return statuses.contains(success) && !state.busy() && inbox && inbox->latest.sha256 != sha
            && state.workingCopy().package && state.workingCopy().package->sha256 == inbox->latest.sha256;
    })) << state.statusMessage().toStdString();
    EXPECT_FALSE(state.statusIsError()) << state.statusMessage().toStdString();
    EXPECT_TRUE(state.pendingCaptureMoves().isEmpty());
    // One commit moved both heads.
    EXPECT_EQ(server->requestsTo(QStringLiteral("/rest/v1/rpc/publish_zorvel_viewer_capture_move")).size(), 1);

    // The grid shows what remains, on the inbox's new head.
    const std::optional<ViewerCloudProject> inbox = state.currentCloudProject(kInbox);
    ASSERT_TRUE(inbox);
    ASSERT_TRUE(state.workingCopy().package);
    EXPECT_EQ(state.workingCopy().package->sha256, inbox->latest.sha256);
    EXPECT_NE(inbox->latest.sha256, sha);
    // The grid is looked up again because its key follows the head's hash; the earlier pointer was
    // found under the old one.
    grid = page.findChild<ViewerUnorganizedGrid *>(ViewerUnorganizedGrid::keyFor(inbox->latest.sha256));
    ASSERT_TRUE(grid && grid->isVisible());
    // Of photos 1 to 5, the move took 1, 2 and 4, which leaves 3 and 5 in their original order.
    EXPECT_EQ(grid->selection().listedIds(), (QStringList { photoId(3), photoId(5) }));
    EXPECT_EQ(grid->selection().selectedCount(), 0);

    // The library lists the new project; its head holds the three photos and their spaces.
    const std::optional<ViewerCloudProject> created = projectNamed(cloud.cloudProjects, QStringLiteral("Kopalnica Novak"));
    ASSERT_TRUE(created);
    EXPECT_EQ(created->latest.userId, demo.userId);
    // Downloading through the second client checks what the back end stored, independently of the
    // page's own working copy.
    const QString downloaded = awaitBlocking(other.downloadLatest(*created));
    const auto opened = ZorvelViewerPackageReader::openBlocking(downloaded);
    QStringList moved;
    for (const ViewerCapture &capture : opened->captures)
        moved.append(capture.capture.id);
    QStringList spaces;
    for (const ZorvelSpace &space : opened->spaces)
        spaces.append(space.name);
    // The ids and names have been copied into their own lists by now, so the package can be
    // disposed of before they are compared.
    awaitBlocking(opened->dispose());
    EXPECT_EQ(moved, (QStringList { photoId(1), photoId(2), photoId(4) }));
    // Four spaces for three photos: the new project also has Fotografije, listed first, which is
    // not among the five spaces of the inbox package. Prostor 3 and Prostor 5 must not appear.
    EXPECT_EQ(spaces, (QStringList { u"Fotografije"_s, u"Prostor 1"_s, u"Prostor 2"_s, u"Prostor 4"_s }));
    page.grab().save(screenshotPath(root.path(), QStringLiteral("capture-move-after.png")));
}

} // namespace
