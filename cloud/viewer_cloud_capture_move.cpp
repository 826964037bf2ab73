/*
 * Moves captures between two cloud projects by uploading a prepared package for each and then
 * committing both in one server call. The steps run in a fixed order: check the identities, verify
 * both local files, upload them, verify them again, commit, and compare the reply with what was
 * sent. Objects are named by their content's digest, and one that already exists is accepted only
 * after its content is compared. An account check runs between the steps; a flag set just before
 * the commit turns its failure from "account required" into "outcome uncertain".
 */
#include "cloud/viewer_cloud_capture_move.h"

#include "cloud/supabase_viewer_cloud_transport.h"
#include "cloud/viewer_cloud_format_checks.h"
#include "cloud/viewer_cloud_package_writing.h"
#include "cloud/viewer_cloud_publish.h"
#include "contract/file_system_exception.h"
#include "contract/model_errors.h"
#include "contract/text_rules.h"
#include "src/errors/viewer_cloud_failures.h"
#include "src/errors/viewer_failures.h"
#include "src/package/owned_temporary_folder.h"
#include "src/package/run_on_worker.h"
#include "src/package/sha256_digest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

using nlohmann::ordered_json;
namespace publish = viewer_cloud_publish;

namespace {

using viewer_cloud_checks::kMaxCaptureIdLength;
using viewer_cloud_checks::kMaxProjectNameLength;
using viewer_cloud_checks::refuse;

constexpr int kMaxCaptureIds = 5000;
// The copy buffer of cutPart, so cutting a part needs about 1 MiB of memory however long the part
// is.
constexpr qint64 kBlockBytes = 1 << 20;

const char *const kInvalidIdentity = "Premik nima veljavne identitete projektov.";
const char *const kInvalidRevision = "Pripravljeni paket premika ni veljaven.";
const char *const kDifferentObject = "Obstoječi nespremenljivi objekt ima drugačne podatke.";

// A folder of the system's temporary folder, deleted with its content when it goes; one that a
// killed viewer left is removed by the next start.
class ScratchFolder
{
public:
    explicit ScratchFolder(const QString &prefix)
        : m_folder(OwnedTemporaryFolder::create(prefix))
    {
    }
    QString file(const QString &name) const { return m_folder->directory() + u'/' + name; }

private:
    // The folder lives as long as this pointer, so a ScratchFolder must stay in scope until the
    // last use of its files, awaits included.
    std::unique_ptr<OwnedTemporaryFolder> m_folder;
};

// Copies `length` bytes from `offset` of `file` into `partFile` (flushed to disk) and gives their
// SHA-256. Blocking.
QString cutPart(const QString &file, qint64 offset, qint64 length, const QString &partFile)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly) || !in.seek(offset))
        throw FileSystemException(QStringLiteral("Cannot read the move's package"), file);
    QFile out(partFile);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw FileSystemException(QStringLiteral("Cannot write a package part"), partFile);
    Sha256Digest digest;
    QByteArray block(kBlockBytes, Qt::Uninitialized);
    // Asks for no more than the part still lacks, so the copy ends at the part's end even when the
    // package goes on. A part of 2621440 bytes is read as 1048576, 1048576 and 524288.
    for (qint64 remaining = length; remaining > 0;) {
        const qint64 got = in.read(block.data(), std::min(remaining, kBlockBytes));
        if (got < 0)
            throw FileSystemException(QStringLiteral("Cannot read the move's package"), file);
        // The package ended before the part was full, so it is shorter than its revision says.
        // That is refused as invalid data, not reported as a read error.
        if (got == 0)
            refuse("Paket premika ni popoln.");
        digest.update(block.constData(), std::size_t(got));
        if (out.write(block.constData(), got) != got)
            throw FileSystemException(QStringLiteral("Cannot write a package part"), partFile);
        remaining -= got;
    }
    // flush only passes Qt's buffer to the system, and fsync then has it written to disk. A full
    // disk may show only here, so both results count.
    if (!out.flush() || ::fsync(out.handle()) != 0)
        throw FileSystemException(QStringLiteral("Cannot write a package part"), partFile);
    return digest.finishHex();
}

