/*
 * Checks how changes to layers, photo corrections and dimension alignments pass through the
 * viewer's edit controller. A test starts from a small document, runs an operation and compares
 * the document, undo history, selection and notification count, because one operation should land
 * as one undo step with one signal. Refused input must leave the revision where it was. Creating
 * or deleting a layer reports a refusal by returning false, while invalid layer updates and
 * documents of another capture raise a FormatException whose message is compared. The alignment
 * tests use a fixture of their own, whose helpers build both the starting document and a shifted
 * copy that plays the aligned result.
 */
#include "tests/editor/edit_controller_harness.h"

#include "contract/model_errors.h"

#include <cmath>
#include <functional>
#include <vector>

using editor_test::documentWithRevision;
using editor_test::EditControllerTest;
using editor_test::photoEdit;
using editor_test::PointAt;

namespace {

QString layerId(const QString &suffix)
{
    return QStringLiteral("layer-") + suffix;
}

// Two layers: the default one and "layer-el" (Elektrika), which is active and holds one element
// of every kind.
MeasurementDocument layeredDocument()
{
    MeasurementDocument document = documentWithRevision(0);
    document.layers.append(fixtures::layer(layerId(QStringLiteral("el")), QStringLiteral("Elektrika")));
    document.activeLayerId = layerId(QStringLiteral("el"));
    MeasurementLine line = fixtures::measuredLine(QStringLiteral("line-a"));
    line.layerId = document.activeLayerId;
    SketchArea area = fixtures::area(QStringLiteral("area-a"));
    area.layerId = document.activeLayerId;
    SketchTextNote note = fixtures::textNote(QStringLiteral("text-a"));
    note.layerId = document.activeLayerId;
    SketchMarker marker = fixtures::marker(QStringLiteral("marker-a"));
    marker.layerId = document.activeLayerId;
    // line-b stays on the default layer while the other elements sit on layer-el. Deleting either
    // layer therefore has something to move.
    document.lines = { line, fixtures::pendingLine(QStringLiteral("line-b")) };
    document.areas = { area };
    document.textNotes = { note };
    document.markers = { marker };
    return document;
}

// Returns the ids in list order, so one comparison covers a whole list and an element left behind
// shows up at its position. It works for the four element types because they share the layerId
// field.
template <typename T> QStringList layerIdsOf(const QList<T> &elements)
{
    QStringList ids;
    for (const T &element : elements)
        ids.append(element.layerId);
    return ids;
}

// Compares the message as well as the type, which EXPECT_THROW alone does not do. FAIL() leaves
// just this helper, so the calling test still runs its checks of the unchanged state. An exception
// of another type is not caught here and fails the test through the framework.
template <typename Call> void expectFormatError(Call call, const QString &message)
{
    try {
        call();
        FAIL() << "expected a format error";
    } catch (const FormatException &error) {
        EXPECT_EQ(error.message(), message);
    }
}

} // namespace

// There is no common SetUp because the starting documents differ; the tests call start()
// themselves before they use edit().
class ViewerEditLayersTest : public EditControllerTest
{
};

// The name is trimmed before it is stored, and the change label uses the trimmed form. Without an
// opacity argument the layer starts fully opaque, and it is visible, unlocked and without a custom
// colour, so it can be drawn on at once as the active layer.
TEST_F(ViewerEditLayersTest, ANewLayerIsAppendedAndBecomesActive)
{
    start(layeredDocument());

    ASSERT_TRUE(edit().createLayer(QStringLiteral("  Voda "), SketchLineColor::cyan));

    const SketchLayer &layer = document().layers.last();
    EXPECT_EQ(document().layers.size(), 3);
    EXPECT_EQ(layer.name, QStringLiteral("Voda"));
    EXPECT_EQ(layer.color, SketchLineColor::cyan);
    EXPECT_TRUE(layer.isVisible);
    EXPECT_FALSE(layer.isLocked);
    EXPECT_EQ(layer.opacity, 1);
    EXPECT_FALSE(layer.customColorHex.has_value());
    EXPECT_EQ(document().activeLayerId, layer.id);
    EXPECT_EQ(edit().changes().first().label, QStringLiteral("Dodan sloj Voda"));
}

