/*
 * Draws the pieces of a measurement line with a QPainter: the stroke itself, its end marks,
 * polyline nodes and the extension lines that tie a dimension line to its anchors. A style picks
 * one row of a metrics table, from which widths, shapes and opacities follow. Geometry helpers
 * turn two points or a contour into dashes, waves or hatch ticks without touching the painter, and
 * the drawing functions then stroke that geometry from the dark halo up to the coloured stroke and
 * the light highlight. The drawing functions leave their last pen and brush set on the painter.
 */
#include "rendering/sketch_line_visual_renderer.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace {

using Style = SketchLineVisualStyle;

// The numeric value of the style indexes this table directly, so the rows must stay in the order
// of the enum, and a new style needs a row here before it is used.
constexpr std::array<SketchLineVisualMetrics, 5> kMetrics{{
    // pelvarPrecision
    {1.0, 4.0, 0.72, 0.16, MeasurementEndpointShape::precisionArrow, PolylineNodeShape::diamond, 15, 7, 20, 12, 9, 1.5,
     0.9, 1.0, 700, 1.0},
    // architectural
    {0.82, 2.6, 0.52, 0.08, MeasurementEndpointShape::architecturalTick, PolylineNodeShape::square, 13, 0, 16, 9, 3,
     0.9, 0.8, 0.96, 600, 0.9},
    // fieldContrast
    {1.28, 6.0, 0.88, 0.08, MeasurementEndpointShape::fieldChevron, PolylineNodeShape::circle, 17, 9, 24, 14, 12, 2.4,
     0.96, 1.08, 800, 1.08},
    // minimalTechnical
    {0.7, 2.2, 0.46, 0.2, MeasurementEndpointShape::minimalDot, PolylineNodeShape::ring, 0, 0, 14, 8, 8, 0.8, 0.74,
     0.92, 600, 0.78},
    // surveyTarget
    {0.96, 3.8, 0.68, 0.12, MeasurementEndpointShape::surveyBar, PolylineNodeShape::hexagon, 15, 0, 18, 10, 5, 1.3,
     0.88, 1.0, 700, 0.96},
}};

// Straight segments are drawn for 13 units and skipped for 8, both times the scale. Contours use
// the separate period below, of which 7/12 is drawn: 7 units on and 5 off at scale 1.
constexpr double kDashLength = 13;
constexpr double kDashGap = 8;
constexpr double kPathDashPeriod = 12;
constexpr double kMinimumLineLength = 0.01;

double length(QPointF vector)
{
    return std::hypot(vector.x(), vector.y());
}

QColor blackAt(double alpha)
{
    // Callers pass products of a style's opacity and the caller's own, so the clamp keeps the
    // alpha within the range QColor accepts.
    QColor color(Qt::black);
    color.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
    return color;
}

QColor whiteAt(double alpha)
{
    QColor color(Qt::white);
    color.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
    return color;
}

QPen strokePen(const QColor &color, double width, Qt::PenCapStyle cap, Qt::PenJoinStyle join = Qt::RoundJoin)
{
    QPen pen(color, width, Qt::SolidLine, cap, join);
    return pen;
}

// The three strokes of a line, in drawing order; the highlight only when it is drawn.
struct LineStrokes
{
    QPen halo;
    QPen main;
    QPen highlight;
    bool drawsHighlight;
};

LineStrokes lineStrokes(const QColor &color, SketchLineVisualStyle style, double scale, double strokeWidth,
                        const SketchLineStrokeOptions &options)
{
    const SketchLineVisualMetrics &metrics = sketchLineVisualMetrics(style);
    const SketchLineStrokeWidths widths = sketchLineStrokeWidths(style, scale, strokeWidth, options.selected);
    // A square cap extends the stroke by half its width past the end, as a round one does, but
    // with a flat edge. The halo keeps round caps in every style.
    const Qt::PenCapStyle mainCap = style == Style::architectural ? Qt::SquareCap : Qt::RoundCap;
    return LineStrokes{
        .halo = strokePen(blackAt(metrics.haloOpacity * options.opacity), widths.halo, Qt::RoundCap),
        .main = strokePen(colorAtOpacity(color, options.opacity), widths.main, mainCap),
        .highlight = strokePen(whiteAt(metrics.highlightOpacity * options.opacity), widths.highlight, mainCap),
        .drawsHighlight = metrics.highlightOpacity > 0 && !options.selected,
    };
}

