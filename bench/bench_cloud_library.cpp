// The library load against the zorvel-devcloud program (a separate process) seeded with 1,000
// projects, 2,000 revisions, their 1,000 heads, 2,000 previews, 1,000 card images and 5,000 archive
// flags, against baselines measured in the same run:
// - loadLibrary (with and without its cache write) against the same requests made with a plain
//   QNetworkAccessManager, their bodies parsed by nlohmann alone;
// - the load from the cache (a second devcloud answering 503 on the tables) against reading and
//   parsing the same "library-v4.json" with nlohmann alone.
// The loads also report the longest stall of the event loop, seen by a 1-ms heartbeat timer.
//
//   bench_cloud_library [--devcloud=PATH]

#include "bench/ratio_reporter.h"
#include "bench/seeded_devcloud.h"
#include "cloud/viewer_cloud_configuration.h"
#include "cloud/viewer_cloud_service.h"
#include "tests/support/await_blocking.h"
#include "tests/support/build_paths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>

using nlohmann::ordered_json;

namespace {

// Measures library loads of a signed-in cloud service against hand-written requests and JSON
// parsing that do comparable work. Main writes two seed documents, starts one devcloud process on
// each and signs a service in to both; the two services share one cache folder, so the service
// facing the outage reads the file the healthy one wrote. The benchmark functions receive only a
// benchmark state, so the servers, services and stall figures reach them through globals that main
// fills before the run and clears after it. Loads and plain requests are checked against the
// seeded counts, and a mismatch ends the program instead of yielding a time.
constexpr int kProjects = 1000;
constexpr int kPhotoFlagsPerProject = 5;
// The devcloud program answers a catalog procedure with at most this many rows, as a hosted back
// end does: of the 2,000 previews seeded, the first 1,000 arrive.
constexpr int kCatalogCap = 1000;
const QString kUserId = QStringLiteral("5a1d0c7e-0000-4000-8000-000000000001");
const QString kEmail = QStringLiteral("bench@example.com");
const QString kPassword = QStringLiteral("skrito-geslo-42");

// Pads n to 63 lower-case hex digits behind the kind character, which gives the 64 characters of a
// SHA-256 in hex: hex64(26, 'a') is "a", 61 zeros and "1a". The kind keeps the number ranges
// apart, so revision 5, its preview and card image 5 never share a value.
std::string hex64(int n, char kind)
{
    return std::string(1, kind) + QStringLiteral("%1").arg(n, 63, 16, QLatin1Char('0')).toStdString();
}

// Puts n in decimal, padded to 12 digits, into the last group, so uuid("aaaaaaaa", 3) ends in
// "-000000000003". The head has to be eight hex digits for the result to have the shape of a UUID.
std::string uuid(const char *head, int n)
{
    return QStringLiteral("%1-0000-4000-8000-%2")
        .arg(QLatin1String(head))
        .arg(n, 12, 10, QLatin1Char('0'))
        .toStdString();
}

// Counts minutes from 08:00 UTC on 1 January 2026, so timeAt(61) is 2026-01-01T09:01:00Z. The cast
// comes before the multiplication so that the seconds are computed in 64 bits.
std::string timeAt(int minutes)
{
    return QDateTime(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC)
        .addSecs(qint64(minutes) * 60)
        .toString(Qt::ISODate)
        .toStdString();
}

// The seed of the loaded devcloud: two revisions per project, each with a preview, a head on the
// newer one, a card image taken from it and five archived photos.
ordered_json librarySeed()
{
    const std::string user = kUserId.toStdString();
    ordered_json revisions = ordered_json::array(), heads = ordered_json::array(), previews = ordered_json::array(),
                 cards = ordered_json::array(), flags = ordered_json::array();
    for (int p = 0; p < kProjects; ++p) {
        const std::string project = "project-" + std::to_string(p);
        const std::string name = "Projekt " + std::to_string(p);
        for (int r = 0; r < 2; ++r) {
            // Numbers the revisions across all projects, so ids, keys and times stay unique:
            // project 3 owns 6 and 7. The time grows with n, which makes the odd one the newer of
            // the pair.
            const int n = p * 2 + r;
            const std::string key = hex64(n, 'a');
            const std::string jpeg = hex64(n, 'b');
            revisions.push_back({ { "id", uuid("aaaaaaaa", n) }, { "user_id", user }, { "project_id", project },
                { "project_name", name }, { "storage_path", user + "/" + project + "/" + key + ".zorvel" },
                { "revision_key", key }, { "byte_length", 1024 + n }, { "sha256", key },
                { "project_updated_at", timeAt(n) }, { "created_at", timeAt(n) } });
            previews.push_back({ { "backup_id", uuid("aaaaaaaa", n) }, { "user_id", user }, { "project_id", project },
                { "revision_key", key },
                { "storage_path", user + "/" + project + "/" + key + "/preview-v1-" + jpeg + ".jpg" },
                { "byte_length", 30000 }, { "sha256", jpeg }, { "media_type", "image/jpeg" }, { "width", 720 },
                { "height", 405 }, { "capture_count", 3 }, { "variant_version", 1 }, { "created_at", timeAt(n) } });
        }
        // Must give the same number as r == 1 in the loop above, since the head and the card image
        // refer to that revision by id and key; for project 3 it is 7.
        const int newest = p * 2 + 1;
        const std::string key = hex64(newest, 'a');
        // Numbered by project, not by revision, because a project has a single card image.
        const std::string jpeg = hex64(p, 'c');
        heads.push_back({ { "user_id", user }, { "project_id", project }, { "backup_id", uuid("aaaaaaaa", newest) },
            { "revision_key", key }, { "generation", 1 }, { "updated_at", timeAt(newest) },
            { "writer_device_id", nullptr } });
        cards.push_back({ { "asset_id", uuid("bbbbbbbb", p) }, { "user_id", user }, { "project_id", project },
            { "source_backup_id", uuid("aaaaaaaa", newest) }, { "source_revision_key", key },
            { "capture_id", "capture_1" },
            { "storage_path", user + "/" + project + "/card-images/v1/capture_1-" + jpeg + ".jpg" },
            { "byte_length", 40000 }, { "sha256", jpeg }, { "media_type", "image/jpeg" }, { "width", 720 },
            { "height", 405 }, { "variant_version", 1 }, { "generation", 2 }, { "asset_created_at", timeAt(newest) },
            { "selected_at", timeAt(newest) } });
        // Each flag gets its own minute, p * 5 + f, so flag 2 of project 3 is archived at minute
        // 17. With no equal times, a descending order by archived_at is unambiguous and pages
        // cannot overlap.
        for (int f = 0; f < kPhotoFlagsPerProject; ++f) {
            flags.push_back({ { "user_id", user }, { "project_id", project }, { "item_type", "photo" },
                { "item_id", "capture_" + std::to_string(f) },
                { "archived_at", timeAt(p * kPhotoFlagsPerProject + f) } });
        }
    }
    ordered_json seed = ordered_json::object();
    // The extra pair of braces makes one object inside the array; without it nlohmann would take
    // the three name and value pairs as three array elements.
    seed["users"] = ordered_json::array(
        { { { "id", user }, { "email", kEmail.toStdString() }, { "password", kPassword.toStdString() } } });
    // Tables are read by GET in pages, while the catalogs below are answered by a POST to the
    // procedure of the same name. These names have to match the routes used in plainRequests.
    seed["tables"] = { { "zorvel_project_backups", revisions }, { "zorvel_project_heads", heads },
        { "zorvel_cloud_archive_items", flags } };
    seed["catalogs"] = { { "list_zorvel_project_previews", previews }, { "list_zorvel_project_card_images", cards } };
    return seed;
}

// The same user on a back end whose tables answer 503.
ordered_json outageSeed()
{
    ordered_json seed = ordered_json::object();
    seed["users"] = ordered_json::array({ { { "id", kUserId.toStdString() }, { "email", kEmail.toStdString() },
        { "password", kPassword.toStdString() } } });
    seed["faults"] = ordered_json::array();
    // Only the GET routes of the three tables get a fault. None is set for signing in, so the
    // service can still obtain an account and then fail on the library itself.
    for (const char *table : { "zorvel_project_backups", "zorvel_project_heads", "zorvel_cloud_archive_items" }) {
        seed["faults"].push_back({ { "route", std::string("GET /rest/v1/") + table }, { "status", 503 },
            { "body", { { "code", "503" }, { "message", "Service Unavailable" } } } });
    }
    return seed;
}

using bench_support::Heartbeat;
using bench_support::RunningDevCloud;

// Both devclouds are seeded with the same user, so one set of credentials serves both. The shared
// account matters for the cache, because the cache file is looked up by account.
std::shared_ptr<ViewerCloudService> signedInService(const RunningDevCloud &cloud, const QString &dataRoot)
{
    return bench_support::signedInBenchService(cloud, dataRoot, kEmail, kPassword);
}

RunningDevCloud g_loaded;
RunningDevCloud g_outage;
std::shared_ptr<ViewerCloudService> g_service;
std::shared_ptr<ViewerCloudService> g_outageService;
// The cache providers read this variable each time they are called, so it has to be set before the
// first load.
QString g_cacheRoot;
// Longest stall in milliseconds by label; main looks the loads up under the same labels.
std::map<std::string, double> g_stalls;

// The heartbeat runs only around the awaited load, so the checks a caller makes on the result are
// not reported as a stall of the load.
ViewerCloudLibrary loadOnce(ViewerCloudService &service, Heartbeat &heartbeat)
{
    heartbeat.start();
    ViewerCloudLibrary library = awaitBlocking(service.loadLibrary());
    heartbeat.stop();
    return library;
}

// Previews only have to be present, since the catalog cap cuts them off, but the 1,000 card images
// just fit under it and must all arrive. Comparing fromCache keeps a load that silently fell back
// to the cache from being timed as a network load, and the reverse.
void requireFullLibrary(const ViewerCloudLibrary &library, bool fromCache)
{
    const auto previews = std::count_if(library.projects.cbegin(), library.projects.cend(),
        [](const ViewerCloudProject &project) { return project.latest.preview.has_value(); });
    const auto cards = std::count_if(library.projects.cbegin(), library.projects.cend(),
        [](const ViewerCloudProject &project) { return project.cardImageSelection.has_value(); });
    if (library.projects.size() != kProjects || library.fromCache != fromCache || previews == 0 || cards != kProjects)
        qFatal("The library is not the seeded one (%d projects, from the cache: %d, previews: %d, card images: %d).",
            int(library.projects.size()), int(library.fromCache), int(previews), int(cards));
}

// The requests of one load, as the client sends them: the three tables page by page (each its own
// chain) and the two catalogs, all in flight together; each body parsed by nlohmann.
void plainRequests(QNetworkAccessManager &network, const QString &token, Heartbeat &heartbeat)
{
    struct Chain
    {
        QString table, order;
        int pageSize;
    };
    const Chain chains[] = { { QStringLiteral("zorvel_project_backups"), QStringLiteral("created_at"), 500 },
        { QStringLiteral("zorvel_cloud_archive_items"), QStringLiteral("archived_at"), 1000 },
        { QStringLiteral("zorvel_project_heads"), QStringLiteral("updated_at"), 1000 } };
    const auto prepared = [&](const QString &path) {
        QNetworkRequest request(QUrl(g_loaded.url.toString() + path));
        request.setRawHeader("apikey", g_loaded.anonKey.toLatin1());
        request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
        request.setRawHeader("Accept", "application/json");
        return request;
    };
    QEventLoop loop;
    // Counts the replies still outstanding across all chains and catalogs. The handlers all run in
    // this thread's event loop, so a plain int is enough.
    int running = 0;
    size_t rows = 0;
    // Returns the number of rows, which is the size of the top-level JSON array, and adds it to
    // the total. The reply is released with deleteLater because this runs inside its own finished
    // signal, where deleting it directly would pull the sender away.
    const auto parsed = [&](QNetworkReply *reply) {
        const ordered_json body = ordered_json::parse(reply->readAll().toStdString());
        reply->deleteLater();
        rows += body.size();
        return body.size();
    };
    // Requests one page and, from its finished handler, the next one; it is a std::function so
    // that the lambda can call itself. A full page means there may be more, so a table whose size
    // is a multiple of the page size costs one extra, empty request: 2,000 revisions at 500 take
    // five requests, with offsets 0 to 2000.
    std::function<void(const Chain &, int)> page = [&](const Chain &chain, int offset) {
        QUrlQuery query;
        query.setQueryItems({ { QStringLiteral("select"), QStringLiteral("*") },
            { QStringLiteral("order"), chain.order + QStringLiteral(".desc.nullslast") },
            { QStringLiteral("offset"), QString::number(offset) },
            { QStringLiteral("limit"), QString::number(chain.pageSize) } });
        QNetworkRequest request = prepared(QStringLiteral("/rest/v1/") + chain.table + u'?' + query.toString());
        request.setRawHeader("Accept-Profile", "public");
        QNetworkReply *reply = network.get(request);
        ++running;
        // The reply, chain and offset are captured by value because this call has returned by the
        // time the reply finishes. The rest is captured by reference and stays alive, as the
        // function does not return before the loop ends.
        QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply, chain, offset] {
            // Has to come before the tests below: a following page counts itself again, and the
            // last reply of all must find zero here to end the loop.
            --running;
            if (parsed(reply) == size_t(chain.pageSize))
                page(chain, offset + chain.pageSize);
            else if (running == 0)
                loop.quit();
        });
    };
    heartbeat.start();
    // Starts the first page of each chain without waiting. Finished signals are delivered from the
    // event loop, so the count cannot fall to zero before the two catalog requests below have been
    // added.
    for (const Chain &chain : chains)
        page(chain, 0);
    for (const char *procedure : { "list_zorvel_project_previews", "list_zorvel_project_card_images" }) {
        QNetworkRequest request = prepared(QStringLiteral("/rest/v1/rpc/") + QLatin1String(procedure));
        request.setRawHeader("Content-Profile", "public");
        request.setRawHeader("Content-Type", "application/json");
        // The empty JSON object stands for a call without arguments. A catalog is answered in one
        // piece, so its handler never asks for another page.
        QNetworkReply *reply = network.post(request, QByteArray("{}"));
        ++running;
        QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply] {
            --running;
            parsed(reply);
            if (running == 0)
                loop.quit();
        });
    }
    loop.exec();
    heartbeat.stop();
    // With 1,000 projects this is 1,000 * (2 + 1 + 5 + 1) = 9,000 rows for revisions, heads, flags
    // and card images, plus 1,000 capped previews, 10,000 in all. The card images are counted
    // uncapped, which holds only while kProjects does not exceed kCatalogCap.
    if (rows != size_t(kProjects * (2 + 1 + kPhotoFlagsPerProject + 1) + std::min(kProjects * 2, kCatalogCap)))
        qFatal("The plain requests read %zu rows.", rows);
}

