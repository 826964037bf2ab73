#pragma once

// The app invitation operations and their client over the cloud transport's guard: the two
// procedures under the administrator call limit, the e-mail function under emailFunctionTimeout,
// every failure a ViewerAppInvitationException. The client keeps nothing between calls.

#include "cloud/supabase_viewer_cloud_transport.h"
#include "src/admin/viewer_app_invitation.h"

#include <QPointer>
#include <qcorotask.h>

#include <functional>

class ViewerAppInvitationGateway
{
public:
    virtual ~ViewerAppInvitationGateway() = default;

    // One page of the history: at most `limit` (1..100) invitations matching `query` (trimmed, at
    // most 200 characters) from the zero-based `offset`.
    virtual QCoro::Task<ViewerAppInvitationPage> listViewerAppInvitations(int limit, int offset, QString query) = 0;
    // Prepares the invitation under this id and gives the stored one, in whatever status the back
    // end holds it.
    virtual QCoro::Task<ViewerAppInvitation> prepareViewerAppInvitation(
        QString invitationId, QString recipientEmail, QString recipientName, QString personalMessage)
        = 0;
    // Asks the back end to send the prepared invitation by e-mail.
    virtual QCoro::Task<ViewerAppInvitationReceipt> sendViewerAppInvitation(QString invitationId) = 0;
};

class SupabaseViewerAppInvitations : public ViewerAppInvitationGateway
{
public:
    static constexpr const char *kListProcedure = "viewer_admin_list_app_invitations";
    static constexpr const char *kPrepareProcedure = "viewer_admin_prepare_app_invitation";
    static constexpr const char *kEmailFunction = "zorvel-viewer-invitation-email";

    explicit SupabaseViewerAppInvitations(SupabaseViewerCloudTransport *transport);

    QCoro::Task<ViewerAppInvitationPage> listViewerAppInvitations(int limit, int offset, QString query) override;
    QCoro::Task<ViewerAppInvitation> prepareViewerAppInvitation(
        QString invitationId, QString recipientEmail, QString recipientName, QString personalMessage) override;
    QCoro::Task<ViewerAppInvitationReceipt> sendViewerAppInvitation(QString invitationId) override;

    // The values a prepare sends: the e-mail trimmed and in lower case, the name trimmed, the
    // message trimmed with CR LF and CR made LF. Throws invalidInput when one breaks its rule.
    struct PreparedValues
    {
        QString invitationId;
        QString recipientEmail;
        QString recipientName;
        QString personalMessage;
    };
    static PreparedValues preparedValues(
        QString invitationId, QString recipientEmail, QString recipientName, QString personalMessage);

    // The guard's table: `sending` for the e-mail function, whose dispatched failures are uncertain.
    static ViewerGuardedCallMapping mapping(bool sending);
    static ViewerAppInvitationFailure failureOfRestCode(const QString &code);
    static ViewerAppInvitationFailure failureOfFunctionError(const nlohmann::ordered_json &body);

private:
    using Operation = std::function<QCoro::Task<nlohmann::ordered_json>(QString token)>;
    QCoro::Task<nlohmann::ordered_json> request(Operation operation, bool sending);

    QPointer<SupabaseViewerCloudTransport> m_transport;
};
