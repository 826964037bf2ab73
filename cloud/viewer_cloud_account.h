#pragma once

#include <QString>

enum class ViewerSessionVerification { unverified, verified };

// The signed-in cloud account.
struct ViewerCloudAccount
{
    QString id;
    QString email;
    ViewerSessionVerification verification = ViewerSessionVerification::unverified;

    friend bool operator==(const ViewerCloudAccount &, const ViewerCloudAccount &) = default;
};
