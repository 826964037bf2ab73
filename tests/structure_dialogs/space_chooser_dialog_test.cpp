/*
 * Checks the space chooser from its option list to its answer: which options a package yields,
 * what the dialog shows and returns, and when the photo and floor plan paths skip the question.
 * The dialog tests share one cycle. start() runs the asking task over the fixture's window,
 * shownDialog() finds the dialog by object name, and a pressed row, the close button or Escape
 * ends it. settle() then lets the waiting task resume, and only after that are done and value
 * read. The option and decision tests call plain functions and need no window.
 */
#include "src/structure_dialogs/space_chooser_dialog.h"
#include "tests/structure_dialogs/structure_dialog_driver.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/project_fixtures.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

namespace {

// Takes a fixture space and replaces only its name. The name goes through fromUtf8 because the
// folder and project texts in this test hold letters such as č, which a Latin-1 conversion would
// garble.
ZorvelSpace namedSpace(const char *id, const char *folderId, const char *name)
{
    ZorvelSpace space = fixtures::space(QString::fromUtf8(id), QString::fromUtf8(folderId));
    space.name = QString::fromUtf8(name);
    return space;
}

ZorvelFolder namedFolder(const char *id, const char *name)
{
    ZorvelFolder folder = fixtures::folder(QString::fromUtf8(id));
    folder.name = QString::fromUtf8(name);
    return folder;
}

// Each option holds the space id, its name and the folder text, in that order. The names and
// folder texts all differ, so a row that shows another option's text fails the comparison. One
// test picks s2 by index, so the order matters.
const QList<SpaceChooserOption> threeSpaces
    = { { QStringLiteral("s1"), QStringLiteral("Kuhinja"), QStringLiteral("Pritličje") },
          { QStringLiteral("s2"), QStringLiteral("Kopalnica"), QStringLiteral("Nadstropje") },
          { QStringLiteral("s3"), QStringLiteral("Klet"), QStringLiteral("Stanovanje Novak") } };

using SpaceChooserDialogTest = StructureDialogTest;

} // namespace

TEST(SpaceChooserOptions, ListSpacesInPackageOrderWithTheirFolderOrTheProjectName)
{
    // The spaces are listed as s2, s1, s3 while the folders are listed as f1, f2. Sorting by id,
    // name or folder would therefore give another order than the package's own.
    const ViewerProjectPackage package(QStringLiteral("/p.zorvel"), QStringLiteral("sha"), QStringLiteral("/x"),
        fixtures::project(), { namedFolder("f1", "Pritličje"), namedFolder("f2", "Nadstropje") },
        { namedSpace("s2", "f2", "Kopalnica"), namedSpace("s1", "f1", "Kuhinja"), namedSpace("s3", "gone", "Klet") },
        {});
    const QList<SpaceChooserOption> options = spaceChooserOptions(package);
    // The size is asserted, not just expected, because indexing a shorter list below would be out
    // of range.
    ASSERT_EQ(options.size(), 3);
    EXPECT_EQ(options[0].spaceId, QStringLiteral("s2"));
    EXPECT_EQ(options[0].name, QStringLiteral("Kopalnica"));
    EXPECT_EQ(options[0].folderName, QStringLiteral("Nadstropje"));
    EXPECT_EQ(options[1].folderName, QStringLiteral("Pritličje"));
    // s3 names the folder "gone", which the package does not have, so its option falls back to the
    // project's name.
    EXPECT_EQ(options[2].folderName, QStringLiteral("Stanovanje Novak"));
}

