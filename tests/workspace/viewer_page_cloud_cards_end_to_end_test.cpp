// The card actions of the home screen with the real cloud service against the loopback back end and
// its demo account: a project created in the dialog opens in a tab, is archived and restored from
// its card's menu, and an older revision of another project is saved from its history.

#include "src/workspace/viewer_page.h"
#include "tests/support/screenshot_path.h"
#include "tests/support/viewer_page_cloud_driver.h"
#include "tests/workspace/dev_cloud_demo_fixture.h"
#include "tests/workspace/viewer_page_test_access.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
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
