#pragma once

#include "contract/measurement_document.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QTransform>

#include <optional>

// The coordinate spaces of the canvas and their paired conversions:
//   normalized (0..1 of the photo)  ×display size→  source (display units, photo top-left)
//   source  →rotated by the quarter turns→  canvas (the rotated display box)
//   canvas  →view transform→  viewport (widget pixels)  →Qt's mapToGlobal→  global.

// The longest a photo's display box may be, in logical units.
inline constexpr double kViewerMaxDisplaySide = 2400;

// The photo's display size: its pixel size shrunk so that the longer side is at most 2400, never
// enlarged, keeping fractions. Empty for a size without positive sides.
QSizeF viewerDisplaySize(double imageWidth, double imageHeight);

// The quarter turns modulo 4, in 0..3 also for negative values.
int viewerQuarterTurns(int quarterTurns);

// The canvas box: the display size, its sides swapped for odd quarter turns.
QSizeF viewerCanvasSize(QSizeF displaySize, int quarterTurns);

// Source point to canvas point and back, for the display size and quarter turns (clockwise).
QPointF viewerRotatedPoint(QPointF source, QSizeF displaySize, int quarterTurns);
QPointF viewerSourcePoint(QPointF canvas, QSizeF displaySize, int quarterTurns);
// The same rotation as a transform, for drawing the source box onto the canvas.
QTransform viewerSourceToCanvas(QSizeF displaySize, int quarterTurns);

// The normalized point as a source point, and back (clamped into 0..1).
inline QPointF viewerSourcePointFor(NormalizedPoint point, QSizeF displaySize)
{
    return QPointF(point.x * displaySize.width(), point.y * displaySize.height());
}
NormalizedPoint viewerNormalizedPointFor(QPointF source, QSizeF displaySize);

// The view transform: viewport = scale × canvas + translation. Only a uniform scale and a
// translation, never a rotation.
struct ViewerViewTransform
{
    double scale = 1;
    QPointF translation;

    QPointF map(QPointF canvas) const { return canvas * scale + translation; }
    QRectF mapRect(const QRectF &canvas) const;
    // None when the transform cannot be inverted (scale 0 or not finite).
    std::optional<QPointF> inverted(QPointF viewport) const;
    QTransform toTransform() const { return QTransform(scale, 0, 0, scale, translation.x(), translation.y()); }

    // Scale and translation each interpolated linearly; t = 0 gives `from`, 1 gives `to`.
    static ViewerViewTransform interpolate(const ViewerViewTransform &from, const ViewerViewTransform &to, double t);

    // Exact comparison.
    friend bool operator==(const ViewerViewTransform &a, const ViewerViewTransform &b)
    {
        return a.scale == b.scale && a.translation.x() == b.translation.x() && a.translation.y() == b.translation.y();
    }
};

// The translation rule, the only boundary of the view: per axis, content no larger than the
// viewport is centred, larger content is kept covering the viewport.
ViewerViewTransform constrainViewerTransform(
    const ViewerViewTransform &transform, QSizeF canvasSize, QSizeF viewportSize);

// The part of the canvas the viewport shows; an empty rectangle when the viewport or the canvas has
// a zero side or the transform cannot be inverted.
QRectF viewerVisibleCanvasRect(const ViewerViewTransform &transform, QSizeF canvasSize, QSizeF viewportSize);

// Each side of `a` within 0.5 of the same side of `b`.
bool viewerRectNear(const QRectF &a, const QRectF &b);

// On-screen size factor of markers: the sketch painter's marker factor for the display size and
// zoom factor, times the view scale.
double viewerMarkerViewportScale(QSizeF displaySize, double zoomFactor, double viewScale);
