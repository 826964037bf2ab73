#pragma once

// Carries a running count of work done on other threads (bytes written, bytes hashed) to a listener
// on the application's thread, where every page and widget lives. Workers note the count from any
// thread; at most one wake-up is queued at a time, and the listener hears the latest count there,
// each count at most once and only counts that grew. Once closed, it hears nothing more.
//
// Made, flushed and closed on the application's thread; `add` and `reach` from any thread. Held by
// std::shared_ptr (a queued wake-up keeps it alive).

#include <QtGlobal>

#include <atomic>
#include <functional>
#include <memory>

class ViewerProgressRelay : public std::enable_shared_from_this<ViewerProgressRelay>
{
public:
    using Listener = std::function<void(qint64 count)>;

    static std::shared_ptr<ViewerProgressRelay> create(Listener listener);

    // Any thread: the count grows by `amount`.
    void add(qint64 amount);
    // Any thread: the count is now `count` (a smaller one than before is ignored).
    void reach(qint64 count);
    // Application thread: passes on the latest count now, if it grew since the last one passed on.
    void flush();
    // Application thread: the listener is let go and hears nothing more.
    void close();

private:
    explicit ViewerProgressRelay(Listener listener);
    void wake();

    Listener m_listener; // application thread only
    qint64 m_passed = 0; // application thread only
    std::atomic<qint64> m_count { 0 };
    std::atomic<bool> m_woken { false }; // a wake-up is on its way
};
