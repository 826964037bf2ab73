#pragma once

#include <QColor>
#include <QIcon>

#include <functional>

class QPainter;
class QRectF;

// Icons from the bundled "Material Icons Round" font, drawn in a colour of the theme. Register the
// bundled fonts first (registerBundledFonts). UI thread.

// Code points of the glyphs the frame and the components use.
inline constexpr char32_t viewerCloseGlyph = 0xE5CD; // close

// The bundled font a glyph is drawn from: "Material Icons Round" or "Material Icons Outlined".
enum class ViewerMaterialIconFamily { round, outlined };

// Paints one glyph centred in `box`, sized to the box's shorter side (at least one pixel).
void paintViewerMaterialGlyph(QPainter &painter, const QRectF &box, char32_t codePoint, const QColor &color,
    ViewerMaterialIconFamily family = ViewerMaterialIconFamily::round);

// A scalable icon of one glyph: `color` when enabled, `disabledColor` when disabled.
QIcon viewerMaterialIcon(char32_t codePoint, const QColor &color, const QColor &disabledColor,
    ViewerMaterialIconFamily family = ViewerMaterialIconFamily::round);

// A scalable icon that `paint` draws into the icon's rectangle, for the mode asked.
using ViewerIconPainter = std::function<void(QPainter &painter, const QRect &rect, QIcon::Mode mode)>;
QIcon viewerPaintedIcon(ViewerIconPainter paint);
