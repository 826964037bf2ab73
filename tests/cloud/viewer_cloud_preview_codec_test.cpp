/*
 * Exercises the preview codec from both ends: project packages go in and contact-sheet JPEGs come
 * out, and project covers are cut from source photos or from existing sheets. Packages are
 * assembled in memory by a builder, altered where a test needs it, written to a temporary folder
 * and passed to the codec. Results are checked by decoding the JPEG and sampling colours at chosen
 * points, with a tolerance because JPEG is lossy. Failures are checked by their exact text, which
 * makes the messages part of the contract. Several package tests also require that no working
 * folder remains, whether the call succeeded, gave no preview or threw.
 */
#include "cloud/viewer_cloud_preview_codec.h"

#include "contract/model_errors.h"
#include "tests/cloud/cloud_test_support.h"
#include "tests/cloud/preview_image_fixtures.h"
#include "tests/support/hostile_pictures.h"
#include "tests/support/await_blocking.h"
#include "tests/support/color_assertions.h"
#include "tests/support/package_fixture_builder.h"
#include "tests/support/scoped_temporary_folder.h"

#include <QFile>
#include <QImageWriter>

#include <gtest/gtest.h>

#include <functional>

using namespace preview_fixtures;
using fixtures::PackageFixtureBuilder;
using fixtures::PackageFixtureCapture;
namespace codec = viewer_preview_codec;

namespace {

using cloud_test::kProjectId;

PackageFixtureCapture capture(const QString &id, const QByteArray &bytes, const QString &extension)
{
    return PackageFixtureCapture { .id = id, .image = bytes, .extension = extension };
}

// Starts like a HEIC file and then carries filler, so it can stand for a photo that is recognised
// but not displayable. The explicit length of 12 is needed because the literal begins with NUL
// bytes, and it is split after \x18 because the f of ftyp would otherwise be read as another hex
// digit. The seed varies the filler: seed 1 gives 200 times 'b'.
QByteArray heicPlaceholder(int seed)
{
    return QByteArray("\0\0\0\x18"
                      "ftypheic",
               12)
        + QByteArray(200, char('a' + seed));
}

// Uses the builder's default file name, so a test that needs two packages in one folder has to
// name the second one itself.
QString write(const ScopedTemporaryFolder &folder, const PackageFixtureBuilder &builder)
{
    return builder.writeTo(folder.path());
}

// Turns a FormatException into its text so that a test can compare it in one expression. A call
// that succeeds yields a marker text, which then shows up in the failed comparison. Exceptions of
// other types are not caught here and fail the test by themselves.
QString formatMessageOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const FormatException &error) {
        return error.message();
    }
    return QStringLiteral("(no failure)");
}

// Samples the middle of a tile, far from its edges, where scaling and JPEG blocks could mix in
// neighbouring colours.
QColor tileCentre(const QImage &sheet, const QRect &tile)
{
    return colorAt(sheet, tile.center().x(), tile.center().y());
}

} // namespace

