/*
 * Drives the cloud dialog through loading, opening a project, signing in, signing up and signing
 * out, and checks its texts, buttons and final outcome. The tests set the account, library and
 * failures on the fixture's cloud object before opening the dialog, because opening it starts the
 * load. Widgets are found by object name and labels by their complete text. Where timing matters,
 * a download is held open by a promise that the test finishes itself, so the state in between can
 * be examined. Tests that go through several cases in separate dialogs close each one before
 * opening the next.
 */
#include "src/cloud_dialogs/viewer_cloud_dialog.h"
#include "theme/viewer_ovrik_surface.h"

#include "src/cloud_dialogs/viewer_cloud_dialog_texts.h"
#include "src/cloud_dialogs/viewer_credentials_dialog.h"
#include "src/errors/viewer_cloud_failures.h"
#include "src/errors/viewer_failures.h"
#include "src/look/viewer_loading.h"
#include "tests/cloud_dialogs/cloud_dialog_fixture.h"
#include "tests/support/cloud_download_failures.h"
#include "tests/support/scoped_environment.h"

#include <QFuture>
#include <QFutureInterface>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextDocument>
#include <qcorofuture.h>

#include <algorithm>

using Issue = ViewerCloudLoadIssue;

namespace {

// Compared with whole label texts, since contains() on a string list matches complete entries, so
// it has to equal the label character for character.
const QString kUnconfirmed = QStringLiteral("Seznam projektov še ni potrjen. Ponovno se prijavi ali osveži seznam.");

// A download that stays open until the test ends it.
struct PendingDownload
{
    // The coroutine awaits the future of this promise. Reporting the start marks it as running,
    // and it stays unfinished until finish() is called.
    QFutureInterface<QString> promise;
    // Set once the awaiting coroutine runs again, so a test can tell that the download has really
    // ended and not just that finish() was called.
    bool resumed = false;
    PendingDownload() { promise.reportStarted(); }
    void finish(const QString &file)
    {
        // The result has to be stored before the finish is reported, because finishing lets the
        // coroutine go on and read it.
        promise.reportResult(file);
        promise.reportFinished();
    }
};

class CloudDialogTest : public CloudDialogFixture
{
protected:
    // Downloads wait for the test.
    void holdDownloads()
    {
        // The captured this lives in the lambda object, not in the coroutine's frame, and is used
        // again after the wait. The lambda must therefore stay alive until every download it
        // started has resumed.
        cloud->onDownloadBackup = [this](ViewerCloudBackup) -> QCoro::Task<QString> {
            // Shared between the coroutine and the list, so clearing the list does not destroy a
            // promise that a coroutine still uses.
            auto pending = std::make_shared<PendingDownload>();
            pendingDownloads.append(pending);
            QFuture<QString> future = pending->promise.future();
            co_await future;
            // Set ahead of the throw, so waiting for it works for failing downloads as well as for
            // finished ones.
            pending->resumed = true;
            // Read only after the wait, so the value at the time of finishing counts, not the one
            // at the time of the click.
            if (failPending)
                throw FormatException(QStringLiteral("Dolžina ali SHA-256 prenesene kopije se ne ujema."));
            co_return future.result();
        };
    }

    QList<std::shared_ptr<PendingDownload>> pendingDownloads;
    bool failPending = false;
};

} // namespace

TEST_F(CloudDialogTest, EachLoadIssueIsShownAsAnErrorWithItsText)
{
    const std::vector<std::pair<Issue, const char *>> cases = {
        { Issue::signInRequired, "Prijava ni več veljavna. Za nalaganje projektov se ponovno prijavi." },
        { Issue::accountBlocked, "Dostop tega računa do Zorvel Clouda je blokiran. Obrni se na skrbnika." },
        { Issue::unavailable, "Projektov trenutno ni mogoče osvežiti. Preveri povezavo in poskusi znova." },
        { Issue::integrity, "Podatkov projektov ni mogoče varno prebrati. Osveži seznam ali preveri posodobitve." },
        { Issue::unexpected, "Pri nalaganju projektov je prišlo do napake. Osveži seznam ali poskusi pozneje." },
    };
    for (const auto &[issue, text] : cases) {
        SCOPED_TRACE(enumName(issue).toStdString());
        cloud->setAccount(ana());
        // The init capture copies the structured binding into the lambda. The co_return after the
        // throw is never reached, but it makes the lambda a coroutine, so the exception travels
        // inside the task instead of leaving the call directly.
        cloud->onLoadLibrary = [issue = issue]() -> QCoro::Task<ViewerCloudLibrary> {
            throw ViewerCloudLoadException(issue);
            co_return ViewerCloudLibrary {};
        };
        open();
        EXPECT_EQ(messageText(), QString::fromUtf8(text));
        EXPECT_TRUE(dialog->messageIsError());
        EXPECT_FALSE(dialog->isLibraryConfirmed());
        EXPECT_EQ(dialog->loadIssue(), issue);
        EXPECT_EQ(labelTexts().contains(kUnconfirmed), true);
        // Only a sign-in issue offers a new sign-in.
        EXPECT_EQ(dialog->findChild<QPushButton *>(QStringLiteral("viewer-cloud-sign-in-again")) != nullptr,
            issue == Issue::signInRequired);
        // The next case needs a fresh dialog with its own load, so this one has to be gone first.
        closeAndWait();
    }
}

