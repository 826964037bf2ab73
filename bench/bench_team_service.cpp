// The team service against the devcloud program: the shared-project list of 1,000 projects (100
// archived photos each) and the administration snapshot of a team with 1,000 members, invitations
// (5 projects each), projects and grants and 100 history entries, each against the same request
// sent by a plain QNetworkAccessManager and parsed by nlohmann alone, in the same run. The calls
// also report the longest stall of the event loop, seen by a 1-ms heartbeat timer.
//
//   build/bench/bench_team_service [--devcloud=<program>]

#include "bench/ratio_reporter.h"
#include "bench/seeded_devcloud.h"
#include "cloud/viewer_cloud_service.h"
#include "src/teams/viewer_team_cloud_rpc_transport.h"
#include "tests/support/await_blocking.h"
#include "tests/support/build_paths.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

using nlohmann::ordered_json;

namespace {

constexpr int kProjects = 1000;
// 1,000 projects with 100 photos each make 100,000 archived rows in the seed, all of them
// belonging to Bor's projects.
constexpr int kArchivedPerProject = 100;
// Members of the administered team, its owner included (a reply list holds at most 1,000).
constexpr int kMembers = 1000;
constexpr int kProjectsPerInvitation = 5;
constexpr int kAuditEntries = 100;

const QString kEmail = QStringLiteral("ana@example.com");
const QString kPassword = QStringLiteral("skrito-geslo-42");
const std::string kAnaId = "3f2a6c1e-9b7d-4e21-8a5f-0c1d2e3f4a5b";
const std::string kBorId = "4f2a6c1e-9b7d-4e21-8a5f-0c1d2e3f4a5b";
const std::string kSharingTeam = "5f2a6c1e-9b7d-4e21-8a5f-0c1d2e3f4a5b";
const std::string kAdminTeam = "6f2a6c1e-9b7d-4e21-8a5f-0c1d2e3f4a5b";
const std::string kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The prefix sets a range apart and the number counts inside it: uuidOf(0x70000000, 5) gives
// 70000000-0000-4000-8000-000000000005. In this seed, 0x10000000 and 0x20000000 hold the revisions
// of the two owners and 0x70000000 the extra users, so no two of these ids meet.
std::string uuidOf(int prefix, int number)
{
    char text[40];
    std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012d", prefix, number);
    return text;
}

// Both owners use the same project ids, projekt-0 to projekt-999, so a project is identified by
// owner and id together; the id alone would fit two.
std::string projectIdOf(int number)
{
    return "projekt-" + std::to_string(number);
}

// One revision and head of each project of `ownerId`.
void addRevisions(ordered_json &revisions, ordered_json &heads, const std::string &ownerId, int ownerPrefix)
{
    for (int i = 0; i < kProjects; ++i) {
        const std::string projectId = projectIdOf(i);
        const std::string backupId = uuidOf(ownerPrefix, i);
        revisions.push_back({ { "id", backupId }, { "user_id", ownerId }, { "project_id", projectId },
            { "project_name", "Hiša " + std::to_string(i) },
            { "storage_path", ownerId + "/" + projectId + "/" + kSha + ".zorvel" }, { "revision_key", kSha },
            { "sha256", kSha }, { "byte_length", 4096 }, { "project_updated_at", "2026-03-01T10:00:00.123456Z" },
            { "created_at", "2026-03-01T10:00:00.123456Z" } });
        heads.push_back({ { "user_id", ownerId }, { "project_id", projectId }, { "backup_id", backupId },
            { "revision_key", kSha }, { "generation", 1 }, { "updated_at", "2026-03-01T10:00:00Z" },
            { "writer_device_id", "viewer-windows" } });
    }
}

// Seeds two teams with the roles swapped. In Bor's team Ana is the one listed member and gets a
// grant for each of 1,000 projects, which feeds the shared-project calls; Ana's own team has the
// members, invitations and history that the snapshot calls read.
ordered_json teamSeed()
{
    ordered_json users = ordered_json::array({ { { "id", kAnaId }, { "email", kEmail.toStdString() },
        { "password", kPassword.toStdString() } },
        { { "id", kBorId }, { "email", "bor@example.com" }, { "password", kPassword.toStdString() } } });
    // Adds clan0 to clan998, which are 999 accounts; Ana, the owner, makes the thousandth member
    // of her team.
    for (int i = 0; i < kMembers - 1; ++i) {
        users.push_back({ { "id", uuidOf(0x70000000, i) }, { "email", "clan" + std::to_string(i) + "@example.com" },
            { "password", kPassword.toStdString() } });
    }
    ordered_json revisions = ordered_json::array();
    ordered_json heads = ordered_json::array();
    addRevisions(revisions, heads, kBorId, 0x10000000);
    addRevisions(revisions, heads, kAnaId, 0x20000000);
    ordered_json archived = ordered_json::array();
    for (int i = 0; i < kProjects; ++i) {
        for (int k = 0; k < kArchivedPerProject; ++k) {
            archived.push_back({ { "user_id", kBorId }, { "project_id", projectIdOf(i) }, { "item_type", "photo" },
                { "item_id", "zajem-" + std::to_string(k) }, { "archived_at", "2026-03-01T10:00:00Z" } });
        }
    }

    ordered_json sharing = { { "id", kSharingTeam }, { "name", "Ekipa Bor" }, { "owner", "bor@example.com" },
        { "members", ordered_json::array({ { { "email", kEmail.toStdString() }, { "role", "member" } } }) },
        { "projects", ordered_json::array() }, { "grants", ordered_json::array() } };
    for (int i = 0; i < kProjects; ++i) {
        sharing["projects"].push_back({ { "owner", "bor@example.com" }, { "project_id", projectIdOf(i) } });
        sharing["grants"].push_back(
            { { "email", kEmail.toStdString() }, { "owner", "bor@example.com" }, { "project_id", projectIdOf(i) } });
    }

    ordered_json admin = { { "id", kAdminTeam }, { "name", "Ekipa Ana" }, { "owner", kEmail.toStdString() },
        { "members", ordered_json::array() }, { "projects", ordered_json::array() }, { "grants", ordered_json::array() },
        { "invitations", ordered_json::array() }, { "audit", ordered_json::array() } };
    for (int i = 0; i < kProjects; ++i)
        admin["projects"].push_back({ { "owner", kEmail.toStdString() }, { "project_id", projectIdOf(i) } });
    for (int i = 0; i < kMembers; ++i) {
        // The owner is the last member; the first member has two grants, every other member one.
        const std::string member = "clan" + std::to_string(i < kMembers - 1 ? i : 0) + "@example.com";
        // The last turn, i = 999, adds no member, since the owner is named in the team's owner
        // field. Its grant goes to clan0, who then holds projekt-0 and projekt-999.
        if (i < kMembers - 1)
            admin["members"].push_back({ { "email", member }, { "role", "member" } });
        // The member index doubles as the project number here, so kMembers must not exceed
        // kProjects; a larger value would grant projects that the seed does not contain.
        admin["grants"].push_back({ { "email", member }, { "owner", kEmail.toStdString() }, { "project_id", projectIdOf(i) } });
        // Each invitation takes five projects in a row from its own number on and wraps at the
        // end: invitation 998 gets projekt-998, projekt-999, projekt-0, projekt-1 and projekt-2.
        ordered_json projects = ordered_json::array();
        for (int k = 0; k < kProjectsPerInvitation; ++k)
            projects.push_back({ { "owner", kEmail.toStdString() }, { "project_id", projectIdOf((i + k) % kProjects) } });
        admin["invitations"].push_back({ { "email", "gost" + std::to_string(i) + "@example.com" }, { "projects", projects } });
    }
    for (int i = 0; i < kAuditEntries; ++i)
        admin["audit"].push_back({ { "action", "project_access_granted" }, { "actor_email", kEmail.toStdString() } });

    ordered_json seed = ordered_json::object();
    seed["users"] = users;
    seed["tables"] = { { "zorvel_project_backups", revisions }, { "zorvel_project_heads", heads },
        { "zorvel_cloud_archive_items", archived } };
    seed["teams"] = ordered_json::array({ sharing, admin });
    return seed;
}

using bench_support::RunningDevCloud;
using bench_support::Heartbeat;

RunningDevCloud g_cloud;
std::shared_ptr<ViewerCloudService> g_service;
std::unique_ptr<ViewerTeamService> g_teams;
std::map<std::string, double> g_stalls;

// The same procedure call as the client makes, parsed by nlohmann alone; gives the parsed reply.
ordered_json plainCall(QNetworkAccessManager &network, const char *procedure, const QByteArray &body)
{
    QNetworkRequest request(QUrl(g_cloud.url.toString() + QStringLiteral("/rest/v1/rpc/") + QLatin1String(procedure)));
    request.setRawHeader("apikey", g_cloud.anonKey.toLatin1());
    // The token is read from the service again for each call, so the plain request carries the
    // session that the service holds at that moment.
    request.setRawHeader("Authorization", "Bearer " + g_service->transport().accessToken().toLatin1());
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Content-Profile", "public");
    QNetworkReply *reply = network.post(request, body);
    QEventLoop loop;
    // A reply advances through the event loop, so connecting after the post but before exec is
    // still in time to see finished.
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Reached with the whole body at hand. A body that is not JSON makes parse throw, and since
    // nothing here catches it, the run ends instead of timing a bad reply.
    ordered_json parsed = ordered_json::parse(reply->readAll().toStdString());
    reply->deleteLater();
    return parsed;
}

void BM_PlainSharedProjects(benchmark::State &state)
{
    // One manager serves all ten iterations, so its connection to the server can be reused and
    // later calls need not pay for a new one.
    QNetworkAccessManager network;
    Heartbeat heartbeat;
    heartbeat.start();
    for (auto _ : state) {
        // An error object without this field also ends here: on a non-const object, operator[]
        // adds a null for an absent key, and the size of null is 0, not 1,000.
        if (plainCall(network, "viewer_team_shared_projects", "{}")["projects"].size() != size_t(kProjects))
            qFatal("The plain shared-project list is not the seeded one.");
    }
    heartbeat.stop();
    state.counters["stall_ms"] = heartbeat.longestMs();
    g_stalls["plain shared projects"] = heartbeat.longestMs();
}

void BM_ListSharedProjects(benchmark::State &state)
{
    Heartbeat heartbeat;
    heartbeat.start();
    for (auto _ : state) {
        // The size is compared inside the timed loop, so a short or empty list stops the run and
        // cannot pass for a fast call.
        if (awaitBlocking(g_teams->listSharedProjects()).size() != kProjects)
            qFatal("The shared-project list is not the seeded one.");
    }
    heartbeat.stop();
    state.counters["stall_ms"] = heartbeat.longestMs();
    g_stalls["listSharedProjects"] = heartbeat.longestMs();
}

void BM_PlainAdminSnapshot(benchmark::State &state)
{
    QNetworkAccessManager network;
    Heartbeat heartbeat;
    const QByteArray body = QByteArray::fromStdString(ordered_json { { "p_team_id", kAdminTeam } }.dump());
    heartbeat.start();
    for (auto _ : state) {
        // The reply counts the owner as a member: 999 seeded members and Ana make the expected
        // 1,000.
        if (plainCall(network, "viewer_team_admin_snapshot", body)["members"].size() != size_t(kMembers))
            qFatal("The plain snapshot is not the seeded one.");
    }
    heartbeat.stop();
    state.counters["stall_ms"] = heartbeat.longestMs();
    g_stalls["plain admin snapshot"] = heartbeat.longestMs();
}

void BM_LoadAdmin(benchmark::State &state)
{
    Heartbeat heartbeat;
    heartbeat.start();
    for (auto _ : state) {
        // Invitations are compared with kMembers because teamSeed adds one in each turn of its
        // member loop.
        const ViewerTeamAdminSnapshot snapshot = awaitBlocking(g_teams->loadAdmin(QString::fromStdString(kAdminTeam)));
        if (snapshot.members.size() != kMembers || snapshot.invitations.size() != kMembers
            || snapshot.audit.size() != kAuditEntries)
            qFatal("The snapshot is not the seeded one.");
    }
    heartbeat.stop();
    state.counters["stall_ms"] = heartbeat.longestMs();
    g_stalls["loadAdmin"] = heartbeat.longestMs();
}

// Benchmarks run in the order they are registered, so each plain request is measured right before
// the service call it is compared with and both meet similar machine load. Iterations(10) and
// UseRealTime end up in the names that main looks up.
BENCHMARK(BM_PlainSharedProjects)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_ListSharedProjects)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_PlainAdminSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_LoadAdmin)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir work;
    if (!work.isValid())
        return 1;
    bench_support::useBenchDataFolders(work);
    QCoreApplication app(argc, argv);
    const QString devcloud = bench_support::devCloudProgramOf(app.arguments());
    const QString seedFile = work.filePath(QStringLiteral("team-seed.json"));
    // The program is given the path of this file at start, so the seed has to be on disk before
    // the next line.
    bench_support::writeSeedFile(seedFile, teamSeed());
    g_cloud = bench_support::startSeededDevCloud(devcloud, seedFile);
    g_service = bench_support::signedInBenchService(g_cloud, work.filePath(QStringLiteral("data")), kEmail, kPassword);
    g_teams = makeViewerTeamService(g_service->transport());

    benchmark::Initialize(&argc, argv);
    bench_support::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Rebuilds the name under which a fixed-iteration, wall-time run is reported, for example
    // BM_LoadAdmin/iterations:10/real_time. The 10 has to match the registrations above.
    const auto name = [](const char *benchmark) { return std::string(benchmark) + "/iterations:10/real_time"; };
    const double shared = reporter.ratio(name("BM_ListSharedProjects"), name("BM_PlainSharedProjects"));
    const double admin = reporter.ratio(name("BM_LoadAdmin"), name("BM_PlainAdminSnapshot"));
    bench_support::atMost(shared, 2.5);
    bench_support::atMost(admin, 2.5);
    std::printf("\nSame-run ratios (the machine is shared, so only the ratios compare):\n");
    std::printf("  listSharedProjects / plain request + nlohmann:  %.2fx (goal at most 2.5x)\n", shared);
    std::printf("  loadAdmin / plain request + nlohmann:           %.2fx (goal at most 2.5x)\n", admin);
    std::printf("Longest event-loop stall (1-ms heartbeat; goal under 50 ms for the service calls):\n");
    // These texts are keys of g_stalls and must match what the benchmarks store. The plain calls
    // are left out, as the goal applies to the service calls.
    bench_support::printStalls(g_stalls, { "listSharedProjects", "loadAdmin" });

    // The team service was built on the transport inside g_service, so it is released first.
    // dispose is awaited while the server process is still running, and the server is stopped
    // last.
    g_teams.reset();
    awaitBlocking(g_service->dispose());
    g_service.reset();
    g_cloud.process->terminate();
    g_cloud.process->waitForFinished(10000);
    return bench_support::goalExitCode();
}
