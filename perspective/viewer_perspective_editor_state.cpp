/*
 * Turns the editor's controls into state changes and background work: corner detection, edge
 * snapping, preview and full render, plus a magnifier decode at start. Corners live in m_corners
 * and marked edges in m_guides; correction() and alignedSourceDocument() turn them into what both
 * the preview and apply() work from. Detection, snapping and preview share m_generation, so
 * starting one makes the earlier ones stale, while apply() and the magnifier decode only look at
 * disposal. The working coroutines copy their inputs into locals before waiting and check a
 * QPointer afterwards, because the state may be gone by then. Members must be final before
 * notifyChanged(), since listeners read them during the signal.
 */
#include "perspective/viewer_perspective_editor_state.h"

#include "contract/model_errors.h"
#include "perspective/perspective_texts.h"
#include "perspective/ultra_wide_photo_hint.h"
#include "perspective/viewer_perspective_geometry.h"
#include "rendering/viewer_image_decoder.h"
#include "src/errors/viewer_error_message.h"
#include "src/package/run_on_worker.h"

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <exception>

namespace {

// User-visible Slovenian texts. kNoCommittedEdge and kNothingToAlign are thrown by apply() as
// FormatException and pass through viewerErrorMessage; the others go to setMessage as they stand.
const QString kNoReliableEdges
    = QStringLiteral("Ni dovolj zanesljivih robov. Izberi Ročno in postavi štiri vogale na isto ravno površino.");
const QString kSuggestionUnreliable = QStringLiteral(
    "Samodejni predlog ni dovolj zanesljiv. Vogali ostanejo nespremenjeni; označi robove izbrane površine ročno.");
const QString kSuggestionReady = QStringLiteral("Predlog je pripravljen. Preveri vogale in predogled pred uporabo.");
const QString kDetectionFailed = QStringLiteral("Samodejna analiza ni uspela. Vogale lahko nastaviš ročno.");
const QString kNoEdgeNearby = QStringLiteral(
    "Ob označeni črti ni dovolj jasnega roba. Klikni dve točki na robu stene ali odprtine; samodejna analiza nato "
    "preveri samo njegovo bližino.");
const QString kEdgeFound
    = QStringLiteral("Bližnji rob je zaznan. Preveri modro referenco in predogled kot pred uporabo.");
const QString kSnapFailed = QStringLiteral("Roba ni mogoče preveriti. Označi ga z dvema klikoma.");
const QString kPreviewFailed = QStringLiteral("Predogleda ni mogoče pripraviti. Preveri fotografijo in vogale.");
const QString kNoCommittedEdge = QStringLiteral("Označi rob z dvema klikoma ali izberi Samodejno ob bližnjem robu.");
const QString kNothingToAlign = QStringLiteral("Ciljne kote že sledijo tej smeri. Izberi drug rob ali drugo koto.");
const QString kFullRenderFailed
    = QStringLiteral("Fotografije ni mogoče obdelati v izvorni ločljivosti. Spremembe niso bile uporabljene.");

// The order, clockwise from top-left, is the one correction() relies on when it indexes the
// corners.
QList<NormalizedPoint> fullFrame()
{
    return { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 } };
}

// A line runs along the width when its run in pixels is at least its rise (ties count as width).
bool runsHorizontally(NormalizedPoint start, NormalizedPoint end, double width, double height)
{
    // Normalized differences are scaled to pixels first, because the two axes have different units
    // unless the photo is square. On a 4000 x 3000 photo a run of 0.30 and a rise of 0.35 give
    // 1200 and 1050 pixels, so the line counts as horizontal although its normalized rise is
    // larger.
    return std::abs(end.x - start.x) * width >= std::abs(end.y - start.y) * height;
}

// Rethrowing is the way to learn the type behind an exception_ptr. The pointer must not be null,
// as rethrowing a null one is undefined behaviour.
bool isFormatError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const FormatException &) {
        return true;
    } catch (...) {
        return false;
    }
}

// True when some line of `aligned` was replaced, compared with the line at the same position.
bool anyLineReplaced(const MeasurementDocument &source, const MeasurementDocument &aligned)
{
    // A different count is a change in itself, and the early return keeps the loop below from
    // indexing past the shorter list.
    if (source.lines.size() != aligned.lines.size())
        return true;
    for (qsizetype i = 0; i < source.lines.size(); ++i) {
        // Comparing the JSON forms covers whatever a line serializes, without listing its fields
        // here.
        if (source.lines[i].toJson() != aligned.lines[i].toJson())
            return true;
    }
    return false;
}

} // namespace

