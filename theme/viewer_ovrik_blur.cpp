/*
 * Blurs images in place with running sums, and prepares blurred drawings that can be repainted as
 * plain copies. A layer is painted with a margin, at reduced resolution if the blur is wide, then
 * blurred and resampled so that its pixels match the device's. Its draw method recognises that
 * match and skips filtering. The remaining helpers cut tall, small draws and fills into bands, and
 * the border stroke builds its straight sides from those fills.
 */
#include "theme/viewer_ovrik_blur.h"

#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

// Widths of three box blurs whose succession approximates a Gaussian of `sigma`.
std::array<int, 3> boxWidths(double sigma)
{
    constexpr int passes = 3;
    // Widths stay odd so that each window is centred on its pixel. For sigma 3, ideal is about
    // 6.08, lower becomes 5 and upper 7; m is 1.5, rounded to 2, which gives widths 5, 5 and 7.
    const double ideal = std::sqrt(12.0 * sigma * sigma / passes + 1);
    int lower = int(std::floor(ideal));
    if (lower % 2 == 0)
        --lower;
    const int upper = lower + 2;
    const double m
        = (12.0 * sigma * sigma - passes * lower * lower - 4.0 * passes * lower - 3.0 * passes) / (-4.0 * lower - 4);
    const int lowerCount = int(std::lround(m));
    std::array<int, 3> widths {};
    for (int i = 0; i < passes; ++i)
        widths[std::size_t(i)] = i < lowerCount ? lower : upper;
    return widths;
}

// One box blur of radius `r` along a line of `count` pixels `stride` apart, channel by channel.
void blurLine(uchar *first, int count, int stride, int r, std::vector<int> &scratch)
{
    const int window = 2 * r + 1;
    // Results are written over the source while later windows still need the old values, so the
    // sums read from this copy.
    scratch.assign(std::size_t(count) * 4, 0);
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < 4; ++c)
            scratch[std::size_t(i) * 4 + c] = first[std::size_t(i) * stride + c];
    // The sum starts with pixels 0 to r, the part of the first window inside the line, then gains
    // one pixel and loses one per step, so the cost does not grow with r.
    std::array<int, 4> sum {};
    for (int i = 0; i <= std::min(r, count - 1); ++i)
        for (int c = 0; c < 4; ++c)
            sum[std::size_t(c)] += scratch[std::size_t(i) * 4 + c];
    for (int i = 0; i < count; ++i) {
        uchar *pixel = first + std::size_t(i) * stride;
        // Dividing by the full window even at the ends makes outside pixels count as transparent.
        // With r = 1, a lone 255 becomes (255 + 1) / 3 = 85 on itself and both neighbours.
        for (int c = 0; c < 4; ++c)
            pixel[c] = uchar((sum[std::size_t(c)] + window / 2) / window);
        const int entering = i + r + 1;
        const int leaving = i - r;
        for (int c = 0; c < 4; ++c) {
            if (entering < count)
                sum[std::size_t(c)] += scratch[std::size_t(entering) * 4 + c];
            if (leaving >= 0)
                sum[std::size_t(c)] -= scratch[std::size_t(leaving) * 4 + c];
        }
    }
}

} // namespace

QImage viewerOvrikBlurred(const QImage &image, double sigmaPixels)
{
    return viewerOvrikBlurred(image.convertToFormat(QImage::Format_ARGB32_Premultiplied), sigmaPixels);
}

QImage viewerOvrikBlurred(QImage &&image, double sigmaPixels)
{
    QImage result = std::move(image);
    // Averaging premultiplied channels weights each colour by its alpha, so transparent pixels do
    // not darken the edges.
    if (result.format() != QImage::Format_ARGB32_Premultiplied)
        result = result.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (sigmaPixels <= 0 || result.isNull())
        return result;
    const int width = result.width();
    const int height = result.height();
    const int lineBytes = int(result.bytesPerLine());
    // bits() detaches shared pixel data, so an image the caller still holds is not altered.
    uchar *bits = result.bits();
    std::vector<int> scratch;
    for (int boxWidth : boxWidths(sigmaPixels)) {
        const int r = (boxWidth - 1) / 2;
        // A width of 1 would average each pixel with itself; sigma 0.5 gives three such passes.
        if (r <= 0)
            continue;
        for (int y = 0; y < height; ++y)
            blurLine(bits + std::size_t(y) * lineBytes, width, 4, r, scratch);
        for (int x = 0; x < width; ++x)
            blurLine(bits + std::size_t(x) * 4, height, lineBytes, r, scratch);
    }
    return result;
}

