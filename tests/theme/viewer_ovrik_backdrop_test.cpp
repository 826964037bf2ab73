/*
 * Tests the backdrop on three levels: the positions of its grid lines, the colours of the rendered
 * whole, and the exact pixels of two faster ways to paint the grid. The rendering tests apply a
 * theme, grab an 800 × 500 widget and sample points chosen to miss the grid lines. The last two
 * tests compare images pixel by pixel, once for a grid built from one row and once for a partial
 * repaint at fractional scales.
 */
#include "theme/viewer_ovrik_backdrop.h"

#include "tests/support/color_assertions.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_theme.h"

#include <QApplication>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

using C = ViewerOvrikColors;

TEST(ViewerOvrikBackdropGrid, RunsEvery32PixelsUpToAndIncludingTheEdge)
{
    // For 300 the last line is at 288, as 320 would lie outside. For 64 the line that falls
    // exactly on the edge is kept, and an extent of 0 still has its first line.
    EXPECT_EQ(ViewerOvrikBackdrop::gridLines(300), (QList<double> { 0, 32, 64, 96, 128, 160, 192, 224, 256, 288 }));
    EXPECT_EQ(ViewerOvrikBackdrop::gridLines(64), (QList<double> { 0, 32, 64 }));
    EXPECT_EQ(ViewerOvrikBackdrop::gridLines(0), (QList<double> { 0 }));
}

TEST(ViewerOvrikBackdropGrid, EveryFourthLineFromTheFirstIsMajor)
{
    QList<double> majors;
    for (double x : ViewerOvrikBackdrop::gridLines(300)) {
        // Four steps of 32 give 128, so of the lines up to 288 only those at 0, 128 and 256
        // qualify.
        if (ViewerOvrikBackdrop::isMajorGridLine(x))
            majors.append(x);
    }
    EXPECT_EQ(majors, (QList<double> { 0, 128, 256 }));
}

class ViewerOvrikBackdropRendering : public testing::Test
{
protected:
    // The theme is application-wide and some tests switch to dark, so light is restored for
    // whatever runs next.
    void TearDown() override { applyViewerOvrikTheme(*qApp, buildViewerOvrikTheme(PelvarBrightness::light)); }

    // Applies the theme before grabbing, so one backdrop object can be rendered in both
    // brightnesses within a test.
    QImage render(PelvarBrightness brightness)
    {
        applyViewerOvrikTheme(*qApp, buildViewerOvrikTheme(brightness));
        backdrop.resize(800, 500);
        return backdrop.grab().toImage();
    }

    ViewerOvrikBackdrop backdrop;
};

TEST_F(ViewerOvrikBackdropRendering, LightBackdropRunsFromLinenToStoneUnderItsGridAndGlows)
{
    // The samples avoid the grid: x 16 is midway between the lines at 0 and 32, and y 260 lies
    // between 256 and 288.
    const QImage image = render(PelvarBrightness::light);
    // Between grid lines and away from the glows, the gradient shows.
    EXPECT_TRUE(colorNear(image.pixelColor(16, 260), C::linen, 3));
    // Here x 797 lies between 768 and 800, and y 40 between 32 and 64.
    EXPECT_TRUE(colorNear(image.pixelColor(797, 40), C::stone, 3));
    // A grid line is a little darker than the paper beside it on the light side.
    EXPECT_LT(brightness(image.pixelColor(128, 260)), brightness(image.pixelColor(140, 260)) - 1);
}

TEST_F(ViewerOvrikBackdropRendering, LargeAmberGlowReachesIntoTheLowerRightCorner)
{
    const QImage image = render(PelvarBrightness::light);
    // Both samples share the column x 790, so the difference between them comes from the height
    // alone.
    const QColor corner = image.pixelColor(790, 490);
    const QColor edge = image.pixelColor(790, 16);
    // Amber warms the corner: more red than blue, unlike the grey stone at the same column above.
    EXPECT_GT(corner.red() - corner.blue(), 10);
    // Red minus blue serves as a measure of warmth. Comparing it with the upper sample rules out a
    // tint that covers the whole side.
    EXPECT_GT(corner.red() - corner.blue(), edge.red() - edge.blue() + 10);
}

TEST_F(ViewerOvrikBackdropRendering, DarkBackdropIsADiagonalGradientFromInkToStone)
{
    const QImage image = render(PelvarBrightness::dark);
    EXPECT_LT(brightness(image.pixelColor(2, 2)), brightness(image.pixelColor(797, 497)) - 30);
    // The centre (400, 250) touches no grid line. The wide tolerance of 12 leaves room for what is
    // painted over the gradient.
    EXPECT_TRUE(colorNear(image.pixelColor(400, 250), C::slate, 12));
}

