/*
 * Feeds the package reader archives that are built in memory, written to disk and opened, then
 * compares the extracted files or the reported failure with what was put in. Most broken archives
 * start from a valid one and change one detail, so the expected failure kind and message point to
 * a single check. Each test runs in its own TMPDIR and ends by looking for leftover extraction
 * folders, so packages that do open must be disposed of first. Later tests cover concurrent opens,
 * special files, a package that changes during the read and a busy global thread pool.
 */
#include "src/package/package_reader.h"
#include "src/package/sha256_digest.h"
#include "src/package/viewer_package_exception.h"
#include "tests/support/package_fixture_builder.h"
#include "tests/support/scoped_temporary_folder.h"

#include "tests/support/await_blocking.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace fixtures;
using Json = nlohmann::ordered_json;
using F = ViewerPackageFailure;

namespace {

// Every test gets its own TMPDIR, so folders left behind are easy to see.
class PackageReaderTest : public ::testing::Test
{
protected:
    QStringList leftoverFolders() const { return m_tmp.folders(QStringLiteral("zorvel-viewer-*")); }
    // The name matters, because the reader checks the extension. Using a name again replaces the
    // earlier file, which lets a table of cases share one path. The file is closed on return, so
    // its bytes are written out before the caller opens it.
    QString write(const QByteArray &bytes, const QString &name = QStringLiteral("project.zorvel"))
    {
        const QString path = m_files.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(bytes);
        return path;
    }

