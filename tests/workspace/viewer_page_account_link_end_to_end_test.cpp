// An account's projects and results leave with it, a lost link takes nothing off the screen, and an
// archive or a restore moves nothing under a resting pointer: the real page over the real cloud
// service against the loopback back end and its demo account.

#include "devcloud/dev_cloud_server.h"
#include "src/editor/zorvel_viewer_canvas.h"
#include "src/home/cloud_project_card.h"
#include "src/home/viewer_shared_project_grid.h"
#include "src/workspace/viewer_discard_changes_dialog.h"
#include "src/workspace/viewer_page.h"
#include "tests/support/screenshot_path.h"
#include "tests/support/viewer_page_cloud_driver.h"
#include "tests/workspace/cloud_page_test_support.h"
#include "tests/workspace/dev_cloud_demo_fixture.h"
#include "tests/workspace/page_place_log.h"
#include "tests/workspace/page_test_support.h"
#include "tests/workspace/viewer_page_test_access.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using Access = ZorvelViewerPageTestAccess;

namespace {

const QString kVerifiedSource = QStringLiteral("Preverjen vir je prikazan.");
const QString kSharedProject = QStringLiteral("skupni-objekt");

class ViewerPageAccountLinkEndToEndTest : public DevCloudDemoFixture
{
protected:
    std::unique_ptr<ZorvelViewerPage> window;

    ZorvelViewerPageState &state() const { return window->state(); }
    const ZorvelViewerPageState::Account &cloud() const { return Access::account(state()); }

    // The page with its team side and timers that never fire by themselves, its loads ended and its
    // cloud section open.
    void showPage()
    {
        window = showCloudPage(service, true, 1000, std::make_shared<SettingsEnvironment>(root.path()));
        ASSERT_TRUE(waitUntil([&] { return loaded() && !state().sharedProjects().isEmpty(); }));
        state().setHomeSectionExpanded(ViewerHomeSection::cloud, true);
        ASSERT_NE(shownProjectCard(*window, kHouse), nullptr);
    }

    bool loaded() const
    {
        return state().account() && cloud().cloudLibraryLoaded && !cloud().cloudLibraryLoading
            && !state().teamRefreshRunning() && state().teamOverview() && !state().busy()
            && cloud().previewLoadingIds.isEmpty();
    }

    // The pointer comes to rest on the widget `key` (found anew: a card whose view changed is rebuilt),
    // scrolled into view first.
    QWidget *restOn(const QString &key, QPoint at = QPoint(-1, -1))
    {
        QWidget *widget = nullptr;
        waitUntil([&] {
            widget = shown(key);
            if (!widget)
                return false;
            window->findChild<QScrollArea *>(QStringLiteral("home-scroller"))->ensureWidgetVisible(widget, 0, 120);
            return !widget->visibleRegion().isEmpty();
        });
        if (!widget)
            return nullptr;
        QTest::mouseMove(widget, at.x() < 0 ? widget->rect().center() : at);
        settle();
        return shown(key);
    }

    // Where the shown widget `key` is in the window; an empty rectangle when none is shown.
    QRect placeOf(const QString &key) const
    {
        const QWidget *widget = shown(key);
        return widget ? QRect(widget->mapTo(window.get(), QPoint(0, 0)), widget->size()) : QRect();
    }

    std::optional<ViewerTeamSharedProject> sharedProject() const
    {
        for (const ViewerTeamSharedProject &project : state().sharedProjects())
            if (project.project.projectId == kSharedProject)
                return project;
        return std::nullopt;
    }

    // Opens the shared project read-only; its verified photo is shown.
    void openShared()
    {
        const std::optional<ViewerTeamSharedProject> shared = sharedProject();
        ASSERT_TRUE(shared);
        state().openSharedProject(*shared);
        ASSERT_TRUE(waitUntil([&] {
            return Access::workingCopy(state()).sharedProject && !state().showingHome() && !state().busy()
                && state().statusMessage() == kVerifiedSource;
        })) << state().statusMessage().toStdString();
    }

    // Opens the project's card and waits for its photo.
    void openCard(const QString &projectId)
    {
        const qsizetype before = state().sessions().size();
        if (!state().showingHome())
            state().showProjectLibrary();
        ASSERT_TRUE(clickProjectCard(*window, projectId));
        ASSERT_TRUE(waitUntil([&] {
            return state().sessions().size() == before + 1 && !cloud().openingCloudProjectId && !state().busy()
                && !state().showingHome();
        })) << state().statusMessage().toStdString();
    }

