/*
 * Drives a signed-in ViewerCloudService against the fixture's server to choose, load and clear the
 * picture that stands for a project. A test encodes a plain coloured image, hands it over with a
 * ViewerCloudProject, and wraps the answer with withCardImageSelection to get the project for the
 * next call. That project value is the client's view: its latest revision and its selection's
 * generation are what the server compares, so a test keeps an old value on purpose to provoke a
 * conflict. Checks then read the returned records, the stored objects, the cached file and the
 * server's request log, which is cleared just before the step being counted.
 */
#include "cloud/viewer_cloud_service.h"

#include "cloud/viewer_cloud_configuration.h"
#include "cloud/viewer_cloud_endpoint_policy.h"
#include "cloud/viewer_cloud_records.h"
#include "contract/model_errors.h"
#include "src/errors/viewer_failures.h"
#include "src/package/sha256_digest.h"
#include "tests/cloud/cloud_test_support.h"
#include "tests/cloud/preview_image_fixtures.h"
#include "tests/support/await_blocking.h"
#include "tests/support/color_assertions.h"
#include "tests/support/dev_cloud_service_fixture.h"
#include "tests/support/package_fixture_builder.h"
#include "tests/support/scoped_environment.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

using namespace preview_fixtures;
using fixtures::PackageFixtureBuilder;
using fixtures::PackageFixtureCapture;
using nlohmann::ordered_json;

namespace {

using cloud_test::kEmail;
using cloud_test::kPassword;
using cloud_test::kProjectId;

// Name of the listing procedure, used both to replace the rows it returns and to make it disappear
// from the server.
const QString kCatalog = QStringLiteral("list_zorvel_project_card_images");
// The refusal text is the same whether the capture id or the picture itself is unfit.
const QString kInvalidPicture = QStringLiteral("Projektna slika ni veljaven 720 × 405 JPEG.");

// The failure's message, "(none)" when the task succeeded, "(other)" for a foreign exception.
template <typename T> QString taskFailureText(QCoro::Task<T> task)
{
    try {
        // The task can be moved but not copied. Its value is dropped, because callers compare the
        // text alone; the two bracketed results differ from the expected messages, so a success or
        // a foreign exception fails the comparison.
        awaitBlocking(std::move(task));
    } catch (const ModelException &error) {
        return error.message();
    } catch (...) {
        return QStringLiteral("(other)");
    }
    return QStringLiteral("(none)");
}

// Holds one user and one project id for a whole test. Services and seeded revisions are made on
// demand, so a test decides how many clients there are and when the project's head moves.
class CloudCardImageTest : public DevCloudServiceFixture
{
protected:
    // A signed-in service of the user with its own data and cache folders.
    ViewerCloudService &startSignedIn() { return DevCloudServiceFixture::startSignedIn(kEmail, kPassword); }

    // The user's project on the server, one revision, nothing selected.
    ViewerCloudProject seedProject()
    {
        // The package holds one capture, c1, at 640 × 480. The card pictures in these tests are
        // encoded separately at 720 × 405 and are not taken from the package.
        const PackageFixtureBuilder builder({ PackageFixtureCapture {
            .id = QStringLiteral("c1"), .image = encoded(solid(QSize(640, 480), kRed), "jpeg") } });
        // Counting up first gives revision-1.zorvel, then revision-2.zorvel, so a second call in
        // one test writes its own file. It reuses kProjectId, which makes the earlier returned
        // project one with an old head.
        const QString file = root.filePath(QStringLiteral("revision-%1.zorvel").arg(++seeded));
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(builder.build());
        // Closing flushes the buffered bytes, which must be on disk before the server is given the
        // path.
        out.close();
        const ViewerCloudBackup revision
            = ViewerCloudBackup::fromJson(server->seedRevision(userId, kProjectId, QStringLiteral("Hiša"), file), userId);
        // The selection stays unset, which the service sends as expected generation 0. The single
        // revision is both the latest and the whole history.
        ViewerCloudProject project;
        project.projectId = kProjectId;
        project.projectName = revision.projectName;
        project.latest = revision;
        project.revisions = { revision };
        return project;
    }

