/*
 * Checks the JSON form of a measurement document in both directions. One document is built in
 * memory with values away from the defaults and compared with a literal text, and that same text
 * is read back and must be written again unchanged. The text is also the starting point for the
 * malformed cases, which alter one place in a fresh copy and compare the reader's error message. A
 * second, older-style text is read under schema numbers 1 to 7 to show which parts each number
 * lets through. The builders, the literal text and the line index constants depend on each other,
 * so a change to one usually needs a change to the others.
 */
#include "tests/support/scoped_environment.h"
#include "contract/measurement_document.h"
#include "contract/model_errors.h"
#include "tests/contract/contract_test_support.h"
#include "tests/support/measurement_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <functional>
#include <limits>

namespace {

using Json = nlohmann::ordered_json;

// --- The full schema 7 document --------------------------------------------------------------

MeasurementLine measuredLineWithHistory()
{
    // This line carries the optional members that the other lines leave out, such as
    // isApproximate, laserReference, a filled history and an appearance. Its end point (0.5, 0.3)
    // matters beyond this line: it is the position of node n2, which the aligned dimension line
    // shares.
    MeasurementLine line = fixtures::measuredLine(QStringLiteral("line-measured"), {0.1, 0.3}, {0.5, 0.3}, 2450.5);
    line.displayUnit = MeasurementUnit::centimeter;
    line.source = MeasurementSource::bluetooth;
    line.laserReference = MeasurementLaserReference::rear;
    line.isApproximate = true;

    // The entry lies 60 seconds after the first one, which gives 07:09:09 after 07:08:09 in the
    // expected text. Its new value 2450.5 is the value the line itself holds.
    MeasurementAuditEntry changed = fixtures::auditEntry(60, 2450.5);
    changed.action = MeasurementAuditAction::changed;
    // The previous values repeat what the first entry assigned: 2400 in millimetres, entered
    // manually. Once a previous value is present its unit is required too; a malformed case
    // removes previousDisplayUnit from this entry and is refused, while the first entry writes all
    // three as null.
    changed.previousValueMm = 2400;
    changed.previousDisplayUnit = MeasurementUnit::millimeter;
    changed.previousSource = MeasurementSource::manual;
    changed.displayUnit = MeasurementUnit::centimeter;
    changed.source = MeasurementSource::bluetooth;
    changed.device = fixtures::device(QStringLiteral("Merilnik"), QStringLiteral("LX 40"));
    // Oldest entry first. The reader refuses a history whose times run backwards, so a new entry
    // has to go in at its place in time.
    line.history = {fixtures::auditEntry(0, 2400), changed};

    // The style values differ from what a measured line gets by default (teal, solid, width 3,
    // label scale 1), so a member that is lost on the way shows up as a difference instead of
    // being hidden by its default.
    line.color = SketchLineColor::green;
    line.pattern = SketchLinePattern::dashed;
    line.strokeWidth = 4.5;
    line.labelScale = 1.25;
    // An optional member: the expected style of this line holds the key, and the styles of the
    // other lines do not.
    line.labelOffsetAlong = 0.2;
    line.isLocked = true;
    line.useLayerColor = true;
    line.layerId = QStringLiteral("layer-walls");
    // Both ends are tied to nodes. As this is no dimension line with anchors, the ids belong to
    // the drawn start and end and are written directly on the line.
    line.startNodeId = QStringLiteral("n1");
    line.endNodeId = QStringLiteral("n2");

    // An appearance with all its members filled. Its style, extension pattern and extension gap
    // are optional and are left out of the JSON when unset, as the test of the empty appearance
    // near the end shows.
    SketchLineAppearance appearance;
    appearance.lineVisualStyle = SketchLineVisualStyle::surveyTarget;
    appearance.endpointScale = 1.5;
    appearance.widthScale = 0.8;
    appearance.extensionPattern = SketchLinePattern::dashed;
    // Zero is chosen on purpose as a set value: it must be written as 0.0 and read back as zero,
    // and must not be taken for a gap that was never given.
    appearance.extensionGap = 0;
    appearance.manualDecoration = SketchManualLineDecoration::crossHatch;
    appearance.manualDecorationScale = 1.2;
    line.appearance = appearance;
    return line;
}

// A dimension line drawn at y 0.8 that measures between anchors at y 0.7 and 0.75, so the drawn
// points and the anchors cannot be confused in the output.
MeasurementLine orthogonalDimensionLine()
{
    MeasurementLine line = fixtures::measuredLine(QStringLiteral("line-ortho"), {0.1, 0.8}, {0.6, 0.8}, 3000);
    // The flag decides how anchors are stored. With it they go under dimensionAnchors and the node
    // ids stay on the line; without it they go under alignedDimensionAnchors and take the node ids
    // with them. Anchors under dimensionAnchors on a line without the flag are refused by the
    // reader.
    line.isOrthogonalDimension = true;
    line.dimensionStartAnchor = NormalizedPoint{0.1, 0.7};
    line.dimensionEndAnchor = NormalizedPoint{0.6, 0.75};
    line.startNodeId = QStringLiteral("n3");
    line.endNodeId = QStringLiteral("n4");
    // Visibility is written when it is false. The three visible lines have no isVisible key in
    // their style, and reading a line without the key gives a visible one.
    line.isVisible = false;
    return line;
}

// Starts at node n2, where the measured line ends: its anchor, not its drawn end, sits there.
MeasurementLine alignedDimensionLine()
{
    // The drawn line is the anchor line shifted by 0.02 to the right and 0.02 up the y values:
    // (0.5, 0.3) becomes (0.52, 0.28) and (0.7, 0.5) becomes (0.72, 0.48).
    MeasurementLine line = fixtures::measuredLine(QStringLiteral("line-aligned"), {0.52, 0.28}, {0.72, 0.48}, 1500);
    line.dimensionStartAnchor = NormalizedPoint{0.5, 0.3};
    line.dimensionEndAnchor = NormalizedPoint{0.7, 0.5};
    // In the JSON this id is written inside alignedDimensionAnchors, and the startNodeId of the
    // line itself is null. Node n2 must lie at one position for all lines that use it, so this
    // anchor has to equal the end (0.5, 0.3) of the measured line; a start x of 0.51 is refused.
    line.startNodeId = QStringLiteral("n2");
    line.endNodeId = QStringLiteral("n5");
    return line;
}

// The two markers cover opposite halves of the optional members. The first has a note and keeps
// the default pin symbol, so a note but no symbol is written; the second has a symbol and a target
// but no note.
QList<SketchMarker> markers()
{
    SketchMarker pin = fixtures::marker(QStringLiteral("marker-pin"));
    pin.kind = SketchMarkerKind::warning;
    pin.note = QStringLiteral("Preveri vtičnico");
    pin.layerId = QStringLiteral("layer-walls");

    SketchMarker link = fixtures::marker(QStringLiteral("marker-link"));
    link.position = {0.8, 0.2};
    link.label = QStringLiteral("Kuhinja – pogled 2");
    link.kind = SketchMarkerKind::detail;
    link.symbol = SketchMarkerSymbol::photoLink;
    // A photo link needs its target: the same marker without targetCaptureId is refused as
    // invalid.
    link.targetCaptureId = QStringLiteral("capture-2");
    return {pin, link};
}

// One area with a scale and one without. The second still writes scaleMmPerNormalizedUnit and
// referenceLineId, both as null, unlike the optional marker members, which are left out.
QList<SketchArea> areas()
{
    SketchArea calibrated = fixtures::area(QStringLiteral("area-kitchen"));
    calibrated.scaleMmPerNormalizedUnit = 1234.5;
    // Must be the id of a line in the same document, or validation refuses the area. It also
    // depends on the scale above: an area read without a scale loses its reference.
    calibrated.referenceLineId = QStringLiteral("line-measured");
    calibrated.layerId = QStringLiteral("layer-walls");

    SketchArea plain = fixtures::area(QStringLiteral("area-pantry"));
    plain.label = QStringLiteral("Shramba");
    plain.points = {{0.7, 0.7}, {0.9, 0.7}, {0.9, 0.9}, {0.7, 0.9}};
    return {calibrated, plain};
}

// Puts the parts together into a document that has to pass validate(), so ids must be unique
// across elements, and the layers, lines and nodes named by the parts must agree with each other.
MeasurementDocument fullDocument()
{
    // The extra 10,250 microseconds are 10.25 ms, so the time is written as 09.010250 with six
    // decimals. The audit times fall on whole seconds and are written with three, as 09.000, so
    // both lengths occur in the expected text.
    MeasurementDocument document = MeasurementDocument::create(
        QStringLiteral("capture-1"), 12,
        Timestamp::fromMicrosecondsSinceEpoch(fixtures::fixedTime().microsecondsSinceEpoch() + 10'250));
    // The elements above refer to this layer by its id. Its name must differ from the default
    // layer's name, and the comparison ignores case and surrounding spaces: " dimenzije " counts
    // as a duplicate of "Dimenzije".
    SketchLayer walls = fixtures::layer(QStringLiteral("layer-walls"), QStringLiteral("Stene"));
    walls.color = SketchLineColor::red;
    walls.customColorHex = QStringLiteral("#1A2B3C");
    walls.opacity = 0.5;
    // Elements that set no layer of their own sit on layer-dimensions, the id of the default
    // layer, so that layer has to be in the list as well.
    document.layers = {defaultSketchLayer(), walls};
    document.activeLayerId = walls.id;

    // The order is relied on: the constants kPending to kAligned and the read-back test address
    // these lines by their index, 0 to 3.
    document.lines = {fixtures::pendingLine(QStringLiteral("line-pending")), measuredLineWithHistory(),
                      orthogonalDimensionLine(), alignedDimensionLine()};
    document.textNotes = {fixtures::textNote(QStringLiteral("note-1"), QStringLiteral("Okno nad pultom"))};
    document.markers = markers();
    document.areas = areas();

    // The settings from here on are moved away from their defaults because, apart from
    // lineVisualStyle, those at their default are not written at all. A setting left at its
    // default would be absent from the expected text and its key and place would go unchecked.
    document.lineVisualStyle = SketchLineVisualStyle::architectural;
    document.showMeasurementUnits = false;
    document.dimensionExtensionPattern = SketchLinePattern::dashed;
    document.dimensionExtensionWidthScale = 0.9;
    document.dimensionExtensionOpacity = 0.8;
    document.dimensionExtensionGap = 2;
    document.dimensionExtensionOvershoot = 12;
    // Given as n3 before n1 and expected as n1 before n3: the ids are held in a set, which has no
    // order, so the writer has to sort them to give the same text each time.
    document.lockedNodeIds = {QStringLiteral("n3"), QStringLiteral("n1")};
    return document;
}

// The exact output of dump(2): two-space indents, keys in the order they are written, and whole
// floating-point numbers with a decimal, such as 2400.0. Spaces and key order count, because the
// comparison is made on text. The malformed cases also reach into it by key and index, so an entry
// that is moved or removed here can break cases far below.
const char *const kFullDocumentJson = R"json({
  "schemaVersion": 7,
  "captureId": "capture-1",
  "revision": 12,
  "updatedAt": "2024-03-05T07:08:09.010250Z",
  "lines": [
    {
      "id": "line-pending",
      "type": "dimensionLine",
      "start": {
        "x": 0.1,
        "y": 0.2
      },
      "end": {
        "x": 0.5,
        "y": 0.2
      },
      "startNodeId": null,
      "endNodeId": null,
      "layerId": "layer-dimensions",
      "valueMm": null,
      "displayUnit": null,
      "source": null,
      "history": [],
      "style": {
        "color": "amber",
        "pattern": "solid",
        "strokeWidth": 3.0,
        "labelScale": 1.0,
        "isLocked": false,
        "useLayerColor": false
      }
    },
    {
      "id": "line-measured",
      "type": "dimensionLine",
      "start": {
        "x": 0.1,
        "y": 0.3
      },
      "end": {
        "x": 0.5,
        "y": 0.3
      },
      "startNodeId": "n1",
      "endNodeId": "n2",
      "layerId": "layer-walls",
      "valueMm": 2450.5,
      "displayUnit": "centimeter",
      "source": "bluetooth",
      "isApproximate": true,
      "laserReference": "rear",
      "history": [
        {
          "occurredAt": "2024-03-05T07:08:09.000Z",
          "action": "assigned",
          "previousValueMm": null,
          "previousDisplayUnit": null,
          "previousSource": null,
          "valueMm": 2400.0,
          "displayUnit": "millimeter",
          "source": "manual",
          "inputLabel": "Zorvel Viewer"
        },
        {
          "occurredAt": "2024-03-05T07:09:09.000Z",
          "action": "changed",
          "previousValueMm": 2400.0,
          "previousDisplayUnit": "millimeter",
          "previousSource": "manual",
          "valueMm": 2450.5,
          "displayUnit": "centimeter",
          "source": "bluetooth",
          "inputLabel": "Zorvel Viewer",
          "device": {
            "kind": "laserDistanceMeter",
            "manufacturer": "Merilnik",
            "model": "LX 40",
            "transport": "bleGatt"
          }
        }
      ],
      "style": {
        "color": "green",
        "pattern": "dashed",
        "strokeWidth": 4.5,
        "appearance": {
          "lineVisualStyle": "surveyTarget",
          "manualDecoration": "crossHatch",
          "manualDecorationScale": 1.2,
          "endpointScale": 1.5,
          "widthScale": 0.8,
          "extensionPattern": "dashed",
          "extensionGap": 0.0
        },
        "labelScale": 1.25,
        "labelOffsetAlong": 0.2,
        "isLocked": true,
        "useLayerColor": true
      }
    },
    {
      "id": "line-ortho",
      "type": "dimensionLine",
      "start": {
        "x": 0.1,
        "y": 0.8
      },
      "end": {
        "x": 0.6,
        "y": 0.8
      },
      "startNodeId": "n3",
      "endNodeId": "n4",
      "layerId": "layer-dimensions",
      "valueMm": 3000.0,
      "displayUnit": "millimeter",
      "source": "manual",
      "dimensionAnchors": {
        "start": {
          "x": 0.1,
          "y": 0.7
        },
        "end": {
          "x": 0.6,
          "y": 0.75
        }
      },
      "history": [],
      "style": {
        "color": "teal",
        "pattern": "solid",
        "strokeWidth": 3.0,
        "labelScale": 1.0,
        "isLocked": false,
        "isVisible": false,
        "useLayerColor": false,
        "isOrthogonalDimension": true
      }
    },
    {
      "id": "line-aligned",
      "type": "dimensionLine",
      "start": {
        "x": 0.52,
        "y": 0.28
      },
      "end": {
        "x": 0.72,
        "y": 0.48
      },
      "startNodeId": null,
      "endNodeId": null,
      "layerId": "layer-dimensions",
      "valueMm": 1500.0,
      "displayUnit": "millimeter",
      "source": "manual",
      "alignedDimensionAnchors": {
        "start": {
          "x": 0.5,
          "y": 0.3
        },
        "end": {
          "x": 0.7,
          "y": 0.5
        },
        "startNodeId": "n2",
        "endNodeId": "n5"
      },
      "history": [],
      "style": {
        "color": "teal",
        "pattern": "solid",
        "strokeWidth": 3.0,
        "labelScale": 1.0,
        "isLocked": false,
        "useLayerColor": false
      }
    }
  ],
  "textNotes": [
    {
      "id": "note-1",
      "type": "textNote",
      "position": {
        "x": 0.3,
        "y": 0.3
      },
      "text": "Okno nad pultom",
      "layerId": "layer-dimensions"
    }
  ],
  "markers": [
    {
      "id": "marker-pin",
      "type": "marker",
      "position": {
        "x": 0.4,
        "y": 0.4
      },
      "label": "Vtičnica",
      "note": "Preveri vtičnico",
      "kind": "warning",
      "layerId": "layer-walls"
    },
    {
      "id": "marker-link",
      "type": "marker",
      "position": {
        "x": 0.8,
        "y": 0.2
      },
      "label": "Kuhinja – pogled 2",
      "kind": "detail",
      "symbol": "photoLink",
      "targetCaptureId": "capture-2",
      "layerId": "layer-dimensions"
    }
  ],
  "areas": [
    {
      "id": "area-kitchen",
      "type": "area",
      "label": "Kuhinja",
      "points": [
        {
          "x": 0.1,
          "y": 0.1
        },
        {
          "x": 0.6,
          "y": 0.1
        },
        {
          "x": 0.6,
          "y": 0.6
        }
      ],
      "scaleMmPerNormalizedUnit": 1234.5,
      "referenceLineId": "line-measured",
      "layerId": "layer-walls"
    },
    {
      "id": "area-pantry",
      "type": "area",
      "label": "Shramba",
      "points": [
        {
          "x": 0.7,
          "y": 0.7
        },
        {
          "x": 0.9,
          "y": 0.7
        },
        {
          "x": 0.9,
          "y": 0.9
        },
        {
          "x": 0.7,
          "y": 0.9
        }
      ],
      "scaleMmPerNormalizedUnit": null,
      "referenceLineId": null,
      "layerId": "layer-dimensions"
    }
  ],
  "layers": [
    {
      "id": "layer-dimensions",
      "name": "Dimenzije",
      "color": "blue",
      "isVisible": true,
      "isLocked": false,
      "opacity": 1.0
    },
    {
      "id": "layer-walls",
      "name": "Stene",
      "color": "red",
      "customColorHex": "#1A2B3C",
      "isVisible": true,
      "isLocked": false,
      "opacity": 0.5
    }
  ],
  "activeLayerId": "layer-walls",
  "lineVisualStyle": "architectural",
  "showMeasurementUnits": false,
  "dimensionExtensionPattern": "dashed",
  "dimensionExtensionWidthScale": 0.9,
  "dimensionExtensionOpacity": 0.8,
  "dimensionExtensionGap": 2.0,
  "dimensionExtensionOvershoot": 12.0,
  "lockedNodeIds": [
    "n1",
    "n3"
  ]
})json";

// --- Helpers -----------------------------------------------------------------------------------

// The message of the format error the reader throws, or a marker text when it reads the document.
std::string readFailure(const Json &json)
{
    // Only the format error is caught. An exception of another type leaves the function and fails
    // the test, so a wrong exception type cannot pass as the expected refusal.
    try {
        MeasurementDocument::fromJson(json);
    } catch (const FormatException &error) {
        return error.message().toStdString();
    }
    // Equals none of the expected messages, so a malformed document that is accepted gives a
    // readable mismatch.
    return "<read without failure>";
}

using contract_test::keysOf;

// Parses the text anew on each call, so a test can alter its copy without affecting another test.
Json fullDocumentJson()
{
    return Json::parse(kFullDocumentJson);
}

// A small schema 7 document holding only the given lines.
Json documentWithLines(Json lines, int schemaVersion = 7)
{
    // Holds no textNotes, markers or areas, so the tests that use it also show that these lists
    // may be absent. The default layer is present and active because a schema 7 document is
    // refused without a layer list.
    Json json = Json::parse(R"({"schemaVersion": 7, "captureId": "capture-1", "revision": 0,
        "updatedAt": "2024-03-05T07:08:09.000Z", "lines": [],
        "layers": [{"id": "layer-dimensions", "name": "Dimenzije", "color": "blue", "isVisible": true,
                    "isLocked": false, "opacity": 1}],
        "activeLayerId": "layer-dimensions"})");
    // Both members replace the placeholders in the text above; the order of the two assignments
    // does not matter, and the keys keep their places.
    json["schemaVersion"] = schemaVersion;
    json["lines"] = std::move(lines);
    return json;
}

