/*
 * Runs the viewer page's cloud card actions (open, archive, restore, create, save locally) against
 * an in-memory gateway whose answers the tests script. The fixture puts a library and an account
 * into that gateway, shows a page on it and waits until the page has taken the library over. A
 * test then calls the page state or clicks in a dialog, lets the event loop run, and reads the
 * result from the status message, the account's markers, the gateway's call logs and the files on
 * disk. Handlers and latches on the gateway decide when a call answers and whether it fails, so
 * they must be in place before the action that makes the call. The gateway outlives a page within
 * a test, so loops over cases have to reset or offset what it has recorded.
 */
#include "src/workspace/viewer_page.h"

#include "contract/model_errors.h"
#include "src/errors/viewer_error_message.h"
#include "src/home/cloud_revision_texts.h"
#include "src/settings/viewer_settings_store.h"
#include "tests/support/await_blocking.h"
#include "tests/support/cloud_download_failures.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/fake_cloud_gateway.h"
#include "tests/support/package_fixture_builder.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scoped_temporary_folder.h"
#include "tests/support/screen_capture.h"
#include "tests/workspace/cloud_page_test_support.h"
#include "tests/workspace/page_test_support.h"
#include "tests/workspace/viewer_page_test_access.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using Access = ZorvelViewerPageTestAccess;

namespace {

// A project of `count` revisions, newest first; revision i has the id "<id>-r<i>".
ViewerCloudProject project(const QString &id, const QString &name, int count = 1)
{
    // Needs a `count` of at least 1, because the head is taken from the first revision at the end.
    // project("hisa", "Hiša", 3) gives hisa-r0 as the head and hisa-r2 as the oldest.
    ViewerCloudProject project;
    project.projectId = id;
    project.projectName = name;
    for (int index = 0; index < count; ++index) {
        ViewerCloudBackup revision;
        revision.id = id + QStringLiteral("-r%1").arg(index);
        revision.userId = kOwner;
        revision.projectId = id;
        revision.projectName = name;
        // A digest of the text "hisa0", "hisa1" and so on, which differs per revision but belongs
        // to no file. Tests that save a copy to disk replace it through withDownloadedBytes, as
        // the save compares the digest.
        revision.sha256 = sha((id + QString::number(index)).toUtf8());
        revision.byteLength = 10;
        project.revisions.append(revision);
    }
    // A copy, not a reference: a later change to revisions[0] does not reach `latest` unless it is
    // assigned again.
    project.latest = project.revisions.first();
    return project;
}

// A download the test lets finish (or fail) when it chooses.
struct HeldDownload
{
    // Open this last. The waiting coroutine reads `error` and `file` once it resumes, so both must
    // have their values by then.
    FakeGatewayLatch latch;
    QString file;
    // Takes precedence over `file` when set; null lets the download succeed.
    std::exception_ptr error;
};

// Members are destroyed in reverse order, so the page goes first, while the gateway, the
// environment variable and both folders still exist. Keep `page` last when adding members.
class ViewerPageCloudCardsTest : public ::testing::Test
{
protected:
    // The files the test makes; TMPDIR points at `data`, where the page may clear its temporary files.
    ScopedTemporaryFolder files;
    // Must stay above localAppData, whose initializer reads this folder's path.
    ScopedTemporaryFolder data;
    ScopedEnvironmentVariable localAppData { "LOCALAPPDATA", data.path().toUtf8() };
    // Shared with the page through its values, and kept when makePage builds another page,
    // together with its handlers and call logs.
    std::shared_ptr<FakeCloudGateway> gateway = std::make_shared<FakeCloudGateway>();
    std::unique_ptr<ZorvelViewerPage> page;

    // Dereferences `page`, so makePage has to run first.
    ZorvelViewerPageState &state() { return page->state(); }
    // Refers into the current page's state; a reference kept across another makePage would dangle.
    const ZorvelViewerPageState::Account &cloud() { return Access::account(page->state()); }

    // A signed-in page whose library holds `projects` (and `archived`).
    void makePage(const QList<ViewerCloudProject> &projects, const QList<ViewerCloudProject> &archived = {})
    {
        // The previous page goes before the gateway's library and account change, so that it
        // cannot react to the data of the next case.
        page.reset();
        // Library and account are set before the page exists, so its first load already finds
        // them.
        gateway->library = library(projects, archived);
        gateway->setAccount(account());
        ZorvelViewerPage::Values values;
        values.cloudService = gateway;
        page = std::make_unique<ZorvelViewerPage>(
            std::move(values), nullptr, std::make_shared<SettingsEnvironment>(data.path()));
        page->resize(1200, 900);
        page->show();
        // Lets the first library load finish. Loads must not be held at this point, or the size
        // check below would see a library that has not arrived.
        settle();
        // A failed ASSERT returns from this helper only; the calling test runs on after it.
        ASSERT_EQ(cloud().cloudProjects.size(), projects.size());
    }

