#pragma once

#include "contract/measurement_document.h"

// Cheap comparisons of documents and their elements, without serialising them.
//
// viewerSameFields: true only when every field of the two values is equal; a line's change history
// counts as equal only while both share one list (a copy does), so false may also mean "not known".
bool viewerSameFields(const MeasurementLine &a, const MeasurementLine &b);
bool viewerSameFields(const SketchArea &a, const SketchArea &b);
bool viewerSameFields(const SketchTextNote &a, const SketchTextNote &b);
bool viewerSameFields(const SketchMarker &a, const SketchMarker &b);
bool viewerSameFields(const SketchLayer &a, const SketchLayer &b);

// Whether two documents are saved alike, their revision and update time aside: exactly when their
// JSON forms without "revision" and "updatedAt" are equal. Elements equal in every field are not
// serialised; only the others are compared by their JSON.
bool viewerSameSavedContent(const MeasurementDocument &a, const MeasurementDocument &b);
