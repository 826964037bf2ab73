/*
 * Checks the way of a package from the identity rules through its upload, whole or in parts, to
 * the procedure that makes it the project's head, and what follows from that: head conflicts, the
 * cached copy and the preview. The rule tests call viewer_cloud_publish directly. The others run a
 * ViewerCloudService against a development back end that stores objects and rows, logs requests
 * and can be told to delay, lose or replace an answer. They call start() first, which signs in,
 * empties the log and keeps the access token that TearDown() looks for in the printed messages.
 * Tests that must act in the middle of an upload poll that log from a timer.
 */
#include "cloud/supabase_viewer_cloud_transport.h"
#include "cloud/viewer_cloud_configuration.h"
#include "cloud/viewer_cloud_publish.h"
#include "cloud/viewer_cloud_service.h"
#include "contract/file_system_exception.h"
#include "contract/model_errors.h"
#include "src/errors/viewer_cloud_failures.h"
#include "src/errors/viewer_failures.h"
#include "src/package/sha256_digest.h"
#include "tests/cloud/cloud_outcome.h"
#include "tests/cloud/cloud_test_support.h"
#include "tests/cloud/preview_image_fixtures.h"
#include "tests/support/await_blocking.h"
#include "tests/support/captured_messages.h"
#include "tests/support/color_assertions.h"
#include "tests/support/dev_cloud_service_fixture.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/package_fixture_builder.h"
#include "tests/support/scoped_environment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

using nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

using cloud_test::kEmail;
using cloud_test::kPassword;
using cloud_test::t;

// Ends before the bucket's name, which the tests append when they mean a certain object; counting
// by the bare prefix covers storage requests whatever the bucket.
const QString kBucket = QStringLiteral("/storage/v1/object/");
const QString kRpc = QStringLiteral("/rest/v1/rpc/");
const QString kInvalidRevision = QStringLiteral("Revizija nima veljavne identitete.");
const QString kInvalidProject = QStringLiteral("Novi Cloud projekt nima veljavne identitete.");
const QString kInvalidArchiveId = QStringLiteral("Cloud archive identifier is invalid.");

// A pattern that repeats after 251 bytes: seed 0 starts 0, 7, 14 and seed 1 starts 1, 8, 15, so
// different small seeds give different digests. The part size of 41943040 is no multiple of 251
// but leaves 187, so neighbouring parts differ and a swapped part would be noticed.
QByteArray publishBytes(qint64 size, int seed = 0)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + seed) % 251);
    return bytes;
}

TEST(PublishRulesTest, IdentityChecksAcceptOnlyWhatAPublishMaySend)
{
    const QString digest(64, u'a');
    struct Case
    {
        const char *name;
        std::function<void()> check;
        QString text; // empty: accepted
    };
    // The limits are tried on both sides: 1073741824 bytes pass and one more is refused, a name of
    // 80 passes and 81 is refused. For archive ids the caller passes the limit, 100 for projects
    // and 160 for captures.
    const std::vector<Case> cases {
        { "revision of one byte", [&] { viewer_cloud_publish::requireRevisionIdentity(1, digest); }, {} },
        { "revision of 1 GiB", [&] { viewer_cloud_publish::requireRevisionIdentity(1073741824, digest); }, {} },
        { "empty revision", [&] { viewer_cloud_publish::requireRevisionIdentity(0, digest); }, kInvalidRevision },
        { "revision over 1 GiB", [&] { viewer_cloud_publish::requireRevisionIdentity(1073741825, digest); },
            kInvalidRevision },
        { "upper-case digest", [&] { viewer_cloud_publish::requireRevisionIdentity(10, QString(64, u'A')); },
            kInvalidRevision },
        { "new project", [] { viewer_cloud_publish::requireNewProjectIdentity(t("p-1_a.b"), t("Hiša")); }, {} },
        { "blank name", [] { viewer_cloud_publish::requireNewProjectIdentity(t("p"), QString()); }, kInvalidProject },
        { "dot-dot id", [] { viewer_cloud_publish::requireNewProjectIdentity(t(".."), t("Hiša")); }, kInvalidProject },
        { "id with a slash", [] { viewer_cloud_publish::requireNewProjectIdentity(t("a/b"), t("Hiša")); },
            kInvalidProject },
        { "name of 80", [] { viewer_cloud_publish::requireNewProjectIdentity(t("p"), QString(80, u'x')); }, {} },
        { "name of 81", [] { viewer_cloud_publish::requireNewProjectIdentity(t("p"), QString(81, u'x')); },
            kInvalidProject },
        { "archive id of 100", [] { viewer_cloud_publish::validateArchiveIdentifier(QString(100, u'p'), 100); }, {} },
        { "archive id of 101", [] { viewer_cloud_publish::validateArchiveIdentifier(QString(101, u'p'), 100); },
            kInvalidArchiveId },
        { "capture id of 161", [] { viewer_cloud_publish::validateArchiveIdentifier(QString(161, u'c'), 160); },
            kInvalidArchiveId },
        { "id with a tab", [] { viewer_cloud_publish::validateArchiveIdentifier(t("a\tb"), 160); }, kInvalidArchiveId },
        { "blank id", [] { viewer_cloud_publish::validateArchiveIdentifier(t("   "), 160); }, kInvalidArchiveId },
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Stays empty when the check returns, which is how an accepted case is told from a refused
        // one. Only FormatException is caught, so a refusal of another type fails the test.
        QString text;
        try {
            testCase.check();
        } catch (const FormatException &error) {
            text = error.message();
        }
        EXPECT_EQ(text, testCase.text);
    }
}

