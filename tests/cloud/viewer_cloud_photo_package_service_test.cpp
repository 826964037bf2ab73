/*
 * Tests the service that adds one photo to an opened project package and writes the result as a
 * new package file. The usual path is to build a fixture package, open it with the real reader,
 * call the service with an image file, and open the written file again to compare it with the
 * first. A fixed clock makes the written times exact. Each build gets its own revision folder,
 * which lives until the artifact is disposed, so the tests dispose artifacts before they check
 * that no folder remains. Refused or failed builds must leave no folder at all.
 */
#include "cloud/viewer_cloud_photo_package_service.h"
#include "contract/file_system_exception.h"
#include "contract/model_errors.h"
#include "src/package/package_reader.h"
#include "src/package/sha256_digest.h"
#include "tests/cloud/cloud_test_support.h"
#include "tests/support/await_blocking.h"
#include "tests/support/package_fixture_builder.h"
#include "tests/support/scoped_temporary_folder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <zip.h>

#include <functional>

using nlohmann::ordered_json;

namespace {

using cloud_test::t;

// Has milliseconds but nothing finer, so it survives the trip through the manifest text and can be
// compared for equality after reading back.
const Timestamp kPackageNow = Timestamp::parseIso8601(u"2026-02-03T04:05:06.789Z").value();
// Has to match the folder id in the fixture's project, or the service refuses the request as a
// space of another folder.
const QString kFolder = QStringLiteral("folder-root");
const QString kSpace = QStringLiteral("space-1");

// The text of what `work` threw, or empty when it succeeded.
QString failureText(const std::function<void()> &work)
{
    // Only ModelException becomes text. Another exception type passes through and fails the test,
    // so a crash in lower layers is not mistaken for a refusal.
    try {
        work();
    } catch (const ModelException &error) {
        return error.message();
    }
    return QString();
}

// The image's first argument follows the sort order (0 gives 11, 7 gives 18), so captures in one
// package are made from different values.
fixtures::PackageFixtureCapture photo(const QString &id, qint64 sortOrder, const QString &kind = QStringLiteral("photo"))
{
    return { .id = id,
        .image = fixtures::PackageFixtureBuilder::placeholderImage(int(sortOrder) + 11, 300),
        .kind = kind,
        .sortOrder = sortOrder };
}

// Fixture shared by the tests below; GoogleTest makes a fresh one for each test, so folders and
// the file counter do not carry over.
class PhotoPackageTest : public ::testing::Test
{
protected:
    // A package with photos at sort orders 0, 3 and 7, a floor plan on "level-1", an empty second
    // space and a second floor level "level-2".
    static fixtures::PackageFixtureBuilder standardBuilder()
    {
        // The list order matters: later tests take photo-b as captures[1] and plan-1 as
        // captures[2]. The gap in the sort orders shows that a new photo gets the highest order
        // plus one, 7 + 1 = 8, and not the number of captures, 3.
        fixtures::PackageFixtureBuilder builder(
            { photo(t("photo-a"), 0), photo(t("photo-b"), 3), photo(t("plan-1"), 7, t("floorPlan")) });
        // Copied by value, so changing the id and name leaves space-1 as it was, and the later
        // push_back cannot disturb the source of the copy. The remaining fields stay equal to
        // those of the first space.
        ordered_json space = builder.manifest["spaces"][0];
        space["id"] = "space-2";
        space["name"] = "Kuhinja";
        builder.manifest["spaces"].push_back(space);
        builder.manifest["project"]["floorLevels"].push_back({ { "id", "level-2" }, { "name", "Nadstropje" },
            { "sortOrder", 1 } });
        return builder;
    }

    // Goes through the real reader, so the package has the extracted image files and digests that
    // the service works from. The counter gives a second package in the same test its own file
    // name.
    std::shared_ptr<const ViewerProjectPackage> open(const fixtures::PackageFixtureBuilder &builder)
    {
        const QString file = builder.writeTo(inputs.path(), QStringLiteral("open-%1.zorvel").arg(++opened));
        return ZorvelViewerPackageReader::openBlocking(file);
    }

