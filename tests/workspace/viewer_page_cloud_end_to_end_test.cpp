// The page with the real cloud service against the loopback back end and its demo account: the
// signed-in library with previews on the home screen, and a revision that a second client
// publishes reaching its card after one (shortened) tick of the periodic refresh.

#include "cloud/viewer_cloud_configuration.h"
#include "cloud/viewer_cloud_endpoint_policy.h"
#include "cloud/viewer_cloud_service.h"
#include "devcloud/dev_cloud_server.h"
#include "devcloud/program/dev_cloud_demo.h"
#include "src/home/cloud_project_card.h"
#include "src/workspace/viewer_page.h"
#include "tests/support/await_blocking.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/package_fixture_builder.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/screenshot_path.h"
#include "tests/workspace/viewer_page_test_access.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using Access = ZorvelViewerPageTestAccess;

namespace {

const QString kHouse = QStringLiteral("hisa-novak");

// The application's surroundings with the page's timers a hundred times shorter.
class QuickEnvironment : public ViewerPageEnvironment
{
public:
    std::chrono::milliseconds duration(std::chrono::milliseconds nominal) const override { return nominal / 100; }
};

void replaceText(nlohmann::ordered_json &json, const std::string &from, const std::string &to)
{
    if (json.is_string() && json.get<std::string>() == from)
        json = to;
    else if (json.is_structured())
        for (auto &child : json)
            replaceText(child, from, to);
}

// A package of the house project with `count` real photos.
QString housePackage(const QString &folder, int count)
{
    QList<fixtures::PackageFixtureCapture> captures;
    for (int index = 0; index < count; ++index) {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(index * 50, 200, 200));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPG");
        captures.append({ QStringLiteral("nova-foto-%1").arg(index + 1), bytes, {}, QStringLiteral("jpg"),
            QStringLiteral("photo"), index });
    }
    fixtures::PackageFixtureBuilder builder(captures);
    replaceText(builder.manifest, "project-1", kHouse.toStdString());
    replaceText(builder.manifest, "Stanovanje Novak", "Hiša Novak");
    for (auto &capture : builder.manifest["captures"]) {
        capture["imageWidth"] = 64;
        capture["imageHeight"] = 48;
    }
    return builder.writeTo(folder, QStringLiteral("hisa-3.zorvel"));
}

class ViewerPageCloudEndToEndTest : public ::testing::Test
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

    // A signed-in client of its own data and cache folders.
    std::shared_ptr<ViewerCloudService> signedInClient(const QString &name)
    {
        ViewerCloudProjectSettings settings;
        settings.projectUrl = server.baseUrl();
        settings.anonKey = server.anonKey();
        settings.emailRedirect = QUrl(server.baseUrl().toString() + QStringLiteral("/account-confirmed"));
        settings.endpointPolicy = ViewerCloudEndpointPolicy::withLoopback();
        auto gateway = awaitBlocking(ViewerCloudConfiguration::initialize(
            true, root.path() + QStringLiteral("/data-") + name, settings));
        auto service = std::dynamic_pointer_cast<ViewerCloudService>(gateway);
        EXPECT_TRUE(service);
        if (!service)
            return nullptr;
        const QString cache = root.path() + QStringLiteral("/cache-") + name;
        service->setCacheDirectoryProvider([cache] { return cache; });
        services.append(service);
        EXPECT_TRUE(awaitBlocking(service->signIn(demo.email, demo.password)));
        return service;
    }
};

TEST_F(ViewerPageCloudEndToEndTest, TheSignedInLibraryShowsItsPreviewsAndASecondClientsPublishAfterOneTick)
{
    std::shared_ptr<ViewerCloudService> viewer = signedInClient(QStringLiteral("viewer"));
    ASSERT_TRUE(viewer);
    ZorvelViewerPage::Values values;
    values.cloudService = viewer;
    ZorvelViewerPage page(std::move(values), nullptr, std::make_shared<QuickEnvironment>());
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
    std::shared_ptr<ViewerCloudService> other = signedInClient(QStringLiteral("other"));
    ASSERT_TRUE(other);
    // Publishing needs the server's confirmation of the session.
    ASSERT_TRUE(waitUntil([&] { return other->account() && other->account()->isVerified(); }));
    const ViewerCloudLibrary library = awaitBlocking(other->loadLibrary());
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
    awaitBlocking(other->publishPackage(bytes.size(), file, *house, Timestamp::now(), sha));

    // One tick of the shortened refresh brings it to the card.
    const int loads = int(server.requestsTo(QStringLiteral("/rest/v1/zorvel_project_backups")).size());
    ASSERT_TRUE(waitUntil([&] {
        auto *count = page.findChild<QWidget *>(QStringLiteral("cloud-preview-count-semantics-") + kHouse);
        return count && count->accessibleName() == QStringLiteral("5 fotografij");
    }));
    EXPECT_GT(server.requestsTo(QStringLiteral("/rest/v1/zorvel_project_backups")).size(), loads);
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
