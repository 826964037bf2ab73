#pragma once

#include "src/workspace/viewer_page.h"

// Reaches into the page state where a test stands in for an operation built elsewhere (opening a
// file into the working copy, entering presentation mode).
class ZorvelViewerPageTestAccess
{
public:
    static ViewerTabState &workingCopy(ZorvelViewerPageState &state) { return state.m_tab; }
    static void setShowingHome(ZorvelViewerPageState &state, bool on) { state.m_tabs.showingHome = on; }
    static void attachEditor(ZorvelViewerPageState &state, const std::shared_ptr<ViewerEditController> &editor)
    {
        QObject::connect(editor.get(), &ViewerEditController::changed, &state, &ZorvelViewerPageState::handleEditorChanged);
        state.m_tab.editors.insert(editor->document().captureId, editor);
    }
    static int teamRefreshGeneration(const ZorvelViewerPageState &state) { return state.m_teams.teamRefreshGeneration; }
    static bool teamDialogOpen(const ZorvelViewerPageState &state) { return state.m_teams.teamDialogOpen; }
    // The token of the page's long background work (a copy shares its flag).
    static CancellationToken longWork(const ZorvelViewerPageState &state) { return state.m_life.longWork; }
    static int libraryGeneration(const ZorvelViewerPageState &state) { return state.m_account.libraryGeneration; }
    // The account and cloud library group, and one tick of the periodic refresh.
    static const ZorvelViewerPageState::Account &account(const ZorvelViewerPageState &state) { return state.m_account; }
    static void tickCloudRefresh(ZorvelViewerPageState &state) { state.cloudRefreshTick(); }
    static bool isProjectBusyForOvrik(const ZorvelViewerPageState &state, const QString &id)
    {
        return state.isProjectBusyForOvrik(id);
    }
    // The window host and Ovrik bridge group (launches in flight, the background exit timer).
    static const ZorvelViewerPageState::Host &host(const ZorvelViewerPageState &state) { return state.m_host; }

    // Photo links.
    static const QStringList &floorPlanBackStack(const ZorvelViewerPageState &state)
    {
        return state.m_view.floorPlanBackStack;
    }
    static const std::optional<QString> &photoLinkHoverTargetId(const ZorvelViewerPageState &state)
    {
        return state.m_view.photoLinkHoverTargetId;
    }

    // Saving: the save dialog replaced by a chooser of the test's own.
    static void setSaveTargetChooser(ZorvelViewerPageState &state, ZorvelViewerPageState::SaveTargetChooser chooser)
    {
        state.m_saveTargetChooser = std::move(chooser);
    }

    // Exporting: the save and folder dialogs replaced by choosers of the test's own.
    static void setExportFileChooser(ZorvelViewerPageState &state, ZorvelViewerPageState::ExportFileChooser chooser)
    {
        state.m_exportFileChooser = std::move(chooser);
    }
    static void setExportFolderChooser(ZorvelViewerPageState &state, ZorvelViewerPageState::ExportFolderChooser chooser)
    {
        state.m_exportFolderChooser = std::move(chooser);
    }

    // Cloud copies: the save and folder dialogs replaced by choosers of the test's own.
    static void setCloudSaveFileChooser(ZorvelViewerPageState &state, ZorvelViewerPageState::CloudSaveFileChooser chooser)
    {
        state.m_cloudCards.saveFileChooser = std::move(chooser);
    }
    static void setCloudFolderChooser(ZorvelViewerPageState &state, ZorvelViewerPageState::CloudFolderChooser chooser)
    {
        state.m_cloudCards.folderChooser = std::move(chooser);
    }

    // Adding photos and floor plans: the open-file dialogs replaced by a chooser of the test's own.
    static void setCloudPhotoFileChooser(ZorvelViewerPageState &state, ZorvelViewerPageState::CloudPhotoFileChooser chooser)
    {
        state.m_cloudPhotos.fileChooser = std::move(chooser);
    }

    // The page's own open-file dialog of photos and floor plans.
    static QCoro::Task<std::optional<QString>> chooseCloudPhotoFile(
        ZorvelViewerPageState &state, ZorvelViewerPageState::CloudPhotoFileRequest request)
    {
        return state.chooseCloudPhotoFile(std::move(request));
    }

    // The page's own save and folder dialogs of saving and exporting.
    static QCoro::Task<std::optional<QString>> chooseSaveTarget(ZorvelViewerPageState &state, QString suggestedName)
    {
        return state.chooseSaveTarget(std::move(suggestedName));
    }
    static QCoro::Task<std::optional<QString>> chooseExportFile(
        ZorvelViewerPageState &state, ZorvelViewerPageState::ExportFileRequest request)
    {
        return state.chooseExportFile(std::move(request));
    }
    static QCoro::Task<std::optional<QString>> chooseExportFolder(ZorvelViewerPageState &state)
    {
        return state.chooseExportFolder();
    }

    // Saving a photo: the save dialog replaced by a chooser of the test's own.
    static void setPhotoSaveFileChooser(ZorvelViewerPageState &state, ZorvelViewerPageState::PhotoSaveFileChooser chooser)
    {
        state.m_photoSaveFileChooser = std::move(chooser);
    }

    // The perspective editor replaced by a launcher of the test's own.
    static void setPerspectiveEditorLauncher(
        ZorvelViewerPageState &state, ZorvelViewerPageState::PerspectiveEditorLauncher launcher)
    {
        state.m_perspectiveEditorLauncher = std::move(launcher);
    }
    static bool hasAutoPublishTimer(const ZorvelViewerPageState &state)
    {
        return !state.m_publishing.autoPublishTimer.isNull();
    }
    static void setAutoPublishTimer(ZorvelViewerPageState &state, QTimer *timer)
    {
        state.m_publishing.autoPublishTimer = timer;
    }

    // Publishing: the pending automatic publish (none when nothing is scheduled).
    static QTimer *autoPublishTimer(const ZorvelViewerPageState &state) { return state.m_publishing.autoPublishTimer; }
};
