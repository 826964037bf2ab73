// The team history view at 1000 x 860 with 1,000 audit entries (the most a snapshot carries; µs times,
// quotes, formula-like cells) against 10 in the same run: the view's first paint and one character typed
// into a filter (goals: each at most 1.5x of its figure with 10), and the export of the 1,000 against
// building their CSV document and writing it with writeFileAtomically (goal at most 1.5x). Prints the
// longest UI-thread stall of each (goal: none over 50 ms) and the card widgets alive with 1,000.
// The shared machine is noisy: run with --benchmark_repetitions=5 for the medians.

#include "bench/bench_widgets_main.h"
#include "bench/ratio_reporter.h"
#include "bench/ui_stall.h"
#include "contract/atomic_file_write.h"
#include "contract/viewer_memory_policy.h"
#include "src/team_dialogs/viewer_team_history_view.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

using bench_support::Heartbeat;
using bench_support::paintOffscreen;

// Entries depend only on their index, so the 10-entry list equals the first ten of the 1,000-entry
// list and both sizes carry the same mix. Index 0, for example, gets action "invited", actor
// urednik0, no target and the project name "=SUM(A0)".
QList<ViewerTeamAuditEntry> entries(int count)
{
    // The list length is tied to the `index % 6` below: adding or removing a code means changing
    // that divisor too.
    static const char *const codes[] = { "invited", "invitation_created", "project_granted", "member_revoked",
        "project_access_expiry_changed", "something_new" };
    QList<ViewerTeamAuditEntry> list;
    for (int index = 0; index < count; ++index) {
        ViewerTeamAuditEntry entry;
        entry.action = QString::fromLatin1(codes[index % 6]);
        // Steps of one hour plus 123 µs keep the times strictly rising and give them differing
        // microsecond parts; entry 2 lies 7,200,000,246 µs after entry 0.
        entry.createdAt = Timestamp::fromMicrosecondsSinceEpoch(1'741'154'649'120'000 + qint64(index) * 3'600'000'123);
        entry.actorEmail = QStringLiteral("urednik%1@primer.si").arg(index % 7);
        // Indexes 0, 3, 6 and so on keep the default target, so rows without one are measured too.
        if (index % 3 != 0)
            entry.targetEmail = QStringLiteral("clan.%1@primer.si").arg(index);
        // Odd indexes keep the default project name. Even ones alternate: 4 gives "=SUM(A4)", 2
        // gives the quoted form.
        if (index % 2 == 0)
            entry.projectName = index % 4 == 0 ? QStringLiteral("=SUM(A%1)").arg(index)
                                               : QStringLiteral("Hiša \"Novak\" %1").arg(index);
        list.append(entry);
    }
    return list;
}

// Only `window` owns anything here: `view` is a borrowed pointer into its widget tree and dangles
// once the window is reset.
struct Screen
{
    std::unique_ptr<QWidget> window;
    ViewerTeamHistoryView *view = nullptr;
};

Screen showScreen(const QList<ViewerTeamAuditEntry> &shown)
{
    Screen screen;
    screen.window = std::make_unique<QWidget>();
    screen.window->resize(1000, 860);
    auto *column = new QVBoxLayout(screen.window.get());
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    // Adding the scroll area to the layout makes it a child of the window, and setWidget below
    // hands it the view, so deleting the window frees all three.
    column->addWidget(scroll);
    screen.view = new ViewerTeamHistoryView(shown, [] { return true; });
    scroll->setWidget(screen.view);
    screen.window->show();
    // Pending events are delivered here because no event loop is running; the caller can then
    // paint at once.
    QCoreApplication::processEvents();
    return screen;
}

// Shared by the benchmarks below under "step/count" names and printed by main after they have all
// run.
bench_support::UiStalls g_stalls;
int g_cardsAlive = 0;

