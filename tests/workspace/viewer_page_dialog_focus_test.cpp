// Where the keyboard focus is after each dialog of the project page closes, and that the page's
// shortcuts, sent as key events to whatever has the focus then, act on the open photo.

#include "contract/enum_names.h"
#include "src/editor/viewer_edit_controller.h"
#include "src/editor/zorvel_viewer_canvas.h"
#include "src/workspace/viewer_page.h"
#include "tests/support/await_blocking.h"
#include "tests/support/build_paths.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scoped_temporary_folder.h"
#include "tests/support/screen_capture.h"
#include "tests/support/visible_child.h"
#include "tests/workspace/page_test_support.h"
#include "tests/workspace/sample_project_page.h"
#include "tests/workspace/viewer_page_test_access.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

using Access = ZorvelViewerPageTestAccess;

namespace {

constexpr int kFocusWaitMs = 20000;

class ViewerPageDialogFocusTest : public PageWithOwnFoldersTest
{
protected:
    // Counts calls of the chooser installed in SetUp. It grows over the whole test, so checks
    // compare it with an earlier reading.
    int saves = 0;

    void SetUp() override
    {
        page = std::make_unique<ZorvelViewerPage>(ZorvelViewerPage::Values {});
        page->resize(1500, 950);
        page->show();
        page->activateWindow();
        // Qt reports a focus widget only for an active window, so every later focus check depends
        // on this.
        ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
        settle();
        // A fatal assertion inside a helper ends only that helper; the wrapper stops SetUp as
        // well.
        ASSERT_NO_FATAL_FAILURE(openSampleProject(*page, files.path(), kFocusWaitMs));
        // Counts the request and names no target, so a test can press the save shortcuts
        // repeatedly without choosing a file.
        Access::setSaveTargetChooser(state(), [this](QString) -> QCoro::Task<std::optional<QString>> {
            ++saves;
            co_return std::nullopt;
        });
        click(find(QStringLiteral("viewer-editor-toggle")));
        ASSERT_TRUE(state().isEditing());
    }

    ZorvelViewerPageState &state() const { return page->state(); }
    ZorvelViewerCanvasState *canvas() const
    {
        return page->findChild<ZorvelViewerCanvasState *>(QStringLiteral("viewer-canvas"));
    }
    // Null when no child has this object name; click() reports that as a failure.
    QWidget *find(const QString &key) const
    {
        settle();
        return page->findChild<QWidget *>(key);
    }
    // Needs editing mode, which SetUp has turned on, since the active editor is used unchecked.
    qsizetype lineCount() const { return state().activeEditor()->document().lines.size(); }

    static void click(QWidget *widget)
    {
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
        settle();
    }

    QDialog *waitForDialog(const QString &key) const
    {
        return waitForVisibleChild<QDialog>(page.get(), key, kFocusWaitMs);
    }

    // A photo point as a position on the canvas widget, once the view rests.
    QPoint at(double x, double y) const
    {
        EXPECT_TRUE(QTest::qWaitFor([this] { return !canvas()->isAnimating(); }, kFocusWaitMs));
        const QSizeF size = canvas()->displaySize();
        // x and y are fractions of the displayed photo: with a display size of 800 by 600,
        // at(0.30, 0.70) maps the image point (240, 420).
        return canvas()->imageToViewport(QPointF(x * size.width(), y * size.height())).toPoint();
    }

    void chooseTool(ViewerEditorTool tool) { click(find(QStringLiteral("editor-tool-") + enumName(tool))); }

    // Chooses the line tool on every call, because an earlier step may have left another tool
    // active.
    void drawLine()
    {
        chooseTool(ViewerEditorTool::line);
        const QPoint start = at(0.30, 0.70);
        const QPoint end = at(0.55, 0.75);
        QTest::mousePress(canvas(), Qt::LeftButton, {}, start);
        QTest::mouseMove(canvas(), (start + end) / 2);
        QTest::mouseMove(canvas(), end);
        QTest::mouseRelease(canvas(), Qt::LeftButton, {}, end);
        settle();
    }

    // A key pressed as the keyboard sends it: to the widget with the focus (the window when none has it).
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers)
    {
        QWidget *focus = QApplication::focusWidget();
        // The event starts at the focus widget, not at the page, so a shortcut works only if it
        // gets through from there.
        QTest::keyClick(focus ? focus : page->window(), key, modifiers);
        settle();
    }
};

struct DialogCase
{
    // Also part of the screenshot's name: "text note" gives focus-after-text-note.png.
    const char *name;
    // Opens the dialog as the user does; gives its key.
    std::function<QString()> open;
    // The button inside the dialog that closes it.
    const char *closeKey;
    // Whether the widget that had the focus before still has it when the dialog opens (the page's busy
    // phase disables the perspective editor's button, and Qt moves the focus on from it then).
    bool focusKeptUntilOpen = true;
};

} // namespace

