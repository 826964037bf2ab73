/*
 * Follows ViewerPerspectiveEditorState from opening through detection, edge snapping, preview,
 * apply, reset and closing. An asynchronous test starts an operation, keeps its task, checks the
 * busy flags and then releases or fails a numbered call held by fakes::Services, which resumes the
 * operation at once. Outcomes that arrive after a reset, a newer detection or a disposal must be
 * ignored, whereas the full render of apply() survives a reset. Expected documents are computed
 * with ViewerPerspectiveGeometry itself, so the tests check which edges, corners and settings the
 * state uses, not the geometry.
 */
#include "perspective/viewer_perspective_editor_state.h"

#include "contract/model_errors.h"
#include "perspective/viewer_perspective_geometry.h"
#include "tests/perspective/perspective_editor_fakes.h"
#include "tests/perspective/perspective_test_support.h"
#include "tests/support/await_blocking.h"
#include "tests/support/measurement_fixtures.h"

#include <QBuffer>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using Action = ViewerPerspectiveAction;

const QString kNoCommittedEdge = QStringLiteral("Označi rob z dvema klikoma ali izberi Samodejno ob bližnjem robu.");
const QString kNothingToAlign = QStringLiteral("Ciljne kote že sledijo tej smeri. Izberi drug rob ali drugo koto.");
const QString kCutsOffMarks = QStringLiteral(
    "Izbrani vogali bi odrezali obstoječe oznake. Razširi izbrano ravnino, da bodo vse oznake znotraj nje.");
const QString kFullRenderFailed
    = QStringLiteral("Fotografije ni mogoče obdelati v izvorni ločljivosti. Spremembe niso bile uporabljene.");

using perspective_test::documentWith;

// The marker gives the corners something to cut off. With no line in the document, the editor
// opens in correctPhoto.
MeasurementDocument documentWithMarker(NormalizedPoint position)
{
    MeasurementDocument document = fixtures::emptyDocument();
    SketchMarker marker = fixtures::marker(QStringLiteral("m"));
    marker.position = position;
    document.markers = { marker };
    return document;
}

// A slightly slanted width line and a slightly slanted height line.
MeasurementLine widthLine()
{
    // The run is 0.4 × 4000 = 1600 pixels and the rise 0.02 × 3000 = 60, so it counts as a width
    // line and still leaves alignment something to straighten.
    return fixtures::measuredLine(QStringLiteral("w"), { 0.2, 0.30 }, { 0.6, 0.32 });
}

MeasurementLine heightLine()
{
    // It goes 80 pixels across and 1500 down, which makes it a height line.
    return fixtures::measuredLine(QStringLiteral("h"), { 0.7, 0.2 }, { 0.72, 0.7 });
}

// Compares lines one by one in document order, through their JSON form. Markers and the rest of
// the document are not looked at.
bool sameLines(const MeasurementDocument &a, const MeasurementDocument &b)
{
    if (a.lines.size() != b.lines.size())
        return false;
    for (qsizetype i = 0; i < a.lines.size(); ++i) {
        if (a.lines[i].toJson() != b.lines[i].toJson())
            return false;
    }
    return true;
}

PhotoPerspectiveSuggestion suggestion(PhotoPerspectiveConfidence confidence)
{
    PhotoPerspectiveSuggestion result;
    // The four corners are deliberately uneven, so mixed-up corners or coordinates would show in a
    // comparison, and none of them equals a corner of the full frame.
    result.correction = { { 0.1, 0.1 }, { 0.9, 0.12 }, { 0.88, 0.9 }, { 0.12, 0.88 }, fixtures::fixedTime() };
    result.confidence = confidence;
    return result;
}

QList<NormalizedPoint> fullFrame()
{
    // Clockwise from the top left, the order corners() uses.
    return { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 } };
}

void expectPoints(const QList<NormalizedPoint> &actual, const QList<NormalizedPoint> &expected)
{
    // A size mismatch has to stop here, because the loop below indexes both lists by the length of
    // the first.
    ASSERT_EQ(actual.size(), expected.size());
    for (qsizetype i = 0; i < actual.size(); ++i) {
        EXPECT_DOUBLE_EQ(actual[i].x, expected[i].x) << "point " << i;
        EXPECT_DOUBLE_EQ(actual[i].y, expected[i].y) << "point " << i;
    }
}

PhotoPerspectiveRenderResult render(int width, int height)
{
    // The bytes are not a real picture. They only need to be recognisable when the result hands
    // them back.
    return { QByteArray("png-bytes"), width, height };
}

// Commits an edge by two clicks.
void placeEdge(ViewerPerspectiveEditorState &state, NormalizedPoint start, NormalizedPoint end)
{
    // The points go in directly, without canvas scaling or hit testing. The edge belongs to the
    // axis chosen at that moment, so a test that wants a vertical edge calls chooseAxis first.
    state.placeGuidePoint(start);
    state.placeGuidePoint(end);
}

// The lines, the selected id and the hidden ids are inputs; the action, axis and guide are what
// the editor must open with.
struct StartCase
{
    const char *name;
    QList<MeasurementLine> lines;
    std::optional<QString> selected;
    QSet<QString> hidden;
    Action action;
    PhotoEdgeAxis axis;
    PhotoEdgeGuide guide;
};

