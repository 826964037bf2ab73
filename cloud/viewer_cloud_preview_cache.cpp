/*
 * Maps accounts, revisions and digests to cache files and reads, writes and deletes the previews
 * behind those paths. A generated preview is a pair of files: the picture, and a small JSON object
 * that holds its length and digest and names the revision. Writing goes picture first and metadata
 * last, deleting goes the other way, and reading accepts the pair only when both exist and agree.
 * Digests are checked for their form before they become part of a path. The public methods resolve
 * paths on the calling thread and hand them by value to the coroutines, which leave the file work
 * to helpers and a worker.
 */
#include "cloud/viewer_cloud_preview_cache.h"

#include "cloud/viewer_cloud_cache.h"
#include "cloud/viewer_cloud_preview_codec.h"
#include "cloud/viewer_cloud_records.h"
#include "cloud/viewer_cloud_row_reading.h"
#include "contract/json_reading.h"
#include "contract/model_errors.h"
#include "src/package/run_on_worker.h"
#include "src/package/sha256_digest.h"

#include <QFileInfo>

namespace viewer_cloud_preview_files {

namespace {

using Json = nlohmann::ordered_json;

// The metadata written here is one flat object, so this leaves some room while deeply nested input
// is refused.
constexpr int kMaxMetadataDepth = 4;

[[noreturn]] void failInvalid()
{
    throw FormatException(QStringLiteral("Generated preview cache is invalid."));
}

// Both bounds are inclusive, and a missing member or one that is not an exact integer fails like a
// value out of range. Passing the same number twice demands exactly that value.
qint64 intIn(const Json &object, std::string_view key, qint64 low, qint64 high)
{
    const Json *value = cloud_rows::member(object, key);
    const std::optional<qint64> number = value ? cloud_rows::exactInt(*value) : std::nullopt;
    if (!number || *number < low || *number > high)
        failInvalid();
    return *number;
}

QString stringOf(const Json &object, std::string_view key)
{
    const Json *value = cloud_rows::member(object, key);
    if (!value || !value->is_string())
        failInvalid();
    return QString::fromStdString(value->get<std::string>());
}

} // namespace

QByteArray generatedMetadataJson(const ViewerCloudProjectPreview &preview, const QString &revisionSha256)
{
    // The revision digest comes from the argument, not from `preview.revisionSha256`, so it
    // matches the file name. Length and digest are computed from the picture's bytes, which lets a
    // reader detect a picture that does not belong to this metadata.
    const Json metadata {
        { "revisionSha256", revisionSha256.toStdString() },
        { "variantVersion", 1 },
        { "width", kViewerPreviewWidth },
        { "height", kViewerPreviewHeight },
        { "captureCount", preview.captureCount },
        { "byteLength", preview.jpegBytes.size() },
        { "sha256", Sha256Digest::ofBytes(preview.jpegBytes).toStdString() },
    };
    return QByteArray::fromStdString(metadata.dump());
}

GeneratedMetadata parseGeneratedMetadata(const QByteArray &bytes, const QString &revisionSha256)
{
    // The size is checked before parsing, so oversized input costs no parse.
    if (bytes.size() > kMaxGeneratedMetadataBytes)
        throw FormatException(QStringLiteral("Generated preview cache is too large."));
    Json object;
    try {
        object = json_reading::parseBoundedJson(bytes, kMaxMetadataDepth);
    } catch (const Json::exception &) {
        // Parser errors become the same FormatException as a wrong member, so callers handle one
        // kind of error for malformed content.
        failInvalid();
    }
    // The object must name the revision it is read for; metadata copied under another revision's
    // file name is refused.
    if (!object.is_object() || stringOf(object, "revisionSha256") != revisionSha256)
        failInvalid();
    // The next three results are dropped on purpose: the calls are there to throw when the variant
    // or the picture size is not the one this code writes. Changing the preview size therefore
    // makes older cache entries invalid, and they are deleted when read.
    intIn(object, "variantVersion", 1, 1);
    intIn(object, "width", kViewerPreviewWidth, kViewerPreviewWidth);
    intIn(object, "height", kViewerPreviewHeight, kViewerPreviewHeight);
    GeneratedMetadata metadata;
    // The same length range that readVerifiedPreviewFile accepts.
    metadata.byteLength = intIn(object, "byteLength", 1, kViewerPreviewMaxBytes);
    metadata.captureCount = intIn(object, "captureCount", 1, kMaxCaptureCount);
    metadata.sha256 = stringOf(object, "sha256");
    if (!cloud_rows::isLowerSha256(metadata.sha256))
        failInvalid();
    return metadata;
}

} // namespace viewer_cloud_preview_files