    // A real package file for the fake's downloads, named `name` in the test's folder.
    QString packageFile(const QString &name = QStringLiteral("revision.zorvel"))
    {
        // The manifest must state the size of the JPEG packed with it, so 64 x 48 appears here and
        // again in the capture entry below.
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

    // The held download fails as a lost connection makes it fail; gives the text the page shows.
    QString failUnavailable(const std::shared_ptr<HeldDownload> &download)
    {
        // Stored before the latch opens, because the coroutine looks for an error as soon as it
        // resumes.
        download->error = std::make_exception_ptr(ViewerCloudLoadException(ViewerCloudLoadIssue::unavailable));
        download->latch.open();
        settle();
        // Taken from the same function and issue the failure stands for, so callers compare with
        // the page's wording without repeating it.
        return cloudLibraryErrorText(ViewerCloudLoadIssue::unavailable);
    }

    // Downloads wait for the test from now on; each is one entry of the returned list.
    std::shared_ptr<QList<std::shared_ptr<HeldDownload>>> holdDownloads()
    {
        // The handler and the test share this one list, so a download started later appears in the
        // list the test already holds.
        auto held = std::make_shared<QList<std::shared_ptr<HeldDownload>>>();
        // A lambda's captures live in the lambda, not in the coroutine's frame. `held` is used
        // before the first suspension and only the local `download` after it, so a download that
        // is still waiting does not depend on this handler staying installed.
        gateway->onDownloadBackup = [held](ViewerCloudBackup) -> QCoro::Task<QString> {
            auto download = std::make_shared<HeldDownload>();
            held->append(download);
            co_await download->latch;
            // Checked after the wait, so the test can decide between success and failure while the
            // page is already waiting.
            if (download->error)
                std::rethrow_exception(download->error);
            co_return download->file;
        };
        return held;
    }
};

// Tells the two kinds of open apart by their side effects: opening revision 0 adds one preview
// load and an ordinary tab, opening revision 2 of three adds none and marks the tab as an older
// revision.
TEST_F(ViewerPageCloudCardsTest, OpeningTheHeadReloadsItsPreviewAndAnOlderRevisionDoesNot)
{
    struct Case
    {
        // Index into the project's revisions, where 0 is the head.
        int revision;
        // Preview calls expected after the open, not counting those made while the page started.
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
        // The opening marker is cleared when the open ends; the settle after it gives a preview
        // load that follows the open time to be recorded.
        ASSERT_TRUE(waitUntil([&] { return !cloud().openingCloudProjectId.has_value(); }));
        settle();
        ASSERT_EQ(gateway->downloads.size(), qsizetype(1));
        EXPECT_EQ(gateway->downloads[0].id, house.revisions[c.revision].id);
        // The log also holds calls from the page's start and from the previous case, so the
        // difference is compared and not the total.
        EXPECT_EQ(gateway->previewCalls.size() - previewCalls, c.previewLoads);
        ASSERT_EQ(state().sessions().size(), 1);
        EXPECT_EQ(state().workingCopy().cloudProjectId, QStringLiteral("hisa"));
        EXPECT_EQ(state().workingCopy().cloudOwnerId, kOwner);
        // An older revision stays what the user chose: the head refresh leaves that tab alone.
        EXPECT_EQ(state().workingCopy().olderCloudRevision, c.revision != 0);
        EXPECT_FALSE(state().statusIsError()) << state().statusMessage().toStdString();
        // The gateway is kept for the next case, which again expects exactly one entry.
        gateway->downloads.clear();
    }
}

// The status names the revision with the project's name as written; its failure stays until a
// library that loads overtakes it.
TEST_F(ViewerPageCloudCardsTest, AnOpenNamesTheRevisionAndTheProjectAsWrittenAndRefusesASecondOpen)
{
    // The name itself contains " - ", so a status that cut the name at a separator would fail the
    // comparison below.
    const ViewerCloudProject kitchen = project(QStringLiteral("kuhinja"), QStringLiteral("Novak - Kuhinja"), 5);
    makePage({ kitchen });
    auto held = holdDownloads();

    // Revisions are numbered from the oldest: index 3 of five is 5 - 3 = 2, the number the status
    // must give.
    state().openCloudBackup(kitchen, kitchen.revisions[3]);
    EXPECT_EQ(state().statusMessage(), QStringLiteral("Varno pripravljam različico 2 projekta Novak - Kuhinja…"));
    EXPECT_FALSE(state().statusIsError());
    EXPECT_EQ(cloud().openingCloudProjectId, QStringLiteral("kuhinja"));
    // The first open still waits on its latch, so its marker stands and this call must not start
    // another download.
    state().openCloudProject(kitchen);
    EXPECT_EQ(held->size(), 1);

    const QString text = failUnavailable(held->at(0));
    EXPECT_EQ(state().statusMessage(), text);
    EXPECT_TRUE(state().statusIsError());
    EXPECT_EQ(cloud().cloudLibraryMessage, text);
    EXPECT_FALSE(cloud().openingCloudProjectId.has_value());
    EXPECT_TRUE(state().sessions().isEmpty());
    // The error bar appears through the event loop; waiting for it here gives its later
    // disappearance a meaning.
    ASSERT_TRUE(waitUntil([&] { return page->findChild<QWidget *>(QStringLiteral("viewer-status-error")); }));

    // A refresh that fails keeps it; the next one that loads takes it and its snack bar away.
    gateway->onLoadLibrary = []() -> QCoro::Task<ViewerCloudLibrary> {
        // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
        // exception then travels in the returned task to whoever awaits it, instead of leaving the
        // call itself.
        throw ViewerCloudLoadException(ViewerCloudLoadIssue::unavailable);
        co_return ViewerCloudLibrary {};
    };
    awaitBlocking(state().refreshCloudProjects());
    settle();
    EXPECT_EQ(state().statusMessage(), text);
    // Without a handler the gateway answers from `library` again, as it did for makePage.
    gateway->onLoadLibrary = nullptr;
    awaitBlocking(state().refreshCloudProjects());
    settle();
    EXPECT_EQ(state().statusMessage(), QString());
    EXPECT_FALSE(state().statusIsError());
    const QWidget *bar = page->findChild<QWidget *>(QStringLiteral("viewer-status-error"));
    // Either outcome counts: the bar may have been deleted or merely hidden.
    EXPECT_TRUE(!bar || !bar->isVisible());
}

// A download that the connection or a proxy ended (a stall past the gap limit, a broken
// connection, a proxy refusing its login) says that the download failed, or that the proxy refused,
// not that the projects cannot be refreshed; a load issue keeps the library's text.
TEST_F(ViewerPageCloudCardsTest, AnOpenWhoseDownloadFailedSaysSoAndNotThatTheListCannotBeRefreshed)
{
    // A new page for each case starts without the previous case's failure text, so a message left
    // over from it cannot satisfy the checks.
    for (const CloudDownloadFailureCase &c : cloudDownloadFailureCases()) {
        SCOPED_TRACE(c.name);
        const ViewerCloudProject house = project(QStringLiteral("hisa"), QStringLiteral("Velik projekt"));
        makePage({ house });
        // Installs a fresh handler with an empty list, which is why each case finds its own
        // download at index 0.
        auto held = holdDownloads();
        state().openCloudProject(house);
        ASSERT_EQ(held->size(), 1);
        held->at(0)->error = c.failure;
        held->at(0)->latch.open();
        ASSERT_TRUE(waitUntil([&] { return !cloud().openingCloudProjectId.has_value(); }));
        settle();
        EXPECT_EQ(state().statusMessage(), c.text);
        EXPECT_TRUE(state().statusIsError());
        // The failure is kept in two places, the status line and the library section's message,
        // and both must carry the download's text.
        EXPECT_EQ(cloud().cloudLibraryMessage, c.text);
        EXPECT_TRUE(state().sessions().isEmpty());
    }
}

// The open is overtaken twice, by a sign-out and by another account's sign-in, before its download
// ends. The result must then be dropped without a tab, an error or a leftover marker.
TEST_F(ViewerPageCloudCardsTest, ASignOutDuringTheDownloadOpensNothingAndShowsNoError)
{
    const ViewerCloudProject house = project(QStringLiteral("hisa"), QStringLiteral("Hiša"));
    makePage({ house });
    auto held = holdDownloads();
    state().openCloudProject(house);
    ASSERT_EQ(held->size(), 1);

    // Makes sure the preparing text was there at all; otherwise the empty status after the
    // sign-out would prove nothing.
    ASSERT_TRUE(state().statusMessage().startsWith(QStringLiteral("Varno pripravljam projekt Hiša")));

    // The signed-out page no longer says it prepares the project, nor does the next account's.
    gateway->setAccount(std::nullopt);
    settle();
    EXPECT_EQ(state().statusMessage(), QString());
    // A new sign-in meanwhile does not make the old download count.
    gateway->setAccount(account(kOtherOwner));
    settle();
    EXPECT_EQ(state().statusMessage(), QString());
    // The late download succeeds with a readable package, so the missing tab comes from the change
    // of account and not from a bad file.
    held->at(0)->file = packageFile();
    held->at(0)->latch.open();
    settle();
    EXPECT_TRUE(state().sessions().isEmpty());
    EXPECT_FALSE(state().statusIsError());
    EXPECT_FALSE(cloud().openingCloudProjectId.has_value());
    EXPECT_FALSE(cloud().cloudLibraryMessage.has_value());
}

// Both opens are for the project "hisa", so comparing project ids cannot tell whose marker is set.
// The first open fails late while the second still waits, and must leave the second one's marker
// alone.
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
    // Signs in with the same account again, so the account alone does not reveal that the first
    // open is outdated either.
    gateway->setAccount(account());
    settle();
    state().openCloudProject(house);
    // Entry 0 belongs to the outdated open and entry 1 to the current one; the rest of the test
    // ends them in that order.
    ASSERT_EQ(held->size(), 2);

