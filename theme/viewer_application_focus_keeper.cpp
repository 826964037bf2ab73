#include "theme/viewer_application_focus_keeper.h"

#include "theme/viewer_keyboard_focus.h"
#include "theme/viewer_modal_dialog.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QDialog>
#include <QFocusEvent>
#include <QHash>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSet>
#include <QTextEdit>

#include <cstdlib>

namespace viewer_application_focus {

// Set by the per-container keeper on a container that holds the focus for the control keyed so.
constexpr char heldFocusKeyProperty[] = "viewerHeldFocusKey";
// Stops whose tops lie this close count as one row when the nearest one after a place is chosen.
constexpr int rowSlack = 8;

bool usable(const QWidget *widget)
{
    return widget && widget->isVisible() && widget->isEnabled();
}

bool holdsKey(const QWidget *widget)
{
    return !widget->property(heldFocusKeyProperty).toString().isEmpty();
}

bool isScrollContainer(const QWidget *widget)
{
    return qobject_cast<const QAbstractScrollArea *>(widget) && !qobject_cast<const QAbstractItemView *>(widget)
        && !qobject_cast<const QTextEdit *>(widget) && !qobject_cast<const QPlainTextEdit *>(widget);
}

// Whether `widget` lies in `modal` (none: anywhere).
bool inside(const QWidget *widget, const QWidget *modal)
{
    return !modal || widget == modal || modal->isAncestorOf(widget);
}

// The control that had the focus last in a window, with what finds its place again when it has gone.
struct Place
{
    QPointer<QWidget> window;
    QPointer<QWidget> widget;
    QString key;
    // Its parents, nearest first, up to its window.
    QList<QPointer<QWidget>> ancestors;
    // Its top left corner in its window.
    QPoint at;
};

// A control that lost the focus and gets it back when it is there again, while the focus stays on the
// control that stood in for it.
struct Return
{
    QPointer<QWidget> window;
    QString key;
    QPointer<QWidget> within;
    QPointer<QWidget> substitute;
};

class ApplicationFocusKeeper : public QObject
{
public:
    static ApplicationFocusKeeper *instance()
    {
        static QPointer<ApplicationFocusKeeper> keeper;
        if (!keeper) {
            keeper = new ApplicationFocusKeeper(qApp);
            connect(qApp, &QApplication::focusChanged, keeper.data(), &ApplicationFocusKeeper::focusChanged);
        }
        return keeper;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Hide:
            if (watched->isWidgetType())
                lost(static_cast<QWidget *>(watched), false);
            break;
        case QEvent::EnabledChange:
            if (watched->isWidgetType()) {
                auto *widget = static_cast<QWidget *>(watched);
                if (!widget->isEnabled())
                    lost(widget, true);
                else if (!m_returns.isEmpty())
                    returned(widget);
            }
            break;
        case QEvent::Show:
            if (!m_returns.isEmpty() && watched->isWidgetType())
                returned(static_cast<QWidget *>(watched));
            break;
        case QEvent::FocusIn:
            // Qt hands the focus on along the chain as Tab does; a control given the focus on purpose
            // (a dialog's opener, a rebuilt row) gets it for another reason.
            if (watched->isWidgetType()) {
                const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
                m_chainFocus = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason
                    ? static_cast<QWidget *>(watched)
                    : nullptr;
            }
            break;
        case QEvent::WindowActivate:
            if (watched->isWidgetType() && static_cast<QWidget *>(watched)->isWindow())
                schedule(static_cast<QWidget *>(watched));
            break;
        default:
            break;
        }
        return false;
    }

private:
    using QObject::QObject;

    void focusChanged(QWidget *old, QWidget *now)
    {
        if (now) {
            QWidget *window = now->window();
            // Qt hands the focus on from a widget that was hidden or disabled (it is so already).
            if (old && !usable(old) && m_chainFocus == now)
                m_handedTo.insert(window, now);
            // The user moved on (a dialog opened meanwhile gives the focus back to the stand-in).
            const auto found = m_returns.find(window);
            if (found != m_returns.end() && found->substitute != now && !holdsKey(now)
                && !ViewerModalDialog::topOverlayIn(window))
                m_returns.erase(found);
            schedule(window);
        } else if (old) {
            schedule(old->window());
        }
    }

