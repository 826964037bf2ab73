/*
 * Works on the top-level window of whatever widget is passed in, and keeps the state to return to
 * as a property on that window.
 */
#include "src/workspace/windows_presentation_controller.h"

void WindowsPresentationController::setWindowTitle(QWidget *window)
{
    if (window)
        window->window()->setWindowTitle(QStringLiteral("Zorvel Viewer"));
}

void WindowsPresentationController::setEnabled(QWidget *window, bool enabled)
{
    if (!window)
        return;
    QWidget *top = window->window();
    if (enabled) {
        top->setProperty("zorvelStateBeforePresentation", int(top->windowState()));
        top->setWindowState(top->windowState() | Qt::WindowFullScreen);
    } else {
        const QVariant before = top->property("zorvelStateBeforePresentation");
        // With no state stored, just the full-screen flag is cleared, so a maximized window stays
        // maximized.
        top->setWindowState(before.isValid() ? Qt::WindowStates(before.toInt()) : (top->windowState() & ~Qt::WindowFullScreen));
    }
}
