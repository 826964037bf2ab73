/*
 * Connects the service to its revision downloader, which is built on first use and fetches objects
 * through the transport. A backup download first checks that the revision belongs to the signed-in
 * account, then hands the downloader that account's cache folder; the latest revision of a project
 * takes the same path. The list of running downloads is narrowed to the signed-in account. The
 * remaining methods pass their arguments on without checks of their own.
 */
#include "cloud/viewer_cloud_service.h"

#include "cloud/viewer_cloud_cache.h"
#include "cloud/viewer_cloud_records.h"
#include "src/errors/viewer_cloud_failures.h"

#include <QPointer>

namespace {

// Fails with signInRequired when the transport is gone or released, before a request is started.
// The sink is held by reference across the await, so the caller must keep the device alive until
// the task ends.
QCoro::Task<ViewerCloudDownloadResult> downloadThrough(
    QPointer<SupabaseViewerCloudTransport> transport, QString path, qint64 limit, QIODevice &sink)
{
    if (!transport || transport->isReleased())
        throw ViewerTeamException(ViewerTeamFailure::signInRequired);
    QCoro::Task<ViewerCloudDownloadResult> fetching = transport->downloadPackageObject(path, limit, sink);
    co_return co_await fetching;
}

} // namespace

ViewerCloudRevisionDownloads &ViewerCloudService::revisionDownloads()
{
    // Built once and then kept, so later calls see the same running downloads. The callback holds
    // only a guarded pointer to the transport, which turns null when the transport is destroyed.
    if (!m_revisionDownloads) {
        QPointer<SupabaseViewerCloudTransport> transport(m_transport.get());
        m_revisionDownloads
            = std::make_unique<ViewerCloudRevisionDownloads>([transport](QString path, qint64 limit, QIODevice &sink) {
                  return downloadThrough(transport, std::move(path), limit, sink);
              });
        QPointer<ViewerCloudService> self(this);
        m_revisionDownloads->setRunningListener([self] {
            if (self)
                Q_EMIT self->runningDownloadsChanged();
        });
    }
    return *m_revisionDownloads;
}

QCoro::Task<QString> ViewerCloudService::downloadBackup(ViewerCloudBackup revision, ViewerCloudDownloadProgress onProgress)
{
    // Taken once, so the ownership check, the folder and the download all use the same account id
    // even if the session changes later.
    const ViewerCloudAccount account = requireAccount();
    if (revision.userId != account.id)
        throw FormatException(QStringLiteral("Izbrana kopija ne pripada prijavljenemu računu."));
    const QString folder = viewer_cloud_cache::accountDirectory(cacheDirectory(), account.id);
    QCoro::Task<QString> downloading
        = revisionDownloads().downloadBackup(std::move(revision), account.id, folder, std::move(onProgress));
    co_return co_await downloading;
}

QCoro::Task<QString> ViewerCloudService::downloadLatest(ViewerCloudProject project, ViewerCloudDownloadProgress onProgress)
{
    QCoro::Task<QString> downloading = downloadBackup(std::move(project.latest), std::move(onProgress));
    co_return co_await downloading;
}

QList<ViewerCloudRunningDownload> ViewerCloudService::runningDownloads() const
{
    QList<ViewerCloudRunningDownload> running;
    const std::optional<ViewerCloudAccount> signedIn = account();
    // Without a downloader nothing has been started, and this const method does not create one
    // just to report an empty list.
    if (!signedIn || !m_revisionDownloads)
        return running;
    for (const ViewerCloudRevisionDownloads::Running &each : m_revisionDownloads->running()) {
        // The downloader's list carries an account id per entry; entries of another account are
        // left out here, not stopped.
        if (each.accountId == signedIn->id)
            running.append({ each.projectId, each.revisionId, each.done, each.total });
    }
    return running;
}

QCoro::Task<QByteArray> ViewerCloudService::_downloadPackageObject(QString storagePath, qint64 limit)
{
    return revisionDownloads().downloadPackageObject(std::move(storagePath), limit);
}

QCoro::Task<> ViewerCloudService::_downloadMultipart(
    ViewerCloudBackup revision, QString target, std::function<void()> requireCurrent)
{
    return revisionDownloads().downloadMultipart(std::move(revision), std::move(target), std::move(requireCurrent));
}

QCoro::Task<> ViewerCloudService::_downloadInto(ViewerCloudBackup revision, QString target,
    std::function<void()> requireCurrent, ViewerCloudDownloadProgress onProgress)
{
    return revisionDownloads().downloadInto(
        std::move(revision), std::move(target), std::move(requireCurrent), std::move(onProgress));
}

QCoro::Task<bool> ViewerCloudService::_isVerifiedFile(QString file, ViewerCloudBackup revision)
{
    return viewer_cloud_cache::isVerifiedFile(std::move(file), revision);
}
