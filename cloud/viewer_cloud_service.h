#pragma once

// The one object through which the viewer reaches the cloud. It owns the transport and releases,
// once and in a fixed order, what higher layers opened over it: they register release hooks.

#include "cloud/supabase_viewer_cloud_transport.h"
#include "cloud/viewer_cloud_capture_move.h"
#include "cloud/viewer_cloud_gateway.h"
#include "cloud/viewer_cloud_load_scope.h"
#include "cloud/viewer_cloud_preview_backfill.h"
#include "cloud/viewer_cloud_preview_loader.h"
#include "cloud/viewer_cloud_records.h"
#include "cloud/viewer_cloud_revision_download.h"

#include <QPointer>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class PostgrestException;

class ViewerCloudService : public ViewerCloudGateway, public ViewerCloudCaptureMovePublisher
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

    QCoro::Task<bool> signIn(
        QString email, QString password, std::shared_ptr<ViewerCloudRequestCancel> cancel = {}) override;
    QCoro::Task<bool> signUp(
        QString email, QString password, std::shared_ptr<ViewerCloudRequestCancel> cancel = {}) override;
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
    QCoro::Task<std::optional<ViewerCloudProjectPreview>> loadProjectPreview(ViewerCloudBackup revision) override;

    // Project card images (viewer_cloud_service_card_images.cpp). Pictures are cached in
    // "<account folder>/project-card-images-v1/<sha256>.jpg"; loads of one picture share one download.
    // The project's selected card image, or none without a selection or for a tombstone.
    QCoro::Task<std::optional<ViewerCloudProjectCardImage>> loadProjectCardImage(ViewerCloudProject project) override;
    // Stores the 720 x 405 JPEG once as an immutable object and selects it for the project, naming
    // the generation of the project's current selection; the server refuses a lost race.
    QCoro::Task<ViewerCloudProjectCardImageMetadata> selectProjectCardImage(
        QString captureId, QByteArray jpegBytes, ViewerCloudProject project) override;
    // Leaves a tombstone selection; gives it.
    QCoro::Task<ViewerCloudProjectCardImageSelection> clearProjectCardImage(ViewerCloudProject project) override;
    // The cache file of a card image; FormatException unless `sha256` is 64 lower-case hex digits.
    QString projectCardImageFile(const QString &sha256, const ViewerCloudAccount &account) const;
    // A lost generation race or a moved head (by its message's token or the code "40001") becomes
    // ViewerCloudProjectCardImageConflictException; any other error is thrown again as it is.
    [[noreturn]] static void throwProjectCardImageConflict(const PostgrestException &error);
    struct CardImageLoads;
    // Verified revision downloads into the package cache (viewer_cloud_service_downloads.cpp).
    // The signed-in account's revision as the cached file "<account folder>/<sha256>.zorvel", whose
    // length and SHA-256 equal the row's; callers copy or open it and never change it. Overlapping
    // calls for one revision share one download.
    QCoro::Task<QString> downloadBackup(ViewerCloudBackup revision, ViewerCloudDownloadProgress onProgress = {}) override;
    QCoro::Task<QString> downloadLatest(ViewerCloudProject project, ViewerCloudDownloadProgress onProgress = {}) override;
    QList<ViewerCloudRunningDownload> runningDownloads() const override;
    // One object of at most `limit` (1..1048576) bytes.
    QCoro::Task<QByteArray> _downloadPackageObject(QString storagePath, qint64 limit);
    // The whole multipart revision into `target`; `requireCurrent` runs between the steps and stops
    // the download with what it throws. The caller removes `target` on failure.
    QCoro::Task<> _downloadMultipart(
        ViewerCloudBackup revision, QString target, std::function<void()> requireCurrent = {});
    // Any revision (one object or parts) into `target` the same way, its bytes written told to `onProgress`.
    QCoro::Task<> _downloadInto(ViewerCloudBackup revision, QString target, std::function<void()> requireCurrent,
        ViewerCloudDownloadProgress onProgress);
    QCoro::Task<bool> _isVerifiedFile(QString file, ViewerCloudBackup revision);
    ViewerCloudRevisionDownloads &revisionDownloads();

    // Revision publish and archive flags (viewer_cloud_service_publish.cpp). A publish checks the
    // file's length and SHA-256 before anything is sent, stores it as one object up to 40 MiB or as
    // 40 MiB parts with a cloud manifest, and registers it while the head is still the revision the
    // caller started from (else ViewerCloudHeadConflictException). The file stays the caller's.
    QCoro::Task<ViewerCloudBackup> publishPackage(qint64 byteLength, QString file, ViewerCloudProject project,
        Timestamp projectUpdatedAt, QString sha256) override;
    QCoro::Task<ViewerCloudBackup> createProjectPackage(qint64 byteLength, QString file, QString projectId,
        QString projectName, Timestamp projectUpdatedAt, QString sha256) override;
    QCoro::Task<> setProjectArchived(ViewerCloudProject project, bool archived) override;
    QCoro::Task<> setPhotoArchived(bool archived, QString captureId, QString projectId) override;
    // The upload stage of a publish: stores the file below `stem` ("<owner>/<project>/<sha256>"), one
    // object up to 40 MiB, else parts and a cloud manifest, and returns its storage path.
    QCoro::Task<QString> uploadPackage(QString stem, qint64 byteLength, QString file, QString sha256);

    // Capture moves (viewer_cloud_service_capture_move.cpp): one ViewerAtomicCaptureMovePublisher
    // per call over this service's transport, with requireVerifiedAccount as its account guard.
    QCoro::Task<ViewerCloudCaptureMoveResult> publishCaptureMove(ViewerCloudCaptureMoveRequest request) override;