    held->at(0)->error = std::make_exception_ptr(std::runtime_error("late"));
    held->at(0)->latch.open();
    settle();
    // The first open has ended with an error by now; an empty marker here would mean that it
    // cleared what the second one set.
    EXPECT_EQ(cloud().openingCloudProjectId, QStringLiteral("hisa"));

    held->at(1)->file = packageFile();
    held->at(1)->latch.open();
    ASSERT_TRUE(waitUntil([&] { return !cloud().openingCloudProjectId.has_value(); }));
    settle();
    // One tab, from the second download alone.
    EXPECT_EQ(state().sessions().size(), 1);
}

// --- Archive, restore and create ---

TEST_F(ViewerPageCloudCardsTest, ArchiveAndRestoreReportAfterTheVisibleRefresh)
{
    // Each case starts with the house on the opposite side, listed for archiving and archived for
    // restoring, and stops the action between the server's answer and the library refresh to look
    // at the state in between.
    const ViewerCloudProject house = project(QStringLiteral("hisa"), QStringLiteral("Hiša"));
    struct Case
    {
        // The state asked for, not the one the project starts in.
        bool archived;
        const char *text;
    };
    for (const Case &c :
        { Case { true, "Projekt Hiša je arhiviran." }, Case { false, "Projekt Hiša je obnovljen iz arhiva." } }) {
        SCOPED_TRACE(c.text);
        // The previous case left loads held; makePage needs its first load answered at once.
        gateway->holdLibraryLoads = false;
        if (c.archived)
            makePage({ house });
        else
            makePage({}, { house });
        // From here a library load waits in libraryCalls until the test answers it.
        gateway->holdLibraryLoads = true;
        // Loads recorded up to now, so the action's own refresh can be counted as exactly one
        // more.
        const qsizetype loads = gateway->libraryCalls.size();
        gateway->archiveCalls.clear();

        state().setCloudProjectArchived(house, c.archived);
        settle();
        ASSERT_EQ(gateway->archiveCalls.size(), 1);
        EXPECT_EQ(gateway->archiveCalls[0].archived, c.archived);
        // The gateway has accepted the change, but the card stays busy until the refresh has
        // answered too.
        EXPECT_EQ(cloud().busyCloudProjectId, QStringLiteral("hisa"));
        // A second card action waits for this one.
        state().setCloudProjectArchived(house, c.archived);
        EXPECT_EQ(gateway->archiveCalls.size(), 1);
        ASSERT_EQ(gateway->libraryCalls.size(), loads + 1);
        EXPECT_TRUE(cloud().cloudLibraryLoading);
        // Reporting success now would announce the move while the old list is still on screen.
        EXPECT_NE(state().statusMessage(), QString::fromUtf8(c.text));

        // Answers with the house moved to the other list, as a server would after the change.
        gateway->libraryCalls.last()->answer(c.archived ? library({}, { house }) : library({ house }));
        settle();
        EXPECT_EQ(state().statusMessage(), QString::fromUtf8(c.text));
        EXPECT_FALSE(state().statusIsError());
        EXPECT_FALSE(cloud().busyCloudProjectId.has_value());
        EXPECT_EQ(cloud().archivedCloudProjects.size(), c.archived ? 1 : 0);
    }
}

// A failed archive has to free the card again and leave its text in both the status line and the
// library section's box.
TEST_F(ViewerPageCloudCardsTest, AFailedArchiveLeavesTheMessageBoxWithItsRetry)
{
    const ViewerCloudProject house = project(QStringLiteral("hisa"), QStringLiteral("Hiša"));
    makePage({ house });
    gateway->onSetProjectArchived = [](ViewerCloudProject, bool) -> QCoro::Task<> {
        // As with the failing library load, the unreachable co_return makes this a coroutine, so
        // the failure arrives through the awaited task.
        throw ViewerCloudLoadException(ViewerCloudLoadIssue::unavailable);
        co_return;
    };
    state().setCloudProjectArchived(house, true);
    settle();
    const QString text = cloudLibraryErrorText(ViewerCloudLoadIssue::unavailable);
    EXPECT_EQ(state().statusMessage(), text);
    EXPECT_TRUE(state().statusIsError());
    EXPECT_FALSE(cloud().busyCloudProjectId.has_value());
    CloudLibrarySectionValues values = state().cloudLibrarySectionValues();
    // The section was not opened on this page, so the view is computed as if it were.
    values.expanded = true;
    const CloudLibrarySectionView view = cloudLibrarySectionView(values);
    ASSERT_TRUE(view.messageBox);
    EXPECT_EQ(view.messageBox->message, text);
    EXPECT_FALSE(view.messageBox->signIn); // "Poskusi znova"
}

// One red box for one failure, and its leaving moves no card while the pointer is over the section:
// the space stays until the pointer leaves.
TEST_F(ViewerPageCloudCardsTest, TheLibraryShowsOneRedBoxAndItsLeavingMovesNothingUnderThePointer)
{
    const ViewerCloudProject house = project(QStringLiteral("hisa"), QStringLiteral("Hiša"));
    const ViewerCloudProject kitchen = project(QStringLiteral("kuhinja"), QStringLiteral("Kuhinja"));
    makePage({ house, kitchen });
    // Opened before the failures, so that boxes and cards are laid out and can be measured.
    state().setHomeSectionExpanded(ViewerHomeSection::cloud, true);
    settle();
    // The connection is lost: the refresh fails, and so does an open.
    gateway->onLoadLibrary = []() -> QCoro::Task<ViewerCloudLibrary> {
        throw ViewerCloudLoadException(ViewerCloudLoadIssue::unavailable);
        co_return ViewerCloudLibrary {};
    };
    awaitBlocking(state().refreshCloudProjects(true));
    auto held = holdDownloads();
    state().openCloudProject(house);
    ASSERT_EQ(held->size(), 1);
    const QString text = failUnavailable(held->at(0));
    // The failed open did leave its own message. The single box expected below is therefore a
    // choice between two available texts and not a lack of the second.
    ASSERT_EQ(cloud().cloudLibraryMessage, text);
    // Looks for both possible boxes and returns the keys of the visible ones, so two boxes at once
    // would show up as two entries.
    const auto shownBoxes = [&] {
        QStringList shown;
        for (const QString &key : { QStringLiteral("home-cloud-load-issue"), QStringLiteral("home-cloud-library-message") }) {
            const QWidget *box = page->findChild<QWidget *>(key);
            if (box && box->isVisible())
                shown.append(key);
        }
        return shown;
    };
    EXPECT_EQ(shownBoxes(), QStringList { QStringLiteral("home-cloud-load-issue") });
    captureScreenIfAsked(QStringLiteral("library-one-red-box.png"));

    // The pointer rests on "Poskusi znova" when the connection comes back.
    auto *retry = page->findChild<QPushButton *>(QStringLiteral("home-cloud-load-issue-action"));
    ASSERT_TRUE(retry && retry->isVisible());
    // The button lies inside the box that is about to go, which puts the pointer over the section
    // during the change.
    QTest::mouseMove(retry, retry->rect().center());
    settle();
    // Where the card is on the window, and in the section's body (the home screen scrolls).
    QWidget *body = page->findChild<QWidget *>(QStringLiteral("home-section-cloud-body"));
    ASSERT_NE(body, nullptr);
    // Top edge of a project's preview in the coordinates of `in`, or -1 when the preview does not
    // exist.
    const auto cardTop = [&](const ViewerCloudProject &project, const QWidget *in) {
        const QWidget *preview = page->findChild<QWidget *>(QStringLiteral("cloud-preview-") + project.projectId);
        return preview ? preview->mapTo(in, QPoint(0, 0)).y() : -1;
    };
    // Measured twice because the two can differ: scrolling changes the position on the window,
    // while the position in the body changes with the layout alone.
    const int before = cardTop(house, page.get());
    const int beforeInBody = cardTop(house, body);
    // Rules out the -1 of a missing preview as the starting position.
    ASSERT_GT(before, 0);
    gateway->onLoadLibrary = nullptr;
    // The refresh is called directly instead of clicking the button, so the pointer does not move
    // and no press is involved.
    awaitBlocking(state().refreshCloudProjects(true));
    settle();
    EXPECT_TRUE(shownBoxes().isEmpty());
    EXPECT_EQ(cardTop(house, page.get()), before);
    EXPECT_EQ(cardTop(house, body), beforeInBody);
    captureScreenIfAsked(QStringLiteral("library-box-left-space-kept.png"));

    // Once the pointer leaves the section the cards take the space.
    QTest::mouseMove(page.get(), QPoint(4, 4));
    settle();
    // A smaller value means the card moved up into the space the box had held.
    EXPECT_LT(cardTop(house, body), beforeInBody);
}

// Both refusals must come before the creation dialog opens and must not leave the page busy.
TEST_F(ViewerPageCloudCardsTest, CreatingIsRefusedWithoutTheFullServiceOrFromACachedLibrary)
{
    struct Case
    {
        bool realService;
        bool fromCache;
        const char *text;
    };
    for (const Case &c : { Case { false, false, "Ustvarjanje Cloud projektov v tej namestitvi ni na voljo." },
             Case { true, true, "Za nov Cloud projekt potrebuješ povezavo s strežnikom." } }) {
        SCOPED_TRACE(c.text);
        gateway->realService = c.realService;
        makePage({});
        if (c.fromCache) {
            // The cached library comes through a later refresh, not through makePage, which builds
            // its own library and expects the page to show exactly the projects it was given.
            ViewerCloudLibrary cached = library({ project(QStringLiteral("hisa"), QStringLiteral("Hiša")) });
            cached.fromCache = true;
            gateway->library = cached;
            state().refreshCloudProjects();
            settle();
            ASSERT_TRUE(cloud().cloudLibraryFromCache);
        }
        state().createCloudProject();
        settle();
        EXPECT_EQ(state().statusMessage(), QString::fromUtf8(c.text));
        EXPECT_TRUE(state().statusIsError());
        EXPECT_FALSE(page->findChild<QDialog *>(QStringLiteral("cloud-create-project-dialog")));
        EXPECT_FALSE(state().busy());
    }
}

// Fills the open creation dialog with a name and two spaces and submits it.
void submitCreateDialog(ZorvelViewerPage &page, const QString &name)
{
    // The dialog opens through the event loop, so it is looked up again until it is visible. A
    // failed wait returns from this helper only, as ASSERT does in any void function.
    QDialog *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        dialog = page.findChild<QDialog *>(QStringLiteral("cloud-create-project-dialog"));
        return dialog && dialog->isVisible();
    }));
    dialog->findChild<QLineEdit *>(QStringLiteral("cloud-project-name"))->setText(name);
    dialog->findChild<QPlainTextEdit *>(QStringLiteral("cloud-project-spaces"))
        ->setPlainText(QStringLiteral("Kuhinja\nDnevna soba"));
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("cloud-project-create-submit")), Qt::LeftButton);
}

