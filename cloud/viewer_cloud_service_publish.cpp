/*
 * Publishes a package file as a new cloud revision and sets the archive flag of projects and
 * photos. The public publish calls check identities and join in publishVerifiedPackage, which
 * hashes the file on a worker, uploads it while a preview is prepared, registers the revision and
 * then keeps the sent file as a cached copy. uploadPackage sends a small package as one object and
 * a larger one as parts followed by a manifest. The service can be destroyed or released while a
 * coroutine is suspended, so its members are used after an await only once that has been ruled
 * out.
 */
#include "cloud/viewer_cloud_cache.h"
#include "cloud/viewer_cloud_publish.h"
#include "cloud/viewer_cloud_records.h"
#include "cloud/viewer_cloud_service.h"
#include "contract/file_system_exception.h"
#include "contract/model_errors.h"
#include "src/errors/viewer_failures.h"
#include "src/package/owned_temporary_folder.h"
#include "src/package/run_on_worker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

namespace publish = viewer_cloud_publish;

namespace {

const QString kClosedText = QStringLiteral("The cloud service has been released.");

// A temporary folder in the system's temporary folder, removed with its content on destruction; one
// that a killed viewer left is removed by the next start.
class UploadFolder
{
public:
    UploadFolder()
        : m_folder(OwnedTemporaryFolder::create(QStringLiteral("zorvel-viewer-cloud-upload-")))
    {
    }
    const QString &path() const { return m_folder->directory(); }

private:
    std::unique_ptr<OwnedTemporaryFolder> m_folder;
};

// Makes `file` the cached copy `target` of the revision it was published as: a hard link where the
// file system allows one, else a flushed copy, put in place by a rename. Best effort: a failure
// leaves no temporary file, and the next open of the revision downloads it as before.
void keepAsCachedRevision(const QString &file, const QString &folder, const QString &target)
{
    try {
        viewer_cloud_cache_files::ensureFolder(folder);
        if (QFileInfo::exists(target))
            return;
        const QString partial = viewer_cloud_cache::atomicCacheTemporary(target);
        const QByteArray from = QFile::encodeName(file);
        const QByteArray to = QFile::encodeName(partial);
        bool placed = false;
#ifndef Q_OS_WIN
        // A hard link costs no copying, but it fails across file systems; placed then stays false
        // and the copy below takes over.
        placed = ::link(from.constData(), to.constData()) == 0;
#endif
        if (!placed && QFile::copy(file, partial)) {
            QFile copy(partial);
            // The copy is opened again to get a handle that fsync can take. Its data must be on
            // disk before the rename, or a crash could leave the final name on incomplete content.
            placed = copy.open(QIODevice::ReadWrite);
#ifndef Q_OS_WIN
            placed = placed && ::fsync(copy.handle()) == 0;
#endif
        }
        // Link and copy both end here. If neither worked the rename is skipped, and then, as after
        // a failed rename, the temporary name is removed.
        if (!placed || std::rename(to.constData(), QFile::encodeName(target).constData()) != 0)
            QFile::remove(partial);
    } catch (...) {
    }
}

// Lets a task that is no longer needed end, whatever its outcome.
template <typename T>
QCoro::Task<> settle(QCoro::Task<T> &task)
{
    // The task is taken by reference, so the caller keeps it alive until this returns. Its result
    // and exception are dropped because the caller is about to rethrow an earlier failure.
    try {
        co_await task;
    } catch (...) {
    }
}

} // namespace

// Adds a revision to an existing project. The latest revision the caller knows supplies the
// expected key, so a head that has moved on in the meantime can come back as a conflict.
QCoro::Task<ViewerCloudBackup> ViewerCloudService::publishPackage(
    qint64 byteLength, QString file, ViewerCloudProject project, Timestamp projectUpdatedAt, QString sha256)
{
    const ViewerCloudAccount account = requireVerifiedAccount();
    if (project.latest.userId != account.id || project.latest.projectId != project.projectId)
        throw FormatException(QStringLiteral("Revizija nima veljavne identitete."));
    QCoro::Task<ViewerCloudBackup> publishing
        = publishVerifiedPackage(byteLength, project.latest.revisionKey, QStringLiteral("viewer_photo_import"), account,
            file, project.projectId, project.projectName, projectUpdatedAt, sha256);
    co_return co_await publishing;
}

QCoro::Task<ViewerCloudBackup> ViewerCloudService::createProjectPackage(
    qint64 byteLength, QString file, QString projectId, QString projectName, Timestamp projectUpdatedAt, QString sha256)
{
    const ViewerCloudAccount account = requireVerifiedAccount();
    const QString name = projectName.trimmed();
    publish::requireNewProjectIdentity(projectId, name);
    QCoro::Task<ViewerCloudBackup> publishing = publishVerifiedPackage(byteLength, std::nullopt,
        QStringLiteral("viewer_project_create"), account, file, projectId, name, projectUpdatedAt, sha256);
    co_return co_await publishing;
}