private:
    // Plugs the transport into the preview loads and backfills.
    void connectPreviewBackfill();
    static QCoro::Task<ViewerCloudPreviewMetadata> publishGeneratedPreview(QPointer<ViewerCloudService> self,
        ViewerCloudBackup revision, ViewerCloudProjectPreview preview, ViewerCloudAccount account);
    // Marks every running library load as outdated (viewer_cloud_service_library.cpp).
    void invalidateLibraryLoads();

    std::unique_ptr<SupabaseViewerCloudTransport> m_transport;
    std::array<std::vector<ReleaseHook>, 3> m_releaseHooks;
    bool m_released = false;

    // Revision previews: the shared loads in flight, the cache paths and the backfills with their
    // retry times. The backfill publishes nothing until its network hooks are set.
    ViewerCloudPreviewLoader m_previews;
    ViewerCloudPreviewBackfill m_backfill;
    // Card-image loads in flight, made on first use.
    std::shared_ptr<CardImageLoads> m_cardImageLoads;

    // --- Library load and the library cache (viewer_cloud_service_library.cpp).
public:
    // The signed-in account's validated library; when the server fails for a reason other than
    // bad data, the cached library with its issue. Callers of one account share a running load.
    QCoro::Task<ViewerCloudLibrary> loadLibrary() override;
    // How long the preview and card-image catalogs may take before the cache stands in.
    void setLibraryCatalogTimeout(std::chrono::milliseconds timeout) { m_libraryCatalogTimeout = timeout; }
    // "<account folder>/library-v4.json".
    QString libraryCacheFile(const ViewerCloudAccount &account) const;

    // A scope of a long operation for `accountId`, kept by the service: it is invalidated at sign-in
    // and sign-out and disposed at release (already invalid when the service is released). The
    // caller hands it back with releaseLoadScope once the operation ends.
    QPointer<ViewerCloudLibraryLoadScope> createLoadScope(const QString &accountId);
    // Disposes the scope and forgets it; null does nothing.
    void releaseLoadScope(const QPointer<ViewerCloudLibraryLoadScope> &scope);

private:
    struct LibraryLoad;
    struct DecodedLibrary;
    void connectLibraryLoads();
    QCoro::Task<> runLibraryLoad(std::shared_ptr<LibraryLoad> load, ViewerCloudAccount account);
    QCoro::Task<ViewerCloudLibrary> loadLibraryFor(
        ViewerCloudAccount account, QPointer<ViewerCloudLibraryLoadScope> scope);
    QCoro::Task<> writeLibraryCache(QString file, QByteArray text, QString accountId,
        QPointer<ViewerCloudLibraryLoadScope> scope);
    void scheduleGeneratedPreviewReconciliation(QList<ViewerCloudBackup> revisions, ViewerCloudAccount account);

    std::shared_ptr<LibraryLoad> m_runningLibraryLoad;
    QList<QPointer<ViewerCloudLibraryLoadScope>> m_liveLoadScopes;
    std::chrono::milliseconds m_libraryCatalogTimeout { 3000 };
    bool m_reconcilingPreviews = false;
    // --- End of library load.

    // Made on first use.
    std::unique_ptr<ViewerCloudRevisionDownloads> m_revisionDownloads;

    QCoro::Task<ViewerCloudBackup> publishVerifiedPackage(qint64 byteLength, std::optional<QString> expectedRevisionKey,
        QString mutationKind, ViewerCloudAccount account, QString file, QString projectId, QString projectName,
        Timestamp projectUpdatedAt, QString sha256);
    QCoro::Task<> setArchiveItem(bool archived, QString itemId, QString projectId, QString itemType);
};
