/*
 * Drives the floor level manager through its widgets: the tests open it over the test window,
 * press buttons found by object name, answer the nested name dialog and read back the rows, the
 * error and the final answer. The fixture holds the open manager in one pointer that its helpers
 * search, so a test calls openManager() before using them. Opening, closing and answering dialogs
 * goes through the event loop, which is why settle() runs before the outcome is read. Cancelling
 * answers with no value, while saving answers with the list renumbered from 0.
 */
#include "src/structure_dialogs/floor_level_manager_dialog.h"
#include "tests/structure_dialogs/structure_dialog_driver.h"
#include "tests/support/drawn_pixels.h"
#include "tests/support/event_loop_wait.h"
#include "theme/viewer_keyboard_focus.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

namespace {

using Levels = QList<ZorvelFloorLevel>;

// Listed out of order on purpose: sorted by number the rows are k, p, n, so a dialog that kept the
// stored order would show "Pritličje" first.
const Levels stored = { { QStringLiteral("p"), QStringLiteral("Pritličje"), 1 },
    { QStringLiteral("k"), QStringLiteral("Klet"), 0 }, { QStringLiteral("n"), QStringLiteral("Nadstropje"), 2 } };

// A fixed time makes the id of an added level predictable: "floor-1760000000000001".
constexpr qint64 clockMicros = 1760000000000001;

class FloorLevelManagerDialogTest : public StructureDialogTest
{
protected:
    using Saved = std::optional<Levels>;

    // Starts the dialog and returns while it is still open; the answer is filled in once the
    // dialog closes, so a test can press buttons in between. The manager pointer is null if no
    // such dialog is shown, hence the ASSERT_NE after each call.
    std::shared_ptr<Answer<Saved>> openManager(const Levels &levels, QSet<QString> used = {})
    {
        auto answer = start(FloorLevelManagerDialog::ask(
            window.get(), levels, std::move(used), [] { return Timestamp::fromMicrosecondsSinceEpoch(clockMicros); }));
        manager = shownDialog(QStringLiteral("floor-level-manager-dialog"));
        return answer;
    }

    // The level names as the rows show them, top to bottom.
    QStringList shownNames() const
    {
        // Takes the ids from the model in list order and each text from the label in that level's
        // row. A row that is missing or hidden adds no name, so the comparison with the expected
        // list fails on length.
        QStringList names;
        // The pointer is held as the base dialog type. The cast relies on openManager() having
        // found it under the manager's own object name.
        const auto *dialog = static_cast<const FloorLevelManagerDialog *>(manager);
        for (const ZorvelFloorLevel &level : dialog->model().levels()) {
            QWidget *row = child(manager, QStringLiteral("floor-level-") + level.id);
            if (row && row->isVisible())
                names.append(child<QLabel>(row, QStringLiteral("floor-level-name-label"))->text());
        }
        return names;
    }

    // The buttons carry the same object name in each row, so the search starts from the row of the
    // given level. Rows are rebuilt after a change, so look the button up again rather than keep
    // the pointer across a press.
    QToolButton *rowButton(const QString &id, const char *key) const
    {
        return child<QToolButton>(child(manager, QStringLiteral("floor-level-") + id), QString::fromLatin1(key));
    }

    // Answers the name dialog that the manager opened; none cancels it.
    void answerName(const std::optional<QString> &name, const QString &expectedTitle)
    {
        // Gives the name dialog time to appear after the press that asked for it.
        settle();
        ViewerModalDialog *asking = shownDialog(QStringLiteral("floor-level-name-dialog"));
        // A failed ASSERT leaves only this helper, not the calling test. It also requires the
        // helper to return void.
        ASSERT_NE(asking, nullptr);
        EXPECT_EQ(asking->windowTitle(), expectedTitle);
        auto *field = child<QLineEdit>(asking, QStringLiteral("floor-level-name"));
        ASSERT_NE(field, nullptr);
        // Typing must be possible at once, without a click into the field.
        EXPECT_TRUE(field->hasFocus());
        if (name) {
            type(field, *name);
            press(child<QPushButton>(asking, QStringLiteral("floor-level-name-confirm")));
        } else {
            press(child<QPushButton>(asking, QStringLiteral("floor-level-name-cancel")));
        }
        // Lets the manager take the answer and update its rows and error before the test reads
        // them.
        settle();
    }

