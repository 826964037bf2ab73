#pragma once

#include "pelvar_design_system/src/theme/pelvar_colors.h"

#include <array>

// Colours and sizes for charts, per colour mode. Immutable values; UI thread.
struct PelvarDataVisualizationTheme
{
    std::array<QColor, 8> series;
    QColor gridColor;
    QColor axisColor;
    QColor labelColor;
    double lineWidth = 2;
    double emphasisLineWidth = 3;
    double gridLineWidth = 1;
    double markerSize = 8;
    double barRadius = 4;
    bool highContrast = false;

    static PelvarDataVisualizationTheme forMode(PelvarColorMode mode);

    // This instance when `other` is absent; else series item by item, colours and sizes interpolated,
    // and `highContrast` the other's from t ≥ 0.5.
    PelvarDataVisualizationTheme lerp(const PelvarDataVisualizationTheme *other, double t) const;

    bool operator==(const PelvarDataVisualizationTheme &) const = default;
};
