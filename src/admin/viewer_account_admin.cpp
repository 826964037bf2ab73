/*
 * Turns the back end's JSON answers about accounts into checked records, and makes and tests the
 * ids that go with them. Both fromJson functions look members up by name and pass them through
 * small readers that return a checked value or throw invalidResponse, so a caller gets a complete
 * record or none. Ids come out in lower case, which lets SupabaseViewerAccountAdministration
 * compare them with its own by plain equality. Keys that no reader asks for are ignored, which is
 * what lets a whole user row be read as a review.
 */
#include "src/admin/viewer_account_admin.h"

#include "contract/text_rules.h"
#include "src/admin/viewer_admin_reading.h"

#include <QRegularExpression>

#include <algorithm>
#include <vector>

using nlohmann::ordered_json;
using namespace viewer_admin_reading;

namespace {

[[noreturn]] void invalidAccountAdminReply()
{
    throw ViewerAccountAdminException(ViewerAccountAdminFailure::invalidResponse);
}

const ordered_json &accountAdminObject(const ordered_json &value)
{
    if (!value.is_object())
        invalidAccountAdminReply();
    return value;
}

// The null and type tests must come before textOf, which needs a JSON string. The maximum counts
// UTF-16 units, and an empty text fails like a missing one.
QString accountAdminText(const ordered_json *value, qsizetype maximum)
{
    if (value == nullptr || !value->is_string())
        invalidAccountAdminReply();
    QString text = textOf(*value);
    if (text.isEmpty() || text.size() > maximum || containsControlCharacter(text))
        invalidAccountAdminReply();
    return text;
}

// Absent and null give none, but a present text still has to meet the rules: "" throws instead of
// counting as absent.
std::optional<QString> optionalAccountAdminText(const ordered_json *value)
{
    if (absentOrNull(value))
        return std::nullopt;
    return accountAdminText(value, 80);
}

QString accountAdminId(const ordered_json *value)
{
    const QString text = accountAdminText(value, 36);
    if (!isViewerAccountAdminId(text))
        invalidAccountAdminReply();
    return text.toLower();
}

bool accountAdminBool(const ordered_json *value)
{
    if (value == nullptr || !value->is_boolean())
        invalidAccountAdminReply();
    return value->get<bool>();
}

// 3 is read as 3; -1, 3.0, "3" and a missing member all throw.
qint64 accountAdminCount(const ordered_json *value)
{
    const std::optional<qint64> count = nonNegativeInteger(value);
    if (!count)
        invalidAccountAdminReply();
    return *count;
}

// A known name is not enough, it must also be in `allowed`: "unknown" names a ViewerAccountStatus,
// yet a review that carries it throws because the list there leaves it out.
template <typename E> E accountAdminEnum(const ordered_json *value, const std::vector<E> &allowed)
{
    if (value == nullptr || !value->is_string())
        invalidAccountAdminReply();
    const std::optional<E> parsed = enumFromName<E>(textOf(*value));
    if (!parsed || std::find(allowed.begin(), allowed.end(), *parsed) == allowed.end())
        invalidAccountAdminReply();
    return *parsed;
}

const std::vector<ViewerAccountAdminAction> kAllActions { ViewerAccountAdminAction::block,
    ViewerAccountAdminAction::unblock, ViewerAccountAdminAction::delete_ };

} // namespace

// ViewerAccountAdminResult::fromJson holds a finished change against this table, so a new action
// needs its case here as well as a place in kAllActions.
ViewerAccountAdminResultStatus viewerAccountAdminExpectedStatus(ViewerAccountAdminAction action)
{
    switch (action) {
    case ViewerAccountAdminAction::block:
        return ViewerAccountAdminResultStatus::blocked;
    case ViewerAccountAdminAction::unblock:
        return ViewerAccountAdminResultStatus::active;
    case ViewerAccountAdminAction::delete_:
        return ViewerAccountAdminResultStatus::deleted;
    }
    return ViewerAccountAdminResultStatus::pending;
}

QString newViewerAccountAdminRequestId()
{
    return randomUuidV4();
}

bool isViewerAccountAdminId(const QString &text)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral(
        "[a-fA-F0-9]{8}-[a-fA-F0-9]{4}-[1-5][a-fA-F0-9]{3}-[89abAB][a-fA-F0-9]{3}-[a-fA-F0-9]{12}")));
    return text.size() == 36 && pattern.match(text).hasMatch();
}

ViewerAccountAdminReview ViewerAccountAdminReview::fromJson(const ordered_json &value)
{
    const ordered_json &object = accountAdminObject(value);
    ViewerAccountAdminReview review;
    review.accountStatus = accountAdminEnum<ViewerAccountStatus>(member(object, "account_status"),
        { ViewerAccountStatus::active, ViewerAccountStatus::blocked, ViewerAccountStatus::deleting });
    const ordered_json *pendingId = member(object, "pending_request_id");
    const ordered_json *pendingAction = member(object, "pending_action");
    // Absent and null count alike here. A request id with a null action, or the reverse, throws,
    // so whoever finds pendingRequestId set can rely on pendingAction.
    if (absentOrNull(pendingId) != absentOrNull(pendingAction))
        invalidAccountAdminReply();
    if (!absentOrNull(pendingId)) {
        review.pendingRequestId = accountAdminId(pendingId);
        review.pendingAction = accountAdminEnum(pendingAction, kAllActions);
    }
    review.userId = accountAdminId(member(object, "user_id"));
    review.email = accountAdminText(member(object, "email"), kMaxEmailLength);
    review.isAdmin = accountAdminBool(member(object, "is_admin"));
    review.canBlock = accountAdminBool(member(object, "can_block"));
    review.canUnblock = accountAdminBool(member(object, "can_unblock"));
    review.canDelete = accountAdminBool(member(object, "can_delete"));
    review.deleteBlockReason = optionalAccountAdminText(member(object, "delete_block_reason"));
    review.ownedProjectCount = accountAdminCount(member(object, "owned_project_count"));
    review.ownedTeamCount = accountAdminCount(member(object, "owned_team_count"));
    review.ownedStorageObjectCount = accountAdminCount(member(object, "owned_storage_object_count"));
    review.affectedSharedProjectCount = accountAdminCount(member(object, "affected_shared_project_count"));
    return review;
}

ViewerAccountAdminResult ViewerAccountAdminResult::fromJson(const ordered_json &value)
{
    const ordered_json &object = accountAdminObject(value);
    ViewerAccountAdminResult result;
    result.action = accountAdminEnum(member(object, "action"), kAllActions);
    result.status = accountAdminEnum<ViewerAccountAdminResultStatus>(member(object, "status"),
        { ViewerAccountAdminResultStatus::active, ViewerAccountAdminResultStatus::blocked,
            ViewerAccountAdminResultStatus::deleted, ViewerAccountAdminResultStatus::pending });
    // A block answered with blocked or pending passes, one answered with active throws.
    if (result.status != ViewerAccountAdminResultStatus::pending
        && result.status != viewerAccountAdminExpectedStatus(result.action))
        invalidAccountAdminReply();
    result.requestId = accountAdminId(member(object, "request_id"));
    result.userId = accountAdminId(member(object, "user_id"));
    // Read only for its check: a code that is not a string, is empty or exceeds 80 units throws,
    // and a good one is dropped.
    optionalAccountAdminText(member(object, "error_code"));
    return result;
}
