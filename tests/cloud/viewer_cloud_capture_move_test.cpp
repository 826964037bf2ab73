/*
 * Runs capture moves through a ViewerCloudService against a local development server, then checks
 * both the outcome the caller gets and the requests and rows the server recorded. The fixture
 * stores a session before it starts the service, so each test begins signed in, and its helpers
 * seed projects and build requests that are valid until a test changes them. A move uploads its
 * revision objects first and then makes one commit call that changes both project heads. The tests
 * follow that order: refusal before an upload, comparison with objects already stored, commit
 * failures, replies that do not match, and sign-out halfway. Tests clear the server's log after
 * seeding, so the counted requests belong to the move.
 */
#include "cloud/viewer_cloud_capture_move.h"
#include "cloud/viewer_cloud_configuration.h"
#include "cloud/viewer_cloud_publish.h"
#include "cloud/viewer_cloud_service.h"
#include "contract/model_errors.h"
#include "src/errors/viewer_cloud_failures.h"
#include "src/errors/viewer_failures.h"
#include "src/package/sha256_digest.h"
#include "tests/cloud/cloud_outcome.h"
#include "tests/cloud/cloud_test_support.h"
#include "tests/support/await_blocking.h"
#include "tests/support/dev_cloud_fixture.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scoped_temporary_folder.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

using nlohmann::ordered_json;

namespace {

using cloud_test::kEmail;
using cloud_test::kPassword;

// Ends in a slash, so an object path of the form user/project/file can be appended directly to
// name a single upload.
const QString kBackupBucket = QStringLiteral("/storage/v1/object/zorvel-project-backups/");
const QString kCommit = QStringLiteral("/rest/v1/rpc/publish_zorvel_viewer_capture_move");
// Faults are registered under method and path together, while requestsTo takes the path alone, so
// both forms are kept.
const QString kCommitRoute = QStringLiteral("POST ") + kCommit;
// A version 4 UUID: the third group starts with 4. request() keeps the first 24 characters, up to
// and including the last hyphen, and fills the rest with the suffix, so suffix "1" gives
// 0f8fad5b-d9cb-469f-a165-000000000001, still of version 4.
const QString kRequestId = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
// These texts are compared whole with what the service reports, so a change of wording there has
// to be repeated here.
const QString kInvalidIdentity = QStringLiteral("Premik nima veljavne identitete projektov.");
const QString kInvalidMovePackage = QStringLiteral("Pripravljeni paket premika ni veljaven.");
const QString kDifferentObject = QString::fromUtf8("Obstoječi nespremenljivi objekt ima drugačne podatke.");

// Gives repeatable content without a random source. Byte i is (13 * i + seed) mod 251, so seed 3
// starts 3, 16, 29. Two seeds that differ modulo 251 differ at every position, which gives
// revisions of equal size different digests.
QByteArray moveBytes(qint64 size, int seed)
{
    // The loop below writes every position, so the buffer needs no initial fill.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 13 + seed) % 251);
    return bytes;
}

// Dumps without white space and in insertion order, because ordered_json does not sort its keys.
QByteArray jsonBytes(const ordered_json &json)
{
    return QByteArray::fromStdString(json.dump());
}

// Holds one signed-in service and one server for each test. State on the server builds up within a
// test, so loops over cases give every case its own suffix and thereby its own projects and
// request id.
class CaptureMoveTest : public DevCloudFixture
{
protected:
    // Writes a session to disk first and only then initializes the service, which finds it there.
    // The tests therefore need no password sign-in to begin with.
    void SetUp() override
    {
        DevCloudFixture::SetUp();
        userId = server->addUser(kEmail, kPassword);
        ViewerCloudProjectSettings settings;
        settings.projectUrl = server->baseUrl();
        settings.anonKey = server->anonKey();
        // The server runs locally, and the shipped policy refuses loopback addresses, so the wider
        // policy has to be passed in.
        settings.endpointPolicy = ViewerCloudEndpointPolicy::withLoopback();
        const QString dataRoot = root.path() + QStringLiteral("/data");
        // The folder and key prefix must be those that initialize derives from the same data root;
        // otherwise the service would look elsewhere and start signed out.
        const auto storage = awaitBlocking(ViewerSessionStorage::open(
            ViewerCloudConfiguration::sessionFolder(dataRoot), ViewerCloudConfiguration::keyPrefix()));
        awaitBlocking(storage->write(ViewerCloudConfiguration::sessionKey(),
            QString::fromStdString(server->signIn(server->userIdOf(kEmail)).dump())));
        // An open storage holds the lease of its folder. It has to be given back before initialize
        // opens the same folder.
        awaitBlocking(storage->dispose());
        auto gateway = awaitBlocking(ViewerCloudConfiguration::initialize(true, dataRoot, settings));
        // initialize returns the general gateway, while the tests need the concrete service for
        // its transport and for publishCaptureMove. A failed cast gives null, and the assertion
        // then keeps the test body from running.
        service = std::dynamic_pointer_cast<ViewerCloudService>(gateway);
        ASSERT_TRUE(service);
        const QString cache = root.path() + QStringLiteral("/cache");
        // The path is captured by value because the provider stays in the service after this
        // function has returned.
        service->setCacheDirectoryProvider([cache] { return cache; });
        awaitBlocking(service->transport().refreshViewerAccess());
    }

