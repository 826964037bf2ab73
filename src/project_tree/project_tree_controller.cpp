/*
 * Carries requests from outside the tree to its widgets: bring a capture into view, report where
 * its thumbnail is on screen, and find the drop target under a point. The controller forwards them
 * to m_state and answers with nothing while that is null. Revealing is a coroutine that changes
 * the floor filter, opens containers and scrolls, giving the event loop a turn between steps so
 * that the layout can catch up. The geometry queries work in global coordinates on the widgets as
 * they are now, so their answers hold only until the next scroll or layout change.
 */
#include "src/project_tree/project_tree.h"

#include "src/project_tree/project_tree_tiles.h"
#include "theme/viewer_ovrik_surface.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <qcorotimer.h>

#include <algorithm>

namespace {

// Resumes after the events now waiting, layout requests included, have been handled.
QCoro::Task<> nextFrame()
{
    // The timer lives in the coroutine's frame, so it survives the suspension and is destroyed
    // when the coroutine ends.
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await timer;
}

// The global rectangle of a widget that is built, shown (no ancestor hidden) and has a size.
std::optional<QRect> globalBounds(const QWidget *widget)
{
    if (!widget || !widget->isVisible() || widget->size().isEmpty())
        return std::nullopt;
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

// A rectangle with top 0 and height 48 takes y from 0 to 47; y 48 belongs to whatever starts below
// it.
bool insideRect(const QRect &rect, QPoint point)
{
    // Left and top inclusive, right and bottom exclusive.
    return point.x() >= rect.left() && point.x() < rect.left() + rect.width() && point.y() >= rect.top()
        && point.y() < rect.top() + rect.height();
}

} // namespace

// ---------------------------------------------------------------------------------------------
ZorvelProjectTreeController::ZorvelProjectTreeController(QObject *parent)
    : QObject(parent)
{
}

QCoro::Task<> ZorvelProjectTreeController::revealCapture(QString captureId)
{
    if (!m_state)
        co_return;
    QCoro::Task<> reveal = m_state->reveal(std::move(captureId));
    co_await reveal;
}

std::optional<QRect> ZorvelProjectTreeController::captureThumbnailBounds(const QString &captureId) const
{
    return m_state ? m_state->thumbnailBounds(captureId) : std::nullopt;
}

std::optional<ZorvelProjectPhotoDropTarget> ZorvelProjectTreeController::photoDropTargetAt(QPoint globalPosition) const
{
    return m_state ? m_state->dropTargetAt(globalPosition) : std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Controller operations

QCoro::Task<> ZorvelProjectTree::reveal(QString captureId)
{
    // The tree may be destroyed while the coroutine is suspended, so members are touched after a
    // wait only once this pointer has been checked.
    QPointer<ZorvelProjectTree> self(this);
    // A newer reveal raises the counter, and an older one that wakes up later sees the difference
    // and stops before it scrolls elsewhere.
    const int generation = ++m_revealGeneration;
    // Holding the structure keeps the capture pointer valid across the waits, even if m_structure
    // is replaced meanwhile.
    const std::shared_ptr<const ProjectTreeStructure> structure = m_structure;
    const ViewerCapture *capture = structure ? structure->captureById(captureId) : nullptr;
    if (!capture)
        co_return;
    if (!structure->captureIsVisible(capture->capture, m_filter)) {
        // Selects the capture's own floor. A capture without a defined floor gives an empty
        // selection, which is the filter that shows such captures.
        m_filter = { .showAllFloors = false, .selectedFloorId = structure->definedFloorId(capture->capture) };
        applyState();
        co_await nextFrame();
        if (!self || m_revealGeneration != generation)
            co_return;
    }
    for (const QString &containerId : structure->captureContainerIds(capture->capture)) {
        auto controller = m_expansionControllers.find(containerId);
        if (controller == m_expansionControllers.end() || controller->expanded)
            continue;
        controller->expanded = true;
        if (controller->node)
            controller->node->setExpanded(true);
    }
    co_await nextFrame();
    if (!self || m_revealGeneration != generation)
        co_return;
    // Looked up after the waits, not held across them, since tiles may come and go while events
    // are handled.
    if (const QWidget *thumbnail = m_captureThumbnails.value(captureId)) {
        m_contentLayout->activate();
        // Measured in content coordinates, so the current scroll position does not matter. With a
        // centre at 900 and a viewport 600 high the bar goes to 600; a centre at 100 gives -200,
        // which is clamped to the minimum.
        const int centre = thumbnail->mapTo(m_content, QPoint(0, thumbnail->height() / 2)).y();
        QScrollBar *bar = m_scrollArea->verticalScrollBar();
        bar->setValue(std::clamp(centre - m_scrollArea->viewport()->height() / 2, bar->minimum(), bar->maximum()));
    }
    co_await nextFrame();
}

// An id without an expansion controller counts as open, so it does not hide a thumbnail.
bool ZorvelProjectTree::containerCollapsed(const QString &containerId) const
{
    const auto controller = m_expansionControllers.constFind(containerId);
    return controller != m_expansionControllers.cend() && !controller->expanded;
}

std::optional<QRect> ZorvelProjectTree::thumbnailBounds(const QString &captureId) const
{
    if (!m_structure)
        return std::nullopt;
    const ViewerCapture *capture = m_structure->captureById(captureId);
    if (!capture || !m_structure->captureIsVisible(capture->capture, m_filter))
        return std::nullopt;
    const QStringList containers = m_structure->captureContainerIds(capture->capture);
    if (std::any_of(
            containers.cbegin(), containers.cend(), [this](const QString &id) { return containerCollapsed(id); }))
        return std::nullopt;
    const std::optional<QRect> thumb = globalBounds(m_captureThumbnails.value(captureId));
    const std::optional<QRect> view = globalBounds(m_scrollArea->viewport());
    if (!thumb || !view)
        return std::nullopt;
    // Clipped to the viewport: a thumbnail 100 high with only its top 20 rows scrolled into view
    // yields a rectangle 20 high.
    const QRect visible = thumb->intersected(*view);
    if (visible.isEmpty())
        return std::nullopt;
    return visible;
}

std::optional<QRect> ZorvelProjectTree::folderDropBounds(const QWidget *title) const
{
    const std::optional<QRect> titleBounds = globalBounds(title);
    if (!titleBounds)
        return std::nullopt;
    const std::optional<QRect> view = globalBounds(m_scrollArea->viewport());
    // The band is centred on the title but taller. A title 20 high at top 100 gets 48 rows
    // starting at 86; one 40 high gets 64.
    const int height = std::max(titleBounds->height() + 24, 48);
    const int width = view ? view->width() : titleBounds->width();
    const double centreX = view ? view->left() + view->width() / 2.0 : titleBounds->left() + titleBounds->width() / 2.0;
    const double centreY = titleBounds->top() + titleBounds->height() / 2.0;
    return QRect(qRound(centreX - width / 2.0), qRound(centreY - height / 2.0), width, height);
}

std::optional<ZorvelProjectPhotoDropTarget> ZorvelProjectTree::dropTargetAt(QPoint position) const
{
    if (!m_structure || !m_inputs.canEditStructure || !m_inputs.acceptsPhotoDrops)
        return std::nullopt;
    const QList<ZorvelSpace> &spaces = m_structure->package().spaces;
    // Title bands reach beyond their titles and can overlap tiles, so they are tested first and
    // win. Among overlapping bands the first space in package order wins.
    for (const ZorvelSpace &space : spaces) {
        const auto title = m_folderTitles.constFind(space.id);
        if (title == m_folderTitles.cend())
            continue;
        const std::optional<QRect> band = folderDropBounds(title.value());
        if (band && insideRect(*band, position))
            return ZorvelProjectPhotoDropTarget { space.id };
    }
    for (const ZorvelSpace &space : spaces) {
        const auto tile = m_spaceTiles.constFind(space.id);
        if (tile == m_spaceTiles.cend())
            continue;
        const std::optional<QRect> bounds = globalBounds(tile.value());
        if (bounds && insideRect(*bounds, position))
            return ZorvelProjectPhotoDropTarget { space.id };
    }
    const std::optional<QRect> project = globalBounds(m_projectTile);
    if (project && insideRect(*project, position))
        return ZorvelProjectPhotoDropTarget { std::nullopt };
    return std::nullopt;
}
