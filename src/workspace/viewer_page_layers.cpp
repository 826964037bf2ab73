// Layers in the page: the right panel with the layer rail, the view state of layers and hidden
// lines, and the layer dialog.

#include "src/workspace/viewer_page.h"

#include "contract/model_errors.h"
#include "src/editor/viewer_editor_panel.h"
#include "src/editor/viewer_layer_dialog.h"
#include "src/editor/viewer_layer_rail.h"
#include "src/editor/viewer_measurement_details.h"
#include "src/workspace/viewer_page_layout.h"
#include "theme/viewer_ovrik_surface.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QTimer>
#include <qcorosignal.h>
#include <qcorotimer.h>

namespace {

// The names under which buildRightPanel marks the gap and the surface and updateRightPanel finds
// them again.
const QString kEditorSurfaceKey = QStringLiteral("viewer-editor-panel-surface");
const QString kGapKey = QStringLiteral("viewer-right-panel-gap");

// Ends the isolation of a capture and keeps its shown layers as they are.
void discardLayerIsolation(ViewerTabState &tab, const QString &captureId)
{
    // Both entries go together. A saved set left behind would be taken by the next isolation of
    // this capture as the view to return to.
    tab.layerVisibilityBeforeIsolation.remove(captureId);
    tab.isolatedLayerIds.remove(captureId);
}

// Drops the highlighted lines that are out of range or on a layer outside `visible`; the selection
// stays only while it is one of the remaining highlighted lines.
void clearSelectionOutside(ViewerTabState &tab, const MeasurementDocument &document, const QSet<QString> &visible)
{
    const qsizetype lineCount = document.lines.size();
    // The indices may be older than the document, so the range is tested before a line is read.
    tab.selectedLineIndices.removeIf([&](int index) {
        return index < 0 || index >= lineCount || !visible.contains(document.lines[index].layerId);
    });
    if (tab.selection
        && (tab.selection->kind != SketchElementKind::line || !tab.selectedLineIndices.contains(tab.selection->index)))
        tab.selection.reset();
}

// Goes by the flags in the document, not by the set the view currently shows.
QSet<QString> visibleLayerIdsOf(const MeasurementDocument &document)
{
    QSet<QString> ids;
    for (const SketchLayer &layer : document.layers) {
        if (layer.isVisible)
            ids.insert(layer.id);
    }
    return ids;
}

QSet<QString> lineIdsOnLayer(const MeasurementDocument &document, const QString &layerId)
{
    QSet<QString> ids;
    for (const MeasurementLine &line : document.lines) {
        if (line.layerId == layerId)
            ids.insert(line.id);
    }
    return ids;
}

// The document the layer controls work on: the active controller's, else the stored one. Only with a
// capture shown.
const MeasurementDocument &currentLayerDocument(const ViewerTabState &tab, const ViewerEditController *editor)
{
    // Without an editor the tab must have a capture, which the callers test first. The result
    // refers into the controller or the tab, so it has to be fetched again after either may have
    // changed, as the rail's callbacks do.
    return editor ? editor->document() : tab.capture->capture.document;
}

} // namespace

// Creates the rail, the gap and the editor surface once, empty and hidden. updateRightPanel fills
// them later and decides which of them show.
QWidget *ZorvelViewerPageState::buildRightPanel()
{
    auto *panel = new QWidget;
    panel->setObjectName(QStringLiteral("viewer-right-panel"));
    auto *row = new QHBoxLayout(panel);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto *rail = new ViewerLayerRail({}, panel);
    rail->setFixedWidth(ViewerLayerRail::railWidth);
    row->addWidget(rail);

    auto *gap = new QWidget(panel);
    gap->setObjectName(kGapKey);
    gap->setFixedWidth(10);
    row->addWidget(gap);

    auto *surface = new ViewerOvrikSurface(
        ViewerOvrikSurfaceLook { .radius = 20, .elevation = ViewerOvrikElevation::basePlate, .depth = 1 }, panel);
    surface->setObjectName(kEditorSurfaceKey);
    surface->setClipBehavior(ViewerOvrikClip::antiAlias);
    QLayout *surfaceLayout = surface->layout();
    // A widget takes only one layout, so one the surface brings along is used as it is.
    if (!surfaceLayout) {
        surfaceLayout = new QVBoxLayout(surface);
        surfaceLayout->setContentsMargins(0, 0, 0, 0);
    }
    surfaceLayout->addWidget(new ViewerEditorPanel({}, surface));
    // The stretch gives the surface all the width that the fixed rail and gap leave.
    row->addWidget(surface, 1);

    rail->hide();
    gap->hide();
    surface->hide();
    return panel;
}

