// The shared projects panel at 1180 x 800 with 1,000 shared projects (four teams, previews of real
// JPEGs, some unread) against 10 in the same run: its first paint (goal: at most 1.5x of the figure with
// 10) and a scroll step of one view (goal: at most 1.0x of the first paint with 10). The previews load
// through a gateway that answers each after a 1-ms timer, three at a time as the panel asks; the
// longest gap between the ticks of a 1-ms timer while they load and decode is the UI-thread stall
// (goal: none over 50 ms). The shared machine is noisy: run with --benchmark_repetitions=5.

#include "bench/bench_widgets_main.h"
#include "bench/ratio_reporter.h"
#include "bench/ui_stall.h"
#include "contract/viewer_memory_policy.h"
#include "src/home/viewer_shared_projects_panel.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFuture>
#include <QPromise>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <qcorofuture.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

using bench_support::paintOffscreen;
using bench_support::settleWidgets;

QByteArray benchJpeg()
{
    QImage image(720, 405, QImage::Format_RGB32);
    image.fill(QColor(90, 140, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

// Answers every load after a 1-ms timer with the same picture.
class BenchPreviews : public QObject, public ViewerTeamPreviewGateway
{
public:
    QCoro::Task<std::optional<ViewerTeamProjectPreview>> loadSharedProjectPreview(
        ViewerTeamSharedProject project) override
    {
        ++loads;
        // Nothing of the gateway is touched after the wait: it may have gone (its timer then ends the wait).
        const QByteArray picture = bytes;
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        QTimer::singleShot(1, this, [promise] { promise->finish(); });
        QFuture<void> later = promise->future();
        co_await later;
        ViewerTeamProjectPreview preview;
        preview.identity = project.identity();
        preview.sha256 = project.backup.sha256;
        preview.bytes = picture;
        preview.captureCount = 7;
        co_return preview;
    }

    QByteArray bytes = benchJpeg();
    int loads = 0;
};

ViewerSharedProjectsPanelParameters benchParameters(int count, BenchPreviews *previews)
{
    ViewerSharedProjectsPanelParameters parameters;
    parameters.overview = ViewerTeamOverview();
    QStringList unread;
    for (int index = 0; index < count; ++index) {
        ViewerTeamSharedProject project;
        project.teamId = QStringLiteral("t-%1").arg(index % 4);
        project.teamName = QStringLiteral("Ekipa %1").arg(index % 4);
        project.project.ownerId = QStringLiteral("u-%1").arg(index % 9);
        project.project.projectId = QStringLiteral("p-%1").arg(index, 4, 10, QLatin1Char('0'));
        project.project.projectName = QStringLiteral("Hiša %1").arg(index, 4, 10, QLatin1Char('0'));
        project.backup.id = QStringLiteral("b-%1").arg(index);
        project.backup.sha256 = QString(64, QLatin1Char('c'));
        project.backup.projectUpdatedAt
            = Timestamp::fromMicrosecondsSinceEpoch(1'741'000'000'000'000 + qint64(index) * 60'000'000);
        parameters.sharedProjects.append(project);
        if (index % 5 == 0)
            unread.append(project.project.ownerId + QLatin1Char('/') + project.project.projectId);
    }
    parameters.notifications = ViewerTeamProjectNotifications(unread, {});
    parameters.sharedProjectsGeneration = 1;
    parameters.previewGateway = previews;
    parameters.accountId = QStringLiteral("u-me");
    parameters.onOpen = [](ViewerTeamSharedProject) {};
    return parameters;
}

struct PanelScreen
{
    std::unique_ptr<QWidget> window;
    QScrollArea *scroll = nullptr;
    ViewerSharedProjectsPanel *panel = nullptr;
};

PanelScreen showPanel(const ViewerSharedProjectsPanelParameters &parameters)
{
    PanelScreen screen;
    screen.window = std::make_unique<QWidget>();
    screen.window->resize(1180, 800);
    auto *column = new QVBoxLayout(screen.window.get());
    screen.scroll = new QScrollArea;
    screen.scroll->setWidgetResizable(true);
    column->addWidget(screen.scroll);
    screen.panel = new ViewerSharedProjectsPanel(parameters);
    screen.scroll->setWidget(screen.panel);
    // As on the home screen: the page behind the panel shows through the scroller.
    screen.scroll->viewport()->setAutoFillBackground(false);
    screen.panel->setAutoFillBackground(false);
    screen.window->show();
    // What the user first sees: the layouts settled and the cards of the view built.
    settleWidgets();
    return screen;
}

bench_support::UiStalls g_panelStalls;
std::map<int, int> g_cardsBuilt;

void BM_FirstPaint(benchmark::State &state)
{
    BenchPreviews previews;
    const ViewerSharedProjectsPanelParameters parameters = benchParameters(int(state.range(0)), &previews);
    for (auto _ : state) {
        bench_support::StepClock clock;
        clock.start();
        PanelScreen screen = showPanel(parameters);
        paintOffscreen(*screen.window);
        g_panelStalls.note("first paint/" + std::to_string(state.range(0)), clock);
        g_cardsBuilt[int(state.range(0))] = screen.panel->builtCardCount();
        state.PauseTiming();
        screen.window.reset();
        settleWidgets();
        state.ResumeTiming();
    }
}

void BM_ScrollStep(benchmark::State &state)
{
    BenchPreviews previews;
    PanelScreen screen = showPanel(benchParameters(int(state.range(0)), &previews));
    paintOffscreen(*screen.window);
    QScrollBar *bar = screen.scroll->verticalScrollBar();
    const int step = screen.scroll->viewport()->height();
    for (auto _ : state) {
        bench_support::StepClock clock;
        clock.start();
        bar->setValue(bar->value() + step > bar->maximum() ? 0 : bar->value() + step);
        settleWidgets();
        paintOffscreen(*screen.window);
        g_panelStalls.note("scroll step/" + std::to_string(state.range(0)), clock);
    }
}

// All previews of the list loaded and those in view decoded, with the event loop running.
void BM_LoadAllPreviews(benchmark::State &state)
{
    for (auto _ : state) {
        BenchPreviews previews;
        bench_support::Heartbeat heartbeat;
        heartbeat.start();
        PanelScreen screen = showPanel(benchParameters(int(state.range(0)), &previews));
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (screen.panel->previews().size() == int(state.range(0)))
                loop.quit();
        });
        poll.start(2);
        loop.exec();
        waitForViewerWorkers();
        settleWidgets();
        paintOffscreen(*screen.window);
        g_panelStalls.note("preview loading/" + std::to_string(state.range(0)), heartbeat.longestMs());
        state.PauseTiming();
        screen.window.reset();
        settleWidgets();
        state.ResumeTiming();
    }
}

BENCHMARK(BM_FirstPaint)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollStep)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadAllPreviews)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    viewerKeepFreedMemoryForReuse();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (!registerBundledFonts())
        std::fprintf(stderr, "The bundled fonts did not all load.\n");
    benchmark::Initialize(&argc, argv);
    {
        BenchPreviews previews;
        PanelScreen warm = showPanel(benchParameters(10, &previews));
        paintOffscreen(*warm.window);
    }
    settleWidgets();
    bench_support::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("BM_FirstPaint/1000", "BM_FirstPaint/10", 1.5, 24);
    reporter.printRatio("BM_ScrollStep/1000", "BM_FirstPaint/10", 1.0, 24);
    g_panelStalls.print(22);
    for (const auto &[size, cards] : g_cardsBuilt)
        std::printf("cards built with %d projects: %d\n", size, cards);
    benchmark::Shutdown();
    waitForViewerWorkers();
    QThreadPool::globalInstance()->waitForDone();
    return bench_support::goalExitCode();
}
