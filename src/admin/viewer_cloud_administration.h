#pragma once

// What the administration dialogs reach of the cloud: the app invitation and account administration
// operations, the administrator check, the user list and the signed-in account. The real one,
// ViewerCloudAdministration, forwards to the cloud service (a fresh client per call); dialog tests
// use fakes. UI thread.

#include "cloud/viewer_cloud_account.h"
#include "src/admin/viewer_account_admin_transport.h"
#include "src/admin/viewer_admin_user.h"
#include "src/admin/viewer_app_invitation_transport.h"

#include <QObject>
#include <QPointer>
#include <qcorotask.h>

#include <memory>
#include <optional>

class ViewerCloudGateway;
class ViewerCloudService;

class ViewerAdministration : public QObject, public ViewerAppInvitationGateway, public ViewerCloudAccountAdminGateway
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~ViewerAdministration() override = default;

    // The signed-in account, none while signed out.
    virtual std::optional<ViewerCloudAccount> account() const = 0;
    // Whether the back end counts the signed-in account as an administrator (ViewerAdminException).
    virtual QCoro::Task<bool> isViewerAdmin() = 0;
    // One page of 20 users from `offset` for the search text; `limit` is not used (ViewerAdminException;
    // a row whose account review breaks its rules fails the page as unavailable).
    virtual QCoro::Task<ViewerAdminUsers> listViewerUsers(int limit, int offset, QString query) = 0;

Q_SIGNALS:
    // Every change of `account()`, none for a signed-out state.
    void accountChanges(const std::optional<ViewerCloudAccount> &account);
};

class ViewerCloudAdministration : public ViewerAdministration
{
    Q_OBJECT

public:
    // The invitation history's page size.
    static constexpr int kInvitationPageSize = 25;

    // The administration of `gateway` when it is the real cloud service, else none.
    static std::unique_ptr<ViewerCloudAdministration> forGateway(ViewerCloudGateway *gateway, QObject *parent = nullptr);
    explicit ViewerCloudAdministration(ViewerCloudService &service, QObject *parent = nullptr);

    std::optional<ViewerCloudAccount> account() const override;
    QCoro::Task<bool> isViewerAdmin() override;
    QCoro::Task<ViewerAdminUsers> listViewerUsers(int limit, int offset, QString query) override;

    // Always pages of 25, whatever `limit` says.
    QCoro::Task<ViewerAppInvitationPage> listViewerAppInvitations(int limit, int offset, QString query) override;
    // Always with an empty personal message (the viewer offers none).
    QCoro::Task<ViewerAppInvitation> prepareViewerAppInvitation(
        QString invitationId, QString recipientEmail, QString recipientName, QString personalMessage) override;
    QCoro::Task<ViewerAppInvitationReceipt> sendViewerAppInvitation(QString invitationId) override;

    QCoro::Task<ViewerAccountAdminReview> reviewViewerAccount(QString userId) override;
    QCoro::Task<ViewerAccountAdminResult> changeViewerAccount(
        ViewerAccountAdminAction action, QString expectedEmail, QString requestId, QString userId) override;

private:
    // The service's transport, none once the service is gone or released.
    SupabaseViewerCloudTransport *transport() const;

    QPointer<ViewerCloudService> m_service;
};
