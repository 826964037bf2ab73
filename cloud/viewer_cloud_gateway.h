#pragma once

#include "cloud/viewer_cloud_account.h"
#include "cloud/viewer_cloud_records.h"
#include "cloud/viewer_cloud_request_cancel.h"
#include "cloud/viewer_session_storage.h"

#include <QList>
#include <QObject>
#include <QString>
#include <qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

// How the page, the application root and the Ovrik bridge reach the cloud. Its only real
// implementation is the cloud service (tests use fakes); the viewer runs on local files when
// there is none. UI thread.
// Bytes done of a known total.
using ViewerCloudDownloadProgress = std::function<void(qint64 done, qint64 total)>;

// A revision download of the signed-in account that runs now, and how far it is.
struct ViewerCloudRunningDownload
{
    QString projectId;
    QString revisionId;
    qint64 done = 0;
    qint64 total = 0;

    bool operator==(const ViewerCloudRunningDownload &) const = default;
};

class ViewerCloudGateway : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~ViewerCloudGateway() override = default;

    // True for the real cloud service: only it offers the team, card-image and cover features.
    virtual bool isCloudService() const = 0;

    // The signed-in account, none while signed out, signing out or after release.
    virtual std::optional<ViewerCloudAccount> account() const = 0;
    // How this process may keep the sign-in.
    virtual ViewerSessionStorageMode sessionStorageMode() const = 0;

    // --- Project card images: the picture a project's cards show on every device of the account.
    // The project's selected card image, or none without a selection or for a tombstone.
    virtual QCoro::Task<std::optional<ViewerCloudProjectCardImage>> loadProjectCardImage(ViewerCloudProject project) = 0;
    // Publishes the 720 x 405 JPEG of one capture as the project's card image; gives its metadata.
    virtual QCoro::Task<ViewerCloudProjectCardImageMetadata> selectProjectCardImage(
        QString captureId, QByteArray jpegBytes, ViewerCloudProject project) = 0;
    // Clears the project's card image; gives the tombstone selection.
    virtual QCoro::Task<ViewerCloudProjectCardImageSelection> clearProjectCardImage(ViewerCloudProject project) = 0;
    // --- End of the project card images.

    // True when the service answered with a session, false when the e-mail must be confirmed first
    // (sign-in always gives true or throws). A cancel through `cancel` stops the call where it is:
    // nothing more of it is sent, a late answer opens no session, and the call fails with
    // ViewerCloudRequestCancelledException.
    virtual QCoro::Task<bool> signIn(
        QString email, QString password, std::shared_ptr<ViewerCloudRequestCancel> cancel = {}) = 0;
    virtual QCoro::Task<bool> signUp(
        QString email, QString password, std::shared_ptr<ViewerCloudRequestCancel> cancel = {}) = 0;
    virtual QCoro::Task<> signOut() = 0;

    // Releases the service and everything it holds; only the first call does anything.
    virtual QCoro::Task<> dispose() = 0;

    // --- Library, previews and revision reads (the home screen, the cloud projects dialog, the bulk save).
    // The signed-in account's library; when the server fails for a reason other than bad data, the
    // cached library with its issue.
    virtual QCoro::Task<ViewerCloudLibrary> loadLibrary() = 0;
    // The active projects of a library loaded just now: a cached library (one with a load issue)
    // fails with ViewerCloudLoadException of its issue, so nothing is decided on an old list.
    virtual QCoro::Task<QList<ViewerCloudProject>> listProjects();
    // The revision's published or generated preview for the signed-in account, or none.
    virtual QCoro::Task<std::optional<ViewerCloudProjectPreview>> loadProjectPreview(ViewerCloudBackup revision) = 0;
    // The revision as a verified file of the package cache; callers copy or open it, never change it.
    // `onProgress` (UI thread) hears how many bytes of the revision's length are done: first of the
    // check of a cached copy, then, when the copy is missing or wrong, of the download.
    virtual QCoro::Task<QString> downloadBackup(ViewerCloudBackup revision, ViewerCloudDownloadProgress onProgress = {})
        = 0;
    // downloadBackup of the project's `latest` revision.
    virtual QCoro::Task<QString> downloadLatest(ViewerCloudProject project, ViewerCloudDownloadProgress onProgress = {})
        = 0;
    // The signed-in account's revision downloads running now, wherever they were started (the page,
    // the cloud projects dialog, the bulk save); runningDownloadsChanged tells of every change.
    virtual QList<ViewerCloudRunningDownload> runningDownloads() const { return {}; }
    // --- End of the library and revision reads.

    // --- Card actions of the home screen (archive flags and new projects); the real service's
    // publish operations, also offered by test gateways.
    // Archives (true) or restores (false) a whole project of the signed-in account.
    virtual QCoro::Task<> setProjectArchived(ViewerCloudProject project, bool archived) = 0;
    // Publishes the first revision of a new project and gives the committed revision.
    virtual QCoro::Task<ViewerCloudBackup> createProjectPackage(qint64 byteLength, QString file, QString projectId,
        QString projectName, Timestamp projectUpdatedAt, QString sha256) = 0;
    // --- End of the card actions.

    // --- Revision publish (the open cloud project's new revisions).
    // Commits the file as the project's new head while the head is still `project.latest` (else
    // ViewerCloudHeadConflictException); returns the committed revision. The file stays the caller's.
    virtual QCoro::Task<ViewerCloudBackup> publishPackage(
        qint64 byteLength, QString file, ViewerCloudProject project, Timestamp projectUpdatedAt, QString sha256)
        = 0;
    // Archives (true) or restores (false) one photo of a project of the signed-in account.
    virtual QCoro::Task<> setPhotoArchived(bool archived, QString captureId, QString projectId) = 0;
    // --- End of the revision publish.

Q_SIGNALS:
    // Every change of `account()`, none for a signed-out state.
    void accountChanges(const std::optional<ViewerCloudAccount> &account);
    // A revision download started, moved or ended.
    void runningDownloadsChanged();
};

// The notice of the sign-in dialog and the welcome panel for a session kept only for this window;
// empty for a remembered sign-in.
QString viewerSessionStorageNotice(ViewerSessionStorageMode mode);