// Shared path of both publish calls, in an order that matters: hash, upload, register, cache.
// Registration comes after the whole upload and uses the path it returned, so a registered
// revision points to content that has been stored.
QCoro::Task<ViewerCloudBackup> ViewerCloudService::publishVerifiedPackage(qint64 byteLength,
    std::optional<QString> expectedRevisionKey, QString mutationKind, ViewerCloudAccount account, QString file,
    QString projectId, QString projectName, Timestamp projectUpdatedAt, QString sha256)
{
    QPointer<ViewerCloudService> self(this);
    publish::requireRevisionIdentity(byteLength, sha256);
    QCoro::Task<std::optional<publish::FileStamp>> checking
        = runOnWorker([file, byteLength, sha256] { return publish::verifiedFileStamp(file, byteLength, sha256); });
    const std::optional<publish::FileStamp> verifiedStamp = co_await checking;
    if (!self || m_released)
        throw StateError(kClosedText);
    if (!verifiedStamp)
        throw FormatException(QStringLiteral("Revizija nima veljavne identitete."));

    // A QCoro task starts running when it is created, so the preview is made while the upload
    // below is under way. An empty preview just skips the backfill after registration.
    QCoro::Task<std::optional<ViewerCloudProjectPreview>> preparing
        = m_previews.cache().preparePackagePreviewBestEffort(account, file, projectId, sha256);
    // The path starts with the account id, which uploadPackage reads back to check the owner, and
    // ends with the digest, so the same bytes in the same project get the same path.
    const QString stem = account.id + QLatin1Char('/') + projectId + QLatin1Char('/') + sha256;
    QCoro::Task<QString> uploading = uploadPackage(stem, byteLength, file, sha256);
    const QString storagePath = co_await uploading;
    const std::optional<ViewerCloudProjectPreview> preview = co_await preparing;
    if (!self || m_released)
        throw StateError(kClosedText);

    try {
        // The awaits above may have taken long, so the account is asked for again, by its id,
        // right before the registration.
        requireVerifiedAccount(account.id);
        nlohmann::ordered_json parameters = nlohmann::ordered_json::object();
        parameters["p_project_id"] = projectId.toStdString();
        parameters["p_project_name"] = projectName.toStdString();
        parameters["p_storage_path"] = storagePath.toStdString();
        parameters["p_revision_key"] = sha256.toStdString();
        parameters["p_byte_length"] = byteLength;
        parameters["p_sha256"] = sha256.toStdString();
        parameters["p_project_updated_at"] = projectUpdatedAt.toIso8601Utc().toStdString();
        // An update sends the key of the revision it builds on; a new project sends a JSON null.
        parameters["p_expected_revision_key"]
            = expectedRevisionKey ? nlohmann::ordered_json(expectedRevisionKey->toStdString()) : nullptr;
        parameters["p_writer_device_id"] = "viewer-windows";
        parameters["p_mutation_kind"] = mutationKind.toStdString();
        QCoro::Task<nlohmann::ordered_json> calling = m_transport->publishRevision(std::move(parameters));
        const nlohmann::ordered_json reply = co_await calling;
        if (!self || m_released)
            throw StateError(kClosedText);
        // A library load that began before this revision was registered may not list it: later
        // callers start a new one.
        m_runningLibraryLoad.reset();
        const ViewerCloudBackup revision = ViewerCloudBackup::fromJson(reply, account.id);
        // The task is not awaited: the backfill goes on by itself and does not hold up the result.
        if (preview)
            QCoro::Task<> backfilling = m_backfill.backfill(revision, *preview);
        // The file just sent is the new revision: opening it next needs no download. When the
        // cached copy is that very file, unchanged since it was hashed above, it is not hashed again.
        if (revision.sha256 == sha256 && revision.byteLength == byteLength) {
            const QString cacheRoot = cacheDirectory();
            const QString userId = account.id;
            const publish::FileStamp stamp = *verifiedStamp;
            QCoro::Task<QString> keeping = runOnWorker([file, cacheRoot, userId, sha256, stamp] {
                QString folder;
                try {
                    folder = viewer_cloud_cache::accountDirectory(cacheRoot, userId);
                } catch (...) {
                    return QString();
                }
                const QString target = folder + QLatin1Char('/') + sha256 + QStringLiteral(".zorvel");
                keepAsCachedRevision(file, folder, target);
                // The path is handed back just when the cached file carries the stamp taken at
                // hashing. A target with another stamp stays on disk but is not remembered as
                // verified.
                return publish::fileStampOf(target) == stamp ? target : QString();
            });
            const QString kept = co_await keeping;
            // Unlike in the checks above, a released service is no error here: the revision is
            // registered, so it is returned either way and merely the note about the verified copy
            // is skipped.
            if (self && !m_released && !kept.isEmpty())
                revisionDownloads().rememberVerified(kept, byteLength, sha256, stamp);
        }
        co_return revision;
    } catch (const PostgrestException &error) {
        // A head conflict gets an exception type of its own, so callers can tell it from other
        // server errors, which pass on unchanged.
        if (publish::isHeadConflict(error))
            throw ViewerCloudHeadConflictException();
        throw;
    }
}

