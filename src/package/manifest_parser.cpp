/*
 * Turns the bytes of a package manifest into checked records and refuses the whole manifest at the
 * first broken rule. decodeManifestBytes yields the JSON object; parseManifest then checks the
 * header and reads project, folders, spaces and captures in that order, since each step checks its
 * references against the earlier ones. Captures share one context that holds the known ids and
 * collects the capture ids, photo paths and declared bytes seen so far. Most refusals are a
 * ViewerPackageException whose failure kind separates a damaged file from an unsupported format,
 * an exceeded limit or an unsafe path.
 */
#include "src/package/manifest_parser.h"

#include "contract/json_reading.h"
#include "contract/model_errors.h"
#include "contract/text_rules.h"
#include "src/package/viewer_package_exception.h"
#include "src/package/zorvel_package_format.h"

#include <QSet>

#include <algorithm>
#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;
namespace format = zorvel_package;

constexpr int kMaxManifestDepth = 64;

[[noreturn]] void failManifest(ViewerPackageFailure failure, const QString &message)
{
    throw ViewerPackageException(failure, message);
}

// Always throws, so the lines after a check may rely on what it tested, such as a pointer not
// being null.
[[noreturn]] void invalid(const QString &message)
{
    failManifest(ViewerPackageFailure::invalidFile, message);
}

QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Null for a missing key and also for a value that is no object; a member written as JSON null
// gives a pointer to that null value instead. The pointer leads into the manifest and lives no
// longer than it.
const Json *member(const Json &object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

bool isNullOrAbsent(const Json *value)
{
    return value == nullptr || value->is_null();
}

// How a wrapped failure reads after a fixed prefix: the failure's own text, but for the
// package's own refusals only their type.
QString describeParseError(const std::exception &error)
{
    // The project object is fetched inside readProject's try block, so a manifest without one
    // reads "Project metadata is invalid: ViewerPackageException".
    if (dynamic_cast<const ViewerPackageException *>(&error))
        return QStringLiteral("ViewerPackageException");
    if (const auto *model = dynamic_cast<const ModelException *>(&error))
        return model->message();
    return QString::fromUtf8(error.what());
}

// The returned reference is the manifest's own value, not a copy. The name only serves the
// message, as in "integrity must be an object."
const Json &requiredMap(const Json *value, const QString &name)
{
    if (value == nullptr || !value->is_object())
        invalid(name + QStringLiteral(" must be an object."));
    return *value;
}

const Json &requiredList(const Json *value, const QString &name)
{
    if (value == nullptr || !value->is_array())
        invalid(name + QStringLiteral(" must be a list."));
    return *value;
}

QString requiredString(const Json *value, const QString &name)
{
    if (value == nullptr || !value->is_string())
        invalid(name + QStringLiteral(" must be a non-empty string."));
    QString result = QString::fromStdString(value->get_ref<const std::string &>());
    // Blank text is refused with the same message as a missing value. Text that passes is returned
    // untrimmed; callers that want it trimmed do so themselves.
    if (isBlankText(result))
        invalid(name + QStringLiteral(" must be a non-empty string."));
    return result;
}

Timestamp requiredDate(const Json *value, const QString &name)
{
    // A missing or blank stamp fails here with the string message; only text that cannot be parsed
    // gets the timestamp message.
    const QString stamp = requiredString(value, name);
    const auto parsed = Timestamp::parseIso8601(stamp);
    if (!parsed)
        invalid(name + QStringLiteral(" must be an ISO-8601 timestamp."));
    return *parsed;
}

// A JSON integer (never a number written with a fraction or exponent) that fits 64 bits.
std::optional<qint64> integerValue(const Json *value)
{
    if (value == nullptr)
        return std::nullopt;
    // nlohmann's is_number_integer() is true for unsigned numbers too, so they are excluded here
    // and range-checked below.
    if (value->is_number_integer() && !value->is_number_unsigned())
        return value->get<qint64>();
    if (value->is_number_unsigned()) {
        const auto unsignedValue = value->get<quint64>();
        // An unsigned value can exceed qint64: 9223372036854775807 passes, 9223372036854775808
        // gives none rather than wrapping to a negative number.
        if (unsignedValue <= quint64(std::numeric_limits<qint64>::max()))
            return qint64(unsignedValue);
    }
    return std::nullopt;
}

qint64 requiredInteger(const Json *value, const QString &name)
{
    const auto integer = integerValue(value);
    if (!integer)
        invalid(name + QStringLiteral(" must be an integer."));
    return *integer;
}

// Compares as double, so a version written 4.0 equals 4, whereas requiredInteger refuses 4.0. A
// missing or non-numeric value is simply unequal.
bool numberEquals(const Json *value, double expected)
{
    return value != nullptr && value->is_number() && value->get<double>() == expected;
}

bool stringEquals(const Json *value, std::string_view expected)
{
    return value != nullptr && value->is_string() && value->get_ref<const std::string &>() == expected;
}

// A string member that a rule reads without a check of its own: a wrong kind is a type error.
std::optional<QString> optionalStringMember(const Json *value, const QString &name)
{
    if (isNullOrAbsent(value))
        return std::nullopt;
    // readCapture calls this outside its try blocks, so the TypeError leaves parseManifest
    // unwrapped, and callers have to expect it beside ViewerPackageException.
    if (!value->is_string())
        throw TypeError(name + QStringLiteral(" must be a string."));
    return QString::fromStdString(value->get_ref<const std::string &>());
}

// Runs before anything else is read, so a manifest of another schema is reported as
// unsupportedFormat and not as a file with broken fields. A missing format or version counts as a
// mismatch; a missing documentContract or integrity object is an invalidFile.
void checkHeader(const Json &manifest)
{
    if (!stringEquals(member(manifest, "format"), format::kFormatId)
        || !numberEquals(member(manifest, "schemaVersion"), format::kSchemaVersion))
        failManifest(ViewerPackageFailure::unsupportedFormat,
                     text("Zorvel Viewer supports .zorvel project package schema V4 only."));

    const Json &contract = requiredMap(member(manifest, "documentContract"), QStringLiteral("documentContract"));
    if (!numberEquals(member(contract, "measurementDocumentSchema"), format::kMeasurementDocumentSchema))
        failManifest(ViewerPackageFailure::unsupportedFormat,
                     text("The package does not declare MeasurementDocument V7."));
    const Json &capabilities =
        requiredList(member(contract, "capabilities"), QStringLiteral("documentContract.capabilities"));
    // Capabilities beyond the required ones, and repeated ones, are accepted; an entry that is no
    // string or is blank refuses the manifest.
    QSet<QString> declared;
    for (const Json &capability : capabilities)
        declared.insert(requiredString(&capability, QStringLiteral("capability")));
    for (const std::string_view required : format::kRequiredCapabilities) {
        if (!declared.contains(QString::fromLatin1(required.data(), qsizetype(required.size()))))
            failManifest(ViewerPackageFailure::unsupportedFormat,
                         text("The package is missing required V7 document capabilities."));
    }

    const Json &integrity = requiredMap(member(manifest, "integrity"), QStringLiteral("integrity"));
    if (!stringEquals(member(integrity, "algorithm"), format::kIntegrityAlgorithm))
        failManifest(ViewerPackageFailure::unsupportedFormat,
                     text("Only SHA-256 package integrity descriptors are supported."));
}

ZorvelProject readProject(const Json &manifest)
{
    ZorvelProject project;
    try {
        project = ZorvelProject::fromJson(requiredMap(member(manifest, "project"), QStringLiteral("project")));
    } catch (const std::exception &error) {
        invalid(QStringLiteral("Project metadata is invalid: ") + describeParseError(error));
    }
    // The name's length is measured after trimming. Too many floor levels are reported as
    // invalidFile here, unlike too many folders, spaces or captures, which are limitsExceeded.
    if (isBlankText(project.id) || !hasTrimmedLengthWithin(project.name, 1, format::kMaxProjectNameLength)
        || project.floorLevels.size() > format::kMaxFloorLevels)
        invalid(text("Project metadata is invalid."));

    QSet<QString> levelIds;
    QSet<QString> levelNames;
    for (const ZorvelFloorLevel &level : project.floorLevels) {
        // Level names have to differ after trimming and lowercasing, so " Ground" and "ground"
        // collide; ids are compared exactly.
        const QString name = trimmedText(level.name).toLower();
        if (isBlankText(level.id) || level.id.size() > format::kMaxFloorLevelIdLength
            || !hasTrimmedLengthWithin(level.name, 1, format::kMaxFloorLevelNameLength) || level.sortOrder < 0
            || levelIds.contains(level.id) || levelNames.contains(name))
            invalid(text("Project floor-level metadata is invalid."));
        levelIds.insert(level.id);
        levelNames.insert(name);
    }
    return project;
}

QList<ZorvelFolder> readFolders(const Json &manifest, const ZorvelProject &project)
{
    const Json &list = requiredList(member(manifest, "folders"), QStringLiteral("folders"));
    // An empty list is refused under the same failure kind as an overlong one. Spaces and captures
    // may be empty, but each that exists needs a folder from this list.
    if (list.empty() || list.size() > std::size_t(format::kMaxFolders))
        failManifest(ViewerPackageFailure::limitsExceeded, text("The package must contain between 1 and 200 folders."));

    QList<ZorvelFolder> folders;
    for (const Json &entry : list) {
        const Json &object = requiredMap(&entry, QStringLiteral("folder"));
        try {
            folders.append(ZorvelFolder::fromJson(object));
        } catch (const ViewerPackageException &) {
            // The package's own refusals pass through with their failure kind and message; other
            // failures are wrapped as invalidFile below.
            throw;
        } catch (const std::exception &error) {
            invalid(QStringLiteral("Folder metadata is invalid: ") + describeParseError(error));
        }
    }

    // Filled completely before the hierarchy is walked, so a folder may be listed ahead of its
    // parent. It points into the folders list, which must not change while the map is in use.
    QHash<QString, const ZorvelFolder *> byId;
    for (const ZorvelFolder &folder : folders) {
        if (folder.projectId != project.id || byId.contains(folder.id))
            invalid(text("A folder belongs to another project or is duplicated."));
        byId.insert(folder.id, &folder);
    }
    // At most one root is allowed; a package that marks none passes.
    if (std::count_if(folders.cbegin(), folders.cend(), [](const ZorvelFolder &f) { return f.isProjectRoot; }) > 1)
        invalid(text("The package contains multiple project roots."));

    // Climbs from each folder to the top. With C in B in A, the walk from C sees B at depth 2 and
    // A at depth 3. A parent id that is not in the list is refused, and so is one already visited:
    // if A and B name each other, the walk from A reaches B and then A again. That check also
    // guarantees that the loop ends.
    for (const ZorvelFolder &folder : folders) {
        QSet<QString> visited{folder.id};
        int depth = 1;
        for (std::optional<QString> parent = folder.parentFolderId; parent;) {
            const ZorvelFolder *parentFolder = byId.value(*parent);
            if (!parentFolder || visited.contains(*parent))
                invalid(text("The folder hierarchy is invalid."));
            visited.insert(*parent);
            if (++depth > format::kMaxFolderDepth)
                invalid(text("The folder hierarchy exceeds four levels."));
            parent = parentFolder->parentFolderId;
        }
    }
    return folders;
}

// Needs the folders already checked, since a space's folder has to be one of them. An empty list
// of spaces is valid.
QList<ZorvelSpace> readSpaces(const Json &manifest, const ZorvelProject &project, const QList<ZorvelFolder> &folders)
{
    const Json &list = requiredList(member(manifest, "spaces"), QStringLiteral("spaces"));
    if (list.size() > std::size_t(format::kMaxSpaces))
        failManifest(ViewerPackageFailure::limitsExceeded, text("The package contains too many spaces."));

    QList<ZorvelSpace> spaces;
    for (const Json &entry : list) {
        const Json &object = requiredMap(&entry, QStringLiteral("space"));
        try {
            spaces.append(ZorvelSpace::fromJson(object));
        } catch (const ViewerPackageException &) {
            throw;
        } catch (const std::exception &error) {
            invalid(QStringLiteral("Space metadata is invalid: ") + describeParseError(error));
        }
    }

    QSet<QString> folderIds;
    for (const ZorvelFolder &folder : folders)
        folderIds.insert(folder.id);
    QSet<QString> spaceIds;
    for (const ZorvelSpace &space : spaces) {
        if (space.projectId != project.id || !folderIds.contains(space.folderId) || spaceIds.contains(space.id))
            invalid(text("A space belongs to another project, folder, or is duplicated."));
        spaceIds.insert(space.id);
    }
    return spaces;
}

// Shared by all readCapture calls of one manifest. parseManifest fills the folder, space and level
// lookups beforehand; captureIds, paths and declaredBytes grow with each capture. The project and
// entrySizes are held by reference and must outlive the context.
struct CaptureContext
{
    const ZorvelProject &project;
    QSet<QString> folderIds;
    QHash<QString, QString> spaceFolders; // space id -> folder id
    QSet<QString> levelIds;
    const QHash<QString, qint64> &entrySizes;
    QSet<QString> captureIds;
    QSet<QString> paths;
    qint64 declaredBytes = 0;
};

// JSON null counts as absent. Any other value that is not an object is refused before the record's
// fromJson sees it.
template <typename Record>
std::optional<Record> readOptionalRecord(const Json &entry, std::string_view key, const QString &name)
{
    const Json *value = member(entry, key);
    if (isNullOrAbsent(value))
        return std::nullopt;
    return Record::fromJson(requiredMap(value, name));
}

// Needs capture.id to be set already, because the path is checked against it.
void readSource(const Json &entry, ParsedManifestCapture &capture, CaptureContext &context)
{
    const Json &source = requiredMap(member(entry, "source"), QStringLiteral("capture.source"));
    capture.path = requiredString(member(source, "path"), QStringLiteral("source.path"));
    // The path set spans all captures, so two captures cannot name the same photo.
    if (!format::isCaptureSourcePath(capture.path, capture.id) || context.paths.contains(capture.path))
        failManifest(ViewerPackageFailure::unsafeArchive, text("A source photo path is invalid or duplicated."));
    context.paths.insert(capture.path);

    capture.originalFileName =
        requiredString(member(source, "originalFileName"), QStringLiteral("source.originalFileName"));
    if (capture.originalFileName.size() > format::kMaxOriginalFileNameLength
        || capture.originalFileName.contains(QChar(u'\0')))
        invalid(text("A source photo filename is invalid."));

    capture.mediaType = requiredString(member(source, "mediaType"), QStringLiteral("source.mediaType"));
    // The type expected from the path's extension has to equal the declared one exactly; an
    // extension without a known type is refused too.
    const auto expectedType = format::mediaTypeForExtension(format::pathExtension(capture.path));
    if (!expectedType || *expectedType != capture.mediaType)
        failManifest(ViewerPackageFailure::unsupportedFormat,
                     text("A source photo media type is unsupported or mismatched."));

    capture.byteLength = requiredInteger(member(source, "byteLength"), QStringLiteral("source.byteLength"));
    capture.sha256 = requiredString(member(source, "sha256"), QStringLiteral("source.sha256"));
    // The declared length has to match the size that entrySizes gives for this path: 1000 declared
    // against 999 is refused, as is a path without an entry. The end test stands before the
    // dereference for that reason. The hash is checked only for its form here, not against the
    // photo's bytes.
    const auto entrySize = context.entrySizes.constFind(capture.path);
    if (capture.byteLength < 1 || capture.byteLength > format::kMaxEntryBytes
        || entrySize == context.entrySizes.cend() || *entrySize != capture.byteLength
        || !format::isSha256Hex(capture.sha256))
        invalid(text("A source photo descriptor is invalid."));

    // Tested after every addition, so the sum never passes kMaxTotalBytes by more than one photo
    // of at most kMaxEntryBytes, and cannot run on towards overflow.
    context.declaredBytes += capture.byteLength;
    if (context.declaredBytes > format::kMaxTotalBytes)
        failManifest(ViewerPackageFailure::limitsExceeded,
                     text("Declared source photos exceed the 2 GB safety limit."));
}

ParsedManifestCapture readCapture(const Json &entry, CaptureContext &context)
{
    if (!entry.is_object())
        invalid(text("capture must be an object."));
    ParsedManifestCapture capture;

    capture.id = requiredString(member(entry, "id"), QStringLiteral("capture.id"));
    if (!format::isValidCaptureId(capture.id) || context.captureIds.contains(capture.id))
        invalid(text("A capture id is invalid or duplicated."));
    context.captureIds.insert(capture.id);

    // Compared only; the parsed capture does not keep the project id.
    if (requiredString(member(entry, "projectId"), QStringLiteral("capture.projectId")) != context.project.id)
        invalid(text("A capture belongs to a different project."));

    capture.folderId = requiredString(member(entry, "folderId"), QStringLiteral("capture.folderId"));
    capture.spaceId = requiredString(member(entry, "spaceId"), QStringLiteral("capture.spaceId"));
    // An existing folder is not enough; it has to be the one that holds the space. With space S in
    // folder F1, a capture naming S and F2 is refused even though F2 exists.
    const auto spaceFolder = context.spaceFolders.constFind(capture.spaceId);
    if (!context.folderIds.contains(capture.folderId) || spaceFolder == context.spaceFolders.cend()
        || *spaceFolder != capture.folderId)
        invalid(text("A capture has a broken folder or space relationship."));

    // requiredString has already refused blank names, so after trimming only the upper length
    // remains to be checked below.
    capture.roomName = trimmedText(requiredString(member(entry, "roomName"), QStringLiteral("capture.roomName")));
    capture.photoName = trimmedText(requiredString(member(entry, "photoName"), QStringLiteral("capture.photoName")));
    capture.imageWidth = requiredInteger(member(entry, "imageWidth"), QStringLiteral("capture.imageWidth"));
    capture.imageHeight = requiredInteger(member(entry, "imageHeight"), QStringLiteral("capture.imageHeight"));

    // A capture without a kind is a photo. An unknown kind name leaves this optional empty and is
    // refused below together with the lengths and image dimensions.
    const std::optional<QString> kindName = optionalStringMember(member(entry, "kind"), QStringLiteral("capture.kind"));
    const std::optional<ZorvelCaptureKind> kind =
        kindName ? enumFromName<ZorvelCaptureKind>(*kindName) : std::optional(ZorvelCaptureKind::photo);

    // Both records share one message prefix, so a broken perspective correction also reads "A
    // capture location is invalid".
    try {
        capture.perspectiveCorrection = readOptionalRecord<PhotoPerspectiveCorrection>(
            entry, "perspectiveCorrection", QStringLiteral("capture.perspectiveCorrection"));
        capture.location =
            readOptionalRecord<ZorvelCaptureLocation>(entry, "location", QStringLiteral("capture.location"));
    } catch (const std::exception &error) {
        invalid(QStringLiteral("A capture location is invalid: ") + describeParseError(error));
    }

    if (capture.roomName.size() > format::kMaxRoomNameLength || capture.photoName.size() > format::kMaxPhotoNameLength
        || !kind || capture.imageWidth < 1 || capture.imageWidth > format::kMaxImageSide || capture.imageHeight < 1
        || capture.imageHeight > format::kMaxImageSide)
        invalid(text("Capture metadata or declared image dimensions are invalid."));
    capture.kind = *kind;

    // The document's version is checked before fromJson, so another version is reported as
    // unsupportedFormat and not as an invalid document.
    const Json &document = requiredMap(member(entry, "document"), QStringLiteral("capture.document"));
    if (!numberEquals(member(document, "schemaVersion"), MeasurementDocument::kSchemaVersion))
        failManifest(ViewerPackageFailure::unsupportedFormat,
                     text("Every capture in a V4 package must contain MeasurementDocument V7."));
    try {
        capture.document = MeasurementDocument::fromJson(document);
    } catch (const std::exception &error) {
        invalid(QStringLiteral("A MeasurementDocument V7 is invalid: ") + describeParseError(error));
    }
    // The document repeats the capture's id; a mismatch would attach measurements to the wrong
    // photo.
    if (capture.document.captureId != capture.id)
        invalid(text("A measurement document has a mismatched capture id."));

    readSource(entry, capture, context);

    capture.sortOrder = requiredInteger(member(entry, "sortOrder"), QStringLiteral("capture.sortOrder"));
    if (capture.sortOrder < 0)
        invalid(text("A capture sort order is invalid."));

    capture.floorLevelId =
        optionalStringMember(member(entry, "floorLevelId"), QStringLiteral("capture.floorLevelId"));
    // No floor level is fine. An empty string is not the same as none: it is looked up and
    // refused, since readProject admits no blank level id.
    if (capture.floorLevelId && !context.levelIds.contains(*capture.floorLevelId))
        invalid(text("A capture references an unknown floor level."));

    // Both stamps are required, but their order is not compared.
    capture.createdAt = requiredDate(member(entry, "createdAt"), QStringLiteral("capture.createdAt"));
    capture.updatedAt = requiredDate(member(entry, "updatedAt"), QStringLiteral("capture.updatedAt"));
    return capture;
}

} // namespace

