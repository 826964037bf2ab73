#include "src/package/viewer_edited_package_service.h"

#include "contract/file_system_exception.h"
#include "contract/model_errors.h"
#include "contract/viewer_build_info.h"
#include "contract/text_rules.h"
#include "src/package/manifest_parser.h"
#include "src/package/run_on_worker.h"
#include "src/package/sha256_digest.h"
#include "src/package/viewer_package_exception.h"
#include "src/package/zorvel_package_format.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>
#include <qcorofuture.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

namespace {

using Json = nlohmann::ordered_json;
namespace format = zorvel_package;

constexpr std::size_t kBlockBytes = 1 << 20;
constexpr int kMaxFileNameLength = 200;

[[noreturn]] void refuse(const char *message)
{
    throw FormatException(QString::fromUtf8(message));
}

const char *const kSourceChanged = "Fotografija projekta ne prestane ponovnega SHA-256 preverjanja.";
const char *const kSelfCheckFailed = "Zapisana različica projekta ne prestane preverjanja.";
const char *const kFormatLimitsExceeded = "Projekt presega omejitve zapisa .zorvel, zato ga ni mogoče shraniti.";

std::string utf8(const QString &text)
{
    return text.toStdString();
}

// Length, SHA-256 and CRC-32 of a file, read as a stream, and whether its start deflates well.
struct FileFacts
{
    qint64 length = 0;
    QString sha256;
    quint32 crc = 0;
    bool compressible = false;
};

bool deflatesWell(const char *data, std::size_t size)
{
    const uLong bound = compressBound(uLong(size));
    std::vector<Bytef> out(bound);
    uLongf outSize = bound;
    if (compress2(out.data(), &outSize, reinterpret_cast<const Bytef *>(data), uLong(size), 1) != Z_OK)
        return false;
    return double(outSize) < 0.9 * double(size);
}

std::optional<FileFacts> measureFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    Sha256Digest digest;
    FileFacts facts;
    facts.crc = quint32(crc32(0, nullptr, 0));
    QByteArray buffer(qsizetype(kBlockBytes), Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(buffer.data(), buffer.size());
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        if (facts.length == 0)
            facts.compressible = deflatesWell(buffer.constData(), std::min<std::size_t>(std::size_t(got), 256 * 1024));
        digest.update(buffer.constData(), std::size_t(got));
        facts.crc = quint32(crc32(facts.crc, reinterpret_cast<const Bytef *>(buffer.constData()), uInt(got)));
        facts.length += got;
    }
    facts.sha256 = digest.finishHex();
    return facts;
}

void validateProject(const ZorvelProject &project, const ViewerProjectPackage &package)
{
    const char *const message = "Struktura etaž ni veljavna.";
    if (project.id != package.project.id || project.floorLevels.size() > format::kMaxFloorLevels)
        refuse(message);
    QSet<QString> ids;
    QSet<QString> names;
    for (const ZorvelFloorLevel &level : project.floorLevels) {
        const QString name = trimmedText(level.name).toLower();
        if (isBlankText(level.id) || level.id.size() > format::kMaxFloorLevelIdLength
            || !hasTrimmedLengthWithin(level.name, 1, format::kMaxFloorLevelNameLength) || level.sortOrder < 0
            || ids.contains(level.id) || names.contains(name))
            refuse(message);
        ids.insert(level.id);
        names.insert(name);
    }
    for (const ViewerCapture &capture : package.captures) {
        const auto &levelId = capture.capture.floorLevelId;
        if (levelId && !ids.contains(*levelId))
            refuse("Etaže ni mogoče odstraniti, dokler vsebuje tlorise ali fotografije.");
    }
}

