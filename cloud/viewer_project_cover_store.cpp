/*
 * Keeps one cover picture per owner and project as a picture file plus a metadata file, and runs
 * the changes to them one at a time. A public call checks its arguments, then hands blocking file
 * work to a worker through a coroutine. Each change leaves its own gate in m_mutationChain and
 * waits on the gate it took out, so the chain of gates is the queue. A save puts the picture down
 * first, then the metadata that names it, and deletes superseded pictures last. A load starts from
 * the metadata, or its backup, and returns a picture once every check against it holds.
 */
#include "cloud/viewer_project_cover_store.h"

#include "cloud/viewer_cloud_preview_codec.h"
#include "contract/atomic_file_write.h"
#include "contract/file_system_exception.h"
#include "contract/json_reading.h"
#include "contract/private_folder.h"
#include "contract/viewer_path_policy.h"
#include "src/package/run_on_worker.h"
#include "src/package/sha256_digest.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <atomic>
#include <cerrno>
#include <coroutine>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Opens when its change has finished; the changes and loads waiting for it then go on.
struct ViewerProjectCoverStore::MutationGate
{
    // Neither field has a lock, so awaiting a gate and finishing it must happen on one thread.
    bool open = false;
    std::vector<std::coroutine_handle<>> waiters;

    // Resumes the waiters inside this call, in the order they began to wait.
    void finish()
    {
        // Set before anyone is resumed, so code that awaits this gate from now on passes straight
        // through instead of joining a list that nobody will walk again.
        open = true;
        // Moved to a local list because resumed code runs inside the loop below and must not be
        // able to change what the loop walks.
        std::vector<std::coroutine_handle<>> resumed = std::move(waiters);
        for (std::coroutine_handle<> waiter : resumed)
            waiter.resume();
    }

    struct Awaiter
    {
        // Shared, since the store's chain may have moved on to a newer gate while this one is
        // still awaited.
        std::shared_ptr<MutationGate> gate;
        bool await_ready() const noexcept { return gate->open; }
        void await_suspend(std::coroutine_handle<> waiter) { gate->waiters.push_back(waiter); }
        void await_resume() const noexcept { }
    };
};

namespace viewer_project_cover_files {

namespace {

using Json = nlohmann::ordered_json;

constexpr qint64 kMaxMetadataBytes = 16384;
// Both sizes are written into the metadata and demanded on load, so changing one makes covers
// stored earlier load as none.
constexpr int kCoverWidth = 720;
constexpr int kCoverHeight = 405;

std::atomic<quint64> g_temporaryCounter { 0 };

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

[[noreturn]] void failErrno(const QString &message, const QString &path, int error)
{
    throw FileSystemException(
        message + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)), path, error);
}

// Looks at the entry itself, not at what a link points to: a dangling symbolic link counts as
// present. A failed lstat of whatever cause counts as absent.
bool exists(const QString &path)
{
    struct stat info
    {
    };
    return ::lstat(native(path).constData(), &info) == 0;
}

