/*
 * Tests the cache's folder rules, its atomic writes and its check of files by length and digest,
 * on real temporary folders. Writes to one path are queued, which is shown with jobs that log
 * their start and end and stay open until the test releases them. The remaining write tests look
 * at what is left on disk after a success, a failed rename or a kill. Since coroutines continue
 * through the Qt event loop, the tests either block on a task or process events before they read
 * the log.
 */
#include "cloud/viewer_cloud_cache.h"

#include "contract/file_system_exception.h"
#include "contract/model_errors.h"
#include "src/package/sha256_digest.h"
#include "tests/cloud/cloud_test_support.h"
#include "tests/support/await_blocking.h"
#include "tests/support/scoped_environment.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFuture>
#include <QPromise>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <qcorofuture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace cache = viewer_cloud_cache;
namespace files = viewer_cloud_cache_files;

namespace {

using cloud_test::kAccountId;
using cloud_test::filesBelow;
using cloud_test::readAll;
using cloud_test::writeAll;

// Keeps the permission bits and drops the file type. The structure starts zeroed, so a path that
// cannot be read gives 0 and matches none of the expected modes.
mode_t modeOf(const QString &path)
{
    struct stat info
    {
    };
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

// A job that records its start and end and finishes when the test says so.
struct GatedJob
{
    QString name;
    // Not owned: the list has to outlive the job, which writes to it until it ends.
    QStringList *events = nullptr;
    // Shared between this object and the running coroutine, so the gate exists as long as either
    // needs it.
    std::shared_ptr<QPromise<void>> gate = std::make_shared<QPromise<void>>();
    bool fail = false;

    GatedJob(QString jobName, QStringList *log, bool failing = false)
        : name(std::move(jobName))
        , events(log)
        , fail(failing)
    {
        gate->start();
    }

    std::function<QCoro::Task<>()> job() const
    {
        // Copies the fields into the closure and passes them on by value. The coroutine then keeps
        // its own copies and depends on neither the closure nor this object.
        return [name = name, events = events, gate = gate, fail = fail] { return run(name, events, gate, fail); };
    }
    void release() const { gate->finish(); }

    static QCoro::Task<> run(QString name, QStringList *events, std::shared_ptr<QPromise<void>> gate, bool fail)
    {
        events->append(name + QStringLiteral(" starts"));
        QFuture<void> opened = gate->future();
        co_await opened;
        events->append(name + QStringLiteral(" ends"));
        // Thrown after the end is logged, so a failing job still shows when it finished.
        if (fail)
            throw FormatException(name + QStringLiteral(" failed"));
    }
};

// Lets queued signals and finished futures reach their waiters.
void settle()
{
    // Handling one event can queue another, so a single pass might stop halfway along a chain of
    // waiters.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
}

} // namespace

TEST(ViewerCloudCacheFolders, TheRootLivesInTheApplicationDataFolderAndAccountFoldersNeedAUuid)
{
    ScopedEnvironmentVariable localAppData("LOCALAPPDATA", "/local");
    EXPECT_EQ(cache::defaultCacheDirectory(), QStringLiteral("/local/Zorvel Viewer/zorvel_cloud_cache"));
    // The root's trailing slash does not lead to a double one.
    EXPECT_EQ(cache::accountDirectory(QStringLiteral("/root/"), kAccountId), QStringLiteral("/root/") + kAccountId);

    // An account id becomes a folder name, so anything that could lead out of the root is refused.
    // The last entry is a valid id plus a line break, which a pattern ending in $ could let
    // through.
    const QStringList refused { QString(), QStringLiteral(".."), QStringLiteral("../") + kAccountId,
        kAccountId + QStringLiteral("/.."), QStringLiteral("user-1"), kAccountId + QStringLiteral("\n") };
    for (const QString &id : refused) {
        SCOPED_TRACE(id.toStdString());
        EXPECT_THROW(cache::accountDirectory(QStringLiteral("/root"), id), StateError);
    }
    EXPECT_THROW(cache::accountDirectory(QString(), kAccountId), StateError) << "no data folder known";
}

TEST(ViewerCloudCacheWrites, TemporaryNamesCarryTheProcessAndFreshRandomHex)
{
    const QString target = QStringLiteral("/cache/a.jpg");
    const QRegularExpression form(
        QStringLiteral("^/cache/a\\.jpg\\.partial\\.%1\\.[0-9a-f]{32}$").arg(QCoreApplication::applicationPid()));
    // Two names for the same target must differ, or two writes in one process could share a
    // temporary file.
    const QString first = cache::atomicCacheTemporary(target);
    const QString second = cache::atomicCacheTemporary(target);
    EXPECT_TRUE(form.match(first).hasMatch()) << first.toStdString();
    EXPECT_TRUE(form.match(second).hasMatch()) << second.toStdString();
    EXPECT_NE(first, second);
}

TEST(ViewerCloudCacheWrites, AWriteMakesPrivateFoldersReplacesTheTargetAndLeavesNothingElse)
{
    QTemporaryDir root;
    const QString account = cache::accountDirectory(root.path(), kAccountId);
    const QString target = account + QStringLiteral("/previews-v1/generated/x.jpg");
    const QString text = account + QStringLiteral("/previews-v1/generated/x.json");

    awaitBlocking(cache::writeBytesAtomically(target, QByteArray("first")));
    // Writes over the existing file, with content of another length.
    awaitBlocking(cache::writeBytesAtomically(target, QByteArray("second, longer")));
    awaitBlocking(cache::writeStringAtomically(text, QStringLiteral("{\"ime\":\"Čaša\"}")));

    EXPECT_EQ(readAll(target), QByteArray("second, longer"));
    EXPECT_EQ(readAll(text), QStringLiteral("{\"ime\":\"Čaša\"}").toUtf8());
    // The full listing of the root holds just the two targets, so no temporary file is left.
    EXPECT_EQ(filesBelow(root.path()),
        QStringList({ kAccountId + QStringLiteral("/previews-v1/generated/x.jpg"),
            kAccountId + QStringLiteral("/previews-v1/generated/x.json") }));
    // Each folder made on the way has to be private, not just the innermost one.
    for (const QString &folder :
        { account, account + QStringLiteral("/previews-v1"), account + QStringLiteral("/previews-v1/generated") })
        EXPECT_EQ(modeOf(folder), mode_t(0700)) << folder.toStdString();
    EXPECT_EQ(modeOf(target), mode_t(0600));
}

TEST(ViewerCloudCacheWrites, AFailedRenameLeavesTheTargetAndDeletesTheTemporaryFile)
{
    QTemporaryDir root;
    // A folder with content cannot be replaced by a file.
    const QString target = root.path() + QStringLiteral("/busy");
    writeAll(target + QStringLiteral("/inside"), "kept");

    EXPECT_THROW(awaitBlocking(cache::writeBytesAtomically(target, QByteArray("new"))), FileSystemException);
    // The temporary file would be listed here if the failed write had left it behind.
    EXPECT_EQ(filesBelow(root.path()), QStringList({ QStringLiteral("busy/inside") }));
    EXPECT_EQ(readAll(target + QStringLiteral("/inside")), QByteArray("kept"));
}

TEST(ViewerCloudCacheWrites, WritesToOnePathRunOneAfterAnotherWhateverTheLetterCase)
{
    QTemporaryDir root;
    const QString lower = root.path() + QStringLiteral("/cache/preview.jpg");
    const QString upper = root.path() + QStringLiteral("/cache/PREVIEW.JPG");
    const QString other = root.path() + QStringLiteral("/cache/other.jpg");
    QStringList events;
    const GatedJob first(QStringLiteral("first"), &events, true);
    const GatedJob second(QStringLiteral("second"), &events);
    const GatedJob elsewhere(QStringLiteral("elsewhere"), &events);

    // The tasks start when they are created, before anything awaits them. The first two paths
    // differ only in letter case and must share one queue.
    QCoro::Task<> a = cache::serializeAtomicCacheWrite(lower, first.job());
    QCoro::Task<> b = cache::serializeAtomicCacheWrite(upper, second.job());
    QCoro::Task<> c = cache::serializeAtomicCacheWrite(other, elsewhere.job());
    settle();
    EXPECT_EQ(events, QStringList({ QStringLiteral("first starts"), QStringLiteral("elsewhere starts") }))
        << "the second write waits; a write to another path does not";

    first.release();
    settle();
    // Skips the two starts already checked above.
    EXPECT_EQ(events.mid(2), QStringList({ QStringLiteral("first ends"), QStringLiteral("second starts") }))
        << "the first write's failure does not hold back the next one";
    second.release();
    elsewhere.release();

    // The first job's error is kept in its task and appears only when that task is awaited, so it
    // does not disturb the second.
    try {
        awaitBlocking(std::move(a));
        ADD_FAILURE() << "the failure of the first job reaches its caller";
    } catch (const FormatException &error) {
        EXPECT_EQ(error.message(), QStringLiteral("first failed"));
    }
    EXPECT_NO_THROW(awaitBlocking(std::move(b)));
    EXPECT_NO_THROW(awaitBlocking(std::move(c)));

    // Nothing is queued any more: a new write starts at once.
    const GatedJob later(QStringLiteral("later"), &events);
    QCoro::Task<> d = cache::serializeAtomicCacheWrite(lower, later.job());
    // There is no settle() before this check: with an empty queue the job has to start within the
    // call itself.
    EXPECT_EQ(events.last(), QStringLiteral("later starts"));
    later.release();
    awaitBlocking(std::move(d));
}

TEST(ViewerCloudCacheFiles, AFileIsVerifiedOnlyWithItsExactLengthAndDigest)
{
    QTemporaryDir root;
    const QByteArray content = QByteArray(100000, 'z') + QByteArray("end");
    const QString digest = Sha256Digest::ofBytes(content);
    const QString file = root.path() + QStringLiteral("/revision.zorvel");
    writeAll(file, content);
    QByteArray changed = content;
    // Changes one byte in the middle and keeps the length, so only the digest can reveal it.
    changed[50000] = 'y';
    writeAll(root.path() + QStringLiteral("/changed.zorvel"), changed);
    QDir(root.path()).mkdir(QStringLiteral("folder.zorvel"));

    struct Case
    {
        const char *name;
        QString path;
        qint64 length;
        QString sha256;
        bool verified;
    };
    // The folder is given length 0 and the digest of empty input, values that an empty file would
    // match, so it has to be refused for being a folder.
    const Case cases[] {
        { "the same bytes", file, content.size(), digest, true },
        { "another length", file, content.size() - 1, digest, false },
        { "another digest", file, content.size(), Sha256Digest::ofBytes("x"), false },
        { "one byte changed", root.path() + QStringLiteral("/changed.zorvel"), content.size(), digest, false },
        { "missing", root.path() + QStringLiteral("/missing.zorvel"), content.size(), digest, false },
        { "a folder", root.path() + QStringLiteral("/folder.zorvel"), 0, Sha256Digest::ofBytes({}), false },
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.name);
        EXPECT_EQ(awaitBlocking(cache::isVerifiedPath(item.path, item.length, item.sha256)), item.verified);
    }
}