void validateStructure(const ZorvelProject &project, const QList<ZorvelFolder> &folders,
                       const QList<ZorvelSpace> &spaces, const QList<ViewerCapture> &captures)
{
    if (folders.isEmpty() || folders.size() > format::kMaxFolders || spaces.size() > format::kMaxSpaces)
        refuse("Struktura map ali prostorov ni veljavna.");

    QHash<QString, const ZorvelFolder *> folderById;
    int roots = 0;
    for (const ZorvelFolder &folder : folders) {
        folder.validate();
        if (folder.projectId != project.id || folderById.contains(folder.id))
            refuse("Mapa ne pripada odprtemu projektu.");
        folderById.insert(folder.id, &folder);
        roots += folder.isProjectRoot ? 1 : 0;
    }
    if (roots > 1)
        refuse("Projekt ima več kot eno korensko mapo.");
    for (const ZorvelFolder &folder : folders) {
        QSet<QString> visited{folder.id};
        int steps = 0;
        for (std::optional<QString> parent = folder.parentFolderId; parent;) {
            const ZorvelFolder *parentFolder = folderById.value(*parent);
            if (!parentFolder || visited.contains(*parent) || ++steps >= format::kMaxFolderDepth)
                refuse("Hierarhija map ni veljavna.");
            visited.insert(*parent);
            parent = parentFolder->parentFolderId;
        }
    }

    QHash<QString, QString> spaceFolder;
    for (const ZorvelSpace &space : spaces) {
        space.validate();
        if (space.projectId != project.id || !folderById.contains(space.folderId) || spaceFolder.contains(space.id))
            refuse("Prostor ne pripada veljavni mapi.");
        spaceFolder.insert(space.id, space.folderId);
    }

    QSet<QString> captureIds;
    for (const ViewerCapture &viewerCapture : captures) {
        const ZorvelCapture &capture = viewerCapture.capture;
        const bool placed = capture.projectId == project.id && capture.folderId && folderById.contains(*capture.folderId)
            && capture.spaceId && spaceFolder.contains(*capture.spaceId)
            && spaceFolder.value(*capture.spaceId) == *capture.folderId && !captureIds.contains(capture.id);
        if (!placed)
            refuse("Fotografija nima veljavne mape in prostora.");
        captureIds.insert(capture.id);
        capture.document.validate();
    }
}

Json captureManifest(const ViewerCapture &viewerCapture)
{
    const ZorvelCapture &capture = viewerCapture.capture;
    Json entry{
        {"id", utf8(capture.id)},
        {"projectId", utf8(capture.projectId)},
        {"folderId", capture.folderId ? Json(utf8(*capture.folderId)) : Json(nullptr)},
        {"spaceId", capture.spaceId ? Json(utf8(*capture.spaceId)) : Json(nullptr)},
        {"floorLevelId", capture.floorLevelId ? Json(utf8(*capture.floorLevelId)) : Json(nullptr)},
        {"roomName", utf8(capture.roomName)},
        {"photoName", utf8(capture.displayPhotoName())},
        {"sortOrder", capture.sortOrder},
        {"kind", enumNameView(capture.kind)},
        {"createdAt", utf8(capture.createdAt.toIso8601Utc())},
        {"updatedAt", utf8(capture.updatedAt.toIso8601Utc())},
        {"imageWidth", capture.imageWidth},
        {"imageHeight", capture.imageHeight},
    };
    if (capture.perspectiveCorrection)
        entry["perspectiveCorrection"] = capture.perspectiveCorrection->toJson();
    if (capture.location)
        entry["location"] = capture.location->toJson();
    entry["document"] = capture.document.toJson();
    entry["source"] = Json{
        {"path", utf8(capture.imageAssetName)},
        {"originalFileName", utf8(capture.originalFileName)},
        {"mediaType", utf8(viewerCapture.mediaType)},
        {"byteLength", viewerCapture.byteLength},
        {"sha256", utf8(viewerCapture.sha256)},
    };
    return entry;
}

