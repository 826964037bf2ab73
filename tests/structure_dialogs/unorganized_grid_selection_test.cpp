/*
 * Checks the selection rules of the unorganized photo grid without any widgets. setInputs()
 * supplies the listed ids, the busy flag and whether moving is allowed; click() then either opens,
 * selects or ignores, while select() and toggleAll() change the selection directly. The state
 * carried between calls is the set of selected ids and the anchor from which Shift ranges run.
 * Selected ids are read back in listed order, and new inputs can remove both ids and anchor.
 */
#include "src/structure_dialogs/unorganized_grid_selection.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The order matters: ranges run along this list, and selectedInOrder() returns ids in this order.
const QStringList kListed { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
    QStringLiteral("e") };

constexpr Qt::KeyboardModifiers kNone = Qt::NoModifier;
constexpr Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;
constexpr Qt::KeyboardModifiers kShift = Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers kCtrlShift = Qt::ControlModifier | Qt::ShiftModifier;

// The two flags are busy and moving allowed, in that order. Selecting works only with false and
// true, the state set here.
ViewerUnorganizedGridSelection movable()
{
    ViewerUnorganizedGridSelection selection;
    selection.setInputs(kListed, false, true);
    return selection;
}

struct Step
{
    const char *id;
    Qt::KeyboardModifiers modifiers;
};

// The name becomes part of the generated test's name, so it must be unique and made only of
// letters and digits.
struct ClickCase
{
    const char *name;
    std::vector<Step> clicks;
    std::vector<const char *> selected;
    const char *anchor; // none when null
};

QStringList idList(const std::vector<const char *> &ids)
{
    QStringList list;
    for (const char *id : ids)
        list.append(QString::fromLatin1(id));
    return list;
}

class SelectionClicks : public testing::TestWithParam<ClickCase>
{
};

} // namespace

TEST_P(SelectionClicks, SelectsAndKeepsTheAnchorAsTheClicksAsk)
{
    const ClickCase &c = GetParam();
    ViewerUnorganizedGridSelection selection = movable();
    // Each of these clicks must report selected, including one that switches a photo off and one
    // on an unlisted id, because a click with Ctrl or Shift must not open anything.
    for (const Step &step : c.clicks)
        EXPECT_EQ(selection.click(QString::fromLatin1(step.id), step.modifiers), ViewerUnorganizedClick::selected);
    EXPECT_EQ(selection.selectedInOrder(), idList(c.selected));
    EXPECT_EQ(selection.anchor(), c.anchor ? std::optional(QString::fromLatin1(c.anchor)) : std::nullopt);
}

// A Ctrl-click toggles one photo and moves the anchor to it, even when it switches the photo off.
// A Shift-click selects from the anchor and leaves the anchor in place: b then d gives b, c, d
// with the anchor still b. Shift alone drops the rest: after a and e, Shift on c keeps c, d, e and
// loses a. Ctrl+Shift keeps it: after e and a, a click on b gives a, b and the earlier e.
INSTANTIATE_TEST_SUITE_P(Clicks, SelectionClicks,
    testing::Values(ClickCase { "CtrlTogglesOn", { { "b", kCtrl } }, { "b" }, "b" },
        ClickCase { "CtrlTwiceTogglesOff", { { "b", kCtrl }, { "b", kCtrl } }, {}, "b" },
        ClickCase { "CtrlAddsToTheSelection", { { "b", kCtrl }, { "d", kCtrl } }, { "b", "d" }, "d" },
        ClickCase { "ShiftWithoutAnchorSelectsOnlyTheClicked", { { "c", kShift } }, { "c" }, "c" },
        ClickCase { "SecondShiftSelectsTheRange", { { "b", kShift }, { "d", kShift } }, { "b", "c", "d" }, "b" },
        ClickCase { "ShiftRangeRunsBackwards", { { "d", kShift }, { "a", kShift } }, { "a", "b", "c", "d" }, "d" },
        ClickCase {
            "ShiftClearsOtherSelection", { { "a", kCtrl }, { "e", kCtrl }, { "c", kShift } }, { "c", "d", "e" }, "e" },
        ClickCase {
            "CtrlShiftAddsTheRange", { { "a", kCtrl }, { "d", kCtrl }, { "e", kCtrlShift } }, { "a", "d", "e" }, "d" },
        ClickCase { "CtrlShiftKeepsSelectedOutsideTheRange", { { "e", kCtrl }, { "a", kCtrl }, { "b", kCtrlShift } },
            { "a", "b", "e" }, "a" },
        ClickCase { "UnlistedIdIsIgnored", { { "x", kCtrl } }, {}, nullptr }),
    [](const testing::TestParamInfo<ClickCase> &info) { return std::string(info.param.name); });

TEST(UnorganizedGridSelection, APlainClickOpensEvenWhilePhotosAreSelected)
{
    ViewerUnorganizedGridSelection selection = movable();
    selection.click(QStringLiteral("a"), kCtrl);
    EXPECT_EQ(selection.click(QStringLiteral("c"), kNone), ViewerUnorganizedClick::opened);
    EXPECT_EQ(selection.selectedInOrder(), QStringList { QStringLiteral("a") });
}

