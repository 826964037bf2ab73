#pragma once

class QApplication;

// Keeps the keyboard focus on a control in every window of the application, also in containers no one
// marked as a focus region and in windows that are not active. It sees every focus change, and every
// hide, disable and deletion of the control that last had the focus in a window (where Qt hands the
// focus on along the chain, or drops it, unseen while the window is inactive), and then:
// - while a dialog drawn in the window is shown, the focus never leaves it (back to the control inside
//   it that had the focus last, else its first stop);
// - the focus never stays on nothing, on a hidden or disabled widget, or on a container that takes no
//   focus and holds it for no control: it goes back to the control with the same focus key, else to the
//   nearest stop of the smallest container around the lost control that still holds one (the next in
//   the chain after its place), and comes back to that key when a control with it shows or is enabled
//   while the focus has stayed there.
// The per-container keepers (focus regions, ViewerFocusKeeper) act first; this one only mends what they
// leave. UI thread.
void installViewerApplicationFocusKeeper(QApplication &app);