// The HEIC captures c1 and c3 are passed over, so c2, c4, c5 and c6 fill tiles 0 to 3 in red,
// green, blue and yellow. The reported count still covers all seven captures, because it describes
// the project and not the sheet.
TEST(ViewerCloudPreviewCodec, SheetShowsTheFirstFourDisplayablePhotosAndCountsEveryCapture)
{
    // Qt writes WebP through an image plugin; without it the bytes for c5 could not be produced,
    // and the test would fail for a reason unrelated to the codec.
    ASSERT_TRUE(QImageWriter::supportedImageFormats().contains("webp"));
    ScopedTemporaryFolder folder;
    const QSize photo(800, 600);
    QList<PackageFixtureCapture> captures {
        capture(QStringLiteral("c1"), heicPlaceholder(1), QStringLiteral("heic")),
        capture(QStringLiteral("c2"), encoded(solid(photo, kRed), "jpeg"), QStringLiteral("jpg")),
        capture(QStringLiteral("c3"), heicPlaceholder(3), QStringLiteral("heic")),
        capture(QStringLiteral("c4"), encoded(solid(photo, kGreen), "png"), QStringLiteral("png")),
        capture(QStringLiteral("c5"), encoded(solid(photo, kBlue), "webp", 100), QStringLiteral("webp")),
        capture(QStringLiteral("c6"), encoded(solid(photo, kYellow), "jpeg"), QStringLiteral("jpg")),
        capture(QStringLiteral("c7"), QByteArray(300, 'x'), QStringLiteral("jpg")),
    };
    PackageFixtureBuilder builder(captures);
    // The seventh is broken twice over: undecodable bytes under a wrong digest. It is never examined.
    fixtures::captureEntry(builder.manifest, 6)["source"]["sha256"] = std::string(64, '0');
    const QString path = write(folder, builder);

    const std::optional<ViewerCloudGeneratedPreview> preview
        = awaitBlocking(createViewerCloudPreviewFromPackage(kProjectId, path));

    ASSERT_TRUE(preview.has_value());
    EXPECT_EQ(preview->captureCount, 7);
    EXPECT_TRUE(codec::isValidPreviewJpeg(preview->jpegBytes));
    const QImage sheet = decoded(preview->jpegBytes);
    const QList<QRect> tiles = codec::contactSheetTiles(4);
    EXPECT_TRUE(colorNear(tileCentre(sheet, tiles[0]), kRed, 12));
    EXPECT_TRUE(colorNear(tileCentre(sheet, tiles[1]), kGreen, 12));
    EXPECT_TRUE(colorNear(tileCentre(sheet, tiles[2]), kBlue, 12));
    EXPECT_TRUE(colorNear(tileCentre(sheet, tiles[3]), kYellow, 12));
    // Two columns of 358 pixels in a sheet 720 wide leave a gap of 4, at x 358 to 361, so x 360
    // must show the background.
    EXPECT_TRUE(colorNear(colorAt(sheet, 360, 100), kSheetBackground, 12)) << "the gap between the tiles";
    EXPECT_TRUE(folder.folders(QStringLiteral("zorvel-viewer-preview-*")).isEmpty());
}

// Having nothing to display is a normal outcome, not an error: the codec returns an empty optional
// both for a package with only HEIC photos and for one without captures.
TEST(ViewerCloudPreviewCodec, PackagesWithoutDisplayablePhotosGiveNoPreview)
{
    ScopedTemporaryFolder folder;
    const PackageFixtureBuilder onlyHeic({ capture(QStringLiteral("c1"), heicPlaceholder(1), QStringLiteral("heic")),
        capture(QStringLiteral("c2"), heicPlaceholder(2), QStringLiteral("heif")) });
    PackageFixtureBuilder heifAsHeic = onlyHeic;
    // The second capture keeps its heif extension but declares image/heic. This pairing must be
    // accepted and skipped like other HEIC photos, not refused as mismatched metadata.
    fixtures::captureEntry(heifAsHeic.manifest, 1)["source"]["mediaType"] = "image/heic";
    const PackageFixtureBuilder noCaptures;

    EXPECT_FALSE(codec::createPreview(write(folder, heifAsHeic), kProjectId).has_value());
    // An own file name keeps this package apart from the one written just before into the same
    // folder.
    EXPECT_FALSE(codec::createPreview(noCaptures.writeTo(folder.path(), QStringLiteral("empty.zorvel")), kProjectId)
                     .has_value());
    EXPECT_TRUE(folder.folders(QStringLiteral("zorvel-viewer-preview-*")).isEmpty());
}

