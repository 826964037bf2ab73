// Moving photos out of the unorganized project through a fake gateway: the grid in place of the
// photo, a move into a new project, refusals and failures with no record left, a reply that does
// not match (the record kept until a refresh settles it), records kept per account, a click while
// busy and an account change that releases the page.

#include "tests/workspace/shared_project_fixture.h"
#include "src/workspace/viewer_page.h"

#include "contract/model_errors.h"
#include "src/errors/viewer_cloud_failures.h"
#include "src/errors/viewer_error_message.h"
#include "src/errors/viewer_failures.h"
#include "src/package/package_reader.h"
#include "src/settings/viewer_settings_store.h"
#include "src/structure_dialogs/move_destination_dialog.h"
#include "src/structure_dialogs/unorganized_grid.h"
#include "src/structure_dialogs/unorganized_tile_area.h"
#include "tests/support/await_blocking.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/fake_capture_move_gateway.h"
#include "tests/support/reduced_motion_scope.h"
#include "tests/support/screenshot_path.h"
#include "tests/support/viewer_page_cloud_driver.h"
#include "tests/workspace/cloud_page_test_support.h"
#include "tests/workspace/viewer_page_fixture.h"
#include "tests/workspace/viewer_page_test_access.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>

using Access = ZorvelViewerPageTestAccess;
using namespace Qt::StringLiterals;

namespace {

// The second account of the tests. It must differ from kOwner, because pending records are keyed
// by account id and the tests tell the two accounts apart by nothing else.
const QString kOther = QStringLiteral("00000000-0000-4000-8000-000000000002");
const QString kInboxId = QStringLiteral("project-1");
const QString kTargetId = QStringLiteral("project-2");
// Compared as a whole wherever a move ends without a usable answer, so any change to the page's
// wording has to be repeated here or those waits time out.
const QString kUnconfirmedText = QStringLiteral(
    "Izid premika še ni potrjen. Ponovno pošiljanje je ustavljeno, dokler povezava ne omogoči preverjanja obeh projektov.");
const QString kGridText = QStringLiteral("Neurejene fotografije so prikazane v mreži.");


// Builds a verified account from the id alone. The last character of the id becomes the local part
// of the mail address, so kOther gives one that begins with "2".
ViewerCloudAccount accountOf(const QString &id)
{
    return ViewerCloudAccount { id, id.right(1) + QStringLiteral("@primer.si"), ViewerSessionVerification::verified };
}

// Drives the real page against the fake gateway. A test writes its packages, opens the inbox with
// openInbox, selects photos with startMove, answers the dialog with chooseDestination and then
// waits for the exact status text together with an idle page. What was sent is read back from the
// gateway, and what the user would see is read from the grid and the tabs.
class ViewerPageCaptureMoveTest : public ViewerPageFixture
{
protected:
    ScopedTemporaryFolder published;
    // Tiles change their look at once, so a picture shows the state it was taken in.
    ReducedMotionScope reducedMotion { true };
    std::shared_ptr<FakeCaptureMoveGateway> gateway = std::make_shared<FakeCaptureMoveGateway>();
    std::shared_ptr<SettingsEnvironment> environment = std::make_shared<SettingsEnvironment>(data.path());
    // Declared last and so destroyed first, while the environment, the gateway and the published
    // folder still exist. Tests that loop over cases reset it by hand, which makes the next
    // openInbox build a new page.
    std::unique_ptr<ZorvelViewerPage> page;

    ZorvelViewerPageState &state() { return page->state(); }
    // Asks for the working copy anew at each call, so after activateSession or a finished move it
    // shows the tab that is active now. A reference kept from before such a step could describe
    // another tab.
    ViewerTabState &tab() { return Access::workingCopy(page->state()); }

    void SetUp() override { gateway->publishFolder = published.path(); }

    // The inbox of `owner` with three photos: capture-1 and capture-2 share a space, capture-3 has
    // one of its own. With another project id, a plain project holding the same photos.
    QString inboxPackage(const QString &name, const QString &projectId = kInboxId)
    {
        // The three photos get the ids capture-1 to capture-3 whichever project id is asked for.
        // Two packages built here therefore clash when photos of one are moved into the other,
        // which the refused plan relies on.
        fixtures::PackageFixtureBuilder builder = photoPackage(hues(3));
        auto &project = builder.manifest["project"];
        if (projectId == kInboxId) {
            project["name"] = "Neurejeno";
            project["isInbox"] = true;
        } else {
            project["name"] = "Hiša Kranjc";
            // The id is replaced throughout the manifest and not just in the project entry, so
            // that nothing in the package still refers to the inbox.
            fixtures::replaceJsonText(builder.manifest, kInboxId.toStdString(), projectId.toStdString());
        }
        // The second space is a copy of the first with its own id and name. Index 2 counts from
        // zero and means capture-3, so capture-1 and capture-2 stay together in the first space.
        // Choosing capture-1 thus moves two photos, and choosing capture-3 moves one.
        nlohmann::ordered_json space = builder.manifest["spaces"][0];
        space["id"] = "space-2";
        space["name"] = "Kopalnica";
        builder.manifest["spaces"].push_back(space);
        fixtures::captureEntry(builder.manifest, 2)["spaceId"] = "space-2";
        return builder.writeTo(files.path(), name);
    }

