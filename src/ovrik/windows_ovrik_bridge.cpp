#include "src/ovrik/windows_ovrik_bridge.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kOkLine = QByteArrayLiteral("{\"ok\":true}\n");

// A folder only this user can reach: a real folder (no link), owned by the user, closed to others.
bool isPrivateFolder(const QByteArray &path)
{
    struct stat status {};
    return ::lstat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid()
        && (status.st_mode & 077) == 0;
}

QPointer<WindowsOvrikBridge> &ovrikProcessChannelSlot()
{
    static QPointer<WindowsOvrikBridge> channel;
    return channel;
}

std::function<void()> &ovrikShowHandlerSlot()
{
    static std::function<void()> handler;
    return handler;
}

} // namespace

WindowsOvrikBridge::WindowsOvrikBridge(QString folder, PeerCheck peerCheck, QObject *parent)
    : QObject(parent), m_folder(std::move(folder)), m_peerCheck(std::move(peerCheck))
{
}

WindowsOvrikBridge::~WindowsOvrikBridge()
{
    // The socket goes first (the owner removes it), then the lock that made this process its owner.
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
    if (m_lock >= 0)
        ::close(m_lock);
}

QString WindowsOvrikBridge::defaultFolder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/') && isPrivateFolder(runtime))
        return QDir::cleanPath(QFile::decodeName(runtime));
    const QString folder =
        QDir::cleanPath(QDir::tempPath() + QStringLiteral("/zorvel-ovrik-bridge-") + QString::number(::geteuid()));
    const QByteArray encoded = QFile::encodeName(folder);
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    return isPrivateFolder(encoded) ? folder : QString();
}

QString WindowsOvrikBridge::socketPath(const QString &folder)
{
    QString name = kChannel;
    name.replace(u'/', u'.');
    return folder + u'/' + name;
}

QString WindowsOvrikBridge::lockPath(const QString &folder)
{
    return socketPath(folder) + QStringLiteral(".lock");
}

bool WindowsOvrikBridge::isSameUser(qintptr descriptor)
{
    struct ucred credentials {};
    socklen_t length = sizeof(credentials);
    if (descriptor < 0 || ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0
        || length != sizeof(credentials))
        return false;
    return credentials.uid == ::geteuid();
}

std::optional<WindowsOvrikBridgeLaunch> WindowsOvrikBridge::parseLine(const QByteArray &line)
{
    const nlohmann::json value = nlohmann::json::parse(line.constData(), line.constData() + line.size(), nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    const auto method = value.find("method");
    if (method == value.end() || !method->is_string() || method->get<std::string>() != "request")
        return std::nullopt;
    const auto arguments = value.find("arguments");
    if (arguments == value.end() || !arguments->is_object())
        return std::nullopt;
    const auto path = arguments->find("path");
    const auto background = arguments->find("background");
    if (path == arguments->end() || !path->is_string() || background == arguments->end() || !background->is_boolean())
        return std::nullopt;
    return WindowsOvrikBridgeLaunch {QString::fromStdString(path->get<std::string>()), background->get<bool>()};
}

QByteArray WindowsOvrikBridge::requestLine(const WindowsOvrikBridgeLaunch &launch)
{
    const nlohmann::ordered_json line {{"method", "request"},
        {"arguments", {{"path", launch.path.toStdString()}, {"background", launch.background}}}};
    return QByteArray::fromStdString(line.dump()) + '\n';
}

bool WindowsOvrikBridge::listen()
{
    if (m_server)
        return true;
    if (m_folder.isEmpty())
        return false;
    const QByteArray lock = QFile::encodeName(lockPath(m_folder));
    const int descriptor = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0)
        return false;
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(descriptor, F_OFD_SETLK, &whole) != 0) {
        ::close(descriptor); // another process owns the channel
        return false;
    }
    // The lock is ours: a socket still there was left by a viewer that has gone.
    QLocalServer::removeServer(socketPath());
    auto *server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(socketPath())) {
        delete server;
        ::close(descriptor);
        return false;
    }
    m_lock = descriptor;
    m_server = server;
    connect(server, &QLocalServer::newConnection, this, &WindowsOvrikBridge::accept);
    return true;
}

bool WindowsOvrikBridge::isListening() const
{
    return m_server && m_server->isListening();
}

void WindowsOvrikBridge::markReady()
{
    m_ready = true;
    deliverKept();
}

