// The keyboard focus where a user left it: a field of the selection inspector keeps it through the
// rebuilds that its own edit and the publish after it cause (a second Return edits nothing else), and
// after each of the page's file dialogs, accepted with the keyboard, the window is active with the focus
// on the opened canvas or the opener, and the next Tab shows the ring.

#include "src/editor/viewer_edit_controller.h"
#include "src/editor/zorvel_viewer_canvas.h"
#include "src/admin_dialogs/viewer_account_admin_dialog.h"
#include "src/admin_dialogs/viewer_admin_console.h"
#include "src/home/cloud_project_card.h"
#include "src/package/viewer_edited_package_service.h"
#include "src/team_dialogs/viewer_team_dialog.h"
#include "src/teams/viewer_cloud_teams.h"
#include "src/workspace/viewer_page_teams_section.h"
#include "src/settings/viewer_settings_store.h"
#include "src/workspace/viewer_page.h"
#include "tests/support/await_blocking.h"
#include "tests/support/event_count.h"
#include "tests/support/jpeg_photo_fixture.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scoped_temporary_folder.h"
#include "tests/support/screen_capture.h"
#include "tests/support/tab_order_walk.h"
#include "tests/support/viewer_page_cloud_driver.h"
#include "tests/support/visible_child.h"
#include "tests/workspace/cloud_page_test_support.h"
#include "tests/workspace/dev_cloud_demo_fixture.h"
#include "tests/workspace/page_test_support.h"
#include "tests/workspace/sample_project_page.h"
#include "tests/workspace/viewer_page_test_access.h"
#include "theme/viewer_keyboard_focus.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

using Access = ZorvelViewerPageTestAccess;

