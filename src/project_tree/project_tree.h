#pragma once

#include "src/package/viewer_models.h"
#include "src/project_tree/project_tree_structure.h"
#include "src/settings/viewer_settings.h"

#include <QHash>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QWidget>
#include <qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QMimeData;
class QScrollArea;
class QVBoxLayout;
class ProjectTreeCaptureTile;
class ProjectTreeDecoratedBox;
class ProjectTreeFloorButton;
class ProjectTreeNode;
class ProjectTreeSelectableTitle;
class ViewerOvrikSurface;
class ZorvelCaptureThumbnail;
class ZorvelProjectTree;

// The place under a photo dropped from outside: a space, or the project itself (no space id).
struct ZorvelProjectPhotoDropTarget
{
    std::optional<QString> spaceId;

    bool operator==(const ZorvelProjectPhotoDropTarget &) const = default;
};

// Everything the page gives the tree on every build. Actions that are offered only in some modes
// are optional callbacks here (an empty function means "not offered"); the tree's other actions are
// its signals.
struct ZorvelProjectTreeInputs
{
    // The display package of the active tab; the tree shows nothing without one.
    std::shared_ptr<const ViewerProjectPackage> package;
    // The capture shown on the canvas.
    std::optional<QString> selectedCaptureId;
    // The page's chosen space, else the space of the shown capture.
    std::optional<QString> selectedSpaceId;
    // Target of the photo link hovered on the canvas.
    std::optional<QString> photoLinkTargetId;
    // The cloud project of the tab; none for local files.
    std::optional<QString> cloudProjectId;
    // The archived photos of the open project (cloud projects only).
    QSet<QString> archivedCaptureIds;
    // Given only with a cloud project: saves a cloud photo locally.
    std::function<void(const ViewerCapture &)> onDownloadCapture;
    // Given only while structure editing is allowed: archive and restore a photo.
    std::function<void(const ViewerCapture &)> onArchiveCapture;
    std::function<void(const ViewerCapture &)> onRestoreCapture;
    // Photos dropped from outside may be filed into the tree.
    bool acceptsPhotoDrops = false;
    // The place highlighted while a dropped photo is imported.
    std::optional<ZorvelProjectPhotoDropTarget> activePhotoDropTarget;
    // Floor-level and floor-plan actions are offered.
    bool canManageFloorLevels = false;
    ViewerCaptureSort captureSort = ViewerCaptureSort::packageOrder;
    // 72-px thumbnails instead of 80-px ones.
    bool compact = false;
    bool canEditStructure = false;
    // Thumbnails may be dragged onto folders (only together with canEditStructure).
    bool canMoveCaptures = false;
};

// The page's handle on its tree: reveal a capture, where a thumbnail is, and what lies under a
// dropped photo. A tree attaches itself while it uses this controller; without one every
// operation answers at once with nothing. Lives as long as the page; UI thread.
class ZorvelProjectTreeController : public QObject
{
    Q_OBJECT

public:
    explicit ZorvelProjectTreeController(QObject *parent = nullptr);

    // Scrolls the capture's thumbnail into the middle of the tree, switching the floor filter to
    // its floor and expanding the nodes around it first. Completes after up to three frames; a
    // newer reveal or a change of package makes an older one stop at its next wait.
    QCoro::Task<> revealCapture(QString captureId);
    // The visible part of the capture's thumbnail in global coordinates, or none when it is
    // filtered out, inside a collapsed node, scrolled out of view or not built.
    std::optional<QRect> captureThumbnailBounds(const QString &captureId) const;
    // The space (or the project tile) under a global position; none without structure editing
    // and photo drops, or where nothing takes the photo.
    std::optional<ZorvelProjectPhotoDropTarget> photoDropTargetAt(QPoint globalPosition) const;

    ZorvelProjectTree *tree() const { return m_state; }

private:
    friend class ZorvelProjectTree;
    QPointer<ZorvelProjectTree> m_state;
};

// The navigation rail of an open project: a tool strip, then a scrolling column with the floor
// switcher, the root folder's content, the other folders with their spaces and thumbnails, and the
// archive node. Nodes keep their expanded state across new inputs while their ids stay. Thumbnails
// decode on worker threads at the size shown and are kept across rebuilds of the tree. UI thread.
class ZorvelProjectTree : public QWidget
{
    Q_OBJECT

public:
    explicit ZorvelProjectTree(QWidget *parent = nullptr);
    ~ZorvelProjectTree() override;

    // The page calls this on every build; unchanged structure only updates the tiles' states.
    void setInputs(ZorvelProjectTreeInputs inputs);
    const ZorvelProjectTreeInputs &inputs() const { return m_inputs; }
    // Attaches the tree to the controller, detaching it from the previous one.
    void setController(ZorvelProjectTreeController *controller);

