/*
 * Sends one HTTP/1.1 request over a socket of its own and reads the answer, blocking a pool thread
 * meanwhile. sendViewerDirectRequest picks the pool and runs sendViewerDirectUpload there; that
 * opens the body, connects directly or through a Tunnel, adds TLS for https, and lets an Exchange
 * write head and body and collect the answer. Waits are cut into slices so that the shared stop
 * flag and the time limits are noticed soon. File problems are thrown, while network problems are
 * returned in the outcome. The functions at the end judge time limits, methods, procedures and
 * proxies.
 */
#include "cloud/viewer_direct_upload.h"

#include "cloud/viewer_http_answer_reader.h"
#include "contract/file_system_exception.h"
#include "src/package/run_on_worker.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QSet>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace {

// The body goes out in blocks of this size, small enough to stay in the cache between the file's
// read and the socket's copy; at most two of them wait in the socket's buffer.
constexpr qint64 kBlock = 256 * 1024;
// Milliseconds. A blocked wait looks at the stop flag about this often, so it bounds how late a
// cancellation is noticed.
constexpr int kSlice = 100;

// A file upload blocks a thread for its whole transfer, a call with a short body for its answer;
// each kind has threads of its own.
QThreadPool *uploadPool()
{
    // The initialiser runs once, even when threads race for it. The pool is not deleted here, so
    // the program's exit does not run a destructor that waits for blocked transfers.
    static QThreadPool *const pool = [] {
        auto *created = new QThreadPool;
        created->setMaxThreadCount(4);
        return created;
    }();
    return pool;
}

QThreadPool *callPool()
{
    static QThreadPool *const pool = [] {
        auto *created = new QThreadPool;
        created->setMaxThreadCount(16);
        return created;
    }();
    return pool;
}

// How a connecting wait ended: condition met, socket error, stop flag, or time used up. Callers
// turn stopped and expired into different outcomes.
enum class Waited { done, failed, stopped, expired };

// Runs this thread's events until `done` holds (tested whenever `signal` fires), the socket fails,
// `stop` is set or `wait` ms pass. A blocking waitForConnected cannot be cut into slices (one that
// runs out resets the socket) and looks a name up without an end, so the connecting waits run here.
template <typename Socket, typename Signal>
Waited waitForSocket(Socket &socket, Signal signal, const std::function<bool()> &done, int wait,
    const std::atomic<bool> &stop)
{
    if (done())
        return Waited::done;
    if (stop.load())
        return Waited::stopped;
    // An unconnected socket has failed already and its error signal will not come again, so the
    // loop would just run out the time. A used-up wait counts as expired even then.
    if (wait <= 0 || socket.state() == QAbstractSocket::UnconnectedState)
        return wait <= 0 ? Waited::expired : Waited::failed;
    QEventLoop loop;
    Waited waited = Waited::expired;
    const auto end = [&loop, &waited](Waited how) {
        waited = how;
        loop.quit();
    };
    QElapsedTimer since;
    since.start();
    QTimer tick;
    // With a wait of 250 the ticks come at about 100, 200 and 300 ms and the third one ends the
    // wait; a wait of 30 shortens the tick to 30.
    tick.setInterval(std::min(kSlice, wait));
    // The loop is the context object, so these connections end with it and no lambda is called
    // after its captured locals are gone.
    QObject::connect(&socket, signal, &loop, [&] {
        if (done())
            end(Waited::done);
    });
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, &loop, [&] { end(Waited::failed); });
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (stop.load())
            end(Waited::stopped);
        else if (since.hasExpired(wait))
            end(Waited::expired);
    });
    tick.start();
    loop.exec();
    return waited;
}

