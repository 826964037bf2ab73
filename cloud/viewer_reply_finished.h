#pragma once

// Awaits a network reply until it has finished or is gone (deleted by a release). Holds a plain
// pointer: the awaiter is a temporary of the co_await expression and must stay trivial to destroy.
// abortViewerReplyOnce ends a reply that is still under way; stopViewerReply stops one that nobody awaits.

#include <QNetworkReply>
#include <QObject>

#include <coroutine>
#include <memory>
#include <utility>

struct ViewerReplyFinished
{
    QNetworkReply *reply;

    bool await_ready() const noexcept { return reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> handle)
    {
        auto waiting = std::make_shared<std::coroutine_handle<>>(handle);
        const auto resume = [waiting] {
            if (const std::coroutine_handle<> next = std::exchange(*waiting, nullptr))
                next.resume();
        };
        QObject::connect(reply, &QNetworkReply::finished, reply, resume, Qt::QueuedConnection);
        QObject::connect(reply, &QObject::destroyed, resume);
    }
    void await_resume() const noexcept { }
};

// Aborts a reply that is still running without an error. One that finished, or that has its error
// and finishes by itself, is left alone: a second end makes Qt warn ("must only be called once").
inline void abortViewerReplyOnce(QNetworkReply *reply)
{
    if (reply && reply->isRunning() && reply->error() == QNetworkReply::NoError)
        reply->abort();
}

// Set on a reply that was stopped and waits for its deletion: it no longer runs for its caller.
inline constexpr const char *kViewerStoppedReplyProperty = "zorvelStopped";

// Stops a reply by deleting it: its destructor ends the request and its queued events are dropped. An
// abort would end it at once while an error Qt's network thread already sent is still queued, and that
// second end makes Qt warn. Only for a reply whose `finished` nobody awaits.
inline void stopViewerReply(QNetworkReply *reply)
{
    reply->setProperty(kViewerStoppedReplyProperty, true);
    reply->deleteLater();
}
