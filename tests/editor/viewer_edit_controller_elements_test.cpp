/*
 * Checks how edits of the selected line, area, text or marker change the viewer's sketch document.
 * A test starts the controller from a document at revision 0, selects an element by kind and
 * index, calls an update, move or delete method, and reads the result back through the document,
 * the revision, the change labels and the notification count. Selecting comes first because these
 * methods act on the selected element and take no element id. A refused edit shows as an unchanged
 * revision, and some methods also return false or raise a FormatException.
 */
#include "tests/editor/edit_controller_harness.h"

#include "contract/model_errors.h"

#include <limits>

using editor_test::documentWithRevision;
using editor_test::EditControllerTest;

namespace {

// The line's value and its single audit entry both hold 1234 mm, so the history agrees with the
// line. Source, laser reference and device are filled in because later tests check which of them
// survive an edit.
MeasurementLine bluetoothLine()
{
    MeasurementLine line = fixtures::measuredLine(QStringLiteral("line-bt"), { 0.1, 0.1 }, { 0.5, 0.1 }, 1234);
    line.source = MeasurementSource::bluetooth;
    line.laserReference = MeasurementLaserReference::front;
    MeasurementAuditEntry entry = fixtures::auditEntry(-100, 1234);
    entry.source = MeasurementSource::bluetooth;
    entry.device = fixtures::device(QStringLiteral("Leica"), QStringLiteral("Disto"));
    line.history = { entry };
    return line;
}

// One pending line, one measured line, an area calibrated by the measured line, a note, a marker
// and a photo-link marker, all on the default layer; a second, hidden layer.
MeasurementDocument elementDocument()
{
    // Starting at revision 0 lets the tests read revision() directly: 1 after one committed edit,
    // still 0 after refused ones.
    MeasurementDocument document = documentWithRevision(0);
    document.lines = { fixtures::pendingLine(QStringLiteral("line-p")), bluetoothLine() };
    SketchArea area = fixtures::area(QStringLiteral("area-a"));
    // The scale agrees with the reference line: line-bt runs from x 0.1 to 0.5, so 1234 mm over
    // 0.4 normalized units gives 1234 / 0.4 = 3085. Keep the two in step when changing either.
    area.scaleMmPerNormalizedUnit = 3085;
    area.referenceLineId = QStringLiteral("line-bt");
    document.areas = { area };
    document.textNotes = { fixtures::textNote(QStringLiteral("text-a")) };
    SketchMarker photoLink = fixtures::marker(QStringLiteral("marker-link"));
    // Symbol and target belong together. An edit that gives this symbol to a marker without a
    // target is refused, and so is one that takes the symbol away while the target remains.
    photoLink.symbol = SketchMarkerSymbol::photoLink;
    photoLink.targetCaptureId = QStringLiteral("capture-2");
    document.markers = { fixtures::marker(QStringLiteral("marker-a")), photoLink };
    SketchLayer hidden = fixtures::layer(QStringLiteral("layer-hidden"), QStringLiteral("Skrito"));
    hidden.isVisible = false;
    document.layers.append(hidden);
    document.layers.append(fixtures::layer(QStringLiteral("layer-b"), QStringLiteral("Elektrika")));
    return document;
}

} // namespace

class ViewerEditElementsTest : public EditControllerTest
{
protected:
    void SetUp() override { start(elementDocument()); }
};

TEST_F(ViewerEditElementsTest, AFirstValueIsRecordedAsAssignedWithoutAPreviousValue)
{
    selectElement(SketchElementKind::line, 0);
    // Moving the clock after the start gives the time check its point: an entry stamped with the
    // start time would be five seconds behind now.
    advanceSeconds(5);

    ASSERT_TRUE(edit().updateSelectedLine({ .valueMm = 2400, .displayUnit = MeasurementUnit::meter }));

    const MeasurementLine &line = document().lines.first();
    EXPECT_EQ(line.valueMm, 2400);
    EXPECT_EQ(line.displayUnit, MeasurementUnit::meter);
    EXPECT_EQ(line.source, MeasurementSource::manual);
    ASSERT_EQ(line.history.size(), 1);
    const MeasurementAuditEntry &entry = line.history.first();
    EXPECT_EQ(entry.occurredAt, now);
    EXPECT_EQ(entry.action, MeasurementAuditAction::assigned);
    EXPECT_EQ(entry.valueMm, 2400);
    EXPECT_EQ(entry.displayUnit, MeasurementUnit::meter);
    EXPECT_EQ(entry.source, MeasurementSource::manual);
    EXPECT_EQ(entry.inputLabel, QStringLiteral("Zorvel Viewer"));
    EXPECT_FALSE(entry.previousValueMm.has_value());
    EXPECT_FALSE(entry.previousDisplayUnit.has_value());
    EXPECT_FALSE(entry.previousSource.has_value());
    EXPECT_EQ(edit().changes().first().label, QStringLiteral("Urejena merilna črta"));
}

