// The team dialog at 1200 x 900 (widgets offscreen, the bundled fonts) over a team of 1,000 members,
// invitations, projects and grants against one of 10 of each in the same run: opening the administration
// page from the overview, one character typed into the member search, and opening a member page, each
// up to its layout and its paint through the window's backing store (goals: each at most 1.5x of its figure with 10). The team service answers at
// once from memory, so what is measured is the dialog. Prints the longest UI-thread stall of each
// (goal: none over 50 ms) and the card widgets alive with 1,000.
// The shared machine is noisy: run with --benchmark_repetitions=5 for the medians.

#include "bench/bench_widgets_main.h"
#include "bench/ratio_reporter.h"
#include "bench/ui_stall.h"
#include "contract/viewer_memory_policy.h"
#include "src/team_dialogs/viewer_team_card_list.h"
#include "src/team_dialogs/viewer_team_dialog.h"
#include "tests/team_dialogs/team_dialog_fake_service.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_theme.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

using bench_support::paintOffscreen;
using bench_support::settleWidgets;

const QString kBenchSelf = QStringLiteral("u-self");

// The dialog's clock: one fixed moment, read as cheaply as the real clock.
Timestamp benchNow()
{
    static const Timestamp now = Timestamp::fromDateTime(QDateTime(QDate(2030, 6, 1), QTime(12, 0), Qt::LocalTime));
    return now;
}

QString numbered(const char *prefix, int index)
{
    return QString::fromLatin1(prefix) + QStringLiteral("%1").arg(index, 4, 10, QLatin1Char('0'));
}

ViewerTeam benchTeam()
{
    ViewerTeam team;
    team.id = QStringLiteral("t-1");
    team.name = QStringLiteral("Ekipa Jug");
    team.role = ViewerTeamRole::owner;
    return team;
}

