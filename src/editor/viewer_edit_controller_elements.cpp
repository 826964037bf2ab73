// Edits of the selected element: its values, its layer, its removal.
#include "src/editor/viewer_edit_controller.h"
#include "src/editor/viewer_edit_controller_limits.h"

#include "contract/model_errors.h"
#include "contract/text_rules.h"

using viewer_edit_limits::kMaxMarkerLabelLength;
using viewer_edit_limits::kMaxMarkerNoteLength;
using viewer_edit_limits::kMaxTextLength;

namespace {

// Applies to each line's own history; the oldest entries go first.
constexpr qsizetype kMaxAuditEntries = 100;
constexpr qsizetype kMaxAreaLabelLength = 80;

} // namespace

// Clears the calibration of areas that refer to one of the given lines, because a scale taken from
// a removed or moved line no longer holds. The list is a copy: the caller has to put the result
// into the same commit as the line change.
QList<SketchArea> ViewerEditController::areasWithoutCalibrationFrom(
    QList<SketchArea> areas, const QSet<QString> &lineIds)
{
    for (SketchArea &area : areas) {
        if (area.referenceLineId && lineIds.contains(*area.referenceLineId))
            area = area.copyWith({ .clearCalibration = true });
    }
    return areas;
}

// Applies the given values to the selected line. False means that no editable line is selected,
// the combination was refused, or nothing changed.
bool ViewerEditController::updateSelectedLine(const LineChanges &changes)
{
    const std::optional<int> index = editableSelectionIndex(SketchElementKind::line);
    if (!index)
        return false;
    const MeasurementLine &line = m_document->lines.at(*index);

    // The current value given again (the inspector's unit choice) is not a new value.
    const bool valueChanges
        = !changes.clearMeasurement && changes.valueMm && !(line.valueMm && *line.valueMm == *changes.valueMm);

    // Left empty unless a new positive value arrives, so a change of colour or unit alone adds no
    // audit entry.
    std::optional<QList<MeasurementAuditEntry>> history;
    if (valueChanges && *changes.valueMm > 0) {
        MeasurementAuditEntry entry;
        entry.occurredAt = now();
        // A first value is logged as assigned, a later one as changed. The previous value, unit
        // and source go into the same entry, before the line is edited.
        entry.action = line.valueMm ? MeasurementAuditAction::changed : MeasurementAuditAction::assigned;
        entry.valueMm = *changes.valueMm;
        // The unit falls back from the requested one to the line's own and then to millimetres. It
        // affects display only; the value itself is in millimetres.
        entry.displayUnit = changes.displayUnit.value_or(line.displayUnit.value_or(MeasurementUnit::millimeter));
        entry.source = MeasurementSource::manual;
        entry.inputLabel = QStringLiteral("Zorvel Viewer");
        entry.previousValueMm = line.valueMm;
        entry.previousDisplayUnit = line.displayUnit;
        entry.previousSource = line.source;
        history = line.history;
        history->append(entry);
        // With 100 entries present, the new one makes 101 and one is removed from the front.
        if (history->size() > kMaxAuditEntries)
            history->remove(0, history->size() - kMaxAuditEntries);
    }

    // A repeated value is passed on as no value: for a line of 1200 mm given 1200 again with
    // another unit, only the unit changes, and the source and laser reference stay. A really new
    // value marks the line as manual and drops its laser reference. Choosing a colour also stops
    // the line from following its layer.
    MeasurementLine::Changes lineChanges {
        .valueMm = valueChanges ? changes.valueMm : std::nullopt,
        .displayUnit = changes.displayUnit,
        .source = valueChanges ? std::optional(MeasurementSource::manual) : std::nullopt,
        .history = history,
        .color = changes.color,
        .pattern = changes.pattern,
        .strokeWidth = changes.strokeWidth,
        .isLocked = changes.isLocked,
        .useLayerColor = changes.color ? std::optional(false) : std::nullopt,
        .isApproximate = changes.isApproximate,
        .clearMeasurement = changes.clearMeasurement,
        .clearLaserReference = valueChanges,
    };
    // Declared outside the block so that only copyWith is covered by the catch. Errors from the
    // commit below still reach the caller.
    MeasurementLine edited;
    try {
        edited = line.copyWith(lineChanges);
    } catch (const ArgumentError &) {
        // Only part of a measurement (a unit for a line without a value): refused.
        return false;
    }

    QList<MeasurementLine> lines = m_document->lines;
    lines[*index] = edited;
    return commit(m_document->copyWith({ .lines = lines }), QStringLiteral("Urejena merilna črta"));
}

// A label that is empty after trimming is ignored, so the area keeps its old one.
void ViewerEditController::updateSelectedArea(const QString &label)
{
    const std::optional<int> index = editableSelectionIndex(SketchElementKind::area);
    const QString trimmed = trimmedText(label);
    if (!index || trimmed.isEmpty())
        return;
    QList<SketchArea> areas = m_document->areas;
    areas[*index] = areas.at(*index).copyWith({ .label = trimmed.left(kMaxAreaLabelLength) });
    commit(m_document->copyWith({ .areas = areas }), QStringLiteral("Urejena površina"));
}

