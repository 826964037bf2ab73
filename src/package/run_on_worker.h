#pragma once

// Runs a function on a worker thread of a pool (the viewer's own unless given) and awaits its result
// on the calling thread, rethrowing whatever the function threw (QtConcurrent alone swallows it). The result is
// moved out to the caller, so no copy lingers in the future's result store.

#include "contract/viewer_worker_pool.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <qcorofuture.h>
#include <qcorotask.h>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

template <typename Function, typename Result = std::invoke_result_t<Function>>
QCoro::Task<Result> runOnWorker(QThreadPool *pool, Function function)
{
    struct Outcome
    {
        std::optional<std::conditional_t<std::is_void_v<Result>, bool, Result>> value;
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    // A named future: GCC 12 destroys some temporaries of a co_await expression twice.
    QFuture<void> future = QtConcurrent::run(pool, [outcome, function = std::move(function)]() mutable {
        try {
            if constexpr (std::is_void_v<Result>) {
                function();
                outcome->value.emplace(true);
            } else {
                outcome->value.emplace(function());
            }
        } catch (...) {
            outcome->error = std::current_exception();
        }
    });
    co_await future;
    Outcome finished = std::move(*outcome);
    if (finished.error)
        std::rethrow_exception(finished.error);
    if constexpr (!std::is_void_v<Result>)
        co_return std::move(*finished.value);
}

template <typename Function, typename Result = std::invoke_result_t<Function>>
QCoro::Task<Result> runOnWorker(Function function)
{
    return runOnWorker(viewerWorkerPool(), std::move(function));
}

#include "contract/cancellation_token.h"

#include <QTimer>
#include <qcorosignal.h>

#include <chrono>
#include <functional>

// Awaits `task` until it ends or `stop` is cancelled, whichever comes first: a stop is seen within
// about 50 ms (OperationCancelledException) however long the task still runs. The task runs on by
// itself; its result is dropped (handed to `dropped`, when given, on the calling thread, so that
// what it owns can be released) and its failure ignored. UI thread only.
template <typename T>
QCoro::Task<T> awaitUnlessStopped(
    QCoro::Task<T> task, CancellationToken stop, std::function<void(T)> dropped = {})
{
    // The timer wakes the awaiting coroutine from its own signal: it is deleted later, never within it.
    struct DeleteLater
    {
        void operator()(QTimer *timer) const
        {
            timer->stop();
            timer->deleteLater();
        }
    };
    struct Race
    {
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
        std::exception_ptr error;
        bool done = false;
        bool abandoned = false;
        std::function<void(T)> dropped;
        std::unique_ptr<QTimer, DeleteLater> wake;
    };
    auto race = std::make_shared<Race>();
    race->dropped = std::move(dropped);
    race->wake.reset(new QTimer);
    race->wake->setInterval(std::chrono::milliseconds(50));
    race->wake->start();
    // Named first: GCC 12 destroys some temporaries of a co_await expression twice.
    auto finishing = [](QCoro::Task<T> running, std::shared_ptr<Race> race) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await running;
                race->value.emplace(true);
            } else {
                race->value.emplace(co_await running);
            }
        } catch (...) {
            race->error = std::current_exception();
        }
        race->done = true;
        if (race->abandoned) {
            if constexpr (!std::is_void_v<T>) {
                if (race->value && race->dropped)
                    race->dropped(std::move(*race->value));
            }
            race->value.reset();
            race->wake.reset();
        } else if (race->wake) {
            race->wake->start(0);
        }
    }(std::move(task), race);
    while (!race->done) {
        if (stop.isCancelled()) {
            race->abandoned = true;
            race->wake.reset();
            throw OperationCancelledException();
        }
        auto waking = qCoro(race->wake.get(), &QTimer::timeout);
        co_await waking;
    }
    race->wake.reset();
    if (race->error)
        std::rethrow_exception(race->error);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*race->value);
}
