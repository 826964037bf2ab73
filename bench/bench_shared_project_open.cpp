// Opening shared projects against the loopback back end in this process: a 200 MB revision stored
// in parts and a 40 MB one stored as one object, each against a fresh downloadBackup of the same
// revision by its owner followed by _isVerifiedFile of that file (the opening hashes its copy again
// as well), in the same run; the memory above idle while opening. Then an `observe` of the team
// notifications that changes nothing over 1,000 shared projects (100 archived photos each) against
// parsing the same list's JSON with nlohmann alone, with the longest stall of the event loop.
//
//   build/bench/bench_shared_project_open

#include "bench/process_memory.h"
#include "bench/ratio_reporter.h"
#include "bench/ui_stall.h"
#include "cloud/viewer_cloud_configuration.h"
#include "cloud/viewer_cloud_endpoint_policy.h"
#include "cloud/viewer_cloud_service.h"
#include "devcloud/dev_cloud_server.h"
#include "src/teams/viewer_cloud_teams.h"
#include "src/teams/viewer_team_notifications.h"
#include "tests/support/await_blocking.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>

using nlohmann::ordered_json;

namespace {

constexpr qint64 kMiB = 1024 * 1024;
// 200,000,000 bytes is about 4.8 chunks of kChunk (41,943,040 bytes), so this revision has to be
// split, while the 40,000,000 bytes of kWholeBytes stay below one chunk. Changing any of the three
// can move a revision to the other kind of storage, which main() checks before measuring.
constexpr qint64 kPartsBytes = 200000000;
constexpr qint64 kWholeBytes = 40000000;
constexpr qint64 kChunk = 40 * kMiB;
constexpr int kNoticeProjects = 1000;
constexpr int kArchivedPerProject = 100;
const QString kPassword = QStringLiteral("skrito-geslo-42");

// One revision seen from both accounts. share() fills the pair and stops the program unless both
// sides carry the same non-empty backup id, so the two benchmarks of a pair move the same data.
struct Opened
{
    ViewerCloudBackup revision; // as the owner reads it
    ViewerTeamSharedProject shared; // as the member reads it
};

// g_work and g_server point at locals of main(), so they hold only while main() runs. The
// benchmark functions take nothing but a State, which is why their inputs live in globals that
// main() fills before the run.
QTemporaryDir *g_work = nullptr;
DevCloudServer *g_server = nullptr;
std::shared_ptr<ViewerCloudService> g_owner;
std::shared_ptr<ViewerCloudService> g_member;
QPointer<ViewerCloudTeams> g_teams;
Opened g_parts;
Opened g_whole;
std::unique_ptr<ViewerTeamNotificationStore> g_notices;
QList<ViewerTeamSharedProject> g_noticeProjects;
std::string g_noticeJson;
// The maximum over every iteration of BM_ObserveUnchanged; it stays 0 when a filter leaves that
// benchmark out.
double g_observeStallMs = 0;

// The fixed seed gives the same bytes on each run. The file is flushed and closed when `out` goes
// out of scope, before the caller can read it.
QString writeRandomFile(const QString &name, qint64 length, quint32 seed)
{
    const QString path = g_work->filePath(name);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        qFatal("Cannot write the package.");
    QRandomGenerator random(seed);
    QByteArray chunk(kMiB, Qt::Uninitialized);
    for (qint64 written = 0; written < length; written += chunk.size()) {
        // kMiB is a multiple of 4, so filling whole 32-bit words covers the uninitialized buffer
        // completely.
        random.fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
        // The last piece is cut to the exact length: for 40,000,000 bytes, 38 full chunks make
        // 39,845,888 and the 39th writes the remaining 154,112.
        out.write(chunk.constData(), qMin<qint64>(chunk.size(), length - written));
    }
    return path;
}

std::shared_ptr<ViewerCloudService> signedIn(const QString &email, const QString &folder)
{
    ViewerCloudProjectSettings settings;
    settings.projectUrl = g_server->baseUrl();
    settings.anonKey = g_server->anonKey();
    settings.endpointPolicy = ViewerCloudEndpointPolicy::withLoopback();
    // The cast gives null when initialize() yields another kind of service, and the check below
    // ends the program then.
    auto cloud = std::dynamic_pointer_cast<ViewerCloudService>(
        awaitBlocking(ViewerCloudConfiguration::initialize(true, folder + QStringLiteral("/data"), settings)));
    if (!cloud || !awaitBlocking(cloud->signIn(email, kPassword)))
        qFatal("Cannot sign in.");
    const QString cache = folder + QStringLiteral("/cache");
    // The path is captured by value because the provider outlives this function's local.
    cloud->setCacheDirectoryProvider([cache] { return cache; });
    QEventLoop loop;
    QTimer poll;
    // A completed signIn() is not taken as enough: the account must also report itself verified,
    // so the event loop runs and asks every 5 ms.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (cloud->account() && cloud->account()->isVerified())
            loop.quit();
    });
    poll.start(5);
    // Ends the wait after 30 seconds at the latest. Both ways out quit the same loop, so the state
    // is tested again afterwards to tell them apart. With the loop as context object, a timer
    // still pending on return is dropped with it.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    if (!cloud->account() || !cloud->account()->isVerified())
        qFatal("The session was never verified.");
    return cloud;
}

