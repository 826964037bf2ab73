/*
 * Seeds one 2500-byte package twice through the development server, once as a single object and
 * once in parts, and reads both back over HTTP. The fixture adds a user with a token, writes the
 * package into a temporary folder and downloads with that token. The test follows the storage
 * paths that the seeding answers give, then checks the rows for revisions and heads.
 */
#include "tests/support/dev_cloud_fixture.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

using nlohmann::ordered_json;

namespace {

class DevCloudSeedTest : public DevCloudFixture
{
protected:
    void SetUp() override
    {
        DevCloudFixture::SetUp();
        ASSERT_TRUE(folder.isValid());
        ana = server->addUser(QStringLiteral("ana@example.com"), QStringLiteral("geslo123"));
        token = server->accessTokenFor(ana);
    }

    QString writeFile(const QByteArray &bytes)
    {
        // The counter rises first, so two calls in one test give package-1.zorvel and
        // package-2.zorvel. The bytes are flushed when `file` is destroyed on return, before the
        // caller can use the path.
        const QString path = folder.filePath(QStringLiteral("package-%1.zorvel").arg(++files));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    QByteArray download(const std::string &path)
    {
        const DevCloudResponse response = send("GET",
            request(QStringLiteral("/storage/v1/object/authenticated/zorvel-project-backups/")
                    + QString::fromStdString(path),
                token));
        EXPECT_EQ(response.status, 200) << path;
        return response.body;
    }

    QTemporaryDir folder;
    QString ana, token;
    int files = 0;
};

TEST_F(DevCloudSeedTest, RevisionsAreStoredWholeOrInPartsWithTheirRowsAndHead)
{
    QByteArray package(2500, Qt::Uninitialized);
    // 31 is odd, so the pattern repeats only after 256 bytes. Parts cut at 0, 1000 and 2000 start
    // with the values 0, 24 and 48, so joining them in a wrong order cannot give the package back.
    for (int i = 0; i < package.size(); ++i)
        package[i] = char(i * 31);
    const std::string sha = QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex().toStdString();

    const ordered_json whole = server->seedRevision(ana, QStringLiteral("p1"), QStringLiteral("Hiša"), writeFile(package), 2500);
    EXPECT_EQ(whole["storage_path"], ana.toStdString() + "/p1/" + sha + ".zorvel");
    EXPECT_EQ(download(whole["storage_path"]), package);

    // The same bytes with a limit of 1000 need three parts, where the limit of 2500 above just
    // held them whole.
    const ordered_json parted = server->seedRevision(ana, QStringLiteral("p1"), QStringLiteral("Hiša"), writeFile(package), 1000);
    const std::string stem = ana.toStdString() + "/p1/" + sha;
    EXPECT_EQ(parted["storage_path"], stem + "/manifest.json");
    const ordered_json manifest = ordered_json::parse(download(parted["storage_path"]).toStdString());
    EXPECT_EQ(manifest["format"], "zorvel-cloud-multipart-v1");
    EXPECT_EQ(manifest["chunkSize"], 1000);
    EXPECT_EQ(manifest["byteLength"], 2500);
    EXPECT_EQ(manifest["sha256"], sha);
    ASSERT_EQ(manifest["parts"].size(), 3u);
    QByteArray joined;
    for (size_t i = 0; i < 3; ++i) {
        const ordered_json &part = manifest["parts"][i];
        EXPECT_EQ(part["path"], stem + "/part-000" + std::to_string(i) + ".bin");
        const QByteArray bytes = download(part["path"]);
        EXPECT_EQ(part["byteLength"], bytes.size());
        EXPECT_EQ(part["sha256"], QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString());
        joined += bytes;
    }
    EXPECT_EQ(joined, package);

    const DevCloudResponse revisions
        = send("GET", request(QStringLiteral("/rest/v1/zorvel_project_backups?select=*"), token));
    EXPECT_EQ(revisions.json().size(), 2u);
    const DevCloudResponse heads = send("GET", request(QStringLiteral("/rest/v1/zorvel_project_heads?select=*"), token));
    ASSERT_EQ(heads.json().size(), 1u) << "one head per project";
    // Both revisions have the same hash as their key, so only the id shows that the head moved on
    // to the second one.
    EXPECT_EQ(heads.json()[0]["backup_id"], parted["id"]);
    EXPECT_EQ(heads.json()[0]["generation"], 2);
    EXPECT_EQ(heads.json()[0]["revision_key"], sha);
}

} // namespace
