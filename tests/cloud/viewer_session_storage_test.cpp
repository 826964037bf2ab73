/*
 * Exercises storage for session values that keeps them in sealed files while it holds a lease on
 * its folder, and in memory otherwise. Opening settles the mode: remembered with the lease,
 * windowOnly when another holder has it, storageUnavailable when the folder, the lease or the key
 * file cannot be used. The lease is a lock on an empty file, so some tests lock that file
 * themselves, to play the other holder or to see whether it is free. Calls on one storage take
 * effect in the order they were made, and dispose() waits for them and gives the lease back
 * without deleting sealed files.
 */
#include "cloud/viewer_session_storage.h"
#include "cloud/windows_dpapi_secure_key_value_store.h"

#include "tests/support/await_blocking.h"
#include "tests/support/dead_process.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Mode = ViewerSessionStorageMode;

// The lease file is named after the hash of this prefix, and the session key begins with it.
const QString kPrefix = QStringLiteral("zorvel.viewer.work");
const QString kSessionKey = QStringLiteral("zorvel.viewer.work.session");

class SessionStorageTest : public ::testing::Test
{
protected:
    QTemporaryDir root;
    const QString folder = root.path() + QStringLiteral("/Merovan/ZorvelViewer/secure_session");
    // Lies outside the storage folder, so a test can prepare or spoil the key without touching the
    // folder or its lease.
    const QString keyFile = root.path() + QStringLiteral("/config/secure-store.key");

    // The caller decides how long the lease lasts. A storage dropped at the end of the statement,
    // as in open()->mode(), gives it back, so tests that need it held keep the pointer.
    std::shared_ptr<ViewerSessionStorage> open(const QString &at = {})
    {
        return awaitBlocking(ViewerSessionStorage::open(at.isEmpty() ? folder : at, kPrefix, keyFile));
    }
    // Repeats the storage's own naming: the 64 hexadecimal digits of a SHA-256 and .lease. If the
    // two went apart, the tests that tamper with the lease would work on an unrelated file.
    QString leasePath() const
    {
        return folder + u'/'
            + QString::fromLatin1(QCryptographicHash::hash(kPrefix.toUtf8(), QCryptographicHash::Sha256).toHex())
            + QStringLiteral(".lease");
    }
    // The pattern has to match to the end of the name, so an unfinished file ending in .partial is
    // not counted.
    QStringList sealedFiles() const { return QDir(folder).entryList({ QStringLiteral("*.sealed") }, QDir::Files); }
};

TEST_F(SessionStorageTest, TheFirstOpenHoldsTheLeaseUntilItIsReleased)
{
    const auto first = open();
    // Both opens are in one process, where ordinary POSIX record locks would not exclude each
    // other, so the lease needs a lock that does.
    const auto second = open();
    EXPECT_EQ(first->mode(), Mode::remembered);
    EXPECT_EQ(second->mode(), Mode::windowOnly);
    EXPECT_TRUE(QFileInfo(leasePath()).isFile());
    // The lock expresses who holds the lease, not the content, so the mere presence of this file
    // says nothing.
    EXPECT_EQ(QFileInfo(leasePath()).size(), 0);

    // The second keeps its own values in memory; the first writes sealed files.
    awaitBlocking(second->write(kSessionKey, QStringLiteral("second")));
    EXPECT_TRUE(sealedFiles().isEmpty());
    awaitBlocking(first->write(kSessionKey, QStringLiteral("first")));
    EXPECT_EQ(sealedFiles().size(), 1);
    EXPECT_EQ(awaitBlocking(second->read(kSessionKey)), QStringLiteral("second"));
    EXPECT_EQ(awaitBlocking(first->read(kSessionKey)), QStringLiteral("first"));

    // Releasing the second changes nothing; releasing the first lets a later open remember again.
    awaitBlocking(second->dispose());
    // The second had no lease to give back, so its release must not free the one of the first.
    EXPECT_EQ(open()->mode(), Mode::windowOnly);
    awaitBlocking(first->dispose());
    const auto third = open();
    EXPECT_EQ(third->mode(), Mode::remembered);
    EXPECT_EQ(awaitBlocking(third->read(kSessionKey)), QStringLiteral("first"));
    // The released second did not take the lease over.
    EXPECT_EQ(second->mode(), Mode::windowOnly);
}