    // Declared before m_files, so TMPDIR has already moved when that folder is made and m_files
    // lies inside it. It is also destroyed after m_files. The name pattern in leftoverFolders
    // keeps m_files out of the count.
    ScopedTemporaryFolder m_tmp;
    QTemporaryDir m_files;
};

// An empty failure means that the package opened.
struct OpenOutcome
{
    std::optional<F> failure;
    QString message;
};

// Turns the reader's own exception into values a table can compare. Exceptions of other types pass
// through and fail the test.
OpenOutcome openFailure(const QString &path)
{
    try {
        ZorvelViewerPackageReader::openBlocking(path);
    } catch (const ViewerPackageException &error) {
        return {error.failure(), error.message()};
    }
    // This text appears in a failed expectation's output when a bad package was accepted.
    return {std::nullopt, QStringLiteral("opened")};
}

// Fields not named here keep their defaults. Callers that test only a name can leave the one-byte
// content as it is.
ZipFixtureEntry entry(std::string name, QByteArray data = QByteArray("x"))
{
    return ZipFixtureEntry{.name = std::move(name), .data = std::move(data)};
}

// The manifest does not mention the added entry. An extra with a harmless name is therefore
// refused as unlisted, while one with a bad name, size or attribute has to be refused for that
// reason.
QByteArray withOneExtraEntry(ZipFixtureEntry extra)
{
    PackageFixtureBuilder builder = PackageFixtureBuilder::withPhotos(1);
    builder.extraEntries.append(std::move(extra));
    return builder.build();
}

// The image of the first capture replaced in the archive, the manifest left as it is.
QByteArray withImageEntry(const std::function<void(ZipFixtureEntry &)> &patch)
{
    PackageFixtureBuilder builder = PackageFixtureBuilder::withPhotos(2);
    ZipFixtureEntry image = entry("captures/capture-1/source.jpg", builder.captures()[0].image);
    // The patch works on a copy of the entry, so the builder's capture, and with it the size and
    // digest in the manifest, still describes the undamaged image.
    patch(image);
    builder.entryOverrides.insert(QStringLiteral("captures/capture-1/source.jpg"), image);
    return builder.build();
}

// Takes raw bytes instead of a JSON value, so the manifest can be invalid UTF-8, of the wrong root
// type or too large.
QByteArray withManifestBytes(const QByteArray &bytes)
{
    PackageFixtureBuilder builder = PackageFixtureBuilder::withPhotos(1);
    builder.entryOverrides.insert(QStringLiteral("manifest.json"), entry("manifest.json", bytes));
    return builder.build();
}

// Two captures with the same image, the second listed in the central directory only and pointing
// at the first one's data; or with its own copy of the data when `shared` is false.
QByteArray withSharedImageData(bool shared)
{
    // Both captures use the same bytes, so size and digest are right whichever copy is read. Where
    // the data lies is then the only difference between the two archives.
    const QByteArray image = PackageFixtureBuilder::placeholderImage(7, 4000);
    PackageFixtureBuilder builder({{.id = QStringLiteral("capture-1"), .image = image},
                                   {.id = QStringLiteral("capture-2"), .image = image, .sortOrder = 1}});
    if (shared) {
        builder.entryOverrides.insert(QStringLiteral("captures/capture-2/source.jpg"),
                                      ZipFixtureEntry{.name = "captures/capture-2/source.jpg",
                                                      .dataOf = "captures/capture-1/source.jpg"});
    }
    return builder.build();
}

QByteArray nestedArrays(int depth)
{
    // Depth 3 gives "[[[]]]": balanced and valid JSON, so depth alone is the reason to refuse it.
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

// Image bytes that deflate well (runs with some noise), so their entries really inflate.
QByteArray compressibleImage(int seed, int size)
{
    // The length is given because these are raw bytes, not text. They are the usual opening bytes
    // of a JPEG, and the two added at the end are its end marker.
    QByteArray bytes("\xFF\xD8\xFF\xE0", 4);
    // The state depends on the seed alone and wraps at 32 bits, so each run of the tests builds
    // the same bytes.
    quint32 state = quint32(seed) * 2654435761u;
    while (bytes.size() < size - 2) {
        state = state * 1664525u + 1013904223u;
        // The top four bits give a run of 1 to 16 equal bytes, and the eight bits below them give
        // the byte's value.
        bytes.append(QByteArray(int(state >> 28) + 1, char(state >> 20)));
    }
    // The last run can overshoot by up to 15 bytes. Cutting to size - 2 and adding the two-byte
    // end marker gives exactly the requested size.
    bytes.resize(size - 2);
    return bytes + QByteArray("\xFF\xD9", 2);
}

// Twelve images: large ones of several reads each, deflated and stored, and small ones that are
// inflated in one call; `patch` damages some entries by capture index.
QByteArray manyImagesPackage(const std::function<void(int, ZipFixtureEntry &)> &patch, QList<QByteArray> *images = nullptr)
{
    QList<PackageFixtureCapture> captures;
    for (int i = 0; i < 12; ++i) {
        // Indexes 1, 5 and 9 are small. For example, image 1 has 200001 bytes and image 3 has
        // 2503000.
        const bool small = i % 4 == 1;
        const int size = small ? 200'000 + i : 2'500'000 + i * 1000;
        // Indexes 2, 5, 8 and 11 take the builder's placeholder image, the others one that
        // compresses well.
        captures.append({.id = QStringLiteral("capture-%1").arg(i + 1),
                         .image = i % 3 == 2 ? PackageFixtureBuilder::placeholderImage(i + 1, size)
                                             : compressibleImage(i + 1, size),
                         .sortOrder = i});
        // Collected before any damage, so the caller can compare extracted files with the intact
        // originals.
        if (images)
            images->append(captures.last().image);
    }
    PackageFixtureBuilder builder(captures);
    for (int i = 0; i < captures.size(); ++i) {
        const QString name = QStringLiteral("captures/%1/source.jpg").arg(captures[i].id);
        ZipFixtureEntry image = entry(name.toStdString(), captures[i].image);
        // Image 3 is the one entry stored without compression. The patch runs after this line and
        // may change any field, this one included.
        image.deflate = i != 3;
        patch(i, image);
        // Without this, an entry with a false size would already disagree with the manifest, and
        // the failure during inflation would not be reached.
        if (image.declaredSize) // the manifest keeps to the declared size, as a writer would
            captureEntry(builder.manifest, i)["source"]["byteLength"] = *image.declaredSize;
        builder.entryOverrides.insert(name, image);
    }
    return builder.build();
}

} // namespace

TEST_F(PackageReaderTest, OpensAValidPackageIntoItsOwnFolder)
{
    QList<PackageFixtureCapture> captures{
        {.id = QStringLiteral("capture-1"), .image = PackageFixtureBuilder::placeholderImage(1, 5000)},
        {.id = QStringLiteral("capture-2"), .image = PackageFixtureBuilder::placeholderImage(2, 300), .extension = QStringLiteral("png")},
    };
    PackageFixtureBuilder builder(captures);
    builder.extraEntries.clear();
    const QByteArray bytes = builder.build();
    // The capital letters show that the extension is matched without regard to case.
    const QString path = write(bytes, QStringLiteral("Project.ZORVEL"));

    const auto package = awaitBlocking(ZorvelViewerPackageReader().open(path));
    ASSERT_TRUE(package);
    EXPECT_EQ(package->path, path);
    EXPECT_EQ(package->sha256, Sha256Digest::ofBytes(bytes));
    EXPECT_TRUE(package->ownsExtractionDirectory());
    EXPECT_EQ(package->project.id, QStringLiteral("project-1"));
    EXPECT_EQ(package->folders.size(), 1);
    EXPECT_EQ(package->spaces.size(), 1);

    const QDir folder(package->extractionDirectory);
    EXPECT_TRUE(folder.dirName().startsWith(QStringLiteral("zorvel-viewer-")));
    // The extraction folder must be a direct child of TMPDIR, not nested deeper.
    EXPECT_EQ(QDir::cleanPath(folder.absoluteFilePath(QStringLiteral(".."))), QDir::cleanPath(m_tmp.path()));
    // Extracted images are named by position, not by capture id: capture-1 becomes source-0.jpg
    // and capture-2 becomes source-1.png. The filter leaves out hidden files, so a lock file would
    // not show here.
    EXPECT_EQ(folder.entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("manifest.json"), QStringLiteral("source-0.jpg"), QStringLiteral("source-1.png")}));
    EXPECT_EQ(QFileInfo(package->extractionDirectory).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);

    ASSERT_EQ(package->captures.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const ViewerCapture &capture = package->captures[i];
        QFile image(capture.sourcePath);
        ASSERT_TRUE(image.open(QIODevice::ReadOnly));
        EXPECT_EQ(image.readAll(), captures[i].image);
        EXPECT_EQ(capture.byteLength, captures[i].image.size());
        EXPECT_EQ(capture.sha256, PackageFixtureBuilder::sha256Hex(captures[i].image));
        // The asset name keeps the path inside the archive, while sourcePath above leads to the
        // extracted file.
        EXPECT_EQ(capture.capture.imageAssetName,
                  QStringLiteral("captures/%1/source.%2").arg(captures[i].id, captures[i].extension));
        EXPECT_EQ(capture.capture.projectId, QStringLiteral("project-1"));
        EXPECT_EQ(capture.capture.document.captureId, captures[i].id);
    }
    EXPECT_EQ(package->captures[1].mediaType, QStringLiteral("image/png"));

    // The folder lives until the package is disposed of, so the images have to be read before
    // this.
    awaitBlocking(package->dispose());
    EXPECT_TRUE(leftoverFolders().isEmpty());
}

