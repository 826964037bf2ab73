/*
 * Paints small sketch documents onto a transparent 400 x 400 canvas and checks single pixels
 * against positions and colours worked out by hand. Tests build a document from fixtures, change
 * layers or options, render it through one helper and sample points where only the tested element
 * can leave colour. Elements are placed by fractions of the image, so 0.25 lands at 100. Label
 * plates depend on font metrics, so their sample points are computed with the label typesetter
 * instead of being fixed.
 */
#include "rendering/sketch_document_painter.h"

#include "rendering/viewer_measurement_labels.h"
#include "tests/rendering/painting_support.h"
#include "tests/support/measurement_fixtures.h"

#include <QPainter>
#include <gtest/gtest.h>

namespace {

// Fractions are multiplied by this size, so the canvas positions written in the tests (100, 200,
// 300) hold only while it stays 400. Stroke widths and label offsets rely on the scale of 1 as
// well.
constexpr int kSize = 400; // stroke scale 1
const QColor kAmber = QColor::fromRgba(0xFFFFC857);
const QColor kLayerBlue = QColor::fromRgba(0xFF63A8FF);
// The alpha is 0.9 x 255 = 229.5, rounded to 230.
const QColor kPlateFill(0x16, 0x20, 0x28, 230); // 0xFF162028 at the default style's 0.9

// The image rectangle may be smaller than the canvas, which lets a test look at pixels outside it.
// The painter is ended before the image is returned, because a QImage must not be handed on while
// a QPainter is still active on it.
QImage paintDocument(const MeasurementDocument &document, SketchPaintOptions options = {},
                     QRectF imageRect = QRectF(0, 0, kSize, kSize))
{
    QImage image = transparentCanvas(kSize, kSize);
    QPainter painter(&image);
    SketchDocumentPainter(imageRect, document, std::move(options)).paint(painter, QSizeF(kSize, kSize));
    painter.end();
    return image;
}

// A line across the middle of the canvas at height y (canvas units), from x = 100 to 300.
MeasurementLine lineAt(QString id, double y, QString layerId = QString(kDefaultSketchLayerId))
{
    // The division is done in double because y is one: 200 / 400 gives 0.5. The value 1000 is what
    // makes the label read "1000 mm", the text the plate checks measure.
    MeasurementLine line = fixtures::measuredLine(std::move(id), {0.25, y / kSize}, {0.75, y / kSize}, 1000);
    line.layerId = std::move(layerId);
    return line;
}

SketchLayer extraLayer(QString id)
{
    // Elements join this layer by carrying the same id in their layerId. The layer must also be
    // appended to the document.
    return fixtures::layer(std::move(id), QStringLiteral("Drugi"));
}

// A point in the top padding of the default-style plate of `text` centred on `center`.
QPointF plateTopPadding(const QImage &image, QPointF center, const QString &text, double baseSize = 15)
{
    // The typesetter takes a mutable device, hence the cast. Its scale of 1 must match the
    // canvas's stroke scale, and `baseSize` the size the painter uses for that kind of label (15
    // for values, 13 for marker captions), or the computed plate misses the drawn one.
    const SketchLabelTypesetter typesetter(const_cast<QImage *>(&image), 1);
    const QRectF plate = typesetter.plateRect(center, typesetter.layout(text, baseSize));
    // Three units below the top edge the plate shows without glyphs over it, so the sample gives
    // the bare fill.
    return QPointF(center.x(), plate.top() + 3);
}

TEST(SketchStrokeScale, FollowsTheShorterSideTheZoomAndCompactMode)
{
    struct Case
    {
        QSizeF size;
        bool compact;
        double zoom;
        double scale;
    };
    // In compact mode a shorter side of 128 gives 0.5 and 256 gives 1, with 0.5 and 1.5 as the end
    // values. Otherwise 1800 gives 2.25, zoom 1.5 divides that to 1.5, zoom 0.5 leaves it alone,
    // and zoom 10 stops at 1.
    const Case cases[] = {
        {{128, 200}, true, 1, 0.5},    {{300, 256}, true, 1, 1},        {{1000, 900}, true, 1, 1.5},
        {{80, 60}, true, 3, 0.5},      {{400, 400}, false, 1, 1},       {{2400, 1800}, false, 1, 2.25},
        {{2400, 1800}, false, 1.5, 1.5}, {{2400, 1800}, false, 0.5, 2.25}, {{8000, 6000}, false, 10, 1},
    };
    const MeasurementDocument document = fixtures::emptyDocument();
    for (const Case &c : cases) {
        // The rectangle starts away from the origin, so a scale taken from its right or bottom
        // edge instead of its size would fail.
        const SketchDocumentPainter painter(QRectF(QPointF(5, 5), c.size), document,
                                            SketchPaintOptions{.zoomScale = c.zoom, .compact = c.compact});
        EXPECT_DOUBLE_EQ(painter.strokeScale(), c.scale) << c.size.width() << " x " << c.size.height();
    }
}

TEST(SketchLayerColorValue, PrefersTheCustomColourOverTheNamedOne)
{
    SketchLayer layer = fixtures::layer(QStringLiteral("layer-2"), QStringLiteral("Drugi"));
    layer.color = SketchLineColor::purple;
    EXPECT_EQ(sketchLayerColorValue(layer), QColor::fromRgba(0xFFB889FF));
    // The named colour stays purple here, so the second check proves precedence and not just that
    // a custom colour works.
    layer.customColorHex = QStringLiteral("#00FF00");
    EXPECT_EQ(sketchLayerColorValue(layer), QColor(0, 255, 0));
}

TEST(OffsetFor, MapsFractionsOfTheImageIntoTheRectangle)
{
    // 10 + 0.25 x 200 = 60 and 20 + 0.5 x 100 = 70.
    EXPECT_EQ(offsetFor(NormalizedPoint{0.25, 0.5}, QRectF(10, 20, 200, 100)), QPointF(60, 70));
}

TEST(SketchDocumentPainter, DrawsNothingOfAHiddenLayer)
{
    MeasurementDocument document = fixtures::emptyDocument();
    SketchLayer hidden = extraLayer(QStringLiteral("layer-hidden"));
    hidden.isVisible = false;
    // The list stores a copy, so visibility has to be set before this line. The local object is
    // used afterwards only for its id.
    document.layers.append(hidden);
    document.lines = {lineAt(QStringLiteral("line-1"), 200, hidden.id)};
    document.areas = {fixtures::area(QStringLiteral("area-1"))};
    document.textNotes = {fixtures::textNote(QStringLiteral("note-1"))};
    document.markers = {fixtures::marker(QStringLiteral("marker-1"))};
    // One element of each kind is moved to the hidden layer; one left on another layer could put
    // colour on the canvas.
    document.areas[0].layerId = document.textNotes[0].layerId = document.markers[0].layerId = hidden.id;

    EXPECT_TRUE(isBlank(paintDocument(document)));
}

TEST(SketchDocumentPainter, LeavesOutLinesHiddenInTheViewOrInvisible)
{
    MeasurementDocument document = fixtures::emptyDocument();
    MeasurementLine invisible = lineAt(QStringLiteral("line-2"), 100);
    invisible.isVisible = false;
    document.lines = {lineAt(QStringLiteral("line-1"), 200), invisible};

    // Two separate switches are at work: line-1 is hidden by this paint's options, line-2 by its
    // own flag. The second paint drops the option and must show line-1, which proves that the id
    // list caused the blank image.
    EXPECT_TRUE(isBlank(paintDocument(document, {.hiddenLineIds = {QStringLiteral("line-1")}})));
    EXPECT_FALSE(isBlank(paintDocument(document)));
}

// GoogleTest creates a new fixture object for each test, so changes to the document do not carry
// over. The two candidate positions are 200 + 24 and 200 - 24.
class ValueLabelPlacement : public ::testing::Test
{
protected:
    // The value labels of a line at y = 200: first candidate 24 below, second 24 above. One plate or
    // several stacked ones: the plate colour, at least as opaque as one plate.
    static bool plateAt(const QImage &image, QPointF center)
    {
        QColor color = pixelAt(image, plateTopPadding(image, center, QStringLiteral("1000 mm")));
        // An empty pixel is rejected here. Two stacked plates give about 1 - 0.1 x 0.1 = 0.99 of
        // alpha, well above one plate's 230, so alpha has only a lower bound; it is then set to
        // the plate's value so that the comparison judges red, green and blue alone.
        if (color.alpha() < kPlateFill.alpha() - 2)
            return false;
        color.setAlpha(kPlateFill.alpha());
        return colorNear(color, kPlateFill);
    }
    static bool plateBelow(const QImage &image) { return plateAt(image, QPointF(200, 224)); }
    static bool plateAbove(const QImage &image) { return plateAt(image, QPointF(200, 176)); }

