#pragma once

#include "contract/enum_names.h"

// The kinds of selectable sketch elements; each stands for one list of the measurement document:
// lines, areas, textNotes, markers.
enum class SketchElementKind { line, area, text, marker };
template <>
struct EnumNames<SketchElementKind>
{
    static constexpr std::array<std::string_view, 4> names{"line", "area", "text", "marker"};
};

// One selected sketch element: a kind and a 0-based index into the document's list of that kind.
// It is valid only while the index lies inside that list; users of a selection ignore one that
// matches nothing. There is deliberately no equality: code that compares selections compares kind
// and index.
struct SketchSelection
{
    SketchElementKind kind = SketchElementKind::line;
    int index = 0;

    bool matches(SketchElementKind otherKind, qsizetype otherIndex) const
    {
        return kind == otherKind && index == otherIndex;
    }
};
