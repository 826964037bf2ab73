/*
 * Tests the panel of projects shared through teams, from loading previews to drawing cards. The
 * fixture keeps one set of parameters; build hands it to a new panel in a scroll area, and give
 * changes it and passes it on as a new list. Previews come from a fake gateway that holds each
 * request until the test answers, so a group of loads can be examined halfway. The retry rule runs
 * on a clock variable that the tests move by hand. Cards are found by object names carrying the
 * project's identity and exist only near the visible area.
 */
#include "contract/viewer_value_formatters.h"
#include "src/home/cloud_library_view.h"
#include "src/home/home_theme.h"
#include "src/home/viewer_library_widgets.h"
#include "src/home/viewer_shared_project_grid.h"
#include "src/home/viewer_shared_projects_panel.h"
#include "tests/home/home_test_support.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/screen_capture.h"
#include "theme/viewer_modal_dialog.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_theme.h"
#include "theme/viewer_plain_tool_tip.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QFuture>
#include <QLabel>
#include <QPainter>
#include <QPromise>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <qcorofuture.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace {

// Preview loads that wait until the test answers them; each answer is the held preview of that identity
// (none without one, a failure when told).
class FakePanelPreviews : public QObject, public ViewerTeamPreviewGateway
{
public:
    // One unanswered request. The promise cannot be copied, so a shared pointer lets the list
    // entry and the suspended load hold the same one.
    struct Pending
    {
        QString identity;
        std::shared_ptr<QPromise<std::optional<ViewerTeamProjectPreview>>> promise;
    };

    // The call is recorded and queued before the first suspension, so calls shows a request as
    // soon as the panel makes it. The project is taken by value because a reference could dangle
    // while the task waits.
    QCoro::Task<std::optional<ViewerTeamProjectPreview>> loadSharedProjectPreview(
        ViewerTeamSharedProject project) override
    {
        const QString identity = project.identity();
        calls.append(identity);
        auto promise = std::make_shared<QPromise<std::optional<ViewerTeamProjectPreview>>>();
        promise->start();
        pending.append({ identity, promise });
        QFuture<std::optional<ViewerTeamProjectPreview>> answer = promise->future();
        const std::optional<ViewerTeamProjectPreview> value = co_await answer;
        // The failure is looked up after the answer, so a failing load also waits its turn and
        // then throws into the panel's await.
        if (failing.contains(identity))
            throw std::runtime_error("no preview");
        co_return value;
    }

    // Answers every load waiting now.
    void answerAll()
    {
        // The list is emptied first, because finishing a promise can resume the panel, which then
        // asks for its next group at once. Those new requests land in the fresh list and wait for
        // the next call, so one call answers one group.
        const QList<Pending> now = std::exchange(pending, {});
        for (const Pending &load : now) {
            // An identity with no entry yields an empty optional, which means the project has no
            // preview.
            load.promise->addResult(answers.value(load.identity));
            load.promise->finish();
        }
    }

    // In the order they were asked for, answered ones included; nothing clears it, so tests count
    // from the start or use mid.
    QStringList calls;
    QList<Pending> pending;
    QHash<QString, std::optional<ViewerTeamProjectPreview>> answers;
    QSet<QString> failing;
};

