// Opening packages and photos into new tabs, and the display package the tree sees.

#include "src/workspace/viewer_page.h"

#include "contract/file_system_exception.h"
#include "contract/model_errors.h"
#include "src/errors/viewer_cloud_failures.h"
#include "src/errors/viewer_error_message.h"
#include "src/package/package_reader.h"
#include "src/package/run_on_worker.h"
#include "src/package/sha256_digest.h"
#include "src/package/viewer_initial_capture_selector.h"
#include "contract/viewer_path_policy.h"
#include "src/export/viewer_export_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// 209,715,200 bytes; a file of exactly that size is still accepted.
constexpr qint64 kMaxStandalonePhotoBytes = 200LL * 1024 * 1024;
// Serves as both capture id and project id for every photo opened on its own, so it cannot tell
// two such tabs apart; the path does that.
const QString kStandaloneId = QStringLiteral("standalone-image");

// What a photo opened on its own becomes: one capture with an empty document, read off the UI thread.
struct StandalonePhoto
{
    ViewerCapture capture;
    std::shared_ptr<const QByteArray> bytes;
    ViewerPhotoMetadata metadata;
};

// Touches no page state, so it can run on a worker. A failure is thrown and reaches the page
// through the awaited task, where openImagePath() turns it into the status text.
StandalonePhoto readStandalonePhoto(const QString &path, const QString &name, const QString &mediaType)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        throw FormatException(QStringLiteral("Izbrana fotografija ne obstaja."));
    // Checked before reading, so an oversized file is never loaded into memory.
    if (info.size() < 1 || info.size() > kMaxStandalonePhotoBytes)
        throw FormatException(QStringLiteral("Fotografija je prazna ali presega varnostno omejitev 200 MB."));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemException(QStringLiteral("Cannot read the photo"), path, errno);
    auto bytes = std::make_shared<const QByteArray>(file.readAll());
    // The file may have changed since the first check, and readAll() returns an empty array when
    // reading fails; both are caught here on the bytes actually held.
    if (bytes->size() < 1 || bytes->size() > kMaxStandalonePhotoBytes)
        throw FormatException(QStringLiteral("Fotografija je prazna ali presega varnostno omejitev 200 MB."));
    const QSize size = ZorvelViewerExportService().sourceImageDimensions(*bytes);
    // The file's last change stands in for both the creation and the update time of the capture
    // and its document.
    const Timestamp modified = Timestamp::fromDateTime(info.lastModified());

    MeasurementDocument document = MeasurementDocument::create(kStandaloneId, 0, modified);
    document.validate();

    ZorvelCapture capture{
        .id = kStandaloneId,
        .projectId = kStandaloneId,
        .roomName = QStringLiteral("Samostojna fotografija"),
        .photoName = name,
        .sortOrder = 0,
        .kind = ZorvelCaptureKind::photo,
        .imageAssetName = name,
        .originalFileName = name,
        .imageWidth = size.width(),
        .imageHeight = size.height(),
        .document = std::move(document),
        .createdAt = modified,
        .updatedAt = modified,
    };
    StandalonePhoto photo;
    photo.capture = ViewerCapture{std::move(capture), path, mediaType, qint64(bytes->size()), Sha256Digest::ofBytes(*bytes)};
    photo.metadata = ViewerPhotoMetadata::fromImageBytes(*bytes, mediaType);
    // Moved last, because the size, the digest and the metadata above all read from bytes.
    photo.bytes = std::move(bytes);
    return photo;
}

// For a package that no tab took over: nobody else would release it. Unlike the release in
// dispose(), callers wait for this one.
QCoro::Task<> releaseUnadopted(std::shared_ptr<const ViewerProjectPackage> package)
{
    auto disposing = package->dispose();
    co_await disposing;
}

} // namespace

bool ZorvelViewerPageState::isZorvelPath(QStringView path)
{
    return path.toString().toLower().endsWith(QStringLiteral(".zorvel"));
}