Json packageManifest(const ZorvelProject &project, const QList<ZorvelFolder> &folders,
                     const QList<ZorvelSpace> &spaces, const Json &captures, Timestamp writtenAt)
{
    Json capabilities = Json::array();
    for (const std::string_view name : format::kWrittenCapabilities)
        capabilities.push_back(name);
    Json folderList = Json::array();
    for (const ZorvelFolder &folder : folders)
        folderList.push_back(folder.toJson());
    Json spaceList = Json::array();
    for (const ZorvelSpace &space : spaces)
        spaceList.push_back(space.toJson());
    return Json{
        {"format", format::kFormatId},
        {"schemaVersion", format::kSchemaVersion},
        {"exportedAt", utf8(writtenAt.toIso8601Utc())},
        {"generator", Json{{"product", format::kGeneratorProduct}, {"version", viewer_build_info::kVersion}}},
        {"scope", Json{{"type", format::kScopeType}, {"sourceId", nullptr}, {"label", utf8(project.name)}}},
        {"documentContract",
         Json{{"measurementDocumentSchema", format::kMeasurementDocumentSchema}, {"capabilities", capabilities}}},
        {"integrity", Json{{"algorithm", format::kIntegrityAlgorithm}, {"scope", format::kIntegrityScope}}},
        {"project", project.copyWith({.updatedAt = writtenAt}).toJson()},
        {"folders", folderList},
        {"spaces", spaceList},
        {"captures", captures},
    };
}

// The revision's file name: the focus id when it is a safe file-name segment.
QString revisionFileName(const QString &focusId)
{
    const bool safe = focusId.size() <= kMaxFileNameLength && format::isValidCaptureId(focusId);
    return (safe ? focusId : QStringLiteral("revision")) + QStringLiteral(".zorvel");
}

// A ZIP source that reads a file and hashes exactly the file bytes it hands to libzip. For content
// that does not deflate (photos are compressed already) it hands over a finished deflate stream of
// stored blocks, so the entry is method 8 without spending time on futile compression; the CRC and
// sizes come from the verification read, and the digest of what was read is compared afterwards.
struct HashingFileSource
{
    QString path;
    std::optional<FileFacts> storedDeflate; // set: hand over stored deflate blocks
    int fd = -1;
    qint64 bytesRead = 0;
    std::optional<Sha256Digest> digest;
    QString finishedSha256;
    int error = 0;
    // Stored-block framing: bytes of the current block still to come, and a pending header.
    qint64 blockRemaining = 0;
    unsigned char header[5] = {};
    int headerOffset = 5;
    bool finalBlockDone = false;

    static constexpr qint64 kStoredBlockBytes = 65535;

    static qint64 storedDeflateSize(qint64 length)
    {
        const qint64 blocks = std::max<qint64>(1, (length + kStoredBlockBytes - 1) / kStoredBlockBytes);
        return length + 5 * blocks;
    }