// Each case starts from a valid package with one photo and applies one change, so the expected
// text can be traced to that change. Keep new cases to a single defect, since with several the
// message would depend on the order in which the codec checks them.
TEST(ViewerCloudPreviewCodec, BrokenArchivesAndManifestsFailWithTheirTextAndLeaveNoFolder)
{
    const QByteArray photo = encoded(solid(QSize(64, 48), kRed), "jpeg");
    const auto entryOf = [](const char *name, const QByteArray &data = QByteArray("x")) {
        return ZipFixtureEntry { .name = name, .data = data };
    };
    // The overrides below are keyed by entry name, so this has to equal the name the builder gives
    // the photo of capture-1; another name would leave the good entry in place.
    const std::string sourceName = "captures/capture-1/source.jpg";
    struct Case
    {
        const char *name;
        std::function<void(PackageFixtureBuilder &)> breakIt;
        const char *message;
    };
    const Case cases[] = {
        { "entry one byte larger than declared",
            [&](auto &b) { fixtures::captureEntry(b.manifest, 0)["source"]["byteLength"] = photo.size() - 1; },
            "Legacy preview source is missing." },
        { "another project id", [](auto &b) { b.manifest["project"]["id"] = "project-2"; },
            "Legacy preview project does not match." },
        { "empty segment", [&](auto &b) { b.extraEntries.append(entryOf("a//b")); },
            "Legacy preview archive path is unsafe." },
        { "colon", [&](auto &b) { b.extraEntries.append(entryOf("c:d")); }, "Legacy preview archive path is unsafe." },
        { "symbolic link",
            [&](auto &b) {
                // The link's content is its target, here an entry that exists in the archive. It
                // is refused for its type, given by the external attributes, even though the
                // target lies inside the package.
                ZipFixtureEntry link = entryOf("link", "manifest.json");
                link.externalAttributes = kZipSymlinkAttributes;
                b.extraEntries.append(link);
            },
            "Legacy preview archive is unsafe." },
        { "directory entry",
            [&](auto &b) {
                // The name has no trailing slash, so only the external attributes reveal that this
                // entry is a directory.
                ZipFixtureEntry directory = entryOf("captures/folder", {});
                directory.externalAttributes = kZipDirectoryAttributes;
                b.extraEntries.append(directory);
            },
            "Legacy preview archive is unsafe." },
        { "encrypted entry",
            [&](auto &b) {
                // Bit 0 of the ZIP flags marks an entry as encrypted. The data handed over is the
                // plain photo, so the flag is the only thing wrong with it.
                b.entryOverrides.insert(QString::fromStdString(sourceName),
                    ZipFixtureEntry { .name = sourceName, .data = photo, .flags = quint16(1) });
            },
            "Legacy preview archive entry is unsafe." },
        { "method 12",
            [&](auto &b) {
                // In the ZIP format, method 12 is bzip2. The expected text is the one for an
                // unsafe entry, not the one for an invalid ZIP, so the method has to be judged by
                // the codec's own entry check.
                b.entryOverrides.insert(QString::fromStdString(sourceName),
                    ZipFixtureEntry { .name = sourceName, .data = photo, .method = quint16(12) });
            },
            "Legacy preview archive entry is unsafe." },
        { "502 entries",
            [&](auto &b) {
                // These 500 entries join the manifest and the one photo, which makes 502. Their
                // names are distinct and their content is a single byte, so neither a repeated
                // name nor the size can be the cause of the refusal.
                for (int i = 0; i < 500; ++i)
                    b.extraEntries.append(ZipFixtureEntry { .name = "extra/" + std::to_string(i), .data = "x" });
            },
            "Legacy preview archive is outside limits." },
        { "200 MiB and one byte declared",
            [&](auto &b) {
                // The entry really holds one byte and merely declares 200 x 1024 x 1024 + 1 =
                // 209715201. The refusal therefore has to come from the declared size, with no
                // need to unpack anything.
                ZipFixtureEntry big = entryOf("big.bin");
                big.deflate = false;
                big.declaredSize = 209715201u;
                b.extraEntries.append(big);
            },
            "Legacy preview archive entry is unsafe." },
        { "repeated name", [&](auto &b) { b.extraEntries.append(entryOf(sourceName.c_str(), photo)); },
            "Legacy preview archive path is unsafe." },
        { "manifest over 1 MiB", [](auto &b) { b.manifest["padding"] = std::string(1048576, 'p'); },
            "Legacy preview manifest is invalid." },
        { "bad UTF-8",
            [](auto &b) {
                // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is no continuation byte. Apart
                // from that the text has the shape of a JSON object, so only the encoding is
                // wrong.
                b.entryOverrides.insert(QStringLiteral("manifest.json"),
                    ZipFixtureEntry { .name = "manifest.json", .data = QByteArray("{\"a\":\"\xC3\x28\"}") });
            },
            "Legacy preview manifest is invalid." },
        { "deep nesting",
            [](auto &b) {
                // The brackets are balanced and take 400,000 bytes, well below the 1 MiB limit for
                // a manifest, so the size check does not catch them. Parsing 200,000 levels
                // recursively could exhaust the stack, so this must end as an ordinary format
                // error.
                b.entryOverrides.insert(QStringLiteral("manifest.json"),
                    ZipFixtureEntry {
                        .name = "manifest.json", .data = QByteArray(200000, '[') + QByteArray(200000, ']') });
            },
            "Legacy preview manifest is invalid." },
        { "manifest not an object",
            [](auto &b) {
                b.entryOverrides.insert(QStringLiteral("manifest.json"),
                    ZipFixtureEntry { .name = "manifest.json", .data = QByteArray("[1]") });
            },
            "Legacy preview manifest is invalid." },
        { "schema 3", [](auto &b) { b.manifest["schemaVersion"] = 3; }, "Legacy preview package is unsupported." },
        { "captures not a list", [](auto &b) { b.manifest["captures"] = "none"; },
            "Legacy preview captures are invalid." },
        { "capture id ..", [](auto &b) { fixtures::captureEntry(b.manifest, 0)["id"] = ".."; },
            "Legacy preview capture is invalid." },
        { "source path of another capture",
            [](auto &b) { fixtures::captureEntry(b.manifest, 0)["source"]["path"] = "captures/capture-2/source.jpg"; },
            "Legacy preview source metadata is invalid." },
        { "media type of another extension",
            [](auto &b) { fixtures::captureEntry(b.manifest, 0)["source"]["mediaType"] = "image/png"; },
            "Legacy preview source metadata is invalid." },
        { "byte length with a fraction",
            [&](auto &b) { fixtures::captureEntry(b.manifest, 0)["source"]["byteLength"] = photo.size() + 0.5; },
            "Legacy preview source metadata is invalid." },
        { "wrong digest",
            [](auto &b) { fixtures::captureEntry(b.manifest, 0)["source"]["sha256"] = std::string(64, 'a'); },
            "Legacy preview source failed integrity verification." },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps a leftover from one case from being blamed on the next.
        ScopedTemporaryFolder folder;
        PackageFixtureBuilder builder({ capture(QStringLiteral("capture-1"), photo, QStringLiteral("jpg")) });
        // The change has to be made before the package is written, since the builder's state is
        // what goes into the file.
        c.breakIt(builder);
        const QString path = write(folder, builder);
        EXPECT_EQ(formatMessageOf([&] { codec::createPreview(path, kProjectId); }), QString::fromUtf8(c.message));
        EXPECT_TRUE(folder.folders(QStringLiteral("zorvel-viewer-preview-*")).isEmpty());
    }
}

