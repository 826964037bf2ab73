#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// Replacing small files so that a reader, another writer or a crash never sees them half-written,
// and clearing the temporary files that a killed writer left behind. Blocking; any thread.

struct FileWriteFailure
{
    QString message; // English, for diagnostics
    QString path;
    int osErrorCode = 0; // errno, 0 when the system reported none

    bool operator==(const FileWriteFailure &) const = default;
};

// "<file name>.tmp-<process id>-<random hex>": the temporary name of a write by this process.
QString atomicWriteTemporaryName(const QString &fileName, const QString &randomHex);

// The process id carried by a name that atomicWriteTemporaryName gives, or none for other names.
std::optional<qint64> atomicWriteTemporaryWriter(const QString &name);

// Who may read a written file: only its owner (the viewer's private files), or whoever the
// process's umask lets read it (files the user exports for others, as any program's exports).
enum class AtomicFileAccess
{
    ownerOnly,
    byUmask,
};

// Writes `bytes` to a new temporary file next to `filePath` (created exclusively with mode 0600,
// never through a symbolic link), flushes it to disk, renames it over `filePath` and flushes the
// folder. The folder must exist. On failure the temporary file is removed and `filePath` is left
// as it was.
std::optional<FileWriteFailure> writeFileAtomically(const QString &filePath, const QByteArray &bytes);

// The same with the random part of the temporary names taken from `nextRandomHex` (tests plant
// files at the names it gives).
std::optional<FileWriteFailure> writeFileAtomically(
    const QString &filePath, const QByteArray &bytes, const std::function<QString()> &nextRandomHex);

// The same with the file's access chosen: `byUmask` creates it with mode 0666 less the umask.
std::optional<FileWriteFailure> writeFileAtomically(
    const QString &filePath, const QByteArray &bytes, AtomicFileAccess access);
std::optional<FileWriteFailure> writeFileAtomically(const QString &filePath, const QByteArray &bytes,
    const std::function<QString()> &nextRandomHex, AtomicFileAccess access);

// Creates `path` exclusively (mode 0600, never through a symbolic link), writes `bytes` and flushes
// them to disk: the first half of a replace whose temporary name the caller chooses. On failure the
// file is removed.
std::optional<FileWriteFailure> writeNewFileDurably(const QString &path, const QByteArray &bytes);
// The same without the flush, for files whose readers check what they read (a cache entry with its
// own length and digest): a flush there waits for every other file's pending writes.
std::optional<FileWriteFailure> writeNewFile(const QString &path, const QByteArray &bytes);

// Flushes a folder's entries to disk, so that a rename inside it survives a crash. Best effort.
void syncFolderEntries(const QString &folder);

// Whether a temporary file that the process `writerPid` wrote may be removed: it is a regular file
// of this user, and that process no longer runs or the file has not changed for an hour (so a
// process that took over the id of a dead writer does not keep its files forever).
bool isStaleTemporaryFile(const QString &path, qint64 writerPid);

// Removes the stale temporary files of `folder`: every entry for which `writerOf` gives a process
// id and isStaleTemporaryFile agrees. Returns how many were removed; a folder that cannot be
// listed removes nothing.
int removeStaleTemporaryFiles(
    const QString &folder, const std::function<std::optional<qint64>(const QString &name)> &writerOf);

// removeStaleTemporaryFiles for the names of atomicWriteTemporaryName.
int removeStaleAtomicWriteFiles(const QString &folder);
