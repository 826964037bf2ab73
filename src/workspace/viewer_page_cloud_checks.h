#pragma once

#include "cloud/viewer_cloud_account.h"
#include "src/errors/viewer_failures.h"

#include <QString>

#include <exception>
#include <optional>

// Whether `account` is signed in and is the account `id`.
inline bool sameAccount(const std::optional<ViewerCloudAccount> &account, const QString &id)
{
    return account && account->id == id;
}

// Whether `failure` is the back end's refusal because the project's head moved.
inline bool isHeadConflict(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ViewerCloudHeadConflictException &) {
        return true;
    } catch (...) {
        return false;
    }
}