// A symbolic link is refused even when it leads to a regular file, because lstat does not follow
// it.
bool isRegularFile(const QString &path)
{
    struct stat info
    {
    };
    return ::lstat(native(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

// A file that is already gone counts as deleted, so callers need not check first.
void removeIfExists(const QString &path)
{
    if (::unlink(native(path).constData()) != 0 && errno != ENOENT)
        failErrno(QStringLiteral("Cannot delete a project cover file"), path, errno);
}

// A new temporary file next to `target` holding `bytes`, flushed to disk.
QString writeTemporary(const QString &target, const QByteArray &bytes)
{
    const QString temporary = temporaryFor(target);
    if (const std::optional<FileWriteFailure> failure = writeNewFileDurably(temporary, bytes))
        failErrno(QStringLiteral("Cannot write a project cover file"), failure->path, failure->osErrorCode);
    return temporary;
}

void renameOrFail(const QString &from, const QString &to)
{
    if (::rename(native(from).constData(), native(to).constData()) != 0)
        failErrno(QStringLiteral("Cannot rename a project cover file"), to, errno);
}

// Replaces `target`, keeping the previous file as "<target>.bak" until the new one is in place.
void replaceFileAtomically(const QString &target, const QByteArray &bytes)
{
    const QString temporary = writeTemporary(target, bytes);
    const QString backup = target + QStringLiteral(".bak");
    try {
        removeIfExists(backup);
        // Between this rename and the next one nothing stands at `target`; for metadata, load()
        // then falls back to the ".bak" file.
        if (exists(target))
            renameOrFail(target, backup);
        if (::rename(native(temporary).constData(), native(target).constData()) != 0) {
            // Kept at once, because the calls below may overwrite errno before it is reported.
            const int error = errno;
            // Puts the previous file back when the new one could not take its place; the original
            // error is still thrown.
            if (!exists(target) && exists(backup))
                ::rename(native(backup).constData(), native(target).constData());
            failErrno(QStringLiteral("Cannot rename a project cover file"), target, error);
        }
        // The folder is synced while the backup still exists; if this throws, the backup stays.
        syncFolderEntries(QFileInfo(target).absolutePath());
        removeIfExists(backup);
    } catch (...) {
        ::unlink(native(temporary).constData());
        throw;
    }
    ::unlink(native(temporary).constData());
}

// Puts `bytes` at `target` only when nothing is there; a file that appeared meanwhile stays.
void writeNewFileAtomically(const QString &target, const QByteArray &bytes)
{
    const QString temporary = writeTemporary(target, bytes);
    // link() fails with EEXIST when the name is taken, where rename() would replace the file. On
    // success both names lead to the same file, so unlinking the temporary one leaves `target`
    // intact.
    const int linked = ::link(native(temporary).constData(), native(target).constData());
    // Read before the unlink below can change it.
    const int error = errno;
    ::unlink(native(temporary).constData());
    if (linked != 0 && error != EEXIST)
        failErrno(QStringLiteral("Cannot write a project cover file"), target, error);
    syncFolderEntries(QFileInfo(target).absolutePath());
}

// Regular files of the project's pictures and temporary files in the owner folder.
QStringList projectFiles(const CoverPaths &paths)
{
    QStringList files;
    QDirIterator it(paths.directory, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // The hyphen separates pictures from metadata: "<baseName>-<digest>.jpg" matches, while
    // "<baseName>.json" and its ".bak" do not.
    const QString prefix = paths.baseName + u'-';
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QFileInfo(path).fileName();
        if (isRegularFile(path) && name.startsWith(prefix)
            && (name.endsWith(QStringLiteral(".jpg")) || name.endsWith(QStringLiteral(".tmp"))))
            files.append(path);
    }
    return files;
}

// Gives no bytes when the file cannot be opened. Callers pass their limit plus one, so an
// oversized file shows by its length without being read whole.
QByteArray readUpTo(const QString &path, qint64 limit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(limit);
}

bool isSha256(const QString &text)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{64}")));
    return pattern.match(text).hasMatch();
}

std::optional<ViewerProjectCover> loadFrom(
    const QString &metadataFile, const CoverPaths &paths, const QString &ownerId, const QString &projectId)
{
    struct stat info
    {
    };
    if (::stat(native(metadataFile).constData(), &info) != 0 || !S_ISREG(info.st_mode)
        || info.st_size > kMaxMetadataBytes)
        return std::nullopt;
    // The size is checked again on the bytes read, since the file may have grown after the stat:
    // 16385 bytes read means it is over the limit.
    const QByteArray bytes = readUpTo(metadataFile, kMaxMetadataBytes + 1);
    if (bytes.size() > kMaxMetadataBytes)
        return std::nullopt;
    Json metadata;
    try {
        metadata = json_reading::parseBoundedJson(bytes, 8);
    } catch (const std::exception &) {
        // Unreadable JSON is treated as no cover, which lets load() try the backup.
        return std::nullopt;
    }
    if (!metadata.is_object())
        return std::nullopt;
    // None for a missing member and for one of another type; an empty optional equals no value, so
    // the comparisons below fail in both cases.
    const auto string = [&](const char *key) -> std::optional<QString> {
        const Json *value = json_reading::member(metadata, key);
        return value && value->is_string() ? std::optional(QString::fromStdString(value->get<std::string>()))
                                           : std::nullopt;
    };
    // Refuses unsigned values above 1u << 30, so 1073741824 passes and 1073741825 does not.
    // Without that bound a huge number could wrap to a negative one in qint64. Negative numbers
    // pass here and fail the comparisons below.
    const auto integer = [&](const char *key) -> std::optional<qint64> {
        const Json *value = json_reading::member(metadata, key);
        return value && value->is_number_integer() && !(value->is_number_unsigned() && value->get<quint64>() > 1u << 30)
            ? std::optional(value->get<qint64>())
            : std::nullopt;
    };
    for (const char *key : { "captureId", "jpegFile", "sha256", "savedAt" }) {
        const Json *value = json_reading::member(metadata, key);
        if (value && !value->is_string())
            return std::nullopt;
    }
    if (const Json *value = json_reading::member(metadata, "byteLength"); value && !integer("byteLength"))
        return std::nullopt;

    const std::optional<QString> captureId = string("captureId");
    const std::optional<QString> sha256 = string("sha256");
    const std::optional<qint64> byteLength = integer("byteLength");
    const std::optional<QString> savedAt = string("savedAt");
    // The ids inside must equal the ones asked for, so metadata copied under another project's
    // file name is refused.
    const bool valid = integer("schemaVersion") == 1 && string("ownerId") == ownerId && string("projectId") == projectId
        && captureId && isSafeId(*captureId) && sha256 && isSha256(*sha256) && byteLength && *byteLength >= 1
        && *byteLength <= kViewerPreviewMaxBytes && integer("width") == kCoverWidth && integer("height") == kCoverHeight
        && savedAt && Timestamp::parseIso8601(*savedAt).has_value();
    if (!valid)
        return std::nullopt;

    // The name is rebuilt from the hashed ids and the checked digest, and the stored one has to
    // equal it. The path opened below therefore holds no text taken freely from the metadata; a
    // "jpegFile" of "../x.jpg" ends the load.
    const QString jpegName = paths.baseName + u'-' + *sha256 + QStringLiteral(".jpg");
    if (string("jpegFile") != jpegName)
        return std::nullopt;
    const QString jpegPath = QDir(paths.directory).filePath(jpegName);
    if (!isRegularFile(jpegPath))
        return std::nullopt;
    const QByteArray jpeg = readUpTo(jpegPath, kViewerPreviewMaxBytes + 1);
    // The length is compared first, so the digest and the JPEG check run on pictures of the
    // declared size. A failed read gives 0 bytes, which cannot match a length of at least 1.
    if (jpeg.size() != *byteLength || Sha256Digest::ofBytes(jpeg) != *sha256
        || !viewer_preview_codec::isValidPreviewJpeg(jpeg))
        return std::nullopt;
    return ViewerProjectCover { *captureId, jpeg, *sha256 };
}

} // namespace

bool isSafeId(const QString &id)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9._-]{1,160}")));
    // "." and ".." consist of allowed characters and would pass the pattern, hence the separate
    // test. An empty id fails, as the pattern needs 1 to 160 characters.
    return id != u"." && id != u".." && pattern.match(id).hasMatch();
}

