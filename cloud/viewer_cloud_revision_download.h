#pragma once

// The verified download of a revision into the account's package cache. Every object streams into
// a file with a running SHA-256; a multipart revision is fetched from its cloud manifest in batches of
// three parts, each part written once, straight into its range of the target, and checked by the
// digest of the bytes it wrote; a finished batch is hashed strictly in order into the whole-file
// digest while the next batch downloads. Nothing reaches "<sha256>.zorvel" before its length and
// SHA-256 matched. A multipart target is not synced to disk: every use of a cached copy reads it
// whole and checks its length and SHA-256 first.
//
// Downloads of one revision for one account are shared: every caller awaits the same download. Each
// download writes a partial file whose name carries the process id, so two processes never write
// into each other's files; leftovers of processes that no longer run are deleted when a download of
// that revision starts. UI thread; file hashing runs on workers.

#include "cloud/viewer_cloud_package_download.h"
#include "cloud/viewer_cloud_publish.h"
#include "cloud/viewer_cloud_records.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QList>
#include <QString>
#include <qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QIODevice;

struct ViewerCloudManifestPart
{
    QString path;
    qint64 byteLength = 0;
    QString sha256;
};

struct ViewerCloudManifest
{
    qint64 chunkSize = 0;
    std::vector<ViewerCloudManifestPart> parts;
};

namespace viewer_cloud_revision_download {

constexpr qint64 kManifestByteLimit = 1048576;
constexpr qint64 kChunkSizeLimit = 47185920;
constexpr int kPartsInFlight = 3;

// An integer, or a finite number without a fraction, as that integer; anything else is none.
std::optional<qint64> exactInt(const nlohmann::ordered_json &value);
// The manifest of a multipart revision; FormatException for every rule it breaks.
ViewerCloudManifest parseManifest(const QByteArray &bytes, const ViewerCloudBackup &revision);

// Deletes "<sha256>.zorvel.partial.<pid>.*" files and ".zorvel-parts-<sha256>.<pid>.*" folders (left
// by earlier versions) in `folder` whose process no longer runs. Errors are ignored.
void deleteAbandonedDownloads(const QString &folder, const QString &sha256);

} // namespace viewer_cloud_revision_download

class ViewerCloudRevisionDownloads
{
public:
    // One object of the bucket into a sink (the transport's object download).
    using ObjectDownload = std::function<QCoro::Task<ViewerCloudDownloadResult>(QString, qint64, QIODevice &)>;
    // Throws when the download must stop (the caller's account check).
    using CurrentCheck = std::function<void()>;

    explicit ViewerCloudRevisionDownloads(ObjectDownload download);
    ~ViewerCloudRevisionDownloads();
    ViewerCloudRevisionDownloads(const ViewerCloudRevisionDownloads &) = delete;
    ViewerCloudRevisionDownloads &operator=(const ViewerCloudRevisionDownloads &) = delete;

    // Bytes done of a known total, on the UI thread.
    using Progress = std::function<void(qint64 done, qint64 total)>;

    // The verified file "<accountFolder>/<sha256>.zorvel" of the revision of `accountId`. `onProgress`
    // hears the bytes checked of a cached copy, then the bytes downloaded, of the revision's length;
    // a caller that joins a running download hears it from where it is.
    QCoro::Task<QString> downloadBackup(
        ViewerCloudBackup revision, QString accountId, QString accountFolder, Progress onProgress = {});
    // The bytes of one object of at most `limit` bytes (at most 1 MiB, held in memory).
    QCoro::Task<QByteArray> downloadPackageObject(QString path, qint64 limit);
    // Writes the whole multipart revision into `target`, a file the caller removes on failure and
    // verifies before use (it is not synced).
    QCoro::Task<> downloadMultipart(ViewerCloudBackup revision, QString target, CurrentCheck requireCurrent = {});
    // Writes the revision, of one object or of parts, into `target` as downloadMultipart does (not
    // synced, unverified); `onProgress` hears the bytes written of the revision's length.
    QCoro::Task<> downloadInto(
        ViewerCloudBackup revision, QString target, CurrentCheck requireCurrent, Progress onProgress);
    // Downloads that are running (each shared by all its callers).
    int downloadsInFlight() const;
    // A revision download running now, wherever it was started, and how far it is.
    struct Running
    {
        QString accountId;
        QString projectId;
        QString revisionId;
        qint64 done = 0;
        qint64 total = 0;
    };
    QList<Running> running() const;
    // Told (UI thread) when a download starts, moves or ends.
    void setRunningListener(std::function<void()> listener);
    // `file` (a cached copy "<accountFolder>/<sha256>.zorvel") was hashed in this process as that
    // revision while it had `stamp`: the next downloadBackup of the revision gives it without
    // hashing it again, as long as its stamp is unchanged.
    void rememberVerified(QString file, qint64 byteLength, QString sha256, viewer_cloud_publish::FileStamp stamp);

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};
