#pragma once

// Values the theme structure leaves to the toolkit: the defaults of the component generation the
// themes are written for. The style sheet and the style both use them.
namespace viewer_ovrik_defaults {

inline constexpr double disabledOpacity = 0.38;
inline constexpr double hoverOpacity = 0.08;
inline constexpr double pressedOpacity = 0.10;
inline constexpr double menuItemHeight = 48;
inline constexpr double menuItemHorizontalPadding = 12;
inline constexpr double tabHeight = 46;
inline constexpr double tabIndicatorWeight = 3;
inline constexpr double tabLabelPadding = 16;
inline constexpr double iconButtonPadding = 8;
inline constexpr int iconButtonIconSize = 24;
inline constexpr double tooltipHorizontalPadding = 8;
inline constexpr double tooltipVerticalPadding = 4;
inline constexpr int checkBoxSize = 18;
inline constexpr double checkBoxRadius = 2;
inline constexpr int radioSize = 20;
// The desktop scroll bar: a thin rounded thumb on a faint track, without arrow buttons.
inline constexpr double scrollBarThickness = 8;
inline constexpr double scrollThumbMinimum = 32;
inline constexpr double scrollTrackOpacity = 0.08;
inline constexpr double scrollThumbOpacity = 0.38;
inline constexpr double scrollThumbHoverOpacity = 0.56;

} // namespace viewer_ovrik_defaults