TEST_F(PackageReaderTest, RefusesBrokenPackagesAndLeavesNoFolder)
{
    const PackageFixtureBuilder valid = PackageFixtureBuilder::withPhotos(2);
    struct Case
    {
        const char *name;
        // A function rather than a finished path, because many cases write to the same file name.
        // Each archive must be written just before it is opened.
        std::function<QString()> make;
        F failure;
        const char *message;
        // Set where the message goes on with details after a fixed beginning. Only that beginning
        // is compared, but some detail must follow it.
        bool prefixOnly = false;
    };
    const Case cases[] = {
        {"wrong extension", [&] { return write(valid.build(), QStringLiteral("project.zorvel.zip")); }, F::unsupportedFormat, "The selected file must use the .zorvel extension."},
        {"missing file", [&] { return m_files.filePath(QStringLiteral("missing.zorvel")); }, F::invalidFile, "The selected package does not exist."},
        {"a folder", [&] { QDir(m_files.path()).mkdir(QStringLiteral("folder.zorvel")); return m_files.filePath(QStringLiteral("folder.zorvel")); }, F::invalidFile, "The selected package does not exist."},
        {"empty file", [&] { return write({}); }, F::invalidFile, "The selected package is empty."},
        {"not a ZIP", [&] { return write("this is not a zip archive"); }, F::invalidFile, "The ZIP container could not be decoded: ", true},
        {"parent segment", [&] { return write(withOneExtraEntry(entry("../escape.jpg"))); }, F::unsafeArchive, "The package contains an unsafe or duplicate path."},
        {"absolute name", [&] { return write(withOneExtraEntry(entry("/etc/passwd"))); }, F::unsafeArchive, "The package contains an unsafe or duplicate path."},
        {"backslash", [&] { return write(withOneExtraEntry(entry("captures\\x.jpg"))); }, F::unsafeArchive, "The package contains an unsafe or duplicate path."},
        {"colon", [&] { return write(withOneExtraEntry(entry("C:x.jpg"))); }, F::unsafeArchive, "The package contains an unsafe or duplicate path."},
        {"empty segment", [&] { return write(withOneExtraEntry(entry("captures//x.jpg"))); }, F::unsafeArchive, "The package contains an unsafe or duplicate path."},
        {"directory entry by name", [&] { return write(withOneExtraEntry(entry("captures/", {}))); }, F::unsafeArchive, "The package contains an unsafe or duplicate path."},
        {"duplicate name", [&] { return write(withOneExtraEntry(entry("manifest.json"))); }, F::unsafeArchive, "The package contains an unsafe or duplicate path."},
        {"directory entry by attributes",
         [&] {
             // The name has no trailing slash, so the attributes alone mark this as a directory.
             // That is a different check, with a different message, from the "captures/" case
             // above.
             ZipFixtureEntry folder = entry("thumbnails", {});
             folder.externalAttributes = kZipDirectoryAttributes;
             return write(withOneExtraEntry(folder));
         },
         F::unsafeArchive, "The package contains duplicate, directory, or symbolic-link entries."},
        {"symbolic link",
         [&] {
             // The entry's content would be the link's target. The attributes are what make it a
             // link.
             ZipFixtureEntry link = entry("link", "/etc/passwd");
             link.externalAttributes = kZipSymlinkAttributes;
             return write(withOneExtraEntry(link));
         },
         F::unsafeArchive, "The package contains duplicate, directory, or symbolic-link entries."},
        {"encrypted entry", [&] { return write(withImageEntry([](ZipFixtureEntry &e) { e.flags = 0x0801; })); }, F::unsafeArchive, "Encrypted or unsupported ZIP entries are not accepted."},
        {"unknown method", [&] { return write(withImageEntry([](ZipFixtureEntry &e) { e.method = 12; })); }, F::unsafeArchive, "Encrypted or unsupported ZIP entries are not accepted."},
        {"502 entries",
         [&] {
             // The manifest, one image and 500 extras make 502 entries.
             PackageFixtureBuilder builder = PackageFixtureBuilder::withPhotos(1);
             for (int i = 0; i < 500; ++i)
                 builder.extraEntries.append(entry("extra/" + std::to_string(i)));
             return write(builder.build());
         },
         F::limitsExceeded, "The package contains an unsupported number of entries."},
        {"entry over 200 MiB",
         [&] {
             ZipFixtureEntry big = entry("big.bin");
             // One byte over 200 MiB (200 * 1048576 = 209715200). The entry really holds a single
             // byte, so it is the declared size that gets it refused.
             big.declaredSize = 209715201;
             return write(withOneExtraEntry(big));
         },
         F::limitsExceeded, "A package entry exceeds the supported size limit."},
        {"entries over 2 GiB together",
         [&] {
             PackageFixtureBuilder builder = PackageFixtureBuilder::withPhotos(1);
             // Each entry is exactly at the limit for one entry and passes that check. Eleven
             // declare 2306867200 bytes, over the 2147483648 of 2 GiB, while ten would declare
             // 2097152000 and stay below it.
             for (int i = 0; i < 11; ++i) {
                 ZipFixtureEntry big = entry("big/" + std::to_string(i));
                 big.declaredSize = 209715200;
                 builder.extraEntries.append(big);
             }
             return write(builder.build());
         },
         F::limitsExceeded, "The package expands beyond the 2 GB safety limit."},
        {"two entries sharing one entry's data", [&] { return write(withSharedImageData(true)); }, F::unsafeArchive, "The package contains an unsafe or duplicate path."},
        {"entry data running into the directory",
         [&] { return write(withImageEntry([](ZipFixtureEntry &e) { e.compressedSize = quint32(e.data.size() * 2); })); },
         F::unsafeArchive, "The package contains an unsafe or duplicate path."},
        {"no manifest", [&] { PackageFixtureBuilder b = PackageFixtureBuilder::withPhotos(1); b.omittedEntries.append(QStringLiteral("manifest.json")); return write(b.build()); }, F::invalidFile, "The manifest is missing or exceeds the 1 MB safety limit."},
        {"manifest over 1 MiB", [&] { return write(withManifestBytes(QByteArray(1048577, ' '))); }, F::invalidFile, "The manifest is missing or exceeds the 1 MB safety limit."},
        {"manifest of bad UTF-8", [&] { return write(withManifestBytes("{\"format\": \"\xC3\x28\"}")); }, F::invalidFile, "The manifest is not valid UTF-8 JSON: ", true},
        {"manifest that is an array", [&] { return write(withManifestBytes("[]")); }, F::invalidFile, "The manifest is not valid UTF-8 JSON: Manifest root is not an object."},
        {"manifest nested too deeply", [&] { return write(withManifestBytes("{\"a\": " + nestedArrays(100000) + "}")); }, F::invalidFile, "The manifest is not valid UTF-8 JSON: ", true},
        {"manifest refused by the parser",
         [&] { PackageFixtureBuilder b = PackageFixtureBuilder::withPhotos(1); b.manifest["schemaVersion"] = 3; return write(b.build()); },
         F::unsupportedFormat, "Zorvel Viewer supports .zorvel project package schema V4 only."},
        {"manifest with a value of a wrong kind",
         [&] { PackageFixtureBuilder b = PackageFixtureBuilder::withPhotos(1); captureEntry(b.manifest, 0)["kind"] = 3; return write(b.build()); },
         F::invalidFile, "The package is invalid: capture.kind must be a string."},
        {"image entry missing", [&] { PackageFixtureBuilder b = PackageFixtureBuilder::withPhotos(1); b.omittedEntries.append(QStringLiteral("captures/capture-1/source.jpg")); return write(b.build()); }, F::invalidFile, "A source photo descriptor is invalid."},
        {"extra entry", [&] { return write(withOneExtraEntry(entry("thumbnails/capture-1.jpg"))); }, F::unsafeArchive, "The package contains missing or unlisted entries."},
        {"same size, other bytes",
         [&] { return write(withImageEntry([](ZipFixtureEntry &e) { e.data[100] = char(e.data[100] ^ 0x5A); e.crc.reset(); })); },
         F::integrityMismatch, "A source photo SHA-256 does not match its manifest."},
        {"inflates past its declared size",
         [&] {
             PackageFixtureBuilder b = PackageFixtureBuilder::withPhotos(1);
             const QByteArray image = b.captures()[0].image;
             ZipFixtureEntry shortened = entry("captures/capture-1/source.jpg", image);
             // Entry and manifest agree on a size 10 bytes too small, so comparing them finds
             // nothing. The excess shows only when the data inflates past that size.
             shortened.declaredSize = quint32(image.size() - 10);
             captureEntry(b.manifest, 0)["source"]["byteLength"] = image.size() - 10;
             b.entryOverrides.insert(QStringLiteral("captures/capture-1/source.jpg"), shortened);
             return write(b.build());
         },
         F::limitsExceeded, "A package entry expanded beyond its declared size."},
        {"stored data shorter than declared",
         [&] {
             return write(withImageEntry([](ZipFixtureEntry &e) {
                 e.deflate = false;
                 // The full size has to be taken before the data is cut, so that the entry
                 // promises 10 bytes more than it holds.
                 e.declaredSize = quint32(e.data.size());
                 e.data.chop(10);
             }));
         },
         F::invalidFile, "A package entry could not be extracted: ", true},
    };

    for (const Case &c : cases) {
        // The archive is made and opened in the same step, before the next case overwrites the
        // file.
        const OpenOutcome outcome = openFailure(c.make());
        EXPECT_EQ(outcome.failure, c.failure) << c.name << ": " << outcome.message.toStdString();
        const QString expected = QString::fromUtf8(c.message);
        if (c.prefixOnly)
            EXPECT_TRUE(outcome.message.startsWith(expected) && outcome.message.size() > expected.size())
                << c.name << ": " << outcome.message.toStdString();
        else
            EXPECT_EQ(outcome.message, expected) << c.name;
        // Checked inside the loop, so a folder left behind is blamed on the case that left it.
        EXPECT_TRUE(leftoverFolders().isEmpty()) << c.name;
    }
}

