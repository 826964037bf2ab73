#pragma once

// Waiting on the event loop in tests of asynchronous code.

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

// Runs the event loop until `done` holds (false when it never does within a minute). True once it held:
// the pass that ends the loop may still run a timer that changes what `done` reads.
inline bool waitUntil(const std::function<bool()> &done)
{
    if (done())
        return true;
    bool reached = false;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!reached && done()) {
            reached = true;
            loop.quit();
        }
    });
    poll.start(2);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    return reached || done();
}

// Lets the event loop run for `time` (to show that something does not happen).
inline void runFor(std::chrono::milliseconds time)
{
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}
