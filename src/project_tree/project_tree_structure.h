#pragma once

#include "src/package/viewer_models.h"
#include "src/settings/viewer_settings.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// What the project tree shows of a package, without widgets: the orders of folders, spaces,
// captures and floor levels, the folders of the tree, the promoted spaces (shown without a space
// node of their own) and the floor filter. Names are compared lower-cased in Slovenian order
// (č after c, š after s, ž after z). Pure; any thread.

// Three-way comparisons (negative, zero, positive) of the tree's orders.
// A project root first, then sortOrder, then the lower-cased names in Slovenian order.
int compareProjectTreeFolders(const ZorvelFolder &a, const ZorvelFolder &b);
// sortOrder, then the lower-cased names in Slovenian order.
int compareProjectTreeSpaces(const ZorvelSpace &a, const ZorvelSpace &b);
// sortOrder (package order) or createdAt (captured orders), then displayPhotoName in Slovenian order.
int compareProjectTreeCaptures(const ZorvelCapture &a, const ZorvelCapture &b, ViewerCaptureSort sort);
// The project's floor levels by sortOrder, then lower-cased name in Slovenian order.
QList<ZorvelFloorLevel> projectTreeFloorLevels(const ZorvelProject &project);

// The floor filter: no filter while showAllFloors, else the captures whose defined floor id equals
// selectedFloorId (none selects the captures without a defined floor level).
struct ProjectTreeFloorFilter
{
    bool showAllFloors = true;
    std::optional<QString> selectedFloorId;

    bool operator==(const ProjectTreeFloorFilter &) const = default;
};

// One node of the tree as it is laid out. Folders list their child folders, then for each space
// in space order a space entry, or the captures of a promoted space directly; a promoted space of
// the root is a header-less block. Captures are every non-archived capture of the space in capture
// order, whatever the floor filter (the filter hides thumbnails only).
struct ProjectTreeEntry
{
    enum class Kind { folder, space, promotedBlock, capture };

    Kind kind = Kind::capture;
    const ZorvelFolder *folder = nullptr;
    // The space of a space node or promoted block; for a folder, its title space (the first
    // promoted space) or none.
    const ZorvelSpace *space = nullptr;
    const ViewerCapture *capture = nullptr;
    QList<ProjectTreeEntry> children;
};

struct ProjectTreeModel
{
    // The project root folder, or none.
    const ZorvelFolder *root = nullptr;
    // The root's child folders, then its spaces (space nodes or promoted blocks).
    QList<ProjectTreeEntry> rootContents;
    QList<ProjectTreeEntry> topLevelFolders;
};

// A package indexed for the tree under one capture sort and one set of archived capture ids. The
// pointers it gives point into the package, which it keeps alive.
class ProjectTreeStructure
{
public:
    ProjectTreeStructure(std::shared_ptr<const ViewerProjectPackage> package, ViewerCaptureSort captureSort,
        QSet<QString> archivedCaptureIds);

    const ViewerProjectPackage &package() const { return *m_package; }
    const std::shared_ptr<const ViewerProjectPackage> &packagePointer() const { return m_package; }
    ViewerCaptureSort captureSort() const { return m_captureSort; }
    const QSet<QString> &archivedCaptureIds() const { return m_archivedCaptureIds; }
    bool isArchived(const QString &captureId) const { return m_archivedCaptureIds.contains(captureId); }

    const QList<ZorvelFloorLevel> &floorLevels() const { return m_floorLevels; }
    // The capture's floor level id when the project defines a level with exactly that id.
    std::optional<QString> definedFloorId(const ZorvelCapture &capture) const;
    bool captureIsVisible(const ZorvelCapture &capture, const ProjectTreeFloorFilter &filter) const;
    // Some capture (archived ones included) has no defined floor level.
    bool hasCaptureWithoutFloor() const;

    // The first folder or capture with that id.
    const ZorvelFolder *folderById(const QString &id) const;
    const ViewerCapture *captureById(const QString &id) const;

    // The first project root among the folders without a parent, in folder order.
    const ZorvelFolder *rootFolder() const { return m_root; }
    // Folders without a parent that are not the project root, in folder order.
    const QList<const ZorvelFolder *> &topLevelFolders() const { return m_topLevelFolders; }
    QList<const ZorvelFolder *> childFolders(const QString &folderId) const;
    QList<const ZorvelSpace *> spacesInFolder(const QString &folderId) const;
    // See ProjectTreeEntry; the first one is the folder's title space.
    QList<const ZorvelSpace *> promotedSpacesForFolder(const ZorvelFolder &folder) const;
    // The non-archived captures of the space in capture order, and those of them the filter passes.
    QList<const ViewerCapture *> capturesInSpace(const QString &spaceId) const;
    QList<const ViewerCapture *> visibleCapturesInSpace(
        const QString &spaceId, const ProjectTreeFloorFilter &filter) const;
    // The archived captures the filter passes, in capture order.
    QList<const ViewerCapture *> archivedCaptures(const ProjectTreeFloorFilter &filter) const;
    // The first non-archived floor plan the filter passes, in capture order.
    const ViewerCapture *floorPlanOverview(const ProjectTreeFloorFilter &filter) const;

    // Ids of the expandable nodes around the capture's thumbnail, outermost first: "archive" for an
    // archived capture, else "folder-<id>" for each enclosing folder but the root, then
    // "space-<id>" unless the capture's space is promoted in its folder.
    QStringList captureContainerIds(const ZorvelCapture &capture) const;

    ProjectTreeModel buildModel() const;

private:
    int compareSpacesForView(const ZorvelSpace &a, const ZorvelSpace &b) const;
    ProjectTreeEntry folderEntry(const ZorvelFolder &folder, QSet<const ZorvelFolder *> &path) const;

    std::shared_ptr<const ViewerProjectPackage> m_package;
    ViewerCaptureSort m_captureSort;
    QSet<QString> m_archivedCaptureIds;
    QList<ZorvelFloorLevel> m_floorLevels;
    QSet<QString> m_floorLevelIds;
    QHash<QString, const ZorvelFolder *> m_folderById;
    QHash<QString, const ViewerCapture *> m_captureById;
    const ZorvelFolder *m_root = nullptr;
    QList<const ZorvelFolder *> m_topLevelFolders;
    QHash<QString, QList<const ZorvelFolder *>> m_childFolders;
    QHash<QString, QList<const ZorvelSpace *>> m_spacesInFolder;
    QHash<QString, QList<const ViewerCapture *>> m_capturesInSpace;
    QList<const ViewerCapture *> m_archived;
    QList<const ViewerCapture *> m_floorPlans;
    // Earliest and latest createdAt of all captures of each space.
    QHash<QString, std::pair<Timestamp, Timestamp>> m_spaceTimes;
};
