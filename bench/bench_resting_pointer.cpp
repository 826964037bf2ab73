// What a pointer at rest costs: the bundled sample project on a page, the pointer still on a photo tile
// of the tree (its preview card and the marching connector to its marker), on the canvas, on a button
// and on a recent file's card of the home screen, each against the idle window (the pointer on the
// status line) measured in the same run. Each benchmark runs the event loop for a few seconds after the
// pointer has settled and reports the process's CPU time (all threads) per second as its time: "0.050 s"
// is 5 % of one core.
// Run: build/bench/bench_resting_pointer [benchmark flags]
#include "bench/bench_widgets_main.h"
#include "bench/ratio_reporter.h"
#include "src/editor/photo_link_connector.h"
#include "src/workspace/viewer_page.h"
#include "tests/support/await_blocking.h"
#include "tests/support/build_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

constexpr int kRestMilliseconds = 3000;
constexpr int kSettleMilliseconds = 600;
const QString kLinkedTile = QStringLiteral("capture-photo-dnevna-soba-okno");

void settle()
{
    for (int round = 0; round < 5; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

double processCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The stores of the run (LOCALAPPDATA) and a copy of the sample project.
struct Folders
{
    QTemporaryDir data;
    QTemporaryDir files;
    QString sample;
    Folders()
    {
        qputenv("LOCALAPPDATA", data.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", QDir(data.path()).filePath(QStringLiteral("config")).toUtf8());
        sample = QDir(files.path()).filePath(QStringLiteral("sample-project.zorvel"));
        QFile::copy(builtSampleProject(), sample);
    }
};

Folders &folders()
{
    static Folders shared;
    return shared;
}

// One page for the whole run: the sample project open (or, for the home screen, opened and closed so
// that it stands among the recent files).
std::unique_ptr<ZorvelViewerPage> &pageHolder()
{
    static std::unique_ptr<ZorvelViewerPage> held;
    return held;
}

ZorvelViewerPage &page()
{
    std::unique_ptr<ZorvelViewerPage> &held = pageHolder();
    if (!held) {
        folders();
        held = std::make_unique<ZorvelViewerPage>(ZorvelViewerPage::Values {});
        held->resize(1600, 1000);
        held->show();
        if (!QTest::qWaitForWindowExposed(held.get()))
            std::fprintf(stderr, "The page was not exposed.\n");
        settle();
    }
    return *held;
}

void openSample()
{
    ZorvelViewerPageState &state = page().state();
    if (!state.workingCopy().capture) {
        awaitBlocking(state.openPath(folders().sample));
        settle();
    }
    if (!state.workingCopy().capture)
        std::fprintf(stderr, "The sample project did not open: %s\n", qPrintable(state.statusMessage()));
}

QWidget *widgetNamed(const QString &name)
{
    auto *widget = page().findChild<QWidget *>(name);
    if (!widget || !widget->isVisible())
        std::fprintf(stderr, "No visible widget \"%s\".\n", qPrintable(name));
    return widget;
}

// Moves the pointer onto `target` (its centre, or `at` in it) in small steps, as a hand would.
void restPointerOn(QWidget *target, std::optional<QPoint> at = std::nullopt)
{
    if (!target)
        return;
    const QPoint goal = target->mapTo(&page(), at.value_or(target->rect().center()));
    const QPoint from = goal + QPoint(-40, 10);
    for (int step = 0; step <= 8; ++step) {
        QTest::mouseMove(&page(), from + (goal - from) * step / 8);
        QTest::qWait(16);
    }
}

// Lets the pointer's effects start (hover delays, fades), then times the event loop at rest.
void timeAtRest(benchmark::State &state, const std::function<void()> &place)
{
    for (auto _ : state) {
        place();
        QTest::qWait(kSettleMilliseconds);
        QElapsedTimer wall;
        wall.start();
        const double before = processCpuSeconds();
        QTest::qWait(kRestMilliseconds);
        const double cpu = processCpuSeconds() - before;
        const double seconds = wall.nsecsElapsed() / 1e9;
        state.SetIterationTime(cpu / seconds);
        state.counters["core_pct"] = 100 * cpu / seconds;
    }
}

void BM_IdleWindow(benchmark::State &state)
{
    timeAtRest(state, [] {
        openSample();
        restPointerOn(widgetNamed(QStringLiteral("viewer-status-line")));
    });
}

void BM_RestOnTreeTile(benchmark::State &state)
{
    timeAtRest(state, [] {
        openSample();
        restPointerOn(widgetNamed(kLinkedTile));
        if (!page().findChild<PhotoLinkConnector *>())
            std::fprintf(stderr, "Resting on the tile showed no connector.\n");
    });
}

void BM_RestOnCanvas(benchmark::State &state)
{
    timeAtRest(state, [] {
        openSample();
        // Beside the middle, away from the plan's markers.
        QWidget *canvas = widgetNamed(QStringLiteral("viewer-canvas"));
        restPointerOn(canvas, canvas ? std::optional(QPoint(canvas->width() / 6, canvas->height() / 6)) : std::nullopt);
    });
}

void BM_RestOnButton(benchmark::State &state)
{
    timeAtRest(state, [] {
        openSample();
        restPointerOn(widgetNamed(QStringLiteral("viewer-export-menu")));
    });
}

void BM_RestOnCard(benchmark::State &state)
{
    timeAtRest(state, [] {
        ZorvelViewerPageState &pageState = page().state();
        openSample();
        while (!pageState.sessions().isEmpty()) {
            awaitBlocking(pageState.closeSession(0));
            settle();
        }
        QTest::qWait(500);
        const auto shownCard = [] {
            QWidget *found = nullptr;
            for (QWidget *widget : page().findChildren<QWidget *>()) {
                if (widget->objectName().startsWith(QStringLiteral("recent-file-/")) && widget->isVisible())
                    found = widget;
            }
            return found;
        };
        // A folded section of local projects is opened first.
        if (!shownCard()) {
            if (QWidget *toggle = widgetNamed(QStringLiteral("home-section-local-toggle")))
                QTest::mouseClick(toggle, Qt::LeftButton);
            if (!QTest::qWaitFor([&] { return shownCard() != nullptr; }, 2000))
                std::fprintf(stderr, "The local projects did not unfold.\n");
        }
        // The sample's card among the recent files (named by its path as the store keeps it).
        QWidget *card = shownCard();
        if (!card)
            std::fprintf(stderr, "No recent file's card is shown.\n");
        restPointerOn(card);
    });
}

} // namespace

BENCHMARK(BM_IdleWindow)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_RestOnTreeTile)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_RestOnCanvas)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_RestOnButton)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_RestOnCard)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char **argv)
{
    bench_support::RatioReporter reporter;
    return runWidgetBenchmarks(argc, argv, &reporter, [&reporter] {
        std::printf("\nCPU at rest, as a share of one core (the time column), against the idle window:\n");
        const double idle = reporter.seconds("BM_IdleWindow");
        for (const char *name : { "BM_RestOnTreeTile", "BM_RestOnCanvas", "BM_RestOnButton", "BM_RestOnCard" }) {
            const double share = reporter.seconds(name);
            std::printf("%-20s %5.1f %% of a core, %+5.1f points over the idle window (%.1f %%)%s\n", name,
                100 * share, 100 * (share - idle), 100 * idle,
                std::string(name) == "BM_RestOnTreeTile" ? " (goal <= 5 %)" : "");
        }
        reporter.printRatio("BM_RestOnTreeTile/iterations:1/manual_time", "BM_IdleWindow/iterations:1/manual_time",
            "the tile at most 5 % of a core");
        pageHolder().reset();
    });
}
