// The page with the real cloud service against the loopback back end and its demo account: the
// signed-in library with previews on the home screen, and a revision that a second client
// publishes reaching its card after one (shortened) tick of the periodic refresh.

#include "devcloud/program/dev_cloud_demo.h"
#include "src/workspace/viewer_page.h"
#include "tests/support/jpeg_photo_fixture.h"
#include "tests/support/screenshot_path.h"
#include "tests/support/viewer_page_cloud_driver.h"
#include "tests/workspace/dev_cloud_demo_fixture.h"
#include "tests/workspace/viewer_page_test_access.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using Access = ZorvelViewerPageTestAccess;

namespace {

// A package of the house project with `count` real photos.
QString housePackage(const QString &folder, int count)
{
    return fixtures::writeProjectPackage(folder, QStringLiteral("hisa-3.zorvel"), kHouse, QStringLiteral("Hiša Novak"),
        fixtures::colouredJpegPhotos(count, QStringLiteral("nova-foto-")));
}

class ViewerPageCloudEndToEndTest : public DevCloudSeededDemoFixture
{
};

TEST_F(ViewerPageCloudEndToEndTest, TheSignedInLibraryShowsItsPreviewsAndASecondClientsPublishAfterOneTick)
{
    startSignedIn(demo.email, demo.password);
    std::shared_ptr<ViewerCloudService> viewer = service;
    ASSERT_TRUE(viewer && viewer->account());
    ZorvelViewerPage::Values values;
    values.cloudService = viewer;
    ZorvelViewerPage page(std::move(values), nullptr, std::make_shared<QuickPageEnvironment>());
    page.resize(1400, 900);
    page.show();
    const auto &cloud = Access::account(page.state());

    // The first refresh after the first frame, then the previews of both projects.
    ASSERT_TRUE(waitUntil([&] { return cloud.cloudProjects.size() == 2 && cloud.cloudPreviews.size() == 2; }))
        << "projects " << cloud.cloudProjects.size() << ", previews " << cloud.cloudPreviews.size() << ", issue "
        << (cloud.cloudLoadIssue ? int(*cloud.cloudLoadIssue) : -1) << ", failed " << cloud.previewFailedAt.size()
        << "/" << cloud.previewFailedKeys.size();
    EXPECT_TRUE(cloud.cloudLibraryLoaded);
    EXPECT_EQ(cloud.cloudPreviews.value(kHouse).captureCount, 3);
    EXPECT_EQ(cloud.cloudPreviews.value(QStringLiteral("neurejeno")).captureCount, 4);

    // Expanded, the home screen shows the cards with their counts.
    QTest::mouseClick(page.findChild<QToolButton *>(QStringLiteral("home-section-cloud-toggle")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return page.findChild<QWidget *>(QStringLiteral("home-cloud-project-") + kHouse); }));
    ASSERT_TRUE(waitUntil([&] {
        auto *count = page.findChild<QWidget *>(QStringLiteral("cloud-preview-count-semantics-") + kHouse);
        return count && count->accessibleName() == QStringLiteral("3 fotografije");
    }));
    EXPECT_TRUE(page.findChild<QWidget *>(QStringLiteral("home-cloud-inbox-neurejeno")));

    // A second client publishes a revision of five photos.
    // Publishing needs the server's confirmation of the session, which signing in waits for.
    ViewerCloudService &other = startSignedIn(demo.email, demo.password);
    ASSERT_TRUE(other.account() && other.account()->isVerified());
    const ViewerCloudLibrary library = awaitBlocking(other.loadLibrary());
    std::optional<ViewerCloudProject> house;
    for (const ViewerCloudProject &project : library.projects)
        if (project.projectId == kHouse)
            house = project;
    ASSERT_TRUE(house);
    const QString file = housePackage(root.path(), 5);
    QFile package(file);
    ASSERT_TRUE(package.open(QIODevice::ReadOnly));
    const QByteArray bytes = package.readAll();
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    awaitBlocking(other.publishPackage(bytes.size(), file, *house, Timestamp::now(), sha));

    // One tick of the shortened refresh brings it to the card.
    const int loads = requestCount(QStringLiteral("/rest/v1/zorvel_project_backups"));
    ASSERT_TRUE(waitUntil([&] {
        auto *count = page.findChild<QWidget *>(QStringLiteral("cloud-preview-count-semantics-") + kHouse);
        return count && count->accessibleName() == QStringLiteral("5 fotografij");
    }));
    EXPECT_GT(requestCount(QStringLiteral("/rest/v1/zorvel_project_backups")), loads);
    EXPECT_EQ(cloud.cloudPreviews.value(kHouse).captureCount, 5);
    page.grab().save(screenshotPath(root.path(), QStringLiteral("cloud-page-signed-in.png")));

    // Signing out leaves only the sign-in card, and the top bar's sign-in button.
    awaitBlocking(viewer->signOut());
    ASSERT_TRUE(waitUntil([&] {
        auto *card = page.findChild<QWidget *>(QStringLiteral("viewer-ovrik-cloud-sign-in"));
        return card && card->isVisible();
    }));
    EXPECT_TRUE(cloud.cloudProjects.isEmpty());
    EXPECT_FALSE(cloud.cloudRefreshTimer);
    EXPECT_FALSE(page.findChild<QWidget *>(QStringLiteral("home-cloud-project-") + kHouse)
        && page.findChild<QWidget *>(QStringLiteral("home-cloud-project-") + kHouse)->isVisible());
    page.grab().save(screenshotPath(root.path(), QStringLiteral("cloud-page-signed-out.png")));
}

} // namespace
