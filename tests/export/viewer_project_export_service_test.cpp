/*
 * Exports project photos as PNG, JPEG and PDF files into real temporary folders and checks what
 * ends up on disk. Tests build items whose source photos the fixture writes to one folder, run the
 * service against a subfolder of another, then read back the returned file list, the folders and
 * the files themselves. The service's clock is pinned to one second, so the stamp in folder and
 * report names is known in advance and repeated runs compete for the same name. Failure tests
 * alter a source or a record between building the items and exporting, then compare the exact
 * message; some also check that no output stays behind.
 */
#include "src/export/viewer_project_export_service.h"

#include "contract/file_system_exception.h"
#include "contract/model_errors.h"
#include "src/package/sha256_digest.h"
#include "tests/support/await_blocking.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/exif_builder.h"
#include "tests/support/project_fixtures.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QPdfDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>

namespace {

// The two constants must change together: 5 March 2024, 08:09:10 is the stamp 20240305-080910 that
// the expected folder and report names are built from.
const QDateTime kExportTime(QDate(2024, 3, 5), QTime(8, 9, 10));
const QString kStamp = QStringLiteral("20240305-080910");

// The picture is encoded in memory through a QBuffer, so its bytes can be altered, measured and
// hashed before they are written as a source photo. `format` is the name QImage::save takes, such
// as "JPEG".
QByteArray encodedFilled(QSize size, const QColor &color, const char *format)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Keeps the order of the paths, so a comparison with the result also checks the order in which the
// service lists its files.
QStringList namesOf(const QStringList &paths)
{
    QStringList names;
    for (const QString &path : paths)
        names.append(QFileInfo(path).fileName());
    return names;
}

// Sorted by name, and empty for a folder that does not exist. Dot files are not listed, because
// the filter does not ask for QDir::Hidden.
QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
}