    // The service is disposed and released while the server is still there, and the base is torn
    // down last. The service is null if SetUp stopped early, hence the check.
    void TearDown() override
    {
        if (service)
            awaitBlocking(service->dispose());
        service.reset();
        DevCloudFixture::TearDown();
    }

    // A revision file of `bytes`.
    ViewerCloudCaptureMoveRevision revision(const QByteArray &bytes)
    {
        // The shared counter keeps file names apart, so one test can hold several revisions at the
        // same time.
        return cloud_test::moveRevision(root.path() + QStringLiteral("/revision-%1.zorvel").arg(++files), bytes);
    }

    // A project of the signed-in account whose head is a seeded revision.
    ViewerCloudProject project(const QString &projectId, const QString &name)
    {
        // The counter serves as seed and as file number, so each seeded project gets content, and
        // with it a revision key, of its own.
        const QByteArray bytes = moveBytes(700, ++files);
        const QString path = root.path() + QStringLiteral("/seed-%1.zorvel").arg(files);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Closing flushes the bytes to disk before the server is given the path.
        file.close();
        // The head is parsed from the row the server made, so the project holds the same revision
        // key as the server until something else moves the head.
        const ViewerCloudBackup head = ViewerCloudBackup::fromJson(server->seedRevision(userId, projectId, name, path), userId);
        ViewerCloudProject result;
        result.projectId = projectId;
        result.projectName = name;
        result.latest = head;
        result.revisions = { head };
        return result;
    }

    // A move of three photos from a fresh source project into a new target project.
    ViewerCloudCaptureMoveRequest request(const QString &suffix)
    {
        ViewerCloudCaptureMoveRequest move;
        // captureIds is a set and has no order of its own. The sorted list expected in the commit
        // must therefore come from the service.
        move.captureIds = { QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("c") };
        // Each move names itself; the back end answers a repeated id with its first reply.
        move.requestId = kRequestId.left(24) + QStringLiteral("%1").arg(suffix.toInt(), 12, 10, QLatin1Char('0'));
        // The spaces around both names are intended: the commit has to carry "Izvor" and "Cilj"
        // without them.
        move.sourceProject = project(QStringLiteral("izvor-") + suffix, QStringLiteral("  Izvor  "));
        // The counter goes up twice here, once for the seed and once inside revision(). The first
        // request of a test uses 1 for the seeded project, seed 2 and file 3 for the source, and
        // seed 4 and file 5 for the target.
        move.sourceRevision = revision(moveBytes(900, ++files));
        // targetProject stays unset, which marks the target as a project that does not exist yet.
        // Tests with an existing target fill it in themselves.
        move.targetProjectId = QStringLiteral("cilj-") + suffix;
        move.targetProjectName = QStringLiteral(" Cilj ");
        move.targetRevision = revision(moveBytes(800, ++files));
        return move;
    }

    // The path of a revision stored as a single object. The digest is the file name, so different
    // content gets a different path; a revision stored in parts uses the digest as a folder
    // instead.
    QString objectPath(const QString &projectId, const ViewerCloudCaptureMoveRevision &revision) const
    {
        return userId + u'/' + projectId + u'/' + revision.sha256 + QStringLiteral(".zorvel");
    }

