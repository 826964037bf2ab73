/*
 * Loads, selects and clears the picture shown on a project's card. A load tries the cache file
 * first and then a bounded download, and both are held to the length and SHA-256 of the selection.
 * A selection writes the JPEG to that same cache, stores it as an immutable object and only then
 * registers it with the server. Selecting and clearing both send the generation the caller last
 * saw, and the reply must carry the generation that follows from it. Conflict errors of both calls
 * pass through one translator.
 */
#include "cloud/viewer_cloud_service.h"

#include "cloud/viewer_cloud_cache.h"
#include "cloud/viewer_cloud_format_checks.h"
#include "cloud/viewer_cloud_preview_codec.h"
#include "cloud/viewer_cloud_shared_loads.h"
#include "contract/model_errors.h"
#include "src/errors/viewer_failures.h"
#include "src/package/sha256_digest.h"

#include <QRegularExpression>

using nlohmann::ordered_json;

// Completed only in this source; the service holds it by shared_ptr, which can be destroyed where
// the type is still incomplete.
struct ViewerCloudService::CardImageLoads
{
    ViewerCloudSharedLoads<ViewerCloudProjectCardImage> loads;
};

namespace {

constexpr qint64 kCardImageWidth = 720;
constexpr qint64 kCardImageHeight = 405;
using viewer_cloud_checks::kMaxCaptureIdLength;

const QString &integrityText()
{
    static const QString text = QStringLiteral("Cloud projektna slika ni prestala preverjanja celovitosti.");
    return text;
}

QString releasedText()
{
    return QStringLiteral("Cloud service was released.");
}

// The id becomes part of a storage path, so slashes are kept out by the pattern. "." and ".."
// would match it and are refused by name.
bool isValidCaptureId(const QString &captureId)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._-]+$"));
    return !captureId.isEmpty() && captureId.size() <= kMaxCaptureIdLength && captureId != u"." && captureId != u".."
        && pattern.match(captureId).hasMatch();
}

// Whether the project's latest revision and its selected image, if any, belong to `account`.
bool isOwnedProject(const ViewerCloudProject &project, const ViewerCloudAccount &account)
{
    if (project.latest.userId != account.id || project.latest.projectId != project.projectId)
        return false;
    // A project without a selection, or with a tombstone that has no image, passes on its latest
    // revision alone.
    if (project.cardImageSelection && project.cardImageSelection->image) {
        const ViewerCloudProjectCardImageMetadata &image = *project.cardImageSelection->image;
        return image.userId == account.id && image.projectId == project.projectId;
    }
    return true;
}

qint64 expectedGeneration(const ViewerCloudProject &project)
{
    // No selection counts as generation 0, so a first choice is expected to come back as 1. A
    // tombstone is still a selection and keeps its own number.
    return project.cardImageSelection ? project.cardImageSelection->generation : 0;
}

// The cached picture, else the object downloaded through a signed address (then cached).
QCoro::Task<ViewerCloudProjectCardImage> loadCardImageUnshared(
    QPointer<SupabaseViewerCloudTransport> transport, ViewerCloudProjectCardImageMetadata image, QString file)
{
    // The parameters are taken by value, so they live in the coroutine frame across the
    // suspensions below.
    QCoro::Task<std::optional<QByteArray>> reading
        = ViewerCloudPreviewCache::readVerifiedPreviewFile(file, image.byteLength, image.sha256);
    const std::optional<QByteArray> cached = co_await reading;
    if (cached) {
        ViewerCloudProjectCardImage found { image, *cached };
        co_return found;
    }
    // Tested after the cache read, which may have suspended while the transport went away. A
    // cached picture is still returned without a transport.
    if (!transport)
        throw StateError(releasedText());
    // The row's length becomes the download limit, so it is checked against the general maximum
    // before a request is made.
    if (image.byteLength < 1 || image.byteLength > kViewerPreviewMaxBytes)
        throw FormatException(integrityText());
    QCoro::Task<QByteArray> downloading = transport->downloadBounded(image.storagePath, image.byteLength);
    const QByteArray bytes = co_await downloading;
    // Length and digest come first, so the JPEG check only sees the bytes the row describes.
    if (bytes.size() != image.byteLength || Sha256Digest::ofBytes(bytes) != image.sha256)
        throw FormatException(integrityText());
    QCoro::Task<bool> checking = validateViewerCloudPreviewJpeg(bytes);
    if (!co_await checking)
        throw FormatException(integrityText());
    // Written after all checks have passed, so a rejected download leaves nothing in the cache.
    QCoro::Task<> writing = viewer_cloud_cache::writeBytesAtomically(file, bytes);
    co_await writing;
    ViewerCloudProjectCardImage loaded { image, bytes };
    co_return loaded;
}

} // namespace

