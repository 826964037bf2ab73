/*
 * Checks the dialog that asks where captures should be moved, either to a listed project or to a
 * new one, along with the two functions that validate that choice. The fixture's ask() starts the
 * question through collect(), which waits for the dialog's result and stores it in outcome; tests
 * then work the widgets and poll outcome.done before reading the destination. That order matters,
 * because an empty destination looks the same before an answer as after a cancel. Further tests
 * cover arrow-key focus, the texts that depend on the counts, and the layout in tall and short
 * windows.
 */
#include "src/structure_dialogs/move_destination_dialog.h"

#include "tests/support/event_loop_wait.h"
#include "theme/viewer_keyboard_focus.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_surface.h"
#include "theme/viewer_ovrik_theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

// The second name carries outer blanks, so refusing a typed "vrt" requires trimming the listed
// names as well as the typed one.
QList<ViewerCaptureMoveCandidate> candidates()
{
    return { { QStringLiteral("p-hisa"), QStringLiteral("Hiša Novak") },
        { QStringLiteral("p-vrt"), QStringLiteral(" Vrt ") } };
}

class MoveDestinationDialogTest : public ::testing::Test
{
protected:
    // The flag is separate because a cancelled dialog also leaves destination empty; only done
    // tells "no answer yet" from "answered with nothing".
    struct Outcome
    {
        bool done = false;
        std::optional<ViewerCaptureMoveDestination> destination;
    };

    // The theme applies to the whole application, so once per suite is enough. qApp is
    // dereferenced, so a QApplication must exist before the suite starts.
    static void SetUpTestSuite() { applyViewerOvrikTheme(*qApp, buildViewerOvrikTheme(PelvarBrightness::light)); }

    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        window->resize(1000, 760);
        window->show();
    }

    // Waits for the dialog's answer and copies it out. The destination is stored before done is
    // set, so code that sees done finds the answer in place. The Outcome is held by raw pointer
    // and must outlive the coroutine.
    static QCoro::Task<> collect(QCoro::Task<std::optional<ViewerCaptureMoveDestination>> asking, Outcome *into)
    {
        std::optional<ViewerCaptureMoveDestination> destination = co_await asking;
        into->destination = std::move(destination);
        into->done = true;
    }

    // Starts a question and returns its visible dialog, or null if none came up. The answer
    // arrives later in outcome, so only one question can be followed at a time.
    ViewerCaptureMoveDestinationDialog *ask(QList<ViewerCaptureMoveCandidate> projects, int selected, int moved)
    {
        // Clears the last round's result first; otherwise a test that asks in a loop would see the
        // old done flag and pass at once.
        outcome = Outcome {};
        running = collect(
            ViewerCaptureMoveDestinationDialog::ask(window.get(), std::move(projects), selected, moved), &outcome);
        QApplication::processEvents();
        ViewerCaptureMoveDestinationDialog *found = nullptr;
        for (auto *shown : window->findChildren<ViewerCaptureMoveDestinationDialog *>()) {
            // A closed dialog can remain a child of the window until it is deleted, so hidden ones
            // from earlier rounds are passed over.
            if (shown->isVisible())
                found = shown;
        }
        return found;
    }

    // Looks a widget up by object name and type, and gives null if there is none. Many callers use
    // the result directly, so a renamed widget breaks them.
    template <typename T> static T *key(QWidget *root, const char *name)
    {
        return root->findChild<T *>(QString::fromLatin1(name));
    }

    // Sends a real mouse click instead of calling click(), so it goes through normal event
    // handling. A failed ASSERT leaves only this helper; the test itself goes on.
    static void press(QWidget *root, const char *name)
    {
        auto *button = key<QAbstractButton>(root, name);
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }

    std::unique_ptr<QWidget> window;
    Outcome outcome;
    // Keeps the task alive while the dialog is open. Members are destroyed in reverse order, so
    // this goes before the outcome and the window that the coroutine uses; keep it declared last.
    QCoro::Task<> running;
};

