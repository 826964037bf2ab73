// The canvas's hit tests over the large sketch (500 lines, 50 markers, 50 notes, 20 areas), against
// one loop of plain distance computations over the same points.
// Run: build/bench/bench_canvas_hit_test [benchmark flags]
// The figure to compare is BM_EditHitTest/miss (every element tried) over BM_DistanceLoop.
#include "bench/large_sketch_document.h"
#include "src/editor/viewer_canvas_geometry.h"
#include "src/editor/viewer_canvas_hit_test.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

// The display box of a 4032 × 3024 photo, at a view scale of half the fit in a 1600-pixel window.
const QSizeF kDisplay = viewerDisplaySize(4032, 3024);
constexpr double kScale = 0.66;

const MeasurementDocument &document()
{
    static const MeasurementDocument result = bench::largeDocument();
    return result;
}

// Every point the editor's hit test measures to, in source space: line handles (and anchors),
// markers, notes and area corners.
std::vector<QPointF> measuredPoints()
{
    std::vector<QPointF> points;
    const auto add = [&](NormalizedPoint point) { points.push_back(viewerSourcePointFor(point, kDisplay)); };
    for (const MeasurementLine &line : document().lines) {
        add(line.start);
        add(line.end);
        if (line.hasDimensionAnchors()) {
            add(*line.dimensionStartAnchor);
            add(*line.dimensionEndAnchor);
        }
    }
    for (const SketchMarker &marker : document().markers)
        add(marker.position);
    for (const SketchTextNote &note : document().textNotes)
        add(note.position);
    for (const SketchArea &area : document().areas) {
        for (const NormalizedPoint &point : area.points)
            add(point);
    }
    return points;
}

// A point no element reaches, so the hit test tries every element.
QPointF missingPoint()
{
    const double tolerance = kViewerEditHitRadius / kScale;
    for (double y = 0.5; y < kDisplay.height(); y += 7) {
        for (double x = 0.5; x < kDisplay.width(); x += 7) {
            if (!viewerEditHitAt(QPointF(x, y), tolerance, kDisplay, document(), document()))
                return QPointF(x, y);
        }
    }
    return QPointF(kDisplay.width() - 0.5, kDisplay.height() - 0.5);
}

void BM_DistanceLoop(benchmark::State &state)
{
    const std::vector<QPointF> points = measuredPoints();
    const QPointF probe = missingPoint();
    for (auto _ : state) {
        double nearest = 1e300;
        for (const QPointF &point : points) {
            const double dx = point.x() - probe.x();
            const double dy = point.y() - probe.y();
            nearest = std::min(nearest, std::sqrt(dx * dx + dy * dy));
        }
        benchmark::DoNotOptimize(nearest);
    }
    state.counters["points"] = double(points.size());
}
BENCHMARK(BM_DistanceLoop);

void BM_EditHitTest(benchmark::State &state)
{
    const bool miss = state.range(0) == 0;
    const double tolerance = kViewerEditHitRadius / kScale;
    // A miss tries everything; otherwise a walk over a grid of press positions, hits and misses.
    std::vector<QPointF> probes;
    if (miss) {
        probes.push_back(missingPoint());
    } else {
        for (int i = 0; i < 997; ++i)
            probes.emplace_back(std::fmod(i * 211.7, kDisplay.width()), std::fmod(i * 97.3, kDisplay.height()));
    }
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(viewerEditHitAt(probes[next], tolerance, kDisplay, document(), document()));
        next = (next + 1) % probes.size();
    }
    state.SetLabel(miss ? "miss" : "grid");
}
BENCHMARK(BM_EditHitTest)->Arg(0)->Arg(1);

void BM_ViewModeLinePick(benchmark::State &state)
{
    const QPointF probe = missingPoint();
    const QSet<QString> hidden;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            viewerLineIndexAt(probe, kViewerLinePickRadius / kScale, kDisplay, document(), hidden));
}
BENCHMARK(BM_ViewModeLinePick);

void BM_PhotoLinkPick(benchmark::State &state)
{
    const QPointF probe = missingPoint();
    const ViewerPhotoLinkRules rules { QStringLiteral("capture"), std::nullopt };
    for (auto _ : state)
        benchmark::DoNotOptimize(viewerPhotoLinkAt(probe, 18 / kScale, kDisplay, document(), rules));
}
BENCHMARK(BM_PhotoLinkPick);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