    void SetUp() override
    {
        DevCloudFixture::SetUp();
        // The user is added before a service signs in or a revision is seeded, since both depend
        // on this account.
        userId = server->addUser(kEmail, kPassword);
    }

    // Owner id given by the server. It starts the storage paths and is the owner against which
    // seeded rows are parsed.
    QString userId;
    int seeded = 0;
};

} // namespace

// Needs no server or fixture, because the mapping is a static function that is given a ready-made
// exception.
TEST(CloudCardImageConflicts, DataErrorsMapToConflictsByTokenOrCode)
{
    const QString token = QStringLiteral("zorvel_cloud_project_card_image_conflict:");
    struct Case
    {
        // Empty stands for an error that arrived without a code; the message must then be enough
        // to recognise a conflict.
        std::optional<QString> code;
        QString message;
        bool conflict;
        bool headChanged;
    };
    // Code 40001, PostgreSQL's serialization failure, is a conflict whatever its text says. With
    // another code or none, the token must be followed by "head", a number or "none", and may
    // stand in the middle of the message. When it occurs twice the first one decides: "7" before
    // "head" gives a conflict with headChanged false. An unknown word such as "other" is no
    // conflict.
    const Case cases[] = {
        { QStringLiteral("40001"), QStringLiteral("could not serialize access"), true, false },
        { QStringLiteral("40001"), token + QStringLiteral("head"), true, true },
        { QStringLiteral("P0001"), token + QStringLiteral("head"), true, true },
        { std::nullopt, QStringLiteral("raised: ") + token + QStringLiteral("head; later"), true, true },
        { QStringLiteral("P0001"), token + QStringLiteral("7"), true, false },
        { QStringLiteral("P0001"), token + QStringLiteral("none"), true, false },
        { QStringLiteral("P0001"), token + QStringLiteral("7 ") + token + QStringLiteral("head"), true, false },
        { QStringLiteral("P0001"), token + QStringLiteral("other"), false, false },
        { QStringLiteral("23505"), QStringLiteral("duplicate key"), false, false },
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.message.toStdString());
        try {
            ViewerCloudService::throwProjectCardImageConflict(PostgrestException(item.message, item.code));
        } catch (const ViewerCloudProjectCardImageConflictException &conflict) {
            EXPECT_TRUE(item.conflict);
            EXPECT_EQ(conflict.headChanged(), item.headChanged);
        } catch (const PostgrestException &error) {
            // An error that is no conflict has to come through as it was, with text and code
            // intact, so that later handling can still tell what failed.
            EXPECT_FALSE(item.conflict);
            EXPECT_EQ(error.message(), item.message);
            EXPECT_EQ(error.code(), item.code);
        }
    }
}

