#pragma once

// What a widget drew, read back from a grab of one of its ancestors.

#include <QColor>
#include <QImage>
#include <QRect>
#include <QWidget>

#include <cstdlib>

// The part of the widget that is not clipped or covered, in the image of `root` (grabbed at the
// image's device pixel ratio); empty for a widget that is not shown.
inline QRect drawnRect(const QImage &image, const QWidget &root, const QWidget &widget)
{
    const qreal ratio = image.devicePixelRatio();
    const QRect visible = widget.visibleRegion().boundingRect();
    const QRect logical(widget.mapTo(&root, visible.topLeft()), visible.size());
    return QRect(QPoint(int(logical.left() * ratio), int(logical.top() * ratio)),
        QSize(int(logical.width() * ratio), int(logical.height() * ratio)))
        .intersected(image.rect());
}

// How many pixels of `area` are within `tolerance` of `color` in red, green and blue.
inline int pixelsNear(const QImage &image, const QRect &area, const QColor &color, int tolerance)
{
    const QColor expected = color.toRgb();
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - expected.red()) <= tolerance
                && std::abs(pixel.green() - expected.green()) <= tolerance
                && std::abs(pixel.blue() - expected.blue()) <= tolerance)
                ++count;
        }
    }
    return count;
}