namespace {

// Helpers of these tests, apart from those of the other tests built in the same unit.
namespace focus_keeping {

constexpr int kWaitMs = 20000;

// One field of the inspector: the element it belongs to, made and selected on `editor`, the key the
// field is found by without its value, the text typed, and whether the element took it.
struct InspectorField
{
    const char *name;
    std::function<QString(ViewerEditController &)> select;
    QString keyPrefix;
    QString typed;
    std::function<bool(const MeasurementDocument &, const QString &id)> took;
};

qsizetype elementCount(const MeasurementDocument &document)
{
    return document.lines.size() + document.areas.size() + document.textNotes.size() + document.markers.size();
}

QList<InspectorField> inspectorFields()
{
    const auto selectLast = [](ViewerEditController &editor, SketchElementKind kind, qsizetype count) {
        editor.select(SketchSelection { kind, int(count - 1) });
    };
    return {
        { "line length",
            [=](ViewerEditController &editor) {
                editor.setTool(ViewerEditorTool::line);
                editor.beginLineDraft({ 0.2, 0.7 });
                editor.updateLineDraft({ 0.6, 0.7 });
                EXPECT_TRUE(editor.commitLineDraft());
                editor.setTool(ViewerEditorTool::select);
                selectLast(editor, SketchElementKind::line, editor.document().lines.size());
                return editor.document().lines.last().id;
            },
            QStringLiteral("editor-line-value-"), QStringLiteral("3000"),
            [](const MeasurementDocument &document, const QString &id) {
                for (const MeasurementLine &line : document.lines)
                    if (line.id == id)
                        return line.valueMm == 3000.0;
                return false;
            } },
        { "area name",
            [=](ViewerEditController &editor) {
                editor.setTool(ViewerEditorTool::area);
                for (const NormalizedPoint point : { NormalizedPoint { 0.1, 0.1 }, NormalizedPoint { 0.3, 0.1 },
                         NormalizedPoint { 0.3, 0.3 } })
                    editor.addAreaPoint(point);
                EXPECT_TRUE(editor.commitArea());
                editor.setTool(ViewerEditorTool::select);
                selectLast(editor, SketchElementKind::area, editor.document().areas.size());
                return editor.document().areas.last().id;
            },
            QStringLiteral("editor-area-"), QStringLiteral("Kuhinja"),
            [](const MeasurementDocument &document, const QString &id) {
                for (const SketchArea &area : document.areas)
                    if (area.id == id)
                        return area.label == QStringLiteral("Kuhinja");
                return false;
            } },
        { "text",
            [=](ViewerEditController &editor) {
                editor.addText({ 0.5, 0.5 }, QStringLiteral("Zapis"));
                selectLast(editor, SketchElementKind::text, editor.document().textNotes.size());
                return editor.document().textNotes.last().id;
            },
            QStringLiteral("editor-text-"), QStringLiteral("Okno"),
            [](const MeasurementDocument &document, const QString &id) {
                for (const SketchTextNote &note : document.textNotes)
                    if (note.id == id)
                        return note.text == QStringLiteral("Okno");
                return false;
            } },
        { "marker name",
            [=](ViewerEditController &editor) {
                editor.addMarker({ 0.4, 0.4 }, SketchMarkerKind::point, QStringLiteral("Oznaka"), QString(),
                    SketchMarkerSymbol::pin);
                selectLast(editor, SketchElementKind::marker, editor.document().markers.size());
                return editor.document().markers.last().id;
            },
            QStringLiteral("editor-marker-label-"), QStringLiteral("Vrata"),
            [](const MeasurementDocument &document, const QString &id) {
                for (const SketchMarker &marker : document.markers)
                    if (marker.id == id)
                        return marker.label == QStringLiteral("Vrata");
                return false;
            } },
        { "marker note",
            [=](ViewerEditController &editor) {
                editor.addMarker({ 0.45, 0.45 }, SketchMarkerKind::point, QStringLiteral("Oznaka"), QString(),
                    SketchMarkerSymbol::pin);
                selectLast(editor, SketchElementKind::marker, editor.document().markers.size());
                return editor.document().markers.last().id;
            },
            QStringLiteral("editor-marker-note-"), QStringLiteral("Preveri"),
            [](const MeasurementDocument &document, const QString &id) {
                for (const SketchMarker &marker : document.markers)
                    if (marker.id == id)
                        return marker.note == QStringLiteral("Preveri");
                return false;
            } },
    };
}

// The shown widget whose object name begins with `prefix`.
QWidget *shownField(QWidget *root, const QString &prefix)
{
    for (QWidget *widget : root->findChildren<QWidget *>())
        if (widget->isVisible() && widget->objectName().startsWith(prefix))
            return widget;
    return nullptr;
}

// For every field: a click into it, its text replaced by typing, Return; `afterEdit` (the publish) runs;
// Return again. The element stays with the typed value and the focus stays in the field.
void typeIntoEveryInspectorField(ZorvelViewerPage &page, const std::function<void()> &afterEdit)
{
    ZorvelViewerPageState &state = page.state();
    for (const InspectorField &field : inspectorFields()) {
        SCOPED_TRACE(field.name);
        ViewerEditController *editor = state.activeEditor();
        ASSERT_TRUE(editor);
        const QString id = field.select(*editor);
        settle();
        const QString key = field.keyPrefix + id + u'-';
        QWidget *input = shownField(&page, key);
        ASSERT_TRUE(input) << key.toStdString();
        auto *plain = qobject_cast<QPlainTextEdit *>(input);
        QTest::mouseClick(plain ? plain->viewport() : input, Qt::LeftButton);
        ASSERT_EQ(QApplication::focusWidget(), input);
        QTest::keyClick(input, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(input, field.typed);
        QTest::keyClick(input, Qt::Key_Return);
        settle();
        ASSERT_TRUE(state.activeEditor());
        EXPECT_TRUE(field.took(state.activeEditor()->document(), id));
        const qsizetype elements = elementCount(state.activeEditor()->document());

        afterEdit();
        settle();

        QWidget *focus = QApplication::focusWidget();
        ASSERT_TRUE(focus);
        EXPECT_EQ(viewerFocusKey(focus), key) << tab_order::describe(focus).toStdString();
        QTest::keyClick(focus, Qt::Key_Return);
        settle();
        ASSERT_TRUE(state.activeEditor());
        EXPECT_EQ(elementCount(state.activeEditor()->document()), elements);
        EXPECT_TRUE(field.took(state.activeEditor()->document(), id));
        focus = QApplication::focusWidget();
        ASSERT_TRUE(focus);
        EXPECT_EQ(viewerFocusKey(focus), key) << tab_order::describe(focus).toStdString();
        EXPECT_EQ(viewerFocusRingTarget(), nullptr);
    }
}

void activate(QWidget *window)
{
    window->activateWindow();
    QApplication::setActiveWindow(window);
    settle();
}

// The shown widget named `key` below `root`.
QWidget *shown(QWidget *root, const QString &key)
{
    for (QWidget *widget : root->findChildren<QWidget *>(key))
        if (widget->isVisible())
            return widget;
    return nullptr;
}

// Gives `widget` the focus as Tab does, after a key press: the keyboard is in use.
void reachByKeyboard(QWidget *widget)
{
    widget->setFocus(Qt::TabFocusReason);
    QTest::keyClick(widget, Qt::Key_Shift);
    settle();
}

QString focusedKey()
{
    QWidget *focus = QApplication::focusWidget();
    return focus ? viewerFocusKey(focus) : QStringLiteral("(none)");
}

// One action of a container that rebuilds its children: the control the user reached, the key pressed
// on it, what the key opened and is answered (`press` 0 for the first press, 1 for the second), and a
// picture of what a key landing on another control of the container would change.
struct RebuildingAction
{
    const char *name;
    const char *container;
    bool cloudOnly;
    std::function<QString(ZorvelViewerPageState &)> control;
    Qt::Key key;
    std::function<void(ZorvelViewerPage &, int press)> answer;
    std::function<QString(ZorvelViewerPageState &)> untouched;
    // Pressed outside editor mode; a revision of the project from another device arrives after the key.
    bool arriving = false;
    // Whether the work the key started has ended, by what it changes (`before`: the picture of `untouched`
    // before the press); none for a key whose work ends with the page's busy phase.
    std::function<bool(ZorvelViewerPageState &, const QString &key, int press, const QString &before)> ended;
    // The container that holds the focus after the first press, when the revision it publishes comes back
    // as a new revision of the tab, which leaves editor mode and so hides the control; it gives the focus
    // back once editor mode shows the control again.
    QString heldBy;
};

// No busy phase, and no library refresh (the verification of a structure publish's revision) running.
bool atRest(ZorvelViewerPageState &state)
{
    return !state.busy() && !Access::account(state).cloudLibraryLoading;
}

// The shown photo's document: the editor's, else the one the tab opened.
const MeasurementDocument *shownDocument(ZorvelViewerPageState &state)
{
    if (ViewerEditController *editor = state.activeEditor())
        return &editor->document();
    const ViewerTabState &tab = Access::workingCopy(state);
    return tab.capture ? &tab.capture->capture.document : nullptr;
}

QString firstLayerId(ZorvelViewerPageState &state)
{
    const MeasurementDocument *document = shownDocument(state);
    return document && !document->layers.isEmpty() ? document->layers.first().id : QString();
}

QString layerPicture(ZorvelViewerPageState &state, bool withLocks, bool withVisibility)
{
    const MeasurementDocument *document = shownDocument(state);
    if (!document)
        return QStringLiteral("no photo");
    const ViewerTabState &tab = Access::workingCopy(state);
    QStringList parts;
    for (const SketchLayer &layer : document->layers) {
        parts << layer.id;
        if (withLocks)
            parts << (layer.isLocked ? QStringLiteral("locked") : QStringLiteral("open"));
        if (withVisibility)
            parts << (layer.isVisible ? QStringLiteral("shown") : QStringLiteral("hidden"));
    }
    const QString captureId = tab.capture ? tab.capture->capture.id : QString();
    parts << QStringLiteral("isolated:") + tab.isolatedLayerIds.value(captureId);
    return parts.join(u' ');
}

// In the dialog `key`: the first press types `text` and accepts it with Return, the second leaves it
// with Escape.
std::function<void(ZorvelViewerPage &, int)> typeThenLeave(QString dialogKey, QString fieldKey, QString text)
{
    return [=](ZorvelViewerPage &page, int press) {
        QDialog *dialog = shownPageDialog(page, dialogKey);
        ASSERT_TRUE(dialog) << dialogKey.toStdString();
        auto *field = dialog->findChild<QLineEdit *>(fieldKey);
        ASSERT_TRUE(field) << fieldKey.toStdString();
        if (press == 0) {
            QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(field, text);
            QTest::keyClick(field, Qt::Key_Return);
        } else {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : field, Qt::Key_Escape);
        }
        ASSERT_TRUE(waitUntil([&] { return !page.findChild<QDialog *>(dialogKey) || !page.findChild<QDialog *>(dialogKey)->isVisible(); }));
    };
}

// The lowest photo tile of the shown tree that is not the shown photo: reached by scrolling the tree.
QString lowestOtherPhotoTile(ZorvelViewerPageState &state)
{
    const ViewerTabState &tab = Access::workingCopy(state);
    const QString shownId = tab.capture ? QStringLiteral("capture-") + tab.capture->capture.id : QString();
    QWidget *lowest = nullptr;
    for (QWidget *widget : QApplication::activeWindow()->findChildren<QWidget *>()) {
        const QString name = widget->objectName();
        if (!widget->isVisible() || !name.startsWith(QStringLiteral("capture-"))
            || name.startsWith(QStringLiteral("capture-drag-")) || name == shownId
            || !(widget->focusPolicy() & Qt::TabFocus))
            continue;
        if (!lowest || widget->mapTo(widget->window(), QPoint()).y() > lowest->mapTo(lowest->window(), QPoint()).y())
            lowest = widget;
    }
    return lowest ? lowest->objectName() : QString();
}

// Whether `widget` shows inside every scroll area around it: the focus is where the user can see it.
bool inViewOfItsScrollAreas(QWidget *widget)
{
    for (QWidget *w = widget->parentWidget(); w && !w->isWindow(); w = w->parentWidget()) {
        auto *scroll = qobject_cast<QAbstractScrollArea *>(w);
        if (!scroll || !scroll->viewport()->isAncestorOf(widget))
            continue;
        const QPoint centre = widget->mapTo(scroll->viewport(), widget->rect().center());
        if (!scroll->viewport()->rect().contains(centre))
            return false;
    }
    return true;
}

// The capture shown, and which captures the project has.
QString capturePicture(ZorvelViewerPageState &state)
{
    const ViewerTabState &tab = Access::workingCopy(state);
    QStringList parts { tab.capture ? tab.capture->capture.id : QStringLiteral("none") };
    if (tab.package)
        for (const ViewerCapture &capture : tab.package->captures)
            parts << capture.capture.id;
    return parts.join(u' ');
}

QList<RebuildingAction> rebuildingActions()
{
    return {
        { "a photo's tile", "project tree", false, lowestOtherPhotoTile, Qt::Key_Return, nullptr,
            [](ZorvelViewerPageState &state) {
                const ViewerTabState &tab = Access::workingCopy(state);
                return tab.capture ? tab.capture->capture.id : QString();
            },
            false,
            // The tile's photo is shown.
            [](ZorvelViewerPageState &state, const QString &key, int, const QString &) {
                const ViewerTabState &tab = Access::workingCopy(state);
                return tab.capture && QStringLiteral("capture-") + tab.capture->capture.id == key;
            } },
        { "a layer's lock", "layer rail", false,
            [](ZorvelViewerPageState &state) { return QStringLiteral("layer-lock-") + firstLayerId(state); },
            Qt::Key_Space, nullptr,
            [](ZorvelViewerPageState &state) { return layerPicture(state, false, true); } },
        { "a layer's visibility", "layer rail", false,
            [](ZorvelViewerPageState &state) { return QStringLiteral("layer-") + firstLayerId(state); },
            Qt::Key_Space, nullptr,
            [](ZorvelViewerPageState &state) { return layerPicture(state, true, false); } },
        { "a layer's swatch", "layer rail", false,
            [](ZorvelViewerPageState &state) { return QStringLiteral("layer-double-click-") + firstLayerId(state); },
            Qt::Key_Return, nullptr,
            [](ZorvelViewerPageState &state) { return layerPicture(state, true, true).section(QStringLiteral(" isolated:"), 0, 0); } },
        { "adding a layer", "layer rail", false,
            [](ZorvelViewerPageState &) { return QStringLiteral("editor-add-layer"); }, Qt::Key_Return,
            typeThenLeave(QStringLiteral("viewer-layer-dialog"), QStringLiteral("layer-dialog-name"), QStringLiteral("Elektrika")),
            [](ZorvelViewerPageState &state) { return layerPicture(state, true, true); }, false,
            // The first press adds the layer; the second leaves the dialog.
            [](ZorvelViewerPageState &state, const QString &, int press, const QString &before) {
                return (layerPicture(state, true, true) != before) == (press == 0);
            } },
        { "a drawing tool", "editor toolbar", false,
            [](ZorvelViewerPageState &) { return QStringLiteral("editor-tool-line"); }, Qt::Key_Return, nullptr,
            [](ZorvelViewerPageState &state) {
                return state.activeEditor() ? QString::number(int(state.activeEditor()->tool())) : QString();
            } },
        { "a new folder", "project tree", true,
            [](ZorvelViewerPageState &) { return QStringLiteral("viewer-create-folder"); }, Qt::Key_Return,
            typeThenLeave(QStringLiteral("viewer-folder-name-dialog"), QStringLiteral("viewer-folder-name"), QStringLiteral("Terasa")),
            [](ZorvelViewerPageState &state) {
                return QString::number(Access::workingCopy(state).package->folders.size());
            },
            false,
            // The first press's folder is in the revision the tab shows; the second press leaves the dialog.
            [](ZorvelViewerPageState &state, const QString &, int press, const QString &before) {
                return Access::workingCopy(state).package->folders.size() == before.toInt() + (press == 0 ? 1 : 0);
            },
            QStringLiteral("viewer-project-tree") },
        { "a layer's visibility as a revision arrives", "layer rail", true,
            [](ZorvelViewerPageState &state) { return QStringLiteral("layer-") + firstLayerId(state); },
            Qt::Key_Space, nullptr,
            [](ZorvelViewerPageState &state) { return layerPicture(state, true, false); }, true },
        { "the shown photo as a revision arrives", "project tree", true,
            [](ZorvelViewerPageState &state) {
                const ViewerTabState &tab = Access::workingCopy(state);
                return QStringLiteral("capture-") + (tab.capture ? tab.capture->capture.id : QString());
            },
            Qt::Key_Return, nullptr, capturePicture, true },
    };
}

// Every action of the table on `page`: the control reached by keyboard, the key pressed, what it opened
// answered, `finish` (the publish of a cloud project) run, or for an arriving row `arrive` (another
// device's revision brought into the tab). The focus stays on the control, and a second press acts on it
// again and changes nothing elsewhere.
void pressEveryRebuildingAction(ZorvelViewerPage &page, bool cloud, const std::function<void()> &finish,
    const std::function<void()> &arrive = {})
{
    ZorvelViewerPageState &state = page.state();
    for (const RebuildingAction &action : rebuildingActions()) {
        if (action.cloudOnly && !cloud)
            continue;
        SCOPED_TRACE(std::string(action.container) + ": " + action.name);
        // The mode changes once the page is idle (a publish's refresh may still run).
        ASSERT_TRUE(waitUntil([&] {
            if (state.isEditing() == action.arriving && atRest(state))
                state.toggleEditorMode();
            return state.isEditing() != action.arriving;
        })) << state.statusMessage().toStdString();
        settle();
        const QString key = action.control(state);
        QWidget *control = nullptr;
        ASSERT_TRUE(waitUntil([&] { return atRest(state) && (control = shown(&page, key)) && control->isEnabled(); }))
            << key.toStdString() << " " << state.statusMessage().toStdString();
        reachByKeyboard(control);
        // A refresh that started meanwhile holds the focus in its container until the control is back.
        ASSERT_TRUE(waitUntil([&] { return focusedKey() == key; })) << focusedKey().toStdString();
        QString afterFirst;
        for (int press = 0; press < 2; ++press) {
            SCOPED_TRACE(press == 0 ? "first press" : "second press");
            QWidget *focus = QApplication::focusWidget();
            ASSERT_TRUE(focus);
            const QString before = action.untouched(state);
            QTest::keyClick(focus, action.key);
            if (action.answer) {
                ASSERT_NO_FATAL_FAILURE(action.answer(page, press));
            }
            settle();
            ASSERT_NO_FATAL_FAILURE(action.arriving ? arrive() : finish());
            // What the key started has ended: the focus is read after it.
            ASSERT_TRUE(waitUntil([&] { return atRest(state) && (!action.ended || action.ended(state, key, press, before)); }))
                << "before: " << before.toStdString() << ", now: " << action.untouched(state).toStdString() << ", "
                << state.statusMessage().toStdString();
            settle();
            if (press == 0 && !action.heldBy.isEmpty()) {
                // The new revision left editor mode: the control is gone and its container holds the focus,
                // until editor mode (its button takes no focus from a click) shows the control again.
                EXPECT_FALSE(state.isEditing());
                EXPECT_EQ(focusedKey(), action.heldBy);
                state.toggleEditorMode();
                ASSERT_TRUE(waitUntil([&] { return atRest(state) && shown(&page, key); }));
                settle();
            }
            EXPECT_EQ(focusedKey(), key);
            EXPECT_TRUE(QApplication::focusWidget() && QApplication::focusWidget()->isVisible());
            EXPECT_TRUE(QApplication::focusWidget() && inViewOfItsScrollAreas(QApplication::focusWidget()))
                << tab_order::describe(QApplication::focusWidget()).toStdString();
            if (press == 0) {
                afterFirst = action.untouched(state);
                captureScreenIfAsked(QStringLiteral("focus-%1-%2.png")
                                         .arg(cloud ? QStringLiteral("cloud") : QStringLiteral("local"),
                                             QString::fromLatin1(action.name).replace(u' ', u'-').remove(u'\'')));
            }
            else
                EXPECT_EQ(action.untouched(state).toStdString(), afterFirst.toStdString());
        }
    }
}

} // namespace focus_keeping

class ViewerPageFocusKeepingTest : public PageWithOwnFoldersTest
{
protected:
    void SetUp() override
    {
        installViewerKeyboardFocus(*qApp);
        showActivePage(QSize(1440, 900));
    }