    // Describes a package file as a cloud project with a single revision that is also the latest.
    // Size and hash are read from the file on disk, so the file must be complete before this is
    // called and must not change afterwards.
    static ViewerCloudProject projectOf(const QString &file, const QString &projectId, const QString &name,
        const QString &owner = kOwner)
    {
        ViewerCloudBackup revision;
        revision.id = projectId + QStringLiteral("-r1");
        revision.userId = owner;
        revision.projectId = projectId;
        revision.projectName = name;
        revision.byteLength = QFileInfo(file).size();
        revision.sha256 = fixtures::fileSha256(file);
        // The content hash also serves as the revision key, which lets the tests compare a
        // record's head key directly with the SHA-256 of a package.
        revision.revisionKey = revision.sha256;
        ViewerCloudProject project;
        project.projectId = projectId;
        project.projectName = name;
        project.latest = revision;
        project.revisions = { revision };
        return project;
    }

    // A signed-in page whose library lists `projects`, showing `file` as the inbox of `owner`.
    void openInbox(const QString &file, const QList<ViewerCloudProject> &projects, const QString &owner = kOwner)
    {
        // The library is replaced before the account is set, so that the load belonging to the new
        // account already finds the right projects. In the other order it could read the list of
        // the previous account.
        gateway->library = ViewerCloudLibrary {};
        gateway->library.projects = projects;
        gateway->setAccount(accountOf(owner));
        // The page is built only on the first call. A second call, as in the test with two
        // accounts, keeps the same page with its tabs and pending records and changes just the
        // account, the library and the open file.
        if (!page) {
            ZorvelViewerPage::Values values;
            values.cloudService = gateway;
            page = std::make_unique<ZorvelViewerPage>(std::move(values), nullptr, environment);
            page->resize(1400, 900);
            page->show();
        }
        // The library has to be loaded before the file is opened and a move is tried. A failed
        // ASSERT in a helper leaves only that helper, so the calling test still runs on after it.
        ASSERT_TRUE(waitUntil([&] { return Access::account(state()).cloudLibraryLoaded; }));
        settle();
        // The project id is always that of the inbox, whatever the file holds, while the owner
        // follows the argument.
        awaitBlocking(state().openPath(file, { .cloudOwnerId = owner, .cloudProjectId = kInboxId }));
        settle();
        ASSERT_TRUE(tab().package);
    }

    ViewerUnorganizedGrid *grid()
    {
        // The key contains the hash of the open package, so a package must be open. After a
        // successful move the tab holds a package with another hash and therefore another key,
        // which is why tests call this again and do not keep the pointer.
        return page->findChild<ViewerUnorganizedGrid *>(ViewerUnorganizedGrid::keyFor(tab().package->sha256));
    }

    // Gives an empty string when there is no grid or no title label, so a comparison fails with a
    // readable message and nothing is dereferenced.
    QString gridTitle()
    {
        ViewerUnorganizedGrid *shown = grid();
        auto *title = shown ? shown->findChild<QLabel *>(QStringLiteral("viewer-unorganized-title")) : nullptr;
        return title ? title->text() : QString();
    }

    // Selects the photos in the grid and presses "Premakni v projekt".
    void startMove(const QStringList &ids)
    {
        ViewerUnorganizedGrid *shown = grid();
        ASSERT_TRUE(shown);
        for (const QString &id : ids)
            shown->selectCapture(id, Qt::NoModifier);
        auto *move = shown->findChild<QAbstractButton *>(QStringLiteral("viewer-unorganized-move"));
        // Checked first because click() on a disabled button does nothing. Without this line the
        // test would fail only later, when the dialog does not appear.
        ASSERT_TRUE(move && move->isEnabled());
        move->click();
    }

    // Answers the destination dialog: a new project by name, or a listed project by name.
    void chooseDestination(const QString &name, bool newProject)
    {
        auto *dialog = qobject_cast<ViewerCaptureMoveDestinationDialog *>(
            shownPageDialog(*page, QStringLiteral("viewer-capture-move-dialog")));
        // A refused move reports through the status line and shows no dialog, so the status text
        // is printed as the likely reason.
        ASSERT_TRUE(dialog) << state().statusMessage().toStdString();
        // Chosen before the fields are filled, because it decides whether the name field or the
        // list of projects counts.
        dialog->setCreateProject(newProject);
        if (newProject) {
            dialog->findChild<QLineEdit *>(QStringLiteral("viewer-capture-move-new-name"))->setText(name);
        } else {
            auto *existing = dialog->findChild<QComboBox *>(QStringLiteral("viewer-capture-move-existing"));
            // findText gives -1 for a name that is not listed, and index -1 clears the choice. The
            // expectation on destination() below then shows that the name was wrong.
            existing->setCurrentIndex(existing->findText(name));
        }
        dialog->findChild<QAbstractButton *>(QStringLiteral("viewer-capture-move-confirm"))->click();
        // Read right after the click, so the dialog object must outlive its own confirmation. When
        // the dialog rejects the input, its error text is printed.
        EXPECT_TRUE(dialog->destination()) << dialog->errorText().toStdString();
    }

    // Finds the first visible label that contains the given part and returns its whole text, so a
    // test can search by a word and compare the full sentence. Hidden labels are passed over, and
    // no dialog or no match gives an empty string.
    QString dialogText(const QString &text)
    {
        auto *dialog = page->findChild<QDialog *>(QStringLiteral("viewer-capture-move-dialog"));
        if (!dialog)
            return {};
        for (QLabel *label : dialog->findChildren<QLabel *>())
            if (label->text().contains(text) && label->isVisible())
                return label->text();
        return {};
    }

