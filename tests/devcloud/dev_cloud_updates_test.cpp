/*
 * Registers a manifest and an installer with the fixture's server, then requests a table of paths
 * and compares status, body and content type. The files are written to a temporary folder first,
 * because the server is handed their paths and not their bytes.
 */
#include "tests/support/dev_cloud_fixture.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

class DevCloudUpdatesTest : public DevCloudFixture
{
protected:
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        QFile file(folder.filePath(name));
        // EXPECT and not ASSERT, because a fatal assertion needs a function returning void. The
        // file is closed when it goes out of scope, so its bytes are on disk before the server
        // gets the path.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

    QTemporaryDir folder;
};

TEST_F(DevCloudUpdatesTest, ServesTheGivenManifestAndInstallerFiles)
{
    const QByteArray manifest = R"({"schemaVersion":1})";
    const QByteArray installer(3 * 1024 * 1024, 'i');
    server->setUpdateManifest(QStringLiteral("work"), writeFile(QStringLiteral("latest.json"), manifest));
    server->setUpdateDownload(QStringLiteral("Setup.run"), writeFile(QStringLiteral("setup.run"), installer));

    struct RouteCase
    {
        const char *method;
        const char *path;
        int status;
        QByteArray body;
        QByteArray contentType;
    };
    // The installer's public name differs from its disk name only in case, so the request for
    // setup.run shows that lookup goes by the public name and is case-sensitive.
    const RouteCase cases[] = {
        { "GET", "/updates/viewer/work/latest.json", 200, manifest, "application/json" },
        { "GET", "/downloads/Setup.run", 200, installer, "application/octet-stream" },
        { "GET", "/updates/viewer/dev/latest.json", 404, "Not Found", "text/plain" },
        { "GET", "/updates/viewer/work/other.json", 404, "Not Found", "text/plain" },
        { "GET", "/downloads/setup.run", 404, "Not Found", "text/plain" },
        { "GET", "/downloads/x/Setup.run", 404, "Not Found", "text/plain" },
        { "POST", "/downloads/Setup.run", 405, {}, {} },
    };
    for (const RouteCase &entry : cases) {
        const DevCloudResponse response
            = send(entry.method, QNetworkRequest(QUrl(server->baseUrl().toString() + QString::fromLatin1(entry.path))));
        EXPECT_EQ(response.status, entry.status) << entry.method << ' ' << entry.path;
        EXPECT_EQ(response.body, entry.body) << entry.method << ' ' << entry.path;
        EXPECT_EQ(response.header("Content-Type"), entry.contentType) << entry.method << ' ' << entry.path;
    }
    EXPECT_LT(server->peakQueuedBytes(), qint64(installer.size())) << "the installer is streamed from its file";
    // Four rows begin with /downloads/: the served one, two unknown names and the refused POST, so
    // refused requests are recorded too.
    EXPECT_EQ(server->requestsTo(QStringLiteral("/downloads/")).size(), 4);
}

} // namespace
