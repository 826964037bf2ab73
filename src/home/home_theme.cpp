/*
 * Takes a snapshot of the application theme by value, replacing unset container and variant
 * colours with their base colour, so a copy that is kept does not follow a later theme change.
 */
#include "src/home/home_theme.h"

#include "theme/viewer_ovrik_style.h"

namespace {

QColor either(const QColor &value, const QColor &fallback)
{
    return value.isValid() ? value : fallback;
}

} // namespace

HomeTheme HomeTheme::current()
{
    const PelvarThemeData &theme = viewerOvrikTheme();
    const PelvarColorScheme &scheme = theme.colorScheme;
    HomeTheme result;
    // The primary, surface and on-surface colours are taken as they are: the others fall back to
    // them, and they have no fallback of their own.
    result.primary = scheme.primary;
    result.primaryContainer = either(scheme.primaryContainer, scheme.primary);
    result.surface = scheme.surface;
    result.onSurface = scheme.onSurface;
    result.onSurfaceVariant = either(scheme.onSurfaceVariant, scheme.onSurface);
    result.surfaceContainerLow = either(scheme.surfaceContainerLow, scheme.surface);
    result.surfaceContainerHighest = either(scheme.surfaceContainerHighest, scheme.surface);
    // The fallback sets only the font size; the rest keeps the defaults of PelvarTextStyle.
    result.titleLarge = theme.textTheme.titleLarge.value_or(PelvarTextStyle { .fontSize = 22 });
    result.bodyMedium = theme.textTheme.bodyMedium.value_or(PelvarTextStyle { .fontSize = 14 });
    result.bodySmall = theme.textTheme.bodySmall.value_or(PelvarTextStyle { .fontSize = 12 });
    return result;
}