TEST_F(SessionStorageTest, ALeaseHeldByAnotherProcessGivesWindowOnlyUntilThatProcessEnds)
{
    ASSERT_EQ(open()->mode(), Mode::remembered); // makes the folder and the lease file; released when dropped
    // Encoded before the fork, because the conversion allocates memory, which is not
    // async-signal-safe.
    const QByteArray lease = QFile::encodeName(leasePath());
    // Two pipes keep the processes in step: the child reports on locked whether it got the lock,
    // and ends once the parent closes release.
    int locked[2];
    int release[2];
    ASSERT_EQ(::pipe(locked), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe calls in the child.
        ::close(locked[0]);
        ::close(release[1]);
        // A write lock requires a descriptor open for writing. Without O_CREAT the file must be
        // there already from the open above.
        const int fd = ::open(lease.constData(), O_WRONLY | O_APPEND);
        // The empty braces zero the remaining fields, among them l_pid, which F_OFD_SETLK requires
        // to be 0.
        struct flock lock
        {
        };
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0;
        // One byte from the start. A lock may lie past the end of a file, so this works on the
        // empty lease.
        lock.l_len = 1;
        const char state = (fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0) ? 'y' : 'n';
        (void)::write(locked[1], &state, 1);
        // Blocks until the parent closes its end. The child has closed its own copy of that end;
        // otherwise the pipe would stay open and this read would not return.
        char ignored;
        (void)::read(release[0], &ignored, 1);
        ::_exit(0);
    }
    ::close(locked[1]);
    ::close(release[0]);
    char state = 0;
    // Waits until the child has tried the lock. Should the child die first, the closed pipe gives
    // 0 bytes and the assertion fails instead of hanging.
    ASSERT_EQ(::read(locked[0], &state, 1), 1);
    ASSERT_EQ(state, 'y');

    const auto whileHeld = open();
    EXPECT_EQ(whileHeld->mode(), Mode::windowOnly);

    ::close(release[1]);
    int status = 0;
    // Once the child is reaped its descriptors are closed and the lock is gone, so the open below
    // does not race with it.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(locked[0]);
    EXPECT_EQ(open()->mode(), Mode::remembered);
    // The mode was settled at opening: this storage does not move up when the lease comes free.
    EXPECT_EQ(whileHeld->mode(), Mode::windowOnly);
}

TEST_F(SessionStorageTest, AFolderOrLeaseThatCannotBeUsedKeepsValuesInMemory)
{
    struct Case
    {
        const char *name;
        std::function<void()> prepare;
    };
    const QByteArray nativeFolder = QFile::encodeName(folder);
    // Opening a QFile for writing is enough to create the obstacle in the first two cases. The
    // link case sets 0700 itself, so that the umask cannot make the folder the reason for the
    // refusal.
    const std::vector<Case> cases = {
        { "the folder is a file",
            [&] {
                QDir().mkpath(QFileInfo(folder).path());
                QFile file(folder);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            } },
        { "a parent is a file",
            [&] {
                QDir().mkpath(root.path() + QStringLiteral("/Merovan"));
                QFile file(root.path() + QStringLiteral("/Merovan/ZorvelViewer"));
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            } },
        { "the folder is writable by others",
            [&] {
                QDir().mkpath(folder);
                ::chmod(nativeFolder.constData(), 0777);
            } },
        { "the lease is a folder", [&] { QDir().mkpath(leasePath()); } },
        { "the lease is a symbolic link",
            [&] {
                QDir().mkpath(folder);
                ::chmod(nativeFolder.constData(), 0700);
                ::symlink("elsewhere", QFile::encodeName(leasePath()).constData());
            } },
    };
    for (const Case &c : cases) {
        // The cases spoil different levels of the tree, so the whole root is built anew.
        QDir(root.path()).removeRecursively();
        QDir().mkpath(root.path());
        c.prepare();
        const auto storage = open();
        EXPECT_EQ(storage->mode(), Mode::storageUnavailable) << c.name;
        awaitBlocking(storage->write(kSessionKey, QStringLiteral("kept")));
        EXPECT_EQ(awaitBlocking(storage->read(kSessionKey)), QStringLiteral("kept")) << c.name;
        // An opening that fails on the folder or the lease must not leave a new key behind.
        EXPECT_FALSE(QFileInfo::exists(keyFile)) << c.name;
        awaitBlocking(storage->dispose());
        // The value lived in memory alone, so nothing is left after the release.
        EXPECT_EQ(awaitBlocking(storage->read(kSessionKey)), std::nullopt) << c.name;
    }
}