TEST_F(ViewerPageDialogFocusTest, EachDialogGivesTheFocusBackAndTheShortcutsUndoRedoAndSaveAfterIt)
{
    const auto clickCanvas = [this](ViewerEditorTool tool) {
        chooseTool(tool);
        // This point lies well above the line that drawLine() puts between 0.70 and 0.75 of the
        // height, so the click does not land on it.
        QTest::mouseClick(canvas(), Qt::LeftButton, {}, at(0.40, 0.30));
        settle();
    };
    const auto clickKey = [this](const char *key) { click(find(QString::fromLatin1(key))); };
    const DialogCase cases[] = {
        { "marker",
            [&] {
                clickCanvas(ViewerEditorTool::marker);
                return QStringLiteral("viewer-marker-dialog");
            },
            "viewer-marker-cancel" },
        { "text note",
            [&] {
                clickCanvas(ViewerEditorTool::text);
                return QStringLiteral("viewer-text-note-dialog");
            },
            "viewer-text-note-cancel" },
        { "layer",
            [&] {
                clickKey("editor-add-layer");
                return QStringLiteral("viewer-layer-dialog");
            },
            "layer-dialog-cancel" },
        { "perspective editor",
            [&] {
                clickKey("editor-perspective");
                return QStringLiteral("perspective-editor-dialog");
            },
            "perspective-cancel", false },
        { "settings",
            [&] {
                clickKey("viewer-settings-button");
                return QStringLiteral("viewer-settings-dialog");
            },
            "viewer-modal-close-button" },
    };
    for (const DialogCase &c : cases) {
        SCOPED_TRACE(c.name);
        drawLine();
        const qsizetype lines = lineCount();
        // Read before open(), whose own clicks could move the focus.
        QWidget *focusBefore = QApplication::focusWidget();
        const QString key = c.open();
        // Null skips only the exact comparison below; the focus must still end up inside the page.
        if (!c.focusKeptUntilOpen)
            focusBefore = nullptr;
        QDialog *dialog = waitForDialog(key);
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->isAncestorOf(QApplication::focusWidget()));
        auto *close = dialog->findChild<QAbstractButton *>(QString::fromLatin1(c.closeKey));
        ASSERT_NE(close, nullptr);
        click(close);
        // findChild also finds hidden dialogs, so this waits until the dialog object is gone, not
        // merely closed.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !state().busy() && !page->findChild<QDialog *>(key); }, kFocusWaitMs));
        EXPECT_EQ(lineCount(), lines);

        // Back where it was: the widget that opened the dialog (the canvas after a click on it).
        QWidget *focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        // isAncestorOf does not count the widget itself, hence the second comparison.
        EXPECT_TRUE(page->isAncestorOf(focus) || focus == page.get());
        if (focusBefore && focusBefore->isVisible()) {
            EXPECT_EQ(focus, focusBefore) << focus->objectName().toStdString() << " instead of "
                                          << focusBefore->objectName().toStdString();
        }

        press(Qt::Key_Z, Qt::ControlModifier);
        // With 5 lines, undo must leave 4 and redo bring back 5. Had the cancelled dialog left an
        // undo step, Ctrl+Z would take that one and the count would stay at 5.
        EXPECT_EQ(lineCount(), lines - 1);
        press(Qt::Key_Y, Qt::ControlModifier);
        EXPECT_EQ(lineCount(), lines);
        const int savesBefore = saves;
        press(Qt::Key_S, Qt::ControlModifier);
        // Waits for the page to be idle too, so that the next shortcut does not arrive during this
        // save.
        ASSERT_TRUE(QTest::qWaitFor([&] { return saves == savesBefore + 1 && !state().busy(); }, kFocusWaitMs));
        press(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        ASSERT_TRUE(QTest::qWaitFor([&] { return saves == savesBefore + 2 && !state().busy(); }, kFocusWaitMs));
        captureScreenIfAsked(QStringLiteral("focus-after-") + QString::fromLatin1(c.name).replace(u' ', u'-')
            + QStringLiteral(".png"));
    }
}

TEST_F(ViewerPageDialogFocusTest, AClickOnTheCanvasTakesTheFocusFromAFieldAndTheShortcutsActAgain)
{
    drawLine();
    const qsizetype lines = lineCount();
    // The focus elsewhere in the window, then nowhere (as after a widget that had it went away).
    QWidget *settings = find(QStringLiteral("viewer-settings-button"));
    ASSERT_NE(settings, nullptr);
    settings->setFocus();
    QApplication::focusWidget()->clearFocus();
    // With nothing focused here, the canvas can have the focus later only through the clicks that
    // follow.
    ASSERT_EQ(QApplication::focusWidget(), nullptr);
    chooseTool(ViewerEditorTool::pan);
    QTest::mouseClick(canvas(), Qt::LeftButton, {}, at(0.5, 0.5));
    settle();
    EXPECT_EQ(QApplication::focusWidget(), canvas());
    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(lineCount(), lines - 1);
}

TEST_F(ViewerPageDialogFocusTest, EnterInTheNewLayersNameAddsTheLayerAsSaveDoes)
{
    const qsizetype layers = state().activeEditor()->document().layers.size();
    click(find(QStringLiteral("editor-add-layer")));
    QDialog *dialog = waitForDialog(QStringLiteral("viewer-layer-dialog"));
    ASSERT_NE(dialog, nullptr);
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("layer-dialog-name"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), name);
    QTest::keyClicks(name, QStringLiteral("Elektrika"));
    // Return goes to the name field, not to a button, so the dialog itself has to act on it.
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->findChild<QDialog *>(QStringLiteral("viewer-layer-dialog")); }, kFocusWaitMs));
    // Exactly one more: a Return handled twice would add two layers.
    ASSERT_EQ(state().activeEditor()->document().layers.size(), layers + 1);
    EXPECT_EQ(state().activeEditor()->document().layers.last().name, QStringLiteral("Elektrika"));
}

