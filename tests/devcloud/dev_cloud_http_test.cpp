/*
 * Tests the HTTP layer of the development cloud server from the wire up: body framing, pipelining,
 * the size cap, malformed input and a large upload. Most tests write requests by hand through
 * RawClient, with head() making the common header lines and chunkedBody() the chunked form, and
 * then check both the answer and what the server stored. Whether the connection stays open or
 * closes is part of the expected result. The last test sends its upload through Qt's network
 * stack.
 */
#include "tests/support/dev_cloud_fixture.h"
#include "tests/support/dev_cloud_raw_client.h"
#include "tests/support/event_loop_wait.h"

#include <QCryptographicHash>
#include <QTcpSocket>

using nlohmann::ordered_json;

namespace {

// Makes bytes that depend on their position, so a lost, repeated or swapped piece shows up where a
// uniform fill would hide it. The product is 64 bits wide and does not overflow at the sizes used
// here. Bytes 0, 1 and 2 come out as 0x00, 0xBB and 0x77.
QByteArray patterned(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 2654435761u) >> 13);
    return bytes;
}

// Frames a body as HTTP chunks of at most the given size, which must be above zero or the loop
// would not advance. A piece of 70001 bytes starts with the line "11171;ext=1". The extension and
// the trailer after the final zero chunk are legal extras that the server has to skip without
// storing them.
QByteArray chunkedBody(const QByteArray &body, qint64 chunk)
{
    QByteArray framed;
    for (qint64 offset = 0; offset < body.size(); offset += chunk) {
        const QByteArray part = body.mid(offset, chunk);
        framed += QByteArray::number(part.size(), 16) + ";ext=1\r\n" + part + "\r\n";
    }
    return framed + "0\r\nX-Trailer: yes\r\n\r\n";
}

class DevCloudHttpTest : public DevCloudFixture
{
protected:
    void SetUp() override
    {
        DevCloudFixture::SetUp();
        ana = server->addUser(QStringLiteral("ana@example.com"), QStringLiteral("geslo123"));
        token = server->accessTokenFor(ana).toLatin1();
    }

    QByteArray objectTarget(const QString &name) const
    {
        return "/storage/v1/object/zorvel-project-backups/" + ana.toLatin1() + "/p1/" + name.toLatin1();
    }

    // Stops short of the blank line that ends a head, so callers must add one more line break.
    // Every line in extra needs its own line break at the end.
    QByteArray head(const QByteArray &method, const QByteArray &target, const QByteArray &extra = {}) const
    {
        return method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + server->anonKey().toLatin1()
            + "\r\nAuthorization: Bearer " + token + "\r\n" + extra;
    }

    QString ana;
    QByteArray token;
};

// Above the in-memory cap, so an upload body goes to its file in many reads.
constexpr qint64 kUploadSize = 3 * 1024 * 1024 + 17;