struct NameCase
{
    const char *typed;
    const char *error; // null: valid
};

} // namespace

TEST(MoveDestinationChecks, NameCheckRefusesBlankLongReservedAndListedNames)
{
    const QString tooLong(81, QLatin1Char('a'));
    const QString longest(80, QLatin1Char('a'));
    // A null error means the name is accepted. Length is measured after trimming, so 80 letters
    // with four outer blanks pass although 84 characters were given. "neurejeno" is reserved in
    // any case and is refused although it is not among the candidates, while "Hiša Novak 2" passes
    // because only a full match counts as taken.
    const std::vector<std::pair<QString, const char *>> cases {
        { QString(), "Vpiši ime projekta z največ 80 znaki." },
        { QStringLiteral("   "), "Vpiši ime projekta z največ 80 znaki." },
        { tooLong, "Vpiši ime projekta z največ 80 znaki." },
        { QStringLiteral("  ") + longest + QStringLiteral("  "), nullptr },
        { QStringLiteral("neurejeno"), "Izberi drugo ime projekta." },
        { QStringLiteral("  NeUREJENO "), "Izberi drugo ime projekta." },
        { QStringLiteral("hiša novak"), "Projekt s tem imenom že obstaja." },
        { QStringLiteral("HIŠA NOVAK  "), "Projekt s tem imenom že obstaja." },
        { QStringLiteral("vrt"), "Projekt s tem imenom že obstaja." },
        { QStringLiteral("Hiša Novak 2"), nullptr },
        { QStringLiteral("  Nova hiša "), nullptr },
    };
    for (const auto &[typed, error] : cases) {
        const std::optional<QString> refusal = viewerCaptureMoveNameError(typed, candidates());
        const std::optional<QString> expected = error ? std::optional(QString::fromUtf8(error)) : std::nullopt;
        EXPECT_EQ(refusal, expected) << typed.toStdString();
    }
    // Only the listed projects count.
    EXPECT_EQ(viewerCaptureMoveNameError(QStringLiteral("Hiša Novak"), {}), std::nullopt);
    // This check only asks whether a project was chosen; it gets no list, so it cannot tell
    // whether the id is a listed one.
    EXPECT_EQ(viewerCaptureMoveProjectError(std::nullopt), QStringLiteral("Izberi ciljni projekt."));
    EXPECT_EQ(viewerCaptureMoveProjectError(QStringLiteral("p-vrt")), std::nullopt);
}

TEST_F(MoveDestinationDialogTest, WithoutCandidatesItOpensOnNewProjectWithExistingDisabled)
{
    // Two selected and two moved, with no project to move them to.
    ViewerCaptureMoveDestinationDialog *dialog = ask({}, 2, 2);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->objectName(), QStringLiteral("viewer-capture-move-dialog"));
    EXPECT_TRUE(dialog->createProject());
    // No project can be preselected, so the id stays empty rather than becoming an empty string.
    EXPECT_EQ(dialog->chosenProjectId(), std::nullopt);
    auto *existing = key<QAbstractButton>(dialog, "viewer-capture-move-segment-existing");
    auto *created = key<QAbstractButton>(dialog, "viewer-capture-move-segment-new");
    EXPECT_FALSE(existing->isEnabled());
    EXPECT_TRUE(created->isChecked());
    EXPECT_TRUE(key<QLineEdit>(dialog, "viewer-capture-move-new-name")->isVisible());
    // The project list still exists as a widget and is merely hidden.
    EXPECT_FALSE(key<QComboBox>(dialog, "viewer-capture-move-existing")->isVisible());
    // The name field takes the keyboard.
    EXPECT_TRUE(waitUntil([&] { return key<QLineEdit>(dialog, "viewer-capture-move-new-name")->hasFocus(); }));
    // The disabled segment does not switch.
    QTest::mouseClick(existing, Qt::LeftButton);
    EXPECT_TRUE(dialog->createProject());
}

