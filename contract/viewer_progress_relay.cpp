/*
 * Collects progress from worker threads in an atomic count and queues one flush on the
 * application's event loop. The flush hands over the newest count, so many small steps become few
 * calls. Listener and last passed count need no lock, as one thread alone uses them.
 */
#include "contract/viewer_progress_relay.h"

#include <QCoreApplication>
#include <QThread>

std::shared_ptr<ViewerProgressRelay> ViewerProgressRelay::create(Listener listener)
{
    return std::shared_ptr<ViewerProgressRelay>(new ViewerProgressRelay(std::move(listener)));
}

ViewerProgressRelay::ViewerProgressRelay(Listener listener)
    : m_listener(std::move(listener))
{
    Q_ASSERT(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread());
}

void ViewerProgressRelay::add(qint64 amount)
{
    m_count.fetch_add(amount);
    wake();
}

void ViewerProgressRelay::reach(qint64 count)
{
    qint64 known = m_count.load();
    // A failed exchange reloads `known`, so the loop ends once another thread has got further.
    while (count > known && !m_count.compare_exchange_weak(known, count)) { }
    wake();
}

void ViewerProgressRelay::flush()
{
    // Lowered before the count is read: a later change then queues a new wake-up instead of being
    // lost.
    m_woken.store(false);
    const qint64 count = m_count.load();
    if (!m_listener || count <= m_passed)
        return;
    m_passed = count;
    // A copy: the listener may close the relay while it hears.
    const Listener listener = m_listener;
    listener(count);
}

void ViewerProgressRelay::close()
{
    m_listener = nullptr;
}

void ViewerProgressRelay::wake()
{
    if (m_woken.exchange(true))
        return;
    // Without an application object there is no loop to queue onto: only flush() passes counts on.
    QCoreApplication *const application = QCoreApplication::instance();
    if (!application)
        return;
    QMetaObject::invokeMethod(
        application, [relay = shared_from_this()] { relay->flush(); }, Qt::QueuedConnection);
}
