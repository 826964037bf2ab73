/*
 * Derives the size, text style and border of input fields from theme data, filling in a fallback
 * wherever the theme leaves a value unset.
 */
#include "theme/viewer_ovrik_fields.h"

#include <algorithm>

namespace {

// The chevron of a drop-down or step button and the space on each side of it.
constexpr double fieldButtonExtent = 12;

} // namespace

ViewerOvrikFieldMetrics ViewerOvrikFieldMetrics::of(
    const PelvarInputDecorationTheme &input, const PelvarTextStyle &text)
{
    ViewerOvrikFieldMetrics metrics;
    metrics.padding = input.contentPadding;
    // Padding of 12 above and below a 24-high line gives 48; a minimum of 56 raises the height to
    // 56, and an unset minimum counts as 0.
    const double natural = input.contentPadding.top + input.contentPadding.bottom + text.lineHeight();
    metrics.height = std::max(input.minimumHeight.value_or(0), natural);
    metrics.radius = input.borderRadius;
    // Right padding of 16 gives a button 28 wide.
    metrics.buttonWidth = input.contentPadding.right + fieldButtonExtent;
    return metrics;
}

PelvarTextStyle viewerOvrikFieldTextStyle(const PelvarThemeData &theme)
{
    if (theme.textTheme.bodyLarge)
        return *theme.textTheme.bodyLarge;
    return theme.textTheme.bodyMedium.value_or(PelvarTextStyle{});
}

std::optional<PelvarBorderSide> viewerOvrikFieldBorder(
    const PelvarInputDecorationTheme &input, ViewerOvrikFieldState state)
{
    const std::optional<PelvarBorderSide> *side = nullptr;
    switch (state) {
    case ViewerOvrikFieldState::enabled:
        side = &input.enabledBorder;
        break;
    case ViewerOvrikFieldState::focused:
        side = &input.focusedBorder;
        break;
    case ViewerOvrikFieldState::disabled:
        side = &input.disabledBorder;
        break;
    case ViewerOvrikFieldState::error:
        side = &input.errorBorder;
        break;
    case ViewerOvrikFieldState::focusedError:
        side = &input.focusedErrorBorder;
        break;
    }
    // An unset state falls back straight to the general border, not to another state's:
    // focusedError does not try errorBorder first.
    return side && *side ? *side : input.border;
}
