// The card actions of the home screen with the real cloud service against the loopback back end and
// its demo account: a project created in the dialog opens in a tab, is archived and restored from
// its card's menu, and an older revision of another project is saved from its history.

#include "cloud/viewer_cloud_configuration.h"
#include "cloud/viewer_cloud_endpoint_policy.h"
#include "cloud/viewer_cloud_service.h"
#include "devcloud/dev_cloud_server.h"
#include "devcloud/program/dev_cloud_demo.h"
#include "src/home/cloud_project_card.h"
#include "src/workspace/viewer_page.h"
#include "tests/support/await_blocking.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/screenshot_path.h"
#include "tests/workspace/viewer_page_test_access.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using Access = ZorvelViewerPageTestAccess;

namespace {

const QString kHouse = QStringLiteral("hisa-novak");

class QuickEnvironment : public ViewerPageEnvironment
{
public:
    std::chrono::milliseconds duration(std::chrono::milliseconds nominal) const override { return nominal / 100; }
};

QDialog *shownDialog(QWidget &page, const QString &key)
{
    QDialog *dialog = nullptr;
    waitUntil([&] {
        dialog = page.findChild<QDialog *>(key);
        return dialog && dialog->isVisible();
    });
    return dialog && dialog->isVisible() ? dialog : nullptr;
}

// Chooses the entry `key` from the menu of the card of `projectId`, as the user would.
bool chooseFromCardMenu(QWidget &page, const QString &projectId, const QString &key)
{
    CloudHomeProjectCard *card = nullptr;
    waitUntil([&] {
        card = page.findChild<CloudHomeProjectCard *>(QStringLiteral("home-cloud-project-") + projectId);
        return card && card->isVisible() && card->view().enabled;
    });
    if (!card)
        return false;
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 20), card->mapToGlobal(QPoint(20, 20)));
    QCoreApplication::sendEvent(card, &event);
    QMenu *menu = card->openMenu();
    QAction *action = menu ? menu->findChild<QAction *>(key) : nullptr;
    if (!action || !action->isEnabled())
        return false;
    action->trigger();
    menu->close();
    return true;
}

class ViewerPageCloudCardsEndToEndTest : public ::testing::Test
{
protected:
    QTemporaryDir root;
    const ScopedEnvironmentVariable configHome { "XDG_CONFIG_HOME",
        QFile::encodeName(root.path() + QStringLiteral("/config")) };
    const ScopedEnvironmentVariable localAppData { "LOCALAPPDATA",
        QFile::encodeName(root.path() + QStringLiteral("/local")) };
    DevCloudServer server;
    DevCloudDemoAccount demo;
    std::shared_ptr<ViewerCloudService> service;

    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        QDir(root.path()).mkpath(QStringLiteral("work"));
        demo = seedDevCloudDemo(server, root.path() + QStringLiteral("/work"), false);
        ViewerCloudProjectSettings settings;
        settings.projectUrl = server.baseUrl();
        settings.anonKey = server.anonKey();
        settings.emailRedirect = QUrl(server.baseUrl().toString() + QStringLiteral("/account-confirmed"));
        settings.endpointPolicy = ViewerCloudEndpointPolicy::withLoopback();
        auto gateway = awaitBlocking(
            ViewerCloudConfiguration::initialize(true, root.path() + QStringLiteral("/data"), settings));
        service = std::dynamic_pointer_cast<ViewerCloudService>(gateway);
        ASSERT_TRUE(service);
        const QString cache = root.path() + QStringLiteral("/cache");
        service->setCacheDirectoryProvider([cache] { return cache; });
        ASSERT_TRUE(awaitBlocking(service->signIn(demo.email, demo.password)));
        ASSERT_TRUE(waitUntil([&] { return service->account() && service->account()->isVerified(); }));
    }

    void TearDown() override
    {
        if (service)
            awaitBlocking(service->dispose());
    }
};

TEST_F(ViewerPageCloudCardsEndToEndTest, CreateArchiveRestoreAndSaveAnOlderRevision)
{
    ZorvelViewerPage::Values values;
    values.cloudService = service;
    ZorvelViewerPage page(std::move(values), nullptr, std::make_shared<QuickEnvironment>());
    page.resize(1400, 900);
    page.show();
    ZorvelViewerPageState &state = page.state();
    const auto &cloud = Access::account(state);
    ASSERT_TRUE(waitUntil([&] { return cloud.cloudLibraryLoaded && cloud.cloudProjects.size() == 2; }));

    // A new project with two spaces, from the dialog to its tab.
    state.createCloudProject();
    QDialog *create = shownDialog(page, QStringLiteral("cloud-create-project-dialog"));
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
    })) << state.statusMessage().toStdString();
    EXPECT_FALSE(state.statusIsError()) << state.statusMessage().toStdString();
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
    ASSERT_TRUE(waitUntil([&] {
        return state.statusMessage() == QStringLiteral("Projekt Nova kuhinja je arhiviran.");
    })) << state.statusMessage().toStdString();
    EXPECT_EQ(cloud.archivedCloudProjects.size(), 1);
    QTest::mouseClick(page.findChild<QToolButton *>(QStringLiteral("home-cloud-archive")), Qt::LeftButton);
    ASSERT_TRUE(chooseFromCardMenu(page, created->projectId, QStringLiteral("cloud-restore-") + created->projectId));
    ASSERT_TRUE(waitUntil([&] {
        return state.statusMessage() == QStringLiteral("Projekt Nova kuhinja je obnovljen iz arhiva.");
    })) << state.statusMessage().toStdString();
    EXPECT_TRUE(cloud.archivedCloudProjects.isEmpty());
    EXPECT_EQ(cloud.cloudProjects.size(), 3);

    // The older revision of the house, saved from its history.
    std::optional<ViewerCloudProject> house = state.currentCloudProject(kHouse);
    ASSERT_TRUE(house);
    ASSERT_EQ(house->revisions.size(), 2);
    const QString folder = root.path() + QStringLiteral("/saved");
    QDir().mkpath(folder);
    Access::setCloudSaveFileChooser(state,
        [folder](QString suggested) -> QCoro::Task<std::optional<QString>> { co_return folder + u'/' + suggested; });
    ASSERT_TRUE(chooseFromCardMenu(page, kHouse, QStringLiteral("cloud-history-") + kHouse));
    QDialog *history = shownDialog(page, QStringLiteral("cloud-history-dialog"));
    ASSERT_TRUE(history);
    const ViewerCloudBackup older = house->revisions[1];
    QTest::mouseClick(
        history->findChild<QToolButton *>(QStringLiteral("cloud-revision-download-") + older.id), Qt::LeftButton);
    const QString target = folder + QStringLiteral("/Hiša Novak-razlicica-1.zorvel");
    ASSERT_TRUE(waitUntil([&] {
        return state.statusMessage() == QStringLiteral("Projekt je varno shranjen lokalno: ") + target;
    })) << state.statusMessage().toStdString();
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromLatin1(QCryptographicHash::hash(saved.readAll(), QCryptographicHash::Sha256).toHex()),
        older.sha256);
    page.grab().save(screenshotPath(root.path(), QStringLiteral("cloud-cards-after-save.png")));
}

} // namespace
