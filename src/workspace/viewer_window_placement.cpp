#include "src/workspace/viewer_window_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

ViewerWindowPlacement viewerWindowPlacement(const QRect &available, const QSize &preferred, const QMargins &frame)
{
    const QSize framed = preferred.grownBy(frame);
    if (framed.width() > available.width() || framed.height() > available.height())
        return { available, true };
    // Centred with its frame.
    const QPoint frameTopLeft(available.x() + (available.width() - framed.width()) / 2,
        available.y() + (available.height() - framed.height()) / 2);
    return { QRect(frameTopLeft + QPoint(frame.left(), frame.top()), preferred), false };
}

void showViewerWindow(QWidget *window, const QSize &preferred)
{
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        window->resize(preferred);
        window->show();
        return;
    }
    const ViewerWindowPlacement placement
        = viewerWindowPlacement(screen->availableGeometry(), preferred, viewerWindowFrameAllowance);
    // Without a window manager a maximised window keeps the geometry it was given.
    window->setGeometry(placement.geometry);
    if (placement.maximized)
        window->showMaximized();
    else
        window->show();
}