// Makes a line from a small base and the given members, which must be the text of a JSON object.
// The base has no value, so lineJson("{}") is a pending line.
Json lineJson(const char *extraMembers)
{
    Json line = Json::parse(R"({"id": "line-1", "start": {"x": 0.1, "y": 0.1}, "end": {"x": 0.5, "y": 0.1},
                                "layerId": "layer-dimensions"})");
    // Members with the same key replace those of the base as a whole. A second line in a document
    // therefore passes its own id, such as line-2, because duplicate element ids are refused.
    line.update(Json::parse(extraMembers));
    return line;
}

} // namespace

// --- Writing and reading the full document -----------------------------------------------------

TEST(MeasurementDocumentJson, FullDocumentIsWrittenKeyForKeyInTheFixedOrder)
{
    const MeasurementDocument document = fullDocument();
    // Checks the builder first, so that a mistake in the fixture is reported as such and not as a
    // difference in the written text.
    ASSERT_NO_THROW(document.validate());
    // Compares text, not JSON values. As values 3 and 3.0 are equal; as text they differ, and so
    // do other spellings of the same content.
    EXPECT_EQ(document.toJson().dump(2), kFullDocumentJson);
}

// Reading and writing again must give the same text. The checks after that look at the model
// itself, since a text comparison alone does not show where a value is held after reading.
TEST(MeasurementDocumentJson, FullDocumentReadsBackAndWritesTheSameJson)
{
    const MeasurementDocument document = MeasurementDocument::fromJson(fullDocumentJson());

    EXPECT_EQ(document.toJson().dump(2), kFullDocumentJson);
    // Compares the full time, including the 10,250 microseconds, so a reader that stops at
    // milliseconds would fail here.
    EXPECT_EQ(document.updatedAt, fullDocument().updatedAt);
    // The ids are nested in alignedDimensionAnchors in the JSON, while the line's own startNodeId
    // and endNodeId are null there. In the model they end up on the line itself, as for the other
    // kinds of line.
    const MeasurementLine &aligned = document.lines[3];
    EXPECT_EQ(aligned.startNodeId, QStringLiteral("n2"));
    EXPECT_EQ(aligned.endNodeId, QStringLiteral("n5"));
    // Stops the test when the appearance is absent, as the next check dereferences it.
    ASSERT_TRUE(document.lines[1].appearance);
    EXPECT_EQ(document.lines[1].appearance->extensionGap, 0.0);
    EXPECT_EQ(document.lockedNodeIds, (QSet<QString>{QStringLiteral("n1"), QStringLiteral("n3")}));
}