// A segment chosen with an arrow key keeps the focus and shows the ring; the next arrow goes back.
TEST_F(MoveDestinationDialogTest, ASegmentChosenByAnArrowKeyKeepsTheFocusWithTheRing)
{
    installViewerKeyboardFocus(*qApp);
    window->activateWindow();
    // focusWidget() reports the focus of the active window, so without this the focus checks below
    // could fail for reasons outside the dialog.
    QApplication::setActiveWindow(window.get());
    ViewerCaptureMoveDestinationDialog *dialog = ask(candidates(), 1, 1);
    ASSERT_NE(dialog, nullptr);
    auto *existing = key<QAbstractButton>(dialog, "viewer-capture-move-segment-existing");
    auto *created = key<QAbstractButton>(dialog, "viewer-capture-move-segment-new");
    // The Tab reason makes the starting focus look like keyboard use, the situation in which the
    // ring matters.
    existing->setFocus(Qt::TabFocusReason);
    QTest::keyClick(existing, Qt::Key_Right);
    QApplication::processEvents();
    // The arrow key alone switches the mode, with no Space or Enter after it, and focus and ring
    // move along with the selection.
    EXPECT_TRUE(dialog->createProject());
    EXPECT_EQ(QApplication::focusWidget(), created);
    EXPECT_EQ(viewerFocusRingTarget(), created);
    QTest::keyClick(created, Qt::Key_Left);
    QApplication::processEvents();
    EXPECT_FALSE(dialog->createProject());
    EXPECT_EQ(QApplication::focusWidget(), existing);
    EXPECT_EQ(viewerFocusRingTarget(), existing);
}

TEST_F(MoveDestinationDialogTest, WithCandidatesItStartsOnTheFirstProjectAndReturnsTheChosenOne)
{
    ViewerCaptureMoveDestinationDialog *dialog = ask(candidates(), 1, 1);
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->createProject());
    // The first listed project counts as chosen before the user touches anything, so confirming
    // straight away has a target.
    EXPECT_EQ(dialog->chosenProjectId(), QStringLiteral("p-hisa"));
    auto *combo = key<QComboBox>(dialog, "viewer-capture-move-existing");
    ASSERT_TRUE(combo->isVisible());
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(0), QStringLiteral("Hiša Novak"));
    combo->setCurrentIndex(1);
    // The choice follows the list at once and does not wait for the confirm button.
    EXPECT_EQ(dialog->chosenProjectId(), QStringLiteral("p-vrt"));
    press(dialog, "viewer-capture-move-confirm");
    // The answer passes through the coroutine after the dialog closes, so it may not be there
    // right after the click.
    ASSERT_TRUE(waitUntil([&] { return outcome.done; }));
    ASSERT_TRUE(outcome.destination.has_value());
    // One of the two destination fields is set and the other stays empty: the listed candidate
    // here, newProjectName when a new project is named.
    EXPECT_EQ(outcome.destination->project, candidates()[1]);
    EXPECT_EQ(outcome.destination->newProjectName, std::nullopt);
}