QNetworkReply::NetworkError networkErrorOf(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
        return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
        return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return QNetworkReply::SslHandshakeFailedError;
    // The value a socket holds while no error has been recorded, here after a connection that
    // ended without one. The tunnel uses the same value for success, so its callers test for it
    // before they come here.
    case QAbstractSocket::UnknownSocketError:
        return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case QAbstractSocket::ProxyConnectionRefusedError:
        return QNetworkReply::ProxyConnectionRefusedError;
    case QAbstractSocket::ProxyConnectionClosedError:
        return QNetworkReply::ProxyConnectionClosedError;
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return QNetworkReply::ProxyTimeoutError;
    case QAbstractSocket::ProxyNotFoundError:
        return QNetworkReply::ProxyNotFoundError;
    case QAbstractSocket::ProxyProtocolError:
        return QNetworkReply::UnknownProxyError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

QByteArray headOf(const ViewerDirectUploadRequest &request, qint64 length)
{
    const QUrl &address = request.address;
    // The encoded form is what belongs on the request line: path `/a b` with query `x=1` becomes
    // `/a%20b?x=1`, and an empty path becomes `/`.
    QByteArray target = address.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (address.hasQuery())
        target += '?' + address.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = address.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    // Port 443 for https and 80 otherwise are left out; https on 8443 adds `:8443`.
    const int defaultPort = address.scheme() == u"https" ? 443 : 80;
    if (address.port(defaultPort) != defaultPort)
        host += ':' + QByteArray::number(address.port());

    QByteArray head = request.method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto &[name, value] : request.headers) {
        // These headers are written here; a caller's copy is dropped, as a second Content-Length
        // or Host would make the request ambiguous.
        const bool own = name.compare("Host", Qt::CaseInsensitive) == 0
            || name.compare("Content-Length", Qt::CaseInsensitive) == 0
            || name.compare("Accept-Encoding", Qt::CaseInsensitive) == 0
            || name.compare("Connection", Qt::CaseInsensitive) == 0;
        if (!own)
            head += name + ": " + value + "\r\n";
    }
    // The length is what the body loop has to send, to the byte. One connection carries one
    // exchange, so the answer may also end with the close.
    head += "Content-Length: " + QByteArray::number(length)
        + "\r\nAccept-Encoding: identity\r\nConnection: close\r\n\r\n";
    return head;
}

// The exchange on one connected socket.
class Exchange
{
public:
    // The references must outlive the object: socket, request, stop flag and clock all belong to
    // the caller. That clock was started before connecting, so the overall limit includes the
    // connecting, while the progress clock starts here.
    Exchange(QAbstractSocket &socket, const ViewerDirectUploadRequest &request, const std::atomic<bool> &stop,
        const QElapsedTimer &since, std::chrono::milliseconds overall)
        : m_socket(socket)
        , m_request(request)
        , m_stop(stop)
        , m_reader(request.answerLimit)
        , m_since(since)
        , m_overall(overall)
    {
        m_sinceProgress.start();
    }

    // Sends head and body, then waits for the answer. An answer may come while the body is still
    // going out and ends the sending; an early end goes through finishEarly, which prefers a
    // readable answer to a socket error.
    ViewerDirectUploadOutcome run(QIODevice &file, qint64 length, const QByteArray &head)
    {
        if (!write(head))
            return failure();
        const auto block = std::make_unique<char[]>(std::size_t(kBlock));
        m_unsent = length;
        while (m_unsent > 0) {
            // Waits until at most one block is queued, reading any early answer.
            while (m_socket.bytesToWrite() >= kBlock) {
                if (!waitOnce(true))
                    return finishEarly();
            }
            // Capped by the bytes still due, so a range stops at its end and the next part's bytes
            // are not sent. With 300 KiB due, the reads ask for 256 and then 44 KiB.
            const qint64 read = file.read(block.get(), std::min(kBlock, m_unsent));
            // Zero counts as a failure too: the head has promised a length the file can no longer
            // supply.
            if (read <= 0) {
                throw FileSystemException(
                    QStringLiteral("Cannot read the file to upload: %1").arg(file.errorString()), m_request.file);
            }
            if (m_socket.write(block.get(), read) != read)
                return finishEarly();
            m_unsent -= read;
            m_socket.flush();
            if (m_reader.state() != ViewerHttpAnswerReader::State::reading)
                return answered();
        }
        while (m_socket.bytesToWrite() > 0) {
            if (!waitOnce(true))
                return finishEarly();
        }
        while (m_reader.state() == ViewerHttpAnswerReader::State::reading) {
            if (!waitOnce(false))
                return finishEarly();
        }
        return answered();
    }

private:
    bool write(const QByteArray &bytes)
    {
        return m_socket.write(bytes) == bytes.size();
    }

    void take()
    {
        // Received bytes count as progress as well, so a slow answer does not stall out while it
        // keeps coming.
        if (m_socket.bytesAvailable() > 0) {
            m_reader.feed(m_socket.readAll());
            m_sinceProgress.restart();
        }
    }

