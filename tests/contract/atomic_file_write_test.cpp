/*
 * Checks file replacement through a temporary file and a rename, the cleanup of temporary files
 * left by other writers, and the rules for private folders. Each fixture test works in its own
 * temporary folder and often compares the whole listing, so a forgotten temporary file shows up as
 * an extra name. The temporary names carry the writer's process id, which links the writing tests
 * to the sweep: the sweep reads the id back to decide whether the writer is gone. Modes, links and
 * owners are set with system calls, and the steps that change an owner run only as root.
 */
#include "contract/atomic_file_write.h"
#include "tests/support/dead_process.h"
#include "contract/private_folder.h"
#include "tests/support/scoped_temporary_folder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {


// Gives empty bytes for a file that cannot be opened as well as for an empty one, so the tests
// compare against real content.
QByteArray readAll(const QString &path)
{
    QFile in(path);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

// A failed assertion here leaves this helper but not the calling test. The bytes reach the disk
// when the file object closes at the end of the scope.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly)) << path.toStdString();
    out.write(bytes);
}

QString pid()
{
    return QString::number(::getpid());
}

// Uses lstat, so a link is described itself and not its target. The mask drops the file type and
// keeps the permission, setuid, setgid and sticky bits.
mode_t modeOf(const QString &path)
{
    struct stat status
    {
    };
    ::lstat(QFile::encodeName(path).constData(), &status);
    return status.st_mode & 07777;
}

class AtomicFileWriteTest : public ::testing::Test
{
protected:
    // Must stay above the target, whose initial value is built from this folder's path.
    ScopedTemporaryFolder folder;
    QString target = folder.path() + QStringLiteral("/list.json");

    // Sorted by code units.
    QStringList entries() const
    {
        // The System filter adds entries such as broken links, which a plain listing would leave
        // out.
        QStringList names = QDir(folder.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        names.sort();
        return names;
    }
    // For expected lists with process ids in their names, whose order is not known until the test
    // runs.
    static QStringList sorted(QStringList names)
    {
        names.sort();
        return names;
    }
};

TEST_F(AtomicFileWriteTest, ReplacesTheFileWholeWithAPrivateFileAndLeavesNoTemporaryFile)
{
    // Much longer than the new content, so overwriting in place without cutting the file would
    // leave x bytes behind "new".
    writeFile(target, QByteArray(4096, 'x'));
    EXPECT_EQ(writeFileAtomically(target, "new"), std::nullopt);

    EXPECT_EQ(readAll(target), QByteArray("new"));
    // No access is passed, so this also fixes the default: owner only.
    EXPECT_EQ(modeOf(target), 0600u);
    EXPECT_EQ(entries(), QStringList({ QStringLiteral("list.json") }));
}

// By umask, the mode is 0666 without the bits of the mask: 022 gives 0644, 077 gives 0600 and 002
// gives 0664. An owner-only file stays 0600 even when the mask is 000 and would hold nothing back.
TEST_F(AtomicFileWriteTest, AFileForOthersGetsTheUmasksModeAndAPrivateFileKeeps0600)
{
    struct Case
    {
        mode_t umask;
        AtomicFileAccess access;
        mode_t expected;
    };
    for (const Case &c : { Case { 022, AtomicFileAccess::byUmask, 0644 }, Case { 077, AtomicFileAccess::byUmask, 0600 },
             Case { 002, AtomicFileAccess::byUmask, 0664 }, Case { 022, AtomicFileAccess::ownerOnly, 0600 },
             Case { 000, AtomicFileAccess::ownerOnly, 0600 } }) {
        // The mask belongs to the whole process. It is put back before the checks, so it affects
        // nothing but this one write.
        const mode_t previous = ::umask(c.umask);
        const std::optional<FileWriteFailure> failure = writeFileAtomically(target, "bytes", c.access);
        ::umask(previous);
        EXPECT_EQ(failure, std::nullopt);
        EXPECT_EQ(modeOf(target), c.expected) << "umask " << c.umask;
        EXPECT_EQ(readAll(target), QByteArray("bytes"));
        // The next round must create the file anew, so that no mode of an earlier round can carry
        // over.
        QFile::remove(target);
    }
    EXPECT_TRUE(entries().isEmpty());
}

TEST_F(AtomicFileWriteTest, NeverWritesThroughALinkPlantedAtATemporaryName)
{
    const QString victim = folder.path() + QStringLiteral("/victim");
    writeFile(victim, "untouched");
    // Exactly the name the writer will try first: the target's name, this process's id and the
    // first suffix handed out below.
    const QString planted = folder.path() + QStringLiteral("/list.json.tmp-") + pid() + QStringLiteral("-aaaa");
    ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(planted).constData()), 0);
    // The first suffix hits the planted link and the second is free. The list needs an entry for
    // each name the writer asks for, since takeFirst must not be called on an empty list.
    QStringList names { QStringLiteral("aaaa"), QStringLiteral("bbbb") };

    EXPECT_EQ(writeFileAtomically(target, "new", [&] { return names.takeFirst(); }), std::nullopt);

    // Had the writer opened the planted name and followed the link, the new bytes would be in this
    // file.
    EXPECT_EQ(readAll(victim), QByteArray("untouched"));
    EXPECT_EQ(readAll(target), QByteArray("new"));
    // The link is left where it was, while the file under the second name has become the target.
    EXPECT_TRUE(QFileInfo(planted).isSymLink());
    EXPECT_FALSE(
        QFileInfo::exists(folder.path() + QStringLiteral("/list.json.tmp-") + pid() + QStringLiteral("-bbbb")));
}

