/*
 * Checks how the recent files list is ordered, limited, stored and read back, and how a picture
 * becomes a thumbnail. The fixture gives every test a new temporary folder and a clock that moves
 * on one minute per reading, so dates and order can be compared exactly. Its helpers wait for the
 * store's tasks to end; the tests then compare the returned list with a fresh load or with the raw
 * bytes on disk. Where damaged content matters, the file is written by hand before the store reads
 * it. The thumbnail test at the end uses no store at all.
 */
#include "src/home/recent_files_store.h"

#include "contract/file_system_exception.h"
#include "tests/support/await_blocking.h"
#include "tests/support/color_assertions.h"
#include "tests/support/scoped_temporary_folder.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

// A fixed start plus whole minutes, in microseconds. The cast comes before the multiplication
// because 36 minutes are already 2,160,000,000 microseconds, more than a 32-bit int can hold.
Timestamp minutes(int value)
{
    return Timestamp::fromMicrosecondsSinceEpoch(1'740'000'000'000'000 + qint64(value) * 60'000'000);
}

class RecentFilesStoreTest : public ::testing::Test
{
protected:
    // The folder and the counter have to be declared before the store: its constructor takes the
    // folder's path and its clock uses the counter, so both must be there first and outlive it.
    ScopedTemporaryFolder folder;
    int tick = 0;
    // The counter goes up before it is used, so the first reading is minutes(1).
    ViewerRecentFilesStore store { folder.path(), [this] { return minutes(++tick); } };

    // The files themselves are never created; the store records their paths all the same.
    QString file(const QString &name) const { return folder.path() + QStringLiteral("/files/") + name; }

    QList<ViewerRecentFile> recordWith(ViewerRecentFilesStore::Recording recording)
    {
        return awaitBlocking(store.record(std::move(recording)));
    }
    QList<ViewerRecentFile> load() { return awaitBlocking(store.load()); }
    QList<ViewerRecentFile> toggle(const QString &path) { return awaitBlocking(store.toggleFavorite(path)); }

    // The name serves as both the file name and the display name, so names() can tell entries
    // apart by it.
    QList<ViewerRecentFile> record(const QString &name, std::optional<QByteArray> png = std::nullopt)
    {
        return recordWith({ .path = file(name),
            .displayName = name,
            .kind = ViewerRecentFileKind::zorvel,
            .thumbnailPng = std::move(png) });
    }

    void writeList(const QByteArray &bytes)
    {
        // A store that has not written anything yet may have no data folder, and QFile does not
        // create one.
        QDir().mkpath(store.dataFolder());
        // Closed and flushed when the function ends, so a load that follows finds the complete
        // bytes.
        QFile out(store.storagePath());
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }

    static QByteArray readAll(const QString &path)
    {
        QFile in(path);
        // A file that cannot be opened looks the same as an empty one here. A test that needs the
        // difference has to check for existence itself.
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }

    // Keeps the order of the list, so one comparison covers both which entries are there and how
    // they are sorted.
    static QStringList names(const QList<ViewerRecentFile> &entries)
    {
        QStringList result;
        for (const ViewerRecentFile &entry : entries)
            result.append(entry.displayName);
        return result;
    }
};

TEST_F(RecentFilesStoreTest, TheListLivesInTheViewersDataFolderOrUnderTheTemporaryFolderWithoutARoot)
{
    EXPECT_EQ(store.storagePath(), folder.path() + QStringLiteral("/Merovan/ZorvelViewer/recent_files.json"));
    EXPECT_EQ(store.dataFolder(), folder.path() + QStringLiteral("/Merovan/ZorvelViewer"));
    // A root of nothing but spaces counts as no root.
    EXPECT_EQ(ViewerRecentFilesStore::defaultStoragePath(QStringLiteral("  ")),
        QDir::tempPath() + QStringLiteral("/Merovan/ZorvelViewer/recent_files.json"));
}

TEST_F(RecentFilesStoreTest, ARecordedFileIsWrittenAsAnIndentedArrayEndingInCrLfAndReadsBackEqual)
{
    const QList<ViewerRecentFile> recorded = recordWith({ .path = file(QStringLiteral("a.zorvel")),
        .displayName = QStringLiteral("Hiša Čuk"),
        .kind = ViewerRecentFileKind::zorvel,
        .origin = ViewerRecentFileOrigin::zorvelCloud,
        .cloudProjectId = QStringLiteral("p1"),
        .cloudOwnerId = QStringLiteral("owner") });

    ASSERT_EQ(recorded.size(), 1);
    EXPECT_EQ(load(), recorded);
    const QByteArray text = readAll(store.storagePath());
    // The literal is cut after \xA1 because the following letter a is a hexadecimal digit and
    // would be read as part of the escape. The one record took one clock reading, hence
    // minutes(1), and the missing thumbnail is written as null.
    const QByteArray expected = "[\n  {\n    \"path\": \"" + file(QStringLiteral("a.zorvel")).toUtf8()
        + "\",\n    \"displayName\": \"Hi\xC5\xA1"
          "a \xC4\x8C"
          "uk\",\n    \"kind\": \"zorvel\",\n"
          "    \"lastOpenedAt\": \""
        + minutes(1).toIso8601Utc().toUtf8()
        + "\",\n    \"isFavorite\": false,\n    \"origin\": \"zorvelCloud\",\n    \"cloudProjectId\": \"p1\",\n"
          "    \"cloudOwnerId\": \"owner\",\n    \"thumbnailPath\": null\n  }\n]\r\n";
    EXPECT_EQ(text, expected);
}

TEST_F(RecentFilesStoreTest, FavouritesComeFirstThenTheLatestOpenedAndOnlyTenStay)
{
    for (int i = 1; i <= 12; ++i)
        record(QStringLiteral("f%1").arg(i));
    // Twelve records leave f12 down to f3, as f1 and f2 have dropped off the end. The toggle then
    // lifts f5 from the middle to the front, and the others keep their order.
    toggle(file(QStringLiteral("f5")));

    const QList<ViewerRecentFile> entries = load();
    EXPECT_EQ(names(entries),
        QStringList({ QStringLiteral("f5"), QStringLiteral("f12"), QStringLiteral("f11"), QStringLiteral("f10"),
            QStringLiteral("f9"), QStringLiteral("f8"), QStringLiteral("f7"), QStringLiteral("f6"),
            QStringLiteral("f4"), QStringLiteral("f3") }));
    EXPECT_TRUE(entries.front().isFavorite);
}

TEST_F(RecentFilesStoreTest, WithTenFavouritesANewFileSortsEleventhAndIsDropped)
{
    for (int i = 1; i <= 10; ++i) {
        record(QStringLiteral("f%1").arg(i));
        // Marked straight after its record, so all ten places are held by favourites when the loop
        // ends.
        toggle(file(QStringLiteral("f%1").arg(i)));
    }
    const QList<ViewerRecentFile> before = load();

    // The new file is the latest, but favourites go before it. It lands in place eleven and is cut
    // at once, so the caller gets the old list back.
    EXPECT_EQ(record(QStringLiteral("new")), before);
    EXPECT_EQ(load(), before);
}

TEST_F(RecentFilesStoreTest, RecordingAFileAgainKeepsItsMarkOriginCloudIdsAndThumbnail)
{
    recordWith({ .path = file(QStringLiteral("a.zorvel")),
        .displayName = QStringLiteral("A"),
        .kind = ViewerRecentFileKind::zorvel,
        .origin = ViewerRecentFileOrigin::zorvelCloud,
        .cloudProjectId = QStringLiteral("p1"),
        .cloudOwnerId = QStringLiteral("owner"),
        .thumbnailPng = QByteArray("png-1") });
    toggle(file(QStringLiteral("a.zorvel")));
    // Moves the clock on and puts a second entry in the list, so the next record has to find the
    // first file among others.
    record(QStringLiteral("b.zorvel"));

    // Neither an origin nor a thumbnail this time; an empty PNG keeps the old one too.
    const QList<ViewerRecentFile> entries = recordWith({ .path = file(QStringLiteral("a.zorvel")),
        .displayName = QStringLiteral("A renamed"),
        .kind = ViewerRecentFileKind::zorvel,
        .thumbnailPng = QByteArray() });

    // Two entries, not three: the path decides which entry a record replaces.
    ASSERT_EQ(entries.size(), 2);
    const ViewerRecentFile &entry = entries.front();
    EXPECT_EQ(entry.displayName, QStringLiteral("A renamed"));
    // Recording a, b and a again takes three clock readings. The toggle in between takes none, so
    // the date is minute 3.
    EXPECT_EQ(entry.lastOpenedAt, minutes(3));
    EXPECT_TRUE(entry.isFavorite);
    EXPECT_EQ(entry.origin, ViewerRecentFileOrigin::zorvelCloud);
    EXPECT_EQ(entry.cloudProjectId, QStringLiteral("p1"));
    EXPECT_EQ(entry.cloudOwnerId, QStringLiteral("owner"));
    // The thumbnail's name depends only on the path, so it stays the same although the display
    // name has changed.
    EXPECT_EQ(entry.thumbnailPath, store.thumbnailPathFor(file(QStringLiteral("a.zorvel"))));
    EXPECT_EQ(readAll(*entry.thumbnailPath), QByteArray("png-1"));
}

TEST_F(RecentFilesStoreTest, ThumbnailsAreNamedByTheSha256OfThePathAndOverwrittenWhenRecordedAgain)
{
    const QString path = file(QStringLiteral("a.zorvel"));
    record(QStringLiteral("a.zorvel"), QByteArray("first"));
    const QList<ViewerRecentFile> entries = record(QStringLiteral("a.zorvel"), QByteArray("second"));

    // The hash covers the UTF-8 bytes of the whole path. Recording the same path twice therefore
    // gives the same file name, and the second PNG takes the place of the first.
    const QString hex
        = QString::fromLatin1(QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(entries.front().thumbnailPath,
        store.dataFolder() + QStringLiteral("/thumbnails/") + hex + QStringLiteral(".png"));
    EXPECT_EQ(readAll(*entries.front().thumbnailPath), QByteArray("second"));
}

TEST_F(RecentFilesStoreTest, ARelativePathIsRecordedAbsolute)
{
    const QList<ViewerRecentFile> entries
        = recordWith({ .path = QStringLiteral("relative.zorvel"), .displayName = QStringLiteral("R") });
    // Resolved against the process's current folder, so the entry no longer depends on where the
    // program runs later.
    EXPECT_EQ(entries.front().path, QFileInfo(QStringLiteral("relative.zorvel")).absoluteFilePath());
}

TEST_F(RecentFilesStoreTest, TogglingAnUnknownPathReturnsTheListAndWritesNothing)
{
    EXPECT_TRUE(toggle(file(QStringLiteral("none"))).isEmpty());
    // An unknown path on an empty store must not even create the file.
    EXPECT_FALSE(QFileInfo::exists(store.storagePath()));

    record(QStringLiteral("a"));
    const QByteArray before = readAll(store.storagePath());
    // Differs from the recorded path only in the case of one letter, which is enough to make it
    // unknown. The list comes back with its one entry and the file keeps its bytes.
    EXPECT_EQ(toggle(file(QStringLiteral("A"))).size(), 1);
    EXPECT_EQ(readAll(store.storagePath()), before);
}

TEST_F(RecentFilesStoreTest, AFailedWriteFailsTheRecord)
{
    QDir().mkpath(folder.path() + QStringLiteral("/Merovan"));
    // A plain file stands where the data folder belongs, so the folder cannot be made and the
    // write has to fail.
    QFile blocker(folder.path() + QStringLiteral("/Merovan/ZorvelViewer"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    EXPECT_THROW(record(QStringLiteral("a")), FileSystemException);
}

// An entry with all the fields the store writes. The tests below take a copy and spoil one field,
// so a different result can be put down to that field alone.
Json validEntry(const char *name)
{
    return Json { { "path", std::string("/files/") + name }, { "displayName", name }, { "kind", "zorvel" },
        { "lastOpenedAt", "2025-03-05T14:07:00.000Z" }, { "isFavorite", false }, { "origin", "local" },
        { "cloudProjectId", nullptr }, { "cloudOwnerId", nullptr }, { "thumbnailPath", nullptr } };
}

TEST_F(RecentFilesStoreTest, UnusableEntriesAreSkippedOneByOne)
{
    Json list = Json::array();
    list.push_back(validEntry("kept"));
    Json noFavorite = validEntry("no favourite");
    noFavorite.erase("isFavorite");
    list.push_back(noFavorite);
    Json blankName = validEntry("blank");
    blankName["displayName"] = "  ";
    list.push_back(blankName);
    Json otherKind = validEntry("other kind");
    otherKind["kind"] = "pdf";
    list.push_back(otherKind);
    Json badDate = validEntry("bad date");
    badDate["lastOpenedAt"] = "yesterday";
    list.push_back(badDate);
    list.push_back("not an object");
    // The one flaw that does not cost the entry: an unknown origin is read as local.
    Json otherOrigin = validEntry("other origin");
    otherOrigin["origin"] = "ftp";
    list.push_back(otherOrigin);
    writeList(QByteArray::fromStdString(list.dump()));

    const QList<ViewerRecentFile> entries = load();
    // Two of the seven entries are left. They have the same date and neither is a favourite, so
    // they stay in the order of the file.
    EXPECT_EQ(names(entries), QStringList({ QStringLiteral("kept"), QStringLiteral("other origin") }));
    EXPECT_EQ(entries.back().origin, ViewerRecentFileOrigin::local);
}

TEST_F(RecentFilesStoreTest, AFileThatCannotBeReadAsAListGivesAnEmptyList)
{
    Json numberPath = Json::array({ validEntry("kept"), validEntry("bad") });
    // A path of the wrong type makes the whole list unreadable, the good first entry included,
    // unlike the flaws in the test above, which cost one entry at most.
    numberPath[1]["path"] = 7;
    Json numberThumbnail = Json::array({ validEntry("bad") });
    numberThumbnail[0]["thumbnailPath"] = true;
    // After the two wrong types come an object in place of the array, a text that breaks off, a
    // string that is not valid UTF-8 (the byte C3 needs a continuation byte and 28 is none) and an
    // empty file.
    const QList<QByteArray> contents {
        QByteArray::fromStdString(numberPath.dump()),
        QByteArray::fromStdString(numberThumbnail.dump()),
        QByteArray("{\"path\": \"/a\"}"),
        QByteArray("[{\"path\": "),
        QByteArray("[\"\xC3\x28\"]"),
        QByteArray(),
    };
    for (const QByteArray &content : contents) {
        writeList(content);
        EXPECT_TRUE(load().isEmpty()) << content.toStdString();
    }
}

TEST_F(RecentFilesStoreTest, AfterAnUnreadableFileTheNextRecordWritesTheNewEntryAlone)
{
    writeList("garbage");
    // The unreadable content is replaced, not reported: the record succeeds and the file is a
    // proper list again.
    EXPECT_EQ(names(record(QStringLiteral("a"))), QStringList({ QStringLiteral("a") }));
    EXPECT_EQ(names(load()), QStringList({ QStringLiteral("a") }));
}

} // namespace

namespace {

// One flat colour, which lossy compression hardly changes, so the pixels can still be compared
// after a round trip.
QByteArray encoded(int width, int height, const char *format)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer has to be open for writing before the image is saved into it.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

TEST(RecentThumbnail, IsAPngAtMost320PixelsWideThatNeverEnlarges)
{
    struct Case
    {
        QSize source;
        QSize expected;
    };
    // 1280 by 720 shrinks by 320/1280, a quarter, to 320 by 180. The second picture is taller than
    // 320 but narrow enough, so it keeps its size: only the width is limited. The third sits
    // exactly on the limit.
    const Case cases[] = {
        { { 1280, 720 }, { 320, 180 } },
        { { 200, 400 }, { 200, 400 } },
        { { 320, 100 }, { 320, 100 } },
    };
    for (const Case &c : cases) {
        const std::optional<QByteArray> png
            = viewerRecentThumbnailPng(encoded(c.source.width(), c.source.height(), "JPG"));
        ASSERT_TRUE(png.has_value());
        // The source is a JPEG, so these first bytes of the PNG signature show that it was encoded
        // anew.
        EXPECT_TRUE(png->startsWith("\x89PNG"));
        const QImage thumbnail = QImage::fromData(*png);
        EXPECT_EQ(thumbnail.size(), c.expected);
        // Two opposite corners and the centre are checked. The tolerance of 6 leaves room for
        // JPEG's rounding.
        for (const QPoint at : { QPoint(0, 0), QPoint(c.expected.width() / 2, c.expected.height() / 2),
                 QPoint(c.expected.width() - 1, c.expected.height() - 1) })
            EXPECT_TRUE(colorNear(thumbnail.pixelColor(at), QColor(Qt::darkCyan), 6)) << at.x() << ", " << at.y();
    }
    // Bytes that are not a picture, or no bytes at all, give no thumbnail instead of an error.
    EXPECT_FALSE(viewerRecentThumbnailPng(QByteArray("not a picture")).has_value());
    EXPECT_FALSE(viewerRecentThumbnailPng(QByteArray()).has_value());
}

} // namespace