// Matches the panel to the current tab. Without a capture all three parts hide; with one the rail
// shows, while gap and surface appear only during editing. The rail's callbacks look up the state
// when they run, as it may have changed since they were set.
void ZorvelViewerPageState::updateRightPanel()
{
    if (!m_widgets || !m_widgets->rightPanel)
        return;
    QWidget *panel = m_widgets->rightPanel;
    auto *rail = panel->findChild<ViewerLayerRail *>();
    auto *gap = panel->findChild<QWidget *>(kGapKey);
    auto *surface = panel->findChild<ViewerOvrikSurface *>(kEditorSurfaceKey);
    auto *editorPanel = surface->findChild<ViewerEditorPanel *>();

    // The editor mode alone is not enough, because the right to edit can be missing while the mode
    // is still on.
    const bool editing = m_tab.editorMode && canEdit();
    ViewerEditController *editor = activeEditor();
    // Comes before the test for a capture, so that the editor panel also learns when none is
    // shown.
    editorPanel->setInput({ .captureShown = m_tab.capture.has_value() && m_tab.package != nullptr,
        .controller = editor,
        .editorMode = m_tab.editorMode,
        .toggleEditorMode = [this] { toggleEditorMode(); } });

    if (!m_tab.capture) {
        rail->hide();
        gap->hide();
        surface->hide();
        return;
    }

    const QString captureId = m_tab.capture->capture.id;
    const MeasurementDocument &document = currentLayerDocument(m_tab, editor);

    ViewerLayerRail::Parameters parameters;
    parameters.document = document;
    // A capture without an entry yields an empty set here, and value() does not create an entry
    // for it.
    parameters.visibleLayerIds = m_tab.visibleLayerIds.value(captureId);
    if (const auto isolated = m_tab.isolatedLayerIds.constFind(captureId); isolated != m_tab.isolatedLayerIds.cend())
        parameters.isolatedLayerId = *isolated;
    parameters.canEditLayers = editing && !busy();
    parameters.onShowPhotoInfo = [this] { showPhotoInformation(); };
    parameters.onLayerVisibilityChanged = [this](const QString &layerId, bool visible) {
        setLayerVisible(layerId, visible);
    };
    parameters.onToggleIsolation = [this](const QString &layerId) { toggleLayerIsolation(layerId); };
    parameters.onEditLayer = [this](const SketchLayer &layer) { showLayerEditor(layer); };
    parameters.onToggleLayerLock = [this](const SketchLayer &layer) {
        // Tested again at the click, since the mode, the right to edit or the busy state may have
        // changed after canEditLayers was set.
        if (!m_tab.editorMode || !canEdit() || busy())
            return;
        if (ViewerEditController *controller = activeEditor())
            controller->updateLayer(layer.id, { .isLocked = !layer.isLocked });
    };
    parameters.onLayerContextMenu = [this](const SketchLayer &layer, QPoint globalPosition) {
        if (!m_tab.capture)
            return;
        showLayerContextMenu(globalPosition, layer, currentLayerDocument(m_tab, activeEditor()));
    };
    parameters.onShowAllLayers = [this] { showAllLayers(); };
    parameters.onRestoreLayerVisibility = [this] { restoreLayerVisibility(); };
    // From here on callbacks are set only when they have something to act on; otherwise they stay
    // unset.
    if (editing)
        parameters.onAddLayer = [this] { showLayerEditor(); };
    if (!m_tab.selectedLineIndices.isEmpty())
        parameters.onHideSelectedLines = [this] { hideSelectedLines(); };
    if (!m_tab.hiddenLinesByCapture.value(captureId).isEmpty())
        parameters.onShowAllLines = [this] { showAllLines(); };
    // The selection can be older than the document, so its index is checked against the number of
    // lines before the details are offered.
    if (m_tab.selection && m_tab.selection->kind == SketchElementKind::line && m_tab.selection->index >= 0
        && m_tab.selection->index < document.lines.size()) {
        // The callback keeps the index by value but fetches the document at the click, which is
        // why it also has to accept that no details are found.
        const int lineIndex = m_tab.selection->index;
        parameters.onShowMeasurementDetails = [this, lineIndex] {
            if (!m_tab.capture)
                return;
            const auto details = viewerMeasurementDetailsFor(currentLayerDocument(m_tab, activeEditor()), lineIndex,
                m_stores.viewerSettings.showMeasurementUnits);
            if (details)
                createViewerMeasurementDetailsDialog(*details, m_page)->open();
        };
    }
    rail->setParameters(std::move(parameters));

    rail->show();
    gap->setVisible(editing);
    surface->setVisible(editing);
    // While editing is locked the surface stays in view but takes no input.
    surface->setEnabled(!editingLocked());
}

