/*
 * Blends by picking one instance whole, as neither field has values in between.
 */
#include "pelvar_design_system/src/theme/pelvar_interaction.h"

PelvarInteractionTheme PelvarInteractionTheme::lerp(const PelvarInteractionTheme *other, double t) const
{
    if (!other)
        return *this;
    return t >= 0.5 ? *other : *this;
}