    // One wait of at most a slice; false when the exchange cannot go on: a stop or stall (in
    // m_error), an answer, or a closed connection.
    bool waitOnce(bool writing)
    {
        if (m_stop.load()) {
            m_error = QNetworkReply::OperationCanceledError;
            return false;
        }
        // The wait can report false although part of the queue left, so the queue's length before
        // and after is compared as well.
        const qint64 queued = m_socket.bytesToWrite();
        const bool moved = writing ? m_socket.waitForBytesWritten(kSlice) : m_socket.waitForReadyRead(kSlice);
        if (moved || m_socket.bytesToWrite() < queued)
            m_sinceProgress.restart();
        // Read before the connection is judged: the last bytes of an answer can arrive together
        // with the close.
        take();
        if (m_reader.state() != ViewerHttpAnswerReader::State::reading)
            return false;
        if (m_socket.state() != QAbstractSocket::ConnectedState)
            return false;
        // Two limits share one result: nothing moved for noProgress, or the whole request took
        // longer than m_overall. The stalled flag tells this from a cancellation, which has the
        // same error.
        if (m_sinceProgress.hasExpired(m_request.noProgress.count()) || m_since.hasExpired(m_overall.count())) {
            m_error = QNetworkReply::OperationCanceledError;
            m_stalled = true;
            return false;
        }
        return true;
    }

    ViewerDirectUploadOutcome failure() const
    {
        ViewerDirectUploadOutcome outcome;
        // A stop or stall recorded by waitOnce goes first, since the socket's own error may be no
        // more than the timeout of the last slice.
        outcome.error = m_error != QNetworkReply::NoError ? m_error : networkErrorOf(m_socket.error());
        outcome.stalled = m_stalled;
        return outcome;
    }

    // The exchange ended before its usual end: an answer already read or read to the close wins
    // (a server may refuse a body early), else the failure.
    ViewerDirectUploadOutcome finishEarly()
    {
        // After a stop or a stall the answer is not considered, even if one is partly read.
        if (m_error != QNetworkReply::NoError)
            return failure();
        take();
        // Tells the reader that no more will come. It can then settle an answer that is delimited
        // by the close; one that ends up as cut counts as a failure.
        if (m_reader.state() == ViewerHttpAnswerReader::State::reading)
            m_reader.close();
        if (m_reader.state() == ViewerHttpAnswerReader::State::cut)
            return failure();
        return answered();
    }

    ViewerDirectUploadOutcome answered() const
    {
        ViewerDirectUploadOutcome outcome;
        switch (m_reader.state()) {
        case ViewerHttpAnswerReader::State::complete:
            // The answer may be read in the same wait that wrote the last bytes.
            outcome.sentWhole = m_unsent == 0 && m_socket.bytesToWrite() == 0;
            // An error status is an answer as well: the error field is left alone here and the
            // status is for the caller to judge.
            outcome.status = m_reader.status();
            outcome.headers = m_reader.headers();
            outcome.body = m_reader.body();
            break;
        case ViewerHttpAnswerReader::State::tooLarge:
            outcome.answerTooLarge = true;
            break;
        case ViewerHttpAnswerReader::State::cut:
            outcome.error = QNetworkReply::RemoteHostClosedError;
            break;
        default:
            outcome.error = QNetworkReply::ProtocolFailure;
            break;
        }
        return outcome;
    }

    QAbstractSocket &m_socket;
    const ViewerDirectUploadRequest &m_request;
    const std::atomic<bool> &m_stop;
    ViewerHttpAnswerReader m_reader;
    QElapsedTimer m_sinceProgress;
    const QElapsedTimer &m_since;
    const std::chrono::milliseconds m_overall;
    // Bytes of the body not yet handed to the socket.
    qint64 m_unsent = 0;
    // Set by waitOnce on a stop or stall; NoError means that the socket or the answer ended the
    // exchange.
    QNetworkReply::NetworkError m_error = QNetworkReply::NoError;
    bool m_stalled = false;
};

