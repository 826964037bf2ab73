#pragma once

#include "contract/zorvel_capture.h"

#include <QString>

// Names given to captures that a floor plan brings into a project.

inline constexpr int maxFloorPlanPhotoNameLength = 80;

// The first `maxLength` UTF-16 units of `text`, without a high surrogate left alone at the end.
QString cutToLength(const QString &text, int maxLength);

// The photo name of an imported floor plan: the file name without its last extension, trimmed; "Tloris"
// when nothing remains; at most 80 characters.
QString floorPlanName(const QString &fileName);

// The name of a detail photo linked from a floor plan: the plan's display name, " · detajl " and the
// number of photo links the plan already has plus one, cut to its first 80 characters.
QString floorPlanDetailPhotoName(const QString &floorPlanDisplayName, int existingPhotoLinks);

// The same for a floor plan as currently edited: its display name and its photo-link markers.
QString floorPlanDetailPhotoName(const ZorvelCapture &floorPlan);