    zip_int64_t readFile(void *data, zip_uint64_t length)
    {
        for (;;) {
            const ssize_t got = ::read(fd, data, std::size_t(std::min<zip_uint64_t>(length, kBlockBytes)));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                error = errno;
                return -1;
            }
            digest->update(data, std::size_t(got));
            bytesRead += got;
            return got;
        }
    }

    zip_int64_t readStoredDeflate(void *data, zip_uint64_t length)
    {
        auto *out = static_cast<unsigned char *>(data);
        zip_uint64_t written = 0;
        while (written < length) {
            if (headerOffset < 5) {
                out[written++] = header[headerOffset++];
                continue;
            }
            if (blockRemaining == 0) {
                if (finalBlockDone)
                    break;
                const qint64 left = storedDeflate->length - bytesRead;
                blockRemaining = std::min(left, kStoredBlockBytes);
                finalBlockDone = left <= kStoredBlockBytes;
                const quint16 size = quint16(blockRemaining);
                header[0] = finalBlockDone ? 1 : 0;
                header[1] = quint8(size & 0xFF);
                header[2] = quint8(size >> 8);
                header[3] = quint8(~size & 0xFF);
                header[4] = quint8((~size >> 8) & 0xFF);
                headerOffset = 0;
                continue;
            }
            const zip_int64_t got = readFile(out + written, zip_uint64_t(std::min<qint64>(blockRemaining, qint64(length - written))));
            if (got < 0)
                return -1;
            if (got == 0) { // the file shrank: end the stream; the digest check refuses it
                finalBlockDone = true;
                blockRemaining = 0;
                break;
            }
            written += zip_uint64_t(got);
            blockRemaining -= got;
        }
        return zip_int64_t(written);
    }

    static zip_int64_t callback(void *userdata, void *data, zip_uint64_t length, zip_source_cmd_t command)
    {
        auto *self = static_cast<HashingFileSource *>(userdata);
        switch (command) {
        case ZIP_SOURCE_OPEN:
            self->closeFile();
            self->fd = ::open(QFile::encodeName(self->path).constData(), O_RDONLY | O_CLOEXEC);
            if (self->fd < 0) {
                self->error = errno;
                return -1;
            }
            self->bytesRead = 0;
            self->digest.emplace();
            self->blockRemaining = 0;
            self->headerOffset = 5;
            self->finalBlockDone = false;
            return 0;
        case ZIP_SOURCE_READ:
            return self->storedDeflate ? self->readStoredDeflate(data, length) : self->readFile(data, length);
        case ZIP_SOURCE_CLOSE:
            self->closeFile();
            if (self->digest)
                self->finishedSha256 = self->digest->finishHex();
            self->digest.reset();
            return 0;
        case ZIP_SOURCE_STAT: {
            auto *stat = static_cast<zip_stat_t *>(data);
            zip_stat_init(stat);
            if (self->storedDeflate) {
                stat->size = zip_uint64_t(self->storedDeflate->length);
                stat->comp_size = zip_uint64_t(storedDeflateSize(self->storedDeflate->length));
                stat->comp_method = ZIP_CM_DEFLATE;
                stat->crc = self->storedDeflate->crc;
                stat->valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
            }
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR: {
            auto *codes = static_cast<int *>(data);
            codes[0] = ZIP_ER_READ;
            codes[1] = self->error;
            return 2 * sizeof(int);
        }
        case ZIP_SOURCE_FREE:
            self->closeFile();
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            return -1;
        }
    }

    void closeFile()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

struct ZipWriter
{
    zip_t *archive = nullptr;
    ~ZipWriter()
    {
        if (archive)
            zip_discard(archive);
    }
};

[[noreturn]] void failZip(zip_t *archive, const QString &path)
{
    const zip_error_t *error = zip_get_error(archive);
    throw FileSystemException(QStringLiteral("Cannot write the revision: ") + QString::fromUtf8(zip_error_strerror(const_cast<zip_error_t *>(error))),
                              path, zip_error_code_system(error) != 0 ? std::optional(zip_error_code_system(error)) : std::nullopt);
}

void addEntryAttributes(zip_t *archive, zip_int64_t index, Timestamp writtenAt, mode_t mode, const QString &path)
{
    const time_t seconds = time_t(writtenAt.microsecondsSinceEpoch() / 1'000'000);
    if (zip_file_set_mtime(archive, zip_uint64_t(index), seconds, 0) != 0
        || zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 1) != 0
        || zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                            zip_uint32_t(S_IFREG | (mode & 07777)) << 16)
            != 0)
        failZip(archive, path);
}