    ZorvelViewerPageState &state() const { return page->state(); }
    QWidget *find(const QString &key) const { return page->findChild<QWidget *>(key); }

    // Tab until `key` has the focus, as a user reaches a button.
    void tabTo(const QString &key)
    {
        QStringList passed;
        for (int i = 0; i < 200 && QApplication::focusWidget() != find(key); ++i) {
            passed.append(tab_order::describe(QApplication::focusWidget()));
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : page.get(), Qt::Key_Tab);
        }
        passed.removeDuplicates();
        ASSERT_EQ(QApplication::focusWidget(), find(key))
            << key.toStdString() << " not among " << passed.join(QStringLiteral(", ")).toStdString();
    }
};

TEST_F(ViewerPageFocusKeepingTest, ASecondReturnInAnInspectorFieldOfALocalProjectEditsNothingElse)
{
    ASSERT_NO_FATAL_FAILURE(openSampleProject(*page, files.path(), focus_keeping::kWaitMs));
    state().toggleEditorMode();
    settle();
    ASSERT_TRUE(state().isEditing());
    focus_keeping::typeIntoEveryInspectorField(*page, [] {});
}

TEST_F(ViewerPageFocusKeepingTest, EveryRebuildingActionOfALocalProjectKeepsTheFocusOnItsControl)
{
    page->resize(1024, 600);
    ASSERT_NO_FATAL_FAILURE(openSampleProject(*page, files.path(), focus_keeping::kWaitMs));
    focus_keeping::pressEveryRebuildingAction(*page, false, [this] { ASSERT_TRUE(waitUntil([&] { return focus_keeping::atRest(state()); })); });
}

