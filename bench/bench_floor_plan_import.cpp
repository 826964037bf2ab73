// Importing a generated ASCII DXF of about 100 MB (some 1.5 million LINE entities) against reading
// the same text line by line with QTextStream::readLine on one thread, measured in the same run.
// Reading, drawing and PNG encoding are reported apart; the whole import's peak memory is measured in
// a child process that only imports the file.
//
// Also: drawings that are costly for their size (hatch, crossing lines just within the drawing budget,
// one LWPOLYLINE of millions of tiny segments): the longest of their drawings, meant to be read with
// the program pinned to one core (taskset -c N); per pixel of ink against the typical plan; the
// refusal of a drawing beyond the budget against reading it; the peak memory of the LWPOLYLINE and of
// an unbroken text (no line breaks) of the same size against the typical plan's, and how soon the
// unbroken text is refused; how soon the pool is idle after a quit during an import.
//
// Also: the same building with float noise on every line's end (nearly level and nearly vertical
// walls) drawn against the typical plan; the peak memory of files of the same size that repeat one
// group code millions of times or hold the shortest entities (LINE, CIRCLE, LWPOLYLINE) against the
// typical plan's; and dense vector PDF pages made by matplotlib (an A3 grid of apartments) rendered
// by the PDF worker against pdftoppm at the same pixel size, each as a child process.
//
//   bench_floor_plan_import [--megabytes=N] [--keep]      (default 100 MB)
//   bench_floor_plan_import --prepare-only=PATH           (used by the memory measurement)

#include "bench/large_package.h"
#include "tests/support/apartment_plan_pdf.h"
#include "bench/ratio_reporter.h"
#include "contract/cancellation_token.h"
#include "contract/viewer_worker_pool.h"
#include "src/floor_plan/dxf_drawing.h"
#include "src/floor_plan/floor_plan_import_service.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <optional>
#include <utility>

