/*
 * Checks the store that remembers, per account, which shared projects are new, updated or already
 * seen. A test observes a list of projects, acknowledges some of them and observes again, then
 * compares the returned notifications with the JSON record written to the key-value store
 * underneath. Most tests use an in-memory store that counts reads and writes and can be made to
 * fail; the last two use the sealed store in a temporary folder. The record is read once per store
 * object, so reading back what was saved takes a second store over the same values.
 */
#include "src/teams/viewer_team_notifications.h"

#include "cloud/windows_dpapi_secure_key_value_store.h"
#include "contract/file_system_exception.h"
#include "tests/support/await_blocking.h"
#include "tests/support/scoped_environment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <qcorotimer.h>

#include <unistd.h>

namespace {

using Json = nlohmann::ordered_json;

// A single-shot timer of 0 ms fires on the next turn of the event loop, so a caller is really
// suspended here. Without that, calls on the memory store would finish at once and overlapping
// operations could never meet. The timer lives in the coroutine's frame until the wait is over.
QCoro::Task<> passThroughEventLoop()
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await qCoro(timer).waitForTimeout();
}

// Values in memory; every call passes through the event loop once, as the sealed store's do.
class MemoryNotificationValues : public ViewerSecureKeyValueStore
{
public:
    // Takes the key by value, because a coroutine keeps its own copy of such a parameter over the
    // suspension. The lookup follows the wait, so it sees writes that were made in the meantime,
    // and no iterator is held across it.
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        ++reads;
        co_await passThroughEventLoop();
        const auto found = values.constFind(key);
        co_return found == values.cend() ? std::nullopt : std::optional<QString>(*found);
    }
    // Counts attempts, including those that then fail. The failure comes after the wait and before
    // the insert, so a failed write leaves the old value in place.
    QCoro::Task<> write(QString key, QString value) override
    {
        ++writes;
        co_await passThroughEventLoop();
        if (failWrites)
            throw FileSystemException(QStringLiteral("read-only"), key, EROFS);
        values.insert(key, value);
    }
    QCoro::Task<> remove(QString key) override
    {
        values.remove(key);
        co_return;
    }

    // Open to the tests, which seed it with prepared records and inspect what was saved.
    QHash<QString, QString> values;
    int reads = 0;
    int writes = 0;
    bool failWrites = false;
};

const QString kNoticeAccount = QStringLiteral("11111111-2222-4333-8444-555555555555");
const QString kNoticeOwner = QStringLiteral("22222222-2222-4333-8444-555555555555");

// Two calls with the same arguments describe the same revision. Tests get another one through
// backupId or archived; the hash stays fixed.
ViewerTeamSharedProject sharedNotice(const QString &projectId, const QString &backupId = QStringLiteral("backup-1"),
    QSet<QString> archived = {}, const QString &teamId = QStringLiteral("team-1"))
{
    ViewerTeamSharedProject project;
    project.teamId = teamId;
    project.teamName = QStringLiteral("Ekipa");
    project.project.ownerId = kNoticeOwner;
    project.project.projectId = projectId;
    project.backup.id = backupId;
    project.backup.sha256 = QString(64, QLatin1Char('a'));
    project.archivedPhotoIds = std::move(archived);
    return project;
}

// The "owner/project" form in which notifications report a project. The keys in the stored record
// are different and come from entryKey.
QString noticeKey(const char *projectId)
{
    return kNoticeOwner + u'/' + QString::fromLatin1(projectId);
}

// values is declared before store because store's initializer uses it. It is shared, so a test can
// inspect it or give it to a second store.
class TeamNotificationStoreTest : public ::testing::Test
{
protected:
    ViewerTeamProjectNotifications observe(const QList<ViewerTeamSharedProject> &projects)
    {
        return awaitBlocking(store->observe(kNoticeAccount, projects));
    }
    ViewerTeamProjectNotifications acknowledge(const QList<ViewerTeamSharedProject> &projects)
    {
        return awaitBlocking(store->acknowledge(kNoticeAccount, projects));
    }
    // Needs an earlier successful save, as it parses the stored text. The ordered JSON type keeps
    // the entries in the order they were written, which the tests that look at the first entry
    // depend on.
    Json storedRecord() const
    {
        return Json::parse(values->values.value(ViewerTeamNotificationStore::accountKey(kNoticeAccount)).toStdString());
    }

