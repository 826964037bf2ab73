/*
 * Works out, on copies of the package's lists, the folders and spaces a request's rooms need, and
 * then which captures have to follow them. The first function settles each room's space, then its
 * folder, then updates or appends the space, and records the choice in the caller's mappings. The
 * second reads those mappings and the resulting spaces, so it belongs after the first. When the
 * first throws, the mappings set up to then, the failing room's included, stay in the caller's
 * object.
 */
#include "src/ovrik/viewer_ovrik_room_pass.h"

#include "src/ovrik/viewer_ovrik_bridge_failures.h"

#include <QHash>
#include <QSet>

namespace {

// Folders a project may hold, its root folder included.
constexpr qsizetype kMaxProjectFolders = 200;

// The id depends on the room id alone, so a later pass without the mapping still finds the space
// made earlier: room "r1" gives "ovrik-r1" each time.
QString passSpaceIdOf(const QString &roomId)
{
    return QStringLiteral("ovrik-") + roomId;
}

QString passFolderIdOf(const QString &roomId)
{
    return QStringLiteral("ovrik-folder-") + roomId;
}

} // namespace

ViewerOvrikRoomPass viewerOvrikPassOverRooms(const ViewerProjectPackage &package, const ViewerOvrikRequest &request,
    const QString &cloudProjectName, const QString &projectId, ViewerOvrikRoomMappings &mappings, bool nameMatching,
    Timestamp now)
{
    const QString &projectName = request.projectName();
    // A differing project name counts as a change by itself, even when no folder or space is
    // touched below.
    ViewerOvrikRoomPass pass { package.folders, package.spaces,
        package.project.name != projectName || cloudProjectName != projectName };
    QList<ZorvelFolder> &folders = pass.folders;
    QList<ZorvelSpace> &spaces = pass.spaces;
    for (ZorvelFolder &folder : folders) {
        if (folder.isProjectRoot && folder.name != projectName) {
            folder = folder.copyWith(projectName, now);
            pass.changed = true;
        }
    }

    // Lookups, built once and kept up to date as the lists change.
    QHash<QString, qsizetype> folderIndex;
    for (qsizetype i = 0; i < folders.size(); ++i)
        folderIndex.insert(folders.at(i).id, i);
    QHash<QString, qsizetype> spaceIndex;
    QMultiHash<QString, qsizetype> spacesByName;
    // For a repeated id the first space wins, while the name index takes every position, so two
    // spaces with one name are never a unique match.
    for (qsizetype i = 0; i < spaces.size(); ++i) {
        if (!spaceIndex.contains(spaces.at(i).id))
            spaceIndex.insert(spaces.at(i).id, i);
        spacesByName.insert(spaces.at(i).name, i);
    }
    // Of the package: spaces per folder, and the folders that hold folders.
    QHash<QString, qsizetype> spacesInFolder;
    // Counted from the package and not updated in the loop: if two rooms share a folder, its count
    // stays 2 after the first has moved out, so the second gets a new folder too.
    for (const ZorvelSpace &space : package.spaces)
        ++spacesInFolder[space.folderId];
    QSet<QString> parentFolders;
    for (const ZorvelFolder &folder : package.folders) {
        if (folder.parentFolderId)
            parentFolders.insert(*folder.parentFolderId);
    }
    QHash<QString, int> roomNameCount;
    for (const ViewerOvrikRoom &room : request.rooms())
        ++roomNameCount[room.name];
    QSet<QString> mappedSpaces;
    for (const ViewerOvrikRoomMapping &mapping : mappings.entries())
        mappedSpaces.insert(mapping.zorvelSpaceId);

    for (const ViewerOvrikRoom &room : request.rooms()) {
        std::optional<QString> spaceId = mappings.value(room.id);
        // The name must be unique on both sides: two request rooms called "Kitchen" both skip this
        // and get new spaces. A space already mapped, even to a room outside the request, is not
        // taken either.
        if (!spaceId && nameMatching && roomNameCount.value(room.name) == 1) {
            const QList<qsizetype> named = spacesByName.values(room.name);
            if (named.size() == 1 && !mappedSpaces.contains(spaces.at(named.first()).id))
                spaceId = spaces.at(named.first()).id;
        }
        if (!spaceId)
            spaceId = passSpaceIdOf(room.id);
        mappings.set(room.id, *spaceId);
        mappedSpaces.insert(*spaceId);

        // -1 means absent. A mapped space that is no longer in the package is appended below under
        // its mapped id.
        const qsizetype spaceAt = spaceIndex.value(*spaceId, -1);
        const qsizetype folderAt = spaceAt >= 0 ? folderIndex.value(spaces.at(spaceAt).folderId, -1) : -1;
        // A folder may be renamed for the room only if it holds this one space and no subfolders;
        // otherwise the rename would affect other content.
        const bool ownFolder = folderAt >= 0 && !folders.at(folderAt).isProjectRoot
            && spacesInFolder.value(folders.at(folderAt).id) == 1 && !parentFolders.contains(folders.at(folderAt).id);

        QString folderId;
        if (ownFolder) {
            const ZorvelFolder &folder = folders.at(folderAt);
            folderId = folder.id;
            if (folder.name != room.name || folder.sortOrder != room.sortOrder || folder.parentFolderId) {
                // Written out in full to clear the parent, which puts the folder at the top level;
                // id and creation time are kept.
                folders[folderAt] = ZorvelFolder { folder.id, projectId, room.name, std::nullopt, false, room.sortOrder,
                    folder.createdAt, now };
                pass.changed = true;
            }
        } else {
            folderId = passFolderIdOf(room.id);
            if (folderIndex.contains(folderId))
                throw ovrik_failures::folderTaken();
            // Checked before the append: at 199 folders one more fits, at 200 it fails.
            if (folders.size() >= kMaxProjectFolders)
                throw ovrik_failures::noRoomForFolders();
            folders.append(
                ZorvelFolder { folderId, projectId, room.name, std::nullopt, false, room.sortOrder, now, now });
            folderIndex.insert(folderId, folders.size() - 1);
            pass.changed = true;
        }

        if (spaceAt >= 0) {
            const ZorvelSpace &space = spaces.at(spaceAt);
            if (space.name != room.name || space.folderId != folderId || space.sortOrder != room.sortOrder) {
                // The old name has to leave the index before the space is overwritten, because
                // `space` refers to the element being replaced.
                spacesByName.remove(space.name, spaceAt);
                spaces[spaceAt] = space.copyWith(folderId, now, { .name = room.name, .sortOrder = room.sortOrder });
                spacesByName.insert(room.name, spaceAt);
                pass.changed = true;
            }
        } else {
            spaces.append(
                ZorvelSpace { *spaceId, projectId, folderId, room.name, QString(), {}, room.sortOrder, now, now });
            spaceIndex.insert(*spaceId, spaces.size() - 1);
            spacesByName.insert(room.name, spaces.size() - 1);
            pass.changed = true;
        }
    }
    return pass;
}

