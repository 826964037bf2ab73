#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

// Where the main window opens. Nothing of it is kept between runs: the per-computer settings hold no
// window size or position.
struct ViewerWindowPlacement
{
    // The window's own area, without the frame a window manager draws around it; of a maximised window,
    // the area it has when the user restores it, so that its frame lies inside the available area.
    QRect geometry;
    // Filling the available area: the window manager fits its frame into that area too.
    bool maximized = false;

    bool operator==(const ViewerWindowPlacement &) const = default;
};

// The room a window manager's frame (title bar, borders) may take around a window.
inline constexpr QMargins viewerWindowFrameAllowance { 8, 40, 8, 8 };

// The preferred size centred in the screen's available area when it fits there with `frame` around
// it; otherwise maximised, restored to the available area less `frame`.
ViewerWindowPlacement viewerWindowPlacement(const QRect &available, const QSize &preferred, const QMargins &frame);

// Shows `window` on its screen as viewerWindowPlacement places it (its preferred size `preferred`); without a
// window manager, a maximised one fills the available area itself. UI thread.
void showViewerWindow(QWidget *window, const QSize &preferred);
