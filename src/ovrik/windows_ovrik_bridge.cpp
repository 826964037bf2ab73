#include "src/ovrik/windows_ovrik_bridge.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

const QByteArray kOkLine = QByteArrayLiteral("{\"ok\":true}\n");
const QByteArray kRefusedLine = QByteArrayLiteral("{\"ok\":false,\"refused\":true}\n");

using SteadyClock = std::chrono::steady_clock;

// The process that listens on the socket the descriptor is connected to (SO_PEERCRED); none when
// the credentials cannot be read.
std::optional<ucred> peerOf(int descriptor)
{
    ucred credentials {};
    socklen_t length = sizeof(credentials);
    if (descriptor < 0 || ::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0
        || length != sizeof(credentials))
        return std::nullopt;
    return credentials;
}

// A connected, non-blocking socket to the channel at `path`; -1 when nobody accepts there (the
// socket is missing or refuses) or its queue stays full until `deadline`.
int connectToChannel(const QByteArray &path, SteadyClock::time_point deadline)
{
    sockaddr_un address {};
    if (std::size_t(path.size()) >= sizeof(address.sun_path))
        return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    for (;;) {
        const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (descriptor < 0)
            return -1;
        if (::connect(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0)
            return descriptor;
        const int error = errno;
        ::close(descriptor);
        // A full queue: the owner is slow to accept.
        if ((error != EAGAIN && error != EINTR) || SteadyClock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int millisecondsUntil(SteadyClock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return int(std::clamp<long long>(left, 0, 60000));
}

// Writes as much of `bytes` as the peer takes before `deadline`; gives how much that was.
qsizetype sendUntil(int descriptor, const QByteArray &bytes, SteadyClock::time_point deadline)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t written
            = ::send(descriptor, bytes.constData() + sent, std::size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (written > 0) {
            sent += written;
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno != EAGAIN)
            break;
        pollfd entry {descriptor, POLLOUT, 0};
        if (::poll(&entry, 1, millisecondsUntil(deadline)) <= 0 && SteadyClock::now() >= deadline)
            break;
    }
    return sent;
}

// What came back on a connection before a deadline.
struct Answer
{
    enum class End { line, timedOut, closed } end = End::timedOut;
    QByteArray line;
};

Answer readAnswer(int descriptor, SteadyClock::time_point deadline)
{
    QByteArray received;
    char chunk[512];
    for (;;) {
        if (const qsizetype end = received.indexOf('\n'); end >= 0)
            return {Answer::End::line, received.left(end)};
        if (received.size() > 1024)
            return {Answer::End::timedOut, {}};
        const ssize_t count = ::recv(descriptor, chunk, sizeof(chunk), 0);
        if (count > 0) {
            received.append(chunk, count);
            continue;
        }
        if (count == 0 || (errno != EAGAIN && errno != EINTR))
            return {Answer::End::closed, {}};
        if (errno == EINTR)
            continue;
        pollfd entry {descriptor, POLLIN, 0};
        if (::poll(&entry, 1, millisecondsUntil(deadline)) <= 0 && SteadyClock::now() >= deadline)
            return {Answer::End::timedOut, {}};
    }
}

// Whether the other end of the connection has closed it (an answer may still wait to be read).
bool peerHasClosed(int descriptor)
{
    pollfd entry {descriptor, POLLRDHUP, 0};
    return ::poll(&entry, 1, 0) != 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Whether the answer is the owner's refusal of the connection.
bool isRefusal(const Answer &answer)
{
    if (answer.end != Answer::End::line)
        return false;
    const nlohmann::json value = nlohmann::json::parse(answer.line.toStdString(), nullptr, false);
    return value.is_object() && value.value("ok", nlohmann::json()) == false
        && value.value("refused", nlohmann::json()) == true;
}

// Whether nobody holds the channel's lock: no viewer owns the channel.
bool channelLockIsFree(const QString &folder)
{
    const QByteArray path = QFile::encodeName(WindowsOvrikBridge::lockPath(folder));
    const int descriptor = ::open(path.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0)
        return errno == ENOENT;
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    const bool unlocked = ::fcntl(descriptor, F_OFD_GETLK, &whole) == 0 && whole.l_type == F_UNLCK;
    ::close(descriptor);
    return unlocked;
}

// Whether the owner `former` that closed a connection without answering has gone before `deadline`:
// its socket refuses a connection while the channel's lock is free, or another process serves it.
bool formerOwnerHasGone(const QString &folder, pid_t former, SteadyClock::time_point deadline)
{
    const QByteArray path = QFile::encodeName(WindowsOvrikBridge::socketPath(folder));
    for (;;) {
        const int descriptor = connectToChannel(path, SteadyClock::now());
        const std::optional<ucred> server = peerOf(descriptor);
        if (descriptor >= 0)
            ::close(descriptor);
        if (descriptor >= 0 ? server && server->pid != former : channelLockIsFree(folder))
            return true;
        if (SteadyClock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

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
    const std::optional<ucred> peer = peerOf(int(descriptor));
    return peer && peer->uid == ::geteuid();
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
            // Said outright, so that a forwarding start runs its request itself. A short line always
            // fits into a new connection's buffer; its line is never read.
            static_cast<void>(::send(int(socket->socketDescriptor()), kRefusedLine.constData(),
                std::size_t(kRefusedLine.size()), MSG_DONTWAIT | MSG_NOSIGNAL));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // At most one line and a bit is read ahead; the rest waits in the system's buffer.
        socket->setReadBufferSize(kMaxLineBytes + 2);
        auto *lineWait = new QTimer(socket);
        lineWait->setSingleShot(true);
        lineWait->setInterval(kLineWait);
        connect(lineWait, &QTimer::timeout, this, [this, socket] { lineWaitOver(socket); });
        lineWait->start();
        m_peers.insert(socket, Peer {.lineWait = lineWait});
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            m_peers.remove(socket);
            socket->deleteLater();
        });
        readFrom(socket);
    }
}

void WindowsOvrikBridge::closeConnection(QLocalSocket *socket)
{
    m_peers.remove(socket);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void WindowsOvrikBridge::lineWaitOver(QLocalSocket *socket)
{
    const auto peer = m_peers.constFind(socket);
    if (peer == m_peers.constEnd())
        return;
    // A line the loop has not read yet (the viewer was held still meanwhile) is still taken.
    QByteArray waiting(kMaxLineBytes + 2, Qt::Uninitialized);
    const ssize_t count = ::recv(
        int(socket->socketDescriptor()), waiting.data(), std::size_t(waiting.size()), MSG_PEEK | MSG_DONTWAIT);
    if (count > 0 && waiting.left(count).contains('\n')) {
        peer->lineWait->start();
        return;
    }
    closeConnection(socket);
}

void WindowsOvrikBridge::readFrom(QLocalSocket *socket)
{
    if (!m_peers.contains(socket))
        return;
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
                return closeConnection(socket);
            const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now().time_since_epoch()).count();
            if (now - peer.secondStartedAt >= 1000) {
                peer.secondStartedAt = now;
                peer.linesThisSecond = 0;
            }
            // A peer that floods the channel, or leaves its answers unread, costs no more than this.
            if (++peer.linesThisSecond > kMaxLinesPerSecond)
                return closeConnection(socket);
            peer.lineWait->start();
            const std::optional<WindowsOvrikBridgeLaunch> launch = parseLine(line);
            if (launch && m_onTaking)
                m_onTaking(*launch);
            socket->write(kOkLine);
            if (launch) {
                m_kept.append(*launch);
                deliverKept();
            }
            if (socket->bytesToWrite() > kMaxUnsentBytes)
                return closeConnection(socket);
        }
        buffer.remove(0, start);
        if (buffer.size() > kMaxLineBytes)
            return closeConnection(socket);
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

WindowsOvrikBridge::Handover WindowsOvrikBridge::forward(const QString &folder,
    const WindowsOvrikBridgeLaunch &launch, std::chrono::milliseconds wait, const BeforeSending &beforeSending)
{
    if (folder.isEmpty())
        return Handover::none;
    const int descriptor = connectToChannel(QFile::encodeName(socketPath(folder)), SteadyClock::now() + wait);
    if (descriptor < 0)
        return Handover::none;
    const std::optional<ucred> owner = peerOf(descriptor);
    const auto result = [&] {
        // The channel's owner must be this user too.
        if (!owner || owner->uid != ::geteuid())
            return Handover::none;
        const WindowsOvrikBridgeLaunch absolute {QFileInfo(launch.path).absoluteFilePath(), launch.background};
        const QByteArray line = requestLine(absolute);
        // The owner's start time is its own only while it still holds the connection: once it has
        // gone, its id may run another process. An owner that has closed the connection already
        // (it refused it, or it has ended) never reads the line: nothing is marked or sent.
        const std::optional<OvrikProcessIdentity> identity = OvrikProcessIdentity::of(qint64(owner->pid));
        if (!identity || peerHasClosed(descriptor))
            return isRefusal(readAnswer(descriptor, SteadyClock::now())) ? Handover::refused : Handover::none;
        if (beforeSending)
            beforeSending(absolute, *identity);
        // A line cut short is dropped by the owner when the connection closes: it never runs. An
        // owner that refused the connection may have closed it before the line went.
        if (sendUntil(descriptor, line, SteadyClock::now() + wait) < line.size())
            return isRefusal(readAnswer(descriptor, SteadyClock::now())) ? Handover::refused : Handover::none;
        // From here on the owner may read the line at any later time, also when it answers too late.
        const Answer answer = readAnswer(descriptor, SteadyClock::now() + wait);
        switch (answer.end) {
        case Answer::End::line: {
            const nlohmann::json value = nlohmann::json::parse(answer.line.toStdString(), nullptr, false);
            if (value.is_object() && value.value("ok", nlohmann::json()) == true)
                return Handover::confirmed;
            // Refused: the owner never reads the line.
            return isRefusal(answer) ? Handover::refused : Handover::unconfirmed;
        }
        case Answer::End::timedOut:
            return Handover::unconfirmed;
        case Answer::End::closed:
            break;
        }
        return formerOwnerHasGone(folder, owner->pid, SteadyClock::now() + wait) ? Handover::lost
                                                                                  : Handover::unconfirmed;
    }();
    ::close(descriptor);
    return result;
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
