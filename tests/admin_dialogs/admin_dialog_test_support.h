/*
 * Builds users, reviews, pages and change results that agree with one another, so a dialog test
 * can hand them to FakeAdministration as answers. The permission flags follow from the account
 * status, and a review or result takes its identity from the user or call it belongs to.
 */
#pragma once

// Records for the administration dialog tests.

#include "tests/admin_dialogs/fake_administration.h"
#include "tests/support/event_loop_wait.h"

#include <QApplication>

namespace admin_dialog_tests {

inline const QString kUserId = QStringLiteral("1b1b1b1b-0000-4000-8000-00000000001b");
inline const QString kUserEmail = QStringLiteral("ana.kovac@example.com");

// Pads the number to 12 digits, so 7 ends in 000000000007 and different numbers give different
// ids.
inline QString userIdOf(int n)
{
    return QStringLiteral("2c2c2c2c-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// An active user can be blocked, a blocked one unblocked, and both deleted. With an unknown status
// all three flags are false.
inline ViewerAdminUser adminUser(QString id, QString email, ViewerAccountStatus status = ViewerAccountStatus::active)
{
    ViewerAdminUser user;
    user.userId = std::move(id);
    user.email = std::move(email);
    user.accountStatus = status;
    user.canBlock = status == ViewerAccountStatus::active;
    user.canUnblock = status == ViewerAccountStatus::blocked;
    user.canDelete = status != ViewerAccountStatus::unknown;
    return user;
}

inline ViewerAccountAdminReview reviewOf(const ViewerAdminUser &user)
{
    ViewerAccountAdminReview review;
    review.userId = user.userId.toLower();
    review.email = user.email;
    // An unknown status becomes active, so the review of such a user offers block and delete
    // although the list row offered neither.
    review.accountStatus = user.accountStatus == ViewerAccountStatus::unknown ? ViewerAccountStatus::active
                                                                               : user.accountStatus;
    review.isAdmin = user.isAdmin;
    review.canBlock = review.accountStatus == ViewerAccountStatus::active;
    review.canUnblock = review.accountStatus == ViewerAccountStatus::blocked;
    review.canDelete = true;
    review.ownedProjectCount = 3;
    review.ownedTeamCount = 1;
    review.ownedStorageObjectCount = 12;
    review.affectedSharedProjectCount = 2;
    return review;
}

// A page of `count` users from `offset` of `total`.
inline ViewerAdminUsers pageOf(int offset, int count, qint64 total)
{
    ViewerAdminUsers page;
    // Not derived from count, so a page can be part of a longer list: pageOf(20, 5, 45) holds
    // users 20 to 24 of 45.
    page.total = total;
    for (int i = 0; i < count; ++i)
        page.items.push_back(adminUser(userIdOf(offset + i), QStringLiteral("u%1@example.com").arg(offset + i)));
    return page;
}

// The result a change leads to, for the call it answers.
inline ViewerAccountAdminResult resultFor(const FakeChangeCall &call, bool pending = false)
{
    ViewerAccountAdminResult result;
    result.requestId = call.requestId;
    result.action = call.action;
    // In lower case, as in reviewOf, even if the call used capitals.
    result.userId = call.userId.toLower();
    result.status = pending ? ViewerAccountAdminResultStatus::pending : viewerAccountAdminExpectedStatus(call.action);
    return result;
}

} // namespace admin_dialog_tests
