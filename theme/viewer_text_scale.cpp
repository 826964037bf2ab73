/*
 * Returns either a forced scale, kept in one static optional, or one measured afresh on each call
 * from the application font and the theme; neither goes below 1.
 */
#include "theme/viewer_text_scale.h"

#include "theme/viewer_ovrik_style.h"

#include <QApplication>
#include <QFont>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace {
std::optional<double> &textScaleOverride()
{
    static std::optional<double> value;
    return value;
}
} // namespace

void setViewerTextScaleOverride(std::optional<double> scale)
{
    textScaleOverride() = scale;
}

double viewerTextScale()
{
    if (const std::optional<double> &forced = textScaleOverride())
        return std::max(1.0, *forced);
    const PelvarThemeData &theme = viewerOvrikTheme();
    const double base = theme.textTheme.bodyMedium ? theme.textTheme.bodyMedium->fontSize : 13.0;
    const QFont font = QApplication::font();
    double pixels = font.pixelSize();
    if (pixels <= 0) {
        const QScreen *screen = QGuiApplication::primaryScreen();
        const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
        // A font set in points has no pixel size, so it is converted: 12 points at 96 dpi are 16
        // pixels, about 1.23 over a base of 13.
        pixels = font.pointSizeF() * dpi / 72.0;
    }
    if (!(base > 0) || !(pixels > 0))
        return 1.0;
    return std::max(1.0, pixels / base);
}