void ViewerCloudService::throwProjectCardImageConflict(const PostgrestException &error)
{
    static const QRegularExpression token(
        QStringLiteral("zorvel_cloud_project_card_image_conflict:([0-9]+|none|head)"));
    // The token alone or the code alone is enough for a conflict. A message ending in "conflict:7"
    // gives false, one ending in "conflict:head" gives true, and the code 40001 without a token
    // gives false.
    const QRegularExpressionMatch match = token.match(error.message());
    if (error.code() != QStringLiteral("40001") && !match.hasMatch())
        throw error;
    throw ViewerCloudProjectCardImageConflictException(match.hasMatch() && match.captured(1) == u"head");
}

QString ViewerCloudService::projectCardImageFile(const QString &sha256, const ViewerCloudAccount &account) const
{
    // The digest becomes a file name; with hex digits only, no slash or dot from it can alter the
    // path.
    static const QRegularExpression digest(QStringLiteral("^[a-f0-9]{64}$"));
    if (!digest.match(sha256).hasMatch())
        throw FormatException(QStringLiteral("Cloud project card image digest is invalid."));
    return viewer_cloud_cache::accountDirectory(cacheDirectory(), account.id)
        + QStringLiteral("/project-card-images-v1/") + sha256 + QStringLiteral(".jpg");
}

QCoro::Task<std::optional<ViewerCloudProjectCardImage>> ViewerCloudService::loadProjectCardImage(
    ViewerCloudProject project)
{
    // Comes before the account check, so a project without a picture gives none even when nobody
    // is signed in.
    if (!project.cardImageSelection || !project.cardImageSelection->image)
        co_return std::nullopt;
    const ViewerCloudProjectCardImageMetadata image = *project.cardImageSelection->image;
    // Viewing needs an account but not a verified one, unlike selecting and clearing.
    const ViewerCloudAccount account = requireAccount();
    if (image.userId != account.id || project.latest.userId != account.id || image.projectId != project.projectId)
        throw FormatException(QStringLiteral("Izbrana projektna slika ne pripada prijavljenemu računu."));
    // The generation is part of the key, so a picture chosen again under a new generation does not
    // join a load started for the old one.
    const QString key = account.id + QLatin1Char(':') + image.assetId + QLatin1Char(':') + image.sha256
        + QLatin1Char(':') + QString::number(image.generation);
    const QString file = projectCardImageFile(image.sha256, account);
    if (!m_cardImageLoads)
        m_cardImageLoads = std::make_shared<CardImageLoads>();
    QPointer<SupabaseViewerCloudTransport> transport(m_transport.get());
    // The closure holds copies and a guarded transport pointer instead of `this`, so a running
    // load does not depend on the service's lifetime.
    QCoro::Task<ViewerCloudProjectCardImage> loading = m_cardImageLoads->loads.run(
        key, [transport, image, file] { return loadCardImageUnshared(transport, image, file); });
    std::optional<ViewerCloudProjectCardImage> loaded = co_await loading;
    co_return loaded;
}