QByteArray panelJpeg(const QColor &color)
{
    // A single flat colour keeps the pixel checks simple; JPEG alters values slightly, so the
    // tests compare with wide limits instead of the exact colour.
    QImage image(720, 405, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

// Index 4 gives p-4, b-4 and "Projekt 004", with the number padded to three digits. Every project
// made here gets the same checksum, so a test of a stale preview sets its own.
ViewerTeamSharedProject panelProject(
    const QString &team, int index, const QString &teamName = QStringLiteral("Ekipa Jug"))
{
    ViewerTeamSharedProject project;
    project.teamId = team;
    project.teamName = teamName;
    project.project.ownerId = QStringLiteral("u-own");
    project.project.projectId = QStringLiteral("p-%1").arg(index);
    project.project.projectName = QStringLiteral("Projekt %1").arg(index, 3, 10, QLatin1Char('0'));
    project.backup.id = QStringLiteral("b-%1").arg(index);
    project.backup.sha256 = QString(64, QLatin1Char('a'));
    project.backup.projectUpdatedAt = home_test::at("2025-03-05T13:07:00Z");
    return project;
}

// The identity and checksum match the project, since the panel drops a preview that differs in
// either. Without bytes it holds text no decoder can read, so the card keeps its placeholder.
ViewerTeamProjectPreview panelPreview(const ViewerTeamSharedProject &project, QByteArray bytes = {})
{
    ViewerTeamProjectPreview preview;
    preview.identity = project.identity();
    preview.sha256 = project.backup.sha256;
    preview.bytes = bytes.isEmpty() ? QByteArray("not a picture") : bytes;
    return preview;
}

// Members go in reverse order of declaration, so the window with the panel in it is destroyed
// before the parameters and the gateway the panel points to.
class SharedProjectsPanelTest : public ::testing::Test
{
protected:
    // Only the parameters and the scroll area are prepared; the panel waits for build so that a
    // test can change the parameters first.
    void SetUp() override
    {
        applyViewerOvrikTheme(*qApp, buildViewerOvrikTheme(PelvarBrightness::light));
        window = std::make_unique<QWidget>();
        window->resize(1100, 900);
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        scroll = new QScrollArea;
        // The panel takes the width of the view, so resizing the window changes the number of
        // cards in a row.
        scroll->setWidgetResizable(true);
        column->addWidget(scroll);
        ViewerTeam team;
        team.id = QStringLiteral("t1");
        team.name = QStringLiteral("Ekipa Jug");
        parameters.overview = ViewerTeamOverview();
        parameters.overview->teams = { team };
        for (int index = 0; index < 7; ++index)
            parameters.sharedProjects.append(panelProject(QStringLiteral("t1"), index));
        // A higher number tells the panel that the list is new; the same number means that only
        // other fields changed.
        parameters.sharedProjectsGeneration = 1;
        parameters.previewGateway = &previews;
        parameters.accountId = QStringLiteral("u-me");
        parameters.onOpen = [this](ViewerTeamSharedProject project) { opened.append(project.identity()); };
        parameters.onRefresh = [this] { ++refreshes; };
        parameters.onManage = [this] { ++manages; };
    }

    ViewerSharedProjectsPanel *build()
    {
        // The clock is read through the lambda at each call, so adding to now moves the panel's
        // time. The scroll area takes ownership of the panel in the next line.
        panel = new ViewerSharedProjectsPanel(parameters, [this] { return now; });
        scroll->setWidget(panel);
        window->show();
        home_test::settle();
        return panel;
    }
    // A new list from the home screen.
    void give(std::function<void(ViewerSharedProjectsPanelParameters &)> change = {})
    {
        // The number goes up before the change runs, and the parameters stay changed for later
        // calls in the same test.
        ++parameters.sharedProjectsGeneration;
        if (change)
            change(parameters);
        panel->setParameters(parameters);
        home_test::settle();
    }
    void answer()
    {
        // Settling lets the panel take in the answers and send the next group, which then stays
        // pending.
        previews.answerAll();
        home_test::settle();
    }
    // Null when no widget of that type has the name, which tests use to show that a part or card
    // is not built.
    template <typename T> T *find(const QString &name) const { return window->findChild<T *>(name); }
    // A missing label and an empty one both give an empty string.
    QString textOf(const QString &name) const
    {
        auto *label = find<QLabel>(name);
        return label ? label->text() : QString();
    }

    FakePanelPreviews previews;
    ViewerSharedProjectsPanelParameters parameters;
    std::unique_ptr<QWidget> window;
    QScrollArea *scroll = nullptr;
    ViewerSharedProjectsPanel *panel = nullptr;
    qint64 now = 1'000'000'000;
    QStringList opened;
    int refreshes = 0;
    int manages = 0;
};

// The delayed tooltip shows only if the pointer is still over the card when it is due: a card that
// moved away from a still pointer (as when the grid scrolls) shows none.
TEST(SharedProjectCardTooltip, ShowsOnlyWhileThePointerIsStillOverTheCard)
{
    for (const bool movedAway : { false, true }) {
        SCOPED_TRACE(movedAway ? "moved away" : "stays");
        QWidget window;
        window.resize(700, 400);
        auto *card = new ViewerSharedProjectCard({}, {}, &window);
        ViewerSharedProjectCardData data;
        data.project.teamId = QStringLiteral("t-1");
        data.project.project.ownerId = QStringLiteral("u-o");
        data.project.project.projectId = QStringLiteral("p-1");
        data.project.project.projectName = QStringLiteral("Most");
        data.enabled = true;
        card->bind(data);
        card->setGeometry(10, 10, 260, 300);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QToolTip::hideText();
        // The pointer starts in the far corner, outside the card, so the next move really enters
        // it.
        QTest::mouseMove(&window, QPoint(700 - 5, 400 - 5));
        QTest::mouseMove(card, card->rect().center());
        ASSERT_TRUE(waitUntil([&] { return card->underMouse(); }));
        auto *due = card->findChild<QTimer *>(QStringLiteral("shared-card-tooltip-timer"));
        ASSERT_TRUE(due);
        // The pointer rests at x = 140, the card's middle. Moving the card to x = 400 leaves it
        // behind without the mouse itself moving.
        if (movedAway)
            card->move(400, 10);
        // The tooltip is due after its delay: once it is no longer pending, the outcome has settled.
        ASSERT_TRUE(waitUntil([&] { return !due->isActive(); }));
        EXPECT_EQ(QToolTip::isVisible(), !movedAway);
        QToolTip::hideText();
    }
}

TEST_F(SharedProjectsPanelTest, SevenProjectsLoadThreeThreeAndOneAndASecondRefreshWithinThirtySecondsLoadsNone)
{
    for (int index = 0; index < 7; ++index)
        previews.answers.insert(
            parameters.sharedProjects[index].identity(), panelPreview(parameters.sharedProjects[index]));
    build();
    // Loads go out in threes, and the next group is asked for once the last has been answered,
    // hence 3, 6 and 7.
    EXPECT_EQ(previews.calls.size(), 3);
    answer();
    EXPECT_EQ(previews.calls.size(), 6);
    answer();
    EXPECT_EQ(previews.calls.size(), 7);
    answer();
    EXPECT_EQ(previews.calls.size(), 7);
    EXPECT_EQ(panel->previews().size(), 7);

    // One microsecond short of the limit, a new list must load nothing and keep all seven
    // previews.
    now += ViewerSharedProjectsPanel::kRetryAfterMicroseconds - 1;
    give();
    EXPECT_EQ(previews.calls.size(), 7);
    EXPECT_EQ(panel->previews().size(), 7);
    // A change that is not the list loads nothing either.
    now += 1;
    parameters.loading = true;
    // The limit has now passed, but the generation is unchanged, so the panel must not take this
    // for a new list.
    panel->setParameters(parameters);
    EXPECT_EQ(previews.calls.size(), 7);
    parameters.loading = false;
    // Thirty seconds after the attempts: all again.
    give();
    EXPECT_EQ(previews.calls.size(), 10);
}

TEST_F(SharedProjectsPanelTest, TheRefreshButtonLoadsAllSevenAgainOnceTheListIsReloaded)
{
    build();
    // No preview is held here, so every answer is none; the attempts count all the same.
    answer();
    answer();
    answer();
    ASSERT_EQ(previews.calls.size(), 7);
    find<QToolButton>(QStringLiteral("home-team-refresh"))->click();
    EXPECT_EQ(refreshes, 1);
    // The clock has not moved, so without the button the retry limit would hold these loads back.
    // The click lifts it for the list that follows.
    give();
    answer();
    answer();
    answer();
    EXPECT_EQ(previews.calls.size(), 14);
}

TEST_F(SharedProjectsPanelTest, ANewRevisionOrArchiveSetReloadsItsPreviewAtOnce)
{
    for (int index = 0; index < 7; ++index)
        previews.answers.insert(
            parameters.sharedProjects[index].identity(), panelPreview(parameters.sharedProjects[index]));
    build();
    answer();
    answer();
    answer();
    const QString first = parameters.sharedProjects[0].identity();
    const QString second = parameters.sharedProjects[1].identity();
    // One second later, far inside the retry limit, so only a changed context can explain a new
    // load.
    now += 1'000'000;
    // Backup id and archived photos are both part of previewContext, so either change makes the
    // held preview outdated.
    give([](ViewerSharedProjectsPanelParameters &p) {
        p.sharedProjects[0].backup.id = QStringLiteral("b-new");
        p.sharedProjects[1].archivedPhotoIds.insert(QStringLiteral("photo-1"));
    });
    // Outdated previews are dropped as soon as the new list arrives, before their replacements
    // have been answered.
    EXPECT_FALSE(panel->previews().contains(first));
    EXPECT_FALSE(panel->previews().contains(second));
    EXPECT_TRUE(panel->previews().contains(parameters.sharedProjects[2].identity()));
    EXPECT_EQ(previews.calls.mid(7), (QStringList { first, second }));
    answer();
    EXPECT_TRUE(panel->previews().contains(first));
}

TEST_F(SharedProjectsPanelTest, APreviewOfAnotherIdentityOrRevisionOrAFailureCountsAsNone)
{
    const ViewerTeamSharedProject a = parameters.sharedProjects[0];
    const ViewerTeamSharedProject b = parameters.sharedProjects[1];
    const ViewerTeamSharedProject c = parameters.sharedProjects[2];
    ViewerTeamProjectPreview other = panelPreview(a);
    other.identity = b.identity();
    ViewerTeamProjectPreview stale = panelPreview(b);
    stale.sha256 = QString(64, QLatin1Char('b'));
    previews.answers.insert(a.identity(), other);
    previews.answers.insert(b.identity(), stale);
    previews.answers.insert(c.identity(), panelPreview(c));
    // The preview held for this one is valid, so its absence can only come from the exception.
    previews.failing.insert(c.identity());
    parameters.sharedProjects = { a, b, c };
    build();
    answer();
    EXPECT_TRUE(panel->previews().isEmpty());
    // The attempts are recorded: no load again within thirty seconds.
    EXPECT_TRUE(panel->hasAttempt(a.identity()));
    EXPECT_TRUE(panel->hasAttempt(c.identity()));
    give();
    EXPECT_EQ(previews.calls.size(), 3);
}

TEST_F(SharedProjectsPanelTest, ClosingTheSectionDuringTheSecondGroupStoresNoneOfIt)
{
    for (int index = 0; index < 7; ++index)
        previews.answers.insert(
            parameters.sharedProjects[index].identity(), panelPreview(parameters.sharedProjects[index]));
    build();
    answer();
    ASSERT_EQ(previews.calls.size(), 6);
    parameters.expanded = false;
    // The generation stays the same: closing alone must make the panel drop the group that is
    // under way.
    panel->setParameters(parameters);
    answer();
    EXPECT_EQ(previews.calls.size(), 6);
    EXPECT_EQ(panel->previews().size(), 3);
    // No attempt is kept for the dropped group, so the retry limit does not delay these projects
    // when the section opens again.
    EXPECT_FALSE(panel->hasAttempt(parameters.sharedProjects[3].identity()));
    EXPECT_EQ(find<QWidget>(QStringLiteral("home-section-teams-body")), nullptr);
    // Opening again loads what is missing.
    parameters.expanded = true;
    panel->setParameters(parameters);
    EXPECT_EQ(previews.calls.mid(6),
        (QStringList { parameters.sharedProjects[3].identity(), parameters.sharedProjects[4].identity(),
            parameters.sharedProjects[5].identity() }));
}

TEST_F(SharedProjectsPanelTest, AnErrorDropsEveryPreviewAndStandsInThePanel)
{
    for (int index = 0; index < 7; ++index)
        previews.answers.insert(
            parameters.sharedProjects[index].identity(), panelPreview(parameters.sharedProjects[index]));
    build();
    answer();
    ASSERT_EQ(panel->previews().size(), 3);
    const QString error = QStringLiteral("Ekipe trenutno ni mogoče osvežiti. Preveri povezavo in poskusi znova.");
    // The error arrives with three previews stored and three loads waiting; the old previews go
    // and the late answers are ignored, so six calls remain the total.
    give([&](ViewerSharedProjectsPanelParameters &p) { p.error = error; });
    answer();
    EXPECT_TRUE(panel->previews().isEmpty());
    EXPECT_EQ(textOf(QStringLiteral("home-team-error")), error);
    EXPECT_EQ(find<QLabel>(QStringLiteral("home-team-empty")), nullptr);
    EXPECT_EQ(previews.calls.size(), 6);
}

TEST_F(SharedProjectsPanelTest, TheEmptyStateTexts)
{
    struct Case
    {
        bool overview;
        bool inTeam;
        std::optional<QString> focus;
        QString text;
    };
    // An unknown overview says nothing at all; with one, the text depends on team membership and
    // then on whether a single team is picked.
    const QList<Case> cases = {
        { false, false, std::nullopt, QString() },
        { true, false, std::nullopt, QStringLiteral("Še nisi član ekipe. Sprejmi povabilo ali ustvari svojo ekipo.") },
        { true, true, std::nullopt, QStringLiteral("Trenutno nimaš dodeljenih skupnih projektov.") },
        { true, true, QStringLiteral("t1"), QStringLiteral("V tej ekipi trenutno nimaš dodeljenih projektov.") },
    };
    build();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        give([&](ViewerSharedProjectsPanelParameters &p) {
            p.sharedProjects.clear();
            p.focusedTeamId = c.focus;
            p.overview.reset();
            if (c.overview) {
                p.overview = ViewerTeamOverview();
                if (c.inTeam) {
                    ViewerTeam team;
                    team.id = QStringLiteral("t1");
                    team.name = QStringLiteral("Sever");
                    p.overview->teams = { team };
                }
            }
        });
        EXPECT_EQ(textOf(QStringLiteral("home-team-empty")), c.text);
        if (c.focus) {
            EXPECT_EQ(textOf(QStringLiteral("home-team-focus")), QStringLiteral("Izbrana ekipa: Sever"));
        }
    }
}

TEST_F(SharedProjectsPanelTest, TwoPendingInvitationsShowOnTheManageAndInvitationButtons)
{
    build();
    EXPECT_EQ(find<QPushButton>(QStringLiteral("home-team-manage"))->text(), QStringLiteral("Ekipa in dostopi"));
    EXPECT_EQ(find<QPushButton>(QStringLiteral("home-team-invitations")), nullptr);
    give([](ViewerSharedProjectsPanelParameters &p) {
        ViewerTeamInvitation pending;
        pending.status = ViewerTeamInvitationStatus::pending;
        // Expiry follows the real time and not the fixture's clock, which read as a date lies in
        // 1970, so that even the year 2020 would be ahead. The date is therefore set one day,
        // 86,400,000,000 microseconds, after the present.
        pending.expiresAt
            = Timestamp::fromMicrosecondsSinceEpoch(Timestamp::now().microsecondsSinceEpoch() + 86'400'000'000);
        ViewerTeamInvitation late = pending;
        late.expiresAt = home_test::at("2020-01-01T00:00:00Z");
        // Three are pending by status, but the late one has expired, so both buttons say 2.
        p.overview->invitations = { pending, pending, late };
    });
    EXPECT_EQ(
        find<QPushButton>(QStringLiteral("home-team-manage"))->text(), QStringLiteral("Ekipa in dostopi · 2 povabili"));
    auto *invitations = find<QPushButton>(QStringLiteral("home-team-invitations"));
    ASSERT_NE(invitations, nullptr);
    EXPECT_EQ(invitations->text(), QStringLiteral("Povabila za tvojo ekipo: 2 · Preglej"));
    invitations->click();
    EXPECT_EQ(manages, 1);
}

TEST_F(SharedProjectsPanelTest, TheNotificationLineNamesOnlyWhatIsUnread)
{
    const ViewerTeamSharedProject &a = parameters.sharedProjects[0];
    const ViewerTeamSharedProject &b = parameters.sharedProjects[1];
    // The key joins owner and project without the team, unlike the identity used in the object
    // names.
    const QString aKey = a.project.ownerId + QLatin1Char('/') + a.project.projectId;
    const QString bKey = b.project.ownerId + QLatin1Char('/') + b.project.projectId;
    parameters.notifications = ViewerTeamProjectNotifications({}, { aKey, bKey });
    build();
    EXPECT_EQ(textOf(QStringLiteral("home-team-notifications-text")), QStringLiteral("Nove različice: 2"));
    EXPECT_EQ(textOf(QStringLiteral("shared-project-unread-") + a.identity()), QStringLiteral("Nova različica"));
    give([&](ViewerSharedProjectsPanelParameters &p) {
        // The first list holds newly assigned projects and the second new versions; a part with no
        // entries is left out of the line.
        p.notifications = ViewerTeamProjectNotifications({ aKey }, { bKey });
    });
    EXPECT_EQ(
        textOf(QStringLiteral("home-team-notifications-text")), QStringLiteral("Novi projekti: 1 · Nove različice: 1"));
    EXPECT_EQ(textOf(QStringLiteral("shared-project-unread-") + a.identity()), QStringLiteral("Novo dodeljeno"));
    give([&](ViewerSharedProjectsPanelParameters &p) { p.notifications = {}; });
    EXPECT_EQ(find<QWidget>(QStringLiteral("home-team-notifications")), nullptr);
}

TEST_F(SharedProjectsPanelTest, WidthsGiveThreeTwoAndOneCardsPerRow)
{
    // The columns are parted by 16 pixels: at 980 three cards share 980 - 32 = 948, 316 each, and
    // at 979 two share 963, 481.5 each.
    EXPECT_EQ(cloudActiveGridColumns(980).count, 3);
    EXPECT_DOUBLE_EQ(cloudActiveGridColumns(980).cardWidth, (980 - 32) / 3.0);
    EXPECT_EQ(cloudActiveGridColumns(979).count, 2);
    EXPECT_DOUBLE_EQ(cloudActiveGridColumns(979).cardWidth, (979 - 16) / 2.0);
    EXPECT_EQ(cloudActiveGridColumns(639).count, 1);
    build();
    auto *grid = find<QWidget>(QStringLiteral("home-team-projects-t1"));
    ASSERT_NE(grid, nullptr);
    // What the window has beyond the grid stays constant, so adding it to a wanted grid width
    // gives the window width; the assertion in the loop confirms that.
    const int margin = window->width() - grid->width();
    for (const auto &[width, perRow] : { std::pair { 980, 3 }, std::pair { 979, 2 }, std::pair { 639, 1 } }) {
        SCOPED_TRACE(width);
        window->resize(width + margin, 900);
        home_test::settle();
        ASSERT_EQ(grid->width(), width);
        QSet<int> lefts;
        for (ViewerLibraryProjectCard *card :
            grid->findChildren<ViewerLibraryProjectCard *>(Qt::FindDirectChildrenOnly))
            lefts.insert(card->x());
        EXPECT_EQ(lefts.size(), perRow);
    }
}

TEST_F(SharedProjectsPanelTest, WhileAProjectOpensEveryCardIsDisabledAndOnlyItsCardIsVeiled)
{
    build();
    const QString first = parameters.sharedProjects[0].identity();
    auto *card = find<ViewerLibraryProjectCard>(QStringLiteral("shared-project-") + first);
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->enabled());
    // The click reports the project through onOpen; the opening state then comes from outside with
    // openingKey.
    QTest::mouseClick(card, Qt::LeftButton);
    EXPECT_EQ(opened, QStringList { first });
    give([&](ViewerSharedProjectsPanelParameters &p) { p.openingKey = first; });
    for (const ViewerTeamSharedProject &project : parameters.sharedProjects) {
        // Cards outside the view are not built and are passed over.
        auto *shown = find<ViewerLibraryProjectCard>(QStringLiteral("shared-project-") + project.identity());
        if (!shown)
            continue;
        EXPECT_FALSE(shown->enabled());
        EXPECT_FALSE(find<QPushButton>(QStringLiteral("shared-project-access-") + project.identity())->isEnabled());
        const bool veiled = shown->findChild<QWidget *>(QStringLiteral("shared-project-veil-indicator")) != nullptr;
        EXPECT_EQ(veiled, project.identity() == first);
    }
    // Loading has the same effect on the cards without naming a project, and it also blocks the
    // refresh button.
    give([&](ViewerSharedProjectsPanelParameters &p) {
        p.openingKey.reset();
        p.loading = true;
    });
    EXPECT_FALSE(find<ViewerLibraryProjectCard>(QStringLiteral("shared-project-") + first)->enabled());
    EXPECT_FALSE(find<QToolButton>(QStringLiteral("home-team-refresh"))->isEnabled());
}

TEST_F(SharedProjectsPanelTest, TheAccessSheetShowsTheEndOrUntilRevoked)
{
    // The end is given in local time and shown in local time, so the expected text holds in any
    // time zone; seconds are cut off, not rounded up.
    parameters.sharedProjects[1].accessExpiresAt
        = Timestamp::fromDateTime(QDateTime(QDate(2026, 3, 5), QTime(23, 59, 59, 999)));
    build();
    struct Case
    {
        int index;
        QString validity;
    };
    for (const Case &c : { Case { 0, QStringLiteral("Do preklica s strani skrbnika") },
             Case { 1, QStringLiteral("Do 05.03.2026 23:59") } }) {
        const QString identity = parameters.sharedProjects[c.index].identity();
        find<QPushButton>(QStringLiteral("shared-project-access-") + identity)->click();
        home_test::settle();
        auto *sheet = find<ViewerModalDialog>(QStringLiteral("shared-project-access-dialog-") + identity);
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->findChild<QLabel *>(QStringLiteral("shared-project-access-validity"))->text(), c.validity);
        EXPECT_EQ(sheet->findChild<QLabel *>(QStringLiteral("shared-project-access-team"))->text(),
            QStringLiteral("Ekipa Jug"));
        EXPECT_EQ(sheet->findChild<QLabel *>(QStringLiteral("shared-project-access-published"))->text(),
            formatDate(parameters.sharedProjects[c.index].backup.projectUpdatedAt));
        if (c.index == 1)
            captureScreenIfAsked(QStringLiteral("shared-projects-access-sheet.png"));
        sheet->findChild<QPushButton *>(QStringLiteral("shared-project-access-done"))->click();
        home_test::settle();
        // Closing must remove the dialog altogether, since a hidden one would still be found by
        // its name.
        EXPECT_EQ(find<ViewerModalDialog>(QStringLiteral("shared-project-access-dialog-") + identity), nullptr);
    }
}