// Owns the folders and the service of one test. GoogleTest builds a new fixture for each test, so
// nothing written by one test is seen by the next; runs within one test do share the folders.
class ProjectExport : public ::testing::Test
{
protected:
    // A source photo on disk and its item, recorded as the package reader would.
    ViewerProjectExportItem item(const QString &id, QSize size = QSize(64, 48),
        std::optional<QString> folderId = QStringLiteral("folder-1"), const QString &photoName = QString(),
        const QByteArray &photo = QByteArray())
    {
        // When a photo is given, `size` only fills the record and is not compared with the
        // picture, which lets a test record dimensions that differ from the stored ones.
        const QByteArray bytes = photo.isEmpty() ? encodedFilled(size, QColor(40, 120, 60), "JPEG") : photo;
        // The id names the file, so ids must differ within one export; building an item with an id
        // used before rewrites that source. The extension stays .jpg even for a photo in another
        // format.
        const QString path = QDir(sources.path()).filePath(id + QStringLiteral(".jpg"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        ZorvelCapture capture = fixtures::capture(id);
        capture.imageWidth = size.width();
        capture.imageHeight = size.height();
        capture.folderId = std::move(folderId);
        // Null and empty names differ here: the default null QString gives "Stena a" for the id
        // "a", while an empty but non-null name would be kept as it is.
        capture.photoName = photoName.isNull() ? QStringLiteral("Stena ") + id : photoName;
        // The length and the checksum describe the bytes just written, so a later change to the
        // file no longer matches the item. The capture is held twice, in viewerCapture and beside
        // it; a test that alters one leaves the other alone.
        return ViewerProjectExportItem{
            .viewerCapture = ViewerCapture{.capture = capture, .sourcePath = path,
                .mediaType = QStringLiteral("image/jpeg"), .byteLength = bytes.size(),
                .sha256 = Sha256Digest::ofBytes(bytes)},
            .capture = capture,
            .hiddenLineIds = {},
        };
    }

    // The package supplies the project and the folder titles. Its own capture list stays empty,
    // because the photos to export reach the service as items.
    std::shared_ptr<const ViewerProjectPackage> packageWith(QList<ZorvelFolder> folders)
    {
        return std::make_shared<ViewerProjectPackage>(QStringLiteral("/projects/project.zorvel"), QString(64, u'a'),
            QString(), fixtures::project(), std::move(folders),
            QList<ZorvelSpace>{fixtures::space(QStringLiteral("space-1"))}, QList<ViewerCapture>{});
    }

    ZorvelFolder folderNamed(const QString &id, const QString &name)
    {
        ZorvelFolder folder = fixtures::folder(id);
        folder.name = name;
        return folder;
    }

    // Exports and blocks until the result is there or the service's exception is rethrown. An
    // empty folder list stands for the single folder "folder-1", the one that item() assigns by
    // default. Progress steps are dropped unless a list is given.
    ViewerProjectExportResult run(const QList<ViewerProjectExportItem> &items, ViewerProjectExportMode mode,
        QList<ZorvelFolder> folders = {}, QList<ViewerProjectExportProgress> *progress = nullptr)
    {
        const auto package = packageWith(folders.isEmpty() ? QList{fixtures::folder(QStringLiteral("folder-1"))} : folders);
        return awaitBlocking(service.exportItems(
            target(), items, mode,
            [progress](const ViewerProjectExportProgress &step) {
                if (progress)
                    progress->append(step);
            },
            package, true));
    }

    // The fixture does not create this folder, so its presence after a run shows that the service
    // got as far as creating output.
    QString target() const { return QDir(chosen.path()).filePath(QStringLiteral("izvoz")); }
    // The suffix is what the service adds when the plain name is taken, such as "-2" for the next
    // export in the same second.
    QString outputFolder(const QString &suffix = QString()) const
    {
        return QDir(target()).filePath(QStringLiteral("zorvel-export-stanovanje-novak-") + kStamp + suffix);
    }

    // Sources and output are kept apart, so a listing of the output side never contains the photos
    // being exported.
    QTemporaryDir sources;
    QTemporaryDir chosen;
    ViewerProjectExportService service{[] { return kExportTime; }};
};

TEST(ProjectExportNames, NumberThePositionAndCutLongSlugs)
{
    // The position is padded to at least three digits and simply grows past 999. The slug is
    // lower-cased, loses its diacritics and joins words with one dash; a name without a usable
    // character falls back to "projekt".
    const std::vector<std::tuple<int, QString, QString>> cases = {
        {1, QStringLiteral("Kuhinja – južna stena"), QStringLiteral("001-kuhinja-juzna-stena.png")},
        {7, QStringLiteral("!!! ???"), QStringLiteral("007-projekt.png")},
        {999, QStringLiteral("Klet"), QStringLiteral("999-klet.png")},
        {1000, QStringLiteral("Klet"), QStringLiteral("1000-klet.png")},
    };
    for (const auto &[position, name, expected] : cases)
        EXPECT_EQ(projectExportFileName(position, name, QStringLiteral("png")), expected);

    // The whole file name is held to 255 bytes, the usual limit of a file system for one name.
    // "012-" and ".jpg" take 8 of them, which leaves 247 for the slug, so the 300 letters are cut
    // and the " b" never appears.
    const QString longName = projectExportFileName(12, QString(300, u'a') + QStringLiteral(" b"), QStringLiteral("jpg"));
    EXPECT_EQ(longName.toUtf8().size(), 255);
    EXPECT_TRUE(longName.startsWith(QStringLiteral("012-aaa")));
    EXPECT_TRUE(longName.endsWith(QStringLiteral("a.jpg")));
    // A cut that ends on a "-" drops it.
    const QString cutAtDash = projectExportFileName(1, QString(246, u'a') + QStringLiteral(" bbbb"), QStringLiteral("png"));
    // The slug is 246 letters, a dash and "bbbb". A cut at 247 would end on the dash, so 246
    // letters remain and the name is 254 bytes long.
    EXPECT_EQ(cutAtDash, QStringLiteral("001-") + QString(246, u'a') + QStringLiteral(".png"));

    // The first name is used without a number and counting starts at 2. A number that is already
    // taken is passed over, so no two reports of one export overwrite each other.
    EXPECT_EQ(projectExportDistinctName(QStringLiteral("klet"), {}), QStringLiteral("klet.pdf"));
    EXPECT_EQ(projectExportDistinctName(QStringLiteral("klet"), {QStringLiteral("klet.pdf")}), QStringLiteral("klet-2.pdf"));
    EXPECT_EQ(projectExportDistinctName(QStringLiteral("klet"), {QStringLiteral("klet.pdf"), QStringLiteral("klet-2.pdf")}),
        QStringLiteral("klet-3.pdf"));
}

TEST_F(ProjectExport, WritesOneFileOfEachKindPerCaptureInItemOrder)
{
    struct Case
    {
        // `format` is what QImageReader reports for the content, which differs from the file
        // extension for JPEG ("jpeg" against "jpg"). It is null for PDF, which is opened with
        // QPdfDocument instead.
        ViewerProjectExportMode mode;
        const char *format;
        const char *extension;
    };
    for (const Case &c : {Case{ViewerProjectExportMode::annotatedPngs, "png", "png"},
             Case{ViewerProjectExportMode::annotatedJpgs, "jpeg", "jpg"},
             Case{ViewerProjectExportMode::individualPdfs, nullptr, "pdf"}}) {
        // The second name has no usable character, which shows that the fallback slug still
        // carries its own position: 002-projekt.
        const QList<ViewerProjectExportItem> items{item(QStringLiteral("a"), QSize(64, 48)),
            item(QStringLiteral("b"), QSize(30, 40), QStringLiteral("folder-1"), QStringLiteral("!!!"))};
        const ViewerProjectExportResult result = run(items, c.mode);
        const QString ext = QString::fromLatin1(c.extension);
        EXPECT_EQ(result.mode, c.mode);
        EXPECT_EQ(namesOf(result.files),
            (QStringList{QStringLiteral("001-stena-a.") + ext, QStringLiteral("002-projekt.") + ext}));
        // The folder must hold the reported files and no others. The sorted listing can be
        // compared directly because the position prefix makes name order equal to item order.
        EXPECT_EQ(entriesOf(result.directory), namesOf(result.files));
        for (qsizetype i = 0; i < result.files.size(); ++i) {
            EXPECT_EQ(QFileInfo(result.files[i]).absolutePath(), result.directory);
            if (c.format) {
                QImageReader reader(result.files[i]);
                // The reader looks at the content, so a PNG saved under a .jpg name would be
                // noticed.
                EXPECT_EQ(reader.format(), QByteArray(c.format));
                EXPECT_EQ(reader.size(), QSize(int(items[i].capture.imageWidth), int(items[i].capture.imageHeight)));
            } else {
                QPdfDocument pdf;
                ASSERT_EQ(pdf.load(result.files[i]), QPdfDocument::Error::None);
                EXPECT_EQ(pdf.pageCount(), 1);
            }
        }
        // The clock does not move, so the folder is removed to give the next mode the same free
        // name.
        QDir(result.directory).removeRecursively();
    }
}

TEST_F(ProjectExport, ExportedFilesGetTheUmasksMode)
{
    // The umask belongs to the whole process, so the old value is kept and put back at the end.
    // With 022 an ordinary new file gets 0666 less the write bits of group and others, which is
    // 0644; a file still carrying an owner-only mode such as 0600 would fail.
    const mode_t previous = ::umask(022);
    for (const ViewerProjectExportMode mode : {ViewerProjectExportMode::annotatedPngs,
             ViewerProjectExportMode::annotatedJpgs, ViewerProjectExportMode::individualPdfs,
             ViewerProjectExportMode::projectReport}) {
        const ViewerProjectExportResult result = run({item(QStringLiteral("a"))}, mode);
        ASSERT_FALSE(result.files.isEmpty());
        for (const QString &file : result.files) {
            struct stat status {};
            ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &status), 0);
            EXPECT_EQ(status.st_mode & 0777, 0644u) << file.toStdString();
        }
        QDir(result.directory).removeRecursively();
    }
    ::umask(previous);
}

