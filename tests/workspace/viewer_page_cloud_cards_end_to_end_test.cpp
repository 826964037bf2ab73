// The card actions of the home screen with the real cloud service against the loopback back end and
// its demo account: a project created in the dialog opens in a tab, is archived and restored from
// its card's menu, and an older revision of another project is saved from its history; nothing
// moves under a resting pointer meanwhile.

#include "devcloud/dev_cloud_server.h"
#include "src/workspace/viewer_page.h"
#include "tests/support/screenshot_path.h"
#include "tests/support/viewer_page_cloud_driver.h"
#include "tests/workspace/dev_cloud_demo_fixture.h"
#include "tests/workspace/page_place_log.h"
#include "tests/workspace/viewer_page_test_access.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using Access = ZorvelViewerPageTestAccess;

namespace {

using ViewerPageCloudCardsEndToEndTest = DevCloudDemoFixture;

TEST_F(ViewerPageCloudCardsEndToEndTest, CreateArchiveRestoreAndSaveAnOlderRevision)
{
    ZorvelViewerPage::Values values;
    values.cloudService = service;
    ZorvelViewerPage page(std::move(values), nullptr, std::make_shared<QuickPageEnvironment>());
    page.resize(1400, 900);
    page.show();
    ZorvelViewerPageState &state = page.state();
    const PageStatusLog statuses(state);
    const auto &cloud = Access::account(state);
    ASSERT_TRUE(waitUntil([&] { return cloud.cloudLibraryLoaded && cloud.cloudProjects.size() == 2; }));

    // A new project with two spaces, from the dialog to its tab.
    state.createCloudProject();
    QDialog *create = shownPageDialog(page, QStringLiteral("cloud-create-project-dialog"));
    ASSERT_TRUE(create);
    QTest::keyClicks(
        create->findChild<QLineEdit *>(QStringLiteral("cloud-project-name")), QStringLiteral("Nova kuhinja"));
    QTest::keyClicks(
        create->findChild<QLineEdit *>(QStringLiteral("cloud-project-client")), QStringLiteral("Ana Novak"));
    create->findChild<QPlainTextEdit *>(QStringLiteral("cloud-project-spaces"))
        ->setPlainText(QStringLiteral("Kuhinja\nJedilnica"));
    QTest::mouseClick(create->findChild<QPushButton *>(QStringLiteral("cloud-project-create-submit")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        return state.sessions().size() == 1 && !cloud.openingCloudProjectId && !state.busy();
    })) << statuses.shown();
    EXPECT_FALSE(state.statusIsError()) << statuses.shown();
    std::optional<ViewerCloudProject> created;
    for (const ViewerCloudProject &project : cloud.cloudProjects)
        if (project.projectName == QStringLiteral("Nova kuhinja"))
            created = project;
    ASSERT_TRUE(created);
    EXPECT_EQ(state.workingCopy().cloudProjectId, created->projectId);
    EXPECT_EQ(state.workingCopy().cloudOwnerId, demo.userId);
    ASSERT_TRUE(state.workingCopy().package);
    EXPECT_EQ(state.workingCopy().package->project.name, QStringLiteral("Nova kuhinja"));

    // Archived and restored from its card's menu on the home screen.
    state.showProjectLibrary();
    QTest::mouseClick(page.findChild<QToolButton *>(QStringLiteral("home-section-cloud-toggle")), Qt::LeftButton);
    ASSERT_TRUE(chooseFromCardMenu(page, created->projectId, QStringLiteral("cloud-archive-") + created->projectId));
    ASSERT_TRUE(statuses.waitFor(QStringLiteral("Projekt Nova kuhinja je arhiviran."))) << statuses.shown();
    // A periodic refresh that started meanwhile supersedes the action's own, and its result is
    // shown when it answers.
    EXPECT_TRUE(waitUntil([&] { return cloud.archivedCloudProjects.size() == 1; })) << statuses.shown();
    QTest::mouseClick(page.findChild<QToolButton *>(QStringLiteral("home-cloud-archive")), Qt::LeftButton);
    ASSERT_TRUE(chooseFromCardMenu(page, created->projectId, QStringLiteral("cloud-restore-") + created->projectId));
    ASSERT_TRUE(statuses.waitFor(QStringLiteral("Projekt Nova kuhinja je obnovljen iz arhiva."))) << statuses.shown();
    EXPECT_TRUE(waitUntil([&] { return cloud.archivedCloudProjects.isEmpty() && cloud.cloudProjects.size() == 3; }))
        << statuses.shown();

