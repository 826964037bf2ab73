/*
 * Tests the preview files kept on disk and the loader that uses them, with real files in a
 * temporary folder and a fake download. The first fixture covers paths, the generated pair of
 * picture and metadata, verified reading and making a preview from a package. The second adds a
 * loader on the same folder, so what the loader writes can be checked through the cache. A load
 * prefers the published preview, from disk or by download, then the generated one, then the cached
 * package. What comes from the package or the generated pair is offered for backfill if the
 * revision has no published preview.
 */
#include "cloud/viewer_cloud_preview_cache.h"

#include "cloud/viewer_cloud_cache.h"
#include "cloud/viewer_cloud_preview_codec.h"
#include "cloud/viewer_cloud_preview_loader.h"
#include "cloud/viewer_cloud_records.h"
#include "contract/viewer_worker_pool.h"
#include "contract/model_errors.h"
#include "src/package/sha256_digest.h"
#include "tests/cloud/cloud_test_support.h"
#include "tests/cloud/preview_image_fixtures.h"
#include "tests/support/await_blocking.h"
#include "tests/support/color_assertions.h"
#include "tests/support/package_fixture_builder.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFuture>
#include <QPromise>
#include <QTemporaryDir>
#include <qcorofuture.h>

#include <gtest/gtest.h>

using namespace preview_fixtures;
using fixtures::PackageFixtureBuilder;
using fixtures::PackageFixtureCapture;
namespace previewFiles = viewer_cloud_preview_files;

namespace {

using cloud_test::kAccountId;
using cloud_test::kProjectId;
using cloud_test::filesBelow;
using cloud_test::readAll;
using cloud_test::writeAll;

const QString kPreviewRevisionId = QStringLiteral("7d0c2b6a-1e4f-4a3b-9c8d-2f1e0d9c8b7a");

// One colour on the full 720 x 405 canvas, so the result passes as a preview JPEG, and two colours
// give pictures with different digests.
QByteArray sheetJpeg(const QColor &color)
{
    return viewer_preview_codec::encodePreviewCanvas(solid(QSize(720, 405), color));
}

// Runs the event loop until `done` holds or a generous number of rounds has passed.
void settleUntil(const std::function<bool()> &done)
{
    // Gives up silently after 500 rounds of up to 20 ms, about 10 seconds. The caller has to check
    // the condition again afterwards.
    for (int round = 0; round < 500 && !done(); ++round) {
        viewerWorkerPool()->waitForDone(20);
        QCoreApplication::processEvents();
    }
}

// Returns a marker text when nothing was thrown, so a comparison with the expected message fails
// readably. Exceptions that are not a ModelException pass through and fail the test.
QString messageOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const ModelException &error) {
        return error.message();
    }
    return QStringLiteral("(no failure)");
}

// What the fake download of published previews does, and what it was asked.
struct DownloadState
{
    QByteArray bytes;
    bool fails = false;
    int calls = 0;
    // The size limit the loader passed with its latest download, to be compared with the length
    // the published row declares.
    qint64 lastLimit = 0;
    // When set, a download waits for it.
    std::shared_ptr<QPromise<void>> gate;
};

// The call and its limit are recorded before the gate, so a test can tell that a download has
// started while it is still held. The shared state is held by value and outlives the suspension.
QCoro::Task<QByteArray> fakeDownload(std::shared_ptr<DownloadState> state, qint64 limit)
{
    ++state->calls;
    state->lastLimit = limit;
    if (state->gate) {
        QFuture<void> opened = state->gate->future();
        co_await opened;
    }
    // Checked after the gate, so a download can be held until several loads wait for it and then
    // fail for all of them.
    if (state->fails)
        throw FormatException(QStringLiteral("download failed"));
    // A local: QCoro moves what co_return names, even a member reached through a pointer.
    QByteArray bytes = state->bytes;
    co_return bytes;
}

