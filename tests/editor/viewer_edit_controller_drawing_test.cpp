/*
 * Exercises drawing, dragging and the commands that interrupt a drag, through the controller's
 * public calls. Drawing goes from a draft or a direct add to a new element, or is refused.
 * Dragging follows beginDrag, updateDrag and endDrag: moves show in the document at once, but the
 * revision and the undo step come with endDrag. The last group sends other commands in the middle
 * of a drag and listens to the changed signal to check that revisions and contents stay paired.
 */
#include "tests/editor/edit_controller_harness.h"

#include "contract/model_errors.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

using editor_test::documentWithRevision;
using editor_test::EditControllerTest;
using editor_test::photoEdit;
using editor_test::PointAt;
using editor_test::PointNear;
using ::testing::ElementsAre;

namespace {

// Distance in normalised units, so a step of 0.1 counts the same along x and y whatever the
// photo's shape.
double length(NormalizedPoint a, NormalizedPoint b)
{
    return std::hypot(b.x - a.x, b.y - a.y);
}

MeasurementDocument documentWithLockedLayer()
{
    MeasurementDocument document = documentWithRevision(0);
    document.layers.first().isLocked = true;
    return document;
}

} // namespace

class ViewerEditDrawingTest : public EditControllerTest
{
};

// The threshold applies to the straight distance, not to either axis: a step of (0.0015, 0.0015)
// is about 0.0021 long and passes, while 0.0015 along x alone falls short of 0.002.
TEST_F(ViewerEditDrawingTest, ALineDraftIsAddedOnlyWhenItsEndsAreAtLeastTwoThousandthsApart)
{
    const struct
    {
        const char *name;
        NormalizedPoint end;
        bool added;
    } rows[] = {
        { "diagonal of about 0.0021", { 0.5015, 0.5015 }, true },
        { "0.0015 along x alone", { 0.5015, 0.5 }, false },
        { "no movement", { 0.5, 0.5 }, false },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // A wide photo: the length is measured without correcting for the aspect ratio.
        start(documentWithRevision(0), 8000, 1000);
        edit().setTool(ViewerEditorTool::line);
        edit().beginLineDraft({ 0.5, 0.5 });
        edit().updateLineDraft(row.end);
        // Counted after the draft calls, so that the one notification expected below belongs to
        // the commit.
        const int before = notifications;

        EXPECT_EQ(edit().commitLineDraft(), row.added);

        EXPECT_EQ(document().lines.size(), row.added ? 1 : 0);
        EXPECT_EQ(edit().draftLineStart(), std::nullopt);
        EXPECT_EQ(edit().draftLineEnd(), std::nullopt);
        // A refused line also notifies once, because the draft is cleared either way.
        EXPECT_EQ(notifications, before + 1);
        EXPECT_EQ(edit().canUndo(), row.added);
        // The line tool stays active after a commit, whereas adding an area or a marker switches
        // to the select tool.
        EXPECT_EQ(edit().tool(), ViewerEditorTool::line);
    }
}

// Draft points are clamped to the photo one coordinate at a time: (-0.2, 0.3) becomes (0, 0.3) and
// (0.7, 1.4) becomes (0.7, 1). The other values are the ones a line gets when nothing but its ends
// was given.
TEST_F(ViewerEditDrawingTest, ADrawnLineTakesTheDefaultsOfANewLine)
{
    MeasurementDocument document = documentWithRevision(0);
    document.layers.append(fixtures::layer(QStringLiteral("layer-b"), QStringLiteral("Elektrika")));
    document.activeLayerId = QStringLiteral("layer-b");
    start(document);
    edit().setTool(ViewerEditorTool::line);
    edit().beginLineDraft({ -0.2, 0.3 });
    edit().updateLineDraft({ 0.7, 1.4 });
    ASSERT_TRUE(edit().commitLineDraft());

    // The local document hides the accessor of the same name, hence this->. start took its own
    // copy, so the local one does not receive the line.
    const MeasurementLine &line = this->document().lines.first();
    EXPECT_TRUE(line.id.startsWith(QStringLiteral("line-")));
    EXPECT_THAT(line.start, PointAt(0.0, 0.3));
    EXPECT_THAT(line.end, PointAt(0.7, 1.0));
    EXPECT_TRUE(line.isPending());
    EXPECT_EQ(line.color, SketchLineColor::amber);
    EXPECT_EQ(line.pattern, SketchLinePattern::solid);
    EXPECT_EQ(line.strokeWidth, 3);
    // The active layer decides where the line goes, not the first layer in the list.
    EXPECT_EQ(line.layerId, QStringLiteral("layer-b"));
    EXPECT_TRUE(line.useLayerColor);
    EXPECT_FALSE(line.isOrthogonalDimension);
    EXPECT_FALSE(line.startNodeId.has_value());
    EXPECT_EQ(edit().changes().first().label, QStringLiteral("Dodana merilna črta"));
}

