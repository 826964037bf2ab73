#pragma once

// A client that writes raw bytes to the loopback back end and reads its answers, to see the wire
// itself rather than what a network stack makes of it.

#include "tests/support/dev_cloud_fixture.h"
#include "tests/support/event_loop_wait.h"

#include <QTcpSocket>
#include <QUrl>

#include <optional>

struct RawAnswer
{
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray header(const QByteArray &name) const { return devCloudHeader(headers, name).value_or(QByteArray()); }
};

// A client that writes raw bytes to the server and reads its answers, to see the wire itself.
class RawClient
{
public:
    explicit RawClient(const QUrl &base)
    {
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] { m_received += m_socket.readAll(); });
        QObject::connect(&m_socket, &QTcpSocket::disconnected, [this] { m_closed = true; });
        m_socket.connectToHost(base.host(), quint16(base.port()));
        m_connected = m_socket.waitForConnected(20000);
    }

    bool connected() const { return m_connected; }
    // Waits until the server closes the connection; every byte received, unparsed.
    QByteArray receivedUntilClosed()
    {
        waitUntil([&] { return m_closed; });
        return m_received;
    }
    bool closed() const { return m_closed; }
    void send(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        m_socket.flush();
    }

    // Waits for the next whole answer (a "100 Continue" counts as one).
    std::optional<RawAnswer> next()
    {
        std::optional<RawAnswer> answer;
        waitUntil([&] {
            if (!answer)
                answer = take();
            return answer.has_value() || (m_closed && m_received.isEmpty());
        });
        return answer;
    }

private:
    std::optional<RawAnswer> take()
    {
        const qsizetype end = m_received.indexOf("\r\n\r\n");
        if (end < 0)
            return std::nullopt;
        const QList<QByteArray> lines = m_received.left(end).split('\n');
        RawAnswer answer;
        answer.status = lines.first().split(' ').value(1).toInt();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            answer.headers.append(qMakePair(line.left(colon).trimmed(), line.mid(colon + 1).trimmed()));
        }
        const qint64 length = answer.header("Content-Length").toLongLong();
        if (m_received.size() < end + 4 + length)
            return std::nullopt;
        answer.body = m_received.mid(end + 4, length);
        m_received.remove(0, end + 4 + length);
        return answer;
    }

    QTcpSocket m_socket;
    QByteArray m_received;
    bool m_connected = false;
    bool m_closed = false;
};