QCoro::Task<ViewerCloudProjectCardImageMetadata> ViewerCloudService::selectProjectCardImage(
    QString captureId, QByteArray jpegBytes, ViewerCloudProject project)
{
    // The service can be destroyed during an await, so this pointer is tested after a suspension
    // before members are used again.
    QPointer<ViewerCloudService> self(this);
    const ViewerCloudAccount account = requireVerifiedAccount();
    if (!m_transport->isProjectCardImageCatalogAvailable())
        throw StateError(QStringLiteral("Izbira projektne slike v tem Cloud okolju še ni na voljo."));
    if (!isOwnedProject(project, account))
        throw FormatException(QStringLiteral("Projekt za izbiro slike ne pripada prijavljenemu računu."));
    const QString invalidPicture = QStringLiteral("Projektna slika ni veljaven 720 × 405 JPEG.");
    // The cheap checks on id and size run before the JPEG check, which has to examine the content.
    if (!isValidCaptureId(captureId) || jpegBytes.isEmpty() || jpegBytes.size() > kViewerPreviewMaxBytes)
        throw FormatException(invalidPicture);
    QCoro::Task<bool> checking = validateViewerCloudPreviewJpeg(jpegBytes);
    if (!co_await checking)
        throw FormatException(invalidPicture);
    if (!self)
        throw StateError(releasedText());

    const QString digest = Sha256Digest::ofBytes(jpegBytes);
    // Capture id and digest are both in the name, so choosing the same picture for the same
    // capture leads to the same object, and other bytes never share its path.
    const QString storagePath = account.id + QLatin1Char('/') + project.projectId + QStringLiteral("/card-images/v1/")
        + captureId + QLatin1Char('-') + digest + QStringLiteral(".jpg");
    const QString file = projectCardImageFile(digest, account);
    // The upload below reads from a file, so the bytes go to disk first. It is the path
    // loadProjectCardImage reads, so the picture is already cached for a later load.
    QCoro::Task<> writing = viewer_cloud_cache::writeBytesAtomically(file, jpegBytes);
    co_await writing;
    if (!self)
        throw StateError(releasedText());

    // Called for its exception only: the user may have signed out or changed accounts during the
    // awaits, and the path names the first account.
    requireVerifiedAccount(account.id);
    QCoro::Task<bool> creating = m_transport->createImmutableObject(QStringLiteral("image/jpeg"), file, storagePath);
    const bool created = co_await creating;
    if (!self)
        throw StateError(releasedText());
    if (!created) {
        // The same picture chosen before: the stored object must be exactly these bytes.
        const QString existingText = QStringLiteral("Obstoječa projektna slika ni prestala preverjanja celovitosti.");
        QByteArray existing;
        try {
            // The limit is the exact length of the new picture. A FormatException from the
            // download is replaced by the text above, while other errors, such as a network
            // failure, pass through unchanged.
            QCoro::Task<QByteArray> downloading = m_transport->downloadBounded(storagePath, jpegBytes.size());
            existing = co_await downloading;
        } catch (const FormatException &) {
            throw FormatException(existingText);
        }
        if (existing.size() != jpegBytes.size() || Sha256Digest::ofBytes(existing) != digest)
            throw FormatException(existingText);
        QCoro::Task<bool> verifying = validateViewerCloudPreviewJpeg(existing);
        if (!co_await verifying)
            throw FormatException(existingText);
        if (!self)
            throw StateError(releasedText());
    }

    // Taken from the caller's copy of the project and not read afresh, so that a choice made
    // elsewhere in the meantime shows up as a conflict on the server.
    const qint64 expected = expectedGeneration(project);
    // Checked once more right before the selection changes, since the upload may have taken long.
    requireVerifiedAccount(account.id);
    const ordered_json parameters = {
        { "p_project_id", project.projectId.toStdString() },
        { "p_source_backup_id", project.latest.id.toStdString() },
        { "p_source_revision_key", project.latest.revisionKey.toStdString() },
        { "p_capture_id", captureId.toStdString() },
        { "p_storage_path", storagePath.toStdString() },
        { "p_byte_length", static_cast<qint64>(jpegBytes.size()) },
        { "p_sha256", digest.toStdString() },
        { "p_media_type", "image/jpeg" },
        { "p_width", kCardImageWidth },
        { "p_height", kCardImageHeight },
        { "p_variant_version", 1 },
        { "p_expected_generation", expected },
    };
    ordered_json reply;
    try {
        // A failure from here on leaves the stored object in place; a retry with the same picture
        // finds it and takes the branch for an existing object.
        QCoro::Task<ordered_json> setting = m_transport->setProjectCardImage(parameters);
        reply = co_await setting;
    } catch (const PostgrestException &error) {
        throwProjectCardImageConflict(error);
    }
    const ViewerCloudProjectCardImageMetadata metadata
        = ViewerCloudProjectCardImageMetadata::fromJson(reply, account.id);
    // The reply must describe this very request; a well-formed answer about another project,
    // capture or object is refused.
    if (metadata.projectId != project.projectId || metadata.captureId != captureId
        || metadata.storagePath != storagePath || metadata.byteLength != jpegBytes.size() || metadata.sha256 != digest)
        throw FormatException(QStringLiteral("Cloud odgovor za projektno sliko se ne ujema z zahtevo."));
    const std::optional<ViewerCloudProjectCardImageMetadata> previous
        = project.cardImageSelection ? project.cardImageSelection->image : std::nullopt;
    // Compared with the selection the caller knew, to recognise a repeated choice of the current
    // picture.
    const bool samePicture = previous && previous->captureId == captureId && previous->storagePath == storagePath
        && previous->byteLength == jpegBytes.size() && previous->sha256 == digest;
    // With an expected generation of 4, a reply of 5 is accepted. A reply of 4 is accepted only
    // when the same picture was already selected, since the server then had nothing to change.
    if (metadata.generation != expected + 1 && !(samePicture && metadata.generation == expected))
        throw FormatException(QStringLiteral("Cloud odgovor za projektno sliko vsebuje napačno generacijo."));
    co_return metadata;
}