// Each file dialog of the page, opened from a focused opener, accepted by typing a path and Return.
TEST_F(ViewerPageFocusKeepingTest, AfterEveryFileDialogTheWindowIsActiveAndTabShowsTheRing)
{
    const QString photo = QDir(files.path()).filePath(QStringLiteral("tloris.jpg"));
    {
        QFile file(photo);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(fixtures::colouredJpegPhotos(1, QStringLiteral("tloris-")).constFirst().image);
    }
    const QString sample = QDir(files.path()).filePath(QStringLiteral("sample-project.zorvel"));
    ASSERT_TRUE(QFile::copy(builtSampleProject(), sample));
    const ZorvelViewerPageState::CloudPhotoFileRequest floorPlans { QStringLiteral("viewer-floor-plan-file-dialog"),
        QStringLiteral("Tlorisi"), { QStringLiteral("jpg"), QStringLiteral("pdf") }, QStringLiteral("Uvozi tloris") };
    const ZorvelViewerPageState::CloudPhotoFileRequest photos { QStringLiteral("viewer-add-photo-file-dialog"),
        QStringLiteral("Fotografije"), { QStringLiteral("jpg"), QStringLiteral("png") },
        QStringLiteral("Izberi fotografijo") };
    QCoro::Task<std::optional<QString>> choosing;
    const struct
    {
        const char *name;
        QString opener;
        // Opens the dialog from the focused opener.
        std::function<void()> open;
        QString key;
        QString path;
    } roads[] = {
        { "open a file", QStringLiteral("open-zorvel-button"),
            [&] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); }, QStringLiteral("viewer-open-file-dialog"), sample },
        { "import a floor plan", QStringLiteral("viewer-export-menu"),
            [&] { choosing = Access::chooseCloudPhotoFile(state(), floorPlans); },
            QStringLiteral("viewer-floor-plan-file-dialog"),
            photo },
        { "add a photo", QStringLiteral("viewer-export-menu"),
            [&] { choosing = Access::chooseCloudPhotoFile(state(), photos); },
            QStringLiteral("viewer-add-photo-file-dialog"),
            photo },
        { "export", QStringLiteral("viewer-export-menu"),
            [&] { state().exportCurrent(QStringLiteral("png")); }, QStringLiteral("viewer-export-file-dialog"),
            QDir(files.path()).filePath(QStringLiteral("izvoz.png")) },
        { "save a copy", QStringLiteral("viewer-editor-toggle"),
            [&] {
                state().toggleEditorMode();
                settle();
                state().activeEditor()->addText({ 0.5, 0.5 }, QStringLiteral("Zapis"));
                settle();
                find(QStringLiteral("viewer-editor-toggle"))->setFocus(Qt::TabFocusReason);
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
            },
            QStringLiteral("viewer-save-revision-dialog"), QDir(files.path()).filePath(QStringLiteral("kopija.zorvel")) },
    };
    QTest::keyClick(page.get(), Qt::Key_Tab);
    for (const auto &road : roads) {
        SCOPED_TRACE(road.name);
        ASSERT_NO_FATAL_FAILURE(tabTo(road.opener));
        road.open();
        auto *dialog = waitForVisibleChild<QFileDialog>(page.get(), road.key, focus_keeping::kWaitMs);
        ASSERT_TRUE(dialog);
        focus_keeping::activate(dialog);
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(name);
        name->setFocus(Qt::TabFocusReason);
        QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(name, road.path);
        QTest::keyClick(name, Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog || !dialog->isVisible(); }, focus_keeping::kWaitMs));
        // What the dialog was for is done: the project open, the chosen path given, the file written.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return !state().busy() && state().workingCopy().capture && page->focusWidget()
                    && (road.path != photo || choosing.isReady())
                    && (road.path == sample || road.path == photo || QFile::exists(road.path));
            },
            focus_keeping::kWaitMs))
            << state().statusMessage().toStdString();
        settle();
        // A window system activates the window the viewer asks for; the offscreen one has no window manager
        // to ask, so the test stands in for it there.
        if (QGuiApplication::platformName() == QStringLiteral("offscreen"))
            QApplication::setActiveWindow(page.get());
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == page.get(); }, focus_keeping::kWaitMs));
        settle();
        QWidget *focus = QApplication::focusWidget();
        ASSERT_TRUE(focus);
        EXPECT_TRUE(focus->isVisible()) << tab_order::describe(focus).toStdString();
        EXPECT_TRUE(focus == find(road.opener) || focus == find(QStringLiteral("viewer-canvas")))
            << tab_order::describe(focus).toStdString();
        QTest::keyClick(focus, Qt::Key_Tab);
        QWidget *next = QApplication::focusWidget();
        ASSERT_TRUE(next);
        EXPECT_NE(next, focus);
        EXPECT_TRUE(next->isVisible()) << tab_order::describe(next).toStdString();
        if (!qobject_cast<QLineEdit *>(next)) {
            EXPECT_EQ(viewerFocusRingTarget(), next) << tab_order::describe(next).toStdString();
        }
    }
}