// The origin badge is a pill with the shared-folder icon; its words are the tooltip.
TEST_F(SharedProjectsPanelTest, TheOriginBadgeDrawsTheSharedFolderIconAndCarriesItsTooltip)
{
    build();
    const QString identity = parameters.sharedProjects[0].identity();
    auto *origin = find<ViewerLibraryProjectOrigin>(QStringLiteral("shared-project-origin-") + identity);
    ASSERT_NE(origin, nullptr);
    EXPECT_TRUE(origin->isVisible());
    EXPECT_EQ(origin->toolTip(), QStringLiteral("Deljeno z mano"));
    const QImage drawn = origin->grab().toImage();
    const QColor primary = HomeTheme::current().primary;
    // A pixel counts when its three channel differences add up to less than 60: 20 + 20 + 10 is
    // counted, 20 + 20 + 20 is not. This allows for softened edges of the icon.
    int inked = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) {
            const QColor pixel = drawn.pixelColor(x, y);
            inked += std::abs(pixel.red() - primary.red()) + std::abs(pixel.green() - primary.green())
                    + std::abs(pixel.blue() - primary.blue())
                < 60;
        }
    EXPECT_GT(inked, 20) << "the icon is drawn in the primary colour";
}

TEST_F(SharedProjectsPanelTest, APreviewIsDecodedOnAWorkerAndShownWithItsCount)
{
    const ViewerTeamSharedProject &first = parameters.sharedProjects[0];
    ViewerTeamProjectPreview preview = panelPreview(first, panelJpeg(QColor(200, 30, 30)));
    preview.captureCount = 12;
    previews.answers.insert(first.identity(), preview);
    // This preview is accepted by the panel, but its bytes cannot be decoded, so a held preview
    // alone does not replace the placeholder.
    previews.answers.insert(parameters.sharedProjects[1].identity(), panelPreview(parameters.sharedProjects[1]));
    parameters.notifications
        = ViewerTeamProjectNotifications({ first.project.ownerId + QLatin1Char('/') + first.project.projectId }, {});
    build();
    answer();
    // The decoding runs on another thread, so its result may come after answer has settled.
    ASSERT_TRUE(waitUntil(
        [&] { return find<QWidget>(QStringLiteral("shared-project-preview-") + first.identity()) != nullptr; }));
    home_test::settle();
    QWidget *area = find<QWidget>(QStringLiteral("shared-project-preview-") + first.identity());
    const QImage drawn = area->grab().toImage();
    const QColor middle = drawn.pixelColor(drawn.width() / 2, drawn.height() / 2);
    EXPECT_GT(middle.red(), 150);
    EXPECT_LT(middle.green(), 80);
    EXPECT_EQ(textOf(QStringLiteral("shared-project-count-") + first.identity()), QStringLiteral("12"));
    EXPECT_EQ(textOf(QStringLiteral("shared-project-unread-") + first.identity()), QStringLiteral("Novo dodeljeno"));
    // Bytes that are no picture keep the icon.
    EXPECT_NE(find<QWidget>(QStringLiteral("shared-project-placeholder-") + parameters.sharedProjects[1].identity()),
        nullptr);
    captureScreenIfAsked(QStringLiteral("shared-projects-panel.png"));
}

