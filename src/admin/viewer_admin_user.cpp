/*
 * Reads one row of the user list from JSON, together with the account review that may lie in the
 * same object. The row's own members are checked here, while the review's are left to
 * ViewerAccountAdminReview::fromJson, which gets the whole row. A breach of the rules throws, so
 * no half-read row is returned.
 */
#include "src/admin/viewer_admin_user.h"

#include "src/admin/viewer_admin_reading.h"

#include <QRegularExpression>

using nlohmann::ordered_json;
using namespace viewer_admin_reading;

namespace {

[[noreturn]] void invalidAdminUserRow()
{
    throw ViewerAdminException(ViewerAdminFailure::invalidResponse);
}

// No time is a normal answer; a present one that is too long or malformed spoils the row.
std::optional<Timestamp> adminUserTime(const ordered_json *value)
{
    if (absentOrNull(value))
        return std::nullopt;
    if (!value->is_string())
        invalidAdminUserRow();
    const QString text = textOf(*value);
    if (text.size() > ViewerAdminUser::kMaxTimeLength)
        invalidAdminUserRow();
    const std::optional<Timestamp> time = strictTime(text);
    if (!time)
        invalidAdminUserRow();
    return time;
}

} // namespace

ViewerAdminUser ViewerAdminUser::fromJson(const ordered_json &value)
{
    static const QRegularExpression idPattern(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}")));
    if (!value.is_object())
        invalidAdminUserRow();
    ViewerAdminUser user;
    const ordered_json *email = member(value, "email");
    if (!absentOrNull(email)) {
        if (!email->is_string())
            invalidAdminUserRow();
        user.email = textOf(*email);
        if (user.email.size() > kMaxEmailLength)
            invalidAdminUserRow();
    }
    // The key alone counts: a null "account_status" beside an e-mail still starts the review,
    // which then throws. With an empty or missing e-mail the status is skipped and stays unknown.
    if (value.contains("account_status") && !user.email.isEmpty()) {
        const ViewerAccountAdminReview review = ViewerAccountAdminReview::fromJson(value);
        user.accountStatus = review.accountStatus;
        user.canBlock = review.canBlock;
        user.canUnblock = review.canUnblock;
        user.canDelete = review.canDelete;
        user.deleteBlockReason = review.deleteBlockReason;
        user.pendingRequestId = review.pendingRequestId;
        user.pendingAction = review.pendingAction;
    }
    const ordered_json *id = member(value, "user_id");
    if (id == nullptr || !id->is_string())
        invalidAdminUserRow();
    user.userId = textOf(*id);
    // Any version digit passes here; a row with a review has already had its user_id held to the
    // stricter isViewerAccountAdminId. The case is kept, unlike that of the review's ids.
    if (user.userId.size() > 36 || !idPattern.match(user.userId).hasMatch())
        invalidAdminUserRow();
    const ordered_json *admin = member(value, "is_admin");
    if (admin == nullptr || !admin->is_boolean())
        invalidAdminUserRow();
    user.isAdmin = admin->get<bool>();
    user.createdAt = adminUserTime(member(value, "created_at"));
    user.lastSignInAt = adminUserTime(member(value, "last_sign_in_at"));
    return user;
}