    // Counts from the last clearLog, and includes repeated attempts of the same commit.
    QList<DevCloudRequest> commits() const { return server->requestsTo(kCommit); }

    // The committed row the back end would give for one side.
    ordered_json committedRow(const ordered_json &side) const
    {
        // Everything the client sent is echoed from the side; only the row id, the owner and the
        // creation time are added.
        return { { "id", "11111111-2222-4333-8444-555555555555" }, { "user_id", userId.toStdString() },
            { "project_id", side["project_id"] }, { "project_name", side["project_name"] },
            { "storage_path", side["storage_path"] }, { "revision_key", side["revision_key"] },
            { "sha256", side["sha256"] }, { "byte_length", side["byte_length"] },
            { "project_updated_at", side["project_updated_at"] }, { "created_at", "2026-01-02T03:04:06.000Z" } };
    }

    // Members are initialized in declaration order, and each of these three uses the one before
    // it: root lies inside temporary, and configHome points into root. Reordering them would read
    // a path before it exists.
    ScopedTemporaryFolder temporary;
    QTemporaryDir root { temporary.path() + QStringLiteral("/root-XXXXXX") };
    // Keeps the configuration folder of the user who runs the tests out of reach; files meant for
    // it land in the temporary root.
    const ScopedEnvironmentVariable configHome { "XDG_CONFIG_HOME",
        QFile::encodeName(root.path() + QStringLiteral("/config")) };
    QString userId;
    std::shared_ptr<ViewerCloudService> service;
    // Shared by project(), revision() and request(), and never reset within a test.
    int files = 0;
};

TEST_F(CaptureMoveTest, AMoveIntoANewProjectCommitsBothRevisionsAtOnce)
{
    ViewerCloudCaptureMoveRequest move = request(QStringLiteral("1"));
    // Drops what the set-up has logged, so that the counts below cover the move alone.
    server->clearLog();
    ViewerCloudCaptureMoveResult result;
    const Outcome outcome = outcomeOf(service->publishCaptureMove(move), &result);
    // Stops here on failure, since the checks below read the first commit and a filled result.
    ASSERT_EQ(outcome.kind, QStringLiteral("ok")) << outcome.text.toStdString();

    ASSERT_EQ(commits().size(), 1);
    // An ordered_json keeps the keys as they were sent, which the order check below needs. A
    // sorting type would always list p_capture_ids first.
    const ordered_json sent = ordered_json::parse(commits().first().body.toStdString());
    EXPECT_EQ(sent["p_request_id"], move.requestId.toStdString());
    EXPECT_EQ(sent["p_capture_ids"], ordered_json({ "a", "b", "c" }));
    EXPECT_EQ(sent["p_source"]["project_name"], "Izvor");
    // The commit names the head the caller last saw, which lets the back end notice that it has
    // moved since.
    EXPECT_EQ(sent["p_source"]["expected_revision_key"], move.sourceProject.latest.revisionKey.toStdString());
    EXPECT_EQ(sent["p_source"]["project_updated_at"], "2026-01-02T03:04:05.678Z");
    EXPECT_EQ(sent["p_target"]["project_name"], "Cilj");
    // A new target is announced by an explicit null, not by leaving the key out. Presence is
    // checked separately because reading an absent key of a const object is undefined.
    EXPECT_TRUE(sent["p_target"].contains("expected_revision_key"));
    EXPECT_TRUE(sent["p_target"]["expected_revision_key"].is_null());
    std::vector<std::string> keys;
    for (auto it = sent.begin(); it != sent.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string> { "p_request_id", "p_source", "p_target", "p_capture_ids" }));