    // A hidden label counts as no error, whatever text it may still hold, so comparing with
    // QString() asks whether the user sees a refusal.
    QString errorText() const
    {
        auto *error = child<QLabel>(manager, QStringLiteral("floor-level-error"));
        return error && error->isVisible() ? error->text() : QString();
    }

    // The manager opened last. Each openManager() call replaces it, so in a loop the helpers act
    // on the dialog of the current round.
    ViewerModalDialog *manager = nullptr;
};

} // namespace

TEST_F(FloorLevelManagerDialogTest, ShowsTheLevelsSortedWithUsedOnesProtected)
{
    auto answer = openManager(stored, { QStringLiteral("p") });
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->windowTitle(), QStringLiteral("Etaže projekta"));
    EXPECT_EQ(shownNames(), (texts({ "Klet", "Pritličje", "Nadstropje" })));

    QWidget *used = child(manager, QStringLiteral("floor-level-p"));
    auto *subtitle = child<QLabel>(used, QStringLiteral("floor-level-used"));
    ASSERT_NE(subtitle, nullptr);
    EXPECT_EQ(subtitle->text(), QStringLiteral("Vsebuje zajeme"));
    // An unused level has no such label at all, so the lookup gives null rather than a hidden
    // widget.
    EXPECT_EQ(
        child<QLabel>(child(manager, QStringLiteral("floor-level-k")), QStringLiteral("floor-level-used")), nullptr);
    // The delete button of a used level remains in its row but is disabled, and its tool tip gives
    // the reason.
    QToolButton *protectedDelete = rowButton(QStringLiteral("p"), "floor-level-delete");
    EXPECT_FALSE(protectedDelete->isEnabled());
    EXPECT_EQ(protectedDelete->toolTip(), QStringLiteral("Etaža vsebuje zajeme"));
    EXPECT_TRUE(rowButton(QStringLiteral("k"), "floor-level-delete")->isEnabled());
    EXPECT_EQ(rowButton(QStringLiteral("k"), "floor-level-delete")->toolTip(), QStringLiteral("Izbriši etažo"));

    // After sorting, k is the top row and n the bottom one, so each lacks exactly one direction.
    EXPECT_FALSE(rowButton(QStringLiteral("k"), "floor-level-move-up")->isEnabled());
    EXPECT_TRUE(rowButton(QStringLiteral("k"), "floor-level-move-down")->isEnabled());
    EXPECT_TRUE(rowButton(QStringLiteral("n"), "floor-level-move-up")->isEnabled());
    EXPECT_FALSE(rowButton(QStringLiteral("n"), "floor-level-move-down")->isEnabled());
    EXPECT_FALSE(child(manager, QStringLiteral("floor-level-empty"))->isVisible());
}