    // The floor filter now in force.
    const ProjectTreeFloorFilter &floorFilter() const { return m_filter; }
    const std::optional<QString> &hoveredCaptureId() const { return m_hoveredCaptureId; }
    const std::optional<QString> &dragTargetFolderId() const { return m_dragTargetFolderId; }
    // The indexed package; none before the first package.
    const ProjectTreeStructure *structure() const { return m_structure.get(); }

Q_SIGNALS:
    // A thumbnail was clicked, the floor-plan shortcut used, or a floor's overview chosen.
    void selectCapture(const ViewerCapture &capture);
    // A space title (or a folder title that stands for its space) was clicked.
    void selectSpace(const ZorvelSpace &space);
    // The thumbnail under the mouse and the pointer's global position; none for both when nothing
    // is hovered (also on clicks, drag starts, menus and floor choices).
    void captureHover(const std::optional<ViewerCapture> &capture, const std::optional<QPoint> &globalPosition);
    void importFloorPlan();
    void manageFloorLevels();
    // Creates a folder under the parent, or at the top level for none.
    void createFolder(const std::optional<QString> &parentFolderId);
    void renameFolder(const ZorvelFolder &folder);
    void deleteFolder(const ZorvelFolder &folder);
    void exportFolder(const ZorvelFolder &folder);
    // A thumbnail was dropped onto another folder (or the project tile for the root).
    void moveCapture(const ViewerCapture &capture, const QString &folderId);
    void captureDragStarted(const ViewerCapture &capture);
    void captureDragEnded();
    // "Informacije" was chosen in a capture's menu while its tile is on screen.
    void showCaptureInformation(const ViewerCapture &capture, bool archived);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class ZorvelProjectTreeController;

    struct ExpansionController
    {
        bool expanded = true;
        QPointer<ProjectTreeNode> node;
    };
    struct CaptureTileRecord
    {
        QPointer<ProjectTreeCaptureTile> tile;
        QPointer<QWidget> row;
        const ViewerCapture *capture = nullptr;
        bool archived = false;
    };

    void syncFloorWithSelectedCapture();
    bool structureChanged(const ZorvelProjectTreeInputs &old) const;
    void rebuildContent();
    void rebuildToolStrip();
    void applyState();
    void applyFloorFilter();

    QWidget *floorSwitcher();
    void selectFloor(const QString &id);
    QWidget *projectTile();
    QWidget *railAction(char32_t glyph, const QString &key, const QString &tooltip);
    QWidget *captureTile(const ViewerCapture &capture, bool archived);
    ZorvelCaptureThumbnail *thumbnailFor(const ViewerCapture &capture);
    QWidget *spaceTile(const ProjectTreeEntry &entry);
    QWidget *promotedRootSpace(const ProjectTreeEntry &entry);
    QWidget *folderTile(const ProjectTreeEntry &entry);
    QWidget *archivedCapturesTile();
    ProjectTreeSelectableTitle *selectableSpaceTitle(const ZorvelSpace &space, const QString &text, char32_t glyph);
    ProjectTreeDecoratedBox *spaceDropBox(const ZorvelSpace &space);
    ProjectTreeNode *expandableNode(const QString &containerId, QWidget *title, bool initiallyExpanded);
    void addEntries(QVBoxLayout *layout, const QList<ProjectTreeEntry> &entries);

    void setCaptureHover(const ViewerCapture *capture, std::optional<QPoint> position);
    void showCaptureContextMenu(
        ProjectTreeCaptureTile *tile, const ViewerCapture &capture, bool archived, QPoint position);
    void showFolderContextMenu(const ZorvelFolder &folder, QPoint position);
    void startCaptureDrag(ProjectTreeCaptureTile *tile, const ViewerCapture &capture);
    bool acceptsCaptureDrop(const QString &folderId, const QMimeData *mime) const;
    void openFloorPlan();

    QCoro::Task<> reveal(QString captureId);
    std::optional<QRect> thumbnailBounds(const QString &captureId) const;
    std::optional<ZorvelProjectPhotoDropTarget> dropTargetAt(QPoint position) const;
    std::optional<QRect> folderDropBounds(const QWidget *title) const;
    bool containerCollapsed(const QString &containerId) const;

    ZorvelProjectTreeInputs m_inputs;
    std::shared_ptr<const ProjectTreeStructure> m_structure;
    ProjectTreeFloorFilter m_filter;
    std::optional<QString> m_hoveredCaptureId;
    std::optional<QString> m_dragTargetFolderId;
    int m_revealGeneration = 0;
    QPointer<ZorvelProjectTreeController> m_controller;

    QVBoxLayout *m_layout = nullptr;
    QWidget *m_toolStrip = nullptr;
    QScrollArea *m_scrollArea = nullptr;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_contentLayout = nullptr;
    QPointer<ViewerOvrikSurface> m_projectTile;
    QPointer<ProjectTreeNode> m_archiveNode;
    QHash<QString, QPointer<ProjectTreeFloorButton>> m_floorButtons;
    QHash<QString, QPointer<ProjectTreeDecoratedBox>> m_spaceTiles;
    QHash<QString, QPointer<QWidget>> m_folderTitles;
    QHash<QString, QPointer<QWidget>> m_captureThumbnails;
    QHash<QString, ExpansionController> m_expansionControllers;
    QList<CaptureTileRecord> m_captureTiles;
    QList<QPointer<ProjectTreeSelectableTitle>> m_spaceTitles;
    struct FolderNodeRecord
    {
        QPointer<ProjectTreeNode> node;
        QStringList promotedSpaceIds;
    };
    QHash<QString, FolderNodeRecord> m_folderNodes;
    // Thumbnails of the previous build, reused while the photo and its sketch stay the same.
    QHash<QString, QPointer<ZorvelCaptureThumbnail>> m_thumbnailPool;
    QString m_toolStripSignature;
};