TEST(PublishRulesTest, HeadConflictsAreTheSerialisationCodeOrTheConflictPattern)
{
    const std::string head(64, 'b');
    struct Case
    {
        std::optional<QString> code;
        QString message;
        bool conflict;
    };
    // Code 40001 is enough whatever the message says. Under another code the message must hold the
    // token followed by "none" or a 64-digit key, and other text may stand before it. "ABC" is no
    // such key, so the token alone does not make a conflict.
    const std::vector<Case> cases {
        { QStringLiteral("40001"), QStringLiteral("anything"), true },
        { QStringLiteral("P0001"), QStringLiteral("zorvel_cloud_head_conflict:none"), true },
        { QStringLiteral("P0001"), QStringLiteral("x zorvel_cloud_head_conflict:") + QString::fromStdString(head),
            true },
        { std::nullopt, QStringLiteral("zorvel_cloud_head_conflict:ABC"), false },
        { QStringLiteral("23505"), QStringLiteral("duplicate key"), false },
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.message.toStdString());
        EXPECT_EQ(viewer_cloud_publish::isHeadConflict(PostgrestException(testCase.message, testCase.code)),
            testCase.conflict);
    }
}

class PublishTest : public DevCloudServiceFixture
{
protected:
    void SetUp() override
    {
        DevCloudFixture::SetUp();
        // The account must exist before start() stores a session for it. Its id is also the first
        // part of the object paths and names the account's cache folder.
        userId = server->addUser(kEmail, kPassword);
    }

    void TearDown() override
    {
        // No access token in anything printed while the test ran.
        EXPECT_FALSE(token.isEmpty());
        // The check above must hold for this one to mean anything, as every string contains the
        // empty string. A test that did not call start() therefore fails here.
        for (const QString &text : messages.all())
            EXPECT_FALSE(text.contains(token)) << text.toStdString();
        DevCloudServiceFixture::TearDown();
    }

    // Signs in with a stored session and hands out the service ready for use. The service belongs
    // to the fixture; the reference is good until the test ends.
    ViewerCloudService &start()
    {
        startWithStoredSession(userId);
        awaitBlocking(service->transport().refreshViewerAccess());
        // Cleared after the refresh, so that the tests' counts, above all those of zero requests,
        // leave out what signing in has sent.
        server->clearLog();
        // Read after the refresh, so it is the token in use while the test runs.
        token = service->transport().accessToken();
        return *service;
    }

    // Writes a package file of `bytes` and gives its path.
    QString packageFile(const QString &name, const QByteArray &bytes) const
    {
        const QString path = root.path() + QLatin1Char('/') + name;
        // WriteOnly truncates, so a name used twice, like "3" below, gets fresh contents. The file
        // is closed as the function returns, so the caller finds all the bytes on disk.
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_EQ(file.write(bytes), bytes.size());
        return path;
    }

    int requestsTo(const QString &prefix) const { return int(server->requestsTo(prefix).size()); }

    // The project whose only revision, its head, is `created`.
    static ViewerCloudProject projectOf(const ViewerCloudBackup &created)
    {
        // Built by hand and not listed from the back end. It keeps the given revision as its head
        // whatever is published later, which the conflict tests depend on.
        ViewerCloudProject project;
        project.projectId = created.projectId;
        project.projectName = created.projectName;
        project.latest = created;
        project.revisions = { created };
        return project;
    }

    // A package of three parts and one byte in the file `name`, to be published as project "projekt".
    struct FourParts
    {
        QByteArray bytes;
        QString sha;
        QString file;
        // The common start of the object paths, user/project/digest, without the bucket;
        // "/part-0000.bin" or "/manifest.json" is appended to it.
        QString stem;
    };
    // Three full parts and one byte are 125829121 bytes, sent as part-0000 to part-0003, the last
    // of them a single byte. There is thus still a part to come while the third is being held
    // back.
    FourParts fourParts(const QString &name, int seed) const
    {
        FourParts package;
        package.bytes = publishBytes(3 * viewer_cloud_publish::kPartSize + 1, seed);
        package.sha = Sha256Digest::ofBytes(package.bytes);
        package.file = packageFile(name, package.bytes);
        package.stem = userId + QStringLiteral("/projekt/") + package.sha;
        return package;
    }

    // Holds the upload of the object at `path` (below the bucket) back for 300 ms and runs `reached`
    // once, as soon as its request has come in, while the returned watch lives.
    std::unique_ptr<QTimer> whenUploadReaches(const QString &path, std::function<void()> reached)
    {
        // Without the leading method this address serves the log lookup; the faults put "POST " or
        // "PUT " before it, so the upload is slowed whichever of the two it uses.
        const QString address = kBucket + QStringLiteral("zorvel-project-backups/") + path;
        DevCloudFault slow = DevCloudFault::of(DevCloudFault::Kind::delay);
        slow.delayMs = 300;
        for (const char *method : { "POST ", "PUT " })
            server->addFault(t(method) + address, slow);
        // The timer fires from the event loop, so `reached` runs while the caller is waiting for
        // the publish. It often captures the test's locals by reference, so the watch must not
        // outlive them.
        auto watch = std::make_unique<QTimer>();
        QObject::connect(watch.get(), &QTimer::timeout, [this, address, reached, done = false]() mutable {
            if (!done && !server->requestsTo(address).isEmpty()) {
                // Set before the call, so that a timeout arriving while `reached` is still running
                // does not start it again.
                done = true;
                reached();
            }
        });
        // Polling every millisecond against a delay of 300 ms leaves ample time to act before the
        // upload is answered.
        watch->start(1);
        return watch;
    }

    QString userId;
    QString token;
    const CapturedMessages messages;
};

