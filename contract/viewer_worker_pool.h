#pragma once

// The application's own pool for heavy background work (sketch drawings, package reads and writes, photo
// renders, exports). Qt's global pool stays free for Qt's own painting helpers, so a frame never queues
// behind this work. One thread fewer than the cores, at least one.

#include <QThreadPool>

QThreadPool *viewerWorkerPool();

// Waits until the pool is idle; returns whether any work was still running.
bool waitForViewerWorkers();