TEST_F(FloorLevelManagerDialogTest, EditsAndSavesTheLevelsNumberedInListOrder)
{
    auto answer = openManager(stored, { QStringLiteral("k") });
    ASSERT_NE(manager, nullptr);

    press(child<QPushButton>(manager, QStringLiteral("floor-level-add")));
    answerName(QStringLiteral("  Mansarda "), QStringLiteral("Nova etaža"));
    // Built from the fixed clock in the same form as the dialog's own id; the row lookups below
    // depend on the match.
    const QString newId = QStringLiteral("floor-%1").arg(clockMicros);
    EXPECT_EQ(shownNames(), (texts({ "Klet", "Pritličje", "Nadstropje", "Mansarda" })));

    // From k, p, n and the new level, moving p down gives k, n, p, new; moving the new one up then
    // gives k, n, new, p.
    press(rowButton(QStringLiteral("p"), "floor-level-move-down"));
    press(rowButton(newId, "floor-level-move-up"));
    EXPECT_EQ(shownNames(), (texts({ "Klet", "Nadstropje", "Mansarda", "Pritličje" })));

    // A new case of its own name is accepted.
    press(rowButton(QStringLiteral("n"), "floor-level-rename"));
    answerName(QStringLiteral("NADSTROPJE"), QStringLiteral("Preimenuj etažo"));
    EXPECT_EQ(errorText(), QString());

    // Only k is in use here, so p can be deleted.
    press(rowButton(QStringLiteral("p"), "floor-level-delete"));
    EXPECT_EQ(shownNames(), (texts({ "Klet", "NADSTROPJE", "Mansarda" })));

    press(child<QPushButton>(manager, QStringLiteral("floor-level-save")));
    settle();
    // Must hold before the value is read: until the dialog closes there is no answer to look into.
    ASSERT_TRUE(answer->done);
    ASSERT_TRUE(answer->value.has_value());
    const Levels expected = { { QStringLiteral("k"), QStringLiteral("Klet"), 0 },
        { QStringLiteral("n"), QStringLiteral("NADSTROPJE"), 1 }, { newId, QStringLiteral("Mansarda"), 2 } };
    // Serves as an equality check on the whole list, numbers included: with p gone the rest are 0,
    // 1, 2 without a gap.
    EXPECT_TRUE(floorLevelsUnchanged(expected, *answer->value));
}

TEST_F(FloorLevelManagerDialogTest, RefusalsStayInTheOpenDialog)
{
    struct Case
    {
        const char *name;
        Levels levels;
        const char *button; // on the row of level "k", or the add button when empty
        // What to enter in the name dialog; none in the row where that dialog must not open.
        std::optional<QString> typed;
        QString error;
        // False when the refusal comes before any name is asked for, as with a full list.
        bool asksForName;
    };
    Levels forty;
    // The first level gets the id "k" so that the row lookups below work on this list as well as
    // on the stored one.
    for (int i = 0; i < 40; ++i)
        forty.append({ i == 0 ? QStringLiteral("k") : QStringLiteral("f%1").arg(i), QStringLiteral("E%1").arg(i), i });
    const std::vector<Case> cases = {
        { "a new level named like another", stored, "", QStringLiteral(" pritličje "),
            QStringLiteral("Etaža s tem imenom že obstaja."), true },
        { "a rename to another level's name", stored, "floor-level-rename", QStringLiteral("NADSTROPJE"),
            QStringLiteral("Etaža s tem imenom že obstaja."), true },
        { "a 41st level", forty, "", std::nullopt, QStringLiteral("Projekt lahko vsebuje največ 40 etaž."), false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = openManager(c.levels);
        ASSERT_NE(manager, nullptr);
        // Taken from the rows before the press, since a refusal must leave them exactly as they
        // were.
        const QStringList before = shownNames();
        if (QByteArrayView(c.button).isEmpty())
            press(child<QPushButton>(manager, QStringLiteral("floor-level-add")));
        else
            press(rowButton(QStringLiteral("k"), c.button));
        settle();
        // The title is read from the open dialog itself because adding and renaming have different
        // ones; the editing test checks their texts.
        if (c.asksForName)
            answerName(c.typed, shownDialog(QStringLiteral("floor-level-name-dialog"))->windowTitle());
        else
            EXPECT_EQ(shownDialog(QStringLiteral("floor-level-name-dialog")), nullptr);
        EXPECT_EQ(errorText(), c.error);
        EXPECT_EQ(shownNames(), before);
        EXPECT_TRUE(manager->isVisible());
        EXPECT_FALSE(answer->done);

        // The next change clears the refusal.
        press(rowButton(QStringLiteral("k"), "floor-level-move-down"));
        // "k" is the top row in both lists, so moving it down is possible and counts as an
        // accepted change.
        EXPECT_EQ(errorText(), QString());
        press(child<QPushButton>(manager, QStringLiteral("floor-level-cancel")));
        settle();
        ASSERT_TRUE(answer->done);
        // The move above did change the list in the dialog, but cancelling gives no value, so that
        // edit is dropped.
        EXPECT_FALSE(answer->value.has_value());
    }
}

TEST_F(FloorLevelManagerDialogTest, ACancelledNameChangesNothingAndTheEmptyListSaysSo)
{
    // With no levels there are no rows, and the label for the empty list takes their place.
    auto answer = openManager({});
    ASSERT_NE(manager, nullptr);
    auto *empty = child<QLabel>(manager, QStringLiteral("floor-level-empty"));
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->text(), QStringLiteral("Projekt še nima etaž."));

    press(child<QPushButton>(manager, QStringLiteral("floor-level-add")));
    answerName(std::nullopt, QStringLiteral("Nova etaža"));
    EXPECT_TRUE(empty->isVisible());
    // A blank name counts as none.
    press(child<QPushButton>(manager, QStringLiteral("floor-level-add")));
    answerName(QStringLiteral("   "), QStringLiteral("Nova etaža"));
    EXPECT_TRUE(empty->isVisible());
    // Unlike a clash, a blank name is not reported; the dialog goes on as if the question had been
    // cancelled.
    EXPECT_EQ(errorText(), QString());

    press(child<QPushButton>(manager, QStringLiteral("floor-level-save")));
    settle();
    ASSERT_TRUE(answer->done);
    ASSERT_TRUE(answer->value.has_value());
    // An empty list that was saved is still a value. Only cancelling gives none, so the two must
    // not be confused.
    EXPECT_TRUE(answer->value->isEmpty());
}

