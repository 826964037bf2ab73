#pragma once

#include "pelvar_design_system/src/theme/pelvar_theme_data.h"

// Turns the design tokens into theme data for one colour mode. Pure; UI thread.
class PelvarTheme
{
public:
    // The mode's colour scheme, type scale, the six extensions and the design system's component
    // themes (text selection, inputs, the three buttons, list items, cards, dialogs and chips).
    static PelvarThemeData forMode(PelvarColorMode mode);
};
