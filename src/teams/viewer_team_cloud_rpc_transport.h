#pragma once

// The team calls over the cloud transport's guard: procedures under teamCallTimeout, the invitation
// e-mail function under emailFunctionTimeout, every failure mapped to a ViewerTeamFailure. Once the
// transport is gone, new calls fail with signInRequired and calls in flight with accountChanged.

#include "cloud/supabase_viewer_cloud_transport.h"
#include "src/teams/viewer_team_service.h"

#include <QPointer>

#include <exception>

class ViewerTeamCloudRpcTransport : public ViewerTeamRpcTransport
{
public:
    explicit ViewerTeamCloudRpcTransport(SupabaseViewerCloudTransport *transport);

    QCoro::Task<nlohmann::ordered_json> teamRpc(QString name, nlohmann::ordered_json parameters) override;
    QCoro::Task<nlohmann::ordered_json> teamSendInvitationEmail(QString invitationId) override;

    // The team table of the guard, for a procedure (`emailMode` false) or the e-mail function.
    static ViewerGuardedCallMapping mapping(bool emailMode);
    // The failure a REST code gives.
    static ViewerTeamFailure failureOfRestCode(const QString &code);
    // The failure an e-mail function's error body gives.
    static ViewerTeamFailure failureOfFunctionError(const nlohmann::ordered_json &body);

private:
    QPointer<SupabaseViewerCloudTransport> m_transport;
};

// Creates the team service over `transport`, following its account stream.
std::unique_ptr<ViewerTeamService> makeViewerTeamService(SupabaseViewerCloudTransport &transport, QObject *parent = nullptr);