    // The digest doubles as the revision key.
    EXPECT_EQ(result.sourceRevision.revisionKey, move.sourceRevision.sha256);
    EXPECT_EQ(result.sourceRevision.storagePath, objectPath(move.sourceProject.projectId, move.sourceRevision));
    EXPECT_EQ(result.targetRevision.projectId, move.targetProjectId);
    EXPECT_EQ(result.targetRevision.projectName, QStringLiteral("Cilj"));
    QFile target(move.targetRevision.file);
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(server->objectBytes(objectPath(move.targetProjectId, move.targetRevision)), target.readAll());
    // Both heads moved to the new revisions.
    int moved = 0;
    // The rows cover all projects. The seeded source head has another digest, so a count of 2
    // means that the source head was replaced and the target head was created.
    for (const ordered_json &head : server->rows(QStringLiteral("zorvel_project_heads"))) {
        if (head["revision_key"] == move.sourceRevision.sha256.toStdString()
            || head["revision_key"] == move.targetRevision.sha256.toStdString())
            ++moved;
    }
    EXPECT_EQ(moved, 2);
    // The immutable objects were created without overwriting.
    for (const DevCloudRequest &upload : server->requestsTo(kBackupBucket))
        EXPECT_EQ(upload.header("x-upsert"), QByteArray("false")) << upload.path.toStdString();

    // The same move again is answered with the first commit's reply.
    ViewerCloudCaptureMoveResult again;
    // By now the source head is the new revision and no longer the one the request expects, so it
    // is the repeated request id that makes this succeed.
    EXPECT_EQ(outcomeOf(service->publishCaptureMove(move), &again).kind, QStringLiteral("ok"));
    EXPECT_EQ(again.targetRevision.id, result.targetRevision.id);
}

// Each case spoils one thing in a valid request and names the message it must give: one text for
// identities, names and capture ids, the other for revision files that do not fit their
// description.
TEST_F(CaptureMoveTest, ABadIdentityOrRevisionIsRefusedBeforeAnyUpload)
{
    const ViewerCloudCaptureMoveRequest valid = request(QStringLiteral("2"));
    const ViewerCloudProject existingTarget = project(QStringLiteral("cilj-obstojeci"), QStringLiteral("Cilj"));
    QSet<QString> tooMany;
    // Runs from c0 to c5000, which makes 5001 distinct short ids, so that only their number can be
    // the reason for the refusal.
    for (int i = 0; i < 5001; ++i)
        tooMany.insert(QStringLiteral("c%1").arg(i));
    struct Case
    {
        const char *name;
        std::function<void(ViewerCloudCaptureMoveRequest &)> change;
        QString text;
    };
    // A project id becomes a segment of the object path, so "a/b" and ".." would change where the
    // object lands. The version 6 id differs from the valid form only in the first digit of its
    // third group, 669f instead of 469f.
    const std::vector<Case> cases {
        { "upper-case request id", [](auto &move) { move.requestId = move.requestId.toUpper(); }, kInvalidIdentity },
        { "request id of version 6",
            [](auto &move) { move.requestId = QStringLiteral("0f8fad5b-d9cb-669f-a165-70867728950e"); },
            kInvalidIdentity },
        { "source equals target", [](auto &move) { move.targetProjectId = move.sourceProject.projectId; },
            kInvalidIdentity },
        { "target id with a slash", [](auto &move) { move.targetProjectId = QStringLiteral("a/b"); }, kInvalidIdentity },
        { "target id ..", [](auto &move) { move.targetProjectId = QStringLiteral(".."); }, kInvalidIdentity },
        { "blank target name", [](auto &move) { move.targetProjectName = QStringLiteral("   "); }, kInvalidIdentity },
        { "target name of 81", [](auto &move) { move.targetProjectName = QString(81, u'x'); }, kInvalidIdentity },
        { "no capture ids", [](auto &move) { move.captureIds.clear(); }, kInvalidIdentity },
        { "5001 capture ids", [&](auto &move) { move.captureIds = tooMany; }, kInvalidIdentity },
        { "capture id with a line feed", [](auto &move) { move.captureIds.insert(QStringLiteral("a\nb")); },
            kInvalidIdentity },
        { "capture id of 161", [](auto &move) { move.captureIds.insert(QString(161, u'c')); }, kInvalidIdentity },
        { "unchanged source", [](auto &move) { move.sourceRevision.sha256 = move.sourceProject.latest.revisionKey; },
            kInvalidIdentity },
        { "another account's source",
            [](auto &move) { move.sourceProject.latest.userId = QStringLiteral("99999999-2222-4333-8444-555555555555"); },
            kInvalidIdentity },
        { "unchanged target",
            [&](auto &move) {
                // Record and id agree here, which leaves the digest equal to the current head as
                // the only reason to refuse.
                move.targetProject = existingTarget;
                move.targetProjectId = existingTarget.projectId;
                move.targetRevision.sha256 = existingTarget.latest.revisionKey;
            },
            kInvalidIdentity },
        { "target record of another id",
            [&](auto &move) {
                // The record is a valid project, but the id names a different one.
                move.targetProject = existingTarget;
                move.targetProjectId = QStringLiteral("drugi");
            },
            kInvalidIdentity },
        { "empty source revision", [](auto &move) { move.sourceRevision.byteLength = 0; }, kInvalidMovePackage },
        { "upper-case target digest", [](auto &move) { move.targetRevision.sha256 = move.targetRevision.sha256.toUpper(); },
            kInvalidMovePackage },
        { "target file of other bytes", [&](auto &move) { move.targetRevision.file = valid.sourceRevision.file; },
            kInvalidMovePackage },
    };
    // Cleared once and not inside the loop, so the two checks at the end cover all cases together.
    server->clearLog();
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Starts from a fresh copy, so a change made by one case does not reach the next.
        ViewerCloudCaptureMoveRequest move = valid;
        testCase.change(move);
        const Outcome outcome = outcomeOf(service->publishCaptureMove(move));
        EXPECT_EQ(outcome.kind, QStringLiteral("format"));
        EXPECT_EQ(outcome.text, testCase.text);
    }
    EXPECT_TRUE(server->requestsTo(kBackupBucket).isEmpty());
    EXPECT_TRUE(commits().isEmpty());
}