TEST_F(MoveDestinationDialogTest, ANewNameIsCheckedOnConfirmAndReturnedTrimmed)
{
    ViewerCaptureMoveDestinationDialog *dialog = ask(candidates(), 1, 1);
    ASSERT_NE(dialog, nullptr);
    press(dialog, "viewer-capture-move-segment-new");
    ASSERT_TRUE(dialog->createProject());
    auto *name = key<QLineEdit>(dialog, "viewer-capture-move-new-name");
    ASSERT_TRUE(name->isVisible());
    // The field's limit applies to the raw text, blanks included, whereas the name check measures
    // the trimmed text.
    EXPECT_EQ(name->maxLength(), 80);

    // Nothing is checked before confirming.
    QTest::keyClicks(name, QStringLiteral(" vrt"));
    // The typed " vrt" clashes with a listed project, yet no error shows until confirm is pressed.
    EXPECT_EQ(dialog->errorText(), QString());
    const std::vector<std::pair<QString, const char *>> refused {
        { QStringLiteral("HIŠA novak"), "Projekt s tem imenom že obstaja." },
        { QStringLiteral(" Neurejeno"), "Izberi drugo ime projekta." },
        { QStringLiteral("  "), "Vpiši ime projekta z največ 80 znaki." },
    };
    // The same dialog serves all three rounds, since a refusal must leave it open. Each refusal
    // shows a message, marks the field through a property and leaves the outcome untouched.
    for (const auto &[typed, error] : refused) {
        name->setText(typed);
        press(dialog, "viewer-capture-move-confirm");
        QApplication::processEvents();
        EXPECT_EQ(dialog->errorText(), QString::fromUtf8(error));
        EXPECT_TRUE(key<QLabel>(dialog, "viewer-capture-move-new-name-error")->isVisible());
        EXPECT_TRUE(name->property(viewerInputErrorProperty).toBool());
        EXPECT_FALSE(outcome.done);
    }
    // The counter measures the raw text: the last refused name is two blanks, so it shows 2
    // although the trimmed name is empty.
    EXPECT_EQ(key<QLabel>(dialog, "viewer-capture-move-new-name-counter")->text(), QStringLiteral("2/80"));

    // Earlier refusals must not block a valid name. Only the outer blanks go; the one between the
    // words stays.
    name->setText(QStringLiteral("  Nova hiša  "));
    press(dialog, "viewer-capture-move-confirm");
    ASSERT_TRUE(waitUntil([&] { return outcome.done; }));
    ASSERT_TRUE(outcome.destination.has_value());
    EXPECT_EQ(outcome.destination->newProjectName, QStringLiteral("Nova hiša"));
    EXPECT_EQ(outcome.destination->project, std::nullopt);
}

TEST_F(MoveDestinationDialogTest, CancelAndCloseReturnNothing)
{
    // "close" is no object name here but a marker for the dialog's own close button, which is
    // reached through closeButton().
    for (const char *button : { "viewer-capture-move-cancel", "close" }) {
        ViewerCaptureMoveDestinationDialog *dialog = ask(candidates(), 1, 1);
        ASSERT_NE(dialog, nullptr);
        if (QByteArrayView(button) == "close")
            QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
        else
            press(dialog, button);
        ASSERT_TRUE(waitUntil([&] { return outcome.done; })) << button;
        EXPECT_EQ(outcome.destination, std::nullopt) << button;
    }
}

TEST_F(MoveDestinationDialogTest, TheCountAndTheConnectedPhotosNoteFollowTheCounts)
{
    struct Case
    {
        int selected;
        int moved;
        const char *count;
        bool note;
    };
    // The count label gives the number moved, not the number selected, with Slovene forms for 2
    // that differ from those for 3 and 4. The note appears when more photos move than were
    // selected: 1 against 2 or 3 shows it, 4 against 4 does not.
    for (const Case &c :
        { Case { 1, 2, "Premaknjeni bosta 2 fotografiji.", true }, Case { 1, 3, "Premaknjene bodo 3 fotografije.", true },
            Case { 4, 4, "Premaknjene bodo 4 fotografije.", false } }) {
        // Built directly, without a parent and never shown, because the texts are already in place
        // after construction.
        auto dialog = std::make_unique<ViewerCaptureMoveDestinationDialog>(candidates(), c.selected, c.moved);
        EXPECT_EQ(key<QLabel>(dialog.get(), "viewer-capture-move-count")->text(), QString::fromUtf8(c.count));
        auto *note = key<QLabel>(dialog.get(), "viewer-capture-move-connected-note");
        // Without connected photos the note is not created at all, so its absence shows as a null
        // pointer and not as a hidden label.
        EXPECT_EQ(note != nullptr, c.note) << c.moved;
        if (note) {
            EXPECT_EQ(note->text(),
                QStringLiteral("Skupaj se premaknejo tudi povezane fotografije in celoten prostor, da meritve in "
                               "povezave ostanejo ohranjene."));
        }
    }
}

