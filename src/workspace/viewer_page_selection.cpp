// Which capture the active tab shows, the derived views of a capture (effective, visible) and
// the edit gate.

#include "src/workspace/viewer_page.h"

#include "contract/file_system_exception.h"
#include "src/errors/viewer_error_message.h"
#include "src/package/run_on_worker.h"
#include "src/package/viewer_initial_capture_selector.h"
#include "src/export/viewer_export_service.h"

#include <QFile>

#include <algorithm>

namespace {

// A file that cannot be opened raises an exception carrying the path and errno, so a failed open
// is not mistaken for an empty photo.
std::shared_ptr<const QByteArray> readSourceFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemException(QStringLiteral("Cannot read the photo"), path, errno);
    return std::make_shared<const QByteArray>(file.readAll());
}

} // namespace

// Picks the picture by priority: the editor's replacement photo, then the uncorrected bytes the
// editor kept, then the source file's bytes. Without an editor for this capture, the source
// pointer is returned as it came.
std::shared_ptr<const QByteArray> ZorvelViewerPageState::shownPhotoBytes(
    const ViewerCapture &stored, const std::shared_ptr<const QByteArray> &sourceBytes) const
{
    if (const auto editor = m_tab.editors.value(stored.capture.id)) {
        if (const auto &next = editor->nextPhoto())
            return std::make_shared<const QByteArray>(next->pngBytes);
        if (const auto &kept = editor->uncorrectedPhotoBytes())
            return std::make_shared<const QByteArray>(*kept);
    }
    return sourceBytes;
}

// Reads and checks the photo on a worker, then puts capture, picture, metadata and selection into
// the tab in one stretch without a wait. Until the read ends the tab keeps its earlier capture,
// with a progress status. A failed read still selects the capture, but with no picture.
QCoro::Task<> ZorvelViewerPageState::selectCapture(ViewerCapture capture)
{
    QPointer<ZorvelViewerPageState> self(this);
    // Cleared even if the capture is refused below. selectSpaceFromTree relies on this order and
    // sets the space again after the selection has finished.
    m_tab.selectedSpaceId.reset();
    if (!isSharedCaptureVisible(capture))
        co_return;
    m_view.railHoverCapture.reset();
    m_view.railHoverAnchor = QVariant();
    m_view.photoLinkHoverTargetId.reset();
    m_view.photoLinkHoverCaptureId.reset();

    // Callers may pass an effective capture that already contains edits, as selectSpaceFromTree
    // does. The package's own entry is looked up by id so that m_tab.capture holds the stored
    // version, on which effectiveCapture applies the edits. An id absent from the package keeps
    // the capture as passed.
    ViewerCapture stored = capture;
    if (m_tab.package) {
        const auto &captures = m_tab.package->captures;
        const auto found = std::find_if(captures.cbegin(), captures.cend(),
            [&](const ViewerCapture &candidate) { return candidate.capture.id == capture.capture.id; });
        if (found != captures.cend())
            stored = *found;
    }
    // Each selection takes a new number, and a result counts while its number is the latest. If A
    // takes 5 and B takes 6 before A's file is read, A finds 6 instead of 5 and leaves without
    // touching the tab.
    const int token = ++m_view.selectionGeneration;
    BusyScope busyScope = beginBusy();
    status(QStringLiteral("Pripravljam fotografijo za prikaz …"));
    m_tab.statusIsError = false;
    rebuild();

    const auto isCurrent = [&] { return self && isMounted() && m_view.selectionGeneration == token; };
    std::exception_ptr failure;
    try {
        const QString path = stored.sourcePath;
        const ZorvelCapture record = stored.capture;
        auto reading = runOnWorker([path, record] {
            auto bytes = readSourceFile(path);
            // The bytes are validated on the worker right after reading, before the tab takes them
            // over, so a photo that fails ends in the same error path as an unreadable one.
            ZorvelViewerExportService().validateSourceImage(record, *bytes);
            return bytes;
        });
        std::shared_ptr<const QByteArray> sourceBytes = co_await reading;
        if (!isCurrent())
            co_return;
        const std::shared_ptr<const QByteArray> shown = shownPhotoBytes(stored, sourceBytes);
        // The media type comes from the effective capture because a replacement photo may have a
        // different type from the stored file. Parsing before the first assignment to m_tab means
        // that an exception here leaves no half-updated tab behind.
        const ViewerPhotoMetadata metadata =
            ViewerPhotoMetadata::fromImageBytes(*shown, effectiveCapture(stored).mediaType);

        const QString id = stored.capture.id;
        // Seeded from the stored layers on the first showing; later showings find the entry and
        // keep the current choice. With layer a visible and layer b hidden, the set starts as {a}.
        if (!m_tab.visibleLayerIds.contains(id)) {
            QSet<QString> visible;
            for (const SketchLayer &layer : stored.capture.document.layers)
                if (layer.isVisible)
                    visible.insert(layer.id);
            m_tab.visibleLayerIds.insert(id, visible);
        }
        m_tab.capture = stored;
        m_tab.imageBytes = shown;
        m_tab.photoMetadata = metadata;
        // In edit mode ensureEditorFor supplies the editor; otherwise an existing one is looked
        // up, and the result may be null.
        std::shared_ptr<ViewerEditController> editor =
            m_tab.editorMode ? ensureEditorFor(stored) : m_tab.editors.value(id);
        m_tab.selection = editor ? editor->selection() : std::nullopt;
        m_tab.selectedLineIndices = {};
        // A selected line is mirrored into the set of line indices, so both forms of the selection
        // agree after switching photos.
        if (m_tab.selection && m_tab.selection->kind == SketchElementKind::line)
            m_tab.selectedLineIndices.insert(m_tab.selection->index);
        if (editor && editor->isDirty())
            status(QStringLiteral("Fotografija ima neshranjene uredniške spremembe."));
        else if (m_tab.editorMode)
            status(QStringLiteral("Način urejanja je pripravljen."));
        else
            status(QStringLiteral("Preverjen vir je prikazan."));
        m_tab.statusIsError = false;
    } catch (...) {
        failure = std::current_exception();
    }
    // Covers the failure path too: an error from an overtaken selection is dropped and does not
    // replace the newer one's status.
    if (!isCurrent())
        co_return;
    if (failure) {
        // The failed capture becomes the current one, and everything derived from a picture is
        // cleared, so the previous photo cannot appear under the new capture.
        m_tab.capture = stored;
        m_tab.imageBytes.reset();
        m_tab.photoMetadata = ViewerPhotoMetadata::empty;
        m_tab.selection.reset();
        m_tab.selectedLineIndices = {};
        status(QStringLiteral("Fotografije ni mogoče prikazati: ") + viewerErrorMessage(failure));
        m_tab.statusIsError = true;
    }
    busyScope.end();
    rebuild();
}

