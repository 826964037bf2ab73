#pragma once

#include "perspective/photo_edge_guide.h"

#include <QByteArray>
#include <qcorotask.h>

#include <optional>

// Finds the strongest straight image edge close to a marked segment.
class PhotoEdgeGuideDetector
{
public:
    virtual ~PhotoEdgeGuideDetector() = default;
    // The refined guide, or none when the photo shows no clear edge there. A guide that fails its
    // validation and an unreadable photo fail with a FormatException.
    virtual QCoro::Task<std::optional<PhotoEdgeGuide>> detect(PhotoEdgeGuide guide, QByteArray photoBytes) const = 0;
};

// Reads the photo at most 1200 pixels on its long edge and fits the edge on a worker of the viewer's
// pool. Stateless.
class LocalPhotoEdgeGuideDetector : public PhotoEdgeGuideDetector
{
public:
    QCoro::Task<std::optional<PhotoEdgeGuide>> detect(PhotoEdgeGuide guide, QByteArray photoBytes) const override;
};

// Working pixels for the fit: 4 bytes a pixel (R, G, B, A), rows top to bottom.
struct PhotoEdgeInput
{
    int width = 0;
    int height = 0;
    QByteArray rgba;
    PhotoEdgeGuide guide;
};

// The working size of a photo of `size`: the long edge at most 1200 pixels, never enlarged.
QSize photoEdgeWorkingSize(QSize size);

// The edge fit on working pixels; none when no clear edge lies along the marked segment. Pure.
std::optional<PhotoEdgeGuide> fitPhotoEdge(const PhotoEdgeInput &input);
