// Layer edits and the results of the perspective editor.
#include "src/editor/viewer_edit_controller.h"

#include "contract/model_errors.h"
#include "contract/text_rules.h"

#include <cmath>

namespace {

constexpr qsizetype kMaxLayers = 32;
constexpr qsizetype kMaxLayerNameLength = 40;
constexpr double kMinLayerOpacity = 0.15;
// Measured against the sum from endpointShift; smaller differences count as rounding and not as a
// movement.
constexpr double kMinimumAlignmentShift = 0.0000001;

// Layer names clash as the document validation sees them: trimmed, ignoring case.
QString layerNameKey(QStringView name)
{
    return trimmedText(name).toLower();
}

// Moves the elements of one layer to another and leaves their order unchanged. It works on a copy
// of the list.
template <typename Element>
QList<Element> movedToLayer(QList<Element> elements, const QString &fromLayerId, const QString &toLayerId)
{
    for (Element &element : elements) {
        if (element.layerId == fromLayerId)
            element = element.copyWith({ .layerId = toLayerId });
    }
    return elements;
}

double endpointShift(const MeasurementLine &from, const MeasurementLine &to)
{
    return std::fabs(to.start.x - from.start.x) + std::fabs(to.start.y - from.start.y)
        + std::fabs(to.end.x - from.end.x) + std::fabs(to.end.y - from.end.y);
}

} // namespace

// The active layer is part of the document, so switching it is a commit with its own undo step.
void ViewerEditController::setActiveLayer(const QString &layerId)
{
    if (!m_document->layerById(layerId) || activeLayer().id == layerId)
        return;
    commit(m_document->copyWith({ .activeLayerId = layerId }), QStringLiteral("Spremenjen aktivni sloj"));
}

// Returns false and leaves the document alone when the name, the opacity or the number of layers
// is out of bounds, or when the name is already taken.
bool ViewerEditController::createLayer(const QString &name, SketchLineColor color, double opacity)
{
    const QString trimmed = trimmedText(name);
    if (trimmed.isEmpty() || trimmed.size() > kMaxLayerNameLength || m_document->layers.size() >= kMaxLayers)
        return false;
    // The finiteness test is needed because NaN compares false with both bounds and would
    // otherwise pass.
    if (!std::isfinite(opacity) || opacity < kMinLayerOpacity || opacity > 1)
        return false;
    const QString key = layerNameKey(trimmed);
    for (const SketchLayer &layer : m_document->layers) {
        if (layerNameKey(layer.name) == key)
            return false;
    }

    const SketchLayer layer {
        .id = newId(u"layer"),
        .name = trimmed,
        .color = color,
        .customColorHex = std::nullopt,
        .isVisible = true,
        .isLocked = false,
        .opacity = opacity,
    };
    QList<SketchLayer> layers = m_document->layers;
    layers.append(layer);
    // The new layer becomes active in the same commit, so one undo removes it and restores the
    // previous active layer.
    commit(
        m_document->copyWith({ .layers = layers, .activeLayerId = layer.id }), QStringLiteral("Dodan sloj ") + trimmed);
    return true;
}

// Deletes the layer but not its elements, which move to the first remaining layer. The last layer
// cannot be deleted.
bool ViewerEditController::deleteLayer(const QString &layerId)
{
    const NotifyHold hold(*this);
    const MeasurementDocument &document = *m_document;
    if (document.layers.size() <= 1 || !document.layerById(layerId))
        return false;

    QList<SketchLayer> layers = document.layers;
    layers.removeIf([&layerId](const SketchLayer &layer) { return layer.id == layerId; });
    // Taken after the removal, so it cannot be the deleted layer. From layers A, B and C, deleting
    // A gives B and deleting C gives A.
    const QString fallbackId = layers.first().id;
    const QString activeLayerId = document.activeLayer().id == layerId ? fallbackId : document.activeLayerId;

    // The elements, the layer list and the active layer change together, so no committed document
    // refers to a layer that is gone, and one undo restores them all.
    commit(document.copyWith({
               .lines = movedToLayer(document.lines, layerId, fallbackId),
               .textNotes = movedToLayer(document.textNotes, layerId, fallbackId),
               .markers = movedToLayer(document.markers, layerId, fallbackId),
               .areas = movedToLayer(document.areas, layerId, fallbackId),
               .layers = layers,
               .activeLayerId = activeLayerId,
           }),
        QStringLiteral("Izbrisan sloj"));
    m_selection.reset();
    return true;
}

void ViewerEditController::updateLayer(const QString &layerId, const SketchLayer::Changes &changes)
{
    const NotifyHold hold(*this);
    QList<SketchLayer> layers = m_document->layers;
    const auto layer = std::find_if(
        layers.begin(), layers.end(), [&layerId](const SketchLayer &each) { return each.id == layerId; });
    if (layer == layers.end())
        return;

    // A copy, since `changes` is const. The name is trimmed as in createLayer.
    SketchLayer::Changes trimmedChanges = changes;
    if (trimmedChanges.name)
        trimmedChanges.name = trimmedText(*trimmedChanges.name);
    *layer = layer->copyWith(trimmedChanges);
    commit(m_document->copyWith({ .layers = layers }), QStringLiteral("Urejen sloj"));
    // The edit may have hidden the layer that holds the selected element.
    clearSelectionUnlessVisible();
}

