// The page driven with the keyboard alone, on the bundled sample project: the Tab order of every screen
// and dialog follows the screen, dialogs open on their first field or main action, Escape does what a
// dialog's close button does, and Return activates a focused button or tile; and the page at 1024 × 600.

#include "src/editor/zorvel_viewer_canvas.h"
#include "src/workspace/viewer_page.h"
#include "tests/support/await_blocking.h"
#include "tests/support/build_paths.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scoped_temporary_folder.h"
#include "tests/support/screen_capture.h"
#include "tests/support/tab_order_walk.h"
#include "tests/support/visible_child.h"
#include "tests/workspace/page_test_support.h"
#include "tests/workspace/sample_project_page.h"
#include "theme/viewer_keyboard_focus.h"
#include "theme/viewer_modal_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Upper limit in milliseconds, ten seconds, for opening the sample and for a dialog to appear. It
// is passed to waits, so it is not a fixed delay.
constexpr int kKeyboardWaitMs = 10000;

// Checks that the widget is enabled first, because a disabled one would ignore the click and the
// test would fail later with a less telling message.
void pointerClick(QWidget *widget)
{
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(widget->isEnabled()) << widget->objectName().toStdString();
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    settle();
}

class ViewerPageKeyboardTest : public PageWithOwnFoldersTest
{
protected:
    // Keeps the task of the layer dialog beyond the lambda that starts it. The task is not
    // awaited, so the test can go on and drive the dialog.
    QCoro::Task<> layerEditor;

    // Installed on the application and not on a page, so it is in place before a test shows its
    // page.
    void SetUp() override { installViewerKeyboardFocus(*qApp); }

    void openSample() { openSampleProject(*page, files.path(), kKeyboardWaitMs); }

    ZorvelViewerPageState &state() const { return page->state(); }
    // Settles first, so that widgets still being built by pending events can be found. The result
    // may be null or hidden; callers that need a visible widget have to check that themselves.
    template <typename T = QWidget> T *find(const QString &key) const
    {
        settle();
        return page->findChild<T *>(key);
    }
    // Unlike find, this waits until the dialog is visible, then settles so that its opening focus
    // is in place before a test reads it.
    ViewerModalDialog *waitForDialog(const QString &key) const
    {
        ViewerModalDialog *dialog = waitForVisibleChild<ViewerModalDialog>(page.get(), key, kKeyboardWaitMs);
        settle();
        return dialog;
    }

    // Focus on the page's first stop, as a first Tab gives it.
    void focusFirstStop()
    {
        const QList<QWidget *> stops = viewerTabStops(page.get());
        ASSERT_FALSE(stops.isEmpty());
        // A key press first: the keyboard is in use.
        page->setFocus(Qt::OtherFocusReason);
        // Shift alone counts as a key press but does not move the focus, so the first stop is
        // still the starting point.
        QTest::keyClick(page.get(), Qt::Key_Shift);
        stops.first()->setFocus(Qt::TabFocusReason);
        settle();
    }
};

TEST_F(ViewerPageKeyboardTest, TabFollowsTheScreenOnTheHomeScreenAndTheProjectPage)
{
    // One row of the table: the window size and how far to go from the home screen. Editor mode is
    // switched on from an open project, so editor is set only together with project.
    struct Screen
    {
        const char *name;
        QSize size;
        bool project;
        bool editor;
    };
    const Screen screens[] = {
        { "home", QSize(1400, 900), false, false },
        { "home at 1024 x 600", QSize(1024, 600), false, false },
        { "project page", QSize(1400, 900), true, false },
        { "project page in editor mode", QSize(1400, 900), true, true },
        { "project page in editor mode at 1024 x 600", QSize(1024, 600), true, true },
    };
    for (const Screen &screen : screens) {
        SCOPED_TRACE(screen.name);
        showActivePage(screen.size);
        if (screen.project) {
            // A fatal failure inside a helper ends only that helper; the wrapper ends the test
            // too, so the walk does not go on without a project.
            ASSERT_NO_FATAL_FAILURE(openSample());
        }
        if (screen.editor) {
            pointerClick(find(QStringLiteral("viewer-editor-toggle")));
            ASSERT_TRUE(state().isEditing());
        }
        focusFirstStop();
        // The walk returns the stops in the order in which Tab visited them, so its first element
        // is the one to compare with the top bar.
        const QList<QWidget *> walked = tab_order::expectFollowsScreen(page.get(), QString::fromLatin1(screen.name));
        // The top bar comes first, from the left.
        ASSERT_FALSE(walked.isEmpty());
        EXPECT_TRUE(find(QStringLiteral("viewer-ovrik-topbar"))->isAncestorOf(walked.first()));
        // Gives the next row a fresh page instead of one with a project already open. GoogleTest
        // calls TearDown again after the body, so it has to bear repeated calls.
        TearDown();
    }
}

