#pragma once

#include "contract/enum_names.h"
#include "contract/measurement_document.h"
#include "contract/zorvel_capture.h"
#include "perspective/photo_edge_guide.h"
#include "perspective/photo_edge_guide_service.h"
#include "perspective/photo_perspective_auto_detector.h"
#include "perspective/photo_perspective_corrector.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QSizeF>
#include <qcorotask.h>

#include <memory>
#include <optional>

// What the perspective editor does on apply: turn measured lines parallel to marked edges while
// the photo stays, or render the photo again with a plane straightened into a rectangle.
enum class ViewerPerspectiveAction { alignDimensions, correctPhoto };
template <> struct EnumNames<ViewerPerspectiveAction>
{
    static constexpr std::array<std::string_view, 2> names { "alignDimensions", "correctPhoto" };
};

// The editor's outcome. `pngBytes` only for correctPhoto; width and height are the PNG's there and
// the source photo's for alignDimensions. The document stays in the uncorrected photo's coordinates.
struct ViewerPerspectiveEditResult
{
    ViewerPerspectiveAction action = ViewerPerspectiveAction::correctPhoto;
    PhotoPerspectiveCorrection correction;
    std::optional<QByteArray> pngBytes;
    int width = 0;
    int height = 0;
    MeasurementDocument alignedSourceDocument;
};

// What the editor is opened with. The services are shared so that an awaited call keeps its
// service alive after the editor went.
struct ViewerPerspectiveEditorArguments
{
    QByteArray photoBytes;
    int imageWidth = 0;
    int imageHeight = 0;
    MeasurementDocument document;
    std::optional<QString> selectedLineId;
    bool showMeasurementUnits = true;
    QSet<QString> hiddenLineIds;
    std::shared_ptr<const PhotoEdgeGuideDetector> edgeGuideDetector;
    std::shared_ptr<const PhotoPerspectiveAutoDetector> autoDetector;
    std::shared_ptr<const PhotoPerspectiveCorrector> perspectiveService;
};

// The state of the perspective editor without widgets: the corners or marked edges, the modes, the
// asynchronous detection, snapping, preview and apply, and the canvas's pointer and key rules in
// canvas coordinates. The widgets only read it and call it; every change emits `changed` once.
//
// UI thread only. Asynchronous outcomes are applied only while the state is alive, not disposed and
// its generation still equals the one taken when the operation started (apply's full render checks
// only that the state is alive and not disposed); anything else is dropped without a message.
class ViewerPerspectiveEditorState : public QObject
{
    Q_OBJECT

public:
    static constexpr double kHitRadius = 30;
    static constexpr double kCanvasInset = 36;
    static constexpr int kPreviewMaximumDimension = 1400;
    static constexpr int kLoupeMaximumDimension = 2000;

    // Picks the action, the axis and the seed edge, and starts the magnifier decode.
    explicit ViewerPerspectiveEditorState(ViewerPerspectiveEditorArguments arguments, QObject *parent = nullptr);
    ~ViewerPerspectiveEditorState() override;

    // The editor closes: later outcomes are dropped and the magnifier image is released. Emits nothing.
    void dispose();

    const ViewerPerspectiveEditorArguments &arguments() const { return m_arguments; }

    // Fields.
    const QList<NormalizedPoint> &corners() const { return m_corners; }
    const std::optional<PhotoPerspectiveSuggestion> &suggestion() const { return m_suggestion; }
    PhotoPerspectiveAutoMode autoMode() const { return m_autoMode; }
    ViewerPerspectiveAction action() const { return m_action; }
    bool manual() const { return m_manual; }
    bool detecting() const { return m_detecting; }
    bool previewing() const { return m_previewing; }
    bool applying() const { return m_applying; }
    bool showPreview() const { return m_showPreview; }
    bool showGrid() const { return m_showGrid; }
    bool dragging() const { return m_dragging; }
    std::optional<int> selectedPoint() const { return m_selectedPoint; }
    int generation() const { return m_generation; }
    const std::optional<QString> &message() const { return m_message; }
    const std::optional<PhotoPerspectiveRenderResult> &preview() const { return m_preview; }
    const QImage &loupeImage() const { return m_loupeImage; }
    PhotoEdgeAxis axis() const { return m_axis; }
    // Committed edges in the order their axes were first committed, at most one per axis.
    const QList<PhotoEdgeGuide> &guides() const { return m_guides; }
    std::optional<PhotoEdgeGuide> committedGuide(PhotoEdgeAxis axis) const;
    const PhotoEdgeGuide &guide() const { return m_guide; }
    bool placingGuide() const { return m_placingGuide; }
    const std::optional<NormalizedPoint> &pendingGuideStart() const { return m_pendingGuideStart; }
    bool alignBeforeCorrection() const { return m_alignBeforeCorrection; }
    bool showBefore() const { return m_showBefore; }
    bool disposed() const { return m_disposed; }

    bool busy() const { return m_detecting || m_previewing || m_applying; }

    // Derived values.
    bool editableLine(const MeasurementLine &line) const;
    PhotoEdgeGuide seedGuide(PhotoEdgeAxis axis) const;
    // From `corners` (top-left, top-right, bottom-right, bottom-left), else from the current ones;
    // stamped with the current time.
    PhotoPerspectiveCorrection correction(const std::optional<QList<NormalizedPoint>> &corners = std::nullopt) const;
    // The source document with the measured lines aligned; throws the geometry's FormatException.
    MeasurementDocument alignedSourceDocument() const;
    bool hasOffsetDimensions() const;

    // Controls.
    void setAction(ViewerPerspectiveAction action);
    void reset();
    // The axis chip, also the chosen one.
    void chooseAxis(PhotoEdgeAxis axis);
    // The mark-edge button: the next two clicks place a new edge.
    void markNewEdge();
    // "Ročno".
    void chooseManual();
    // Picks the detection mode and runs the detection.
    QCoro::Task<> chooseAutoMode(PhotoPerspectiveAutoMode mode);
    void setAlignBeforeCorrection(bool align);
    void setShowGrid(bool show);
    void setShowBefore(bool show);
    // "Vogali".
    void showCorners();
    // "Predogled": renders a preview when there is none, else shows it.
    QCoro::Task<> showPreviewPicture();

    // Asynchronous steps.
    // "Samodejno": the corner detection, or edge snapping for alignDimensions.
    QCoro::Task<> autoDetect();
    QCoro::Task<> snapGuide();
    QCoro::Task<> generatePreview();
    // The checks and, for correctPhoto, the full-resolution render. Emits `applied` and returns the
    // result when the editor may close; none when it stays open or was closed meanwhile.
    QCoro::Task<std::optional<ViewerPerspectiveEditResult>> apply();
    // Decodes the photo for the magnifier on a worker, at most 2000 px on its long edge; started
    // by the constructor. A failure leaves no magnifier.
    QCoro::Task<> decodeLoupe();
    // Ends when the decode started by the constructor has ended.
    QCoro::Task<> loupeDecoded();

    // Canvas, in logical canvas coordinates of a canvas of `canvasSize`.
    // The picture (preview while shown, else the photo) fitted 36 px inside the canvas, centred.
    QRectF imageRect(QSizeF canvasSize) const;
    // The editable points: the edge's start and end, or the four corners.
    QList<NormalizedPoint> editPoints() const;
    // The edit point within 30 px of `position`; the earlier one on a tie.
    std::optional<int> nearest(QPointF position, QRectF rect) const;
    // True when the tap was taken and the canvas should take the keyboard focus.
    bool tapDown(QPointF position, QSizeF canvasSize);
    bool dragStart(QPointF position, QSizeF canvasSize);
    void dragUpdate(QPointF position, QSizeF canvasSize);
    void dragEnd();
    // Moves an edit point; an edge or plane it would make invalid is refused silently (false).
    bool moveCorner(int index, NormalizedPoint point);
    // One click of a two-click edge.
    void placeGuidePoint(NormalizedPoint point);
    // Arrow keys nudge the selected point by 1 photo pixel, 10 with Shift. True when handled.
    bool key(int key, Qt::KeyboardModifiers modifiers, bool isRelease);
    // The sketch to draw over the picture, or none; computed once per change of the state.
    const std::optional<MeasurementDocument> &previewDocument() const;
    // The point the magnifier shows, when it is shown.
    std::optional<NormalizedPoint> loupePoint() const;

    // Texts of the editor.
    QString applyLabel() const;
    QString resetLabel() const;
    QString guideButtonLabel() const;
    QString scopeNote() const;
    QString instruction() const;
    static QString instructionHint();
    QString actionExplanation() const;
    QString actionNote() const;
    std::optional<QString> offsetDimensionsNote() const;
    QString alignBeforeCorrectionSubtitle() const;
    std::optional<QString> suggestionText() const;
    QString badgeText() const;
    std::optional<QString> progressText() const;
    QString footerText() const;

Q_SIGNALS:
    void changed();
    void applied(const ViewerPerspectiveEditResult &result);

private:
    void notifyChanged();
    bool isCurrent(int generation) const { return !m_disposed && m_generation == generation; }
    void commitGuide(const PhotoEdgeGuide &guide);
    void dropPreview();
    std::optional<MeasurementDocument> computePreviewDocument() const;
    void setMessage(QString message);

    ViewerPerspectiveEditorArguments m_arguments;

    QList<NormalizedPoint> m_corners;
    std::optional<PhotoPerspectiveSuggestion> m_suggestion;
    PhotoPerspectiveAutoMode m_autoMode = PhotoPerspectiveAutoMode::automatic;
    ViewerPerspectiveAction m_action = ViewerPerspectiveAction::correctPhoto;
    bool m_manual = true;
    bool m_detecting = false;
    bool m_previewing = false;
    bool m_applying = false;
    bool m_showPreview = false;
    bool m_showGrid = true;
    bool m_dragging = false;
    std::optional<int> m_selectedPoint;
    int m_generation = 0;
    std::optional<QString> m_message;
    std::optional<PhotoPerspectiveRenderResult> m_preview;
    QImage m_loupeImage;
    PhotoEdgeAxis m_axis = PhotoEdgeAxis::horizontal;
    QList<PhotoEdgeGuide> m_guides;
    PhotoEdgeGuide m_guide;
    bool m_placingGuide = true;
    std::optional<NormalizedPoint> m_pendingGuideStart;
    bool m_alignBeforeCorrection = true;
    bool m_showBefore = false;

    bool m_disposed = false;
    QCoro::Task<> m_loupeDecoding;
    mutable std::optional<std::optional<MeasurementDocument>> m_previewDocument;
};
