#pragma once

#include <QString>
#include <qcorotask.h>

#include <atomic>

// The right to delete a temporary folder this program made (a package's extraction folder, a
// written revision's folder). Whoever holds it deletes exactly that folder, once; values that only
// refer to the folder's path can never delete it.
class OwnedTemporaryFolder
{
public:
    explicit OwnedTemporaryFolder(QString directory);
    // Deletes the folder when it was never released.
    ~OwnedTemporaryFolder();
    OwnedTemporaryFolder(const OwnedTemporaryFolder &) = delete;
    OwnedTemporaryFolder &operator=(const OwnedTemporaryFolder &) = delete;

    const QString &directory() const { return m_directory; }
    // Deletes the folder with everything in it on a worker thread, once; later calls do nothing.
    // File-system errors are ignored.
    QCoro::Task<> release();

    // A new folder "<prefix>XXXXXX" (mode 0700) in the system's temporary folder, honouring TMPDIR.
    // Throws FileSystemException.
    static std::unique_ptr<OwnedTemporaryFolder> create(const QString &prefix);

private:
    QString m_directory;
    std::atomic_bool m_released = false;
};