// What a CONNECT answered with `code` (not 2xx) means, as Qt's own HTTP proxy engine reads it: 407 asks
// for the proxy's login, 403 and 405 refuse the tunnel by the proxy's rules, 404 names a host the proxy
// cannot find; 500, 502, 503 and 504 say that the proxy could not reach the server, which reads as the
// server being unreachable; anything else breaks the exchange with the proxy.
QAbstractSocket::SocketError connectRefusal(int code)
{
    switch (code) {
    case 407:
        return QAbstractSocket::ProxyAuthenticationRequiredError;
    case 403:
    case 405:
        return QAbstractSocket::ProxyConnectionRefusedError;
    case 404:
        return QAbstractSocket::HostNotFoundError;
    case 500:
    case 502:
    case 503:
    case 504:
        return QAbstractSocket::ConnectionRefusedError;
    default:
        return QAbstractSocket::ProxyProtocolError;
    }
}

// A tunnel through the proxy, opened on a plain socket: Qt's own proxy engines close the
// connection whenever a short blocking wait runs out, so a write that waits a moment for a slow
// line would end the exchange. UnknownSocketError when the tunnel is open.
class Tunnel
{
public:
    // One clock covers connecting to the proxy and the whole handshake, so wait is a budget for
    // all steps together, not for each.
    Tunnel(QAbstractSocket &socket, int wait, const std::atomic<bool> &stop)
        : m_socket(socket)
        , m_wait(wait)
        , m_stop(stop)
    {
        m_since.start();
    }

    QAbstractSocket::SocketError open(const QNetworkProxy &proxy, const QString &host, quint16 port)
    {
        m_socket.setProxy(QNetworkProxy::NoProxy);
        m_socket.connectToHost(proxy.hostName(), proxy.port());
        const Waited waited = waitForSocket(m_socket, &QAbstractSocket::connected,
            [this] { return m_socket.state() == QAbstractSocket::ConnectedState; }, left(), m_stop);
        if (waited != Waited::done) {
            const QAbstractSocket::SocketError error = m_socket.error();
            // The first connection is to the proxy, so its refusal or unknown name is reported as
            // the proxy's, not the server's. Everything else, a stop included, becomes the timeout
            // value, and tunnelFailure sorts the stop out.
            if (waited == Waited::failed && error == QAbstractSocket::ConnectionRefusedError)
                return QAbstractSocket::ProxyConnectionRefusedError;
            if (waited == Waited::failed && error == QAbstractSocket::HostNotFoundError)
                return QAbstractSocket::ProxyNotFoundError;
            return QAbstractSocket::ProxyConnectionTimeoutError;
        }
        const QAbstractSocket::SocketError opened
            = proxy.type() == QNetworkProxy::Socks5Proxy ? socks(proxy, host, port) : connect(proxy, host, port);
        // The server speaks only after our first byte: a byte before it is the proxy's own, and
        // read as the server's it would forge the answer.
        if (opened == QAbstractSocket::UnknownSocketError && m_socket.bytesAvailable() > 0)
            return QAbstractSocket::ProxyProtocolError;
        return opened;
    }

private:
    int left() const { return int(std::max<qint64>(0, m_wait - m_since.elapsed())); }
    int slice() const { return std::min(kSlice, left()); }

    // Waits in slices for more bytes to read; false on a stop, the end of the wait or a closed connection.
    bool waitToRead()
    {
        // Any change in the count ends the wait, so it also works while an unfinished line is
        // waiting to be completed.
        const qint64 had = m_socket.bytesAvailable();
        while (m_socket.bytesAvailable() == had) {
            if (m_stop.load() || left() == 0 || m_socket.state() != QAbstractSocket::ConnectedState)
                return false;
            m_socket.waitForReadyRead(slice());
        }
        return true;
    }

    bool send(const QByteArray &bytes)
    {
        if (m_socket.write(bytes) != bytes.size())
            return false;
        while (m_socket.bytesToWrite() > 0) {
            if (m_stop.load() || left() == 0 || m_socket.state() != QAbstractSocket::ConnectedState)
                return false;
            m_socket.waitForBytesWritten(slice());
        }
        return true;
    }

    // Exactly `count` bytes, never more: what follows belongs to the exchange.
    std::optional<QByteArray> take(qint64 count)
    {
        QByteArray bytes;
        while (bytes.size() < count) {
            if (m_socket.bytesAvailable() == 0 && !waitToRead())
                return std::nullopt;
            // The rest may take several reads: asked for 4 with 1 byte there, it takes that one,
            // waits and asks for 3.
            bytes += m_socket.read(count - bytes.size());
        }
        return bytes;
    }

