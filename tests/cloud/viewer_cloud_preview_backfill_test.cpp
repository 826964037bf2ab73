/*
 * Tests how a locally generated preview gets published in the background, with a fake publish
 * coroutine that counts its calls. The fixture writes a generated preview into a temporary folder
 * through a cache, and the backfill under test works on the same folder, so the files are what
 * links the two. Account, clock and catalog flag are read through lambdas that capture the
 * fixture, so a test changes a member and the next call sees it. The outcome is judged by the
 * number of publish calls, the retry time and the files left on disk.
 */
#include "cloud/viewer_cloud_preview_backfill.h"

#include "cloud/viewer_cloud_preview_codec.h"
#include "cloud/viewer_cloud_records.h"
#include "contract/model_errors.h"
#include "contract/viewer_worker_pool.h"
#include "src/package/sha256_digest.h"
#include "tests/cloud/cloud_test_support.h"
#include "tests/cloud/preview_image_fixtures.h"
#include "tests/support/await_blocking.h"

#include <QFile>
#include <QFuture>
#include <QPromise>
#include <QTemporaryDir>
#include <qcorofuture.h>

#include <gtest/gtest.h>

using namespace preview_fixtures;
using namespace std::chrono_literals;

namespace {

using cloud_test::kAccountId;

// Held by shared pointer in the fixture, in the publish lambda and in a running fakePublish, so a
// publish suspended at the gate still has its state.
struct PublishState
{
    int calls = 0;
    bool fails = false;
    std::shared_ptr<QPromise<void>> gate;
};

// Takes its arguments by value because it can be suspended at the gate after the caller's objects
// are gone.
QCoro::Task<ViewerCloudPreviewMetadata> fakePublish(
    std::shared_ptr<PublishState> state, ViewerCloudBackup revision, ViewerCloudProjectPreview preview)
{
    // Counted before the gate, so a test can see that a publish has begun while it is still held.
    ++state->calls;
    if (state->gate) {
        QFuture<void> opened = state->gate->future();
        co_await opened;
    }
    if (state->fails)
        throw FormatException(QStringLiteral("publish failed"));
    ViewerCloudPreviewMetadata row;
    row.backupId = revision.id;
    row.userId = revision.userId;
    // The digest and length come from the bytes received, which gives the same digest that
    // publishedPicture() uses to find the file.
    row.sha256 = Sha256Digest::ofBytes(preview.jpegBytes);
    row.byteLength = preview.jpegBytes.size();
    row.captureCount = preview.captureCount;
    co_return row;
}

class ViewerCloudPreviewBackfillTest : public ::testing::Test
{
public:
    // Must stay declared before cache and backfill, whose initializers call root.path(). The
    // members are public because the case lambdas below reach them through a reference to this
    // base class, which protected access would refuse.
    QTemporaryDir root;
    std::optional<ViewerCloudAccount> account { ViewerCloudAccount {
        kAccountId, QStringLiteral("ana@example.com"), ViewerSessionVerification::verified } };
    bool catalogOffered = true;
    // Moves only when a test adds to it, so a wait of five minutes is tested without waiting.
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point(10h);
    std::shared_ptr<PublishState> published = std::make_shared<PublishState>();
    ViewerCloudPreviewCache cache { [path = root.path()] { return path; } };
    ViewerCloudPreviewBackfill backfill { [path = root.path()] { return path; }, [this] { return account; },
        [this] { return now; } };
    ViewerCloudBackup revision;
    ViewerCloudProjectPreview preview;

    void SetUp() override
    {
        backfill.setCatalogOffered([this] { return catalogOffered; });
        backfill.setPublish([state = published](ViewerCloudBackup revision, ViewerCloudProjectPreview preview,
                                ViewerCloudAccount) { return fakePublish(state, revision, preview); });
        revision.id = QStringLiteral("7d0c2b6a-1e4f-4a3b-9c8d-2f1e0d9c8b7a");
        revision.userId = kAccountId;
        revision.projectId = QStringLiteral("project-1");
        revision.revisionKey = Sha256Digest::ofBytes("key");
        revision.sha256 = Sha256Digest::ofBytes("revision");
        // A preview that passes the checks: it names the digest of this revision, has 2 captures
        // and holds a 720 x 405 canvas. The unfit cases each spoil one such condition.
        preview = { revision.sha256, 2, viewer_preview_codec::encodePreviewCanvas(solid(QSize(720, 405), kGreen)) };
        // The backfill publishes nothing without the generated file, so it has to be on disk
        // before a test starts.
        awaitBlocking(cache.writeGeneratedPreviewCache(revision, preview, *account));
    }

    QString generatedPicture() const
    {
        return cache.generatedPreviewDirectory(*account) + QLatin1Char('/') + revision.sha256 + QStringLiteral(".jpg");
    }
    QString publishedPicture() const
    {
        ViewerCloudPreviewMetadata row;
        row.sha256 = Sha256Digest::ofBytes(preview.jpegBytes);
        return cache.publishedPreviewFile(row, *account);
    }
    QString key() const { return ViewerCloudPreviewBackfill::backfillKey(revision); }
};

} // namespace

