#pragma once

// Runs a coroutine to its end inside a local event loop and returns its result, rethrowing its
// failure (QCoro::waitFor of this QCoro version never returns when the task throws).

#include <QEventLoop>
#include <qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>

template <typename T>
T awaitBlocking(QCoro::Task<T> task)
{
    QEventLoop loop;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    std::exception_ptr error;
    bool finished = false;
    const auto runner = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await task;
                result.emplace(true);
            } else {
                result.emplace(co_await task);
            }
        } catch (...) {
            error = std::current_exception();
        }
        finished = true;
        loop.quit();
    };
    QCoro::Task<> running = runner();
    if (!finished)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}
