/*
 * Drives the storage routes of the development server over HTTP: upload, download, signed
 * addresses and streaming of a large object. Two users exist in each test, but requests carry the
 * first one's token unless a case needs another, so the second one's paths stand for foreign data.
 * Objects are put in place either by an upload or directly on the server, and then read back by
 * request. Refusals go through one shared check of the error body.
 */
#include "tests/support/dev_cloud_fixture.h"

#include <QCryptographicHash>

using nlohmann::ordered_json;

namespace {

// Pseudo-random bytes made as they are read, so that a large object never sits in memory.
class GeneratedBytes : public QIODevice
{
public:
    explicit GeneratedBytes(qint64 size) : m_size(size) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }
    bool atEnd() const override { return m_position >= m_size; }
    // The base class counts bytes that QIODevice has already taken from readData into its own
    // buffer but not yet handed out; without them the answer would be too small.
    qint64 bytesAvailable() const override { return m_size - m_position + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        // The count is cut to what is left, so the last read may be short and a read at the end
        // gives 0.
        const qint64 count = std::min(maxSize, m_size - m_position);
        // The product is worked out in 64 bits, as the position is a qint64. Position 0 gives the
        // byte 0; position 1 gives 2654435761 >> 13 = 324027, whose low byte is 187.
        for (qint64 i = 0; i < count; ++i)
            data[i] = char(((m_position + i) * 2654435761u) >> 13);
        m_position += count;
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    qint64 m_size;
    qint64 m_position = 0;
};

class DevCloudStorageTest : public DevCloudFixture
{
protected:
    void SetUp() override
    {
        DevCloudFixture::SetUp();
        ana = server->addUser(QStringLiteral("ana@example.com"), QStringLiteral("geslo123"));
        bor = server->addUser(QStringLiteral("bor@example.com"), QStringLiteral("geslo456"));
        token = server->accessTokenFor(ana);
    }

    QNetworkRequest object(const QString &path, const QString &bearer) const
    {
        return request(QStringLiteral("/storage/v1/object/zorvel-project-backups/") + path, bearer);
    }

    // The HTTP status is 400 for each of these errors; the more telling status, such as 409 or
    // 404, is a string inside the body. A test that looked at the HTTP status alone could not tell
    // the refusals apart.
    static void expectStorageError(const DevCloudResponse &response, const char *statusCode, const char *code)
    {
        EXPECT_EQ(response.status, 400);
        const ordered_json body = response.json();
        EXPECT_EQ(body.value("statusCode", ""), statusCode) << response.body.toStdString();
        EXPECT_EQ(body.value("code", ""), code);
        EXPECT_TRUE(body["error"].is_string());
        EXPECT_TRUE(body["message"].is_string());
    }

    QString ana, bor, token;
};

TEST_F(DevCloudStorageTest, UploadsRefuseARepeatWithoutUpsertAndForeignPaths)
{
    const QString path = ana + QStringLiteral("/p1/card-images/v1/c1-ab.jpg");
    // The request is kept and sent again below with only x-upsert changed, so that header alone
    // decides between refusal and replacement.
    QNetworkRequest upload = object(path, token);
    upload.setRawHeader("Content-Type", "image/jpeg");
    upload.setRawHeader("x-upsert", "false");
    const DevCloudResponse created = send("POST", upload, "prva");
    ASSERT_EQ(created.status, 200);
    EXPECT_EQ(created.json().value("Key", ""), "zorvel-project-backups/" + path.toStdString());
    EXPECT_TRUE(created.json()["Id"].is_string());

    expectStorageError(send("POST", upload, "druga"), "409", "ResourceAlreadyExists");
    // The refused upload must leave the first bytes in place.
    EXPECT_EQ(server->objectBytes(path), "prva");
    upload.setRawHeader("x-upsert", "true");
    EXPECT_EQ(send("POST", upload, "tretja").status, 200);
    // This request is built afresh and has no x-upsert header: PUT replaces an existing object
    // without it.
    EXPECT_EQ(send("PUT", object(path, token), "cetrta").status, 200);
    EXPECT_EQ(server->objectBytes(path), "cetrta");

    expectStorageError(send("POST", object(bor + QStringLiteral("/p1/x.bin"), token), "x"), "403", "AccessDenied");
    // The path is the user's own here, but the bearer is the anonymous key, which names no user
    // and so may not write to it.
    expectStorageError(send("POST", object(ana + QStringLiteral("/p1/y.bin"), server->anonKey()), "x"), "403",
        "AccessDenied");
    EXPECT_FALSE(server->hasObject(bor + QStringLiteral("/p1/x.bin")));
}

TEST_F(DevCloudStorageTest, DownloadsAnswerTheCacheControlGivenAtUpload)
{
    const struct
    {
        const char *name;
        QByteArray sent; // empty: no header
        QByteArray answered;
    } cases[] = {
        { "immutable", "max-age=31536000, immutable", "max-age=31536000, immutable" },
        { "no caching", "max-age=0", "max-age=0" },
        { "none given", "", "no-cache" },
    };
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own object, so each upload is a first one and no earlier header can
        // show through.
        const QString path = ana + QStringLiteral("/p1/object-%1.bin").arg(++index);
        QNetworkRequest upload = object(path, token);
        upload.setRawHeader("Content-Type", "application/octet-stream");
        // An empty value stands for a header that is not sent at all, which is a different request
        // from one with an empty header. The answer is then expected to be no-cache.
        if (!c.sent.isEmpty())
            upload.setRawHeader("cache-control", c.sent);
        ASSERT_EQ(send("POST", upload, "vsebina").status, 200);
        const DevCloudResponse downloaded = send("GET", object(path, token));
        EXPECT_EQ(downloaded.status, 200);
        EXPECT_EQ(downloaded.header("Cache-Control"), c.answered);
    }
}

