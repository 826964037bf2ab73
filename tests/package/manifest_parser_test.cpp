/*
 * Checks the manifest parser by taking a valid fixture manifest, changing it, and comparing the
 * resulting failure kind and message text with the expected ones. The first part is table driven:
 * a patch edits a fresh copy of the manifest and of the entry-size map, a helper turns the
 * parser's exceptions into a plain result, and one loop compares that result with the table row.
 * Two further tests read valid manifests and check the parsed values, including the smallest one
 * with no spaces or captures. The last part starts from raw bytes instead of a JSON tree, so
 * decoding and parsing run one after the other on inputs of nearly 1 MiB, and decoding is then
 * checked alone for nesting depth, root type and strict UTF-8.
 */
#include "src/package/manifest_parser.h"
#include "src/package/viewer_package_exception.h"
#include "tests/support/package_fixture_builder.h"

#include <gtest/gtest.h>

#include <functional>

using namespace fixtures;
using Json = nlohmann::ordered_json;

namespace {

// Builds the map from archive entry name to size that the parser holds the manifest against. The
// image sizes come from the builder's real image data, so an unpatched manifest agrees with the
// map, and a patch that changes a path or a byteLength has to change the map too unless the
// disagreement is what it tests.
QHash<QString, qint64> entrySizesOf(const PackageFixtureBuilder &builder)
{
    QHash<QString, qint64> sizes;
    sizes.insert(QStringLiteral("manifest.json"), 4096);
    // The key has to be spelled exactly like source.path in the manifest: id "capture-1" with
    // extension "jpg" gives "captures/capture-1/source.jpg". A different spelling would make the
    // parser treat the image entry as missing.
    for (const PackageFixtureCapture &capture : builder.captures())
        sizes.insert(QStringLiteral("captures/%1/source.%2").arg(capture.id, capture.extension), capture.image.size());
    return sizes;
}

// Holds one of three results. All defaults mean the manifest was accepted, a set failure means a
// ViewerPackageException, and typeError with an empty failure means a TypeError.
struct Outcome
{
    std::optional<ViewerPackageFailure> failure;
    QString message;
    // Needed because a TypeError carries no failure kind: without this flag only the message would
    // tell it from an accepted manifest.
    bool typeError = false;
};

// Drops the parsed manifest and keeps just how the call ended, so that a table row can be compared
// field by field. An exception of some other type is not caught here; it leaves the helper and
// GoogleTest reports the test as failed.
Outcome parse(const Json &manifest, const QHash<QString, qint64> &sizes)
{
    try {
        parseManifest(manifest, sizes);
    } catch (const ViewerPackageException &error) {
        // The third member is left out, so typeError keeps its default of false.
        return {error.failure(), error.message()};
    } catch (const TypeError &error) {
        return {std::nullopt, error.message(), true};
    }
    return {};
}

// Makes a complete non-root folder of project-1, so a case can change one member and break one
// rule. The parent is a Json value rather than a string because some callers pass nullptr, which
// becomes a JSON null, while others pass a folder id.
Json folderJson(const std::string &id, const Json &parent)
{
    return Json{{"id", id},          {"projectId", "project-1"}, {"name", "Mapa"},
                {"parentFolderId", parent}, {"isProjectRoot", false}, {"sortOrder", 0},
                {"createdAt", "2024-03-05T07:08:09.000Z"}, {"updatedAt", "2024-03-05T07:08:09.000Z"}};
}

// Root, then `depth - 1` folders each below the one before.
void addFolderChain(Json &manifest, int depth)
{
    // The chain hangs below the fixture's own root folder, so this id has to match the one the
    // builder writes; otherwise the result would be an unknown parent instead of a depth check.
    std::string parent = "folder-root";
    // Counting starts at 2 because the root is level 1. A depth of 4 adds level-2, level-3 and
    // level-4 and is accepted, while a depth of 5 adds one more folder and crosses the limit.
    for (int level = 2; level <= depth; ++level) {
        const std::string id = "level-" + std::to_string(level);
        manifest["folders"].push_back(folderJson(id, parent));
        parent = id;
    }
}

// Returns a reference into the manifest, so that an assignment or erase in a patch changes the
// manifest itself and not a copy.
Json &capture0(Json &m) { return captureEntry(m, 0); }
Json &source0(Json &m) { return captureEntry(m, 0)["source"]; }

using F = ViewerPackageFailure;

// One row of the table. The failure and message together choose the expectation: both set means a
// ViewerPackageException, both empty means the manifest is accepted, and a message without a
// failure means a TypeError, as in "kind a number".
struct Case
{
    const char *name;
    // Receives the size map as well as the manifest because some rules compare the two. Patches
    // that leave the map alone don't name that parameter.
    std::function<void(Json &, QHash<QString, qint64> &)> patch;
    std::optional<F> failure;
    // Compared in full, not as a prefix. Some texts are an outer prefix followed by the inner
    // failure's own text, so "Folder metadata is invalid: Folder metadata is invalid." is meant
    // literally and must not be shortened.
    const char *message;
};

// The parser stops at its first failure, so a patch should leave everything else valid, or the row
// may report another rule. Neighbouring rows mark both sides of a limit: a project name of 80
// characters with a blank at each end passes, although it is 82 long as written, so the length
// counts after trimming, and 81 is refused. Floor-level names that differ just in case clash,
// while ids that differ in case are distinct.
const Case kCases[] = {
    // Header.
    {"schema 3", [](Json &m, auto &) { m["schemaVersion"] = 3; }, F::unsupportedFormat, "Zorvel Viewer supports .zorvel project package schema V4 only."},
    {"another product", [](Json &m, auto &) { m["format"] = "com.example.other"; }, F::unsupportedFormat, "Zorvel Viewer supports .zorvel project package schema V4 only."},
    {"schema written 4.0", [](Json &m, auto &) { m["schemaVersion"] = 4.0; }, std::nullopt, nullptr},
    {"contract not an object", [](Json &m, auto &) { m["documentContract"] = Json::array(); }, F::invalidFile, "documentContract must be an object."},
    {"document schema 6", [](Json &m, auto &) { m["documentContract"]["measurementDocumentSchema"] = 6; }, F::unsupportedFormat, "The package does not declare MeasurementDocument V7."},
    {"capabilities not a list", [](Json &m, auto &) { m["documentContract"]["capabilities"] = "layers"; }, F::invalidFile, "documentContract.capabilities must be a list."},
    {"blank capability", [](Json &m, auto &) { m["documentContract"]["capabilities"].push_back(" "); }, F::invalidFile, "capability must be a non-empty string."},
    {"missing layerOpacity",
     [](Json &m, auto &) {
         // The search must find its value, since erasing at the end iterator is not valid. The
         // fixture therefore has to list layerOpacity for this row to work.
         Json &list = m["documentContract"]["capabilities"];
         list.erase(std::find(list.begin(), list.end(), Json("layerOpacity")));
     },
     F::unsupportedFormat, "The package is missing required V7 document capabilities."},
    {"unknown capability added", [](Json &m, auto &) { m["documentContract"]["capabilities"].push_back("holograms"); }, std::nullopt, nullptr},
    {"md5 integrity", [](Json &m, auto &) { m["integrity"]["algorithm"] = "md5"; }, F::unsupportedFormat, "Only SHA-256 package integrity descriptors are supported."},

    // Project.
    {"project not an object", [](Json &m, auto &) { m["project"] = "x"; }, F::invalidFile, "Project metadata is invalid: ViewerPackageException"},
    {"project name a number", [](Json &m, auto &) { m["project"]["name"] = 5; }, F::invalidFile, "Project metadata is invalid: project.name must be a string."},
    {"project name of 81 characters", [](Json &m, auto &) { m["project"]["name"] = " " + std::string(81, 'p') + " "; }, F::invalidFile, "Project metadata is invalid."},
    {"project name of 80 characters", [](Json &m, auto &) { m["project"]["name"] = " " + std::string(80, 'p') + " "; }, std::nullopt, nullptr},
    {"41 floor levels",
     [](Json &m, auto &) {
         // Adds 40 levels, with i running from 2 to 41, on top of what the fixture has. Ids and
         // names all differ from each other, so the number of levels is what gets refused and not
         // a duplicate.
         for (int i = 2; i <= 41; ++i)
             m["project"]["floorLevels"].push_back(Json{{"id", "level-" + std::to_string(i)}, {"name", "Nadstropje " + std::to_string(i)}, {"sortOrder", i}});
     },
     F::invalidFile, "Project metadata is invalid."},
    {"floor level names differing in case",
     [](Json &m, auto &) { m["project"]["floorLevels"].push_back(Json{{"id", "level-2"}, {"name", " pritličje "}}); },
     F::invalidFile, "Project floor-level metadata is invalid."},
    {"floor level ids differing in case",
     [](Json &m, auto &) { m["project"]["floorLevels"].push_back(Json{{"id", "LEVEL-1"}, {"name", "Klet"}}); },
     std::nullopt, nullptr},
    {"floor level id of 101 characters",
     [](Json &m, auto &) { m["project"]["floorLevels"].push_back(Json{{"id", std::string(101, 'l')}, {"name", "Klet"}}); },
     F::invalidFile, "Project floor-level metadata is invalid."},
    {"negative floor level order",
     [](Json &m, auto &) { m["project"]["floorLevels"][0]["sortOrder"] = -1; },
     F::invalidFile, "Project floor-level metadata is invalid."},

    // Folders.
    {"no folders", [](Json &m, auto &) { m["folders"] = Json::array(); }, F::limitsExceeded, "The package must contain between 1 and 200 folders."},
    {"201 folders",
     [](Json &m, auto &) {
         // 200 extra folders plus the fixture's root make 201. Each one is valid and has its own
         // id, which leaves the count as the broken rule.
         for (int i = 0; i < 200; ++i)
             m["folders"].push_back(folderJson("extra-" + std::to_string(i), "folder-root"));
     },
     F::limitsExceeded, "The package must contain between 1 and 200 folders."},
    {"folder not an object", [](Json &m, auto &) { m["folders"].push_back(3); }, F::invalidFile, "folder must be an object."},
    {"folder failing its own check", [](Json &m, auto &) { m["folders"].push_back(folderJson("self", "self")); }, F::invalidFile, "Folder metadata is invalid: Folder metadata is invalid."},
    {"folder of another project",
     [](Json &m, auto &) {
         // The folder has a new id and an existing parent, so the foreign project id is the sole
         // reason for the refusal; the duplicate case shares the same message and has its own row.
         Json other = folderJson("other", "folder-root");
         other["projectId"] = "project-2";
         m["folders"].push_back(other);
     },
     F::invalidFile, "A folder belongs to another project or is duplicated."},
    {"duplicated folder", [](Json &m, auto &) { m["folders"].push_back(folderJson("folder-root", nullptr)); }, F::invalidFile, "A folder belongs to another project or is duplicated."},
    {"two roots",
     [](Json &m, auto &) {
         // The new id keeps this from being refused as a duplicate, and the null parent makes it a
         // root in shape as well as by its flag.
         Json second = folderJson("second-root", nullptr);
         second["isProjectRoot"] = true;
         m["folders"].push_back(second);
     },
     F::invalidFile, "The package contains multiple project roots."},
    {"no root at all", [](Json &m, auto &) { m["folders"][0]["isProjectRoot"] = false; }, std::nullopt, nullptr},
    {"four levels", [](Json &m, auto &) { addFolderChain(m, 4); }, std::nullopt, nullptr},
    {"five levels", [](Json &m, auto &) { addFolderChain(m, 5); }, F::invalidFile, "The folder hierarchy exceeds four levels."},
    {"unknown parent", [](Json &m, auto &) { m["folders"].push_back(folderJson("orphan", "missing")); }, F::invalidFile, "The folder hierarchy is invalid."},
    {"parent cycle",
     [](Json &m, auto &) {
         // Both parents exist, so this is not the unknown-parent case. Following parents from "a"
         // leads to "b" and back to "a" without reaching a root, and the parser must stop there
         // and call the hierarchy invalid rather than too deep.
         m["folders"].push_back(folderJson("a", "b"));
         m["folders"].push_back(folderJson("b", "a"));
     },
     F::invalidFile, "The folder hierarchy is invalid."},

    // Spaces.
    {"space not an object", [](Json &m, auto &) { m["spaces"].push_back(Json::array()); }, F::invalidFile, "space must be an object."},
    {"space with 21 tags",
     [](Json &m, auto &) { m["spaces"][0]["tags"] = Json(std::vector<std::string>(21, "oznaka")); },
     F::invalidFile, "Space metadata is invalid: Space metadata is invalid."},
    {"space in an unknown folder", [](Json &m, auto &) { m["spaces"][0]["folderId"] = "missing"; }, F::invalidFile, "A space belongs to another project, folder, or is duplicated."},
    {"1001 spaces",
     [](Json &m, auto &) {
         // The 1000 copies all share one id, which would be refused as duplicates if they were
         // read. The expected limit message therefore also fixes the order: the count is checked
         // first.
         for (int i = 0; i < 1000; ++i)
             m["spaces"].push_back(m["spaces"][0]);
     },
     F::limitsExceeded, "The package contains too many spaces."},

    // Captures.
    {"captures not a list", [](Json &m, auto &) { m["captures"] = Json::object(); }, F::invalidFile, "captures must be a list."},
    {"capture not an object", [](Json &m, auto &) { m["captures"].push_back(1); }, F::invalidFile, "capture must be an object."},
    {"501 captures",
     [](Json &m, auto &) {
         // These entries are bare numbers, which on their own give "capture must be an object."
         // Expecting the limit message instead shows that the count is checked before they are
         // reached.
         for (int i = 0; i < 500; ++i)
             m["captures"].push_back(1);
     },
     F::limitsExceeded, "The package contains too many captures."},
    {"blank capture id", [](Json &m, auto &) { capture0(m)["id"] = "  "; }, F::invalidFile, "capture.id must be a non-empty string."},
    {"capture id with a slash", [](Json &m, auto &) { capture0(m)["id"] = "a/b"; }, F::invalidFile, "A capture id is invalid or duplicated."},
    {"capture id with a blank", [](Json &m, auto &) { capture0(m)["id"] = "a b"; }, F::invalidFile, "A capture id is invalid or duplicated."},
    {"capture id of dots", [](Json &m, auto &) { capture0(m)["id"] = ".."; }, F::invalidFile, "A capture id is invalid or duplicated."},
    {"duplicated capture id", [](Json &m, auto &) { captureEntry(m, 1)["id"] = "capture-1"; }, F::invalidFile, "A capture id is invalid or duplicated."},
    {"capture of another project", [](Json &m, auto &) { capture0(m)["projectId"] = "project-2"; }, F::invalidFile, "A capture belongs to a different project."},
    {"missing folder id", [](Json &m, auto &) { capture0(m).erase("folderId"); }, F::invalidFile, "capture.folderId must be a non-empty string."},
    {"space id a number", [](Json &m, auto &) { capture0(m)["spaceId"] = 7; }, F::invalidFile, "capture.spaceId must be a non-empty string."},
    {"space in another folder",
     [](Json &m, auto &) {
         // The new folder has to exist, or the capture would point to an unknown folder. Here both
         // folder and space are real, but the space still lies in its original folder, so just the
         // link between the two is broken.
         m["folders"].push_back(folderJson("other", "folder-root"));
         capture0(m)["folderId"] = "other";
     },
     F::invalidFile, "A capture has a broken folder or space relationship."},
    {"blank photo name", [](Json &m, auto &) { capture0(m)["photoName"] = ""; }, F::invalidFile, "capture.photoName must be a non-empty string."},
    {"width written 4032.0", [](Json &m, auto &) { capture0(m)["imageWidth"] = 4032.0; }, F::invalidFile, "capture.imageWidth must be an integer."},
    {"unknown kind", [](Json &m, auto &) { capture0(m)["kind"] = "video"; }, F::invalidFile, "Capture metadata or declared image dimensions are invalid."},
    {"kind a number", [](Json &m, auto &) { capture0(m)["kind"] = 1; }, std::nullopt, "capture.kind must be a string."},
    {"missing kind", [](Json &m, auto &) { capture0(m).erase("kind"); }, std::nullopt, nullptr},
    {"width 0", [](Json &m, auto &) { capture0(m)["imageWidth"] = 0; }, F::invalidFile, "Capture metadata or declared image dimensions are invalid."},
    {"height 65536", [](Json &m, auto &) { capture0(m)["imageHeight"] = 65536; }, F::invalidFile, "Capture metadata or declared image dimensions are invalid."},
    {"room name of 81 characters", [](Json &m, auto &) { capture0(m)["roomName"] = std::string(81, 'r'); }, F::invalidFile, "Capture metadata or declared image dimensions are invalid."},
    {"correction not an object", [](Json &m, auto &) { capture0(m)["perspectiveCorrection"] = 1; }, F::invalidFile, "A capture location is invalid: ViewerPackageException"},
    {"location out of range",
     [](Json &m, auto &) { capture0(m)["location"] = Json{{"latitude", 91}, {"longitude", 14}, {"capturedAt", "2024-03-05T07:08:09Z"}}; },
     F::invalidFile, "A capture location is invalid: Capture latitude is invalid."},
    {"valid location and correction",
     [](Json &m, auto &) {
         // The timestamps here have no fraction of a second, while folderJson writes ".000"; both
         // forms must be accepted.
         capture0(m)["location"] = Json{{"latitude", 46.05}, {"longitude", 14.5}, {"capturedAt", "2024-03-05T07:08:09Z"}};
         capture0(m)["perspectiveCorrection"] = Json{{"topLeft", {{"x", 0.1}, {"y", 0.1}}}, {"topRight", {{"x", 0.9}, {"y", 0.1}}},
                                                    {"bottomRight", {{"x", 0.9}, {"y", 0.9}}}, {"bottomLeft", {{"x", 0.1}, {"y", 0.9}}},
                                                    {"appliedAt", "2024-03-05T07:08:09Z"}};
     },
     std::nullopt, nullptr},
    {"document not an object", [](Json &m, auto &) { capture0(m)["document"] = Json::array(); }, F::invalidFile, "capture.document must be an object."},
    {"document of schema 6", [](Json &m, auto &) { capture0(m)["document"]["schemaVersion"] = 6; }, F::unsupportedFormat, "Every capture in a V4 package must contain MeasurementDocument V7."},
    {"invalid document", [](Json &m, auto &) { capture0(m)["document"]["layers"] = Json::array(); }, F::invalidFile, "A MeasurementDocument V7 is invalid: A measurement document needs layers."},
    {"document of another capture", [](Json &m, auto &) { capture0(m)["document"]["captureId"] = "capture-2"; }, F::invalidFile, "A measurement document has a mismatched capture id."},
    {"source not an object", [](Json &m, auto &) { capture0(m)["source"] = "x"; }, F::invalidFile, "capture.source must be an object."},
    {"path with an upper-case extension", [](Json &m, auto &) { source0(m)["path"] = "captures/capture-1/source.JPG"; }, F::unsafeArchive, "A source photo path is invalid or duplicated."},
    {"path of another capture", [](Json &m, auto &) { source0(m)["path"] = "captures/capture-2/source.jpg"; }, F::unsafeArchive, "A source photo path is invalid or duplicated."},
    {"path escaping its folder", [](Json &m, auto &) { source0(m)["path"] = "captures/capture-1/../source.jpg"; }, F::unsafeArchive, "A source photo path is invalid or duplicated."},
    {"jpeg extension",
     [](Json &m, auto &sizes) {
         // Path and size map change together. With the path alone changed, the parser would find
         // no entry of that name and refuse the descriptor, as in the row with the missing image
         // entry. The size is copied from the old entry so that it still equals byteLength.
         source0(m)["path"] = "captures/capture-1/source.jpeg";
         sizes.insert(QStringLiteral("captures/capture-1/source.jpeg"), sizes.value(QStringLiteral("captures/capture-1/source.jpg")));
     },
     std::nullopt, nullptr},
    {"tiff extension", [](Json &m, auto &) { source0(m)["path"] = "captures/capture-1/source.tiff"; }, F::unsupportedFormat, "A source photo media type is unsupported or mismatched."},
    {"mismatched media type", [](Json &m, auto &) { source0(m)["mediaType"] = "image/png"; }, F::unsupportedFormat, "A source photo media type is unsupported or mismatched."},
    {"file name with NUL", [](Json &m, auto &) { source0(m)["originalFileName"] = std::string("a\0b", 3); }, F::invalidFile, "A source photo filename is invalid."},
    {"file name of 256 characters", [](Json &m, auto &) { source0(m)["originalFileName"] = std::string(256, 'f'); }, F::invalidFile, "A source photo filename is invalid."},
    {"byte length as text", [](Json &m, auto &) { source0(m)["byteLength"] = "2048"; }, F::invalidFile, "source.byteLength must be an integer."},
    {"missing digest", [](Json &m, auto &) { source0(m).erase("sha256"); }, F::invalidFile, "source.sha256 must be a non-empty string."},
    {"declares 10 bytes more",
     [](Json &m, auto &) { source0(m)["byteLength"] = source0(m)["byteLength"].get<int>() + 10; },
     F::invalidFile, "A source photo descriptor is invalid."},
    {"image entry missing", [](Json &, auto &sizes) { sizes.remove(QStringLiteral("captures/capture-1/source.jpg")); }, F::invalidFile, "A source photo descriptor is invalid."},
    {"upper-case digest",
     [](Json &m, auto &) { source0(m)["sha256"] = QString::fromStdString(source0(m)["sha256"].get<std::string>()).toUpper().toStdString(); },
     F::invalidFile, "A source photo descriptor is invalid."},
    {"declared photos over 2 GB",
     [](Json &m, auto &sizes) {
         // Raises the two existing captures to 209715200 bytes, which is 200 MiB each. No image of
         // that size is needed, because the parser is given sizes and not image data.
         for (int i = 0; i < 2; ++i) {
             Json &source = captureEntry(m, i)["source"];
             source["byteLength"] = 209715200;
             // The map must repeat the declared length, or the descriptor check would refuse the
             // capture before the total could matter.
             sizes.insert(QString::fromStdString(source["path"].get<std::string>()), 209715200);
         }
         // Adds nine more captures, i from 2 to 10, which makes eleven in all: 11 x 209715200 =
         // 2306867200 bytes. That is past 2 GB whether counted as 2000000000 or as 2147483648, and
         // it no longer fits a signed 32-bit integer. Ten captures would give 2097152000, which is
         // below the second figure.
         for (int i = 2; i < 11; ++i) {
             // Copies the first capture after its byteLength was raised, so the large size comes
             // along. The id, the captureId inside the document and the source path must then all
             // be renamed together, because each has its own duplicate or mismatch check.
             Json extra = captureEntry(m, 0);
             const std::string id = "extra-" + std::to_string(i);
             extra["id"] = id;
             extra["document"]["captureId"] = id;
             extra["source"]["path"] = "captures/" + id + "/source.jpg";
             sizes.insert(QString::fromStdString("captures/" + id + "/source.jpg"), 209715200);
             m["captures"].push_back(extra);
         }
     },
     F::limitsExceeded, "Declared source photos exceed the 2 GB safety limit."},
    {"sort order as double", [](Json &m, auto &) { capture0(m)["sortOrder"] = 1.5; }, F::invalidFile, "capture.sortOrder must be an integer."},
    {"negative sort order", [](Json &m, auto &) { capture0(m)["sortOrder"] = -1; }, F::invalidFile, "A capture sort order is invalid."},
    {"null floor level", [](Json &m, auto &) { capture0(m)["floorLevelId"] = nullptr; }, std::nullopt, nullptr},
    {"missing floor level", [](Json &m, auto &) { capture0(m).erase("floorLevelId"); }, std::nullopt, nullptr},
    {"floor level in another case", [](Json &m, auto &) { capture0(m)["floorLevelId"] = "LEVEL-1"; }, F::invalidFile, "A capture references an unknown floor level."},
    {"bad creation time", [](Json &m, auto &) { capture0(m)["createdAt"] = "yesterday"; }, F::invalidFile, "capture.createdAt must be an ISO-8601 timestamp."},
    {"creation year beyond the writable years", [](Json &m, auto &) { capture0(m)["createdAt"] = "+100000-01-01T00:00:00Z"; }, F::invalidFile, "capture.createdAt must be an ISO-8601 timestamp."},
    {"creation time 24 hours off UTC", [](Json &m, auto &) { capture0(m)["createdAt"] = "2024-03-05T07:08:09+24:00"; }, F::invalidFile, "capture.createdAt must be an ISO-8601 timestamp."},
    {"creation time 23:59 off UTC", [](Json &m, auto &) { capture0(m)["createdAt"] = "2024-03-05T07:08:09-23:59"; }, std::nullopt, nullptr},
    {"project update year beyond the writable years", [](Json &m, auto &) { m["project"]["updatedAt"] = "+100000-01-01T00:00:00Z"; }, F::invalidFile, "Project metadata is invalid: project.updatedAt must be a valid ISO-8601 string."},
    {"document time with minutes of 60", [](Json &m, auto &) { capture0(m)["document"]["updatedAt"] = "2024-03-05T07:08:09+05:60"; }, F::invalidFile, "A MeasurementDocument V7 is invalid: document.updatedAt must be a valid ISO-8601 string."},
    {"missing update time", [](Json &m, auto &) { capture0(m).erase("updatedAt"); }, F::invalidFile, "capture.updatedAt must be a non-empty string."},
};

} // namespace

