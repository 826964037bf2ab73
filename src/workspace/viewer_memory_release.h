#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

// Gives the memory the viewer freed back to the system at rest: a moment after releaseSoon() (the
// last tab closed) and once the application has had no keyboard or pointer input for the idle time.
// After an idle release it waits for new input before it releases again. `release` does the work (it
// may hand it to a worker) and runs on the UI thread. UI thread only.
class ViewerMemoryRelease : public QObject
{
public:
    ViewerMemoryRelease(std::function<void()> release, std::chrono::milliseconds settle,
        std::chrono::milliseconds idle, QObject *parent = nullptr);
    ~ViewerMemoryRelease() override;

    // Releases once `settle` has passed: what is still being let go (widgets deleted later, packages
    // released) has gone by then.
    void releaseSoon();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void checkIdle();
    void release();

    std::function<void()> m_release;
    std::chrono::milliseconds m_idle;
    QTimer m_settleTimer;
    QTimer m_idleTimer;
    QElapsedTimer m_sinceInput;
    // Input came after the last release.
    bool m_used = true;
};
