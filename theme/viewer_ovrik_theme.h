#pragma once

#include "pelvar_design_system/src/theme/pelvar_theme.h"

// The application's theme: its warm palette over the design system's theme data. Pure; UI thread.

// The application palette; the same values serve both brightnesses.
struct ViewerOvrikColors
{
    static constexpr QColor indigo = pelvarArgb(0xFF5D5FEF);
    static constexpr QColor indigoMist = pelvarArgb(0xFFE9E9FF);
    static constexpr QColor indigoDeep = pelvarArgb(0xFF3C3EB8);
    static constexpr QColor indigoStrong = pelvarArgb(0xFF4B4DD8);
    static constexpr QColor ink = pelvarArgb(0xFF302F34);
    static constexpr QColor paper = pelvarArgb(0xFFFFFDF8);
    static constexpr QColor amber = pelvarArgb(0xFFD99A42);
    static constexpr QColor ember = pelvarArgb(0xFFE85832);
    static constexpr QColor linen = pelvarArgb(0xFFFCFAF6);
    static constexpr QColor sand = pelvarArgb(0xFFF7F0E6);
    static constexpr QColor clay = pelvarArgb(0xFFE1D7CB);
    static constexpr QColor pebble = pelvarArgb(0xFFA7A19F);
    static constexpr QColor taupe = pelvarArgb(0xFF7F7772);
    static constexpr QColor stone = pelvarArgb(0xFF66656A);
    static constexpr QColor slate = pelvarArgb(0xFF575158);
    static constexpr QColor wheat = pelvarArgb(0xFFF5E2C2);
    static constexpr QColor ochre = pelvarArgb(0xFFB57625);
    static constexpr QColor steel = pelvarArgb(0xFF667F92);
    static constexpr QColor blush = pelvarArgb(0xFFFCE4DC);
    static constexpr QColor rust = pelvarArgb(0xFFB93D23);

    // The working colours: panels (dialogs, menus, sheets, cards), controls (fields, icon buttons, chips)
    // and muted fills (hovered icon buttons, switch thumbs that are off).
    static QColor panel(PelvarBrightness brightness);
    static QColor control(PelvarBrightness brightness);
    static QColor muted(PelvarBrightness brightness);

    // Whether a theme's colour scheme is dark.
    static bool isDark(const PelvarThemeData &theme);
};

// The application's theme of a brightness: the design system's light or dark theme data with the
// application's colour scheme, text theme and component themes. The application shows the light one.
PelvarThemeData buildViewerOvrikTheme(PelvarBrightness brightness);