// Starts in alignDimensions when at least one line is editable, else in correctPhoto. The axis
// follows the selected line only if that line is editable; otherwise it stays horizontal. The
// order matters: the seed edge needs the axis, and the magnifier decode starts running as soon as
// it is called, so it comes last.
ViewerPerspectiveEditorState::ViewerPerspectiveEditorState(ViewerPerspectiveEditorArguments arguments, QObject *parent)
    : QObject(parent)
    , m_arguments(std::move(arguments))
    , m_corners(fullFrame())
{
    const MeasurementDocument &document = m_arguments.document;
    const bool anyEditable = std::any_of(document.lines.cbegin(), document.lines.cend(),
        [this](const MeasurementLine &line) { return editableLine(line); });
    m_action = anyEditable ? ViewerPerspectiveAction::alignDimensions : ViewerPerspectiveAction::correctPhoto;
    if (anyEditable && m_arguments.selectedLineId) {
        for (const MeasurementLine &line : document.lines) {
            if (line.id == *m_arguments.selectedLineId && editableLine(line)) {
                m_axis = runsHorizontally(line.start, line.end, m_arguments.imageWidth, m_arguments.imageHeight)
                    ? PhotoEdgeAxis::horizontal
                    : PhotoEdgeAxis::vertical;
                break;
            }
        }
    }
    m_guide = seedGuide(m_axis);
    m_loupeDecoding = decodeLoupe();
}

ViewerPerspectiveEditorState::~ViewerPerspectiveEditorState() = default;

void ViewerPerspectiveEditorState::dispose()
{
    // Detection, snapping and preview become stale through the generation; the flag is needed as
    // well for apply() and decodeLoupe(), which do not compare generations.
    ++m_generation;
    m_disposed = true;
    m_loupeImage = QImage();
}

std::optional<PhotoEdgeGuide> ViewerPerspectiveEditorState::committedGuide(PhotoEdgeAxis axis) const
{
    for (const PhotoEdgeGuide &guide : m_guides) {
        if (guide.axis == axis)
            return guide;
    }
    return std::nullopt;
}

// A line may be changed only if nothing around it forbids that: the line itself, its layer, or a
// locked node at either end. Ends without a node id cannot be locked this way.
bool ViewerPerspectiveEditorState::editableLine(const MeasurementLine &line) const
{
    const MeasurementDocument &document = m_arguments.document;
    if (m_arguments.hiddenLineIds.contains(line.id) || !line.isVisible || line.isLocked)
        return false;
    if (!document.isLayerVisible(line.layerId) || document.isLayerLocked(line.layerId))
        return false;
    return !(line.startNodeId && document.lockedNodeIds.contains(*line.startNodeId))
        && !(line.endNodeId && document.lockedNodeIds.contains(*line.endNodeId));
}

// Without a selection, the first editable line in document order that runs along the axis becomes
// the seed. With a selection only that line is considered, so a selected vertical line yields the
// default edge when the horizontal axis is asked for.
PhotoEdgeGuide ViewerPerspectiveEditorState::seedGuide(PhotoEdgeAxis axis) const
{
    for (const MeasurementLine &line : m_arguments.document.lines) {
        if (m_arguments.selectedLineId && line.id != *m_arguments.selectedLineId)
            continue;
        if (!editableLine(line))
            continue;
        const bool horizontal = runsHorizontally(line.start, line.end, m_arguments.imageWidth, m_arguments.imageHeight);
        if (horizontal == (axis == PhotoEdgeAxis::horizontal))
            return { axis, line.start, line.end };
    }
    // Default edges for when no line fits: one near the bottom for horizontal, one near the right
    // side for vertical, each spanning the middle 60 % of the photo.
    if (axis == PhotoEdgeAxis::horizontal)
        return { axis, { 0.2, 0.8 }, { 0.8, 0.8 } };
    return { axis, { 0.8, 0.2 }, { 0.8, 0.8 } };
}

PhotoPerspectiveCorrection ViewerPerspectiveEditorState::correction(
    const std::optional<QList<NormalizedPoint>> &corners) const
{
    const QList<NormalizedPoint> &c = corners ? *corners : m_corners;
    // The assertion is gone in release builds, so callers must pass exactly four points.
    Q_ASSERT(c.size() == 4);
    // Each call takes a new timestamp. Code that needs one consistent correction, as apply() does,
    // calls this once and keeps the value.
    return { c[0], c[1], c[2], c[3], Timestamp::now() };
}

