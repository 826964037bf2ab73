// Painting a large sketch over a 2400-pixel photo, against drawing the photo alone at the same size.
// Run: build/bench/bench_sketch_painter [--write-png=FILE] [benchmark flags]
// With --write-png the photo with its sketch is also written to FILE, to look at.
// Times are wall-clock times: Qt and the painter do part of the drawing on pool threads.
// BM_PhotoAndSketch repaints an unchanged shared document (the painter composes the drawing it kept);
// BM_PhotoAndSketchDrawnAnew and BM_SketchAlone draw everything on every paint. The photo is drawn
// 1:1 from a 2400-pixel picture and, as the canvas does, scaled down from a 4032-pixel one.
// BM_RatioOverPhoto times the photo alone and with the sketch in turns and reports the ratio.
#include "bench/large_sketch_document.h"
#include "rendering/sketch_document_painter.h"
#include "rendering/viewer_measurement_labels.h"
#include "resources/bundled_fonts.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr int kPhotoWidth = 2400;
constexpr int kPhotoHeight = 1800;

const std::shared_ptr<const MeasurementDocument> &sharedDocument()
{
    static const std::shared_ptr<const MeasurementDocument> document
        = std::make_shared<const MeasurementDocument>(bench::largeDocument());
    return document;
}

void paintPhoto(QPainter &painter, const QImage &source, const QRectF &target)
{
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(target, source);
}

// The photo and the sketch of the shared document: a repaint of an unchanged document composes the
// drawing its painter kept from the first paint.
void paintComposite(QImage &target, const QImage &source)
{
    const QRectF rect(0, 0, target.width(), target.height());
    QPainter painter(&target);
    paintPhoto(painter, source, rect);
    SketchDocumentPainter(rect, sharedDocument()).paint(painter, rect.size());
}

// The photo and the sketch drawn in full, as on the first paint of a document.
void paintCompositeAnew(QImage &target, const QImage &source)
{
    const QRectF rect(0, 0, target.width(), target.height());
    QPainter painter(&target);
    paintPhoto(painter, source, rect);
    SketchDocumentPainter(rect, *sharedDocument()).paint(painter, rect.size());
}

void BM_PhotoAlone(benchmark::State &state)
{
    const QImage source = bench::photo(int(state.range(0)), int(state.range(1)));
    QImage target(kPhotoWidth, kPhotoHeight, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&target);
        paintPhoto(painter, source, QRectF(0, 0, kPhotoWidth, kPhotoHeight));
    }
}
BENCHMARK(BM_PhotoAlone)->Args({kPhotoWidth, kPhotoHeight})->Args({4032, 3024})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PhotoAndSketch(benchmark::State &state)
{
    const QImage source = bench::photo(int(state.range(0)), int(state.range(1)));
    QImage target(kPhotoWidth, kPhotoHeight, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state)
        paintComposite(target, source);
}
BENCHMARK(BM_PhotoAndSketch)->Args({kPhotoWidth, kPhotoHeight})->Args({4032, 3024})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PhotoAndSketchDrawnAnew(benchmark::State &state)
{
    const QImage source = bench::photo(int(state.range(0)), int(state.range(1)));
    QImage target(kPhotoWidth, kPhotoHeight, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state)
        paintCompositeAnew(target, source);
}
BENCHMARK(BM_PhotoAndSketchDrawnAnew)->Args({kPhotoWidth, kPhotoHeight})->Unit(benchmark::kMillisecond)->UseRealTime();

// The sketch drawn in full, without a photo.
void BM_SketchAlone(benchmark::State &state)
{
    QImage target(kPhotoWidth, kPhotoHeight, QImage::Format_ARGB32_Premultiplied);
    const QRectF rect(0, 0, kPhotoWidth, kPhotoHeight);
    for (auto _ : state) {
        QPainter painter(&target);
        SketchDocumentPainter(rect, *sharedDocument()).paint(painter, rect.size());
    }
}
BENCHMARK(BM_SketchAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// The photo alone and the photo with its sketch, in turns in the same iterations, so that the load
// of the machine and the state of its caches weigh on both alike; reports the milliseconds of each
// and their ratio. The sketch is repainted (kept drawing) or drawn anew on every paint.
template <bool drawnAnew>
void BM_RatioOverPhoto(benchmark::State &state)
{
    const QImage source = bench::photo(int(state.range(0)), int(state.range(1)));
    QImage target(kPhotoWidth, kPhotoHeight, QImage::Format_ARGB32_Premultiplied);
    paintComposite(target, source);
    double photo = 0;
    double withSketch = 0;
    QElapsedTimer timer;
    for (auto _ : state) {
        timer.start();
        {
            QPainter painter(&target);
            paintPhoto(painter, source, QRectF(0, 0, kPhotoWidth, kPhotoHeight));
        }
        photo += double(timer.nsecsElapsed());
        timer.start();
        if (drawnAnew)
            paintCompositeAnew(target, source);
        else
            paintComposite(target, source);
        withSketch += double(timer.nsecsElapsed());
    }
    const double iterations = double(state.iterations());
    state.counters["photo_ms"] = photo / iterations / 1e6;
    state.counters["sketch_ms"] = withSketch / iterations / 1e6;
    state.counters["ratio"] = withSketch / photo;
}
BENCHMARK(BM_RatioOverPhoto<false>)
    ->Name("BM_RatioOverPhoto/repainted")
    ->Args({kPhotoWidth, kPhotoHeight})
    ->Args({4032, 3024})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RatioOverPhoto<true>)
    ->Name("BM_RatioOverPhoto/drawnAnew")
    ->Args({kPhotoWidth, kPhotoHeight})
    ->Args({4032, 3024})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Value-label placement alone, at the same density of labels in a larger picture: the cost per label
// stays flat from 500 to 5000 labels on one layer.
void BM_ValueLabelPlacement(benchmark::State &state)
{
    const int count = int(state.range(0));
    const double grow = std::sqrt(count / 500.0);
    const QRectF image(0, 0, kPhotoWidth * grow, kPhotoHeight * grow);
    const QSizeF plate(150, 60);
    for (auto _ : state) {
        SketchLabelOccupancy occupied(12, 192);
        for (int i = 0; i < count; ++i) {
            const QPointF middle(std::fmod(i * 7919.0, image.width()), std::fmod(i * 104729.0, image.height()));
            const QPointF center = chooseValueLabelCenter(
                valueLabelCandidates(middle, QPointF(0, 1), QPointF(1, 0), 3), plate, image, occupied);
            occupied.add(QRectF(center.x() - 75, center.y() - 30, 150, 60));
        }
        benchmark::DoNotOptimize(occupied.grownPlates().size());
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ValueLabelPlacement)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (!registerBundledFonts())
        std::fprintf(stderr, "The bundled fonts did not all load.\n");

    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        constexpr const char *kWritePng = "--write-png=";
        if (std::strncmp(argv[i], kWritePng, std::strlen(kWritePng)) == 0) {
            QImage target(kPhotoWidth, kPhotoHeight, QImage::Format_ARGB32_Premultiplied);
            paintComposite(target, bench::photo(kPhotoWidth, kPhotoHeight));
            target.save(QString::fromLocal8Bit(argv[i] + std::strlen(kWritePng)));
            continue;
        }
        argv[kept++] = argv[i];
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
