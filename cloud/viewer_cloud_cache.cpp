/*
 * Puts cache files in place whole by writing a temporary neighbour and renaming it over the
 * target, and checks files against a recorded length and SHA-256. The asynchronous calls queue a
 * write behind the last one for the same path key, then hand copies of the inputs to the blocking
 * functions on a worker. The queue is a process-wide table without a lock, so it relies on its
 * callers staying on one thread. The blocking functions throw FileSystemException with the
 * system's error number; the verification coroutine turns that into false.
 */
#include "cloud/viewer_cloud_cache.h"

#include "cloud/viewer_cloud_records.h"
#include "cloud/viewer_cloud_row_reading.h"
#include "contract/atomic_file_write.h"
#include "contract/file_system_exception.h"
#include "contract/model_errors.h"
#include "contract/private_folder.h"
#include "contract/viewer_path_policy.h"
#include "contract/viewer_progress_relay.h"
#include "src/package/run_on_worker.h"
#include "src/package/sha256_digest.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPromise>
#include <QStringDecoder>
#include <qcorofuture.h>

#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace viewer_cloud_cache_files {

namespace {

// Also the step in which hasLengthAndDigest reports progress: a file of 150000 bytes reports
// 65536, 131072 and 150000.
constexpr qint64 kReadChunk = 1 << 16;

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// The error comes in as a number because a close or other cleanup may overwrite errno; callers
// with cleanup to do save it first.
[[noreturn]] void failErrno(const QString &message, const QString &path, int error)
{
    throw FileSystemException(
        message + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)), path, error);
}

// Opens a regular file for reading; a FIFO or a device in its place is refused without blocking.
int openRegular(const QString &path, struct stat &status)
{
    // Without O_NONBLOCK, opening a FIFO for reading would wait until somebody opens it for
    // writing.
    const int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        failErrno(QStringLiteral("Cannot open a cloud cache file"), path, errno);
    // The check is made on the open descriptor, not on the path, so it holds for the file that is
    // then read even when the path is replaced meanwhile.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        const int error = S_ISREG(status.st_mode) ? errno : EINVAL;
        ::close(fd);
        failErrno(QStringLiteral("Cannot read a cloud cache file"), path, error);
    }
    return fd;
}

// Reads up to `size` bytes; fewer only at the end of the file.
qint64 readSome(int fd, char *data, qint64 size, const QString &path)
{
    qint64 filled = 0;
    // read may give fewer bytes than asked for, so the loop goes on until the buffer is full or
    // read gives 0. A call interrupted by a signal is repeated.
    while (filled < size) {
        const ssize_t count = ::read(fd, data + filled, std::size_t(size - filled));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            // Saved before close can change it. The descriptor is closed here on failure, so
            // callers close it only after a normal return.
            const int error = errno;
            ::close(fd);
            failErrno(QStringLiteral("Cannot read a cloud cache file"), path, error);
        }
        if (count == 0)
            break;
        filled += count;
    }
    return filled;
}

// A new temporary file for `target` holding `bytes`, flushed to disk when durable.
QString writeTemporary(const QString &target, const QByteArray &bytes, viewer_cloud_cache::Flush flush)
{
    // The temporary name lies in the target's own folder, because rename cannot cross file
    // systems.
    const QString temporary = viewer_cloud_cache::atomicCacheTemporary(target);
    const std::optional<FileWriteFailure> failure = flush == viewer_cloud_cache::Flush::durable
        ? writeNewFileDurably(temporary, bytes)
        : writeNewFile(temporary, bytes);
    if (failure)
        failErrno(QStringLiteral("Cannot write a cloud cache file"), failure->path, failure->osErrorCode);
    return temporary;
}

// `targetHoldsContent` is asked only after a failed rename. The temporary name is unlinked on
// success and on failure alike; after a successful rename it no longer exists and the unlink has
// no effect.
void replace(const QString &target, const QByteArray &bytes, const std::function<bool()> &targetHoldsContent,
    viewer_cloud_cache::Flush flush)
{
    ensureFolder(QFileInfo(target).absolutePath());
    const QString temporary = writeTemporary(target, bytes, flush);
    try {
        if (::rename(native(temporary).constData(), native(target).constData()) != 0) {
            const int error = errno;
            bool same = false;
            try {
                // A target that cannot be read counts as different, so the caller hears of the
                // rename's error and not of this second one.
                same = targetHoldsContent();
            } catch (const FileSystemException &) {
            }
            if (!same)
                failErrno(QStringLiteral("Cannot rename a cloud cache file"), target, error);
        }
        // The new name is an entry of the folder, so the folder is flushed after the rename;
        // flushing the file alone would not make the rename last through a crash.
        if (flush == viewer_cloud_cache::Flush::durable)
            syncFolderEntries(QFileInfo(target).absolutePath());
    } catch (...) {
        deleteBestEffort(temporary);
        throw;
    }
    deleteBestEffort(temporary);
}

} // namespace