// Works on two levels. In editor mode the flag is changed in the document through the controller;
// otherwise only the set of shown layers for this capture changes and the document stays as it is.
void ZorvelViewerPageState::setLayerVisible(const QString &layerId, bool visible)
{
    if (!m_tab.capture)
        return;
    if (m_tab.editorMode && canEdit()) {
        // Layer flags are edits: none while a publishing action holds the page.
        if (editingLocked())
            return;
        if (ViewerEditController *editor = activeEditor()) {
            editor->updateLayer(layerId, { .isVisible = visible });
            return;
        }
    }
    const QString captureId = m_tab.capture->capture.id;
    // Switching a single layer ends an isolation but keeps what is shown. With only A isolated,
    // switching B on gives A and B, and the view from before the isolation is forgotten.
    discardLayerIsolation(m_tab, captureId);
    // Creates an empty set if the capture has none yet. The selection is cleaned only after the
    // change, so that it is measured against the new set.
    QSet<QString> &shown = m_tab.visibleLayerIds[captureId];
    if (visible)
        shown.insert(layerId);
    else
        shown.remove(layerId);
    clearSelectionOutside(m_tab, currentLayerDocument(m_tab, activeEditor()), shown);
    status(QStringLiteral("Prikaz slojev je posodobljen."));
    m_tab.statusIsError = false;
    rebuild();
}

// Isolates a layer, or ends the isolation when that layer is already isolated. With A, B and C
// shown, isolating A saves all three and shows A; isolating B then shows B and keeps the saved
// set; choosing B again brings back A, B and C.
void ZorvelViewerPageState::toggleLayerIsolation(const QString &layerId)
{
    if (!m_tab.capture)
        return;
    const QString captureId = m_tab.capture->capture.id;
    const MeasurementDocument &document = currentLayerDocument(m_tab, activeEditor());
    const auto isolated = m_tab.isolatedLayerIds.constFind(captureId);
    if (isolated != m_tab.isolatedLayerIds.cend() && *isolated == layerId) {
        // Taking the saved set also removes it, so the next isolation saves afresh. If none was
        // saved, the flags in the document decide.
        QSet<QString> restored = m_tab.layerVisibilityBeforeIsolation.contains(captureId)
            ? m_tab.layerVisibilityBeforeIsolation.take(captureId)
            : visibleLayerIdsOf(document);
        m_tab.visibleLayerIds.insert(captureId, restored);
        m_tab.isolatedLayerIds.remove(captureId);
        status(QStringLiteral("Prejšnji prikaz slojev je obnovljen."));
    } else {
        // Saved only on the first isolation. Going from one isolated layer to another would
        // otherwise overwrite the original view with the single layer.
        if (!m_tab.layerVisibilityBeforeIsolation.contains(captureId))
            m_tab.layerVisibilityBeforeIsolation.insert(captureId, m_tab.visibleLayerIds.value(captureId));
        const QSet<QString> only { layerId };
        m_tab.visibleLayerIds.insert(captureId, only);
        m_tab.isolatedLayerIds.insert(captureId, layerId);
        clearSelectionOutside(m_tab, document, only);
        // The message falls back to the id if the document has no such layer.
        const SketchLayer *layer = document.layerById(layerId);
        status(QStringLiteral("Prikazan je samo sloj ") + (layer ? layer->name : layerId) + QStringLiteral("."));
    }
    m_tab.statusIsError = false;
    rebuild();
}

void ZorvelViewerPageState::showAllLayers()
{
    if (!m_tab.capture)
        return;
    const QString captureId = m_tab.capture->capture.id;
    discardLayerIsolation(m_tab, captureId);
    // Takes the layers from the working document, so those added during editing are included.
    // Lines hidden one by one stay hidden; showAllLines brings them back.
    QSet<QString> all;
    for (const SketchLayer &layer : currentLayerDocument(m_tab, activeEditor()).layers)
        all.insert(layer.id);
    m_tab.visibleLayerIds.insert(captureId, all);
    status(QStringLiteral("Vsi sloji so prikazani."));
    m_tab.statusIsError = false;
    rebuild();
}

