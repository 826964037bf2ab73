#pragma once

#include "pelvar_design_system/src/theme/pelvar_colors.h"
#include "pelvar_design_system/src/theme/pelvar_typography.h"

#include <QColor>
#include <QFont>

// The theme values the home screen reads, each with its fall-back where the scheme leaves it unset.
struct HomeTheme
{
    QColor primary;
    QColor primaryContainer;
    QColor surface;
    QColor onSurface;
    QColor onSurfaceVariant;
    QColor surfaceContainerLow;
    QColor surfaceContainerHighest;
    PelvarTextStyle titleLarge;
    PelvarTextStyle bodyMedium;
    PelvarTextStyle bodySmall;

    // From the application's theme (viewerOvrikTheme()).
    static HomeTheme current();
};

// The colour of a favourite's star.
inline constexpr QColor kHomeFavoriteColor = pelvarArgb(0xFFD99A42);
