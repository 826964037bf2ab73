#pragma once

#include <QtGlobal>

// Text lengths the edit controller accepts for new and edited elements.
namespace viewer_edit_limits {

inline constexpr qsizetype kMaxTextLength = 120;
inline constexpr qsizetype kMaxMarkerLabelLength = 50;
inline constexpr qsizetype kMaxMarkerNoteLength = 800;

} // namespace viewer_edit_limits