TEST_F(ProjectExport, WritesOneProjectReportOfAllPhotos)
{
    QList<ViewerProjectExportProgress> progress;
    // The second photo belongs to no folder, and the project report must include it all the same.
    const ViewerProjectExportResult result = run(
        {item(QStringLiteral("a")), item(QStringLiteral("b"), QSize(48, 64), std::nullopt)},
        ViewerProjectExportMode::projectReport, {}, &progress);
    EXPECT_EQ(result.directory, outputFolder());
    EXPECT_EQ(namesOf(result.files), QStringList{QStringLiteral("zorvel-report-stanovanje-novak-") + kStamp + QStringLiteral(".pdf")});
    QPdfDocument pdf;
    ASSERT_EQ(pdf.load(result.files[0]), QPdfDocument::Error::None);
    // Two photos give three pages, so the report has one page besides those of the photos.
    EXPECT_EQ(pdf.pageCount(), 3);
    // Each photo, then each page of the report as it is put together.
    ASSERT_EQ(progress.size(), 2 + 3);
    // The first two steps are the photos. A page count of 0 tells a photo step from a page step.
    EXPECT_EQ(progress[1].index, 2);
    EXPECT_EQ(progress[1].total, 2);
    EXPECT_EQ(progress[1].photoName, QStringLiteral("Stena b"));
    EXPECT_EQ(progress[1].reportPageCount, 0);
    for (int page = 1; page <= 3; ++page) {
        // Page 1 is progress[2] and page 3 is progress[4]. The photo counter stays at 2 of 2 while
        // the pages are counted on their own.
        const ViewerProjectExportProgress &step = progress[1 + page];
        EXPECT_EQ(step.index, 2);
        EXPECT_EQ(step.total, 2);
        EXPECT_EQ(step.reportPage, page);
        EXPECT_EQ(step.reportPageCount, 3);
        EXPECT_EQ(step.reportTitle, QStringLiteral("Stanovanje Novak"));
    }
}