// A commit with two points returns false and keeps the draft, so points can still be added to it.
// A successful commit empties the draft.
TEST_F(ViewerEditDrawingTest, AnAreaGathersAtMostFiftyPointsAndNeedsThree)
{
    start(documentWithRevision(0));
    edit().setTool(ViewerEditorTool::area);
    edit().addAreaPoint({ 0.1, 0.1 });
    edit().addAreaPoint({ 0.5, 0.1 });
    EXPECT_FALSE(edit().commitArea());
    EXPECT_EQ(edit().draftAreaPoints().size(), 2);

    // i runs from 2 to 49, which adds 48 points to the two above and fills the draft to exactly
    // 50.
    for (int i = 2; i < 50; ++i)
        edit().addAreaPoint({ 0.01 * i, 0.5 });
    const int before = notifications;
    edit().addAreaPoint({ 0.9, 0.9 });
    EXPECT_EQ(edit().draftAreaPoints().size(), 50);
    // The 51st point is dropped without a signal, since nothing changed.
    EXPECT_EQ(notifications, before);

    ASSERT_TRUE(edit().commitArea());
    const SketchArea &area = document().areas.first();
    EXPECT_EQ(area.label, QStringLiteral("Površina"));
    EXPECT_EQ(area.points.size(), 50);
    EXPECT_THAT(area.points.first(), PointAt(0.1, 0.1));
    EXPECT_TRUE(edit().draftAreaPoints().isEmpty());
    EXPECT_EQ(edit().selection(), (SketchSelection { SketchElementKind::area, 0 }));
    EXPECT_EQ(edit().tool(), ViewerEditorTool::select);
    // Adding the area, selecting it and switching the tool are announced by a single signal.
    EXPECT_EQ(notifications, before + 1);
}

// A refused attempt must leave no trace: no signal, no new revision, no draft and no change of
// tool. The rows cover a locked layer, a tool that does not match the call, text that is blank
// once trimmed, and the photo-link symbol, which addMarker refuses even on an unlocked layer with
// the marker tool.
TEST_F(ViewerEditDrawingTest, NothingIsDrawnOnALockedLayerOrWithTheWrongTool)
{
    const struct
    {
        const char *name;
        bool lockedLayer;
        ViewerEditorTool tool;
        std::function<void(ViewerEditController &)> attempt;
    } rows[] = {
        { "line draft on a locked layer", true, ViewerEditorTool::line,
            [](ViewerEditController &c) {
                c.beginLineDraft({ 0.1, 0.1 });
            } },
        { "line draft with the select tool", false, ViewerEditorTool::select,
            [](ViewerEditController &c) {
                c.beginLineDraft({ 0.1, 0.1 });
            } },
        { "area point on a locked layer", true, ViewerEditorTool::area,
            [](ViewerEditController &c) {
                c.addAreaPoint({ 0.1, 0.1 });
            } },
        { "area point with the line tool", false, ViewerEditorTool::line,
            [](ViewerEditController &c) {
                c.addAreaPoint({ 0.1, 0.1 });
            } },
        { "marker on a locked layer", true, ViewerEditorTool::marker,
            [](ViewerEditController &c) {
                c.addMarker({ 0.1, 0.1 }, SketchMarkerKind::point, QStringLiteral("A"), {}, SketchMarkerSymbol::pin);
            } },
        { "photo-link marker", false, ViewerEditorTool::marker,
            [](ViewerEditController &c) {
                c.addMarker(
                    { 0.1, 0.1 }, SketchMarkerKind::point, QStringLiteral("A"), {}, SketchMarkerSymbol::photoLink);
            } },
        { "note marker with a note of spaces", false, ViewerEditorTool::marker,
            [](ViewerEditController &c) {
                c.addMarker({ 0.1, 0.1 }, SketchMarkerKind::point, {}, QStringLiteral("   "), SketchMarkerSymbol::note);
            } },
        { "text on a locked layer", true, ViewerEditorTool::text,
            [](ViewerEditController &c) {
                c.addText({ 0.1, 0.1 }, QStringLiteral("Opomba"));
            } },
        { "blank text", false, ViewerEditorTool::text,
            [](ViewerEditController &c) {
                c.addText({ 0.1, 0.1 }, QStringLiteral(" \n "));
            } },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        start(row.lockedLayer ? documentWithLockedLayer() : documentWithRevision(0));
        edit().setTool(row.tool);
        // Taken after the tool is set, so that a signal from setTool is not blamed on the attempt.
        const int before = notifications;

        row.attempt(edit());

        EXPECT_EQ(notifications, before);
        EXPECT_EQ(revision(), 0);
        EXPECT_EQ(edit().draftLineStart(), std::nullopt);
        EXPECT_TRUE(edit().draftAreaPoints().isEmpty());
        EXPECT_EQ(edit().tool(), row.tool);
    }
}

