#include "cloud/viewer_cloud_configuration.h"
#include "cloud/viewer_cloud_revision_download.h"
#include "cloud/viewer_cloud_service.h"
#include "contract/model_errors.h"
#include "src/errors/viewer_cloud_failures.h"
#include "src/errors/viewer_failures.h"
#include "src/package/sha256_digest.h"
#include "tests/cloud/cloud_outcome.h"
#include "tests/cloud/cloud_test_support.h"
#include "tests/support/wide_json.h"
#include "tests/support/await_blocking.h"
#include "tests/support/captured_messages.h"
#include "tests/support/dev_cloud_service_fixture.h"
#include "tests/support/scoped_environment.h"

#include "tests/support/event_loop_wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFuture>
#include <QPromise>
#include <QTemporaryDir>
#include <QThread>
#include <qcorofuture.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

using nlohmann::ordered_json;
using Kind = DevCloudFault::Kind;
using namespace std::chrono_literals;

namespace {

using cloud_test::kEmail;
using cloud_test::kPassword;
using cloud_test::kStoragePrefix;
using cloud_test::patterned;
using cloud_test::revisionOf;

// Method and path prefix of an object download. Adding an object's path gives the route on which a
// fault hits just that object.
const QString kBucketRoute = QStringLiteral("GET /storage/v1/object/zorvel-project-backups/");

ordered_json partEntry(const QString &path, qint64 length, const QString &sha256)
{
    return ordered_json { { "path", path.toStdString() }, { "byteLength", length },
        { "sha256", sha256.toStdString() } };
}

// The manifest of `bytes` cut into `chunk`-sized parts below `folder`.
ordered_json manifestOf(const QString &folder, const QByteArray &bytes, qint64 chunk)
{
    ordered_json parts = ordered_json::array();
    for (qint64 at = 0, index = 0; at < bytes.size(); at += chunk, ++index) {
        // mid() stops at the end of the data, so the last part may be shorter: 2500 bytes in
        // chunks of 1000 give 1000, 1000 and 500.
        const QByteArray part = bytes.mid(at, chunk);
        parts.push_back(partEntry(folder + QStringLiteral("/part-%1.bin").arg(index, 4, 10, QLatin1Char('0')),
            part.size(), Sha256Digest::ofBytes(part)));
    }
    return ordered_json { { "format", "zorvel-cloud-multipart-v1" }, { "byteLength", bytes.size() },
        { "sha256", Sha256Digest::ofBytes(bytes).toStdString() }, { "chunkSize", chunk }, { "parts", parts } };
}

// Runs the real service against the development server with one signed-in user. Each test puts its
// objects on the server, may add faults, and then looks at the outcome, the request log and the
// cache folder.
class RevisionDownloadTest : public DevCloudServiceFixture
{
protected:
    void SetUp() override
    {
        DevCloudFixture::SetUp();
        // The id is kept because the session, the storage paths and the name of the cache folder
        // are all built from it.
        userId = server->addUser(kEmail, kPassword);
    }

    void TearDown() override
    {
        // No access token in anything printed while the test ran.
        EXPECT_FALSE(token.isEmpty());
        for (const QString &text : messages.all())
            EXPECT_FALSE(text.contains(token)) << text.toStdString();
        DevCloudServiceFixture::TearDown();
    }

    // Signs the user in with short download limits and returns the running service. `gap` limits
    // the wait for more bytes of an object that has begun to arrive; 200 ms keeps the stall test
    // quick, and a test that holds answers back on purpose passes more.
    ViewerCloudService &start(std::chrono::milliseconds gap = 200ms)
    {
        ViewerCloudTimings timings;
        timings.packageDownloadOpen = 2s;
        timings.packageDownloadHead = 2s;
        timings.packageDownloadGap = gap;
        ViewerCloudProjectSettings settings = projectSettings();
        settings.timings = timings;
        startWithStoredSession(userId, settings);
        // Can be read only once the session has started; TearDown() searches the captured messages
        // for this text.
        token = service->transport().accessToken();
        return *service;
    }

