/*
 * Checks when the prompt host shows a dialog for an offer from its controller. The host waits for
 * the window's first frame, starts one check of its own, and shows an offer only if its serial is
 * above the last one shown, one dialog at a time. The tests hold each check open and answer it
 * with offer(), so they decide whether an answer comes before the first frame, during an open
 * dialog or after it has closed.
 */
#include "src/update_dialogs/viewer_update_prompt_host.h"

#include "src/update_dialogs/viewer_about_dialog.h"
#include "tests/support/event_loop_wait.h"
#include "tests/update_dialogs/update_dialog_test_support.h"

#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

class ViewerUpdatePromptHostTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { applyLightUpdateTheme(); }

    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        window->resize(1000, 720);
        controller = std::make_unique<ViewerUpdateController>(checks.function(), QUrl());
        // The window is the parent and owns the host, so the fixture keeps a plain pointer and
        // never deletes it.
        host = new ViewerUpdatePromptHost(controller.get(), fakes.operations(), window.get());
    }

    void TearDown() override
    {
        // The window goes first because it takes the host and the dialogs with it, and the host
        // was given a pointer to the controller.
        window.reset();
        controller.reset();
    }

    QList<ViewerUpdateDialog *> shownDialogs() const
    {
        QList<ViewerUpdateDialog *> shown;
        // Closed dialogs can remain children of the window for a while, so only visible ones
        // count.
        for (ViewerUpdateDialog *dialog : window->findChildren<ViewerUpdateDialog *>())
            if (dialog->isVisible())
                shown.append(dialog);
        return shown;
    }

    void showAndAnswerFirstCheck(const ViewerUpdate &update)
    {
        // The window must be shown before the wait, since the host starts its check only after the
        // first frame. The check has to be pending before it can be answered.
        window->show();
        ASSERT_TRUE(waitUntil([&] { return checks.calls == 1; }));
        checks.offer(update);
        ASSERT_TRUE(waitUntil([&] { return shownDialogs().size() == 1; }));
    }

    AnsweredChecks checks;
    FakeUpdateOperations fakes;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<ViewerUpdateController> controller;
    ViewerUpdatePromptHost *host = nullptr;
};

