#pragma once

// The benchmarks' shared measuring of the UI thread: settling the event queue after a step, painting a
// window through an image of its size, the longest UI-thread stall of each named step, the 1-ms
// heartbeat that finds the longest stall of the event loop while a call runs, and running the event
// loop until a condition holds.

#include "bench/goal_check.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QImage>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

namespace bench_support {

// Posted events (layouts, and the repaint of what changed through the window's backing store) and
// timers due now, `rounds` times over, then what was dropped.
inline void settleWidgets(int rounds = 1)
{
    QCoreApplication::sendPostedEvents();
    for (int round = 0; round < rounds; ++round)
        QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The whole widget painted into an image of its size (any QWidget).
template <typename Widget> void paintOffscreen(Widget &widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    widget.render(&image);
    benchmark::DoNotOptimize(image.constBits());
}

// The wall time of a step and the processor time the UI thread spent in it. On a loaded machine the
// wall time includes the time other programs held the processor; the thread's own time does not.
class StepClock
{
public:
    void start()
    {
        m_wall.start();
        m_threadStartNs = threadNs();
    }
    qint64 nsecsElapsed() const { return m_wall.nsecsElapsed(); }
    double threadMs() const { return double(threadNs() - m_threadStartNs) / 1e6; }

private:
    static qint64 threadNs()
    {
        timespec now {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    }
    QElapsedTimer m_wall;
    qint64 m_threadStartNs = 0;
};

// The longest UI-thread stall of each named step, in milliseconds: its wall time and, for steps timed by
// a StepClock, the UI thread's own processor time.
class UiStalls
{
public:
    void note(const std::string &name, double ms) { m_longestMs[name] = std::max(m_longestMs[name], ms); }
    void note(const std::string &name, const QElapsedTimer &clock) { note(name, clock.nsecsElapsed() / 1e6); }
    void note(const std::string &name, const StepClock &clock)
    {
        note(name, clock.nsecsElapsed() / 1e6);
        m_longestThreadMs[name] = std::max(m_longestThreadMs[name], clock.threadMs());
    }
    // "longest UI-thread stall, <name> <ms> ms (goal at most 50 ms)", the names padded to `nameWidth`,
    // with the UI thread's own time where it was measured; a stall over the goal is a missed goal.
    void print(int nameWidth) const
    {
        for (const auto &[name, ms] : m_longestMs) {
            atMost(ms, 50);
            const auto thread = m_longestThreadMs.find(name);
            if (thread == m_longestThreadMs.end())
                std::printf("longest UI-thread stall, %-*s %.1f ms (goal at most 50 ms)\n", nameWidth, name.c_str(), ms);
            else
                std::printf("longest UI-thread stall, %-*s %.1f ms, UI thread busy %.1f ms (goal at most 50 ms)\n",
                    nameWidth, name.c_str(), ms, thread->second);
        }
    }

private:
    std::map<std::string, double> m_longestMs;
    std::map<std::string, double> m_longestThreadMs;
};

// The longest gap between ticks of a 1-ms timer while it runs.
class Heartbeat
{
public:
    Heartbeat()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    // Stops, counting the gap since the last tick; the longest gap so far.
    double stop()
    {
        tick();
        m_timer.stop();
        return longestMs();
    }
    double longestMs() const { return double(m_longest) / 1e6; }

private:
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// Runs the event loop until `done` holds; ends the program when it never does within `limitMs`.
inline void runEventsUntil(const std::function<bool()> &done, int limitMs, const char *what)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(1);
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
    if (!done())
        qFatal("Timed out waiting for %s.", what);
}

} // namespace bench_support
