/*
 * Drives the viewer page's state object directly, and through its menus and dialogs, to check
 * which sketch layers and lines a tab shows. Every test starts from one opened capture whose
 * measurement document is replaced by a fixed three-layer one, then calls layer actions and reads
 * the outcome from maps keyed by capture id and from the status message. Outside editor mode a
 * layer's check box changes only the tab's view; in editor mode it changes the controller's
 * document, with undo, while the stored document stays as it was. Tests with a menu or dialog
 * start a coroutine, find the open widget by object name, act on it, and only then wait for the
 * coroutine to end.
 */
#include "src/editor/viewer_edit_controller.h"
#include "src/editor/viewer_layer_dialog.h"
#include "src/workspace/viewer_page.h"
#include "tests/support/await_blocking.h"
#include "tests/support/measurement_fixtures.h"
#include "tests/workspace/viewer_page_fixture.h"
#include "tests/workspace/viewer_page_test_access.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QSlider>
#include <gtest/gtest.h>

using Access = ZorvelViewerPageTestAccess;
using fixtures::PackageFixtureBuilder;

namespace {

// The empty document already holds this layer as its first one, so SetUp adds only the other two.
const QString kBase = kDefaultSketchLayerId;
const QString kElectric = QStringLiteral("layer-el");
const QString kWater = QStringLiteral("layer-water");

QSet<QString> ids(std::initializer_list<QString> values)
{
    return QSet<QString>(values);
}

// A shown capture whose document has three layers: the base layer (line 0), "Elektrika" (lines 1 to 3)
// and "Voda" (line 4), stored hidden. Every layer is shown in the view at the start.
class ViewerPageLayersTest : public ViewerPageFixture
{
protected:
    std::unique_ptr<ZorvelViewerPage> page;

    void SetUp() override
    {
        page = makePage();
        PackageFixtureBuilder builder = photoPackage({ Qt::darkCyan });
        awaitBlocking(state().openPath(builder.writeTo(files.path(), QStringLiteral("Hiša.zorvel"))));
        settle();
        // captureId() and stored() dereference the capture. A fatal failure in SetUp makes
        // GoogleTest skip the test body, so no test runs without one.
        ASSERT_TRUE(tab().capture);

        MeasurementDocument document = fixtures::emptyDocument();
        document.captureId = captureId();
        document.layers.append(fixtures::layer(kElectric, QStringLiteral("Elektrika")));
        SketchLayer water = fixtures::layer(kWater, QStringLiteral("Voda"));
        // Hidden in the document but listed as visible in the tab further down. The difference
        // separates showing all layers, which gives three, from restoring the stored visibility,
        // which gives two.
        water.isVisible = false;
        document.layers.append(water);
        document.lines.append(fixtures::measuredLine(QStringLiteral("line-0")));
        // line-0 is appended first, so each id's number equals its list position: selecting index
        // 4 means line-4, on the water layer.
        for (int index = 1; index <= 4; ++index) {
            MeasurementLine line = fixtures::measuredLine(QStringLiteral("line-%1").arg(index));
            line.layerId = index == 4 ? kWater : kElectric;
            document.lines.append(line);
        }
        // The document and the visible set are written straight into the tab, past the state's own
        // methods, so rebuild() has to follow before a test looks at the page.
        tab().capture->capture.document = document;
        tab().visibleLayerIds.insert(captureId(), ids({ kBase, kElectric, kWater }));
        state().rebuild();
    }

    void TearDown() override
    {
        // Destroyed here and not in the fixture's destructor, so that settle() still runs after
        // the page is gone.
        page.reset();
        settle();
    }

    ZorvelViewerPageState &state() { return page->state(); }
    // Returned by reference: tests plant selections and hidden lines through it as well as read
    // results.
    ViewerTabState &tab() { return Access::workingCopy(state()); }
    QString captureId() { return tab().capture->capture.id; }
    // A capture without an entry gives an empty set, the same as one with every layer hidden.
    QSet<QString> shown() { return tab().visibleLayerIds.value(captureId()); }
    // The document held by the tab. In editor mode, edits show up in the controller's document and
    // not here.
    const MeasurementDocument &stored() { return tab().capture->capture.document; }