    // The ids in the order the grid lists them, so comparisons check the order too. An absent grid
    // gives an empty list.
    QStringList gridIds()
    {
        return grid() ? grid()->selection().listedIds() : QStringList {};
    }

    // "Hiša Kranjc" of `kTargetId` with one photo of its own, as the file `name`.
    QString targetPackage(const QString &name)
    {
        // The photo has the id hisa-1, and project and space ids are replaced below. The target
        // thus shares no id with the inbox, and a move into it is not refused for a photo that
        // already exists there.
        fixtures::PackageFixtureBuilder builder({ { .id = QStringLiteral("hisa-1"), .image = encodedImage(64, 48) } });
        // The manifest has to state the size of the image actually encoded above, 64 by 48.
        fixtures::captureEntry(builder.manifest, 0)["imageWidth"] = 64;
        fixtures::captureEntry(builder.manifest, 0)["imageHeight"] = 48;
        builder.manifest["project"]["name"] = "Hiša Kranjc";
        fixtures::replaceJsonText(builder.manifest, kInboxId.toStdString(), kTargetId.toStdString());
        fixtures::replaceJsonText(builder.manifest, "space-1", "hisa-prostor");
        return builder.writeTo(files.path(), name);
    }

    // An unsaved line on the photo the active tab shows, drawn in editing mode.
    void drawLine()
    {
        // toggleEditorMode switches both ways, so it is called only when editing is off. Otherwise
        // a second line on the same tab would end editing mode.
        if (!Access::workingCopy(state()).editorMode)
            state().toggleEditorMode();
        ViewerEditController *editor = state().activeEditor();
        ASSERT_TRUE(editor);
        editor->setTool(ViewerEditorTool::line);
        // The line runs from x 0.1 to x 0.8 at the same height, so it has a real length when it is
        // committed. Only the commit turns the draft into an edit that makes the tab dirty.
        editor->beginLineDraft({ 0.1, 0.5 });
        editor->updateLineDraft({ 0.8, 0.5 });
        ASSERT_TRUE(editor->commitLineDraft());
    }

