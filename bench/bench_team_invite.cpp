// The team dialog's invite page with 1,000 available projects (500 team projects and 500 of the own
// library) against 10 in the same run, in a 1200 x 900 window: building the page (from the overview,
// with the team's snapshot loaded, to the painted invite page) and one character typed into its project search
// (goals: each at most 1.5x of its figure with 10). Prints the longest UI-thread stall of each (goal:
// none over 50 ms). The shared machine is noisy: run with --benchmark_repetitions=5 for the medians.

#include "bench/bench_widgets_main.h"
#include "bench/ratio_reporter.h"
#include "bench/ui_stall.h"
#include "contract/viewer_memory_policy.h"
#include "src/team_dialogs/viewer_team_dialog.h"
#include "tests/team_dialogs/team_dialog_fake_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

using bench_support::paintOffscreen;

const QString kBenchSelf = QStringLiteral("u-self");

ViewerTeam benchTeam()
{
    return ViewerTeam { QStringLiteral("t-1"), QStringLiteral("Ekipa Jug"), ViewerTeamRole::owner };
}

// `count` available projects: half in the team, half in the own library.
struct Projects
{
    ViewerTeamAdminSnapshot snapshot;
    QList<ViewerCloudProject> own;
};

Projects projects(int count)
{
    Projects made;
    made.snapshot.team = benchTeam();
    made.snapshot.members = { ViewerTeamMember { kBenchSelf, QStringLiteral("jaz@example.com"), ViewerTeamRole::owner, true, {} } };
    for (int index = 0; index < count; ++index) {
        const QString id = QStringLiteral("p-%1").arg(index, 4, 10, QLatin1Char('0'));
        const QString name = QStringLiteral("Projekt %1 Hiša").arg((index * 7919) % 10007, 5, 10, QLatin1Char('0'));
        if (index % 2 == 0) {
            made.snapshot.projects.append(ViewerTeamProjectRef { QStringLiteral("u-other"), id, name, {} });
        } else {
            ViewerCloudProject project;
            project.projectId = id;
            project.projectName = name;
            project.latest.userId = kBenchSelf;
            made.own.append(project);
        }
    }
    return made;
}

struct Screen
{
    std::unique_ptr<FakeTeamDialogService> service;
    std::unique_ptr<QWidget> window;
    QPointer<ViewerTeamDialog> dialog;
};

void settle()
{
    bench_support::settleWidgets(3);
}

// The dialog on the team's administration page.
Screen showScreen(int count)
{
    Screen screen;
    Projects made = projects(count);
    screen.service = std::make_unique<FakeTeamDialogService>(kBenchSelf);
    screen.service->overviewAnswer.teams = { benchTeam() };
    screen.service->snapshotAnswer = made.snapshot;
    screen.window = std::make_unique<QWidget>();
    screen.window->resize(1200, 900);
    screen.window->show();
    screen.dialog = new ViewerTeamDialog(kBenchSelf, screen.service.get(), {}, made.own, {}, screen.window.get());
    screen.dialog->open();
    settle();
    QCoro::Task<> opening = screen.dialog->state().openTeam(benchTeam());
    for (int round = 0; round < 1000 && (screen.dialog->state().isBusy() || !screen.dialog->state().adminSnapshot()); ++round)
        settle();
    settle();
    return screen;
}

bench_support::UiStalls g_stalls;

void BM_BuildInvitePage(benchmark::State &state)
{
    Screen screen = showScreen(int(state.range(0)));
    screen.dialog->state().go(ViewerTeamDialogPage::overview);
    settle();
    for (auto _ : state) {
        bench_support::StepClock clock;
        clock.start();
        screen.dialog->state().beginInvitation();
        settle();
        paintOffscreen(*screen.window);
        g_stalls.note("build/" + std::to_string(state.range(0)), clock);
        state.PauseTiming();
        auto *list = screen.dialog->findChild<QListView *>(QStringLiteral("team-invite-projects"));
        if (!list || list->model()->rowCount() != state.range(0))
            state.SkipWithError("the invite page does not list every project");
        // Back to a light page, so that only the invite page is measured.
        screen.dialog->state().go(ViewerTeamDialogPage::overview);
        settle();
        state.ResumeTiming();
    }
}

void BM_TypeOneCharacter(benchmark::State &state)
{
    Screen screen = showScreen(int(state.range(0)));
    screen.dialog->state().beginInvitation();
    settle();
    paintOffscreen(*screen.window);
    auto *field = screen.dialog->findChild<QLineEdit *>(QStringLiteral("team-invite-project-search"));
    if (!field) {
        state.SkipWithError("no project search");
        return;
    }
    bool typed = false;
    for (auto _ : state) {
        bench_support::StepClock clock;
        clock.start();
        // "h" keeps every project shown (all names hold it); the next round takes it away again.
        if (typed)
            QTest::keyClick(field, Qt::Key_Backspace);
        else
            QTest::keyClick(field, Qt::Key_H);
        typed = !typed;
        settle();
        paintOffscreen(*screen.window);
        g_stalls.note("one character/" + std::to_string(state.range(0)), clock);
    }
}

BENCHMARK(BM_BuildInvitePage)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypeOneCharacter)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);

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
    // The first window of the process loads fonts and styles: shown once before anything is measured.
    {
        Screen warm = showScreen(10);
        warm.dialog->state().beginInvitation();
        settle();
        paintOffscreen(*warm.window);
    }
    settle();
    bench_support::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("BM_BuildInvitePage/1000", "BM_BuildInvitePage/10", 1.5);
    reporter.printRatio("BM_TypeOneCharacter/1000", "BM_TypeOneCharacter/10", 1.5);
    g_stalls.print(18);
    benchmark::Shutdown();
    waitForViewerWorkers();
    QThreadPool::globalInstance()->waitForDone();
    return bench_support::goalExitCode();
}
