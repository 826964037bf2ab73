/*
 * Builds a new package revision that adds one image to an open project, without modifying the
 * project's records in memory. The request is checked against the package first; then the image is
 * measured, its capture is made, a linked floor plan is copied with a marker, and everything goes
 * into an archive in a temporary folder. The digests taken during the copy must match the expected
 * ones before an artifact is returned, and that artifact takes over the folder. The coroutine runs
 * the same blocking work on a worker, from its own copies of the arguments.
 */
#include "cloud/viewer_cloud_photo_package_service.h"

#include "cloud/viewer_cloud_format_checks.h"
#include "cloud/viewer_cloud_package_writing.h"
#include "contract/file_system_exception.h"
#include "contract/model_errors.h"
#include "contract/text_rules.h"
#include "src/package/revision_archive_writer.h"
#include "src/package/run_on_worker.h"
#include "src/package/zorvel_package_format.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace {

using Json = nlohmann::ordered_json;
namespace format = zorvel_package;
namespace writing = viewer_cloud_package;

using viewer_cloud_checks::refuse;

// 200 × 1024 × 1024 bytes; the refusal text calls this 200 MB.
constexpr qint64 kMaxImageBytes = 209'715'200;
constexpr int kMaxPhotoNameLength = 80;
constexpr int kMaxLinkLabelLength = 50;
constexpr int kMaxFloorLevelIdLength = 100;
constexpr int kMaxFloorLevelNameLength = 60;

const char *const kSourceChanged = "Obstoječa fotografija ne prestane ponovnega SHA-256 preverjanja.";

// The extension with its dot, lower case, when it is one a cloud photo may have.
std::optional<QString> safeExtension(const QString &imageFile)
{
    static const QRegularExpression pattern(QStringLiteral("^\\.(jpe?g|png|webp)$"));
    const QString name = QFileInfo(imageFile).fileName();
    // Only the part after the last dot counts, so "plan.v2.PNG" gives ".png". A name without a dot
    // gives an empty extension, which the pattern rejects.
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString extension = dot < 0 ? QString() : name.mid(dot).toLower();
    if (!pattern.match(extension).hasMatch())
        return std::nullopt;
    return extension;
}

QString mediaTypeOf(const QString &extension)
{
    if (extension == u".png")
        return QStringLiteral("image/png");
    if (extension == u".webp")
        return QStringLiteral("image/webp");
    // Only .jpg and .jpeg are left here, because safeExtension lets nothing else through.
    return QStringLiteral("image/jpeg");
}

// Checks the project record that will go into the manifest, whether it is the package's own or an
// override. It must keep the project id, and its floor levels must be well formed and cover the
// existing captures.
void validateProject(const ViewerProjectPackage &package, const ZorvelProject &project)
{
    if (project.id != package.project.id)
        refuse("Posodobljena struktura ne pripada odprtemu projektu.");
    if (project.floorLevels.size() > format::kMaxFloorLevels)
        refuse("Struktura etaž ni veljavna.");
    QSet<QString> ids;
    QSet<QString> names;
    for (const ZorvelFloorLevel &level : project.floorLevels) {
        // Names are compared trimmed and in lower case, so " Klet" and "klet" count as duplicates,
        // while ids are compared exactly.
        const QString name = trimmedText(level.name).toLower();
        if (isBlankText(level.id) || level.id.size() > kMaxFloorLevelIdLength
            || !hasTrimmedLengthWithin(level.name, 1, kMaxFloorLevelNameLength) || level.sortOrder < 0
            || ids.contains(level.id) || names.contains(name))
            refuse("Struktura etaž ni veljavna.");
        ids.insert(level.id);
        names.insert(name);
    }
    // An override may drop a floor level only when no existing capture refers to it; captures
    // without a level are skipped.
    for (const ViewerCapture &capture : package.captures) {
        const std::optional<QString> &levelId = capture.capture.floorLevelId;
        if (levelId && !ids.contains(*levelId))
            refuse("Posodobljena struktura ne vsebuje vseh uporabljenih etaž.");
    }
}

// The result points into the package's own list, so it is valid only while that package is alive
// and unchanged. An unknown id gives null.
const ViewerCapture *captureById(const ViewerProjectPackage &package, const QString &id)
{
    for (const ViewerCapture &capture : package.captures) {
        if (capture.capture.id == id)
            return &capture;
    }
    return nullptr;
}

