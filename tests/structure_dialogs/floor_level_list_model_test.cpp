/*
 * Checks the list model behind the floor level editor, and the free functions that judge name
 * clashes, new ids, used levels and whether a save changes anything. Builders at the top turn
 * literal rows into lists, and lists back into ids or names, so that expectations compare plain
 * strings. The tables of edits start a fresh model for each row, apply the edit through a lambda
 * and then look at what the model holds. Edits work on the model in place; result() hands out the
 * renumbered list, which is compared with the stored one.
 */
#include "src/structure_dialogs/floor_level_list_model.h"
#include "tests/structure_dialogs/utf8_texts.h"
#include "tests/support/project_fixtures.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Ids and names are decoded as UTF-8 because the names hold letters such as č, which take two
// bytes. Row order and sortOrder are kept as written, so a test can build lists that are unsorted,
// gapped or have equal numbers.
QList<ZorvelFloorLevel> levels(std::initializer_list<std::tuple<const char *, const char *, qint64>> rows)
{
    QList<ZorvelFloorLevel> list;
    for (const auto &[id, name, sortOrder] : rows)
        list.append({ QString::fromUtf8(id), QString::fromUtf8(name), sortOrder });
    return list;
}

// Numbers run from 0, so manyLevels(40) ends with "floor-39" and is already in saved form.
QList<ZorvelFloorLevel> manyLevels(int count)
{
    QList<ZorvelFloorLevel> list;
    for (int i = 0; i < count; ++i)
        list.append({ QStringLiteral("floor-%1").arg(i), QStringLiteral("Etaža %1").arg(i), i });
    return list;
}

QStringList ids(const QList<ZorvelFloorLevel> &list)
{
    QStringList out;
    for (const ZorvelFloorLevel &level : list)
        out.append(level.id);
    return out;
}

QStringList names(const QList<ZorvelFloorLevel> &list)
{
    QStringList out;
    for (const ZorvelFloorLevel &level : list)
        out.append(level.name);
    return out;
}

// The order agrees neither with the ids (b, c, a) nor with the alphabet, so a model that sorted by
// id or name would fail. It is const because several tests start from it.
const QList<ZorvelFloorLevel> threeLevels
    = levels({ { "b", "Pritličje", 0 }, { "c", "Nadstropje", 1 }, { "a", "Klet", 2 } });

} // namespace

