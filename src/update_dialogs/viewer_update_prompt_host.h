#pragma once

#include "src/update_dialogs/viewer_update_dialog.h"

#include <QObject>
#include <QPointer>

class QWindow;
#include "update/viewer_update_controller.h"

// Offers each new update once, over the application's window: after the window's first frame it
// starts one check, and whenever the controller ends a check with a newer offer it opens
// `ViewerUpdateDialog` (one at a time; an offer that arrives while one is open shows after it closes).
// A window that stays hidden (a background Ovrik launch) neither checks nor prompts until it is shown.
// A QObject of the root; UI thread.
class ViewerUpdatePromptHost : public QObject
{
    Q_OBJECT

public:
    ViewerUpdatePromptHost(ViewerUpdateController *controller, ViewerUpdateOperations operations, QWidget *window);
    ~ViewerUpdatePromptHost() override;

    ViewerUpdateController *controller() const { return m_controller; }
    // Moves the listener to another controller and looks at its state once.
    void setController(ViewerUpdateController *controller);

    int lastShownSerial() const { return m_lastShownSerial; }
    bool isDialogOpen() const { return m_dialogOpen; }
    // The open update dialog, or none.
    ViewerUpdateDialog *dialog() const { return m_dialog; }
    bool hasSeenFirstFrame() const { return m_firstFrameSeen; }

Q_SIGNALS:
    void dialogOpened(ViewerUpdateDialog *dialog);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watchWindow();
    void firstFrame();
    void handleUpdateState();
    QCoro::Task<> showUpdate(ViewerUpdate update);

    QPointer<ViewerUpdateController> m_controller;
    QMetaObject::Connection m_listener;
    ViewerUpdateOperations m_operations;
    QPointer<QWidget> m_window;
    QPointer<QWindow> m_watchedHandle;
    bool m_firstFrameSeen = false;
    int m_lastShownSerial = 0;
    bool m_dialogOpen = false;
    QPointer<ViewerUpdateDialog> m_dialog;
};
