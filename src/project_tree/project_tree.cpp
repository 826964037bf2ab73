#include "src/project_tree/project_tree.h"

#include "src/editor/zorvel_capture_thumbnail.h"
#include "src/package/viewer_initial_capture_selector.h"
#include "src/project_tree/project_tree_tiles.h"
#include "src/project_tree/viewer_floor_labels.h"
#include "theme/viewer_material_icon.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_surface.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <qcorotimer.h>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kAllFloors = QStringLiteral("__all__");
const QString kUnassignedFloor = QStringLiteral("__unassigned__");
// The in-application drag of a thumbnail carries the capture id in this format.
const QString kCaptureMimeType = QStringLiteral("application/x-zorvel-viewer-capture");
// Marks folder nodes and the project tile with the id of the folder they stand for.
constexpr char kFolderIdProperty[] = "zorvelFolderId";

const PelvarColorScheme &scheme()
{
    return viewerOvrikTheme().colorScheme;
}

QIcon glyphIcon(char32_t glyph)
{
    return viewerMaterialIcon(glyph, scheme().onSurfaceVariant, scheme().outline);
}

// Resumes after the events now waiting, layout requests included, have been handled.
QCoro::Task<> nextFrame()
{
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

bool insideRect(const QRect &rect, QPoint point)
{
    // Left and top inclusive, right and bottom exclusive.
    return point.x() >= rect.left() && point.x() < rect.left() + rect.width() && point.y() >= rect.top()
        && point.y() < rect.top() + rect.height();
}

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

QString thumbnailSignature(const ViewerCapture &capture, int size)
{
    const MeasurementDocument &document = capture.capture.document;
    return capture.sourcePath + QLatin1Char('|') + QString::number(size) + QLatin1Char('|')
        + QString::number(document.revision) + QLatin1Char('|')
        + QString::number(document.updatedAt.microsecondsSinceEpoch()) + QLatin1Char('|')
        + QString::number(capture.capture.imageWidth) + QLatin1Char('x') + QString::number(capture.capture.imageHeight);
}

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
ZorvelProjectTree::ZorvelProjectTree(QWidget *parent)
    : QWidget(parent)
    , m_layout(new QVBoxLayout(this))
    , m_toolStrip(gap(4))
    , m_scrollArea(new QScrollArea(this))
{
    setObjectName(QStringLiteral("viewer-project-tree"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_layout->addWidget(m_toolStrip);
    m_scrollArea->setObjectName(QStringLiteral("viewer-project-tree-scroll"));
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setAutoFillBackground(false);
    m_scrollArea->viewport()->setAutoFillBackground(false);
    m_layout->addWidget(m_scrollArea, 1);
}

ZorvelProjectTree::~ZorvelProjectTree()
{
    if (m_controller && m_controller->m_state == this)
        m_controller->m_state = nullptr;
}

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

void ZorvelProjectTree::setInputs(ZorvelProjectTreeInputs inputs)
{
    const ZorvelProjectTreeInputs old = std::exchange(m_inputs, std::move(inputs));
    if (!m_inputs.package) {
        m_structure.reset();
        rebuildContent();
        rebuildToolStrip();
        return;
    }
    const bool packageChanged = !old.package || old.package->project.id != m_inputs.package->project.id
        || old.package->sha256 != m_inputs.package->sha256;
    if (packageChanged) {
        ++m_revealGeneration;
        m_filter = {};
        m_hoveredCaptureId.reset();
    }
    const bool rebuild = !m_structure || structureChanged(old);
    if (rebuild)
        m_structure = std::make_shared<const ProjectTreeStructure>(
            m_inputs.package, m_inputs.captureSort, m_inputs.archivedCaptureIds);
    if (packageChanged || old.selectedCaptureId != m_inputs.selectedCaptureId)
        syncFloorWithSelectedCapture();
    if (rebuild)
        rebuildContent();
    applyState();
}

bool ZorvelProjectTree::structureChanged(const ZorvelProjectTreeInputs &old) const
{
    return old.package != m_inputs.package || old.captureSort != m_inputs.captureSort
        || old.archivedCaptureIds != m_inputs.archivedCaptureIds || old.compact != m_inputs.compact
        || old.canEditStructure != m_inputs.canEditStructure || old.canMoveCaptures != m_inputs.canMoveCaptures
        || old.canManageFloorLevels != m_inputs.canManageFloorLevels
        || old.cloudProjectId.has_value() != m_inputs.cloudProjectId.has_value();
}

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
    // Thumbnails of the old build wait in the pool; the old widgets go after the current event,
    // which may have come from one of them.
    for (const CaptureTileRecord &record : std::as_const(m_captureTiles)) {
        if (!record.tile)
            continue;
        if (auto *thumbnail = qobject_cast<ZorvelCaptureThumbnail *>(record.tile->thumbnail())) {
            thumbnail->hide();
            thumbnail->setParent(this);
            m_thumbnailPool.insert(record.tile->captureId() + (record.archived ? QStringLiteral("#a") : QString()), thumbnail);
        }
    }
    m_captureTiles.clear();
    m_spaceTitles.clear();
    m_folderNodes.clear();
    m_floorButtons.clear();
    m_archiveNode.clear();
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
        if (m_inputs.canEditStructure && m_inputs.canManageFloorLevels && structure.floorLevels().isEmpty()) {
            auto *button = static_cast<QToolButton *>(railAction(ProjectTreeGlyphs::addLocation,
                QStringLiteral("viewer-first-floor-plan"), QStringLiteral("Dodaj etažo in tloris")));
            connect(button, &QToolButton::clicked, this, &ZorvelProjectTree::importFloorPlan);
            m_contentLayout->addWidget(centredRow(button, 0));
        }
        const ProjectTreeModel model = structure.buildModel();
        addEntries(m_contentLayout, model.rootContents);
        addEntries(m_contentLayout, model.topLevelFolders);
        if (m_inputs.cloudProjectId && !m_inputs.archivedCaptureIds.isEmpty())
            m_contentLayout->addWidget(archivedCapturesTile());
    }
    m_contentLayout->addStretch(1);
    m_scrollArea->setWidget(m_content);
    m_content->setAutoFillBackground(false);

    for (ZorvelCaptureThumbnail *thumbnail : std::as_const(m_thumbnailPool)) {
        if (thumbnail)
            thumbnail->deleteLater();
    }
    m_thumbnailPool.clear();
    m_toolStripSignature = QStringLiteral("-");
}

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

ProjectTreeNode *ZorvelProjectTree::expandableNode(const QString &containerId, QWidget *title, bool initiallyExpanded)
{
    auto found = m_expansionControllers.find(containerId);
    if (found == m_expansionControllers.end())
        found = m_expansionControllers.insert(containerId, ExpansionController { .expanded = initiallyExpanded });
    auto *node = new ProjectTreeNode(title, found->expanded);
    found->node = node;
    connect(node, &ProjectTreeNode::expansionChanged, this, [this, containerId, node](bool expanded) {
        auto controller = m_expansionControllers.find(containerId);
        if (controller != m_expansionControllers.end() && controller->node == node)
            controller->expanded = expanded;
    });
    return node;
}

ProjectTreeSelectableTitle *ZorvelProjectTree::selectableSpaceTitle(const ZorvelSpace &space, const QString &text, char32_t glyph)
{
    auto *title = new ProjectTreeSelectableTitle(text, glyph);
    title->setObjectName(QStringLiteral("select-space-") + space.id);
    title->setProperty("zorvelSpaceId", space.id);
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
    node->setProperty(kFolderIdProperty, folder.id);
    node->installEventFilter(this);
    node->setAcceptDrops(m_inputs.canEditStructure);
    QStringList promoted;
    for (const ZorvelSpace *space : m_structure->promotedSpacesForFolder(folder))
        promoted.append(space->id);
    m_folderNodes.insert(folder.id, { node, promoted });
    addEntries(node->bodyLayout(), entry.children);
    return node;
}

QWidget *ZorvelProjectTree::archivedCapturesTile()
{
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

ZorvelCaptureThumbnail *ZorvelProjectTree::thumbnailFor(const ViewerCapture &capture)
{
    const int size = m_inputs.compact ? 72 : 80;
    for (const QString &key : { capture.capture.id, capture.capture.id + QStringLiteral("#a") }) {
        const QPointer<ZorvelCaptureThumbnail> pooled = m_thumbnailPool.take(key);
        if (!pooled)
            continue;
        const ViewerCapture shown { pooled->capture(), pooled->photoPath() };
        if (thumbnailSignature(shown, int(pooled->boxSize().width())) == thumbnailSignature(capture, size))
            return pooled;
        pooled->deleteLater();
    }
    return new ZorvelCaptureThumbnail(capture.capture, capture.sourcePath, size, size,
        ZorvelCaptureThumbnail::Fit::cover, [](QPainter &painter, const QRectF &box) {
            painter.fillRect(box, scheme().surfaceContainerHighest);
            const QRectF icon(box.center() - QPointF(12, 12), QSizeF(24, 24));
            paintViewerMaterialGlyph(painter, icon, ProjectTreeGlyphs::brokenImage, scheme().onSurfaceVariant);
        });
}

QWidget *ZorvelProjectTree::captureTile(const ViewerCapture &capture, bool archived)
{
    const ZorvelCapture &c = capture.capture;
    const int size = m_inputs.compact ? 72 : 80;
    ProjectTreeCaptureTile::Badge badge = ProjectTreeCaptureTile::Badge::none;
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
    const bool draggable = !archived && m_inputs.canEditStructure && m_inputs.canMoveCaptures;
    tile->setDraggable(draggable);
    if (draggable)
        row->setObjectName(QStringLiteral("capture-drag-") + c.id);

    const ViewerCapture *pointer = &capture;
    QPointer<ProjectTreeCaptureTile> guard(tile);
    connect(tile, &ProjectTreeCaptureTile::clicked, this, [this, pointer, structure = m_structure] {
        setCaptureHover(nullptr, std::nullopt);
        const ViewerCapture chosen = *pointer;
        Q_EMIT selectCapture(chosen);
    });
    connect(tile, &ProjectTreeCaptureTile::hovered, this, [this, pointer, structure = m_structure](QPoint position) {
        setCaptureHover(pointer, position);
    });
    connect(tile, &ProjectTreeCaptureTile::left, this, [this, id = c.id] {
        if (m_hoveredCaptureId == id)
            setCaptureHover(nullptr, std::nullopt);
    });
    connect(tile, &ProjectTreeCaptureTile::contextMenuRequested, this,
        [this, tile, pointer, archived, structure = m_structure](QPoint position) {
            showCaptureContextMenu(tile, *pointer, archived, position);
        });
    connect(tile, &ProjectTreeCaptureTile::dragRequested, this, [this, tile, pointer, structure = m_structure] {
        startCaptureDrag(tile, *pointer);
    });
    m_captureTiles.append({ tile, row, pointer, archived });
    return row;
}

// ---------------------------------------------------------------------------------------------
// Tool strip and floor switcher

void ZorvelProjectTree::rebuildToolStrip()
{
    const ViewerCapture *overview = m_structure ? m_structure->floorPlanOverview(m_filter) : nullptr;
    const ZorvelFolder *root = m_structure ? m_structure->rootFolder() : nullptr;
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
            QWidget *manage = railAction(
                ProjectTreeGlyphs::layers, QStringLiteral("viewer-manage-floor-levels"), QStringLiteral("Upravljaj etaže"));
            connect(static_cast<QToolButton *>(manage), &QToolButton::clicked, this, &ZorvelProjectTree::manageFloorLevels);
            flow->addWidget(manage);
            QWidget *import = railAction(
                ProjectTreeGlyphs::addLocation, QStringLiteral("viewer-import-floor-plan"), QStringLiteral("Uvozi tloris"));
            connect(static_cast<QToolButton *>(import), &QToolButton::clicked, this, &ZorvelProjectTree::importFloorPlan);
            flow->addWidget(import);
        }
        if (m_inputs.canEditStructure) {
            QWidget *create = railAction(
                ProjectTreeGlyphs::newFolder, QStringLiteral("viewer-create-folder"), QStringLiteral("Ustvari novo mapo"));
            connect(static_cast<QToolButton *>(create), &QToolButton::clicked, this,
                [this] { Q_EMIT createFolder(std::nullopt); });
            flow->addWidget(create);
        }
        if (m_inputs.canEditStructure && m_inputs.acceptsPhotoDrops) {
            QWidget *hint = railAction(ProjectTreeGlyphs::addPhoto, QStringLiteral("cloud-photo-drop-hint"),
                QStringLiteral("Spusti fotografijo na projekt ali mapo"));
            flow->addWidget(hint);
        }
        surface->setChild(items);
        outer->addWidget(surface);
    }
    m_layout->replaceWidget(m_toolStrip, strip);
    m_toolStrip->hide();
    m_toolStrip->deleteLater();
    m_toolStrip = strip;
}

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
    icon->setAlignment(Qt::AlignCenter);
    icon->setFixedHeight(36);
    icon->setPixmap(glyphIcon(ProjectTreeGlyphs::boxOfItems).pixmap(QSize(19, 19)));
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    surface->setChild(icon);
    if (root) {
        surface->setProperty(kFolderIdProperty, root->id);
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
    rebuildToolStrip();
    if (!m_structure)
        return;
    const ProjectTreeStructure &structure = *m_structure;
    const QString currentFloor = m_filter.showAllFloors ? kAllFloors : m_filter.selectedFloorId.value_or(kUnassignedFloor);
    for (auto button = m_floorButtons.cbegin(); button != m_floorButtons.cend(); ++button) {
        if (button.value())
            button.value()->setSelected(button.key() == currentFloor);
    }
    for (const CaptureTileRecord &record : std::as_const(m_captureTiles)) {
        if (!record.tile)
            continue;
        const QString &id = record.tile->captureId();
        record.tile->setStates(id == m_inputs.selectedCaptureId,
            id == m_inputs.photoLinkTargetId || id == m_hoveredCaptureId);
        record.row->setVisible(structure.captureIsVisible(record.capture->capture, m_filter));
    }
    for (const QPointer<ProjectTreeSelectableTitle> &title : std::as_const(m_spaceTitles)) {
        if (title)
            title->setSelected(title->property("zorvelSpaceId").toString() == m_inputs.selectedSpaceId);
    }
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
        const auto count = structure.archivedCaptures(m_filter).size();
        static_cast<ProjectTreeContainerLabel *>(m_archiveNode->title())
            ->setText(QStringLiteral("Arhiv (") + QString::number(count) + QLatin1Char(')'));
    }
}