    // Writes an input image and returns its path. The name may contain folders, which are created
    // first; an existing file of that name is overwritten. The QFile closes on return, so the
    // bytes are on disk before the service reads them.
    QString image(const QString &name, const QByteArray &bytes = fixtures::PackageFixtureBuilder::placeholderImage(99, 500))
    {
        const QString path = inputs.path() + QLatin1Char('/') + name;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // Looks only for the service's own folders; the inputs folder sits in the same temporary
    // folder but does not match the pattern.
    QStringList revisionFolders() const { return temporary.folders(QStringLiteral("zorvel-viewer-cloud-revision-*")); }

    const ViewerCloudPhotoPackageService service { [] { return kPackageNow; } };
    // Must be declared before inputs, whose path is built from it. Destruction runs in reverse, so
    // inputs is removed while its parent still exists.
    ScopedTemporaryFolder temporary;
    QTemporaryDir inputs { temporary.path() + QStringLiteral("/inputs-XXXXXX") };
    int opened = 0;
};

// Each row breaks one rule and leaves the other arguments acceptable, so the expected text shows
// which check refused it.
TEST_F(PhotoPackageTest, EveryRefusedRequestNamesItsRuleAndWritesNothing)
{
    const auto package = open(standardBuilder());
    const QString jpeg = image(t("IMG_1.jpg"));
    ZorvelProject manyLevels = package->project;
    for (int i = 0; i < 40; ++i)
        manyLevels.floorLevels.append({ QStringLiteral("extra-%1").arg(i), QStringLiteral("Etaža %1").arg(i), i });
    // The id and sort order are new, so only the name can clash: it equals an existing level's
    // name once blanks and case are ignored.
    ZorvelProject caseTwins = package->project;
    caseTwins.floorLevels.append({ t("level-3"), t("  pritličje "), 2 });
    // Drops level-1, on which plan-1 stands, so the override would leave that capture pointing at
    // a missing level.
    ZorvelProject withoutUsedLevel = package->project;
    withoutUsedLevel.floorLevels.removeFirst();
    ZorvelProject otherProject = package->project;
    otherProject.id = t("project-2");

    // The folder comes last with a default, so only the row about another folder has to name one.
    struct Case
    {
        const char *name;
        QString space;
        QString file;
        qint64 width;
        ViewerCloudPhotoPackageOptions options;
        QString text;
        QString folder = kFolder;
    };
    // A valid point, so the link rows are refused for their source capture, level or kind and not
    // for the position.
    const NormalizedPoint point { 0.25, 0.5 };
    // The heic row shows that the extension is taken from the file itself: IMG_2.heic is refused
    // although its original name says IMG_2.jpg. The name limit is 80, so 120 fails here while a
    // later test accepts exactly 80.
    const std::vector<Case> cases {
        { "space of another folder", kSpace, jpeg, 10, {}, t("Izbrani prostor ne pripada odprtemu Cloud projektu."),
            t("folder-other") },
        { "unknown space", t("space-9"), jpeg, 10, {}, t("Izbrani prostor ne pripada odprtemu Cloud projektu.") },
        { "missing image", kSpace, inputs.path() + t("/none.jpg"), 10, {}, t("Izbrana fotografija ne obstaja.") },
        { "empty image", kSpace, image(t("empty.jpg"), {}), 10, {},
            t("Fotografija je prazna ali presega varnostno omejitev 200 MB.") },
        { "zero width", kSpace, jpeg, 0, {}, t("Dimenzije fotografije niso veljavne.") },
        { "width 65536", kSpace, jpeg, 65536, {}, t("Dimenzije fotografije niso veljavne.") },
        { "blank original name", kSpace, jpeg, 10, { .originalFileName = t("   ") }, t("Ime fotografije ni veljavno.") },
        { "original name with NUL", kSpace, jpeg, 10, { .originalFileName = QStringLiteral("a") + QChar(u'\0') },
            t("Ime fotografije ni veljavno.") },
        { "heic with a jpg original name", kSpace, image(t("IMG_2.heic")), 10, { .originalFileName = t("IMG_2.jpg") },
            t("Podprti so JPG, PNG in WebP.") },
        { "no extension", kSpace, image(t("IMG_3")), 10, {}, t("Podprti so JPG, PNG in WebP.") },
        { "photo name of 120", kSpace, jpeg, 10, { .photoName = QString(120, u'a') },
            t("Ime fotografije mora vsebovati največ 80 znakov.") },
        { "override of another project", kSpace, jpeg, 10, { .projectOverride = otherProject },
            t("Posodobljena struktura ne pripada odprtemu projektu.") },
        { "41 floor levels", kSpace, jpeg, 10, { .projectOverride = manyLevels }, t("Struktura etaž ni veljavna.") },
        { "level names equal but for case and blanks", kSpace, jpeg, 10, { .projectOverride = caseTwins },
            t("Struktura etaž ni veljavna.") },
        { "override without a used level", kSpace, jpeg, 10, { .projectOverride = withoutUsedLevel },
            t("Posodobljena struktura ne vsebuje vseh uporabljenih etaž.") },
        { "unknown floor level", kSpace, jpeg, 10, { .floorLevelId = t("level-9") },
            t("Izbrana etaža ne pripada projektu.") },
        { "floor plan without a level", kSpace, jpeg, 10, { .kind = ZorvelCaptureKind::floorPlan },
            t("Tloris mora biti dodeljen etaži.") },
        { "link position without a floor plan", kSpace, jpeg, 10, { .floorLevelId = t("level-1"), .linkPosition = point },
            t("Povezana fotografija nima veljavnega izvornega tlorisa ali točke.") },
        { "linked from a photo", kSpace, jpeg, 10,
            { .floorLevelId = t("level-1"), .linkPosition = point, .linkedFromCaptureId = t("photo-a") },
            t("Povezana fotografija nima veljavnega izvornega tlorisa ali točke.") },
        { "linked from a plan of another level", kSpace, jpeg, 10,
            { .floorLevelId = t("level-2"), .linkPosition = point, .linkedFromCaptureId = t("plan-1") },
            t("Povezana fotografija nima veljavnega izvornega tlorisa ali točke.") },
        { "a linked floor plan", kSpace, jpeg, 10,
            { .floorLevelId = t("level-1"),
                .kind = ZorvelCaptureKind::floorPlan,
                .linkPosition = point,
                .linkedFromCaptureId = t("plan-1") },
            t("Povezana fotografija nima veljavnega izvornega tlorisa ali točke.") },
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A request that is wrongly accepted gives an empty string, which equals none of the
        // expected texts, so the row fails.
        EXPECT_EQ(failureText([&] {
            service.createBlocking(*package, testCase.folder, testCase.space, testCase.file, testCase.width, 10, testCase.options);
        }),
            testCase.text);
    }
    // One check after the loop covers all rows, since a folder left by any of them would still be
    // there.
    EXPECT_TRUE(revisionFolders().isEmpty());
}

// Tests both sides of the limit: 499 + 1 = 500 is accepted, and one more on top of 500 is refused.
TEST_F(PhotoPackageTest, APackageWith500CapturesIsFullAnd499TakeOneMore)
{
    fixtures::PackageFixtureBuilder builder;
    QList<fixtures::PackageFixtureCapture> captures;
    // Sort orders run from 0 to 498, so the added photo must get 499.
    for (int i = 0; i < 499; ++i)
        captures.append({ .id = QStringLiteral("c-%1").arg(i),
            .image = fixtures::PackageFixtureBuilder::placeholderImage(i, 64),
            .sortOrder = i });
    const auto package = open(fixtures::PackageFixtureBuilder(captures));
    // Confirms the starting count first; with another number the limit checks below would prove
    // nothing.
    ASSERT_EQ(package->captures.size(), 499);
    const auto artifact = service.createBlocking(*package, kFolder, kSpace, image(t("last.png")), 10, 10);
    const auto reopened = ZorvelViewerPackageReader::openBlocking(artifact->file);
    ASSERT_EQ(reopened->captures.size(), 500);
    EXPECT_EQ(reopened->captures.last().capture.sortOrder, 499);
    EXPECT_EQ(reopened->captures.last().mediaType, t("image/png"));

    // The 500 captures need no files: the count is refused before anything is read.
    QList<ViewerCapture> full = package->captures;
    // Repeats the first capture to reach 500. The duplicate id does no harm, as the count is what
    // gets refused.
    full.append(package->captures.first());
    const ViewerProjectPackage fullPackage(package->path, package->sha256, package->extractionDirectory,
        package->project, package->folders, package->spaces, full);
    EXPECT_EQ(failureText([&] { service.createBlocking(fullPackage, kFolder, kSpace, image(t("more.jpg")), 10, 10); }),
        t("Projekt je dosegel omejitev 500 fotografij."));
    // Only the first build made a folder, so after this dispose the check also proves that the
    // refused one left nothing.
    awaitBlocking(artifact->dispose());
    EXPECT_TRUE(revisionFolders().isEmpty());
}

// What the new capture becomes, re-read from the written package.
TEST_F(PhotoPackageTest, TheAddedCaptureIsWrittenAsTheReaderReadsIt)
{
    // All rows build from this one package, so each starts again from three captures and none sees
    // the photo added by an earlier row.
    const auto package = open(standardBuilder());
    // The first fields are the request; those from extension onwards are what the reader must
    // return for it.
    struct Case
    {
        const char *name;
        QString file;
        QString space;
        ViewerCloudPhotoPackageOptions options;
        QString extension;
        QString mediaType;
        QString originalFileName;
        QString photoName;
        qint64 sortOrder;
    };
    // The service must drop the folders from the name and keep its case, yet store the image under
    // a lower-case extension: IMG_0001.JPG becomes source.jpg.
    const QString nested = image(t("Slike/2026/IMG_0001.JPG"));
    // Without a photo name the original file name is used, and both names are trimmed. Sort orders
    // count per space: space-1 ends at 7, so the next is 8, while the empty space-2 starts at 0.
    // The name of 80 "Ž" takes 160 bytes in UTF-8, so the limit of 80 counts characters and not
    // bytes.
    const std::vector<Case> cases {
        { "upper-case JPG in a folder", nested, kSpace, {}, t(".jpg"), t("image/jpeg"), t("IMG_0001.JPG"),
            t("IMG_0001.JPG"), 8 },
        { "webp into an empty space", image(t("a.webp")), t("space-2"), { .originalFileName = t("  Kopalnica.webp ") },
            t(".webp"), t("image/webp"), t("Kopalnica.webp"), t("Kopalnica.webp"), 0 },
        { "jpeg with a photo name of 80", image(t("b.jpeg")), kSpace, { .photoName = QString(80, u'Ž') }, t(".jpeg"),
            t("image/jpeg"), t("b.jpeg"), QString(80, u'Ž'), 8 },
        { "floor plan on a level", image(t("plan.png")), kSpace,
            { .floorLevelId = t("level-2"), .kind = ZorvelCaptureKind::floorPlan, .photoName = t(" Tloris ") }, t(".png"),
            t("image/png"), t("plan.png"), t("Tloris"), 8 },
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto artifact
            = service.createBlocking(*package, kFolder, testCase.space, testCase.file, 640, 480, testCase.options);
        // The artifact's id does double duty: it names the file here and is the id of the new
        // capture below.
        EXPECT_EQ(QFileInfo(artifact->file).fileName(), artifact->id + t(".zorvel"));
        EXPECT_TRUE(QFileInfo(artifact->file).path().contains(t("zorvel-viewer-cloud-revision-")));
        EXPECT_EQ(artifact->projectUpdatedAt, kPackageNow);
        QFile written(artifact->file);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_EQ(artifact->byteLength, written.size());
        // The digest covers the whole package file, unlike added.sha256 further down, which covers
        // only the image.
        EXPECT_EQ(artifact->sha256, Sha256Digest::ofBytes(written.readAll()));

        const auto reopened = ZorvelViewerPackageReader::openBlocking(artifact->file);
        // Stops the test if the photo is missing, because last() would then be an old capture and
        // each check below would mislead.
        ASSERT_EQ(reopened->captures.size(), package->captures.size() + 1);
        // The new capture comes last even in space-2, where its sort order is 0, so the list
        // follows the manifest and not the sort order.
        const ViewerCapture &added = reopened->captures.last();
        QFile source(testCase.file);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        const QByteArray bytes = source.readAll();
        EXPECT_EQ(added.capture.id, artifact->id);
        EXPECT_EQ(added.capture.imageAssetName, t("captures/") + artifact->id + t("/source") + testCase.extension);
        EXPECT_EQ(added.mediaType, testCase.mediaType);
        EXPECT_EQ(added.byteLength, bytes.size());
        EXPECT_EQ(added.sha256, Sha256Digest::ofBytes(bytes));
        EXPECT_EQ(added.capture.originalFileName, testCase.originalFileName);
        EXPECT_EQ(added.capture.photoName, testCase.photoName);
        EXPECT_EQ(added.capture.sortOrder, testCase.sortOrder);
        EXPECT_EQ(added.capture.spaceId, testCase.space);
        // The caller passes no room name; it is taken from the name of the chosen space.
        EXPECT_EQ(added.capture.roomName, testCase.space == u"space-2" ? t("Kuhinja") : t("Dnevna soba"));
        EXPECT_EQ(added.capture.kind, testCase.options.kind);
        EXPECT_EQ(added.capture.floorLevelId, testCase.options.floorLevelId);
        EXPECT_EQ(added.capture.imageWidth, 640);
        EXPECT_EQ(added.capture.createdAt, kPackageNow);
        // The sketch document carries the capture id a second time, and the two must agree.
        EXPECT_EQ(added.capture.document.captureId, artifact->id);
        EXPECT_EQ(added.capture.document.layers.size(), 1);
        EXPECT_EQ(added.capture.document.activeLayerId, t("layer-dimensions"));
        EXPECT_EQ(reopened->project.updatedAt, kPackageNow);
        EXPECT_EQ(reopened->spaces.size(), 2);
        // The existing captures keep their records and bytes.
        for (qsizetype i = 0; i < package->captures.size(); ++i) {
            EXPECT_EQ(reopened->captures[i].capture.id, package->captures[i].capture.id);
            EXPECT_EQ(reopened->captures[i].sha256, package->captures[i].sha256);
            EXPECT_EQ(reopened->captures[i].capture.updatedAt, package->captures[i].capture.updatedAt);
        }
        // Disposing deletes the package file, so everything read from it has to come before this
        // line.
        awaitBlocking(artifact->dispose());
        EXPECT_FALSE(QFileInfo::exists(artifact->file));
    }
}

// A linked photo changes two captures: the new one is appended, and the floor plan it was linked
// from gets a marker that points to it.
TEST_F(PhotoPackageTest, ALinkedPhotoPutsAMarkerOnItsFloorPlan)
{
    const auto package = open(standardBuilder());
    // 30 + 50 = 80 characters, the longest allowed photo name. The marker label keeps the first
    // 50, that is 30 "A" and 20 "č", so the cut falls among letters that take two bytes in UTF-8.
    const QString name = QString(30, u'A') + QString(50, u'č');
    ViewerCloudPhotoPackageOptions options;
    options.floorLevelId = t("level-1");
    options.linkPosition = NormalizedPoint { 0.25, 0.75 };
    options.linkedFromCaptureId = t("plan-1");
    options.photoName = name;
    const QString file = image(t("IMG_5.jpg"));
    // Through the worker, as the page calls it.
    const auto artifact = awaitBlocking(service.create(package, kFolder, kSpace, file, 100, 200, options));
    const auto reopened = ZorvelViewerPackageReader::openBlocking(artifact->file);
    // plan-1 is the third capture of the fixture, and the id check below guards that index.
    const ViewerCapture &plan = reopened->captures[2];
    const ViewerCapture &before = package->captures[2];
    ASSERT_EQ(plan.capture.id, t("plan-1"));
    ASSERT_EQ(plan.capture.document.markers.size(), before.capture.document.markers.size() + 1);
    const SketchMarker &marker = plan.capture.document.markers.last();
    EXPECT_EQ(marker.label, name.left(50));
    EXPECT_EQ(marker.label.size(), 50);
    EXPECT_EQ(marker.targetCaptureId, artifact->id);
    EXPECT_EQ(marker.kind, SketchMarkerKind::detail);
    EXPECT_EQ(marker.symbol, SketchMarkerSymbol::photoLink);
    EXPECT_DOUBLE_EQ(marker.position.x, 0.25);
    EXPECT_DOUBLE_EQ(marker.position.y, 0.75);
    EXPECT_EQ(marker.layerId, t("layer-dimensions"));
    EXPECT_TRUE(marker.note.isEmpty());
    // The id is a UUID in text form without braces: 32 digits and 4 hyphens make 36. Index 14
    // follows 8 digits, a hyphen, 4 digits and a hyphen, and holds the version, here 4 for a
    // random UUID.
    EXPECT_EQ(marker.id.size(), 36);
    EXPECT_EQ(marker.id[14], u'4');
    // The plan counts as edited: its revision goes up by one and both of its update times move to
    // the build time.
    EXPECT_EQ(plan.capture.document.revision, before.capture.document.revision + 1);
    EXPECT_EQ(plan.capture.document.updatedAt, kPackageNow);
    EXPECT_EQ(plan.capture.updatedAt, kPackageNow);
    // The floor plan's image is carried over unchanged.
    EXPECT_EQ(plan.sha256, before.sha256);
    // The capture keeps all 80 characters; only the marker label is shortened.
    EXPECT_EQ(reopened->captures.last().capture.photoName, name);
    EXPECT_EQ(reopened->captures[0].capture.document.markers.size(), 0);
    awaitBlocking(artifact->dispose());
}

// Reads the written file with libzip directly, to check archive details and manifest text that the
// package reader does not show.
TEST_F(PhotoPackageTest, TheArchiveStartsWithTheManifestAtTheBuildTime)
{
    const auto package = open(standardBuilder());
    const auto artifact = service.createBlocking(*package, kFolder, kSpace, image(t("c.jpg")), 10, 10);
    int error = 0;
    // ZIP_CHECKCONS makes libzip apply stricter consistency checks, so a malformed archive fails
    // to open here.
    zip_t *archive = zip_open(QFile::encodeName(artifact->file).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    ASSERT_NE(archive, nullptr);
    // The manifest, three existing images and the new one make 5 entries, so the added image is at
    // index 4.
    ASSERT_EQ(zip_get_num_entries(archive, 0), 5);
    EXPECT_STREQ(zip_get_name(archive, 0, 0), "manifest.json");
    EXPECT_EQ(QString::fromUtf8(zip_get_name(archive, 4, 0)),
        t("captures/") + artifact->id + t("/source.jpg"));
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    ASSERT_EQ(zip_file_get_external_attributes(archive, 0, 0, &system, &attributes), 0);
    // The upper 16 bits of the attributes hold the Unix mode; the mask drops the file type and
    // leaves the permissions, 0644.
    EXPECT_EQ((attributes >> 16) & 0777, 0644u);
    zip_stat_t stat;
    ASSERT_EQ(zip_stat_index(archive, 0, 0, &stat), 0);
    // Integer division drops the .789, leaving 04:05:06, an even second.
    const qint64 seconds = kPackageNow.microsecondsSinceEpoch() / 1'000'000;
    // DOS times have two-second steps in local time; the day and the even second survive.
    const QDateTime written = QDateTime::fromSecsSinceEpoch(stat.mtime);
    const QDateTime expected = QDateTime::fromSecsSinceEpoch(seconds);
    EXPECT_LE(std::abs(written.secsTo(expected)), 2);
    zip_file_t *entry = zip_fopen_index(archive, 0, 0);
    ASSERT_NE(entry, nullptr);
    // stat.size is the uncompressed length, so the buffer takes the whole manifest in one read.
    QByteArray text(qsizetype(stat.size), Qt::Uninitialized);
    EXPECT_EQ(zip_fread(entry, text.data(), stat.size), zip_int64_t(stat.size));
    zip_fclose(entry);
    // Closes the archive without writing to it. The text was copied into its own buffer, so it can
    // still be parsed afterwards.
    zip_discard(archive);
    EXPECT_TRUE(text.startsWith("{\n  \"format\": \"com.merovan.zorvel.project-package\""));
    const ordered_json manifest = ordered_json::parse(text.toStdString());
    EXPECT_EQ(manifest["exportedAt"], "2026-02-03T04:05:06.789Z");
    EXPECT_EQ(manifest["generator"]["version"], "0.9.31");
    EXPECT_EQ(manifest["scope"]["label"], "Stanovanje Novak");
    const ordered_json &added = manifest["captures"].back();
    // ordered_json keeps keys in file order, so this compares the order in which they were written
    // as well as their names. A plain nlohmann::json would sort them and hide a change.
    std::vector<std::string> keys;
    for (auto it = added.begin(); it != added.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string> { "id", "projectId", "folderId", "spaceId", "floorLevelId", "roomName",
                        "photoName", "sortOrder", "kind", "createdAt", "updatedAt", "imageWidth", "imageHeight",
                        "document", "source" }));
    // With no level chosen the key is still written, with null as its value.
    EXPECT_TRUE(added["floorLevelId"].is_null());
    awaitBlocking(artifact->dispose());
}

// The service must hash existing images again when it builds, and not rely on the digests taken
// when the package was opened.
TEST_F(PhotoPackageTest, ASourceChangedOnDiskFailsTheBuildAndLeavesNoFolder)
{
    const auto package = open(standardBuilder());
    const ViewerCapture &changed = package->captures[1];
    QFile source(changed.sourcePath);
    ASSERT_TRUE(source.open(QIODevice::ReadWrite));
    // Overwrites a single byte in place, so the length stays the same and a size check alone would
    // miss the change.
    source.seek(10);
    source.write("!");
    // Closing flushes the byte to disk before the service reads the file.
    source.close();
    EXPECT_EQ(QFileInfo(changed.sourcePath).size(), changed.byteLength);
    EXPECT_EQ(failureText([&] { service.createBlocking(*package, kFolder, kSpace, image(t("d.jpg")), 10, 10); }),
        t("Obstoječa fotografija ne prestane ponovnega SHA-256 preverjanja."));
    EXPECT_TRUE(revisionFolders().isEmpty());

    // A source removed on disk fails the same way.
    QFile::remove(changed.sourcePath);
    EXPECT_EQ(failureText([&] { service.createBlocking(*package, kFolder, kSpace, image(t("e.jpg")), 10, 10); }),
        t("Obstoječa fotografija ne prestane ponovnega SHA-256 preverjanja."));
    EXPECT_TRUE(revisionFolders().isEmpty());
}

// An override may bring a new level and use it in the same request; the opened package itself
// stays as it was.
TEST_F(PhotoPackageTest, AProjectOverrideWithANewLevelIsWrittenAndTwoBuildsGetTheirOwnIds)
{
    const auto package = open(standardBuilder());
    ZorvelProject project = package->project;
    project.floorLevels.append({ t("level-3"), t("Klet"), 2 });
    // level-3 exists only in the override, so this request passes only if the level is looked up
    // there and not in the opened package.
    const auto first = service.createBlocking(*package, kFolder, kSpace, image(t("f.jpg")), 10, 10,
        { .floorLevelId = t("level-3"), .projectOverride = project });
    // Built while the first artifact still exists and from the same file name, so nothing but the
    // generated id keeps the two apart.
    const auto second = service.createBlocking(*package, kFolder, kSpace, image(t("f.jpg")), 10, 10);
    EXPECT_NE(first->id, second->id);
    EXPECT_NE(QFileInfo(first->file).path(), QFileInfo(second->file).path());
    const auto reopened = ZorvelViewerPackageReader::openBlocking(first->file);
    // Two levels from the fixture and the one added by the override.
    ASSERT_EQ(reopened->project.floorLevels.size(), 3);
    EXPECT_EQ(reopened->project.floorLevels.last().name, t("Klet"));
    EXPECT_EQ(reopened->captures.last().capture.floorLevelId, t("level-3"));
    awaitBlocking(first->dispose());
    awaitBlocking(second->dispose());
    EXPECT_TRUE(revisionFolders().isEmpty());
}

} // namespace
