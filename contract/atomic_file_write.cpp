/*
 * Replaces files so that a reader finds either the old contents or the new, and clears up what
 * interrupted writers leave behind. A replacement is written to a temporary file beside the
 * target, flushed, closed and renamed over it, and then the folder is flushed; failures come back
 * as a value holding message, path and errno. The temporary name carries the writer's process id,
 * which the clean-up parses to decide whether that writer is gone. Separate functions create a new
 * file directly at its path, with or without a flush.
 */
#include "contract/atomic_file_write.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kTemporaryMark = QStringLiteral(".tmp-");
// Bounds the retries after name collisions; any other error ends the loop at once.
constexpr int kCreateAttempts = 16;
// A writer that has not touched its temporary file for this long is gone, whatever runs under its id.
constexpr time_t kAbandonedAfterSeconds = 60 * 60;

FileWriteFailure failureAt(const char *message, const QByteArray &path, int osErrorCode)
{
    return FileWriteFailure { QString::fromLatin1(message), QFile::decodeName(path), osErrorCode };
}

int writeAll(int fd, const QByteArray &bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return errno;
        written += count;
    }
    return 0;
}

// The number is not padded, so the text has 1 to 16 digits and a parser cannot insist on a fixed
// length.
QString randomHex()
{
    return QString::number(QRandomGenerator::system()->generate64(), 16);
}

bool isLowerHex(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
}

} // namespace

QString atomicWriteTemporaryName(const QString &fileName, const QString &randomHex)
{
    // For "notes.json" written by process 4242 with "1f" this gives "notes.json.tmp-4242-1f".
    return fileName + kTemporaryMark + QString::number(::getpid()) + u'-' + randomHex;
}

std::optional<qint64> atomicWriteTemporaryWriter(const QString &name)
{
    // The last mark counts, since the target's own name may contain one: "a.tmp-b.tmp-42-ff"
    // yields 42. A mark at the very start has no file name before it and is refused.
    const qsizetype mark = name.lastIndexOf(kTemporaryMark);
    if (mark <= 0)
        return std::nullopt;
    const QStringView rest = QStringView(name).mid(mark + kTemporaryMark.size());
    const qsizetype dash = rest.indexOf(u'-');
    // Both parts must be non-empty: "x.tmp--ff" has no id and "x.tmp-42-" has no hex.
    if (dash <= 0 || dash + 1 >= rest.size())
        return std::nullopt;
    const QStringView pidText = rest.left(dash);
    const QStringView hex = rest.mid(dash + 1);
    // Checked by hand because toLongLong would also accept a leading sign.
    for (const QChar c : pidText) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    for (const QChar c : hex) {
        if (!isLowerHex(c))
            return std::nullopt;
    }
    bool ok = false;
    const qint64 pid = pidText.toLongLong(&ok);
    // 0 and negative ids name process groups, never a writer.
    if (!ok || pid <= 0 || pid > INT_MAX)
        return std::nullopt;
    return pid;
}

std::optional<FileWriteFailure> writeFileAtomically(const QString &filePath, const QByteArray &bytes)
{
    // This leads to the overload that fixes the access to ownerOnly.
    return writeFileAtomically(filePath, bytes, randomHex);
}

std::optional<FileWriteFailure> writeFileAtomically(
    const QString &filePath, const QByteArray &bytes, AtomicFileAccess access)
{
    return writeFileAtomically(filePath, bytes, randomHex, access);
}

// The supplied text should be lower-case hex; a leftover named otherwise is not recognised by
// atomicWriteTemporaryWriter() and stays.
std::optional<FileWriteFailure> writeFileAtomically(
    const QString &filePath, const QByteArray &bytes, const std::function<QString()> &nextRandomHex)
{
    return writeFileAtomically(filePath, bytes, nextRandomHex, AtomicFileAccess::ownerOnly);
}