TEST_F(ProjectExport, AReportsPhotosWaitOnDiskAndTheirFolderIsGoneAfterwards)
{
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    // QDir::tempPath follows TMPDIR on Unix, so temporary folders made from here on land in this
    // empty one. The fixture's folders were created earlier and lie elsewhere, so they do not
    // disturb the check.
    const ScopedEnvironmentVariable tmpdir("TMPDIR", QFile::encodeName(temporary.path()));
    for (const ViewerProjectExportMode mode :
        {ViewerProjectExportMode::projectReport, ViewerProjectExportMode::folderReports}) {
        QList<ViewerProjectExportProgress> progress;
        const ViewerProjectExportResult result = run({item(QStringLiteral("a")), item(QStringLiteral("b"))}, mode,
            {}, &progress);
        QPdfDocument pdf;
        ASSERT_EQ(pdf.load(result.files.last()), QPdfDocument::Error::None);
        EXPECT_EQ(pdf.pageCount(), 3);
        // Hidden entries are asked for as well, so a leftover dot file would also count.
        EXPECT_TRUE(QDir(temporary.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
            << "the photos' folder is removed";
        QDir(result.directory).removeRecursively();
    }
}

TEST_F(ProjectExport, ACancelledExportStopsAtTheNextItemAndLeavesNothing)
{
    for (const ViewerProjectExportMode mode :
        {ViewerProjectExportMode::annotatedPngs, ViewerProjectExportMode::projectReport}) {
        // A cancelled token stays cancelled, so each mode needs a new one.
        const CancellationToken token;
        int steps = 0;
        const auto onProgress = [&](const ViewerProjectExportProgress &) {
            ++steps;
            // The cancellation comes from inside the first progress step, while an export of three
            // items is under way. Exactly one step may then be seen: the second item must not be
            // announced.
            token.cancel();
        };
        const QList<ViewerProjectExportItem> items{
            item(QStringLiteral("a")), item(QStringLiteral("b")), item(QStringLiteral("c"))};
        EXPECT_THROW(awaitBlocking(service.exportItems(target(), items, mode, onProgress,
                         packageWith({fixtures::folder(QStringLiteral("folder-1"))}), true, token)),
            OperationCancelledException);
        EXPECT_EQ(steps, 1);
        // The service had a folder name to write to by then; after the cancellation it must not
        // exist, in either mode.
        EXPECT_FALSE(QDir(outputFolder()).exists());
    }
}

TEST_F(ProjectExport, FolderReportsAreOrderedByLowerCasedTitleAndNeverShareAName)
{
    // By code point "Zid" would come before "atrij", since capitals sort first; lower-casing puts
    // "atrij" in front. "Klet" and "klet" are different folders with the same slug, so the second
    // report needs the number 2.
    const QList<ZorvelFolder> folders{folderNamed(QStringLiteral("f-zid"), QStringLiteral("Zid")),
        folderNamed(QStringLiteral("f-atrij"), QStringLiteral("atrij")),
        folderNamed(QStringLiteral("f-klet"), QStringLiteral("Klet")),
        folderNamed(QStringLiteral("f-klet2"), QStringLiteral("klet"))};
    const ViewerProjectExportResult result = run({item(QStringLiteral("a"), QSize(64, 48), QStringLiteral("f-zid")),
                                                     item(QStringLiteral("b"), QSize(64, 48), QStringLiteral("f-atrij")),
                                                     item(QStringLiteral("c"), QSize(64, 48), QStringLiteral("f-klet")),
                                                     item(QStringLiteral("d"), QSize(64, 48), QStringLiteral("f-klet2")),
                                                     item(QStringLiteral("e"), QSize(64, 48), QStringLiteral("f-zid"))},
        ViewerProjectExportMode::folderReports, folders);
    EXPECT_EQ(namesOf(result.files),
        (QStringList{QStringLiteral("atrij-meritve-") + kStamp + QStringLiteral(".pdf"), QStringLiteral("klet-meritve-") + kStamp + QStringLiteral(".pdf"),
            QStringLiteral("klet-meritve-") + kStamp + QStringLiteral("-2.pdf"), QStringLiteral("zid-meritve-") + kStamp + QStringLiteral(".pdf")}));
    QPdfDocument zid;
    ASSERT_EQ(zid.load(result.files[3]), QPdfDocument::Error::None);
    // Photos "a" and "e" share the folder f-zid although others stand between them, so the report
    // holds both: two photos, three pages.
    EXPECT_EQ(zid.pageCount(), 3);
    EXPECT_EQ(zid.metaData(QPdfDocument::MetaDataField::Title).toString(), QStringLiteral("Poročilo projekta Zorvel - Zid"));
}

TEST_F(ProjectExport, FolderReportsWithoutFoldersGiveOneReportNamedAfterTheProject)
{
    // Neither photo has a folder, so there is no folder title to use and both are gathered in one
    // report.
    const ViewerProjectExportResult result = run(
        {item(QStringLiteral("a"), QSize(64, 48), std::nullopt), item(QStringLiteral("b"), QSize(64, 48), std::nullopt)},
        ViewerProjectExportMode::folderReports);
    EXPECT_EQ(namesOf(result.files), QStringList{QStringLiteral("stanovanje-novak-meritve-") + kStamp + QStringLiteral(".pdf")});
    QPdfDocument pdf;
    ASSERT_EQ(pdf.load(result.files[0]), QPdfDocument::Error::None);
    EXPECT_EQ(pdf.pageCount(), 3);

    // A folder id the package does not hold is titled after the project too, in a report of its own.
    const ViewerProjectExportResult unknown = run({item(QStringLiteral("c"), QSize(64, 48), std::nullopt),
                                                      item(QStringLiteral("d"), QSize(64, 48), QStringLiteral("gone"))},
        ViewerProjectExportMode::folderReports);
    // "c" has no folder and "d" names an unknown one. They share a title but not a report, so the
    // second file takes the next number. The first run's folder still exists, which is why only
    // file names are compared here.
    EXPECT_EQ(namesOf(unknown.files),
        (QStringList{QStringLiteral("stanovanje-novak-meritve-") + kStamp + QStringLiteral(".pdf"),
            QStringLiteral("stanovanje-novak-meritve-") + kStamp + QStringLiteral("-2.pdf")}));
}

TEST_F(ProjectExport, ASecondExportInTheSameSecondAndAnExistingFolderGetTheNextName)
{
    const ViewerProjectExportResult first = run({item(QStringLiteral("a"))}, ViewerProjectExportMode::annotatedPngs);
    EXPECT_EQ(first.directory, outputFolder());
    // The folder "-2" is made by hand and holds a file. The second export finds both the plain
    // name and "-2" taken and must go on to "-3" without touching what lies in "-2".
    ASSERT_TRUE(QDir().mkpath(outputFolder(QStringLiteral("-2"))));
    QFile keep(QDir(outputFolder(QStringLiteral("-2"))).filePath(QStringLiteral("keep.txt")));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.close();

    const ViewerProjectExportResult second = run({item(QStringLiteral("a"))}, ViewerProjectExportMode::annotatedPngs);
    EXPECT_EQ(second.directory, outputFolder(QStringLiteral("-3")));
    EXPECT_EQ(entriesOf(outputFolder(QStringLiteral("-2"))), QStringList{QStringLiteral("keep.txt")});
}

TEST_F(ProjectExport, ASourceChangedAfterVerificationStopsTheExportAndLeavesNothing)
{
    // Two ways for a source to stop matching its record: an added byte is caught by the length,
    // and a changed byte at the same length only by the checksum.
    for (const bool sameLength : {false, true}) {
        QList<ViewerProjectExportItem> items{item(QStringLiteral("a")), item(QStringLiteral("b")),
            item(QStringLiteral("c"))};
        QFile changed(items[1].viewerCapture.sourcePath);
        ASSERT_TRUE(changed.open(QIODevice::ReadWrite));
        QByteArray bytes = changed.readAll();
        if (sameLength)
            bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x55);
        else
            bytes.append('x');
        // Overwriting from the start is enough, because the new content is as long as the old or
        // one byte longer; nothing of the old file can remain after it.
        changed.seek(0);
        changed.write(bytes);
        changed.close();
        // A file of the user's beside the export target, which the cleanup after the failure must
        // leave in place.
        QFile before(QDir(chosen.path()).filePath(QStringLiteral("before.txt")));
        ASSERT_TRUE(before.open(QIODevice::WriteOnly));
        before.close();

        try {
            run(items, ViewerProjectExportMode::annotatedPngs);
            ADD_FAILURE() << "the export went through";
        } catch (const FormatException &error) {
            EXPECT_EQ(error.message(),
                QStringLiteral("Fotografija Stena b je bila po preverjanju paketa spremenjena. ")
                    + (sameLength ? QStringLiteral("Kontrolna vsota se ne ujema.")
                                  : QStringLiteral("Velikost datoteke se ne ujema.")));
        }
        // The damaged photo is the second of three, so the first may already have been written.
        // The stamped folder must be gone, while the target folder "izvoz" itself stays, as the
        // next check shows.
        EXPECT_TRUE(entriesOf(target()).isEmpty()) << entriesOf(target()).join(u' ').toStdString();
        EXPECT_EQ(entriesOf(chosen.path()), (QStringList{QStringLiteral("before.txt"), QStringLiteral("izvoz")}));
    }
}

TEST_F(ProjectExport, TheFirstFailingItemInItemOrderDecidesTheError)
{
    QList<ViewerProjectExportItem> items{item(QStringLiteral("a")), item(QStringLiteral("b")),
        item(QStringLiteral("c")), item(QStringLiteral("d"))};
    // Only the item's own capture is changed; the copy in viewerCapture still says 64. The message
    // names 65, so the size check reads the item's capture.
    items[1].capture.imageWidth = 65; // decoded 64 × 48 against a record of 65 × 48
    // A wrong length can be found without decoding, so "d" could fail sooner than "b". The error
    // reported must still be that of "b", the earlier item.
    items[3].viewerCapture.byteLength += 1;
    try {
        run(items, ViewerProjectExportMode::annotatedJpgs);
        ADD_FAILURE() << "the export went through";
    } catch (const FormatException &error) {
        EXPECT_EQ(error.message(),
            QStringLiteral("Dimenzije fotografije 64 × 48 se ne ujemajo s podatki projekta 65 × 48."));
    }
    EXPECT_TRUE(entriesOf(target()).isEmpty());
}

TEST_F(ProjectExport, ChecksTheUprightSizeOfAPhotoTurnedByItsExifOrientation)
{
    const QByteArray jpeg = encodedFilled(QSize(40, 30), QColor(40, 120, 60), "JPEG");
    const QByteArray exif = exif_fixtures::ExifBuilder()
                                .shorts(exif_fixtures::Directory::ifd0, 0x0112, {6}) // turned 90° clockwise
                                .exifPayload();
    // A JPEG begins with a two-byte start marker, and the EXIF block goes directly after it as an
    // APP1 segment (0xE1). The stored pixels remain 40 × 30; only the orientation says they are to
    // be shown as 30 × 40.
    const QByteArray turned = jpeg.left(2) + exif_fixtures::jpegSegment(0xE1, exif) + jpeg.mid(2);

    const ViewerProjectExportResult result = run(
        {item(QStringLiteral("a"), QSize(30, 40), QStringLiteral("folder-1"), QString(), turned)},
        ViewerProjectExportMode::annotatedPngs);
    EXPECT_EQ(QImageReader(result.files[0]).size(), QSize(30, 40));

    try {
        // The same photo recorded with its stored size is refused, so the comparison is made after
        // turning and not on the raw pixels.
        run({item(QStringLiteral("b"), QSize(40, 30), QStringLiteral("folder-1"), QString(), turned)},
            ViewerProjectExportMode::annotatedJpgs);
        ADD_FAILURE() << "the export went through";
    } catch (const FormatException &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Dimenzije fotografije 30 × 40 se ne ujemajo s podatki projekta 40 × 30."));
    }
}

TEST_F(ProjectExport, ReportsProgressAndWritesFilesInItemOrderWhenTheFirstPhotoIsTheLargest)
{
    // The large photo takes the longest to decode and render. If later items were reported or
    // written as soon as they were ready, the small ones would overtake it and the checks below
    // would fail.
    QList<ViewerProjectExportItem> items{item(QStringLiteral("big"), QSize(3000, 2000))};
    for (int i = 0; i < 5; ++i)
        items.append(item(QStringLiteral("small-%1").arg(i), QSize(16, 12)));
    QList<ViewerProjectExportProgress> progress;
    QStringList filesAtProgress;
    const auto package = packageWith({fixtures::folder(QStringLiteral("folder-1"))});
    QString directory;
    const ViewerProjectExportResult result = awaitBlocking(service.exportItems(
        target(), items, ViewerProjectExportMode::annotatedPngs,
        [&](const ViewerProjectExportProgress &step) {
            progress.append(step);
            // Before item i's file is written, exactly the files of the items before it exist.
            const QStringList folders = entriesOf(target());
            // Only one export runs in this test, so the target holds at most one folder. The names
            // are joined into one string per step, which is empty when no file exists yet.
            filesAtProgress.append(
                folders.isEmpty() ? QString() : entriesOf(QDir(target()).filePath(folders[0])).join(u','));
        },
        package, false));

    ASSERT_EQ(progress.size(), items.size());
    for (qsizetype i = 0; i < progress.size(); ++i) {
        EXPECT_EQ(progress[i].index, i + 1);
        EXPECT_EQ(progress[i].total, items.size());
        EXPECT_EQ(progress[i].photoName, items[i].capture.displayPhotoName());
        // Slugs contain no commas, so n names are joined by n - 1 commas. At step 0 no file may
        // exist, at step 3 exactly three.
        EXPECT_EQ(filesAtProgress[i].isEmpty() ? 0 : filesAtProgress[i].count(u',') + 1, i);
    }
    QStringList expected;
    for (qsizetype i = 0; i < items.size(); ++i)
        expected.append(projectExportFileName(int(i + 1), items[i].capture.displayPhotoName(), QStringLiteral("png")));
    EXPECT_EQ(namesOf(result.files), expected);
}

TEST_F(ProjectExport, NoItemsFailBeforeAnythingIsCreated)
{
    try {
        run({}, ViewerProjectExportMode::annotatedPngs);
        ADD_FAILURE() << "the export went through";
    } catch (const FormatException &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Za izvoz izberi vsaj eno fotografijo."));
    }
    // Not even the target folder may appear, so the item list has to be checked before any path is
    // created.
    EXPECT_FALSE(QFileInfo::exists(target()));
}

} // namespace