void BM_FirstPaint(benchmark::State &state)
{
    // Built before the loop, so the time covers the view and its paint but not the making of test
    // data.
    const QList<ViewerTeamAuditEntry> shown = entries(int(state.range(0)));
    for (auto _ : state) {
        bench_support::StepClock clock;
        clock.start();
        Screen screen = showScreen(shown);
        paintOffscreen(*screen.window);
        g_stalls.note("first paint/" + std::to_string(state.range(0)), clock);
        if (state.range(0) == 1000)
            g_cardsAlive = screen.view->list()->builtCount();
        // Teardown stays off the clock. The deferred deletions are sent by hand, so widgets of one
        // round do not pile up into the next.
        state.PauseTiming();
        screen.window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}

void BM_TypeOneCharacter(benchmark::State &state)
{
    Screen screen = showScreen(entries(int(state.range(0))));
    paintOffscreen(*screen.window);
    auto *field = screen.view->findChild<QLineEdit *>(QStringLiteral("team-history-actor"));
    bool typed = false;
    for (auto _ : state) {
        bench_support::StepClock clock;
        clock.start();
        // "p" keeps every entry shown (all actors hold it); the next round takes it away again.
        if (typed)
            QTest::keyClick(field, Qt::Key_Backspace);
        else
            QTest::keyClick(field, Qt::Key_P);
        // Rounds alternate between typing and erasing, so the field never holds more than one
        // character.
        typed = !typed;
        // Sent inside the timed part: widgets released through deleteLater while filtering count
        // towards the keystroke's cost.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        paintOffscreen(*screen.window);
        g_stalls.note("one character/" + std::to_string(state.range(0)), clock);
    }
}

void BM_Export(benchmark::State &state)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Zgodovina.csv"));
    Screen screen = showScreen(entries(int(state.range(0))));
    // Answers with the fixed path at once, so no file dialog waits for a user. The body reads its
    // capture through the lambda object, which must therefore outlive any suspension added before
    // that read.
    screen.view->setSaveChooser([path](ViewerTeamSaveRequest) -> QCoro::Task<std::optional<QString>> {
        co_return path;
    });
    // Unlike the other steps, the export may return to the event loop before it ends, so its total
    // duration would not be its stall; the heartbeat supplies that figure instead.
    Heartbeat heartbeat;
    for (auto _ : state) {
        heartbeat.start();
        QCoro::Task<> running = screen.view->exportShown();
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (running.isReady())
                loop.quit();
        });
        // A zero interval checks the task on every pass of the loop, so little waiting is added
        // after it finishes. A task that is already done skips the loop.
        poll.start(0);
        if (!running.isReady())
            loop.exec();
        g_stalls.note("export/" + std::to_string(state.range(0)), heartbeat.stop());
        // Success is recognised by the exact message shown to the user, so rewording it in the
        // view means changing it here as well.
        if (screen.view->exportMessage() != QStringLiteral("Prikazani zapisi so izvoženi."))
            state.SkipWithError("the export failed");
    }
}

// The baseline for BM_Export: the same number of entries turned into CSV and written directly,
// without a view or a task.
void BM_CsvAndWrite(benchmark::State &state)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Zgodovina.csv"));
    const QList<ViewerTeamAuditEntry> shown = entries(int(state.range(0)));
    for (auto _ : state) {
        const QByteArray bytes = viewerTeamAuditCsv(shown).toUtf8();
        // A result that tests true means failure here.
        if (writeFileAtomically(path, bytes, AtomicFileAccess::byUmask))
            state.SkipWithError("the write failed");
    }
}

BENCHMARK(BM_FirstPaint)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypeOneCharacter)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);
// Only 1,000 is registered for this pair, as the export is compared with the plain write at that
// size and not with a smaller export.
BENCHMARK(BM_CsvAndWrite)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Export)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    viewerKeepFreedMemoryForReuse();
    // Must precede QApplication, which picks its platform plugin when constructed; a value already
    // set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (!registerBundledFonts())
        std::fprintf(stderr, "The bundled fonts did not all load.\n");
    benchmark::Initialize(&argc, argv);
    // The first window of the process loads fonts and styles: shown once before anything is measured.
    {
        Screen warm = showScreen(entries(10));
        paintOffscreen(*warm.window);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    bench_support::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // These names must match the registered function and its Arg, as in "BM_FirstPaint/1000";
    // renaming a benchmark means updating them.
    reporter.printRatio("BM_FirstPaint/1000", "BM_FirstPaint/10", 1.5);
    reporter.printRatio("BM_TypeOneCharacter/1000", "BM_TypeOneCharacter/10", 1.5);
    reporter.printRatio("BM_Export/1000", "BM_CsvAndWrite/1000", 1.5);
    g_stalls.print(18);
    std::printf("card widgets alive with 1000 entries: %d\n", g_cardsAlive);
    benchmark::Shutdown();
    // Background work is waited for while `app` still exists, before main returns and destroys it.
    waitForViewerWorkers();
    QThreadPool::globalInstance()->waitForDone();
    return bench_support::goalExitCode();
}
