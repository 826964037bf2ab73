/*
 * Builds project packages for tests as zip entries: a JSON manifest plus one source file per
 * capture. The constructor computes the whole manifest from the captures, and tests may then edit
 * it or omit, override and add entries. Nothing is serialized until entries() runs, which build()
 * and writeTo() reach in turn, so such edits must come before those calls. Lengths and hashes are
 * recorded at construction and are not recomputed when an entry is overridden later.
 */
#include "tests/support/package_fixture_builder.h"

#include "contract/measurement_document.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <stdexcept>

namespace fixtures {

namespace {

using Json = nlohmann::ordered_json;

// writeProjectPackage finds the project id by comparing whole strings, so no unrelated manifest
// string may equal this value.
constexpr const char *kProjectId = "project-1";
constexpr const char *kFolderId = "folder-root";
constexpr const char *kSpaceId = "space-1";
// captureJson unwraps the parsed form without a check, so this must stay a valid ISO 8601 time.
constexpr const char *kTime = "2024-03-05T07:08:09.000Z";

std::string utf8(const QString &text)
{
    return text.toStdString();
}

// The project name is repeated as the scope label and the root folder name; writeProjectPackage
// renames all three by matching the same text, so keep them identical.
Json projectJson()
{
    return Json{{"id", kProjectId},
                {"name", "Stanovanje Novak"},
                {"createdAt", kTime},
                {"updatedAt", kTime},
                {"address", "Slovenska cesta 1, Ljubljana"},
                {"clientName", "Novak"},
                {"notes", ""},
                {"tags", Json::array()},
                {"floorLevels", Json::array({Json{{"id", "level-1"}, {"name", "Pritličje"}, {"sortOrder", 0}}})},
                {"isFavorite", false},
                {"isArchived", false},
                {"isInbox", false}};
}

struct ImageFacts
{
    qint64 byteLength = 0;
    QString sha256;
};

// A capture with an imageFile is measured from disk, any other from its bytes in memory. An empty
// image without a file gives length 0 and the hash of no bytes.
ImageFacts imageFacts(const PackageFixtureCapture &capture)
{
    if (capture.imageFile.isEmpty())
        return {capture.image.size(), PackageFixtureBuilder::sha256Hex(capture.image)};
    QFile file(capture.imageFile);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read image fixture");
    // Hashing from the open device reads in blocks, so a large picture is not held in memory
    // whole.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return {file.size(), QString::fromLatin1(hash.result().toHex())};
}

Json captureJson(const PackageFixtureCapture &capture)
{
    const ImageFacts facts = imageFacts(capture);
    // Must match the entry name that entries() builds for the same capture, since the manifest
    // refers to the file by this path. For id capture-1 and extension jpg both give
    // captures/capture-1/source.jpg.
    const QString path = QStringLiteral("captures/%1/source.%2").arg(capture.id, capture.extension);
    // The comparison is case-sensitive and everything unlisted counts as JPEG: "jpg" does, but so
    // would "PNG" or "gif".
    const QString mediaType = capture.extension == u"png" ? QStringLiteral("image/png")
        : capture.extension == u"webp"                    ? QStringLiteral("image/webp")
        : capture.extension == u"heic"                    ? QStringLiteral("image/heic")
        : capture.extension == u"heif"                    ? QStringLiteral("image/heif")
                                                          : QStringLiteral("image/jpeg");
    const MeasurementDocument document = MeasurementDocument::create(
        capture.id, 0, Timestamp::parseIso8601(QString::fromLatin1(kTime)).value());
    // The 4032 x 3024 size is a constant, not read from the picture; writeProjectPackage replaces
    // it for tests that need another one.
    return Json{{"id", utf8(capture.id)},
                {"projectId", kProjectId},
                {"folderId", kFolderId},
                {"spaceId", kSpaceId},
                {"floorLevelId", "level-1"},
                {"roomName", "Dnevna soba"},
                {"photoName", utf8(QStringLiteral("Fotografija %1").arg(capture.id))},
                {"sortOrder", capture.sortOrder},
                {"kind", utf8(capture.kind)},
                {"createdAt", kTime},
                {"updatedAt", kTime},
                {"imageWidth", 4032},
                {"imageHeight", 3024},
                {"document", document.toJson()},
                {"source",
                 Json{{"path", utf8(path)},
                      {"originalFileName", utf8(QStringLiteral("IMG_%1.%2").arg(capture.id, capture.extension))},
                      {"mediaType", utf8(mediaType)},
                      {"byteLength", facts.byteLength},
                      {"sha256", utf8(facts.sha256)}}}};
}

} // namespace

// Reads every imageFile at once, so those files must exist by now; an unreadable one throws.
PackageFixtureBuilder::PackageFixtureBuilder(QList<PackageFixtureCapture> captures) : m_captures(std::move(captures))
{
    Json captureEntries = Json::array();
    for (const PackageFixtureCapture &capture : m_captures)
        captureEntries.push_back(captureJson(capture));

    // The ordered JSON type keeps the keys in the order written here, and nullptr becomes a JSON
    // null. Json::array is spelled out so that lists with one element or none stay arrays.
    manifest = Json{
        {"format", "com.merovan.zorvel.project-package"},
        {"schemaVersion", 4},
        {"exportedAt", kTime},
        {"generator", Json{{"product", "Zorvel Viewer"}, {"version", "0.9.31"}}},
        {"scope", Json{{"type", "project"}, {"sourceId", nullptr}, {"label", "Stanovanje Novak"}}},
        {"documentContract",
         Json{{"measurementDocumentSchema", 7},
              {"capabilities",
               Json::array({"layers", "layerVisibility", "layerLocking", "layerOpacity", "customLayerColors",
                            "linkedPolylineNodes", "measurementAuditHistory", "laserDeviceProvenance",
                            "perspectiveCorrection", "markerSymbols", "photoLinks", "captureLocation",
                            "projectFloorLevels"})}}},
        {"integrity", Json{{"algorithm", "sha256"}, {"scope", "Every file listed by a capture source descriptor"}}},
        {"project", projectJson()},
        {"folders", Json::array({Json{{"id", kFolderId},
                                      {"projectId", kProjectId},
                                      {"name", "Stanovanje Novak"},
                                      {"parentFolderId", nullptr},
                                      {"isProjectRoot", true},
                                      {"sortOrder", 0},
                                      {"createdAt", kTime},
                                      {"updatedAt", kTime}}})},
        {"spaces", Json::array({Json{{"id", kSpaceId},
                                     {"projectId", kProjectId},
                                     {"folderId", kFolderId},
                                     {"name", "Dnevna soba"},
                                     {"notes", ""},
                                     {"tags", Json::array()},
                                     {"sortOrder", 0},
                                     {"createdAt", kTime},
                                     {"updatedAt", kTime}}})},
        {"captures", captureEntries},
    };
}

// For a count of 3 this gives ids capture-1 to capture-3, seeds 1 to 3 and sort orders 0 to 2. A
// count of 0 gives a manifest with an empty capture list.
PackageFixtureBuilder PackageFixtureBuilder::withPhotos(int count)
{
    QList<PackageFixtureCapture> captures;
    for (int i = 0; i < count; ++i) {
        captures.append(PackageFixtureCapture{.id = QStringLiteral("capture-%1").arg(i + 1),
                                              .image = placeholderImage(i + 1),
                                              .sortOrder = i});
    }
    return PackageFixtureBuilder(std::move(captures));
}

// The order is fixed: manifest, captures in list order, then the extra entries.
QList<ZipFixtureEntry> PackageFixtureBuilder::entries() const
{
    QList<ZipFixtureEntry> result;
    const auto add = [&](const QString &name, const QByteArray &data) {
        // Omission is tested first, so a name that is both omitted and overridden is left out.
        if (omittedEntries.contains(name))
            return;
        // An override is taken whole, with its own name, data and compression flag; storeEntries
        // does not affect it.
        if (entryOverrides.contains(name)) {
            result.append(entryOverrides.value(name));
            return;
        }
        result.append(ZipFixtureEntry{.name = name.toStdString(), .data = data, .deflate = !storeEntries});
    };
    const std::string manifestText = manifest.dump(2);
    add(QStringLiteral("manifest.json"), QByteArray(manifestText.data(), qsizetype(manifestText.size())));
    for (const PackageFixtureCapture &capture : m_captures)
        add(QStringLiteral("captures/%1/source.%2").arg(capture.id, capture.extension), capture.image);
    // Extra entries bypass omission and overrides, so a test can repeat a name already present and
    // get a duplicate entry.
    result.append(extraEntries);
    return result;
}

QByteArray PackageFixtureBuilder::build() const
{
    return writeZipFixture(entries());
}

// Replaces an existing file of that name. The directory must exist already, as opening a QFile
// does not create it. The file closes on return, so the path can be opened right away.
QString PackageFixtureBuilder::writeTo(const QString &directory, const QString &fileName) const
{
    const QString path = QDir(directory).filePath(fileName);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(build()) < 0)
        throw std::runtime_error("cannot write package fixture");
    return path;
}