TEST_F(MoveDestinationDialogTest, ItsContentShowsWholeWithoutAScrollBarAndScrollsInAShortWindow)
{
    struct Case
    {
        const char *name;
        bool withProjects;
        int moved;
        bool newProject;
        bool refused;
        int windowHeight;
        bool scrolls;
    };
    const std::vector<Case> cases = {
        { "a new project", false, 1, true, false, 760, false },
        { "an existing project", true, 1, false, false, 760, false },
        { "connected photos and a refused name", true, 3, true, true, 760, false },
        { "a short window", true, 3, true, true, 330, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Resized before the dialog opens, so its first layout already works with this height.
        window->resize(1000, c.windowHeight);
        ViewerCaptureMoveDestinationDialog *dialog
            = ask(c.withProjects ? candidates() : QList<ViewerCaptureMoveCandidate> {}, 1, c.moved);
        ASSERT_NE(dialog, nullptr);
        // Without projects the dialog opens in new-project mode by itself, so the switch is
        // pressed only when there are candidates.
        if (c.newProject && c.withProjects)
            press(dialog, "viewer-capture-move-segment-new");
        // Confirming the empty name is refused and adds the error line, which makes the body
        // taller.
        if (c.refused)
            press(dialog, "viewer-capture-move-confirm");
        auto *scroll = dialog->findChild<QScrollArea *>();
        ASSERT_NE(scroll, nullptr);
        QList<QWidget *> shown
            = { key<QWidget>(dialog, "viewer-capture-move-count"), key<QWidget>(dialog, "viewer-capture-move-switch"),
                  c.newProject ? key<QWidget>(dialog, "viewer-capture-move-new-name")
                               : key<QWidget>(dialog, "viewer-capture-move-existing") };
        // One photo is selected in every case, so any other moved count brings up the
        // connected-photos note.
        if (c.moved != 1)
            shown.append(key<QWidget>(dialog, "viewer-capture-move-connected-note"));
        // Appended last on purpose: the scrolling case takes shown.last() as the widget to bring
        // into view.
        if (c.refused)
            shown.append(key<QWidget>(dialog, "viewer-capture-move-new-name-error"));
        // visibleRegion() is clipped by the parent widgets, so it equals the full rectangle only
        // when no edge is cut off by the scroll area or the window. A missing widget counts as not
        // whole.
        const auto whole = [](const QWidget *widget) {
            return widget && widget->isVisible() && widget->visibleRegion().boundingRect() == widget->rect();
        };
        if (!c.scrolls) {
            ASSERT_TRUE(waitUntil([&] { return std::all_of(shown.begin(), shown.end(), whole); }));
            EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
            // A maximum of 0 shows there is nothing to scroll, which a hidden bar alone would not
            // prove.
            EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
        } else {
            ASSERT_TRUE(waitUntil([&] { return scroll->verticalScrollBar()->isVisible(); }));
            // In a window only 330 high the panel must shrink to fit, leaving its body to scroll.
            EXPECT_TRUE(window->rect().contains(dialog->surface()->geometry()));
            QWidget *last = shown.last();
            // With zero margins this scrolls only as far as needed to show the widget.
            scroll->ensureWidgetVisible(last, 0, 0);
            EXPECT_TRUE(waitUntil([&] { return whole(last); }));
        }
        // The actions stay in view below the body.
        EXPECT_TRUE(whole(key<QWidget>(dialog, "viewer-capture-move-confirm")));
        press(dialog, "viewer-capture-move-cancel");
        ASSERT_TRUE(waitUntil([&] { return outcome.done; }));
        // Deferred deletions are normally left for the event loop. Flushing them here removes a
        // closed dialog that is waiting for deletion before the next round resizes the window.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
