#pragma once

#include "contract/sketch_selection.h"

#include <optional>

// What an editor drag moves, as the canvas's hit test found it.
struct ViewerEditDragTarget
{
    SketchSelection selection;
    // A line's start (true) or end (false); none moves the whole line.
    std::optional<bool> isStart;
    // The area point to move; none or out of range moves the whole area.
    std::optional<int> vertex;

    friend bool operator==(const ViewerEditDragTarget &, const ViewerEditDragTarget &) = default;
};