TEST_F(ViewerOvrikBackdropRendering, KeysItsLayersByTheme)
{
    // The child comes under the backdrop's layers, so the backdrop deletes it and the test does
    // not.
    auto *child = new QWidget;
    backdrop.setChild(child);
    EXPECT_EQ(backdrop.objectName(), QStringLiteral("viewer-ovrik-backdrop"));
    render(PelvarBrightness::light);
    const QWidget *warm = backdrop.findChild<QWidget *>(QStringLiteral("viewer-ovrik-warm-amber-backdrop"));
    ASSERT_NE(warm, nullptr);
    EXPECT_TRUE(warm->isAncestorOf(child));
    // Switching to dark has to drop the amber layer's name while the same child stays in place,
    // although that layer contained it.
    render(PelvarBrightness::dark);
    EXPECT_EQ(backdrop.findChild<QWidget *>(QStringLiteral("viewer-ovrik-warm-amber-backdrop")), nullptr);
    EXPECT_EQ(backdrop.child(), child);
}

} // namespace

TEST(ViewerOvrikBackdropGrid, TheGridBuiltFromOneRowHasThePixelsOfTheGridPaintedLineByLine)
{
    // The sizes cover edges that fall between lines, an edge exactly on a line at 64, and an image
    // smaller than one 32 px cell.
    for (const QSize size : {QSize(800, 500), QSize(1440, 900), QSize(333, 97), QSize(64, 64), QSize(31, 1)}) {
        QImage expected(size, QImage::Format_ARGB32_Premultiplied);
        {
            QPainter painter(&expected);
            painter.setRenderHint(QPainter::Antialiasing);
            ViewerOvrikBackdrop::paintGridLines(painter, QRectF(QPointF(0, 0), QSizeF(size)));
        }
        const QImage built = ViewerOvrikBackdrop::paintGrid(size);
        ASSERT_EQ(built.size(), size);
        int differing = 0;
        // Each unequal pixel adds one, so a failure tells how much differs and not only that
        // something does.
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                differing += built.pixel(x, y) != expected.pixel(x, y);
        EXPECT_EQ(differing, 0) << size.width() << "×" << size.height();
    }
}

TEST(ViewerOvrikBackdropGrid, APartRepaintedAtAFractionalScaleHasThePixelsOfTheWholeGrid)
{
    const QSize size(700, 420);
    const QRectF area(QPointF(0, 0), QSizeF(size));
    // At these scales a logical pixel covers 1.25 to 1.75 device pixels, so a part's edge can cut
    // through one.
    for (const double scale : { 1.25, 1.5, 1.75 }) {
        // Parts whose edges lie on, near and between grid lines and device pixels.
        for (const QRectF part : { QRectF(37.3, 51.7, 120, 80), QRectF(64, 32, 33, 1), QRectF(95.5, 0, 2, 420),
                 QRectF(0, 127.2, 700, 3.4), QRectF(600.6, 380.6, 99.4, 39.4), QRectF(96.3, 10, 20, 20),
                 QRectF(10, 128.3, 50, 3), QRectF(70.2, 140, 25.5, 30), QRectF(200, 100, 40, 27.7) }) {
            // Both images are clipped to the same part and differ only in the within argument. An
            // empty rectangle stands for painting the grid without that limit.
            const auto painted = [&](const QRectF &within) {
                QImage image(QSize(int(std::ceil(size.width() * scale)), int(std::ceil(size.height() * scale))),
                    QImage::Format_ARGB32_Premultiplied);
                // Set before the painter starts, so that it draws in logical units: at 1.25 the
                // 700 × 420 area fills 875 × 525 device pixels.
                image.setDevicePixelRatio(scale);
                // A common ground keeps the pixels outside the clip equal in both images.
                image.fill(Qt::black);
                QPainter painter(&image);
                painter.setRenderHint(QPainter::Antialiasing);
                painter.setClipRect(part);
                ViewerOvrikBackdrop::paintGridLines(painter, area, true, within);
                return image;
            };
            const QImage whole = painted(QRectF());
            const QImage partly = painted(part);
            // Even the blended pixels at the part's edge must match, or a repainted strip would
            // show a seam against its surroundings.
            int differing = 0;
            for (int y = 0; y < whole.height(); ++y)
                for (int x = 0; x < whole.width(); ++x)
                    differing += whole.pixel(x, y) != partly.pixel(x, y);
            EXPECT_EQ(differing, 0) << scale << " " << part.x() << "," << part.y();
        }
    }
}