TEST_F(ViewerUpdatePromptHostTest, NothingHappensBeforeTheWindowShows)
{
    // An offer made before the first frame (another caller's check) waits too.
    QCoro::Task<std::optional<ViewerUpdate>> early = controller->checkForUpdate();
    checks.offer(fakeUpdate());
    ASSERT_TRUE(waitUntil([&] { return controller->offerSerial() == 1; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(host->hasSeenFirstFrame());
    EXPECT_TRUE(shownDialogs().isEmpty());
    EXPECT_EQ(host->lastShownSerial(), 0);

    window->show();
    ASSERT_TRUE(waitUntil([&] { return host->hasSeenFirstFrame(); }));
    // One call is the early check above and the other is the host's own. The second is never
    // answered, so the dialog below comes from the early offer, serial 1.
    EXPECT_EQ(checks.calls, 2);
    ASSERT_TRUE(waitUntil([&] { return shownDialogs().size() == 1; }));
    EXPECT_EQ(host->lastShownSerial(), 1);
}

TEST_F(ViewerUpdatePromptHostTest, TheFirstCheckRunsOnceAfterTheFirstFrame)
{
    showAndAnswerFirstCheck(fakeUpdate());
    // Hiding and showing the window again must not count as another first frame.
    window->hide();
    window->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(checks.calls, 1);
    EXPECT_TRUE(host->isDialogOpen());
    EXPECT_EQ(host->dialog()->update().latestBuild, 67);
}

TEST_F(ViewerUpdatePromptHostTest, OneDialogPerOfferAndAnOfferMadeMeanwhileShowsAfterItCloses)
{
    showAndAnswerFirstCheck(fakeUpdate(67));
    ViewerUpdateDialog *first = shownDialogs().constFirst();

    QCoro::Task<std::optional<ViewerUpdate>> again = controller->checkForUpdate();
    checks.offer(fakeUpdate(68));
    ASSERT_TRUE(waitUntil([&] { return controller->offerSerial() == 2; }));
    QCoreApplication::processEvents();
    // The offer of build 68 has raised the serial to 2, but the open dialog is neither replaced
    // nor joined by a second one.
    EXPECT_EQ(shownDialogs().size(), 1);
    EXPECT_EQ(shownDialogs().constFirst(), first);

    first->findChild<QPushButton *>(QStringLiteral("viewer-update-later"))->click();
    // Closing the first dialog is enough to bring up the waiting offer; no further check is made.
    ASSERT_TRUE(waitUntil([&] {
        const auto shown = shownDialogs();
        return shown.size() == 1 && shown.constFirst()->update().latestBuild == 68;
    }));
    EXPECT_EQ(host->lastShownSerial(), 2);

    // The same offer is shown once only.
    shownDialogs().constFirst()->findChild<QPushButton *>(QStringLiteral("viewer-update-later"))->click();
    ASSERT_TRUE(waitUntil([&] { return !host->isDialogOpen(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(shownDialogs().isEmpty());
}

TEST_F(ViewerUpdatePromptHostTest, LaterThenTheAboutCheckClosesAboutAndShowsTheOfferAgain)
{
    showAndAnswerFirstCheck(fakeUpdate());
    shownDialogs().constFirst()->findChild<QPushButton *>(QStringLiteral("viewer-update-later"))->click();
    ASSERT_TRUE(waitUntil([&] { return !host->isDialogOpen(); }));

    QPointer<ViewerAboutDialog> about = new ViewerAboutDialog(controller.get(), {}, window.get());
    about->open();
    about->findChild<QPushButton *>(QStringLiteral("check-viewer-updates"))->click();
    ASSERT_TRUE(waitUntil([&] { return checks.calls == 2; }));
    // This is the same build as before, yet it is shown again. The serial counts offers, not
    // builds, so the new answer raises it from 1 to 2.
    checks.offer(fakeUpdate());
    ASSERT_TRUE(waitUntil([&] { return shownDialogs().size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return !about || !about->isVisible(); }));
    EXPECT_EQ(host->lastShownSerial(), 2);
}

TEST_F(ViewerUpdatePromptHostTest, AnotherControllerIsListenedToAndLookedAtOnce)
{
    showAndAnswerFirstCheck(fakeUpdate());
    shownDialogs().constFirst()->findChild<QPushButton *>(QStringLiteral("viewer-update-later"))->click();
    ASSERT_TRUE(waitUntil([&] { return !host->isDialogOpen(); }));

    AnsweredChecks otherChecks;
    ViewerUpdateController other(otherChecks.function(), QUrl());
    QCoro::Task<std::optional<ViewerUpdate>> first = other.checkForUpdate();
    otherChecks.offer(fakeUpdate(69));
    ASSERT_TRUE(waitUntil([&] { return other.offerSerial() == 1; }));
    // Its serial is not above the one shown: nothing new to show.
    host->setController(&other);
    QCoreApplication::processEvents();
    EXPECT_TRUE(shownDialogs().isEmpty());

    // A second offer lifts this controller's serial to 2, above the 1 already shown. The dialog
    // that follows also proves that the host listens to the new controller.
    QCoro::Task<std::optional<ViewerUpdate>> second = other.checkForUpdate();
    otherChecks.offer(fakeUpdate(69));
    ASSERT_TRUE(waitUntil([&] { return shownDialogs().size() == 1; }));
    EXPECT_EQ(shownDialogs().constFirst()->update().latestBuild, 69);
    // The other controller is a local that dies before the host does, so the host has to let go of
    // it here.
    host->setController(nullptr);
}

} // namespace
