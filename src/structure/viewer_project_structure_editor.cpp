/*
 * Each operation takes an opened package, checks the request against it and builds the folder,
 * space and capture lists of a draft, working on copies so the package stays as it was. Checks run
 * before a list is built, so a refused request yields no draft. Captures and spaces each store a
 * folder id of their own, so moving and deleting must treat both lists alike. Changing a photo
 * document also raises its revision and stamps both the document and its capture with the
 * operation's single clock reading.
 */
#include "src/structure/viewer_project_structure_editor.h"

#include "contract/model_errors.h"
#include "src/structure/structure_support.h"

#include <QHash>
#include <QSet>

using structure_support::refuse;

namespace {

// The folder count is taken from the whole package list, so a project root folder uses up one of
// the 200. Both text lengths are counted in UTF-16 units, as QString::size() and left() do.
constexpr int kMaximumFolders = 200;
constexpr int kMaximumFolderNameLength = 80;
constexpr int kMaximumFolderDepth = 4;
constexpr int kMaximumLabelLength = 50;

// Key for comparing names only, never stored: "Klet" and " klet " give the same key and so clash
// as siblings.
QString comparableName(const QString &name)
{
    return name.trimmed().toLower();
}

// The trimmed folder name, refused when empty or too long.
QString checkedFolderName(const QString &name)
{
    // Trimming comes before the length check, so surrounding blanks do not count towards the 80
    // units and a name of blanks alone is refused as empty.
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > kMaximumFolderNameLength)
        refuse(u"Ime mape mora vsebovati največ 80 znakov.");
    return trimmed;
}

// Returns a pointer into the list's own storage, so it holds only while that list lives unchanged;
// null when no folder has the id.
const ZorvelFolder *findFolder(const QList<ZorvelFolder> &folders, const QString &id)
{
    for (const ZorvelFolder &folder : folders) {
        if (folder.id == id)
            return &folder;
    }
    return nullptr;
}

const ViewerCapture *findCapture(const QList<ViewerCapture> &captures, const QString &id)
{
    for (const ViewerCapture &capture : captures) {
        if (capture.capture.id == id)
            return &capture;
    }
    return nullptr;
}

// Siblings never include the root; top-level folders (no parent) are siblings of each other.
bool isSiblingOf(const ZorvelFolder &folder, const std::optional<QString> &parentFolderId)
{
    return !folder.isProjectRoot && folder.parentFolderId == parentFolderId;
}

// A rename passes the folder's own id as `excludedId`, so changing only the case, "klet" to
// "Klet", does not clash with itself. The same name under another parent is allowed.
bool hasSiblingNamed(const QList<ZorvelFolder> &folders, const std::optional<QString> &parentFolderId,
    const QString &name, const QString &excludedId = {})
{
    const QString wanted = comparableName(name);
    for (const ZorvelFolder &folder : folders) {
        if (folder.id != excludedId && isSiblingOf(folder, parentFolderId) && comparableName(folder.name) == wanted)
            return true;
    }
    return false;
}

// Trims first, so leading blanks do not use up the 50 units that are kept.
QString bounded(const QString &text)
{
    return text.trimmed().left(kMaximumLabelLength);
}

} // namespace

int viewerFolderDepth(const ZorvelFolder &folder, const QList<ZorvelFolder> &folders)
{
    // A top-level folder has depth 1 and its child depth 2. With two folders that name each other
    // as parent, the loop stops at depth 3, once depth exceeds the list size.
    int depth = 1;
    std::optional<QString> parentId = folder.parentFolderId;
    // The reader guarantees acyclic chains; the bound only keeps a hand-made cycle finite.
    while (parentId && depth <= folders.size()) {
        const ZorvelFolder *parent = findFolder(folders, *parentId);
        if (!parent)
            break;
        ++depth;
        parentId = parent->parentFolderId;
    }
    return depth;
}

ViewerCapture viewerCaptureWithRecord(const ViewerCapture &opened, ZorvelCapture record)
{
    return ViewerCapture { std::move(record), opened.sourcePath, opened.mediaType, opened.byteLength, opened.sha256 };
}

