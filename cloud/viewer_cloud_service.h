#pragma once

// The one object through which the viewer reaches the cloud. It owns the transport and releases,
// once and in a fixed order, what higher layers opened over it: they register release hooks.

#include "cloud/supabase_viewer_cloud_transport.h"
#include "cloud/viewer_cloud_gateway.h"
#include "cloud/viewer_cloud_preview_backfill.h"
#include "cloud/viewer_cloud_preview_loader.h"
#include "cloud/viewer_cloud_revision_download.h"

#include <array>
#include <functional>
#include <memory>
#include <vector>

class ViewerCloudService : public ViewerCloudGateway
{
    Q_OBJECT

public:
    // What a release hook releases; hooks run stage by stage in this order, the hooks of one stage
    // side by side, and the transport last.
    enum class ReleaseStage { teamService, sharedProjects, loadScopes };
    using ReleaseHook = std::function<QCoro::Task<>()>;

    explicit ViewerCloudService(std::unique_ptr<SupabaseViewerCloudTransport> transport, QObject *parent = nullptr);
    ~ViewerCloudService() override;

    bool isCloudService() const override { return true; }
    std::optional<ViewerCloudAccount> account() const override;
    ViewerSessionStorageMode sessionStorageMode() const override;

    QCoro::Task<bool> signIn(QString email, QString password) override;
    QCoro::Task<bool> signUp(QString email, QString password) override;
    QCoro::Task<> signOut() override;
    QCoro::Task<> dispose() override;

    SupabaseViewerCloudTransport &transport() const { return *m_transport; }
    bool isReleased() const noexcept { return m_released; }

    // The account, else a state error.
    ViewerCloudAccount requireAccount() const;
    // The verified account, of `ownerId` when one is given, else ViewerAccountRequiredException.
    ViewerCloudAccount requireVerifiedAccount(const std::optional<QString> &ownerId = std::nullopt) const;

    void addReleaseHook(ReleaseStage stage, ReleaseHook hook);

    // Whether the back end counts the signed-in account as an administrator.
    QCoro::Task<bool> isViewerAdmin() { return m_transport->isViewerAdmin(); }
    // One page of 20 users for the search text; `limit` is not used (a page is always 20).
    template <typename Item>
    QCoro::Task<ViewerAdminUserPage<Item>> listViewerUsers(
        int limit, int offset, QString query, std::function<Item(const nlohmann::ordered_json &)> itemReader)
    {
        Q_UNUSED(limit);
        return m_transport->listViewerUsers<Item>(offset, std::move(query), std::move(itemReader));
    }

    // Revision previews and the cloud cache (viewer_cloud_service_previews.cpp).
    // The cache root is "<application data folder>/Zorvel Viewer/zorvel_cloud_cache" unless a
    // provider is set (tests give a temporary folder).
    using CacheDirectoryProvider = ViewerCloudPreviewCache::CacheDirectoryProvider;
    void setCacheDirectoryProvider(CacheDirectoryProvider provider);
    QString cacheDirectory() const;
    const ViewerCloudPreviewCache &previewCache() const { return m_previews.cache(); }
    // The revision's preview for the signed-in account, or none; a state error without an account.
    QCoro::Task<std::optional<ViewerCloudProjectPreview>> loadProjectPreview(ViewerCloudBackup revision);

    // Verified revision downloads into the package cache (viewer_cloud_service_downloads.cpp).
    // The signed-in account's revision as the cached file "<account folder>/<sha256>.zorvel", whose
    // length and SHA-256 equal the row's; callers copy or open it and never change it. Overlapping
    // calls for one revision share one download.
    QCoro::Task<QString> downloadBackup(ViewerCloudBackup revision);
    QCoro::Task<QString> downloadLatest(ViewerCloudProject project);
    // One object of at most `limit` (1..1048576) bytes.
    QCoro::Task<QByteArray> _downloadPackageObject(QString storagePath, qint64 limit);
    // The whole multipart revision into `target`; `requireCurrent` runs between the steps and stops
    // the download with what it throws. The caller removes `target` on failure.
    QCoro::Task<> _downloadMultipart(
        ViewerCloudBackup revision, QString target, std::function<void()> requireCurrent = {});
    QCoro::Task<bool> _isVerifiedFile(QString file, ViewerCloudBackup revision);
    ViewerCloudRevisionDownloads &revisionDownloads();

    // Revision publish and archive flags (viewer_cloud_service_publish.cpp). A publish checks the
    // file's length and SHA-256 before anything is sent, stores it as one object up to 40 MiB or as
    // 40 MiB parts with a cloud manifest, and registers it while the head is still the revision the
    // caller started from (else ViewerCloudHeadConflictException). The file stays the caller's.
    QCoro::Task<ViewerCloudBackup> publishPackage(
        qint64 byteLength, QString file, ViewerCloudProject project, Timestamp projectUpdatedAt, QString sha256);
    QCoro::Task<ViewerCloudBackup> createProjectPackage(qint64 byteLength, QString file, QString projectId,
        QString projectName, Timestamp projectUpdatedAt, QString sha256);
    QCoro::Task<> setProjectArchived(ViewerCloudProject project, bool archived);
    QCoro::Task<> setPhotoArchived(bool archived, QString captureId, QString projectId);

private:
    // Starts the backfill of generated previews that the preview loads ask for.
    void connectPreviewBackfill();
    // Marks every running library load as outdated (none exist yet).
    void invalidateLibraryLoads() { }

    std::unique_ptr<SupabaseViewerCloudTransport> m_transport;
    std::array<std::vector<ReleaseHook>, 3> m_releaseHooks;
    bool m_released = false;

    // Revision previews: the shared loads in flight, the cache paths and the backfills with their
    // retry times. The backfill publishes nothing until its network hooks are set.
    ViewerCloudPreviewLoader m_previews;
    ViewerCloudPreviewBackfill m_backfill;

    // Made on first use.
    std::unique_ptr<ViewerCloudRevisionDownloads> m_revisionDownloads;

    QCoro::Task<ViewerCloudBackup> publishVerifiedPackage(qint64 byteLength, std::optional<QString> expectedRevisionKey,
        QString mutationKind, ViewerCloudAccount account, QString file, QString projectId, QString projectName,
        Timestamp projectUpdatedAt, QString sha256);
    // Uploads the file below `stem` ("<owner>/<project>/<sha256>") and returns its storage path.
    QCoro::Task<QString> uploadPackage(QString stem, qint64 byteLength, QString file, QString sha256);
    QCoro::Task<> setArchiveItem(bool archived, QString itemId, QString projectId, QString itemType);
};
