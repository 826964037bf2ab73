#pragma once

// Shared pieces of the team widget tests: answers a test gives when it chooses, and waiting.

#include "tests/support/event_loop_wait.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_theme.h"

#include <QApplication>
#include <QFuture>
#include <QPromise>
#include <qcorofuture.h>
#include <qcorotask.h>

#include <memory>

// An answer a fake chooser waits for until the test gives it.
template <typename T>
class PendingAnswer
{
public:
    PendingAnswer() { m_promise->start(); }

    QCoro::Task<T> wait()
    {
        QFuture<T> answer = m_promise->future();
        const T value = co_await answer;
        co_return value;
    }
    void give(T value)
    {
        m_promise->addResult(value);
        m_promise->finish();
    }

private:
    std::shared_ptr<QPromise<T>> m_promise = std::make_shared<QPromise<T>>();
};

inline QString utf8(const char *text)
{
    return QString::fromUtf8(text);
}

inline void settleEvents()
{
    for (int round = 0; round < 4; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

inline void applyLightTeamTheme()
{
    applyViewerOvrikTheme(*qApp, buildViewerOvrikTheme(PelvarBrightness::light));
}