// A package is one object up to 40 MiB and 40 MiB parts with a compact manifest above it.
TEST_F(PublishTest, PackagesAreStoredWholeOrInPartsByteForByte)
{
    ViewerCloudService &cloud = start();
    const qint64 part = viewer_cloud_publish::kPartSize;
    struct Case
    {
        qint64 size;
        std::vector<qint64> parts; // empty: one object
    };
    // Exactly one part's size still goes out as a single object and one byte more makes two parts.
    // 100 MiB gives 40, 40 and 20 MiB, so a last part that is neither full nor tiny is covered
    // too.
    const std::vector<Case> cases {
        { part, {} },
        { part + 1, { part, 1 } },
        { 100 * 1024 * 1024, { part, part, 20971520 } },
    };
    int seed = 0;
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.size);
        // The seed goes up with each case and also ends the project id, so no case meets the
        // objects or the project of another.
        const QByteArray bytes = publishBytes(testCase.size, ++seed);
        const QString sha = Sha256Digest::ofBytes(bytes);
        const QString projectId = QStringLiteral("projekt-%1").arg(seed);
        const ViewerCloudBackup revision = awaitBlocking(cloud.createProjectPackage(
            bytes.size(), packageFile(projectId, bytes), projectId, QStringLiteral("  Hiša  "), Timestamp::now(), sha));
        const QString stem = userId + QLatin1Char('/') + projectId + QLatin1Char('/') + sha;
        EXPECT_EQ(revision.sha256, sha);
        // The name was sent with spaces around it; the revision carries the trimmed one.
        EXPECT_EQ(revision.projectName, QStringLiteral("Hiša"));
        if (testCase.parts.empty()) {
            EXPECT_EQ(revision.storagePath, stem + QStringLiteral(".zorvel"));
            // Compared inside EXPECT_TRUE, so that a mismatch does not print 40 MiB of bytes.
            EXPECT_TRUE(server->objectBytes(revision.storagePath) == bytes);
            continue;
        }
        EXPECT_EQ(revision.storagePath, stem + QStringLiteral("/manifest.json"));
        ordered_json parts = ordered_json::array();
        qint64 offset = 0;
        for (std::size_t index = 0; index < testCase.parts.size(); ++index) {
            // Part numbers start at 0 and are padded to four digits, so the names also sort in the
            // order of the parts.
            const QString path = stem + QStringLiteral("/part-%1.bin").arg(index, 4, 10, QLatin1Char('0'));
            const QByteArray expected = bytes.mid(offset, testCase.parts[index]);
            EXPECT_TRUE(server->objectBytes(path) == expected) << index;
            parts.push_back({ { "path", path.toStdString() }, { "byteLength", testCase.parts[index] },
                { "sha256", Sha256Digest::ofBytes(expected).toStdString() } });
            offset += testCase.parts[index];
        }
        // The manifest is compared byte for byte. ordered_json keeps the keys in the order written
        // here and dump() without an indent adds no spaces, so a change of key order or spacing
        // fails as much as a wrong value.
        const ordered_json manifest = { { "format", "zorvel-cloud-multipart-v1" }, { "chunkSize", part },
            { "byteLength", testCase.size }, { "sha256", sha.toStdString() }, { "parts", parts } };
        EXPECT_EQ(server->objectBytes(revision.storagePath), QByteArray::fromStdString(manifest.dump()));
    }
}

TEST_F(PublishTest, SigningOutDuringTheThirdPartStopsBeforeTheFourth)
{
    ViewerCloudService &cloud = start();
    const auto [bytes, sha, file, stem] = fourParts(QStringLiteral("big.zorvel"), 4);
    // Signs out as soon as the third part's upload has reached the back end.
    std::optional<QCoro::Task<>> signingOut;
    // The callback cannot wait for the sign-out, as it runs inside the publish's own waiting. It
    // starts the task and keeps it in the optional, to be awaited once the publish has ended.
    std::unique_ptr<QTimer> watch = whenUploadReaches(
        stem + QStringLiteral("/part-0002.bin"), [&] { signingOut.emplace(cloud.signOut()); });
    const Outcome outcome = outcomeOf(
        cloud.createProjectPackage(bytes.size(), file, QStringLiteral("projekt"), t("Hiša"), Timestamp::now(), sha));
    // Ends the polling before the task is moved out of the optional that the callback writes to.
    watch.reset();
    ASSERT_TRUE(signingOut.has_value());
    awaitBlocking(std::move(*signingOut));
    EXPECT_EQ(outcome.kind, QStringLiteral("account"));
    // The parts that were finished before the sign-out stay in storage. Nothing is checked for the
    // third, whose upload was under way when the session ended.
    EXPECT_TRUE(server->hasObject(QStringLiteral("zorvel-project-backups/") + stem + QStringLiteral("/part-0000.bin")));
    EXPECT_TRUE(server->hasObject(QStringLiteral("zorvel-project-backups/") + stem + QStringLiteral("/part-0001.bin")));
    EXPECT_TRUE(
        server->requestsTo(
                  kBucket + QStringLiteral("zorvel-project-backups/") + stem + QStringLiteral("/part-0003.bin"))
            .isEmpty());
    // Without this call the uploaded parts belong to no revision, so a stopped publish does not
    // change the project.
    EXPECT_TRUE(server->requestsTo(kRpc + QStringLiteral("publish_zorvel_viewer_revision")).isEmpty());
}

