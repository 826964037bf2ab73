/*
 * Keeps track of which vertical slice of a target widget is in view by filtering events on the
 * target and on its ancestors up to the nearest scroll viewport. attach() builds that chain,
 * eventFilter() turns moves, shows and resizes into the callback, and band() computes the slice
 * afresh when asked. No event is consumed.
 */
#include "theme/viewer_in_view_watcher.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QTimer>

ViewerInViewWatcher::ViewerInViewWatcher(QWidget *target, std::function<void()> onChange)
    : QObject(target)
    , m_target(target)
    , m_onChange(std::move(onChange))
{
    m_target->installEventFilter(this);
    attach();
}

void ViewerInViewWatcher::attach()
{
    // Filters of the former chain come off first; an ancestor deleted meanwhile is already null
    // here.
    for (const QPointer<QWidget> &widget : std::as_const(m_watched)) {
        if (widget)
            widget->removeEventFilter(this);
    }
    m_watched.clear();
    m_viewport = nullptr;
    // Every ancestor up to the nearest scroll area's viewport (or the window): moving any of them moves
    // the target in view.
    for (QWidget *widget = m_target->parentWidget(); widget; widget = widget->parentWidget()) {
        widget->installEventFilter(this);
        m_watched.append(widget);
        auto *scroller = qobject_cast<QAbstractScrollArea *>(widget->parentWidget());
        if (scroller && scroller->viewport() == widget) {
            m_viewport = widget;
            return;
        }
    }
}

ViewerInViewWatcher::Band ViewerInViewWatcher::band() const
{
    if (!m_target->isVisible())
        return {};
    QWidget *outer = m_viewport ? m_viewport.data() : m_target->window();
    // With the target's top 300 above that of a 500 high viewport, mapTo gives -300 and the band
    // is 300 to 800.
    const int top = -m_target->mapTo(outer, QPoint(0, 0)).y();
    return { top, top + outer->height() };
}

ViewerInViewWatcher::Band ViewerInViewWatcher::bandWithScreenMargin() const
{
    Band shown = band();
    if (shown.isEmpty())
        return shown;
    // The margin may pass the target's edges: 300 to 800 becomes -200 to 1300.
    const int screen = shown.height();
    return { shown.top - screen, shown.bottom + screen };
}

bool ViewerInViewWatcher::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (watched == m_target) {
        // On Show the chain is rebuilt before the callback, so band() called there measures
        // against the current viewport.
        if (type == QEvent::ParentChange || type == QEvent::Show)
            attach();
        if (type == QEvent::Show || type == QEvent::Move || type == QEvent::Resize)
            m_onChange();
        return false;
    }
    const bool outer = watched == (m_viewport ? m_viewport.data() : m_target->window());
    if (outer && type == QEvent::Resize) {
        // The scroll area lays its widget out after its viewport: look once that has happened.
        if (!m_resizePending) {
            // Resizes arriving before the timer fires share one callback.
            m_resizePending = true;
            QTimer::singleShot(0, this, [this] {
                m_resizePending = false;
                m_onChange();
            });
        }
    } else if (type == QEvent::Move || type == QEvent::Show) {
        m_onChange();
    } else if (type == QEvent::ParentChange) {
        QTimer::singleShot(0, this, [this] { attach(); });
    }
    return false;
}