TEST_F(PackageReaderTest, OpensManyPackagesAtOnceEachInItsOwnFolder)
{
    QList<QString> paths;
    for (int i = 0; i < 6; ++i)
        paths.append(write(PackageFixtureBuilder::withPhotos(3).build(), QStringLiteral("p%1.zorvel").arg(i)));

    // A QCoro task starts running when it is created, so all six opens are under way before the
    // first one is awaited.
    std::vector<QCoro::Task<std::shared_ptr<const ViewerProjectPackage>>> tasks;
    for (const QString &path : paths)
        tasks.push_back(ZorvelViewerPackageReader().open(path));
    QSet<QString> folders;
    QList<std::shared_ptr<const ViewerProjectPackage>> packages;
    for (auto &task : tasks) {
        packages.append(awaitBlocking(std::move(task)));
        folders.insert(packages.last()->extractionDirectory);
        EXPECT_EQ(packages.last()->captures.size(), 3);
    }
    // A set drops duplicates, so two packages sharing a folder would bring this below 6.
    EXPECT_EQ(folders.size(), 6);
    for (const auto &package : packages)
        awaitBlocking(package->dispose());
    EXPECT_TRUE(leftoverFolders().isEmpty());
}

TEST_F(PackageReaderTest, ExtractsLargeAndSmallDeflatedAndStoredImagesIntact)
{
    QList<QByteArray> images;
    // The patch changes nothing, so this is the mix of sizes and storage methods in good
    // condition. It also shows that the damage cases below fail because of their damage.
    const QString path = write(manyImagesPackage([](int, ZipFixtureEntry &) {}, &images));
    const auto package = ZorvelViewerPackageReader::openBlocking(path);
    ASSERT_EQ(package->captures.size(), images.size());
    for (int i = 0; i < images.size(); ++i) {
        QFile image(package->captures[i].sourcePath);
        ASSERT_TRUE(image.open(QIODevice::ReadOnly));
        EXPECT_EQ(image.readAll(), images[i]) << i;
    }
    awaitBlocking(package->dispose());
    EXPECT_TRUE(leftoverFolders().isEmpty());
}