class ViewerPageCloudFocusKeepingTest : public DevCloudDemoFixture
{
protected:
    // A page of `size` with the demo account's cloud library loaded, its cloud section open.
    std::unique_ptr<ZorvelViewerPage> libraryPage(QSize size)
    {
        installViewerKeyboardFocus(*qApp);
        ZorvelViewerPage::Values values;
        values.cloudService = service;
        auto page = std::make_unique<ZorvelViewerPage>(std::move(values), nullptr, std::make_shared<SettingsEnvironment>(root.path()));
        page->resize(size);
        page->show();
        focus_keeping::activate(page.get());
        ZorvelViewerPageState &state = page->state();
        const auto &cloud = Access::account(state);
        EXPECT_TRUE(waitUntil([&] { return cloud.cloudLibraryLoaded && !state.busy(); }));
        if (auto *toggle = page->findChild<QToolButton *>(QStringLiteral("home-section-cloud-toggle")))
            QTest::mouseClick(toggle, Qt::LeftButton);
        return page;
    }

    // Waits until the house opened from its card is shown.
    static bool houseOpened(ZorvelViewerPageState &state)
    {
        const ViewerTabState &tab = Access::workingCopy(state);
        const auto &cloud = Access::account(state);
        return waitUntil([&] {
            return state.sessions().size() == 1 && tab.capture && !cloud.openingCloudProjectId && !state.busy();
        });
    }

    // The automatic publish of what is left unpublished, when there is any.
    static void publishEdits(ZorvelViewerPageState &state)
    {
        ASSERT_TRUE(waitUntil([&] { return focus_keeping::atRest(state); })) << state.statusMessage().toStdString();
        if (state.hasDirtyEdits())
            publishNow(state);
    }

    // The automatic publish, due now: a new revision is the head.
    static void publishNow(ZorvelViewerPageState &state)
    {
        const ViewerTabState &tab = Access::workingCopy(state);
        QTimer *timer = Access::autoPublishTimer(state);
        ASSERT_TRUE(timer);
        const QString before = tab.package->sha256;
        timer->start(0);
        ASSERT_TRUE(waitUntil([&] { return !state.busy() && tab.package->sha256 != before && !state.hasDirtyEdits(); }))
            << state.statusMessage().toStdString();
    }
};

TEST_F(ViewerPageCloudFocusKeepingTest, EveryRebuildingActionOfAnOwnedCloudProjectKeepsTheFocusThroughThePublish)
{
    const std::unique_ptr<ZorvelViewerPage> page = libraryPage(QSize(1024, 600));
    ZorvelViewerPageState &state = page->state();
    ASSERT_TRUE(clickProjectCard(*page, kHouse));
    ASSERT_TRUE(houseOpened(state)) << state.statusMessage().toStdString();
    // Another device of the same account publishes the tab's revision again (written anew: a new
    // revision of the same content), and the tab's next look at the cloud brings it in.
    ViewerCloudService &other = startSignedIn(demo.email, demo.password);
    const auto arrive = [&] {
        const ViewerTabState &tab = Access::workingCopy(state);
        ASSERT_TRUE(tab.package);
        std::optional<ViewerCloudProject> house;
        for (const ViewerCloudProject &project : awaitBlocking(other.loadLibrary()).projects)
            if (project.projectId == kHouse)
                house = project;
        ASSERT_TRUE(house);
        ViewerEditedPackageOverrides same;
        same.projectOverride = tab.package->project;
        const auto artifact = ViewerEditedPackageService().createBlocking(*tab.package, {}, QString(), same);
        ASSERT_NE(artifact->sha256, tab.package->sha256);
        awaitBlocking(other.publishPackage(
            artifact->byteLength, artifact->file, *house, artifact->projectUpdatedAt, artifact->sha256));
        awaitBlocking(artifact->dispose());
        awaitBlocking(state.refreshCloudProjects(true));
        ASSERT_TRUE(waitUntil([&] { return !state.busy() && tab.package->sha256 == artifact->sha256; }))
            << state.statusMessage().toStdString();
    };
    focus_keeping::pressEveryRebuildingAction(*page, true, [&] { publishEdits(state); }, arrive);
}

