// An Ovrik sync of a linked project at the bridge's limits (199 rooms, each with a folder and a space
// of its own, and 500 photo-like captures of about 1 MB) in which every room was renamed, so every
// folder, space and capture changes; against a fake cloud gateway (download: the package file;
// publish: nothing). Baseline in the same run: opening the same package with the reader and writing
// it again unchanged. Also the pass over the rooms alone (the plan, the stored mappings and the
// captures), and the peak memory of a sync and of the baseline, each in a process of its own.
//
//   bench_ovrik_sync [--photos=N]
//   bench_ovrik_sync --sync-only=PATH | --baseline-only=PATH   (used by the memory measurement)

#include "bench/large_package.h"
#include "bench/ratio_reporter.h"
#include "src/ovrik/viewer_ovrik_bridge_service.h"
#include "src/ovrik/viewer_ovrik_room_pass.h"
#include "src/package/package_reader.h"
#include "src/package/viewer_edited_package_service.h"
#include "tests/support/await_blocking.h"
#include "tests/support/fake_cloud_gateway.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

using Json = nlohmann::ordered_json;

const QString kProjectId = QStringLiteral("bench-ovrik-project");
const QString kProjectName = QStringLiteral("Večstanovanjska hiša");
const char *const kAccountId = "00000000-0000-4000-8000-0000000000a1";
const char *const kCompanyId = "11111111-2222-4333-8444-555555555555";
const char *const kSourceProjectId = "aaaaaaaa-bbbb-4ccc-9ddd-eeeeeeeeeeee";
const char *const kConnectionId = "c0c0c0c0-1111-4222-8333-444444444444";
// One fixed time for the records, the writer that builds the package and the service's clock, so
// that these do not depend on when the benchmark runs.
const Timestamp kBuilt = Timestamp::parseIso8601(u"2025-01-02T03:04:05.000Z").value();

constexpr int g_rooms = 199;
// Set in main before any work starts; the fake cloud, the baseline and the pass all read the
// package from here.
QString g_packagePath;
// Owns the folder LOCALAPPDATA points to and deletes it when destroyed, so it is kept for the
// whole process.
std::unique_ptr<QTemporaryDir> g_bridgeRoot;

// The group goes into the upper half of the first block, so ids of different groups cannot meet
// while the index stays below 65536: uuid(5, 1) is 00010005-0000-4000-8000-000000000005.
QString uuid(int index, int group)
{
    return QStringLiteral("%1-0000-4000-8000-%2")
        .arg(index + group * 0x10000, 8, 16, QLatin1Char('0'))
        .arg(index, 12, 16, QLatin1Char('0'));
}

// Rooms take group 1; the request ids take group 2.
QString roomId(int room)
{
    return uuid(room, 1);
}

// The package's spaces and the stored mappings both take their ids from here, so a mapping always
// names a space that the package has.
QString spaceId(int room)
{
    return QStringLiteral("space-%1").arg(room);
}

// The linked project: a root folder, then a folder and a space of its own per room; the photos spread
// over the rooms.
QString buildLinkedPackage(const QString &folder, int photos)
{
    // A plain large package comes first; it is opened and written again with the folders, spaces
    // and captures replaced.
    const QString base = bench_support::buildLargePackage(folder, photos, QSize(2000, 1500), kProjectId);
    const auto opened = ZorvelViewerPackageReader::openBlocking(base);
    ViewerEditedPackageOverrides overrides;
    QList<ZorvelFolder> folders { ZorvelFolder { QStringLiteral("root"), kProjectId, kProjectName, std::nullopt, true,
        0, kBuilt, kBuilt } };
    QList<ZorvelSpace> spaces;
    for (int room = 0; room < g_rooms; ++room) {
        // Ids and sort order count from 0, names from 1: room 0 is folder-0 with the name "Prostor
        // 1".
        const QString folderId = QStringLiteral("folder-%1").arg(room);
        const QString name = QStringLiteral("Prostor %1").arg(room + 1);
        folders.append(ZorvelFolder { folderId, kProjectId, name, std::nullopt, false, room, kBuilt, kBuilt });
        spaces.append(ZorvelSpace { spaceId(room), kProjectId, folderId, name, QString(), {}, room, kBuilt, kBuilt });
    }
    QList<ViewerCapture> captures = opened->captures;
    for (qsizetype index = 0; index < captures.size(); ++index) {
        // The photos go round the rooms in turn: with 500 photos and 199 rooms, rooms 0 to 101 get
        // three and the others two. With fewer than 199 photos the last rooms stay empty.
        const int room = int(index % g_rooms);
        // Space, folder and room name are all taken from the same room, so that a capture agrees
        // with the space it lies in.
        captures[index].capture.spaceId = spaceId(room);
        captures[index].capture.folderId = spaces.at(room).folderId;
        captures[index].capture.roomName = spaces.at(room).name;
    }
    overrides.foldersOverride = folders;
    overrides.spacesOverride = spaces;
    overrides.capturesOverride = captures;
    overrides.projectOverride = opened->project.copyWith({ .name = kProjectName });
    const ViewerEditedPackageService writer([] { return kBuilt; });
    const auto artifact = writer.createBlocking(*opened, {}, kProjectId, overrides);
    const QString path = QDir(folder).filePath(QStringLiteral("linked.zorvel"));
    // QFile::rename and QFile::copy both refuse a target that exists, so an earlier file has to go
    // first.
    QFile::remove(path);
    if (!QFile::rename(artifact->file, path) && !QFile::copy(artifact->file, path))
        qFatal("cannot keep the linked package");
    // Only after the file was moved or copied out is its artifact disposed, and the base package
    // is deleted only once the package opened from it is disposed.
    awaitBlocking(artifact->dispose());
    awaitBlocking(opened->dispose());
    QFile::remove(base);
    return path;
}