    QAbstractSocket::SocketError failed() const
    {
        // Still connected means that time ran out or a stop came; tunnelFailure tells these apart.
        return m_socket.state() == QAbstractSocket::ConnectedState ? QAbstractSocket::ProxyConnectionTimeoutError
                                                                   : QAbstractSocket::ProxyConnectionClosedError;
    }

    // One answer head, line by line so that nothing after it is read; its status code, or the failure.
    std::variant<int, QAbstractSocket::SocketError> readAnswerHead(qint64 &read)
    {
        constexpr qint64 kHeadLimit = 16 * 1024;
        QByteArray status;
        for (;;) {
            while (!m_socket.canReadLine()) {
                // More than 16 KiB without a line end: gives up instead of buffering on.
                if (m_socket.bytesAvailable() > kHeadLimit)
                    return QAbstractSocket::ProxyProtocolError;
                if (!waitToRead())
                    return failed();
            }
            const QByteArray line = m_socket.readLine(kHeadLimit);
            // The count belongs to the caller and goes on across several heads, so interim answers
            // share the one limit.
            read += line.size();
            if (read > kHeadLimit)
                return QAbstractSocket::ProxyProtocolError;
            // The first line is the status line. An empty one is refused, since an empty status is
            // also the sign that the line has not been read yet.
            if (status.isEmpty()) {
                status = line.trimmed();
                if (status.isEmpty())
                    return QAbstractSocket::ProxyProtocolError;
                continue;
            }
            if (line == "\r\n" || line == "\n")
                break;
        }
        // `HTTP/1.1 200 OK` splits into three parts, the second giving 200. A lone `HTTP/1.1` has
        // no second part, so number stays false and the answer is refused.
        const QList<QByteArray> parts = status.split(' ');
        bool number = false;
        const int code = parts.size() < 2 ? 0 : parts.at(1).toInt(&number);
        if (!parts.first().startsWith("HTTP/1.") || !number || code < 100 || code > 599)
            return QAbstractSocket::ProxyProtocolError;
        return code;
    }

    QAbstractSocket::SocketError connect(const QNetworkProxy &proxy, const QString &host, quint16 port)
    {
        // A name with non-ASCII letters goes out in its ASCII form; when that conversion yields
        // nothing, the host is used as it stands.
        QByteArray authority = QUrl::toAce(host);
        if (authority.isEmpty())
            authority = host.toLatin1();
        if (authority.contains(':'))
            authority = '[' + authority + ']';
        authority += ':' + QByteArray::number(port);
        QByteArray greeting = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
        // The login goes with the first request, without waiting for a 407. The CONNECT is not
        // repeated, so a 407 after it is final.
        if (!proxy.user().isEmpty()) {
            greeting += "Proxy-Authorization: Basic "
                + (proxy.user() + u':' + proxy.password()).toUtf8().toBase64() + "\r\n";
        }
        greeting += "\r\n";
        if (!send(greeting))
            return failed();
        // Interim (1xx) answers may come before the final one; all heads together are bounded.
        qint64 read = 0;
        for (;;) {
            const std::variant<int, QAbstractSocket::SocketError> answer = readAnswerHead(read);
            if (const auto *error = std::get_if<QAbstractSocket::SocketError>(&answer))
                return *error;
            const int code = std::get<int>(answer);
            // With 100 first and 200 next, the first head is skipped and the second one opens the
            // tunnel.
            if (code / 100 == 1)
                continue;
            if (code / 100 == 2)
                return QAbstractSocket::UnknownSocketError;
            return connectRefusal(code);
        }
    }

