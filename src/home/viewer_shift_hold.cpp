/*
 * Keeps a column of notices from changing height while the pointer is over an area, so what lies
 * below does not move. Callers mark notices as wanted or not, then call settle(), which applies
 * the marks at once or, during a hold, only as far as the height allows. The area's leave or hide
 * event emits released(), and the column then settles the rest.
 */
#include "src/home/viewer_shift_hold.h"

#include <QEvent>
#include <QVBoxLayout>

#include <algorithm>

ViewerShiftHold::ViewerShiftHold(QWidget *area)
    : QObject(area)
    , m_area(area)
{
    area->installEventFilter(this);
}

// Walks from the widget itself up through its parents and returns the nearest hold; null when none
// exists, in which case settle() applies changes at once.
ViewerShiftHold *ViewerShiftHold::of(const QWidget *widget)
{
    for (const QWidget *above = widget; above; above = above->parentWidget()) {
        if (auto *hold = above->findChild<ViewerShiftHold *>(QString(), Qt::FindDirectChildrenOnly))
            return hold;
    }
    return nullptr;
}

bool ViewerShiftHold::holding() const
{
    return m_area->isVisible() && m_area->underMouse();
}

bool ViewerShiftHold::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_area && (event->type() == QEvent::Leave || event->type() == QEvent::Hide))
        Q_EMIT released();
    return QObject::eventFilter(watched, event);
}

ViewerHeldColumn::ViewerHeldColumn(int spacing, QWidget *parent)
    : QWidget(parent)
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(spacing);
    hide();
}

void ViewerHeldColumn::addNotice(QWidget *notice)
{
    notice->hide();
    m_layout->addWidget(notice);
    m_notices.append({ notice, false });
}

// The object names of notices still showing are carried over, so that during a hold a same-named
// replacement may show at once instead of waiting for release.
void ViewerHeldColumn::replaceNotices(const QList<QWidget *> &notices)
{
    QStringList shown;
    for (const Notice &each : std::as_const(m_notices)) {
        if (!each.widget)
            continue;
        // isHidden() tells of the notice's own state, so a notice counts as shown even while a
        // parent is hidden.
        if (!each.widget->isHidden() && !each.widget->objectName().isEmpty())
            shown.append(each.widget->objectName());
        each.widget->hide();
        each.widget->deleteLater();
    }
    m_notices.clear();
    m_carried = shown;
    for (QWidget *notice : notices) {
        addNotice(notice);
        m_notices.last().wanted = true;
    }
    settle();
}

// Clears the column at once, even during a hold.
void ViewerHeldColumn::dropAll()
{
    for (Notice &each : m_notices)
        each.wanted = false;
    m_held = false;
    m_carried.clear();
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
    for (const Notice &each : std::as_const(m_notices)) {
        if (each.widget)
            each.widget->hide();
    }
    hide();
}

// Only records the wish; settle() must follow for it to show.
void ViewerHeldColumn::setNoticeWanted(QWidget *notice, bool wanted)
{
    for (Notice &each : m_notices) {
        if (each.widget == notice)
            each.wanted = wanted;
    }
}

bool ViewerHeldColumn::noticeWanted(const QWidget *notice) const
{
    return std::any_of(m_notices.cbegin(), m_notices.cend(),
        [notice](const Notice &each) { return each.widget == notice && each.wanted; });
}

void ViewerHeldColumn::settle()
{
    ViewerShiftHold *hold = ViewerShiftHold::of(parentWidget());
    // The nearest hold can change with the parent, so the old connection is dropped first.
    if (hold != m_hold) {
        if (m_hold)
            disconnect(m_hold, nullptr, this, nullptr);
        m_hold = hold;
        if (hold)
            connect(hold, &ViewerShiftHold::released, this, &ViewerHeldColumn::release);
    }
    if (hold && hold->holding() && parentWidget() && parentWidget()->isVisible()) {
        // What shows keeps its height: a notice that goes leaves its place empty, one that comes waits.
        if (!isHidden() && !m_held)
            setFixedHeight(height());
        for (const Notice &each : std::as_const(m_notices)) {
            if (each.widget && !each.wanted)
                each.widget->hide();
            else if (each.widget && each.widget->isHidden() && !isHidden()
                && m_carried.contains(each.widget->objectName()))
                each.widget->show();
        }
        m_held = true;
        return;
    }
    m_held = false;
    m_carried.clear();
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
    bool any = false;
    for (const Notice &each : std::as_const(m_notices)) {
        if (each.widget)
            each.widget->setVisible(each.wanted);
        any = any || (each.widget && each.wanted);
    }
    setVisible(any);
}

void ViewerHeldColumn::release()
{
    if (m_held)
        settle();
}