void ensureFolder(const QString &folder)
{
    const int error = ensurePrivateFolder(native(folder));
    if (error != 0)
        failErrno(QStringLiteral("Cannot create a cloud cache folder"), folder, error);
}

void writeAtomically(const QString &target, const QByteArray &bytes, viewer_cloud_cache::Flush flush)
{
    const qint64 length = bytes.size();
    // The digest is computed inside the lambda, so a write whose rename succeeds never pays for
    // it.
    replace(
        target, bytes, [&] { return hasLengthAndDigest(target, length, Sha256Digest::ofBytes(bytes)); }, flush);
}

void writeTextAtomically(const QString &target, const QString &text, viewer_cloud_cache::Flush flush)
{
    const QByteArray bytes = text.toUtf8();
    replace(target, bytes, [&] {
        // readHead gives up to one byte more than asked, so a longer target that merely begins
        // with this text compares as different.
        const QByteArray stored = readHead(target, bytes.size());
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString storedText = decoder.decode(stored);
        return !decoder.hasError() && storedText == text;
    }, flush);
}

void deleteBestEffort(const QString &file) noexcept
{
    // Converting the path allocates memory and may throw; letting that out of a noexcept function
    // would end the process.
    try {
        ::unlink(native(file).constData());
    } catch (...) {
    }
}

bool hasLengthAndDigest(
    const QString &path, qint64 byteLength, const QString &sha256, const std::function<void(qint64)> &afterChunk)
{
    struct stat status
    {
    };
    const int fd = openRegular(path, status);
    // A wrong length settles the answer without hashing.
    if (status.st_size != byteLength) {
        ::close(fd);
        return false;
    }
    Sha256Digest digest;
    QByteArray chunk(kReadChunk, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 count = readSome(fd, chunk.data(), chunk.size(), path);
        if (count == 0)
            break;
        total += count;
        // The file may grow after its size was taken. Stopping here bounds the reading, and the
        // total then differs from `byteLength`, which gives false.
        if (total > byteLength)
            break;
        digest.update(chunk.constData(), std::size_t(count));
        if (afterChunk)
            afterChunk(total);
    }
    ::close(fd);
    // A file that shrank meanwhile fails on the total. The digests are compared as text, so
    // `sha256` must be spelled the way finishHex spells it.
    return total == byteLength && digest.finishHex() == sha256;
}

QByteArray readHead(const QString &path, qint64 limit)
{
    struct stat status
    {
    };
    const int fd = openRegular(path, status);
    // The extra byte shows the caller that a file exceeds the limit. With a limit of 100, a
    // 40-byte file gives its 40 bytes and a 500-byte file gives 101.
    QByteArray bytes(std::min<qint64>(limit + 1, std::max<qint64>(status.st_size, 0) + 1), Qt::Uninitialized);
    const qint64 filled = readSome(fd, bytes.data(), bytes.size(), path);
    ::close(fd);
    bytes.truncate(filled);
    return bytes;
}

} // namespace viewer_cloud_cache_files