// A photo whose every pixel depends on its position and `seed`, so a picture that kept pixels of
// an earlier photo shows in the output.
QByteArray patternPhoto(QSize size, int seed, const char *format = "JPEG")
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        // The mask keeps each channel within a byte. At the top left corner seed 1 gives (40, 90,
        // 1) and seed 2 gives (80, 180, 2), so photos of different seeds differ even where x and y
        // are zero.
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb((x * 7 + seed * 40) & 255, (y * 5 + seed * 90) & 255, (x * y + seed) & 255));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

TEST_F(ProjectExport, JpegFilesEqualThePngRoundTripWhilePicturesAreReused)
{
    // Same-sized photos follow each other (their pictures are reused), with other sizes, a grey
    // photo, a PNG and a photo turned by its EXIF orientation in between.
    const QByteArray turnedJpeg = patternPhoto(QSize(40, 30), 9);
    const QByteArray exif = exif_fixtures::ExifBuilder()
                                .shorts(exif_fixtures::Directory::ifd0, 0x0112, {6})
                                .exifPayload();
    // A single-channel JPEG decodes to another pixel format than the colour photos around it, so a
    // reused picture has to cope with the change of format as well as of content.
    QImage grey(QSize(64, 48), QImage::Format_Grayscale8);
    grey.fill(150);
    QByteArray greyJpeg;
    QBuffer greyBuffer(&greyJpeg);
    greyBuffer.open(QIODevice::WriteOnly);
    grey.save(&greyBuffer, "JPEG");

    // The order matters. "a" and "b" allow reuse at once; "c", "e", "f" and "g" change size,
    // orientation, pixel format or file format, and "d" and "h" return to 64 × 48 after such a
    // change.
    const QList<ViewerProjectExportItem> items{
        item(QStringLiteral("a"), QSize(64, 48), QStringLiteral("folder-1"), QString(), patternPhoto(QSize(64, 48), 1)),
        item(QStringLiteral("b"), QSize(64, 48), QStringLiteral("folder-1"), QString(), patternPhoto(QSize(64, 48), 2)),
        item(QStringLiteral("c"), QSize(30, 40), QStringLiteral("folder-1"), QString(),
            turnedJpeg.left(2) + exif_fixtures::jpegSegment(0xE1, exif) + turnedJpeg.mid(2)),
        item(QStringLiteral("d"), QSize(64, 48), QStringLiteral("folder-1"), QString(), patternPhoto(QSize(64, 48), 3)),
        item(QStringLiteral("e"), QSize(64, 48), QStringLiteral("folder-1"), QString(), greyJpeg),
        item(QStringLiteral("f"), QSize(64, 48), QStringLiteral("folder-1"), QString(),
            patternPhoto(QSize(64, 48), 4, "PNG")),
        item(QStringLiteral("g"), QSize(50, 20), QStringLiteral("folder-1"), QString(), patternPhoto(QSize(50, 20), 5)),
        item(QStringLiteral("h"), QSize(64, 48), QStringLiteral("folder-1"), QString(), patternPhoto(QSize(64, 48), 6)),
    };
    const ZorvelViewerExportService renderer;
    const auto package = packageWith({fixtures::folder(QStringLiteral("folder-1"))});
    // The same items are exported with both values of the second constructor argument, and the
    // files must be identical either way.
    for (const int inFlight : {1, 0}) {
        const ViewerProjectExportService exporter([] { return kExportTime; }, inFlight);
        const ViewerProjectExportResult result = awaitBlocking(exporter.exportItems(
            target(), items, ViewerProjectExportMode::annotatedJpgs, {}, package, true));
        ASSERT_EQ(result.files.size(), items.size());
        for (qsizetype i = 0; i < items.size(); ++i) {
            QFile source(items[i].viewerCapture.sourcePath);
            ASSERT_TRUE(source.open(QIODevice::ReadOnly));
            // The expectation takes the long way, rendering each photo on its own to PNG and
            // encoding that as JPEG, with no picture carried over from another item.
            const QByteArray expected = renderer.encodeJpg(
                renderer.renderAnnotatedPng(items[i].capture, items[i].hiddenLineIds, true, source.readAll()));
            QFile written(result.files[i]);
            ASSERT_TRUE(written.open(QIODevice::ReadOnly));
            // Compared as a plain truth value, so a mismatch prints the item number and not two
            // whole files.
            EXPECT_TRUE(written.readAll() == expected) << "item " << i << " with " << inFlight << " in flight";
        }
        QDir(result.directory).removeRecursively();
    }
}