// The audit history records changes of the value, not of how it is shown. 1234 mm displayed in
// centimetres is still the same Bluetooth measurement, so the history keeps its one entry. The
// unit is document content all the same, so the revision rises to 1.
TEST_F(ViewerEditElementsTest, ChoosingOnlyAnotherUnitKeepsTheSourceAndLaserReferenceAndWritesNoAuditEntry)
{
    const struct
    {
        const char *name;
        // A field left out of LineChanges means "leave it as it is": the second row gives no
        // valueMm, and the line must still hold 1234.
        ViewerEditController::LineChanges changes;
        MeasurementUnit unit;
    } rows[] = {
        { "the current value given again", { .valueMm = 1234, .displayUnit = MeasurementUnit::centimeter },
            MeasurementUnit::centimeter },
        { "the unit alone", { .displayUnit = MeasurementUnit::meter }, MeasurementUnit::meter },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh start per row is needed, or the second row would begin with the unit and the
        // revision left by the first.
        start(elementDocument());
        selectElement(SketchElementKind::line, 1);

        ASSERT_TRUE(edit().updateSelectedLine(row.changes));

        const MeasurementLine &line = document().lines.at(1);
        EXPECT_EQ(line.valueMm, 1234);
        EXPECT_EQ(line.displayUnit, row.unit);
        EXPECT_EQ(line.source, MeasurementSource::bluetooth);
        EXPECT_EQ(line.laserReference, MeasurementLaserReference::front);
        EXPECT_EQ(line.history.size(), 1);
        EXPECT_EQ(revision(), 1);
    }
}

// A typed value replaces the laser measurement, so the source becomes manual, the laser reference
// goes and the new entry names no device. What was there before survives in the entry's previous
// fields. valueMm is in millimetres whatever the unit, so 1300 here is shown as 130 cm.
TEST_F(ViewerEditElementsTest, ANewValueIsAuditedAsChangedAndDropsTheLaserReference)
{
    selectElement(SketchElementKind::line, 1);

    ASSERT_TRUE(edit().updateSelectedLine({ .valueMm = 1300, .displayUnit = MeasurementUnit::centimeter }));

    const MeasurementLine &line = document().lines.at(1);
    EXPECT_EQ(line.source, MeasurementSource::manual);
    EXPECT_FALSE(line.laserReference.has_value());
    ASSERT_EQ(line.history.size(), 2);
    const MeasurementAuditEntry &entry = line.history.last();
    EXPECT_EQ(entry.action, MeasurementAuditAction::changed);
    EXPECT_EQ(entry.valueMm, 1300);
    EXPECT_EQ(entry.displayUnit, MeasurementUnit::centimeter);
    EXPECT_EQ(entry.previousValueMm, 1234);
    EXPECT_EQ(entry.previousDisplayUnit, MeasurementUnit::millimeter);
    EXPECT_EQ(entry.previousSource, MeasurementSource::bluetooth);
    EXPECT_FALSE(entry.device.has_value());
}

// The history holds at most 100 entries and is trimmed from the front. The prepared entries run
// from 1000 to 1099; adding 777 would make 101, so 1000 falls out, 1001 becomes the first and 777
// the last.
TEST_F(ViewerEditElementsTest, TheHundredAndFirstAuditEntryDropsTheOldest)
{
    MeasurementDocument document = elementDocument();
    MeasurementLine &line = document.lines[0];
    // The reference points into document.lines, so this turns the pending line into a measured one
    // in place while keeping its id and ends.
    line = fixtures::measuredLine(line.id, line.start, line.end, 1000);
    for (int i = 0; i < 100; ++i)
        line.history.append(fixtures::auditEntry(i - 200, 1000 + i));
    start(document);
    selectElement(SketchElementKind::line, 0);

    ASSERT_TRUE(edit().updateSelectedLine({ .valueMm = 777 }));

    // The this-> is needed because the local variable document hides the harness method of the
    // same name.
    const QList<MeasurementAuditEntry> &history = this->document().lines.first().history;
    ASSERT_EQ(history.size(), 100);
    EXPECT_EQ(history.first().valueMm, 1001);
    EXPECT_EQ(history.last().valueMm, 777);
    EXPECT_EQ(history.last().displayUnit, MeasurementUnit::millimeter);
}

