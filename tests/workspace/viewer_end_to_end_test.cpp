// The real main window, offscreen, on the bundled sample project: the roads a user takes through
// the workspace, from the first painted capture to a saved revision found again.

#include "src/editor/zorvel_viewer_canvas.h"
#include "src/package/package_reader.h"
#include "src/workspace/viewer_page.h"
#include "src/workspace/windows_drop_receiver.h"
#include "src/workspace/zorvel_viewer_app.h"
#include "tests/support/await_blocking.h"
#include "tests/support/build_paths.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scoped_temporary_folder.h"
#include "tests/workspace/viewer_page_test_access.h"

#include <QAbstractButton>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using Access = ZorvelViewerPageTestAccess;

namespace {

// Capture ids inside the sample project. The floor plan is the capture shown first after opening,
// and the tree's tiles are named "capture-" followed by such an id.
const QString kFloorPlan = QStringLiteral("plan-pritlicje");
const QString kLivingRoom = QStringLiteral("photo-dnevna-soba-okno");
const QString kKitchen = QStringLiteral("photo-kuhinja");

// Starts the whole application on given files, with data folders of its own. Members are destroyed
// in reverse order, so the order of declaration matters: the window goes first, then the
// environment values, and the folders last.
class ViewerEndToEndTest : public ::testing::Test
{
protected:
    ScopedTemporaryFolder files;
    ScopedTemporaryFolder data;
    // Reads the path of the data folder, which therefore has to be declared above it.
    ScopedEnvironmentVariable localAppData{"LOCALAPPDATA", data.path().toUtf8()};
    ScopedEnvironmentVariable reducedMotion{"ZORVEL_VIEWER_REDUCED_MOTION", "1"};
    std::unique_ptr<ZorvelViewerApp> app;

    // The copy keeps the built sample untouched by what a test does. QFile::copy does not
    // overwrite, so a second call within one test would fail the expectation.
    QString sampleCopy()
    {
        const QString copy = QDir(files.path()).filePath(QStringLiteral("Stanovanje.zorvel"));
        EXPECT_TRUE(QFile::copy(builtSampleProject(), copy));
        return copy;
    }

    // Shows the window without the launch intro and returns its page. The page belongs to the
    // window, so the reference is good only while `app` holds it; another call would replace the
    // window and end the earlier page.
    ZorvelViewerPage &startWith(const QStringList &paths)
    {
        ZorvelViewerApp::Values values;
        values.showLaunchIntro = false;
        values.initialPaths = paths;
        app = std::make_unique<ZorvelViewerApp>(std::move(values));
        app->resize(1500, 950);
        app->show();
        return *static_cast<ZorvelViewerPage *>(app->page());
    }

    static ZorvelViewerCanvasState *canvas(ZorvelViewerPage &page)
    {
        return page.findChild<ZorvelViewerCanvasState *>(QStringLiteral("viewer-canvas"));
    }

    // True once the capture is really on screen. The id alone says which capture is chosen, so the
    // page must also be idle, the image bytes loaded, and the canvas visible with its photo in the
    // shown state. Tests poll this after each step that changes the capture.
    static bool shows(ZorvelViewerPage &page, const QString &captureId)
    {
        const ViewerTabState &tab = page.state().workingCopy();
        auto *view = canvas(page);
        return !page.state().busy() && tab.capture && tab.capture->capture.id == captureId && tab.imageBytes && view
            && view->isVisible() && view->photoState() == ZorvelViewerCanvasState::PhotoState::shown;
    }
};

QImage painted(QWidget &widget)
{
    // grab() renders the widget into a pixmap itself, so the check works offscreen.
    return widget.grab().toImage();
}

} // namespace