std::optional<FileWriteFailure> writeFileAtomically(const QString &filePath, const QByteArray &bytes,
    const std::function<QString()> &nextRandomHex, AtomicFileAccess access)
{
    // The process's umask still narrows either mode. The renamed file is a new one, so the
    // permissions of the file it replaces are not carried over.
    const mode_t mode = access == AtomicFileAccess::ownerOnly ? 0600 : 0666;
    const QFileInfo target(filePath);
    // The temporary file goes into the target's own folder because rename cannot cross file
    // systems.
    const QByteArray folder = QFile::encodeName(target.path());
    const QByteArray finalPath = QFile::encodeName(filePath);

    QByteArray temporaryPath;
    int fd = -1;
    int error = 0;
    for (int attempt = 0; attempt < kCreateAttempts && fd < 0; ++attempt) {
        temporaryPath = folder + '/' + QFile::encodeName(atomicWriteTemporaryName(target.fileName(), nextRandomHex()));
        // Exclusive and without following links: whatever already lies at the name is never written through.
        fd = ::open(temporaryPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        // Only a name already taken is worth another try with fresh hex; a missing folder or a
        // full disk would fail the same way again.
        error = fd < 0 ? errno : 0;
        if (fd < 0 && error != EEXIST)
            break;
    }
    if (fd < 0)
        return failureAt("Could not create a temporary file.", temporaryPath, error);

    error = writeAll(fd, bytes);
    // The contents must be on disk before the rename publishes them, or a crash could leave the
    // final name on an incomplete file.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporaryPath.constData());
        return failureAt("Could not write the file.", temporaryPath, error);
    }
    // If the target is a symbolic link, the link itself is replaced, not the file it points to.
    if (::rename(temporaryPath.constData(), finalPath.constData()) != 0) {
        error = errno;
        ::unlink(temporaryPath.constData());
        return failureAt("Could not replace the file.", finalPath, error);
    }
    // Makes the rename itself durable; the new file is in place already, so a failure here is ignored.
    syncFolderEntries(target.path());
    return std::nullopt;
}

namespace {

// Writes straight to the final name, so a crash midway can leave a partial file there. An existing
// file or link at the path fails with EEXIST and is left untouched.
std::optional<FileWriteFailure> writeNewFileFlushed(const QString &path, const QByteArray &bytes, bool flush)
{
    const QByteArray nativePath = QFile::encodeName(path);
    const int fd = ::open(nativePath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return failureAt("Could not create a temporary file.", nativePath, errno);
    int error = writeAll(fd, bytes);
    if (flush && error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    // The exclusive open proved that this call made the file, so deleting it cannot destroy anyone
    // else's.
    if (error != 0) {
        ::unlink(nativePath.constData());
        return failureAt("Could not write the file.", nativePath, error);
    }
    return std::nullopt;
}

} // namespace

std::optional<FileWriteFailure> writeNewFileDurably(const QString &path, const QByteArray &bytes)
{
    return writeNewFileFlushed(path, bytes, true);
}

std::optional<FileWriteFailure> writeNewFile(const QString &path, const QByteArray &bytes)
{
    // Skips the wait for the disk; after a power loss the contents may be missing even though
    // success was reported.
    return writeNewFileFlushed(path, bytes, false);
}

// Best effort: neither a folder that cannot be opened nor a failed flush is reported.
void syncFolderEntries(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool isStaleTemporaryFile(const QString &path, qint64 writerPid)
{
    struct stat status
    {
    };
    // lstat looks at the entry itself, so a link is judged as a link and refused below as not
    // regular.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid())
        return false;
    // Signal 0 sends nothing and only tests for the process. ESRCH alone proves it gone; EPERM
    // means it exists under another user. In every other case the age decides, which also covers
    // an id since reused.
    if (writerPid > 0 && writerPid <= INT_MAX && ::kill(pid_t(writerPid), 0) != 0 && errno == ESRCH)
        return true;
    // With the limit of 3600 seconds, a file untouched for 3601 is stale and one at exactly 3600
    // is not. A modification time in the future gives a negative age, so the file is kept.
    return ::time(nullptr) - status.st_mtime > kAbandonedAfterSeconds;
}

// `writerOf` selects the candidates: a name it gives none for is left alone. The result counts
// actual deletions, so a file that could not be unlinked is not included, and an unreadable folder
// gives 0.
int removeStaleTemporaryFiles(
    const QString &folder, const std::function<std::optional<qint64>(const QString &name)> &writerOf)
{
    const QByteArray nativeFolder = QFile::encodeName(folder);
    DIR *listing = ::opendir(nativeFolder.constData());
    if (listing == nullptr)
        return 0;
    int removed = 0;
    while (const dirent *entry = ::readdir(listing)) {
        const QString name = QFile::decodeName(entry->d_name);
        const std::optional<qint64> writer = writerOf(name);
        if (!writer)
            continue;
        const QString path = folder + u'/' + name;
        if (isStaleTemporaryFile(path, *writer) && ::unlink(QFile::encodeName(path).constData()) == 0)
            ++removed;
    }
    ::closedir(listing);
    return removed;
}

int removeStaleAtomicWriteFiles(const QString &folder)
{
    // Covers only names built by atomicWriteTemporaryName(); other naming schemes need their own
    // parser passed to removeStaleTemporaryFiles().
    return removeStaleTemporaryFiles(folder, atomicWriteTemporaryWriter);
}
