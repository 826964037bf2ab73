/*
 * Draws a light polygon on a dark ground, sends it as PNG bytes through the local edge detector
 * together with a rough mark, and checks the guide that comes back. Marks and results are
 * fractions of the photo, so each test multiplies by the last pixel index to compare in pixels.
 * Other tests cover the cases that give no guide, the size at which a photo is examined, and the
 * error messages for bad input.
 */
#include "perspective/photo_edge_guide_service.h"

#include "contract/model_errors.h"
#include "tests/support/await_blocking.h"

#include <QBuffer>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

namespace {

QByteArray encodedPng(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Dark above, light below the polygon's outline.
QImage drawn(QSize size, const QPolygonF &light)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(40, 40, 40));
    QPainter painter(&image);
    // The default pen would trace the polygon in black and add a second contrast step beside the
    // one under test.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(210, 210, 210));
    painter.drawPolygon(light);
    return image;
}

// A guide from pixel to pixel of an image of `size`.
PhotoEdgeGuide guideBetween(QSize size, QPointF start, QPointF end)
{
    // The last pixel, not the image width, maps to 1: in a photo 480 pixels high, y 245 becomes
    // 245 / 479, about 0.511.
    const double w = size.width() - 1;
    const double h = size.height() - 1;
    return { PhotoEdgeAxis::horizontal, { start.x() / w, start.y() / h }, { end.x() / w, end.y() / h } };
}

std::optional<PhotoEdgeGuide> detect(const QImage &image, const PhotoEdgeGuide &guide)
{
    // The detector is a temporary, but it lives until the end of the full expression, so it
    // outlasts the wait for its result.
    return awaitBlocking(LocalPhotoEdgeGuideDetector().detect(guide, encodedPng(image)));
}

TEST(PhotoEdgeGuideDetector, FindsAnEdgeBesideTheMarkParallelAndClose)
{
    const QSize size(640, 480);
    // Rows 240 and below are light: the edge lies between rows 239 and 240.
    const QImage image = drawn(size, QPolygonF(QRectF(0, 240, 640, 240)));
    // The mark sits 5.5 pixels below the edge at 239.5.
    const PhotoEdgeGuide marked = guideBetween(size, { 80, 245 }, { 560, 245 });

    const std::optional<PhotoEdgeGuide> found = detect(image, marked);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->axis, PhotoEdgeAxis::horizontal);
    const double startY = found->start.y * 479;
    const double endY = found->end.y * 479;
    EXPECT_LT(std::abs(startY - endY), 0.5) << "parallel to the edge";
    EXPECT_LE(std::abs(startY - 239.5), 2) << startY;
    // Together with the check above this accepts 239 to 241.5: at most half a pixel beyond the
    // edge, but up to 2 pixels towards the mark.
    EXPECT_GE(startY, 239.5 - 0.5) << "on the side of the mark";
    // Only the position across the mark may move; its ends along the axis stay where the user put
    // them.
    EXPECT_NEAR(found->start.x * 639, 80, 1e-9);
    EXPECT_NEAR(found->end.x * 639, 560, 1e-9);
}

TEST(PhotoEdgeGuideDetector, ExaminesALargePhotoAtItsWorkingSize)
{
    // 2400 × 1800 is examined at 1200 × 900: the edge between source rows 899 and 900 lies at 449.5 there,
    // and a mark 10 working pixels below it (20 source pixels) is still within the search band.
    const QSize size(2400, 1800);
    const QImage image = drawn(size, QPolygonF(QRectF(0, 900, 2400, 900)));
    const PhotoEdgeGuide marked{PhotoEdgeAxis::horizontal, {0.1, 459.5 / 899}, {0.9, 459.5 / 899}};

    const std::optional<PhotoEdgeGuide> found = detect(image, marked);
    ASSERT_TRUE(found);
    EXPECT_LE(std::abs(found->start.y * 899 - 449.5), 2.5) << found->start.y * 899;
    EXPECT_LE(std::abs(found->end.y * 899 - 449.5), 2.5) << found->end.y * 899;
}

TEST(PhotoEdgeGuideDetector, GivesNoneWithoutAClearEdgeAlongTheMark)
{
    const QSize size(1000, 800);
    struct Case
    {
        const char *name;
        QPolygonF light;
        PhotoEdgeGuide guide;
    };
    // tan 20° is about 0.364, so the slanted edge passes through (500, 400) and strays only 18.2
    // pixels from the mark at either end.
    const double tan20 = std::tan(20 * M_PI / 180);
    const QList<Case> cases {
        // Crosses a 100-pixel mark at 20°: every sample lies within the search band, but turned too far.
        { "edge at 20°",
            QPolygonF {
                QPointF(0, 400 - 500 * tan20), QPointF(1000, 400 + 500 * tan20), QPointF(1000, 800), QPointF(0, 800) },
            guideBetween(size, { 450, 400 }, { 550, 400 }) },
        { "edge along half the mark", QPolygonF(QRectF(100, 400, 300, 400)),
            guideBetween(size, { 100, 404 }, { 700, 404 }) },
        { "mark of 30 pixels", QPolygonF(QRectF(0, 400, 1000, 400)), guideBetween(size, { 400, 404 }, { 430, 404 }) },
        { "plain photo", QPolygonF(), guideBetween(size, { 100, 404 }, { 700, 404 }) },
    };
    for (const Case &c : cases)
        EXPECT_FALSE(detect(drawn(size, c.light), c.guide)) << c.name;
}

TEST(PhotoEdgeGuideDetector, WorksOnAtMost1200PixelsNeverEnlarged)
{
    EXPECT_EQ(photoEdgeWorkingSize({ 800, 600 }), QSize(800, 600));
    EXPECT_EQ(photoEdgeWorkingSize({ 4000, 3000 }), QSize(1200, 900));
    // 3000 · 1200 / 4001 is 899.8, which shows that the shorter side is rounded, not cut off.
    EXPECT_EQ(photoEdgeWorkingSize({ 3000, 4001 }), QSize(900, 1200));
}

TEST(PhotoEdgeGuideDetector, RefusesAShortGuideAndAnUnreadablePhoto)
{
    // The ends differ, but by only 0.015 of the height.
    const PhotoEdgeGuide tooShort { PhotoEdgeAxis::vertical, { 0.5, 0.5 }, { 0.5, 0.515 } };
    // An empty string means that no FormatException came; an exception of another type leaves the
    // lambda and fails the test.
    const auto failure = [](PhotoEdgeGuide guide, QByteArray bytes) {
        try {
            awaitBlocking(LocalPhotoEdgeGuideDetector().detect(guide, bytes));
        } catch (const FormatException &error) {
            return error.message();
        }
        return QString();
    };
    // Both the guide and the bytes are bad here, and the message about the guide shows that its
    // length is checked before the photo is decoded.
    EXPECT_EQ(failure(tooShort, QByteArray("no picture")),
        QStringLiteral("Označi daljši del roba z dvema različnima točkama."));
    EXPECT_EQ(failure({ PhotoEdgeAxis::vertical, { 0.5, 0.1 }, { 0.5, 0.9 } }, QByteArray("no picture")),
        QStringLiteral("Fotografije ni mogoče prebrati."));
}

} // namespace