// Text is trimmed before it is cut. Two spaces and 60 letters give a label of 50 letters, where
// cutting first would leave 48; a tab and 130 letters give a text of 120, not 119. The limits are
// 50 for a label, 800 for a note and 120 for a text.
TEST_F(ViewerEditDrawingTest, MarkersAndTextsAreTrimmedCutAndSelected)
{
    start(documentWithRevision(0));
    edit().setTool(ViewerEditorTool::marker);
    edit().addMarker({ 1.2, 0.5 }, SketchMarkerKind::warning, QStringLiteral("  ") + QString(60, u'a'),
        QString(900, u'b') + QStringLiteral(" "), SketchMarkerSymbol::valve);
    ASSERT_EQ(document().markers.size(), 1);
    // This reference points into the document's list, so it is not used after the next addMarker.
    const SketchMarker &marker = document().markers.first();
    EXPECT_TRUE(marker.id.startsWith(QStringLiteral("marker-")));
    EXPECT_THAT(marker.position, PointAt(1.0, 0.5));
    EXPECT_EQ(marker.label, QString(50, u'a'));
    EXPECT_EQ(marker.note, QString(800, u'b'));
    EXPECT_EQ(marker.kind, SketchMarkerKind::warning);
    EXPECT_EQ(marker.symbol, SketchMarkerSymbol::valve);
    EXPECT_EQ(edit().selection(), (SketchSelection { SketchElementKind::marker, 0 }));
    EXPECT_EQ(edit().tool(), ViewerEditorTool::select);

    edit().setTool(ViewerEditorTool::marker);
    edit().addMarker({ 0.2, 0.2 }, SketchMarkerKind::point, QString(), QString(), SketchMarkerSymbol::pin);
    ASSERT_EQ(document().markers.size(), 2);
    EXPECT_EQ(document().markers.last().label, QString());

    edit().setTool(ViewerEditorTool::text);
    edit().addText({ 0.3, 0.3 }, QStringLiteral("\t") + QString(130, u'c'));
    ASSERT_EQ(document().textNotes.size(), 1);
    EXPECT_EQ(document().textNotes.first().text, QString(120, u'c'));
    EXPECT_EQ(edit().selection(), (SketchSelection { SketchElementKind::text, 0 }));
    // The change list has the newest entry first, so the text comes before the marker that was
    // added earlier.
    EXPECT_EQ(edit().changes().first().label, QStringLiteral("Dodan zapis"));
    EXPECT_EQ(edit().changes().at(1).label, QStringLiteral("Dodana oznaka"));
}

