// The project tree rail, the editor toolbar over the canvas and placing markers and notes.

#include "src/workspace/viewer_page.h"

#include "src/editor/viewer_editor_toolbar.h"
#include "src/editor/viewer_marker_dialog.h"
#include "src/editor/viewer_text_note_dialog.h"
#include "src/info/viewer_capture_information_dialog.h"
#include "src/project_tree/project_tree.h"
#include "src/workspace/viewer_page_layout.h"

#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

// Creates the project tree and the editor toolbar on first use and afterwards hands the existing
// widgets a freshly built input struct, so signals are connected once and the page state decides
// what is shown. User actions come back through tree signals and through callbacks stored in the
// inputs, and they lead into other page methods. Placing a text or a marker takes a separate path:
// access check, active editor, then a dialog handed to trackEditDialog. The slot widgets come from
// m_widgets, which is dereferenced unchecked, so it must exist before either update runs.
void placeWidget(QWidget *child, QWidget *slot)
{
    // A slot that already has a layout keeps it; a second one cannot be installed on the same
    // widget.
    auto *layout = slot->layout();
    if (!layout) {
        layout = new QVBoxLayout(slot);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    layout->addWidget(child);
}

} // namespace

#include <QVBoxLayout>

// Connections are made in the first call only. The inputs, by contrast, are rebuilt from defaults
// in each call, so a callback or flag that is not set below is absent from the tree, even if the
// previous call had set it.
void ZorvelViewerPageState::updateProjectTree()
{
    ViewerPageWidgets &w = *m_widgets;
    if (!m_tree) {
        m_tree = new ZorvelProjectTree(w.treeSlot);
        m_tree->setObjectName(QStringLiteral("viewer-project-tree"));
        placeWidget(m_tree, w.treeSlot);
        // The hover card uses this same controller to reveal a capture and to ask for its
        // thumbnail bounds.
        m_tree->setController(&m_treeController);
        connect(m_tree, &ZorvelProjectTree::selectCapture, this,
            [this](const ViewerCapture &capture) { selectCaptureFromTree(capture); });
        connect(m_tree, &ZorvelProjectTree::selectSpace, this,
            [this](const ZorvelSpace &space) { selectSpaceFromTree(space); });
        connect(m_tree, &ZorvelProjectTree::captureHover, this,
            [this](const std::optional<ViewerCapture> &capture, const std::optional<QPoint> &position) {
                handleRailHover(capture, position);
            });
        // The card's tree anchor follows the thumbnail while the tree scrolls.
        if (auto *scroll = m_tree->findChild<QAbstractScrollArea *>(QStringLiteral("viewer-project-tree-scroll")))
            connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
                if (isMounted())
                    updatePhotoLinkHoverOverlay();
            });
        connect(m_tree, &ZorvelProjectTree::showCaptureInformation, this,
            [this](const ViewerCapture &capture, bool archived) {
                // The package is looked up when the user asks, not when the signal is connected,
                // so the dialog gets the tab's current one; without a package no dialog opens.
                if (const auto package = displayPackage(m_tab.package))
                    ViewerCaptureInformationDialog::showFor(m_page, capture, *package, archived);
            });
        connect(m_tree, &ZorvelProjectTree::exportFolder, this,
            [this](const ZorvelFolder &folder) { exportProject(folder.id); });
        connect(m_tree, &ZorvelProjectTree::captureDragStarted, this, [this](const ViewerCapture &capture) {
            // The dragged capture is kept in the page's view state. publishStructureDraft clears
            // it as well, so the reset at the end of a drag may find it empty already.
            m_view.draggedCapture = capture;
            rebuild();
        });
        connect(m_tree, &ZorvelProjectTree::captureDragEnded, this, [this] {
            if (!isMounted())
                return;
            m_view.draggedCapture.reset();
            rebuild();
        });
        connectCloudPhotoTree(m_tree);
        connect(m_tree, &ZorvelProjectTree::createFolder, this,
            [this](const std::optional<QString> &parentFolderId) { createProjectFolder(parentFolderId); });
        connect(m_tree, &ZorvelProjectTree::renameFolder, this,
            [this](const ZorvelFolder &folder) { renameProjectFolder(folder); });
        connect(m_tree, &ZorvelProjectTree::deleteFolder, this,
            [this](const ZorvelFolder &folder) { deleteProjectFolder(folder); });
        connect(m_tree, &ZorvelProjectTree::moveCapture, this,
            [this](const ViewerCapture &capture, const QString &folderId) { moveCaptureToFolder(capture, folderId); });
        connect(m_tree, &ZorvelProjectTree::manageFloorLevels, this, [this] { manageFloorLevels(); });
    }
    // Structure editing, archiving and moving photos need an owned cloud project: a local package
    // gets none of them.
    ZorvelProjectTreeInputs inputs;
    inputs.package = displayPackage(m_tab.package);
    // While a drag moves an element, the tree keeps the package it was given when the drag began:
    // every step would otherwise build its tiles and the edited photo's thumbnail again. The
    // committed drag reaches it on release.
    const ViewerEditController *editor = m_tab.editorMode ? activeEditor() : nullptr;
    // Hash and capture count must both match before the older package is reused. If the tree holds
    // 12 captures and the package now has 13, the new package goes through even in the middle of a
    // drag.
    if (editor && editor->dragOrigin() && m_tree->inputs().package && inputs.package
        && m_tree->inputs().package->sha256 == inputs.package->sha256
        && m_tree->inputs().package->captures.size() == inputs.package->captures.size())
        inputs.package = m_tree->inputs().package;
    if (m_tab.capture)
        inputs.selectedCaptureId = m_tab.capture->capture.id;
    inputs.selectedSpaceId = m_tab.selectedSpaceId;
    // An explicitly selected space wins; otherwise the space of the shown capture is marked.
    if (!inputs.selectedSpaceId && m_tab.capture)
        inputs.selectedSpaceId = m_tab.capture->capture.spaceId;
    // refreshPhotoLinkHover compares this field with the same activePhotoLinkHover result. Taking
    // the target from elsewhere could leave the two unequal and rebuild the inputs on each hover
    // event.
    if (const auto hover = activePhotoLinkHover())
        inputs.photoLinkTargetId = hover->targetCaptureId;
    inputs.cloudProjectId = m_tab.cloudProjectId;
    inputs.archivedCaptureIds = currentArchivedPhotoIds();
    // Downloading depends on an open cloud project alone, while archiving and restoring below also
    // need structure editing to be allowed.
    if (m_tab.cloudProjectId)
        inputs.onDownloadCapture = [this](const ViewerCapture &capture) { saveCloudPhotoLocally(capture); };
    // Evaluated once, so that the callbacks and the three flags cannot disagree within one set of
    // inputs.
    const bool structureEditing = structureEditingAllowed();
    if (structureEditing) {
        inputs.onArchiveCapture = [this](const ViewerCapture &capture) { setCloudPhotoArchived(capture, true); };
        inputs.onRestoreCapture = [this](const ViewerCapture &capture) { setCloudPhotoArchived(capture, false); };
    }
    inputs.canManageFloorLevels = structureEditing;
    inputs.canEditStructure = structureEditing;
    inputs.canMoveCaptures = structureEditing;
    inputs.captureSort = m_stores.viewerSettings.captureSort;
    inputs.compact = m_stores.viewerSettings.compactProjectTree;
    applyCloudPhotoTreeInputs(inputs);
    // The inputs are moved away here, so further fields have to be filled in before this call.
    m_tree->setInputs(std::move(inputs));
}

