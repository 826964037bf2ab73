/*
 * Tests the blur on images small enough to reason about, then checks that drawing in pieces gives
 * the same result as drawing whole. A single opaque pixel shows the spread, the symmetry and the
 * kept weight of the blur. The layer test covers where a blurred drawing has to be placed, and the
 * last test compares two canvases exactly.
 */
#include "theme/viewer_ovrik_blur.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace {

// A transparent square image with one opaque white pixel in its centre.
QImage dot(int side)
{
    // An odd side gives a true centre: for 41 the dot is at 20, with 20 pixels on every side.
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setPixelColor(side / 2, side / 2, Qt::white);
    return image;
}

// Adds up the alpha of all pixels. For a fresh dot the sum is 255, which a blur should spread but
// roughly keep.
double totalAlpha(const QImage &image)
{
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            sum += image.pixelColor(x, y).alpha();
    return sum;
}

TEST(ViewerOvrikBlur, SpreadsADotEvenlyAndKeepsItsWeight)
{
    const QImage blurred = viewerOvrikBlurred(dot(41), 3);
    const int c = 20;
    EXPECT_LT(blurred.pixelColor(c, c).alpha(), 255);
    EXPECT_EQ(blurred.pixelColor(c - 4, c).alpha(), blurred.pixelColor(c + 4, c).alpha());
    EXPECT_EQ(blurred.pixelColor(c, c - 4).alpha(), blurred.pixelColor(c, c + 4).alpha());
    EXPECT_GT(blurred.pixelColor(c + 4, c).alpha(), blurred.pixelColor(c + 8, c).alpha());
    // Alpha is rounded to whole steps in each pixel, so the sum may drift. A quarter of 255 allows
    // about 191 to 319.
    EXPECT_NEAR(totalAlpha(blurred), 255, 255 * 0.25);
}

TEST(ViewerOvrikBlur, NoSigmaLeavesTheImage)
{
    EXPECT_EQ(viewerOvrikBlurred(dot(9), 0), dot(9));
}

TEST(ViewerOvrikBlur, ToolkitBlurRadiusMapsToSigma)
{
    EXPECT_DOUBLE_EQ(viewerOvrikBlurSigma(0), 0);
    // A radius of 10 gives 6.2735, while a radius of 0 gives plain 0, so the added 0.5 does not
    // apply there.
    EXPECT_DOUBLE_EQ(viewerOvrikBlurSigma(10), 10 * 0.57735 + 0.5);
}

TEST(ViewerOvrikBlur, LayerCoversTheBoundsGrownByThreeSigma)
{
    QImage target(100, 100, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&target);
    const ViewerOvrikBlurLayer layer = viewerOvrikBlurredLayer(
        painter, QRectF(20, 20, 40, 40), 2, [](QPainter &p) { p.fillRect(QRectF(20, 20, 40, 40), Qt::black); });
    // Three times sigma 2 is 6, so the bounds start at 20 − 6 = 14 and are 40 + 12 = 52 wide.
    EXPECT_EQ(layer.target.topLeft(), QPointF(14, 14));
    EXPECT_NEAR(layer.target.width(), 52, 1);
    // The middle stays solid; the rim fades.
    EXPECT_EQ(layer.image.pixelColor(26, 26).alpha(), 255);
    // Image pixel 6 corresponds to x 20 on the painter, the rectangle's own left edge, where the
    // blur has already taken part of the alpha.
    EXPECT_LT(layer.image.pixelColor(6, 26).alpha(), 200);
}

} // namespace

// Drawn in pieces that stay on the painting thread, pictures, fills and borders look as drawn whole.
TEST(ViewerOvrikDrawing, PiecewiseDrawingMatchesDrawingWhole)
{
    // Both drawings start on an equal opaque ground, so any difference comes from the drawing
    // itself.
    const auto canvas = [] {
        QImage image(220, 700, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(240, 236, 228));
        return image;
    };
    QImage picture(200, 300, QImage::Format_ARGB32_Premultiplied);
    // The alpha runs from 50 to 249, so each pixel has to be blended and an error in the blending
    // cannot hide.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixelColor(x, y, QColor::fromRgb((x * 7) % 256, (y * 3) % 256, (x + y) % 256, 50 + (x * y) % 200).toRgb());
    picture = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QColor tint(40, 60, 200, 90);

    QImage whole = canvas();
    {
        QPainter painter(&whole);
        painter.drawImage(QPointF(10, 20), picture);
        painter.fillRect(QRect(3, 330, 150, 250), tint);
        painter.fillRect(QRect(180, 10, 1, 600), tint);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(tint, 1));
        // The inset of half a pixel centres the 1 px pen on whole pixels. The helper below takes
        // the plain rectangle and must reach the same result.
        painter.drawRoundedRect(QRectF(QRect(5, 5, 210, 690)).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }
    QImage pieces = canvas();
    {
        QPainter painter(&pieces);
        viewerOvrikDrawUnscaled(painter, QPointF(10, 20), picture);
        viewerOvrikFillRect(painter, QRect(3, 330, 150, 250), tint);
        viewerOvrikFillRect(painter, QRect(180, 10, 1, 600), tint);
        viewerOvrikStrokeRoundedRect(painter, QRect(5, 5, 210, 690), 12, tint);
    }
    // The comparison is exact, so a seam between two pieces or a strip blended twice would fail
    // it.
    EXPECT_EQ(pieces, whole);
}
