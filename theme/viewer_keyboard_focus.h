#pragma once

#include <QList>

class QApplication;
class QWidget;

// Keyboard use of every screen, in one place for the whole application. UI thread.
//
// Tab order: the stops of a scope (a dialog, else the window) follow the screen. Inside every widget its
// children are blocks taken in reading order (rows from top to bottom, left to right inside a row), each
// walked whole before the next, so that a bar, a panel, a rail or a table cell keeps its stops together.
// The focus chain is linked in that order each time Tab or Backtab is pressed, so the widgets' own Tab
// handling still applies.
//
// Focus indicator: a widget that takes the focus from the keyboard shows a two-tone ring (the scheme's
// primary outside, its surface inside) along its edge, so that one of the two keeps 3:1 against any ground.
// Text fields show their own focused border and are left alone, as are widgets marked as drawing their own.
//
// Return and Enter click a focused button (push or tool button, tile, section header) as Space does;
// check boxes and radio buttons, and a dialog's push buttons, keep Qt's own handling.

// Marks `widget` as drawing its own keyboard focus indicator.
void markViewerOwnFocusIndicator(QWidget *widget);

// The Tab stops inside `scope` in screen order (visible, enabled widgets that take Tab focus, none inside a
// dialog or window nested in `scope`).
QList<QWidget *> viewerTabStops(QWidget *scope);
// Links the focus chain of `scope`'s stops in screen order.
void applyViewerTabOrder(QWidget *scope);
// The stop a dialog opens with: its first text field, else its default push button, else its first stop
// that is not one of `last` (a close button), else the first of `last` that is a stop. None when `scope`
// has no stop.
QWidget *viewerInitialFocus(QWidget *scope, const QList<QWidget *> &last = {});

// The widget that shows the focus ring now, or none.
QWidget *viewerFocusRingTarget();

// Installs the Tab order, the focus indicator and Return on `app`. Idempotent.
void installViewerKeyboardFocus(QApplication &app);
