/*
 * Builds and updates the widget column that shows an open project's folders, spaces and capture
 * thumbnails, with a tool strip above it. Control enters through setInputs(), which compares the
 * new inputs with the old, indexes the package into m_structure when needed and rebuilds the
 * content. applyState() then paints selection, floor filter and drop highlights onto the widgets
 * that exist. The build methods recurse through addEntries() and leave guarded pointers in member
 * lists and hashes, which applyState() walks later. The order is structure, content, state,
 * because tile records and signal handlers point into the structure they were built from.
 */
#include "src/project_tree/project_tree.h"

#include "src/project_tree/project_tree_internal.h"

#include "src/editor/zorvel_capture_thumbnail.h"
#include "src/package/viewer_initial_capture_selector.h"
#include "src/project_tree/project_tree_tiles.h"
#include "src/project_tree/viewer_floor_labels.h"
#include "theme/viewer_material_icon.h"
#include "theme/viewer_keyboard_focus.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_surface.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Matches no key that floorSwitcher() adds, so no floor button looks selected while the filter
// shows all floors.
const QString kAllFloors = QStringLiteral("__all__");
// Stands in for an empty floor id, because the button hash and the object names need a string.
// selectFloor() turns it into an empty optional and applyState() turns that back into this key.
const QString kUnassignedFloor = QStringLiteral("__unassigned__");

using project_tree_internal::folderIdProperty;
using project_tree_internal::glyphIcon;
using project_tree_internal::scheme;

// Returned without a parent; the layout that takes it becomes responsible for its place and
// ownership.
QWidget *gap(int height)
{
    auto *widget = new QWidget;
    widget->setFixedHeight(height);
    return widget;
}

// A row that centres one widget in the rail, with space above and below.
QWidget *centredRow(QWidget *child, int vertical)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, vertical, 0, vertical);
    layout->addWidget(child, 0, Qt::AlignHCenter);
    return row;
}

// Two captures with equal signatures can share one rendered thumbnail. The revision and update
// time cover sketch edits, and the size covers the compact switch. For example,
// "a.jpg|80|3|1700000000000000|4000x3000" differs from the same photo at 72, so that thumbnail is
// rendered anew.
QString thumbnailSignature(const ViewerCapture &capture, int size)
{
    const MeasurementDocument &document = capture.capture.document;
    return capture.sourcePath + QLatin1Char('|') + QString::number(size) + QLatin1Char('|')
        + QString::number(document.revision) + QLatin1Char('|')
        + QString::number(document.updatedAt.microsecondsSinceEpoch()) + QLatin1Char('|')
        + QString::number(capture.capture.imageWidth) + QLatin1Char('x') + QString::number(capture.capture.imageHeight);
}

// Scans the markers of the given captures and stops at the first match. A capture's own markers
// are not excluded, so a link to itself counts. The cost grows with the total number of markers
// and is paid again for each tile that asks.
bool linksTo(const QList<ViewerCapture> &captures, const QString &captureId)
{
    for (const ViewerCapture &capture : captures) {
        for (const SketchMarker &marker : capture.capture.document.markers) {
            if (marker.symbol == SketchMarkerSymbol::photoLink && marker.targetCaptureId == captureId)
                return true;
        }
    }
    return false;
}

} // namespace

namespace project_tree_internal {

const PelvarColorScheme &scheme()
{
    return viewerOvrikTheme().colorScheme;
}

QIcon glyphIcon(char32_t glyph)
{
    return viewerMaterialIcon(glyph, scheme().onSurfaceVariant, scheme().outline);
}

} // namespace project_tree_internal

