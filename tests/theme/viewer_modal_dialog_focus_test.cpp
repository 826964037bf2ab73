// Where the keyboard focus goes when a dialog of the shared frame closes: back where it was.

#include "theme/viewer_modal_dialog.h"

#include "theme/viewer_focus_region.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_theme.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Puts two fields in an active window and opens dialogs over it to see where the focus lands
// afterwards. The window is a member, so it outlives the dialogs that a test holds in local unique
// pointers. That order matters: the window is also their parent and would otherwise delete them a
// second time.
class ViewerModalDialogFocus : public testing::Test
{
protected:
    static void SetUpTestSuite() { applyViewerOvrikTheme(*qApp, buildViewerOvrikTheme(PelvarBrightness::light)); }

    void SetUp() override
    {
        auto *layout = new QVBoxLayout(&window);
        first = new QLineEdit(&window);
        second = new QLineEdit(&window);
        layout->addWidget(first);
        layout->addWidget(second);
        layout->addStretch(1);
        window.resize(640, 480);
        window.show();
        window.activateWindow();
        // Without an active window there is no focus widget to compare, so the test ends here
        // instead of failing later with a misleading result.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // A dialog over `parent` whose body holds a field, with a button "ok" that accepts it.
    static ViewerModalDialog *openDialog(QWidget *parent)
    {
        auto *body = new QWidget;
        auto *layout = new QVBoxLayout(body);
        layout->addWidget(new QLineEdit);
        auto *ok = new QPushButton(QStringLiteral("V redu"));
        ok->setObjectName(QStringLiteral("ok"));
        auto *dialog = new ViewerModalDialog(
            ViewerModalDialogContent { .title = QStringLiteral("Nad oknom"), .body = body, .actions = { ok } }, parent);
        // Only the button's click is wired to accept here; the tests use the other ways of closing
        // directly on the dialog.
        QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
        dialog->open();
        QApplication::processEvents();
        // The dialog must really have taken the focus. Otherwise it would still be on the old
        // widget after closing, and the tests would pass without anything being given back.
        EXPECT_TRUE(dialog->isAncestorOf(QApplication::focusWidget()));
        // The caller takes ownership and has to delete the dialog before its parent.
        return dialog;
    }

    QWidget window;
    QLineEdit *first = nullptr;
    QLineEdit *second = nullptr;
};

TEST_F(ViewerModalDialogFocus, GoesBackToTheWidgetThatHadItHoweverTheDialogCloses)
{
    const struct
    {
        const char *name;
        std::function<void(ViewerModalDialog *)> close;
    } cases[] = {
        { "reject", [](ViewerModalDialog *dialog) { dialog->reject(); } },
        { "close button", [](ViewerModalDialog *dialog) { QTest::mouseClick(dialog->closeButton(), Qt::LeftButton); } },
        { "action", [](ViewerModalDialog *dialog) {
             QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("ok")), Qt::LeftButton);
         } },
        { "Escape", [](ViewerModalDialog *) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); } },
        { "hidden", [](ViewerModalDialog *dialog) { dialog->hide(); } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The second field is used because it is not the window's first stop: a focus that merely
        // fell back to the start of the Tab order would land on the first field and fail the
        // check.
        second->setFocus();
        std::unique_ptr<ViewerModalDialog> dialog(openDialog(&window));
        c.close(dialog.get());
        QApplication::processEvents();
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(QApplication::focusWidget(), second);
    }
}

TEST_F(ViewerModalDialogFocus, GoesToTheCoveredWidgetWhenNothingHadItOrTheWidgetWentAway)
{
    // Nothing had the focus.
    QApplication::focusWidget()->clearFocus();
    ASSERT_EQ(QApplication::focusWidget(), nullptr);
    std::unique_ptr<ViewerModalDialog> dialog(openDialog(&window));
    dialog->reject();
    EXPECT_EQ(QApplication::focusWidget(), &window);

    // The widget that had it went away meanwhile.
    second->setFocus();
    // The new dialog is opened before reset deletes the old one, which is already closed by then.
    dialog.reset(openDialog(&window));
    delete second;
    // The field was a child of the window and has now been deleted outside it, so the fixture's
    // pointer must not keep the old address.
    second = nullptr;
    dialog->reject();
    EXPECT_EQ(QApplication::focusWidget(), &window);

    // A hidden one cannot take it either.
    first->setFocus();
    dialog.reset(openDialog(&window));
    first->hide();
    dialog->reject();
    EXPECT_EQ(QApplication::focusWidget(), &window);
}

