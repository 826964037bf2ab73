/*
 * Checks that the value of a line stays readable when laser chips, other lines or marker discs
 * compete for its place. A document is painted over a photo colour without white; the value's text
 * is then drawn alone at each candidate centre, and its white pixels are looked up in the painted
 * picture. One candidate with all its text pixels intact is enough, so the tests need not know
 * which place the painter chose. Picture and probe share one 400-pixel square, which lets them be
 * compared pixel by pixel.
 */
#include "rendering/sketch_document_painter.h"

#include "rendering/viewer_measurement_labels.h"
#include "tests/rendering/painting_support.h"
#include "tests/support/measurement_fixtures.h"

#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr int kCoverCanvasSize = 400; // stroke scale 1
const QColor kPhoto(90, 110, 90);

// The document drawn over an opaque photo that holds no white: white comes only from label text.
QImage paintOverPhoto(const MeasurementDocument &document)
{
    QImage image(kCoverCanvasSize, kCoverCanvasSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(kPhoto);
    QPainter painter(&image);
    SketchDocumentPainter(QRectF(0, 0, kCoverCanvasSize, kCoverCanvasSize), document).paint(painter);
    // Painting is finished before the image is handed back, so no painter is still active on it.
    painter.end();
    return image;
}

// The darkest channel decides: (250, 250, 239) fails a bound of 240.
bool isWhite(QRgb pixel, int least)
{
    return qRed(pixel) >= least && qGreen(pixel) >= least && qBlue(pixel) >= least;
}

// Whether the value of `line` shows whole on one of its candidate places: every pixel its text alone
// paints fully white is white in `drawn`. A chip or a disc over a digit leaves it dark.
::testing::AssertionResult valueShowsWhole(
    const QImage &drawn, const MeasurementDocument &document, const MeasurementLine &line)
{
    QImage probe = transparentCanvas(kCoverCanvasSize, kCoverCanvasSize);
    const SketchLabelTypesetter typesetter(&probe, 1);
    // Text, size and style must match what the painter uses for a value; otherwise these digits
    // would not line up with the drawn ones.
    const SketchLabelText text = typesetter.layout(
        line.formattedValueWithUnits(document.showMeasurementUnits), line.labelScale * 15, document.lineVisualStyle);
    const QPointF start = offsetFor(line.start, QRectF(0, 0, kCoverCanvasSize, kCoverCanvasSize));
    const QPointF end = offsetFor(line.end, QRectF(0, 0, kCoverCanvasSize, kCoverCanvasSize));
    const QPointF delta = end - start;
    const double length = std::hypot(delta.x(), delta.y());
    // The direction turned by a quarter: a line running right, with delta (200, 0), gets the
    // normal (0, 1), which points down the screen. Start and end must differ, since the length is
    // a divisor here and below.
    const QPointF normal(-delta.y() / length, delta.x() / length);
    int mostCovered = 0;
    for (const QPointF center : valueLabelCandidates((start + end) / 2, normal, delta / length, 1)) {
        // Without clearing, text from earlier candidates would count as ink of this one.
        probe.fill(Qt::transparent);
        QPainter painter(&probe);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        typesetter.draw(painter, center, text, Qt::black);
        painter.end();
        int inked = 0;
        int covered = 0;
        for (int y = 0; y < kCoverCanvasSize; ++y) {
            for (int x = 0; x < kCoverCanvasSize; ++x) {
                const QRgb alone = probe.pixel(x, y);
                // Antialiased glyph edges are blended, so only opaque, nearly white pixels count
                // as text. The drawn picture is held to 240 instead of 250, which leaves room for
                // slight differences in shade.
                if (qAlpha(alone) != 255 || !isWhite(alone, 250))
                    continue;
                ++inked;
                covered += isWhite(drawn.pixel(x, y), 240) ? 0 : 1;
            }
        }
        // The minimum of ten inked pixels keeps out a candidate whose text falls off the canvas:
        // it would have no ink, hence nothing covered, and would pass.
        if (inked >= 10 && covered == 0)
            return ::testing::AssertionSuccess();
        // Keeps the smallest count despite the name: 40, 12 and 30 leave 12. Zero can stand for
        // "none yet", because an inked candidate with nothing covered has already returned.
        if (inked >= 10 && (mostCovered == 0 || covered < mostCovered))
            mostCovered = covered;
    }
    return ::testing::AssertionFailure() << "no candidate shows the value whole; the best one has " << mostCovered
                                         << " text pixels covered";
}

// A horizontal line from x = 100 to 300 at height y, measured 2600 mm.
MeasurementLine valueLineAt(QString id, double y)
{
    return fixtures::measuredLine(std::move(id), { 0.25, y / kCoverCanvasSize }, { 0.75, y / kCoverCanvasSize }, 2600);
}

MeasurementLine laserLineAt(QString id, double y, MeasurementLaserReference reference)
{
    MeasurementLine line = valueLineAt(std::move(id), y);
    line.source = MeasurementSource::bluetooth;
    line.laserReference = reference;
    return line;
}

SketchMarker markerAt(QPointF point)
{
    // The point is given in canvas pixels and stored normalized: (200, 224) becomes (0.5, 0.56).
    // Emptying the label keeps the fixture's wording out of the picture.
    SketchMarker marker = fixtures::marker(QStringLiteral("marker-1"));
    marker.position = { point.x() / kCoverCanvasSize, point.y() / kCoverCanvasSize };
    marker.label.clear();
    return marker;
}

// A line at y = 200 has its first places at 224 and 176. The later line at 248 has its chip 24
// higher, at 224 too, so it meets the first line's value there.
TEST(SketchValueLabels, ShowTheirDigitsWholeBesideLaserChipsAndMarkerDiscs)
{
    struct Case
    {
        const char *name;
        QList<MeasurementLine> lines;
        QList<SketchMarker> markers;
    };
    // Below the image edge the value's first place is lost, and its second one is where the chip goes.
    const Case cases[] = {
        { "the rear chip of a line at the bottom edge",
            { laserLineAt(QStringLiteral("line-1"), 385, MeasurementLaserReference::rear) }, {} },
        { "the front chip of a line at the bottom edge",
            { laserLineAt(QStringLiteral("line-1"), 385, MeasurementLaserReference::front) }, {} },
        { "the chip of a later line on the value's first place",
            { valueLineAt(QStringLiteral("line-1"), 200),
                laserLineAt(QStringLiteral("line-2"), 248, MeasurementLaserReference::rear) },
            {} },
        { "a marker disc on the value's first place", { valueLineAt(QStringLiteral("line-1"), 200) },
            { markerAt({ 200, 224 }) } },
        { "a marker disc on both of the value's first places", { valueLineAt(QStringLiteral("line-1"), 200) },
            { markerAt({ 200, 224 }), markerAt({ 200, 176 }) } },
    };
    for (const Case &c : cases) {
        MeasurementDocument document = fixtures::emptyDocument();
        document.lines = c.lines;
        document.markers = c.markers;
        // The helper gives each marker the same id, so those after the first are renumbered: index
        // 1 becomes marker-2.
        for (qsizetype i = 1; i < document.markers.size(); ++i)
            document.markers[i].id = QStringLiteral("marker-%1").arg(i + 1);
        const QImage drawn = paintOverPhoto(document);
        for (const MeasurementLine &line : c.lines)
            EXPECT_TRUE(valueShowsWhole(drawn, document, line)) << c.name << ": " << line.id.toStdString();
    }
}

TEST(SketchValueLabels, LeaveTheLaserChipInPlaceWhereNothingCoversIt)
{
    MeasurementDocument document = fixtures::emptyDocument();
    document.lines = { laserLineAt(QStringLiteral("line-1"), 200, MeasurementLaserReference::rear) };
    const QImage drawn = paintOverPhoto(document);
    // The chip sits 24 above the line, the value 24 below it.
    QImage probe = transparentCanvas(1, 1);
    // Only measures text here, so a device of one pixel is enough.
    const SketchLabelTypesetter typesetter(&probe, 1);
    const QRectF chip = typesetter.plateRect(QPointF(200, 176), typesetter.layout(QStringLiteral("ZADAJ"), 9));
    // The sample lies 2 pixels above the chip's lower edge, halfway across. Finding the photo's
    // colour there would mean that no chip was painted in this place.
    EXPECT_FALSE(
        colorNear(drawn.pixelColor(chip.center().toPoint() + QPoint(0, int(chip.height() / 2) - 2)), kPhoto, 10));
    EXPECT_TRUE(valueShowsWhole(drawn, document, document.lines.first()));
}

} // namespace