void ZorvelViewerPageState::restoreLayerVisibility()
{
    // The lock matters only in editor mode, where the flags in the document change. Outside it
    // this is a matter of the view alone.
    if (!m_tab.capture || (m_tab.editorMode && canEdit() && editingLocked()))
        return;
    const QString captureId = m_tab.capture->capture.id;
    // Taken from the stored capture, not from the controller's document, and copied before the
    // controller changes anything.
    QHash<QString, bool> storedVisibility;
    for (const SketchLayer &layer : m_tab.capture->capture.document.layers)
        storedVisibility.insert(layer.id, layer.isVisible);
    if (m_tab.editorMode && canEdit()) {
        if (ViewerEditController *editor = activeEditor())
            editor->restoreLayerVisibility(storedVisibility);
    }
    // The controller's change may have gone through the page's listener; the capture stays the same.
    if (!m_tab.capture || m_tab.capture->capture.id != captureId)
        return;
    discardLayerIsolation(m_tab, captureId);
    // Stored layers take their stored flag; layers added since keep their own.
    QSet<QString> shown;
    // Read again after the controller's change. With A stored as visible, B stored as hidden and a
    // new visible C, the result is A and C.
    for (const SketchLayer &layer : currentLayerDocument(m_tab, activeEditor()).layers) {
        if (storedVisibility.value(layer.id, layer.isVisible))
            shown.insert(layer.id);
    }
    m_tab.visibleLayerIds.insert(captureId, shown);
    // The stored view has no lines hidden one by one, so these come back as well.
    m_tab.hiddenLinesByCapture.remove(captureId);
    clearSelectionOutside(m_tab, currentLayerDocument(m_tab, activeEditor()), shown);
    status(QStringLiteral("Izvorni prikaz slojev je obnovljen."));
    m_tab.statusIsError = false;
    rebuild();
}

void ZorvelViewerPageState::hideSelectedLines()
{
    if (!m_tab.capture || m_tab.selectedLineIndices.isEmpty())
        return;
    const QString captureId = m_tab.capture->capture.id;
    const MeasurementDocument &document = currentLayerDocument(m_tab, activeEditor());
    // Hidden lines are kept by id rather than by index, so that they remain the right ones when
    // indices shift. This belongs to the view: the document is not changed.
    QSet<QString> &hidden = m_tab.hiddenLinesByCapture[captureId];
    for (const int index : std::as_const(m_tab.selectedLineIndices)) {
        if (index >= 0 && index < document.lines.size())
            hidden.insert(document.lines[index].id);
    }
    const qsizetype count = m_tab.selectedLineIndices.size();
    // A line that is no longer shown must not stay highlighted or selected.
    m_tab.selectedLineIndices.clear();
    m_tab.selection.reset();
    status(QStringLiteral("Število skritih črt v tem pogledu: %1.").arg(count));
    m_tab.statusIsError = false;
    rebuild();
}

void ZorvelViewerPageState::showAllLines()
{
    if (!m_tab.capture)
        return;
    // Affects only the shown capture; other captures keep their hidden lines.
    m_tab.hiddenLinesByCapture.remove(m_tab.capture->capture.id);
    status(QStringLiteral("Vse črte so prikazane."));
    m_tab.statusIsError = false;
    rebuild();
}

// Takes the layer and the document by value, because the caller's objects may be gone or changed
// while the menu is open.
QCoro::Task<> ZorvelViewerPageState::showLayerContextMenu(
    QPoint globalPosition, SketchLayer layer, MeasurementDocument document)
{
    if (!m_tab.capture || !m_page)
        co_return;
    QPointer<ZorvelViewerPageState> self(this);
    const int count = hiddenLineCountForLayer(document, m_tab.capture->capture.id, layer.id);
    QPointer<QMenu> menu = createViewerLayerContextMenu(layer, count, isEditing() && !busy(), m_page);
    // Shared with the connection, which writes into it while this coroutine is waiting. Without a
    // value the menu was closed without a choice.
    auto chosen = std::make_shared<std::optional<ViewerLayerContextAction>>();
    connect(menu.data(), &QMenu::triggered, menu.data(), [chosen](QAction *action) {
        *chosen = ViewerLayerContextAction(action->data().toInt());
    });
    menu->popup(globalPosition);
    co_await qCoro(menu.data(), &QMenu::aboutToHide);
    // A chosen entry is reported right after the menu hides, in the same event.
    QTimer settle;
    // A timer of zero goes through the event loop once, which lets the menu finish reporting.
    // Reading the choice directly after aboutToHide would find it still empty and treat it as a
    // closed menu.
    settle.setSingleShot(true);
    settle.start(0);
    co_await settle;
    if (menu)
        menu->deleteLater();
    if (!self || !isMounted() || !*chosen)
        co_return;

    switch (**chosen) {
    case ViewerLayerContextAction::edit:
        // Tested again, as editing may have ended while the menu was open.
        if (isEditing()) {
            QCoro::Task<> editing = showLayerEditor(layer);
            co_await editing;
        }
        break;
    case ViewerLayerContextAction::showHiddenLines:
        showHiddenLinesForLayer(layer.id);
        break;
    }
}

