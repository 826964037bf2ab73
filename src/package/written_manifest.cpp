/*
 * Builds the manifest as ordered JSON from the model objects. A caller first makes one entry per
 * capture with writtenCaptureEntry, collects them in an array and hands that to writtenManifest,
 * which places it unchanged beside the project, folders and spaces. Nothing is validated or
 * written to disk here.
 */
#include "src/package/written_manifest.h"

#include "contract/viewer_build_info.h"
#include "src/package/zorvel_package_format.h"

namespace zorvel_package {

namespace {

using Json = nlohmann::ordered_json;

std::string utf8(const QString &text)
{
    // toStdString() converts to UTF-8, the encoding the JSON library expects in its strings.
    return text.toStdString();
}

} // namespace

Json writtenCaptureEntry(const ZorvelCapture &capture, const QString &sourcePath, const QString &mediaType,
    qint64 byteLength, const QString &sha256)
{
    // ordered_json keeps insertion order, so the order of these lines is the order in the file.
    // Missing folder, space and level ids are written as null, so their keys are present in each
    // entry.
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
    // Unlike the ids above, a missing correction or location leaves its key out altogether. Both
    // are added before the document to keep their place in the key order.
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

Json writtenManifest(const ZorvelProject &project, const QList<ZorvelFolder> &folders, const QList<ZorvelSpace> &spaces,
    const Json &captures, Timestamp writtenAt)
{
    Json capabilities = Json::array();
    for (const std::string_view name : kWrittenCapabilities)
        capabilities.push_back(name);
    // Starting from an explicit array matters for empty input: a default Json is null, so a
    // project without folders would get null instead of [].
    Json folderList = Json::array();
    for (const ZorvelFolder &folder : folders)
        folderList.push_back(folder.toJson());
    Json spaceList = Json::array();
    for (const ZorvelSpace &space : spaces)
        spaceList.push_back(space.toJson());
    // The one writtenAt value goes into both exportedAt and the project's updatedAt, so the two
    // agree. The change is made on a copy; the caller's project keeps its own time.
    return Json {
        { "format", kFormatId },
        { "schemaVersion", kSchemaVersion },
        { "exportedAt", utf8(writtenAt.toIso8601Utc()) },
        { "generator", Json { { "product", kGeneratorProduct }, { "version", viewer_build_info::kVersion } } },
        { "scope", Json { { "type", kScopeType }, { "sourceId", nullptr }, { "label", utf8(project.name) } } },
        { "documentContract",
            Json { { "measurementDocumentSchema", kMeasurementDocumentSchema }, { "capabilities", capabilities } } },
        { "integrity", Json { { "algorithm", kIntegrityAlgorithm }, { "scope", kIntegrityScope } } },
        { "project", project.copyWith({ .updatedAt = writtenAt }).toJson() },
        { "folders", folderList },
        { "spaces", spaceList },
        { "captures", captures },
    };
}

} // namespace zorvel_package