// A sync request in which every room carries a new name.
Json renamedSyncRequest(int serial)
{
    // The ids stay as they are in the connection and only the names differ, so each room still
    // leads to its old space: "Prostor 1" becomes "Prostor 1 (prenovljen)".
    Json rooms = Json::array();
    for (int room = 0; room < g_rooms; ++room) {
        rooms.push_back(Json { { "id", roomId(room).toStdString() },
            { "name", QStringLiteral("Prostor %1 (prenovljen)").arg(room + 1).toStdString() }, { "sortOrder", room } });
    }
    // The serial makes the request id, and with it the names of the request and receipt files. The
    // project's own name stays unchanged.
    return Json { { "schemaVersion", 1 }, { "requestId", uuid(serial, 2).toStdString() }, { "action", "sync" },
        { "companyId", kCompanyId }, { "sourceProjectId", kSourceProjectId },
        { "projectName", kProjectName.toStdString() }, { "rooms", std::move(rooms) }, { "connectionId", kConnectionId } };
}

// The connection with every room mapped to its space.
Json linkedConnection()
{
    // Keyed by the same room ids that the request sends, so that no room of the request is without
    // a mapping.
    Json mappings = Json::object();
    for (int room = 0; room < g_rooms; ++room)
        mappings[roomId(room).toStdString()] = spaceId(room).toStdString();
    return Json { { "connectionId", kConnectionId }, { "companyId", kCompanyId },
        { "sourceProjectId", kSourceProjectId }, { "accountId", kAccountId },
        { "zorvelProjectId", kProjectId.toStdString() }, { "roomMappings", std::move(mappings) },
        { "initialNameMatching", false } };
}

// A signed-in, verified account whose library holds one project with one revision. The account and
// project ids are those of linkedConnection(), so that the connection, the cloud and the package
// speak of the same project.
std::shared_ptr<FakeCloudGateway> linkedCloud()
{
    auto cloud = std::make_shared<FakeCloudGateway>();
    cloud->setAccount(ViewerCloudAccount { QString::fromLatin1(kAccountId), QStringLiteral("a1@zorvel.test"),
        ViewerSessionVerification::verified });
    ViewerCloudBackup latest;
    latest.id = kProjectId + QStringLiteral("-r1");
    latest.userId = QString::fromLatin1(kAccountId);
    latest.projectId = kProjectId;
    latest.projectName = kProjectName;
    latest.revisionKey = latest.id;
    // The real size of the package on disk, so the package must be built before this is called.
    latest.byteLength = QFileInfo(g_packagePath).size();
    latest.sha256 = QString(64, u'a');
    ViewerCloudProject project;
    project.projectId = kProjectId;
    project.projectName = kProjectName;
    project.latest = latest;
    project.revisions = { latest };
    cloud->library.projects = { project };
    // Every download answers with the package; a publish keeps nothing.
    cloud->downloadedFile = g_packagePath;
    return cloud;
}