void writeFlushed(const QString &path, const QByteArray &bytes)
{
    // The conditions run from left to right and stop at the first failure; comparing the written
    // count with the size also catches a short write.
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size() || !out.flush()
        || ::fsync(out.handle()) != 0)
        throw FileSystemException(QStringLiteral("Cannot write the cloud manifest"), path);
}

QString captureMoveFileDigest(const QString &path)
{
    const std::optional<viewer_cloud_package::FileFacts> facts = viewer_cloud_package::measureFile(path);
    if (!facts)
        throw FileSystemException(QStringLiteral("Cannot read the move's package"), path);
    return facts->sha256;
}

// Takes the revision by value, since a coroutine's reference parameter could dangle after the
// first suspension. The cheap checks of length and digest form come before the hashing on a
// worker; a length of 0 is refused.
QCoro::Task<> verifyRevision(ViewerCloudCaptureMoveRevision revision)
{
    static const QRegularExpression digest(QStringLiteral("^[a-f0-9]{64}$"));
    if (revision.byteLength < 1 || revision.byteLength > publish::kMaxRevisionBytes
        || !digest.match(revision.sha256).hasMatch())
        refuse(kInvalidRevision);
    QCoro::Task<bool> checking = runOnWorker(
        [revision] { return publish::fileMatches(revision.file, revision.byteLength, revision.sha256); });
    if (!co_await checking)
        refuse(kInvalidRevision);
}

// Builds one project's half of the commit. checkCommitted reads the same keys back from this
// object, so a key renamed here must be renamed there. The package's digest serves as the revision
// key too.
ordered_json side(const QString &projectId, const QString &projectName, const QString &storagePath,
    const ViewerCloudCaptureMoveRevision &revision, const std::optional<QString> &expectedRevisionKey)
{
    ordered_json value = ordered_json::object();
    value["project_id"] = projectId.toStdString();
    value["project_name"] = projectName.toStdString();
    value["storage_path"] = storagePath.toStdString();
    value["revision_key"] = revision.sha256.toStdString();
    value["byte_length"] = revision.byteLength;
    value["sha256"] = revision.sha256.toStdString();
    value["project_updated_at"] = revision.projectUpdatedAt.toIso8601Utc().toStdString();
    // The head revision the caller saw, which the commit is to replace; null when the project is
    // new and has none.
    value["expected_revision_key"] = expectedRevisionKey ? ordered_json(expectedRevisionKey->toStdString()) : nullptr;
    return value;
}

// What one call tracks of its account; the account stream only sets `changed`.
struct AccountTrack
{
    QString accountId;
    // Never reset within a call, so signing out and back in to the same account between two checks
    // still stops the move.
    bool changed = false;
    // From the moment this is set, the server may have carried out the move, and an account
    // failure can no longer mean that nothing happened.
    bool dispatched = false;
};

// Disconnects the account stream when the call ends, whatever the outcome.
struct Subscription
{
    QMetaObject::Connection connection;
    // Runs when the coroutine leaves by an exception too, so no handler stays behind on the
    // transport.
    ~Subscription() { QObject::disconnect(connection); }
};

} // namespace

