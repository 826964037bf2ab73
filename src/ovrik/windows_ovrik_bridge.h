#pragma once

#include "src/ovrik/ovrik_process_identity.h"
#include "src/ovrik/windows_ovrik_bridge_launch.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;
class QTimer;

// The channel through which Ovrik, or a second start of the program, hands requests to the running
// viewer. On Linux it is a local socket of the user's own: "com.merovan.zorvel_viewer.ovrik_bridge"
// in $XDG_RUNTIME_DIR (else in a 0700 folder of the user's in the temporary folder). An OFD lock on
// the file beside it decides which process owns the socket, so two starts at once never remove each
// other's socket; the owner removes a socket left behind by a killed viewer before it listens. Only
// the user's own processes are served: every connection's peer uid is checked.
//
// Wire: one JSON object per line, {"method":"request","arguments":{"path":…,"background":…}}; every
// line is answered {"ok":true}, also lines that are no well-formed request (they are otherwise
// ignored). A line over 64 KiB closes the connection, and so does a peer that leaves more than
// 64 KiB of answers unread, sends more than 100 lines in a second, or sends no complete line for
// 5 seconds: what one peer costs is bounded. At most 32 peers are connected at once; a further one
// is answered {"ok":false,"refused":true} and closed, and its line is never read.
//
// Requests that arrive before ready() are kept and delivered, in order, right after it. UI thread.
class WindowsOvrikBridge : public QObject
{
    Q_OBJECT

public:
    // Whether a connected peer (its socket descriptor) may use the channel.
    using PeerCheck = std::function<bool(qintptr descriptor)>;

    static constexpr qsizetype kMaxLineBytes = 64 * 1024;
    static constexpr qint64 kMaxUnsentBytes = 64 * 1024;
    static constexpr int kMaxLinesPerSecond = 100;
    static constexpr qsizetype kMaxPeers = 32;
    static constexpr std::chrono::milliseconds kLineWait = std::chrono::seconds(5);

    // How far a forward got.
    enum class Handover {
        // Nothing reached the channel's owner: the caller runs the request itself.
        none,
        // The owner refused the connection (it serves as many peers as it takes) and never reads
        // the line: the request is the caller's, but the owner holds the user's session.
        refused,
        // The owner answered that it took the request.
        confirmed,
        // The line was written but not answered in time: the owner may still read and run it, so the
        // caller must not run it too.
        unconfirmed,
        // The owner closed the connection without an answer and has gone (its socket refuses a new
        // connection and its lock is free, or another process serves the socket now): nobody will
        // run the request unless the caller does, unless the owner ran it before it went.
        lost,
    };
    static inline const QString kChannel = QStringLiteral("com.merovan.zorvel_viewer/ovrik_bridge");

    // A channel in `folder` (made by the caller, private to the user); nothing happens before listen().
    explicit WindowsOvrikBridge(QString folder, PeerCheck peerCheck = &isSameUser, QObject *parent = nullptr);
    ~WindowsOvrikBridge() override;

    // Takes the channel: true when this object now owns the socket and listens; false when another
    // process owns it or the socket cannot be made.
    bool listen();
    bool isListening() const;
    // Delivers the requests kept so far, then every later one as it comes.
    void markReady();
    // The requests answered but not delivered yet; they are delivered no more.
    QList<WindowsOvrikBridgeLaunch> takeKept() { return std::exchange(m_kept, {}); }
    // Called with each request before it is answered, so that whatever the owner must do for a
    // request it took is done before the sender learns that it took it. Must not throw.
    void setOnTaking(std::function<void(const WindowsOvrikBridgeLaunch &)> onTaking)
    {
        m_onTaking = std::move(onTaking);
    }

    const QString &folder() const { return m_folder; }
    QString socketPath() const { return socketPath(m_folder); }

    // The folder of the channel: $XDG_RUNTIME_DIR when it is the user's private folder, else
    // "zorvel-viewer-<uid>" in the temporary folder (made 0700 when missing). Empty when neither is
    // usable.
    static QString defaultFolder();
    static QString socketPath(const QString &folder);
    static QString lockPath(const QString &folder);
    // The peer runs as this process's user (SO_PEERCRED).
    static bool isSameUser(qintptr descriptor);
    // One line of the wire read as a launch; none for anything else.
    static std::optional<WindowsOvrikBridgeLaunch> parseLine(const QByteArray &line);
    static QByteArray requestLine(const WindowsOvrikBridgeLaunch &launch);

    // Called with the launch (its path made absolute) and the owner's process (its id and start
    // time, read while it kept the connection open) once the owner is connected and found to be
    // this user's, right before the line is sent.
    using BeforeSending
        = std::function<void(const WindowsOvrikBridgeLaunch &launch, const OvrikProcessIdentity &owner)>;
    // Hands the launch to the channel's owner in `folder` with blocking waits of at most `wait` each,
    // before any application object exists. A line cut short never reaches the owner as a request.
    static Handover forward(const QString &folder, const WindowsOvrikBridgeLaunch &launch,
        std::chrono::milliseconds wait = std::chrono::seconds(2), const BeforeSending &beforeSending = {});

    // The channel of this process, kept here once main has made it; none in tests and when the
    // channel is not this process's.
    static void setProcessChannel(WindowsOvrikBridge *channel);
    static WindowsOvrikBridge *processChannel();
    // The process's "ready": installs the handler, then the kept requests arrive. Without a channel
    // nothing happens.
    static void ready();
    // The process's "show": shows, raises and activates the main window through the handler main
    // sets; without one nothing happens.
    static void show();
    static void setShowHandler(std::function<void()> handler);

Q_SIGNALS:
    // One well-formed request (the stream of requests).
    void requested(const WindowsOvrikBridgeLaunch &launch);

private:
    void accept();
    void readFrom(QLocalSocket *socket);
    void closeConnection(QLocalSocket *socket);
    // The peer's wait for its next line has run out.
    void lineWaitOver(QLocalSocket *socket);
    void deliverKept();

    QString m_folder;
    PeerCheck m_peerCheck;
    QLocalServer *m_server = nullptr;
    int m_lock = -1;
    bool m_ready = false;
    bool m_deliveryQueued = false;
    QList<WindowsOvrikBridgeLaunch> m_kept;
    std::function<void(const WindowsOvrikBridgeLaunch &)> m_onTaking;
    // What is kept of one peer: its unfinished line and its lines of the current second.
    struct Peer
    {
        QByteArray buffer;
        qint64 secondStartedAt = 0;
        int linesThisSecond = 0;
        // Restarted by every complete line.
        QTimer *lineWait = nullptr;
    };
    QHash<QLocalSocket *, Peer> m_peers;
};