void strokeSegment(QPainter &painter, QPointF start, QPointF end, SketchLinePattern pattern, double scale)
{
    // Dashes depend on the end points and the scale but not on the pen, so the halo, main and
    // highlight passes put theirs in the same places.
    if (pattern == SketchLinePattern::dashed) {
        const QList<QLineF> dashes = dashedSegmentDashes(start, end, scale);
        painter.drawLines(dashes.constData(), int(dashes.size()));
    } else {
        painter.drawLine(QLineF(start, end));
    }
}

void strokePolyline(QPainter &painter, const QPolygonF &polyline, SketchLinePattern pattern, double scale)
{
    if (pattern == SketchLinePattern::dashed) {
        // The dash pattern runs on across the corners. Dashing each segment by itself would
        // restart it at every point, and the points of a wave lie closer together than one dash is
        // long.
        for (const QPolygonF &piece : dashedContourPieces(polyline, false, scale))
            painter.drawPolyline(piece);
    } else {
        painter.drawPolyline(polyline);
    }
}

// The point at distance `at` along the polyline, advancing `segment` (the index of the segment's
// first point) and `segmentStart` (the distance where that segment begins).
QPointF pointAlong(const QPolygonF &points, const QList<double> &segmentLengths, double at, qsizetype &segment,
                   double &segmentStart)
{
    // The cursor only moves forward, so calls that share it must ask for distances in rising
    // order. It stops at the last segment, and a distance exactly on a corner stays at the end of
    // the earlier segment.
    while (segment + 1 < segmentLengths.size() && segmentStart + segmentLengths[segment] < at) {
        segmentStart += segmentLengths[segment];
        ++segment;
    }
    const double segmentLength = segmentLengths[segment];
    // A segment of no length, from two equal points in a row, yields its first point instead of a
    // division by zero.
    const double fraction = segmentLength > 0 ? std::clamp((at - segmentStart) / segmentLength, 0.0, 1.0) : 0.0;
    const QPointF a = points[segment];
    // The wrap gives the closing segment of a closed contour its end, the first point.
    const QPointF b = points[(segment + 1) % points.size()];
    return a + (b - a) * fraction;
}

} // namespace

const SketchLineVisualMetrics &sketchLineVisualMetrics(SketchLineVisualStyle style)
{
    return kMetrics[std::size_t(style)];
}

QColor colorAtOpacity(const QColor &color, double opacity)
{
    QColor result = color;
    // Opacity multiplies the colour's own alpha rather than replacing it: a half transparent
    // colour at opacity 0.5 ends at 0.25.
    result.setAlphaF(float(std::clamp(color.alphaF() * opacity, 0.0, 1.0)));
    return result;
}

SketchLineStrokeWidths sketchLineStrokeWidths(SketchLineVisualStyle style, double scale, double strokeWidth,
                                              bool selected)
{
    const SketchLineVisualMetrics &metrics = sketchLineVisualMetrics(style);
    // Selection adds one unit before scaling. With a strokeFactor of 1, a strokeWidth of 3 and
    // scale 2, the main stroke is 6 wide, or 8 when selected.
    const double main = (metrics.strokeFactor * strokeWidth + (selected ? 1 : 0)) * scale;
    // The halo's extra width shrinks in proportion for strokes thinner than 3, so that thin lines
    // are not swamped by it. With a strokeFactor of 1, haloWidth 4 and scale 1, a strokeWidth of 3
    // gives a halo of 7, while 1.5 gives 1.5 + 2 = 3.5. Half the extra shows on each side.
    return SketchLineStrokeWidths{
        .main = main,
        .halo = main + metrics.haloWidth * scale * std::min(strokeWidth / 3, 1.0),
        .highlight = 0.28 * main,
    };
}

QList<QLineF> dashedSegmentDashes(QPointF start, QPointF end, double scale)
{
    QList<QLineF> dashes;
    const QPointF delta = end - start;
    const double total = length(delta);
    // Written as negated comparisons so that NaN is turned away too. A scale of zero would
    // otherwise give a step of zero and a loop without end.
    if (!(total > 0) || !(scale > 0))
        return dashes;
    const QPointF unit = delta / total;
    dashes.reserve(qsizetype(total / ((kDashLength + kDashGap) * scale)) + 1);
    for (double from = 0; from < total; from += (kDashLength + kDashGap) * scale) {
        // The last dash is cut at the end of the segment: a length of 50 at scale 1 gives 0 to 13,
        // 21 to 34 and 42 to 50. A cut dash takes the end point itself, which avoids rounding it a
        // little off.
        const double to = std::min(from + kDashLength * scale, total);
        dashes.append(QLineF(start + unit * from, to == total ? end : start + unit * to));
    }
    return dashes;
}