// Names are compared without regard to case or surrounding spaces, and that goes for the stored
// name as well as the new one: " Elektrika  " in the document still blocks "elektrika". The length
// limit is 40, so 41 letters fail and 40 pass.
TEST_F(ViewerEditLayersTest, ALayerNameThatClashesOrBreaksALimitIsRefusedWithoutAnError)
{
    MeasurementDocument spaced = layeredDocument();
    spaced.layers[1].name = QStringLiteral(" Elektrika  ");

    const struct
    {
        const char *name;
        MeasurementDocument document;
        QString layerName;
    } rows[] = {
        { "another case and surrounding spaces", layeredDocument(), QStringLiteral("  eLEKTRIKA ") },
        { "an existing name stored with spaces", spaced, QStringLiteral("elektrika") },
        { "a blank name", layeredDocument(), QStringLiteral("   ") },
        { "41 characters", layeredDocument(), QString(41, u'x') },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        start(row.document);
        // Starting from true means that a call which throws, and so assigns nothing, also fails
        // the check for false below.
        bool created = true;
        EXPECT_NO_THROW(created = edit().createLayer(row.layerName, SketchLineColor::red));
        EXPECT_FALSE(created);
        EXPECT_EQ(revision(), 0);
        EXPECT_EQ(notifications, 0);
    }

    start(layeredDocument());
    EXPECT_TRUE(edit().createLayer(QString(40, u'x'), SketchLineColor::red));
}

// The opacity belongs to the creation and is not a second edit. Were it applied afterwards, the
// revision would be 2 and the first undo would leave the layer in place with its default opacity.
TEST_F(ViewerEditLayersTest, ANewLayerTakesTheChosenOpacityInTheSameUndoStep)
{
    start(layeredDocument());

    ASSERT_TRUE(edit().createLayer(QStringLiteral("Voda"), SketchLineColor::cyan, 0.35));

    EXPECT_EQ(document().layers.last().opacity, 0.35);
    EXPECT_EQ(revision(), 1);
    EXPECT_EQ(notifications, 1);
    edit().undo();
    EXPECT_EQ(document().layers.size(), 2);
    EXPECT_FALSE(edit().canUndo());
}

TEST_F(ViewerEditLayersTest, AnOpacityOutsideItsRangeRefusesTheNewLayerWithoutAnError)
{
    // NaN needs its own case: it compares false with both bounds, so a check written as "below the
    // minimum or above the maximum" would let it through.
    for (const double opacity : { 0.1, 1.01, std::nan("") }) {
        SCOPED_TRACE(opacity);
        start(layeredDocument());
        bool created = true;
        EXPECT_NO_THROW(created = edit().createLayer(QStringLiteral("Voda"), SketchLineColor::cyan, opacity));
        EXPECT_FALSE(created);
        EXPECT_EQ(revision(), 0);
        EXPECT_EQ(notifications, 0);
    }
}

TEST_F(ViewerEditLayersTest, TheThirtyThirdLayerIsRefused)
{
    start(documentWithRevision(0));
    // The document already has the default layer, so counting from 2 to 32 adds 31 layers and
    // reaches the limit of 32. The number in each name equals the layer count after that step.
    for (int i = 2; i <= 32; ++i)
        ASSERT_TRUE(edit().createLayer(QStringLiteral("Sloj %1").arg(i), SketchLineColor::gray));

    EXPECT_FALSE(edit().createLayer(QStringLiteral("Sloj 33"), SketchLineColor::gray));
    EXPECT_EQ(document().layers.size(), 32);
}