TEST_F(SessionStorageTest, OperationsRunInTheOrderTheyWereAskedFor)
{
    const auto storage = open();
    ASSERT_EQ(storage->mode(), Mode::remembered);
    // Started together: each one waits for the one before it, although every one runs on a worker.
    auto writeFirst = storage->write(kSessionKey, QStringLiteral("one"));
    // The calls fix the order; the awaits below merely collect the results. A read that overtook
    // its write would give none or the older value.
    auto readFirst = storage->read(kSessionKey);
    auto writeSecond = storage->write(kSessionKey, QStringLiteral("two"));
    auto readSecond = storage->read(kSessionKey);
    auto removing = storage->remove(kSessionKey);
    auto readRemoved = storage->read(kSessionKey);
    awaitBlocking(std::move(writeFirst));
    EXPECT_EQ(awaitBlocking(std::move(readFirst)), QStringLiteral("one"));
    awaitBlocking(std::move(writeSecond));
    EXPECT_EQ(awaitBlocking(std::move(readSecond)), QStringLiteral("two"));
    awaitBlocking(std::move(removing));
    EXPECT_EQ(awaitBlocking(std::move(readRemoved)), std::nullopt);
}

TEST_F(SessionStorageTest, AFailedWriteReachesItsCallerAndDoesNotStopTheNextOperation)
{
    const auto storage = open();
    ASSERT_EQ(storage->mode(), Mode::remembered);
    // A key file that turns unusable after the opening makes writes fail.
    QDir().mkpath(keyFile);
    // The folder can take the key file's name because opening alone has made no key file.
    auto failing = storage->write(kSessionKey, QStringLiteral("value"));
    // Queued behind the failing write, this read has to run all the same, and it finds nothing
    // stored.
    auto reading = storage->read(kSessionKey);
    EXPECT_ANY_THROW(awaitBlocking(std::move(failing)));
    EXPECT_EQ(awaitBlocking(std::move(reading)), std::nullopt);
    awaitBlocking(storage->remove(kSessionKey));
}

TEST_F(SessionStorageTest, ReleaseWaitsForQueuedWorkThenReadsGiveNoneAndNothingIsDeleted)
{
    const auto storage = open();
    ASSERT_EQ(storage->mode(), Mode::remembered);
    auto writing = storage->write(kSessionKey, QStringLiteral("kept on disk"));
    auto releasing = storage->dispose();
    // The second release joins the first: awaiting it alone must be enough to know that the write
    // has ended.
    auto releasingAgain = storage->dispose();
    awaitBlocking(std::move(releasingAgain));
    // Released only after the queued write ended.
    EXPECT_EQ(sealedFiles().size(), 1);
    awaitBlocking(std::move(releasing));
    awaitBlocking(std::move(writing));

    EXPECT_EQ(awaitBlocking(storage->read(kSessionKey)), std::nullopt);
    // After the release a write is dropped without an error, and a remove leaves the sealed file
    // alone.
    awaitBlocking(storage->write(QStringLiteral("later"), QStringLiteral("ignored")));
    awaitBlocking(storage->remove(kSessionKey));
    EXPECT_EQ(sealedFiles().size(), 1);
    awaitBlocking(storage->dispose());

    // A separate store on the same folder and key file shows what is on disk, as the released
    // storage itself gives none.
    WindowsDpapiSecureKeyValueStore disk(folder, keyFile);
    EXPECT_EQ(awaitBlocking(disk.read(kSessionKey)), QStringLiteral("kept on disk"));
    EXPECT_EQ(awaitBlocking(disk.read(QStringLiteral("later"))), std::nullopt);
    // The lease is free again.
    EXPECT_EQ(open()->mode(), Mode::remembered);
}