// Marked edges win over corners in both actions. Without marked edges, alignDimensions returns the
// document unchanged, while correctPhoto aligns the lines to the plane given by the current
// corners. Switching off alignment before correction bypasses all of this, but only for
// correctPhoto.
MeasurementDocument ViewerPerspectiveEditorState::alignedSourceDocument() const
{
    const ViewerPerspectiveEditorArguments &a = m_arguments;
    if (m_action == ViewerPerspectiveAction::correctPhoto && !m_alignBeforeCorrection)
        return a.document;
    if (!m_guides.isEmpty()) {
        // Height is passed before width here and in the call below, the reverse of
        // runsHorizontally.
        return ViewerPerspectiveGeometry::alignToEdgeGuides(
            a.document, m_guides, a.hiddenLineIds, a.imageHeight, a.imageWidth, a.selectedLineId);
    }
    if (m_action == ViewerPerspectiveAction::alignDimensions)
        return a.document;
    return ViewerPerspectiveGeometry(correction())
        .alignDimensions(a.document, a.hiddenLineIds, a.imageHeight, a.imageWidth, a.selectedLineId);
}

bool ViewerPerspectiveEditorState::hasOffsetDimensions() const
{
    const std::optional<QString> &selected = m_arguments.selectedLineId;
    return std::any_of(
        m_arguments.document.lines.cbegin(), m_arguments.document.lines.cend(), [&](const MeasurementLine &line) {
            // One anchored end is enough. With a selection, offset dimensions on other lines do
            // not count.
            return editableLine(line) && (!selected || line.id == *selected) && line.isOrthogonalDimension
                && (line.dimensionStartAnchor || line.dimensionEndAnchor);
        });
}

void ViewerPerspectiveEditorState::setAction(ViewerPerspectiveAction action)
{
    // Running detection, snapping or preview becomes stale here and will return before clearing
    // its own busy flag, so the flags are cleared below.
    ++m_generation;
    m_action = action;
    m_showPreview = false;
    m_previewing = false;
    m_detecting = false;
    // The index would mean another point after the switch: an edge has points 0 and 1, the plane
    // has corners 0 to 3.
    m_selectedPoint.reset();
    m_showBefore = false;
    notifyChanged();
}

// Drops corners, edges, suggestion, preview and message, and cancels the effect of running work.
// The action, axis, detection mode, grid, before view and alignment option keep their values.
void ViewerPerspectiveEditorState::reset()
{
    ++m_generation;
    m_corners = fullFrame();
    m_preview.reset();
    m_suggestion.reset();
    m_message.reset();
    m_showPreview = false;
    m_selectedPoint.reset();
    m_detecting = false;
    m_previewing = false;
    m_guides.clear();
    m_manual = true;
    // Must follow the choice of axis, which reset leaves alone, so the new seed lies along the
    // axis still shown as chosen.
    m_guide = seedGuide(m_axis);
    m_placingGuide = true;
    m_pendingGuideStart.reset();
    notifyChanged();
}

// Brings back the committed edge of that axis, or a seed edge that still has to be placed. It does
// not advance the generation, so a running snap continues and commits to the axis it was started
// with.
void ViewerPerspectiveEditorState::chooseAxis(PhotoEdgeAxis axis)
{
    m_axis = axis;
    const std::optional<PhotoEdgeGuide> committed = committedGuide(axis);
    m_guide = committed ? *committed : seedGuide(axis);
    m_selectedPoint.reset();
    m_pendingGuideStart.reset();
    m_placingGuide = !committed;
    notifyChanged();
}

// Only the placing state changes; an edge already committed for this axis stays in m_guides for
// now.
void ViewerPerspectiveEditorState::markNewEdge()
{
    m_placingGuide = true;
    m_pendingGuideStart.reset();
    m_selectedPoint.reset();
    notifyChanged();
}

void ViewerPerspectiveEditorState::chooseManual()
{
    m_manual = true;
    m_showPreview = false;
    notifyChanged();
}

QCoro::Task<> ViewerPerspectiveEditorState::chooseAutoMode(PhotoPerspectiveAutoMode mode)
{
    // The detection that follows reports the change.
    m_autoMode = mode;
    // In alignDimensions this ends in snapGuide(), which does not read the mode; the mode is then
    // merely remembered for corner detection. Nothing after the wait touches a member, as the
    // state may have been deleted meanwhile.
    QCoro::Task<> detection = autoDetect();
    co_await detection;
}