// The floor plan with a link marker to the new capture appended to its document.
ZorvelCapture linkedFloorPlan(const ZorvelCapture &floorPlan, const QString &captureId, NormalizedPoint position,
    const QString &photoName, Timestamp now)
{
    const MeasurementDocument &document = floorPlan.document;
    QString layerId;
    // The marker goes on the first visible layer so that it can be seen at once; the active layer
    // is used only when every layer is hidden.
    const auto visible = std::find_if(document.layers.cbegin(), document.layers.cend(),
        [](const SketchLayer &layer) { return layer.isVisible; });
    layerId = visible != document.layers.cend() ? visible->id : document.activeLayer().id;
    // A photo name may have 80 characters but a label only 50, so a longer name is cut to its
    // first 50 here and stays whole in the capture.
    SketchMarker marker {
        .id = writing::uuidV4(),
        .position = position,
        .label = photoName.left(kMaxLinkLabelLength),
        .note = QString(),
        .kind = SketchMarkerKind::detail,
        .symbol = SketchMarkerSymbol::photoLink,
        .targetCaptureId = captureId,
        .layerId = layerId,
    };
    QList<SketchMarker> markers = document.markers;
    markers.append(std::move(marker));
    // The original document stays as it is; the copy gets the longer marker list and the next
    // revision, for example 5 after 4. It is validated before it goes into a capture.
    const MeasurementDocument linked
        = document.copyWith({ .markers = markers, .revision = document.revision + 1, .updatedAt = now });
    linked.validate();
    return floorPlan.copyWith({ .document = linked, .updatedAt = now });
}

} // namespace