// A null controller hides the slot and leaves an existing toolbar with its previous input; the
// next call with a controller replaces that input before the refresh.
void ZorvelViewerPageState::updateEditorToolbar(ViewerEditController *controller)
{
    ViewerPageWidgets &w = *m_widgets;
    w.editorToolbarSlot->setVisible(controller != nullptr);
    if (!controller)
        return;
    ViewerEditorToolbarInput input;
    input.controller = controller;
    // Adding photos and publishing need a cloud project the account may change.
    input.writableCloudProject = isWritableCloudProject(m_tab.cloudProjectId, m_tab.cloudOwnerId,
        m_account.account ? std::optional<QString>(m_account.account->id) : std::nullopt, cloudService() != nullptr);
    // These callbacks run against the page state at the moment of use, so they need no renewal
    // when the tab changes between two updates.
    input.actions.publishEditedPackageToCloud = [this] { publishEditedPackageToCloud(); };
    input.actions.addPhotoToCloudProject = [this] { addPhotoToCloudProject(); };
    input.actions.saveEditedPackageLocally = [this] { saveEditedPackageLocally(); };
    input.actions.editPhotoPerspective = [this] { editPhotoPerspective(); };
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

// Without edit access or an active editor nothing is placed. The point is in normalized photo
// coordinates and goes to the dialog unchanged.
void ZorvelViewerPageState::placeText(NormalizedPoint point)
{
    if (!requireEditAccess())
        return;
    if (ViewerEditController *editor = activeEditor())
        trackEditDialog(placeTextWithDialog(m_page, editor, point));
}

// Follows the same order as placeText, with the marker dialog in place of the text dialog.
void ZorvelViewerPageState::placeMarker(NormalizedPoint point)
{
    if (!requireEditAccess())
        return;
    if (ViewerEditController *editor = activeEditor())
        trackEditDialog(placeMarkerWithDialog(m_page, editor, point));
}