// Lets the gateway accept the upload and then spoils one part of the confirmation per case. The
// page must report the matching error, open no tab, start no download and remove the package it
// built.
TEST_F(ViewerPageCloudCardsTest, ACreationTheServerOrLibraryDoesNotConfirmOpensNothing)
{
    gateway->realService = true;
    struct Case
    {
        const char *name;
        // Changes the otherwise correct revision that the gateway returns for the upload.
        std::function<void(ViewerCloudBackup &)> commit;
        // Whether the project is in the library when the page refreshes after the upload.
        bool listed;
        QString error;
    };
    const QList<Case> cases {
        { "another project id", [](ViewerCloudBackup &b) { b.projectId += QStringLiteral("-x"); }, true,
            QStringLiteral("Cloud ni vrnil objavljene identitete novega projekta.") },
        { "another digest", [](ViewerCloudBackup &b) { b.sha256 = sha("other"); }, true,
            QStringLiteral("Cloud ni vrnil objavljene identitete novega projekta.") },
        { "missing from the library", [](ViewerCloudBackup &) {}, false,
            QStringLiteral("Novi projekt je objavljen, vendar ga knjižnica še ni potrdila.") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Also empties the gateway's library, so the case that expects the project to be missing
        // does not find the previous case's.
        makePage({});
        gateway->createCalls.clear();
        // `c` is captured by reference; it stays in `cases` throughout the loop, and the next case
        // installs its own handler.
        gateway->onCreateProjectPackage
            = [this, &c](FakeCloudGateway::CreateCall call) -> QCoro::Task<ViewerCloudBackup> {
            ViewerCloudBackup committed = project(call.projectId, call.projectName).latest;
            // Digest and length are echoed from the upload, so the answer matches it except for
            // what `commit` changes next.
            committed.sha256 = call.sha256;
            committed.byteLength = call.byteLength;
            c.commit(committed);
            // The two identity cases list the project properly, so the mismatch in the returned
            // revision is the one thing left to fail on.
            if (c.listed) {
                ViewerCloudProject created = project(call.projectId, call.projectName);
                created.latest = committed;
                created.revisions = { committed };
                gateway->library = library({ created });
            }
            co_return committed;
        };
        state().createCloudProject();
        submitCreateDialog(*page, QStringLiteral("Nova hiša"));
        // The creation ends once its built revision is released.
        ASSERT_TRUE(waitUntil([&] { return state().statusIsError() && !state().busy(); }))
            << state().statusMessage().toStdString();
        settle();
        // The inner text goes through viewerErrorMessage here as well, so the check follows its
        // wording and spells out only the prefix.
        EXPECT_EQ(state().statusMessage(),
            QStringLiteral("Cloud projekta ni bilo mogoče ustvariti: ")
                + viewerErrorMessage(std::make_exception_ptr(FormatException(c.error))));
        ASSERT_EQ(gateway->createCalls.size(), 1);
        EXPECT_EQ(gateway->createCalls[0].projectName, QStringLiteral("Nova hiša"));
        // The refusal comes before the step that would fetch the new project to open it.
        EXPECT_TRUE(gateway->downloads.isEmpty());
        EXPECT_TRUE(state().sessions().isEmpty());
        EXPECT_FALSE(state().busy());
        EXPECT_FALSE(cloud().busyCloudProjectId.has_value());
        // The built revision's folder is gone.
        EXPECT_FALSE(QFileInfo::exists(gateway->createCalls[0].file));
    }
}

// The whole successful path: the package is built and uploaded, the library refresh lists it, and
// the tab opens from a download and not from the built file.
TEST_F(ViewerPageCloudCardsTest, ACreatedProjectIsPublishedRefreshedAndOpened)
{
    gateway->realService = true;
    makePage({});
    gateway->onCreateProjectPackage = [this](FakeCloudGateway::CreateCall call) -> QCoro::Task<ViewerCloudBackup> {
        ViewerCloudProject created = project(call.projectId, call.projectName);
        // The new project must carry the digest and length of the upload, both as `latest` and in
        // its revisions, or the page would not accept it as confirmed.
        created.latest.sha256 = call.sha256;
        created.latest.byteLength = call.byteLength;
        created.revisions = { created.latest };
        gateway->library = library({ created });
        // The server's copy, kept after the built one is released.
        const QString kept = files.path() + QStringLiteral("/published.zorvel");
        // The page deletes its built package when the creation ends, so the file for the later
        // download has to be copied while the upload runs.
        QFile::copy(call.file, kept);
        gateway->downloadedFile = kept;
        co_return created.latest;
    };
    state().createCloudProject();
    // Spaces around the name must be gone by the upload, which is checked below as "Nova hiša".
    submitCreateDialog(*page, QStringLiteral("  Nova hiša "));
    ASSERT_TRUE(waitUntil([&] { return state().sessions().size() == 1 && !cloud().openingCloudProjectId; }))
        << state().statusMessage().toStdString();
    settle();
    ASSERT_EQ(gateway->createCalls.size(), 1);
    const FakeCloudGateway::CreateCall &call = gateway->createCalls[0];
    EXPECT_EQ(call.projectName, QStringLiteral("Nova hiša"));
    // The page chose this id itself; the tab must belong to the same project that was uploaded.
    EXPECT_EQ(state().workingCopy().cloudProjectId, call.projectId);
    EXPECT_EQ(state().workingCopy().cloudOwnerId, kOwner);
    EXPECT_FALSE(state().statusIsError()) << state().statusMessage().toStdString();
    EXPECT_FALSE(state().busy());
    EXPECT_FALSE(cloud().busyCloudProjectId.has_value());
    EXPECT_FALSE(QFileInfo::exists(call.file));
}

// --- Local copies ---

// A revision whose length and SHA-256 are those of `bytes`, written to the fake's download file.
ViewerCloudProject withDownloadedBytes(ViewerCloudProject project, int index, const QByteArray &bytes)
{
    // Changes its own copy of the project and writes no file; the tests put the same bytes on disk
    // with writeFile.
    project.revisions[index].byteLength = bytes.size();
    project.revisions[index].sha256 = sha(bytes);
    // `latest` is a separate copy of the head, so without this line a change at index 0 would
    // leave the old digest there.
    project.latest = project.revisions.first();
    return project;
}

// Replaces a file that exists and needs its folder to exist. The file is closed on return, so the
// bytes can be read right after the call.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Covers the suggested name and the written name separately, since the user may choose something
// other than the suggestion.
TEST_F(ViewerPageCloudCardsTest, ARevisionCopyIsSuggestedByNumberAndNeverGetsTheExtensionTwice)
{
    const QByteArray bytes("zorvel revision bytes");
    writeFile(files.path() + QStringLiteral("/cached.zorvel"), bytes);
    gateway->downloadedFile = files.path() + QStringLiteral("/cached.zorvel");
    struct Case
    {
        int revision;
        QString chosen; // below the test's folder
        QString suggested;
        QString written;
    };
    // With five revisions the number is 5 minus the index: index 2 suggests 3 and index 4 suggests
    // 1, while the head gets no number. An extension in capitals counts as present, so
    // "Kopija.ZORVEL" is kept and "Brez" gains ".zorvel".
    const QList<Case> cases {
        { 0, QStringLiteral("Hiša.zorvel"), QStringLiteral("Hiša.zorvel"), QStringLiteral("Hiša.zorvel") },
        { 2, QStringLiteral("Kopija.ZORVEL"), QStringLiteral("Hiša-razlicica-3.zorvel"),
            QStringLiteral("Kopija.ZORVEL") },
        { 4, QStringLiteral("Brez"), QStringLiteral("Hiša-razlicica-1.zorvel"), QStringLiteral("Brez.zorvel") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.suggested.toStdString());
        // Only the revision under test gets the digest of the bytes on disk; fetching a different
        // one would fail the comparison.
        const ViewerCloudProject house
            = withDownloadedBytes(project(QStringLiteral("hisa"), QStringLiteral("Hiša"), 5), c.revision, bytes);
        makePage({ house });
        QStringList suggestions;
        const QString chosen = files.path() + u'/' + c.chosen;
        // The chooser is set on the page's state, so each new page needs it again.
        Access::setCloudSaveFileChooser(
            state(), [&suggestions, chosen](QString suggested) -> QCoro::Task<std::optional<QString>> {
                suggestions << suggested;
                co_return chosen;
            });
        state().saveCloudBackupLocally(house, house.revisions[c.revision]);
        const QString target = files.path() + u'/' + c.written;
        ASSERT_TRUE(waitUntil([&] { return !cloud().busyCloudProjectId.has_value(); }));
        EXPECT_EQ(suggestions, QStringList { c.suggested });
        EXPECT_EQ(readAll(target), bytes);
        EXPECT_EQ(state().statusMessage(), QStringLiteral("Projekt je varno shranjen lokalno: ") + target);
        EXPECT_FALSE(state().statusIsError());
        EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".zorvel")));
    }
}

