// The commit path, undo and redo of the edit controller.
#include "src/editor/viewer_edit_controller.h"
#include "contract/model_errors.h"
#include "src/editor/viewer_document_content.h"

namespace {

// The number of steps kept by recordCommit; the 201st drops the oldest.
constexpr qsizetype kUndoLimit = 200;
constexpr qsizetype kChangeLogLimit = 500;

} // namespace

// The usual route for edits. A running drag is recorded first, so drag and edit become two undo
// steps.
bool ViewerEditController::commit(const MeasurementDocument &edited, const QString &label)
{
    const NotifyHold hold(*this);
    // `edited` was made from the working document, which a drag's release commits unchanged.
    endDrag();
    // An edit that changes nothing is no edit: no undo step, no new revision.
    if (viewerSameSavedContent(edited, *m_document))
        return false;
    recordCommit(m_document, edited, label);
    return true;
}

// Checks and validates before touching any state, so a refused document leaves the drafts alone.
// The restore is itself a commit and can be undone.
bool ViewerEditController::restoreDocument(const MeasurementDocument &document, const QString &label)
{
    if (document.captureId != m_document->captureId)
        throw FormatException(QStringLiteral("Obnovljeni dokument ne pripada fotografiji."));
    document.validate();
    const NotifyHold hold(*this);
    cancelDraft();
    return commit(document, label);
}

void ViewerEditController::recordCommit(const std::shared_ptr<const MeasurementDocument> &previous,
    const MeasurementDocument &edited, const QString &label, std::shared_ptr<const ViewerPhotoEdit> nextPhoto,
    bool replacePhoto)
{
    const Timestamp time = now();
    // The revision follows the previous document, whatever `edited` carries: after 7 comes 8, even
    // when old content is restored.
    auto committed = std::make_shared<const MeasurementDocument>(
        edited.copyWith({ .revision = previous->revision + 1, .updatedAt = time }));
    committed->validate();

    // Validation has passed, so state may change now. `previous` can be a reference to
    // `m_document` itself and must be stored before setWorkingDocument replaces that.
    m_undoStack.append(EditSnapshot { previous, label, m_nextPhoto });
    if (m_undoStack.size() > kUndoLimit)
        m_undoStack.removeFirst();
    m_redoStack.clear();
    setWorkingDocument(committed);
    // A separate flag, since a null `nextPhoto` alone means that the photo stays as it is.
    if (replacePhoto)
        m_nextPhoto = std::move(nextPhoto);
    m_changeLog.append(ViewerEditChange { label, time, committed->revision });
    if (m_changeLog.size() > kChangeLogLimit)
        m_changeLog.removeFirst();
    notify();
}

void ViewerEditController::undo()
{
    const NotifyHold hold(*this);
    endDrag();
    if (m_undoStack.isEmpty())
        return;
    restoreSnapshot(m_undoStack.takeLast(), m_redoStack, QStringLiteral("Razveljavi: "));
}

void ViewerEditController::redo()
{
    const NotifyHold hold(*this);
    // Releasing a drag that moved something clears the redo stack, leaving nothing to redo.
    endDrag();
    if (m_redoStack.isEmpty())
        return;
    restoreSnapshot(m_redoStack.takeLast(), m_undoStack, QStringLiteral("Ponovi: "));
}

// Undo and redo neither validate nor apply the limits; the tool and drafts stay as they are.
void ViewerEditController::restoreSnapshot(EditSnapshot snapshot, QList<EditSnapshot> &pushTo, const QString &logPrefix)
{
    const Timestamp time = now();
    // Revisions also rise on undo: undoing 8 gives the content of 7 as revision 9.
    const qint64 revision = m_document->revision + 1;
    pushTo.append(EditSnapshot { m_document, snapshot.label, m_nextPhoto });
    m_nextPhoto = std::move(snapshot.nextPhoto);
    setWorkingDocument(std::make_shared<const MeasurementDocument>(
        snapshot.document->copyWith({ .revision = revision, .updatedAt = time })));
    // Selections are indexes, which may not fit the restored lists.
    m_selection.reset();
    m_changeLog.append(ViewerEditChange { logPrefix + snapshot.label, time, revision });
    notify();
}
