#pragma once

#include "contract/enum_names.h"
#include "contract/measurement_document.h"

// The direction a marked photo edge stands for.
enum class PhotoEdgeAxis { horizontal, vertical };
template <> struct EnumNames<PhotoEdgeAxis>
{
    static constexpr std::array<std::string_view, 2> names { "horizontal", "vertical" };
};

// A straight edge the user marked on the source photo, in normalized source-photo coordinates.
// Immutable value.
struct PhotoEdgeGuide
{
    PhotoEdgeAxis axis = PhotoEdgeAxis::horizontal;
    NormalizedPoint start;
    NormalizedPoint end;

    // Throws FormatException unless both points are valid and at least 0.02 apart.
    void validate() const;

    friend bool operator==(const PhotoEdgeGuide &a, const PhotoEdgeGuide &b)
    {
        return a.axis == b.axis && a.start.x == b.start.x && a.start.y == b.start.y && a.end.x == b.end.x
            && a.end.y == b.end.y;
    }
};
