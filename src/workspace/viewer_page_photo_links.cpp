// Photo links: the hover card and following a link with the way back.

#include "src/workspace/viewer_page.h"

#include "src/editor/photo_link_hover_overlay.h"
#include "src/project_tree/project_tree.h"
#include "src/workspace/viewer_page_layout.h"

namespace {

// What a shown card depends on; a card with other values is replaced.
bool sameOverlayValues(const PhotoLinkHoverOverlayValues &a, const PhotoLinkHoverOverlayValues &b)
{
    const ZorvelCapture &left = a.capture.capture;
    const ZorvelCapture &right = b.capture.capture;
    // The document revision stands in for a comparison of the whole document: an edit that takes
    // it from 4 to 5 makes the values differ even though id and hash are equal.
    return a.key == b.key && a.anchor == b.anchor && a.anchorRadius == b.anchorRadius && a.treeAnchor == b.treeAnchor
        && a.canvasRect == b.canvasRect && left.id == right.id && a.capture.sha256 == b.capture.sha256
        && a.capture.sourcePath == b.capture.sourcePath && left.displayPhotoName() == right.displayPhotoName()
        && left.document.revision == right.document.revision;
}

} // namespace

// Looks the id up among the package's captures, with visibility decided by isSharedCaptureVisible.
// A failed lookup shows the resolver's message and leaves both the shown photo and the back stack
// as they were.
QCoro::Task<> ZorvelViewerPageState::openPhotoLink(QString captureId)
{
    if (!isMounted() || !m_tab.package || !m_tab.capture || busy())
        co_return;
    const PhotoLinkTarget target = resolvePhotoLinkTarget(m_tab.package->captures, captureId,
        [this](const ViewerCapture &capture) { return isSharedCaptureVisible(capture); });
    if (!target.found()) {
        status(target.errorMessage);
        m_tab.statusIsError = true;
        rebuild();
        co_return;
    }
    // Must happen before selectCapture changes the tab: following a link from photo A to photo B
    // has to append A, the place to return to.
    m_view.floorPlanBackStack.append(m_tab.capture->capture.id);
    auto selecting = selectCapture(*target.capture);
    co_await selecting;
}

// A stored hover counts only while its target matches the view state and the photo it was taken on
// is still shown. A hover from photo A therefore yields nothing once photo B is open, on the home
// view or while the page is busy, without having to be cleared there.
std::optional<PhotoLinkHoverData> ZorvelViewerPageState::activePhotoLinkHover() const
{
    if (!m_photoLinkHover || m_view.photoLinkHoverTargetId != m_photoLinkHover->targetCaptureId)
        return std::nullopt;
    if (m_tabs.showingHome || busy() || !m_tab.capture
        || m_view.photoLinkHoverCaptureId != m_tab.capture->capture.id)
        return std::nullopt;
    return m_photoLinkHover;
}

// Stores the hover, refreshes the tree mark and the card, and then scrolls the tree to the target
// if that target is new. Moving the pointer within the same link does not scroll again.
void ZorvelViewerPageState::handlePhotoLinkHover(const std::optional<PhotoLinkHoverData> &hover)
{
    if (!isMounted())
        return;
    const std::optional<QString> previousTarget = m_view.photoLinkHoverTargetId;
    const std::optional<QString> target = hover ? std::optional(hover->targetCaptureId) : std::nullopt;
    const bool changed = previousTarget != target;

    m_photoLinkHover = hover;
    m_view.photoLinkHoverTargetId = target;
    if (hover) {
        // A hover on the canvas replaces one in the tree; handleRailHover does the reverse, so the
        // newer hover decides the card.
        m_view.railHoverCapture.reset();
        m_view.railHoverAnchor = QVariant();
    }
    m_view.photoLinkHoverCaptureId =
        hover && m_tab.capture ? std::optional(m_tab.capture->capture.id) : std::nullopt;
    refreshPhotoLinkHover();

    if (hover && changed && !m_life.presentationMode)
        revealHoveredPhoto(hover->targetCaptureId);
}

// Scrolling to the capture moves its thumbnail, so the card's anchor is worked out again
// afterwards, provided the same target is still hovered.
QCoro::Task<> ZorvelViewerPageState::revealHoveredPhoto(QString captureId)
{
    QPointer<ZorvelViewerPageState> self(this);
    auto revealing = m_treeController.revealCapture(captureId);
    co_await revealing;
    if (!self || !isMounted())
        co_return;
    const std::optional<PhotoLinkHoverData> active = activePhotoLinkHover();
    if (active && active->targetCaptureId == captureId)
        refreshPhotoLinkHover();
}

