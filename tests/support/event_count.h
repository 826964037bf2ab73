#pragma once

// Counts the events of one type that a widget receives, also those a parent passes on (a Hide). UI thread.

#include <QEvent>
#include <QObject>
#include <QWidget>

class EventCount : public QObject
{
public:
    EventCount(QWidget *widget, QEvent::Type type)
        : m_type(type)
    {
        widget->installEventFilter(this);
    }

    int value = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == m_type)
            ++value;
        return false;
    }

private:
    QEvent::Type m_type;
};