// The region around the opener rebuilt while the dialog was open (a revision arrived), replacing the opener:
// the focus goes back to the replacement, the control with the same key, once it shows.
TEST_F(ViewerModalDialogFocus, GoesBackToTheOpenersReplacementWhenItsRegionWasRebuiltMeanwhile)
{
    auto *region = new QWidget(&window);
    region->setObjectName(QStringLiteral("region"));
    markViewerFocusRegion(region);
    auto *regionLayout = new QVBoxLayout(region);
    static_cast<QVBoxLayout *>(window.layout())->insertWidget(0, region);
    // Old and new button share their region, text and object name, so the second can be recognised
    // as standing in for the first.
    const auto control = [&] {
        auto *button = new QPushButton(QStringLiteral("Ustvari"), region);
        button->setObjectName(QStringLiteral("create"));
        regionLayout->addWidget(button);
        return button;
    };
    QPushButton *opener = control();
    region->show();
    QApplication::processEvents();
    opener->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), opener);
    // The second round starts from the first round's replacement, which has the focus by then and
    // so becomes the opener of the next dialog.
    for (const bool shownLater : { false, true }) {
        SCOPED_TRACE(shownLater ? "replacement shown later" : "replacement shown");
        std::unique_ptr<ViewerModalDialog> dialog(openDialog(&window));
        opener->hide();
        opener->deleteLater();
        // Destroys the opener at once, while the dialog is still open, so that no pointer to it
        // can serve when the focus goes back.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        opener = control();
        // A disabled button cannot take the focus, which stands for a replacement that is not
        // ready when the dialog closes.
        if (shownLater)
            opener->setEnabled(false);
        // A widget added to the layout of a visible parent is shown only once events are
        // processed.
        QApplication::processEvents();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QApplication::processEvents();
        EXPECT_FALSE(dialog->isVisible());
        if (shownLater) {
            // Until the replacement can take the focus, the region holds it. Enabling the button
            // is then enough to pass it on, with no further key or click.
            EXPECT_EQ(QApplication::focusWidget(), region);
            opener->setEnabled(true);
            QApplication::processEvents();
        }
        EXPECT_EQ(QApplication::focusWidget(), opener);
    }
}

TEST_F(ViewerModalDialogFocus, ADialogOverADialogGivesItBackInsideTheLowerOne)
{
    second->setFocus();
    std::unique_ptr<ViewerModalDialog> lower(openDialog(&window));
    auto *lowerField = lower->findChild<QLineEdit *>();
    lowerField->setFocus();
    // Declared after the lower dialog and so destroyed before it, which is needed because the
    // lower one is its parent.
    std::unique_ptr<ViewerModalDialog> upper(openDialog(lower.get()));
    upper->reject();
    EXPECT_EQ(QApplication::focusWidget(), lowerField);

    // The lower one's widget gone: the focus stays inside the lower dialog, not under it.
    upper.reset(openDialog(lower.get()));
    delete lowerField;
    upper->reject();
    EXPECT_TRUE(lower->isAncestorOf(QApplication::focusWidget()));

    lower->reject();
    // The lower dialog still returns to the field that had the focus when it was opened, whatever
    // happened above it in between.
    EXPECT_EQ(QApplication::focusWidget(), second);
}

TEST_F(ViewerModalDialogFocus, ADialogOpenedAsAnotherClosesKeepsTheFocusAndGivesItBackLater)
{
    second->setFocus();
    std::unique_ptr<ViewerModalDialog> next;
    std::unique_ptr<ViewerModalDialog> dialog(openDialog(&window));
    // finished is emitted while accept is still running, so the next dialog opens in the middle of
    // the first one's closing. The first must not pull the focus back to the window after that.
    QObject::connect(dialog.get(), &QDialog::finished, &window, [&] { next.reset(openDialog(&window)); });
    dialog->accept();
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->isAncestorOf(QApplication::focusWidget()));
    // The next dialog was opened when the focus was no longer plainly in the window, yet closing
    // it must lead back to the field that had it before either dialog.
    next->reject();
    EXPECT_EQ(QApplication::focusWidget(), second);
}

TEST_F(ViewerModalDialogFocus, TheWindowsShortcutsActAfterTheDialogClosesWithoutTouchingTheFocus)
{
    int fired = 0;
    auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z), &window);
    // With this context the shortcut acts only while the focus is on the window or a widget inside
    // it. It therefore stays silent under the open dialog, and works afterwards only if the focus
    // really came back.
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(shortcut, &QShortcut::activated, &window, [&] { ++fired; });
    // A button: a field would take Ctrl+Z as its own undo.
    auto *button = new QPushButton(QStringLiteral("Gumb"), &window);
    window.layout()->addWidget(button);
    button->show();
    button->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), button);
    std::unique_ptr<ViewerModalDialog> dialog(openDialog(&window));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(fired, 0);
    dialog->reject();
    // The deleted dialog leaves no focus behind in itself.
    dialog.reset();
    ASSERT_EQ(QApplication::focusWidget(), button);
    // Sent to whatever has the focus, with no click or setFocus since the dialog closed, so the
    // one activation counted comes from the focus that was given back.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(fired, 1);
}

} // namespace
