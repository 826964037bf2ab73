// Automatic perspective detection on a 12 MP JPEG of a tiled room, timed in parts in one run: the
// header read, the decode at the working size, the analysis, and for reference a full decode of the
// same JPEG. Prints the ratios against their goals.
//
//   bench_perspective_detection

#include "bench/ratio_reporter.h"
#include "contract/viewer_worker_pool.h"
#include "perspective/perspective_detection_detail.h"
#include "perspective/photo_perspective_auto_detector.h"
#include "rendering/viewer_image_decoder.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QPainter>
#include <QPolygonF>
#include <QTransform>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

namespace {

// main fills these three in order before any benchmark runs: the JPEG first, then the size read
// from its header, then the request holding the pixels decoded at that size. The benchmarks only
// read them, so new setup belongs in main ahead of RunSpecifiedBenchmarks.
QByteArray g_jpeg;
QSize g_workingSize;
perspective_detail::PerspectiveDetectionRequest g_request;

// Tiles of `columns` x `rows` with grout lines, drawn through the homography onto `quad`.
void drawTiles(QPainter &painter, const QPolygonF &quad, int columns, int rows, QColor a, QColor b)
{
    // The grid is laid out in tile units, one unit per tile. Corner i of this square goes to
    // corner i of `quad`, so callers must list their corners as top left, top right, bottom right,
    // bottom left of the tiled surface.
    const QPolygonF square({ QPointF(0, 0), QPointF(columns, 0), QPointF(columns, rows), QPointF(0, rows) });
    QTransform transform;
    // Corners that allow no such mapping leave the surface undrawn. The check comes before save(),
    // so the painter's state stays balanced.
    if (!QTransform::quadToQuad(square, quad, transform))
        return;
    painter.save();
    painter.setTransform(transform);
    // Neighbouring tiles differ in the parity of r + c: tile (0, 0) gets `b`, tile (0, 1) gets
    // `a`.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            painter.fillRect(QRectF(c, r, 1, 1), (r + c) % 2 ? a : b);
    // The pen width goes through the transform too, so a line is 4 % of a tile wide and thins with
    // distance as the tiles do. Lines come after the fills, or the tiles would cover them.
    painter.setPen(QPen(QColor(50, 48, 45), 0.04));
    // The `<=` here and in the next loop draws one line more than there are tiles, which closes
    // the outer edges.
    for (int c = 0; c <= columns; ++c)
        painter.drawLine(QLineF(c, 0, c, rows));
    for (int r = 0; r <= rows; ++r)
        painter.drawLine(QLineF(0, r, columns, r));
    painter.restore();
}

// A room seen slightly from the left and from above: back wall, two side walls, floor and ceiling.
QImage makeRoom(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(120, 115, 110));
    const double w = size.width(), h = size.height();
    // Positions are fractions of the picture and may lie outside it: at 4000 x 3000, p(-0.05,
    // -0.10) is (-200, -300). The walls, floor and ceiling therefore run past the borders and are
    // clipped there.
    const auto p = [&](double x, double y) { return QPointF(x * w, y * h); };
    // Corners of the back wall, clockwise from the top left. The other four surfaces reuse them,
    // so moving one keeps the edges joined.
    const QPointF b0 = p(0.30, 0.22), b1 = p(0.74, 0.26), b2 = p(0.72, 0.70), b3 = p(0.32, 0.74);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    drawTiles(painter, QPolygonF({ b0, b1, b2, b3 }), 8, 8, QColor(222, 218, 206), QColor(200, 206, 214));
    drawTiles(painter, QPolygonF({ p(-0.05, -0.10), b0, b3, p(-0.02, 1.10) }), 6, 8, QColor(210, 196, 170),
        QColor(186, 178, 160));
    drawTiles(painter, QPolygonF({ b1, p(1.06, -0.04), p(1.04, 1.08), b2 }), 6, 8, QColor(210, 196, 170),
        QColor(186, 178, 160));
    drawTiles(
        painter, QPolygonF({ b3, b2, p(1.04, 1.08), p(-0.02, 1.10) }), 8, 5, QColor(90, 84, 80), QColor(140, 132, 120));
    drawTiles(painter, QPolygonF({ p(-0.05, -0.10), p(1.06, -0.04), b1, b0 }), 8, 4, QColor(235, 235, 232),
        QColor(225, 226, 224));
    painter.end();
    return image;
}

void BM_HeaderRead(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(readViewerImageSize(g_jpeg));
}

