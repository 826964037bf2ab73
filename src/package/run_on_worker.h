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
