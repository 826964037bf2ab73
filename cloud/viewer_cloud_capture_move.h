#pragma once

// Publishes a move of photos from one cloud project to another as one atomic server commit of
// two new revisions: both revision files are verified, stored as immutable objects named by their
// content, and registered by one procedure that moves both heads or neither. Account, network
// and server failures stay apart, because the caller treats a refused move, one never sent and one
// that may have been committed differently:
// - ViewerAccountRequiredException or a FormatException before the commit: nothing was sent;
// - ViewerCloudCaptureMoveNotDispatchedException: nothing was sent;
// - ViewerCloudCaptureMoveConflictException: the server refused the move, nothing changed;
// - ViewerCloudCaptureMoveUncertainException: the move may have been committed.
// UI thread; digests run on workers.

#include "cloud/viewer_cloud_account.h"
#include "cloud/viewer_cloud_records.h"
#include "contract/timestamp.h"

#include <QPointer>
#include <QSet>
#include <QString>
#include <qcorotask.h>

#include <exception>
#include <functional>
#include <optional>

class SupabaseViewerCloudTransport;

// One prepared revision of a move, built by the caller, who also disposes of its file.
struct ViewerCloudCaptureMoveRevision
{
    QString file;
    qint64 byteLength = 0;
    QString sha256; // the revision key
    Timestamp projectUpdatedAt;
};

// Both committed revisions, matching what was sent.
struct ViewerCloudCaptureMoveResult
{
    ViewerCloudBackup sourceRevision;
    ViewerCloudBackup targetRevision;
};

struct ViewerCloudCaptureMoveRequest
{
    QSet<QString> captureIds;
    // Lower-case UUID chosen by the caller; names the move on the server.
    QString requestId;
    ViewerCloudProject sourceProject;
    ViewerCloudCaptureMoveRevision sourceRevision;
    // None when the move creates the target project.
    std::optional<ViewerCloudProject> targetProject;
    QString targetProjectId;
    QString targetProjectName;
    ViewerCloudCaptureMoveRevision targetRevision;
};

class ViewerCloudCaptureMovePublisher
{
public:
    virtual ~ViewerCloudCaptureMovePublisher() = default;
    virtual QCoro::Task<ViewerCloudCaptureMoveResult> publishCaptureMove(ViewerCloudCaptureMoveRequest request) = 0;
};

// Lives for one call; the caller keeps it alive until the task ends.
class ViewerAtomicCaptureMovePublisher final : public ViewerCloudCaptureMovePublisher
{
public:
    // The signed-in account with a confirmed session (of the owner when one is given), else
    // ViewerAccountRequiredException.
    using AccountGuard = std::function<ViewerCloudAccount(const std::optional<QString> &ownerId)>;

    ViewerAtomicCaptureMovePublisher(QPointer<SupabaseViewerCloudTransport> transport, AccountGuard guard)
        : m_transport(std::move(transport))
        , m_guard(std::move(guard))
    {
    }

    QCoro::Task<ViewerCloudCaptureMoveResult> publishCaptureMove(ViewerCloudCaptureMoveRequest request) override;

private:
    using Check = std::function<void()>;
    // Stores the revision below "<owner>/<project>/<sha256>" and gives its storage path.
    QCoro::Task<QString> upload(QString ownerId, QString projectId, Check check, ViewerCloudCaptureMoveRevision revision);
    // Creates the object; an object already there must hold the same bytes.
    QCoro::Task<> put(QString contentType, QString file, QString path, Check check);
    SupabaseViewerCloudTransport &transport() const;

    QPointer<SupabaseViewerCloudTransport> m_transport;
    AccountGuard m_guard;
};

namespace viewer_cloud_capture_move {

// "Premik nima veljavne identitete projektov." unless the request may be sent by `accountId`.
void requireIdentity(const ViewerCloudCaptureMoveRequest &request, const QString &accountId);
// Whether a failed commit may be sent once more: a socket or client failure, a time-out, or a
// back-end code of three digits beginning with 2 or 5.
bool isTransientCommitError(const std::exception_ptr &error);
// Whether the back end refused the move because one of the heads moved.
bool isHeadConflict(const std::exception_ptr &error);
// "Potrjena revizija ne ustreza pripravljenemu premiku." unless the row is what `side` sent.
void checkCommitted(const ViewerCloudBackup &committed, const nlohmann::ordered_json &side);

} // namespace viewer_cloud_capture_move