// The length is right and one byte is wrong, so the digest alone can find the difference. Neither
// an existing target nor a new one may be touched by the failed save.
TEST_F(ViewerPageCloudCardsTest, ACachedCopyOfTheRightLengthWithOtherBytesLeavesEveryFileAsItWas)
{
    const QByteArray published("the published bytes!");
    QByteArray tampered = published;
    // Overwrites one byte in place, so both versions stay 20 bytes long.
    tampered[3] = 'X';
    writeFile(files.path() + QStringLiteral("/cached.zorvel"), tampered);
    gateway->downloadedFile = files.path() + QStringLiteral("/cached.zorvel");
    // The project describes the published bytes, while the gateway hands out the altered ones.
    const ViewerCloudProject house
        = withDownloadedBytes(project(QStringLiteral("hisa"), QStringLiteral("Hiša")), 0, published);
    QDir().mkpath(files.path() + QStringLiteral("/out"));
    const QString existing = files.path() + QStringLiteral("/out/Stara.zorvel");
    writeFile(existing, "an earlier copy");

    // The first name is a file that must survive, the second a file that must not appear.
    for (const QString &name : { QStringLiteral("Stara.zorvel"), QStringLiteral("Nova.zorvel") }) {
        SCOPED_TRACE(name.toStdString());
        makePage({ house });
        const QString chosen = files.path() + QStringLiteral("/out/") + name;
        Access::setCloudSaveFileChooser(
            state(), [chosen](QString) -> QCoro::Task<std::optional<QString>> { co_return chosen; });
        state().saveCloudProjectLocally(house);
        ASSERT_TRUE(waitUntil([&] { return !cloud().busyCloudProjectId.has_value(); }));
        EXPECT_EQ(state().statusMessage(),
            QStringLiteral("Lokalno shranjevanje ni uspelo: Lokalna kopija ni prestala preverjanja SHA-256."));
        EXPECT_TRUE(state().statusIsError());
        // Hidden files are listed too, so a temporary file left beside the target would be
        // noticed.
        EXPECT_EQ(QDir(files.path() + QStringLiteral("/out")).entryList(QDir::Files | QDir::Hidden),
            QStringList { QStringLiteral("Stara.zorvel") });
        EXPECT_EQ(readAll(existing), QByteArray("an earlier copy"));
    }
}