TEST_F(SharedProjectsPanelTest, ADecodeThatHasFinishedWhenItIsAwaitedStillShowsItsPreview)
{
    // The worker may finish before the card asking for the picture is listed as built.
    const ViewerTeamSharedProject &first = parameters.sharedProjects[0];
    previews.answers.insert(first.identity(), panelPreview(first, panelJpeg(QColor(30, 30, 200))));
    build();
    int decodes = 0;
    // The future returned is already finished, so waiting for it does not suspend and the result
    // is there while the card is still being built. Replacing the decoder after build is early
    // enough, because no preview has been answered yet.
    panel->setPreviewDecoder([&decodes](QByteArray bytes) {
        ++decodes;
        ViewerImageDecodeOptions options;
        options.width = ViewerSharedProjectsPanel::kPreviewDecodeWidth;
        return QtFuture::makeReadyFuture(decodeViewerImage(bytes, options));
    });
    answer();
    // One decode is enough; a result lost on the way would show as a second call or a remaining
    // placeholder.
    EXPECT_EQ(decodes, 1);
    QWidget *area = find<QWidget>(QStringLiteral("shared-project-preview-") + first.identity());
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(find<QWidget>(QStringLiteral("shared-project-placeholder-") + first.identity()), nullptr);
    const QImage drawn = area->grab().toImage();
    const QColor middle = drawn.pixelColor(drawn.width() / 2, drawn.height() / 2);
    EXPECT_GT(middle.blue(), 150);
    EXPECT_LT(middle.red(), 80);
}