namespace {

namespace cache = viewer_cloud_cache;
namespace cacheFiles = viewer_cloud_cache_files;
namespace previewFiles = viewer_cloud_preview_files;

struct GeneratedFiles
{
    QString picture;
    QString metadata;
};

// Builds both paths from one base, so a revision digest D in folder F gives F/D.jpg and F/D.json.
// The digest is not checked here; callers do that first with requireFileDigest.
GeneratedFiles generatedFiles(const QString &directory, const QString &revisionSha256)
{
    const QString base = directory + QLatin1Char('/') + revisionSha256;
    return { base + QStringLiteral(".jpg"), base + QStringLiteral(".json") };
}

// A digest that names a file: anything else would leave the folder.
void requireFileDigest(const QString &sha256)
{
    if (!cloud_rows::isLowerSha256(sha256))
        throw FormatException(QStringLiteral("Cloud preview digest cannot name a cache file."));
}

// Awaited expressions here name their tasks: GCC 12 destroys some temporaries of a co_await
// expression twice.

QCoro::Task<> deleteGenerated(GeneratedFiles files)
{
    // Metadata goes first: if the work stops between the two steps, the picture left alone is read
    // as a missing preview, not as a broken one.
    QCoro::Task<> metadata = cache::deleteFileBestEffort(files.metadata);
    co_await metadata;
    QCoro::Task<> picture = cache::deleteFileBestEffort(files.picture);
    co_await picture;
}

QCoro::Task<std::optional<ViewerCloudProjectPreview>> readGenerated(GeneratedFiles files, QString revisionSha256)
{
    // With one file missing, the result is none and nothing is deleted. That matters while a
    // preview is being written: its picture exists before its metadata, and a reader arriving then
    // must not remove it.
    QCoro::Task<bool> looking
        = runOnWorker([files] { return QFileInfo::exists(files.picture) && QFileInfo::exists(files.metadata); });
    const bool bothExist = co_await looking;
    if (!bothExist)
        co_return std::nullopt;
    bool broken = false;
    try {
        QCoro::Task<QByteArray> reading = runOnWorker(
            [files] { return cacheFiles::readHead(files.metadata, previewFiles::kMaxGeneratedMetadataBytes); });
        const QByteArray bytes = co_await reading;
        const previewFiles::GeneratedMetadata metadata = previewFiles::parseGeneratedMetadata(bytes, revisionSha256);
        // On a mismatch this call has already deleted the picture; the exception below leads to
        // the deletion of the metadata as well.
        QCoro::Task<std::optional<QByteArray>> checking
            = ViewerCloudPreviewCache::readVerifiedPreviewFile(files.picture, metadata.byteLength, metadata.sha256);
        const std::optional<QByteArray> picture = co_await checking;
        if (!picture)
            throw FormatException(QStringLiteral("Generated preview cache is invalid."));
        co_return ViewerCloudProjectPreview { revisionSha256, metadata.captureCount, *picture };
    } catch (const std::exception &) {
        // C++ does not allow co_await inside a handler, so the failure is carried out in a flag
        // and the files are deleted after it.
        broken = true;
    }
    if (broken) {
        QCoro::Task<> deleting = deleteGenerated(files);
        co_await deleting;
    }
    co_return std::nullopt;
}

QCoro::Task<> writeGenerated(QString directory, ViewerCloudProjectPreview preview, QString revisionSha256)
{
    QCoro::Task<> creating = runOnWorker([directory] { cacheFiles::ensureFolder(directory); });
    co_await creating;
    const GeneratedFiles files = generatedFiles(directory, revisionSha256);
    // The metadata holds the picture's length and digest, and a reader checks both: neither waits for
    // a flush to disk.
    QCoro::Task<> picture = cache::writeBytesAtomically(files.picture, preview.jpegBytes, cache::Flush::checkedOnRead);
    co_await picture;
    // Metadata is written last, so it completes the pair. If an older pair is being replaced and
    // the work stops before this step, the new picture stands beside the old metadata; unless the
    // bytes are equal, the digests differ and the next read deletes both.
    QCoro::Task<> metadata = cache::writeStringAtomically(files.metadata,
        QString::fromUtf8(previewFiles::generatedMetadataJson(preview, revisionSha256)), cache::Flush::checkedOnRead);
    co_await metadata;
}

// Creates the contact sheet and stores it before returning it. A failed write also gives none,
// even though the picture was already made, so a returned preview has been through the cache
// write.
QCoro::Task<std::optional<ViewerCloudProjectPreview>> prepare(
    QString directory, QString packageFile, QString projectId, QString revisionSha256)
{
    try {
        QCoro::Task<std::optional<ViewerCloudGeneratedPreview>> making
            = createViewerCloudPreviewFromPackage(projectId, packageFile);
        const std::optional<ViewerCloudGeneratedPreview> generated = co_await making;
        if (!generated)
            co_return std::nullopt;
        ViewerCloudProjectPreview preview { revisionSha256, generated->captureCount, generated->jpegBytes };
        QCoro::Task<> writing = writeGenerated(directory, preview, revisionSha256);
        co_await writing;
        co_return preview;
    } catch (...) {
    }
    co_return std::nullopt;
}

} // namespace

ViewerCloudPreviewCache::ViewerCloudPreviewCache(CacheDirectoryProvider cacheDirectory)
    : m_cacheDirectory(std::move(cacheDirectory))
{
}