QList<QPolygonF> dashedContourPieces(const QPolygonF &contour, bool closed, double scale)
{
    QList<QPolygonF> pieces;
    const qsizetype pointCount = contour.size();
    if (pointCount < 2 || !(scale > 0))
        return pieces;
    // A closed contour has one more segment, from its last point back to the first; the caller
    // does not repeat the first point.
    const qsizetype segmentCount = closed ? pointCount : pointCount - 1;
    QList<double> segmentLengths;
    segmentLengths.reserve(segmentCount);
    double total = 0;
    for (qsizetype i = 0; i < segmentCount; ++i) {
        segmentLengths.append(length(contour[(i + 1) % pointCount] - contour[i]));
        total += segmentLengths.last();
    }
    if (!(total > 0))
        return pieces;

    double period = kPathDashPeriod * scale;
    // Fits a whole number of periods, at least four, around a closed contour so that the pattern
    // meets itself without a seam. At scale 1 a length of 100 gives 8 periods of 12.5, and a
    // length of 20 gives 4 of 5 instead of 2 of 10. Open contours keep the fixed period and may
    // end in a cut dash.
    if (closed)
        period = total / std::max(4.0, std::round(total / period));
    const double dash = period * 7 / 12;

    qsizetype segment = 0;
    double segmentStart = 0;
    // Each piece bends with the contour. For the open contour (0,0), (5,0), (5,15) at scale 1, the
    // first dash covers 0 to 7 and becomes (0,0), (5,0), (5,2); the second covers 12 to 19 and
    // becomes (5,7), (5,14).
    for (double from = 0; from < total; from += period) {
        const double to = std::min(from + dash, total);
        QPolygonF piece;
        piece.append(pointAlong(contour, segmentLengths, from, segment, segmentStart));
        // Corners strictly inside the dash, then its end.
        qsizetype corner = segment;
        // The corner walk has its own position, leaving the shared cursor at the dash's start for
        // the pointAlong call that finds its end. The strict comparison below leaves a corner
        // lying on the dash's end to that call, so it is not added twice there.
        double cornerStart = segmentStart;
        while (corner < segmentCount && cornerStart + segmentLengths[corner] < to) {
            cornerStart += segmentLengths[corner];
            ++corner;
            piece.append(contour[corner % pointCount]);
        }
        piece.append(pointAlong(contour, segmentLengths, to, segment, segmentStart));
        pieces.append(piece);
    }
    return pieces;
}

QPolygonF manualWavePolyline(QPointF start, QPointF end, double scale, double decorationScale)
{
    // The start and end are added exactly as given, so even a line of no length returns two
    // points.
    QPolygonF wave{start};
    const QPointF delta = end - start;
    const double total = length(delta);
    if (total > 0 && scale > 0) {
        const QPointF unit = delta / total;
        const QPointF normal(-unit.y(), unit.x());
        // The sampling step does not follow decorationScale, while the wavelength and height do.
        // At a decorationScale of 1 a wave has 12 samples; a smaller one gives fewer and a coarser
        // curve.
        const double step = 2 * scale;
        const double wavelength = 24 * scale * decorationScale;
        for (double t = std::min(step, total); t < total; t += step) {
            // Ramps the height up over the first 6 scaled units and down over the last 6, so the
            // wave joins both ends without a jump. At scale 1 on a long line, t = 2 gives 2.4 *
            // 1/3 * sin(30°) = 0.4, and t = 6 reaches the full 2.4.
            const double envelope = std::min(std::min(t, total - t) / (6 * scale), 1.0);
            const double offset = 2.4 * scale * decorationScale * envelope * std::sin(2 * std::numbers::pi * t / wavelength);
            wave.append(start + unit * t + normal * offset);
        }
    }
    wave.append(end);
    return wave;
}