class ViewerEditDragTest : public EditControllerTest
{
protected:
    // An aligned dimension line whose anchors reach further left than its ends, and an area.
    static MeasurementDocument dragDocument()
    {
        MeasurementDocument document = documentWithRevision(4);
        MeasurementLine line = fixtures::measuredLine(QStringLiteral("line-a"), { 0.3, 0.4 }, { 0.6, 0.5 });
        // With this anchor at x 0.2, the whole line can move left by 0.2 at most, not by the 0.3
        // that its start point would allow.
        line.dimensionStartAnchor = NormalizedPoint { 0.2, 0.45 };
        line.dimensionEndAnchor = NormalizedPoint { 0.55, 0.55 };
        line.startNodeId = QStringLiteral("node-1");
        line.endNodeId = QStringLiteral("node-2");
        document.lines = { line };
        document.areas = { fixtures::area(QStringLiteral("area-a")) };
        document.markers = { fixtures::marker(QStringLiteral("marker-a")) };
        return document;
    }

    // beginDrag needs the select tool and selects its target itself, so tests can go on to
    // removeSelected without calling select.
    void startDragging(const ViewerEditDragTarget &target, NormalizedPoint from)
    {
        edit().setTool(ViewerEditorTool::select);
        ASSERT_TRUE(edit().beginDrag(target, from));
    }
};

// The pointer goes from x 0.5 to -0.4, a shift of -0.9 that is cut to -0.2, where the start anchor
// reaches the edge; y keeps its full shift of 0.02. Both ends and both anchors take the same
// shift, so the start goes from (0.3, 0.4) to (0.1, 0.42) and the length stays as it was.
TEST_F(ViewerEditDragTest, AWholeLineDraggedPastTheLeftEdgeStopsAtItsLeftmostAnchorAndKeepsItsLength)
{
    start(dragDocument());
    const MeasurementLine before = document().lines.first();
    startDragging({ .selection = { SketchElementKind::line, 0 } }, { 0.5, 0.5 });

    edit().updateDrag({ 0.1, 0.5 });
    edit().updateDrag({ -0.4, 0.52 });

    const MeasurementLine &line = document().lines.first();
    EXPECT_THAT(*line.dimensionStartAnchor, PointNear(0.0, 0.47));
    EXPECT_THAT(line.start, PointNear(0.1, 0.42));
    EXPECT_THAT(line.end, PointNear(0.4, 0.52));
    EXPECT_THAT(*line.dimensionEndAnchor, PointNear(0.35, 0.57));
    EXPECT_NEAR(length(line.start, line.end), length(before.start, before.end), 1e-12);
    // Moving the line as a whole drops the node ids of both ends.
    EXPECT_FALSE(line.startNodeId.has_value());
    EXPECT_FALSE(line.endNodeId.has_value());
    // Until endDrag the move is uncommitted: the document shows it, but the revision is still 4
    // and there is nothing to undo.
    EXPECT_EQ(revision(), 4);
    EXPECT_FALSE(edit().canUndo());

    edit().endDrag();
    EXPECT_EQ(revision(), 5);
    EXPECT_EQ(edit().changes().size(), 1);
    EXPECT_EQ(edit().changes().first().label, QStringLiteral("Premaknjena merilna črta"));
    EXPECT_EQ(edit().dragOrigin(), nullptr);

    edit().undo();
    // The signature leaves out the revision, so the undone document can match a freshly built one
    // although its revision has moved on.
    EXPECT_EQ(
        ViewerEditController::contentSignature(document()), ViewerEditController::contentSignature(dragDocument()));
}

// The dragged corner is clamped on each axis by itself: (1.3, -0.2) becomes (1, 0). The first and
// third corners keep their exact values, hence PointAt.
TEST_F(ViewerEditDragTest, AnAreaCornerDraggedBeyondThePhotoStopsOnTheEdgeAndTheOtherCornersStay)
{
    start(dragDocument());
    startDragging({ .selection = { SketchElementKind::area, 0 }, .vertex = 1 }, { 0.6, 0.1 });

    edit().updateDrag({ 1.3, -0.2 });
    edit().endDrag();

    EXPECT_THAT(document().areas.first().points, ElementsAre(PointAt(0.1, 0.1), PointAt(1.0, 0.0), PointAt(0.6, 0.6)));
    EXPECT_EQ(edit().changes().first().label, QStringLiteral("Urejena geometrija površine"));
}