CoverPaths paths(const QString &rootDirectory, const QString &ownerId, const QString &projectId)
{
    const QString directory = QDir(rootDirectory).filePath(Sha256Digest::ofBytes(ownerId.toUtf8()));
    // The NUL keeps the two ids apart: without it "ab" with "c" and "a" with "bc" would give the
    // same name. An id accepted by isSafeId() cannot contain one.
    const QString baseName = Sha256Digest::ofBytes(ownerId.toUtf8() + QByteArray(1, '\0') + projectId.toUtf8());
    return { directory, baseName, QDir(directory).filePath(baseName + QStringLiteral(".json")) };
}

QString temporaryFor(const QString &target)
{
    // The counter tells apart names made in the same microsecond, also on different threads; the
    // first name of a process ends in "_1.tmp".
    return QStringLiteral("%1.%2_%3_%4.tmp")
        .arg(target)
        .arg(qint64(::getpid()))
        .arg(Timestamp::now().microsecondsSinceEpoch())
        .arg(g_temporaryCounter.fetch_add(1) + 1);
}

// Expects ids and a JPEG that the caller has checked; it does not check them itself.
ViewerProjectCover save(const QString &rootDirectory, const QString &captureId, const QByteArray &jpegBytes,
    const QString &ownerId, const QString &projectId, const Timestamp &savedAt)
{
    const CoverPaths where = paths(rootDirectory, ownerId, projectId);
    if (const int error = ensurePrivateFolder(native(where.directory)))
        failErrno(QStringLiteral("Cannot create the project cover folder"), where.directory, error);

    const QString digest = Sha256Digest::ofBytes(jpegBytes);
    const QString jpegName = where.baseName + u'-' + digest + QStringLiteral(".jpg");
    const QString jpegPath = QDir(where.directory).filePath(jpegName);
    // The name carries the digest, so saving the same picture again finds its file. It is
    // rewritten when its content no longer fits the digest or is no valid preview.
    if (exists(jpegPath)) {
        const QByteArray present = readUpTo(jpegPath, kViewerPreviewMaxBytes + 1);
        if (Sha256Digest::ofBytes(present) != digest || !viewer_preview_codec::isValidPreviewJpeg(present))
            replaceFileAtomically(jpegPath, jpegBytes);
    } else {
        writeNewFileAtomically(jpegPath, jpegBytes);
    }

    // loadFrom() demands these members with these types and values, so a change here needs the
    // same change there.
    const Json metadata { { "schemaVersion", 1 }, { "ownerId", ownerId.toStdString() },
        { "projectId", projectId.toStdString() }, { "captureId", captureId.toStdString() },
        { "jpegFile", jpegName.toStdString() }, { "byteLength", jpegBytes.size() }, { "sha256", digest.toStdString() },
        { "width", kCoverWidth }, { "height", kCoverHeight }, { "savedAt", savedAt.toIso8601Utc().toStdString() } };
    // The new cover takes effect here. Until then the old metadata still names the old picture,
    // which a save with another digest has not touched.
    replaceFileAtomically(where.metadataFile, QByteArray::fromStdString(metadata.dump() + "\n"));

    // Old pictures go last: deleted earlier, they would be missing for metadata that still names
    // them if the save stopped in between. Leftover temporary picture files go with them.
    for (const QString &file : projectFiles(where)) {
        if (QFileInfo(file).fileName() != jpegName)
            ::unlink(native(file).constData()); // best effort
    }
    return ViewerProjectCover { captureId, jpegBytes, digest };
}