// An object path contains the digest, so an object already there should hold the same bytes. The
// cases store something there beforehand and check that the service compares the content instead
// of relying on the path.
TEST_F(CaptureMoveTest, ObjectsAlreadyStoredAreComparedByTheirBytes)
{
    struct Case
    {
        const char *name;
        std::function<QByteArray(const QByteArray &)> stored; // what the target's object already holds
        QString kind;
        QString text;
    };
    const std::vector<Case> cases {
        { "the same bytes", [](const QByteArray &bytes) { return bytes; }, QStringLiteral("ok"), QString() },
        { "other bytes of the same length",
            [](const QByteArray &bytes) {
                QByteArray other = bytes;
                // The length stays at 800 bytes and only byte 17 differs, so comparing sizes would
                // not find it. The two cases after it store 801 and 799 bytes.
                other[17] = char(other[17] + 1);
                return other;
            },
            QStringLiteral("format"), kDifferentObject },
        { "a longer object", [](const QByteArray &bytes) { return bytes + "x"; }, QStringLiteral("format"),
            kDifferentObject },
        { "a shorter object", [](const QByteArray &bytes) { return bytes.left(bytes.size() - 1); },
            QStringLiteral("format"), kDifferentObject },
    };
    // Each test with a loop counts from its own base. Here the suffixes are 11 to 14, one new
    // source and target per case.
    int round = 10;
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ViewerCloudCaptureMoveRequest move = request(QString::number(++round));
        QFile target(move.targetRevision.file);
        ASSERT_TRUE(target.open(QIODevice::ReadOnly));
        const QString path = objectPath(move.targetProjectId, move.targetRevision);
        // The object is placed before the log is cleared, so the requests seen below come from the
        // service.
        server->putObject(path, testCase.stored(target.readAll()));
        server->clearLog();
        const Outcome outcome = outcomeOf(service->publishCaptureMove(move));
        EXPECT_EQ(outcome.kind, testCase.kind);
        EXPECT_EQ(outcome.text, testCase.text);
        // The existing object was read back once and never overwritten.
        QStringList touched;
        for (const DevCloudRequest &sent : server->requests()) {
            // Compares the end of the path because the logged one also carries the bucket prefix.
            // The source object has another project and digest and is not matched.
            if (sent.path.endsWith(path))
                touched.append(QString::fromLatin1(sent.method));
        }
        // The POST tries to create the object without overwriting, and the GET fetches the
        // existing one for comparison.
        EXPECT_EQ(touched, QStringList({ QStringLiteral("POST"), QStringLiteral("GET") }));
        // Different bytes must stop the move before its commit, or a head would point to content
        // that does not match its digest.
        EXPECT_EQ(commits().size(), testCase.kind == u"ok" ? 1 : 0);
        // The folder used for the comparison must be gone after a match as well as after a
        // mismatch.
        EXPECT_TRUE(temporary.folders(QStringLiteral("zorvel-viewer-capture-check-*")).isEmpty());
    }
}