TEST_F(ViewerEditDragTest, AWholeAreaMovesAsOneShapeInsideThePhoto)
{
    start(dragDocument());
    // A vertex out of range moves the whole area.
    startDragging({ .selection = { SketchElementKind::area, 0 }, .vertex = 7 }, { 0.3, 0.3 });

    edit().updateDrag({ 0.9, 0.2 });

    EXPECT_THAT(
        document().areas.first().points, ElementsAre(PointNear(0.5, 0.0), PointNear(1.0, 0.0), PointNear(1.0, 0.5)));
}

// The offset is measured from where the drag began and applied to the original position: 0.4 +
// 0.05 gives x 0.45. Adding it to the result of the first update would give (0.55, 0.5).
TEST_F(ViewerEditDragTest, EveryUpdateStartsFromTheDocumentBeforeTheDrag)
{
    start(dragDocument());
    startDragging({ .selection = { SketchElementKind::marker, 0 } }, { 0.4, 0.4 });

    edit().updateDrag({ 0.5, 0.5 });
    edit().updateDrag({ 0.45, 0.4 });

    EXPECT_THAT(document().markers.first().position, PointNear(0.45, 0.4));
}

TEST_F(ViewerEditDragTest, AnEndpointDragUsesThePendingPhotosPixelSize)
{
    start(dragDocument(), 4000, 3000);
    // The correction brings a photo of 1000 by 3000 pixels, and the drag must reckon with that
    // size in place of the 4000 by 3000 passed to start.
    edit().applyPhotoCorrection(dragDocument(), "before", photoEdit(QStringLiteral("sha-1"), 1000, 3000));
    // Read after the correction, as this is the line from which the drag starts.
    const MeasurementLine before = document().lines.first();
    startDragging({ .selection = { SketchElementKind::line, 0 }, .isStart = false }, { 0.55, 0.55 });

    edit().updateDrag({ 0.7, 0.8 });

    const MeasurementLine expected
        = before.copyWithMeasurementEndpoint({ 0.7, 0.8 }, MeasurementEndpoint::end, 1000, 3000);
    const MeasurementLine withOriginalSize
        = before.copyWithMeasurementEndpoint({ 0.7, 0.8 }, MeasurementEndpoint::end, 4000, 3000);
    // Guards the test itself: if both photo sizes gave the same start point, the checks below
    // would pass with the wrong size too.
    ASSERT_GT(length(expected.start, withOriginalSize.start), 1e-6);
    EXPECT_THAT(document().lines.first().start, PointNear(expected.start.x, expected.start.y));
    EXPECT_THAT(document().lines.first().end, PointNear(expected.end.x, expected.end.y));
}

// Moves in between do not count if the content ends up where it began. endDrag still signals once,
// as the drag is over, but the revision stays 4 and neither the undo stack nor the change list
// grows.
TEST_F(ViewerEditDragTest, ADragThatEndsWhereItBeganAddsNoUndoStep)
{
    start(dragDocument());
    startDragging({ .selection = { SketchElementKind::marker, 0 } }, { 0.4, 0.4 });
    edit().updateDrag({ 0.6, 0.6 });
    edit().updateDrag({ 0.4, 0.4 });
    const int before = notifications;

    edit().endDrag();

    EXPECT_EQ(notifications, before + 1);
    EXPECT_FALSE(edit().canUndo());
    EXPECT_TRUE(edit().changes().isEmpty());
    EXPECT_EQ(revision(), 4);
    EXPECT_FALSE(edit().isDirty());
}

TEST_F(ViewerEditDragTest, CancellingOrChangingTheToolRestoresTheDocumentBeforeTheDrag)
{
    for (const bool byToolChange : { false, true }) {
        SCOPED_TRACE(byToolChange ? "tool change" : "cancel");
        start(dragDocument());
        // The checks below compare pointers: cancelling has to bring back this very document
        // object, not an equal copy.
        const std::shared_ptr<const MeasurementDocument> origin = edit().sharedDocument();
        startDragging({ .selection = { SketchElementKind::marker, 0 } }, { 0.4, 0.4 });
        edit().updateDrag({ 0.6, 0.6 });

        if (byToolChange)
            edit().setTool(ViewerEditorTool::pan);
        else
            edit().cancelDrag();

        EXPECT_EQ(edit().sharedDocument(), origin);
        EXPECT_EQ(edit().dragOrigin(), nullptr);
        EXPECT_FALSE(edit().isDirty());
        // An endDrag can still follow a cancelled drag and must then commit nothing.
        edit().endDrag();
        EXPECT_FALSE(edit().canUndo());
    }
}

