#include "src/workspace/viewer_page.h"

#include "src/home/cloud_revision_texts.h"
#include "src/settings/viewer_settings_store.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/fake_cloud_gateway.h"
#include "tests/support/package_fixture_builder.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scoped_temporary_folder.h"
#include "tests/workspace/viewer_page_test_access.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QCryptographicHash>
#include <gtest/gtest.h>

using Access = ZorvelViewerPageTestAccess;

namespace {

const QString kOwner = QStringLiteral("00000000-0000-4000-8000-000000000001");
const QString kOtherOwner = QStringLiteral("00000000-0000-4000-8000-000000000002");

void settle()
{
    for (int round = 0; round < 5; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

ViewerCloudAccount account(const QString &id = kOwner)
{
    return ViewerCloudAccount { id, QStringLiteral("ana@primer.si"), ViewerSessionVerification::verified };
}

QString sha(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A project of `count` revisions, newest first; revision i has the id "<id>-r<i>".
ViewerCloudProject project(const QString &id, const QString &name, int count = 1)
{
    ViewerCloudProject project;
    project.projectId = id;
    project.projectName = name;
    for (int index = 0; index < count; ++index) {
        ViewerCloudBackup revision;
        revision.id = id + QStringLiteral("-r%1").arg(index);
        revision.userId = kOwner;
        revision.projectId = id;
        revision.projectName = name;
        revision.sha256 = sha((id + QString::number(index)).toUtf8());
        revision.byteLength = 10;
        project.revisions.append(revision);
    }
    project.latest = project.revisions.first();
    return project;
}

ViewerCloudLibrary library(const QList<ViewerCloudProject> &projects, const QList<ViewerCloudProject> &archived = {})
{
    ViewerCloudLibrary library;
    library.projects = projects;
    library.archivedProjects = archived;
    return library;
}

// A download the test lets finish (or fail) when it chooses.
struct HeldDownload
{
    FakeGatewayLatch latch;
    QString file;
    std::exception_ptr error;
};

class SettingsEnvironment : public ViewerPageEnvironment
{
public:
    explicit SettingsEnvironment(QString folder) : m_folder(std::move(folder)) {}
    std::unique_ptr<ViewerSettingsStore> makeSettingsStore() override
    {
        return std::make_unique<ViewerSettingsStore>(m_folder);
    }

private:
    QString m_folder;
};

class ViewerPageCloudCardsTest : public ::testing::Test
{
protected:
    ScopedTemporaryFolder data;
    ScopedTemporaryFolder files;
    ScopedEnvironmentVariable localAppData { "LOCALAPPDATA", data.path().toUtf8() };
    std::shared_ptr<FakeCloudGateway> gateway = std::make_shared<FakeCloudGateway>();
    std::unique_ptr<ZorvelViewerPage> page;

    ZorvelViewerPageState &state() { return page->state(); }
    const ZorvelViewerPageState::Account &cloud() { return Access::account(page->state()); }

    // A signed-in page whose library holds `projects` (and `archived`).
    void makePage(const QList<ViewerCloudProject> &projects, const QList<ViewerCloudProject> &archived = {})
    {
        page.reset();
        gateway->library = library(projects, archived);
        gateway->setAccount(account());
        ZorvelViewerPage::Values values;
        values.cloudService = gateway;
        page = std::make_unique<ZorvelViewerPage>(
            std::move(values), nullptr, std::make_shared<SettingsEnvironment>(data.path()));
        page->resize(1200, 900);
        settle();
        ASSERT_EQ(cloud().cloudProjects.size(), projects.size());
    }

    // A real package file for the fake's downloads, named `name` in the test's folder.
    QString packageFile(const QString &name = QStringLiteral("revision.zorvel"))
    {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPG");
        fixtures::PackageFixtureBuilder builder({ { QStringLiteral("capture-1"), jpeg } });
        fixtures::captureEntry(builder.manifest, 0)["imageWidth"] = 64;
        fixtures::captureEntry(builder.manifest, 0)["imageHeight"] = 48;
        return builder.writeTo(files.path(), name);
    }

    // Downloads wait for the test from now on; each is one entry of the returned list.
    std::shared_ptr<QList<std::shared_ptr<HeldDownload>>> holdDownloads()
    {
        auto held = std::make_shared<QList<std::shared_ptr<HeldDownload>>>();
        gateway->onDownloadBackup = [held](ViewerCloudBackup) -> QCoro::Task<QString> {
            auto download = std::make_shared<HeldDownload>();
            held->append(download);
            co_await download->latch;
            if (download->error)
                std::rethrow_exception(download->error);
            co_return download->file;
        };
        return held;
    }
};

TEST_F(ViewerPageCloudCardsTest, OpeningTheHeadReloadsItsPreviewAndAnOlderRevisionDoesNot)
{
    struct Case
    {
        int revision;
        int previewLoads;
    };
    for (const Case &c : { Case { 0, 1 }, Case { 2, 0 } }) {
        SCOPED_TRACE(c.revision);
        const ViewerCloudProject house = project(QStringLiteral("hisa"), QStringLiteral("Hiša"), 3);
        makePage({ house });
        // The library's preview load answered none; only a retry asks again.
        const qsizetype previewCalls = gateway->previewCalls.size();
        gateway->downloadedFile = packageFile(QStringLiteral("r%1.zorvel").arg(c.revision));

        state().openCloudBackup(house, house.revisions[c.revision]);
        ASSERT_TRUE(waitUntil([&] { return !cloud().openingCloudProjectId.has_value(); }));
        settle();
        ASSERT_EQ(gateway->downloads.size(), qsizetype(1));
        EXPECT_EQ(gateway->downloads[0].id, house.revisions[c.revision].id);
        EXPECT_EQ(gateway->previewCalls.size() - previewCalls, c.previewLoads);
        ASSERT_EQ(state().sessions().size(), 1);
        EXPECT_EQ(state().workingCopy().cloudProjectId, QStringLiteral("hisa"));
        EXPECT_EQ(state().workingCopy().cloudOwnerId, kOwner);
        EXPECT_FALSE(state().statusIsError()) << state().statusMessage().toStdString();
        gateway->downloads.clear();
    }
}

TEST_F(ViewerPageCloudCardsTest, AnOpenNamesTheRevisionInLowerCaseAndRefusesASecondOpen)
{
    const ViewerCloudProject kitchen = project(QStringLiteral("kuhinja"), QStringLiteral("Novak - Kuhinja"), 5);
    makePage({ kitchen });
    auto held = holdDownloads();

    state().openCloudBackup(kitchen, kitchen.revisions[3]);
    EXPECT_EQ(state().statusMessage(), QStringLiteral("Varno pripravljam različico 2 projekta novak - kuhinja…"));
    EXPECT_FALSE(state().statusIsError());
    EXPECT_EQ(cloud().openingCloudProjectId, QStringLiteral("kuhinja"));
    state().openCloudProject(kitchen);
    EXPECT_EQ(held->size(), 1);

    held->at(0)->error = std::make_exception_ptr(ViewerCloudLoadException(ViewerCloudLoadIssue::unavailable));
    held->at(0)->latch.open();
    settle();
    const QString text = cloudLibraryErrorText(ViewerCloudLoadIssue::unavailable);
    EXPECT_EQ(state().statusMessage(), text);
    EXPECT_TRUE(state().statusIsError());
    EXPECT_EQ(cloud().cloudLibraryMessage, text);
    EXPECT_FALSE(cloud().openingCloudProjectId.has_value());
    EXPECT_TRUE(state().sessions().isEmpty());
}

TEST_F(ViewerPageCloudCardsTest, ASignOutDuringTheDownloadOpensNothingAndShowsNoError)
{
    const ViewerCloudProject house = project(QStringLiteral("hisa"), QStringLiteral("Hiša"));
    makePage({ house });
    auto held = holdDownloads();
    state().openCloudProject(house);
    ASSERT_EQ(held->size(), 1);

    gateway->setAccount(std::nullopt);
    settle();
    // A new sign-in meanwhile does not make the old download count.
    gateway->setAccount(account(kOtherOwner));
    settle();
    held->at(0)->file = packageFile();
    held->at(0)->latch.open();
    settle();
    EXPECT_TRUE(state().sessions().isEmpty());
    EXPECT_FALSE(state().statusIsError());
    EXPECT_FALSE(cloud().openingCloudProjectId.has_value());
    EXPECT_FALSE(cloud().cloudLibraryMessage.has_value());
}

TEST_F(ViewerPageCloudCardsTest, AnOpenClearsOnlyTheOpeningMarkerItSetItself)
{
    const ViewerCloudProject house = project(QStringLiteral("hisa"), QStringLiteral("Hiša"));
    makePage({ house });
    auto held = holdDownloads();
    state().openCloudProject(house);
    ASSERT_EQ(held->size(), 1);
    // The account changes back and forth: the first open's marker is dropped, a second open of
    // the same project starts and holds it.
    gateway->setAccount(std::nullopt);
    gateway->setAccount(account());
    settle();
    state().openCloudProject(house);
    ASSERT_EQ(held->size(), 2);

    held->at(0)->error = std::make_exception_ptr(std::runtime_error("late"));
    held->at(0)->latch.open();
    settle();
    EXPECT_EQ(cloud().openingCloudProjectId, QStringLiteral("hisa"));

    held->at(1)->file = packageFile();
    held->at(1)->latch.open();
    ASSERT_TRUE(waitUntil([&] { return !cloud().openingCloudProjectId.has_value(); }));
    settle();
    EXPECT_EQ(state().sessions().size(), 1);
}

} // namespace
