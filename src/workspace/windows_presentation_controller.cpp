#include "src/workspace/windows_presentation_controller.h"

void WindowsPresentationController::setWindowTitle(QWidget *window)
{
    if (window)
        window->window()->setWindowTitle(QStringLiteral("Zorvel Viewer"));
}