void BM_PlainRequestsAndNlohmann(benchmark::State &state)
{
    QNetworkAccessManager network;
    Heartbeat heartbeat;
    // Taken once from the signed-in service, so the baseline acts as the same account and the
    // sign-in stays outside the timing.
    const QString token = g_service->transport().accessToken();
    for (auto _ : state)
        plainRequests(network, token, heartbeat);
    state.counters["stall_ms"] = heartbeat.longestMs();
    g_stalls["plain requests"] = heartbeat.longestMs();
}

void BM_LoadLibrary(benchmark::State &state)
{
    Heartbeat heartbeat;
    for (auto _ : state)
        requireFullLibrary(loadOnce(*g_service, heartbeat), false);
    state.counters["stall_ms"] = heartbeat.longestMs();
    g_stalls["loadLibrary"] = heartbeat.longestMs();
}

void BM_LoadLibraryWithoutCacheWrite(benchmark::State &state)
{
    // Without a cache folder the document is still encoded, but no file is written.
    g_service->setCacheDirectoryProvider([] { return QString(); });
    Heartbeat heartbeat;
    for (auto _ : state)
        requireFullLibrary(loadOnce(*g_service, heartbeat), false);
    // Put back for the benchmarks registered after this one, which find the cache file through
    // g_service.
    g_service->setCacheDirectoryProvider([] { return g_cacheRoot; });
    state.counters["stall_ms"] = heartbeat.longestMs();
    g_stalls["loadLibrary without the cache write"] = heartbeat.longestMs();
}