// Validation runs at the commit, not on each move. The end goes to y 0.95 while the start stays at
// 0.8, so the line is no longer horizontal; updateDrag accepts that, and endDrag throws.
TEST_F(ViewerEditDragTest, ADragWhoseCommitFailsReturnsToTheDocumentBeforeTheDrag)
{
    // An orthogonal dimension without anchors: moving one end off its axis breaks validation.
    MeasurementDocument document = dragDocument();
    MeasurementLine orthogonal = fixtures::measuredLine(QStringLiteral("line-o"), { 0.1, 0.8 }, { 0.5, 0.8 });
    orthogonal.isOrthogonalDimension = true;
    document.lines.append(orthogonal);
    start(document);
    const std::shared_ptr<const MeasurementDocument> origin = edit().sharedDocument();
    startDragging({ .selection = { SketchElementKind::line, 1 }, .isStart = false }, { 0.5, 0.8 });
    edit().updateDrag({ 0.5, 0.95 });
    const int before = notifications;

    try {
        edit().endDrag();
        FAIL() << "expected a format error";
    } catch (const FormatException &error) {
        EXPECT_EQ(error.message(), QStringLiteral("A measurement line is invalid."));
    }

    // The original document is back by the time the exception reaches the caller, and the drag is
    // closed, so the controller can be used further without a cancelDrag.
    EXPECT_EQ(edit().sharedDocument(), origin);
    EXPECT_EQ(edit().dragOrigin(), nullptr);
    EXPECT_FALSE(edit().canUndo());
    EXPECT_FALSE(edit().isDirty());
    EXPECT_EQ(notifications, before + 1);
}

// A line's own lock stops dragging but not other edits: changing its pattern and deleting it both
// succeed once it is selected.
TEST_F(ViewerEditDragTest, ALockedLineCanBeEditedAndDeletedButNotDragged)
{
    MeasurementDocument document = dragDocument();
    document.lines.first().isLocked = true;
    start(document);
    edit().setTool(ViewerEditorTool::select);
    const int before = notifications;

    EXPECT_FALSE(edit().beginDrag({ .selection = { SketchElementKind::line, 0 } }, { 0.4, 0.4 }));
    // A refused beginDrag neither signals nor selects the line, which is why the test has to
    // select it by hand below.
    EXPECT_EQ(notifications, before);
    EXPECT_EQ(edit().selection(), std::nullopt);

    edit().select(SketchSelection { SketchElementKind::line, 0 });
    EXPECT_TRUE(edit().updateSelectedLine({ .pattern = SketchLinePattern::dashed }));
    EXPECT_TRUE(edit().removeSelected());
    EXPECT_TRUE(this->document().lines.isEmpty());
}

// Three refusals: first the wrong tool, then the right tool on a locked layer, then a text note at
// index 0 although dragDocument adds none. None of them may leave a drag origin behind.
TEST_F(ViewerEditDragTest, DraggingNeedsTheSelectToolAndAnEditableElement)
{
    MeasurementDocument document = dragDocument();
    document.layers.first().isLocked = true;
    start(document);

    edit().setTool(ViewerEditorTool::line);
    EXPECT_FALSE(edit().beginDrag({ .selection = { SketchElementKind::marker, 0 } }, { 0.4, 0.4 }));
    edit().setTool(ViewerEditorTool::select);
    EXPECT_FALSE(edit().beginDrag({ .selection = { SketchElementKind::marker, 0 } }, { 0.4, 0.4 }));
    EXPECT_FALSE(edit().beginDrag({ .selection = { SketchElementKind::text, 0 } }, { 0.4, 0.4 }));
    EXPECT_EQ(edit().dragOrigin(), nullptr);
}

