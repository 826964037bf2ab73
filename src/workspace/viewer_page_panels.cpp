// The right panel, the project tree rail and the editor toolbar over the canvas.

#include "src/workspace/viewer_page.h"

#include "src/workspace/viewer_page_layout.h"

#include <QVBoxLayout>

QWidget *ZorvelViewerPageState::buildRightPanel()
{
    auto *panel = new QWidget;
    panel->setObjectName(QStringLiteral("viewer-right-panel"));
    return panel;
}

void ZorvelViewerPageState::updateRightPanel() {}

void ZorvelViewerPageState::updateProjectTree() {}

void ZorvelViewerPageState::updateEditorToolbar(ViewerEditController *controller)
{
    m_widgets->editorToolbarSlot->setVisible(controller != nullptr);
}

void ZorvelViewerPageState::placeText(NormalizedPoint) {}

void ZorvelViewerPageState::placeMarker(NormalizedPoint) {}
