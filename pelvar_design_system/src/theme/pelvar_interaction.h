#pragma once

#include "pelvar_design_system/src/theme/pelvar_tokens.h"

// The control density and the high-contrast flag of a colour mode. Immutable value; UI thread.
struct PelvarInteractionTheme
{
    PelvarDensityMode density = PelvarDensityMode::compact;
    bool highContrast = false;

    // This instance when `other` is absent or t < 0.5; else the other instance.
    PelvarInteractionTheme lerp(const PelvarInteractionTheme *other, double t) const;

    bool operator==(const PelvarInteractionTheme &) const = default;
};