    std::shared_ptr<MemoryNotificationValues> values = std::make_shared<MemoryNotificationValues>();
    std::unique_ptr<ViewerTeamNotificationStore> store = std::make_unique<ViewerTeamNotificationStore>(values);
};

// The names p3, p1, p2 are deliberately unsorted: if the result or the record were ordered by
// name, the comparison would fail.
TEST_F(TeamNotificationStoreTest, TheFirstObserveMarksEveryProjectNewInListOrderAndStoresIt)
{
    const ViewerTeamSharedProject p3 = sharedNotice(QStringLiteral("p3"));
    const ViewerTeamSharedProject p1 = sharedNotice(QStringLiteral("p1"));
    const ViewerTeamSharedProject p2 = sharedNotice(QStringLiteral("p2"));

    const ViewerTeamProjectNotifications result = observe({ p3, p1, p2 });

    EXPECT_EQ(result.newlyAssigned(), (QStringList { noticeKey("p3"), noticeKey("p1"), noticeKey("p2") }));
    EXPECT_TRUE(result.updated().isEmpty());
    EXPECT_EQ(result.count(), 3);
    EXPECT_TRUE(result.isUnread(p1));
    // A project that was never observed isn't reported as unread.
    EXPECT_FALSE(result.isUnread(sharedNotice(QStringLiteral("p4"))));

    const Json record = storedRecord();
    EXPECT_EQ(record["version"], 1);
    ASSERT_EQ(record["entries"].size(), 3u);
    // Steps through the entries alongside the list, so keys, contents and order are compared
    // together. A null "read" stands for a revision that has never been acknowledged.
    auto entry = record["entries"].begin();
    for (const ViewerTeamSharedProject &project : { p3, p1, p2 }) {
        EXPECT_EQ(QString::fromStdString(entry.key()), ViewerTeamNotificationStore::entryKey(project));
        EXPECT_EQ(entry.value(),
            (Json { { "revision", ViewerTeamNotificationStore::revisionDigest(project).toStdString() }, { "read", nullptr },
                { "new", true } }));
        ++entry;
    }
    // The key holds a SHA-256 hash in hex, so the account id itself doesn't appear in the store.
    EXPECT_EQ(ViewerTeamNotificationStore::accountKey(kNoticeAccount),
        QStringLiteral("viewer.team-notifications.v1.")
            + QString::fromLatin1(QCryptographicHash::hash(kNoticeAccount.toUtf8(), QCryptographicHash::Sha256).toHex()));
}

TEST_F(TeamNotificationStoreTest, AnEntryMovesFromNewToReadToUpdatedAndBack)
{
    const ViewerTeamSharedProject p1 = sharedNotice(QStringLiteral("p1"));
    const ViewerTeamSharedProject p2 = sharedNotice(QStringLiteral("p2"));
    const ViewerTeamSharedProject p3 = sharedNotice(QStringLiteral("p3"));
    observe({ p1, p2, p3 });

    // The returned count covers the acknowledged list, here p1 alone, and is therefore 0. The
    // other two are still unread, as the next observe shows with 2.
    const ViewerTeamProjectNotifications acknowledged = acknowledge({ p1 });
    EXPECT_EQ(acknowledged.count(), 0);
    EXPECT_EQ(observe({ p1, p2, p3 }).count(), 2);

    // A new revision, then one more archived photo of the same revision.
    const ViewerTeamSharedProject p1Revised = sharedNotice(QStringLiteral("p1"), QStringLiteral("backup-2"));
    // p1 had been read at backup-1, so backup-2 makes it updated and not new. p2 and p3 were never
    // read and stay new.
    ViewerTeamProjectNotifications result = observe({ p1Revised, p2, p3 });
    EXPECT_EQ(result.updated(), QStringList { noticeKey("p1") });
    EXPECT_EQ(result.newlyAssigned(), (QStringList { noticeKey("p2"), noticeKey("p3") }));
    acknowledge({ p1Revised });
    // The same backup with one more archived photo: the archived ids belong to the revision too,
    // so p1 becomes updated again.
    const ViewerTeamSharedProject p1Archived
        = sharedNotice(QStringLiteral("p1"), QStringLiteral("backup-2"), { QStringLiteral("capture-1") });
    result = observe({ p1Archived, p2, p3 });
    EXPECT_EQ(result.updated(), QStringList { noticeKey("p1") });

    result = acknowledge({ p1Archived, p2, p3 });
    EXPECT_EQ(result.count(), 0);
    EXPECT_EQ(observe({ p1Archived, p2, p3 }).count(), 0);
}

