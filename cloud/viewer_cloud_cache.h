#pragma once

// The cloud cache on this computer: its root, the per-account folders, and the writes that put a
// cache file in place whole. Every write goes to a flushed temporary file that is then renamed over
// the target, so a reader (or a crash) sees the old or the new content, never a part. Writes to one
// path run one after another across the whole process; writes to different paths may overlap.
//
// The asynchronous calls are made on the UI thread; their file work runs on the viewer's worker
// pool with copies of the inputs. The blocking forms in `viewer_cloud_cache_files` are what those
// workers run.

#include <QByteArray>
#include <QString>
#include <qcorotask.h>

#include <functional>

class ViewerCloudBackup;

namespace viewer_cloud_cache {

// "<application data folder>/Zorvel Viewer/zorvel_cloud_cache"; empty when no data folder is known.
QString defaultCacheDirectory();

// "<root>/<account id>". Throws StateError unless the id is a UUID (so that every path stays below
// the root) and when the root is empty.
QString accountDirectory(const QString &root, const QString &accountId);

// "<target>.partial.<process id>.<32 lower-case hex digits from the secure random generator>".
QString atomicCacheTemporary(const QString &target);

// Runs `job` after the last job queued for `file` has finished, whatever its outcome. Paths are
// keyed by their absolute form in lower case. The job's failure reaches only this caller. UI thread.
QCoro::Task<> serializeAtomicCacheWrite(QString file, std::function<QCoro::Task<>()> job);

// Whether an atomic write flushes the file and its folder to disk before it ends. Entries whose
// readers check them (a length and digest kept beside them) need not: a crash leaves the old entry,
// the new one or one that fails its check, never one that passes it.
enum class Flush
{
    durable,
    checkedOnRead,
};

// Serialised atomic writes of `file` (its folders created with mode 0700). A failed write leaves the
// target as it was and deletes its temporary file; throws FileSystemException.
QCoro::Task<> writeBytesAtomically(QString file, QByteArray bytes, Flush flush = Flush::durable);
QCoro::Task<> writeStringAtomically(QString file, QString text, Flush flush = Flush::durable);

// Deletes the file when it exists; every error is ignored.
QCoro::Task<> deleteFileBestEffort(QString file);

// Whether the file holds exactly `byteLength` bytes whose SHA-256 is `sha256`: the length is
// checked here, the digest on a worker. A file-system error gives false. `onProgress` hears the
// bytes hashed so far on the UI thread, never after the check has ended.
QCoro::Task<bool> isVerifiedPath(
    QString path, qint64 byteLength, QString sha256, std::function<void(qint64 hashed)> onProgress = {});
QCoro::Task<bool> isVerifiedFile(QString file, const ViewerCloudBackup &revision);

} // namespace viewer_cloud_cache

namespace viewer_cloud_cache_files {

// Creates `folder` and its missing parents with mode 0700; throws FileSystemException.
void ensureFolder(const QString &folder);
// Writes `bytes` to the target through its temporary file. When the rename fails, the write still
// counts when the target already holds the same bytes (same length and SHA-256).
void writeAtomically(const QString &target, const QByteArray &bytes,
    viewer_cloud_cache::Flush flush = viewer_cloud_cache::Flush::durable);
// writeAtomically for text, written as UTF-8; a failed rename counts when the target holds the same text.
void writeTextAtomically(const QString &target, const QString &text,
    viewer_cloud_cache::Flush flush = viewer_cloud_cache::Flush::durable);
void deleteBestEffort(const QString &file) noexcept;
// The file's length and SHA-256 are the given ones; throws FileSystemException when it cannot be read.
// `afterChunk` runs on the calling thread after each chunk with the bytes hashed so far.
bool hasLengthAndDigest(const QString &path, qint64 byteLength, const QString &sha256,
    const std::function<void(qint64)> &afterChunk = {});
// Reads at most `limit` + 1 bytes of a regular file; throws FileSystemException.
QByteArray readHead(const QString &path, qint64 limit);

} // namespace viewer_cloud_cache_files