TEST_F(ViewerEndToEndTest, TheWorkspaceOpensTheSampleSwitchesCapturesPresentsAndTakesADroppedPhoto)
{
    ZorvelViewerPage &page = startWith({sampleCopy()});
    ZorvelViewerPageState &state = page.state();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(page, kFloorPlan); }, 60000)) << state.statusMessage().toStdString();
    EXPECT_EQ(state.statusMessage(), QStringLiteral("Preverjen vir je prikazan."));
    // Kept to compare with the canvas after the switch: the picture must change, not just the
    // state.
    const QImage first = painted(*canvas(page));
    EXPECT_FALSE(first.isNull());

    // Another capture chosen in the tree.
    auto *tile = page.findChild<QAbstractButton *>(QStringLiteral("capture-") + kLivingRoom);
    // A missing tile ends the test here, before the click would use a null pointer.
    ASSERT_NE(tile, nullptr);
    QTest::mouseClick(tile, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(page, kLivingRoom); }, 60000));
    EXPECT_NE(painted(*canvas(page)), first);

    // F11 presents the photo alone; Escape returns to the same tab.
    page.setFocus();
    QTest::keyClick(&page, Qt::Key_F11);
    EXPECT_TRUE(state.presentationMode());
    EXPECT_TRUE(page.findChild<QWidget *>(QStringLiteral("presentation-mode-surface"))->isVisible());
    EXPECT_TRUE(canvas(page)->isVisible());
    QTest::keyClick(&page, Qt::Key_Escape);
    EXPECT_FALSE(state.presentationMode());
    EXPECT_TRUE(page.findChild<QWidget *>(QStringLiteral("viewer-ovrik-topbar"))->isVisible());
    // Presenting must not have changed the chosen capture or dropped its image.
    EXPECT_TRUE(shows(page, kLivingRoom));

    // A photo dropped on the window opens in a new tab; a text file alone is refused.
    QImage photo(40, 30, QImage::Format_RGB32);
    photo.fill(Qt::darkGreen);
    const QString photoPath = QDir(files.path()).filePath(QStringLiteral("spuščena.png"));
    ASSERT_TRUE(photo.save(photoPath));
    // Sends the enter and drop events straight to the window, in the order a real drag gives them.
    // sendEvent returns after the event is handled, so the mime data on the stack outlives both
    // uses.
    const auto drop = [&](const QString &path) {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(path)});
        QDragEnterEvent enter(QPoint(700, 500), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(app.get(), &enter);
        QDropEvent event(QPointF(700, 500), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(app.get(), &event);
    };
    drop(photoPath);
    // The sample's tab plus the new one make two, and a loose photo gets the fixed capture id
    // "standalone-image".
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.sessions().size() == 2 && shows(page, QStringLiteral("standalone-image")); }, 60000))
        << state.statusMessage().toStdString() << " tabs " << state.sessions().size();
    EXPECT_EQ(state.sessions()[1]->title, QStringLiteral("spuščena.png"));

    const QString notes = QDir(files.path()).filePath(QStringLiteral("notes.txt"));
    QFile text(notes);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("x");
    text.close();
    drop(notes);
    // A refusal opens no tab that could be waited for, so the event loop simply runs for a short
    // while before the message is checked.
    QTest::qWait(50);
    EXPECT_EQ(state.statusMessage(),
        QStringLiteral("Med spuščenimi datotekami ni podprte datoteke. Uporabi .zorvel ali sliko."));
    EXPECT_TRUE(state.statusIsError());
    // Still the two tabs from before: the refused file must not add or close one.
    EXPECT_EQ(state.sessions().size(), 2);
}

TEST_F(ViewerEndToEndTest, ShortcutsActOnlyWithTheirExactModifiers)
{
    ZorvelViewerPage &page = startWith({sampleCopy()});
    ZorvelViewerPageState &state = page.state();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(page, kFloorPlan); }, 60000));
    int saves = 0;
    // Stands in for the file dialog: it counts the request and returns no path, as a cancelled
    // dialog would. The save shortcuts can be counted this way without writing a file.
    Access::setSaveTargetChooser(state, [&saves](QString) -> QCoro::Task<std::optional<QString>> {
        ++saves;
        co_return std::nullopt;
    });
    page.setFocus();

    // View mode: editing keys do nothing.
    QTest::keyClick(&page, Qt::Key_S, Qt::ControlModifier);
    QTest::keyClick(&page, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(saves, 0);

    state.toggleEditorMode();
    ASSERT_TRUE(state.isEditing());
    ViewerEditController *editor = state.activeEditor();
    ASSERT_NE(editor, nullptr);
    // The sample's own lines are the baseline, so the checks do not depend on how many it has.
    const int lines = int(editor->document().lines.size());
    editor->setTool(ViewerEditorTool::line);
    // Draws a level line from 0.2 to 0.5 across the photo. Committing it gives the undo and redo
    // rows below one step to work on.
    editor->beginLineDraft(NormalizedPoint{0.2, 0.8});
    editor->updateLineDraft(NormalizedPoint{0.5, 0.8});
    ASSERT_TRUE(editor->commitLineDraft());
    ASSERT_EQ(editor->document().lines.size(), lines + 1);

    // The rows run in order and each starts from the state the one before left. Ctrl+Z takes the
    // count from lines + 1 to lines and Ctrl+Y brings it back, while the rows with an extra Alt or
    // Shift around them must change nothing. Ctrl+S and Ctrl+Shift+S both ask for a target, so the
    // saves end at 2.
    const struct
    {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int lines;
        int saves;
    } table[] = {
        {Qt::Key_Z, Qt::ControlModifier | Qt::AltModifier, lines + 1, 0},
        {Qt::Key_Z, Qt::ControlModifier, lines, 0},
        {Qt::Key_Y, Qt::ControlModifier | Qt::ShiftModifier, lines, 0},
        {Qt::Key_Y, Qt::ControlModifier, lines + 1, 0},
        {Qt::Key_S, Qt::ControlModifier | Qt::AltModifier, lines + 1, 0},
        {Qt::Key_S, Qt::ControlModifier, lines + 1, 1},
        {Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier, lines + 1, 2},
    };
    for (const auto &row : table) {
        QTest::keyClick(&page, row.key, row.modifiers);
        // Gives work started by the key a chance to run before the counts are compared.
        QTest::qWait(20);
        EXPECT_EQ(state.activeEditor()->document().lines.size(), row.lines) << row.key << " " << row.modifiers;
        EXPECT_EQ(saves, row.saves) << row.key << " " << row.modifiers;
    }

    // Escape drops an unfinished line and the selection.
    editor->setTool(ViewerEditorTool::line);
    // The draft is begun but never committed, so Escape has something to drop.
    editor->beginLineDraft(NormalizedPoint{0.1, 0.1});
    QTest::keyClick(&page, Qt::Key_Escape);
    EXPECT_FALSE(editor->draftLineStart());
    EXPECT_FALSE(editor->selection());
}

