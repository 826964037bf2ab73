// Editing inside the page: the active edit controller, editor mode and the page's reaction to
// every change of a controller.

#include "src/workspace/viewer_page.h"

#include "src/editor/viewer_measurement_line_selection.h"
#include "src/workspace/viewer_page_layout.h"

// Keeps an edit controller for each capture id in the tab's editors map and copies the active
// one's state into the tab when a controller reports a change. Toggling editor mode creates the
// controller of the shown capture if it has none; from then on its changed signal leads to
// handleEditorChanged, which takes over selection, photo and visible layers and rebuilds the page.
// The active controller is null without a shown capture, edit access or an entry in the map, so
// callers have to handle null.
ViewerEditController *ZorvelViewerPageState::activeEditor() const
{
    if (!m_tab.capture || !canEdit())
        return nullptr;
    return m_tab.editors.value(m_tab.capture->capture.id).get();
}

// The signal is connected only when the controller is made, so repeated calls for one id give the
// same controller and a change still reaches the page once.
std::shared_ptr<ViewerEditController> ZorvelViewerPageState::ensureEditorFor(const ViewerCapture &capture)
{
    const QString id = capture.capture.id;
    if (auto existing = m_tab.editors.value(id))
        return existing;
    auto editor = std::make_shared<ViewerEditController>(capture.capture.document,
        double(capture.capture.imageWidth), double(capture.capture.imageHeight));
    connect(editor.get(), &ViewerEditController::changed, this, &ZorvelViewerPageState::handleEditorChanged);
    m_tab.editors.insert(id, editor);
    return editor;
}

// Works from the active controller, not from the sender: a change in another capture's controller
// still counts as an edit, but the state copied is that of the shown capture.
void ZorvelViewerPageState::handleEditorChanged()
{
    if (!isMounted())
        return;
    // Recovery copies kept before this change no longer hold the edits as they are.
    ++m_recovery.edits;
    ViewerEditController *editor = activeEditor();
    if (!editor) {
        rebuild();
        return;
    }
    m_tab.selection = editor->selection();
    std::shared_ptr<const QByteArray> photo;
    // The controller's next photo goes before the uncorrected bytes it kept. With neither, photo
    // stays null and the tab keeps the bytes it has.
    if (const auto &next = editor->nextPhoto())
        photo = std::make_shared<const QByteArray>(next->pngBytes);
    else if (const auto &kept = editor->uncorrectedPhotoBytes())
        photo = std::make_shared<const QByteArray>(*kept);
    // Compares contents, not pointers, because photo is a new copy on each change; the metadata is
    // read again only when the bytes differ.
    if (photo && (!m_tab.imageBytes || *m_tab.imageBytes != *photo)) {
        m_tab.imageBytes = photo;
        m_tab.photoMetadata =
            ViewerPhotoMetadata::fromImageBytes(*photo, effectiveCapture(*m_tab.capture).mediaType);
    }
    m_tab.selectedLineIndices = {};
    if (m_tab.selection && m_tab.selection->kind == SketchElementKind::line)
        m_tab.selectedLineIndices.insert(m_tab.selection->index);
    QSet<QString> visible;
    for (const SketchLayer &layer : editor->document().layers)
        if (layer.isVisible)
            visible.insert(layer.id);
    m_tab.visibleLayerIds.insert(m_tab.capture->capture.id, visible);
    status(editor->isDirty()
            ? QStringLiteral("Neshranjene spremembe · revizija %1.").arg(editor->document().revision)
            : QStringLiteral("Urejeni dokument je shranjen."));
    m_tab.statusIsError = false;
    rebuild();
    // A cloud project's edits are published after a pause; a clean editor has nothing to publish.
    if (editor->isDirty())
        scheduleAutomaticCloudPublish();
    else if (m_publishing.autoPublishTimer)
        delete m_publishing.autoPublishTimer.data();
}

void ZorvelViewerPageState::toggleEditorMode()
{
    if (!requireEditAccess() || !m_tab.package || busy())
        return;
    const bool on = !m_tab.editorMode;
    if (m_tab.capture) {
        const auto editor = ensureEditorFor(*m_tab.capture);
        editor->setTool(on ? ViewerEditorTool::select : ViewerEditorTool::pan);
    }
    m_tab.editorMode = on;
    if (on) {
        status(QStringLiteral("Urejanje je vključeno. Izberi orodje in element na sliki."));
    } else {
        ViewerEditController *editor = activeEditor();
        status(editor && editor->isDirty() ? QStringLiteral("Urejanje je skrito; spremembe še niso shranjene.")
                                           : QStringLiteral("Način pregleda je vključen."));
    }
    m_tab.statusIsError = false;
    rebuild();
}

void ZorvelViewerPageState::selectMeasurementLine(std::optional<int> lineIndex, bool additive)
{
    if (!m_tab.capture)
        return;
    const QString captureId = m_tab.capture->capture.id;
    ViewerEditController *editor = activeEditor();
    const MeasurementDocument &document = editor ? editor->document() : m_tab.capture->capture.document;
    // A capture without an entry passes no set at all, which is not the same as an empty set,
    // where no layer is visible.
    const auto visible = m_tab.visibleLayerIds.constFind(captureId);
    const ViewerLineSelectionResult result = ::selectMeasurementLine(document,
        visible != m_tab.visibleLayerIds.cend() ? std::optional<QSet<QString>>(*visible) : std::nullopt,
        m_tab.hiddenLinesByCapture.value(captureId), ViewerLineSelectionState{m_tab.selection, m_tab.selectedLineIndices},
        lineIndex, additive);
    m_tab.selection = result.state.selection;
    m_tab.selectedLineIndices = result.state.selectedLineIndices;
    if (result.status) {
        status(*result.status);
        m_tab.statusIsError = false;
    }
    rebuild();
    if (const auto focus = result.focusLineIndex) {
        const int index = *focus;
        // Waits for the frame after the rebuild; by then the page, the selection or the canvas may
        // have changed, so all are checked again.
        addPostFrameCallback([this, index] {
            if (isMounted() && m_tab.selectedLineIndices.size() == 1 && m_widgets && m_widgets->canvas)
                m_widgets->canvas->focusLineIndex(index);
        });
    }
}