// Case does not matter and the ending must be last: "SOBA.JPEG" matches, "soba.jpg.txt" does not.
bool ZorvelViewerPageState::isImagePath(QStringView path)
{
    static const QRegularExpression pattern(
        QStringLiteral("\\.(jpe?g|png|webp)$"), QRegularExpression::CaseInsensitiveOption);
    return pattern.match(path).hasMatch();
}

// Splits at both kinds of separator, so "C:\slike\soba.jpg" gives "soba.jpg" on any platform. A
// path without separators comes back whole, and one that ends in a separator gives an empty name.
QString ZorvelViewerPageState::fileName(const QString &path)
{
    static const QRegularExpression separators(QStringLiteral("[\\\\/]"));
    return path.split(separators).constLast();
}

// Goes by the ending alone, not the contents. JPEG is the fallback because openPath() lets only
// JPG, JPEG, PNG and WebP endings get this far.
QString ZorvelViewerPageState::mediaTypeFor(QStringView path)
{
    const QString lower = path.toString().toLower();
    if (lower.endsWith(QStringLiteral(".png")))
        return QStringLiteral("image/png");
    if (lower.endsWith(QStringLiteral(".webp")))
        return QStringLiteral("image/webp");
    return QStringLiteral("image/jpeg");
}

// The path is made absolute and cleaned before the key is taken, so "a/../plan.zorvel" and
// "plan.zorvel" lead to the same tab. A file that is already open is only brought to the front,
// and the options are not applied to it.
QCoro::Task<> ZorvelViewerPageState::openPath(QString path, OpenOptions options)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString key = viewerPathKey(absolute);
    for (int index = 0; index < m_tabs.sessions.size(); ++index) {
        if (m_tabs.sessions[index]->key == key) {
            activateSession(index);
            co_return;
        }
    }
    if (isZorvelPath(absolute)) {
        auto opening = openZorvelPath(absolute, std::move(options));
        co_await opening;
    } else if (isImagePath(absolute)) {
        auto opening = openImagePath(absolute);
        co_await opening;
    } else if (isMounted()) {
        status(QStringLiteral("Vrsta datoteke ni podprta. Uporabi .zorvel, JPG, PNG ali WebP."));
        m_tab.statusIsError = true;
        rebuild();
    }
}

// One path at a time, because the open functions return at once while the page is busy; started
// together, the later files would be skipped. The page is checked again before each path since it
// may close during a wait.
QCoro::Task<> ZorvelViewerPageState::openDroppedPaths(QStringList paths)
{
    QPointer<ZorvelViewerPageState> self(this);
    for (const QString &path : paths) {
        if (!self || !isMounted())
            co_return;
        auto opening = openPath(path);
        co_await opening;
    }
}