    // A line drawn on the shown photo in editor mode: the tab has unsaved edits.
    void drawLine()
    {
        state().toggleEditorMode();
        ASSERT_TRUE(state().activeEditor());
        state().activeEditor()->setTool(ViewerEditorTool::line);
        ZorvelViewerCanvasState *view = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            view = window->findChild<ZorvelViewerCanvasState *>(QStringLiteral("viewer-canvas"));
            return view && view->photoState() == ZorvelViewerCanvasState::PhotoState::shown && !view->isAnimating();
        }));
        const QSizeF size = view->displaySize();
        const auto at = [&](double x) { return view->imageToViewport(QPointF(x * size.width(), size.height() / 2)).toPoint(); };
        QTest::mousePress(view, Qt::LeftButton, {}, at(0.2));
        QTest::mouseMove(view, at(0.5));
        QTest::mouseRelease(view, Qt::LeftButton, {}, at(0.7));
        ASSERT_TRUE(state().hasDirtyEdits());
    }

    void shoot(const QString &name) const
    {
        window->grab().save(screenshotPath(root.path(), name));
    }

    void leavePage() const
    {
        QTest::mouseMove(window.get(), QPoint(window->width() / 2, 4));
        settle();
    }

    QWidget *shown(const QString &key) const
    {
        for (QWidget *widget : window->findChildren<QWidget *>(key))
            if (widget->isVisible())
                return widget;
        return nullptr;
    }
};

// With a shared project as the only tab, a sign-out closes it and takes its "verified" status with
// it; a project of the account's own cloud closes too, and one with unsaved edits asks first. The
// next account finds none of them, nor their statuses.
TEST_F(ViewerPageAccountLinkEndToEndTest, ASignOutClosesTheAccountsCloudTabsAndTakesTheirStatuses)
{
    ScopedEnvironmentVariable reducedMotion { "ZORVEL_VIEWER_REDUCED_MOTION", "1" };
    showPage();
    openShared();
    awaitBlocking(service->signOut());
    ASSERT_TRUE(waitUntil([&] { return !state().account(); }));
    settle();
    EXPECT_TRUE(state().sessions().isEmpty());
    EXPECT_EQ(state().statusMessage(), ZorvelViewerPageState::kIdleStatus);
    shoot(QStringLiteral("account-signed-out-after-shared.png"));

    // Own projects: the house with a line drawn, the inbox untouched.
    awaitBlocking(service->signIn(demo.email, demo.password));
    ASSERT_TRUE(waitUntil([&] { return loaded(); }));
    EXPECT_NE(state().statusMessage(), kVerifiedSource);
    state().setHomeSectionExpanded(ViewerHomeSection::cloud, true);
    QString inbox;
    for (const ViewerCloudProject &project : cloud().cloudProjects)
        if (project.projectId != kHouse)
            inbox = project.projectId;
    ASSERT_FALSE(inbox.isEmpty());
    openCard(inbox);
    openCard(kHouse);
    drawLine();
    ASSERT_EQ(state().sessions().size(), 2);

    // The question about the house, over the page whose clean tab has gone already.
    QCoro::Task<> signingOut = service->signOut();
    ViewerDiscardChangesDialog *question = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        question = window->findChild<ViewerDiscardChangesDialog *>();
        return question && question->isVisible();
    }));
    EXPECT_EQ(state().sessions().size(), 1);
    shoot(QStringLiteral("account-sign-out-asks-for-unsaved-edits.png"));
    QTest::mouseClick(question->findChild<QPushButton *>(QStringLiteral("viewer-discard-changes-confirm")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return state().sessions().isEmpty(); }));
    awaitBlocking(std::move(signingOut));

    // Another account in the same window sees nothing of the demo's.
    const QString anaEmail = QStringLiteral("ana@zorvel.test");
    server->addUser(anaEmail, QStringLiteral("ana-geslo-123"));
    awaitBlocking(service->signIn(anaEmail, QStringLiteral("ana-geslo-123")));
    ASSERT_TRUE(waitUntil([&] { return state().account() && state().account()->email == anaEmail && loaded(); }));
    EXPECT_TRUE(state().sessions().isEmpty());
    EXPECT_EQ(visibleProjectCard(*window, kHouse), nullptr);
    for (const auto &session : state().sessions())
        EXPECT_NE(session->state.cloudOwnerId, demo.userId);
    shoot(QStringLiteral("account-next-account-sees-nothing.png"));
}