// A commit count of 2 means that the request was repeated once. If the first attempt may have gone
// through and the second fails as well, the outcome is uncertain; a clear error on the first
// attempt is reported as it is, without a repeat.
TEST_F(CaptureMoveTest, CommitFailuresAreRetriedOnceOrMappedToTheirOutcome)
{
    // Builds an error body with a code and a message, the two fields by which the outcomes below
    // are told apart.
    const auto reply = [](int status, const char *code, const char *message) {
        return DevCloudFault::replyWith(status, jsonBytes({ { "code", code }, { "message", message } }));
    };
    using Kind = DevCloudFault::Kind;
    // Announces more bytes than it sends, then closes: the client fails in the middle of a reply,
    // which it never sends again by itself (as it does after a reset of a reused connection).
    const DevCloudFault brokenAnswer = DevCloudFault::of(Kind::declaredLength, 100000);
    struct Case
    {
        const char *name;
        std::vector<DevCloudFault> faults; // on the commit, in order
        QString kind;
        int commits;
    };
    // After a broken answer the first commit may stand, so a P0001 on the repeat does not prove
    // that nothing was moved. The two 40001 cases share status and code; only the message makes
    // one of them a head conflict.
    const std::vector<Case> cases {
        // The commit is made but its answer breaks off: the repeated request is answered alike.
        { "a broken answer then success", { brokenAnswer }, QStringLiteral("ok"), 2 },
        { "a broken answer then a data error", { brokenAnswer, reply(400, "P0001", "refused") },
            QStringLiteral("uncertain"), 2 },
        { "503 then success", { reply(503, "503", "Service Unavailable") }, QStringLiteral("ok"), 2 },
        { "twice 503", { reply(503, "503", "Service Unavailable"), reply(503, "503", "Service Unavailable") },
            QStringLiteral("uncertain"), 2 },
        { "a head conflict of the target", { reply(500, "40001", "zorvel_capture_move_head_conflict:target") },
            QStringLiteral("conflict"), 1 },
        { "40001 with another message", { reply(500, "40001", "could not serialize access") },
            QStringLiteral("postgrest 40001"), 1 },
        { "a refusal", { reply(400, "P0001", "capture not in source") }, QStringLiteral("postgrest P0001"), 1 },
    };
    int round = 20;
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const ViewerCloudCaptureMoveRequest move = request(QString::number(++round));
        server->clearLog();
        // A fault that an earlier case did not use up would otherwise hit this one.
        server->clearFaults();
        // Faults are used in the order they were added, and after the last one the server answers
        // normally. One 503 therefore gives two commits and ends in success.
        for (const DevCloudFault &fault : testCase.faults)
            server->addFault(kCommitRoute, fault);
        const Outcome outcome = outcomeOf(service->publishCaptureMove(move));
        EXPECT_EQ(outcome.kind, testCase.kind) << outcome.text.toStdString();
        EXPECT_EQ(commits().size(), testCase.commits);
    }
    server->clearFaults();
}