// Sets layers to the given visibility in one undo step. Layers absent from the map keep theirs,
// and ids in the map without a layer are ignored.
bool ViewerEditController::restoreLayerVisibility(const QHash<QString, bool> &visibleByLayerId)
{
    const NotifyHold hold(*this);
    QList<SketchLayer> layers = m_document->layers;
    bool changed = false;
    for (SketchLayer &layer : layers) {
        const auto flag = visibleByLayerId.constFind(layer.id);
        if (flag == visibleByLayerId.cend() || *flag == layer.isVisible)
            continue;
        layer = layer.copyWith({ .isVisible = *flag });
        changed = true;
    }
    // Without a difference the selection is not touched either.
    if (!changed)
        return false;
    commit(m_document->copyWith({ .layers = layers }), QStringLiteral("Obnovljena vidnost slojev"));
    clearSelectionUnlessVisible();
    return true;
}

// Replaces the document and the photo as one step: the undo snapshot holds both, so positions and
// image go back together.
void ViewerEditController::applyPhotoCorrection(
    const MeasurementDocument &correctedDocument, const QByteArray &photoBytesBefore, ViewerPhotoEdit photo)
{
    const NotifyHold hold(*this);
    const QString &captureId = m_document->captureId;
    // Both parts are checked before anything changes, since either could come from another photo.
    if (correctedDocument.captureId != captureId || photo.capture.capture.id != captureId)
        throw FormatException(QStringLiteral("Popravek ne pripada izbrani fotografiji."));
    correctedDocument.validate();
    // The corrected document may be the working one, which ending a drag replaces.
    const std::shared_ptr<const MeasurementDocument> keptAlive = m_document;
    endDrag();
    // Filled only once, so a second correction does not overwrite the bytes from before the first.
    if (!m_uncorrectedPhotoBytes)
        m_uncorrectedPhotoBytes = photoBytesBefore;
    // Bypasses commit, which cannot carry a photo and would drop the step if the document content
    // were unchanged.
    recordCommit(m_document, correctedDocument, QStringLiteral("Popravljena perspektiva fotografije"),
        std::make_shared<const ViewerPhotoEdit>(std::move(photo)), true);
    clearSelectionUnlessVisible();
}

// Takes only the endpoints of eligible lines from the aligned document; everything else in it is
// ignored. False means that no line moved.
bool ViewerEditController::applyDimensionAlignment(
    const MeasurementDocument &alignedDocument, const QSet<QString> &hiddenLineIds)
{
    const MeasurementDocument &document = *m_document;
    if (alignedDocument.captureId != document.captureId)
        throw FormatException(QStringLiteral("Poravnava ne pripada izbrani fotografiji."));
    alignedDocument.validate();

    // Lines are matched by id, because the aligned document need not list them in the same order.
    QHash<QString, qsizetype> alignedIndexById;
    for (qsizetype i = 0; i < alignedDocument.lines.size(); ++i)
        alignedIndexById.insert(alignedDocument.lines.at(i).id, i);
    // -1 when no line is selected; otherwise only the selected line may change.
    const qsizetype selectedIndex = selectedLine() ? m_selection->index : -1;

    // A line without a node at an end is not held there. One locked node is enough to exclude the
    // whole line.
    const auto lockedNode = [&document](const std::optional<QString> &nodeId) {
        return nodeId && document.lockedNodeIds.contains(*nodeId);
    };

    QList<MeasurementLine> lines = document.lines;
    QSet<QString> changedLineIds;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Refers to the document's list and not to the copy, which is modified below.
        const MeasurementLine &line = document.lines.at(i);
        const auto aligned = alignedIndexById.constFind(line.id);
        const bool eligible = aligned != alignedIndexById.cend() && !hiddenLineIds.contains(line.id)
            && (selectedIndex < 0 || selectedIndex == i) && !line.isLocked && line.isVisible
            && document.isLayerVisible(line.layerId) && !document.isLayerLocked(line.layerId)
            && !lockedNode(line.startNodeId) && !lockedNode(line.endNodeId);
        if (!eligible)
            continue;
        const MeasurementLine &alignedLine = alignedDocument.lines.at(*aligned);
        if (endpointShift(line, alignedLine) < kMinimumAlignmentShift)
            continue;
        changedLineIds.insert(line.id);
        // The new endpoints no longer fit the old anchors and nodes, so those ties are dropped.
        // The measured value is not among the changes and stays.
        lines[i] = line.copyWith({
            .start = alignedLine.start,
            .end = alignedLine.end,
            .isOrthogonalDimension = false,
            .clearDimensionAnchors = true,
            .clearStartNodeId = true,
            .clearEndNodeId = true,
        });
    }
    if (changedLineIds.isEmpty())
        return false;

    // An area calibrated from a moved line loses its scale in the same commit, since that line's
    // normalized length may have changed.
    commit(document.copyWith({
               .lines = lines,
               .areas = areasWithoutCalibrationFrom(document.areas, changedLineIds),
           }),
        QStringLiteral("Kotirne črte poravnane z robom fotografije"));
    return true;
}