// The conversion to RGBA is timed as well, because main needs the same step to build the request
// from a decoded photo.
void BM_WorkingSizeDecode(benchmark::State &state)
{
    for (auto _ : state) {
        ViewerDecodedImage decoded = decodeViewerImage(g_jpeg, { g_workingSize.width(), g_workingSize.height() });
        benchmark::DoNotOptimize(decoded.image.convertToFormat(QImage::Format_RGBA8888).constBits());
    }
}

void BM_Analysis(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(perspective_detail::detectPerspective(g_request));
}

void BM_EdgeMap(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(perspective_detail::edgeMap(
            reinterpret_cast<const uchar *>(g_request.rgba.constData()), g_request.width, g_request.height));
}

// Edge map, threshold and filtering run once outside the loop, so only the line search is timed.
// Pixels at or above the threshold stay, and the counter reports how many, since the time has to
// be read against that number.
void BM_HoughLines(benchmark::State &state)
{
    perspective_detail::EdgeMap edges = perspective_detail::edgeMap(
        reinterpret_cast<const uchar *>(g_request.rgba.constData()), g_request.width, g_request.height);
    const int threshold = perspective_detail::strongEdgeThreshold(edges.histogram, false);
    std::erase_if(
        edges.pixels, [threshold](const perspective_detail::EdgePixel &p) { return p.magnitude < threshold; });
    state.counters["strongPixels"] = double(edges.pixels.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(
            perspective_detail::houghLines(edges.pixels, g_request.width, g_request.height, false));
}

// No target size is passed, so this is the full decode that the working-size decode is divided by.
void BM_FullDecode(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeViewerImage(g_jpeg).image.constBits());
}

// With no fixed count the library picks the number of passes itself. The counts fixed below become
// part of the benchmark names.
BENCHMARK(BM_HeaderRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WorkingSizeDecode)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_Analysis)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_EdgeMap)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_HoughLines)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_FullDecode)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

using bench_support::RatioReporter;

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    raiseViewerImageAllocationLimit();
    {
        // The block frees the painted room, 48,000,000 bytes at 4 bytes a pixel, before anything
        // is timed. The buffer writes straight into g_jpeg.
        const QImage room = makeRoom({ 4000, 3000 });
        QBuffer buffer(&g_jpeg);
        buffer.open(QIODevice::WriteOnly);
        room.save(&buffer, "JPEG", 90);
    }
    g_workingSize = *photoPerspectiveAnalysedSize(*readViewerImageSize(g_jpeg), 840);
    const QImage working = decodeViewerImage(g_jpeg, { g_workingSize.width(), g_workingSize.height() })
                               .image.convertToFormat(QImage::Format_RGBA8888);
    // Width and height come from the decoded image rather than from g_workingSize, so they match
    // the copied pixels whatever size the decoder returned.
    g_request.width = working.width();
    g_request.height = working.height();
    // Each row adds exactly width * 4 bytes, so the rows lie without gaps whatever the image's
    // line stride.
    for (int y = 0; y < working.height(); ++y)
        g_request.rgba.append(reinterpret_cast<const char *>(working.constScanLine(y)), working.width() * 4);
    g_request.mode = QStringLiteral("auto");
    // One untimed run shows whether the analysis finds a suggestion in this room, which tells what
    // kind of run the timings below stand for.
    const auto found = perspective_detail::detectPerspective(g_request);
    std::printf("Photo 4000 x 3000 (JPEG %.1f MB), analysed at %d x %d; %s, %d lines, score %.3f\n",
        double(g_jpeg.size()) / 1e6, g_workingSize.width(), g_workingSize.height(),
        found ? "suggestion found" : "nothing found", found ? found->lineCount : 0, found ? found->score : 0.0);

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The names must match the registrations exactly, iteration count included: changing
    // Iterations(10) above means changing these strings too. A 40 ms decode against a 160 ms full
    // one gives 0.25.
    const double decodeRatio
        = reporter.ratio("BM_WorkingSizeDecode/iterations:10/real_time", "BM_FullDecode/iterations:4/real_time");
    const double analysisRatio
        = reporter.ratio("BM_Analysis/iterations:10/real_time", "BM_WorkingSizeDecode/iterations:10/real_time");
    bench_support::atMost(decodeRatio, 0.4);
    bench_support::atMost(analysisRatio, 0.5);
    std::printf("Working-size decode / full decode: %.3f (goal at most 0.4)\n", decodeRatio);
    std::printf("Analysis / working-size decode: %.3f (goal at most 0.5)\n", analysisRatio);
    waitForViewerWorkers();
    return bench_support::goalExitCode();
}