void ZorvelViewerPageState::showHiddenLinesForLayer(const QString &layerId)
{
    if (!m_tab.capture)
        return;
    const QString captureId = m_tab.capture->capture.id;
    const QSet<QString> lineIds = lineIdsOnLayer(currentLayerDocument(m_tab, activeEditor()), layerId);
    if (auto hidden = m_tab.hiddenLinesByCapture.find(captureId); hidden != m_tab.hiddenLinesByCapture.end()) {
        hidden->subtract(lineIds);
        if (hidden->isEmpty())
            m_tab.hiddenLinesByCapture.erase(hidden);
    }
    status(QStringLiteral("Skrite črte izbranega sloja so znova prikazane."));
    m_tab.statusIsError = false;
    rebuild();
}

int ZorvelViewerPageState::hiddenLineCountForLayer(
    const MeasurementDocument &document, const QString &captureId, const QString &layerId) const
{
    const auto hidden = m_tab.hiddenLinesByCapture.constFind(captureId);
    if (hidden == m_tab.hiddenLinesByCapture.cend())
        return 0;
    int count = 0;
    // Counts over the lines of the document, so hidden ids that no longer exist in it do not raise
    // the number.
    for (const MeasurementLine &line : document.lines) {
        if (line.layerId == layerId && hidden->contains(line.id))
            ++count;
    }
    return count;
}

// Without a layer it creates a new one, with a layer it changes or deletes that one. The document
// is touched only after the dialog has closed, and a deletion needs a second confirmation.
QCoro::Task<> ZorvelViewerPageState::showLayerEditor(std::optional<SketchLayer> layer)
{
    if (!requireEditAccess())
        co_return;
    ViewerEditController *editor = activeEditor();
    if (!m_tab.editorMode || !canEdit() || !editor || !m_page)
        co_return;
    QPointer<ZorvelViewerPageState> self(this);
    QPointer<ViewerEditController> controller(editor);
    // The tab, the capture or the controller may change while a dialog is open. An answer counts
    // only if the controller it was asked for still exists and is still the active one.
    const auto sameEditor = [&] { return self && isMounted() && controller && activeEditor() == controller.data(); };

    QPointer<ViewerLayerDialog> dialog = new ViewerLayerDialog(layer, layer && editor->document().layers.size() > 1, m_page);
    dialog->open();
    trackEditDialog(dialog);
    co_await qCoro(static_cast<QDialog *>(dialog.data()), &QDialog::finished);
    if (!dialog)
        co_return;
    // Read before the deletion of the dialog is queued. No result means the dialog was dismissed.
    const std::optional<ViewerLayerDialogResult> result = dialog->layerResult();
    dialog->deleteLater();
    if (!result || !sameEditor())
        co_return;

    if (result->action == ViewerLayerDialogResult::Action::save) {
        if (!layer) {
            // An empty name is passed on for a new layer, while for an existing one it leaves
            // everything unchanged, colour and opacity included.
            controller->createLayer(result->name, result->color, result->opacity);
        } else if (!result->name.isEmpty()) {
            try {
                controller->updateLayer(
                    layer->id, { .name = result->name, .color = result->color, .opacity = result->opacity });
            } catch (const FormatException &) {
                // A name another layer already has: the document stays as it was.
            }
        }
        co_return;
    }

    // Any answer other than saving asks for deletion, which needs an existing layer.
    if (!layer)
        co_return;
    QPointer<ViewerModalDialog> confirmation = createViewerDeleteLayerConfirmation(m_page);
    // Deleted on close, the dialog would take the queued answer with it: it goes once the answer is here.
    confirmation->setAttribute(Qt::WA_DeleteOnClose, false);
    confirmation->open();
    trackEditDialog(confirmation);
    auto confirmed = qCoro(static_cast<QDialog *>(confirmation.data()), &QDialog::finished);
    const int answer = co_await confirmed;
    if (confirmation)
        confirmation->deleteLater();
    // Checked a second time, because the confirmation was another wait during which the editor
    // could have changed.
    if (answer == QDialog::Accepted && sameEditor())
        controller->deleteLayer(layer->id);
}