void ViewerPerspectiveEditorState::setAlignBeforeCorrection(bool align)
{
    m_alignBeforeCorrection = align;
    // The document check made for the existing preview used the old setting, so the next preview
    // has to run generatePreview() again.
    dropPreview();
    notifyChanged();
}

void ViewerPerspectiveEditorState::setShowGrid(bool show)
{
    m_showGrid = show;
    notifyChanged();
}

void ViewerPerspectiveEditorState::setShowBefore(bool show)
{
    m_showBefore = show;
    notifyChanged();
}

void ViewerPerspectiveEditorState::showCorners()
{
    m_showPreview = false;
    notifyChanged();
}

QCoro::Task<> ViewerPerspectiveEditorState::showPreviewPicture()
{
    // An existing picture is shown again without rendering.
    if (m_preview) {
        m_showPreview = true;
        notifyChanged();
        co_return;
    }
    QCoro::Task<> rendering = generatePreview();
    co_await rendering;
}

QCoro::Task<> ViewerPerspectiveEditorState::autoDetect()
{
    if (m_action == ViewerPerspectiveAction::alignDimensions) {
        QCoro::Task<> snapping = snapGuide();
        co_await snapping;
        co_return;
    }
    // Example: with m_generation at 4 this run takes 5. A reset during the wait raises it to 6,
    // and the outcome of run 5 is discarded.
    const int generation = ++m_generation;
    m_manual = false;
    m_detecting = true;
    m_showPreview = false;
    m_suggestion.reset();
    m_message.reset();
    m_preview.reset();
    // These locals live in the coroutine frame, so the detector and the photo bytes last through
    // the wait even if the state is deleted.
    const std::shared_ptr<const PhotoPerspectiveAutoDetector> detector = m_arguments.autoDetector;
    const QByteArray photoBytes = m_arguments.photoBytes;
    const PhotoPerspectiveAutoMode mode = m_autoMode;
    QPointer<ViewerPerspectiveEditorState> self(this);
    notifyChanged();
    // A listener may delete the state during the signal, hence the check before going on.
    if (!self)
        co_return;

    std::optional<PhotoPerspectiveSuggestion> suggestion;
    std::exception_ptr failure;
    try {
        QCoro::Task<std::optional<PhotoPerspectiveSuggestion>> detection
            = detector->detect(mode, photoBytes, detectUltraWidePhotoHint(photoBytes));
        suggestion = co_await detection;
    } catch (...) {
        // The failure is only stored, so that the staleness check comes before any member is
        // written.
        failure = std::current_exception();
    }
    if (!self || !isCurrent(generation))
        co_return;

    m_detecting = false;
    // Only high confidence moves the corners. A weaker suggestion leaves corners and m_suggestion
    // alone and just sets a message.
    const bool accepted = !failure && suggestion && suggestion->confidence == PhotoPerspectiveConfidence::high;
    if (failure) {
        setMessage(kDetectionFailed);
    } else if (!suggestion) {
        setMessage(kNoReliableEdges);
    } else if (accepted) {
        m_corners = suggestion->correction.corners();
        m_suggestion = suggestion;
        setMessage(kSuggestionReady);
    } else {
        setMessage(kSuggestionUnreliable);
    }
    notifyChanged();
    // Listeners ran again, so both existence and action are checked anew; testing self first keeps
    // m_action from being read on a deleted object.
    if (!self || !accepted || m_action != ViewerPerspectiveAction::correctPhoto)
        co_return;
    // Takes a generation of its own. A successful preview sets no message, so the one about the
    // ready suggestion stays visible.
    QCoro::Task<> rendering = generatePreview();
    co_await rendering;
}

QCoro::Task<> ViewerPerspectiveEditorState::snapGuide()
{
    const int generation = ++m_generation;
    m_detecting = true;
    m_manual = false;
    m_message.reset();
    const std::shared_ptr<const PhotoEdgeGuideDetector> detector = m_arguments.edgeGuideDetector;
    const QByteArray photoBytes = m_arguments.photoBytes;
    // Edge and axis are captured at the start, since the user can pick another axis while the
    // detector works.
    const PhotoEdgeGuide marked = m_guide;
    const PhotoEdgeAxis axis = m_axis;
    QPointer<ViewerPerspectiveEditorState> self(this);
    notifyChanged();
    if (!self)
        co_return;

    std::optional<PhotoEdgeGuide> found;
    std::exception_ptr failure;
    try {
        QCoro::Task<std::optional<PhotoEdgeGuide>> detection = detector->detect(marked, photoBytes);
        found = co_await detection;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !isCurrent(generation))
        co_return;

    m_detecting = false;
    if (failure) {
        setMessage(kSnapFailed);
    } else if (!found) {
        setMessage(kNoEdgeNearby);
    } else {
        PhotoEdgeGuide edge = *found;
        // The edge is filed under the axis the search began with, whatever axis the detector
        // reported.
        edge.axis = axis;
        commitGuide(edge);
        // If another axis was chosen meanwhile, the found edge is committed but does not replace
        // the edge now being shown.
        if (m_axis == axis)
            m_guide = edge;
        m_placingGuide = false;
        // A half-placed edge is replaced by the one found.
        m_pendingGuideStart.reset();
        setMessage(kEdgeFound);
    }
    notifyChanged();
}