// Images are extracted on several threads at once; whichever thread fails first, the failure
// reported is that of the first damaged image in manifest order.
TEST_F(PackageReaderTest, ReportsTheFirstDamagedImageInManifestOrderWhateverThreadFindsIt)
{
    // The bytes stay right and the recorded CRC is wrong, so extraction itself fails.
    const auto wrongCrc = [](ZipFixtureEntry &e) { e.crc = 0x12345678u; };
    // The bytes change and no CRC is forced, so the CRC does not give the damage away. The digest
    // in the manifest does.
    const auto otherBytes = [](ZipFixtureEntry &e) {
        e.data[1000] = char(e.data[1000] ^ 0x5A);
        e.crc.reset();
    };
    // The manifest gets the same reduced size from manyImagesPackage, so the failure comes while
    // inflating.
    const auto expandsPastSize = [](ZipFixtureEntry &e) { e.declaredSize = quint32(e.data.size() - 10); };
    struct Case
    {
        const char *name;
        // Keyed by capture index from 0. With two damaged images, the failure expected is that of
        // the lower index, even where the higher one is quicker to find: image 0 has 2500000 bytes
        // to read before its digest is known, image 1 only 200001.
        QMap<int, std::function<void(ZipFixtureEntry &)>> damage;
        F failure;
        const char *message;
    };
    const Case cases[] = {
        {"last image of a wrong CRC-32", {{11, wrongCrc}}, F::invalidFile, "A package entry could not be extracted: CRC error"},
        {"a large image found out after a small one", {{0, otherBytes}, {1, wrongCrc}}, F::integrityMismatch, "A source photo SHA-256 does not match its manifest."},
        {"last image of other bytes", {{11, otherBytes}}, F::integrityMismatch, "A source photo SHA-256 does not match its manifest."},
        {"a small image before a large one", {{9, wrongCrc}, {10, otherBytes}}, F::invalidFile, "A package entry could not be extracted: CRC error"},
        {"an early image before the last", {{2, otherBytes}, {11, wrongCrc}}, F::integrityMismatch, "A source photo SHA-256 does not match its manifest."},
        {"a stored image before an expanding one", {{3, otherBytes}, {4, expandsPastSize}}, F::integrityMismatch, "A source photo SHA-256 does not match its manifest."},
        {"an expanding image before a damaged one", {{4, expandsPastSize}, {5, wrongCrc}}, F::limitsExceeded, "A package entry expanded beyond its declared size."},
    };
    for (const Case &c : cases) {
        const QString path = write(manyImagesPackage([&](int i, ZipFixtureEntry &e) {
            if (c.damage.contains(i))
                c.damage.value(i)(e);
        }));
        // Which thread finishes first varies from run to run, so the same archive is opened
        // several times and must give the same answer each time.
        for (int attempt = 0; attempt < 4; ++attempt) {
            const OpenOutcome outcome = openFailure(path);
            EXPECT_EQ(outcome.failure, c.failure) << c.name << ": " << outcome.message.toStdString();
            EXPECT_EQ(outcome.message, QString::fromUtf8(c.message)) << c.name;
            EXPECT_TRUE(leftoverFolders().isEmpty()) << c.name;
        }
    }
}

