/*
 * Shows a long list of photos as a scrolling grid while building tiles and decoding photos only
 * around the viewport. Resizing, showing, scrolling and new captures all lead to
 * buildNearViewport, which builds the visible tiles at once, leaves the near ones to a timer after
 * the next paint, and calls pumpDecodes. Each decode runs on a worker, hands its photo to the
 * matching tiles, trims the photos to the budget and pumps again, so one finished decode starts
 * the next. Photos and failures are kept by file path and tiles by capture id, and a generation
 * number separates current decodes from those begun for an earlier list.
 */
#include "src/structure_dialogs/unorganized_tile_area.h"

#include "rendering/viewer_image_decoder.h"
#include "src/package/run_on_worker.h"
#include "src/structure_dialogs/unorganized_grid_selection.h"
#include "src/structure_dialogs/unorganized_tile.h"

#include <QPointer>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>

ViewerUnorganizedTileArea::ViewerUnorganizedTileArea(const ViewerUnorganizedGridSelection &selection, QWidget *parent)
    : QScrollArea(parent)
    , m_selection(selection)
{
    setObjectName(QStringLiteral("viewer-unorganized-grid"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // relayout sets the canvas size itself from the number of captures, so the scroll area must
    // not stretch it to the viewport.
    setWidgetResizable(false);
    viewport()->setAutoFillBackground(false);
    m_canvas = new QWidget;
    m_canvas->setObjectName(QStringLiteral("viewer-unorganized-grid-canvas"));
    m_canvas->setAutoFillBackground(false);
    m_canvas->installEventFilter(this);
    setWidget(m_canvas);
}

ViewerUnorganizedTileArea::~ViewerUnorganizedTileArea() = default;

void ViewerUnorganizedTileArea::setCaptures(const QList<ViewerCapture> &captures, bool fresh)
{
    // Decodes already running cannot be recalled; the new generation makes their results be
    // dropped on return. They also stop counting towards the limit, so decodes for the new list
    // can start right away.
    ++m_generation;
    m_inFlight.clear();
    if (fresh) {
        m_photos.clear();
        m_failed.clear();
    }
    // A tile stays while its photo is listed with the same file and name.
    QHash<QString, const ViewerCapture *> listed;
    // Both hashes hold pointers into the lists, not copies. Those in previous stay valid only
    // until m_captures is assigned below, so the comparison of old and new has to come first.
    for (const ViewerCapture &capture : captures)
        listed.insert(capture.capture.id, &capture);
    QHash<QString, const ViewerCapture *> previous;
    for (const ViewerCapture &capture : std::as_const(m_captures))
        previous.insert(capture.capture.id, &capture);
    for (auto tile = m_tiles.begin(); tile != m_tiles.end();) {
        // With fresh, no tile is kept, even for an unchanged path, because its photo may come from
        // the earlier content.
        const ViewerCapture *kept = fresh ? nullptr : listed.value(tile.key());
        const ViewerCapture *was = previous.value(tile.key());
        if (kept && was && kept->sourcePath == was->sourcePath
            && kept->capture.displayPhotoName() == was->capture.displayPhotoName()) {
            ++tile;
            continue;
        }
        // Later, and nameless meanwhile: a tile may be the sender of the click that brought these inputs.
        (*tile)->setObjectName(QString());
        (*tile)->hide();
        (*tile)->deleteLater();
        tile = m_tiles.erase(tile);
    }
    m_captures = captures;
    if (fresh)
        verticalScrollBar()->setValue(0);
    // Tiles that were kept may now have another index, so they are moved to their new places
    // before missing ones are built.
    relayout();
}

ViewerUnorganizedTileLayout ViewerUnorganizedTileArea::tileLayout() const
{
    return ViewerUnorganizedTileLayout::of(viewport()->width());
}

void ViewerUnorganizedTileArea::syncSelection()
{
    for (ViewerUnorganizedTile *tile : std::as_const(m_tiles))
        syncTile(tile);
}

void ViewerUnorganizedTileArea::syncTile(ViewerUnorganizedTile *tile) const
{
    tile->setSelectable(m_selection.canMove());
    tile->setBusy(m_selection.busy());
    tile->setSelected(m_selection.isSelected(tile->captureId()));
}

void ViewerUnorganizedTileArea::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    relayout();
}

void ViewerUnorganizedTileArea::scrollContentsBy(int dx, int dy)
{
    QScrollArea::scrollContentsBy(dx, dy);
    buildNearViewport();
}

void ViewerUnorganizedTileArea::showEvent(QShowEvent *event)
{
    QScrollArea::showEvent(event);
    relayout();
}

void ViewerUnorganizedTileArea::relayout()
{
    const ViewerUnorganizedTileLayout layout = tileLayout();
    const int count = int(m_captures.size());
    // The height is rounded up so that a fractional layout height does not cut off the last row.
    m_canvas->resize(viewport()->width(), int(std::ceil(layout.height(count))));
    for (int index = 0; index < count; ++index) {
        if (ViewerUnorganizedTile *tile = m_tiles.value(m_captures[index].capture.id))
            tile->setGeometry(layout.tileRect(index).toRect());
    }
    buildNearViewport();
}

void ViewerUnorganizedTileArea::buildNearViewport()
{
    // Without a usable viewport there is no visible range to build for; showEvent and resizeEvent
    // come back here through relayout.
    if (viewport()->width() <= 0 || viewport()->height() <= 0)
        return;
    // The tiles in sight come at once; those near them once the frame that shows these is painted.
    const auto [first, end] = visibleIndices();
    buildTiles(first, end);
    const auto [nearFirst, nearEnd] = nearIndices();
    m_nearMissing = false;
    // One missing tile is enough to ask for the later pass, so the search stops at the first.
    for (int index = nearFirst; index < nearEnd && !m_nearMissing; ++index)
        m_nearMissing = !m_tiles.contains(m_captures[index].capture.id);
    pumpDecodes();
}

void ViewerUnorganizedTileArea::buildNearTiles()
{
    m_nearMissing = false;
    if (viewport()->width() <= 0 || viewport()->height() <= 0)
        return;
    const auto [first, end] = nearIndices();
    buildTiles(first, end);
    pumpDecodes();
}

void ViewerUnorganizedTileArea::buildTiles(int first, int end)
{
    const ViewerUnorganizedTileLayout layout = tileLayout();
    for (int index = first; index < end; ++index) {
        const ViewerCapture &capture = m_captures[index];
        if (m_tiles.contains(capture.capture.id))
            continue;
        auto *tile = new ViewerUnorganizedTile(capture, m_canvas);
        tile->setGeometry(layout.tileRect(index).toRect());
        // A tile built after its file was decoded gets the stored photo or failure at once.
        // Otherwise it stays in loading, the state that pumpDecodes looks for.
        if (const auto photo = m_photos.constFind(capture.sourcePath); photo != m_photos.cend())
            tile->setPhoto(*photo);
        else if (m_failed.contains(capture.sourcePath))
            tile->setPhotoFailed();
        // Selection is applied before show, while the tile is still hidden, so it takes its look
        // without animating.
        syncTile(tile);
        connect(tile, &ViewerUnorganizedTile::clicked, this, &ViewerUnorganizedTileArea::tileClicked);
        connect(tile, &ViewerUnorganizedTile::checkToggled, this, &ViewerUnorganizedTileArea::tileCheckToggled);
        tile->show();
        m_tiles.insert(capture.capture.id, tile);
    }
}

bool ViewerUnorganizedTileArea::eventFilter(QObject *watched, QEvent *event)
{
    // The filter runs before the canvas handles its paint, so a zero timer defers the work until
    // control returns to the event loop. m_nearQueued keeps repeated paints from queueing more
    // than one pass.
    if (watched == m_canvas && event->type() == QEvent::Paint && m_nearMissing && !m_nearQueued) {
        m_nearQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_nearQueued = false;
            buildNearTiles();
        });
    }
    return QScrollArea::eventFilter(watched, event);
}

