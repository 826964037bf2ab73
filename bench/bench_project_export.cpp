// Exporting 40 photos of 12 MP from a package the benchmark builds: as JPEG files (all workers, and
// one item in flight) and as one project report, against a baseline measured in the same run:
// decoding each photo with QImageReader and encoding it with QImageWriter (JPEG, quality 92) one
// after another on one thread. Prints the ratios, the core count and the peak memory of exports
// run in child processes (JPEG mode and the report, each of 40 and 80 photos).
//
//   bench_project_export
//   bench_project_export --memory=MODE:PACKAGE       (used by the memory measurement)

#include "bench/large_package.h"
#include "bench/ratio_reporter.h"
#include "contract/viewer_worker_pool.h"
#include "src/export/viewer_project_export_service.h"
#include "src/package/package_reader.h"

#include <QBuffer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <sys/resource.h>

namespace {

std::shared_ptr<const ViewerProjectPackage> g_package;
QTemporaryDir *g_output = nullptr;

QList<ViewerProjectExportItem> itemsOf(const ViewerProjectPackage &package)
{
    QList<ViewerProjectExportItem> items;
    for (const ViewerCapture &capture : package.captures)
        items.append({capture, capture.capture, {}});
    return items;
}

// Runs one export to its end in a local event loop; aborts the benchmark on failure.
void runExport(const std::shared_ptr<const ViewerProjectPackage> &package, ViewerProjectExportMode mode,
    int maxItemsInFlight, const QString &target)
{
    const ViewerProjectExportService service({}, maxItemsInFlight);
    QEventLoop loop;
    bool done = false;
    const auto runner = [&]() -> QCoro::Task<> {
        try {
            auto exporting = service.exportItems(target, itemsOf(*package), mode, {}, package, true);
            co_await exporting;
        } catch (const std::exception &error) {
            qFatal("The export failed: %s", error.what());
        }
        done = true;
        loop.quit();
    };
    QCoro::Task<> running = runner();
    if (!done)
        loop.exec();
}

// The process's CPU time (all threads) and minor page faults while it lives; reported per run as
// counters next to the wall time, which a loaded machine disturbs more.
class ProcessCost
{
public:
    explicit ProcessCost(benchmark::State &state)
        : m_state(state)
        , m_start(now())
    {
    }
    ~ProcessCost()
    {
        const rusage end = now();
        m_state.counters["cpu_s"] = seconds(end) - seconds(m_start);
        m_state.counters["page_faults"] = double(end.ru_minflt - m_start.ru_minflt);
    }

private:
    static rusage now()
    {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage;
    }
    static double seconds(const rusage &usage)
    {
        return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
            + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }

    benchmark::State &m_state;
    rusage m_start;
};

void BM_BaselineDecodeEncode(benchmark::State &state)
{
    const ProcessCost cost(state);
    for (auto _ : state) {
        for (const ViewerCapture &capture : g_package->captures) {
            QImageReader reader(capture.sourcePath);
            const QImage image = reader.read();
            QByteArray jpeg;
            QBuffer buffer(&jpeg);
            buffer.open(QIODevice::WriteOnly);
            QImageWriter writer(&buffer, "jpeg");
            writer.setQuality(92);
            writer.write(image);
            benchmark::DoNotOptimize(jpeg.size());
        }
    }
}

void exportBenchmark(benchmark::State &state, ViewerProjectExportMode mode, int maxItemsInFlight)
{
    const ProcessCost cost(state);
    for (auto _ : state) {
        runExport(g_package, mode, maxItemsInFlight, g_output->path());
        state.PauseTiming();
        for (const QString &folder : QDir(g_output->path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            QDir(QDir(g_output->path()).filePath(folder)).removeRecursively();
        state.ResumeTiming();
    }
}

void BM_ExportJpegs(benchmark::State &state)
{
    exportBenchmark(state, ViewerProjectExportMode::annotatedJpgs, 0);
}

void BM_ExportJpegsOneInFlight(benchmark::State &state)
{
    exportBenchmark(state, ViewerProjectExportMode::annotatedJpgs, 1);
}

void BM_ExportReport(benchmark::State &state)
{
    exportBenchmark(state, ViewerProjectExportMode::projectReport, 0);
}

BENCHMARK(BM_BaselineDecodeEncode)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ExportJpegs)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ExportJpegsOneInFlight)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ExportReport)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int memoryChild(const QString &argument)
{
    const QString mode = argument.section(u':', 0, 0);
    const QString path = argument.section(u':', 1);
    const auto package = ZorvelViewerPackageReader::openBlocking(path);
    QTemporaryDir output;
    runExport(package,
        mode == QStringLiteral("report") ? ViewerProjectExportMode::projectReport
                                         : ViewerProjectExportMode::annotatedJpgs,
        0, output.path());
    waitForViewerWorkers();
    bench_support::printPeakMemory();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument.startsWith(QStringLiteral("--memory=")))
            return memoryChild(argument.mid(9));
    }

    QTemporaryDir packages;
    QTemporaryDir output;
    g_output = &output;
    QDir(packages.path()).mkdir(QStringLiteral("40"));
    QDir(packages.path()).mkdir(QStringLiteral("80"));
    const QString path40
        = bench_support::buildLargePackage(QDir(packages.path()).filePath(QStringLiteral("40")), 40, QSize(4000, 3000));
    const QString path80
        = bench_support::buildLargePackage(QDir(packages.path()).filePath(QStringLiteral("80")), 80, QSize(4000, 3000));
    g_package = ZorvelViewerPackageReader::openBlocking(path40);
    std::printf("40 photos of 4000 x 3000, %d cores, %d workers in the viewer's pool\n", QThread::idealThreadCount(),
        viewerWorkerPool()->maxThreadCount());

    benchmark::Initialize(&argc, argv);
    bench_support::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const int cores = QThread::idealThreadCount();
    const double exportRatio
        = reporter.ratio("BM_ExportJpegs/iterations:1/real_time", "BM_BaselineDecodeEncode/iterations:1/real_time");
    const double speedUp
        = reporter.ratio("BM_ExportJpegsOneInFlight/iterations:1/real_time", "BM_ExportJpegs/iterations:1/real_time");
    bench_support::atMost(exportRatio, cores >= 4 ? 0.5 : 0.8);
    bench_support::atLeast(speedUp, 0.6 * cores);
    std::printf("JPEG export / baseline: %.2f (goal at most %.1f with %d cores)\n", exportRatio,
        cores >= 4 ? 0.5 : 0.8, cores);
    std::printf("Speed-up over one item in flight: %.2f (goal at least %.1f)\n", speedUp, 0.6 * cores);
    const long jpeg40 = bench_support::peakMemoryOfChildKiB(argv[0], QStringLiteral("--memory=jpg:") + path40);
    const long jpeg80 = bench_support::peakMemoryOfChildKiB(argv[0], QStringLiteral("--memory=jpg:") + path80);
    const long report40 = bench_support::peakMemoryOfChildKiB(argv[0], QStringLiteral("--memory=report:") + path40);
    const long report80 = bench_support::peakMemoryOfChildKiB(argv[0], QStringLiteral("--memory=report:") + path80);
    // "Not growing" and "flat": twice the photos within a tenth more memory.
    bench_support::meetsGoal(jpeg40 > 0 && jpeg80 > 0 && jpeg80 <= jpeg40 * 1.1);
    bench_support::meetsGoal(report40 > 0 && report40 / 1024.0 < 1024);
    bench_support::meetsGoal(report80 > 0 && report80 <= report40 * 1.1);
    std::printf("Peak memory: JPEG export %.0f MB for 40 photos, %.0f MB for 80 (goal: not growing); report of 40 "
                "photos %.0f MB (goal under 1024 MB)\n",
        jpeg40 / 1024.0, jpeg80 / 1024.0, report40 / 1024.0);
    // What each further photo adds to a report's peak: the photos wait on disk, so this stays near 0.
    std::printf("Report peak memory: %.0f MB for 40 photos, %.0f MB for 80, %.2f MB per further photo (goal: flat "
                "in the photo count)\n",
        report40 / 1024.0, report80 / 1024.0, (report80 - report40) / 1024.0 / 40);
    g_package.reset();
    waitForViewerWorkers();
    return bench_support::goalExitCode();
}