// Does nothing for alignDimensions, where the photo is not rendered. A failed attempt leaves any
// earlier m_preview in place.
QCoro::Task<> ViewerPerspectiveEditorState::generatePreview()
{
    if (m_action == ViewerPerspectiveAction::alignDimensions)
        co_return;
    const int generation = ++m_generation;
    const PhotoPerspectiveCorrection correction = this->correction();
    const auto failureText = [](const std::exception_ptr &error) {
        return isFormatError(error) ? viewerErrorMessage(error) : kPreviewFailed;
    };
    try {
        // A trial run whose result is discarded: a document that cannot be carried through the
        // correction fails here, before the costly render starts.
        ViewerPerspectiveGeometry(correction).correctDocument(alignedSourceDocument());
    } catch (...) {
        m_previewing = false;
        setMessage(failureText(std::current_exception()));
        notifyChanged();
        co_return;
    }
    m_previewing = true;
    const std::shared_ptr<const PhotoPerspectiveCorrector> service = m_arguments.perspectiveService;
    const QByteArray photoBytes = m_arguments.photoBytes;
    QPointer<ViewerPerspectiveEditorState> self(this);
    notifyChanged();
    if (!self)
        co_return;

    std::optional<PhotoPerspectiveRenderResult> rendered;
    std::exception_ptr failure;
    try {
        // The limit keeps the preview render small; apply() passes none.
        QCoro::Task<PhotoPerspectiveRenderResult> rendering
            = service->correct(correction, photoBytes, kPreviewMaximumDimension);
        rendered = co_await rendering;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !isCurrent(generation))
        co_return;

    m_previewing = false;
    if (failure) {
        setMessage(failureText(failure));
    } else {
        m_preview = std::move(rendered);
        m_showPreview = true;
    }
    notifyChanged();
}

// Does not advance the generation. The busy check prevents a second apply as well as one during
// detection or preview. Checks that fail set a message and return nothing, which leaves the editor
// open.
QCoro::Task<std::optional<ViewerPerspectiveEditResult>> ViewerPerspectiveEditorState::apply()
{
    // The apply button is disabled while busy.
    if (busy() || m_disposed)
        co_return std::nullopt;
    const PhotoPerspectiveCorrection correction = this->correction();
    MeasurementDocument aligned;
    try {
        correction.validate();
        if (m_action == ViewerPerspectiveAction::alignDimensions) {
            // Without a marked edge the document would come back unchanged, so this gets its own,
            // more helpful message before the comparison below.
            if (m_guides.isEmpty())
                throw FormatException(kNoCommittedEdge);
            aligned = alignedSourceDocument();
            if (!anyLineReplaced(m_arguments.document, aligned))
                throw FormatException(kNothingToAlign);
        } else {
            aligned = alignedSourceDocument();
            // The corrected document is thrown away; the result carries the uncorrected `aligned`.
            // The call only proves that the correction works for it.
            ViewerPerspectiveGeometry(correction).correctDocument(aligned);
        }
    } catch (const std::exception &error) {
        setMessage(viewerErrorMessage(error));
        notifyChanged();
        co_return std::nullopt;
    }

    QPointer<ViewerPerspectiveEditorState> self(this);
    if (m_action == ViewerPerspectiveAction::alignDimensions) {
        // No render is needed, so there are no PNG bytes and m_applying is never set on this path.
        ViewerPerspectiveEditResult result { ViewerPerspectiveAction::alignDimensions, correction, std::nullopt,
            m_arguments.imageWidth, m_arguments.imageHeight, std::move(aligned) };
        // Receivers may delete the state here; the return below uses only the local result.
        Q_EMIT applied(result);
        co_return result;
    }

    m_applying = true;
    m_message.reset();
    const std::shared_ptr<const PhotoPerspectiveCorrector> service = m_arguments.perspectiveService;
    const QByteArray photoBytes = m_arguments.photoBytes;
    notifyChanged();
    if (!self)
        co_return std::nullopt;

    std::optional<PhotoPerspectiveRenderResult> rendered;
    bool tooLarge = false;
    try {
        QCoro::Task<PhotoPerspectiveRenderResult> rendering = service->correct(correction, photoBytes, std::nullopt);
        rendered = co_await rendering;
    } catch (const FormatException &error) {
        // Recognized by its exact text, so the corrector must throw this same constant. Any other
        // FormatException ends in the general render message.
        tooLarge = error.message() == perspective_texts::kPhotoTooLarge;
    } catch (...) {
        rendered.reset();
    }
    // Not under the generation rule: only the editor's closing drops the render.
    if (!self || m_disposed)
        co_return std::nullopt;
    if (!rendered) {
        // Cleared so that the user can change something and apply again.
        m_applying = false;
        setMessage(tooLarge ? perspective_texts::kPhotoTooLarge : kFullRenderFailed);
        notifyChanged();
        co_return std::nullopt;
    }
    // `applying` stays set: the editor closes with the result.
    ViewerPerspectiveEditResult result { ViewerPerspectiveAction::correctPhoto, correction,
        std::move(rendered->pngBytes), rendered->width, rendered->height, std::move(aligned) };
    Q_EMIT applied(result);
    co_return result;
}

