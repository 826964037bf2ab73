/*
 * Connects the administration dialogs to the cloud service. Calls go either to the service itself
 * or, for invitations and account changes, to a client built on the service's transport for that
 * one call. The service is held by a guarded pointer and may go first; later calls then fail or
 * give no account instead of reaching a dead object.
 */
#include "src/admin/viewer_cloud_administration.h"

#include "cloud/viewer_cloud_service.h"

// Gives null for no gateway, for one that is not the cloud service, and for one of another class.
// If a parent is given as well, the returned pointer must be destroyed before that parent, or the
// object would be deleted twice.
std::unique_ptr<ViewerCloudAdministration> ViewerCloudAdministration::forGateway(
    ViewerCloudGateway *gateway, QObject *parent)
{
    if (gateway == nullptr || !gateway->isCloudService())
        return nullptr;
    auto *service = qobject_cast<ViewerCloudService *>(gateway);
    if (service == nullptr)
        return nullptr;
    return std::make_unique<ViewerCloudAdministration>(*service, parent);
}

ViewerCloudAdministration::ViewerCloudAdministration(ViewerCloudService &service, QObject *parent)
    : ViewerAdministration(parent)
    , m_service(&service)
{
    // Signal to signal: account changes of the service are passed on as they come.
    connect(&service, &ViewerCloudGateway::accountChanges, this, &ViewerAdministration::accountChanges);
}

SupabaseViewerCloudTransport *ViewerCloudAdministration::transport() const
{
    // With null here the invitation client throws signInRequired, once its input checks have
    // passed.
    if (!m_service || m_service->isReleased())
        return nullptr;
    return &m_service->transport();
}

std::optional<ViewerCloudAccount> ViewerCloudAdministration::account() const
{
    return m_service ? m_service->account() : std::nullopt;
}

QCoro::Task<bool> ViewerCloudAdministration::isViewerAdmin()
{
    QPointer<ViewerCloudService> service = m_service;
    if (!service)
        throw ViewerAdminException(ViewerAdminFailure::signInRequired);
    QCoro::Task<bool> asking = service->isViewerAdmin();
    co_return co_await asking;
}

QCoro::Task<ViewerAdminUsers> ViewerCloudAdministration::listViewerUsers(int limit, int offset, QString query)
{
    QPointer<ViewerCloudService> service = m_service;
    if (!service)
        throw ViewerAdminException(ViewerAdminFailure::signInRequired);
    QCoro::Task<ViewerAdminUsers> listing = service->listViewerUsers<ViewerAdminUser>(
        limit, offset, std::move(query), &ViewerAdminUser::fromJson);
    co_return co_await listing;
}

QCoro::Task<ViewerAppInvitationPage> ViewerCloudAdministration::listViewerAppInvitations(
    int limit, int offset, QString query)
{
    Q_UNUSED(limit);
    // The client lives in this coroutine's frame. Awaiting the task here, instead of returning it,
    // keeps the client alive until its member coroutine has ended; the methods below rely on the
    // same.
    SupabaseViewerAppInvitations client(transport());
    QCoro::Task<ViewerAppInvitationPage> listing
        = client.listViewerAppInvitations(kInvitationPageSize, offset, std::move(query));
    co_return co_await listing;
}

QCoro::Task<ViewerAppInvitation> ViewerCloudAdministration::prepareViewerAppInvitation(
    QString invitationId, QString recipientEmail, QString recipientName, QString personalMessage)
{
    Q_UNUSED(personalMessage);
    SupabaseViewerAppInvitations client(transport());
    // The client compares the stored message with the one sent, so an id already stored with a
    // message would fail here as invalidResponse.
    QCoro::Task<ViewerAppInvitation> preparing = client.prepareViewerAppInvitation(
        std::move(invitationId), std::move(recipientEmail), std::move(recipientName), QString());
    co_return co_await preparing;
}

QCoro::Task<ViewerAppInvitationReceipt> ViewerCloudAdministration::sendViewerAppInvitation(QString invitationId)
{
    SupabaseViewerAppInvitations client(transport());
    QCoro::Task<ViewerAppInvitationReceipt> sending = client.sendViewerAppInvitation(std::move(invitationId));
    co_return co_await sending;
}

QCoro::Task<ViewerAccountAdminReview> ViewerCloudAdministration::reviewViewerAccount(QString userId)
{
    SupabaseViewerAccountAdministration client(transport());
    QCoro::Task<ViewerAccountAdminReview> reviewing = client.reviewViewerAccount(std::move(userId));
    co_return co_await reviewing;
}

QCoro::Task<ViewerAccountAdminResult> ViewerCloudAdministration::changeViewerAccount(
    ViewerAccountAdminAction action, QString expectedEmail, QString requestId, QString userId)
{
    SupabaseViewerAccountAdministration client(transport());
    QCoro::Task<ViewerAccountAdminResult> changing
        = client.changeViewerAccount(action, std::move(expectedEmail), std::move(requestId), std::move(userId));
    co_return co_await changing;
}
