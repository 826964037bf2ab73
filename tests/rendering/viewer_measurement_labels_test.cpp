/*
 * Checks how measurement labels are worded, placed and drawn. Area texts and their rounding come
 * first, then fitting a label into a rectangle, the candidate places of a value and the choice
 * among them given the plates already placed. Where the code under test takes a quicker way, a
 * plain one serves as reference: occupancy sums are compared with a walk over every plate, and
 * kept glyphs with QPainter::drawText, pixel by pixel. The layout tests work at scale 2, so
 * lengths given in scale units appear doubled.
 */
#include "rendering/viewer_measurement_labels.h"

#include "resources/bundled_fonts.h"
#include "tests/rendering/painting_support.h"
#include "tests/support/measurement_fixtures.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace {

// A rectangle of 0.4 x 0.3 normalized units; with 10,000 mm per unit 12.00 m² and 14.00 m.
SketchArea calibratedArea(double scaleMmPerUnit)
{
    SketchArea area = fixtures::area(QStringLiteral("area-1"));
    area.points = {{0.1, 0.1}, {0.5, 0.1}, {0.5, 0.4}, {0.1, 0.4}};
    area.scaleMmPerNormalizedUnit = scaleMmPerUnit;
    area.referenceLineId = QStringLiteral("line-1");
    return area;
}

