#include "src/package/owned_temporary_folder.h"

#include "contract/file_system_exception.h"

#include <QDir>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>
#include <qcorofuture.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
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
constexpr const char *kPendingLockFileName = ".zorvel-lock.pending";
constexpr int kMaxRemovalDepth = 16;
constexpr std::size_t kMaxRemovalThreads = 4;
constexpr std::size_t kFilesPerRemovalThread = 16;

void deleteDirectoryBestEffort(const QString &directory)
{
    if (!directory.isEmpty())
        QDir(directory).removeRecursively();
}

void closeDescriptor(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

// The lock file, locked before it appears under its name: a folder seen with its lock file is
// always either in use or stale.
int createLock(const QByteArray &directory)
{
    const int folder = ::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return -1;
    int lock = ::openat(folder, kPendingLockFileName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock >= 0
        && (::flock(lock, LOCK_EX | LOCK_NB) != 0
            || ::renameat(folder, kPendingLockFileName, folder, OwnedTemporaryFolder::kLockFileName) != 0)) {
        const int error = errno;
        ::close(lock);
        lock = -1;
        errno = error;
    }
    const int error = errno;
    ::close(folder);
    errno = error;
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

// Removes the folder `name` of `parent` when it is the current user's real folder whose lock file
// exists and is free.
void removeWhenStale(int parent, const QByteArray &name)
{
    struct stat info{};
    if (::fstatat(parent, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode)
        || info.st_uid != ::getuid())
        return;
    const int folder = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return;
    struct stat opened{};
    const int lock = ::fstat(folder, &opened) == 0 && opened.st_dev == info.st_dev && opened.st_ino == info.st_ino
        ? ::openat(folder, OwnedTemporaryFolder::kLockFileName, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
        : -1;
    struct stat lockInfo{};
    if (lock >= 0 && ::fstat(lock, &lockInfo) == 0 && S_ISREG(lockInfo.st_mode)
        && ::flock(lock, LOCK_EX | LOCK_NB) == 0) {
        removeContents(folder, 0);
        ::unlinkat(parent, name.constData(), AT_REMOVEDIR);
    }
    closeDescriptor(lock);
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
        deleteDirectoryBestEffort(m_directory);
    closeDescriptor(m_lock.exchange(-1));
}

QCoro::Task<> OwnedTemporaryFolder::release()
{
    if (m_released.exchange(true))
        co_return;
    // The lock goes with the folder, after it, on the worker.
    QFuture<void> deletion = QtConcurrent::run([directory = m_directory, lock = m_lock.exchange(-1)] {
        unlinkFilesInParallel(directory);
        deleteDirectoryBestEffort(directory);
        closeDescriptor(lock);
    });
    co_await deletion;
}

std::unique_ptr<OwnedTemporaryFolder> OwnedTemporaryFolder::create(const QString &prefix)
{
    QByteArray pattern = QFile::encodeName(QDir(QDir::tempPath()).filePath(prefix + QStringLiteral("XXXXXX")));
    const auto failure = [&](const QString &what) {
        const int error = errno;
        return FileSystemException(what + QString::fromLocal8Bit(std::strerror(error)), QFile::decodeName(pattern),
                                   error);
    };
    if (!::mkdtemp(pattern.data()))
        throw failure(QStringLiteral("Cannot create a temporary folder: "));
    const int lock = createLock(pattern);
    if (lock < 0) {
        const FileSystemException error = failure(QStringLiteral("Cannot lock a temporary folder: "));
        deleteDirectoryBestEffort(QFile::decodeName(pattern));
        throw error;
    }
    return std::make_unique<OwnedTemporaryFolder>(QFile::decodeName(pattern), lock);
}

void removeStaleTemporaryFolders()
{
    const int parent = ::open(QFile::encodeName(QDir::tempPath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return;
    for (const QByteArray &name : entryNames(parent)) {
        if (std::any_of(kStaleFolderPrefixes.cbegin(), kStaleFolderPrefixes.cend(),
                [&name](const char *prefix) { return name.startsWith(prefix); }))
            removeWhenStale(parent, name);
    }
    ::close(parent);
}