std::pair<int, int> ViewerUnorganizedTileArea::visibleIndices() const
{
    const double top = verticalScrollBar()->value();
    return tileLayout().indicesBetween(top, top + viewport()->height(), int(m_captures.size()));
}

std::pair<int, int> ViewerUnorganizedTileArea::nearIndices() const
{
    const double top = verticalScrollBar()->value();
    const double height = viewport()->height();
    // The range is one viewport height above to one below: scrolled to 1000 with a height of 600
    // it covers 400 to 2200. At the top it is cut at 0.
    return tileLayout().indicesBetween(std::max(0.0, top - height), top + 2 * height, int(m_captures.size()));
}

void ViewerUnorganizedTileArea::pumpDecodes()
{
    if (m_inFlight.size() >= maxDecodesInFlight || viewport()->height() <= 0)
        return;
    const auto [first, end] = visibleIndices();
    const auto [nearFirst, nearEnd] = nearIndices();
    // The tiles in the viewport first, then those near it, each in grid order.
    QList<int> order;
    for (int index = first; index < end; ++index)
        order.append(index);
    for (int index = nearFirst; index < nearEnd; ++index) {
        if (index < first || index >= end)
            order.append(index);
    }
    for (int index : std::as_const(order)) {
        if (m_inFlight.size() >= maxDecodesInFlight)
            break;
        const ViewerCapture &capture = m_captures[index];
        ViewerUnorganizedTile *tile = m_tiles.value(capture.capture.id);
        // Only loading tiles qualify, so a failed file is not tried again while its tile stays,
        // whereas a tile emptied by clearPhoto is. The path check keeps two captures of one file
        // from decoding it twice.
        if (!tile || tile->photoState() != ViewerUnorganizedTile::PhotoState::loading
            || m_inFlight.contains(capture.sourcePath))
            continue;
        // The path is registered before the call because the coroutine starts running at once and
        // removes the entry when it ends.
        m_inFlight.insert(capture.sourcePath);
        decode(capture.sourcePath);
    }
}