// The other failure cases use openBlocking. This one goes through the asynchronous open and shows
// that its exception comes out where the task is awaited.
TEST_F(PackageReaderTest, ReportsFailuresOfTheWorkerToTheAwaitingCaller)
{
    try {
        awaitBlocking(ZorvelViewerPackageReader().open(write({})));
        FAIL() << "opened an empty file";
    } catch (const ViewerPackageException &error) {
        EXPECT_EQ(error.failure(), F::invalidFile);
    }
}

TEST_F(PackageReaderTest, ExtractsEveryEntryFromDataOfItsOwn)
{
    // The control: the same two images, each with its own data, open normally. The refusal below
    // can then only come from the sharing.
    const auto package = awaitBlocking(ZorvelViewerPackageReader().open(write(withSharedImageData(false))));
    EXPECT_EQ(package->captures.size(), 2);
    awaitBlocking(package->dispose());

    // The same archive with the second entry's data shared: refused before anything is extracted.
    const OpenOutcome outcome = openFailure(write(withSharedImageData(true), QStringLiteral("shared.zorvel")));
    EXPECT_EQ(outcome.failure, F::unsafeArchive) << outcome.message.toStdString();
    EXPECT_TRUE(leftoverFolders().isEmpty());
}

TEST_F(PackageReaderTest, RefusesAFifoOrADeviceWithoutWaitingOnIt)
{
    const QString fifo = m_files.filePath(QStringLiteral("x.zorvel"));
    // Opening a FIFO for reading normally blocks until a writer appears, and this one has none.
    // The name carries the right extension, so the refusal has to come from the kind of file.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString device = m_files.filePath(QStringLiteral("null.zorvel"));
    // The link gives the device a name with the accepted extension.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), device));

    for (const QString &path : {fifo, device}) {
        // The open runs on its own thread, so this one can notice that it hangs.
        auto opening = std::async(std::launch::async, [path] { return openFailure(path); });
        // A guard against hanging, not a measure of speed: an open that waits on the FIFO is set
        // free by a writer and reported.
        if (opening.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            // With O_NONBLOCK this open fails at once if nobody has the FIFO open for reading, so
            // the rescue cannot hang in its turn. Closing the writer then gives a waiting reader
            // end of file.
            const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
            ADD_FAILURE() << "the open of " << path.toStdString() << " waited on it";
        }
        // Waits for the thread to end, so a stuck open must be freed before this line.
        const OpenOutcome outcome = opening.get();
        EXPECT_EQ(outcome.failure, F::invalidFile) << path.toStdString();
        EXPECT_EQ(outcome.message, QStringLiteral("The selected package does not exist.")) << path.toStdString();
    }
    EXPECT_TRUE(leftoverFolders().isEmpty());
}