// A card opened with Return, a floor plan imported by keyboard: the focus ends on a shown control the user
// reached (the opened canvas, the import button), never on a hidden one or a scroll area.
TEST_F(ViewerPageCloudFocusKeepingTest, AfterACardOpenedByKeyAndAFloorPlanImportTheFocusIsOnAShownControl)
{
    const std::unique_ptr<ZorvelViewerPage> page = libraryPage(QSize(1024, 600));
    ZorvelViewerPageState &state = page->state();
    CloudHomeProjectCard *card = shownProjectCard(*page, kHouse);
    ASSERT_TRUE(card);
    focus_keeping::reachByKeyboard(card->card());
    QTest::keyClick(card->card(), Qt::Key_Return);
    ASSERT_TRUE(houseOpened(state)) << state.statusMessage().toStdString();
    settle();
    captureScreenIfAsked(QStringLiteral("focus-card-opened.png"));
    EXPECT_EQ(focus_keeping::focusedKey(), QStringLiteral("viewer-canvas"));
    EXPECT_FALSE(qobject_cast<QAbstractScrollArea *>(viewerFocusRingTarget()))
        << tab_order::describe(viewerFocusRingTarget()).toStdString();

    state.toggleEditorMode();
    settle();
    ASSERT_TRUE(state.isEditing());
    const QString plan = QDir(root.path()).filePath(QStringLiteral("tloris.jpg"));
    {
        QFile file(plan);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(fixtures::colouredJpegPhotos(1, QStringLiteral("tloris-")).constFirst().image);
    }
    int fileQuestions = 0;
    Access::setCloudPhotoFileChooser(state,
        [plan, &fileQuestions](ZorvelViewerPageState::CloudPhotoFileRequest) -> QCoro::Task<std::optional<QString>> {
            ++fileQuestions;
            co_return plan;
        });
    const ViewerTabState &tab = Access::workingCopy(state);
    const qsizetype captures = tab.package->captures.size();
    QWidget *import = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (import = focus_keeping::shown(page.get(), QStringLiteral("viewer-import-floor-plan"))); }));
    focus_keeping::reachByKeyboard(import);
    QTest::keyClick(import, Qt::Key_Return);
    QDialog *levels = shownPageDialog(*page, QStringLiteral("floor-plan-level-dialog"));
    ASSERT_TRUE(levels);
    QWidget *add = levels->findChild<QWidget *>(QStringLiteral("floor-plan-level-add"));
    ASSERT_TRUE(add);
    focus_keeping::reachByKeyboard(add);
    QTest::keyClick(add, Qt::Key_Return);
    QDialog *name = shownPageDialog(*page, QStringLiteral("floor-level-name-dialog"));
    ASSERT_TRUE(name);
    auto *field = name->findChild<QLineEdit *>(QStringLiteral("floor-level-name"));
    ASSERT_TRUE(field);
    field->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(field, QStringLiteral("Klet"));
    QTest::keyClick(field, Qt::Key_Return);
    // The plan's space is asked when the project has more than one.
    const auto spaces = [&] { return focus_keeping::shown(page.get(), QStringLiteral("floor-plan-space-dialog")); };
    ASSERT_TRUE(waitUntil([&] { return spaces() || tab.package->captures.size() == captures + 1; }));
    if (QWidget *chooser = spaces()) {
        QWidget *focus = QApplication::focusWidget();
        ASSERT_TRUE(focus && chooser->isAncestorOf(focus)) << tab_order::describe(focus).toStdString();
        QTest::keyClick(focus, Qt::Key_Return);
    }
    ASSERT_TRUE(waitUntil([&] { return !state.busy() && tab.package->captures.size() == captures + 1; }))
        << state.statusMessage().toStdString();
    settle();
    QWidget *focus = QApplication::focusWidget();
    ASSERT_TRUE(focus);
    EXPECT_TRUE(focus->isVisible()) << tab_order::describe(focus).toStdString();
    captureScreenIfAsked(QStringLiteral("focus-floor-plan-imported.png"));
    // The import button, or the tree holding the focus where it was when the new revision left editor mode.
    EXPECT_TRUE(focus_keeping::focusedKey() == QStringLiteral("viewer-import-floor-plan")
        || focus_keeping::focusedKey() == QStringLiteral("viewer-project-tree"))
        << tab_order::describe(focus).toStdString();
    for (QWidget *w = focus; w; w = w->parentWidget())
        EXPECT_TRUE(w->isVisible()) << tab_order::describe(w).toStdString();
    // Return on the holding tree asks for no file and opens nothing.
    if (focus_keeping::focusedKey() == QStringLiteral("viewer-project-tree")) {
        const int asked = fileQuestions;
        QTest::keyClick(focus, Qt::Key_Return);
        settle();
        EXPECT_EQ(fileQuestions, asked);
        for (QDialog *dialog : page->findChildren<QDialog *>())
            EXPECT_FALSE(dialog->isVisible()) << tab_order::describe(dialog).toStdString();
    }
}

TEST_F(ViewerPageCloudFocusKeepingTest, ASecondReturnAfterThePublishInAnInspectorFieldEditsNothingElse)
{
    const std::unique_ptr<ZorvelViewerPage> page = libraryPage(QSize(1440, 900));
    ZorvelViewerPageState &state = page->state();
    ASSERT_TRUE(clickProjectCard(*page, kHouse));
    ASSERT_TRUE(houseOpened(state)) << state.statusMessage().toStdString();
    state.toggleEditorMode();
    settle();
    ASSERT_TRUE(state.isEditing());

    focus_keeping::typeIntoEveryInspectorField(*page, [&] { publishNow(state); });
}