// Elements of a deleted layer are moved, not deleted, and the remaining layer becomes active. The
// selection is dropped although the selected area still exists. Layer, elements and active layer
// change in one step, so one undo brings back the original content and leaves nothing to save.
TEST_F(ViewerEditLayersTest, DeletingTheActiveLayerMovesItsElementsAndOneUndoRestoresAll)
{
    start(layeredDocument());
    selectElement(SketchElementKind::area, 0);
    const int before = notifications;

    ASSERT_TRUE(edit().deleteLayer(layerId(QStringLiteral("el"))));

    const QString fallback(kDefaultSketchLayerId);
    EXPECT_EQ(document().layers.size(), 1);
    EXPECT_EQ(document().activeLayerId, fallback);
    EXPECT_EQ(layerIdsOf(document().lines), (QStringList { fallback, fallback }));
    EXPECT_EQ(layerIdsOf(document().areas), QStringList { fallback });
    EXPECT_EQ(layerIdsOf(document().textNotes), QStringList { fallback });
    EXPECT_EQ(layerIdsOf(document().markers), QStringList { fallback });
    EXPECT_EQ(edit().selection(), std::nullopt);
    EXPECT_EQ(notifications, before + 1);
    EXPECT_EQ(edit().changes().first().label, QStringLiteral("Izbrisan sloj"));

    edit().undo();
    EXPECT_EQ(
        ViewerEditController::contentSignature(document()), ViewerEditController::contentSignature(layeredDocument()));
    EXPECT_FALSE(edit().isDirty());
}

// The elements go to the active layer and not to a fixed one: line-b leaves the default layer for
// layer-el. It also shows that the default layer has no special protection as long as another
// layer remains.
TEST_F(ViewerEditLayersTest, DeletingAnInactiveLayerKeepsTheActiveOne)
{
    start(layeredDocument());
    ASSERT_TRUE(edit().deleteLayer(QString(kDefaultSketchLayerId)));
    EXPECT_EQ(document().activeLayerId, layerId(QStringLiteral("el")));
    EXPECT_EQ(document().lines.at(1).layerId, layerId(QStringLiteral("el")));
}

// A document must keep at least one layer, since its elements and its active layer id refer to
// one. An unknown id is refused in the same quiet way, without a notification.
TEST_F(ViewerEditLayersTest, TheOnlyLayerOrAnUnknownOneIsNotDeleted)
{
    start(documentWithRevision(0));
    EXPECT_FALSE(edit().deleteLayer(QString(kDefaultSketchLayerId)));
    start(layeredDocument());
    EXPECT_FALSE(edit().deleteLayer(QStringLiteral("layer-missing")));
    EXPECT_EQ(notifications, 0);
}

// Choosing the layer that is already active, or one that does not exist, is no edit.
TEST_F(ViewerEditLayersTest, TheActiveLayerChangesAsUndoableContent)
{
    start(layeredDocument());
    edit().setActiveLayer(layerId(QStringLiteral("el")));
    edit().setActiveLayer(QStringLiteral("layer-missing"));
    EXPECT_EQ(revision(), 0);

    // Neither visibility nor lock matters.
    edit().updateLayer(QString(kDefaultSketchLayerId), { .isVisible = false, .isLocked = true });
    edit().setActiveLayer(QString(kDefaultSketchLayerId));
    EXPECT_EQ(document().activeLayerId, QString(kDefaultSketchLayerId));
    EXPECT_EQ(edit().changes().first().label, QStringLiteral("Spremenjen aktivni sloj"));
    // Being active and being editable are separate: the default layer could be made active
    // although it is hidden and locked, but drawing on it is not allowed.
    EXPECT_FALSE(edit().canEditActiveLayer());

    // This takes back the change of active layer alone; hiding and locking the layer was an
    // earlier step.
    edit().undo();
    EXPECT_EQ(document().activeLayerId, layerId(QStringLiteral("el")));
}