// Returns the path to register: `stem.zorvel` for a package sent whole, `stem/manifest.json` for
// one sent in parts. The manifest goes up last, so it does not appear before the parts it lists
// are stored.
QCoro::Task<QString> ViewerCloudService::uploadPackage(QString stem, qint64 byteLength, QString file, QString sha256)
{
    QPointer<ViewerCloudService> self(this);
    // For the stem `acc/proj/digest` this gives `acc`, the account the upload belongs to.
    const QString owner = stem.section(QLatin1Char('/'), 0, 0);
    requireVerifiedAccount(owner);
    if (byteLength <= publish::kPartSize) {
        requireVerifiedAccount(owner);
        const QString path = stem + QStringLiteral(".zorvel");
        QCoro::Task<> sending
            = m_transport->uploadObject(QString::fromLatin1(publish::kPackageContentType), file, path);
        co_await sending;
        co_return path;
    }

    // Range uploads use the folder too, for the manifest. It lives in the coroutine's frame, so it
    // is removed after the last upload or on a throw.
    UploadFolder folder;
    std::vector<publish::UploadedPart> parts;
    // Rounds up: a package of two part sizes plus one byte gives 3 parts, the last one holding a
    // single byte.
    const qint64 count = (byteLength + publish::kPartSize - 1) / publish::kPartSize;
    // Without a proxy every part goes straight from its range of the package, one after the other,
    // while the parts' digests are computed side by side on workers; the package must stay as it was
    // hashed until the last part is sent. Otherwise parts are cut into files first.
    const bool fromRanges = m_transport->uploadsRanges();
    if (fromRanges) {
        // Shared with the worker, so the flag stays valid even if this coroutine is gone first.
        const auto stopHashing = std::make_shared<std::atomic<bool>>(false);
        QCoro::Task<publish::PartDigests> hashing = runOnWorker(
            [file, byteLength, stopHashing] { return publish::hashParts(file, byteLength, *stopHashing); });
        // A catch handler may not contain co_await, so the exception is stored and the waiting is
        // done after the handler.
        std::exception_ptr failure;
        try {
            for (qint64 index = 0; index < count; ++index) {
                requireVerifiedAccount(owner);
                const qint64 offset = index * publish::kPartSize;
                const qint64 length = qMin(byteLength - offset, publish::kPartSize);
                QCoro::Task<> sending = m_transport->uploadObjectRange(QString::fromLatin1(publish::kPartContentType),
                    file, offset, length, publish::partPath(stem, index));
                co_await sending;
                if (!self || m_released)
                    throw StateError(kClosedText);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // The flag is raised before the wait, so that the hashing can end early instead of
            // delaying the failure.
            stopHashing->store(true);
            QCoro::Task<> settling = settle(hashing);
            co_await settling;
            std::rethrow_exception(failure);
        }
        const publish::PartDigests digests = co_await hashing;
        QCoro::Task<std::optional<publish::FileStamp>> stamping
            = runOnWorker([file] { return publish::fileStampOf(file); });
        const std::optional<publish::FileStamp> after = co_await stamping;
        if (!self || m_released)
            throw StateError(kClosedText);
        // The uploads and the hashing read the file separately. An unchanged stamp ties both to
        // the same content; otherwise the digests might not describe what was sent, so the upload
        // ends without a manifest.
        if (!after || !(*after == digests.stamp))
            throw FileSystemException(QStringLiteral("Zorvel paketa ni bilo mogoče prebrati v celoti."), QString());
        for (qint64 index = 0; index < count; ++index) {
            const qint64 offset = index * publish::kPartSize;
            parts.push_back({ publish::partPath(stem, index), qMin(byteLength - offset, publish::kPartSize),
                digests.sha256[std::size_t(index)] });
        }
    }
    // The index is padded to four digits, so part 7 is `part-0007.bin`. The folder must outlive
    // the lambda.
    const auto partFileOf = [&folder](qint64 index) {
        return folder.path() + QStringLiteral("/part-%1.bin").arg(index, 4, 10, QLatin1Char('0'));
    };
    const auto cut = [file, byteLength](qint64 index, QString partFile) {
        const qint64 offset = index * publish::kPartSize;
        const qint64 length = qMin(byteLength - offset, publish::kPartSize);
        return runOnWorker(
            [file, offset, length, partFile] { return publish::cutPart(file, offset, length, partFile); });
    };
    // Holds the cut whose part is sent next. The first one starts before the loop; a round starts
    // its successor, if there is one, and hands it over at the end.
    std::optional<QCoro::Task<QString>> cutting;
    if (!fromRanges)
        cutting.emplace(cut(0, partFileOf(0)));
    for (qint64 index = 0; !fromRanges && index < count; ++index) {
        const QString digest = co_await *cutting;
        if (!self || m_released)
            throw StateError(kClosedText);
        // The owner is checked right before every upload.
        requireVerifiedAccount(owner);
        const QString partFile = partFileOf(index);
        const QString path = publish::partPath(stem, index);
        QCoro::Task<> sending
            = m_transport->uploadObject(QString::fromLatin1(publish::kPartContentType), partFile, path);
        // The next part is cut while this one uploads, so at most two parts are on disk.
        std::optional<QCoro::Task<QString>> next;
        if (index + 1 < count)
            next.emplace(cut(index + 1, partFileOf(index + 1)));
        std::exception_ptr failure;
        try {
            co_await sending;
            if (!self || m_released)
                throw StateError(kClosedText);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // The cut still writes into the folder: let it end before the folder goes.
            if (next) {
                QCoro::Task<> settling = settle(*next);
                co_await settling;
            }
            std::rethrow_exception(failure);
        }
        QFile::remove(partFile);
        parts.push_back({ path, qMin(byteLength - index * publish::kPartSize, publish::kPartSize), digest });
        if (next)
            cutting.emplace(std::move(*next));
    }

    const QString manifestFile = folder.path() + QStringLiteral("/manifest.json");
    const QByteArray manifest = publish::cloudManifest(byteLength, sha256, parts);
    QCoro::Task<> writing = runOnWorker([manifestFile, manifest] {
        QFile out(manifestFile);
        // A short write or a failed flush throws, so a truncated manifest is not uploaded.
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(manifest) != manifest.size()
            || !out.flush())
            throw FileSystemException(QStringLiteral("Cannot write the cloud manifest"), manifestFile);
    });
    co_await writing;
    if (!self || m_released)
        throw StateError(kClosedText);
    requireVerifiedAccount(owner);
    const QString path = stem + QStringLiteral("/manifest.json");
    QCoro::Task<> sending
        = m_transport->uploadObject(QString::fromLatin1(publish::kManifestContentType), manifestFile, path);
    co_await sending;
    co_return path;
}

