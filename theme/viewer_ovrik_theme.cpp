/*
 * Builds the whole theme in one pass from a brightness. The design system's theme data for that
 * brightness is the base, and a colour scheme, a text theme drawn from that scheme and then the
 * component themes are written over it. Later steps read earlier ones, so the scheme must be
 * complete before the text styles, and both before the components. The functions keep no state
 * between calls: the same brightness gives the same choices from the fixed palette.
 */
#include "theme/viewer_ovrik_theme.h"

namespace {

using C = ViewerOvrikColors;

bool isDark(PelvarBrightness brightness)
{
    return brightness == PelvarBrightness::dark;
}

// Light value, dark value.
template <typename T> T pick(PelvarBrightness brightness, T light, T dark)
{
    // Both values are ordinary arguments, so both are evaluated before one is chosen. They must
    // also have the same type T: a call such as pick(b, 3, 1.0) would not compile, hence the 3.0
    // written out further down.
    return isDark(brightness) ? dark : light;
}

// The application's colour scheme, built fresh. Roles it leaves unset take the toolkit's fall-backs:
// the surface levels the surface, the fixed roles their base roles, the deprecated roles the surface,
// onSurface and the highest surface container.
PelvarColorScheme viewerColorScheme(PelvarBrightness b)
{
    PelvarColorScheme s;
    s.brightness = b;
    s.primary = pick(b, C::indigo, C::indigoMist);
    s.onPrimary = pick(b, C::paper, C::ink);
    s.primaryContainer = pick(b, C::indigoMist, C::indigoDeep);
    s.onPrimaryContainer = pick(b, C::indigoStrong, C::indigoMist);
    // Amber with ink on it serves both brightnesses, as do ember and paper for errors.
    s.secondary = C::amber;
    s.onSecondary = C::ink;
    // Container and text swap places between the brightnesses: light sets ochre on wheat, dark
    // sets wheat on ochre.
    s.secondaryContainer = pick(b, C::wheat, C::ochre);
    s.onSecondaryContainer = pick(b, C::ochre, C::wheat);
    s.tertiary = pick(b, C::indigo, C::steel);
    s.onTertiary = C::paper;
    s.tertiaryContainer = pick(b, C::indigoMist, C::slate);
    s.onTertiaryContainer = pick(b, C::indigoDeep, C::steel);
    s.error = C::ember;
    s.onError = C::paper;
    s.errorContainer = pick(b, C::blush, C::rust);
    s.onErrorContainer = pick(b, C::rust, C::ember);
    s.surface = pick(b, C::linen, C::ink);
    s.onSurface = pick(b, C::ink, C::paper);
    s.onSurfaceVariant = pick(b, C::slate, C::clay);
    s.outline = pick(b, withOpacity(C::ink, 0.2), withOpacity(C::paper, 0.18));
    // The light value has the red, green and blue of ink with alpha 0x1F, that is 31/255 or about
    // 0.12, so it is fainter than the 0.2 of outline. The hairline borders and dividers use this
    // role.
    s.outlineVariant = pick(b, pelvarArgb(0x1F302F34), withOpacity(C::paper, 0.1));
    s.shadow = C::ink;
    s.scrim = C::ink;
    s.inverseSurface = pick(b, C::ink, C::paper);
    s.onInverseSurface = pick(b, C::paper, C::ink);
    s.inversePrimary = pick(b, C::indigoMist, C::indigo);
    s.surfaceTint = pick(b, C::indigo, C::indigoMist);

    // From here on roles are copies of roles set above, so these lines must stay after them. A
    // base role changed later would not reach its copies.
    s.surfaceDim = s.surfaceBright = s.surface;
    s.surfaceContainerLowest = s.surfaceContainerLow = s.surfaceContainer = s.surface;
    s.surfaceContainerHigh = s.surfaceContainerHighest = s.surface;
    s.primaryFixed = s.primaryFixedDim = s.primary;
    s.onPrimaryFixed = s.onPrimaryFixedVariant = s.onPrimary;
    s.secondaryFixed = s.secondaryFixedDim = s.secondary;
    s.onSecondaryFixed = s.onSecondaryFixedVariant = s.onSecondary;
    s.tertiaryFixed = s.tertiaryFixedDim = s.tertiary;
    s.onTertiaryFixed = s.onTertiaryFixedVariant = s.onTertiary;
    s.background = s.surface;
    s.onBackground = s.onSurface;
    // Reads a role that was itself filled a few lines up, so it has to follow the surface
    // containers.
    s.surfaceVariant = s.surfaceContainerHighest;
    return s;
}

// The line height is stored as a multiple of the font size: 36 with a 40 pixel line gives about
// 1.11, 13 with 18 gives about 1.38. The size is a divisor and must not be zero.
PelvarTextStyle textStyle(double size, int weight, double lineHeightPx, const QColor &color)
{
    PelvarTextStyle style;
    style.fontFamily = QStringLiteral("Segoe UI Variable");
    style.fontFamilyFallback = {QStringLiteral("Segoe UI"), QStringLiteral("Arial"), QStringLiteral("sans-serif")};
    style.fontSize = size;
    style.fontWeight = weight;
    style.letterSpacing = 0;
    style.height = lineHeightPx / size;
    style.color = color;
    return style;
}

// The application's text theme on the system font; display large and medium and headline large unset.
// A colour scheme always carries onSurfaceVariant here, so the muted styles never fall back to onSurface.
PelvarTextTheme viewerTextTheme(const PelvarColorScheme &s)
{
    // The theme builder dereferences titleLarge, bodyMedium, bodySmall, labelLarge and labelMedium
    // without testing them, so these five must stay set.
    PelvarTextTheme t;
    t.displaySmall = textStyle(36, 500, 40, s.onSurface);
    t.headlineMedium = textStyle(34, 500, 38, s.onSurface);
    t.headlineSmall = textStyle(24, 600, 30, s.onSurface);
    t.titleLarge = textStyle(21, 600, 26, s.onSurface);
    t.titleMedium = textStyle(14, 600, 18, s.onSurface);
    t.titleSmall = textStyle(13, 600, 18, s.onSurface);
    t.bodyLarge = textStyle(14, 400, 20, s.onSurface);
    t.bodyMedium = textStyle(13, 400, 18, s.onSurface);
    t.bodySmall = textStyle(12, 400, 16, s.onSurfaceVariant);
    t.labelLarge = textStyle(12, 600, 16, s.onSurface);
    t.labelMedium = textStyle(12, 500, 16, s.onSurfaceVariant);
    t.labelSmall = textStyle(11, 400, 14, s.onSurfaceVariant);
    return t;
}

// The part shared by filled, outlined and text buttons. Background and border are left alone, and
// the caller adds them where its kind of button has them.
PelvarButtonTheme compactButton(const QColor &foreground, const PelvarTextTheme &t)
{
    PelvarButtonTheme theme;
    theme.foregroundColor = foreground;
    theme.disabledForegroundColor = C::pebble;
    theme.minimumWidth = 0;
    theme.minimumHeight = 35;
    theme.padding = PelvarInsets::symmetric(16, 0);
    theme.textStyle = t.labelLarge;
    theme.radius = 12;
    return theme;
}

} // namespace

