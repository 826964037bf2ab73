/*
 * Drives the update dialog in a running Qt event loop, with fake operations in place of the
 * download, the installer launch and the exit. The dialog tests open it over a parent window, find
 * its widgets by object name, press them, and compare what is visible with the counters in the
 * fakes. A press only starts the work, so they poll with waitUntil before judging the outcome.
 * Percent rounding and the choice of failure text are tested by direct calls, without opening a
 * dialog.
 */
#include "src/update_dialogs/viewer_update_dialog.h"

#include "contract/file_system_exception.h"
#include "src/errors/viewer_error_message.h"
#include "src/errors/viewer_failures.h"
#include "src/look/viewer_loading.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/screen_capture.h"
#include "tests/support/screenshot_path.h"
#include "tests/update_dialogs/update_dialog_test_support.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <stdexcept>

namespace {

// GoogleTest builds a new fixture for each test, so the window, the counters and the switches set
// on the fakes do not carry over from one test to the next.
class ViewerUpdateDialogTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { applyLightUpdateTheme(); }

    void SetUp() override
    {
        // The fixed size gives the pictures taken by save() the same dimensions in each test.
        window = std::make_unique<QWidget>();
        window->resize(1000, 720);
        window->show();
    }

    QPointer<ViewerUpdateDialog> open(const ViewerUpdate &update)
    {
        // The parent window owns the dialog. QPointer turns null once the dialog is destroyed, so
        // a test that looks at it after an install can tell "deleted" from "hidden" instead of
        // reading a dangling pointer.
        QPointer<ViewerUpdateDialog> dialog = new ViewerUpdateDialog(update, fakes.operations(), window.get());
        dialog->open();
        return dialog;
    }

    static QPushButton *button(ViewerUpdateDialog *dialog, const char *key)
    {
        // findChild gives null when no child has this name. The mandatory test relies on that to
        // prove that a button was never made, not merely disabled.
        return dialog->findChild<QPushButton *>(QString::fromLatin1(key));
    }
    static QLabel *label(ViewerUpdateDialog *dialog, const char *key)
    {
        return dialog->findChild<QLabel *>(QString::fromLatin1(key));
    }

    // Every way a user closes a dialog; the dialog must still be there after each.
    void expectNoRouteCloses(ViewerUpdateDialog *dialog)
    {
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(4, 4));
        dialog->close();
        dialog->reject();
        // A close that was only queued takes effect here, so the visibility check below catches it
        // too.
        QCoreApplication::processEvents();
        EXPECT_TRUE(dialog->isVisible());
    }

    // Writes a picture of the window for people to look at; the tests make their assertions on
    // widgets, not on pixels.
    void save(const QString &name)
    {
        // The frame lays itself out again once its sections have (a queued step).
        for (int round = 0; round < 5; ++round)
            QCoreApplication::processEvents();
        window->grab().save(screenshotPath(screenshots.path(), name));
        captureScreenIfAsked(name);
    }

    // QTemporaryDir removes its directory when it is destroyed, so it goes with the fixture at the
    // end of the test.
    QTemporaryDir screenshots;
    std::unique_ptr<QWidget> window;
    FakeUpdateOperations fakes;
};

// The share is received / total * 100. 5 of 1000 is 0.5 and must give 1, where rounding half to
// even would give 0; 4 of 1000 is 0.4 and gives 0. 995 of 1000 is 99.5 and already reads 100. More
// bytes than the total stay at 100, and a total of zero gives 0 instead of a division by zero.
TEST_F(ViewerUpdateDialogTest, ThePercentIsRoundedHalfAwayFromZero)
{
    struct Case
    {
        std::optional<ViewerUpdateDownloadProgress> progress;
        int percent;
    };
    const std::vector<Case> cases{
        { std::nullopt, 0 },
        { ViewerUpdateDownloadProgress{ 0, 1000 }, 0 },
        { ViewerUpdateDownloadProgress{ 5, 1000 }, 1 },
        { ViewerUpdateDownloadProgress{ 4, 1000 }, 0 },
        { ViewerUpdateDownloadProgress{ 994, 1000 }, 99 },
        { ViewerUpdateDownloadProgress{ 995, 1000 }, 100 },
        { ViewerUpdateDownloadProgress{ 1000, 1000 }, 100 },
        { ViewerUpdateDownloadProgress{ 2000, 1000 }, 100 },
        { ViewerUpdateDownloadProgress{ 5, 0 }, 0 },
    };
    for (const Case &c : cases) {
        // The trace names a case by its received bytes; -1 marks the one without any progress.
        SCOPED_TRACE(c.progress ? c.progress->receivedBytes : -1);
        EXPECT_EQ(ViewerUpdateDialog::percentShown(c.progress), c.percent);
    }
}