TEST(ViewerPerspectiveEditorState, OpensWithTheActionAxisAndSeedOfTheDocument)
{
    MeasurementLine locked = heightLine();
    locked.isLocked = true;
    // 0.2 × 4000 = 800 px run against 0.25 × 3000 = 750 px rise: a width line in pixels.
    const MeasurementLine steepLooking = fixtures::measuredLine(QStringLiteral("s"), { 0.1, 0.1 }, { 0.3, 0.35 });
    const PhotoEdgeGuide defaultWidth { PhotoEdgeAxis::horizontal, { 0.2, 0.8 }, { 0.8, 0.8 } };
    // The action depends on whether an editable line exists at all, the seed on the selection.
    // With nothing selected the width line is taken even though the height line comes first. With
    // a hidden or locked selection the editable width line is not used instead: the default edge
    // is.
    const QList<StartCase> cases {
        { "no line", {}, std::nullopt, {}, Action::correctPhoto, PhotoEdgeAxis::horizontal, defaultWidth },
        { "only a hidden line", { widthLine() }, std::nullopt, { QStringLiteral("w") }, Action::correctPhoto,
            PhotoEdgeAxis::horizontal, defaultWidth },
        { "editable lines, none selected", { heightLine(), widthLine() }, std::nullopt, {}, Action::alignDimensions,
            PhotoEdgeAxis::horizontal, { PhotoEdgeAxis::horizontal, widthLine().start, widthLine().end } },
        { "selected height line", { widthLine(), heightLine() }, QStringLiteral("h"), {}, Action::alignDimensions,
            PhotoEdgeAxis::vertical, { PhotoEdgeAxis::vertical, heightLine().start, heightLine().end } },
        { "selected line runs wider in pixels", { steepLooking }, QStringLiteral("s"), {}, Action::alignDimensions,
            PhotoEdgeAxis::horizontal, { PhotoEdgeAxis::horizontal, steepLooking.start, steepLooking.end } },
        { "selected line hidden", { widthLine(), heightLine() }, QStringLiteral("h"), { QStringLiteral("h") },
            Action::alignDimensions, PhotoEdgeAxis::horizontal, defaultWidth },
        { "selected line locked", { widthLine(), locked }, QStringLiteral("h"), {}, Action::alignDimensions,
            PhotoEdgeAxis::horizontal, defaultWidth },
    };
    for (const StartCase &c : cases) {
        SCOPED_TRACE(c.name);
        fakes::Services services;
        ViewerPerspectiveEditorState state(services.arguments(documentWith(c.lines), c.selected, c.hidden));
        EXPECT_EQ(state.action(), c.action);
        EXPECT_EQ(state.axis(), c.axis);
        EXPECT_EQ(state.guide(), c.guide);
        expectPoints(state.corners(), fullFrame());
        EXPECT_TRUE(state.guides().isEmpty());
        // Placing is on from the start, even when the editor opens in correctPhoto, because a seed
        // is a suggestion and not a committed edge.
        EXPECT_TRUE(state.placingGuide());
        EXPECT_TRUE(state.manual());
        EXPECT_FALSE(state.busy());
        EXPECT_EQ(state.generation(), 0);
    }
}

TEST(ViewerPerspectiveEditorState, SeedsAVerticalEdgeFromTheFirstHeightLineOrTheDefault)
{
    fakes::Services services;
    ViewerPerspectiveEditorState withLines(services.arguments(documentWith({ widthLine(), heightLine() })));
    // Asks for the vertical seed while the editor itself is on the horizontal axis.
    EXPECT_EQ(withLines.seedGuide(PhotoEdgeAxis::vertical),
        (PhotoEdgeGuide { PhotoEdgeAxis::vertical, heightLine().start, heightLine().end }));
    ViewerPerspectiveEditorState widthOnly(services.arguments(documentWith({ widthLine() })));
    // The width line is not reused for the other axis. The default is an upright edge at x = 0.8.
    EXPECT_EQ(widthOnly.seedGuide(PhotoEdgeAxis::vertical),
        (PhotoEdgeGuide { PhotoEdgeAxis::vertical, { 0.8, 0.2 }, { 0.8, 0.8 } }));
}

