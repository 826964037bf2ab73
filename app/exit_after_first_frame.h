#pragma once

// For start-up measurements: with ZORVEL_EXIT_AFTER_FIRST_FRAME=1 the application writes
// "first-frame" to standard output and quits once its first window has been exposed and painted.
// Without the variable nothing is installed. UI thread; call after the QApplication exists.

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWindow>

#include <cstdio>

class ExitAfterFirstFrame : public QObject
{
public:
    using QObject::QObject;

    // Installs the watch when the variable asks for it; true when installed.
    static bool installIfRequested(QCoreApplication &application)
    {
        if (qEnvironmentVariable("ZORVEL_EXIT_AFTER_FIRST_FRAME") != QLatin1String("1"))
            return false;
        application.installEventFilter(new ExitAfterFirstFrame(&application));
        return true;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A widget window paints its exposed region while it handles the expose event, so the
        // frame is drawn once the event loop runs the queued call.
        if (!m_done && event->type() == QEvent::Expose) {
            auto *window = qobject_cast<QWindow *>(watched);
            if (window && window->isExposed() && window->isTopLevel()) {
                m_done = true;
                QTimer::singleShot(0, this, [] {
                    std::fputs("first-frame\n", stdout);
                    std::fflush(stdout);
                    QCoreApplication::exit(0);
                });
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_done = false;
};
