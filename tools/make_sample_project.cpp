// Writes the sample project "Stanovanje Trnovo" that the viewer opens when started without
// arguments: two floor levels, their floor plans and six room photos, all drawn here, with
// sketches that use layers, measured and pending lines, laser values, areas, markers, photo
// links and notes. The output is the same on every run.
//
//   zorvel-make-sample [output.zorvel]    (default: samples/sample-project.zorvel)

#include "contract/viewer_build_info.h"
#include "contract/zorvel_folder.h"
#include "contract/zorvel_project.h"
#include "contract/zorvel_space.h"
#include "resources/bundled_fonts.h"
#include "src/package/zorvel_package_format.h"
#include "tools/sample_content.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageWriter>

#include <zip.h>

#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;

std::string utf8(const QString &text)
{
    return text.toStdString();
}

QByteArray encode(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    // Quality and optimised writing are set for JPEG alone; PNG is lossless and keeps the writer's
    // defaults.
    if (qstrcmp(format, "jpg") == 0) {
        writer.setQuality(85);
        writer.setOptimizedWrite(true);
    }
    if (!writer.write(image))
        throw std::runtime_error("cannot encode " + writer.errorString().toStdString());
    return bytes;
}

// One file of the package. Its bytes must stay alive and unchanged until the archive is closed,
// because writeZip hands over the pointer and not a copy.
struct PackageEntry
{
    QString name;
    QByteArray bytes;
};

// The bytes must be exactly those stored under the path, since their length and SHA-256 go into
// the manifest.
Json captureEntry(const CaptureSpec &capture, const QString &path, const QByteArray &bytes)
{
    // An ordered JSON object keeps its keys in insertion order, so the order written here is the
    // order in the manifest.
    Json entry {
        { "id", utf8(capture.id) },
        { "projectId", utf8(kProjectId) },
        { "folderId", utf8(capture.folderId) },
        { "spaceId", utf8(capture.spaceId) },
        { "floorLevelId", utf8(capture.floorLevelId) },
        { "roomName", utf8(capture.roomName) },
        { "photoName", utf8(capture.photoName) },
        { "sortOrder", capture.sortOrder },
        { "kind", enumNameView(capture.kind) },
        { "createdAt", utf8(capture.createdAt.toIso8601Utc()) },
        { "updatedAt", utf8(capture.document.updatedAt.toIso8601Utc()) },
        { "imageWidth", capture.image.width() },
        { "imageHeight", capture.image.height() },
    };
    // The key is left out altogether when the capture has no location, rather than written as
    // null.
    if (capture.location)
        entry["location"] = capture.location->toJson();
    entry["document"] = capture.document.toJson();
    const QString extension = zorvel_package::pathExtension(path);
    entry["source"] = Json {
        { "path", utf8(path) },
        { "originalFileName", utf8(capture.originalFileName) },
        { "mediaType", utf8(zorvel_package::mediaTypeForExtension(extension).value()) },
        { "byteLength", bytes.size() },
        { "sha256", QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString() },
    };
    return entry;
}

// Writes the entries in list order, all with the same time, and throws on failure after letting go
// of the archive.
void writeZip(const QString &path, const QList<PackageEntry> &entries, Timestamp modifiedAt)
{
    // ZIP_EXCL makes opening fail when the file exists, so an earlier output has to go first.
    QFile::remove(path);
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_EXCL, &error);
    if (!archive)
        throw std::runtime_error("cannot create " + path.toStdString());
    // Whole seconds are what libzip takes, so the microseconds are divided by a million and the
    // fraction is dropped.
    const time_t mtime = time_t(modifiedAt.microsecondsSinceEpoch() / 1'000'000);
    for (const PackageEntry &entry : entries) {
        // The last argument, 0, leaves ownership of the buffer with the entry. libzip reads it
        // only when the archive is closed.
        zip_source_t *source = zip_source_buffer(archive, entry.bytes.constData(), zip_uint64_t(entry.bytes.size()), 0);
        const zip_int64_t index
            = source ? zip_file_add(archive, entry.name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8) : -1;
        // A successful add passes the source to the archive. After a failed one it still belongs
        // to this function and must be freed here, and only here.
        if (index < 0) {
            if (source)
                zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error("cannot add " + entry.name.toStdString());
        }
        // Without this the entry would carry the time of the run, and two runs would give
        // different files.
        zip_file_set_mtime(archive, zip_uint64_t(index), mtime, 0);
        zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 9);
        // For Unix the upper 16 bits hold the file mode: 0100644 is a regular file that its owner
        // may write and others may read.
        zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, zip_uint32_t(0100644) << 16);
    }
    // Compression and writing happen here, so most disk errors appear at this point. A failed
    // close leaves the archive open: the message is copied first, because discarding frees the
    // archive that holds it.
    if (zip_close(archive) != 0) {
        const std::string message = zip_strerror(archive);
        zip_discard(archive);
        throw std::runtime_error("cannot write " + path.toStdString() + ": " + message);
    }
}

