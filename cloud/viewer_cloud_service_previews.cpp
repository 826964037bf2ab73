/*
 * Publishes locally generated preview pictures and connects the preview loader, the backfill and
 * the transport by callbacks. When the loader reports a generated preview, the backfill receives
 * it and can call publishGeneratedPreview, which uploads the picture and then adds its catalog
 * row. The callbacks hold guarded pointers, since they may run after the service or its transport
 * has gone. The loader and the backfill must share one cache directory provider, as the upload
 * reads a file from the generated preview folder.
 */
#include "cloud/viewer_cloud_service.h"

#include "cloud/viewer_cloud_records.h"
#include "contract/model_errors.h"
#include "src/package/sha256_digest.h"

#include <QPointer>

namespace {

// Sent to the catalog as the picture's size and not measured from the JPEG. The ratio is 16:9 (720
// * 9 / 16 = 405); a change in the generated size has to be repeated here.
constexpr qint64 kPreviewWidth = 720;
constexpr qint64 kPreviewHeight = 405;

// The signed-address download of a published preview.
QCoro::Task<QByteArray> downloadPublishedPreview(
    QPointer<SupabaseViewerCloudTransport> transport, ViewerCloudPreviewMetadata preview, qint64 limit)
{
    if (!transport)
        throw StateError(QStringLiteral("Cloud preview download is not available."));
    QCoro::Task<QByteArray> downloading = transport->downloadBounded(preview.storagePath, limit);
    QByteArray bytes = co_await downloading;
    co_return bytes;
}

} // namespace

// Uploads the generated picture and adds its catalog row; the verified owner is checked before
// each of the two writes, since the session may change while the upload runs.
QCoro::Task<ViewerCloudPreviewMetadata> ViewerCloudService::publishGeneratedPreview(QPointer<ViewerCloudService> self,
    ViewerCloudBackup revision, ViewerCloudProjectPreview preview, ViewerCloudAccount account)
{
    const QString sha256 = Sha256Digest::ofBytes(preview.jpegBytes);
    // For account u1, project p1 and revision key r1 this gives
    // "u1/p1/r1/preview-v1-<sha256>.jpg". The digest is that of the picture, so a different
    // picture gets a different path.
    const QString storagePath = account.id + QLatin1Char('/') + revision.projectId + QLatin1Char('/')
        + revision.revisionKey + QStringLiteral("/preview-v1-") + sha256 + QStringLiteral(".jpg");
    if (!self)
        throw StateError(QStringLiteral("Cloud service was released."));
    self->requireVerifiedAccount(revision.userId);
    // The local file is named after the digest of the revision, not of the picture. It must
    // already exist and hold the same bytes as `preview.jpegBytes`, from which the digest and
    // length in the catalog row are taken.
    const QString picture = self->m_previews.cache().generatedPreviewDirectory(account) + QLatin1Char('/')
        + revision.sha256 + QStringLiteral(".jpg");
    QCoro::Task<> uploading = self->m_transport->uploadObject(QStringLiteral("image/jpeg"), picture, storagePath);
    co_await uploading;
    if (!self)
        throw StateError(QStringLiteral("Cloud service was released."));
    const ViewerCloudAccount owner = self->requireVerifiedAccount(revision.userId);
    SupabaseViewerCloudTransport::Row parameters = {
        { "p_backup_id", revision.id.toStdString() },
        { "p_project_id", revision.projectId.toStdString() },
        { "p_revision_key", revision.revisionKey.toStdString() },
        { "p_storage_path", storagePath.toStdString() },
        { "p_byte_length", static_cast<qint64>(preview.jpegBytes.size()) },
        { "p_sha256", sha256.toStdString() },
        { "p_media_type", "image/jpeg" },
        { "p_width", kPreviewWidth },
        { "p_height", kPreviewHeight },
        { "p_capture_count", preview.captureCount },
        { "p_variant_version", 1 },
    };
    QCoro::Task<SupabaseViewerCloudTransport::Row> publishing = self->m_transport->publishPreview(parameters);
    const SupabaseViewerCloudTransport::Row row = co_await publishing;
    // The returned row is decoded against the owner and the revision, so the result comes from the
    // server's answer and not from the parameters sent.
    ViewerCloudPreviewMetadata published = ViewerCloudPreviewMetadata::fromJson(row, owner.id, revision);
    co_return published;
}

void ViewerCloudService::setCacheDirectoryProvider(CacheDirectoryProvider provider)
{
    // Copied here and moved only in the second call; the other way round this object would get an
    // emptied provider.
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
    // Captures the transport alone, so a published preview can still be fetched for a load that
    // has outlived the service, as long as the transport exists.
    m_previews.setPublishedPreviewDownload(
        [transport = QPointer<SupabaseViewerCloudTransport>(m_transport.get())](ViewerCloudPreviewMetadata preview,
            qint64 limit) { return downloadPublishedPreview(transport, std::move(preview), limit); });
    m_backfill.setCatalogOffered([transport = QPointer<SupabaseViewerCloudTransport>(m_transport.get())] {
        return transport && transport->isPreviewCatalogAvailable();
    });
    // The guarded pointer is passed on even when null; publishGeneratedPreview tests it itself and
    // reports the released service as an error.
    m_backfill.setPublish([self = QPointer<ViewerCloudService>(this)](ViewerCloudBackup revision,
                              ViewerCloudProjectPreview preview, ViewerCloudAccount account) {
        return publishGeneratedPreview(self, std::move(revision), std::move(preview), std::move(account));
    });
}

// The preview cache owns the root folder, and backup downloads derive their account folder from
// this same value.
QString ViewerCloudService::cacheDirectory() const
{
    return m_previews.cache().cacheRoot();
}

QCoro::Task<std::optional<ViewerCloudProjectPreview>> ViewerCloudService::loadProjectPreview(ViewerCloudBackup revision)
{
    // The account is taken at the call; the load keeps what it needs alive by itself.
    return m_previews.loadProjectPreview(revision, requireAccount());
}
