// How the home stores treat their files: whole replacement under concurrent writers, links planted
// at temporary names, folders that are not private to the user and leftovers of killed writers.

#include "contract/file_system_exception.h"
#include "tests/support/dead_process.h"
#include "src/home/recent_files_store.h"
#include "src/home/viewer_card_dates.h"
#include "src/home/viewer_home_section_preferences.h"
#include "tests/support/await_blocking.h"
#include "tests/support/scoped_temporary_folder.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;


// The file's bytes read with plain system calls (any thread); none when it cannot be opened.
std::optional<QByteArray> readRaw(const QByteArray &path)
{
    // Close-on-exec keeps the descriptor out of any program that is started while another thread
    // is reading here.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        // Zero is the end of the file and a negative count an error; both end the loop, and the
        // bytes read up to then are returned.
        if (count <= 0)
            break;
        bytes.append(buffer, count);
    }
    ::close(fd);
    return bytes;
}

// Replaces the content of an existing file. The folder must exist already, so callers make it
// first. The function returns void because a failed ASSERT_TRUE returns from it without a value;
// it does not stop the calling test.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly)) << path.toStdString();
    out.write(bytes);
}

// The file text that a list is written as.
QByteArray listText(const QList<ViewerRecentFile> &entries)
{
    // Has to match the store's own format byte for byte, two-space indent and closing CR LF
    // included, since the tests compare this text with the raw file.
    Json json = Json::array();
    for (const ViewerRecentFile &entry : entries)
        json.push_back(entry.toJson());
    return QByteArray::fromStdString(json.dump(2) + "\r\n");
}

