#pragma once

#include "contract/enum_names.h"

#include <QString>

#include <optional>

// The state of the server check of the current session.
enum class ViewerSessionVerification {
    unverified, // no check has succeeded for this session (or one found another user or session)
    verified, // the back end confirmed the same user with the current access token
    unavailable, // the last check failed for a transient reason, or a refreshed token was not confirmed in time
    signInRequired, // the last check failed with an error that needs a new sign-in
};
template <> struct EnumNames<ViewerSessionVerification>
{
    static constexpr std::array<std::string_view, 4> names { "unverified", "verified", "unavailable",
        "signInRequired" };
};

// The signed-in cloud account.
struct ViewerCloudAccount
{
    QString id;
    QString email; // "Zorvel" when the user has none
    ViewerSessionVerification verification = ViewerSessionVerification::unverified;

    // The account may write to the cloud.
    bool isVerified() const { return !id.isEmpty() && verification == ViewerSessionVerification::verified; }

    friend bool operator==(const ViewerCloudAccount &, const ViewerCloudAccount &) = default;
};
