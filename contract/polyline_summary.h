#pragma once

#include "contract/measurement_document.h"

#include <optional>

// The chain (polyline) of measured lines joined by shared node ids that one line belongs to.
struct SketchPolylineSummary
{
    // Lines in the chain, at least 2.
    int segmentCount = 0;
    // Lines of the chain that have a value.
    int measuredCount = 0;
    // The chain is one closed loop.
    bool closed = false;
    // Sum of the chain's values; none when no line is measured.
    std::optional<double> totalMm;
    // Estimated enclosed area, from the median millimetres per normalized unit of the measured
    // lines; only for a closed, fully measured chain.
    std::optional<double> areaMm2;
};

// The summary of the chain holding `document.lines[lineIndex]`; none when the index is out of
// range, the line is an orthogonal dimension or lacks a node id, or it is linked to no other line.
// Reads every line of the document, whatever its layer or visibility.
std::optional<SketchPolylineSummary> polylineSummaryForLine(const MeasurementDocument &document, qsizetype lineIndex);
