#pragma once

#include "theme/viewer_ovrik_style.h"

// The colours of the theme the workspace's widgets draw with.
inline const PelvarColorScheme &scheme()
{
    return viewerOvrikTheme().colorScheme;
}

// Icons of the export choices, in the page's export menu and in the export dialog.
inline constexpr char32_t kImageGlyph = 0xE3F4; // image
inline constexpr char32_t kPdfGlyph = 0xE415; // picture_as_pdf
