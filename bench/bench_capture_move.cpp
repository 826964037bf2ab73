// Preparing a move of 10 photos out of an unorganized project of 200 photo-like JPEGs (2 to 5 MB
// each) into a project of 50: planning, writing both revisions and reading them back, against
// writing the same two revisions with the package writer alone in the same run.
//
//   bench_capture_move [--photos=N]                     (default 200 in the unorganized project)
//   bench_capture_move --prepare-only=SOURCE,TARGET     (used by the memory measurement)

#include "bench/large_package.h"
#include "bench/process_memory.h"
#include "bench/goal_check.h"
#include "bench/ratio_reporter.h"
#include "src/package/package_reader.h"
#include "src/structure/viewer_capture_move_service.h"
#include "tests/support/await_blocking.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

// This also sets how many captures the target project holds before the move, whatever --photos
// says.
constexpr int kTargetPhotos = 50;
// The source needs at least this many captures for the picks in Fixture to be distinct, since
// their spacing is the capture count divided by this number.
constexpr int kMovedPhotos = 10;

using Package = std::shared_ptr<const ViewerProjectPackage>;

// The opened package's records under another project id, each capture renamed by `captureId`
// and, when `spacePerCapture`, in a space of its own. Refers to the opened package's files.
Package asProject(const ViewerProjectPackage &opened, const QString &projectId, const QString &name, bool inbox,
    const std::function<QString(const QString &)> &captureId, bool spacePerCapture)
{
    // The project, folders and captures are edited as copies, so the opened package keeps its own
    // records and can still be used to find its extraction directory.
    ZorvelProject project = opened.project;
    project.id = projectId;
    project.name = name;
    project.isInbox = inbox;
    QList<ZorvelFolder> folders;
    for (ZorvelFolder folder : opened.folders) {
        folder.projectId = projectId;
        folders.append(folder);
    }
    // The new spaces are copied from this one, so the opened package must hold at least one space.
    const ZorvelSpace &template_ = opened.spaces.first();
    QList<ZorvelSpace> spaces;
    QList<ViewerCapture> captures;
    for (ViewerCapture each : opened.captures) {
        // The new id is worked out from the old one before that is overwritten. The asset name,
        // the document and the space id below all derive from it and have to stay in step.
        const QString id = captureId(each.capture.id);
        each.capture.id = id;
        each.capture.projectId = projectId;
        each.capture.imageAssetName = QStringLiteral("captures/%1/source.jpg").arg(id);
        // A new document replaces the opened one, so that it too is created under the new id.
        each.capture.document = MeasurementDocument::create(id, 0, each.capture.updatedAt);
        // With `spacePerCapture`, 200 captures get 200 spaces. Without it the list is empty for
        // the first capture only, so one space is made, named after that capture, and the rest
        // share it.
        if (spacePerCapture || spaces.isEmpty()) {
            ZorvelSpace space = template_;
            space.id = QStringLiteral("space-") + id;
            space.projectId = projectId;
            spaces.append(space);
        }
        // The last space is either the one just made for this capture or the single shared one.
        each.capture.spaceId = spaces.last().id;
        captures.append(each);
    }
    // The path, hash and extraction directory pass through unchanged, so the result depends on the
    // opened package's directory staying on disk.
    return std::make_shared<const ViewerProjectPackage>(
        opened.path, opened.sha256, opened.extractionDirectory, project, folders, spaces, captures);
}

// Holds the inputs the benchmarks share. `source` and `target` are renamed views of the two opened
// packages and read from their extraction directories, which this object removes at its end, so
// nothing may use them after it is gone.
struct Fixture
{
    Package openedSource;
    Package openedTarget;
    Package source;
    Package target;
    QStringList selection;

    Fixture(const QString &sourcePath, const QString &targetPath)
        : openedSource(ZorvelViewerPackageReader::openBlocking(sourcePath))
        , openedTarget(ZorvelViewerPackageReader::openBlocking(targetPath))
    {
        // The source keeps the ids it was opened with, which the selection below relies on.
        source = asProject(
            *openedSource, QStringLiteral("unorganized"), QStringLiteral("Neurejeno"), true,
            [](const QString &id) { return id; }, true);
        // The prefix keeps target ids apart from source ids even where both built packages number
        // their captures alike.
        target = asProject(
            *openedTarget, QStringLiteral("target"), QStringLiteral("Hiša"), false,
            [](const QString &id) { return QStringLiteral("target-") + id; }, false);
        // The picks are spread evenly over the project: 200 captures give a step of 20 and the
        // indices 0, 20, 40 up to 180.
        for (int i = 0; i < kMovedPhotos; ++i)
            selection.append(source->captures.at(i * (source->captures.size() / kMovedPhotos)).capture.id);
    }

    ~Fixture()
    {
        QDir(openedSource->extractionDirectory).removeRecursively();
        QDir(openedTarget->extractionDirectory).removeRecursively();
    }

