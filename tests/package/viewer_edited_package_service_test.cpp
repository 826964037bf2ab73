/*
 * Writes edited revisions of a project package to real archives on disk, reopens them with the
 * package reader and compares the result with the source. The fixture opens a package, create()
 * blocks until the service has answered, and refusal() turns a ModelException into its text so
 * that it can be compared with a user message. The source package must stay undisposed while a
 * revision is made, because its extracted photos are read and hashed again then. Several tests end
 * by looking for revision folders, since a refused or disposed revision must leave none behind.
 */
#include "contract/model_errors.h"
#include "src/errors/viewer_error_message.h"
#include "src/package/package_reader.h"
#include "src/package/sha256_digest.h"
#include "src/package/viewer_edited_package_service.h"
#include "tests/support/await_blocking.h"
#include "tests/support/package_fixture_builder.h"
#include "tests/support/project_fixtures.h"
#include "tests/support/scoped_temporary_folder.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <sys/resource.h>

using namespace fixtures;

namespace {

// The fixed clock of the revisions. Its fraction of a second, 123'456 microseconds, is not a whole
// number of milliseconds, so the comparisons after rereading fail if the timestamp is rounded on
// its way through the manifest.
const Timestamp kWrittenAt = Timestamp::fromMicrosecondsSinceEpoch(1'765'700'000'123'456);

// Holds one opened package of three photos per test. Members are destroyed in reverse order, so
// the package goes before the folders declared above it.
class EditedPackageServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The source archive is written into a folder of its own, apart from m_tmp, where the
        // revision folders are counted.
        const QString path = PackageFixtureBuilder::withPhotos(3).writeTo(m_files.path());
        m_package = awaitBlocking(ZorvelViewerPackageReader().open(path));
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even when SetUp has failed, and then there may be no package to
        // dispose.
        if (m_package)
            awaitBlocking(m_package->dispose());
    }

    // Makes a new service with the fixed clock for each call and passes its failure on as an
    // exception, which refusal() depends on. The caller disposes the artifact. With no documents
    // and no overrides the service refuses, so tests that edit no document pass an override.
    std::shared_ptr<const ViewerCloudRevisionArtifact> create(QMap<QString, MeasurementDocument> documents,
                                                              QString focusId,
                                                              ViewerEditedPackageOverrides overrides = {})
    {
        return awaitBlocking(ViewerEditedPackageService([] { return kWrittenAt; })
                                 .create(m_package, std::move(documents), std::move(focusId), std::move(overrides)));
    }

    MeasurementDocument editedDocument(int captureIndex) const
    {
        // The copy keeps the captureId of the capture at captureIndex, so handing it in under
        // another capture's id is a mismatch. The revision is raised here and not by the service:
        // the first test expects exactly one more than before.
        const MeasurementDocument &current = m_package->captures[captureIndex].capture.document;
        return current.copyWith({.lines = QList<MeasurementLine>{measuredLine(QStringLiteral("line-1"))},
                                 .revision = current.revision + 1});
    }

    // The declared size of the written revision's manifest.
    static qint64 manifestSize(const QString &file)
    {
        int error = 0;
        // The size comes from the archive's directory, so nothing is unpacked. The result is -1
        // when the archive does not open or has no manifest, which the callers' size checks turn
        // into a failure. Discarding the handle closes it without writing to the file.
        zip_t *archive = zip_open(QFile::encodeName(file).constData(), ZIP_RDONLY, &error);
        zip_stat_t stat;
        const bool found = archive && zip_stat(archive, "manifest.json", 0, &stat) == 0;
        if (archive)
            zip_discard(archive);
        return found ? qint64(stat.size) : -1;
    }

    // Matches by name pattern, so folders with other names do not count as leftovers.
    QStringList revisionFolders() const { return m_tmp.folders(QStringLiteral("zorvel-viewer-edited-revision-*")); }

    ScopedTemporaryFolder m_tmp;
    QTemporaryDir m_files;
    std::shared_ptr<const ViewerProjectPackage> m_package;
};

// Only a ModelException becomes text; an exception of another type leaves this function and fails
// the test. A call that returns normally gives "accepted", which lets one table hold both
// outcomes.
QString refusal(const std::function<void()> &call)
{
    try {
        call();
    } catch (const ModelException &error) {
        return error.message();
    }
    return QStringLiteral("accepted");
}

} // namespace