class ViewerCloudPreviewCacheTest : public ::testing::Test
{
protected:
    // Declared before cache, whose initializer calls root.path().
    QTemporaryDir root;
    ViewerCloudAccount account { kAccountId, QStringLiteral("ana@example.com"), ViewerSessionVerification::verified };
    ViewerCloudPreviewCache cache { [path = root.path()] { return path; } };
    // No package file with these bytes exists at first. A test that needs one calls
    // cachePackage(), which replaces this revision.
    ViewerCloudBackup revision = revisionOf(QByteArray("revision bytes"));
    QByteArray red = sheetJpeg(kRed);
    QByteArray blue = sheetJpeg(kBlue);

    // Length and digest are computed from the given bytes, so a file with exactly those bytes
    // matches the revision. It reads constants and its argument alone, which lets the initializer
    // of a member call it.
    ViewerCloudBackup revisionOf(const QByteArray &package) const
    {
        ViewerCloudBackup backup;
        backup.id = kPreviewRevisionId;
        backup.userId = kAccountId;
        backup.projectId = kProjectId;
        backup.projectName = QStringLiteral("Hiša");
        backup.revisionKey = Sha256Digest::ofBytes("key");
        backup.storagePath
            = kAccountId + QStringLiteral("/project-1/") + backup.revisionKey + QStringLiteral("/a.zorvel");
        backup.byteLength = package.size();
        backup.sha256 = Sha256Digest::ofBytes(package);
        return backup;
    }

    // Describes the given picture truthfully, with its own digest and length. A test gets a
    // mismatch by letting the download return other bytes.
    static ViewerCloudPreviewMetadata publishedOf(const ViewerCloudBackup &backup, const QByteArray &jpeg)
    {
        ViewerCloudPreviewMetadata preview;
        preview.backupId = backup.id;
        preview.userId = backup.userId;
        preview.projectId = backup.projectId;
        preview.revisionKey = backup.revisionKey;
        preview.sha256 = Sha256Digest::ofBytes(jpeg);
        preview.storagePath = backup.userId + QStringLiteral("/project-1/") + backup.revisionKey
            + QStringLiteral("/preview-v1-") + preview.sha256 + QStringLiteral(".jpg");
        preview.byteLength = jpeg.size();
        preview.mediaType = QStringLiteral("image/jpeg");
        preview.width = 720;
        preview.height = 405;
        // Differs from the 2 captures of the package and of the generated previews in the loader
        // tests, so the count tells which source a loaded preview came from.
        preview.captureCount = 3;
        preview.variantVersion = 1;
        return preview;
    }

    QString generatedPicture() const
    {
        return cache.generatedPreviewDirectory(account) + QLatin1Char('/') + revision.sha256 + QStringLiteral(".jpg");
    }
    QString generatedMetadata() const
    {
        return cache.generatedPreviewDirectory(account) + QLatin1Char('/') + revision.sha256 + QStringLiteral(".json");
    }

    // Goes through the cache itself, so the picture and its metadata are written as a matching
    // pair for the current revision.
    void writeGenerated(const QByteArray &jpeg, qint64 captureCount)
    {
        awaitBlocking(cache.writeGeneratedPreviewCache(
            revision, ViewerCloudProjectPreview { revision.sha256, captureCount, jpeg }, account));
    }

    // A package of two photos (red and green) cached as this revision's verified file.
    void cachePackage()
    {
        // Larger than the preview canvas and without a second colour, so each photo can be
        // recognised in the finished sheet by its colour.
        const QSize photo(800, 600);
        const PackageFixtureBuilder builder(
            { PackageFixtureCapture { .id = QStringLiteral("c1"), .image = encoded(solid(photo, kRed), "jpeg") },
                PackageFixtureCapture { .id = QStringLiteral("c2"), .image = encoded(solid(photo, kGreen), "jpeg") } });
        const QByteArray package = builder.build();
        // revisionOf() makes a revision without a published preview, so one that was set earlier
        // is carried over here.
        const std::optional<ViewerCloudPreviewMetadata> published = revision.preview;
        // The digest changes with the package, and the file names are built from it. Paths taken
        // before this call belong to the old revision.
        revision = revisionOf(package).withPreview(published);
        writeAll(cache.cachedPackageFile(revision, account), package);
    }
};

} // namespace

