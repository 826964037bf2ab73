#pragma once

#include <optional>

// Whether top-level windows (menus, pop-ups, tooltips) can show translucent pixels: on X11 only while a
// compositing manager runs; without one their transparent corners come out black. Elsewhere true.
// Asked once and remembered. UI thread.
bool viewerTranslucentWindowsSupported();

// Replaces the answer (none asks the platform again); for tests.
void setViewerTranslucentWindowsOverride(std::optional<bool> supported);