    // File names in tab order without their folder, so they can be compared with a plain list
    // although the temporary folder differs from run to run.
    QStringList tabPaths()
    {
        QStringList paths;
        for (const auto &session : state().sessions())
            paths.append(QFileInfo(session->path).fileName());
        return paths;
    }
};


// Opening the inbox selects no photo, and the grid takes its place. Opening a photo hides the grid
// and the project overview shows it again, with the same status text as at the start. The package
// does not change meanwhile, so grid() finds its key throughout.
TEST_F(ViewerPageCaptureMoveTest, TheInboxOpensAsAGridAndTheProjectNameBringsItBack)
{
    const QString inbox = inboxPackage(QStringLiteral("inbox.zorvel"));
    openInbox(inbox, { projectOf(inbox, kInboxId, QStringLiteral("Neurejeno")) });

    EXPECT_FALSE(tab().capture);
    EXPECT_EQ(state().statusMessage(), kGridText);
    ASSERT_TRUE(grid());
    EXPECT_TRUE(grid()->isVisibleTo(page.get()));
    EXPECT_EQ(gridIds(), (QStringList { u"capture-1"_s, u"capture-2"_s, u"capture-3"_s }));
    EXPECT_TRUE(state().canMoveUnorganizedCaptures());

    grid()->openOrSelectCapture(QStringLiteral("capture-2"), Qt::NoModifier);
    ASSERT_TRUE(waitUntil([&] { return tab().capture && !state().busy(); }));
    EXPECT_EQ(tab().capture->capture.id, QStringLiteral("capture-2"));
    EXPECT_FALSE(grid()->isVisibleTo(page.get()));

    awaitBlocking(state().selectProjectOverview());
    EXPECT_FALSE(tab().capture);
    EXPECT_TRUE(grid()->isVisibleTo(page.get()));
    EXPECT_EQ(state().statusMessage(), kGridText);
}

TEST_F(ViewerPageCaptureMoveTest, MovingIntoANewProjectTakesTheWholeSpaceAndShowsWhatRemains)
{
    const QString inbox = inboxPackage(QStringLiteral("inbox.zorvel"));
    openInbox(inbox, { projectOf(inbox, kInboxId, QStringLiteral("Neurejeno")) });
    EXPECT_EQ(gridTitle(), QStringLiteral("Neurejeno · 3 fotografije"));
    // The progress message is soon replaced by the success message, so every status is collected.
    // Looking only at the current one could miss it.
    QStringList statuses;
    QObject::connect(&state(), &ZorvelViewerPageState::statusChanged, page.get(),
        [&statuses](const QString &message) { statuses.append(message); });

    startMove({ QStringLiteral("capture-1") });
    ASSERT_TRUE(shownPageDialog(*page, QStringLiteral("viewer-capture-move-dialog")));
    // One photo was selected but two are announced, because capture-2 shares a space with
    // capture-1 and spaces are moved whole.
    EXPECT_EQ(dialogText(QStringLiteral("Premaknjen")), QStringLiteral("Premaknjeni bosta 2 fotografiji."));
    EXPECT_FALSE(dialogText(QStringLiteral("povezane fotografije")).isEmpty());
    page->grab().save(screenshotPath(files.path(), QStringLiteral("capture-move-count.png")));
    // The blanks around the name are deliberate. The request and the success message below must
    // both carry the trimmed "Kuhinja".
    chooseDestination(QStringLiteral("  Kuhinja "), true);

    const QString success = QStringLiteral("2 fotografiji sta premaknjeni v projekt »Kuhinja«.");
    ASSERT_TRUE(waitUntil([&] { return state().statusMessage() == success && !state().busy(); }));
    ASSERT_EQ(gateway->moveCalls.size(), 1);
    const ViewerCloudCaptureMoveRequest &request = gateway->moveCalls[0]->request;
    EXPECT_EQ(request.captureIds, (QSet<QString> { u"capture-1"_s, u"capture-2"_s }));
    // A new project is recognised by the absent target project. Its name travels on its own in
    // targetProjectName.
    EXPECT_FALSE(request.targetProject);
    EXPECT_EQ(request.targetProjectName, QStringLiteral("Kuhinja"));
    EXPECT_EQ(request.sourceProject.projectId, kInboxId);
    // A UUID written without braces has 36 characters: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(request.requestId.size(), 36);
    // The tab holds the new head of the inbox: only the photo left behind is listed.
    EXPECT_EQ(tab().package->sha256, request.sourceRevision.sha256);
    EXPECT_EQ(gridIds(), QStringList { u"capture-3"_s });
    EXPECT_EQ(gridTitle(), QStringLiteral("Neurejeno · 1 fotografija"));
    EXPECT_TRUE(statuses.contains(QStringLiteral("Pripravljam varni premik 2 fotografij…"))) << statuses.join(u" | ").toStdString();
    EXPECT_FALSE(state().statusIsError());
    EXPECT_TRUE(state().pendingCaptureMoves().isEmpty());
    EXPECT_TRUE(state().canMoveUnorganizedCaptures());
    // The new project holds its empty space, then the moved one, and no temporary file is left.
    const auto target = ZorvelViewerPackageReader::openBlocking(gateway->publishedFiles.value(request.targetRevision.sha256));
    QStringList spaces;
    for (const ZorvelSpace &space : target->spaces)
        spaces.append(space.name);
    EXPECT_EQ(spaces, (QStringList { u"Fotografije"_s, u"Dnevna soba"_s }));
    awaitBlocking(target->dispose());
    // The request still names the two temporary packages after the move, but their files must be
    // gone. The target opened above is the gateway's published file, which is a different path.
    EXPECT_FALSE(QFile::exists(request.sourceRevision.file));
    EXPECT_FALSE(QFile::exists(request.targetRevision.file));
}

// Each case fails at a point where the outcome is known: nothing was committed. The page may
// therefore drop its record and offer the move again, unlike an uncertain outcome, which keeps the
// record and blocks moving.
TEST_F(ViewerPageCaptureMoveTest, AFailureBeforeAnythingIsCommittedLeavesNoRecordAndShowsTheWholeText)
{
    const QString inbox = inboxPackage(QStringLiteral("inbox.zorvel"));
    // A project that already holds photos with the same ids: the plan refuses it.
    const QString same = inboxPackage(QStringLiteral("same.zorvel"), kTargetId);
    struct Case
    {
        const char *name;
        bool intoSameIds;
        std::exception_ptr failure;
        QString text;
    };
    const QList<Case> cases {
        { "a refused plan", true, nullptr,
            QStringLiteral("Fotografija s to identiteto že obstaja v ciljnem projektu.") },
        { "a moved head", false, std::make_exception_ptr(ViewerCloudCaptureMoveConflictException()),
            QStringLiteral("Projekt se je med premikom spremenil. Osveži oba projekta.") },
        { "a sign-in check that failed before sending", false,
            std::make_exception_ptr(ViewerCloudCaptureMoveNotDispatchedException()),
            QStringLiteral("Dostopa ni bilo mogoče preveriti. Premik še ni bil poslan.") },
        { "an account check that failed before sending", false,
            std::make_exception_ptr(ViewerAccountRequiredException()),
            viewerErrorMessage(std::make_exception_ptr(ViewerAccountRequiredException())) },
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        gateway->moveCalls.clear();
        // Empty in the first case, where the plan fails before the gateway is asked. The other
        // cases let the gateway throw the given exception.
        gateway->moveFailure = test.failure;
        openInbox(inbox,
            { projectOf(inbox, kInboxId, QStringLiteral("Neurejeno")),
                projectOf(same, kTargetId, QStringLiteral("Hiša Kranjc")) });
        // Makes the content of the target available by its hash, so that the plan can look into it
        // and find the clashing photo id.
        gateway->publishedFiles.insert(fixtures::fileSha256(same), same);
        // Counted after openInbox, whose own load would otherwise satisfy the check for a refresh
        // further down.
        const int loads = gateway->libraryLoads;

        startMove({ QStringLiteral("capture-3") });
        chooseDestination(test.intoSameIds ? QStringLiteral("Hiša Kranjc") : QStringLiteral("Kuhinja"), !test.intoSameIds);
        // The page puts the reason between a fixed beginning and a fixed ending. Comparing the
        // whole text shows that neither the reason nor the advice was cut off.
        const QString expected = QStringLiteral("Premika ni bilo mogoče potrditi: ") + test.text
            + QStringLiteral(" Preveri osvežena projekta pred ponovnim poskusom.");
        ASSERT_TRUE(waitUntil([&] { return state().statusMessage() == expected && !state().busy(); }))
            << state().statusMessage().toStdString();
        EXPECT_TRUE(state().statusIsError());
        // The refused plan never reaches the gateway, so it counts 0 calls. The other three count
        // 1, including the "not sent" failures, because the fake records the call before it fails.
        EXPECT_EQ(gateway->moveCalls.size(), test.failure ? 1 : 0);
        EXPECT_EQ(gateway->moveCommits, 0);
        EXPECT_TRUE(state().pendingCaptureMoves().isEmpty());
        // The error is shown after a background refresh; the inbox is unchanged and moving is offered.
        EXPECT_GT(gateway->libraryLoads, loads);
        EXPECT_EQ(tab().package->sha256, fixtures::fileSha256(inbox));
        EXPECT_EQ(gridIds().size(), 3);
        EXPECT_TRUE(state().canMoveUnorganizedCaptures());
        page.reset();
    }
}

TEST_F(ViewerPageCaptureMoveTest, AReplyThatDoesNotMatchKeepsTheRecordUntilARefreshListsBothHeads)
{
    const QString inbox = inboxPackage(QStringLiteral("inbox.zorvel"));
    openInbox(inbox, { projectOf(inbox, kInboxId, QStringLiteral("Neurejeno")) });
    // The gateway commits the move but leaves the library as it was, so a refresh cannot confirm
    // the new heads until listMove is called.
    gateway->unlistedMoves = true;
    // The hash keeps the 64 characters of a SHA-256 in hexadecimal but no longer matches the
    // target that was sent. The move was committed, yet the page cannot take this reply as proof.
    gateway->onMoveReply = [](ViewerCloudCaptureMoveResult &reply) { reply.targetRevision.sha256 = QString(64, u'0'); };

    startMove({ QStringLiteral("capture-3") });
    chooseDestination(QStringLiteral("Kopalnica"), true);
    ASSERT_TRUE(waitUntil([&] { return state().statusMessage() == kUnconfirmedText && !state().busy(); }));
    EXPECT_TRUE(state().statusIsError());
    ASSERT_EQ(gateway->moveCalls.size(), 1);
    ASSERT_TRUE(state().pendingCaptureMoves().contains(kOwner));
    // Record and request are copied, because the page removes its record once the move is settled
    // and the request is still needed then.
    const ViewerPendingCaptureMove record = state().pendingCaptureMoves().value(kOwner);
    const ViewerCloudCaptureMoveRequest request = gateway->moveCalls[0]->request;
    EXPECT_EQ(record.requestId, request.requestId);
    EXPECT_EQ(record.sourcePublishedKey, request.sourceRevision.sha256);
    EXPECT_EQ(record.targetPublishedKey, request.targetRevision.sha256);
    // A new project had no head before the move, so there is none to record. For an existing
    // target this field holds the old head, as the test of the inactive target tab checks.
    EXPECT_FALSE(record.targetHeadKey);

    // Moving is not offered; the grid shows the notice and "Preveri izid".
    EXPECT_FALSE(state().canMoveUnorganizedCaptures());
    auto *notice = grid()->findChild<QWidget *>(QStringLiteral("viewer-unorganized-notice"));
    auto *recheck = grid()->findChild<QAbstractButton *>(QStringLiteral("viewer-unorganized-recheck-move"));
    ASSERT_TRUE(notice && recheck);
    EXPECT_TRUE(notice->isVisibleTo(grid()));
    EXPECT_FALSE(grid()->findChild<QAbstractButton *>(QStringLiteral("viewer-unorganized-move"))->isVisibleTo(grid()));
    // Photos are decoded in the background. Waiting for all three keeps empty tiles out of the
    // picture.
    ASSERT_TRUE(waitUntil([&] { return grid()->tileArea()->decodedPhotoCount() == 3; }));
    page->grab().save(screenshotPath(files.path(), QStringLiteral("capture-move-unconfirmed-notice.png")));

    // A recheck while the library still shows the old heads keeps the record.
    const int loads = gateway->libraryLoads;
    recheck->click();
    // The higher count shows that the refresh has begun and the cleared flag that it has ended.
    // The flag alone could still be unset from before the click.
    ASSERT_TRUE(waitUntil([&] { return gateway->libraryLoads > loads && !Access::account(state()).cloudLibraryLoading; }));
    EXPECT_TRUE(state().pendingCaptureMoves().contains(kOwner));

    // Once the library lists both published heads, a recheck settles it and moving is offered again.
    ASSERT_EQ(gateway->committedMoves.size(), 1);
    gateway->listMove(request, gateway->committedMoves[0]);
    recheck = grid()->findChild<QAbstractButton *>(QStringLiteral("viewer-unorganized-recheck-move"));
    ASSERT_TRUE(recheck && recheck->isEnabled());
    recheck->click();
    // Settling does more than remove the record: the tab must also change to the published inbox,
    // whose hash is the one sent as the source revision. Only then can the grid list the two
    // remaining photos.
    ASSERT_TRUE(waitUntil([&] { return state().pendingCaptureMoves().isEmpty() && !state().busy()
                                    && tab().package->sha256 == request.sourceRevision.sha256; }));
    ASSERT_TRUE(waitUntil([&] { return state().canMoveUnorganizedCaptures(); }));
    EXPECT_EQ(gridIds(), (QStringList { u"capture-1"_s, u"capture-2"_s }));
    EXPECT_FALSE(grid()->findChild<QWidget *>(QStringLiteral("viewer-unorganized-notice"))->isVisibleTo(grid()));
}

// The tab of the target shows the content from before the move. It stays open while the outcome is
// unknown and is closed when a refresh settles the move, whereas the active inbox tab remains.
TEST_F(ViewerPageCaptureMoveTest, ASettledMoveClosesTheInactiveTabOfTheTarget)
{
    const QString inbox = inboxPackage(QStringLiteral("inbox.zorvel"));
    const QString target = targetPackage(QStringLiteral("target.zorvel"));
    const ViewerCloudProject targetProject = projectOf(target, kTargetId, QStringLiteral("Hiša Kranjc"));
    gateway->publishedFiles.insert(targetProject.latest.sha256, target);
    openInbox(inbox, { projectOf(inbox, kInboxId, QStringLiteral("Neurejeno")), targetProject });
    // The target in a tab of its own, then the inbox again in front.
    awaitBlocking(state().openPath(target, { .cloudOwnerId = kOwner, .cloudProjectId = kTargetId }));
    state().activateSession(0);
    settle();
    ASSERT_EQ(state().sessions().size(), 2);
    ASSERT_EQ(tab().cloudProjectId, kInboxId);

    gateway->unlistedMoves = true;
    // Here the source revision of the reply names another user. A wrong owner is refused like a
    // wrong hash in the test above, although the move was committed.
    gateway->onMoveReply = [](ViewerCloudCaptureMoveResult &reply) { reply.sourceRevision.userId = kOther; };
    startMove({ QStringLiteral("capture-3") });
    chooseDestination(QStringLiteral("Hiša Kranjc"), false);
    ASSERT_TRUE(waitUntil([&] { return state().statusMessage() == kUnconfirmedText && !state().busy(); }));
    EXPECT_EQ(state().sessions().size(), 2);
    ASSERT_TRUE(state().pendingCaptureMoves().contains(kOwner));
    // The head the target had before the move, kept in the record beside the key of the package
    // that was to replace it.
    EXPECT_EQ(state().pendingCaptureMoves().value(kOwner).targetHeadKey, targetProject.latest.sha256);

    gateway->listMove(gateway->moveCalls[0]->request, gateway->committedMoves[0]);
    awaitBlocking(state().refreshCloudProjects());
    ASSERT_TRUE(waitUntil([&] { return state().pendingCaptureMoves().isEmpty() && !state().busy(); }));
    ASSERT_EQ(state().sessions().size(), 1);
    EXPECT_EQ(tab().cloudProjectId, kInboxId);
}

// Both refusals come before any work begins. Unsaved edits in the inbox are found at the click,
// while those in the target can be found only after the dialog has told which project is meant.
TEST_F(ViewerPageCaptureMoveTest, UnsavedEditsRefuseTheMoveBeforeThePageTurnsBusy)
{
    const QString kDirtyText = QStringLiteral("Pred premikom fotografij najprej shrani ali zavrzi spremembe meritev.");
    const QString kTargetDirtyText
        = QStringLiteral("Ciljni projekt vsebuje neshranjene spremembe. Najprej jih shrani ali zavrzi.");
    struct Case
    {
        const char *name;
        bool inboxEdited;
        bool targetEdited;
        // The refusal of unsaved edits in the open project comes before the destination is asked.
        bool asksDestination;
        QString text;
    };
    const QList<Case> cases {
        { "a line drawn in the unorganized project", true, false, false, kDirtyText },
        { "a line drawn in a tab of the chosen project", false, true, true, kTargetDirtyText },
    };
    const QString inbox = inboxPackage(QStringLiteral("inbox.zorvel"));
    const QString target = targetPackage(QStringLiteral("target.zorvel"));
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        gateway->moveCalls.clear();
        // Cleared for each case, because the checks at the end expect both lists to be empty.
        gateway->downloads.clear();
        const ViewerCloudProject targetProject = projectOf(target, kTargetId, QStringLiteral("Hiša Kranjc"));
        gateway->publishedFiles.insert(targetProject.latest.sha256, target);
        openInbox(inbox, { projectOf(inbox, kInboxId, QStringLiteral("Neurejeno")), targetProject });
        // The target in an inactive tab of its own.
        awaitBlocking(state().openPath(target, { .cloudOwnerId = kOwner, .cloudProjectId = kTargetId }));
        settle();
        ASSERT_EQ(tab().cloudProjectId, kTargetId);
        // Drawn while the target is the active tab, since drawLine works on the active editor.
        // Afterwards the inbox is brought to the front again.
        if (test.targetEdited)
            drawLine();
        state().activateSession(0);
        settle();
        ASSERT_EQ(tab().cloudProjectId, kInboxId);
        if (test.inboxEdited) {
            grid()->openOrSelectCapture(QStringLiteral("capture-2"), Qt::NoModifier);
            ASSERT_TRUE(waitUntil([&] { return tab().capture && !state().busy(); }));
            drawLine();
            // The move starts from the grid, so the test returns to the overview after drawing.
            // The edit must survive this and still count as unsaved.
            awaitBlocking(state().selectProjectOverview());
            ASSERT_TRUE(grid() && grid()->isVisibleTo(page.get()));
        }
        // hasDirtyEdits speaks for the active tab only. In the second case it is false although
        // the target tab has an unsaved line.
        ASSERT_EQ(state().hasDirtyEdits(), test.inboxEdited);
        // Unsaved edits do not disable the move button. The refusal comes as a message after the
        // click, so the user learns the reason.
        ASSERT_TRUE(state().canMoveUnorganizedCaptures());

        startMove({ QStringLiteral("capture-3") });
        if (test.asksDestination)
            chooseDestination(QStringLiteral("Hiša Kranjc"), false);
        ASSERT_TRUE(waitUntil([&] { return state().statusMessage() == test.text; }))
            << state().statusMessage().toStdString();
        EXPECT_TRUE(state().statusIsError());
        EXPECT_FALSE(state().busy());
        if (!test.asksDestination) {
            EXPECT_FALSE(page->findChild<QDialog *>(QStringLiteral("viewer-capture-move-dialog")));
        }
        // Nothing was fetched, built or sent, no record is kept and the edits stay.
        EXPECT_TRUE(gateway->downloads.isEmpty());
        EXPECT_TRUE(gateway->moveCalls.isEmpty());
        EXPECT_TRUE(state().pendingCaptureMoves().isEmpty());
        EXPECT_EQ(state().hasDirtyEdits(), test.inboxEdited);
        EXPECT_EQ(state().sessions().size(), 2);
        EXPECT_EQ(state().sessions()[1]->isDirty(), test.targetEdited);
        EXPECT_EQ(tab().package->sha256, fixtures::fileSha256(inbox));
        page.reset();
    }
}

