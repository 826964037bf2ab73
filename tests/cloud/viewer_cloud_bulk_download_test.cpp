/*
 * Runs the bulk download of the latest project revisions against a fake cloud and a real temporary
 * folder, then compares the reported items with the files on disk. The fixture keeps source files
 * in one folder and receives the saved ones in another, so a listing of the target shows exactly
 * what a run left there. Each project gets its own ids and a cached file; run() passes the
 * projects to the downloader and logs its progress calls. Further tests call the copy and naming
 * helpers directly, including a copy in a child process that is killed halfway.
 */
#include "cloud/viewer_cloud_bulk_download.h"

#include "contract/file_system_exception.h"
#include "src/package/sha256_digest.h"
#include "tests/cloud/cloud_test_support.h"
#include "tests/support/await_blocking.h"
#include "tests/support/dead_process.h"
#include "tests/support/fake_cloud_gateway.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

using Disposition = ViewerCloudBulkDownloadDisposition;
namespace bulk = viewer_cloud_bulk_download;

namespace {

using cloud_test::writeFile;

const QString kDownloadOwner = QStringLiteral("00000000-0000-4000-8000-000000000001");

// Gives repeatable content that differs between the small seeds used here: seed 1 starts 7, 38, 69
// and seed 2 starts 14, 45, 76. Files of the same size can thus be told apart only by their
// content.
QByteArray bytesOf(int seed, int size = 5000)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + seed * 7) % 251);
    return bytes;
}

// A file that cannot be opened reads as empty, so a comparison with expected content fails instead
// of stopping the test.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every entry of the folder, hidden ones included, sorted.
QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A fake cloud whose package cache holds one file per revision; downloads of revisions listed in
// `failing` throw.
class BulkDownloadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works without its
        // two folders.
        ASSERT_TRUE(cache.isValid());
        ASSERT_TRUE(target.isValid());
        // The coroutine reaches the fixture through the closure held in `cloud`, so that closure
        // has to stay in place until the download has ended. The revision is taken by value and
        // lives in the coroutine's own frame.
        cloud.onDownloadBackup = [this](ViewerCloudBackup revision) -> QCoro::Task<QString> {
            // Runs while the download is under way, which lets a test change the target folder
            // between the choice of a name and the saving of the file.
            if (beforeAnswer)
                beforeAnswer(revision);
            // Thrown inside a coroutine, so the error reaches the downloader when it awaits the
            // task, not when it makes the call.
            if (failing.contains(revision.id))
                throw std::runtime_error("download failed");
            co_return cachedFiles.value(revision.id);
        };
    }

    // A project with one revision holding `bytes`, cached as a file; `stored` replaces what the
    // cached file holds (a corrupt cache).
    ViewerCloudProject project(const QString &name, const QByteArray &bytes, std::optional<QByteArray> stored = {})
    {
        // Keeps the ids and the cached file apart even for projects that share a name or content.
        ++counter;
        ViewerCloudBackup revision;
        revision.id = QStringLiteral("revision-%1").arg(counter);
        revision.userId = kDownloadOwner;
        revision.projectId = QStringLiteral("project-%1").arg(counter);
        revision.projectName = name;
        revision.byteLength = bytes.size();
        // Length and digest describe `bytes` even when `stored` is given, so the cached file then
        // disagrees with its own revision.
        revision.sha256 = Sha256Digest::ofBytes(bytes);
        const QString file = cache.filePath(revision.sha256 + QStringLiteral("-%1.zorvel").arg(counter));
        writeFile(file, stored.value_or(bytes));
        cachedFiles.insert(revision.id, file);
        ViewerCloudProject result;
        result.projectId = revision.projectId;
        result.projectName = name;
        result.latest = revision;
        result.revisions = { revision };
        return result;
    }

    ViewerCloudBulkDownloadResult run(const QList<ViewerCloudProject> &projects)
    {
        // May be a local object because awaitBlocking waits for the whole task before run()
        // returns.
        const ViewerCloudBulkDownloader downloader;
        return awaitBlocking(downloader.downloadLatestProjects(
            target.path(), &cloud,
            [this](const ViewerCloudBulkDownloadProgress &progress) {
                progressSeen.append(progress);
                // Noted together with the progress, so that a test can tell whether a report came
                // before or after the download it announces.
                downloadsAtProgress.append(int(cloud.downloads.size()));
            },
            projects));
    }

    QString fileName(const ViewerCloudBulkDownloadItem &item) const
    {
        // An item without a file gives an empty name, so a wrong outcome shows up as a failed
        // comparison and not as access to an empty optional.
        return item.file ? QFileInfo(*item.file).fileName() : QString();
    }

    QTemporaryDir cache;
    QTemporaryDir target;
    FakeCloudGateway cloud;
    QHash<QString, QString> cachedFiles;
    QSet<QString> failing;
    // Left empty by default; a test sets it only when something has to happen during a download.
    std::function<void(const ViewerCloudBackup &)> beforeAnswer;
    QList<ViewerCloudBulkDownloadProgress> progressSeen;
    QList<int> downloadsAtProgress;
    int counter = 0;
};

} // namespace

