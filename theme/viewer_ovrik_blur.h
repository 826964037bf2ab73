#pragma once

#include <QImage>
#include <QPixmap>
#include <QRectF>

#include <functional>

class QPainter;

// A normal (Gaussian) blur, approximated by three box blurs, of a premultiplied ARGB32 image. Pixels
// beyond the image count as transparent, so leave a margin of 3 sigma around what should spread.
QImage viewerOvrikBlurred(const QImage &image, double sigmaPixels);
// The same, in the image's own pixels when nothing else shares them.
QImage viewerOvrikBlurred(QImage &&image, double sigmaPixels);

// A blurred image and where it goes, in the coordinates of the painter it was made for.
struct ViewerOvrikBlurLayer
{
    QImage image;
    QRectF target;

    void draw(QPainter &painter) const;
};

// Draws `picture` unscaled with its top-left corner at `topLeft`. Qt blends a picture taller than about
// a hundred rows on its worker threads; for a card-sized one, waking them costs more than the blend, so
// such a picture is drawn in bands short enough to stay on this thread.
void viewerOvrikDrawUnscaled(QPainter &painter, const QPointF &topLeft, const QImage &picture);
void viewerOvrikDrawUnscaled(QPainter &painter, const QPointF &topLeft, const QPixmap &picture);
// Fills `rect` with `color` the same way: a tall, small fill (a cell's border line) stays on this thread.
void viewerOvrikFillRect(QPainter &painter, const QRect &rect, const QColor &color);
// A one-pixel anti-aliased border just inside `rect` with corners of `radius`: the corners drawn as
// curves, the straight sides as fills that stay on this thread. With `exposed` given, the corners outside
// it are not drawn (a repaint of part of a large frame).
void viewerOvrikStrokeRoundedRect(
    QPainter &painter, const QRect &rect, double radius, const QColor &color, const QRect &exposed = QRect());

// What `draw` paints within `bounds` (the painter's coordinates), blurred by `sigma` in the same units, at
// the resolution of `painter` (its device pixel ratio and scale). Large blurs are computed at a lower
// resolution, which they cannot show anyway, then resampled onto the device's pixel grid.
ViewerOvrikBlurLayer viewerOvrikBlurredLayer(
    const QPainter &painter, const QRectF &bounds, double sigma, const std::function<void(QPainter &)> &draw);

// `bounds` grown by the reach of a blur of `sigma`: 3 sigma.
QRectF viewerOvrikBlurredBounds(const QRectF &bounds, double sigma);

// The sigma of a toolkit blur radius (box shadows): 0.57735 × radius + 0.5, and 0 for no radius.
double viewerOvrikBlurSigma(double blurRadius);
