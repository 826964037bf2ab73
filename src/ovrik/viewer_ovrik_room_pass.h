#pragma once

#include "contract/timestamp.h"
#include "src/ovrik/viewer_ovrik_request.h"
#include "src/ovrik/viewer_ovrik_room_mappings.h"
#include "src/package/viewer_models.h"

#include <QList>
#include <QString>

// The pass over a request's rooms, apart from any waiting: what one attempt makes of the package's
// folders, spaces and captures. Pure; any thread.

// The working folders and spaces once every room has its space and folder.
struct ViewerOvrikRoomPass
{
    QList<ZorvelFolder> folders;
    QList<ZorvelSpace> spaces;
    // Whether the revision differs from the package (names, folders, spaces).
    bool changed = false;
};

// Gives every room of the request, in order, a space (its mapped one, one found by its unique name
// while `nameMatching`, else a new one) and a folder of its own, renaming the project's root
// folders to the request's project name; `mappings` gains the rooms' spaces. Fails with the bridge
// failures invalid_project (a room's folder id taken) and folder_limit (more than 200 folders).
// `cloudProjectName` is the listed cloud project's name.
ViewerOvrikRoomPass viewerOvrikPassOverRooms(const ViewerProjectPackage &package, const ViewerOvrikRequest &request,
    const QString &cloudProjectName, const QString &projectId, ViewerOvrikRoomMappings &mappings, bool nameMatching,
    Timestamp now);

// The package's captures with the room name and folder of their room's space, for the captures of
// the request's rooms that differ; the others as they are.
QList<ViewerCapture> viewerOvrikCapturesOfRooms(const ViewerProjectPackage &package, const ViewerOvrikRequest &request,
    const ViewerOvrikRoomMappings &mappings, const QList<ZorvelSpace> &spaces, Timestamp now);