    // One full preparation without the benchmark loop, for the memory measurement. It waits for
    // the disposal too, so nothing of the preparation is left running on return.
    void prepareOnce() const
    {
        const auto prepared = awaitBlocking(ViewerCaptureMoveService().prepare(selection, source, target));
        awaitBlocking(prepared->dispose());
    }
};

// Benchmark functions receive only their state, so the fixture reaches them through this global.
// main fills it before the run and resets it afterwards.
std::unique_ptr<Fixture> g_fixture;

void BM_PrepareCaptureMove(benchmark::State &state)
{
    for (auto _ : state) {
        const auto prepared = awaitBlocking(
            ViewerCaptureMoveService().prepare(g_fixture->selection, g_fixture->source, g_fixture->target));
        // Disposal is kept off the clock, leaving the preparation itself as the measured work.
        state.PauseTiming();
        awaitBlocking(prepared->dispose());
        state.ResumeTiming();
    }
}

void BM_WriterAloneOnBothRevisions(benchmark::State &state)
{
    // Planned once ahead of the loop, so the baseline holds no planning time. The drafts give the
    // writer the focus and overrides of the same move the service prepares.
    const ViewerCaptureMovePlan plan
        = ViewerCaptureMovePlanner().plan(g_fixture->selection, *g_fixture->source, *g_fixture->target);
    for (auto _ : state) {
        const ViewerEditedPackageService writer;
        auto sourceRevision
            = writer.createBlocking(*g_fixture->source, {}, plan.sourceDraft.focusId, plan.sourceDraft.overrides());
        auto targetRevision
            = writer.createBlocking(*g_fixture->target, {}, plan.targetDraft.focusId, plan.targetDraft.overrides());
        // The revisions are disposed in the iteration that wrote them, before the next one writes
        // its own.
        state.PauseTiming();
        awaitBlocking(sourceRevision->dispose());
        awaitBlocking(targetRevision->dispose());
        state.ResumeTiming();
    }
}

// Where the rest goes: one verified open of each written revision, as the preparation reads them back.
void BM_ReaderOnBothRevisions(benchmark::State &state)
{
    const ViewerCaptureMovePlan plan
        = ViewerCaptureMovePlanner().plan(g_fixture->selection, *g_fixture->source, *g_fixture->target);
    const ViewerEditedPackageService writer;
    // Both revisions are written before the loop, so that writing is not timed and the iterations
    // read the same two files.
    auto sourceRevision
        = writer.createBlocking(*g_fixture->source, {}, plan.sourceDraft.focusId, plan.sourceDraft.overrides());
    auto targetRevision
        = writer.createBlocking(*g_fixture->target, {}, plan.targetDraft.focusId, plan.targetDraft.overrides());
    for (auto _ : state) {
        // The first read is awaited before the second starts, so the time is the sum of the two.
        const auto sourceRead = awaitBlocking(ZorvelViewerPackageReader().open(sourceRevision->file));
        const auto targetRead = awaitBlocking(ZorvelViewerPackageReader().open(targetRevision->file));
        state.PauseTiming();
        awaitBlocking(sourceRead->dispose());
        awaitBlocking(targetRead->dispose());
        state.ResumeTiming();
    }
    // These wait until the loop has ended because its iterations open the revisions' files.
    awaitBlocking(sourceRevision->dispose());
    awaitBlocking(targetRevision->dispose());
}

// The writer and the reader in one run, blocking, without the service: shows how much of a
// preparation is the file work itself.
void BM_WriterThenReaderInOneRun(benchmark::State &state)
{
    const ViewerCaptureMovePlan plan
        = ViewerCaptureMovePlanner().plan(g_fixture->selection, *g_fixture->source, *g_fixture->target);
    const ViewerEditedPackageService writer;
    for (auto _ : state) {
        auto sourceRevision
            = writer.createBlocking(*g_fixture->source, {}, plan.sourceDraft.focusId, plan.sourceDraft.overrides());
        auto targetRevision
            = writer.createBlocking(*g_fixture->target, {}, plan.targetDraft.focusId, plan.targetDraft.overrides());
        const auto sourceRead = ZorvelViewerPackageReader::openBlocking(sourceRevision->file);
        const auto targetRead = ZorvelViewerPackageReader::openBlocking(targetRevision->file);
        state.PauseTiming();
        // The packages read back are disposed before the revisions whose files they were opened
        // from.
        awaitBlocking(sourceRead->dispose());
        awaitBlocking(targetRead->dispose());
        awaitBlocking(sourceRevision->dispose());
        awaitBlocking(targetRevision->dispose());
        state.ResumeTiming();
    }
}