TEST_F(SpaceChooserDialogTest, APhotoGoesToThePressedSpaceWithTheMarkedOneChecked)
{
    // In the first pair the pressed row differs from the marked one, so the answer must come from
    // the press. In the second they are the same, so pressing a row that is already checked must
    // still close the dialog with its space.
    for (const auto &[marked, pressed] : std::vector<std::pair<QString, QString>> {
             { QStringLiteral("s2"), QStringLiteral("s3") }, { QStringLiteral("s1"), QStringLiteral("s1") } }) {
        // start() processes events once before it returns, so the dialog can be looked up straight
        // away.
        auto answer
            = start(SpaceChooserDialog::ask(window.get(), SpaceChooserDialog::Purpose::photo, threeSpaces, marked));
        ViewerModalDialog *dialog = shownDialog(QStringLiteral("space-chooser-dialog"));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Dodaj fotografijo v prostor"));
        // No action buttons: only the rows close it with a space.
        EXPECT_TRUE(dialog->findChildren<QPushButton *>().isEmpty());
        // The ids of all checked rows are collected, so comparing with a one-element list proves
        // both that the marked row is checked and that no other row is.
        QStringList checked;
        QStringList subtitles;
        for (const SpaceChooserOption &option : threeSpaces) {
            auto *row = child<QAbstractButton>(dialog, QStringLiteral("space-chooser-") + option.spaceId);
            ASSERT_NE(row, nullptr);
            EXPECT_TRUE(shownWhole(row));
            EXPECT_EQ(child<QLabel>(row, QStringLiteral("choice-title"))->text(), option.name);
            subtitles.append(child<QLabel>(row, QStringLiteral("choice-subtitle"))->text());
            if (row->isChecked())
                checked.append(option.spaceId);
        }
        EXPECT_EQ(checked, QStringList { marked });
        EXPECT_EQ(subtitles, (texts({ "Pritličje", "Nadstropje", "Stanovanje Novak" })));
        press(child<QAbstractButton>(dialog, QStringLiteral("space-chooser-") + pressed));
        settle();
        // Until the task ends, value holds only its default. Stopping here keeps that default from
        // being compared as if it were an answer.
        ASSERT_TRUE(answer->done);
        EXPECT_EQ(answer->value, pressed);
    }
}

TEST_F(SpaceChooserDialogTest, ClosingWithoutAChoiceGivesNone)
{
    // The close button and Escape are both tried. s1 is marked each time, so a marked row must not
    // turn into an answer when nobody pressed it.
    for (bool escape : { false, true }) {
        auto answer = start(SpaceChooserDialog::ask(
            window.get(), SpaceChooserDialog::Purpose::photo, threeSpaces, QStringLiteral("s1")));
        ViewerModalDialog *dialog = shownDialog(QStringLiteral("space-chooser-dialog"));
        ASSERT_NE(dialog, nullptr);
        if (escape)
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            press(dialog->closeButton());
        settle();
        // An empty value is also what an unfinished task holds; done is what tells "closed without
        // a choice" from "still waiting".
        ASSERT_TRUE(answer->done);
        EXPECT_FALSE(answer->value.has_value());
    }
}

TEST_F(SpaceChooserDialogTest, AFloorPlanAsksOnlyWhenThereIsMoreThanOneSpace)
{
    // With no spaces the task has already ended when start() returns, with an empty answer and no
    // dialog, so no settle() is needed.
    auto none = start(chooseFloorPlanSpace(window.get(), {}));
    EXPECT_TRUE(none->done);
    EXPECT_FALSE(none->value.has_value());
    EXPECT_EQ(shownDialog(QStringLiteral("floor-plan-space-dialog")), nullptr);

    // A single space answers for itself: threeSpaces[1] is s2, and s2 comes back without a
    // question.
    auto one = start(chooseFloorPlanSpace(window.get(), { threeSpaces[1] }));
    EXPECT_TRUE(one->done);
    EXPECT_EQ(one->value, QStringLiteral("s2"));
    EXPECT_EQ(shownDialog(QStringLiteral("floor-plan-space-dialog")), nullptr);

    auto asked = start(chooseFloorPlanSpace(window.get(), threeSpaces));
    ViewerModalDialog *dialog = shownDialog(QStringLiteral("floor-plan-space-dialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Prostor za tloris"));
    auto *row = child<QAbstractButton>(dialog, QStringLiteral("space-chooser-s3"));
    ASSERT_NE(row, nullptr);
    // The options carry folder names here too, but floor plan rows leave out the subtitle label
    // that photo rows have.
    EXPECT_EQ(child<QLabel>(row, QStringLiteral("choice-subtitle")), nullptr);
    press(row);
    settle();
    ASSERT_TRUE(asked->done);
    EXPECT_EQ(asked->value, QStringLiteral("s3"));
}