    QString accountFolder() const { return root.path() + QStringLiteral("/cache/") + userId; }
    // What the account's cache folder holds, hidden entries included.
    QStringList cacheEntries() const
    {
        // The hidden flag matters because parts folders have names that start with a dot. A folder
        // that does not exist gives an empty list too, so an empty result does not prove that the
        // folder was made.
        return QDir(accountFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    // Counts the manifest as well as the parts, so a multipart revision of three parts costs four
    // requests.
    int storageRequests() const { return int(server->requestsTo(kStoragePrefix).size()); }

    // Stores `bytes` as a multipart revision with parts of `chunk` bytes.
    ViewerCloudBackup putMultipart(const QString &name, const QByteArray &bytes, qint64 chunk)
    {
        const QString folder = userId + QStringLiteral("/project/") + name;
        for (qint64 at = 0, index = 0; at < bytes.size(); at += chunk, ++index)
            server->putObject(
                folder + QStringLiteral("/part-%1.bin").arg(index, 4, 10, QLatin1Char('0')), bytes.mid(at, chunk));
        server->putObject(folder + QStringLiteral("/manifest.json"),
            QByteArray::fromStdString(manifestOf(folder, bytes, chunk).dump()), "application/json");
        return revisionOf(userId, folder + QStringLiteral("/manifest.json"), bytes);
    }

    QString userId;
    QString token;
    // As a member it exists before SetUp() runs and until after TearDown(), so the whole test lies
    // within its lifetime.
    const CapturedMessages messages;
};

// Feeds altered manifests straight to parseManifest(), without a server. The edits start from a
// valid manifest and mostly change one field, so the text shows which rule refused it.
TEST(RevisionManifestTest, ManifestRulesRefuseEachBrokenFieldWithItsText)
{
    const QByteArray bytes = patterned(2500);
    const QString folder = QStringLiteral("u/project/r");
    const ViewerCloudBackup revision
        = revisionOf(QStringLiteral("u"), folder + QStringLiteral("/manifest.json"), bytes);
    // Three parts of 1000, 1000 and 500 bytes; the expectations about index 2 below rest on this
    // split.
    const ordered_json good = manifestOf(folder, bytes, 1000);
    struct Case
    {
        const char *name;
        std::function<QByteArray()> manifest;
        const char *text; // empty: accepted
    };
    // Returns a function that copies the valid manifest, edits the copy and serialises it. The
    // copy keeps one case's edit from reaching the next.
    const auto edited = [good](std::function<void(ordered_json &)> edit) {
        return [good, edit] {
            ordered_json copy = good;
            edit(copy);
            return QByteArray::fromStdString(copy.dump());
        };
    };
    // The texts also pin the order of the rules. Size comes before parsing, so empty bytes are
    // refused for their size and not as bad JSON. The format comes before the comparison with the
    // revision, so an empty list is refused for its format although it has no length or digest
    // either. After these come the number of parts and then the entries.
    const std::vector<Case> cases {
        { "good", edited([](ordered_json &) {}), "" },
        { "chunk size as an exact float", edited([](ordered_json &m) { m["chunkSize"] = 1000.0; }), "" },
        { "87 000 keys besides, within 1 MiB",
            [good] {
                // Joins two objects as text: the closing brace of the manifest and the opening
                // brace of the wide object are dropped, and a comma and one final brace are added.
                // The result is a single flat object with the manifest's fields first.
                const std::string text = good.dump();
                const QByteArray wide = QByteArray::fromStdString(
                    text.substr(0, text.size() - 1) + ',' + wide_json::openObject(87000, 7).substr(1) + '}');
                // Above 1 MiB the size rule would refuse the text, and the case would no longer be
                // about the number of keys.
                EXPECT_LE(wide.size(), 1048576);
                return wide;
            },
            "" },
        { "empty", [] { return QByteArray(); }, "Manifest varnostne kopije ima neveljavno velikost." },
        { "too long", [] { return QByteArray(1048577, ' '); }, "Manifest varnostne kopije ima neveljavno velikost." },
        { "malformed UTF-8", [] { return QByteArray("{\"format\":\"\xff\"}"); },
            "Manifest varnostne kopije ni veljaven." },
        { "not JSON", [] { return QByteArray("manifest"); }, "Manifest varnostne kopije ni veljaven." },
        { "other format", edited([](ordered_json &m) { m["format"] = "zorvel-cloud-multipart-v2"; }),
            "Manifest varnostne kopije uporablja neznan zapis." },
        { "a list", [] { return QByteArray("[]"); }, "Manifest varnostne kopije uporablja neznan zapis." },
        { "fractional chunk size", edited([](ordered_json &m) { m["chunkSize"] = 1000.5; }),
            "Manifest se ne ujema z varnostno kopijo." },
        { "chunk size too large", edited([](ordered_json &m) { m["chunkSize"] = 47185921; }),
            "Manifest se ne ujema z varnostno kopijo." },
        { "other digest", edited([](ordered_json &m) { m["sha256"] = std::string(64, 'a'); }),
            "Manifest se ne ujema z varnostno kopijo." },
        { "length as text", edited([](ordered_json &m) { m["byteLength"] = "2500"; }),
            "Manifest se ne ujema z varnostno kopijo." },
        { "two parts for three", edited([](ordered_json &m) { m["parts"].erase(2); }),
            "Manifest nima pričakovanega števila delov." },
        { "last part a byte too long", edited([](ordered_json &m) { m["parts"][2]["byteLength"] = 501; }),
            "Manifest vsebuje neveljaven opis dela." },
        { "part path unpadded", edited([](ordered_json &m) { m["parts"][1]["path"] = "u/project/r/part-1.bin"; }),
            "Manifest vsebuje neveljaven opis dela." },
        { "upper-case part digest", edited([](ordered_json &m) { m["parts"][0]["sha256"] = std::string(64, 'A'); }),
            "Manifest vsebuje neveljaven opis dela." },
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Stays empty unless parsing throws, so the one comparison at the end covers both
        // outcomes: an accepted manifest must have no text, and a refused one exactly its own.
        QString text;
        try {
            const ViewerCloudManifest manifest
                = viewer_cloud_revision_download::parseManifest(testCase.manifest(), revision);
            ASSERT_EQ(manifest.parts.size(), 3u);
            // What is left of 2500 bytes after two parts of 1000.
            EXPECT_EQ(manifest.parts[2].byteLength, 500);
            EXPECT_EQ(manifest.parts[2].path, QStringLiteral("u/project/r/part-0002.bin"));
        } catch (const FormatException &error) {
            text = error.message();
        }
        EXPECT_EQ(text, QString::fromUtf8(testCase.text));
    }
    // Only a manifest whose parts add up can pass the count and part rules, so the sum rule guards
    // what those rules let through; exact integers stay as they are.
    EXPECT_EQ(viewer_cloud_revision_download::exactInt(ordered_json(41943040.0)), 41943040);
    // A fraction is refused and not rounded, unlike the float above, whose value is a whole
    // number.
    EXPECT_EQ(viewer_cloud_revision_download::exactInt(ordered_json(41943040.5)), std::nullopt);
    EXPECT_EQ(viewer_cloud_revision_download::exactInt(ordered_json(nullptr)), std::nullopt);
}

// Downloads one object three times: into an empty cache, from a good cached copy and over a
// damaged one. The request count goes 1, 1, 2.
TEST_F(RevisionDownloadTest, AVerifiedCacheHitSendsNothingAndStaleContentIsFetchedAgain)
{
    ViewerCloudService &cloud = start();
    const QByteArray bytes = patterned(300 * 1024 + 3);
    const QString path = userId + QStringLiteral("/project/single.zorvel");
    server->putObject(path, bytes);
    const ViewerCloudBackup revision = revisionOf(userId, path, bytes);

    const QString file = awaitBlocking(cloud.downloadBackup(revision));
    // The cached file is named after the digest of its contents, so equal contents share one name
    // whatever their storage path was.
    EXPECT_EQ(file, accountFolder() + QLatin1Char('/') + revision.sha256 + QStringLiteral(".zorvel"));
    QFile read(file);
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    EXPECT_EQ(read.readAll(), bytes);
    read.close();
    EXPECT_EQ(storageRequests(), 1);

    // The same path comes back and the count stays at one, so this answer came from the disk.
    EXPECT_EQ(awaitBlocking(cloud.downloadBackup(revision)), file);
    EXPECT_EQ(storageRequests(), 1);

    // Same length, other content: deleted and fetched again.
    QFile damage(file);
    ASSERT_TRUE(damage.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The length stays at 307203 bytes while another seed changes the contents, so a check of the
    // length alone would accept the damaged file.
    damage.write(patterned(bytes.size(), 5));
    damage.close();
    EXPECT_EQ(awaitBlocking(cloud.downloadBackup(revision)), file);
    EXPECT_EQ(storageRequests(), 2);
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    EXPECT_EQ(read.readAll(), bytes);
    // The fresh copy took the place of the damaged one, with no partial file beside it.
    EXPECT_EQ(cacheEntries(), QStringList { revision.sha256 + QStringLiteral(".zorvel") });
}

TEST_F(RevisionDownloadTest, ProgressRunsInOrderUpToTheLengthForTheDownloadAndForTheCheckOfTheCachedCopy)
{
    // The server holds back the rest of each first object until progress short of the end is heard, so a
    // download that reports only at its end stalls into the gap limit.
    ViewerCloudService &cloud = start(20s);
    const QByteArray bytes = patterned(600 * 1024 + 3);
    const QString path = userId + QStringLiteral("/project/progress.zorvel");
    server->putObject(path, bytes);
    // Objects above 1 MiB are written on their download's writer thread; progress is heard here all the same.
    const QByteArray large = patterned(3 * 1024 * 1024 + 5, 5);
    const QString largePath = userId + QStringLiteral("/project/progress-large.zorvel");
    server->putObject(largePath, large);
    // Pairs small and large objects with both ways of storing them. The large parts are 1.5 MiB,
    // so they too are above the 1 MiB mentioned above, and 4 MiB and 7 bytes make three of them.
    const struct
    {
        const char *name;
        ViewerCloudBackup revision;
        QString firstObject;
    } cases[] = {
        { "one object", revisionOf(userId, path, bytes), path },
        { "in parts", putMultipart(QStringLiteral("progress-parts"), patterned(250 * 1024 + 11, 3), 100 * 1024),
            userId + QStringLiteral("/project/progress-parts/part-0000.bin") },
        { "one large object", revisionOf(userId, largePath, large), largePath },
        { "in large parts",
            putMultipart(QStringLiteral("progress-large-parts"), patterned(4 * 1024 * 1024 + 7, 7), 1536 * 1024),
            userId + QStringLiteral("/project/progress-large-parts/part-0000.bin") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 total = c.revision.byteLength;
        // The server sends 64 KiB of the first object and then waits. Only the progress callback
        // below lets it go on, and for that it needs a report between zero and the full length.
        server->addFault(kBucketRoute + c.firstObject, DevCloudFault::of(DevCloudFault::Kind::holdAfter, 64 * 1024));
        // First the download, then the check of the copy it left in the cache.
        for (const bool cached : { false, true }) {
            SCOPED_TRACE(cached);
            const int requestsBefore = storageRequests();
            std::vector<std::pair<qint64, qint64>> heard;
            bool heardElsewhere = false;
            // Collects the reports and also notes the thread they arrive on. The captured locals
            // may be used by reference because awaitBlocking() returns only after the download has
            // ended.
            awaitBlocking(cloud.downloadBackup(c.revision, [&](qint64 done, qint64 of) {
                heard.emplace_back(done, of);
                heardElsewhere = heardElsewhere || QThread::currentThread() != QCoreApplication::instance()->thread();
                if (done > 0 && done < of)
                    server->releaseHeldAnswers();
            }));
            EXPECT_FALSE(heardElsewhere) << "progress heard off the application's thread";
            // Compares two truths: the check of a cached copy must send no request, and the
            // download must send at least one.
            EXPECT_EQ(storageRequests() == requestsBefore, cached);
            // A download reports at least once on the way and once at the end. For a cached copy
            // the final report alone is enough.
            ASSERT_GE(heard.size(), cached ? 1u : 2u);
            for (std::size_t i = 0; i < heard.size(); ++i) {
                EXPECT_EQ(heard[i].second, total);
                EXPECT_GE(heard[i].first, 0);
                // Repeated values are allowed, but progress must not go backwards, also when parts
                // arrive side by side.
                if (i > 0) {
                    EXPECT_GE(heard[i].first, heard[i - 1].first) << i;
                }
            }
            EXPECT_EQ(heard.back().first, total);
            // The download reports as its bytes arrive (the check of a small copy may end first).
            if (!cached) {
                EXPECT_TRUE(std::any_of(heard.cbegin(), heard.cend(),
                    [&](const auto &each) { return each.first > 0 && each.first < total; }))
                    << "some progress before the end";
            }
        }
    }
}

// The parts hold 102400, 102400 and 51211 bytes. The first is held up while the others can finish,
// so writing the parts in order of arrival would give a file with the right length and the wrong
// bytes.
TEST_F(RevisionDownloadTest, PartsAreAppendedInOrderWhenTheFirstArrivesLast)
{
    ViewerCloudService &cloud = start();
    const QByteArray bytes = patterned(250 * 1024 + 11);
    const ViewerCloudBackup revision = putMultipart(QStringLiteral("three"), bytes, 100 * 1024);
    DevCloudFault late = DevCloudFault::of(Kind::delay);
    // Longer than the 200 ms gap limit but well below the 2 s limits set in start(), and the
    // download still has to succeed.
    late.delayMs = 400;
    server->addFault(kBucketRoute + userId + QStringLiteral("/project/three/part-0000.bin"), late);

    const QString file = awaitBlocking(cloud.downloadBackup(revision));
    QFile read(file);
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    EXPECT_EQ(read.readAll(), bytes);
    EXPECT_EQ(cacheEntries(), QStringList { revision.sha256 + QStringLiteral(".zorvel") });
    const QList<DevCloudRequest> sent = server->requestsTo(kStoragePrefix);
    // One manifest and three parts. The manifest has to come first, since the parts are known only
    // from it.
    ASSERT_EQ(sent.size(), 4);
    EXPECT_TRUE(sent[0].path.endsWith(QStringLiteral("/manifest.json")));
}

// Every failed download leaves neither a partial file nor a parts folder, and keeps its failure.
TEST_F(RevisionDownloadTest, FailedDownloadsLeaveNoPartialFileOrPartsFolder)
{
    // One way for a download to fail: how the revision is stored, which of its objects misbehaves
    // and how, and the kind and text the caller must get.
    struct Case
    {
        const char *name;
        bool multipart;
        QString faultedObject; // below the revision's folder
        DevCloudFault fault;
        const char *kind;
        const char *text;
    };
    // forever() keeps the fault in place, so a repeated request for the same object would meet it
    // again. The expected outcome is the 302 itself, so the redirect must not be followed.
    DevCloudFault redirect = DevCloudFault::of(Kind::redirect).forever();
    redirect.location = "http://127.0.0.1:1/elsewhere";
    // Two of the replaced bodies have exactly the expected size, 100 KiB for a part and 200 KiB
    // for a single object, so only their contents can give them away. The body of 100 bytes is
    // caught by the length check, which has a text of its own.
    const std::vector<Case> cases {
        { "redirect of a part", true, QStringLiteral("part-0001.bin"), redirect, "http 302",
            "Cloud package download failed (302)." },
        { "stall in a part", true, QStringLiteral("part-0001.bin"), DevCloudFault::of(Kind::stallAfter, 10).forever(),
            "timeout", "The cloud storage did not send more of the object in time." },
        { "other bytes in a part", true, QStringLiteral("part-0000.bin"),
            DevCloudFault::of(Kind::bodyOfSize, 100 * 1024).forever(), "format",
            "Del varnostne kopije je poškodovan ali nepopoln." },
        { "manifest not JSON", true, QStringLiteral("manifest.json"), DevCloudFault::replyWith(200, "manifest"),
            "format", "Manifest varnostne kopije ni veljaven." },
        { "manifest of another format", true, QStringLiteral("manifest.json"),
            DevCloudFault::replyWith(200, R"({"format":"zorvel-cloud-multipart-v0"})"), "format",
            "Manifest varnostne kopije uporablja neznan zapis." },
        { "short single object", false, QStringLiteral("object.zorvel"), DevCloudFault::of(Kind::bodyOfSize, 100),
            "format", "Dolžina ali SHA-256 prenesene kopije se ne ujema." },
        { "other bytes in a single object", false, QStringLiteral("object.zorvel"),
            DevCloudFault::of(Kind::bodyOfSize, 200 * 1024), "format",
            "Prenesena Zorvel datoteka ni prestala preverjanja." },
    };
    // One service and one cache folder serve all the cases, so something left behind by one would
    // also show up in the next.
    ViewerCloudService &cloud = start();
    int made = 0;
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Nine extra bytes give a multipart revision a third, very short part. The counter is also
        // the seed, so each case has its own contents and digest and can't meet the cached file of
        // another.
        const QByteArray bytes = patterned(200 * 1024 + (testCase.multipart ? 9 : 0), ++made);
        const QString name = QStringLiteral("r%1").arg(made);
        ViewerCloudBackup revision;
        if (testCase.multipart) {
            revision = putMultipart(name, bytes, 100 * 1024);
        } else {
            const QString path = userId + QStringLiteral("/project/") + name + QStringLiteral("/object.zorvel");
            server->putObject(path, bytes);
            revision = revisionOf(userId, path, bytes);
        }
        server->addFault(
            kBucketRoute + userId + QStringLiteral("/project/") + name + QLatin1Char('/') + testCase.faultedObject,
            testCase.fault);
        const Outcome outcome = outcomeOf(cloud.downloadBackup(revision));
        EXPECT_EQ(outcome.kind, QString::fromUtf8(testCase.kind));
        EXPECT_EQ(outcome.text, QString::fromUtf8(testCase.text));
        // The failure text may end up in front of a user or in a log, so it must not carry the
        // access token.
        EXPECT_FALSE(outcome.text.contains(cloud.transport().accessToken()));
        EXPECT_EQ(cacheEntries(), QStringList());
    }
}

// The revision names an owner other than the signed-in user. The refusal must come first, before a
// request is sent and before the account's cache folder is made.
TEST_F(RevisionDownloadTest, AnotherOwnersRevisionIsRefusedBeforeAnyRequest)
{
    ViewerCloudService &cloud = start();
    const QByteArray bytes = patterned(1000);
    const Outcome outcome = outcomeOf(cloud.downloadBackup(
        revisionOf(QStringLiteral("99999999-2222-4333-8444-555555555555"), QStringLiteral("x/y.zorvel"), bytes)));
    EXPECT_EQ(outcome.kind, QStringLiteral("format"));
    EXPECT_EQ(outcome.text, QStringLiteral("Izbrana kopija ne pripada prijavljenemu računu."));
    EXPECT_EQ(storageRequests(), 0);
    EXPECT_FALSE(QFileInfo::exists(accountFolder()));
}

// A second call for a revision that is already being downloaded must join the first one instead of
// starting again.
TEST_F(RevisionDownloadTest, OverlappingDownloadsOfOneRevisionShareTheirRequests)
{
    ViewerCloudService &cloud = start();
    const QByteArray bytes = patterned(250 * 1024);
    const ViewerCloudBackup revision = putMultipart(QStringLiteral("shared"), bytes, 100 * 1024);
    // A QCoro task runs as soon as it is called, up to its first suspension. Both calls are
    // therefore under way before either is awaited, and still count as one download.
    QCoro::Task<QString> first = cloud.downloadBackup(revision);
    QCoro::Task<QString> second = cloud.downloadBackup(revision);
    EXPECT_EQ(cloud.revisionDownloads().downloadsInFlight(), 1);
    const QString a = awaitBlocking(std::move(first));
    const QString b = awaitBlocking(std::move(second));
    EXPECT_EQ(a, b);
    // 250 KiB in parts of 100 KiB make three parts, and the manifest is the fourth request. Two
    // separate downloads could have sent eight.
    EXPECT_EQ(storageRequests(), 4);
    // The shared entry must go once the download has ended, or later calls would join something
    // already finished.
    EXPECT_EQ(cloud.revisionDownloads().downloadsInFlight(), 0);
}

// 450 KiB make five parts, so a second batch is still due when the account changes. It must not be
// asked for.
TEST_F(RevisionDownloadTest, AnAccountChangeSeenMidDownloadStopsItAndRemovesThePartsFolder)
{
    ViewerCloudService &cloud = start();
    const QByteArray bytes = patterned(450 * 1024);
    const ViewerCloudBackup revision = putMultipart(QStringLiteral("team"), bytes, 100 * 1024);
    QTemporaryDir target;
    const QString file = target.path() + QStringLiteral("/shared.zorvel");
    // The account changes once the first batch of three parts has been asked for.
    const auto requireCurrent = [this] {
        // The manifest and the first three parts make four requests. Counting in the server's log
        // ties the change to that point without relying on time.
        if (storageRequests() >= 4)
            throw ViewerTeamException(ViewerTeamFailure::accountChanged);
    };
    // Calls the multipart step directly, with its own target file and its own account check, so
    // what this step cleans up can be seen apart from downloadBackup().
    const Outcome outcome = outcomeOf(cloud._downloadMultipart(revision, file, requireCurrent));
    EXPECT_EQ(outcome.kind, QStringLiteral("team"));
    EXPECT_EQ(storageRequests(), 4);
    // The parts folder is gone, but the target stays. A caller of this step has to deal with the
    // unfinished file itself, whereas downloadBackup() leaves none after a failure.
    EXPECT_EQ(QDir(target.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("shared.zorvel") });
}

// Names of temporary files carry the id of the process that made them. A download uses it to tell
// leftovers of ended processes from files that may still be in use.
TEST_F(RevisionDownloadTest, LeftoversOfEndedProcessesAreDeletedAndLiveOnesKept)
{
    ViewerCloudService &cloud = start();
    const QByteArray bytes = patterned(5000);
    const QString path = userId + QStringLiteral("/project/left.zorvel");
    server->putObject(path, bytes);
    const ViewerCloudBackup revision = revisionOf(userId, path, bytes);
    // The folder has to be made by hand, because the leftovers must be in it before the first
    // download.
    ASSERT_TRUE(QDir().mkpath(accountFolder()));
    // Process id 2^22 + 1 lies above Linux's largest and never runs.
    const QString dead = QStringLiteral("4194305");
    const QString live = QString::number(QCoreApplication::applicationPid());
    // The digest comes first, then the marker, the process id and a suffix; a parts folder starts
    // with its marker and has the digest after it.
    const QString partialDead = revision.sha256 + QStringLiteral(".zorvel.partial.") + dead + QStringLiteral(".ab");
    const QString partialLive = revision.sha256 + QStringLiteral(".zorvel.partial.") + live + QStringLiteral(".cd");
    const QString partsDead
        = QStringLiteral(".zorvel-parts-") + revision.sha256 + QLatin1Char('.') + dead + QStringLiteral(".XYZ123");
    for (const QString &name : { partialDead, partialLive }) {
        QFile file(accountFolder() + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The inner folder makes sure that the old parts folder is deleted with everything in it;
    // removing only an empty folder would fail.
    ASSERT_TRUE(QDir().mkpath(accountFolder() + QLatin1Char('/') + partsDead + QStringLiteral("/inner")));

    awaitBlocking(cloud.downloadBackup(revision));
    // The partial file of the running process stays even though this download succeeded. The list
    // is sorted by name, which puts the shorter name first.
    EXPECT_EQ(cacheEntries(), (QStringList { revision.sha256 + QStringLiteral(".zorvel"), partialLive }));
}

// The manifest texts a download can meet, each through a real download of a served manifest. (The
// sum rule cannot be reached once the count and part rules hold.)
TEST_F(RevisionDownloadTest, ABrokenManifestEndsARealDownloadWithItsTextAndNoLeftovers)
{
    // One running service takes all the broken manifests in turn, so a refusal must not spoil the
    // next download.
    ViewerCloudService &cloud = start();
    const QByteArray bytes = patterned(2500, 2);
    struct Case
    {
        const char *name;
        std::function<QByteArray(const ordered_json &)> manifest;
        const char *text;
    };
    // Takes the valid manifest as an argument instead of capturing it, because the part paths
    // contain a folder that is different for each case.
    const auto edited = [](std::function<void(ordered_json &)> edit) {
        return [edit](const ordered_json &good) {
            ordered_json copy = good;
            edit(copy);
            return QByteArray::fromStdString(copy.dump());
        };
    };
    const std::vector<Case> cases {
        { "empty", [](const ordered_json &) { return QByteArray(); },
            "Manifest varnostne kopije ima neveljavno velikost." },
        { "malformed UTF-8", [](const ordered_json &) { return QByteArray("{\"format\":\"\xc3\x28\"}"); },
            "Manifest varnostne kopije ni veljaven." },
        { "not JSON", [](const ordered_json &) { return QByteArray("{\"format\":"); },
            "Manifest varnostne kopije ni veljaven." },
        { "other format", edited([](ordered_json &m) { m["format"] = "zorvel-cloud-multipart-v2"; }),
            "Manifest varnostne kopije uporablja neznan zapis." },
        { "other length", edited([](ordered_json &m) { m["byteLength"] = 2501; }),
            "Manifest se ne ujema z varnostno kopijo." },
        { "two parts for three", edited([](ordered_json &m) { m["parts"].erase(2); }),
            "Manifest nima pričakovanega števila delov." },
        { "last part a byte too long", edited([](ordered_json &m) { m["parts"][2]["byteLength"] = 501; }),
            "Manifest vsebuje neveljaven opis dela." },
    };
    int made = 0;
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const QString folder = userId + QStringLiteral("/project/m%1").arg(++made);
        const ViewerCloudBackup revision = revisionOf(userId, folder + QStringLiteral("/manifest.json"), bytes);
        // Only the manifest is stored. Its parts do not exist on the server, so a download that
        // went on past the broken manifest would end with another failure.
        server->putObject(revision.storagePath, testCase.manifest(manifestOf(folder, bytes, 1000)));
        // Empties the log after the upload, so the count below covers this case alone.
        server->clearLog();
        const Outcome outcome = outcomeOf(cloud.downloadBackup(revision));
        EXPECT_EQ(outcome.kind, QStringLiteral("format"));
        EXPECT_EQ(outcome.text, QString::fromUtf8(testCase.text));
        // Only the manifest was asked for.
        EXPECT_EQ(storageRequests(), 1);
        EXPECT_EQ(cacheEntries(), QStringList());
    }
}

// Object downloads that the test releases one by one; each call records what the disk held then.
struct HeldDownloads
{
    struct Call
    {
        QString path;
        // Size of the target when the call began, or 0 if the file did not exist yet. It tells how
        // much had been written before the part was asked for.
        qint64 targetLength = 0;
        int partFiles = 0;
    };
    std::map<QString, QByteArray> objects;
    // A path without a gate is answered at once, which is how the manifest gets through.
    std::map<QString, std::shared_ptr<QPromise<void>>> gates;
    std::vector<Call> calls;
    QString target;
    int inFlight = 0;
    int mostInFlight = 0;

    // Part files in the parts folder beside the target.
    int partFiles() const
    {
        const QDir folder = QFileInfo(target).absoluteDir();
        int count = 0;
        for (const QString &parts : folder.entryList({ QStringLiteral(".zorvel-parts-*") }, QDir::Dirs | QDir::Hidden))
            count += int(QDir(folder.filePath(parts)).entryList(QDir::Files).size());
        return count;
    }

    // Must be called before the download of `path` begins, because heldDownload() looks for a gate
    // only once, at its start.
    void hold(const QString &path)
    {
        auto gate = std::make_shared<QPromise<void>>();
        gate->start();
        gates[path] = gate;
    }
    // Works once for a path given to hold(); for another path at() throws. The waiting download
    // goes on only when the event loop runs, so the test has to wait before it looks at the
    // result.
    void release(const QString &path) { gates.at(path)->finish(); }
    bool started(const QString &path) const
    {
        return std::any_of(calls.begin(), calls.end(), [&](const Call &call) { return call.path == path; });
    }
};

// Takes the place of a real object download. The state and the path are taken by value, so they
// stay valid while the coroutine is suspended; the sink is only pointed to and has to outlive the
// task.
QCoro::Task<ViewerCloudDownloadResult> heldDownload(
    std::shared_ptr<HeldDownloads> state, QString path, qint64 limit, QIODevice *sink)
{
    // Recorded before the first suspension, so the order of `calls` is the order in which the
    // downloads were asked for.
    state->calls.push_back({ path, QFileInfo(state->target).size(), state->partFiles() });
    // The counter is raised first and then compared, so the peak includes this call.
    state->mostInFlight = std::max(state->mostInFlight, ++state->inFlight);
    if (const auto gate = state->gates.find(path); gate != state->gates.end()) {
        QFuture<void> released = gate->second->future();
        co_await released;
    }
    // There is no suspension from here to the end, so when the test sees the lower count from the
    // event loop, this part has already been written to its sink.
    --state->inFlight;
    const QByteArray bytes = state->objects.at(path).left(limit);
    sink->write(bytes);
    // Length and digest describe the bytes really written, after the cut to `limit`.
    co_return ViewerCloudDownloadResult { bytes.size(), Sha256Digest::ofBytes(bytes) };
}

// Seven parts in batches of three, each written straight into its range of the target: the next
// batch is asked for once the one before it has arrived, parts land in place in whatever order they
// arrive, no part file is ever made, and never more than three downloads run.
TEST(RevisionAssemblyTest, TheNextBatchDownloadsWhileTheFinishedOneIsAppendedInOrder)
{
    // The target's folder is otherwise empty, so the listing at the end shows everything the
    // download left.
    QTemporaryDir folder;
    // 6500 bytes in chunks of 1000 make six full parts and one of 500. The batches are parts 0 to
    // 2, 3 to 5, and 6 alone.
    const QByteArray bytes = patterned(6500, 3);
    const QString revisionFolder = QStringLiteral("u/project/r");
    const ViewerCloudBackup revision
        = revisionOf(QStringLiteral("u"), revisionFolder + QStringLiteral("/manifest.json"), bytes);
    auto state = std::make_shared<HeldDownloads>();
    state->target = folder.filePath(QStringLiteral("assembled.zorvel"));
    state->objects[revision.storagePath] = QByteArray::fromStdString(manifestOf(revisionFolder, bytes, 1000).dump());
    const auto part = [&](int index) {
        return revisionFolder + QStringLiteral("/part-%1.bin").arg(index, 4, 10, QLatin1Char('0'));
    };
    // All seven parts are held from the start, so none arrives before the test releases it. mid()
    // cuts the last one to 500 bytes.
    for (int index = 0; index < 7; ++index) {
        state->objects[part(index)] = bytes.mid(index * 1000, 1000);
        state->hold(part(index));
    }
    // The lambda holds its own reference to the shared state and hands the sink on by address,
    // since heldDownload() expects a pointer.
    ViewerCloudRevisionDownloads downloads([state](QString path, qint64 limit, QIODevice &sink) {
        return heldDownload(state, std::move(path), limit, &sink);
    });

    // The manifest has no gate, so the task gets as far as the first batch without help and then
    // waits for its parts.
    QCoro::Task<> assembling = downloads.downloadMultipart(revision, state->target);
    ASSERT_TRUE(waitUntil([&] { return state->started(part(2)); }));
    // The first part arrives last.
    state->release(part(2));
    state->release(part(1));
    // One download left in flight means that parts 1 and 2 have been written and only part 0 is
    // open.
    ASSERT_TRUE(waitUntil([&] { return state->inFlight == 1; }));
    EXPECT_FALSE(state->started(part(3)));
    // Reads through a second file handle, so it sees what has reached the file and not what a
    // writer still buffers. If the file can't be opened, the placeholder text makes the comparison
    // fail visibly.
    const auto targetBytes = [&] {
        QFile file(state->target);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable");
    };
    // Parts 1 and 2 are in place; part 0's range is still a hole.
    EXPECT_EQ(targetBytes(), QByteArray(1000, '\0') + bytes.mid(1000, 2000));
    state->release(part(0));
    // Once part 5 has been asked for, the whole second batch is under way and the first must be
    // complete on disk.
    ASSERT_TRUE(waitUntil([&] { return state->started(part(5)); }));
    EXPECT_EQ(targetBytes(), bytes.left(3000));
    state->release(part(4));
    state->release(part(5));
    // Part 3 is held: the parts after it are written all the same, and the next batch waits.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(state->target).size() == 6000 && state->inFlight == 1; }));
    // The file is already 6000 bytes long because parts 4 and 5 lie behind the hole. Its length
    // alone therefore says nothing about whether a batch is complete.
    EXPECT_EQ(targetBytes(), bytes.left(3000) + QByteArray(1000, '\0') + bytes.mid(4000, 2000));
    EXPECT_FALSE(state->started(part(6)));
    state->release(part(3));
    ASSERT_TRUE(waitUntil([&] { return state->started(part(6)); }));
    state->release(part(6));
    // Waits for the end of the task and would bring out a failure that happened inside it.
    awaitBlocking(std::move(assembling));

    QFile assembled(state->target);
    ASSERT_TRUE(assembled.open(QIODevice::ReadOnly));
    EXPECT_EQ(assembled.readAll(), bytes);
    // One call for the manifest and seven for the parts; no part was fetched twice.
    ASSERT_EQ(state->calls.size(), 8u);
    EXPECT_EQ(state->calls[0].path, revision.storagePath);
    // The whole-number division gives the batch: parts 0 to 2 expect a target of 0 bytes, parts 3
    // to 5 one of 3000, and part 6 one of 6000.
    for (int index = 0; index < 7; ++index) {
        SCOPED_TRACE(index);
        // The manifest is at position 0, so the parts are shifted by one.
        const HeldDownloads::Call &call = state->calls[std::size_t(index) + 1];
        EXPECT_EQ(call.path, part(index));
        // A batch is asked for once every part before it has arrived.
        EXPECT_EQ(call.targetLength, (index / 3) * 3000);
        // The parts go straight into the target.
        EXPECT_EQ(call.partFiles, 0);
    }
    // Exactly three: more would break the limit, and fewer would mean that the parts of a batch
    // were fetched one after another.
    EXPECT_EQ(state->mostInFlight, 3);
    EXPECT_EQ(state->partFiles(), 0);
    // Hidden entries are listed as well, so a parts folder left beside the target would be seen
    // even if it were empty.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("assembled.zorvel") });
}

} // namespace
