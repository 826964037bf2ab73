/*
 * Loads project previews through ViewerCloudService against the fixture's server and checks the
 * image bytes, the cache files and the requests sent. Signing in comes first, because the seeded
 * revision is filed under the stored user id and the cache paths depend on the service's account.
 * From there a preview comes either from a published object named by a catalog row, or from a
 * package placed in the cache, from which the service makes a preview and publishes it in the
 * background. The server's log is cleared shortly before a load, so that the counts that follow
 * leave out the set-up.
 */
#include "cloud/viewer_cloud_service.h"

#include "cloud/viewer_cloud_configuration.h"
#include "cloud/viewer_cloud_endpoint_policy.h"
#include "cloud/viewer_cloud_records.h"
#include "src/package/sha256_digest.h"
#include "tests/cloud/cloud_test_support.h"
#include "tests/cloud/preview_image_fixtures.h"
#include "tests/support/await_blocking.h"
#include "tests/support/color_assertions.h"
#include "tests/support/dev_cloud_service_fixture.h"
#include "tests/support/package_fixture_builder.h"
#include "tests/support/scoped_environment.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

using namespace preview_fixtures;
using fixtures::PackageFixtureBuilder;
using fixtures::PackageFixtureCapture;
using nlohmann::ordered_json;

namespace {

using cloud_test::kEmail;
using cloud_test::kPassword;
using cloud_test::kProjectId;

// Two digests name files here: the package's sha256 names the generated pair of a revision, while
// the sha256 of the JPEG names the published file and the stored object.
class CloudPreviewWireTest : public DevCloudServiceFixture
{
protected:
    // A signed-in service whose cache lies in the test's folder; gives the user's id.
    QString startSignedIn()
    {
        userId = server->addUser(kEmail, kPassword);
        // The qualified name is needed: this class's startSignedIn() hides the two-argument one of
        // the base.
        DevCloudServiceFixture::startSignedIn(kEmail, kPassword);
        return userId;
    }

    // A revision of the user on the server made of one photo of `color`; its package lies in
    // `package` for the test to place in the cache.
    ViewerCloudBackup seedRevision(const QColor &color, QByteArray &package)
    {
        // One capture, so the published row is expected to carry a capture count of 1.
        const PackageFixtureBuilder builder({ PackageFixtureCapture {
            .id = QStringLiteral("c1"), .image = encoded(solid(QSize(640, 480), color), "jpeg") } });
        package = builder.build();
        // The name is fixed, so a second call in the same test writes over the first package file.
        const QString file = root.filePath(QStringLiteral("revision.zorvel"));
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(package);
        // Closed before the server is given the file's name, so that the buffered bytes are on
        // disk by then.
        out.close();
        const ordered_json row = server->seedRevision(userId, kProjectId, QStringLiteral("Hiša"), file);
        return ViewerCloudBackup::fromJson(row, userId);
    }

    // Puts the package where the service looks for this revision, so a load can make a preview
    // from it. Needs a signed-in service, since the account is dereferenced. A failed ASSERT
    // leaves only this helper and the test runs on; the bytes are flushed when `file` goes out of
    // scope.
    void cachePackage(const ViewerCloudBackup &revision, const QByteArray &package)
    {
        const QString path = service->previewCache().cachedPackageFile(revision, *service->account());
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(package);
    }

    // The path of one half of the generated pair: `suffix` is ".jpg" for the image or ".json" for
    // the file beside it.
    QString generatedFile(const ViewerCloudBackup &revision, const char *suffix) const
    {
        return service->previewCache().generatedPreviewDirectory(*service->account()) + QLatin1Char('/')
            + revision.sha256 + QLatin1String(suffix);
    }

    // Empty until startSignedIn() has run, so seedRevision() must not be called before it.
    QString userId;
};

} // namespace

// The package is red and the published image green, so a green result can only come from the
// stored object and not from a preview made out of the package.
TEST_F(CloudPreviewWireTest, ConcurrentLoadsOfAPublishedPreviewShareOneDownloadAndALaterOneUsesTheCache)
{
    startSignedIn();
    QByteArray package;
    const ViewerCloudBackup bare = seedRevision(kRed, package);
    const QByteArray jpeg = encoded(solid(QSize(720, 405), kGreen), "jpeg");
    const QString sha = Sha256Digest::ofBytes(jpeg);
    // The object's path is user, project, revision key, then the variant and the JPEG's digest;
    // the publishing test below expects the service to build the same path.
    const QString path = userId + QLatin1Char('/') + kProjectId + QLatin1Char('/') + bare.revisionKey
        + QStringLiteral("/preview-v1-") + sha + QStringLiteral(".jpg");
    server->putObject(path, jpeg, "image/jpeg");
    // The row has to agree with the object stored above: its path, byte length, digest and the
    // size of 720 by 405.
    const ordered_json row = { { "backup_id", bare.id.toStdString() }, { "user_id", userId.toStdString() },
        { "project_id", kProjectId.toStdString() }, { "revision_key", bare.revisionKey.toStdString() },
        { "storage_path", path.toStdString() }, { "byte_length", jpeg.size() }, { "sha256", sha.toStdString() },
        { "media_type", "image/jpeg" }, { "width", 720 }, { "height", 405 }, { "capture_count", 1 },
        { "variant_version", 1 }, { "created_at", "2026-12-01T10:00:00.000Z" } };
    const ViewerCloudBackup revision = bare.withPreview(ViewerCloudPreviewMetadata::fromJson(row, userId, bare));
    server->clearLog();

    // A QCoro task starts running when it is called, so both loads are under way before either is
    // awaited. Awaiting the first before making the second would test the cache instead of the
    // sharing.
    QCoro::Task<std::optional<ViewerCloudProjectPreview>> first = service->loadProjectPreview(revision);
    QCoro::Task<std::optional<ViewerCloudProjectPreview>> second = service->loadProjectPreview(revision);
    const std::optional<ViewerCloudProjectPreview> one = awaitBlocking(std::move(first));
    const std::optional<ViewerCloudProjectPreview> two = awaitBlocking(std::move(second));
    ASSERT_TRUE(one.has_value());
    ASSERT_TRUE(two.has_value());
    EXPECT_EQ(one->jpegBytes, jpeg);
    EXPECT_EQ(two->jpegBytes, jpeg);
    // The point (360, 202) is the middle of the 720 by 405 image; the tolerance of 12 allows for
    // JPEG loss.
    EXPECT_TRUE(colorNear(colorAt(decoded(one->jpegBytes), 360, 202), kGreen, 12));
    // One signing request for two loads shows that the second joined the first one's download.
    EXPECT_EQ(signRequestCount(), 1);

    server->clearLog();
    const std::optional<ViewerCloudProjectPreview> third = awaitBlocking(service->loadProjectPreview(revision));
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(third->jpegBytes, jpeg);
    EXPECT_TRUE(server->requests().isEmpty());
}

