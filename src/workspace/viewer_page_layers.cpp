// Layers in the page: the right panel with the layer rail, the view state of layers and hidden
// lines, and the layer dialog.

#include "src/workspace/viewer_page.h"

#include "src/workspace/viewer_page_layout.h"

QWidget *ZorvelViewerPageState::buildRightPanel()
{
    auto *panel = new QWidget;
    panel->setObjectName(QStringLiteral("viewer-right-panel"));
    return panel;
}

void ZorvelViewerPageState::updateRightPanel() {}

void ZorvelViewerPageState::setLayerVisible(const QString &, bool) {}
void ZorvelViewerPageState::toggleLayerIsolation(const QString &) {}
void ZorvelViewerPageState::showAllLayers() {}
void ZorvelViewerPageState::restoreLayerVisibility() {}
void ZorvelViewerPageState::hideSelectedLines() {}
void ZorvelViewerPageState::showAllLines() {}

QCoro::Task<> ZorvelViewerPageState::showLayerContextMenu(QPoint, SketchLayer, MeasurementDocument)
{
    co_return;
}

void ZorvelViewerPageState::showHiddenLinesForLayer(const QString &) {}

int ZorvelViewerPageState::hiddenLineCountForLayer(const MeasurementDocument &, const QString &, const QString &) const
{
    return 0;
}

QCoro::Task<> ZorvelViewerPageState::showLayerEditor(std::optional<SketchLayer>)
{
    co_return;
}
