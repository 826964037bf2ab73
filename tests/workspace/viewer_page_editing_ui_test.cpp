// The page driven as a user drives it, on the bundled sample project: editing on the canvas, the
// layer rail, the measurement details and the settings dialog.

#include "src/editor/viewer_edit_controller.h"
#include "src/editor/zorvel_viewer_canvas.h"
#include "src/workspace/viewer_page.h"
#include "tests/support/await_blocking.h"
#include "tests/support/build_paths.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scoped_temporary_folder.h"
#include "tests/support/screenshot_path.h"
#include "tests/support/visible_child.h"
#include "tests/workspace/page_test_support.h"
#include "tests/workspace/sample_project_page.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Each test opens the sample project on a fresh page with its own data folder, sends mouse and key
// events to widgets found by object name, and then compares the page's state with what was there
// before. The document under test is the edit controller's while editing and the stored capture's
// otherwise, so the same checks serve both modes. Dialog results arrive some time after the click,
// so those checks wait, up to this limit in milliseconds. Canvas positions count only once the
// view has stopped moving.
constexpr int kEditingWaitMs = 10000;

void click(QWidget *widget)
{
    ASSERT_NE(widget, nullptr);
    // A disabled widget ignores the click, which would otherwise show up only later as an
    // unexplained timeout.
    ASSERT_TRUE(widget->isEnabled()) << widget->objectName().toStdString();
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    settle();
}

// Picks an entry of a drop-down as a user's choice does (activated, not only the current index).
void choose(QComboBox *combo, int value)
{
    ASSERT_NE(combo, nullptr);
    // Looks the entry up by its stored enum value, not by its translated text; findData gives -1
    // when there is none, and the next check stops on that.
    const int index = combo->findData(value, Qt::UserRole);
    ASSERT_GE(index, 0);
    combo->setCurrentIndex(index);
    Q_EMIT combo->activated(index);
    settle();
}

// Has to match the path the page itself writes to, because the settings test reads this file and
// later blocks its folder.
QString settingsFilePath(const QString &dataHome)
{
    return dataHome + QStringLiteral("/Zorvel Viewer/settings-v1.json");
}

class ViewerPageEditingUiTest : public ::testing::Test
{
protected:
    ScopedTemporaryFolder files;
    // Declared before the two variables because their initialisers use its path. Members are
    // destroyed in reverse order, so the variables go before the folder they name.
    ScopedTemporaryFolder data;
    ScopedEnvironmentVariable localAppData{"LOCALAPPDATA", data.path().toUtf8()};
    // The platform's per-user data folder on this system; the settings file lies under it.
    ScopedEnvironmentVariable dataHome{"XDG_DATA_HOME", data.path().toUtf8()};
    // Stays empty until SetUp, when both environment variables already point to the test's folder.
    std::unique_ptr<ZorvelViewerPage> page;

    void SetUp() override
    {
        page = std::make_unique<ZorvelViewerPage>(ZorvelViewerPage::Values{});
        page->resize(1500, 950);
        page->show();
        settle();
        ASSERT_NO_FATAL_FAILURE(openSampleProject(*page, files.path(), kEditingWaitMs));
    }

    void TearDown() override
    {
        // A test stopped by a failed assertion can leave a dialog open. Rejecting it and settling
        // lets code that waits for its result finish while the page still exists.
        for (QDialog *dialog : page->findChildren<QDialog *>())
            dialog->reject();
        settle();
        // Destroyed here and not with the other members, so that the settling after it still runs
        // with the folders and variables in place.
        page.reset();
        settle();
    }

    ZorvelViewerPageState &state() const { return page->state(); }
    // Needs an open capture; the pointer is used unchecked.
    QString captureId() const { return state().workingCopy().capture->capture.id; }
    ZorvelViewerCanvasState *canvas() const
    {
        return page->findChild<ZorvelViewerCanvasState *>(QStringLiteral("viewer-canvas"));
    }
    // Returns a reference into a document that later edits change, so the tests copy whatever they
    // want to compare afterwards.
    const MeasurementDocument &document() const
    {
        ViewerEditController *editor = state().activeEditor();
        return editor ? editor->document() : state().workingCopy().capture->capture.document;
    }
    // Null also when the name exists but the widget is of another type than T.
    template <typename T = QWidget> T *find(const QString &key) const
    {
        settle();
        return page->findChild<T *>(key);
    }
    template <typename T = QDialog> T *waitForDialog(const QString &key) const
    {
        return waitForVisibleChild<T>(page.get(), key, kEditingWaitMs);
    }