    QAbstractSocket::SocketError socks(const QNetworkProxy &proxy, const QString &host, quint16 port)
    {
        const bool login = !proxy.user().isEmpty();
        // Version 5, the number of methods offered, then the methods: 0 for no login, and 2 for
        // user and password, offered when a user is set.
        if (!send(login ? QByteArray("\x05\x02\x00\x02", 4) : QByteArray("\x05\x01\x00", 3)))
            return failed();
        const std::optional<QByteArray> method = take(2);
        if (!method)
            return failed();
        if (method->at(0) != 5)
            return QAbstractSocket::ProxyProtocolError;
        if (method->at(1) == 2 && login) {
            // Each text is preceded by a single length byte, so it is cut to 255 bytes.
            const QByteArray user = proxy.user().toUtf8().left(255);
            const QByteArray password = proxy.password().toUtf8().left(255);
            if (!send(QByteArray("\x01", 1) + char(user.size()) + user + char(password.size()) + password))
                return failed();
            const std::optional<QByteArray> accepted = take(2);
            if (!accepted)
                return failed();
            if (accepted->at(1) != 0)
                return QAbstractSocket::ProxyAuthenticationRequiredError;
        } else if (method->at(1) != 0) {
            // No method the proxy accepts: it asks for a login we lack, or refuses the one we have.
            return method->at(1) == char(0xFF) ? QAbstractSocket::ProxyAuthenticationRequiredError
                                               : QAbstractSocket::ProxyProtocolError;
        }
        // The proxy looks the name up, as Qt's own SOCKS5 engine lets it.
        QByteArray request("\x05\x01\x00", 3);
        // A host that is not an address literal has neither protocol and is sent as a name in the
        // last branch.
        const QHostAddress literal(host);
        if (literal.protocol() == QAbstractSocket::IPv4Protocol) {
            const quint32 v4 = literal.toIPv4Address();
            request += '\x01';
            for (int shift = 24; shift >= 0; shift -= 8)
                request += char((v4 >> shift) & 0xFF);
        } else if (literal.protocol() == QAbstractSocket::IPv6Protocol) {
            const Q_IPV6ADDR v6 = literal.toIPv6Address();
            request += '\x04';
            request += QByteArray(reinterpret_cast<const char *>(v6.c), 16);
        } else {
            QByteArray name = QUrl::toAce(host);
            if (name.isEmpty() || name.size() > 255)
                return QAbstractSocket::HostNotFoundError;
            request += '\x03';
            request += char(name.size());
            request += name;
        }
        // High byte first: port 443 goes out as 1 and 187.
        request += char(port >> 8);
        request += char(port & 0xFF);
        if (!send(request))
            return failed();
        const std::optional<QByteArray> answer = take(4);
        if (!answer)
            return failed();
        if (answer->at(0) != 5)
            return QAbstractSocket::ProxyProtocolError;
        // The address in the reply is not used, but its bytes have to be read: left in the socket,
        // they would make open() reject the tunnel.
        qint64 address = 0;
        switch (answer->at(3)) {
        case 1:
            address = 4;
            break;
        case 4:
            address = 16;
            break;
        case 3: {
            const std::optional<QByteArray> size = take(1);
            if (!size)
                return failed();
            // Read as unsigned, because a length above 127 would be negative as a signed char.
            address = quint8(size->at(0));
            break;
        }
        default:
            return QAbstractSocket::ProxyProtocolError;
        }
        // The 2 bytes are the port. A reply with an IPv4 address is thus 4 + 4 + 2 = 10 bytes
        // long.
        if (!take(address + 2))
            return failed();
        switch (answer->at(1)) {
        case 0:
            return QAbstractSocket::UnknownSocketError;
        case 3: // network unreachable
        case 6: // TTL expired
            return QAbstractSocket::NetworkError;
        case 4:
            return QAbstractSocket::HostNotFoundError;
        case 5:
            return QAbstractSocket::ConnectionRefusedError;
        case 1: // a general failure of the proxy
            return QAbstractSocket::ProxyConnectionClosedError;
        case 2: // not allowed by the proxy's rules
            return QAbstractSocket::ProxyConnectionRefusedError;
        default: // a command or address type not supported, or an unknown reply
            return QAbstractSocket::ProxyProtocolError;
        }
    }

    QAbstractSocket &m_socket;
    const int m_wait;
    const std::atomic<bool> &m_stop;
    QElapsedTimer m_since;
};

QAbstractSocket::SocketError openTunnel(QAbstractSocket &socket, const QNetworkProxy &proxy, const QString &host,
    quint16 port, int wait, const std::atomic<bool> &stop)
{
    return Tunnel(socket, wait, stop).open(proxy, host, port);
}

ViewerDirectUploadOutcome stopped()
{
    ViewerDirectUploadOutcome outcome;
    outcome.error = QNetworkReply::OperationCanceledError;
    return outcome;
}

ViewerDirectUploadOutcome stalled()
{
    ViewerDirectUploadOutcome outcome;
    outcome.error = QNetworkReply::OperationCanceledError;
    outcome.stalled = true;
    return outcome;
}