// The chosen name "Hiša" does not exist, but the name with the appended extension does, so the
// page itself has to ask before it writes.
TEST_F(ViewerPageCloudCardsTest, AnExistingFileBehindTheAppendedExtensionIsReplacedOnlyWhenConfirmed)
{
    const QByteArray bytes("zorvel revision bytes");
    writeFile(files.path() + QStringLiteral("/cached.zorvel"), bytes);
    gateway->downloadedFile = files.path() + QStringLiteral("/cached.zorvel");
    const ViewerCloudProject house
        = withDownloadedBytes(project(QStringLiteral("hisa"), QStringLiteral("Hiša")), 0, bytes);
    const QString existing = files.path() + QStringLiteral("/Hiša.zorvel");
    // Written once, before the loop: the refusal must leave it intact, and the confirmed case then
    // finds it still there to replace.
    writeFile(existing, "keep me");

    // The refusal has to come first, because confirming overwrites the file both cases are about.
    for (const bool confirm : { false, true }) {
        SCOPED_TRACE(confirm);
        makePage({ house });
        gateway->downloads.clear();
        const QString chosen = files.path() + QStringLiteral("/Hiša");
        Access::setCloudSaveFileChooser(
            state(), [chosen](QString) -> QCoro::Task<std::optional<QString>> { co_return chosen; });
        state().saveCloudProjectLocally(house);
        QDialog *question = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            question = page->findChild<QDialog *>(QStringLiteral("cloud-replace-file-dialog"));
            return question && question->isVisible();
        }));
        EXPECT_EQ(question->findChild<QLabel *>(QStringLiteral("cloud-replace-file-text"))->text(),
            QStringLiteral("Datoteka »Hiša.zorvel« že obstaja."));
        QTest::mouseClick(question->findChild<QPushButton *>(confirm ? QStringLiteral("cloud-replace-file-confirm")
                                                                     : QStringLiteral("cloud-replace-file-cancel")),
            Qt::LeftButton);
        if (confirm) {
            // The copy is verified on a worker and renamed into place before the save ends.
            ASSERT_TRUE(waitUntil([&] { return readAll(existing) == bytes; }));
            // The bytes are in place slightly before the save ends, so the marker needs a wait of
            // its own.
            ASSERT_TRUE(waitUntil([&] { return !cloud().busyCloudProjectId.has_value(); }));
        }
        settle();
        EXPECT_FALSE(cloud().busyCloudProjectId.has_value());
        // No download after a refusal: the question is asked before anything is fetched.
        EXPECT_EQ(gateway->downloads.size(), confirm ? 1 : 0);
        EXPECT_EQ(readAll(existing), confirm ? bytes : QByteArray("keep me"));
    }
}

