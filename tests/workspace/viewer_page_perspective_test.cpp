#include "tests/workspace/shared_project_fixture.h"
#include "src/workspace/viewer_page.h"

#include "perspective/viewer_perspective_editor.h"
#include "perspective/viewer_perspective_geometry.h"
#include "src/editor/viewer_edit_controller.h"
#include "tests/perspective/perspective_editor_fakes.h"
#include "tests/support/await_blocking.h"
#include "tests/support/measurement_fixtures.h"
#include "tests/workspace/viewer_page_fixture.h"
#include "tests/workspace/viewer_page_test_access.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <gtest/gtest.h>

using Access = ZorvelViewerPageTestAccess;

namespace {

const QString kAligned = QStringLiteral("Kotirne črte sledijo izbranemu robu. Merjene vrednosti so ohranjene.");
const QString kNothingToAlign = QStringLiteral("Ni sprememb za poravnavo. Izberi črto in označi rob na fotografiji.");
// A prefix that the reason of the failure follows directly, so the tests compare with startsWith()
// or append the expected reason to it.
const QString kPerspectiveFailed = QStringLiteral("Perspektive ni bilo mogoče uporabiti: ");

// Takes the corners clockwise from the top left, as fractions of the photo's width and height. The
// list needs four entries, since they are read by index without a check.
PhotoPerspectiveCorrection correctionOf(QList<NormalizedPoint> corners)
{
    PhotoPerspectiveCorrection correction;
    correction.topLeft = corners[0];
    correction.topRight = corners[1];
    correction.bottomRight = corners[2];
    correction.bottomLeft = corners[3];
    correction.appliedAt = fixtures::fixedTime();
    return correction;
}

// The corners form no rectangle, so correcting with this plane really moves sketch points. With
// the full frame used by alignment(), a sketch that was not moved could pass for a corrected one.
const PhotoPerspectiveCorrection kPlane
    = correctionOf({ { 0.05, 0.08 }, { 0.92, 0.02 }, { 0.97, 0.95 }, { 0.02, 0.9 } });

class ViewerPagePerspectiveTest : public ViewerPageFixture
{
protected:
    std::unique_ptr<ZorvelViewerPage> page = makePage();
    ZorvelViewerPageState &state() const { return page->state(); }
    // Filled by the launcher just before it waits, so the request at an index belongs to the held
    // answer at the same index.
    QList<ViewerPerspectiveEditorRequest> requests;
    fakes::HeldCalls<std::optional<ViewerPerspectiveEditResult>> answers;
    QByteArray originalPhoto;

    // The body of a destructor runs before the members are destroyed, so calls that a failed test
    // left waiting are dropped while the page and the request list still exist.
    ~ViewerPagePerspectiveTest() override { answers.abandonAll(); }

    // A package of two 64 × 48 photos; the first one's sketch has one slanted measured line.
    ViewerEditController &openEdited()
    {
        fixtures::PackageFixtureBuilder builder = photoPackage(hues(2));
        MeasurementDocument document = fixtures::emptyDocument();
        document.lines = { fixtures::measuredLine(QStringLiteral("w"), { 0.2, 0.30 }, { 0.6, 0.40 }) };
        // The sketch goes into the manifest entry of the first photo before writeTo() stores the
        // package, so the page loads it like any saved drawing.
        fixtures::captureEntry(builder.manifest, 0)["document"] = document.toJson();
        // Kept from the builder rather than read back from the page, so later checks compare with
        // the bytes that went into the package.
        originalPhoto = builder.captures().constFirst().image;
        awaitBlocking(state().openPath(builder.writeTo(files.path())));
        settle();
        state().toggleEditorMode();
        settle();
        // The launcher belongs to the state of the current page. A test that makes a new page has
        // to call openEdited() again to get its requests recorded.
        Access::setPerspectiveEditorLauncher(state(),
            [this](ViewerPerspectiveEditorRequest request) -> QCoro::Task<std::optional<ViewerPerspectiveEditResult>> {
                // Recorded before the wait, so a test can inspect the request while the editor
                // still counts as open.
                requests.append(request);
                co_return co_await answers.hold();
            });
        ViewerEditController *editor = state().activeEditor();
        EXPECT_NE(editor, nullptr);
        return *editor;
    }

    // An answer that keeps the photo: the corners cover the full frame, there are no PNG bytes,
    // and 64 × 48 is the size the photo already has. What it brings is the sketch in the last
    // field.
    ViewerPerspectiveEditResult alignment(const MeasurementDocument &aligned) const
    {
        return { ViewerPerspectiveAction::alignDimensions, correctionOf({ { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 } }),
            std::nullopt, 64, 48, aligned };
    }