// Calls the closing step directly, with one tab for each reason to stay: unsaved edits, a shared
// project, another owner, another project, and being the active tab.
TEST_F(ViewerPageCaptureMoveTest, ClosingTheTabsOfAMovedProjectLeavesTheOnesItMustKeep)
{
    const QString inbox = inboxPackage(QStringLiteral("inbox.zorvel"));
    const QString target = targetPackage(QStringLiteral("target.zorvel"));
    struct Case
    {
        const char *name;
        QString accountId;
        QStringList left;
    };
    const QString clean = QStringLiteral("clean.zorvel");
    const QString dirty = QStringLiteral("dirty.zorvel");
    const QString shared = QStringLiteral("shared.zorvel");
    const QString foreign = QStringLiteral("foreign.zorvel");
    const QString other = QStringLiteral("other.zorvel");
    const QStringList all { QStringLiteral("inbox.zorvel"), clean, dirty, shared, foreign, other };
    const QList<Case> cases {
        // Only the clean, own, unshared tab of the target goes; the active tab is never closed.
        { "the signed-in account", kOwner, { QStringLiteral("inbox.zorvel"), dirty, shared, foreign, other } },
        // Another account's moves stop at once while this one is signed in.
        { "an account that is not signed in", kOther, all },
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        openInbox(inbox, { projectOf(inbox, kInboxId, QStringLiteral("Neurejeno")) });
        const auto openCopy = [&](const QString &name, const QString &owner, const QString &projectId) {
            const QString path = files.path() + u'/' + name;
            // QFile::copy does not overwrite an existing file, and the second case uses the same
            // names as the first.
            QFile::remove(path);
            QFile::copy(target, path);
            awaitBlocking(state().openPath(path, { .cloudOwnerId = owner, .cloudProjectId = projectId }));
            settle();
        };
        openCopy(clean, kOwner, kTargetId);
        openCopy(dirty, kOwner, kTargetId);
        // Must come right after the tab "dirty" is opened, while it is the active one. After the
        // next openCopy the line would land in another tab.
        drawLine();
        openCopy(shared, kOwner, kTargetId);
        openCopy(foreign, kOther, kTargetId);
        openCopy(other, kOwner, QStringLiteral("project-3"));
        state().activateSession(0);
        settle();
        ASSERT_EQ(tabPaths(), all);
        // Index 3 is "shared", counting inbox 0, clean 1, dirty 2 and shared 3. The assertion on
        // the order above guards this number.
        state().sessions()[3]->state.sharedProject = makeTestSharedProject(kTargetId);

        // The inbox is named among the projects on purpose. Its tab is clean and belongs to the
        // account, so only being active keeps it open.
        awaitBlocking(state().closeInactiveCaptureMoveTabs(test.accountId, { kTargetId, kInboxId }));
        settle();
        EXPECT_EQ(tabPaths(), test.left);
        EXPECT_EQ(tab().cloudProjectId, kInboxId);
        for (const auto &session : state().sessions())
            EXPECT_EQ(session->isDirty(), QFileInfo(session->path).fileName() == dirty) << session->path.toStdString();
        page.reset();
    }
}