TEST(ViewerCloudCacheFiles, TheCheckOfACopyReportsTheBytesHashedInOrderUpToItsLength)
{
    QTemporaryDir root;
    const QByteArray content = cloud_test::patterned(5 * 65536 + 123);
    const QString file = root.path() + QStringLiteral("/revision.zorvel");
    writeAll(file, content);
    const QString digest = Sha256Digest::ofBytes(content);

    // The worker's own steps: one per chunk read.
    QList<qint64> steps;
    EXPECT_TRUE(viewer_cloud_cache_files::hasLengthAndDigest(
        file, content.size(), digest, [&](qint64 hashed) { steps.append(hashed); }));
    // The content has 327803 bytes: five full chunks of 65536 and a last one of 123. The final
    // step is therefore the exact length and not a multiple of the chunk size.
    EXPECT_EQ(steps, QList<qint64>({ 65536, 2 * 65536, 3 * 65536, 4 * 65536, 5 * 65536, content.size() }));

    // On the UI thread: in order, ending at the length, never after the check.
    QList<qint64> heard;
    EXPECT_TRUE(awaitBlocking(
        cache::isVerifiedPath(file, content.size(), digest, [&](qint64 hashed) { heard.append(hashed); })));
    ASSERT_FALSE(heard.isEmpty());
    EXPECT_TRUE(std::is_sorted(heard.cbegin(), heard.cend()));
    // Unlike the worker's steps, the exact reports are not compared here, only their order and the
    // last value.
    EXPECT_EQ(heard.constLast(), content.size());
    const qsizetype count = heard.size();
    // Gives a report that is still queued the chance to arrive, so a late one would change the
    // count.
    QCoreApplication::processEvents();
    EXPECT_EQ(heard.size(), count);
}