TEST_F(SpaceChooserDialogTest, AFewSpacesShowWholeWithoutAScrollBarAndManySpacesScroll)
{
    struct Case
    {
        const char *name;
        SpaceChooserDialog::Purpose purpose;
        int spaces;
        int windowWidth;
        bool longNames;
        bool scrolls;
    };
    // Three and six rows must fit in the 800 pixel high window, and so must three rows whose texts
    // wrap at a width of 380. Forty rows cannot fit and must scroll for both purposes.
    const std::vector<Case> cases = {
        { "three spaces for a photo", SpaceChooserDialog::Purpose::photo, 3, 1000, false, false },
        { "six spaces for a photo", SpaceChooserDialog::Purpose::photo, 6, 1000, false, false },
        { "three spaces for a floor plan", SpaceChooserDialog::Purpose::floorPlan, 3, 1000, false, false },
        { "three wrapping spaces in a narrow window", SpaceChooserDialog::Purpose::photo, 3, 380, true, false },
        { "forty spaces for a photo", SpaceChooserDialog::Purpose::photo, 40, 1000, false, true },
        { "forty spaces for a floor plan", SpaceChooserDialog::Purpose::floorPlan, 40, 1000, false, true },
    };
    const QString longText = QStringLiteral("Dnevna soba z jedilnico in izhodom na južno teraso ob vrtu");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The window gets its size before the dialog opens, so the dialog is laid out for that
        // width from the start.
        window->resize(c.windowWidth, 800);
        QList<SpaceChooserOption> options;
        // Ids count from 0 and shown names from 1: with forty spaces the last row has the id s39
        // and the name "Prostor 40".
        for (int i = 0; i < c.spaces; ++i) {
            options.append(
                { QStringLiteral("s%1").arg(i), c.longNames ? longText : QStringLiteral("Prostor %1").arg(i + 1),
                    c.longNames ? longText : QStringLiteral("Pritličje") });
        }
        auto answer = start(SpaceChooserDialog::ask(window.get(), c.purpose, options, options.first().spaceId));
        // The dialog's object name depends on the purpose, so the lookup key has to follow it.
        const QString key = c.purpose == SpaceChooserDialog::Purpose::photo ? QStringLiteral("space-chooser-dialog")
                                                                            : QStringLiteral("floor-plan-space-dialog");
        ViewerModalDialog *dialog = shownDialog(key);
        ASSERT_NE(dialog, nullptr);
        auto *scroll = dialog->findChild<QScrollArea *>();
        ASSERT_NE(scroll, nullptr);
        const auto row
            = [&](int index) { return child<QAbstractButton>(dialog, QStringLiteral("space-chooser-s%1").arg(index)); };
        // A row and its texts are whole when none of them is cut by the scrolling body.
        const auto rowWhole = [&](int index) {
            // shownWhole() is false for null, so a missing row returns before its labels are read.
            // The labels are checked on their own because a row can be whole while a text inside
            // it is cut.
            QAbstractButton *shown = row(index);
            if (!shownWhole(shown))
                return false;
            const QList<QLabel *> labels = shown->findChildren<QLabel *>();
            return std::all_of(labels.begin(), labels.end(), [](const QLabel *label) { return shownWhole(label); });
        };
        const int last = c.spaces - 1;
        if (!c.scrolls) {
            // The final layout may need several passes of the event loop, so the test waits for
            // whole rows before it reads the scroll bar.
            ASSERT_TRUE(waitUntil([&] {
                for (int i = 0; i < c.spaces; ++i) {
                    if (!rowWhole(i))
                        return false;
                }
                return true;
            }));
            EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
            // A maximum of 0 means the content is no taller than the viewport. A hidden bar alone
            // would not prove that, as a bar can be hidden while content still overflows.
            EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
            if (c.longNames) {
                // The texts wrap onto more lines at that width.
                const QLabel *title = child<QLabel>(row(0), QStringLiteral("choice-title"));
                // One and a half line heights separate one line from two. With a line height of 16
                // the limit is 24: a single line stays below it and two lines, 32, pass.
                EXPECT_GT(title->height(), 3 * title->fontMetrics().height() / 2);
            }
        } else {
            ASSERT_TRUE(waitUntil([&] { return scroll->verticalScrollBar()->isVisible(); }));
            // The frame stays inside the window, the first row is whole, the last one lies below.
            EXPECT_TRUE(window->rect().contains(dialog->surface()->geometry()));
            EXPECT_TRUE(rowWhole(0));
            // A row scrolled out of view still reports isVisible(), but its visible region is
            // empty, so shownWhole() is false.
            EXPECT_FALSE(shownWhole(row(last)));
            // With margins of 0 this scrolls only as far as the row itself needs, so the last row
            // must be reachable in full without extra space.
            scroll->ensureWidgetVisible(row(last), 0, 0);
            EXPECT_TRUE(waitUntil([&] { return rowWhole(last); }));
        }
        // Ends this case's task and hides its dialog, so the next case cannot find it under the
        // same object name.
        QTest::keyClick(dialog, Qt::Key_Escape);
        settle();
        ASSERT_TRUE(answer->done);
    }
}

