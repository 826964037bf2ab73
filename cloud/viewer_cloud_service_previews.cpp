#include "cloud/viewer_cloud_service.h"

#include "cloud/viewer_cloud_records.h"

void ViewerCloudService::setCacheDirectoryProvider(CacheDirectoryProvider provider)
{
    m_previews.setCacheDirectoryProvider(std::move(provider));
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
