#pragma once

// A cloud gateway for page and holder tests: it keeps an account that the test sets (each change
// is announced like the real service does), counts the calls, and answers the real-service
// question as the test chooses.

#include "cloud/viewer_cloud_gateway.h"
#include "src/errors/viewer_failures.h"

#include <QCryptographicHash>
#include <QFile>
#include <QList>

#include <algorithm>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

// A call that a test answers later: co_await it to wait until open() (which resumes the waiters at
// once, in the caller's stack). Copies share one state, as an awaiter may be copied.
class FakeGatewayLatch
{
public:
    bool await_ready() const noexcept { return m_state->open; }
    void await_suspend(std::coroutine_handle<> handle) { m_state->waiters.push_back(handle); }
    void await_resume() const noexcept {}
    void open()
    {
        m_state->open = true;
        for (std::coroutine_handle<> handle : std::exchange(m_state->waiters, {}))
            handle.resume();
    }
    bool isOpen() const { return m_state->open; }

private:
    struct State
    {
        bool open = false;
        std::vector<std::coroutine_handle<>> waiters;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

class FakeCloudGateway : public ViewerCloudGateway
{
public:
    bool isCloudService() const override { return realService; }
    std::optional<ViewerCloudAccount> account() const override { return m_account; }
    ViewerSessionStorageMode sessionStorageMode() const override { return storageMode; }

    // Sets the account and announces it when it changed.
    void setAccount(std::optional<ViewerCloudAccount> account)
    {
        if (account == m_account)
            return;
        m_account = std::move(account);
        Q_EMIT accountChanges(m_account);
    }

    QCoro::Task<bool> signIn(QString email, QString password, std::shared_ptr<ViewerCloudRequestCancel> = {}) override
    {
        ++signIns;
        lastEmail = email;
        lastPassword = password;
        if (authFailure)
            std::rethrow_exception(authFailure);
        if (failing)
            throw std::runtime_error("sign-in failed");
        setAccount(ViewerCloudAccount {
            QStringLiteral("00000000-0000-4000-8000-000000000001"), email, ViewerSessionVerification::verified });
        co_return true;
    }
    QCoro::Task<bool> signUp(QString email, QString password, std::shared_ptr<ViewerCloudRequestCancel> = {}) override
    {
        ++signUps;
        lastEmail = email;
        lastPassword = password;
        if (authFailure)
            std::rethrow_exception(authFailure);
        if (failing)
            throw std::runtime_error("sign-up failed");
        if (signUpOpensSession)
            setAccount(ViewerCloudAccount {
                QStringLiteral("00000000-0000-4000-8000-000000000002"), email, ViewerSessionVerification::verified });
        co_return signUpOpensSession;
    }
    QCoro::Task<> signOut() override
    {
        ++signOuts;
        if (!signOutFailsLocally)
            setAccount(std::nullopt);
        if (signOutFailure)
            std::rethrow_exception(signOutFailure);
        co_return;
    }
    QCoro::Task<> dispose() override
    {
        ++disposals;
        if (failing)
            throw std::runtime_error("release failed");
        co_return;
    }

