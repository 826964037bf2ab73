/*
 * Checks the chart theme in three steps: sampled colours per mode against literals, sizes that
 * must not depend on the mode, and blending between two themes. Blending treats colours and sizes
 * as continuous values, but the contrast flag as a switch that flips at the middle.
 */
#include "pelvar_design_system/src/theme/pelvar_data_visualization.h"

#include "tests/support/gui_printers.h"

#include <gtest/gtest.h>

namespace {

using Mode = PelvarColorMode;

TEST(PelvarDataVisualizationTheme, TakesTheSeriesAndAxisColoursOfAMode)
{
    const PelvarDataVisualizationTheme light = PelvarDataVisualizationTheme::forMode(Mode::light);
    // Samples both the first and the eighth series colour, so a table that is too short or shifted
    // shows up at one of the ends.
    EXPECT_EQ(light.series[0], pelvarArgb(0xFF4858E6));
    EXPECT_EQ(light.series[7], pelvarArgb(0xFFA8352D));
    EXPECT_EQ(light.gridColor, pelvarArgb(0xFFC5CCD9));
    EXPECT_EQ(light.axisColor, pelvarArgb(0xFF4F596A));
    EXPECT_EQ(light.labelColor, pelvarArgb(0xFF181C24));
    EXPECT_FALSE(light.highContrast);

    const PelvarDataVisualizationTheme hcDark = PelvarDataVisualizationTheme::forMode(Mode::highContrastDark);
    EXPECT_EQ(hcDark.series[3], pelvarArgb(0xFFFFE4EC));
    EXPECT_EQ(hcDark.series[6], pelvarArgb(0xFFF2E7FF));
    EXPECT_EQ(hcDark.axisColor, pelvarArgb(0xFFFFFFFF));
    EXPECT_TRUE(hcDark.highContrast);
    EXPECT_EQ(PelvarDataVisualizationTheme::forMode(Mode::dark).series[2], pelvarArgb(0xFF62DCD0));
}

TEST(PelvarDataVisualizationTheme, HasTheSameSizesInEveryMode)
{
    for (Mode mode : enumValues<Mode>()) {
        const PelvarDataVisualizationTheme theme = PelvarDataVisualizationTheme::forMode(mode);
        EXPECT_EQ(theme.lineWidth, 2);
        EXPECT_EQ(theme.emphasisLineWidth, 3);
        EXPECT_EQ(theme.gridLineWidth, 1);
        EXPECT_EQ(theme.markerSize, 8);
        EXPECT_EQ(theme.barRadius, 4);
    }
}

TEST(PelvarDataVisualizationTheme, InterpolatesItemByItemAndSwitchesContrastAtTheMiddle)
{
    const PelvarDataVisualizationTheme light = PelvarDataVisualizationTheme::forMode(Mode::light);
    PelvarDataVisualizationTheme hc = PelvarDataVisualizationTheme::forMode(Mode::highContrastDark);
    // The sizes are equal in all modes, so without this change the blend could not show that
    // markerSize is interpolated: 8 to 12 at 0.5 gives 10.
    hc.markerSize = 12;

    EXPECT_EQ(light.lerp(nullptr, 0.8), light);
    // 0.49 and 0.5 bracket the switch: a flag cannot be blended, and the middle itself already
    // belongs to the other theme.
    const PelvarDataVisualizationTheme below = light.lerp(&hc, 0.49);
    const PelvarDataVisualizationTheme middle = light.lerp(&hc, 0.5);
    EXPECT_FALSE(below.highContrast);
    EXPECT_TRUE(middle.highContrast);
    for (std::size_t i = 0; i < light.series.size(); ++i)
        EXPECT_EQ(middle.series[i], lerpColor(light.series[i], hc.series[i], 0.5)) << i;
    EXPECT_EQ(middle.gridColor, lerpColor(light.gridColor, hc.gridColor, 0.5));
    EXPECT_DOUBLE_EQ(middle.markerSize, 10);
    EXPECT_DOUBLE_EQ(middle.lineWidth, 2);
}

} // namespace
