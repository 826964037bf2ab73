#pragma once

#include "contract/measurement_document.h"

#include <QColor>
#include <QPointF>
#include <QRectF>

// Shared by the perspective editor's canvas and controls.
namespace perspective_canvas {

inline const QColor kAccent = QColor::fromRgb(0x625BFF);

// `point` in the canvas rectangle `rect` that shows the whole photo.
inline QPointF toCanvas(NormalizedPoint point, const QRectF &rect)
{
    return { rect.left() + point.x * rect.width(), rect.top() + point.y * rect.height() };
}

} // namespace perspective_canvas