// ---------------------------------------------------------------------------------------------
ZorvelProjectTree::ZorvelProjectTree(QWidget *parent)
    : QWidget(parent)
    , m_layout(new QVBoxLayout(this))
    , m_toolStrip(gap(4))
    , m_scrollArea(new QScrollArea(this))
{
    // The spacer from gap(4) holds the strip's place in the layout, so the first
    // rebuildToolStrip() already has a widget to replace.
    setObjectName(QStringLiteral("viewer-project-tree"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_layout->addWidget(m_toolStrip);
    m_scrollArea->setObjectName(QStringLiteral("viewer-project-tree-scroll"));
    // The content follows the viewport's width, which is why the horizontal scroll bar can stay
    // off.
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The area and its viewport fill their backgrounds separately, so both must be switched off
    // for the rail's own background to show through.
    m_scrollArea->setAutoFillBackground(false);
    m_scrollArea->viewport()->setAutoFillBackground(false);
    m_layout->addWidget(m_scrollArea, 1);
}

// Clears the controller's pointer before the members go, so it can't reach a half-destroyed tree.
// If another tree has attached to the same controller since, m_state is no longer this and stays
// untouched.
ZorvelProjectTree::~ZorvelProjectTree()
{
    if (m_controller && m_controller->m_state == this)
        m_controller->m_state = nullptr;
}

// A controller serves one tree at a time: attaching here takes it over from an earlier tree. That
// tree keeps its own m_controller, but the m_state == this checks stop it from detaching the
// newcomer. Null just detaches.
void ZorvelProjectTree::setController(ZorvelProjectTreeController *controller)
{
    if (m_controller == controller)
        return;
    if (m_controller && m_controller->m_state == this)
        m_controller->m_state = nullptr;
    m_controller = controller;
    if (controller)
        controller->m_state = this;
}

// Takes the whole set of inputs and works out the least work from the difference. A changed
// selection or drop target goes straight to applyState(), while changes listed in
// structureChanged() rebuild the widgets first.
void ZorvelProjectTree::setInputs(ZorvelProjectTreeInputs inputs)
{
    // The new inputs are in place from here on, because the helpers below read m_inputs; old
    // serves for comparison alone.
    const ZorvelProjectTreeInputs old = std::exchange(m_inputs, std::move(inputs));
    if (!m_inputs.package) {
        m_structure.reset();
        // rebuildContent() resets the strip signature, so it has to run before rebuildToolStrip().
        // With no structure the first leaves an empty column and the second a plain gap.
        rebuildContent();
        rebuildToolStrip();
        return;
    }
    // Compares identity and content, not the pointer. A new package object with the same project
    // id and hash is not a change here, so the floor filter and hover survive, though
    // structureChanged() still sees a new pointer and rebuilds.
    const bool packageChanged = !old.package || old.package->project.id != m_inputs.package->project.id
        || old.package->sha256 != m_inputs.package->sha256;
    if (packageChanged) {
        // A reveal still waiting from the previous package sees a different number and stops,
        // instead of scrolling to a capture of a project that is gone.
        ++m_revealGeneration;
        m_filter = {};
        m_hoveredCaptureId.reset();
    }
    // m_structure is empty for the first package and after a spell without one; old inputs alone
    // would not show that in a simple comparison of flags.
    const bool rebuild = !m_structure || structureChanged(old);
    if (rebuild)
        m_structure = std::make_shared<const ProjectTreeStructure>(
            m_inputs.package, m_inputs.captureSort, m_inputs.archivedCaptureIds);
    // Runs after the new structure is stored, since the floor is looked up there. Being limited to
    // a new package or selection, it leaves a floor the user picked by hand alone when other
    // inputs change.
    if (packageChanged || old.selectedCaptureId != m_inputs.selectedCaptureId)
        syncFloorWithSelectedCapture();
    if (rebuild)
        rebuildContent();
    applyState();
}

// Lists the inputs that are baked into the widgets when they are built: thumbnail size, drag and
// drop permission, sort order, archive and floor actions. For the cloud project just its presence
// matters, because that decides whether the archive node exists. An input read during building
// must be added here, or its change will not show until some other rebuild.
bool ZorvelProjectTree::structureChanged(const ZorvelProjectTreeInputs &old) const
{
    return old.package != m_inputs.package || old.captureSort != m_inputs.captureSort
        || old.archivedCaptureIds != m_inputs.archivedCaptureIds || old.compact != m_inputs.compact
        || old.canEditStructure != m_inputs.canEditStructure || old.canMoveCaptures != m_inputs.canMoveCaptures
        || old.canManageFloorLevels != m_inputs.canManageFloorLevels
        || old.cloudProjectId.has_value() != m_inputs.cloudProjectId.has_value();
}

// Moves the floor filter to the floor of the selected capture. A capture without a defined floor
// gives an empty id, which selects the unassigned floor; an unknown capture leaves the filter as
// it was.
void ZorvelProjectTree::syncFloorWithSelectedCapture()
{
    if (!m_inputs.selectedCaptureId || !m_structure)
        return;
    if (const ViewerCapture *capture = m_structure->captureById(*m_inputs.selectedCaptureId))
        m_filter = { .showAllFloors = false, .selectedFloorId = m_structure->definedFloorId(capture->capture) };
}

// ---------------------------------------------------------------------------------------------
// Building

void ZorvelProjectTree::rebuildContent()
{
    const ViewerFocusKeeper keeper(this);
    // Thumbnails of the old build wait in the pool; the old widgets go after the current event,
    // which may have come from one of them.
    for (const CaptureTileRecord &record : std::as_const(m_captureTiles)) {
        if (!record.tile)
            continue;
        // The thumbnail is moved from its tile to the tree, otherwise it would be deleted together
        // with the old tile. The suffix keeps a normal and an archived tile of one capture apart,
        // as in "c1" and "c1#a".
        if (auto *thumbnail = qobject_cast<ZorvelCaptureThumbnail *>(record.tile->thumbnail())) {
            thumbnail->hide();
            thumbnail->setParent(this);
            m_thumbnailPool.insert(
                record.tile->captureId() + (record.archived ? QStringLiteral("#a") : QString()), thumbnail);
        }
    }
    // m_expansionControllers is left out on purpose of keeping nodes open or closed across the
    // rebuild. The space, folder title and thumbnail hashes are not cleared either; their guarded
    // pointers turn null as the old widgets die, and new widgets replace entries with the same id.
    m_captureTiles.clear();
    m_spaceTitles.clear();
    m_folderNodes.clear();
    m_floorButtons.clear();
    m_archiveNode.clear();
    // takeWidget() hands ownership back to the caller. Without it, setWidget() further down would
    // delete the old column at once, even while one of its buttons is still delivering a click.
    if (QWidget *old = m_scrollArea->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("viewer-project-tree-content"));
    m_content->setAutoFillBackground(false);
    m_contentLayout = new QVBoxLayout(m_content);
    m_contentLayout->setContentsMargins(6, 4, 6, 12);
    m_contentLayout->setSpacing(0);

    if (m_structure) {
        const ProjectTreeStructure &structure = *m_structure;
        m_contentLayout->addWidget(gap(6));
        if (!structure.floorLevels().isEmpty())
            m_contentLayout->addWidget(floorSwitcher());
        // Appears just when there are no floor levels, so it and the floor switcher exclude each
        // other.
        if (m_inputs.canEditStructure && m_inputs.canManageFloorLevels && structure.floorLevels().isEmpty()) {
            auto *button = static_cast<QToolButton *>(railAction(ProjectTreeGlyphs::addLocation,
                QStringLiteral("viewer-first-floor-plan"), QStringLiteral("Dodaj etažo in tloris")));
            connect(button, &QToolButton::clicked, this, &ZorvelProjectTree::importFloorPlan);
            m_contentLayout->addWidget(centredRow(button, 0));
        }
        // The model can be a local because the widgets keep no entries from it, just pointers to
        // the spaces, folders and captures that the entries refer to.
        const ProjectTreeModel model = structure.buildModel();
        addEntries(m_contentLayout, model.rootContents);
        addEntries(m_contentLayout, model.topLevelFolders);
        if (m_inputs.cloudProjectId && !m_inputs.archivedCaptureIds.isEmpty())
            m_contentLayout->addWidget(archivedCapturesTile());
    }
    m_contentLayout->addStretch(1);
    m_scrollArea->setWidget(m_content);
    // QScrollArea::setWidget() turns background filling on for the widget it receives, so it has
    // to be switched off again here.
    m_content->setAutoFillBackground(false);

    // thumbnailFor() takes what it reuses out of the pool, so what is left belongs to captures
    // that are gone or no longer shown.
    for (ZorvelCaptureThumbnail *thumbnail : std::as_const(m_thumbnailPool)) {
        if (thumbnail)
            thumbnail->deleteLater();
    }
    m_thumbnailPool.clear();
    // A real signature has five separators, so "-" matches none and the next rebuildToolStrip()
    // builds a new strip.
    m_toolStripSignature = QStringLiteral("-");
}

// Keeps the order of the entries. Folder, space and promoted entries come back here with their
// children, so the depth of the widgets follows the depth of the model; captures end the
// recursion.
void ZorvelProjectTree::addEntries(QVBoxLayout *layout, const QList<ProjectTreeEntry> &entries)
{
    for (const ProjectTreeEntry &entry : entries) {
        // Every new widget posts a polish request, and Qt compares each later layout request with
        // every event still waiting: deliver the polish requests as the nodes are built, or
        // building thousands of widgets takes quadratic time.
        if (entry.kind == ProjectTreeEntry::Kind::folder)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::PolishRequest);
        switch (entry.kind) {
        case ProjectTreeEntry::Kind::folder:
            layout->addWidget(folderTile(entry));
            break;
        case ProjectTreeEntry::Kind::space:
            layout->addWidget(spaceTile(entry));
            break;
        case ProjectTreeEntry::Kind::promotedBlock:
            layout->addWidget(promotedRootSpace(entry));
            break;
        case ProjectTreeEntry::Kind::capture:
            layout->addWidget(captureTile(*entry.capture, false));
            break;
        }
    }
}

// Creates a node that remembers whether it is open under containerId. initiallyExpanded counts
// just the first time an id is seen; after that the stored state wins, so a folder the user closed
// stays closed after a rebuild.
ProjectTreeNode *ZorvelProjectTree::expandableNode(const QString &containerId, QWidget *title, bool initiallyExpanded)
{
    auto found = m_expansionControllers.find(containerId);
    if (found == m_expansionControllers.end())
        found = m_expansionControllers.insert(containerId, ExpansionController { .expanded = initiallyExpanded });
    auto *node = new ProjectTreeNode(title, found->expanded);
    found->node = node;
    // An old node lives on until the event loop deletes it. The node comparison keeps a late
    // signal from it from overwriting the state now owned by its successor.
    connect(node, &ProjectTreeNode::expansionChanged, this, [this, containerId, node](bool expanded) {
        auto controller = m_expansionControllers.find(containerId);
        if (controller != m_expansionControllers.end() && controller->node == node)
            controller->expanded = expanded;
    });
    return node;
}

ProjectTreeSelectableTitle *ZorvelProjectTree::selectableSpaceTitle(
    const ZorvelSpace &space, const QString &text, char32_t glyph)
{
    auto *title = new ProjectTreeSelectableTitle(text, glyph);
    title->setObjectName(QStringLiteral("select-space-") + space.id);
    title->setProperty("zorvelSpaceId", space.id);
    // The space is held as a raw pointer into the structure. Capturing the shared pointer as well
    // keeps that memory alive for as long as the connection exists, even after m_structure has
    // been replaced.
    connect(title, &QAbstractButton::clicked, this, [this, structure = m_structure, space = &space] {
        Q_UNUSED(structure);
        Q_EMIT selectSpace(*space);
    });
    m_spaceTitles.append(title);
    return title;
}

// The outer block of a space (its drop target key) is the decorated box itself.
ProjectTreeDecoratedBox *ZorvelProjectTree::spaceDropBox(const ZorvelSpace &space)
{
    auto *box = new ProjectTreeDecoratedBox;
    box->setObjectName(QStringLiteral("space-photo-drop-target-") + space.id);
    m_spaceTiles.insert(space.id, box);
    return box;
}

QWidget *ZorvelProjectTree::spaceTile(const ProjectTreeEntry &entry)
{
    const ZorvelSpace &space = *entry.space;
    ProjectTreeDecoratedBox *box = spaceDropBox(space);
    ProjectTreeNode *node = expandableNode(
        QStringLiteral("space-") + space.id, selectableSpaceTitle(space, space.name, ProjectTreeGlyphs::room), true);
    node->setObjectName(QStringLiteral("space-") + space.id);
    box->contentLayout()->addWidget(node);
    addEntries(node->bodyLayout(), entry.children);
    return box;
}

// Shows the space's children without a title or an expandable node, so it can't be collapsed or
// selected here, yet it still takes part in drop highlighting through its box.
QWidget *ZorvelProjectTree::promotedRootSpace(const ProjectTreeEntry &entry)
{
    ProjectTreeDecoratedBox *box = spaceDropBox(*entry.space);
    addEntries(box->contentLayout(), entry.children);
    return box;
}

QWidget *ZorvelProjectTree::folderTile(const ProjectTreeEntry &entry)
{
    const ZorvelFolder &folder = *entry.folder;
    QWidget *title = nullptr;
    // When an entry carries a space, the folder's title stands for that space: it shows the
    // folder's name, but a click emits selectSpace().
    if (entry.space) {
        // The drop target block of the title space, full width, holding the selectable title.
        auto *block = new QWidget;
        block->setObjectName(QStringLiteral("space-photo-drop-target-") + entry.space->id);
        auto *blockLayout = new QVBoxLayout(block);
        blockLayout->setContentsMargins(0, 0, 0, 0);
        blockLayout->addWidget(selectableSpaceTitle(*entry.space, folder.name, ProjectTreeGlyphs::folder));
        m_folderTitles.insert(entry.space->id, block);
        title = block;
    } else {
        title = new ProjectTreeContainerLabel(folder.name, ProjectTreeGlyphs::folder);
    }
    ProjectTreeNode *node = expandableNode(QStringLiteral("folder-") + folder.id, title, true);
    node->setObjectName(QStringLiteral("folder-") + folder.id);
    node->setProperty(folderIdProperty, folder.id);
    node->installEventFilter(this);
    node->setAcceptDrops(m_inputs.canEditStructure);
    // Spaces promoted into the folder highlight the folder node when they are the drop target, so
    // applyState() needs their ids next to the node.
    QStringList promoted;
    for (const ZorvelSpace *space : m_structure->promotedSpacesForFolder(folder))
        promoted.append(space->id);
    m_folderNodes.insert(folder.id, { node, promoted });
    addEntries(node->bodyLayout(), entry.children);
    return node;
}

QWidget *ZorvelProjectTree::archivedCapturesTile()
{
    // The label starts empty because the count depends on the floor filter; applyState() fills it
    // in and relies on the title being a ProjectTreeContainerLabel.
    auto *label = new ProjectTreeContainerLabel(QString(), ProjectTreeGlyphs::archive);
    ProjectTreeNode *node = expandableNode(QStringLiteral("archive"), label, false);
    node->setObjectName(QStringLiteral("cloud-archived-captures"));
    // Every archived capture gets a tile; the floor filter hides some, and the title counts the rest.
    ProjectTreeFloorFilter all;
    for (const ViewerCapture *capture : m_structure->archivedCaptures(all))
        node->bodyLayout()->addWidget(captureTile(*capture, true));
    m_archiveNode = node;
    return node;
}

// Looks for a thumbnail of the previous build under both the normal and the archived key, so
// archiving or restoring a capture need not decode its photo again. take() removes it from the
// pool, which prevents two tiles from getting the same widget.
ZorvelCaptureThumbnail *ZorvelProjectTree::thumbnailFor(const ViewerCapture &capture)
{
    const int size = m_inputs.compact ? 72 : 80;
    for (const QString &key : { capture.capture.id, capture.capture.id + QStringLiteral("#a") }) {
        const QPointer<ZorvelCaptureThumbnail> pooled = m_thumbnailPool.take(key);
        if (!pooled)
            continue;
        const ViewerCapture shown { pooled->capture(), pooled->photoPath() };
        // The pooled thumbnail is judged by the capture and box size it was made with. After a
        // switch from 80 to 72 the signatures differ and it is discarded.
        if (thumbnailSignature(shown, int(pooled->boxSize().width())) == thumbnailSignature(capture, size))
            return pooled;
        pooled->deleteLater();
    }
    return new ZorvelCaptureThumbnail(capture.capture, capture.sourcePath, size, size,
        ZorvelCaptureThumbnail::Fit::cover, [](QPainter &painter, const QRectF &box) {
            painter.fillRect(box, scheme().surfaceContainerHighest);
            // Centres a 24 by 24 glyph: in an 80 by 80 box at the origin the centre is (40, 40),
            // so the glyph runs from (28, 28) to (52, 52).
            const QRectF icon(box.center() - QPointF(12, 12), QSizeF(24, 24));
            paintViewerMaterialGlyph(painter, icon, ProjectTreeGlyphs::brokenImage, scheme().onSurfaceVariant);
        });
}

// Builds the tile inside its padded row and returns the row. The capture must belong to
// m_structure, because the record and the handlers keep its address.
QWidget *ZorvelProjectTree::captureTile(const ViewerCapture &capture, bool archived)
{
    const ZorvelCapture &c = capture.capture;
    const int size = m_inputs.compact ? 72 : 80;
    ProjectTreeCaptureTile::Badge badge = ProjectTreeCaptureTile::Badge::none;
    // A floor plan keeps its own badge even if photos link to it, which also spares the scan in
    // linksTo().
    if (c.kind == ZorvelCaptureKind::floorPlan)
        badge = ProjectTreeCaptureTile::Badge::floorPlan;
    else if (linksTo(m_structure->package().captures, c.id))
        badge = ProjectTreeCaptureTile::Badge::linked;
    auto *tile = new ProjectTreeCaptureTile(c.id, size, badge);
    tile->setAccessibleName(c.displayPhotoName());
    ZorvelCaptureThumbnail *thumbnail = thumbnailFor(capture);
    tile->setThumbnail(thumbnail);
    m_captureThumbnails.insert(c.id, thumbnail);

    QWidget *row = centredRow(tile, m_inputs.compact ? 3 : 5);
    // Fixed at build time, which is why both permissions are part of structureChanged(). Archived
    // tiles can't be dragged.
    const bool draggable = !archived && m_inputs.canEditStructure && m_inputs.canMoveCaptures;
    tile->setDraggable(draggable);
    if (draggable)
        row->setObjectName(QStringLiteral("capture-drag-") + c.id);

    const ViewerCapture *pointer = &capture;
    QPointer<ProjectTreeCaptureTile> guard(tile);
    connect(tile, &ProjectTreeCaptureTile::clicked, this, [this, pointer, structure = m_structure] {
        setCaptureHover(nullptr, std::nullopt);
        // Copied before the signal, so receivers get a capture that doesn't depend on the
        // structure while they change the tree's inputs.
        const ViewerCapture chosen = *pointer;
        Q_EMIT selectCapture(chosen);
    });
    connect(tile, &ProjectTreeCaptureTile::hovered, this,
        [this, pointer, structure = m_structure](QPoint position) { setCaptureHover(pointer, position); });
    connect(tile, &ProjectTreeCaptureTile::left, this, [this, id = c.id] {
        // The pointer may already have entered another tile; a late leave from this one must not
        // clear that newer hover.
        if (m_hoveredCaptureId == id)
            setCaptureHover(nullptr, std::nullopt);
    });
    connect(tile, &ProjectTreeCaptureTile::contextMenuRequested, this,
        [this, tile, pointer, archived, structure = m_structure](
            QPoint position) { showCaptureContextMenu(tile, *pointer, archived, position); });
    connect(tile, &ProjectTreeCaptureTile::dragRequested, this,
        [this, tile, pointer, structure = m_structure] { startCaptureDrag(tile, *pointer); });
    // The raw pointer is good for as long as m_structure is the one it came from, so the list has
    // to be refilled with each new structure.
    m_captureTiles.append({ tile, row, pointer, archived });
    return row;
}

// ---------------------------------------------------------------------------------------------
// Tool strip and floor switcher

void ZorvelProjectTree::rebuildToolStrip()
{
    const ViewerCapture *overview = m_structure ? m_structure->floorPlanOverview(m_filter) : nullptr;
    const ZorvelFolder *root = m_structure ? m_structure->rootFolder() : nullptr;
    // Collects what the strip's content depends on, so frequent calls from applyState() cost
    // little. The structure's address covers the project name, and the overview id changes with
    // the floor filter.
    const QString signature = QStringList {
        QString::number(quintptr(m_structure.get())),
        overview ? overview->capture.id : QString(),
        QString::number(int(m_inputs.canEditStructure)),
        QString::number(int(m_inputs.canManageFloorLevels)),
        QString::number(int(m_inputs.acceptsPhotoDrops)),
        root ? root->id : QString(),
    }.join(QLatin1Char('|'));
    if (signature == m_toolStripSignature)
        return;
    m_toolStripSignature = signature;

    QWidget *strip = nullptr;
    // A reader without editing rights gets a strip only if there is a floor plan to show.
    if (!m_structure || (!m_inputs.canEditStructure && !overview)) {
        strip = gap(4);
    } else {
        strip = new QWidget;
        auto *outer = new QVBoxLayout(strip);
        outer->setContentsMargins(6, 6, 6, 2);
        auto *surface = new ViewerOvrikSurface(12, ViewerOvrikElevation::inset);
        surface->setPadding(QMargins(3, 3, 3, 3));
        auto *items = new QWidget;
        auto *flow = new ProjectTreeFlowLayout(2, items);
        if (m_inputs.canEditStructure)
            flow->addWidget(projectTile());
        if (overview) {
            QWidget *button = railAction(
                ProjectTreeGlyphs::map, QStringLiteral("viewer-show-floor-plan"), QStringLiteral("Prikaži tloris"));
            connect(static_cast<QToolButton *>(button), &QToolButton::clicked, this, &ZorvelProjectTree::openFloorPlan);
            flow->addWidget(button);
        }
        if (m_inputs.canEditStructure && m_inputs.canManageFloorLevels) {
            QWidget *manage = railAction(ProjectTreeGlyphs::layers, QStringLiteral("viewer-manage-floor-levels"),
                QStringLiteral("Upravljaj etaže"));
            connect(
                static_cast<QToolButton *>(manage), &QToolButton::clicked, this, &ZorvelProjectTree::manageFloorLevels);
            flow->addWidget(manage);
            QWidget *import = railAction(ProjectTreeGlyphs::addLocation, QStringLiteral("viewer-import-floor-plan"),
                QStringLiteral("Uvozi tloris"));
            connect(
                static_cast<QToolButton *>(import), &QToolButton::clicked, this, &ZorvelProjectTree::importFloorPlan);
            flow->addWidget(import);
        }
        if (m_inputs.canEditStructure) {
            QWidget *create = railAction(ProjectTreeGlyphs::newFolder, QStringLiteral("viewer-create-folder"),
                QStringLiteral("Ustvari novo mapo"));
            connect(static_cast<QToolButton *>(create), &QToolButton::clicked, this,
                [this] { Q_EMIT createFolder(std::nullopt); });
            flow->addWidget(create);
        }
        if (m_inputs.canEditStructure && m_inputs.acceptsPhotoDrops) {
            // Carries a tooltip and has no click handler; the dropping itself happens elsewhere in
            // the tree.
            QWidget *hint = railAction(ProjectTreeGlyphs::addPhoto, QStringLiteral("cloud-photo-drop-hint"),
                QStringLiteral("Spusti fotografijo na projekt ali mapo"));
            flow->addWidget(hint);
        }
        surface->setChild(items);
        outer->addWidget(surface);
    }
    m_layout->replaceWidget(m_toolStrip, strip);
    // Once out of the layout the old strip is still a child and would stay visible, so it is
    // hidden now. Its deletion waits because the click being handled may come from one of its
    // buttons.
    m_toolStrip->hide();
    m_toolStrip->deleteLater();
    m_toolStrip = strip;
}

// Callers cast the result back to QToolButton to connect it, so the type created here has to stay
// one.
QWidget *ZorvelProjectTree::railAction(char32_t glyph, const QString &key, const QString &tooltip)
{
    auto *button = new QToolButton;
    button->setObjectName(key);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setIcon(glyphIcon(glyph));
    button->setIconSize(QSize(19, 19));
    button->setFixedSize(40, 36);
    button->setAutoRaise(true);
    return button;
}

QWidget *ZorvelProjectTree::projectTile()
{
    const ZorvelFolder *root = m_structure->rootFolder();
    auto *surface = new ViewerOvrikSurface(12, ViewerOvrikElevation::relief);
    surface->setObjectName(QStringLiteral("project-photo-drop-target"));
    surface->setFixedSize(40, 36);
    surface->setToolTip(QStringLiteral("Projekt · ") + m_structure->package().project.name);
    auto *icon = new QLabel;
    icon->setTextFormat(Qt::PlainText);
    icon->setAlignment(Qt::AlignCenter);
    icon->setFixedHeight(36);
    icon->setPixmap(glyphIcon(ProjectTreeGlyphs::boxOfItems).pixmap(QSize(19, 19)));
    // Mouse events pass through the icon to the surface, which owns the tooltip.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    surface->setChild(icon);
    // Without a root folder there is no folder id to file into, so the tile is shown but takes no
    // drops.
    if (root) {
        surface->setProperty(folderIdProperty, root->id);
        surface->installEventFilter(this);
        surface->setAcceptDrops(m_inputs.canEditStructure);
    }
    m_projectTile = surface;
    return surface;
}

QWidget *ZorvelProjectTree::floorSwitcher()
{
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("viewer-floor-switcher"));
    auto *flow = new ProjectTreeFlowLayout(4, row);
    flow->setContentsMargins(0, 2, 0, 6);
    const QList<ZorvelFloorLevel> &levels = m_structure->floorLevels();
    const QHash<QString, QString> labels = viewerFloorLevelLabels(levels);
    const auto add = [&](char32_t glyph, const QString &id, const QString &name, const QString &label) {
        auto *button = new ProjectTreeFloorButton(glyph, name, label);
        button->setObjectName(QStringLiteral("viewer-floor-") + id);
        // Captures id by value: the connection outlives this function, while the reference does
        // not.
        connect(button, &QAbstractButton::clicked, this, [this, id] { selectFloor(id); });
        flow->addWidget(button);
        m_floorButtons.insert(id, button);
    };
    for (const ZorvelFloorLevel &level : levels)
        add(ProjectTreeGlyphs::building, level.id, level.name, labels.value(level.id));
    if (m_structure->hasCaptureWithoutFloor())
        add(ProjectTreeGlyphs::layersClear, kUnassignedFloor, QStringLiteral("Brez etaže"), QStringLiteral("Brez"));
    return row;
}

