/*
 * Takes a revision and its generated preview through one guarded publication. The outer coroutine
 * decides whether to start at all and does the bookkeeping per revision key. The inner one checks
 * the preview against the account, calls the publish hook, stores the picture under its published
 * name and then drops the generated copy. Failures end here as a retry time and never reach the
 * caller. The state sits in one shared block, which is used on a single thread without locks, so
 * the order of checks and suspensions matters.
 */
#include "cloud/viewer_cloud_preview_backfill.h"

#include "cloud/viewer_cloud_cache.h"
#include "cloud/viewer_cloud_preview_codec.h"
#include "cloud/viewer_cloud_records.h"
#include "src/package/run_on_worker.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>

struct ViewerCloudPreviewBackfill::Shared
{
    ViewerCloudPreviewCache cache;
    AccountSource account;
    Clock clock;
    CatalogOffered catalogOffered;
    Publish publish;
    // A key is here from the start of an attempt until its success or failure has been recorded.
    QSet<QString> running;
    // The earliest time of the next attempt, per key. A time that has passed stays until a
    // publication succeeds or another failure replaces it.
    QHash<QString, std::chrono::steady_clock::time_point> retryTimes;
    // Keys whose preview this service published: a revision's preview is published once.
    QSet<QString> published;
};

namespace {

using Shared = ViewerCloudPreviewBackfill::Shared;

// Whether the revision's generated preview may be published by `account`. Awaited expressions
// name their tasks: GCC 12 destroys some temporaries of a co_await expression twice.
QCoro::Task<bool> mayPublish(std::shared_ptr<Shared> shared, ViewerCloudBackup revision,
    ViewerCloudProjectPreview preview, ViewerCloudAccount account)
{
    // Cheap comparisons come first, so a preview of another revision or another account's revision
    // is refused before the picture is decoded or the disk is touched.
    if (account.id != revision.userId || preview.revisionSha256 != revision.sha256 || preview.captureCount < 1
        || preview.captureCount > viewer_cloud_preview_files::kMaxCaptureCount
        || preview.jpegBytes.size() > kViewerPreviewMaxBytes)
        co_return false;
    QCoro::Task<bool> checking = validateViewerCloudPreviewJpeg(preview.jpegBytes);
    if (!co_await checking)
        co_return false;
    // The generated picture must still be in the account's cache. Its presence is what counts
    // here: the bytes that get published are those in `preview`, and the file is not compared with
    // them.
    const QString picture = shared->cache.generatedPreviewDirectory(account) + QLatin1Char('/') + revision.sha256
        + QStringLiteral(".jpg");
    QCoro::Task<bool> looking = runOnWorker([picture] { return QFileInfo(picture).isFile(); });
    co_return co_await looking;
}

QCoro::Task<> publishGuarded(std::shared_ptr<Shared> shared, ViewerCloudBackup revision,
    ViewerCloudProjectPreview preview, ViewerCloudPreviewBackfill::Publish publish)
{
    const std::optional<ViewerCloudAccount> account = shared->account();
    // Unlike a refused preview, this counts as a failure: the exception reaches runBackfill, which
    // sets a retry time.
    if (!account || !account->isVerified())
        throw StateError(QStringLiteral("Cloud account is not verified."));
    QCoro::Task<bool> checking = mayPublish(shared, revision, preview, *account);
    // A refused preview returns normally, so it gets neither a retry time nor a published mark,
    // and the next call checks it afresh.
    if (!co_await checking)
        co_return;
    QCoro::Task<ViewerCloudPreviewMetadata> publishing = publish(revision, preview, *account);
    const ViewerCloudPreviewMetadata published = co_await publishing;
    // The published copy is written before the generated one is deleted. If the write throws, the
    // generated pair is still there for the next attempt, which calls the hook again.
    QCoro::Task<> caching = viewer_cloud_cache::writeBytesAtomically(
        shared->cache.publishedPreviewFile(published, *account), preview.jpegBytes);
    co_await caching;
    QCoro::Task<> deleting = shared->cache.deleteGeneratedPreviewCache(revision, *account);
    co_await deleting;
    shared->retryTimes.remove(ViewerCloudPreviewBackfill::backfillKey(revision));
    shared->published.insert(ViewerCloudPreviewBackfill::backfillKey(revision));
}

QCoro::Task<> runBackfill(std::shared_ptr<Shared> shared, ViewerCloudBackup revision, ViewerCloudProjectPreview preview)
{
    const std::optional<ViewerCloudAccount> account = shared->account ? shared->account() : std::nullopt;
    // A copy, so that a hook set meanwhile cannot free the running one.
    const ViewerCloudPreviewBackfill::Publish publish = shared->publish;
    if (!account || !account->isVerified() || !publish || !shared->catalogOffered || !shared->catalogOffered())
        co_return;
    const QString key = ViewerCloudPreviewBackfill::backfillKey(revision);
    const auto retry = shared->retryTimes.constFind(key);
    // The comparison is strict: after a failure at 1000 s the retry time is 1300 s, so a call at
    // 1299 s is skipped and one at 1300 s runs.
    if ((retry != shared->retryTimes.constEnd() && *retry > shared->clock()) || shared->running.contains(key)
        || shared->published.contains(key))
        co_return;
    // Nothing suspends between the check above and this insertion, so two calls for one revision
    // cannot both get past it.
    shared->running.insert(key);
    bool failed = false;
    try {
        QCoro::Task<> publishing = publishGuarded(shared, revision, preview, publish);
        co_await publishing;
    } catch (...) {
        failed = true;
    }
    // The clock is read after the failure, so the delay counts from the end of the attempt,
    // however long the upload took.
    if (failed)
        shared->retryTimes.insert(key, shared->clock() + ViewerCloudPreviewBackfill::kRetryDelay);
    // Reached after success and failure alike, since the handler above catches everything; a key
    // left behind would block its revision for good.
    shared->running.remove(key);
}

} // namespace

