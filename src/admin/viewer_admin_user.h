#pragma once

// One row of the administrator user list, with the account review it may carry.

#include "cloud/viewer_admin.h"
#include "contract/timestamp.h"
#include "src/admin/viewer_account_admin.h"

#include <QString>
#include <nlohmann/json.hpp>

#include <optional>

struct ViewerAdminUser
{
    static constexpr qsizetype kMaxEmailLength = 320;
    static constexpr qsizetype kMaxTimeLength = 40;

    QString userId; // as sent
    QString email; // empty when the reply had none
    bool isAdmin = false;
    std::optional<Timestamp> createdAt;
    std::optional<Timestamp> lastSignInAt;
    // From the row's account review; `unknown` and the defaults without one.
    ViewerAccountStatus accountStatus = ViewerAccountStatus::unknown;
    bool canBlock = false;
    bool canUnblock = false;
    bool canDelete = false;
    std::optional<QString> deleteBlockReason;
    std::optional<QString> pendingRequestId;
    std::optional<ViewerAccountAdminAction> pendingAction;

    // The row carries a review when it has the key "account_status" and a non-empty e-mail; the
    // review is then read with all its rules. Throws ViewerAdminException(invalidResponse) for the
    // row's own rules and ViewerAccountAdminException(invalidResponse) for its review's.
    static ViewerAdminUser fromJson(const nlohmann::ordered_json &value);
};

using ViewerAdminUsers = ViewerAdminUserPage<ViewerAdminUser>;