// The entry is found by owner and project and the team plays no part, so acknowledging the project
// through one team also settles it for the other.
TEST_F(TeamNotificationStoreTest, AProjectSharedThroughTwoTeamsHasOneEntry)
{
    const ViewerTeamSharedProject first = sharedNotice(QStringLiteral("p1"), QStringLiteral("backup-1"), {}, QStringLiteral("team-a"));
    const ViewerTeamSharedProject second = sharedNotice(QStringLiteral("p1"), QStringLiteral("backup-1"), {}, QStringLiteral("team-b"));

    EXPECT_EQ(observe({ first, second }).newlyAssigned(), QStringList { noticeKey("p1") });
    EXPECT_EQ(storedRecord()["entries"].size(), 1u);
    acknowledge({ second });
    const ViewerTeamProjectNotifications result = observe({ first, second });
    EXPECT_EQ(result.count(), 0);
    EXPECT_FALSE(result.isUnread(first));
}

// Acknowledging applies when the given revision is the stored one. Here backup-1 is stored and
// backup-2 is acknowledged, so the user hasn't been told of it yet and p1 stays new.
TEST_F(TeamNotificationStoreTest, AcknowledgingARevisionNotYetObservedChangesNothing)
{
    observe({ sharedNotice(QStringLiteral("p1")) });
    const ViewerTeamSharedProject newer = sharedNotice(QStringLiteral("p1"), QStringLiteral("backup-2"));

    EXPECT_EQ(acknowledge({ newer }).newlyAssigned(), QStringList { noticeKey("p1") });
    EXPECT_EQ(storedRecord()["entries"].begin().value()["read"], nullptr);
    // Still new and not updated: a changed revision counts as an update only after some revision
    // was read.
    EXPECT_EQ(observe({ newer }).newlyAssigned(), QStringList { noticeKey("p1") });
}

TEST_F(TeamNotificationStoreTest, AProjectNoLongerSharedIsForgottenAndIsNewWhenSharedAgain)
{
    const ViewerTeamSharedProject p1 = sharedNotice(QStringLiteral("p1"));
    const ViewerTeamSharedProject p2 = sharedNotice(QStringLiteral("p2"));
    observe({ p1, p2 });
    acknowledge({ p1, p2 });

    // Leaving p1 out of the observed list deletes its entry, along with the memory that it was
    // read. When it returns it is new again, even at the same revision.
    EXPECT_EQ(observe({ p2 }).count(), 0);
    EXPECT_EQ(storedRecord()["entries"].size(), 1u);
    EXPECT_EQ(observe({ p2, p1 }).newlyAssigned(), QStringList { noticeKey("p1") });
}

TEST_F(TeamNotificationStoreTest, AnUnchangedObserveWritesNothingAndTheRecordIsReadOncePerRun)
{
    const QList<ViewerTeamSharedProject> list { sharedNotice(QStringLiteral("p2")), sharedNotice(QStringLiteral("p1")) };
    observe(list);
    acknowledge({ list.first() });
    // Taken after the setup, so the two observes below must add nothing to it. A single read in
    // total shows that the record is kept in memory after the first operation.
    const int writes = values->writes;
    observe(list);
    observe(list);
    EXPECT_EQ(values->writes, writes);
    EXPECT_EQ(values->reads, 1);

    // Read back by another store, the same list encodes alike: nothing is rewritten.
    auto again = std::make_unique<ViewerTeamNotificationStore>(values);
    // The first project of the list, p2, was acknowledged, so p1 is the one left as new. An
    // unchanged write count means that what was read back encodes to the same text.
    const ViewerTeamProjectNotifications result = awaitBlocking(again->observe(kNoticeAccount, list));
    EXPECT_EQ(values->writes, writes);
    EXPECT_EQ(result.newlyAssigned(), QStringList { noticeKey("p1") });
}

