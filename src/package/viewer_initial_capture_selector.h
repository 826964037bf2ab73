#pragma once

#include "src/package/viewer_models.h"

#include <QSet>

#include <optional>

// The capture to show first in a freshly opened project: the earliest hub of photo links, floor
// plans before photos, hubs that nothing links to before linked ones; else the first capture.
std::optional<ViewerCapture> selectInitialProjectCapture(const QList<ViewerCapture> &captures);

// The capture that gives an overview of one floor level (none matches captures without a level),
// leaving out the excluded capture ids.
std::optional<ViewerCapture> selectFloorLevelOverviewCapture(const QList<ViewerCapture> &captures,
                                                             const std::optional<QString> &floorLevelId,
                                                             const QSet<QString> &excludedCaptureIds);