// A choice in the tree starts a new path, so the back stack is emptied. navigateToPreviousCapture
// calls selectCapture directly and thereby keeps the rest of the stack.
QCoro::Task<> ZorvelViewerPageState::selectCaptureFromTree(ViewerCapture capture)
{
    m_view.floorPlanBackStack.clear();
    auto selecting = selectCapture(std::move(capture));
    co_await selecting;
}

QCoro::Task<> ZorvelViewerPageState::selectSpaceFromTree(ZorvelSpace space)
{
    // Held across the wait below, to check that the tab still shows the same package before the
    // space is marked as selected.
    const auto package = m_tab.package;
    if (!package || busy() || space.projectId != package->project.id)
        co_return;
    // Continues with the package's own entry for this id, not the caller's copy; an unknown id
    // changes nothing.
    const auto own = std::find_if(package->spaces.cbegin(), package->spaces.cend(),
        [&](const ZorvelSpace &candidate) { return candidate.id == space.id; });
    if (own == package->spaces.cend())
        co_return;
    const ZorvelSpace chosen = *own;

    // Archived photos are never chosen for a space.
    const QSet<QString> archived = currentArchivedPhotoIds();
    QList<ViewerCapture> candidates;
    for (const ViewerCapture &capture : effectiveCaptures())
        if (capture.capture.spaceId == chosen.id && !archived.contains(capture.capture.id))
            candidates.append(capture);
    // The stable sort keeps package order among equal sort orders: with orders 2, 1, 1 the second
    // capture is chosen, not the third.
    std::stable_sort(candidates.begin(), candidates.end(), [](const ViewerCapture &a, const ViewerCapture &b) {
        return a.capture.sortOrder < b.capture.sortOrder;
    });
    m_view.floorPlanBackStack.clear();

    if (!candidates.isEmpty()) {
        QPointer<ZorvelViewerPageState> self(this);
        auto selecting = selectCapture(candidates.first());
        co_await selecting;
        if (self && isMounted() && m_tab.package == package) {
            // Must follow the selection, because selectCapture resets the selected space at its
            // start.
            m_tab.selectedSpaceId = chosen.id;
            saveActiveSession();
            rebuild();
        }
        co_return;
    }
    // A space without photos starts no read, but the number still rises, so an earlier
    // selectCapture cannot fill the emptied view with a late result.
    ++m_view.selectionGeneration;
    m_tab.selectedSpaceId = chosen.id;
    m_tab.capture.reset();
    m_tab.imageBytes.reset();
    m_view.railHoverCapture.reset();
    m_view.railHoverAnchor = QVariant();
    m_view.photoLinkHoverTargetId.reset();
    m_view.photoLinkHoverCaptureId.reset();
    m_tab.selection.reset();
    m_tab.photoMetadata = ViewerPhotoMetadata::empty;
    m_tab.selectedLineIndices = {};
    status(QStringLiteral("Prostor ") + chosen.name + QStringLiteral(" je pripravljen za fotografije in meritve."));
    m_tab.statusIsError = false;
    saveActiveSession();
    rebuild();
}