TEST_F(CloudDialogTest, ACachedLibraryCountsAsUnconfirmedWithTheOutageText)
{
    cloud->setAccount(ana());
    ViewerCloudLibrary cached;
    // The load itself succeeds here. The flag alone makes the dialog report Issue::unavailable,
    // with the same text as a load that throws that issue.
    cached.fromCache = true;
    cloud->library = cached;
    open();
    EXPECT_EQ(
        messageText(), QStringLiteral("Projektov trenutno ni mogoče osvežiti. Preveri povezavo in poskusi znova."));
    EXPECT_TRUE(dialog->messageIsError());
    EXPECT_FALSE(dialog->isLibraryConfirmed());
    EXPECT_EQ(dialog->loadIssue(), Issue::unavailable);
    EXPECT_TRUE(labelTexts().contains(kUnconfirmed));
    // An empty cached list does not prove that the account has no backups, so the empty state must
    // not appear.
    EXPECT_FALSE(labelTexts().contains(QStringLiteral("V tem računu še ni varnostnih kopij projektov.")));
    closeAndWait();

    // A confirmed empty library shows the empty state instead.
    cloud->library = ViewerCloudLibrary {};
    open();
    EXPECT_FALSE(dialog->message().has_value());
    EXPECT_TRUE(dialog->isLibraryConfirmed());
    EXPECT_FALSE(labelTexts().contains(kUnconfirmed));
    EXPECT_TRUE(labelTexts().contains(QStringLiteral("V tem računu še ni varnostnih kopij projektov.")));
    EXPECT_TRUE(labelTexts().contains(QStringLiteral("V telefonu odpri Zorvel Cloud in zaženi varnostno kopiranje.")));
}

