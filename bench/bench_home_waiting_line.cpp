// What the home screen costs while its cloud library waits for an answer: the page signed in to a
// devcloud that holds every answer of the library's revision table, so that "Osvežujem projekte …"
// and its loading bar stay on the screen, against the same home screen without a cloud measured in the
// same run. Each benchmark runs the event loop for a few seconds and reports the process's CPU time
// (all threads) per second as its time: "0.010 s" is 1 % of one core. Goal: the waiting line at most
// 1 % of a core; the program exits with 1 when it is missed. A wait that shows no moving loading bar
// is an error of that benchmark, not a figure. ZORVEL_BENCH_REST_MS sets the rest (4 s by default).
// Run: build/bench/bench_home_waiting_line [--devcloud=PATH] [benchmark flags]
//      (QT_QPA_PLATFORM and QT_SCALE_FACTOR as the run should have them)
#include "bench/bench_widgets_main.h"
#include "bench/goal_check.h"
#include "bench/ratio_reporter.h"
#include "bench/seeded_devcloud.h"
#include "src/home/viewer_home_section_preferences.h"
#include "src/look/viewer_loading.h"
#include "src/workspace/viewer_page.h"

#include <QCoreApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <memory>

namespace {

const int kRestMilliseconds = bench_support::restMilliseconds(4000);
constexpr int kSettleMilliseconds = 600;
constexpr double kGoalPercent = 1;
const QString kUserId = QStringLiteral("00000000-0000-4000-8000-00000000c0de");
const QString kEmail = QStringLiteral("cakanje@primer.si");
const QString kPassword = QStringLiteral("geslo-za-cakanje");

QTemporaryDir *g_work = nullptr;
bench_support::RunningDevCloud g_cloud;
bool g_waitFailed = false;

double processCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The user, and the library's first table answering only after ten minutes.
nlohmann::ordered_json waitingSeed()
{
    nlohmann::ordered_json seed = nlohmann::ordered_json::object();
    seed["users"] = nlohmann::ordered_json::array(
        { { { "id", kUserId.toStdString() }, { "email", kEmail.toStdString() }, { "password", kPassword.toStdString() } } });
    seed["faults"] = nlohmann::ordered_json::array(
        { { { "route", "GET /rest/v1/zorvel_project_backups*" }, { "delayMs", 600000 } } });
    return seed;
}

std::unique_ptr<ZorvelViewerPage> showPage(std::shared_ptr<ViewerCloudGateway> cloud)
{
    ZorvelViewerPage::Values values;
    values.cloudService = std::move(cloud);
    auto page = std::make_unique<ZorvelViewerPage>(std::move(values));
    page->resize(1600, 1000);
    page->show();
    // The pointer away from the window: over the home a notice waits until it leaves.
    QCursor::setPos(page->mapToGlobal(QPoint(-20, -20)));
    if (!QTest::qWaitForWindowExposed(page.get()))
        std::fprintf(stderr, "The page was not exposed.\n");
    return page;
}

// Runs the event loop at rest and reports the CPU time per second.
void timeAtRest(benchmark::State &state, const std::function<bool()> &showsWhatIsMeasured)
{
    for (auto _ : state) {
        QTest::qWait(kSettleMilliseconds);
        QElapsedTimer wall;
        wall.start();
        const double before = processCpuSeconds();
        QEventLoop rest;
        QTimer::singleShot(kRestMilliseconds, &rest, &QEventLoop::quit);
        rest.exec();
        const double cpu = processCpuSeconds() - before;
        const double seconds = wall.nsecsElapsed() / 1e9;
        if (!showsWhatIsMeasured()) {
            state.SkipWithError("the page did not show what is measured");
            break;
        }
        state.SetIterationTime(cpu / seconds);
        state.counters["core_pct"] = 100 * cpu / seconds;
    }
}

void BM_HomeWithoutCloud(benchmark::State &state)
{
    const std::unique_ptr<ZorvelViewerPage> page = showPage(nullptr);
    page->state().setHomeSectionExpanded(ViewerHomeSection::cloud, true);
    // Without a cloud, no waiting line.
    timeAtRest(state, [&page] {
        auto *line = page->findChild<QWidget *>(QStringLiteral("home-cloud-loading-status"));
        return !line || !line->isVisible();
    });
}

void BM_HomeWaitingLine(benchmark::State &state)
{
    const std::shared_ptr<ViewerCloudService> service
        = bench_support::signedInBenchService(g_cloud, g_work->filePath(QStringLiteral("data")), kEmail, kPassword);
    const std::unique_ptr<ZorvelViewerPage> page = showPage(service);
    const auto waiting = [&page] {
        // The cloud section unfolded, as the user who waits for it has it (the account's own
        // preferences, read once it is known, fold it again).
        page->state().setHomeSectionExpanded(ViewerHomeSection::cloud, true);
        auto *line = page->findChild<QWidget *>(QStringLiteral("home-cloud-loading-status"));
        auto *loading = page->findChild<QWidget *>(QStringLiteral("home-cloud-loading"));
        auto *bar = loading ? loading->findChild<ViewerLoadingBar *>() : nullptr;
        return line && line->isVisible() && bar && bar->isVisible() && bar->isAnimating();
    };
    if (!QTest::qWaitFor(waiting, 10000)) {
        auto *line = page->findChild<QWidget *>(QStringLiteral("home-cloud-loading-status"));
        auto *loading = page->findChild<QWidget *>(QStringLiteral("home-cloud-loading"));
        auto *bar = loading ? loading->findChild<ViewerLoadingBar *>() : nullptr;
        std::fprintf(stderr, "The waiting line: %s, shown %d; its bar: %s, shown %d, moving %d\n", line ? "made" : "none",
            line && line->isVisible(), bar ? "made" : "none", bar && bar->isVisible(), bar && bar->isAnimating());
        g_waitFailed = true;
        state.SkipWithError("the home did not show its waiting line");
        return;
    }
    timeAtRest(state, [&] {
        g_waitFailed = !waiting();
        return !g_waitFailed;
    });
    awaitBlocking(service->dispose());
}

BENCHMARK(BM_HomeWithoutCloud)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_HomeWaitingLine)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir work;
    g_work = &work;
    bench_support::useBenchDataFolders(work);
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const QString seedFile = work.filePath(QStringLiteral("waiting-seed.json"));
    bench_support::RatioReporter reporter;
    int status = runWidgetBenchmarks(argc, argv, &reporter, [&] {
        const double idle = reporter.seconds("BM_HomeWithoutCloud");
        const double waiting = reporter.seconds("BM_HomeWaitingLine");
        bench_support::meetsGoal(!g_waitFailed && waiting > 0);
        if (waiting > 0) {
            bench_support::atMost(100 * waiting, kGoalPercent);
            std::printf("Home waiting for its cloud library: %.2f %% of a core (goal at most %.0f %%); the home without "
                        "a cloud %.2f %%, ratio %.2f\n",
                100 * waiting, kGoalPercent, 100 * idle, idle > 0 ? waiting / idle : 0.0);
        }
        if (g_cloud.process) {
            g_cloud.process->terminate();
            g_cloud.process->waitForFinished();
            g_cloud.process.reset();
        }
    }, [&] {
        bench_support::writeSeedFile(seedFile, waitingSeed());
        g_cloud = bench_support::startSeededDevCloud(bench_support::devCloudProgramOf(arguments), seedFile);
    });
    return status != 0 ? status : bench_support::goalExitCode();
}
