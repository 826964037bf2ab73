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
    scratch.assign(std::size_t(count) * 4, 0);
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < 4; ++c)
            scratch[std::size_t(i) * 4 + c] = first[std::size_t(i) * stride + c];
    std::array<int, 4> sum {};
    for (int i = 0; i <= std::min(r, count - 1); ++i)
        for (int c = 0; c < 4; ++c)
            sum[std::size_t(c)] += scratch[std::size_t(i) * 4 + c];
    for (int i = 0; i < count; ++i) {
        uchar *pixel = first + std::size_t(i) * stride;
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
    QImage result = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (sigmaPixels <= 0 || result.isNull())
        return result;
    const int width = result.width();
    const int height = result.height();
    const int lineBytes = int(result.bytesPerLine());
    uchar *bits = result.bits();
    std::vector<int> scratch;
    for (int boxWidth : boxWidths(sigmaPixels)) {
        const int r = (boxWidth - 1) / 2;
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
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image);
    painter.restore();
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
    return { viewerOvrikBlurred(layer, sigma * scale), QRectF(area.topLeft(), QSizeF(size) / scale) };
}

double viewerOvrikBlurSigma(double blurRadius)
{
    return blurRadius > 0 ? blurRadius * 0.57735 + 0.5 : 0;
}