ViewerDirectUploadOutcome tunnelFailure(QAbstractSocket::SocketError error, const std::atomic<bool> &stop)
{
    // The flag is asked first because an interrupted handshake reports itself as a timeout or a
    // closed connection.
    if (stop.load())
        return stopped();
    if (error == QAbstractSocket::ProxyConnectionTimeoutError)
        return stalled();
    ViewerDirectUploadOutcome outcome;
    outcome.error = networkErrorOf(error);
    return outcome;
}

ViewerDirectUploadOutcome connectFailure(QAbstractSocket &socket, Waited waited)
{
    if (waited == Waited::stopped)
        return stopped();
    if (waited == Waited::expired || socket.error() == QAbstractSocket::SocketTimeoutError)
        return stalled();
    ViewerDirectUploadOutcome outcome;
    outcome.error = networkErrorOf(socket.error());
    return outcome;
}

} // namespace

// Runs the whole request on the calling thread and blocks it until the outcome is known. The
// body's range is checked before any connection is made, so a bad range throws without network
// traffic.
ViewerDirectUploadOutcome sendViewerDirectUpload(const ViewerDirectUploadRequest &request, const std::atomic<bool> &stop)
{
    std::unique_ptr<QIODevice> source;
    qint64 length = 0;
    if (request.file.isEmpty()) {
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(request.body);
        buffer->open(QIODevice::ReadOnly);
        length = request.body.size();
        source = std::move(buffer);
    } else {
        auto file = std::make_unique<QFile>(request.file);
        if (!file->open(QIODevice::ReadOnly)) {
            throw FileSystemException(
                QStringLiteral("Cannot read the file to upload: %1").arg(file->errorString()), request.file);
        }
        const qint64 size = file->size();
        // A negative length means up to the end: size 1000 and offset 400 give 600. A length of
        // 700 there is more than the 600 left and throws.
        length = request.length < 0 ? size - request.offset : request.length;
        // Comparing with what is left behind the offset avoids adding offset and length, a sum
        // that could overflow.
        if (request.offset < 0 || request.offset > size || length > size - request.offset) {
            // The text of a package that could not be read whole when its parts are cut.
            throw FileSystemException(QStringLiteral("Zorvel paketa ni bilo mogoče prebrati v celoti."), QString());
        }
        if (!file->seek(request.offset)) {
            throw FileSystemException(
                QStringLiteral("Cannot read the file to upload: %1").arg(file->errorString()), request.file);
        }
        source = std::move(file);
    }
    const bool secure = request.address.scheme() == u"https";
    const quint16 port = quint16(request.address.port(secure ? 443 : 80));
    const QString host = request.address.host();
    const std::chrono::milliseconds overall = request.overall.value_or(viewerDirectOverallLimit(length));
    QElapsedTimer since;
    since.start();
    // Bounds the connecting. After a tunnel has been opened, the TLS handshake gets the same wait
    // anew.
    const int connectWait = int(std::min(request.noProgress, overall).count());

    std::unique_ptr<QAbstractSocket> socket;
    if (secure) {
        auto tls = std::make_unique<QSslSocket>();
        if (!request.extraCaCertificates.isEmpty()) {
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.addCaCertificates(request.extraCaCertificates);
            tls->setSslConfiguration(configuration);
        }
        if (request.proxy.type() == QNetworkProxy::NoProxy) {
            tls->setProxy(QNetworkProxy::NoProxy);
            tls->connectToHostEncrypted(host, port);
        } else {
            const QAbstractSocket::SocketError refused
                = openTunnel(*tls, request.proxy, host, port, connectWait, stop);
            if (refused != QAbstractSocket::UnknownSocketError)
                return tunnelFailure(refused, stop);
            // The socket is connected to the proxy, so without this the certificate would be
            // checked against the proxy's name instead of the server's.
            tls->setPeerVerifyName(host);
            tls->startClientEncryption();
        }
        QSslSocket &encrypting = *tls;
        const Waited waited = waitForSocket(encrypting, &QSslSocket::encrypted,
            [&encrypting] { return encrypting.isEncrypted(); }, connectWait, stop);
        socket = std::move(tls);
        if (waited != Waited::done) {
            ViewerDirectUploadOutcome outcome = connectFailure(*socket, waited);
            if (waited == Waited::failed && !encrypting.sslHandshakeErrors().isEmpty())
                outcome.error = QNetworkReply::SslHandshakeFailedError;
            return outcome;
        }
    } else {
        socket = std::make_unique<QTcpSocket>();
        if (request.proxy.type() == QNetworkProxy::NoProxy) {
            QAbstractSocket &plain = *socket;
            plain.setProxy(QNetworkProxy::NoProxy);
            plain.connectToHost(host, port);
            const Waited waited = waitForSocket(plain, &QAbstractSocket::connected,
                [&plain] { return plain.state() == QAbstractSocket::ConnectedState; }, connectWait, stop);
            if (waited != Waited::done)
                return connectFailure(plain, waited);
        } else {
            const QAbstractSocket::SocketError refused
                = openTunnel(*socket, request.proxy, host, port, connectWait, stop);
            if (refused != QAbstractSocket::UnknownSocketError)
                return tunnelFailure(refused, stop);
        }
    }
    if (stop.load())
        return stopped();
    Exchange exchange(*socket, request, stop, since, overall);
    ViewerDirectUploadOutcome outcome = exchange.run(*source, length, headOf(request, length));
    socket->abort();
    return outcome;
}

