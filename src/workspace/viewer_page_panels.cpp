// The project tree rail, the editor toolbar over the canvas and placing markers and notes.

#include "src/workspace/viewer_page.h"

#include "src/workspace/viewer_page_layout.h"

#include <QVBoxLayout>

void ZorvelViewerPageState::updateProjectTree() {}

void ZorvelViewerPageState::updateEditorToolbar(ViewerEditController *controller)
{
    m_widgets->editorToolbarSlot->setVisible(controller != nullptr);
}

void ZorvelViewerPageState::placeText(NormalizedPoint) {}

void ZorvelViewerPageState::placeMarker(NormalizedPoint) {}
