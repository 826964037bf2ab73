// Opening and verifying a large package against the same work done by standard tools in sequence:
// sha256sum of the file, unzip into a folder, sha256sum of every extracted file. Also reports the
// reader's peak memory, measured in a child process that only opens the package.
//
//   bench_package_reader [--photos=N] [--keep]          (default 200 photo-like JPEGs of 2 to 5 MB)
//   bench_package_reader --open-only=PATH               (used by the memory measurement)

#include "bench/ratio_reporter.h"
#include "src/package/package_reader.h"
#include "bench/large_package.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <zip.h>

namespace {

QString g_packagePath;
QString g_scratch;

void BM_ZorvelViewerPackageReader(benchmark::State &state)
{
    for (auto _ : state) {
        const auto package = ZorvelViewerPackageReader::openBlocking(g_packagePath);
        benchmark::DoNotOptimize(package.get());
        state.PauseTiming();
        QDir(package->extractionDirectory).removeRecursively();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * QFileInfo(g_packagePath).size());
}

void BM_StandardToolsInSequence(benchmark::State &state)
{
    const QString target = QDir(g_scratch).filePath(QStringLiteral("unzipped"));
    const QString command = QStringLiteral("sha256sum %1 >/dev/null && unzip -q -o %1 -d %2 && find %2 -type f -exec sha256sum {} + >/dev/null")
                                .arg(bench_support::shellQuote(g_packagePath), bench_support::shellQuote(target));
    for (auto _ : state) {
        if (std::system(command.toLocal8Bit().constData()) != 0)
            state.SkipWithError("the standard tools failed");
        state.PauseTiming();
        QDir(target).removeRecursively();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * QFileInfo(g_packagePath).size());
}

BENCHMARK(BM_ZorvelViewerPackageReader)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_StandardToolsInSequence)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

using bench_support::RatioReporter;

// Peak memory of a child process that only opens the package, as it reports it itself: a fork
// would count the parent's memory too.
long peakMemoryOfOpenKiB(const char *self)
{
    return bench_support::peakMemoryOfChildKiB(self, QStringLiteral("--open-only=") + g_packagePath);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument.startsWith("--open-only=")) {
            const auto package = ZorvelViewerPackageReader::openBlocking(QFile::decodeName(argument.mid(12)));
            QDir(package->extractionDirectory).removeRecursively();
            bench_support::printPeakMemory();
            return 0;
        }
    }
    int photos = 200;
    bool keep = false;
    std::vector<char *> benchmarkArgs{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument.startsWith("--photos="))
            photos = argument.mid(9).toInt();
        else if (argument == "--keep")
            keep = true;
        else
            benchmarkArgs.push_back(argv[i]);
    }

    QTemporaryDir scratch;
    scratch.setAutoRemove(!keep);
    g_scratch = scratch.path();
    QElapsedTimer built;
    built.start();
    g_packagePath = bench_support::buildLargePackage(scratch.path(), photos);
    std::printf("Package: %d photos, %.1f MB, built in %.1f s; cores: %d\n", photos,
                double(QFileInfo(g_packagePath).size()) / 1e6, double(built.elapsed()) / 1000,
                QThread::idealThreadCount());

    int benchmarkArgc = int(benchmarkArgs.size());
    benchmark::Initialize(&benchmarkArgc, benchmarkArgs.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const double reader = reporter.seconds("BM_ZorvelViewerPackageReader");
    const double tools = reporter.seconds("BM_StandardToolsInSequence");
    if (bench_support::meetsGoal(tools > 0 && reader > 0)) {
        bench_support::atMost(reader / tools, 0.12);
        std::printf("Reader / standard tools: %.3f (goal: at most 0.12)\n", reader / tools);
    }
    const double peak = double(peakMemoryOfOpenKiB(argv[0])) / 1024;
    bench_support::meetsGoal(peak > 0 && peak < 64);
    std::printf("Peak memory of one open: %.1f MiB (goal: under 64 MiB)\n", peak);
    return bench_support::goalExitCode();
}
