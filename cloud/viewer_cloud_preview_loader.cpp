/*
 * Finds a revision's preview by trying sources from best to last resort, and lets equal requests
 * share one run. A request is checked for ownership and given a key, and the load under that key
 * tries the published preview, then the generated one in the cache, then the verified package. An
 * error from the published source is held back while the others are tried. The coroutines take
 * their arguments by value and hold the shared state through a shared_ptr, so neither the loader
 * nor the caller's objects need to outlive a load.
 */
#include "cloud/viewer_cloud_preview_loader.h"

#include "cloud/viewer_cloud_cache.h"
#include "cloud/viewer_cloud_preview_codec.h"
#include "cloud/viewer_cloud_records.h"
#include "cloud/viewer_cloud_shared_loads.h"
#include "contract/model_errors.h"
#include "src/package/sha256_digest.h"

using PreviewResult = std::optional<ViewerCloudProjectPreview>;

// Setters change this object in place, so a load already running sees a new hook when it next
// looks for one.
struct ViewerCloudPreviewLoader::Shared
{
    ViewerCloudPreviewCache cache;
    PublishedPreviewDownload download;
    GeneratedPreviewBackfill backfill;
    ViewerCloudSharedLoads<PreviewResult> loads;
};

namespace {

using LoaderShared = ViewerCloudPreviewLoader::Shared;

// Does nothing while no backfill hook is set, as an empty std::function must not be called.
void startBackfill(const std::shared_ptr<LoaderShared> &shared, const ViewerCloudBackup &revision,
    const ViewerCloudProjectPreview &preview)
{
    if (shared->backfill)
        shared->backfill(revision, preview);
}

QCoro::Task<QByteArray> loadPublishedPreview(
    std::shared_ptr<LoaderShared> shared, ViewerCloudPreviewMetadata preview, ViewerCloudAccount account)
{
    const QString file = shared->cache.publishedPreviewFile(preview, account);
    // Awaited expressions name their tasks: GCC 12 destroys some temporaries of a co_await
    // expression twice.
    QCoro::Task<std::optional<QByteArray>> reading
        = ViewerCloudPreviewCache::readVerifiedPreviewFile(file, preview.byteLength, preview.sha256);
    // A cached file counts only if its length and digest match the metadata; otherwise the object
    // is downloaded again.
    const std::optional<QByteArray> cached = co_await reading;
    if (cached)
        co_return *cached;
    // A copy, so that a hook set meanwhile cannot free the running one.
    const ViewerCloudPreviewLoader::PublishedPreviewDownload download = shared->download;
    // loadUnshared catches this like any other failure of the published source, so a generated
    // preview can still be found.
    if (!download)
        throw StateError(QStringLiteral("Cloud preview download is not available."));
    QCoro::Task<QByteArray> downloading
        = download(preview, std::min<qint64>(preview.byteLength, kViewerPreviewMaxBytes));
    const QByteArray bytes = co_await downloading;
    // The cheap comparisons come first, and the JPEG check runs only on bytes that already have
    // the promised length and digest. Nothing reaches the cache file before all of them pass.
    bool accepted = bytes.size() == preview.byteLength && bytes.size() <= kViewerPreviewMaxBytes
        && Sha256Digest::ofBytes(bytes) == preview.sha256;
    if (accepted) {
        QCoro::Task<bool> checking = validateViewerCloudPreviewJpeg(bytes);
        accepted = co_await checking;
    }
    if (!accepted)
        throw FormatException(QStringLiteral("Cloud predogled ni prestal preverjanja celovitosti."));
    QCoro::Task<> writing = viewer_cloud_cache::writeBytesAtomically(file, bytes);
    co_await writing;
    co_return bytes;
}

QCoro::Task<PreviewResult> loadUnshared(
    std::shared_ptr<LoaderShared> shared, ViewerCloudBackup revision, ViewerCloudAccount account)
{
    // C++ allows no co_await inside a catch handler, so the error is stored and the fallbacks run
    // after the handler has ended.
    std::exception_ptr publishedFailure;
    if (revision.preview) {
        try {
            QCoro::Task<QByteArray> loading = loadPublishedPreview(shared, *revision.preview, account);
            const QByteArray bytes = co_await loading;
            // Left to finish on its own.
            QCoro::Task<> deleting = shared->cache.deleteGeneratedPreviewCache(revision, account);
            co_return ViewerCloudProjectPreview { revision.sha256, revision.preview->captureCount, bytes };
        } catch (...) {
            publishedFailure = std::current_exception();
        }
    }

    QCoro::Task<PreviewResult> reading = shared->cache.readGeneratedPreviewCache(revision, account);
    const PreviewResult generated = co_await reading;
    if (generated) {
        // Only a revision without a published preview is backfilled. A generated one that merely
        // stands in for a published preview that failed to load is returned but not published.
        if (!revision.preview)
            startBackfill(shared, revision, *generated);
        co_return generated;
    }

    const QString package = shared->cache.cachedPackageFile(revision, account);
    // The package must match the revision before anything is made from it, because the result is
    // cached under that revision.
    QCoro::Task<bool> verifying = viewer_cloud_cache::isVerifiedFile(package, revision);
    if (co_await verifying) {
        QCoro::Task<std::optional<ViewerCloudGeneratedPreview>> making
            = createViewerCloudPreviewFromPackage(revision.projectId, package);
        const std::optional<ViewerCloudGeneratedPreview> made = co_await making;
        // A package without a displayable photo is an answer, not an error. Nothing is cached for
        // it, so a later load examines the package again.
        if (!made)
            co_return std::nullopt;
        const ViewerCloudProjectPreview preview { revision.sha256, made->captureCount, made->jpegBytes };
        QCoro::Task<> writing = shared->cache.writeGeneratedPreviewCache(revision, preview, account);
        co_await writing;
        if (!revision.preview)
            startBackfill(shared, revision, preview);
        co_return preview;
    }

    // Reached when neither the generated cache nor a verified package helped; the caller then
    // learns why the published preview failed instead of getting a plain none.
    if (publishedFailure)
        std::rethrow_exception(publishedFailure);
    co_return std::nullopt;
}

// The preview's digest is part of the key, so a request made after a revision gained a published
// preview does not join one started without it. Account u1 and revision b7 give "u1:b7:" followed
// by the preview's digest, or by "legacy-" and the package's digest.
QString requestKey(const ViewerCloudBackup &revision, const ViewerCloudAccount &account)
{
    const QString head = account.id + QLatin1Char(':') + revision.id + QLatin1Char(':');
    if (revision.preview)
        return head + revision.preview->sha256;
    return head + QStringLiteral("legacy-") + revision.sha256;
}

QCoro::Task<PreviewResult> loadShared(
    std::shared_ptr<LoaderShared> shared, ViewerCloudBackup revision, ViewerCloudAccount account)
{
    // Thrown inside the coroutine, so the caller meets it when awaiting the task, and before any
    // load is started or joined.
    if (revision.userId != account.id)
        throw FormatException(QStringLiteral("Izbrani predogled ne pripada prijavljenemu računu."));
    const QString key = requestKey(revision, account);
    QCoro::Task<PreviewResult> loading
        = shared->loads.run(key, [shared, revision, account] { return loadUnshared(shared, revision, account); });
    PreviewResult loaded = co_await loading;
    co_return loaded;
}

} // namespace