// In light this is the same sand as a control, so a field on a panel is told apart by its hairline
// border; in dark the panel is slate and the control stone.
QColor ViewerOvrikColors::panel(PelvarBrightness brightness)
{
    return pick(brightness, sand, slate);
}

QColor ViewerOvrikColors::control(PelvarBrightness brightness)
{
    return pick(brightness, sand, stone);
}

// Light gives linen, the same colour as the scheme's surface; dark gives stone, the same as a
// control.
QColor ViewerOvrikColors::muted(PelvarBrightness brightness)
{
    return pick(brightness, linen, stone);
}

// Inside this class the plain name isDark finds this member and hides the file's helper that takes
// a brightness, so the comparison is written out here.
bool ViewerOvrikColors::isDark(const PelvarThemeData &theme)
{
    return theme.colorScheme.brightness == PelvarBrightness::dark;
}

PelvarThemeData buildViewerOvrikTheme(PelvarBrightness b)
{
    // The base must match the brightness, because whatever is not overwritten below keeps the
    // base's light or dark value.
    PelvarThemeData theme = PelvarTheme::forMode(isDark(b) ? PelvarColorMode::dark : PelvarColorMode::light);
    const PelvarColorScheme s = viewerColorScheme(b);
    const PelvarTextTheme t = viewerTextTheme(s);
    const QColor panel = C::panel(b);
    const QColor control = C::control(b);
    const QColor muted = C::muted(b);
    // One border shared by the icon buttons, dark cards, outlined buttons, fields, chips, sheets
    // and menus; a change here reaches them all.
    const PelvarBorderSide hairline{s.outlineVariant, 1};

    // Kept from the base: canvas and divider colours, icon themes and the six extensions.
    theme.colorScheme = s;
    theme.scaffoldBackgroundColor = Qt::transparent;
    theme.textTheme = t;
    // The four interaction colours are the primary colour at different strengths, from 0.07 for
    // hover up to 0.16 for focus.
    theme.focusColor = withOpacity(s.primary, 0.16);
    theme.hoverColor = withOpacity(s.primary, 0.07);
    theme.highlightColor = withOpacity(s.primary, 0.08);
    theme.splashColor = withOpacity(s.primary, 0.10);

    theme.textSelectionTheme = PelvarTextSelectionTheme{s.primary, withOpacity(s.primary, 0.2), s.primary};

    // These brace lists are filled by position, so the values must follow the declared order of
    // the members; two swapped colours would still compile.
    theme.appBarTheme = PelvarAppBarTheme{
        Qt::transparent, s.onSurface, 0, false, t.titleLarge->withColor(s.onSurface).withWeight(600)};

    theme.iconButtonTheme = PelvarIconButtonTheme{s.onSurfaceVariant, control, muted, 12, hairline};

    PelvarCardTheme card;
    card.color = panel;
    card.shadowColor = withOpacity(C::stone, 0.2);
    card.elevation = pick(b, 3.0, 1.0);
    card.margin = 0;
    card.radius = 16;
    // Light cards get a nearly white edge from paper instead of the ink-based hairline; dark cards
    // use the hairline.
    card.side = pick(b, PelvarBorderSide{withOpacity(C::paper, 0.76), 1}, hairline);
    theme.cardTheme = card;

    theme.dividerTheme = PelvarDividerTheme{s.outlineVariant, 1, 1};

    PelvarButtonTheme filled = compactButton(s.onPrimary, t);
    // A disabled button falls back to the control fill, under the pebble text that compactButton
    // sets.
    filled.backgroundColor = s.primary;
    filled.disabledBackgroundColor = control;
    theme.filledButtonTheme = filled;

    PelvarButtonTheme outlined = compactButton(s.onSurfaceVariant, t);
    outlined.side = hairline;
    theme.outlinedButtonTheme = outlined;

    theme.textButtonTheme = compactButton(s.primary, t);

    PelvarInputDecorationTheme input;
    input.labelStyle = t.bodySmall->withColor(s.onSurfaceVariant);
    // The hint needs a tone that differs from the fill: the darker taupe on light sand, the
    // lighter pebble on dark stone.
    input.hintStyle = t.bodySmall->withColor(pick(b, C::taupe, C::pebble));
    input.isDense = false;
    input.contentPadding = PelvarInsets::symmetric(14, 12);
    input.filled = true;
    input.fillColor = control;
    input.borderRadius = 12;
    input.border = hairline;
    input.enabledBorder = hairline;
    // The width stays 1 as in the other two borders, so gaining focus changes the colour and not
    // the thickness.
    input.focusedBorder = PelvarBorderSide{s.primary, 1};
    theme.inputDecorationTheme = input;

    // An unticked box is a control: its border keeps 3:1 against the panels and cards (the hairline does not).
    theme.checkboxTheme = PelvarCheckboxTheme{s.primary, 4, PelvarBorderSide{pick(b, C::taupe, C::pebble), 1}};
    theme.radioTheme = PelvarRadioTheme{s.primary, s.onSurfaceVariant};
    theme.switchTheme = PelvarSwitchTheme{s.onPrimary, muted, s.primary, s.outlineVariant, Qt::transparent};

    PelvarChipTheme chip;
    chip.backgroundColor = control;
    chip.disabledColor = withOpacity(control, 0.56);
    chip.selectedColor = s.primaryContainer;
    chip.padding = PelvarInsets::symmetric(6, 0);
    chip.side = hairline;
    // Far more than half a chip's height, which asks for fully rounded ends.
    chip.radius = 999;
    chip.labelStyle = t.labelMedium->withColor(s.onSurfaceVariant);
    // The label that goes with selectedColor: onPrimaryContainer is the scheme's partner of
    // primaryContainer.
    chip.secondaryLabelStyle = t.labelMedium->withColor(s.onPrimaryContainer).withWeight(600);
    theme.chipTheme = chip;

    PelvarListTileTheme listTile;
    listTile.radius = 12;
    listTile.selectedColor = s.primary;
    listTile.iconColor = s.onSurfaceVariant;
    listTile.textColor = s.onSurface;
    listTile.selectedTileColor = withOpacity(s.primaryContainer, 0.56);
    theme.listTileTheme = listTile;

    PelvarTabBarTheme tabBar;
    tabBar.indicatorColor = s.primary;
    tabBar.indicatorSpansTab = true;
    tabBar.dividerHeight = 0;
    tabBar.labelColor = s.primary;
    // labelLarge already has weight 600, so selected and unselected tabs differ in colour alone
    // and a label keeps its width when selected.
    tabBar.labelStyle = t.labelLarge->withWeight(600);
    tabBar.unselectedLabelColor = s.onSurfaceVariant;
    tabBar.unselectedLabelStyle = *t.labelLarge;
    theme.tabBarTheme = tabBar;

    theme.progressIndicatorTheme = PelvarProgressIndicatorTheme{s.primary, s.primaryContainer};

    PelvarDialogTheme dialog;
    dialog.backgroundColor = panel;
    dialog.elevation = pick(b, 20.0, 12.0);
    dialog.shadowColor = withOpacity(C::ink, 0.24);
    dialog.radius = 24;
    // Paper is used in both brightnesses and only its opacity changes: 0.92 makes a bright rim in
    // light, 0.12 a faint one in dark.
    dialog.side = PelvarBorderSide{withOpacity(C::paper, pick(b, 0.92, 0.12)), 1.2};
    dialog.titleTextStyle = t.titleLarge->withColor(s.onSurface).withWeight(600);
    dialog.contentTextStyle = t.bodyMedium->withColor(s.onSurfaceVariant);
    dialog.barrierColor = withOpacity(C::ink, 0.3);
    theme.dialogTheme = dialog;

    PelvarBottomSheetTheme sheet;
    sheet.backgroundColor = panel;
    // Set to the same panel colour, so a sheet looks alike whether or not it is modal.
    sheet.modalBackgroundColor = panel;
    sheet.elevation = pick(b, 18.0, 10.0);
    sheet.modalElevation = pick(b, 24.0, 14.0);
    sheet.shadowColor = withOpacity(C::ink, 0.22);
    sheet.topRadius = 24;
    sheet.bottomRadius = 0;
    sheet.side = hairline;
    sheet.showDragHandle = true;
    // Takes outline rather than outlineVariant, so the handle is stronger than the hairline around
    // the sheet.
    sheet.dragHandleColor = s.outline;
    theme.bottomSheetTheme = sheet;

    PelvarPopupMenuTheme popup;
    popup.color = panel;
    popup.radius = 16;
    popup.side = hairline;
    popup.verticalPadding = 8;
    popup.elevation = pick(b, 16.0, 10.0);
    popup.shadowColor = withOpacity(C::ink, 0.2);
    popup.textStyle = t.bodyMedium->withColor(s.onSurface);
    popup.opensBelowButton = true;
    theme.popupMenuTheme = popup;

    PelvarMenuTheme menu;
    menu.backgroundColor = panel;
    menu.shadowColor = withOpacity(C::ink, 0.18);
    menu.elevation = 8;
    menu.verticalPadding = 8;
    menu.radius = 16;
    menu.side = hairline;
    menu.dropdownTextStyle = t.bodyMedium->withColor(s.onSurface);
    theme.menuTheme = menu;

    PelvarSnackBarTheme snackBar;
    // Dark in both brightnesses, which is why the text and action below can be fixed palette
    // colours instead of scheme roles.
    snackBar.backgroundColor = pick(b, C::ink, C::stone);
    snackBar.actionTextColor = C::amber;
    snackBar.contentTextStyle = t.bodyMedium->withColor(C::paper);
    snackBar.elevation = 0;
    snackBar.radius = 16;
    snackBar.side = PelvarBorderSide{withOpacity(C::paper, 0.14), 1};
    snackBar.floating = true;
    snackBar.insetPadding = PelvarInsets::all(16);
    theme.snackBarTheme = snackBar;

    PelvarTooltipTheme tooltip;
    // Inverse roles turn the tooltip against the theme: ink with paper text in light, paper with
    // ink text in dark.
    tooltip.backgroundColor = withOpacity(s.inverseSurface, 0.97);
    tooltip.radius = 10;
    tooltip.textStyle = t.bodySmall->withColor(s.onInverseSurface);
    tooltip.waitDuration = std::chrono::milliseconds(450);
    theme.tooltipTheme = tooltip;

    return theme;
}
