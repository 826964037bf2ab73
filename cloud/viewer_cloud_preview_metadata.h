#pragma once

#include "contract/timestamp.h"

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>

// What a preview row is checked against: the revision it belongs to, as its own row names it.
struct ViewerCloudPreviewRevision
{
    QString id;
    QString userId;
    QString projectId;
    QString revisionKey;
};

// The published preview of one revision: a row of the server's preview catalog, also kept in the
// library cache in the same form.
struct ViewerCloudPreviewMetadata
{
    QString backupId;
    QString userId;
    QString projectId;
    QString revisionKey;
    QString storagePath;
    qint64 byteLength = 0;
    QString sha256;
    QString mediaType;
    qint64 width = 0;
    qint64 height = 0;
    qint64 captureCount = 0;
    qint64 variantVersion = 0;
    Timestamp createdAt;

    // Reads a row of `ownerId`'s preview of `revision`. Throws FormatException "Cloud backup is
    // missing <key>." / "Cloud backup contains invalid <key>." for a missing or mistyped value and
    // "Cloud preview contains invalid or foreign metadata." for any broken rule.
    static ViewerCloudPreviewMetadata fromJson(
        const nlohmann::ordered_json &row, const QString &ownerId, const ViewerCloudPreviewRevision &revision);
    // The same thirteen keys, "created_at" as UTC ISO-8601; fromJson reads it back.
    nlohmann::ordered_json toCacheJson() const;

    bool operator==(const ViewerCloudPreviewMetadata &) const = default;
};

// A revision's preview as the page receives it.
struct ViewerCloudProjectPreview
{
    QString revisionSha256;
    qint64 captureCount = 0;
    QByteArray jpegBytes;
};

// A preview just made from a package; `captureCount` counts every capture of the manifest.
struct ViewerCloudGeneratedPreview
{
    QByteArray jpegBytes;
    qint64 captureCount = 0;
};