    // A photo point as a position on the canvas widget.
    QPoint at(double x, double y) const
    {
        // Does not wait for the view to rest; callers go through restingCanvas() first, or the
        // position may mean another photo point by the time the click arrives.
        ZorvelViewerCanvasState *view = canvas();
        const QSizeF size = view->displaySize();
        // With a display size of 1000 by 500, at(0.25, 0.30) maps the image point (250, 150).
        // Rounding to whole pixels is one reason why expectNear() allows a tolerance.
        return view->imageToViewport(QPointF(x * size.width(), y * size.height())).toPoint();
    }

    // The view settles (a new panel refits it) before a position on it means a photo point.
    ZorvelViewerCanvasState *restingCanvas() const
    {
        // Comes before the wait, so that a pending refit can start before the canvas is asked
        // whether it is animating.
        settle();
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(QTest::qWaitFor([this] { return !canvas()->isAnimating(); }, kEditingWaitMs));
        return canvas();
    }

    void drawLine(NormalizedPoint from, NormalizedPoint to)
    {
        ZorvelViewerCanvasState *view = restingCanvas();
        // Both ends are worked out before the press, so nothing the drag does to the view can
        // shift the end point.
        const QPoint start = at(from.x, from.y);
        const QPoint end = at(to.x, to.y);
        QTest::mousePress(view, Qt::LeftButton, {}, start);
        QTest::mouseMove(view, (start + end) / 2);
        QTest::mouseMove(view, end);
        QTest::mouseRelease(view, Qt::LeftButton, {}, end);
        settle();
    }

    void clickCanvas(double x, double y)
    {
        ZorvelViewerCanvasState *view = restingCanvas();
        QTest::mouseClick(view, Qt::LeftButton, {}, at(x, y));
        settle();
    }

    // Call it from view mode. From here on document() reads the controller's document instead of
    // the stored capture's.
    void enterEditorMode()
    {
        click(find(QStringLiteral("viewer-editor-toggle")));
        ASSERT_TRUE(state().isEditing());
        ASSERT_NE(state().activeEditor(), nullptr);
    }

    void chooseTool(ViewerEditorTool tool)
    {
        click(find(QStringLiteral("editor-tool-") + enumName(tool)));
        // Stops a wrong tool here, before a drag or click on the canvas does something else than
        // the test means.
        ASSERT_EQ(state().activeEditor()->tool(), tool);
    }

    void clickToolbar(const QString &key) { click(find(key)); }

    // Each axis may be off by a hundredth of the photo: for an expected 0.30, 0.305 passes and
    // 0.315 fails.
    static void expectNear(NormalizedPoint actual, NormalizedPoint expected)
    {
        EXPECT_NEAR(actual.x, expected.x, 0.01);
        EXPECT_NEAR(actual.y, expected.y, 0.01);
    }
};

} // namespace