    // --- Card images. Loads are recorded and answer with `cardImages` of the selection's asset id
    // unless held; selects and clears are recorded and answer like the server would (the next
    // generation), through their hook when set, or throw `cardImageFailure`.
    struct CardImageCall
    {
        ViewerCloudProject project;
        FakeGatewayLatch latch;
        std::optional<ViewerCloudProjectCardImage> image;
        std::exception_ptr error;
        void answer(std::optional<ViewerCloudProjectCardImage> value) { image = std::move(value); latch.open(); }
        void fail(std::exception_ptr value) { error = std::move(value); latch.open(); }
    };
    struct CardImageSelect
    {
        QString captureId;
        QByteArray jpegBytes;
        ViewerCloudProject project;
    };
    QCoro::Task<std::optional<ViewerCloudProjectCardImage>> loadProjectCardImage(ViewerCloudProject project) override
    {
        auto call = std::make_shared<CardImageCall>();
        call->project = project;
        cardImageCalls.append(call);
        if (!holdCardImageLoads) {
            const auto &selection = project.cardImageSelection;
            call->answer(selection && selection->image ? cardImages.value(selection->image->assetId) : std::nullopt);
        }
        co_await call->latch;
        if (call->error)
            std::rethrow_exception(call->error);
        co_return call->image;
    }
    QCoro::Task<ViewerCloudProjectCardImageMetadata> selectProjectCardImage(
        QString captureId, QByteArray jpegBytes, ViewerCloudProject project) override
    {
        cardImageSelects.append({ captureId, jpegBytes, project });
        if (cardImageFailure)
            std::rethrow_exception(cardImageFailure);
        if (onSelectProjectCardImage) {
            QCoro::Task<ViewerCloudProjectCardImageMetadata> selecting
                = onSelectProjectCardImage(captureId, jpegBytes, project);
            ViewerCloudProjectCardImageMetadata selected = co_await selecting;
            co_return selected;
        }
        const QString sha = QString::fromLatin1(QCryptographicHash::hash(jpegBytes, QCryptographicHash::Sha256).toHex());
        ViewerCloudProjectCardImageMetadata image;
        image.assetId = QStringLiteral("asset-%1").arg(cardImageSelects.size());
        image.userId = project.latest.userId;
        image.projectId = project.projectId;
        image.sourceBackupId = project.latest.id;
        image.sourceRevisionKey = project.latest.revisionKey;
        image.captureId = captureId;
        image.storagePath = project.latest.userId + u'/' + project.projectId + QStringLiteral("/card-images/v1/")
            + captureId + u'-' + sha + QStringLiteral(".jpg");
        image.byteLength = jpegBytes.size();
        image.sha256 = sha;
        image.mediaType = QStringLiteral("image/jpeg");
        image.width = 720;
        image.height = 405;
        image.variantVersion = 1;
        image.generation = (project.cardImageSelection ? project.cardImageSelection->generation : 0) + 1;
        image.assetCreatedAt = Timestamp::now();
        image.selectedAt = image.assetCreatedAt;
        co_return image;
    }
    QCoro::Task<ViewerCloudProjectCardImageSelection> clearProjectCardImage(ViewerCloudProject project) override
    {
        cardImageClears.append(project);
        if (cardImageFailure)
            std::rethrow_exception(cardImageFailure);
        const auto &previous = project.cardImageSelection;
        const qint64 expected = previous ? previous->generation : 0;
        ViewerCloudProjectCardImageSelection tombstone;
        tombstone.userId = project.latest.userId;
        tombstone.projectId = project.projectId;
        tombstone.generation = previous && previous->image ? expected + 1 : std::max<qint64>(expected, 1);
        tombstone.selectedAt = Timestamp::now();
        co_return tombstone;
    }

    bool holdCardImageLoads = false;
    // By asset id; a missing one answers none.
    QHash<QString, std::optional<ViewerCloudProjectCardImage>> cardImages;
    QList<std::shared_ptr<CardImageCall>> cardImageCalls;
    QList<CardImageSelect> cardImageSelects;
    QList<ViewerCloudProject> cardImageClears;
    std::exception_ptr cardImageFailure;
    std::function<QCoro::Task<ViewerCloudProjectCardImageMetadata>(QString, QByteArray, ViewerCloudProject)>
        onSelectProjectCardImage;
    // --- End of the card images.

    // --- The library and previews. Each call is recorded; while its hold flag is set it waits until
    // the test answers it (answer() or fail()), else it answers at once with `library` or `previews`.
    struct LibraryCall
    {
        FakeGatewayLatch latch;
        ViewerCloudLibrary library;
        std::exception_ptr error;
        void answer(ViewerCloudLibrary value) { library = std::move(value); latch.open(); }
        void fail(std::exception_ptr value) { error = std::move(value); latch.open(); }
    };
    struct PreviewCall
    {
        ViewerCloudBackup revision;
        FakeGatewayLatch latch;
        std::optional<ViewerCloudProjectPreview> preview;
        std::exception_ptr error;
        void answer(std::optional<ViewerCloudProjectPreview> value) { preview = std::move(value); latch.open(); }
        void fail(std::exception_ptr value) { error = std::move(value); latch.open(); }
    };