TEST_F(FloorLevelManagerDialogTest, SavingUntouchedLevelsPublishesNothingOnlyWhenTheyWereNumbered)
{
    const Levels numbered = { { QStringLiteral("k"), QStringLiteral("Klet"), 0 },
        { QStringLiteral("p"), QStringLiteral("Pritličje"), 1 } };
    const Levels gapped = { { QStringLiteral("k"), QStringLiteral("Klet"), 0 },
        { QStringLiteral("p"), QStringLiteral("Pritličje"), 4 } };
    // Both lists are saved without an edit. The numbered one comes back equal; in the other the
    // second level goes from 4 to 1, which makes it a change.
    for (const auto &[levels, unchanged] :
        std::vector<std::pair<Levels, bool>> { { numbered, true }, { gapped, false } }) {
        auto answer = openManager(levels);
        ASSERT_NE(manager, nullptr);
        press(child<QPushButton>(manager, QStringLiteral("floor-level-save")));
        settle();
        ASSERT_TRUE(answer->done);
        ASSERT_TRUE(answer->value.has_value());
        EXPECT_EQ(floorLevelsUnchanged(levels, *answer->value), unchanged);
        // Holds in both rounds: the second level is numbered by its position, whatever it was
        // stored with.
        EXPECT_EQ(answer->value->at(1).sortOrder, 1);
    }
}

