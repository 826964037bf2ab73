/*
 * Pins the standard tokens and the compact density to their numbers and checks how tokens blend.
 * Lengths are interpolated as plain numbers, whereas durations are interpolated in microseconds
 * and rounded to a whole one, which the parameterised cases cover at their halves and beyond the
 * end.
 */
#include "pelvar_design_system/src/theme/pelvar_tokens.h"

#include <gtest/gtest.h>

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

TEST(PelvarTokens, HoldTheSpacingRadiiTargetAndMotionValues)
{
    const PelvarTokens tokens = PelvarTokens::standard();
    EXPECT_EQ(tokens.spaceXs, 8);
    EXPECT_EQ(tokens.spaceSm, 12);
    EXPECT_EQ(tokens.spaceMd, 16);
    EXPECT_EQ(tokens.spaceLg, 24);
    EXPECT_EQ(tokens.spaceXl, 32);
    EXPECT_EQ(tokens.radiusSm, 8);
    EXPECT_EQ(tokens.radiusMd, 12);
    EXPECT_EQ(tokens.minTarget, 48);
    EXPECT_EQ(tokens.motionFast, milliseconds(160));
    EXPECT_EQ(tokens.motionMedium, milliseconds(240));
}

TEST(PelvarDensityMetrics, HoldTheCompactDensity)
{
    const PelvarDensityMetrics compact = PelvarDensityMetrics::compact();
    EXPECT_EQ(compact.controlHeight, 48);
    EXPECT_EQ(compact.fieldHeight, 48);
    EXPECT_EQ(compact.horizontalPadding, 12);
    EXPECT_EQ(compact.verticalPadding, 8);
    EXPECT_EQ(compact.gap, 8);
    EXPECT_EQ(compact.iconSize, 18);
    EXPECT_EQ(toString(PelvarDensityMode::compact), QStringLiteral("PelvarDensityMode.compact"));
}

TEST(PelvarTokens, StayThemselvesWithoutAnOtherInstance)
{
    const PelvarTokens tokens = PelvarTokens::standard();
    EXPECT_EQ(tokens.lerp(nullptr, 0.5), tokens);
}

TEST(PelvarTokens, InterpolateLengthsLinearly)
{
    // A default-constructed instance already holds the standard values: spaceLg is not set here
    // and still comes out as 24.
    PelvarTokens other;
    other.spaceXs = 16;
    other.radiusMd = 4;
    other.minTarget = 40;
    const PelvarTokens result = PelvarTokens::standard().lerp(&other, 0.25);
    // At a quarter of the way, 8 to 16 gives 10, 12 to 4 gives 10, and 48 to 40 gives 46, so both
    // growing and shrinking lengths are covered.
    EXPECT_DOUBLE_EQ(result.spaceXs, 10);
    EXPECT_DOUBLE_EQ(result.radiusMd, 10);
    EXPECT_DOUBLE_EQ(result.minTarget, 46);
    EXPECT_DOUBLE_EQ(result.spaceLg, 24);
}

struct DurationCase
{
    microseconds from;
    microseconds to;
    double t;
    microseconds expected;
};

void PrintTo(const DurationCase &c, std::ostream *os)
{
    *os << c.from.count() << " us to " << c.to.count() << " us at " << c.t;
}

class TokenDurations : public testing::TestWithParam<DurationCase>
{
};

TEST_P(TokenDurations, InterpolateInMicrosecondsRoundedToTheNearest)
{
    const DurationCase &c = GetParam();
    PelvarTokens a;
    PelvarTokens b;
    // Both durations get the same ends, so a single expected value shows that they follow the same
    // rule.
    a.motionFast = a.motionMedium = c.from;
    b.motionFast = b.motionMedium = c.to;
    const PelvarTokens result = a.lerp(&b, c.t);
    EXPECT_EQ(result.motionFast, c.expected);
    EXPECT_EQ(result.motionMedium, c.expected);
}

// The pair 2 to 1 shows that the blended value is rounded and not the distance: 1.5 gives 2, while
// 2 plus a rounded -0.5 would give 1. At 0.34 and 0.36 the values 3.4 and 3.6 fall on either side
// of a half, and t = 1.5 runs past the end to 250 instead of stopping at 200.
INSTANTIATE_TEST_SUITE_P(Cases, TokenDurations,
    testing::Values(DurationCase{milliseconds(160), milliseconds(240), 0.5, milliseconds(200)},
        // 1.5 µs: a half, rounded away from zero.
        DurationCase{microseconds(1), microseconds(2), 0.5, microseconds(2)},
        DurationCase{microseconds(2), microseconds(1), 0.5, microseconds(2)},
        DurationCase{microseconds(0), microseconds(10), 0.34, microseconds(3)},
        DurationCase{microseconds(0), microseconds(10), 0.36, microseconds(4)},
        DurationCase{microseconds(100), microseconds(200), 1.5, microseconds(250)}));

} // namespace