// The largest resident size above `idle`, sampled every 5 ms while `run` runs, in MiB.
template <typename Run> double peakAboveIdle(Run run)
{
    // The peak starts at the idle figure, so the result is never negative, even if the process
    // shrinks during the run.
    const qint64 idle = bench_support::statusKilobytes("VmRSS:");
    qint64 peak = idle;
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout,
        [&peak] { peak = std::max(peak, bench_support::statusKilobytes("VmRSS:")); });
    // The timer can tick only while `run` lets this thread's event loop turn; a stretch that
    // blocks the thread is not sampled.
    sample.start(5);
    run();
    sample.stop();
    // Catches growth since the last tick, and covers a run too short for any tick. The figures are
    // in kilobytes, so a rise of 20,480 returns 20.0.
    peak = std::max(peak, bench_support::statusKilobytes("VmRSS:"));
    return double(peak - idle) / 1024.0;
}

void ownerDownload(benchmark::State &state, const Opened &opened)
{
    const QString cache = g_owner->cacheDirectory();
    for (auto _ : state) {
        state.PauseTiming();
        // Emptied with the clock stopped, so that each iteration downloads the revision again
        // instead of finding the previous copy.
        QDir(cache).removeRecursively();
        state.ResumeTiming();
        const QString file = awaitBlocking(g_owner->downloadBackup(opened.revision));
        // The check is inside the timed part on purpose: it is the counterpart of the hashing that
        // an opening does.
        if (!awaitBlocking(g_owner->_isVerifiedFile(file, opened.revision)))
            qFatal("The owner's copy does not verify.");
    }
    // Adds a throughput figure: three iterations of the 200 MB revision count as 600 MB.
    state.SetBytesProcessed(state.iterations() * opened.revision.byteLength);
}

void memberOpen(benchmark::State &state, const Opened &opened)
{
    for (auto _ : state) {
        const std::shared_ptr<ViewerTeamOpenedProject> project = awaitBlocking(g_teams->openSharedProject(opened.shared));
        state.PauseTiming();
        // Each project is closed before the next is opened, so two are never open at once, and the
        // closing is kept out of the time.
        awaitBlocking(project->dispose());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * opened.revision.byteLength);
}

void BM_OwnerDownloadParts(benchmark::State &state) { ownerDownload(state, g_parts); }
void BM_MemberOpenParts(benchmark::State &state) { memberOpen(state, g_parts); }
void BM_OwnerDownloadWhole(benchmark::State &state) { ownerDownload(state, g_whole); }
void BM_MemberOpenWhole(benchmark::State &state) { memberOpen(state, g_whole); }

void BM_ParseNoticeList(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ordered_json::parse(g_noticeJson));
}

void BM_ObserveUnchanged(benchmark::State &state)
{
    for (auto _ : state) {
        // A new heartbeat for each iteration keeps the gaps between iterations out of the stall
        // figure.
        bench_support::Heartbeat heartbeat;
        heartbeat.start();
        // prepareNotices() has already observed this same list under the same account name, which
        // is what makes every observation here an unchanged one. Another account name or list
        // would measure something else.
        const ViewerTeamProjectNotifications result
            = awaitBlocking(g_notices->observe(QStringLiteral("bench-account"), g_noticeProjects));
        g_observeStallMs = std::max(g_observeStallMs, heartbeat.stop());
        benchmark::DoNotOptimize(result.count());
    }
}