// --- Older schemas -----------------------------------------------------------------------------

namespace {

// Holds what every schema adds: layers, history, style, areas and node ids (also inside aligned anchors).
const char *const kOlderSchemaDocument = R"({
  "schemaVersion": 0,
  "captureId": "capture-1",
  "revision": 3,
  "updatedAt": "2024-03-05T07:08:09Z",
  "layers": [{"id": "layer-walls", "name": "Stene", "color": "red", "isVisible": true, "isLocked": false,
              "opacity": 1}],
  "activeLayerId": "layer-walls",
  "lines": [
    {"id": "line-1", "start": {"x": 0.1, "y": 0.1}, "end": {"x": 0.5, "y": 0.1},
     "startNodeId": "n1", "endNodeId": "n2", "layerId": "layer-walls",
     "valueMm": 1000, "displayUnit": "millimeter", "source": "manual",
     "history": [{"occurredAt": "2024-03-05T07:08:09Z", "action": "assigned", "valueMm": 1000,
                  "displayUnit": "millimeter", "source": "manual", "inputLabel": "Zorvel Viewer"}],
     "style": {"color": "red", "pattern": "dashed", "strokeWidth": 4, "labelScale": 1.5}},
    {"id": "line-2", "start": {"x": 0.5, "y": 0.15}, "end": {"x": 0.9, "y": 0.15},
     "valueMm": 400, "displayUnit": "centimeter", "source": "ar", "layerId": "layer-walls",
     "alignedDimensionAnchors": {"start": {"x": 0.5, "y": 0.1}, "end": {"x": 0.9, "y": 0.1},
                                 "startNodeId": "n2", "endNodeId": "n3"}}
  ],
  "textNotes": [{"id": "note-1", "position": {"x": 0.3, "y": 0.3}, "text": "Opomba", "layerId": "layer-walls"}],
  "markers": [{"id": "marker-1", "position": {"x": 0.4, "y": 0.4}, "label": "", "kind": "point",
               "layerId": "layer-walls"}],
  "areas": [{"id": "area-1", "label": "Kuhinja", "points": [{"x": 0.1, "y": 0.1}, {"x": 0.6, "y": 0.1},
             {"x": 0.6, "y": 0.6}], "layerId": "layer-walls"}]
})";

