/*
 * Checks the store that keeps a creation date for each card key, and the types that show these
 * dates in the home view. Almost everything goes through observe, which takes keys and any known
 * dates and gives back the whole map. The fixture's clock returns a variable, so a test moves time
 * by assigning to it between two calls. What was saved is judged by the file's bytes or by a
 * second store on the same path. The last two tests need no store; they check the tooltip text and
 * the widget that hands the dates to its children.
 */
#include "src/home/viewer_card_dates.h"

#include "tests/home/home_test_support.h"
#include "tests/support/await_blocking.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scoped_temporary_folder.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

// Waits for the store's task to end. With no known dates, a new key gets the clock's time.
std::shared_ptr<const ViewerCardDateMap> observe(
    ViewerCardDatesStore &store, const QList<QString> &keys, const ViewerCardDateMap &known = {})
{
    return awaitBlocking(store.observe(keys, known));
}

using home_test::at;

class CardDatesStoreTest : public ::testing::Test
{
protected:
    // The order of these members matters: the path is built from the folder, and the store takes
    // the path and reads the time through its clock.
    ScopedTemporaryFolder folder;
    QString path = folder.path() + QStringLiteral("/data/card-dates-v1.json");
    Timestamp now = at("2025-01-01T10:00:00Z");
    ViewerCardDatesStore store { path, [this] { return now; } };

    QByteArray fileText() const
    {
        QFile in(path);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }
    void writeFile(const QByteArray &bytes) const
    {
        // The store has written nothing at this point, so the folder may not exist yet.
        QDir().mkpath(folder.path() + QStringLiteral("/data"));
        QFile out(path);
        out.open(QIODevice::WriteOnly);
        out.write(bytes);
    }
};

TEST(CardDatesKeys, NameLocalFilesByPathAndCloudProjectsByOwnerAndId)
{
    EXPECT_EQ(ViewerCardDatesStore::localKey(QStringLiteral("/home/a/Hiša.zorvel")),
        QStringLiteral("local:/home/a/Hiša.zorvel"));
    EXPECT_EQ(ViewerCardDatesStore::cloudKey(QStringLiteral("owner"), QStringLiteral("p1")),
        QStringLiteral("cloud:owner:p1"));
}

TEST_F(CardDatesStoreTest, AKeySeenFirstGetsTheCurrentTimeAndKeepsItWhenSeenAgain)
{
    const auto first = observe(store, { QStringLiteral("local:/a") });
    EXPECT_EQ(first->value(QStringLiteral("local:/a")), now);

    now = at("2025-02-01T10:00:00Z");
    const auto second = observe(store, { QStringLiteral("local:/a"), QStringLiteral("local:/b") });
    // The clock stands at February by now, but the first key keeps its January date; only the new
    // one gets the later time.
    EXPECT_EQ(second->value(QStringLiteral("local:/a")), at("2025-01-01T10:00:00Z"));
    EXPECT_EQ(second->value(QStringLiteral("local:/b")), now);
}

TEST_F(CardDatesStoreTest, AKnownCreationDateReplacesTheStoredOneAndKeysAreNeverRemoved)
{
    observe(store, { QStringLiteral("local:/a"), QStringLiteral("cloud:o:p") });
    // The offset counts: this is 06:30 in UTC.
    const Timestamp created = at("2024-06-01T08:30:00+02:00");

    const auto dates = observe(store, { QStringLiteral("cloud:o:p") }, { { QStringLiteral("cloud:o:p"), created } });
    EXPECT_EQ(dates->value(QStringLiteral("cloud:o:p")), created);
    // The second call names one key, yet both come back: the result is the whole map, not just the
    // keys asked for.
    EXPECT_EQ(dates->size(), 2);
    EXPECT_TRUE(dates->contains(QStringLiteral("local:/a")));
}

TEST_F(CardDatesStoreTest, TheFileIsOneCompactObjectInInsertionOrderAndReadByTheNextStore)
{
    // The key z goes in before a, so a sorted file would differ from the expected text. The known
    // date keeps its 250 milliseconds, while the clock's time is written with .000.
    observe(store, { QStringLiteral("local:/z"), QStringLiteral("local:/a") },
        { { QStringLiteral("local:/a"), at("2024-06-01T06:30:00.250Z") } });
    EXPECT_EQ(
        fileText(), QByteArray(R"({"local:/z":"2025-01-01T10:00:00.000Z","local:/a":"2024-06-01T06:30:00.250Z"})"));
    EXPECT_EQ(QDir(folder.path() + QStringLiteral("/data")).entryList(QDir::Files),
        QStringList({ QStringLiteral("card-dates-v1.json") }));

    // The clock is set years ahead, so a date made anew instead of read from the file would stand
    // out.
    ViewerCardDatesStore reopened(path, [] { return at("2030-01-01T00:00:00Z"); });
    const auto dates = observe(reopened, {});
    EXPECT_EQ(dates->value(QStringLiteral("local:/z")), at("2025-01-01T10:00:00Z"));
    EXPECT_EQ(dates->value(QStringLiteral("local:/a")), at("2024-06-01T06:30:00.250Z"));
}

TEST_F(CardDatesStoreTest, EntriesThatAreNotDatesAreSkipped)
{
    // The number and the unreadable date are dropped one by one; the good entries before and after
    // them stay.
    writeFile(R"({"a":"2024-06-01T06:30:00Z","b":7,"c":"soon","d":"2024-06-02T06:30:00Z"})");
    const auto dates = observe(store, {});
    EXPECT_EQ(dates->keys().size(), 2);
    EXPECT_EQ(dates->value(QStringLiteral("d")), at("2024-06-02T06:30:00Z"));
}

