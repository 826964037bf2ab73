#pragma once

#include <QList>
#include <QPointer>
#include <QString>

class QApplication;
class QWidget;

// Keyboard use of every screen, in one place for the whole application. UI thread.
//
// Tab order: the stops of a scope (a dialog, else the window) follow the screen. Inside every widget its
// children are blocks taken in reading order (rows from top to bottom, left to right inside a row), each
// walked whole before the next, so that a bar, a panel, a rail or a table cell keeps its stops together.
// The focus chain is linked in that order each time Tab or Backtab is pressed, so the widgets' own Tab
// handling still applies. Tab from a focused widget that is no stop goes on from where it lies. A scroll
// area whose content holds stops is no stop itself, and passes a focus handed on along the
// chain (Qt does so when the focused widget hides) on to that content.
//
// Focus indicator: after a key press (until the next pointer press), a widget that takes the focus shows a
// two-tone ring (the scheme's primary outside, its surface inside) along its edge, so that one of the two
// keeps 3:1 against any ground.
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
// Focuses `scope`'s initial stop (see viewerInitialFocus), else `scope` itself. When that is only one of
// `last`, a scroll area or `scope` (its own stops are still to come, as while a page loads), the focus
// goes to the first own stop that is shown or enabled later, unless it has left that place meanwhile.
void focusViewerInitialStop(QWidget *scope, const QList<QWidget *> &last = {});

// The key a rebuild finds a field again by: the widget's "viewerFocusKey" property when set (a key that
// stays while the shown value changes), else its object name.
void setViewerFocusKey(QWidget *widget, const QString &key);
QString viewerFocusKey(const QWidget *widget);

// Keeps the keyboard focus in `region` while content inside it is replaced. Made before the old content
// goes, it moves a focus inside `region` onto `region` itself, so that hiding the old content does not pass
// the focus on along the Tab chain; when it ends, the focus goes to the visible widget inside `region` with
// the focus key the focused one had (scrolled into view), else it stays on `region` (which is no Tab stop:
// the next Tab goes on from where it lies on the screen) and gives it back as soon as a widget with that key
// inside `region` is shown or enabled again (a widget disabled while a publish runs, a row built after a
// reload), as long as the focus has not moved meanwhile. Also keeps the focus on a widget that the rebuild
// only disables. Does nothing when the focus is elsewhere. UI thread.
class ViewerFocusKeeper
{
public:
    // `holdFirst` false: for an update that mostly leaves the focused widget as it is, the focus moves only
    // when that widget lost it meanwhile (hidden, disabled, deleted).
    explicit ViewerFocusKeeper(QWidget *region, bool holdFirst = true);
    ~ViewerFocusKeeper();
    ViewerFocusKeeper(const ViewerFocusKeeper &) = delete;
    ViewerFocusKeeper &operator=(const ViewerFocusKeeper &) = delete;

private:
    QPointer<QWidget> m_region;
    // The focused widget, while it keeps the focus through the update.
    QPointer<QWidget> m_focused;
    QString m_key;
    bool m_held = false;
};

// Whether the keyboard is in use: a key was pressed since the last pointer press. Widgets that draw their
// own focus indicator show it on a focus that arrives while it is.
bool viewerKeyboardInUse();

// The widget that shows the focus ring now, or none.
QWidget *viewerFocusRingTarget();

// Installs the Tab order, the focus indicator and Return on `app`. Idempotent.
void installViewerKeyboardFocus(QApplication &app);