QCoro::Task<> ViewerPerspectiveEditorState::decodeLoupe()
{
    const int width = m_arguments.imageWidth;
    const int height = m_arguments.imageHeight;
    const int longest = std::max(width, height);
    if (longest <= 0 || m_arguments.photoBytes.isEmpty())
        co_return;
    // The cap of 1.0 prevents enlarging. A 4000 x 3000 photo gets 0.5 and is decoded at 2000 x
    // 1500; an 800 x 600 one keeps its size.
    const double scale = std::min(1.0, double(kLoupeMaximumDimension) / longest);
    // Very narrow photos could round to zero: 10000 x 2 has scale 0.2, and 0.4 rounds to 0, which
    // is raised to 1.
    const ViewerImageDecodeOptions options { std::max(1, int(std::lround(width * scale))),
        std::max(1, int(std::lround(height * scale))) };
    const QByteArray photoBytes = m_arguments.photoBytes;
    QPointer<ViewerPerspectiveEditorState> self(this);
    QImage image;
    try {
        // The lambda captures copies, not `this`, so the worker thread never touches the state.
        QCoro::Task<QImage> decoding = runOnWorker([photoBytes, options] {
            ViewerDecodedImage decoded = decodeViewerImage(photoBytes, options);
            // A failed load becomes a null image, which the check after the wait drops without a
            // signal.
            return decoded.isLoaded() ? std::move(decoded.image) : QImage();
        });
        image = co_await decoding;
    } catch (...) {
        co_return;
    }
    // A closed editor lets the image go with this frame.
    if (!self || m_disposed || image.isNull())
        co_return;
    m_loupeImage = std::move(image);
    notifyChanged();
}

QCoro::Task<> ViewerPerspectiveEditorState::loupeDecoded()
{
    // Moving the task into this frame keeps it in place during the wait even if the state is
    // deleted. It also empties the member, so only the first call has something to wait for.
    QCoro::Task<> decoding = std::move(m_loupeDecoding);
    if (!decoding.isReady())
        co_await decoding;
}

void ViewerPerspectiveEditorState::notifyChanged()
{
    // Cleared before the signal, so a listener asking for the sketch gets one computed from the
    // new state.
    m_previewDocument.reset();
    Q_EMIT changed();
}

// Replacing in place keeps at most one edge per axis and preserves the order of first commits. The
// caller sends the change signal.
void ViewerPerspectiveEditorState::commitGuide(const PhotoEdgeGuide &guide)
{
    for (PhotoEdgeGuide &committed : m_guides) {
        if (committed.axis == guide.axis) {
            committed = guide;
            return;
        }
    }
    m_guides.append(guide);
}

// Sends no signal; the caller follows up with notifyChanged().
void ViewerPerspectiveEditorState::dropPreview()
{
    m_preview.reset();
    m_showPreview = false;
}

// Only stores the text, so that a caller can set it with other members and report them in one
// signal.
void ViewerPerspectiveEditorState::setMessage(QString message)
{
    m_message = std::move(message);
}