Json decodeManifestBytes(QByteArrayView bytes)
{
    try {
        Json manifest = json_reading::parseBoundedJson(bytes, kMaxManifestDepth);
        // Thrown inside the try block on purpose, so a root such as a list gets the same prefix
        // and failure kind as broken JSON.
        if (!manifest.is_object())
            throw std::runtime_error("Manifest root is not an object.");
        return manifest;
    } catch (const std::exception &error) {
        invalid(QStringLiteral("The manifest is not valid UTF-8 JSON: ") + describeParseError(error));
    }
}

// Returns a complete result or throws; no partly read manifest reaches the caller.
ParsedManifest parseManifest(const Json &manifest, const QHash<QString, qint64> &entrySizes)
{
    checkHeader(manifest);

    ParsedManifest result;
    result.project = readProject(manifest);
    result.folders = readFolders(manifest, result.project);
    result.spaces = readSpaces(manifest, result.project, result.folders);

    const Json &captures = requiredList(member(manifest, "captures"), QStringLiteral("captures"));
    if (captures.size() > std::size_t(format::kMaxCaptures))
        failManifest(ViewerPackageFailure::limitsExceeded, text("The package contains too many captures."));

    // Refers to result.project, so the project has to be final by now; the lookups below are
    // filled before the first capture is read.
    CaptureContext context{.project = result.project, .entrySizes = entrySizes};
    for (const ZorvelFolder &folder : result.folders)
        context.folderIds.insert(folder.id);
    for (const ZorvelSpace &space : result.spaces)
        context.spaceFolders.insert(space.id, space.folderId);
    for (const ZorvelFloorLevel &level : result.project.floorLevels)
        context.levelIds.insert(level.id);

    // Captures keep the manifest's order; they are not arranged by sortOrder here.
    for (const Json &entry : captures)
        result.captures.append(readCapture(entry, context));
    return result;
}
