// The page with the real cloud service against the loopback back end and its demo account: the owner
// chooses a cover from a card's menu, a second client sees the same choice, a viewer started again on
// the same data folder shows the cover at once, and going back to the first photo brings the preview back.

#include "devcloud/program/dev_cloud_demo.h"
#include "src/home/cloud_project_cover_picker_dialog.h"
#include "src/workspace/viewer_page.h"
#include "tests/support/screenshot_path.h"
#include "tests/support/viewer_page_cloud_driver.h"
#include "tests/workspace/dev_cloud_demo_fixture.h"
#include "tests/workspace/viewer_page_test_access.h"

#include <QAbstractButton>
#include <QDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using Access = ZorvelViewerPageTestAccess;

namespace {

class ViewerPageCloudCoversEndToEndTest : public DevCloudSeededDemoFixture
{
protected:
    // A shown page over the service whose cloud section is expanded once the house's card is there.
    std::unique_ptr<ZorvelViewerPage> shownPage(const std::shared_ptr<ViewerCloudService> &client)
    {
        ZorvelViewerPage::Values values;
        values.cloudService = client;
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

    // Chooses "Izberi projektno sliko" in the house card's menu and waits for the picker.
    static CloudProjectCoverPickerDialog *openPicker(ZorvelViewerPage &page)
    {
        if (!chooseFromCardMenu(page, kHouse, QStringLiteral("cloud-choose-cover-") + kHouse)) {
            ADD_FAILURE() << "no card, menu or entry";
            return nullptr;
        }
        return qobject_cast<CloudProjectCoverPickerDialog *>(
            shownPageDialog(page, QStringLiteral("cloud-project-cover-picker")));
    }
};

TEST_F(ViewerPageCloudCoversEndToEndTest, ACoverChosenFromTheMenuReachesOtherClientsAndARestartAndCanBeUndone)
{
    startSignedIn(demo.email, demo.password);
    std::shared_ptr<ViewerCloudService> viewer = service;
    ASSERT_TRUE(viewer && viewer->account());
    std::unique_ptr<ZorvelViewerPage> page = shownPage(viewer);
    const auto *cloud = &Access::account(page->state());
    QTest::mouseClick(page->findChild<QToolButton *>(QStringLiteral("home-section-cloud-toggle")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return visibleProjectCard(*page, kHouse) != nullptr; }));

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
    ASSERT_TRUE(waitUntil([&] { return visibleProjectCard(*page, kHouse) && visibleProjectCard(*page, kHouse)->view().imageBytes == cover.jpegBytes; }));

    // A second client's library selects the same picture.
    ViewerCloudService &other = startSignedIn(demo.email, demo.password);
    ASSERT_TRUE(other.account());
    std::optional<ViewerCloudProject> house;
    for (const ViewerCloudProject &project : awaitBlocking(other.loadLibrary()).projects)
        if (project.projectId == kHouse)
            house = project;
    ASSERT_TRUE(house && house->cardImageSelection && house->cardImageSelection->image);
    EXPECT_EQ(house->cardImageSelection->image->captureId, chosen);
    EXPECT_EQ(house->cardImageSelection->image->sha256, cover.sha256);

    // A viewer started again on the same data folder shows the cover again.
    page.reset();
    awaitBlocking(viewer->dispose());
    ViewerCloudService &again = restartSignedIn(0, demo.email, demo.password);
    ASSERT_TRUE(again.account());
    page = shownPage(services.back());
    cloud = &Access::account(page->state());
    ASSERT_TRUE(waitUntil([&] { return cloud->projectCovers.contains(kHouse); }));
    EXPECT_EQ(cloud->projectCovers.value(kHouse), cover);
    ASSERT_TRUE(waitUntil([&] { return visibleProjectCard(*page, kHouse) && visibleProjectCard(*page, kHouse)->view().imageBytes == cover.jpegBytes; }));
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
        return visibleProjectCard(*page, kHouse) && visibleProjectCard(*page, kHouse)->view().imageBytes == cloud->cloudPreviews.value(kHouse).imageBytes;
    }));
    house.reset();
    for (const ViewerCloudProject &project : awaitBlocking(other.loadLibrary()).projects)
        if (project.projectId == kHouse)
            house = project;
    ASSERT_TRUE(house && house->cardImageSelection);
    EXPECT_FALSE(house->cardImageSelection->image);
}

} // namespace
