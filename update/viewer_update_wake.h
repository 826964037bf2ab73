#pragma once

// A wake-up that one coroutine waits for with a time limit. wake() may come before the wait (the
// wait then returns at once) or during it; the waiter always resumes from the event loop, never
// inside the signal that woke it.

#include <QObject>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>
#include <utility>

class ViewerUpdateWake
{
public:
    ViewerUpdateWake()
        : m_context(std::make_unique<QObject>())
    {
    }
    ViewerUpdateWake(const ViewerUpdateWake &) = delete;
    ViewerUpdateWake &operator=(const ViewerUpdateWake &) = delete;

    // The object that connections feeding wake() should use as context.
    QObject *context() const { return m_context.get(); }

    void wake()
    {
        m_woken = true;
        resumeWaiter();
    }

    class Awaiter
    {
    public:
        Awaiter(ViewerUpdateWake &wake, std::chrono::milliseconds limit)
            : m_wake(wake)
            , m_limit(limit)
        {
        }
        bool await_ready() const { return m_wake.m_woken; }
        void await_suspend(std::coroutine_handle<> handle)
        {
            m_wake.m_waiter = handle;
            m_wake.m_timer = std::make_unique<QTimer>();
            m_wake.m_timer->setSingleShot(true);
            QObject::connect(
                m_wake.m_timer.get(), &QTimer::timeout, m_wake.context(), [wake = &m_wake] { wake->resumeWaiter(); });
            m_wake.m_timer->start(m_limit);
        }
        // True when woken, false when the limit passed first.
        bool await_resume()
        {
            m_wake.m_timer.reset();
            return std::exchange(m_wake.m_woken, false);
        }

    private:
        ViewerUpdateWake &m_wake;
        std::chrono::milliseconds m_limit;
    };

    Awaiter wait(std::chrono::milliseconds limit) { return Awaiter(*this, limit); }

private:
    void resumeWaiter()
    {
        const std::coroutine_handle<> waiter = std::exchange(m_waiter, {});
        if (!waiter)
            return;
        if (m_timer)
            m_timer->stop();
        QMetaObject::invokeMethod(
            m_context.get(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }

    std::unique_ptr<QObject> m_context;
    std::unique_ptr<QTimer> m_timer;
    std::coroutine_handle<> m_waiter;
    bool m_woken = false;
};
