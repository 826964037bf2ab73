/*
 * Exercises a store that keeps project covers on disk as a JPEG plus a JSON metadata file, in a
 * folder shared by the projects of one owner. Tests reach it in two ways: through the store, whose
 * save, load and remove return tasks that run in the order of the calls, and through the
 * coverFiles functions, which work directly on a root folder. The fixture computes the expected
 * paths from the same root, so a test can inspect or damage the files between calls. Bad arguments
 * are reported at the call, disk failures when the task is awaited.
 */
#include "cloud/viewer_project_cover_store.h"

#include "cloud/viewer_cloud_preview_codec.h"
#include "contract/file_system_exception.h"
#include "src/package/sha256_digest.h"
#include "tests/cloud/preview_image_fixtures.h"
#include "tests/support/await_blocking.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scoped_temporary_folder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace preview_fixtures;
namespace coverFiles = viewer_project_cover_files;

namespace {

// One damage case below replaces the quoted text user-1 in the metadata, so this value and that
// text have to change together.
const QString kCoverOwner = QStringLiteral("user-1");
const QString kCoverProject = QStringLiteral("project-1");

// Gives a JPEG of the 720 x 405 size that a save accepts. The two colours used here give different
// bytes and so different digests and file names.
QByteArray coverJpeg(const QColor &color)
{
    return viewer_preview_codec::encodePreviewCanvas(solid(QSize(720, 405), color));
}

// Hidden is asked for so that dot files count too, and sorting by name gives a list that can be
// compared.
QStringList namesIn(const QString &directory, const QString &pattern)
{
    return QDir(directory).entryList({ pattern }, QDir::Files | QDir::Hidden, QDir::Name);
}

// Native stat, because the tests compare the inode and the nanoseconds of the time stamp.
struct stat statOf(const QString &path)
{
    struct stat info
    {
    };
    ::stat(QFile::encodeName(path).constData(), &info);
    return info;
}

QByteArray readContent(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Replaces the whole content. The assertion returns from this helper alone; the calling test goes
// on with a failure recorded.
void writeContent(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Members are initialised in the order written: root needs folder, while store and paths need
// root. Destruction runs backwards, so the store goes before the temporary folder is deleted.
class ViewerProjectCoverStoreTest : public ::testing::Test
{
protected:
    QTemporaryDir folder;
    // Not created here. One test relies on its absence to show that nothing was queued.
    QString root = folder.path() + QStringLiteral("/covers");
    ViewerProjectCoverStore store { root };
    coverFiles::CoverPaths paths = coverFiles::paths(root, kCoverOwner, kCoverProject);
    QByteArray red = coverJpeg(kRed);
    QByteArray blue = coverJpeg(kBlue);

    // Blocks until the save has ended, so the files can be looked at right after it.
    ViewerProjectCover save(const QByteArray &jpeg, const QString &captureId = QStringLiteral("capture-1"),
        const QString &project = kCoverProject)
    {
        return awaitBlocking(store.save(captureId, jpeg, kCoverOwner, project));
    }
    std::optional<ViewerProjectCover> load() { return awaitBlocking(store.load(kCoverOwner, kCoverProject)); }
    // The file name carries the SHA-256 of the JPEG: the same picture maps to the same file, a new
    // picture to another one beside it.
    QString jpegName(const QByteArray &jpeg) const
    {
        return paths.baseName + u'-' + Sha256Digest::ofBytes(jpeg) + QStringLiteral(".jpg");
    }
};

} // namespace

TEST_F(ViewerProjectCoverStoreTest, SavedCoverLoadsBackAndLoadWaitsForQueuedSaves)
{
    // The task is held without awaiting it, so the load on the next line is asked for while the
    // save may still be running. The load is sure to find a cover only if it waits its turn.
    QCoro::Task<ViewerProjectCover> saving = store.save(QStringLiteral("capture-1"), red, kCoverOwner, kCoverProject);
    const std::optional<ViewerProjectCover> loaded = load(); // queued after the save, not awaited yet
    const ViewerProjectCover saved = awaitBlocking(std::move(saving));

    EXPECT_EQ(saved, (ViewerProjectCover { QStringLiteral("capture-1"), red, Sha256Digest::ofBytes(red) }));
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, saved);
    // The mask drops the file type bits and leaves the permissions; 0700 gives access to the
    // folder's owner alone.
    EXPECT_EQ(statOf(paths.directory).st_mode & 0777, 0700u);
    // ordered_json keeps the keys in file order, so the comparison below also fixes the order in
    // which they are written.
    const auto metadata = nlohmann::ordered_json::parse(readContent(paths.metadataFile).toStdString());
    std::vector<std::string> keys;
    for (const auto &[key, value] : metadata.items())
        keys.push_back(key);
    EXPECT_EQ(keys,
        (std::vector<std::string> { "schemaVersion", "ownerId", "projectId", "captureId", "jpegFile", "byteLength",
            "sha256", "width", "height", "savedAt" }));
    EXPECT_TRUE(readContent(paths.metadataFile).endsWith("}\n"));
}

TEST_F(ViewerProjectCoverStoreTest, SavingTheSamePictureAgainKeepsItsFileAndRewritesTheMetadata)
{
    save(red, QStringLiteral("capture-1"));
    const QString jpeg = QDir(paths.directory).filePath(jpegName(red));
    const struct stat before = statOf(jpeg);
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // lets a rewrite show in the time stamp

    save(red, QStringLiteral("capture-2"));

    const struct stat after = statOf(jpeg);
    // Replacing the file by a rename would change the inode, and rewriting it in place the time
    // stamp, so both are compared.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(load()->captureId, QStringLiteral("capture-2"));
}

TEST_F(ViewerProjectCoverStoreTest, ANewPictureLeavesOneJpegOfTheProjectAndOtherProjectsFiles)
{
    // Saved first, so that both later saves of project-1 run while these files are in the same
    // folder.
    save(blue, QStringLiteral("capture-9"), QStringLiteral("project-2"));
    save(red);
    const coverFiles::CoverPaths other = coverFiles::paths(root, kCoverOwner, QStringLiteral("project-2"));
    // Imitates a temporary file left by an unfinished save of this project. The next save has to
    // clear it along with the red JPEG.
    writeContent(QDir(paths.directory).filePath(paths.baseName + QStringLiteral("-left.jpg.1_2_3.tmp")), "partial");

    save(blue);

    // The dash in the pattern leaves out the metadata file; without it, as on the next line, both
    // files of a project match.
    EXPECT_EQ(namesIn(paths.directory, paths.baseName + QStringLiteral("-*")), QStringList { jpegName(blue) });
    EXPECT_EQ(namesIn(paths.directory, other.baseName + QStringLiteral("*")).size(), 2) << "its JPEG and metadata";
    EXPECT_EQ(load()->jpegBytes, blue);
}

TEST_F(ViewerProjectCoverStoreTest, OversizedMetadataFallsBackToTheBackup)
{
    save(red, QStringLiteral("from-backup"));
    const QByteArray backup = readContent(paths.metadataFile);
    // The backup and the main file get different capture ids, so the id that comes back tells
    // which of them was read.
    writeContent(paths.metadataFile + QStringLiteral(".bak"), backup);
    QByteArray main = backup;
    main.replace("from-backup", "from-main");
    // Drops the trailing newline; spaces then fill the file up to the wanted size. Blanks after
    // the JSON value keep it valid, so the size alone decides.
    main = main.trimmed();
    struct Case
    {
        qsizetype size;
        const char *captureId;
    };
    // A file of 16384 bytes is still read; one byte more makes the load turn to the .bak file.
    for (const Case c : { Case { 16384, "from-main" }, Case { 16385, "from-backup" } }) {
        writeContent(paths.metadataFile, main + QByteArray(c.size - main.size(), ' '));
        ASSERT_EQ(QFileInfo(paths.metadataFile).size(), c.size);
        EXPECT_EQ(load()->captureId, QString::fromLatin1(c.captureId)) << c.size;
    }
}

TEST_F(ViewerProjectCoverStoreTest, InconsistentFilesOnDiskGiveNoCover)
{
    struct Case
    {
        const char *name;
        std::function<void()> damage;
    };
    // The first case points the metadata at an existing file with the right picture but a name
    // without the digest; the second keeps the names and puts blue bytes behind red's digest. The
    // byteLength replacement depends on JSON without a blank after the colon: if that layout
    // changed, nothing would be replaced, the cover would still load and the case would fail.
    const Case cases[] = {
        { "another jpegFile that exists",
            [&] {
                const QString otherName = paths.baseName + QStringLiteral("-other.jpg");
                writeContent(QDir(paths.directory).filePath(otherName), red);
                QByteArray metadata = readContent(paths.metadataFile);
                metadata.replace(jpegName(red).toUtf8(), otherName.toUtf8());
                writeContent(paths.metadataFile, metadata);
            } },
        { "the JPEG changed on disk", [&] { writeContent(QDir(paths.directory).filePath(jpegName(red)), blue); } },
        { "another owner in the metadata",
            [&] {
                QByteArray metadata = readContent(paths.metadataFile);
                metadata.replace("\"user-1\"", "\"user-2\"");
                writeContent(paths.metadataFile, metadata);
            } },
        { "byteLength as text",
            [&] {
                QByteArray metadata = readContent(paths.metadataFile);
                metadata.replace(QByteArray("\"byteLength\":") + QByteArray::number(red.size()),
                    QByteArray("\"byteLength\":\"") + QByteArray::number(red.size()) + '"');
                writeContent(paths.metadataFile, metadata);
            } },
        { "not JSON", [&] { writeContent(paths.metadataFile, "{\"schemaVersion\":"); } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        save(red);
        // Proves that the cover was good, so its absence afterwards comes from the damage.
        ASSERT_TRUE(load().has_value());
        c.damage();
        EXPECT_FALSE(load().has_value());
        // Clears the case away, so the next one does not start from damaged files.
        awaitBlocking(store.remove(kCoverOwner, kCoverProject));
    }
}

TEST_F(ViewerProjectCoverStoreTest, RemovingTheLastProjectDeletesTheAccountFolder)
{
    save(red);
    save(blue, QStringLiteral("capture-2"), QStringLiteral("project-2"));

    awaitBlocking(store.remove(kCoverOwner, QStringLiteral("project-2")));
    // The folder belongs to the owner, so it stays as long as another project has a cover in it.
    EXPECT_TRUE(QFileInfo(paths.directory).isDir());
    EXPECT_EQ(load()->jpegBytes, red);

    awaitBlocking(store.remove(kCoverOwner, kCoverProject));
    EXPECT_FALSE(QFileInfo(paths.directory).exists());
    EXPECT_FALSE(load().has_value());
    awaitBlocking(store.remove(kCoverOwner, kCoverProject)); // nothing left: no failure
}

TEST_F(ViewerProjectCoverStoreTest, UnsafeArgumentsFailAtTheCallNamingTheParameter)
{
    struct Case
    {
        QString captureId;
        QString ownerId;
        QString projectId;
        const char *parameter;
    };
    const QString ok = QStringLiteral("id-1");
    // A trailing newline has a row of its own because a regular expression ending in $ can match
    // before it. The last row puts odd text in three fields and expects the owner to be the one
    // named.
    const Case cases[] = {
        { ok, QStringLiteral(".."), ok, "ownerId" },
        { ok, ok, QStringLiteral("a/b"), "projectId" },
        { ok, ok, QStringLiteral("id-2\n"), "projectId" },
        { QString(161, u'c'), ok, ok, "captureId" },
        { QStringLiteral("."), QStringLiteral(""), QStringLiteral("x y"), "ownerId" },
    };
    for (const Case &c : cases) {
        // The exception has to come from the call itself. The returned task is not awaited, so an
        // error kept inside it would go unseen and the next line would record a failure.
        try {
            store.save(c.captureId, red, c.ownerId, c.projectId);
            ADD_FAILURE() << c.parameter;
        } catch (const ViewerProjectCoverArgumentError &error) {
            EXPECT_EQ(error.parameter(), QString::fromLatin1(c.parameter));
            EXPECT_EQ(error.message(), QStringLiteral("Unsafe project cover identifier."));
        }
    }
    EXPECT_THROW(store.load(ok, QStringLiteral("..")), ViewerProjectCoverArgumentError);
    EXPECT_THROW(store.remove(QStringLiteral("a\\b"), ok), ViewerProjectCoverArgumentError);
    try {
        // Cutting the JPEG to 1000 bytes leaves its start intact, so a check of the leading bytes
        // alone would accept it.
        store.save(ok, coverJpeg(kRed).left(1000), ok, ok);
        ADD_FAILURE() << "a broken JPEG is refused";
    } catch (const FormatException &error) {
        EXPECT_EQ(
            error.message(), QStringLiteral("Project cover must be a valid 720 x 405 JPEG within the safe limit."));
    }
    EXPECT_FALSE(QFileInfo(root).exists()) << "nothing was queued";
}

TEST(ViewerProjectCoverStoreRoot, LivesUnderTheDataRootOrElseTheTemporaryFolder)
{
    ScopedTemporaryFolder temporary;
    EXPECT_EQ(ViewerProjectCoverStore::storageRootPathFor(QString()),
        temporary.path() + QStringLiteral("/Merovan/ZorvelViewer/project-covers-v1"));
    EXPECT_EQ(ViewerProjectCoverStore::storageRootPathFor(QStringLiteral("/data")),
        QStringLiteral("/data/Merovan/ZorvelViewer/project-covers-v1"));
    // The default constructor takes its data root from this variable.
    ScopedEnvironmentVariable localAppData("LOCALAPPDATA", "/local");
    EXPECT_EQ(
        ViewerProjectCoverStore().rootDirectory(), QStringLiteral("/local/Merovan/ZorvelViewer/project-covers-v1"));
}

TEST_F(ViewerProjectCoverStoreTest, ASaveKilledAtAnyMomentLeavesTheOldOrTheNewCover)
{
    // The fast style forks and runs the statement at once in the child, on this fixture's folder.
    // The threadsafe style would run the test again from its beginning with another temporary
    // folder, and the parent would then check files the child had not touched.
    GTEST_FLAG_SET(death_test_style, "fast");
    // How long one save takes here, to spread the kills over it.
    QElapsedTimer timer;
    timer.start();
    coverFiles::save(root, QStringLiteral("old"), red, kCoverOwner, kCoverProject, Timestamp::now());
    coverFiles::save(root, QStringLiteral("new"), blue, kCoverOwner, kCoverProject, Timestamp::now());
    // Nanoseconds for two saves divided by 2000 are microseconds for one: 6,000,000 ns give 3000.
    // The floor of 200 keeps a usable range of delays when saves are very quick.
    const qint64 saveMicros = std::max<qint64>(timer.nsecsElapsed() / 2000, 200);

    int sawOld = 0;
    int sawNew = 0;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        // Starts the round from the old cover alone, since the round before may have left the new
        // one.
        coverFiles::remove(root, kCoverOwner, kCoverProject);
        coverFiles::save(root, QStringLiteral("old"), red, kCoverOwner, kCoverProject, Timestamp::now());
        // Below three times a save, so 0 to 8999 microseconds in the example above. That leaves
        // room for starting the thread and for kills that come after the save.
        const auto delay = std::chrono::microseconds(QRandomGenerator::global()->bounded(saveMicros * 3));
        // The child ends by SIGKILL either way: from its thread during the save, or by its own
        // call when the save finishes before the delay is over. SIGKILL cannot be caught, so no
        // destructor or clean-up code runs.
        EXPECT_EXIT(
            {
                std::thread([delay] {
                    std::this_thread::sleep_for(delay);
                    ::kill(::getpid(), SIGKILL);
                }).detach();
                coverFiles::save(root, QStringLiteral("new"), blue, kCoverOwner, kCoverProject, Timestamp::now());
                ::kill(::getpid(), SIGKILL);
            },
            ::testing::KilledBySignal(SIGKILL), "");

        const std::optional<ViewerProjectCover> cover = coverFiles::load(root, kCoverOwner, kCoverProject);
        // A moment with the old cover gone and the new one unfinished would show here as no cover.
        // The branches below then check that the picture belongs to the capture id.
        ASSERT_TRUE(cover.has_value());
        if (cover->captureId == u"old") {
            EXPECT_EQ(cover->jpegBytes, red);
            ++sawOld;
        } else {
            EXPECT_EQ(cover->captureId, QStringLiteral("new"));
            EXPECT_EQ(cover->jpegBytes, blue);
            ++sawNew;
        }
    }
    // Recorded and not asserted, since timing decides how many rounds end on each side.
    RecordProperty("old", sawOld);
    RecordProperty("new", sawNew);
}

TEST(ViewerProjectCoverStoreQueue, AFailedChangeReachesItsCallerAndDoesNotHoldBackLaterOnes)
{
    QTemporaryDir folder;
    // A regular file where a parent folder is needed makes creating the root fail.
    const QString blocker = folder.path() + QStringLiteral("/file");
    writeContent(blocker, "not a folder");
    ViewerProjectCoverStore store(blocker + QStringLiteral("/covers"));

    QCoro::Task<ViewerProjectCover> failing
        = store.save(QStringLiteral("capture-1"), coverJpeg(kRed), kCoverOwner, kCoverProject);
    QCoro::Task<> removing = store.remove(kCoverOwner, kCoverProject);
    // The load is queued behind the failing save and is awaited before it. The exception stays in
    // the save's task until that one is awaited on the next line.
    EXPECT_FALSE(awaitBlocking(store.load(kCoverOwner, kCoverProject)).has_value());
    EXPECT_THROW(awaitBlocking(std::move(failing)), FileSystemException);
    EXPECT_NO_THROW(awaitBlocking(std::move(removing)));
}
