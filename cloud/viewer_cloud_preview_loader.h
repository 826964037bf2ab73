#pragma once

// Loads the preview of a cloud revision: the published preview (from the cache, else downloaded),
// else the generated one in the cache, else one generated from the revision's verified package in
// the cache. A whole revision is never downloaded only to make a preview. Concurrent loads of one
// preview share one load.
//
// The network steps are hooks that the service plugs in: the download of a published preview's
// object and the backfill that publishes a generated preview. Without the download hook, a
// published preview that is not in the cache fails like one that cannot be downloaded; without the
// backfill hook, generated previews stay in the cache unpublished.
//
// UI thread. A load keeps the state it needs alive by itself, so the loader may go away meanwhile.

#include "cloud/viewer_cloud_preview_cache.h"

#include <memory>

class ViewerCloudPreviewLoader
{
public:
    // Downloads the published preview's object, at most `limit` bytes.
    using PublishedPreviewDownload
        = std::function<QCoro::Task<QByteArray>(ViewerCloudPreviewMetadata preview, qint64 limit)>;
    // Starts publishing a generated preview of a revision without a published one; never fails.
    using GeneratedPreviewBackfill = std::function<void(ViewerCloudBackup revision, ViewerCloudProjectPreview preview)>;

    explicit ViewerCloudPreviewLoader(ViewerCloudPreviewCache::CacheDirectoryProvider cacheDirectory);
    ~ViewerCloudPreviewLoader();
    ViewerCloudPreviewLoader(const ViewerCloudPreviewLoader &) = delete;
    ViewerCloudPreviewLoader &operator=(const ViewerCloudPreviewLoader &) = delete;

    void setCacheDirectoryProvider(ViewerCloudPreviewCache::CacheDirectoryProvider cacheDirectory);
    void setPublishedPreviewDownload(PublishedPreviewDownload download);
    void setGeneratedPreviewBackfill(GeneratedPreviewBackfill backfill);
    const ViewerCloudPreviewCache &cache() const;

    // The revision's preview for the signed-in `account`, or none. A revision of another owner
    // fails with FormatException "Izbrani predogled ne pripada prijavljenemu računu.". A load with
    // the same request key that is still running is joined: its result or error reaches every caller.
    QCoro::Task<std::optional<ViewerCloudProjectPreview>> loadProjectPreview(
        const ViewerCloudBackup &revision, const ViewerCloudAccount &account);
    // Loads running now.
    int loadsInFlight() const;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};
