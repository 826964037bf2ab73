#pragma once

// Proxies for tests of the connections that go through one.

#include <QHostAddress>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

// A proxy that tunnels to `target`: HTTP CONNECT, or SOCKS5 without a login. With `pauseAfter` set,
// it reads nothing more of a client for a second once that many bytes have passed, so the sender's
// buffers fill and its writes wait.
class TunnellingProxy : public QObject
{
public:
    explicit TunnellingProxy(quint16 target, qint64 pauseAfter = -1)
        : m_target(target)
        , m_pauseAfter(pauseAfter)
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = m_server.nextPendingConnection())
                tunnel(client);
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    const QList<QByteArray> &connects() const { return m_connects; }
    int pauses() const { return m_pauses; }

private:
    struct Link
    {
        QTcpSocket *client = nullptr;
        QTcpSocket *upstream = nullptr;
        QByteArray head;
        bool greeted = false; // SOCKS5: the method is chosen
        bool open = false;
        bool paused = false;
        qint64 forwarded = 0;
    };

    void tunnel(QTcpSocket *client)
    {
        client->setParent(this);
        if (m_pauseAfter >= 0)
            client->setReadBufferSize(64 * 1024);
        auto link = std::make_shared<Link>();
        link->client = client;
        link->upstream = new QTcpSocket(this);
        link->upstream->setProxy(QNetworkProxy::NoProxy);
        QObject::connect(client, &QTcpSocket::readyRead, this, [this, link] { take(link); });
        QTcpSocket *upstream = link->upstream;
        QObject::connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
        QObject::connect(upstream, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
        QObject::connect(client, &QTcpSocket::disconnected, upstream, [upstream] { upstream->disconnectFromHost(); });
    }

    void take(const std::shared_ptr<Link> &link)
    {
        if (link->open) {
            forward(link);
            return;
        }
        link->head += link->client->readAll();
        if (link->head.startsWith('\x05'))
            socks(link);
        else
            connect(link);
    }

    void forward(const std::shared_ptr<Link> &link)
    {
        if (link->paused)
            return;
        const QByteArray bytes = link->client->readAll();
        link->upstream->write(bytes);
        link->forwarded += bytes.size();
        if (m_pauseAfter >= 0 && m_pauses == 0 && link->forwarded >= m_pauseAfter) {
            ++m_pauses;
            link->paused = true;
            QTimer::singleShot(1000, this, [this, link] {
                link->paused = false;
                forward(link);
            });
        }
    }

    void open(const std::shared_ptr<Link> &link, const QByteArray &answer, const QByteArray &rest)
    {
        link->open = true;
        QObject::connect(link->upstream, &QTcpSocket::connected, link->client, [link, answer, rest] {
            link->client->write(answer);
            if (!rest.isEmpty())
                link->upstream->write(rest);
        });
        link->upstream->connectToHost(QHostAddress::LocalHost, m_target);
    }

    void connect(const std::shared_ptr<Link> &link)
    {
        const qsizetype end = link->head.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        m_connects.append(link->head.left(link->head.indexOf("\r\n")));
        open(link, "HTTP/1.1 200 Connection established\r\n\r\n", link->head.mid(end + 4));
    }

    void socks(const std::shared_ptr<Link> &link)
    {
        QByteArray &head = link->head;
        if (!link->greeted) {
            if (head.size() < 2 || head.size() < 2 + quint8(head.at(1)))
                return;
            head.remove(0, 2 + quint8(head.at(1)));
            link->greeted = true;
            link->client->write(QByteArray("\x05\x00", 2));
        }
        // A request naming the host: 5 1 0 3 <length> <name> <port>.
        if (head.size() < 5 || head.size() < 7 + quint8(head.at(4)))
            return;
        const int length = quint8(head.at(4));
        const QByteArray name = head.mid(5, length);
        const int port = quint8(head.at(5 + length)) << 8 | quint8(head.at(6 + length));
        m_connects.append("SOCKS " + name + ':' + QByteArray::number(port));
        const QByteArray rest = head.mid(7 + length);
        head.clear();
        open(link, QByteArray("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10), rest);
    }

    QTcpServer m_server;
    quint16 m_target;
    qint64 m_pauseAfter;
    int m_pauses = 0;
    QList<QByteArray> m_connects;
};

class ApplicationProxy
{
public:
    explicit ApplicationProxy(const QNetworkProxy &proxy) { QNetworkProxy::setApplicationProxy(proxy); }
    ~ApplicationProxy() { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }
};