    // Uses the real geometry with one level guide at half height. The fixture line rises from y
    // 0.30 to 0.40, so it is slanted, and afterwards both of its ends share one y.
    static MeasurementDocument alignedToHorizontal(const MeasurementDocument &document)
    {
        return ViewerPerspectiveGeometry::alignToEdgeGuides(
            document, { { PhotoEdgeAxis::horizontal, { 0.1, 0.5 }, { 0.9, 0.5 } } }, {}, 48, 64);
    }

    // The size is passed apart from the PNG so that a test can make the two disagree. The document
    // is the sketch as it was before the correction; moving its points is left to the code that
    // takes the answer.
    static ViewerPerspectiveEditResult correction(
        const MeasurementDocument &document, QByteArray png, int width, int height)
    {
        return { ViewerPerspectiveAction::correctPhoto, kPlane, std::move(png), width, height, document };
    }

    // Runs the action to its end with the answer given once the editor was opened.
    void run(std::optional<ViewerPerspectiveEditResult> answer, std::function<void()> whileOpen = {})
    {
        // Counting before the start gives the index of this run's answer. A second run in the same
        // test therefore releases answer 1 and not the spent answer 0.
        const qsizetype index = answers.count();
        // A QCoro task starts running when it is called, so by the next line it has reached the
        // launcher and waits there. An action that is refused would leave the count unchanged and
        // end the run here.
        QCoro::Task<> running = state().editPhotoPerspective();
        ASSERT_EQ(answers.count(), index + 1);
        EXPECT_TRUE(state().busy());
        // Called between the opening of the editor and its answer, the time in which the page may
        // move on under the action.
        if (whileOpen)
            whileOpen();
        // Release has to come before the blocking wait. The other way round, the wait would be for
        // an answer that nobody gives.
        answers.release(index, std::move(answer));
        awaitBlocking(std::move(running));
        settle();
    }
};

} // namespace

// The refusal has to come before the launcher is called. If the editor were opened, the blocking
// wait would sit on an answer that this test never releases.
TEST_F(ViewerPagePerspectiveTest, AViewOnlySharedProjectIsRefusedWithoutOpeningTheEditor)
{
    openEdited();
    // The share is attached after the project is open and in editor mode, so it is the action
    // itself that has to check for it.
    Access::workingCopy(state()).sharedProject = makeTestSharedProject();
    awaitBlocking(state().editPhotoPerspective());
    EXPECT_EQ(answers.count(), 0);
    EXPECT_EQ(state().statusMessage(), QStringLiteral("Skupni projekt je na voljo samo za ogled."));
    EXPECT_TRUE(state().statusIsError());
    EXPECT_FALSE(state().busy());
}