TEST(FloorLevelListModel, ChangesAreAcceptedOrRefusedWithTheirText)
{
    struct Case
    {
        const char *name;
        QList<ZorvelFloorLevel> start;
        QSet<QString> used;
        // Returns the model's own verdict, so that one loop can check add, rename, remove and move
        // alike.
        std::function<bool(FloorLevelListModel &)> change;
        bool accepted;
        // None means that no text is expected. That covers accepted changes and also the silent
        // refusals: a blank rename, removing a used level and moving past either end.
        std::optional<QString> error;
        // In list order. For a refused change these are the names of the starting list, which must
        // be left as it was.
        QStringList expectedNames;
    };
    const QString clash = QStringLiteral("Etaža s tem imenom že obstaja.");
    // Names are compared trimmed and in lower case: "  kLET " becomes "klet" and so meets "Klet".
    // The limit is tested from both sides: 39 levels plus one makes 40 and passes, 40 plus one is
    // refused.
    const std::vector<Case> cases = {
        { "a new level goes last", threeLevels, {},
            [](FloorLevelListModel &m) { return m.add(QStringLiteral("  Mansarda "), QStringLiteral("n")); }, true,
            std::nullopt, texts({ "Pritličje", "Nadstropje", "Klet", "Mansarda" }) },
        { "a name differing only in case and blanks clashes", threeLevels, {},
            [](FloorLevelListModel &m) { return m.add(QStringLiteral("  kLET "), QStringLiteral("n")); }, false, clash,
            texts({ "Pritličje", "Nadstropje", "Klet" }) },
        { "a clash with Č, Š, Ž in another case", levels({ { "x", "Čez Žleb Š", 0 } }), {},
            [](FloorLevelListModel &m) { return m.add(QStringLiteral("čez žleb š"), QStringLiteral("n")); }, false,
            clash, texts({ "Čez Žleb Š" }) },
        { "the 41st level is refused", manyLevels(40), {},
            [](FloorLevelListModel &m) { return m.add(QStringLiteral("Nova"), QStringLiteral("n")); }, false,
            QStringLiteral("Projekt lahko vsebuje največ 40 etaž."), names(manyLevels(40)) },
        { "the 40th level is accepted", manyLevels(39), {},
            [](FloorLevelListModel &m) { return m.add(QStringLiteral("Nova"), QStringLiteral("n")); }, true,
            std::nullopt, names(manyLevels(39)) + QStringList { QStringLiteral("Nova") } },
        { "a new case of its own name is a rename", threeLevels, {},
            [](FloorLevelListModel &m) { return m.rename(QStringLiteral("a"), QStringLiteral(" KLET ")); }, true,
            std::nullopt, texts({ "Pritličje", "Nadstropje", "KLET" }) },
        { "a rename to another level's name clashes", threeLevels, {},
            [](FloorLevelListModel &m) { return m.rename(QStringLiteral("a"), QStringLiteral("pritličje")); }, false,
            clash, texts({ "Pritličje", "Nadstropje", "Klet" }) },
        { "a blank rename changes nothing", threeLevels, {},
            [](FloorLevelListModel &m) { return m.rename(QStringLiteral("a"), QStringLiteral("   ")); }, false,
            std::nullopt, texts({ "Pritličje", "Nadstropje", "Klet" }) },
        { "a used level is not removed", threeLevels, { QStringLiteral("c") },
            [](FloorLevelListModel &m) { return m.remove(QStringLiteral("c")); }, false, std::nullopt,
            texts({ "Pritličje", "Nadstropje", "Klet" }) },
        { "an unused level is removed", threeLevels, { QStringLiteral("c") },
            [](FloorLevelListModel &m) { return m.remove(QStringLiteral("a")); }, true, std::nullopt,
            texts({ "Pritličje", "Nadstropje" }) },
        { "moving down", threeLevels, {}, [](FloorLevelListModel &m) { return m.move(0, +1); }, true, std::nullopt,
            texts({ "Nadstropje", "Pritličje", "Klet" }) },
        { "moving up", threeLevels, {}, [](FloorLevelListModel &m) { return m.move(2, -1); }, true, std::nullopt,
            texts({ "Pritličje", "Klet", "Nadstropje" }) },
        { "the first level cannot move up", threeLevels, {}, [](FloorLevelListModel &m) { return m.move(0, -1); },
            false, std::nullopt, texts({ "Pritličje", "Nadstropje", "Klet" }) },
        { "the last level cannot move down", threeLevels, {}, [](FloorLevelListModel &m) { return m.move(2, +1); },
            false, std::nullopt, texts({ "Pritličje", "Nadstropje", "Klet" }) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new model for each row keeps an error or an edit from reaching the next case.
        FloorLevelListModel model(c.start, c.used);
        EXPECT_EQ(c.change(model), c.accepted);
        // Compared as an optional, so an empty text would not pass for no error.
        EXPECT_EQ(model.error(), c.error);
        QStringList expected = c.expectedNames;
        EXPECT_EQ(names(model.levels()), expected);
    }
}

TEST(FloorLevelListModel, AChangeClearsTheLastRefusalAndARefusalKeepsTheList)
{
    FloorLevelListModel model(threeLevels, {});
    EXPECT_FALSE(model.add(QStringLiteral("KLET"), QStringLiteral("n")));
    // Without a text here, the check after the move would pass without having shown that anything
    // was cleared.
    ASSERT_TRUE(model.error().has_value());
    EXPECT_TRUE(model.move(1, -1));
    EXPECT_FALSE(model.error().has_value());

    FloorLevelListModel full(manyLevels(40), {});
    // The limit is checked before a name is known, and the refusal leaves the same text as a
    // refused add(). Removing one level brings the count to 39, so the second beginAdd() succeeds.
    EXPECT_FALSE(full.beginAdd());
    EXPECT_EQ(full.error(), QStringLiteral("Projekt lahko vsebuje največ 40 etaž."));
    EXPECT_TRUE(full.remove(QStringLiteral("floor-3")));
    EXPECT_FALSE(full.error().has_value());
    EXPECT_TRUE(full.beginAdd());
}

TEST(FloorLevelListModel, OpensSortedBySortOrderAndSavesNumberedInListOrder)
{
    // Stored with gaps and out of order; equal sortOrders keep their stored order.
    const QList<ZorvelFloorLevel> stored
        = levels({ { "p", "Pritličje", 10 }, { "k", "Klet", -5 }, { "n", "Nadstropje", 10 }, { "m", "Mansarda", 40 } });
    FloorLevelListModel model(stored, { QStringLiteral("k") });
    // The numbers -5, 10, 10, 40 give k, p, n, m. The two tens need a stable sort: p stays before
    // n because it was stored first.
    EXPECT_EQ(ids(model.levels()), (texts({ "k", "p", "n", "m" })));
    EXPECT_FALSE(model.canRemove(QStringLiteral("k")));
    EXPECT_TRUE(model.canRemove(QStringLiteral("p")));
    EXPECT_FALSE(model.canMoveUp(0));
    EXPECT_TRUE(model.canMoveDown(0));
    EXPECT_FALSE(model.canMoveDown(3));

    const QList<ZorvelFloorLevel> saved = model.result();
    EXPECT_EQ(ids(saved), (texts({ "k", "p", "n", "m" })));
    // Saving numbers by position and drops the old values: -5, 10, 10, 40 become 0, 1, 2, 3.
    for (qsizetype i = 0; i < saved.size(); ++i)
        EXPECT_EQ(saved[i].sortOrder, i);
    // Nothing was edited, yet the lists differ, because opening sorted the levels and saving
    // renumbered them.
    EXPECT_FALSE(floorLevelsUnchanged(stored, saved));
}

TEST(FloorLevelListModel, OnlyAnUntouchedNumberedListPublishesNothing)
{
    struct Case
    {
        const char *name;
        QList<ZorvelFloorLevel> stored;
        // Returns nothing because this table judges only the net effect of the edits, not whether
        // each was accepted.
        std::function<void(FloorLevelListModel &)> edit;
        bool unchanged;
    };
    const QList<ZorvelFloorLevel> numbered = levels({ { "a", "Klet", 0 }, { "b", "Pritličje", 1 } });
    // Position counts as well as number. In "stored out of order" each level keeps its own
    // sortOrder after saving, b with 1 and a with 0, but the saved list begins with a, so it
    // counts as changed.
    const std::vector<Case> cases = {
        { "numbered and untouched", numbered, [](FloorLevelListModel &) {}, true },
        { "no levels at all", {}, [](FloorLevelListModel &) {}, true },
        { "stored with gaps", levels({ { "a", "Klet", 0 }, { "b", "Pritličje", 5 } }), [](FloorLevelListModel &) {},
            false },
        { "stored starting at 1", levels({ { "a", "Klet", 1 }, { "b", "Pritličje", 2 } }), [](FloorLevelListModel &) {},
            false },
        { "stored out of order", levels({ { "b", "Pritličje", 1 }, { "a", "Klet", 0 } }), [](FloorLevelListModel &) {},
            false },
        { "moved down and back up", numbered,
            [](FloorLevelListModel &m) {
                // Moves go by row, so the way back names the row the level has reached: "a" goes
                // from 0 to 1, then from 1 to 0.
                m.move(0, +1);
                m.move(1, -1);
            },
            true },
        { "renamed to the same name", numbered,
            [](FloorLevelListModel &m) { m.rename(QStringLiteral("a"), QStringLiteral(" Klet ")); }, true },
        { "renamed in case", numbered,
            [](FloorLevelListModel &m) { m.rename(QStringLiteral("a"), QStringLiteral("KLET")); }, false },
        { "a level removed", numbered, [](FloorLevelListModel &m) { m.remove(QStringLiteral("b")); }, false },
        { "a level added", numbered,
            [](FloorLevelListModel &m) { m.add(QStringLiteral("Streha"), QStringLiteral("c")); }, false },
        { "moved", numbered, [](FloorLevelListModel &m) { m.move(0, +1); }, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FloorLevelListModel model(c.stored, {});
        c.edit(model);
        EXPECT_EQ(floorLevelsUnchanged(c.stored, model.result()), c.unchanged);
    }
}

TEST(FloorLevelRules, NewIdsAreFloorAndTheMicrosecondsAndNeverRepeatAnExistingOne)
{
    const Timestamp now = Timestamp::fromMicrosecondsSinceEpoch(1760000000123456);
    EXPECT_EQ(newFloorLevelId(now), QStringLiteral("floor-1760000000123456"));
    const QList<ZorvelFloorLevel> taken
        = levels({ { "floor-1760000000123456", "A", 0 }, { "floor-1760000000123457", "B", 1 } });
    // The time's own id and the one after it are both taken, so the number counts up from ...456
    // past ...457 to ...458.
    EXPECT_EQ(newFloorLevelId(now, taken), QStringLiteral("floor-1760000000123458"));
}

TEST(FloorLevelRules, NameClashesCompareTrimmedLowerCasedNamesExceptTheNamedLevel)
{
    struct Case
    {
        const char *name;
        // The level left out of the comparison, which lets a rename keep its own name. "KLET"
        // matches only level "a", so leaving out "a" finds no clash, while leaving out "b" still
        // finds one.
        std::optional<QString> exceptId;
        bool exists;
    };
    // Only outer blanks are trimmed: "Kle t" keeps its inner one and matches nothing.
    const std::vector<Case> cases = {
        { "Klet", std::nullopt, true },
        { "\t klet \n", std::nullopt, true },
        { "KLET", QStringLiteral("a"), false },
        { "KLET", QStringLiteral("b"), true },
        { "Kle t", std::nullopt, false },
        { "", std::nullopt, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(floorLevelNameExists(threeLevels, QString::fromUtf8(c.name), c.exceptId), c.exists);
    }
}

TEST(FloorLevelRules, UsedLevelsAreThoseOfAnyCapture)
{
    // Builds a capture in which only the id and the floor level vary; a level of none stands for a
    // capture not placed on a floor.
    const auto on = [](const char *id, std::optional<QString> level) {
        ZorvelCapture capture = fixtures::capture(QString::fromLatin1(id));
        capture.floorLevelId = std::move(level);
        return ViewerCapture { capture, {}, {}, 0, {} };
    };
    const QList<ViewerCapture> captures = { on("1", QStringLiteral("k")), on("2", std::nullopt),
        on("3", QStringLiteral("p")), on("4", QStringLiteral("k")) };
    // Captures 1 and 4 share "k", which appears once in the set, and capture 2 has no level and
    // adds nothing.
    EXPECT_EQ(usedFloorLevelIds(captures), (QSet<QString> { QStringLiteral("k"), QStringLiteral("p") }));
    EXPECT_TRUE(usedFloorLevelIds({}).isEmpty());
}