// Listeners read the controller when changed arrives, so a selection cleared after the signal
// would let them see an element that is hidden or gone. The four rows reach that state by
// different routes but must behave alike.
TEST_F(ViewerEditLayersTest, AnEditThatHidesTheSelectedElementClearsTheSelectionBeforeItsOneNotification)
{
    struct Row
    {
        const char *name;
        // Takes the controller as an argument because the rows are built before the loop starts
        // the controller they will act on.
        std::function<void(ViewerEditController &)> hideTheSelection;
        QString label;
    };
    const std::vector<Row> rows {
        { "hidden layer",
            [](ViewerEditController &c) {
                c.updateLayer(layerId(QStringLiteral("el")), { .name = QStringLiteral(" Luči "), .isVisible = false });
            },
            QStringLiteral("Urejen sloj") },
        { "restored visibility",
            [](ViewerEditController &c) {
                c.restoreLayerVisibility({ { layerId(QStringLiteral("el")), false } });
            },
            QStringLiteral("Obnovljena vidnost slojev") },
        { "photo correction without the element",
            [](ViewerEditController &c) {
                MeasurementDocument corrected = layeredDocument();
                // With the list empty, the selected index 0 no longer points at a line.
                corrected.lines.clear();
                c.applyPhotoCorrection(corrected, "before", photoEdit(QStringLiteral("sha-1")));
            },
            QStringLiteral("Popravljena perspektiva fotografije") },
        { "photo correction hiding the element",
            [](ViewerEditController &c) {
                MeasurementDocument corrected = layeredDocument();
                // Here the line is still at index 0 but invisible, so checking that the index
                // exists is not enough to keep the selection.
                corrected.lines.first().isVisible = false;
                c.applyPhotoCorrection(corrected, "before", photoEdit(QStringLiteral("sha-1")));
            },
            QStringLiteral("Popravljena perspektiva fotografije") },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        start(layeredDocument());
        selectElement(SketchElementKind::line, 0);
        QList<std::optional<SketchSelection>> seenByListener;
        // The connection is made after start() and after selecting, so it belongs to this row's
        // controller and does not record the signal of the selection itself.
        QObject::connect(controller.get(), &ViewerEditController::changed,
            [this, &seenByListener] { seenByListener.append(edit().selection()); });

        row.hideTheSelection(edit());

        // A list with exactly one empty entry proves two things: there was one signal, and the
        // selection was already gone when it arrived.
        EXPECT_EQ(seenByListener, (QList<std::optional<SketchSelection>> { std::nullopt }));
        EXPECT_EQ(edit().selection(), std::nullopt);
        EXPECT_EQ(edit().changes().first().label, row.label);
    }
}

// Name and visibility are given in one call and recorded as one change, so a single undo would
// take back both.
TEST_F(ViewerEditLayersTest, AHiddenLayerTakesItsTrimmedNameInTheSameStep)
{
    start(layeredDocument());

    edit().updateLayer(layerId(QStringLiteral("el")), { .name = QStringLiteral(" Luči "), .isVisible = false });

    EXPECT_EQ(document().layers.at(1).name, QStringLiteral("Luči"));
    EXPECT_FALSE(document().layers.at(1).isVisible);
    EXPECT_EQ(edit().changes().size(), 1);
}

// The opposite case to the test of hidden selections. Hiding the default layer does not touch the
// marker, which is on layer-el, and a correction that still contains the visible marker at index 0
// leaves the selection alone as well.
TEST_F(ViewerEditLayersTest, AnEditThatKeepsTheSelectionVisibleKeepsIt)
{
    start(layeredDocument());
    selectElement(SketchElementKind::marker, 0);

    edit().updateLayer(QString(kDefaultSketchLayerId), { .isVisible = false });
    edit().applyPhotoCorrection(edit().document().copyWith({}), "before", photoEdit(QStringLiteral("sha-1")));

    EXPECT_EQ(edit().selection(), (SketchSelection { SketchElementKind::marker, 0 }));
}

// Unlike createLayer, which returns false, updateLayer passes on the document's error. The only
// other layer is the default one, so the duplicate name is a clash with that layer. An unknown id
// is no error, and the call does nothing.
TEST_F(ViewerEditLayersTest, ALayerChangeTheDocumentRefusesRaisesItsErrorAndChangesNothing)
{
    start(layeredDocument());
    expectFormatError(
        [this] { edit().updateLayer(layerId(QStringLiteral("el")), { .name = QStringLiteral("DIMENZIJE") }); },
        QStringLiteral("Duplicate sketch layer id or name."));
    expectFormatError([this] { edit().updateLayer(layerId(QStringLiteral("el")), { .opacity = 0.1 }); },
        QStringLiteral("A sketch layer is invalid."));
    edit().updateLayer(QStringLiteral("layer-missing"), { .isLocked = true });

    EXPECT_EQ(revision(), 0);
    EXPECT_FALSE(edit().canUndo());
    EXPECT_EQ(notifications, 0);
}