// Starts the action by hand instead of through run(), because the checks and the second start
// belong between the opening and the answer.
TEST_F(ViewerPagePerspectiveTest, OpensOnTheShownPhotoAndASecondStartWhileBusyDoesNothing)
{
    ViewerEditController &editor = openEdited();
    // The selection is an index into the lines, while the request carries the id: index 0 becomes
    // "w".
    editor.select(SketchSelection { SketchElementKind::line, 0 });
    // Hidden lines are stored by capture id. No line of the sketch is called "gone", which shows
    // that the stored set is passed on as it is and that the document keeps its one line.
    Access::workingCopy(state()).hiddenLinesByCapture[QStringLiteral("capture-1")] = { QStringLiteral("gone") };
    auto *timer = new QTimer(&state());
    // With an interval of a minute the timer will not run out during the test by itself, so its
    // absence below comes from the action having removed it.
    timer->start(60'000);
    Access::setAutoPublishTimer(state(), timer);

    QCoro::Task<> first = state().editPhotoPerspective();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_TRUE(state().busy());
    // The automatic publish is held off while the editor is open.
    EXPECT_FALSE(Access::hasAutoPublishTimer(state()));
    const ViewerPerspectiveEditorRequest &request = requests[0];
    EXPECT_EQ(request.photoBytes, originalPhoto);
    EXPECT_EQ(request.imageWidth, 64);
    EXPECT_EQ(request.imageHeight, 48);
    EXPECT_EQ(request.selectedLineId, QStringLiteral("w"));
    EXPECT_EQ(request.hiddenLineIds, QSet<QString> { QStringLiteral("gone") });
    EXPECT_EQ(request.document.lines.size(), 1);

    // This wait returns at once because the busy page turns the second start away. Had it opened
    // another editor, a second request would be recorded and the wait would not end.
    awaitBlocking(state().editPhotoPerspective());
    EXPECT_EQ(requests.size(), 1);
    // The refused start must not end the busy phase that belongs to the first one.
    EXPECT_TRUE(state().busy());

    answers.release(0, std::nullopt);
    awaitBlocking(std::move(first));
    EXPECT_FALSE(state().busy());
}

// The editor's renderer stops with the page: a correction that runs while the page closes ends at
// its next band of rows instead of finishing for nobody.
TEST_F(ViewerPagePerspectiveTest, ClosingThePageStopsTheCorrectionsOfItsEditor)
{
    openEdited();
    QCoro::Task<> editing = state().editPhotoPerspective();
    ASSERT_EQ(requests.size(), 1);
    const ViewerPerspectiveEditorArguments arguments = viewerPerspectiveEditorArguments(requests[0]);
    ASSERT_TRUE(arguments.perspectiveService);
    // The same call succeeds while the page is open, so the exception after closing comes from the
    // closing and not from the corners or the photo.
    const PhotoPerspectiveRenderResult whileOpen
        = awaitBlocking(arguments.perspectiveService->correct(kPlane, originalPhoto, std::nullopt));
    EXPECT_GT(whileOpen.pngBytes.size(), 0);

    // From here on state() must not be used, since it goes through the page. The arguments and the
    // running task are held by the test and outlive it.
    page.reset();
    EXPECT_THROW(awaitBlocking(arguments.perspectiveService->correct(kPlane, originalPhoto, std::nullopt)),
        OperationCancelledException);
    // The editor's answer reaches a page that is gone and changes nothing.
    answers.release(0, std::nullopt);
    // Waiting for the task shows that the action also comes to an end when its page is gone,
    // instead of hanging or throwing.
    awaitBlocking(std::move(editing));
}

// A cancelled editor answers with nullopt, and the page has to look as if the action had never
// been started.
TEST_F(ViewerPagePerspectiveTest, CancellingLeavesTheDocumentAndStatusAloneAndEndsTheBusyPhase)
{
    ViewerEditController &editor = openEdited();
    const MeasurementDocument before = editor.document();
    const QString status = state().statusMessage();
    // The text alone would not show a message that was set again with the same words; the serial
    // number would.
    const int serial = state().statusSerial();
    run(std::nullopt);
    EXPECT_EQ(editor.document().toJson(), before.toJson());
    EXPECT_FALSE(editor.canUndo());
    EXPECT_EQ(state().statusMessage(), status);
    EXPECT_EQ(state().statusSerial(), serial);
    EXPECT_FALSE(state().busy());
}

// An answer counts only if the package object, the shown capture and the document are still those
// the editor was opened on. Each case changes one of them while the answer is held.
TEST_F(ViewerPagePerspectiveTest, AResultIsIgnoredSilentlyWhenThePageMovedOnWhileTheEditorWasOpen)
{
    struct Case
    {
        const char *name;
        std::function<void(ZorvelViewerPageState &, ViewerEditController &)> change;
    };
    // Set by the first case only. It keeps the replaced package alive and lets the end of the
    // round put it back.
    std::shared_ptr<const ViewerProjectPackage> original;
    const QList<Case> cases {
        { "another package object",
            [&](ZorvelViewerPageState &s, ViewerEditController &) {
                original = s.workingCopy().package;
                // The copy has the same values in every field passed here, so the object itself is
                // what differs. A comparison by content would take it for the same package.
                Access::workingCopy(s).package = std::make_shared<const ViewerProjectPackage>(original->path,
                    original->sha256, original->extractionDirectory, original->project, original->folders,
                    original->spaces, original->captures);
            } },
        { "another capture shown",
            [](ZorvelViewerPageState &s, ViewerEditController &) {
                Access::workingCopy(s).capture = s.workingCopy().package->captures.at(1);
            } },
        { "the document changed",
            [](ZorvelViewerPageState &, ViewerEditController &editor) {
                editor.addText(NormalizedPoint { 0.5, 0.5 }, QStringLiteral("Opomba"));
            } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every round gets a new page, as the previous one was left changed. The held answers go
        // on counting, which run() allows for.
        page = makePage();
        ViewerEditController &editor = openEdited();
        // Shares ownership of the editor, so the document can still be read if the page lets go of
        // it after the change.
        const std::shared_ptr<ViewerEditController> held
            = state().workingCopy().editors.value(QStringLiteral("capture-1"));
        const MeasurementDocument source = editor.document();
        std::optional<MeasurementDocument> changed;
        QString status;
        run(alignment(alignedToHorizontal(source)), [&] {
            c.change(state(), editor);
            // Taken after the change, so the text added by the third case counts as the user's
            // edit and not as something the answer brought.
            changed = held->document();
            status = state().statusMessage();
        });
        // Nothing of the result reached the document, and no message was shown.
        EXPECT_EQ(held->document().toJson(), changed->toJson());
        // The slanted end as openEdited() wrote it. The released answer carries a levelled line,
        // so this would differ if the answer had been applied.
        EXPECT_EQ(held->document().lines.at(0).end.y, 0.40);
        EXPECT_EQ(state().statusMessage(), status);
        EXPECT_FALSE(state().busy());
        if (original) {
            Access::workingCopy(state()).package = original;
            // Emptied so that a later round does not put the package of an earlier page into its
            // own.
            original.reset();
        }
    }
}

// An alignment that leaves the sketch as it was is reported as an error and adds no undo step; one
// that turns a line succeeds and can be undone.
TEST_F(ViewerPagePerspectiveTest, AnAlignmentReportsWhetherItChangedAnyLine)
{
    struct Case
    {
        const char *name;
        bool aligns;
        QString status;
        bool isError;
    };
    const QList<Case> cases {
        { "a slanted line turned horizontal", true, kAligned, false },
        { "nothing to turn", false, kNothingToAlign, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        page = makePage();
        ViewerEditController &editor = openEdited();
        const MeasurementDocument source = editor.document();
        // For the second case the answer carries the unchanged source document, so the page has to
        // find out by comparing that nothing was turned.
        run(alignment(c.aligns ? alignedToHorizontal(source) : source));
        EXPECT_EQ(state().statusMessage(), c.status);
        EXPECT_EQ(state().statusIsError(), c.isError);
        EXPECT_EQ(editor.canUndo(), c.aligns);
        const MeasurementLine &line = editor.document().lines.at(0);
        if (c.aligns)
            EXPECT_NEAR(line.start.y, line.end.y, 1e-9);
        else
            EXPECT_EQ(line.end.y, 0.40);
        // The photo stays.
        EXPECT_EQ(editor.nextPhoto(), nullptr);
        EXPECT_FALSE(state().busy());
    }
}

// Photo and sketch have to change together and go back together in a single undo step.
TEST_F(ViewerPagePerspectiveTest, ACorrectionIsOneUndoableChangeShowingTheNewPhoto)
{
    ViewerEditController &editor = openEdited();
    const MeasurementDocument source = editor.document();
    const QString status = state().statusMessage();
    // The size differs from the original 64 × 48, so the new width and height can be told from the
    // old ones.
    const QByteArray png = encodedImage(50, 40, "PNG", Qt::red);
    run(correction(source, png, 50, 40));

    ASSERT_NE(editor.nextPhoto(), nullptr);
    EXPECT_EQ(editor.nextPhoto()->pngBytes, png);
    EXPECT_EQ(*state().workingCopy().imageBytes, png);
    const ViewerCapture shown = state().effectiveCapture(*state().workingCopy().capture);
    EXPECT_EQ(shown.capture.imageWidth, 50);
    EXPECT_EQ(shown.capture.imageHeight, 40);
    // The sketch moved into the corrected photo along with it.
    const MeasurementDocument expected = ViewerPerspectiveGeometry(kPlane).correctDocument(source);
    ASSERT_EQ(editor.document().lines.size(), 1);
    EXPECT_NEAR(editor.document().lines[0].start.x, expected.lines[0].start.x, 1e-9);
    EXPECT_NEAR(editor.document().lines[0].end.y, expected.lines[0].end.y, 1e-9);
    // The corrected PNG was stored in the package's extraction folder.
    EXPECT_EQ(QDir(state().workingCopy().package->extractionDirectory + QStringLiteral("/viewer-edits"))
                  .entryList(QDir::Files)
                  .size(),
        1);
    // The action itself reports nothing; the page shows the unsaved change as after any edit.
    EXPECT_FALSE(state().statusMessage().startsWith(kPerspectiveFailed));
    EXPECT_FALSE(state().statusIsError());
    EXPECT_FALSE(state().busy());

    // One undo must use up the whole history. If photo and sketch were separate steps, canUndo()
    // would still be true afterwards.
    ASSERT_TRUE(editor.canUndo());
    editor.undo();
    settle();
    EXPECT_FALSE(editor.canUndo());
    EXPECT_EQ(editor.nextPhoto(), nullptr);
    EXPECT_EQ(*state().workingCopy().imageBytes, originalPhoto);
    // Compared exactly, because undo has to bring back the old value itself and not one calculated
    // back through the plane.
    EXPECT_EQ(editor.document().lines[0].end.y, 0.40);
}

// Corrections build on each other: 64 × 48 becomes 50 × 40 and then 30 × 20, and the second editor
// has to start from the middle one.
TEST_F(ViewerPagePerspectiveTest, ASecondCorrectionOpensOnTheFirstCorrectedPhoto)
{
    ViewerEditController &editor = openEdited();
    const QByteArray first = encodedImage(50, 40, "PNG", Qt::red);
    run(correction(editor.document(), first, 50, 40));
    const QByteArray second = encodedImage(30, 20, "PNG", Qt::blue);
    run(correction(editor.document(), second, 30, 20));

    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[1].photoBytes, first);
    EXPECT_EQ(requests[1].imageWidth, 50);
    EXPECT_EQ(requests[1].imageHeight, 40);
    ASSERT_NE(editor.nextPhoto(), nullptr);
    EXPECT_EQ(editor.nextPhoto()->pngBytes, second);
    // The photo from before any correction is the one kept.
    EXPECT_EQ(editor.uncorrectedPhotoBytes(), std::optional<QByteArray>(originalPhoto));
}

// Both failures happen after the editor has answered, while the new photo is being stored. Sketch,
// undo history and shown photo must stay as they were, and the busy phase must still end.
TEST_F(ViewerPagePerspectiveTest, AFailingStoreReportsTheMappedErrorAndChangesNothing)
{
    struct Case
    {
        const char *name;
        int width;
        std::function<void(const QString &extraction)> prepare;
        // Without a value the wording of the reason is left open, and the test asks only that
        // something follows the prefix.
        std::optional<QString> text;
    };
    const QList<Case> cases {
        { "the PNG is not of the size given", 51, [](const QString &) {},
            QStringLiteral("Dimenzije popravljene fotografije niso veljavne.") },
        { "the folder for corrected photos cannot be made", 50,
            [](const QString &extraction) {
                // A plain file takes the name that the folder needs, so the folder cannot be
                // created.
                QFile blocker(extraction + QStringLiteral("/viewer-edits"));
                ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
            },
            std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        page = makePage();
        ViewerEditController &editor = openEdited();
        const MeasurementDocument source = editor.document();
        // Runs after the package is open, because its extraction folder is not known earlier.
        c.prepare(state().workingCopy().package->extractionDirectory);
        // The PNG is always 50 wide. With 51 given in the first case, the stated size contradicts
        // the image.
        run(correction(source, encodedImage(50, 40, "PNG", Qt::red), c.width, 40));
        ASSERT_TRUE(state().statusMessage().startsWith(kPerspectiveFailed)) << state().statusMessage().toStdString();
        if (c.text)
            EXPECT_EQ(state().statusMessage(), kPerspectiveFailed + *c.text);
        else
            EXPECT_GT(state().statusMessage().size(), kPerspectiveFailed.size());
        EXPECT_TRUE(state().statusIsError());
        EXPECT_EQ(editor.document().toJson(), source.toJson());
        EXPECT_FALSE(editor.canUndo());
        EXPECT_EQ(editor.nextPhoto(), nullptr);
        EXPECT_EQ(*state().workingCopy().imageBytes, originalPhoto);
        EXPECT_FALSE(state().busy());
    }
}

// Opened from the toolbar with the keyboard, the editor gives the focus to the canvas when it closes,
// whatever it answered.
TEST_F(ViewerPagePerspectiveTest, TheCanvasHasTheFocusAfterTheEditorCloses)
{
    ViewerEditController &editor = openEdited();
    page->show();
    page->activateWindow();
    // Without an active window QApplication::focusWidget() is null, and the focus checks below
    // could not work.
    QApplication::setActiveWindow(page.get());
    settle();
    const struct
    {
        const char *name;
        std::optional<ViewerPerspectiveEditResult> answer;
    } closings[] = {
        { "cancelled", std::nullopt },
        { "dimensions aligned", alignment(alignedToHorizontal(editor.document())) },
    };
    for (const auto &closing : closings) {
        SCOPED_TRACE(closing.name);
        QWidget *opener = page->findChild<QWidget *>(QStringLiteral("editor-perspective"));
        ASSERT_TRUE(opener);
        // Moves the focus away from the canvas before each round. Otherwise the second round could
        // pass on the focus left there by the first.
        opener->setFocus(Qt::TabFocusReason);
        // A failed ASSERT inside run() leaves only run(). This wrapper ends the test as well.
        ASSERT_NO_FATAL_FAILURE(run(closing.answer));
        settle();
        ASSERT_TRUE(QApplication::focusWidget());
        EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("viewer-canvas"));
    }
}