TEST_F(DevCloudHttpTest, AnUploadArrivesWholeInEveryFraming)
{
    const QByteArray body = patterned(kUploadSize);
    struct Case
    {
        const char *name;
        bool chunked;
        bool expectContinue;
        qint64 writeSize; // the client's writes, 0: one write
    };
    // Small writes use sizes that fit no boundary: 4093 spreads the plain body over 769 sends, and
    // 1021 cuts through the chunks, so the server must carry its parsing state from one read to
    // the next.
    const Case cases[] = {
        { "length", false, false, 0 },
        { "length-in-small-writes", false, false, 4093 },
        { "chunked", true, false, 0 },
        { "chunked-in-small-writes", true, false, 1021 },
        { "expect-continue", false, true, 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name) + QStringLiteral(".bin");
        RawClient client(server->baseUrl());
        ASSERT_TRUE(client.connected());
        QByteArray extra = "Content-Type: application/octet-stream\r\n";
        extra += c.chunked ? QByteArray("Transfer-Encoding: chunked\r\n")
                           : "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        if (c.expectContinue)
            extra += "Expect: 100-continue\r\n";
        client.send(head("POST", objectTarget(name), extra) + "\r\n");
        // The body is held back until the interim answer arrives. A server that waited for the
        // body first would leave both sides waiting, and the test would fail here.
        if (c.expectContinue) {
            const std::optional<RawAnswer> interim = client.next();
            ASSERT_TRUE(interim);
            EXPECT_EQ(interim->status, 100);
        }
        // With pieces of 70001 bytes the body takes 45 chunks, the last one 65701 bytes long.
        const QByteArray wire = c.chunked ? chunkedBody(body, 70001) : body;
        // A write size of 0 makes the step the whole message, so the loop runs once.
        const qint64 step = c.writeSize > 0 ? c.writeSize : wire.size();
        for (qint64 offset = 0; offset < wire.size(); offset += step)
            client.send(wire.mid(offset, step));
        const std::optional<RawAnswer> answer = client.next();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200) << answer->body.toStdString();
        EXPECT_EQ(ordered_json::parse(answer->body.toStdString()).value("Key", ""),
            "zorvel-project-backups/" + (ana + QStringLiteral("/p1/") + name).toStdString());
        // Compared inside EXPECT_TRUE so that a failure does not print two buffers of 3 MiB.
        EXPECT_TRUE(server->objectBytes(ana + QStringLiteral("/p1/") + name) == body);
        // The logged length is that of the decoded body: in the chunked cases the size lines and
        // the trailer are not counted.
        EXPECT_EQ(server->requests().last().bodyLength, body.size());
        // An upload that was read to its exact end leaves the connection usable, so the server
        // must not close it.
        EXPECT_FALSE(client.closed());
    }
}

TEST_F(DevCloudHttpTest, PipelinedRequestsAreAnsweredInOrderOnOneConnection)
{
    server->putObject(ana + QStringLiteral("/p1/a.bin"), "prvi");
    RawClient client(server->baseUrl());
    ASSERT_TRUE(client.connected());
    const QByteArray upload = "drugi";
    // All three requests leave in one send. The upload is exactly the 5 bytes it declares, so the
    // next request starts right behind it, and reading b.bin works only if the PUT before it was
    // carried out first.
    client.send(head("GET", objectTarget(QStringLiteral("a.bin"))) + "\r\n"
        + head("PUT", objectTarget(QStringLiteral("b.bin")), "Content-Length: 5\r\n") + "\r\n" + upload
        + head("GET", objectTarget(QStringLiteral("b.bin"))) + "\r\n");
    const std::optional<RawAnswer> first = client.next();
    const std::optional<RawAnswer> second = client.next();
    const std::optional<RawAnswer> third = client.next();
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(first->body, "prvi");
    EXPECT_EQ(second->status, 200);
    EXPECT_EQ(third->body, "drugi");
    ASSERT_EQ(server->requests().size(), 3);
    // The first and last of the three share a connection, so pipelining did not make the server
    // open or count another.
    EXPECT_EQ(server->requests()[0].connection, server->requests()[2].connection);

    client.send(head("GET", objectTarget(QStringLiteral("a.bin")), "Connection: close\r\n") + "\r\n");
    const std::optional<RawAnswer> last = client.next();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->body, "prvi");
    EXPECT_EQ(last->header("Connection"), "close");
    // The close may reach the client a little after the answer, so it is waited for and not
    // checked at once.
    EXPECT_TRUE(waitUntil([&] { return client.closed(); }));
}

