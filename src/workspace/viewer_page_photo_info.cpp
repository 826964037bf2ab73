// The photo information dialog of the shown capture.

#include "src/workspace/viewer_page.h"

void ZorvelViewerPageState::showPhotoInformation() {}

void ZorvelViewerPageState::focusAnnotation(const SketchSelection &, NormalizedPoint) {}
