#pragma once

// Many change notifications in one event become one refresh after it.

#include <QMetaObject>
#include <QObject>

// Queues `refresh` on `owner` unless one is queued already (`pending`, the owner's flag, is true). The queued
// call runs `refresh` only while `pending` is still true: whatever refreshes earlier clears it.
template <typename Refresh>
void scheduleViewerRefresh(QObject *owner, bool &pending, Refresh refresh)
{
    if (pending)
        return;
    pending = true;
    QMetaObject::invokeMethod(
        owner,
        [&pending, refresh] {
            if (pending)
                refresh();
        },
        Qt::QueuedConnection);
}