TEST_F(AtomicFileWriteTest, AFailedWriteLeavesTheFileAndNoTemporaryFile)
{
    writeFile(target, "old");
    // The parent folder does not exist and is not created either, as the listing further down
    // shows.
    EXPECT_NE(writeFileAtomically(folder.path() + QStringLiteral("/missing/list.json"), "new"), std::nullopt);
    // A folder at the target: the rename fails.
    const QString blocked = folder.path() + QStringLiteral("/blocked");
    // A file cannot be renamed over a folder, so this write gets as far as its last step and then
    // has a temporary file to clean up.
    ASSERT_TRUE(QDir().mkpath(blocked + QStringLiteral("/inside")));
    const std::optional<FileWriteFailure> failure = writeFileAtomically(blocked, "new");
    ASSERT_TRUE(failure.has_value());
    // The failure passes on the system's error number.
    EXPECT_NE(failure->osErrorCode, 0);
    EXPECT_EQ(entries(), sorted({ QStringLiteral("blocked"), QStringLiteral("list.json") }));
    EXPECT_EQ(readAll(target), QByteArray("old"));
}

TEST(AtomicWriteTemporaryName, CarriesTheWritersProcessIdAndIsReadBack)
{
    EXPECT_EQ(atomicWriteTemporaryName(QStringLiteral("a.json"), QStringLiteral("9f")),
        QStringLiteral("a.json.tmp-") + pid() + QStringLiteral("-9f"));

    struct Case
    {
        const char *name;
        // Empty when the name is not one that the atomic writer would give.
        std::optional<qint64> writer;
    };
    // The last ".tmp-" in the name counts, so the second row yields 77 and not 1. The process id
    // must be plain digits, above zero and small enough for a process id, which 99999999999 is
    // not. The suffix must be present and in lower-case hex, and something must stand before
    // ".tmp-".
    const Case cases[] = {
        { "a.json.tmp-123-9f", 123 },
        { "a.tmp-1.json.tmp-77-abc0", 77 },
        { "a.json.tmp-123-", std::nullopt },
        { "a.json.tmp--9f", std::nullopt },
        { "a.json.tmp-0-9f", std::nullopt },
        { "a.json.tmp-+5-9f", std::nullopt },
        { "a.json.tmp-12x-9f", std::nullopt },
        { "a.json.tmp-123-9F", std::nullopt },
        { "a.json.tmp-99999999999-9f", std::nullopt },
        { ".tmp-123-9f", std::nullopt },
        { "a.json.tmp", std::nullopt },
        { "a.json", std::nullopt },
    };
    for (const Case &c : cases)
        EXPECT_EQ(atomicWriteTemporaryWriter(QString::fromLatin1(c.name)), c.writer) << c.name;
}

TEST_F(AtomicFileWriteTest, TheSweepRemovesOnlyTemporaryFilesOfGoneOrLongSilentWriters)
{
    // Five names and a folder cover the choices: a gone writer, a living one, a living one with an
    // old file, a name without a suffix, the target itself, and a folder with a matching name.
    const QString dead = QString::number(deadProcessId());
    const QString deadFile = QStringLiteral("list.json.tmp-") + dead + QStringLiteral("-1a");
    const QString liveFile = QStringLiteral("list.json.tmp-") + pid() + QStringLiteral("-2b");
    const QString oldLiveFile = QStringLiteral("other.json.tmp-") + pid() + QStringLiteral("-3c");
    const QString notOurs = QStringLiteral("list.json.tmp-") + dead;
    const QString deadFolder = QStringLiteral("folder.tmp-") + dead + QStringLiteral("-4d");
    for (const QString &name : { deadFile, liveFile, oldLiveFile, notOurs, QStringLiteral("list.json") })
        writeFile(folder.path() + u'/' + name, "x");
    ASSERT_TRUE(QDir(folder.path()).mkdir(deadFolder));
    // Opened without truncation, because the file time can be set only on an open file. Two hours
    // back makes the file stale although its writer, this process, is alive.
    QFile old(folder.path() + u'/' + oldLiveFile);
    ASSERT_TRUE(old.open(QIODevice::ReadWrite));
    ASSERT_TRUE(
        old.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-2 * 60 * 60), QFileDevice::FileModificationTime));
    old.close();

    // The count covers the gone writer's file and the old one. The folder stays although its name
    // matches and its writer is gone.
    EXPECT_EQ(removeStaleAtomicWriteFiles(folder.path()), 2);
    EXPECT_EQ(entries(), sorted({ deadFolder, QStringLiteral("list.json"), liveFile, notOurs }));
}