// Both accounts have an inbox with the same project id, so a record looked up by project would
// block the wrong one. Only the account id tells them apart.
TEST_F(ViewerPageCaptureMoveTest, OneAccountsPendingRecordDoesNotBlockAnotherAccount)
{
    const QString inbox = inboxPackage(QStringLiteral("inbox.zorvel"));
    openInbox(inbox, { projectOf(inbox, kInboxId, QStringLiteral("Neurejeno")) });
    // The gateway itself reports that it does not know the outcome. The page treats this like a
    // reply that does not match and keeps the record.
    gateway->moveFailure = std::make_exception_ptr(ViewerCloudCaptureMoveUncertainException());
    startMove({ QStringLiteral("capture-3") });
    chooseDestination(QStringLiteral("Kopalnica"), true);
    ASSERT_TRUE(waitUntil([&] { return state().statusMessage() == kUnconfirmedText && !state().busy(); }));
    ASSERT_TRUE(state().pendingCaptureMoves().contains(kOwner));
    EXPECT_FALSE(state().canMoveUnorganizedCaptures());

    // Another account's own inbox: moving is offered and its move succeeds.
    gateway->moveFailure = nullptr;
    // The copy has the same bytes and so the same hash as the first inbox. Neither the hash nor
    // the project id can separate the two accounts here.
    const QString otherInbox = files.path() + QStringLiteral("/other-inbox.zorvel");
    ASSERT_TRUE(QFile::copy(inbox, otherInbox));
    openInbox(otherInbox, { projectOf(otherInbox, kInboxId, QStringLiteral("Neurejeno"), kOther) }, kOther);
    EXPECT_TRUE(state().canMoveUnorganizedCaptures());
    startMove({ QStringLiteral("capture-3") });
    chooseDestination(QStringLiteral("Kopalnica"), true);
    const QString success = QStringLiteral("1 fotografija je premaknjena v projekt »Kopalnica«.");
    ASSERT_TRUE(waitUntil([&] { return state().statusMessage() == success && !state().busy(); }));
    // The first account's record stays through the other account's refreshes, and back again.
    EXPECT_EQ(state().pendingCaptureMoves().keys(), QList<QString> { kOwner });
    // The library again lists the old head of the inbox, so the refresh for the first account has
    // nothing that could settle its record.
    gateway->library = ViewerCloudLibrary {};
    gateway->library.projects = { projectOf(inbox, kInboxId, QStringLiteral("Neurejeno")) };
    gateway->setAccount(accountOf(kOwner));
    ASSERT_TRUE(waitUntil([&] { return Access::account(state()).cloudLibraryLoaded && !state().busy(); }));
    EXPECT_TRUE(state().pendingCaptureMoves().contains(kOwner));
}

