// Documents compared as saved without serialising them: the answer is the one their JSON gives.
#include "src/editor/viewer_document_content.h"

#include "tests/editor/edit_controller_harness.h"

#include <functional>

namespace {

using editor_test::EditControllerTest;

// The edits below index into these lists, for example lines[1] and areas[0].points[2], so
// shortening a list here would break the table.
MeasurementDocument sample()
{
    MeasurementDocument document = fixtures::emptyDocument();
    document.lines = { fixtures::measuredLine(QStringLiteral("line-1"), { 0.1, 0.2 }, { 0.6, 0.2 }, 1500),
        fixtures::measuredLine(QStringLiteral("line-2"), { 0.3, 0.4 }, { 0.3, 0.9 }, 800) };
    document.areas = { fixtures::area(QStringLiteral("area-1")) };
    document.textNotes = { fixtures::textNote(QStringLiteral("note-1")) };
    document.markers = { fixtures::marker(QStringLiteral("marker-1")) };
    return document;
}

// One change to a document and whether its saved content stays the same. prepare runs before the
// sample is copied, so both sides share that starting value; apply then touches the copy alone.
struct Edit
{
    const char *name;
    std::function<void(MeasurementDocument &)> apply;
    bool sameContent;
    // Made of the sample before the edit; none keeps the sample.
    std::function<void(MeasurementDocument &)> prepare = {};
};

// A row must get the same verdict from comparing content signatures and from
// viewerSameSavedContent in both argument orders. The swapped call matters for a row such as the
// removed element, where one document has more than the other.
TEST(ViewerDocumentContent, TellsEditedFromUneditedAsTheSavedFormDoes)
{
    const Edit edits[] = {
        { "nothing", [](MeasurementDocument &) {}, true },
        { "revision and update time only",
            [](MeasurementDocument &d) {
                // Revision and update time are not content: 5 revisions and 1000 microseconds
                // later the two documents must still count as equal.
                d.revision += 5;
                d.updatedAt = Timestamp::fromMicrosecondsSinceEpoch(d.updatedAt.microsecondsSinceEpoch() + 1000);
            },
            true },
        { "line end moved", [](MeasurementDocument &d) { d.lines[1].end.x = 0.31; }, false },
        { "line moved and moved back",
            [](MeasurementDocument &d) {
                const double x = d.lines[0].start.x;
                d.lines[0].start.x = 0.35;
                d.lines[0].start.x = x;
                // Copying through iterators gives the list storage of its own, so the answer has
                // to come from comparing values and not from noticing that both documents share
                // one buffer.
                d.lines = QList<MeasurementLine>(d.lines.begin(), d.lines.end());
            },
            true },
        { "every list rebuilt alike",
            [](MeasurementDocument &d) {
                d.lines = QList<MeasurementLine>(d.lines.begin(), d.lines.end());
                d.markers = QList<SketchMarker>(d.markers.begin(), d.markers.end());
                d.areas = QList<SketchArea>(d.areas.begin(), d.areas.end());
                d.textNotes = QList<SketchTextNote>(d.textNotes.begin(), d.textNotes.end());
            },
            true },
        { "history rebuilt alike",
            [](MeasurementDocument &d) {
                d.lines[0].history.append(MeasurementAuditEntry {});
                // Append and removeLast leave the entries as they were but detach the list from
                // the one held by the other document.
                d.lines[0].history.removeLast();
            },
            true },
        { "history entry added", [](MeasurementDocument &d) { d.lines[0].history.append(MeasurementAuditEntry {}); },
            false },
        { "coordinate -0 written as 0",
            [](MeasurementDocument &d) {
                // In C++ -0.0 == 0.0 is true, so comparing coordinates with == would call these
                // two documents equal. The signatures tell them apart, and the direct comparison
                // has to agree.
                d.lines[0].start.x = 0;
                d.lines = QList<MeasurementLine>(d.lines.begin(), d.lines.end());
            },
            false, [](MeasurementDocument &d) { d.lines[0].start.x = -0.0; } },
        { "marker label", [](MeasurementDocument &d) { d.markers[0].label = QStringLiteral("Stikalo"); }, false },
        { "area corner", [](MeasurementDocument &d) { d.areas[0].points[2].y = 0.91; }, false },
        { "note text", [](MeasurementDocument &d) { d.textNotes[0].text = QStringLiteral("Drugače"); }, false },
        { "element removed", [](MeasurementDocument &d) { d.lines.removeLast(); }, false },
        { "layer opacity", [](MeasurementDocument &d) { d.layers[0].opacity = 0.5; }, false },
        { "drawing setting", [](MeasurementDocument &d) { d.dimensionExtensionGap = 3; }, false },
        { "locked node", [](MeasurementDocument &d) { d.lockedNodeIds.insert(QStringLiteral("node-1")); }, false },
        { "active layer", [](MeasurementDocument &d) { d.activeLayerId = QStringLiteral("layer-other"); }, false },
    };
    for (const Edit &edit : edits) {
        SCOPED_TRACE(edit.name);
        MeasurementDocument before = sample();
        if (edit.prepare)
            edit.prepare(before);
        // A copied Qt list shares its storage until one side is modified, so the row that edits
        // nothing also covers fully shared lists.
        MeasurementDocument after = before;
        edit.apply(after);
        EXPECT_EQ(ViewerEditController::contentSignature(before) == ViewerEditController::contentSignature(after),
            edit.sameContent);
        EXPECT_EQ(viewerSameSavedContent(before, after), edit.sameContent);
        EXPECT_EQ(viewerSameSavedContent(after, before), edit.sameContent);
    }
}

class DirtyCheck : public EditControllerTest
{
};

// Being dirty means that the content differs from the last saved content, not that an edit took
// place. That is why dragging back, undoing, or saving an equal copy clears it, and why saving
// older content brings it back.
TEST_F(DirtyCheck, FollowsTheContentThroughDragsEditsAndUndo)
{
    start(sample());
    selectElement(SketchElementKind::marker, 0);
    // Copied, because the marker in the document moves while the drag runs.
    const NormalizedPoint origin = document().markers[0].position;
    ASSERT_FALSE(edit().isDirty());

    ASSERT_TRUE(edit().beginDrag(
        ViewerEditDragTarget { .selection = SketchSelection { SketchElementKind::marker, 0 } }, origin));
    edit().updateDrag({ origin.x + 0.1, origin.y + 0.05 });
    EXPECT_TRUE(edit().isDirty()) << "dragged away";
    edit().updateDrag(origin);
    EXPECT_FALSE(edit().isDirty()) << "dragged back to where it was";
    edit().updateDrag({ origin.x + 0.2, origin.y });
    edit().endDrag();
    EXPECT_TRUE(edit().isDirty()) << "dropped elsewhere";

    edit().undo();
    EXPECT_FALSE(edit().isDirty()) << "undone back to the start";
    edit().redo();
    EXPECT_TRUE(edit().isDirty()) << "redone";

    // From here the reference is the marker at origin.x + 0.2, no longer the document the test
    // started with.
    edit().markSnapshotSaved(document());
    EXPECT_FALSE(edit().isDirty()) << "saved";
    // Kept by value, as the working document moves on before this content is saved again in the
    // last step.
    const MeasurementDocument saved = document();
    ASSERT_TRUE(edit().beginDrag(ViewerEditDragTarget { .selection = SketchSelection { SketchElementKind::marker, 0 } },
        document().markers[0].position));
    edit().updateDrag({ 0.9, 0.9 });
    edit().endDrag();
    EXPECT_TRUE(edit().isDirty()) << "moved after saving";
    edit().undo();
    EXPECT_FALSE(edit().isDirty()) << "undone back to the saved content";

    // A copy saved elsewhere with the same content counts as the working document.
    edit().redo();
    MeasurementDocument sameAsWorking = document();
    // A higher revision alone must not make the saved copy differ from the working document.
    sameAsWorking.revision += 3;
    edit().markSnapshotSaved(sameAsWorking);
    EXPECT_FALSE(edit().isDirty()) << "saved from a copy";
    // After the redo the working marker is at (0.9, 0.9), while this snapshot has it at origin.x +
    // 0.2, so the call that cleared the dirty state a moment ago now sets it.
    edit().markSnapshotSaved(saved);
    EXPECT_TRUE(edit().isDirty()) << "older content saved";
}

} // namespace