// One sync through the service; fails the process when its receipt is not "synced".
void syncOnce(const std::shared_ptr<ViewerOvrikBridgeStore> &store, int serial)
{
    // Saved again before each sync, so that each one starts from the same connection whatever the
    // sync before it stored.
    awaitBlocking(store->saveGrants({ linkedConnection() }));
    const Json request = renamedSyncRequest(serial);
    // The request lies at <requestId>.json in the store's request folder, and its answer is
    // expected beside it as <requestId>.receipt.json.
    const QString path
        = store->requests() + u'/' + QString::fromStdString(request["requestId"].get<std::string>()) + QStringLiteral(".json");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray::fromStdString(request.dump()));
    file.close();
    // A new cloud for each sync, so that publishCalls counts this sync alone and must be exactly 1
    // below.
    auto cloud = linkedCloud();
    auto service = std::make_shared<ViewerOvrikBridgeService>(store, cloud, ViewerOvrikBridgeService::Callbacks {
        .isProjectBusy = [](const QString &) { return false; } }, nullptr, nullptr, [] { return kBuilt; });
    awaitBlocking(service->handle(path, true));
    QFile receipt(store->requests() + u'/' + QString::fromStdString(request["requestId"].get<std::string>())
        + QStringLiteral(".receipt.json"));
    receipt.open(QIODevice::ReadOnly);
    // Parsing without exceptions: a missing, empty or broken receipt gives a value that is not an
    // object, and so ends in qFatal like a wrong status. A sync that failed early would otherwise
    // count as a fast one.
    const Json answer = Json::parse(receipt.readAll().toStdString(), nullptr, false);
    if (!answer.is_object() || answer.value("status", std::string()) != "synced" || cloud->publishCalls.size() != 1)
        qFatal("the sync did not publish: %s", answer.dump().c_str());
    receipt.remove();
}

// Opening, writing and disposing all belong to the baseline, as a sync also has to open the
// package and write a new one.
void writeUnchangedOnce()
{
    const auto package = ZorvelViewerPackageReader::openBlocking(g_packagePath);
    // The same records given again: the writer needs something to write.
    ViewerEditedPackageOverrides same;
    same.capturesOverride = package->captures;
    const auto artifact = ViewerEditedPackageService().createBlocking(*package, {}, kProjectId, same);
    awaitBlocking(artifact->dispose());
    awaitBlocking(package->dispose());
}

// Call it only after main has set LOCALAPPDATA, as the store is given no folder here.
std::shared_ptr<ViewerOvrikBridgeStore> makeStore()
{
    auto store = std::make_shared<ViewerOvrikBridgeStore>();
    awaitBlocking(store->initialize());
    return store;
}

void BM_Sync(benchmark::State &state)
{
    const auto store = makeStore();
    int serial = 0;
    // Serials 1, 2 and 3 in the three iterations, so that no sync meets the files of an earlier
    // request.
    for (auto _ : state)
        syncOnce(store, ++serial);
}

void BM_OpenAndWriteUnchanged(benchmark::State &state)
{
    for (auto _ : state)
        writeUnchangedOnce();
}

// The pass over the rooms on an opened package: the plan of folders and spaces, the mappings
// stored, and the captures.
void BM_PassOverRooms(benchmark::State &state)
{
    const auto store = makeStore();
    const auto package = ZorvelViewerPackageReader::openBlocking(g_packagePath);
    // This request is handed over directly and never written to the request folder.
    const ViewerOvrikRequest request = ViewerOvrikRequest::fromJson(renamedSyncRequest(0));
    const Json connection = linkedConnection();
    for (auto _ : state) {
        // Read anew from the connection each time, so that every iteration starts with the same
        // mappings. The same object then goes through the pass, into the stored record and on to
        // the captures, so these steps keep their order.
        ViewerOvrikRoomMappings mappings = ViewerOvrikRoomMappings::fromJson(connection["roomMappings"]);
        ViewerOvrikRoomPass pass
            = viewerOvrikPassOverRooms(*package, request, kProjectName, kProjectId, mappings, false, kBuilt);
        Json record = connection;
        record["roomMappings"] = mappings.toJson();
        awaitBlocking(store->saveGrants({ record }));
        const QList<ViewerCapture> captures = viewerOvrikCapturesOfRooms(*package, request, mappings, pass.spaces, kBuilt);
        // Every room has a new name, so a pass without a change did not do the work to be
        // measured; the captures must also all come back, none lost or added.
        if (!pass.changed || captures.size() != package->captures.size())
            state.SkipWithError("the pass changed nothing");
        benchmark::DoNotOptimize(captures.constData());
    }
    awaitBlocking(package->dispose());
}

