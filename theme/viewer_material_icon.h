#pragma once

#include <QColor>
#include <QIcon>

class QPainter;
class QRectF;

// Icons from the bundled "Material Icons Round" font, drawn in a colour of the theme. Register the
// bundled fonts first (registerBundledFonts). UI thread.

// Code points of the glyphs the frame and the components use.
inline constexpr char32_t viewerCloseGlyph = 0xE5CD; // close

// Paints one glyph centred in `box`, sized to the box's shorter side.
void paintViewerMaterialGlyph(QPainter &painter, const QRectF &box, char32_t codePoint, const QColor &color);

// A scalable icon of one glyph: `color` when enabled, `disabledColor` when disabled.
QIcon viewerMaterialIcon(char32_t codePoint, const QColor &color, const QColor &disabledColor);
