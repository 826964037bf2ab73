// The Ovrik bridge against hostile input of the user's own processes:
//   BM_ReadRoomMappingsOfALargeStore  a connection store just under its 1 MiB limit whose records
//       hold many room mappings, read as a request reads it (the records, the matching one and its
//       mappings), against nlohmann::json::parse of the same bytes in the same iterations; goal:
//       under 100 ms, and within a small factor of the library's parse.
//   BM_FloodingPeers  peers that write empty lines as fast as they can and never read their answers,
//       connecting again each time the channel closes them, for three seconds; reports how often
//       they were cut off and the growth of this process's memory (goal: flat, under 4 MiB).

#include "bench/goal_check.h"
#include "bench/process_memory.h"
#include "src/ovrik/ovrik_connection_records.h"
#include "src/ovrik/viewer_ovrik_bridge_store.h"
#include "src/ovrik/windows_ovrik_bridge.h"
#include "tests/support/await_blocking.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

namespace {

using Json = nlohmann::ordered_json;

constexpr qint64 kStoreLimit = 1048576;

QString uuid(int index, int group)
{
    return QStringLiteral("%1-0000-4000-8000-%2")
        .arg(index + group * 0x10000, 8, 16, QLatin1Char('0'))
        .arg(index, 12, 16, QLatin1Char('0'));
}

// `records` connection records whose mappings together fill the store to just under its limit.
QByteArray largeStore(int records, int *mappingCount)
{
    Json connections = Json::array();
    for (int record = 0; record < records; ++record) {
        connections.push_back(Json { { "connectionId", uuid(record, 1).toStdString() },
            { "companyId", uuid(0, 2).toStdString() }, { "sourceProjectId", uuid(record, 3).toStdString() },
            { "accountId", uuid(0, 4).toStdString() }, { "zorvelProjectId", "ovrik-" + uuid(record, 3).toStdString() },
            { "roomMappings", Json::object() }, { "initialNameMatching", false } });
    }
    // One mapping: "<uuid>":"space-<uuid>" and a comma.
    const qint64 mappingBytes = 36 + 2 + 1 + 42 + 2 + 1;
    const qint64 room = kStoreLimit - qint64(Json { { "schemaVersion", 1 }, { "connections", connections } }.dump().size());
    const int total = int((room - 1024) / mappingBytes);
    for (int index = 0; index < total; ++index) {
        Json &mappings = connections[std::size_t(index % records)]["roomMappings"];
        // Appended directly: the keys are distinct, and building the input is not what is measured.
        mappings.get_ref<Json::object_t &>().emplace_back(
            uuid(index, 5).toStdString(), "space-" + uuid(index, 6).toStdString());
    }
    *mappingCount = total;
    return QByteArray::fromStdString(Json { { "schemaVersion", 1 }, { "connections", connections } }.dump());
}

void BM_ReadRoomMappingsOfALargeStore(benchmark::State &state)
{
    const int records = int(state.range(0));
    QTemporaryDir root;
    const ViewerOvrikBridgeStore store(root.path());
    awaitBlocking(store.initialize());
    int mappings = 0;
    const QByteArray bytes = largeStore(records, &mappings);
    if (bytes.size() >= kStoreLimit) {
        state.SkipWithError("the store is over its limit");
        return;
    }
    QFile file(store.folder() + QStringLiteral("/connections-v1.json"));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        state.SkipWithError("the store cannot be written");
        return;
    }
    file.close();
    const std::string text = bytes.toStdString();

    double ours = 0;
    double library = 0;
    double longest = 0;
    QElapsedTimer timer;
    for (auto _ : state) {
        timer.start();
        const QList<Json> read = awaitBlocking(store.grants());
        qsizetype found = 0;
        for (const Json &record : read)
            found += ovrik_records::roomMappingsOf(record).entries().size();
        const double elapsed = double(timer.nsecsElapsed());
        ours += elapsed;
        longest = std::max(longest, elapsed);
        if (found != mappings)
            state.SkipWithError("mappings went missing");
        timer.start();
        benchmark::DoNotOptimize(nlohmann::json::parse(text.begin(), text.end()));
        library += double(timer.nsecsElapsed());
    }
    const double iterations = double(state.iterations());
    state.counters["store_kib"] = double(bytes.size()) / 1024;
    state.counters["mappings"] = mappings;
    state.counters["read_ms"] = ours / iterations / 1e6;
    state.counters["longest_read_ms"] = longest / 1e6;
    state.counters["library_ms"] = library / iterations / 1e6;
    state.counters["ratio"] = ours / library;
    bench_support::noteLastRunGoal("read a large store under 100 ms, records " + std::to_string(records),
        longest / 1e6 < 100);
}
BENCHMARK(BM_ReadRoomMappingsOfALargeStore)->ArgName("records")->Arg(1)->Arg(40)->Unit(benchmark::kMillisecond)->UseRealTime();

// Connects to the channel and writes empty lines until the channel closes the connection, again and
// again until stopped; counts the connections that were cut off.
void flood(const QByteArray &socketPath, const std::atomic<bool> &stop, std::atomic<int> &cutOff)
{
    const QByteArray lines(4096, '\n');
    while (!stop) {
        const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socketPath.constData(), std::size_t(socketPath.size()));
        if (::connect(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
            ::close(descriptor);
            ::usleep(1000);
            continue;
        }
        timeval patience { 0, 200000 };
        ::setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof(patience));
        while (!stop) {
            if (::send(descriptor, lines.constData(), std::size_t(lines.size()), MSG_NOSIGNAL) < 0
                && errno != EINTR && errno != EAGAIN) {
                ++cutOff;
                break;
            }
        }
        ::close(descriptor);
    }
}

void BM_FloodingPeers(benchmark::State &state)
{
    const int peers = int(state.range(0));
    for (auto _ : state) {
        QTemporaryDir folder;
        WindowsOvrikBridge channel(folder.path());
        if (!channel.listen()) {
            state.SkipWithError("the channel cannot listen");
            return;
        }
        channel.markReady();
        // Settled first: the channel and its first connections.
        QCoreApplication::processEvents();
        const qint64 before = bench_support::statusKilobytes("VmRSS:");
        std::atomic<bool> stop = false;
        std::atomic<int> cutOff = 0;
        std::vector<std::thread> flooding;
        const QByteArray socketPath = QFile::encodeName(channel.socketPath());
        for (int peer = 0; peer < peers; ++peer)
            flooding.emplace_back([&] { flood(socketPath, stop, cutOff); });
        qint64 highest = before;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 3000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            highest = std::max(highest, bench_support::statusKilobytes("VmRSS:"));
        }
        stop = true;
        for (std::thread &thread : flooding)
            thread.join();
        QCoreApplication::processEvents();
        const qint64 after = bench_support::statusKilobytes("VmRSS:");
        state.counters["cut_off"] = cutOff.load();
        state.counters["rss_growth_mib"] = double(after - before) / 1024;
        state.counters["rss_highest_growth_mib"] = double(highest - before) / 1024;
        bench_support::noteLastRunGoal(
            "memory flat under flooding peers, " + std::to_string(peers), double(after - before) / 1024 < 4);
    }
}
BENCHMARK(BM_FloodingPeers)->ArgName("peers")->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return bench_support::goalExitCode();
}