TEST_F(CloudCardImageTest, ASelectedImageIsStoredOnceLoadedFromTheCacheAndClearedToATombstone)
{
    ViewerCloudService &cloud = startSignedIn();
    const ViewerCloudProject project = seedProject();
    const QByteArray jpeg = encoded(solid(QSize(720, 405), kGreen), "jpeg");
    const QString digest = Sha256Digest::ofBytes(jpeg);
    // The object's name joins the capture id and the digest of the bytes, so choosing the same
    // photo again leads to the same object, while other bytes lead to another name.
    const QString path = userId + QLatin1Char('/') + kProjectId + QStringLiteral("/card-images/v1/c1-") + digest
        + QStringLiteral(".jpg");

    const ViewerCloudProjectCardImageMetadata selected
        = awaitBlocking(cloud.selectProjectCardImage(QStringLiteral("c1"), jpeg, project));
    // The project had no selection, so the first choice takes the generation from 0 to 1.
    EXPECT_EQ(selected.generation, 1);
    EXPECT_EQ(selected.storagePath, path);
    EXPECT_EQ(server->objectBytes(path), jpeg);
    const QString cached = cloud.projectCardImageFile(digest, *cloud.account());
    EXPECT_TRUE(QFileInfo::exists(cached));

    // The same photo again: the object exists and is verified, the generation stays.
    const ViewerCloudProject chosen
        = project.withCardImageSelection(ViewerCloudProjectCardImageSelection::fromImage(selected));
    // From here the log covers the repeated choice alone. The project passed in now carries
    // generation 1, as a client would hold it after the first choice.
    server->clearLog();
    const ViewerCloudProjectCardImageMetadata again
        = awaitBlocking(cloud.selectProjectCardImage(QStringLiteral("c1"), jpeg, chosen));
    EXPECT_EQ(again.generation, 1);
    EXPECT_EQ(again.assetId, selected.assetId);
    EXPECT_EQ(signRequestCount(), 1);

    // Cached: no request; without the cached file: one signed download, then cached again.
    server->clearLog();
    // Neither this load nor the one after the file is removed clears the log again, so the count
    // of one below covers both and belongs to the second.
    std::optional<ViewerCloudProjectCardImage> loaded = awaitBlocking(cloud.loadProjectCardImage(chosen));
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->jpegBytes, jpeg);
    EXPECT_TRUE(server->requests().isEmpty());
    ASSERT_TRUE(QFile::remove(cached));
    loaded = awaitBlocking(cloud.loadProjectCardImage(chosen));
    ASSERT_TRUE(loaded.has_value());
    // Point (360, 202) is the middle of the 720 × 405 picture. JPEG is lossy, so the colour is
    // compared with a tolerance of 12.
    EXPECT_TRUE(colorNear(colorAt(decoded(loaded->jpegBytes), 360, 202), kGreen, 12));
    EXPECT_EQ(signRequestCount(), 1);
    EXPECT_TRUE(QFileInfo::exists(cached));

    // Clearing counts as a change of its own: generation 1 becomes 2, and the selection remains as
    // a record without an image.
    const ViewerCloudProjectCardImageSelection cleared = awaitBlocking(cloud.clearProjectCardImage(chosen));
    EXPECT_FALSE(cleared.image.has_value());
    EXPECT_EQ(cleared.generation, 2);
    // The selection decides, not the cached file, which was present just before the clear: a
    // tombstone loads as no picture.
    EXPECT_FALSE(awaitBlocking(cloud.loadProjectCardImage(project.withCardImageSelection(cleared))).has_value());
}

TEST_F(CloudCardImageTest, ClearingWithoutAnImageKeepsOrStartsTheTombstone)
{
    ViewerCloudService &cloud = startSignedIn();
    const ViewerCloudProject project = seedProject();
    struct Case
    {
        // The tombstone's generation is also what the client must send as its expectation.
        qint64 storedTombstone; // 0: no selection on the server
        qint64 expectedGeneration;
    };
    // From no selection, clearing creates a tombstone at generation 1. From a tombstone at 7 it
    // stays at 7, because there is no image to take away.
    for (const Case item : { Case { 0, 1 }, Case { 7, 7 } }) {
        SCOPED_TRACE(item.storedTombstone);
        ViewerCloudProject current = project;
        if (item.storedTombstone > 0) {
            // One row serves as the server's catalog and as the client's selection, so both sides
            // agree on the generation. The null asset_id is what makes it a tombstone.
            const ordered_json tombstone = { { "asset_id", nullptr }, { "user_id", userId.toStdString() },
                { "project_id", kProjectId.toStdString() }, { "generation", item.storedTombstone },
                { "selected_at", "2026-12-01T10:00:00.000Z" } };
            server->setCatalog(kCatalog, ordered_json::array({ tombstone }));
            current = project.withCardImageSelection(ViewerCloudProjectCardImageSelection::fromJson(tombstone, userId));
        } else {
            // Replaces the rows with an empty list, so the first case really starts from nothing.
            server->setCatalog(kCatalog, ordered_json::array());
        }
        server->clearLog();
        const ViewerCloudProjectCardImageSelection cleared = awaitBlocking(cloud.clearProjectCardImage(current));
        EXPECT_EQ(cleared.generation, item.expectedGeneration);
        EXPECT_FALSE(cleared.image.has_value());
        const QList<DevCloudRequest> calls
            = server->requestsTo(QStringLiteral("/rest/v1/rpc/clear_zorvel_viewer_card_image"));
        ASSERT_EQ(calls.size(), 1);
        const ordered_json sent = ordered_json::parse(calls.front().body.toStdString());
        // The service sends the generation it knows, 0 when the project has no selection, and
        // leaves the comparison to the server.
        EXPECT_EQ(sent["p_expected_generation"], item.storedTombstone);
    }
}

