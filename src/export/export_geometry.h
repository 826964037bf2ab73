#pragma once

#include <QRectF>
#include <QSizeF>

namespace export_geometry {

// `image` scaled to fit inside `box` keeping its proportions, centred.
inline QRectF containedRect(QSizeF image, const QRectF &box)
{
    if (image.isEmpty() || box.isEmpty())
        return { box.center(), QSizeF() };
    const QSizeF fitted = image.scaled(box.size(), Qt::KeepAspectRatio);
    return { box.left() + (box.width() - fitted.width()) / 2, box.top() + (box.height() - fitted.height()) / 2,
        fitted.width(), fitted.height() };
}

} // namespace export_geometry