// The map gives the wanted visibility per layer id, and layers not named in it keep theirs. The
// first call asks for what layer-el already has and names an unknown layer, so nothing is
// committed and the result is false.
TEST_F(ViewerEditLayersTest, RestoringLayerVisibilityCommitsOnlyARealChange)
{
    start(layeredDocument());
    selectElement(SketchElementKind::marker, 0);
    const QString electric = layerId(QStringLiteral("el"));

    EXPECT_FALSE(edit().restoreLayerVisibility({ { electric, true }, { QStringLiteral("layer-missing"), false } }));
    EXPECT_EQ(revision(), 0);

    EXPECT_TRUE(edit().restoreLayerVisibility({ { electric, false } }));
    EXPECT_FALSE(document().layers.at(1).isVisible);
    EXPECT_TRUE(document().layers.at(0).isVisible);
    EXPECT_EQ(edit().selection(), std::nullopt);
    EXPECT_EQ(edit().changes().first().label, QStringLiteral("Obnovljena vidnost slojev"));
}

// The pending photo follows undo and redo, while the original bytes are stored once and stay. The
// second correction passes "first corrected photo", but the bytes kept are still "original photo",
// so a later correction does not replace the true original.
TEST_F(ViewerEditLayersTest, TwoPhotoCorrectionsUndoneTwiceLeaveNoPendingPhotoButTheFirstOriginal)
{
    start(layeredDocument());
    MeasurementDocument corrected = layeredDocument();
    corrected.lines[0].end = NormalizedPoint { 0.7, 0.2 };

    edit().applyPhotoCorrection(corrected, "original photo", photoEdit(QStringLiteral("sha-1")));
    ASSERT_NE(edit().nextPhoto(), nullptr);
    EXPECT_EQ(edit().nextPhoto()->capture.sha256, QStringLiteral("sha-1"));
    EXPECT_THAT(document().lines.first().end, PointAt(0.7, 0.2));
    EXPECT_EQ(revision(), 1);
    EXPECT_EQ(edit().changes().first().label, QStringLiteral("Popravljena perspektiva fotografije"));

    edit().applyPhotoCorrection(corrected, "first corrected photo", photoEdit(QStringLiteral("sha-2")));
    EXPECT_EQ(edit().nextPhoto()->capture.sha256, QStringLiteral("sha-2"));
    EXPECT_EQ(edit().uncorrectedPhotoBytes(), QByteArray("original photo"));

    edit().undo();
    // After one undo the pending photo is that of the first correction again; it becomes null only
    // when that one is undone too.
    ASSERT_NE(edit().nextPhoto(), nullptr);
    EXPECT_EQ(edit().nextPhoto()->capture.sha256, QStringLiteral("sha-1"));
    edit().undo();
    EXPECT_EQ(edit().nextPhoto(), nullptr);
    // The original bytes outlast both undos, although the document is back to its starting content
    // and counts as unchanged.
    EXPECT_EQ(edit().uncorrectedPhotoBytes(), QByteArray("original photo"));
    EXPECT_EQ(
        ViewerEditController::contentSignature(document()), ViewerEditController::contentSignature(layeredDocument()));
    EXPECT_FALSE(edit().isDirty());

    edit().redo();
    edit().redo();
    EXPECT_EQ(edit().nextPhoto()->capture.sha256, QStringLiteral("sha-2"));
}

