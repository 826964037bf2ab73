/*
 * Builds fully transparent images and reads back what a test painted on them, either one pixel at
 * a time or as a whole. A pixel counts as blank when its alpha is 0, whatever its colour. Colours
 * are compared channel by channel, and the result carries both values into the failure text.
 */
#pragma once

// Small helpers of the rendering tests: a transparent canvas and what its pixels hold.
#include <QColor>
#include <QImage>
#include <QPointF>

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

inline QImage transparentCanvas(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, so a blank check would mean nothing without this
    // fill.
    image.fill(Qt::transparent);
    return image;
}

inline QColor pixelAt(const QImage &image, QPointF point)
{
    // Flooring picks the pixel that contains the point: 200.5 reads pixel 200. The colour comes
    // back with its premultiplication undone, so green at half opacity reads as (0, 255, 0, 128).
    return image.pixelColor(int(std::floor(point.x())), int(std::floor(point.y())));
}

inline bool isBlank(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) != 0)
                return false;
        }
    }
    return true;
}

// How many pixels of two images of one size differ.
inline int differingPixels(const QImage &a, const QImage &b)
{
    int differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x)
            differing += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
    }
    return differing;
}

inline bool isBlankAt(const QImage &image, QPointF point)
{
    return pixelAt(image, point).alpha() == 0;
}

// True when the two colours differ by at most `tolerance` in every channel (alpha included).
inline ::testing::AssertionResult colorNear(const QColor &actual, const QColor &expected, int tolerance = 3)
{
    const bool near = std::abs(actual.red() - expected.red()) <= tolerance
        && std::abs(actual.green() - expected.green()) <= tolerance
        && std::abs(actual.blue() - expected.blue()) <= tolerance
        && std::abs(actual.alpha() - expected.alpha()) <= tolerance;
    if (near)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "rgba(" << actual.red() << ", " << actual.green() << ", " << actual.blue()
                                         << ", " << actual.alpha() << ") is not near rgba(" << expected.red() << ", "
                                         << expected.green() << ", " << expected.blue() << ", " << expected.alpha()
                                         << ")";
}

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the global
// namespace, where QPointF lives.
inline void PrintTo(const QPointF &point, std::ostream *os)
{
    *os << "(" << point.x() << ", " << point.y() << ")";
}
