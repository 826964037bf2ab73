// The unorganized grid at 1440 x 900 with 500 photos against 10 in the same run: from making the grid
// to its first painted frame (the photos decode afterwards on worker threads). Prints the first
// paint with 500 against 10 (goal at most 1.5x) and the tiles made for 500.

#include "bench/ratio_reporter.h"
#include "contract/viewer_memory_policy.h"
#include "contract/viewer_worker_pool.h"
#include "resources/bundled_fonts.h"
#include "src/structure_dialogs/unorganized_grid.h"
#include "src/structure_dialogs/unorganized_tile_area.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_theme.h"

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QThreadPool>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

constexpr int kWidth = 1440;
constexpr int kHeight = 900;

// Made on first use and kept until the program exits, so both benchmark sizes share one folder and
// its files.
QTemporaryDir &photoFolder()
{
    static QTemporaryDir folder;
    return folder;
}

// `count` captures, each with its own JPEG file of 1600 x 1200 (eight distinct pictures).
QList<ViewerCapture> captures(int count)
{
    static QList<QByteArray> pictures;
    if (pictures.isEmpty()) {
        for (int index = 0; index < 8; ++index) {
            QImage image(1600, 1200, QImage::Format_RGB32);
            // Hues step by 45 degrees from 0 to 315, which makes eight distinct pictures; a ninth
            // would land on 360, outside QColor's hue range.
            image.fill(QColor::fromHsv(index * 45, 150, 210));
            QFile file(photoFolder().filePath(QStringLiteral("picture-%1.jpg").arg(index)));
            image.save(&file, "JPG", 85);
            // save opened the file for writing, so it is closed and reopened for reading before
            // the encoded bytes are taken.
            file.close();
            file.open(QIODevice::ReadOnly);
            pictures.append(file.readAll());
        }
    }
    QList<ViewerCapture> made;
    for (int index = 0; index < count; ++index) {
        ViewerCapture capture;
        capture.capture.id = QStringLiteral("capture-%1").arg(index, 4, 10, QLatin1Char('0'));
        capture.capture.photoName = QStringLiteral("Fotografija %1").arg(index + 1);
        capture.sourcePath = photoFolder().filePath(capture.capture.id + QStringLiteral(".jpg"));
        // Files stay between calls: the ten written for the small run are reused by the run with
        // 500, which then writes the other 490.
        if (!QFile::exists(capture.sourcePath)) {
            QFile file(capture.sourcePath);
            file.open(QIODevice::WriteOnly);
            file.write(pictures[index % pictures.size()]);
        }
        capture.mediaType = QStringLiteral("image/jpeg");
        made.append(capture);
    }
    return made;
}

int g_tilesMade = 0;

void BM_FirstPaint(benchmark::State &state)
{
    const QList<ViewerCapture> shown = captures(int(state.range(0)));
    const QString sha(64, QLatin1Char('a'));
    for (auto _ : state) {
        auto grid = std::make_unique<ViewerUnorganizedGrid>(
            ViewerUnorganizedGridInput { shown, sha, false, true, {} }, ViewerUnorganizedGridActions {});
        grid->resize(kWidth, kHeight);
        grid->show();
        QCoreApplication::processEvents();
        QImage image(grid->size(), QImage::Format_ARGB32_Premultiplied);
        // render paints the whole grid into the image before it returns, so the frame is complete
        // when the timing stops, without relying on a window system.
        grid->render(&image);
        benchmark::DoNotOptimize(image.constBits());
        // Read before the grid is destroyed, as the tile area is reached through it. The count
        // stays 0 when a filter skips the run with 500.
        if (state.range(0) == 500)
            g_tilesMade = grid->tileArea()->builtCount();
        state.PauseTiming();
        grid.reset();
        // Decodes still running end before the next frame is timed; their results are dropped.
        waitForViewerWorkers();
        QCoreApplication::processEvents();
        // Outside a running event loop processEvents leaves deferred deletions waiting, so they
        // are sent explicitly; otherwise objects from past frames could pile up.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}

// No fixed iteration count or real-time flag is set, so the names stay BM_FirstPaint/10 and
// BM_FirstPaint/500, as main looks them up.
BENCHMARK(BM_FirstPaint)->Arg(10)->Arg(500)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    viewerKeepFreedMemoryForReuse();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (!registerBundledFonts())
        std::fprintf(stderr, "The bundled fonts did not all load.\n");
    applyViewerOvrikTheme(app, buildViewerOvrikTheme(PelvarBrightness::light));
    benchmark::Initialize(&argc, argv);
    bench_support::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double base = reporter.seconds("BM_FirstPaint/10");
    const double value = reporter.seconds("BM_FirstPaint/500");
    // Without both times there is no ratio to form, so the limit is not checked and the line is
    // not printed.
    if (base > 0 && value > 0) {
        bench_support::atMost(value / base, 1.5);
        std::printf("BM_FirstPaint/500 %.3fx of the first paint with 10 (goal at most 1.5x)\n", value / base);
    }
    std::printf("tiles made for 500 photos: %d\n", g_tilesMade);
    benchmark::Shutdown();
    // Both waits come before app leaves scope, so that pool work does not run on while the
    // application is torn down.
    waitForViewerWorkers();
    QThreadPool::globalInstance()->waitForDone();
    return bench_support::goalExitCode();
}