TEST_F(FloorLevelManagerDialogTest, TheRefusalIsDrawnInTheErrorColourUnderTheHint)
{
    auto answer = openManager(stored);
    ASSERT_NE(manager, nullptr);
    auto *error = child<QLabel>(manager, QStringLiteral("floor-level-error"));
    ASSERT_NE(error, nullptr);
    const QColor errorColor = viewerOvrikTheme().colorScheme.error;
    // Renders the manager as it looks now and counts the pixels close to the error colour. The
    // area comes from the image, not the widget, because a grab on a scaled screen has more pixels
    // than the widget's size says.
    const auto errorPixels = [&] {
        QApplication::processEvents();
        const QImage image = manager->grab().toImage();
        return pixelsNear(image, QRect(QPoint(0, 0), image.size()), errorColor, 10);
    };
    // Shows that nothing else in the dialog uses this colour; otherwise the count after the
    // refusal would prove nothing.
    EXPECT_EQ(errorPixels(), 0);

    press(child<QPushButton>(manager, QStringLiteral("floor-level-add")));
    answerName(QStringLiteral("Klet"), QStringLiteral("Nova etaža"));
    ASSERT_TRUE(error->isVisible());
    // A lower bound, not an exact count, because text is drawn differently from one platform and
    // font to another.
    EXPECT_GT(errorPixels(), 20);
    EXPECT_GT(error->y(), child(manager, QStringLiteral("floor-level-hint"))->y());
    // A widget's y() is relative to its parent, so the row's corner is first mapped to the
    // manager.
    EXPECT_LT(error->y(), child(manager, QStringLiteral("floor-level-k"))->mapTo(manager, QPoint()).y());
}

TEST_F(FloorLevelManagerDialogTest, ClosingTheManagerClosesItsOpenNameDialog)
{
    auto answer = openManager(stored);
    ASSERT_NE(manager, nullptr);
    press(rowButton(QStringLiteral("k"), "floor-level-rename"));
    settle();
    ViewerModalDialog *asking = shownDialog(QStringLiteral("floor-level-name-dialog"));
    ASSERT_NE(asking, nullptr);
    // The rename waits on the name dialog's answer; it must get one rather than wait forever.
    QSignalSpy answered(asking, &QDialog::finished);
    // The spy had to be connected first, as it records only signals sent after that. The manager
    // is rejected while the name dialog is still open above it.
    manager->reject();
    settle();
    ASSERT_TRUE(answer->done);
    EXPECT_FALSE(answer->value.has_value());
    // Exactly one finish: none would leave the rename waiting, and a second would mean the dialog
    // was closed twice.
    EXPECT_EQ(answered.count(), 1);
}

TEST_F(FloorLevelManagerDialogTest, ManyLevelsScrollInsideTheBodyAndKeepTheButtonsInView)
{
    Levels forty;
    for (int i = 0; i < 40; ++i)
        forty.append({ QStringLiteral("f%1").arg(i), QStringLiteral("Etaža %1").arg(i), i });
    auto answer = openManager(forty);
    ASSERT_NE(manager, nullptr);
    // Lets the pending layout run, so that the sizes and positions below are the final ones.
    QApplication::processEvents();
    // Forty rows do not stretch the body beyond this size.
    EXPECT_EQ(child(manager, QStringLiteral("floor-level-body"))->size(), QSize(520, 420));
    EXPECT_TRUE(shownWhole(child(manager, QStringLiteral("floor-level-f0"))));
    // The last row lies outside the visible part, which shows that the list scrolls instead of
    // pushing the buttons below it out of view.
    EXPECT_FALSE(shownWhole(child(manager, QStringLiteral("floor-level-f39"))));
    EXPECT_TRUE(shownWhole(child(manager, QStringLiteral("floor-level-add"))));
    EXPECT_TRUE(shownWhole(child(manager, QStringLiteral("floor-level-save"))));
}

