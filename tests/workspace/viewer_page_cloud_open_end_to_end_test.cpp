// Opening a cloud project of several MiB that this profile has not downloaded yet, from its card,
// against the loopback back end: the download is written on its own writer thread, the card shows
// how far it is, and the project opens in a tab. A download the cloud projects dialog started shows
// on its card and in the status line after the dialog closed, until it ends. The tests' main fails the test on any warning of an
// object touched from the wrong thread.

#include "devcloud/dev_cloud_server.h"
#include "src/cloud_dialogs/viewer_cloud_dialog.h"
#include "src/look/viewer_loading.h"
#include "src/workspace/viewer_page.h"
#include "tests/support/package_fixture_builder.h"
#include "tests/support/screenshot_path.h"
#include "tests/support/viewer_page_cloud_driver.h"
#include "tests/workspace/dev_cloud_demo_fixture.h"
#include "tests/workspace/viewer_page_test_access.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QRandomGenerator>
#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <limits>

using Access = ZorvelViewerPageTestAccess;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// A real JPEG that compresses badly: a few make a package of several MiB.
QByteArray noisyJpeg(int seed)
{
    QImage image(1200, 900, QImage::Format_RGB32);
    QRandomGenerator random { quint32(seed) };
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = 0xff000000u | (random.generate() & 0xffffffu);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 100);
    return bytes;
}

// Every progress the card's bar was shown with, as its events arrive on the application's thread.
class CardProgressLog : public QObject
{
public:
    explicit CardProgressLog(const QString &projectId)
        : m_name(QStringLiteral("home-cloud-progress-") + projectId)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~CardProgressLog() override { QCoreApplication::instance()->removeEventFilter(this); }

    const QList<double> &shown() const { return m_shown; }
    bool showedPartOfTheWay() const
    {
        return std::any_of(m_shown.begin(), m_shown.end(), [](double share) { return share > 0 && share < 1; });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched->objectName() == m_name) {
            if (const auto *bar = qobject_cast<ViewerLoadingBar *>(watched); bar && bar->progress())
                m_shown.append(*bar->progress());
        }
        return false;
    }

private:
    QString m_name;
    QList<double> m_shown;
};

struct LargeOpenCase
{
    const char *name;
    // Parts of this size; a single object when the package is smaller.
    qint64 chunkSize;
};

void PrintTo(const LargeOpenCase &c, std::ostream *out)
{
    *out << c.name;
}

// The demo account with a house of several MiB, "Široka hiša" ("siroka-hisa"), in parts of `chunkSize`.
class WideHouseFixture : public DevCloudDemoFixture
{
protected:
    bool seedWideHouse(qint64 chunkSize)
    {
        // Three photos of about 2 MiB each: every object is above the writer thread's 1 MiB.
        QList<fixtures::PackageFixtureCapture> captures;
        for (int i = 0; i < 3; ++i)
            captures.append({ QStringLiteral("siroka-foto-%1").arg(i + 1), noisyJpeg(i + 1), {}, QStringLiteral("jpg"),
                QStringLiteral("photo"), i });
        fixtures::PackageFixtureBuilder builder(captures);
        fixtures::replaceJsonText(builder.manifest, "project-1", "siroka-hisa");
        fixtures::replaceJsonText(builder.manifest, "Stanovanje Novak", "Široka hiša");
        for (auto &capture : builder.manifest["captures"]) {
            capture["imageWidth"] = 1200;
            capture["imageHeight"] = 900;
        }
        const QString file = builder.writeTo(root.path(), QStringLiteral("siroka.zorvel"));
        if (QFileInfo(file).size() <= 4 * kMiB)
            return false;
        server->seedRevision(demo.userId, QStringLiteral("siroka-hisa"), QStringLiteral("Široka hiša"), file, chunkSize);
        return true;
    }
};

// The signed downloads of the demo account's project `projectId`.
QString houseObjects(const QString &userId, const QString &projectId)
{
    return QStringLiteral("GET /storage/v1/object/sign/%1/%2/%3/*")
        .arg(QString::fromLatin1(DevCloudServer::kBucket), userId, projectId);
}

class ViewerPageCloudOpenEndToEndTest : public WideHouseFixture, public ::testing::WithParamInterface<LargeOpenCase>
{
};

