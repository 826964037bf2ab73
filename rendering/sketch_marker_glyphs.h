#pragma once

#include "contract/measurement_document.h"

#include <QColor>
#include <QPointF>
#include <QString>

class QPainter;
class SketchLabelTypesetter;

// The glyph in a marker's disc: an icon of the bundled Material icon fonts, or for the symbol `pin`
// the kind's character in the label font. `fontSize` is in stroke-scale units.
struct SketchMarkerGlyph
{
    QString family;
    QString text;
    double fontSize;
};

SketchMarkerGlyph sketchMarkerGlyph(SketchMarkerSymbol symbol, SketchMarkerKind kind);

// The marker's caption: its trimmed label and note, the non-empty ones joined by a line break.
QString sketchMarkerCaption(const SketchMarker &marker);

// How far a marker's disc with its ring reaches from its centre at stroke scale `scale`.
double sketchMarkerBadgeRadius(double scale);
// The radius of the coloured disc inside the ring, which holds the glyph.
double sketchMarkerGlyphDiscRadius(double scale);

// The marker's disc at `center`: a dark ring, the disc in `color` and the black glyph centred on it.
void drawSketchMarkerBadge(QPainter &painter, QPointF center, const QColor &color, const SketchMarker &marker,
                           const SketchLabelTypesetter &typesetter);
