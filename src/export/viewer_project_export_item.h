#pragma once

#include "contract/zorvel_capture.h"
#include "src/package/viewer_models.h"

#include <QSet>
#include <QString>

// One capture to export, built by the page: the file to read (for a capture with an unsaved
// corrected photo, the corrected file), the capture record whose document is the one to draw (the
// edited document with the view's layer visibility), and the ids of the lines hidden in the view.
struct ViewerProjectExportItem
{
    ViewerCapture viewerCapture;
    ZorvelCapture capture;
    QSet<QString> hiddenLineIds;
};