TEST_F(BulkDownloadTest, ASecondRunFindsEveryProjectPresentWithoutDownloadingOrAddingFiles)
{
    const QList<ViewerCloudProject> projects
        = { project(QStringLiteral("Hiša"), bytesOf(1)), project(QStringLiteral("Atelje"), bytesOf(2)) };
    const ViewerCloudBulkDownloadResult first = run(projects);
    ASSERT_EQ(first.items.size(), 2);
    EXPECT_EQ(first.downloadedCount(), 2);
    EXPECT_TRUE(first.succeeded());
    EXPECT_EQ(first.folder, target.path());
    EXPECT_EQ(readFile(target.filePath(QStringLiteral("Hiša.zorvel"))), bytesOf(1));
    EXPECT_EQ(readFile(target.filePath(QStringLiteral("Atelje.zorvel"))), bytesOf(2));
    const QStringList filesAfterFirst = entriesOf(target.path());
    EXPECT_EQ(filesAfterFirst, QStringList({ QStringLiteral("Atelje.zorvel"), QStringLiteral("Hiša.zorvel") }));

    const ViewerCloudBulkDownloadResult second = run(projects);
    // The fake gateway's list grows over both runs, so 2 is the first run's total and the second
    // run added nothing.
    EXPECT_EQ(cloud.downloads.size(), 2);
    EXPECT_EQ(second.alreadyPresentCount(), 2);
    EXPECT_EQ(second.downloadedCount(), 0);
    EXPECT_TRUE(second.succeeded());
    // The second run has to report the existing paths, in the same order as the projects were
    // given.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(second.items.at(i).file, first.items.at(i).file);
    EXPECT_EQ(entriesOf(target.path()), filesAfterFirst);
}

TEST_F(BulkDownloadTest, NamesAreNumberedAndAForeignFileUnderTheNameIsLeftAlone)
{
    // Three projects of one name into an empty folder.
    const ViewerCloudBulkDownloadResult same = run({ project(QStringLiteral("Hiša"), bytesOf(1)),
        project(QStringLiteral("Hiša"), bytesOf(2)), project(QStringLiteral("Hiša"), bytesOf(3)) });
    // The first project gets the plain name and the count goes on from 2, so there is no file
    // ending in -1.
    ASSERT_EQ(same.items.size(), 3);
    EXPECT_EQ(fileName(same.items.at(0)), QStringLiteral("Hiša.zorvel"));
    EXPECT_EQ(fileName(same.items.at(1)), QStringLiteral("Hiša-2.zorvel"));
    EXPECT_EQ(fileName(same.items.at(2)), QStringLiteral("Hiša-3.zorvel"));
    EXPECT_EQ(readFile(target.filePath(QStringLiteral("Hiša-3.zorvel"))), bytesOf(3));

    // A file of another revision under the project's name.
    const QByteArray foreign("not this revision");
    writeFile(target.filePath(QStringLiteral("Atelje.zorvel")), foreign);
    const ViewerCloudBulkDownloadResult beside = run({ project(QStringLiteral("Atelje"), bytesOf(4)) });
    // The name is taken by other content, so the project counts as downloaded and moves on to -2;
    // the file found there keeps its bytes.
    EXPECT_EQ(beside.items.at(0).disposition, Disposition::downloaded);
    EXPECT_EQ(fileName(beside.items.at(0)), QStringLiteral("Atelje-2.zorvel"));
    EXPECT_EQ(readFile(target.filePath(QStringLiteral("Atelje.zorvel"))), foreign);
    EXPECT_EQ(readFile(target.filePath(QStringLiteral("Atelje-2.zorvel"))), bytesOf(4));
}

