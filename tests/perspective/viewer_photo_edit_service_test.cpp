/*
 * Checks how a corrected photo is stored and described, against a temporary folder on disk.
 * ViewerPhotoEditService::prepare() receives the package, the capture, the correction, the
 * document and the PNG bytes with their stated size. It refuses mismatches with a FormatException
 * before writing, then stores the picture under its SHA-256 digest and returns a capture that
 * points to it. The fixture wraps this coroutine in blocking helpers, and the last test covers the
 * PNG header reader on its own.
 */
#include "perspective/viewer_photo_edit_service.h"

#include "contract/model_errors.h"
#include "src/package/sha256_digest.h"
#include "tests/support/await_blocking.h"
#include "tests/support/measurement_fixtures.h"
#include "tests/support/project_fixtures.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A valid PNG of the given size, since the service compares the size in the file's header with the
// one it is told.
QByteArray png(QSize size, QColor color = Qt::darkCyan)
{
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The source path is under /nowhere, so prepare() has to work from the bytes it is handed and not
// from the capture's file. The digest has 64 characters, the length of SHA-256 in hex.
ViewerCapture viewerCapture(const QString &id)
{
    return { fixtures::capture(id), QStringLiteral("/nowhere/") + id + QStringLiteral(".jpg"),
        QStringLiteral("image/jpeg"), 1234, QString(64, QLatin1Char('a')) };
}

// The time is fixed so that the stored correction can be compared for equality as a whole.
const PhotoPerspectiveCorrection kCorrection { { 0.1, 0.1 }, { 0.9, 0.12 }, { 0.95, 0.9 }, { 0.05, 0.85 },
    fixtures::fixedTime(5) };

// GoogleTest builds a new fixture for each test, so each starts with an empty temporary folder
// that is removed afterwards.
class ViewerPhotoEditServiceTest : public ::testing::Test
{
protected:
    // Where the edits are expected. The fixture does not create this folder, so its existence
    // shows that the service has written something.
    QString editsFolder() const { return m_folder.path() + QStringLiteral("/viewer-edits"); }

    std::shared_ptr<const ViewerProjectPackage> package() const
    {
        // The package contains capture-1 alone, which makes any other id foreign to the project.
        // Passing the temporary folder here is what directs the writing into it.
        return std::make_shared<const ViewerProjectPackage>(QStringLiteral("/nowhere/project.zorvel"),
            QString(64, QLatin1Char('b')), m_folder.path(), fixtures::project(), QList<ZorvelFolder> {},
            QList<ZorvelSpace> {}, QList<ViewerCapture> { viewerCapture(QStringLiteral("capture-1")) });
    }

    ViewerPhotoEdit prepare(const ViewerCapture &capture, const MeasurementDocument &document, const QByteArray &bytes,
        int width, int height) const
    {
        // Each call uses a new service and a new package, so nothing but the files on disk carries
        // over from one call to the next.
        return awaitBlocking(
            ViewerPhotoEditService().prepare(package(), capture, kCorrection, document, bytes, width, height));
    }

    // Gives the refusal message, or an empty string when prepare() succeeds. Other exceptions pass
    // through and fail the test.
    QString failure(const ViewerCapture &capture, const MeasurementDocument &document, const QByteArray &bytes,
        int width, int height) const
    {
        try {
            prepare(capture, document, bytes, width, height);
        } catch (const FormatException &error) {
            return error.message();
        }
        return {};
    }

    QTemporaryDir m_folder;
};

TEST_F(ViewerPhotoEditServiceTest, StoresThePngUnderItsDigestAndDescribesItExactly)
{
    const ViewerCapture capture = viewerCapture(QStringLiteral("capture-1"));
    MeasurementDocument document = capture.capture.document;
    // The marker is only in the document passed in, not in the capture's own. Finding it in the
    // result proves that the passed one is used.
    document.markers = { fixtures::marker(QStringLiteral("m1")) };
    const QByteArray bytes = png({ 1000, 750 });

    const ViewerPhotoEdit edit = prepare(capture, document, bytes, 1000, 750);

    const QString sha256 = Sha256Digest::ofBytes(bytes);
    EXPECT_EQ(edit.capture.sourcePath, editsFolder() + QLatin1Char('/') + sha256 + QStringLiteral(".png"));
    QFile stored(edit.capture.sourcePath);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QByteArray content = stored.readAll();
    EXPECT_EQ(content, bytes);
    EXPECT_EQ(edit.pngBytes, content);
    EXPECT_EQ(edit.capture.byteLength, content.size());
    EXPECT_EQ(edit.capture.sha256, Sha256Digest::ofBytes(content));
    EXPECT_EQ(edit.capture.mediaType, QStringLiteral("image/png"));
    const QFileDevice::Permissions owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // Qt also reports flags for the current user, so the value is masked instead of being compared
    // with a full set.
    const QFileDevice::Permissions folderMode = QFileInfo(editsFolder()).permissions();
    EXPECT_EQ(folderMode & owner, owner);
    EXPECT_EQ(folderMode & others, QFileDevice::Permissions()) << "mode 0700";

    const ZorvelCapture &record = edit.capture.capture;
    EXPECT_EQ(record.imageAssetName, QStringLiteral("captures/capture-1/source.png"));
    EXPECT_EQ(record.imageWidth, 1000);
    EXPECT_EQ(record.imageHeight, 750);
    EXPECT_EQ(record.perspectiveCorrection, kCorrection);
    EXPECT_EQ(record.document.markers.size(), 1);
    // The corrected picture stands for itself; the record names no separate source image.
    EXPECT_FALSE(record.sourceImageAssetName);
    EXPECT_EQ(record.photoName, capture.capture.photoName);
    EXPECT_GT(record.updatedAt, capture.capture.updatedAt);
}

TEST_F(ViewerPhotoEditServiceTest, RefusesBeforeWritingAnything)
{
    const ViewerCapture own = viewerCapture(QStringLiteral("capture-1"));
    const ViewerCapture foreign = viewerCapture(QStringLiteral("capture-9"));
    const QByteArray bytes = png({ 1000, 750 });
    const QString notOurs = QStringLiteral("Popravek ne pripada odprtemu projektu.");
    const QString badSize = QStringLiteral("Dimenzije popravljene fotografije niso veljavne.");

    EXPECT_EQ(failure(foreign, foreign.capture.document, bytes, 1000, 750), notOurs);
    // The capture is the right one, but the document belongs to another, so both have to be
    // checked.
    EXPECT_EQ(failure(own, foreign.capture.document, bytes, 1000, 750), notOurs);
    // One pixel off in either direction is enough to refuse.
    EXPECT_EQ(failure(own, own.capture.document, bytes, 1000, 751), badSize);
    EXPECT_EQ(failure(own, own.capture.document, bytes, 999, 750), badSize);
    // Twenty bytes reach to the end of the width, so the height is missing.
    EXPECT_EQ(failure(own, own.capture.document, bytes.left(20), 1000, 750), badSize);
    EXPECT_EQ(
        failure(own, own.capture.document, QByteArray("GIF89a and more bytes than a header holds"), 4, 4), badSize);
    // Checked after all the refusals at once: not even an empty folder may remain.
    EXPECT_FALSE(QFileInfo::exists(editsFolder()));
}

TEST_F(ViewerPhotoEditServiceTest, TheSamePictureTwiceIsOneFile)
{
    const ViewerCapture capture = viewerCapture(QStringLiteral("capture-1"));
    const QByteArray bytes = png({ 320, 200 });
    const ViewerPhotoEdit first = prepare(capture, capture.capture.document, bytes, 320, 200);
    const ViewerPhotoEdit second = prepare(capture, capture.capture.document, bytes, 320, 200);

    EXPECT_EQ(first.capture.sourcePath, second.capture.sourcePath);
    EXPECT_EQ(first.capture.sha256, second.capture.sha256);
    EXPECT_EQ(first.capture.byteLength, second.capture.byteLength);
    // Hidden files are listed too, so a temporary file left behind would show up beside the
    // picture.
    EXPECT_EQ(QDir(editsFolder()).entryList(QDir::Files | QDir::Hidden),
        QStringList { first.capture.sha256 + QStringLiteral(".png") });
}

TEST(PngHeaderSize, ReadsTheHeaderOnly)
{
    const QByteArray bytes = png({ 1000, 750 });
    // The size is complete after 24 bytes: 8 of signature, 4 of chunk length, 4 of chunk type,
    // then 4 each for width and height. One byte less must give no value.
    EXPECT_EQ(readPngHeaderSize(bytes.left(24)), QSize(1000, 750));
    EXPECT_FALSE(readPngHeaderSize(bytes.left(23)));
    QByteArray wrongChunk = bytes;
    // Byte 12 is the first letter of the chunk type IHDR. With another type the numbers that
    // follow are not an image size.
    wrongChunk[12] = 'X';
    EXPECT_FALSE(readPngHeaderSize(wrongChunk));
}

} // namespace