// The document and the photo edit each carry a capture id, and a mismatch in either one is refused
// with the same message. A document of the right capture must still be valid by itself, which the
// unknown active layer shows.
TEST_F(ViewerEditLayersTest, APhotoCorrectionOfAnotherCaptureChangesNothing)
{
    start(layeredDocument());
    MeasurementDocument foreign = layeredDocument();
    foreign.captureId = QStringLiteral("capture-2");
    const QString message = QStringLiteral("Popravek ne pripada izbrani fotografiji.");

    expectFormatError(
        [&] { edit().applyPhotoCorrection(foreign, "bytes", photoEdit(QStringLiteral("sha-1"))); }, message);
    expectFormatError(
        [&] {
            edit().applyPhotoCorrection(
                layeredDocument(), "bytes", photoEdit(QStringLiteral("sha-1"), 10, 10, QStringLiteral("capture-2")));
        },
        message);
    MeasurementDocument invalid = layeredDocument();
    invalid.activeLayerId = QStringLiteral("layer-missing");
    expectFormatError([&] { edit().applyPhotoCorrection(invalid, "bytes", photoEdit(QStringLiteral("sha-1"))); },
        QStringLiteral("The active sketch layer is unknown."));

    EXPECT_EQ(edit().nextPhoto(), nullptr);
    // The original bytes must still be empty: a refused correction that had stored "bytes" would
    // leave them to be taken for the original photo later.
    EXPECT_EQ(edit().uncorrectedPhotoBytes(), std::nullopt);
    EXPECT_EQ(revision(), 0);
    EXPECT_EQ(notifications, 0);
}

// Alignment tests compare the starting document with a copy whose lines have been moved, standing
// in for the result of an alignment. The copy keeps ids and capture id, so the controller can
// relate it to its own document.
class ViewerEditAlignmentTest : public EditControllerTest
{
protected:
    // The working document's lines moved by 0.05 in x, each at both ends.
    static MeasurementDocument shifted(MeasurementDocument document, double dx = 0.05)
    {
        // Both ends move by the same amount, so length and direction stay as they were and the
        // measured value still suits the line.
        for (MeasurementLine &line : document.lines) {
            line.start.x += dx;
            line.end.x += dx;
        }
        return document;
    }

    // line-a carries the extra data that an alignment has to clear: the orthogonal flag, two
    // anchors and a node. It also calibrates the area: 1000 mm from x 0.1 to 0.5 gives 1000 / 0.4
    // = 2500. line-b is a plain pending line for comparison.
    static MeasurementDocument alignmentDocument()
    {
        MeasurementDocument document = documentWithRevision(0);
        MeasurementLine orthogonal = fixtures::measuredLine(QStringLiteral("line-a"), { 0.1, 0.3 }, { 0.5, 0.3 });
        orthogonal.isOrthogonalDimension = true;
        orthogonal.dimensionStartAnchor = NormalizedPoint { 0.1, 0.35 };
        orthogonal.dimensionEndAnchor = NormalizedPoint { 0.5, 0.35 };
        orthogonal.startNodeId = QStringLiteral("node-1");
        document.lines = { orthogonal, fixtures::pendingLine(QStringLiteral("line-b")) };
        SketchArea area = fixtures::area(QStringLiteral("area-a"));
        area.scaleMmPerNormalizedUnit = 2500;
        area.referenceLineId = QStringLiteral("line-a");
        document.areas = { area };
        return document;
    }
};

// A line that takes new ends loses its orthogonal flag, anchors and node, which described the old
// position, but keeps its value of 1000. The area loses its scale because its reference line
// moved. Both lines change in one undo step.
TEST_F(ViewerEditAlignmentTest, WithoutASelectionEveryEligibleLineTakesItsAlignedEnds)
{
    start(alignmentDocument());

    ASSERT_TRUE(edit().applyDimensionAlignment(shifted(alignmentDocument()), {}));

    const MeasurementLine &line = document().lines.first();
    EXPECT_THAT(line.start, PointAt(0.1 + 0.05, 0.3));
    EXPECT_FALSE(line.isOrthogonalDimension);
    EXPECT_FALSE(line.dimensionStartAnchor.has_value());
    EXPECT_FALSE(line.startNodeId.has_value());
    EXPECT_EQ(line.valueMm, 1000);
    EXPECT_THAT(document().lines.at(1).start, PointAt(0.1 + 0.05, 0.2));
    EXPECT_FALSE(document().areas.first().scaleMmPerNormalizedUnit.has_value());
    EXPECT_EQ(edit().changes().size(), 1);
    EXPECT_EQ(edit().changes().first().label, QStringLiteral("Kotirne črte poravnane z robom fotografije"));

    edit().undo();
    EXPECT_FALSE(edit().isDirty());
}

