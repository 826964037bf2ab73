/*
 * Waits for the window's first expose and then turns new offers into dialogs. Event filters on the
 * window and its native handle lead to firstFrame(), which takes effect once. From then on
 * handleUpdateState() is the gate, entered on each change signal, on a new controller and after a
 * dialog closes. It compares offer serials and passes a newer offer to showUpdate(), a coroutine
 * that lasts as long as the dialog.
 */
#include "src/update_dialogs/viewer_update_prompt_host.h"

#include "update/viewer_update_controller.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <qcorosignal.h>

ViewerUpdatePromptHost::ViewerUpdatePromptHost(
    ViewerUpdateController *controller, ViewerUpdateOperations operations, QWidget *window)
    : QObject(window)
    , m_operations(std::move(operations))
    , m_window(window)
{
    setController(controller);
    window->installEventFilter(this);
    // Covers a window that is already visible, whose Show event came before the filter.
    watchWindow();
}

ViewerUpdatePromptHost::~ViewerUpdatePromptHost()
{
    QObject::disconnect(m_listener);
}

void ViewerUpdatePromptHost::setController(ViewerUpdateController *controller)
{
    if (controller == m_controller && m_listener)
        return;
    QObject::disconnect(m_listener);
    m_controller = controller;
    if (controller)
        m_listener = connect(controller, &ViewerUpdateController::changed, this, [this] { handleUpdateState(); });
    handleUpdateState();
}

void ViewerUpdatePromptHost::watchWindow()
{
    // The first frame is the window's first expose.
    if (m_firstFrameSeen || !m_window || !m_window->isVisible())
        return;
    // The native handle may not exist yet; the next Show event tries again.
    QWindow *handle = m_window->window()->windowHandle();
    if (!handle)
        return;
    if (handle->isExposed()) {
        firstFrame();
        return;
    }
    if (m_watchedHandle != handle) {
        m_watchedHandle = handle;
        handle->installEventFilter(this);
    }
}

bool ViewerUpdatePromptHost::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Show && !m_firstFrameSeen)
        watchWindow();
    else if (watched == m_watchedHandle && event->type() == QEvent::Expose && m_watchedHandle->isExposed()
        && !m_firstFrameSeen) {
        m_watchedHandle->removeEventFilter(this);
        // Once the frame being exposed is out.
        QTimer::singleShot(0, this, [this] { firstFrame(); });
    }
    return QObject::eventFilter(watched, event);
}

void ViewerUpdatePromptHost::firstFrame()
{
    // Two routes can meet here: a Show event may call this directly while the queued call from the
    // expose is still pending.
    if (m_firstFrameSeen)
        return;
    m_firstFrameSeen = true;
    if (m_window)
        m_window->removeEventFilter(this);
    if (m_watchedHandle)
        m_watchedHandle->removeEventFilter(this);
    // An offer made before the first frame shows first; the check then clears the state while it runs.
    handleUpdateState();
    if (m_controller)
        m_controller->checkForUpdate(); // not awaited: the change signal brings the result
}

void ViewerUpdatePromptHost::handleUpdateState()
{
    if (!m_controller || !m_firstFrameSeen || m_dialogOpen)
        return;
    const std::optional<ViewerUpdate> &update = m_controller->state().update;
    if (!update || m_controller->offerSerial() <= m_lastShownSerial)
        return;
    // Recorded before the delayed call, so another change signal with the same offer queues
    // nothing: with serial 3 recorded, 3 <= 3 returns above.
    m_lastShownSerial = m_controller->offerSerial();
    // A copy, since the controller's state may change before the timer fires.
    const ViewerUpdate offered = *update;
    // After the next frame, and only while the host is there.
    QTimer::singleShot(0, this, [this, offered] { showUpdate(offered); });
}

QCoro::Task<> ViewerUpdatePromptHost::showUpdate(ViewerUpdate update)
{
    if (m_dialogOpen || !m_window)
        co_return;
    QPointer<ViewerUpdatePromptHost> self(this);
    m_dialogOpen = true;
    QPointer<ViewerUpdateDialog> dialog = new ViewerUpdateDialog(std::move(update), m_operations, m_window);
    m_dialog = dialog;
    dialog->open();
    Q_EMIT dialogOpened(dialog);
    // A slot of dialogOpened may already have closed the dialog; its `finished` would then be past
    // and the wait would miss it.
    if (dialog && dialog->isVisible()) {
        auto closing = qCoro(dialog.data(), &QDialog::finished);
        co_await closing;
    }
    // Deferred, because this may be running inside the dialog's own `finished` signal.
    if (dialog)
        dialog->deleteLater();
    if (!self)
        co_return;
    m_dialogOpen = false;
    m_dialog.clear();
    // An offer that came while the dialog was open shows now.
    handleUpdateState();
}
