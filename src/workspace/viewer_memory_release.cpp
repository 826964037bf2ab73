/*
 * Runs one release callback from two single-shot timers, one for settling and one for idling. An
 * application-wide event filter only records when input came, and the idle timer compares that
 * time when it fires. Both paths end in release(), which also cancels a pending settle wait.
 */
#include "src/workspace/viewer_memory_release.h"

#include <QCoreApplication>
#include <QEvent>

#include <utility>

namespace {

bool isInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

} // namespace

ViewerMemoryRelease::ViewerMemoryRelease(
    std::function<void()> release, std::chrono::milliseconds settle, std::chrono::milliseconds idle, QObject *parent)
    : QObject(parent), m_release(std::move(release)), m_idle(idle)
{
    m_settleTimer.setSingleShot(true);
    m_settleTimer.setInterval(settle);
    connect(&m_settleTimer, &QTimer::timeout, this, &ViewerMemoryRelease::release);
    m_idleTimer.setSingleShot(true);
    connect(&m_idleTimer, &QTimer::timeout, this, &ViewerMemoryRelease::checkIdle);
    m_sinceInput.start();
    m_idleTimer.start(m_idle);
    if (QCoreApplication *application = QCoreApplication::instance())
        application->installEventFilter(this);
}

ViewerMemoryRelease::~ViewerMemoryRelease()
{
    if (QCoreApplication *application = QCoreApplication::instance())
        application->removeEventFilter(this);
}

void ViewerMemoryRelease::releaseSoon()
{
    // Restarts a wait already running, so a burst of calls ends in one release.
    m_settleTimer.start();
}

bool ViewerMemoryRelease::eventFilter(QObject *watched, QEvent *event)
{
    // Every event of the application passes here: the check stays a few instructions.
    if (isInput(event->type())) {
        m_sinceInput.restart();
        m_used = true;
        // A running timer is left alone, which keeps mouse moves cheap; checkIdle() makes up the
        // difference.
        if (!m_idleTimer.isActive())
            m_idleTimer.start(m_idle);
    }
    return QObject::eventFilter(watched, event);
}

void ViewerMemoryRelease::checkIdle()
{
    const auto quiet = std::chrono::milliseconds(m_sinceInput.elapsed());
    if (quiet < m_idle) {
        // With an idle time of 60 s and the last input at 45 s, the check at 60 s finds 15 s quiet
        // and waits 45 s more.
        m_idleTimer.start(m_idle - quiet);
        return;
    }
    if (m_used)
        release();
}

void ViewerMemoryRelease::release()
{
    // Cleared before the callback, so input arriving while it runs still counts as new.
    m_used = false;
    m_settleTimer.stop();
    if (m_release)
        m_release();
}
