#pragma once

// Tells a widget which band of it the nearest scroll area shows (the window when there is none), and
// calls back whenever that band may have changed: the widget shown, moved or resized; an ancestor up to
// the scroll area shown or moved (scrolling moves the scroll area's widget, content above the widget
// moves its section); the viewport resized (after the resize settles). Lists that build only what is in
// view share it. The watcher is a child of the widget. UI thread.

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class ViewerInViewWatcher : public QObject
{
    Q_OBJECT

public:
    struct Band
    {
        int top = 0;
        int bottom = 0;
        bool isEmpty() const { return bottom <= top; }
        int height() const { return bottom - top; }
    };

    ViewerInViewWatcher(QWidget *target, std::function<void()> onChange);

    // The band of the target in view, in the target's coordinates, unclipped to its rectangle; empty
    // while the target is hidden.
    Band band() const;
    // The band grown by its own height above and below: what a list builds ahead of scrolling.
    Band bandWithScreenMargin() const;
    // The viewport of the scroll area found (none when the target is not inside one).
    QWidget *viewport() const { return m_viewport; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void attach();

    QWidget *m_target;
    std::function<void()> m_onChange;
    QPointer<QWidget> m_viewport;
    QList<QPointer<QWidget>> m_watched;
    bool m_resizePending = false;
};