void WindowsOvrikBridge::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        if (!m_peerCheck || !m_peerCheck(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        if (m_peers.size() >= kMaxPeers) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // At most one line and a bit is read ahead; the rest waits in the system's buffer.
        socket->setReadBufferSize(kMaxLineBytes + 2);
        m_peers.insert(socket, {});
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            m_peers.remove(socket);
            socket->deleteLater();
        });
        readFrom(socket);
    }
}

void WindowsOvrikBridge::readFrom(QLocalSocket *socket)
{
    if (!m_peers.contains(socket))
        return;
    const auto closeConnection = [this, socket] {
        m_peers.remove(socket);
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    };
    while (socket->bytesAvailable() > 0) {
        Peer &peer = m_peers[socket];
        QByteArray &buffer = peer.buffer;
        buffer += socket->read(kMaxLineBytes + 2);
        qsizetype start = 0;
        for (qsizetype end = buffer.indexOf('\n'); end >= 0; end = buffer.indexOf('\n', start)) {
            QByteArray line = buffer.mid(start, end - start);
            start = end + 1;
            if (line.endsWith('\r'))
                line.chop(1);
            if (line.size() > kMaxLineBytes)
                return closeConnection();
            const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now().time_since_epoch()).count();
            if (now - peer.secondStartedAt >= 1000) {
                peer.secondStartedAt = now;
                peer.linesThisSecond = 0;
            }
            // A peer that floods the channel, or leaves its answers unread, costs no more than this.
            if (++peer.linesThisSecond > kMaxLinesPerSecond)
                return closeConnection();
            socket->write(kOkLine);
            if (socket->bytesToWrite() > kMaxUnsentBytes)
                return closeConnection();
            if (auto launch = parseLine(line)) {
                m_kept.append(*launch);
                deliverKept();
            }
        }
        buffer.remove(0, start);
        if (buffer.size() > kMaxLineBytes)
            return closeConnection();
    }
}

void WindowsOvrikBridge::deliverKept()
{
    if (!m_ready || m_kept.isEmpty() || m_deliveryQueued)
        return;
    // Delivered from the event loop: a handler may wait for anything without holding up the reader.
    m_deliveryQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_deliveryQueued = false;
        const QList<WindowsOvrikBridgeLaunch> launches = std::exchange(m_kept, {});
        QPointer<WindowsOvrikBridge> self(this);
        for (const WindowsOvrikBridgeLaunch &launch : launches) {
            if (!self)
                return;
            Q_EMIT requested(launch);
        }
    });
}

WindowsOvrikBridge::Handover WindowsOvrikBridge::forward(
    const QString &folder, const WindowsOvrikBridgeLaunch &launch, std::chrono::milliseconds wait)
{
    if (folder.isEmpty())
        return Handover::none;
    const int milliseconds = int(wait.count());
    QLocalSocket socket;
    socket.connectToServer(socketPath(folder));
    if (!socket.waitForConnected(milliseconds))
        return Handover::none;
    // The channel's owner must be this user too.
    if (!isSameUser(socket.socketDescriptor()))
        return Handover::none;
    const WindowsOvrikBridgeLaunch absolute {QFileInfo(launch.path).absoluteFilePath(), launch.background};
    // From here on the owner may read the line at any later time, also when it answers too late.
    socket.write(requestLine(absolute));
    if (!socket.waitForBytesWritten(milliseconds))
        return Handover::unconfirmed;
    QByteArray answer;
    while (!answer.contains('\n')) {
        if (answer.size() > 1024 || !socket.waitForReadyRead(milliseconds))
            return Handover::unconfirmed;
        answer += socket.readAll();
    }
    const nlohmann::json value = nlohmann::json::parse(answer.left(answer.indexOf('\n')).toStdString(), nullptr, false);
    return value.is_object() && value.contains("ok") && value["ok"] == true ? Handover::confirmed
                                                                            : Handover::unconfirmed;
}

void WindowsOvrikBridge::setProcessChannel(WindowsOvrikBridge *channel)
{
    ovrikProcessChannelSlot() = channel;
}

WindowsOvrikBridge *WindowsOvrikBridge::processChannel()
{
    return ovrikProcessChannelSlot().data();
}

void WindowsOvrikBridge::ready()
{
    if (WindowsOvrikBridge *channel = processChannel())
        channel->markReady();
}

void WindowsOvrikBridge::show()
{
    if (const std::function<void()> &handler = ovrikShowHandlerSlot())
        handler();
}

void WindowsOvrikBridge::setShowHandler(std::function<void()> handler)
{
    ovrikShowHandlerSlot() = std::move(handler);
}