QRectF viewerOvrikBlurredBounds(const QRectF &bounds, double sigma)
{
    const double reach = 3 * std::max(0.0, sigma);
    return bounds.adjusted(-reach, -reach, reach, reach);
}

void ViewerOvrikBlurLayer::draw(QPainter &painter) const
{
    const QSizeF size = image.deviceIndependentSize();
    // The tolerance absorbs rounding from the divisions that produced the target; a real size
    // difference takes the filtered path below.
    if (std::abs(size.width() - target.width()) < 1e-6 && std::abs(size.height() - target.height()) < 1e-6) {
        viewerOvrikDrawUnscaled(painter, target.topLeft(), image);
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image);
    painter.restore();
}

namespace {

// Qt splits a blend of more than 96 rows among its threads; a larger picture is worth it.
constexpr int kBandRows = 64;
constexpr qint64 kThreadedArea = 1024 * 1024;

template <typename Picture, typename Draw>
void drawUnscaled(const Picture &picture, const QPointF &topLeft, Draw draw)
{
    const int rows = picture.height();
    if (rows <= kBandRows || qint64(picture.width()) * rows >= kThreadedArea) {
        draw(topLeft, QRectF(0, 0, picture.width(), rows));
        return;
    }
    const double ratio = picture.devicePixelRatio();
    // A picture of 400 by 200 is drawn in bands of 64, 64, 64 and 8 rows. The source rectangle
    // counts picture pixels while the position counts logical units, hence the division: at ratio
    // 2 the bands start 32 units apart.
    for (int y = 0; y < rows; y += kBandRows)
        draw(topLeft + QPointF(0, y / ratio), QRectF(0, y, picture.width(), std::min(kBandRows, rows - y)));
}

} // namespace

void viewerOvrikDrawUnscaled(QPainter &painter, const QPointF &topLeft, const QImage &picture)
{
    drawUnscaled(picture, topLeft,
        [&](const QPointF &at, const QRectF &source) { painter.drawImage(at, picture, source); });
}

void viewerOvrikFillRect(QPainter &painter, const QRect &rect, const QColor &color)
{
    if (rect.height() <= kBandRows || qint64(rect.width()) * rect.height() >= kThreadedArea) {
        painter.fillRect(rect, color);
        return;
    }
    // QRect's bottom is the last row inside, hence the + 1: 100 rows from 0 give fills of 64 and
    // 36.
    for (int y = rect.top(); y <= rect.bottom(); y += kBandRows)
        painter.fillRect(QRect(rect.left(), y, rect.width(), std::min(kBandRows, rect.bottom() + 1 - y)), color);
}

void viewerOvrikStrokeRoundedRect(
    QPainter &painter, const QRect &rect, double radius, const QColor &color, const QRect &exposed)
{
    if (rect.isEmpty())
        return;
    // For radius 8 the arc, inset by half a pixel, ends at 8.5, so a 9-pixel square contains it. A
    // radius beyond half the shorter side is cut to that half.
    const int corner = int(std::ceil(std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2.0))) + 1;
    const QRectF line = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 1));
    painter.setBrush(Qt::NoBrush);
    for (const QRect &piece : { QRect(rect.left(), rect.top(), corner, corner),
             QRect(rect.right() + 1 - corner, rect.top(), corner, corner),
             QRect(rect.left(), rect.bottom() + 1 - corner, corner, corner),
             QRect(rect.right() + 1 - corner, rect.bottom() + 1 - corner, corner, corner) }) {
        if (exposed.isValid() && !exposed.intersects(piece))
            continue;
        // Each piece needs its own save and restore: clips intersect, so the next corner would
        // otherwise be limited to the previous one's square.
        painter.save();
        painter.setClipRect(piece, Qt::IntersectClip);
        painter.drawRoundedRect(line, radius, radius);
        painter.restore();
    }
    painter.restore();
    // Sides begin where the corner squares end, so a translucent colour is not laid twice there:
    // 100 by 40 with radius 8 leaves 82 and 22.
    const int sideWidth = rect.width() - 2 * corner;
    const int sideHeight = rect.height() - 2 * corner;
    if (sideWidth > 0) {
        viewerOvrikFillRect(painter, QRect(rect.left() + corner, rect.top(), sideWidth, 1), color);
        viewerOvrikFillRect(painter, QRect(rect.left() + corner, rect.bottom(), sideWidth, 1), color);
    }
    if (sideHeight > 0) {
        viewerOvrikFillRect(painter, QRect(rect.left(), rect.top() + corner, 1, sideHeight), color);
        viewerOvrikFillRect(painter, QRect(rect.right(), rect.top() + corner, 1, sideHeight), color);
    }
}