// Commands that reach the controller while a drag is in progress (the Delete key, undo and redo
// shortcuts, the inspector, the layer controls, the perspective action).
class ViewerEditCommandDuringDragTest : public ViewerEditDragTest
{
protected:
    // Drags the marker from (0.4, 0.4) to (0.6, 0.6) without releasing it.
    void startMovingTheMarker()
    {
        startDragging({ .selection = { SketchElementKind::marker, 0 } }, { 0.4, 0.4 });
        edit().updateDrag({ 0.6, 0.6 });
        ASSERT_THAT(document().markers.first().position, PointNear(0.6, 0.6));
    }

    // Every notified state outside a drag's uncommitted moves: a revision names one content only,
    // and a new content always has a higher revision than the last one seen.
    void watchRevisions()
    {
        // Call this after start, since it connects to the controller that exists now; the
        // connection ends when start replaces that controller.
        QObject::connect(controller.get(), &ViewerEditController::changed, [this] {
            const std::shared_ptr<const MeasurementDocument> &origin = edit().dragOrigin();
            // Uncommitted moves are skipped because they still carry the revision of the drag's
            // origin. With both at revision 4, the moved marker would look like a second content
            // under the same number.
            if (origin && revision() == origin->revision)
                return;
            const std::string signature = ViewerEditController::contentSignature(document());
            const auto seen = signatureByRevision.find(revision());
            if (seen != signatureByRevision.end()) {
                EXPECT_EQ(seen->second, signature) << "revision " << revision() << " names two contents";
            }
            // An empty signature marks the first state seen, which has nothing before it to
            // compare with. Equal content under a new revision is allowed; changed content under
            // an equal or lower one is not.
            if (!lastSignature.empty() && signature != lastSignature) {
                EXPECT_GT(revision(), lastRevision) << "a new content without a higher revision";
            }
            signatureByRevision[revision()] = signature;
            lastSignature = signature;
            lastRevision = revision();
        });
    }

    bool logged(const QString &label) const
    {
        // Held in a local so that both iterators come from the same list.
        const QList<ViewerEditChange> changes = controller->changes();
        return std::any_of(changes.cbegin(), changes.cend(),
            [&label](const ViewerEditChange &change) { return change.label == label; });
    }

    // Filled by watchRevisions. The map remembers the content of each revision seen, while the
    // other two fields hold the latest state for the check that revisions rise with new content.
    std::map<qint64, std::string> signatureByRevision;
    std::string lastSignature;
    qint64 lastRevision = -1;
};

// Starting at revision 4, the interrupted move is committed as 5 and the deletion as 6, with one
// signal for both. They remain separate undo steps: the first undo brings the marker back at (0.6,
// 0.6), the second returns it to (0.4, 0.4). An undo takes a new revision instead of going back to
// an old one, hence 8 at the end.
TEST_F(ViewerEditCommandDuringDragTest, DeletingDuringADragCommitsTheMoveAndTheElementStaysDeleted)
{
    start(dragDocument());
    watchRevisions();
    startMovingTheMarker();
    const int before = notifications;

    ASSERT_TRUE(edit().removeSelected());

    EXPECT_EQ(notifications, before + 1);
    EXPECT_EQ(edit().dragOrigin(), nullptr);
    EXPECT_TRUE(document().markers.isEmpty());
    EXPECT_EQ(revision(), 6);
    // The rest of the gesture finds no drag to continue.
    edit().updateDrag({ 0.7, 0.7 });
    edit().endDrag();
    EXPECT_TRUE(document().markers.isEmpty());
    EXPECT_EQ(revision(), 6);
    ASSERT_EQ(edit().changes().size(), 2);
    EXPECT_EQ(edit().changes().at(0).label, QStringLiteral("Izbrisana oznaka"));
    EXPECT_EQ(edit().changes().at(1).label, QStringLiteral("Premaknjena oznaka"));

    edit().undo();
    ASSERT_EQ(document().markers.size(), 1);
    EXPECT_THAT(document().markers.first().position, PointNear(0.6, 0.6));
    edit().undo();
    EXPECT_THAT(document().markers.first().position, PointNear(0.4, 0.4));
    EXPECT_EQ(revision(), 8);
}