TEST_F(ViewerPageCaptureMoveTest, AMoveWhileThePageIsBusyDoesNothing)
{
    const QString inbox = inboxPackage(QStringLiteral("inbox.zorvel"));
    openInbox(inbox, { projectOf(inbox, kInboxId, QStringLiteral("Neurejeno")) });
    // The gateway takes the call but does not finish it until answer() is called, which keeps the
    // page busy for as long as the test needs.
    gateway->holdMoves = true;
    startMove({ QStringLiteral("capture-3") });
    chooseDestination(QStringLiteral("Kopalnica"), true);
    ASSERT_TRUE(waitUntil([&] { return gateway->moveCalls.size() == 1; }));
    ASSERT_TRUE(state().busy());
    EXPECT_FALSE(grid()->findChild<QAbstractButton *>(QStringLiteral("viewer-unorganized-move"))->isEnabled());

    // Calls the state directly because the button is disabled. The refusal must therefore lie in
    // the method too, and not only in the button.
    awaitBlocking(state().moveUnorganizedCaptures({ QStringLiteral("capture-1") }));
    EXPECT_FALSE(page->findChild<QDialog *>(QStringLiteral("viewer-capture-move-dialog")));
    EXPECT_EQ(gateway->moveCalls.size(), 1);

    gateway->moveCalls[0]->answer();
    const QString success = QStringLiteral("1 fotografija je premaknjena v projekt »Kopalnica«.");
    ASSERT_TRUE(waitUntil([&] { return state().statusMessage() == success && !state().busy(); }));
    // One commit in all, so the second attempt was not queued to run after the first.
    EXPECT_EQ(gateway->moveCommits, 1);
}

