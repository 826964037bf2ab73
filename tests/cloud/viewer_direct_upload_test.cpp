// The one-request client against a loopback server that answers in ways a real server or proxy may:
// an endless run of interim answers, a trickle, an obsolete folded header line, a head whose lines
// end in LF alone. Each exchange ends, and a readable answer is read.

#include "cloud/viewer_direct_upload.h"

#include "tests/support/await_blocking.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace std::chrono_literals;

namespace {

// Reads one request on each connection and then hands the socket to `answer`, which writes what it
// likes (it may keep writing on timers of its own, parented to the socket).
class ScriptedServer
{
public:
    explicit ScriptedServer(std::function<void(QTcpSocket &)> answer)
        : m_answer(std::move(answer))
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                auto *received = new QByteArray;
                QObject::connect(socket, &QObject::destroyed, [received] { delete received; });
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] {
                    *received += socket->readAll();
                    const qsizetype end = received->indexOf("\r\n\r\n");
                    if (end < 0 || !m_head.isEmpty())
                        return;
                    m_head = received->left(end);
                    m_answer(*socket);
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QUrl address() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/rest/v1/rpc/p").arg(m_server.serverPort())); }
    const QByteArray &head() const { return m_head; }

private:
    QTcpServer m_server;
    std::function<void(QTcpSocket &)> m_answer;
    QByteArray m_head;
};

ViewerDirectUploadRequest callTo(const QUrl &address)
{
    ViewerDirectUploadRequest request;
    request.method = "POST";
    request.address = address;
    request.headers = { { "Content-Type", "application/json" } };
    request.body = "{}";
    request.noProgress = 20s;
    // A safety net for the cases that must end by themselves long before it.
    request.overall = 20s;
    return request;
}

ViewerDirectUploadOutcome exchange(ViewerDirectUploadRequest request)
{
    return awaitBlocking(sendViewerDirectRequest(std::move(request), std::make_shared<std::atomic<bool>>(false)));
}

// Writes `bytes` every `interval` for as long as the connection is open.
void keepWriting(QTcpSocket &socket, const QByteArray &bytes, std::chrono::milliseconds interval)
{
    auto *timer = new QTimer(&socket);
    QObject::connect(timer, &QTimer::timeout, &socket, [&socket, bytes] {
        if (socket.state() == QAbstractSocket::ConnectedState && socket.bytesToWrite() < 1024 * 1024)
            socket.write(bytes);
    });
    timer->start(interval);
}

} // namespace

TEST(ViewerDirectUploadTest, AServerThatOnlyEverSaysContinueEndsTheCallAsAProtocolFailure)
{
    QByteArray interim;
    for (int i = 0; i < 64; ++i)
        interim += "HTTP/1.1 100 Continue\r\n\r\n";
    ScriptedServer server([&interim](QTcpSocket &socket) { keepWriting(socket, interim, 1ms); });
    const ViewerDirectUploadOutcome outcome = exchange(callTo(server.address()));
    EXPECT_EQ(outcome.error, QNetworkReply::ProtocolFailure);
    EXPECT_FALSE(outcome.stalled);
}

TEST(ViewerDirectUploadTest, AnAnswerThatTricklesEndsAtTheCallsOverallLimit)
{
    ScriptedServer server([](QTcpSocket &socket) {
        socket.write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
        keepWriting(socket, "x", 20ms);
    });
    ViewerDirectUploadRequest request = callTo(server.address());
    request.overall = 600ms;
    const ViewerDirectUploadOutcome outcome = exchange(request);
    EXPECT_EQ(outcome.error, QNetworkReply::OperationCanceledError);
    EXPECT_TRUE(outcome.stalled);
    EXPECT_EQ(outcome.status, 0);
}

TEST(ViewerDirectUploadTest, ReadableAnswersAreReadAndNoContentCodingIsAsked)
{
    struct Case
    {
        const char *name;
        QByteArray answer;
        int status;
        QByteArray header; // "Name: value" expected among the answer's headers, or empty
    };
    const Case cases[] = {
        { "an obsolete folded header line",
            "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nX-Note: first\r\n \t second\r\n"
            "Content-Length: 2\r\n\r\n{}",
            201, "X-Note: first second" },
        { "a head whose lines end in LF alone", "HTTP/1.1 200 OK\nContent-Type: application/json\nContent-Length: 2\n\n{}",
            200, "Content-Type: application/json" },
        { "a head with both line ends", "HTTP/1.1 200 OK\r\nContent-Length: 2\n\r\n{}", 200, "Content-Length: 2" },
        { "interim answers before the final one",
            "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\n\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", 200,
            "Content-Length: 2" },
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.name);
        // The answer stays open after it: only reading it whole ends the call.
        ScriptedServer server([&item](QTcpSocket &socket) { socket.write(item.answer); });
        const ViewerDirectUploadOutcome outcome = exchange(callTo(server.address()));
        ASSERT_EQ(outcome.error, QNetworkReply::NoError);
        EXPECT_EQ(outcome.status, item.status);
        EXPECT_EQ(outcome.body, "{}");
        const qsizetype colon = item.header.indexOf(':');
        const QPair<QByteArray, QByteArray> expected { item.header.left(colon), item.header.mid(colon + 2) };
        EXPECT_TRUE(outcome.headers.contains(expected)) << item.header.toStdString();
        EXPECT_TRUE(server.head().contains("\r\nAccept-Encoding: identity\r\n")) << server.head().toStdString();
    }
}