TEST_F(ViewerCloudPreviewCacheTest, TheFilesOfAnAccountLieBelowItsFolder)
{
    // Hides the fixture's member of the same name, hence this->account below.
    const QString account = root.path() + QLatin1Char('/') + kAccountId;
    const ViewerCloudPreviewMetadata published = publishedOf(revision, red);
    EXPECT_EQ(cache.cachedPackageFile(revision, this->account),
        account + QLatin1Char('/') + revision.sha256 + QStringLiteral(".zorvel"));
    EXPECT_EQ(cache.generatedPreviewDirectory(this->account), account + QStringLiteral("/previews-v1/generated"));
    EXPECT_EQ(cache.publishedPreviewFile(published, this->account),
        account + QStringLiteral("/previews-v1/published/") + published.sha256 + QStringLiteral(".jpg"));

    // Account ids and digests become parts of a path, so values that would lead out of the folder
    // must throw instead of giving a path.
    ViewerCloudAccount foreign = this->account;
    foreign.id = QStringLiteral("../elsewhere");
    EXPECT_THROW(cache.generatedPreviewDirectory(foreign), StateError);
    ViewerCloudBackup odd = revision;
    odd.sha256 = QStringLiteral("../../x");
    EXPECT_THROW(cache.cachedPackageFile(odd, this->account), FormatException);
}

TEST_F(ViewerCloudPreviewCacheTest, AGeneratedPreviewIsReadBackWithItsMetadata)
{
    writeGenerated(red, 7);
    // Compared byte for byte, so the order of the keys and the absence of spaces count too. The
    // last digest is that of the picture, the first that of the revision.
    EXPECT_EQ(readAll(generatedMetadata()),
        QByteArray(R"({"revisionSha256":")") + revision.sha256.toLatin1()
            + R"(","variantVersion":1,"width":720,"height":405,"captureCount":7,"byteLength":)"
            + QByteArray::number(red.size()) + R"(,"sha256":")" + Sha256Digest::ofBytes(red).toLatin1() + "\"}");

    const std::optional<ViewerCloudProjectPreview> read
        = awaitBlocking(cache.readGeneratedPreviewCache(revision, account));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, (ViewerCloudProjectPreview { revision.sha256, 7, red }));
}