// The list holds p1 at both ends with different revisions. The later one decides the content,
// which makes p1 updated, while its entry stays first in the record, before p2.
TEST_F(TeamNotificationStoreTest, ALaterDuplicateReplacesTheEarlierOneInItsPlace)
{
    const ViewerTeamSharedProject p1 = sharedNotice(QStringLiteral("p1"));
    observe({ p1 });
    acknowledge({ p1 });
    const ViewerTeamSharedProject p1Revised = sharedNotice(QStringLiteral("p1"), QStringLiteral("backup-2"));

    const ViewerTeamProjectNotifications result = observe({ p1, sharedNotice(QStringLiteral("p2")), p1Revised });

    EXPECT_EQ(result.updated(), QStringList { noticeKey("p1") });
    EXPECT_EQ(result.newlyAssigned(), QStringList { noticeKey("p2") });
    EXPECT_EQ(storedRecord()["entries"].begin().value()["revision"],
        ViewerTeamNotificationStore::revisionDigest(p1Revised).toStdString());
}

TEST_F(TeamNotificationStoreTest, StoredRecordsAreReadStrictly)
{
    const ViewerTeamSharedProject p1 = sharedNotice(QStringLiteral("p1"));
    const std::string revision = ViewerTeamNotificationStore::revisionDigest(p1).toStdString();
    const std::string key = ViewerTeamNotificationStore::entryKey(p1).toStdString();
    // The probe of this test. "read" equals "revision", so if the entry is taken p1 counts as
    // seen; if it is refused p1 looks new and therefore unread.
    const Json acknowledgedEntry { { "revision", revision }, { "read", revision }, { "new", false } };
    // The version is passed as JSON so that a case can give 1.0, which is refused although it
    // equals 1.
    const auto recordOf = [](Json entries, Json version = 1) {
        return Json { { "version", version }, { "entries", std::move(entries) } };
    };
    // The number is padded to 64 digits, for example 62 zeros and then "42", which has the form of
    // a lower-case hash. That fills the record up to the limit with valid entries.
    Json many = Json::object();
    for (int i = 0; i < 10000; ++i)
        many[QString::number(i).rightJustified(64, QLatin1Char('0')).toStdString()] = acknowledgedEntry;
    // One entry past the limit. The whole record is then ignored, including the valid entry for
    // p1.
    Json tooMany = many;
    tooMany[key] = acknowledgedEntry;
    Json upperCase = Json::object();
    upperCase[QString::fromStdString(key).toUpper().toStdString()] = acknowledgedEntry;
    Json upperCaseRevision = Json::object();
    upperCaseRevision[key] = Json { { "revision", QString::fromStdString(revision).toUpper().toStdString() },
        { "read", revision }, { "new", false } };
    Json numericNew = Json::object();
    numericNew[key] = Json { { "revision", revision }, { "read", revision }, { "new", 0 } };
    Json kept = Json::object();
    kept[key] = acknowledgedEntry;
    // A bad key costs just its own entry; the good one beside it is still used.
    Json keptBesideBad = kept;
    keptBesideBad["not-a-hash"] = acknowledgedEntry;

    const struct
    {
        const char *label;
        std::string text;
        bool unread; // the acknowledged entry was not taken
    } cases[] = {
        { "version 1", recordOf(kept).dump(), false },
        { "a bad entry beside a good one", recordOf(keptBesideBad).dump(), false },
        { "version 2", recordOf(kept, 2).dump(), true },
        { "version 1.0", recordOf(kept, 1.0).dump(), true },
        { "10001 entries", recordOf(tooMany).dump(), true },
        { "an upper-case key", recordOf(upperCase).dump(), true },
        { "an upper-case revision", recordOf(upperCaseRevision).dump(), true },
        { "a numeric new", recordOf(numericNew).dump(), true },
        { "not JSON", "{\"version\":1,", true },
        { "a list", "[]", true },
        { "nested too deep", std::string(200, '[') + std::string(200, ']'), true },
    };
    // Takes a new store per case, because a store reads its record once and would keep the state
    // of the case before. Text that isn't usable must lead to an empty start and not to an
    // exception.
    for (const auto &each : cases) {
        auto fresh = std::make_shared<MemoryNotificationValues>();
        fresh->values.insert(ViewerTeamNotificationStore::accountKey(kNoticeAccount), QString::fromStdString(each.text));
        ViewerTeamNotificationStore reading(fresh);
        const ViewerTeamProjectNotifications result = awaitBlocking(reading.observe(kNoticeAccount, { p1 }));
        EXPECT_EQ(result.isUnread(p1), each.unread) << each.label;
    }
    // 10000 entries are still read.
    Json exactly = many;
    // One filler entry goes out and p1's comes in, so the count is exactly 10000 and the record is
    // read.
    exactly.erase(exactly.begin());
    exactly[key] = acknowledgedEntry;
    auto fresh = std::make_shared<MemoryNotificationValues>();
    fresh->values.insert(ViewerTeamNotificationStore::accountKey(kNoticeAccount), QString::fromStdString(recordOf(exactly).dump()));
    ViewerTeamNotificationStore reading(fresh);
    EXPECT_EQ(awaitBlocking(reading.observe(kNoticeAccount, { p1 })).count(), 0);
}