// Covers files that fail as a whole: bytes that are no image, a file that is no archive, an empty
// file and a missing one.
TEST(ViewerCloudPreviewCodec, UndecodableBytesAndBadFilesFailWithTheirText)
{
    ScopedTemporaryFolder folder;
    const PackageFixtureBuilder undecodable(
        { capture(QStringLiteral("capture-1"), QByteArray(500, '\x42'), QStringLiteral("jpg")) });
    const QString undecodablePath = write(folder, undecodable);
    const QString notZip = folder.path() + QStringLiteral("/not-zip.zorvel");
    const QString empty = folder.path() + QStringLiteral("/empty.ZORVEL");
    {
        // The inner block closes the file before the codec opens it; otherwise the text could
        // still sit in the write buffer.
        QFile file(notZip);
        file.open(QIODevice::WriteOnly);
        file.write("plain text, no archive");
    }
    // Opening for writing creates the file, and the temporary object closes it at once, leaving
    // zero bytes. Its extension is in capitals, yet the expected text is about size, so the
    // spelling of the extension must not stop it earlier.
    QFile(empty).open(QIODevice::WriteOnly);

    EXPECT_EQ(formatMessageOf([&] { codec::createPreview(undecodablePath, kProjectId); }),
        QStringLiteral("Legacy preview image cannot be decoded."));
    // Only the start is compared, because the text after the colon depends on what went wrong
    // while reading the ZIP.
    EXPECT_TRUE(formatMessageOf([&] {
        codec::createPreview(notZip, kProjectId);
    }).startsWith(QStringLiteral("Legacy preview ZIP is invalid: ")));
    EXPECT_EQ(formatMessageOf([&] { codec::createPreview(empty, kProjectId); }),
        QStringLiteral("Legacy preview package is outside limits."));
    EXPECT_EQ(formatMessageOf([&] { codec::createPreview(folder.path() + QStringLiteral("/missing.zorvel"), kProjectId); }),
        QStringLiteral("Legacy preview package does not exist."));
    EXPECT_EQ(formatMessageOf([&] { codec::createPreview(undecodablePath + QStringLiteral(".zip"), kProjectId); }),
        QStringLiteral("Legacy preview package does not exist."));
    EXPECT_TRUE(folder.folders(QStringLiteral("zorvel-viewer-preview-*")).isEmpty());
}