// The parts' digests are computed apart from their sending: a package changed before its last part
// went out is not published with digests of what it was.
TEST_F(PublishTest, APackageChangedWhileItsPartsGoOutIsNotPublished)
{
    ViewerCloudService &cloud = start();
    const auto [bytes, sha, file, stem] = fourParts(QStringLiteral("changing.zorvel"), 5);
    bool changed = false;
    // The third part is being sent when the last byte of the file is replaced. That byte is all
    // there is of part-0003, so the change falls in a part that has not been sent.
    std::unique_ptr<QTimer> watch = whenUploadReaches(stem + QStringLiteral("/part-0002.bin"), [&] {
        QFile out(file);
        // ReadWrite leaves the contents in place, where WriteOnly would empty the file. The length
        // stays the same, so a check of the size alone would miss the change.
        ASSERT_TRUE(out.open(QIODevice::ReadWrite));
        ASSERT_TRUE(out.seek(bytes.size() - 1));
        // The byte really changes: with seed 5 the pattern has 167 at this position, and 0x7f is
        // 127.
        ASSERT_EQ(out.write("\x7f", 1), 1);
        // Set last, because a failed ASSERT leaves just this lambda and not the test. The check of
        // `changed` below then ends the test.
        changed = true;
    });
    const Outcome outcome = outcomeOf(
        cloud.createProjectPackage(bytes.size(), file, QStringLiteral("projekt"), t("Hiša"), Timestamp::now(), sha));
    watch.reset();
    ASSERT_TRUE(changed);
    EXPECT_EQ(outcome.text, QStringLiteral("Zorvel paketa ni bilo mogoče prebrati v celoti."));
    // The manifest would follow the parts, so its absence shows that the upload stopped before the
    // package was complete.
    EXPECT_TRUE(
        server->requestsTo(kBucket + QStringLiteral("zorvel-project-backups/") + stem + QStringLiteral("/manifest.json"))
            .isEmpty());
    EXPECT_TRUE(server->requestsTo(kRpc + QStringLiteral("publish_zorvel_viewer_revision")).isEmpty());
}

// Every part's digest is that of its own range; a file shorter than its length or a stop ends it.
TEST(PublishRulesTest, PartDigestsAreThoseOfTheirRanges)
{
    const qint64 part = viewer_cloud_publish::kPartSize;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Two full parts and seven bytes, so three digests are due, the last over a short range; mid()
    // below clips at the end of the data in the same way.
    const QByteArray bytes = publishBytes(2 * part + 7, 9);
    const QString file = folder.filePath(QStringLiteral("package.zorvel"));
    {
        // The inner scope closes the file, so its bytes and its stamp are final before it is
        // hashed.
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_EQ(out.write(bytes), bytes.size());
    }
    // Atomic, so that a stop can be set from another thread while the parts are being hashed.
    std::atomic<bool> stop { false };
    const viewer_cloud_publish::PartDigests digests = viewer_cloud_publish::hashParts(file, bytes.size(), stop);
    ASSERT_EQ(digests.sha256.size(), 3u);
    for (qint64 index = 0; index < 3; ++index)
        EXPECT_EQ(digests.sha256[std::size_t(index)], Sha256Digest::ofBytes(bytes.mid(index * part, part))) << index;
    // The digests come with the stamp of the file they were computed from, by which a later change
    // of the file can be noticed.
    EXPECT_EQ(digests.stamp, viewer_cloud_publish::fileStampOf(file).value());

    try {
        // The length claims one part more than there is: the third range should be full, but the
        // file ends seven bytes into it. That must end in an error and not in the digest of a
        // shorter range.
        viewer_cloud_publish::hashParts(file, bytes.size() + part, stop);
        ADD_FAILURE() << "a short file was hashed";
    } catch (const FileSystemException &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Zorvel paketa ni bilo mogoče prebrati v celoti."));
    }
    // With the stop already set no digests come back at all; the StateError keeps a stopped run
    // apart from a file that could not be read.
    stop = true;
    EXPECT_THROW(viewer_cloud_publish::hashParts(file, bytes.size(), stop), StateError);
}

TEST_F(PublishTest, ABadRevisionIsRefusedWithoutAnyRequest)
{
    ViewerCloudService &cloud = start();
    const QByteArray bytes = publishBytes(5000);
    const QString sha = Sha256Digest::ofBytes(bytes);
    const QString file = packageFile(QStringLiteral("a.zorvel"), bytes);
    // As long as the first file but with other bytes, so the "changed file" case can be refused by
    // its digest alone.
    const QString other = packageFile(QStringLiteral("b.zorvel"), publishBytes(5000, 3));
    struct Case
    {
        const char *name;
        qint64 length;
        QString file;
        QString sha;
        QString projectId;
        QString projectName;
        QString text;
    };
    const std::vector<Case> cases {
        { "length 0", 0, file, sha, t("p"), t("Hiša"), kInvalidRevision },
        { "over 1 GiB", 1073741825, file, sha, t("p"), t("Hiša"), kInvalidRevision },
        { "upper-case digest", 5000, file, sha.toUpper(), t("p"), t("Hiša"), kInvalidRevision },
        { "changed file", 5000, other, sha, t("p"), t("Hiša"), kInvalidRevision },
        { "blank name", 5000, file, sha, t("p"), t("   "), kInvalidProject },
        { "dot-dot id", 5000, file, sha, t(".."), t("Hiša"), kInvalidProject },
        { "name of 81", 5000, file, sha, t("p"), QString(81, u'x'), kInvalidProject },
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const Outcome outcome = outcomeOf(cloud.createProjectPackage(
            testCase.length, testCase.file, testCase.projectId, testCase.projectName, Timestamp::now(), testCase.sha));
        EXPECT_EQ(outcome.kind, QStringLiteral("format"));
        EXPECT_EQ(outcome.text, testCase.text);
    }
    // Counted over all the cases together. Even the changed file, whose length and digest look
    // valid by themselves, is found out before any upload begins.
    EXPECT_EQ(requestsTo(kBucket), 0);
    EXPECT_EQ(requestsTo(kRpc), 0);
}