QString ViewerCloudPreviewCache::cacheRoot() const
{
    return m_cacheDirectory ? m_cacheDirectory() : QString();
}

QString ViewerCloudPreviewCache::accountDirectory(const ViewerCloudAccount &account) const
{
    return cache::accountDirectory(cacheRoot(), account.id);
}

QString ViewerCloudPreviewCache::generatedPreviewDirectory(const ViewerCloudAccount &account) const
{
    return accountDirectory(account) + QStringLiteral("/previews-v1/generated");
}

QString ViewerCloudPreviewCache::publishedPreviewFile(
    const ViewerCloudPreviewMetadata &preview, const ViewerCloudAccount &account) const
{
    // The name is the digest of the picture, not of the revision, so revisions with identical
    // published pictures share one file.
    requireFileDigest(preview.sha256);
    return accountDirectory(account) + QStringLiteral("/previews-v1/published/") + preview.sha256
        + QStringLiteral(".jpg");
}

QString ViewerCloudPreviewCache::cachedPackageFile(
    const ViewerCloudBackup &revision, const ViewerCloudAccount &account) const
{
    requireFileDigest(revision.sha256);
    return accountDirectory(account) + QLatin1Char('/') + revision.sha256 + QStringLiteral(".zorvel");
}

QCoro::Task<std::optional<QByteArray>> ViewerCloudPreviewCache::readVerifiedPreviewFile(
    QString file, qint64 byteLength, QString sha256)
{
    // Reading, checking and deleting happen in one worker call, so the calling thread is not held
    // up by hashing or decoding.
    return runOnWorker([file, byteLength, sha256]() -> std::optional<QByteArray> {
        try {
            // The expected length is checked before the read because it also sets how much is
            // read. After that the tests run from cheap to costly: length, digest, then a full
            // JPEG decode.
            if (byteLength >= 1 && byteLength <= kViewerPreviewMaxBytes) {
                QByteArray bytes = cacheFiles::readHead(file, byteLength);
                if (bytes.size() == byteLength && Sha256Digest::ofBytes(bytes) == sha256
                    && viewer_preview_codec::isValidPreviewJpeg(bytes))
                    return bytes;
            }
        } catch (const std::exception &) {
        }
        // Every path without a match ends here, including an expected length out of range and a
        // read that threw.
        cacheFiles::deleteBestEffort(file);
        return std::nullopt;
    });
}

QCoro::Task<std::optional<ViewerCloudProjectPreview>> ViewerCloudPreviewCache::readGeneratedPreviewCache(
    const ViewerCloudBackup &revision, const ViewerCloudAccount &account) const
{
    // This method is not a coroutine, so a malformed digest throws at the call itself, not when
    // the task is awaited. The two write methods below behave the same way.
    requireFileDigest(revision.sha256);
    return readGenerated(generatedFiles(generatedPreviewDirectory(account), revision.sha256), revision.sha256);
}

QCoro::Task<> ViewerCloudPreviewCache::writeGeneratedPreviewCacheForRevision(
    const ViewerCloudAccount &account, const ViewerCloudProjectPreview &preview, const QString &revisionSha256) const
{
    requireFileDigest(revisionSha256);
    return writeGenerated(generatedPreviewDirectory(account), preview, revisionSha256);
}

QCoro::Task<> ViewerCloudPreviewCache::writeGeneratedPreviewCache(const ViewerCloudBackup &revision,
    const ViewerCloudProjectPreview &preview, const ViewerCloudAccount &account) const
{
    // The revision's digest decides the file names and the metadata, whatever digest the preview
    // carries.
    return writeGeneratedPreviewCacheForRevision(account, preview, revision.sha256);
}

QCoro::Task<> ViewerCloudPreviewCache::deleteGeneratedPreviewCache(
    const ViewerCloudBackup &revision, const ViewerCloudAccount &account) const
{
    // Stays empty when the digest or the account cannot form a path; then there is nothing to
    // delete and the error is dropped.
    std::optional<GeneratedFiles> files;
    try {
        requireFileDigest(revision.sha256);
        files = generatedFiles(generatedPreviewDirectory(account), revision.sha256);
    } catch (const std::exception &) {
    }
    // The lambda has no captures, so its coroutine refers to nothing in the temporary lambda
    // object, which is gone after this statement.
    if (!files)
        return []() -> QCoro::Task<> { co_return; }();
    return deleteGenerated(*files);
}

QCoro::Task<std::optional<ViewerCloudProjectPreview>> ViewerCloudPreviewCache::preparePackagePreviewBestEffort(
    const ViewerCloudAccount &account, const QString &packageFile, const QString &projectId,
    const QString &revisionSha256) const
{
    QString directory;
    try {
        requireFileDigest(revisionSha256);
        directory = generatedPreviewDirectory(account);
    } catch (const std::exception &) {
        // Unlike the read and write methods, a bad digest or account here gives a finished task
        // with none, in keeping with best effort.
        return []() -> QCoro::Task<std::optional<ViewerCloudProjectPreview>> { co_return std::nullopt; }();
    }
    return prepare(directory, packageFile, projectId, revisionSha256);
}