TEST_F(ViewerPageEditingUiTest, LinesMarkersAndNotesDrawnOnTheCanvasAreEditedUndoneAndRedone)
{
    // The sample may bring its own lines, markers and notes, so all later counts are relative to
    // these.
    const qsizetype linesBefore = document().lines.size();
    const qsizetype markersBefore = document().markers.size();
    const qsizetype notesBefore = document().textNotes.size();
    enterEditorMode();
    chooseTool(ViewerEditorTool::line);

    // A line dragged across the photo lands in the document on the active layer, selected.
    const NormalizedPoint from{0.30, 0.80};
    const NormalizedPoint to{0.60, 0.85};
    drawLine(from, to);
    ASSERT_EQ(document().lines.size(), linesBefore + 1);
    // A copy: its id builds the inspector's widget names below, after the document has changed.
    const MeasurementLine drawn = document().lines.last();
    expectNear(drawn.start, from);
    expectNear(drawn.end, to);
    EXPECT_EQ(drawn.layerId, document().activeLayerId);
    EXPECT_FALSE(drawn.valueMm.has_value());
    ASSERT_TRUE(state().workingCopy().selection);
    // A new line goes to the end of the list, so its index is the old count: with 3 lines before,
    // it is 3.
    EXPECT_EQ(state().workingCopy().selection->index, int(linesBefore));
    EXPECT_TRUE(state().statusMessage().startsWith(QStringLiteral("Neshranjene spremembe"))) << state().statusMessage().toStdString();

    // The inspector takes the value (a decimal comma too) and then the unit.
    const QString linePrefix = QStringLiteral("editor-line-value-") + drawn.id + u'-';
    // The field's object name ends with the line's value. Without a value it is the bare prefix,
    // and after the entry it ends in 2450.5, so the field has to be looked up again under the new
    // name.
    auto *value = find<QLineEdit>(linePrefix);
    ASSERT_NE(value, nullptr);
    value->setFocus();
    QTest::keyClicks(value, QStringLiteral("2450,5"));
    QTest::keyClick(value, Qt::Key_Return);
    // Comparing the optional directly is false while it is empty, so no separate check is needed.
    // 2450.5 has an exact binary form, so plain equality works.
    ASSERT_TRUE(QTest::qWaitFor([&] { return document().lines.last().valueMm == 2450.5; }, kEditingWaitMs));
    EXPECT_EQ(document().lines.last().displayUnit, MeasurementUnit::millimeter);
    EXPECT_NE(find<QLineEdit>(linePrefix + QStringLiteral("2450.5")), nullptr);

    // The unit is part of this widget's name too, which is why the check after the change looks
    // for the centimeter ending.
    choose(find<QComboBox>(QStringLiteral("editor-line-unit-") + drawn.id + QStringLiteral("-millimeter")),
        int(MeasurementUnit::centimeter));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return document().lines.last().displayUnit == MeasurementUnit::centimeter; }, kEditingWaitMs));
    // The unit affects only the display: the stored value stays 2450.5 mm, which is 245.05 cm.
    EXPECT_EQ(document().lines.last().valueMm, 2450.5);
    EXPECT_NE(find<QComboBox>(QStringLiteral("editor-line-unit-") + drawn.id + QStringLiteral("-centimeter")), nullptr);

    settle();
    // Checks only that the picture can be written, not what it shows.
    EXPECT_TRUE(page->grab().save(screenshotPath(files.path(), QStringLiteral("editor-selected-line.png"))));

    // A marker: the tool, a click on the photo and the dialog's fields.
    chooseTool(ViewerEditorTool::marker);
    clickCanvas(0.25, 0.30);
    auto *markerDialog = waitForDialog(QStringLiteral("viewer-marker-dialog"));
    ASSERT_NE(markerDialog, nullptr);
    // QTest types Latin-1 only: the field takes the text as typed input.
    markerDialog->findChild<QLineEdit *>(QStringLiteral("viewer-marker-label-field"))->insert(QStringLiteral("Vtičnica"));
    markerDialog->findChild<QPlainTextEdit *>(QStringLiteral("viewer-marker-note-field"))->setPlainText(QStringLiteral("Pod oknom"));
    auto *kind = markerDialog->findChild<QComboBox *>(QStringLiteral("viewer-marker-kind-field"));
    // Sets the index without the activated signal that choose() sends, so the marker's kind
    // checked below must come from the box's current entry.
    kind->setCurrentIndex(kind->findData(int(SketchMarkerKind::warning), Qt::UserRole));
    click(markerDialog->findChild<QWidget *>(QStringLiteral("viewer-marker-add")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return document().markers.size() == markersBefore + 1; }, kEditingWaitMs));
    const SketchMarker marker = document().markers.last();
    EXPECT_EQ(marker.label, QStringLiteral("Vtičnica"));
    EXPECT_EQ(marker.note, QStringLiteral("Pod oknom"));
    EXPECT_EQ(marker.kind, SketchMarkerKind::warning);
    // The position is that of the click that opened the dialog, not of anything clicked inside it.
    expectNear(marker.position, {0.25, 0.30});

    // A text note the same way.
    chooseTool(ViewerEditorTool::text);
    clickCanvas(0.70, 0.20);
    auto *noteDialog = waitForDialog(QStringLiteral("viewer-text-note-dialog"));
    ASSERT_NE(noteDialog, nullptr);
    noteDialog->findChild<QLineEdit *>(QStringLiteral("viewer-text-note-field"))->insert(QStringLiteral("Preveri višino"));
    click(noteDialog->findChild<QWidget *>(QStringLiteral("viewer-text-note-add")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return document().textNotes.size() == notesBefore + 1; }, kEditingWaitMs));
    EXPECT_EQ(document().textNotes.last().text, QStringLiteral("Preveri višino"));
    expectNear(document().textNotes.last().position, {0.70, 0.20});

    // Undo walks back one step at a time, redo forward again; the line with its value stays.
    clickToolbar(QStringLiteral("editor-undo"));
    // The history holds, oldest first, the line, its value, its unit, the marker and the note. The
    // three undos take back the note, the marker and the unit, in that order.
    EXPECT_EQ(document().textNotes.size(), notesBefore);
    EXPECT_EQ(document().markers.size(), markersBefore + 1);
    clickToolbar(QStringLiteral("editor-undo"));
    EXPECT_EQ(document().markers.size(), markersBefore);
    EXPECT_EQ(document().lines.size(), linesBefore + 1);
    EXPECT_EQ(document().lines.last().displayUnit, MeasurementUnit::centimeter);
    clickToolbar(QStringLiteral("editor-undo"));
    EXPECT_EQ(document().lines.last().displayUnit, MeasurementUnit::millimeter);
    // Value and unit are separate steps, so undoing the unit leaves the value alone.
    EXPECT_EQ(document().lines.last().valueMm, 2450.5);

    // Redo runs the other way: first the unit, then the marker, then the note.
    clickToolbar(QStringLiteral("editor-redo"));
    EXPECT_EQ(document().lines.last().displayUnit, MeasurementUnit::centimeter);
    clickToolbar(QStringLiteral("editor-redo"));
    EXPECT_EQ(document().markers.size(), markersBefore + 1);
    // The label shows that the redone marker has its content back, not only that the count is
    // right.
    EXPECT_EQ(document().markers.last().label, QStringLiteral("Vtičnica"));
    clickToolbar(QStringLiteral("editor-redo"));
    EXPECT_EQ(document().textNotes.size(), notesBefore + 1);
    // Three undos and three redos leave nothing to redo, while the steps themselves can still be
    // undone.
    EXPECT_FALSE(find(QStringLiteral("editor-redo"))->isEnabled());
    EXPECT_TRUE(find(QStringLiteral("editor-undo"))->isEnabled());
    // What the canvas draws follows the controller.
    ASSERT_TRUE(state().visibleCapture());
    EXPECT_EQ(state().visibleCapture()->document.textNotes.size(), notesBefore + 1);
}