// The team dialog's pages rebuild (the whole page, or the access table's cells) and keep the focus on the
// control the user pressed: the overview's, the team administration's and the access table's refresh, a
// member's access ticked and unticked in the table and on the member's page, the member's role; a second
// press acts on the same control. The invite page at the same size.
TEST_F(ViewerPageCloudFocusKeepingTest, EveryRefreshOfTheTeamPagesKeepsTheFocusOnItsControl)
{
    ViewerCloudTeams *teams = ViewerCloudTeams::of(*service);
    if (!teams)
        teams = new ViewerCloudTeams(*service);
    const ViewerCloudLibrary library = awaitBlocking(service->loadLibrary());
    std::optional<ViewerCloudProject> house;
    for (const ViewerCloudProject &project : library.projects)
        if (project.projectId == kHouse)
            house = project;
    ASSERT_TRUE(house);
    const ViewerTeam team = awaitBlocking(teams->teamGateway().createTeam(QStringLiteral("Ekipa Gradbišče")));
    const ViewerTeamProjectRef houseRef { house->latest.userId, kHouse, house->projectName, std::nullopt };
    awaitBlocking(teams->teamGateway().attachProject(team.id, houseRef));
    // Two members: the first one's access is pressed, the second one's must stay as it is.
    const QString pressed = server->addUser(QStringLiteral("ana@zorvel.test"), QStringLiteral("zorvel-ana"));
    const QString other = server->addUser(QStringLiteral("bor@zorvel.test"), QStringLiteral("zorvel-bor"));
    server->addTeamMember(team.id, pressed, QStringLiteral("member"));
    server->addTeamMember(team.id, other, QStringLiteral("member"));
    server->addTeamGrant(team.id, other, houseRef.ownerId, kHouse);

    installViewerKeyboardFocus(*qApp);
    ZorvelViewerPage::Values values;
    values.cloudService = service;
    values.teamGateways = ViewerPageTeamGateways::ofCloud(service);
    ZorvelViewerPage page(std::move(values), nullptr, ViewerPageEnvironment::application());
    page.resize(1024, 600);
    page.show();
    focus_keeping::activate(&page);
    QWidget *teamsButton = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        teamsButton = focus_keeping::shown(&page, QStringLiteral("viewer-teams-button"));
        return teamsButton && teamsButton->isEnabled() && !page.state().busy();
    }));
    focus_keeping::reachByKeyboard(teamsButton);
    QTest::mouseClick(teamsButton, Qt::LeftButton);
    ViewerTeamDialog *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = page.findChild<ViewerTeamDialog *>()) && dialog->isVisible(); }));
    // A shown, enabled control of the dialog once it is idle.
    const auto idle = [&](const QString &key) -> QWidget * {
        QWidget *found = focus_keeping::shown(dialog, key);
        return found && found->isEnabled() && !dialog->state().isBusy() ? found : nullptr;
    };
    // The title, and who may see which project of the team, but for the pressed member's house.
    const QString identity = houseRef.identity();
    const auto accessOfOthers = [&] {
        QStringList parts { dialog->state().title() };
        if (const auto &snapshot = dialog->state().adminSnapshot()) {
            for (const ViewerTeamGrant &grant : snapshot->grants)
                if (grant.userId != pressed || grant.projectId != kHouse)
                    parts << grant.userId + u'>' + grant.projectId;
            for (const ViewerTeamMember &member : snapshot->members)
                if (member.userId != pressed)
                    parts << member.userId + u':' + viewerTeamRoleLabel(member.role);
        }
        parts.sort();
        return parts.join(u' ');
    };
    // A withdrawal asks first: the user moves to "Potrdi preklic" and confirms it. Another change of the
    // dialog while the question waits leaves the focus on it.
    const auto confirmWithdrawal = [&](int) {
        ASSERT_TRUE(waitUntil([&] { return !dialog->state().isBusy(); }));
        if (!dialog->state().hasPendingConfirmation())
            return;
        QWidget *confirm = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (confirm = idle(QStringLiteral("team-confirm"))); }));
        focus_keeping::reachByKeyboard(confirm);
        Q_EMIT dialog->state().changed();
        settle();
        ASSERT_EQ(focus_keeping::focusedKey(), QStringLiteral("team-confirm"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    };
    const struct
    {
        const char *name;
        QString control;
        // Leads from where the row before left the dialog to the page of the control.
        QStringList path;
        Qt::Key key;
        std::function<void(int press)> answer;
        const char *picture;
    } rows[] = {
        { "the overview's refresh", QStringLiteral("team-overview-refresh"), {}, Qt::Key_Return, nullptr,
            "focus-team-overview.png" },
        { "the team's refresh", QStringLiteral("team-admin-refresh"), { QStringLiteral("team-open:") + team.id },
            Qt::Key_Return, nullptr, "focus-team-admin.png" },
        { "the access table's refresh", QStringLiteral("team-matrix-refresh"), { QStringLiteral("team-access-matrix") },
            Qt::Key_Return, nullptr, "focus-team-matrix.png" },
        { "a member's access in the table", QStringLiteral("team-access:") + pressed + u':' + identity, {},
            Qt::Key_Space, confirmWithdrawal, "focus-team-matrix-access.png" },
        { "a member's access on the member's page", QStringLiteral("team-member-project:") + identity,
            { QStringLiteral("team-access-end:") + pressed + u':' + identity }, Qt::Key_Space, confirmWithdrawal,
            "focus-team-member-access.png" },
        { "a member's role", QStringLiteral("team-member-role"), {}, Qt::Key_Return, nullptr,
            "focus-team-member-role.png" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        for (const QString &step : row.path) {
            ASSERT_TRUE(waitUntil([&] { return idle(step); })) << step.toStdString();
            focus_keeping::reachByKeyboard(idle(step));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        }
        ASSERT_TRUE(waitUntil([&] { return idle(row.control); })) << row.control.toStdString();
        focus_keeping::reachByKeyboard(idle(row.control));
        const QString untouched = accessOfOthers();
        for (int press = 0; press < 2; ++press) {
            SCOPED_TRACE(press);
            QTest::keyClick(QApplication::focusWidget(), row.key);
            if (row.answer) {
                ASSERT_NO_FATAL_FAILURE(row.answer(press));
            }
            ASSERT_TRUE(waitUntil([&] { return idle(row.control); }));
            settle();
            EXPECT_EQ(focus_keeping::focusedKey(), row.control);
            EXPECT_EQ(accessOfOthers().toStdString(), untouched.toStdString());
            if (press == 0)
                captureScreenIfAsked(QString::fromLatin1(row.picture));
        }
    }
    // The invite page at this size, reached by keyboard from the team's page.
    for (int i = 0; i < 3 && !idle(QStringLiteral("team-invite")); ++i) {
        ASSERT_TRUE(waitUntil([&] { return idle(QStringLiteral("team-back")); }));
        focus_keeping::reachByKeyboard(idle(QStringLiteral("team-back")));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        waitUntil([&] { return idle(QStringLiteral("team-invite")); });
    }
    ASSERT_TRUE(waitUntil([&] { return idle(QStringLiteral("team-invite")); }));
    focus_keeping::reachByKeyboard(idle(QStringLiteral("team-invite")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return idle(QStringLiteral("team-recipient")); }));
    settle();
    captureScreenIfAsked(QStringLiteral("focus-team-invite.png"));
    EXPECT_TRUE(QApplication::focusWidget() && QApplication::focusWidget()->isVisible());
    dialog->reject();
    settle();
}

// The administrator's console closed with Escape: the focus is back on "Upravljanje uporabnikov" once
// the settings have checked the account again, never on the entry after it; the invitations dialog the same.
class ViewerPageAdminFocusTest : public DevCloudServiceFixture
{
};

