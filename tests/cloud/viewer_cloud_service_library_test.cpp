/*
 * Checks how a signed-in service gathers revisions, heads, archive flags, previews and card images
 * into one ViewerCloudLibrary, and when it writes or falls back to the account's cache file. The
 * fixture puts two linked projects on the server before signing in; a test then changes a catalog
 * or adds a fault, loads again, and compares the library, the file's bytes and the request log.
 * Outages are answered from the cache with an issue attached, while malformed data fails even when
 * a cache exists. Several tests depend on an earlier good load having written that file, so the
 * order of loads within a test matters.
 */
#include "cloud/viewer_cloud_service.h"

#include "cloud/viewer_cloud_configuration.h"
#include "cloud/viewer_cloud_library.h"
#include "cloud/viewer_cloud_records.h"
#include "contract/model_errors.h"
#include "tests/cloud/cloud_test_support.h"
#include "tests/cloud/viewer_cloud_record_rows.h"
#include "tests/support/await_blocking.h"
#include "tests/support/dev_cloud_fixture.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/scoped_environment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <sys/stat.h>

using nlohmann::ordered_json;
using Issue = ViewerCloudLoadIssue;

namespace {

using cloud_test::kEmail;
using cloud_test::kPassword;
using record_rows::kJpegSha;
using record_rows::kSha;

// A second account without projects, used to show that one account's rows do not reach another.
const QString kOtherEmail = QStringLiteral("bor@example.com");
// A load in these tests reads this table once, so the number of requests to it tells how many
// loads really ran.
const QString kBackups = QStringLiteral("/rest/v1/zorvel_project_backups");
const QString kToken = QStringLiteral("/auth/v1/token");
// Bare procedure names, as setCatalog and setProcedureMissing take them. Faults and the request
// log go by path, so those uses put /rest/v1/rpc/ in front.
const QString kPreviews = QStringLiteral("list_zorvel_project_previews");
const QString kCards = QStringLiteral("list_zorvel_project_card_images");

// Pads the number to twelve digits to complete a UUID: 1 gives
// aaaaaaaa-0000-4000-8000-000000000001.
std::string revisionId(int n)
{
    return QStringLiteral("aaaaaaaa-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')).toStdString();
}

// The rows of one project of `owner` with one revision.
struct ProjectRows
{
    // The five rows refer to one another by user, project and revision id. A test that spoils one
    // field copies the row first and leaves the others consistent.
    ordered_json revision, head, preview, card, archive;
};

// The number must be a single digit from 1 to 9, because it is appended to a fixed prefix in the
// creation day and in the card's asset id: 2 gives 2026-03-02 and an id ending in 000000000002.
ProjectRows projectRows(const QString &owner, int n, const std::string &name)
{
    const std::string user = owner.toStdString();
    const std::string project = "project-" + std::to_string(n);
    ProjectRows rows;
    // The storage path repeats the user, the project and the digest given in the other fields, so
    // changing one of them alone makes the row contradict itself.
    rows.revision = { { "id", revisionId(n) }, { "user_id", user }, { "project_id", project },
        { "project_name", name }, { "storage_path", user + "/" + project + "/" + kSha + ".zorvel" },
        { "revision_key", kSha }, { "byte_length", 1024 }, { "sha256", kSha },
        { "project_updated_at", "2026-03-01T10:00:00Z" },
        { "created_at", "2026-03-0" + std::to_string(n) + "T08:00:00Z" } };
    // The head names the current revision by id and key, and both must match the revision row
    // above.
    rows.head = { { "user_id", user }, { "project_id", project }, { "backup_id", revisionId(n) },
        { "revision_key", kSha }, { "generation", 1 }, { "updated_at", "2026-03-01T08:00:02Z" },
        { "writer_device_id", nullptr } };
    // The preview belongs to one revision: its path runs through the revision key and ends in the
    // digest of the picture.
    rows.preview = { { "backup_id", revisionId(n) }, { "user_id", user }, { "project_id", project },
        { "revision_key", kSha },
        { "storage_path", user + "/" + project + "/" + kSha + "/preview-v1-" + kJpegSha + ".jpg" },
        { "byte_length", 30000 }, { "sha256", kJpegSha }, { "media_type", "image/jpeg" }, { "width", 720 },
        { "height", 405 }, { "capture_count", 3 }, { "variant_version", 1 }, { "created_at", "2026-03-02T09:30:00Z" } };
    // The card belongs to the project rather than to a revision, so its path has no revision key.
    // The capture id in the path must equal the capture_id field.
    rows.card = { { "asset_id", "bbbbbbbb-0000-4000-9000-00000000000" + std::to_string(n) }, { "user_id", user },
        { "project_id", project }, { "source_backup_id", revisionId(n) }, { "source_revision_key", kSha },
        { "capture_id", "capture_7" },
        { "storage_path", user + "/" + project + "/card-images/v1/capture_7-" + kJpegSha + ".jpg" },
        { "byte_length", 40000 }, { "sha256", kJpegSha }, { "media_type", "image/jpeg" }, { "width", 720 },
        { "height", 405 }, { "variant_version", 1 }, { "generation", 2 }, { "asset_created_at", "2026-03-04T07:00:00Z" },
        { "selected_at", "2026-03-04T07:00:05Z" } };
    // Archives the photo that the card also uses, capture_7. A test decides which of the rows it
    // puts on the server.
    rows.archive = { { "user_id", user }, { "project_id", project }, { "item_type", "photo" },
        { "item_id", "capture_7" }, { "archived_at", "2026-03-03T12:00:00Z" } };
    return rows;
}

// How one caller's load ended.
struct LoadOutcome
{
    // Tells an ended load from one still running. If it is set while the library and the issue are
    // both empty, the load ended with some other exception.
    bool done = false;
    std::optional<ViewerCloudLibrary> library;
    std::optional<Issue> issue;
};

// Lets several loads run side by side without an exception escaping from one of them. The task is
// taken by value so that it lives as long as this coroutine; the outcome is a plain pointer and
// has to outlive it.
QCoro::Task<> collect(QCoro::Task<ViewerCloudLibrary> loading, LoadOutcome *outcome)
{
    try {
        outcome->library = co_await loading;
    } catch (const ViewerCloudLoadException &error) {
        outcome->issue = error.issue();
    } catch (...) {
    }
    // Set last and on both ways out, so waitFor also returns after a failure and finds the result
    // already stored.
    outcome->done = true;
}

// Runs the event loop until the given loads have ended. The condition is tested before the
// blocking wait, so loads that are already done do not leave it waiting for an event that may not
// come.
void waitFor(std::initializer_list<const LoadOutcome *> outcomes)
{
    const auto allDone = [&] {
        return std::all_of(outcomes.begin(), outcomes.end(), [](const LoadOutcome *o) { return o->done; });
    };
    while (!allDone())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Owns the temporary folders, the service and the rows it put on the server. The service is made
// by start(), not in a set-up step, so rows and settings can be prepared first.
class CloudLibraryTest : public DevCloudFixture
{
protected:
    void TearDown() override
    {
        // Disposal is asynchronous and is awaited while the server still stands; the base class is
        // torn down after the service is gone. The check covers a test that did not start a
        // service.
        if (service)
            awaitBlocking(service->dispose());
        service.reset();
        DevCloudFixture::TearDown();
    }

    ViewerCloudService &start()
    {
        // Points the service at the test server, with the server's own key and address.
        ViewerCloudProjectSettings settings;
        settings.projectUrl = server->baseUrl();
        settings.anonKey = server->anonKey();
        settings.emailRedirect = QUrl(server->baseUrl().toString() + QStringLiteral("/account-confirmed"));
        auto gateway = awaitBlocking(
            ViewerCloudConfiguration::initialize(true, root.path() + QStringLiteral("/data"), settings));
        // The configuration hands out a gateway, while these tests need members of the concrete
        // service. The cast gives null for another kind, which the next line reports.
        service = std::dynamic_pointer_cast<ViewerCloudService>(gateway);
        EXPECT_TRUE(service);
        const QString cache = root.path() + QStringLiteral("/cache");
        // The path is captured by value, because the service keeps the function after this method
        // has returned.
        service->setCacheDirectoryProvider([cache] { return cache; });
        return *service;
    }

    // Signs in a user with two projects on the server, the second with a card image.
    ViewerCloudService &signedInWithProjects()
    {
        // The server assigns the user id, and the rows carry it, so the user has to exist before
        // they are built.
        owner = server->addUser(kEmail, kPassword);
        first = projectRows(owner, 1, "Hiša Kovač");
        second = projectRows(owner, 2, "Atelje");
        server->addRows(QStringLiteral("zorvel_project_backups"), ordered_json::array({ first.revision, second.revision }));
        server->addRows(QStringLiteral("zorvel_project_heads"), ordered_json::array({ first.head, second.head }));
        // Project 1 has an archived photo and no card, project 2 a card and no archived photo, so
        // mixing up the two would show.
        server->addRows(QStringLiteral("zorvel_cloud_archive_items"), ordered_json::array({ first.archive }));
        server->setCatalog(kPreviews, ordered_json::array({ first.preview, second.preview }));
        server->setCatalog(kCards, ordered_json::array({ second.card }));
        ViewerCloudService &cloud = start();
        EXPECT_TRUE(awaitBlocking(cloud.signIn(kEmail, kPassword)));
        return cloud;
    }

    // Asks the service for its current account, so it can be used only while someone is signed in.
    // A test that signs out takes the path beforehand.
    QString cacheFile() const { return service->libraryCacheFile(*service->account()); }

    // Returns the issue of a load that failed as a load. Another model failure gives no issue but
    // fills the message, so the caller checks that text to know what happened. A load that
    // succeeds is reported as a test failure.
    static std::optional<Issue> loadIssueOf(ViewerCloudService &cloud, QString *message = nullptr)
    {
        try {
            awaitBlocking(cloud.loadLibrary());
        } catch (const ViewerCloudLoadException &error) {
            return error.issue();
        } catch (const ModelException &error) {
            if (message)
                *message = error.message();
            return std::nullopt;
        }
        ADD_FAILURE() << "the load succeeded";
        return std::nullopt;
    }

    // Declared before the two environment variables because their initialisers use its path, and
    // members are built in the order of declaration.
    QTemporaryDir root;
    // Sends per-user configuration into the temporary folder, on Linux through this variable and
    // on Windows through the next, so that a run neither reads nor changes the real settings.
    const ScopedEnvironmentVariable configHome { "XDG_CONFIG_HOME",
        QFile::encodeName(root.path() + QStringLiteral("/config")) };
    const ScopedEnvironmentVariable localAppData { "LOCALAPPDATA",
        QFile::encodeName(root.path() + QStringLiteral("/local")) };
    std::shared_ptr<ViewerCloudService> service;
    QString owner;
    ProjectRows first, second;
};

} // namespace

TEST_F(CloudLibraryTest, ALoadBuildsTheLibraryAndWritesTheCache)
{
    ViewerCloudService &cloud = signedInWithProjects();
    const ViewerCloudLibrary loaded = awaitBlocking(cloud.loadLibrary());
    EXPECT_FALSE(loaded.fromCache);
    EXPECT_FALSE(loaded.loadIssue.has_value());
    ASSERT_EQ(loaded.projects.size(), 2);
    // Project 2, whose revision was created a day later, comes first. The checks that follow count
    // on this order: index 0 has the card, index 1 does not.
    EXPECT_EQ(loaded.projects[0].projectName, QStringLiteral("Atelje"));
    EXPECT_TRUE(loaded.projects[0].latest.preview.has_value());
    EXPECT_TRUE(loaded.projects[0].cardImageSelection.has_value());
    EXPECT_FALSE(loaded.projects[1].cardImageSelection.has_value());
    EXPECT_EQ(loaded.archivedPhotoIds.value(QStringLiteral("project-1")), QSet<QString> { QStringLiteral("capture_7") });
    // The file is there as soon as the load has been awaited, which the later tests rely on.
    EXPECT_TRUE(QFileInfo(cacheFile()).isFile());

    const QList<ViewerCloudProject> listed = awaitBlocking(cloud.listProjects());
    // Without an outage the listing gives the same projects in the same order as a load.
    EXPECT_EQ(listed, loaded.projects);
}

TEST_F(CloudLibraryTest, CallersOfOneAccountShareOneLoad)
{
    ViewerCloudService &cloud = signedInWithProjects();
    server->clearLog();
    LoadOutcome one, two;
    // Both loads are started before the event loop is run for them, so the second finds the first
    // still under way and joins it.
    QCoro::Task<> collectingOne = collect(cloud.loadLibrary(), &one);
    QCoro::Task<> collectingTwo = collect(cloud.loadLibrary(), &two);
    waitFor({ &one, &two });
    ASSERT_TRUE(one.library && two.library);
    EXPECT_EQ(*one.library, *two.library);
    EXPECT_EQ(server->requestsTo(kBackups).size(), 1);

    // Once it ended, the next call makes its own requests.
    awaitBlocking(cloud.loadLibrary());
    // One request from the shared load and one from this call. A finished load is not reused.
    EXPECT_EQ(server->requestsTo(kBackups).size(), 2);

    // A sign-in makes the running load stale: the next caller starts another, and neither gives
    // the new account the old one's data. The server holds the sign-in's answer until both loads
    // asked for their rows, and their rows until the sign-in ended.
    server->addUser(kOtherEmail, kPassword);
    server->clearLog();
    // The hold must last, since two loads will ask for these rows. The sign-in below is sent once
    // and needs a single hold.
    DevCloudFault heldRows = DevCloudFault::of(DevCloudFault::Kind::holdAfter).forever();
    heldRows.gate = "rows";
    server->addFault(QStringLiteral("GET ") + kBackups, heldRows);
    DevCloudFault heldSignIn = DevCloudFault::of(DevCloudFault::Kind::holdAfter);
    heldSignIn.gate = "sign-in";
    server->addFault(QStringLiteral("POST ") + kToken, heldSignIn);
    LoadOutcome stale, fresh;
    QCoro::Task<> collectingStale = collect(cloud.loadLibrary(), &stale);
    // The sign-in starts between the two loads, so the first began before the switch and the
    // second after it.
    QCoro::Task<bool> switching = cloud.signIn(kOtherEmail, kPassword);
    QCoro::Task<> collectingFresh = collect(cloud.loadLibrary(), &fresh);
    // Fixes the order before an answer is let go. Two row requests also prove that the second
    // caller did not join the stale load.
    ASSERT_TRUE(
        waitUntil([&] { return server->requestsTo(kBackups).size() == 2 && server->requestsTo(kToken).size() == 1; }));
    server->releaseHeldAnswers("sign-in");
    EXPECT_TRUE(awaitBlocking(std::move(switching)));
    // Released after the sign-in has finished, so the first account's rows arrive when the service
    // already belongs to the second.
    server->releaseHeldAnswers("rows");
    waitFor({ &stale, &fresh });
    server->clearFaults();
    // Neither caller gets a library, not even a cached one.
    EXPECT_EQ(stale.issue, std::optional<Issue>(Issue::unavailable));
    EXPECT_EQ(fresh.issue, std::optional<Issue>(Issue::unavailable));
    EXPECT_EQ(server->requestsTo(kBackups).size(), 2);
    const ViewerCloudLibrary others = awaitBlocking(cloud.loadLibrary());
    // The new account has no rows, which is an empty library and not an error.
    EXPECT_TRUE(others.projects.isEmpty());
}

TEST_F(CloudLibraryTest, SigningOutDuringALoadEndsItWithTheScopesFailureAndKeepsTheOldCache)
{
    ViewerCloudService &cloud = signedInWithProjects();
    awaitBlocking(cloud.loadLibrary());
    QFile file(cacheFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    // Kept now, because after the sign-out there is no account from which to derive the path.
    const QString cached = cacheFile();

    // With one preview fewer a completed load would have written different bytes, so the
    // comparison at the end can detect a write.
    server->setCatalog(kPreviews, ordered_json::array({ first.preview }));
    // The sign-out starts while the load waits for its first answers.
    QCoro::Task<ViewerCloudLibrary> loading = cloud.loadLibrary();
    // Awaiting the sign-out also runs the event loop for the load that is still pending.
    awaitBlocking(cloud.signOut());
    try {
        awaitBlocking(std::move(loading));
        ADD_FAILURE() << "the load outlived the sign-out";
    } catch (const ViewerCloudLoadException &error) {
        // The cached library exists but is not handed out: the caller is told to sign in.
        EXPECT_EQ(error.issue(), Issue::signInRequired);
    }
    QFile after(cached);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), before);
}

TEST_F(CloudLibraryTest, WithoutThePreviewProcedurePreviewsComeFromTheCacheAndNothingIsWritten)
{
    ViewerCloudService &cloud = signedInWithProjects();
    server->setProcedureMissing(kPreviews, true);
    const ViewerCloudLibrary loaded = awaitBlocking(cloud.loadLibrary());
    // There is no cache to borrow from yet, so the project simply has no preview, and the load
    // still succeeds.
    EXPECT_FALSE(loaded.projects[0].latest.preview.has_value());
    EXPECT_FALSE(QFileInfo::exists(cacheFile()));

    // With a cache written while the catalog existed, its previews stand in.
    server->setProcedureMissing(kPreviews, false);
    awaitBlocking(cloud.loadLibrary());
    // The time of this write is the reference; a later write would move it.
    const QDateTime written = QFileInfo(cacheFile()).lastModified();
    server->setProcedureMissing(kPreviews, true);
    server->setProcedureMissing(kCards, true);
    const ViewerCloudLibrary again = awaitBlocking(cloud.loadLibrary());
    // The revisions and heads came from the server, so the library does not count as cached
    // although its previews and card do.
    EXPECT_FALSE(again.fromCache);
    ASSERT_EQ(again.projects.size(), 2);
    EXPECT_TRUE(again.projects[0].latest.preview.has_value());
    EXPECT_TRUE(again.projects[1].latest.preview.has_value());
    EXPECT_TRUE(again.projects[0].cardImageSelection.has_value());
    // Writing now would store borrowed previews as if the server had confirmed them.
    EXPECT_EQ(QFileInfo(cacheFile()).lastModified(), written);
}

TEST_F(CloudLibraryTest, CatalogsSlowerThanTheirLimitAreAbortedAndTheCacheStandsIn)
{
    ViewerCloudService &cloud = signedInWithProjects();
    // Fills the cache and serves as the yardstick: the load without catalogs has to give equal
    // projects.
    const ViewerCloudLibrary full = awaitBlocking(cloud.loadLibrary());
    QFile file(cacheFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    file.close();

    // Both catalogs would answer only after ten minutes; the load gives them up after 50 ms.
    cloud.setLibraryCatalogTimeout(std::chrono::milliseconds(50));
    DevCloudFault held;
    held.kind = DevCloudFault::Kind::delay;
    held.delayMs = 600000;
    const QStringList catalogs { QStringLiteral("/rest/v1/rpc/") + kPreviews, QStringLiteral("/rest/v1/rpc/") + kCards };
    for (const QString &path : catalogs)
        server->addFault(QStringLiteral("POST ") + path, held);
    server->clearLog();
    const ViewerCloudLibrary loaded = awaitBlocking(cloud.loadLibrary());
    // Giving up a catalog is not an outage of the library, so neither the flag nor an issue is
    // set.
    EXPECT_FALSE(loaded.fromCache);
    EXPECT_FALSE(loaded.loadIssue.has_value());
    ASSERT_EQ(loaded.projects.size(), 2);
    // Previews and the card image come from the cache, as the full load had them.
    EXPECT_TRUE(loaded.projects[0].latest.preview.has_value());
    EXPECT_TRUE(loaded.projects[1].latest.preview.has_value());
    EXPECT_TRUE(loaded.projects[0].cardImageSelection.has_value());
    EXPECT_EQ(loaded.projects, full.projects);

    // Nothing of the given-up requests is left running, and the back end saw their connections close.
    EXPECT_EQ(cloud.transport().rest().runningRequestCount(), 0);
    for (const QString &path : catalogs) {
        const QList<DevCloudRequest> sent = server->requestsTo(path);
        // One request for each catalog: giving up is final for this load and is not followed by
        // another try.
        ASSERT_EQ(sent.size(), 1) << path.toStdString();
        const int connection = sent.constFirst().connection;
        // The server learns of the closed connection a little later than the client drops it, so
        // the check waits.
        EXPECT_TRUE(waitUntil([&] { return !server->isConnectionOpen(connection); })) << path.toStdString();
    }
    // Without a loaded preview catalog the cache is not written.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file is opened again by its path, so a replacement put there by the load would be read
    // and noticed.
    EXPECT_EQ(file.readAll(), written);
}

TEST_F(CloudLibraryTest, EachCacheWriteKeepsThePreviousFileAsBackupOnlyWhenItDecodes)
{
    ViewerCloudService &cloud = signedInWithProjects();
    // A missing file reads as empty bytes, so callers that need the file check for content first.
    const auto bytesOf = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // The assertion returns from this lambda alone, not from the test.
    const auto writeBytes = [](const QString &path, const QByteArray &bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    awaitBlocking(cloud.loadLibrary());
    const QString current = cacheFile();
    const QString backup = current + QStringLiteral(".bak");
    // These local names hide the fixture's rows of the same name, which is why the rows are
    // reached through this-> below.
    const QByteArray first = bytesOf(current);
    ASSERT_FALSE(first.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(backup));

    // An unchanged library is not written again, so the catalog must change before another write
    // can be observed.
    server->setCatalog(kPreviews, ordered_json::array({ this->first.preview }));
    awaitBlocking(cloud.loadLibrary());
    const QByteArray second = bytesOf(current);
    EXPECT_NE(second, first);
    // The second write moved the first version aside: the current file holds the new text, the
    // backup the old one.
    EXPECT_EQ(bytesOf(backup), first);

    // A current file this load did not write, and that does not decode, is not kept.
    QFile::remove(current);
    // The file is valid JSON with the schema version of a real cache and nothing else, so reading
    // the version is not enough to accept it.
    writeBytes(current, QByteArray(R"({"schemaVersion":4})"));
    server->setCatalog(kPreviews, ordered_json::array({ this->second.preview }));
    awaitBlocking(cloud.loadLibrary());
    // The backup is still the first version. Keeping the broken file would have replaced the last
    // readable copy.
    EXPECT_EQ(bytesOf(backup), first);
    const QByteArray third = bytesOf(current);
    EXPECT_NE(third, second);

    // Nor is one whose text changed after this process put it in place.
    QByteArray changed = third;
    changed.replace("\"schemaVersion\":4", "\"schemaVersion\":5");
    // Makes sure the replacement found its text; otherwise the rest would test an unchanged file.
    ASSERT_NE(changed, third);
    QFile::remove(current);
    writeBytes(current, changed);
    server->setCatalog(kPreviews, ordered_json::array({ this->first.preview, this->second.preview }));
    awaitBlocking(cloud.loadLibrary());
    // The service had written this file itself a moment ago, so remembering that write is not
    // enough: the changed text has to be noticed.
    EXPECT_EQ(bytesOf(backup), first);
    EXPECT_NE(bytesOf(current), changed);
}

TEST_F(CloudLibraryTest, ARefreshRewritesTheCacheOnlyWhenTheLibraryChanged)
{
    ViewerCloudService &cloud = signedInWithProjects();
    const auto bytesOf = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // A write renames a new file into place: another inode.
    const auto inodeOf = [](const QString &path) -> ino_t {
        // Gives 0 when the file does not exist, as for the backup before there is one, so two
        // missing files compare as equal.
        struct stat status {};
        return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : 0;
    };
    awaitBlocking(cloud.loadLibrary());
    const QString current = cacheFile();
    const QString backup = current + QStringLiteral(".bak");
    const QByteArray first = bytesOf(current);
    ASSERT_FALSE(first.isEmpty());

    // The cases run in order and build on one another: each starts from the file and catalog that
    // the one before left behind.
    const struct
    {
        const char *name;
        std::function<void()> change;
        bool written;
    } cases[] = {
        { "nothing changed", [] {}, false },
        { "again nothing", [] {}, false },
        { "a preview less", [&] { server->setCatalog(kPreviews, ordered_json::array({ this->first.preview })); },
            true },
        { "unchanged after the change", [] {}, false },
        // The same library under a time that does not read: the file does not decode and is replaced.
        { "a damaged time",
            [&] {
                QByteArray damaged = bytesOf(current);
                // The key with its quotes, colon and opening quote is 12 characters long, so the
                // position lands on the first digit of the year. Overwriting four characters turns
                // the year into xxxx and leaves the JSON well formed.
                const qsizetype at = damaged.indexOf("\"cachedAt\":\"") + 12;
                damaged.replace(at, 4, "xxxx");
                QFile::remove(current);
                QFile file(current);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write(damaged);
            },
            true },
        { "the whole library back", [&] {
             server->setCatalog(kPreviews, ordered_json::array({ this->first.preview, this->second.preview }));
         },
            true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The change comes before the readings below, because the damaged-time case puts a new
        // file in place itself. Taken earlier, the inode would differ even if the load wrote
        // nothing.
        c.change();
        const ino_t inodeBefore = inodeOf(current);
        const QByteArray before = bytesOf(current);
        const ino_t backupBefore = inodeOf(backup);
        awaitBlocking(cloud.loadLibrary());
        EXPECT_EQ(inodeOf(current) != inodeBefore, c.written);
        if (c.written) {
            // A rewritten file must also decode for this owner, not merely be a different file.
            EXPECT_TRUE(viewer_cloud_library::decodeLibraryCache(bytesOf(current), owner).fromCache);
        } else {
            // Without a write, the backup must stay in place too; a rotation would replace it by a
            // copy of the same library.
            EXPECT_EQ(bytesOf(current), before);
            EXPECT_EQ(inodeOf(backup), backupBefore);
        }
        // Looks for temporary files left beside the cache, whether or not this case wrote.
        const QStringList left = QDir(QFileInfo(current).absolutePath()).entryList({ QStringLiteral("*.partial.*") });
        EXPECT_TRUE(left.isEmpty()) << left.join(u' ').toStdString();
    }
}

TEST_F(CloudLibraryTest, OutagesGiveTheCachedLibraryWithTheirIssue)
{
    ViewerCloudService &cloud = signedInWithProjects();
    // Without a cache the failure itself arrives.
    DevCloudFault down = DevCloudFault::replyWith(503, R"({"message":"down"})");
    // The fault stays until it is cleared, so a repeated request would fail as well.
    down.always = true;
    server->addFault(QStringLiteral("GET ") + kBackups, down);
    QString message;
    // With nothing to fall back on, the error is not a load issue but a plain model failure with a
    // text.
    EXPECT_FALSE(loadIssueOf(cloud, &message).has_value());
    EXPECT_FALSE(message.isEmpty());
    server->clearFaults();

    // Writes the cache that the cases below fall back on.
    awaitBlocking(cloud.loadLibrary());
    // The kind of failure must be recognised from the status even when the body is an HTML page.
    // The 401 asks for a new sign-in, while the three server-side failures count as unavailable.
    const struct
    {
        const char *label;
        DevCloudFault fault;
        Issue expected;
    } cases[] = {
        { "REST 503", DevCloudFault::replyWith(503, R"({"code":"503","message":"Service Unavailable"})"),
            Issue::unavailable },
        { "HTML 502 page",
            DevCloudFault::replyWith(502, "<html><body><h1>502 Bad Gateway</h1></body></html>", "text/html"),
            Issue::unavailable },
        { "gateway 401", DevCloudFault::replyWith(401, R"({"message":"Invalid authentication credentials"})"),
            Issue::signInRequired },
        { "database restart", DevCloudFault::replyWith(503, R"({"code":"57P01","message":"terminating"})"),
            Issue::unavailable },
    };
    for (const auto &c : cases) {
        // The table is constant, so the fault is copied before it is made lasting.
        DevCloudFault fault = c.fault;
        fault.always = true;
        server->addFault(QStringLiteral("GET ") + kBackups, fault);
        const ViewerCloudLibrary cached = awaitBlocking(cloud.loadLibrary());
        server->clearFaults();
        EXPECT_TRUE(cached.fromCache) << c.label;
        EXPECT_EQ(cached.loadIssue, std::optional<Issue>(c.expected)) << c.label;
        EXPECT_EQ(cached.projects.size(), 2) << c.label;
    }
}

// A listing decides on the server's list only: where a load gives the cached library, the listing
// fails with the cached library's issue.
TEST_F(CloudLibraryTest, AListingRefusesTheCachedLibraryWithItsIssue)
{
    ViewerCloudService &cloud = signedInWithProjects();
    // No load has run before this listing, yet the load during the outage below comes from the
    // cache, so a listing fills the cache as well.
    EXPECT_EQ(awaitBlocking(cloud.listProjects()).size(), 2);
    DevCloudFault down = DevCloudFault::replyWith(503, R"({"code":"503","message":"Service Unavailable"})");
    down.always = true;
    server->addFault(QStringLiteral("GET ") + kBackups, down);
    // Shows that a cached library is available at this moment, so the listing's failure is a
    // refusal and not a lack of data.
    EXPECT_TRUE(awaitBlocking(cloud.loadLibrary()).fromCache);
    try {
        awaitBlocking(cloud.listProjects());
        ADD_FAILURE() << "the listing succeeded";
    } catch (const ViewerCloudLoadException &error) {
        EXPECT_EQ(error.issue(), Issue::unavailable);
    }
}

TEST_F(CloudLibraryTest, BadDataFailsWithItsParsersTextAndNoCacheStandsIn)
{
    ViewerCloudService &cloud = signedInWithProjects();
    awaitBlocking(cloud.loadLibrary());
    // Without this file the failures below would prove nothing about refusing the cache.
    ASSERT_TRUE(QFileInfo(cacheFile()).isFile());

    ordered_json badRevision = first.revision;
    badRevision["user_id"] = "99999999-2222-4333-8444-555555555555";
    ordered_json badPreview = first.preview;
    // The fixture's previews are 720 wide, so 640 breaks the fixed size.
    badPreview["width"] = 640;
    ordered_json badArchive = first.archive;
    badArchive["item_type"] = "folder";
    ordered_json badHead = first.head;
    // The right value in the wrong type: a string where a number belongs.
    badHead["generation"] = "1";
    ordered_json badCard = second.card;
    // Project and path are changed together, so the row agrees with itself. What fails is the link
    // to a project that is not in the library.
    badCard["project_id"] = "project-9";
    badCard["storage_path"] = owner.toStdString() + "/project-9/card-images/v1/capture_7-" + kJpegSha + ".jpg";

    ordered_json manyRevisions = ordered_json::array();
    // One row more than the 2000 that are allowed.
    for (int i = 0; i < 2001; ++i)
        manyRevisions.push_back(first.revision);
    const struct
    {
        const char *label;
        QString route;
        ordered_json body;
    } cases[] = {
        { "too many revisions", QStringLiteral("GET ") + kBackups, manyRevisions },
        { "revision", QStringLiteral("GET ") + kBackups, ordered_json::array({ badRevision, second.revision }) },
        { "preview", QStringLiteral("POST /rest/v1/rpc/") + kPreviews, ordered_json::array({ badPreview }) },
        { "archive flag", QStringLiteral("GET /rest/v1/zorvel_cloud_archive_items"),
            ordered_json::array({ badArchive }) },
        { "head", QStringLiteral("GET /rest/v1/zorvel_project_heads"), ordered_json::array({ badHead, second.head }) },
        { "card selection", QStringLiteral("POST /rest/v1/rpc/") + kCards, ordered_json::array({ badCard }) },
    };
    for (const auto &c : cases) {
        // What the parser alone says about the same body.
        QString expected;
        // The expected text is taken from the parser's own exception, so the test does not repeat
        // its wording. Two cases have no single-row parser to ask and state their text: the size
        // of the catalog and the card's link to a project.
        try {
            const ordered_json &row = c.body[0];
            // Tested before the labels, since the first row of this body is a good revision and no
            // parser would reject it.
            if (c.body.size() > 2000)
                expected = QStringLiteral("Cloud backup catalog is too large.");
            else if (std::string(c.label) == "revision")
                ViewerCloudBackup::fromJson(row, owner);
            else if (std::string(c.label) == "archive flag")
                ViewerCloudArchiveItem::fromJson(row, owner);
            else if (std::string(c.label) == "head")
                ViewerCloudProjectHead::fromJson(row, owner);
            else if (std::string(c.label) == "preview")
                ViewerCloudPreviewMetadata::fromJson(row, owner, ViewerCloudBackup::fromJson(first.revision, owner));
            else
                expected = QStringLiteral("Cloud project card image references a missing or duplicate project.");
        } catch (const ModelException &error) {
            expected = error.message();
        }
        // Still empty if the parser accepted the row, which would mean that the case is not bad
        // data.
        ASSERT_FALSE(expected.isEmpty()) << c.label;

        DevCloudFault fault = DevCloudFault::replyWith(200, QByteArray::fromStdString(c.body.dump()));
        // A full page asks for the next one, which the table answers itself.
        fault.always = c.body.size() <= 2000;
        server->addFault(c.route, fault);
        try {
            awaitBlocking(cloud.loadLibrary());
            // A library here would mean that bad rows were accepted or that the cache covered them
            // up.
            ADD_FAILURE() << c.label << ": loaded";
        } catch (const ViewerCloudLoadException &error) {
            // A load exception would mean the bad data was taken for an outage, so it is caught
            // apart from the parser's failure.
            ADD_FAILURE() << c.label << ": " << error.what();
        } catch (const ModelException &error) {
            EXPECT_EQ(error.message(), expected) << c.label;
        }
        server->clearFaults();
    }
}
