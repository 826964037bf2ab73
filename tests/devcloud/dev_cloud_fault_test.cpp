/*
 * Checks that faults planted on a route of the development cloud server change its answers as
 * asked and then go away. A test gives addFault a route and a fault, sends a request that matches,
 * and looks at what arrives: replaced replies, delays, wrong lengths, resets and stalls. A fault
 * is used up by one request unless made with forever(), which lasts until clearFaults(), so each
 * fault is planted just before the request meant to meet it. Where the network stack would blur
 * the result, a raw client or a hand-run event loop reads the bytes.
 */
#include "tests/support/dev_cloud_fixture.h"
#include "tests/support/dev_cloud_raw_client.h"

#include <QTimer>

using nlohmann::ordered_json;
using Kind = DevCloudFault::Kind;

namespace {

class DevCloudFaultTest : public DevCloudFixture
{
protected:
    void SetUp() override
    {
        DevCloudFixture::SetUp();
        ana = server->addUser(QStringLiteral("ana@example.com"), QStringLiteral("geslo123"));
        token = server->accessTokenFor(ana);
        // 300 KiB, or 307200 bytes: well above the 1000 and 1234 bytes that the faults below work
        // with, so a cut or replaced body cannot be mistaken for the whole one.
        payload = QByteArray(300 * 1024, 'z');
        server->putObject(ana + QStringLiteral("/p1/a.bin"), payload);
    }

    // Each on a connection of its own: a reused connection that a fault closed makes the client send
    // the request again, and the retry would meet the next case's fault.
    QNetworkRequest objectRequest() const
    {
        QNetworkRequest object = request(
            QStringLiteral("/storage/v1/object/authenticated/zorvel-project-backups/") + ana + QStringLiteral("/p1/a.bin"),
            token);
        // Asks for the connection to be closed after the answer, which keeps these requests off
        // reused connections.
        object.setRawHeader("Connection", "close");
        return object;
    }