// One row of the upgrade table: a schema number and what must be left of the older document after
// it is read under that number. The document has the same content for all rows, so a part that a
// schema did not know is present in the JSON and has to be ignored.
struct SchemaUpgrade
{
    int schema;
    // Refers to the first line, which stores one history entry.
    qsizetype historyCount;
    // When false, the stored red and width 4 are ignored and the first line gets teal and width 3,
    // the defaults of a measured line.
    bool readsStyle;
    qsizetype areaCount;
    bool readsNodeIds;
    // Expected for the one layer, the active layer and the elements on it. The JSON says
    // layer-walls; below schema 7 that is ignored and all of them land on layer-dimensions.
    const char *layerId;
    // The JSON gives no useLayerColor. Schema 7 reads that as true, the earlier ones as false.
    bool useLayerColor;
};

class OlderSchemaTest : public testing::TestWithParam<SchemaUpgrade>
{
};

} // namespace

// Reads the same JSON under the row's schema number and compares the model with the row. Whatever
// the number was, the model and its output say schema 7.
TEST_P(OlderSchemaTest, DocumentIsReadIntoTheSchema7Model)
{
    const SchemaUpgrade expected = GetParam();
    Json json = Json::parse(kOlderSchemaDocument);
    // Replaces the 0 in the text, which is itself an unsupported version, so the text cannot be
    // read without this step.
    json["schemaVersion"] = expected.schema;

    const MeasurementDocument document = MeasurementDocument::fromJson(json);

    const QString layerId = QString::fromLatin1(expected.layerId);
    EXPECT_EQ(document.schemaVersion, 7);
    EXPECT_EQ(document.toJson()["schemaVersion"], 7);
    // Must hold before the layer is accessed by index below.
    ASSERT_EQ(document.layers.size(), 1);
    EXPECT_EQ(document.layers[0].id, layerId);
    EXPECT_EQ(document.activeLayerId, layerId);
    EXPECT_EQ(document.textNotes[0].layerId, layerId);
    EXPECT_EQ(document.markers[0].layerId, layerId);
    EXPECT_EQ(document.areas.size(), expected.areaCount);

    // The line with a stored style, history and node ids of its own. The ids n1 and n2 are
    // directly on the line.
    const MeasurementLine &styled = document.lines[0];
    EXPECT_EQ(styled.layerId, layerId);
    EXPECT_EQ(styled.history.size(), expected.historyCount);
    EXPECT_EQ(styled.color, expected.readsStyle ? SketchLineColor::red : SketchLineColor::teal);
    EXPECT_EQ(styled.strokeWidth, expected.readsStyle ? 4 : 3);
    EXPECT_EQ(styled.useLayerColor, expected.useLayerColor);
    EXPECT_EQ(styled.startNodeId.has_value(), expected.readsNodeIds);

    // The anchors are read under all seven schema numbers, although the node ids stored inside
    // them are taken over from schema 6 on.
    const MeasurementLine &aligned = document.lines[1];
    EXPECT_TRUE(aligned.hasDimensionAnchors());
    EXPECT_EQ(aligned.useLayerColor, expected.useLayerColor);
    // Below schema 6 the result must be no id at all, not an empty string; comparing optionals
    // tells the two apart.
    EXPECT_EQ(aligned.startNodeId, expected.readsNodeIds ? std::optional(QStringLiteral("n2")) : std::nullopt);
    EXPECT_EQ(aligned.endNodeId, expected.readsNodeIds ? std::optional(QStringLiteral("n3")) : std::nullopt);
}

