#pragma once

// The one object through which the viewer reaches the cloud. It owns the transport and releases,
// once and in a fixed order, what higher layers opened over it: they register release hooks.

#include "cloud/supabase_viewer_cloud_transport.h"
#include "cloud/viewer_cloud_gateway.h"
#include "cloud/viewer_cloud_load_scope.h"
#include "cloud/viewer_cloud_preview_backfill.h"
#include "cloud/viewer_cloud_preview_loader.h"
#include "cloud/viewer_cloud_records.h"

#include <QPointer>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class PostgrestException;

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

    // Project card images (viewer_cloud_service_card_images.cpp). Pictures are cached in
    // "<account folder>/project-card-images-v1/<sha256>.jpg"; loads of one picture share one download.
    // The project's selected card image, or none without a selection or for a tombstone.
    QCoro::Task<std::optional<ViewerCloudProjectCardImage>> loadProjectCardImage(ViewerCloudProject project);
    // Stores the 720 x 405 JPEG once as an immutable object and selects it for the project, naming
    // the generation of the project's current selection; the server refuses a lost race.
    QCoro::Task<ViewerCloudProjectCardImageMetadata> selectProjectCardImage(
        QString captureId, QByteArray jpegBytes, ViewerCloudProject project);
    // Leaves a tombstone selection; gives it.
    QCoro::Task<ViewerCloudProjectCardImageSelection> clearProjectCardImage(ViewerCloudProject project);
    // The cache file of a card image; FormatException unless `sha256` is 64 lower-case hex digits.
    QString projectCardImageFile(const QString &sha256, const ViewerCloudAccount &account) const;
    // A lost generation race or a moved head (by its message's token or the code "40001") becomes
    // ViewerCloudProjectCardImageConflictException; any other error is thrown again as it is.
    [[noreturn]] static void throwProjectCardImageConflict(const PostgrestException &error);
    struct CardImageLoads;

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
    QCoro::Task<ViewerCloudLibrary> loadLibrary();
    // The active projects of loadLibrary.
    QCoro::Task<QList<ViewerCloudProject>> listProjects();
    // How long the preview and card-image catalogs may take before the cache stands in.
    void setLibraryCatalogTimeout(std::chrono::milliseconds timeout) { m_libraryCatalogTimeout = timeout; }
    // "<account folder>/library-v4.json".
    QString libraryCacheFile(const ViewerCloudAccount &account) const;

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
};