TEST_F(ViewerPageAdminFocusTest, EscapeFromTheAdministrationDialogsGivesTheFocusBackToTheirEntries)
{
    installViewerKeyboardFocus(*qApp);
    const QList<DevCloudDemoAccount> accounts = seedDevCloudAdministration(*server);
    startSignedIn(accounts[0].email, accounts[0].password);
    ZorvelViewerPage::Values values;
    values.cloudService = service;
    ZorvelViewerPage page(std::move(values), nullptr, std::make_shared<QuickPageEnvironment>());
    page.resize(1024, 600);
    page.show();
    focus_keeping::activate(&page);
    QWidget *settingsButton = page.findChild<QWidget *>(QStringLiteral("viewer-settings-button"));
    ASSERT_TRUE(settingsButton);
    ASSERT_TRUE(waitUntil([&] { return settingsButton->isVisible() && settingsButton->isEnabled(); }));
    QTest::mouseClick(settingsButton, Qt::LeftButton);
    QDialog *settings = shownPageDialog(page, QStringLiteral("viewer-settings-dialog"));
    ASSERT_TRUE(settings);
    QTest::mouseClick(settings->findChild<QWidget *>(QStringLiteral("viewer-settings-section-account")), Qt::LeftButton);
    const QString key = QStringLiteral("viewer-admin-console-open");
    QWidget *entry = settings->findChild<QWidget *>(key);
    ASSERT_TRUE(entry);
    ASSERT_TRUE(waitUntil([&] { return entry->isVisible(); }));
    ASSERT_TRUE(waitUntil([&] {
        QWidget *invitations = settings->findChild<QWidget *>(QStringLiteral("viewer-app-invitation-open"));
        return !invitations || invitations->isVisible();
    }));
    focus_keeping::reachByKeyboard(entry);
    {
        ASSERT_TRUE(waitUntil([&] { return focus_keeping::focusedKey() == key; }));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QDialog *console = shownPageDialog(page, QStringLiteral("viewer-admin-console"));
        ASSERT_TRUE(console);
        ASSERT_TRUE(waitUntil([&] {
            return !static_cast<ViewerAdminConsole *>(console)->state().isLoading() && QApplication::focusWidget()
                && console->isAncestorOf(QApplication::focusWidget());
        }));
        // Every widget the focus goes to from here on.
        QStringList landed;
        const QMetaObject::Connection watching = QObject::connect(qApp, &QApplication::focusChanged, &page,
            [&landed](QWidget *, QWidget *to) { landed << (to ? viewerFocusKey(to) : QStringLiteral("(none)")); });
        const EventCount hides(entry, QEvent::Hide);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return !page.findChild<QDialog *>(QStringLiteral("viewer-admin-console"))
                                           || !page.findChild<QDialog *>(QStringLiteral("viewer-admin-console"))->isVisible(); }));
        // The settings check the account again once the console has closed, hiding the entry until the
        // check answers; the focus waits for it in the dialog and goes nowhere else.
        ASSERT_TRUE(waitUntil([&] { return hides.value > 0 && entry->isVisible(); }));
        settle();
        QObject::disconnect(watching);
        for (const QString &focused : std::as_const(landed))
            EXPECT_TRUE(focused == key || focused == QStringLiteral("viewer-settings-dialog")) << focused.toStdString();
        EXPECT_EQ(focus_keeping::focusedKey(), key);
        captureScreenIfAsked(QStringLiteral("focus-admin-console-closed.png"));
        EXPECT_TRUE(settings->isVisible());
    }
    // The entry after it: "Povabila za Viewer" opens its dialog by key, and Escape gives the focus back.
    QWidget *invitations = settings->findChild<QWidget *>(QStringLiteral("viewer-app-invitation-open"));
    ASSERT_TRUE(invitations);
    ASSERT_TRUE(waitUntil([&] { return invitations->isVisible(); }));
    focus_keeping::reachByKeyboard(invitations);
    QTest::keyClick(invitations, Qt::Key_Return);
    QDialog *invitationDialog = shownPageDialog(page, QStringLiteral("viewer-app-invitation-dialog"));
    ASSERT_TRUE(invitationDialog);
    // Escape waits while the dialog loads (its close button is off).
    ASSERT_TRUE(waitUntil([&] {
        QWidget *focus = QApplication::focusWidget();
        QWidget *loading = invitationDialog->findChild<QWidget *>(QStringLiteral("viewer-app-invitation-loading"));
        return focus && invitationDialog->isAncestorOf(focus) && (!loading || !loading->isVisible());
    }));
    settle();
    captureScreenIfAsked(QStringLiteral("focus-app-invitation-dialog.png"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return focus_keeping::focusedKey() == QStringLiteral("viewer-app-invitation-open"); }))
        << focus_keeping::focusedKey().toStdString();
}

// A dialog opened by key while its content still loads starts the keyboard at its first control once that
// is there: not on its scroll area, its close button or the dialog itself, where Tab would leave it.
TEST_F(ViewerPageAdminFocusTest, ADialogOpenedByKeyWhileItLoadsStartsAtItsFirstControlOnceLoaded)
{
    installViewerKeyboardFocus(*qApp);
    const QList<DevCloudDemoAccount> accounts = seedDevCloudAdministration(*server);
    startSignedIn(accounts[0].email, accounts[0].password);
    if (!ViewerCloudTeams::of(*service))
        new ViewerCloudTeams(*service);
    ZorvelViewerPage::Values values;
    values.cloudService = service;
    values.teamGateways = ViewerPageTeamGateways::ofCloud(service);
    auto environment = std::make_shared<QuickPageEnvironment>();
    environment->showTeamDialog = ViewerPageEnvironment::application()->showTeamDialog;
    ZorvelViewerPage page(std::move(values), nullptr, environment);
    page.resize(1024, 600);
    page.show();
    focus_keeping::activate(&page);
    // The settings with the account's section open, for the administration's entries.
    const auto settingsEntry = [&page](const QString &key) -> QWidget * {
        QWidget *button = page.findChild<QWidget *>(QStringLiteral("viewer-settings-button"));
        EXPECT_TRUE(button && waitUntil([&] { return button->isVisible() && button->isEnabled(); }));
        if (!button)
            return nullptr;
        QTest::mouseClick(button, Qt::LeftButton);
        QDialog *settings = shownPageDialog(page, QStringLiteral("viewer-settings-dialog"));
        EXPECT_TRUE(settings);
        if (!settings)
            return nullptr;
        QWidget *entry = settings->findChild<QWidget *>(key);
        if (!entry || !entry->isVisible())
            QTest::mouseClick(settings->findChild<QWidget *>(QStringLiteral("viewer-settings-section-account")),
                Qt::LeftButton);
        waitUntil([&] { return (entry = settings->findChild<QWidget *>(key)) && entry->isVisible(); });
        return entry && entry->isVisible() ? entry : nullptr;
    };
    const struct
    {
        const char *name;
        // The control that opens the dialog, shown.
        std::function<QWidget *()> opener;
        QString dialog;
        QString first;
    } rows[] = {
        { "the team dialog",
            [&page] {
                QWidget *button = nullptr;
                waitUntil([&] {
                    button = focus_keeping::shown(&page, QStringLiteral("viewer-teams-button"));
                    return button && button->isEnabled() && !page.state().busy();
                });
                return button;
            },
            QStringLiteral("viewer-team-dialog"), QStringLiteral("team-create") },
        { "the user administration", [&] { return settingsEntry(QStringLiteral("viewer-admin-console-open")); },
            QStringLiteral("viewer-admin-console"), QStringLiteral("viewer-admin-console-search") },
        { "the app invitations", [&] { return settingsEntry(QStringLiteral("viewer-app-invitation-open")); },
            QStringLiteral("viewer-app-invitation-dialog"), QStringLiteral("viewer-app-invitation-email") },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        QWidget *opener = row.opener();
        ASSERT_TRUE(opener);
        focus_keeping::reachByKeyboard(opener);
        QTest::keyClick(opener, Qt::Key_Return);
        QDialog *dialog = shownPageDialog(page, row.dialog);
        ASSERT_TRUE(dialog);
        QWidget *first = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (first = focus_keeping::shown(dialog, row.first)) && first->isEnabled(); }));
        settle();
        EXPECT_EQ(focus_keeping::focusedKey(), row.first) << tab_order::describe(QApplication::focusWidget()).toStdString();
        // Closed, also the settings under it.
        for (const QString &key : { row.dialog, QStringLiteral("viewer-settings-dialog") }) {
            if (QDialog *open = page.findChild<QDialog *>(key); open && open->isVisible()) {
                open->reject();
                settle();
            }
        }
    }
}

} // namespace