std::optional<ViewerProjectCover> load(const QString &rootDirectory, const QString &ownerId, const QString &projectId)
{
    const CoverPaths where = paths(rootDirectory, ownerId, projectId);
    // The backup is held to the same checks as the main file, including the presence of its
    // picture.
    for (const QString &file : { where.metadataFile, where.metadataFile + QStringLiteral(".bak") }) {
        if (std::optional<ViewerProjectCover> cover = loadFrom(file, where, ownerId, projectId))
            return cover;
    }
    return std::nullopt;
}

void remove(const QString &rootDirectory, const QString &ownerId, const QString &projectId)
{
    const CoverPaths where = paths(rootDirectory, ownerId, projectId);
    // Without an owner folder there is nothing to delete, and the removal succeeds.
    if (!QFileInfo(where.directory).isDir())
        return;
    // Metadata and backup go before the pictures; once both are gone, load() finds nothing even if
    // the removal stops halfway.
    removeIfExists(where.metadataFile);
    removeIfExists(where.metadataFile + QStringLiteral(".bak"));
    for (const QString &file : projectFiles(where))
        removeIfExists(file);
    ::rmdir(native(where.directory).constData()); // only when empty; an error here is ignored
}

} // namespace viewer_project_cover_files

namespace {

namespace coverFiles = viewer_project_cover_files;
using Gate = ViewerProjectCoverStore::MutationGate;

void requireSafeId(const QString &id, const char *parameter)
{
    if (!coverFiles::isSafeId(id))
        throw ViewerProjectCoverArgumentError(QString::fromLatin1(parameter));
}

// Runs `work` on a worker after `previous` has opened, then opens `mine`, whatever the outcome.
template <typename Work, typename Result = std::invoke_result_t<Work>>
QCoro::Task<Result> queued(std::shared_ptr<Gate> previous, std::shared_ptr<Gate> mine, Work work)
{
    // Opens the gate from a destructor, so a change that throws also lets the next one start.
    // Declared before the wait, it covers every way out of the coroutine.
    struct Opener
    {
        std::shared_ptr<Gate> gate;
        ~Opener() { gate->finish(); }
    } opener { std::move(mine) };
    // Named: GCC 12 destroys some temporaries of a co_await expression twice.
    Gate::Awaiter waiting { std::move(previous) };
    co_await waiting;
    auto running = runOnWorker(std::move(work));
    co_return co_await running;
}

} // namespace