    // Method, a space and the path; the star stands for the rest, here the bucket, ana's id and
    // the file name.
    static constexpr const char *kObjectRoute = "GET /storage/v1/object/authenticated/*";
    QString ana, token;
    QByteArray payload;
};

TEST_F(DevCloudFaultTest, ReplyFaultsReplaceTheAnswerOnceOrAlways)
{
    // The route has no query although the requests do, so faults are matched on method and path
    // alone.
    const QString route = QStringLiteral("GET /rest/v1/zorvel_project_heads");
    const QString path = QStringLiteral("/rest/v1/zorvel_project_heads?select=*");
    server->addFault(route, DevCloudFault::replyWith(502, "<html><body>Bad gateway</body></html>", "text/html"));
    const DevCloudResponse html = send("GET", request(path, token));
    EXPECT_EQ(html.status, 502);
    EXPECT_EQ(html.header("Content-Type"), "text/html");
    EXPECT_TRUE(html.body.startsWith("<html>"));
    EXPECT_EQ(send("GET", request(path, token)).status, 200) << "a fault given once is used once";

    server->addFault(route, DevCloudFault::replyWith(200, "<html>portal</html>", "text/html").forever());
    // Two rounds show that a fault made with forever() is not used up. Status 200 with an HTML
    // body is what a client behind a login portal would see.
    for (int i = 0; i < 2; ++i) {
        const DevCloudResponse portal = send("GET", request(path, token));
        EXPECT_EQ(portal.status, 200);
        EXPECT_EQ(portal.body, "<html>portal</html>");
    }
    server->clearFaults();
    // With the fault gone the real table answers, and it is empty because nothing was added to it.
    EXPECT_EQ(send("GET", request(path, token)).body, "[]");
}

TEST_F(DevCloudFaultTest, FaultedRequestsAreLoggedWithWhatWasSent)
{
    server->addFault(QStringLiteral("POST /rest/v1/rpc/list_zorvel_project_previews"),
        DevCloudFault::replyWith(404, R"({"code":"PGRST202","message":"missing","details":null,"hint":null})"));
    // An empty log first, so that the single entry found below can only come from the post that
    // follows.
    EXPECT_TRUE(server->requestsTo(QStringLiteral("/rest/v1/rpc/")).isEmpty());
    const DevCloudResponse missing
        = post(request(QStringLiteral("/rest/v1/rpc/list_zorvel_project_previews"), token), ordered_json::object());
    EXPECT_EQ(missing.json().value("code", ""), "PGRST202");
    // The fault took over the answer, yet the request is still recorded with its method, body and
    // headers, so a test can check what a client sent even when the call failed.
    const auto logged = server->requestsTo(QStringLiteral("/rest/v1/rpc/"));
    ASSERT_EQ(logged.size(), 1);
    EXPECT_EQ(logged[0].method, "POST");
    EXPECT_EQ(logged[0].body, "{}");
    EXPECT_EQ(logged[0].header("Authorization"), "Bearer " + token.toLatin1());
    EXPECT_TRUE(server->requestsTo(QStringLiteral("/storage/")).isEmpty());
}

TEST_F(DevCloudFaultTest, TransportFaultsDistortTheNormalAnswer)
{
    // A delay changes only the timing: status and body must be those of a normal answer.
    server->addFault(QString::fromLatin1(kObjectRoute), DevCloudFault { .kind = Kind::delay, .delayMs = 50 });
    const DevCloudResponse delayed = send("GET", objectRequest());
    EXPECT_EQ(delayed.status, 200);
    EXPECT_EQ(delayed.body, payload);

    server->addFault(QString::fromLatin1(kObjectRoute),
        DevCloudFault { .kind = Kind::redirect, .location = "http://127.0.0.1:1/elsewhere" });
    const DevCloudResponse redirected = send("GET", objectRequest());
    // The redirect is returned as it came and not followed; its target serves only as a value to
    // compare.
    EXPECT_EQ(redirected.status, 302);
    EXPECT_EQ(redirected.header("Location"), "http://127.0.0.1:1/elsewhere");

    server->addFault(QString::fromLatin1(kObjectRoute), DevCloudFault::of(Kind::noContentLength));
    const DevCloudResponse unannounced = send("GET", objectRequest());
    EXPECT_EQ(unannounced.status, 200);
    // With no length announced, the client has to find the end of the body another way, and must
    // still get all of it.
    EXPECT_FALSE(unannounced.hasHeader("Content-Length"));
    EXPECT_EQ(unannounced.body, payload);

    server->addFault(QString::fromLatin1(kObjectRoute), DevCloudFault::of(Kind::oversize, 1000));
    const DevCloudResponse oversize = send("GET", objectRequest());
    // Only the announced length is checked here: it stays the object's real size, 307200.
    EXPECT_EQ(oversize.header("Content-Length"), QByteArray::number(payload.size()));

    // A length larger than the body: the connection closes before the announced end. Read off the
    // wire, since a network stack may send the request again when the close races its reading.
    server->addFault(QString::fromLatin1(kObjectRoute), DevCloudFault::of(Kind::declaredLength, 5 * payload.size()));
    RawClient lyingClient(server->baseUrl());
    ASSERT_TRUE(lyingClient.connected());
    const QUrl object = objectRequest().url();
    // Written by hand, so it must carry the bearer token and the project key itself;
    // objectRequest() lends only the URL.
    lyingClient.send("GET " + object.path(QUrl::FullyEncoded).toLatin1() + " HTTP/1.1\r\nHost: "
        + object.host().toLatin1() + "\r\nAuthorization: Bearer " + token.toLatin1() + "\r\napikey: "
        + server->anonKey().toLatin1() + "\r\nConnection: close\r\n\r\n");
    // Reading up to the close is the one way to get this answer whole: the head announces 1536000
    // bytes, five times the 307200 that come, so waiting for the length would never end.
    const QByteArray lying = lyingClient.receivedUntilClosed();
    EXPECT_TRUE(lyingClient.closed());
    const qsizetype headEnd = lying.indexOf("\r\n\r\n");
    ASSERT_GT(headEnd, 0);
    EXPECT_TRUE(lying.left(headEnd).contains("Content-Length: " + QByteArray::number(5 * payload.size())));
    // Skips the four bytes of the blank line that ends the head; what remains must be the object,
    // complete and with nothing added.
    EXPECT_EQ(lying.mid(headEnd + 4), payload);

    server->addFault(QString::fromLatin1(kObjectRoute), DevCloudFault::of(Kind::bodyOfSize, 1234));
    const DevCloudResponse sized = send("GET", objectRequest());
    EXPECT_EQ(sized.status, 200);
    EXPECT_EQ(sized.body, QByteArray(1234, 'x'));

    // Always: the client resends a request whose reused connection was reset.
    server->addFault(QString::fromLatin1(kObjectRoute), DevCloudFault::of(Kind::reset).forever());
    const DevCloudResponse reset = send("GET", objectRequest());
    EXPECT_NE(reset.error, QNetworkReply::NoError);
    // Status 0 beside a network error: the connection broke before any HTTP status was received.
    EXPECT_EQ(reset.status, 0);
    // This fault was made with forever(), so it has to be removed before the last request can be
    // answered normally.
    server->clearFaults();

    EXPECT_EQ(send("GET", objectRequest()).body, payload) << "the route answers normally again";
}

TEST_F(DevCloudFaultTest, AStallSendsTheHeadAndSomeBytesThenNothing)
{
    server->addFault(QString::fromLatin1(kObjectRoute), DevCloudFault::of(Kind::stallAfter, 1000));
    // Uses the network manager directly because the reply is watched while it is still open; it is
    // not expected to finish by itself.
    QNetworkReply *reply = network.get(objectRequest());
    QByteArray received;
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&]() {
        received += reply->readAll();
        if (received.size() >= 1000)
            loop.quit();
    });
    // Also leaves the loop if the reply ends early, so that a server that closes too soon fails
    // the size check below and does not hang the test.
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    ASSERT_EQ(received.size(), 1000);
    // Give the server every chance to send more; it must not, and the reply stays open.
    QTimer::singleShot(100, &loop, &QEventLoop::quit);
    loop.exec();
    received += reply->readAll();
    EXPECT_EQ(received.size(), 1000);
    EXPECT_FALSE(reply->isFinished());
    // The head announced the full 307200 bytes, which is why the client goes on waiting after
    // 1000.
    EXPECT_EQ(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(), payload.size());
    // Ends a transfer that would otherwise stay open, then hands the reply over for deletion,
    // since the manager leaves that to the caller.
    reply->abort();
    reply->deleteLater();
}

TEST_F(DevCloudFaultTest, TheConfirmationPageIsServed)
{
    // Built without the project key or a token, as a browser would arrive after following a
    // confirmation link.
    const DevCloudResponse page = send("GET", QNetworkRequest(QUrl(server->baseUrl().toString() + QStringLiteral("/account-confirmed"))));
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.header("Content-Type").startsWith("text/html"));
    EXPECT_TRUE(QString::fromUtf8(page.body).contains(QStringLiteral("potrjen")));
}

} // namespace
