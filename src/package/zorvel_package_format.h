#pragma once

// The ".zorvel" project package, schema 4: a ZIP holding "manifest.json" and one source image per
// capture. The reader, the edited-revision writer and the cloud package builders all take the
// format's constants, limits and rules from here.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string_view>

namespace zorvel_package {

inline constexpr std::string_view kFormatId = "com.merovan.zorvel.project-package";
inline constexpr int kSchemaVersion = 4;
inline constexpr int kMeasurementDocumentSchema = 7;
inline constexpr std::string_view kManifestEntryName = "manifest.json";
inline constexpr std::string_view kIntegrityAlgorithm = "sha256";
inline constexpr std::string_view kIntegrityScope = "Every file listed by a capture source descriptor";
inline constexpr std::string_view kGeneratorProduct = "Zorvel Viewer";
inline constexpr std::string_view kScopeType = "project";
inline constexpr std::string_view kPackageExtension = ".zorvel";

// Limits.
inline constexpr qint64 kMaxPackageBytes = 1'073'741'824;
inline constexpr int kMaxEntries = 501;
inline constexpr qint64 kMaxEntryBytes = 209'715'200;
inline constexpr qint64 kMaxTotalBytes = 2'147'483'648;
inline constexpr qint64 kMaxManifestBytes = 1'048'576;
inline constexpr int kMaxProjectNameLength = 80;
inline constexpr int kMaxFloorLevels = 40;
inline constexpr int kMaxFloorLevelIdLength = 100;
inline constexpr int kMaxFloorLevelNameLength = 60;
inline constexpr int kMaxFolders = 200;
inline constexpr int kMaxFolderDepth = 4;
inline constexpr int kMaxSpaces = 1000;
inline constexpr int kMaxCaptures = 500;
inline constexpr int kMaxRoomNameLength = 80;
inline constexpr int kMaxPhotoNameLength = 255;
inline constexpr int kMaxOriginalFileNameLength = 255;
inline constexpr int kMaxImageSide = 65535;

// Written in this order; the reader requires the first six of kRequiredCapabilities.
inline constexpr std::array<std::string_view, 13> kWrittenCapabilities{
    "layers",          "layerVisibility",         "layerLocking",          "layerOpacity",
    "customLayerColors", "linkedPolylineNodes",   "measurementAuditHistory", "laserDeviceProvenance",
    "perspectiveCorrection", "markerSymbols",     "photoLinks",            "captureLocation",
    "projectFloorLevels"};
inline constexpr std::array<std::string_view, 6> kRequiredCapabilities{
    "layers", "layerVisibility", "layerLocking", "layerOpacity", "linkedPolylineNodes", "measurementAuditHistory"};

// A relative "/"-separated name: not empty, no leading "/", no "\", ":" or NUL, and no empty,
// "." or ".." segment.
bool isSafeEntryName(QStringView name);

// "^[a-zA-Z0-9._-]+$" and neither "." nor "..".
bool isValidCaptureId(QStringView id);

// True when `path` is "captures/<captureId>/source.<ext>" with 1 to 5 characters of a-z and 0-9.
bool isCaptureSourcePath(QStringView path, QStringView captureId);

// The entry name a capture's source image is stored under.
QString captureSourcePath(QStringView captureId, QStringView extension);

// The text after the last "." of a path, without the dot ("" when there is none).
QString pathExtension(QStringView path);

// Media type of an extension (jpg, jpeg, png, webp, heic, heif; compared exactly), or none.
std::optional<QString> mediaTypeForExtension(QStringView extension);

// 64 lower-case hexadecimal digits.
bool isSha256Hex(QStringView text);

// The manifest's written text: two-space indentation, UTF-8, no line break at the end.
QByteArray encodeManifest(const nlohmann::ordered_json &manifest);

} // namespace zorvel_package