// Writes the archive: the manifest first, then every image from its file. Returns the digests of
// the bytes that went into the archive, in capture order.
QList<std::pair<qint64, QString>> writeArchive(const QString &path, const QByteArray &manifest,
                                               const QList<ViewerCapture> &captures, const QList<FileFacts> &facts,
                                               Timestamp writtenAt)
{
    // Declared before the writer: discarding an archive whose close failed still calls back into
    // its sources, so they must outlive it.
    std::vector<std::unique_ptr<HashingFileSource>> sources;
    int error = 0;
    ZipWriter writer;
    writer.archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_EXCL, &error);
    if (!writer.archive)
        throw FileSystemException(QStringLiteral("Cannot create the revision file."), path, std::nullopt);

    zip_source_t *manifestSource = zip_source_buffer(writer.archive, manifest.constData(), zip_uint64_t(manifest.size()), 0);
    const zip_int64_t manifestIndex = manifestSource
        ? zip_file_add(writer.archive, format::kManifestEntryName.data(), manifestSource, ZIP_FL_ENC_UTF_8)
        : -1;
    if (manifestIndex < 0) {
        zip_source_free(manifestSource);
        failZip(writer.archive, path);
    }
    addEntryAttributes(writer.archive, manifestIndex, writtenAt, 0644, path);

    for (qsizetype i = 0; i < captures.size(); ++i) {
        const ViewerCapture &capture = captures[i];
        auto hashing = std::make_unique<HashingFileSource>();
        hashing->path = capture.sourcePath;
        if (!facts[i].compressible)
            hashing->storedDeflate = facts[i];
        zip_source_t *source = zip_source_function(writer.archive, &HashingFileSource::callback, hashing.get());
        const QByteArray name = capture.capture.imageAssetName.toUtf8();
        const zip_int64_t index = source ? zip_file_add(writer.archive, name.constData(), source, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            zip_source_free(source);
            failZip(writer.archive, path);
        }
        struct stat info{};
        const mode_t mode = ::stat(QFile::encodeName(capture.sourcePath).constData(), &info) == 0 ? info.st_mode : 0644;
        addEntryAttributes(writer.archive, index, writtenAt, mode, path);
        sources.push_back(std::move(hashing));
    }

    if (zip_close(writer.archive) != 0)
        failZip(writer.archive, path);
    writer.archive = nullptr;

    QList<std::pair<qint64, QString>> digests;
    for (const auto &source : sources)
        digests.append({source->bytesRead, source->finishedSha256});
    return digests;
}

// The reader's limits that the captures decide: the number of entries and their declared sizes,
// one by one and together.
void checkEntryLimits(const QList<ViewerCapture> &captures)
{
    if (captures.size() + 1 > format::kMaxEntries)
        refuse(kFormatLimitsExceeded);
    qint64 total = 0;
    for (const ViewerCapture &capture : captures) {
        if (capture.byteLength > format::kMaxEntryBytes)
            refuse(kFormatLimitsExceeded);
        total += capture.byteLength;
    }
    if (total > format::kMaxTotalBytes)
        refuse(kFormatLimitsExceeded);
}

// The reader's limits on the manifest and on all entries together.
void checkManifestLimits(const QByteArray &manifest, const QList<ViewerCapture> &captures)
{
    qint64 total = manifest.size();
    for (const ViewerCapture &capture : captures)
        total += capture.byteLength;
    if (manifest.size() > format::kMaxManifestBytes || total > format::kMaxTotalBytes)
        refuse(kFormatLimitsExceeded);
}

// The written file read back with the reader's rules: its size, its entries and their declared
// sizes, and the manifest as the package reader would parse it.
void checkWrittenRevision(const QString &path, const QByteArray &manifestBytes, const QList<ViewerCapture> &captures,
                          const QList<std::pair<qint64, QString>> &digests)
{
    if (QFileInfo(path).size() > format::kMaxPackageBytes)
        refuse(kFormatLimitsExceeded);
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive)
        refuse(kSelfCheckFailed);
    QHash<QString, qint64> sizes;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        if (zip_stat_index(archive, zip_uint64_t(i), 0, &stat) == 0)
            sizes.insert(QString::fromUtf8(stat.name), qint64(stat.size));
    }
    zip_discard(archive);

    try {
        const ParsedManifest parsed = parseManifest(decodeManifestBytes(manifestBytes), sizes);
        if (parsed.captures.size() != captures.size() || sizes.size() != captures.size() + 1)
            refuse(kSelfCheckFailed);
        for (qsizetype i = 0; i < captures.size(); ++i) {
            if (digests[i].first != parsed.captures[i].byteLength || digests[i].second != parsed.captures[i].sha256)
                refuse(kSourceChanged);
        }
    } catch (const FormatException &) {
        throw;
    } catch (const std::exception &) {
        refuse(kSelfCheckFailed);
    }
}

} // namespace

