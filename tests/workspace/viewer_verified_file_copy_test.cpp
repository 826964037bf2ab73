/*
 * Copies a built revision over a project file in a temporary folder and checks what is left there
 * after success, after a mismatch and after a file system error. The expected length and digest
 * are passed in with the paths, and a copy that does not match them must leave the target as it
 * was. The tests therefore look at two things after each call: the bytes of the target and the
 * list of files in the folder, where a forgotten part copy would show.
 */
#include "src/workspace/viewer_verified_file_copy.h"

#include "contract/file_system_exception.h"
#include "contract/model_errors.h"
#include "src/package/sha256_digest.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class VerifiedRevisionCopyTest : public ::testing::Test
{
protected:
    QTemporaryDir folder;
    // 18 bytes repeated 5000 times, 90,000 in all, so a copy that stops early has plenty to lose.
    const QByteArray revision = QByteArray("PK revision bytes ").repeated(5000);

    QString path(const QString &name) const { return QDir(folder.path()).filePath(name); }

    // Uses EXPECT because gtest's ASSERT macros need a function that returns void. The file is
    // closed on return, so the bytes are on disk before the copy reads them.
    QString write(const QString &name, const QByteArray &bytes) const
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

    static QByteArray read(const QString &file)
    {
        QFile input(file);
        EXPECT_TRUE(input.open(QIODevice::ReadOnly));
        return input.readAll();
    }

    // Hidden files are included because part copies start with a dot and would otherwise go
    // unseen. Folders are not listed.
    QStringList entries() const
    {
        return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
};

} // namespace

TEST_F(VerifiedRevisionCopyTest, AVerifiedCopyReplacesTheTargetAndKeepsItsPermissions)
{
    const QString source = write(QStringLiteral("built.zorvel"), revision);
    const QString target = write(QStringLiteral("project.zorvel"), "older revision");
    // Read and write for the owner and read for the group. Group read without read for others
    // tells these permissions apart from both a private file and one that everybody may read.
    ASSERT_TRUE(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));

    copyVerifiedRevision(source, target, revision.size(), Sha256Digest::ofBytes(revision));

    EXPECT_EQ(read(target), revision);
    const QFile::Permissions permissions = QFile::permissions(target);
    EXPECT_TRUE(permissions.testFlag(QFile::ReadGroup));
    EXPECT_FALSE(permissions.testFlag(QFile::WriteGroup));
    EXPECT_FALSE(permissions.testFlag(QFile::ReadOther));
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("built.zorvel"), QStringLiteral("project.zorvel")}));

    // A new file is made too.
    copyVerifiedRevision(source, path(QStringLiteral("new.zorvel")), revision.size(), Sha256Digest::ofBytes(revision));
    EXPECT_EQ(read(path(QStringLiteral("new.zorvel"))), revision);
}

TEST_F(VerifiedRevisionCopyTest, ACopyThatDiffersFromTheBuiltRevisionNeverReachesTheTarget)
{
    const QString source = write(QStringLiteral("built.zorvel"), revision);
    const QString target = write(QStringLiteral("project.zorvel"), "older revision");
    const QString digest = Sha256Digest::ofBytes(revision);
    struct Expectation
    {
        qint64 length;
        QString sha256;
    };
    // Each row is wrong in one value only: 90,001 bytes with the right digest, then the right
    // length with another digest. Either difference alone must be enough to refuse the copy.
    for (const Expectation &expected : {Expectation{revision.size() + 1, digest},
             Expectation{revision.size(), Sha256Digest::ofBytes("something else")}}) {
        try {
            copyVerifiedRevision(source, target, expected.length, expected.sha256);
            ADD_FAILURE() << "the copy was accepted";
        } catch (const FormatException &error) {
            EXPECT_EQ(error.message(), QStringLiteral("Shranjena revizija ni prestala zaključnega SHA-256 preverjanja."));
        }
        // Checked after each row, so the second one also starts from an untouched target.
        EXPECT_EQ(read(target), QByteArray("older revision"));
        EXPECT_EQ(entries(), (QStringList{QStringLiteral("built.zorvel"), QStringLiteral("project.zorvel")}));
    }
}

TEST_F(VerifiedRevisionCopyTest, FileSystemFailuresCarryTheirErrorNumberAndLeaveNothingBehind)
{
    const QString source = write(QStringLiteral("built.zorvel"), revision);
    const QString digest = Sha256Digest::ofBytes(revision);
    try {
        // The folder "missing" is never made, so the copy has nowhere to write and the system
        // reports ENOENT.
        copyVerifiedRevision(source, path(QStringLiteral("missing/project.zorvel")), revision.size(), digest);
        ADD_FAILURE() << "a missing folder was accepted";
    } catch (const FileSystemException &error) {
        EXPECT_EQ(error.osErrorCode(), ENOENT);
    }

    const QString target = write(QStringLiteral("project.zorvel"), "older revision");
    try {
        copyVerifiedRevision(path(QStringLiteral("gone.zorvel")), target, revision.size(), digest);
        ADD_FAILURE() << "a missing source was accepted";
    } catch (const FileSystemException &error) {
        EXPECT_EQ(error.osErrorCode(), ENOENT);
    }
    EXPECT_EQ(read(target), QByteArray("older revision"));

    // A folder in the target's place cannot be replaced.
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("folder.zorvel")));
    EXPECT_THROW(copyVerifiedRevision(source, path(QStringLiteral("folder.zorvel")), revision.size(), digest),
        FileSystemException);
    // The folder itself is not in this list, which holds files only. A part copy left by one of
    // the three failed calls would be.
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("built.zorvel"), QStringLiteral("project.zorvel")}));
}

TEST_F(VerifiedRevisionCopyTest, ACopyFirstRemovesThePartCopiesOfItsTargetThatAKilledSaveLeft)
{
    // Gets the number of a process that has ended. The child leaves through _exit so that it does
    // not run the exit handlers and buffer flushes it inherited from the test program.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Taken after waitpid has collected the child. Until then the system keeps the number in use,
    // and the writer could still pass for alive.
    const QString dead = QString::number(child);
    const QString live = QString::number(::getpid());
    const QString source = write(QStringLiteral("built.zorvel"), revision);
    const QString deadPart = QStringLiteral(".project.zorvel.") + dead + QStringLiteral("-1a.part");
    // These names stay because each lacks one condition for removal: a dead writer, the same
    // target, or a writer's number to check.
    const QStringList kept {
        QStringLiteral(".project.zorvel.") + live + QStringLiteral("-2b.part"), // a save still running
        QStringLiteral(".other.zorvel.") + dead + QStringLiteral("-3c.part"), // another target's
        QStringLiteral(".project.zorvel.4d.part"), // no writer in the name
    };
    write(deadPart, "partial");
    for (const QString &name : kept)
        write(name, "partial");

    // The target does not exist yet, so the clearing goes by the target's name and not by a file
    // found there.
    copyVerifiedRevision(source, path(QStringLiteral("project.zorvel")), revision.size(), Sha256Digest::ofBytes(revision));

    QStringList expected = kept;
    expected << QStringLiteral("built.zorvel") << QStringLiteral("project.zorvel");
    // Both lists are sorted the same way, since QDir's name order need not match that of
    // QStringList.
    expected.sort();
    QStringList left = entries();
    left.sort();
    EXPECT_EQ(left, expected);
}