TEST_F(CloudCardImageTest, UnfitChoicesAreRefusedBeforeAnyFileOrRequest)
{
    ViewerCloudService &cloud = startSignedIn();
    const ViewerCloudProject project = seedProject();
    const QByteArray jpeg = encoded(solid(QSize(720, 405), kGreen), "jpeg");
    struct Case
    {
        QString captureId;
        QByteArray bytes;
    };
    // The ids are one character too long, hold a space, are blank or empty, or would name a parent
    // folder. The pictures are empty, of the wrong size, or of the right size but in PNG.
    const Case cases[] = {
        { QString(161, QLatin1Char('a')), jpeg },
        { QStringLiteral("c 1"), jpeg },
        { QStringLiteral(" "), jpeg },
        { QString(), jpeg },
        { QStringLiteral(".."), jpeg },
        { QStringLiteral("c1"), QByteArray() },
        { QStringLiteral("c1"), encoded(solid(QSize(640, 480), kGreen), "jpeg") },
        { QStringLiteral("c1"), encoded(solid(QSize(720, 405), kGreen), "png") },
    };
    // Sign-in and seeding have filled the log, so it is emptied before the refusals are counted.
    server->clearLog();
    for (const Case &item : cases) {
        SCOPED_TRACE(item.captureId.toStdString());
        EXPECT_EQ(taskFailureText(cloud.selectProjectCardImage(item.captureId, item.bytes, project)), kInvalidPicture);
    }
    EXPECT_TRUE(server->requests().isEmpty());
    // Looks at the folder around the cached file rather than the file, which shows that not even
    // the directory was prepared.
    EXPECT_FALSE(QFileInfo::exists(
        QFileInfo(cloud.projectCardImageFile(Sha256Digest::ofBytes(jpeg), *cloud.account())).absolutePath()));
    // 160 characters are accepted.
    const ViewerCloudProjectCardImageMetadata longest
        = awaitBlocking(cloud.selectProjectCardImage(QString(160, QLatin1Char('a')), jpeg, project));
    EXPECT_EQ(longest.captureId.size(), 160);
}