    // Call it from view mode, since it toggles: a second call would leave editor mode. The
    // reference belongs to the state's active editor. ASSERT macros need a void function, hence
    // EXPECT.
    ViewerEditController &enterEditorMode()
    {
        state().toggleEditorMode();
        settle();
        EXPECT_TRUE(state().isEditing());
        return *state().activeEditor();
    }

    // Searches the whole widget tree under the page by object name and type; null when nothing
    // matches.
    template <typename T = QWidget> T *find(const QString &key) { return page->findChild<T *>(key); }
};

} // namespace

TEST_F(ViewerPageLayersTest, UntickingALayerWhileAnotherIsIsolatedEndsTheIsolationWithoutRestoring)
{
    tab().selection = SketchSelection { SketchElementKind::area, 0 };
    state().toggleLayerIsolation(kElectric);
    EXPECT_EQ(state().statusMessage(), QStringLiteral("Prikazan je samo sloj Elektrika."));
    EXPECT_EQ(shown(), ids({ kElectric }));
    // Any selection other than a highlighted line goes, even on a layer that stays shown.
    EXPECT_FALSE(tab().selection);

    // The base layer is already out of view, so the visible set stays at the electric layer alone.
    // Had the saved three-layer set been restored first, the result would be electric and water.
    state().setLayerVisible(kBase, false);

    EXPECT_EQ(shown(), ids({ kElectric }));
    EXPECT_FALSE(tab().isolatedLayerIds.contains(captureId()));
    EXPECT_FALSE(tab().layerVisibilityBeforeIsolation.contains(captureId()));
    EXPECT_EQ(state().statusMessage(), QStringLiteral("Prikaz slojev je posodobljen."));
    EXPECT_FALSE(state().statusIsError());

    // The same layer again isolates it anew instead of restoring.
    state().toggleLayerIsolation(kElectric);
    EXPECT_EQ(tab().isolatedLayerIds.value(captureId()), kElectric);
    // The earlier saved set was dropped with the isolation, so what gets saved now is the current
    // view, electric alone, and not the original three layers.
    EXPECT_EQ(tab().layerVisibilityBeforeIsolation.value(captureId()), ids({ kElectric }));
}

TEST_F(ViewerPageLayersTest, IsolatingASecondLayerKeepsTheSetSavedBeforeTheFirst)
{
    tab().visibleLayerIds.insert(captureId(), ids({ kBase, kWater }));
    tab().selectedLineIndices = { 0, 1, 4 };
    tab().selection = SketchSelection { SketchElementKind::line, 4 };

    state().toggleLayerIsolation(kElectric);
    EXPECT_EQ(tab().selectedLineIndices, QSet<int>({ 1 }));
    EXPECT_FALSE(tab().selection);
    // Moving to a second layer must not save again. Otherwise the saved set would become electric
    // alone, and the last toggle would bring that back instead of base and water.
    state().toggleLayerIsolation(kWater);
    EXPECT_EQ(shown(), ids({ kWater }));
    EXPECT_EQ(state().statusMessage(), QStringLiteral("Prikazan je samo sloj Voda."));

    // Toggling the layer that is already isolated ends the isolation and restores the saved set.
    state().toggleLayerIsolation(kWater);

    EXPECT_EQ(shown(), ids({ kBase, kWater }));
    EXPECT_EQ(state().statusMessage(), QStringLiteral("Prejšnji prikaz slojev je obnovljen."));
    EXPECT_FALSE(tab().isolatedLayerIds.contains(captureId()));
    EXPECT_FALSE(tab().layerVisibilityBeforeIsolation.contains(captureId()));
}