// Undo first commits the move as revision 5 and then undoes it as 6, so the marker is back at
// (0.4, 0.4) and the move can be redone, which makes revision 7. Simply discarding the drag would
// leave nothing to redo.
TEST_F(ViewerEditCommandDuringDragTest, UndoDuringADragEndsTheDragAndUndoesItsMove)
{
    start(dragDocument());
    watchRevisions();
    startMovingTheMarker();
    const int before = notifications;

    edit().undo();

    EXPECT_EQ(notifications, before + 1);
    EXPECT_EQ(edit().dragOrigin(), nullptr);
    EXPECT_THAT(document().markers.first().position, PointNear(0.4, 0.4));
    EXPECT_EQ(revision(), 6);
    edit().updateDrag({ 0.9, 0.9 });
    edit().endDrag();
    EXPECT_THAT(document().markers.first().position, PointNear(0.4, 0.4));
    // The move was the one step on the undo stack, and the late updateDrag and endDrag have added
    // no other.
    EXPECT_FALSE(edit().canUndo());

    edit().redo();
    EXPECT_THAT(document().markers.first().position, PointNear(0.6, 0.6));
    EXPECT_EQ(revision(), 7);
}

// Runs the same checks for each kind of command: it ends the drag, commits the move, and signals
// once for the move and its own effect together. Whatever is left of the gesture afterwards must
// find no drag and change nothing.
TEST_F(ViewerEditCommandDuringDragTest, AnyEditDuringADragKeepsTheMoveAndLaterMovesChangeNothing)
{
    struct Row
    {
        const char *name;
        std::function<void(ViewerEditController &)> command;
    };
    const std::vector<Row> rows {
        { "delete", [](ViewerEditController &c) { c.removeSelected(); } },
        { "undo", [](ViewerEditController &c) { c.undo(); } },
        { "redo", [](ViewerEditController &c) { c.redo(); } },
        { "marker edit",
            [](ViewerEditController &c) {
                c.updateSelectedMarker(SketchMarkerKind::warning, QStringLiteral("Pipa"), {}, SketchMarkerSymbol::pin);
            } },
        { "hidden layer",
            [](ViewerEditController &c) { c.updateLayer(QString(kDefaultSketchLayerId), { .isVisible = false }); } },
        { "new layer", [](ViewerEditController &c) { c.createLayer(QStringLiteral("Voda"), SketchLineColor::cyan); } },
        { "photo correction",
            // The working document itself, which ending the drag replaces.
            [](ViewerEditController &c) {
                c.applyPhotoCorrection(c.document(), "before", photoEdit(QStringLiteral("sha-1")));
            } },
        { "new text",
            [](ViewerEditController &c) {
                c.addText({ 0.2, 0.2 }, QStringLiteral("Okno"));
            } },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        start(dragDocument());
        // The new controller starts again from revision 4, so records kept from the row before
        // would clash with its contents. Clearing the last signature also switches off the
        // comparison with the last revision until a new state is seen.
        signatureByRevision.clear();
        lastSignature.clear();
        watchRevisions();
        // A step to redo, so that redo has something to do when the drag moved nothing.
        edit().setTool(ViewerEditorTool::select);
        edit().select(SketchSelection { SketchElementKind::area, 0 });
        edit().updateSelectedArea(QStringLiteral("Jedilnica"));
        edit().undo();
        startMovingTheMarker();
        const int before = notifications;

        row.command(edit());

        EXPECT_EQ(notifications, before + 1);
        EXPECT_EQ(edit().dragOrigin(), nullptr);
        // An undone move stays in the change list, so this holds for the undo row as well.
        EXPECT_TRUE(logged(QStringLiteral("Premaknjena oznaka")));
        const std::shared_ptr<const MeasurementDocument> afterCommand = edit().sharedDocument();
        const int notificationsAfterCommand = notifications;
        edit().updateDrag({ 0.1, 0.9 });
        edit().endDrag();
        // Comparing pointers is stricter than comparing content: the late moves may not even
        // replace the document with an equal one.
        EXPECT_EQ(edit().sharedDocument(), afterCommand);
        EXPECT_EQ(notifications, notificationsAfterCommand);
    }
}
