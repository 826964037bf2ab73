#pragma once

#include "pelvar_design_system/src/theme/pelvar_colors.h"
#include "pelvar_design_system/src/theme/pelvar_data_visualization.h"
#include "pelvar_design_system/src/theme/pelvar_glass.h"
#include "pelvar_design_system/src/theme/pelvar_interaction.h"
#include "pelvar_design_system/src/theme/pelvar_tokens.h"
#include "pelvar_design_system/src/theme/pelvar_typography.h"

#include <chrono>
#include <optional>

// The theme structure: colours, text styles, extensions and component themes of one brightness.
// A component theme left unset means the toolkit's defaults. Immutable values; UI thread.
//
// Toolkit theme features with no Qt Widgets counterpart and no reader are not represented: the
// component generation flag, visual density and padded tap targets, surface tints (every theme here
// sets none or transparent), clip behaviours (rounded clipping is the surfaces' own painting), the
// floating behaviour of input labels (Qt fields have no floating label) and the app bar's elevation
// when content scrolls under it (always 0, the same as its elevation).

struct PelvarBorderSide
{
    QColor color;
    double width = 1;

    bool operator==(const PelvarBorderSide &) const = default;
};

struct PelvarInsets
{
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;

    static constexpr PelvarInsets symmetric(double horizontal, double vertical)
    {
        return {horizontal, vertical, horizontal, vertical};
    }
    static constexpr PelvarInsets all(double value) { return {value, value, value, value}; }

    bool operator==(const PelvarInsets &) const = default;
};

struct PelvarIconTheme
{
    double size = 24;
    QColor color;
};

struct PelvarTextSelectionTheme
{
    QColor cursorColor;
    QColor selectionColor;
    QColor selectionHandleColor;
};

// Outlined input fields. A border state left unset falls back to `border`.
struct PelvarInputDecorationTheme
{
    std::optional<PelvarTextStyle> labelStyle;
    std::optional<PelvarTextStyle> hintStyle;
    bool isDense = false;
    PelvarInsets contentPadding;
    bool filled = false;
    QColor fillColor;
    std::optional<double> minimumHeight;
    double borderRadius = 4;
    std::optional<PelvarBorderSide> border;
    std::optional<PelvarBorderSide> enabledBorder;
    std::optional<PelvarBorderSide> disabledBorder;
    std::optional<PelvarBorderSide> focusedBorder;
    std::optional<PelvarBorderSide> errorBorder;
    std::optional<PelvarBorderSide> focusedErrorBorder;
};

// Overlay colours laid over a control's background by interaction state.
struct PelvarOverlay
{
    QColor pressed;
    QColor hovered;
    QColor focused;
};

// Filled, outlined and text buttons. An unset background is transparent; an unset overlay is the toolkit's.
struct PelvarButtonTheme
{
    std::optional<QColor> backgroundColor;
    QColor foregroundColor;
    std::optional<QColor> disabledBackgroundColor;
    QColor disabledForegroundColor;
    std::optional<PelvarOverlay> overlay;
    std::optional<PelvarBorderSide> side;
    double minimumWidth = 0;
    double minimumHeight = 0;
    PelvarInsets padding;
    std::optional<PelvarTextStyle> textStyle;
    double radius = 0;
};

struct PelvarListTileTheme
{
    std::optional<double> radius;
    std::optional<QColor> selectedColor;
    QColor iconColor;
    QColor textColor;
    std::optional<QColor> selectedTileColor;
    std::optional<PelvarInsets> contentPadding;
    std::optional<double> horizontalTitleGap;
    std::optional<double> minVerticalPadding;
};

struct PelvarCardTheme
{
    QColor color;
    std::optional<QColor> shadowColor;
    double elevation = 0;
    double margin = 0;
    double radius = 0;
    PelvarBorderSide side;
};

struct PelvarDialogTheme
{
    QColor backgroundColor;
    double elevation = 0;
    std::optional<QColor> shadowColor;
    double radius = 0;
    PelvarBorderSide side;
    std::optional<PelvarTextStyle> titleTextStyle;
    std::optional<PelvarTextStyle> contentTextStyle;
    // The modal barrier behind the dialog; unset, the toolkit's.
    std::optional<QColor> barrierColor;
};

struct PelvarChipTheme
{
    QColor backgroundColor;
    std::optional<QColor> disabledColor;
    QColor selectedColor;
    PelvarInsets padding;
    PelvarBorderSide side;
    double radius = 0; // 999: fully rounded
    std::optional<PelvarTextStyle> labelStyle;
    std::optional<PelvarTextStyle> secondaryLabelStyle;
};

struct PelvarAppBarTheme
{
    QColor backgroundColor;
    QColor foregroundColor;
    double elevation = 0;
    bool centerTitle = false;
    std::optional<PelvarTextStyle> titleTextStyle;
};

struct PelvarIconButtonTheme
{
    QColor foregroundColor;
    QColor backgroundColor;
    QColor hoverColor;
    double radius = 0;
    PelvarBorderSide side;
};

struct PelvarDividerTheme
{
    QColor color;
    double space = 1;
    double thickness = 1;
};

