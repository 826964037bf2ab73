#include "cloud/viewer_cloud_service.h"

#include "cloud/viewer_cloud_records.h"

#include <QPointer>

void ViewerCloudService::setCacheDirectoryProvider(CacheDirectoryProvider provider)
{
    m_previews.setCacheDirectoryProvider(provider);
    m_backfill.setCacheDirectoryProvider(std::move(provider));
}

void ViewerCloudService::connectPreviewBackfill()
{
    // A load may end after the service has gone: then nothing is started.
    m_previews.setGeneratedPreviewBackfill(
        [self = QPointer<ViewerCloudService>(this)](ViewerCloudBackup revision, ViewerCloudProjectPreview preview) {
            if (self)
                QCoro::Task<> running = self->m_backfill.backfill(revision, preview);
        });
}

QString ViewerCloudService::cacheDirectory() const
{
    return m_previews.cache().cacheRoot();
}

QCoro::Task<std::optional<ViewerCloudProjectPreview>> ViewerCloudService::loadProjectPreview(ViewerCloudBackup revision)
{
    // The account is taken at the call; the load keeps what it needs alive by itself.
    return m_previews.loadProjectPreview(revision, requireAccount());
}