QString PackageFixtureBuilder::sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The result is exactly `size` bytes for sizes from 6 up: 100 gives 4 marker bytes, 94 of filler
// and 2 of end marker. Smaller sizes still give the 6 marker bytes.
QByteArray PackageFixtureBuilder::placeholderImage(int seed, int size)
{
    // JPEG markers around deterministic filler: the reader checks bytes, not pixels.
    QByteArray bytes("\xFF\xD8\xFF\xE0", 4);
    // Unsigned arithmetic wraps modulo 2^32 by definition, so the filler is the same on every
    // platform. The multiplier is odd, so different seeds start from different states.
    quint32 state = quint32(seed) * 2654435761u;
    while (bytes.size() < size - 2) {
        state = state * 1664525u + 1013904223u;
        // Takes the top byte because the low bits of such a generator repeat after very few steps.
        bytes.append(char(state >> 24));
    }
    bytes.append("\xFF\xD9", 2);
    return bytes;
}

// Walks objects and arrays recursively and replaces values only, never keys. The whole string must
// match: replacing "Stanovanje Novak" leaves the client name "Novak" alone.
void replaceJsonText(nlohmann::ordered_json &json, const std::string &from, const std::string &to)
{
    // The type test must come first, since get<std::string>() throws on a value that is not a
    // string.
    if (json.is_string() && json.get<std::string>() == from)
        json = to;
    else if (json.is_structured())
        for (auto &child : json)
            replaceJsonText(child, from, to);
}

// Gives lower-case hex, the form the manifest uses, so the two compare directly.
QString fileSha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read file to hash");
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

// Gives a package its own project id and name by rewriting a finished manifest.
QString writeProjectPackage(const QString &directory, const QString &fileName, const QString &projectId,
    const QString &name, const QList<PackageFixtureCapture> &photos, QSize size)
{
    PackageFixtureBuilder builder(photos);
    // Reaches the project itself and the projectId of each folder, space and capture, which must
    // all agree. A photo id equal to the placeholder would be rewritten too, while its entry name
    // would not.
    replaceJsonText(builder.manifest, kProjectId, projectId.toStdString());
    replaceJsonText(builder.manifest, "Stanovanje Novak", name.toStdString());
    // Iterating by reference is what changes the manifest; a copy would lose the sizes. One size
    // applies to all photos.
    for (auto &capture : builder.manifest["captures"]) {
        capture["imageWidth"] = size.width();
        capture["imageHeight"] = size.height();
    }
    return builder.writeTo(directory, fileName);
}

} // namespace fixtures
