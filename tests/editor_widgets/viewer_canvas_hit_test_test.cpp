/*
 * Checks which line, marker, text, area or photo link a point picks. The tests build up from
 * distance and polygon primitives to the three pickers: nearest line in view mode, drag target in
 * the editor, and openable photo link. Points and radii are in display units, while documents
 * store positions from 0 to 1, so with the 1000 × 1000 box 0.5 means 500. Boundary cases sit
 * exactly on a radius and just past it, because reach is inclusive.
 */
#include "src/editor/viewer_canvas_hit_test.h"
#include "tests/support/measurement_fixtures.h"

#include <gtest/gtest.h>

#include <ostream>

// Prints a target such as "line#0 start" or "area#0 vertex 0". The start flag has three states:
// unset means no line end is meant, so it is tested before its value is read.
inline void PrintTo(const ViewerEditDragTarget &target, std::ostream *os)
{
    *os << enumNameView(target.selection.kind) << '#' << target.selection.index;
    if (target.isStart)
        *os << (*target.isStart ? " start" : " end");
    if (target.vertex)
        *os << " vertex " << *target.vertex;
}

namespace {

// A 1000 × 1000 display box keeps normalized and source coordinates easy to read.
const QSizeF kDisplay(1000, 1000);

// Builds an expected target. Line ends set the start flag; an area corner leaves it unset and
// passes the vertex index instead; a target without either means the whole element.
ViewerEditDragTarget target(SketchElementKind kind, int index, std::optional<bool> isStart = std::nullopt,
    std::optional<int> vertex = std::nullopt)
{
    return ViewerEditDragTarget { { kind, index }, isStart, vertex };
}

SketchMarker markerAt(QString id, NormalizedPoint position)
{
    SketchMarker marker = fixtures::marker(std::move(id));
    marker.position = position;
    return marker;
}

// Builds a marker that passes as an openable link: both the photoLink symbol and a target capture
// are needed, and the rule tests below spoil one of them at a time.
SketchMarker photoLinkAt(QString id, NormalizedPoint position, QString targetCaptureId)
{
    SketchMarker marker = markerAt(std::move(id), position);
    marker.symbol = SketchMarkerSymbol::photoLink;
    marker.kind = SketchMarkerKind::detail;
    marker.targetCaptureId = std::move(targetCaptureId);
    return marker;
}

// The point (13, 4) projects past the end, so it is measured to (10, 0): the root of 3² + 4² is 5.
// A zero-length segment has no direction to project on and is measured as a single point.
TEST(ViewerCanvasHitTest, SegmentDistanceClampsToTheEndsAndMeasuresAZeroLengthSegmentToItsStart)
{
    EXPECT_DOUBLE_EQ(viewerDistanceToSegment(QPointF(5, 3), QPointF(0, 0), QPointF(10, 0)), 3);
    EXPECT_DOUBLE_EQ(viewerDistanceToSegment(QPointF(13, 4), QPointF(0, 0), QPointF(10, 0)), 5);
    EXPECT_DOUBLE_EQ(viewerDistanceToSegment(QPointF(3, 4), QPointF(0, 0), QPointF(0, 0)), 5);
}

// The point lies 100 below the line's start at (200, 500). Once the start anchor is at (200, 700),
// the extension line from the start to it runs straight through the point, so the distance drops
// to 0.
TEST(ViewerCanvasHitTest, ALineWithDimensionAnchorsIsAlsoReachedOnItsExtensionLines)
{
    MeasurementLine line = fixtures::measuredLine(QStringLiteral("line"), { 0.2, 0.5 }, { 0.6, 0.5 });
    EXPECT_DOUBLE_EQ(viewerDistanceToLineGeometry(QPointF(200, 600), line, kDisplay), 100);
    line.dimensionStartAnchor = NormalizedPoint { 0.2, 0.7 };
    line.dimensionEndAnchor = NormalizedPoint { 0.6, 0.7 };
    EXPECT_DOUBLE_EQ(viewerDistanceToLineGeometry(QPointF(200, 600), line, kDisplay), 0);
}

// A ray to the right from (15, 20) crosses the edges at x = 20 and x = 30, an even count, so the
// notch is outside; from (5, 20) it crosses three. Fewer than three corners enclose nothing, even
// for a point on their segment.
TEST(ViewerCanvasHitTest, PointInPolygonFollowsTheEvenOddRule)
{
    // A U shape: the notch between its arms is outside.
    const QList<QPointF> shape { { 0, 0 }, { 30, 0 }, { 30, 30 }, { 20, 30 }, { 20, 10 }, { 10, 10 }, { 10, 30 },
        { 0, 30 } };
    EXPECT_TRUE(viewerPointInPolygon(QPointF(5, 20), shape));
    EXPECT_TRUE(viewerPointInPolygon(QPointF(25, 20), shape));
    EXPECT_FALSE(viewerPointInPolygon(QPointF(15, 20), shape));
    EXPECT_FALSE(viewerPointInPolygon(QPointF(40, 5), shape));
    EXPECT_FALSE(viewerPointInPolygon(QPointF(5, 5), QList<QPointF> { { 0, 0 }, { 10, 10 } }));
}

// The first two lines lie at y = 490 and y = 510, so y = 500 is 10 from both and the lower index
// wins. At y = 508 the distances are 18 and 2, and the second line is picked.
TEST(ViewerCanvasHitTest, TheViewModePickTakesTheNearestLineWithinReachAndTheEarlierOneOnATie)
{
    MeasurementDocument document = fixtures::emptyDocument();
    document.lines = { fixtures::measuredLine(QStringLiteral("upper"), { 0.1, 0.49 }, { 0.9, 0.49 }),
        fixtures::measuredLine(QStringLiteral("lower"), { 0.1, 0.51 }, { 0.9, 0.51 }),
        fixtures::measuredLine(QStringLiteral("far"), { 0.1, 0.9 }, { 0.9, 0.9 }) };
    const QSet<QString> none;

    EXPECT_EQ(viewerLineIndexAt(QPointF(500, 500), 14, kDisplay, document, none), 0);
    EXPECT_EQ(viewerLineIndexAt(QPointF(500, 508), 14, kDisplay, document, none), 1);
    // Exactly at the radius still picks; beyond it nothing.
    EXPECT_EQ(viewerLineIndexAt(QPointF(500, 914), 14, kDisplay, document, none), 2);
    EXPECT_EQ(viewerLineIndexAt(QPointF(500, 914.01), 14, kDisplay, document, none), std::nullopt);
    // Lines hidden in the view, not visible or on a hidden layer are passed over.
    EXPECT_EQ(viewerLineIndexAt(QPointF(500, 500), 14, kDisplay, document, { QStringLiteral("upper") }), 1);
    // Hiding the second line alone would still leave the first one to pick; it is the hidden layer
    // that rules that one out.
    document.lines[1].isVisible = false;
    document.layers[0].isVisible = false;
    EXPECT_EQ(viewerLineIndexAt(QPointF(500, 500), 14, kDisplay, document, none), std::nullopt);
}

// With t = 15 a handle reaches 20.25, a line body 15 and a text note 33. The point (800, 812) is
// 12 from both the end handle and the body, so only the order of the tests makes it a handle.
// Among overlapping markers the later one wins, the reverse of the view mode's tie between lines.
TEST(ViewerCanvasHitTest, TheEditorTestsHandlesBeforeBodiesAndLinesBeforeMarkersTextsAndAreas)
{
    MeasurementDocument document = fixtures::emptyDocument();
    // A very short line: both ends lie within reach of its middle.
    document.lines = { fixtures::measuredLine(QStringLiteral("short"), { 0.100, 0.1 }, { 0.110, 0.1 }),
        fixtures::measuredLine(QStringLiteral("long"), { 0.2, 0.8 }, { 0.8, 0.8 }) };
    SketchArea area = fixtures::area(QStringLiteral("room"));
    area.points = { { 0.3, 0.3 }, { 0.7, 0.3 }, { 0.7, 0.7 }, { 0.3, 0.7 } };
    document.areas = { area };
    document.markers
        = { markerAt(QStringLiteral("lower"), { 0.5, 0.5 }), markerAt(QStringLiteral("upper"), { 0.52, 0.5 }) };
    document.textNotes = { fixtures::textNote(QStringLiteral("note")) };
    document.textNotes[0].position = { 0.4, 0.6 };
    const double t = 15;

    const struct
    {
        const char *name;
        QPointF point;
        std::optional<ViewerEditDragTarget> expected;
    } cases[] = {
        { "the start handle of a short line wins over its end", { 105, 100 },
            target(SketchElementKind::line, 0, true) },
        { "an end handle", { 800, 812 }, target(SketchElementKind::line, 1, false) },
        { "a handle within 1.35 t", { 200 - 20.25, 800 }, target(SketchElementKind::line, 1, true) },
        { "a line body within t", { 500, 815 }, target(SketchElementKind::line, 1) },
        { "beyond t of the body", { 500, 815.01 }, std::nullopt },
        { "the later of two overlapping markers", { 510, 500 }, target(SketchElementKind::marker, 1) },
        { "a marker over an area", { 500 - 27, 500 }, target(SketchElementKind::marker, 0) },
        { "a text note within 2.2 t", { 400, 633 }, target(SketchElementKind::text, 0) },
        { "an area vertex", { 310, 310 }, target(SketchElementKind::area, 0, std::nullopt, 0) },
        { "inside an area", { 600, 400 }, target(SketchElementKind::area, 0) },
        { "nothing", { 950, 50 }, std::nullopt },
    };
    for (const auto &c : cases)
        EXPECT_EQ(viewerEditHitAt(c.point, t, kDisplay, document, document), c.expected) << c.name;

    // A line passing within t of a marker over an area wins over both.
    document.lines.append(fixtures::measuredLine(QStringLiteral("across"), { 0.3, 0.505 }, { 0.7, 0.505 }));
    // The new line passes 5 from the point and the markers lie 10 away, but the point (510, 500)
    // is within reach of both kinds, and lines are tested first.
    EXPECT_EQ(viewerEditHitAt(QPointF(510, 500), t, kDisplay, document, document), target(SketchElementKind::line, 2));
}

// The first document supplies the elements and the second decides which layers show. The marker
// itself stays visible throughout, so the changed results come from the drawn document's layers
// alone.
TEST(ViewerCanvasHitTest, TheEditorTakesLayerVisibilityFromTheDrawnDocument)
{
    MeasurementDocument working = fixtures::emptyDocument();
    working.layers.append(fixtures::layer(QStringLiteral("layer-hidden"), QStringLiteral("Skrito")));
    working.markers = { markerAt(QStringLiteral("marker"), { 0.5, 0.5 }) };
    working.markers[0].layerId = QStringLiteral("layer-hidden");
    MeasurementDocument drawn = working;
    drawn.layers[1].isVisible = false;

    EXPECT_EQ(viewerEditHitAt(QPointF(500, 500), 15, kDisplay, working, working), target(SketchElementKind::marker, 0));
    EXPECT_EQ(viewerEditHitAt(QPointF(500, 500), 15, kDisplay, working, drawn), std::nullopt);
    // A layer missing from the drawn document counts as hidden.
    drawn.layers.removeAt(1);
    EXPECT_EQ(viewerEditHitAt(QPointF(500, 500), 15, kDisplay, working, drawn), std::nullopt);
}

// The rules hold the capture being viewed and, optionally, the set of captures that exist. Without
// a set the existence check is skipped, so the link to capture-2 is picked here at a distance of
// exactly 18.
TEST(ViewerCanvasHitTest, OnlyPhotoLinksThatMayOpenArePicked)
{
    MeasurementDocument document = fixtures::emptyDocument();
    document.markers = { photoLinkAt(QStringLiteral("link"), { 0.5, 0.5 }, QStringLiteral("capture-2")) };
    const ViewerPhotoLinkRules rules { QStringLiteral("capture-1"), std::nullopt };
    EXPECT_EQ(viewerPhotoLinkAt(QPointF(518, 500), 18, kDisplay, document, rules), 0);
    EXPECT_EQ(viewerPhotoLinkAt(QPointF(518.01, 500), 18, kDisplay, document, rules), std::nullopt);

    // Works on a copy, so each case spoils just one property of a link that would otherwise open.
    // The point lies right on the marker, which keeps distance from being the cause of a refusal.
    const auto pickedWith = [&](auto change, ViewerPhotoLinkRules rulesToUse) {
        MeasurementDocument changed = document;
        change(changed);
        return viewerPhotoLinkAt(QPointF(500, 500), 18, kDisplay, changed, rulesToUse).has_value();
    };
    const auto same = [](MeasurementDocument &) {};
    EXPECT_FALSE(pickedWith(same, { QStringLiteral("capture-2"), std::nullopt })) << "a link to its own capture";
    EXPECT_FALSE(pickedWith(same, { QStringLiteral("capture-1"), QSet<QString> { QStringLiteral("capture-3") } }))
        << "a target outside the existing captures";
    EXPECT_TRUE(pickedWith(same, { QStringLiteral("capture-1"), QSet<QString> { QStringLiteral("capture-2") } }));
    EXPECT_FALSE(
        pickedWith([](MeasurementDocument &d) { d.markers[0].targetCaptureId = QStringLiteral(" \t"); }, rules))
        << "a blank target";
    EXPECT_FALSE(pickedWith([](MeasurementDocument &d) { d.markers[0].symbol = SketchMarkerSymbol::pin; }, rules))
        << "another symbol";
    EXPECT_FALSE(pickedWith([](MeasurementDocument &d) { d.layers[0].opacity = 0; }, rules)) << "a transparent layer";
    EXPECT_FALSE(pickedWith([](MeasurementDocument &d) { d.layers[0].isVisible = false; }, rules)) << "a hidden layer";
    EXPECT_FALSE(pickedWith([](MeasurementDocument &d) { d.markers[0].layerId = QStringLiteral("gone"); }, rules))
        << "a missing layer";
}

} // namespace
