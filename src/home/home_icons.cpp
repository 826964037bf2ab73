/*
 * Gives each home-screen glyph its code point and font family, and draws it either straight onto a
 * painter or through an icon. faceOf makes that choice for both ways, since the icon's paint
 * function ends in paintHomeGlyph too. An icon keeps the colour it was made with, so it must be
 * made again to follow a theme change.
 */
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
    // There is no default label, so a compiler that warns about unhandled enumerators will point
    // here when HomeGlyph grows.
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
    case HomeGlyph::cloudDone:
        return { 0xE2BF, false };
    case HomeGlyph::cloudOff:
        return { 0xE2C1, true };
    case HomeGlyph::archive:
        return { 0xE149, true };
    case HomeGlyph::unarchive:
        return { 0xE169, true };
    case HomeGlyph::syncProblem:
        return { 0xE629, false };
    case HomeGlyph::people:
        return { 0xE7FB, true };
    case HomeGlyph::refresh:
        return { 0xE5D5, false };
    case HomeGlyph::add:
        return { 0xE145, false };
    case HomeGlyph::login:
        return { 0xEA77, false };
    case HomeGlyph::photoLibrary:
        return { 0xE413, true };
    case HomeGlyph::inbox:
        return { 0xE156, true };
    case HomeGlyph::history:
        return { 0xE889, false };
    case HomeGlyph::download:
        return { 0xE2C4, false };
    case HomeGlyph::image:
        return { 0xE3F4, true };
    }
    // Reached only by a value outside the enumerators; it gives the same face as check.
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
    // The default argument is an invalid colour, which stands for the theme's choice. If the
    // scheme leaves the variant unset as well, the plain on-surface colour is used.
    if (!resolved.isValid()) {
        const PelvarColorScheme &scheme = viewerOvrikTheme().colorScheme;
        resolved = scheme.onSurfaceVariant.isValid() ? scheme.onSurfaceVariant : scheme.onSurface;
    }
    // The icon is painted after this function has returned, so the glyph and colour are captured
    // by value.
    return viewerPaintedIcon([glyph, resolved](QPainter &painter, const QRect &rect, QIcon::Mode mode) {
        QColor color = resolved;
        // Scales the alpha instead of replacing it, so a translucent colour stays fainter than an
        // opaque one: 1.0 becomes 0.38 and 0.5 becomes 0.19.
        if (mode == QIcon::Disabled)
            color.setAlphaF(color.alphaF() * 0.38f);
        paintHomeGlyph(painter, rect, glyph, color);
    });
}