namespace viewer_cloud_cache {

namespace files = viewer_cloud_cache_files;

namespace {

// The last write queued for one path; `id` tells whether an entry is still a given write's own.
struct QueuedWrite
{
    quint64 id = 0;
    QFuture<void> finished;
};

QHash<QString, QueuedWrite> &atomicCacheWrites()
{
    static QHash<QString, QueuedWrite> writes;
    return writes;
}

// Raised before use, so the first write gets 1 and 0 stays the id of an empty entry.
quint64 g_nextWriteId = 0;

} // namespace

QString defaultCacheDirectory()
{
    const QString root = viewerLocalAppDataRoot();
    if (root.isEmpty())
        return {};
    return root + QStringLiteral("/Zorvel Viewer/zorvel_cloud_cache");
}

QString accountDirectory(const QString &root, const QString &accountId)
{
    if (!cloud_rows::isUuid(accountId))
        throw StateError(QStringLiteral("Cloud account id cannot name a cache folder."));
    if (root.isEmpty())
        throw StateError(QStringLiteral("Cloud cache folder is not known."));
    return QDir::cleanPath(root) + QLatin1Char('/') + accountId;
}

QString atomicCacheTemporary(const QString &target)
{
    std::array<unsigned char, 16> random {};
    if (RAND_bytes(random.data(), int(random.size())) != 1)
        throw StateError(QStringLiteral("Secure random bytes are not available."));
    const QByteArray hex = QByteArray(reinterpret_cast<const char *>(random.data()), qsizetype(random.size())).toHex();
    return target + QStringLiteral(".partial.") + QString::number(QCoreApplication::applicationPid()) + QLatin1Char('.')
        + QString::fromLatin1(hex);
}

QCoro::Task<> serializeAtomicCacheWrite(QString file, std::function<QCoro::Task<>()> job)
{
    // Paths that differ only in case share one queue: they may name the same file, and where they
    // do not, the writes merely wait for each other.
    const QString key = viewerPathKey(QFileInfo(file).absoluteFilePath()).toLower();
    // Finished (or cancelled, should this coroutine be destroyed) when this write is over.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    const quint64 id = ++g_nextWriteId;
    QHash<QString, QueuedWrite> &writes = atomicCacheWrites();
    // Read before the insert below replaces it. Nothing suspends in between, so writes form a
    // chain: while A runs, B waits for A and C waits for B.
    QFuture<void> previous = writes.value(key).finished;
    writes.insert(key, QueuedWrite { id, promise->future() });

    std::exception_ptr failure;
    try {
        // With no entry for the key the future is default-constructed and not valid, so there is
        // nothing to wait for.
        if (previous.isValid() && !previous.isFinished())
            co_await previous;
        QCoro::Task<> running = job();
        co_await running;
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached after a failed job too, since the exception was kept; otherwise the writes behind
    // this one would wait on.
    promise->finish();
    const auto entry = writes.constFind(key);
    // A later write may have put its own entry under this key. Erasing that one would let the next
    // write start beside it.
    if (entry != writes.constEnd() && entry->id == id)
        writes.erase(entry);
    if (failure)
        std::rethrow_exception(failure);
}

// Awaited expressions below name their tasks: GCC 12 destroys some temporaries of a co_await
// expression twice.

QCoro::Task<> writeBytesAtomically(QString file, QByteArray bytes, Flush flush)
{
    // The job keeps its own copy of the path, because `file` itself is moved into the queue call.
    std::function<QCoro::Task<>()> job = [file, bytes, flush] {
        return runOnWorker([file, bytes, flush] { files::writeAtomically(file, bytes, flush); });
    };
    return serializeAtomicCacheWrite(std::move(file), std::move(job));
}

QCoro::Task<> writeStringAtomically(QString file, QString text, Flush flush)
{
    std::function<QCoro::Task<>()> job = [file, text, flush] {
        return runOnWorker([file, text, flush] { files::writeTextAtomically(file, text, flush); });
    };
    return serializeAtomicCacheWrite(std::move(file), std::move(job));
}

QCoro::Task<> deleteFileBestEffort(QString file)
{
    return runOnWorker([file] { files::deleteBestEffort(file); });
}

QCoro::Task<bool> isVerifiedPath(QString path, qint64 byteLength, QString sha256, std::function<void(qint64)> onProgress)
{
    const QFileInfo info(path);
    // Answers the cheap cases without a worker. The worker compares the length again on the file
    // it opened, as the file may change in between.
    if (!info.isFile() || info.size() != byteLength)
        co_return false;
    // The worker notes how far it is; the UI thread hears what is new through the relay, and the last
    // count when the check ends, nothing after that.
    std::shared_ptr<ViewerProgressRelay> relay;
    std::function<void(qint64)> afterChunk;
    if (onProgress) {
        relay = ViewerProgressRelay::create(std::move(onProgress));
        afterChunk = [relay](qint64 hashed) { relay->reach(hashed); };
    }
    bool verified = false;
    try {
        QCoro::Task<bool> checking = runOnWorker([path, byteLength, sha256, afterChunk] {
            return files::hasLengthAndDigest(path, byteLength, sha256, afterChunk);
        });
        verified = co_await checking;
    } catch (const FileSystemException &) {
        verified = false;
    }
    if (relay) {
        relay->flush();
        relay->close();
    }
    co_return verified;
}

QCoro::Task<bool> isVerifiedFile(QString file, const ViewerCloudBackup &revision)
{
    // Not a coroutine: the values are copied out of `revision` before anything suspends, so the
    // reference need not outlive this call.
    return isVerifiedPath(std::move(file), revision.byteLength, revision.sha256);
}

} // namespace viewer_cloud_cache
