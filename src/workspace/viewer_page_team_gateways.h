#pragma once

// The team side of the cloud as the main page reaches it: the team service (teams, shared projects
// and their management), the shared-project download, its revalidation and the card previews. The
// application fills them from the cloud service's team side; page tests give fakes. The page uses
// them only while its cloud gateway is the real cloud service.

#include "src/teams/viewer_team_gateways.h"
#include "src/teams/viewer_team_service.h"

#include <memory>

class ViewerCloudGateway;

struct ViewerPageTeamGateways
{
    std::shared_ptr<ViewerTeamGateway> teams;
    std::shared_ptr<ViewerTeamManagementGateway> management;
    std::shared_ptr<ViewerTeamDownloadGateway> download;
    std::shared_ptr<ViewerTeamOpenProjectValidationGateway> validation;
    std::shared_ptr<ViewerTeamPreviewGateway> preview;

    // The gateways of the cloud service's team side, each keeping `cloud` alive; all none when
    // `cloud` is not the real cloud service or has no team side.
    static ViewerPageTeamGateways ofCloud(const std::shared_ptr<ViewerCloudGateway> &cloud);
};