TEST_F(PublishTest, ANewProjectThenARevisionAndAConflictFromTheSameHead)
{
    ViewerCloudService &cloud = start();
    const QByteArray first = publishBytes(3000, 1);
    const ViewerCloudBackup created
        = awaitBlocking(cloud.createProjectPackage(first.size(), packageFile(QStringLiteral("1"), first),
            QStringLiteral("hisa"), QStringLiteral("Hiša"), Timestamp::now(), Sha256Digest::ofBytes(first)));
    const ordered_json sent = ordered_json::parse(server->requestsTo(kRpc).last().body.toStdString());
    // A new project has no head to replace, which the request states with a null key. Later
    // revisions name the head they were made from.
    EXPECT_TRUE(sent["p_expected_revision_key"].is_null());
    EXPECT_EQ(sent["p_mutation_kind"], "viewer_project_create");
    EXPECT_EQ(sent["p_writer_device_id"], "viewer-windows");

    // Left as it is after the next publish, so the third one still names `created` as its head
    // although the back end has moved on.
    ViewerCloudProject project = projectOf(created);
    const QByteArray second = publishBytes(3000, 2);
    const ViewerCloudBackup next = awaitBlocking(cloud.publishPackage(second.size(),
        packageFile(QStringLiteral("2"), second), project, Timestamp::now(), Sha256Digest::ofBytes(second)));
    const ordered_json again = ordered_json::parse(server->requestsTo(kRpc).last().body.toStdString());
    // The key of a revision is the digest of its package, as the check of next.revisionKey shows,
    // so the expected head is named by its content.
    EXPECT_EQ(again["p_expected_revision_key"], created.revisionKey.toStdString());
    EXPECT_EQ(again["p_mutation_kind"], "viewer_photo_import");
    EXPECT_EQ(next.revisionKey, Sha256Digest::ofBytes(second));

    // A second publish from the head the first one replaced.
    const QByteArray third = publishBytes(3000, 3);
    const Outcome outcome = outcomeOf(cloud.publishPackage(third.size(), packageFile(QStringLiteral("3"), third),
        project, Timestamp::now(), Sha256Digest::ofBytes(third)));
    EXPECT_EQ(outcome.kind, QStringLiteral("conflict"));

    // Another account's project is refused before anything is sent.
    server->clearLog();
    // The owner is read from the project's latest revision. Publishing and archiving both compare
    // it with the signed-in account, but they answer with different texts.
    project.latest.userId = QStringLiteral("99999999-2222-4333-8444-555555555555");
    EXPECT_EQ(outcomeOf(cloud.publishPackage(third.size(), packageFile(QStringLiteral("3"), third), project,
                            Timestamp::now(), Sha256Digest::ofBytes(third)))
                  .text,
        kInvalidRevision);
    EXPECT_EQ(outcomeOf(cloud.setProjectArchived(project, true)).text,
        QStringLiteral("Izbrani projekt ne pripada prijavljenemu računu."));
    // Counts the whole log and not just storage and procedures, so neither refusal may cost a
    // request of any kind.
    EXPECT_EQ(server->requests().size(), 0);
}

// The back end commits the publish and closes the connection without an answer: the procedure
// arrives once, the publish fails as lost (no head conflict), and the project's head is its revision,
// by which the page confirms it. A publish from that head then goes through.
TEST_F(PublishTest, APublishWhoseAnswerIsLostArrivesOnceAndItsRevisionBecomesTheHead)
{
    ViewerCloudService &cloud = start();
    const QByteArray first = publishBytes(3000, 1);
    const ViewerCloudBackup created
        = awaitBlocking(cloud.createProjectPackage(first.size(), packageFile(QStringLiteral("1"), first),
            QStringLiteral("hisa"), QStringLiteral("Hiša"), Timestamp::now(), Sha256Digest::ofBytes(first)));
    ViewerCloudProject project = projectOf(created);

    const QString procedure = kRpc + QStringLiteral("publish_zorvel_viewer_revision");
    server->clearLog();
    // The fault is used up by one call: the publish at the end of this test reaches the same
    // procedure and gets its answer.
    server->addFault(QStringLiteral("POST ") + procedure, DevCloudFault::of(DevCloudFault::Kind::answerLost));
    const QByteArray second = publishBytes(3000, 2);
    const QString sha = Sha256Digest::ofBytes(second);
    const Outcome lost = outcomeOf(
        cloud.publishPackage(second.size(), packageFile(QStringLiteral("2"), second), project, Timestamp::now(), sha));
    EXPECT_EQ(lost.kind, QStringLiteral("network")) << lost.text.toStdString();
    // The call must not be repeated after a lost answer. A second try would still name the old
    // head, which the first has already replaced, and would report a conflict with the caller's
    // own revision.
    EXPECT_EQ(requestsTo(procedure), 1);

    const std::vector<SupabaseViewerCloudTransport::Row> heads = awaitBlocking(cloud.transport().listHeadRows());
    // One project has one head row. That its key is the second package's digest shows that the
    // publish took effect although the caller saw it fail.
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads.front().value("revision_key", std::string()), sha.toStdString());

    // Stands in for reading the project again: the head's key and digest are moved on to the lost
    // revision. With the old key the next publish would end in a conflict.
    ViewerCloudBackup committed = created;
    committed.revisionKey = sha;
    committed.sha256 = sha;
    project.latest = committed;
    const QByteArray third = publishBytes(3000, 3);
    EXPECT_EQ(outcomeOf(cloud.publishPackage(third.size(), packageFile(QStringLiteral("3"), third), project,
                            Timestamp::now(), Sha256Digest::ofBytes(third)))
                  .kind,
        QStringLiteral("ok"));
    // The log was last cleared before the lost publish, so this counts that one and the one that
    // has just succeeded.
    EXPECT_EQ(requestsTo(procedure), 2);
}