// ---------------------------------------------------------------------------------------------
// Hover, menus and drags

void ZorvelProjectTree::setCaptureHover(const ViewerCapture *capture, std::optional<QPoint> position)
{
    const std::optional<QString> id = capture ? std::optional<QString>(capture->capture.id) : std::nullopt;
    if (id != m_hoveredCaptureId) {
        m_hoveredCaptureId = id;
        applyState();
    }
    Q_EMIT captureHover(capture ? std::optional<ViewerCapture>(*capture) : std::nullopt, position);
}

void ZorvelProjectTree::showCaptureContextMenu(
    ProjectTreeCaptureTile *tile, const ViewerCapture &capture, bool archived, QPoint position)
{
    setCaptureHover(nullptr, std::nullopt);
    const QString &id = capture.capture.id;
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("project-tree-capture-menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setStyleSheet(QStringLiteral("QMenu::item { min-height: 36px; padding: 6px 16px 6px 12px; }"));
    enum Action { information, downloadLocal, toggleArchive };
    const auto add = [&](const QString &text, char32_t glyph, Action value, const QString &key) {
        QAction *action = menu->addAction(glyphIcon(glyph), text);
        action->setObjectName(key);
        action->setData(int(value));
    };
    add(QStringLiteral("Informacije"), ProjectTreeGlyphs::information, information,
        QStringLiteral("capture-information-") + id);
    if (m_inputs.cloudProjectId && m_inputs.onDownloadCapture)
        add(QStringLiteral("Prenesi v lokalno"), ProjectTreeGlyphs::download, downloadLocal,
            QStringLiteral("cloud-photo-download-") + id);
    if (!archived && m_inputs.canEditStructure && m_inputs.cloudProjectId && m_inputs.onArchiveCapture)
        add(QStringLiteral("Arhiviraj"), ProjectTreeGlyphs::archive, toggleArchive, QStringLiteral("cloud-photo-archive-") + id);
    if (archived && m_inputs.canEditStructure && m_inputs.cloudProjectId && m_inputs.onRestoreCapture)
        add(QStringLiteral("Obnovi iz arhiva"), ProjectTreeGlyphs::unarchive, toggleArchive,
            QStringLiteral("cloud-photo-restore-") + id);
    connect(menu, &QMenu::triggered, this, [this, chosen = capture, archived, tile = QPointer<ProjectTreeCaptureTile>(tile)](QAction *action) {
        switch (Action(action->data().toInt())) {
        case information:
            if (tile && tile->isVisible())
                Q_EMIT showCaptureInformation(chosen, archived);
            break;
        case downloadLocal:
            if (m_inputs.onDownloadCapture)
                m_inputs.onDownloadCapture(chosen);
            break;
        case toggleArchive:
            if (!m_inputs.canEditStructure)
                break;
            if (archived && m_inputs.onRestoreCapture)
                m_inputs.onRestoreCapture(chosen);
            else if (!archived && m_inputs.onArchiveCapture)
                m_inputs.onArchiveCapture(chosen);
            break;
        }
    });
    menu->popup(position);
}

void ZorvelProjectTree::showFolderContextMenu(const ZorvelFolder &folder, QPoint position)
{
    setCaptureHover(nullptr, std::nullopt);
    const bool root = folder.isProjectRoot;
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("project-tree-folder-menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setStyleSheet(QStringLiteral("QMenu::item { min-height: 36px; padding: 6px 16px 6px 12px; }"));
    enum Action { create, rename, exportMeasurements, remove };
    const auto add = [&](const QString &text, char32_t glyph, Action value, const QString &key) {
        QAction *action = menu->addAction(glyphIcon(glyph), text);
        action->setObjectName(key + folder.id);
        action->setData(int(value));
    };
    if (m_inputs.canEditStructure)
        add(root ? QStringLiteral("Nova mapa") : QStringLiteral("Nova podmapa"), ProjectTreeGlyphs::newFolder, create,
            QStringLiteral("folder-create-"));
    if (!root && m_inputs.canEditStructure)
        add(QStringLiteral("Preimenuj mapo"), ProjectTreeGlyphs::rename, rename, QStringLiteral("folder-rename-"));
    add(QStringLiteral("Izvozi meritve te mape"), ProjectTreeGlyphs::share, exportMeasurements,
        QStringLiteral("folder-export-"));
    if (!root && m_inputs.canEditStructure)
        add(QStringLiteral("Izbriši mapo"), ProjectTreeGlyphs::deleteFolder, remove, QStringLiteral("folder-delete-"));
    connect(menu, &QMenu::triggered, this, [this, folder, root](QAction *action) {
        switch (Action(action->data().toInt())) {
        case create:
            if (m_inputs.canEditStructure)
                Q_EMIT createFolder(root ? std::nullopt : std::optional<QString>(folder.id));
            break;
        case rename:
            if (m_inputs.canEditStructure)
                Q_EMIT renameFolder(folder);
            break;
        case exportMeasurements:
            Q_EMIT exportFolder(folder);
            break;
        case remove:
            if (m_inputs.canEditStructure)
                Q_EMIT deleteFolder(folder);
            break;
        }
    });
    menu->popup(position);
}

void ZorvelProjectTree::startCaptureDrag(ProjectTreeCaptureTile *tile, const ViewerCapture &capture)
{
    const ViewerCapture dragged = capture;
    QPointer<ZorvelProjectTree> self(this);
    QPointer<ProjectTreeCaptureTile> guard(tile);
    setCaptureHover(nullptr, std::nullopt);
    Q_EMIT captureDragStarted(dragged);
    if (!self)
        return;

    // What follows the pointer: a lifted raised surface with a drag handle and the caption.
    ViewerOvrikSurface feedback(ViewerOvrikSurfaceLook { .radius = 12, .elevation = ViewerOvrikElevation::raised, .lifted = true });
    feedback.setPadding(QMargins(12, 9, 12, 9));
    auto *content = new QWidget;
    auto *layout = new QHBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto *handle = new QLabel;
    handle->setPixmap(glyphIcon(ProjectTreeGlyphs::dragHandle).pixmap(QSize(18, 18)));
    layout->addWidget(handle);
    auto *caption = new QLabel;
    caption->setText(caption->fontMetrics().elidedText(dragged.capture.displayPhotoName(), Qt::ElideRight, 250 - 24 - 26));
    layout->addWidget(caption);
    feedback.setChild(content);
    feedback.adjustSize();
    feedback.setMaximumWidth(250);

    auto *mime = new QMimeData;
    mime->setData(kCaptureMimeType, dragged.capture.id.toUtf8());
    auto *drag = new QDrag(tile);
    drag->setMimeData(mime);
    drag->setPixmap(feedback.grab());
    drag->setHotSpot(QPoint(0, 0));
    tile->setDragging(true);
    drag->exec(Qt::MoveAction);
    if (guard)
        guard->setDragging(false);
    if (self)
        Q_EMIT captureDragEnded();
}

bool ZorvelProjectTree::acceptsCaptureDrop(const QString &folderId, const QMimeData *mime) const
{
    if (!m_inputs.canEditStructure || !m_structure || !mime || !mime->hasFormat(kCaptureMimeType))
        return false;
    const ViewerCapture *capture = m_structure->captureById(QString::fromUtf8(mime->data(kCaptureMimeType)));
    return capture && capture->capture.folderId != folderId;
}

bool ZorvelProjectTree::eventFilter(QObject *watched, QEvent *event)
{
    const QVariant folderProperty = watched->property(kFolderIdProperty);
    if (!folderProperty.isValid() || !m_structure)
        return QWidget::eventFilter(watched, event);
    const QString folderId = folderProperty.toString();
    switch (event->type()) {
    case QEvent::ContextMenu: {
        const ZorvelFolder *folder = m_structure->folderById(folderId);
        if (!folder)
            break;
        const auto *menuEvent = static_cast<QContextMenuEvent *>(event);
        showFolderContextMenu(*folder, menuEvent->globalPos());
        return true;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto *drag = static_cast<QDragMoveEvent *>(event);
        if (!acceptsCaptureDrop(folderId, drag->mimeData())) {
            drag->ignore();
            return true;
        }
        drag->acceptProposedAction();
        if (m_dragTargetFolderId != folderId) {
            m_dragTargetFolderId = folderId;
            applyState();
        }
        return true;
    }
    case QEvent::DragLeave:
        if (m_dragTargetFolderId == folderId) {
            m_dragTargetFolderId.reset();
            applyState();
        }
        return true;
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        m_dragTargetFolderId.reset();
        applyState();
        const ViewerCapture *capture
            = acceptsCaptureDrop(folderId, drop->mimeData()) ? m_structure->captureById(QString::fromUtf8(drop->mimeData()->data(kCaptureMimeType))) : nullptr;
        if (!capture) {
            drop->ignore();
            return true;
        }
        drop->acceptProposedAction();
        const ViewerCapture moved = *capture;
        Q_EMIT moveCapture(moved, folderId);
        return true;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// Controller operations

QCoro::Task<> ZorvelProjectTree::reveal(QString captureId)
{
    QPointer<ZorvelProjectTree> self(this);
    const int generation = ++m_revealGeneration;
    const std::shared_ptr<const ProjectTreeStructure> structure = m_structure;
    const ViewerCapture *capture = structure ? structure->captureById(captureId) : nullptr;
    if (!capture)
        co_return;
    if (!structure->captureIsVisible(capture->capture, m_filter)) {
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
    if (const QWidget *thumbnail = m_captureThumbnails.value(captureId)) {
        m_contentLayout->activate();
        const int centre = thumbnail->mapTo(m_content, QPoint(0, thumbnail->height() / 2)).y();
        QScrollBar *bar = m_scrollArea->verticalScrollBar();
        bar->setValue(std::clamp(centre - m_scrollArea->viewport()->height() / 2, bar->minimum(), bar->maximum()));
    }
    co_await nextFrame();
}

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
    if (std::any_of(containers.cbegin(), containers.cend(), [this](const QString &id) { return containerCollapsed(id); }))
        return std::nullopt;
    const std::optional<QRect> thumb = globalBounds(m_captureThumbnails.value(captureId));
    const std::optional<QRect> view = globalBounds(m_scrollArea->viewport());
    if (!thumb || !view)
        return std::nullopt;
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
