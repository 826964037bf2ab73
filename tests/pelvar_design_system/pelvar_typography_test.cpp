/*
 * Checks the text styles built for a colour and a viewport, and the font list a style hands out.
 * forWidth gives the standard scale, while forViewport changes the sizes of the largest styles and
 * leaves the smaller ones alone. The families test covers how a style's own family and its
 * fall-backs are joined into one list.
 */
#include "pelvar_design_system/src/theme/pelvar_typography.h"

#include "tests/support/gui_printers.h"

#include <gtest/gtest.h>

namespace {

const QColor ink = QColor(0x18, 0x1C, 0x24);

TEST(PelvarTypography, BuildsTheStandardScaleInOneColourOnTheDesignFamily)
{
    const PelvarTextTheme theme = PelvarTypography::forWidth(ink);

    // The styles are optional-like, so this has to stop the test before the first dereference if
    // the style is missing.
    ASSERT_TRUE(theme.bodyMedium);
    EXPECT_EQ(theme.bodyMedium->fontSize, 14);
    EXPECT_EQ(theme.bodyMedium->fontWeight, 400);
    EXPECT_DOUBLE_EQ(theme.bodyMedium->height, 1.5);
    EXPECT_EQ(theme.bodyMedium->color, ink);
    EXPECT_EQ(theme.bodyMedium->fontFamily, QStringLiteral("Tessaline"));

    ASSERT_TRUE(theme.labelSmall);
    EXPECT_EQ(theme.labelSmall->fontSize, 11);
    EXPECT_EQ(theme.labelSmall->fontWeight, 600);
    EXPECT_DOUBLE_EQ(theme.labelSmall->letterSpacing, 0.1);
    EXPECT_EQ(theme.labelSmall->color, ink);
    EXPECT_EQ(theme.labelSmall->fontFamily, QStringLiteral("Tessaline"));
    EXPECT_EQ(theme.labelSmall->fontPackage, QStringLiteral("pelvar_design_system"));
    // The extra parentheses keep the comma in the braced list from splitting the macro arguments.
    EXPECT_EQ(
        theme.labelSmall->fontFamilyFallback, (QStringList{QStringLiteral("Noto Sans"), QStringLiteral("Arial")}));
}

TEST(PelvarTypography, KeepsTheBaseWeightsSpacingsAndHeights)
{
    const PelvarTextTheme theme = PelvarTypography::forWidth(ink);
    EXPECT_EQ(theme.displayLarge->fontWeight, 300);
    EXPECT_DOUBLE_EQ(theme.displayLarge->letterSpacing, -0.6);
    EXPECT_DOUBLE_EQ(theme.displayLarge->height, 1.1);
    EXPECT_EQ(theme.headlineLarge->fontWeight, 600);
    EXPECT_DOUBLE_EQ(theme.headlineSmall->height, 1.2);
    EXPECT_DOUBLE_EQ(theme.titleLarge->height, 1.3);
    EXPECT_EQ(theme.titleMedium->fontSize, 18);
    EXPECT_DOUBLE_EQ(theme.labelLarge->height, 1.25);
}

// Expected sizes for one viewport, sampled from styles that change with it; the sizes that stay
// fixed are literals in the test body.
struct ViewportSizes
{
    PelvarTypographyViewport viewport;
    double displayLarge;
    double headlineSmall;
    double titleLarge;
};

void PrintTo(const ViewportSizes &row, std::ostream *os)
{
    *os << enumNameView(row.viewport);
}

class TypographyViewports : public testing::TestWithParam<ViewportSizes>
{
};

TEST_P(TypographyViewports, SizeTheSevenLargestStylesAndLeaveTheRest)
{
    const ViewportSizes &row = GetParam();
    const PelvarTextTheme theme = PelvarTypography::forViewport(row.viewport, ink);
    EXPECT_EQ(theme.displayLarge->fontSize, row.displayLarge);
    EXPECT_EQ(theme.headlineSmall->fontSize, row.headlineSmall);
    EXPECT_EQ(theme.titleLarge->fontSize, row.titleLarge);
    // These two are the same for all three rows, which marks where the viewport stops having an
    // effect: titleLarge still varies from 20 to 28, titleMedium does not.
    EXPECT_EQ(theme.titleMedium->fontSize, 18);
    EXPECT_EQ(theme.bodySmall->fontSize, 12);
}

// Narrow gives headlineSmall and titleLarge the same 20, and standard gives both 24; only wide
// separates them, with 32 and 28.
INSTANTIATE_TEST_SUITE_P(All, TypographyViewports,
    testing::Values(ViewportSizes{PelvarTypographyViewport::narrow, 40, 20, 20},
        ViewportSizes{PelvarTypographyViewport::standard, 48, 24, 24},
        ViewportSizes{PelvarTypographyViewport::wide, 64, 32, 28}));

TEST(PelvarTypography, GivesTheStandardViewportTheBaseSizes)
{
    // forWidth takes no viewport, so it has to equal the standard one in every style, not just in
    // the sampled sizes.
    EXPECT_EQ(PelvarTypography::forWidth(ink), PelvarTypography::forViewport(PelvarTypographyViewport::standard, ink));
    EXPECT_EQ(toString(PelvarTypographyViewport::standard), QStringLiteral("PelvarTypographyViewport.standard"));
}

TEST(PelvarTextStyle, ListsItsFamilyThenItsFallBacksWithTheGenericSansSerifReplaced)
{
    PelvarTextStyle style;
    style.fontFamily = QStringLiteral("Segoe UI Variable");
    style.fontFamilyFallback = {QStringLiteral("Segoe UI"), QStringLiteral("Arial"), QStringLiteral("sans-serif")};
    // The order matters, because earlier families are preferred: the own family first, then the
    // fall-backs as given. The generic name sans-serif is replaced in its place by Noto Sans.
    EXPECT_EQ(style.families(),
        (QStringList{QStringLiteral("Segoe UI Variable"), QStringLiteral("Segoe UI"), QStringLiteral("Arial"),
            QStringLiteral("Noto Sans")}));
    // Noto Sans occurs once here, since this style already names it as a fall-back and has no
    // generic name to replace.
    EXPECT_EQ(PelvarTypography::forWidth(ink).bodySmall->families(),
        (QStringList{QStringLiteral("Tessaline"), QStringLiteral("Noto Sans"), QStringLiteral("Arial")}));
}

} // namespace