// Sets the filter and, where the floor has an overview capture other than the selected one, asks
// for it to be shown. A floor without an overview just filters the tiles. The unassigned floor has
// no overview lookup.
void ZorvelProjectTree::selectFloor(const QString &id)
{
    if (!m_structure)
        return;
    std::optional<ViewerCapture> overview;
    if (id != kUnassignedFloor)
        overview = selectFloorLevelOverviewCapture(m_structure->package().captures, id, m_inputs.archivedCaptureIds);
    setCaptureHover(nullptr, std::nullopt);
    m_filter = { .showAllFloors = false,
        .selectedFloorId = id == kUnassignedFloor ? std::nullopt : std::optional<QString>(id) };
    applyState();
    // Emitted last, since a receiver may call setInputs() and rebuild the tree. Comparing with the
    // selection avoids asking again for what is already shown.
    if (overview && overview->capture.id != m_inputs.selectedCaptureId)
        Q_EMIT selectCapture(*overview);
}

void ZorvelProjectTree::openFloorPlan()
{
    if (!m_structure)
        return;
    if (const ViewerCapture *overview = m_structure->floorPlanOverview(m_filter)) {
        const ViewerCapture chosen = *overview;
        Q_EMIT selectCapture(chosen);
    }
}

// ---------------------------------------------------------------------------------------------
// State of the built tiles