    // The older revision of the house, saved from its history.
    std::optional<ViewerCloudProject> house = state.currentCloudProject(kHouse);
    ASSERT_TRUE(house);
    ASSERT_EQ(house->revisions.size(), 2);
    const QString folder = root.path() + QStringLiteral("/saved");
    QDir().mkpath(folder);
    Access::setCloudSaveFileChooser(state,
        [folder](QString suggested) -> QCoro::Task<std::optional<QString>> { co_return folder + u'/' + suggested; });
    ASSERT_TRUE(chooseFromCardMenu(page, kHouse, QStringLiteral("cloud-history-") + kHouse));
    QDialog *history = shownPageDialog(page, QStringLiteral("cloud-history-dialog"));
    ASSERT_TRUE(history);
    const ViewerCloudBackup older = house->revisions[1];
    QTest::mouseClick(
        history->findChild<QToolButton *>(QStringLiteral("cloud-revision-download-") + older.id), Qt::LeftButton);
    const QString target = folder + QStringLiteral("/Hiša Novak-razlicica-1.zorvel");
    ASSERT_TRUE(statuses.waitFor(QStringLiteral("Projekt je varno shranjen lokalno: ") + target)) << statuses.shown();
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromLatin1(QCryptographicHash::hash(saved.readAll(), QCryptographicHash::Sha256).toHex()),
        older.sha256);
    page.grab().save(screenshotPath(root.path(), QStringLiteral("cloud-cards-after-save.png")));
}

} // namespace

namespace {

using ViewerPageCloudCardsFocusEndToEndTest = DevCloudDemoFixture;

// A card that goes from the grid while it has the focus hands it on quietly: no other control of the
// window takes it as by Tab (showing its focus ring), and the home page stays where it was scrolled.
TEST_F(ViewerPageCloudCardsFocusEndToEndTest, ArchivingAndRestoringFromACardKeepsTheFocusQuietAndTheScroll)
{
    ZorvelViewerPage::Values values;
    values.cloudService = service;
    ZorvelViewerPage page(std::move(values), nullptr, std::make_shared<QuickPageEnvironment>());
    // Low enough that the home page scrolls.
    page.resize(1024, 420);
    page.show();
    page.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    ZorvelViewerPageState &state = page.state();
    const PageStatusLog statuses(state);
    const auto &cloud = Access::account(state);
    ASSERT_TRUE(waitUntil([&] { return cloud.cloudLibraryLoaded && cloud.cloudProjects.size() == 2; }));
    state.showProjectLibrary();
    QTest::mouseClick(page.findChild<QToolButton *>(QStringLiteral("home-section-cloud-toggle")), Qt::LeftButton);
    QWidget *account = page.findChild<QWidget *>(QStringLiteral("viewer-account-button"));

    const auto actOnCard = [&](const QString &action, const QString &done, bool scrolls) {
        CloudHomeProjectCard *card = shownProjectCard(page, kHouse);
        ASSERT_NE(card, nullptr);
        // The page's scroller around the cards.
        QScrollArea *scroller = nullptr;
        for (QWidget *above = card->parentWidget(); above && !scroller; above = above->parentWidget())
            scroller = qobject_cast<QScrollArea *>(above);
        ASSERT_NE(scroller, nullptr);
        QScrollBar *bar = scroller->verticalScrollBar();
        // The page lays its grown content out.
        if (scrolls) {
            ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 0; }));
        }
        bar->setValue(std::min(bar->maximum(), card->mapTo(scroller->widget(), QPoint(0, 0)).y() / 2 + 1));
        const int scrolled = bar->value();
        // A right click on the card gives it the focus before its menu opens.
        card->card()->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(card->card()->hasFocus());
        ASSERT_TRUE(chooseFromCardMenu(page, kHouse, action + kHouse));
        // The offscreen platform activates a menu's window; on a desktop the window stays active.
        page.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
        ASSERT_TRUE(statuses.waitFor(done)) << statuses.shown();
        QTest::qWait(50);
        QWidget *focus = QApplication::focusWidget();
        EXPECT_NE(focus, account);
        EXPECT_TRUE(focus && page.isAncestorOf(focus));
        EXPECT_EQ(bar->value(), scrolled);
    };
    actOnCard(QStringLiteral("cloud-archive-"), QStringLiteral("Projekt Hiša Novak je arhiviran."), true);
    ASSERT_TRUE(waitUntil([&] { return cloud.archivedCloudProjects.size() == 1; })) << statuses.shown();
    // The archive's cards are built only in view: a window tall enough for all of the home page.
    page.resize(1024, 1600);
    QTest::mouseClick(page.findChild<QToolButton *>(QStringLiteral("home-cloud-archive")), Qt::LeftButton);
    actOnCard(QStringLiteral("cloud-restore-"), QStringLiteral("Projekt Hiša Novak je obnovljen iz arhiva."), false);
}

} // namespace

