// Drawing new elements and dragging existing ones.
#include "src/editor/viewer_edit_controller.h"
#include "src/editor/viewer_document_content.h"
#include "src/editor/viewer_edit_controller_limits.h"

#include "contract/text_rules.h"

#include <algorithm>
#include <cmath>

using viewer_edit_limits::kMaxMarkerLabelLength;
using viewer_edit_limits::kMaxMarkerNoteLength;
using viewer_edit_limits::kMaxTextLength;

namespace {

// Compared with a distance in normalized coordinates, so a click without a real drag adds no line:
// (0.5, 0.5) to (0.501, 0.501) is about 0.0014 long and is dropped, while (0.5, 0.5) to (0.503,
// 0.5) is kept.
constexpr double kMinimumLineLength = 0.002;
constexpr qsizetype kMaxAreaPoints = 50;

// A displacement in normalized units, measured from where the drag began and not from the previous
// pointer position.
struct Delta
{
    double x = 0;
    double y = 0;
};

// The delta limited so that every point moved by it stays inside 0..1.
Delta deltaKeepingInside(Delta delta, const QList<NormalizedPoint> &points)
{
    // The extremes start reversed so that the first point inside 0..1 replaces them.
    double minX = 1, maxX = 0, minY = 1, maxY = 0;
    for (const NormalizedPoint &point : points) {
        minX = std::min(minX, point.x);
        maxX = std::max(maxX, point.x);
        minY = std::min(minY, point.y);
        maxY = std::max(maxY, point.y);
    }
    // Each axis is limited on its own, so a shape stopped by one edge can still slide along it.
    // With points at x 0.2 and 0.7, a delta of 0.5 becomes 0.3 and a delta of -0.4 becomes -0.2.
    return Delta { std::min(std::max(delta.x, -minX), 1 - maxX), std::min(std::max(delta.y, -minY), 1 - maxY) };
}

// Clamped again only against rounding at the edges.
NormalizedPoint moved(NormalizedPoint point, Delta delta)
{
    return NormalizedPoint { point.x + delta.x, point.y + delta.y }.clamped();
}

// Works in two ways: with `isStart` set, the chosen endpoint is placed at `point` and `delta` is
// ignored; without it, the whole line shifts by the limited delta.
MeasurementLine draggedLine(const MeasurementLine &line, const ViewerEditDragTarget &target, NormalizedPoint point,
    Delta delta, double imageWidth, double imageHeight)
{
    if (target.isStart) {
        return line.copyWithMeasurementEndpoint(
            point, *target.isStart ? MeasurementEndpoint::start : MeasurementEndpoint::end, imageWidth, imageHeight);
    }
    // The anchors take part in the limit, because they move with the line. For a line ending at x
    // 0.6 with an anchor at 0.9, a delta of 0.3 is cut to 0.1, so the anchor keeps its distance
    // from the line instead of being clamped alone.
    QList<NormalizedPoint> points { line.start, line.end };
    if (line.dimensionStartAnchor)
        points.append(*line.dimensionStartAnchor);
    if (line.dimensionEndAnchor)
        points.append(*line.dimensionEndAnchor);
    const Delta limited = deltaKeepingInside(delta, points);
    MeasurementLine::Changes changes { .start = moved(line.start, limited), .end = moved(line.end, limited) };
    if (line.dimensionStartAnchor)
        changes.dimensionStartAnchor = moved(*line.dimensionStartAnchor, limited);
    if (line.dimensionEndAnchor)
        changes.dimensionEndAnchor = moved(*line.dimensionEndAnchor, limited);
    // Both ends have left their old places, so the line gives up its ties to nodes there.
    changes.clearStartNodeId = true;
    changes.clearEndNodeId = true;
    return line.copyWith(changes);
}

// A valid vertex index moves that corner to `point`. No index, or one out of range, moves the
// whole area without changing its shape.
SketchArea draggedArea(const SketchArea &area, const std::optional<int> &vertex, NormalizedPoint point, Delta delta)
{
    QList<NormalizedPoint> points = area.points;
    if (vertex && *vertex >= 0 && *vertex < points.size()) {
        points[*vertex] = point;
    } else {
        const Delta limited = deltaKeepingInside(delta, points);
        for (NormalizedPoint &each : points)
            each = moved(each, limited);
    }
    return area.copyWith({ .points = points });
}

} // namespace