TEST_F(ViewerCloudPreviewCacheTest, BrokenGeneratedMetadataOrPictureDeletesBothFiles)
{
    // Changes a single value and keeps the order of the other keys. It reads the file when called,
    // so it has to run after writeGenerated().
    const auto metadataWith = [&](const char *key, nlohmann::ordered_json value) {
        auto json = nlohmann::ordered_json::parse(readAll(generatedMetadata()).toStdString());
        json[key] = std::move(value);
        return QByteArray::fromStdString(json.dump());
    };
    // Grows the metadata with spaces before the closing brace, so it stays valid JSON and differs
    // in length alone. With 300 bytes and a target of 4096, 299 bytes stay, 3796 spaces follow and
    // the brace makes 4096.
    const auto padded = [&](qsizetype size) {
        QByteArray bytes = readAll(generatedMetadata());
        bytes.chop(1);
        return bytes + QByteArray(size - bytes.size() - 1, ' ') + '}';
    };
    struct Case
    {
        const char *name;
        std::function<void()> change;
        // Whether the preview is still readable. Both files must then exist, otherwise both must
        // be gone.
        bool kept;
    };
    // The limits are inclusive: 4096 bytes and 500 captures pass, 4097 and 501 do not. A count
    // written as 500.0 is accepted because it is whole, while 2.5 is refused.
    const Case cases[] {
        { "metadata of 4096 bytes", [&] { writeAll(generatedMetadata(), padded(4096)); }, true },
        { "metadata of 4097 bytes", [&] { writeAll(generatedMetadata(), padded(4097)); }, false },
        { "500 captures as a whole real number",
            [&] { writeAll(generatedMetadata(), metadataWith("captureCount", 500.0)); }, true },
        { "0 captures", [&] { writeAll(generatedMetadata(), metadataWith("captureCount", 0)); }, false },
        { "501 captures", [&] { writeAll(generatedMetadata(), metadataWith("captureCount", 501)); }, false },
        { "a fraction of captures", [&] { writeAll(generatedMetadata(), metadataWith("captureCount", 2.5)); }, false },
        { "another revision",
            [&] { writeAll(generatedMetadata(), metadataWith("revisionSha256", std::string(64, 'a'))); }, false },
        { "another variant", [&] { writeAll(generatedMetadata(), metadataWith("variantVersion", 2)); }, false },
        { "another width", [&] { writeAll(generatedMetadata(), metadataWith("width", 721)); }, false },
        { "an upper-case digest",
            [&] {
                // The same digest in other letters. The comparison is strict about case, so it
                // counts as broken.
                writeAll(
                    generatedMetadata(), metadataWith("sha256", Sha256Digest::ofBytes(red).toUpper().toStdString()));
            },
            false },
        { "not JSON", [&] { writeAll(generatedMetadata(), "{\"revisionSha256\":"); }, false },
        { "a list", [&] { writeAll(generatedMetadata(), "[]"); }, false },
        // What a crash can leave of entries written without a flush to disk.
        { "empty metadata", [&] { writeAll(generatedMetadata(), QByteArray()); }, false },
        { "metadata of zeros", [&] { writeAll(generatedMetadata(), QByteArray(64, '\0')); }, false },
        { "a picture cut short", [&] { writeAll(generatedPicture(), red.left(red.size() / 2)); }, false },
        { "a damaged picture",
            [&] {
                // Flipping bits in the middle keeps the length, so a check of the size alone would
                // not notice it.
                QByteArray damaged = red;
                damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x55);
                writeAll(generatedPicture(), damaged);
            },
            false },
        { "another picture of the same length",
            [&] { writeAll(generatedPicture(), blue.leftJustified(red.size(), '\0', true)); }, false },
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.name);
        // A refused case deletes both files, so the pair is written anew for each one.
        writeGenerated(red, 4);
        item.change();
        const std::optional<ViewerCloudProjectPreview> read
            = awaitBlocking(cache.readGeneratedPreviewCache(revision, account));
        EXPECT_EQ(read.has_value(), item.kept);
        EXPECT_EQ(QFileInfo::exists(generatedPicture()), item.kept);
        EXPECT_EQ(QFileInfo::exists(generatedMetadata()), item.kept);
    }
}

TEST_F(ViewerCloudPreviewCacheTest, AGeneratedPictureWithoutItsMetadataIsMissingButKept)
{
    writeGenerated(red, 2);
    // Missing metadata reads as no preview, but unlike broken metadata it does not cause the
    // picture to be deleted.
    QFile::remove(generatedMetadata());
    EXPECT_FALSE(awaitBlocking(cache.readGeneratedPreviewCache(revision, account)).has_value());
    EXPECT_EQ(readAll(generatedPicture()), red);
}