// Read down the columns to see what each number adds: history from 3, style from 4, areas from 5,
// node ids from 6, and stored layers with layer colours from 7. The rows for 1 and 2 are equal
// here; they differ in whether a pending line is accepted, which the next test covers.
INSTANTIATE_TEST_SUITE_P(MeasurementDocumentJson, OlderSchemaTest,
                         testing::Values(SchemaUpgrade{1, 0, false, 0, false, "layer-dimensions", false},
                                         SchemaUpgrade{2, 0, false, 0, false, "layer-dimensions", false},
                                         SchemaUpgrade{3, 1, false, 0, false, "layer-dimensions", false},
                                         SchemaUpgrade{4, 1, true, 0, false, "layer-dimensions", false},
                                         SchemaUpgrade{5, 1, true, 1, false, "layer-dimensions", false},
                                         SchemaUpgrade{6, 1, true, 1, true, "layer-dimensions", false},
                                         SchemaUpgrade{7, 1, true, 1, true, "layer-walls", true}),
                         [](const testing::TestParamInfo<SchemaUpgrade> &info) {
                             // Gives names such as Schema3. The numbers differ between the rows,
                             // which matters because test names within a suite must be unique.
                             return "Schema" + std::to_string(info.param.schema);
                         });

// The same line, with no value, is read twice and only the schema number changes. Under 1 it is an
// error, under 2 it becomes a pending line with the amber default.
TEST(MeasurementDocumentJson, PendingLinesAreRefusedOnlyBySchema1)
{
    const Json pending = Json::array({lineJson("{}")});

    EXPECT_EQ(readFailure(documentWithLines(pending, 1)), "A schema v1 measurement line must contain a measurement.");
    const MeasurementDocument document = MeasurementDocument::fromJson(documentWithLines(pending, 2));
    EXPECT_TRUE(document.lines[0].isPending());
    EXPECT_EQ(document.lines[0].color, SketchLineColor::amber);
}

// --- Malformed documents -----------------------------------------------------------------------