TEST_F(SharedProjectsPanelTest, CardsAreBuiltOnlyNearTheView)
{
    parameters.sharedProjects.clear();
    // Four teams get 250 projects each, so the panel has to choose within several grids.
    for (int index = 0; index < 1000; ++index)
        parameters.sharedProjects.append(
            panelProject(QStringLiteral("t%1").arg(index % 4), index, QStringLiteral("Ekipa %1").arg(index % 4)));
    build();
    EXPECT_GT(panel->builtCardCount(), 0);
    EXPECT_LT(panel->builtCardCount(), 30);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    home_test::settle();
    EXPECT_GT(panel->builtCardCount(), 0);
    EXPECT_LT(panel->builtCardCount(), 30);
}

// A team's grid that the layout moves into the view (its own position in its parent unchanged, the
// sections above it laid out) builds its cards for the first paint.
TEST_F(SharedProjectsPanelTest, EveryTeamInTheFirstViewHasItsCardsBuilt)
{
    parameters.sharedProjects.clear();
    // Teams 0 and 1 get three projects each and teams 2 and 3 get two, so the first two grids each
    // fill a row of three.
    for (int index = 0; index < 10; ++index)
        parameters.sharedProjects.append(
            panelProject(QStringLiteral("t%1").arg(index % 4), index, QStringLiteral("Ekipa %1").arg(index % 4)));
    build();
    int inView = 0;
    for (const ViewerTeamSharedProject &project : std::as_const(parameters.sharedProjects)) {
        SCOPED_TRACE(project.identity().toStdString());
        const QString name = QStringLiteral("shared-project-") + project.identity();
        auto *card = find<ViewerSharedProjectCard>(name);
        if (!card)
            continue;
        ++inView;
        EXPECT_TRUE(card->isVisibleTo(window.get()));
    }
    // Two teams' rows (three cards each) fit the first view of 900 pixels.
    EXPECT_GE(inView, 6);
}

