/*
 * Applies small edits to a valid document and checks which message validate() gives, if any. For
 * each table row the loop builds a fresh base document, runs the row's edit on it and compares the
 * text of the caught FormatException with the expected message. Since the base document passes, a
 * failure comes from the row's own edit. Rows that break two rules at once fix the order in which
 * the rules are checked. A separate test covers the normalization of custom colours.
 */
#include "contract/measurement_document.h"
#include "contract/model_errors.h"
#include "tests/contract/contract_test_support.h"
#include "tests/support/measurement_fixtures.h"

#include <gtest/gtest.h>

#include <functional>

using namespace fixtures;

namespace {

using contract_test::kNaN;

// A valid document with one element of each kind on the default layer.
MeasurementDocument baseDocument()
{
    // The order matters to the table: lines[0] is measured and lines[1] is pending, so rows can
    // break the rules of either state by index.
    MeasurementDocument document = emptyDocument();
    document.lines = {measuredLine(QStringLiteral("line-1")), pendingLine(QStringLiteral("line-2"))};
    document.textNotes = {textNote(QStringLiteral("note-1"))};
    document.markers = {marker(QStringLiteral("marker-1"))};
    document.areas = {area(QStringLiteral("area-1"))};
    return document;
}

// One row of the table. The edit works in place on a fresh base document, the message is compared
// as a whole, and the name is printed when the comparison fails.
struct Case
{
    const char *name;
    std::function<void(MeasurementDocument &)> change;
    const char *message; // nullptr: the document stays valid
};

// Turns the outcome of validate() into a string: the exception's message, or an empty string when
// nothing is thrown. Other exception types are not caught here, so they fail the test instead of
// passing as a validation message.
QString validationMessageOf(const MeasurementDocument &document)
{
    try {
        document.validate();
    } catch (const FormatException &error) {
        return error.message();
    }
    return {};
}

// Returns a reference so that edits reach the document. The non-const index first detaches the
// list if its data is shared, which keeps the edit out of other copies.
MeasurementLine &line1(MeasurementDocument &d) { return d.lines[0]; }

// Puts the end of line-1 and the start of line-2 on the same node, both at y 0.1. The x of the
// second point is a parameter so that rows can probe the tolerance: a gap of 5e-10 still counts as
// the same position, a gap of 2e-9 does not.
void linkEnds(MeasurementDocument &d, double secondStartX)
{
    d.lines[0].end = {0.5, 0.1};
    d.lines[0].endNodeId = QStringLiteral("node-a");
    d.lines[1].start = {secondStartX, 0.1};
    d.lines[1].startNodeId = QStringLiteral("node-a");
}

QList<SketchLayer> numberedLayers(int count)
{
    // The default layer counts towards the total, so the loop starts at 1: a count of 32 gives the
    // default layer plus layer-1 to layer-31. It also keeps the active layer id valid, and the
    // numbered ids and names avoid the duplicate rule.
    QList<SketchLayer> layers{defaultSketchLayer()};
    for (int i = 1; i < count; ++i)
        layers.append(layer(QStringLiteral("layer-%1").arg(i), QStringLiteral("Sloj %1").arg(i)));
    return layers;
}

// Many limits are tested from both sides: 32 layers pass and 33 fail, a stroke width of 8 passes
// and 8.0001 fails, an overshoot of 24 passes and 24.5 fails. The blank capture id contains
// U+FEFF, which QString::trimmed() does not remove, so trimming alone would not find it blank.
// Audit entries may share a time, as in 0, 0, 10, but may not go back.
const Case kCases[] = {
    {"base document", [](MeasurementDocument &) {}, nullptr},

    // Metadata.
    {"blank capture id", [](auto &d) { d.captureId = QStringLiteral(" \uFEFF"); }, "Measurement document metadata is invalid."},
    {"negative revision", [](auto &d) { d.revision = -1; }, "Measurement document metadata is invalid."},
    {"extension width at bound", [](auto &d) { d.dimensionExtensionWidthScale = 1.5; }, nullptr},
    {"extension width past bound", [](auto &d) { d.dimensionExtensionWidthScale = 0.34; }, "Measurement document metadata is invalid."},
    {"extension opacity not a number", [](auto &d) { d.dimensionExtensionOpacity = kNaN; }, "Measurement document metadata is invalid."},
    {"extension overshoot 24", [](auto &d) { d.dimensionExtensionOvershoot = 24; }, nullptr},
    {"extension overshoot 24.5", [](auto &d) { d.dimensionExtensionOvershoot = 24.5; }, "Measurement document metadata is invalid."},
    {"extension gap below zero", [](auto &d) { d.dimensionExtensionGap = -0.1; }, "Measurement document metadata is invalid."},

    // Layers.
    {"32 layers", [](auto &d) { d.layers = numberedLayers(32); }, nullptr},
    {"33 layers", [](auto &d) { d.layers = numberedLayers(33); }, "A measurement document needs layers."},
    {"no layer", [](auto &d) { d.layers.clear(); }, "A measurement document needs layers."},
    {"layer opacity 0.15", [](auto &d) { d.layers[0].opacity = 0.15; }, nullptr},
    {"layer opacity 0.1", [](auto &d) { d.layers[0].opacity = 0.1; }, "A sketch layer is invalid."},
    {"layer name of 41 characters", [](auto &d) { d.layers[0].name = QString(41, u'x'); }, "A sketch layer is invalid."},
    {"layer id of 81 characters", [](auto &d) { d.layers.append(layer(QString(81, u'x'), QStringLiteral("Drugi"))); }, "A sketch layer is invalid."},
    {"custom colour normalizable", [](auto &d) { d.layers[0].customColorHex = QStringLiteral(" #a1b2c3 "); }, nullptr},
    {"custom colour of five digits", [](auto &d) { d.layers[0].customColorHex = QStringLiteral("#A1B2C"); }, "Sketch layer custom color is invalid."},
    {"layer names differing in case and blanks",
     [](auto &d) {
         // The ids differ, so the names alone can clash. They are compared without case and outer
         // blanks, which makes "Stene" and " stene " the same.
         d.layers.append(layer(QStringLiteral("a"), QStringLiteral("Stene")));
         d.layers.append(layer(QStringLiteral("b"), QStringLiteral(" stene ")));
     },
     "Duplicate sketch layer id or name."},
    {"layer names differing in Slovene case",
     [](auto &d) {
         // Case has to be ignored for letters outside ASCII too; folding only A to Z would let
         // these two names pass as different.
         d.layers.append(layer(QStringLiteral("a"), QStringLiteral("ČŠŽ")));
         d.layers.append(layer(QStringLiteral("b"), QStringLiteral("čšž")));
     },
     "Duplicate sketch layer id or name."},
    {"layer ids equal", [](auto &d) { d.layers.append(layer(QStringLiteral("layer-dimensions"), QStringLiteral("Drugi"))); }, "Duplicate sketch layer id or name."},
    {"layer ids differing in case", [](auto &d) { d.layers.append(layer(QStringLiteral("LAYER-DIMENSIONS"), QStringLiteral("Drugi"))); }, nullptr},
    {"layer id equal to an element id", [](auto &d) { d.layers.append(layer(QStringLiteral("line-1"), QStringLiteral("Drugi"))); }, nullptr},
    {"unknown active layer", [](auto &d) { d.activeLayerId = QStringLiteral("other"); }, "The active sketch layer is unknown."},

    // Lines.
    {"line on unknown layer", [](auto &d) { line1(d).layerId = QStringLiteral("other"); }, "A line references an unknown layer."},
    {"blank line layer", [](auto &d) { line1(d).layerId = QStringLiteral(" "); }, "A measurement line is invalid."},
    {"line and marker share an id", [](auto &d) { d.markers[0].id = QStringLiteral("line-1"); }, "Duplicate sketch element id."},
    {"note and area share an id", [](auto &d) { d.areas[0].id = QStringLiteral("note-1"); }, "Duplicate sketch element id."},
    {"element ids differing in case", [](auto &d) { d.markers[0].id = QStringLiteral("LINE-1"); }, nullptr},
    {"stroke width 8", [](auto &d) { line1(d).strokeWidth = 8; }, nullptr},
    {"stroke width 8.0001", [](auto &d) { line1(d).strokeWidth = 8.0001; }, "A measurement line is invalid."},
    {"label scale 0.59", [](auto &d) { line1(d).labelScale = 0.59; }, "A measurement line is invalid."},
    {"label offset -0.42", [](auto &d) { line1(d).labelOffsetAlong = -0.42; }, nullptr},
    {"label offset 0.43", [](auto &d) { line1(d).labelOffsetAlong = 0.43; }, "A measurement line is invalid."},
    {"value zero", [](auto &d) { line1(d).valueMm = 0.0; }, "A measurement line is invalid."},
    {"value without unit", [](auto &d) { line1(d).displayUnit.reset(); }, "A measurement line is invalid."},
    {"approximate pending line", [](auto &d) { d.lines[1].isApproximate = true; }, "A measurement line is invalid."},
    {"laser reference on manual value", [](auto &d) { line1(d).laserReference = MeasurementLaserReference::front; }, "A measurement line is invalid."},
    {"laser reference on bluetooth value",
     [](auto &d) {
         // The base line holds a manual value, on which a laser reference is rejected. Changing
         // the source is what makes this row valid.
         line1(d).source = MeasurementSource::bluetooth;
         line1(d).laserReference = MeasurementLaserReference::front;
     },
     nullptr},
    {"blank node id", [](auto &d) { line1(d).startNodeId = QStringLiteral(""); }, "A measurement line is invalid."},
    {"one anchor only", [](auto &d) { line1(d).dimensionStartAnchor = NormalizedPoint{0.1, 0.2}; }, "A measurement line is invalid."},
    {"orthogonal line off its axis by 5e-7",
     [](auto &d) {
         // The ends differ in y by 0.0000005, which the axis check tolerates as rounding noise.
         line1(d).start = {0.1, 0.5};
         line1(d).end = {0.9, 0.5000005};
         line1(d).isOrthogonalDimension = true;
     },
     nullptr},
    {"orthogonal line that is slanted",
     [](auto &d) {
         // The ends differ by 0.8 in x and 0.1 in y, so the line follows neither axis and the
         // orthogonal flag is refused.
         line1(d).start = {0.1, 0.5};
         line1(d).end = {0.9, 0.6};
         line1(d).isOrthogonalDimension = true;
     },
     "A measurement line is invalid."},
    {"end outside the image", [](auto &d) { line1(d).end = {1.0001, 0.5}; }, "Normalized coordinates must be finite values between 0 and 1."},
    {"anchor not a number",
     [](auto &d) {
         // Both anchors are set, since a single one would already fail as an invalid line. NaN
         // compares false with both 0 and 1, so a check that only looks for values below or above
         // the range would miss it.
         line1(d).dimensionStartAnchor = NormalizedPoint{kNaN, 0.2};
         line1(d).dimensionEndAnchor = NormalizedPoint{0.5, 0.2};
     },
     "Normalized coordinates must be finite values between 0 and 1."},
    {"appearance out of range", [](auto &d) { line1(d).appearance = SketchLineAppearance{.widthScale = 2.01}; }, "Videz črte ni veljaven."},

    // Linked ends.
    {"linked ends 5e-10 apart", [](auto &d) { linkEnds(d, 0.5 + 5e-10); }, nullptr},
    {"linked ends 2e-9 apart", [](auto &d) { linkEnds(d, 0.5 + 2e-9); }, "Linked polyline endpoints must share the same position."},
    {"one line's own ends on one node",
     [](auto &d) {
         // Ends are compared by node, not by line, so the two ends of a single line must coincide
         // as well once they name the same node.
         line1(d).startNodeId = QStringLiteral("loop");
         line1(d).endNodeId = QStringLiteral("loop");
     },
     "Linked polyline endpoints must share the same position."},
    {"aligned dimension compares its anchor",
     [](auto &d) {
         linkEnds(d, 0.5);
         // The drawn end moves away, its anchor stays on the shared node.
         line1(d).end = {0.5, 0.3};
         // Both drawn ends now lie at y 0.3, so the line stays parallel to its anchors at y 0.1.
         line1(d).start = {0.1, 0.3};
         line1(d).dimensionStartAnchor = NormalizedPoint{0.1, 0.1};
         // This anchor equals the start of line-2 at (0.5, 0.1) and is the point compared. The
         // drawn end is 0.2 away and would fail if it were used.
         line1(d).dimensionEndAnchor = NormalizedPoint{0.5, 0.1};
     },
     nullptr},
    {"aligned dimension whose anchor is elsewhere",
     [](auto &d) {
         // The opposite case: the drawn end still matches line-2 exactly.
         linkEnds(d, 0.5);
         line1(d).dimensionStartAnchor = NormalizedPoint{0.1, 0.1};
         // The anchor is 0.1 off the shared node, and that decides the result although the drawn
         // ends meet.
         line1(d).dimensionEndAnchor = NormalizedPoint{0.5, 0.2};
     },
     "Linked polyline endpoints must share the same position."},
    {"blank locked node", [](auto &d) { d.lockedNodeIds = {QStringLiteral("\t")}; }, "A locked sketch anchor is invalid."},

    // History and device.
    {"chronological history",
     [](auto &d) { line1(d).history = {auditEntry(0), auditEntry(0), auditEntry(10)}; },
     nullptr},
    {"history going back in time",
     [](auto &d) { line1(d).history = {auditEntry(10), auditEntry(5)}; },
     "Measurement audit entries must be chronological."},
    {"audit entry with part of the previous value",
     [](auto &d) {
         MeasurementAuditEntry entry = auditEntry(0);
         // Sets a single part of the previous value; an entry that describes its previous value
         // incompletely is rejected.
         entry.previousValueMm = 900;
         line1(d).history = {entry};
     },
     "A measurement audit entry is invalid."},
    {"audit entry with a blank label",
     [](auto &d) {
         MeasurementAuditEntry entry = auditEntry(0);
         // Blanks alone do not count as a label, even though the string is not empty.
         entry.inputLabel = QStringLiteral("  ");
         line1(d).history = {entry};
     },
     "A measurement audit entry is invalid."},
    {"device on a manual entry",
     [](auto &d) {
         MeasurementAuditEntry entry = auditEntry(0);
         // The entry's source is left as the fixture set it, and a device is refused there. The
         // device rows below switch to bluetooth first.
         entry.device = device(QStringLiteral("Leica"), QStringLiteral("X4"));
         line1(d).history = {entry};
     },
     "A measurement audit entry is invalid."},
    {"device model with an inner tab",
     [](auto &d) {
         MeasurementAuditEntry entry = auditEntry(0);
         // Without this the entry itself would be rejected, and the rule for the device's own text
         // would not be the one reported.
         entry.source = MeasurementSource::bluetooth;
         // A tab between other characters survives trimming, so it is found and refused.
         entry.device = device(QStringLiteral("Leica"), QStringLiteral("Disto\tX4"));
         line1(d).history = {entry};
     },
     "Measurement device metadata is invalid."},
    {"device model with a trailing tab",
     [](auto &d) {
         MeasurementAuditEntry entry = auditEntry(0);
         entry.source = MeasurementSource::bluetooth;
         // Here the tab is at the end, where trimming removes it, so the same character does no
         // harm.
         entry.device = device(QStringLiteral("Leica"), QStringLiteral("Disto X4\t"));
         line1(d).history = {entry};
     },
     nullptr},
    {"device label over 120 characters",
     [](auto &d) {
         MeasurementAuditEntry entry = auditEntry(0);
         entry.source = MeasurementSource::bluetooth;
         // The label joins both parts with a space: 80 + 1 + 40 = 121 characters, one over the
         // limit, although the parts alone add up to exactly 120.
         entry.device = device(QString(80, u'a'), QString(40, u'b'));
         line1(d).history = {entry};
     },
     "Measurement device metadata is invalid."},

    // Notes.
    {"note of 120 characters in blanks", [](auto &d) { d.textNotes[0].text = QStringLiteral("  ") + QString(120, u'n') + QStringLiteral("\n"); }, nullptr},
    {"note of 121 characters", [](auto &d) { d.textNotes[0].text = QString(121, u'n'); }, "A text note is invalid."},
    {"note on unknown layer", [](auto &d) { d.textNotes[0].layerId = QStringLiteral("x"); }, "A note references an unknown layer."},

    // Markers.
    {"marker with empty label", [](auto &d) { d.markers[0].label.clear(); }, nullptr},
    {"note symbol with a blank note",
     [](auto &d) {
         d.markers[0].symbol = SketchMarkerSymbol::note;
         // A marker with the note symbol needs real text, and three spaces count as blank.
         d.markers[0].note = QStringLiteral("   ");
     },
     "A marker is invalid."},
    {"photo link without target", [](auto &d) { d.markers[0].symbol = SketchMarkerSymbol::photoLink; }, "A marker is invalid."},
    {"pin with target", [](auto &d) { d.markers[0].targetCaptureId = QStringLiteral("capture-2"); }, "A marker is invalid."},
    {"photo link with target",
     [](auto &d) {
         // Symbol and target belong together. The rows above show that a photoLink without a
         // target and a pin with one are both refused.
         d.markers[0].symbol = SketchMarkerSymbol::photoLink;
         d.markers[0].targetCaptureId = QStringLiteral("capture-2");
     },
     nullptr},
    {"marker label of 51 characters", [](auto &d) { d.markers[0].label = QString(51, u'l'); }, "A marker is invalid."},
    {"marker on unknown layer", [](auto &d) { d.markers[0].layerId = QStringLiteral("x"); }, "A marker references an unknown layer."},
    {"marker outside the image", [](auto &d) { d.markers[0].position = {-0.01, 0.5}; }, "Normalized coordinates must be finite values between 0 and 1."},

    // Areas.
    {"area with two points", [](auto &d) { d.areas[0].points.removeLast(); }, "A sketch area is invalid."},
    {"area with 51 points", [](auto &d) { d.areas[0].points = QList<NormalizedPoint>(51, NormalizedPoint{0.5, 0.5}); }, "A sketch area is invalid."},
    {"area with a scale but no reference", [](auto &d) { d.areas[0].scaleMmPerNormalizedUnit = 1000; }, "A sketch area is invalid."},
    {"area referring to a missing line",
     [](auto &d) {
         // Scale and reference are both set, so the calibration is complete and the check gets as
         // far as looking up the line.
         d.areas[0].scaleMmPerNormalizedUnit = 1000;
         d.areas[0].referenceLineId = QStringLiteral("missing");
     },
     "An area references an unknown line."},
    {"calibrated area",
     [](auto &d) {
         d.areas[0].scaleMmPerNormalizedUnit = 1000;
         // Names a line that exists in the base document, so the pair is complete and the lookup
         // succeeds.
         d.areas[0].referenceLineId = QStringLiteral("line-1");
     },
     nullptr},
    {"area on unknown layer", [](auto &d) { d.areas[0].layerId = QStringLiteral("x"); }, "An area references an unknown layer."},
    {"area corner outside", [](auto &d) { d.areas[0].points[2] = {0.5, 1.5}; }, "Normalized coordinates must be finite values between 0 and 1."},

    // The first failing rule decides.
    {"metadata before layers",
     [](auto &d) {
         // Both edits break a rule; the metadata message shows that the missing layers are not
         // reached.
         d.revision = -1;
         d.layers.clear();
     },
     "Measurement document metadata is invalid."},
    {"lines before notes",
     [](auto &d) {
         // The note is edited before the line, yet the line is reported, so the order comes from
         // validate() and not from the edits.
         d.textNotes[0].layerId = QStringLiteral("x");
         line1(d).layerId = QStringLiteral("x");
     },
     "A line references an unknown layer."},
};

} // namespace

