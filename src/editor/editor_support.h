/*
 * Gives access to the theme, changes a colour's opacity and compares optional points.
 */
#pragma once

#include "contract/measurement_document.h"
#include "theme/viewer_ovrik_style.h"

#include <QColor>

#include <optional>

// Small helpers shared by the editor's widgets and painters.
namespace editor_support {

inline const PelvarThemeData &theme()
{
    return viewerOvrikTheme();
}

inline QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

inline bool sameOptionalPoint(const std::optional<NormalizedPoint> &a, const std::optional<NormalizedPoint> &b)
{
    // Two empty points are equal, an empty and a set one differ, and set points must match
    // exactly, without tolerance.
    return a.has_value() == b.has_value() && (!a || (a->x == b->x && a->y == b->y));
}

} // namespace editor_support