QCoro::Task<ViewerDirectUploadOutcome> sendViewerDirectRequest(
    ViewerDirectUploadRequest request, std::shared_ptr<std::atomic<bool>> stop)
{
    QThreadPool *pool = request.file.isEmpty() ? callPool() : uploadPool();
    // The lambda owns the request and a share of the stop flag, so both last as long as the worker
    // needs them.
    QCoro::Task<ViewerDirectUploadOutcome> sending = runOnWorker(
        pool, [request = std::move(request), stop = std::move(stop)] { return sendViewerDirectUpload(request, *stop); });
    co_return co_await sending;
}

std::chrono::milliseconds viewerDirectOverallLimit(qint64 bodyLength)
{
    constexpr qint64 kSlowLineBytesPerSecond = 32 * 1024;
    // At 32 KiB per second, 32 MiB take 1024 s, so the limit is 19 min 4 s; an empty body gets the
    // 2 minutes. A negative length counts as 0.
    return std::chrono::minutes(2) + std::chrono::milliseconds(std::max<qint64>(0, bodyLength) * 1000 / kSlowLineBytesPerSecond);
}

bool viewerRequestSentOnce(const QByteArray &method)
{
    // The comparison is exact, so `get` in small letters counts as a request to be sent once, like
    // PUT or POST.
    return method != "GET" && method != "HEAD";
}

bool viewerProcedureOnlyReads(const QString &procedure)
{
    // A name that is not listed gives false, so a new procedure does not count as reading until it
    // is added.
    static const QSet<QString> reads {
        QStringLiteral("list_zorvel_project_previews"),
        QStringLiteral("list_zorvel_project_card_images"),
        QStringLiteral("viewer_team_list"),
        QStringLiteral("viewer_team_shared_projects"),
        QStringLiteral("viewer_team_resolve_project"),
        QStringLiteral("viewer_team_admin_snapshot"),
        QStringLiteral("is_zorvel_viewer_admin"),
        QStringLiteral("list_zorvel_viewer_users"),
        QStringLiteral("viewer_admin_list_app_invitations"),
    };
    return reads.contains(procedure);
}

// Returns the proxy to use, NoProxy for a direct connection, or nothing when the address or the
// proxy type is not one this code handles.
std::optional<QNetworkProxy> viewerDirectProxy(const QUrl &address, const QNetworkProxy &managerProxy)
{
    const bool known = address.scheme() == u"http" || address.scheme() == u"https";
    // headOf sends no user info, so an address with a login in it is turned away here instead of
    // losing it unnoticed.
    if (!known || !address.userInfo().isEmpty() || address.host().isEmpty())
        return std::nullopt;
    // The manager's own proxy, else the first the application's proxy settings give for the address.
    QNetworkProxy proxy = managerProxy;
    if (proxy.type() == QNetworkProxy::DefaultProxy) {
        const QList<QNetworkProxy> proxies
            = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(address, QNetworkProxyQuery::UrlRequest));
        proxy = proxies.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : proxies.first();
    }
    switch (proxy.type()) {
    case QNetworkProxy::NoProxy:
    case QNetworkProxy::DefaultProxy:
        return QNetworkProxy(QNetworkProxy::NoProxy);
    case QNetworkProxy::HttpProxy:
    case QNetworkProxy::Socks5Proxy:
        return proxy;
    // The tunnel speaks CONNECT and SOCKS5; for other proxy types the caller gets no proxy to use
    // here.
    default:
        return std::nullopt;
    }
}