TEST_F(ViewerPageEditingUiTest, TheLayerRailShowsIsolatesAddsRenamesDeletesAndLocksLayers)
{
    const QString id = captureId();
    const QString layerId = QStringLiteral("layer-dimensions");
    // The shown layers are kept per capture, under its id. This copy is what hiding and isolating
    // must lead back to.
    const QSet<QString> shownBefore = state().workingCopy().visibleLayerIds.value(id);
    ASSERT_TRUE(shownBefore.contains(layerId));

    // View mode: the box hides the layer from what the canvas draws, and shows it again.
    const auto drawnVisible = [this, &layerId] {
        // A missing capture or layer counts as not visible.
        const auto capture = state().visibleCapture();
        const SketchLayer *layer = capture ? capture->document.layerById(layerId) : nullptr;
        return layer && layer->isVisible;
    };
    const auto drawnBefore = state().visibleCapture();
    EXPECT_TRUE(drawnVisible());
    // The box is looked up again for every use, so it does not matter if the rail replaces its
    // widgets after a change.
    click(find<QCheckBox>(QStringLiteral("layer-") + layerId));
    EXPECT_FALSE(state().workingCopy().visibleLayerIds.value(id).contains(layerId));
    EXPECT_NE(state().visibleCapture(), drawnBefore);
    EXPECT_FALSE(drawnVisible());
    EXPECT_FALSE(find<QCheckBox>(QStringLiteral("layer-") + layerId)->isChecked());
    EXPECT_EQ(state().statusMessage(), QStringLiteral("Prikaz slojev je posodobljen."));
    click(find<QCheckBox>(QStringLiteral("layer-") + layerId));
    EXPECT_TRUE(drawnVisible());
    // Compares the whole set, so a change to any other layer's visibility would show up too.
    EXPECT_EQ(state().workingCopy().visibleLayerIds.value(id), shownBefore);

    // A double click on the swatch isolates the layer; another one brings the previous view back.
    QWidget *swatch = find(QStringLiteral("layer-double-click-") + layerId);
    ASSERT_NE(swatch, nullptr);
    QTest::mouseDClick(swatch, Qt::LeftButton, {}, swatch->rect().center());
    settle();
    // Exactly one id: with two layers shown before, the other one has to be gone from the set.
    EXPECT_EQ(state().workingCopy().visibleLayerIds.value(id), QSet<QString>{layerId});
    EXPECT_EQ(state().statusMessage(), QStringLiteral("Prikazan je samo sloj Dimenzije."));
    swatch = find(QStringLiteral("layer-double-click-") + layerId);
    QTest::mouseDClick(swatch, Qt::LeftButton, {}, swatch->rect().center());
    settle();
    EXPECT_EQ(state().workingCopy().visibleLayerIds.value(id), shownBefore);
    EXPECT_EQ(state().statusMessage(), QStringLiteral("Prejšnji prikaz slojev je obnovljen."));

    // Editor mode: a new layer with its colour and opacity through the layer dialog.
    enterEditorMode();
    // Counted after the switch to editing, from the same document the new layer is added to.
    const qsizetype layersBefore = document().layers.size();
    click(find(QStringLiteral("editor-add-layer")));
    auto *dialog = waitForDialog(QStringLiteral("viewer-layer-dialog"));
    ASSERT_NE(dialog, nullptr);
    // A layer that does not exist yet cannot be deleted; the dialog for an existing layer has this
    // button, used further down.
    EXPECT_EQ(dialog->findChild<QWidget *>(QStringLiteral("layer-dialog-delete")), nullptr);
    // The spaces around the name are deliberate: the stored name must be "Elektrika" without them.
    QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("layer-dialog-name")), QStringLiteral("  Elektrika "));
    choose(dialog->findChild<QComboBox *>(QStringLiteral("layer-dialog-color")), int(SketchLineColor::red));
    // The slider's position is not the percentage: 10 has to read as 50% and be stored as 0.5.
    dialog->findChild<QSlider *>(QStringLiteral("layer-dialog-opacity"))->setValue(10);
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("layer-dialog-opacity-value"))->text(), QStringLiteral("50%"));
    click(dialog->findChild<QWidget *>(QStringLiteral("layer-dialog-save")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return document().layers.size() == layersBefore + 1; }, kEditingWaitMs));
    const SketchLayer added = document().layers.last();
    EXPECT_EQ(added.name, QStringLiteral("Elektrika"));
    EXPECT_EQ(added.color, SketchLineColor::red);
    EXPECT_DOUBLE_EQ(added.opacity, 0.5);
    settle();
    QWidget *rightPanel = find(QStringLiteral("viewer-right-panel"));
    ASSERT_NE(rightPanel, nullptr);
    EXPECT_TRUE(rightPanel->grab().save(screenshotPath(files.path(), QStringLiteral("editor-right-panel.png"))));

    // The swatch's edit key opens the same dialog for the layer: a new name, then its deletion.
    QWidget *addedSwatch = find(QStringLiteral("layer-double-click-") + added.id);
    ASSERT_NE(addedSwatch, nullptr);
    QTest::keyClick(addedSwatch, Qt::Key_Menu);
    dialog = waitForDialog(QStringLiteral("viewer-layer-dialog"));
    ASSERT_NE(dialog, nullptr);
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("layer-dialog-name"));
    EXPECT_EQ(name->text(), QStringLiteral("Elektrika"));
    // Emptied first, so the result does not depend on the cursor or selection the dialog starts
    // with.
    name->clear();
    QTest::keyClicks(name, QStringLiteral("Razsvetljava"));
    click(dialog->findChild<QWidget *>(QStringLiteral("layer-dialog-save")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Found by id because the name is what changes.
            const SketchLayer *layer = document().layerById(added.id);
            return layer && layer->name == QStringLiteral("Razsvetljava");
        },
        kEditingWaitMs));
    // Saving a new name must keep the colour chosen when the layer was added.
    EXPECT_EQ(document().layerById(added.id)->color, SketchLineColor::red);

    QTest::keyClick(find(QStringLiteral("layer-double-click-") + added.id), Qt::Key_Menu);
    dialog = waitForDialog(QStringLiteral("viewer-layer-dialog"));
    ASSERT_NE(dialog, nullptr);
    click(dialog->findChild<QWidget *>(QStringLiteral("layer-dialog-delete")));
    // Deleting takes two dialogs: the layer goes only after the button in this second one.
    auto *confirmation = waitForDialog(QStringLiteral("viewer-delete-layer-dialog"));
    ASSERT_NE(confirmation, nullptr);
    click(confirmation->findChild<QWidget *>(QStringLiteral("layer-delete-confirm")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return document().layerById(added.id) == nullptr; }, kEditingWaitMs));
    EXPECT_EQ(document().layers.size(), layersBefore);
    EXPECT_EQ(find(QStringLiteral("layer-entry-") + added.id), nullptr);

    // A locked active layer takes no new line.
    const QString activeLayerId = document().activeLayerId;
    // The same button locks and unlocks, so each click is followed by a check of the state it led
    // to.
    click(find(QStringLiteral("layer-lock-") + activeLayerId));
    ASSERT_TRUE(document().layerById(activeLayerId)->isLocked);
    // A copy, because a reference would change along with the document and the comparison would
    // always hold.
    const QList<MeasurementLine> linesBefore = document().lines;
    chooseTool(ViewerEditorTool::line);
    drawLine({0.30, 0.80}, {0.60, 0.85});
    EXPECT_EQ(document().lines.size(), linesBefore.size());
    // The same last id together with the same count rules out that a new line replaced an old one.
    EXPECT_EQ(document().lines.last().id, linesBefore.last().id);
    // Unlocked again, the same drag draws.
    click(find(QStringLiteral("layer-lock-") + activeLayerId));
    ASSERT_FALSE(document().layerById(activeLayerId)->isLocked);
    chooseTool(ViewerEditorTool::line);
    drawLine({0.30, 0.80}, {0.60, 0.85});
    // The identical drag now adds a line, so it was the lock that refused it before and not the
    // place of the drag.
    EXPECT_EQ(document().lines.size(), linesBefore.size() + 1);
}