    // The control last focused in its window, or a container above it, was hidden or disabled: Qt hands
    // the focus on along the chain (from a disabled one unseen while the window is inactive) or drops it.
    void lost(QWidget *widget, bool disabled)
    {
        for (auto it = m_places.begin(); it != m_places.end(); ++it) {
            QWidget *placed = it->widget.data();
            if (!placed || (placed != widget && !widget->isAncestorOf(placed)))
                continue;
            QWidget *window = placed->window();
            if (disabled && !window->isActiveWindow() && window->focusWidget() != placed)
                m_handedTo.insert(window, window->focusWidget());
            schedule(window);
            return;
        }
    }

    void returned(QWidget *widget)
    {
        if (widget->focusPolicy() == Qt::NoFocus)
            return;
        QWidget *window = widget->window();
        const auto found = m_returns.constFind(window);
        if (found == m_returns.constEnd() || found->key != viewerFocusKey(widget)
            || (found->within && !found->within->isAncestorOf(widget)))
            return;
        QMetaObject::invokeMethod(
            this,
            [this, widget = QPointer<QWidget>(widget), window = QPointer<QWidget>(window)] {
                if (!widget || !window || !usable(widget))
                    return;
                const auto found = m_returns.find(window);
                if (found == m_returns.end() || found->key != viewerFocusKey(widget))
                    return;
                const QPointer<QWidget> substitute = found->substitute;
                if (!substitute || window->focusWidget() != substitute) {
                    // Under a dialog the stand-in waits to get the focus back (see check).
                    if (!substitute || !ViewerModalDialog::topOverlayIn(window))
                        m_returns.erase(found);
                    return;
                }
                const ViewerModalDialog *modal = ViewerModalDialog::topOverlayIn(window);
                if (!inside(widget, modal))
                    return;
                m_returns.erase(found);
                widget->setFocus(Qt::OtherFocusReason);
            },
            Qt::QueuedConnection);
    }

    void schedule(QWidget *window)
    {
        if (!window || m_scheduled.contains(window))
            return;
        m_scheduled.insert(window);
        QMetaObject::invokeMethod(
            this, [this, window = QPointer<QWidget>(window), key = static_cast<const void *>(window)] {
                m_scheduled.remove(key);
                if (window)
                    check(window);
            }, Qt::QueuedConnection);
    }

    // Whether the focus may rest on `focus`: a shown, enabled widget that takes the focus, or a container
    // that holds it for a control that is there (shown or not), inside the dialog that holds the keyboard.
    bool acceptable(QWidget *focus, QWidget *modal) const
    {
        if (!usable(focus) || !inside(focus, modal))
            return false;
        // The dialog or window itself (content still loading, nothing chosen yet), a region that holds the
        // focus until its control is back (the per-container keeper gives it back).
        if (focus == modal || focus->isWindow() || holdsKey(focus))
            return true;
        // A scroll area whose content holds stops passes a focus handed on along the chain to them.
        if (isScrollContainer(focus) && !viewerTabStops(focus).isEmpty())
            return focus == m_chainFocus;
        return focus->focusPolicy() != Qt::NoFocus;
    }

    void record(QWidget *focus)
    {
        Place &place = m_places[focus->window()];
        if (place.widget == focus)
            return;
        place.window = focus->window();
        place.widget = focus;
        place.key = viewerFocusKey(focus);
        place.ancestors.clear();
        for (QWidget *w = focus->parentWidget(); w; w = w->parentWidget()) {
            place.ancestors.append(w);
            if (w->isWindow())
                break;
        }
        place.at = focus->mapTo(focus->window(), QPoint(0, 0));
    }

