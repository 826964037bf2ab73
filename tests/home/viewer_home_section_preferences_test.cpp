/*
 * Checks how the home section preferences are kept on disk for each account and how the value type
 * makes changed copies. The fixture gives each test a fresh temporary folder with a store on a
 * subfolder of it. A test puts a file there by hand or through save, then reads it back through
 * load; both helpers block until the store's task has finished. Hand-made files start from one
 * valid stored object and change a single thing in it, so a failure points at that one thing.
 */
#include "src/home/viewer_home_section_preferences.h"

#include "contract/file_system_exception.h"
#include "tests/support/await_blocking.h"
#include "tests/support/scoped_temporary_folder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

const std::optional<QString> kSignedOut;
const std::optional<QString> kAna = QStringLiteral("ana-id");

QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

class HomeSectionStoreTest : public ::testing::Test
{
protected:
    // Members are built in the order they are declared: sections needs the folder's path and store
    // needs sections, so these three lines cannot change places.
    ScopedTemporaryFolder folder;
    QString sections = folder.path() + QStringLiteral("/home-sections-v1");
    ViewerHomeSectionStore store { sections };

    static ViewerHomeSectionPreferences sample()
    {
        // Teams stays collapsed and cloud keeps its default order, so a round trip covers changed
        // and untouched fields alike.
        return ViewerHomeSectionPreferences {}
            .withExpanded(ViewerHomeSection::cloud, true)
            .withExpanded(ViewerHomeSection::local, true)
            .withSort(ViewerHomeSection::teams, ViewerProjectSort::nameDescending)
            .withSort(ViewerHomeSection::local, ViewerProjectSort::oldestFirst);
    }

    // A stored object for the account with the given changes.
    Json storedObject(const std::optional<QString> &account) const
    {
        // Each section has a different order here, so values swapped between sections would show
        // up after loading.
        return Json { { "schemaVersion", 1 }, { "scope", store.scope(account).toStdString() },
            { "sections", { { "cloud", true }, { "teams", false }, { "local", true } } },
            { "sorting", { { "cloud", "nameAscending" }, { "teams", "newestFirst" }, { "local", "oldestFirst" } } } };
    }

    void writeFile(const QString &path, const QByteArray &bytes) const
    {
        // The store's folder does not exist until something creates it, and opening a file in a
        // missing folder fails.
        QDir().mkpath(sections);
        QFile out(path);
        out.open(QIODevice::WriteOnly);
        out.write(bytes);
    }

    ViewerHomeSectionPreferences load(const std::optional<QString> &account)
    {
        return awaitBlocking(store.load(account));
    }
    void save(const std::optional<QString> &account, const ViewerHomeSectionPreferences &preferences)
    {
        awaitBlocking(store.save(account, preferences));
    }

    QStringList files() const { return QDir(sections).entryList(QDir::Files, QDir::Name); }
};

TEST_F(HomeSectionStoreTest, TheScopeIsTheSha256OfTheChannelAndAccountAsCompactJson)
{
    // The expected text has no spaces and null has no quotes; a different byte gives a different
    // hash and so another file name.
    EXPECT_EQ(store.scope(kSignedOut), sha256(R"(["WORK",null])"));
    EXPECT_EQ(store.scope(kAna), sha256(R"(["WORK","ana-id"])"));
    EXPECT_EQ(store.file(kAna), sections + u'/' + sha256(R"(["WORK","ana-id"])") + QStringLiteral(".json"));
}

TEST_F(HomeSectionStoreTest, WithoutAFileTheDefaultsAreAllCollapsedAndNewestFirst)
{
    const ViewerHomeSectionPreferences preferences = load(kAna);
    EXPECT_EQ(preferences, ViewerHomeSectionPreferences {});
    EXPECT_FALSE(preferences.cloudExpanded || preferences.teamsExpanded || preferences.localExpanded);
    EXPECT_EQ(preferences.sort(ViewerHomeSection::teams), ViewerProjectSort::newestFirst);
}

TEST_F(HomeSectionStoreTest, EachAccountAndTheSignedOutStateKeepTheirOwnPreferences)
{
    save(kSignedOut, sample());
    save(kAna, ViewerHomeSectionPreferences {}.withExpanded(ViewerHomeSection::teams, true));

    EXPECT_EQ(load(kSignedOut), sample());
    EXPECT_EQ(load(kAna), ViewerHomeSectionPreferences {}.withExpanded(ViewerHomeSection::teams, true));
    EXPECT_EQ(load(QStringLiteral("other")), ViewerHomeSectionPreferences {});
}

TEST_F(HomeSectionStoreTest, ASaveWritesOneCompactObjectAndLeavesNoBackupOrTemporaryFile)
{
    // The second save meets an existing file, the case in which a backup or temporary file could
    // stay behind.
    save(kAna, ViewerHomeSectionPreferences {});
    save(kAna, sample());

    EXPECT_EQ(files(), QStringList({ store.scope(kAna) + QStringLiteral(".json") }));
    QFile in(store.file(kAna));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    // The whole file is compared byte for byte, which fixes the order of the keys and the absence
    // of spaces.
    EXPECT_EQ(in.readAll(),
        QByteArray(R"({"schemaVersion":1,"scope":")") + store.scope(kAna).toLatin1()
            + R"(","sections":{"cloud":true,"teams":false,"local":true},)"
              R"("sorting":{"cloud":"newestFirst","teams":"nameDescending","local":"oldestFirst"}})");
}

