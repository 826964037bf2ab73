/*
 * Tests a ViewerUpdateController with a check function that waits at a gate, so that each test
 * decides when a check ends. checkForUpdate() calls the function, which suspends until open()
 * queues the signal that resumes it from the event loop. collectCheck() starts a check without
 * blocking and stores the answer for waitUntil() to notice, while awaitBlocking() serves tests
 * with nothing to look at meanwhile. The tests then compare state(), offerSerial() and the signals
 * heard with the planned answers.
 */
#include "update/viewer_update_controller.h"

#include "tests/support/await_blocking.h"
#include "tests/support/event_loop_wait.h"

#include <QTimer>
#include <gtest/gtest.h>
#include <qcorosignal.h>

#include <optional>
#include <vector>

namespace {

ViewerUpdate controllerOffer(int latestBuild = 67)
{
    ViewerUpdate update;
    update.channel = QStringLiteral("WORK");
    update.installedBuild = 66;
    update.latestVersion = QStringLiteral("0.9.32");
    update.latestBuild = latestBuild;
    update.installerUrl = QUrl(QStringLiteral("https://updates.example/downloads/x.run"));
    update.sha256 = QString(64, u'A');
    update.length = 10;
    update.message = QStringLiteral("Novo.");
    return update;
}

ViewerUpdateCheckResult controllerResult(ViewerUpdateCheckStatus status, std::optional<ViewerUpdate> update = std::nullopt)
{
    return { status, QDateTime(QDate(2026, 3, 5), QTime(8, 7), Qt::UTC), std::move(update) };
}

// A check that waits until the test opens its gate, then answers with the next planned result.
struct GatedUpdateCheck
{
    ViewerUpdatePendingCheck gate; // its public signal is the gate (a QTimer's timeout cannot be awaited)
    int calls = 0;
    bool throws = false;
    // Answers in call order, with the last one repeated for later calls. Needs at least one entry,
    // or at() throws instead of answering.
    std::vector<ViewerUpdateCheckResult> planned;

