/*
 * Chooses what a sketch marker shows and paints it as a round badge. The symbol decides the glyph
 * first, and only `pin` lets the marker's kind decide. Drawing paints ring, disc and glyph in that
 * order, with every length multiplied by the typesetter's scale. The radius functions use the same
 * constants as the drawing, so sizes reported to callers match what is painted. Nothing is kept
 * between calls.
 */
#include "rendering/sketch_marker_glyphs.h"

#include "contract/text_rules.h"
#include "rendering/viewer_measurement_labels.h"
#include "resources/bundled_fonts.h"

#include <QPainter>

namespace {

// Alpha comes first: black at 0xDD, 221 of 255, so what lies under the ring shows through faintly.
constexpr QRgb kMarkerRing = 0xDD000000;
constexpr double kMarkerRadius = 14;
constexpr double kMarkerRingWidth = 3;
constexpr double kIconFontSize = 19;
constexpr double kKindFontSize = 18;
constexpr int kGlyphWeight = 900;

// Code points of the icons in the bundled Material icon fonts (their code-point table). Both the
// outlined and the round font carry every one of them.
QString icon(char16_t codePoint)
{
    // A single UTF-16 unit, so an icon above 0xFFFF would not fit; it would need a surrogate pair.
    return QString(QChar(codePoint));
}

SketchMarkerGlyph outlined(char16_t codePoint)
{
    return SketchMarkerGlyph{kMaterialIconsOutlinedFamily, icon(codePoint), kIconFontSize};
}

SketchMarkerGlyph rounded(char16_t codePoint)
{
    return SketchMarkerGlyph{kMaterialIconsRoundFamily, icon(codePoint), kIconFontSize};
}

} // namespace

SketchMarkerGlyph sketchMarkerGlyph(SketchMarkerSymbol symbol, SketchMarkerKind kind)
{
    // Every case but `pin` returns. `pin`, and any symbol without a case here, goes on to the
    // choice by kind.
    switch (symbol) {
    case SketchMarkerSymbol::pin:
        break;
    case SketchMarkerSymbol::note: return outlined(0xF1FC); // sticky_note_2
    case SketchMarkerSymbol::electricalOutlet: return outlined(0xF102); // electrical_services
    case SketchMarkerSymbol::lightSwitch: return outlined(0xE9F6); // toggle_on
    case SketchMarkerSymbol::ceilingLight: return rounded(0xE90F); // lightbulb_outline
    case SketchMarkerSymbol::waterConnection: return outlined(0xE798); // water_drop
    case SketchMarkerSymbol::valve: return outlined(0xE8C0); // settings_input_component
    case SketchMarkerSymbol::electricalPanel: return outlined(0xEC1B); // electric_meter
    case SketchMarkerSymbol::dataOutlet: return outlined(0xE8BE); // settings_ethernet
    case SketchMarkerSymbol::thermostat: return outlined(0xF076); // thermostat
    case SketchMarkerSymbol::radiator: return outlined(0xE176); // waves
    case SketchMarkerSymbol::floorDrain: return outlined(0xF203); // water_damage
    case SketchMarkerSymbol::ventilation: return outlined(0xEFD8); // air
    case SketchMarkerSymbol::smokeDetector: return outlined(0xE51E); // sensors
    case SketchMarkerSymbol::diameter: return outlined(0xE3CF); // exposure_zero
    case SketchMarkerSymbol::damage: return rounded(0xF083); // warning_amber
    case SketchMarkerSymbol::door: return outlined(0xEFFD); // door_front_door, named door_front in this font
    case SketchMarkerSymbol::window: return outlined(0xF088); // window
    case SketchMarkerSymbol::photoLink: return outlined(0xE43E); // add_photo_alternate
    }
    switch (kind) {
    case SketchMarkerKind::warning: return SketchMarkerGlyph{kSketchLabelFontFamily, QStringLiteral("!"), kKindFontSize};
    case SketchMarkerKind::detail: return SketchMarkerGlyph{kSketchLabelFontFamily, QStringLiteral("i"), kKindFontSize};
    case SketchMarkerKind::point: break;
    }
    return SketchMarkerGlyph{kSketchLabelFontFamily, QStringLiteral("•"), kKindFontSize};
}

QString sketchMarkerCaption(const SketchMarker &marker)
{
    // Label before note. An empty part is left out before joining, so a marker with only a note
    // gives no leading line break, and one with neither gives an empty string.
    QStringList parts;
    for (const QString &part : {trimmedText(marker.label), trimmedText(marker.note)}) {
        if (!part.isEmpty())
            parts.append(part);
    }
    return parts.join(u'\n');
}

double sketchMarkerBadgeRadius(double scale)
{
    // At scale 2 this is (14 + 3) * 2 = 34.
    return (kMarkerRadius + kMarkerRingWidth) * scale;
}

double sketchMarkerGlyphDiscRadius(double scale)
{
    return kMarkerRadius * scale;
}

void drawSketchMarkerBadge(QPainter &painter, QPointF center, const QColor &color, const SketchMarker &marker,
                           const SketchLabelTypesetter &typesetter)
{
    const double scale = typesetter.scale();
    const double radius = kMarkerRadius * scale;
    const double ringRadius = sketchMarkerBadgeRadius(scale);
    painter.setPen(Qt::NoPen);
    // fromRgba keeps the alpha; QColor's plain QRgb constructor would make the ring opaque.
    painter.setBrush(QColor::fromRgba(kMarkerRing));
    // The ring is a full disc whose middle the coloured disc then covers, leaving a rim of 3 scale
    // units. A translucent `color` would let the dark disc show through.
    painter.drawEllipse(center, ringRadius, ringRadius);
    painter.setBrush(color);
    painter.drawEllipse(center, radius, radius);

    const SketchMarkerGlyph glyph = sketchMarkerGlyph(marker.symbol, marker.kind);
    // Family, size and weight must equal those passed to drawText below; otherwise the glyph is
    // centred by the measurements of another font.
    const SketchFont &font = typesetter.font(glyph.family, glyph.fontSize * scale, kGlyphWeight);
    const double width = font.metrics.horizontalAdvance(glyph.text);
    const double height = font.metrics.height();
    // Text is drawn with the pen, which is still NoPen from the discs. The painter's pen, brush
    // and font are not restored afterwards.
    painter.setPen(QColor(Qt::black));
    // The origin is the start of the baseline, not a corner: half the width left, half the height
    // up, then the ascent down. With width 10, height 20 and ascent 15 it lies 5 left of and 5
    // below the centre. This centres the font's line box, not the glyph's ink.
    typesetter.drawText(painter, QPointF(center.x() - width / 2, center.y() - height / 2 + font.metrics.ascent()),
                        glyph.text, glyph.family, glyph.fontSize * scale, kGlyphWeight);
}