TEST_F(TeamNotificationStoreTest, OperationsIssuedAtOnceRunOneAfterTheOther)
{
    const ViewerTeamSharedProject p1 = sharedNotice(QStringLiteral("p1"));
    // A QCoro task starts running when it is created, so all three are under way before the first
    // one is awaited.
    QCoro::Task<ViewerTeamProjectNotifications> observing = store->observe(kNoticeAccount, { p1 });
    QCoro::Task<ViewerTeamProjectNotifications> acknowledging = store->acknowledge(kNoticeAccount, { p1 });
    QCoro::Task<ViewerTeamProjectNotifications> observingAgain = store->observe(kNoticeAccount, { p1 });

    // Awaited in reverse order: the last result already reflects the acknowledgement before it, so
    // the operations ran in the order of the calls. The first result still lists p1 as new,
    // because it describes the state at its own turn.
    EXPECT_EQ(awaitBlocking(std::move(observingAgain)).count(), 0);
    EXPECT_EQ(awaitBlocking(std::move(acknowledging)).count(), 0);
    EXPECT_EQ(awaitBlocking(std::move(observing)).newlyAssigned(), QStringList { noticeKey("p1") });
    EXPECT_EQ(values->reads, 1);
}

TEST_F(TeamNotificationStoreTest, TwoObservesIssuedAtOnceRunOneAfterTheOther)
{
    const ViewerTeamSharedProject p1 = sharedNotice(QStringLiteral("p1"));
    const ViewerTeamSharedProject p2 = sharedNotice(QStringLiteral("p2"));
    QCoro::Task<ViewerTeamProjectNotifications> first = store->observe(kNoticeAccount, { p1 });
    // The lists differ in order on purpose: the result follows the observed list, p2 then p1,
    // while the record keeps p1 in front.
    QCoro::Task<ViewerTeamProjectNotifications> second = store->observe(kNoticeAccount, { p2, p1 });

    // The second keeps the first one's entry in its place and adds its own after it.
    EXPECT_EQ(awaitBlocking(std::move(second)).newlyAssigned(), (QStringList { noticeKey("p2"), noticeKey("p1") }));
    EXPECT_EQ(awaitBlocking(std::move(first)).newlyAssigned(), QStringList { noticeKey("p1") });
    const Json entries = storedRecord()["entries"];
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(QString::fromStdString(entries.begin().key()), ViewerTeamNotificationStore::entryKey(p1));
    // One write per observe, since both changed the record. Had they run on the same old state,
    // one could have overwritten the other's entry.
    EXPECT_EQ(values->writes, 2);
}

TEST_F(TeamNotificationStoreTest, AFailedWriteNeitherFailsTheOperationNorStopsTheNext)
{
    values->failWrites = true;
    const ViewerTeamSharedProject p1 = sharedNotice(QStringLiteral("p1"));
    // The result comes from the state in memory, which moves on even though saving fails. That is
    // why p1 is still read in the third call.
    EXPECT_EQ(observe({ p1 }).count(), 1);
    EXPECT_EQ(acknowledge({ p1 }).count(), 0);
    EXPECT_EQ(observe({ p1 }).count(), 0);
    EXPECT_TRUE(values->values.isEmpty());

    // The next successful save writes it all.
    values->failWrites = false;
    // This changes nothing for p1, which was already acknowledged in memory, and yet it saves: the
    // store must remember that its state hasn't been written.
    acknowledge({ p1 });
    EXPECT_EQ(storedRecord()["entries"].begin().value()["new"], false);
}