// Uses EXPECT checks throughout, so one wrong row doesn't hide the rows after it, and adds the
// row's name to each message since all rows share these lines.
TEST(ManifestParser, RefusesEachBrokenRuleWithItsKindAndMessage)
{
    const PackageFixtureBuilder builder = PackageFixtureBuilder::withPhotos(2);
    for (const Case &c : kCases) {
        // Manifest and sizes are made anew for each row, because patches edit them in place and a
        // leftover change would spoil the rows that follow.
        Json manifest = builder.manifest;
        QHash<QString, qint64> sizes = entrySizesOf(builder);
        c.patch(manifest, sizes);
        const Outcome outcome = parse(manifest, sizes);
        EXPECT_EQ(outcome.failure, c.failure) << c.name;
        // For a row without a message the expected text is empty, which is also what a default
        // Outcome holds after a successful parse.
        EXPECT_EQ(outcome.message, c.message ? QString::fromUtf8(c.message) : QString()) << c.name;
        // True just for rows with a message but no failure. For "kind a number" the failure is
        // empty and the message is set, so a TypeError is required; for an accepted row both are
        // empty and the flag must be false.
        EXPECT_EQ(outcome.typeError, !c.failure && c.message) << c.name;
    }
}

TEST(ManifestParser, ReadsAValidManifestInOrder)
{
    // The first id mixes capitals, a dot, an underscore and a hyphen, characters a capture id may
    // contain, unlike the slash and blank refused in the table. Members not named here take the
    // defaults of the fixture type, and the checks below rely on them for the first capture's
    // kind.
    QList<PackageFixtureCapture> captures{
        {.id = QStringLiteral("IMG.1_a-b"), .image = PackageFixtureBuilder::placeholderImage(1), .extension = QStringLiteral("png")},
        {.id = QStringLiteral("plan"), .image = PackageFixtureBuilder::placeholderImage(2), .kind = QStringLiteral("floorPlan"), .sortOrder = 3},
    };
    PackageFixtureBuilder builder(captures);
    // The surrounding blanks are there to be removed: the parsed room name is expected without
    // them.
    captureEntry(builder.manifest, 0)["roomName"] = "  Kuhinja  ";
    const ParsedManifest parsed = parseManifest(builder.manifest, entrySizesOf(builder));

    EXPECT_EQ(parsed.project.id, QStringLiteral("project-1"));
    // These sizes are asserted rather than expected, because the lines below index into the
    // captures and must not run on a shorter list.
    ASSERT_EQ(parsed.folders.size(), 1);
    ASSERT_EQ(parsed.spaces.size(), 1);
    ASSERT_EQ(parsed.captures.size(), 2);
    const ParsedManifestCapture &first = parsed.captures[0];
    EXPECT_EQ(first.id, QStringLiteral("IMG.1_a-b"));
    EXPECT_EQ(first.roomName, QStringLiteral("Kuhinja"));
    EXPECT_EQ(first.path, QStringLiteral("captures/IMG.1_a-b/source.png"));
    EXPECT_EQ(first.mediaType, QStringLiteral("image/png"));
    EXPECT_EQ(first.byteLength, 2048);
    // The digest is computed again from the image itself, so it checks the value the builder wrote
    // as well as how the parser carried it over.
    EXPECT_EQ(first.sha256, PackageFixtureBuilder::sha256Hex(captures[0].image));
    EXPECT_EQ(first.floorLevelId, QStringLiteral("level-1"));
    EXPECT_EQ(first.kind, ZorvelCaptureKind::photo);
    EXPECT_EQ(first.document.captureId, first.id);
    EXPECT_EQ(parsed.captures[1].kind, ZorvelCaptureKind::floorPlan);
    EXPECT_EQ(parsed.captures[1].sortOrder, 3);
}

