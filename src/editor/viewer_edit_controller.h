#pragma once

#include "contract/enum_names.h"
#include "contract/measurement_document.h"
#include "contract/sketch_selection.h"
#include "contract/timestamp.h"
#include "src/editor/viewer_edit_drag_target.h"
#include "src/package/viewer_photo_edit.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

// The tools of the editor, in toolbar order.
enum class ViewerEditorTool { pan, select, line, area, text, marker };
template <> struct EnumNames<ViewerEditorTool>
{
    static constexpr std::array<std::string_view, 6> names { "pan", "select", "line", "area", "text", "marker" };
};

// One step of the change log: what was done, when, and the document revision after it.
struct ViewerEditChange
{
    QString label;
    Timestamp time;
    qint64 revision = 0;

    friend bool operator==(const ViewerEditChange &, const ViewerEditChange &) = default;
};

// The editing state of one capture's measurement document: the working document, tool, selection,
// drafts, the drag in progress, undo and redo of whole documents, the change log and the saved state.
//
// Every change of content makes a new validated document with the revision raised by one and the
// time of change, through one commit path that records the previous document for undo. An edit whose
// result has the content of the working document (a value given again) commits nothing: no undo
// step, no revision, no notification. Documents are immutable and shared with the history. Refused
// operations (wrong tool, hidden or locked layer, missing or foreign selection, a limit reached)
// change nothing and do not notify; a commit whose document fails validation throws the
// validation's FormatException and changes nothing.
//
// `changed` is emitted once at the end of every operation that changed the state, after the whole
// new state is in place: operations that set the selection or tool after their commit (new
// elements, removeSelected, deleteLayer, updateLayer, restoreLayerVisibility, applyPhotoCorrection)
// do so before that one emission.
//
// A drag in progress ends as its release would (committed when it moved something) before any
// commit, undo or redo, so later drag updates cannot overwrite the command and every new content
// has a new revision. A tool change cancels it. UI thread only.
class ViewerEditController : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<Timestamp()>;

    // Named arguments of updateSelectedLine: an unset optional leaves that value alone.
    struct LineChanges
    {
        std::optional<double> valueMm;
        std::optional<MeasurementUnit> displayUnit;
        std::optional<bool> isApproximate;
        std::optional<SketchLineColor> color;
        std::optional<SketchLinePattern> pattern;
        std::optional<double> strokeWidth;
        std::optional<bool> isLocked;
        bool clearMeasurement = false;
    };

    // Throws the document's FormatException when it is invalid. The clock gives the time of every
    // change and of new ids; it defaults to Timestamp::now.
    ViewerEditController(MeasurementDocument document, double imageWidth, double imageHeight, Clock clock = {},
        QObject *parent = nullptr);
    ~ViewerEditController() override;

    // The working document; the reference stays valid until the next change.
    const MeasurementDocument &document() const { return *m_document; }
    // The working document as the very object held by the controller and its history.
    std::shared_ptr<const MeasurementDocument> sharedDocument() const { return m_document; }
    double imageWidth() const { return m_imageWidth; }
    double imageHeight() const { return m_imageHeight; }
    ViewerEditorTool tool() const { return m_tool; }
    const std::optional<SketchSelection> &selection() const { return m_selection; }
    // The corrected photo the next saved revision carries; null when none is pending.
    const std::shared_ptr<const ViewerPhotoEdit> &nextPhoto() const { return m_nextPhoto; }
    // The photo shown before the first correction of this controller's life.
    const std::optional<QByteArray> &uncorrectedPhotoBytes() const { return m_uncorrectedPhotoBytes; }
    const std::optional<NormalizedPoint> &draftLineStart() const { return m_draftLineStart; }
    const std::optional<NormalizedPoint> &draftLineEnd() const { return m_draftLineEnd; }
    QList<NormalizedPoint> draftAreaPoints() const { return m_draftAreaPoints; }
    // The working document as it was when the drag in progress began; null without a drag.
    const std::shared_ptr<const MeasurementDocument> &dragOrigin() const { return m_dragOrigin; }

    bool canUndo() const { return !m_undoStack.isEmpty(); }
    bool canRedo() const { return !m_redoStack.isEmpty(); }
    // Newest first.
    QList<ViewerEditChange> changes() const;
    // The same log oldest first, as written; shared, so copying it is cheap.
    const QList<ViewerEditChange> &changeLog() const { return m_changeLog; }
    // The content or the pending photo differs from what was last saved.
    bool isDirty() const;

    // The selected element when the selection is of that kind and its index is in range.
    std::optional<MeasurementLine> selectedLine() const;
    std::optional<SketchArea> selectedArea() const;
    std::optional<SketchTextNote> selectedText() const;
    std::optional<SketchMarker> selectedMarker() const;
    // The layer named by the active layer id, else the first layer.
    SketchLayer activeLayer() const;
    // The active layer is visible and not locked.
    bool canEditActiveLayer() const;

    // Compact JSON of the document without "revision" and "updatedAt": equal for equal content.
    static std::string contentSignature(const MeasurementDocument &document);

    // Selection, tools and history.
    // A selection that is out of range or not visible is ignored; none clears the selection.
    void select(std::optional<SketchSelection> selection);
    // Ends the drafts the new tool does not use; a drag in progress ends as if cancelled.
    void setTool(ViewerEditorTool tool);
    void cancelDraft();
    void undo();
    void redo();
    // Records `document` (the one that was written) and the SHA-256 of the corrected photo written
    // with it as the saved state. Throws FormatException for another capture's document.
    void markSnapshotSaved(const MeasurementDocument &document, std::optional<QString> photoSha256 = std::nullopt);
    // Takes `document` (edits kept from an earlier run) as one undoable change labelled `label`; it
    // is then unsaved. False when its content is the working document's. Throws FormatException for
    // another capture's document or an invalid one.
    bool restoreDocument(const MeasurementDocument &document, const QString &label);

    // Drawing. Points may lie outside 0..1; they are clamped into it.
    void beginLineDraft(NormalizedPoint point);
    void updateLineDraft(NormalizedPoint point);
    // True when a line was added; the draft ends either way.
    bool commitLineDraft();
    void addAreaPoint(NormalizedPoint point);
    bool commitArea();

    // Dragging with the select tool; the whole drag is one commit when it ends, or when a commit,
    // undo or redo comes first.
    bool beginDrag(const ViewerEditDragTarget &target, NormalizedPoint point);
    void updateDrag(NormalizedPoint point);
    // Commits when the content changed. When that commit fails, the document returns to its state
    // before the drag and the FormatException is rethrown.
    void endDrag();
    void cancelDrag();

    void addMarker(NormalizedPoint point, SketchMarkerKind kind, const QString &label, const QString &note,
        SketchMarkerSymbol symbol);
    void addText(NormalizedPoint point, const QString &text);

    // Element edits of the selection.
    // A value equal to the line's own counts as no value change: choosing only another display
    // unit keeps the source and laser reference and writes no audit entry. True when the line changed.
    bool updateSelectedLine(const LineChanges &changes);
    void updateSelectedArea(const QString &label);
    void updateSelectedText(const QString &text);
    void updateSelectedMarker(
        SketchMarkerKind kind, const QString &label, const QString &note, SketchMarkerSymbol symbol);
    void setSelectedLayer(const QString &layerId);
    bool removeSelected();

    // Layer edits.
    void setActiveLayer(const QString &layerId);
    // A new visible, unlocked layer with the given opacity (0.15 to 1), made active; false when refused.
    bool createLayer(const QString &name, SketchLineColor color, double opacity = 1);
    bool deleteLayer(const QString &layerId);
    // Name (trimmed), colour, lock, visibility and opacity as given; an invalid result throws the
    // validation's FormatException.
    void updateLayer(const QString &layerId, const SketchLayer::Changes &changes);
    // Each listed layer takes its flag; true when some flag changed.
    bool restoreLayerVisibility(const QHash<QString, bool> &visibleByLayerId);

    // Results of the perspective editor, each one undoable change.
    // Throws FormatException "Popravek ne pripada izbrani fotografiji." for another capture.
    void applyPhotoCorrection(
        const MeasurementDocument &correctedDocument, const QByteArray &photoBytesBefore, ViewerPhotoEdit photo);
    // Takes the aligned start and end of the eligible lines (only the selected one when a line is
    // selected). Throws FormatException "Poravnava ne pripada izbrani fotografiji." for another capture.
    bool applyDimensionAlignment(const MeasurementDocument &alignedDocument, const QSet<QString> &hiddenLineIds);

