#pragma once

#include "pelvar_design_system/src/theme/pelvar_theme_data.h"

// Geometry and borders of input fields, shared by the style sheet (line and text edits) and the style
// (combo and spin boxes), so that every kind of field has the same height, padding, radius and borders.

enum class ViewerOvrikFieldState { enabled, focused, disabled, error, focusedError };

struct ViewerOvrikFieldMetrics
{
    PelvarInsets padding; // content padding from the field's outer edge
    double height = 0; // single-line fields: the content padding and one line of text, at least the minimum
    double radius = 0;
    double buttonWidth = 0; // the drop-down or step buttons at the end of the field

    static ViewerOvrikFieldMetrics of(const PelvarInputDecorationTheme &input, const PelvarTextStyle &text);
};

// The text style of what is typed into a field: bodyLarge, else bodyMedium, else a default style.
PelvarTextStyle viewerOvrikFieldTextStyle(const PelvarThemeData &theme);

// The border of a field in a state; a state the theme leaves unset takes the default border, and none
// when that is unset too.
std::optional<PelvarBorderSide> viewerOvrikFieldBorder(
    const PelvarInputDecorationTheme &input, ViewerOvrikFieldState state);
