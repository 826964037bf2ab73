#include "src/workspace/viewer_window_placement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

ViewerWindowPlacement viewerWindowPlacement(const QRect &available, const QSize &preferred, const QMargins &frame)
{
    const QSize framed = preferred.grownBy(frame);
    if (framed.width() > available.width() || framed.height() > available.height()) {
        // Maximised; left maximised, the window keeps its frame inside the available area too.
        const QRect inside = available.marginsRemoved(frame);
        return { QRect(inside.topLeft(), inside.size().expandedTo(QSize(1, 1))), true };
    }
    // Centred with its frame.
    const QPoint frameTopLeft(available.x() + (available.width() - framed.width()) / 2,
        available.y() + (available.height() - framed.height()) / 2);
    return { QRect(frameTopLeft + QPoint(frame.left(), frame.top()), preferred), false };
}

namespace {

// Without a window manager nothing maximises or frames a window: once shown unframed and still at the
// size it had before, it fills the available area itself.
class FillWithoutWindowManager final : public QObject
{
public:
    FillWithoutWindowManager(QWidget *window, const QRect &available)
        : QObject(window->windowHandle())
        , m_window(window)
        , m_available(available)
    {
        window->windowHandle()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Expose || !m_window || !m_window->isVisible())
            return false;
        auto *handle = static_cast<QWindow *>(watched);
        if (handle->frameMargins().isNull() && m_window->isMaximized() && m_window->geometry() != m_available)
            m_window->setGeometry(m_available);
        deleteLater();
        return false;
    }

private:
    QPointer<QWidget> m_window;
    QRect m_available;
};

} // namespace

void showViewerWindow(QWidget *window, const QSize &preferred)
{
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        window->resize(preferred);
        window->show();
        return;
    }
    const QRect available = screen->availableGeometry();
    const ViewerWindowPlacement placement = viewerWindowPlacement(available, preferred, viewerWindowFrameAllowance);
    // Maximised, the window manager keeps this geometry for when the user restores the window.
    window->setGeometry(placement.geometry);
    if (!placement.maximized) {
        window->show();
        return;
    }
    window->showMaximized();
    if (window->windowHandle())
        new FillWithoutWindowManager(window, available);
}