// Refusal takes two forms here: an infinite value raises FormatException, while a unit alone for a
// pending line just returns false. Neither may leave a value, an audit entry or an undo step
// behind.
TEST_F(ViewerEditElementsTest, LineEditsThatTheDocumentRefusesLeaveTheLineUnchanged)
{
    selectElement(SketchElementKind::line, 0);

    EXPECT_THROW(edit().updateSelectedLine({ .valueMm = std::numeric_limits<double>::infinity(),
                     .displayUnit = MeasurementUnit::millimeter }),
        FormatException);
    // A unit for a line without a value is only part of a measurement.
    EXPECT_FALSE(edit().updateSelectedLine({ .displayUnit = MeasurementUnit::meter }));

    EXPECT_TRUE(document().lines.first().isPending());
    EXPECT_TRUE(document().lines.first().history.isEmpty());
    EXPECT_FALSE(edit().canUndo());
}

// The final history count of 2 is the Bluetooth entry plus the one for 2000; clearing neither adds
// an entry nor erases the old ones. Choosing a colour also switches useLayerColor off.
TEST_F(ViewerEditElementsTest, ClearingAMeasurementAndChoosingAColourFollowTheLineRules)
{
    selectElement(SketchElementKind::line, 1);
    // The approximate flag is set first so that finding it false later proves that clearing resets
    // it.
    ASSERT_TRUE(edit().updateSelectedLine({ .valueMm = 2000, .isApproximate = true }));
    ASSERT_TRUE(document().lines.at(1).isApproximate);

    ASSERT_TRUE(edit().updateSelectedLine({ .color = SketchLineColor::red, .clearMeasurement = true }));

    const MeasurementLine &line = document().lines.at(1);
    EXPECT_TRUE(line.isPending());
    EXPECT_FALSE(line.isApproximate);
    EXPECT_EQ(line.color, SketchLineColor::red);
    EXPECT_FALSE(line.useLayerColor);
    EXPECT_EQ(line.history.size(), 2);
}

// Trimming comes before cutting. The area input is a space and 90 letters and gives 80 letters;
// cutting first would keep the space and leave only 79. Area labels are cut at 80 characters and
// text notes at 120.
TEST_F(ViewerEditElementsTest, TextEditsAreTrimmedCutAndRefusedWhenEmpty)
{
    selectElement(SketchElementKind::area, 0);
    edit().updateSelectedArea(QStringLiteral("   "));
    EXPECT_EQ(revision(), 0);
    edit().updateSelectedArea(QStringLiteral(" ") + QString(90, u'k'));
    EXPECT_EQ(document().areas.first().label, QString(80, u'k'));
    // The same label again changes nothing, so it is no edit.
    edit().updateSelectedArea(QString(80, u'k'));
    EXPECT_EQ(revision(), 1);
    EXPECT_EQ(edit().changes().size(), 1);
    EXPECT_EQ(edit().changes().first().label, QStringLiteral("Urejena površina"));

    selectElement(SketchElementKind::text, 0);
    edit().updateSelectedText(QStringLiteral("\n"));
    EXPECT_EQ(revision(), 1);
    edit().updateSelectedText(QString(130, u't') + QStringLiteral(" "));
    EXPECT_EQ(document().textNotes.first().text, QString(120, u't'));
    EXPECT_EQ(edit().changes().first().label, QStringLiteral("Urejen zapis"));
}

TEST_F(ViewerEditElementsTest, EditsOfAnotherKindThanTheSelectionDoNothing)
{
    selectElement(SketchElementKind::text, 0);
    // Read after selecting, so that the comparison covers just the signals of the three edits
    // below.
    const int before = notifications;

    EXPECT_FALSE(edit().updateSelectedLine({ .valueMm = 10 }));
    edit().updateSelectedArea(QStringLiteral("Kopalnica"));
    edit().updateSelectedMarker(SketchMarkerKind::point, QStringLiteral("A"), {}, SketchMarkerSymbol::pin);

    EXPECT_EQ(revision(), 0);
    EXPECT_EQ(notifications, before);
}

