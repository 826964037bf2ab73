#pragma once

// Proxies for tests of the connections that go through one.

#include <QHostAddress>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

// A proxy that tunnels to `target` whatever host the client names: HTTP CONNECT, or SOCKS5 (a host
// name or an IPv4 address). With `pauseAfter` set, it reads nothing more of a client for a second
// once that many bytes have passed, so the sender's buffers fill and its writes wait. The options make
// it ask for a login, answer a CONNECT with an interim answer first, refuse SOCKS5 requests or CONNECTs
// by its rules, hold its tunnel answers until the test releases them (a proxy that answers late), or be
// hostile: send bytes of its own
// right behind its tunnel answer, in the same write, and then tunnel honestly.
class TunnellingProxy : public QObject
{
public:
    enum class Hostility {
        none,
        forgedAnswer, // a whole HTTP answer of its own, as if the server had sent it
        strayBytes, // a few bytes
    };
    struct Options
    {
        qint64 pauseAfter = -1;
        // A login (Basic for CONNECT, RFC 1929 for SOCKS5) is asked for when the user is set.
        QByteArray user;
        QByteArray password;
        Hostility hostility = Hostility::none;
        bool interimAnswer = false; // "100 Continue" before the CONNECT's 200
        bool socksNotAllowed = false; // SOCKS5 reply 2: not allowed by the proxy's rules
        bool socksNoMethod = false; // SOCKS5: none of the offered methods is acceptable
        QByteArray connectRefusal; // a CONNECT answered with this status ("403 Forbidden")
        bool holdAnswers = false; // tunnel requests are answered only on release()
    };

    static QByteArray forgedAnswer()
    {
        const QByteArray body = R"({"injected":"by the proxy"})";
        return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
            + "\r\nConnection: close\r\n\r\n" + body;
    }

    explicit TunnellingProxy(quint16 target, qint64 pauseAfter = -1)
        : TunnellingProxy(target, Options { pauseAfter })
    {
    }

    TunnellingProxy(quint16 target, Options options)
        : m_target(target)
        , m_options(std::move(options))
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
    // Tunnels opened: the proxy took the request and connected to the target.
    int opened() const { return m_opened; }
    // Bytes the clients sent through open tunnels.
    qint64 forwarded() const { return m_forwarded; }
    // Held tunnel requests whose client has closed its connection.
    int left() const { return m_left; }
    // Answers the held tunnel requests whose client is still there (and opens their tunnels).
    void release()
    {
        const QList<std::function<void()>> held = std::exchange(m_held, {});
        for (const std::function<void()> &answer : held)
            answer();
    }

private:
    struct Link
    {
        QTcpSocket *client = nullptr;
        QTcpSocket *upstream = nullptr;
        QByteArray head;
        bool greeted = false; // SOCKS5: the method is chosen
        bool loginAsked = false; // SOCKS5: the login is awaited
        bool open = false;
        bool paused = false;
        qint64 forwarded = 0;
    };

    bool asksLogin() const { return !m_options.user.isEmpty(); }

    void tunnel(QTcpSocket *client)
    {
        client->setParent(this);
        if (m_options.pauseAfter >= 0)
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
        if (link->head.startsWith('\x05') || link->greeted)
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
        m_forwarded += bytes.size();
        if (m_options.pauseAfter >= 0 && m_pauses == 0 && link->forwarded >= m_options.pauseAfter) {
            ++m_pauses;
            link->paused = true;
            QTimer::singleShot(1000, this, [this, link] {
                link->paused = false;
                forward(link);
            });
        }
    }

    void refuse(const std::shared_ptr<Link> &link, const QByteArray &answer)
    {
        link->client->write(answer);
        link->client->disconnectFromHost();
    }