TEST_F(DevCloudStorageTest, DownloadsGiveOwnObjectsOnly)
{
    server->putObject(ana + QStringLiteral("/p1/a.zorvel"), "paket", "application/vnd.merovan.zorvel.project+zip");
    server->putObject(bor + QStringLiteral("/p1/b.zorvel"), "tuj");
    const DevCloudResponse own = send("GET",
        request(QStringLiteral("/storage/v1/object/authenticated/zorvel-project-backups/") + ana
                + QStringLiteral("/p1/a.zorvel"),
            token));
    EXPECT_EQ(own.status, 200);
    EXPECT_EQ(own.body, "paket");
    EXPECT_EQ(own.header("Content-Type"), "application/vnd.merovan.zorvel.project+zip");
    EXPECT_EQ(own.header("Content-Length"), "5");

    // Another user's object gets the same answer as one that does not exist, so the answer does
    // not give away that it is there.
    expectStorageError(send("GET", object(bor + QStringLiteral("/p1/b.zorvel"), token)), "404", "NoSuchKey");
    expectStorageError(send("GET", object(ana + QStringLiteral("/p1/none"), token)), "404", "NoSuchKey");
    expectStorageError(send("GET", object(ana + QStringLiteral("/p1/a.zorvel"), QStringLiteral("x.y.z"))), "403",
        "AccessDenied");
    expectStorageError(send("GET",
                           request(QStringLiteral("/storage/v1/object/drugo-vedro/") + ana + QStringLiteral("/a"), token)),
        "404", "NoSuchBucket");
}

TEST_F(DevCloudStorageTest, SignedAddressesWorkUntilTheyExpire)
{
    const QString path = ana + QStringLiteral("/p1/rev/preview-v1-ab.jpg");
    server->putObject(path, "jpeg", "image/jpeg");
    const DevCloudResponse signedReply = post(
        request(QStringLiteral("/storage/v1/object/sign/zorvel-project-backups/") + path, token), { { "expiresIn", 60 } });
    ASSERT_EQ(signedReply.status, 200);
    const QString relative = QString::fromStdString(signedReply.json()["signedURL"].get<std::string>());
    ASSERT_TRUE(relative.startsWith(QStringLiteral("/object/sign/zorvel-project-backups/") + ana));
    // The signed address comes back relative to the storage root, so /storage/v1 has to be put
    // before it.
    const QUrl address(server->baseUrl().toString() + QStringLiteral("/storage/v1") + relative);

    // No bearer is sent; the address alone must be enough.
    const DevCloudResponse fetched = send("GET", QNetworkRequest(address));
    EXPECT_EQ(fetched.status, 200);
    EXPECT_EQ(fetched.body, "jpeg");

    QUrl otherPath = address;
    // Only the path changes and the rest of the address stays, so a signature made for one object
    // is tried on another. This comes before the clock moves, so that expiry cannot be the reason
    // for the refusal.
    otherPath.setPath(otherPath.path().replace(QStringLiteral("preview"), QStringLiteral("other")));
    expectStorageError(send("GET", QNetworkRequest(otherPath)), "400", "InvalidSignature");

    // One second past the 60 asked for; the server's clock is moved, so the test does not wait.
    server->clock().advanceSeconds(61);
    const DevCloudResponse expired = send("GET", QNetworkRequest(address));
    expectStorageError(expired, "400", "InvalidJWT");
    EXPECT_EQ(expired.json().value("message", ""), "\"exp\" claim timestamp check failed");

    expectStorageError(post(request(QStringLiteral("/storage/v1/object/sign/zorvel-project-backups/") + path, token),
                           { { "expiresIn", 0 } }),
        "400", "InvalidRequest");
}

TEST_F(DevCloudStorageTest, ALargeObjectIsStreamedAsTheClientReads)
{
    constexpr qint64 kSize = 100 * 1024 * 1024;
    const QString path = ana + QStringLiteral("/p1/big.zorvel");
    GeneratedBytes source(kSize);
    ASSERT_TRUE(server->putObjectFrom(path, source));
    // A second device is needed because `source` has been read to its end.
    GeneratedBytes expected(kSize);
    QCryptographicHash expectedHash(QCryptographicHash::Sha256);
    expectedHash.addData(&expected);

    QNetworkReply *reply = network.get(object(path, token));
    // With a bounded buffer the reply stops taking data from the network until the client reads,
    // and the server has to hold back. Without a bound the reply could buffer the whole object,
    // and the limits below would mean nothing.
    reply->setReadBufferSize(256 * 1024);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 received = 0;
    qint64 mostBuffered = 0;
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&]() {
        // Measured before readAll empties the buffer.
        mostBuffered = std::max(mostBuffered, reply->bytesAvailable());
        const QByteArray chunk = reply->readAll();
        received += chunk.size();
        hash.addData(chunk);
    });
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Bytes may still be waiting when the reply finishes, and they belong to the count and the
    // hash.
    const QByteArray rest = reply->readAll();
    received += rest.size();
    hash.addData(rest);
    EXPECT_EQ(reply->error(), QNetworkReply::NoError);
    reply->deleteLater();

    EXPECT_EQ(received, kSize);
    EXPECT_EQ(hash.result(), expectedHash.result());
    // Both ends may hold at most 1 MiB of the 100 MiB object, which is four times the client's
    // read buffer.
    EXPECT_LE(mostBuffered, 1024 * 1024);
    EXPECT_LE(server->peakQueuedBytes(), 1024 * 1024);
}

} // namespace