ViewerProjectCoverStore::ViewerProjectCoverStore()
    : ViewerProjectCoverStore(defaultStorageRootPath())
{
}

ViewerProjectCoverStore::ViewerProjectCoverStore(QString rootDirectory)
    : m_rootDirectory(std::move(rootDirectory))
    , m_mutationChain(std::make_shared<Gate>())
{
    // There is no earlier change to wait for, so the first save, load or removal must find an open
    // gate.
    m_mutationChain->open = true;
}

ViewerProjectCoverStore::~ViewerProjectCoverStore() = default;

QString ViewerProjectCoverStore::defaultStorageRootPath()
{
    return storageRootPathFor(viewerLocalAppDataRoot());
}

QString ViewerProjectCoverStore::storageRootPathFor(const QString &dataRoot)
{
    // Trimming decides whether the root is blank; a root that is not blank is used untrimmed.
    const QString root = dataRoot.trimmed().isEmpty() ? QDir::tempPath() : dataRoot;
    return QDir(root).filePath(QStringLiteral("Merovan/ZorvelViewer/project-covers-v1"));
}

QCoro::Task<ViewerProjectCover> ViewerProjectCoverStore::save(
    QString captureId, QByteArray jpegBytes, QString ownerId, QString projectId, std::optional<Timestamp> savedAt)
{
    // This function is not a coroutine itself, so these checks throw straight at the caller and
    // not through the returned task.
    requireSafeId(ownerId, "ownerId");
    requireSafeId(projectId, "projectId");
    requireSafeId(captureId, "captureId");
    if (!viewer_preview_codec::isValidPreviewJpeg(jpegBytes))
        throw FormatException(QStringLiteral("Project cover must be a valid 720 x 405 JPEG within the safe limit."));
    auto mine = std::make_shared<Gate>();
    // With saves A and B, A takes the open first gate and leaves its own, then B takes A's gate
    // and leaves B's. From here `mine` has to reach queued(): left unopened in the chain, it would
    // hold up all later changes and loads.
    auto previous = std::exchange(m_mutationChain, mine);
    // A missing time is filled in now, at the call, and not when the worker gets to the save. The
    // work holds copies and no pointer to the store.
    return queued(std::move(previous), std::move(mine),
        [root = m_rootDirectory, captureId, jpegBytes, ownerId, projectId, time = savedAt.value_or(Timestamp::now())] {
            return coverFiles::save(root, captureId, jpegBytes, ownerId, projectId, time);
        });
}

QCoro::Task<std::optional<ViewerProjectCover>> ViewerProjectCoverStore::load(QString ownerId, QString projectId)
{
    requireSafeId(ownerId, "ownerId");
    requireSafeId(projectId, "projectId");
    // Waits for the changes queued so far without holding back later ones.
    return [](std::shared_ptr<Gate> before, QString root, QString owner,
               QString project) -> QCoro::Task<std::optional<ViewerProjectCover>> {
        // The gate and the strings arrive as parameters because those live in the coroutine's
        // frame. Captures would belong to the lambda object, which is destroyed at the end of the
        // return statement while the coroutine may still be waiting.
        Gate::Awaiter waiting { std::move(before) };
        co_await waiting;
        auto reading = runOnWorker([root, owner, project] { return coverFiles::load(root, owner, project); });
        co_return co_await reading;
    }(m_mutationChain, m_rootDirectory, ownerId, projectId);
}

QCoro::Task<> ViewerProjectCoverStore::remove(QString ownerId, QString projectId)
{
    requireSafeId(ownerId, "ownerId");
    requireSafeId(projectId, "projectId");
    // Removals share the chain with saves, so a save asked for after a removal writes once the
    // deletion has ended, even if that failed.
    auto mine = std::make_shared<Gate>();
    auto previous = std::exchange(m_mutationChain, mine);
    return queued(std::move(previous), std::move(mine),
        [root = m_rootDirectory, ownerId, projectId] { coverFiles::remove(root, ownerId, projectId); });
}