// Goes through the history dialog's button instead of the state, which shows that the button
// passes on its own revision and not the head.
TEST_F(ViewerPageCloudCardsTest, TheHistoryDownloadsTheChosenRevisionUnderItsNumber)
{
    const QByteArray bytes("second revision");
    writeFile(files.path() + QStringLiteral("/cached.zorvel"), bytes);
    gateway->downloadedFile = files.path() + QStringLiteral("/cached.zorvel");
    // Index 1 of three is number 3 - 1 = 2, as the suggested name below must say.
    const ViewerCloudProject house
        = withDownloadedBytes(project(QStringLiteral("hisa"), QStringLiteral("Hiša"), 3), 1, bytes);
    makePage({ house });
    QStringList suggestions;
    const QString folder = files.path();
    Access::setCloudSaveFileChooser(
        state(), [&suggestions, folder](QString suggested) -> QCoro::Task<std::optional<QString>> {
            suggestions << suggested;
            co_return folder + u'/' + suggested;
        });
    state().showCloudHistory(house);
    QDialog *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        dialog = page->findChild<QDialog *>(QStringLiteral("cloud-history-dialog"));
        return dialog && dialog->isVisible();
    }));
    // The button's name ends in the revision's id, here hisa-r1.
    QTest::mouseClick(
        dialog->findChild<QToolButton *>(QStringLiteral("cloud-revision-download-hisa-r1")), Qt::LeftButton);
    // Waits for the beginning of the success text only; the file check at the end covers the path.
    ASSERT_TRUE(waitUntil([&] { return state().statusMessage().startsWith(QStringLiteral("Projekt je varno")); }));
    EXPECT_EQ(suggestions, QStringList { QStringLiteral("Hiša-razlicica-2.zorvel") });
    ASSERT_EQ(gateway->downloads.size(), 1);
    EXPECT_EQ(gateway->downloads[0].id, QStringLiteral("hisa-r1"));
    EXPECT_EQ(readAll(folder + QStringLiteral("/Hiša-razlicica-2.zorvel")), bytes);
}