ViewerProjectStructureDraft ViewerProjectStructureEditor::createFolder(
    const QString &name, const ViewerProjectPackage &package, const std::optional<QString> &parentFolderId) const
{
    const Timestamp now = m_clock();
    // Refuses at 200 already, because the new folder would be the 201st.
    if (package.folders.size() >= kMaximumFolders)
        refuse(u"Projekt je dosegel omejitev 200 map.");
    const QString trimmed = checkedFolderName(name);
    if (parentFolderId) {
        // The root is refused as a parent: a top-level folder is stored with no parent id, and
        // that is also what the sibling test compares.
        const ZorvelFolder *parent = findFolder(package.folders, *parentFolderId);
        if (!parent || parent->isProjectRoot)
            refuse(u"Izbrana nadrejena mapa ni veljavna.");
        // Tests the parent's depth, one less than the new folder's: a parent at depth 3 still
        // takes a child at depth 4, a parent at depth 4 does not.
        if (viewerFolderDepth(*parent, package.folders) >= kMaximumFolderDepth)
            refuse(u"Mape so lahko največ štiri nivoje globoko.");
    }
    if (hasSiblingNamed(package.folders, parentFolderId, trimmed))
        refuse(u"Mapa s tem imenom na tej ravni že obstaja.");

    // The new folder sorts after its siblings. Orders 0, 5 and 2 give 6; taking the sibling count
    // instead would give 3 and land it in the middle. The optional stays empty without siblings,
    // and the first folder then gets 0.
    std::optional<qint64> largestSortOrder;
    for (const ZorvelFolder &folder : package.folders) {
        if (isSiblingOf(folder, parentFolderId))
            largestSortOrder = std::max(largestSortOrder.value_or(folder.sortOrder), folder.sortOrder);
    }
    const ZorvelFolder created {
        .id = m_idGenerator(),
        .projectId = package.project.id,
        .name = trimmed,
        .parentFolderId = parentFolderId,
        .isProjectRoot = false,
        .sortOrder = largestSortOrder ? *largestSortOrder + 1 : 0,
        .createdAt = now,
        .updatedAt = now,
    };
    QList<ZorvelFolder> folders;
    folders.reserve(package.folders.size() + 1);
    folders.append(package.folders);
    folders.append(created);
    return { std::move(folders), package.spaces, package.captures, created.id };
}

// Swaps in one changed folder and passes the others on with their own time stamps. A rename to the
// current name is accepted and still sets a new update time, since the folder is left out of its
// own clash check.
ViewerProjectStructureDraft ViewerProjectStructureEditor::renameFolder(
    const QString &folderId, const QString &newName, const ViewerProjectPackage &package) const
{
    const Timestamp now = m_clock();
    const ZorvelFolder *folder = findFolder(package.folders, folderId);
    if (!folder || folder->isProjectRoot)
        refuse(u"Izbrane mape ni mogoče preimenovati.");
    const QString trimmed = checkedFolderName(newName);
    if (hasSiblingNamed(package.folders, folder->parentFolderId, trimmed, folder->id))
        refuse(u"Mapa s tem imenom na tej ravni že obstaja.");

    QList<ZorvelFolder> folders;
    folders.reserve(package.folders.size());
    for (const ZorvelFolder &each : package.folders)
        folders.append(each.id == folderId ? each.copyWith(trimmed, now) : each);
    return { std::move(folders), package.spaces, package.captures, folderId };
}