// A project is archived as an item of itself: its id serves as both item id and project id.
QCoro::Task<> ViewerCloudService::setProjectArchived(ViewerCloudProject project, bool archived)
{
    const ViewerCloudAccount account = requireVerifiedAccount();
    if (project.latest.userId != account.id)
        throw FormatException(QStringLiteral("Izbrani projekt ne pripada prijavljenemu računu."));
    QCoro::Task<> setting = setArchiveItem(archived, project.projectId, project.projectId, QStringLiteral("project"));
    co_await setting;
}

QCoro::Task<> ViewerCloudService::setPhotoArchived(bool archived, QString captureId, QString projectId)
{
    requireVerifiedAccount();
    // setArchiveItem applies the same limits again, so a project, whose id is passed for both, has
    // to meet the stricter 100.
    publish::validateArchiveIdentifier(projectId, 100);
    publish::validateArchiveIdentifier(captureId, 160);
    QCoro::Task<> setting
        = setArchiveItem(archived, std::move(captureId), std::move(projectId), QStringLiteral("photo"));
    co_await setting;
}

// The flag is the presence of a row: archiving upserts it, restoring deletes it.
QCoro::Task<> ViewerCloudService::setArchiveItem(bool archived, QString itemId, QString projectId, QString itemType)
{
    requireVerifiedAccount();
    publish::validateArchiveIdentifier(projectId, 100);
    publish::validateArchiveIdentifier(itemId, 160);
    // The texts are moved into the call that is chosen and must not be read afterwards, which is
    // why the checks come first.
    QCoro::Task<> writing = archived
        ? m_transport->upsertArchiveRow(std::move(itemId), std::move(projectId), std::move(itemType))
        : m_transport->deleteArchiveRow(std::move(itemId), std::move(projectId), std::move(itemType));
    QPointer<ViewerCloudService> self(this);
    // The service may be gone after this; the row is written all the same, so that is not reported
    // as an error.
    co_await writing;
    // A library load that began before the flag changed may not show it: later callers start a new one.
    if (self)
        m_runningLibraryLoad.reset();
}