std::shared_ptr<const ViewerCloudRevisionArtifact>
ViewerEditedPackageService::createBlocking(const ViewerProjectPackage &package,
                                           const QMap<QString, MeasurementDocument> &documents, const QString &focusId,
                                           const ViewerEditedPackageOverrides &overrides) const
{
    if (documents.isEmpty() && !overrides.any())
        refuse("Projekt nima dokumentov za shranjevanje.");
    for (auto it = documents.cbegin(); it != documents.cend(); ++it) {
        it.value().validate();
        if (it.value().captureId != it.key())
            refuse("Urejeni dokument ne pripada izbrani fotografiji.");
    }

    const QList<ViewerCapture> &sourceCaptures = overrides.capturesOverride ? *overrides.capturesOverride : package.captures;
    const auto hasCapture = [&](const QString &id) {
        return std::any_of(sourceCaptures.cbegin(), sourceCaptures.cend(),
                           [&](const ViewerCapture &capture) { return capture.capture.id == id; });
    };
    if (!documents.isEmpty() && !hasCapture(focusId))
        refuse("Izbrana fotografija ne pripada odprtemu projektu.");
    for (const QString &id : documents.keys()) {
        if (!hasCapture(id))
            refuse("Urejeni dokument ne pripada odprtemu projektu.");
    }

    const ZorvelProject &project = overrides.projectOverride ? *overrides.projectOverride : package.project;
    validateProject(project, package);
    const QList<ZorvelFolder> &folders = overrides.foldersOverride ? *overrides.foldersOverride : package.folders;
    const QList<ZorvelSpace> &spaces = overrides.spacesOverride ? *overrides.spacesOverride : package.spaces;
    validateStructure(project, folders, spaces, sourceCaptures);
    checkEntryLimits(sourceCaptures);

    const Timestamp writtenAt = m_clock();

    QList<ViewerCapture> captures;
    QList<FileFacts> facts;
    Json captureEntries = Json::array();
    // The sources are verified side by side; each is one stream read of its own file.
    const QList<std::optional<FileFacts>> measuredSources = QtConcurrent::blockingMapped(
        sourceCaptures, [](const ViewerCapture &source) { return measureFile(source.sourcePath); });
    for (qsizetype i = 0; i < sourceCaptures.size(); ++i) {
        const ViewerCapture &source = sourceCaptures[i];
        const std::optional<FileFacts> &measured = measuredSources[i];
        if (!measured || measured->length != source.byteLength || measured->sha256 != source.sha256)
            refuse(kSourceChanged);
        facts.append(*measured);
        ViewerCapture written = source;
        if (const auto document = documents.constFind(source.capture.id); document != documents.cend()) {
            written.capture = source.capture.copyWith({
                .document = document->copyWith({.updatedAt = writtenAt}),
                .updatedAt = writtenAt,
            });
        }
        captureEntries.push_back(captureManifest(written));
        captures.append(std::move(written));
    }
    const QByteArray manifest = format::encodeManifest(packageManifest(project, folders, spaces, captureEntries, writtenAt));
    checkManifestLimits(manifest, captures);

    auto folder = OwnedTemporaryFolder::create(QStringLiteral("zorvel-viewer-edited-revision-"));
    const QString file = QDir(folder->directory()).filePath(revisionFileName(focusId));
    const auto digests = writeArchive(file, manifest, captures, facts, writtenAt);
    checkWrittenRevision(file, manifest, captures, digests);

    const auto measured = measureFile(file);
    if (!measured)
        throw FileSystemException(QStringLiteral("Cannot read the written revision."), file, std::nullopt);
    return std::make_shared<const ViewerCloudRevisionArtifact>(file, measured->length, measured->sha256, writtenAt,
                                                               focusId, std::move(folder));
}

QCoro::Task<std::shared_ptr<const ViewerCloudRevisionArtifact>>
ViewerEditedPackageService::create(std::shared_ptr<const ViewerProjectPackage> package,
                                   QMap<QString, MeasurementDocument> documents, QString focusId,
                                   ViewerEditedPackageOverrides overrides) const
{
    const ViewerEditedPackageService service = *this;
    auto writing = runOnWorker([service, package, documents, focusId, overrides] {
        return service.createBlocking(*package, documents, focusId, overrides);
    });
    co_return co_await writing;
}
