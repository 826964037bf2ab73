#include "cloud/viewer_cloud_package_writing.h"

#include "contract/model_errors.h"
#include "contract/viewer_build_info.h"
#include "src/package/sha256_digest.h"
#include "src/package/zorvel_package_format.h"

#include <QFile>
#include <QFileInfo>

#include <openssl/rand.h>

#include <array>

namespace viewer_cloud_package {

namespace {

using Json = nlohmann::ordered_json;
namespace format = zorvel_package;

constexpr qint64 kBlockBytes = 1 << 20;

std::string utf8(const QString &text)
{
    return text.toStdString();
}

} // namespace

QString uuidV4()
{
    std::array<unsigned char, 16> bytes {};
    if (RAND_bytes(bytes.data(), int(bytes.size())) != 1)
        throw StateError(QStringLiteral("The secure random generator failed."));
    bytes[6] = (bytes[6] & 0x0F) | 0x40;
    bytes[8] = (bytes[8] & 0x3F) | 0x80;
    const QByteArray hex = QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size())).toHex();
    return QString::fromLatin1(hex.mid(0, 8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) + '-'
        + hex.mid(20, 12));
}

Json captureManifestJson(qint64 byteLength, const ZorvelCapture &capture, const QString &mediaType,
    const QString &sha256, const QString &sourcePath)
{
    Json entry {
        { "id", utf8(capture.id) },
        { "projectId", utf8(capture.projectId) },
        { "folderId", capture.folderId ? Json(utf8(*capture.folderId)) : Json(nullptr) },
        { "spaceId", capture.spaceId ? Json(utf8(*capture.spaceId)) : Json(nullptr) },
        { "floorLevelId", capture.floorLevelId ? Json(utf8(*capture.floorLevelId)) : Json(nullptr) },
        { "roomName", utf8(capture.roomName) },
        { "photoName", utf8(capture.displayPhotoName()) },
        { "sortOrder", capture.sortOrder },
        { "kind", enumNameView(capture.kind) },
        { "createdAt", utf8(capture.createdAt.toIso8601Utc()) },
        { "updatedAt", utf8(capture.updatedAt.toIso8601Utc()) },
        { "imageWidth", capture.imageWidth },
        { "imageHeight", capture.imageHeight },
    };
    if (capture.perspectiveCorrection)
        entry["perspectiveCorrection"] = capture.perspectiveCorrection->toJson();
    if (capture.location)
        entry["location"] = capture.location->toJson();
    entry["document"] = capture.document.toJson();
    entry["source"] = Json {
        { "path", utf8(sourcePath) },
        { "originalFileName", utf8(capture.originalFileName) },
        { "mediaType", utf8(mediaType) },
        { "byteLength", byteLength },
        { "sha256", utf8(sha256) },
    };
    return entry;
}

QByteArray packageManifest(const ZorvelProject &project, const QList<ZorvelFolder> &folders,
    const QList<ZorvelSpace> &spaces, const Json &captures, Timestamp now)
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
    const Json manifest {
        { "format", format::kFormatId },
        { "schemaVersion", format::kSchemaVersion },
        { "exportedAt", utf8(now.toIso8601Utc()) },
        { "generator", Json { { "product", format::kGeneratorProduct }, { "version", viewer_build_info::kVersion } } },
        { "scope", Json { { "type", format::kScopeType }, { "sourceId", nullptr }, { "label", utf8(project.name) } } },
        { "documentContract",
            Json { { "measurementDocumentSchema", format::kMeasurementDocumentSchema },
                { "capabilities", capabilities } } },
        { "integrity", Json { { "algorithm", format::kIntegrityAlgorithm }, { "scope", format::kIntegrityScope } } },
        { "project", project.copyWith({ .updatedAt = now }).toJson() },
        { "folders", folderList },
        { "spaces", spaceList },
        { "captures", captures },
    };
    return format::encodeManifest(manifest);
}

std::optional<FileFacts> measureFile(const QString &path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    Sha256Digest digest;
    FileFacts facts;
    QByteArray buffer(kBlockBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(buffer.data(), buffer.size());
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        digest.update(buffer.constData(), std::size_t(got));
        facts.length += got;
    }
    facts.sha256 = digest.finishHex();
    return facts;
}

void requireReadableSize(qint64 packageBytes, qint64 manifestBytes)
{
    if (packageBytes > format::kMaxPackageBytes || manifestBytes > format::kMaxManifestBytes)
        throw FormatException(QStringLiteral("Projekt presega omejitve zapisa .zorvel, zato ga ni mogoče shraniti."));
}

} // namespace viewer_cloud_package
