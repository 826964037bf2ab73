/*
 * Checks that the theme built for a mode joins the colour scheme, typography, density sizes and
 * extensions into consistent component themes. Expected values are partly literals and partly
 * fields of the theme's own scheme, so a test fails either when a table value moves or when a
 * component is wired to another role. The light and dark tests show the normal borders, and the
 * high contrast test shows the wider ones.
 */
#include "pelvar_design_system/src/theme/pelvar_theme.h"

#include "tests/support/gui_printers.h"

#include <gtest/gtest.h>

namespace {

using Mode = PelvarColorMode;

TEST(PelvarTheme, BuildsTheGeneralThemeOfAMode)
{
    const PelvarThemeData theme = PelvarTheme::forMode(Mode::light);
    // A reference into the theme, so the theme has to stay alive and unmoved while the scheme is
    // read through it.
    const PelvarColorScheme &s = theme.colorScheme;
    EXPECT_EQ(theme.brightness, PelvarBrightness::light);
    EXPECT_EQ(s, PelvarColorSystem::scheme(Mode::light));
    EXPECT_EQ(theme.scaffoldBackgroundColor, s.surface);
    EXPECT_EQ(theme.canvasColor, pelvarArgb(0xFFFFF9F1));
    EXPECT_EQ(theme.dividerColor, pelvarArgb(0xFFD8C6B1));
    EXPECT_EQ(theme.focusColor, pelvarArgb(0xFF5E70F7));
    EXPECT_EQ(theme.iconTheme.size, 18);
    EXPECT_EQ(theme.iconTheme.color, pelvarArgb(0xFF181C24));
    EXPECT_EQ(theme.primaryIconTheme.size, 18);
    EXPECT_EQ(theme.primaryIconTheme.color, pelvarArgb(0xFFFFFFFF));
    // The text theme is built with onSurface as its one colour, so a different text role would
    // fail here even if all sizes were right.
    EXPECT_EQ(theme.textTheme, PelvarTypography::forWidth(s.onSurface));
    // The hover colour is left unset by the builder, unlike the focus colour above.
    EXPECT_FALSE(theme.hoverColor);
    EXPECT_EQ(theme.textSelectionTheme->selectionColor, pelvarArgb(0xFFE4E8FF));
    EXPECT_EQ(theme.textSelectionTheme->cursorColor, s.primary);
}

TEST(PelvarTheme, AttachesTheSixExtensionsOfTheMode)
{
    const PelvarThemeData theme = PelvarTheme::forMode(Mode::highContrastDark);
    EXPECT_EQ(theme.extensions.tokens, PelvarTokens::standard());
    EXPECT_EQ(theme.extensions.semantic, PelvarSemanticColors::forMode(Mode::highContrastDark));
    EXPECT_EQ(theme.extensions.dataVisualization, PelvarDataVisualizationTheme::forMode(Mode::highContrastDark));
    // The outer parentheses are needed, because the preprocessor would otherwise split the macro
    // arguments at the comma inside the braces. The second member is true here because the mode is
    // a high contrast one.
    EXPECT_EQ(theme.extensions.interaction, (PelvarInteractionTheme{PelvarDensityMode::compact, true}));
    EXPECT_EQ(theme.extensions.glass, PelvarGlassPalette::warmAmber());
    EXPECT_EQ(theme.extensions.product, PelvarColorSystem::product(Mode::highContrastDark));
}

TEST(PelvarTheme, OutlinesInputsWithStateBordersOnTheDensityMetrics)
{
    const PelvarThemeData theme = PelvarTheme::forMode(Mode::light);
    const PelvarColorScheme &s = theme.colorScheme;
    const PelvarInputDecorationTheme &input = *theme.inputDecorationTheme;
    EXPECT_TRUE(input.filled);
    EXPECT_EQ(input.fillColor, pelvarArgb(0xFFF7F1E9));
    // Padding and height repeat the compact density: 12 across, 8 down and a 48 high field. A
    // change to those metrics has to be followed here.
    EXPECT_EQ(input.contentPadding, PelvarInsets::symmetric(12, 8));
    EXPECT_EQ(input.minimumHeight, 48);
    EXPECT_EQ(input.borderRadius, 8);
    EXPECT_EQ(input.enabledBorder, (PelvarBorderSide{s.outline, 1}));
    EXPECT_EQ(input.disabledBorder, (PelvarBorderSide{s.outlineVariant, 1}));
    EXPECT_EQ(input.focusedBorder, (PelvarBorderSide{pelvarArgb(0xFF5E70F7), 2}));
    // An error border is as wide as the focus border, and focusing a field in error changes
    // neither its colour nor its width.
    EXPECT_EQ(input.errorBorder, (PelvarBorderSide{s.error, 2}));
    EXPECT_EQ(input.focusedErrorBorder, (PelvarBorderSide{s.error, 2}));
}

TEST(PelvarTheme, WidensFocusAndOutlineBordersInHighContrast)
{
    const PelvarThemeData theme = PelvarTheme::forMode(Mode::highContrastLight);
    const PelvarColorScheme &s = theme.colorScheme;
    // Focus grows from 2 to 3 here, the button outline from 1 to 2, and card and dialog borders
    // are 1.5 wide instead of the 1 that a normal card has.
    EXPECT_EQ(theme.inputDecorationTheme->focusedBorder, (PelvarBorderSide{pelvarArgb(0xFF303A9D), 3}));
    EXPECT_EQ(theme.outlinedButtonTheme->side, (PelvarBorderSide{s.outline, 2}));
    EXPECT_EQ(theme.cardTheme->side, (PelvarBorderSide{s.outline, 1.5}));
    EXPECT_EQ(theme.dialogTheme->side, (PelvarBorderSide{s.outline, 1.5}));
    // The contrast case: outside high contrast the button border is 1 wide and has the value of
    // the light primary colour, not the outline role.
    EXPECT_EQ(
        PelvarTheme::forMode(Mode::light).outlinedButtonTheme->side, (PelvarBorderSide{pelvarArgb(0xFF4858E6), 1}));
}

TEST(PelvarTheme, GivesTheButtonsTheirColoursOverlaysAndMetrics)
{
    const PelvarThemeData theme = PelvarTheme::forMode(Mode::light);
    const PelvarColorScheme &s = theme.colorScheme;
    const PelvarButtonTheme &filled = *theme.filledButtonTheme;
    EXPECT_EQ(filled.backgroundColor, s.primary);
    EXPECT_EQ(filled.foregroundColor, s.onPrimary);
    // Disabled colours are onSurface faded to 12 % for the background and 44 % for the text, so
    // they do not depend on the button's own colours.
    EXPECT_EQ(filled.disabledBackgroundColor, withOpacity(s.onSurface, 0.12));
    EXPECT_EQ(filled.disabledForegroundColor, withOpacity(s.onSurface, 0.44));
    EXPECT_EQ(filled.overlay->pressed, withOpacity(s.onPrimary, 0.12));
    EXPECT_EQ(filled.overlay->hovered, withOpacity(s.onPrimary, 0.08));
    // The focused overlay exists but is fully transparent, so focus adds no tint to the button.
    EXPECT_EQ(filled.overlay->focused.alpha(), 0);
    // The expression &* turns each optional-like member into a plain pointer, so one loop can
    // check the metrics the three buttons share. The pointers are valid only while the theme
    // lives.
    for (const PelvarButtonTheme *button : {&filled, &*theme.outlinedButtonTheme, &*theme.textButtonTheme}) {
        EXPECT_EQ(button->minimumHeight, 48);
        EXPECT_EQ(button->padding, PelvarInsets::symmetric(12, 8));
        EXPECT_EQ(button->radius, 8);
    }
    // A text button has no background at all, so its overlay is tinted with primary, the colour of
    // its text, where the filled button uses onPrimary.
    EXPECT_FALSE(theme.textButtonTheme->backgroundColor);
    EXPECT_EQ(theme.textButtonTheme->foregroundColor, s.primary);
    EXPECT_EQ(theme.textButtonTheme->overlay->pressed, withOpacity(s.primary, 0.12));
}

TEST(PelvarTheme, SetsListItemsCardsDialogsAndChips)
{
    const PelvarThemeData theme = PelvarTheme::forMode(Mode::dark);
    const PelvarColorScheme &s = theme.colorScheme;
    // The vertical padding is 0 here because the height comes from minVerticalPadding, which is
    // checked below as 8.
    EXPECT_EQ(theme.listTileTheme->contentPadding, PelvarInsets::symmetric(12, 0));
    EXPECT_EQ(theme.listTileTheme->horizontalTitleGap, 8);
    EXPECT_EQ(theme.listTileTheme->minVerticalPadding, 8);
    EXPECT_EQ(theme.listTileTheme->iconColor, s.onSurface);
    EXPECT_EQ(theme.cardTheme->color, s.surfaceContainerLow);
    EXPECT_EQ(theme.cardTheme->radius, 12);
    EXPECT_EQ(theme.cardTheme->elevation, 0);
    EXPECT_EQ(theme.cardTheme->side, (PelvarBorderSide{s.outlineVariant, 1}));
    EXPECT_EQ(theme.dialogTheme->radius, 16);
    EXPECT_EQ(theme.dialogTheme->backgroundColor, s.surfaceContainerLow);
    EXPECT_EQ(theme.chipTheme->selectedColor, pelvarArgb(0xFF303A9D));
    EXPECT_EQ(theme.chipTheme->padding, PelvarInsets::symmetric(8, 4));
    EXPECT_EQ(theme.chipTheme->radius, 8);
    // These component themes stay unset.
    EXPECT_FALSE(theme.tooltipTheme);
    EXPECT_FALSE(theme.switchTheme);
}

} // namespace
