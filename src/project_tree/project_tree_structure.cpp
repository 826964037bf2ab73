/*
 * Turns a project package into sorted indexes and a tree model that hold no widgets. The
 * constructor sorts everything once into lookup tables of pointers into the package, which the
 * shared pointer keeps alive; the queries then only read these tables. Floor filtering is applied
 * per query, so a filter change needs no new structure, whereas a new sort order or archive set
 * does. Promotion, where a space is merged into its folder, is decided in one method used both for
 * building the model and for naming the containers around a capture, so the two agree.
 */
#include "src/project_tree/project_tree_structure.h"

#include "contract/slovenian_text.h"

#include <algorithm>

namespace {

// Compares instead of subtracting, because a difference of 64-bit values can overflow or lose its
// sign when narrowed to int.
int compareNumbers(qint64 a, qint64 b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Lower-cased names in Slovenian order (č after c, š after s, ž after z); names equal but for case tie.
int compareNames(const QString &a, const QString &b)
{
    return slovenianCompare(a.toLower(), b.toLower());
}

QString normalizedName(const QString &name)
{
    // Makes " Kuhinja " and "kuhinja" equal when space names are matched with folder names.
    return name.trimmed().toLower();
}

template <typename T, typename Compare> void sortBy(QList<T> &list, Compare compare)
{
    // Stable, so items that compare equal keep their package order. The comparison returns a
    // negative, zero or positive number, not a bool.
    std::stable_sort(list.begin(), list.end(), [&](const T &a, const T &b) { return compare(a, b) < 0; });
}

} // namespace

int compareProjectTreeFolders(const ZorvelFolder &a, const ZorvelFolder &b)
{
    // A project root precedes other folders whatever its sort order.
    if (a.isProjectRoot != b.isProjectRoot)
        return a.isProjectRoot ? -1 : 1;
    if (const int order = compareNumbers(a.sortOrder, b.sortOrder))
        return order;
    return compareNames(a.name, b.name);
}

int compareProjectTreeSpaces(const ZorvelSpace &a, const ZorvelSpace &b)
{
    if (const int order = compareNumbers(a.sortOrder, b.sortOrder))
        return order;
    return compareNames(a.name, b.name);
}

int compareProjectTreeCaptures(const ZorvelCapture &a, const ZorvelCapture &b, ViewerCaptureSort sort)
{
    int order = 0;
    switch (sort) {
    case ViewerCaptureSort::packageOrder:
        order = compareNumbers(a.sortOrder, b.sortOrder);
        break;
    case ViewerCaptureSort::capturedNewestFirst:
        // The arguments are swapped to put the later time first.
        order = compareNumbers(b.createdAt.microsecondsSinceEpoch(), a.createdAt.microsecondsSinceEpoch());
        break;
    case ViewerCaptureSort::capturedOldestFirst:
        order = compareNumbers(a.createdAt.microsecondsSinceEpoch(), b.createdAt.microsecondsSinceEpoch());
        break;
    }
    if (order)
        return order;
    // Captures with equal position or time are ordered by the name shown, so the list does not
    // depend on how they were stored.
    return slovenianCompare(a.displayPhotoName(), b.displayPhotoName());
}

QList<ZorvelFloorLevel> projectTreeFloorLevels(const ZorvelProject &project)
{
    // Sorts a copy; the project keeps its own order.
    QList<ZorvelFloorLevel> levels = project.floorLevels;
    sortBy(levels, [](const ZorvelFloorLevel &a, const ZorvelFloorLevel &b) {
        if (const int order = compareNumbers(a.sortOrder, b.sortOrder))
            return order;
        return compareNames(a.name, b.name);
    });
    return levels;
}

ProjectTreeStructure::ProjectTreeStructure(std::shared_ptr<const ViewerProjectPackage> package,
    ViewerCaptureSort captureSort, QSet<QString> archivedCaptureIds)
    : m_package(std::move(package))
    , m_captureSort(captureSort)
    , m_archivedCaptureIds(std::move(archivedCaptureIds))
{
    const ViewerProjectPackage &p = *m_package;
    m_floorLevels = projectTreeFloorLevels(p.project);
    for (const ZorvelFloorLevel &level : p.project.floorLevels)
        m_floorLevelIds.insert(level.id);

    QList<const ZorvelFolder *> withoutParent;
    for (const ZorvelFolder &folder : p.folders) {
        // When an id occurs twice, lookup finds the first folder, but both remain in the lists of
        // children.
        if (!m_folderById.contains(folder.id))
            m_folderById.insert(folder.id, &folder);
        if (folder.parentFolderId)
            m_childFolders[*folder.parentFolderId].append(&folder);
        else
            withoutParent.append(&folder);
    }
    const auto folderOrder
        = [](const ZorvelFolder *a, const ZorvelFolder *b) { return compareProjectTreeFolders(*a, *b); };
    sortBy(withoutParent, folderOrder);
    for (QList<const ZorvelFolder *> &children : m_childFolders)
        sortBy(children, folderOrder);
    // These are already sorted, so the first root in that order becomes m_root. A further root is
    // not put among the top-level folders.
    for (const ZorvelFolder *folder : withoutParent) {
        if (folder->isProjectRoot) {
            if (!m_root)
                m_root = folder;
        } else {
            m_topLevelFolders.append(folder);
        }
    }

    for (const ViewerCapture &capture : p.captures) {
        const ZorvelCapture &c = capture.capture;
        if (!m_captureById.contains(c.id))
            m_captureById.insert(c.id, &capture);
        // Done before the archive check, so archived captures count towards the times of their
        // space too. Captures at 9:00, 11:00 and 10:00 leave the pair 9:00 and 11:00.
        if (c.spaceId) {
            auto times = m_spaceTimes.find(*c.spaceId);
            if (times == m_spaceTimes.end()) {
                m_spaceTimes.insert(*c.spaceId, { c.createdAt, c.createdAt });
            } else {
                times->first = std::min(times->first, c.createdAt);
                times->second = std::max(times->second, c.createdAt);
            }
        }
        // An archived capture is listed only in the archive, neither in its space nor among the
        // floor plans.
        if (m_archivedCaptureIds.contains(c.id)) {
            m_archived.append(&capture);
            continue;
        }
        if (c.spaceId)
            m_capturesInSpace[*c.spaceId].append(&capture);
        // A floor plan also stays in the list of its space.
        if (c.kind == ZorvelCaptureKind::floorPlan)
            m_floorPlans.append(&capture);
    }
    const auto captureOrder = [sort = m_captureSort](const ViewerCapture *a, const ViewerCapture *b) {
        return compareProjectTreeCaptures(a->capture, b->capture, sort);
    };
    for (QList<const ViewerCapture *> &captures : m_capturesInSpace)
        sortBy(captures, captureOrder);
    sortBy(m_archived, captureOrder);
    sortBy(m_floorPlans, captureOrder);

    for (const ZorvelSpace &space : p.spaces)
        m_spacesInFolder[space.folderId].append(&space);
    // Must follow the loop over the captures, because the comparison reads the space times
    // gathered there.
    for (QList<const ZorvelSpace *> &spaces : m_spacesInFolder)
        sortBy(spaces, [this](const ZorvelSpace *a, const ZorvelSpace *b) { return compareSpacesForView(*a, *b); });
}

// With a time sort, a space is placed by its latest capture for newest first and by its earliest
// for oldest first. With captures at 9:00 and 11:00 that is 11:00 or 9:00.
int ProjectTreeStructure::compareSpacesForView(const ZorvelSpace &a, const ZorvelSpace &b) const
{
    if (m_captureSort != ViewerCaptureSort::packageOrder) {
        const bool newest = m_captureSort == ViewerCaptureSort::capturedNewestFirst;
        const auto time = [&](const ZorvelSpace &space) -> std::optional<Timestamp> {
            const auto found = m_spaceTimes.constFind(space.id);
            if (found == m_spaceTimes.cend())
                return std::nullopt;
            return newest ? found->second : found->first;
        };
        const std::optional<Timestamp> ta = time(a);
        const std::optional<Timestamp> tb = time(b);
        // Spaces without captures come last in both time orders. If neither has any, or the times
        // are equal, the package order decides.
        if (ta.has_value() != tb.has_value())
            return ta ? -1 : 1;
        if (ta && *ta != *tb) {
            const bool aFirst = newest ? *ta > *tb : *ta < *tb;
            return aFirst ? -1 : 1;
        }
    }
    return compareProjectTreeSpaces(a, b);
}

// A floor id that the project does not define is treated like no floor at all, so such a capture
// can still be reached through the filter for captures without a floor.
std::optional<QString> ProjectTreeStructure::definedFloorId(const ZorvelCapture &capture) const
{
    if (capture.floorLevelId && m_floorLevelIds.contains(*capture.floorLevelId))
        return capture.floorLevelId;
    return std::nullopt;
}

bool ProjectTreeStructure::captureIsVisible(const ZorvelCapture &capture, const ProjectTreeFloorFilter &filter) const
{
    // A project without floor levels has nothing to filter by, so everything is visible.
    if (m_floorLevelIds.isEmpty() || filter.showAllFloors)
        return true;
    // Compares optionals: an empty selection matches exactly the captures without a defined floor.
    return definedFloorId(capture) == filter.selectedFloorId;
}

// Looks at the whole package, archived captures included.
bool ProjectTreeStructure::hasCaptureWithoutFloor() const
{
    return std::any_of(m_package->captures.cbegin(), m_package->captures.cend(),
        [this](const ViewerCapture &capture) { return !definedFloorId(capture.capture); });
}

const ZorvelFolder *ProjectTreeStructure::folderById(const QString &id) const
{
    return m_folderById.value(id, nullptr);
}

const ViewerCapture *ProjectTreeStructure::captureById(const QString &id) const
{
    return m_captureById.value(id, nullptr);
}

// An id without children, known or not, gives an empty list.
QList<const ZorvelFolder *> ProjectTreeStructure::childFolders(const QString &folderId) const
{
    return m_childFolders.value(folderId);
}

QList<const ZorvelSpace *> ProjectTreeStructure::spacesInFolder(const QString &folderId) const
{
    return m_spacesInFolder.value(folderId);
}

// Picks the spaces whose captures are shown without a separate space level. Outside the root a
// lone space qualifies whatever its name; otherwise its name must match the folder's, or the
// project's for the root. A folder "Klet" with spaces "klet" and "Hodnik" promotes only "klet".
QList<const ZorvelSpace *> ProjectTreeStructure::promotedSpacesForFolder(const ZorvelFolder &folder) const
{
    const QList<const ZorvelSpace *> spaces = spacesInFolder(folder.id);
    if (spaces.isEmpty())
        return {};
    if (!folder.isProjectRoot && spaces.size() == 1)
        return spaces;
    const QString name = normalizedName(folder.isProjectRoot ? m_package->project.name : folder.name);
    QList<const ZorvelSpace *> promoted;
    for (const ZorvelSpace *space : spaces) {
        if (normalizedName(space->name) == name)
            promoted.append(space);
    }
    // The oldest comes first, with the id as tie-breaker, because folderEntry takes the first one
    // as the folder's own space.
    sortBy(promoted, [](const ZorvelSpace *a, const ZorvelSpace *b) {
        if (a->createdAt != b->createdAt)
            return a->createdAt < b->createdAt ? -1 : 1;
        return QString::compare(a->id, b->id, Qt::CaseSensitive);
    });
    return promoted;
}

// Leaves out archived captures but does not filter by floor.
QList<const ViewerCapture *> ProjectTreeStructure::capturesInSpace(const QString &spaceId) const
{
    return m_capturesInSpace.value(spaceId);
}

QList<const ViewerCapture *> ProjectTreeStructure::visibleCapturesInSpace(
    const QString &spaceId, const ProjectTreeFloorFilter &filter) const
{
    QList<const ViewerCapture *> visible;
    for (const ViewerCapture *capture : m_capturesInSpace.value(spaceId)) {
        if (captureIsVisible(capture->capture, filter))
            visible.append(capture);
    }
    return visible;
}

QList<const ViewerCapture *> ProjectTreeStructure::archivedCaptures(const ProjectTreeFloorFilter &filter) const
{
    QList<const ViewerCapture *> visible;
    for (const ViewerCapture *capture : m_archived) {
        if (captureIsVisible(capture->capture, filter))
            visible.append(capture);
    }
    return visible;
}

// Returns the first visible floor plan in the current capture order, or null if the filter leaves
// none.
const ViewerCapture *ProjectTreeStructure::floorPlanOverview(const ProjectTreeFloorFilter &filter) const
{
    for (const ViewerCapture *capture : m_floorPlans) {
        if (captureIsVisible(capture->capture, filter))
            return capture;
    }
    return nullptr;
}

// Lists the containers that must be open for the capture to show, outermost first. For space s1 in
// folder f2 inside f1 that is "folder-f1", "folder-f2", "space-s1"; if s1 is promoted, the last is
// left out. The ids are the keys of the tree's expansion controllers, so both sides must use the
// same prefixes.
QStringList ProjectTreeStructure::captureContainerIds(const ZorvelCapture &capture) const
{
    if (m_archivedCaptureIds.contains(capture.id))
        return { QStringLiteral("archive") };
    QStringList ids;
    const ZorvelFolder *ownFolder = capture.folderId ? folderById(*capture.folderId) : nullptr;
    QSet<const ZorvelFolder *> seen;
    for (const ZorvelFolder *folder = ownFolder; folder;) {
        // Stops if the parent links form a loop.
        if (seen.contains(folder))
            break;
        seen.insert(folder);
        // The root has no container of its own. Prepending turns the walk from the inside out into
        // an order from the outside in.
        if (!folder->isProjectRoot)
            ids.prepend(QStringLiteral("folder-") + folder->id);
        folder = folder->parentFolderId ? folderById(*folder->parentFolderId) : nullptr;
    }
    if (ownFolder && capture.spaceId) {
        const QList<const ZorvelSpace *> promoted = promotedSpacesForFolder(*ownFolder);
        const bool isPromoted = std::any_of(promoted.cbegin(), promoted.cend(),
            [&](const ZorvelSpace *space) { return space->id == *capture.spaceId; });
        if (isPromoted)
            return ids;
    }
    ids.append(QStringLiteral("space-") + capture.spaceId.value_or(QString()));
    return ids;
}

// Builds the entry depth first, with subfolders before spaces. The path holds the folders from the
// top down to this one and must be the same set throughout the recursion.
ProjectTreeEntry ProjectTreeStructure::folderEntry(const ZorvelFolder &folder, QSet<const ZorvelFolder *> &path) const
{
    ProjectTreeEntry entry { .kind = ProjectTreeEntry::Kind::folder, .folder = &folder };
    path.insert(&folder);
    for (const ZorvelFolder *child : childFolders(folder.id)) {
        // Folders that share an id could nest without end.
        if (!path.contains(child))
            entry.children.append(folderEntry(*child, path));
    }
    // Removed on the way out, so the set describes only the current branch and is empty again
    // after a top-level call.
    path.remove(&folder);

    const QList<const ZorvelSpace *> promoted = promotedSpacesForFolder(folder);
    // Compared by address, so it is the chosen root that counts, not the isProjectRoot flag.
    const bool isRoot = &folder == m_root;
    if (!isRoot && !promoted.isEmpty())
        entry.space = promoted.first();
    for (const ZorvelSpace *space : spacesInFolder(folder.id)) {
        const bool isPromoted = promoted.contains(space);
        // Outside the root, the captures of a promoted space hang directly under the folder. In
        // the root they keep an entry of their own, marked as a promoted block.
        if (isPromoted && !isRoot) {
            for (const ViewerCapture *capture : capturesInSpace(space->id))
                entry.children.append({ .kind = ProjectTreeEntry::Kind::capture, .space = space, .capture = capture });
            continue;
        }
        ProjectTreeEntry spaceEntry {
            .kind = isPromoted ? ProjectTreeEntry::Kind::promotedBlock : ProjectTreeEntry::Kind::space,
            .space = space,
        };
        for (const ViewerCapture *capture : capturesInSpace(space->id))
            spaceEntry.children.append({ .kind = ProjectTreeEntry::Kind::capture, .space = space, .capture = capture });
        entry.children.append(std::move(spaceEntry));
    }
    return entry;
}

// The model contains captures of every floor and no archived ones. Its pointers refer to the
// package, so it must not outlive it.
ProjectTreeModel ProjectTreeStructure::buildModel() const
{
    ProjectTreeModel model;
    model.root = m_root;
    QSet<const ZorvelFolder *> path;
    // The root's entry itself is dropped and only its children are kept; without a root the
    // contents stay empty.
    if (m_root)
        model.rootContents = folderEntry(*m_root, path).children;
    for (const ZorvelFolder *folder : m_topLevelFolders)
        model.topLevelFolders.append(folderEntry(*folder, path));
    return model;
}