TEST_F(PackageReaderTest, AcceptsNewPermissionsDuringTheReadButNotNewBytes)
{
    const QString path = write(PackageFixtureBuilder::withPhotos(2).build());
    std::shared_ptr<const ViewerProjectPackage> package;
    // The callback runs while the package is being opened. A change of permissions updates the
    // file's status-change time but neither its bytes nor its modification time, so a reader that
    // compared the status-change time would refuse the package here.
    EXPECT_NO_THROW(package = ZorvelViewerPackageReader::openBlocking(
                        path, [&] { ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner)); }));
    // If the open threw, the failure is already recorded and there is no package to look at. The
    // rest of the test still runs.
    if (package) {
        EXPECT_EQ(package->captures.size(), 2);
        awaitBlocking(package->dispose());
    }
    // The callback above left the file read-only, and rewrite has to open it for writing.
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));

    // A byte of the first local header's time stamp, which extraction does not read, and a new
    // modification time for the file.
    const auto rewrite = [&] {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // In a ZIP local header the signature takes 4 bytes and the version, flags and method 2
        // each, so the time stamp begins at offset 10. Changing it leaves names, sizes and image
        // data intact, and the change check is the one left to fail.
        ASSERT_TRUE(file.seek(10));
        ASSERT_EQ(file.write("\x01", 1), 1);
        ASSERT_TRUE(file.setFileTime(file.fileTime(QFileDevice::FileModificationTime).addSecs(5),
                                     QFileDevice::FileModificationTime));
    };
    try {
        ZorvelViewerPackageReader::openBlocking(path, rewrite);
        ADD_FAILURE() << "opened a package that changed while it was read";
    } catch (const ViewerPackageException &error) {
        EXPECT_EQ(error.failure(), F::integrityMismatch);
        EXPECT_EQ(error.message(), QStringLiteral("The package changed while it was being read."));
    }
    EXPECT_TRUE(leftoverFolders().isEmpty());
}