namespace viewer_cloud_capture_move {

// Gathers the rules in one flag, so a breach of whichever rule gives the same refusal. It looks
// only at the request and the account id; the package files are checked by verifyRevision.
void requireIdentity(const ViewerCloudCaptureMoveRequest &request, const QString &accountId)
{
    // A lower-case UUID of version 1 to 5 with variant digit 8, 9, a or b; upper-case digits are
    // refused.
    static const QRegularExpression requestPattern(
        QStringLiteral("^[a-f0-9]{8}-[a-f0-9]{4}-[1-5][a-f0-9]{3}-[89ab][a-f0-9]{3}-[a-f0-9]{12}$"));
    static const QRegularExpression projectPattern(QStringLiteral("^[A-Za-z0-9._-]{1,100}$"));
    const ViewerCloudProject &source = request.sourceProject;
    // The id becomes a segment of the storage path in upload. The pattern admits no slash, but it
    // would pass "." and "..", which are therefore refused separately.
    const auto validProjectId = [](const QString &id) {
        return projectPattern.match(id).hasMatch() && id != u"." && id != u"..";
    };
    const QString targetName = trimmedText(request.targetProjectName);
    const QString sourceName = trimmedText(source.projectName);
    // Names are measured after trimming, the form in which they are sent. The last condition
    // demands a package that differs from the source's current head, since a move has to change
    // the source.
    bool valid = requestPattern.match(request.requestId).hasMatch() && source.latest.userId == accountId
        && source.latest.projectId == source.projectId && source.projectId != request.targetProjectId
        && validProjectId(source.projectId) && validProjectId(request.targetProjectId) && !targetName.isEmpty()
        && targetName.size() <= kMaxProjectNameLength && !sourceName.isEmpty()
        && sourceName.size() <= kMaxProjectNameLength && !request.captureIds.isEmpty()
        && request.captureIds.size() <= kMaxCaptureIds
        && request.sourceRevision.sha256 != source.latest.revisionKey;
    // An existing target must meet the same rules of owner, id and changed content as the source.
    // Without one the target is a new project.
    if (const std::optional<ViewerCloudProject> &target = request.targetProject) {
        valid = valid && target->latest.userId == accountId && target->projectId == request.targetProjectId
            && target->latest.projectId == request.targetProjectId
            && request.targetRevision.sha256 != target->latest.revisionKey;
    }
    for (const QString &id : request.captureIds) {
        if (!valid)
            break;
        valid = !id.isEmpty() && id.size() <= kMaxCaptureIdLength && !containsControlCharacter(id);
    }
    if (!valid)
        refuse(kInvalidIdentity);
}

// Tells whether sending the same commit again is worthwhile. Of server errors, those with a
// three-digit code starting with 2 or 5 count: "503" does, while "404", "40001" and a missing code
// do not.
bool isTransientCommitError(const std::exception_ptr &error)
{
    static const QRegularExpression serverCode(QStringLiteral("^[25][0-9]{2}$"));
    try {
        // Rethrowing is how a stored exception is sorted by type. The pointer must not be null, so
        // the caller tests it first.
        std::rethrow_exception(error);
    } catch (const ViewerNetworkException &) {
        return true;
    } catch (const ViewerTimeoutException &) {
        return true;
    } catch (const PostgrestException &failure) {
        return failure.code() && serverCode.match(*failure.code()).hasMatch();
    } catch (...) {
        return false;
    }
}

bool isHeadConflict(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const PostgrestException &failure) {
        // The code alone is not enough: 40001 is PostgreSQL's general serialization failure, so
        // the message must also name the source or target head.
        return failure.code() == QStringLiteral("40001")
            && (failure.message() == u"zorvel_capture_move_head_conflict:source"
                || failure.message() == u"zorvel_capture_move_head_conflict:target");
    } catch (...) {
        return false;
    }
}

void checkCommitted(const ViewerCloudBackup &committed, const ordered_json &side)
{
    const auto text = [&](const char *key) { return QString::fromStdString(side.at(key).get<std::string>()); };
    // The time is parsed back from the text that was sent, not taken from the request, so
    // precision lost in writing it out does not count as a difference.
    const std::optional<Timestamp> updatedAt = Timestamp::parseIso8601(text("project_updated_at"));
    if (committed.projectId != text("project_id") || committed.projectName != text("project_name")
        || committed.storagePath != text("storage_path") || committed.revisionKey != text("revision_key")
        || committed.byteLength != side.at("byte_length").get<qint64>() || !updatedAt
        || committed.projectUpdatedAt != *updatedAt)
        refuse("Potrjena revizija ne ustreza pripravljenemu premiku.");
}

} // namespace viewer_cloud_capture_move

SupabaseViewerCloudTransport &ViewerAtomicCaptureMovePublisher::transport() const
{
    // Fetched anew at each use, because the transport may be gone after an await; that then ends
    // in an exception and not in a null dereference.
    if (!m_transport)
        throw ViewerAccountRequiredException();
    return *m_transport;
}