// Archived photos are excluded from the choice; if no capture fits the floor, the current view
// stays.
QCoro::Task<> ZorvelViewerPageState::selectFloorOverview(QString floorLevelId)
{
    if (!m_tab.package || busy())
        co_return;
    if (const auto capture = selectFloorLevelOverviewCapture(m_tab.package->captures, floorLevelId, currentArchivedPhotoIds())) {
        auto selecting = selectCaptureFromTree(*capture);
        co_await selecting;
    }
}

QCoro::Task<> ZorvelViewerPageState::selectProjectOverview()
{
    if (!m_tab.package || busy())
        co_return;
    if (isUnorganizedPackage()) {
        showUnorganizedGrid();
        co_return;
    }
    if (const auto capture = selectInitialProjectCapture(effectiveCaptures())) {
        auto selecting = selectCaptureFromTree(*capture);
        co_await selecting;
    }
}

// Goes back one step: with A and B on the stack, B is shown and A remains for the next call. An id
// no longer in the package is used up as well, and the page is just rebuilt.
QCoro::Task<> ZorvelViewerPageState::navigateToPreviousCapture()
{
    if (!m_tab.package || m_view.floorPlanBackStack.isEmpty() || busy())
        co_return;
    const QString id = m_view.floorPlanBackStack.takeLast();
    for (const ViewerCapture &capture : m_tab.package->captures) {
        if (capture.capture.id == id) {
            auto selecting = selectCapture(capture);
            co_await selecting;
            // Returns straight after the wait, since the package may have been replaced meanwhile
            // and the loop must not go on over its captures.
            co_return;
        }
    }
    rebuild();
}

// Lays the editor's document, and its replacement photo if there is one, over the stored capture.
// Without an editor the capture is returned unchanged and the cache is not used.
ViewerCapture ZorvelViewerPageState::effectiveCapture(const ViewerCapture &capture) const
{
    const auto editor = m_tab.editors.value(capture.capture.id);
    if (!editor)
        return capture;
    const std::shared_ptr<const ViewerPhotoEdit> photo = editor->nextPhoto();
    const ViewerCapture &base = photo ? photo->capture : capture;
    const std::shared_ptr<const MeasurementDocument> document = editor->sharedDocument();
    const auto cached = m_effectiveCaptureCache.constFind(capture.capture.id);
    // Document and photo are compared by pointer, which avoids comparing whole documents. The
    // cache entry shares ownership of both, so their addresses cannot be reused while it exists.
    // Path and hash catch a different source file under the same capture id.
    if (cached != m_effectiveCaptureCache.cend() && cached->document == document && cached->photo == photo
        && cached->capture.sourcePath == base.sourcePath && cached->capture.sha256 == base.sha256)
        return cached->capture;
    ViewerCapture effective = base;
    effective.capture.document = *document;
    m_effectiveCaptureCache.insert(capture.capture.id, EffectiveEntry{document, photo, effective});
    return effective;
}

QList<ViewerCapture> ZorvelViewerPageState::effectiveCaptures() const
{
    QList<ViewerCapture> captures;
    if (!m_tab.package)
        return captures;
    for (const ViewerCapture &capture : m_tab.package->captures)
        if (isSharedCaptureVisible(capture))
            captures.append(effectiveCapture(capture));
    return captures;
}

