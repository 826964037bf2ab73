#pragma once

// The previews of cloud revisions kept in an account's cache folder:
//   "<root>/<account id>/<revision sha256>.zorvel"                        a verified revision (read only here)
//   "<root>/<account id>/previews-v1/generated/<revision sha256>.jpg|.json" a preview made here, and its metadata
//   "<root>/<account id>/previews-v1/published/<preview sha256>.jpg"       a published preview
// A cached picture is used only while its length, SHA-256 and JPEG form are the expected ones;
// otherwise it is deleted and treated as missing.
//
// UI thread. The coroutines take what they need from the object before their first suspension, so
// the object may go away while they run.

#include "cloud/viewer_cloud_account.h"
#include "cloud/viewer_cloud_preview_metadata.h"

#include <QByteArray>
#include <QString>
#include <qcorotask.h>

#include <functional>
#include <optional>

class ViewerCloudBackup;

class ViewerCloudPreviewCache
{
public:
    // Gives the cache root; called at every use, so a test may point it at a temporary folder.
    using CacheDirectoryProvider = std::function<QString()>;

    explicit ViewerCloudPreviewCache(CacheDirectoryProvider cacheDirectory);

    QString cacheRoot() const;
    // Throws StateError for an account id that is not a UUID.
    QString accountDirectory(const ViewerCloudAccount &account) const;
    QString generatedPreviewDirectory(const ViewerCloudAccount &account) const;
    QString publishedPreviewFile(const ViewerCloudPreviewMetadata &preview, const ViewerCloudAccount &account) const;
    QString cachedPackageFile(const ViewerCloudBackup &revision, const ViewerCloudAccount &account) const;

    // The file's bytes when it has that length and SHA-256 and is a valid preview JPEG; otherwise
    // the file is deleted (best effort) and none is returned.
    static QCoro::Task<std::optional<QByteArray>> readVerifiedPreviewFile(
        QString file, qint64 byteLength, QString sha256);

    // The generated preview of the revision, or none. Broken metadata or a broken picture deletes
    // both files and gives none.
    QCoro::Task<std::optional<ViewerCloudProjectPreview>> readGeneratedPreviewCache(
        const ViewerCloudBackup &revision, const ViewerCloudAccount &account) const;
    // Writes the picture and then its metadata under `revisionSha256`.
    QCoro::Task<> writeGeneratedPreviewCacheForRevision(const ViewerCloudAccount &account,
        const ViewerCloudProjectPreview &preview, const QString &revisionSha256) const;
    QCoro::Task<> writeGeneratedPreviewCache(const ViewerCloudBackup &revision,
        const ViewerCloudProjectPreview &preview, const ViewerCloudAccount &account) const;
    // Deletes the metadata and then the picture, each best effort; never throws.
    QCoro::Task<> deleteGeneratedPreviewCache(
        const ViewerCloudBackup &revision, const ViewerCloudAccount &account) const;

    // The contact sheet of a package being published, kept as the generated preview of
    // `revisionSha256`; none when the package has no displayable photo or anything fails.
    QCoro::Task<std::optional<ViewerCloudProjectPreview>> preparePackagePreviewBestEffort(
        const ViewerCloudAccount &account, const QString &packageFile, const QString &projectId,
        const QString &revisionSha256) const;

private:
    CacheDirectoryProvider m_cacheDirectory;
};

namespace viewer_cloud_preview_files {

inline constexpr qint64 kMaxGeneratedMetadataBytes = 4096;
inline constexpr qint64 kMaxCaptureCount = 500;

// The generated metadata object, compact, keys in their fixed order.
QByteArray generatedMetadataJson(const ViewerCloudProjectPreview &preview, const QString &revisionSha256);

struct GeneratedMetadata
{
    qint64 captureCount = 0;
    qint64 byteLength = 0;
    QString sha256;
};
// Reads metadata bytes of the revision; throws FormatException "Generated preview cache is too
// large." or "Generated preview cache is invalid.".
GeneratedMetadata parseGeneratedMetadata(const QByteArray &bytes, const QString &revisionSha256);

} // namespace viewer_cloud_preview_files