void viewerOvrikDrawUnscaled(QPainter &painter, const QPointF &topLeft, const QPixmap &picture)
{
    drawUnscaled(picture, topLeft,
        [&](const QPointF &at, const QRectF &source) { painter.drawPixmap(at, picture, source); });
}

ViewerOvrikBlurLayer viewerOvrikBlurredLayer(
    const QPainter &painter, const QRectF &bounds, double sigma, const std::function<void(QPainter &)> &draw)
{
    const QRectF area = viewerOvrikBlurredBounds(bounds, sigma);
    const QPaintDevice *device = painter.device();
    const double deviceScale = (device ? device->devicePixelRatioF() : 1.0)
        * std::max(std::abs(painter.worldTransform().m11()), std::abs(painter.worldTransform().m22()));
    // Three device pixels of sigma are enough detail for any blur; a quarter of the resolution is the floor.
    const double scale = sigma > 0 ? std::min(deviceScale, std::max(3.0 / sigma, deviceScale / 4)) : deviceScale;
    // At a device scale of 2, sigma 1 keeps the full scale of 2, sigma 2 gives 1.5 and sigma 12
    // stops at the floor of 0.5.
    const QSize size(
        std::max(1, int(std::ceil(area.width() * scale))), std::max(1, int(std::ceil(area.height() * scale))));
    QImage layer(size, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter layerPainter(&layer);
        layerPainter.setRenderHint(QPainter::Antialiasing);
        layerPainter.scale(scale, scale);
        layerPainter.translate(-area.topLeft());
        draw(layerPainter);
    }
    // The blur works in layer pixels, so sigma is scaled too: 12 at scale 0.5 becomes 6.
    QImage blurred = viewerOvrikBlurred(std::move(layer), sigma * scale);
    // Taken from the rounded-up pixel size, not from the area, so the layer is not squeezed: a
    // width of 101 at scale 0.5 needs 51 pixels, which span 102.
    const QRectF target(area.topLeft(), QSizeF(size) / scale);
    // Resampled once onto the device's pixel grid, the layer is drawn as a plain copy at every paint
    // instead of a filtered scale.
    const QPoint origin(int(std::floor(target.left() * deviceScale)), int(std::floor(target.top() * deviceScale)));
    // Rounding outwards loses no edge: at device scale 1, a span of 10.3 to 30.3 becomes 10 to 31,
    // with the image drawn 0.3 in.
    const QPoint end(int(std::ceil(target.right() * deviceScale)), int(std::ceil(target.bottom() * deviceScale)));
    const QSize deviceSize(std::max(1, end.x() - origin.x()), std::max(1, end.y() - origin.y()));
    if (deviceSize == size && QPointF(origin) == target.topLeft() * deviceScale) {
        blurred.setDevicePixelRatio(deviceScale);
        return { std::move(blurred), target };
    }
    QImage aligned(deviceSize, QImage::Format_ARGB32_Premultiplied);
    aligned.fill(Qt::transparent);
    {
        QPainter alignedPainter(&aligned);
        alignedPainter.setRenderHint(QPainter::SmoothPixmapTransform);
        alignedPainter.drawImage(
            QRectF(target.topLeft() * deviceScale - QPointF(origin), target.size() * deviceScale), blurred);
    }
    // Set only after painting, since a painter opened on an image with a ratio would scale the
    // device coordinates used above.
    aligned.setDevicePixelRatio(deviceScale);
    return { std::move(aligned), QRectF(QPointF(origin) / deviceScale, QSizeF(deviceSize) / deviceScale) };
}

double viewerOvrikBlurSigma(double blurRadius)
{
    // Without the zero case, a shadow with no radius would still get a sigma of 0.5. A radius of
    // 10 gives about 6.27.
    return blurRadius > 0 ? blurRadius * 0.57735 + 0.5 : 0;
}