// Marks the lower bound: an empty folder list is refused in the table, while empty lists of spaces
// and captures are fine. With no captures, the size map needs no image entries.
TEST(ManifestParser, AcceptsARootFolderAloneWithoutSpacesOrCaptures)
{
    PackageFixtureBuilder builder;
    builder.manifest["spaces"] = Json::array();
    const ParsedManifest parsed = parseManifest(builder.manifest, {{QStringLiteral("manifest.json"), 100}});
    EXPECT_EQ(parsed.folders.size(), 1);
    EXPECT_TRUE(parsed.captures.isEmpty());
}

namespace {

// The builder's manifest as text, with the JSON value written as "@@" replaced by `replacement`.
std::string manifestTextWith(Json manifest, const std::function<void(Json &)> &mark, const std::string &replacement)
{
    // The manifest came in by value, so the mark stays in this copy and the caller's builder
    // remains usable for the next case.
    mark(manifest);
    std::string text = manifest.dump();
    // Searches for the mark with its quotes, four characters in all, and replaces the first match.
    // The caller's function must have put it in, since replacing at a position that was not found
    // throws. The mark may be a value or a member name, and the replacement goes in as raw text,
    // so it may be a fragment that is not JSON by itself.
    const std::size_t at = text.find("\"@@\"");
    text.replace(at, 4, replacement);
    return text;
}

// The elements (or members) made by `item`, comma-separated, filling about `bytes` bytes.
std::string repeated(std::size_t bytes, const std::function<std::string(int)> &item)
{
    std::string text;
    // Stops once the text has reached the wanted size, so it can run over by less than one item
    // and its comma. For "{}" the text is 3n - 1 bytes after n items, so 1,040,000 bytes are
    // reached with exactly 346,667 objects.
    for (int i = 0; text.size() < bytes; ++i)
        text += (i == 0 ? "" : ",") + item(i);
    return text;
}

// Runs decoding and parsing as one step, so a refusal from either ends up in the same Outcome. A
// TypeError is not caught here, as no case using this helper expects one; it would fail the test.
Outcome decodeAndParse(const std::string &text, const QHash<QString, qint64> &sizes)
{
    try {
        // The view borrows the characters of the string without copying them, which works because
        // the string outlives the call.
        parseManifest(decodeManifestBytes(QByteArrayView(text)), sizes);
    } catch (const ViewerPackageException &error) {
        return {error.failure(), error.message()};
    }
    return {};
}

} // namespace