    // `onLoadLibrary`, when set, answers instead of `library` and the hold flag.
    QCoro::Task<ViewerCloudLibrary> loadLibrary() override
    {
        ++libraryLoads;
        if (onLoadLibrary) {
            QCoro::Task<ViewerCloudLibrary> loading = onLoadLibrary();
            ViewerCloudLibrary loaded = co_await loading;
            co_return loaded;
        }
        auto call = std::make_shared<LibraryCall>();
        libraryCalls.append(call);
        if (!holdLibraryLoads)
            call->answer(library);
        co_await call->latch;
        if (call->error)
            std::rethrow_exception(call->error);
        co_return call->library;
    }
    QCoro::Task<std::optional<ViewerCloudProjectPreview>> loadProjectPreview(ViewerCloudBackup revision) override
    {
        auto call = std::make_shared<PreviewCall>();
        call->revision = revision;
        previewCalls.append(call);
        if (!holdPreviewLoads)
            call->answer(previews.value(revision.sha256));
        co_await call->latch;
        if (call->error)
            std::rethrow_exception(call->error);
        co_return call->preview;
    }

    bool holdLibraryLoads = false;
    bool holdPreviewLoads = false;
    // By revision SHA-256; a missing one answers none.
    QHash<QString, std::optional<ViewerCloudProjectPreview>> previews;
    QList<std::shared_ptr<LibraryCall>> libraryCalls;
    QList<std::shared_ptr<PreviewCall>> previewCalls;
    // --- End of the library and previews.

    // Revision downloads: through the hook when set, else a file published here with that SHA-256,
    // else the file `downloadedFile`; each is recorded.
    QCoro::Task<QString> downloadBackup(ViewerCloudBackup revision, ViewerCloudDownloadProgress onProgress = {}) override
    {
        downloads.append(revision);
        downloadProgress = std::move(onProgress);
        if (onDownloadBackup) {
            QCoro::Task<QString> downloading = onDownloadBackup(revision);
            QString file = co_await downloading;
            co_return file;
        }
        // A copy: co_return moves what it names, and the next download answers the same file.
        QString file = publishedFiles.value(revision.sha256, downloadedFile);
        co_return file;
    }
    QCoro::Task<QString> downloadLatest(ViewerCloudProject project, ViewerCloudDownloadProgress onProgress = {}) override
    {
        QCoro::Task<QString> downloading = downloadBackup(project.latest, std::move(onProgress));
        QString file = co_await downloading;
        co_return file;
    }

    // Card actions: each call is recorded; the hooks answer when set, else an archive succeeds and a
    // publish fails (a test that creates a project says what the server commits).
    struct ArchiveCall
    {
        ViewerCloudProject project;
        bool archived = false;
    };
    struct CreateCall
    {
        qint64 byteLength = 0;
        QString file;
        QString projectId;
        QString projectName;
        Timestamp projectUpdatedAt;
        QString sha256;
    };
    QCoro::Task<> setProjectArchived(ViewerCloudProject project, bool archived) override
    {
        archiveCalls.append({ project, archived });
        if (onSetProjectArchived) {
            QCoro::Task<> setting = onSetProjectArchived(project, archived);
            co_await setting;
        }
    }
    QCoro::Task<ViewerCloudBackup> createProjectPackage(qint64 byteLength, QString file, QString projectId,
        QString projectName, Timestamp projectUpdatedAt, QString sha256) override
    {
        CreateCall call { byteLength, file, projectId, projectName, projectUpdatedAt, sha256 };
        createCalls.append(call);
        if (!onCreateProjectPackage)
            throw std::runtime_error("no publish answer");
        QCoro::Task<ViewerCloudBackup> publishing = onCreateProjectPackage(call);
        ViewerCloudBackup committed = co_await publishing;
        co_return committed;
    }
    QList<ArchiveCall> archiveCalls;
    std::function<QCoro::Task<>(ViewerCloudProject, bool)> onSetProjectArchived;
    QList<CreateCall> createCalls;
    std::function<QCoro::Task<ViewerCloudBackup>(CreateCall)> onCreateProjectPackage;