TEST_F(ViewerCloudPreviewBackfillTest, AFailedBackfillWaitsFiveMinutesByTheMonotonicClockAndThenPublishes)
{
    published->fails = true;
    // The publish error does not come out of this call, it shows up as the retry time alone.
    awaitBlocking(backfill.backfill(revision, preview));
    EXPECT_EQ(published->calls, 1);
    EXPECT_EQ(backfill.retryTime(key()), now + 300s);
    EXPECT_TRUE(QFileInfo::exists(generatedPicture()));

    published->fails = false;
    // One second short of the 300, so the call is skipped. The next step reaches exactly 300
    // seconds, which already counts as due.
    now += 299s;
    awaitBlocking(backfill.backfill(revision, preview));
    EXPECT_EQ(published->calls, 1) << "skipped until the retry time";

    now += 1s;
    awaitBlocking(backfill.backfill(revision, preview));
    EXPECT_EQ(published->calls, 2);
    EXPECT_FALSE(backfill.retryTime(key()).has_value());
    QFile file(publishedPicture());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), preview.jpegBytes);
    EXPECT_FALSE(QFileInfo::exists(generatedPicture()));
    EXPECT_FALSE(QFileInfo::exists(
        cache.generatedPreviewDirectory(*account) + QLatin1Char('/') + revision.sha256 + QStringLiteral(".json")));
}

TEST_F(ViewerCloudPreviewBackfillTest, AnUnfitBackfillStopsSilentlyWithoutARetryTime)
{
    struct Case
    {
        const char *name;
        std::function<void(ViewerCloudPreviewBackfillTest &)> change;
    };
    const Case cases[] {
        { "no account", [](auto &test) { test.account.reset(); } },
        { "an unverified session",
            [](auto &test) { test.account->verification = ViewerSessionVerification::unavailable; } },
        { "no preview catalog", [](auto &test) { test.catalogOffered = false; } },
        { "a revision of another owner",
            [](auto &test) { test.revision.userId = QStringLiteral("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"); } },
        { "a preview of another revision",
            [](auto &test) { test.preview.revisionSha256 = Sha256Digest::ofBytes("other"); } },
        { "no captures", [](auto &test) { test.preview.captureCount = 0; } },
        { "501 captures", [](auto &test) { test.preview.captureCount = 501; } },
        { "not a preview JPEG",
            [](auto &test) { test.preview.jpegBytes = encoded(solid(QSize(100, 100), kRed), "jpeg"); } },
        { "no generated file", [](auto &test) { QFile::remove(test.generatedPicture()); } },
    };
    // The changes stay in the fixture after a case, so each round starts from these copies.
    const ViewerCloudBackup original = revision;
    const ViewerCloudProjectPreview originalPreview = preview;
    for (const Case &item : cases) {
        SCOPED_TRACE(item.name);
        revision = original;
        preview = originalPreview;
        account
            = ViewerCloudAccount { kAccountId, QStringLiteral("ana@example.com"), ViewerSessionVerification::verified };
        catalogOffered = true;
        // Written before the change because one case resets the account used here, and written
        // again each round because another case deletes the picture.
        awaitBlocking(cache.writeGeneratedPreviewCache(original, originalPreview, *account));
        item.change(*this);
        awaitBlocking(backfill.backfill(revision, preview));
        EXPECT_EQ(published->calls, 0);
        EXPECT_FALSE(backfill.retryTime(key()).has_value());
    }
}

TEST_F(ViewerCloudPreviewBackfillTest, OneBackfillRunsPerRevision)
{
    published->gate = std::make_shared<QPromise<void>>();
    published->gate->start();
    QCoro::Task<> first = backfill.backfill(revision, preview);
    // The checks before publishing run on workers.
    for (int i = 0; i < 500 && published->calls == 0; ++i) {
        viewerWorkerPool()->waitForDone(20);
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(published->calls, 1);
    // Returns while the gate is still closed. If it published too, it would wait at the gate and
    // this line would not end.
    awaitBlocking(backfill.backfill(revision, preview));
    EXPECT_EQ(published->calls, 1) << "the second one is skipped while the first runs";
    published->gate->finish();
    awaitBlocking(std::move(first));
    EXPECT_FALSE(QFileInfo::exists(generatedPicture()));
}

// A preview generated again for a revision whose preview was just published (a library listed before
// the catalog row had it) is not published a second time.
TEST_F(ViewerCloudPreviewBackfillTest, ARevisionsPreviewIsPublishedOnceEvenWhenGeneratedAgain)
{
    awaitBlocking(backfill.backfill(revision, preview));
    ASSERT_EQ(published->calls, 1);
    ASSERT_FALSE(QFileInfo::exists(generatedPicture()));

    // With the files back in place, the skip below cannot come from a missing generated picture.
    // It has to come from the earlier publish.
    awaitBlocking(cache.writeGeneratedPreviewCache(revision, preview, *account));
    awaitBlocking(backfill.backfill(revision, preview));
    EXPECT_EQ(published->calls, 1);
    EXPECT_FALSE(backfill.retryTime(key()).has_value());
}
