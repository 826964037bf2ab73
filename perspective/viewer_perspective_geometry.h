#pragma once

#include "contract/measurement_document.h"
#include "contract/zorvel_capture.h"
#include "perspective/photo_edge_guide.h"

#include <QList>
#include <QSet>

#include <array>
#include <optional>

// The plane of one perspective correction: maps between the source photo and the plane's unit
// square, moves documents into the corrected photo and turns measured lines parallel to the plane's
// axes or to marked edges. Pure double code on immutable state: usable from any thread. Failures
// are FormatExceptions with user texts; a failed call never returns a partial document.
class ViewerPerspectiveGeometry
{
public:
    // Validates the correction (its FormatException passes) and solves both plane mappings.
    explicit ViewerPerspectiveGeometry(const PhotoPerspectiveCorrection &correction);

    // Every element moved into the corrected photo; lines lose their dimension anchors and the
    // orthogonal flag, areas their calibration.
    MeasurementDocument correctDocument(const MeasurementDocument &document) const;

    // Measured lines turned parallel to the plane's axes while they stay on the source photo.
    // Photo width and height are the source photo's pixels.
    MeasurementDocument alignDimensions(const MeasurementDocument &document, const QSet<QString> &hiddenLineIds,
        double photoHeight, double photoWidth, const std::optional<QString> &selectedLineId = std::nullopt) const;

    // Measured lines turned parallel to marked edges, guides in the order they were marked.
    static MeasurementDocument alignToEdgeGuides(const MeasurementDocument &document,
        const QList<PhotoEdgeGuide> &guides, const QSet<QString> &hiddenLineIds, double photoHeight, double photoWidth,
        const std::optional<QString> &selectedLineId = std::nullopt);

    // The plane coordinates (u, v) of a source-photo point, not clamped; and back.
    NormalizedPoint toPlane(NormalizedPoint point) const;
    NormalizedPoint toSource(NormalizedPoint point) const;

private:
    NormalizedPoint correctPoint(NormalizedPoint point) const;

    PhotoPerspectiveCorrection m_correction;
    std::array<double, 8> m_toPlane {};
    std::array<double, 8> m_toSource {};
};
