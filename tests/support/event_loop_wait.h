#pragma once

// Waiting on the event loop in tests of asynchronous code.

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

// Runs the event loop until `done` holds (false when it never does within a minute).
inline bool waitUntil(const std::function<bool()> &done)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(2);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
    return done();
}

// Lets the event loop run for `time` (to show that something does not happen).
inline void runFor(std::chrono::milliseconds time)
{
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}
