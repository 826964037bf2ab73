#pragma once

#include "contract/sketch_line_appearance.h"

#include <QColor>
#include <QLineF>
#include <QList>
#include <QPointF>
#include <QPolygonF>

class QPainter;

// Stateless drawing of measured lines in the five visual styles: a dark halo, the coloured main
// stroke and a light highlight; end marks or polyline node marks at the ends; hatching or a wave
// for hand-entered values; extension lines of offset dimensions. Called by the sketch painter,
// which decides colour, opacity, scale and selection. Lengths are in canvas units times `scale`.

enum class MeasurementEndpointShape { precisionArrow, architecturalTick, fieldChevron, minimalDot, surveyBar };

enum class PolylineNodeShape { diamond, square, circle, ring, hexagon };

// Drawing metrics of one visual style. Lengths are multiplied by the stroke scale (endpointLength
// and endpointWidth by the end-mark size); opacities are alpha factors 0..1.
struct SketchLineVisualMetrics
{
    double strokeFactor;
    double haloWidth;
    double haloOpacity;
    double highlightOpacity;
    MeasurementEndpointShape endpointShape;
    PolylineNodeShape nodeShape;
    double endpointLength;
    double endpointWidth;
    double labelPaddingX;
    double labelPaddingY;
    double labelRadius;
    double labelBorderWidth;
    double labelFillOpacity;
    double labelFontFactor;
    int labelFontWeight;
    double nodeRadiusFactor;
};

// The constant row of a style.
const SketchLineVisualMetrics &sketchLineVisualMetrics(SketchLineVisualStyle style);

// `color` with its alpha multiplied by `opacity`.
QColor colorAtOpacity(const QColor &color, double opacity);

struct SketchLineStrokeWidths
{
    double main;
    double halo;
    double highlight;
};

// Widths of the three strokes of a line of stroke width `strokeWidth` at `scale`; a selected line's
// main stroke is one scale unit wider.
SketchLineStrokeWidths sketchLineStrokeWidths(SketchLineVisualStyle style, double scale, double strokeWidth,
                                              bool selected);

// The dashes of a straight dashed segment: 13 scale units on and 8 off from the start, the last dash
// cut at the end. Empty for a segment without length.
QList<QLineF> dashedSegmentDashes(QPointF start, QPointF end, double scale);

// The dashes of one contour of a patterned path: a period of 12 scale units (for a closed contour
// adjusted so that a whole number of at least 4 periods fits), each starting with a dash of 7/12 of
// it; the last dash is cut at the contour's end. A closed contour's points do not repeat the first.
QList<QPolygonF> dashedContourPieces(const QPolygonF &contour, bool closed, double scale);

// The wave drawn along a hand-entered line, from start to end.
QPolygonF manualWavePolyline(QPointF start, QPointF end, double scale, double decorationScale);

// The hatch ticks of a hand-entered line for hatch, doubleHatch and crossHatch; empty otherwise.
QList<QLineF> manualHatchTicks(QPointF start, QPointF end, SketchManualLineDecoration decoration, double scale,
                               double decorationScale);

struct SketchLineStrokeOptions
{
    bool selected = false;
    double opacity = 1;
    SketchManualLineDecoration manualDecoration = SketchManualLineDecoration::none;
    double manualDecorationScale = 1;
};

// A measured line (also each extension line and the line draft). Nothing is drawn when the ends are
// closer than 0.01.
void drawStyledMeasurementLine(QPainter &painter, QPointF start, QPointF end, const QColor &color,
                               SketchLinePattern pattern, SketchLineVisualStyle style, double scale, double strokeWidth,
                               const SketchLineStrokeOptions &options = {});

// The style's end mark with its tip at `tip`, opening towards `other`; `size` is the end-mark size.
// Nothing is drawn when the two points are closer than 1.
void drawStyledMeasurementEndpoint(QPainter &painter, QPointF tip, QPointF other, const QColor &color,
                                   SketchLineVisualStyle style, double size, double opacity = 1);

// The style's polyline node mark centred on `center`.
void drawStyledPolylineNode(QPainter &painter, QPointF center, const QColor &color, bool selected,
                            SketchLineVisualStyle style, double opacity, double size);

// Extension lines from the anchors to the line's ends, overshooting the line by `overshoot`; an
// anchor on the line's end gives a short cross mark instead. Nothing is drawn when the line's ends
// are closer than 1.
void drawStyledDimensionExtensionLines(QPainter &painter, QPointF startAnchor, QPointF endAnchor, QPointF lineStart,
                                       QPointF lineEnd, const QColor &color, SketchLineVisualStyle style,
                                       SketchLinePattern extensionPattern, double scale, double strokeWidth,
                                       double widthFactor, double gap, double overshoot, double opacity,
                                       bool selected);