TEST_F(BulkDownloadTest, ANameTakenWhileDownloadingIsNeverReplaced)
{
    // Another program fills the chosen name during the download: with other bytes, then with the
    // very revision.
    const QByteArray foreign("written meanwhile");
    // Both names are still free when the run starts and are filled only from this hook, so a check
    // made before the download cannot notice them.
    beforeAnswer = [&](const ViewerCloudBackup &revision) {
        if (revision.projectName == QStringLiteral("Hiša"))
            writeFile(target.filePath(QStringLiteral("Hiša.zorvel")), foreign);
        else
            writeFile(target.filePath(QStringLiteral("Atelje.zorvel")), bytesOf(2));
    };
    const ViewerCloudBulkDownloadResult result
        = run({ project(QStringLiteral("Hiša"), bytesOf(1)), project(QStringLiteral("Atelje"), bytesOf(2)) });
    EXPECT_EQ(result.items.at(0).disposition, Disposition::downloaded);
    EXPECT_EQ(fileName(result.items.at(0)), QStringLiteral("Hiša-2.zorvel"));
    EXPECT_EQ(readFile(target.filePath(QStringLiteral("Hiša.zorvel"))), foreign);
    // The bytes that appeared meanwhile are those of the revision itself, so the item counts as
    // present and no Atelje-2 is made.
    EXPECT_EQ(result.items.at(1).disposition, Disposition::alreadyPresent);
    EXPECT_EQ(fileName(result.items.at(1)), QStringLiteral("Atelje.zorvel"));
    // No hidden copy is left behind.
    EXPECT_EQ(entriesOf(target.path()),
        QStringList(
            { QStringLiteral("Atelje.zorvel"), QStringLiteral("Hiša-2.zorvel"), QStringLiteral("Hiša.zorvel") }));
}

TEST(BulkDownloadStem, NamesBecomeSafePortableStems)
{
    // With 150 characters, only the first 100 are kept, so the result holds no b at all.
    const QString longName = QString(120, QLatin1Char('a')) + QString(30, QLatin1Char('b'));
    // Device names are matched in either letter case and only as the whole name: COM1 gets an
    // underscore, COM10 and CON.zorvel do not. Each forbidden or control character becomes one
    // underscore, while dots and spaces at the end are dropped. In the last case the cut at 100
    // leaves 99 x and a space, so trimming has to follow the cut as well.
    const std::vector<std::pair<QString, QString>> cases = {
        { QStringLiteral("CON"), QStringLiteral("_CON") },
        { QStringLiteral("con"), QStringLiteral("_con") },
        { QStringLiteral("Lpt9"), QStringLiteral("_Lpt9") },
        { QStringLiteral("COM1"), QStringLiteral("_COM1") },
        { QStringLiteral("COM10"), QStringLiteral("COM10") },
        { QStringLiteral("CON.zorvel"), QStringLiteral("CON.zorvel") },
        { QStringLiteral("   "), QStringLiteral("Zorvel-projekt") },
        { QString(), QStringLiteral("Zorvel-projekt") },
        { QStringLiteral("..."), QStringLiteral("Zorvel-projekt") },
        { QStringLiteral("Hiša. . ."), QStringLiteral("Hiša") },
        { QStringLiteral("  Hiša  "), QStringLiteral("Hiša") },
        { QStringLiteral("Vhod: levo/desno"), QStringLiteral("Vhod_ levo_desno") },
        { QStringLiteral("a<b>c\"d\\e|f?g*h"), QStringLiteral("a_b_c_d_e_f_g_h") },
        { QStringLiteral("a\tb") + QChar(0x1F) + QStringLiteral("c"), QStringLiteral("a_b_c") },
        { longName, QString(100, QLatin1Char('a')) },
        { QString(99, QLatin1Char('x')) + QStringLiteral("  yy"), QString(99, QLatin1Char('x')) },
    };
    for (const auto &[name, stem] : cases)
        EXPECT_EQ(bulk::safeFileStem(name), stem) << name.toStdString();
    // Half a surrogate pair is never kept at the cut.
    const QString emoji = QString(99, QLatin1Char('x')) + QString::fromUtf8("😀") + QStringLiteral("z");
    // The emoji takes the UTF-16 units 100 and 101. A cut after 100 units would keep only its
    // first half, so the stem ends at 99.
    EXPECT_EQ(bulk::safeFileStem(emoji), QString(99, QLatin1Char('x')));
}