// Builds the captures, then the records around them, encodes the images, and puts everything into
// a manifest that is written as the first entry of the package.
void writeSampleProject(const QString &outputPath)
{
    const Timestamp created = sampleTime("2025-03-04T08:15:30.000Z");
    // A fixed time in place of the clock. It serves as the project's update time, the export time
    // and the time of each entry.
    const Timestamp written = sampleTime("2025-03-06T16:42:10.000Z");

    // The photos are made before the list because the two floor plans take them as arguments.
    const CaptureSpec living = livingRoomWindow(sampleTime("2025-03-04T08:31:12.000Z"));
    const CaptureSpec livingDoor = livingRoomDoor(sampleTime("2025-03-04T08:33:47.000Z"));
    const CaptureSpec kitchenPhoto = kitchen(sampleTime("2025-03-04T08:40:05.000Z"));
    const CaptureSpec bath = bathroom(sampleTime("2025-03-04T09:02:18.000Z"));
    const CaptureSpec bedWindow = bedroomWindow(sampleTime("2025-03-04T09:10:40.000Z"));
    const CaptureSpec bedWardrobe = bedroomWardrobe(sampleTime("2025-03-04T09:13:02.000Z"));
    // This order carries over to the manifest's captures and to the image entries in the archive.
    const QList<CaptureSpec> captures {
        groundPlan(sampleTime("2025-03-05T10:20:00.000Z"), living, livingDoor, kitchenPhoto),
        upperPlan(sampleTime("2025-03-05T10:26:00.000Z"), bath, bedWindow, bedWardrobe),
        living,
        livingDoor,
        kitchenPhoto,
        bath,
        bedWindow,
        bedWardrobe,
    };

    const ZorvelProject project {
        .id = kProjectId,
        .name = QStringLiteral("Stanovanje Trnovo"),
        .createdAt = created,
        .updatedAt = written,
        .address = QStringLiteral("Trnovski pristan 14, 1000 Ljubljana"),
        .clientName = QStringLiteral("Maja Kovač"),
        .notes = QStringLiteral("Izmera dvoetažnega stanovanja pred prenovo kuhinje in kopalnice."),
        .tags = { QStringLiteral("prenova"), QStringLiteral("izmera") },
        .floorLevels
        = { { kGroundLevelId, QStringLiteral("Pritličje"), 0 }, { kUpperLevelId, QStringLiteral("Nadstropje"), 1 } },
        .isFavorite = true,
    };
    // The root folder has no parent and carries the root flag; the two floors hang below it with
    // sort orders 0 and 1.
    const QList<ZorvelFolder> folders {
        { kRootFolderId, kProjectId, QStringLiteral("Stanovanje Trnovo"), std::nullopt, true, 0, created, created },
        { kGroundFolderId, kProjectId, QStringLiteral("Pritličje"), kRootFolderId, false, 0, created, created },
        { kUpperFolderId, kProjectId, QStringLiteral("Nadstropje"), kRootFolderId, false, 1, created, created },
    };
    // Fills in what the spaces have in common: the project and the creation time, which is also
    // used as the update time.
    const auto space = [&](const QString &id, const QString &folderId, const QString &name, const QString &notes,
                           QStringList tags, qint64 sortOrder) {
        return ZorvelSpace { id, kProjectId, folderId, name, notes, std::move(tags), sortOrder, created, created };
    };
    // Sort orders count within a folder and not over the whole list: the living room is 0 and the
    // kitchen 1 on the ground floor, and the bathroom starts again at 0 upstairs.
    const QList<ZorvelSpace> spaces {
        space(kPlansSpaceId, kRootFolderId, QStringLiteral("Tlorisi"), QStringLiteral("Tlorisa obeh etaž."), {}, 0),
        space(kLivingSpaceId, kGroundFolderId, QStringLiteral("Dnevna soba"), {}, { QStringLiteral("parket") }, 0),
        space(kKitchenSpaceId, kGroundFolderId, QStringLiteral("Kuhinja"), QStringLiteral("Nova kuhinja po meri."),
            { QStringLiteral("prenova") }, 1),
        space(kBathroomSpaceId, kUpperFolderId, QStringLiteral("Kopalnica"), {},
            { QStringLiteral("prenova"), QStringLiteral("vodovod") }, 0),
        space(kBedroomSpaceId, kUpperFolderId, QStringLiteral("Spalnica"), {}, {}, 1),
    };

    // Made an array explicitly, since a default JSON value is null and an empty list would then be
    // written as null instead of [].
    Json folderJson = Json::array();
    for (const ZorvelFolder &folder : folders) {
        folder.validate();
        folderJson.push_back(folder.toJson());
    }
    Json spaceJson = Json::array();
    for (const ZorvelSpace &s : spaces) {
        s.validate();
        spaceJson.push_back(s.toJson());
    }

    QList<PackageEntry> images;
    Json captureJson = Json::array();
    for (const CaptureSpec &capture : captures) {
        const bool isPhoto = capture.kind == ZorvelCaptureKind::photo;
        // The extension in the path and the format given to the encoder below must agree, because
        // the media type in the manifest is derived from the path.
        const QString path = zorvel_package::captureSourcePath(capture.id, isPhoto ? u"jpg" : u"png");
        // Encoded once, and the same bytes go to the manifest entry and to the archive, so the
        // checksum matches what is stored.
        const QByteArray bytes = encode(capture.image, isPhoto ? "jpg" : "png");
        captureJson.push_back(captureEntry(capture, path, bytes));
        images.append({ path, bytes });
    }

    Json capabilities = Json::array();
    for (std::string_view capability : zorvel_package::kWrittenCapabilities)
        capabilities.push_back(capability);
    const Json manifest {
        { "format", zorvel_package::kFormatId },
        { "schemaVersion", zorvel_package::kSchemaVersion },
        { "exportedAt", utf8(written.toIso8601Utc()) },
        { "generator",
            Json { { "product", zorvel_package::kGeneratorProduct }, { "version", viewer_build_info::kVersion } } },
        { "scope",
            Json { { "type", zorvel_package::kScopeType }, { "sourceId", nullptr }, { "label", utf8(project.name) } } },
        { "documentContract",
            Json { { "measurementDocumentSchema", zorvel_package::kMeasurementDocumentSchema },
                { "capabilities", capabilities } } },
        { "integrity",
            Json {
                { "algorithm", zorvel_package::kIntegrityAlgorithm }, { "scope", zorvel_package::kIntegrityScope } } },
        { "project", project.toJson() },
        { "folders", folderJson },
        { "spaces", spaceJson },
        { "captures", captureJson },
    };

    // The manifest can be encoded only now, when the length and checksum of each image are known,
    // yet it goes in front of the images.
    QList<PackageEntry> entries { { QString::fromLatin1(zorvel_package::kManifestEntryName),
        zorvel_package::encodeManifest(manifest) } };
    entries += images;
    writeZip(outputPath, entries, written);
}

} // namespace

int main(int argc, char **argv)
{
    // Entry times are stored as local DOS times: pin the zone so that every run writes the same bytes.
    qputenv("TZ", "UTC");
    // Makes the C library take up the changed variable before any time is converted.
    tzset();
    // Lets the tool draw without a display; a platform chosen by the caller is kept. It must be
    // set before the application object is created, which is when Qt reads it.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The images contain text, so a missing font would change the pixels. The run stops before
    // anything is written.
    if (!registerBundledFonts()) {
        std::fprintf(stderr, "The bundled fonts did not all load.\n");
        return 1;
    }
    const QStringList arguments = app.arguments();
    const QString output = arguments.size() > 1 ? arguments.at(1) : QStringLiteral("samples/sample-project.zorvel");
    try {
        // A relative path, the default included, is resolved against the working directory.
        const QFileInfo info(output);
        QDir().mkpath(info.absolutePath());
        writeSampleProject(info.absoluteFilePath());
        std::printf(
            "Wrote %s (%lld bytes)\n", qPrintable(info.absoluteFilePath()), QFileInfo(info.absoluteFilePath()).size());
    } catch (const std::exception &error) {
        // Failures thrown while encoding or writing end up here as one line on stderr and exit
        // status 1.
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
