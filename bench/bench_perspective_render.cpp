// Correcting a 24 MP photo through a trapezoid at full resolution, against baselines measured in the
// same run: Qt's own perspective warp to the same output size, one thread against all, and decoding
// plus PNG-encoding with Qt alone. Prints the ratios and the render's peak memory.
//
//   bench_perspective_render

#include "bench/process_memory.h"
#include "bench/ratio_reporter.h"
#include "contract/viewer_worker_pool.h"
#include "perspective/photo_perspective_service.h"
#include "rendering/viewer_image_decoder.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <QThread>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

namespace {

// Corners are fractions of the photo's width and height. On 6000 x 4000 the first one is (960,
// 480) and the third (5760, 3800).
const PhotoPerspectiveCorrection kTrapezoid { { 0.16, 0.12 }, { 0.86, 0.04 }, { 0.96, 0.95 }, { 0.03, 0.88 }, {} };

// Filled by main, each from the ones before: the JPEG, the photo decoded from it, the output size
// for that photo, and the corrected picture at that size. The benchmarks and the memory report
// only read them.
QByteArray g_jpeg;
QImage g_source;
QSize g_outputSize;
QImage g_corrected;

// A photo-like picture: smooth gradients, shapes with edges and fine noise.
QImage makePhoto(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, size.width(), size.height());
    sky.setColorAt(0, QColor(188, 204, 222));
    sky.setColorAt(1, QColor(92, 70, 58));
    painter.fillRect(image.rect(), sky);
    // The fixed seed gives the same shapes and noise on each run, so results can be compared
    // between runs.
    QRandomGenerator random(24);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 400; ++i) {
        painter.setPen(QPen(QColor::fromRgb(random.generate() | 0xFF000000), 1 + random.bounded(12)));
        painter.setBrush(QColor::fromRgb((random.generate() & 0xFFFFFF) | 0x60000000));
        painter.drawRect(random.bounded(size.width()), random.bounded(size.height()), 50 + random.bounded(900),
            50 + random.bounded(700));
    }
    // Painting has to be finished before the loop below writes to the pixels directly.
    painter.end();
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            // One offset from -4 to 4 serves all three channels, so the noise changes brightness
            // rather than tint. Without the clamp, 254 + 4 = 258 would wrap to 2 in qRgb, leaving
            // dark specks in bright areas.
            const int n = int(random.bounded(9)) - 4;
            const QRgb p = line[x];
            line[x] = qRgb(
                std::clamp(qRed(p) + n, 0, 255), std::clamp(qGreen(p) + n, 0, 255), std::clamp(qBlue(p) + n, 0, 255));
        }
    }
    return image;
}

QByteArray encodePng(const QImage &image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.write(image);
    return png;
}

// The mapping is worked out once, outside the timing. Creating the output image is timed, since
// resamplePerspective also has to deliver a new image on each call.
void BM_QtPerspectiveWarp(benchmark::State &state)
{
    const double w = g_source.width();
    const double h = g_source.height();
    const QPolygonF quad { QPointF(kTrapezoid.topLeft.x * w, kTrapezoid.topLeft.y * h),
        QPointF(kTrapezoid.topRight.x * w, kTrapezoid.topRight.y * h),
        QPointF(kTrapezoid.bottomRight.x * w, kTrapezoid.bottomRight.y * h),
        QPointF(kTrapezoid.bottomLeft.x * w, kTrapezoid.bottomLeft.y * h) };
    // Same corner order as `quad`, so the trapezoid's top left lands on the output's origin. A
    // different order would turn or mirror the result.
    const QPolygonF rect { QPointF(0, 0), QPointF(g_outputSize.width(), 0),
        QPointF(g_outputSize.width(), g_outputSize.height()), QPointF(0, g_outputSize.height()) };
    QTransform transform;
    QTransform::quadToQuad(quad, rect, transform);
    for (auto _ : state) {
        QImage output(g_outputSize, QImage::Format_RGBA8888);
        QPainter painter(&output);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setTransform(transform);
        painter.drawImage(0, 0, g_source);
        painter.end();
        benchmark::DoNotOptimize(output.constBits());
    }
}

// The last argument limits the work to one thread. Apart from it the call equals the one in
// BM_ResampleAllThreads, so their quotient is the speed-up.
void BM_ResampleOneThread(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(resamplePerspective(g_source, kTrapezoid, g_outputSize, 1).constBits());
}

void BM_ResampleAllThreads(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(resamplePerspective(g_source, kTrapezoid, g_outputSize).constBits());
}

