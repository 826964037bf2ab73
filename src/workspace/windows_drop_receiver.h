#pragma once

#include <QList>
#include <QObject>
#include <QPointF>
#include <QStringList>
#include <QVariant>

#include <optional>

// Files dropped onto the window: the paths in the order received and, when known, the drop
// position in physical pixels of the window (global logical coordinates × device pixel ratio).
struct WindowsDropEvent
{
    QStringList paths;
    std::optional<QPointF> position;
};

// The window host's drop channel. On Linux the main window is the host: its drop events are
// turned into the channel's "filesDropped" call and decoded like a native host's message.
class WindowsDropReceiver : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *kDropChannel = "com.merovan.zorvel_viewer/drop";

    // The one receiver of the process, made on first use.
    static WindowsDropReceiver *instance();

    // "filesDropped" with a list of paths, or a map with "paths", "x" and "y"; none when nothing usable.
    static std::optional<WindowsDropEvent> decodeEvent(const QVariant &arguments);
    // An incoming call on the channel; other methods are ignored. Emits `dropped` for a usable drop.
    void handleMethodCall(const QString &method, const QVariant &arguments);

Q_SIGNALS:
    void dropped(const WindowsDropEvent &event);
};