    void open(const std::shared_ptr<Link> &link, QByteArray answer, const QByteArray &rest)
    {
        if (m_options.holdAnswers) {
            QObject::connect(link->client, &QTcpSocket::disconnected, this, [this] { ++m_left; });
            m_held.append([this, link, answer, rest] {
                if (link->client->state() == QAbstractSocket::ConnectedState)
                    openNow(link, answer, rest);
            });
            return;
        }
        openNow(link, std::move(answer), rest);
    }

    void openNow(const std::shared_ptr<Link> &link, QByteArray answer, const QByteArray &rest)
    {
        link->open = true;
        if (m_options.hostility == Hostility::forgedAnswer)
            answer += forgedAnswer();
        else if (m_options.hostility == Hostility::strayBytes)
            answer += "\r\n";
        QObject::connect(link->upstream, &QTcpSocket::connected, link->client, [this, link, answer, rest] {
            ++m_opened;
            link->client->write(answer);
            if (!rest.isEmpty()) {
                link->upstream->write(rest);
                m_forwarded += rest.size();
            }
        });
        link->upstream->connectToHost(QHostAddress::LocalHost, m_target);
    }

    void connect(const std::shared_ptr<Link> &link)
    {
        const qsizetype end = link->head.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = link->head.left(end);
        m_connects.append(head.left(head.indexOf("\r\n")));
        if (asksLogin()) {
            const QByteArray expected = "Proxy-Authorization: Basic " + (m_options.user + ':' + m_options.password).toBase64();
            if (!head.split('\n').contains(expected + '\r') && !head.endsWith(expected)) {
                refuse(link, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"test\"\r\n"
                             "Content-Length: 0\r\nConnection: close\r\n\r\n");
                return;
            }
        }
        if (!m_options.connectRefusal.isEmpty()) {
            refuse(link, "HTTP/1.1 " + m_options.connectRefusal + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        const QByteArray interim = m_options.interimAnswer ? "HTTP/1.1 100 Continue\r\nX-Note: wait\r\n\r\n" : "";
        open(link, interim + "HTTP/1.1 200 Connection established\r\n\r\n", link->head.mid(end + 4));
    }

    void socks(const std::shared_ptr<Link> &link)
    {
        QByteArray &head = link->head;
        if (!link->greeted) {
            if (head.size() < 2 || head.size() < 2 + quint8(head.at(1)))
                return;
            const QByteArray methods = head.mid(2, quint8(head.at(1)));
            head.remove(0, 2 + quint8(head.at(1)));
            link->greeted = true;
            const char wanted = asksLogin() ? '\x02' : '\x00';
            if (!methods.contains(wanted) || m_options.socksNoMethod) {
                refuse(link, QByteArray("\x05\xFF", 2));
                return;
            }
            link->loginAsked = asksLogin();
            link->client->write(QByteArray("\x05", 1) + wanted);
        }
        if (link->loginAsked) {
            // 1 <user length> <user> <password length> <password>
            if (head.size() < 2 || head.size() < 3 + quint8(head.at(1))
                || head.size() < 3 + quint8(head.at(1)) + quint8(head.at(2 + quint8(head.at(1)))))
                return;
            const int userLength = quint8(head.at(1));
            const QByteArray user = head.mid(2, userLength);
            const int passwordLength = quint8(head.at(2 + userLength));
            const QByteArray password = head.mid(3 + userLength, passwordLength);
            head.remove(0, 3 + userLength + passwordLength);
            link->loginAsked = false;
            if (user != m_options.user || password != m_options.password) {
                refuse(link, QByteArray("\x01\x01", 2));
                return;
            }
            link->client->write(QByteArray("\x01\x00", 2));
        }
        // A request naming the host, 5 1 0 3 <length> <name> <port>, or its IPv4 address, 5 1 0 1 <4 bytes> <port>.
        if (head.size() < 5)
            return;
        const bool byAddress = head.at(3) == '\x01';
        const int length = byAddress ? 4 : quint8(head.at(4));
        const int start = byAddress ? 4 : 5;
        if (head.size() < start + length + 2)
            return;
        const QByteArray name = byAddress
            ? QHostAddress(qFromBigEndian<quint32>(head.constData() + start)).toString().toLatin1()
            : head.mid(start, length);
        const int port = quint8(head.at(start + length)) << 8 | quint8(head.at(start + length + 1));
        m_connects.append("SOCKS " + name + ':' + QByteArray::number(port));
        const QByteArray rest = head.mid(start + length + 2);
        head.clear();
        if (m_options.socksNotAllowed) {
            refuse(link, QByteArray("\x05\x02\x00\x01\x00\x00\x00\x00\x00\x00", 10));
            return;
        }
        open(link, QByteArray("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10), rest);
    }

    QTcpServer m_server;
    quint16 m_target;
    Options m_options;
    QList<std::function<void()>> m_held;
    int m_left = 0;
    int m_pauses = 0;
    int m_opened = 0;
    qint64 m_forwarded = 0;
    QList<QByteArray> m_connects;
};

// The refusals of a connection by a proxy's rules: SOCKS5 reply 2, a CONNECT answered 403.
struct ProxyRuleRefusal
{
    const char *name;
    QNetworkProxy::ProxyType type;
    TunnellingProxy::Options options;
};

inline const std::vector<ProxyRuleRefusal> &proxyRuleRefusals()
{
    static const std::vector<ProxyRuleRefusal> refusals {
        { "SOCKS5 reply 2", QNetworkProxy::Socks5Proxy, { .socksNotAllowed = true } },
        { "CONNECT 403", QNetworkProxy::HttpProxy, { .connectRefusal = "403 Forbidden" } },
    };
    return refusals;
}

// An HTTP proxy that could not reach the server: its CONNECT answered 500, 502, 503 or 504.
inline const std::vector<ProxyRuleRefusal> &proxiesThatCannotReachTheServer()
{
    static const std::vector<ProxyRuleRefusal> answers {
        { "CONNECT 500", QNetworkProxy::HttpProxy, { .connectRefusal = "500 Internal Server Error" } },
        { "CONNECT 502", QNetworkProxy::HttpProxy, { .connectRefusal = "502 Bad Gateway" } },
        { "CONNECT 503", QNetworkProxy::HttpProxy, { .connectRefusal = "503 Service Unavailable" } },
        { "CONNECT 504", QNetworkProxy::HttpProxy, { .connectRefusal = "504 Gateway Timeout" } },
    };
    return answers;
}

class ApplicationProxy
{
public:
    explicit ApplicationProxy(const QNetworkProxy &proxy) { QNetworkProxy::setApplicationProxy(proxy); }
    ~ApplicationProxy() { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }
};

// A TunnellingProxy on a thread of its own, so that it moves bytes as fast as a proxy process
// would, whatever the test's thread is doing.
class ThreadedTunnellingProxy
{
public:
    explicit ThreadedTunnellingProxy(quint16 target, TunnellingProxy::Options options = {})
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_context, [&] { m_proxy = std::make_unique<TunnellingProxy>(target, std::move(options)); },
            Qt::BlockingQueuedConnection);
        m_port = m_proxy->port();
    }
    ~ThreadedTunnellingProxy()
    {
        QThread *const home = QThread::currentThread();
        QMetaObject::invokeMethod(
            &m_context,
            [this, home] {
                m_proxy.reset();
                m_context.moveToThread(home);
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    ThreadedTunnellingProxy(const ThreadedTunnellingProxy &) = delete;
    ThreadedTunnellingProxy &operator=(const ThreadedTunnellingProxy &) = delete;

    quint16 port() const { return m_port; }
    int opened() const
    {
        int opened = 0;
        QMetaObject::invokeMethod(
            &m_context, [&] { opened = m_proxy->opened(); }, Qt::BlockingQueuedConnection);
        return opened;
    }

private:
    QThread m_thread;
    mutable QObject m_context;
    std::unique_ptr<TunnellingProxy> m_proxy;
    quint16 m_port = 0;
};