TEST_F(CardDatesStoreTest, AFileOverTwoMebibytesIsNotReadAndTheNextChangeWritesOnlyTheNewKeys)
{
    QByteArray big = R"({"a":"2024-06-01T06:30:00Z","pad":")";
    // The 2 stands for the closing quote and brace added next. The text so far has 35 bytes, so
    // 2,097,116 fillers bring the total to 2,097,153, one byte over the limit.
    big.append(QByteArray(ViewerCardDatesStore::kMaxFileBytes + 1 - big.size() - 2, 'x'));
    big.append("\"}");
    ASSERT_EQ(big.size(), 2'097'153);
    writeFile(big);

    const auto dates = observe(store, { QStringLiteral("b") });
    EXPECT_FALSE(dates->contains(QStringLiteral("a")));
    // The old content is not merged in: the file now has the new key alone.
    EXPECT_EQ(fileText(), QByteArray(R"({"b":"2025-01-01T10:00:00.000Z"})"));
}

TEST_F(CardDatesStoreTest, AnUnwritableFileLeavesTheDatesInMemory)
{
    // A plain file used as if it were a folder, so nothing can be read or written below it.
    QFile blocker(folder.path() + QStringLiteral("/file"));
    blocker.open(QIODevice::WriteOnly);
    blocker.close();
    ViewerCardDatesStore underFile(folder.path() + QStringLiteral("/file/card-dates-v1.json"), [this] { return now; });

    EXPECT_EQ(observe(underFile, { QStringLiteral("a") })->value(QStringLiteral("a")), now);
    // No key is passed this time, so the one entry can only come from the store's memory.
    EXPECT_EQ(observe(underFile, {})->size(), 1);
}

// The store goes while its first reading runs (a large file keeps its worker busy): its destructor
// waits for the worker, and the tasks it handed out, resuming later, touch nothing of it, give an
// empty map and write nothing.
TEST_F(CardDatesStoreTest, TasksOfAStoreDestroyedWhileItReadsEndEmptyAndWriteNothing)
{
    // Valid content on purpose, so an empty result cannot be blamed on a text that does not parse.
    QByteArray many = "{";
    for (int i = 0; i < 20000; ++i)
        many += (i == 0 ? "" : ",") + QByteArray("\"local:/p") + QByteArray::number(i) + "\":\"2024-06-01T06:30:00Z\"";
    many += "}";
    writeFile(many);

    // Held by pointer so that the test can destroy it while its tasks are still waiting.
    auto reading = std::make_unique<ViewerCardDatesStore>(path, [this] { return now; });
    QCoro::Task<std::shared_ptr<const ViewerCardDateMap>> tasks[] = {
        reading->observe({ QStringLiteral("local:/new") }),
        reading->observe({ QStringLiteral("local:/p1") }, { { QStringLiteral("local:/p1"), now } }),
    };
    // Must come before the first await; otherwise the reading could end normally and fill the
    // maps.
    reading.reset();

    for (auto &task : tasks)
        EXPECT_TRUE(awaitBlocking(std::move(task))->isEmpty());
    // The tasks were given a new key and a new date for p1. Either would show here if a task still
    // wrote.
    EXPECT_EQ(fileText(), many);
}

TEST(CardDatesTooltip, ShowsTheLocalCreationTimeOrThatItIsUnknown)
{
    // Fixes the local time for the check: in early March this zone is one hour ahead of UTC, so
    // 13:07 becomes 14:07.
    ScopedTimeZone zone("Europe/Ljubljana");
    ViewerCardDates cardDates;
    cardDates.dates = std::make_shared<const ViewerCardDateMap>(
        ViewerCardDateMap { { QStringLiteral("k"), at("2025-03-05T13:07:00Z") } });

    EXPECT_EQ(cardDates.tooltip(QStringLiteral("k")), QStringLiteral("Ustvarjeno: 05. 03. 2025 14:07"));
    EXPECT_EQ(cardDates.tooltip(QStringLiteral("other")), QStringLiteral("Datum nastanka ni na voljo"));
}

TEST(CardDatesScope, NotifiesWhenTheMapObjectOrTheAccountFlagChanges)
{
    ViewerCardDatesScope scope;
    QWidget child(&scope);
    int notified = 0;
    QObject::connect(&scope, &ViewerCardDatesScope::cardDatesChanged, [&] { ++notified; });

    ViewerCardDates dates;
    // Equal to what the scope already has, so no signal is sent.
    scope.setCardDates(dates);
    EXPECT_EQ(notified, 0);
    dates.accountActionsEnabled = true;
    scope.setCardDates(dates);
    // A new map object counts as a change even though it is empty. With the flag's change before
    // it, that makes two signals.
    dates.dates = std::make_shared<const ViewerCardDateMap>();
    scope.setCardDates(dates);
    EXPECT_EQ(notified, 2);

    // The lookup from a child gives the scope's own dates, not a copy. A widget without a scope
    // above it gets a null pointer, as the last check shows.
    EXPECT_EQ(ViewerCardDates::of(&child), &scope.cardDates());
    EXPECT_TRUE(ViewerCardDates::of(&child)->accountActionsEnabled);
    QWidget outside;
    EXPECT_EQ(ViewerCardDates::of(&outside), nullptr);
}

} // namespace
