#include "src/package/owned_temporary_folder.h"

#include "contract/file_system_exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QtConcurrent/QtConcurrentRun>
#include <qcorofuture.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The prefixes of the folders this program makes with create().
constexpr std::array<const char *, 2> kStaleFolderPrefixes { "zorvel-viewer-", "zorvel-shared-" };
// A folder is made under this prefix, its own descriptor locked, and moved under its name once its
// lock file is in place: one found here with a free lock is a maker's that died.
constexpr const char *kMakingPrefix = "zorvel-making-";
// A folder being deleted is first moved under this prefix: what it still holds is nobody's.
constexpr const char *kTrashPrefix = "zorvel-trash-";
constexpr const char *kPendingLockFileName = ".zorvel-lock.pending";
constexpr int kMakeAttempts = 16;
constexpr int kNameAttempts = 64;
constexpr int kMaxRemovalDepth = 16;
constexpr std::size_t kMaxRemovalThreads = 4;
constexpr std::size_t kFilesPerRemovalThread = 16;

void closeDescriptor(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

// "<prefix>" and six random letters or digits, as mkdtemp names its folders.
QByteArray randomName(const char *prefix)
{
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray name(prefix);
    for (int i = 0; i < 6; ++i)
        name += kLetters[QRandomGenerator::global()->bounded(int(sizeof(kLetters) - 1))];
    return name;
}

// Moves `from` of `parent` to a free name "<prefix>XXXXXX" there and gives that name; empty when it
// could not.
QByteArray moveToFreeName(int parent, const QByteArray &from, const char *prefix)
{
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const QByteArray to = randomName(prefix);
        if (::renameat2(parent, from.constData(), parent, to.constData(), RENAME_NOREPLACE) == 0)
            return to;
        if (errno == EINVAL || errno == ENOSYS) {
            // A file system without the exclusive rename: a folder never replaces a folder that
            // holds anything, and every folder in place holds its lock file.
            struct stat existing{};
            if (::fstatat(parent, to.constData(), &existing, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT
                && ::renameat(parent, from.constData(), parent, to.constData()) == 0)
                return to;
        } else if (errno != EEXIST) {
            return {};
        }
    }
    return {};
}

// The folder's own inode is the one named `name` in `parent`.
bool stillNamed(int parent, const QByteArray &name, int folder)
{
    struct stat named{};
    struct stat opened{};
    return ::fstatat(parent, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(folder, &opened) == 0
        && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

// The lock file, locked before it appears under its name: a folder seen with its lock file is
// always either in use or stale.
int createLock(int folder)
{
    int lock = ::openat(folder, kPendingLockFileName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock >= 0
        && (::flock(lock, LOCK_EX | LOCK_NB) != 0
            || ::renameat(folder, kPendingLockFileName, folder, OwnedTemporaryFolder::kLockFileName) != 0)) {
        const int error = errno;
        ::close(lock);
        lock = -1;
        errno = error;
    }
    return lock;
}

std::vector<QByteArray> entryNames(int directory)
{
    std::vector<QByteArray> names;
    const int copy = ::dup(directory);
    DIR *listing = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!listing) {
        closeDescriptor(copy);
        return names;
    }
    ::rewinddir(listing);
    while (const dirent *entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(listing);
    return names;
}

// Deletes what the folder open as `directory` holds, never following a symbolic link.
void removeContents(int directory, int depth)
{
    for (const QByteArray &name : entryNames(directory)) {
        struct stat info{};
        if (::fstatat(directory, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISDIR(info.st_mode)) {
            ::unlinkat(directory, name.constData(), 0);
            continue;
        }
        if (depth >= kMaxRemovalDepth)
            continue;
        const int child = ::openat(directory, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0)
            continue;
        removeContents(child, depth + 1);
        ::close(child);
        ::unlinkat(directory, name.constData(), AT_REMOVEDIR);
    }
}

// Unlinks the folder's regular files, its lock file aside, on a few threads: deleting hundreds of
// megabytes of freshly written photos is mostly the kernel dropping their pages, file by file.
// What remains is for the caller to remove.
void unlinkFilesInParallel(const QString &directory)
{
    const int folder
        = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return;
    std::vector<QByteArray> names = entryNames(folder);
    std::erase(names, QByteArray(OwnedTemporaryFolder::kLockFileName));
    std::atomic<std::size_t> next = 0;
    const auto work = [&] {
        for (std::size_t i = next++; i < names.size(); i = next++) {
            struct stat info{};
            if (::fstatat(folder, names[i].constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
                ::unlinkat(folder, names[i].constData(), 0);
        }
    };
    const std::size_t threads = std::min<std::size_t>(kMaxRemovalThreads, names.size() / kFilesPerRemovalThread);
    std::vector<std::thread> helpers;
    try {
        for (std::size_t i = 1; i < threads; ++i)
            helpers.emplace_back(work);
    } catch (const std::system_error &) {
        // Fewer threads: the ones started and this one do the work.
    }
    work();
    for (std::thread &helper : helpers)
        helper.join();
    ::close(folder);
}

// Deletes a folder of this process, moved first under a trash name so that a death midway leaves
// the rest to the next start; `inParallel` unlinks its files on a few threads. Errors are ignored.
void discardFolder(const QString &directory, bool inParallel)
{
    if (directory.isEmpty())
        return;
    const QFileInfo info(directory);
    QString target = directory;
    const int parent = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent >= 0) {
        const QByteArray trash = moveToFreeName(parent, QFile::encodeName(info.fileName()), kTrashPrefix);
        if (!trash.isEmpty())
            target = info.absolutePath() + u'/' + QFile::decodeName(trash);
        ::close(parent);
    }
    if (inParallel)
        unlinkFilesInParallel(target);
    QDir(target).removeRecursively();
}

// The folder `name` of `parent`, open as `folder`, with what it holds.
void removeFolder(int parent, const QByteArray &name, int folder)
{
    removeContents(folder, 0);
    ::unlinkat(parent, name.constData(), AT_REMOVEDIR);
}

// The current user's real folder `name` of `parent`, opened; -1 for anything else.
int openOwnFolder(int parent, const QByteArray &name)
{
    struct stat info{};
    if (::fstatat(parent, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode)
        || info.st_uid != ::getuid())
        return -1;
    const int folder = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder >= 0 && !stillNamed(parent, name, folder)) {
        ::close(folder);
        return -1;
    }
    return folder;
}

// Removes the folder `name` of `parent` when its lock file exists and is free. It is moved under a
// trash name first, so that a start that dies while removing it leaves it to the next one.
void removeWhenStale(int parent, const QByteArray &name)
{
    const int folder = openOwnFolder(parent, name);
    if (folder < 0)
        return;
    const int lock = ::openat(folder, OwnedTemporaryFolder::kLockFileName, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat lockInfo{};
    if (lock >= 0 && ::fstat(lock, &lockInfo) == 0 && S_ISREG(lockInfo.st_mode)
        && ::flock(lock, LOCK_EX | LOCK_NB) == 0) {
        const QByteArray trash = moveToFreeName(parent, name, kTrashPrefix);
        if (!trash.isEmpty() && stillNamed(parent, trash, folder))
            removeFolder(parent, trash, folder);
        else if (!trash.isEmpty()) // another folder took the name meanwhile: it goes back
            ::renameat2(parent, trash.constData(), parent, name.constData(), RENAME_NOREPLACE);
    }
    closeDescriptor(lock);
    ::close(folder);
}

// Removes a folder still under its making name once its maker has gone (its lock is free), and a
// trash folder.
void removeMakingOrTrash(int parent, const QByteArray &name)
{
    const int folder = openOwnFolder(parent, name);
    if (folder < 0)
        return;
    if (name.startsWith(kTrashPrefix)
        || (::flock(folder, LOCK_EX | LOCK_NB) == 0 && stillNamed(parent, name, folder)))
        removeFolder(parent, name, folder);
    ::close(folder);
}

} // namespace

OwnedTemporaryFolder::OwnedTemporaryFolder(QString directory, int lockDescriptor)
    : m_directory(std::move(directory)), m_lock(lockDescriptor)
{
}

OwnedTemporaryFolder::~OwnedTemporaryFolder()
{
    if (!m_released.exchange(true))
        discardFolder(m_directory, false);
    closeDescriptor(m_lock.exchange(-1));
}

QCoro::Task<> OwnedTemporaryFolder::release()
{
    if (m_released.exchange(true))
        co_return;
    // The lock goes with the folder, after it, on the worker.
    QFuture<void> deletion = QtConcurrent::run([directory = m_directory, lock = m_lock.exchange(-1)] {
        discardFolder(directory, true);
        closeDescriptor(lock);
    });
    co_await deletion;
}

std::unique_ptr<OwnedTemporaryFolder> OwnedTemporaryFolder::create(const QString &prefix)
{
    const QString base = QDir::tempPath();
    const QByteArray basePath = QFile::encodeName(base);
    QByteArray pattern = basePath;
    const auto failure = [&](const QString &what) {
        const int error = errno;
        return FileSystemException(what + QString::fromLocal8Bit(std::strerror(error)), QFile::decodeName(pattern),
                                   error);
    };
    const int parent = ::open(basePath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        throw failure(QStringLiteral("Cannot open the temporary folder: "));
    // Made under its making name with its descriptor locked, its lock file made inside, then moved
    // under its name: every folder under the prefix carries its lock file.
    for (int attempt = 0; attempt < kMakeAttempts; ++attempt) {
        pattern = basePath + '/' + kMakingPrefix + "XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            const FileSystemException error = failure(QStringLiteral("Cannot create a temporary folder: "));
            ::close(parent);
            throw error;
        }
        const QByteArray making = pattern.mid(basePath.size() + 1);
        const int folder = ::openat(parent, making.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // A start may have taken it for a dead maker's before it was locked: another one then.
        if (folder >= 0 && (::flock(folder, LOCK_EX | LOCK_NB) != 0 || !stillNamed(parent, making, folder))) {
            ::close(folder);
            continue;
        }
        if (folder < 0)
            continue;
        const int lock = createLock(folder);
        const QByteArray name = lock >= 0 ? moveToFreeName(parent, making, QFile::encodeName(prefix).constData())
                                          : QByteArray();
        if (name.isEmpty()) {
            const FileSystemException error = failure(lock < 0 ? QStringLiteral("Cannot lock a temporary folder: ")
                                                               : QStringLiteral("Cannot name a temporary folder: "));
            removeFolder(parent, making, folder);
            closeDescriptor(lock);
            ::close(folder);
            ::close(parent);
            throw error;
        }
        ::close(folder);
        ::close(parent);
        return std::make_unique<OwnedTemporaryFolder>(base + u'/' + QFile::decodeName(name), lock);
    }
    ::close(parent);
    errno = EAGAIN;
    throw failure(QStringLiteral("Cannot create a temporary folder: "));
}

void removeStaleTemporaryFolders()
{
    const int parent = ::open(QFile::encodeName(QDir::tempPath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return;
    for (const QByteArray &name : entryNames(parent)) {
        if (name.startsWith(kMakingPrefix) || name.startsWith(kTrashPrefix))
            removeMakingOrTrash(parent, name);
        else if (std::any_of(kStaleFolderPrefixes.cbegin(), kStaleFolderPrefixes.cend(),
                     [&name](const char *prefix) { return name.startsWith(prefix); }))
            removeWhenStale(parent, name);
    }
    ::close(parent);
}