void ViewerEditController::updateSelectedText(const QString &text)
{
    const std::optional<int> index = editableSelectionIndex(SketchElementKind::text);
    const QString trimmed = trimmedText(text);
    // Clearing the text does not delete the note; that takes removeSelected.
    if (!index || trimmed.isEmpty())
        return;
    QList<SketchTextNote> notes = m_document->textNotes;
    notes[*index] = notes.at(*index).copyWith({ .text = trimmed.left(kMaxTextLength) });
    commit(m_document->copyWith({ .textNotes = notes }), QStringLiteral("Urejen zapis"));
}

void ViewerEditController::updateSelectedMarker(
    SketchMarkerKind kind, const QString &label, const QString &note, SketchMarkerSymbol symbol)
{
    const std::optional<int> index = editableSelectionIndex(SketchElementKind::marker);
    const QString trimmedNote = trimmedText(note);
    // The same refusals as in addMarker, so an edit cannot produce a marker that could not have
    // been added.
    if (!index || symbol == SketchMarkerSymbol::photoLink
        || (symbol == SketchMarkerSymbol::note && trimmedNote.isEmpty()))
        return;
    QList<SketchMarker> markers = m_document->markers;
    markers[*index] = markers.at(*index).copyWith({
        .label = trimmedText(label).left(kMaxMarkerLabelLength),
        .note = trimmedNote.left(kMaxMarkerNoteLength),
        .kind = kind,
        .symbol = symbol,
    });
    commit(m_document->copyWith({ .markers = markers }), QStringLiteral("Urejena oznaka"));
}

// Both layers count: the element must be editable where it is, and the target layer must be
// visible and unlocked, or the element would move out of reach.
void ViewerEditController::setSelectedLayer(const QString &layerId)
{
    if (!m_selection || !editable(*m_selection))
        return;
    const SketchLayer *layer = m_document->layerById(layerId);
    if (!layer || !layer->isVisible || layer->isLocked)
        return;

    // The lambda below takes each list by value and edits its own copy, so the lists in the shared
    // document stay as they are. It is generic because the four lists hold different element
    // types.
    const int index = m_selection->index;
    // The list with the selected element on the new layer.
    const auto moved = [index, &layerId](auto elements) {
        elements[index] = elements.at(index).copyWith({ .layerId = layerId });
        return elements;
    };
    MeasurementDocument::Changes changes;
    QString label;
    switch (m_selection->kind) {
    case SketchElementKind::line:
        changes.lines = moved(m_document->lines);
        label = QStringLiteral("Črta prestavljena na sloj");
        break;
    case SketchElementKind::area:
        changes.areas = moved(m_document->areas);
        label = QStringLiteral("Površina prestavljena na sloj");
        break;
    case SketchElementKind::text:
        changes.textNotes = moved(m_document->textNotes);
        label = QStringLiteral("Zapis prestavljen na sloj");
        break;
    case SketchElementKind::marker:
        changes.markers = moved(m_document->markers);
        label = QStringLiteral("Oznaka prestavljena na sloj");
        break;
    }
    // The element keeps its place in its list, so the selection index still fits and is not reset.
    commit(m_document->copyWith(changes), label);
}

// Deletes the selected element in one commit. False means that nothing was selected or the element
// is not editable.
bool ViewerEditController::removeSelected()
{
    const NotifyHold hold(*this);
    if (!m_selection || !editable(*m_selection))
        return false;

    const int index = m_selection->index;
    MeasurementDocument::Changes changes;
    QString label;
    switch (m_selection->kind) {
    case SketchElementKind::line: {
        QList<MeasurementLine> lines = m_document->lines;
        // The id is saved while the line is being taken out, because areas refer to their line by
        // id and not by index.
        const QString lineId = lines.takeAt(index).id;
        changes.lines = lines;
        // Areas calibrated from this line lose their scale in the same commit, so a single undo
        // brings back both the line and the calibration.
        changes.areas = areasWithoutCalibrationFrom(m_document->areas, { lineId });
        label = QStringLiteral("Izbrisana merilna črta");
        break;
    }
    case SketchElementKind::area: {
        QList<SketchArea> areas = m_document->areas;
        areas.removeAt(index);
        changes.areas = areas;
        label = QStringLiteral("Izbrisana površina");
        break;
    }
    case SketchElementKind::text: {
        QList<SketchTextNote> notes = m_document->textNotes;
        notes.removeAt(index);
        changes.textNotes = notes;
        label = QStringLiteral("Izbrisan zapis");
        break;
    }
    case SketchElementKind::marker: {
        QList<SketchMarker> markers = m_document->markers;
        markers.removeAt(index);
        changes.markers = markers;
        label = QStringLiteral("Izbrisana oznaka");
        break;
    }
    }
    commit(m_document->copyWith(changes), label);
    // The old index would now name the following element or lie past the end. The reset comes
    // after the commit, so a failed removal keeps the selection.
    m_selection.reset();
    return true;
}