namespace {

QByteArray g_dxf;
std::optional<DxfDrawing> g_drawing;
QImage g_canvas;

// Walls of a large building: short horizontal and vertical 2D LINE entities on layer 0. With
// `floatNoise`, every line's end is off level or vertical by a drawing program's rounding
// (4599.999999999999 for 4600), written with all its digits.
QByteArray generateDxf(qsizetype targetBytes, int *entities, bool floatNoise = false)
{
    QByteArray dxf;
    dxf.reserve(targetBytes + 4096);
    dxf += "  0\nSECTION\n  2\nHEADER\n  9\n$ACADVER\n  1\nAC1015\n  0\nENDSEC\n";
    dxf += "  0\nSECTION\n  2\nENTITIES\n";
    QRandomGenerator random(38);
    int count = 0;
    const QByteArray tail = "  0\nENDSEC\n  0\nEOF\n";
    while (dxf.size() + 200 + tail.size() < targetBytes) {
        const double x = random.bounded(200000) / 10.0;
        const double y = random.bounded(120000) / 10.0;
        const double length = 50 + random.bounded(4000) / 10.0;
        const bool horizontal = random.bounded(2) == 0;
        const double noise = floatNoise ? (random.bounded(2) == 0 ? 1 : -1) * std::max(x, y) * 2e-16 : 0;
        const auto end = [floatNoise](double value) {
            return floatNoise ? QByteArray::number(value, 'g', 17) : QByteArray::number(value, 'f', 3);
        };
        dxf += "  0\nLINE\n  8\n0\n 10\n" + QByteArray::number(x, 'f', 3) + "\n 20\n" + QByteArray::number(y, 'f', 3)
            + "\n 11\n" + end(horizontal ? x + length : x + noise) + "\n 21\n"
            + end(horizontal ? y + noise : y + length) + "\n";
        ++count;
    }
    dxf += tail;
    *entities = count;
    return dxf;
}

// One LWPOLYLINE of about `targetBytes`: a scribble of tiny steps, written as tersely as DXF allows,
// so that the file holds as many vertices as it can (some 6 million in 100 MB).
QByteArray generatePolylineDxf(qsizetype targetBytes, qsizetype *vertices = nullptr)
{
    QByteArray dxf;
    dxf.reserve(targetBytes + 4096);
    dxf += "0\nSECTION\n2\nENTITIES\n0\nLWPOLYLINE\n70\n0\n";
    const QByteArray tail = "0\nENDSEC\n0\nEOF\n";
    QRandomGenerator random(61);
    int x = 5000;
    int y = 5000;
    qsizetype count = 0;
    while (dxf.size() + 100 + tail.size() < targetBytes) {
        x = std::clamp(x + int(random.bounded(3)) - 1, 0, 9999);
        y = std::clamp(y + int(random.bounded(3)) - 1, 0, 9999);
        dxf += "10\n" + QByteArray::number(x / 100.0, 'f', 2) + "\n20\n" + QByteArray::number(y / 100.0, 'f', 2) + "\n";
        ++count;
    }
    if (vertices)
        *vertices = count;
    return dxf + tail;
}

// Drawings that are costly to draw for their size: parallel hatch lines across a room, and long lines
// crossing the whole plan.
QByteArray hatchDxf(int lines)
{
    QByteArray dxf = "  0\nSECTION\n  2\nENTITIES\n";
    for (int i = 0; i < lines; ++i) {
        const double offset = i * 10.0 / lines;
        dxf += "  0\nLINE\n  8\nHATCH\n 10\n" + QByteArray::number(offset, 'f', 4) + "\n 20\n0\n 11\n"
            + QByteArray::number(offset + 3, 'f', 4) + "\n 21\n7\n";
    }
    return dxf + "  0\nENDSEC\n  0\nEOF\n";
}

QByteArray crossingDxf(int lines)
{
    QByteArray dxf = "  0\nSECTION\n  2\nENTITIES\n";
    QRandomGenerator random(71);
    for (int i = 0; i < lines; ++i) {
        const double y1 = random.bounded(10000) / 1000.0;
        const double y2 = random.bounded(10000) / 1000.0;
        dxf += "  0\nLINE\n  8\n0\n 10\n0\n 20\n" + QByteArray::number(y1, 'f', 3) + "\n 11\n10\n 21\n"
            + QByteArray::number(y2, 'f', 3) + "\n";
    }
    return dxf + "  0\nENDSEC\n  0\nEOF\n";
}

// One LINE followed by pairs of one group code repeated up to `targetBytes` ("10\n1\n", millions of
// them), then the end of the section.
QByteArray repeatedPairsDxf(qsizetype targetBytes)
{
    const QByteArray head = "0\nSECTION\n2\nENTITIES\n0\nLINE\n10\n0\n20\n0\n11\n1\n21\n1\n";
    const QByteArray tail = "0\nENDSEC\n0\nEOF\n";
    const QByteArray pair = "10\n1\n";
    return head + pair.repeated((targetBytes - head.size() - tail.size()) / pair.size()) + tail;
}

// The shortest text of one entity repeated up to `targetBytes`: as many primitives as the size allows.
QByteArray shortestEntitiesDxf(qsizetype targetBytes, const QByteArray &entity)
{
    const QByteArray head = "0\nSECTION\n2\nENTITIES\n";
    const QByteArray tail = "0\nENDSEC\n0\nEOF\n";
    return head + entity.repeated((targetBytes - head.size() - tail.size()) / entity.size()) + tail;
}

// The wall-clock seconds of one run of `program` reading `input` (or nothing) on its standard input,
// its output discarded; -1 when it failed.
double secondsOfProgram(const QString &program, const QStringList &arguments, const QString &input = {})
{
    QProcess process;
    if (!input.isEmpty())
        process.setStandardInputFile(input);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return -1;
    return double(clock.nsecsElapsed()) / 1e9;
}

// The better of three runs.
double bestOfThree(const std::function<double()> &run)
{
    double best = -1;
    for (int i = 0; i < 3; ++i) {
        const double seconds = run();
        if (seconds < 0)
            return -1;
        best = best < 0 ? seconds : std::min(best, seconds);
    }
    return best;
}

struct CostlyDrawing
{
    const char *name;
    std::optional<DxfDrawing> drawing;
    double ink = 0;
};
CostlyDrawing g_hatch { "hatch" };
CostlyDrawing g_crossing { "crossing" };
CostlyDrawing g_nearBudget { "crossing lines just within the budget" };
CostlyDrawing g_tinyPolyline { "one LWPOLYLINE of millions of tiny segments" };
CostlyDrawing g_nearlyLevel { "the building with float noise (nearly level and vertical walls)" };
QByteArray g_beyondBudgetDxf;

void BM_DrawNearBudget(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(g_nearBudget.drawing->draw().constBits());
}

void BM_DrawTinyPolyline(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(g_tinyPolyline.drawing->draw().constBits());
}

void BM_DrawNearlyLevel(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(g_nearlyLevel.drawing->draw().constBits());
}

void BM_DrawHatch(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(g_hatch.drawing->draw().constBits());
}

void BM_DrawCrossing(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(g_crossing.drawing->draw().constBits());
}

void BM_ReadBeyondBudget(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(DxfDrawing::read(g_beyondBudgetDxf).curves().data());
}

void BM_RefuseBeyondBudget(benchmark::State &state)
{
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(FloorPlanImportService::prepareDxf(g_beyondBudgetDxf).pngBytes.data());
        } catch (const FloorPlanImportException &) {
        }
    }
}

