/*
 * Turns a font glyph into an icon whose disabled look takes the theme's on-surface colour at the
 * disabled opacity, whatever colour the enabled icon has.
 */
#include "src/editor/viewer_editor_icons.h"

#include "theme/viewer_material_icon.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_toolkit_defaults.h"

QIcon viewerEditorIcon(char32_t glyph, const QColor &color)
{
    QColor disabled = viewerOvrikTheme().colorScheme.onSurface;
    disabled.setAlphaF(viewer_ovrik_defaults::disabledOpacity);
    return viewerMaterialIcon(glyph, color, disabled);
}

QIcon viewerEditorIcon(char32_t glyph)
{
    return viewerEditorIcon(glyph, viewerOvrikTheme().colorScheme.onSurface);
}