// Both hooks start empty; until they are set, loads work from the cache alone.
ViewerCloudPreviewLoader::ViewerCloudPreviewLoader(ViewerCloudPreviewCache::CacheDirectoryProvider cacheDirectory)
    : m_shared(
        std::make_shared<LoaderShared>(LoaderShared { ViewerCloudPreviewCache(std::move(cacheDirectory)), {}, {}, {} }))
{
}

ViewerCloudPreviewLoader::~ViewerCloudPreviewLoader() = default;

void ViewerCloudPreviewLoader::setCacheDirectoryProvider(ViewerCloudPreviewCache::CacheDirectoryProvider cacheDirectory)
{
    m_shared->cache = ViewerCloudPreviewCache(std::move(cacheDirectory));
}

void ViewerCloudPreviewLoader::setPublishedPreviewDownload(PublishedPreviewDownload download)
{
    m_shared->download = std::move(download);
}

void ViewerCloudPreviewLoader::setGeneratedPreviewBackfill(GeneratedPreviewBackfill backfill)
{
    m_shared->backfill = std::move(backfill);
}

const ViewerCloudPreviewCache &ViewerCloudPreviewLoader::cache() const
{
    return m_shared->cache;
}

// The references are copied into loadShared's by-value parameters during this call, before the
// coroutine can suspend.
QCoro::Task<std::optional<ViewerCloudProjectPreview>> ViewerCloudPreviewLoader::loadProjectPreview(
    const ViewerCloudBackup &revision, const ViewerCloudAccount &account)
{
    return loadShared(m_shared, revision, account);
}

int ViewerCloudPreviewLoader::loadsInFlight() const
{
    return m_shared->loads.size();
}