TEST(UnorganizedGridSelection, WithoutMovingEveryClickOpensAndNothingIsSelected)
{
    ViewerUnorganizedGridSelection selection;
    selection.setInputs(kListed, false, false);
    for (Qt::KeyboardModifiers modifiers : { kNone, kCtrl, kShift, kCtrlShift })
        EXPECT_EQ(selection.click(QStringLiteral("b"), modifiers), ViewerUnorganizedClick::opened);
    // select() and toggleAll() bypass click(), so they have to respect the missing permission
    // themselves.
    selection.select(QStringLiteral("b"), kNone);
    selection.toggleAll();
    EXPECT_EQ(selection.selectedCount(), 0);
}

TEST(UnorganizedGridSelection, WhileBusyNothingOpensOrChanges)
{
    ViewerUnorganizedGridSelection selection = movable();
    // The photo is selected before the busy inputs arrive, since select() has no effect
    // afterwards. Becoming busy must keep this selection, not clear it.
    selection.select(QStringLiteral("a"), kNone);
    selection.setInputs(kListed, true, true);
    EXPECT_EQ(selection.click(QStringLiteral("b"), kNone), ViewerUnorganizedClick::ignored);
    EXPECT_EQ(selection.click(QStringLiteral("b"), kCtrl), ViewerUnorganizedClick::ignored);
    selection.select(QStringLiteral("c"), kNone);
    selection.toggleAll();
    EXPECT_EQ(selection.selectedInOrder(), QStringList { QStringLiteral("a") });
}

TEST(UnorganizedGridSelection, SelectAllTogglesBetweenEverythingAndNothing)
{
    ViewerUnorganizedGridSelection selection = movable();
    selection.select(QStringLiteral("c"), kNone);
    // A partial selection is completed, not cleared. The anchor moves from c to a, the first
    // listed id.
    selection.toggleAll();
    EXPECT_TRUE(selection.allSelected());
    EXPECT_EQ(selection.selectedInOrder(), kListed);
    EXPECT_EQ(selection.anchor(), QStringLiteral("a"));
    selection.toggleAll();
    EXPECT_EQ(selection.selectedCount(), 0);
    EXPECT_EQ(selection.anchor(), std::nullopt);

    // With nothing listed, allSelected() must be false although no id is unselected, and
    // toggleAll() has no first id to use as anchor.
    ViewerUnorganizedGridSelection empty;
    empty.setInputs({}, false, true);
    EXPECT_FALSE(empty.allSelected());
    empty.toggleAll();
    EXPECT_EQ(empty.anchor(), std::nullopt);
}

TEST(UnorganizedGridSelection, NewInputsPruneTheSelectionAndTheAnchor)
{
    ViewerUnorganizedGridSelection selection = movable();
    // select() without modifiers adds to the selection, whereas click() without modifiers opens. d
    // is selected last and so becomes the anchor.
    selection.select(QStringLiteral("b"), kNone);
    selection.select(QStringLiteral("d"), kNone);
    // d leaves the list and takes the anchor with it. The anchor does not fall back to b, although
    // b stays selected.
    selection.setInputs({ QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") }, false, true);
    EXPECT_EQ(selection.selectedInOrder(), QStringList { QStringLiteral("b") });
    EXPECT_EQ(selection.anchor(), std::nullopt);
    // A Shift-click after the anchor went starts a new range at the clicked photo.
    selection.select(QStringLiteral("c"), kShift);
    EXPECT_EQ(selection.selectedInOrder(), QStringList { QStringLiteral("c") });
    EXPECT_EQ(selection.anchor(), QStringLiteral("c"));

    // The list is unchanged, so it is the loss of the moving permission alone that clears the
    // selection and the anchor.
    selection.setInputs({ QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") }, false, false);
    EXPECT_EQ(selection.selectedCount(), 0);
    EXPECT_EQ(selection.anchor(), std::nullopt);
}

TEST(UnorganizedGridSelection, SelectedIdsFollowTheGridOrderNotTheClickOrder)
{
    ViewerUnorganizedGridSelection selection = movable();
    for (const char *id : { "e", "a", "c" })
        selection.select(QString::fromLatin1(id), kNone);
    EXPECT_EQ(
        selection.selectedInOrder(), (QStringList { QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("e") }));
}

TEST(UnorganizedGridSelection, TitleCountsListedPhotosOrTheSelection)
{
    // The arguments are the listed count and the selected count. Any selection replaces the listed
    // count, so 12 and 3 give "Izbrano: 3".
    EXPECT_EQ(viewerUnorganizedGridTitle(0, 0), QStringLiteral("Neurejeno · 0 fotografij"));
    EXPECT_EQ(viewerUnorganizedGridTitle(12, 0), QStringLiteral("Neurejeno · 12 fotografij"));
    EXPECT_EQ(viewerUnorganizedGridTitle(12, 3), QStringLiteral("Izbrano: 3"));
}