TEST_F(BulkDownloadTest, ProjectsAreSavedUnderTheirSafeStems)
{
    const ViewerCloudBulkDownloadResult result = run({ project(QStringLiteral("CON"), bytesOf(1)),
        project(QStringLiteral("   "), bytesOf(2)), project(QStringLiteral("Klet: 2/3. "), bytesOf(3)) });
    EXPECT_EQ(fileName(result.items.at(0)), QStringLiteral("_CON.zorvel"));
    EXPECT_EQ(fileName(result.items.at(1)), QStringLiteral("Zorvel-projekt.zorvel"));
    // The colon and the slash turn into underscores, the space between them stays, and the final
    // dot and space are dropped.
    EXPECT_EQ(fileName(result.items.at(2)), QStringLiteral("Klet_ 2_3.zorvel"));
}

TEST_F(BulkDownloadTest, OneFailedProjectLeavesTheOthersAndNoFileOfItsOwn)
{
    // A failing download, and a cache file that does not hold its revision.
    const QList<ViewerCloudProject> projects = { project(QStringLiteral("Hiša"), bytesOf(1)),
        project(QStringLiteral("Atelje"), bytesOf(2)), project(QStringLiteral("Klet"), bytesOf(3)),
        project(QStringLiteral("Podstrešje"), bytesOf(4), bytesOf(5)) };
    // Makes the second download throw. The fourth project fails in another way: its cached file
    // holds bytesOf(5), which has the expected 5000 bytes but a different digest.
    failing.insert(projects.at(1).latest.id);
    const ViewerCloudBulkDownloadResult result = run(projects);
    ASSERT_EQ(result.items.size(), 4);
    const std::vector<Disposition> expected
        = { Disposition::downloaded, Disposition::failed, Disposition::downloaded, Disposition::failed };
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(result.items.at(i).disposition, expected.at(std::size_t(i))) << i;
        EXPECT_EQ(result.items.at(i).project, projects.at(i)) << i;
        // A path is present exactly when the item did not fail, so callers can rely on either one.
        EXPECT_EQ(result.items.at(i).file.has_value(), expected.at(std::size_t(i)) != Disposition::failed) << i;
    }
    EXPECT_FALSE(result.succeeded());
    EXPECT_EQ(result.failedCount(), 2);
    EXPECT_EQ(result.downloadedCount(), 2);
    // Hidden files are listed too, so this also shows that the failed items left no partial copy.
    EXPECT_EQ(entriesOf(target.path()), QStringList({ QStringLiteral("Hiša.zorvel"), QStringLiteral("Klet.zorvel") }));
}

TEST_F(BulkDownloadTest, ProgressComesOncePerProjectBeforeItsWork)
{
    run({ project(QStringLiteral("A"), bytesOf(1)), project(QStringLiteral("B"), bytesOf(2)),
        project(QStringLiteral("C"), bytesOf(3)) });
    // Each report holds the position counted from 1, the number of projects and the project's
    // name.
    const QList<ViewerCloudBulkDownloadProgress> expected
        = { { 1, 3, QStringLiteral("A") }, { 2, 3, QStringLiteral("B") }, { 3, 3, QStringLiteral("C") } };
    EXPECT_EQ(progressSeen, expected);
    // No download had been made at the first report, one at the second and two at the third, so
    // each report precedes its own download.
    EXPECT_EQ(downloadsAtProgress, QList<int>({ 0, 1, 2 }));
}

TEST_F(BulkDownloadTest, AMissingFolderStopsTheCallBeforeAnyProject)
{
    const ViewerCloudBulkDownloader downloader;
    int calls = 0;
    try {
        // A missing target ends the whole call with an exception, unlike a single project's
        // failure, which is recorded in its item. A try block is used because the message and the
        // path are checked too.
        awaitBlocking(downloader.downloadLatestProjects(target.filePath(QStringLiteral("fehlt")), &cloud,
            [&](const ViewerCloudBulkDownloadProgress &) { ++calls; }, { project(QStringLiteral("A"), bytesOf(1)) }));
        ADD_FAILURE() << "no failure";
    } catch (const FileSystemException &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Izbrana ciljna mapa ne obstaja."));
        EXPECT_EQ(error.path(), target.filePath(QStringLiteral("fehlt")));
    }
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(cloud.downloads.isEmpty());
}

