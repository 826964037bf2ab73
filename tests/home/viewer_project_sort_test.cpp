/*
 * Checks how projects are ordered and how the sort button offers the orders. Small items with a
 * name, a day and an id go through the sort with one accessor for each key, and the tests compare
 * the resulting ids. The rules are tested from the inside out: first the comparison of two names,
 * then whole lists with the inbox in front and ties broken, then the labels. The button tests read
 * its menu's actions, trigger one and open the menu on screen.
 */
#include "src/home/viewer_project_sort.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

namespace {

struct Item
{
    QString name;
    int day = 0;
    QString id;
};

Timestamp dayOf(int day)
{
    // Days become microseconds, so dayOf(2) is 172,800,000,000; whole days keep the dates clearly
    // apart and equal days exactly equal.
    return Timestamp::fromMicrosecondsSinceEpoch(qint64(day) * 86'400'000'000);
}

QStringList idsSorted(const QList<Item> &items, ViewerProjectSort sort)
{
    const QList<Item> sorted = ViewerProjectSortPresentation::sorted(
        items, sort, [](const Item &item) { return item.name; }, [](const Item &item) { return dayOf(item.day); },
        [](const Item &item) { return item.id; });
    QStringList ids;
    for (const Item &item : sorted)
        ids.append(item.id);
    return ids;
}

// A comparison promises only the sign of its result, so it is reduced before comparing: 7 gives 1
// - 0 = 1 and -3 gives 0 - 1 = -1.
int sign(int value)
{
    return (value > 0) - (value < 0);
}

TEST(ProjectNameOrder, FollowsTheSlovenianAlphabet)
{
    struct Case
    {
        const char *a;
        const char *b;
        int expected;
    };
    // The pair ŠOLA and sz shows that š is a letter of its own after all of s: read as a plain s,
    // "sola" would come before "sz" and the sign would be -1. Case and outer spaces do not count.
    const Case cases[] = {
        { "cesta", "čebela", -1 },
        { "čebela", "dom", -1 },
        { "sava", "šola", -1 },
        { "šola", "tabla", -1 },
        { "zala", "žaga", -1 },
        { "č", "ćevapi", -1 }, // ć after č, both before d, as the Slovenian collation has them
        { "ćevapi", "dom", -1 },
        { "đ", "e", -1 },
        { "ab", "abc", -1 },
        { "Ana", "ana", 0 },
        { "  Čuk ", "čuk", 0 },
        { "ŠOLA", "sz", 1 },
    };
    for (const Case &c : cases) {
        const QString a = QString::fromUtf8(c.a);
        const QString b = QString::fromUtf8(c.b);
        EXPECT_EQ(sign(ViewerProjectSortPresentation::compareNames(a, b)), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(sign(ViewerProjectSortPresentation::compareNames(b, a)), -c.expected) << c.b << " vs " << c.a;
    }
}

TEST(ProjectSortPresentation, OrdersByEachSortWithTheInboxAlwaysFirst)
{
    // The inbox is known by its name, here with spaces around it, and stays in front even though
    // its day 2 lies between the others.
    const QList<Item> items {
        { QString::fromUtf8("čebela"), 3, QStringLiteral("c") },
        { QStringLiteral("dom"), 1, QStringLiteral("d") },
        { QStringLiteral("  Neurejeno "), 2, QStringLiteral("inbox") },
        { QStringLiteral("cesta"), 4, QStringLiteral("b") },
    };
    EXPECT_EQ(idsSorted(items, ViewerProjectSort::newestFirst),
        QStringList({ QStringLiteral("inbox"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d") }));
    EXPECT_EQ(idsSorted(items, ViewerProjectSort::oldestFirst),
        QStringList({ QStringLiteral("inbox"), QStringLiteral("d"), QStringLiteral("c"), QStringLiteral("b") }));
    EXPECT_EQ(idsSorted(items, ViewerProjectSort::nameAscending),
        QStringList({ QStringLiteral("inbox"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d") }));
    EXPECT_EQ(idsSorted(items, ViewerProjectSort::nameDescending),
        QStringList({ QStringLiteral("inbox"), QStringLiteral("d"), QStringLiteral("c"), QStringLiteral("b") }));
}

TEST(ProjectSortPresentation, TiesFallBackToAscendingNamesAndThenToIds)
{
    // Three items share day 1, so their names decide: both spellings of ana compare equal and fall
    // to the ids, 1 before 9, and beta comes last. Turning the date order round swaps only the two
    // inbox items, days 5 and 0.
    const QList<Item> items {
        { QStringLiteral("beta"), 1, QStringLiteral("2") },
        { QStringLiteral("Ana"), 1, QStringLiteral("9") },
        { QStringLiteral("ana"), 1, QStringLiteral("1") },
        { QStringLiteral("neurejeno"), 5, QStringLiteral("z") },
        { QStringLiteral("NEUREJENO"), 0, QStringLiteral("y") },
    };
    // Two inbox items compare by the order; equal dates never flip the names.
    EXPECT_EQ(idsSorted(items, ViewerProjectSort::oldestFirst),
        QStringList({ QStringLiteral("y"), QStringLiteral("z"), QStringLiteral("1"), QStringLiteral("9"),
            QStringLiteral("2") }));
    EXPECT_EQ(idsSorted(items, ViewerProjectSort::newestFirst),
        QStringList({ QStringLiteral("z"), QStringLiteral("y"), QStringLiteral("1"), QStringLiteral("9"),
            QStringLiteral("2") }));
}

TEST(ProjectSortPresentation, LeavesTheInputListUnchanged)
{
    const QList<Item> items { { QStringLiteral("b"), 1, QStringLiteral("b") },
        { QStringLiteral("a"), 2, QStringLiteral("a") } };
    const QList<Item> copy = items;
    // Ascending names would put a in front, so b still standing first shows that the sort worked
    // on a copy.
    idsSorted(items, ViewerProjectSort::nameAscending);
    ASSERT_EQ(items.size(), copy.size());
    EXPECT_EQ(items.front().id, QStringLiteral("b"));
}

TEST(ProjectSort, HasItsLabelsAndStoredNames)
{
    const std::pair<ViewerProjectSort, const char *> labels[] = {
        { ViewerProjectSort::newestFirst, "Novejši najprej" },
        { ViewerProjectSort::oldestFirst, "Starejši najprej" },
        { ViewerProjectSort::nameAscending, "Ime · A–Ž" },
        { ViewerProjectSort::nameDescending, "Ime · Ž–A" },
    };
    for (const auto &[sort, label] : labels)
        EXPECT_EQ(viewerProjectSortLabel(sort), QString::fromUtf8(label));
    // The stored sorting values use this same text, so a renamed enumerator would no longer match
    // the files already written.
    EXPECT_EQ(enumName(ViewerProjectSort::nameDescending), QStringLiteral("nameDescending"));
}

TEST(ProjectSortButton, NamesTheCurrentOrderAndListsTheFourOrdersWithATick)
{
    ViewerProjectSortButton button(ViewerProjectSort::oldestFirst, QStringLiteral("cloud"), false);
    EXPECT_EQ(button.objectName(), QStringLiteral("home-section-cloud-sort"));
    EXPECT_EQ(button.toolTip(), QString::fromUtf8("Vrstni red projektov · Starejši najprej"));

    const QList<QAction *> actions = button.menu()->actions();
    ASSERT_EQ(actions.size(), 4);
    QStringList texts;
    for (QAction *action : actions)
        texts.append(action->text());
    EXPECT_EQ(texts,
        QStringList({ QString::fromUtf8("Novejši najprej"), QString::fromUtf8("Starejši najprej"),
            QString::fromUtf8("Ime · A–Ž"), QString::fromUtf8("Ime · Ž–A") }));
    EXPECT_TRUE(actions[1]->isChecked());
    EXPECT_FALSE(actions[0]->isChecked());

    std::optional<ViewerProjectSort> chosen;
    QObject::connect(&button, &ViewerProjectSortButton::onSelected, [&](ViewerProjectSort sort) { chosen = sort; });
    actions[2]->trigger();
    EXPECT_EQ(chosen, ViewerProjectSort::nameAscending);
}

TEST(ProjectSortButton, ListsOfRecentFilesNameTheDateOrdersByOpening)
{
    // The last argument marks a list of recent files; it changes the wording of the two date
    // orders and leaves the name orders alone.
    ViewerProjectSortButton button(ViewerProjectSort::newestFirst, QStringLiteral("local"), true);
    const QList<QAction *> actions = button.menu()->actions();
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Nazadnje odprti najprej"));
    EXPECT_EQ(actions[1]->text(), QStringLiteral("Najprej odprti najprej"));
    EXPECT_EQ(actions[2]->text(), QString::fromUtf8("Ime · A–Ž"));
    // The tooltip always uses the plain labels.
    EXPECT_EQ(button.toolTip(), QString::fromUtf8("Vrstni red projektov · Novejši najprej"));
}

TEST(ProjectSortButton, OpensItsMenuBelowItselfWhateverTheCurrentOrder)
{
    // These are the first and the last entry; a menu placed with its current entry over the button
    // would rise highest for the last.
    for (const ViewerProjectSort sort : {ViewerProjectSort::newestFirst, ViewerProjectSort::nameDescending}) {
        QWidget window;
        window.resize(400, 600);
        auto *button = new ViewerProjectSortButton(sort, QStringLiteral("cloud"), false, &window);
        button->move(200, 160);
        window.show();
        QApplication::processEvents();
        button->click();
        QMenu *menu = button->menu();
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 60000));
        // The button's lower left corner in screen coordinates, as the menu is a window of its own
        // and its geometry is global.
        const QPoint below = button->mapToGlobal(QPoint(0, button->height()));
        EXPECT_GE(menu->geometry().top(), below.y()) << "the menu covers its button";
        EXPECT_EQ(menu->geometry().left(), below.x());
        menu->close();
    }
}

} // namespace
