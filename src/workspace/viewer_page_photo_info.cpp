// The photo information dialog of the shown capture.

#include "src/workspace/viewer_page.h"

#include "src/info/viewer_photo_info_dialog.h"
#include "src/workspace/viewer_page_layout.h"

// Shows a dialog with the details of the shown capture and lets it steer the page. The input is
// filled from the tab, with the editor's live document in place of the stored one where an editor
// exists. The dialog's actions lead back to openPhotoLink or to focusAnnotation, which selects,
// rebuilds and then moves the canvas.
void ZorvelViewerPageState::showPhotoInformation()
{
    if (!isMounted() || !m_tab.capture)
        return;
    const ViewerCapture capture = effectiveCapture(*m_tab.capture);
    ViewerEditController *editor = activeEditor();

    ViewerPhotoInfoInput input;
    input.capture = capture;
    input.document = editor ? editor->document() : capture.capture.document;
    input.metadata = m_tab.photoMetadata;
    input.package = m_tab.package;
    input.selection = m_tab.selection;
    input.showMeasurementUnits = m_stores.viewerSettings.showMeasurementUnits;

    // The dialog may outlive the page's state; its actions then do nothing.
    QPointer<ZorvelViewerPageState> self(this);
    ViewerPhotoInfoActions actions;
    actions.focusAnnotation = [self](const SketchSelection &selection, const NormalizedPoint &point) {
        if (self)
            self->focusAnnotation(selection, point);
    };
    actions.openPhotoLink = [self](const QString &captureId) {
        if (self)
            self->openPhotoLink(captureId);
    };
    ViewerPhotoInfoDialog::showFor(m_page, input, std::move(actions));
}

void ZorvelViewerPageState::focusAnnotation(const SketchSelection &selection, NormalizedPoint position)
{
    if (!isMounted())
        return;
    if (ViewerEditController *editor = m_tab.editorMode ? activeEditor() : nullptr) {
        // The editor owns the selection in editor mode; its change rebuilds the page.
        editor->select(selection);
        // Read back from the editor, so the tab holds the selection the editor actually took.
        m_tab.selection = editor->selection();
    } else {
        m_tab.selection = selection;
    }
    m_tab.selectedLineIndices = {};
    rebuild();
    // Focusing comes after the rebuild, which may change the widgets; hence the pointers are
    // tested here.
    if (m_widgets && m_widgets->canvas)
        m_widgets->canvas->focusNormalizedPoint(position);
}
