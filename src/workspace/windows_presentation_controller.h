#pragma once

#include <QWidget>

// The window host's window channel: on Linux the top-level Qt window is the host.
namespace WindowsPresentationController {

inline constexpr const char *kWindowChannel = "com.merovan.zorvel_viewer/window";

// Sets the window title to "Zorvel Viewer"; a missing window is ignored.
void setWindowTitle(QWidget *window);
// Presentation mode is the window in full screen; leaving it restores the window's previous state.
void setEnabled(QWidget *window, bool enabled);

} // namespace WindowsPresentationController