TEST_F(ViewerPageEditingUiTest, TheMeasurementDetailsOfALaserLineShowItsReference)
{
    // The sample's first line on every capture was measured by the laser from its rear side.
    ASSERT_FALSE(document().lines.isEmpty());
    // Fatal, because the title, icon and tooltip expected below are those of the rear reference.
    ASSERT_EQ(document().lines.first().laserReference, MeasurementLaserReference::rear);
    state().selectMeasurementLine(0, false);
    settle();
    ASSERT_EQ(state().workingCopy().selectedLineIndices, QSet<int>{0});

    click(find(QStringLiteral("measurement-info-button")));
    auto *dialog = waitForDialog(QStringLiteral("viewer-measurement-details-dialog"));
    ASSERT_NE(dialog, nullptr);
    auto *title = dialog->findChild<QLabel *>(QStringLiteral("laser-reference-title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Zadnja / spodnja stran"));
    // The icon's name contains the side, so this checks that the picture agrees with the title.
    EXPECT_NE(dialog->findChild<QWidget *>(QStringLiteral("laser-reference-rear-icon")), nullptr);
    EXPECT_EQ(dialog->findChild<QWidget *>(QStringLiteral("laser-reference-indicator"))->toolTip(),
        QStringLiteral("Meritev uporablja zadnjo oziroma spodnjo stran laserja kot referenco."));
    EXPECT_TRUE(dialog->grab().save(screenshotPath(files.path(), QStringLiteral("measurement-details.png"))));
    click(dialog->findChild<QWidget *>(QStringLiteral("close-measurement-details")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !page->findChild<QDialog *>(QStringLiteral("viewer-measurement-details-dialog")); }, kEditingWaitMs));
}

