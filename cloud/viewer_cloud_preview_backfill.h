#pragma once

// Publishes previews generated on this computer for revisions that have none ("backfill"). At most
// one backfill runs per revision, and a revision whose preview it published is not published again;
// a failed one is tried again no sooner than 300 seconds later, by
// a monotonic clock, so a changed wall clock neither blocks nor hurries it.
//
// The network part (uploading the picture and adding the catalog row) is a hook the service plugs
// in, as is whether the server offers the preview catalog; without them nothing is published.
//
// UI thread. A running backfill keeps the state it needs alive by itself.

#include "cloud/viewer_cloud_preview_cache.h"

#include <chrono>
#include <memory>

class ViewerCloudPreviewBackfill
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using AccountSource = std::function<std::optional<ViewerCloudAccount>()>;
    using CatalogOffered = std::function<bool()>;
    // Uploads the picture of `preview` to "<account>/<project>/<revision key>/preview-v1-<sha256>.jpg",
    // adds its catalog row and returns the row as read back for the account and the revision.
    using Publish = std::function<QCoro::Task<ViewerCloudPreviewMetadata>(
        ViewerCloudBackup revision, ViewerCloudProjectPreview preview, ViewerCloudAccount account)>;

    static constexpr std::chrono::seconds kRetryDelay { 300 };

    ViewerCloudPreviewBackfill(ViewerCloudPreviewCache::CacheDirectoryProvider cacheDirectory, AccountSource account,
        Clock clock = std::chrono::steady_clock::now);
    ~ViewerCloudPreviewBackfill();
    ViewerCloudPreviewBackfill(const ViewerCloudPreviewBackfill &) = delete;
    ViewerCloudPreviewBackfill &operator=(const ViewerCloudPreviewBackfill &) = delete;

    void setCacheDirectoryProvider(ViewerCloudPreviewCache::CacheDirectoryProvider cacheDirectory);
    void setCatalogOffered(CatalogOffered offered);
    void setPublish(Publish publish);

    // Publishes the generated preview of the revision; never fails. Skipped while a retry time of
    // the revision lies ahead or a backfill of it runs.
    QCoro::Task<> backfill(const ViewerCloudBackup &revision, const ViewerCloudProjectPreview &preview);

    // The key "<revision id>:<revision key>" and its stored retry time, if any.
    static QString backfillKey(const ViewerCloudBackup &revision);
    std::optional<std::chrono::steady_clock::time_point> retryTime(const QString &key) const;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};