// Dereferences the account, so g_service must be signed in when this is called.
QString cacheFile()
{
    return g_service->libraryCacheFile(*g_service->account());
}

void BM_ReadAndParseCacheWithNlohmann(benchmark::State &state)
{
    const QString file = cacheFile();
    for (auto _ : state) {
        // Opened anew in each iteration so that reading the file is timed along with the parse, as
        // a load from the cache has to do both.
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly))
            qFatal("No cache file.");
        const ordered_json document = ordered_json::parse(in.readAll().toStdString());
        benchmark::DoNotOptimize(document.size());
    }
    state.counters["bytes"] = double(QFileInfo(file).size());
}

void BM_LoadLibraryFromCache(benchmark::State &state)
{
    Heartbeat heartbeat;
    for (auto _ : state) {
        const ViewerCloudLibrary library = loadOnce(*g_outageService, heartbeat);
        requireFullLibrary(library, true);
        // The load has to succeed from the cache and still report that the back end was
        // unavailable; any other issue would mean that something other than the seeded 503 led to
        // the cache.
        if (library.loadIssue != ViewerCloudLoadIssue::unavailable)
            qFatal("The cached library carries another issue.");
    }
    state.counters["stall_ms"] = heartbeat.longestMs();
    g_stalls["loadLibrary from the cache"] = heartbeat.longestMs();
}

