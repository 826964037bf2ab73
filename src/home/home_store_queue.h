#pragma once

#include "src/package/run_on_worker.h"

#include <QThreadPool>

// A store's own worker: one thread, so that the store's file work runs one job at a time in the order
// of the calls (`runQueued`); it finishes its jobs before it goes.
class HomeStoreQueue : public QThreadPool
{
public:
    HomeStoreQueue() { setMaxThreadCount(1); }
    ~HomeStoreQueue() override { waitForDone(); }
};

// Runs `function` on the store's queue and awaits its result, rethrowing what it threw.
template <typename Function>
auto runQueued(QThreadPool &queue, Function function)
{
    return runOnWorker(&queue, std::move(function));
}
