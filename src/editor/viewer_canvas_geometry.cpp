/*
 * Does the arithmetic between three coordinate systems: the unrotated source at display size, the
 * canvas after quarter turns, and the viewport after scale and translation. viewerRotatedPoint
 * leads from source to canvas and a ViewerViewTransform on to the viewport; inverted() and
 * viewerSourcePoint lead back. The point functions and the matrix in viewerSourceToCanvas spell
 * out the same rotation, so they have to change together.
 */
#include "src/editor/viewer_canvas_geometry.h"

#include <algorithm>
#include <cmath>

namespace {

// Translation of one axis under the translation rule.
double lockedTranslation(double translation, double content, double view)
{
    // Content that fits is centred: 300 in a view of 500 gives 100. Larger content may move only
    // until its edge meets the view's: 800 in 500 allows -300..0, so no gap opens.
    if (content <= view)
        return (view - content) / 2;
    return std::clamp(translation, view - content, 0.0);
}

} // namespace

QSizeF viewerDisplaySize(double imageWidth, double imageHeight)
{
    // Written as !(x > 0) so that NaN is refused along with zero and negative sizes.
    if (!(imageWidth > 0) || !(imageHeight > 0) || !std::isfinite(imageWidth) || !std::isfinite(imageHeight))
        return {};
    const double longer = std::max(imageWidth, imageHeight);
    const double factor = longer > kViewerMaxDisplaySide ? kViewerMaxDisplaySide / longer : 1.0;
    return QSizeF(imageWidth * factor, imageHeight * factor);
}

int viewerQuarterTurns(int quarterTurns)
{
    // In C++ the remainder keeps the sign, so -1 gives -1 first; adding 4 and reducing again gives
    // 3.
    return ((quarterTurns % 4) + 4) % 4;
}

QSizeF viewerCanvasSize(QSizeF displaySize, int quarterTurns)
{
    return viewerQuarterTurns(quarterTurns) % 2 == 0 ? displaySize : displaySize.transposed();
}

// `displaySize` is the size before turning. With 400 x 300 and one turn, (10, 20) becomes (300 -
// 20, 10) = (280, 10), and viewerSourcePoint takes it back to (10, 300 - 280) = (10, 20).
QPointF viewerRotatedPoint(QPointF source, QSizeF displaySize, int quarterTurns)
{
    const double w = displaySize.width();
    const double h = displaySize.height();
    switch (viewerQuarterTurns(quarterTurns)) {
    case 1:
        return QPointF(h - source.y(), source.x());
    case 2:
        return QPointF(w - source.x(), h - source.y());
    case 3:
        return QPointF(source.y(), w - source.x());
    default:
        return source;
    }
}

QPointF viewerSourcePoint(QPointF canvas, QSizeF displaySize, int quarterTurns)
{
    const double w = displaySize.width();
    const double h = displaySize.height();
    switch (viewerQuarterTurns(quarterTurns)) {
    case 1:
        return QPointF(canvas.y(), h - canvas.x());
    case 2:
        return QPointF(w - canvas.x(), h - canvas.y());
    case 3:
        return QPointF(w - canvas.y(), canvas.x());
    default:
        return canvas;
    }
}

QTransform viewerSourceToCanvas(QSizeF displaySize, int quarterTurns)
{
    const double w = displaySize.width();
    const double h = displaySize.height();
    // QTransform maps (x, y) to (m11 x + m21 y + dx, m12 x + m22 y + dy).
    switch (viewerQuarterTurns(quarterTurns)) {
    case 1:
        return QTransform(0, 1, -1, 0, h, 0);
    case 2:
        return QTransform(-1, 0, 0, -1, w, h);
    case 3:
        return QTransform(0, -1, 1, 0, 0, w);
    default:
        return QTransform();
    }
}

NormalizedPoint viewerNormalizedPointFor(QPointF source, QSizeF displaySize)
{
    // Both sides of the size must be above zero, as they are the divisors.
    return NormalizedPoint { source.x() / displaySize.width(), source.y() / displaySize.height() }.clamped();
}

QRectF ViewerViewTransform::mapRect(const QRectF &canvas) const
{
    return QRectF(map(canvas.topLeft()), map(canvas.bottomRight())).normalized();
}

std::optional<QPointF> ViewerViewTransform::inverted(QPointF viewport) const
{
    if (scale == 0 || !std::isfinite(scale) || !std::isfinite(translation.x()) || !std::isfinite(translation.y()))
        return std::nullopt;
    return (viewport - translation) / scale;
}

ViewerViewTransform ViewerViewTransform::interpolate(
    const ViewerViewTransform &from, const ViewerViewTransform &to, double t)
{
    // `t` is not limited here: 0 gives `from`, 1 gives `to`, and values beyond them extrapolate.
    return ViewerViewTransform { from.scale + (to.scale - from.scale) * t,
        from.translation + (to.translation - from.translation) * t };
}

ViewerViewTransform constrainViewerTransform(
    const ViewerViewTransform &transform, QSizeF canvasSize, QSizeF viewportSize)
{
    const double s = transform.scale;
    // The scale is kept and only the translation is corrected, against the canvas size as scaled.
    return ViewerViewTransform { s,
        QPointF(lockedTranslation(transform.translation.x(), canvasSize.width() * s, viewportSize.width()),
            lockedTranslation(transform.translation.y(), canvasSize.height() * s, viewportSize.height())) };
}

QRectF viewerVisibleCanvasRect(const ViewerViewTransform &transform, QSizeF canvasSize, QSizeF viewportSize)
{
    if (!(viewportSize.width() > 0) || !(viewportSize.height() > 0) || !(canvasSize.width() > 0)
        || !(canvasSize.height() > 0))
        return {};
    const std::optional<QPointF> topLeft = transform.inverted(QPointF(0, 0));
    const std::optional<QPointF> bottomRight = transform.inverted(QPointF(viewportSize.width(), viewportSize.height()));
    if (!topLeft || !bottomRight)
        return {};
    const QRectF spanned = QRectF(*topLeft, *bottomRight).normalized();
    const QRectF intersection = spanned.intersected(QRectF(QPointF(0, 0), canvasSize));
    // A view that lies beside the canvas yields an empty rectangle.
    return intersection.isValid() ? intersection : QRectF();
}

bool viewerRectNear(const QRectF &a, const QRectF &b)
{
    return std::abs(a.left() - b.left()) < 0.5 && std::abs(a.top() - b.top()) < 0.5
        && std::abs(a.right() - b.right()) < 0.5 && std::abs(a.bottom() - b.bottom()) < 0.5;
}

double viewerMarkerViewportScale(QSizeF displaySize, double zoomFactor, double viewScale)
{
    const double shorter = std::min(displaySize.width(), displaySize.height());
    const double zoom = std::isfinite(zoomFactor) ? std::clamp(zoomFactor, 1.0, 5.0) : 1.0;
    // Example: a shorter side of 1200 gives 1.5; zoom factor 2 halves it to 0.75, and a view scale
    // of 2 brings it to 1.5. Sides up to 800 count as 1.
    return std::clamp(shorter / 800, 1.0, 5.0) / zoom * viewScale;
}
