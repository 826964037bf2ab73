// Construction, queries, selection, tools and the saved state of the edit controller.
#include "src/editor/viewer_edit_controller.h"

#include "contract/model_errors.h"
#include "src/editor/viewer_document_content.h"

#include <QRandomGenerator>

// The saved document starts as the same object as the working one, so a new controller is not
// dirty. This relies on m_document being declared before m_savedDocument. An empty clock is
// replaced here because now() calls it without a test.
ViewerEditController::ViewerEditController(
    MeasurementDocument document, double imageWidth, double imageHeight, Clock clock, QObject *parent)
    : QObject(parent)
    , m_document(std::make_shared<const MeasurementDocument>(std::move(document)))
    , m_imageWidth(imageWidth)
    , m_imageHeight(imageHeight)
    , m_savedDocument(m_document)
    , m_clock(clock ? std::move(clock) : Clock(&Timestamp::now))
{
    // Runs on the member because the parameter has been moved from. A throw here means no
    // controller is created.
    m_document->validate();
}

ViewerEditController::~ViewerEditController() = default;

// Builds a reversed copy on every call, while changeLog() hands out the stored list itself.
QList<ViewerEditChange> ViewerEditController::changes() const
{
    QList<ViewerEditChange> newestFirst;
    newestFirst.reserve(m_changeLog.size());
    for (auto it = m_changeLog.crbegin(); it != m_changeLog.crend(); ++it)
        newestFirst.append(*it);
    return newestFirst;
}

bool ViewerEditController::isDirty() const
{
    // No pending photo gives an empty optional, which differs from any saved hash. A pending photo
    // is thus dirty until its own hash is recorded, and so is having none after one was saved.
    const std::optional<QString> photoSha256
        = m_nextPhoto ? std::optional<QString>(m_nextPhoto->capture.sha256) : std::nullopt;
    return !matchesSaved() || photoSha256 != m_savedPhotoSha256;
}

std::optional<MeasurementLine> ViewerEditController::selectedLine() const
{
    // The index can outlive the document it was chosen in, so it is checked against the current
    // one. The result is a copy and survives later changes; the three getters below work the same
    // way.
    if (!m_selection || m_selection->kind != SketchElementKind::line || !valid(*m_selection))
        return std::nullopt;
    return m_document->lines.at(m_selection->index);
}

std::optional<SketchArea> ViewerEditController::selectedArea() const
{
    if (!m_selection || m_selection->kind != SketchElementKind::area || !valid(*m_selection))
        return std::nullopt;
    return m_document->areas.at(m_selection->index);
}

std::optional<SketchTextNote> ViewerEditController::selectedText() const
{
    if (!m_selection || m_selection->kind != SketchElementKind::text || !valid(*m_selection))
        return std::nullopt;
    return m_document->textNotes.at(m_selection->index);
}

std::optional<SketchMarker> ViewerEditController::selectedMarker() const
{
    if (!m_selection || m_selection->kind != SketchElementKind::marker || !valid(*m_selection))
        return std::nullopt;
    return m_document->markers.at(m_selection->index);
}

SketchLayer ViewerEditController::activeLayer() const
{
    return m_document->activeLayer();
}

bool ViewerEditController::canEditActiveLayer() const
{
    const SketchLayer layer = activeLayer();
    return layer.isVisible && !layer.isLocked;
}

// The revision would make a value changed and then changed back look different, so it is left out.
// ordered_json keeps the order in which toJson adds its keys, which keeps the text comparable.
std::string ViewerEditController::contentSignature(const MeasurementDocument &document)
{
    nlohmann::ordered_json json = document.toJson();
    json.erase("revision");
    json.erase("updatedAt");
    return json.dump();
}

bool ViewerEditController::matchesSaved() const
{
    // An empty optional means not yet compared. The pointer test settles the common case of one
    // shared object before any content is looked at.
    if (!m_matchesSaved)
        m_matchesSaved = m_document == m_savedDocument || viewerSameSavedContent(*m_document, *m_savedDocument);
    return *m_matchesSaved;
}

// Replacing m_document without dropping the cached comparison would leave isDirty with an outdated
// answer. Selection and notification are left to the caller.
void ViewerEditController::setWorkingDocument(std::shared_ptr<const MeasurementDocument> document)
{
    m_document = std::move(document);
    m_matchesSaved.reset();
}

void ViewerEditController::select(std::optional<SketchSelection> selection)
{
    // An empty selection skips this test, which is how a selection is cleared.
    if (selection && !visible(selection))
        return;
    if (sameSelection(selection, m_selection))
        return;
    m_selection = selection;
    notify();
}