QCoro::Task<ViewerCloudCaptureMoveResult> ViewerAtomicCaptureMovePublisher::publishCaptureMove(
    ViewerCloudCaptureMoveRequest request)
{
    namespace move = viewer_cloud_capture_move;
    // The whole call is bound to this account: the paths, the later checks and the reading of the
    // reply use its id.
    const ViewerCloudAccount account = m_guard(std::nullopt);
    // Shared by the stream's handler and the check below. Both hold the pointer by value, so
    // neither refers into this coroutine's frame.
    const auto track = std::make_shared<AccountTrack>();
    track->accountId = account.id;
    Subscription subscription;
    subscription.connection = QObject::connect(&transport(), &SupabaseViewerCloudTransport::accountChanged,
        &transport(), [track](const std::optional<ViewerCloudAccount> &current) {
            // A sign-out, another account or a lost verification counts as a change; news of the
            // same verified account does not.
            if (!current || current->id != track->accountId || !current->isVerified())
                track->changed = true;
        });
    const QPointer<SupabaseViewerCloudTransport> transportGuard = m_transport;
    const AccountGuard guard = m_guard;
    // Compares the guard's account and the transport's own with the one the call began with, and
    // the flag adds changes that came and went between two checks. It captures copies only,
    // because upload and put keep it by value across their awaits.
    const Check requireSameOwner = [track, transportGuard, guard] {
        bool same = false;
        try {
            const ViewerCloudAccount current = guard(std::nullopt);
            const std::optional<ViewerCloudAccount> held
                = transportGuard ? transportGuard->account() : std::optional<ViewerCloudAccount>();
            same = current.isVerified() && current.id == track->accountId && held && held->id == track->accountId
                && held->isVerified() && !track->changed;
        } catch (const ViewerAccountRequiredException &) {
            same = false;
        }
        if (same)
            return;
        // After the commit has been sent, an account change leaves open whether the server applied
        // it, so the caller must not be told that nothing happened.
        if (track->dispatched)
            throw ViewerCloudCaptureMoveUncertainException();
        throw ViewerAccountRequiredException();
    };
    // The guard and the transport may disagree from the start; this finds out before files are
    // hashed or sent.
    requireSameOwner();
    move::requireIdentity(request, account.id);

    // Both packages are verified before the first upload, so a bad target package does not leave a
    // needless source upload behind.
    QCoro::Task<> verifyingSource = verifyRevision(request.sourceRevision);
    co_await verifyingSource;
    QCoro::Task<> verifyingTarget = verifyRevision(request.targetRevision);
    co_await verifyingTarget;
    requireSameOwner();

    // `request` is this coroutine's own copy, so the reference stays valid across the awaits.
    const ViewerCloudProject &source = request.sourceProject;
    QCoro::Task<QString> uploadingSource
        = upload(account.id, source.projectId, requireSameOwner, request.sourceRevision);
    const QString sourcePath = co_await uploadingSource;
    QCoro::Task<QString> uploadingTarget
        = upload(account.id, request.targetProjectId, requireSameOwner, request.targetRevision);
    const QString targetPath = co_await uploadingTarget;

    // The files must not have changed while they were uploaded.
    QCoro::Task<> recheckingSource = verifyRevision(request.sourceRevision);
    co_await recheckingSource;
    QCoro::Task<> recheckingTarget = verifyRevision(request.targetRevision);
    co_await recheckingTarget;
    requireSameOwner();

    QStringList captureIds(request.captureIds.cbegin(), request.captureIds.cend());
    // Sorting makes the parameters depend on the set of ids and not on the order in which they
    // were chosen.
    std::sort(captureIds.begin(), captureIds.end());
    ordered_json ids = ordered_json::array();
    for (const QString &id : captureIds)
        ids.push_back(id.toStdString());
    const std::optional<QString> targetHead = request.targetProject
        ? std::optional<QString>(request.targetProject->latest.revisionKey)
        : std::nullopt;
    const ordered_json sourceSide = side(source.projectId, trimmedText(source.projectName), sourcePath,
        request.sourceRevision, source.latest.revisionKey);
    const ordered_json targetSide = side(request.targetProjectId, trimmedText(request.targetProjectName), targetPath,
        request.targetRevision, targetHead);
    ordered_json parameters = ordered_json::object();
    parameters["p_request_id"] = request.requestId.toStdString();
    parameters["p_source"] = sourceSide;
    parameters["p_target"] = targetSide;
    parameters["p_capture_ids"] = std::move(ids);

    // Set before the call and not after it: once the call has begun, an exception no longer proves
    // that nothing was committed.
    track->dispatched = true;
    ordered_json reply;
    // C++ does not allow co_await inside a catch handler, so the error is kept and the second
    // attempt is made after it.
    std::exception_ptr failure;
    try {
        QCoro::Task<ordered_json> committing = transport().commitCaptureMove(parameters);
        reply = co_await committing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && move::isTransientCommitError(failure)) {
        // The flag is already set, so an account that changed during the first attempt ends here
        // as uncertain and nothing is sent again.
        requireSameOwner();
        try {
            // One more attempt with the very same parameters, request id included.
            QCoro::Task<ordered_json> again = transport().commitCaptureMove(parameters);
            reply = co_await again;
        } catch (...) {
            // Even a head conflict is uncertain here: the first attempt may have gone through
            // unheard and moved the heads itself.
            throw ViewerCloudCaptureMoveUncertainException();
        }
    } else if (failure && move::isHeadConflict(failure)) {
        // Reported as a definite conflict only on the first attempt, when no earlier commit of
        // this call could have caused it.
        throw ViewerCloudCaptureMoveConflictException();
    } else if (failure) {
        std::rethrow_exception(failure);
    }
    requireSameOwner();

    const auto requestId = reply.find("request_id");
    const auto sourceRow = reply.find("source_revision");
    const auto targetRow = reply.find("target_revision");
    // The server has answered, so the move may be done. A reply without the right request id or
    // the two rows is therefore uncertain, not failed.
    if (requestId == reply.end() || !requestId->is_string()
        || QString::fromStdString(requestId->get<std::string>()) != request.requestId || sourceRow == reply.end()
        || !sourceRow->is_object() || targetRow == reply.end() || !targetRow->is_object())
        throw ViewerCloudCaptureMoveUncertainException();
    // Reading the rows can throw FormatException or TypeError; both become uncertain, because the
    // commit has already been answered.
    try {
        ViewerCloudCaptureMoveResult result {
            .sourceRevision = ViewerCloudBackup::fromJson(*sourceRow, account.id),
            .targetRevision = ViewerCloudBackup::fromJson(*targetRow, account.id),
        };
        move::checkCommitted(result.sourceRevision, sourceSide);
        move::checkCommitted(result.targetRevision, targetSide);
        co_return result;
    } catch (const FormatException &) {
        throw ViewerCloudCaptureMoveUncertainException();
    } catch (const TypeError &) {
        throw ViewerCloudCaptureMoveUncertainException();
    }
}