TEST(ManifestParser, ReadsManifestsAsLargeAsTheFormatAllowsWhateverTheirShape)
{
    const PackageFixtureBuilder builder = PackageFixtureBuilder::withPhotos(2);
    const QHash<QString, qint64> sizes = entrySizesOf(builder);
    // One MiB is 1,048,576 bytes, so this leaves 8,576 bytes for the rest of the manifest around
    // the filler.
    constexpr std::size_t kNearlyOneMebibyte = 1'040'000;
    const auto emptyObjects = "[" + repeated(kNearlyOneMebibyte, [](int) { return std::string("{}"); }) + "]";
    // Produces members such as "k0":0,"k1":1 with a different name for each. The cases below cut
    // the text at its last colon and put it in place of a marked member name, so the 0 already
    // behind the mark becomes the last key's value and the object stays well formed. The target is
    // 2000 bytes smaller to leave room for longer surroundings.
    const auto manyKeys = repeated(kNearlyOneMebibyte - 2000,
                                   [](int i) { return "\"k" + std::to_string(i) + "\":" + std::to_string(i % 10); });

    // The two lists of empty objects must be refused for their length, not for the members those
    // objects lack, so the count has to come first. Unknown members are ignored wherever they
    // stand, whatever their size, so the other cases are accepted.
    const struct
    {
        const char *name;
        std::string text;
        std::optional<F> failure;
        const char *message;
    } cases[] = {
        {"captures holding 1 MiB of empty objects",
         manifestTextWith(builder.manifest, [](Json &m) { m["captures"] = "@@"; }, emptyObjects), F::limitsExceeded,
         "The package contains too many captures."},
        {"folders holding 1 MiB of empty objects",
         manifestTextWith(builder.manifest, [](Json &m) { m["folders"] = "@@"; }, emptyObjects), F::limitsExceeded,
         "The package must contain between 1 and 200 folders."},
        {"an unknown member holding 1 MiB of empty objects",
         manifestTextWith(builder.manifest, [](Json &m) { m["extra"] = "@@"; }, emptyObjects), std::nullopt, nullptr},
        {"a project with 1 MiB of unknown keys",
         manifestTextWith(builder.manifest, [](Json &m) { m["project"]["@@"] = 0; }, manyKeys.substr(0, manyKeys.rfind(':'))),
         std::nullopt, nullptr},
        {"a measurement document with 1 MiB of unknown keys",
         manifestTextWith(builder.manifest, [](Json &m) { captureEntry(m, 0)["document"]["@@"] = 0; },
                          manyKeys.substr(0, manyKeys.rfind(':'))),
         std::nullopt, nullptr},
    };
    for (const auto &c : cases) {
        // Guards the test data itself: if the fixture manifest grew too much, the input would
        // leave the size this test is about, and the results after it would mean something else.
        ASSERT_LE(c.text.size(), std::size_t(1 << 20)) << c.name;
        const Outcome outcome = decodeAndParse(c.text, sizes);
        EXPECT_EQ(outcome.failure, c.failure) << c.name;
        EXPECT_EQ(outcome.message, c.message ? QString::fromUtf8(c.message) : QString()) << c.name;
    }
}