// A selected line narrows the alignment to itself, even though the result holds new ends for
// line-a too. As line-a stays put, the area that it calibrates keeps its scale.
TEST_F(ViewerEditAlignmentTest, WithALineSelectedOnlyThatLineChanges)
{
    start(alignmentDocument());
    selectElement(SketchElementKind::line, 1);

    ASSERT_TRUE(edit().applyDimensionAlignment(shifted(alignmentDocument()), {}));

    EXPECT_THAT(document().lines.first().start, PointAt(0.1, 0.3));
    EXPECT_TRUE(document().lines.first().isOrthogonalDimension);
    EXPECT_TRUE(document().areas.first().scaleMmPerNormalizedUnit.has_value());
    EXPECT_THAT(document().lines.at(1).start, PointAt(0.1 + 0.05, 0.2));
}

// Seven lines, each barred for one reason of its own: its own lock, its own visibility, a hidden
// layer, a locked layer, a locked node, being hidden in the view, or missing from the result. If
// one of them moved, the call would return true.
TEST_F(ViewerEditAlignmentTest, LinesThatMayNotMoveOrBarelyMoveGiveNoChange)
{
    MeasurementDocument document = documentWithRevision(0);
    SketchLayer hiddenLayer = fixtures::layer(QStringLiteral("layer-hidden"), QStringLiteral("Skrito"));
    hiddenLayer.isVisible = false;
    SketchLayer lockedLayer = fixtures::layer(QStringLiteral("layer-locked"), QStringLiteral("Zaklenjeno"));
    lockedLayer.isLocked = true;
    document.layers << hiddenLayer << lockedLayer;
    document.lockedNodeIds = { QStringLiteral("node-locked") };

    MeasurementLine locked = fixtures::pendingLine(QStringLiteral("line-locked"));
    locked.isLocked = true;
    MeasurementLine invisible = fixtures::pendingLine(QStringLiteral("line-invisible"));
    invisible.isVisible = false;
    MeasurementLine onHiddenLayer = fixtures::pendingLine(QStringLiteral("line-hidden-layer"));
    onHiddenLayer.layerId = hiddenLayer.id;
    MeasurementLine onLockedLayer = fixtures::pendingLine(QStringLiteral("line-locked-layer"));
    onLockedLayer.layerId = lockedLayer.id;
    MeasurementLine lockedNode = fixtures::pendingLine(QStringLiteral("line-locked-node"));
    lockedNode.endNodeId = QStringLiteral("node-locked");
    document.lines = { locked, invisible, onHiddenLayer, onLockedLayer, lockedNode,
        fixtures::pendingLine(QStringLiteral("line-hidden-in-view")),
        fixtures::pendingLine(QStringLiteral("line-missing-in-result")) };
    start(document);

    MeasurementDocument aligned = shifted(document);
    // Drops line-missing-in-result, which has to stay last in the list above for this to remove
    // the right line.
    aligned.lines.removeLast();
    // The second argument lists the ids of lines hidden in the view, which is separate from the
    // visibility stored in the document.
    EXPECT_FALSE(edit().applyDimensionAlignment(aligned, { QStringLiteral("line-hidden-in-view") }));

    // An eligible line moved by less than a ten-millionth.
    start(alignmentDocument());
    // The shift of 0.00000002 is a fifth of the 0.0000001 threshold, so it counts as no movement.
    // Otherwise such a tiny shift would clear the anchors and the area's scale for nothing.
    EXPECT_FALSE(edit().applyDimensionAlignment(shifted(alignmentDocument(), 0.00000002), {}));

    EXPECT_FALSE(edit().canUndo());
    EXPECT_EQ(notifications, 0);
}

// The capture id is compared before lines are taken over, so an alignment made for another photo
// raises an error instead of returning false like one that moves nothing.
TEST_F(ViewerEditAlignmentTest, AnAlignmentOfAnotherCaptureFails)
{
    start(alignmentDocument());
    MeasurementDocument foreign = shifted(alignmentDocument());
    foreign.captureId = QStringLiteral("capture-2");

    expectFormatError([&] { edit().applyDimensionAlignment(foreign, {}); },
        QStringLiteral("Poravnava ne pripada izbrani fotografiji."));
    EXPECT_EQ(revision(), 0);
}
