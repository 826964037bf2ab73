/*
 * Checks the outline geometry behind the brand letter, the painted emblem, and the widgets that
 * show it alone or beside a word mark. The painting tests draw on a transparent image, so a pixel
 * with any alpha proves that something was drawn there. Sizes are compared by mean colour
 * difference, because scaled drawings do not match pixel for pixel.
 */
#include "src/look/viewer_brand_mark.h"

#include "tests/support/color_assertions.h"

#include <QAccessible>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

bool isEmpty(const QImage &image, const QRect &area)
{
    // QRect::bottom() and right() are the last row and column inside the rectangle, hence the <=
    // in both loops.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixelColor(x, y).alpha() != 0)
                return false;
    return true;
}

QImage transparentImage(QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so without the fill isEmpty would read leftovers.
    image.fill(Qt::transparent);
    return image;
}

TEST(ViewerOutlinePath, MeasuresAClosedPolygonFromItsFirstVertex)
{
    const ViewerOutlinePath square({ { 0, 0 }, { 10, 0 }, { 10, 10 }, { 0, 10 } });
    EXPECT_DOUBLE_EQ(square.length(), 40);
    EXPECT_EQ(square.pointAt(0.25), QPointF(10, 0));
    // 0.6 of 40 is 24: 10 along the first side, 10 down the second and 4 back from (10, 10), which
    // ends at (6, 10).
    EXPECT_EQ(square.pointAt(0.6), QPointF(6, 10));
    EXPECT_EQ(square.pointAt(1), QPointF(0, 0));
    EXPECT_EQ(square.partial(0.5).currentPosition(), QPointF(10, 10));
    EXPECT_DOUBLE_EQ(square.partial(0.5).length(), 20);
    EXPECT_TRUE(square.partial(0).isEmpty());
    // A fraction above 1 is cut to the full outline: 40, not 60.
    EXPECT_DOUBLE_EQ(square.partial(1.5).length(), 40);
}

TEST(ViewerBrandLetter, StartsAtN5AndPassesTheNodesInOrder)
{
    const QRectF region = ViewerBrandLetter::emblemRegion();
    const ViewerOutlinePath outline = ViewerBrandLetter::outlineIn(region);
    const std::array<QPointF, 5> nodes = ViewerBrandLetter::nodesIn(region);
    EXPECT_EQ(outline.vertices().first(), nodes[ViewerBrandLetter::n5]);
    // Index 0 is n5, so each node must come strictly later. A node that is no vertex gives -1 and
    // fails as well.
    qsizetype previous = 0;
    for (auto node : { ViewerBrandLetter::n1, ViewerBrandLetter::n2, ViewerBrandLetter::n3, ViewerBrandLetter::n4 }) {
        const qsizetype index = outline.vertices().indexOf(nodes[node]);
        EXPECT_GT(index, previous);
        previous = index;
    }
}

TEST(ViewerBrandLetter, FillsItsRegionWithTheTipOutermostOnTheRight)
{
    // The offset and the unequal sides reveal a forgotten shift or swapped width and height.
    const QRectF region(10, 20, 200, 100);
    const ViewerOutlinePath outline = ViewerBrandLetter::outlineIn(region);
    const QRectF bounds = outline.path().boundingRect();
    EXPECT_NEAR(bounds.left(), region.left(), 1e-9);
    EXPECT_NEAR(bounds.top(), region.top(), 1e-9);
    EXPECT_NEAR(bounds.right(), region.right(), 1e-9);
    EXPECT_NEAR(bounds.bottom(), region.bottom(), 1e-9);
    const std::array<QPointF, 5> nodes = ViewerBrandLetter::nodesIn(region);
    EXPECT_NEAR(nodes[ViewerBrandLetter::n3].x(), region.right(), 1e-9);
    EXPECT_EQ(nodes[ViewerBrandLetter::n1].x(), nodes[ViewerBrandLetter::n5].x());
}