TEST_P(ViewerPageCloudOpenEndToEndTest, AnUncachedProjectOfSeveralMiBOpensFromItsCardWithItsProgressShown)
{
    const QString projectId = QStringLiteral("siroka-hisa");
    ASSERT_TRUE(seedWideHouse(GetParam().chunkSize));

    ZorvelViewerPage::Values values;
    values.cloudService = service;
    ZorvelViewerPage page(std::move(values), nullptr, std::make_shared<QuickPageEnvironment>());
    page.resize(1400, 900);
    page.show();
    ZorvelViewerPageState &state = page.state();
    const PageStatusLog statuses(state);
    const auto &cloud = Access::account(state);
    ASSERT_TRUE(
        waitUntil([&] { return cloud.cloudLibraryLoaded && !state.busy() && state.currentCloudProject(projectId); }));
    ASSERT_FALSE(QFileInfo::exists(accountCacheFolder(demo.userId) + u'/'
        + state.currentCloudProject(projectId)->latest.sha256 + QStringLiteral(".zorvel")));

    const CardProgressLog progress(projectId);
    QTest::mouseClick(page.findChild<QToolButton *>(QStringLiteral("home-section-cloud-toggle")), Qt::LeftButton);
    ASSERT_TRUE(clickProjectCard(page, projectId));
    ASSERT_TRUE(waitUntil([&] {
        return state.sessions().size() == 1 && !cloud.openingCloudProjectId && !state.busy();
    })) << statuses.shown();
    EXPECT_FALSE(state.statusIsError()) << statuses.shown();
    EXPECT_EQ(state.workingCopy().cloudProjectId, projectId);
    ASSERT_TRUE(state.workingCopy().package);
    EXPECT_EQ(state.workingCopy().package->project.name, QStringLiteral("Široka hiša"));
    EXPECT_EQ(state.workingCopy().package->captures.size(), 3);
    EXPECT_TRUE(progress.showedPartOfTheWay()) << progress.shown().size() << " progress values shown";
}

INSTANTIATE_TEST_SUITE_P(Downloads, ViewerPageCloudOpenEndToEndTest,
    ::testing::Values(
        LargeOpenCase { "OneObject", std::numeric_limits<qint64>::max() }, LargeOpenCase { "PartsOfTwoMiB", 2 * kMiB }),
    [](const ::testing::TestParamInfo<LargeOpenCase> &info) { return std::string(info.param.name); });

using ViewerPageDialogDownloadEndToEndTest = WideHouseFixture;

TEST_F(ViewerPageDialogDownloadEndToEndTest, ADownloadStartedInTheCloudDialogShowsOnItsCardAndInTheStatusLineUntilItEnds)
{
    const QString house = QStringLiteral("siroka-hisa");
    ASSERT_TRUE(seedWideHouse(std::numeric_limits<qint64>::max()));
    auto environment = std::make_shared<QuickPageEnvironment>();
    environment->showCloudProjects = [](std::shared_ptr<ViewerCloudGateway> cloud, QWidget *parent) {
        return ViewerCloudDialog::show(parent, std::move(cloud));
    };
    const auto window = showCloudPage(service, false, 900, environment);
    ZorvelViewerPage &page = *window;
    ZorvelViewerPageState &state = page.state();
    const PageStatusLog statuses(state);
    const auto &cloud = Access::account(state);
    ASSERT_TRUE(waitUntil([&] { return cloud.cloudLibraryLoaded && !state.busy() && state.currentCloudProject(house); }));
    QTest::mouseClick(page.findChild<QToolButton *>(QStringLiteral("home-section-cloud-toggle")), Qt::LeftButton);
    ASSERT_NE(shownProjectCard(page, house), nullptr);
    const qint64 length = state.currentCloudProject(house)->latest.byteLength;
    ASSERT_GT(length, 100);

    // The revision's bytes stop coming in the middle (a preview's signed download takes no fault).
    server->addFault(houseObjects(demo.userId, house), DevCloudFault::of(DevCloudFault::Kind::stallAfter, length / 2));
    state.showCloudProjects();
    const QPointer<QDialog> dialog = shownPageDialog(page, QStringLiteral("viewer-pelvar-cloud-dialog"));
    ASSERT_TRUE(dialog);
    QPushButton *open = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        open = dialog->findChild<QPushButton *>(QStringLiteral("viewer-cloud-open-") + house);
        return open && open->isEnabled();
    }));
    QTest::mouseClick(open, Qt::LeftButton);
    const auto reached = [&] {
        const QList<ViewerCloudRunningDownload> running = service->runningDownloads();
        return running.size() == 1 && running.first().done > 0 ? running.first().done : qint64(0);
    };
    ASSERT_TRUE(waitUntil([&] { return reached() > 0; }));
    ASSERT_LT(reached(), length);
    ASSERT_TRUE(dialog);
    QAbstractButton *close = static_cast<ViewerModalDialog *>(dialog.data())->closeButton();
    ASSERT_TRUE(close);
    QTest::mouseClick(close, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !page.findChild<QDialog *>(QStringLiteral("viewer-pelvar-cloud-dialog")); }));

    // The card shows how far the download is and the status line names it, once they caught up with it.
    const auto percentOf = [&](qint64 done) { return QString::number(int(double(done) / double(length) * 100)); };
    const QString named = QStringLiteral("Prenašam projekt Široka hiša … ");
    ViewerLoadingBar *bar = nullptr;
    QString percent;
    ASSERT_TRUE(waitUntil([&] {
        const qint64 done = reached();
        bar = page.findChild<ViewerLoadingBar *>(QStringLiteral("home-cloud-progress-") + house);
        percent = percentOf(done);
        return done > 0 && bar && bar->isVisible() && bar->progress()
            && std::abs(*bar->progress() - double(done) / double(length)) < 0.01
            && state.statusMessage() == named + percent + QStringLiteral(" %");
    })) << statuses.shown() << " at " << reached() << " of " << length;
    EXPECT_FALSE(state.statusIsError());
    EXPECT_TRUE(state.sessions().isEmpty());
    page.grab().save(screenshotPath(root.path(), QStringLiteral("dialog-download-on-its-card.png")));

    // The download ends (the back end goes): its bar and its status leave with it.
    server->stop();
    ASSERT_TRUE(waitUntil([&] { return service->runningDownloads().isEmpty(); }));
    EXPECT_TRUE(waitUntil([&] {
        const QWidget *left = page.findChild<ViewerLoadingBar *>(QStringLiteral("home-cloud-progress-") + house);
        return !left || !left->isVisible();
    }));
    EXPECT_FALSE(state.statusMessage().startsWith(QStringLiteral("Prenašam projekt"))) << statuses.shown();
    EXPECT_TRUE(state.sessions().isEmpty());
    // The status line says that it failed, and why.
    EXPECT_TRUE(statuses.waitFor(QStringLiteral("Prenos projekta Široka hiša ni uspel: Datoteke trenutno ni mogoče "
                                                "prenesti. Preveri povezavo in poskusi znova.")))
        << statuses.shown();
}