TEST_F(ViewerPageKeyboardTest, EveryStopOfTheProjectPageShowsTheFocusRingWhenTabbedTo)
{
    showActivePage(QSize(1024, 600));
    ASSERT_NO_FATAL_FAILURE(openSample());
    focusFirstStop();
    // Pictures of the ring on the kinds of stops that showed no focus before, when a person asks for them.
    const QList<std::pair<QString, QString>> pictured {
        { QStringLiteral("viewer-tab-close-"), QStringLiteral("focus-tab-close.png") },
        { QStringLiteral("viewer-show-floor-plan"), QStringLiteral("focus-show-floor-plan.png") },
        { QStringLiteral("capture-"), QStringLiteral("focus-tree-tile.png") },
        { QStringLiteral("viewer-layer-rail"), QStringLiteral("focus-layer-rail.png") },
    };
    // File names already pictured, so that several stops of one kind, such as many tree tiles,
    // give one picture.
    QSet<QString> taken;
    const QList<QWidget *> stops = viewerTabStops(page.get());
    // The list gives only the number of steps. Each round checks the widget that really has the
    // focus, then sends Tab to it, so the focus moves as it does for a user.
    for (qsizetype i = 0; i < stops.size(); ++i) {
        QWidget *focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        SCOPED_TRACE(tab_order::describe(focus).toStdString());
        // Every stop but a text field (which shows its own focused border) carries the ring.
        if (!qobject_cast<QLineEdit *>(focus)) {
            EXPECT_EQ(viewerFocusRingTarget(), focus);
        }
        for (const auto &[key, file] : pictured) {
            // A stop matches by the start of its own name, as "capture-" does for a tile with a
            // longer name, or by the exact name of a parent, as "viewer-layer-rail" does for a
            // control inside the rail.
            bool matches = focus->objectName().startsWith(key);
            for (QWidget *w = focus; w && !matches; w = w->parentWidget())
                matches = w->objectName() == key;
            if (matches && !taken.contains(file)) {
                taken.insert(file);
                captureScreenIfAsked(file);
            }
        }
        QTest::keyClick(focus, Qt::Key_Tab);
    }
}

TEST_F(ViewerPageKeyboardTest, EachDialogOfThePageOpensOnItsFieldOrActionWalksTheScreenAndClosesOnEscape)
{
    showActivePage(QSize(1400, 900));
    openSample();
    pointerClick(find(QStringLiteral("viewer-editor-toggle")));
    ASSERT_TRUE(state().isEditing());
    // One row: the dialog's object name, the action that opens it and the expected first focus.
    struct Dialog
    {
        const char *key;
        std::function<void()> open;
        // The widget the dialog opens with; none: any stop but the close button.
        QString first;
    };
    // The lambdas capture by reference and run only inside the loop below, one dialog at a time,
    // each after the one before it was closed.
    const Dialog dialogs[] = {
        { "viewer-settings-dialog", [&] { pointerClick(find(QStringLiteral("viewer-settings-button"))); }, QString() },
        { "viewer-about-dialog", [&] { pointerClick(find(QStringLiteral("viewer-about-button"))); }, QString() },
        { "viewer-layer-dialog", [&] { layerEditor = state().showLayerEditor(); }, QStringLiteral("layer-dialog-name") },
    };
    for (const Dialog &d : dialogs) {
        SCOPED_TRACE(d.key);
        d.open();
        // Closing may delete the dialog. The QPointer then becomes null, and the check after
        // Escape accepts either a deleted or a hidden dialog.
        QPointer<ViewerModalDialog> dialog = waitForDialog(QString::fromLatin1(d.key));
        ASSERT_NE(dialog, nullptr);
        QWidget *focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_TRUE(dialog->isAncestorOf(focus)) << tab_order::describe(focus).toStdString();
        // Checked before the walk, because walking through the stops moves the focus away from
        // where the dialog opened.
        EXPECT_NE(focus, dialog->closeButton());
        if (!d.first.isEmpty()) {
            EXPECT_EQ(focus->objectName(), d.first);
        }
        tab_order::expectFollowsScreen(dialog.data(), QString::fromLatin1(d.key));
        // Escape from whatever has the focus closes the dialog as its close button does.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        settle();
        EXPECT_TRUE(!dialog || !dialog->isVisible());
    }
}