TEST_F(SessionStorageTest, OnlyTheLeaseHolderClearsTemporaryFilesOfEndedWriters)
{
    const QString hash = QString(64, u'a');
    const QString random = QString(32, u'b');
    // Builds the name of an unfinished write: 64 hexadecimal digits, .sealed., a process id, 32
    // more digits and .partial. The process id tells whether the writer may still be at work.
    const auto partial = [&](qint64 pid) {
        return hash + QStringLiteral(".sealed.") + QString::number(pid) + u'.' + random + QStringLiteral(".partial");
    };
    const QString dead = partial(deadProcessId());
    const QString live = partial(::getpid());
    // Near misses that have to stay: an unrelated name, a finished sealed file, and a partial name
    // whose hash is in upper case.
    const QStringList others { QStringLiteral("notes.partial"), hash + QStringLiteral(".sealed"),
        QString(64, u'A') + QStringLiteral(".sealed.1.") + random + QStringLiteral(".partial") };
    ASSERT_TRUE(QDir().mkpath(folder));
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    // Laid out before the first open, because the clearing happens during opening.
    for (const QString &name : QStringList { dead, live } + others) {
        QFile file(folder + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const auto holder = open();
    ASSERT_EQ(holder->mode(), Mode::remembered);
    EXPECT_FALSE(QFileInfo::exists(folder + u'/' + dead));
    EXPECT_TRUE(QFileInfo::exists(folder + u'/' + live));
    for (const QString &name : others)
        EXPECT_TRUE(QFileInfo::exists(folder + u'/' + name)) << name.toStdString();

    {
        // Put back while holder keeps the lease: the next open gets windowOnly and must leave the
        // file alone.
        QFile file(folder + u'/' + dead);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(open()->mode(), Mode::windowOnly);
    EXPECT_TRUE(QFileInfo::exists(folder + u'/' + dead));
}

TEST_F(SessionStorageTest, AKeyFileTheStoreRefusesKeepsValuesInMemoryAndGivesTheLeaseBack)
{
    struct Case
    {
        const char *name;
        std::function<void()> prepare;
        Mode mode;
    };
    // The permissions are set by chmod after writing, so the umask has no say in them.
    const auto writeKey = [&](const QByteArray &bytes, mode_t permissions) {
        QDir().mkpath(QFileInfo(keyFile).path());
        QFile file(keyFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        ::chmod(QFile::encodeName(keyFile).constData(), permissions);
    };
    // An accepted key has 32 bytes and is closed to others. A missing key is no obstacle, while 31
    // bytes, mode 0644 or a folder are each refused.
    const std::vector<Case> cases = {
        { "no key yet", [] {}, Mode::remembered },
        { "a private key", [&] { writeKey(QByteArray(32, 'k'), 0600); }, Mode::remembered },
        { "a key readable by others", [&] { writeKey(QByteArray(32, 'k'), 0644); }, Mode::storageUnavailable },
        { "a key of the wrong size", [&] { writeKey(QByteArray(31, 'k'), 0600); }, Mode::storageUnavailable },
        { "a folder in place of the key", [&] { QDir().mkpath(keyFile); }, Mode::storageUnavailable },
    };
    for (const Case &c : cases) {
        QDir(root.path()).removeRecursively();
        QDir().mkpath(root.path());
        c.prepare();
        const auto storage = open();
        EXPECT_EQ(storage->mode(), c.mode) << c.name;
        awaitBlocking(storage->write(kSessionKey, QStringLiteral("kept")));
        EXPECT_EQ(awaitBlocking(storage->read(kSessionKey)), QStringLiteral("kept")) << c.name;
        EXPECT_EQ(sealedFiles().size(), c.mode == Mode::remembered ? 1 : 0) << c.name;
        if (c.mode == Mode::storageUnavailable) {
            // The refused key is left as it was, and no lease is kept.
            const int fd = ::open(QFile::encodeName(leasePath()).constData(), O_WRONLY | O_APPEND);
            ASSERT_GE(fd, 0) << c.name;
            struct flock lock
            {
            };
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            lock.l_start = 0;
            lock.l_len = 1;
            // The storage is not disposed of yet, so gaining the lock means that the lease was
            // given back during opening. A lock of this kind belongs to the open file description,
            // so it would collide with one held elsewhere in this process.
            EXPECT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0) << c.name;
            ::close(fd);
        }
        awaitBlocking(storage->dispose());
    }
}

} // namespace
