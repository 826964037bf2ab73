// Opening a manifest (decoding it with the bounded parser, then reading and checking it) against
// nlohmann::json::parse of the same bytes without a callback, in turns in the same iterations.
// Shapes near the 1 MiB limit of the format:
//   wide      "captures" holding 1 MiB of {} (refused for its count after decoding)
//   many_keys "project" holding 1 MiB of unknown members (accepted)
//   typical   200 captures as the writer makes them (accepted)
// Reports the milliseconds of each and their ratio; opening should cost at most twice the parse.

#include "bench/goal_check.h"
#include "src/package/manifest_parser.h"
#include "src/package/viewer_package_exception.h"
#include "tests/support/package_fixture_builder.h"

#include <QElapsedTimer>
#include <benchmark/benchmark.h>

#include <functional>

namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kNearlyOneMebibyte = 1'040'000;

std::string repeated(std::size_t bytes, const std::function<std::string(int)> &item)
{
    std::string text;
    for (int i = 0; text.size() < bytes; ++i)
        text += (i == 0 ? "" : ",") + item(i);
    return text;
}

// The manifest as text with the JSON value written as "@@" replaced by `replacement`.
std::string withReplacement(const Json &manifest, const std::string &replacement)
{
    std::string text = manifest.dump();
    text.replace(text.find("\"@@\""), 4, replacement);
    return text;
}

struct Shape
{
    std::string text;
    QHash<QString, qint64> entrySizes;
};

Shape shape(int kind)
{
    const fixtures::PackageFixtureBuilder builder = fixtures::PackageFixtureBuilder::withPhotos(kind == 2 ? 200 : 1);
    Shape result;
    result.entrySizes.insert(QStringLiteral("manifest.json"), 1 << 20);
    for (const fixtures::PackageFixtureCapture &capture : builder.captures())
        result.entrySizes.insert(QStringLiteral("captures/%1/source.%2").arg(capture.id, capture.extension),
                                 capture.image.size());
    Json manifest = builder.manifest;
    if (kind == 0) {
        manifest["captures"] = "@@";
        result.text = withReplacement(manifest, "[" + repeated(kNearlyOneMebibyte, [](int) { return "{}"; }) + "]");
    } else if (kind == 1) {
        manifest["project"]["@@"] = 0;
        const std::string keys
            = repeated(kNearlyOneMebibyte, [](int i) { return "\"k" + std::to_string(i) + "\":" + std::to_string(i % 10); });
        result.text = withReplacement(manifest, keys.substr(0, keys.rfind(':')));
    } else {
        result.text = manifest.dump(2);
    }
    return result;
}

void BM_OpenManifestOverLibraryParse(benchmark::State &state)
{
    const Shape input = shape(int(state.range(0)));
    const QByteArrayView bytes(input.text);
    double open = 0;
    double library = 0;
    QElapsedTimer timer;
    for (auto _ : state) {
        timer.start();
        try {
            benchmark::DoNotOptimize(parseManifest(decodeManifestBytes(bytes), input.entrySizes));
        } catch (const ViewerPackageException &) {
        }
        open += double(timer.nsecsElapsed());
        timer.start();
        benchmark::DoNotOptimize(nlohmann::json::parse(bytes.begin(), bytes.end()));
        library += double(timer.nsecsElapsed());
    }
    const double iterations = double(state.iterations());
    state.counters["open_ms"] = open / iterations / 1e6;
    state.counters["library_ms"] = library / iterations / 1e6;
    state.counters["ratio"] = open / library;
    bench_support::noteLastRunGoal("opening at most twice the parse, input " + std::to_string(state.range(0)), open <= 2 * library);
    state.SetBytesProcessed(state.iterations() * qint64(input.text.size()));
}
BENCHMARK(BM_OpenManifestOverLibraryParse)
    ->ArgName("wide")
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_OpenManifestOverLibraryParse)
    ->ArgName("many_keys")
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_OpenManifestOverLibraryParse)
    ->ArgName("typical")
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return bench_support::goalExitCode();
}