// Real time is used because much of a load is spent waiting for another process, which this
// thread's CPU time would leave out. The fixed iteration count and the real-time setting both
// become part of the benchmark's reported name, which main spells out to look up results.
BENCHMARK(BM_PlainRequestsAndNlohmann)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_LoadLibrary)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_LoadLibraryWithoutCacheWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_ReadAndParseCacheWithNlohmann)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_LoadLibraryFromCache)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace

int main(int argc, char **argv)
{
    // Declared before the application object, so the folder with the seeds, session data and cache
    // is removed last.
    QTemporaryDir work;
    if (!work.isValid())
        return 1;
    bench_support::useBenchDataFolders(work);
    QCoreApplication app(argc, argv);
    const QString devcloud = bench_support::devCloudProgramOf(app.arguments());

    const QString loadedSeed = work.filePath(QStringLiteral("library-seed.json"));
    const QString outageSeedFile = work.filePath(QStringLiteral("outage-seed.json"));
    bench_support::writeSeedFile(loadedSeed, librarySeed());
    bench_support::writeSeedFile(outageSeedFile, outageSeed());
    g_loaded = bench_support::startSeededDevCloud(devcloud, loadedSeed);
    g_outage = bench_support::startSeededDevCloud(devcloud, outageSeedFile);

    // One cache folder for both services, but a separate data folder for each, so only the cached
    // library passes from one to the other.
    g_cacheRoot = work.filePath(QStringLiteral("cache"));
    g_service = signedInService(g_loaded, work.filePath(QStringLiteral("data")));
    g_service->setCacheDirectoryProvider([] { return g_cacheRoot; });
    g_outageService = signedInService(g_outage, work.filePath(QStringLiteral("outage-data")));
    g_outageService->setCacheDirectoryProvider([] { return g_cacheRoot; });
    // The first load writes the cache that the cache benchmarks read.
    requireFullLibrary(awaitBlocking(g_service->loadLibrary()), false);

    benchmark::Initialize(&argc, argv);
    bench_support::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Builds names such as "BM_LoadLibrary/iterations:10/real_time". Changing the iteration count
    // at the registrations requires the same change here, or the lookups no longer match.
    const auto name = [](const char *benchmark) { return std::string(benchmark) + "/iterations:10/real_time"; };
    const double load = reporter.ratio(name("BM_LoadLibrary"), name("BM_PlainRequestsAndNlohmann"));
    const double loadWithoutWrite
        = reporter.ratio(name("BM_LoadLibraryWithoutCacheWrite"), name("BM_PlainRequestsAndNlohmann"));
    const double cache = reporter.ratio(name("BM_LoadLibraryFromCache"), name("BM_ReadAndParseCacheWithNlohmann"));
    const double writeMs
        = (reporter.seconds(name("BM_LoadLibrary")) - reporter.seconds(name("BM_LoadLibraryWithoutCacheWrite")));
    // Only this ratio and the cache ratio are held to a goal; the load without the cache write is
    // just printed.
    bench_support::atMost(load, 2.5);
    bench_support::atMost(cache, 2);
    std::printf("\nSame-run ratios (the machine is shared, so only the ratios compare):\n");
    std::printf("  loadLibrary / plain requests + nlohmann:                   %.2fx (goal at most 2.5x)\n", load);
    std::printf("  loadLibrary without the cache write / the same baseline:   %.2fx\n", loadWithoutWrite);
    std::printf("  the cache write apart (difference of the two loads):       %.1f ms\n", writeMs);
    std::printf("  load from the cache / read + nlohmann parse of the file:   %.2fx (goal at most 2x)\n", cache);
    std::printf("Longest event-loop stall (1-ms heartbeat; goal under 50 ms for the loads):\n");
    bench_support::printStalls(
        g_stalls, { "loadLibrary", "loadLibrary without the cache write", "loadLibrary from the cache" });

    // The services are disposed of while both devclouds still run, and released here because
    // globals would otherwise be destroyed after main returns, when the application object is
    // gone.
    awaitBlocking(g_service->dispose());
    awaitBlocking(g_outageService->dispose());
    g_service.reset();
    g_outageService.reset();
    // Asks each program to end and waits for it before dropping the QProcess, since destroying one
    // that is still running kills the program.
    for (RunningDevCloud *cloud : { &g_loaded, &g_outage }) {
        cloud->process->terminate();
        cloud->process->waitForFinished();
        cloud->process.reset();
    }
    return bench_support::goalExitCode();
}
