#pragma once

// What the screens and the Ovrik bridge ask of the cloud about shared projects: a verified local
// copy to view, a check before an open copy is shown again, and the preview image of a card. The
// cloud's implementation is ViewerCloudTeams; page tests give fakes. UI thread.

#include "src/teams/viewer_team_models.h"
#include "src/teams/viewer_team_project_preview.h"

#include <qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

// Bytes of the download done of its total, on the UI thread.
using ViewerTeamDownloadProgress = std::function<void(qint64 done, qint64 total)>;

class ViewerTeamDownloadGateway
{
public:
    virtual ~ViewerTeamDownloadGateway() = default;
    // The verified package of the project's current published revision, in a folder of its own
    // that exists until the opened project's dispose (or the cloud's release); `onProgress` hears
    // the download.
    virtual QCoro::Task<std::shared_ptr<ViewerTeamOpenedProject>> openSharedProject(
        ViewerTeamSharedProject project, ViewerTeamDownloadProgress onProgress = {}) = 0;
};

class ViewerTeamOpenProjectValidationGateway
{
public:
    virtual ~ViewerTeamOpenProjectValidationGateway() = default;
    // The fresh record of the opened project once its copy is confirmed to be still the published
    // revision and intact; the record is stored in the opened project. On failure the opened
    // project stays as it was.
    virtual QCoro::Task<ViewerTeamSharedProject> revalidateSharedProject(std::shared_ptr<ViewerTeamOpenedProject> opened) = 0;
};

class ViewerTeamPreviewGateway
{
public:
    virtual ~ViewerTeamPreviewGateway() = default;
    // The verified card image or cover of the project; none when signed out, released, or when the
    // project has neither a card image nor a preview.
    virtual QCoro::Task<std::optional<ViewerTeamProjectPreview>> loadSharedProjectPreview(ViewerTeamSharedProject project) = 0;
};