TEST(PhotoSpaceDecision, TakesTheTargetOrTheOnlySpaceAndOtherwiseAsksWithTheShownSpaceMarked)
{
    const QList<ZorvelSpace> one = { namedSpace("s1", "f1", "Kuhinja") };
    const QList<ZorvelSpace> three
        = { namedSpace("s1", "f1", "Kuhinja"), namedSpace("s2", "f1", "Kopalnica"), namedSpace("s3", "f2", "Klet") };
    const std::optional<QString> none;
    // The inputs are the package's spaces, the requested target and the space of the photo now
    // shown. The last three fields are the expected decision, of which each case sets at most one.
    struct Case
    {
        const char *name;
        QList<ZorvelSpace> spaces;
        std::optional<QString> target;
        std::optional<QString> shown;
        std::optional<QString> spaceId;
        std::optional<QString> refusal;
        std::optional<QString> askMarking;
    };
    // The cases fix the order of the rules. A target decides first: s3 wins over the shown s1, and
    // an unknown target is refused even when there is only one space to take. Without a target the
    // only space is taken. With several spaces the user is asked, with the shown space marked, or
    // the first one when no photo is shown. An empty list sets none of the three fields.
    const std::vector<Case> cases = {
        { "a target of the package", three, QStringLiteral("s3"), QStringLiteral("s1"), QStringLiteral("s3"), none,
            none },
        { "a foreign target", three, QStringLiteral("elsewhere"), none, none,
            QStringLiteral("Izbrani prostor ne pripada odprtemu Cloud projektu."), none },
        { "a foreign target in a one-space project", one, QStringLiteral("elsewhere"), none, none,
            QStringLiteral("Izbrani prostor ne pripada odprtemu Cloud projektu."), none },
        { "the only space without a photo shown", one, none, none, QStringLiteral("s1"), none, none },
        { "several spaces, a photo of the second shown", three, none, QStringLiteral("s2"), none, none,
            QStringLiteral("s2") },
        { "several spaces, no photo shown", three, none, none, none, none, QStringLiteral("s1") },
        { "no spaces", {}, none, none, none, none, none },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PhotoSpaceDecision decision = photoSpaceDecision(c.spaces, c.target, c.shown);
        // All three fields are compared in every case, so a decision that sets a second field
        // besides the right one fails too.
        EXPECT_EQ(decision.spaceId, c.spaceId);
        EXPECT_EQ(decision.refusal, c.refusal);
        EXPECT_EQ(decision.askMarking, c.askMarking);
    }
}

TEST_F(SpaceChooserDialogTest, AnAddedPhotoAsksOnlyWhenItMustAndReturnsThePressedSpace)
{
    // Two spaces are needed here, as a single one would be taken without asking.
    const ViewerProjectPackage package(QStringLiteral("/p.zorvel"), QStringLiteral("sha"), QStringLiteral("/x"),
        fixtures::project(), { namedFolder("f1", "Pritličje") },
        { namedSpace("s1", "f1", "Kuhinja"), namedSpace("s2", "f1", "Kopalnica") }, {});

    // The target s2 belongs to the package, so the task ends inside start() and no dialog appears.
    auto targeted = start(choosePhotoSpace(window.get(), package, QStringLiteral("s2"), std::nullopt));
    EXPECT_TRUE(targeted->done);
    EXPECT_EQ(targeted->value.spaceId, QStringLiteral("s2"));
    EXPECT_EQ(shownDialog(QStringLiteral("space-chooser-dialog")), nullptr);

    // Without a target the shown space s2 is only marked. The test presses s1, so the answer
    // cannot be the mark handed back.
    auto asked = start(choosePhotoSpace(window.get(), package, std::nullopt, QStringLiteral("s2")));
    ViewerModalDialog *dialog = shownDialog(QStringLiteral("space-chooser-dialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(child<QAbstractButton>(dialog, QStringLiteral("space-chooser-s2"))->isChecked());
    press(child<QAbstractButton>(dialog, QStringLiteral("space-chooser-s1")));
    settle();
    ASSERT_TRUE(asked->done);
    EXPECT_EQ(asked->value.spaceId, QStringLiteral("s1"));
}