// The fixed iteration count and UseRealTime become part of the reported name, which main()
// rebuilds to look up the ratios; change a count here and there together. Real time also counts
// the waiting for the back end, which CPU time would miss.
BENCHMARK(BM_OwnerDownloadParts)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemberOpenParts)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OwnerDownloadWhole)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemberOpenWhole)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParseNoticeList)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ObserveUnchanged)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// Values in memory, for the notification store.
class BenchNoticeValues : public ViewerSecureKeyValueStore
{
public:
    // A key never written reads as nullopt, which keeps it apart from a stored empty string.
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        const auto found = m_values.constFind(key);
        co_return found == m_values.cend() ? std::nullopt : std::optional<QString>(*found);
    }
    QCoro::Task<> write(QString key, QString value) override
    {
        m_values.insert(key, value);
        co_return;
    }
    QCoro::Task<> remove(QString key) override
    {
        m_values.remove(key);
        co_return;
    }

private:
    QHash<QString, QString> m_values;
};

// Builds the list once as JSON and uses it twice: dumped to text for BM_ParseNoticeList and
// decoded into projects for BM_ObserveUnchanged, so both work on the same data.
void prepareNotices(const QString &ownerId)
{
    ordered_json list = ordered_json::array();
    const std::string owner = ownerId.toStdString();
    // Has the length of a SHA-256 in hex but is the digest of nothing; no package stands behind
    // these entries.
    const std::string sha(64, 'a');
    for (int i = 0; i < kNoticeProjects; ++i) {
        const std::string projectId = "projekt-" + std::to_string(i);
        char backupId[40];
        // The prefix has 24 characters and the number 12 digits, so an id takes 36 plus the
        // terminating zero and fits the 40 bytes. Project 7 ends in 000000000007.
        std::snprintf(backupId, sizeof backupId, "aaaaaaaa-0000-4000-8000-%012d", i);
        ordered_json archived = ordered_json::array();
        for (int j = 0; j < kArchivedPerProject; ++j)
            archived.push_back("capture-" + std::to_string(i) + "-" + std::to_string(j));
        // nlohmann turns a braced list into an object when each element is a pair that starts with
        // a string; one element of another shape would make the whole list an array.
        list.push_back({ { "owner_id", owner }, { "project_id", projectId }, { "project_name", "Hiša" },
            { "team_id", "8b6f2c1e-4d3a-4f5b-9c7d-1e2f3a4b5c6d" }, { "team_name", "Ekipa" },
            { "backup",
                { { "id", backupId }, { "user_id", owner }, { "project_id", projectId }, { "project_name", "Hiša" },
                    { "storage_path", owner + "/" + projectId + "/" + sha + ".zorvel" }, { "revision_key", sha },
                    { "byte_length", 4096 }, { "sha256", sha }, { "project_updated_at", "2026-03-01T10:00:00Z" },
                    { "created_at", "2026-03-01T10:00:00Z" } } },
            { "archived_photo_ids", archived }, { "access_expires_at", nullptr } });
    }
    g_noticeJson = list.dump();
    for (const ordered_json &element : list)
        g_noticeProjects.append(ViewerTeamSharedProject::fromJson(element));
    g_notices = std::make_unique<ViewerTeamNotificationStore>(std::make_shared<BenchNoticeValues>());
    // The first observation leaves the list in the store as the known state, outside any timing.
    awaitBlocking(g_notices->observe(QStringLiteral("bench-account"), g_noticeProjects));
}

// Stores a package as the owner's project, shares it with the member through the team, then reads
// it back through both accounts. Both must be signed in, and g_teams set, before this is called.
Opened share(const QString &ownerId, const QString &memberId, const QString &teamId, const QString &projectId,
    qint64 length, quint32 seed)
{
    const QString file = writeRandomFile(projectId + QStringLiteral(".zorvel"), length, seed);
    g_server->seedRevision(ownerId, projectId, QStringLiteral("Hiša"), file, kChunk);
    QFile::remove(file);
    g_server->addTeamProject(teamId, ownerId, projectId);
    g_server->addTeamGrant(teamId, memberId, ownerId, projectId);
    Opened opened;
    for (const ViewerCloudProject &project : awaitBlocking(g_owner->listProjects())) {
        if (project.projectId == projectId)
            opened.revision = project.latest;
    }
    for (const ViewerTeamSharedProject &shared : awaitBlocking(g_teams->teamGateway().listSharedProjects())) {
        if (shared.project.projectId == projectId)
            opened.shared = shared;
    }
    // A project missing from a list leaves its default fields. The first test finds that on the
    // owner's side; the second finds it on the member's side too, as an empty id differs from the
    // owner's.
    if (opened.revision.id.isEmpty() || opened.shared.backup.id != opened.revision.id)
        qFatal("The shared revision was not found.");
    return opened;
}

} // namespace