std::shared_ptr<const ViewerCloudRevisionArtifact> ViewerCloudPhotoPackageService::createBlocking(
    const ViewerProjectPackage &package, const QString &folderId, const QString &spaceId, const QString &imageFile,
    qint64 imageWidth, qint64 imageHeight, const ViewerCloudPhotoPackageOptions &options) const
{
    // The new capture needs a place of its own, so a package already at the limit is refused.
    if (package.captures.size() >= format::kMaxCaptures)
        refuse("Projekt je dosegel omejitev 500 fotografij.");
    // Space, folder and project must all match, so a capture cannot be filed under a folder that
    // does not hold its space.
    const auto space = std::find_if(package.spaces.cbegin(), package.spaces.cend(), [&](const ZorvelSpace &candidate) {
        return candidate.id == spaceId && candidate.folderId == folderId && candidate.projectId == package.project.id;
    });
    if (space == package.spaces.cend())
        refuse("Izbrani prostor ne pripada odprtemu Cloud projektu.");
    const QFileInfo image(imageFile);
    if (!image.isFile())
        throw FileSystemException(QStringLiteral("Izbrana fotografija ne obstaja."), QString());
    // This size is compared again with the measured length below, which catches a file that grows
    // or shrinks in between.
    const qint64 imageBytes = image.size();
    if (imageBytes < 1 || imageBytes > kMaxImageBytes)
        refuse("Fotografija je prazna ali presega varnostno omejitev 200 MB.");
    if (imageWidth < 1 || imageWidth > format::kMaxImageSide || imageHeight < 1 || imageHeight > format::kMaxImageSide)
        refuse("Dimenzije fotografije niso veljavne.");
    // Only the file's own name: a local path is never published.
    const QString originalFileName = trimmedText(options.originalFileName.value_or(image.fileName()));
    if (originalFileName.isEmpty() || originalFileName.size() > format::kMaxOriginalFileNameLength
        || originalFileName.contains(QChar(u'\0')))
        refuse("Ime fotografije ni veljavno.");
    const std::optional<QString> extension = safeExtension(imageFile);
    if (!extension)
        refuse("Podprti so JPG, PNG in WebP.");
    // Without a photo name the file name is used, and it is refused rather than cut when too long:
    // a file name over 80 characters needs a separate photo name.
    const QString photoName = trimmedText(options.photoName.value_or(originalFileName));
    if (photoName.isEmpty() || photoName.size() > kMaxPhotoNameLength)
        refuse("Ime fotografije mora vsebovati največ 80 znakov.");
    // The override replaces only the project record. Folders, spaces and existing captures still
    // come from the package, which is why validateProject insists on the same id.
    const ZorvelProject &project = options.projectOverride ? *options.projectOverride : package.project;
    validateProject(package, project);
    const auto &levels = project.floorLevels;
    if (options.floorLevelId
        && std::none_of(levels.cbegin(), levels.cend(),
            [&](const ZorvelFloorLevel &level) { return level.id == *options.floorLevelId; }))
        refuse("Izbrana etaža ne pripada projektu.");
    if (options.kind == ZorvelCaptureKind::floorPlan && !options.floorLevelId)
        refuse("Tloris mora biti dodeljen etaži.");
    const ViewerCapture *floorPlan = nullptr;
    // Giving either link option asks for a link, and then both are required. The source must be a
    // floor plan on the same floor level as the new capture, which must itself be a photo. The
    // null test has to stay ahead of the tests that read floorPlan.
    if (options.linkedFromCaptureId || options.linkPosition) {
        floorPlan = options.linkedFromCaptureId ? captureById(package, *options.linkedFromCaptureId) : nullptr;
        if (!options.linkedFromCaptureId || !options.linkPosition || !floorPlan
            || floorPlan->capture.kind != ZorvelCaptureKind::floorPlan
            || floorPlan->capture.floorLevelId != options.floorLevelId || options.kind != ZorvelCaptureKind::photo)
            refuse("Povezana fotografija nima veljavnega izvornega tlorisa ali točke.");
    }

    // One reading of the clock serves the new capture, the changed floor plan, the manifest, the
    // archive entries and the artifact, so their times agree.
    const Timestamp now = m_clock();
    const QString captureId = writing::uuidV4();
    const QString sourcePath = QStringLiteral("captures/%1/source%2").arg(captureId, *extension);
    // The image is hashed before the archive is written because the manifest, which the writer
    // needs up front, already contains its digest.
    const std::optional<writing::FileFacts> imageFacts = writing::measureFile(imageFile);
    if (!imageFacts)
        throw FileSystemException(QStringLiteral("Izbrana fotografija ne obstaja."), QString());
    if (imageFacts->length != imageBytes)
        refuse("Fotografija ni prestala preverjanja SHA-256.");

    // The new capture goes after the highest order in its space: 0, 1 and 4 give 5, and an empty
    // space gives 0.
    qint64 sortOrder = 0;
    for (const ViewerCapture &capture : package.captures) {
        if (capture.capture.spaceId == spaceId)
            sortOrder = std::max(sortOrder, capture.capture.sortOrder + 1);
    }
    MeasurementDocument document = MeasurementDocument::create(captureId, 0, now);
    document.validate();
    const ZorvelCapture capture {
        .id = captureId,
        .projectId = package.project.id,
        .folderId = folderId,
        .spaceId = spaceId,
        .floorLevelId = options.floorLevelId,
        .roomName = space->name,
        .photoName = photoName,
        .sortOrder = sortOrder,
        .kind = options.kind,
        .imageAssetName = sourcePath,
        .originalFileName = originalFileName,
        .imageWidth = imageWidth,
        .imageHeight = imageHeight,
        .sourceImageAssetName = std::nullopt,
        .perspectiveCorrection = std::nullopt,
        .location = std::nullopt,
        .document = std::move(document),
        .createdAt = now,
        .updatedAt = now,
    };
    // Declared outside the branch because the loop below takes a pointer to its value.
    std::optional<ZorvelCapture> linked;
    if (floorPlan)
        linked = linkedFloorPlan(floorPlan->capture, captureId, *options.linkPosition, photoName, now);

    const QString mediaType = mediaTypeOf(*extension);
    Json captures = Json::array();
    std::vector<RevisionArchiveSource> sources;
    sources.reserve(std::size_t(package.captures.size()) + 1);
    // Manifest entries and archive sources are added in package order, with the new photo last.
    // The digest checks after the write rely on this: source i belongs to package.captures[i] and
    // the last one to the new photo.
    for (const ViewerCapture &existing : package.captures) {
        // Only the floor plan's record is swapped for the linked copy; its image path, length and
        // digest stay those of the existing capture.
        const ZorvelCapture *record = linked && existing.capture.id == linked->id ? &*linked : &existing.capture;
        captures.push_back(writing::captureManifestJson(
            existing.byteLength, *record, existing.mediaType, existing.sha256, existing.capture.imageAssetName));
        sources.push_back({ .name = existing.capture.imageAssetName.toUtf8(),
            .path = existing.sourcePath,
            .length = existing.byteLength,
            .stored = isCompressedMediaType(existing.mediaType) });
    }
    captures.push_back(writing::captureManifestJson(imageFacts->length, capture, mediaType, imageFacts->sha256, sourcePath));
    sources.push_back({ .name = sourcePath.toUtf8(),
        .path = imageFile,
        .length = imageFacts->length,
        .stored = isCompressedMediaType(mediaType) });
    const QByteArray manifest
        = writing::packageManifest(project, package.folders, package.spaces, captures, now);

    // Deleted with everything in it unless the artifact takes it.
    std::unique_ptr<OwnedTemporaryFolder> folder
        = OwnedTemporaryFolder::create(QStringLiteral("zorvel-viewer-cloud-revision-"));
    const QString file = QDir(folder->directory()).filePath(captureId + QStringLiteral(".zorvel"));
    // Zero or a negative thread count selects the default.
    const int threads = m_threads > 0 ? m_threads : defaultPackageThreads();
    // A write failure comes back in the result and is held until the sources have been checked.
    // The modification time is whole seconds: 1,500,000 microseconds become 1.
    const RevisionArchiveResult written = writeRevisionArchive(
        file, manifest, sources, { .modifiedSeconds = now.microsecondsSinceEpoch() / 1'000'000, .threads = threads });

    // Each source was hashed while it was copied; one the write did not reach is read now, so that
    // a changed source is reported before a failure to write.
    for (qsizetype i = 0; i < package.captures.size(); ++i) {
        const ViewerCapture &existing = package.captures[i];
        std::optional<writing::FileFacts> facts;
        // An empty digest means the write did not reach this source. A source that cannot be
        // measured afterwards counts as changed too.
        if (const std::optional<RevisionSourceDigest> &digest = written.sources[std::size_t(i)])
            facts = writing::FileFacts { digest->length, digest->sha256 };
        else
            facts = writing::measureFile(existing.sourcePath);
        if (!facts || facts->length != existing.byteLength || facts->sha256 != existing.sha256)
            refuse(kSourceChanged);
    }
    const std::optional<RevisionSourceDigest> &added = written.sources.back();
    // After a failed write the new photo may have no digest, so it is compared only when the write
    // succeeded; otherwise the failure itself is thrown next.
    if (!written.writeFailure && (!added || added->length != imageFacts->length || added->sha256 != imageFacts->sha256))
        refuse("Fotografija ni prestala preverjanja SHA-256.");
    if (written.writeFailure)
        std::rethrow_exception(written.writeFailure);

    std::optional<writing::FileFacts> packageFacts;
    // The writer may return no digest for the whole archive; the finished file is then read back
    // to get one.
    if (written.sha256)
        packageFacts = writing::FileFacts { QFileInfo(file).size(), *written.sha256 };
    else
        packageFacts = writing::measureFile(file);
    if (!packageFacts)
        throw FileSystemException(QStringLiteral("Cannot read the written revision."), file);
    writing::requireReadableSize(packageFacts->length, manifest.size());
    // The file lies inside the folder, so ownership of the folder moves along with its path. Every
    // earlier throw leaves the folder with this function, which deletes it together with the
    // partial archive.
    return std::make_shared<const ViewerCloudRevisionArtifact>(
        file, packageFacts->length, packageFacts->sha256, now, captureId, std::move(folder));
}

QCoro::Task<std::shared_ptr<const ViewerCloudRevisionArtifact>> ViewerCloudPhotoPackageService::create(
    std::shared_ptr<const ViewerProjectPackage> package, QString folderId, QString spaceId, QString imageFile,
    qint64 imageWidth, qint64 imageHeight, ViewerCloudPhotoPackageOptions options) const
{
    // The worker gets a copy of the service instead of this, so it does not depend on the service
    // object outliving the task. The captured shared pointer keeps the package alive in the same
    // way.
    const ViewerCloudPhotoPackageService service = *this;
    auto building = runOnWorker([service, package, folderId, spaceId, imageFile, imageWidth, imageHeight, options] {
        return service.createBlocking(*package, folderId, spaceId, imageFile, imageWidth, imageHeight, options);
    });
    co_return co_await building;
}
