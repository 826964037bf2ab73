#include "src/export/viewer_project_export_service.h"

#include "contract/slovenian_text.h"
#include "src/package/owned_temporary_folder.h"

#include "contract/atomic_file_write.h"
#include "contract/file_system_exception.h"
#include "contract/model_errors.h"
#include "contract/viewer_memory_policy.h"
#include "contract/viewer_worker_pool.h"
#include "src/export/project_report.h"
#include "src/export/project_report_texts.h"
#include "src/export/viewer_export_names.h"
#include "src/package/photo_metadata.h"
#include "src/package/run_on_worker.h"
#include "src/package/sha256_digest.h"

#include <QBuffer>
#include <QDir>
#include <QImageReader>
#include <QFile>
#include <QMutex>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <vector>

namespace {

const QString kSlugFallback = QStringLiteral("projekt");
constexpr int kReportLongEdge = 2200;
constexpr qsizetype kFilesPerTrim = 8;
const QString kReportSpillPrefix = QStringLiteral("zorvel-viewer-report-");

bool isReportMode(ViewerProjectExportMode mode)
{
    return mode == ViewerProjectExportMode::projectReport || mode == ViewerProjectExportMode::folderReports;
}

// The slug of `text` cut to at most `length` characters (slugs are ASCII), without a trailing "-".
QString slugWithin(const QString &text, qsizetype length)
{
    QString slug = asciiSlug(text, kSlugFallback).left(std::max<qsizetype>(length, 1));
    while (slug.endsWith(u'-'))
        slug.chop(1);
    return slug.isEmpty() ? kSlugFallback.left(std::max<qsizetype>(length, 1)) : slug;
}

// What a worker hands back for one item: the bytes to write (or the report's PNG) and, for
// reports, the photo metadata.
struct PreparedItem
{
    QByteArray bytes;
    ViewerPhotoMetadata metadata;
};

// A new opaque picture whose memory is asked of the kernel in huge pages, so drawing into it faults
// once per 2 MiB instead of once per 4 KiB; a null picture when that memory cannot be mapped.
QImage newHugePagePicture(QSize size)
{
    constexpr size_t hugePage = size_t(2) << 20;
    const size_t bytesPerLine = size_t(size.width()) * 4;
    const size_t length = (bytesPerLine * size_t(size.height()) + hugePage - 1) / hugePage * hugePage;
    void *mapped = ::mmap(nullptr, length + hugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return {};
    // Keep the aligned part only.
    auto *start = static_cast<uchar *>(mapped);
    auto *aligned = reinterpret_cast<uchar *>((reinterpret_cast<uintptr_t>(start) + hugePage - 1) & ~(hugePage - 1));
    if (aligned > start)
        ::munmap(start, size_t(aligned - start));
    if (const size_t tail = size_t(start + length + hugePage - (aligned + length)); tail > 0)
        ::munmap(aligned + length, tail);
    ::madvise(aligned, length, MADV_HUGEPAGE);
    struct Mapping
    {
        void *address;
        size_t length;
    };
    QImage picture(aligned, size.width(), size.height(), qsizetype(bytesPerLine), QImage::Format_RGB32,
        [](void *info) {
            const auto *mapping = static_cast<Mapping *>(info);
            ::munmap(mapping->address, mapping->length);
            delete mapping;
        },
        new Mapping{aligned, length});
    return picture;
}

// Pictures of finished items kept for the next ones: an item draws into memory that is already
// mapped instead of a fresh picture (each new one costs a page fault per page). Holds at most as many
// pictures as items may be in flight, and lives as long as the export.
class PicturePool
{
public:
    explicit PicturePool(qsizetype capacity)
        : m_capacity(capacity)
    {
    }

    // A kept picture of `size`, or a new one in huge pages. Without a match one kept picture is let
    // go, so kept and drawn pictures together stay within what the items in flight hold.
    QImage take(QSize size)
    {
        QImage picture;
        {
            QMutexLocker locker(&m_lock);
            if (!m_pictures.empty()) {
                auto match = std::find_if(m_pictures.begin(), m_pictures.end(),
                    [size](const QImage &kept) { return kept.size() == size; });
                if (match == m_pictures.end())
                    match = m_pictures.begin();
                picture = std::move(*match);
                m_pictures.erase(match);
            }
        }
        if (picture.size() == size)
            return picture;
        picture = QImage();
        return size.isEmpty() ? QImage() : newHugePagePicture(size);
    }

    // Keeps `picture` when nothing else shares it and there is room.
    void give(QImage picture)
    {
        if (picture.isNull() || !picture.isDetached())
            return;
        QMutexLocker locker(&m_lock);
        if (qsizetype(m_pictures.size()) < m_capacity)
            m_pictures.push_back(std::move(picture));
    }

private:
    QMutex m_lock;
    std::vector<QImage> m_pictures;
    qsizetype m_capacity;
};

// The photo's upright size from its header checked against the record; the drawing decodes it in
// full afterwards (and fails on a damaged photo). A size the header does not give, or a mismatch, is
// settled by the full check, which words the error.
void checkRecordedSize(const ZorvelViewerExportService &renderer, const ZorvelCapture &capture, const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    if (size.isValid() && reader.transformation().testFlag(QImageIOHandler::TransformationRotate90))
        size.transpose();
    if (!size.isValid() || size.width() != capture.imageWidth || size.height() != capture.imageHeight)
        renderer.validateSourceImage(capture, bytes);
}

// Reads the source once and checks it against the record; the same bytes serve the size check,
// the drawing and the metadata.
PreparedItem prepareItem(const ZorvelViewerExportService &renderer, const ViewerProjectExportItem &item,
    ViewerProjectExportMode mode, bool showMeasurementUnits, PicturePool &pictures)
{
    const ViewerCapture &source = item.viewerCapture;
    QFile file(source.sourcePath);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemException(
            QStringLiteral("The source photo cannot be opened: ") + file.errorString(), source.sourcePath, errno);
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileSystemException(
            QStringLiteral("The source photo cannot be read: ") + file.errorString(), source.sourcePath, errno);
    file.close();

    const QString changed = QStringLiteral("Fotografija ") + source.capture.displayPhotoName()
        + QStringLiteral(" je bila po preverjanju paketa spremenjena. ");
    if (bytes.size() != source.byteLength)
        throw FormatException(changed + QStringLiteral("Velikost datoteke se ne ujema."));
    if (Sha256Digest::ofBytes(bytes) != source.sha256.toLower())
        throw FormatException(changed + QStringLiteral("Kontrolna vsota se ne ujema."));

    checkRecordedSize(renderer, item.capture, bytes);
    const bool report = isReportMode(mode);
    const int limit = report ? kReportLongEdge : ZorvelViewerExportService::defaultMaxOutputDimension;
    if (mode == ViewerProjectExportMode::annotatedJpgs) {
        // Straight from the composed picture: the PNG round trip is lossless, so the JPEG is the same.
        // A photo decoded at its own size is drawn into a kept picture of that size.
        const QSize size(item.capture.imageWidth, item.capture.imageHeight);
        const bool fullSize = !size.isEmpty() && !viewerExportDecodeSize(size.width(), size.height(), limit);
        QImage picture = renderer.renderAnnotatedImageInto(item.capture, item.hiddenLineIds, showMeasurementUnits,
            bytes, limit, fullSize ? pictures.take(size) : QImage());
        QByteArray jpeg = renderer.encodePictureJpg(picture);
        pictures.give(std::move(picture));
        return {std::move(jpeg), {}};
    }
    QByteArray png
        = renderer.renderAnnotatedPng(item.capture, item.hiddenLineIds, showMeasurementUnits, bytes, limit);
    switch (mode) {
    case ViewerProjectExportMode::projectReport:
    case ViewerProjectExportMode::folderReports:
        return {std::move(png), ViewerPhotoMetadata::fromImageBytes(bytes, source.mediaType)};
    case ViewerProjectExportMode::individualPdfs:
        return {renderer.renderPdf(png, item.capture, false), {}};
    case ViewerProjectExportMode::annotatedJpgs:
    case ViewerProjectExportMode::annotatedPngs:
        break;
    }
    return {std::move(png), {}};
}

// The decoded bytes an item holds while it is drawn, at the size it is drawn at: the photo, the
// composed picture and the encoder's copy; a JPEG drawn on the photo at its own size holds the
// picture alone, counted twice for the source and encoded bytes beside it.
qint64 memoryCost(const ViewerProjectExportItem &item, ViewerProjectExportMode mode)
{
    const ZorvelCapture &capture = item.capture;
    const int limit = isReportMode(mode) ? kReportLongEdge : ZorvelViewerExportService::defaultMaxOutputDimension;
    const std::optional<QSize> scaled = viewerExportDecodeSize(capture.imageWidth, capture.imageHeight, limit);
    const qint64 pixels = scaled ? qint64(scaled->width()) * scaled->height() : capture.imageWidth * capture.imageHeight;
    return pixels * 4 * (mode == ViewerProjectExportMode::annotatedJpgs && !scaled ? 2 : 3);
}

QString createUniqueOutputDirectory(const QString &targetDirectory, const QString &projectName, const QString &stamp)
{
    if (!QDir().mkpath(targetDirectory))
        throw FileSystemException(QStringLiteral("The chosen folder cannot be created."), targetDirectory, errno);
    const QString base = QStringLiteral("zorvel-export-") + asciiSlug(projectName, kSlugFallback) + u'-' + stamp;
    for (int k = 1; k <= 1000; ++k) {
        const QString candidate
            = QDir(targetDirectory).filePath(k == 1 ? base : base + u'-' + QString::number(k));
        // Created exclusively: an existing folder of that name is never adopted.
        if (::mkdir(QFile::encodeName(candidate).constData(), 0777) == 0)
            return candidate;
        if (errno != EEXIST)
            throw FileSystemException(QStringLiteral("The output folder cannot be created."), candidate, errno);
    }
    throw FileSystemException(QStringLiteral("Mape za izvoz ni bilo mogoče ustvariti."), QString());
}

// Exported files are the user's to hand on: they get the umask's mode, as any program's exports.
void writeExportFile(const QString &path, const QByteArray &bytes)
{
    if (const std::optional<FileWriteFailure> failure
        = writeFileAtomically(path, bytes, AtomicFileAccess::byUmask))
        throw FileSystemException(failure->message, failure->path,
            failure->osErrorCode != 0 ? std::optional<int>(failure->osErrorCode) : std::nullopt);
}

// The pages of a report in assembly, told as progress after the last photo.
ReportPageProgress reportProgress(
    const std::function<void(const ViewerProjectExportProgress &)> &onProgress, qsizetype total, const QString &title)
{
    if (!onProgress)
        return {};
    return [onProgress, total = int(total), title](int page, int pageCount) {
        ViewerProjectExportProgress progress { total, total, QString() };
        progress.reportPage = page;
        progress.reportPageCount = pageCount;
        progress.reportTitle = title;
        onProgress(progress);
    };
}

struct ReportGroup
{
    QString title;
    QList<RenderedReportPhoto> photos;
};

// The kept photos by folder ("__root__" without one), titled by the folder's name or the project's,
// ordered by lower-cased title; photos keep item order within a group.
QList<ReportGroup> folderGroups(const ViewerProjectPackage &package, const QList<RenderedReportPhoto> &photos)
{
    QStringList keys;
    QList<ReportGroup> groups;
    for (const RenderedReportPhoto &photo : photos) {
        const QString key = photo.item.capture.folderId.value_or(QStringLiteral("__root__"));
        qsizetype at = keys.indexOf(key);
        if (at < 0) {
            const ZorvelFolder *folder = packageFolderFor(package, key);
            keys.append(key);
            groups.append({folder ? folder->name : package.project.name, {}});
            at = groups.size() - 1;
        }
        groups[at].photos.append(photo);
    }
    std::stable_sort(groups.begin(), groups.end(),
        [](const ReportGroup &a, const ReportGroup &b) { return slovenianCompare(a.title, b.title) < 0; });
    return groups;
}

struct InFlight
{
    qsizetype index;
    qint64 cost;
    QCoro::Task<PreparedItem> task;
};

} // namespace

QString projectExportFileName(int position, const QString &photoName, const QString &extension)
{
    const QString number = position < 1000 ? QString::number(position).rightJustified(3, u'0') : QString::number(position);
    const qsizetype room = kMaxFileNameBytes - number.size() - 1 - extension.size() - 1;
    return number + u'-' + slugWithin(photoName, room) + u'.' + extension;
}

QString projectExportDistinctName(const QString &name, const QStringList &taken)
{
    QString candidate = name + QStringLiteral(".pdf");
    for (int k = 2; taken.contains(candidate); ++k)
        candidate = name + u'-' + QString::number(k) + QStringLiteral(".pdf");
    return candidate;
}

ViewerProjectExportService::ViewerProjectExportService(Clock clock, int maxItemsInFlight, qint64 memoryBudget)
    : m_clock(std::move(clock))
    , m_maxItemsInFlight(maxItemsInFlight > 0 ? maxItemsInFlight : std::max(1, QThread::idealThreadCount()))
    , m_memoryBudget(memoryBudget)
{
}

QCoro::Task<ViewerProjectExportResult> ViewerProjectExportService::exportItems(QString targetDirectory,
    QList<ViewerProjectExportItem> items, ViewerProjectExportMode mode,
    std::function<void(const ViewerProjectExportProgress &)> onProgress,
    std::shared_ptr<const ViewerProjectPackage> package, bool showMeasurementUnits,
    CancellationToken cancellation) const
{
    if (items.isEmpty())
        throw FormatException(QStringLiteral("Za izvoz izberi vsaj eno fotografijo."));
    const QDateTime now = m_clock ? m_clock() : QDateTime::currentDateTime();
    const QString stamp = exportTimestamp(now);
    const QString directory = createUniqueOutputDirectory(targetDirectory, package->project.name, stamp);

    ViewerProjectExportResult result{directory, {}, mode};
    const qsizetype total = items.size();
    const ZorvelViewerExportService renderer = m_renderer;
    std::deque<InFlight> inFlight;
    const auto pictures = std::make_shared<PicturePool>(m_maxItemsInFlight);
    qsizetype next = 0;
    qint64 held = 0;
    // Starts items in order while there is a free slot and their photos fit the budget (one always runs).
    const auto startMore = [&] {
        while (next < total && qsizetype(inFlight.size()) < m_maxItemsInFlight) {
            const qint64 cost = memoryCost(items[next], mode);
            if (!inFlight.empty() && held + cost > m_memoryBudget)
                break;
            auto task = runOnWorker(viewerWorkerPool(),
                [renderer, item = items[next], mode, showMeasurementUnits, pictures] {
                    return prepareItem(renderer, item, mode, showMeasurementUnits, *pictures);
                });
            inFlight.push_back({next, cost, std::move(task)});
            held += cost;
            ++next;
        }
    };

    std::exception_ptr failure;
    // The file being written: written while the next items are awaited, one after another in item order.
    std::optional<QCoro::Task<>> writing;
    QString writingPath;
    // A report's photos wait on disk until their pages are drawn, not in memory.
    std::shared_ptr<OwnedTemporaryFolder> spill;
    try {
        QList<RenderedReportPhoto> kept;
        if (isReportMode(mode)) {
            auto creating = runOnWorker(viewerWorkerPool(), [] {
                return std::shared_ptr<OwnedTemporaryFolder>(OwnedTemporaryFolder::create(kReportSpillPrefix));
            });
            spill = co_await creating;
        }
        startMore();
        while (!inFlight.empty()) {
            InFlight current = std::move(inFlight.front());
            inFlight.pop_front();
            std::optional<PreparedItem> prepared;
            std::exception_ptr renderFailure;
            try {
                prepared.emplace(co_await current.task);
            } catch (...) {
                renderFailure = std::current_exception();
            }
            held -= current.cost;
            cancellation.throwIfCancelled();
            startMore();
            // The earlier item's file is complete before this item goes on (and its failure comes first).
            if (writing) {
                co_await *writing;
                writing.reset();
                if (!writingPath.isEmpty())
                    result.files.append(writingPath);
            }
            if (renderFailure)
                std::rethrow_exception(renderFailure);

            const ViewerProjectExportItem &item = items[current.index];
            if (onProgress)
                onProgress({int(current.index + 1), int(total), item.capture.displayPhotoName()});
            const bool trim = (current.index + 1) % kFilesPerTrim == 0 || current.index + 1 == total;
            if (isReportMode(mode)) {
                const QString pngFile = spill->directory() + u'/' + QString::number(current.index) + QStringLiteral(".png");
                kept.append({item, QByteArray(), std::move(prepared->metadata), pngFile});
                writing.emplace(runOnWorker(viewerWorkerPool(), [pngFile, bytes = std::move(prepared->bytes), trim]() mutable {
                    if (const std::optional<FileWriteFailure> failure = writeNewFile(pngFile, bytes))
                        throw FileSystemException(failure->message, failure->path,
                            failure->osErrorCode != 0 ? std::optional<int>(failure->osErrorCode) : std::nullopt);
                    bytes = QByteArray();
                    if (trim)
                        viewerReturnFreedMemory();
                }));
                writingPath.clear();
                continue;
            }
            const QString extension = mode == ViewerProjectExportMode::annotatedJpgs ? QStringLiteral("jpg")
                : mode == ViewerProjectExportMode::individualPdfs                  ? QStringLiteral("pdf")
                                                                                   : QStringLiteral("png");
            const QString path = QDir(directory).filePath(
                projectExportFileName(int(current.index + 1), item.capture.displayPhotoName(), extension));
            // Sources and encoded files are freed in many sizes on many threads; the freed pages go back
            // now and then so a long export does not grow with the number of photos (not after every
            // file: each page given back faults again when the next items use it).
            writing.emplace(runOnWorker(viewerWorkerPool(), [path, bytes = std::move(prepared->bytes), trim]() mutable {
                writeExportFile(path, bytes);
                bytes = QByteArray();
                if (trim)
                    viewerReturnFreedMemory();
            }));
            writingPath = path;
        }
        if (writing) {
            co_await *writing;
            writing.reset();
            if (!writingPath.isEmpty())
                result.files.append(writingPath);
        }

        if (mode == ViewerProjectExportMode::projectReport) {
            const QString path = QDir(directory).filePath(QStringLiteral("zorvel-report-")
                + asciiSlug(package->project.name, kSlugFallback) + u'-' + stamp + QStringLiteral(".pdf"));
            auto writing = renderProjectReport(Timestamp::fromDateTime(now), package, std::move(kept),
                showMeasurementUnits, std::nullopt, path, reportProgress(onProgress, total, package->project.name),
                cancellation);
            co_await writing;
            result.files.append(path);
        } else if (mode == ViewerProjectExportMode::folderReports) {
            const QList<ReportGroup> groups = folderGroups(*package, kept);
            kept.clear();
            QStringList names;
            for (const ReportGroup &group : groups) {
                // Groups whose titles give the same slug get "-2", "-3" … so no report replaces another.
                const QString name = projectExportDistinctName(
                    slugWithin(group.title, 200) + QStringLiteral("-meritve-") + stamp, names);
                names.append(name);
                const QString path = QDir(directory).filePath(name);
                auto writing = renderProjectReport(Timestamp::fromDateTime(now), package, group.photos,
                    showMeasurementUnits, group.title, path, reportProgress(onProgress, total, group.title), cancellation);
                co_await writing;
                result.files.append(path);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        // The file being written and the renders still running finish first; their results are dropped.
        if (writing) {
            try {
                co_await *writing;
            } catch (...) {
            }
            writing.reset();
        }
        for (InFlight &running : inFlight) {
            try {
                co_await running.task;
            } catch (...) {
            }
        }
        inFlight.clear();
        auto removing = runOnWorker(viewerWorkerPool(), [directory] { QDir(directory).removeRecursively(); });
        co_await removing;
        if (spill) {
            auto releasing = spill->release();
            co_await releasing;
        }
        std::rethrow_exception(failure);
    }
    if (spill) {
        auto releasing = spill->release();
        co_await releasing;
    }
    co_return result;
}