QStringList namesIn(const QString &folder)
{
    // QDir::System also lists entries that are neither plain files nor folders, such as a link
    // whose target is gone. Sorting lets two listings be compared directly.
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// The display name is the last part of the path. Without a PNG the recording asks for no
// thumbnail.
ViewerRecentFilesStore::Recording recording(const QString &path, std::optional<QByteArray> png = std::nullopt)
{
    return { .path = path, .displayName = QFileInfo(path).fileName(), .thumbnailPng = std::move(png) };
}

TEST(RecentFilesOfTwoViewers, NeverTearTheFileAndTheLastWriterWins)
{
    ScopedTemporaryFolder folder;
    ViewerRecentFilesStore first(folder.path());
    ViewerRecentFilesStore second(folder.path());
    // Encoded once up front, because the reader thread passes the path straight to the system
    // calls.
    const QByteArray listPath = QFile::encodeName(first.storagePath());

    std::atomic<bool> writing { true };
    // Only the reader thread touches this set while it runs. The test looks at it after the join,
    // so it needs no lock.
    QSet<QByteArray> seen;
    std::thread reader([&] {
        while (writing.load()) {
            // Before the first write there is no file to open; such a round adds nothing.
            if (std::optional<QByteArray> bytes = readRaw(listPath))
                seen.insert(*bytes);
        }
    });

    // Both stores write at once, each on its own worker.
    constexpr int kWrites = 40;
    std::vector<QCoro::Task<QList<ViewerRecentFile>>> firstTasks;
    std::vector<QCoro::Task<QList<ViewerRecentFile>>> secondTasks;
    for (int i = 0; i < kWrites; ++i) {
        // The tasks are kept, not awaited, so the changes of both stores are under way together
        // before the first result is taken.
        firstTasks.push_back(first.record(recording(folder.path() + QStringLiteral("/first-%1.zorvel").arg(i))));
        secondTasks.push_back(second.record(recording(folder.path() + QStringLiteral("/second-%1.zorvel").arg(i))));
    }
    QSet<QByteArray> written;
    QList<ViewerRecentFile> lastOfFirst;
    QList<ViewerRecentFile> lastOfSecond;
    // Each result is the list as it stood after that one change. The texts from both stores
    // together are therefore the complete set of contents that a reader may find.
    for (auto &task : firstTasks) {
        lastOfFirst = awaitBlocking(std::move(task));
        written.insert(listText(lastOfFirst));
    }
    for (auto &task : secondTasks) {
        lastOfSecond = awaitBlocking(std::move(task));
        written.insert(listText(lastOfSecond));
    }
    // Cleared only after the last write has finished, so the reader covers the whole run. The join
    // must come before the set is read.
    writing = false;
    reader.join();

    // Without a single successful read the loop below would pass while checking nothing.
    ASSERT_FALSE(seen.isEmpty());
    // A read that caught a half-written file would give bytes that match none of the finished
    // lists.
    for (const QByteArray &bytes : std::as_const(seen))
        EXPECT_TRUE(written.contains(bytes)) << "a read saw: " << bytes.left(300).toStdString();
    const QByteArray finalText = *readRaw(listPath);
    // Scheduling decides which store writes last, so either final list will do, but the file must
    // be exactly one of them.
    EXPECT_TRUE(finalText == listText(lastOfFirst) || finalText == listText(lastOfSecond));
    // No temporary file may stay beside the list once both stores are done.
    EXPECT_EQ(namesIn(first.dataFolder()), QStringList({ QStringLiteral("recent_files.json") }));
}

TEST(RecentFilesQueue, RunsTheChangesOfOneStoreInTheOrderOfTheCalls)
{
    ScopedTemporaryFolder folder;
    qint64 tick = 1'740'000'000'000'000;
    // Each reading of the clock is one microsecond later than the one before, so no two records
    // tie and the newest sorts first.
    ViewerRecentFilesStore store(folder.path(), [&] { return Timestamp::fromMicrosecondsSinceEpoch(++tick); });
    const auto path = [&](int i) { return folder.path() + QStringLiteral("/f%1.zorvel").arg(i); };

    std::vector<QCoro::Task<QList<ViewerRecentFile>>> tasks;
    for (int i = 0; i < 12; ++i)
        tasks.push_back(store.record(recording(path(i))));
    // Called while the records above have not been awaited, so these two calls have to line up
    // behind all twelve.
    auto toggled = store.toggleFavorite(path(0));
    auto loaded = store.load();

    for (int i = 0; i < 12; ++i) {
        const QList<ViewerRecentFile> list = awaitBlocking(std::move(tasks[std::size_t(i)]));
        // The size grows by one per record until the limit. With ten entries kept, the result for
        // i = 11 has ten, f11 down to f2.
        ASSERT_EQ(list.size(), std::min(i + 1, ViewerRecentFilesStore::kMaxEntries));
        EXPECT_EQ(list.front().path, path(i));
    }
    // The first file fell out of the list before the toggle ran: nothing changed.
    const QList<ViewerRecentFile> afterToggle = awaitBlocking(std::move(toggled));
    EXPECT_EQ(afterToggle.front().path, path(11));
    // The load was called last, so it has to see the list just as the toggle left it.
    EXPECT_EQ(awaitBlocking(std::move(loaded)), afterToggle);
}

TEST(RecentFilesLinks, ALinkAtTheOldFixedTemporaryNamesIsNotWrittenThrough)
{
    ScopedTemporaryFolder folder;
    ViewerRecentFilesStore store(folder.path());
    const QString victim = folder.path() + QStringLiteral("/victim");
    writeFile(victim, "untouched");
    const QString file = folder.path() + QStringLiteral("/a.zorvel");
    // The thumbnail folder has to exist before a link can be planted in it; no record has run yet
    // to create it.
    ASSERT_TRUE(QDir().mkpath(store.thumbnailDirectory()));
    for (const QString &planted :
        { store.storagePath() + QStringLiteral(".tmp"), store.thumbnailPathFor(file) + QStringLiteral(".tmp") })
        ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(planted).constData()), 0);

    const QList<ViewerRecentFile> list = awaitBlocking(store.record(recording(file, QByteArray("png"))));

    // Opening a planted name for writing would follow the link and replace this text. The two
    // checks below show that the list and the thumbnail still reached their real places.
    EXPECT_EQ(readRaw(QFile::encodeName(victim)), QByteArray("untouched"));
    EXPECT_EQ(readRaw(QFile::encodeName(store.storagePath())), listText(list));
    EXPECT_EQ(readRaw(QFile::encodeName(store.thumbnailPathFor(file))), QByteArray("png"));
}