    ViewerUpdateController::CheckFunction function()
    {
        return [this]() -> QCoro::Task<ViewerUpdateCheckResult> {
            // Taken before the suspension, so each check keeps its own place. With one planned
            // answer, the second check has index 1 and min(1, 0) gives entry 0 again.
            const std::size_t index = std::size_t(calls++);
            auto opened = qCoro(&gate, &ViewerUpdatePendingCheck::finished);
            co_await opened;
            // Thrown only after the gate, so the failure reaches the controller as the end of a
            // running check, not from the call that starts it.
            if (throws)
                throw std::runtime_error("lost");
            // A copy: this QCoro moves from what co_return names.
            ViewerUpdateCheckResult answer = planned.at(std::min(index, planned.size() - 1));
            co_return answer;
        };
    }
    void open()
    {
        // Emits on a later turn of the event loop. A signal nobody awaits yet is lost, so the
        // delay is what lets a test call open() first and start the check straight after it.
        QTimer::singleShot(0, &gate, [signal = &gate] { Q_EMIT signal->finished(); });
    }
};

// The outer optional stays empty until the check ends; the inner one is the controller's answer,
// empty when there is no offer. `controller` is used only before the suspension, so it may be
// destroyed while this waits, but `into` must live until the end.
QCoro::Task<> collectCheck(ViewerUpdateController &controller, std::optional<std::optional<ViewerUpdate>> &into)
{
    auto checking = controller.checkForUpdate();
    into = co_await checking;
}

TEST(ViewerUpdateControllerTest, StartsIdleWithNoTimeAndTheBuildConstants)
{
    ViewerUpdateController controller({}, QUrl(QStringLiteral("https://u.example/updates/viewer/work/latest.json")));
    EXPECT_EQ(controller.state().status, ViewerUpdateCheckStatus::idle);
    EXPECT_FALSE(controller.state().checkTime.isValid());
    EXPECT_EQ(controller.offerSerial(), 0);
    EXPECT_EQ(ViewerUpdateController::channel(), QStringLiteral("WORK"));
    EXPECT_EQ(ViewerUpdateController::installedVersion().version, QStringLiteral("0.9.31"));
    EXPECT_EQ(ViewerUpdateController::installedVersion().build, 66);
    EXPECT_EQ(controller.manifestUri().toString(), QStringLiteral("https://u.example/updates/viewer/work/latest.json"));
}

TEST(ViewerUpdateControllerTest, CallersDuringARunningCheckShareItAndListenersHearStartAndEnd)
{
    GatedUpdateCheck check;
    check.planned = { controllerResult(ViewerUpdateCheckStatus::updateAvailable, controllerOffer()) };
    ViewerUpdateController controller(check.function(), QUrl());
    std::vector<ViewerUpdateCheckStatus> heard;
    // Runs inside the emission and reads state(), so it also proves that the new status is set
    // before `changed` is sent.
    QObject::connect(&controller, &ViewerUpdateController::changed, [&] { heard.push_back(controller.state().status); });

    std::optional<std::optional<ViewerUpdate>> first;
    std::optional<std::optional<ViewerUpdate>> second;
    QCoro::Task<> a = collectCheck(controller, first);
    QCoro::Task<> b = collectCheck(controller, second);
    EXPECT_TRUE(controller.isChecking());
    // Both calls have reached their suspension, yet the function was entered once: the second
    // caller joined the first check, and listeners heard no second start.
    EXPECT_EQ(check.calls, 1);
    EXPECT_EQ(heard, std::vector{ ViewerUpdateCheckStatus::checking });

    check.open();
    ASSERT_TRUE(waitUntil([&] { return first && second; }));
    EXPECT_EQ(check.calls, 1);
    ASSERT_TRUE(first->has_value());
    ASSERT_TRUE(second->has_value());
    EXPECT_EQ((*first)->latestBuild, 67);
    EXPECT_EQ((*second)->latestBuild, 67);
    EXPECT_EQ(heard, (std::vector{ ViewerUpdateCheckStatus::checking, ViewerUpdateCheckStatus::updateAvailable }));
    EXPECT_EQ(controller.offerSerial(), 1);
    EXPECT_FALSE(controller.isChecking());

    // A check after the first one is a new check.
    std::optional<std::optional<ViewerUpdate>> third;
    QCoro::Task<> c = collectCheck(controller, third);
    EXPECT_EQ(check.calls, 2);
    check.open();
    ASSERT_TRUE(waitUntil([&] { return third.has_value(); }));
    EXPECT_EQ(heard.size(), 4u);
}

TEST(ViewerUpdateControllerTest, TheOfferSerialCountsEveryOfferEvenOfTheSameRelease)
{
    struct Case
    {
        const char *name;
        ViewerUpdateCheckResult result;
        bool throws;
        // The serial after one round, and also whether an offer is expected at all. An offer gives
        // 1 * 1 = 1 and then 1 * 2 = 2 for the same build; 0 stays 0.
        int serialAfter;
        ViewerUpdateCheckStatus status;
    };
    // An `updateAvailable` without an update keeps its status but is neither counted nor handed
    // out. The throwing case plans `upToDate`, so seeing `unavailable` shows that the status came
    // from the exception; the caller gets an empty answer, not the exception.
    const std::vector<Case> cases{
        { "an offer", controllerResult(ViewerUpdateCheckStatus::updateAvailable, controllerOffer()), false, 1,
            ViewerUpdateCheckStatus::updateAvailable },
        { "up to date", controllerResult(ViewerUpdateCheckStatus::upToDate), false, 0, ViewerUpdateCheckStatus::upToDate },
        { "unavailable", controllerResult(ViewerUpdateCheckStatus::unavailable), false, 0, ViewerUpdateCheckStatus::unavailable },
        { "an offer without an update", controllerResult(ViewerUpdateCheckStatus::updateAvailable), false, 0,
            ViewerUpdateCheckStatus::updateAvailable },
        { "a check that throws", controllerResult(ViewerUpdateCheckStatus::upToDate), true, 0,
            ViewerUpdateCheckStatus::unavailable },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GatedUpdateCheck check;
        check.planned = { c.result };
        check.throws = c.throws;
        ViewerUpdateController controller(check.function(), QUrl());
        for (int round = 1; round <= 2; ++round) {
            check.open();
            const std::optional<ViewerUpdate> update = awaitBlocking(controller.checkForUpdate());
            EXPECT_EQ(controller.offerSerial(), c.serialAfter * round);
            EXPECT_EQ(update.has_value(), c.serialAfter > 0);
            EXPECT_EQ(controller.state().status, c.status);
            EXPECT_TRUE(controller.state().checkTime.isValid()) << round;
        }
    }
}

TEST(ViewerUpdateControllerTest, WhileCheckingThePreviousCheckTimeIsKept)
{
    GatedUpdateCheck check;
    check.planned = { controllerResult(ViewerUpdateCheckStatus::upToDate) };
    ViewerUpdateController controller(check.function(), QUrl());
    check.open();
    awaitBlocking(controller.checkForUpdate());
    const QDateTime first = controller.state().checkTime;
    ASSERT_TRUE(first.isValid());

    std::optional<std::optional<ViewerUpdate>> pending;
    // The second check is left at its gate, so the state between start and end can be read: new
    // status, old time, no update.
    QCoro::Task<> running = collectCheck(controller, pending);
    EXPECT_EQ(controller.state().status, ViewerUpdateCheckStatus::checking);
    EXPECT_EQ(controller.state().checkTime, first);
    EXPECT_FALSE(controller.state().update.has_value());
    check.open();
    ASSERT_TRUE(waitUntil([&] { return pending.has_value(); }));
}

TEST(ViewerUpdateControllerTest, ACallerStillGetsTheResultWhenTheControllerGoesMeanwhile)
{
    GatedUpdateCheck check;
    check.planned = { controllerResult(ViewerUpdateCheckStatus::updateAvailable, controllerOffer()) };
    auto controller = std::make_unique<ViewerUpdateController>(check.function(), QUrl());
    std::optional<std::optional<ViewerUpdate>> pending;
    QCoro::Task<> running = collectCheck(*controller, pending);
    // Destroys the controller while the check is suspended at the gate, so the caller's answer has
    // to arrive without it.
    controller.reset();
    check.open();
    ASSERT_TRUE(waitUntil([&] { return pending.has_value(); }));
    EXPECT_TRUE(pending->has_value());
}

} // namespace