TEST_F(ViewerPageLayersTest, HiddenLinesStayForShowAllLayersAndReturnWithTheRestoredView)
{
    tab().selectedLineIndices = { 1, 4 };
    tab().selection = SketchSelection { SketchElementKind::line, 4 };

    state().hideSelectedLines();
    EXPECT_EQ(state().statusMessage(), QString::fromUtf8("Število skritih črt v tem pogledu: 2."));
    EXPECT_TRUE(tab().selectedLineIndices.isEmpty());
    EXPECT_FALSE(tab().selection);
    // Selection works by index, hiding by line id: indices 1 and 4 become line-1 and line-4.
    EXPECT_EQ(tab().hiddenLinesByCapture.value(captureId()), ids({ QStringLiteral("line-1"), QStringLiteral("line-4") }));

    // Gives showAllLayers() an isolation to end.
    state().toggleLayerIsolation(kBase);
    state().showAllLayers();
    EXPECT_EQ(state().statusMessage(), QStringLiteral("Vsi sloji so prikazani."));
    EXPECT_EQ(shown(), ids({ kBase, kElectric, kWater }));
    EXPECT_FALSE(tab().isolatedLayerIds.contains(captureId()));
    // Line hiding is kept apart from layer visibility, so both lines stay hidden although their
    // layers are shown again.
    EXPECT_EQ(tab().hiddenLinesByCapture.value(captureId()).size(), 2);

    state().restoreLayerVisibility();
    EXPECT_EQ(state().statusMessage(), QStringLiteral("Izvorni prikaz slojev je obnovljen."));
    // Restoring reads each layer's stored visibility, which leaves water out, and also clears the
    // hidden lines. The capture's entry is removed, not left as an empty set.
    EXPECT_EQ(shown(), ids({ kBase, kElectric }));
    EXPECT_FALSE(tab().hiddenLinesByCapture.contains(captureId()));

    tab().selectedLineIndices = { 2 };
    state().hideSelectedLines();
    state().showAllLines();
    EXPECT_EQ(state().statusMessage(), QStringLiteral("Vse črte so prikazane."));
    EXPECT_FALSE(tab().hiddenLinesByCapture.contains(captureId()));
}

TEST_F(ViewerPageLayersTest, TheContextMenuCountsTheLayersHiddenLinesAndShowsThemAgain)
{
    tab().hiddenLinesByCapture.insert(captureId(),
        ids({ QStringLiteral("line-1"), QStringLiteral("line-2"), QStringLiteral("line-3"), QStringLiteral("line-4") }));
    EXPECT_EQ(state().hiddenLineCountForLayer(stored(), captureId(), kElectric), 3);
    // Hidden ids are looked up per capture, so the same document under another capture id counts
    // none.
    EXPECT_EQ(state().hiddenLineCountForLayer(stored(), QStringLiteral("capture-other"), kElectric), 0);
    EXPECT_EQ(state().hiddenLineCountForLayer(stored(), captureId(), kBase), 0);

    // A layer without hidden lines: the entry is shown disabled and dismissing changes nothing.
    QCoro::Task<> quiet = state().showLayerContextMenu({ 10, 10 }, stored().layers[0], stored());
    // The coroutine runs as soon as it is called, up to the open menu, so the menu can be found
    // before anything is awaited.
    auto *menu = find<QMenu>(QStringLiteral("layer-context-menu-") + kBase);
    ASSERT_NE(menu, nullptr);
    QAction *entry = menu->findChild<QAction *>(QStringLiteral("show-hidden-lines-") + kBase);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->text(), QString::fromUtf8("Pokaži skrite črte"));
    EXPECT_FALSE(entry->isEnabled());
    EXPECT_EQ(menu->findChild<QAction *>(QStringLiteral("edit-layer-") + kBase), nullptr);
    // Close the menu before waiting, because the coroutine is still pending while it is open.
    menu->hide();
    awaitBlocking(std::move(quiet));
    EXPECT_EQ(tab().hiddenLinesByCapture.value(captureId()).size(), 4);

    QCoro::Task<> showing = state().showLayerContextMenu({ 10, 10 }, stored().layers[1], stored());
    menu = find<QMenu>(QStringLiteral("layer-context-menu-") + kElectric);
    ASSERT_NE(menu, nullptr);
    entry = menu->findChild<QAction *>(QStringLiteral("show-hidden-lines-") + kElectric);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->text(), QString::fromUtf8("Pokaži skrite črte (3)"));
    EXPECT_TRUE(entry->isEnabled());
    // Triggering the action from code does not close the menu, so it is hidden separately.
    entry->trigger();
    menu->hide();
    awaitBlocking(std::move(showing));

    EXPECT_EQ(tab().hiddenLinesByCapture.value(captureId()), ids({ QStringLiteral("line-4") }));
    EXPECT_EQ(state().statusMessage(), QStringLiteral("Skrite črte izbranega sloja so znova prikazane."));
    state().showHiddenLinesForLayer(kWater);
    // Showing the last hidden line removes the capture's entry altogether.
    EXPECT_FALSE(tab().hiddenLinesByCapture.contains(captureId()));
}