// A data folder under the system temporary folder that the user does not own alone.
struct ForeignFolder
{
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores.
    const char *name;
    // Permission bits set with chmod, which the process's umask does not reduce.
    mode_t mode;
    bool otherOwner; // needs root
};

class HomeStoresInAForeignFolder : public ::testing::TestWithParam<ForeignFolder>
{
};

TEST_P(HomeStoresInAForeignFolder, AreNeitherReadNorWrittenAndTheRecentListLivesInMemory)
{
    const ForeignFolder setup = GetParam();
    // Only root can hand a folder to another user, so this case is skipped for ordinary accounts.
    if (setup.otherOwner && ::geteuid() != 0)
        GTEST_SKIP() << "handing a folder to another owner needs root";
    ScopedTemporaryFolder temporary; // TMPDIR
    const QString data = temporary.path() + QStringLiteral("/Merovan/ZorvelViewer");
    ASSERT_TRUE(QDir().mkpath(data + QStringLiteral("/home-sections-v1")));
    Json planted = Json::array({ Json { { "path", "/planted" }, { "displayName", "Planted" }, { "kind", "zorvel" },
        { "lastOpenedAt", "2025-03-05T14:07:00.000Z" }, { "isFavorite", false } } });
    // Planted while the folder is still the user's own; the permissions and the owner change only
    // afterwards.
    writeFile(data + QStringLiteral("/recent_files.json"), QByteArray::fromStdString(planted.dump()));
    writeFile(data + QStringLiteral("/card-dates-v1.json"), R"({"local:/planted":"2020-01-01T00:00:00Z"})");
    const QByteArray native = QFile::encodeName(data);
    ASSERT_EQ(::chmod(native.constData(), setup.mode), 0);
    if (setup.otherOwner) {
        ASSERT_EQ(::chown(native.constData(), 4242, 4242), 0);
    }
    // Taken after the planting and before any store exists, so a later difference can only come
    // from the stores.
    const QStringList before = namesIn(data);

    // A blank root makes the store fall back to the system's temporary folder. The assertion below
    // confirms that this is the prepared one.
    ViewerRecentFilesStore recent(QStringLiteral(" "));
    ASSERT_EQ(recent.dataFolder(), data);
    // The file on disk has an entry, so an empty list shows that it was not taken over.
    EXPECT_TRUE(awaitBlocking(recent.load()).isEmpty());
    awaitBlocking(recent.record(recording(QStringLiteral("/files/a.zorvel"), QByteArray("png"))));
    const QList<ViewerRecentFile> list = awaitBlocking(recent.record(recording(QStringLiteral("/files/b.zorvel"))));
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[1].path, QStringLiteral("/files/a.zorvel"));
    // A PNG was handed in with this file, but a thumbnail has nowhere to go when the folder is not
    // written.
    EXPECT_EQ(list[1].thumbnailPath, std::nullopt);
    // Favourites sort first, so the toggle turns the order b, a into a, b. The load after it shows
    // that memory keeps the change.
    EXPECT_TRUE(awaitBlocking(recent.toggleFavorite(QStringLiteral("/files/a.zorvel"))).front().isFavorite);
    EXPECT_EQ(awaitBlocking(recent.load()).front().path, QStringLiteral("/files/a.zorvel"));

    ViewerCardDatesStore dates(data + QStringLiteral("/card-dates-v1.json"));
    const auto observed = awaitBlocking(dates.observe({ QStringLiteral("local:/files/a.zorvel") }));
    // The planted date is left out, while the new key still gets an entry in memory.
    EXPECT_FALSE(observed->contains(QStringLiteral("local:/planted")));
    EXPECT_TRUE(observed->contains(QStringLiteral("local:/files/a.zorvel")));

    ViewerHomeSectionStore sections(data + QStringLiteral("/home-sections-v1"));
    // The section store, unlike the recent list, reports the refused write to its caller. The load
    // below then gives the collapsed default, so the failed change is not kept either.
    EXPECT_THROW(awaitBlocking(sections.save(
                     std::nullopt, ViewerHomeSectionPreferences {}.withExpanded(ViewerHomeSection::local, true))),
        FileSystemException);
    EXPECT_FALSE(awaitBlocking(sections.load(std::nullopt)).localExpanded);

    // Neither a thumbnail folder nor a temporary file has appeared, and the planted list still has
    // its old bytes.
    EXPECT_EQ(namesIn(data), before);
    EXPECT_EQ(readRaw(data.toUtf8() + "/recent_files.json"), QByteArray::fromStdString(planted.dump()));
}