namespace {

// One malformed document, described as a change to the full one. Storing the change rather than a
// whole document keeps it visible what is wrong in each case.
struct MalformedCase
{
    // Used for the failure output and, with its other characters turned into underscores, as the
    // test name. It must therefore stay unique after that replacement.
    const char *what;
    // Gets a copy that belongs to the running test, so it may erase or overwrite freely.
    std::function<void(Json &)> change;
    const char *message;
};

// Found by GoogleTest through the type's namespace. Without it a failing parameter would be
// printed as raw bytes, since the struct holds a std::function and has no stream operator.
void PrintTo(const MalformedCase &malformed, std::ostream *out)
{
    *out << malformed.what;
}

// Returns a reference, so the cases edit the document in place. The index must exist: for a
// non-const array this JSON library fills the gap with null entries instead of failing.
Json &line(Json &document, int index)
{
    return document["lines"][index];
}

// Positions of the lines in the full document, in the order in which fullDocument() lists them.
// Cases that write a plain 0 use the pending line too, for members that do not depend on a value.
constexpr int kPending = 0;
constexpr int kMeasured = 1;
constexpr int kOrthogonal = 2;
constexpr int kAligned = 3;

class MalformedDocumentTest : public testing::TestWithParam<MalformedCase>
{
};

// Each row should break one thing, as the reader reports the first error it meets and the whole
// message is compared. Some rows also settle which check comes first: "layer flags before id"
// replaces the layer with {"isVisible": true}, which lacks both its id and isLocked, and the flags
// are reported. Others show a limit from just outside, such as a stroke width of 8.0001 or an
// appearance width of 2.01. Rows in the last group are well formed member by member and fail when
// the document is checked as a whole.
const MalformedCase kMalformedCases[] = {
    // Schema version.
    {"schema 7.0", [](Json &d) { d["schemaVersion"] = 7.0; }, "document.schemaVersion must be an integer."},
    {"schema as text", [](Json &d) { d["schemaVersion"] = "7"; }, "document.schemaVersion must be an integer."},
    {"no schema", [](Json &d) { d.erase("schemaVersion"); }, "document.schemaVersion must be an integer."},
    {"schema 8", [](Json &d) { d["schemaVersion"] = 8; }, "Unsupported measurement document schema: 8."},
    {"schema 0", [](Json &d) { d["schemaVersion"] = 0; }, "Unsupported measurement document schema: 0."},
    {"schema -1", [](Json &d) { d["schemaVersion"] = -1; }, "Unsupported measurement document schema: -1."},
    // Document members.
    {"layers missing", [](Json &d) { d.erase("layers"); }, "document.layers must be a list."},
    {"active layer blank", [](Json &d) { d["activeLayerId"] = " "; },
     "document.activeLayerId must be a non-empty string."},
    {"capture id missing", [](Json &d) { d.erase("captureId"); }, "document.captureId must be a non-empty string."},
    {"revision 1.5", [](Json &d) { d["revision"] = 1.5; }, "document.revision must be an integer."},
    {"updatedAt number", [](Json &d) { d["updatedAt"] = 5; }, "document.updatedAt must be an ISO-8601 string."},
    {"updatedAt text", [](Json &d) { d["updatedAt"] = "yesterday"; },
     "document.updatedAt must be a valid ISO-8601 string."},
    {"lines null", [](Json &d) { d["lines"] = nullptr; }, "document.lines must be a list."},
    {"text notes object", [](Json &d) { d["textNotes"] = Json::object(); }, "document.textNotes must be a list."},
    {"markers text", [](Json &d) { d["markers"] = "none"; }, "document.markers must be a list."},
    {"areas number", [](Json &d) { d["areas"] = 3; }, "document.areas must be a list."},
    {"gap as text", [](Json &d) { d["dimensionExtensionGap"] = "2"; },
     "document.dimensionExtensionGap must be a number."},
    {"gap infinite", [](Json &d) { d["dimensionExtensionGap"] = std::numeric_limits<double>::infinity(); },
     "document.dimensionExtensionGap must be finite."},
    {"overshoot out of range", [](Json &d) { d["dimensionExtensionOvershoot"] = 24.5; },
     "Measurement document metadata is invalid."},
    {"locked nodes text", [](Json &d) { d["lockedNodeIds"] = "n1"; }, "document.lockedNodeIds must be a list."},
    {"locked node blank", [](Json &d) { d["lockedNodeIds"] = {"n1", " "}; }, "node.id must be a non-empty string."},
    {"line entry not an object", [](Json &d) { d["lines"][1] = 5; }, "document.lines[1] must be an object."},
    // Element types.
    {"line type", [](Json &d) { line(d, 0)["type"] = "area"; }, "Unexpected measurement element type."},
    {"area type", [](Json &d) { d["areas"][0]["type"] = "marker"; }, "Unexpected area element type."},
    {"marker type", [](Json &d) { d["markers"][0]["type"] = 1; }, "Unexpected marker element type."},
    {"text type", [](Json &d) { d["textNotes"][0]["type"] = "note"; }, "Unexpected text element type."},
    // Lines.
    {"line id blank", [](Json &d) { line(d, 0)["id"] = ""; }, "line.id must be a non-empty string."},
    {"line start text", [](Json &d) { line(d, 0)["start"] = "0.1"; }, "line.start must be an object."},
    {"point x text", [](Json &d) { line(d, 0)["start"]["x"] = "0.1"; }, "point.x must be a number."},
    {"point outside", [](Json &d) { line(d, 0)["end"]["y"] = 1.5; },
     "Normalized coordinates must be finite values between 0 and 1."},
    {"node id blank", [](Json &d) { line(d, kMeasured)["startNodeId"] = "  "; },
     "line.startNodeId must be a non-empty string."},
    {"line layer missing", [](Json &d) { line(d, 0).erase("layerId"); }, "line.layerId must be a non-empty string."},
    {"history text", [](Json &d) { line(d, 0)["history"] = "none"; }, "line.history must be a list."},
    {"style with only isLocked", [](Json &d) { line(d, 0)["style"] = {{"isLocked", true}}; },
     "line.style.color must be a string."},
    {"style colour unknown", [](Json &d) { line(d, 0)["style"]["color"] = "magenta"; },
     "line.style.color contains an unsupported value."},
    {"style width missing", [](Json &d) { line(d, 0)["style"].erase("strokeWidth"); },
     "line.style.strokeWidth must be a number."},
    {"style visibility text", [](Json &d) { line(d, 0)["style"]["isVisible"] = "no"; },
     "line.style.isVisible must be a boolean."},
    {"approximate text", [](Json &d) { line(d, kMeasured)["isApproximate"] = "yes"; },
     "line.isApproximate must be a boolean."},
    {"appearance width text", [](Json &d) { line(d, kMeasured)["style"]["appearance"]["widthScale"] = "1"; },
     "appearance.widthScale must be a number."},
    {"appearance width too large", [](Json &d) { line(d, kMeasured)["style"]["appearance"]["widthScale"] = 2.01; },
     "Videz črte ni veljaven."},
    {"orthogonal anchors on a plain line",
     [](Json &d) { line(d, kOrthogonal)["style"].erase("isOrthogonalDimension"); }, "Dimension anchors are invalid."},
    {"orthogonal anchors text", [](Json &d) { line(d, kOrthogonal)["dimensionAnchors"] = "x"; },
     "Dimension anchors are invalid."},
    {"orthogonal anchor end missing", [](Json &d) { line(d, kOrthogonal)["dimensionAnchors"].erase("end"); },
     "Dimension anchors are invalid."},
    {"aligned anchors text", [](Json &d) { line(d, kAligned)["alignedDimensionAnchors"] = 3; },
     "Aligned dimension anchors are invalid."},
    {"both anchor kinds",
     [](Json &d) { line(d, kOrthogonal)["alignedDimensionAnchors"] = line(d, kOrthogonal)["dimensionAnchors"]; },
     "Aligned dimension anchors are invalid."},
    {"aligned anchor start text", [](Json &d) { line(d, kAligned)["alignedDimensionAnchors"]["start"] = "x"; },
     "Dimension anchors are invalid."},
    {"aligned node id blank", [](Json &d) { line(d, kAligned)["alignedDimensionAnchors"]["endNodeId"] = ""; },
     "line.alignedDimensionAnchors.endNodeId must be a non-empty string."},
    {"laser reference unknown", [](Json &d) { line(d, kMeasured)["laserReference"] = "side"; },
     "line.laserReference contains an unsupported value."},
    {"pending line with unit", [](Json &d) { line(d, kPending)["displayUnit"] = "meter"; },
     "A pending measurement line is invalid."},
    {"value as text", [](Json &d) { line(d, kMeasured)["valueMm"] = "2450"; }, "line.valueMm must be a number."},
    {"measured line without unit", [](Json &d) { line(d, kMeasured).erase("displayUnit"); },
     "line.displayUnit must be a string."},
    {"source unknown", [](Json &d) { line(d, kMeasured)["source"] = "laser"; },
     "line.source contains an unsupported value."},
    {"stroke width 8.0001", [](Json &d) { line(d, 0)["style"]["strokeWidth"] = 8.0001; },
     "A measurement line is invalid."},
    {"shared node moved", [](Json &d) { line(d, kAligned)["alignedDimensionAnchors"]["start"]["x"] = 0.51; },
     "Linked polyline endpoints must share the same position."},
    // History and device.
    {"audit time invalid", [](Json &d) { line(d, kMeasured)["history"][0]["occurredAt"] = "2024-13-01"; },
     "measurementAudit.occurredAt must be a valid ISO-8601 string."},
    {"audit action unknown", [](Json &d) { line(d, kMeasured)["history"][0]["action"] = "deleted"; },
     "measurementAudit.action contains an unsupported value."},
    {"audit previous unit missing", [](Json &d) { line(d, kMeasured)["history"][1].erase("previousDisplayUnit"); },
     "measurementAudit.previousDisplayUnit must be a string."},
    {"audit label blank", [](Json &d) { line(d, kMeasured)["history"][0]["inputLabel"] = " "; },
     "measurementAudit.inputLabel must be a non-empty string."},
    {"audit device text", [](Json &d) { line(d, kMeasured)["history"][1]["device"] = "LX 40"; },
     "measurementAudit.device must be an object."},
    {"device model empty", [](Json &d) { line(d, kMeasured)["history"][1]["device"]["model"] = ""; },
     "measurementDevice.model must be a non-empty string."},
    {"device transport unknown", [](Json &d) { line(d, kMeasured)["history"][1]["device"]["transport"] = "usb"; },
     "measurementDevice.transport contains an unsupported value."},
    {"history out of order", [](Json &d) { line(d, kMeasured)["history"][0]["occurredAt"] = "2024-03-06T00:00:00Z"; },
     "Measurement audit entries must be chronological."},
    // Notes, markers and areas.
    {"note text blank", [](Json &d) { d["textNotes"][0]["text"] = "  "; }, "textNote.text must be a non-empty string."},
    {"note position missing", [](Json &d) { d["textNotes"][0].erase("position"); },
     "textNote.position must be an object."},
    {"marker label missing", [](Json &d) { d["markers"][0].erase("label"); }, "marker.label must be a string."},
    {"marker note number", [](Json &d) { d["markers"][0]["note"] = 3; }, "marker.note must be a string."},
    {"marker symbol unknown", [](Json &d) { d["markers"][0]["symbol"] = "star"; },
     "marker.symbol contains an unsupported value."},
    {"photo link without target", [](Json &d) { d["markers"][1].erase("targetCaptureId"); }, "A marker is invalid."},
    {"area points missing", [](Json &d) { d["areas"][0].erase("points"); }, "area.points must be a list."},
    {"area point not an object", [](Json &d) { d["areas"][0]["points"][2] = 0.6; },
     "area.points[2] must be an object."},
    {"area reference blank", [](Json &d) { d["areas"][0]["referenceLineId"] = ""; },
     "area.referenceLineId must be a non-empty string."},
    {"area reference unknown", [](Json &d) { d["areas"][0]["referenceLineId"] = "line-gone"; },
     "An area references an unknown line."},
    // Layers.
    {"layer visibility missing", [](Json &d) { d["layers"][1].erase("isVisible"); }, "Sketch layer flags are invalid."},
    {"layer lock text", [](Json &d) { d["layers"][1]["isLocked"] = "no"; }, "Sketch layer flags are invalid."},
    {"layer flags before id", [](Json &d) { d["layers"][1] = {{"isVisible", true}}; },
     "Sketch layer flags are invalid."},
    {"layer colour five digits", [](Json &d) { d["layers"][1]["customColorHex"] = "#12345"; },
     "Sketch layer custom color is invalid."},
    {"layer colour number", [](Json &d) { d["layers"][1]["customColorHex"] = 0x123456; },
     "Sketch layer custom color is invalid."},
    {"layer opacity missing", [](Json &d) { d["layers"][1].erase("opacity"); }, "layer.opacity must be a number."},
    {"layer name duplicate", [](Json &d) { d["layers"][1]["name"] = " dimenzije "; },
     "Duplicate sketch layer id or name."},
    // Whole-document validation comes last.
    {"element id duplicate", [](Json &d) { d["markers"][0]["id"] = "line-measured"; }, "Duplicate sketch element id."},
    {"line on unknown layer", [](Json &d) { line(d, 0)["layerId"] = "layer-gone"; },
     "A line references an unknown layer."},
    {"active layer unknown", [](Json &d) { d["activeLayerId"] = "layer-gone"; }, "The active sketch layer is unknown."},
};

} // namespace

