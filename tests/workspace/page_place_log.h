#pragma once

// The places a widget took on the page while a test ran: what a pointer resting on it would have felt.

#include <QEvent>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

// Every place a widget took on the page, as seen by each move of the widget or of a widget above it.
class PlaceLog : public QObject
{
public:
    PlaceLog(QWidget *widget, QWidget *page)
        : m_widget(widget)
        , m_page(page)
    {
        for (QWidget *above = widget; above && above != page; above = above->parentWidget())
            above->installEventFilter(this);
        m_places.append(point());
    }
    // The widget's top on the page.
    int place() const { return point().y(); }
    QPoint point() const { return m_widget ? m_widget->mapTo(m_page, QPoint(0, 0)) : QPoint(-1, -1); }
    // Tops other than `expected` taken since the last clear.
    QList<int> movedFrom(int expected) const
    {
        QList<int> other;
        for (const QPoint &each : m_places)
            if (each.y() != expected && !other.contains(each.y()))
                other.append(each.y());
        return other;
    }
    // Places, left and top, other than the one at the last clear.
    QList<QPoint> moves() const
    {
        QList<QPoint> other;
        for (const QPoint &each : m_places)
            if (each != m_places.first() && !other.contains(each))
                other.append(each);
        return other;
    }
    void clear() { m_places = { point() }; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Show)
            m_places.append(point());
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QWidget> m_widget;
    QWidget *m_page = nullptr;
    QList<QPoint> m_places;
};