namespace {

using ViewerPageRestingPointerEndToEndTest = DevCloudDemoFixture;

} // namespace

// A resting pointer, wherever it is on the home screen, has nothing move under it: the red box of a
// lost link waits while it rests and shows once it leaves, the box that goes when the link comes
// back leaves its space until then, and an archive opens no band above the cards.
TEST_F(ViewerPageRestingPointerEndToEndTest, NoNoticeMovesTheCardsUnderARestingPointer)
{
    // The section opens at once, without its motion.
    ScopedEnvironmentVariable reducedMotion { "ZORVEL_VIEWER_REDUCED_MOTION", "1" };
    const auto window = showCloudPage(service, true, 1000);
    ZorvelViewerPage &page = *window;
    ZorvelViewerPageState &state = page.state();
    const PageStatusLog statuses(state);
    const auto &cloud = Access::account(state);
    ASSERT_TRUE(waitUntil([&] { return cloud.cloudLibraryLoaded && cloud.cloudProjects.size() == 2; }));
    state.showProjectLibrary();
    QTest::mouseClick(page.findChild<QToolButton *>(QStringLiteral("home-section-cloud-toggle")), Qt::LeftButton);
    ASSERT_NE(shownProjectCard(page, kHouse), nullptr);
    QWidget *shared = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        shared = page.findChild<QWidget *>(QStringLiteral("viewer-shared-projects-panel"));
        return shared && shared->isVisible();
    }));
    QWidget *grid = page.findChild<QWidget *>(QStringLiteral("home-cloud-projects"));
    ASSERT_TRUE(grid && grid->isVisible());
    // Every load of the start has ended and the page is laid out.
    ASSERT_TRUE(waitUntil([&] {
        return !cloud.cloudLibraryLoading && !state.teamRefreshRunning() && state.teamOverview()
            && grid->height() > 100;
    }));
    // Its layout has settled: nothing moves while nothing changes.
    const auto at = [&page](const QWidget *widget) { return widget->mapTo(&page, QPoint(0, 0)).y(); };
    ASSERT_TRUE(waitUntil([&] {
        const int gridAt = at(grid);
        const int sharedAt = at(shared);
        QTest::qWait(100);
        return gridAt == at(grid) && sharedAt == at(shared);
    }));
    PlaceLog cards(grid, &page);
    PlaceLog below(shared, &page);
    const int cardsAt = cards.place();
    const int belowAt = below.place();
    const auto shown = [&](const char *key) {
        const QWidget *widget = page.findChild<QWidget *>(QLatin1String(key));
        return widget && widget->isVisible();
    };
    const auto leavePage = [&] {
        QTest::mouseMove(&page, QPoint(page.width() / 2, 4));
        QTest::qWait(20);
    };

    // The pointer rests on a card's "Dostop" when the link is lost: the box waits for it to leave.
    QWidget *access = page.findChild<QWidget *>(QStringLiteral("project-access-") + demo.userId + u'/' + kHouse);
    ASSERT_TRUE(access && access->isVisible());
    QTest::mouseMove(access, access->rect().center());
    server->addFault(QStringLiteral("GET /rest/v1/zorvel_project_heads"), DevCloudFault::of(DevCloudFault::Kind::reset).forever());
    state.refreshCloudProjects();
    ASSERT_TRUE(waitUntil([&] { return cloud.cloudLoadIssue && !cloud.cloudLibraryLoading; }));
    QTest::qWait(20);
    EXPECT_EQ(cards.movedFrom(cardsAt), QList<int>()) << "the red box came; the cards were at " << cardsAt;
    EXPECT_FALSE(shown("home-cloud-load-issue"));
    page.grab().save(screenshotPath(root.path(), QStringLiteral("resting-box-waits.png")));
    leavePage();
    EXPECT_TRUE(shown("home-cloud-load-issue"));
    const int cardsWithBox = cards.place();
    EXPECT_GT(cardsWithBox, cardsAt);
    page.grab().save(screenshotPath(root.path(), QStringLiteral("resting-box-shown-after-leaving.png")));

    // The pointer rests on the shared section below when the link comes back.
    QTest::mouseMove(shared, QPoint(shared->width() / 2, 30));
    cards.clear();
    below.clear();
    const int belowWithBox = below.place();
    server->clearFaults();
    state.refreshCloudProjects();
    ASSERT_TRUE(waitUntil([&] { return !cloud.cloudLoadIssue && !cloud.cloudLibraryLoading; }));
    QTest::qWait(20);
    EXPECT_FALSE(shown("home-cloud-load-issue"));
    EXPECT_EQ(below.movedFrom(belowWithBox), QList<int>()) << "the red box left";
    EXPECT_EQ(cards.movedFrom(cardsWithBox), QList<int>()) << "the red box left";
    page.grab().save(screenshotPath(root.path(), QStringLiteral("resting-box-left-space-held.png")));
    // Once the pointer left, the space goes (a refresh that failed before the link came back may
    // show the box once more until the next one).
    leavePage();
    EXPECT_TRUE(waitUntil([&] { return cards.place() == cardsAt && below.place() == belowAt; }))
        << cards.place() << " " << below.place();

    // The pointer rests on the kitchen's card while the house is archived.
    CloudHomeProjectCard *kitchen = nullptr;
    for (const ViewerCloudProject &project : cloud.cloudProjects)
        if (project.projectId != kHouse)
            kitchen = shownProjectCard(page, project.projectId);
    ASSERT_NE(kitchen, nullptr);
    QTest::mouseMove(kitchen, QPoint(kitchen->width() / 2, 40));
    cards.clear();
    const int beforeArchive = cards.place();
    std::optional<ViewerCloudProject> house = state.currentCloudProject(kHouse);
    ASSERT_TRUE(house);
    awaitBlocking(state.setCloudProjectArchived(*house, true));
    ASSERT_TRUE(statuses.waitFor(QStringLiteral("Projekt Hiša Novak je arhiviran."))) << statuses.shown();
    QTest::qWait(20);
    EXPECT_EQ(cards.movedFrom(beforeArchive), QList<int>()) << "the archive's refresh";
    page.grab().save(screenshotPath(root.path(), QStringLiteral("resting-after-archive.png")));
    leavePage();
    EXPECT_TRUE(waitUntil([&] { return cards.place() == cardsAt; })) << "a band above the cards: " << cards.place();
}