// Contains a document for each capture with an editor, whether or not it has unsaved changes.
QMap<QString, MeasurementDocument> ZorvelViewerPageState::editedDocuments() const
{
    QMap<QString, MeasurementDocument> documents;
    for (auto it = m_tab.editors.cbegin(); it != m_tab.editors.cend(); ++it)
        if (it.value())
            documents.insert(it.key(), it.value()->document());
    return documents;
}

bool ZorvelViewerPageState::isSharedCaptureVisible(const ViewerCapture &capture) const
{
    return !m_tab.sharedProject || !m_tab.sharedProject->archivedPhotoIds().contains(capture.capture.id);
}

// Without an entry in visibleLayerIds the document's own flags stand. With one, the set decides
// alone: for layers a, b, c and the set {b}, only b is shown, and an empty set hides all three.
MeasurementDocument ZorvelViewerPageState::visibleDocumentFor(const ViewerCapture &capture) const
{
    const auto editor = m_tab.editors.value(capture.capture.id);
    MeasurementDocument document = editor ? editor->document() : capture.capture.document;
    const auto visible = m_tab.visibleLayerIds.constFind(capture.capture.id);
    if (visible == m_tab.visibleLayerIds.cend())
        return document;
    for (SketchLayer &layer : document.layers)
        layer.isVisible = visible->contains(layer.id);
    return document;
}

std::optional<MeasurementDocument> ZorvelViewerPageState::visibleDocument() const
{
    if (!m_tab.capture)
        return std::nullopt;
    return visibleDocumentFor(*m_tab.capture);
}

// Returns the same pointer as long as nothing that affects the drawing has changed. The cache has
// a single entry, so switching captures replaces it, while holders of the old pointer keep a valid
// object.
std::shared_ptr<const ZorvelCapture> ZorvelViewerPageState::visibleCapture() const
{
    if (!m_tab.capture)
        return nullptr;
    const ViewerCapture &stored = *m_tab.capture;
    const auto editor = m_tab.editors.value(stored.capture.id);
    const ViewerCapture effective = effectiveCapture(stored);
    // The stored document has no shared owner: without an editor the package and file identify it.
    const std::shared_ptr<const MeasurementDocument> document = editor ? editor->sharedDocument() : nullptr;
    const auto visible = m_tab.visibleLayerIds.constFind(stored.capture.id);
    const bool hasVisible = visible != m_tab.visibleLayerIds.cend();
    const QSet<QString> visibleIds = hasVisible ? *visible : QSet<QString>();
    VisibleEntry &cache = m_visibleCaptureCache;
    // hasVisibleLayerIds is compared separately because a missing entry and an empty set both give
    // empty visibleIds, yet the first keeps the document's flags and the second hides every layer.
    if (cache.capture && cache.captureId == stored.capture.id && cache.document == document
        && cache.photoSha256 == effective.sha256 && cache.hasVisibleLayerIds == hasVisible
        && cache.visibleLayerIds == visibleIds && cache.package == m_tab.package && cache.sourcePath == stored.sourcePath)
        return cache.capture;
    ZorvelCapture drawn = effective.capture;
    drawn.document = visibleDocumentFor(stored);
    cache = VisibleEntry{stored.capture.id, document, effective.sha256, visibleIds, hasVisible, m_tab.package,
        stored.sourcePath, std::make_shared<const ZorvelCapture>(std::move(drawn))};
    return cache.capture;
}

bool ZorvelViewerPageState::hasDirtyEdits() const
{
    return std::any_of(m_tab.editors.cbegin(), m_tab.editors.cend(),
        [](const std::shared_ptr<ViewerEditController> &editor) { return editor && editor->isDirty(); });
}

// Passes if the page can edit or, for an action on the user's own library, if the signed-in
// account has an id and is verified. A refusal is more than a false result: on a mounted page it
// leaves edit mode, sets an error status and rebuilds.
bool ZorvelViewerPageState::requireEditAccess(bool ownLibraryAction)
{
    if (canEdit())
        return true;
    if (ownLibraryAction && m_account.account && !m_account.account->id.isEmpty()
        && m_account.account->verification == ViewerSessionVerification::verified)
        return true;
    if (isMounted()) {
        m_tab.editorMode = false;
        status(ownLibraryAction
                ? QStringLiteral("Za to dejanje se prijavi z računom, ki ga je strežnik potrdil.")
                : QStringLiteral("Skupni projekt je na voljo samo za ogled."));
        m_tab.statusIsError = true;
        rebuild();
    }
    return false;
}