// Covers two ways a commit can look finished when it is not: a head that moved in the meantime,
// and a success reply whose content differs from what was sent.
TEST_F(CaptureMoveTest, AMovedHeadOrAReplyThatDoesNotMatchIsNeverTakenAsDone)
{
    // One head moved after the caller read it: neither head moves.
    const auto headOf = [&](const QString &projectId) {
        for (const ordered_json &head : server->rows(QStringLiteral("zorvel_project_heads"))) {
            if (head["project_id"] == projectId.toStdString())
                return QString::fromStdString(head["revision_key"].get<std::string>());
        }
        // A project without a head gives a null string.
        return QString();
    };
    for (const bool sourceMoved : { false, true }) {
        SCOPED_TRACE(sourceMoved ? "source moved" : "target moved");
        const QString suffix = sourceMoved ? QStringLiteral("31") : QStringLiteral("30");
        ViewerCloudCaptureMoveRequest stale = request(suffix);
        // Uses the id that request() has already chosen as target, so record and id agree and the
        // move goes to an existing project.
        const ViewerCloudProject target = project(QStringLiteral("cilj-") + suffix, QStringLiteral("Cilj"));
        stale.targetProject = target;
        const QString moved = sourceMoved ? stale.sourceProject.projectId : target.projectId;
        const QString other = sourceMoved ? target.projectId : stale.sourceProject.projectId;
        // Read before the move, so that the comparison at the end shows whether the untouched side
        // stayed as it was.
        const QString otherHead = headOf(other);
        const QString newer = root.path() + QStringLiteral("/newer-") + suffix;
        QFile file(newer);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(moveBytes(321, suffix.toInt()));
        file.close();
        // Moves the head on the server after the request was built; the request still expects the
        // previous key.
        server->seedRevision(userId, moved, QStringLiteral("Drugje"), newer);
        EXPECT_EQ(outcomeOf(service->publishCaptureMove(stale)).kind, QStringLiteral("conflict"));
        // The commit applies to both sides or to neither, so a conflict on one side must leave the
        // other head alone.
        EXPECT_EQ(headOf(other), otherHead);
    }

    struct Case
    {
        const char *name;
        std::function<void(ordered_json &)> change;
    };
    const std::vector<Case> cases {
        { "another request id", [](ordered_json &reply) { reply["request_id"] = "1f8fad5b-d9cb-469f-a165-70867728950e"; } },
        { "another project name", [](ordered_json &reply) { reply["source_revision"]["project_name"] = "Drugo"; } },
        { "another storage path",
            [](ordered_json &reply) {
                std::string path = reply["source_revision"]["storage_path"];
                // Cuts off the 7 characters of ".zorvel" and appends the manifest name. The result
                // has the form of a revision stored in parts, but it is not the object this move
                // uploaded.
                reply["source_revision"]["storage_path"] = path.substr(0, path.size() - 7) + "/manifest.json";
            } },
        { "another update time",
            [](ordered_json &reply) { reply["target_revision"]["project_updated_at"] = "2026-01-02T03:04:05.679Z"; } },
        { "no target row", [](ordered_json &reply) { reply.erase("target_revision"); } },
    };
    int round = 40;
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const ViewerCloudCaptureMoveRequest move = request(QString::number(++round));
        const QString sourceProject = move.sourceProject.projectId;
        // Describes what the service sends for the source, with the trimmed name, so that the
        // reply differs only where a case changes it.
        ordered_json sourceSide = { { "project_id", sourceProject.toStdString() }, { "project_name", "Izvor" },
            { "storage_path", objectPath(sourceProject, move.sourceRevision).toStdString() },
            { "revision_key", move.sourceRevision.sha256.toStdString() },
            { "sha256", move.sourceRevision.sha256.toStdString() }, { "byte_length", move.sourceRevision.byteLength },
            { "project_updated_at", "2026-01-02T03:04:05.678Z" } };
        // Starts as a copy, so the update time stays the same on both sides; the fields that
        // differ are replaced below.
        ordered_json targetSide = sourceSide;
        targetSide["project_id"] = move.targetProjectId.toStdString();
        targetSide["project_name"] = "Cilj";
        targetSide["storage_path"] = objectPath(move.targetProjectId, move.targetRevision).toStdString();
        targetSide["revision_key"] = targetSide["sha256"] = move.targetRevision.sha256.toStdString();
        targetSide["byte_length"] = move.targetRevision.byteLength;
        ordered_json body = { { "request_id", move.requestId.toStdString() }, { "source_revision", committedRow(sourceSide) },
            { "target_revision", committedRow(targetSide) } };
        testCase.change(body);
        server->clearFaults();
        // The status reports success, so the commit may well have been made. A body that does not
        // match must therefore give an uncertain outcome, not a plain failure.
        server->addFault(kCommitRoute, DevCloudFault::replyWith(200, jsonBytes(body)));
        EXPECT_EQ(outcomeOf(service->publishCaptureMove(move)).kind, QStringLiteral("uncertain"));
    }
    server->clearFaults();

    // The unchanged reply is taken, so the cases above fail only by what they change.
    const ViewerCloudCaptureMoveRequest move = request(QStringLiteral("49"));
    EXPECT_EQ(outcomeOf(service->publishCaptureMove(move)).kind, QStringLiteral("ok"));
}