    // --- Revision publish. Each call is recorded; while `holdPublishes` is set it waits until the test
    // answers it. A publish whose project head is not the head of that project in `library` fails
    // with a head conflict; otherwise the revision becomes the project's head in `library`, and with
    // `publishFolder` set its file is copied there and downloads of it answer with the copy.
    struct PublishCall
    {
        qint64 byteLength = 0;
        QString file;
        ViewerCloudProject project;
        QString sha256;
        FakeGatewayLatch latch;
        std::exception_ptr error;
        void answer() { latch.open(); }
        void fail(std::exception_ptr value) { error = std::move(value); latch.open(); }
    };
    QCoro::Task<ViewerCloudBackup> publishPackage(qint64 byteLength, QString file, ViewerCloudProject project,
        Timestamp projectUpdatedAt, QString sha256) override
    {
        auto call = std::make_shared<PublishCall>();
        call->byteLength = byteLength;
        call->file = file;
        call->project = project;
        call->sha256 = sha256;
        publishCalls.append(call);
        if (!holdPublishes)
            call->answer();
        co_await call->latch;
        if (call->error)
            std::rethrow_exception(call->error);
        ViewerCloudBackup committed = project.latest;
        committed.id = project.projectId + QStringLiteral("-r%1").arg(publishCalls.size() + 1);
        committed.revisionKey = committed.id;
        committed.byteLength = byteLength;
        committed.sha256 = sha256;
        committed.projectUpdatedAt = projectUpdatedAt;
        committed.preview.reset();
        co_return commitRevision(committed, &project.latest, file);
    }

    // Makes `revision` its project's head in `library` (as another device's publish would) and returns
    // it, its file kept as a publish's. With `expectedHead`, a different head fails with a head conflict.
    ViewerCloudBackup commitRevision(ViewerCloudBackup revision, const ViewerCloudBackup *expectedHead = nullptr,
        const QString &file = QString())
    {
        for (QList<ViewerCloudProject> *list : { &library.projects, &library.archivedProjects })
            for (ViewerCloudProject &stored : *list) {
                if (stored.projectId != revision.projectId)
                    continue;
                if (expectedHead && stored.latest.sha256 != expectedHead->sha256)
                    throw ViewerCloudHeadConflictException();
                stored.latest = revision;
                stored.projectName = revision.projectName;
                stored.revisions.prepend(revision);
            }
        if (!publishFolder.isEmpty() && !file.isEmpty()) {
            const QString copy = publishFolder + u'/' + revision.sha256 + QStringLiteral(".zorvel");
            QFile::remove(copy);
            QFile::copy(file, copy);
            publishedFiles.insert(revision.sha256, copy);
        }
        return revision;
    }

    // Photo archive flags: each call is recorded; the hook answers when set, else the flag is kept in
    // `library.archivedPhotoIds` as the server would list it.
    struct PhotoArchiveCall
    {
        bool archived = false;
        QString captureId;
        QString projectId;
    };
    QCoro::Task<> setPhotoArchived(bool archived, QString captureId, QString projectId) override
    {
        photoArchiveCalls.append({ archived, captureId, projectId });
        if (onSetPhotoArchived) {
            QCoro::Task<> setting = onSetPhotoArchived(archived, captureId, projectId);
            co_await setting;
            co_return;
        }
        if (archived)
            library.archivedPhotoIds[projectId].insert(captureId);
        else
            library.archivedPhotoIds[projectId].remove(captureId);
    }
    QList<PhotoArchiveCall> photoArchiveCalls;
    std::function<QCoro::Task<>(bool, QString, QString)> onSetPhotoArchived;

    bool holdPublishes = false;
    QList<std::shared_ptr<PublishCall>> publishCalls;
    QString publishFolder;
    QHash<QString, QString> publishedFiles;
    // --- End of the revision publish.

    bool realService = false;
    bool failing = false;
    ViewerSessionStorageMode storageMode = ViewerSessionStorageMode::remembered;
    int signIns = 0;
    int signUps = 0;
    int signOuts = 0;
    // Sign-out: what it throws when set (after the local sign-out unless that fails too).
    std::exception_ptr signOutFailure;
    bool signOutFailsLocally = false;
    int disposals = 0;
    // Sign-in and sign-up: what they throw when set, whether a sign-up opens a session, what they were given.
    std::exception_ptr authFailure;
    bool signUpOpensSession = false;
    QString lastEmail;
    QString lastPassword;
    ViewerCloudLibrary library;
    std::function<QCoro::Task<ViewerCloudLibrary>()> onLoadLibrary;
    QString downloadedFile;
    std::function<QCoro::Task<QString>(ViewerCloudBackup)> onDownloadBackup;
    int libraryLoads = 0;
    QList<ViewerCloudBackup> downloads;
    // The progress callback of the last download (a test reports through it).
    ViewerCloudDownloadProgress downloadProgress;

private:
    std::optional<ViewerCloudAccount> m_account;
};
