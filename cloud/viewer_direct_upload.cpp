#include "cloud/viewer_direct_upload.h"

#include "cloud/viewer_http_answer_reader.h"
#include "contract/file_system_exception.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QSslSocket>
#include <QTcpSocket>

#include <memory>

namespace {

// The body goes out in blocks of this size, small enough to stay in the cache between the file's
// read and the socket's copy; at most two of them wait in the socket's buffer.
constexpr qint64 kBlock = 256 * 1024;
constexpr int kSlice = 100;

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
    case QAbstractSocket::UnknownSocketError:
        return QNetworkReply::RemoteHostClosedError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

QByteArray headOf(const ViewerDirectUploadRequest &request, qint64 length)
{
    const QUrl &address = request.address;
    QByteArray target = address.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (address.hasQuery())
        target += '?' + address.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = address.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    const int defaultPort = address.scheme() == u"https" ? 443 : 80;
    if (address.port(defaultPort) != defaultPort)
        host += ':' + QByteArray::number(address.port());

    QByteArray head = request.method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto &[name, value] : request.headers) {
        const bool own = name.compare("Host", Qt::CaseInsensitive) == 0
            || name.compare("Content-Length", Qt::CaseInsensitive) == 0
            || name.compare("Connection", Qt::CaseInsensitive) == 0;
        if (!own)
            head += name + ": " + value + "\r\n";
    }
    head += "Content-Length: " + QByteArray::number(length) + "\r\nConnection: close\r\n\r\n";
    return head;
}

// The exchange on one connected socket.
class Exchange
{
public:
    Exchange(QAbstractSocket &socket, const ViewerDirectUploadRequest &request, const std::atomic<bool> &stop)
        : m_socket(socket)
        , m_request(request)
        , m_stop(stop)
        , m_reader(request.answerLimit)
    {
        m_sinceProgress.start();
    }

    ViewerDirectUploadOutcome run(QFile &file, qint64 length, const QByteArray &head)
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
            const qint64 read = file.read(block.get(), std::min(kBlock, m_unsent));
            if (read <= 0) {
                throw FileSystemException(
                    QStringLiteral("Cannot read the file to upload: %1").arg(file.errorString()), file.fileName());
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
        const qint64 queued = m_socket.bytesToWrite();
        const bool moved = writing ? m_socket.waitForBytesWritten(kSlice) : m_socket.waitForReadyRead(kSlice);
        if (moved || m_socket.bytesToWrite() < queued)
            m_sinceProgress.restart();
        take();
        if (m_reader.state() != ViewerHttpAnswerReader::State::reading)
            return false;
        if (m_socket.state() != QAbstractSocket::ConnectedState)
            return false;
        if (m_sinceProgress.hasExpired(m_request.noProgress.count())) {
            m_error = QNetworkReply::OperationCanceledError;
            return false;
        }
        return true;
    }

    ViewerDirectUploadOutcome failure() const
    {
        ViewerDirectUploadOutcome outcome;
        outcome.error = m_error != QNetworkReply::NoError ? m_error : networkErrorOf(m_socket.error());
        return outcome;
    }

    // The exchange ended before its usual end: an answer already read or read to the close wins
    // (a server may refuse a body early), else the failure.
    ViewerDirectUploadOutcome finishEarly()
    {
        if (m_error != QNetworkReply::NoError)
            return failure();
        take();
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
    // Bytes of the body not yet handed to the socket.
    qint64 m_unsent = 0;
    QNetworkReply::NetworkError m_error = QNetworkReply::NoError;
};

} // namespace

ViewerDirectUploadOutcome sendViewerDirectUpload(const ViewerDirectUploadRequest &request, const std::atomic<bool> &stop)
{
    QFile file(request.file);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemException(
            QStringLiteral("Cannot read the file to upload: %1").arg(file.errorString()), request.file);
    }
    const qint64 size = file.size();
    const qint64 length = request.length < 0 ? size - request.offset : request.length;
    if (request.offset < 0 || request.offset > size || length > size - request.offset) {
        // The text of a package that could not be read whole when its parts are cut.
        throw FileSystemException(QStringLiteral("Zorvel paketa ni bilo mogoče prebrati v celoti."), QString());
    }
    if (!file.seek(request.offset)) {
        throw FileSystemException(
            QStringLiteral("Cannot read the file to upload: %1").arg(file.errorString()), request.file);
    }
    const bool secure = request.address.scheme() == u"https";
    const quint16 port = quint16(request.address.port(secure ? 443 : 80));
    const QString host = request.address.host();
    const int connectWait = int(request.noProgress.count());

    std::unique_ptr<QAbstractSocket> socket;
    if (secure) {
        auto tls = std::make_unique<QSslSocket>();
        tls->setProxy(QNetworkProxy::NoProxy);
        tls->connectToHostEncrypted(host, port);
        const bool ready = tls->waitForEncrypted(connectWait);
        socket = std::move(tls);
        if (!ready) {
            ViewerDirectUploadOutcome outcome;
            outcome.error = socket->error() == QAbstractSocket::SocketTimeoutError
                ? QNetworkReply::OperationCanceledError
                : networkErrorOf(socket->error());
            if (static_cast<QSslSocket &>(*socket).sslHandshakeErrors().size() > 0)
                outcome.error = QNetworkReply::SslHandshakeFailedError;
            return outcome;
        }
    } else {
        socket = std::make_unique<QTcpSocket>();
        socket->setProxy(QNetworkProxy::NoProxy);
        socket->connectToHost(host, port);
        if (!socket->waitForConnected(connectWait)) {
            ViewerDirectUploadOutcome outcome;
            outcome.error = socket->error() == QAbstractSocket::SocketTimeoutError
                ? QNetworkReply::OperationCanceledError
                : networkErrorOf(socket->error());
            return outcome;
        }
    }
    if (stop.load()) {
        ViewerDirectUploadOutcome outcome;
        outcome.error = QNetworkReply::OperationCanceledError;
        return outcome;
    }
    Exchange exchange(*socket, request, stop);
    ViewerDirectUploadOutcome outcome = exchange.run(file, length, headOf(request, length));
    socket->abort();
    return outcome;
}

bool viewerDirectUploadPossible(const QUrl &address, const QNetworkProxy &managerProxy)
{
    const bool known = address.scheme() == u"http" || address.scheme() == u"https";
    if (!known || !address.userInfo().isEmpty() || address.host().isEmpty())
        return false;
    const auto direct = [](const QNetworkProxy &proxy) {
        return proxy.type() == QNetworkProxy::NoProxy || proxy.type() == QNetworkProxy::DefaultProxy;
    };
    if (!direct(managerProxy))
        return false;
    if (managerProxy.type() == QNetworkProxy::NoProxy)
        return true;
    const QList<QNetworkProxy> proxies
        = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(address, QNetworkProxyQuery::UrlRequest));
    return proxies.isEmpty() || direct(proxies.first());
}