// The baseline for BM_WholeCorrection: it encodes the g_corrected prepared by main, so no
// resampling is included. The goal of 1.25 thus leaves a quarter of this time for the resampling
// and everything else.
void BM_QtDecodeAndEncode(benchmark::State &state)
{
    for (auto _ : state) {
        ViewerDecodedImage decoded = decodeViewerImage(g_jpeg);
        benchmark::DoNotOptimize(decoded.image.constBits());
        // Drops the decoded photo before encoding, so that the two steps do not hold their memory
        // together.
        decoded = {};
        benchmark::DoNotOptimize(encodePng(g_corrected).size());
    }
}

void BM_WholeCorrection(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(renderCorrectedPhoto(g_jpeg, kTrapezoid, std::nullopt).pngBytes.size());
}

// The iteration counts become part of the names main looks up, so a change here must be repeated
// there.
BENCHMARK(BM_QtPerspectiveWarp)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ResampleOneThread)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_ResampleAllThreads)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_QtDecodeAndEncode)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_WholeCorrection)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

using bench_support::RatioReporter;

using bench_support::statusKilobytes;

// Measures one correction within this process. On Linux, writing 5 to clear_refs sets the peak
// (VmHWM) back to the current resident size; otherwise the benchmarks' earlier peak would be
// reported. Where that cannot be done, it returns without checking the goal.
void reportPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1) {
        std::printf("Peak memory: cannot reset the peak on this system\n");
        return;
    }
    // QFile may hold the byte in its buffer until it is closed, so this has to happen before the
    // render starts.
    clear.close();
    // g_source and g_corrected are already in memory here, so the difference to the peak counts
    // only what the render adds.
    const qint64 before = statusKilobytes("VmRSS:");
    const PhotoPerspectiveRenderResult result = renderCorrectedPhoto(g_jpeg, kTrapezoid, std::nullopt);
    const qint64 peak = statusKilobytes("VmHWM:");
    // In KiB, like the values from the status file. A 6000 x 4000 photo at 4 bytes a pixel is
    // 96,000,000 bytes and contributes 103,125 KiB with the 10 % included.
    const double budget
        = (double(g_source.sizeInBytes()) + double(g_corrected.sizeInBytes()) + double(result.pngBytes.size())) * 1.1
        / 1024;
    bench_support::atMost(double(peak - before), budget);
    std::printf("Peak memory above the start: %.1f MB; budget (photo + output + PNG + 10 %%): %.1f MB; ratio %.2f\n",
        double(peak - before) / 1024, budget / 1024, double(peak - before) / budget);
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    raiseViewerImageAllocationLimit();
    {
        const QImage photo = makePhoto({ 6000, 4000 });
        QBuffer buffer(&g_jpeg);
        buffer.open(QIODevice::WriteOnly);
        photo.save(&buffer, "JPEG", 90);
    }
    // Decoded from the JPEG rather than taken from the painted photo, so the resampling benchmarks
    // work on what a decode of g_jpeg yields, as the whole correction does.
    g_source = decodeViewerImage(g_jpeg).image;
    g_outputSize = perspectiveOutputSize(kTrapezoid, g_source.size(), std::nullopt);
    g_corrected = resamplePerspective(g_source, kTrapezoid, g_outputSize);
    std::printf("Photo %d x %d (JPEG %.1f MB), output %d x %d, %d cores\n", g_source.width(), g_source.height(),
        double(g_jpeg.size()) / 1e6, g_outputSize.width(), g_outputSize.height(), QThread::idealThreadCount());

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double cores = QThread::idealThreadCount();
    const double resampling
        = reporter.ratio("BM_ResampleAllThreads/iterations:3/real_time", "BM_QtPerspectiveWarp/iterations:3/real_time");
    // The slower run is on top here, so larger is better, unlike the other two ratios.
    const double speedUp
        = reporter.ratio("BM_ResampleOneThread/iterations:2/real_time", "BM_ResampleAllThreads/iterations:3/real_time");
    const double whole
        = reporter.ratio("BM_WholeCorrection/iterations:2/real_time", "BM_QtDecodeAndEncode/iterations:2/real_time");
    bench_support::atMost(resampling, 1.0);
    // The goal grows with the machine: 8 cores must give a speed-up of at least 4.8.
    bench_support::atLeast(speedUp, 0.6 * cores);
    bench_support::atMost(whole, 1.25);
    std::printf("Resampling / Qt's warp: %.2f (goal at most 1.0)\n", resampling);
    std::printf("Speed-up over one thread: %.2f (goal at least %.1f)\n", speedUp, 0.6 * cores);
    std::printf("Whole correction / Qt decode + encode: %.2f (goal at most 1.25)\n", whole);
    // Runs before goalExitCode, so that the memory goal is checked before the exit code is
    // fetched.
    reportPeakMemory();
    waitForViewerWorkers();
    return bench_support::goalExitCode();
}
