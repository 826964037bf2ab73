#pragma once

// The text colours and styles the viewer's widgets fall back to. UI thread.

#include "theme/viewer_ovrik_style.h"

#include <optional>

// The colour of secondary text: the scheme's onSurfaceVariant, or onSurface where the scheme has none.
inline QColor viewerMutedColor()
{
    const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
    return s.onSurfaceVariant.isValid() ? s.onSurfaceVariant : s.onSurface;
}

// `given`, or else the theme's bodyMedium (a default style where the theme has none).
inline PelvarTextStyle viewerTextStyle(const std::optional<PelvarTextStyle> &given)
{
    return given.value_or(viewerOvrikTheme().textTheme.bodyMedium.value_or(PelvarTextStyle {}));
}