ViewerProjectStructureDraft ViewerProjectStructureEditor::deleteFolder(
    const QString &folderId, const ViewerProjectPackage &package) const
{
    const Timestamp now = m_clock();
    const ZorvelFolder *folder = findFolder(package.folders, folderId);
    if (!folder || folder->isProjectRoot)
        refuse(u"Korenske mape ni mogoče izbrisati.");

    // Passes over the whole list until one adds nothing, so list order does not matter.
    QSet<QString> removedFolders { folderId };
    // With the list C (under B), B (under A), A and A deleted, the first pass adds B, the second
    // C, and the third adds nothing and ends the loop. Skipping ids already in the set is what
    // lets it end, even on a cycle.
    for (bool added = true; added;) {
        added = false;
        for (const ZorvelFolder &each : package.folders) {
            if (each.parentFolderId && removedFolders.contains(*each.parentFolderId)
                && !removedFolders.contains(each.id)) {
                removedFolders.insert(each.id);
                added = true;
            }
        }
    }

    // Collected in full before the captures are rewritten, because a kept capture may link to a
    // removed one that comes later in the list.
    QSet<QString> removedCaptures;
    for (const ViewerCapture &each : package.captures) {
        if (each.capture.folderId && removedFolders.contains(*each.capture.folderId))
            removedCaptures.insert(each.capture.id);
    }

    QList<ZorvelFolder> folders;
    for (const ZorvelFolder &each : package.folders) {
        if (!removedFolders.contains(each.id))
            folders.append(each);
    }

    // Starts as the package's own list and is rebuilt only when a space really goes, so an
    // unchanged list stays shared as the draft promises.
    QList<ZorvelSpace> spaces = package.spaces;
    if (std::any_of(package.spaces.cbegin(), package.spaces.cend(),
            [&](const ZorvelSpace &space) { return removedFolders.contains(space.folderId); })) {
        spaces.clear();
        for (const ZorvelSpace &each : package.spaces) {
            if (!removedFolders.contains(each.folderId))
                spaces.append(each);
        }
    }

    // Set when a capture is dropped or a kept one loses a link; only then does the draft get the
    // new list.
    bool capturesChanged = !removedCaptures.isEmpty();
    QList<ViewerCapture> keptCaptures;
    for (const ViewerCapture &each : package.captures) {
        if (removedCaptures.contains(each.capture.id))
            continue;
        const MeasurementDocument &document = each.capture.document;
        const bool pointsIntoRemoved = std::any_of(document.markers.cbegin(), document.markers.cend(),
            [&](const auto &m) { return m.targetCaptureId && removedCaptures.contains(*m.targetCaptureId); });
        // A document without links into the removed captures passes through untouched, keeping its
        // revision and time stamps.
        if (!pointsIntoRemoved) {
            keptCaptures.append(each);
            continue;
        }
        QList<SketchMarker> markers;
        markers.reserve(document.markers.size());
        // Any marker that targets a removed capture becomes a pin, whatever its symbol was. The
        // target is cleared too, or the marker would name a capture that is gone.
        for (const SketchMarker &marker : document.markers) {
            if (marker.targetCaptureId && removedCaptures.contains(*marker.targetCaptureId))
                markers.append(marker.copyWith({ .symbol = SketchMarkerSymbol::pin, .clearTargetCaptureId = true }));
            else
                markers.append(marker);
        }
        // One step per document, not per marker: revision 7 with three broken links becomes 8.
        const MeasurementDocument changed
            = document.copyWith({ .markers = std::move(markers), .revision = document.revision + 1, .updatedAt = now });
        keptCaptures.append(
            viewerCaptureWithRecord(each, each.capture.copyWith({ .document = changed, .updatedAt = now })));
        capturesChanged = true;
    }
    // The deleted folder can no longer be the focus, so the project's id takes its place.
    return { std::move(folders), std::move(spaces), capturesChanged ? std::move(keptCaptures) : package.captures,
        package.project.id };
}