INSTANTIATE_TEST_SUITE_P(Folders, HomeStoresInAForeignFolder,
    ::testing::Values(
        ForeignFolder { "WritableByOthers", 0777, false }, ForeignFolder { "OfAnotherOwner", 0700, true }),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RecentFilesInALinkedFolder, AreNeitherReadNorWritten)
{
    ScopedTemporaryFolder folder;
    const QString real = folder.path() + QStringLiteral("/real");
    ASSERT_TRUE(QDir().mkpath(real));
    ASSERT_TRUE(QDir().mkpath(folder.path() + QStringLiteral("/Merovan")));
    // The data folder itself is the link here. Its target belongs to the same user, so only the
    // link can be the reason to refuse it.
    ASSERT_EQ(::symlink(QFile::encodeName(real).constData(),
                  QFile::encodeName(folder.path() + QStringLiteral("/Merovan/ZorvelViewer")).constData()),
        0);
    ViewerRecentFilesStore store(folder.path());
    // The record still succeeds, with its one entry held in memory, while the link's target stays
    // empty.
    EXPECT_EQ(awaitBlocking(store.record(recording(QStringLiteral("/files/a.zorvel")))).size(), 1);
    EXPECT_TRUE(namesIn(real).isEmpty());
}

TEST(HomeStoreLeftovers, TemporaryFilesOfWritersThatNoLongerRunAreRemovedWhenTheStoresLoad)
{
    ScopedTemporaryFolder folder;
    ViewerRecentFilesStore recent(folder.path());
    const QString data = recent.dataFolder();
    const QString sectionsFolder = data + QStringLiteral("/home-sections-v1");
    ASSERT_TRUE(QDir().mkpath(recent.thumbnailDirectory()));
    ASSERT_TRUE(QDir().mkpath(sectionsFolder));
    ViewerHomeSectionStore sections(sectionsFolder);
    // The process id within a temporary name tells whether its writer still runs. This test's own
    // id stands for a writer that does.
    const QString dead = QString::number(deadProcessId());
    const QString live = QString::number(::getpid());
    // One leftover for each kind of file: the list, a thumbnail, the card dates and a section
    // file. Each name is the target's name, then .tmp-, the process id and a suffix.
    const QString deadNames[] = {
        data + QStringLiteral("/recent_files.json.tmp-") + dead + QStringLiteral("-1f"),
        recent.thumbnailDirectory() + QStringLiteral("/ab.png.tmp-") + dead + QStringLiteral("-2e"),
        data + QStringLiteral("/card-dates-v1.json.tmp-") + dead + QStringLiteral("-3d"),
        sections.file(std::nullopt) + QStringLiteral(".tmp-") + dead + QStringLiteral("-4c"),
    };
    QStringList liveNames;
    for (const QString &name : deadNames) {
        writeFile(name, "partial");
        // The same four names with the running process's id in place of the dead one.
        liveNames.append(QString(name).replace(QStringLiteral(".tmp-") + dead, QStringLiteral(".tmp-") + live));
        writeFile(liveNames.back(), "being written");
    }

    // Each store clears up beside its own files, so all three have to read once before the checks.
    // For the card dates an observe without keys is enough.
    awaitBlocking(recent.load());
    ViewerCardDatesStore dates(data + QStringLiteral("/card-dates-v1.json"));
    awaitBlocking(dates.observe({}));
    awaitBlocking(sections.load(std::nullopt));

    for (const QString &name : deadNames)
        EXPECT_FALSE(QFile::exists(name)) << name.toStdString();
    // A running writer may still be filling its file or about to move it into place, so these have
    // to survive.
    for (const QString &name : liveNames)
        EXPECT_TRUE(QFile::exists(name)) << name.toStdString();
}

} // namespace