TEST_F(HomeSectionStoreTest, UnusableFilesArePassedOverForTheBackupAndThenTheDefaults)
{
    const QString target = store.file(kAna);
    Json otherScope = storedObject(kAna);
    // The object is valid, but its scope belongs to another account than the file name does.
    otherScope["scope"] = store.scope(QStringLiteral("someone-else")).toStdString();
    Json version2 = storedObject(kAna);
    version2["schemaVersion"] = 2;
    Json noTeams = storedObject(kAna);
    noTeams["sections"].erase("teams");
    Json cloudText = storedObject(kAna);
    cloudText["sections"]["cloud"] = "true";
    QByteArray oversized = QByteArray::fromStdString(storedObject(kAna).dump());
    // Trailing spaces keep the JSON valid, so at 4097 bytes only the length can make this file
    // unusable.
    oversized.append(QByteArray(4097 - oversized.size(), ' '));
    const QList<QByteArray> unusable {
        QByteArray::fromStdString(otherScope.dump()),
        QByteArray::fromStdString(version2.dump()),
        QByteArray::fromStdString(noTeams.dump()),
        QByteArray::fromStdString(cloudText.dump()),
        oversized,
        "not json",
        "[]",
    };
    Json backup = storedObject(kAna);
    // Teams is expanded in the backup alone, so the expected value cannot come from the main file.
    backup["sections"]["teams"] = true;
    const ViewerHomeSectionPreferences fromBackup { true, true, true, ViewerProjectSort::nameAscending,
        ViewerProjectSort::newestFirst, ViewerProjectSort::oldestFirst };

    for (const QByteArray &content : unusable) {
        writeFile(target, content);
        // The backup written in the previous round would otherwise answer the first load of this
        // one.
        QFile::remove(target + QStringLiteral(".bak"));
        EXPECT_EQ(load(kAna), ViewerHomeSectionPreferences {}) << content.left(200).toStdString();
        writeFile(target + QStringLiteral(".bak"), QByteArray::fromStdString(backup.dump()));
        EXPECT_EQ(load(kAna), fromBackup) << content.left(200).toStdString();
    }
}

TEST_F(HomeSectionStoreTest, AFileOfExactly4096BytesIsRead)
{
    QByteArray content = QByteArray::fromStdString(storedObject(kAna).dump());
    content.append(QByteArray(4096 - content.size(), ' '));
    writeFile(store.file(kAna), content);
    EXPECT_TRUE(load(kAna).cloudExpanded);
}

TEST_F(HomeSectionStoreTest, MissingOrUnknownOrdersFallBackToNewestFirst)
{
    Json noSorting = storedObject(kAna);
    noSorting.erase("sorting");
    writeFile(store.file(kAna), QByteArray::fromStdString(noSorting.dump()));
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces. The three orders left out take their defaults.
    EXPECT_EQ(load(kAna), (ViewerHomeSectionPreferences { true, false, true }));

    Json unknown = storedObject(kAna);
    unknown["sorting"]["cloud"] = "byColour";
    writeFile(store.file(kAna), QByteArray::fromStdString(unknown.dump()));
    // An unknown name costs only its own section the order; local keeps the one stored.
    EXPECT_EQ(load(kAna).cloudSort, ViewerProjectSort::newestFirst);
    EXPECT_EQ(load(kAna).localSort, ViewerProjectSort::oldestFirst);
}

TEST_F(HomeSectionStoreTest, AFailedSaveThrowsAndLeavesNoTemporaryFile)
{
    QDir().mkpath(sections);
    // A folder in the target's place: the final rename fails.
    QDir().mkpath(store.file(kAna));
    // With a folder inside it, the target is not empty and cannot be taken away by a plain folder
    // removal.
    QDir().mkpath(store.file(kAna) + QStringLiteral("/inside"));

    EXPECT_THROW(save(kAna, sample()), FileSystemException);
    const QStringList left = QDir(sections).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QString &name : left)
        EXPECT_FALSE(name.contains(QStringLiteral(".tmp"))) << name.toStdString();
}

TEST(HomeSectionPreferences, CopiesChangeOnlyTheNamedSection)
{
    const ViewerHomeSectionPreferences defaults;
    // Each section is changed in turn and then compared with all of them, so a change that spilled
    // into a neighbour would fail.
    for (const ViewerHomeSection section : enumValues<ViewerHomeSection>()) {
        const ViewerHomeSectionPreferences expanded = defaults.withExpanded(section, true);
        const ViewerHomeSectionPreferences sorted = defaults.withSort(section, ViewerProjectSort::nameAscending);
        for (const ViewerHomeSection other : enumValues<ViewerHomeSection>()) {
            EXPECT_EQ(expanded.expanded(other), other == section);
            EXPECT_EQ(sorted.sort(other) == ViewerProjectSort::nameAscending, other == section);
        }
    }
    EXPECT_EQ(defaults.withExpanded(ViewerHomeSection::teams, true).toJson().dump(),
        R"({"cloud":false,"teams":true,"local":false})");
}

} // namespace
