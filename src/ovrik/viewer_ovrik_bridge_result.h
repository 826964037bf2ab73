#pragma once

#include "cloud/viewer_cloud_records.h"
#include "src/ovrik/viewer_ovrik_request.h"
#include "src/ovrik/viewer_ovrik_room_mappings.h"
#include "src/teams/viewer_team_models.h"

#include <QString>

#include <optional>

// What the bridge asks the page to open: the request, the cloud project (the account's own) or
// the team-shared project, and the rooms' spaces.
struct ViewerOvrikBridgeResult
{
    ViewerOvrikRequest request;
    std::optional<ViewerCloudProject> project;
    ViewerOvrikRoomMappings roomMappings;
    // Set only when the project is opened through a team share.
    std::optional<ViewerTeamSharedProject> sharedProject;

    // The cloud project's id, else the shared project's.
    QString projectId() const
    {
        if (project)
            return project->projectId;
        return sharedProject ? sharedProject->project.projectId : QString();
    }
};