TEST_F(ViewerPageCaptureMoveTest, AnAccountChangeReleasesThePageAndTheOldMoveNeverTouchesItAgain)
{
    const QString inbox = inboxPackage(QStringLiteral("inbox.zorvel"));
    openInbox(inbox, { projectOf(inbox, kInboxId, QStringLiteral("Neurejeno")) });
    gateway->holdMoves = true;
    startMove({ QStringLiteral("capture-3") });
    chooseDestination(QStringLiteral("Kopalnica"), true);
    ASSERT_TRUE(waitUntil([&] { return gateway->moveCalls.size() == 1; }));
    ASSERT_TRUE(state().busy());

    gateway->library = ViewerCloudLibrary {};
    gateway->setAccount(accountOf(kOther));
    // Checked without waiting: the page must be free as soon as the account changes, although the
    // old move is still held by the gateway.
    EXPECT_FALSE(state().busy());
    ASSERT_TRUE(waitUntil([&] { return !Access::account(state()).cloudLibraryLoading; }));
    // Taken after the new account's library load has ended, so that a status from that load is not
    // mistaken for one from the old move.
    const QString before = state().statusMessage();

    // The held move ends later: committed, yet it neither reports nor takes the page again.
    gateway->moveCalls[0]->answer();
    ASSERT_TRUE(waitUntil([&] { return gateway->moveCommits == 1; }));
    // The old move deletes its temporary target when it winds up. Waiting for this makes sure that
    // its last steps have run before the page is checked; otherwise the checks could pass too
    // early.
    ASSERT_TRUE(waitUntil([&] { return !QFile::exists(gateway->moveCalls[0]->request.targetRevision.file); }));
    settle();
    EXPECT_FALSE(state().busy());
    EXPECT_EQ(state().statusMessage(), before);
    // Checked for all accounts at once, so the old move leaves no record behind for its own
    // account either.
    EXPECT_TRUE(state().pendingCaptureMoves().isEmpty());
}

} // namespace