// An empty capture ends the tree hover but leaves a hover from the canvas in place.
void ZorvelViewerPageState::handleRailHover(
    const std::optional<ViewerCapture> &capture, const std::optional<QPoint> &globalPosition)
{
    if (!isMounted())
        return;
    m_view.railHoverCapture = capture;
    // A missing position is stored as an invalid QVariant, which the overlay update recognises by
    // its canConvert test.
    m_view.railHoverAnchor = globalPosition ? QVariant(*globalPosition) : QVariant();
    if (capture) {
        m_photoLinkHover.reset();
        m_view.photoLinkHoverTargetId.reset();
        m_view.photoLinkHoverCaptureId.reset();
    }
    refreshPhotoLinkHover();
}

// Updates the tree mark first and the card second. While another view than the package workspace
// is current, the tree is left alone and only the card is updated.
void ZorvelViewerPageState::refreshPhotoLinkHover()
{
    if (!isMounted() || !m_widgets)
        return;
    // The tree marks the target of the active hover; only a new target gives it new inputs.
    if (m_tree && m_widgets->content->currentWidget() == m_widgets->packageWorkspace) {
        const std::optional<PhotoLinkHoverData> hover = activePhotoLinkHover();
        const std::optional<QString> target = hover ? std::optional(hover->targetCaptureId) : std::nullopt;
        if (m_tree->inputs().photoLinkTargetId != target)
            updateProjectTree();
    }
    updatePhotoLinkHoverOverlay();
}

// Works out the card in three steps: pick the host widget and the hover, let
// planPhotoLinkHoverOverlay turn them into values, then update, replace or remove the shown card.
// No values means no card.
void ZorvelViewerPageState::updatePhotoLinkHoverOverlay()
{
    if (!m_widgets)
        return;
    ViewerPageWidgets &w = *m_widgets;
    const bool presenting = m_life.presentationMode && photoShown();
    QWidget *host = presenting ? static_cast<QWidget *>(w.presentationStack) : w.workspaceArea;

    // A tree hover counts only beside the tree, never in presentation mode.
    const std::optional<ViewerCapture> railCapture =
        presenting || m_tabs.showingHome ? std::nullopt : m_view.railHoverCapture;
    std::optional<PhotoLinkHoverData> hover;
    // For a photo hovered in the tree, the canvas is asked whether it holds a link to that photo,
    // so the card can relate to both places.
    if (railCapture && w.canvas)
        hover = w.canvas->photoLinkForTarget(railCapture->capture.id);
    if (!hover)
        hover = activePhotoLinkHover();

    std::optional<PhotoLinkHoverOverlayValues> values;
    if (host && (hover || railCapture) && m_tab.package) {
        PhotoLinkHoverOverlaySources sources;
        sources.hover = hover;
        sources.railHoverCapture = railCapture;
        if (railCapture && m_view.railHoverAnchor.canConvert<QPoint>())
            sources.railHoverAnchor = QPointF(m_view.railHoverAnchor.toPoint());
        sources.captures = m_tab.package->captures;
        sources.isVisible = [this](const ViewerCapture &capture) { return isSharedCaptureVisible(capture); };
        sources.thumbnailBounds = [this](const QString &id) -> std::optional<QRectF> {
            if (const std::optional<QRect> bounds = m_treeController.captureThumbnailBounds(id))
                return QRectF(*bounds);
            return std::nullopt;
        };
        sources.mapFromGlobal = [host](QPointF global) { return host->mapFromGlobal(global); };
        ZorvelViewerCanvasState *canvas = w.canvas;
        // The rectangle stays unset unless the canvas lies inside the host, is visible there and
        // has a size. It is expressed in host coordinates: a canvas at global (300, 120) in an
        // unscaled host at (100, 20) starts at (200, 100).
        if (canvas && host->isAncestorOf(canvas) && canvas->isVisibleTo(host) && !canvas->size().isEmpty()
            && !host->size().isEmpty())
            sources.canvasRect = QRectF(host->mapFromGlobal(canvas->mapToGlobal(QPointF(0, 0))), QSizeF(canvas->size()));
        sources.effectiveCapture = [this](const ViewerCapture &capture) { return effectiveCapture(capture); };
        values = planPhotoLinkHoverOverlay(sources);
    }

    // A card with the same key stays (its fade and thumbnail with it) and takes the new values.
    PhotoLinkHoverOverlay *shown = m_photoLinkHoverOverlay;
    // The parent is compared too, since the host differs between presentation mode and the
    // workspace; a card on the other host is replaced.
    if (shown && values && shown->parentWidget() == host && shown->values().key == values->key) {
        if (!sameOverlayValues(shown->values(), *values))
            shown->setValues(std::move(*values));
        shown->raise();
        return;
    }
    if (shown) {
        // Hidden at once because deleteLater waits for the event loop, and the old card would
        // otherwise overlap the new one until then.
        shown->hide();
        shown->deleteLater();
        m_photoLinkHoverOverlay = nullptr;
    }
    if (!values)
        return;
    auto *overlay = new PhotoLinkHoverOverlay(std::move(*values), host);
    m_photoLinkHoverOverlay = overlay;
    overlay->show();
    overlay->raise();
}
