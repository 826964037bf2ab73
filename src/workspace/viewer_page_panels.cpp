// The project tree rail, the editor toolbar over the canvas and placing markers and notes.

#include "src/workspace/viewer_page.h"

#include "src/editor/viewer_editor_toolbar.h"
#include "src/editor/viewer_marker_dialog.h"
#include "src/editor/viewer_text_note_dialog.h"
#include "src/info/viewer_capture_information_dialog.h"
#include "src/project_tree/project_tree.h"
#include "src/workspace/viewer_page_layout.h"

#include <QVBoxLayout>

namespace {

void placeWidget(QWidget *child, QWidget *slot)
{
    auto *layout = slot->layout();
    if (!layout) {
        layout = new QVBoxLayout(slot);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    layout->addWidget(child);
}

} // namespace

#include <QVBoxLayout>

void ZorvelViewerPageState::updateProjectTree()
{
    ViewerPageWidgets &w = *m_widgets;
    if (!m_tree) {
        m_tree = new ZorvelProjectTree(w.treeSlot);
        m_tree->setObjectName(QStringLiteral("viewer-project-tree"));
        placeWidget(m_tree, w.treeSlot);
        m_tree->setController(&m_treeController);
        connect(m_tree, &ZorvelProjectTree::selectCapture, this,
            [this](const ViewerCapture &capture) { selectCaptureFromTree(capture); });
        connect(m_tree, &ZorvelProjectTree::selectSpace, this,
            [this](const ZorvelSpace &space) { selectSpaceFromTree(space); });
        connect(m_tree, &ZorvelProjectTree::captureHover, this,
            [this](const std::optional<ViewerCapture> &capture, const std::optional<QPoint> &position) {
                handleRailHover(capture, position);
            });
        connect(m_tree, &ZorvelProjectTree::showCaptureInformation, this,
            [this](const ViewerCapture &capture, bool archived) {
                if (const auto package = displayPackage(m_tab.package))
                    ViewerCaptureInformationDialog::showFor(m_page, capture, *package, archived);
            });
        connect(m_tree, &ZorvelProjectTree::captureDragStarted, this, [this](const ViewerCapture &capture) {
            m_view.draggedCapture = capture;
            rebuild();
        });
        connect(m_tree, &ZorvelProjectTree::captureDragEnded, this, [this] {
            if (!isMounted())
                return;
            m_view.draggedCapture.reset();
            rebuild();
        });
    }
    // Structure editing, archiving and moving photos need an owned cloud project: a local package
    // gets none of them.
    ZorvelProjectTreeInputs inputs;
    inputs.package = displayPackage(m_tab.package);
    if (m_tab.capture)
        inputs.selectedCaptureId = m_tab.capture->capture.id;
    inputs.selectedSpaceId = m_tab.selectedSpaceId;
    if (!inputs.selectedSpaceId && m_tab.capture)
        inputs.selectedSpaceId = m_tab.capture->capture.spaceId;
    if (const auto hover = activePhotoLinkHover())
        inputs.photoLinkTargetId = hover->targetCaptureId;
    inputs.cloudProjectId = m_tab.cloudProjectId;
    inputs.captureSort = m_stores.viewerSettings.captureSort;
    inputs.compact = m_stores.viewerSettings.compactProjectTree;
    m_tree->setInputs(std::move(inputs));
}

void ZorvelViewerPageState::updateEditorToolbar(ViewerEditController *controller)
{
    ViewerPageWidgets &w = *m_widgets;
    w.editorToolbarSlot->setVisible(controller != nullptr);
    if (!controller)
        return;
    ViewerEditorToolbarInput input;
    input.controller = controller;
    // Adding photos and publishing need a cloud project the account may change.
    input.writableCloudProject = false;
    input.actions.saveEditedPackageLocally = [this] { saveEditedPackageLocally(); };
    input.actions.toggleEditorMode = [this] { toggleEditorMode(); };
    input.actions.hasDirtyEdits = [this] { return hasDirtyEdits(); };
    if (!m_editorToolbar) {
        m_editorToolbar = new ViewerEditorToolbar(std::move(input), w.editorToolbarSlot);
        placeWidget(m_editorToolbar, w.editorToolbarSlot);
    } else {
        m_editorToolbar->setInput(std::move(input));
    }
    m_editorToolbar->refresh();
}

void ZorvelViewerPageState::placeText(NormalizedPoint point)
{
    if (!requireEditAccess())
        return;
    if (ViewerEditController *editor = activeEditor())
        placeTextWithDialog(m_page, editor, point);
}

void ZorvelViewerPageState::placeMarker(NormalizedPoint point)
{
    if (!requireEditAccess())
        return;
    if (ViewerEditController *editor = activeEditor())
        placeMarkerWithDialog(m_page, editor, point);
}