// Space on a row's button rebuilds the rows: the focus stays on that row's button (on its other arrow
// once the row reaches an end, on the same button of the next row after a delete), with the ring, and
// Tab and Escape still act in the dialog.
TEST_F(FloorLevelManagerDialogTest, TheFocusStaysOnTheRowsButtonThroughEveryRebuild)
{
    // Puts the keyboard focus handling on the application; the ring target checked below comes
    // from it.
    installViewerKeyboardFocus(*qApp);
    // Qt reports a focus widget only while one of the application's windows is active, so without
    // this the focus checks would have nothing to look at.
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
    auto answer = openManager(stored);
    ASSERT_NE(manager, nullptr);
    // Names the focus by key, not by pointer, because a rebuild replaces the button while its key,
    // such as "floor-level-move-down-k", stays the same. Lost focus reads as "(none)" in the
    // failure text.
    const auto focusedKey = [] {
        return QApplication::focusWidget() ? viewerFocusKey(QApplication::focusWidget()) : QStringLiteral("(none)");
    };
    // Focuses the button as the Tab key would and presses Space on it. The pointer is used only
    // before settle(), since the press may replace the row.
    const auto spaceOn = [&](const QString &id, const char *button) {
        QToolButton *pressed = rowButton(id, button);
        pressed->setFocus(Qt::TabFocusReason);
        QTest::keyClick(pressed, Qt::Key_Space);
        settle();
    };
    // The rows build on each other in one open dialog. From k, p, n the first press gives p, k, n,
    // where k can still go down and keeps that button. The second puts k last, so focus passes to
    // its up arrow. Deleting p then moves focus to the delete button of n, the row that follows.
    const struct
    {
        const char *id;
        const char *button;
        QString focused;
        QStringList names;
    } presses[] = {
        { "k", "floor-level-move-down", QStringLiteral("floor-level-move-down-k"), texts({ "Pritličje", "Klet", "Nadstropje" }) },
        { "k", "floor-level-move-down", QStringLiteral("floor-level-move-up-k"), texts({ "Pritličje", "Nadstropje", "Klet" }) },
        { "p", "floor-level-delete", QStringLiteral("floor-level-delete-n"), texts({ "Nadstropje", "Klet" }) },
    };
    for (const auto &press : presses) {
        SCOPED_TRACE(std::string(press.id) + " " + press.button);
        spaceOn(QString::fromLatin1(press.id), press.button);
        EXPECT_EQ(shownNames(), press.names);
        EXPECT_EQ(focusedKey(), press.focused);
        // The ring must follow to the new button; a ring left on the old one would point at a
        // widget from before the rebuild.
        EXPECT_EQ(viewerFocusRingTarget(), QApplication::focusWidget());
    }
    // Tab walks the dialog only; Escape closes it.
    for (int i = 0; i < 12; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // An ASSERT, because the next key press needs a focus widget to go to. Leaving the
        // manager's own widgets also ends the test here.
        ASSERT_TRUE(QApplication::focusWidget() && manager->isAncestorOf(QApplication::focusWidget())) << focusedKey().toStdString();
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    settle();
    EXPECT_TRUE(answer->done);
}

// In a 1024 × 600 window the body gives up height, so that "Dodaj etažo" and the actions show whole
// without the frame scrolling; the list scrolls inside it.
TEST_F(FloorLevelManagerDialogTest, AtTenTwentyFourBySixHundredTheAddButtonAndTheActionsShowWhole)
{
    // Resized before the manager opens, so that the dialog is laid out for the small window from
    // the start.
    window->resize(1024, 600);
    Levels forty;
    for (int i = 0; i < 40; ++i)
        forty.append({ QStringLiteral("f%1").arg(i), QStringLiteral("Etaža %1").arg(i), i });
    auto answer = openManager(forty);
    ASSERT_NE(manager, nullptr);
    // Polls instead of checking once, since the layout may need several rounds of the event loop
    // to settle at the smaller height.
    ASSERT_TRUE(waitUntil([&] { return shownWhole(child(manager, QStringLiteral("floor-level-add"))); }));
    EXPECT_TRUE(shownWhole(child(manager, QStringLiteral("floor-level-save"))));
    // 420 is the body's height when there is room, so a smaller value shows that the body gave way
    // and not the buttons.
    EXPECT_LT(child(manager, QStringLiteral("floor-level-body"))->height(), 420);
    EXPECT_TRUE(shownWhole(child(manager, QStringLiteral("floor-level-f0"))));
}