// Applies the row's change to a fresh full document and compares the complete message, including
// the path to the member, such as document.lines[1].
TEST_P(MalformedDocumentTest, ReadingFailsWithTheExactMessage)
{
    Json json = fullDocumentJson();
    GetParam().change(json);
    EXPECT_EQ(readFailure(json), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(MeasurementDocumentJson, MalformedDocumentTest, testing::ValuesIn(kMalformedCases),
                         [](const testing::TestParamInfo<MalformedCase> &info) {
                             // A test name may hold only letters, digits and underscores, and the
                             // descriptions contain spaces, dots and signs.
                             std::string name = info.param.what;
                             // Turns "schema 7.0" into schema_7_0 and "schema -1" into schema__1.
                             // Two descriptions that differ only in such characters would give the
                             // same name, which GoogleTest does not accept.
                             std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return name;
                         });

TEST(MeasurementDocumentJson, NonObjectDocumentIsRefused)
{
    // The type of the top-level value is checked before its members; otherwise an array would be
    // reported as having no schema version.
    EXPECT_EQ(readFailure(Json::array()), "document must be an object.");
}

// --- Defaults and edge cases -------------------------------------------------------------------

TEST(MeasurementDocumentJson, MinimalDocumentReadsDefaultsAndWritesNoOptionalSetting)
{
    Json json = documentWithLines(Json::array());
    // The display settings from here to the pattern are read leniently: a value in the wrong case
    // or of the wrong type gives the default and no error.
    json["lineVisualStyle"] = "Architectural";
    json["showMeasurementUnits"] = "no";
    json["dimensionExtensionPattern"] = 2;
    // Null counts as not given, so the default 0 applies. The number settings are stricter than
    // those above: a gap given as the text "2" is refused in the malformed cases.
    json["dimensionExtensionGap"] = nullptr;

    const MeasurementDocument document = MeasurementDocument::fromJson(json);

    // The three lists are absent from the JSON and must read as empty.
    EXPECT_TRUE(document.textNotes.isEmpty() && document.markers.isEmpty() && document.areas.isEmpty());
    EXPECT_EQ(document.lineVisualStyle, SketchLineVisualStyle::pelvarPrecision);
    EXPECT_TRUE(document.showMeasurementUnits);
    EXPECT_EQ(document.dimensionExtensionPattern, SketchLinePattern::solid);
    EXPECT_EQ(document.dimensionExtensionWidthScale, 0.72);
    EXPECT_EQ(document.dimensionExtensionOpacity, 1);
    EXPECT_EQ(document.dimensionExtensionGap, 0);
    EXPECT_EQ(document.dimensionExtensionOvershoot, 8);
    const Json written = document.toJson();
    // With the settings at their defaults, lineVisualStyle is still written, while the units,
    // extension and locked node keys are left out.
    EXPECT_EQ(keysOf(written),
              (std::vector<std::string>{"schemaVersion", "captureId", "revision", "updatedAt", "lines", "textNotes",
                                        "markers", "areas", "layers", "activeLayerId", "lineVisualStyle"}));
    // An empty list is written as [] and not dropped, so the key is there even when the document
    // was read without it.
    EXPECT_EQ(written["markers"], Json::array());
}

TEST(MeasurementDocumentJson, EmptyStyleGivesAmberToPendingAndTealToMeasuredLines)
{
    // Three ways to have no usable style: an empty object on a pending line, an empty object on a
    // measured line, and a text where an object belongs. All three mean defaults. A style object
    // that does hold something must be complete: one with only isLocked is refused for its missing
    // colour.
    const Json lines = Json::array({
        lineJson(R"({"style": {}})"),
        lineJson(R"({"id": "line-2", "style": {}, "valueMm": 10, "displayUnit": "meter", "source": "ar"})"),
        lineJson(R"({"id": "line-3", "style": "red", "valueMm": null})"),
    });

    const MeasurementDocument document = MeasurementDocument::fromJson(documentWithLines(lines));

    EXPECT_EQ(document.lines[0].color, SketchLineColor::amber);
    EXPECT_EQ(document.lines[1].color, SketchLineColor::teal);
    EXPECT_EQ(document.lines[2].color, SketchLineColor::amber);
    // Apart from the colour, the defaults are the same for pending and measured lines.
    for (const MeasurementLine &line : document.lines) {
        EXPECT_EQ(line.pattern, SketchLinePattern::solid);
        EXPECT_EQ(line.strokeWidth, 3);
        EXPECT_EQ(line.labelScale, 1);
        EXPECT_TRUE(line.useLayerColor);
        EXPECT_TRUE(line.isVisible);
    }
}

TEST(MeasurementDocumentJson, PendingLineDropsItsLaserReference)
{
    // A laser reference on a line without a value is no error and is dropped while reading. The
    // null unit counts as absent; a real unit on a pending line is refused.
    const Json lines = Json::array({lineJson(R"({"laserReference": "front", "displayUnit": null})")});

    const MeasurementDocument document = MeasurementDocument::fromJson(documentWithLines(lines));

    EXPECT_TRUE(document.lines[0].isPending());
    EXPECT_FALSE(document.lines[0].laserReference);
    // Checks the written JSON as well, so the key must be absent and not present as null.
    EXPECT_FALSE(document.lines[0].toJson().contains("laserReference"));
}

// A reference line has a meaning only together with a scale. Without the scale the area is
// accepted and the stored reference to line-measured is cleared.
TEST(MeasurementDocumentJson, AreaWithReferenceButNoScaleIsUncalibrated)
{
    Json json = fullDocumentJson();
    json["areas"][0].erase("scaleMmPerNormalizedUnit");

    // Copies the area, because the document is a temporary that is gone after this statement.
    const SketchArea area = MeasurementDocument::fromJson(json).areas[0];

    EXPECT_FALSE(area.scaleMmPerNormalizedUnit);
    EXPECT_FALSE(area.referenceLineId);
    EXPECT_EQ(area.toJson()["referenceLineId"], nullptr);
}

TEST(MeasurementDocumentJson, PinSymbolAndBlankNoteAreLeftOutAndReadBackAsDefaults)
{
    SketchMarker marker = fixtures::marker(QStringLiteral("marker-1"));
    // A note of nothing but white space is treated as no note. The reader takes a missing note as
    // an empty string, so the blanks are not restored after a round trip.
    marker.note = QStringLiteral(" \t ");

    const Json json = marker.toJson();
    const SketchMarker read = SketchMarker::fromJson(json, {});

    // The pin symbol is the default and is left out, and so is the blank note. The label, in
    // contrast, belongs to the keys that must be present when a marker is read.
    EXPECT_EQ(keysOf(json), (std::vector<std::string>{"id", "type", "position", "label", "kind", "layerId"}));
    EXPECT_EQ(read.symbol, SketchMarkerSymbol::pin);
    EXPECT_EQ(read.note, QString());
}

TEST(MeasurementDocumentJson, CustomLayerColourIsReadAndWrittenNormalized)
{
    Json json = fullDocumentJson();
    // Surrounding white space and lower-case digits are accepted and normalized. The digits
    // themselves are still checked: "#12345", with one too few, is refused.
    json["layers"][1]["customColorHex"] = " #ab12cd\t";

    const SketchLayer layer = MeasurementDocument::fromJson(json).layers[1];

    // The model already holds the trimmed upper-case form, so the change happens while reading and
    // not just when the layer is written.
    EXPECT_EQ(layer.customColorHex, QStringLiteral("#AB12CD"));
    EXPECT_EQ(layer.toJson()["customColorHex"], "#AB12CD");
}

TEST(MeasurementDocumentJson, LockedNodeIdsMergeAndAreWrittenInCodeUnitOrder)
{
    Json json = documentWithLines(Json::array());
    // A braced list of strings becomes a JSON array here. The repeated "b" is no error: the ids go
    // into a set, so it is kept once.
    json["lockedNodeIds"] = {"b", "a", "b"};
    EXPECT_EQ(MeasurementDocument::fromJson(json).toJson()["lockedNodeIds"], Json({"a", "b"}));

    // U+FF21 sorts after the surrogate pair of U+1F600 by code unit, though before it by code point.
    json["lockedNodeIds"] = {"\xEF\xBC\xA1", "\xF0\x9F\x98\x80", "Z"};
    // By code unit the first units are 005A for Z, D83D for the emoji and FF21 for the wide A,
    // which gives the expected order. Sorting the UTF-8 bytes would swap the last two, as EF comes
    // before F0.
    EXPECT_EQ(MeasurementDocument::fromJson(json).toJson()["lockedNodeIds"],
              Json({"Z", "\xF0\x9F\x98\x80", "\xEF\xBC\xA1"}));
}

TEST(MeasurementDocumentJson, NonObjectAppearanceMeansNoneAndEmptyAppearanceTakesDefaults)
{
    // Both styles are complete, so the two lines differ only in the appearance: a text on the
    // first, an empty object on the second.
    const Json lines = Json::array({
        lineJson(R"({"style": {"color": "red", "pattern": "solid", "strokeWidth": 3, "labelScale": 1,
                                "appearance": "bold"}})"),
        lineJson(R"({"id": "line-2", "style": {"color": "red", "pattern": "solid", "strokeWidth": 3,
                                               "labelScale": 1, "appearance": {}}})"),
    });

    const MeasurementDocument document = MeasurementDocument::fromJson(documentWithLines(lines));

    // A value that is not an object is ignored without an error, and the line is written again
    // without the key.
    EXPECT_FALSE(document.lines[0].appearance);
    EXPECT_FALSE(document.lines[0].toJson()["style"].contains("appearance"));
    // An empty object still counts as an appearance. Four members are filled with defaults and
    // written; the visual style and the extension pattern and gap stay unset and are left out.
    EXPECT_EQ(document.lines[1].toJson()["style"]["appearance"],
              Json::parse(R"({"manualDecoration": "hatch", "manualDecorationScale": 1.0, "endpointScale": 1.0,
                              "widthScale": 1.0})"));
}

namespace {

// Reading a time without a zone depends on the local zone: pin it for these tests.
class MeasurementDocumentJsonInLocalTime : public testing::Test
{
private:
    // Held as a member so that the zone is set before the test body runs, as GoogleTest creates a
    // new fixture object for each test.
    ScopedTimeZone m_zone{"Europe/Ljubljana"};
};

} // namespace

TEST_F(MeasurementDocumentJsonInLocalTime, UpdatedAtWithAnOffsetOrLocalTimeIsWrittenAsUtc)
{
    // Three spellings of one instant. 08:08:09 at +01:00 is 07:08:09 UTC; 08:08:09 without a zone
    // is local time, and Ljubljana is one hour ahead of UTC in early March; the last is already
    // UTC but has a space in place of the T.
    for (const char *updatedAt : {"2024-03-05T08:08:09+01:00", "2024-03-05T08:08:09", "2024-03-05 07:08:09Z"}) {
        Json json = documentWithLines(Json::array());
        json["updatedAt"] = updatedAt;
        // The input is added to the message because all three spellings share this one check.
        EXPECT_EQ(MeasurementDocument::fromJson(json).toJson()["updatedAt"], "2024-03-05T07:08:09.000Z") << updatedAt;
    }
}