TEST(AreaLabels, ReadTheAreaAndPerimeterWithOrWithoutUnits)
{
    // 0.4 x 0.3 at 10,142.7 mm per unit: 12.3449… m² (12.34) and 14.1998 m (14.20).
    const SketchArea area = calibratedArea(10'142.7);
    // The area is about 12.34492 m², so it must be rounded once: going through three decimals
    // would make it 12.345 and then 12.35.
    EXPECT_EQ(viewerAreaMeasurementLabel(area, true), QStringLiteral("12.34 m² · 14.20 m"));
    EXPECT_EQ(viewerAreaMeasurementLabel(area, false), QStringLiteral("12.34 · 14.20"));
    EXPECT_EQ(viewerAreaLabel(area, true), QStringLiteral("Kuhinja\n12.34 m² · 14.20 m"));
}

TEST(AreaLabels, RoundExactHalvesAwayFromZero)
{
    // 0.5 x 0.25 at 1,000 mm per unit: exactly 125,000 mm² (0.125 m²) and 1,500 mm.
    SketchArea area = calibratedArea(1000);
    area.points = {{0, 0}, {0.5, 0}, {0.5, 0.25}, {0, 0.25}};
    // 0.125 is exact in binary, so this is a true tie; rounding halves to even would give 0.12.
    EXPECT_EQ(viewerAreaMeasurementLabel(area, true), QStringLiteral("0.13 m² · 1.50 m"));
}

TEST(AreaLabels, SayThatAnAreaWithoutScaleHasNone)
{
    // Uses the fixture directly instead of calibratedArea, so this test sets no scale. The wording
    // is the same whether units are asked for or not.
    const SketchArea area = fixtures::area(QStringLiteral("area-1"));
    EXPECT_EQ(viewerAreaMeasurementLabel(area, true), QStringLiteral("brez merila"));
    EXPECT_EQ(viewerAreaLabel(area, false), QStringLiteral("Kuhinja\nbrez merila"));
}

TEST(FitSketchLabelCenter, KeepsALabelInsideTheRectangle)
{
    // The rectangle spans 10 to 210 across and 20 to 120 down, so the centre of a 40 x 20 label
    // may lie from 30 to 190 and from 30 to 110. A centre at x = 205 is therefore pulled back to
    // 190. A label 300 wide has no such range and takes the middle, 110.
    const QRectF rect(10, 20, 200, 100);
    struct Case
    {
        QPointF center;
        QSizeF size;
        QPointF expected;
    };
    const Case cases[] = {
        {{100, 70}, {40, 20}, {100, 70}},   // inside: unchanged
        {{205, 70}, {40, 20}, {190, 70}},   // past the right edge
        {{0, 15}, {40, 20}, {30, 30}},      // past the top-left corner
        {{50, 118}, {40, 20}, {50, 110}},   // past the bottom
        {{30, 70}, {300, 20}, {110, 70}},   // wider than the rectangle: centred across
        {{30, 10}, {40, 150}, {30, 70}},    // taller: centred down
    };
    for (const Case &c : cases)
        EXPECT_EQ(fitSketchLabelCenter(c.center, c.size, rect), c.expected);
}

TEST(ValueLabelCandidates, RunAlongTheNormalThenDiagonally)
{
    // At scale 2 the first place lies 24 x 2 = 48 along the normal, and each further one on that
    // side 26 x 2 = 52 beyond the last; the side the normal points to comes first in each pair.
    // The last four keep the distance of 48 and move 62 x 2 = 124 along the line.
    const std::array<QPointF, 16> candidates = valueLabelCandidates(QPointF(100, 100), QPointF(0, 1), QPointF(1, 0), 2);
    const QPointF expected[16] = {
        {100, 148}, {100, 52}, {100, 200}, {100, 0},  {100, 252}, {100, -52}, {100, 304}, {100, -104},
        {100, 356}, {100, -156}, {100, 408}, {100, -208}, {224, 148}, {-24, 148}, {224, 52}, {-24, 52},
    };
    for (std::size_t i = 0; i < candidates.size(); ++i)
        EXPECT_EQ(candidates[i], expected[i]) << "candidate " << i;
}

// Models a horizontal line centred at (200, 200) with its normal pointing down, so the places run
// 224, 176, 250, 150 and so on. The occupancy grows each added plate by a margin of 4. Each test
// gets its own fixture object and so starts with nothing placed.
class ValueLabelChoice : public ::testing::Test
{
protected:
    const QRectF image{0, 0, 400, 400};
    const QSizeF plate{60, 20};
    const std::array<QPointF, 16> candidates = valueLabelCandidates(QPointF(200, 200), QPointF(0, 1), QPointF(1, 0), 1);
    SketchLabelOccupancy occupied{4, 64};

    // Repeats the 60 x 20 of `plate`; the two must change together for the collision tests to
    // hold.
    static QRectF plateAt(QPointF center) { return QRectF(center.x() - 30, center.y() - 10, 60, 20); }
};

TEST_F(ValueLabelChoice, TakesTheFirstCandidateWhenNothingIsInTheWay)
{
    EXPECT_EQ(chooseValueLabelCenter(candidates, plate, image, occupied), QPointF(200, 224));
}

TEST_F(ValueLabelChoice, MovesToTheOtherSideWhenTheFirstPlateCollides)
{
    occupied.add(plateAt(QPointF(200, 224)));
    // With its margin the placed plate spans 210 to 238 down, while a plate centred at 176 ends at
    // 186 and is clear of it.
    EXPECT_EQ(chooseValueLabelCenter(candidates, plate, image, occupied), QPointF(200, 176));
}

TEST_F(ValueLabelChoice, CountsTheMarginAroundPlacedPlates)
{
    // A plate whose bottom is 2 above the first candidate's top still collides through the margin of 4.
    occupied.add(QRectF(170, 200, 60, 12));
    // Grown by the margin, the placed plate spans 196 to 216 and reaches 2 into the first
    // candidate, which starts at 214. The place above ends at 186 and stays free.
    EXPECT_EQ(chooseValueLabelCenter(candidates, plate, image, occupied), QPointF(200, 176));
}

TEST_F(ValueLabelChoice, SkipsCandidatesWhosePlateLeavesTheImage)
{
    const QRectF narrow(0, 0, 400, 236);
    // +24 reaches to 234 inside; +50 would leave; with +24 and -24 taken, -50 is next inside.
    occupied.add(plateAt(QPointF(200, 224)));
    occupied.add(plateAt(QPointF(200, 176)));
    // A plate at 150 ends at 160, just short of the grown plate around 176, which begins at 162.
    EXPECT_EQ(chooseValueLabelCenter(candidates, plate, narrow, occupied), QPointF(200, 150));
}

TEST_F(ValueLabelChoice, FallsBackToTheFirstCandidateWhenNoPlateFitsTheImage)
{
    // A plate 60 wide cannot lie inside an image 20 wide, so no candidate qualifies.
    EXPECT_EQ(chooseValueLabelCenter(candidates, plate, QRectF(190, 190, 20, 20), occupied), QPointF(200, 224));
}

TEST_F(ValueLabelChoice, TakesTheSmallestOverlapAndTheEarliestAmongEquals)
{
    // One wide plate covering every candidate on the normal a little, the diagonal ones fully.
    occupied.add(QRectF(-100, -100, 600, 600));
    const QPointF overlapEverywhere = chooseValueLabelCenter(candidates, plate, image, occupied);
    // Each candidate is covered by its whole 60 x 20, so all overlaps are 1200 and the order
    // decides.
    EXPECT_EQ(overlapEverywhere, QPointF(200, 224));

    // Without a margin the second plate below ends at 240, exactly where the candidate centred at
    // 250 begins, and adds nothing to it.
    SketchLabelOccupancy partial{0, 64};
    partial.add(QRectF(0, 0, 400, 400));                // every candidate overlaps by its whole plate,
    partial.add(QRectF(100, 210, 200, 30));             // +24 a second time
    // Overlaps are added up plate by plate: the place at 224 counts 1200 + 1200 = 2400, while
    // those at 176 and 150 count 1200 each, and 176 comes earlier.
    EXPECT_EQ(chooseValueLabelCenter(candidates, plate, image, partial), QPointF(200, 176));
}

TEST(SketchLabelOccupancy, SumsTheSameOverlapAsAWalkOverEveryPlate)
{
    // The fixed seed repeats the same rectangles on every run. Some start at negative coordinates,
    // so plates partly off the canvas are covered too.
    QRandomGenerator random(20240305);
    SketchLabelOccupancy occupied(4, 64);
    QList<QRectF> grown;
    const auto between = [&random](double low, double high) { return low + random.bounded(high - low); };
    const auto randomRect = [&between] {
        return QRectF(between(-50, 2400), between(-50, 1800), between(5, 300), between(5, 80));
    };
    for (int i = 0; i < 400; ++i) {
        const QRectF plate = randomRect();
        occupied.add(plate);
        // The reference adds the margin of 4 on each side itself, matching the first argument
        // given to the occupancy.
        grown.append(plate.adjusted(-4, -4, 4, 4));
    }
    for (int i = 0; i < 200; ++i) {
        const QRectF query = randomRect();
        double expected = 0;
        for (const QRectF &rect : grown) {
            // An area lying under two plates is counted twice, once for each; this is a sum of
            // overlaps, not the area of their union.
            const QRectF overlap = rect.intersected(query);
            if (!overlap.isEmpty())
                expected += overlap.width() * overlap.height();
        }
        // The tolerance grows with the sum, since adding in another order rounds differently; the
        // 1 keeps it above zero where nothing overlaps.
        EXPECT_NEAR(occupied.overlapArea(query), expected, 1e-6 * (1 + expected));
    }
}

// The typesetter is built with the address of `device`, so `device` must stay declared before it:
// members are initialised in declaration order.
class LabelTypesetting : public ::testing::Test
{
protected:
    QImage device = transparentCanvas(10, 10);
    SketchLabelTypesetter typesetter{&device, 2};
};

TEST_F(LabelTypesetting, LaysOutAShortTextOnOneLineAtItsNaturalWidth)
{
    const SketchLabelText text = typesetter.layout(QStringLiteral("367.5 cm"), 15);
    EXPECT_EQ(text.lines, QStringList{QStringLiteral("367.5 cm")});
    EXPECT_EQ(text.font.weight(), QFont::Bold);
    EXPECT_GT(text.size.width(), 0);
    EXPECT_NEAR(text.size.height(), text.lineHeight, 1e-9);
    // The plate adds the style's padding: 20 and 12 scale units in the default style.
    const QSizeF plate = typesetter.plateSize(text);
    // Padding applies on both sides, so 20 adds 40 across and 12 adds 24 down.
    EXPECT_NEAR(plate.width(), text.size.width() + 40, 1e-9);
    EXPECT_NEAR(plate.height(), text.size.height() + 24, 1e-9);
    EXPECT_EQ(typesetter.plateRect(QPointF(100, 50), text).center(), QPointF(100, 50));
}

TEST_F(LabelTypesetting, ScalesTheFontWithTheStyleFactor)
{
    const SketchLabelText plain = typesetter.layout(QStringLiteral("12"), 15, SketchLineVisualStyle::pelvarPrecision);
    const SketchLabelText field = typesetter.layout(QStringLiteral("12"), 15, SketchLineVisualStyle::fieldContrast);
    // Comparing the two fonts as a ratio keeps the check independent of the device's resolution
    // and of the scale.
    EXPECT_NEAR(plain.font.pointSizeF() * 1.08, field.font.pointSizeF(), 1e-9);
    EXPECT_EQ(field.font.weight(), QFont::ExtraBold);
}

TEST_F(LabelTypesetting, BreaksAtLineBreaksAndWrapsLongLinesToAtMostThree)
{
    const SketchLabelText twoLines = typesetter.layout(QStringLiteral("Kuhinja\nbrez merila"), 13);
    EXPECT_EQ(twoLines.lines, (QStringList{QStringLiteral("Kuhinja"), QStringLiteral("brez merila")}));
    EXPECT_NEAR(twoLines.size.height(), 2 * twoLines.lineHeight, 1e-9);

    const QString longText = QStringLiteral("beseda ").repeated(60).trimmed();
    const SketchLabelText wrapped = typesetter.layout(longText, 14);
    // Asserted, not merely expected, because `last()` below needs a line to exist.
    ASSERT_EQ(wrapped.lines.size(), 3);
    EXPECT_TRUE(wrapped.lines.last().endsWith(QChar(0x2026)));
    EXPECT_LE(wrapped.size.width(), 260 * 2 + 1e-9);
    // Measures with the same device as the typesetter, since font metrics depend on the device's
    // resolution. The limit is 260 scale units, 520 at scale 2.
    const QFontMetricsF metrics(wrapped.font, &device);
    for (const QString &line : wrapped.lines)
        EXPECT_LE(metrics.horizontalAdvance(line), 260 * 2 + 0.5) << line.toStdString();
}

TEST_F(LabelTypesetting, EndsTheThirdLineWithAnEllipsisWhenHardLinesAreLeftOver)
{
    const SketchLabelText text = typesetter.layout(QStringLiteral("a\nb\nc\nd"), 13);
    // The third line has room to spare, yet it gets the ellipsis because "d" was dropped; the mark
    // stands for lost text, not only for lost width.
    EXPECT_EQ(text.lines, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c…")}));
}

struct KeptGlyphsCase
{
    const char *name;
    QTransform transform;
    qreal devicePixelRatio;
};

// Text drawn from kept glyphs, the first time and from the cache, gives the pixels QPainter::drawText
// gives: at fractional places, under scales and on a device of another pixel ratio, for labels, marker
// icons and text the bundled face lacks (drawn by drawText itself).
TEST(KeptGlyphs, DrawThePixelsOfDrawText)
{
    struct Text
    {
        QString text;
        QString family;
        double pixelSize;
        int weight;
    };
    const Text texts[] = {
        {QStringLiteral("1,23 m"), kSketchLabelFontFamily, 15, 700},
        {QStringLiteral("12,34 m² · 56,78 m"), kSketchLabelFontFamily, 13, 700},
        {QStringLiteral("Točka 5 – Ø 15 cm…"), kSketchLabelFontFamily, 13.7, 800},
        {QStringLiteral("ZAKLENJENO"), kSketchLabelFontFamily, 9, 700},
        {QStringLiteral("Avtor: Žiga Šef"), kSketchLabelFontFamily, 21.3, 400},
        {QString(QChar(0xF102)), kMaterialIconsOutlinedFamily, 19, 900},
        {QString(QChar(0xE90F)), kMaterialIconsRoundFamily, 22.5, 900},
        {QStringLiteral("房间 1"), kSketchLabelFontFamily, 15, 700},
        {QStringLiteral("a\tb"), kSketchLabelFontFamily, 15, 700},
        {QString(), kSketchLabelFontFamily, 15, 700},
    };
    // In a product of QTransforms the left one is applied first, so the shifts are not scaled:
    // "scaled down" takes (10, 10) to (7.437, 5.837). The quarter turn takes (5, 20) to (-20, 5),
    // and its shift brings that back onto the canvas at (340.5, 5.25).
    const KeptGlyphsCase cases[] = {
        {"plain", {}, 1},
        {"moved by fractions", QTransform::fromTranslate(0.37, 0.81), 1},
        {"scaled down", QTransform::fromScale(0.4137, 0.4137) * QTransform::fromTranslate(3.3, 1.7), 1},
        {"scaled up", QTransform::fromScale(2.31, 2.31) * QTransform::fromTranslate(-40.25, -7.5), 1},
        {"pixel ratio 2", QTransform::fromTranslate(0.6, 0.2), 2},
        {"quarter turn", QTransform(0, 1, -1, 0, 0, 0) * QTransform::fromTranslate(360.5, 0.25), 1},
        {"turned a little", QTransform().rotate(17) * QTransform::fromScale(0.8, 0.8) * QTransform::fromTranslate(60, 0), 1},
        // Glyphs this large are filled as outlines, not taken from the glyph cache.
        {"scaled far up", QTransform::fromScale(5.2, 5.2) * QTransform::fromTranslate(-300.5, -400.25), 1},
    };
    const QSize size(420, 360);
    for (const KeptGlyphsCase &keptCase : cases) {
        SCOPED_TRACE(keptCase.name);
        // A pixel ratio of 2 makes an image of 840 x 720 pixels, so the logical canvas stays 420 x
        // 360 and the same origins fit.
        const auto canvas = [&] {
            QImage image = transparentCanvas(int(size.width() * keptCase.devicePixelRatio),
                                             int(size.height() * keptCase.devicePixelRatio));
            image.setDevicePixelRatio(keptCase.devicePixelRatio);
            return image;
        };
        QImage expected = canvas();
        QImage first = canvas();
        QImage again = canvas();
        // Supplies only the fonts for the drawText reference, so both ways start from the same
        // font settings.
        const SketchLabelTypesetter reference(&expected, 1);
        const auto draw = [&](QImage &image, bool kept) {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.setRenderHint(QPainter::TextAntialiasing, true);
            painter.setTransform(keptCase.transform);
            painter.setPen(QColor(250, 240, 230));
            // A new typesetter is made on each call, so glyphs reused for `again` must have
            // outlived the one that drew `first`.
            const SketchLabelTypesetter typesetter(&image, 1);
            // Restarting from the same seed gives all three images the same places. The origin is
            // drawn before the branch, and for the empty text too, so the sequence cannot drift
            // apart between the two ways.
            QRandomGenerator places(7);
            for (int row = 0; row < 12; ++row) {
                for (const Text &text : texts) {
                    const QPointF origin(places.bounded(300.0) + 5, places.bounded(330.0) + 20);
                    if (kept) {
                        typesetter.drawText(painter, origin, text.text, text.family, text.pixelSize, text.weight);
                    } else {
                        painter.setFont(reference.font(text.family, text.pixelSize, text.weight).font);
                        painter.drawText(origin, text.text);
                    }
                }
            }
        };
        draw(expected, false);
        // The order matters: this pass meets the glyphs first, and the next one repeats them to
        // test drawing from the cache.
        draw(first, true);
        draw(again, true);
        int drawn = 0;
        for (int y = 0; y < expected.height(); ++y) {
            for (int x = 0; x < expected.width(); ++x)
                drawn += qAlpha(expected.pixel(x, y)) != 0 ? 1 : 0;
        }
        // Blank images would match as well, so a minimum of touched pixels shows that the
        // transform left the text on the canvas.
        EXPECT_GT(drawn, 5000);
        EXPECT_EQ(differingPixels(first, expected), 0);
        EXPECT_EQ(differingPixels(again, expected), 0);
    }
}

} // namespace