TEST_F(ViewerPageLayersTest, InEditorModeTheCheckBoxChangesTheDocumentWithUndoAndLeavesIsolationAlone)
{
    ViewerEditController &editor = enterEditorMode();
    // Taken before isolating, which replaces the visible set; the saved set is compared with it
    // below.
    const QSet<QString> before = shown();
    state().toggleLayerIsolation(kElectric);

    state().setLayerVisible(kBase, false);

    EXPECT_FALSE(editor.document().layerById(kBase)->isVisible);
    EXPECT_TRUE(stored().layerById(kBase)->isVisible);
    // The same call in view mode would end the isolation and drop the saved set.
    EXPECT_EQ(tab().isolatedLayerIds.value(captureId()), kElectric);
    EXPECT_EQ(tab().layerVisibilityBeforeIsolation.value(captureId()), before);
    EXPECT_NE(state().statusMessage(), QStringLiteral("Prikaz slojev je posodobljen."));
    ASSERT_TRUE(editor.canUndo());
    editor.undo();
    EXPECT_TRUE(editor.document().layerById(kBase)->isVisible);
    // One undo empties the history, so the check box made a single step and the isolation made
    // none.
    EXPECT_FALSE(editor.canUndo());
}

TEST_F(ViewerPageLayersTest, ANewLayerTakesTheChosenOpacityInOneUndoStepAndIsShownByItsName)
{
    ViewerEditController &editor = enterEditorMode();

    QCoro::Task<> editing = state().showLayerEditor();
    auto *dialog = find<ViewerLayerDialog>(QStringLiteral("viewer-layer-dialog"));
    ASSERT_NE(dialog, nullptr);
    // Opened without a layer, the dialog creates one, so there is nothing to delete.
    EXPECT_EQ(dialog->findChild<QAbstractButton *>(QStringLiteral("layer-dialog-delete")), nullptr);
    dialog->findChild<QLineEdit *>(QStringLiteral("layer-dialog-name"))->setText(QStringLiteral("  Plin "));
    // Position 9 is stored as opacity 0.45, that is 9 / 20.
    dialog->findChild<QSlider *>(QStringLiteral("layer-dialog-opacity"))->setValue(9);
    dialog->findChild<QAbstractButton *>(QStringLiteral("layer-dialog-save"))->click();
    awaitBlocking(std::move(editing));
    settle();

    ASSERT_EQ(editor.document().layers.size(), 4);
    // A copy, so the id stays usable while later steps change the document's layer list.
    const SketchLayer created = editor.document().layers.last();
    EXPECT_EQ(created.name, QStringLiteral("Plin"));
    EXPECT_EQ(created.opacity, 0.45);
    EXPECT_TRUE(shown().contains(created.id));

    // The view works on the edited document: the new layer is named, shown by all and restored as shown.
    state().toggleLayerIsolation(created.id);
    EXPECT_EQ(state().statusMessage(), QStringLiteral("Prikazan je samo sloj Plin."));
    state().showAllLayers();
    EXPECT_TRUE(shown().contains(created.id));
    state().restoreLayerVisibility();
    // Water is still stored as hidden and drops out, while the new layer is stored as visible and
    // stays.
    EXPECT_EQ(shown(), ids({ kBase, kElectric, created.id }));
    EXPECT_FALSE(editor.document().layerById(kWater)->isVisible);

    editor.undo();
    // A single undo takes back the layer together with its name and opacity.
    EXPECT_EQ(editor.document().layers.size(), 3);
    EXPECT_FALSE(editor.canUndo());
}