TEST_F(TeamNotificationStoreTest, AccountsKeepTheirOwnRecords)
{
    const ViewerTeamSharedProject p1 = sharedNotice(QStringLiteral("p1"));
    observe({ p1 });
    acknowledge({ p1 });
    // The same project for a second account is new there, and observing it doesn't undo what the
    // first account has read. The two records lie under two keys.
    const QString other = QStringLiteral("33333333-2222-4333-8444-555555555555");
    EXPECT_EQ(awaitBlocking(store->observe(other, { p1 })).count(), 1);
    EXPECT_EQ(observe({ p1 }).count(), 0);
    EXPECT_EQ(values->values.size(), 2);
}

class TeamNotificationSealedStoreTest : public ::testing::Test
{
protected:
    // Declared first because the two members below use its path, and destroyed last for the same
    // reason. Pointing XDG_CONFIG_HOME into it keeps the user's own configuration folder out of
    // the test.
    QTemporaryDir root;
    const ScopedEnvironmentVariable configHome { "XDG_CONFIG_HOME", QFile::encodeName(root.path() + QStringLiteral("/config")) };
    const QString folder = root.path() + QStringLiteral("/team-notifications");
};

TEST_F(TeamNotificationSealedStoreTest, TheRecordOnDiskIsSealedAndReadBackByTheNextRun)
{
    const ViewerTeamSharedProject p1 = sharedNotice(QStringLiteral("p1"));
    {
        const auto store = ViewerTeamNotificationStore::windows(folder);
        awaitBlocking(store->observe(kNoticeAccount, { p1, sharedNotice(QStringLiteral("p2")) }));
        awaitBlocking(store->acknowledge(kNoticeAccount, { p1 }));
    }
    const QStringList files = QDir(folder).entryList({ QStringLiteral("*.sealed") }, QDir::Files);
    // Both operations save to the same file, one for the account.
    ASSERT_EQ(files.size(), 1);
    QFile sealed(QDir(folder).filePath(files.first()));
    ASSERT_TRUE(sealed.open(QIODevice::ReadOnly));
    const QByteArray bytes = sealed.readAll();
    EXPECT_TRUE(bytes.startsWith("ZVS1"));
    // Neither a field name nor the project's entry key may be readable in the file, while the
    // record inside it holds both.
    EXPECT_FALSE(bytes.contains("revision"));
    EXPECT_FALSE(bytes.contains(ViewerTeamNotificationStore::entryKey(p1).toLatin1()));

    const auto next = ViewerTeamNotificationStore::windows(folder);
    const ViewerTeamProjectNotifications result
        = awaitBlocking(next->observe(kNoticeAccount, { p1, sharedNotice(QStringLiteral("p2")) }));
    EXPECT_EQ(result.newlyAssigned(), QStringList { noticeKey("p2") });
}

TEST_F(TeamNotificationSealedStoreTest, AReadOnlyFolderDoesNotFailObserve)
{
    ASSERT_TRUE(QDir().mkpath(folder));
    // Leaves the folder readable and searchable but takes away the right to create files in it, so
    // saving fails in a real file system.
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const auto store = ViewerTeamNotificationStore::windows(folder);
    const ViewerTeamSharedProject p1 = sharedNotice(QStringLiteral("p1"));

    EXPECT_EQ(awaitBlocking(store->observe(kNoticeAccount, { p1 })).count(), 1);
    EXPECT_EQ(awaitBlocking(store->acknowledge(kNoticeAccount, { p1 })).count(), 0);
    EXPECT_EQ(awaitBlocking(store->observe(kNoticeAccount, { p1 })).count(), 0);
    // The superuser isn't bound by folder permissions and may have written the file after all, so
    // the folder is checked just for other users.
    if (::geteuid() != 0) {
        EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
    }
    // Deleting files in a folder needs write permission on it, so it is given back before the
    // temporary root is removed.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace
