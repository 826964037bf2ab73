// The perspective editor's canvas rules and texts.
#include "perspective/perspective_canvas_support.h"
#include "perspective/viewer_perspective_editor_state.h"

#include "contract/model_errors.h"
#include "perspective/viewer_perspective_geometry.h"
#include "src/errors/viewer_error_message.h"

#include <QLineF>

#include <algorithm>

using perspective_canvas::toCanvas;

namespace {

// Turns a canvas position into a fraction of the photo's width and height. With a left edge at 20
// and a width of 400, x = 120 gives 0.25. The rectangle must not be empty, or this divides by
// zero, so the callers test it first. Positions outside the photo give values below 0 or above 1.
NormalizedPoint toNormalized(QPointF position, const QRectF &rect)
{
    return { (position.x() - rect.left()) / rect.width(), (position.y() - rect.top()) / rect.height() };
}

} // namespace

// Fits the picture into the canvas less its inset, keeping the proportions and centring it. A
// photo of 4000 × 3000 in an area of 800 × 700 gets the smaller scale, 0.2 rather than 0.233, and
// so becomes 800 × 600 with 50 pixels free above and below.
QRectF ViewerPerspectiveEditorState::imageRect(QSizeF canvasSize) const
{
    // The corrected preview can have other proportions than the source, so its own size counts
    // while it is shown.
    const bool preview = m_showPreview && m_preview;
    const double pictureWidth = preview ? m_preview->width : m_arguments.imageWidth;
    const double pictureHeight = preview ? m_preview->height : m_arguments.imageHeight;
    const QRectF area(
        kCanvasInset, kCanvasInset, canvasSize.width() - 2 * kCanvasInset, canvasSize.height() - 2 * kCanvasInset);
    // Written as negated comparisons so that NaN is caught too. The result is an empty rectangle
    // in the middle, which callers recognise with isEmpty().
    if (!(pictureWidth > 0) || !(pictureHeight > 0) || !(area.width() > 0) || !(area.height() > 0))
        return QRectF(area.center(), QSizeF(0, 0));
    const double scale = std::min(area.width() / pictureWidth, area.height() / pictureHeight);
    const QSizeF fitted(pictureWidth * scale, pictureHeight * scale);
    return QRectF(area.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
}

// The points that can be dragged for the current action. m_selectedPoint is an index into this
// list, and moveCorner() relies on the order: for a guide, 0 is the start and 1 the end.
QList<NormalizedPoint> ViewerPerspectiveEditorState::editPoints() const
{
    if (m_action == ViewerPerspectiveAction::alignDimensions)
        return { m_guide.start, m_guide.end };
    return m_corners;
}

std::optional<int> ViewerPerspectiveEditorState::nearest(QPointF position, QRectF rect) const
{
    const QList<NormalizedPoint> points = editPoints();
    std::optional<int> found;
    // Starting from the hit radius makes it the limit: only points strictly closer count. At equal
    // distance the earlier point wins, because the comparison is strict.
    double closest = kHitRadius;
    for (qsizetype i = 0; i < points.size(); ++i) {
        const double distance = QLineF(position, toCanvas(points[i], rect)).length();
        if (distance < closest) {
            closest = distance;
            found = int(i);
        }
    }
    return found;
}

// Returns false when the tap is ignored because of other work or the preview. While a guide is
// being placed, a tap beside the photo returns true as well but sets no point.
bool ViewerPerspectiveEditorState::tapDown(QPointF position, QSizeF canvasSize)
{
    if (busy() || m_showPreview)
        return false;
    const QRectF rect = imageRect(canvasSize);
    if (m_action == ViewerPerspectiveAction::alignDimensions && m_placingGuide) {
        if (!rect.isEmpty() && rect.contains(position))
            placeGuidePoint(toNormalized(position, rect));
        return true;
    }
    // A tap that hits no point clears the selection, which also takes the arrow keys and the loupe
    // away.
    m_selectedPoint = nearest(position, rect);
    notifyChanged();
    return true;
}

bool ViewerPerspectiveEditorState::dragStart(QPointF position, QSizeF canvasSize)
{
    // While a guide is being placed its points are set by taps, so dragging is off.
    if (busy() || m_showPreview || (m_action == ViewerPerspectiveAction::alignDimensions && m_placingGuide))
        return false;
    m_selectedPoint = nearest(position, imageRect(canvasSize));
    // A drag that starts beside every point is still accepted, but it moves nothing, since
    // dragUpdate() tests this flag.
    m_dragging = m_selectedPoint.has_value();
    notifyChanged();
    return true;
}

void ViewerPerspectiveEditorState::dragUpdate(QPointF position, QSizeF canvasSize)
{
    if (!m_dragging || !m_selectedPoint || m_showPreview)
        return;
    // Computed again for each step, so a canvas that changes size during the drag does not throw
    // the point off.
    const QRectF rect = imageRect(canvasSize);
    if (rect.isEmpty())
        return;
    // The pointer may leave the photo while the point stays at its edge. If moveCorner() refuses a
    // position, the point waits at its last valid place until a later one is accepted.
    moveCorner(*m_selectedPoint, toNormalized(position, rect).clamped());
}

void ViewerPerspectiveEditorState::dragEnd()
{
    if (!m_dragging)
        return;
    // Only the drag ends; the point stays selected, so it can be fine-tuned with the arrow keys.
    m_dragging = false;
    notifyChanged();
}

// Tries the move on a copy and takes it over only when it validates. A refused move returns false
// and leaves the state as it was, without a message or a changed signal.
bool ViewerPerspectiveEditorState::moveCorner(int index, NormalizedPoint point)
{
    if (index < 0 || index >= editPoints().size())
        return false;
    if (m_action == ViewerPerspectiveAction::alignDimensions) {
        PhotoEdgeGuide candidate { m_axis, m_guide.start, m_guide.end };
        (index == 0 ? candidate.start : candidate.end) = point;
        try {
            candidate.validate();
        } catch (const FormatException &) {
            return false;
        }
        // Counted only after the candidate has passed, so a refused move does not touch it.
        ++m_generation;
        m_guide = candidate;
        commitGuide(candidate);
        m_placingGuide = false;
        m_manual = true;
        m_message.reset();
        // The earlier preview was made from the old guide and no longer fits.
        dropPreview();
    } else {
        QList<NormalizedPoint> candidate = m_corners;
        candidate[index] = point;
        try {
            correction(candidate).validate();
        } catch (const FormatException &) {
            return false;
        }
        ++m_generation;
        m_corners = candidate;
        m_manual = true;
        // The corners are no longer those that were detected, so the suggestion goes, and with it
        // the text of suggestionText().
        m_suggestion.reset();
        dropPreview();
        m_previewing = false;
        m_message.reset();
    }
    notifyChanged();
    return true;
}

// Takes the two taps in turn: the first is kept as the pending start, the second completes the
// guide. m_guide keeps its old value until the new pair has validated.
void ViewerPerspectiveEditorState::placeGuidePoint(NormalizedPoint point)
{
    if (!m_pendingGuideStart) {
        m_pendingGuideStart = point;
        // editPoints() still returns the old guide at this stage, so a selection left in place
        // would let the arrow keys move that one.
        m_selectedPoint.reset();
        notifyChanged();
        return;
    }
    const PhotoEdgeGuide candidate { m_axis, *m_pendingGuideStart, point };
    try {
        candidate.validate();
    } catch (const FormatException &error) {
        // Unlike a refused drag, a refused second tap is explained to the user. The pending start
        // stays, so the next tap tries another end.
        setMessage(viewerErrorMessage(error));
        notifyChanged();
        return;
    }
    ++m_generation;
    m_guide = candidate;
    commitGuide(candidate);
    m_pendingGuideStart.reset();
    m_placingGuide = false;
    m_manual = true;
    m_message.reset();
    dropPreview();
    // Switches from the view before alignment to the aligned one, so the effect of the new guide
    // shows at once.
    m_showBefore = false;
    notifyChanged();
}

// Returns true once an arrow key has been handled, even when moveCorner() refuses the new place;
// other keys return false.
bool ViewerPerspectiveEditorState::key(int key, Qt::KeyboardModifiers modifiers, bool isRelease)
{
    if (!m_selectedPoint || busy() || m_showPreview || isRelease)
        return false;
    // Counted in pixels of the source photo, not of the canvas, so a step means the same at any
    // window size.
    const double step = modifiers.testFlag(Qt::ShiftModifier) ? 10 : 1;
    double dx = 0;
    double dy = 0;
    switch (key) {
    case Qt::Key_Left:
        dx = -step;
        break;
    case Qt::Key_Right:
        dx = step;
        break;
    case Qt::Key_Up:
        dy = -step;
        break;
    case Qt::Key_Down:
        dy = step;
        break;
    default:
        return false;
    }
    const QList<NormalizedPoint> points = editPoints();
    const int index = *m_selectedPoint;
    if (index < 0 || index >= points.size())
        return false;
    // At least 1, so that a missing image size does not divide by zero below.
    const double width = std::max(1, m_arguments.imageWidth);
    const double height = std::max(1, m_arguments.imageHeight);
    const NormalizedPoint from = points[index];
    // With a width of 4000, Shift and Right add 10 / 4000 = 0.0025, so 0.5 becomes 0.5025, while
    // 0.999 stops at 1.
    moveCorner(index, { std::clamp(from.x + dx / width, 0.0, 1.0), std::clamp(from.y + dy / height, 0.0, 1.0) });
    return true;
}

const std::optional<MeasurementDocument> &ViewerPerspectiveEditorState::previewDocument() const
{
    // The cache is an optional within an optional: an empty outer one means not computed yet, an
    // empty inner one means computed without a document. A missing document is therefore not
    // worked out again on each call.
    if (!m_previewDocument)
        m_previewDocument = computePreviewDocument();
    return *m_previewDocument;
}

std::optional<MeasurementDocument> ViewerPerspectiveEditorState::computePreviewDocument() const
{
    try {
        // Built before the action is looked at, so a FormatException raised here leads to the
        // fallback below for both actions.
        const ViewerPerspectiveGeometry geometry(correction());
        if (m_action == ViewerPerspectiveAction::alignDimensions)
            return m_showBefore ? m_arguments.document : alignedSourceDocument();
        if (m_showPreview)
            return geometry.correctDocument(alignedSourceDocument());
        return m_arguments.document;
    } catch (const FormatException &) {
        // Over the corrected picture the unchanged source document would sit in the wrong places,
        // so nothing is returned; over the source photo it still fits.
        if (m_showPreview)
            return std::nullopt;
        return m_arguments.document;
    }
}

std::optional<NormalizedPoint> ViewerPerspectiveEditorState::loupePoint() const
{
    if (!m_selectedPoint || m_showPreview || m_loupeImage.isNull())
        return std::nullopt;
    const QList<NormalizedPoint> points = editPoints();
    // An index chosen for one action may not exist for the other: corner 3 has no counterpart
    // among the two points of a guide.
    if (*m_selectedPoint < 0 || *m_selectedPoint >= points.size())
        return std::nullopt;
    return points[*m_selectedPoint];
}

QString ViewerPerspectiveEditorState::applyLabel() const
{
    return m_action == ViewerPerspectiveAction::alignDimensions ? QStringLiteral("Prilagodi kote")
                                                                : QStringLiteral("Uporabi");
}

QString ViewerPerspectiveEditorState::resetLabel() const
{
    return m_action == ViewerPerspectiveAction::alignDimensions ? QStringLiteral("Ponastavi robove")
                                                                : QStringLiteral("Ponastavi vogale");
}

QString ViewerPerspectiveEditorState::guideButtonLabel() const
{
    // The label follows the steps of placeGuidePoint(): not placing, waiting for the start,
    // waiting for the end.
    if (!m_placingGuide)
        return QStringLiteral("Označi drug rob");
    return m_pendingGuideStart ? QStringLiteral("Klikni konec roba") : QStringLiteral("Klikni začetek roba");
}

QString ViewerPerspectiveEditorState::scopeNote() const
{
    return m_arguments.selectedLineId ? QStringLiteral("Obseg: izbrana kota.")
                                      : QStringLiteral("Obseg: vidne odklenjene kote ustrezne smeri.");
}

QString ViewerPerspectiveEditorState::instruction() const
{
    return m_action == ViewerPerspectiveAction::alignDimensions
        ? QStringLiteral("Z dvema klikoma označi smer roba stene ali odprtine. Točki lahko nato povlečeš; "
                         "samodejna analiza išče samo bližnji rob.")
        : QStringLiteral("Povleci štiri vogale na robove iste ravne površine.");
}

QString ViewerPerspectiveEditorState::instructionHint()
{
    // The 10 pixels named here are the Shift step in key(); the two have to change together.
    return QStringLiteral("Za natančen premik izberi točko in uporabi puščice. Shift = 10 slikovnih pik.");
}

QString ViewerPerspectiveEditorState::actionExplanation() const
{
    return m_action == ViewerPerspectiveAction::alignDimensions
        ? QStringLiteral("Fotografija ostane enaka. Kote se obrnejo vzporedno z označenim robom. Njihovi položaji, "
                         "razmiki in izmerjene vrednosti se ohranijo.")
        : QStringLiteral("Izbrana površina se poravna v pravokotnik. Izvirnik se ohrani; meritve in opombe se "
                         "premaknejo s fotografijo. Površine po popravku ponovno umeri.");
}

QString ViewerPerspectiveEditorState::actionNote() const
{
    return m_action == ViewerPerspectiveAction::alignDimensions
        ? QStringLiteral("En rob določa eno smer. Za robove, ki se v perspektivi stekajo, prilagodi posamezne kote "
                         "po njihovem bližnjem robu.")
        : QStringLiteral("Poravnava ne določa dejanskih mer in ne popravlja ukrivljenosti objektiva.");
}

std::optional<QString> ViewerPerspectiveEditorState::offsetDimensionsNote() const
{
    // An empty result makes the control column hide the note.
    if (!hasOffsetDimensions())
        return std::nullopt;
    return QStringLiteral("Poševne kote ohranijo vrednosti; pomožne pravokotne črte se odstranijo.");
}

QString ViewerPerspectiveEditorState::alignBeforeCorrectionSubtitle() const
{
    return m_guides.isEmpty() ? QStringLiteral("Po izbrani ravnini.") : QStringLiteral("Po označenih robovih.");
}

std::optional<QString> ViewerPerspectiveEditorState::suggestionText() const
{
    if (!m_suggestion)
        return std::nullopt;
    switch (m_suggestion->confidence) {
    case PhotoPerspectiveConfidence::high:
        return QStringLiteral("Močna podpora robov");
    case PhotoPerspectiveConfidence::medium:
        return QStringLiteral("Delna podpora robov");
    // Low confidence leaves the switch and gets the cautious text at the end.
    case PhotoPerspectiveConfidence::low:
        break;
    }
    return QStringLiteral("Preveri predlog");
}

QString ViewerPerspectiveEditorState::badgeText() const
{
    // The preview is tested first, so its badge wins whatever the action is.
    if (m_showPreview)
        return QStringLiteral("PO PORAVNAVI");
    if (m_action == ViewerPerspectiveAction::alignDimensions)
        return m_showBefore ? QStringLiteral("PRED PORAVNAVO") : QStringLiteral("PREDOGLED PO ROBU");
    return QStringLiteral("IZVIRNIK");
}

// At most one text is shown; if several flags are set, detection comes before applying and
// applying before the preview.
std::optional<QString> ViewerPerspectiveEditorState::progressText() const
{
    if (m_detecting)
        return QStringLiteral("Analiziram robove …");
    if (m_applying)
        return QStringLiteral("Obdelujem izvorno ločljivost …");
    if (m_previewing)
        return QStringLiteral("Pripravljam predogled …");
    return std::nullopt;
}

QString ViewerPerspectiveEditorState::footerText() const
{
    if (m_applying)
        return QStringLiteral("Obdelujem izvorno ločljivost …");
    // The size of the source photo, as in "4000 × 3000 px", even while a preview of another size
    // is shown.
    return QStringLiteral("%1 × %2 px").arg(m_arguments.imageWidth).arg(m_arguments.imageHeight);
}