TEST_F(BulkDownloadTest, ACopyKilledMidwayLeavesNoFileUnderAProjectsName)
{
    // The child copies from a pipe that the test fills only halfway, and is killed while it waits
    // for the rest.
    const QByteArray bytes = bytesOf(9, 3 * 1024 * 1024);
    // The pipe lies in the cache folder, so it does not show up in the listings of the target.
    const QString pipe = cache.filePath(QStringLiteral("source.pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString sha = Sha256Digest::ofBytes(bytes);
    const QString folder = target.path();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child must not return into the test runner, so every exception ends here. _exit then
        // skips the destructors, which would otherwise remove the temporary folders the parent
        // still uses.
        try {
            const QString hidden = bulk::copyToHiddenFile(pipe, folder, bytes.size(), sha);
            bulk::placeWithoutReplacing(hidden, QDir(folder).filePath(QStringLiteral("Hiša.zorvel")));
        } catch (...) {
        }
        ::_exit(0);
    }
    QFile writer(pipe);
    // Opening a pipe for writing waits until the child has opened it for reading. Unbuffered makes
    // the bytes go straight to the pipe instead of staying in this object.
    ASSERT_TRUE(writer.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const qint64 half = bytes.size() / 2;
    ASSERT_EQ(writer.write(bytes.constData(), half), half);
    // Wait until the child has written what it got (it blocks on the pipe afterwards).
    qint64 copied = 0;
    // Polls with pauses of 1 ms, at most 20000 times, so a child that stops early cannot hold the
    // test for ever. The size is measured afresh in each round.
    for (int round = 0; round < 20000 && copied < half; ++round) {
        copied = 0;
        for (const QFileInfo &info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
            copied = std::max(copied, info.size());
        if (copied < half)
            ::usleep(1000);
    }
    EXPECT_EQ(copied, half);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Shows that the child was still busy when it was killed; had the copy ended or failed, it
    // would have left through _exit(0).
    EXPECT_TRUE(WIFSIGNALED(status));
    // Closed only after the child has gone, since an earlier close would give it an end of file in
    // place of the wait.
    writer.close();

    const QStringList named = QDir(folder).entryList({ QStringLiteral("*.zorvel") }, QDir::Files);
    EXPECT_TRUE(named.isEmpty()) << named.join(QLatin1Char(' ')).toStdString();
    // Only the hidden half copy remains.
    const QStringList all = entriesOf(folder);
    ASSERT_EQ(all.size(), 1);
    EXPECT_TRUE(all.constFirst().startsWith(QLatin1Char('.')));

    // The next save into the folder removes it: its writer has gone.
    run({ project(QStringLiteral("Hiša"), bytes) });
    // The plain name is still free, so the new file needs no number, and the listing would show
    // the hidden copy if it were still there.
    EXPECT_EQ(entriesOf(folder), QStringList({ QStringLiteral("Hiša.zorvel") }));
}

TEST_F(BulkDownloadTest, TheNextSaveRemovesPartialCopiesOfGoneWritersAndKeepsLiveOnes)
{
    const QString random(24, QLatin1Char('a'));
    const QString dead = QStringLiteral(".zorvel-save-%1-%2.partial").arg(deadProcessId()).arg(random);
    // Carries the id of the running test process, so its writer is alive and the copy has to stay.
    const QString live = QStringLiteral(".zorvel-save-%1-%2.partial").arg(::getpid()).arg(random);
    // Names that are not partial copies of a save stay whoever wrote them.
    const QStringList foreign = { QStringLiteral(".zorvel-save-%1-x.partial").arg(deadProcessId()),
        QStringLiteral(".zorvel-save-%1.partial").arg(random), QStringLiteral("notes.partial") };
    for (const QString &name : QStringList { dead, live } + foreign)
        writeFile(target.filePath(name), bytesOf(4, 100));

    const ViewerCloudBulkDownloadResult result = run({ project(QStringLiteral("Hiša"), bytesOf(1)) });
    ASSERT_EQ(result.items.size(), 1);
    EXPECT_EQ(result.items.constFirst().disposition, Disposition::downloaded);
    QStringList expected = QStringList { live, QStringLiteral("Hiša.zorvel") } + foreign;
    expected.sort();
    EXPECT_EQ(entriesOf(target.path()), expected);
}

TEST_F(BulkDownloadTest, APartialCopyNamesItsWriter)
{
    // Calls the copy step alone and never places the result, so the hidden name can still be
    // inspected. The 5000 is the default size of bytesOf.
    const QString hidden = bulk::copyToHiddenFile(
        cachedFiles.value(project(QStringLiteral("A"), bytesOf(1)).latest.id), target.path(), 5000,
        Sha256Digest::ofBytes(bytesOf(1)));
    // The writer's id is read back from the bare file name, without the folder.
    EXPECT_EQ(bulk::partialCopyWriter(QFileInfo(hidden).fileName()), std::optional<qint64>(::getpid()));
}