void BM_QTextStreamReadLine(benchmark::State &state)
{
    for (auto _ : state) {
        QTextStream stream(g_dxf, QIODevice::ReadOnly);
        stream.setEncoding(QStringConverter::Utf8);
        qsizetype lines = 0;
        QString line;
        while (stream.readLineInto(&line))
            ++lines;
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(state.iterations() * g_dxf.size());
}

void BM_DxfRead(benchmark::State &state)
{
    for (auto _ : state) {
        DxfDrawing drawing = DxfDrawing::read(g_dxf);
        benchmark::DoNotOptimize(drawing.curves().data());
        state.PauseTiming();
        g_drawing.emplace(std::move(drawing));
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * g_dxf.size());
}

void BM_DxfDraw(benchmark::State &state)
{
    for (auto _ : state)
        g_canvas = g_drawing->draw();
}

void BM_PngEncode(benchmark::State &state)
{
    for (auto _ : state) {
        const QByteArray png = encodePng(g_canvas);
        benchmark::DoNotOptimize(png.data());
    }
}

void BM_PrepareDxf(benchmark::State &state)
{
    for (auto _ : state) {
        const PreparedFloorPlan plan = FloorPlanImportService::prepareDxf(g_dxf);
        benchmark::DoNotOptimize(plan.pngBytes.data());
    }
}

// QTextStream::readLine first: the baseline the reader is measured against.
BENCHMARK(BM_QTextStreamReadLine)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DxfRead)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DxfDraw)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_PngEncode)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_PrepareDxf)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_DrawHatch)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_DrawCrossing)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_DrawNearBudget)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_DrawTinyPolyline)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_DrawNearlyLevel)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_ReadBeyondBudget)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_RefuseBeyondBudget)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

} // namespace

