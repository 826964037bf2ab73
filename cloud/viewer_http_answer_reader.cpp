#include "cloud/viewer_http_answer_reader.h"

#include <algorithm>

namespace {

constexpr qsizetype kLongestHead = 64 * 1024;
constexpr qsizetype kLongestChunkSizeLine = 1024;
// More interim (1xx) answers than this before the final one: a server that never answers.
constexpr int kMostInterimAnswers = 16;

// How many of the last bytes of `pending` may begin the empty line that ends a head (CRLF or LF
// alone before and after): they do not count towards the head yet.
qsizetype headEndPrefix(const QByteArray &pending)
{
    for (const QByteArrayView tail : { QByteArrayView("\r\n\r"), QByteArrayView("\r\n"), QByteArrayView("\n\r"),
             QByteArrayView("\r"), QByteArrayView("\n") }) {
        if (pending.endsWith(tail))
            return tail.size();
    }
    return 0;
}

bool hasToken(const QByteArray &value, const QByteArray &token)
{
    for (const QByteArray &part : value.split(','))
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

ViewerHttpAnswerReader::ViewerHttpAnswerReader(qint64 bodyLimit)
    : m_bodyLimit(bodyLimit)
{
}

void ViewerHttpAnswerReader::fail(State state)
{
    m_state = state;
    m_pending.clear();
    m_searched = 0;
}

void ViewerHttpAnswerReader::dropPending(qsizetype count)
{
    m_pending.remove(0, count);
    m_searched = 0;
}

std::optional<QByteArray> ViewerHttpAnswerReader::takeLine(qsizetype longest)
{
    const qsizetype at = m_pending.indexOf('\n', m_searched);
    if (at < 0) {
        m_searched = m_pending.size();
        // A CR at the end may begin the line's break.
        if (m_pending.size() - (m_pending.endsWith('\r') ? 1 : 0) > longest)
            fail(State::malformed);
        return std::nullopt;
    }
    const qsizetype length = at > 0 && m_pending.at(at - 1) == '\r' ? at - 1 : at;
    if (length > longest) {
        fail(State::malformed);
        return std::nullopt;
    }
    QByteArray line = m_pending.left(length);
    dropPending(at + 1);
    return line;
}

bool ViewerHttpAnswerReader::appendBody(QByteArrayView bytes)
{
    if (m_body.size() + bytes.size() > m_bodyLimit) {
        fail(State::tooLarge);
        return false;
    }
    m_body.append(bytes);
    return true;
}

ViewerHttpAnswerReader::State ViewerHttpAnswerReader::feed(QByteArrayView bytes)
{
    if (m_state != State::reading)
        return m_state;
    m_pending.append(bytes);
    while (m_state == State::reading) {
        if (m_part == Part::head) {
            if (!readHead())
                break;
        } else if (m_part == Part::lengthBody) {
            const qsizetype take = qsizetype(std::min<qint64>(m_remaining, m_pending.size()));
            if (!appendBody(QByteArrayView(m_pending).first(take)))
                break;
            dropPending(take);
            m_remaining -= take;
            if (m_remaining == 0)
                m_state = State::complete;
            break;
        } else if (m_part == Part::bodyToClose) {
            if (appendBody(m_pending))
                dropPending(m_pending.size());
            break;
        } else if (!readChunked()) {
            break;
        }
    }
    return m_state;
}

ViewerHttpAnswerReader::State ViewerHttpAnswerReader::close()
{
    if (m_state == State::reading)
        m_state = m_part == Part::bodyToClose ? State::complete : State::cut;
    return m_state;
}

// Finds the empty line that ends the head, its line breaks CRLF or LF alone (as RFC 9112 lets a
// client accept): the head's length before the break of its last line, and the bytes up to the body.
std::optional<std::pair<qsizetype, qsizetype>> ViewerHttpAnswerReader::findHeadEnd()
{
    qsizetype at = std::max<qsizetype>(0, m_searched - 3);
    while ((at = m_pending.indexOf('\n', at)) >= 0) {
        qsizetype next = at + 1;
        if (next < m_pending.size() && m_pending.at(next) == '\r')
            ++next;
        if (next >= m_pending.size())
            break;
        if (m_pending.at(next) == '\n') {
            m_searched = 0;
            const qsizetype length = at > 0 && m_pending.at(at - 1) == '\r' ? at - 1 : at;
            return std::pair { length, next + 1 };
        }
        at = next;
    }
    m_searched = m_pending.size();
    return std::nullopt;
}

// Reads the status line and headers once they are whole; true when the body part may go on.
bool ViewerHttpAnswerReader::readHead()
{
    const std::optional<std::pair<qsizetype, qsizetype>> end = findHeadEnd();
    if (!end) {
        if (m_pending.size() - headEndPrefix(m_pending) > kLongestHead)
            fail(State::malformed);
        return false;
    }
    if (end->first > kLongestHead) {
        fail(State::malformed);
        return false;
    }
    QList<QByteArray> lines = m_pending.left(end->first).split('\n');
    dropPending(end->second);
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    const QByteArray statusLine = lines.first().trimmed();
    bool number = false;
    const int status = statusLine.mid(9, 3).toInt(&number);
    if (!statusLine.startsWith("HTTP/1.") || statusLine.size() < 12 || !number || status < 100 || status > 599
        || (statusLine.size() > 12 && statusLine.at(12) != ' ')) {
        fail(State::malformed);
        return false;
    }
    QList<QPair<QByteArray, QByteArray>> headers;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        // An obsolete folded line continues the header before it: unfolded into one space.
        if (!line.isEmpty() && (line.front() == ' ' || line.front() == '\t')) {
            if (headers.isEmpty()) {
                fail(State::malformed);
                return false;
            }
            QByteArray &value = headers.last().second;
            const QByteArray more = line.trimmed();
            if (!more.isEmpty())
                value = value.isEmpty() ? more : value + ' ' + more;
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            fail(State::malformed);
            return false;
        }
        headers.append({ line.left(colon).trimmed(), line.mid(colon + 1).trimmed() });
    }
    if (status < 200) {
        // An interim answer; the real one follows, unless the server only ever sends these.
        if (++m_interimAnswers > kMostInterimAnswers)
            fail(State::malformed);
        return m_state == State::reading;
    }
    m_status = status;
    m_headers = std::move(headers);

    QByteArray encoding;
    std::optional<QByteArray> length;
    for (const auto &[name, value] : m_headers) {
        if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0)
            encoding = value;
        else if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            if (length && *length != value) {
                fail(State::malformed);
                return false;
            }
            length = value;
        }
    }
    if (status == 204 || status == 304) {
        m_state = State::complete;
        return false;
    }
    if (!encoding.isEmpty()) {
        if (!hasToken(encoding, "chunked")) {
            fail(State::malformed);
            return false;
        }
        m_part = Part::chunkSize;
        return true;
    }
    if (length) {
        bool valid = false;
        const qint64 declared = length->toLongLong(&valid);
        if (!valid || declared < 0 || length->startsWith('+')) {
            fail(State::malformed);
            return false;
        }
        if (declared > m_bodyLimit) {
            fail(State::tooLarge);
            return false;
        }
        m_remaining = declared;
        m_part = Part::lengthBody;
        if (declared == 0) {
            m_state = State::complete;
            return false;
        }
        return true;
    }
    m_part = Part::bodyToClose;
    return true;
}