void ViewerEditController::setTool(ViewerEditorTool tool)
{
    if (tool == m_tool)
        return;
    m_tool = tool;
    // Dropped for the line tool as well: the early return means the previous tool was another one.
    // Area points survive only a switch to the area tool.
    m_draftLineStart.reset();
    m_draftLineEnd.reset();
    if (tool != ViewerEditorTool::area)
        m_draftAreaPoints.clear();
    if (tool != ViewerEditorTool::select)
        m_selection.reset();
    // A drag cut short by a tool change leaves no uncommitted document behind.
    if (m_dragOrigin)
        setWorkingDocument(m_dragOrigin);
    // Has to follow the restore above, which still reads m_dragOrigin.
    clearDrag();
    notify();
}

void ViewerEditController::cancelDraft()
{
    if (!m_draftLineStart && m_draftAreaPoints.isEmpty())
        return;
    m_draftLineStart.reset();
    m_draftLineEnd.reset();
    m_draftAreaPoints.clear();
    notify();
}

void ViewerEditController::markSnapshotSaved(const MeasurementDocument &document, std::optional<QString> photoSha256)
{
    // Checked before anything is assigned, so a refused document leaves the saved state as it was.
    if (document.captureId != m_document->captureId)
        throw FormatException(QStringLiteral("Shranjeni dokument ne pripada fotografiji."));
    // Passing the working document itself shares the object, so the next comparison ends at the
    // pointer test. If edits were made while an older document was being written, that older one
    // becomes the saved state and the controller stays dirty.
    m_savedDocument = &document == m_document.get() ? m_document : std::make_shared<const MeasurementDocument>(document);
    m_matchesSaved.reset();
    m_savedPhotoSha256 = std::move(photoSha256);
    notify();
}

bool ViewerEditController::valid(const SketchSelection &selection) const
{
    // Stays 0 for a kind not listed below, so such a selection is invalid. Index 0 in an empty
    // list also fails, as 0 < 0 is false.
    qsizetype count = 0;
    switch (selection.kind) {
    case SketchElementKind::line:
        count = m_document->lines.size();
        break;
    case SketchElementKind::area:
        count = m_document->areas.size();
        break;
    case SketchElementKind::text:
        count = m_document->textNotes.size();
        break;
    case SketchElementKind::marker:
        count = m_document->markers.size();
        break;
    }
    return selection.index >= 0 && selection.index < count;
}

std::optional<QString> ViewerEditController::layerFor(const SketchSelection &selection) const
{
    // Guards the lookups below, which need an index within range.
    if (!valid(selection))
        return std::nullopt;
    switch (selection.kind) {
    case SketchElementKind::line:
        return m_document->lines.at(selection.index).layerId;
    case SketchElementKind::area:
        return m_document->areas.at(selection.index).layerId;
    case SketchElementKind::text:
        return m_document->textNotes.at(selection.index).layerId;
    case SketchElementKind::marker:
        return m_document->markers.at(selection.index).layerId;
    }
    return std::nullopt;
}

bool ViewerEditController::visible(const std::optional<SketchSelection> &selection) const
{
    if (!selection)
        return false;
    const std::optional<QString> layerId = layerFor(*selection);
    if (!layerId || !m_document->isLayerVisible(*layerId))
        return false;
    // Lines have a visibility of their own besides their layer's. The index is in range here
    // because layerFor has returned a value.
    return selection->kind != SketchElementKind::line || m_document->lines.at(selection->index).isVisible;
}

// Adds the layer's lock to the conditions of visible(). A line's own isLocked is not looked at
// here.
bool ViewerEditController::editable(const SketchSelection &selection) const
{
    const std::optional<QString> layerId = layerFor(selection);
    if (!layerId || !m_document->isLayerVisible(*layerId) || m_document->isLayerLocked(*layerId))
        return false;
    return selection.kind != SketchElementKind::line || m_document->lines.at(selection.index).isVisible;
}

bool ViewerEditController::sameSelection(
    const std::optional<SketchSelection> &a, const std::optional<SketchSelection> &b)
{
    return a == b;
}

// Callers must test whether a value is present, not the number itself, since 0 is the first
// element.
std::optional<int> ViewerEditController::editableSelectionIndex(SketchElementKind kind) const
{
    if (!m_selection || m_selection->kind != kind || !editable(*m_selection))
        return std::nullopt;
    return m_selection->index;
}

void ViewerEditController::clearSelectionUnlessVisible()
{
    // Covers an index that has fallen out of range as well as a hidden element. It does not
    // notify, so the caller has to.
    if (m_selection && !visible(m_selection))
        m_selection.reset();
}

// Forgets the drag without touching the working document; a caller that wants the old one back
// must restore it first.
void ViewerEditController::clearDrag()
{
    m_dragOrigin.reset();
    m_dragStart.reset();
    m_dragTarget.reset();
}

QString ViewerEditController::newId(QStringView prefix) const
{
    // Gives 0 to 2147483646. Prefix "line" at microsecond 1700000000000000 with 42 drawn becomes
    // "line-1700000000000000-42", and the random part tells apart ids made at the same clock
    // reading.
    const quint32 random = QRandomGenerator::system()->bounded(2147483647U);
    return prefix.toString() + u'-' + QString::number(now().microsecondsSinceEpoch()) + u'-' + QString::number(random);
}