// Bodies kept in memory stop at 1 MiB: a larger one is refused with 413, before its bytes are read
// when its length is declared, and the connection closes.
TEST_F(DevCloudHttpTest, InMemoryBodiesAboveTheCapAreRefused)
{
    // A catalog procedure: it answers whatever arguments it is given.
    const QByteArray rpc = "/rest/v1/rpc/list_zorvel_project_card_images";
    // The text around the filler takes 6 + 2 = 8 bytes, which makes the body exactly 1048576
    // bytes, the largest size accepted.
    const QByteArray atCap = "{\"p\":\"" + QByteArray((1 << 20) - 8, 'x') + "\"}";
    ASSERT_EQ(atCap.size(), 1 << 20);
    struct Case
    {
        const char *name;
        QByteArray request;
        int status;
        const char *errorCode; // "code" of the answer's body, when it has one
    };
    // The first case sends no body at all, so its refusal can rest only on the declared 1048577
    // bytes. The chunked one declares nothing and must be caught by counting; its extra byte is a
    // trailing space, which leaves the JSON valid and the size as the only reason to refuse. The
    // third fits exactly and passes.
    const Case cases[] = {
        { "auth-declared", head("POST", "/auth/v1/token?grant_type=password", "Content-Length: 1048577\r\n") + "\r\n",
            413, "request_entity_too_large" },
        { "rest-chunked",
            head("POST", rpc, "Transfer-Encoding: chunked\r\n") + "\r\n" + chunkedBody(atCap + ' ', 300000), 413,
            nullptr },
        { "rest-at-cap",
            head("POST", rpc, "Content-Length: " + QByteArray::number(atCap.size()) + "\r\n") + "\r\n" + atCap, 200,
            nullptr },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(server->baseUrl());
        ASSERT_TRUE(client.connected());
        client.send(c.request);
        const std::optional<RawAnswer> answer = client.next();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status) << answer->body.toStdString();
        if (c.errorCode) {
            EXPECT_EQ(ordered_json::parse(answer->body.toStdString()).value("error_code", ""), c.errorCode);
        }
        // A refused body may still have unread bytes on the way that would be taken for the next
        // request, so the connection has to close; an accepted one stays open.
        if (c.status == 413) {
            EXPECT_EQ(answer->header("Connection"), "close");
            EXPECT_TRUE(waitUntil([&] { return client.closed(); }));
        } else {
            EXPECT_FALSE(client.closed());
        }
    }
}

TEST_F(DevCloudHttpTest, AMalformedRequestIsAnsweredBadRequestAndClosed)
{
    const QByteArray target = objectTarget(QStringLiteral("x.bin"));
    // In turn: no request line, a length with letters after the digits, a chunk size that is not
    // hexadecimal, and a header line that starts with a space and so continues the one before it.
    const QByteArray cases[] = {
        "NONSENSE\r\n\r\n",
        head("POST", target, "Content-Length: 12abc\r\n") + "\r\n",
        head("POST", target, "Transfer-Encoding: chunked\r\n") + "\r\nzz\r\n",
        head("GET", target, " folded\r\n") + "\r\n",
    };
    for (const QByteArray &request : cases) {
        SCOPED_TRACE(request.left(60).toStdString());
        RawClient client(server->baseUrl());
        ASSERT_TRUE(client.connected());
        client.send(request);
        const std::optional<RawAnswer> answer = client.next();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 400);
        EXPECT_TRUE(waitUntil([&] { return client.closed(); }));
        // Two of the cases are uploads to this name, and neither may leave an object behind.
        EXPECT_FALSE(server->hasObject(ana + QStringLiteral("/p1/x.bin")));
    }
}

// A 48 MiB upload from the network stack is stored byte for byte.
TEST_F(DevCloudHttpTest, ALargeUploadFromTheNetworkStackIsStoredWhole)
{
    const QByteArray body = patterned(48 * 1024 * 1024);
    const QString path = ana + QStringLiteral("/p1/large.bin");
    QNetworkRequest upload
        = request(QStringLiteral("/storage/v1/object/zorvel-project-backups/") + path, QString::fromLatin1(token));
    upload.setRawHeader("Content-Type", "application/octet-stream");
    const DevCloudResponse response = send("POST", upload, body);
    ASSERT_EQ(response.status, 200) << response.body.toStdString();
    // Comparing hashes keeps a failure message to 32 bytes a side, where the bodies would print 48
    // MiB.
    EXPECT_EQ(QCryptographicHash::hash(server->objectBytes(path), QCryptographicHash::Sha256),
        QCryptographicHash::hash(body, QCryptographicHash::Sha256));
}

} // namespace