// Main looks the results up by function name, so renaming one of these means changing it there
// too. Real time is used because CPU time of the main thread would miss waits and work on other
// threads.
BENCHMARK(BM_OpenAndWriteUnchanged)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Sync)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PassOverRooms)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// Runs in two ways. Normally it builds the package, runs the benchmarks, checks their ratios and
// then starts itself twice to measure memory. With --sync-only or --baseline-only it is one of
// those children: it does one piece of work on the package it is given, prints its peak memory and
// ends.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int photos = 500;
    // The program's name stays first, as the benchmark library expects; the flags handled here are
    // not passed on to it.
    std::vector<char *> benchmarkArgs { argv[0] };
    std::optional<QString> childMode;
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument.startsWith("--photos="))
            photos = argument.mid(9).toInt();
        else if (argument.startsWith("--sync-only=") || argument.startsWith("--baseline-only="))
            childMode = QString::fromLocal8Bit(argument);
        else
            benchmarkArgs.push_back(argv[i]);
    }

    // The bridge folder lives in a temporary LOCALAPPDATA of this process.
    g_bridgeRoot = std::make_unique<QTemporaryDir>();
    // Set before the branch for children, so that each child has a bridge folder of its own and
    // shares no stored connection or request with its parent.
    qputenv("LOCALAPPDATA", QFile::encodeName(g_bridgeRoot->path()));

    if (childMode) {
        // Cut at the first equals sign, so a path that contains another one stays whole:
        // "--sync-only=/tmp/a=b.zorvel" gives "/tmp/a=b.zorvel".
        const qsizetype equals = childMode->indexOf(u'=');
        g_packagePath = childMode->mid(equals + 1);
        if (childMode->startsWith(QStringLiteral("--sync-only=")))
            syncOnce(makeStore(), 1);
        else
            writeUnchangedOnce();
        // Printed after the work, so that the peak includes it.
        bench_support::printPeakMemory();
        return 0;
    }

    // Deleted with its package when main returns, so it has to outlive the children started near
    // the end, which open the same file.
    QTemporaryDir scratch;
    g_packagePath = buildLinkedPackage(scratch.path(), photos);
    std::printf("Package: %d rooms, %d photos, %.1f MB; cores: %d\n", g_rooms, photos,
        double(QFileInfo(g_packagePath).size()) / 1e6, QThread::idealThreadCount());

    // Initialize removes the flags it knows and lowers this count, so it needs a variable of its
    // own.
    int benchmarkArgc = int(benchmarkArgs.size());
    benchmark::Initialize(&benchmarkArgc, benchmarkArgs.data());
    bench_support::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double baseline = reporter.seconds("BM_OpenAndWriteUnchanged");
    // Without a time for the baseline, for example when a benchmark filter leaves it out, there is
    // nothing to divide by and neither ratio is checked. With a baseline of 2 s, a sync may take
    // 2.2 s and the pass 20 ms.
    if (baseline > 0) {
        bench_support::atMost(reporter.seconds("BM_Sync") / baseline, 1.1);
        bench_support::atMost(reporter.seconds("BM_PassOverRooms") / baseline, 0.01);
        std::printf("Sync / open and write unchanged: %.3f (goal: at most 1.1)\n",
            reporter.seconds("BM_Sync") / baseline);
        std::printf("Pass over the rooms / open and write unchanged: %.4f (goal: at most 0.01)\n",
            reporter.seconds("BM_PassOverRooms") / baseline);
    }
    // A process's peak never falls again, and this one has already built the package and run the
    // benchmarks, so each figure needs a fresh process.
    const long syncPeak = bench_support::peakMemoryOfChildKiB(argv[0], QStringLiteral("--sync-only=") + g_packagePath);
    const long basePeak
        = bench_support::peakMemoryOfChildKiB(argv[0], QStringLiteral("--baseline-only=") + g_packagePath);
    // A peak of zero or less counts as a missed goal, not as a small difference. The figures are
    // in KiB: 300000 against 290000 differ by 9.8 MiB and pass, and so does a sync that needs less
    // than the baseline.
    bench_support::meetsGoal(syncPeak > 0 && basePeak > 0 && double(syncPeak - basePeak) / 1024 <= 16);
    std::printf("Peak memory: sync %.1f MiB, baseline %.1f MiB, difference %.1f MiB (goal: at most 16)\n",
        double(syncPeak) / 1024, double(basePeak) / 1024, double(syncPeak - basePeak) / 1024);
    return bench_support::goalExitCode();
}