TEST_F(PublishTest, ArchiveFlagsAreSetAndClearedAndBadIdsNeverSent)
{
    ViewerCloudService &cloud = start();
    const QString table = QStringLiteral("zorvel_cloud_archive_items");
    awaitBlocking(cloud.setPhotoArchived(true, QStringLiteral("capture-1"), QStringLiteral("hisa")));
    // An ASSERT, as the rows are indexed right after it.
    ASSERT_EQ(server->rows(table).size(), 1u);
    EXPECT_EQ(server->rows(table)[0]["item_type"], "photo");
    EXPECT_EQ(server->rows(table)[0]["item_id"], "capture-1");
    awaitBlocking(cloud.setPhotoArchived(false, QStringLiteral("capture-1"), QStringLiteral("hisa")));
    // Clearing the flag removes the row and does not store a false value, so an item without a row
    // is one that is not archived.
    EXPECT_TRUE(server->rows(table).empty());

    server->clearLog();
    // One id is a character over its limit of 100 or 160 in each of the first two cases, while the
    // other id is valid. The third holds a tab.
    const struct
    {
        QString captureId;
        QString projectId;
    } refused[] = {
        { QStringLiteral("c"), QString(101, u'p') },
        { QString(161, u'c'), QStringLiteral("p") },
        { QStringLiteral("c\t1"), QStringLiteral("p") },
    };
    for (const auto &ids : refused)
        EXPECT_EQ(outcomeOf(cloud.setPhotoArchived(true, ids.captureId, ids.projectId)).text, kInvalidArchiveId);
    EXPECT_EQ(server->requests().size(), 0);
}

// Parts are cut into a folder of the system's temporary folder; while the third part's upload is
// slow, every look at that folder finds at most two parts, and the folder is gone afterwards.
TEST_F(PublishTest, AtMostTwoPartsWaitOnDiskDuringAnUpload)
{
    const QString temporary = root.path() + QStringLiteral("/tmp");
    ASSERT_TRUE(QDir().mkpath(temporary));
    // Qt takes the temporary folder from TMPDIR on Unix. It is set before the service starts and
    // points to a folder of this test's own, so the listing at the end sees nothing that other
    // programs have put there.
    const ScopedEnvironmentVariable tmpdir("TMPDIR", QFile::encodeName(temporary));
    ViewerCloudService &cloud = start();
    const qint64 part = viewer_cloud_publish::kPartSize;
    const QByteArray bytes = publishBytes(3 * part + 7, 6);
    const QString sha = Sha256Digest::ofBytes(bytes);
    const QString file = packageFile(QStringLiteral("big.zorvel"), bytes);
    const QString stem = userId + QStringLiteral("/projekt/") + sha;
    // Holds up the third of four parts for half a second. In that time the next part can be cut,
    // but no further one may be waiting on disk.
    DevCloudFault slow = DevCloudFault::of(DevCloudFault::Kind::delay);
    slow.delayMs = 500;
    server->addFault(QStringLiteral("POST ") + kBucket + QStringLiteral("zorvel-project-backups/") + stem
            + QStringLiteral("/part-0002.bin"),
        slow);

    int mostParts = 0;
    // Counts the upload folders looked at. If the timer had never found one, mostParts would still
    // be 0 and the limit would seem kept, so the test also asks for at least one look.
    int looks = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const QDir folder(temporary);
        for (const QString &upload : folder.entryList({ QStringLiteral("zorvel-viewer-cloud-upload-*") }, QDir::Dirs)) {
            const int parts = int(QDir(folder.filePath(upload)).entryList({ QStringLiteral("part-*.bin") }).size());
            // Keeps the highest count over all looks, as a brief excess is just as wrong as a
            // lasting one.
            mostParts = std::max(mostParts, parts);
            ++looks;
        }
    });
    watch.start(1);
    const ViewerCloudBackup revision = awaitBlocking(
        cloud.createProjectPackage(bytes.size(), file, QStringLiteral("projekt"), t("Hiša"), Timestamp::now(), sha));
    watch.stop();
    EXPECT_GT(looks, 0);
    EXPECT_LE(mostParts, 2);
    // Hidden entries are listed too, so neither the part files nor their folder may remain under
    // any name.
    EXPECT_EQ(QDir(temporary).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    EXPECT_EQ(revision.storagePath, stem + QStringLiteral("/manifest.json"));
    for (int index = 0; index < 4; ++index) {
        SCOPED_TRACE(index);
        // The limit on disk must not cost any data: the first three objects are full parts and the
        // fourth holds the last seven bytes, where mid() clips.
        EXPECT_TRUE(server->objectBytes(QStringLiteral("%1/part-%2.bin").arg(stem).arg(index, 4, 10, QLatin1Char('0')))
            == bytes.mid(index * part, part));
    }
}

