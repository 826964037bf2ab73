/*
 * Supplies what a cloud package builder needs around the archive itself: random ids, manifest
 * entries, the manifest text and a last size check. The manifest functions only forward to the
 * package format's own writers, so key order and encoding are decided there.
 */
#include "cloud/viewer_cloud_package_writing.h"

#include "contract/model_errors.h"
#include "src/package/sha256_digest.h"
#include "src/package/written_manifest.h"
#include "src/package/zorvel_package_format.h"

#include <QFile>
#include <QFileInfo>

#include <openssl/rand.h>

#include <array>

namespace viewer_cloud_package {

namespace {

using Json = nlohmann::ordered_json;
namespace format = zorvel_package;


} // namespace

QString uuidV4()
{
    std::array<unsigned char, 16> bytes {};
    if (RAND_bytes(bytes.data(), int(bytes.size())) != 1)
        throw StateError(QStringLiteral("The secure random generator failed."));
    // The top four bits of byte 6 become 0100 (version 4) and the top two of byte 8 become 10 (the
    // variant): 0xAB turns into 0x4B in byte 6, 0xFF into 0xBF in byte 8.
    bytes[6] = (bytes[6] & 0x0F) | 0x40;
    bytes[8] = (bytes[8] & 0x3F) | 0x80;
    const QByteArray hex = QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size())).toHex();
    return QString::fromLatin1(
        hex.mid(0, 8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) + '-' + hex.mid(20, 12));
}

Json captureManifestJson(qint64 byteLength, const ZorvelCapture &capture, const QString &mediaType,
    const QString &sha256, const QString &sourcePath)
{
    return format::writtenCaptureEntry(capture, sourcePath, mediaType, byteLength, sha256);
}

QByteArray packageManifest(const ZorvelProject &project, const QList<ZorvelFolder> &folders,
    const QList<ZorvelSpace> &spaces, const Json &captures, Timestamp now)
{
    return format::encodeManifest(format::writtenManifest(project, folders, spaces, captures, now));
}

void requireReadableSize(qint64 packageBytes, qint64 manifestBytes)
{
    // A size equal to its limit still passes.
    if (packageBytes > format::kMaxPackageBytes || manifestBytes > format::kMaxManifestBytes)
        throw FormatException(QStringLiteral("Projekt presega omejitve zapisa .zorvel, zato ga ni mogoče shraniti."));
}

} // namespace viewer_cloud_package