// A tab with unsaved edits that the user keeps at the sign-out stays as a local copy: it no longer
// belongs to the account's cloud and publishes nothing.
TEST_F(ViewerPageAccountLinkEndToEndTest, AnEditedTabKeptAtTheSignOutIsALocalCopy)
{
    ScopedEnvironmentVariable reducedMotion { "ZORVEL_VIEWER_REDUCED_MOTION", "1" };
    showPage();
    openCard(kHouse);
    drawLine();
    QCoro::Task<> signingOut = service->signOut();
    ViewerDiscardChangesDialog *question = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        question = window->findChild<ViewerDiscardChangesDialog *>();
        return question && question->isVisible();
    }));
    QTest::mouseClick(question->findChild<QPushButton *>(QStringLiteral("viewer-discard-changes-cancel")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !question || !question->isVisible(); }));
    awaitBlocking(std::move(signingOut));
    settle();
    ASSERT_EQ(state().sessions().size(), 1);
    EXPECT_FALSE(state().sessions().first()->state.cloudOwnerId);
    EXPECT_FALSE(Access::workingCopy(state()).cloudProjectId);
    EXPECT_TRUE(state().hasDirtyEdits());
    EXPECT_FALSE(state().canMutateCloudProject());
}

// The link is lost while the pointer rests on a shared card's "Dostop" and a shared project is open:
// the cards and the tab stay, the status line says so, nothing moves; the tab, shown again, stays
// too; when the link comes back nothing moves and the notice goes.
TEST_F(ViewerPageAccountLinkEndToEndTest, ALostLinkKeepsWhatIsShownAndSaysSoWithoutAShift)
{
    ScopedEnvironmentVariable reducedMotion { "ZORVEL_VIEWER_REDUCED_MOTION", "1" };
    showPage();
    openShared();
    state().showProjectLibrary();
    const std::optional<ViewerTeamSharedProject> shared = sharedProject();
    ASSERT_TRUE(shared);
    // The shared section under the closed cloud section, in view without scrolling.
    state().setHomeSectionExpanded(ViewerHomeSection::cloud, false);
    state().setHomeSectionExpanded(ViewerHomeSection::teams, true);
    const QString accessKey = QStringLiteral("shared-project-access-") + shared->identity();
    ASSERT_TRUE(waitUntil([&] { return loaded() && shown(accessKey); }));
    ASSERT_NE(restOn(accessKey), nullptr);
    // The page has settled: two passes leave the section where it is.
    QWidget *panel = window->findChild<QWidget *>(QStringLiteral("viewer-shared-projects-panel"));
    ASSERT_TRUE(waitUntil([&] {
        const QPoint before = panel->mapTo(window.get(), QPoint(0, 0));
        settle();
        return panel->mapTo(window.get(), QPoint(0, 0)) == before && placeOf(accessKey).isValid();
    }));
    const QRect accessAt = placeOf(accessKey);
    const QPoint panelAt = panel->mapTo(window.get(), QPoint(0, 0));

    server->addFault(QStringLiteral("*"), DevCloudFault::of(DevCloudFault::Kind::reset).forever());
    const int teamGeneration = Access::teamRefreshGeneration(state());
    Access::tickCloudRefresh(state());
    ASSERT_TRUE(waitUntil([&] {
        return Access::teamRefreshGeneration(state()) > teamGeneration && !state().teamRefreshRunning()
            && cloud().cloudLoadIssue == ViewerCloudLoadIssue::unavailable && !cloud().cloudLibraryLoading;
    }));
    settle();
    EXPECT_EQ(state().statusMessage(), ZorvelViewerPageState::cloudLinkLostStatus());
    EXPECT_TRUE(sharedProject());
    EXPECT_EQ(placeOf(accessKey), accessAt);
    EXPECT_EQ(state().sessions().size(), 1);
    EXPECT_TRUE(!state().sessions().isEmpty() && state().sessions().first()->state.sharedProject);
    EXPECT_EQ(panel->mapTo(window.get(), QPoint(0, 0)), panelAt);
    const auto *status = window->findChild<QLabel *>(QStringLiteral("viewer-status-line"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), ZorvelViewerPageState::cloudLinkLostStatus());
    shoot(QStringLiteral("link-lost-pointer-resting.png"));

    // The tab, shown again while the link is lost, stays open.
    state().activateSession(0);
    ASSERT_TRUE(waitUntil([&] { return !state().openingSharedProjectKey() && !state().busy(); }));
    settle();
    EXPECT_EQ(state().sessions().size(), 1);
    state().showProjectLibrary();
    ASSERT_NE(restOn(accessKey), nullptr);
    const QRect accessBack = placeOf(accessKey);

    // The link comes back.
    server->clearFaults();
    Access::tickCloudRefresh(state());
    ASSERT_TRUE(waitUntil([&] { return loaded() && !cloud().cloudLoadIssue && !state().teamError(); }));
    settle();
    EXPECT_EQ(placeOf(accessKey), accessBack);
    EXPECT_EQ(panel->mapTo(window.get(), QPoint(0, 0)), panelAt);
    EXPECT_NE(state().statusMessage(), ZorvelViewerPageState::cloudLinkLostStatus());
    EXPECT_EQ(state().sessions().size(), 1);
    shoot(QStringLiteral("link-back-pointer-resting.png"));
    leavePage();
}