void ZorvelProjectTree::applyState()
{
    // Comes first because it may create a new project tile, which gets its highlight at the end of
    // this same pass.
    rebuildToolStrip();
    if (!m_structure)
        return;
    const ProjectTreeStructure &structure = *m_structure;
    const QString currentFloor
        = m_filter.showAllFloors ? kAllFloors : m_filter.selectedFloorId.value_or(kUnassignedFloor);
    for (auto button = m_floorButtons.cbegin(); button != m_floorButtons.cend(); ++button) {
        if (button.value())
            button.value()->setSelected(button.key() == currentFloor);
    }
    for (const CaptureTileRecord &record : std::as_const(m_captureTiles)) {
        if (!record.tile)
            continue;
        const QString &id = record.tile->captureId();
        record.tile->setStates(
            id == m_inputs.selectedCaptureId, id == m_inputs.photoLinkTargetId || id == m_hoveredCaptureId);
        // Hides the row instead of the tile, so its padding goes too and no gap is left. The tile
        // is a child of the row, so the check above covers both.
        record.row->setVisible(structure.captureIsVisible(record.capture->capture, m_filter));
    }
    for (const QPointer<ProjectTreeSelectableTitle> &title : std::as_const(m_spaceTitles)) {
        if (title)
            title->setSelected(title->property("zorvelSpaceId").toString() == m_inputs.selectedSpaceId);
    }
    // Empty both when there is no drop target and when the target is the project itself. The
    // project tile below therefore looks at activePhotoDropTarget to tell the two apart.
    const std::optional<QString> activeSpace
        = m_inputs.activePhotoDropTarget ? m_inputs.activePhotoDropTarget->spaceId : std::nullopt;
    for (auto box = m_spaceTiles.cbegin(); box != m_spaceTiles.cend(); ++box) {
        if (box.value())
            box.value()->setDecoration(ProjectTreeDecoratedBox::photoDropDecoration(activeSpace == box.key()));
    }
    for (auto folder = m_folderNodes.cbegin(); folder != m_folderNodes.cend(); ++folder) {
        if (!folder->node)
            continue;
        const bool dropHere = activeSpace && folder->promotedSpaceIds.contains(*activeSpace);
        folder->node->setHighlighted(m_dragTargetFolderId == folder.key() || dropHere);
    }
    if (m_projectTile) {
        const ZorvelFolder *root = structure.rootFolder();
        m_projectTile->setFocused((root && m_dragTargetFolderId == root->id)
            || (m_inputs.activePhotoDropTarget && !m_inputs.activePhotoDropTarget->spaceId));
    }
    if (m_archiveNode) {
        // Counts the archived captures on the current floor: with five archived and two of them on
        // the chosen floor the title reads "Arhiv (2)", though five tiles exist.
        const auto count = structure.archivedCaptures(m_filter).size();
        static_cast<ProjectTreeContainerLabel *>(m_archiveNode->title())
            ->setText(QStringLiteral("Arhiv (") + QString::number(count) + QLatin1Char(')'));
    }
}
