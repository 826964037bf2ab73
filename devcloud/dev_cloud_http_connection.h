#pragma once

// The loopback back end's HTTP/1.1 request reader, one per connection. It reads requests as they
// arrive (keep-alive, pipelined requests one after the other, chunked bodies, "Expect:
// 100-continue"). A body goes either into memory, up to a cap, or straight into a file as its
// bytes arrive, so that a large upload is never held in memory nor copied again.

#include "devcloud/dev_cloud_types.h"

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QPointer>

#include <functional>

class QTcpSocket;

class DevCloudHttpConnection : public QObject
{
    Q_OBJECT

public:
    enum class Refusal {
        malformed, // not a request this reader understands: 400, then close
        bodyTooLarge, // an in-memory body above the cap: 413, then close
    };
    static constexpr qint64 kMaxHeadBytes = 64 * 1024;
    static constexpr qint64 kMaxMemoryBody = 1 << 20;

    // Decides from a request's head where its body goes: the file to write it into, or an empty
    // text to keep it in memory.
    using BodyFileFor = std::function<QString(const DevCloudRequest &head)>;

    // Reads from `socket` (and becomes its child).
    DevCloudHttpConnection(QTcpSocket *socket, BodyFileFor bodyFileFor);
    ~DevCloudHttpConnection() override;

    // The reader of this socket, if any.
    static DevCloudHttpConnection *of(QTcpSocket *socket);

    // Whether the connection closes once the current answer is written.
    bool closesAfterReply() const { return !m_keepAlive; }
    // The current answer has been queued whole: the connection closes or reads the next request.
    void replyFinished();

Q_SIGNALS:
    // A whole request; its body is in `body`, or in `bodyFile` (`bodyLength` bytes) when the head
    // chose a file. Nothing more is read until replyFinished().
    void requestReady(const DevCloudRequest &request);
    // A request that is answered without its body (empty `head.method` when even the head was
    // not understood). The connection closes after the answer.
    void requestRefused(const DevCloudRequest &head, DevCloudHttpConnection::Refusal refusal);

private:
    enum class State { head, body, chunkSize, chunkData, chunkEnd, trailer, waiting, closed, draining };

    void readAvailable();
    bool readHeadLines();
    bool beginBody();
    bool readBodyBytes();
    bool takeBytes(qint64 count);
    void complete();
    void refuse(Refusal refusal);
    void dropBodyFile();

    QTcpSocket *m_socket;
    BodyFileFor m_bodyFileFor;
    State m_state = State::head;
    bool m_keepAlive = true;
    bool m_reading = false;
    qint64 m_headBytes = 0;
    QByteArray m_requestLine;
    DevCloudRequest m_request;
    qint64 m_remaining = 0; // bytes of the body or of the current chunk still to read
    QFile m_bodyFile;
    QByteArray m_copyBuffer;
};
