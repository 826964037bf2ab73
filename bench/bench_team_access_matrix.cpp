// The access matrix at 1180 x 800 with a snapshot at the reader's caps (1,000 members, 1,000 projects,
// 1,000 grants, some ended, some with an end) against 10 members and 10 projects in the same run, each
// step apart: opening the page (the grant index and the matrix built, shown and painted), turning to
// the next page, one character typed into each search and a horizontal scroll step of one view.
// Goals: each at most 1.5x of its 10 x 10 figure, and no UI-thread stall over 50 ms (each step runs on
// the UI thread in one go: its duration is the stall it causes). With 10 members there is one page:
// its "next page" shows that page again, the same work for ten rows. The shared machine is noisy: run
// with --benchmark_repetitions=5 for the medians.

#include "bench/bench_widgets_main.h"
#include "bench/ratio_reporter.h"
#include "bench/ui_stall.h"
#include "contract/viewer_memory_policy.h"
#include "src/team_dialogs/viewer_team_access_matrix.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_theme.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

using bench_support::paintOffscreen;
using bench_support::settleWidgets;

const Timestamp kBenchNow = Timestamp::fromMicrosecondsSinceEpoch(1'772'000'000'000'000);

ViewerTeamAdminSnapshot benchSnapshot(int size)
{
    ViewerTeamAdminSnapshot snapshot;
    snapshot.team.id = QStringLiteral("t-1");
    snapshot.team.name = QStringLiteral("Ekipa");
    snapshot.team.role = ViewerTeamRole::owner;
    for (int index = 0; index < size; ++index) {
        ViewerTeamMember member;
        member.userId = QStringLiteral("u-%1").arg(index, 4, 10, QLatin1Char('0'));
        member.email = QStringLiteral("clan.%1@primer.si").arg(index, 4, 10, QLatin1Char('0'));
        member.active = index % 17 != 5;
        member.role = index == 0 ? ViewerTeamRole::owner : ViewerTeamRole::member;
        snapshot.members.append(member);
    }
    for (int index = 0; index < size; ++index) {
        ViewerTeamProjectRef project;
        project.ownerId = snapshot.members[index % 7].userId;
        project.projectId = QStringLiteral("p-%1").arg(index, 4, 10, QLatin1Char('0'));
        project.projectName = QStringLiteral("Hiša %1 Novak").arg(index, 4, 10, QLatin1Char('0'));
        snapshot.projects.append(project);
    }
    for (int index = 0; index < size; ++index) {
        ViewerTeamGrant grant;
        grant.userId = snapshot.members[index % std::min(size, 20)].userId;
        grant.ownerId = snapshot.projects[index].ownerId;
        grant.projectId = snapshot.projects[index].projectId;
        if (index % 3 == 1)
            grant.expiresAt = Timestamp::fromMicrosecondsSinceEpoch(kBenchNow.microsecondsSinceEpoch() - 86'400'000'000);
        else if (index % 3 == 2)
            grant.expiresAt = Timestamp::fromMicrosecondsSinceEpoch(kBenchNow.microsecondsSinceEpoch() + 86'400'000'000);
        snapshot.grants.append(grant);
    }
    return snapshot;
}

struct MatrixScreen
{
    std::unique_ptr<QWidget> window;
    ViewerTeamAccessMatrix *matrix = nullptr;
};

MatrixScreen openMatrix(const ViewerTeamAdminSnapshot &snapshot)
{
    MatrixScreen screen;
    screen.window = std::make_unique<QWidget>();
    screen.window->resize(1180, 800);
    auto *column = new QVBoxLayout(screen.window.get());
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    column->addWidget(scroll);
    screen.matrix = new ViewerTeamAccessMatrix(snapshot, ViewerTeamGrantIndex(snapshot, kBenchNow), true,
        [](ViewerTeamMember, ViewerTeamProjectRef, bool) {}, [](ViewerTeamMember, ViewerTeamProjectRef) {},
        [] { return kBenchNow; });
    scroll->setWidget(screen.matrix);
    screen.window->show();
    QCoreApplication::processEvents();
    return screen;
}

bench_support::UiStalls g_matrixStalls;
std::map<int, int> g_builtColumns;

void noteMatrixStall(const std::string &name, benchmark::State &state, const bench_support::StepClock &clock)
{
    g_matrixStalls.note(name + "/" + std::to_string(state.range(0)), clock);
}

void BM_OpenPage(benchmark::State &state)
{
    const ViewerTeamAdminSnapshot snapshot = benchSnapshot(int(state.range(0)));
    for (auto _ : state) {
        bench_support::StepClock clock;
        clock.start();
        MatrixScreen screen = openMatrix(snapshot);
        paintOffscreen(*screen.window);
        noteMatrixStall("open", state, clock);
        g_builtColumns[int(state.range(0))] = screen.matrix->builtColumnCount();
        state.PauseTiming();
        screen.window.reset();
        settleWidgets();
        state.ResumeTiming();
    }
}

void BM_NextPage(benchmark::State &state)
{
    MatrixScreen screen = openMatrix(benchSnapshot(int(state.range(0))));
    paintOffscreen(*screen.window);
    const int pages = std::max(1, int((screen.matrix->shownMembers().size() + 9) / 10));
    for (auto _ : state) {
        bench_support::StepClock clock;
        clock.start();
        screen.matrix->showPage((screen.matrix->shownPage() + 1) % pages);
        settleWidgets();
        paintOffscreen(*screen.window);
        noteMatrixStall("next page", state, clock);
    }
}

void typeInto(benchmark::State &state, const QString &key, const std::string &name)
{
    MatrixScreen screen = openMatrix(benchSnapshot(int(state.range(0))));
    paintOffscreen(*screen.window);
    auto *field = screen.matrix->findChild<QLineEdit *>(key);
    bool typed = false;
    for (auto _ : state) {
        bench_support::StepClock clock;
        clock.start();
        // "a" / "s" keep every row and column shown; the next round takes it away again.
        if (typed)
            QTest::keyClick(field, Qt::Key_Backspace);
        else
            QTest::keyClick(field, key.contains(QStringLiteral("member")) ? Qt::Key_A : Qt::Key_S);
        typed = !typed;
        settleWidgets();
        paintOffscreen(*screen.window);
        noteMatrixStall(name, state, clock);
    }
}

void BM_TypeMemberSearch(benchmark::State &state)
{
    typeInto(state, QStringLiteral("team-matrix-member-search"), "member search");
}

void BM_TypeProjectSearch(benchmark::State &state)
{
    typeInto(state, QStringLiteral("team-matrix-project-search"), "project search");
}

void BM_ScrollOneView(benchmark::State &state)
{
    MatrixScreen screen = openMatrix(benchSnapshot(int(state.range(0))));
    paintOffscreen(*screen.window);
    auto *scroll = screen.matrix->findChild<QScrollArea *>(QStringLiteral("team-access-matrix-scroll"));
    QScrollBar *bar = scroll->horizontalScrollBar();
    const int step = scroll->viewport()->width();
    for (auto _ : state) {
        bench_support::StepClock clock;
        clock.start();
        // One view to the right (at most to the end), back to the start from the end: every step scrolls.
        bar->setValue(bar->value() == bar->maximum() ? 0 : std::min(bar->value() + step, bar->maximum()));
        settleWidgets();
        paintOffscreen(*screen.window);
        noteMatrixStall("scroll one view", state, clock);
    }
}

BENCHMARK(BM_OpenPage)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NextPage)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypeMemberSearch)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypeProjectSearch)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollOneView)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    viewerKeepFreedMemoryForReuse();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (!registerBundledFonts())
        std::fprintf(stderr, "The bundled fonts did not all load.\n");
    // The matrix lives in the team dialog, which the application themes.
    applyViewerOvrikTheme(app, buildViewerOvrikTheme(PelvarBrightness::light));
    benchmark::Initialize(&argc, argv);
    {
        MatrixScreen warm = openMatrix(benchSnapshot(10));
        paintOffscreen(*warm.window);
    }
    settleWidgets();
    bench_support::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char *name : { "BM_OpenPage", "BM_NextPage", "BM_TypeMemberSearch", "BM_TypeProjectSearch", "BM_ScrollOneView" }) {
        reporter.printRatio(std::string(name) + "/1000", std::string(name) + "/10", 1.5);
    }
    g_matrixStalls.print(22);
    for (const auto &[size, columns] : g_builtColumns)
        std::printf("columns built with %d projects: %d\n", size, columns);
    benchmark::Shutdown();
    waitForViewerWorkers();
    QThreadPool::globalInstance()->waitForDone();
    return bench_support::goalExitCode();
}
