// The home screen at 1120 x 900 with 1,000 cloud projects with previews against 10 in the same run:
// the section's model build, its first paint and one scroll step of a viewport's height. Prints
// each against the first paint with 10 (goals: model build at most 0.1x, first paint at most 1.5x,
// scroll step at most 1.0x) and the card widgets alive.

#include "bench/bench_widgets_main.h"
#include "bench/cloud_bench_records.h"
#include "bench/ratio_reporter.h"
#include "contract/viewer_memory_policy.h"
#include "src/home/cloud_library_section.h"
#include "src/home/viewer_welcome_panel.h"

#include <QColor>
#include <QCoreApplication>
#include <QScrollArea>
#include <QScrollBar>

#include <cstdio>
#include <memory>

namespace {

// Times the home screen's cloud section at several project counts, with all data made up in memory
// and painting done into an image. One function produces the section's values; the model benchmark
// feeds them straight to the view builder, while the paint and scroll benchmarks put them into a
// real welcome panel. Main then divides the times for 1,000 projects by the first paint with 10,
// so that benchmark must run for any goal to be judged.
constexpr int kPanelWidth = 1120 + 2 * 28;
constexpr int kPanelHeight = 900;

// Signed in and expanded, `count` projects each with a preview (eight distinct pictures).
CloudLibrarySectionValues values(int count)
{
    // Encoded on the first call only and then reused, so 1,000 projects share eight byte arrays;
    // project 10 shows picture 2.
    static QList<QByteArray> pictures;
    if (pictures.isEmpty())
        for (int index = 0; index < 8; ++index)
            pictures.append(cardSizedJpeg(QColor::fromHsv((index * 37) % 360, 160, 200), 85));
    CloudLibrarySectionValues values;
    values.account = ViewerCloudAccount { QStringLiteral("00000000-0000-4000-8000-0000000000aa"),
        QStringLiteral("ana@primer.si"), ViewerSessionVerification::verified };
    values.expanded = true;
    values.loaded = true;
    values.canCreate = true;
    values.accountActionsEnabled = true;
    for (int index = 0; index < count; ++index) {
        ViewerCloudProject project = singleRevisionProject(QStringLiteral("p%1").arg(index, 5, 10, QLatin1Char('0')),
            QStringLiteral("r%1").arg(index), QStringLiteral("Projekt %1").arg(index), values.account->id,
            QStringLiteral("%1").arg(index, 64, 16, QLatin1Char('0')));
        // One second apart by index, so no two projects tie when ordered by time. The first
        // revision gets the same time because it stands for the same revision as latest.
        project.latest.projectUpdatedAt = Timestamp::fromMicrosecondsSinceEpoch(qint64(index) * 1'000'000);
        project.revisions.first().projectUpdatedAt = project.latest.projectUpdatedAt;
        const ViewerCloudBackup &revision = project.latest;
        values.activeProjects.append(project);
        values.previews.insert(project.projectId,
            CloudProjectPreview { revision.sha256, 1 + index % 40, pictures[index % pictures.size()] });
    }
    return values;
}

// The panel is owned here, while the section is a plain pointer into it that must not be used once
// the panel has been reset.
struct Screen
{
    std::unique_ptr<ViewerWelcomePanel> panel;
    CloudLibrarySection *section = nullptr;
};

Screen showScreen(const CloudLibrarySectionValues &shown)
{
    Screen screen;
    screen.panel = std::make_unique<ViewerWelcomePanel>();
    screen.section = new CloudLibrarySection;
    screen.panel->setCloudSection(screen.section);
    screen.panel->resize(kPanelWidth, kPanelHeight);
    screen.section->setValues(shown);
    screen.panel->show();
    // Delivers the pending show and layout events, so that the paint that follows sees the
    // finished geometry.
    QCoreApplication::processEvents();
    return screen;
}

// Renders the whole widget into an image of its size, so no visible window is needed; handing over
// the pixels keeps the work from being optimised away.
void paint(QWidget &widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    widget.render(&image);
    benchmark::DoNotOptimize(image.constBits());
}

int g_cardsAlive = 0;

void BM_ModelBuild(benchmark::State &state)
{
    const CloudLibrarySectionValues shown = values(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(cloudLibrarySectionView(shown));
}

void BM_FirstPaint(benchmark::State &state)
{
    const CloudLibrarySectionValues shown = values(int(state.range(0)));
    for (auto _ : state) {
        // Building the widgets, setting the values and showing the panel are all timed as part of
        // the first paint.
        Screen screen = showScreen(shown);
        paint(*screen.panel);
        if (state.range(0) == 1000)
            g_cardsAlive = screen.section->activeGrid()->builtCount();
        state.PauseTiming();
        screen.panel.reset();
        // Destroys objects released with deleteLater while the clock is paused; left pending, they
        // would pile up and burden later iterations.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}

void BM_ScrollStep(benchmark::State &state)
{
    Screen screen = showScreen(values(int(state.range(0))));
    paint(*screen.panel);
    // Finds the scroll area by its object name, so renaming it in the panel breaks this lookup.
    QScrollBar *bar = screen.panel->findChild<QScrollArea *>(QStringLiteral("home-scroller"))->verticalScrollBar();
    const int step = screen.panel->height();
    for (auto _ : state) {
        // Moves down one panel height and returns to the top when that would pass the end: with a
        // maximum of 2000 and a height of 900 the positions are 0, 900, 1800, 0. The jump back is
        // timed as a step too.
        int next = bar->value() + step;
        if (next > bar->maximum())
            next = 0;
        bar->setValue(next);
        // Widgets that the scroll released with deleteLater are destroyed within the step, so
        // their cost is counted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        paint(*screen.panel);
    }
}

BENCHMARK(BM_FirstPaint)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModelBuild)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstPaint)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollStep)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    viewerKeepFreedMemoryForReuse();
    // Has to be set before the application object exists, because its constructor picks the
    // platform; a value already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (!registerBundledFonts())
        std::fprintf(stderr, "The bundled fonts did not all load.\n");
    benchmark::Initialize(&argc, argv);
    bench_support::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double base = reporter.seconds("BM_FirstPaint/10");
    // Judges a benchmark only when both times are positive, which also avoids dividing by zero. A
    // base of 20 ms and a value of 30 ms give 1.5.
    const auto against = [&](const char *name, double goal) {
        const double value = reporter.seconds(name);
        if (base > 0 && value > 0) {
            bench_support::atMost(value / base, goal);
            std::printf("%-22s %.3fx of the first paint with 10 (goal at most %gx)\n", name, value / base, goal);
        }
    };
    against("BM_ModelBuild/1000", 0.1);
    against("BM_FirstPaint/1000", 1.5);
    against("BM_ScrollStep/1000", 1.0);
    std::printf("card widgets alive with 1000 projects: %d\n", g_cardsAlive);
    benchmark::Shutdown();
    // Lets background work finish before the application object is destroyed at the end of main.
    waitForViewerWorkers();
    QThreadPool::globalInstance()->waitForDone();
    return bench_support::goalExitCode();
}