TEST_F(CloudDialogTest, ProjectCardsShowTheLatestRevisionsDateAndSize)
{
    // The expected texts hold local times, so the zone is fixed for the test rather than taken
    // from the machine.
    const ScopedTimeZone zone("Europe/Ljubljana");
    cloud->setAccount(ana());
    cloud->library.projects
        = { project(QStringLiteral("p1"), QStringLiteral("Hiša Kovač"), 1572864, u"2024-03-05T07:08:59Z"),
              project(QStringLiteral("p2"), QStringLiteral("Atelje"), 1023, u"2024-07-31T22:30:00Z") };
    open();
    const QStringList texts = labelTexts();
    // In March Ljubljana is one hour ahead of UTC, so 07:08:59 becomes 08:08 with the seconds cut
    // off, not rounded. 1572864 bytes divided by 1048576 is 1.5, written with a decimal comma.
    EXPECT_TRUE(texts.contains(QStringLiteral("Zadnja kopija 05.03.2024 08:08 • 1,5 MB")));
    // In July the offset is two hours, so 22:30 on 31 July falls on the next day and month at
    // 00:30. 1023 is one short of 1024 and stays in bytes.
    EXPECT_TRUE(texts.contains(QStringLiteral("Zadnja kopija 01.08.2024 00:30 • 1023 B")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Moji Zorvel projekti")));
    EXPECT_TRUE(texts.contains(QStringLiteral("ana@example.com")));
    EXPECT_EQ(openButton(QStringLiteral("p1"))->text(), QStringLiteral("Odpri"));
    EXPECT_TRUE(openButton(QStringLiteral("p2"))->isEnabled());
}

TEST_F(CloudDialogTest, WhileAProjectDownloadsEveryOpenButtonWaitsAndThePickClosesTheDialog)
{
    holdDownloads();
    cloud->setAccount(ana());
    // Kept in a variable so that the selection can be compared with the whole project at the end,
    // not just with its id.
    const ViewerCloudProject house = project(QStringLiteral("p1"), QStringLiteral("Hiša"), 2048);
    cloud->library.projects = { house, project(QStringLiteral("p2"), QStringLiteral("Atelje"), 4096) };
    open();
    openButton(QStringLiteral("p1"))->click();
    // The download starts within the click itself, so no waiting is needed. The assertion also
    // guards the at(0) further down.
    ASSERT_EQ(pendingDownloads.size(), 1);
    EXPECT_EQ(openButton(QStringLiteral("p1"))->text(), QStringLiteral("Odpiram"));
    EXPECT_FALSE(openButton(QStringLiteral("p1"))->isEnabled());
    EXPECT_EQ(openButton(QStringLiteral("p2"))->text(), QStringLiteral("Odpri"));
    // The other project's button is disabled too but keeps its usual text; only the project being
    // opened changes its label.
    EXPECT_FALSE(openButton(QStringLiteral("p2"))->isEnabled());
    EXPECT_NE(dialog->findChild<QWidget *>(QStringLiteral("viewer-cloud-opening-indicator")), nullptr);
    EXPECT_EQ(messageText(), QStringLiteral("Preverjam in prenašam varnostno kopijo …"));
    EXPECT_FALSE(dialog->messageIsError());
    // A second press does not start another download.
    openButton(QStringLiteral("p1"))->click();
    // click() does nothing on a disabled button, so the count stays at 1.
    EXPECT_EQ(cloud->downloads.size(), 1);

    pendingDownloads.at(0)->finish(QStringLiteral("/cache/hisa.zorvel"));
    // Finishing the promise only allows the download to continue. result() gives the dialog's
    // outcome, which must carry both the downloaded path and the chosen project.
    const std::optional<ViewerCloudOpenSelection> selection = result();
    ASSERT_TRUE(selection.has_value());
    EXPECT_EQ(selection->path, QStringLiteral("/cache/hisa.zorvel"));
    EXPECT_EQ(selection->project, house);
}

TEST_F(CloudDialogTest, AFailedDownloadShowsItsErrorAndFreesTheButtons)
{
    holdDownloads();
    failPending = true;
    cloud->setAccount(ana());
    cloud->library.projects = { project(QStringLiteral("p1"), QStringLiteral("Hiša"), 2048),
        project(QStringLiteral("p2"), QStringLiteral("Atelje"), 4096) };
    open();
    openButton(QStringLiteral("p2"))->click();
    // The path is irrelevant because failPending makes the coroutine throw, but the promise still
    // has to finish for the coroutine to resume.
    pendingDownloads.at(0)->finish(QString());
    // The opening project's id is cleared when the attempt ends, which makes it the signal that
    // the failure has been handled.
    ASSERT_TRUE(waitUntil([&] { return !dialog->openingProjectId().has_value(); }));
    EXPECT_FALSE(finished());
    // The text of the thrown FormatException mentions the length and SHA-256; the user gets this
    // general text instead.
    EXPECT_EQ(messageText(),
        QStringLiteral(
            "Projektne kopije ni mogoče varno odpreti. Osveži projekte ali preveri posodobitve aplikacije."));
    EXPECT_TRUE(dialog->messageIsError());
    EXPECT_TRUE(openButton(QStringLiteral("p1"))->isEnabled());
    // The label returns from "Odpiram" to "Odpri", so the same project can be tried again.
    EXPECT_EQ(openButton(QStringLiteral("p2"))->text(), QStringLiteral("Odpri"));
}

// A download that the connection ended says that the download failed, not that the projects cannot
// be refreshed; a proxy's refusal and a load issue keep their own texts.
TEST_F(CloudDialogTest, ADownloadTheConnectionEndedSaysTheDownloadFailed)
{
    cloud->setAccount(ana());
    cloud->library.projects = { project(QStringLiteral("p1"), QStringLiteral("Velik projekt"), 48 * 1024 * 1024) };
    open();
    // All cases run in the same open dialog. This also shows that a failure leaves it usable for
    // the next attempt and that each new message replaces the one before.
    for (const CloudDownloadFailureCase &c : cloudDownloadFailureCases()) {
        SCOPED_TRACE(c.name);
        cloud->onDownloadBackup = [failure = c.failure](ViewerCloudBackup) -> QCoro::Task<QString> {
            // Throws the prepared exception again with its own type, which the dialog needs to
            // choose the text. The co_return below it only makes the lambda a coroutine.
            std::rethrow_exception(failure);
            co_return QString();
        };
        openButton(QStringLiteral("p1"))->click();
        ASSERT_TRUE(waitUntil([&] { return !dialog->openingProjectId().has_value(); }));
        EXPECT_FALSE(finished());
        EXPECT_EQ(messageText(), c.text);
        EXPECT_TRUE(dialog->messageIsError());
    }
}

TEST_F(CloudDialogTest, AnAccountSwitchDuringADownloadNeitherClosesTheDialogNorShowsItsOutcome)
{
    // Both endings are tried, because a late file could wrongly close the dialog and a late error
    // could wrongly show a message to the new account.
    for (const bool downloadFails : { false, true }) {
        SCOPED_TRACE(downloadFails ? "failing download" : "finished download");
        holdDownloads();
        failPending = downloadFails;
        // Without this, at(0) would still be the finished download of the first round.
        pendingDownloads.clear();
        cloud->setAccount(ana());
        cloud->library.projects = { project(QStringLiteral("p1"), QStringLiteral("Hiša"), 2048) };
        open();
        openButton(QStringLiteral("p1"))->click();
        ASSERT_EQ(pendingDownloads.size(), 1);

        // Bor signs in meanwhile; his library is empty.
        cloud->library = ViewerCloudLibrary {};
        cloud->setAccount(bor());
        // The switch drops the running opening at once, while the download itself is still
        // waiting.
        EXPECT_FALSE(dialog->openingProjectId().has_value());
        pendingDownloads.at(0)->finish(QStringLiteral("/cache/hisa.zorvel"));
        // The checks below expect that nothing happens, so they would pass too early if the
        // download had not ended yet. Waiting for the coroutine and then running the events gives
        // a late outcome its chance to appear.
        ASSERT_TRUE(waitUntil([&] { return pendingDownloads.at(0)->resumed; }));
        QCoreApplication::processEvents();
        EXPECT_FALSE(dialog->isBusy());
        EXPECT_FALSE(finished());
        EXPECT_FALSE(dialog->message().has_value());
        EXPECT_TRUE(labelTexts().contains(QStringLiteral("bor@example.com")));
        EXPECT_TRUE(labelTexts().contains(QStringLiteral("V tem računu še ni varnostnih kopij projektov.")));
        closeAndWait();
        // Closed by the test and not by the download, so the outcome must hold no selection even
        // in the round that delivered a file.
        EXPECT_FALSE(outcome.selection.has_value());
        // Signs out so that the second round begins with a new sign-in by the first account.
        cloud->setAccount(std::nullopt);
    }
}

TEST_F(CloudDialogTest, SigningInClosesTheDialogWithoutAPick)
{
    open();
    EXPECT_TRUE(labelTexts().contains(QStringLiteral("Zorvel Cloud")));
    EXPECT_TRUE(labelTexts().contains(QStringLiteral("Tvoji projekti na računalniku")));
    EXPECT_NE(dialog->findChild<QWidget *>(QStringLiteral("viewer-cloud-brand-mark")), nullptr);
    clickKey(QStringLiteral("viewer-cloud-sign-in"));
    ViewerCredentialsDialog *credentials = credentialsDialog();
    ASSERT_NE(credentials, nullptr);
    EXPECT_TRUE(labelTexts(credentials).contains(QStringLiteral("Prijava")));
    // The spaces around the address are deliberate: the cloud object must receive it trimmed, as
    // checked at the end.
    fillCredentials(credentials, QStringLiteral("  ana@example.com "), QStringLiteral("skrito-42"));
    submit(credentials);
    // The dialog ends by itself after the sign-in, and an empty selection tells the caller that no
    // project was picked.
    EXPECT_FALSE(result().has_value());
    EXPECT_EQ(cloud->signIns, 1);
    EXPECT_EQ(cloud->lastEmail, QStringLiteral("ana@example.com"));
    EXPECT_EQ(cloud->lastPassword, QStringLiteral("skrito-42"));
}

TEST_F(CloudDialogTest, ASignUpAwaitingConfirmationKeepsTheDialogWithItsInformation)
{
    open();
    clickKey(QStringLiteral("viewer-cloud-create-account"));
    ViewerCredentialsDialog *credentials = credentialsDialog();
    ASSERT_NE(credentials, nullptr);
    EXPECT_TRUE(labelTexts(credentials).contains(QStringLiteral("Ustvari Zorvel račun")));
    // A new account starts with an empty address, unlike signing in again, which fills in the
    // known one.
    EXPECT_TRUE(credentials->findChild<QLineEdit *>(QStringLiteral("viewer-cloud-email"))->text().isEmpty());
    fillCredentials(credentials, QStringLiteral("nova@example.com"), QStringLiteral("dolgo-geslo"));
    submit(credentials);
    // The dialog goes on once the credentials dialog has closed.
    ASSERT_TRUE(waitUntil([&] { return dialog->message().has_value() && !dialog->isBusy(); }));
    EXPECT_FALSE(finished());
    EXPECT_EQ(cloud->signUps, 1);
    EXPECT_EQ(messageText(), QStringLiteral("Račun je ustvarjen. Potrdi e-poštni naslov in se nato prijavi."));
    EXPECT_FALSE(dialog->messageIsError());
}

TEST_F(CloudDialogTest, AFailedSignInShowsTheFriendlyText)
{
    // The exception carries an English text and status 400. The dialog has to show its own
    // Slovenian sentence, not this text.
    cloud->authFailure = std::make_exception_ptr(AuthException(QStringLiteral("Invalid login credentials"), 400));
    open();
    clickKey(QStringLiteral("viewer-cloud-sign-in"));
    ViewerCredentialsDialog *credentials = credentialsDialog();
    ASSERT_NE(credentials, nullptr);
    fillCredentials(credentials, QStringLiteral("ana@example.com"), QStringLiteral("napacno-geslo"));
    submit(credentials);
    // The dialog goes on once the credentials dialog has closed.
    ASSERT_TRUE(waitUntil([&] { return dialog->message().has_value() && !dialog->isBusy(); }));
    EXPECT_FALSE(finished());
    EXPECT_EQ(messageText(), QStringLiteral("E-pošta ali geslo ni pravilno. Preveri vnos in poskusi znova."));
    EXPECT_TRUE(dialog->messageIsError());
    // The buttons are released after the failure, so the user can try again without reopening the
    // dialog.
    EXPECT_TRUE(findKey<QPushButton>(QStringLiteral("viewer-cloud-sign-in"))->isEnabled());
}

TEST_F(CloudDialogTest, SigningOutEmptiesTheListAndSaysTheViewerStaysUsable)
{
    cloud->setAccount(ana());
    cloud->library.projects = { project(QStringLiteral("p1"), QStringLiteral("Hiša"), 2048) };
    open();
    clickKey(QStringLiteral("viewer-cloud-sign-out"));
    ASSERT_TRUE(waitUntil([&] { return !dialog->isBusy(); }));
    EXPECT_EQ(cloud->signOuts, 1);
    // The list is emptied along with the account, so no project of the signed-out user stays on
    // screen.
    EXPECT_TRUE(dialog->projects().isEmpty());
    EXPECT_EQ(messageText(), QStringLiteral("Odjavljen. Lokalni Viewer ostaja v celoti uporaben."));
    EXPECT_FALSE(dialog->messageIsError());
    EXPECT_TRUE(labelTexts().contains(QStringLiteral("Zorvel Cloud")));
}

TEST_F(CloudDialogTest, TheUnavailableProjectsNoticeNamesOneOrCountsMany)
{
    const QString ending = QStringLiteral(
        " na varno Cloud uskladitev. Ostali preverjeni projekti so na voljo; ponovna prijava ni potrebna.");
    // One project is named in a singular sentence. Three are counted, listed in brackets and
    // joined with commas, and the verb changes from "čaka" to "čakajo".
    const std::vector<std::pair<QStringList, QString>> cases = {
        { { QStringLiteral("Hiša") }, QStringLiteral("Projekt Hiša čaka") + ending },
        { { QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C") },
            QStringLiteral("3 projekti (A, B, C) čakajo") + ending },
    };
    for (const auto &[names, text] : cases) {
        cloud->setAccount(ana());
        // Starts each case with an empty list; otherwise the second case would still hold the name
        // from the first and count 4 projects.
        cloud->library = ViewerCloudLibrary {};
        for (const QString &name : names)
            cloud->library.unavailableProjects.append({ QStringLiteral("id-") + name, name });
        open();
        const QWidget *notice = dialog->findChild<QWidget *>(QStringLiteral("viewer-cloud-unavailable-projects"));
        ASSERT_NE(notice, nullptr);
        EXPECT_TRUE(labelTexts(notice).contains(text)) << labelTexts(notice).join(QLatin1Char('|')).toStdString();
        // With unavailable projects the list is not a placeholder.
        EXPECT_FALSE(labelTexts().contains(kUnconfirmed));
        closeAndWait();
    }
}

TEST_F(CloudDialogTest, TheSessionNoticeFollowsHowTheSignInIsKept)
{
    const std::vector<std::pair<ViewerSessionStorageMode, std::optional<QString>>> cases = {
        { ViewerSessionStorageMode::remembered, std::nullopt },
        { ViewerSessionStorageMode::windowOnly,
            QStringLiteral("Ločena prijava za to okno. Prijava v drugih oknih ostane nespremenjena.") },
        { ViewerSessionStorageMode::storageUnavailable, QStringLiteral("Prijava bo shranjena samo za to okno.") },
    };
    for (const auto &[mode, notice] : cases) {
        SCOPED_TRACE(enumName(mode).toStdString());
        cloud->storageMode = mode;
        // The notice depends only on how the session is stored, so it has to be the same whether
        // or not an account is signed in.
        for (const bool signedIn : { false, true }) {
            cloud->setAccount(signedIn ? std::optional(ana()) : std::nullopt);
            open();
            const QWidget *box = dialog->findChild<QWidget *>(QStringLiteral("viewer-cloud-session-notice"));
            // The box must be missing altogether for a remembered session, not just empty.
            EXPECT_EQ(box != nullptr, notice.has_value());
            if (box && notice) {
                EXPECT_TRUE(labelTexts(box).contains(*notice));
            }
            closeAndWait();
        }
    }
}

TEST_F(CloudDialogTest, AnAccountThatNeedsANewSignInDisablesOpening)
{
    ViewerCloudAccount stale = ana();
    // The library loads normally here. Only the account's state disables opening, so the project
    // is still listed but its button is off.
    stale.verification = ViewerSessionVerification::signInRequired;
    cloud->setAccount(stale);
    cloud->library.projects = { project(QStringLiteral("p1"), QStringLiteral("Hiša"), 2048) };
    open();
    EXPECT_TRUE(dialog->requiresSignIn());
    EXPECT_FALSE(openButton(QStringLiteral("p1"))->isEnabled());
    ASSERT_NE(dialog->findChild<QPushButton *>(QStringLiteral("viewer-cloud-sign-in-again")), nullptr);

    // Signing in again starts with the account's e-mail.
    clickKey(QStringLiteral("viewer-cloud-sign-in-again"));
    ViewerCredentialsDialog *credentials = credentialsDialog();
    ASSERT_NE(credentials, nullptr);
    EXPECT_EQ(credentials->findChild<QLineEdit *>(QStringLiteral("viewer-cloud-email"))->text(),
        QStringLiteral("ana@example.com"));
    // Cancelling the credentials leads back to the cloud dialog, which stays open without an
    // outcome.
    credentials->reject();
    QCoreApplication::processEvents();
    EXPECT_FALSE(finished());
}

TEST_F(CloudDialogTest, ASessionConfirmedAfterAFailedLoadLoadsAgainAndOtherEventsDoNot)
{
    ViewerCloudAccount account = ana();
    // Starts with a session that could not be checked and a load that fails, the one combination
    // from which a later confirmation should load again.
    account.verification = ViewerSessionVerification::unavailable;
    cloud->setAccount(account);
    cloud->onLoadLibrary = []() -> QCoro::Task<ViewerCloudLibrary> {
        throw ViewerCloudLoadException(Issue::unavailable);
        co_return ViewerCloudLibrary {};
    };
    open();
    EXPECT_EQ(cloud->libraryLoads, 1);
    EXPECT_EQ(dialog->loadIssue(), Issue::unavailable);

    // The same account, still unconfirmed: nothing to load again.
    account.verification = ViewerSessionVerification::unverified;
    cloud->setAccount(account);
    // The state did change, from unavailable to unverified, but neither is a confirmation, so the
    // count stays at 1.
    EXPECT_EQ(cloud->libraryLoads, 1);

    // Its session is confirmed now: the list is loaded again, and this time it works.
    cloud->onLoadLibrary = nullptr;
    cloud->library.projects = { project(QStringLiteral("p1"), QStringLiteral("Hiša"), 2048) };
    account.verification = ViewerSessionVerification::verified;
    cloud->setAccount(account);
    // Counted directly after setAccount(), so the second load starts within the account change
    // itself.
    EXPECT_EQ(cloud->libraryLoads, 2);
    EXPECT_FALSE(dialog->loadIssue().has_value());
    EXPECT_FALSE(dialog->message().has_value());
    EXPECT_TRUE(dialog->isLibraryConfirmed());
    EXPECT_TRUE(openButton(QStringLiteral("p1"))->isEnabled());
}

TEST_F(CloudDialogTest, TheSignedOutButtonsKeepTheirMinimumWidthUnderTheStyleSheet)
{
    open();
    const QStringList keys = { QStringLiteral("viewer-cloud-sign-in"), QStringLiteral("viewer-cloud-create-account") };
    const auto atLeastMinimum = [&] {
        // The buttons are looked up on every try, since a pointer kept from earlier could be
        // outdated if the dialog rebuilt its content.
        for (const QString &key : keys) {
            const QPushButton *button = findKey<QPushButton>(key);
            if (!button || !button->isVisible() || button->width() < 260)
                return false;
        }
        return true;
    };
    // Widths are settled only once the layout has run, hence the waiting instead of a single
    // check.
    EXPECT_TRUE(waitUntil(atLeastMinimum));
    // A button can be wide just because the layout has room. The minimum itself is checked too,
    // since polishing with a style sheet can change it.
    for (const QString &key : keys)
        EXPECT_GE(findKey<QPushButton>(key)->minimumWidth(), 260) << key.toStdString();
    // The style sheet applied again (a theme change) polishes the buttons anew.
    applyViewerOvrikTheme(*qApp, viewerOvrikTheme());
    EXPECT_TRUE(waitUntil(atLeastMinimum));
    for (const QString &key : keys)
        EXPECT_GE(findKey<QPushButton>(key)->minimumWidth(), 260) << key.toStdString();
}

TEST_F(CloudDialogTest, NamesAndTheAddressFromTheServerShowAsTypedNotAsMarkup)
{
    const QString name = QStringLiteral("<b>Hiša</b>");
    // An image tag is used because a label that read it as rich text would swallow the tag and try
    // to load the file.
    const QString hidden = QStringLiteral("<img src=\"/etc/passwd\">Skladišče");
    ViewerCloudAccount account = ana();
    account.email = QStringLiteral("<i>ana</i>@example.com");
    cloud->setAccount(account);
    cloud->library.projects = { project(QStringLiteral("p1"), name, 2048) };
    cloud->library.unavailableProjects.append({ QStringLiteral("id-hidden"), hidden });
    open();

    QStringList markupLabels;
    for (const QLabel *label : dialog->findChildren<QLabel *>()) {
        if (!label->text().contains(QLatin1Char('<')))
            continue;
        markupLabels.append(label->text());
        // A label's default format guesses from the content and would render these tags, so plain
        // text has to be set explicitly.
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
    // The e-mail, the card's name and the notice all carry the text exactly as the server sent it.
    EXPECT_TRUE(markupLabels.contains(account.email));
    // Only the beginning is compared, which also accepts a label that cuts a long name short.
    EXPECT_TRUE(std::any_of(markupLabels.cbegin(), markupLabels.cend(),
        [&](const QString &text) { return text.startsWith(QStringLiteral("<b>Hi")); }))
        << markupLabels.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(std::any_of(markupLabels.cbegin(), markupLabels.cend(),
        [&](const QString &text) { return text.contains(hidden); }))
        << markupLabels.join(QLatin1Char('|')).toStdString();
    // A tool tip shows the full name literally.
    bool tipFound = false;
    for (const QWidget *widget : dialog->findChildren<QWidget *>()) {
        // Tool tips have no format setting and are drawn as rich text when they look like it. Only
        // those tips are examined here, through a document that shows what the user would read.
        if (widget->toolTip().isEmpty() || !Qt::mightBeRichText(widget->toolTip()))
            continue;
        QTextDocument shown;
        shown.setHtml(widget->toolTip());
        // An unescaped name would render as "Hiša" without its tags and fail here. Correctly
        // escaped, it renders as the full name including the tags.
        EXPECT_FALSE(shown.toPlainText().contains(QStringLiteral("Hiša")) && shown.toPlainText() != name)
            << shown.toPlainText().toStdString();
        tipFound = tipFound || shown.toPlainText() == name;
    }
    // Makes sure that the loop really met the name's tool tip, since it would also pass without
    // finding one.
    EXPECT_TRUE(tipFound);
}

TEST_F(CloudDialogTest, ASignOutWhoseServerCallFailsStillSaysSignedOutUnlessTheWindowStaysSignedIn)
{
    struct Case
    {
        // False means that only the server call fails and this window is signed out anyway; true
        // means that the window keeps its session.
        bool failsLocally;
        QString message;
        bool isError;
    };
    const std::vector<Case> cases = {
        { false, QStringLiteral("Odjavljen. Lokalni Viewer ostaja v celoti uporaben."), false },
        { true, QStringLiteral("Prijava ni uspela. Preveri podatke in internetno povezavo."), true },
    };
    for (const Case &each : cases) {
        SCOPED_TRACE(each.failsLocally);
        cloud->setAccount(ana());
        cloud->library.projects = { project(QStringLiteral("p1"), QStringLiteral("Hiša"), 2048) };
        // What the auth client throws when the back end cannot be reached.
        cloud->signOutFailure = std::make_exception_ptr(
            AuthException(QStringLiteral("Connection refused"), std::nullopt, std::nullopt, true));
        cloud->signOutFailsLocally = each.failsLocally;
        open();
        clickKey(QStringLiteral("viewer-cloud-sign-out"));
        ASSERT_TRUE(waitUntil([&] { return !dialog->isBusy(); }));
        EXPECT_EQ(messageText(), each.message);
        EXPECT_EQ(dialog->messageIsError(), each.isError);
        // The projects go away exactly when the window is signed out; after a local failure the
        // user is still signed in and keeps the list.
        EXPECT_EQ(dialog->projects().isEmpty(), !each.failsLocally);
        closeAndWait();
    }
}

TEST_F(CloudDialogTest, AnOpeningProjectShowsTheShareOfItsDownloadInTheBar)
{
    holdDownloads();
    cloud->setAccount(ana());
    cloud->library.projects = { project(QStringLiteral("p1"), QStringLiteral("Hiša"), 4096) };
    open();
    openButton(QStringLiteral("p1"))->click();
    ASSERT_EQ(pendingDownloads.size(), 1);
    // The callback handed to the download is kept by the cloud object, and the test calls it in
    // place of real network traffic.
    ASSERT_TRUE(cloud->downloadProgress);
    // Looked up anew each time, so the checks hold even if a progress update replaces the bar.
    const auto bar = [&] { return dialog->findChild<ViewerLoadingBar *>(QStringLiteral("viewer-cloud-loading")); };
    ASSERT_NE(bar(), nullptr);
    EXPECT_EQ(bar()->progress(), std::nullopt) << "unknown until the download reports";

    // Covers both ends and two values between: 1024 of 4096 is 0.25 and 3072 is 0.75. These
    // fractions are exact in a double, so comparing for equality is fine.
    for (const qint64 done : { qint64(0), qint64(1024), qint64(3072), qint64(4096) }) {
        cloud->downloadProgress(done, 4096);
        EXPECT_EQ(dialog->openingProgress(), double(done) / 4096);
        ASSERT_NE(bar(), nullptr);
        EXPECT_EQ(bar()->progress(), double(done) / 4096);
    }
    pendingDownloads.constFirst()->finish(QStringLiteral("/cache/hisa.zorvel"));
    EXPECT_TRUE(result().has_value());
}

TEST_F(CloudDialogTest, SignedOutTheFrameTakesItsNaturalHeightAndSignedInItsFullHeight)
{
    // The window leaves room for the full 760.
    window->resize(1000, 900);
    open();
    const auto frameHeight = [&] { return dialog->surface()->height(); };
    EXPECT_TRUE(dialog->isScrollable());
    EXPECT_TRUE(waitUntil([&] { return frameHeight() < 640; })) << frameHeight();
    const QPushButton *create = findKey<QPushButton>(QStringLiteral("viewer-cloud-create-account"));
    ASSERT_NE(create, nullptr);
    // The last button still shows inside the frame.
    EXPECT_LE(create->mapTo(dialog->surface(), QPoint(0, create->height())).y(), frameHeight());

    cloud->setAccount(ana());
    // The same open dialog has to grow after the sign-in and stop scrolling as a whole; the height
    // is awaited because the layout follows the account change.
    EXPECT_TRUE(waitUntil([&] { return !dialog->isScrollable() && frameHeight() == 760; })) << frameHeight();

    clickKey(QStringLiteral("viewer-cloud-sign-out"));
    ASSERT_TRUE(waitUntil([&] { return !dialog->isBusy(); }));
    EXPECT_TRUE(dialog->isScrollable());
    // Signing out has to take back the full height, so the change is checked in both directions.
    EXPECT_TRUE(waitUntil([&] { return frameHeight() < 640; })) << frameHeight();
}