TEST(ViewerBrandMark, DrawsInTheTopLeftSquareOfAWideArea)
{
    QImage image = transparentImage(QSize(80, 40));
    {
        // The block ends the painter before the image is read.
        QPainter painter(&image);
        ViewerBrandMark::paint(painter, QRectF(0, 0, 80, 40));
    }
    // The shorter side sets the square: 40 of 80 × 40.
    EXPECT_FALSE(isEmpty(image, QRect(0, 0, 40, 40)));
    EXPECT_TRUE(isEmpty(image, QRect(40, 0, 40, 40)));
}

QImage emblem(int size)
{
    QImage image = transparentImage(QSize(size, size));
    QPainter painter(&image);
    ViewerBrandMark::paint(painter, QRectF(0, 0, size, size));
    return image;
}

// The mean difference of two images of one size, over every channel, 0..255.
double meanDifference(const QImage &a, const QImage &b)
{
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y);
            const QColor q = b.pixelColor(x, y);
            sum += std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) + std::abs(p.blue() - q.blue())
                + std::abs(p.alpha() - q.alpha());
        }
    }
    return sum / (4.0 * a.width() * a.height());
}

TEST(ViewerBrandMark, IsTheSameDrawingAtEverySize)
{
    const QImage small = emblem(38);
    const QImage large = emblem(76).scaled(38, 38, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The copy starts at column 2, which moves the drawing left; the two columns beyond the edge
    // become transparent.
    const QImage shifted = emblem(38).copy(2, 0, 38, 38);
    EXPECT_LT(meanDifference(small, large), 6);
    // A drawing moved by two pixels is far more different.
    EXPECT_GT(meanDifference(small, shifted), 3 * meanDifference(small, large));
}

TEST(ViewerBrandMark, IsAFixedSquareAnnouncedAsAnImage)
{
    ViewerBrandMark mark(72);
    EXPECT_EQ(mark.size(), QSize(72, 72));
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&mark);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Graphic);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Zorvel Viewer"));
}

TEST(ViewerBrandLockup, ShowsTheWordMarkFrom180Wide)
{
    ViewerBrandLockup lockup;
    EXPECT_EQ(lockup.mark()->objectName(), QStringLiteral("viewer-brand-mark"));
    EXPECT_GE(lockup.sizeHint().width(), 180);
    // The last width without the word mark and the first with it.
    for (int width : { 179, 180 }) {
        lockup.resize(width, 38);
        QImage image = transparentImage(lockup.size());
        // DrawChildren alone leaves out the window background, which would fill the image and
        // defeat isEmpty.
        lockup.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        const bool wide = width >= 180;
        EXPECT_EQ(lockup.showsWordMark(), wide);
        EXPECT_EQ(lockup.mark()->geometry(), QRect(0, 0, 38, 38));
        // The mark ends at 38, so pixels from 50 on come from the word mark.
        EXPECT_EQ(isEmpty(image, QRect(50, 0, width - 50, 38)), !wide) << width;
    }
}

TEST(ViewerBrandLockup, PlacesItsContentByTheAlignment)
{
    ViewerBrandLockup lockup;
    lockup.resize(400, 70);
    lockup.setContentAlignment(0);
    // Alignment 0 centres the content and -1 puts it at the left edge. The tolerance of 1 allows
    // for rounding.
    const int left = int((400 - lockup.naturalWidth()) / 2);
    EXPECT_NEAR(lockup.mark()->x(), left, 1);
    // Centred vertically: (70 - 38) / 2 = 16.
    EXPECT_EQ(lockup.mark()->y(), 16);
    lockup.setContentAlignment(-1);
    EXPECT_EQ(lockup.mark()->x(), 0);
}

TEST(ViewerBrandLockup, IsOneElementForScreenReaders)
{
    ViewerBrandLockup lockup;
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&lockup);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Zorvel Viewer"));
    // Without children the mark, which has the same name, is not announced a second time.
    EXPECT_EQ(accessible->childCount(), 0);
}

} // namespace