// Gives the path that the commit names: the package itself when it fits in one part, else a
// manifest that lists its parts. The manifest is uploaded last, so the parts it names are already
// stored.
QCoro::Task<QString> ViewerAtomicCaptureMovePublisher::upload(
    QString ownerId, QString projectId, Check check, ViewerCloudCaptureMoveRevision revision)
{
    // With the digest in the path, the same package leads to the same objects again, and put can
    // accept those left by an earlier attempt.
    const QString stem = ownerId + u'/' + projectId + u'/' + revision.sha256;
    if (revision.byteLength <= publish::kPartSize) {
        const QString path = stem + QStringLiteral(".zorvel");
        QCoro::Task<> putting = put(QString::fromLatin1(publish::kPackageContentType), revision.file, path, check);
        co_await putting;
        co_return path;
    }

    const ScratchFolder folder(QStringLiteral("zorvel-viewer-capture-move-"));
    std::vector<publish::UploadedPart> parts;
    qint64 offset = 0;
    // If the part size were 50, a package of 120 bytes would give offsets 0, 50 and 100 with
    // lengths 50, 50 and 20, cut into part-0000.bin, part-0001.bin and part-0002.bin.
    for (qint64 index = 0; offset < revision.byteLength; ++index) {
        // Stops before another part is cut to disk when the account has changed.
        check();
        const qint64 length = std::min(revision.byteLength - offset, publish::kPartSize);
        const QString partFile = folder.file(QStringLiteral("part-%1.bin").arg(index, 4, 10, QLatin1Char('0')));
        const QString file = revision.file;
        QCoro::Task<QString> cutting
            = runOnWorker([file, offset, length, partFile] { return cutPart(file, offset, length, partFile); });
        const QString digest = co_await cutting;
        const QString path = publish::partPath(stem, index);
        QCoro::Task<> putting = put(QString::fromLatin1(publish::kPartContentType), partFile, path, check);
        co_await putting;
        // Kept in index order, with the digest computed while cutting, so the manifest needs no
        // second reading of the package.
        parts.push_back({ path, length, digest });
        // Removed once stored, so the scratch folder need not hold a second copy of the whole
        // package.
        QFile::remove(partFile);
        offset += length;
    }
    const QString manifestFile = folder.file(QStringLiteral("manifest.json"));
    const QByteArray manifest = publish::cloudManifest(revision.byteLength, revision.sha256, parts);
    QCoro::Task<> writing = runOnWorker([manifestFile, manifest] { writeFlushed(manifestFile, manifest); });
    co_await writing;
    const QString path = stem + QStringLiteral("/manifest.json");
    QCoro::Task<> putting = put(QString::fromLatin1(publish::kManifestContentType), manifestFile, path, check);
    co_await putting;
    co_return path;
}

