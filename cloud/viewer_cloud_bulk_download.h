#pragma once

// Saves the latest revision of cloud projects as ".zorvel" files in a folder the user chose. A file
// already holding a revision (same length and SHA-256) counts as present; nothing in the folder is
// ever overwritten. Each copy is written and verified under a hidden temporary name and only then
// given its name without replacing anything, so a file under a project's name is complete even
// when the viewer is killed midway.

#include "cloud/viewer_cloud_records.h"

#include <QList>
#include <QString>
#include <qcorotask.h>

#include <functional>
#include <optional>

class ViewerCloudGateway;

// What happened to one project, in this order.
enum class ViewerCloudBulkDownloadDisposition {
    downloaded, // copied into the folder under a new name
    alreadyPresent, // a file in the folder already held the revision
    failed, // no verified copy was made
};
template <> struct EnumNames<ViewerCloudBulkDownloadDisposition>
{
    static constexpr std::array<std::string_view, 3> names { "downloaded", "alreadyPresent", "failed" };
};

struct ViewerCloudBulkDownloadItem
{
    ViewerCloudProject project;
    ViewerCloudBulkDownloadDisposition disposition = ViewerCloudBulkDownloadDisposition::failed;
    // None for a failed project.
    std::optional<QString> file;
};

struct ViewerCloudBulkDownloadResult
{
    QString folder;
    // One item per given project, in their order.
    QList<ViewerCloudBulkDownloadItem> items;

    int downloadedCount() const { return count(ViewerCloudBulkDownloadDisposition::downloaded); }
    int alreadyPresentCount() const { return count(ViewerCloudBulkDownloadDisposition::alreadyPresent); }
    int failedCount() const { return count(ViewerCloudBulkDownloadDisposition::failed); }
    bool succeeded() const { return failedCount() == 0; }

private:
    int count(ViewerCloudBulkDownloadDisposition disposition) const;
};

// The project being saved: its 1-based position among `count` projects, and its name.
struct ViewerCloudBulkDownloadProgress
{
    int position = 0;
    int count = 0;
    QString projectName;

    bool operator==(const ViewerCloudBulkDownloadProgress &) const = default;
};

// A constant service without state. UI thread; the file work runs on the viewer's worker pool.
class ViewerCloudBulkDownloader
{
public:
    using ProgressCallback = std::function<void(const ViewerCloudBulkDownloadProgress &)>;

    // Saves every project's `latest` revision into `folder`, one project after another; the
    // callback hears of each before its work. A missing folder fails the whole call with the
    // FileSystemException "Izbrana ciljna mapa ne obstaja." before any project; every other failure
    // marks only its project failed. A service that goes away meanwhile fails the projects left.
    QCoro::Task<ViewerCloudBulkDownloadResult> downloadLatestProjects(QString folder, ViewerCloudGateway *service,
        ProgressCallback onProgress, QList<ViewerCloudProject> projects) const;
};

namespace viewer_cloud_bulk_download {

// The file name stem for a project name: characters that Windows forbids in names and control
// characters become "_", surrounding blanks and trailing dots and blanks go, at most 100 UTF-16
// units are kept, an empty stem becomes "Zorvel-projekt" and a Windows device name gets a leading
// "_" (the files travel to other systems).
QString safeFileStem(const QString &projectName);

// "<stem>.zorvel" for n = 1, else "<stem>-<n>.zorvel".
QString candidateName(const QString &stem, int n);

// The process id in the name of a partial copy ".zorvel-save-<pid>-<24 hex>.partial", or none for
// any other name. A partial copy whose writer has gone is removed before the next save into its folder.
std::optional<qint64> partialCopyWriter(const QString &name);

// Blocking steps, run on a worker.
// Copies `source` into a new hidden file in `folder` while computing its SHA-256, flushes it to disk
// and gives its path. The copy must have `byteLength` bytes whose SHA-256 is `sha256`, else the
// hidden file is deleted and FormatException "Lokalna kopija ni prestala preverjanja SHA-256." is
// thrown. `afterChunk` (tests) runs after each written chunk with the bytes written so far.
QString copyToHiddenFile(const QString &source, const QString &folder, qint64 byteLength, const QString &sha256,
    const std::function<void(qint64)> &afterChunk = {});

enum class PlaceOutcome {
    placed, // `target` now names the copy; the hidden name is gone
    taken, // a file of that name exists; nothing changed
    unsupported, // the file system can neither rename without replacing nor link
};
// Gives the hidden file the name `target` unless a file of that name exists.
PlaceOutcome placeWithoutReplacing(const QString &hidden, const QString &target);

// For file systems without either: creates `target` exclusively and copies `hidden` into it with
// the same check; false when a file of that name exists. A failed copy deletes `target`.
bool copyIntoExclusiveFile(const QString &hidden, const QString &target, qint64 byteLength, const QString &sha256);

} // namespace viewer_cloud_bulk_download