TEST(ViewerCloudCacheFiles, AWriteKilledAtAnyMomentLeavesTheOldOrTheNewContent)
{
    // In this style the child goes on from the fork and writes to the same target the parent reads
    // afterwards. The threadsafe style would run the test anew with a temporary folder of its own.
    GTEST_FLAG_SET(death_test_style, "fast");
    QTemporaryDir root;
    const QString target = root.path() + QStringLiteral("/cache/picture.jpg");
    const QByteArray one(1 << 20, 'a');
    QByteArray two(1 << 20, 'b');
    // The contents differ at the first byte and in all the others, so a mixture or a shortened
    // file equals neither.
    two[0] = 'B';
    // How long one write takes here, to spread the kills over a few of them.
    QElapsedTimer timer;
    timer.start();
    files::writeAtomically(target, two);
    files::writeAtomically(target, one);
    // Nanoseconds divided by 1000 give microseconds, and by 2 the time of one write: 6,000,000 ns
    // become 3000. The lower limit of 200 keeps a range to choose from when writes are very fast.
    const qint64 writeMicros = std::max<qint64>(timer.nsecsElapsed() / 2000, 200);

    int sawOne = 0;
    int sawTwo = 0;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        // Spreads the kill over about the first four writes, so it can fall in different steps of
        // a write.
        const auto delay = std::chrono::microseconds(QRandomGenerator::global()->bounded(writeMicros * 4));
        // The child writes without end and a detached thread kills the process after the delay, so
        // there is no other regular way out of the loop.
        EXPECT_EXIT(
            {
                std::thread([delay] {
                    std::this_thread::sleep_for(delay);
                    ::kill(::getpid(), SIGKILL);
                }).detach();
                for (int i = 0;; ++i)
                    files::writeAtomically(target, i % 2 == 0 ? two : one);
            },
            ::testing::KilledBySignal(SIGKILL), "");

        // The target is kept from round to round, so a child killed before its first finished
        // write leaves the earlier content.
        const QByteArray found = readAll(target);
        if (found == one) {
            ++sawOne;
        } else {
            EXPECT_TRUE(found == two) << "a file of " << found.size() << " bytes";
            ++sawTwo;
        }
    }
    // The counts are only recorded, since timing decides how often each content is found.
    RecordProperty("old", sawOne);
    RecordProperty("new", sawTwo);
}