Q_SIGNALS:
    void changed();

private:
    struct EditSnapshot
    {
        std::shared_ptr<const MeasurementDocument> document;
        QString label;
        std::shared_ptr<const ViewerPhotoEdit> nextPhoto;
    };

    // Commits `edited` with the working document as the previous one; false, changing nothing, when its
    // content is the working document's.
    bool commit(const MeasurementDocument &edited, const QString &label);
    void recordCommit(const std::shared_ptr<const MeasurementDocument> &previous, const MeasurementDocument &edited,
        const QString &label, std::shared_ptr<const ViewerPhotoEdit> nextPhoto = {}, bool replacePhoto = false);
    void commitAfterDraftEnded(const MeasurementDocument &edited, const QString &label);
    void restoreSnapshot(EditSnapshot snapshot, QList<EditSnapshot> &pushTo, const QString &logPrefix);
    void setWorkingDocument(std::shared_ptr<const MeasurementDocument> document);
    // Whether the working document is saved alike the last saved one; kept until either changes.
    bool matchesSaved() const;

    bool valid(const SketchSelection &selection) const;
    std::optional<QString> layerFor(const SketchSelection &selection) const;
    bool visible(const std::optional<SketchSelection> &selection) const;
    bool editable(const SketchSelection &selection) const;
    static bool sameSelection(const std::optional<SketchSelection> &a, const std::optional<SketchSelection> &b);
    // The selection when it is of `kind` and editable.
    std::optional<int> editableSelectionIndex(SketchElementKind kind) const;
    void clearSelectionUnlessVisible();
    // The areas, those calibrated by one of the lines losing their calibration.
    static QList<SketchArea> areasWithoutCalibrationFrom(QList<SketchArea> areas, const QSet<QString> &lineIds);

    void clearDrag();
    QString newId(QStringView prefix) const;
    Timestamp now() const { return m_clock(); }
    void notify()
    {
        if (m_notifyHolds > 0)
            m_notifyPending = true;
        else
            Q_EMIT changed();
    }
    // Holds notifications until the whole operation is done, then sends one: a listener never sees
    // a new document with the selection or tool of before.
    class NotifyHold
    {
    public:
        explicit NotifyHold(ViewerEditController &controller) : m_controller(controller) { ++controller.m_notifyHolds; }
        ~NotifyHold()
        {
            if (--m_controller.m_notifyHolds == 0 && std::exchange(m_controller.m_notifyPending, false))
                Q_EMIT m_controller.changed();
        }
        NotifyHold(const NotifyHold &) = delete;
        NotifyHold &operator=(const NotifyHold &) = delete;

    private:
        ViewerEditController &m_controller;
    };
    int m_notifyHolds = 0;
    bool m_notifyPending = false;

    std::shared_ptr<const MeasurementDocument> m_document;
    double m_imageWidth = 0;
    double m_imageHeight = 0;
    std::shared_ptr<const MeasurementDocument> m_savedDocument;
    std::shared_ptr<const ViewerPhotoEdit> m_nextPhoto;
    std::optional<QString> m_savedPhotoSha256;
    std::optional<QByteArray> m_uncorrectedPhotoBytes;
    ViewerEditorTool m_tool = ViewerEditorTool::pan;
    std::optional<SketchSelection> m_selection;
    std::optional<NormalizedPoint> m_draftLineStart;
    std::optional<NormalizedPoint> m_draftLineEnd;
    QList<NormalizedPoint> m_draftAreaPoints;
    QList<EditSnapshot> m_undoStack;
    QList<EditSnapshot> m_redoStack;
    QList<ViewerEditChange> m_changeLog;
    std::shared_ptr<const MeasurementDocument> m_dragOrigin;
    std::optional<NormalizedPoint> m_dragStart;
    std::optional<ViewerEditDragTarget> m_dragTarget;

    Clock m_clock;
    // Whether m_document matches m_savedDocument, found on first use.
    mutable std::optional<bool> m_matchesSaved;
};