TEST(MeasurementDocumentValidation, EachDocumentFailsWithItsFirstBrokenRule)
{
    for (const Case &c : kCases) {
        // Built anew for each row, so that edits do not pile up from one row to the next.
        MeasurementDocument document = baseDocument();
        c.change(document);
        // The text is decoded as UTF-8 because one message contains "č". A null message becomes a
        // null QString, which compares equal to the empty string returned for a valid document.
        const QString expected = c.message ? QString::fromUtf8(c.message) : QString();
        // A mismatch does not stop the loop, so one run reports all failing rows by name.
        EXPECT_EQ(validationMessageOf(document), expected) << c.name;
    }
}

TEST(MeasurementDocumentValidation, NormalizesCustomColours)
{
    // No custom colour is a normal state and passes through without an error.
    EXPECT_EQ(normalizeSketchColorHex(std::nullopt), std::nullopt);
    // Outer blanks are removed and the digits become upper case. A layer may hold the raw form,
    // since validate() accepts any text that can be normalized.
    EXPECT_EQ(normalizeSketchColorHex(QStringLiteral(" #a1b2c3\n")), QStringLiteral("#A1B2C3"));
    // The leading # is required and is not added for the caller.
    EXPECT_THROW(normalizeSketchColorHex(QStringLiteral("a1b2c3")), FormatException);
    EXPECT_THROW(normalizeSketchColorHex(QStringLiteral("#a1b2c3d")), FormatException);
}