TEST(WindowsDropReceiver, DecodesListsAndMapsAndSkipsWhatIsNotAPath)
{
    // Two of the four entries survive: the blank text and the number are skipped. The space before
    // /b.jpg is kept, since a path may begin with one.
    const QVariantList paths{QStringLiteral("/a.zorvel"), QStringLiteral("  "), 7, QStringLiteral(" /b.jpg")};
    const auto fromList = WindowsDropReceiver::decodeEvent(paths);
    ASSERT_TRUE(fromList);
    EXPECT_EQ(fromList->paths, (QStringList{QStringLiteral("/a.zorvel"), QStringLiteral(" /b.jpg")}));
    EXPECT_FALSE(fromList->position);

    // The map form adds a position, and x and y may be whole or fractional numbers.
    const auto withPosition = WindowsDropReceiver::decodeEvent(
        QVariantMap{{QStringLiteral("paths"), paths}, {QStringLiteral("x"), 12}, {QStringLiteral("y"), 30.5}});
    ASSERT_TRUE(withPosition);
    EXPECT_EQ(withPosition->position, QPointF(12, 30.5));

    // A position needs both coordinates as finite numbers. With x missing, y infinite or x given
    // as text there is none, yet the event itself still arrives with its paths.
    const struct
    {
        QVariantMap arguments;
        bool position;
    } positions[] = {
        {{{QStringLiteral("paths"), paths}, {QStringLiteral("y"), 3}}, false},
        {{{QStringLiteral("paths"), paths}, {QStringLiteral("x"), 1}, {QStringLiteral("y"), std::numeric_limits<double>::infinity()}}, false},
        {{{QStringLiteral("paths"), paths}, {QStringLiteral("x"), QStringLiteral("1")}, {QStringLiteral("y"), 2}}, false},
    };
    for (const auto &row : positions) {
        const auto event = WindowsDropReceiver::decodeEvent(row.arguments);
        ASSERT_TRUE(event);
        EXPECT_EQ(event->position.has_value(), row.position);
    }

    // No event at all comes out when no usable path is left, nor when the argument is a bare
    // string or an empty list.
    EXPECT_FALSE(WindowsDropReceiver::decodeEvent(QVariantMap{{QStringLiteral("paths"), QVariantList{QStringLiteral(" ")}}}));
    EXPECT_FALSE(WindowsDropReceiver::decodeEvent(QStringLiteral("/a.zorvel")));
    EXPECT_FALSE(WindowsDropReceiver::decodeEvent(QVariantList{}));
}