// The crop is the largest centred area with the tile's aspect, rounded to whole pixels and at
// least one pixel in size. For 4000 x 3000 and a 358 x 405 tile the full height stays, the width
// is 3000 x 358 / 405 = 2651.85, rounded to 2652, and the left edge is (4000 - 2652) / 2 = 674.
// For 1 x 1000 the height of 0.56 becomes 1, and the offset 499.5 is cut to 499.
TEST(ViewerCloudPreviewCodec, CoverCropCentresTheTileAspect)
{
    struct Case
    {
        QSize image;
        QSize tile;
        QRect crop;
    };
    const Case cases[] = {
        { { 4000, 3000 }, { 358, 405 }, { 674, 0, 2652, 3000 } },
        { { 3000, 4000 }, { 720, 405 }, { 0, 1156, 3000, 1688 } },
        { { 720, 405 }, { 720, 405 }, { 0, 0, 720, 405 } },
        { { 1, 1000 }, { 720, 405 }, { 0, 499, 1, 1 } },
        { { 1000, 1 }, { 358, 405 }, { 499, 0, 1, 1 } },
    };
    for (const Case &c : cases)
        EXPECT_EQ(codec::coverCrop(c.image, c.tile), c.crop) << c.image.width() << " x " << c.image.height();
}

// Orientation 6 asks for a quarter turn clockwise: the stored bottom left, blue, moves to the top
// left, and the stored red moves to the top right. Each orientation runs through both the cover
// and the package path, so that neither can ignore the tag unnoticed.
TEST(ViewerCloudPreviewCodec, PhotosComeOutUprightByTheirExifOrientation)
{
    // Stored quadrants red, green / blue, yellow; the expected upright quadrants per orientation.
    struct Case
    {
        quint16 orientation;
        std::array<QColor, 4> upright;
    };
    const Case cases[] = {
        { 1, { kRed, kGreen, kBlue, kYellow } },
        { 2, { kGreen, kRed, kYellow, kBlue } },
        { 3, { kYellow, kBlue, kGreen, kRed } },
        { 6, { kBlue, kRed, kYellow, kGreen } },
        { 8, { kGreen, kYellow, kRed, kBlue } },
    };
    const QByteArray stored = encoded(quadrants(QSize(3200, 2400), { kRed, kGreen, kBlue, kYellow }), "jpeg");
    // One point per quadrant, placed symmetrically about the centre of a 720 x 405 picture. The
    // crop is centred too, so the quadrants still meet in the middle even when orientation 6 or 8
    // makes the photo portrait.
    const QPoint samples[] = { { 100, 80 }, { 620, 80 }, { 100, 325 }, { 620, 325 } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.orientation);
        ScopedTemporaryFolder folder;
        const QString path = folder.path() + QStringLiteral("/photo.jpg");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(withOrientation(stored, c.orientation));
        // Closing flushes the photo to disk; the cover call below opens the same path on its own.
        file.close();

        const QImage cover = decoded(awaitBlocking(createViewerProjectCoverFromSource(path)));
        ASSERT_EQ(cover.size(), QSize(720, 405));
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(colorNear(colorAt(cover, samples[i].x(), samples[i].y()), c.upright[i], 14)) << i;

        const PackageFixtureBuilder builder(
            { capture(QStringLiteral("capture-1"), withOrientation(stored, c.orientation), QStringLiteral("jpg")) });
        const QImage sheet = decoded(codec::createPreview(write(folder, builder), kProjectId)->jpegBytes);
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(colorNear(colorAt(sheet, samples[i].x(), samples[i].y()), c.upright[i], 14)) << i;
    }
}

TEST(ViewerCloudPreviewCodec, EncodedPicturesUseTwoByTwoChromaSampling)
{
    // Sampling factors pack horizontal in the high half byte and vertical in the low one, so 0x22
    // against 0x11 means chroma at half resolution in both directions. A component takes three
    // bytes, its id, its sampling and its table number, so from offset 11 the next sampling bytes
    // are at 14 and 17.
    const QByteArray jpeg = codec::encodePreviewCanvas(quadrants(QSize(720, 405), { kRed, kGreen, kBlue, kYellow }));
    // The start-of-frame segment: marker, length, precision, height, width, components, then per
    // component its id and its sampling factors.
    const qsizetype sof = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
    ASSERT_GT(sof, 0);
    EXPECT_EQ(quint8(jpeg[sof + 9]), 3) << "three components";
    EXPECT_EQ(quint8(jpeg[sof + 11]), 0x22) << "luma sampled 2 x 2";
    EXPECT_EQ(quint8(jpeg[sof + 14]), 0x11);
    EXPECT_EQ(quint8(jpeg[sof + 17]), 0x11);
}