// The space is the unit that moves: asking for one photo of a space with three takes all three
// along. Unlike the other folder operations, this one accepts the project root as the target.
ViewerProjectStructureDraft ViewerProjectStructureEditor::moveCaptureToFolder(
    const QString &captureId, const ViewerProjectPackage &package, const QString &targetFolderId) const
{
    const Timestamp now = m_clock();
    const ZorvelFolder *target = findFolder(package.folders, targetFolderId);
    const ViewerCapture *opened = findCapture(package.captures, captureId);
    if (!target || !opened)
        refuse(u"Fotografija ali ciljna mapa ne obstaja.");
    // Without a space id there would be no space to move, and the capture's folder could not be
    // kept in step with one.
    if (!opened->capture.spaceId)
        refuse(u"Fotografija nima veljavnega prostora.");
    if (opened->capture.folderId == targetFolderId)
        refuse(u"Fotografija je že v izbrani mapi.");

    const QString spaceId = *opened->capture.spaceId;
    // The space and its captures get the same folder id and instant. If only one side changed, a
    // later deleteFolder, which filters spaces and captures separately by their own folder ids,
    // would remove one and leave the other.
    QList<ZorvelSpace> spaces;
    spaces.reserve(package.spaces.size());
    for (const ZorvelSpace &each : package.spaces)
        spaces.append(each.id == spaceId ? each.copyWith(targetFolderId, now) : each);

    QList<ViewerCapture> captures;
    captures.reserve(package.captures.size());
    for (const ViewerCapture &each : package.captures) {
        if (each.capture.spaceId == spaceId)
            captures.append(
                viewerCaptureWithRecord(each, each.capture.copyWith({ .folderId = targetFolderId, .updatedAt = now })));
        else
            captures.append(each);
    }
    return { package.folders, std::move(spaces), std::move(captures), captureId };
}

// Only the floor plan's document changes; the photo's record is read for its name and kind and
// passed on as it is.
ViewerProjectStructureDraft ViewerProjectStructureEditor::linkCaptureToFloorPlan(const QString &floorPlanCaptureId,
    const ViewerProjectPackage &package, NormalizedPoint position, const QString &photoCaptureId) const
{
    const Timestamp now = m_clock();
    const ViewerCapture *floorPlan = findCapture(package.captures, floorPlanCaptureId);
    const ViewerCapture *photo = findCapture(package.captures, photoCaptureId);
    if (!floorPlan || !photo || floorPlan->capture.kind != ZorvelCaptureKind::floorPlan
        || photo->capture.kind != ZorvelCaptureKind::photo || floorPlanCaptureId == photoCaptureId)
        refuse(u"Povezava med tlorisom in fotografijo ni veljavna.");

    const MeasurementDocument &document = floorPlan->capture.document;
    const QString label = bounded(photo->capture.displayPhotoName());
    const NormalizedPoint clamped = position.clamped();

    // The list is a copy that detaches from the document's on first write, so changing a marker
    // through `existing` leaves the package alone.
    QList<SketchMarker> markers = document.markers;
    const auto existing = std::find_if(markers.begin(), markers.end(), [&](const SketchMarker &marker) {
        return marker.symbol == SketchMarkerSymbol::photoLink && marker.targetCaptureId == photoCaptureId;
    });
    // Linking the same photo again moves its marker and refreshes the label from the photo's
    // current name, instead of adding a second marker.
    if (existing != markers.end()) {
        *existing = existing->copyWith({ .position = clamped, .label = label });
    } else {
        // A new marker goes on the first visible layer in list order, even if the active layer is
        // visible too but comes later. The active layer is used only when no layer is visible.
        QString layerId = document.activeLayerId;
        const auto visible = std::find_if(
            document.layers.cbegin(), document.layers.cend(), [](const SketchLayer &layer) { return layer.isVisible; });
        if (visible != document.layers.cend())
            layerId = visible->id;
        markers.append(SketchMarker {
            .id = m_idGenerator(),
            .position = clamped,
            .label = label,
            .note = QString(),
            .kind = SketchMarkerKind::detail,
            .symbol = SketchMarkerSymbol::photoLink,
            .targetCaptureId = photoCaptureId,
            .layerId = layerId,
        });
    }
    const MeasurementDocument changed
        = document.copyWith({ .markers = std::move(markers), .revision = document.revision + 1, .updatedAt = now });
    // Runs on the finished document, so the new marker and its layer are part of what is checked;
    // if it throws, no draft is returned.
    changed.validate();

    QList<ViewerCapture> captures;
    captures.reserve(package.captures.size());
    for (const ViewerCapture &each : package.captures) {
        if (each.capture.id == floorPlanCaptureId)
            captures.append(
                viewerCaptureWithRecord(each, each.capture.copyWith({ .document = changed, .updatedAt = now })));
        else
            captures.append(each);
    }
    return { package.folders, package.spaces, std::move(captures), floorPlanCaptureId };
}