TEST_F(ViewerUpdateDialogTest, AnOrdinaryOfferShowsItsTextsAndClosesLater)
{
    QPointer<ViewerUpdateDialog> dialog = open(fakeUpdate());
    EXPECT_EQ(dialog->objectName(), QStringLiteral("viewer-update-dialog"));
    ASSERT_NE(dialog->findChild<QWidget *>(QStringLiteral("viewer-update-brand-mark")), nullptr);
    EXPECT_EQ(label(dialog, "viewer-update-message")->text(), QStringLiteral("Nova različica prinaša popravke."));
    EXPECT_EQ(label(dialog, "viewer-update-safety")->text(), QStringLiteral("Prenos bo pred namestitvijo varnostno preverjen."));
    ASSERT_NE(dialog->closeButton(), nullptr);
    EXPECT_TRUE(dialog->closeButton()->isEnabled());
    EXPECT_EQ(button(dialog, "viewer-update-now")->text(), QStringLiteral("Posodobi zdaj"));
    // The error and progress widgets exist from the start and are only hidden, which is why they
    // can be looked up before anything has failed or been downloaded.
    EXPECT_FALSE(label(dialog, "viewer-update-error")->isVisible());
    EXPECT_FALSE(dialog->findChild<QWidget *>(QStringLiteral("viewer-update-progress"))->isVisible());
    save(QStringLiteral("update-dialog-normal.png"));

    button(dialog, "viewer-update-later")->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(fakes.downloads, 0);
}

// Escape puts off an ordinary offer. The same key must do nothing for a mandatory update, during
// an install, or while the question about unsaved edits is open.
TEST_F(ViewerUpdateDialogTest, AnOrdinaryOfferClosesByEscape)
{
    QPointer<ViewerUpdateDialog> dialog = open(fakeUpdate());
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(ViewerUpdateDialogTest, AMandatoryUpdateClosesByNoRoute)
{
    // With 67 as the second build too, the offer becomes mandatory; UnsavedEditsAreAskedAboutFirst
    // passes 60 there for an offer that can be put off.
    QPointer<ViewerUpdateDialog> dialog = open(fakeUpdate(67, 67));
    EXPECT_TRUE(dialog->isMandatory());
    // A mandatory dialog has no close button and no "later" button at all, so code that handles
    // them must allow for null.
    EXPECT_EQ(dialog->closeButton(), nullptr);
    EXPECT_EQ(button(dialog, "viewer-update-later"), nullptr);
    EXPECT_EQ(label(dialog, "viewer-update-safety")->text(), QStringLiteral("Za nadaljevanje je potrebna ta posodobitev."));
    save(QStringLiteral("update-dialog-mandatory.png"));
    expectNoRouteCloses(dialog);
}

TEST_F(ViewerUpdateDialogTest, WhileInstallingNoUpdateCloses)
{
    // The fake download stays pending until fakes.release opens, which keeps the dialog in its
    // installing state long enough to inspect it.
    fakes.holdDownload = true;
    QPointer<ViewerUpdateDialog> dialog = open(fakeUpdate());
    button(dialog, "viewer-update-now")->click();
    ASSERT_TRUE(waitUntil([&] { return fakes.downloads == 1; }));
    EXPECT_TRUE(dialog->isInstalling());
    QPushButton *now = button(dialog, "viewer-update-now");
    EXPECT_EQ(now->text(), QStringLiteral("Preverjam"));
    EXPECT_FALSE(now->isEnabled());
    EXPECT_TRUE(dialog->findChild<QWidget *>(QStringLiteral("viewer-update-now-indicator"))->isVisible());
    // Here the two ways out still exist but are disabled, unlike in a mandatory dialog, where they
    // are absent.
    EXPECT_FALSE(button(dialog, "viewer-update-later")->isEnabled());
    EXPECT_FALSE(dialog->closeButton()->isEnabled());
    auto *percent = label(dialog, "viewer-update-progress-label");
    EXPECT_EQ(percent->text(), QStringLiteral("Prenašam posodobitev · 0 %"));

    fakes.progress({ 426, 1000 });
    // The dialog stores a report at once, even though the widgets show it later.
    EXPECT_EQ(dialog->progress()->receivedBytes, 426);
    // The bar and the label follow the reports a little later.
    ASSERT_TRUE(waitUntil([&] { return percent->text() == QStringLiteral("Prenašam posodobitev · 43 %"); }));
    auto *bar = dialog->findChild<ViewerLoadingBar *>(QStringLiteral("viewer-update-progress-bar"));
    ASSERT_NE(bar, nullptr);
    // The bar takes the exact share while the label rounds: 426 of 1000 is 0.426 on the bar and 43
    // % in the text.
    EXPECT_DOUBLE_EQ(*bar->progress(), 0.426);
    save(QStringLiteral("update-dialog-installing.png"));
    // The final report is checked without a wait. It must reach the label and the bar immediately,
    // even when an ordinary report (427) came just before it, or the dialog could hand over while
    // still showing an old percentage.
    fakes.progress({ 427, 1000 });
    fakes.progress({ 1000, 1000 });
    EXPECT_EQ(percent->text(), QStringLiteral("Prenašam posodobitev · 100 %"));
    EXPECT_DOUBLE_EQ(*bar->progress(), 1.0);
    expectNoRouteCloses(dialog);

    // Only now can the download end. Reaching the exit shows that the attempts to close did not
    // cancel the install.
    fakes.release.open();
    ASSERT_TRUE(waitUntil([&] { return fakes.exits == 1; }));
}

TEST_F(ViewerUpdateDialogTest, AFailedDownloadShowsTheTextAndASecondPressDownloadsAgain)
{
    fakes.failDownload = true;
    QPointer<ViewerUpdateDialog> dialog = open(fakeUpdate());
    button(dialog, "viewer-update-now")->click();
    // The error text is the sign that the attempt is over; the state checks below would come too
    // early without this wait.
    ASSERT_TRUE(waitUntil([&] { return dialog->errorText().has_value(); }));
    EXPECT_FALSE(dialog->isInstalling());
    QLabel *error = label(dialog, "viewer-update-error");
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), QStringLiteral(
        "Posodobitve ni bilo mogoče varno prenesti ali zagnati. Poskusi znova, ko bo povezava stabilna."));
    QPushButton *now = button(dialog, "viewer-update-now");
    EXPECT_EQ(now->text(), QStringLiteral("Posodobi zdaj"));
    EXPECT_TRUE(now->isEnabled());
    EXPECT_FALSE(dialog->findChild<QWidget *>(QStringLiteral("viewer-update-now-indicator"))->isVisible());
    EXPECT_FALSE(dialog->findChild<QWidget *>(QStringLiteral("viewer-update-progress"))->isVisible());
    // A failed download ends the chain: neither the launch nor the exit may follow.
    EXPECT_EQ(fakes.launches, 0);
    EXPECT_EQ(fakes.exits, 0);
    save(QStringLiteral("update-dialog-failed.png"));

    // The failure is not final. The same button in the same dialog starts over from the download,
    // so there are two downloads in total but one launch, since the first attempt never got that
    // far.
    fakes.failDownload = false;
    now->click();
    ASSERT_TRUE(waitUntil([&] { return fakes.exits == 1; }));
    EXPECT_EQ(fakes.downloads, 2);
    EXPECT_EQ(fakes.launches, 1);
}

