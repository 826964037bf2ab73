/*
 * Turns a row of the preview catalog into checked metadata, and metadata back into a row for the
 * cache. Reading first takes each field with its required type and then tests all values together
 * against the owner, the revision and the fixed picture format. Cached rows have the same keys, so
 * they can go through the same checks when read back.
 */
#include "cloud/viewer_cloud_preview_metadata.h"

#include "cloud/viewer_cloud_records.h"
#include "cloud/viewer_cloud_row_reading.h"
#include "contract/model_errors.h"

using namespace cloud_rows;

// Reduces the full backup record to the four fields a preview row is compared with; the rules
// themselves live in the other overload.
ViewerCloudPreviewMetadata ViewerCloudPreviewMetadata::fromJson(
    const Json &row, QStringView ownerId, const ViewerCloudBackup &revision)
{
    return fromJson(row, ownerId, ViewerCloudPreviewRevision { revision.id, revision.userId, revision.projectId,
                                                                   revision.revisionKey });
}

ViewerCloudPreviewMetadata ViewerCloudPreviewMetadata::fromJson(
    const Json &row, QStringView ownerId, const ViewerCloudPreviewRevision &revision)
{
    ViewerCloudPreviewMetadata preview;
    preview.backupId = requiredNonEmptyString(row, "backup_id");
    preview.userId = requiredNonEmptyString(row, "user_id");
    preview.projectId = requiredNonEmptyString(row, "project_id");
    preview.revisionKey = requiredNonEmptyString(row, "revision_key");
    preview.storagePath = requiredNonEmptyString(row, "storage_path");
    preview.sha256 = requiredNonEmptyString(row, "sha256");
    preview.mediaType = requiredNonEmptyString(row, "media_type");
    preview.byteLength = requiredExactInt(row, "byte_length");
    preview.width = requiredExactInt(row, "width");
    preview.height = requiredExactInt(row, "height");
    preview.captureCount = requiredExactInt(row, "capture_count");
    preview.variantVersion = requiredExactInt(row, "variant_version");
    preview.createdAt = requiredTime(row, "created_at");

    // The path is rebuilt from the row's own fields, so it cannot point to another user, project,
    // revision or digest: user, project and revision key as folders, then "preview-v1-", the
    // digest and ".jpg".
    const QString expectedPath = preview.userId + u'/' + preview.projectId + u'/' + preview.revisionKey
        + QStringLiteral("/preview-v1-") + preview.sha256 + QStringLiteral(".jpg");
    // The owner, the revision's user and the row's user must all agree. The size limits repeat
    // kViewerPreviewMaxBytes, kViewerPreviewWidth and kViewerPreviewHeight as plain numbers, so a
    // change to those constants has to be made here too. A capture count of 0 is accepted.
    const bool valid = isUuid(preview.backupId) && preview.backupId == revision.id && isUuid(preview.userId)
        && preview.userId == ownerId && preview.userId == revision.userId && preview.projectId == revision.projectId
        && preview.revisionKey == revision.revisionKey && preview.storagePath == expectedPath
        && isSafeStoragePath(preview.storagePath) && preview.byteLength >= 1 && preview.byteLength <= 524288
        && isLowerSha256(preview.sha256) && preview.mediaType == u"image/jpeg" && preview.width == 720
        && preview.height == 405 && preview.captureCount >= 0 && preview.captureCount <= 500
        && preview.variantVersion == 1;
    if (!valid)
        throw FormatException(QStringLiteral("Cloud preview contains invalid or foreign metadata."));
    return preview;
}

// The keys must stay the same as those fromJson requires, or cached rows could no longer be read.
Json ViewerCloudPreviewMetadata::toCacheJson() const
{
    Json json = Json::object();
    json["backup_id"] = stringJson(backupId);
    json["user_id"] = stringJson(userId);
    json["project_id"] = stringJson(projectId);
    json["revision_key"] = stringJson(revisionKey);
    json["storage_path"] = stringJson(storagePath);
    json["byte_length"] = byteLength;
    json["sha256"] = stringJson(sha256);
    json["media_type"] = stringJson(mediaType);
    json["width"] = width;
    json["height"] = height;
    json["capture_count"] = captureCount;
    json["variant_version"] = variantVersion;
    json["created_at"] = timeJson(createdAt);
    return json;
}
