/*
 * Gives dialog code a short name for the viewer's shared theme, without copying it.
 */
#pragma once

#include "theme/viewer_ovrik_style.h"

namespace structure_dialog_theme {

inline const PelvarThemeData &theme()
{
    return viewerOvrikTheme();
}

} // namespace structure_dialog_theme
