/*
 * Builds a new package revision from an opened project, edited documents and optional overrides,
 * and hands it over as an artifact in its own temporary folder. createBlocking() validates the
 * input, encodes the manifest, writes the archive while the sources are hashed, then checks the
 * sources and the written file. The manifest repeats the length and SHA-256 already recorded for
 * each photo, so a source that no longer matches stops the work, and is reported ahead of
 * manifest-limit, folder and write errors. create() passes the same work to runOnWorker().
 */
#include "src/package/viewer_edited_package_service.h"

#include "contract/file_system_exception.h"
#include "contract/model_errors.h"
#include "contract/text_rules.h"
#include "src/package/manifest_parser.h"
#include "src/package/revision_archive_writer.h"
#include "src/package/run_on_worker.h"
#include "src/package/sha256_digest.h"
#include "src/package/viewer_package_exception.h"
#include "src/package/written_manifest.h"
#include "src/package/zorvel_package_format.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <qcorofuture.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <zip.h>

namespace {

using Json = nlohmann::ordered_json;
namespace format = zorvel_package;

constexpr int kMaxFileNameLength = 200;

[[noreturn]] void refuse(const char *message)
{
    throw FormatException(QString::fromUtf8(message));
}

const char *const kSourceChanged = "Fotografija projekta ne prestane ponovnega SHA-256 preverjanja.";
const char *const kSelfCheckFailed = "Zapisana različica projekta ne prestane preverjanja.";
const char *const kFormatLimitsExceeded = "Projekt presega omejitve zapisa .zorvel, zato ga ni mogoče shraniti.";

// Reads every source that is not yet known to match and refuses the write when one does not.
// `known`: the digests already taken, by capture; none for a source not read yet.
void verifySources(const QList<ViewerCapture> &captures, const std::vector<std::optional<RevisionSourceDigest>> &known,
                   int threads)
{
    std::atomic_bool changed = false;
    std::atomic<qsizetype> next = 0;
    const auto work = [&] {
        // Threads draw indexes from the shared counter, so each capture is handled by one thread,
        // and they stop drawing once a mismatch is seen.
        for (qsizetype i = next++; i < captures.size() && !changed; i = next++) {
            // An empty list means that nothing was read yet; otherwise it needs one entry for each
            // capture, in the same order.
            const std::optional<RevisionSourceDigest> &digest = known.empty() ? std::nullopt : known[std::size_t(i)];
            // A known digest that differs does not refuse by itself: the file is read again and
            // that result decides here. checkWrittenRevision() still compares the digest taken
            // during the writing with the manifest.
            if (digest && digest->length == captures[i].byteLength && digest->sha256 == captures[i].sha256)
                continue;
            const std::optional<FileFacts> measured = measureFile(captures[i].sourcePath);
            if (!measured || measured->length != captures[i].byteLength || measured->sha256 != captures[i].sha256)
                changed = true;
        }
    };
    std::vector<std::thread> helpers;
    // The calling thread works too, so 8 threads and 3 captures start 2 helpers.
    for (int i = 1; i < std::min<qsizetype>(threads, captures.size()); ++i)
        helpers.emplace_back(work);
    work();
    for (std::thread &helper : helpers)
        helper.join();
    // Thrown after the joins, because destroying a joinable std::thread ends the process.
    if (changed)
        refuse(kSourceChanged);
}

void validateProject(const ZorvelProject &project, const ViewerProjectPackage &package)
{
    const char *const message = "Struktura etaž ni veljavna.";
    if (project.id != package.project.id || project.floorLevels.size() > format::kMaxFloorLevels)
        refuse(message);
    QSet<QString> ids;
    QSet<QString> names;
    for (const ZorvelFloorLevel &level : project.floorLevels) {
        // Names are compared trimmed and in lower case, so " Klet " and "klet" count as
        // duplicates.
        const QString name = trimmedText(level.name).toLower();
        if (isBlankText(level.id) || level.id.size() > format::kMaxFloorLevelIdLength
            || !hasTrimmedLengthWithin(level.name, 1, format::kMaxFloorLevelNameLength) || level.sortOrder < 0
            || ids.contains(level.id) || names.contains(name))
            refuse(message);
        ids.insert(level.id);
        names.insert(name);
    }
    for (const ViewerCapture &capture : package.captures) {
        // A capture without a floor level passes; a level that a capture of the opened package
        // refers to must still be in the project.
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

    // Filled completely before the walk over parents, since a parent may be listed after its
    // child.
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
        // Walks from each folder up to its root. Starting with the folder itself in visited
        // catches one that is its own parent.
        QSet<QString> visited{folder.id};
        int steps = 0;
        for (std::optional<QString> parent = folder.parentFolderId; parent;) {
            const ZorvelFolder *parentFolder = folderById.value(*parent);
            // The steps count ancestors: with a limit of 3, two ancestors pass as steps 1 and 2,
            // and a third is refused.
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
        // Both ids are tested for presence before they are read, and the space must lie in the
        // very folder that the capture names.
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
    // Length and SHA-256 come from the opened package, not from the file on disk; the sources are
    // checked against them later.
    return format::writtenCaptureEntry(viewerCapture.capture, viewerCapture.capture.imageAssetName,
        viewerCapture.mediaType, viewerCapture.byteLength, viewerCapture.sha256);
}

// The revision's file name: the focus id when it is a safe file-name segment.
QString revisionFileName(const QString &focusId)
{
    // Without edited documents the focus id is not matched with a capture, so it may be unfit for
    // a file name; the file is then called revision.zorvel.
    const bool safe = focusId.size() <= kMaxFileNameLength && format::isValidCaptureId(focusId);
    return (safe ? focusId : QStringLiteral("revision")) + QStringLiteral(".zorvel");
}

// The reader's limits that the captures decide: the number of entries and their declared sizes,
// one by one and together.
void checkEntryLimits(const QList<ViewerCapture> &captures)
{
    // The extra entry is the manifest.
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
    // The manifest counts towards the total too, but its size is known only once it is encoded, so
    // checkEntryLimits() cannot include it.
    qint64 total = manifest.size();
    for (const ViewerCapture &capture : captures)
        total += capture.byteLength;
    if (manifest.size() > format::kMaxManifestBytes || total > format::kMaxTotalBytes)
        refuse(kFormatLimitsExceeded);
}

// The written file read back with the reader's rules: its size, its entries and their declared
// sizes, and the manifest as the package reader would parse it.
void checkWrittenRevision(const QString &path, const QByteArray &manifestBytes, const QList<ViewerCapture> &captures,
                          const std::vector<std::optional<RevisionSourceDigest>> &digests)
{
    if (QFileInfo(path).size() > format::kMaxPackageBytes)
        refuse(kFormatLimitsExceeded);
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive)
        refuse(kSelfCheckFailed);
    // A repeated name or an entry that cannot be read adds nothing to the map, so the count below,
    // one for each capture plus the manifest, can show it.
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
        // The digests were taken during the writing and must equal what the manifest declares for
        // the capture at the same index.
        for (qsizetype i = 0; i < captures.size(); ++i) {
            const std::optional<RevisionSourceDigest> &digest = digests[std::size_t(i)];
            if (!digest || digest->length != parsed.captures[i].byteLength || digest->sha256 != parsed.captures[i].sha256)
                refuse(kSourceChanged);
        }
    } catch (const FormatException &) {
        // Refusals keep their own message; other standard exceptions become the general self-check
        // message.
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
        // The key must agree with the id inside the document, because the edits are looked up by
        // key when the captures are written.
        if (it.value().captureId != it.key())
            refuse("Urejeni dokument ne pripada izbrani fotografiji.");
    }

    // An override replaces its list as a whole; without one the opened package's list is used. The
    // reference points into the arguments, which outlive the call.
    const QList<ViewerCapture> &sourceCaptures = overrides.capturesOverride ? *overrides.capturesOverride : package.captures;
    const auto hasCapture = [&](const QString &id) {
        return std::any_of(sourceCaptures.cbegin(), sourceCaptures.cend(),
                           [&](const ViewerCapture &capture) { return capture.capture.id == id; });
    };
    // A revision may consist of overrides alone, and then focusId need not name a capture.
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

    // One reading of the clock stamps the edited captures, their documents, the manifest, the
    // archive's modified time and the artifact, so that they agree.
    const Timestamp writtenAt = m_clock();

    const int threads = m_threads > 0 ? m_threads : defaultPackageThreads();
    QList<ViewerCapture> captures;
    Json captureEntries = Json::array();
    for (const ViewerCapture &source : sourceCaptures) {
        // Captures without an edited document keep their times. The order of sourceCaptures is
        // kept, as later steps pair captures and digests by index.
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
    const QByteArray manifest = format::encodeManifest(format::writtenManifest(project, folders, spaces, captureEntries, writtenAt));
    // Each source is read once, while it is written; a source that changed is still reported
    // before any other failure, as if every source had been verified first.
    try {
        checkManifestLimits(manifest, captures);
    } catch (const FormatException &) {
        // If a source has changed, this throws its own refusal in place of the limit error; if
        // not, the limit error goes on.
        verifySources(captures, {}, threads);
        throw;
    }

    std::unique_ptr<OwnedTemporaryFolder> folder;
    try {
        folder = OwnedTemporaryFolder::create(QStringLiteral("zorvel-viewer-edited-revision-"));
    } catch (const FileSystemException &) {
        verifySources(captures, {}, threads);
        throw;
    }
    const QString file = QDir(folder->directory()).filePath(revisionFileName(focusId));
    std::vector<RevisionArchiveSource> sources;
    sources.reserve(std::size_t(captures.size()));
    // Entry i here is capture i, so that written.sources can be matched by index. Media types that
    // are already compressed are marked as stored.
    for (const ViewerCapture &capture : captures) {
        sources.push_back({.name = capture.capture.imageAssetName.toUtf8(),
                           .path = capture.sourcePath,
                           .length = capture.byteLength,
                           .stored = isCompressedMediaType(capture.mediaType)});
    }
    // The modified time is cut to whole seconds: 1700000000999999 microseconds become 1700000000.
    // A failed write can come back in writeFailure instead of being thrown here.
    const RevisionArchiveResult written = writeRevisionArchive(
        file, manifest, sources,
        {.modifiedSeconds = writtenAt.microsecondsSinceEpoch() / 1'000'000, .threads = threads});
    // Has to come before writeFailure is rethrown, so that a changed source is reported rather
    // than the write error. Sources whose digest already matches are not read again.
    verifySources(captures, written.sources, threads);
    if (written.writeFailure)
        std::rethrow_exception(written.writeFailure);

    // The whole file was hashed as it was written; the reader's rules check it now.
    checkWrittenRevision(file, manifest, captures, written.sources);
    std::optional<FileFacts> measured;
    // A digest from the writer saves reading the whole file once more.
    if (written.sha256)
        measured = FileFacts{QFileInfo(file).size(), *written.sha256};
    else
        measured = measureFile(file);
    if (!measured)
        throw FileSystemException(QStringLiteral("Cannot read the written revision."), file, std::nullopt);
    // The folder passes to the artifact, and with it the duty to release it through dispose().
    return std::make_shared<const ViewerCloudRevisionArtifact>(file, measured->length, measured->sha256, writtenAt,
                                                               focusId, std::move(folder));
}

QCoro::Task<std::shared_ptr<const ViewerCloudRevisionArtifact>>
ViewerEditedPackageService::create(std::shared_ptr<const ViewerProjectPackage> package,
                                   QMap<QString, MeasurementDocument> documents, QString focusId,
                                   ViewerEditedPackageOverrides overrides) const
{
    // The task works on its own copies: service, documents and overrides are captured by value and
    // the package by shared pointer, so the work does not depend on the caller's objects while
    // create() is suspended.
    const ViewerEditedPackageService service = *this;
    auto writing = runOnWorker([service, package, documents, focusId, overrides] {
        return service.createBlocking(*package, documents, focusId, overrides);
    });
    co_return co_await writing;
}
