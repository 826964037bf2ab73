/*
 * Follows one service from its start to a generated preview: the default cache folder, the refusal
 * without an account, then sign-in with a cache folder chosen by the test. The revision is built
 * by hand and not seeded on the server, so the package written into the cache is what the preview
 * is made from.
 */
#include "cloud/viewer_cloud_service.h"

#include "cloud/viewer_cloud_configuration.h"
#include "cloud/viewer_cloud_records.h"
#include "contract/model_errors.h"
#include "src/package/sha256_digest.h"
#include "tests/cloud/cloud_test_support.h"
#include "tests/cloud/preview_image_fixtures.h"
#include "tests/support/await_blocking.h"
#include "tests/support/color_assertions.h"
#include "tests/support/dev_cloud_service_fixture.h"
#include "tests/support/package_fixture_builder.h"
#include "tests/support/scoped_environment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace preview_fixtures;
using fixtures::PackageFixtureBuilder;
using fixtures::PackageFixtureCapture;

namespace {

using cloud_test::kEmail;
using cloud_test::kPassword;

// The services keep the default cache folder below the test's configuration folders.
class CloudServicePreviewsTest : public DevCloudServiceFixture
{
protected:
    ViewerCloudService &start() { return startService(std::nullopt, false); }
};

} // namespace

// The steps build on each other: the refusal must come before sign-in, and the package path can be
// asked for only once there is an account.
TEST_F(CloudServicePreviewsTest, ThePreviewOfARevisionNeedsTheAccountAndUsesTheGivenCacheFolder)
{
    const QString userId = server->addUser(kEmail, kPassword);
    ViewerCloudService &cloud = start();
    EXPECT_EQ(cloud.cacheDirectory(), root.path() + QStringLiteral("/local/Zorvel Viewer/zorvel_cloud_cache"));

    const PackageFixtureBuilder builder({ PackageFixtureCapture {
        .id = QStringLiteral("c1"), .image = encoded(solid(QSize(640, 480), kBlue), "jpeg") } });
    const QByteArray package = builder.build();
    ViewerCloudBackup revision;
    revision.id = QStringLiteral("7d0c2b6a-1e4f-4a3b-9c8d-2f1e0d9c8b7a");
    revision.userId = userId;
    revision.projectId = QStringLiteral("project-1");
    // Length and digest are taken from the real package, so the record matches the file placed in
    // the cache; the digest also gives that file its name.
    revision.byteLength = package.size();
    revision.sha256 = Sha256Digest::ofBytes(package);

    // The error is thrown inside the coroutine and comes out of awaitBlocking(), so the await has
    // to stand within the try block.
    try {
        awaitBlocking(cloud.loadProjectPreview(revision));
        ADD_FAILURE() << "a preview without an account";
    } catch (const StateError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Prijava v Zorvel račun je potrebna."));
    }

    const QString cache = root.path() + QStringLiteral("/cache");
    // The provider is set on a service that is already running, and the package path below shows
    // that it takes effect: it starts with this folder and no longer with the default one.
    cloud.setCacheDirectoryProvider([cache] { return cache; });
    ASSERT_TRUE(awaitBlocking(cloud.signIn(kEmail, kPassword)));
    const QString packageFile = cloud.previewCache().cachedPackageFile(revision, *cloud.account());
    ASSERT_EQ(packageFile,
        cache + QLatin1Char('/') + userId + QLatin1Char('/') + revision.sha256 + QStringLiteral(".zorvel"));
    QDir().mkpath(QFileInfo(packageFile).absolutePath());
    QFile file(packageFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(package);
    // Closed here so that the load finds the complete package on disk.
    file.close();

    const std::optional<ViewerCloudProjectPreview> preview = awaitBlocking(cloud.loadProjectPreview(revision));
    ASSERT_TRUE(preview.has_value());
    EXPECT_EQ(preview->captureCount, 1);
    const QImage sheet = decoded(preview->jpegBytes);
    // The middle of the sheet has the colour of the package's single photo.
    EXPECT_TRUE(colorNear(colorAt(sheet, 360, 202), kBlue, 12));
    // The generated record is named after the package's digest, not after that of the image.
    EXPECT_TRUE(QFileInfo::exists(cloud.previewCache().generatedPreviewDirectory(*cloud.account()) + QLatin1Char('/')
        + revision.sha256 + QStringLiteral(".json")));
}