    void check(QWidget *window)
    {
        // Windows that went (another may come at the same address).
        m_places.removeIf([](const auto &entry) { return !entry.value().window; });
        m_returns.removeIf([](const auto &entry) { return !entry.value().window; });
        const QPointer<QWidget> handedTo = m_handedTo.take(window);
        if (!window->isVisible())
            return;
        QWidget *focus = window->focusWidget();
        ViewerModalDialog *modal = ViewerModalDialog::topOverlayIn(window);
        const auto placed = m_places.constFind(window);
        const bool hasPlace = placed != m_places.constEnd();
        // Qt handed the focus on from a control that went, and nothing chose another place since.
        const bool handedOn = hasPlace && handedTo && focus == handedTo && !usable(placed->widget);
        if (focus && acceptable(focus, modal) && !handedOn) {
            if (!holdsKey(focus) && focus != modal)
                record(focus);
            giveBackToReturned(window, focus, modal);
            return;
        }
        if (!hasPlace && !modal)
            return;
        const Place place = hasPlace ? *placed : Place {};
        QWidget *target = nearest(place, modal);
        if (!target && modal) {
            focusViewerInitialStop(modal, QList<QWidget *> { modal->closeButton() });
            return;
        }
        if (!target)
            return;
        if (!place.key.isEmpty() && viewerFocusKey(target) != place.key) {
            QWidget *within = nullptr;
            for (const QPointer<QWidget> &ancestor : place.ancestors) {
                if (ancestor && ancestor->isVisible()) {
                    within = ancestor;
                    break;
                }
            }
            m_returns.insert(window, { window, place.key, within, target });
        }
        if (target != focus)
            target->setFocus(Qt::OtherFocusReason);
        record(target);
    }

    // The focus is back on the stand-in (a dialog opened meanwhile closed): the control it stood in for
    // gets it when that is there again.
    void giveBackToReturned(QWidget *window, QWidget *focus, QWidget *modal)
    {
        const auto found = m_returns.find(window);
        if (found == m_returns.end() || found->substitute != focus || !found->within)
            return;
        const QList<QWidget *> candidates = found->within->findChildren<QWidget *>();
        for (QWidget *candidate : candidates) {
            if (usable(candidate) && candidate->focusPolicy() != Qt::NoFocus && inside(candidate, modal)
                && viewerFocusKey(candidate) == found->key) {
                m_returns.erase(found);
                candidate->setFocus(Qt::OtherFocusReason);
                return;
            }
        }
    }

    // The control with the place's key, else the next stop after its place in the smallest shown
    // container around it that holds one; inside `modal` when one is shown.
    static QWidget *nearest(const Place &place, QWidget *modal)
    {
        if (usable(place.widget) && inside(place.widget, modal) && place.widget->focusPolicy() != Qt::NoFocus)
            return place.widget;
        QList<QWidget *> around;
        for (const QPointer<QWidget> &ancestor : place.ancestors) {
            if (!ancestor)
                continue;
            if (modal && !inside(ancestor, modal))
                break;
            if (ancestor->isVisible())
                around.append(ancestor);
            if (qobject_cast<QDialog *>(ancestor.data()))
                break;
        }
        if (modal && around.isEmpty())
            around.append(modal);
        for (QWidget *container : std::as_const(around)) {
            const QList<QWidget *> candidates = container->findChildren<QWidget *>();
            for (QWidget *candidate : candidates) {
                if (usable(candidate) && candidate->focusPolicy() != Qt::NoFocus && inside(candidate, modal)
                    && viewerFocusKey(candidate) == place.key)
                    return candidate;
            }
        }
        for (QWidget *container : std::as_const(around)) {
            QList<QWidget *> stops = viewerTabStops(container);
            stops.removeIf([](const QWidget *stop) { return isScrollContainer(stop); });
            if (stops.isEmpty())
                continue;
            QWidget *window = container->window();
            for (QWidget *stop : std::as_const(stops)) {
                const QPoint at = stop->mapTo(window, QPoint(0, 0));
                if (at.y() > place.at.y() + rowSlack || (std::abs(at.y() - place.at.y()) <= rowSlack && at.x() >= place.at.x()))
                    return stop;
            }
            return stops.last();
        }
        return nullptr;
    }

    // The widget that got the focus last by Tab's reasons.
    QPointer<QWidget> m_chainFocus;
    QHash<const void *, Place> m_places;
    QHash<const void *, QPointer<QWidget>> m_handedTo;
    QHash<const void *, Return> m_returns;
    QSet<const void *> m_scheduled;
};

} // namespace viewer_application_focus

void installViewerApplicationFocusKeeper(QApplication &app)
{
    auto *keeper = viewer_application_focus::ApplicationFocusKeeper::instance();
    app.removeEventFilter(keeper);
    app.installEventFilter(keeper);
}