TEST_F(AtomicFileWriteTest, StaleMeansARegularFileOfThisUserWhoseWriterIsGone)
{
    const qint64 dead = deadProcessId();
    const QString file = folder.path() + QStringLiteral("/f");
    writeFile(file, "x");
    // The base case that the checks below vary one at a time: another writer, a missing file, a
    // link, another owner.
    EXPECT_TRUE(isStaleTemporaryFile(file, dead));
    EXPECT_FALSE(isStaleTemporaryFile(file, ::getpid()));
    EXPECT_FALSE(isStaleTemporaryFile(folder.path() + QStringLiteral("/missing"), dead));

    const QString link = folder.path() + QStringLiteral("/link");
    // The relative link leads to the file that was just found stale, so a refusal here means the
    // link itself is judged and not followed.
    ASSERT_EQ(::symlink("f", QFile::encodeName(link).constData()), 0);
    EXPECT_FALSE(isStaleTemporaryFile(link, dead));

    // Giving a file to another user needs root; otherwise this part is left out and the rest of
    // the test still counts.
    if (::geteuid() == 0) {
        // Someone else's leftovers are theirs to clear.
        ASSERT_EQ(::chown(QFile::encodeName(file).constData(), 4242, 4242), 0);
        EXPECT_FALSE(isStaleTemporaryFile(file, dead));
    }
}

// Both functions return 0 or an error number. ensurePrivateFolder creates what is missing, while
// checkPrivateFolder only looks.
TEST_F(AtomicFileWriteTest, APrivateFolderIsMadeWith0700AndAFolderOthersMayWriteOrALinkIsRefused)
{
    const QString made = folder.path() + QStringLiteral("/a/b/c");
    EXPECT_EQ(ensurePrivateFolder(QFile::encodeName(made)), 0);
    EXPECT_EQ(modeOf(made), 0700u);
    // The parents created on the way get the same mode as the last folder.
    EXPECT_EQ(modeOf(folder.path() + QStringLiteral("/a")), 0700u);
    EXPECT_EQ(checkPrivateFolder(QFile::encodeName(made)), 0);

    struct Case
    {
        const char *name;
        mode_t mode;
        int error;
    };
    // The write bit for group or others decides: 0770 and 0703 are refused, while 0755 lets others
    // read and passes.
    const Case cases[] = {
        { "open", 0777, EPERM },
        { "group", 0770, EPERM },
        { "others", 0703, EPERM },
        { "readable", 0755, 0 },
        { "private", 0700, 0 },
    };
    for (const Case &c : cases) {
        const QString path = folder.path() + u'/' + QLatin1String(c.name);
        ASSERT_TRUE(QDir().mkdir(path));
        // Set explicitly, because the mode a new folder gets depends on the umask.
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.mode), 0);
        EXPECT_EQ(ensurePrivateFolder(QFile::encodeName(path)), c.error) << c.name;
        // A trailing slash must not change the answer.
        EXPECT_EQ(ensurePrivateFolder(QFile::encodeName(path + u'/')), c.error) << c.name;
        EXPECT_EQ(checkPrivateFolder(QFile::encodeName(path)), c.error) << c.name;
        // The folder is refused, not repaired.
        EXPECT_EQ(modeOf(path), c.mode) << c.name;
    }

    // A link to a private folder is refused too; the parents are not checked.
    const QString link = folder.path() + QStringLiteral("/link");
    ASSERT_EQ(::symlink(QFile::encodeName(made).constData(), QFile::encodeName(link).constData()), 0);
    EXPECT_EQ(ensurePrivateFolder(QFile::encodeName(link)), ELOOP);
    // With a trailing slash the system would follow the link to the folder behind it, so the path
    // has to be examined without the slash to get ELOOP.
    EXPECT_EQ(ensurePrivateFolder(QFile::encodeName(link + u'/')), ELOOP);
    // Here the link is a parent, so the folder is made behind it and accepted. The next line does
    // the same below a folder that others may write to.
    EXPECT_EQ(ensurePrivateFolder(QFile::encodeName(link + QStringLiteral("/inside"))), 0);
    EXPECT_EQ(ensurePrivateFolder(QFile::encodeName(folder.path() + QStringLiteral("/open/inside"))), 0);

    writeFile(folder.path() + QStringLiteral("/file"), "x");
    EXPECT_EQ(ensurePrivateFolder(QFile::encodeName(folder.path() + QStringLiteral("/file"))), ENOTDIR);
    // A missing folder is an error for the check, where ensurePrivateFolder would have created it.
    EXPECT_EQ(checkPrivateFolder(QFile::encodeName(folder.path() + QStringLiteral("/missing"))), ENOENT);
}

TEST_F(AtomicFileWriteTest, AFolderOfAnotherOwnerIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "handing a folder to another owner needs root";
    const QString path = folder.path() + QStringLiteral("/theirs");
    ASSERT_TRUE(QDir().mkdir(path));
    // The mode alone would pass, so the refusal can come only from the owner.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0700), 0);
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 4242, 4242), 0);
    EXPECT_EQ(ensurePrivateFolder(QFile::encodeName(path)), EPERM);
    EXPECT_EQ(checkPrivateFolder(QFile::encodeName(path)), EPERM);
}

} // namespace