// Each row differs from a good preview in one respect, and the direct check and its asynchronous
// wrapper must agree on every row. The size limit is 512 x 1024 = 524288 bytes, so the padded file
// is one byte too long.
TEST(ViewerCloudPreviewCodec, OnlyA720By405JpegWithinTheLimitsIsAValidPreview)
{
    const QByteArray valid = encoded(solid(QSize(720, 405), kBlue), "jpeg");
    // Comment segments after the start marker make it 524289 bytes; it still decodes.
    QByteArray oversized = valid.left(2);
    qsizetype missing = 524289 - valid.size();
    while (missing > 0) {
        // A segment costs 4 bytes beyond its payload, for the marker and the length, and the
        // 16-bit length field is why the payload is capped. With 130,000 bytes missing, two
        // segments of 60,004 leave 9,992, and a last payload of 9,988 brings it to exactly zero.
        const qsizetype payload = std::min<qsizetype>(missing - 4, 60000);
        oversized += exif_fixtures::jpegSegment(0xFE, QByteArray(payload, 'c'));
        missing -= payload + 4;
    }
    oversized += valid.mid(2);
    ASSERT_EQ(oversized.size(), 524289);
    // Proves that the padded file is still a readable picture, so that its refusal below can only
    // be due to its length.
    ASSERT_FALSE(decoded(oversized).isNull());

    struct Case
    {
        const char *name;
        QByteArray bytes;
        bool valid;
    };
    const Case cases[] = {
        { "720 x 405 JPEG", valid, true },
        { "3 bytes", QByteArray("\xFF\xD8\xD9", 3), false },
        { "524289 bytes", oversized, false },
        { "721 x 405", encoded(solid(QSize(721, 405), kBlue), "jpeg"), false },
        { "truncated", valid.left(valid.size() / 2), false },
        { "PNG", encoded(solid(QSize(720, 405), kBlue), "png"), false },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(codec::isValidPreviewJpeg(c.bytes), c.valid) << c.name;
        EXPECT_EQ(awaitBlocking(validateViewerCloudPreviewJpeg(c.bytes)), c.valid) << c.name;
    }
}

// The cover depends on the capture count because the sheet does not say how it was divided. One
// capture fills the sheet, three give a first tile of 358 x 405, and nine are shown as four, with
// a first tile of 358 x 200. The photos are made exactly as large as their tiles: 200 + 4 + 201
// gives the height of 405.
TEST(ViewerCloudPreviewCodec, CoverFromASheetIsCutFromTheFirstTileTheCountGives)
{
    // The first photo is split so that the wrong tile shows: top red / bottom blue in a tall tile,
    // left red / right green in a flat one.
    const QImage tall = quadrants(QSize(358, 405), { kRed, kRed, kBlue, kBlue });
    const QImage flat = quadrants(QSize(358, 200), { kRed, kGreen, kRed, kGreen });
    const QImage whole = quadrants(QSize(720, 405), { kRed, kGreen, kBlue, kYellow });
    struct Case
    {
        qint64 captureCount;
        QList<QImage> photos;
        std::array<QColor, 4> cover; // at the four sample points
    };
    const Case cases[] = {
        { 1, { whole }, { kRed, kGreen, kBlue, kYellow } },
        { 3, { tall, solid(QSize(358, 200), kGreen), solid(QSize(358, 201), kYellow) }, { kRed, kRed, kBlue, kBlue } },
        { 9, { flat, solid(QSize(358, 200), kBlue), solid(QSize(358, 201), kBlue), solid(QSize(358, 201), kBlue) },
            { kRed, kGreen, kRed, kGreen } },
    };
    // For three captures the tall tile is cropped to about 201 of its 405 rows, starting at row
    // 102. Cover row 60 then comes from about sheet row 132, in the red half, and row 345 from
    // about row 273, in the blue half.
    const QPoint samples[] = { { 100, 60 }, { 620, 60 }, { 100, 345 }, { 620, 345 } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.captureCount);
        const QByteArray sheet = codec::composeContactSheet(c.photos);
        const QImage cover = decoded(awaitBlocking(createViewerProjectCoverFromCloudPreview(c.captureCount, sheet)));
        ASSERT_EQ(cover.size(), QSize(720, 405));
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(colorNear(colorAt(cover, samples[i].x(), samples[i].y()), c.cover[i], 14)) << i;
    }
    const QByteArray sheet = codec::composeContactSheet({ whole });
    // Counts of 0 and 501 lie just outside the accepted range of 1 to 500. The sheet is valid
    // here, so the count alone must be refused.
    EXPECT_EQ(formatMessageOf([&] { codec::createCoverFromCloudPreview(sheet, 0); }),
        QStringLiteral("Cloud preview capture count is invalid."));
    EXPECT_EQ(formatMessageOf([&] { codec::createCoverFromCloudPreview(sheet, 501); }),
        QStringLiteral("Cloud preview capture count is invalid."));
    // Now the count is good and the sheet is cut to 100 bytes, which must give the text about the
    // sheet.
    EXPECT_EQ(formatMessageOf([&] { codec::createCoverFromCloudPreview(sheet.left(100), 1); }),
        QStringLiteral("Cloud contact-sheet preview is invalid."));
    EXPECT_EQ(formatMessageOf([] { codec::composeContactSheet({}); }),
        QStringLiteral("Preview requires between one and four images."));
}