TEST_F(ViewerPageLayersTest, DeletingALayerAsksFirstAndOnlyAYesDeletes)
{
    ViewerEditController &editor = enterEditorMode();
    // A copy, because the second pass removes the layer from the document.
    const SketchLayer electric = *editor.document().layerById(kElectric);

    // Cancel comes first: the layer has to survive that pass for the dialog to open on it again.
    for (const bool confirm : { false, true }) {
        SCOPED_TRACE(confirm);
        QCoro::Task<> editing = state().showLayerEditor(electric);
        auto *dialog = find<ViewerLayerDialog>(QStringLiteral("viewer-layer-dialog"));
        ASSERT_NE(dialog, nullptr);
        // This click only brings up the question; the layer editor's coroutine is still pending
        // until it is answered.
        dialog->findChild<QAbstractButton *>(QStringLiteral("layer-dialog-delete"))->click();
        settle();
        auto *question = find<QDialog>(QStringLiteral("viewer-delete-layer-dialog"));
        ASSERT_NE(question, nullptr);
        question->findChild<QAbstractButton *>(confirm ? QStringLiteral("layer-delete-confirm")
                                                       : QStringLiteral("layer-delete-cancel"))
            ->click();
        awaitBlocking(std::move(editing));
        settle();
        EXPECT_EQ(editor.document().layerById(kElectric) == nullptr, confirm);
    }
}

TEST_F(ViewerPageLayersTest, RenamingToAnotherLayersNameInOtherCaseChangesNothing)
{
    ViewerEditController &editor = enterEditorMode();
    const SketchLayer electric = *editor.document().layerById(kElectric);
    // Opens the editor on the layer as first read, types the name and saves. The same copy serves
    // both calls, since the first one leaves the layer unchanged.
    const auto rename = [&](const QString &name) {
        QCoro::Task<> editing = state().showLayerEditor(electric);
        auto *dialog = find<ViewerLayerDialog>(QStringLiteral("viewer-layer-dialog"));
        dialog->findChild<QLineEdit *>(QStringLiteral("layer-dialog-name"))->setText(name);
        dialog->findChild<QAbstractButton *>(QStringLiteral("layer-dialog-save"))->click();
        awaitBlocking(std::move(editing));
        settle();
    };

    // Matches "Voda" when case is ignored, so the name is refused without an undo step or an error
    // status.
    rename(QStringLiteral("VODA"));
    EXPECT_EQ(editor.document().layerById(kElectric)->name, QStringLiteral("Elektrika"));
    EXPECT_FALSE(editor.canUndo());
    EXPECT_FALSE(state().statusIsError());

    // Differs from the layer's own name only in case. A layer does not clash with itself, so this
    // rename goes through.
    rename(QStringLiteral("ELEKTRIKA"));
    EXPECT_EQ(editor.document().layerById(kElectric)->name, QStringLiteral("ELEKTRIKA"));
}

TEST_F(ViewerPageLayersTest, TheRightPanelHoldsTheRailAndInEditorModeTheEditorPanel)
{
    auto *panel = find(QStringLiteral("viewer-right-panel"));
    ASSERT_NE(panel, nullptr);
    // isVisibleTo() judges visibility as if the panel itself were shown, so the result does not
    // depend on the window being on screen. A widget that does not exist counts as not visible.
    const auto visible = [&](const QString &key) {
        QWidget *widget = panel->findChild<QWidget *>(key);
        return widget && widget->isVisibleTo(panel);
    };

    EXPECT_TRUE(visible(QStringLiteral("viewer-layer-rail")));
    EXPECT_EQ(panel->findChild<QWidget *>(QStringLiteral("viewer-layer-rail"))->width(), 48);
    // Rail check boxes are named "layer-" plus the layer id, which here gives "layer-layer-water".
    EXPECT_TRUE(visible(QStringLiteral("layer-") + kWater));
    EXPECT_FALSE(visible(QStringLiteral("editor-add-layer")));
    EXPECT_FALSE(visible(QStringLiteral("measurement-info-button")));
    EXPECT_FALSE(visible(QStringLiteral("viewer-editor-panel")));

    state().selectMeasurementLine(1, false);
    EXPECT_TRUE(visible(QStringLiteral("measurement-info-button")));

    enterEditorMode();
    EXPECT_TRUE(visible(QStringLiteral("viewer-editor-panel")));
    EXPECT_TRUE(visible(QStringLiteral("editor-add-layer")));
    EXPECT_TRUE(visible(QStringLiteral("viewer-layer-rail")));

    // Ticking in the rail reaches the document being edited.
    panel->findChild<QCheckBox *>(QStringLiteral("layer-") + kBase)->click();
    settle();
    EXPECT_FALSE(state().activeEditor()->document().layerById(kBase)->isVisible);
    // The tab's visible set follows the edit too, so the view and the edited document agree.
    EXPECT_FALSE(shown().contains(kBase));
}