TEST_F(ViewerUpdateDialogTest, ARefusedHandOverIsAFailureAndNothingEnds)
{
    // The launch reports refusal by returning false, without throwing. The dialog must treat that
    // like an exception and must not call the exit, or the user would lose the viewer with no
    // installer running.
    fakes.launchResult = false;
    QPointer<ViewerUpdateDialog> dialog = open(fakeUpdate());
    button(dialog, "viewer-update-now")->click();
    ASSERT_TRUE(waitUntil([&] { return dialog->errorText().has_value(); }));
    EXPECT_EQ(fakes.launches, 1);
    EXPECT_EQ(fakes.exits, 0);
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(ViewerUpdateDialogTest, AnAcceptedHandOverGetsTheOpenPathsAndEndsOnce)
{
    QPointer<ViewerUpdateDialog> dialog = open(fakeUpdate());
    button(dialog, "viewer-update-now")->click();
    // The second press comes while the first install is under way and must not start another one;
    // the counts of one download and one exit below prove it.
    button(dialog, "viewer-update-now")->click();
    ASSERT_TRUE(waitUntil([&] { return fakes.exits == 1; }));
    EXPECT_EQ(fakes.downloads, 1);
    EXPECT_EQ(fakes.reopened, fakes.open);
    // After the exit call the dialog may be deleted or just hidden; both count as closed.
    EXPECT_TRUE(!dialog || !dialog->isVisible());
}

// Cancelling the question returns to an ordinary offer but closes a mandatory one. Discarding the
// edits goes on to the download in both cases.
TEST_F(ViewerUpdateDialogTest, UnsavedEditsAreAskedAboutFirst)
{
    struct Case
    {
        const char *name;
        bool mandatory;
        bool discard;
        bool staysOpen;
        int downloads;
    };
    const std::vector<Case> cases{
        { "cancel returns to the dialog", false, false, true, 0 },
        { "cancel closes a mandatory update", true, false, false, 0 },
        { "discarding installs", false, true, false, 1 },
        { "discarding installs a mandatory update", true, true, false, 1 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own fakes, so its counters start at zero and its gate starts closed.
        FakeUpdateOperations own;
        own.discardAnswer = c.discard;
        QPointer<ViewerUpdateDialog> dialog
            = new ViewerUpdateDialog(fakeUpdate(67, c.mandatory ? 67 : 60), own.operations(), window.get());
        dialog->open();
        dialog->findChild<QPushButton *>(QStringLiteral("viewer-update-now"))->click();
        // The question is asked within the click itself, before any download. It stays unanswered
        // until discardGate opens.
        EXPECT_EQ(own.discardQuestions, 1);
        EXPECT_EQ(own.downloads, 0);
        // While the question is open the offer stays and cannot be closed.
        EXPECT_FALSE(dialog->findChild<QPushButton *>(QStringLiteral("viewer-update-now"))->isEnabled());
        QTest::keyClick(dialog, Qt::Key_Escape);
        EXPECT_TRUE(dialog->isVisible());
        own.discardGate.open();
        // The two outcomes end differently: a discard runs through to the exit, while a cancel
        // only ends the asking.
        if (c.downloads > 0) {
            ASSERT_TRUE(waitUntil([&] { return own.exits == 1; }));
        } else {
            ASSERT_TRUE(waitUntil([&] { return !dialog->isAsking(); }));
        }
        EXPECT_EQ(own.downloads, c.downloads);
        EXPECT_EQ(dialog && dialog->isVisible(), c.staysOpen);
        if (c.staysOpen) {
            EXPECT_TRUE(dialog->findChild<QPushButton *>(QStringLiteral("viewer-update-now"))->isEnabled());
        }
        // The dialog was built from this case's fakes, so it goes before they leave scope at the
        // end of the loop body. Deleting null is harmless if it has already gone.
        delete dialog.data();
    }
}

// Each failure of the install action gets the text of its cause; only a failure of the connection or
// of the site's answer advises trying again on a stable connection.
TEST(ViewerUpdateFailureText, EachCauseHasItsOwnText)
{
    // The type of the exception decides the text, not its message: "body cut short" and "another
    // digest" carry the same message and still expect different texts.
    const QString connection = ViewerUpdateDialog::kFailureText;
    const QString notTheInstaller = QStringLiteral(
        "Prenesena posodobitev se ne ujema z objavljeno, zato ni bila nameščena. Poskusi znova pozneje; če se "
        "ponovi, obvesti skrbnika.");
    const QString handOver = QStringLiteral("Prenesene posodobitve ni bilo mogoče varno zagnati. Poskusi znova.");
    const FileSystemException diskFull(QStringLiteral("Cannot write the update."), QStringLiteral("/tmp/x.part"), ENOSPC);
    const struct
    {
        const char *name;
        std::exception_ptr failure;
        // True when the installer had already arrived. The hand-over text then applies whatever
        // the cause, including a null failure, which stands for a launch that was refused without
        // an exception.
        bool downloaded;
        QString text;
    } cases[] = {
        { "connection", std::make_exception_ptr(ViewerNetworkException(ViewerNetworkFailure::socket, QStringLiteral("x"))),
            false, connection },
        { "time-out", std::make_exception_ptr(ViewerTimeoutException()), false, connection },
        { "status 500", std::make_exception_ptr(ViewerUpdateException(QStringLiteral("Strežnik je vrnil 500."))), false,
            connection },
        { "body cut short",
            std::make_exception_ptr(
                ViewerUpdateException(QStringLiteral("Prenesena posodobitev ni prestala varnostnega preverjanja."))),
            false, connection },
        { "another digest",
            std::make_exception_ptr(ViewerUpdateVerificationException(
                QStringLiteral("Prenesena posodobitev ni prestala varnostnega preverjanja."))),
            false, notTheInstaller },
        { "another length",
            std::make_exception_ptr(
                ViewerUpdateVerificationException(QStringLiteral("Velikost posodobitve se ne ujema z manifestom."))),
            false, notTheInstaller },
        { "address not allowed",
            std::make_exception_ptr(ViewerUpdateOriginException(QStringLiteral("Posodobitev nima dovoljenega izvora."))),
            false,
            QStringLiteral("Posodobitev ne prihaja iz dovoljenega vira, zato ni bila prenesena. Obvesti skrbnika.") },
        { "disk full", std::make_exception_ptr(diskFull), false,
            QStringLiteral("Posodobitve ni bilo mogoče shraniti na ta računalnik. ") + viewerErrorMessage(diskFull) },
        { "hand-over refused", nullptr, true, handOver },
        { "hand-over failed", std::make_exception_ptr(std::runtime_error("no script")), true, handOver },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(viewerUpdateFailureText(c.failure, c.downloaded), c.text);
    }
    // The "disk full" row builds its expected text with this same function, so it would also pass
    // if the function returned nothing. This check rules that out.
    EXPECT_NE(viewerErrorMessage(diskFull), QString());
}

} // namespace
