#pragma once

#include "contract/measurement_document.h"

#include <QString>

#include <utility>

// Geometry of the measurement document's lines and areas, and the text of a value in its unit.
// The operations declared on the records (NormalizedPoint::clamped, MeasurementLine's endpoint
// moves and value texts, SketchArea's measures) are implemented with these.

// The start and end of a dimension line parallel to `directionRadians` at `offsetPixels` along the
// normal (-sin, cos), both in pixel space (a normalized point (x, y) is (x * width, y * height)).
// The line runs from the foot of the start anchor towards the foot of the end anchor; the offset is
// pulled in so that both feet fit in the image, and the end is shortened rather than leave it.
// Sizes below 1 count as 1.
std::pair<NormalizedPoint, NormalizedPoint> projectAlignedDimension(NormalizedPoint endAnchor,
    NormalizedPoint startAnchor, double directionRadians, double imageWidth, double offsetPixels, double imageHeight);

namespace MeasurementUnitLabel {

// `valueMm` in `unit`: whole millimetres; centimetres with one decimal and metres with two unless
// the value is whole; an exact half rounds away from zero. With `includeUnit`, " mm", " cm" or " m".
QString format(MeasurementUnit unit, double valueMm, bool includeUnit = true);

} // namespace MeasurementUnitLabel
