// Saving an edited project as a new local revision.

#include "src/workspace/viewer_page.h"

#include "src/errors/viewer_error_message.h"
#include "src/package/run_on_worker.h"
#include "src/package/viewer_edited_package_service.h"
#include "src/workspace/viewer_safe_download_name.h"
#include "src/workspace/viewer_verified_file_copy.h"

#include <QDateTime>
#include <QFileDialog>

#include <utility>

namespace {

// What the save started from; the save goes on only while the page still shows it.
struct SaveContext
{
    // Holding the package and the editor as shared pointers keeps both alive during the save, so a
    // later pointer comparison cannot match a new object placed at the same address.
    std::shared_ptr<const ViewerProjectPackage> package;
    ViewerCapture capture;
    std::shared_ptr<ViewerEditController> editor;
    int accountGeneration = 0;
    std::optional<QString> accountId;
};

// An editor as its document went into the revision.
struct WrittenEditor
{
    std::shared_ptr<ViewerEditController> editor;
    // Kept as the pointer, to tell after the save whether the editor still holds this very
    // document.
    std::shared_ptr<const MeasurementDocument> document;
    std::optional<QString> photoSha256;
};

QString suggestedRevisionName(const QString &projectName)
{
    return safeDownloadName(projectName) + QStringLiteral("-urejeno-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmm")) + QStringLiteral(".zorvel");
}

} // namespace

// Uses the chooser set on the page if there is one, otherwise the file dialog. An empty result is
// passed on, and the caller then ends without saving.
QCoro::Task<std::optional<QString>> ZorvelViewerPageState::chooseSaveTarget(QString suggestedName)
{
    if (m_saveTargetChooser) {
        auto choosing = m_saveTargetChooser(std::move(suggestedName));
        co_return co_await choosing;
    }
    auto choosing = askSaveFileDialog(QStringLiteral("viewer-save-revision-dialog"),
        QStringLiteral("Shrani urejeni projekt"), QStringLiteral("Projekt Zorvel (*.zorvel)"),
        QStringLiteral("Shrani novo revizijo"), std::move(suggestedName));
    co_return co_await choosing;
}

// Runs in four stages: ask for the target, freeze the documents, build the revision as an
// artifact, and copy that artifact to the target. The page can change or disappear at each
// co_await, so contextIsCurrent is asked again after each stage that waits.
QCoro::Task<> ZorvelViewerPageState::saveEditedPackageLocally()
{
    if (!requireEditAccess())
        co_return;
    if (busy() || !m_tab.package || !m_tab.capture || !activeEditor())
        co_return;

    QPointer<ZorvelViewerPageState> self(this);
    const SaveContext context{
        .package = m_tab.package,
        .capture = *m_tab.capture,
        .editor = m_tab.editors.value(m_tab.capture->capture.id),
        .accountGeneration = m_account.accountGeneration,
        .accountId = m_account.account ? std::optional<QString>(m_account.account->id) : std::nullopt,
    };
    // The self test must come first: if the page state was destroyed during a wait, the other
    // tests would read freed members. Package and editor are compared by pointer, so reopening the
    // same project as a new package object also ends the save.
    const auto contextIsCurrent = [&] {
        if (!self || !isMounted() || !m_tab.editorMode || !canEdit())
            return false;
        const std::optional<QString> accountId =
            m_account.account ? std::optional<QString>(m_account.account->id) : std::nullopt;
        return m_account.accountGeneration == context.accountGeneration && accountId == context.accountId
            && m_tab.package == context.package && activeEditor() == context.editor.get();
    };

    auto choosing = chooseSaveTarget(suggestedRevisionName(context.package->project.name));
    const std::optional<QString> chosen = co_await choosing;
    if (!chosen || !contextIsCurrent())
        co_return;
    QString target = *chosen;
    // The ending is compared without regard to case: "plan.ZORVEL" stays as it is, while
    // "plan.zip" becomes "plan.zip.zorvel".
    if (!target.toLower().endsWith(QStringLiteral(".zorvel")))
        target += QStringLiteral(".zorvel");

    // A drag still held ends as its release would, so the saved document is a committed one.
    for (const auto &editor : std::as_const(m_tab.editors)) {
        if (!editor)
            continue;
        try {
            editor->endDrag();
        } catch (const std::exception &) {
            // The drag was refused and undone: the document is the one from before it.
        }
    }
    // The documents are taken once: edits made while the save runs are not written.
    const QMap<QString, MeasurementDocument> documents = editedDocuments();
    // Collected with no co_await since editedDocuments, so each pointer noted here belongs to the
    // document content that goes into the revision.
    QList<WrittenEditor> written;
    for (const auto &editor : std::as_const(m_tab.editors)) {
        if (!editor)
            continue;
        const auto &photo = editor->nextPhoto();
        written.append({editor, editor->sharedDocument(),
            photo ? std::optional<QString>(photo->capture.sha256) : std::nullopt});
    }

    BusyScope busyScope = beginBusy();
    status(QStringLiteral("Preverjam spremembe in pripravljam novo V4/V7 revizijo…"));
    m_tab.statusIsError = false;
    rebuild();

    // Both are declared outside the try block because the artifact must be disposed of after
    // success and failure alike, and co_await is not allowed inside a catch handler.
    std::shared_ptr<const ViewerCloudRevisionArtifact> artifact;
    std::exception_ptr failure;
    try {
        ViewerEditedPackageOverrides overrides;
        // The effective captures carry replaced photos as well as edited documents.
        overrides.capturesOverride = effectiveCaptures();
        const ViewerEditedPackageService writer;
        auto creating = writer.create(context.package, documents, context.capture.capture.id, std::move(overrides));
        artifact = co_await creating;

        // If the page moved on while the revision was being built, nothing is copied to the
        // target, but the artifact is still disposed of below.
        if (contextIsCurrent()) {
            // The worker gets its own copies of these values, so its lambda reads no page state
            // from another thread.
            const QString source = artifact->file;
            const qint64 byteLength = artifact->byteLength;
            const QString sha256 = artifact->sha256;
            auto copying = runOnWorker([source, target, byteLength, sha256] {
                copyVerifiedRevision(source, target, byteLength, sha256);
            });
            co_await copying;

            if (contextIsCurrent()) {
                // The check compares pointers, not content: an equal document held under another
                // pointer counts as changed. The saved document and photo hash are passed on, not
                // whatever the editor holds by then.
                for (const WrittenEditor &entry : std::as_const(written)) {
                    // An editor changed while the save ran stays dirty.
                    if (entry.editor->sharedDocument() == entry.document)
                        entry.editor->markSnapshotSaved(*entry.document, entry.photoSha256);
                }
                if (self && isMounted()) {
                    status(QStringLiteral("Nova preverjena revizija je shranjena: ") + target);
                    m_tab.statusIsError = false;
                    const ZorvelCapture recent =
                        effectiveCapture(context.capture).capture.copyWith({.document = context.editor->document()});
                    recordRecent(recent, context.package->project.name, m_tab.imageBytes, false, target,
                        std::nullopt, std::nullopt);
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }

    if (artifact) {
        auto releasing = artifact->dispose();
        co_await releasing;
    }
    // Disposal was another wait, so the page state may be gone by now; nothing below may touch a
    // member before this test.
    if (!self)
        co_return;
    if (failure && isMounted()) {
        status(QStringLiteral("Urejene revizije ni bilo mogoče shraniti: ") + viewerErrorMessage(failure));
        m_tab.statusIsError = true;
    }
    // Busy ends before the rebuild, so the page is drawn with the save no longer counted as
    // running.
    busyScope.end();
    if (isMounted())
        rebuild();
}