TEST_F(CloudCardImageTest, RefusalsOfTheServerEnvironmentAndOfStoredObjects)
{
    ViewerCloudService &cloud = startSignedIn();
    const ViewerCloudProject project = seedProject();
    const QByteArray jpeg = encoded(solid(QSize(720, 405), kBlue), "jpeg");

    // An object already at the path with other bytes.
    const QString path = userId + QLatin1Char('/') + kProjectId + QStringLiteral("/card-images/v1/c1-")
        + Sha256Digest::ofBytes(jpeg) + QStringLiteral(".jpg");
    // The yellow picture is itself a valid 720 × 405 JPEG, so size and format cannot give it away;
    // its bytes just do not match the digest in the name.
    server->putObject(path, encoded(solid(QSize(720, 405), kYellow), "jpeg"), "image/jpeg");
    EXPECT_EQ(taskFailureText(cloud.selectProjectCardImage(QStringLiteral("c1"), jpeg, project)),
        QStringLiteral("Obstoječa projektna slika ni prestala preverjanja celovitosti."));
    // The stored object is checked before the selection is set, so no row comes to point at the
    // wrong bytes.
    EXPECT_TRUE(server->requestsTo(QStringLiteral("/rest/v1/rpc/set_zorvel_viewer_card_image")).isEmpty());

    // A head that moved meanwhile.
    const ViewerCloudProject newer = seedProject();
    Q_UNUSED(newer);
    try {
        // The old project value still names the first revision as latest. Capture c2 gives a path
        // that is free, so the attempt is not stopped by the yellow object lying under c1.
        awaitBlocking(cloud.selectProjectCardImage(QStringLiteral("c2"), jpeg, project));
        ADD_FAILURE() << "a change on an old head";
    } catch (const ViewerCloudProjectCardImageConflictException &conflict) {
        EXPECT_TRUE(conflict.headChanged());
    }

    // No card-image catalog on the server.
    server->setProcedureMissing(kCatalog, true);
    // Listing treats the missing procedure as an empty catalog, while choosing and clearing
    // refuse.
    EXPECT_TRUE(awaitBlocking(cloud.transport().listProjectCardImageRows()).empty());
    const QString unavailable = QStringLiteral("Izbira projektne slike v tem Cloud okolju še ni na voljo.");
    // Uses the newer project, so an old head cannot be the cause. The yellow object still lies at
    // this path, so getting this text shows that the missing catalog is noticed before the object
    // is compared.
    EXPECT_EQ(taskFailureText(cloud.selectProjectCardImage(QStringLiteral("c1"), jpeg, newer)), unavailable);
    EXPECT_EQ(taskFailureText(cloud.clearProjectCardImage(newer)), unavailable);
}

TEST_F(CloudCardImageTest, TwoServicesOfOneAccountRacingLeaveOneWinnerAndOneConflict)
{
    ViewerCloudService &first = startSignedIn();
    ViewerCloudService &second = startSignedIn();
    const ViewerCloudProject project = seedProject();
    // A QCoro task starts running when it is called, so both choices are under way before either
    // is awaited. Different captures and colours give different objects, which leaves the
    // selection row as the one thing they compete for.
    QCoro::Task<ViewerCloudProjectCardImageMetadata> one
        = first.selectProjectCardImage(QStringLiteral("c1"), encoded(solid(QSize(720, 405), kGreen), "jpeg"), project);
    QCoro::Task<ViewerCloudProjectCardImageMetadata> two
        = second.selectProjectCardImage(QStringLiteral("c2"), encoded(solid(QSize(720, 405), kBlue), "jpeg"), project);
    int winners = 0;
    int conflicts = 0;
    // Which of the two wins is left open. Pointers are used because an initializer list would have
    // to copy the tasks, and they cannot be copied.
    for (QCoro::Task<ViewerCloudProjectCardImageMetadata> *task : { &one, &two }) {
        try {
            const ViewerCloudProjectCardImageMetadata won = awaitBlocking(std::move(*task));
            EXPECT_EQ(won.generation, 1);
            ++winners;
        } catch (const ViewerCloudProjectCardImageConflictException &conflict) {
            // No revision was added meanwhile, so the loser fails on the generation: both expected
            // 0 and the winner made it 1.
            EXPECT_FALSE(conflict.headChanged());
            ++conflicts;
        }
    }
    EXPECT_EQ(winners, 1);
    EXPECT_EQ(conflicts, 1);
    const std::vector<ordered_json> rows = awaitBlocking(first.transport().listProjectCardImageRows());
    // The loser left no trace: there is one row, still at the winner's generation.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front()["generation"], 1);
}
