#pragma once

#include <QHashFunctions>
#include <QPointF>
#include <QString>

// A hovered photo-link marker of the canvas: the capture it links to, the marker's id, its centre in
// global screen coordinates and its hover radius on screen. Made by the canvas, kept by the page
// for the preview card.
struct PhotoLinkHoverData
{
    QString targetCaptureId;
    QString markerId;
    QPointF globalPosition;
    double radius = 0;

    // Exact over all four fields (QPointF's own comparison is fuzzy, which the hash could not follow).
    friend bool operator==(const PhotoLinkHoverData &a, const PhotoLinkHoverData &b)
    {
        return a.targetCaptureId == b.targetCaptureId && a.markerId == b.markerId
            && a.globalPosition.x() == b.globalPosition.x() && a.globalPosition.y() == b.globalPosition.y()
            && a.radius == b.radius;
    }
};

inline size_t qHash(const PhotoLinkHoverData &data, size_t seed = 0) noexcept
{
    return qHashMulti(
        seed, data.targetCaptureId, data.markerId, data.globalPosition.x(), data.globalPosition.y(), data.radius);
}