// Starts a draft of zero length, which lives outside the document until commitLineDraft; calling
// it again restarts the draft at the new point.
void ViewerEditController::beginLineDraft(NormalizedPoint point)
{
    if (m_tool != ViewerEditorTool::line || !canEditActiveLayer())
        return;
    m_draftLineStart = point.clamped();
    m_draftLineEnd = m_draftLineStart;
    notify();
}

void ViewerEditController::updateLineDraft(NormalizedPoint point)
{
    if (!m_draftLineStart)
        return;
    m_draftLineEnd = point.clamped();
    notify();
}

// Ends the draft whether or not a line results. False means there was no draft or it was too
// short.
bool ViewerEditController::commitLineDraft()
{
    const NotifyHold hold(*this);
    // Both ends are read and emptied in one step, so no return path below can leave half a draft
    // behind.
    const std::optional<NormalizedPoint> start = std::exchange(m_draftLineStart, std::nullopt);
    const std::optional<NormalizedPoint> end = std::exchange(m_draftLineEnd, std::nullopt);
    if (!start || !end || std::hypot(end->x - start->x, end->y - start->y) < kMinimumLineLength) {
        // Nothing is committed here, but the draft has disappeared, so listeners still have to be
        // told.
        notify();
        return false;
    }

    // The line starts without a measured value. It follows the layer's colour until
    // updateSelectedLine is given a colour, which turns `useLayerColor` off.
    MeasurementLine line;
    line.id = newId(u"line");
    line.start = *start;
    line.end = *end;
    line.color = SketchLineColor::amber;
    line.pattern = SketchLinePattern::solid;
    line.strokeWidth = 3;
    line.labelScale = 1;
    line.labelOffsetAlong = 0;
    line.layerId = activeLayer().id;
    line.useLayerColor = true;

    QList<MeasurementLine> lines = m_document->lines;
    lines.append(line);
    commitAfterDraftEnded(m_document->copyWith({ .lines = lines }), QStringLiteral("Dodana merilna črta"));
    // The index is taken after the commit, from the document that now holds the line: with three
    // lines before, the new one has index 3. If the commit throws, the old selection stays.
    m_selection = SketchSelection { SketchElementKind::line, int(m_document->lines.size() - 1) };
    return true;
}

// The draft is gone even when the commit fails; listeners hear of that before the error leaves.
void ViewerEditController::commitAfterDraftEnded(const MeasurementDocument &edited, const QString &label)
{
    try {
        commit(edited, label);
    } catch (...) {
        notify();
        throw;
    }
}

// Points beyond the limit are ignored without an error, and the draft already collected stays
// usable.
void ViewerEditController::addAreaPoint(NormalizedPoint point)
{
    if (m_tool != ViewerEditorTool::area || !canEditActiveLayer() || m_draftAreaPoints.size() >= kMaxAreaPoints)
        return;
    m_draftAreaPoints.append(point.clamped());
    notify();
}

bool ViewerEditController::commitArea()
{
    const NotifyHold hold(*this);
    // Unlike a line draft that is too short, an area with fewer than three points keeps its draft,
    // so more points can be added.
    if (m_draftAreaPoints.size() < 3 || !canEditActiveLayer())
        return false;

    // Building the area empties the draft, so from here on a failing commit must go through
    // commitAfterDraftEnded. The area starts without a scale or a reference line.
    const SketchArea area {
        .id = newId(u"area"),
        .label = QStringLiteral("Površina"),
        .points = std::exchange(m_draftAreaPoints, {}),
        .scaleMmPerNormalizedUnit = std::nullopt,
        .referenceLineId = std::nullopt,
        .layerId = activeLayer().id,
    };
    QList<SketchArea> areas = m_document->areas;
    areas.append(area);
    commitAfterDraftEnded(m_document->copyWith({ .areas = areas }), QStringLiteral("Dodana površina"));
    m_selection = SketchSelection { SketchElementKind::area, int(m_document->areas.size() - 1) };
    // beginDrag accepts only the select tool, so the new area can be dragged at once.
    m_tool = ViewerEditorTool::select;
    return true;
}