// 12000 x 10485 is 125,820,000 pixels and passes, while one more line makes 125,832,000 and is
// refused, so the limit lies between the two. The second file keeps the pixel data of the first
// and only its header claims the extra line.
TEST(ViewerCloudPreviewCodec, CoverSourcePixelCountIsCheckedFromTheHeader)
{
    ScopedTemporaryFolder folder;
    QImage large(12000, 10485, QImage::Format_Grayscale8);
    large.fill(90);
    const QByteArray accepted = encoded(large, "jpeg", 50);
    // Frees about 126 MB of pixels before the codec decodes a picture of the same dimensions.
    large = QImage();
    // The same stream with a frame one line taller.
    QByteArray refused = accepted;
    const qsizetype sof = refused.indexOf(QByteArray("\xFF\xC0", 2));
    ASSERT_GT(sof, 0);
    // The frame height is stored high byte first, at offsets 5 and 6 from the marker: 10486 is
    // 0x28F6, so the bytes become 0x28 and 0xF6.
    refused[sof + 5] = char(10486 >> 8);
    refused[sof + 6] = char(10486 & 0xFF);

    // The file object is destroyed when the lambda returns, which flushes and closes it, so the
    // returned path can be read at once.
    const auto writeFile = [&](const QString &name, const QByteArray &bytes) {
        const QString path = folder.path() + u'/' + name;
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    };
    const QByteArray cover = codec::createCoverFromSource(writeFile(QStringLiteral("accepted.jpg"), accepted));
    EXPECT_TRUE(codec::isValidPreviewJpeg(cover));
    EXPECT_TRUE(colorNear(colorAt(decoded(cover), 360, 200), QColor(90, 90, 90), 6));
    EXPECT_EQ(formatMessageOf([&] { codec::createCoverFromSource(writeFile(QStringLiteral("refused.jpg"), refused)); }),
        QStringLiteral("Project cover dimensions are outside limits."));
}

// Missing, empty and undecodable sources each have their own text, so the interface can tell them
// apart.
TEST(ViewerCloudPreviewCodec, CoverSourceFailuresHaveTheirTexts)
{
    ScopedTemporaryFolder folder;
    const QString garbage = folder.path() + QStringLiteral("/garbage.jpg");
    const QString empty = folder.path() + QStringLiteral("/empty.jpg");
    {
        QFile file(garbage);
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(400, '\x33'));
        QFile(empty).open(QIODevice::WriteOnly);
    }
    EXPECT_EQ(formatMessageOf([&] { codec::createCoverFromSource(folder.path() + QStringLiteral("/none.jpg")); }),
        QStringLiteral("Project cover source does not exist."));
    EXPECT_EQ(formatMessageOf([&] { codec::createCoverFromSource(empty); }),
        QStringLiteral("Project cover source is outside limits."));
    EXPECT_EQ(formatMessageOf([&] { codec::createCoverFromSource(garbage); }),
        QStringLiteral("Project cover source cannot be decoded."));
    // The result is not awaited, because a blank path has to throw from the call itself and not
    // through the asynchronous result. It is an ArgumentError, which formatMessageOf does not
    // catch, hence the separate try block.
    try {
        createViewerProjectCoverFromSource(QStringLiteral("  "));
        ADD_FAILURE() << "a blank path must fail at the call";
    } catch (const ArgumentError &error) {
        EXPECT_EQ(
            error.message(), QStringLiteral("Provide exactly one non-empty sourceImagePath or sourceImageBytes."));
    }
}

