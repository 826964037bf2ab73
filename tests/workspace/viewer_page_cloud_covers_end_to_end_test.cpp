// The page with the real cloud service against the loopback back end and its demo account: the owner
// chooses a cover from a card's menu, a second client sees the same choice, a viewer started again on
// the same data folder shows the cover at once, and going back to the first photo brings the preview back.

#include "cloud/viewer_cloud_configuration.h"
#include "cloud/viewer_cloud_endpoint_policy.h"
#include "cloud/viewer_cloud_service.h"
#include "devcloud/dev_cloud_server.h"
#include "devcloud/program/dev_cloud_demo.h"
#include "src/home/cloud_project_card.h"
#include "src/home/cloud_project_cover_picker_dialog.h"
#include "src/workspace/viewer_page.h"
#include "tests/support/await_blocking.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/screenshot_path.h"
#include "tests/workspace/viewer_page_test_access.h"

#include <QAbstractButton>
#include <QAction>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using Access = ZorvelViewerPageTestAccess;

namespace {

const QString kHouse = QStringLiteral("hisa-novak");

class ViewerPageCloudCoversEndToEndTest : public ::testing::Test
{
protected:
    QTemporaryDir root;
    const ScopedEnvironmentVariable configHome { "XDG_CONFIG_HOME",
        QFile::encodeName(root.path() + QStringLiteral("/config")) };
    const ScopedEnvironmentVariable localAppData { "LOCALAPPDATA",
        QFile::encodeName(root.path() + QStringLiteral("/local")) };
    DevCloudServer server;
    DevCloudDemoAccount demo;
    QList<std::shared_ptr<ViewerCloudService>> services;

    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        QDir(root.path()).mkpath(QStringLiteral("work"));
        demo = seedDevCloudDemo(server, root.path() + QStringLiteral("/work"), false);
    }

    void TearDown() override
    {
        for (const auto &service : services)
            awaitBlocking(service->dispose());
    }

    // A signed-in client whose data and cache folders are named `name`.
    std::shared_ptr<ViewerCloudService> signedInClient(const QString &name)
    {
        ViewerCloudProjectSettings settings;
        settings.projectUrl = server.baseUrl();
        settings.anonKey = server.anonKey();
        settings.emailRedirect = QUrl(server.baseUrl().toString() + QStringLiteral("/account-confirmed"));
        settings.endpointPolicy = ViewerCloudEndpointPolicy::withLoopback();
        auto gateway = awaitBlocking(
            ViewerCloudConfiguration::initialize(true, root.path() + QStringLiteral("/data-") + name, settings));
        auto service = std::dynamic_pointer_cast<ViewerCloudService>(gateway);
        EXPECT_TRUE(service);
        if (!service)
            return nullptr;
        const QString cache = root.path() + QStringLiteral("/cache-") + name;
        service->setCacheDirectoryProvider([cache] { return cache; });
        services.append(service);
        EXPECT_TRUE(awaitBlocking(service->signIn(demo.email, demo.password)));
        EXPECT_TRUE(waitUntil([&] { return service->account() && service->account()->isVerified(); }));
        return service;
    }

    // A shown page over the service whose cloud section is expanded once the house's card is there.
    std::unique_ptr<ZorvelViewerPage> shownPage(const std::shared_ptr<ViewerCloudService> &service)
    {
        ZorvelViewerPage::Values values;
        values.cloudService = service;
        auto page = std::make_unique<ZorvelViewerPage>(std::move(values));
        page->resize(1440, 900);
        page->show();
        const auto &cloud = Access::account(page->state());
        // Quiet: the previews are in and no load runs that would build the cards again.
        EXPECT_TRUE(waitUntil([&] {
            return cloud.cloudProjects.size() == 2 && cloud.cloudPreviews.size() == 2 && cloud.previewLoadingIds.isEmpty()
                && !cloud.cloudLibraryLoading;
        }));
        return page;
    }

    // The house's card on screen (cards the grid dropped may linger hidden until they are deleted).
    static CloudHomeProjectCard *houseCard(ZorvelViewerPage &page)
    {
        for (auto *card : page.findChildren<CloudHomeProjectCard *>(QStringLiteral("home-cloud-project-") + kHouse))
            if (card->isVisible())
                return card;
        return nullptr;
    }

    // Chooses "Izberi projektno sliko" in the house card's menu and waits for the picker.
    static CloudProjectCoverPickerDialog *openPicker(ZorvelViewerPage &page)
    {
        CloudHomeProjectCard *card = houseCard(page);
        if (!card) {
            ADD_FAILURE() << "no card";
            return nullptr;
        }
        card->showProjectContextMenu(card->mapToGlobal(card->rect().center()));
        QMenu *menu = card->openMenu();
        if (!menu) {
            ADD_FAILURE() << "no menu";
            return nullptr;
        }
        auto *entry = menu->findChild<QAction *>(QStringLiteral("cloud-choose-cover-") + kHouse);
        if (!entry || !entry->isEnabled()) {
            ADD_FAILURE() << "no entry " << (entry ? entry->text().toStdString() : std::string());
            return nullptr;
        }
        entry->trigger();
        menu->close();
        CloudProjectCoverPickerDialog *picker = nullptr;
        waitUntil([&] {
            picker = page.findChild<CloudProjectCoverPickerDialog *>(QStringLiteral("cloud-project-cover-picker"));
            return picker && picker->isVisible();
        });
        return picker;
    }
};

