#pragma once

#include <QString>
#include <qcorotask.h>

#include <atomic>
#include <memory>

// The right to delete a temporary folder this program made (a package's extraction folder, a
// written revision's folder). Whoever holds it deletes exactly that folder, once; values that only
// refer to the folder's path can never delete it. A folder made by create() carries a lock file
// (kLockFileName) held locked while the folder is in use, so that the folders of a viewer that was
// killed can be told from live ones (removeStaleTemporaryFolders).
class OwnedTemporaryFolder
{
public:
    static constexpr const char *kLockFileName = ".zorvel-lock";

    // `lockDescriptor`: an open descriptor holding the folder's lock, closed once the folder is
    // deleted; -1 for none.
    explicit OwnedTemporaryFolder(QString directory, int lockDescriptor = -1);
    // Deletes the folder when it was never released.
    ~OwnedTemporaryFolder();
    OwnedTemporaryFolder(const OwnedTemporaryFolder &) = delete;
    OwnedTemporaryFolder &operator=(const OwnedTemporaryFolder &) = delete;

    const QString &directory() const { return m_directory; }
    // Deletes the folder with everything in it on a worker thread, once; later calls do nothing.
    // File-system errors are ignored.
    QCoro::Task<> release();

    // A new folder "<prefix>XXXXXX" (mode 0700) in the system's temporary folder, honouring TMPDIR,
    // holding its locked lock file from the moment it has that name. Throws FileSystemException.
    static std::unique_ptr<OwnedTemporaryFolder> create(const QString &prefix);

private:
    QString m_directory;
    std::atomic_int m_lock;
    std::atomic_bool m_released = false;
};

// Deletes the folders that viewers which ended without cleaning up left in the system's temporary
// folder: real folders of the current user named "zorvel-viewer-…" or "zorvel-shared-…" (shared
// projects) that carry the lock file and whose lock nobody holds, folders whose maker died before
// they got their name, and what a deletion that died midway left. Folders under those names without
// the lock file (an older viewer's) and symbolic links are left alone; errors are ignored. Blocking
// file work: call it off the UI thread.
void removeStaleTemporaryFolders();