// The pictures are little more than headers claiming huge dimensions, so a decoder that trusted
// them would allocate memory for pixels that are not there. Validation, covers and packages each
// have to refuse them, and each in its own way: a false result, the text about dimensions, or the
// text about decoding.
TEST(ViewerCloudPreviewCodec, PicturesClaimingMorePixelsThanTheyMayAreRefusedFromTheirHeader)
{
    ScopedTemporaryFolder folder;
    const QByteArray hostile = hostile_pictures::progressiveJpegClaiming(QSize(16384, 16384));
    // Pins the fixture to 192 bytes, so that no byte limit can be the reason for refusing it.
    ASSERT_EQ(hostile.size(), 192);
    // A downloaded preview, card image or cached cover.
    EXPECT_FALSE(codec::isValidPreviewJpeg(hostile));
    EXPECT_FALSE(awaitBlocking(validateViewerCloudPreviewJpeg(hostile)));
    EXPECT_FALSE(codec::isValidPreviewJpeg(hostile_pictures::progressiveJpegClaiming(QSize(721, 405))));

    const auto writeFile = [&](const QString &name, const QByteArray &bytes) {
        const QString path = folder.path() + u'/' + name;
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    };
    // A cover: within the pixel cap, yet held whole by its decoder.
    for (const auto &[name, bytes] : { std::pair { "progressive.jpg", hostile_pictures::progressiveJpegClaiming(QSize(10000, 10000)) },
             std::pair { "deep.png", hostile_pictures::pngHeaderClaiming(QSize(4000, 3000), 16) },
             std::pair { "interlaced.png", hostile_pictures::pngHeaderClaiming(QSize(10000, 10000), 8, true) } }) {
        EXPECT_EQ(formatMessageOf([&] { codec::createCoverFromSource(writeFile(QString::fromLatin1(name), bytes)); }),
            QStringLiteral("Project cover dimensions are outside limits."))
            << name;
    }

    // A package whose photo claims 16384 x 16384 in a few hundred bytes.
    PackageFixtureBuilder builder({ capture(QStringLiteral("c1"), hostile, QStringLiteral("jpg")) });
    const QString path = write(folder, builder);
    EXPECT_EQ(formatMessageOf([&] { codec::createPreview(path, kProjectId); }),
        QStringLiteral("Legacy preview image cannot be decoded."));
    EXPECT_TRUE(folder.folders(QStringLiteral("zorvel-viewer-preview-*")).isEmpty());
}

// With a single photo the whole sheet is one tile of 720 x 405. The crop of the 3000 x 1000 photo
// starts at x = (3000 - 1778) / 2 = 611, so sheet column 20 shows photo column 660 or so, still in
// the left half and clear of the black bar.
TEST(ViewerCloudPreviewCodec, APngPhotoIsDecodedScaledAndCroppedToTheMiddleOfItsTile)
{
    ScopedTemporaryFolder folder;
    // Wider than the tile: the sides are cut, the middle fills the sheet.
    QImage photo = quadrants(QSize(3000, 1000), { kRed, kGreen, kBlue, kYellow });
    {
        // The painter has to be gone before the image is encoded, which the inner block ensures.
        QPainter painter(&photo);
        painter.fillRect(0, 0, 200, 1000, Qt::black);
        painter.fillRect(2800, 0, 200, 1000, Qt::black);
    }
    PackageFixtureBuilder builder({ capture(QStringLiteral("c1"), encoded(photo, "png"), QStringLiteral("png")) });
    const std::optional<ViewerCloudGeneratedPreview> preview = codec::createPreview(write(folder, builder), kProjectId);
    ASSERT_TRUE(preview.has_value());
    const QImage sheet = decoded(preview->jpegBytes);
    EXPECT_TRUE(colorNear(colorAt(sheet, 20, 20), kRed, 14));
    EXPECT_TRUE(colorNear(colorAt(sheet, 700, 20), kGreen, 14));
    EXPECT_TRUE(colorNear(colorAt(sheet, 20, 385), kBlue, 14));
    EXPECT_TRUE(colorNear(colorAt(sheet, 700, 385), kYellow, 14));
    // The centre crop is 1778 wide, so the black sides (200 of 3000) are cut away.
    EXPECT_FALSE(colorNear(colorAt(sheet, 1, 200), Qt::black, 40));
}