TEST_F(SharedProjectsPanelTest, TheContextNamesRevisionEndAndSortedArchivedPhotos)
{
    ViewerTeamSharedProject project = panelProject(QStringLiteral("t1"), 4);
    // A set has no fixed order, so the ids are sorted to give the same context each time. The
    // order goes by character code: B is 66 and comes before a, 97, and b, 98.
    project.archivedPhotoIds = { QStringLiteral("b"), QStringLiteral("B"), QStringLiteral("a") };
    // The parts are the identity, backup id, checksum, end of access and archived photos; a
    // missing end is written as null.
    EXPECT_EQ(ViewerSharedProjectsPanel::previewContext(project),
        QStringLiteral("t1/u-own/p-4:b-4:") + project.backup.sha256 + QStringLiteral(":null:B,a,b"));
    // The end keeps all six decimals, so a change of one microsecond already gives a different
    // context.
    project.accessExpiresAt = home_test::at("2026-03-05T22:59:59.999999Z");
    EXPECT_TRUE(
        ViewerSharedProjectsPanel::previewContext(project).contains(QStringLiteral(":2026-03-05T22:59:59.999999Z:")));
}

} // namespace

// Scrolling through a thousand projects binds the cards whose rows left the view to the projects coming
// into it: each card then shows its new project alone, and the cards alive stay few.
TEST_F(SharedProjectsPanelTest, ARecycledCardShowsOnlyItsNewProjectWhileTheCardsAliveStayFew)
{
    parameters.sharedProjects.clear();
    QStringList unread;
    QHash<QString, int> indexOf;
    for (int index = 0; index < 1000; ++index) {
        ViewerTeamSharedProject project = panelProject(QStringLiteral("t1"), index);
        // Each project is one minute, 60,000,000 microseconds, later than the one before, so index
        // 90 is dated 14:37 UTC. A tooltip or sheet left from another project then shows a wrong
        // date.
        project.backup.projectUpdatedAt = Timestamp::fromMicrosecondsSinceEpoch(
            home_test::at("2025-03-05T13:07:00Z").microsecondsSinceEpoch() + qint64(index) * 60'000'000);
        parameters.sharedProjects.append(project);
        indexOf.insert(project.identity(), index);
        // Even indexes have a preview and every fifth is unread, so all four mixtures occur: 10
        // has both, 2 a preview only, 5 a badge only and 1 neither.
        if (index % 2 == 0) {
            ViewerTeamProjectPreview preview = panelPreview(project, QByteArray("red"));
            preview.captureCount = 5;
            previews.answers.insert(project.identity(), preview);
        }
        if (index % 5 == 0)
            unread.append(project.project.ownerId + QLatin1Char('/') + project.project.projectId);
    }
    parameters.notifications = ViewerTeamProjectNotifications(unread, {});
    build();
    // Pictures come at once: red for the previews held, none for the others.
    panel->setPreviewDecoder([](QByteArray bytes) {
        QImage picture(72, 40, QImage::Format_RGB32);
        picture.fill(bytes == "red" ? QColor(220, 20, 20) : QColor(20, 20, 220));
        return QtFuture::makeReadyFuture(ViewerDecodedImage::loaded(picture));
    });
    // Each round answers a group of three and brings the next, 334 rounds for 1000 projects; the
    // loop ends when the panel asks for no more.
    while (!previews.pending.isEmpty())
        answer();
    ASSERT_EQ(panel->previews().size(), 500);

    const QString veil = QStringLiteral("shared-project-veil-indicator");
    // Remembers which project each card last showed. A QPointer turns null when its card is
    // deleted, so a new card at the same address is not taken for the old one.
    QList<std::pair<QPointer<ViewerSharedProjectCard>, QString>> seen;
    int recycled = 0;
    int mostAlive = 0;
    bool actedOnARecycledCard = false;
    QScrollBar *bar = scroll->verticalScrollBar();
    for (int step = 0;; ++step) {
        SCOPED_TRACE(step);
        // The search also finds cards that are hidden at the moment, so mostAlive covers more than
        // the visible ones.
        const QList<ViewerSharedProjectCard *> alive = window->findChildren<ViewerSharedProjectCard *>();
        mostAlive = std::max(mostAlive, int(alive.size()));
        for (ViewerSharedProjectCard *card : alive) {
            if (!card->isVisibleTo(window.get()))
                continue;
            const QString identity = card->identity();
            ASSERT_TRUE(indexOf.contains(identity));
            const int index = indexOf.value(identity);
            const ViewerTeamSharedProject &project = parameters.sharedProjects[index];
            bool again = false;
            for (auto &[pointer, shown] : seen) {
                if (pointer == card && shown != identity) {
                    again = true;
                    shown = identity;
                }
            }
            if (again)
                ++recycled;
            else if (std::none_of(seen.cbegin(), seen.cend(), [&](const auto &entry) { return entry.first == card; }))
                seen.append({ QPointer<ViewerSharedProjectCard>(card), identity });

            EXPECT_EQ(card->objectName(), QStringLiteral("shared-project-") + identity);
            EXPECT_EQ(card->title(), project.project.projectName);
            const bool isUnread = index % 5 == 0;
            QString tip = project.project.projectName + QStringLiteral(" · Samo ogled\nObjavljena različica: ")
                + formatDate(project.backup.projectUpdatedAt);
            if (isUnread)
                tip += QStringLiteral("\nNovo dodeljeno");
            EXPECT_EQ(card->toolTip(), viewerPlainToolTip(tip));
            // Every named part names this project, and only the parts this project has are shown.
            for (QObject *part : card->findChildren<QObject *>()) {
                const QString name = part->objectName();
                // The veil indicator is left out because its name carries no identity.
                if (name.startsWith(QStringLiteral("shared-project-")) && name != veil) {
                    EXPECT_TRUE(name.endsWith(QLatin1Char('-') + identity)) << name.toStdString();
                }
            }
            auto *access = card->findChild<QPushButton *>(QStringLiteral("shared-project-access-") + identity);
            ASSERT_NE(access, nullptr);
            EXPECT_TRUE(access->isEnabled());
            auto *unreadBadge = card->findChild<QLabel *>(QStringLiteral("shared-project-unread-") + identity);
            // A badge may stay in the card hidden, so a part must be both present and visible to
            // count as shown.
            EXPECT_EQ(unreadBadge && unreadBadge->isVisibleTo(card), isUnread);
            if (isUnread && unreadBadge) {
                EXPECT_EQ(unreadBadge->text(), QStringLiteral("Novo dodeljeno"));
            }
            auto *count = card->findChild<QLabel *>(QStringLiteral("shared-project-count-") + identity);
            EXPECT_EQ(count && count->isVisibleTo(card), index % 2 == 0);
            if (index % 2 == 0 && count) {
                EXPECT_EQ(count->text(), QStringLiteral("5"));
            }
            int shownBadges = 0;
            for (QLabel *badge : card->findChildren<QLabel *>())
                shownBadges
                    += badge->isVisibleTo(card) && badge->objectName().startsWith(QStringLiteral("shared-project-"));
            EXPECT_EQ(shownBadges, int(isUnread) + int(index % 2 == 0));
            const QString areaName = (index % 2 == 0 ? QStringLiteral("shared-project-preview-")
                                                     : QStringLiteral("shared-project-placeholder-"))
                + identity;
            QWidget *area = card->findChild<QWidget *>(areaName);
            ASSERT_NE(area, nullptr) << areaName.toStdString();
            if (again) {
                // The picture drawn is the new project's (red) or the icon on the plain area.
                const QImage drawn = area->grab().toImage();
                const QColor middle = drawn.pixelColor(drawn.width() / 4, drawn.height() / 2);
                EXPECT_EQ(middle.red() > 150 && middle.green() < 80, index % 2 == 0);
                // One recycled card is enough to prove that its button and its tap act on the new
                // project; doing it once also keeps opened at a single entry.
                if (!actedOnARecycledCard) {
                    actedOnARecycledCard = true;
                    access->click();
                    home_test::settle();
                    auto *sheet = find<ViewerModalDialog>(QStringLiteral("shared-project-access-dialog-") + identity);
                    ASSERT_NE(sheet, nullptr);
                    EXPECT_EQ(sheet->findChild<QLabel *>(QStringLiteral("shared-project-access-published"))->text(),
                        formatDate(project.backup.projectUpdatedAt));
                    sheet->findChild<QPushButton *>(QStringLiteral("shared-project-access-done"))->click();
                    home_test::settle();
                    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(card->width() / 2, 20));
                    EXPECT_EQ(opened, QStringList { identity });
                }
            }
        }
        EXPECT_LT(panel->builtCardCount(), 30);
        if (bar->value() >= bar->maximum())
            break;
        // The step is one full view, so rows leave and enter at every turn; setValue stops at the
        // maximum, which ends the loop.
        bar->setValue(bar->value() + scroll->viewport()->height());
        home_test::settle();
    }
    // With fewer than 30 cards for 1000 projects, most projects must be shown by cards bound
    // again.
    EXPECT_GT(recycled, 100);
    EXPECT_TRUE(actedOnARecycledCard);
    EXPECT_LT(mostAlive, 30);
}
