/*
 * Checks which character, font family and size a sketch marker is drawn with, and how its caption
 * is built from label and note. Tables of expected values cover the pin's kind characters and a
 * sample of the icon symbols. A sweep over symbols and kinds then asks the fonts themselves
 * whether they hold the chosen characters. The tests share no state and can run in any order.
 */
#include "rendering/sketch_marker_glyphs.h"

#include "resources/bundled_fonts.h"
#include "tests/support/measurement_fixtures.h"

#include <QRawFont>
#include <gtest/gtest.h>

namespace {

using Symbol = SketchMarkerSymbol;
using Kind = SketchMarkerKind;

TEST(SketchMarkerGlyph, ShowsTheKindCharacterOfAPin)
{
    const std::pair<Kind, QString> cases[] = {
        {Kind::point, QStringLiteral("•")}, {Kind::warning, QStringLiteral("!")}, {Kind::detail, QStringLiteral("i")}};
    for (const auto &[kind, text] : cases) {
        const SketchMarkerGlyph glyph = sketchMarkerGlyph(Symbol::pin, kind);
        EXPECT_EQ(glyph.text, text);
        EXPECT_EQ(glyph.family, kSketchLabelFontFamily);
        EXPECT_EQ(glyph.fontSize, 18);
    }
}

TEST(SketchMarkerGlyph, TakesTheIconsFromTheOutlinedFontUnlessRounded)
{
    struct Case
    {
        Symbol symbol;
        // A char16_t is enough because the code points used here lie below 0x10000, so each one
        // makes a string of a single QChar.
        char16_t codePoint;
        QString family;
    };
    const Case cases[] = {
        {Symbol::door, 0xEFFD, kMaterialIconsOutlinedFamily},        // door_front
        {Symbol::photoLink, 0xE43E, kMaterialIconsOutlinedFamily},   // add_photo_alternate
        {Symbol::ceilingLight, 0xE90F, kMaterialIconsRoundFamily},   // lightbulb_outline
        {Symbol::damage, 0xF083, kMaterialIconsRoundFamily},         // warning_amber
        {Symbol::radiator, 0xE176, kMaterialIconsOutlinedFamily},    // waves
    };
    for (const Case &c : cases) {
        // The kind stays at warning for each row, so a difference between rows comes from the
        // symbol alone.
        const SketchMarkerGlyph glyph = sketchMarkerGlyph(c.symbol, Kind::warning);
        EXPECT_EQ(glyph.text, QString(QChar(c.codePoint))) << enumName(c.symbol).toStdString();
        EXPECT_EQ(glyph.family, c.family) << enumName(c.symbol).toStdString();
        EXPECT_EQ(glyph.fontSize, 19);
    }
}

TEST(SketchMarkerGlyph, FindsEveryGlyphInTheBundledFonts)
{
    for (const Symbol symbol : enumValues<Symbol>()) {
        for (const Kind kind : enumValues<Kind>()) {
            const SketchMarkerGlyph glyph = sketchMarkerGlyph(symbol, kind);
            const QRawFont font = QRawFont::fromFont(QFont(glyph.family));
            // Stops the test here, because asking an invalid font about a character would tell
            // nothing about the glyph.
            ASSERT_TRUE(font.isValid()) << glyph.family.toStdString();
            // Only the first UTF-16 unit is looked up, and at(0) needs a text that is not empty.
            EXPECT_TRUE(font.supportsCharacter(glyph.text.at(0)))
                << enumName(symbol).toStdString() << " in " << glyph.family.toStdString();
        }
    }
}

TEST(SketchMarkerCaption, JoinsTheTrimmedLabelAndNote)
{
    SketchMarker marker = fixtures::marker(QStringLiteral("marker-1"));
    // The first row loses its outer blanks and its tab but keeps the space inside "pod oknom". A
    // blank label or note adds no line break, so the break appears only when both have text.
    const std::tuple<QString, QString, QString> cases[] = {
        {QStringLiteral(" Vtičnica "), QStringLiteral("\tpod oknom "), QStringLiteral("Vtičnica\npod oknom")},
        {QStringLiteral("Vtičnica"), QStringLiteral("  "), QStringLiteral("Vtičnica")},
        {QStringLiteral(" "), QStringLiteral("pod oknom"), QStringLiteral("pod oknom")},
        {QStringLiteral(" "), QString(), QString()},
    };
    for (const auto &[label, note, caption] : cases) {
        // Both fields are set for each row, so nothing carries over from the row before in the
        // shared marker.
        marker.label = label;
        marker.note = note;
        EXPECT_EQ(sketchMarkerCaption(marker), caption);
    }
}

} // namespace
