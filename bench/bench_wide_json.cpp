// Reading JSON with very many keys, as a hostile back end or a tampered cache could send it, with the
// program's own readers against nlohmann::json::parse of the same bytes, in turns in the same
// iterations:
//   cloud_answer_1mb   a rest answer of 80 000 keys (readViewerCloudJson)
//   cloud_answer_2mb   the same with 160 000 keys
//   revision_manifest  a multipart revision manifest of 1 MiB with 87 000 keys besides its own
//   library_cache      a library cache of 4.8 MB whose one head row has 400 000 keys
//   stored_session     a stored session whose user has 80 000 keys
// Reports the milliseconds of each and their ratio; the goal is at most twice the library's parse.

#include "bench/goal_check.h"
#include "cloud/viewer_auth_session.h"
#include "cloud/viewer_cloud_errors.h"
#include "cloud/viewer_cloud_library.h"
#include "cloud/viewer_cloud_revision_download.h"
#include "tests/support/wide_json.h"

#include <QElapsedTimer>
#include <benchmark/benchmark.h>

namespace {

using nlohmann::ordered_json;

const std::string kOwner = "0b6c1f4e-2d3a-4c5b-9e8f-1a2b3c4d5e6f";

std::string manifestText()
{
    const std::string head = R"({"format":"zorvel-cloud-multipart-v1","byteLength":2500,"sha256":")" + std::string(64, 'a')
        + R"(","chunkSize":1000,"parts":[],)";
    return head + wide_json::openObject(87000, 7).substr(1) + '}';
}

std::string cacheText()
{
    return R"({"schemaVersion":4,"ownerId":")" + kOwner
        + R"(","cachedAt":"2026-03-06T10:00:00Z","authoritativeHeads":true,"backups":[],"heads":[)"
        + wide_json::openObject(400000, 7) + R"(}],"archiveItems":[],"cardSelections":[]})";
}

std::string sessionText()
{
    return R"({"access_token":"a","refresh_token":"r","expires_at":1700000000,"user":{"id":")" + kOwner + "\","
        + wide_json::openObject(80000, 7).substr(1) + "}}";
}

std::string inputOf(int kind)
{
    switch (kind) {
    case 0:
        return wide_json::object(80000, 7).toStdString();
    case 1:
        return wide_json::object(160000, 7).toStdString();
    case 2:
        return manifestText();
    case 3:
        return cacheText();
    default:
        return sessionText();
    }
}

void readWith(int kind, const QByteArray &bytes)
{
    try {
        switch (kind) {
        case 0:
        case 1:
            benchmark::DoNotOptimize(readViewerCloudJson(ViewerCloudServiceKind::rest, { 200, {}, bytes, {} }));
            break;
        case 2: {
            ViewerCloudBackup revision;
            revision.byteLength = 2500;
            revision.sha256 = QString(64, u'a');
            revision.storagePath = QStringLiteral("u/project/r/manifest.json");
            benchmark::DoNotOptimize(viewer_cloud_revision_download::parseManifest(bytes, revision));
            break;
        }
        case 3:
            benchmark::DoNotOptimize(
                viewer_cloud_library::decodeLibraryCache(bytes, QString::fromStdString(kOwner)));
            break;
        default:
            benchmark::DoNotOptimize(ViewerAuthSession::fromStoredJson(QString::fromUtf8(bytes)));
            break;
        }
    } catch (const std::exception &) {
        // Refused after reading, as a hostile input should be; the reading is what is measured.
    }
}

void BM_ReadWideJsonOverLibraryParse(benchmark::State &state)
{
    const int kind = int(state.range(0));
    const std::string text = inputOf(kind);
    const QByteArray bytes = QByteArray::fromStdString(text);
    double ours = 0;
    double library = 0;
    QElapsedTimer timer;
    for (auto _ : state) {
        timer.start();
        readWith(kind, bytes);
        ours += double(timer.nsecsElapsed());
        timer.start();
        benchmark::DoNotOptimize(nlohmann::json::parse(text.begin(), text.end()));
        library += double(timer.nsecsElapsed());
    }
    const double iterations = double(state.iterations());
    state.counters["read_ms"] = ours / iterations / 1e6;
    state.counters["library_ms"] = library / iterations / 1e6;
    state.counters["ratio"] = ours / library;
    bench_support::noteLastRunGoal("at most twice the library's parse, input " + std::to_string(kind), ours <= 2 * library);
    state.SetBytesProcessed(state.iterations() * qint64(text.size()));
}
BENCHMARK(BM_ReadWideJsonOverLibraryParse)->ArgName("cloud_answer_1mb")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadWideJsonOverLibraryParse)->ArgName("cloud_answer_2mb")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadWideJsonOverLibraryParse)->ArgName("revision_manifest")->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadWideJsonOverLibraryParse)->ArgName("library_cache")->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadWideJsonOverLibraryParse)->ArgName("stored_session")->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return bench_support::goalExitCode();
}