namespace {

using ViewerPageAccountStatusEndToEndTest = DevCloudDemoFixture;

// The result of the account's last action leaves the status line when the account signs out, and
// does not come back with the next sign-in.
TEST_F(ViewerPageAccountStatusEndToEndTest, ASignOutTakesTheAccountsResultsOffTheStatusLine)
{
    const auto window = showCloudPage(service, false);
    ZorvelViewerPage &page = *window;
    ZorvelViewerPageState &state = page.state();
    const PageStatusLog statuses(state);
    const auto &cloud = Access::account(state);
    ASSERT_TRUE(waitUntil([&] { return cloud.cloudLibraryLoaded && state.currentCloudProject(kHouse); }));
    const QString folder = root.path() + QStringLiteral("/saved");
    QDir().mkpath(folder);
    Access::setCloudSaveFileChooser(state,
        [folder](QString suggested) -> QCoro::Task<std::optional<QString>> { co_return folder + u'/' + suggested; });
    state.saveCloudProjectLocally(*state.currentCloudProject(kHouse));
    const QString saved = QStringLiteral("Projekt je varno shranjen lokalno: ") + folder + QStringLiteral("/Hiša Novak.zorvel");
    ASSERT_TRUE(statuses.waitFor(saved)) << statuses.shown();

    awaitBlocking(service->signOut());
    ASSERT_TRUE(waitUntil([&] { return !cloud.account; }));
    EXPECT_EQ(state.statusMessage(), ZorvelViewerPageState::kIdleStatus) << statuses.shown();
    EXPECT_FALSE(state.statusIsError());

    awaitBlocking(service->signIn(demo.email, demo.password));
    ASSERT_TRUE(waitUntil([&] { return cloud.account && cloud.cloudLibraryLoaded; }));
    EXPECT_NE(state.statusMessage(), saved) << statuses.shown();
}

} // namespace

namespace {

using ViewerPageSlovenianCountsEndToEndTest = DevCloudDemoFixture;

// The demo account has one pending team invitation: the shared section's button counts it as
// Slovenian does.
TEST_F(ViewerPageSlovenianCountsEndToEndTest, TheSharedSectionCountsItsInvitationsInSlovenian)
{
    const auto window = showCloudPage(service, true);
    ZorvelViewerPage &page = *window;
    QPushButton *manage = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        manage = page.findChild<QPushButton *>(QStringLiteral("home-team-manage"));
        return manage && manage->isVisible() && manage->text() != QStringLiteral("Ekipa in dostopi");
    }));
    EXPECT_EQ(manage->text(), QStringLiteral("Ekipa in dostopi · 1 povabilo"));
}

} // namespace