// Reads and checks the package first and changes the tab only after that succeeded, so a failed
// open leaves the current tab's project in place and shows an error status.
QCoro::Task<> ZorvelViewerPageState::openZorvelPath(QString path, OpenOptions options)
{
    if (busy())
        co_return;
    QPointer<ZorvelViewerPageState> self(this);
    // The current tab is stored before anything in m_tab changes. The selected space is cleared
    // only afterwards, so the tab being left keeps its own.
    saveActiveSession();
    m_tab.selectedSpaceId.reset();
    BusyScope busyScope = beginBusy();
    status(QStringLiteral("Preverjam projekt in fotografije …"));
    m_tab.statusIsError = false;
    rebuild();
    // Noted before the first wait and compared after it, which shows whether the account changed
    // while the package was being read.
    const int sharedGeneration = m_teams.sharedOpenGeneration;
    const std::shared_ptr<ViewerTeamOpenedProject> shared = options.sharedProject;

    // The exception is kept and handled after the try block, where one check of self covers
    // success and failure before any member is touched.
    std::exception_ptr failure;
    try {
        ZorvelViewerPackageReader reader;
        auto reading = reader.open(path);
        std::shared_ptr<const ViewerProjectPackage> package = co_await reading;

        if (shared && self) {
            // A shared open that an account change overtook, or the package of another project.
            std::optional<ViewerTeamFailure> refused;
            if (m_teams.sharedOpenGeneration != sharedGeneration)
                refused = ViewerTeamFailure::accountChanged;
            else if (package->project.id != shared->projectId())
                refused = ViewerTeamFailure::invalidData;
            // The package is released before the throw, since no tab has taken it. If the page is
            // already gone this whole block is skipped and the next one releases the package.
            if (refused) {
                auto releasing = releaseUnadopted(package);
                co_await releasing;
                throw ViewerTeamException(*refused);
            }
        }
        if (!self || !isMounted()) {
            auto releasing = releaseUnadopted(package);
            co_await releasing;
            co_return;
        }

        // There is no wait between here and addCurrentAsSession(), so no other task can see a
        // half-filled tab. Every field left from the previous tab has to be reset in this stretch,
        // or it would carry over into the new one.
        m_view.floorPlanBackStack.clear();
        m_tabs.showingHome = false;
        m_tab.package = package;
        m_tab.imagePath.reset();
        m_tab.imageSha256.reset();
        m_tab.capture.reset();
        m_tab.imageBytes.reset();
        m_tab.photoMetadata = ViewerPhotoMetadata::empty;
        m_tab.visibleLayerIds = {};
        m_tab.layerVisibilityBeforeIsolation = {};
        m_tab.isolatedLayerIds = {};
        m_tab.hiddenLinesByCapture = {};
        m_tab.selection.reset();
        m_tab.selectedLineIndices = {};
        status(QStringLiteral("Projekt je preverjen in pripravljen."));
        m_tab.statusIsError = false;
        m_tab.viewQuarterTurns = 0;
        m_tab.cloudProjectId = options.cloudProjectId;
        m_tab.cloudOwnerId = options.cloudOwnerId;
        m_tab.sharedProject = shared;
        m_tab.editors = {};
        m_tab.editorMode = false;
        m_tab.folderOwner.reset();
        m_tab.olderCloudRevision = options.olderCloudRevisionId.has_value();
        addCurrentAsSession();
        rebuild();

        // A copy, so leaving out archived photos affects only the choice of the first photo and
        // not the package. With no candidate left the project opens without a selected photo.
        QList<ViewerCapture> candidates = package->captures;
        if (shared) {
            const QSet<QString> archived = shared->archivedPhotoIds();
            candidates.removeIf([&](const ViewerCapture &capture) { return archived.contains(capture.capture.id); });
        }
        if (isUnorganizedPackage()) {
            showUnorganizedGrid();
        } else if (const auto first = selectInitialProjectCapture(candidates)) {
            auto selecting = selectCapture(*first);
            co_await selecting;
        }
        // A team-shared project is never a recent file.
        if (self && isMounted() && !shared) {
            std::optional<ZorvelCapture> shown;
            // The user may have switched tabs while the photo was loading. Then m_tab belongs to
            // another file, and the project is recorded without a photo or image bytes.
            if (m_tab.package == package && m_tab.capture)
                shown = m_tab.capture->capture;
            recordRecent(shown, package->project.name, m_tab.package == package ? m_tab.imageBytes : nullptr,
                false, package->path, options.cloudProjectId, options.cloudOwnerId);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure && isMounted()) {
        status(QStringLiteral("Projekta ni mogoče odpreti: ") + viewerErrorMessage(failure));
        m_tab.statusIsError = true;
    }
    // Ended before the rebuild so that the page is drawn as no longer busy.
    busyScope.end();
    if (isMounted())
        rebuild();
}

// Follows the same steps as openZorvelPath(), but the photo is plain memory, so leaving early when
// the page has gone needs no release.
QCoro::Task<> ZorvelViewerPageState::openImagePath(QString path)
{
    if (busy())
        co_return;
    QPointer<ZorvelViewerPageState> self(this);
    saveActiveSession();
    BusyScope busyScope = beginBusy();
    status(QStringLiteral("Preverjam fotografijo …"));
    m_tab.statusIsError = false;
    rebuild();

    std::exception_ptr failure;
    try {
        const QString name = fileName(path);
        const QString mediaType = mediaTypeFor(path);
        auto reading = runOnWorker([path, name, mediaType] { return readStandalonePhoto(path, name, mediaType); });
        StandalonePhoto photo = co_await reading;
        if (!self || !isMounted())
            co_return;
        // Marks a photo selection begun earlier as outdated, because the capture is set directly
        // here and not through selectCapture().
        ++m_view.selectionGeneration;

        m_view.floorPlanBackStack.clear();
        m_tabs.showingHome = false;
        m_tab.package.reset();
        m_tab.imagePath = path;
        m_tab.imageSha256 = photo.capture.sha256;
        m_tab.capture = photo.capture;
        m_tab.imageBytes = photo.bytes;
        m_tab.photoMetadata = photo.metadata;
        // The document is new and empty, so the default sketch layer is the one layer to show.
        m_tab.visibleLayerIds = {{kStandaloneId, {kDefaultSketchLayerId}}};
        m_tab.layerVisibilityBeforeIsolation = {};
        m_tab.isolatedLayerIds = {};
        m_tab.hiddenLinesByCapture = {};
        m_tab.selection.reset();
        m_tab.selectedLineIndices = {};
        m_tab.selectedSpaceId.reset();
        status(QStringLiteral("Fotografija je odprta. Za odpiranje naslednje spusti novo datoteko."));
        m_tab.statusIsError = false;
        m_tab.viewQuarterTurns = 0;
        m_tab.cloudProjectId.reset();
        m_tab.cloudOwnerId.reset();
        m_tab.sharedProject.reset();
        m_tab.editors = {};
        m_tab.editorMode = false;
        m_tab.folderOwner.reset();
        m_tab.olderCloudRevision = false;
        addCurrentAsSession();

        recordRecent(photo.capture.capture, name, photo.bytes, true, path, std::nullopt,
            std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure && isMounted()) {
        status(QStringLiteral("Fotografije ni mogoče odpreti: ") + viewerErrorMessage(failure));
        m_tab.statusIsError = true;
    }
    busyScope.end();
    if (isMounted())
        rebuild();
}

// Builds the package as the tree should show it: hidden shared photos left out and unsaved edits
// applied. The given package is not changed, and the previous result is returned when nothing
// differs, so an unchanged view keeps the same object.
std::shared_ptr<const ViewerProjectPackage> ZorvelViewerPageState::displayPackage(
    const std::shared_ptr<const ViewerProjectPackage> &package)
{
    if (!package)
        return nullptr;
    QList<ViewerCapture> captures;
    decltype(m_displayPackageEdits) edits;
    for (const ViewerCapture &capture : package->captures) {
        if (!isSharedCaptureVisible(capture))
            continue;
        captures.append(effectiveCapture(capture));
        const auto editor = m_tab.editors.value(capture.capture.id);
        // A photo without an editor adds an empty pair, which keeps this list in step with
        // captures. If one of three unedited photos becomes hidden, the list shrinks from three
        // entries to two and the cache is rebuilt.
        edits.append(editor ? std::pair(editor->sharedDocument(), editor->nextPhoto()) : decltype(edits)::value_type());
    }
    if (m_view.displayPackageSource == package && m_view.displayPackageCache && edits == m_displayPackageEdits
        && m_view.displayPackageCache->captures.size() == captures.size())
        return m_view.displayPackageCache;
    // Source, edits and cache are replaced together; the comparison above is valid only while all
    // three describe the same build.
    m_view.displayPackageSource = package;
    m_displayPackageEdits = std::move(edits);
    m_view.displayPackageCache = std::make_shared<const ViewerProjectPackage>(package->path, package->sha256,
        package->extractionDirectory, package->project, package->folders, package->spaces, std::move(captures));
    return m_view.displayPackageCache;
}