TEST_F(ViewerCloudPreviewCacheTest, ACachedPictureIsReadOnlyWhenItMatchesElseDeleted)
{
    // Lies outside the account's folders, which works because the function under test is static
    // and takes a plain path.
    const QString file = root.path() + QStringLiteral("/picture.jpg");
    const QByteArray small = encoded(solid(QSize(100, 100), kRed), "jpeg");
    QByteArray flipped = red;
    // Changes the lowest bit of one byte, the smallest damage the digest has to catch.
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x01);
    struct Case
    {
        const char *name;
        QByteArray stored;
        // The length the caller expects, which may differ from that of the stored bytes.
        qint64 length;
        QString sha256;
        bool kept;
    };
    // The small picture has the right length and digest and is still refused, so matching bytes
    // are not enough: it must also be a preview JPEG. The length in the last row is 512 * 1024 +
    // 1.
    const Case cases[] {
        { "the expected picture", red, red.size(), Sha256Digest::ofBytes(red), true },
        { "one bit changed", flipped, red.size(), Sha256Digest::ofBytes(red), false },
        { "another length", red, red.size() + 1, Sha256Digest::ofBytes(red), false },
        { "not a preview JPEG", small, small.size(), Sha256Digest::ofBytes(small), false },
        { "beyond the size limit", red, 524289, Sha256Digest::ofBytes(red), false },
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.name);
        writeAll(file, item.stored);
        const std::optional<QByteArray> read
            = awaitBlocking(ViewerCloudPreviewCache::readVerifiedPreviewFile(file, item.length, item.sha256));
        EXPECT_EQ(read.has_value(), item.kept);
        EXPECT_EQ(QFileInfo::exists(file), item.kept);
        if (read) {
            EXPECT_EQ(*read, item.stored);
        }
    }
}

TEST_F(ViewerCloudPreviewCacheTest, APreparedPackagePreviewIsCachedUnderTheNewRevision)
{
    cachePackage();
    const std::optional<ViewerCloudProjectPreview> prepared = awaitBlocking(cache.preparePackagePreviewBestEffort(
        account, cache.cachedPackageFile(revision, account), kProjectId, revision.sha256));
    ASSERT_TRUE(prepared.has_value());
    EXPECT_EQ(prepared->captureCount, 2);
    // Preparing also stores the result, so a later read for the same digest returns an equal
    // preview.
    EXPECT_EQ(awaitBlocking(cache.readGeneratedPreviewCache(revision, account)), prepared);

    // Another project's package, or no account folder, gives none.
    EXPECT_FALSE(
        awaitBlocking(cache.preparePackagePreviewBestEffort(account, cache.cachedPackageFile(revision, account),
                          QStringLiteral("project-2"), revision.sha256))
            .has_value());
    ViewerCloudAccount foreign = account;
    // An empty result is expected here, not an exception, which would end the test.
    foreign.id = QStringLiteral("user-1");
    EXPECT_FALSE(awaitBlocking(cache.preparePackagePreviewBestEffort(
                                   foreign, cache.cachedPackageFile(revision, account), kProjectId, revision.sha256))
                     .has_value());
}

// Inherits the cache and the revision helpers. Loader and cache are separate objects that meet in
// the files below the same root.
class ViewerCloudPreviewLoaderTest : public ViewerCloudPreviewCacheTest
{
protected:
    ViewerCloudPreviewLoader loader { [path = root.path()] { return path; } };
    std::shared_ptr<DownloadState> download = std::make_shared<DownloadState>();
    QList<ViewerCloudProjectPreview> backfilled;

    void SetUp() override
    {
        loader.setPublishedPreviewDownload(
            [state = download](ViewerCloudPreviewMetadata, qint64 limit) { return fakeDownload(state, limit); });
        // Records what would be published and publishes nothing, so a test can count the offers.
        loader.setGeneratedPreviewBackfill(
            [this](ViewerCloudBackup, ViewerCloudProjectPreview preview) { backfilled.append(preview); });
    }

    // Blocks until the load ends. A failed load throws from here, which the tests with messageOf()
    // rely on.
    std::optional<ViewerCloudProjectPreview> load()
    {
        return awaitBlocking(loader.loadProjectPreview(revision, account));
    }
};