TEST_F(ViewerPageEditingUiTest, SettingsAreSavedToTheirFileAndStayInForceWhenSavingFails)
{
    const QString file = settingsFilePath(data.path());
    // The click below flips the switch, so the setting has to start as false for the file to end
    // up with true.
    ASSERT_FALSE(state().viewerSettings().compactProjectTree);

    click(find(QStringLiteral("viewer-settings-button")));
    auto *dialog = waitForDialog(QStringLiteral("viewer-settings-dialog"));
    ASSERT_NE(dialog, nullptr);
    // The switch lies in a section that opens first.
    click(dialog->findChild<QWidget *>(QStringLiteral("viewer-settings-section-structure")));
    // findChild returns the switch even while it is hidden, so its presence alone does not mean
    // that it can be clicked.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return dialog->findChild<QWidget *>(QStringLiteral("viewer-settings-compact-tree"))->isVisible(); }, kEditingWaitMs));
    click(dialog->findChild<QWidget *>(QStringLiteral("viewer-settings-compact-tree")));
    settle();
    EXPECT_TRUE(dialog->grab().save(screenshotPath(files.path(), QStringLiteral("settings-dialog.png"))));
    click(dialog->findChild<QWidget *>(QStringLiteral("viewer-settings-save")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QFile stored(file);
            // While the file does not exist yet, open() fails and the wait goes on. The text is
            // matched exactly, with no space after the colon.
            return stored.open(QIODevice::ReadOnly) && stored.readAll().contains("\"compactProjectTree\":true");
        },
        kEditingWaitMs));
    EXPECT_TRUE(state().viewerSettings().compactProjectTree);
    EXPECT_EQ(state().statusMessage(), QStringLiteral("Nastavitve Viewerja so shranjene."));
    // Also the starting point for the second half, where the error flag must come from the second
    // save.
    EXPECT_FALSE(state().statusIsError());

    // The settings folder replaced by a plain file: the save fails, the new record stays.
    const QString folder = QFileInfo(file).absolutePath();
    // The folder has to go first, since a file cannot be created under the name of an existing
    // folder.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    {
        // The inner block closes the file before the save is tried. With a file at this path, the
        // settings file cannot be created under it, whatever the user's permissions are.
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    click(find(QStringLiteral("viewer-settings-button")));
    dialog = waitForDialog(QStringLiteral("viewer-settings-dialog"));
    ASSERT_NE(dialog, nullptr);
    // Changes a different setting this time, so the failed save can be told apart from the first
    // one.
    click(dialog->findChild<QWidget *>(QStringLiteral("viewer-settings-section-measurements")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return dialog->findChild<QWidget *>(QStringLiteral("viewer-settings-measurement-units"))->isVisible(); },
        kEditingWaitMs));
    click(dialog->findChild<QWidget *>(QStringLiteral("viewer-settings-measurement-units")));
    click(dialog->findChild<QWidget *>(QStringLiteral("viewer-settings-save")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return state().statusIsError(); }, kEditingWaitMs));
    // Only the start is compared, because what follows the colon is not fixed by the test.
    EXPECT_TRUE(state().statusMessage().startsWith(QStringLiteral("Nastavitev ni bilo mogoče trajno shraniti: ")))
        << state().statusMessage().toStdString();
    EXPECT_FALSE(state().viewerSettings().showMeasurementUnits);
    // The first change must survive the failed save of the second.
    EXPECT_TRUE(state().viewerSettings().compactProjectTree);
    // The blocking file is still there, so the save has not replaced it with a folder.
    EXPECT_TRUE(QFileInfo(folder).isFile());
}