struct PelvarCheckboxTheme
{
    std::optional<QColor> selectedFillColor;
    double radius = 2;
    PelvarBorderSide side;
};

struct PelvarRadioTheme
{
    QColor selectedFillColor;
    QColor unselectedFillColor;
};

struct PelvarSwitchTheme
{
    QColor selectedThumbColor;
    QColor unselectedThumbColor;
    QColor selectedTrackColor;
    QColor unselectedTrackColor;
    QColor trackOutlineColor;

    QColor thumbColor(bool selected) const { return selected ? selectedThumbColor : unselectedThumbColor; }
    QColor trackColor(bool selected) const { return selected ? selectedTrackColor : unselectedTrackColor; }
};

struct PelvarTabBarTheme
{
    QColor indicatorColor;
    bool indicatorSpansTab = true; // as wide as the tab, not as its label
    double dividerHeight = 0; // 0: no divider
    QColor labelColor;
    PelvarTextStyle labelStyle;
    QColor unselectedLabelColor;
    PelvarTextStyle unselectedLabelStyle;
};

// Linear and circular progress indicators alike.
struct PelvarProgressIndicatorTheme
{
    QColor color;
    QColor trackColor;
};

struct PelvarBottomSheetTheme
{
    QColor backgroundColor;
    QColor modalBackgroundColor;
    double elevation = 0;
    double modalElevation = 0;
    QColor shadowColor;
    double topRadius = 0;
    double bottomRadius = 0;
    PelvarBorderSide side;
    bool showDragHandle = false;
    QColor dragHandleColor;
};

struct PelvarPopupMenuTheme
{
    QColor color;
    double radius = 0;
    PelvarBorderSide side;
    double verticalPadding = 0;
    double elevation = 0;
    QColor shadowColor;
    PelvarTextStyle textStyle;
    // Opens below its button (Qt's button menus always do).
    bool opensBelowButton = true;
};

// Menus and drop-down menus.
struct PelvarMenuTheme
{
    QColor backgroundColor;
    QColor shadowColor;
    double elevation = 0;
    double verticalPadding = 0;
    double radius = 0;
    PelvarBorderSide side;
    std::optional<PelvarTextStyle> dropdownTextStyle;
};

struct PelvarSnackBarTheme
{
    QColor backgroundColor;
    QColor actionTextColor;
    PelvarTextStyle contentTextStyle;
    double elevation = 0;
    double radius = 0;
    PelvarBorderSide side;
    bool floating = false;
    PelvarInsets insetPadding;
};

struct PelvarTooltipTheme
{
    QColor backgroundColor;
    double radius = 0;
    PelvarTextStyle textStyle;
    std::chrono::milliseconds waitDuration{0};
};

// The design system's six theme extensions, in their order.
struct PelvarThemeExtensions
{
    PelvarTokens tokens;
    PelvarSemanticColors semantic;
    PelvarDataVisualizationTheme dataVisualization;
    PelvarInteractionTheme interaction;
    PelvarGlassPalette glass;
    PelvarProductColors product;
};

struct PelvarThemeData
{
    PelvarBrightness brightness = PelvarBrightness::light;
    PelvarColorScheme colorScheme;
    QColor scaffoldBackgroundColor;
    QColor canvasColor;
    QColor dividerColor;
    QColor focusColor;
    // Unset: the toolkit's. The splash colour colours touch ripples, which Qt widgets do not draw.
    std::optional<QColor> hoverColor;
    std::optional<QColor> highlightColor;
    std::optional<QColor> splashColor;
    PelvarIconTheme iconTheme;
    PelvarIconTheme primaryIconTheme;
    PelvarTextTheme textTheme;
    PelvarThemeExtensions extensions;

    std::optional<PelvarTextSelectionTheme> textSelectionTheme;
    std::optional<PelvarAppBarTheme> appBarTheme;
    std::optional<PelvarIconButtonTheme> iconButtonTheme;
    std::optional<PelvarCardTheme> cardTheme;
    std::optional<PelvarDividerTheme> dividerTheme;
    std::optional<PelvarButtonTheme> filledButtonTheme;
    std::optional<PelvarButtonTheme> outlinedButtonTheme;
    std::optional<PelvarButtonTheme> textButtonTheme;
    std::optional<PelvarInputDecorationTheme> inputDecorationTheme;
    std::optional<PelvarCheckboxTheme> checkboxTheme;
    std::optional<PelvarRadioTheme> radioTheme;
    std::optional<PelvarSwitchTheme> switchTheme;
    std::optional<PelvarChipTheme> chipTheme;
    std::optional<PelvarListTileTheme> listTileTheme;
    std::optional<PelvarTabBarTheme> tabBarTheme;
    std::optional<PelvarProgressIndicatorTheme> progressIndicatorTheme;
    std::optional<PelvarDialogTheme> dialogTheme;
    std::optional<PelvarBottomSheetTheme> bottomSheetTheme;
    std::optional<PelvarPopupMenuTheme> popupMenuTheme;
    std::optional<PelvarMenuTheme> menuTheme;
    std::optional<PelvarSnackBarTheme> snackBarTheme;
    std::optional<PelvarTooltipTheme> tooltipTheme;
};
