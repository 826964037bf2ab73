/*
 * Checks a corrected photo against the open package, writes it to disk and builds the capture
 * record that refers to it. prepare() does the checks, hands storePhoto to a worker and, once that
 * has finished, assembles the result from the stored path and digest. readPngHeaderSize supplies
 * the size that the caller's width and height must match.
 */
#include "perspective/viewer_photo_edit_service.h"

#include "contract/file_system_exception.h"
#include "contract/model_errors.h"
#include "contract/private_folder.h"
#include "src/package/run_on_worker.h"
#include "src/package/sha256_digest.h"

#include <QFile>
#include <QSaveFile>
#include <QSize>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <unistd.h>

namespace {

const QByteArray kPngSignature("\x89PNG\r\n\x1a\n", 8);

struct StoredPhoto
{
    QString path;
    QString sha256;
};

// The file name is the digest of the content, so storing the same bytes again leads to the same
// path. Leaving by an exception before commit() discards the temporary file and never touches the
// final name.
StoredPhoto storePhoto(const QString &extractionDirectory, const QByteArray &pngBytes)
{
    const QString sha256 = Sha256Digest::ofBytes(pngBytes);
    const QString folder = extractionDirectory + QStringLiteral("/viewer-edits");
    if (const int error = ensurePrivateFolder(QFile::encodeName(folder)))
        throw FileSystemException(QStringLiteral("The folder for corrected photos cannot be made."), folder, error);
    const QString path = folder + QLatin1Char('/') + sha256 + QStringLiteral(".png");
    QSaveFile file(path);
    const auto fail = [&](const char *what) {
        // Read before any string is built, since that work could change errno. Zero means no
        // system error is known and is passed on as none.
        const int error = errno;
        throw FileSystemException(
            QString::fromLatin1(what) + file.errorString(), path, error ? std::optional<int>(error) : std::nullopt);
    };
    // Cleared so that fail() cannot report an error left over from an earlier call.
    errno = 0;
    if (!file.open(QIODevice::WriteOnly))
        fail("The corrected photo cannot be created: ");
    // flush() hands Qt's buffer to the system; fsync below can only force out what has arrived
    // there.
    if (file.write(pngBytes) != pngBytes.size() || !file.flush())
        fail("The corrected photo cannot be written: ");
    // Comes before commit() so that the final name does not appear ahead of its data.
    if (::fsync(file.handle()) != 0)
        fail("The corrected photo cannot be flushed: ");
    if (!file.commit())
        fail("The corrected photo cannot be stored: ");
    return { path, sha256 };
}

} // namespace

std::optional<QSize> readPngHeaderSize(const QByteArray &bytes)
{
    // The height field ends at byte 24, so this length check covers every read below.
    if (bytes.size() < 24 || !bytes.startsWith(kPngSignature) || bytes.mid(12, 4) != "IHDR")
        return std::nullopt;
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const quint32 width = qFromBigEndian<quint32>(data + 16);
    const quint32 height = qFromBigEndian<quint32>(data + 20);
    // Keeps the casts to int from overflowing.
    if (width > quint32(std::numeric_limits<int>::max()) || height > quint32(std::numeric_limits<int>::max()))
        return std::nullopt;
    return QSize(int(width), int(height));
}

// Parameters are taken by value because the coroutine outlives the call: they stay in its frame
// across the co_await, and so does the string that captureId refers to.
QCoro::Task<ViewerPhotoEdit> ViewerPhotoEditService::prepare(std::shared_ptr<const ViewerProjectPackage> package,
    ViewerCapture capture, PhotoPerspectiveCorrection correction, MeasurementDocument document, QByteArray pngBytes,
    int width, int height) const
{
    document.validate();
    correction.validate();
    const QString &captureId = capture.capture.id;
    // The null test comes first, as the search dereferences the package.
    const bool belongs = package && document.captureId == captureId
        && std::any_of(package->captures.cbegin(), package->captures.cend(),
            [&](const ViewerCapture &known) { return known.capture.id == captureId; });
    if (!belongs)
        throw FormatException(QStringLiteral("Popravek ne pripada odprtemu projektu."));
    const std::optional<QSize> header = readPngHeaderSize(pngBytes);
    if (!header || width < 1 || height < 1 || header->width() != width || header->height() != height)
        throw FormatException(QStringLiteral("Dimenzije popravljene fotografije niso veljavne."));

    // The worker gets its own folder string and a byte array that shares its data, so pngBytes
    // stays available for the result.
    auto storing
        = runOnWorker([folder = package->extractionDirectory, pngBytes] { return storePhoto(folder, pngBytes); });
    const StoredPhoto stored = co_await storing;

    // The record names the image by its place in the package, while sourcePath below points to the
    // file just written.
    ZorvelCapture record = capture.capture.copyWith({
        .clearSourceImageAssetName = true,
        .document = std::move(document),
        .imageAssetName = QStringLiteral("captures/") + captureId + QStringLiteral("/source.png"),
        .imageHeight = height,
        .imageWidth = width,
        .perspectiveCorrection = correction,
        .updatedAt = Timestamp::now(),
    });
    // Taken before pngBytes is moved into the result.
    const qint64 byteLength = pngBytes.size();
    co_return ViewerPhotoEdit {
        .capture = ViewerCapture { .capture = std::move(record),
            .sourcePath = stored.path,
            .mediaType = QStringLiteral("image/png"),
            .byteLength = byteLength,
            .sha256 = stored.sha256 },
        .pngBytes = std::move(pngBytes),
    };
}