TEST_F(ViewerPageCloudCoversEndToEndTest, ACoverChosenFromTheMenuReachesOtherClientsAndARestartAndCanBeUndone)
{
    std::shared_ptr<ViewerCloudService> viewer = signedInClient(QStringLiteral("viewer"));
    ASSERT_TRUE(viewer);
    std::unique_ptr<ZorvelViewerPage> page = shownPage(viewer);
    const auto *cloud = &Access::account(page->state());
    QTest::mouseClick(page->findChild<QToolButton *>(QStringLiteral("home-section-cloud-toggle")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return houseCard(*page) != nullptr; }));

    // The owner picks the second photo of the house.
    CloudProjectCoverPickerDialog *picker = openPicker(*page);
    ASSERT_TRUE(picker);
    QList<QAbstractButton *> tiles;
    for (QAbstractButton *button : picker->findChildren<QAbstractButton *>())
        if (button->objectName().startsWith(QStringLiteral("cloud-project-cover-option-")))
            tiles.append(button);
    ASSERT_GE(tiles.size(), 2);
    const QString chosen = tiles[1]->objectName().mid(QStringLiteral("cloud-project-cover-option-").size());
    QTest::mouseClick(tiles[1], Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !cloud->busyCloudProjectId; }));
    EXPECT_EQ(page->state().statusMessage(), QStringLiteral("Projektna slika za »Hiša Novak« je sinhronizirana."));
    ASSERT_EQ(cloud->projectCovers.value(kHouse).captureId, chosen);
    const ViewerProjectCover cover = cloud->projectCovers.value(kHouse);
    // The card shows it.
    ASSERT_TRUE(waitUntil([&] { return houseCard(*page) && houseCard(*page)->view().imageBytes == cover.jpegBytes; }));

    // A second client's library selects the same picture.
    std::shared_ptr<ViewerCloudService> other = signedInClient(QStringLiteral("other"));
    ASSERT_TRUE(other);
    std::optional<ViewerCloudProject> house;
    for (const ViewerCloudProject &project : awaitBlocking(other->loadLibrary()).projects)
        if (project.projectId == kHouse)
            house = project;
    ASSERT_TRUE(house && house->cardImageSelection && house->cardImageSelection->image);
    EXPECT_EQ(house->cardImageSelection->image->captureId, chosen);
    EXPECT_EQ(house->cardImageSelection->image->sha256, cover.sha256);

    // A viewer started again on the same data folder shows the cover again.
    page.reset();
    awaitBlocking(viewer->dispose());
    std::shared_ptr<ViewerCloudService> again = signedInClient(QStringLiteral("viewer"));
    ASSERT_TRUE(again);
    page = shownPage(again);
    cloud = &Access::account(page->state());
    ASSERT_TRUE(waitUntil([&] { return cloud->projectCovers.contains(kHouse); }));
    EXPECT_EQ(cloud->projectCovers.value(kHouse), cover);
    ASSERT_TRUE(waitUntil([&] { return houseCard(*page) && houseCard(*page)->view().imageBytes == cover.jpegBytes; }));
    auto *count = page->findChild<QWidget *>(QStringLiteral("cloud-preview-count-semantics-") + kHouse);
    ASSERT_TRUE(count);
    EXPECT_EQ(count->accessibleName(), QStringLiteral("3 fotografije"));
    page->grab().save(screenshotPath(root.path(), QStringLiteral("cloud-card-cover.png")));

    // Back to the first photo: the card shows the revision's preview again, for every client.
    picker = openPicker(*page);
    ASSERT_TRUE(picker);
    // The current cover is the marked tile.
    auto *current = picker->findChild<QAbstractButton *>(QStringLiteral("cloud-project-cover-option-") + chosen);
    ASSERT_TRUE(current);
    EXPECT_TRUE(current->property("selectedCover").toBool());
    QTest::mouseClick(picker->findChild<QAbstractButton *>(QStringLiteral("cloud-project-cover-reset")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !cloud->busyCloudProjectId; }));
    EXPECT_EQ(page->state().statusMessage(), QStringLiteral("Projektna kartica ponovno uporablja prvo fotografijo projekta."));
    EXPECT_FALSE(cloud->projectCovers.contains(kHouse));
    ASSERT_TRUE(waitUntil([&] {
        return houseCard(*page) && houseCard(*page)->view().imageBytes == cloud->cloudPreviews.value(kHouse).imageBytes;
    }));
    house.reset();
    for (const ViewerCloudProject &project : awaitBlocking(other->loadLibrary()).projects)
        if (project.projectId == kHouse)
            house = project;
    ASSERT_TRUE(house && house->cardImageSelection);
    EXPECT_FALSE(house->cardImageSelection->image);
}

} // namespace