void ViewerUnorganizedTileArea::releaseFarPhotos()
{
    // The budget is a soft limit: photos in the near range are never released here, so a large
    // viewport can hold more than the budget.
    if (m_photos.size() <= m_photoBudget)
        return;
    const auto [nearFirst, nearEnd] = nearIndices();
    const int middle = (nearFirst + nearEnd) / 2;
    // Photos of tiles away from the viewport, the farthest first.
    QList<int> far;
    for (int index = 0; index < m_captures.size(); ++index) {
        if ((index < nearFirst || index >= nearEnd) && m_photos.contains(m_captures[index].sourcePath))
            far.append(index);
    }
    // Distance is counted in tiles from the middle of the near range. With 10 to 30 near, the
    // middle is 20, so index 50 at distance 30 is released before index 5 at distance 15.
    std::sort(far.begin(), far.end(), [middle](int a, int b) { return std::abs(a - middle) > std::abs(b - middle); });
    for (int index : std::as_const(far)) {
        if (m_photos.size() <= m_photoBudget)
            break;
        const ViewerCapture &capture = m_captures[index];
        m_photos.remove(capture.sourcePath);
        // Clearing the tile puts it back in loading, which makes pumpDecodes fetch the photo again
        // when it comes near.
        if (ViewerUnorganizedTile *tile = m_tiles.value(capture.capture.id))
            tile->clearPhoto();
    }
}

void ViewerUnorganizedTileArea::setPhotoBudget(int photos)
{
    // A budget below 1 is raised to 1, and a smaller one takes effect at once.
    m_photoBudget = std::max(1, photos);
    releaseFarPhotos();
}

// path is taken by value because the coroutine outlives the call; a reference could dangle after
// the first suspension.
QCoro::Task<> ViewerUnorganizedTileArea::decode(QString path)
{
    // The area can be destroyed while the worker decodes, so the guarded pointer is tested after
    // the wait before any member is touched.
    QPointer<ViewerUnorganizedTileArea> self(this);
    const quint64 generation = m_generation;
    // The worker gets only its own copy of the path; all widgets and caches are handled after the
    // wait.
    auto decoding = runOnWorker(
        [path] { return decodeViewerImageFile(path, ViewerImageDecodeOptions { .width = decodeWidth }); });
    ViewerDecodedImage decoded;
    try {
        decoded = co_await decoding;
    } catch (const std::exception &error) {
        // An exception becomes an ordinary failed result, so the path still leaves m_inFlight and
        // its slot is freed.
        decoded = ViewerDecodedImage::failed(QString::fromUtf8(error.what()));
    }
    // A stale result leaves m_inFlight alone: setCaptures has emptied it, and the same path may be
    // in it again for the new generation.
    if (!self || self->m_generation != generation)
        co_return;
    m_inFlight.remove(path);
    if (decoded.isLoaded())
        m_photos.insert(path, decoded.image);
    else
        m_failed.insert(path);
    // Every tile showing this file (a file is normally one capture's).
    for (const ViewerCapture &capture : std::as_const(m_captures)) {
        if (capture.sourcePath != path)
            continue;
        if (ViewerUnorganizedTile *tile = m_tiles.value(capture.capture.id)) {
            if (decoded.isLoaded())
                tile->setPhoto(decoded.image);
            else
                tile->setPhotoFailed();
        }
    }
    // Trimming comes after the new photo was stored, so it counts towards the budget; pumping
    // comes last and fills the slot this decode gave up.
    releaseFarPhotos();
    pumpDecodes();
}
