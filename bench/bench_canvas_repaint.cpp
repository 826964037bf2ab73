// Repainting the canvas with the large sketch (500 lines, 50 markers, 50 notes, 20 areas).
// Run: build/bench/bench_canvas_repaint [benchmark flags]
//
// BM_PhotoAlone draws the 2400 × 1600 photo alone; BM_CanvasRepaint repaints a 2400 × 1600 canvas
// at the fit scale 1: "photo" with an empty sketch, "sketch redrawn" with the sketch drawn anew on
// every repaint (a changed selection), "sketch cached" repainting an unchanged view.
//
// The frame benchmarks time, in wall time, one frame in a 1600 × 1000 window as the user sees it:
// the input, the repaint and whatever a finished worker delivered, with background drawing on.
// Each first runs the same frames on a canvas showing the photo alone and reports "x photo alone",
// the sketch's frame time as a multiple of that baseline from the same run: wheel zooming, panning
// at three times the fit, a selection change shown and a marker's drag step. BM_ZoomUntilSharp
// times a zoom step until the sketch is drawn sharp again at the new scale.
#include "bench/bench_widgets_main.h"
#include "bench/large_sketch_document.h"
#include "contract/viewer_worker_pool.h"
#include "resources/bundled_fonts.h"
#include "src/editor/zorvel_viewer_canvas.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QThreadPool>
#include <QWheelEvent>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

constexpr int kPhotoWidth = 2400;
constexpr int kPhotoHeight = 1600;

const QImage &photoImage()
{
    static const QImage image = bench::photo(kPhotoWidth, kPhotoHeight);
    return image;
}

std::shared_ptr<const QByteArray> photoBytes()
{
    static const std::shared_ptr<const QByteArray> bytes = [] {
        auto encoded = std::make_shared<QByteArray>();
        QBuffer buffer(encoded.get());
        buffer.open(QIODevice::WriteOnly);
        photoImage().save(&buffer, "PNG");
        return encoded;
    }();
    return bytes;
}

std::shared_ptr<const ZorvelCapture> capture(bool withSketch)
{
    auto result = std::make_shared<ZorvelCapture>();
    result->id = QStringLiteral("capture");
    result->imageWidth = kPhotoWidth;
    result->imageHeight = kPhotoHeight;
    result->document = withSketch ? bench::largeDocument()
                                  : MeasurementDocument::create(QStringLiteral("capture"), 1, Timestamp::now());
    return result;
}

ZorvelViewerCanvas parameters(bool withSketch)
{
    ZorvelViewerCanvas parameters;
    parameters.photoBytes = photoBytes();
    parameters.capture = capture(withSketch);
    return parameters;
}

std::unique_ptr<ZorvelViewerCanvasState> shownCanvas(bool withSketch, QSize size, bool background)
{
    auto canvas = std::make_unique<ZorvelViewerCanvasState>(parameters(withSketch));
    canvas->setBackgroundSketchRendering(background);
    canvas->resize(size);
    canvas->show();
    if (!QTest::qWaitForWindowExposed(canvas.get())
        || !QTest::qWaitFor([&] { return canvas->photoState() == ZorvelViewerCanvasState::PhotoState::shown; }))
        std::fprintf(stderr, "The canvas did not show its photo.\n");
    return canvas;
}

void repaint(ZorvelViewerCanvasState &canvas, QImage &target)
{
    canvas.render(&target);
}

void BM_PhotoAlone(benchmark::State &state)
{
    QImage target(kPhotoWidth, kPhotoHeight, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&target);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(QRectF(0, 0, kPhotoWidth, kPhotoHeight), photoImage());
    }
}
BENCHMARK(BM_PhotoAlone)->Unit(benchmark::kMillisecond);

// 0: photo with an empty sketch; 1: the sketch drawn anew every time; 2: the sketch unchanged.
void BM_CanvasRepaint(benchmark::State &state)
{
    const int mode = int(state.range(0));
    auto canvas = shownCanvas(mode != 0, QSize(kPhotoWidth, kPhotoHeight), false);
    ZorvelViewerCanvas changing = canvas->canvas();
    QImage target(kPhotoWidth, kPhotoHeight, QImage::Format_ARGB32_Premultiplied);
    repaint(*canvas, target);
    int frame = 0;
    for (auto _ : state) {
        if (mode == 1) {
            changing.selection = SketchSelection { SketchElementKind::line, ++frame % 2 };
            canvas->setCanvas(changing);
        }
        repaint(*canvas, target);
    }
    state.SetLabel(mode == 0 ? "photo" : mode == 1 ? "sketch redrawn" : "sketch cached");
}
BENCHMARK(BM_CanvasRepaint)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void sendWheel(ZorvelViewerCanvasState &canvas, QPointF position, int angle)
{
    QWheelEvent event(position, canvas.mapToGlobal(position), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    QApplication::sendEvent(&canvas, &event);
}

void sendMouse(ZorvelViewerCanvasState &canvas, QEvent::Type type, QPointF position)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, position, canvas.mapToGlobal(position), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&canvas, &event);
}

const QSize kFrameSize(1600, 1000);

