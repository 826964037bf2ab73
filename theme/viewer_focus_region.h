#pragma once

class QWidget;

// Marks `container` as one that rebuilds or hides its children (a rail, a panel, a list of cards, a
// dialog's pages). When the focused widget inside it is hidden or disabled by anything but the user (a
// rebuild, a publish, a busy phase), the focus does not go on along the Tab chain: the nearest shown
// container around it holds the focus, and gives it back to the shown, enabled widget with the same focus
// key (see viewerFocusKey) as soon as there is one again. A ViewerFocusKeeper's region is such a container.
// UI thread.
void markViewerFocusRegion(QWidget *container);

// Marks `part` as a question shown inline on behalf of the control that had the focus when it appeared (a
// confirmation row): when it goes while the focus is inside it, the focus goes back to that control, or to
// the control its region held the focus for, as from a dialog drawn in the window. UI thread.
void markViewerFocusQuestion(QWidget *part);