TEST(ViewerPerspectiveEditorState, EditableLinesExcludeHiddenLockedAndLockedLayerOrNodeLines)
{
    struct Case
    {
        const char *name;
        // Receives the document and the line, as editability depends on both: the line's own
        // flags, its layer and the locked nodes.
        std::function<void(MeasurementDocument &, MeasurementLine &)> change;
        bool editable;
    };
    const QList<Case> cases {
        { "plain", [](MeasurementDocument &, MeasurementLine &) {}, true },
        { "line not visible", [](MeasurementDocument &, MeasurementLine &line) { line.isVisible = false; }, false },
        { "line locked", [](MeasurementDocument &, MeasurementLine &line) { line.isLocked = true; }, false },
        { "layer hidden",
            [](MeasurementDocument &document, MeasurementLine &) { document.layers[0].isVisible = false; }, false },
        { "layer locked", [](MeasurementDocument &document, MeasurementLine &) { document.layers[0].isLocked = true; },
            false },
        { "start node locked",
            [](MeasurementDocument &document, MeasurementLine &line) {
                line.startNodeId = QStringLiteral("n1");
                document.lockedNodeIds = { QStringLiteral("n1") };
            },
            false },
        { "end node locked",
            [](MeasurementDocument &document, MeasurementLine &line) {
                line.endNodeId = QStringLiteral("n2");
                document.lockedNodeIds = { QStringLiteral("n2") };
            },
            false },
        { "other node locked",
            [](MeasurementDocument &document, MeasurementLine &line) {
                // The line does have an end node, but another one is locked, so the ids must
                // really be compared.
                line.endNodeId = QStringLiteral("n2");
                document.lockedNodeIds = { QStringLiteral("n9") };
            },
            true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MeasurementDocument document = fixtures::emptyDocument();
        MeasurementLine line = widthLine();
        c.change(document, line);
        // The line goes in after the change has been made to it. A change that touched
        // document.lines would be overwritten here.
        document.lines = { line };
        fakes::Services services;
        ViewerPerspectiveEditorState state(services.arguments(document));
        EXPECT_EQ(state.editableLine(line), c.editable);
        // This is the only line in the document, so once it is not editable there is nothing to
        // align and the editor opens on the photo.
        EXPECT_EQ(state.action(), c.editable ? Action::alignDimensions : Action::correctPhoto);
    }
    // Here the line is visible in the document itself. It is excluded by the set of hidden ids
    // handed to the editor.
    fakes::Services services;
    ViewerPerspectiveEditorState state(
        services.arguments(documentWith({ widthLine() }), std::nullopt, { QStringLiteral("w") }));
    EXPECT_FALSE(state.editableLine(widthLine()));
}

TEST(ViewerPerspectiveEditorState, AlignedSourceDocumentFollowsActionEdgesAndTheAlignSetting)
{
    const MeasurementDocument document = documentWith({ widthLine(), heightLine() });
    fakes::Services services;

    // alignDimensions without a committed edge: the source; a seed never counts.
    ViewerPerspectiveEditorState state(services.arguments(document));
    ASSERT_EQ(state.action(), Action::alignDimensions);
    EXPECT_TRUE(sameLines(state.alignedSourceDocument(), document));

    // Committed edges, vertical first: the lines turned parallel to them.
    state.chooseAxis(PhotoEdgeAxis::vertical);
    // The vertical edge is committed first on purpose: guides() must keep the order of commitment,
    // and the list is passed on to the alignment in that order.
    placeEdge(state, { 0.5, 0.1 }, { 0.5, 0.9 });
    state.chooseAxis(PhotoEdgeAxis::horizontal);
    placeEdge(state, { 0.1, 0.5 }, { 0.9, 0.5 });
    ASSERT_EQ(state.guides().size(), 2);
    EXPECT_EQ(state.guides()[0].axis, PhotoEdgeAxis::vertical);
    EXPECT_EQ(state.guides()[1].axis, PhotoEdgeAxis::horizontal);
    // The photo's 3000 goes before its 4000 in this call.
    const MeasurementDocument expected
        = ViewerPerspectiveGeometry::alignToEdgeGuides(document, state.guides(), {}, 3000, 4000, std::nullopt);
    // Makes sure the alignment really changes the lines. If it did not, the next check would pass
    // for an unaligned document too.
    EXPECT_FALSE(sameLines(expected, document));
    EXPECT_TRUE(sameLines(state.alignedSourceDocument(), expected));

    // correctPhoto uses the committed edges too, unless aligning before the correction is off.
    state.setAction(Action::correctPhoto);
    EXPECT_TRUE(sameLines(state.alignedSourceDocument(), expected));
    state.setAlignBeforeCorrection(false);
    EXPECT_TRUE(sameLines(state.alignedSourceDocument(), document));

    // correctPhoto without edges: the lines turned parallel to the plane's axes.
    ViewerPerspectiveEditorState plane(services.arguments(document));
    // A separate state without edges is needed, because committed edges take precedence over the
    // plane, as the checks above show.
    plane.setAction(Action::correctPhoto);
    // The top edge now slopes from (0, 0) to (0.95, 0.1), so the plane's axes differ from the
    // photo's.
    ASSERT_TRUE(plane.moveCorner(1, { 0.95, 0.1 }));
    const MeasurementDocument planeAligned
        = ViewerPerspectiveGeometry(plane.correction()).alignDimensions(document, {}, 3000, 4000, std::nullopt);
    EXPECT_FALSE(sameLines(planeAligned, document));
    EXPECT_TRUE(sameLines(plane.alignedSourceDocument(), planeAligned));
}

TEST(ViewerPerspectiveEditorState, OffsetDimensionsNeedAnEditableOrthogonalLineWithAnAnchor)
{
    struct Case
    {
        const char *name;
        bool orthogonal;
        bool anchor;
        bool locked;
        std::optional<QString> selected;
        bool expected;
    };
    // An offset dimension must be orthogonal, have an anchor and be editable. With a selection,
    // just the selected line is considered, so choosing the plain height line gives no even though
    // a qualifying line exists.
    const QList<Case> cases {
        { "orthogonal with an anchor", true, true, false, std::nullopt, true },
        { "selected", true, true, false, QStringLiteral("w"), true },
        { "another line selected", true, true, false, QStringLiteral("h"), false },
        { "without anchors", true, false, false, std::nullopt, false },
        { "not orthogonal", false, true, false, std::nullopt, false },
        { "locked", true, true, true, std::nullopt, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MeasurementLine line = widthLine();
        line.isOrthogonalDimension = c.orthogonal;
        line.isLocked = c.locked;
        if (c.anchor)
            line.dimensionEndAnchor = NormalizedPoint { 0.6, 0.4 };
        fakes::Services services;
        // The height line stays in each document as an editable line without an offset, so the
        // negative cases do not come from having nothing to align.
        ViewerPerspectiveEditorState state(services.arguments(documentWith({ line, heightLine() }), c.selected));
        EXPECT_EQ(state.hasOffsetDimensions(), c.expected);
        // The note has to appear in exactly the cases where such a dimension is found.
        EXPECT_EQ(state.offsetDimensionsNote().has_value(), c.expected);
    }
}

TEST(ViewerPerspectiveEditorState, DetectionKeepsOnlyHighConfidenceSuggestionsAndReportsEachOutcome)
{
    struct Case
    {
        const char *name;
        std::optional<PhotoPerspectiveSuggestion> outcome;
        bool fails;
        QString message;
        bool accepted;
    };
    // Medium and low confidence share this text: a suggestion that is not high is discarded, not
    // offered with a warning.
    const QString unreliable = QStringLiteral(
        "Samodejni predlog ni dovolj zanesljiv. Vogali ostanejo nespremenjeni; označi robove izbrane površine ročno.");
    const QList<Case> cases {
        { "high", suggestion(PhotoPerspectiveConfidence::high), false,
            QStringLiteral("Predlog je pripravljen. Preveri vogale in predogled pred uporabo."), true },
        { "medium", suggestion(PhotoPerspectiveConfidence::medium), false, unreliable, false },
        { "low", suggestion(PhotoPerspectiveConfidence::low), false, unreliable, false },
        { "none", std::nullopt, false,
            QStringLiteral("Ni dovolj zanesljivih robov. Izberi Ročno in postavi štiri vogale na isto ravno površino."),
            false },
        { "failure", std::nullopt, true, QStringLiteral("Samodejna analiza ni uspela. Vogale lahko nastaviš ročno."),
            false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fakes::Services services;
        ViewerPerspectiveEditorState state(services.arguments(fixtures::emptyDocument()));
        state.chooseManual();
        // Attached after chooseManual(), so the count of 1 below is for the start of the detection
        // alone.
        QSignalSpy changes(&state, &ViewerPerspectiveEditorState::changed);
        QCoro::Task<> detection = state.chooseAutoMode(PhotoPerspectiveAutoMode::surface);
        // The mode, the busy flag and the progress text change under a single signal.
        EXPECT_EQ(changes.count(), 1);
        EXPECT_TRUE(state.detecting());
        EXPECT_TRUE(state.busy());
        EXPECT_FALSE(state.manual());
        EXPECT_EQ(state.progressText(), QStringLiteral("Analiziram robove …"));
        ASSERT_EQ(services.autoDetector->calls.size(), 1);
        EXPECT_EQ(services.autoDetector->calls[0].mode, PhotoPerspectiveAutoMode::surface);
        EXPECT_FALSE(services.autoDetector->calls[0].ultraWideHint);

        // The held call resumes the coroutine before returning, so the outcome can be checked
        // without an event loop.
        if (c.fails)
            services.autoDetector->held.fail(0, std::make_exception_ptr(std::runtime_error("broken")));
        else
            services.autoDetector->held.release(0, c.outcome);
        EXPECT_FALSE(state.detecting());
        EXPECT_EQ(state.message(), c.message);
        // The outcome, then for an accepted plane the start of its preview.
        EXPECT_EQ(changes.count(), c.accepted ? 3 : 2);
        if (c.accepted) {
            expectPoints(state.corners(), c.outcome->correction.corners());
            ASSERT_TRUE(state.suggestion());
            EXPECT_EQ(state.suggestionText(), QStringLiteral("Močna podpora robov"));
            // The preview of the accepted plane starts at once.
            EXPECT_TRUE(state.previewing());
            ASSERT_EQ(services.corrector->calls.size(), 1);
            // A preview is rendered with its longer side limited to 1400. The full render of
            // apply() passes no limit.
            EXPECT_EQ(services.corrector->calls[0].maximumDimension, 1400);
            services.corrector->held.release(0, render(1400, 1050));
            EXPECT_FALSE(state.previewing());
            EXPECT_TRUE(state.showPreview());
            ASSERT_TRUE(state.preview());
            EXPECT_EQ(state.preview()->width, 1400);
            // Finishing the preview must not wipe out the detection's message, which asks the user
            // to check the corners.
            EXPECT_EQ(state.message(), c.message);
        } else {
            // A discarded suggestion leaves no trace: the corners stay at the full frame and no
            // render is requested.
            expectPoints(state.corners(), fullFrame());
            EXPECT_FALSE(state.suggestion());
            EXPECT_EQ(services.corrector->calls.size(), 0);
        }
        // With the outcome and any preview delivered, the task has nothing left to wait for, even
        // after a failure.
        EXPECT_TRUE(detection.isReady());
    }
}

TEST(ViewerPerspectiveEditorState, SnappingCommitsTheFoundEdgeOrReportsWhyNot)
{
    struct Case
    {
        const char *name;
        std::optional<PhotoEdgeGuide> outcome;
        bool fails;
        QString message;
    };
    // Close to the width line but not equal to it, so a found edge can be told apart from the
    // seed.
    const PhotoEdgeGuide found { PhotoEdgeAxis::horizontal, { 0.18, 0.33 }, { 0.62, 0.34 } };
    const QList<Case> cases {
        { "found", found, false,
            QStringLiteral("Bližnji rob je zaznan. Preveri modro referenco in predogled kot pred uporabo.") },
        { "none", std::nullopt, false,
            QStringLiteral("Ob označeni črti ni dovolj jasnega roba. Klikni dve točki na robu stene ali odprtine; "
                           "samodejna analiza nato preveri samo njegovo bližino.") },
        { "failure", std::nullopt, true, QStringLiteral("Roba ni mogoče preveriti. Označi ga z dvema klikoma.") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fakes::Services services;
        ViewerPerspectiveEditorState state(services.arguments(documentWith({ widthLine() })));
        const PhotoEdgeGuide seed = state.guide();
        // In alignDimensions the same call goes to the edge detector with the current guide as its
        // search area. The surface detector is not asked.
        QCoro::Task<> snapping = state.autoDetect();
        EXPECT_TRUE(state.detecting());
        EXPECT_FALSE(state.manual());
        ASSERT_EQ(services.edgeGuideDetector->calls.size(), 1);
        EXPECT_EQ(services.edgeGuideDetector->calls[0], seed);
        EXPECT_TRUE(services.autoDetector->calls.isEmpty());

        if (c.fails)
            services.edgeGuideDetector->held.fail(0, std::make_exception_ptr(FormatException(QStringLiteral("x"))));
        else
            services.edgeGuideDetector->held.release(0, c.outcome);
        EXPECT_FALSE(state.detecting());
        EXPECT_EQ(state.message(), c.message);
        if (c.outcome) {
            // A found edge counts as committed, just like one placed by two clicks, and placing
            // ends.
            EXPECT_EQ(state.guide(), found);
            EXPECT_EQ(state.committedGuide(PhotoEdgeAxis::horizontal), found);
            EXPECT_FALSE(state.placingGuide());
            EXPECT_EQ(state.guideButtonLabel(), QStringLiteral("Označi drug rob"));
        } else {
            // Without a result the seed remains as it was and placing goes on, so the user can
            // still mark the edge by hand.
            EXPECT_EQ(state.guide(), seed);
            EXPECT_TRUE(state.guides().isEmpty());
            EXPECT_TRUE(state.placingGuide());
        }
        EXPECT_TRUE(snapping.isReady());
    }
}

TEST(ViewerPerspectiveEditorState, PreviewFailuresShowTheFormatErrorsTextOrTheGenericOne)
{
    struct Case
    {
        const char *name;
        std::exception_ptr error;
        QString message;
    };
    // The English text of the corner error is turned into its Slovenian message. An exception of
    // another type gives the general one and its own text, here "disk", is not shown.
    const QList<Case> cases {
        { "format error",
            std::make_exception_ptr(FormatException(QStringLiteral("Perspective corners must form a valid "
                                                                   "quadrilateral."))),
            QStringLiteral("Štirje vogali morajo določati veljavno ravno površino. Preveri njihov vrstni red in "
                           "položaj.") },
        { "other failure", std::make_exception_ptr(std::runtime_error("disk")),
            QStringLiteral("Predogleda ni mogoče pripraviti. Preveri fotografijo in vogale.") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fakes::Services services;
        ViewerPerspectiveEditorState state(services.arguments(fixtures::emptyDocument()));
        QCoro::Task<> preview = state.showPreviewPicture();
        EXPECT_TRUE(state.previewing());
        EXPECT_EQ(state.progressText(), QStringLiteral("Pripravljam predogled …"));
        services.corrector->held.fail(0, c.error);
        EXPECT_FALSE(state.previewing());
        // A failed render leaves the editor on the corners instead of switching to an empty
        // preview.
        EXPECT_FALSE(state.showPreview());
        EXPECT_FALSE(state.preview());
        EXPECT_EQ(state.message(), c.message);
    }
}

TEST(ViewerPerspectiveEditorState, PreviewOfCornersThatCutOffMarksFailsBeforeRendering)
{
    fakes::Services services;
    ViewerPerspectiveEditorState state(services.arguments(documentWithMarker({ 0.05, 0.05 })));
    // Moving the first corner to (0.2, 0.2) leaves the marker at (0.05, 0.05) outside the outline.
    // The move itself is allowed; the check comes with the preview.
    ASSERT_TRUE(state.moveCorner(0, { 0.2, 0.2 }));
    QCoro::Task<> preview = state.generatePreview();
    // The task is ready at once because the check fails before the first wait, so there is no held
    // call to release.
    EXPECT_TRUE(preview.isReady());
    EXPECT_FALSE(state.previewing());
    EXPECT_TRUE(services.corrector->calls.isEmpty());
    EXPECT_EQ(state.message(), kCutsOffMarks);
}

TEST(ViewerPerspectiveEditorState, ResetDuringADetectionDropsItsOutcome)
{
    fakes::Services services;
    ViewerPerspectiveEditorState state(services.arguments(fixtures::emptyDocument()));
    QCoro::Task<> detection = state.autoDetect();
    ASSERT_TRUE(state.detecting());
    const int before = state.generation();
    state.reset();
    EXPECT_GT(state.generation(), before);
    // The reset ends the busy state itself and does not wait for the detector to answer.
    EXPECT_FALSE(state.detecting());
    EXPECT_TRUE(state.manual());

    // Attached after the reset, so a signal counted here could only come from the late outcome.
    QSignalSpy changes(&state, &ViewerPerspectiveEditorState::changed);
    // High confidence is the outcome with the most to spoil: taken at face value it would move the
    // corners, set a message and start a preview.
    services.autoDetector->held.release(0, suggestion(PhotoPerspectiveConfidence::high));
    // The coroutine is still resumed and finishes normally; it just leaves the state alone.
    EXPECT_TRUE(detection.isReady());
    EXPECT_EQ(changes.count(), 0);
    expectPoints(state.corners(), fullFrame());
    EXPECT_FALSE(state.suggestion());
    EXPECT_FALSE(state.message());
    EXPECT_FALSE(state.detecting());
    EXPECT_TRUE(services.corrector->calls.isEmpty());
}

TEST(ViewerPerspectiveEditorState, ANewerOperationDropsAnOlderOutcome)
{
    fakes::Services services;
    ViewerPerspectiveEditorState state(services.arguments(fixtures::emptyDocument()));
    QCoro::Task<> first = state.autoDetect();
    // A second detection is not refused while the first is waiting. It becomes held call 1.
    QCoro::Task<> second = state.autoDetect();
    // The newer call is answered first, with nothing found, which still sets a message to compare
    // with later.
    services.autoDetector->held.release(1, std::nullopt);
    const std::optional<QString> message = state.message();
    ASSERT_TRUE(message);
    // The older answer arrives last and would be acceptable on its own. It must change neither the
    // message nor the corners.
    services.autoDetector->held.release(0, suggestion(PhotoPerspectiveConfidence::high));
    EXPECT_EQ(state.message(), message);
    expectPoints(state.corners(), fullFrame());
}

TEST(ViewerPerspectiveEditorState, DisposalWhileAPreviewRendersChangesNothingLater)
{
    fakes::Services services;
    ViewerPerspectiveEditorState state(services.arguments(fixtures::emptyDocument()));
    QCoro::Task<> preview = state.generatePreview();
    ASSERT_TRUE(state.previewing());
    const int generation = state.generation();
    state.dispose();
    // Closing raises the generation just as an edit does, which makes the waiting preview
    // outdated.
    EXPECT_GT(state.generation(), generation);

    // From here on there must be no signal at all, because listeners may already be closing as
    // well.
    QSignalSpy changes(&state, &ViewerPerspectiveEditorState::changed);
    services.corrector->held.release(0, render(1400, 1050));
    EXPECT_TRUE(preview.isReady());
    EXPECT_EQ(changes.count(), 0);
    EXPECT_FALSE(state.preview());
    EXPECT_FALSE(state.showPreview());
    EXPECT_FALSE(state.message());
}

TEST(ViewerPerspectiveEditorState, AStateDeletedWhileWaitingIgnoresTheOutcome)
{
    fakes::Services services;
    // Held on the heap so that it can be deleted while its coroutine is still waiting.
    auto state = std::make_unique<ViewerPerspectiveEditorState>(services.arguments(fixtures::emptyDocument()));
    QCoro::Task<> detection = state->autoDetect();
    // The services stay alive, so the outcome below arrives for a state that no longer exists. The
    // resumed coroutine must notice that before using any member.
    state = nullptr;
    services.autoDetector->held.release(0, suggestion(PhotoPerspectiveConfidence::high));
    EXPECT_TRUE(detection.isReady());
    // An accepted suggestion would have asked for a preview here.
    EXPECT_TRUE(services.corrector->calls.isEmpty());
}

TEST(ViewerPerspectiveEditorState, ApplyRefusesWithTheFirstFailedCheck)
{
    struct Case
    {
        const char *name;
        MeasurementDocument document;
        std::function<void(ViewerPerspectiveEditorState &)> prepare;
        QString message;
    };
    // Already exactly horizontal, so a horizontal edge at y = 0.7 has nothing to turn and the
    // apply has no effect to offer.
    const MeasurementLine level = fixtures::measuredLine(QStringLiteral("l"), { 0.2, 0.4 }, { 0.6, 0.4 });
    // The first two cases open in alignDimensions because they have an editable line. The last has
    // just a marker and so checks the photo correction.
    const QList<Case> cases {
        { "no committed edge, only the seed", documentWith({ widthLine() }), [](ViewerPerspectiveEditorState &) {},
            kNoCommittedEdge },
        { "an edge that changes no line", documentWith({ level }),
            [](ViewerPerspectiveEditorState &state) {
                placeEdge(state, { 0.1, 0.7 }, { 0.9, 0.7 });
            },
            kNothingToAlign },
        { "corners that cut off marks", documentWithMarker({ 0.05, 0.05 }),
            [](ViewerPerspectiveEditorState &state) {
                ASSERT_TRUE(state.moveCorner(0, { 0.2, 0.2 }));
            },
            kCutsOffMarks },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fakes::Services services;
        ViewerPerspectiveEditorState state(services.arguments(c.document));
        c.prepare(state);
        // Recorded after the preparation, to show that a refused apply leaves the user's own
        // changes in place.
        const QList<NormalizedPoint> corners = state.corners();
        const Action action = state.action();
        QSignalSpy applied(&state, &ViewerPerspectiveEditorState::applied);
        // No call has to be released, as each of these checks fails before a render is requested.
        const std::optional<ViewerPerspectiveEditResult> result = awaitBlocking(state.apply());
        EXPECT_FALSE(result);
        EXPECT_EQ(applied.count(), 0);
        EXPECT_EQ(state.message(), c.message);
        EXPECT_FALSE(state.applying());
        EXPECT_EQ(state.action(), action);
        expectPoints(state.corners(), corners);
        EXPECT_TRUE(services.corrector->calls.isEmpty());
    }
}

TEST(ViewerPerspectiveEditorState, AligningDimensionsEndsWithThePhotosSizeAndNoPng)
{
    fakes::Services services;
    const MeasurementDocument document = documentWith({ widthLine(), heightLine() });
    ViewerPerspectiveEditorState state(services.arguments(document));
    placeEdge(state, { 0.1, 0.5 }, { 0.9, 0.5 });
    QSignalSpy applied(&state, &ViewerPerspectiveEditorState::applied);
    const std::optional<ViewerPerspectiveEditResult> result = awaitBlocking(state.apply());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->action, Action::alignDimensions);
    // Aligning moves lines, not pixels, so there is no new picture. The result carries the
    // original size and the full frame as its correction.
    EXPECT_FALSE(result->pngBytes);
    EXPECT_EQ(result->width, 4000);
    EXPECT_EQ(result->height, 3000);
    expectPoints(result->correction.corners(), fullFrame());
    const MeasurementDocument expected
        = ViewerPerspectiveGeometry::alignToEdgeGuides(document, state.guides(), {}, 3000, 4000, std::nullopt);
    EXPECT_TRUE(sameLines(result->alignedSourceDocument, expected));
    // Without this, an apply that returned the source lines could pass if the alignment happened
    // to change nothing.
    EXPECT_FALSE(sameLines(result->alignedSourceDocument, document));
    // The result is delivered twice: as the task's value and through one applied() signal.
    EXPECT_EQ(applied.count(), 1);
    EXPECT_TRUE(services.corrector->calls.isEmpty());
}

TEST(ViewerPerspectiveEditorState, CorrectingThePhotoRendersAtFullResolution)
{
    fakes::Services services;
    ViewerPerspectiveEditorState state(services.arguments(fixtures::emptyDocument()));
    ASSERT_TRUE(state.moveCorner(2, { 0.9, 0.95 }));
    QSignalSpy applied(&state, &ViewerPerspectiveEditorState::applied);
    QCoro::Task<std::optional<ViewerPerspectiveEditResult>> applying = state.apply();
    // apply() runs up to its render request before it returns, so the flags, the footer and the
    // detector call are already in place.
    EXPECT_TRUE(state.applying());
    EXPECT_TRUE(state.busy());
    EXPECT_EQ(state.footerText(), QStringLiteral("Obdelujem izvorno ločljivost …"));
    ASSERT_EQ(services.corrector->calls.size(), 1);
    // No limit is passed, which asks for the source resolution, unlike the 1400 of a preview.
    EXPECT_FALSE(services.corrector->calls[0].maximumDimension);
    EXPECT_DOUBLE_EQ(services.corrector->calls[0].correction.bottomRight.y, 0.95);

    // A newer generation does not drop the full render; only closing does.
    state.setShowGrid(false);
    state.reset();
    // This size differs from 4000 × 3000, so the checks below show that the result takes its size
    // from the render and not from the photo.
    services.corrector->held.release(0, render(3900, 2800));
    const std::optional<ViewerPerspectiveEditResult> result = awaitBlocking(std::move(applying));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->action, Action::correctPhoto);
    EXPECT_EQ(result->pngBytes, QByteArray("png-bytes"));
    EXPECT_EQ(result->width, 3900);
    EXPECT_EQ(result->height, 2800);
    // The reset has put the editor's corners back to the full frame, yet the result still holds
    // 0.9: the correction is the one taken when apply() began.
    EXPECT_DOUBLE_EQ(result->correction.bottomRight.x, 0.9);
    EXPECT_EQ(applied.count(), 1);
}

TEST(ViewerPerspectiveEditorState, AFailedFullRenderKeepsTheEditorOpenAndUnchanged)
{
    const QString tooLarge
        = QStringLiteral("Fotografija je prevelika za popravek perspektive. Zmanjšaj njeno ločljivost in poskusi znova.");
    // An error from the renderer is normally replaced by the general text, even when it is a
    // FormatException with a readable one. The size limit is the exception, since the user can act
    // on it.
    const std::pair<std::exception_ptr, QString> cases[] = {
        { std::make_exception_ptr(std::bad_alloc()), kFullRenderFailed },
        { std::make_exception_ptr(FormatException(QStringLiteral("Fotografije ni mogoče prebrati."))), kFullRenderFailed },
        // A photo beyond the decoding limit says so.
        { std::make_exception_ptr(FormatException(tooLarge)), tooLarge },
    };
    for (const auto &[failure, message] : cases) {
        SCOPED_TRACE(message.toStdString());
        fakes::Services services;
        ViewerPerspectiveEditorState state(services.arguments(fixtures::emptyDocument()));
        ASSERT_TRUE(state.moveCorner(2, { 0.9, 0.95 }));
        const QList<NormalizedPoint> corners = state.corners();
        QSignalSpy applied(&state, &ViewerPerspectiveEditorState::applied);
        QCoro::Task<std::optional<ViewerPerspectiveEditResult>> applying = state.apply();
        services.corrector->held.fail(0, failure);
        // The failure does not leave apply() as an exception. It becomes an empty result with a
        // message.
        EXPECT_FALSE(awaitBlocking(std::move(applying)));
        EXPECT_FALSE(state.applying());
        EXPECT_EQ(state.message(), message);
        EXPECT_EQ(state.action(), Action::correctPhoto);
        // The corners the user set must survive, so that the apply can be tried again without
        // redoing them.
        expectPoints(state.corners(), corners);
        EXPECT_EQ(applied.count(), 0);
    }
}

TEST(ViewerPerspectiveEditorState, ClosingDuringTheFullRenderDropsTheResult)
{
    fakes::Services services;
    ViewerPerspectiveEditorState state(services.arguments(fixtures::emptyDocument()));
    QSignalSpy applied(&state, &ViewerPerspectiveEditorState::applied);
    QCoro::Task<std::optional<ViewerPerspectiveEditResult>> applying = state.apply();
    // Closing is the one thing that voids a full render: the task then ends with an empty value
    // and applied() is not emitted.
    state.dispose();
    services.corrector->held.release(0, render(4000, 3000));
    EXPECT_FALSE(awaitBlocking(std::move(applying)));
    EXPECT_EQ(applied.count(), 0);
}

TEST(ViewerPerspectiveEditorState, SetActionAndResetKeepWhatTheyShould)
{
    fakes::Services services;
    ViewerPerspectiveEditorState state(services.arguments(documentWith({ widthLine() })));
    placeEdge(state, { 0.1, 0.5 }, { 0.9, 0.5 });
    // Set beforehand so that the change of action can be seen to clear it, while the committed
    // edge is kept.
    state.setShowBefore(true);
    state.setAction(Action::correctPhoto);
    EXPECT_FALSE(state.showBefore());
    EXPECT_EQ(state.guides().size(), 1);
    EXPECT_EQ(state.alignBeforeCorrectionSubtitle(), QStringLiteral("Po označenih robovih."));
    // From here each setting is moved away from its starting value, so that the reset shows which
    // ones it restores.
    ASSERT_TRUE(state.moveCorner(0, { 0.1, 0.1 }));
    state.setShowGrid(false);
    state.setAlignBeforeCorrection(false);

    const int generation = state.generation();
    state.reset();
    EXPECT_GT(state.generation(), generation);
    // The reset undoes the geometry, meaning the corners and the committed edges. The action, the
    // grid and the alignment option are choices about how to work and are kept.
    expectPoints(state.corners(), fullFrame());
    EXPECT_TRUE(state.guides().isEmpty());
    EXPECT_TRUE(state.placingGuide());
    EXPECT_EQ(state.guide(), state.seedGuide(PhotoEdgeAxis::horizontal));
    EXPECT_EQ(state.action(), Action::correctPhoto);
    EXPECT_FALSE(state.showGrid());
    EXPECT_FALSE(state.alignBeforeCorrection());
    EXPECT_EQ(state.resetLabel(), QStringLiteral("Ponastavi vogale"));
    EXPECT_EQ(state.applyLabel(), QStringLiteral("Uporabi"));
}

TEST(ViewerPerspectiveEditorState, AxisChipsShowTheCommittedEdgeOrASeedToPlace)
{
    fakes::Services services;
    ViewerPerspectiveEditorState state(services.arguments(documentWith({ widthLine(), heightLine() })));
    placeEdge(state, { 0.1, 0.5 }, { 0.9, 0.5 });
    const PhotoEdgeGuide committed = state.guide();

    state.chooseAxis(PhotoEdgeAxis::vertical);
    // No vertical edge has been committed, so the seed from the height line is shown and the
    // editor waits for its first point.
    EXPECT_EQ(state.guide(), state.seedGuide(PhotoEdgeAxis::vertical));
    EXPECT_TRUE(state.placingGuide());
    EXPECT_EQ(state.guideButtonLabel(), QStringLiteral("Klikni začetek roba"));
    // Just the first of two points, to see what happens to a half-placed edge when the axis
    // changes.
    state.placeGuidePoint({ 0.3, 0.3 });
    EXPECT_EQ(state.guideButtonLabel(), QStringLiteral("Klikni konec roba"));

    state.chooseAxis(PhotoEdgeAxis::horizontal);
    // The stored horizontal edge comes back as it was. The vertical start is dropped, so a later
    // click cannot join points of two different axes.
    EXPECT_EQ(state.guide(), committed);
    EXPECT_FALSE(state.placingGuide());
    EXPECT_FALSE(state.pendingGuideStart());
}

TEST(ViewerPerspectiveEditorState, PreviewDocumentFollowsActionAndPreview)
{
    fakes::Services services;
    const MeasurementDocument document = documentWith({ widthLine(), heightLine() });
    ViewerPerspectiveEditorState state(services.arguments(document));
    placeEdge(state, { 0.1, 0.5 }, { 0.9, 0.5 });
    // Aligning needs no render: the aligned lines can be shown over the original photo straight
    // away.
    ASSERT_TRUE(state.previewDocument());
    EXPECT_TRUE(sameLines(*state.previewDocument(), state.alignedSourceDocument()));
    EXPECT_FALSE(sameLines(*state.previewDocument(), document));
    state.setShowBefore(true);
    ASSERT_TRUE(state.previewDocument());
    EXPECT_TRUE(sameLines(*state.previewDocument(), document));

    state.setAction(Action::correctPhoto);
    ASSERT_TRUE(state.moveCorner(0, { 0.05, 0.02 }));
    // While the corners are being set the photo is still uncorrected, so the lines are shown in
    // their source position and not aligned.
    EXPECT_TRUE(sameLines(*state.previewDocument(), document));
    QCoro::Task<> preview = state.showPreviewPicture();
    services.corrector->held.release(0, render(1400, 1050));
    ASSERT_TRUE(state.showPreview());
    // The order matters: the lines are first aligned in the source photo and the result is then
    // carried through the correction.
    const MeasurementDocument corrected
        = ViewerPerspectiveGeometry(state.correction()).correctDocument(state.alignedSourceDocument());
    ASSERT_TRUE(state.previewDocument());
    EXPECT_TRUE(sameLines(*state.previewDocument(), corrected));
    // Asked again without a change, the same document is given.
    EXPECT_EQ(&state.previewDocument(), &state.previewDocument());

    state.setAlignBeforeCorrection(false);
    // The shown preview belongs to aligned lines. Changing the option makes it outdated, so it is
    // dropped and the source document returns.
    EXPECT_FALSE(state.showPreview());
    EXPECT_FALSE(state.preview());
    EXPECT_TRUE(sameLines(*state.previewDocument(), document));
}

QByteArray pngOf(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    // A new QImage has undefined pixels until it is filled. One flat colour also survives scaling,
    // so a single pixel is enough to check the decoded picture.
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

TEST(ViewerPerspectiveEditorState, DecodesTheMagnifierAtMostTwoThousandPixelsLong)
{
    struct Case
    {
        QSize photo;
        QSize expected;
    };
    // The longer side is limited to 2000 and a smaller photo is not enlarged. For 1001 × 4003 the
    // width becomes 1001 × 2000 / 4003, about 500.1, which gives 500.
    const QList<Case> cases { { { 4000, 1000 }, { 2000, 500 } }, { { 300, 200 }, { 300, 200 } },
        { { 1001, 4003 }, { 500, 2000 } } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.photo.width());
        fakes::Services services;
        ViewerPerspectiveEditorArguments arguments = services.arguments(fixtures::emptyDocument());
        arguments.photoBytes = pngOf(c.photo);
        // The stated size is kept equal to that of the encoded picture.
        arguments.imageWidth = c.photo.width();
        arguments.imageHeight = c.photo.height();
        ViewerPerspectiveEditorState state(arguments);
        // Decoding begins with the state and runs on its own, so the size can be read only after
        // this wait.
        awaitBlocking(state.loupeDecoded());
        EXPECT_EQ(state.loupeImage().size(), c.expected);
        EXPECT_EQ(state.loupeImage().pixelColor(0, 0), QColor(Qt::darkCyan));
    }
}

TEST(ViewerPerspectiveEditorState, AClosedEditorOrAnUnreadablePhotoHasNoMagnifier)
{
    fakes::Services services;
    ViewerPerspectiveEditorArguments arguments = services.arguments(fixtures::emptyDocument());
    arguments.photoBytes = pngOf({ 400, 300 });
    ViewerPerspectiveEditorState closed(arguments);
    // Closed before the decoding has been waited for. The wait below must still end, and a picture
    // decoded in the meantime must not be kept.
    closed.dispose();
    awaitBlocking(closed.loupeDecoded());
    EXPECT_TRUE(closed.loupeImage().isNull());

    // Changes the arguments for the second editor; the first has already been built and closed.
    arguments.photoBytes = QByteArray("not a photo");
    ViewerPerspectiveEditorState unreadable(arguments);
    // Bytes that do not decode are no error for the editor: the wait ends normally and the
    // magnifier simply has no picture.
    awaitBlocking(unreadable.loupeDecoded());
    EXPECT_TRUE(unreadable.loupeImage().isNull());
}

} // namespace
