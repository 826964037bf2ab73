/*
 * Turns the bytes arriving on a socket into HTTP/1.x requests, one at a time, by means of a state
 * machine. readAvailable drives it: readHeadLines handles everything that comes in lines,
 * readBodyBytes the counted bytes, and the body goes to memory or to a file named by the callback.
 * A finished request is emitted by complete, a bad one by refuse. After either, parsing stops
 * until the owner calls replyFinished, which goes on to the next request or closes the connection,
 * so that call must follow every answer.
 */
#include "devcloud/dev_cloud_http_connection.h"

#include <QTcpSocket>
#include <QUrl>

namespace {

constexpr qint64 kCopyChunk = 1 << 20;

QByteArray withoutLineEnd(QByteArray line)
{
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return line;
}

// Compares whole list items without regard to case: "Keep-Alive, Upgrade" contains "keep-alive",
// but "closed" does not contain "close".
bool hasToken(const QByteArray &value, const QByteArray &token)
{
    for (const QByteArray &item : value.split(',')) {
        if (item.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Signs are refused by hand because toLongLong would accept them; a number too large for 64 bits
// clears ok. In base 16 "1f" gives 31.
std::optional<qint64> parseLength(const QByteArray &text, int base)
{
    const QByteArray trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith('+') || trimmed.startsWith('-'))
        return std::nullopt;
    bool ok = false;
    const qint64 value = trimmed.toLongLong(&ok, base);
    return ok && value >= 0 ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace

// The socket becomes the parent, so this object is deleted with it, and `of` can find it among the
// socket's direct children.
DevCloudHttpConnection::DevCloudHttpConnection(QTcpSocket *socket, BodyFileFor bodyFileFor)
    : QObject(socket)
    , m_socket(socket)
    , m_bodyFileFor(std::move(bodyFileFor))
{
    connect(socket, &QTcpSocket::readyRead, this, &DevCloudHttpConnection::readAvailable);
}

DevCloudHttpConnection::~DevCloudHttpConnection()
{
    // Removes only a body still being received; complete has cleared the name of any file it
    // handed over.
    dropBodyFile();
}

DevCloudHttpConnection *DevCloudHttpConnection::of(QTcpSocket *socket)
{
    return socket ? socket->findChild<DevCloudHttpConnection *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void DevCloudHttpConnection::replyFinished()
{
    // The refusal has now been answered, so the connection can close; disconnectFromHost still
    // sends what is waiting to be written.
    if (m_state == State::draining) {
        m_socket->disconnectFromHost();
        return;
    }
    if (m_state != State::waiting)
        return;
    if (!m_keepAlive) {
        m_state = State::closed;
        m_socket->disconnectFromHost();
        return;
    }
    // When the reply is finished inside the requestReady signal, readAvailable is still running
    // and its loop carries on from this state by itself; the queued call then finds nothing left
    // to do.
    m_state = State::head;
    // A pipelined request may already wait in the socket; it gets no second readyRead.
    QMetaObject::invokeMethod(this, &DevCloudHttpConnection::readAvailable, Qt::QueuedConnection);
}

void DevCloudHttpConnection::readAvailable()
{
    // A nested call leaves at once, so two loops never work on the same parser state.
    if (m_reading)
        return;
    m_reading = true;
    bool progressing = true;
    while (progressing) {
        switch (m_state) {
        case State::head:
        case State::trailer:
        case State::chunkSize:
        case State::chunkEnd:
            progressing = readHeadLines();
            break;
        case State::body:
        case State::chunkData:
            progressing = readBodyBytes();
            break;
        case State::draining:
        case State::waiting:
        case State::closed:
            progressing = false;
            break;
        }
    }
    // Runs again on each later readyRead, so the rest of a refused request does not pile up in the
    // socket.
    if (m_state == State::draining)
        m_socket->skip(m_socket->bytesAvailable());
    m_reading = false;
}

// Reads the lines of the head, of a chunk's size, after a chunk's data and of the trailer.
bool DevCloudHttpConnection::readHeadLines()
{
    // An incomplete line normally just waits for more data. The limit applies in every line state,
    // so a chunk size or trailer without a line end cannot grow forever either.
    if (!m_socket->canReadLine()) {
        if (m_socket->bytesAvailable() > kMaxHeadBytes)
            refuse(Refusal::malformed);
        return false;
    }
    const QByteArray raw = m_socket->readLine();
    const QByteArray line = withoutLineEnd(raw);
    switch (m_state) {
    case State::head:
        // Counts raw bytes, line ends included, over all lines of one head; complete sets it back
        // to zero.
        m_headBytes += raw.size();
        if (m_headBytes > kMaxHeadBytes) {
            refuse(Refusal::malformed);
            return false;
        }
        if (m_requestLine.isEmpty()) {
            m_requestLine = line; // empty lines before a request are ignored
            return true;
        }
        if (line.isEmpty())
            return beginBody();
        // Continuation lines that begin with a space or tab are refused, not joined to the header
        // before them.
        if (line.startsWith(' ') || line.startsWith('\t') || !line.contains(':')) {
            refuse(Refusal::malformed);
            return false;
        } else {
            // Only the first colon separates: "Host: localhost:80" gives "Host" and
            // "localhost:80".
            const qsizetype colon = line.indexOf(':');
            const QByteArray name = line.left(colon).trimmed();
            if (name.isEmpty()) {
                refuse(Refusal::malformed);
                return false;
            }
            m_request.headers.append(qMakePair(name, line.mid(colon + 1).trimmed()));
        }
        return true;
    case State::chunkSize: {
        // Anything after a semicolon is ignored, so "1f;x=1" announces 31 bytes.
        const qsizetype extension = line.indexOf(';');
        const std::optional<qint64> size = parseLength(extension < 0 ? line : line.left(extension), 16);
        if (!size) {
            refuse(Refusal::malformed);
            return false;
        }
        if (*size == 0) {
            m_state = State::trailer;
            return true;
        }
        // A chunked body does not declare its total, so the memory limit is tested at each chunk
        // before its data is read; a body going to a file is exempt.
        if (!m_bodyFile.isOpen() && m_request.body.size() + *size > kMaxMemoryBody) {
            refuse(Refusal::bodyTooLarge);
            return false;
        }
        m_remaining = *size;
        m_state = State::chunkData;
        return true;
    }
    case State::chunkEnd:
        if (!line.isEmpty()) {
            refuse(Refusal::malformed);
            return false;
        }
        m_state = State::chunkSize;
        return true;
    // Trailer fields are read and dropped; the empty line after them completes the request.
    case State::trailer:
        if (line.isEmpty())
            complete();
        return true;
    default:
        return false;
    }
}

bool DevCloudHttpConnection::beginBody()
{
    const QList<QByteArray> parts = m_requestLine.split(' ');
    if (parts.size() != 3 || parts[0].isEmpty() || !parts[2].startsWith("HTTP/1.")) {
        refuse(Refusal::malformed);
        return false;
    }
    m_request.method = parts[0];
    const QByteArray &target = parts[1];
    // The target is split before QUrl sees it. "/a%20b?x=%26" gives the decoded path "/a b", while
    // the query stays "x=%26", so an encoded & is not taken for a separator.
    const qsizetype mark = target.indexOf('?');
    QUrl url;
    url.setPath(QString::fromUtf8(mark < 0 ? target : target.left(mark)), QUrl::TolerantMode);
    if (mark >= 0)
        url.setQuery(QString::fromUtf8(target.mid(mark + 1)), QUrl::TolerantMode);
    m_request.path = url.path();
    m_request.query = url.query(QUrl::FullyEncoded);

    const QByteArray connection = m_request.header("Connection");
    // HTTP/1.0 closes unless keep-alive is asked for; later versions stay open unless close is.
    m_keepAlive = parts[2] == "HTTP/1.0" ? hasToken(connection, "keep-alive") : !hasToken(connection, "close");

    // Chunked takes precedence: a Content-Length beside it is not even parsed.
    const bool chunked = hasToken(m_request.header("Transfer-Encoding"), "chunked");
    qint64 length = 0;
    if (!chunked && m_request.hasHeader("Content-Length")) {
        const std::optional<qint64> declared = parseLength(m_request.header("Content-Length"), 10);
        if (!declared) {
            refuse(Refusal::malformed);
            return false;
        }
        length = *declared;
    }
    // The callback sees the complete head but no body yet; an empty name keeps the body in memory.
    const QString file = m_bodyFileFor(m_request);
    if (file.isEmpty() && length > kMaxMemoryBody) {
        refuse(Refusal::bodyTooLarge);
        return false;
    }
    if (!file.isEmpty()) {
        m_bodyFile.setFileName(file);
        if (!m_bodyFile.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            refuse(Refusal::malformed);
            return false;
        }
    } else {
        m_request.body.reserve(length);
    }
    // Sent only after the checks above, so a client that waits for this line does not start
    // sending a body that is refused.
    if ((chunked || length > 0) && hasToken(m_request.header("Expect"), "100-continue"))
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    if (chunked) {
        m_state = State::chunkSize;
    } else if (length > 0) {
        m_remaining = length;
        m_state = State::body;
    } else {
        complete();
    }
    return true;
}

bool DevCloudHttpConnection::readBodyBytes()
{
    const qint64 available = m_socket->bytesAvailable();
    if (available <= 0)
        return false;
    // Never takes more than the body still needs: with 500 bytes waiting and 300 remaining, the
    // other 200 stay in the socket for the next line or request.
    if (!takeBytes(std::min(available, m_remaining)))
        return false;
    if (m_remaining > 0)
        return true;
    if (m_state == State::chunkData)
        m_state = State::chunkEnd;
    else
        complete();
    return true;
}

// Moves `count` bytes (all available) from the socket into the body.
bool DevCloudHttpConnection::takeBytes(qint64 count)
{
    if (!m_bodyFile.isOpen()) {
        const qsizetype start = m_request.body.size();
        m_request.body.resize(start + count);
        const qint64 read = m_socket->read(m_request.body.data() + start, count);
        // read may return less than asked, or -1, so the buffer is cut back to what really
        // arrived.
        m_request.body.resize(start + std::max<qint64>(read, 0));
        m_remaining -= std::max<qint64>(read, 0);
        m_request.bodyLength = m_request.body.size();
        return read > 0;
    }
    // Allocated at the first file-bound bytes and released by complete, so idle connections do not
    // hold the 1 MiB buffer.
    if (m_copyBuffer.isEmpty())
        m_copyBuffer.resize(kCopyChunk);
    while (count > 0) {
        const qint64 read = m_socket->read(m_copyBuffer.data(), std::min(count, kCopyChunk));
        if (read <= 0)
            return false;
        if (m_bodyFile.write(m_copyBuffer.constData(), read) != read) {
            // The answer says what went wrong; the rest of the body is not read.
            m_bodyFile.close();
            refuse(Refusal::malformed);
            return false;
        }
        count -= read;
        m_remaining -= read;
        m_request.bodyLength += read;
    }
    return true;
}

void DevCloudHttpConnection::complete()
{
    DevCloudRequest request = std::move(m_request);
    if (m_bodyFile.isOpen()) {
        m_bodyFile.close();
        request.bodyFile = m_bodyFile.fileName();
        // Clearing the name passes the file to the receiver; dropBodyFile would otherwise delete
        // it.
        m_bodyFile.setFileName(QString());
    }
    m_request = DevCloudRequest();
    m_requestLine.clear();
    m_headBytes = 0;
    m_remaining = 0;
    m_copyBuffer = QByteArray();
    // State and fields are reset before the signal, because a receiver may call replyFinished from
    // within it, and that call does nothing unless the state is waiting.
    m_state = State::waiting;
    Q_EMIT requestReady(request);
}

void DevCloudHttpConnection::refuse(Refusal refusal)
{
    dropBodyFile();
    // What was parsed so far goes along with the signal, so the receiver can still see method and
    // headers if they were read.
    const DevCloudRequest head = std::move(m_request);
    m_request = DevCloudRequest();
    m_keepAlive = false;
    // Whatever else the client sends is read and dropped, so that closing after the answer does
    // not reset the connection before the client has read it.
    m_state = State::draining;
    Q_EMIT requestRefused(head, refusal);
}

void DevCloudHttpConnection::dropBodyFile()
{
    // A set name marks a file this object still has to delete; without one there is nothing to do,
    // so repeated calls are harmless.
    if (m_bodyFile.fileName().isEmpty())
        return;
    m_bodyFile.close();
    m_bodyFile.remove();
    m_bodyFile.setFileName(QString());
}