QCoro::Task<ViewerCloudProjectCardImageSelection> ViewerCloudService::clearProjectCardImage(ViewerCloudProject project)
{
    // No await lies between this check and the transport call, so the account is not checked
    // again, and after the await only locals and static functions are used.
    const ViewerCloudAccount account = requireVerifiedAccount();
    if (!m_transport->isProjectCardImageCatalogAvailable())
        throw StateError(QStringLiteral("Izbira projektne slike v tem Cloud okolju še ni na voljo."));
    if (!isOwnedProject(project, account))
        throw FormatException(QStringLiteral("Projektna slika ne pripada prijavljenemu računu."));
    const qint64 expected = expectedGeneration(project);
    // Separates a real removal from clearing a project that has no picture, which decides the
    // generation expected below.
    const bool hadImage = project.cardImageSelection && project.cardImageSelection->image;
    const ordered_json parameters
        = { { "p_project_id", project.projectId.toStdString() }, { "p_expected_generation", expected } };
    ordered_json reply;
    try {
        QCoro::Task<ordered_json> clearing = m_transport->clearProjectCardImage(parameters);
        reply = co_await clearing;
    } catch (const PostgrestException &error) {
        throwProjectCardImageConflict(error);
    }
    // Tested by hand because get<bool>() would throw the JSON library's own exception for another
    // type.
    if (!reply.is_object() || !reply.contains("cleared") || !reply["cleared"].is_boolean())
        throw FormatException(QStringLiteral("Cloud odgovor za odstranitev projektne slike je neveljaven."));
    const bool cleared = reply["cleared"].get<bool>();
    const ViewerCloudProjectCardImageSelection selection
        = ViewerCloudProjectCardImageSelection::fromJson(reply, account.id);
    // An image at generation 4 must give a tombstone at 5. Without a selection the first tombstone
    // is 1, and an existing tombstone at 3 stays at 3.
    const qint64 tombstone = hadImage ? expected + 1 : (expected == 0 ? 1 : expected);
    // The reply may say it cleared something only if the caller's project had an image; the
    // selection itself must come back without one.
    if (selection.userId != account.id || selection.projectId != project.projectId || selection.image
        || selection.generation != tombstone || (!hadImage && cleared))
        throw FormatException(QStringLiteral("Cloud tombstone projektne slike se ne ujema z zahtevo."));
    co_return selection;
}
