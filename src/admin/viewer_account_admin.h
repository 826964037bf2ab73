#pragma once

// The records of account administration as the back end answers them, read strictly, and the
// request ids the client makes (the idempotency key of one change and its repetitions).

#include "contract/enum_names.h"
#include "src/errors/viewer_cloud_failures.h"

#include <QString>
#include <nlohmann/json.hpp>

#include <optional>

// `unknown` is never read from a review: it stands for a user row without one.
enum class ViewerAccountStatus { active, blocked, deleting, unknown };
template <> struct EnumNames<ViewerAccountStatus>
{
    static constexpr std::array<std::string_view, 4> names { "active", "blocked", "deleting", "unknown" };
};

enum class ViewerAccountAdminAction { block, unblock, delete_ };
template <> struct EnumNames<ViewerAccountAdminAction>
{
    static constexpr std::array<std::string_view, 3> names { "block", "unblock", "delete" };
};

enum class ViewerAccountAdminResultStatus { active, blocked, deleted, pending };
template <> struct EnumNames<ViewerAccountAdminResultStatus>
{
    static constexpr std::array<std::string_view, 4> names { "active", "blocked", "deleted", "pending" };
};

// The status an action leads to: block gives blocked, unblock active, delete deleted.
ViewerAccountAdminResultStatus viewerAccountAdminExpectedStatus(ViewerAccountAdminAction action);

// A new request id: a lower-case version 4 UUID from the secure random generator.
QString newViewerAccountAdminRequestId();
// A UUID of versions 1 to 5 with the standard variant, hex digits of either case.
bool isViewerAccountAdminId(const QString &text);

// The administration view of one account. The pending request and action are both present or both absent.
struct ViewerAccountAdminReview
{
    static constexpr qsizetype kMaxEmailLength = 320;

    QString userId; // lower case
    QString email;
    ViewerAccountStatus accountStatus = ViewerAccountStatus::active;
    bool isAdmin = false;
    bool canBlock = false;
    bool canUnblock = false;
    bool canDelete = false;
    std::optional<QString> deleteBlockReason;
    qint64 ownedProjectCount = 0;
    qint64 ownedTeamCount = 0;
    qint64 ownedStorageObjectCount = 0;
    qint64 affectedSharedProjectCount = 0;
    std::optional<QString> pendingRequestId; // lower case
    std::optional<ViewerAccountAdminAction> pendingAction;

    // Throws ViewerAccountAdminException(invalidResponse) for any breach of the rules.
    static ViewerAccountAdminReview fromJson(const nlohmann::ordered_json &value);
};

// The answer to one change; unless pending, its status is the one the action leads to.
struct ViewerAccountAdminResult
{
    QString requestId; // lower case
    ViewerAccountAdminAction action = ViewerAccountAdminAction::block;
    QString userId; // lower case
    ViewerAccountAdminResultStatus status = ViewerAccountAdminResultStatus::pending;

    // Throws ViewerAccountAdminException(invalidResponse) for any breach of the rules.
    static ViewerAccountAdminResult fromJson(const nlohmann::ordered_json &value);
};