// One failing project must not stop the others: a and b are written, c is reported, and the
// archived z is never asked for.
TEST_F(ViewerPageCloudCardsTest, ABulkSaveOfThreeWithOneFailureReportsItAndLeavesArchivedProjectsOut)
{
    QList<ViewerCloudProject> projects;
    for (const auto &[id, name] :
        { std::pair { "a", "Hiša" }, std::pair { "b", "Garaža" }, std::pair { "c", "Vikend" } }) {
        const QByteArray bytes = QByteArray("revision of ") + id;
        // Each project has its own content and file, and the digest in its revision belongs to
        // that content, so a mix-up between downloads would fail the comparison.
        writeFile(files.path() + QStringLiteral("/cache-%1.zorvel").arg(QLatin1String(id)), bytes);
        projects.append(withDownloadedBytes(project(QString::fromLatin1(id), QString::fromUtf8(name)), 0, bytes));
    }
    const ViewerCloudProject archived = project(QStringLiteral("z"), QStringLiteral("Arhiv"));
    makePage(projects, { archived });
    const QString cache = files.path();
    // Answers by project id and not by call order, so the test does not depend on the order of the
    // downloads.
    gateway->onDownloadBackup = [cache](ViewerCloudBackup revision) -> QCoro::Task<QString> {
        if (revision.projectId == QStringLiteral("c"))
            throw ViewerCloudLoadException(ViewerCloudLoadIssue::unavailable);
        co_return cache + QStringLiteral("/cache-%1.zorvel").arg(revision.projectId);
    };
    const QString target = files.path() + QStringLiteral("/vse");
    QDir().mkpath(target);
    Access::setCloudFolderChooser(state(), [target]() -> QCoro::Task<std::optional<QString>> { co_return target; });
    QList<ViewerCloudBulkDownloadProgress> progress;
    // The signal also fires for changes of the status that leave the progress as it was, so a
    // value is recorded only when it differs from the last one.
    QObject::connect(&state(), &ZorvelViewerPageState::statusChanged, &state(), [&] {
        if (state().bulkDownloadProgress()
            && (progress.isEmpty() || progress.last() != *state().bulkDownloadProgress()))
            progress << *state().bulkDownloadProgress();
    });

    state().saveAllCloudProjectsLocally();
    QDialog *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        dialog = page->findChild<QDialog *>(QStringLiteral("cloud-download-all-result"));
        return dialog && dialog->isVisible();
    }));
    // Three projects, one failure: 3 - 1 = 2 saved, with the dual form that Slovenian uses for
    // two.
    EXPECT_EQ(state().statusMessage(), QStringLiteral("2 projekta sta shranjena, 1 ni uspel."));
    EXPECT_TRUE(state().statusIsError());
    EXPECT_FALSE(cloud().bulkDownloadRunning);
    // Three different progress values for three projects; the archived one does not count towards
    // the total.
    EXPECT_EQ(progress.size(), 3);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Prenos je delno končan"));
    EXPECT_TRUE(dialog->findChild<QWidget *>(QStringLiteral("cloud-download-all-failed-c")));
    // The pattern matches a failure row of any project, so the count shows that c is the only one.
    EXPECT_EQ(
        dialog->findChildren<QWidget *>(QRegularExpression(QStringLiteral("^cloud-download-all-failed-"))).size(), 1);
    QStringList asked;
    for (const ViewerCloudBackup &revision : std::as_const(gateway->downloads))
        asked << revision.projectId;
    EXPECT_FALSE(asked.contains(QStringLiteral("z")));
    EXPECT_EQ(QDir(target).entryList({ QStringLiteral("*.zorvel") }, QDir::Files).size(), 2);

    // Becomes null when the dialog is deleted, which tells a destroyed dialog from one that is
    // only hidden.
    const QPointer<QDialog> shown = dialog;
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("cloud-download-all-done")), Qt::LeftButton);
    settle();
    // Closed, and gone once the save has ended.
    EXPECT_TRUE(shown.isNull());
}

} // namespace
