// Editing the shown photo's perspective: the editor dialog and its result applied to the capture's editor.
#include "src/workspace/viewer_page.h"

#include "perspective/viewer_perspective_geometry.h"
#include "perspective/viewer_photo_edit_service.h"
#include "src/editor/viewer_edit_controller.h"
#include "src/errors/viewer_error_message.h"

#include <QPointer>

// Opens the perspective editor on a snapshot of the shown capture and applies its result either as
// realigned dimension lines or as a corrected photo with a corrected document. The page can change
// during each wait, so the package, image bytes and editor are held by shared pointers and
// compared with the tab again before anything is written. A busy scope spans the whole edit, and
// the automatic publish is put off until it ends.
QCoro::Task<std::optional<ViewerPerspectiveEditResult>> ZorvelViewerPageState::showPerspectiveEditor(
    ViewerPerspectiveEditorRequest request)
{
    // An installed launcher takes the place of the built-in editor; the request is moved in one
    // branch only.
    if (m_perspectiveEditorLauncher) {
        auto launching = m_perspectiveEditorLauncher(std::move(request));
        co_return co_await launching;
    }
    auto showing = showViewerPerspectiveEditor(m_page, std::move(request));
    co_return co_await showing;
}

// Returns without a message if the page is busy or if the capture, package, editor or image bytes
// are missing. A dismissed dialog changes nothing, and a failure is reported after the wait.
QCoro::Task<> ZorvelViewerPageState::editPhotoPerspective()
{
    if (!requireEditAccess())
        co_return;
    ViewerEditController *controller = activeEditor();
    if (busy() || !m_tab.capture || !m_tab.package || !controller || !m_tab.imageBytes)
        co_return;
    const std::shared_ptr<const ViewerProjectPackage> package = m_tab.package;
    const ViewerCapture capture = *m_tab.capture;
    const std::shared_ptr<const QByteArray> imageBytes = m_tab.imageBytes;
    const QString captureId = capture.capture.id;
    // The controller is held by the tab; it is looked up again after every wait.
    const std::shared_ptr<ViewerEditController> editor = m_tab.editors.value(captureId);
    // The active editor must be the one stored under this capture's id, because later checks find
    // it by that id.
    if (!editor || editor.get() != controller)
        co_return;

    // The draft goes first, so the document sent to the dialog and the revision remembered for the
    // later check describe the same state.
    controller->cancelDraft();
    const ViewerCapture effective = effectiveCapture(capture);
    const qint64 revision = controller->document().revision;
    const QSet<QString> hidden = m_tab.hiddenLinesByCapture.value(captureId);
    // No automatic publish starts while the editor is open.
    if (m_publishing.autoPublishTimer) {
        m_publishing.autoPublishTimer->stop();
        m_publishing.autoPublishTimer->deleteLater();
    }
    m_publishing.autoPublishTimer = nullptr;

    QPointer<ZorvelViewerPageState> self(this);
    BusyScope busyScope = beginBusy();
    rebuild();

    const std::optional<MeasurementLine> selected = controller->selectedLine();
    ViewerPerspectiveEditorRequest request;
    request.document = controller->document();
    request.hiddenLineIds = hidden;
    request.imageHeight = int(effective.capture.imageHeight);
    request.imageWidth = int(effective.capture.imageWidth);
    request.selectedLineId = selected ? std::optional<QString>(selected->id) : std::nullopt;
    request.showMeasurementUnits = m_stores.viewerSettings.showMeasurementUnits;
    request.photoBytes = *imageBytes;
    request.cancellation = m_life.longWork;

    // The result applies only to the state it was made from: the same package object, the same shown
    // capture and its editor's document unchanged since.
    const auto editorIsCurrent = [&] {
        return m_tab.package == package && m_tab.editors.value(captureId) == editor
            && editor->document().revision == revision;
    };

    std::exception_ptr failure;
    try {
        auto showing = showPerspectiveEditor(std::move(request));
        const std::optional<ViewerPerspectiveEditResult> result = co_await showing;
        // self is tested before the lambda, which reads members of the page and would otherwise
        // touch a destroyed object.
        if (self && isMounted() && result && editorIsCurrent() && m_tab.capture
            && m_tab.capture->capture.id == captureId) {
            if (result->action == ViewerPerspectiveAction::alignDimensions) {
                const bool changed = editor->applyDimensionAlignment(result->alignedSourceDocument, hidden);
                if (changed) {
                    status(QStringLiteral("Kotirne črte sledijo izbranemu robu. Merjene vrednosti so ohranjene."));
                    m_tab.statusIsError = false;
                } else {
                    status(QStringLiteral("Ni sprememb za poravnavo. Izberi črto in označi rob na fotografiji."));
                    m_tab.statusIsError = true;
                }
            } else {
                // The correction starts from the document the dialog returned, so line alignments
                // made there carry over into the corrected photo.
                const MeasurementDocument corrected
                    = ViewerPerspectiveGeometry(result->correction).correctDocument(result->alignedSourceDocument);
                const ViewerPhotoEditService service;
                auto preparing = service.prepare(package, effective, result->correction, corrected,
                    result->pngBytes.value_or(QByteArray()), result->width, result->height);
                ViewerPhotoEdit edit = co_await preparing;
                if (!self || !isMounted())
                    co_return;
                // Preparing was a second wait, so the check is repeated: if the revision went from
                // 7 to 8 meanwhile, the prepared edit is dropped.
                if (editorIsCurrent())
                    editor->applyPhotoCorrection(corrected, *imageBytes, std::move(edit));
            }
        }
    } catch (...) {
        // Kept for later, because reporting it touches the page, which may be gone by now.
        failure = std::current_exception();
    }

    if (!self || !isMounted())
        co_return;
    if (failure) {
        status(QStringLiteral("Perspektive ni bilo mogoče uporabiti: ") + viewerErrorMessage(failure));
        m_tab.statusIsError = true;
    }
    busyScope.end();
    rebuild();
    focusShownCanvas();
    // The pending timer was removed at the start, so dirty edits need a new one even if the dialog
    // was dismissed.
    if (hasDirtyEdits())
        scheduleAutomaticCloudPublish();
}