// Runs `frame(canvas, target, index)` on a canvas with the photo alone, then once per iteration on
// one with the large sketch, each canvas made ready by `prepare`; reports the sketch's wall time per
// frame as a multiple of the photo's, and how many frames showed a current sketch layer.
template <typename Prepare, typename Frame> void runFrames(benchmark::State &state, Prepare prepare, Frame frame)
{
    constexpr int kBaselineFrames = 100;
    QImage target(kFrameSize, QImage::Format_ARGB32_Premultiplied);
    QElapsedTimer timer;
    double baseline = 0;
    {
        auto photo = shownCanvas(false, kFrameSize, true);
        prepare(*photo, target);
        timer.start();
        for (int index = 0; index < kBaselineFrames; ++index)
            frame(*photo, target, index);
        baseline = double(timer.nsecsElapsed()) / kBaselineFrames;
    }
    auto sketch = shownCanvas(true, kFrameSize, true);
    prepare(*sketch, target);
    int index = 0;
    int sharpFrames = 0;
    qint64 spent = 0;
    for (auto _ : state) {
        timer.restart();
        frame(*sketch, target, index++);
        spent += timer.nsecsElapsed();
        sharpFrames += sketch->isSketchLayerCurrent() ? 1 : 0;
    }
    state.counters["x photo alone"] = index > 0 ? double(spent) / index / baseline : 0;
    state.counters["photo alone ms"] = baseline / 1e6;
    state.counters["sharp frames"] = benchmark::Counter(sharpFrames, benchmark::Counter::kAvgIterations);
    waitForViewerWorkers();
}

void waitUntilSharp(ZorvelViewerCanvasState &canvas, QImage &target)
{
    repaint(canvas, target);
    if (!QTest::qWaitFor(
            [&] {
                repaint(canvas, target);
                return canvas.isSketchLayerCurrent();
            },
            20000))
        std::fprintf(stderr, "The sketch was not drawn.\n");
}

// One frame of wheel zooming: a notch in or out (ten in, then ten out), the repaint, and whatever a
// finished worker delivered.
void BM_WheelZoomFrame(benchmark::State &state)
{
    runFrames(state, waitUntilSharp, [](ZorvelViewerCanvasState &canvas, QImage &target, int index) {
        sendWheel(canvas, QPointF(700, 450), index % 20 < 10 ? 120 : -120);
        repaint(canvas, target);
        QCoreApplication::processEvents();
    });
}
BENCHMARK(BM_WheelZoomFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// One frame of panning at three times the fit: an 8-pixel drag step and the repaint, back and forth
// over 480 pixels, beyond the layer's margin.
void BM_PanFrame(benchmark::State &state)
{
    const auto prepare = [](ZorvelViewerCanvasState &canvas, QImage &target) {
        sendMouse(canvas, QEvent::MouseButtonRelease, QPointF(800, 500));
        canvas.fit(false);
        sendWheel(canvas, QPointF(800, 500), 120 * 20);
        waitUntilSharp(canvas, target);
        sendMouse(canvas, QEvent::MouseButtonPress, QPointF(800, 500));
    };
    runFrames(state, prepare, [](ZorvelViewerCanvasState &canvas, QImage &target, int index) {
        const double x = 800 + 8 * (index % 120 < 60 ? index % 60 + 1 : 59 - index % 60);
        sendMouse(canvas, QEvent::MouseMove, QPointF(x, 500));
        repaint(canvas, target);
        QCoreApplication::processEvents();
    });
}
BENCHMARK(BM_PanFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// A selection change shown: the page selects another line and the frame is painted.
void BM_SelectionChangeFrame(benchmark::State &state)
{
    runFrames(state, waitUntilSharp, [](ZorvelViewerCanvasState &canvas, QImage &target, int index) {
        ZorvelViewerCanvas changed = canvas.canvas();
        changed.selection = SketchSelection { SketchElementKind::line, index % 40 };
        canvas.setCanvas(changed);
        repaint(canvas, target);
        QCoreApplication::processEvents();
    });
}
BENCHMARK(BM_SelectionChangeFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// One drag step of a selected marker as the canvas sees it: the page hands over the document with the
// marker moved a little, and the frame is painted. The photo alone gets the same unchanged document.
void BM_DragFrame(benchmark::State &state)
{
    constexpr int kMarker = 5;
    const auto prepare = [](ZorvelViewerCanvasState &canvas, QImage &target) {
        ZorvelViewerCanvas selected = canvas.canvas();
        if (selected.capture->document.markers.size() > kMarker)
            selected.selection = SketchSelection { SketchElementKind::marker, kMarker };
        canvas.setCanvas(selected);
        waitUntilSharp(canvas, target);
    };
    runFrames(state, prepare, [](ZorvelViewerCanvasState &canvas, QImage &target, int index) {
        ZorvelViewerCanvas changed = canvas.canvas();
        auto capture = std::make_shared<ZorvelCapture>(*changed.capture);
        QList<SketchMarker> &markers = capture->document.markers;
        if (markers.size() > kMarker)
            markers[kMarker].position = bench::at(0.3 + 0.0004 * (index % 50), 0.4 + 0.0003 * (index % 50));
        changed.capture = capture;
        canvas.setCanvas(changed);
        repaint(canvas, target);
        QCoreApplication::processEvents();
    });
}
BENCHMARK(BM_DragFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// A zoom step until the sketch is sharp again: the worker's drawing at the new scale.
void BM_ZoomUntilSharp(benchmark::State &state)
{
    auto canvas = shownCanvas(true, QSize(1600, 1000), true);
    QImage target(1600, 1000, QImage::Format_ARGB32_Premultiplied);
    int step = 0;
    for (auto _ : state) {
        sendWheel(*canvas, QPointF(700, 450), step++ % 20 < 10 ? 360 : -360);
        repaint(*canvas, target);
        while (!canvas->isSketchLayerCurrent()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            repaint(*canvas, target);
        }
    }
}
BENCHMARK(BM_ZoomUntilSharp)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return runWidgetBenchmarks(argc, argv);
}
