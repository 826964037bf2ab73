#include "contract/viewer_worker_pool.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

QThreadPool *viewerWorkerPool()
{
    static QThreadPool *const pool = [] {
        auto *created = new QThreadPool;
        created->setObjectName(QStringLiteral("viewer-workers"));
        created->setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
        return created;
    }();
    return pool;
}

bool waitForViewerWorkers()
{
    QThreadPool *pool = viewerWorkerPool();
    const bool working = pool->activeThreadCount() > 0;
    // Timed waits in a loop: an untimed waitForDone can miss the last thread's wake-up.
    while (!pool->waitForDone(50)) {
    }
    return working;
}
