/*
 * Pins the warm amber glass palette to its literals and checks how it blends with another palette.
 * Colours and factors are interpolated, while the name stays that of the palette on which lerp is
 * called.
 */
#include "pelvar_design_system/src/theme/pelvar_glass.h"

#include "pelvar_design_system/src/theme/pelvar_colors.h"
#include "tests/support/gui_printers.h"

#include <gtest/gtest.h>

namespace {

TEST(PelvarGlassPalette, IsTheWarmAmberPalette)
{
    const PelvarGlassPalette glass = PelvarGlassPalette::warmAmber();
    EXPECT_EQ(glass.name, QStringLiteral("Warm Amber"));
    EXPECT_EQ(glass.backgroundLight, pelvarArgb(0xFFE9E0D6));
    EXPECT_EQ(glass.glow, pelvarArgb(0xFFEFA04B));
    EXPECT_EQ(glass.backgroundDark, pelvarArgb(0xFF201814));
    EXPECT_EQ(glass.shadowTint, pelvarArgb(0xFF3B1C0A));
    EXPECT_EQ(glass.blurFactor, 1.0);
    EXPECT_EQ(glass.opacityFactor, 1.0);
}

TEST(PelvarGlassPalette, InterpolatesColoursAndFactorsButKeepsItsName)
{
    const PelvarGlassPalette glass = PelvarGlassPalette::warmAmber();
    // Starts as a copy, so only the three changed fields can differ in the blend: blurFactor goes
    // from 1 to 3 and gives 2 at the middle, while panelDark has to come back unchanged.
    PelvarGlassPalette other = glass;
    other.name = QStringLiteral("Other");
    other.accent = pelvarArgb(0xFF000000);
    other.blurFactor = 3;

    EXPECT_EQ(glass.lerp(nullptr, 0.5), glass);
    const PelvarGlassPalette middle = glass.lerp(&other, 0.5);
    EXPECT_EQ(middle.name, QStringLiteral("Warm Amber"));
    EXPECT_EQ(middle.accent, lerpColor(glass.accent, other.accent, 0.5));
    EXPECT_EQ(middle.panelDark, glass.panelDark);
    EXPECT_DOUBLE_EQ(middle.blurFactor, 2);
    EXPECT_DOUBLE_EQ(middle.opacityFactor, 1);
}

} // namespace