// One step of a chunked body; true when it may go on with the bytes at hand.
bool ViewerHttpAnswerReader::readChunked()
{
    switch (m_part) {
    case Part::chunkSize: {
        // The line is bounded whole, extension included, the same whether it came in one piece or many.
        std::optional<QByteArray> taken = takeLine(kLongestChunkSizeLine);
        if (!taken)
            return false;
        QByteArray line = *std::move(taken);
        const qsizetype extension = line.indexOf(';');
        if (extension >= 0)
            line.truncate(extension);
        line = line.trimmed();
        bool valid = false;
        const qint64 size = line.toLongLong(&valid, 16);
        if (!valid || size < 0 || line.isEmpty() || line.size() > 15) {
            fail(State::malformed);
            return false;
        }
        if (size > m_bodyLimit - m_body.size()) {
            fail(State::tooLarge);
            return false;
        }
        m_remaining = size;
        m_part = size == 0 ? Part::trailers : Part::chunkData;
        return true;
    }
    case Part::chunkData: {
        const qsizetype take = qsizetype(std::min<qint64>(m_remaining, m_pending.size()));
        if (!appendBody(QByteArrayView(m_pending).first(take)))
            return false;
        dropPending(take);
        m_remaining -= take;
        if (m_remaining > 0)
            return false;
        m_part = Part::chunkEnd;
        return true;
    }
    case Part::chunkEnd: {
        // The break after the data, CRLF or LF alone.
        const qsizetype size = m_pending.startsWith('\n') ? 1 : m_pending.startsWith("\r\n") ? 2 : 0;
        if (size == 0) {
            if (!m_pending.isEmpty() && m_pending != "\r")
                fail(State::malformed);
            return false;
        }
        dropPending(size);
        m_part = Part::chunkSize;
        return true;
    }
    case Part::trailers: {
        // All trailer lines together (their line breaks not counted) are bounded like a head.
        const std::optional<QByteArray> line = takeLine(kLongestHead - m_trailerBytes);
        if (!line)
            return false;
        m_trailerBytes += line->size();
        if (line->isEmpty())
            m_state = State::complete;
        return true;
    }
    default:
        return false;
    }
}