// The first two calls are refused quietly: marker 0 has no target for a photo link, and the note
// symbol needs a note that is not blank. The third succeeds with "Zapri", trimming the note and
// cutting the 55-letter label to 50.
TEST_F(ViewerEditElementsTest, MarkerEditsRefuseForbiddenSymbolsAndKeepTheTarget)
{
    selectElement(SketchElementKind::marker, 0);
    edit().updateSelectedMarker(SketchMarkerKind::detail, QStringLiteral("Ventil"), {}, SketchMarkerSymbol::photoLink);
    edit().updateSelectedMarker(
        SketchMarkerKind::detail, QStringLiteral("Ventil"), QStringLiteral(" "), SketchMarkerSymbol::note);
    EXPECT_EQ(revision(), 0);

    edit().updateSelectedMarker(
        SketchMarkerKind::detail, QString(55, u'v'), QStringLiteral(" Zapri "), SketchMarkerSymbol::note);
    const SketchMarker &marker = document().markers.first();
    EXPECT_EQ(marker.kind, SketchMarkerKind::detail);
    EXPECT_EQ(marker.label, QString(50, u'v'));
    EXPECT_EQ(marker.note, QStringLiteral("Zapri"));
    EXPECT_EQ(marker.symbol, SketchMarkerSymbol::note);
    EXPECT_EQ(edit().changes().first().label, QStringLiteral("Urejena oznaka"));

    // A photo link keeps its target, which only the photo-link symbol may carry.
    selectElement(SketchElementKind::marker, 1);
    // The method has no parameter for the target, so a pin would be left carrying capture-2. That
    // raises an error instead of silently dropping the target, and the revision stays at 1 from
    // the edit of marker 0.
    EXPECT_THROW(edit().updateSelectedMarker(SketchMarkerKind::point, QStringLiteral("B"), {}, SketchMarkerSymbol::pin),
        FormatException);
    EXPECT_EQ(document().markers.at(1).symbol, SketchMarkerSymbol::photoLink);
    EXPECT_EQ(revision(), 1);
}

// A hidden or unknown destination is ignored without an error. A successful move changes the
// element's layerId but not its place in its list, so the selection still fits afterwards.
TEST_F(ViewerEditElementsTest, AnElementMovesOnlyToAVisibleUnlockedLayer)
{
    const struct
    {
        SketchElementKind kind;
        const char *label;
    } rows[] = {
        { SketchElementKind::line, "Črta prestavljena na sloj" },
        { SketchElementKind::area, "Površina prestavljena na sloj" },
        { SketchElementKind::text, "Zapis prestavljen na sloj" },
        { SketchElementKind::marker, "Oznaka prestavljena na sloj" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.label);
        start(elementDocument());
        selectElement(row.kind, 0);

        edit().setSelectedLayer(QStringLiteral("layer-hidden"));
        edit().setSelectedLayer(QStringLiteral("layer-missing"));
        EXPECT_EQ(revision(), 0);

        edit().setSelectedLayer(QStringLiteral("layer-b"));
        EXPECT_EQ(revision(), 1);
        EXPECT_EQ(edit().changes().first().label, QString::fromUtf8(row.label));
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // argument.
        EXPECT_EQ(edit().selection(), (SketchSelection { row.kind, 0 }));
    }
    // This reads the document left by the last row of the table, so the marker row has to stay
    // last.
    EXPECT_EQ(document().markers.first().layerId, QStringLiteral("layer-b"));
}

// The area takes its scale from line-bt, so scale and reference must go together with the line;
// otherwise the area would point at an id that no longer exists. The single notification and the
// single undo show that both changes form one step.
TEST_F(ViewerEditElementsTest, DeletingAReferenceLineUncalibratesItsAreaInTheSameUndoStep)
{
    selectElement(SketchElementKind::line, 1);
    const int before = notifications;

    ASSERT_TRUE(edit().removeSelected());

    EXPECT_EQ(notifications, before + 1);
    EXPECT_EQ(edit().selection(), std::nullopt);
    EXPECT_EQ(document().lines.size(), 1);
    EXPECT_FALSE(document().areas.first().scaleMmPerNormalizedUnit.has_value());
    EXPECT_FALSE(document().areas.first().referenceLineId.has_value());
    EXPECT_EQ(edit().changes().first().label, QStringLiteral("Izbrisana merilna črta"));

    edit().undo();
    EXPECT_EQ(
        ViewerEditController::contentSignature(document()), ViewerEditController::contentSignature(elementDocument()));
    // The undo brings the line back but not the selection, so there is nothing to remove.
    EXPECT_FALSE(edit().removeSelected());
}

// The layer is locked after the selection is made, and the selection survives. The refusals below
// therefore come from the lock and not from an empty selection.
TEST_F(ViewerEditElementsTest, NothingOnALockedLayerCanBeEditedOrDeleted)
{
    selectElement(SketchElementKind::area, 0);
    edit().updateLayer(QString(kDefaultSketchLayerId), { .isLocked = true });
    ASSERT_EQ(edit().selection(), (SketchSelection { SketchElementKind::area, 0 }));
    // Locking is an edit that raises the revision itself, so the reference value is read after it.
    const qint64 lockedAt = revision();

    EXPECT_FALSE(edit().removeSelected());
    edit().updateSelectedArea(QStringLiteral("Hodnik"));
    edit().setSelectedLayer(QStringLiteral("layer-b"));

    EXPECT_EQ(revision(), lockedAt);
}
