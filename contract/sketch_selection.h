#pragma once

#include "contract/enum_names.h"

#include <QHashFunctions>

// Which list of a measurement document an element lies in: lines, areas, textNotes, markers.
enum class SketchElementKind { line, area, text, marker };
template <> struct EnumNames<SketchElementKind>
{
    static constexpr std::array<std::string_view, 4> names { "line", "area", "text", "marker" };
};

// One element of a document, named by its list and its 0-based index in that list. The index is
// checked against a document only where one is at hand; equal when kind and index are equal.
struct SketchSelection
{
    SketchElementKind kind = SketchElementKind::line;
    int index = 0;

    bool matches(SketchElementKind otherKind, qsizetype otherIndex) const
    {
        return kind == otherKind && index == otherIndex;
    }

    friend bool operator==(const SketchSelection &, const SketchSelection &) = default;
};

inline size_t qHash(const SketchSelection &selection, size_t seed = 0) noexcept
{
    return qHashMulti(seed, static_cast<int>(selection.kind), selection.index);
}
