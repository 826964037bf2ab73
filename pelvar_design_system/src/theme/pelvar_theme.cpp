/*
 * Assembles the complete theme data of one colour mode. The mode is first resolved into a colour
 * scheme, semantic colours, compact metrics and a high-contrast flag, and the component themes are
 * then derived from these four. Small helpers hold what input fields and the three button kinds
 * need, so a change in buttonBase or overlayOf reaches all three buttons. High contrast shows here
 * mainly as thicker or stronger borders, besides the colours that come with the mode.
 */
#include "pelvar_design_system/src/theme/pelvar_theme.h"

namespace {

// Sets all five border states, so the fallback to the general border, which stays unset, is not
// needed. Label and hint styles stay unset too.
PelvarInputDecorationTheme inputDecorationTheme(const PelvarColorScheme &s, const PelvarSemanticColors &semantic,
    const PelvarDensityMetrics &density, bool highContrast)
{
    PelvarInputDecorationTheme theme;
    theme.filled = true;
    theme.fillColor = s.surfaceContainerLow;
    theme.contentPadding = PelvarInsets::symmetric(density.horizontalPadding, density.verticalPadding);
    theme.minimumHeight = density.fieldHeight;
    theme.borderRadius = 8;
    theme.enabledBorder = PelvarBorderSide{s.outline, 1};
    theme.disabledBorder = PelvarBorderSide{s.outlineVariant, 1};
    // Focus has to stand out from the enabled border of width 1 by width as well as colour: 2
    // normally, 3 in high contrast.
    theme.focusedBorder = PelvarBorderSide{semantic.focus, highContrast ? 3.0 : 2.0};
    theme.errorBorder = PelvarBorderSide{s.error, 2};
    theme.focusedErrorBorder = PelvarBorderSide{s.error, 2};
    return theme;
}

// The parts that filled, outlined and text buttons share. Colours of the enabled state, overlay
// and border are left for the caller to set on the returned copy.
PelvarButtonTheme buttonBase(const PelvarColorScheme &s, const PelvarDensityMetrics &density)
{
    PelvarButtonTheme theme;
    theme.minimumHeight = density.controlHeight;
    theme.padding = PelvarInsets::symmetric(density.horizontalPadding, density.verticalPadding);
    theme.radius = 8;
    theme.disabledForegroundColor = withOpacity(s.onSurface, 0.44);
    return theme;
}

// Pressed and hovered overlays of `color`; no overlay in any other state.
PelvarOverlay overlayOf(const QColor &color)
{
    // The order is pressed, hovered, focused. Focus gets an explicit transparent colour because
    // leaving the whole overlay unset would bring in the toolkit's own.
    return {withOpacity(color, 0.12), withOpacity(color, 0.08), Qt::transparent};
}

} // namespace

PelvarThemeData PelvarTheme::forMode(PelvarColorMode mode)
{
    const PelvarColorScheme s = PelvarColorSystem::scheme(mode);
    const PelvarSemanticColors semantic = PelvarSemanticColors::forMode(mode);
    const PelvarDensityMetrics density = PelvarDensityMetrics::compact();
    const bool hc = isHighContrast(mode);

    PelvarThemeData theme;
    theme.brightness = brightnessOf(mode);
    theme.colorScheme = s;
    theme.scaffoldBackgroundColor = s.surface;
    theme.canvasColor = s.surface;
    theme.dividerColor = s.outlineVariant;
    theme.focusColor = semantic.focus;
    theme.iconTheme = {density.iconSize, s.onSurface};
    theme.primaryIconTheme = {density.iconSize, s.onPrimary};
    theme.textTheme = PelvarTypography::forWidth(s.onSurface);

    // Filled by position, so the entries must keep the member order of PelvarThemeExtensions.
    // Tokens and glass palette take no mode and are therefore equal in all modes.
    theme.extensions = {
        PelvarTokens::standard(),
        semantic,
        PelvarDataVisualizationTheme::forMode(mode),
        PelvarInteractionTheme{PelvarDensityMode::compact, hc},
        PelvarGlassPalette::warmAmber(),
        PelvarColorSystem::product(mode),
    };

    // By position: cursor, selection, selection handle.
    theme.textSelectionTheme = PelvarTextSelectionTheme{s.primary, semantic.selection, s.primary};
    theme.inputDecorationTheme = inputDecorationTheme(s, semantic, density, hc);

    PelvarButtonTheme filled = buttonBase(s, density);
    filled.backgroundColor = s.primary;
    filled.foregroundColor = s.onPrimary;
    // Set for the filled button alone; the outlined and text buttons below leave both of their
    // backgrounds unset.
    filled.disabledBackgroundColor = withOpacity(s.onSurface, 0.12);
    filled.overlay = overlayOf(s.onPrimary);
    // The theme stores a copy, so changes to the local button after this assignment would not
    // reach it.
    theme.filledButtonTheme = filled;

    PelvarButtonTheme outlined = buttonBase(s, density);
    outlined.foregroundColor = s.primary;
    // High contrast changes both colour and width: the outline colour at 2 instead of the primary
    // colour at 1.
    outlined.side = hc ? PelvarBorderSide{s.outline, 2} : PelvarBorderSide{s.primary, 1};
    outlined.overlay = overlayOf(s.primary);
    theme.outlinedButtonTheme = outlined;

    PelvarButtonTheme text = buttonBase(s, density);
    text.foregroundColor = s.primary;
    text.overlay = overlayOf(s.primary);
    theme.textButtonTheme = text;

    PelvarListTileTheme listTile;
    listTile.iconColor = s.onSurface;
    listTile.textColor = s.onSurface;
    // No vertical inset here, because the vertical space is given separately through
    // minVerticalPadding; the result is 12 left and right, 0 above and below.
    listTile.contentPadding = PelvarInsets::symmetric(density.horizontalPadding, 0);
    listTile.horizontalTitleGap = density.gap;
    listTile.minVerticalPadding = density.verticalPadding;
    theme.listTileTheme = listTile;

    // Shared by cards and dialogs, so that both kinds of panel keep the same edge in each mode.
    const PelvarBorderSide panelSide = hc ? PelvarBorderSide{s.outline, 1.5} : PelvarBorderSide{s.outlineVariant, 1};
    PelvarCardTheme card;
    card.color = s.surfaceContainerLow;
    card.elevation = 0;
    card.margin = 0;
    card.radius = 12;
    card.side = panelSide;
    theme.cardTheme = card;

    PelvarDialogTheme dialog;
    dialog.backgroundColor = s.surfaceContainerLow;
    dialog.side = panelSide;
    dialog.elevation = 0;
    dialog.radius = 16;
    theme.dialogTheme = dialog;

    PelvarChipTheme chip;
    chip.backgroundColor = s.surfaceContainerLow;
    chip.selectedColor = semantic.selection;
    // With a gap of 8 this gives 8 left and right, 4 above and below.
    chip.padding = PelvarInsets::symmetric(density.gap, 4);
    chip.side = {s.outlineVariant, 1};
    chip.radius = 8;
    theme.chipTheme = chip;

    // Component themes not assigned above, such as app bar, menus and tooltips, stay unset and so
    // mean the toolkit's defaults.
    return theme;
}