// Signs out while a chosen request is still open. Before the commit nothing has been moved, and
// the outcome is an account error; once the commit is on its way, its result can no longer be
// known.
TEST_F(CaptureMoveTest, SigningOutStopsTheMoveBeforeItsCommitOrLeavesItUncertainAfter)
{
    struct Case
    {
        const char *name;
        bool duringCommit;
        QString kind;
    };
    const std::vector<Case> cases {
        { "during the target upload", false, QStringLiteral("account") },
        { "during the commit", true, QStringLiteral("uncertain") },
    };
    int round = 50;
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The case before has signed the service out, so the next one has to sign in again.
        if (!service->account()) {
            ASSERT_TRUE(awaitBlocking(service->signIn(kEmail, kPassword)));
        }
        awaitBlocking(service->transport().refreshViewerAccess());
        const ViewerCloudCaptureMoveRequest move = request(QString::number(++round));
        const QString watched = testCase.duringCommit
            ? kCommit
            : kBackupBucket + objectPath(move.targetProjectId, move.targetRevision);
        // Holds the watched request open for 300 ms, which gives the timer, polling every
        // millisecond, time to see it and start the sign-out.
        DevCloudFault slow = DevCloudFault::of(DevCloudFault::Kind::delay);
        slow.delayMs = 300;
        server->clearFaults();
        server->clearLog();
        server->addFault(QStringLiteral("POST ") + watched, slow);
        // Empty until the sign-out starts. It keeps the running task alive and also shows whether
        // it was started.
        std::optional<QCoro::Task<>> signingOut;
        QTimer watch;
        // Runs from the event loop while the move is being awaited. The check for an existing task
        // keeps later ticks from signing out a second time.
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!signingOut && !server->requestsTo(watched).isEmpty())
                signingOut.emplace(service->signOut());
        });
        watch.start(1);
        const Outcome outcome = outcomeOf(service->publishCaptureMove(move));
        watch.stop();
        // Without a task the watched request was never seen and the case would prove nothing; the
        // next line would also read an empty optional.
        ASSERT_TRUE(signingOut.has_value());
        // Waits for the sign-out to finish, so that it cannot overlap with the sign-in of the next
        // case.
        awaitBlocking(std::move(*signingOut));
        EXPECT_EQ(outcome.kind, testCase.kind) << outcome.text.toStdString();
        EXPECT_EQ(commits().size(), testCase.duringCommit ? 1 : 0);
    }
    server->clearFaults();
}

TEST_F(CaptureMoveTest, ALargeRevisionIsStoredInPartsWithItsManifest)
{
    ViewerCloudCaptureMoveRequest move = request(QStringLiteral("60"));
    const qint64 part = viewer_cloud_publish::kPartSize;
    // Five bytes more than one part holds, so the file splits into a full part and a second one of
    // 5 bytes.
    const QByteArray bytes = moveBytes(part + 5, 61);
    move.targetRevision = revision(bytes);
    ViewerCloudCaptureMoveResult result;
    ASSERT_EQ(outcomeOf(service->publishCaptureMove(move), &result).kind, QStringLiteral("ok"));
    // For a revision in parts the digest names a folder, without the .zorvel ending, and the parts
    // and the manifest lie inside it.
    const QString stem = userId + u'/' + move.targetProjectId + u'/' + move.targetRevision.sha256;
    EXPECT_EQ(result.targetRevision.storagePath, stem + QStringLiteral("/manifest.json"));
    // Compared inside EXPECT_TRUE so that a failure does not print two whole parts; the 5-byte
    // part below can be printed.
    EXPECT_TRUE(server->objectBytes(stem + QStringLiteral("/part-0000.bin")) == bytes.left(part));
    EXPECT_EQ(server->objectBytes(stem + QStringLiteral("/part-0001.bin")), bytes.mid(part));
    const ordered_json manifest = ordered_json::parse(server->objectBytes(stem + QStringLiteral("/manifest.json")).toStdString());
    EXPECT_EQ(manifest["format"], "zorvel-cloud-multipart-v1");
    // Each part is listed with the digest of its own bytes, not with that of the whole revision.
    EXPECT_EQ(manifest["parts"][1]["sha256"], Sha256Digest::ofBytes(bytes.mid(part)).toStdString());
    // The working folder of the move must not outlive it.
    EXPECT_TRUE(temporary.folders(QStringLiteral("zorvel-viewer-capture-move-*")).isEmpty());
}

} // namespace