// The revision carries no preview row, so the service makes the image from the cached package and
// hands it back; publishing goes on after the load has returned.
TEST_F(CloudPreviewWireTest, AGeneratedPreviewIsPublishedCachedAsPublishedAndItsGeneratedPairRemoved)
{
    startSignedIn();
    QByteArray package;
    const ViewerCloudBackup revision = seedRevision(kBlue, package);
    cachePackage(revision, package);

    const std::optional<ViewerCloudProjectPreview> preview = awaitBlocking(service->loadProjectPreview(revision));
    ASSERT_TRUE(preview.has_value());
    EXPECT_TRUE(colorNear(colorAt(decoded(preview->jpegBytes), 360, 202), kBlue, 12));
    const QString sha = Sha256Digest::ofBytes(preview->jpegBytes);
    const QString published = service->cacheDirectory() + QLatin1Char('/') + userId
        + QStringLiteral("/previews-v1/published/") + sha + QStringLiteral(".jpg");
    // Publishing ends some time after the load, so the test waits for the whole end state: the
    // published file is there and both generated files are gone. Checking just one of them could
    // catch the move half done.
    ASSERT_TRUE(waitUntil([&] {
        return QFileInfo::exists(published) && !QFileInfo::exists(generatedFile(revision, ".jpg"))
            && !QFileInfo::exists(generatedFile(revision, ".json"));
    }));

    const QString path = userId + QLatin1Char('/') + kProjectId + QLatin1Char('/') + revision.revisionKey
        + QStringLiteral("/preview-v1-") + sha + QStringLiteral(".jpg");
    EXPECT_EQ(server->objectBytes(path), preview->jpegBytes);
    const std::vector<ordered_json> rows = awaitBlocking(service->transport().listPreviewRows());
    ASSERT_EQ(rows.size(), 1u);
    // The catalog row is read back from the server and must describe exactly the bytes that the
    // load returned.
    const ViewerCloudPreviewMetadata row = ViewerCloudPreviewMetadata::fromJson(rows.front(), userId, revision);
    EXPECT_EQ(row.storagePath, path);
    EXPECT_EQ(row.sha256, sha);
    EXPECT_EQ(row.byteLength, preview->jpegBytes.size());
    EXPECT_EQ(row.captureCount, 1);
    QFile cached(published);
    ASSERT_TRUE(cached.open(QIODevice::ReadOnly));
    EXPECT_EQ(cached.readAll(), preview->jpegBytes);

    // Published now: a load with the catalog row is served from the published cache, asking nothing.
    server->clearLog();
    const std::optional<ViewerCloudProjectPreview> again
        = awaitBlocking(service->loadProjectPreview(revision.withPreview(row)));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->jpegBytes, preview->jpegBytes);
    EXPECT_TRUE(server->requests().isEmpty());
}

// With the catalog procedure missing, a load still gives a preview, but it stays a local generated
// file.
TEST_F(CloudPreviewWireTest, NothingIsPublishedWhileTheServerLacksThePreviewCatalog)
{
    startSignedIn();
    QByteArray package;
    const ViewerCloudBackup revision = seedRevision(kYellow, package);
    cachePackage(revision, package);
    server->setProcedureMissing(QStringLiteral("list_zorvel_project_previews"), true);
    // The listing has to run before the load: its empty answer is how the service learns that the
    // catalog is missing, which the next line confirms.
    EXPECT_TRUE(awaitBlocking(service->transport().listPreviewRows()).empty());
    ASSERT_FALSE(service->transport().isPreviewCatalogAvailable());
    server->clearLog();

    const std::optional<ViewerCloudProjectPreview> preview = awaitBlocking(service->loadProjectPreview(revision));
    ASSERT_TRUE(preview.has_value());
    // The backfill decides when it starts; let anything queued run before counting.
    for (int round = 0; round < 5; ++round)
        QCoreApplication::processEvents();
    // Neither an upload nor the publish call was sent, and the generated image is still in its
    // place because nothing was published to replace it.
    EXPECT_EQ(requestCount(QStringLiteral("/storage/v1/object/")), 0);
    EXPECT_EQ(requestCount(QStringLiteral("/rest/v1/rpc/publish_zorvel_viewer_preview")), 0);
    EXPECT_TRUE(QFileInfo::exists(generatedFile(revision, ".jpg")));
}
