#pragma once

// The cover picture of each cloud project, kept on this computer per signed-in account: a 720 x 405
// JPEG named by its SHA-256 and a small metadata file that names it. Every final file is put in
// place by a rename of a flushed temporary file, so a crash leaves the old or the new cover (the
// previous metadata survives as "<file>.bak" while it is replaced), and loading ignores anything
// missing, damaged or foreign.
//
// One UI thread uses a store. Saves and removals run one after another on worker threads, in the
// order they were asked for; a load waits for the changes asked for before it. The store may be
// destroyed while changes run: they finish on their own.

#include "contract/model_errors.h"
#include "contract/timestamp.h"

#include <QByteArray>
#include <QString>
#include <qcorotask.h>

#include <memory>
#include <optional>

struct ViewerProjectCover
{
    QString captureId;
    QByteArray jpegBytes;
    QString sha256;

    bool operator==(const ViewerProjectCover &) const = default;
};

// An unsafe identifier given to the store; `parameter` names it ("ownerId", "projectId", "captureId").
class ViewerProjectCoverArgumentError : public ArgumentError
{
public:
    explicit ViewerProjectCoverArgumentError(QString parameter)
        : ArgumentError(QStringLiteral("Unsafe project cover identifier."))
        , m_parameter(std::move(parameter))
    {
    }
    const QString &parameter() const noexcept { return m_parameter; }

private:
    QString m_parameter;
};

class ViewerProjectCoverStore
{
public:
    ViewerProjectCoverStore();
    explicit ViewerProjectCoverStore(QString rootDirectory);
    ~ViewerProjectCoverStore();
    ViewerProjectCoverStore(const ViewerProjectCoverStore &) = delete;
    ViewerProjectCoverStore &operator=(const ViewerProjectCoverStore &) = delete;

    // "<data root>/Merovan/ZorvelViewer/project-covers-v1", the data root being the system's
    // temporary folder when none is known.
    static QString defaultStorageRootPath();
    // The root under `dataRoot`, or under the system's temporary folder when it is blank.
    static QString storageRootPathFor(const QString &dataRoot);
    const QString &rootDirectory() const { return m_rootDirectory; }

    // Checks the identifiers (owner, project, capture) and the JPEG at the call, throwing
    // ViewerProjectCoverArgumentError or FormatException before anything is queued; the write is queued.
    QCoro::Task<ViewerProjectCover> save(QString captureId, QByteArray jpegBytes, QString ownerId, QString projectId,
        std::optional<Timestamp> savedAt = std::nullopt);
    // The stored cover or none, read after the changes queued before the call.
    QCoro::Task<std::optional<ViewerProjectCover>> load(QString ownerId, QString projectId);
    // Deletes the project's cover; queued.
    QCoro::Task<> remove(QString ownerId, QString projectId);

    struct MutationGate;

private:
    QString m_rootDirectory;
    // The gate of the last queued change; open when it has finished.
    std::shared_ptr<MutationGate> m_mutationChain;
};

namespace viewer_project_cover_files {

// The files of one project's cover.
struct CoverPaths
{
    QString directory; // the owner folder
    QString baseName; // SHA-256 of owner id, NUL, project id
    QString metadataFile; // "<directory>/<baseName>.json"
};

bool isSafeId(const QString &id);
CoverPaths paths(const QString &rootDirectory, const QString &ownerId, const QString &projectId);
// "<target>.<process id>_<microseconds>_<n>.tmp", n counted over every store of the process.
QString temporaryFor(const QString &target);

// Blocking forms of the store's work, for worker threads (and for tests that interrupt them).
ViewerProjectCover save(const QString &rootDirectory, const QString &captureId, const QByteArray &jpegBytes,
    const QString &ownerId, const QString &projectId, const Timestamp &savedAt);
std::optional<ViewerProjectCover> load(const QString &rootDirectory, const QString &ownerId, const QString &projectId);
void remove(const QString &rootDirectory, const QString &ownerId, const QString &projectId);

} // namespace viewer_project_cover_files
