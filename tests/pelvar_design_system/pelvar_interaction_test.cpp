/*
 * Checks that interpolation picks one whole instance instead of mixing fields: below 0.5, or
 * without another instance, it keeps its own, and from 0.5 it takes the other.
 */
#include "pelvar_design_system/src/theme/pelvar_interaction.h"

#include <gtest/gtest.h>

namespace {

TEST(PelvarInteractionTheme, SwitchesToTheOtherInstanceFromTheMiddle)
{
    const PelvarInteractionTheme self{PelvarDensityMode::compact, false};
    const PelvarInteractionTheme other{PelvarDensityMode::spacious, true};
    EXPECT_EQ(self.lerp(&other, 0.49), self);
    EXPECT_EQ(self.lerp(&other, 0.5), other);
    EXPECT_EQ(self.lerp(&other, 1), other);
    EXPECT_EQ(self.lerp(nullptr, 0.9), self);
}

} // namespace
