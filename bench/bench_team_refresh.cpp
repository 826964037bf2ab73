// The main page's background team refresh that changes nothing: 1,000 projects that 20 teams share
// with the signed-in account, served by the devcloud program, the home screen shown with the teams
// section open, against the service's listTeams and listSharedProjects run together alone, in the
// same run. Both report the longest stall of the event loop, seen by a 1-ms heartbeat timer.
//
//   build/bench/bench_team_refresh [--devcloud=<program>]

#include "bench/ratio_reporter.h"
#include "bench/seeded_devcloud.h"
#include "cloud/viewer_cloud_service.h"
#include "contract/viewer_memory_policy.h"
#include "resources/bundled_fonts.h"
#include "src/teams/viewer_cloud_teams.h"
#include "src/workspace/viewer_page.h"
#include "tests/support/await_blocking.h"

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <memory>

using nlohmann::ordered_json;

namespace {

// With kProjectsPerTeam this gives 20 * 50 = 1,000 shared projects. The seed, the wait loops in
// main and the checks in both benchmarks all work from these two numbers, so one change here moves
// them together.
constexpr int kTeams = 20;
constexpr int kProjectsPerTeam = 50;
const QString kEmail = QStringLiteral("ana@example.com");
const QString kPassword = QStringLiteral("skrito-geslo-42");
const std::string kAnaId = "3f2a6c1e-9b7d-4e21-8a5f-0c1d2e3f4a5b";
const std::string kBorId = "4f2a6c1e-9b7d-4e21-8a5f-0c1d2e3f4a5b";
const std::string kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Writes the prefix as eight hex digits and the number as twelve decimal digits, so
// refreshUuidOf(0x10000000, 42) gives 10000000-0000-4000-8000-000000000042. Different prefixes
// keep team and backup ids apart. The text is 36 characters long and fits the 40-byte buffer with
// its terminator.
std::string refreshUuidOf(int prefix, int number)
{
    char text[40];
    std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012d", prefix, number);
    return text;
}

// Bor owns every project and every team here; Ana is a plain member with one grant for each
// project. She owns none herself, so whatever her lists hold has come through the teams.
ordered_json refreshSeed()
{
    ordered_json users = ordered_json::array({ { { "id", kAnaId }, { "email", kEmail.toStdString() },
                                                   { "password", kPassword.toStdString() } },
        { { "id", kBorId }, { "email", "bor@example.com" }, { "password", kPassword.toStdString() } } });
    ordered_json revisions = ordered_json::array();
    ordered_json heads = ordered_json::array();
    ordered_json teams = ordered_json::array();
    for (int t = 0; t < kTeams; ++t) {
        ordered_json team = { { "id", refreshUuidOf(0x50000000, t) }, { "name", "Ekipa " + std::to_string(t + 1) },
            { "owner", "bor@example.com" },
            { "members", ordered_json::array({ { { "email", kEmail.toStdString() }, { "role", "member" } } }) },
            { "projects", ordered_json::array() }, { "grants", ordered_json::array() } };
        for (int p = 0; p < kProjectsPerTeam; ++p) {
            // Numbers run on across the teams: t = 3 and p = 7 give 157. Each project therefore
            // belongs to exactly one team, and the 1,000 entries hold no duplicates that a list
            // could merge.
            const int number = t * kProjectsPerTeam + p;
            const std::string projectId = "projekt-" + std::to_string(number);
            const std::string backupId = refreshUuidOf(0x10000000, number);
            revisions.push_back({ { "id", backupId }, { "user_id", kBorId }, { "project_id", projectId },
                { "project_name", "Hiša " + std::to_string(number) },
                { "storage_path", kBorId + "/" + projectId + "/" + kSha + ".zorvel" }, { "revision_key", kSha },
                { "sha256", kSha }, { "byte_length", 4096 }, { "project_updated_at", "2026-03-01T10:00:00.123456Z" },
                { "created_at", "2026-03-01T10:00:00.123456Z" } });
            heads.push_back({ { "user_id", kBorId }, { "project_id", projectId }, { "backup_id", backupId },
                { "revision_key", kSha }, { "generation", 1 }, { "updated_at", "2026-03-01T10:00:00Z" },
                { "writer_device_id", "viewer-windows" } });
            team["projects"].push_back({ { "owner", "bor@example.com" }, { "project_id", projectId } });
            team["grants"].push_back(
                { { "email", kEmail.toStdString() }, { "owner", "bor@example.com" }, { "project_id", projectId } });
        }
        teams.push_back(team);
    }
    ordered_json seed = ordered_json::object();
    seed["users"] = users;
    seed["tables"] = { { "zorvel_project_backups", revisions }, { "zorvel_project_heads", heads } };
    seed["teams"] = teams;
    return seed;
}

using bench_support::Heartbeat;

// The page's timers run a thousand times longer: no periodic refresh starts while one is measured.
class SlowTimersEnvironment : public ViewerPageEnvironment
{
public:
    std::chrono::milliseconds duration(std::chrono::milliseconds nominal) const override { return nominal * 1000; }
};

// Google Benchmark passes a function nothing but its State, so main hands over the running server,
// service and page through these globals, filled before the benchmarks run. g_teams and g_page are
// borrowed pointers; the objects behind them are made in main.
bench_support::RunningDevCloud g_cloud;
std::shared_ptr<ViewerCloudService> g_service;
ViewerTeamService *g_teams = nullptr;
ZorvelViewerPage *g_page = nullptr;
std::map<std::string, double> g_stalls;

// Starts both calls before awaiting either: a QCoro task runs at once up to its first suspension,
// so the two requests can overlap. Awaiting each call as it is made would time them one after the
// other. The result is 20 teams + 1,000 projects = 1,020.
QCoro::Task<int> listBoth()
{
    QCoro::Task<ViewerTeamOverview> teams = g_teams->listTeams();
    QCoro::Task<QList<ViewerTeamSharedProject>> shared = g_teams->listSharedProjects();
    const ViewerTeamOverview overview = co_await teams;
    const QList<ViewerTeamSharedProject> projects = co_await shared;
    co_return int(overview.teams.size() + projects.size());
}

void BM_ListTeamsAndSharedProjects(benchmark::State &state)
{
    Heartbeat heartbeat;
    heartbeat.start();
    for (auto _ : state) {
        if (awaitBlocking(listBoth()) != kTeams + kTeams * kProjectsPerTeam)
            qFatal("The lists are not the seeded ones.");
    }
    heartbeat.stop();
    state.counters["stall_ms"] = heartbeat.longestMs();
    g_stalls["listTeams + listSharedProjects"] = heartbeat.longestMs();
}

void BM_PageBackgroundTeamRefresh(benchmark::State &state)
{
    ZorvelViewerPageState &page = g_page->state();
    Heartbeat heartbeat;
    heartbeat.start();
    for (auto _ : state) {
        awaitBlocking(page.refreshTeamProjects(true));
        // The page already held 1,000 projects before the first iteration, so the count alone
        // could not show a refresh that failed; teamError covers that case.
        if (page.sharedProjects().size() != kTeams * kProjectsPerTeam || page.teamError())
            qFatal("The page's refresh did not bring the seeded list.");
        // The screen update the refresh asked for.
        QCoreApplication::processEvents();
    }
    heartbeat.stop();
    state.counters["stall_ms"] = heartbeat.longestMs();
    // main passes the same text to printStalls, so the two spellings have to stay equal.
    g_stalls["page background team refresh"] = heartbeat.longestMs();
}

// Wall time counts here, because much of the work is done by the server in its own process. The
// iteration count and the real-time flag become part of the reported name, which main spells out;
// change them together.
BENCHMARK(BM_ListTeamsAndSharedProjects)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_PageBackgroundTeamRefresh)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace

int main(int argc, char **argv)
{
    viewerKeepFreedMemoryForReuse();
    QTemporaryDir work;
    if (!work.isValid())
        return 1;
    bench_support::useBenchDataFolders(work);
    // QApplication reads the platform choice when it is constructed, so the default has to be set
    // before that. A value the caller has set stays in force.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    registerBundledFonts();
    const QString devcloud = bench_support::devCloudProgramOf(app.arguments());
    const QString seedFile = work.filePath(QStringLiteral("team-refresh-seed.json"));
    bench_support::writeSeedFile(seedFile, refreshSeed());
    g_cloud = bench_support::startSeededDevCloud(devcloud, seedFile);
    g_service = bench_support::signedInBenchService(g_cloud, work.filePath(QStringLiteral("data")), kEmail, kPassword);
    // A second set of team calls beside the page's own, on the same signed-in service: the
    // baseline runs without going through the page, yet with the same session and server.
    auto *side = new ViewerCloudTeams(*g_service);
    g_teams = &side->teamGateway();

    // The page signed in, its first refreshes done, the home screen with the teams section open.
    ZorvelViewerPage::Values values;
    values.cloudService = g_service;
    values.teamGateways = ViewerPageTeamGateways::ofCloud(g_service);
    auto page = std::make_unique<ZorvelViewerPage>(std::move(values), nullptr, std::make_shared<SlowTimersEnvironment>());
    g_page = page.get();
    page->resize(1400, 900);
    page->show();
    // Waits for the full list and for the end of the refresh; with the count alone, the first
    // benchmark could start while the page is still busy with its own requests.
    bench_support::runEventsUntil(
        [&] {
            return page->state().sharedProjects().size() == kTeams * kProjectsPerTeam
                && !page->state().teamRefreshRunning();
        },
        120000, "the page's first team refresh");
    page->state().showSharedProjects();
    bench_support::runEventsUntil(
        [&] { return page->state().teamNotifications().count() == kTeams * kProjectsPerTeam; }, 120000,
        "the team notifications");
    // The section is built and painted once before anything is measured.
    page->grab();
    for (int round = 0; round < 5; ++round)
        QCoreApplication::processEvents();

    benchmark::Initialize(&argc, argv);
    bench_support::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto name = [](const char *benchmark) { return std::string(benchmark) + "/iterations:10/real_time"; };
    const double refresh = reporter.ratio(name("BM_PageBackgroundTeamRefresh"), name("BM_ListTeamsAndSharedProjects"));
    bench_support::atMost(refresh, 1.5);
    std::printf("\nSame-run ratio (the machine is shared, so only the ratio compares):\n");
    std::printf("  page background refresh / listTeams + listSharedProjects:  %.2fx (goal at most 1.5x)\n", refresh);
    std::printf("Longest event-loop stall (1-ms heartbeat; goal under 50 ms):\n");
    bench_support::printStalls(g_stalls, { "page background team refresh" });

    // Teardown runs from user to provider: the page goes first, then the service it works with,
    // whose dispose is awaited while the server is still running, and the server process last.
    page.reset();
    awaitBlocking(g_service->dispose());
    g_service.reset();
    g_cloud.process->terminate();
    g_cloud.process->waitForFinished(10000);
    return bench_support::goalExitCode();
}
