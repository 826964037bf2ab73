#pragma once

// Account administration and its client over the cloud transport's guard: the review procedure
// under the administrator call limit, the change function under accountChangeTimeout, every failure
// a ViewerAccountAdminException. A change that may have reached the back end without a confirmed
// answer is uncertain, never unavailable. The client keeps nothing between calls.

#include "cloud/supabase_viewer_cloud_transport.h"
#include "src/admin/viewer_account_admin.h"

#include <QPointer>
#include <qcorotask.h>

#include <functional>
#include <memory>

class ViewerCloudAccountAdminGateway
{
public:
    virtual ~ViewerCloudAccountAdminGateway() = default;

    virtual QCoro::Task<ViewerAccountAdminReview> reviewViewerAccount(QString userId) = 0;
    // Sends one change under `requestId` (the same id for every repetition of one change).
    virtual QCoro::Task<ViewerAccountAdminResult> changeViewerAccount(
        ViewerAccountAdminAction action, QString expectedEmail, QString requestId, QString userId)
        = 0;
};

class SupabaseViewerAccountAdministration : public ViewerCloudAccountAdminGateway
{
public:
    static constexpr const char *kReviewProcedure = "admin_review_zorvel_account";
    static constexpr const char *kChangeFunction = "zorvel-account-admin";
    // The back end's code for a caller who is not an administrator.
    static constexpr const char *kNotAdministratorCode = "admin_required";

    explicit SupabaseViewerAccountAdministration(SupabaseViewerCloudTransport *transport);

    QCoro::Task<ViewerAccountAdminReview> reviewViewerAccount(QString userId) override;
    QCoro::Task<ViewerAccountAdminResult> changeViewerAccount(
        ViewerAccountAdminAction action, QString expectedEmail, QString requestId, QString userId) override;

    // The expected e-mail as sent: trimmed and in lower case; none when it breaks its rule.
    static std::optional<QString> preparedExpectedEmail(const QString &expectedEmail);
    // The code table: a known code's failure, else uncertain when the change may have been sent,
    // else unavailable.
    static ViewerAccountAdminFailure failureOfCode(const std::optional<QString> &code, bool maybeSent);
    // The guard's table; `sent` tells whether a mutation was marked as sent.
    static ViewerGuardedCallMapping mapping(bool mutation, std::shared_ptr<const bool> sent);

private:
    using Operation = std::function<QCoro::Task<nlohmann::ordered_json>(QString token)>;
    QCoro::Task<nlohmann::ordered_json> request(Operation operation, bool mutation, std::shared_ptr<bool> sent);

    QPointer<SupabaseViewerCloudTransport> m_transport;
};