QList<QLineF> manualHatchTicks(QPointF start, QPointF end, SketchManualLineDecoration decoration, double scale,
                               double decorationScale)
{
    QList<QLineF> ticks;
    // Other decorations, the wave included, have no ticks and give an empty list.
    if (decoration != SketchManualLineDecoration::hatch && decoration != SketchManualLineDecoration::doubleHatch
        && decoration != SketchManualLineDecoration::crossHatch)
        return ticks;
    const QPointF delta = end - start;
    const double total = length(delta);
    if (!(total > 0) || !(scale > 0))
        return ticks;
    const QPointF unit = delta / total;
    const QPointF normal(-unit.y(), unit.x());
    const double spacing = 26 * scale * decorationScale;
    const double half = 4.5 * scale * decorationScale;
    // A tick leans 0.65 along the line for each unit across it. The mirrored vector leans the
    // other way, so the two together form the X of a cross hatch.
    const QPointF slant = (normal + unit * 0.65) * half;
    const QPointF mirrored = (normal - unit * 0.65) * half;
    // Ticks begin half a spacing in and stop 7 scaled units before the end, which keeps them off
    // the end mark. At scale 1 and decorationScale 1, a length of 100 gets ticks at 13, 39, 65 and
    // 91, and a length of 20 or less gets none.
    for (double t = spacing / 2; t < total - 7 * scale; t += spacing) {
        const QPointF at = start + unit * t;
        ticks.append(QLineF(at - slant, at + slant));
        if (decoration == SketchManualLineDecoration::doubleHatch) {
            const QPointF second = at + unit * (4 * scale * decorationScale);
            ticks.append(QLineF(second - slant, second + slant));
        } else if (decoration == SketchManualLineDecoration::crossHatch) {
            ticks.append(QLineF(at - mirrored, at + mirrored));
        }
    }
    return ticks;
}

void drawStyledMeasurementLine(QPainter &painter, QPointF start, QPointF end, const QColor &color,
                               SketchLinePattern pattern, SketchLineVisualStyle style, double scale, double strokeWidth,
                               const SketchLineStrokeOptions &options)
{
    // Lines this short have no usable direction for waves or ticks, so nothing at all is drawn for
    // them.
    if (length(end - start) < kMinimumLineLength)
        return;
    const LineStrokes strokes = lineStrokes(color, style, scale, strokeWidth, options);
    painter.setBrush(Qt::NoBrush);

    // A wave takes the place of the straight line, hence the early return; hatch ticks are laid
    // over the straight line further down.
    if (options.manualDecoration == SketchManualLineDecoration::wave) {
        const QPolygonF wave = manualWavePolyline(start, end, scale, options.manualDecorationScale);
        painter.setPen(strokes.halo);
        strokePolyline(painter, wave, pattern, scale);
        painter.setPen(strokes.main);
        strokePolyline(painter, wave, pattern, scale);
        if (strokes.drawsHighlight) {
            painter.setPen(strokes.highlight);
            strokePolyline(painter, wave, pattern, scale);
        }
        return;
    }

    painter.setPen(strokes.halo);
    strokeSegment(painter, start, end, pattern, scale);
    painter.setPen(strokes.main);
    strokeSegment(painter, start, end, pattern, scale);
    if (strokes.drawsHighlight) {
        painter.setPen(strokes.highlight);
        strokeSegment(painter, start, end, pattern, scale);
    }

    const QList<QLineF> ticks =
        manualHatchTicks(start, end, options.manualDecoration, scale, options.manualDecorationScale);
    // The halos of all ticks go down before any main stroke. Drawn tick by tick, the halo of one
    // would darken its close neighbour in a double hatch.
    if (!ticks.isEmpty()) {
        painter.setPen(strokes.halo);
        painter.drawLines(ticks.constData(), int(ticks.size()));
        painter.setPen(strokes.main);
        painter.drawLines(ticks.constData(), int(ticks.size()));
    }
}

