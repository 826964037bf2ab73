#pragma once

// The one rule for the identification headers of every request to the back end's services.

#include "cloud/viewer_cloud_errors.h"

#include <QNetworkRequest>
#include <QString>

// Sets "apikey" to the project key, "X-Client-Info", and "Authorization" with `bearer` (a user's
// access token), or with the project key when `bearer` is empty. An edge function called without
// a user gets no "Authorization" when the project key is a new-format key ("sb_…"), which the
// gateway would refuse as a bearer.
void setViewerCloudHeaders(
    QNetworkRequest &request, ViewerCloudServiceKind service, const QString &anonKey, const QString &bearer);
