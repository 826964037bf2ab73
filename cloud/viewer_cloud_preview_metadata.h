#pragma once

#include "contract/timestamp.h"

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <nlohmann/json.hpp>

class ViewerCloudBackup;

// What a preview row is checked against: the revision it belongs to, as its own row names it.
struct ViewerCloudPreviewRevision
{
    QString id;
    QString userId;
    QString projectId;
    QString revisionKey;
};

// The published preview of one revision: a row of the server's preview catalog. Immutable.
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

    // Reads a preview row of `ownerId` for `revision`. Throws FormatException on the first rule
    // that fails.
    static ViewerCloudPreviewMetadata fromJson(
        const nlohmann::ordered_json &row, QStringView ownerId, const ViewerCloudPreviewRevision &revision);
    static ViewerCloudPreviewMetadata fromJson(
        const nlohmann::ordered_json &row, QStringView ownerId, const ViewerCloudBackup &revision);
    // The row's thirteen keys, "created_at" as UTC ISO-8601; read back by fromJson.
    nlohmann::ordered_json toCacheJson() const;

    bool operator==(const ViewerCloudPreviewMetadata &) const = default;
};

// A revision's preview as the page receives it.
struct ViewerCloudProjectPreview
{
    QString revisionSha256;
    qint64 captureCount = 0;
    QByteArray jpegBytes;

    bool operator==(const ViewerCloudProjectPreview &) const = default;
};

// A preview just made from a package; `captureCount` counts every capture of the manifest.
struct ViewerCloudGeneratedPreview
{
    QByteArray jpegBytes;
    qint64 captureCount = 0;
};