// Returns normally only when the path holds the file's bytes, whether created now or found there
// and compared. `check` runs again after the awaits, since the account can change while this is
// suspended.
QCoro::Task<> ViewerAtomicCaptureMovePublisher::put(QString contentType, QString file, QString path, Check check)
{
    check();
    QCoro::Task<bool> creating = transport().createImmutableObject(contentType, file, path);
    const bool created = co_await creating;
    check();
    if (created)
        co_return;

    // The object exists: it must hold these very bytes.
    const qint64 length = QFileInfo(file).size();
    const ScratchFolder folder(QStringLiteral("zorvel-viewer-capture-check-"));
    // Declared after the folder, so it is destroyed, and with that closed, before the folder is
    // deleted.
    QFile existing(folder.file(QStringLiteral("existing.bin")));
    if (!existing.open(QIODevice::WriteOnly))
        throw FileSystemException(QStringLiteral("Cannot write the downloaded object"), existing.fileName());
    ViewerCloudDownloadResult downloaded;
    std::exception_ptr failure;
    try {
        QCoro::Task<ViewerCloudDownloadResult> downloading = transport().downloadPackageObject(path, length, existing);
        downloaded = co_await downloading;
    } catch (...) {
        failure = std::current_exception();
    }
    // A download stopped by a sign-out is the account's failure.
    check();
    if (failure) {
        try {
            // Only FormatException is turned into the refusal; other failures leave through this
            // rethrow unchanged.
            std::rethrow_exception(failure);
        } catch (const FormatException &) {
            // More bytes than the local file has.
            refuse(kDifferentObject);
        }
    }
    // A shorter object is refused here, which spares hashing the local file.
    if (downloaded.byteLength != length)
        refuse(kDifferentObject);
    if (!existing.flush())
        throw FileSystemException(QStringLiteral("Cannot write the downloaded object"), existing.fileName());
    existing.close();
    // Equal length does not prove equal content, so the local file is hashed too, on a worker, and
    // compared with the digest reported for the download.
    QCoro::Task<QString> hashing = runOnWorker([file] { return captureMoveFileDigest(file); });
    const QString localDigest = co_await hashing;
    check();
    if (downloaded.sha256 != localDigest)
        refuse(kDifferentObject);
}
