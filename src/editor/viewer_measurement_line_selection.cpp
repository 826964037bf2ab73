/*
 * Works out the next selection after a line click, without changing the page itself. A click
 * beside every line, one on a hidden line and one on a visible line are answered in that order.
 */
#include "src/editor/viewer_measurement_line_selection.h"

ViewerLineSelectionResult selectMeasurementLine(const MeasurementDocument &document,
    const std::optional<QSet<QString>> &visibleLayerIds, const QSet<QString> &hiddenLineIds,
    const ViewerLineSelectionState &current, std::optional<int> lineIndex, bool additive)
{
    // Starting from the current state means that an additive click beside every line changes
    // nothing.
    ViewerLineSelectionResult result { .state = current };
    if (!lineIndex || *lineIndex < 0 || *lineIndex >= document.lines.size()) {
        // A click beside every line.
        if (!additive)
            result.state = {};
        return result;
    }

    const int index = *lineIndex;
    const MeasurementLine &line = document.lines.at(index);
    // Without a set of visible layers, no line counts as shown.
    const bool layerShown = visibleLayerIds && visibleLayerIds->contains(line.layerId);
    if (!layerShown || hiddenLineIds.contains(line.id)) {
        // Only the selected element is dropped; the highlighted indices stay.
        result.state.selection.reset();
        return result;
    }

    // remove() returns false for an absent index, so one call both tests and toggles: with {2, 5},
    // an additive click on 5 leaves {2}, and another restores it.
    QSet<int> &indices = result.state.selectedLineIndices;
    if (!additive)
        indices = { index };
    else if (!indices.remove(index))
        indices.insert(index);

    if (indices.isEmpty()) {
        result.state.selection.reset();
        return result;
    }
    // The clicked line is selected, also when the click took it out of the highlighted set.
    result.state.selection = SketchSelection { SketchElementKind::line, index };
    if (indices.size() == 1) {
        result.status = QStringLiteral("Izbrana meritev: ") + line.formattedValue() + QStringLiteral(".");
        result.focusLineIndex = *indices.cbegin();
    } else {
        result.status = QStringLiteral("Izbrane črte: %1.").arg(indices.size());
    }
    return result;
}
