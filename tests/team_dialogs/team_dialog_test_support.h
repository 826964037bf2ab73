#pragma once

// Shared pieces of the team widget tests: answers a test gives when it chooses, and waiting.

#include "tests/support/event_loop_wait.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_theme.h"

#include <QApplication>
#include <QColor>
#include <QFuture>
#include <QImage>
#include <QPromise>
#include <QWidget>
#include <qcorofuture.h>
#include <qcorotask.h>

#include <cstdlib>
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

// The window's x of the leftmost drawn pixel of `widget` (one that differs clearly from the pixel at the
// widget's top left corner, its ground), in a grab of `window`; -1 when nothing is drawn.
inline int leftmostInk(const QImage &window, const QWidget *widget, const QWidget *windowWidget)
{
    const QRect area(widget->mapTo(windowWidget, QPoint(0, 0)), widget->size());
    const QColor ground = window.pixelColor(area.topLeft());
    for (int x = area.left(); x <= area.right(); ++x) {
        for (int y = area.top(); y <= area.bottom(); ++y) {
            const QColor c = window.pixelColor(x, y);
            const int distance = std::abs(c.red() - ground.red()) + std::abs(c.green() - ground.green())
                + std::abs(c.blue() - ground.blue());
            if (distance > 90)
                return x;
        }
    }
    return -1;
}

inline void applyLightTeamTheme()
{
    applyViewerOvrikTheme(*qApp, buildViewerOvrikTheme(PelvarBrightness::light));
}
