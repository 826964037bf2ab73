#include "contract/viewer_worker_pool.h"

#include <QCoreApplication>
#include <QMutex>
#include <QThread>

#include <algorithm>

namespace {

QMutex g_poolLock;
QThreadPool *g_pool = nullptr;

// Its threads end before the application object goes, so the per-thread caches they hold (fonts, glyphs)
// are released while what they point into still exists.
void endViewerWorkers()
{
    QThreadPool *pool = nullptr;
    {
        QMutexLocker locker(&g_poolLock);
        std::swap(pool, g_pool);
    }
    if (!pool)
        return;
    while (!pool->waitForDone(50)) {
    }
    delete pool;
}

} // namespace

QThreadPool *viewerWorkerPool()
{
    QMutexLocker locker(&g_poolLock);
    if (!g_pool) {
        g_pool = new QThreadPool;
        g_pool->setObjectName(QStringLiteral("viewer-workers"));
        g_pool->setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
        if (QCoreApplication::instance())
            qAddPostRoutine(endViewerWorkers);
    }
    return g_pool;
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
