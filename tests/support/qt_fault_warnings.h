#pragma once

// Qt's words for a fault of the program: an object used from a thread it does not belong to, or a
// network reply ended twice. A test fails on them, in its own process and in the stderr of a viewer it
// starts.

#include <QString>
#include <QStringList>

#include <array>

inline bool isQtFaultWarning(const QString &message)
{
    static constexpr std::array kWords {
        "Cannot set parent, new parent is in a different thread",
        "Timers cannot be stopped from another thread",
        "Timers cannot be started from another thread",
        "Timers can only be used with threads started with QThread",
        "Cannot create children for a parent that is in a different thread",
        "Cannot send events to objects owned by a different thread",
        "Cannot send posted events for objects in another thread",
        "It is not safe to use pixmaps outside the GUI thread",
        "It is not safe to use text and fonts outside the gui thread",
        "Socket notifiers cannot be enabled or disabled from another thread",
        "is not the object's thread",
        "Destroyed while thread is still running",
        "Possibly trying to stop from a different thread",
        "this method must only be called once",
    };
    for (const char *words : kWords)
        if (message.contains(QLatin1String(words)))
            return true;
    return false;
}

// The lines of a child's stderr that hold such a warning.
inline QStringList qtFaultWarningsIn(const QByteArray &stderrBytes)
{
    QStringList found;
    for (const QString &line : QString::fromUtf8(stderrBytes).split(u'\n'))
        if (isQtFaultWarning(line))
            found.append(line);
    return found;
}
