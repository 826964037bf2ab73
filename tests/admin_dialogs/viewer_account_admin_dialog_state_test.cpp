/*
 * Exercises the state behind the block, unblock and delete dialog against a fake administration,
 * without a window. A test scripts the review and change answers, opens a state, waits until it is
 * no longer busy and, where a change is wanted, submits it and reads the fake's call lists. The
 * thread through the tests is the request id: a fresh change gets a new one, an open outcome keeps
 * it, and a refusal or a block drops it. A fresh change is also reviewed again just before it is
 * sent, while a continued one is not.
 */
#include "src/admin_dialogs/viewer_account_admin_dialog_state.h"

#include "tests/admin_dialogs/admin_dialog_test_support.h"

#include <gtest/gtest.h>

using namespace admin_dialog_tests;

namespace {

class AccountAdminStateTest : public ::testing::Test
{
protected:
    // The state works on the address of the fixture's fake. What open() starts may still be
    // running on return, so settle the state before reading its review.
    std::unique_ptr<ViewerAccountAdminDialogState> open(ViewerAccountAdminAction action, ViewerAdminUser target)
    {
        auto state = std::make_unique<ViewerAccountAdminDialogState>(&fake, std::move(target), action);
        state->open();
        return state;
    }
    static void settle(ViewerAccountAdminDialogState &state)
    {
        // A failed ASSERT leaves only this helper, not the test that called it, so later
        // expectations still run and may fail as well.
        ASSERT_TRUE(waitUntil([&] { return !state.isBusy(); }));
    }
    static void submit(ViewerAccountAdminDialogState &state)
    {
        // The task is kept in a local while settle() waits for the busy flag to fall. It is not
        // awaited, so the tests judge a change by the state's fields and the fake's call list.
        QCoro::Task<> changing = state.change();
        settle(state);
    }