// The file a publish sent is the new revision's cached copy: opening that revision downloads
// nothing, even once the caller has deleted its own file, whole objects and parts alike.
TEST_F(PublishTest, APublishedFileIsTheRevisionsCachedCopy)
{
    ViewerCloudService &cloud = start();
    // One size for each way of sending: a single object, and two parts of which the second is one
    // byte.
    const qint64 sizes[] = { 3000, viewer_cloud_publish::kPartSize + 1 };
    int seed = 20;
    for (const qint64 size : sizes) {
        SCOPED_TRACE(size);
        const QByteArray bytes = publishBytes(size, ++seed);
        const QString sha = Sha256Digest::ofBytes(bytes);
        const QString projectId = QStringLiteral("kopija-%1").arg(seed);
        const QString file = packageFile(projectId, bytes);
        const ViewerCloudBackup revision = awaitBlocking(
            cloud.createProjectPackage(bytes.size(), file, projectId, t("Hiša"), Timestamp::now(), sha));
        // Deleting the sent file shows that the cached copy does not depend on it as a path; the
        // cache must have the bytes under its own name.
        EXPECT_TRUE(QFile::remove(file));
        // Clears away the publish's own uploads, so that the storage requests counted next could
        // come only from the download.
        server->clearLog();
        const QString cached = awaitBlocking(cloud.downloadBackup(revision));
        EXPECT_EQ(requestsTo(kBucket), 0);
        // Cached packages are named by their digest in the account's folder, which is how the
        // revision finds the file its publish left there.
        EXPECT_EQ(cached, accountCacheFolder(userId) + u'/' + sha + QStringLiteral(".zorvel"));
        QFile copy(cached);
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        EXPECT_TRUE(copy.readAll() == bytes);
        // No half-written copy may remain beside the finished one.
        EXPECT_EQ(QDir(accountCacheFolder(userId)).entryList({ QStringLiteral("*.partial.*") }), QStringList());
    }
}

// The cached copy placed by a publish is taken as verified only while it is the file that was
// hashed: once its bytes change, the next open verifies it, finds it wrong and downloads the revision.
TEST_F(PublishTest, AChangedCachedCopyOfAPublishedFileIsDownloadedAgain)
{
    ViewerCloudService &cloud = start();
    const QByteArray bytes = publishBytes(5000, 31);
    const QString sha = Sha256Digest::ofBytes(bytes);
    const QString projectId = QStringLiteral("spremenjena");
    const ViewerCloudBackup revision = awaitBlocking(cloud.createProjectPackage(
        bytes.size(), packageFile(projectId, bytes), projectId, t("Hiša"), Timestamp::now(), sha));
    const QString cached = accountCacheFolder(userId) + u'/' + sha + QStringLiteral(".zorvel");
    {
        QFile copy(cached);
        ASSERT_TRUE(copy.open(QIODevice::ReadWrite));
        // Overwrites the first 16 bytes and leaves the length at 5000, so the size gives no hint
        // of the damage; the first byte, for example, goes from 31 to 122.
        ASSERT_EQ(copy.write(QByteArray(16, 'z')), 16);
        // Closing writes out the buffered bytes first. Written after the time was set, they would
        // move the modification time again.
        copy.close();
        ASSERT_TRUE(copy.open(QIODevice::ReadWrite));
        // Set apart from the publish's time, which a write within the same clock tick may keep.
        ASSERT_TRUE(copy.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60), QFileDevice::FileModificationTime));
    }
    server->clearLog();
    // The same path comes back, so the wrong copy has been replaced in its place and not left next
    // to a new one.
    EXPECT_EQ(awaitBlocking(cloud.downloadBackup(revision)), cached);
    EXPECT_GT(requestsTo(kBucket), 0);
    QFile copy(cached);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_TRUE(copy.readAll() == bytes);
}

// Two publishes started together from the same head: one moves it, the other is told so.
TEST_F(PublishTest, TwoPublishesFromOneHeadLeaveOneWinnerAndOneHeadConflict)
{
    ViewerCloudService &cloud = start();
    const QByteArray first = publishBytes(4000, 1);
    const ViewerCloudBackup created
        = awaitBlocking(cloud.createProjectPackage(first.size(), packageFile(QStringLiteral("1"), first),
            QStringLiteral("hisa"), QStringLiteral("Hiša"), Timestamp::now(), Sha256Digest::ofBytes(first)));
    // Const and shared by both publishes, so both name `created` as the head they expect.
    const ViewerCloudProject project = projectOf(created);

    const QByteArray left = publishBytes(4000, 2);
    const QByteArray right = publishBytes(4000, 3);
    // A QCoro task starts when it is created, not when it is awaited, so both publishes are under
    // way before the first outcome is asked for.
    QCoro::Task<ViewerCloudBackup> one = cloud.publishPackage(
        left.size(), packageFile(QStringLiteral("2"), left), project, Timestamp::now(), Sha256Digest::ofBytes(left));
    QCoro::Task<ViewerCloudBackup> two = cloud.publishPackage(
        right.size(), packageFile(QStringLiteral("3"), right), project, Timestamp::now(), Sha256Digest::ofBytes(right));
    const Outcome a = outcomeOf(std::move(one));
    const Outcome b = outcomeOf(std::move(two));
    // Either of them may win, so the outcomes are sorted and compared as a pair; "conflict" comes
    // before "ok".
    QStringList kinds { a.kind, b.kind };
    kinds.sort();
    EXPECT_EQ(kinds, (QStringList { QStringLiteral("conflict"), QStringLiteral("ok") }));
    // Both revisions were sent with the head they started from.
    int sent = 0;
    for (const DevCloudRequest &request : server->requestsTo(kRpc + QStringLiteral("publish_zorvel_viewer_revision"))) {
        const ordered_json parameters = ordered_json::parse(request.body.toStdString());
        // The log also holds the call that created the project, with a null head. Its mutation
        // kind is "viewer_project_create", so it is passed over.
        if (parameters["p_mutation_kind"] == "viewer_photo_import") {
            EXPECT_EQ(parameters["p_expected_revision_key"], created.revisionKey.toStdString());
            ++sent;
        }
    }
    // The loser's call reached the back end too: the conflict was decided there, and not by the
    // client holding one publish back.
    EXPECT_EQ(sent, 2);
}