// A download the cloud projects dialog left running that completes says that the project is ready and
// where to open it; no tab opens unasked, and its card then opens it without a second download.
TEST_F(ViewerPageDialogDownloadEndToEndTest, ADownloadTheCloudDialogLeftRunningSaysWhenItIsReadyAndWhere)
{
    const QString house = QStringLiteral("siroka-hisa");
    ASSERT_TRUE(seedWideHouse(std::numeric_limits<qint64>::max()));
    ZorvelViewerPage::Values values;
    values.cloudService = service;
    auto environment = std::make_shared<QuickPageEnvironment>();
    environment->showCloudProjects = [](std::shared_ptr<ViewerCloudGateway> cloud, QWidget *parent) {
        return ViewerCloudDialog::show(parent, std::move(cloud));
    };
    ZorvelViewerPage page(std::move(values), nullptr, environment);
    page.resize(1400, 900);
    page.show();
    ZorvelViewerPageState &state = page.state();
    const PageStatusLog statuses(state);
    ASSERT_TRUE(waitUntil([&] {
        return Access::account(state).cloudLibraryLoaded && !state.busy() && state.currentCloudProject(house);
    }));
    QTest::mouseClick(page.findChild<QToolButton *>(QStringLiteral("home-section-cloud-toggle")), Qt::LeftButton);
    ASSERT_NE(shownProjectCard(page, house), nullptr);
    const qint64 length = state.currentCloudProject(house)->latest.byteLength;

    // The revision's bytes wait halfway until the test lets them go on.
    server->addFault(houseObjects(demo.userId, house), DevCloudFault::of(DevCloudFault::Kind::holdAfter, length / 2));
    state.showCloudProjects();
    const QPointer<QDialog> dialog = shownPageDialog(page, QStringLiteral("viewer-pelvar-cloud-dialog"));
    ASSERT_TRUE(dialog);
    QPushButton *open = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        open = dialog->findChild<QPushButton *>(QStringLiteral("viewer-cloud-open-") + house);
        return open && open->isEnabled();
    }));
    QTest::mouseClick(open, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        const QList<ViewerCloudRunningDownload> running = service->runningDownloads();
        return running.size() == 1 && running.first().done > 0;
    }));
    QTest::mouseClick(static_cast<ViewerModalDialog *>(dialog.data())->closeButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !page.findChild<QDialog *>(QStringLiteral("viewer-pelvar-cloud-dialog")); }));
    const int signedBefore = signRequestCount();

    server->releaseHeldAnswers();
    ASSERT_TRUE(waitUntil([&] { return service->runningDownloads().isEmpty(); }));
    const QString ready = QStringLiteral(
        "Projekt Široka hiša je prenesen. Odpreš ga s kartico v razdelku »Moji projekti iz Zorvel Cloud«.");
    ASSERT_TRUE(statuses.waitFor(ready)) << statuses.shown();
    EXPECT_EQ(state.statusMessage(), ready) << statuses.shown();
    EXPECT_FALSE(state.statusIsError());
    EXPECT_TRUE(state.sessions().isEmpty());

    ASSERT_TRUE(clickProjectCard(page, house));
    ASSERT_TRUE(waitUntil([&] { return state.sessions().size() == 1 && !state.busy(); }));
    EXPECT_EQ(signRequestCount(), signedBefore);
}

} // namespace
