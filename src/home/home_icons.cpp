#include "src/home/home_icons.h"

#include "theme/viewer_material_icon.h"
#include "theme/viewer_ovrik_style.h"

#include <QPainter>

namespace {

struct GlyphFace
{
    char32_t codePoint;
    bool outlined; // drawn from the outlined family
};

GlyphFace faceOf(HomeGlyph glyph)
{
    switch (glyph) {
    case HomeGlyph::computer:
        return { 0xE30A, true };
    case HomeGlyph::folderOpen:
        return { 0xE2C8, true };
    case HomeGlyph::sort:
        return { 0xE164, false };
    case HomeGlyph::check:
        return { 0xE5CA, false };
    case HomeGlyph::star:
        return { 0xE838, false };
    case HomeGlyph::starOutline:
        return { 0xE83A, false };
    case HomeGlyph::cloud:
        return { 0xE2BD, true };
    case HomeGlyph::photo:
        return { 0xE410, true };
    case HomeGlyph::linkOff:
        return { 0xE16F, true };
    case HomeGlyph::expandLess:
        return { 0xE5CE, false };
    case HomeGlyph::expandMore:
        return { 0xE5CF, false };
    case HomeGlyph::moveToInbox:
        return { 0xE168, true };
    }
    return { 0xE5CA, false };
}

} // namespace

void paintHomeGlyph(QPainter &painter, const QRectF &box, HomeGlyph glyph, const QColor &color)
{
    const GlyphFace face = faceOf(glyph);
    paintViewerMaterialGlyph(painter, box, face.codePoint, color,
        face.outlined ? ViewerMaterialIconFamily::outlined : ViewerMaterialIconFamily::round);
}

QIcon homeIcon(HomeGlyph glyph, const QColor &color)
{
    QColor resolved = color;
    if (!resolved.isValid()) {
        const PelvarColorScheme &scheme = viewerOvrikTheme().colorScheme;
        resolved = scheme.onSurfaceVariant.isValid() ? scheme.onSurfaceVariant : scheme.onSurface;
    }
    return viewerPaintedIcon([glyph, resolved](QPainter &painter, const QRect &rect, QIcon::Mode mode) {
        QColor color = resolved;
        if (mode == QIcon::Disabled)
            color.setAlphaF(color.alphaF() * 0.38f);
        paintHomeGlyph(painter, rect, glyph, color);
    });
}