int main(int argc, char **argv)
{
    // Declared first and so destroyed last: the directory is removed only after the server and the
    // application are gone.
    QTemporaryDir work;
    if (!work.isValid())
        return 1;
    g_work = &work;
    // Set before the application object exists, so that settings and temporary files go to the
    // work directory and not to the user's own.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(work.filePath(QStringLiteral("config"))));
    qputenv("TMPDIR", QFile::encodeName(work.path()));
    QCoreApplication app(argc, argv);

    DevCloudServer server;
    if (!server.start())
        qFatal("Cannot start the loopback back end.");
    g_server = &server;
    const QString ownerId = server.addUser(QStringLiteral("ana@example.com"), kPassword);
    const QString memberId = server.addUser(QStringLiteral("bor@example.com"), kPassword);
    const QString teamId = server.addTeam(ownerId, QStringLiteral("Ekipa Novak"));
    server.addTeamMember(teamId, memberId, QStringLiteral("member"));
    g_owner = signedIn(QStringLiteral("ana@example.com"), work.filePath(QStringLiteral("owner")));
    g_member = signedIn(QStringLiteral("bor@example.com"), work.filePath(QStringLiteral("member")));
    g_teams = new ViewerCloudTeams(*g_member);

    g_parts = share(ownerId, memberId, teamId, QStringLiteral("projekt-dele"), kPartsBytes, 200);
    g_whole = share(ownerId, memberId, teamId, QStringLiteral("projekt-celota"), kWholeBytes, 40);
    // The ratios mean something only if one revision is in parts and the other is a single object.
    if (!g_parts.revision.isMultipart() || g_whole.revision.isMultipart())
        qFatal("The revisions are not stored as intended.");
    prepareNotices(ownerId);

    benchmark::Initialize(&argc, argv);
    bench_support::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Measured after the timed runs with one more opening each, so the sampling timer does not
    // disturb the times. The inner wait gives the opened project and the outer one closes it, so
    // the samples span both.
    const double partsMemory = peakAboveIdle([] {
        awaitBlocking(awaitBlocking(g_teams->openSharedProject(g_parts.shared))->dispose());
    });
    const double wholeMemory = peakAboveIdle([] {
        awaitBlocking(awaitBlocking(g_teams->openSharedProject(g_whole.shared))->dispose());
    });

    // Gives the name under which the reporter knows a run, such as
    // BM_MemberOpenParts/iterations:3/real_time.
    const auto name = [](const char *benchmark, int iterations) {
        return std::string(benchmark) + "/iterations:" + std::to_string(iterations) + "/real_time";
    };
    const double parts = reporter.ratio(name("BM_MemberOpenParts", 3), name("BM_OwnerDownloadParts", 3));
    const double whole = reporter.ratio(name("BM_MemberOpenWhole", 5), name("BM_OwnerDownloadWhole", 5));
    const double observe = reporter.ratio(name("BM_ObserveUnchanged", 20), name("BM_ParseNoticeList", 20));
    // A missed goal does not stop the program: all figures are still printed, and the outcome is
    // returned as the exit code. The limits are repeated in the printed texts below.
    bench_support::atMost(parts, 1.3);
    bench_support::atMost(whole, 1.3);
    bench_support::atMost(observe, 1.0);
    bench_support::atMost(partsMemory, 64);
    bench_support::atMost(wholeMemory, 64);
    bench_support::atMost(g_observeStallMs, 50);
    std::printf("\nSame-run ratios (the machine is shared, so only the ratios compare):\n");
    std::printf("  open 200 MB in parts / owner's download + check:  %.2fx (goal at most 1.3x)\n", parts);
    std::printf("  open 40 MB whole / owner's download + check:      %.2fx (goal at most 1.3x)\n", whole);
    std::printf("  observe unchanged / nlohmann parse of the list:   %.2fx (goal at most 1.0x)\n", observe);
    std::printf("Memory above idle while opening: parts %.1f MiB, whole %.1f MiB (goal under 64 MiB)\n",
        partsMemory, wholeMemory);
    std::printf("Longest event-loop stall of an unchanged observe: %.1f ms (goal at most 50 ms)\n", g_observeStallMs);

    // The services are closed while the server and the application still exist, since dispose() is
    // awaited. Left to the destructors of the globals, they would go only after main() had
    // destroyed both.
    g_notices.reset();
    awaitBlocking(g_member->dispose());
    awaitBlocking(g_owner->dispose());
    g_member.reset();
    g_owner.reset();
    return bench_support::goalExitCode();
}