TEST_F(ViewerEndToEndTest, APhotoLinkIsFollowedAndAnEditedRevisionIsSavedOpenedAndListed)
{
    // The path is kept because the recent files are searched for it at the end.
    const QString sample = sampleCopy();
    ZorvelViewerPage &page = startWith({sample});
    ZorvelViewerPageState &state = page.state();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(page, kFloorPlan); }, 60000));

    // Follow a link from the floor plan and come back with "Nazaj na tloris".
    awaitBlocking(state.openPhotoLink(kKitchen));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(page, kKitchen); }, 60000));
    auto *back = page.findChild<QPushButton *>(QStringLiteral("floor-plan-navigation-back"));
    ASSERT_NE(back, nullptr);
    // The button has to be both visible and enabled before the click, or the click would have no
    // effect.
    ASSERT_TRUE(QTest::qWaitFor([&] { return back->isVisible() && back->isEnabled(); }, 60000));
    QTest::mouseClick(back, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(page, kFloorPlan); }, 60000));
    // Back on the floor plan there is nothing left to return to, so the button hides.
    EXPECT_FALSE(back->isVisible());

    // The photo information of the shown capture.
    state.showPhotoInformation();
    QWidget *info = nullptr;
    // Looks among the top-level widgets first and then below the page, so the dialog is found
    // whichever way it is shown. `info` keeps its value between polls, and the wait ends only when
    // that widget is visible.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (widget->objectName() == QStringLiteral("viewer-photo-info-dialog") && widget->isVisible())
                info = widget;
        if (!info)
            info = page.findChild<QWidget *>(QStringLiteral("viewer-photo-info-dialog"));
        return info && info->isVisible();
    }, 60000));
    info->close();

    // Edit: a new line, undone and redone from the keyboard.
    auto *toggle = page.findChild<QAbstractButton *>(QStringLiteral("viewer-editor-toggle"));
    ASSERT_NE(toggle, nullptr);
    QTest::mouseClick(toggle, Qt::LeftButton);
    ASSERT_TRUE(state.isEditing());
    ViewerEditController *editor = state.activeEditor();
    ASSERT_NE(editor, nullptr);
    const qsizetype lines = editor->document().lines.size();
    editor->setTool(ViewerEditorTool::line);
    editor->beginLineDraft(NormalizedPoint{0.15, 0.9});
    editor->updateLineDraft(NormalizedPoint{0.45, 0.9});
    ASSERT_TRUE(editor->commitLineDraft());
    // The id is taken before undo and redo because it identifies the line in the saved file later;
    // redo therefore has to restore the line under the same id.
    const QString lineId = editor->document().lines.constLast().id;
    page.setFocus();
    QTest::keyClick(&page, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(editor->document().lines.size(), lines);
    QTest::keyClick(&page, Qt::Key_Y, Qt::ControlModifier);
    ASSERT_EQ(editor->document().lines.size(), lines + 1);
    EXPECT_TRUE(state.hasDirtyEdits());

    // Save through a chosen file name; the edits count as saved.
    const QString target = QDir(files.path()).filePath(QStringLiteral("Urejeno.zorvel"));
    Access::setSaveTargetChooser(state, [target](QString) -> QCoro::Task<std::optional<QString>> { co_return target; });
    QTest::keyClick(&page, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    // Both conditions are needed: the page is also idle before the save begins, and the file may
    // exist while the save is still finishing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state.busy() && QFile::exists(target); }, 60000)) << state.statusMessage().toStdString();
    EXPECT_EQ(state.statusMessage(), QStringLiteral("Nova preverjena revizija je shranjena: ") + target);
    // Saving clears the dirty mark even though the editor still holds the new line.
    EXPECT_FALSE(state.hasDirtyEdits());

    // The new file opens in another tab and carries the line.
    awaitBlocking(state.openPath(target));
    // The sample stays open in its own tab, so the saved file makes the second one, and the
    // working copy read next belongs to it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.sessions().size() == 2 && !state.busy(); }, 60000));
    const auto saved = state.workingCopy().package;
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->path, QFileInfo(target).absoluteFilePath());
    bool found = false;
    // Searches every capture of the saved package by line id, so the check does not depend on the
    // order of captures or lines.
    for (const ViewerCapture &capture : saved->captures)
        for (const MeasurementLine &line : capture.capture.document.lines)
            found = found || line.id == lineId;
    EXPECT_TRUE(found);

    // Both files are among the recent files.
    QFile recent(QDir(data.path()).filePath(QStringLiteral("Merovan/ZorvelViewer/recent_files.json")));
    // The list may reach the disk after the tab has opened, so its file is waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return recent.exists(); }, 60000));
    ASSERT_TRUE(recent.open(QIODevice::ReadOnly));
    const QByteArray list = recent.readAll();
    // The paths are looked for as raw UTF-8 bytes, so the list has to store them unescaped. The
    // sample was opened at the start and must still be listed beside the new file.
    EXPECT_TRUE(list.contains(QFileInfo(target).absoluteFilePath().toUtf8()));
    EXPECT_TRUE(list.contains(QFileInfo(sample).absoluteFilePath().toUtf8()));
}