// A package with a photo is published with its preview: the preview joins the catalog for the new
// revision and shows the photo.
TEST_F(PublishTest, APublishedRevisionsPreviewAppearsInTheCatalog)
{
    using namespace preview_fixtures;
    ViewerCloudService &cloud = start();
    // A single capture in one plain colour, so that the preview's content can be judged by one
    // pixel.
    const fixtures::PackageFixtureBuilder builder({ fixtures::PackageFixtureCapture {
        .id = QStringLiteral("c1"), .image = encoded(solid(QSize(640, 480), kGreen), "jpeg") } });
    const QByteArray package = builder.build();
    const QString sha = Sha256Digest::ofBytes(package);
    // The package fixtures belong to "project-1".
    const ViewerCloudBackup revision
        = awaitBlocking(cloud.createProjectPackage(package.size(), packageFile(QStringLiteral("hisa.zorvel"), package),
            QStringLiteral("project-1"), t("Hiša"), Timestamp::now(), sha));
    const QString published = kRpc + QStringLiteral("publish_zorvel_viewer_preview");
    // The preview is published apart from the revision and may still be on its way when
    // createProjectPackage() has returned, so the test waits for its request before it reads the
    // catalog.
    ASSERT_TRUE(waitUntil([&] { return !server->requestsTo(published).isEmpty(); }));

    const std::vector<ordered_json> rows = awaitBlocking(cloud.transport().listPreviewRows());
    ASSERT_EQ(rows.size(), 1u);
    const ViewerCloudPreviewMetadata row = ViewerCloudPreviewMetadata::fromJson(rows.front(), userId, revision);
    // The row points to the revision by both its id and its key, which ties the preview to this
    // revision and not just to the project.
    EXPECT_EQ(rows.front()["backup_id"], revision.id.toStdString());
    EXPECT_EQ(rows.front()["revision_key"], sha.toStdString());
    EXPECT_EQ(row.captureCount, 1);
    // The preview lies below its revision's folder and carries its own digest in the name, so
    // other preview bytes would get another path.
    EXPECT_EQ(row.storagePath,
        userId + QStringLiteral("/project-1/") + sha + QStringLiteral("/preview-v1-") + row.sha256
            + QStringLiteral(".jpg"));
    const QByteArray jpeg = server->objectBytes(row.storagePath);
    // The row's length and digest must describe the stored bytes, as a reader has just the row to
    // check a downloaded picture against.
    EXPECT_EQ(jpeg.size(), row.byteLength);
    EXPECT_EQ(Sha256Digest::ofBytes(jpeg), row.sha256);
    const QImage picture = decoded(jpeg);
    // The 640 by 480 photo is 4:3 but the preview is 16:9, so its size comes from the preview's
    // format and not from the photo.
    EXPECT_EQ(picture.size(), QSize(720, 405));
    // Takes the pixel at the middle. JPEG loses a little colour, and here it is compressed twice,
    // hence the tolerance of 12.
    EXPECT_TRUE(colorNear(colorAt(picture, 360, 202), kGreen, 12));
}

// What the back end answers to a publish: the serialisation code with any message, or the conflict
// token under any code, is a head conflict; any other data error reaches the caller as it was.
TEST_F(PublishTest, TheBackEndsHeadConflictsBecomeHeadConflictsAndOtherDataErrorsPass)
{
    ViewerCloudService &cloud = start();
    struct Case
    {
        const char *name;
        int status;
        const char *body;
        const char *kind;
        const char *text; // empty: not compared
    };
    // The HTTP status does not decide: 500 and 400 both lead to a conflict here, while 409, the
    // status named for conflicts, does not. Code and message do, by the same rule as
    // isHeadConflict().
    const std::vector<Case> cases {
        { "serialisation code", 500, R"({"code":"40001","message":"could not serialize access"})", "conflict", "" },
        { "token under another code", 400, R"({"code":"P0001","message":"zorvel_cloud_head_conflict:none"})",
            "conflict", "" },
        { "other data error", 409, R"({"code":"23505","message":"duplicate key value"})", "postgrest 23505",
            "duplicate key value" },
        { "token of a bad key", 400, R"({"code":"P0001","message":"zorvel_cloud_head_conflict:ABC"})", "postgrest P0001",
            "zorvel_cloud_head_conflict:ABC" },
    };
    int made = 0;
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Only the procedure's answer is replaced, so the package is really uploaded and the error
        // comes at the last step of the publish.
        server->addFault(QStringLiteral("POST ") + kRpc + QStringLiteral("publish_zorvel_viewer_revision"),
            DevCloudFault::replyWith(testCase.status, testCase.body));
        // Other bytes and another project for each case, so that an object or a project from an
        // earlier case cannot affect the outcome.
        const QByteArray bytes = publishBytes(2000, ++made);
        const QString projectId = QStringLiteral("p%1").arg(made);
        const Outcome outcome = outcomeOf(cloud.createProjectPackage(bytes.size(), packageFile(projectId, bytes),
            projectId, t("Hiša"), Timestamp::now(), Sha256Digest::ofBytes(bytes)));
        // For errors passed on, the kind holds the back end's code, as in "postgrest 23505", so
        // this also checks that the code is kept.
        EXPECT_EQ(outcome.kind, QString::fromUtf8(testCase.kind));
        if (*testCase.text) {
            EXPECT_EQ(outcome.text, QString::fromUtf8(testCase.text));
        }
        // TearDown() looks through printed messages alone; the error text handed to the caller is
        // checked for the token here.
        EXPECT_FALSE(outcome.text.contains(token));
    }
}

} // namespace