    // The tests hold their states as locals, which are gone before the fixture and this fake are
    // destroyed.
    FakeAdministration fake;
    ViewerAdminUser user = adminUser(kUserId, kUserEmail);
};

// No confirmation is typed here: a block can be confirmed as soon as the review allows it, while
// the delete tests have to type the email first.
TEST_F(AccountAdminStateTest, AReviewedBlockIsSentOnceUnderANewRequestIdWithTheRowsEmail)
{
    fake.reviewAnswer = [this](QString) { return reviewOf(user); };
    fake.changeAnswer = [](const FakeChangeCall &call) { return resultFor(call); };
    auto state = open(ViewerAccountAdminAction::block, user);
    settle(*state);
    ASSERT_TRUE(state->review());
    EXPECT_TRUE(state->canConfirm());
    EXPECT_EQ(state->submitLabel(), QStringLiteral("Blokiraj račun"));
    submit(*state);
    ASSERT_EQ(fake.changeCalls.size(), 1);
    EXPECT_EQ(fake.reviewCalls.size(), 2); // opening, and again before sending
    EXPECT_TRUE(isViewerAccountAdminId(fake.changeCalls[0].requestId));
    EXPECT_EQ(fake.changeCalls[0].expectedEmail, kUserEmail);
    EXPECT_EQ(fake.changeCalls[0].userId, kUserId);
    ASSERT_TRUE(state->result());
    EXPECT_EQ(state->title(), QStringLiteral("Račun je blokiran"));
    EXPECT_FALSE(state->isContinuing());
    // One opening and one submit cost two rights checks, just as they cost two reviews.
    EXPECT_EQ(fake.adminChecks, 2);
}

// In none of these cases does the state learn for certain what became of the change. It must then
// keep the id, so that the repeat is recognisable as the same request and not as a second
// deletion.
TEST_F(AccountAdminStateTest, AnUnconfirmedChangeIsResentUnderTheSameRequestIdWithoutAReview)
{
    struct Case
    {
        const char *name;
        std::function<ViewerAccountAdminResult(const FakeChangeCall &)> answer;
    };
    // Three kinds of open outcome: failures that do not settle what happened, an exception of a
    // type the state does not know, and answers that contradict the request. The nullptr case
    // scripts no answer and leaves the outcome to the fake.
    const QList<Case> cases {
        { "uncertain", nullptr },
        { "unavailable", [](const FakeChangeCall &) -> ViewerAccountAdminResult {
             throw ViewerAccountAdminException(ViewerAccountAdminFailure::unavailable); } },
        { "invalidResponse", [](const FakeChangeCall &) -> ViewerAccountAdminResult {
             throw ViewerAccountAdminException(ViewerAccountAdminFailure::invalidResponse); } },
        { "another kind", [](const FakeChangeCall &) -> ViewerAccountAdminResult { throw std::runtime_error("x"); } },
        { "another request id", [](const FakeChangeCall &call) {
             // Only the id is exchanged, so the answer is right in everything else and the id
             // alone must make it unacceptable.
             FakeChangeCall other = call;
             other.requestId = newViewerAccountAdminRequestId();
             return resultFor(other); } },
        { "a wrong status", [](const FakeChangeCall &call) {
             // The id is right this time, but active cannot be the outcome of a delete, so the
             // answer counts as unconfirmed and not as success.
             ViewerAccountAdminResult result = resultFor(call);
             result.status = ViewerAccountAdminResultStatus::active;
             return result; } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new fake for each case lets the call counts start at zero.
        FakeAdministration fresh;
        fresh.reviewAnswer = [this](QString) { return reviewOf(user); };
        fresh.changeAnswer = c.answer;
        ViewerAccountAdminDialogState state(&fresh, user, ViewerAccountAdminAction::delete_);
        state.open();
        settle(state);
        // Typed once for both submits. The second goes through without retyping because the change
        // has already been sent.
        state.setConfirmation(kUserEmail);
        submit(state);
        ASSERT_EQ(fresh.changeCalls.size(), 1);
        EXPECT_TRUE(state.isContinuing());
        EXPECT_TRUE(state.isSent());
        EXPECT_EQ(state.message(),
            QStringLiteral("Izida spremembe še ni mogoče potrditi. Ponovni klik preveri in nadaljuje isti postopek."));
        EXPECT_EQ(state.submitLabel(), QStringLiteral("Preveri in nadaljuj"));
        // The field is disabled and the button enabled without retyping.
        EXPECT_FALSE(state.confirmationEnabled());
        EXPECT_TRUE(state.canConfirm());
        // From here on the answers fit the request, so only the kept id and the missing review
        // tell the second submit from a fresh one.
        fresh.changeAnswer = [](const FakeChangeCall &call) { return resultFor(call); };
        // Counted just before the repeat, so an equal count afterwards shows that continuing asked
        // for no further review.
        const qsizetype reviews = fresh.reviewCalls.size();
        submit(state);
        ASSERT_EQ(fresh.changeCalls.size(), 2);
        EXPECT_EQ(fresh.changeCalls[1].requestId, fresh.changeCalls[0].requestId);
        EXPECT_EQ(fresh.reviewCalls.size(), reviews);
        EXPECT_TRUE(state.result());
    }
}

// Here the answer is valid but says the work is not finished. That keeps the id as well, under a
// message of its own, since the outcome is known to be pending and not merely unknown.
TEST_F(AccountAdminStateTest, APendingResultContinuesTheSameRequest)
{
    fake.reviewAnswer = [this](QString) { return reviewOf(user); };
    fake.changeAnswer = [](const FakeChangeCall &call) { return resultFor(call, true); };
    auto state = open(ViewerAccountAdminAction::block, user);
    settle(*state);
    submit(*state);
    EXPECT_TRUE(state->isContinuing());
    EXPECT_EQ(state->message(), QStringLiteral("Postopek še ni končan. Račun ostaja omejen. Z gumbom spodaj preveri "
                                               "in nadaljuj isti postopek."));
    // The same request now gets a final answer, which ends the continuation and sets the result.
    fake.changeAnswer = [](const FakeChangeCall &call) { return resultFor(call); };
    submit(*state);
    ASSERT_EQ(fake.changeCalls.size(), 2);
    EXPECT_EQ(fake.changeCalls[0].requestId, fake.changeCalls[1].requestId);
    EXPECT_TRUE(state->result());
}

// Team ownership is a definite no, unlike the unavailable answer further up. There is nothing to
// continue, so the id goes, and the review and the typed email go with it.
TEST_F(AccountAdminStateTest, ARefusalDropsTheRequestIdAndTheNextSubmitReviewsWithANewOne)
{
    fake.reviewAnswer = [this](QString) { return reviewOf(user); };
    fake.changeAnswer = [](const FakeChangeCall &) -> ViewerAccountAdminResult {
        throw ViewerAccountAdminException(ViewerAccountAdminFailure::teamOwnership);
    };
    auto state = open(ViewerAccountAdminAction::delete_, user);
    settle(*state);
    state->setConfirmation(kUserEmail);
    submit(*state);
    EXPECT_EQ(state->message(), ViewerAccountAdminException::textOf(ViewerAccountAdminFailure::teamOwnership));
    EXPECT_FALSE(state->review());
    EXPECT_FALSE(state->pendingRequestId());
    EXPECT_FALSE(state->isSent());
    EXPECT_FALSE(state->isContinuing());
    EXPECT_TRUE(state->confirmation().isEmpty());
    // Without a review and a typed email the button is off, so the refused change cannot simply be
    // pressed again.
    EXPECT_FALSE(state->canConfirm());

    // The refusal removed the review. It has to be loaded again before a typed email can enable
    // the button.
    QCoro::Task<> loading = state->load(); // "Preveri račun"
    settle(*state);
    state->setConfirmation(kUserEmail);
    fake.changeAnswer = [](const FakeChangeCall &call) { return resultFor(call); };
    // Taken after the reload, so the one extra review expected below is the one the submit makes
    // itself.
    const qsizetype reviews = fake.reviewCalls.size();
    submit(*state);
    ASSERT_EQ(fake.changeCalls.size(), 2);
    EXPECT_NE(fake.changeCalls[1].requestId, fake.changeCalls[0].requestId);
    EXPECT_EQ(fake.reviewCalls.size(), reviews + 1);
    EXPECT_TRUE(state->result());
}

// The review made at submit is compared with the one the user saw. Any difference that matters
// stops the change before a request goes out, because the confirmation was given for other data.
TEST_F(AccountAdminStateTest, AChangedReReviewSendsNothing)
{
    struct Case
    {
        const char *name;
        std::function<void(ViewerAccountAdminReview &)> change;
        QString message;
    };
    // One more stored object is enough to count as a change. When the new review forbids the
    // deletion, the message gives that reason instead of the general one.
    const QList<Case> cases {
        { "status", [](ViewerAccountAdminReview &r) { r.accountStatus = ViewerAccountStatus::deleting; },
            QStringLiteral("Podatki računa so se spremenili. Preglej jih in ponovno potrdi.") },
        { "counts", [](ViewerAccountAdminReview &r) { r.ownedStorageObjectCount += 1; },
            QStringLiteral("Podatki računa so se spremenili. Preglej jih in ponovno potrdi.") },
        { "now protected", [](ViewerAccountAdminReview &r) {
             r.canDelete = false;
             r.deleteBlockReason = QStringLiteral("team_ownership"); },
            QStringLiteral("Izbris je onemogočen, ker je račun lastnik ekipe z drugimi aktivnimi člani.") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeAdministration fresh;
        // Tells the two reviews apart: the opening one finds 0 and stays as it is, the one made by
        // the submit finds 1 and gets the case's change.
        int reviews = 0;
        fresh.reviewAnswer = [&](QString) {
            ViewerAccountAdminReview review = reviewOf(user);
            if (reviews++ > 0)
                c.change(review);
            return review;
        };
        ViewerAccountAdminDialogState state(&fresh, user, ViewerAccountAdminAction::delete_);
        state.open();
        settle(state);
        state.setConfirmation(kUserEmail);
        submit(state);
        EXPECT_TRUE(fresh.changeCalls.isEmpty());
        EXPECT_EQ(state.message(), c.message);
        // The old confirmation does not carry over to the new data; the email must be typed again.
        EXPECT_TRUE(state.confirmation().isEmpty());
        EXPECT_FALSE(state.pendingRequestId());
        EXPECT_FALSE(state.canConfirm());
    }
}

// The id comes from the review, so a deletion begun elsewhere is carried on and not started twice.
// This state has not sent anything itself, so unlike a repeat after its own submit it still asks
// for the email.
TEST_F(AccountAdminStateTest, AReviewWithAPendingDeleteContinuesUnderTheBackEndsIdButTheEmailMustBeTyped)
{
    const QString running = newViewerAccountAdminRequestId();
    fake.reviewAnswer = [&](QString) {
        ViewerAccountAdminReview review = reviewOf(user);
        review.accountStatus = ViewerAccountStatus::deleting;
        // A running deletion cannot be started anew, yet this must not lock the dialog: the
        // pending id and action take precedence.
        review.canDelete = false;
        review.pendingRequestId = running;
        review.pendingAction = ViewerAccountAdminAction::delete_;
        return review;
    };
    fake.changeAnswer = [](const FakeChangeCall &call) { return resultFor(call); };
    auto state = open(ViewerAccountAdminAction::delete_, user);
    settle(*state);
    EXPECT_TRUE(state->isContinuing());
    EXPECT_EQ(state->pendingRequestId(), running);
    // canDelete is false, but no reason for a ban is shown, since the pending deletion may go on.
    EXPECT_FALSE(state->message());
    EXPECT_FALSE(state->canConfirm());
    EXPECT_TRUE(state->confirmationEnabled());
    state->setConfirmation(kUserEmail);
    EXPECT_TRUE(state->canConfirm());
    submit(*state);
    ASSERT_EQ(fake.changeCalls.size(), 1);
    EXPECT_EQ(fake.changeCalls[0].requestId, running);
    // Only the opening review: a change that is being continued skips the second one.
    EXPECT_EQ(fake.reviewCalls.size(), 1);
}

// The typed text is compared as it stands, with no trimming and no folding of case. The variants
// have other capitals, a trailing blank, a leading blank, or no text at all.
TEST_F(AccountAdminStateTest, ATypedEmailMustMatchExactly)
{
    fake.reviewAnswer = [this](QString) { return reviewOf(user); };
    auto state = open(ViewerAccountAdminAction::delete_, user);
    settle(*state);
    for (const QString &typed : { QStringLiteral("Ana.Kovac@example.com"), QStringLiteral("ana.kovac@example.com "),
             QStringLiteral(" ana.kovac@example.com"), QString() }) {
        state->setConfirmation(typed);
        EXPECT_FALSE(state->canConfirm()) << typed.toStdString();
    }
    state->setConfirmation(kUserEmail);
    EXPECT_TRUE(state->canConfirm());
}

// The review arrives and is kept in each case, so the user sees the account's data, but the
// message says why it cannot be changed and no typed text enables the button.
TEST_F(AccountAdminStateTest, ProtectedAccountsShowWhyAndCannotBeConfirmed)
{
    struct Case
    {
        const char *name;
        ViewerAccountAdminAction action;
        std::function<void(ViewerAdminUser &, ViewerAccountAdminReview &)> change;
        QString message;
    };
    // The last case alters nothing: a plain review does not allow an unblock, and with no special
    // reason to give the state falls back to the general message.
    const QList<Case> cases {
        { "own", ViewerAccountAdminAction::block,
            [](ViewerAdminUser &u, ViewerAccountAdminReview &r) {
                // The row has the id in capitals and the review does not, so the account is
                // recognised as one's own only if case is ignored.
                u.userId = FakeAdministration::kOwner.toUpper();
                r.userId = FakeAdministration::kOwner; },
            QStringLiteral("Svojega ali drugega skrbniškega računa ni mogoče spremeniti.") },
        { "administrator", ViewerAccountAdminAction::delete_,
            [](ViewerAdminUser &, ViewerAccountAdminReview &r) { r.isAdmin = true; },
            QStringLiteral("Svojega ali drugega skrbniškega računa ni mogoče spremeniti.") },
        { "storage", ViewerAccountAdminAction::delete_,
            [](ViewerAdminUser &, ViewerAccountAdminReview &r) {
                r.canDelete = false;
                r.deleteBlockReason = QStringLiteral("storage_ownership_ambiguous"); },
            QStringLiteral("Izbris je onemogočen, ker lastništva nekaterih datotek v Cloud ni mogoče zanesljivo potrditi.") },
        { "other", ViewerAccountAdminAction::unblock, [](ViewerAdminUser &, ViewerAccountAdminReview &) {},
            QStringLiteral("Sprememba za ta račun trenutno ni dovoljena. Osveži seznam uporabnikov.") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeAdministration fresh;
        ViewerAdminUser target = user;
        ViewerAccountAdminReview review = reviewOf(user);
        c.change(target, review);
        // The emails must agree, or the state would report a changed email before it came to the
        // case's own reason.
        review.email = target.email;
        fresh.reviewAnswer = [review](QString) { return review; };
        ViewerAccountAdminDialogState state(&fresh, target, c.action);
        state.open();
        settle(state);
        ASSERT_TRUE(state.review());
        EXPECT_EQ(state.message(), c.message);
        // The matching email is typed so that a missing confirmation cannot be what keeps the
        // button off.
        state.setConfirmation(target.email);
        EXPECT_FALSE(state.canConfirm());
    }
}

// Ids are compared without regard to case, emails are not. A review whose email is spelled
// differently is dropped, and the row has to be fetched again.
TEST_F(AccountAdminStateTest, AReviewOfAnotherEmailCountsAsChanged)
{
    fake.reviewAnswer = [this](QString) {
        ViewerAccountAdminReview review = reviewOf(user);
        review.email = QStringLiteral("Ana.Kovac@example.com");
        return review;
    };
    auto state = open(ViewerAccountAdminAction::block, user);
    settle(*state);
    EXPECT_FALSE(state->review());
    EXPECT_EQ(state->message(), ViewerAccountAdminException::textOf(ViewerAccountAdminFailure::emailChanged));
}

// The counterpart for ids: capitals in the row must not make the review, or the result of the
// change, look like another account's.
TEST_F(AccountAdminStateTest, ARowIdInCapitalsCanBeBlocked)
{
    const ViewerAdminUser capitals = adminUser(kUserId.toUpper(), kUserEmail);
    fake.reviewAnswer = [&](QString) { return reviewOf(capitals); }; // the review keeps the id in lower case
    fake.changeAnswer = [](const FakeChangeCall &call) { return resultFor(call); };
    auto state = open(ViewerAccountAdminAction::block, capitals);
    settle(*state);
    ASSERT_TRUE(state->review());
    EXPECT_FALSE(state->message());
    EXPECT_TRUE(state->canConfirm());
    submit(*state);
    EXPECT_TRUE(state->result());
}

// A block is final and clears everything: review, id and message. It can come from the rights
// check, from the review or from the change itself.
TEST_F(AccountAdminStateTest, LosingTheRightsOrTheAccountBlocksForGood)
{
    struct Case
    {
        const char *name;
        std::function<void(FakeAdministration &)> arrange;
        bool duringChange;
    };
    const QList<Case> cases {
        { "not an administrator", [](FakeAdministration &f) { f.adminAnswer = [] { return false; }; }, false },
        { "check refused", [](FakeAdministration &f) {
             f.adminAnswer = []() -> bool { throw ViewerAdminException(ViewerAdminFailure::signInRequired); }; }, false },
        { "review forbidden", [](FakeAdministration &f) {
             f.reviewAnswer = [](QString) -> ViewerAccountAdminReview {
                 throw ViewerAccountAdminException(ViewerAccountAdminFailure::permissionDenied); }; }, false },
        { "change after a switch", [](FakeAdministration &f) {
             f.changeAnswer = [](const FakeChangeCall &) -> ViewerAccountAdminResult {
                 throw ViewerAccountAdminException(ViewerAccountAdminFailure::accountChanged); }; }, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeAdministration fresh;
        fresh.reviewAnswer = [this](QString) { return reviewOf(user); };
        // Failures met at opening are arranged first. The one during a change needs a good review
        // before it, so it is arranged only after the state has settled.
        if (!c.duringChange)
            c.arrange(fresh);
        ViewerAccountAdminDialogState state(&fresh, user, ViewerAccountAdminAction::block);
        state.open();
        ASSERT_TRUE(waitUntil([&] { return !state.isBusy(); }));
        if (c.duringChange) {
            c.arrange(fresh);
            QCoro::Task<> changing = state.change();
            ASSERT_TRUE(waitUntil([&] { return !state.isBusy(); }));
        }
        EXPECT_TRUE(state.isBlocked());
        EXPECT_FALSE(state.review());
        EXPECT_FALSE(state.pendingRequestId());
        EXPECT_FALSE(state.message());
        const qsizetype reviews = fresh.reviewCalls.size();
        // Loading a blocked state does nothing; the count is compared right after the call.
        QCoro::Task<> loading = state.load();
        EXPECT_EQ(fresh.reviewCalls.size(), reviews);
    }
}

// The switch arrives while the change is under way. The block must take effect at once, and
// whatever the held call brings later must not undo it or put a message in its place.
TEST_F(AccountAdminStateTest, ASignInSwitchDuringAChangeBlocksEvenWhenTheCallFailedOtherwise)
{
    fake.reviewAnswer = [this](QString) { return reviewOf(user); };
    auto state = open(ViewerAccountAdminAction::block, user);
    settle(*state);
    // Set only now, so the opening review runs through and just the calls of the change are held.
    fake.hold = true;
    QCoro::Task<> changing = state->change();
    // The switch must not come before the change has really reached a held call.
    ASSERT_TRUE(waitUntil([&] { return fake.waiting() == 1; }));
    fake.switchTo(userIdOf(77));
    EXPECT_TRUE(state->isBlocked());
    fake.release();
    // Gives the released call time to finish, so the checks below see its late effects if there
    // are any.
    runFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(state->isBlocked());
    EXPECT_FALSE(state->message());
    EXPECT_FALSE(state->isBusy());
}

} // namespace
