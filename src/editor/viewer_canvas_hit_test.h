#pragma once

#include "contract/measurement_document.h"
#include "src/editor/viewer_edit_drag_target.h"

#include <QList>
#include <QPointF>
#include <QSet>
#include <QSizeF>

#include <optional>

// The canvas's hit tests, by geometry in source space (display units). Tolerances are fixed on
// screen: the callers pass radii already divided by the view scale.

// Hit radii on screen, in logical pixels.
inline constexpr double kViewerLinePickRadius = 14;
inline constexpr double kViewerEditHitRadius = 15;
inline constexpr double kViewerHandleHitFactor = 1.35;
inline constexpr double kViewerMarkerHitFactor = 1.8;
inline constexpr double kViewerTextHitFactor = 2.2;
inline constexpr double kViewerPhotoLinkMinimumRadius = 18;
// A marker's outer radius in the painter's units.
inline constexpr double kViewerMarkerOuterRadius = 17;

// Distance to the segment a–b (the parameter clamped to 0..1); a zero-length segment measures to a.
double viewerDistanceToSegment(QPointF point, QPointF a, QPointF b);

// Distance to a line: to its segment, and for a line with both dimension anchors also to its two
// extension lines (start anchor–start, end anchor–end), whichever is least.
double viewerDistanceToLineGeometry(QPointF point, const MeasurementLine &line, QSizeF displaySize);

// Even-odd rule: an edge counts when exactly one of its ends lies below the point (greater y) and
// the point lies left of the edge at the point's height.
bool viewerPointInPolygon(QPointF point, const QList<QPointF> &polygon);

// View-mode line pick: the nearest drawn line within `radius` of `point`; the earlier line wins a
// tie. Skips lines not visible, on a missing or hidden layer, or hidden in the view.
std::optional<int> viewerLineIndexAt(QPointF point, double radius, QSizeF displaySize, const MeasurementDocument &drawn,
    const QSet<QString> &hiddenLineIds);

// The editor's hit test with base tolerance `tolerance`: elements of the working document, layer
// visibility from the drawn document (a missing layer counts as hidden). Lines (start handle, end
// handle, body), then markers, text notes, areas (first vertex within reach, else inside); within a
// kind the last element wins.
std::optional<ViewerEditDragTarget> viewerEditHitAt(QPointF point, double tolerance, QSizeF displaySize,
    const MeasurementDocument &working, const MeasurementDocument &drawn);

// Which photo-link markers may open: the shown capture's id and the set of captures a link may open
// (none: every target).
struct ViewerPhotoLinkRules
{
    QString captureId;
    std::optional<QSet<QString>> existingCaptureIds;
};

// Whether the marker is a photo link that may open: symbol photoLink, a target that is not blank,
// not the shown capture and among the existing captures when they are given.
bool viewerIsOpenablePhotoLink(const SketchMarker &marker, const ViewerPhotoLinkRules &rules);

// Whether the marker's layer in the drawn document exists, is visible and is not transparent.
bool viewerMarkerLayerShows(const SketchMarker &marker, const MeasurementDocument &drawn);

// The index of the last openable photo-link marker on a showing layer whose centre lies within
// `radius` of `point`.
std::optional<int> viewerPhotoLinkAt(QPointF point, double radius, QSizeF displaySize, const MeasurementDocument &drawn,
    const ViewerPhotoLinkRules &rules);
