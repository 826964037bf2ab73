#pragma once

// Reads one HTTP/1.1 answer from the bytes of a connection as they arrive: the status line, the
// headers and a bounded body (Content-Length, chunked, or up to the close). Interim 1xx answers
// are skipped, up to a bound. The head's lines may end in CRLF or LF alone, and an obsolete folded
// header line is unfolded into its header's value. The outcome never depends on how the bytes are split into pieces: every bound
// (head, chunk-size line, trailers, body) counts the same whole or in pieces. Plain value; any thread.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>

#include <optional>
#include <utility>

class ViewerHttpAnswerReader
{
public:
    enum class State { reading, complete, malformed, tooLarge, cut };

    // `bodyLimit` caps the body, the head is capped at 64 KiB.
    explicit ViewerHttpAnswerReader(qint64 bodyLimit);

    // Takes the next bytes; gives the state after them. Bytes after a complete answer are ignored.
    State feed(QByteArrayView bytes);
    // The connection closed: an answer read up to the close completes, any other one is cut.
    State close();

    State state() const noexcept { return m_state; }
    int status() const noexcept { return m_status; }
    const QList<QPair<QByteArray, QByteArray>> &headers() const noexcept { return m_headers; }
    const QByteArray &body() const noexcept { return m_body; }

private:
    enum class Part { head, lengthBody, chunkSize, chunkData, chunkEnd, trailers, bodyToClose };

    std::optional<std::pair<qsizetype, qsizetype>> findHeadEnd();
    bool readHead();
    bool readChunked();
    bool appendBody(QByteArrayView bytes);
    void fail(State state);
    void dropPending(qsizetype count);
    // Takes the next whole line of the pending bytes without its break (CRLF or LF alone, as in a
    // head); none while it is not whole. The search goes on from where the last one stopped, so
    // bytes that arrive one at a time are scanned once. A line longer than `longest` (its break not
    // counted), whole or not yet, fails the answer as malformed.
    std::optional<QByteArray> takeLine(qsizetype longest);

    qint64 m_bodyLimit;
    State m_state = State::reading;
    Part m_part = Part::head;
    QByteArray m_pending;
    int m_status = 0;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    QByteArray m_body;
    qint64 m_remaining = 0; // of the declared body or of the current chunk
    qsizetype m_trailerBytes = 0;
    qsizetype m_searched = 0; // pending bytes already searched in vain
    int m_interimAnswers = 0;
};