TEST_F(ViewerPageKeyboardTest, ReturnActivatesAFocusedTopBarButtonSectionHeaderAndTreeTileAsSpaceDoes)
{
    showActivePage(QSize(1400, 900));
    ASSERT_NO_FATAL_FAILURE(openSample());

    QWidget *settings = find(QStringLiteral("viewer-settings-button"));
    settings->setFocus(Qt::TabFocusReason);
    QTest::keyClick(settings, Qt::Key_Return);
    QPointer<ViewerModalDialog> dialog = waitForDialog(QStringLiteral("viewer-settings-dialog"));
    ASSERT_NE(dialog, nullptr);
    // A section header opens on Return and closes on Space.
    auto *header = dialog->findChild<QAbstractButton *>(QStringLiteral("viewer-settings-section-structure"));
    ASSERT_NE(header, nullptr);
    header->setFocus(Qt::TabFocusReason);
    // The starting state is recorded, not assumed. If the section is closed, Return makes it
    // checked and Space makes it unchecked again; an open one goes the other way round.
    const bool open = header->isChecked();
    QTest::keyClick(header, Qt::Key_Return);
    EXPECT_NE(header->isChecked(), open);
    QTest::keyClick(header, Qt::Key_Space);
    EXPECT_EQ(header->isChecked(), open);
    // Sent to the header and not to the dialog, so Escape has to work from a control inside it.
    QTest::keyClick(header, Qt::Key_Escape);
    settle();
    EXPECT_TRUE(!dialog || !dialog->isVisible());

    // A photo tile of the tree.
    QAbstractButton *tile = nullptr;
    // Takes the first visible tile; hidden ones are passed over because they cannot take the
    // focus.
    for (QAbstractButton *candidate : find(QStringLiteral("viewer-thumbnail-rail"))->findChildren<QAbstractButton *>()) {
        if (candidate->isVisible() && candidate->objectName().startsWith(QStringLiteral("capture-"))) {
            tile = candidate;
            break;
        }
    }
    ASSERT_NE(tile, nullptr);
    // Key_Return is the main key and Key_Enter the one on the number pad; Qt reports them as
    // different keys.
    for (const Qt::Key key : { Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space }) {
        // The focus is set again for each key, since activating the tile may have moved it. The
        // new spy starts at zero, so exactly one click is expected per key.
        tile->setFocus(Qt::TabFocusReason);
        QSignalSpy clicked(tile, &QAbstractButton::clicked);
        QTest::keyClick(tile, key);
        EXPECT_EQ(clicked.count(), 1) << key;
        settle();
    }
}

TEST_F(ViewerPageKeyboardTest, AtTenTwentyFourBySixHundredEveryTopBarButtonAndTheEditorPanelsFit)
{
    showActivePage(QSize(1024, 600));
    openSample();
    pointerClick(find(QStringLiteral("viewer-editor-toggle")));
    ASSERT_TRUE(state().isEditing());
    settle();
    // A minimum width above 1024 would keep the page from shrinking to the window asked for; the
    // next check confirms the width it really got.
    EXPECT_LE(page->minimumSizeHint().width(), 1024);
    EXPECT_EQ(page->width(), 1024);
    const QRect window = page->rect();
    for (QWidget *button : find(QStringLiteral("viewer-ovrik-topbar"))->findChildren<QAbstractButton *>()) {
        if (!button->isVisible())
            continue;
        // Moves the button's rectangle into page coordinates, where the window spans 0 to 1023
        // across. A button 40 wide at x = 1000 would reach 1039 and fail, even though its left
        // part is visible.
        const QRect at(button->mapTo(page.get(), QPoint(0, 0)), button->size());
        EXPECT_TRUE(window.contains(at)) << tab_order::describe(button).toStdString();
    }
    // The right panel (inspector) lies inside the window.
    for (const char *key : { "viewer-editor-toggle", "open-zorvel-button" }) {
        QWidget *w = find(QString::fromLatin1(key));
        ASSERT_NE(w, nullptr) << key;
        EXPECT_TRUE(window.contains(QRect(w->mapTo(page.get(), QPoint(0, 0)), w->size()))) << key;
    }
    captureScreenIfAsked(QStringLiteral("project-editor-1024x600.png"));
}

} // namespace