TEST_F(ViewerCloudPreviewLoaderTest, APreviewIsGeneratedFromTheCachedPackageCachedAndBackfilled)
{
    cachePackage();
    const std::optional<ViewerCloudProjectPreview> made = load();
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(made->revisionSha256, revision.sha256);
    EXPECT_EQ(made->captureCount, 2);
    const QImage sheet = decoded(made->jpegBytes);
    const QList<QRect> tiles = viewer_preview_codec::contactSheetTiles(2);
    // The tiles follow the order of the captures, red first and green second. The tolerance allows
    // for the loss of JPEG compression.
    EXPECT_TRUE(colorNear(colorAt(sheet, tiles[0].center().x(), tiles[0].center().y()), kRed, 12));
    EXPECT_TRUE(colorNear(colorAt(sheet, tiles[1].center().x(), tiles[1].center().y()), kGreen, 12));
    ASSERT_EQ(backfilled.size(), 1);
    EXPECT_EQ(backfilled.first(), *made);

    // The next load is served from the generated cache, without the package.
    QFile::remove(cache.cachedPackageFile(revision, account));
    EXPECT_EQ(load(), made);
    EXPECT_EQ(backfilled.size(), 2) << "a cached generated preview is still unpublished";
    EXPECT_EQ(download->calls, 0);
}

TEST_F(ViewerCloudPreviewLoaderTest, APublishedPreviewThatCannotBeDownloadedFallsBackToThePackageWithoutBackfill)
{
    cachePackage();
    revision = revision.withPreview(publishedOf(revision, blue));
    download->fails = true;

    // The failed download does not reach the caller because the package can still give a preview.
    // Its 2 captures, against 3 in the published row, show where it came from.
    const std::optional<ViewerCloudProjectPreview> made = load();
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(made->captureCount, 2);
    EXPECT_EQ(download->calls, 1);
    EXPECT_TRUE(backfilled.isEmpty()) << "the revision has a published preview";
    EXPECT_EQ(awaitBlocking(cache.readGeneratedPreviewCache(revision, account)), made);
}

TEST_F(ViewerCloudPreviewLoaderTest, WithoutPublishedPreviewOrPackageThereIsNoneAndNothingIsLeft)
{
    // Having no source at all is an ordinary empty result, not an error, and it leaves no file
    // behind.
    EXPECT_FALSE(load().has_value());
    EXPECT_TRUE(filesBelow(root.path()).isEmpty());
    EXPECT_TRUE(backfilled.isEmpty());
}

TEST_F(ViewerCloudPreviewLoaderTest, DownloadedBytesOfAnotherDigestFailAndCacheNothing)
{
    revision = revision.withPreview(publishedOf(revision, red));
    // Blue, padded or cut to the length of the red picture, so the length matches the published
    // row and the digest is what fails.
    download->bytes = blue.leftJustified(red.size(), '\0', true);

    EXPECT_EQ(messageOf([&] { load(); }), QStringLiteral("Cloud predogled ni prestal preverjanja celovitosti."));
    // The loader asks for no more than the length the row declares.
    EXPECT_EQ(download->lastLimit, red.size());
    EXPECT_TRUE(filesBelow(root.path()).isEmpty());
}

TEST_F(ViewerCloudPreviewLoaderTest, APublishedPreviewIsCachedReplacesTheGeneratedOneAndADamagedCopyIsFetchedAgain)
{
    // Red with 2 captures here and blue with 3 in the published row, so the expected value below
    // can come from the published preview alone.
    writeGenerated(red, 2);
    revision = revision.withPreview(publishedOf(revision, blue));
    download->bytes = blue;
    const ViewerCloudProjectPreview expected { revision.sha256, 3, blue };

    EXPECT_EQ(load(), expected);
    EXPECT_EQ(download->calls, 1);
    const QString published = cache.publishedPreviewFile(*revision.preview, account);
    EXPECT_EQ(readAll(published), blue);
    // The generated pair is deleted in the background.
    settleUntil([&] { return !QFileInfo::exists(generatedPicture()); });
    EXPECT_FALSE(QFileInfo::exists(generatedPicture()));
    EXPECT_FALSE(QFileInfo::exists(generatedMetadata()));

    EXPECT_EQ(load(), expected);
    EXPECT_EQ(download->calls, 1) << "served from the published cache";

    // A valid picture under the name of another digest. The loader must notice the mismatch and
    // not return red.
    writeAll(published, red);
    EXPECT_EQ(load(), expected);
    EXPECT_EQ(download->calls, 2) << "the damaged copy is fetched again";
    EXPECT_EQ(readAll(published), blue);
}