QList<ViewerCapture> viewerOvrikCapturesOfRooms(const ViewerProjectPackage &package, const ViewerOvrikRequest &request,
    const ViewerOvrikRoomMappings &mappings, const QList<ZorvelSpace> &spaces, Timestamp now)
{
    QHash<QString, QString> roomNameOfSpace;
    for (const ViewerOvrikRoom &room : request.rooms()) {
        if (const std::optional<QString> spaceId = mappings.value(room.id))
            roomNameOfSpace.insert(*spaceId, room.name);
    }
    QHash<QString, QString> folderOfSpace;
    for (const ZorvelSpace &space : spaces)
        folderOfSpace.insert(space.id, space.folderId);
    // Captures without a space, or in a space of no request room, pass through unchanged; the
    // update time moves only where name or folder differs.
    QList<ViewerCapture> captures = package.captures;
    for (ViewerCapture &capture : captures) {
        if (!capture.capture.spaceId)
            continue;
        const auto roomName = roomNameOfSpace.constFind(*capture.capture.spaceId);
        if (roomName == roomNameOfSpace.cend())
            continue;
        const QString folderId = folderOfSpace.value(*capture.capture.spaceId);
        if (capture.capture.roomName != *roomName || capture.capture.folderId != folderId) {
            capture.capture
                = capture.capture.copyWith({ .folderId = folderId, .roomName = *roomName, .updatedAt = now });
        }
    }
    return captures;
}