void drawStyledMeasurementEndpoint(QPainter &painter, QPointF tip, QPointF other, const QColor &color,
                                   SketchLineVisualStyle style, double size, double opacity)
{
    const QPointF delta = other - tip;
    const double distance = length(delta);
    // The mark is oriented by the direction to the other end, which is too uncertain below one
    // painter unit, so no mark is drawn then, not even the round one.
    if (distance < 1)
        return;
    const QPointF unit = delta / distance;
    const QPointF normal(-unit.y(), unit.x());
    const QColor main = colorAtOpacity(color, opacity);
    const SketchLineVisualMetrics &metrics = sketchLineVisualMetrics(style);
    const double endLength = metrics.endpointLength * size;
    const double endWidth = metrics.endpointWidth * size;

    switch (metrics.endpointShape) {
    case MeasurementEndpointShape::precisionArrow: {
        // The direction points into the line, so the arrow lies over the line and its point
        // touches the measured position. endWidth goes to each side, making the base twice that
        // wide.
        const QPointF base = tip + unit * endLength;
        const QPointF corners[3] = {tip, base + normal * endWidth, base - normal * endWidth};
        painter.setPen(Qt::NoPen);
        painter.setBrush(main);
        painter.drawPolygon(corners, 3);
        break;
    }
    case MeasurementEndpointShape::architecturalTick: {
        // Dividing by the root of two makes the diagonal a unit vector, so the tick is endLength
        // long in total, at 45 degrees to the line and centred on the tip.
        const QPointF half = (unit + normal) / std::numbers::sqrt2 * endLength / 2;
        const QLineF tick(tip - half, tip + half);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(strokePen(blackAt(0.72 * opacity), 4.1 * size, Qt::SquareCap));
        painter.drawLine(tick);
        painter.setPen(strokePen(main, 1.8 * size, Qt::SquareCap));
        painter.drawLine(tick);
        break;
    }
    case MeasurementEndpointShape::fieldChevron: {
        const QPointF base = tip + unit * endLength;
        const QPointF side = normal * endWidth;
        // One polyline through the tip, so the two arms share a round join there. It opens towards
        // the line, and the wider dark pass beneath leaves a rim around the coloured one.
        const QPointF chevron[3] = {base + side, tip, base - side};
        painter.setBrush(Qt::NoBrush);
        painter.setPen(strokePen(blackAt(0.9 * opacity), 6 * size, Qt::RoundCap));
        painter.drawPolyline(chevron, 3);
        painter.setPen(strokePen(main, 2.8 * size, Qt::RoundCap));
        painter.drawPolyline(chevron, 3);
        break;
    }
    case MeasurementEndpointShape::minimalDot:
        painter.setPen(Qt::NoPen);
        painter.setBrush(blackAt(0.72 * opacity));
        painter.drawEllipse(tip, 4.4 * size, 4.4 * size);
        painter.setBrush(main);
        painter.drawEllipse(tip, 2.35 * size, 2.35 * size);
        break;
    case MeasurementEndpointShape::surveyBar: {
        // The bar stands square to the line with half of endLength on each side of the tip;
        // endWidth plays no part in this shape.
        const QPointF half = normal * endLength / 2;
        const QLineF bar(tip - half, tip + half);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(strokePen(blackAt(0.82 * opacity), 5 * size, Qt::RoundCap));
        painter.drawLine(bar);
        painter.setPen(strokePen(main, 2.2 * size, Qt::RoundCap));
        painter.drawLine(bar);
        painter.setPen(Qt::NoPen);
        painter.setBrush(whiteAt(0.72 * opacity));
        painter.drawEllipse(tip, 2.4 * size, 2.4 * size);
        break;
    }
    }
}

namespace {

QPolygonF regularPolygon(QPointF center, double radius, int corners, double firstAngleDegrees)
{
    QPolygonF polygon;
    polygon.reserve(corners);
    for (int i = 0; i < corners; ++i) {
        // Y grows downwards on the canvas, so a first angle of -90 puts the first corner at the
        // top. Four corners then fall at the top, right, bottom and left, which makes a square
        // stand on its point.
        const double angle = (firstAngleDegrees + 360.0 / corners * i) * std::numbers::pi / 180;
        polygon.append(center + QPointF(std::cos(angle), std::sin(angle)) * radius);
    }
    return polygon;
}

// One node shape at `extent` from the centre (the half side of a square), with the current pen and brush.
void drawNodeShape(QPainter &painter, PolylineNodeShape shape, QPointF center, double extent)
{
    switch (shape) {
    case PolylineNodeShape::diamond:
        painter.drawPolygon(regularPolygon(center, extent, 4, -90));
        break;
    case PolylineNodeShape::square:
        painter.drawRect(QRectF(center.x() - extent, center.y() - extent, 2 * extent, 2 * extent));
        break;
    case PolylineNodeShape::circle:
    case PolylineNodeShape::ring:
        painter.drawEllipse(center, extent, extent);
        break;
    case PolylineNodeShape::hexagon:
        painter.drawPolygon(regularPolygon(center, extent, 6, -90));
        break;
    }
}

} // namespace

