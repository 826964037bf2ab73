// Writing a revision of a large package (one edited document, every image re-verified and
// written again) against copying the same package file with cp in the same run.
//
//   bench_edited_package_service [--photos=N]          (default 200 photo-like JPEGs of 2 to 5 MB)
//   bench_edited_package_service --write-only=PATH     (used by the memory measurement)

#include "bench/ratio_reporter.h"
#include "bench/large_package.h"
#include "src/package/package_reader.h"
#include "src/package/viewer_edited_package_service.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

QString g_packagePath;
QString g_scratch;
std::shared_ptr<const ViewerProjectPackage> g_package;

std::shared_ptr<const ViewerCloudRevisionArtifact> writeRevision(const ViewerProjectPackage &package)
{
    const ViewerCapture &focus = package.captures.first();
    const MeasurementDocument edited = focus.capture.document.copyWith({.revision = focus.capture.document.revision + 1});
    return ViewerEditedPackageService().createBlocking(package, {{focus.capture.id, edited}}, focus.capture.id, {});
}

void BM_WriteEditedRevision(benchmark::State &state)
{
    for (auto _ : state) {
        auto artifact = writeRevision(*g_package);
        benchmark::DoNotOptimize(artifact.get());
        state.PauseTiming();
        artifact.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * QFileInfo(g_packagePath).size());
}

void BM_CopyWithCp(benchmark::State &state)
{
    const QString target = QDir(g_scratch).filePath(QStringLiteral("copy.zorvel"));
    const QString command = QStringLiteral("cp %1 %2").arg(bench_support::shellQuote(g_packagePath),
                                                           bench_support::shellQuote(target));
    for (auto _ : state) {
        if (std::system(command.toLocal8Bit().constData()) != 0)
            state.SkipWithError("cp failed");
        state.PauseTiming();
        QFile::remove(target);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * QFileInfo(g_packagePath).size());
}

BENCHMARK(BM_WriteEditedRevision)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CopyWithCp)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

using bench_support::RatioReporter;

// Peak memory of a child process that opens the package and writes one revision.
long peakMemoryKiB(const char *self, const char *mode)
{
    return bench_support::peakMemoryOfChildKiB(self, QString::fromLatin1(mode) + g_packagePath);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument.startsWith("--write-only=")) {
            const auto package = ZorvelViewerPackageReader::openBlocking(QFile::decodeName(argument.mid(13)));
            writeRevision(*package).reset();
            QDir(package->extractionDirectory).removeRecursively();
            bench_support::printPeakMemory();
            return 0;
        }
    }
    int photos = 200;
    std::vector<char *> benchmarkArgs{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument.startsWith("--photos="))
            photos = argument.mid(9).toInt();
        else
            benchmarkArgs.push_back(argv[i]);
    }
    QTemporaryDir scratch;
    g_scratch = scratch.path();
    g_packagePath = bench_support::buildLargePackage(scratch.path(), photos);
    g_package = ZorvelViewerPackageReader::openBlocking(g_packagePath);
    std::printf("Package: %d photos, %.1f MB; cores: %d\n", photos, double(QFileInfo(g_packagePath).size()) / 1e6,
                QThread::idealThreadCount());

    int benchmarkArgc = int(benchmarkArgs.size());
    benchmark::Initialize(&benchmarkArgc, benchmarkArgs.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (reporter.inOrder().size() == 2 && reporter.inOrder()[1] > 0)
        std::printf("Writer / cp: %.2f (goal: at most 2.5 with 8 cores, 4 with 2)\n",
                    reporter.inOrder()[0] / reporter.inOrder()[1]);
    std::printf("Peak memory of an open and a write: %.1f MiB (goal: under 64 MiB)\n",
                double(peakMemoryKiB(argv[0], "--write-only=")) / 1024);
    g_package.reset();
    return 0;
}
