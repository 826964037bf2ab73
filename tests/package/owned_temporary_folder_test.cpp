/*
 * Exercises creating, releasing and cleaning up temporary folders on the real file system. A
 * ScopedTemporaryFolder comes before the first create or cleanup in each test, because both work
 * in the TMPDIR it sets. Leftovers of dead processes are built by hand with makeFolder, live
 * folders come from OwnedTemporaryFolder::create, and the directory listing afterwards shows what
 * was kept.
 */
#include "src/package/owned_temporary_folder.h"
#include "tests/support/await_blocking.h"
#include "tests/support/scoped_temporary_folder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// A folder as a viewer leaves it, with a file and a subfolder, and with or without its lock file.
QString makeFolder(const QDir &parent, const QString &name, bool withLockFile)
{
    // The lock file made here is left unlocked. That is the state after a kill, since the kernel
    // drops a flock when its holder dies.
    const QString path = parent.filePath(name);
    QDir().mkpath(path + QStringLiteral("/sub"));
    QFile image(path + QStringLiteral("/sub/source-0.jpg"));
    image.open(QIODevice::WriteOnly);
    image.write("image");
    if (withLockFile) {
        QFile lock(path + QStringLiteral("/.zorvel-lock"));
        lock.open(QIODevice::WriteOnly);
    }
    return path;
}

// Tries the lock through a descriptor of its own. A flock belongs to one open of the file, so this
// conflicts with a lock held elsewhere even in the same process. A missing lock file counts as not
// free.
bool lockIsFree(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder + QStringLiteral("/.zorvel-lock")).constData(), O_RDWR | O_CLOEXEC);
    const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    // Closing also gives up the lock the probe may have just taken, so a probe does not make the
    // folder look in use.
    if (fd >= 0)
        ::close(fd);
    return free;
}

} // namespace

TEST(OwnedTemporaryFolder, HoldsItsLockWhileTheFolderLives)
{
    ScopedTemporaryFolder tmp;
    auto folder = OwnedTemporaryFolder::create(QStringLiteral("zorvel-viewer-"));
    EXPECT_TRUE(QFileInfo(folder->directory()).fileName().startsWith(QStringLiteral("zorvel-viewer-")));
    EXPECT_EQ(QDir(folder->directory()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral(".zorvel-lock")});
    EXPECT_FALSE(lockIsFree(folder->directory()));

    awaitBlocking(folder->release());
    // The pattern takes in all names, so a folder renamed on its way to deletion would show up
    // too.
    EXPECT_TRUE(tmp.folders(QStringLiteral("*")).isEmpty());
}

TEST(OwnedTemporaryFolder, AReleaseRemovesEveryFileAndSubfolderButNothingALinkPointsTo)
{
    QTemporaryDir elsewhere; // made before TMPDIR moves
    ScopedTemporaryFolder tmp;
    const QString outside = QDir(elsewhere.path()).filePath(QStringLiteral("kept.jpg"));
    QFile kept(outside);
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.write("kept");
    kept.close();

    // More files than one thread removes, as an opened package leaves them.
    for (const int count : {0, 3, 200}) {
        SCOPED_TRACE(count);
        auto folder = OwnedTemporaryFolder::create(QStringLiteral("zorvel-viewer-"));
        const QDir dir(folder->directory());
        // With a count of 0 the folder still holds the subfolder, its file and the link added
        // below.
        for (int i = 0; i < count; ++i) {
            QFile image(dir.filePath(QStringLiteral("source-%1.jpg").arg(i)));
            ASSERT_TRUE(image.open(QIODevice::WriteOnly));
            image.write(QByteArray(4096, char(i)));
        }
        ASSERT_TRUE(dir.mkpath(QStringLiteral("sub")));
        QFile nested(dir.filePath(QStringLiteral("sub/source-0.jpg")));
        ASSERT_TRUE(nested.open(QIODevice::WriteOnly));
        nested.close();
        // The link lies inside the folder but points to kept.jpg outside it. A removal that
        // followed links would destroy that file.
        ASSERT_TRUE(QFile::link(outside, dir.filePath(QStringLiteral("link.jpg"))));

        awaitBlocking(folder->release());
        EXPECT_TRUE(tmp.folders(QStringLiteral("*")).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(folder->directory()));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray("kept"));
        kept.close();
    }
}

TEST(OwnedTemporaryFolder, RemovesOnlyStaleFoldersThatCarryAFreeLock)
{
    QTemporaryDir elsewhere; // made before TMPDIR moves
    ScopedTemporaryFolder tmp;
    const QDir root(tmp.path());

    makeFolder(root, QStringLiteral("zorvel-viewer-killed"), true);
    makeFolder(root, QStringLiteral("zorvel-viewer-edited-revision-killed"), true);
    makeFolder(root, QStringLiteral("zorvel-viewer-without-lock"), false);
    // A free lock is not enough for removal: this name lacks the program's prefix and has to
    // survive.
    makeFolder(root, QStringLiteral("other-program"), true);
    const auto live = OwnedTemporaryFolder::create(QStringLiteral("zorvel-viewer-"));
    const QString liveName = QFileInfo(live->directory()).fileName();
    // The link's target has a free lock of its own, so a cleanup that followed the link would take
    // it for stale.
    const QString target = makeFolder(QDir(elsewhere.path()), QStringLiteral("target"), true);
    ASSERT_TRUE(QFile::link(target, root.filePath(QStringLiteral("zorvel-viewer-link"))));

    removeStaleTemporaryFolders();

    // QDir::System also lists broken links, so the link would still appear if its target had been
    // deleted.
    QStringList kept = root.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    QStringList expected{QStringLiteral("other-program"), liveName, QStringLiteral("zorvel-viewer-link"),
                         QStringLiteral("zorvel-viewer-without-lock")};
    // The live folder's name is made up at run time, so its place in the order is not known
    // beforehand.
    expected.sort();
    EXPECT_EQ(kept, expected);
    EXPECT_TRUE(QFile::exists(live->directory() + QStringLiteral("/.zorvel-lock")));
    EXPECT_TRUE(QFile::exists(target + QStringLiteral("/sub/source-0.jpg")));
    EXPECT_TRUE(QFile::exists(root.filePath(QStringLiteral("zorvel-viewer-without-lock/sub/source-0.jpg"))));
}

TEST(OwnedTemporaryFolder, RemovesAStaleSharedProjectFolderAndKeepsALiveOne)
{
    ScopedTemporaryFolder tmp;
    const QDir root(tmp.path());

    makeFolder(root, QStringLiteral("zorvel-shared-killed"), true);
    makeFolder(root, QStringLiteral("zorvel-shared-without-lock"), false);
    const auto live = OwnedTemporaryFolder::create(QStringLiteral("zorvel-shared-"));
    const QString liveName = QFileInfo(live->directory()).fileName();
    // Qt keeps permissions as hex digits, so 0x0077 covers the group's and others' read, write and
    // execute bits. None may be set.
    EXPECT_EQ(QFileInfo(live->directory()).permissions() & 0x0077, QFileDevice::Permissions());

    removeStaleTemporaryFolders();

    QStringList kept = root.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    QStringList expected{liveName, QStringLiteral("zorvel-shared-without-lock")};
    expected.sort();
    EXPECT_EQ(kept, expected);
}