void drawStyledPolylineNode(QPainter &painter, QPointF center, const QColor &color, bool selected,
                            SketchLineVisualStyle style, double opacity, double size)
{
    const SketchLineVisualMetrics &metrics = sketchLineVisualMetrics(style);
    const QColor main = colorAtOpacity(color, opacity);
    const double radius = (selected ? 10 : 7) * metrics.nodeRadiusFactor * size;
    // Mitred joins keep the corners of diamonds, squares and hexagons sharp, where the default
    // join of strokePen would round them.
    const QPen halo = strokePen(blackAt(0.88 * opacity), (selected ? 5 : 4) * size, Qt::FlatCap, Qt::MiterJoin);

    painter.setPen(halo);
    painter.setBrush(Qt::NoBrush);
    // A ring is stroked without a fill, so what lies beneath shows between it and the centre dot.
    // With a nodeRadiusFactor of 1 and size 1, the ring has radius 7, its halo 9 and the dot 1.7.
    if (metrics.nodeShape == PolylineNodeShape::ring) {
        drawNodeShape(painter, PolylineNodeShape::ring, center, 2 * size + radius);
        painter.setPen(strokePen(main, (selected ? 2.8 : 2) * size, Qt::FlatCap, Qt::MiterJoin));
        drawNodeShape(painter, PolylineNodeShape::ring, center, radius);
        painter.setPen(Qt::NoPen);
        painter.setBrush(main);
        painter.drawEllipse(center, 1.7 * size, 1.7 * size);
        return;
    }

    // The halo of a square is 2 scale units wider on each side, of the other shapes 2.5.
    const double haloMargin = metrics.nodeShape == PolylineNodeShape::square ? 2 * size : 2.5 * size;
    drawNodeShape(painter, metrics.nodeShape, center, haloMargin + radius);
    // A selected node is an outline: the brush is still empty from the halo pass. Any other node
    // is filled without a pen, covering the inner part of the halo stroke.
    if (selected) {
        painter.setPen(strokePen(main, 2.5 * size, Qt::FlatCap, Qt::MiterJoin));
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(main);
    }
    drawNodeShape(painter, metrics.nodeShape, center, radius);
}

void drawStyledDimensionExtensionLines(QPainter &painter, QPointF startAnchor, QPointF endAnchor, QPointF lineStart,
                                       QPointF lineEnd, const QColor &color, SketchLineVisualStyle style,
                                       SketchLinePattern extensionPattern, double scale, double strokeWidth,
                                       double widthFactor, double gap, double overshoot, double opacity,
                                       bool selected)
{
    const QPointF lineDelta = lineEnd - lineStart;
    const double lineLength = length(lineDelta);
    if (lineLength < 1)
        return;
    const QPointF unit = lineDelta / lineLength;
    const QPointF normal(-unit.y(), unit.x());
    // The floor keeps the stroke width positive when the width factor is zero.
    const double extensionWidth = std::max(strokeWidth * widthFactor, 0.01);
    const SketchLineStrokeOptions options{.selected = selected, .opacity = opacity};

    for (const auto &[anchor, end] : {std::pair{startAnchor, lineStart}, std::pair{endAnchor, lineEnd}}) {
        const QPointF toEnd = end - anchor;
        const double distance = length(toEnd);
        QPointF from;
        QPointF to;
        // The direction is taken from each anchor to its own line end, so the two extension lines
        // need not be parallel.
        if (distance >= 1) {
            const QPointF direction = toEnd / distance;
            // The gap gives way near the line so that one scaled unit is left before it. At scale
            // 1 with gap 6, overshoot 5 and an anchor 4 away, the stroke runs from 3 to 9 units
            // from the anchor.
            from = anchor + direction * std::min(gap * scale, std::max(distance - scale, 0.0));
            to = end + direction * overshoot * scale;
        } else {
            // An anchor practically on the line gives no direction, so a stroke square to the
            // dimension line is centred on its end instead. An overshoot of 4 at scale 1 makes it
            // reach 13 units to each side.
            const QPointF half = normal * (overshoot / 2 + 11) * scale;
            from = end - half;
            to = end + half;
        }
        drawStyledMeasurementLine(painter, from, to, color, extensionPattern, style, scale, extensionWidth, options);
    }
}