    MeasurementDocument document = fixtures::emptyDocument();
};

TEST_F(ValueLabelPlacement, PutsTheLabelOnTheFirstCandidateAlongTheNormal)
{
    document.lines = {lineAt(QStringLiteral("line-1"), 200)};
    const QImage image = paintDocument(document);
    EXPECT_TRUE(plateBelow(image));
    EXPECT_TRUE(isBlankAt(image, plateTopPadding(image, QPointF(200, 176), QStringLiteral("1000 mm"))));
}

TEST_F(ValueLabelPlacement, MovesASecondLabelOfTheSameLayerToTheNextFreeCandidate)
{
    // Both lines lie on the same spot and so have the same candidates. The first takes the place
    // below and the second has to go above.
    document.lines = {lineAt(QStringLiteral("line-1"), 200), lineAt(QStringLiteral("line-2"), 200)};
    const QImage image = paintDocument(document);
    EXPECT_TRUE(plateBelow(image));
    EXPECT_TRUE(plateAbove(image));
}

TEST_F(ValueLabelPlacement, LetsLabelsOfDifferentLayersOverlap)
{
    document.layers.append(extraLayer(QStringLiteral("layer-2")));
    // With the lines on separate layers both plates land at y = 224, one over the other, and the
    // place above stays free.
    document.lines = {lineAt(QStringLiteral("line-1"), 200), lineAt(QStringLiteral("line-2"), 200, QStringLiteral("layer-2"))};
    const QImage image = paintDocument(document);
    EXPECT_TRUE(plateBelow(image));
    EXPECT_FALSE(plateAbove(image));
}

TEST_F(ValueLabelPlacement, IgnoresTheLabelsOfAHiddenLayer)
{
    // A hidden layer's label must not reserve a place: line-2 still gets the first candidate, as
    // if line-1 did not exist.
    document.layers.first().isVisible = false;
    document.layers.append(extraLayer(QStringLiteral("layer-2")));
    document.lines = {lineAt(QStringLiteral("line-1"), 200), lineAt(QStringLiteral("line-2"), 200, QStringLiteral("layer-2"))};
    const QImage image = paintDocument(document);
    EXPECT_TRUE(plateBelow(image));
    EXPECT_FALSE(plateAbove(image));
}

// With equal ends there is no direction to take a normal from, so the plate is expected straight
// above the point, at 200 - 24 = 176.
TEST_F(ValueLabelPlacement, LabelsAZeroLengthLineAboveThePointAndStrokesNothing)
{
    MeasurementLine point = lineAt(QStringLiteral("line-1"), 200);
    point.end = point.start; // (100, 200)
    document.lines = {point};
    const QImage image = paintDocument(document);
    EXPECT_TRUE(isBlankAt(image, QPointF(100, 200)));
    EXPECT_TRUE(
        colorNear(pixelAt(image, plateTopPadding(image, QPointF(100, 176), QStringLiteral("1000 mm"))), kPlateFill));
}

TEST_F(ValueLabelPlacement, DropsTheUnitWordsWhenTheCallerOrTheDocumentSaysSo)
{
    document.lines = {lineAt(QStringLiteral("line-1"), 200)};
    // Nothing is drawn on this image; it only gives the typesetter a device to measure text for.
    const QImage probe = transparentCanvas(1, 1);
    const SketchLabelTypesetter typesetter(const_cast<QImage *>(&probe), 1);
    const QRectF withUnits = typesetter.plateRect(QPointF(200, 224), typesetter.layout(QStringLiteral("1000 mm"), 15));
    const QRectF without = typesetter.plateRect(QPointF(200, 224), typesetter.layout(QStringLiteral("1000"), 15));
    // Both plates share a centre, so the wider one reaches further right. A difference above 6
    // keeps the midpoint more than 3 units from either edge, clear of antialiasing.
    ASSERT_GT(withUnits.right() - without.right(), 6);
    const QPointF betweenTheEdges((withUnits.right() + without.right()) / 2, 224);

    // The document's setting decides when the option is left out. A given option wins both ways,
    // which is why the last paint shows units although the document turns them off.
    EXPECT_FALSE(isBlankAt(paintDocument(document), betweenTheEdges));
    EXPECT_TRUE(isBlankAt(paintDocument(document, {.showMeasurementUnits = false}), betweenTheEdges));
    document.showMeasurementUnits = false;
    EXPECT_TRUE(isBlankAt(paintDocument(document), betweenTheEdges));
    EXPECT_FALSE(isBlankAt(paintDocument(document, {.showMeasurementUnits = true}), betweenTheEdges));
}

TEST(SketchDocumentPainter, DimsEveryLineNeitherSelectedNorHighlighted)
{
    MeasurementDocument document = fixtures::emptyDocument();
    document.lines = {lineAt(QStringLiteral("line-1"), 100.5), lineAt(QStringLiteral("line-2"), 300.5)};
    // Index 0 is line-1, so line-2 is the dimmed one. The product worked out below is about 0.693,
    // which leaves 0.307 x 255 = 78.
    const QImage image = paintDocument(
        document, {.selection = SketchSelection{SketchElementKind::line, 0}, .dimOthers = true});

    // Halo 0.72, main 1 and highlight 0.16, each at 0.18: 1 - 0.8704 x 0.82 x 0.9712 of alpha.
    EXPECT_NEAR(pixelAt(image, QPointF(205, 300.5)).alpha(), 78, 3);
    EXPECT_EQ(pixelAt(image, QPointF(205, 100.5)).alpha(), 255);
    // The dimmed label's plate fill at 0.9 x 0.18.
    EXPECT_NEAR(pixelAt(image, plateTopPadding(image, QPointF(200, 324.5), QStringLiteral("1000 mm"))).alpha(), 41, 2);
}

TEST(SketchDocumentPainter, DrawsAHighlightedLineAsSelectedWithHandles)
{
    MeasurementDocument document = fixtures::emptyDocument();
    document.lines = {lineAt(QStringLiteral("line-1"), 100.5), lineAt(QStringLiteral("line-2"), 300.5)};
    // The indices are zero-based positions in the document's lines, so 1 means line-2 at y =
    // 300.5. No selection is given: the highlight alone must bring the handles and keep the line
    // from being dimmed.
    const QImage image = paintDocument(document, {.highlightedLineIndices = {1}, .dimOthers = true});

    EXPECT_TRUE(colorNear(pixelAt(image, QPointF(100.5, 300.5)), kAmber, 1)); // handle over the start
    EXPECT_TRUE(colorNear(pixelAt(image, QPointF(300.5 - 9, 300.5)), Qt::black, 60)); // its outline
    EXPECT_FALSE(colorNear(pixelAt(image, QPointF(100.5, 100.5)), kAmber, 40));
    EXPECT_LT(pixelAt(image, QPointF(205, 100.5)).alpha(), 100); // the other line is dimmed
}

TEST(SketchDocumentPainter, ReplacesAlphaWithTheLayerOpacityAndFillsAreasAtEighteenPercent)
{
    MeasurementDocument document = fixtures::emptyDocument();
    SketchLayer green = extraLayer(QStringLiteral("layer-green"));
    green.customColorHex = QStringLiteral("#00FF00");
    green.opacity = 0.5;
    document.layers.append(green);
    SketchArea area = fixtures::area(QStringLiteral("area-1"));
    area.points = {{0.25, 0.25}, {0.75, 0.25}, {0.75, 0.75}, {0.25, 0.75}}; // 100 .. 300
    area.layerId = green.id;
    document.areas = {area};
    const QImage image = paintDocument(document);

    // The stroke is centred on the edge at x = 100. Its inner half lies over the fill, so only the
    // outer half shows the layer's opacity alone, 0.5 x 255 = 128. The fill's 46 is 0.18 x 255;
    // multiplied by the layer's opacity as well it would be 23.
    EXPECT_TRUE(colorNear(pixelAt(image, QPointF(99, 130)), QColor(0, 255, 0, 128), 2)); // outer half of the stroke
    EXPECT_TRUE(colorNear(pixelAt(image, QPointF(130, 130)), QColor(0, 255, 0, 46), 2)); // fill
    EXPECT_TRUE(isBlankAt(image, QPointF(96, 130)));
}

TEST(SketchDocumentPainter, DrawsOnlyLinesInCompactMode)
{
    MeasurementDocument document = fixtures::emptyDocument();
    document.lines = {lineAt(QStringLiteral("line-1"), 200)};
    document.areas = {fixtures::area(QStringLiteral("area-1"))};      // (40, 40), (240, 40), (240, 240)
    document.textNotes = {fixtures::textNote(QStringLiteral("note-1"))}; // at (120, 120)
    document.markers = {fixtures::marker(QStringLiteral("marker-1"))};   // at (160, 160)
    const QImage full = paintDocument(document);
    const QImage compact = paintDocument(document, {.compact = true});

    // These points lie in the area, on the note, on the marker and on the line's value label, in
    // that order. Compact mode therefore drops the value label too and keeps just the stroke,
    // checked at x = 280.
    for (const QPointF point : {QPointF(200, 70), QPointF(120, 120), QPointF(160, 160), QPointF(200, 226)}) {
        EXPECT_FALSE(isBlankAt(full, point)) << point.x() << ", " << point.y();
        EXPECT_TRUE(isBlankAt(compact, point)) << point.x() << ", " << point.y();
    }
    EXPECT_FALSE(isBlankAt(compact, QPointF(280, 200)));
}

TEST(SketchDocumentPainter, ClipsEverythingToTheImageRectangle)
{
    MeasurementDocument document = fixtures::emptyDocument();
    SketchMarker corner = fixtures::marker(QStringLiteral("marker-1"));
    // The marker's centre falls on the rectangle's corner at (350, 350). Both outer samples are
    // about 10 units from it, within the disc's radius, so only clipping can leave them blank.
    corner.position = {1, 1};
    corner.label.clear();
    document.markers = {corner};
    const QImage image = paintDocument(document, {}, QRectF(50, 50, 300, 300));

    EXPECT_FALSE(isBlankAt(image, QPointF(345, 345)));
    EXPECT_TRUE(isBlankAt(image, QPointF(352, 340)));
    EXPECT_TRUE(isBlankAt(image, QPointF(340, 352)));
}

TEST(SketchDocumentPainter, DrawsAMarkerDiscAndACaptionPlateOnlyWithText)
{
    MeasurementDocument document = fixtures::emptyDocument();
    SketchMarker named = fixtures::marker(QStringLiteral("marker-1"));
    named.position = {0.25, 0.25}; // (100, 100)
    // The copy keeps the layer and look of the named marker, so the two differ in id, position and
    // label. A label of spaces alone counts as no text.
    SketchMarker bare = named;
    bare.id = QStringLiteral("marker-2");
    bare.position = {0.75, 0.25}; // (300, 100)
    bare.label = QStringLiteral("  ");
    document.markers = {named, bare};
    const QImage image = paintDocument(document);

    EXPECT_TRUE(colorNear(pixelAt(image, QPointF(100 + 15.5, 100)), QColor(0, 0, 0, 0xDD), 2)); // ring
    EXPECT_TRUE(colorNear(pixelAt(image, QPointF(100 + 11.5, 100)), kLayerBlue, 1));             // disc
    // The caption plate is centred 31 units below the marker, and its text uses base size 13
    // instead of the 15 of value labels.
    EXPECT_TRUE(colorNear(pixelAt(image, plateTopPadding(image, QPointF(100, 131), named.label, 13)), kPlateFill));
    EXPECT_TRUE(isBlankAt(image, QPointF(300, 131)));
}

TEST(SketchDocumentPainter, DrawsTheAreaDraftAsDotsJoinedFromTwoPointsOn)
{
    const MeasurementDocument document = fixtures::emptyDocument();
    // A single point gives a dot and no stroke, so x = 150 stays blank until a second point at x =
    // 300 brings the joining line across it.
    const QImage one = paintDocument(document, {.draftAreaPoints = {{0.25, 0.5}}});
    EXPECT_TRUE(colorNear(pixelAt(one, QPointF(100, 200)), kAmber, 0));
    EXPECT_TRUE(isBlankAt(one, QPointF(150, 200)));

    const QImage two = paintDocument(document, {.draftAreaPoints = {{0.25, 0.5}, {0.75, 0.5}}});
    EXPECT_TRUE(colorNear(pixelAt(two, QPointF(150, 200)), kAmber, 0));
}

TEST(SketchDocumentPainter, DrawsTheLineDraftInTheActiveLayerColourAtItsOpacity)
{
    MeasurementDocument document = fixtures::emptyDocument();
    document.layers.first().opacity = 0.5;
    const QImage image = paintDocument(
        document, {.draftLineStart = NormalizedPoint{0.25, 0.5}, .draftLineEnd = NormalizedPoint{0.75, 0.5}});
    // Inside the start arrow (length 15, half width 7), clear of the line's halo.
    EXPECT_TRUE(colorNear(pixelAt(image, QPointF(100 + 12.5, 200 - 5)), QColor(0x63, 0xA8, 0xFF, 128), 2));
    EXPECT_FALSE(isBlankAt(image, QPointF(200, 200)));
}

} // namespace
