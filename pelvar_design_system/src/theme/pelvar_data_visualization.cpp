/*
 * Builds the chart colours of a colour mode from constant tables and blends two chart themes into
 * one in between. The mode's numeric value picks one column, the same in each table, so the
 * colours of a theme always belong together. Line widths, marker size and bar radius have no
 * table: forMode leaves them at the struct's defaults, while lerp interpolates them like the
 * colours.
 */
#include "pelvar_design_system/src/theme/pelvar_data_visualization.h"

namespace {

// Columns: light, dark, highContrastLight, highContrastDark.
constexpr std::array<std::array<quint32, 4>, 8> seriesValues{{
    {0xFF4858E6, 0xFFA8B3FF, 0xFF29327D, 0xFFE4E8FF},
    {0xFF944A16, 0xFFF5C06E, 0xFF63331A, 0xFFFDEED2},
    {0xFF0B6662, 0xFF62DCD0, 0xFF0D4442, 0xFFCFF9F4},
    {0xFFBE2D60, 0xFFF99EBB, 0xFF702340, 0xFFFFE4EC},
    {0xFF285AC8, 0xFF9BBEFF, 0xFF203768, 0xFFE0EBFF},
    {0xFF146B4E, 0xFF78DFB2, 0xFF124636, 0xFFD5F8E5},
    {0xFF7E3CC2, 0xFFCFACFF, 0xFF472566, 0xFFF2E7FF},
    {0xFFA8352D, 0xFFFBA99D, 0xFF742E2A, 0xFFFFE6E1},
}};
// Same column order as seriesValues. The high-contrast columns swap the two standard greys:
// highContrastLight takes the dark one, highContrastDark the light one.
constexpr std::array<quint32, 4> gridValues{0xFFC5CCD9, 0xFF394150, 0xFF394150, 0xFFC5CCD9};
constexpr std::array<quint32, 4> axisValues{0xFF4F596A, 0xFFC5CCD9, 0xFF000000, 0xFFFFFFFF};
constexpr std::array<quint32, 4> labelValues{0xFF181C24, 0xFFEEF1F7, 0xFF000000, 0xFFFFFFFF};

} // namespace

PelvarDataVisualizationTheme PelvarDataVisualizationTheme::forMode(PelvarColorMode mode)
{
    // The mode must convert to 0 through 3 in the column order of the tables, since operator[]
    // checks no bounds. With column 2, series[0] becomes 0xFF29327D and the axis 0xFF000000.
    const auto column = static_cast<std::size_t>(mode);
    PelvarDataVisualizationTheme theme;
    for (std::size_t i = 0; i < theme.series.size(); ++i)
        theme.series[i] = pelvarArgb(seriesValues[i][column]);
    theme.gridColor = pelvarArgb(gridValues[column]);
    theme.axisColor = pelvarArgb(axisValues[column]);
    theme.labelColor = pelvarArgb(labelValues[column]);
    theme.highContrast = isHighContrast(mode);
    return theme;
}

PelvarDataVisualizationTheme PelvarDataVisualizationTheme::lerp(
    const PelvarDataVisualizationTheme *other, double t) const
{
    if (!other)
        return *this;
    PelvarDataVisualizationTheme result;
    for (std::size_t i = 0; i < series.size(); ++i)
        result.series[i] = lerpColor(series[i], other->series[i], t);
    result.gridColor = lerpColor(gridColor, other->gridColor, t);
    result.axisColor = lerpColor(axisColor, other->axisColor, t);
    result.labelColor = lerpColor(labelColor, other->labelColor, t);
    result.lineWidth = lerpDouble(lineWidth, other->lineWidth, t);
    result.emphasisLineWidth = lerpDouble(emphasisLineWidth, other->emphasisLineWidth, t);
    result.gridLineWidth = lerpDouble(gridLineWidth, other->gridLineWidth, t);
    result.markerSize = lerpDouble(markerSize, other->markerSize, t);
    result.barRadius = lerpDouble(barRadius, other->barRadius, t);
    // A flag has no value in between, so it switches over at the halfway point.
    result.highContrast = t >= 0.5 ? other->highContrast : highContrast;
    return result;
}
