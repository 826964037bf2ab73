/*
 * Sets a request's identification headers, with a user's token taking precedence over the project
 * key as bearer.
 */
#include "cloud/viewer_cloud_request_headers.h"

void setViewerCloudHeaders(
    QNetworkRequest &request, ViewerCloudServiceKind service, const QString &anonKey, const QString &bearer)
{
    request.setRawHeader("apikey", anonKey.toUtf8());
    request.setRawHeader("X-Client-Info", "zorvel-viewer-qt/1");
    if (!bearer.isEmpty()) {
        request.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
        return;
    }
    // Trimmed for this test alone; the headers carry the key exactly as it was given.
    const bool newFormatKey = anonKey.trimmed().startsWith(QLatin1String("sb_"));
    if (service == ViewerCloudServiceKind::functions && newFormatKey)
        return;
    request.setRawHeader("Authorization", "Bearer " + anonKey.toUtf8());
}
