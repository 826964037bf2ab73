// The page around the canvas: a drag move in editor mode, a hover move over the tree's thumbnails
// and a page rebuild, with a project whose first photo (2400 × 1600) holds the large sketch.
// Run: build/bench/bench_viewer_page [benchmark flags]
//
// Baselines measured in the same run: BM_PhotoAloneFrame renders a canvas of the page canvas's size
// showing the photo with an empty sketch (one canvas frame of the photo alone); BM_StartUpRebuild
// makes a page and its first rebuild. BM_DragMove moves a marker by one step with an empty history
// (0) or 500 history entries (500) and handles the events that follow, the window's repaint among
// them: up to the frame that shows the moved element; its "x photo alone" is its wall time per step
// against a photo-alone canvas frame timed in the same benchmark. BM_TreeHoverMove reports the pointer moving over a
// tree thumbnail and handles the events that follow. BM_PageRebuild rebuilds the page with nothing changed.
#include "bench/bench_widgets_main.h"
#include "bench/large_sketch_document.h"
#include "src/editor/zorvel_viewer_canvas.h"
#include "src/workspace/viewer_page.h"
#include "tests/support/await_blocking.h"
#include "tests/support/package_fixture_builder.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <memory>

namespace {

constexpr int kPhotoWidth = 2400;
constexpr int kPhotoHeight = 1600;
constexpr int kCaptureCount = 12;

void settle()
{
    for (int round = 0; round < 5; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

const QByteArray &photoBytes()
{
    static const QByteArray bytes = [] {
        QByteArray encoded;
        QBuffer buffer(&encoded);
        buffer.open(QIODevice::WriteOnly);
        bench::photo(kPhotoWidth, kPhotoHeight).save(&buffer, "JPG", 90);
        return encoded;
    }();
    return bytes;
}

QByteArray smallPhoto(int index)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(index * 30 % 360, 200, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
}

// The temporary folders of the run: the stores (LOCALAPPDATA) and the package.
struct Folders
{
    QTemporaryDir data;
    QTemporaryDir files;
    Folders() { qputenv("LOCALAPPDATA", data.path().toUtf8()); }
};

Folders &folders()
{
    static Folders shared;
    return shared;
}

QString packagePath()
{
    static const QString path = [] {
        QList<fixtures::PackageFixtureCapture> captures;
        for (int index = 0; index < kCaptureCount; ++index)
            captures.append({ .id = QStringLiteral("capture-%1").arg(index + 1),
                .image = index == 0 ? photoBytes() : smallPhoto(index),
                .sortOrder = index });
        fixtures::PackageFixtureBuilder builder(captures);
        MeasurementDocument document = bench::largeDocument();
        document.captureId = QStringLiteral("capture-1");
        auto &first = fixtures::captureEntry(builder.manifest, 0);
        first["document"] = document.toJson();
        first["imageWidth"] = kPhotoWidth;
        first["imageHeight"] = kPhotoHeight;
        for (int index = 1; index < kCaptureCount; ++index) {
            fixtures::captureEntry(builder.manifest, index)["imageWidth"] = 64;
            fixtures::captureEntry(builder.manifest, index)["imageHeight"] = 48;
        }
        return builder.writeTo(folders().files.path(), QStringLiteral("Velik projekt.zorvel"));
    }();
    return path;
}

std::unique_ptr<ZorvelViewerPage> openPage(bool editorMode)
{
    auto page = std::make_unique<ZorvelViewerPage>(ZorvelViewerPage::Values {});
    page->resize(1600, 1000);
    page->show();
    if (!QTest::qWaitForWindowExposed(page.get()))
        std::fprintf(stderr, "The page was not exposed.\n");
    settle();
    awaitBlocking(page->state().openPath(packagePath()));
    settle();
    if (editorMode)
        page->state().toggleEditorMode();
    auto *canvas = page->findChild<ZorvelViewerCanvasState *>(QStringLiteral("viewer-canvas"));
    if (!canvas
        || !QTest::qWaitFor([&] { return canvas->photoState() == ZorvelViewerCanvasState::PhotoState::shown; }))
        std::fprintf(stderr, "The page's canvas did not show its photo.\n");
    settle();
    return page;
}

ZorvelViewerCanvasState *pageCanvas(const ZorvelViewerPage &page)
{
    return page.findChild<ZorvelViewerCanvasState *>(QStringLiteral("viewer-canvas"));
}

// CPU time of this thread over the timed sections.
class ThreadClock
{
public:
    void start() { m_started = now(); }
    void stop() { m_total += now() - m_started; }
    double milliseconds(int count) const { return count > 0 ? m_total / count * 1e3 : 0; }

private:
    static double now()
    {
        timespec time {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
        return double(time.tv_sec) + double(time.tv_nsec) * 1e-9;
    }
    double m_started = 0;
    double m_total = 0;
};

// Counts a widget's paint events and the share of its area they cover.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *widget)
        : m_widget(widget)
    {
        widget->installEventFilter(this);
    }
    void reset()
    {
        m_count = 0;
        m_area = 0;
    }
    int count() const { return m_count; }
    // Painted area over the widget's area, summed over the paints.
    double paintedShare() const { return m_area; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_widget && event->type() == QEvent::Paint) {
            ++m_count;
            double area = 0;
            for (const QRect &rect : static_cast<QPaintEvent *>(event)->region())
                area += double(rect.width()) * rect.height();
            m_area += area / (double(m_widget->width()) * m_widget->height());
        }
        return false;
    }

private:
    QWidget *m_widget;
    int m_count = 0;
    double m_area = 0;
};

// A canvas of `size` showing the photo with an empty sketch.
std::unique_ptr<ZorvelViewerCanvasState> photoAloneCanvas(QSize size)
{
    ZorvelViewerCanvas parameters;
    parameters.photoBytes = std::make_shared<const QByteArray>(photoBytes());
    auto capture = std::make_shared<ZorvelCapture>();
    capture->id = QStringLiteral("capture-1");
    capture->imageWidth = kPhotoWidth;
    capture->imageHeight = kPhotoHeight;
    capture->document = MeasurementDocument::create(capture->id, 1, Timestamp::now());
    parameters.capture = capture;
    auto canvas = std::make_unique<ZorvelViewerCanvasState>(std::move(parameters));
    canvas->resize(size);
    canvas->show();
    if (!QTest::qWaitForWindowExposed(canvas.get())
        || !QTest::qWaitFor([&] { return canvas->photoState() == ZorvelViewerCanvasState::PhotoState::shown; }))
        std::fprintf(stderr, "The canvas did not show its photo.\n");
    return canvas;
}

// Wall time of one canvas frame of the photo alone, over `frames` frames.
double photoAloneFrameNanoseconds(QSize size, int frames)
{
    const auto canvas = photoAloneCanvas(size);
    QImage target(size, QImage::Format_ARGB32_Premultiplied);
    canvas->render(&target);
    QElapsedTimer timer;
    timer.start();
    for (int frame = 0; frame < frames; ++frame)
        canvas->render(&target);
    return double(timer.nsecsElapsed()) / frames;
}

void BM_PhotoAloneFrame(benchmark::State &state)
{
    const auto page = openPage(false);
    const QSize size = pageCanvas(*page)->size();
    const auto canvas = photoAloneCanvas(size);
    QImage target(size, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state)
        canvas->render(&target);
    state.counters["width"] = size.width();
    state.counters["height"] = size.height();
}
BENCHMARK(BM_PhotoAloneFrame)->Unit(benchmark::kMillisecond);

void BM_DragMove(benchmark::State &state)
{
    const auto page = openPage(true);
    ViewerEditController *editor = page->state().activeEditor();
    if (!editor) {
        state.SkipWithError("no editor");
        return;
    }
    // History entries: the active layer chosen again and again.
    const QString layers[] = { QStringLiteral("layer-electrics"), QStringLiteral("layer-notes") };
    for (int index = 0; index < state.range(0); ++index)
        editor->setActiveLayer(layers[index % 2]);
    const SketchSelection marker { SketchElementKind::marker, 5 };
    editor->select(marker);
    settle();
    ZorvelViewerCanvasState *canvas = pageCanvas(*page);
    PaintCounter canvasPaints(canvas);
    const NormalizedPoint origin = editor->document().markers.at(5).position;
    if (!editor->beginDrag(ViewerEditDragTarget { .selection = marker }, origin)) {
        state.SkipWithError("the drag did not begin");
        return;
    }
    const double baseline = photoAloneFrameNanoseconds(canvas->size(), 100);
    int step = 0;
    // The page's own share: the drag step and the page's reaction, without the posted events
    // and the canvas frame.
    ThreadClock pageClock;
    QElapsedTimer wall;
    qint64 spent = 0;
    // The drag's first steps plan the whole sketch once and fill the label caches; the steps timed
    // are those of a drag under way.
    for (int warm = 0; warm < 5; ++warm) {
        ++step;
        editor->updateDrag(bench::at(origin.x + 0.0004 * step, origin.y + 0.0003 * step));
        QCoreApplication::sendPostedEvents();
    }
    const int warmSteps = step;
    canvasPaints.reset();
    pageClock = ThreadClock();
    for (auto _ : state) {
        ++step;
        wall.restart();
        pageClock.start();
        editor->updateDrag(bench::at(origin.x + 0.0004 * (step % 50), origin.y + 0.0003 * (step % 50)));
        pageClock.stop();
        // The window's frame: its repaint follows as a posted event.
        QCoreApplication::sendPostedEvents();
        spent += wall.nsecsElapsed();
    }
    editor->endDrag();
    step -= warmSteps;
    state.counters["canvas paints per step"] = step > 0 ? double(canvasPaints.count()) / step : 0;
    state.counters["canvas painted share"] = step > 0 ? canvasPaints.paintedShare() / step : 0;
    state.counters["history"] = double(editor->changeLog().size());
    state.counters["page_cpu_ms"] = pageClock.milliseconds(step);
    state.counters["photo alone ms"] = baseline / 1e6;
    state.counters["x photo alone"] = step > 0 ? double(spent) / step / baseline : 0;
}
BENCHMARK(BM_DragMove)->Arg(0)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_TreeHoverMove(benchmark::State &state)
{
    const auto page = openPage(false);
    const QList<ViewerCapture> captures = page->state().workingCopy().package->captures;
    // Over the thumbnail of capture-2 (a marker links to it) and capture-3 (none does).
    const ViewerCapture &hovered = captures.at(int(state.range(0)));
    auto *tree = page->findChild<QWidget *>(QStringLiteral("viewer-project-tree"));
    const QPoint base = tree->mapToGlobal(QPoint(40, 200));
    int step = 0;
    for (auto _ : state) {
        ++step;
        page->state().handleRailHover(hovered, base + QPoint(step % 20, step % 7));
        QCoreApplication::sendPostedEvents();
    }
    page->state().handleRailHover(std::nullopt, std::nullopt);
    settle();
}
BENCHMARK(BM_TreeHoverMove)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_StartUpRebuild(benchmark::State &state)
{
    for (auto _ : state) {
        auto page = std::make_unique<ZorvelViewerPage>(ZorvelViewerPage::Values {});
        page->resize(1600, 1000);
        QCoreApplication::sendPostedEvents();
        state.PauseTiming();
        page.reset();
        settle();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartUpRebuild)->Unit(benchmark::kMillisecond);

// 0: viewing; 1: editor mode.
void BM_PageRebuild(benchmark::State &state)
{
    const auto page = openPage(state.range(0) == 1);
    ThreadClock rebuild;
    int count = 0;
    for (auto _ : state) {
        rebuild.start();
        page->state().rebuild();
        rebuild.stop();
        ++count;
        QCoreApplication::sendPostedEvents();
    }
    state.counters["rebuild_cpu_ms"] = rebuild.milliseconds(count);
}
BENCHMARK(BM_PageRebuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    folders();
    return runWidgetBenchmarks(argc, argv);
}
