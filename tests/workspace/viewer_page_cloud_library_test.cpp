/*
 * Runs a viewer page over a fake cloud gateway and checks the account state the page keeps while
 * library refreshes, preview loads, account changes and failures overlap. The tests hold the
 * gateway's answers and release or fail them by hand, so the order in which replies arrive is
 * fixed by the test. The page reads its time from a clock that the test moves, and settle() lets
 * pending work finish before state is compared. Hold flags and library contents that should affect
 * the first refresh must be set before the page is made, because making it already runs that
 * refresh.
 */
#include "src/workspace/viewer_page.h"

#include "src/settings/viewer_settings_store.h"
#include "tests/support/fake_cloud_gateway.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scoped_temporary_folder.h"
#include "tests/workspace/cloud_page_test_support.h"
#include "tests/workspace/page_test_support.h"
#include "tests/workspace/viewer_page_test_access.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QTimeZone>
#include <QTimer>
#include <gtest/gtest.h>

using Access = ZorvelViewerPageTestAccess;

namespace {

const QString kFirstId = QStringLiteral("00000000-0000-4000-8000-000000000001");
const QString kSecondId = QStringLiteral("00000000-0000-4000-8000-000000000002");

// A stable 64-digit lowercase hex hash: equal seeds give equal revisions, different seeds give
// different ones.
QString seedSha(const QString &seed)
{
    return QString::fromLatin1(QCryptographicHash::hash(seed.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// The revision seed changes only the hash. seededProject("p") hashes "p" and seededProject("p",
// "second revision") hashes "psecond revision", so both are the same project and revision id with
// different content. The user id is kFirstId even when a test hands the project to the second
// account.
ViewerCloudProject seededProject(const QString &id, const QString &revisionSeed = QString())
{
    ViewerCloudBackup revision;
    revision.id = id + QStringLiteral("-r");
    revision.userId = kFirstId;
    revision.projectId = id;
    revision.projectName = QStringLiteral("Projekt ") + id;
    revision.sha256 = seedSha(id + revisionSeed);
    ViewerCloudProject project;
    project.projectId = id;
    project.projectName = revision.projectName;
    project.latest = revision;
    project.revisions = { revision };
    return project;
}

// Keeps the list's order, so comparing two results checks the order as well as the members.
QStringList ids(const QList<ViewerCloudProject> &projects)
{
    QStringList list;
    for (const ViewerCloudProject &project : projects)
        list << project.projectId;
    return list;
}

// A one-photo preview of the project's latest revision.
std::optional<ViewerCloudProjectPreview> previewOf(const ViewerCloudProject &project)
{
    return ViewerCloudProjectPreview { project.latest.sha256, 1, QByteArray("jpeg of ") + project.projectId.toUtf8() };
}

// The page's surroundings with a clock the test moves; settings in the test's folder.
class ClockEnvironment : public ViewerPageEnvironment
{
public:
    explicit ClockEnvironment(QString folder) : m_folder(std::move(folder)) {}
    QDateTime now() const override { return clock; }
    std::unique_ptr<ViewerSettingsStore> makeSettingsStore() override
    {
        return std::make_unique<ViewerSettingsStore>(m_folder);
    }

    // Starts at a fixed noon and stands still until a test assigns it, so waits of a minute or an
    // hour cost no real time.
    QDateTime clock = QDateTime(QDate(2026, 3, 5), QTime(12, 0), Qt::UTC);

private:
    QString m_folder;
};

// Member order matters here. The folder comes first because the environment variable and the page
// environment take its path, and the page comes last so that it is destroyed before the gateway,
// the environment and the folder it works with.
class ViewerPageCloudLibraryTest : public ::testing::Test
{
protected:
    ScopedTemporaryFolder data;
    ScopedEnvironmentVariable localAppData { "LOCALAPPDATA", data.path().toUtf8() };
    std::shared_ptr<FakeCloudGateway> gateway = std::make_shared<FakeCloudGateway>();
    std::shared_ptr<ClockEnvironment> environment = std::make_shared<ClockEnvironment>(data.path());
    std::unique_ptr<ZorvelViewerPage> page;

    // Both accessors dereference the page, so they may be called only after makePage. They return
    // references to the live state, so every call sees the current values.
    ZorvelViewerPageState &state() { return page->state(); }
    const ZorvelViewerPageState::Account &cloud() { return Access::account(page->state()); }

    // A page whose gateway holds `signedIn`; its first refresh runs after the first frame.
    void makePage(std::optional<ViewerCloudAccount> signedIn)
    {
        // Set before the page exists, so the page starts with this account instead of seeing an
        // account change.
        gateway->setAccount(std::move(signedIn));
        ZorvelViewerPage::Values values;
        values.cloudService = gateway;
        page = std::make_unique<ZorvelViewerPage>(std::move(values), nullptr, environment);
        page->resize(1200, 900);
        settle();
    }

    // Signed in with `projects` loaded from the server.
    void makeLoadedPage(const QList<ViewerCloudProject> &projects)
    {
        // Must be in place before makePage, whose settle() already completes the first refresh.
        // Library loads must not be held here, or the list would still be empty at the check
        // below.
        gateway->library = library(projects);
        makePage(account(kFirstId));
        ASSERT_EQ(ids(cloud().cloudProjects), ids(projects));
    }
};

TEST_F(ViewerPageCloudLibraryTest, OfTwoQuickRefreshesOnlyTheSecondIsAppliedAndEndsTheLoading)
{
    gateway->holdLibraryLoads = true;
    makePage(account(kFirstId));
    ASSERT_EQ(gateway->libraryCalls.size(), 1);
    EXPECT_TRUE(cloud().cloudLibraryLoading);
    // A refresh asked for while another is in flight starts its own call; it neither joins the
    // first nor is skipped.
    state().refreshCloudProjects();
    ASSERT_EQ(gateway->libraryCalls.size(), 2);

    // The overtaken answer arrives first. It must not fill the list, and it must not end the
    // loading state either, because the second call is still open.
    gateway->libraryCalls[0]->answer(library({ seededProject(QStringLiteral("old")) }));
    settle();
    EXPECT_TRUE(cloud().cloudProjects.isEmpty());
    EXPECT_TRUE(cloud().cloudLibraryLoading);

    gateway->libraryCalls[1]->answer(library({ seededProject(QStringLiteral("new")) }));
    settle();
    EXPECT_EQ(ids(cloud().cloudProjects), QStringList { QStringLiteral("new") });
    EXPECT_FALSE(cloud().cloudLibraryLoading);
    EXPECT_TRUE(cloud().cloudLibraryLoaded);
}

TEST_F(ViewerPageCloudLibraryTest, AnAccountSwitchDuringARefreshNeverShowsTheOldLibrary)
{
    gateway->holdLibraryLoads = true;
    makePage(account(kFirstId));
    ASSERT_EQ(gateway->libraryCalls.size(), 1);

    gateway->setAccount(account(kSecondId));
    // The new account's visible refresh starts at once.
    ASSERT_EQ(gateway->libraryCalls.size(), 2);
    EXPECT_TRUE(cloud().cloudLibraryLoading);
    // The reply to the first account's request arrives when the second account is already signed
    // in. Applying it would show one account's projects to the other.
    gateway->libraryCalls[0]->answer(library({ seededProject(QStringLiteral("first-account")) }));
    settle();
    EXPECT_TRUE(cloud().cloudProjects.isEmpty());
    EXPECT_TRUE(cloud().cloudLibraryLoading);

    gateway->libraryCalls[1]->answer(library({ seededProject(QStringLiteral("second-account")) }));
    settle();
    EXPECT_EQ(ids(cloud().cloudProjects), QStringList { QStringLiteral("second-account") });
    EXPECT_FALSE(cloud().cloudLibraryLoading);
}

TEST_F(ViewerPageCloudLibraryTest, AConfirmedSignInRestartsTheTimerAndRefreshesOtherSessionChangesOnlyCount)
{
    makePage(account(kFirstId, ViewerSessionVerification::signInRequired));
    const qsizetype loads = gateway->libraryCalls.size();
    // A QPointer turns null when its object is deleted, which tells a replaced timer from one that
    // was merely started again.
    QPointer<QTimer> timer = cloud().cloudRefreshTimer;
    ASSERT_TRUE(timer);
    const int generation = cloud().accountGeneration;

    gateway->setAccount(account(kFirstId, ViewerSessionVerification::verified));
    EXPECT_EQ(gateway->libraryCalls.size(), loads + 1);
    EXPECT_TRUE(timer.isNull());
    ASSERT_TRUE(cloud().cloudRefreshTimer);
    EXPECT_TRUE(cloud().cloudRefreshTimer->isActive());
    EXPECT_EQ(cloud().accountGeneration, generation + 1);

    timer = cloud().cloudRefreshTimer;
    // Three more session changes of the same account. None may load the library or replace the
    // timer, not even the step from unavailable back to verified; only the step from
    // signInRequired to verified above did that. Each still raises the generation, so the total is
    // 1 + 3 = 4.
    for (const ViewerSessionVerification next : { ViewerSessionVerification::unavailable,
             ViewerSessionVerification::verified, ViewerSessionVerification::signInRequired }) {
        gateway->setAccount(account(kFirstId, next));
        EXPECT_EQ(gateway->libraryCalls.size(), loads + 1) << enumName(next).toStdString();
        EXPECT_EQ(cloud().cloudRefreshTimer.data(), timer.data());
    }
    EXPECT_EQ(cloud().accountGeneration, generation + 4);

    gateway->setAccount(std::nullopt);
    EXPECT_FALSE(cloud().cloudRefreshTimer);
}

TEST_F(ViewerPageCloudLibraryTest, TenProjectsLoadFourPreviewsAtATimeServedInOrder)
{
    gateway->holdPreviewLoads = true;
    QList<ViewerCloudProject> projects;
    for (int index = 0; index < 10; ++index)
        projects.append(seededProject(QStringLiteral("p%1").arg(index)));
    makeLoadedPage(projects);
    ASSERT_EQ(gateway->previewCalls.size(), 4);
    EXPECT_EQ(cloud().previewLoadsRunning, 4);
    EXPECT_EQ(cloud().previewLoadWaiters.size(), 6);
    // The loading ids cover waiting projects as well as running ones: 4 + 6 = 10.
    EXPECT_EQ(cloud().previewLoadingIds.size(), 10);

    for (int answered = 0; answered < 10; ++answered) {
        gateway->previewCalls[answered]->answer(previewOf(projects[answered]));
        settle();
        // After this answer, answered + 1 loads are done and up to four more may be running, so
        // answered + 5 have been started. The first answer gives 5, the sixth gives 10, and from
        // then on no project is left to start.
        EXPECT_EQ(gateway->previewCalls.size(), std::min(10, answered + 5));
    }
    QStringList asked;
    for (const auto &call : gateway->previewCalls)
        asked << call->revision.projectId;
    EXPECT_EQ(asked, ids(projects));
    EXPECT_EQ(cloud().previewLoadsRunning, 0);
    EXPECT_TRUE(cloud().previewLoadingIds.isEmpty());
    EXPECT_EQ(cloud().cloudPreviews.size(), 10);
    EXPECT_EQ(cloud().cloudPreviews.value(QStringLiteral("p3")).imageBytes, QByteArray("jpeg of p3"));
}

TEST_F(ViewerPageCloudLibraryTest, AFailedPreviewWaitsSixtySecondsEvenForTheTimer)
{
    gateway->holdPreviewLoads = true;
    const ViewerCloudProject only = seededProject(QStringLiteral("p"));
    makeLoadedPage({ only });
    ASSERT_EQ(gateway->previewCalls.size(), 1);
    gateway->previewCalls[0]->fail(std::make_exception_ptr(std::runtime_error("preview failed")));
    settle();
    EXPECT_TRUE(cloud().cloudPreviews.isEmpty());

    // The failure was recorded at 12:00:00, so this tick comes at 12:00:59. It does load the
    // library a second time, but the preview is still inside its waiting time.
    environment->clock = environment->clock.addSecs(59);
    Access::tickCloudRefresh(state());
    settle();
    EXPECT_EQ(gateway->libraryCalls.size(), 2);
    EXPECT_EQ(gateway->previewCalls.size(), 1);

    // Now 12:01:01, 61 seconds after the failure, so the same tick asks for the preview again.
    environment->clock = environment->clock.addSecs(2);
    Access::tickCloudRefresh(state());
    settle();
    ASSERT_EQ(gateway->previewCalls.size(), 2);
    gateway->previewCalls[1]->answer(previewOf(only));
    settle();
    EXPECT_EQ(cloud().cloudPreviews.size(), 1);
    // A successful load also clears the recorded failure time.
    EXPECT_TRUE(cloud().previewFailedAt.isEmpty());
}

TEST_F(ViewerPageCloudLibraryTest, ARevisionWithoutPreviewIsAskedAgainOnlyWhenItsKeyChanges)
{
    const ViewerCloudProject first = seededProject(QStringLiteral("p"));
    makeLoadedPage({ first });
    ASSERT_EQ(gateway->previewCalls.size(), 1); // answered none
    EXPECT_TRUE(cloud().previewFailedKeys.contains(QStringLiteral("p")));

    // An hour is far beyond the sixty seconds a failed load waits, which shows that an answer of
    // no preview is remembered by key and not by time.
    environment->clock = environment->clock.addSecs(3600);
    Access::tickCloudRefresh(state());
    settle();
    EXPECT_EQ(gateway->previewCalls.size(), 1);

    const ViewerCloudProject newer = seededProject(QStringLiteral("p"), QStringLiteral("second revision"));
    gateway->library = library({ newer });
    // The fake looks previews up by the revision's hash, so the entry must exist before the tick
    // that asks for it.
    gateway->previews.insert(newer.latest.sha256, previewOf(newer));
    Access::tickCloudRefresh(state());
    settle();
    ASSERT_EQ(gateway->previewCalls.size(), 2);
    EXPECT_EQ(gateway->previewCalls[1]->revision.sha256, newer.latest.sha256);
    EXPECT_EQ(cloud().cloudPreviews.value(QStringLiteral("p")).requestKey,
        ZorvelViewerPageState::cloudPreviewRequestKey(newer.latest));
    EXPECT_FALSE(cloud().previewFailedKeys.contains(QStringLiteral("p")));
}

TEST_F(ViewerPageCloudLibraryTest, APreviewWhoseProjectChangedWhileItLoadedIsDropped)
{
    gateway->holdPreviewLoads = true;
    const ViewerCloudProject first = seededProject(QStringLiteral("p"));
    makeLoadedPage({ first });
    ASSERT_EQ(gateway->previewCalls.size(), 1);

    // Same project id with a new hash, delivered while the first preview is still in flight.
    const ViewerCloudProject newer = seededProject(QStringLiteral("p"), QStringLiteral("second revision"));
    gateway->library = library({ newer });
    Access::tickCloudRefresh(state());
    settle();
    // The id still matches but the hash is outdated, so accepting this answer would put the old
    // revision's picture on the card.
    gateway->previewCalls[0]->answer(previewOf(first));
    settle();
    EXPECT_FALSE(cloud().cloudPreviews.contains(QStringLiteral("p")));
    // The new key is loaded.
    ASSERT_EQ(gateway->previewCalls.size(), 2);
    EXPECT_EQ(gateway->previewCalls[1]->revision.sha256, newer.latest.sha256);
}

TEST_F(ViewerPageCloudLibraryTest, AFailedRefreshKeepsTheListsAsCachedWithTheIssue)
{
    makeLoadedPage({ seededProject(QStringLiteral("p")) });
    // Held only after the first load has succeeded, so there is a list to keep when the next
    // refresh fails.
    gateway->holdLibraryLoads = true;
    state().refreshCloudProjects();
    gateway->libraryCalls.last()->fail(
        std::make_exception_ptr(ViewerCloudLoadException(ViewerCloudLoadIssue::unavailable)));
    settle();
    EXPECT_EQ(ids(cloud().cloudProjects), QStringList { QStringLiteral("p") });
    EXPECT_TRUE(cloud().cloudLibraryFromCache);
    EXPECT_FALSE(cloud().cloudLibraryLoaded);
    EXPECT_EQ(cloud().cloudLoadIssue, ViewerCloudLoadIssue::unavailable);
    EXPECT_FALSE(cloud().cloudLibraryLoading);
}

TEST(CloudLibraryError, NamesEachClassOfFailure)
{
    const QList<std::pair<ViewerCloudLoadIssue, const char *>> texts {
        { ViewerCloudLoadIssue::signInRequired,
            "Prijava ni več veljavna. Za osvežitev projektov se znova prijavi v Zorvel Cloud." },
        { ViewerCloudLoadIssue::accountBlocked, "Dostop tega računa do Zorvel Clouda je blokiran. Obrni se na skrbnika." },
        { ViewerCloudLoadIssue::unavailable,
            "Projektov trenutno ni mogoče osvežiti. Preveri povezavo in poskusi znova." },
        { ViewerCloudLoadIssue::integrity,
            "Podatkov projektov ni mogoče varno prebrati. Osveži seznam ali preveri posodobitve." },
        { ViewerCloudLoadIssue::unexpected,
            "Osvežitev projektov ni uspela. Poskusi znova; če se težava ponovi, preveri posodobitve Viewerja." },
    };
    // The texts hold letters outside ASCII, so they are decoded as UTF-8 before comparing.
    for (const auto &[issue, text] : texts)
        EXPECT_EQ(cloudLibraryError(std::make_exception_ptr(ViewerCloudLoadException(issue))), QString::fromUtf8(text));
}

} // namespace

namespace {

// A dialog result of nothing chosen. The lambda that calls this counts the call itself, so the
// coroutine needs no captured state.
QCoro::Task<std::optional<ViewerCloudOpenSelection>> noSelection()
{
    co_return std::nullopt;
}

} // namespace

TEST_F(ViewerPageCloudLibraryTest, TheAccountAndCloudButtonsOpenTheCloudProjectsDialog)
{
    int shown = 0;
    environment->showCloudProjects = [&shown](std::shared_ptr<ViewerCloudGateway>, QWidget *) {
        ++shown;
        return noSelection();
    };
    makeLoadedPage({ seededProject(QStringLiteral("a")) });
    // Without an account dialog the account button opens the cloud projects dialog too.
    for (const char *key : { "viewer-account-button", "viewer-cloud-button" }) {
        auto *button = page->findChild<QAbstractButton *>(QString::fromLatin1(key));
        ASSERT_TRUE(button) << key;
        button->click();
        // Lets the finished dialog task be taken up before the next button is clicked, so each
        // click opens its own dialog and the total is two.
        settle();
    }
    EXPECT_EQ(shown, 2);
}