TEST_F(ViewerCloudPreviewLoaderTest, ConcurrentLoadsShareOneLoadAndALaterOneStartsAnew)
{
    revision = revision.withPreview(publishedOf(revision, blue));
    download->bytes = blue;
    // Keeps the download open, so that the second load begins while the first is still running.
    download->gate = std::make_shared<QPromise<void>>();
    download->gate->start();

    QCoro::Task<std::optional<ViewerCloudProjectPreview>> first = loader.loadProjectPreview(revision, account);
    QCoro::Task<std::optional<ViewerCloudProjectPreview>> second = loader.loadProjectPreview(revision, account);
    // Lets the load get as far as its download, in a bounded number of rounds.
    for (int i = 0; i < 20 && download->calls == 0; ++i)
        QCoreApplication::processEvents();
    // Two callers, but one entry, because the second joined the load of the first.
    EXPECT_EQ(loader.loadsInFlight(), 1);
    download->gate->finish();
    const ViewerCloudProjectPreview expected { revision.sha256, 3, blue };
    EXPECT_EQ(awaitBlocking(std::move(first)), expected);
    EXPECT_EQ(awaitBlocking(std::move(second)), expected);
    EXPECT_EQ(download->calls, 1);
    // The entry is removed when the load ends, so the next call starts a load of its own instead
    // of getting the old result.
    EXPECT_EQ(loader.loadsInFlight(), 0);

    EXPECT_EQ(load(), expected);
    EXPECT_EQ(download->calls, 1) << "the new load finds the published cache";
}

TEST_F(ViewerCloudPreviewLoaderTest, ConcurrentLoadsShareAFailureToo)
{
    revision = revision.withPreview(publishedOf(revision, blue));
    download->fails = true;
    download->gate = std::make_shared<QPromise<void>>();
    download->gate->start();

    QCoro::Task<std::optional<ViewerCloudProjectPreview>> first = loader.loadProjectPreview(revision, account);
    QCoro::Task<std::optional<ViewerCloudProjectPreview>> second = loader.loadProjectPreview(revision, account);
    // May open before the download has reached it. A finished future lets the coroutine go
    // straight on, so the order does not matter.
    download->gate->finish();
    // No package is cached, so there is nothing to fall back on and the download error reaches
    // both callers.
    EXPECT_EQ(messageOf([&] { awaitBlocking(std::move(first)); }), QStringLiteral("download failed"));
    EXPECT_EQ(messageOf([&] { awaitBlocking(std::move(second)); }), QStringLiteral("download failed"));
    EXPECT_EQ(download->calls, 1);
    // A failure removes the entry too, otherwise later loads would keep joining a load that had
    // already failed.
    EXPECT_EQ(loader.loadsInFlight(), 0);
}

TEST_F(ViewerCloudPreviewLoaderTest, ARevisionOfAnotherOwnerIsRefused)
{
    // Formed like a real account id, so the refusal is due to the different owner. It is an error
    // and not an empty result, so it cannot be mistaken for a revision without a preview.
    revision.userId = QStringLiteral("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    EXPECT_EQ(messageOf([&] { load(); }), QStringLiteral("Izbrani predogled ne pripada prijavljenemu računu."));
}