// Remembers the document as it was before the drag. updateDrag builds its intermediate documents
// from it, and endDrag turns the whole movement into one undo step.
bool ViewerEditController::beginDrag(const ViewerEditDragTarget &target, NormalizedPoint point)
{
    if (m_tool != ViewerEditorTool::select || !editable(target.selection))
        return false;
    if (target.selection.kind == SketchElementKind::line && m_document->lines.at(target.selection.index).isLocked)
        return false;
    // A drag that never ended is dropped with its intermediate state.
    if (m_dragOrigin)
        setWorkingDocument(m_dragOrigin);
    m_selection = target.selection;
    // Only the pointer is kept. Later intermediate documents replace `m_document` and leave this
    // one untouched.
    m_dragOrigin = m_document;
    m_dragStart = point.clamped();
    m_dragTarget = target;
    notify();
    return true;
}

// Each call starts again from the origin, not from the last intermediate document. For a start at
// x 0.4, a pointer at 0.6 and then 0.5 gives 0.2 and then 0.1, so rounding does not build up and a
// shape held at an edge follows the pointer back.
void ViewerEditController::updateDrag(NormalizedPoint point)
{
    if (!m_dragOrigin)
        return;
    const NormalizedPoint clampedPoint = point.clamped();
    // `m_dragStart` and `m_dragTarget` are read without a check because beginDrag sets them
    // together with `m_dragOrigin`.
    const Delta delta { clampedPoint.x - m_dragStart->x, clampedPoint.y - m_dragStart->y };
    const MeasurementDocument &origin = *m_dragOrigin;
    const SketchSelection dragged = m_dragTarget->selection;
    const int index = dragged.index;

    MeasurementDocument::Changes changes;
    switch (dragged.kind) {
    case SketchElementKind::line: {
        if (index < 0 || index >= origin.lines.size())
            return;
        // While a corrected photo is pending, its size replaces that of the loaded image, since
        // the endpoint calculation has to fit the photo the document now belongs to.
        const bool photoPending = m_nextPhoto != nullptr;
        const double width = photoPending ? double(m_nextPhoto->capture.capture.imageWidth) : m_imageWidth;
        const double height = photoPending ? double(m_nextPhoto->capture.capture.imageHeight) : m_imageHeight;
        QList<MeasurementLine> lines = origin.lines;
        lines[index] = draggedLine(lines.at(index), *m_dragTarget, clampedPoint, delta, width, height);
        changes.lines = lines;
        break;
    }
    case SketchElementKind::area: {
        if (index < 0 || index >= origin.areas.size())
            return;
        QList<SketchArea> areas = origin.areas;
        areas[index] = draggedArea(areas.at(index), m_dragTarget->vertex, clampedPoint, delta);
        changes.areas = areas;
        break;
    }
    case SketchElementKind::text: {
        if (index < 0 || index >= origin.textNotes.size())
            return;
        QList<SketchTextNote> notes = origin.textNotes;
        // The delta is not limited beforehand for a single position, so the clamp in moved does
        // the work: 0.9 plus 0.3 ends at 1.
        notes[index] = notes.at(index).copyWith({ .position = moved(notes.at(index).position, delta) });
        changes.textNotes = notes;
        break;
    }
    case SketchElementKind::marker: {
        if (index < 0 || index >= origin.markers.size())
            return;
        QList<SketchMarker> markers = origin.markers;
        markers[index] = markers.at(index).copyWith({ .position = moved(markers.at(index).position, delta) });
        changes.markers = markers;
        break;
    }
    }
    // An intermediate document is neither validated nor given a new revision or undo step. That
    // waits for endDrag.
    setWorkingDocument(std::make_shared<const MeasurementDocument>(origin.copyWith(changes)));
    notify();
}