// Real time is used because CPU time by default covers the benchmark's own thread and would miss
// work done on others. main looks the results up by these function names, so a rename has to be
// made there too.
BENCHMARK(BM_WriterAloneOnBothRevisions)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ReaderOnBothRevisions)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_WriterThenReaderInOneRun)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// Last, so that the write-back of the fixture packages built at start does not fall on it.
BENCHMARK(BM_PrepareCaptureMove)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Runs one preparation and prints the resident memory before it ("idle-kib") and the peak.
int prepareOnly(const QByteArray &paths)
{
    // The comma is the separator, so neither path may contain one.
    const QList<QByteArray> parts = paths.split(',');
    const Fixture fixture(QFile::decodeName(parts.value(0)), QFile::decodeName(parts.value(1)));
    // Read once both packages are open, so that what they occupy counts as idle and not as a cost
    // of the preparation.
    std::printf("idle-kib %lld\n", static_cast<long long>(bench_support::statusKilobytes("VmRSS:")));
    fixture.prepareOnce();
    bench_support::printPeakMemory();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int photos = 200;
    std::vector<char *> benchmarkArgs { argv[0] };
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        // The child mode returns before any package is built and works on those its parent made.
        // 15 is the length of the option with its equals sign.
        if (argument.startsWith("--prepare-only="))
            return prepareOnly(argument.mid(15));
        if (argument.startsWith("--photos="))
            photos = argument.mid(9).toInt();
        else
            benchmarkArgs.push_back(argv[i]);
    }
    // Declared here so that it outlives the child process, which opens the packages inside it.
    QTemporaryDir scratch;
    QDir(scratch.path()).mkdir(QStringLiteral("source"));
    QDir(scratch.path()).mkdir(QStringLiteral("target"));
    const QString sourcePath = bench_support::buildLargePackage(scratch.filePath(QStringLiteral("source")), photos);
    const QString targetPath
        = bench_support::buildLargePackage(scratch.filePath(QStringLiteral("target")), kTargetPhotos);
    g_fixture = std::make_unique<Fixture>(sourcePath, targetPath);
    std::printf("Unorganized: %d photos, %.1f MB; target: %d photos, %.1f MB; moving %d; cores: %d\n", photos,
        double(QFileInfo(sourcePath).size()) / 1e6, kTargetPhotos, double(QFileInfo(targetPath).size()) / 1e6,
        kMovedPhotos, QThread::idealThreadCount());

    // Initialize takes out the flags it recognises and lowers the count to match, hence a variable
    // passed by address.
    int benchmarkArgc = int(benchmarkArgs.size());
    benchmark::Initialize(&benchmarkArgc, benchmarkArgs.data());
    bench_support::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double writer = reporter.seconds("BM_WriterAloneOnBothRevisions");
    // Without a positive baseline there is nothing to divide by, so the time goal is left
    // unjudged. With one of 1.5 s, a preparation of 2.4 s gives 1.60 and meets the goal.
    if (writer > 0) {
        const double prepare = reporter.seconds("BM_PrepareCaptureMove") / writer;
        bench_support::atMost(prepare, 2.0);
        std::printf("Prepare / writer alone: %.2f (goal: at most 2.0); reading both back / writer alone: %.2f; "
                    "writer and reader in one run / writer alone: %.2f\n",
            prepare, reporter.seconds("BM_ReaderOnBothRevisions") / writer,
            reporter.seconds("BM_WriterThenReaderInOneRun") / writer);
    }
    // The parent's extraction directories go before the child starts. The package files stay in
    // `scratch`, and the child opens them afresh.
    g_fixture.reset();

    // The child prints its idle resident memory and its peak; the goal is the difference.
    QProcess child;
    // A process of its own keeps the memory used by the benchmarks above out of the measured peak.
    child.start(QFile::decodeName(argv[0]), { QStringLiteral("--prepare-only=") + sourcePath + u',' + targetPath });
    // -1 stands for a figure that was not reported, and stays if the child fails or omits the
    // line.
    long idle = -1;
    long peak = -1;
    // A timeout of -1 waits as long as the child needs.
    if (child.waitForFinished(-1) && child.exitCode() == 0) {
        for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
            if (line.startsWith("idle-kib "))
                idle = line.mid(9).toLong();
            else if (line.startsWith("peak-kib "))
                peak = line.mid(9).toLong();
        }
    }
    // A missing figure counts as a missed goal, so a failed child cannot pass unnoticed.
    if (idle < 0 || peak < 0) {
        bench_support::meetsGoal(false);
        std::printf("Peak memory: not measured\n");
    } else {
        // The figures are in KiB: an idle 102400 and a peak of 204800 give 100 MiB, within the
        // limit.
        bench_support::atMost(double(peak - idle) / 1024, 128);
        std::printf("Peak memory of a preparation: %.1f MiB above idle (%.1f MiB) (goal: under 128 MiB)\n",
            double(peak - idle) / 1024, double(idle) / 1024);
    }
    return bench_support::goalExitCode();
}