ViewerCloudPreviewBackfill::ViewerCloudPreviewBackfill(
    ViewerCloudPreviewCache::CacheDirectoryProvider cacheDirectory, AccountSource account, Clock clock)
    : m_shared(std::make_shared<Shared>(Shared {
        ViewerCloudPreviewCache(std::move(cacheDirectory)), std::move(account), std::move(clock), {}, {}, {}, {}, {} }))
{
}

ViewerCloudPreviewBackfill::~ViewerCloudPreviewBackfill() = default;

void ViewerCloudPreviewBackfill::setCacheDirectoryProvider(
    ViewerCloudPreviewCache::CacheDirectoryProvider cacheDirectory)
{
    // The shared cache object is replaced in place, so a backfill already running uses the new
    // folder for the paths it asks for afterwards.
    m_shared->cache = ViewerCloudPreviewCache(std::move(cacheDirectory));
}

void ViewerCloudPreviewBackfill::setCatalogOffered(CatalogOffered offered)
{
    m_shared->catalogOffered = std::move(offered);
}

void ViewerCloudPreviewBackfill::setPublish(Publish publish)
{
    m_shared->publish = std::move(publish);
}

QCoro::Task<> ViewerCloudPreviewBackfill::backfill(
    const ViewerCloudBackup &revision, const ViewerCloudProjectPreview &preview)
{
    // The coroutine takes both records by value, so the caller's objects need not outlive this
    // call.
    return runBackfill(m_shared, revision, preview);
}

QString ViewerCloudPreviewBackfill::backfillKey(const ViewerCloudBackup &revision)
{
    return revision.id + QLatin1Char(':') + revision.revisionKey;
}

std::optional<std::chrono::steady_clock::time_point> ViewerCloudPreviewBackfill::retryTime(const QString &key) const
{
    const auto found = m_shared->retryTimes.constFind(key);
    if (found == m_shared->retryTimes.constEnd())
        return std::nullopt;
    return *found;
}
