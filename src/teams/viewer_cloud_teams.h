#pragma once

// The cloud service's team side: it makes the one team service on first use, opens shared
// projects into verified local copies, revalidates them and loads their previews. One per cloud
// service, its child: at construction it registers the release hooks that dispose the team
// service and every opened shared project when the cloud service is released. Every operation
// runs under a load scope of the cloud service, so that a change of account, a sign-in or
// sign-out, or the release ends it. UI thread; hashing and picture checks run on workers.

#include "src/teams/viewer_team_gateways.h"
#include "src/teams/viewer_team_service.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ViewerCloudService;
class ViewerTeamRpcTransport;

class ViewerCloudTeams : public QObject,
                         public ViewerTeamDownloadGateway,
                         public ViewerTeamOpenProjectValidationGateway,
                         public ViewerTeamPreviewGateway
{
    Q_OBJECT

public:
    // The name prefix of the folders of opened shared projects in the system temporary folder.
    static constexpr const char *kFolderPrefix = "zorvel-shared-";
    static constexpr const char *kFileName = "project.zorvel";

    explicit ViewerCloudTeams(ViewerCloudService &service);
    ~ViewerCloudTeams() override;

    // The team side made over `service`, or null.
    static ViewerCloudTeams *of(const ViewerCloudService &service);

    // The team service, made on first access over the cloud transport; the same one afterwards,
    // also after release. Its account is none once the cloud service is released.
    ViewerTeamService &teamGateway();

    QCoro::Task<std::shared_ptr<ViewerTeamOpenedProject>> openSharedProject(
        ViewerTeamSharedProject project, ViewerTeamDownloadProgress onProgress = {}) override;
    QCoro::Task<ViewerTeamSharedProject> revalidateSharedProject(std::shared_ptr<ViewerTeamOpenedProject> opened) override;
    QCoro::Task<std::optional<ViewerTeamProjectPreview>> loadSharedProjectPreview(ViewerTeamSharedProject project) override;

    // The opened projects not yet released, oldest first.
    std::vector<std::shared_ptr<ViewerTeamOpenedProject>> openedSharedProjects() const;

private:
    // An opened project is held by whoever opened it; a dropped one deletes its folder itself.
    struct Opened
    {
        const ViewerTeamOpenedProject *key = nullptr;
        std::weak_ptr<ViewerTeamOpenedProject> project;
        QString accountId;
    };

    std::optional<QString> signedInAccountId();
    bool isRegistered(const ViewerTeamOpenedProject *project, const QString &accountId) const;
    void unregister(const ViewerTeamOpenedProject *project);
    QCoro::Task<> disposeOpenedProjects();

    static QCoro::Task<ViewerTeamSharedProject> revalidationResolve(QPointer<ViewerCloudTeams> self,
        std::shared_ptr<ViewerTeamOpenedProject> opened, QString accountId, std::function<void()> requireCurrent);
    static QCoro::Task<ViewerTeamProjectPreviewMetadata> previewResolve(QPointer<ViewerCloudTeams> self,
        ViewerTeamSharedProject project, std::function<void()> requireCurrent);

    QPointer<ViewerCloudService> m_service;
    std::shared_ptr<ViewerTeamRpcTransport> m_rpc;
    QPointer<ViewerTeamService> m_teamService;
    std::vector<Opened> m_opened;
};