// Does nothing without a running drag, so commit, undo and redo can call it unconditionally.
void ViewerEditController::endDrag()
{
    if (!m_dragOrigin)
        return;
    const std::shared_ptr<const MeasurementDocument> origin = m_dragOrigin;
    // Equal pointers mean that the document was never replaced, which spares the comparison. An
    // element dragged away and back has the same content and leaves no undo step.
    const bool sameContent = origin == m_document || viewerSameSavedContent(*origin, *m_document);
    clearDrag();
    if (sameContent) {
        notify();
        return;
    }

    QString label = QStringLiteral("Premaknjen element");
    if (m_selection) {
        switch (m_selection->kind) {
        case SketchElementKind::line:
            label = QStringLiteral("Premaknjena merilna črta");
            break;
        case SketchElementKind::area:
            label = QStringLiteral("Urejena geometrija površine");
            break;
        case SketchElementKind::text:
            label = QStringLiteral("Premaknjen zapis");
            break;
        case SketchElementKind::marker:
            label = QStringLiteral("Premaknjena oznaka");
            break;
        }
    }
    try {
        // Calls recordCommit directly, because commit would compare the moved document with itself
        // and see no change. Passing the origin makes undo return to the state before the drag.
        recordCommit(origin, *m_document, label);
    } catch (...) {
        // No unvalidated document stays in place: the drag is undone as if cancelled.
        setWorkingDocument(origin);
        notify();
        throw;
    }
}

// Restores the origin without an undo step; the selection made by beginDrag stays.
void ViewerEditController::cancelDrag()
{
    if (!m_dragOrigin)
        return;
    setWorkingDocument(m_dragOrigin);
    clearDrag();
    notify();
}

void ViewerEditController::addMarker(
    NormalizedPoint point, SketchMarkerKind kind, const QString &label, const QString &note, SketchMarkerSymbol symbol)
{
    const NotifyHold hold(*this);
    const QString trimmedNote = trimmedText(note);
    // Photo links cannot be created here, and a note symbol needs text that is more than
    // whitespace. An empty label is accepted.
    if (!canEditActiveLayer() || symbol == SketchMarkerSymbol::photoLink
        || (symbol == SketchMarkerSymbol::note && trimmedNote.isEmpty()))
        return;

    // Texts are trimmed before they are cut, so leading spaces do not use up the allowed length.
    const SketchMarker marker {
        .id = newId(u"marker"),
        .position = point.clamped(),
        .label = trimmedText(label).left(kMaxMarkerLabelLength),
        .note = trimmedNote.left(kMaxMarkerNoteLength),
        .kind = kind,
        .symbol = symbol,
        .targetCaptureId = std::nullopt,
        .layerId = activeLayer().id,
    };
    QList<SketchMarker> markers = m_document->markers;
    markers.append(marker);
    commit(m_document->copyWith({ .markers = markers }), QStringLiteral("Dodana oznaka"));
    // Selection and tool change only after the commit, so if it throws, both stay as they were.
    m_selection = SketchSelection { SketchElementKind::marker, int(m_document->markers.size() - 1) };
    m_tool = ViewerEditorTool::select;
}

void ViewerEditController::addText(NormalizedPoint point, const QString &text)
{
    const NotifyHold hold(*this);
    const QString trimmed = trimmedText(text);
    // Whitespace alone counts as no text and adds nothing.
    if (!canEditActiveLayer() || trimmed.isEmpty())
        return;

    const SketchTextNote note {
        .id = newId(u"text"),
        .position = point.clamped(),
        .text = trimmed.left(kMaxTextLength),
        .layerId = activeLayer().id,
    };
    QList<SketchTextNote> notes = m_document->textNotes;
    notes.append(note);
    commit(m_document->copyWith({ .textNotes = notes }), QStringLiteral("Dodan zapis"));
    m_selection = SketchSelection { SketchElementKind::text, int(m_document->textNotes.size() - 1) };
    m_tool = ViewerEditorTool::select;
}
