#pragma once

#include "contract/measurement_document.h"
#include "contract/sketch_selection.h"

#include <QSet>
#include <QString>

#include <optional>

// The page's view-mode line selection: the selected element and the highlighted line indices.
struct ViewerLineSelectionState
{
    std::optional<SketchSelection> selection;
    QSet<int> selectedLineIndices;

    friend bool operator==(const ViewerLineSelectionState &, const ViewerLineSelectionState &) = default;
};

// What a line click in view mode gives the page.
struct ViewerLineSelectionResult
{
    ViewerLineSelectionState state;
    // The new status line (not an error); none leaves the status as it is.
    std::optional<QString> status;
    // The line to zoom to after the frame, when exactly one line is still highlighted then.
    std::optional<int> focusLineIndex;
};

// The answer to a line click (`lineIndex`, none for a click beside every line; `additive` with Control)
// on `document`: the working document of the capture's edit controller, else the stored one.
// `visibleLayerIds` is the capture's shown-layer set (none: the capture has no entry and shows no layer);
// `hiddenLineIds` the lines hidden in the view. Pure.
ViewerLineSelectionResult selectMeasurementLine(const MeasurementDocument &document,
    const std::optional<QSet<QString>> &visibleLayerIds, const QSet<QString> &hiddenLineIds,
    const ViewerLineSelectionState &current, std::optional<int> lineIndex, bool additive);