using bench_support::atMost;

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument.startsWith("--prepare-only=")) {
            QFile file(QFile::decodeName(argument.mid(15)));
            if (!file.open(QIODevice::ReadOnly))
                return 1;
            const QByteArray bytes = file.readAll();
            QElapsedTimer clock;
            clock.start();
            try {
                const PreparedFloorPlan plan = FloorPlanImportService::prepareDxf(bytes);
                std::printf("png %d x %d, %lld bytes\n", plan.width, plan.height, qlonglong(plan.pngBytes.size()));
            } catch (const FloorPlanImportException &error) {
                // A refused drawing: its reading is what is measured.
                std::printf("refused: %s\n", error.what());
            }
            std::printf("seconds %.3f\n", double(clock.nsecsElapsed()) / 1e9);
            bench_support::printPeakMemory();
            return 0;
        }
    }
    qsizetype megabytes = 100;
    bool keep = false;
    std::vector<char *> benchmarkArgs { argv[0] };
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument.startsWith("--megabytes="))
            megabytes = argument.mid(12).toLongLong();
        else if (argument == "--keep")
            keep = true;
        else
            benchmarkArgs.push_back(argv[i]);
    }

    QTemporaryDir scratch;
    scratch.setAutoRemove(!keep);
    int entities = 0;
    g_dxf = generateDxf(std::min<qsizetype>(megabytes * 1000 * 1000, FloorPlanImportService::maxFileBytes), &entities);
    const QString path = QDir(scratch.path()).filePath(QStringLiteral("building.dxf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(g_dxf) != g_dxf.size())
        return 1;
    file.close();
    std::printf("DXF: %.1f MB, %d LINE entities\n", double(g_dxf.size()) / 1e6, entities);

    const auto inkOf = [](const DxfDrawing &drawing) {
        return drawing.inkLength(DxfDrawing::transformFor(drawing.bounds()));
    };
    const auto costOf = [](const DxfDrawing &drawing) {
        return drawing.drawCost(DxfDrawing::transformFor(drawing.bounds()));
    };
    g_hatch.drawing.emplace(DxfDrawing::read(hatchDxf(2000)));
    g_hatch.ink = inkOf(*g_hatch.drawing);
    g_crossing.drawing.emplace(DxfDrawing::read(crossingDxf(4000)));
    g_crossing.ink = inkOf(*g_crossing.drawing);
    // As many crossing lines as the budget lets through: their cost per line, then 99 % of the budget.
    const int nearBudgetLines = int(0.99 * DxfDrawing::maxDrawCost / (costOf(*g_crossing.drawing) / 4000));
    {
        const int lines = nearBudgetLines;
        g_nearBudget.drawing.emplace(DxfDrawing::read(crossingDxf(lines)));
        g_nearBudget.ink = inkOf(*g_nearBudget.drawing);
        std::printf("Near the budget: %d crossing lines, %.0f %% of the budget\n", lines,
            100 * costOf(*g_nearBudget.drawing) / DxfDrawing::maxDrawCost);
    }
    {
        qsizetype vertices = 0;
        g_tinyPolyline.drawing.emplace(DxfDrawing::read(generatePolylineDxf(g_dxf.size(), &vertices)));
        g_tinyPolyline.ink = inkOf(*g_tinyPolyline.drawing);
        std::printf("Tiny segments: one LWPOLYLINE of %.2f M vertices, %.0f %% of the budget\n", double(vertices) / 1e6,
            100 * costOf(*g_tinyPolyline.drawing) / DxfDrawing::maxDrawCost);
    }
    {
        int noisyEntities = 0;
        g_nearlyLevel.drawing.emplace(DxfDrawing::read(generateDxf(g_dxf.size(), &noisyEntities, true)));
        g_nearlyLevel.ink = inkOf(*g_nearlyLevel.drawing);
        std::printf("Float noise: %d LINE entities off level or vertical, %.0f %% of the budget\n", noisyEntities,
            100 * costOf(*g_nearlyLevel.drawing) / DxfDrawing::maxDrawCost);
    }
    g_beyondBudgetDxf = crossingDxf(60000);
    const DxfDrawing typical = DxfDrawing::read(g_dxf);
    const double typicalInk = inkOf(typical);
    std::printf("Ink (summed stroke length): typical %.1f M px, hatch %.1f M px, crossing %.1f M px\n",
        typicalInk / 1e6, g_hatch.ink / 1e6, g_crossing.ink / 1e6);
    std::printf("Drawing cost: typical %.0f %% of the budget, beyond the budget %.0f %%\n",
        100 * costOf(typical) / DxfDrawing::maxDrawCost,
        100 * costOf(DxfDrawing::read(g_beyondBudgetDxf)) / DxfDrawing::maxDrawCost);

    int benchmarkArgc = int(benchmarkArgs.size());
    benchmark::Initialize(&benchmarkArgc, benchmarkArgs.data());
    bench_support::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const double readLine = reporter.seconds("BM_QTextStreamReadLine");
    const double read = reporter.seconds("BM_DxfRead");
    if (readLine > 0 && read > 0) {
        atMost(read / readLine, 2);
        std::printf("DXF reading / QTextStream::readLine: %.3f (goal: at most 2)\n", read / readLine);
    }
    std::printf("Drawing %.0f ms, PNG encoding %.0f ms, whole import %.0f ms\n", reporter.seconds("BM_DxfDraw"),
        reporter.seconds("BM_PngEncode"), reporter.seconds("BM_PrepareDxf"));
    if (read > 0) {
        atMost(reporter.seconds("BM_DxfDraw") / read, 3);
        std::printf("Typical plan, drawing / reading: %.2f (goal: at most 3)\n", reporter.seconds("BM_DxfDraw") / read);
    }
    {
        double longest = 0;
        const char *longestName = "";
        for (const auto &[name, benchmarkName] : { std::pair { g_hatch.name, "BM_DrawHatch" },
                 std::pair { g_crossing.name, "BM_DrawCrossing" }, std::pair { g_nearBudget.name, "BM_DrawNearBudget" },
                 std::pair { g_tinyPolyline.name, "BM_DrawTinyPolyline" },
                 std::pair { g_nearlyLevel.name, "BM_DrawNearlyLevel" } }) {
            if (reporter.seconds(benchmarkName) > longest) {
                longest = reporter.seconds(benchmarkName);
                longestName = name;
            }
        }
        atMost(longest / 1000, 5);
        std::printf("Longest accepted drawing of the costly set: %.2f s, %s (goal: at most 5 s on one core)\n",
            longest / 1000, longestName);
    }
    if (typicalInk > 0 && reporter.seconds("BM_DxfDraw") > 0) {
        const double typicalPerPixel = reporter.seconds("BM_DxfDraw") / typicalInk;
        for (const CostlyDrawing *costly : { &g_hatch, &g_crossing }) {
            const double seconds = reporter.seconds(costly == &g_hatch ? "BM_DrawHatch" : "BM_DrawCrossing");
            std::printf("Drawing per pixel of ink, %s / typical: %.2f\n", costly->name,
                seconds / costly->ink / typicalPerPixel);
        }
    }
    if (reporter.seconds("BM_DxfDraw") > 0 && reporter.seconds("BM_DrawNearlyLevel") > 0) {
        atMost(reporter.seconds("BM_DrawNearlyLevel") / 1000, 5);
        std::printf("Drawing the building with float noise / the typical plan: %.2f (goal: about 1; %.2f s, at most 5 s "
                    "on one core)\n",
            reporter.seconds("BM_DrawNearlyLevel") / reporter.seconds("BM_DxfDraw"),
            reporter.seconds("BM_DrawNearlyLevel") / 1000);
    }
    g_nearlyLevel.drawing.reset();
    if (reporter.seconds("BM_ReadBeyondBudget") > 0) {
        const double refuse = reporter.seconds("BM_RefuseBeyondBudget") / reporter.seconds("BM_ReadBeyondBudget");
        atMost(refuse, 2);
        std::printf("Refusing a drawing beyond the budget / reading it: %.2f (goal: at most 2)\n", refuse);
    }
    g_drawing.reset();
    g_canvas = QImage();
    g_tinyPolyline.drawing.reset();
    g_nearBudget.drawing.reset();
    const long peakKiB = bench_support::peakMemoryOfChildKiB(argv[0], QStringLiteral("--prepare-only=") + path);
    bench_support::meetsGoal(peakKiB > 0 && double(peakKiB) * 1024 / double(g_dxf.size()) < 3);
    std::printf("Peak memory of one import: %.1f MiB, %.2f x the file (goal: under 3, the file's bytes included)\n",
        double(peakKiB) / 1024, double(peakKiB) * 1024 / double(g_dxf.size()));
    // The same size as one long LWPOLYLINE of tiny steps, drawn in full.
    const QString polylinePath = QDir(scratch.path()).filePath(QStringLiteral("polyline.dxf"));
    // The worst cases at the size limit (100 MiB by default).
    const qsizetype limitSize = std::min<qsizetype>(FloorPlanImportService::maxFileBytes, megabytes * 1024 * 1024);
    {
        QFile polyline(polylinePath);
        const QByteArray bytes = generatePolylineDxf(g_dxf.size());
        if (!polyline.open(QIODevice::WriteOnly) || polyline.write(bytes) != bytes.size())
            return 1;
    }
    g_dxf = QByteArray();
    const long polylineKiB
        = bench_support::peakMemoryOfChildKiB(argv[0], QStringLiteral("--prepare-only=") + polylinePath);
    bench_support::meetsGoal(polylineKiB > 0 && double(polylineKiB) / double(peakKiB) <= 2);
    std::printf("Peak memory of one LWPOLYLINE of the same size: %.1f MiB, %.2f x the typical drawing's (goal: at "
                "most 2)\n",
        double(polylineKiB) / 1024, double(polylineKiB) / double(peakKiB));
    // The same size as repeated group codes and as the shortest entities: read in full (and drawn or
    // refused by their cost).
    for (const auto &[name, bytes] : {
             std::pair { "one LINE and millions of repeated \"10\\n1\\n\" pairs", repeatedPairsDxf(limitSize) },
             std::pair { "the shortest LINEs", shortestEntitiesDxf(limitSize, "0\nLINE\n10\n0\n20\n0\n11\n1\n21\n1\n") },
             std::pair { "the shortest CIRCLEs", shortestEntitiesDxf(limitSize, "0\nCIRCLE\n10\n0\n20\n0\n40\n1\n") },
             std::pair { "the shortest LWPOLYLINEs",
                 shortestEntitiesDxf(limitSize, "0\nLWPOLYLINE\n10\n0\n20\n0\n10\n1\n20\n1\n") } }) {
        const QString filePath = QDir(scratch.path()).filePath(QStringLiteral("same-size.dxf"));
        QFile same(filePath);
        if (!same.open(QIODevice::WriteOnly) || same.write(bytes) != bytes.size())
            return 1;
        same.close();
        const QHash<QByteArray, double> figures
            = bench_support::figuresOfChild(argv[0], QStringLiteral("--prepare-only=") + filePath);
        bench_support::meetsGoal(
            figures.value("peak-kib", -1) > 0 && figures.value("peak-kib", -1) / double(peakKiB) <= 2);
        std::printf("Peak memory of %s (%.1f MB): %.1f MiB, %.2f x the typical drawing's (goal: at most 2), %.2f s\n",
            name, double(bytes.size()) / 1e6, figures.value("peak-kib", -1) / 1024,
            figures.value("peak-kib", -1) / double(peakKiB), figures.value("seconds", -1));
        QFile::remove(filePath);
    }

    // Dense vector PDF pages as a plotting library makes them, rendered by the PDF worker and by
    // pdftoppm at the same pixel size (A3 landscape: 3200 x 2262), each as a process of its own.
    for (const int perSide : { 30, 60 }) {
        const QByteArray pdf = apartmentPlanPdf(perSide, scratch.path());
        const QString pdfPath = QDir(scratch.path()).filePath(QStringLiteral("stanovanja-%1.pdf").arg(perSide));
        if (pdf.isEmpty()) {
            std::printf("Dense PDF page: python3-matplotlib is missing, not measured\n");
            break;
        }
        const double worker = bestOfThree(
            [&] { return secondsOfProgram(builtPdfWorkerProgram(), { QStringLiteral("1") }, pdfPath); });
        const double pdftoppm = bestOfThree([&] {
            return secondsOfProgram(QStringLiteral("pdftoppm"),
                { QStringLiteral("-png"), QStringLiteral("-scale-to-x"), QStringLiteral("3200"),
                    QStringLiteral("-scale-to-y"), QStringLiteral("2262"), QStringLiteral("-singlefile"), pdfPath,
                    QDir(scratch.path()).filePath(QStringLiteral("pdftoppm")) });
        });
        if (worker < 0 || pdftoppm < 0) {
            std::printf("Dense PDF page of %d x %d apartments: worker %.2f s, pdftoppm %.2f s (a run failed; "
                        "poppler-utils installed?)\n",
                perSide, perSide, worker, pdftoppm);
            continue;
        }
        atMost(worker / pdftoppm, 3);
        std::printf("Dense PDF page of %d x %d apartments (%.0f KB): PDF worker %.2f s, pdftoppm %.2f s, worker / "
                    "pdftoppm: %.2f (goal: at most 3 on one core)\n",
            perSide, perSide, double(pdf.size()) / 1e3, worker, pdftoppm, worker / pdftoppm);
    }

    // The same size without a line break: read to its end and refused.
    {
        const QString unbrokenPath = QDir(scratch.path()).filePath(QStringLiteral("unbroken.dxf"));
        QFile unbroken(unbrokenPath);
        const QByteArray bytes(FloorPlanImportService::maxFileBytes, '7');
        if (!unbroken.open(QIODevice::WriteOnly) || unbroken.write(bytes) != bytes.size())
            return 1;
        unbroken.close();
        const QHash<QByteArray, double> figures
            = bench_support::figuresOfChild(argv[0], QStringLiteral("--prepare-only=") + unbrokenPath);
        bench_support::meetsGoal(figures.value("seconds", -1) >= 0 && figures.value("seconds", -1) <= 2);
        bench_support::meetsGoal(figures.value("peak-kib", -1) > 0 && figures.value("peak-kib", -1) * 1024 <= 300e6);
        std::printf("An unbroken 100 MiB text is refused in %.2f s (goal: within 2 s) with a peak of %.1f MiB (goal: "
                    "within 300 MB)\n",
            figures.value("seconds", -1), figures.value("peak-kib", -1) / 1024);
    }

    // Quitting during an import: a drawing just within the drawing budget runs on the viewer's pool; quitting
    // cancels long work and waits for the pool, as the application's exit does. Last: it cannot be undone.
    {
        const QByteArray heavy = crossingDxf(nearBudgetLines);
        const DxfDrawing heavyDrawing = DxfDrawing::read(heavy);
        std::printf("Quit during the import of a drawing of %.0f %% of the budget",
            100 * costOf(heavyDrawing) / DxfDrawing::maxDrawCost);
        viewerWorkerPool()->start([heavy] {
            try {
                static_cast<void>(FloorPlanImportService::prepareDxf(heavy));
            } catch (...) {
            }
        });
        QThread::msleep(300);
        QElapsedTimer quitting;
        quitting.start();
        cancelLongWork();
        waitForViewerWorkers();
        atMost(double(quitting.elapsed()), 1000);
        std::printf(": the pool was idle %lld ms after the quit (goal: well under a second)\n",
            qlonglong(quitting.elapsed()));
    }
    return bench_support::goalExitCode();
}
