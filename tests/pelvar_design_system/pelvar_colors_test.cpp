/*
 * Pins samples of the theme's colour tables to literal ARGB values and checks the arithmetic that
 * fades and blends colours. The scheme samples share one parameterised test, in which a row
 * carries a field pointer, a mode and the expected value; product and semantic colours are sampled
 * in plain tests. The helper tests fix rounding and limits, and the later interpolation tests then
 * take lerpColor as their reference for whole colour sets.
 */
#include "pelvar_design_system/src/theme/pelvar_colors.h"

#include "tests/support/gui_printers.h"

#include <gtest/gtest.h>

namespace {

using Mode = PelvarColorMode;

// The field is a pointer to member, so one test body can read whichever role the row names. The
// role text only serves messages and has to be kept in step with the field by hand.
struct SchemeRow
{
    const char *role;
    QColor PelvarColorScheme::*field;
    Mode mode;
    quint32 argb;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SchemeRow; otherwise a failing row is printed as raw bytes.
void PrintTo(const SchemeRow &row, std::ostream *os)
{
    *os << row.role << " in " << enumNameView(row.mode);
}

class ColorSchemeRows : public testing::TestWithParam<SchemeRow>
{
};

TEST_P(ColorSchemeRows, TakeTheTableValueOfTheirMode)
{
    const SchemeRow &row = GetParam();
    // Applies the row's field pointer to the scheme of its mode: the first row reads primary from
    // the light scheme and expects 0xFF4858E6.
    EXPECT_EQ(PelvarColorSystem::scheme(row.mode).*(row.field), pelvarArgb(row.argb)) << row.role;
}

INSTANTIATE_TEST_SUITE_P(Sample, ColorSchemeRows,
    testing::Values(SchemeRow{"primary", &PelvarColorScheme::primary, Mode::light, 0xFF4858E6},
        SchemeRow{"surface", &PelvarColorScheme::surface, Mode::light, 0xFFFFF9F1},
        SchemeRow{"surface", &PelvarColorScheme::surface, Mode::highContrastDark, 0xFF000000},
        SchemeRow{"onSurface", &PelvarColorScheme::onSurface, Mode::highContrastDark, 0xFFFFFFFF},
        SchemeRow{"secondary", &PelvarColorScheme::secondary, Mode::highContrastLight, 0xFF0E1117},
        SchemeRow{"tertiaryContainer", &PelvarColorScheme::tertiaryContainer, Mode::dark, 0xFF10556C},
        SchemeRow{"surfaceContainerHigh", &PelvarColorScheme::surfaceContainerHigh, Mode::dark, 0xFF3B1C0A},
        SchemeRow{"outlineVariant", &PelvarColorScheme::outlineVariant, Mode::highContrastLight, 0xFF4F596A},
        SchemeRow{"inversePrimary", &PelvarColorScheme::inversePrimary, Mode::dark, 0xFF3946C2},
        SchemeRow{"surfaceTint", &PelvarColorScheme::surfaceTint, Mode::dark, 0xFFEFA04B},
        SchemeRow{"scrim", &PelvarColorScheme::scrim, Mode::highContrastLight, 0xFF000000},
        SchemeRow{"primaryFixed", &PelvarColorScheme::primaryFixed, Mode::highContrastDark, 0xFFE4E8FF},
        SchemeRow{"onTertiaryFixedVariant", &PelvarColorScheme::onTertiaryFixedVariant, Mode::dark, 0xFF10556C}));

TEST(PelvarColorSystem, GivesEveryModeItsBrightness)
{
    EXPECT_EQ(PelvarColorSystem::scheme(Mode::light).brightness, PelvarBrightness::light);
    EXPECT_EQ(PelvarColorSystem::scheme(Mode::highContrastLight).brightness, PelvarBrightness::light);
    EXPECT_EQ(PelvarColorSystem::scheme(Mode::dark).brightness, PelvarBrightness::dark);
    EXPECT_EQ(PelvarColorSystem::scheme(Mode::highContrastDark).brightness, PelvarBrightness::dark);
}

TEST(PelvarColorSystem, LeavesTheDeprecatedRolesAtTheirFallBacks)
{
    const PelvarColorScheme scheme = PelvarColorSystem::scheme(Mode::dark);
    // Compares fields within one scheme instead of literals, so the surface colours may change as
    // long as these three still follow them.
    EXPECT_EQ(scheme.background, scheme.surface);
    EXPECT_EQ(scheme.onBackground, scheme.onSurface);
    EXPECT_EQ(scheme.surfaceVariant, scheme.surfaceContainerHighest);
}

TEST(PelvarColorSystem, GivesTheProductAccentOfAMode)
{
    const PelvarProductColors dark = PelvarColorSystem::product(Mode::dark);
    EXPECT_EQ(dark.accent, pelvarArgb(0xFFF5C06E));
    EXPECT_EQ(dark.onAccentContainer, pelvarArgb(0xFFFDEED2));
    EXPECT_EQ(PelvarColorSystem::product(Mode::highContrastLight).accentContainer, pelvarArgb(0xFFFFF8ED));
    EXPECT_DOUBLE_EQ(PelvarColorSystem::product(Mode::highContrastDark).accentOpacity, 0.12);
}

TEST(PelvarSemanticColors, TakeTheTableValuesOfAMode)
{
    const PelvarSemanticColors light = PelvarSemanticColors::forMode(Mode::light);
    EXPECT_EQ(light.success, pelvarArgb(0xFF13795B));
    EXPECT_EQ(light.focus, pelvarArgb(0xFF5E70F7));
    EXPECT_EQ(light.selection, pelvarArgb(0xFFE4E8FF));
    const PelvarSemanticColors hcDark = PelvarSemanticColors::forMode(Mode::highContrastDark);
    EXPECT_EQ(hcDark.onWarningContainer, pelvarArgb(0xFFFFF9E8));
    EXPECT_EQ(hcDark.infoContainer, pelvarArgb(0xFF124759));
    EXPECT_EQ(hcDark.selection, pelvarArgb(0xFF29327D));
}

TEST(PelvarColorMode, CarriesBrightnessContrastAndItsTextForm)
{
    EXPECT_FALSE(isHighContrast(Mode::dark));
    EXPECT_TRUE(isHighContrast(Mode::highContrastLight));
    EXPECT_EQ(brightnessOf(Mode::highContrastDark), PelvarBrightness::dark);
    EXPECT_EQ(toString(Mode::highContrastLight), QStringLiteral("PelvarColorMode.highContrastLight"));
    EXPECT_EQ(int(Mode::highContrastDark), 3);
}

TEST(ColorHelpers, ReplaceOpacityWithTheNearestEightBitAlpha)
{
    const QColor ink = pelvarArgb(0xFF302F34);
    // Alpha is the opacity times 255, rounded: 0.2 gives 51 (0x33), 0.12 gives 30.6 and so 31
    // (0x1F), and 0.3 gives 76.5 and so 77. Truncation would fail the last two.
    EXPECT_EQ(withOpacity(ink, 0.2), pelvarArgb(0x33302F34));
    EXPECT_EQ(withOpacity(ink, 0.12), pelvarArgb(0x1F302F34));
    EXPECT_EQ(withOpacity(ink, 0.3).alpha(), 77);
    // The old alpha is replaced, not multiplied: 0x80 at opacity 1.0 becomes fully opaque.
    EXPECT_EQ(withOpacity(pelvarArgb(0x80302F34), 1.0), ink);
}

TEST(ColorHelpers, ScaleOpacityRelativeToTheColoursOwnAlpha)
{
    // Here the factor multiplies the colour's own alpha: 31 × 0.6 = 18.6 rounds to 19, and 128 ×
    // 0.5 = 64.
    const struct
    {
        quint32 argb;
        double factor;
        int alpha;
    } cases[] = {
        { 0xFF302F34, 0.6, 153 }, // opaque: as withOpacity
        { 0x1F302F34, 0.6, 19 },  // the faint outline stays faint
        { 0x1F302F34, 1.0, 31 },
        { 0x80302F34, 0.5, 64 },
        { 0x80302F34, 0.0, 0 },
        { 0x80302F34, 1.7, 128 }, // the factor is held to 0..1
        { 0x80302F34, -1.0, 0 },
    };
    for (const auto &test : cases) {
        const QColor scaled = scaledOpacity(pelvarArgb(test.argb), test.factor);
        EXPECT_EQ(scaled.alpha(), test.alpha) << std::hex << test.argb << " " << test.factor;
        // rgb() reports the colour as opaque, so this compares red, green and blue alone and shows
        // that scaling leaves them as they were.
        EXPECT_EQ(scaled.rgb(), pelvarArgb(test.argb).rgb());
    }
    EXPECT_EQ(scaledOpacity(pelvarArgb(0xFF302F34), 0.2), withOpacity(pelvarArgb(0xFF302F34), 0.2));
}

TEST(ColorHelpers, InterpolateEveryChannelLinearly)
{
    const QColor a = pelvarArgb(0x00000000);
    const QColor b = pelvarArgb(0xFFFF8040);
    EXPECT_EQ(lerpColor(a, b, 0), a);
    EXPECT_EQ(lerpColor(a, b, 1), b);
    const QColor middle = lerpColor(a, b, 0.5);
    // The tolerance is finer than one 8-bit step: a middle rounded to 128 / 255 = 0.50196 would
    // fail, so the blend has to keep more precision than eight bits.
    EXPECT_NEAR(middle.alphaF(), 0.5, 1e-4);
    EXPECT_NEAR(middle.redF(), 0.5, 1e-4);
    EXPECT_NEAR(middle.greenF(), 128.0 / 255 / 2, 1e-4);
    // Beyond the ends the channels stay in range.
    EXPECT_EQ(lerpColor(a, b, 2), pelvarArgb(0xFFFFFF80));
}

TEST(PelvarSemanticColors, InterpolateEveryColourOrStayWithoutAnOther)
{
    const PelvarSemanticColors light = PelvarSemanticColors::forMode(Mode::light);
    const PelvarSemanticColors dark = PelvarSemanticColors::forMode(Mode::dark);
    EXPECT_EQ(light.lerp(nullptr, 0.7), light);
    EXPECT_EQ(light.lerp(&dark, 1), dark);
    const PelvarSemanticColors middle = light.lerp(&dark, 0.5);
    EXPECT_EQ(middle.focus, lerpColor(light.focus, dark.focus, 0.5));
    EXPECT_EQ(middle.onInfoContainer, lerpColor(light.onInfoContainer, dark.onInfoContainer, 0.5));
}

TEST(PelvarProductColors, InterpolateColoursAndTheOpacityLinearly)
{
    PelvarProductColors light = PelvarColorSystem::product(Mode::light);
    PelvarProductColors other = PelvarColorSystem::product(Mode::dark);
    // Gives the two sides different opacities: from 0.12 in light, a quarter of the way to 0.52
    // adds 0.10, hence 0.22 below. The expected value therefore depends on the light table holding
    // 0.12.
    other.accentOpacity = 0.52;
    EXPECT_EQ(light.lerp(nullptr, 0.5), light);
    const PelvarProductColors quarter = light.lerp(&other, 0.25);
    EXPECT_DOUBLE_EQ(quarter.accentOpacity, 0.22);
    EXPECT_EQ(quarter.accent, lerpColor(light.accent, other.accent, 0.25));
}

} // namespace
