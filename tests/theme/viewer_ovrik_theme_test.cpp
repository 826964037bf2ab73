/*
 * Compares the theme that buildViewerOvrikTheme returns for the light and dark brightness with
 * fixed colours, palette names and metrics. The first test ties palette names to literal ARGB
 * values, and the later ones use both names and literals as expectations. Each test builds its own
 * theme values, so no state passes between tests and their order does not matter. The text styles
 * run as a parameterised suite in which a row selects its style through a pointer to member. The
 * last test goes past the theme data to the font that Qt actually resolves.
 */
#include "theme/viewer_ovrik_theme.h"

#include "tests/support/gui_printers.h"

#include <QFontInfo>

#include <gtest/gtest.h>

namespace {

using C = ViewerOvrikColors;
using B = PelvarBrightness;

// Later tests compare the theme with these names, so a changed constant could move the expected
// value along with the theme. The literals here keep the names tied to exact colours.
TEST(ViewerOvrikColors, HoldThePalette)
{
    EXPECT_EQ(C::indigo, pelvarArgb(0xFF5D5FEF));
    EXPECT_EQ(C::ink, pelvarArgb(0xFF302F34));
    EXPECT_EQ(C::linen, pelvarArgb(0xFFFCFAF6));
    EXPECT_EQ(C::pebble, pelvarArgb(0xFFA7A19F));
    EXPECT_EQ(C::rust, pelvarArgb(0xFFB93D23));
    // These helpers choose by brightness: panel gives sand for light and slate for dark.
    EXPECT_EQ(C::panel(B::light), C::sand);
    EXPECT_EQ(C::panel(B::dark), C::slate);
    EXPECT_EQ(C::control(B::dark), C::stone);
    EXPECT_EQ(C::muted(B::light), C::linen);
}

TEST(BuildViewerOvrikTheme, GivesTheLightThemeItsSchemeAndTheDocumentedEdgeValues)
{
    const PelvarThemeData theme = buildViewerOvrikTheme(B::light);
    // A reference into the local theme, so the theme has to stay in scope for as long as s is
    // read.
    const PelvarColorScheme &s = theme.colorScheme;
    EXPECT_EQ(theme.brightness, B::light);
    EXPECT_EQ(s.primary, pelvarArgb(0xFF5D5FEF));
    EXPECT_EQ(s.surface, pelvarArgb(0xFFFCFAF6));
    EXPECT_EQ(s.onPrimaryContainer, C::indigoStrong);
    EXPECT_EQ(s.errorContainer, C::blush);
    // The low six digits are those of ink, and the leading byte is the opacity: 0x33 is 51, and 51
    // / 255 is 0.2. For outlineVariant 0x1F is 31, close to 0.12 of 255 (30.6).
    EXPECT_EQ(s.outline, pelvarArgb(0x33302F34));
    EXPECT_EQ(s.outlineVariant, pelvarArgb(0x1F302F34));
    // Only the alpha is checked, so the colour channels of the transparent background are left
    // open.
    EXPECT_EQ(theme.scaffoldBackgroundColor.alpha(), 0);
    EXPECT_EQ(theme.filledButtonTheme->minimumHeight, 35);
    EXPECT_EQ(theme.filledButtonTheme->radius, 12);
    EXPECT_EQ(theme.tooltipTheme->waitDuration, std::chrono::milliseconds(450));
    EXPECT_EQ(theme.dialogTheme->barrierColor, withOpacity(C::ink, 0.3));
}

TEST(BuildViewerOvrikTheme, GivesTheDarkThemeItsSchemeAndTheDocumentedEdgeValues)
{
    const PelvarThemeData theme = buildViewerOvrikTheme(B::dark);
    const PelvarColorScheme &s = theme.colorScheme;
    EXPECT_EQ(theme.brightness, B::dark);
    // Dark does not reuse indigo as primary: it takes a pale tint, and the ink value 0xFF302F34
    // serves both as onPrimary and as surface.
    EXPECT_EQ(s.primary, pelvarArgb(0xFFE9E9FF));
    EXPECT_EQ(s.onPrimary, pelvarArgb(0xFF302F34));
    EXPECT_EQ(s.surface, pelvarArgb(0xFF302F34));
    EXPECT_EQ(s.onErrorContainer, C::ember);
    EXPECT_EQ(s.outline, withOpacity(C::paper, 0.18));
    EXPECT_EQ(theme.snackBarTheme->backgroundColor, pelvarArgb(0xFF66656A));
    EXPECT_EQ(theme.cardTheme->elevation, 1);
    // The outer parentheses are needed because the preprocessor would otherwise split the macro's
    // arguments at the comma inside the braces.
    EXPECT_EQ(theme.cardTheme->side, (PelvarBorderSide{s.outlineVariant, 1}));
    EXPECT_EQ(theme.dialogTheme->elevation, 12);
    EXPECT_EQ(theme.dialogTheme->side, (PelvarBorderSide{withOpacity(C::paper, 0.12), 1.2}));
}

TEST(BuildViewerOvrikTheme, LeavesTheSurfaceLevelsAndFixedRolesAtTheirFallBacks)
{
    // Copies the scheme out of the temporary theme. The expectations compare roles within this one
    // scheme, so they hold whatever colours surface, primary and onTertiary have.
    const PelvarColorScheme s = buildViewerOvrikTheme(B::light).colorScheme;
    EXPECT_EQ(s.surfaceContainerLow, s.surface);
    EXPECT_EQ(s.surfaceContainerHighest, s.surface);
    EXPECT_EQ(s.surfaceDim, s.surface);
    EXPECT_EQ(s.primaryFixed, s.primary);
    EXPECT_EQ(s.onTertiaryFixedVariant, s.onTertiary);
}

TEST(BuildViewerOvrikTheme, KeepsTheBaseCanvasDividerIconsAndExtensions)
{
    for (B b : {B::light, B::dark}) {
        const PelvarThemeData theme = buildViewerOvrikTheme(b);
        // The base has to be built for the same brightness as the theme; a light theme checked
        // against the dark base would compare unrelated colours.
        const PelvarThemeData base
            = PelvarTheme::forMode(b == B::light ? PelvarColorMode::light : PelvarColorMode::dark);
        EXPECT_EQ(theme.canvasColor, base.canvasColor);
        EXPECT_EQ(theme.dividerColor, base.dividerColor);
        // The icon size is a fixed 18 in both themes, while the icon colour must still equal that
        // of the base.
        EXPECT_EQ(theme.iconTheme.size, 18);
        EXPECT_EQ(theme.iconTheme.color, base.iconTheme.color);
        EXPECT_EQ(theme.primaryIconTheme.color, base.primaryIconTheme.color);
        EXPECT_EQ(theme.extensions.semantic, base.extensions.semantic);
        EXPECT_EQ(theme.extensions.dataVisualization, base.extensions.dataVisualization);
    }
    // Icons outside buttons keep the design system's onSurface, not the application's ink.
    EXPECT_EQ(buildViewerOvrikTheme(B::light).iconTheme.color, pelvarArgb(0xFF181C24));
    // The loop compares theme and base with each other, so it would still pass if both changed
    // together. These literals hold one inherited value for each brightness.
    EXPECT_EQ(buildViewerOvrikTheme(B::dark).canvasColor, pelvarArgb(0xFF201814));
}

TEST(BuildViewerOvrikTheme, DerivesTheInteractionColoursFromPrimary)
{
    const PelvarThemeData theme = buildViewerOvrikTheme(B::light);
    // In the light theme primary is indigo, 0xFF5D5FEF, so the expected tints can name the palette
    // colour. Going through withOpacity spares the test from stating which alpha a fraction such
    // as 0.07 becomes.
    EXPECT_EQ(theme.focusColor, withOpacity(C::indigo, 0.16));
    EXPECT_EQ(theme.hoverColor, withOpacity(C::indigo, 0.07));
    EXPECT_EQ(theme.highlightColor, withOpacity(C::indigo, 0.08));
    EXPECT_EQ(theme.splashColor, withOpacity(C::indigo, 0.10));
    EXPECT_EQ(theme.textSelectionTheme->selectionColor, withOpacity(C::indigo, 0.2));
}

// One expected text style of the light theme. A new style needs only a new row in the suite below,
// not a new test body.
struct TextRow
{
    const char *name;
    // A pointer to member lets the same test body read a different style for each row.
    std::optional<PelvarTextStyle> PelvarTextTheme::*style;
    double size;
    int weight;
    // Compared with the result of lineHeight(), in the same unit as size: displaySmall has size 36
    // and line height 40.
    double lineHeight;
    // True expects slate as the text colour, false expects ink.
    bool muted;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// TextRow. Without it a failing row would be printed as raw bytes.
void PrintTo(const TextRow &row, std::ostream *os)
{
    *os << row.name;
}

class ViewerTextTheme : public testing::TestWithParam<TextRow>
{
};

TEST_P(ViewerTextTheme, SetsSizeWeightLineHeightAndColourOnTheSystemFamily)
{
    const TextRow &row = GetParam();
    const PelvarThemeData theme = buildViewerOvrikTheme(B::light);
    const std::optional<PelvarTextStyle> &style = theme.textTheme.*(row.style);
    // Stops this row before an empty optional is dereferenced. The other rows are separate tests
    // and still run.
    ASSERT_TRUE(style) << row.name;
    EXPECT_EQ(style->fontSize, row.size) << row.name;
    EXPECT_EQ(style->fontWeight, row.weight) << row.name;
    // Allows for rounding in the last bits of the line height, whereas size and weight must match
    // exactly.
    EXPECT_DOUBLE_EQ(style->lineHeight(), row.lineHeight) << row.name;
    EXPECT_EQ(style->letterSpacing, 0) << row.name;
    EXPECT_EQ(style->color, row.muted ? C::slate : C::ink) << row.name;
    EXPECT_EQ(style->fontFamily, QStringLiteral("Segoe UI Variable"));
    // List equality includes the order, so swapping two fallback families fails the test.
    EXPECT_EQ(style->fontFamilyFallback,
        (QStringList{QStringLiteral("Segoe UI"), QStringLiteral("Arial"), QStringLiteral("sans-serif")}));
}

using T = PelvarTextTheme;
// Each row becomes its own test, named by its index, so inserting or reordering rows changes the
// names that a test filter has to use.
INSTANTIATE_TEST_SUITE_P(Styles, ViewerTextTheme,
    testing::Values(TextRow{"displaySmall", &T::displaySmall, 36, 500, 40, false},
        TextRow{"headlineMedium", &T::headlineMedium, 34, 500, 38, false},
        TextRow{"headlineSmall", &T::headlineSmall, 24, 600, 30, false},
        TextRow{"titleLarge", &T::titleLarge, 21, 600, 26, false},
        TextRow{"titleMedium", &T::titleMedium, 14, 600, 18, false},
        TextRow{"titleSmall", &T::titleSmall, 13, 600, 18, false},
        TextRow{"bodyLarge", &T::bodyLarge, 14, 400, 20, false},
        TextRow{"bodyMedium", &T::bodyMedium, 13, 400, 18, false},
        TextRow{"bodySmall", &T::bodySmall, 12, 400, 16, true},
        TextRow{"labelLarge", &T::labelLarge, 12, 600, 16, false},
        TextRow{"labelMedium", &T::labelMedium, 12, 500, 16, true},
        TextRow{"labelSmall", &T::labelSmall, 11, 400, 14, true}));

TEST(BuildViewerOvrikTheme, LeavesTheLargestDisplayAndHeadlineStylesUnset)
{
    const PelvarTextTheme text = buildViewerOvrikTheme(B::dark).textTheme;
    EXPECT_FALSE(text.displayLarge);
    EXPECT_FALSE(text.displayMedium);
    EXPECT_FALSE(text.headlineLarge);
    // The dark counterparts of the colours in the rows above: paper where light has ink, and clay
    // where light has slate.
    EXPECT_EQ(text.bodyMedium->color, C::paper);
    EXPECT_EQ(text.labelSmall->color, C::clay);
}

TEST(BuildViewerOvrikTheme, GivesSwitchesTheirThumbAndTrackColours)
{
    const PelvarSwitchTheme switches = *buildViewerOvrikTheme(B::light).switchTheme;
    // The argument switches between two looks. With false the track is the faint 0x1F302F34, the
    // same value as the light outlineVariant; with true it is the light primary.
    EXPECT_EQ(switches.thumbColor(false), pelvarArgb(0xFFFCFAF6));
    EXPECT_EQ(switches.trackColor(false), pelvarArgb(0x1F302F34));
    EXPECT_EQ(switches.thumbColor(true), pelvarArgb(0xFFFFFDF8));
    EXPECT_EQ(switches.trackColor(true), pelvarArgb(0xFF5D5FEF));
    EXPECT_EQ(switches.trackOutlineColor.alpha(), 0);
}

TEST(BuildViewerOvrikTheme, GivesCompactButtonsWithPebbleDisabledTextInBothThemes)
{
    for (B b : {B::light, B::dark}) {
        const PelvarThemeData theme = buildViewerOvrikTheme(b);
        const PelvarColorScheme &s = theme.colorScheme;
        // The three kinds of button share one theme type, so pointers let a single block check
        // their common metrics. They point into the theme of this pass and must not outlive it.
        for (const PelvarButtonTheme *button :
            {&*theme.filledButtonTheme, &*theme.outlinedButtonTheme, &*theme.textButtonTheme}) {
            EXPECT_EQ(button->disabledForegroundColor, pelvarArgb(0xFFA7A19F));
            EXPECT_EQ(button->minimumWidth, 0);
            EXPECT_EQ(button->minimumHeight, 35);
            EXPECT_EQ(button->padding, PelvarInsets::symmetric(16, 0));
            EXPECT_EQ(button->radius, 12);
            // Compared with the theme's own labelLarge, so the button text has to follow the text
            // theme of the same brightness.
            EXPECT_EQ(button->textStyle, theme.textTheme.labelLarge);
            EXPECT_FALSE(button->overlay);
        }
        // From here on the kinds differ. The disabled fill depends on the brightness, for example
        // stone for dark, while the disabled text above is the same in both themes.
        EXPECT_EQ(theme.filledButtonTheme->disabledBackgroundColor, C::control(b));
        EXPECT_EQ(theme.outlinedButtonTheme->foregroundColor, s.onSurfaceVariant);
        EXPECT_EQ(theme.outlinedButtonTheme->side, (PelvarBorderSide{s.outlineVariant, 1}));
        EXPECT_EQ(theme.textButtonTheme->foregroundColor, s.primary);
    }
}

TEST(BuildViewerOvrikTheme, SetsTheComponentMetricsOfTheTable)
{
    const PelvarThemeData theme = buildViewerOvrikTheme(B::light);
    const PelvarColorScheme &s = theme.colorScheme;
    const PelvarBorderSide hairline{s.outlineVariant, 1};

    EXPECT_EQ(theme.inputDecorationTheme->contentPadding, PelvarInsets::symmetric(14, 12));
    EXPECT_EQ(theme.inputDecorationTheme->fillColor, C::sand);
    EXPECT_EQ(theme.inputDecorationTheme->hintStyle->color, C::taupe);
    EXPECT_EQ(theme.inputDecorationTheme->focusedBorder, (PelvarBorderSide{s.primary, 1}));
    // The input field leaves its minimum height unset, unlike the buttons with their 35.
    EXPECT_FALSE(theme.inputDecorationTheme->minimumHeight);
    // The hint colour depends on the brightness, taupe for light and pebble for dark, so one theme
    // alone would not cover it.
    EXPECT_EQ(buildViewerOvrikTheme(B::dark).inputDecorationTheme->hintStyle->color, C::pebble);

    EXPECT_EQ(theme.iconButtonTheme->radius, 12);
    EXPECT_EQ(theme.iconButtonTheme->hoverColor, C::linen);
    EXPECT_EQ(theme.cardTheme->radius, 16);
    EXPECT_EQ(theme.cardTheme->elevation, 3);
    // The light card has a translucent paper edge and elevation 3; the dark card uses
    // outlineVariant and elevation 1.
    EXPECT_EQ(theme.cardTheme->side, (PelvarBorderSide{withOpacity(C::paper, 0.76), 1}));
    EXPECT_EQ(theme.dialogTheme->radius, 24);
    EXPECT_EQ(theme.dialogTheme->elevation, 20);
    EXPECT_EQ(theme.dialogTheme->titleTextStyle->fontWeight, 600);
    EXPECT_EQ(theme.dialogTheme->contentTextStyle->color, s.onSurfaceVariant);
    EXPECT_EQ(theme.bottomSheetTheme->topRadius, 24);
    // Only the top corners of the sheet are rounded.
    EXPECT_EQ(theme.bottomSheetTheme->bottomRadius, 0);
    EXPECT_EQ(theme.bottomSheetTheme->modalElevation, 24);
    EXPECT_EQ(theme.popupMenuTheme->radius, 16);
    EXPECT_EQ(theme.popupMenuTheme->verticalPadding, 8);
    EXPECT_EQ(theme.popupMenuTheme->side, hairline);
    EXPECT_EQ(theme.menuTheme->elevation, 8);
    EXPECT_EQ(theme.menuTheme->shadowColor, withOpacity(C::ink, 0.18));
    EXPECT_EQ(theme.snackBarTheme->insetPadding, PelvarInsets::all(16));
    EXPECT_EQ(theme.snackBarTheme->actionTextColor, C::amber);
    EXPECT_TRUE(theme.snackBarTheme->floating);
    EXPECT_EQ(theme.chipTheme->radius, 999);
    EXPECT_EQ(theme.chipTheme->padding, PelvarInsets::symmetric(6, 0));
    EXPECT_EQ(theme.chipTheme->disabledColor, withOpacity(C::sand, 0.56));
    EXPECT_EQ(theme.chipTheme->secondaryLabelStyle->fontWeight, 600);
    EXPECT_EQ(theme.checkboxTheme->radius, 4);
    EXPECT_EQ(theme.radioTheme->unselectedFillColor, s.onSurfaceVariant);
    EXPECT_EQ(theme.listTileTheme->selectedTileColor, withOpacity(s.primaryContainer, 0.56));
    EXPECT_EQ(theme.tabBarTheme->labelStyle.fontWeight, 600);
    EXPECT_EQ(theme.tabBarTheme->dividerHeight, 0);
    EXPECT_EQ(theme.progressIndicatorTheme->trackColor, s.primaryContainer);
    EXPECT_EQ(theme.tooltipTheme->radius, 10);
    EXPECT_EQ(theme.tooltipTheme->backgroundColor, withOpacity(C::ink, 0.97));
    EXPECT_EQ(theme.appBarTheme->titleTextStyle->fontWeight, 600);
    EXPECT_EQ(theme.dividerTheme->thickness, 1);
}

TEST(PelvarTextStyle, ResolvesToTheRequiredSansFamilyOnThisMachine)
{
    // Neither the design family nor the Windows system family is installed here; both chains end in
    // the required Noto Sans.
    const PelvarThemeData theme = buildViewerOvrikTheme(B::light);
    const QFont body = theme.textTheme.bodyMedium->font();
    // font() must put the style's size into the pixel size, not the point size, and turn weight
    // 400 into QFont::Normal.
    EXPECT_EQ(body.pixelSize(), 13);
    EXPECT_EQ(body.weight(), QFont::Normal);
    // QFontInfo reports the family that was actually matched, whereas QFont::family() would only
    // repeat the requested one.
    EXPECT_EQ(QFontInfo(body).family(), QStringLiteral("Noto Sans"));
    // This style comes straight from the design system's typography, not from the viewer theme, so
    // the second family chain is resolved as well.
    const QFont design = PelvarTypography::forWidth(Qt::black).labelLarge->font();
    EXPECT_EQ(design.weight(), QFont::DemiBold);
    EXPECT_EQ(QFontInfo(design).family(), QStringLiteral("Noto Sans"));
}

} // namespace