// The pointer rests on the inbox's card while the house is archived: the house's place shows a note,
// nothing moves, no archive comes; once it leaves, the archive comes. The pointer rests on the
// archived house while it is restored: the archive keeps its height until the pointer leaves.
TEST_F(ViewerPageAccountLinkEndToEndTest, ArchiveAndRestoreMoveNothingUnderARestingPointer)
{
    ScopedEnvironmentVariable reducedMotion { "ZORVEL_VIEWER_REDUCED_MOTION", "1" };
    showPage();
    QWidget *sharedPanel = window->findChild<QWidget *>(QStringLiteral("viewer-shared-projects-panel"));
    ASSERT_NE(sharedPanel, nullptr);
    QString inbox;
    for (const ViewerCloudProject &project : cloud().cloudProjects)
        if (project.projectId != kHouse)
            inbox = project.projectId;
    QWidget *rest = restOn(QStringLiteral("home-cloud-project-") + inbox, QPoint(100, 40));
    ASSERT_NE(rest, nullptr);
    PlaceLog restPlace(rest, window.get());
    PlaceLog below(sharedPanel, window.get());
    const QString archived = QStringLiteral("Projekt Hiša Novak je arhiviran.");
    const PageStatusLog statuses(state());
    awaitBlocking(state().setCloudProjectArchived(*state().currentCloudProject(kHouse), true));
    ASSERT_TRUE(statuses.waitFor(archived)) << statuses.shown();
    ASSERT_TRUE(waitUntil([&] { return loaded(); }));
    settle();
    EXPECT_EQ(restPlace.moves(), QList<QPoint>()) << "the card under the pointer";
    EXPECT_EQ(below.moves(), QList<QPoint>()) << "the shared section";
    EXPECT_NE(shown(QStringLiteral("home-cloud-gone-") + kHouse), nullptr);
    EXPECT_EQ(shown(QStringLiteral("home-cloud-archive-section")), nullptr);
    shoot(QStringLiteral("archive-held-note.png"));
    leavePage();
    EXPECT_EQ(shown(QStringLiteral("home-cloud-gone-") + kHouse), nullptr);
    EXPECT_NE(shown(QStringLiteral("home-cloud-archive-section")), nullptr);
    shoot(QStringLiteral("archive-settled.png"));

    // The archive opened, the pointer rests on the house's card in it while it is restored.
    QTest::mouseClick(shown(QStringLiteral("home-cloud-archive")), Qt::LeftButton);
    ASSERT_NE(shownProjectCard(*window, kHouse), nullptr);
    ASSERT_TRUE(waitUntil([&] { return loaded(); }));
    ASSERT_NE(restOn(QStringLiteral("home-cloud-project-") + kHouse, QPoint(100, 40)), nullptr);
    below.clear();
    QWidget *archive = shown(QStringLiteral("home-cloud-archive-section"));
    ASSERT_NE(archive, nullptr);
    const int archiveHeight = archive->height();
    awaitBlocking(state().setCloudProjectArchived(*state().currentCloudProject(kHouse), false));
    ASSERT_TRUE(waitUntil([&] { return loaded() && cloud().archivedCloudProjects.isEmpty(); }));
    settle();
    EXPECT_EQ(below.moves(), QList<QPoint>()) << "the shared section";
    EXPECT_EQ(shown(QStringLiteral("home-cloud-archive-section")), archive);
    EXPECT_EQ(archive->height(), archiveHeight);
    EXPECT_NE(shown(QStringLiteral("home-cloud-gone-") + kHouse), nullptr);
    shoot(QStringLiteral("restore-held-note.png"));
    leavePage();
    EXPECT_EQ(shown(QStringLiteral("home-cloud-archive-section")), nullptr);
    EXPECT_NE(visibleProjectCard(*window, kHouse), nullptr);
    shoot(QStringLiteral("restore-settled.png"));
}

} // namespace