// `count` members (the user first; every seventh revoked), invitations, projects and grants.
ViewerTeamAdminSnapshot snapshotOf(int count)
{
    ViewerTeamAdminSnapshot snapshot;
    snapshot.team = benchTeam();
    const qint64 now = benchNow().microsecondsSinceEpoch();
    for (int index = 0; index < count; ++index) {
        ViewerTeamMember member;
        member.userId = index == 0 ? kBenchSelf : numbered("u-", index);
        member.email = numbered("clan", index) + QStringLiteral("@primer.si");
        member.role = index == 0 ? ViewerTeamRole::owner : (index % 5 == 0 ? ViewerTeamRole::admin : ViewerTeamRole::member);
        member.active = index % 7 != 3;
        member.joinedAt = Timestamp::fromMicrosecondsSinceEpoch(now - qint64(index) * 3'600'000'000);
        snapshot.members.append(member);

        ViewerTeamInvitation invitation;
        invitation.id = numbered("i-", index);
        invitation.teamId = snapshot.team.id;
        invitation.teamName = snapshot.team.name;
        invitation.email = numbered("vabljen", index) + QStringLiteral("@primer.si");
        invitation.status = index % 4 == 0 ? ViewerTeamInvitationStatus::accepted : ViewerTeamInvitationStatus::pending;
        invitation.expiresAt = Timestamp::fromMicrosecondsSinceEpoch(now + qint64(index % 9 - 2) * 86'400'000'000);
        invitation.createdAt = Timestamp::fromMicrosecondsSinceEpoch(now - qint64(index) * 60'000'000);
        snapshot.invitations.append(invitation);

        ViewerTeamProjectRef project;
        project.ownerId = index % 3 == 0 ? kBenchSelf : member.userId;
        project.projectId = numbered("p-", index);
        project.projectName = numbered("Projekt ", index);
        snapshot.projects.append(project);

        ViewerTeamGrant grant;
        grant.userId = numbered("u-", (index * 7) % count + 1);
        grant.ownerId = project.ownerId;
        grant.projectId = project.projectId;
        if (index % 2 == 0)
            grant.expiresAt = Timestamp::fromMicrosecondsSinceEpoch(now + qint64(index % 11 - 3) * 86'400'000'000);
        snapshot.grants.append(grant);
    }
    return snapshot;
}

struct Screen
{
    std::unique_ptr<FakeTeamDialogService> service;
    std::unique_ptr<QWidget> window;
    ViewerTeamDialog *dialog = nullptr;
};

// The dialog on its overview, listing the team whose snapshot holds `count` of each.
Screen showScreen(int count)
{
    Screen screen;
    screen.service = std::make_unique<FakeTeamDialogService>(kBenchSelf);
    screen.service->overviewAnswer.teams = { benchTeam() };
    screen.service->snapshotAnswer = snapshotOf(count);
    screen.window = std::make_unique<QWidget>();
    screen.window->resize(1200, 900);
    screen.window->show();
    screen.dialog = new ViewerTeamDialog(kBenchSelf, screen.service.get(), {}, {}, {}, screen.window.get(),
        [] { return benchNow(); });
    screen.dialog->open();
    settleWidgets();
    paintOffscreen(*screen.window);
    return screen;
}

void click(ViewerTeamDialog *dialog, const QString &key)
{
    auto *button = dialog->findChild<QPushButton *>(key);
    if (!button)
        std::fprintf(stderr, "no button %s\n", qPrintable(key));
    else
        button->click();
}

bench_support::UiStalls g_stalls;
int g_cardsAlive = 0;

int cardsAlive(ViewerTeamDialog *dialog)
{
    int cards = 0;
    for (ViewerTeamCardList *list : dialog->findChildren<ViewerTeamCardList *>())
        cards += list->builtCount();
    return cards;
}

void BM_OpenAdministration(benchmark::State &state)
{
    const int count = int(state.range(0));
    Screen screen = showScreen(count);
    for (auto _ : state) {
        bench_support::StepClock clock;
        clock.start();
        click(screen.dialog, QStringLiteral("team-open:t-1"));
        settleWidgets();
        g_stalls.note("open administration/" + std::to_string(count), clock);
        state.PauseTiming();
        if (screen.dialog->state().page() != ViewerTeamDialogPage::admin)
            state.SkipWithError("the administration page did not open");
        if (count == 1000)
            g_cardsAlive = std::max(g_cardsAlive, cardsAlive(screen.dialog));
        screen.dialog->state().back(); // the overview again
        settleWidgets();
        paintOffscreen(*screen.window);
        state.ResumeTiming();
    }
}

void BM_TypeOneCharacter(benchmark::State &state)
{
    const int count = int(state.range(0));
    Screen screen = showScreen(count);
    click(screen.dialog, QStringLiteral("team-open:t-1"));
    settleWidgets();
    paintOffscreen(*screen.window);
    auto *field = screen.dialog->findChild<QLineEdit *>(QStringLiteral("team-members-search"));
    field->setFocus();
    bool typed = false;
    for (auto _ : state) {
        bench_support::StepClock clock;
        clock.start();
        // "c" keeps every member shown (all e-mails hold it); the next round takes it away again.
        QTest::keyClick(field, typed ? Qt::Key_Backspace : Qt::Key_C);
        typed = !typed;
        settleWidgets();
        g_stalls.note("one character/" + std::to_string(count), clock);
    }
}

void BM_OpenMemberPage(benchmark::State &state)
{
    const int count = int(state.range(0));
    Screen screen = showScreen(count);
    click(screen.dialog, QStringLiteral("team-open:t-1"));
    settleWidgets();
    paintOffscreen(*screen.window);
    const QString key = QStringLiteral("team-member-open:") + numbered("u-", 1);
    for (auto _ : state) {
        bench_support::StepClock clock;
        clock.start();
        click(screen.dialog, key);
        settleWidgets();
        g_stalls.note("open member page/" + std::to_string(count), clock);
        state.PauseTiming();
        if (screen.dialog->state().page() != ViewerTeamDialogPage::member)
            state.SkipWithError("the member page did not open");
        screen.dialog->state().back(); // the administration page again, without a load
        settleWidgets();
        paintOffscreen(*screen.window);
        state.ResumeTiming();
    }
}

BENCHMARK(BM_OpenAdministration)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypeOneCharacter)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenMemberPage)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);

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
    // The first window of the process loads fonts and styles: shown once before anything is measured.
    {
        Screen warm = showScreen(10);
        click(warm.dialog, QStringLiteral("team-open:t-1"));
        settleWidgets();
        paintOffscreen(*warm.window);
    }
    settleWidgets();
    bench_support::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("BM_OpenAdministration/1000", "BM_OpenAdministration/10", 1.5);
    reporter.printRatio("BM_TypeOneCharacter/1000", "BM_TypeOneCharacter/10", 1.5);
    reporter.printRatio("BM_OpenMemberPage/1000", "BM_OpenMemberPage/10", 1.5);
    g_stalls.print(24);
    std::printf("card widgets alive with 1000 of each: %d\n", g_cardsAlive);
    benchmark::Shutdown();
    waitForViewerWorkers();
    QThreadPool::globalInstance()->waitForDone();
    return bench_support::goalExitCode();
}