TEST_F(PackageReaderTest, OpensWhileEveryThreadOfTheGlobalPoolIsBusy)
{
    const QString path = write(PackageFixtureBuilder::withPhotos(2).build());
    QThreadPool *global = QThreadPool::globalInstance();
    // One blocker for each thread the pool may run, so work queued there afterwards has to wait.
    const int blockers = global->maxThreadCount();
    QSemaphore started;
    QSemaphore release;
    // Counts the blockers that timed out. It stays 0 if the open did not have to wait for a pool
    // thread.
    std::atomic_int gaveUp = 0;
    for (int i = 0; i < blockers; ++i) {
        global->start([&] {
            started.release();
            // Bounded, so that a reader queued behind the blockers still ends (and is reported).
            if (!release.tryAcquire(1, 60'000))
                ++gaveUp;
        });
    }
    // Passes once all blockers are running. Without it the reader could still get a free thread
    // and the test would prove nothing.
    started.acquire(blockers);

    std::shared_ptr<const ViewerProjectPackage> package;
    // An exception must not leave the test here, because the blockers hold references to the
    // semaphores and the counter on this stack.
    EXPECT_NO_THROW(package = awaitBlocking(ZorvelViewerPackageReader().open(path)));
    // The open returned while every blocker still held its thread.
    EXPECT_EQ(gaveUp.load(), 0);
    // The blockers are let go and waited for before the ASSERT below, which may return early and
    // destroy what they refer to.
    release.release(blockers);
    global->waitForDone();

    ASSERT_TRUE(package);
    EXPECT_EQ(package->captures.size(), 2);
    awaitBlocking(package->dispose());
}