TEST_F(EditedPackageServiceTest, WritesARevisionTheReaderOpensWithTheEditedDocument)
{
    // The middle capture is edited, so an unedited one on each side shows whether the change
    // spills over.
    const QString captureId = m_package->captures[1].capture.id;
    const auto artifact = create({{captureId, editedDocument(1)}}, captureId);

    EXPECT_EQ(artifact->id, captureId);
    EXPECT_EQ(QFileInfo(artifact->file).fileName(), captureId + QStringLiteral(".zorvel"));
    EXPECT_TRUE(QFileInfo(artifact->file).dir().dirName().startsWith(QStringLiteral("zorvel-viewer-edited-revision-")));
    EXPECT_EQ(artifact->byteLength, QFileInfo(artifact->file).size());
    // Length and digest are checked against the finished file as a whole, not against one entry in
    // it.
    QFile written(artifact->file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(artifact->sha256, Sha256Digest::ofBytes(written.readAll()));
    EXPECT_EQ(artifact->projectUpdatedAt, kWrittenAt);

    const auto reread = awaitBlocking(ZorvelViewerPackageReader().open(artifact->file));
    EXPECT_EQ(reread->project.updatedAt, kWrittenAt);
    EXPECT_EQ(reread->folders.size(), m_package->folders.size());
    EXPECT_EQ(reread->spaces.size(), m_package->spaces.size());
    ASSERT_EQ(reread->captures.size(), 3);
    // The photo digests must match for each capture, edited or not. Only capture 1 may take the
    // new time and the raised revision; the others must keep their old time and give the same
    // document JSON.
    for (int i = 0; i < 3; ++i) {
        const ZorvelCapture &before = m_package->captures[i].capture;
        const ZorvelCapture &after = reread->captures[i].capture;
        EXPECT_EQ(after.id, before.id);
        EXPECT_EQ(reread->captures[i].sha256, m_package->captures[i].sha256);
        if (i == 1) {
            EXPECT_EQ(after.updatedAt, kWrittenAt);
            EXPECT_EQ(after.document.updatedAt, kWrittenAt);
            EXPECT_EQ(after.document.revision, before.document.revision + 1);
            EXPECT_EQ(after.document.lines.size(), 1);
        } else {
            EXPECT_EQ(after.updatedAt, before.updatedAt);
            EXPECT_EQ(after.document.toJson(), before.document.toJson());
        }
    }
    awaitBlocking(reread->dispose());

    // Disposing the artifact removes its revision folder but must not touch the photos of the
    // source package, which is still open.
    awaitBlocking(artifact->dispose());
    EXPECT_TRUE(revisionFolders().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(m_package->captures[0].sourcePath));
}

TEST_F(EditedPackageServiceTest, AProjectOverrideAloneKeepsEveryCaptureAsItWas)
{
    // The letters outside ASCII show that the name survives being written to the manifest and read
    // back.
    ZorvelProject renamed = m_package->project.copyWith({.name = QStringLiteral("Hiša Kovač")});
    const auto artifact = create({}, m_package->project.id, {.projectOverride = renamed});
    EXPECT_EQ(QFileInfo(artifact->file).fileName(), m_package->project.id + QStringLiteral(".zorvel"));

    const auto reread = awaitBlocking(ZorvelViewerPackageReader().open(artifact->file));
    EXPECT_EQ(reread->project.name, QStringLiteral("Hiša Kovač"));
    EXPECT_EQ(reread->project.updatedAt, kWrittenAt);
    // Only the project takes the time of writing here. A capture whose document was not edited
    // keeps its own.
    EXPECT_EQ(reread->captures[0].capture.updatedAt, m_package->captures[0].capture.updatedAt);
    awaitBlocking(reread->dispose());
    awaitBlocking(artifact->dispose());
}

TEST_F(EditedPackageServiceTest, AFocusIdThatIsNoSafeFileNameDoesNotNameTheFile)
{
    ZorvelProject same = m_package->project;
    // Used as a file name, this id would lead out of the revision folder, so the file gets a fixed
    // name while the artifact still reports the id as given. The id belongs to nothing in the
    // project, and that is accepted here because no edited document comes with it; the next test
    // shows the refusal when one does.
    const auto artifact = create({}, QStringLiteral("../../escape"), {.projectOverride = same});
    EXPECT_EQ(QFileInfo(artifact->file).fileName(), QStringLiteral("revision.zorvel"));
    EXPECT_TRUE(QFileInfo(artifact->file).dir().dirName().startsWith(QStringLiteral("zorvel-viewer-edited-revision-")));
    EXPECT_EQ(artifact->id, QStringLiteral("../../escape"));
    awaitBlocking(artifact->dispose());
}

TEST_F(EditedPackageServiceTest, RefusesWhatItCannotWriteAndLeavesNothingBehind)
{
    const QString first = m_package->captures[0].capture.id;
    const QString second = m_package->captures[1].capture.id;
    // Changes the first capture in a copy of the list. QList detaches on write, so m_package stays
    // as it was for the cases that follow.
    const auto captureList = [&](const std::function<void(ZorvelCapture &)> &change) {
        QList<ViewerCapture> captures = m_package->captures;
        change(captures[0].capture);
        return captures;
    };
    // Builds a chain in which each new folder lies in the one before. The existing root is level
    // 1, so a depth of 4 adds level-2, level-3 and level-4. isProjectRoot is cleared on each copy,
    // as otherwise the case would be refused for having a second root and not for its depth.
    const auto folderChain = [&](int depth) {
        QList<ZorvelFolder> folders = m_package->folders;
        QString parent = folders[0].id;
        for (int level = 2; level <= depth; ++level) {
            ZorvelFolder child = folders[0];
            child.id = QStringLiteral("level-%1").arg(level);
            child.isProjectRoot = false;
            child.parentFolderId = parent;
            folders.append(child);
            parent = child.id;
        }
        return folders;
    };

    struct Case
    {
        const char *name;
        std::function<void()> call;
        const char *message;
    };
    // The calls run later, in this order and on the same package. The case that overwrites a photo
    // has to stay last, because its change is not undone and would decide the outcome of later
    // cases that get as far as reading the photos.
    const Case cases[] = {
        {"nothing to write", [&] { create({}, first); }, "Projekt nima dokumentov za shranjevanje."},
        {"document of another capture", [&] { create({{first, editedDocument(1)}}, first); }, "Urejeni dokument ne pripada izbrani fotografiji."},
        {"focus outside the project", [&] { create({{first, editedDocument(0)}}, QStringLiteral("elsewhere")); }, "Izbrana fotografija ne pripada odprtemu projektu."},
        {"document of a capture not in the list",
         [&] {
             // The focused capture stays in the list, so the refusal can only concern the second
             // document, whose capture has been taken out.
             QList<ViewerCapture> without = m_package->captures;
             without.removeAt(1);
             create({{first, editedDocument(0)}, {second, editedDocument(1)}}, first, {.capturesOverride = without});
         },
         "Urejeni dokument ne pripada odprtemu projektu."},
        {"invalid document",
         [&] {
             // The message for this case is in English: it reaches the caller as it is, without
             // being replaced by one of the Slovenian texts.
             MeasurementDocument broken = editedDocument(0);
             broken.layers.clear();
             create({{first, broken}}, first);
         },
         "A measurement document needs layers."},
        {"floor level still in use",
         [&] { create({}, first, {.projectOverride = m_package->project.copyWith({.floorLevels = QList<ZorvelFloorLevel>{}})}); },
         "Etaže ni mogoče odstraniti, dokler vsebuje tlorise ali fotografije."},
        {"project of another id",
         [&] {
             // Only the id differs, so the floor levels themselves are the ones the package was
             // opened with.
             ZorvelProject other = m_package->project;
             other.id = QStringLiteral("project-2");
             create({}, first, {.projectOverride = other});
         },
         "Struktura etaž ni veljavna."},
        {"four folder levels", [&] { create({}, first, {.foldersOverride = folderChain(4)}); }, "accepted"},
        {"five folder levels", [&] { create({}, first, {.foldersOverride = folderChain(5)}); }, "Hierarhija map ni veljavna."},
        {"two roots",
         [&] {
             // The copy keeps the root flag of the folder it is made from and changes only the id,
             // so it is refused as a second root and not as a duplicate.
             QList<ZorvelFolder> folders = m_package->folders;
             ZorvelFolder second = folders[0];
             second.id = QStringLiteral("second-root");
             folders.append(second);
             create({}, first, {.foldersOverride = folders});
         },
         "Projekt ima več kot eno korensko mapo."},
        {"no folders", [&] { create({}, first, {.foldersOverride = QList<ZorvelFolder>{}}); }, "Struktura map ali prostorov ni veljavna."},
        {"capture without a folder",
         [&] { create({}, first, {.capturesOverride = captureList([](ZorvelCapture &c) { c.folderId.reset(); c.spaceId.reset(); })}); },
         "Fotografija nima veljavne mape in prostora."},
        {"space in an unknown folder",
         [&] {
             // Only the link to the folder is broken; the folders themselves are left as they
             // were.
             QList<ZorvelSpace> spaces = m_package->spaces;
             spaces[0].folderId = QStringLiteral("missing");
             create({}, first, {.spacesOverride = spaces});
         },
         "Prostor ne pripada veljavni mapi."},
        {"a room name the reader would refuse",
         [&] { create({}, first, {.capturesOverride = captureList([](ZorvelCapture &c) { c.roomName = QString(81, u'r'); })}); },
         "Zapisana različica projekta ne prestane preverjanja."},
        {"a photo changed since the package was opened",
         [&] {
             // Eight bytes are replaced in place at offset 10, so the digest gives the change away
             // and not the length. The photo belongs to capture 2 while the edit concerns capture
             // 0: photos of untouched captures are checked again as well.
             QFile photo(m_package->captures[2].sourcePath);
             photo.open(QIODevice::ReadWrite);
             photo.seek(10);
             photo.write("tampered");
             photo.close();
             create({{first, editedDocument(0)}}, first);
         },
         "Fotografija projekta ne prestane ponovnega SHA-256 preverjanja."},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(refusal(c.call), QString::fromUtf8(c.message)) << c.name;
        // The accepted case is left out because its revision was really written. Its artifact is
        // dropped without dispose, so the check in the following case also fails if a dropped
        // artifact leaves its folder behind.
        if (QString::fromUtf8(c.message) != u"accepted") {
            EXPECT_TRUE(revisionFolders().isEmpty()) << c.name;
        }
    }
}

TEST_F(EditedPackageServiceTest, WritesTheDisplayNameOfACaptureWithABlankPhotoName)
{
    QList<ViewerCapture> captures = m_package->captures;
    // A photo name of spaces counts as missing. The name written instead is the original file name
    // without its outer spaces, so " IMG_7.jpg " is read back as "IMG_7.jpg".
    captures[0].capture.photoName = QStringLiteral("  ");
    captures[0].capture.originalFileName = QStringLiteral(" IMG_7.jpg ");
    const auto artifact = create({}, m_package->project.id, {.capturesOverride = captures});
    const auto reread = awaitBlocking(ZorvelViewerPackageReader().open(artifact->file));
    EXPECT_EQ(reread->captures[0].capture.photoName, QStringLiteral("IMG_7.jpg"));
    awaitBlocking(reread->dispose());
    awaitBlocking(artifact->dispose());
}

TEST(EditedPackageServiceEntries, DeflatesEveryEntryAndStoresWhatIsCompressedAlready)
{
    // These tests do not use the fixture, so they need their own temporary folder object, created
    // before the package is opened.
    ScopedTemporaryFolder tmp;
    QTemporaryDir files;
    // Flat content deflates well, but a PNG or JPEG is compressed already by its type.
    PackageFixtureBuilder builder({
        {.id = QStringLiteral("noise"), .image = PackageFixtureBuilder::placeholderImage(1, 200'000)},
        {.id = QStringLiteral("flat"), .image = QByteArray(300'000, 'a'), .extension = QStringLiteral("png")},
        {.id = QStringLiteral("flat-heif"), .image = QByteArray(300'000, 'a'), .extension = QStringLiteral("heif")},
    });
    const auto package = awaitBlocking(ZorvelViewerPackageReader().open(builder.writeTo(files.path())));
    const auto artifact = awaitBlocking(ViewerEditedPackageService().create(package, {}, QStringLiteral("project-1"),
                                                                            {.projectOverride = package->project}));

    int error = 0;
    // ZIP_CHECKCONS makes libzip compare the local headers with the central directory, so wrong
    // offsets or sizes fail here at opening.
    zip_t *archive = zip_open(QFile::encodeName(artifact->file).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    ASSERT_NE(archive, nullptr);
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    ASSERT_EQ(count, 4);
    EXPECT_STREQ(zip_get_name(archive, 0, 0), "manifest.json");
    // Size of a deflate stream made of stored blocks only: each holds up to 65,535 bytes and costs
    // five more, a header padded to one byte and four bytes of length. 200,000 bytes need four
    // blocks and give 200,020; 300,000 need five and give 300,025.
    const auto storedBlocks = [](zip_uint64_t size) { return size + 5 * ((size + 65534) / 65535); };
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        ASSERT_EQ(zip_stat_index(archive, zip_uint64_t(i), 0, &stat), 0);
        EXPECT_EQ(stat.comp_method, ZIP_CM_DEFLATE) << stat.name;
        const std::string_view name(stat.name);
        // The PNG and the HEIF entry have the same 300,000 bytes, so only the type can explain the
        // difference: the HEIF must shrink below 100,000 bytes, while the PNG must have exactly
        // the stored size. The method is deflate in both cases.
        if (name == "captures/flat-heif/source.heif" || name == "manifest.json")
            EXPECT_LT(stat.comp_size, stat.size / 3) << name;
        else
            EXPECT_EQ(stat.comp_size, storedBlocks(stat.size)) << name;
    }
    zip_discard(archive);

    const auto reread = awaitBlocking(ZorvelViewerPackageReader().open(artifact->file));
    ASSERT_EQ(reread->captures.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(reread->captures[i].sha256, package->captures[i].sha256) << i;
    awaitBlocking(reread->dispose());
    awaitBlocking(artifact->dispose());
    awaitBlocking(package->dispose());
}

namespace {

// Runs of bytes with some noise: deflates, but not to nothing.
QByteArray patternedImage(int seed, int size)
{
    // The loop below sets each byte, so the uninitialized buffer is never read. The same seed and
    // size always give the same image.
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = quint32(seed) * 2654435761u;
    for (int i = 0; i < size; ++i) {
        // The state moves on once every seven bytes, which gives short runs even in the noisy
        // parts. Unsigned arithmetic wraps, so the overflow is well defined.
        if (i % 7 == 0)
            state = state * 1664525u + 1013904223u;
        // Of every 320 bytes the first 64 take the top byte of the state; the rest hold a value
        // that changes only every 512 bytes. For i = 600, 600 / 64 is 9 and 9 % 5 is 4, so the
        // byte is 600 / 512 = 1.
        bytes[i] = char((i / 64) % 5 == 0 ? state >> 24 : (i / 512) & 0xFF);
    }
    return bytes;
}

} // namespace

// Entries are written side by side into planned places: the file must not depend on how many
// threads wrote it, nor on which of them ran first.
TEST(EditedPackageServiceEntries, WritesTheSameBytesWhateverTheNumberOfThreads)
{
    ScopedTemporaryFolder tmp;
    QTemporaryDir files;
    // The images mix types that are stored with types that are compressed, at sizes from 65,535
    // bytes, which just fill one stored block, to 3,000,001, which need many. The places of later
    // entries therefore depend on compressed lengths that differ from the image lengths.
    PackageFixtureBuilder builder({
        {.id = QStringLiteral("a"), .image = PackageFixtureBuilder::placeholderImage(1, 2'500'000)},
        {.id = QStringLiteral("b"), .image = patternedImage(2, 1'800'000), .extension = QStringLiteral("heif"), .sortOrder = 1},
        {.id = QStringLiteral("c"), .image = PackageFixtureBuilder::placeholderImage(3, 65'535), .extension = QStringLiteral("png"), .sortOrder = 2},
        {.id = QStringLiteral("d"), .image = patternedImage(4, 70'000), .extension = QStringLiteral("heif"), .sortOrder = 3},
        {.id = QStringLiteral("e"), .image = PackageFixtureBuilder::placeholderImage(5, 1'048'561), .extension = QStringLiteral("webp"), .sortOrder = 4},
        {.id = QStringLiteral("f"), .image = PackageFixtureBuilder::placeholderImage(6, 3'000'001), .sortOrder = 5},
    });
    const auto package = awaitBlocking(ZorvelViewerPackageReader().open(builder.writeTo(files.path())));

    // Holds the bytes of the single-threaded run, the first in the list; the later runs are
    // compared with it. With 8 threads there are more threads than images.
    QByteArray first;
    for (const int threads : {1, 2, 3, 8}) {
        // The clock has to be fixed here: the time of writing goes into the manifest, so with a
        // running clock the files would differ whatever the threads did.
        const auto artifact = awaitBlocking(ViewerEditedPackageService([] { return kWrittenAt; }, threads)
                                                .create(package, {}, QStringLiteral("project-1"),
                                                        {.projectOverride = package->project}));
        QFile file(artifact->file);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        EXPECT_EQ(artifact->byteLength, bytes.size());
        EXPECT_EQ(artifact->sha256, Sha256Digest::ofBytes(bytes));
        if (first.isEmpty()) {
            first = bytes;
            // Reading back one file is enough, because the others must equal it byte for byte.
            const auto reread = awaitBlocking(ZorvelViewerPackageReader().open(artifact->file));
            ASSERT_EQ(reread->captures.size(), 6);
            for (int i = 0; i < 6; ++i) {
                QFile image(reread->captures[i].sourcePath);
                ASSERT_TRUE(image.open(QIODevice::ReadOnly));
                EXPECT_EQ(image.readAll(), builder.captures()[i].image) << i;
            }
            awaitBlocking(reread->dispose());
        } else {
            // Compared as a plain condition, because EXPECT_EQ would print both archives, several
            // megabytes each, on a mismatch.
            EXPECT_TRUE(bytes == first) << threads << " threads wrote other bytes";
        }
        awaitBlocking(artifact->dispose());
    }
    awaitBlocking(package->dispose());
}

namespace {

// The text contains letters outside ASCII, so it has to be converted with fromUtf8 before it is
// compared.
const char *const kLimitsMessage = "Projekt presega omejitve zapisa .zorvel, zato ga ni mogoče shraniti.";

// Spaces in the root folder whose notes hold `noteLengths[i]` characters each.
QList<ZorvelSpace> spacesWithNotes(const ViewerProjectPackage &package, const QList<int> &noteLengths)
{
    // Keeps the existing spaces and appends one copy of the first space for each length, so the
    // folder link stays valid. The index makes each id and name unique: lengths {1500, 1500} add
    // notes-0 and notes-1.
    QList<ZorvelSpace> spaces = package.spaces;
    for (qsizetype i = 0; i < noteLengths.size(); ++i) {
        ZorvelSpace space = package.spaces[0];
        space.id = QStringLiteral("notes-%1").arg(i);
        space.name = QStringLiteral("Prostor %1").arg(i);
        space.notes = QString(noteLengths[i], u'n');
        spaces.append(space);
    }
    return spaces;
}

// Sets the file-size limit of the process for its lifetime, as a full disk would stop writes.
class ScopedFileSizeLimit
{
public:
    // The limit holds for the whole process, so the service's worker threads run into it too, and
    // so does anything else that writes a file meanwhile. Create this only after the source
    // package has been built and opened.
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        // By default SIGXFSZ ends the process. With the signal ignored, a write beyond the limit
        // fails with an error that the service can report, so this must come before the limit is
        // set.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        rlimit limited = m_previous;
        // Only the soft limit is lowered. The hard limit stays, so a process without privileges
        // may raise the soft one again in the destructor.
        limited.rlim_cur = bytes;
        m_set = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~ScopedFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        // The signal handling comes back only after the old limit does, so no write can meet the
        // low limit with the default action in force.
        std::signal(SIGXFSZ, m_handler);
    }
    // Tests check this first, since without the limit the write would succeed and the test would
    // prove nothing.
    bool isSet() const { return m_set; }

private:
    rlimit m_previous{};
    void (*m_handler)(int) = nullptr;
    bool m_set = false;
};

} // namespace

TEST_F(EditedPackageServiceTest, WritesAManifestOfExactlyTheReadersLimitAndRefusesOneByteMore)
{
    // The notes start at 560 × 1500 = 840,000 bytes, which leaves room for the rest of the
    // manifest. Filled up to 2000 each they would take 1,120,000 bytes, more than the limit, so
    // the exact size can be reached.
    QList<int> lengths(560, 1500);
    const auto baseline = create({}, m_package->project.id, {.spacesOverride = spacesWithNotes(*m_package, lengths)});
    const qint64 baselineSize = manifestSize(baseline->file);
    awaitBlocking(baseline->dispose());
    ASSERT_GT(baselineSize, 0);
    // A baseline above the limit would make the missing amount negative, and the loop below would
    // then shorten notes instead of filling them.
    ASSERT_LE(baselineSize, 1'048'576);

    // Each note character adds one byte to the manifest.
    qint64 missing = 1'048'576 - baselineSize;
    for (int &length : lengths) {
        // Fills note after note up to 2000 characters until nothing is missing. With 1200 bytes
        // missing, the first two notes get 500 each, the third gets 200 and the others nothing.
        const int added = int(std::min<qint64>(missing, 2000 - length));
        length += added;
        missing -= added;
    }
    ASSERT_EQ(missing, 0);

    const auto atLimit = create({}, m_package->project.id, {.spacesOverride = spacesWithNotes(*m_package, lengths)});
    EXPECT_EQ(manifestSize(atLimit->file), 1'048'576);
    const auto reread = awaitBlocking(ZorvelViewerPackageReader().open(atLimit->file));
    EXPECT_EQ(reread->spaces.size(), m_package->spaces.size() + lengths.size());
    awaitBlocking(reread->dispose());
    awaitBlocking(atLimit->dispose());

    // One byte more: refused before anything is written, with a text the user sees as it is.
    const auto roomy = std::find_if(lengths.begin(), lengths.end(), [](int length) { return length < 2000; });
    // One note always has room, since 560 full notes alone would exceed the limit. The extra
    // character goes there so that no note grows past 2000, and the size of the manifest stays the
    // only reason to refuse.
    ASSERT_NE(roomy, lengths.end());
    *roomy += 1;
    const QString refused = refusal([&] {
        create({}, m_package->project.id, {.spacesOverride = spacesWithNotes(*m_package, lengths)});
    });
    EXPECT_EQ(refused, QString::fromUtf8(kLimitsMessage));
    EXPECT_TRUE(revisionFolders().isEmpty());
    // The refusal text is wrapped in a FormatException again to show that viewerErrorMessage
    // passes it on unchanged and does not put a general message in its place.
    EXPECT_EQ(viewerErrorMessage(std::make_exception_ptr(FormatException(refused))), refused);
}

TEST_F(EditedPackageServiceTest, RefusesCapturesBeyondTheReadersLimitsBeforeReadingThem)
{
    // Captures that the checks before writing refuse; their declared lengths do not match their
    // files, so reading any of them would refuse them with another message.
    const auto copies = [&](int count, qint64 byteLength) {
        QList<ViewerCapture> captures;
        for (int i = 0; i < count; ++i) {
            // Each copy gets its own id, asset name and document captureId, so that duplicate or
            // mismatched ids cannot cause the refusal. Only the count and the declared lengths are
            // out of bounds.
            ViewerCapture capture = m_package->captures[0];
            capture.capture.id = QStringLiteral("copy-%1").arg(i);
            capture.capture.imageAssetName = QStringLiteral("captures/copy-%1/source.jpg").arg(i);
            capture.capture.document.captureId = capture.capture.id;
            capture.byteLength = byteLength;
            captures.append(capture);
        }
        return captures;
    };
    struct Case
    {
        const char *name;
        QList<ViewerCapture> captures;
    };
    // Each case breaks one limit. 501 images and the manifest make 502 entries. 200 MiB is
    // 209,715,200 bytes, so the second case is one byte over. In the third each image is exactly
    // at that limit, but eleven make 2,306,867,200 bytes against 2,147,483,648 for 2 GiB; ten
    // would still fit.
    const Case cases[] = {
        {"501 captures, 502 entries", copies(501, m_package->captures[0].byteLength + 1)},
        {"an image over 200 MiB", copies(1, 209'715'201)},
        {"images over 2 GiB together", copies(11, 209'715'200)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(refusal([&] { create({}, m_package->project.id, {.capturesOverride = c.captures}); }),
                  QString::fromUtf8(kLimitsMessage))
            << c.name;
        EXPECT_TRUE(revisionFolders().isEmpty()) << c.name;
    }
}

TEST_F(EditedPackageServiceTest, AWriteThatFailsOnAFullDiskThrowsAndLeavesNothingBehind)
{
    // An image larger than the limit, so the write stops inside the archive.
    QTemporaryDir files;
    PackageFixtureBuilder builder(
        {{.id = QStringLiteral("large"), .image = PackageFixtureBuilder::placeholderImage(3, 200'000)}});
    // Opened before the limit is set, because extracting the 200,000-byte photo would itself run
    // into it.
    const auto package = awaitBlocking(ZorvelViewerPackageReader().open(builder.writeTo(files.path())));
    {
        // 16,384 bytes are far fewer than the photo, which hardly shrinks. The inner block ends
        // the limit before the folders are counted and the package is disposed.
        ScopedFileSizeLimit limit(16 * 1024);
        ASSERT_TRUE(limit.isSet());
        EXPECT_THROW(awaitBlocking(ViewerEditedPackageService([] { return kWrittenAt; })
                                       .create(package, {}, QStringLiteral("project-1"),
                                               {.projectOverride = package->project})),
                     ModelException);
    }
    EXPECT_TRUE(revisionFolders().isEmpty());
    awaitBlocking(package->dispose());
}

// Each photo is read once, while it is written; a photo that changed is still the failure
// reported, ahead of the manifest's limit and of a failed write, as if it had been read first.
TEST_F(EditedPackageServiceTest, RanksAChangedPhotoBeforeEveryLaterFailure)
{
    // The file is closed when the lambda returns, so the change is on disk before the service
    // reads the photo. A failed ASSERT_TRUE leaves only the lambda, not the test.
    const auto tamper = [](const QString &path, const std::function<void(QFile &)> &change) {
        QFile photo(path);
        ASSERT_TRUE(photo.open(QIODevice::ReadWrite));
        change(photo);
    };
    // Keeps the length, so only the digest can tell. The next two changes make the photo longer or
    // shorter than the length recorded when the package was opened.
    const auto overwrite = [](QFile &photo) {
        photo.seek(10);
        photo.write("tampered");
    };
    const auto grow = [](QFile &photo) {
        photo.seek(photo.size());
        photo.write("more");
    };
    const auto shrink = [](QFile &photo) { photo.resize(photo.size() - 1); };
    // The flags add a second failure to the changed photo: a manifest that is too large, or a
    // file-size limit that stops the write.
    struct Case
    {
        const char *name;
        std::function<void(QFile &)> change;
        bool overLimit = false;
        bool diskFull = false;
    };
    const Case cases[] = {
        {"other bytes", overwrite},
        {"bytes appended", grow},
        {"a byte fewer", shrink},
        {"other bytes and a manifest over the limit", overwrite, true},
        {"a byte fewer on a full disk", shrink, false, true},
    };
    QTemporaryDir files;
    int round = 0;
    for (const Case &c : cases) {
        // Each round builds and opens a package under its own file name, because the change
        // damages the extracted photos for good.
        PackageFixtureBuilder builder({
            {.id = QStringLiteral("a"), .image = PackageFixtureBuilder::placeholderImage(1, 400'000)},
            {.id = QStringLiteral("b"), .image = PackageFixtureBuilder::placeholderImage(2, 400'000), .sortOrder = 1},
            {.id = QStringLiteral("c"), .image = PackageFixtureBuilder::placeholderImage(3, 400'000), .sortOrder = 2},
        });
        const auto package = awaitBlocking(ZorvelViewerPackageReader().open(
            builder.writeTo(files.path(), QStringLiteral("p%1.zorvel").arg(round++))));
        // The changed photo is the last of three, so with three threads another entry may well
        // fail before the change is noticed. The outcome must still name the photo.
        tamper(package->captures[2].sourcePath, c.change);
        const QString refused = refusal([&] {
            // The optional lives inside the lambda, so the old limit is back before the result is
            // checked, even when the service throws. At 65,536 bytes the limit also stops the two
            // unchanged photos of 400,000 bytes.
            std::optional<ScopedFileSizeLimit> limit;
            if (c.diskFull)
                limit.emplace(64 * 1024);
            // 600 notes of 2000 characters take 1,200,000 bytes, above the manifest limit of
            // 1,048,576. Otherwise the package's own spaces are passed, which changes nothing but
            // gives the service something to write.
            awaitBlocking(ViewerEditedPackageService([] { return kWrittenAt; }, 3)
                              .create(package, {}, package->project.id,
                                      {.spacesOverride = c.overLimit ? spacesWithNotes(*package, QList<int>(600, 2000))
                                                                     : package->spaces}));
        });
        EXPECT_EQ(refused, QStringLiteral("Fotografija projekta ne prestane ponovnega SHA-256 preverjanja.")) << c.name;
        EXPECT_TRUE(revisionFolders().isEmpty()) << c.name;
        awaitBlocking(package->dispose());
    }
}