TEST(ManifestParser, DecodingRefusesWhatIsNotAnObjectOfStrictUtf8JsonNestedAtMost64Deep)
{
    // The outer object is the first level, so the array adds depth - 1 brackets: nested(64) has 63
    // of them and is the deepest text accepted, nested(65) is one too deep.
    const auto nested = [](int depth) { return R"({"extra": )" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}"; };
    // In the UTF-8 case, byte C3 opens a two-byte sequence but 28 cannot continue it, so the text
    // must be refused rather than repaired. The last case is a complete object followed by a
    // second one, which shows that decoding must use up the whole input.
    const struct
    {
        std::string text;
        const char *messageStart; // nullptr: decoded
    } cases[] = {
        {nested(64), nullptr},
        {nested(65), "The manifest is not valid UTF-8 JSON: JSON is nested more than 64 levels deep."},
        {"[]", "The manifest is not valid UTF-8 JSON: Manifest root is not an object."},
        {"{\"a\": \"\xc3\x28\"}", "The manifest is not valid UTF-8 JSON: [json.exception.parse_error.101]"},
        {"{} {}", "The manifest is not valid UTF-8 JSON: [json.exception.parse_error.101]"},
    };
    for (const auto &c : cases) {
        try {
            const Json manifest = decodeManifestBytes(QByteArrayView(c.text));
            // Reaching this line means nothing was thrown, so a case that names a message fails
            // here. The text is cut to 40 characters to keep the report short.
            EXPECT_EQ(c.messageStart, nullptr) << c.text.substr(0, 40);
            EXPECT_TRUE(manifest.is_object());
        } catch (const ViewerPackageException &error) {
            // Stops the test when a text that should decode was refused, because the prefix check
            // below needs a message to compare with.
            ASSERT_NE(c.messageStart, nullptr) << error.message().toStdString();
            EXPECT_EQ(error.failure(), F::invalidFile);
            // Compares the beginning alone, since the JSON library adds the position and details
            // of the error after its bracketed code.
            EXPECT_TRUE(error.message().startsWith(QString::fromUtf8(c.messageStart))) << error.message().toStdString();
        }
    }
}
