// The app invitation dialog's state without widgets: its table of states and the transitions between
// them, against a scripted administration.

#include "src/admin_dialogs/viewer_app_invitation_dialog_state.h"
#include "tests/admin_dialogs/invitation_fake_administration.h"
#include "tests/support/event_loop_wait.h"

#include <gtest/gtest.h>

using namespace invitation_fakes;

namespace {

// Drives the invitation dialog's state object through form, review, send and history, and checks
// which actions, texts and server calls result. Opening checks the administrator and then lists
// the history; sending from a new form checks again, prepares an invitation and then sends it,
// while an invitation that already exists skips the prepare. The scripted administration takes
// queued answers for these calls, records their arguments and can hold one call open. A test
// queues an answer just before the step that should consume it, because an earlier call would use
// it up.
const QString kInvitationEmail = QStringLiteral("nova.oseba@primer.si");

class InvitationStateTest : public ::testing::Test
{
protected:
    // Notices show local time, so the zone is fixed: 2026-03-05T08:07:00Z must read 09:07 in
    // Ljubljana, which is one hour ahead of UTC in March.
    void SetUp() override { qputenv("TZ", "Europe/Ljubljana"); }

    // Opened with a loaded (empty) history, on the form with a valid e-mail.
    void openOnForm(const QString &email = kInvitationEmail, const QString &name = QStringLiteral("Nina"))
    {
        state.open();
        // A failed ASSERT here leaves this helper but not the calling test, which goes on with its
        // own checks.
        ASSERT_TRUE(waitUntil([&] { return !state.isBusy(); }));
        ASSERT_TRUE(state.isLoaded());
        state.setEmail(email);
        state.setName(name);
    }
    void openOnReview(const QString &email = kInvitationEmail, const QString &name = QStringLiteral("Nina"))
    {
        openOnForm(email, name);
        ASSERT_TRUE(state.preview());
        ASSERT_TRUE(state.isReviewing());
    }
    // QCoro tasks start when they are called, so the work is already under way when it arrives
    // here. This keeps the task object alive and waits for the state to be idle; a refused action,
    // which never becomes busy, returns at once.
    void run(QCoro::Task<> task)
    {
        Q_UNUSED(task);
        ASSERT_TRUE(waitUntil([&] { return !state.isBusy(); }));
    }

    ScriptedInvitationAdministration admin;
    // Built from a pointer to admin, so it is declared after it and destroyed before it.
    ViewerAppInvitationDialogState state { &admin };
};

// Turns a failure code into the exception that scripted answers throw, the type whose text the
// dialog shows as its message.
ViewerAppInvitationException invitationFailure(ViewerAppInvitationFailure failure)
{
    return ViewerAppInvitationException(failure);
}

TEST_F(InvitationStateTest, FormAndReviewOfferTheirActions)
{
    state.open();
    // Working: the first load holds nothing; the form's preview is disabled until a page is loaded.
    EXPECT_TRUE(state.isLoaded());
    // The administrator check comes before the list, and a false answer to it must stop the list
    // from being asked for.
    EXPECT_EQ(admin.calls, (QStringList { QStringLiteral("admin"), QStringLiteral("list") }));
    ViewerAppInvitationActions form = state.actions();
    EXPECT_TRUE(form.previewShown && form.previewEnabled);
    EXPECT_FALSE(form.sendShown || form.editShown || form.newShown || form.refreshShown);

    // An invalid e-mail stays on the form with its error.
    state.setEmail(QStringLiteral("ni-naslov"));
    // A refused preview reports false and changes no page, so the user can correct the address in
    // place; the next valid preview clears the error.
    EXPECT_FALSE(state.preview());
    EXPECT_FALSE(state.isReviewing());
    EXPECT_EQ(state.emailError(), ViewerAppInvitationDialogState::kEmailError);

    state.setEmail(kInvitationEmail);
    EXPECT_TRUE(state.preview());
    EXPECT_FALSE(state.emailError());
    const ViewerAppInvitationActions review = state.actions();
    EXPECT_TRUE(review.editShown && review.sendShown && review.sendEnabled);
    EXPECT_FALSE(review.newShown || review.previewShown || review.refreshShown);
    EXPECT_FALSE(state.reviewNotice());
    EXPECT_FALSE(state.showsRetryNote());

    // "Uredi" goes back to the form.
    state.edit();
    EXPECT_FALSE(state.isReviewing());
    EXPECT_EQ(state.email(), kInvitationEmail);
}

TEST_F(InvitationStateTest, WorkingDisablesEverythingAndTheSendButtonSaysSo)
{
    openOnReview();
    // Holding the send call freezes the state in its busy phase. The helper run() cannot be used
    // here, since it waits for that phase to end.
    admin.hold(QStringLiteral("send"));
    QCoro::Task<> sending = state.send();
    // Once the send call is recorded the prepare is already done, so the checks below see the last
    // stage of the operation.
    ASSERT_TRUE(waitUntil([&] { return admin.calls.contains(QStringLiteral("send")); }));
    EXPECT_TRUE(state.isBusy());
    const ViewerAppInvitationActions working = state.actions();
    EXPECT_TRUE(working.sendShown);
    EXPECT_FALSE(working.sendEnabled || working.othersEnabled || working.previewEnabled);
    EXPECT_FALSE(state.canSend());
    // A load asked for while busy does nothing.
    const qsizetype calls = admin.calls.size();
    QCoro::Task<> loading = state.load();
    EXPECT_EQ(admin.calls.size(), calls);
    EXPECT_TRUE(state.isBusy());
    // The held call is let go and finished inside the test, so no send is left pending when the
    // fixture is torn down.
    admin.release(QStringLiteral("send"));
    ASSERT_TRUE(waitUntil([&] { return !state.isBusy(); }));
}

TEST_F(InvitationStateTest, AFailedPrepareKeepsTheDraftForTwoMoreAttempts)
{
    openOnReview(QStringLiteral("  Nova.Oseba@Primer.SI "), QStringLiteral(" Nina "));
    // Two failures are queued and the third prepare gets the default answer. The plain runtime
    // error has no text for the user and gives the fallback message; the typed one shows its own
    // text.
    admin.prepares.push_back([](const InvitationPrepareCall &) -> ViewerAppInvitation { throw std::runtime_error("reset"); });
    admin.prepares.push_back(
        [](const InvitationPrepareCall &) -> ViewerAppInvitation { throw invitationFailure(ViewerAppInvitationFailure::unavailable); });
    run(state.send());

    // Retry: the draft, no invitation on screen, the fallback text.
    ASSERT_TRUE(state.draft());
    EXPECT_FALSE(state.invitation());
    EXPECT_EQ(state.message(), ViewerAppInvitationDialogState::kPrepareFallback);
    EXPECT_TRUE(state.showsRetryNote());
    ViewerAppInvitationActions retry = state.actions();
    EXPECT_TRUE(retry.newShown && retry.sendShown && retry.sendEnabled);
    EXPECT_FALSE(retry.editShown);
    // A failed prepare leaves the loaded flag alone, unlike a failed administrator check, so
    // sending can be retried without a new load.
    EXPECT_TRUE(state.isLoaded());

    // The fields change; the draft does not.
    state.setEmail(QStringLiteral("drug@primer.si"));
    state.setName(QStringLiteral("Drugi"));
    run(state.send());
    EXPECT_EQ(state.message(), ViewerAppInvitationException::textOf(ViewerAppInvitationFailure::unavailable));
    run(state.send());
    EXPECT_FALSE(state.message());

    ASSERT_EQ(admin.prepareCalls.size(), 3);
    for (const InvitationPrepareCall &call : admin.prepareCalls) {
        // The same id in all three prepares lets the server recognise a repeat instead of creating
        // a second invitation.
        EXPECT_EQ(call.invitationId, admin.prepareCalls.first().invitationId);
        EXPECT_EQ(call.email, kInvitationEmail);
        EXPECT_EQ(call.name, QStringLiteral("Nina"));
        EXPECT_EQ(call.message, QString());
    }
    EXPECT_TRUE(isViewerAppInvitationId(admin.prepareCalls.first().invitationId));
    // Three prepares lead to a single send, because the two failed attempts stopped before
    // reaching it.
    EXPECT_EQ(admin.sendCalls, QStringList { admin.prepareCalls.first().invitationId });
    EXPECT_EQ(state.reviewEmail(), kInvitationEmail);
    EXPECT_EQ(state.effectiveStatus(), ViewerAppInvitationStatus::sent);
    // Sent: only "Novo povabilo"; it drops the draft and empties the form.
    const ViewerAppInvitationActions sent = state.actions();
    EXPECT_TRUE(sent.newShown);
    EXPECT_FALSE(sent.sendShown || sent.refreshShown || sent.editShown);
    EXPECT_EQ(state.reviewNotice(), QStringLiteral("Poslano 05.03.2026 10:07. Poštni strežnik je sporočilo sprejel; "
                                                   "prejem v nabiralnik še ni potrjen."));
    state.newInvitation();
    EXPECT_FALSE(state.draft() || state.invitation() || state.sendStatus() || state.isReviewing());
    EXPECT_TRUE(state.email().isEmpty() && state.name().isEmpty());
}

TEST_F(InvitationStateTest, AnEmailTypedWithSpacesAndCapitalsIsSentTrimmedInLowerCase)
{
    openOnReview(QStringLiteral("  Ana.NOVAK@Primer.si  "), QString());
    // The address is already normalised on the review page, so the user confirms exactly what will
    // be sent. The empty name does not stop the preview.
    EXPECT_EQ(state.reviewEmail(), QStringLiteral("ana.novak@primer.si"));
    run(state.send());
    ASSERT_EQ(admin.prepareCalls.size(), 1);
    EXPECT_EQ(admin.prepareCalls.first().email, QStringLiteral("ana.novak@primer.si"));
    EXPECT_EQ(state.reviewEmail(), QStringLiteral("ana.novak@primer.si"));
}

TEST_F(InvitationStateTest, SendFailedLetsTheSameInvitationBeSentAgainWithoutAPrepare)
{
    openOnReview();
    // One failure is queued, so the first send fails and the second gets the default answer.
    admin.receipts.push_back(
        []() -> ViewerAppInvitationReceipt { throw invitationFailure(ViewerAppInvitationFailure::sendFailed); });
    run(state.send());
    EXPECT_EQ(state.effectiveStatus(), ViewerAppInvitationStatus::failed);
    EXPECT_EQ(state.reviewNotice(), QStringLiteral("Pošiljanje ni uspelo. Isto povabilo lahko pošlješ znova."));
    EXPECT_EQ(state.message(), ViewerAppInvitationException::textOf(ViewerAppInvitationFailure::sendFailed));
    // This failure has a known outcome, nothing was sent, so it does not count as unconfirmed and
    // a retry cannot deliver twice.
    EXPECT_FALSE(state.isUnconfirmed());
    const ViewerAppInvitationActions failed = state.actions();
    EXPECT_TRUE(failed.sendShown && failed.sendEnabled && failed.newShown);

    run(state.send());
    // The invitation exists after the first attempt, so the second goes straight to the send call
    // with the same id.
    EXPECT_EQ(admin.calls.count(QStringLiteral("prepare")), 1);
    ASSERT_EQ(admin.sendCalls.size(), 2);
    EXPECT_EQ(admin.sendCalls[0], admin.sendCalls[1]);
    EXPECT_EQ(state.effectiveStatus(), ViewerAppInvitationStatus::sent);
}

TEST_F(InvitationStateTest, TheFourAnswersThatSentNothingAllowAnotherAttemptAndOthersLockSending)
{
    const struct
    {
        ViewerAppInvitationFailure failure;
        // True when the answer proves that no mail went out. Unavailable is false here although it
        // allows a retry during the prepare: once the send call has been made, that answer leaves
        // open whether the mail left.
        bool sentNothing;
    } cases[] = {
        { ViewerAppInvitationFailure::sendFailed, true },
        { ViewerAppInvitationFailure::senderAuthFailed, true },
        { ViewerAppInvitationFailure::senderNotConfigured, true },
        { ViewerAppInvitationFailure::rateLimited, true },
        { ViewerAppInvitationFailure::uncertain, false },
        { ViewerAppInvitationFailure::unavailable, false },
        { ViewerAppInvitationFailure::invalidInput, false },
    };
    for (const auto &row : cases) {
        // Every row gets a fresh administration and state, because a locked send would carry over
        // into the next row.
        ScriptedInvitationAdministration fake;
        ViewerAppInvitationDialogState s(&fake);
        s.open();
        s.setEmail(kInvitationEmail);
        ASSERT_TRUE(s.preview());
        fake.receipts.push_back([row]() -> ViewerAppInvitationReceipt { throw invitationFailure(row.failure); });
        QCoro::Task<> sending = s.send();
        ASSERT_TRUE(waitUntil([&] { return !s.isBusy(); }));
        SCOPED_TRACE(int(row.failure));
        // The two flags are opposites in this table: an outcome that is not known to be a failure
        // is unconfirmed and locks sending.
        EXPECT_EQ(s.isUnconfirmed(), !row.sentNothing);
        EXPECT_EQ(s.canSend(), row.sentNothing);
        EXPECT_EQ(s.message(), ViewerAppInvitationException::textOf(row.failure));
    }
}

TEST_F(InvitationStateTest, ATimedOutSendIsUnconfirmedUntilALoadListsTheInvitation)
{
    openOnReview();
    admin.receipts.push_back(
        []() -> ViewerAppInvitationReceipt { throw invitationFailure(ViewerAppInvitationFailure::uncertain); });
    run(state.send());
    ASSERT_TRUE(state.invitation());
    // The id is kept so that a later history page can list this very invitation; matching it is
    // what ends the unconfirmed state.
    const QString id = state.invitation()->invitationId;
    EXPECT_TRUE(state.isUnconfirmed());
    EXPECT_EQ(state.reviewNotice(), ViewerAppInvitationDialogState::kUnconfirmedText);
    ViewerAppInvitationActions unconfirmed = state.actions();
    EXPECT_TRUE(unconfirmed.sendShown && unconfirmed.refreshShown);
    // Starting a new invitation is withheld too, which leaves refreshing as the way to learn the
    // outcome.
    EXPECT_FALSE(unconfirmed.sendEnabled || unconfirmed.newShown);

    // A search that leaves it out, and a later page, change nothing.
    state.setSearch(QStringLiteral("nekdo.drug"));
    // The page loaded here does not contain the invitation. Its absence from a search result says
    // nothing about delivery, so sending stays locked.
    run(state.runSearch());
    EXPECT_TRUE(state.isUnconfirmed());
    // The pages hold 25 of 60 entries, the second starting at offset 25, which lets nextPage()
    // move on from the first.
    admin.pages.push_back([] { return invitationPageOf(25, 60); });
    admin.pages.push_back([] { return invitationPageOf(25, 60, 25); });
    state.setSearch(QString());
    run(state.runSearch());
    run(state.nextPage());
    EXPECT_EQ(state.offset(), 25);
    EXPECT_TRUE(state.isUnconfirmed());
    EXPECT_FALSE(state.actions().sendEnabled);

    // A load whose page lists it takes its stored state.
    admin.pages.push_back([id] {
        ViewerAppInvitationPage page = invitationPageOf(2, 2);
        // The listed entry carries the same id with the stored status sent, so the state adopts it
        // in place of its own uncertain result.
        page.items.append(scriptedInvitation(id, kInvitationEmail, ViewerAppInvitationStatus::sent, QStringLiteral("Nina"),
           invitationTime("2026-03-05T09:07:00Z")));
        page.total = 3;
        return page;
    });
    run(state.previousPage());
    EXPECT_FALSE(state.isUnconfirmed());
    EXPECT_EQ(state.effectiveStatus(), ViewerAppInvitationStatus::sent);
    // The whole recovery used loads only; the mail was never requested a second time.
    EXPECT_EQ(admin.sendCalls.size(), 1);
}

TEST_F(InvitationStateTest, AReceiptStillSendingIsInProgress)
{
    openOnReview();
    // The call succeeds here, but its receipt says sending and has no time. Success of the call is
    // therefore not taken as a sent mail, and sending stays locked until a refresh.
    admin.receipts.push_back([] { return ViewerAppInvitationReceipt { ViewerAppInvitationStatus::sending, std::nullopt }; });
    run(state.send());
    EXPECT_EQ(state.reviewNotice(), QStringLiteral("Pošiljanje je v teku. Osveži stanje za rezultat."));
    const ViewerAppInvitationActions progress = state.actions();
    EXPECT_TRUE(progress.refreshShown && progress.sendShown);
    EXPECT_FALSE(progress.sendEnabled || progress.newShown || progress.editShown);
}

TEST_F(InvitationStateTest, ARepeatedPrepareThatAnswersSentSendsNothing)
{
    openOnReview();
    // Queues a prepare that returns the same id already marked as sent, as happens when an earlier
    // attempt had gone through.
    admin.prepares.push_back([](const InvitationPrepareCall &call) {
        return scriptedInvitation(call.invitationId, call.email, ViewerAppInvitationStatus::sent, call.name,
           invitationTime("2026-03-05T08:07:00Z"));
    });
    run(state.send());
    // The state looks at the status the prepare returns before sending, which prevents a second
    // mail to the same person.
    EXPECT_TRUE(admin.sendCalls.isEmpty());
    EXPECT_EQ(state.reviewNotice(), QStringLiteral("Poslano 05.03.2026 09:07. Poštni strežnik je sporočilo sprejel; "
                                                   "prejem v nabiralnik še ni potrjen."));
    EXPECT_FALSE(state.actions().sendShown);
    EXPECT_FALSE(state.message());
}

TEST_F(InvitationStateTest, AnUnavailableAdministratorCheckDuringASendClearsLoaded)
{
    openOnReview();
    // Queued after the dialog has loaded, so it is consumed by the check that send() makes before
    // its prepare, not by the one in open().
    admin.adminAnswers.push_back([]() -> bool { throw ViewerAdminException(ViewerAdminFailure::unavailable); });
    run(state.send());
    EXPECT_FALSE(state.isLoaded());
    // Failing to get an answer is not the same as being refused: the dialog needs a new load but
    // is not blocked for good.
    EXPECT_FALSE(state.isBlocked());
    EXPECT_EQ(state.message(), ViewerAppInvitationDialogState::kPrepareFallback);
    EXPECT_TRUE(admin.prepareCalls.isEmpty());
    EXPECT_FALSE(state.canSend());
    EXPECT_TRUE(state.actions().refreshShown);
    // While nothing is loaded a send is refused outright, so the prepare count stays at zero.
    run(state.send());
    EXPECT_TRUE(admin.prepareCalls.isEmpty());

    // A successful load restores the flag, and the draft left on the review page can be sent
    // without typing it again.
    run(state.load());
    EXPECT_TRUE(state.canSend());
    run(state.send());
    EXPECT_EQ(admin.prepareCalls.size(), 1);
}

TEST_F(InvitationStateTest, TheHistoryCountsItsPagesOf25)
{
    // This page is used by open(); showing the history then loads once more and gets the default
    // answer.
    admin.pages.push_back([] { return invitationPageOf(0, 0); });
    state.open();
    run(state.showHistory());
    EXPECT_EQ(state.rangeText(), QStringLiteral("0 povabil"));
    EXPECT_FALSE(state.canGoBack() || state.canGoForward());

    // Four pages for the four loads that follow: search, next, next and previous.
    admin.pages.push_back([] { return invitationPageOf(25, 73); });
    admin.pages.push_back([] { return invitationPageOf(25, 73, 25); });
    admin.pages.push_back([] { return invitationPageOf(23, 73, 50); });
    admin.pages.push_back([] { return invitationPageOf(25, 73, 25); });
    state.setSearch(QStringLiteral("  oseba  "));
    run(state.runSearch());
    EXPECT_EQ(state.rangeText(), QStringLiteral("1–25 od 73"));
    EXPECT_FALSE(state.canGoBack());
    EXPECT_TRUE(state.canGoForward());
    run(state.nextPage());
    EXPECT_EQ(state.rangeText(), QStringLiteral("26–50 od 73"));
    run(state.nextPage());
    // The last page starts at offset 50 and holds 23 entries, so it runs from 51 to 73 and reaches
    // the total, which ends forward paging.
    EXPECT_EQ(state.rangeText(), QStringLiteral("51–73 od 73"));
    EXPECT_FALSE(state.canGoForward());
    EXPECT_TRUE(state.canGoBack());
    run(state.previousPage());
    EXPECT_EQ(state.offset(), 25);
    // The search text is trimmed before use and is sent along when paging, not just with the first
    // search.
    EXPECT_EQ(admin.listCalls.last(), std::make_pair(25, QStringLiteral("oseba")));

    // Choosing the history again loads again; a search starts at offset 0.
    const qsizetype lists = admin.listCalls.size();
    run(state.showHistory());
    EXPECT_EQ(admin.listCalls.size(), lists + 1);
    // The offset was 25 before this search. Keeping it could point past the end of a shorter
    // result.
    run(state.runSearch());
    EXPECT_EQ(state.offset(), 0);
    EXPECT_TRUE(state.actions().refreshShown);
}

TEST_F(InvitationStateTest, AnInvitationOpenedFromTheHistoryIsReviewedUnderItsOwnId)
{
    const ViewerAppInvitation failed = scriptedInvitation(QStringLiteral("22222222-2222-4222-8222-222222222222"),
        QStringLiteral("stara@primer.si"), ViewerAppInvitationStatus::failed, QStringLiteral("Stara"));
    admin.pages.push_back([failed] {
        ViewerAppInvitationPage page;
        page.items = { failed };
        page.total = 1;
        return page;
    });
    state.open();
    ASSERT_TRUE(state.isLoaded());
    // Selecting an entry leaves the history for the review page and copies its address and name,
    // so it can be sent again from there.
    state.select(failed);
    EXPECT_TRUE(state.isReviewing());
    EXPECT_FALSE(state.isHistory());
    EXPECT_EQ(state.email(), QStringLiteral("stara@primer.si"));
    EXPECT_EQ(state.reviewName(), QStringLiteral("Stara"));
    EXPECT_EQ(state.reviewNotice(), QStringLiteral("Pošiljanje ni uspelo. Isto povabilo lahko pošlješ znova."));
    run(state.send());
    // The entry already has an id on the server, so no prepare is made and no new invitation
    // appears beside the failed one.
    EXPECT_TRUE(admin.prepareCalls.isEmpty());
    EXPECT_EQ(admin.sendCalls, QStringList { failed.invitationId });
}

TEST_F(InvitationStateTest, WithoutAnAccountItIsBlockedAtOnce)
{
    // The account is removed before opening, so the state blocks on its own knowledge and asks the
    // server nothing.
    admin.current.reset();
    state.open();
    EXPECT_TRUE(state.isBlocked());
    EXPECT_TRUE(admin.calls.isEmpty());
    EXPECT_TRUE(state.actions().closeOnly);
}

TEST_F(InvitationStateTest, AFalseCheckBlocksAfterTheCheck)
{
    admin.adminAnswers.push_back([] { return false; });
    state.open();
    EXPECT_TRUE(state.isBlocked());
    EXPECT_EQ(admin.calls, QStringList { QStringLiteral("admin") });
    // Blocked stays blocked.
    run(state.load());
    EXPECT_TRUE(state.isBlocked());
    EXPECT_EQ(admin.calls, QStringList { QStringLiteral("admin") });
}

TEST_F(InvitationStateTest, FailuresOfSignInPermissionOrAccountBlock)
{
    const ViewerAppInvitationFailure blocking[] = { ViewerAppInvitationFailure::signInRequired,
        ViewerAppInvitationFailure::permissionDenied, ViewerAppInvitationFailure::accountChanged };
    for (ViewerAppInvitationFailure failure : blocking) {
        // Blocking is final for a state object, so each failure needs its own.
        ScriptedInvitationAdministration fake;
        fake.pages.push_back([failure]() -> ViewerAppInvitationPage { throw invitationFailure(failure); });
        ViewerAppInvitationDialogState s(&fake);
        s.open();
        EXPECT_TRUE(s.isBlocked()) << int(failure);
        // The blocked frame stands in for the error text, so no message is kept beside it.
        EXPECT_FALSE(s.message());
    }
    ScriptedInvitationAdministration fake;
    // An untyped error is the contrasting case: it says nothing about permission, so the dialog
    // stays usable, shows the load fallback and can load again.
    fake.pages.push_back([]() -> ViewerAppInvitationPage { throw std::runtime_error("broken"); });
    ViewerAppInvitationDialogState s(&fake);
    s.open();
    EXPECT_FALSE(s.isBlocked());
    EXPECT_FALSE(s.isLoaded());
    EXPECT_EQ(s.message(), ViewerAppInvitationDialogState::kLoadFallback);
}

TEST_F(InvitationStateTest, AnAccountSwitchDuringASendBlocksAndDropsItsAnswer)
{
    openOnReview();
    admin.hold(QStringLiteral("send"));
    QCoro::Task<> sending = state.send();
    ASSERT_TRUE(waitUntil([&] { return admin.calls.contains(QStringLiteral("send")); }));
    int changes = 0;
    // Connected after the send has started, so the count covers the account switch and what
    // follows it.
    QObject::connect(&state, &ViewerAppInvitationDialogState::changed, [&] { ++changes; });
    admin.switchAccount(
        ViewerCloudAccount { QStringLiteral("drugi"), QStringLiteral("drugi@primer.si"), ViewerSessionVerification::verified });
    EXPECT_TRUE(state.isBlocked());
    // The state stops being busy at the switch although the send is still held; its later answer
    // belongs to an account that is no longer shown.
    EXPECT_FALSE(state.isBusy());
    EXPECT_TRUE(state.email().isEmpty());
    EXPECT_FALSE(state.draft() || state.invitation());
    admin.release(QStringLiteral("send"));
    // Waiting for idle would return at once here, so the test counts change signals to give the
    // released answer time to arrive.
    ASSERT_TRUE(waitUntil([&] { return changes >= 2; }));
    EXPECT_TRUE(state.isBlocked());
    // The late receipt must not bring back a status or message after the previous account's data
    // was cleared.
    EXPECT_FALSE(state.sendStatus());
    EXPECT_FALSE(state.message());
    EXPECT_TRUE(state.actions().closeOnly);
}

TEST_F(InvitationStateTest, TheSameAccountAnnouncedAgainChangesNothing)
{
    openOnForm();
    // The notification alone does not block; the state compares the announced account with the one
    // it was opened for.
    admin.switchAccount(admin.current);
    EXPECT_FALSE(state.isBlocked());
    EXPECT_EQ(state.email(), kInvitationEmail);
}

TEST_F(InvitationStateTest, AnotherAdministrationBlocks)
{
    openOnForm();
    ScriptedInvitationAdministration other;
    // Replacing the administration blocks even without an account switch, since what was loaded
    // and drafted belongs to the previous one.
    state.replaceAdministration(&other);
    EXPECT_TRUE(state.isBlocked());
}

TEST_F(InvitationStateTest, StatusTextsFollowTheirTable)
{
    // Without a time the text leaves out the date altogether: "Poslano." instead of "Poslano
    // 05.03.2026 09:07."
    EXPECT_EQ(viewerAppInvitationStatusText(ViewerAppInvitationStatus::ready, std::nullopt),
        QStringLiteral("Pripravljeno za pošiljanje."));
    EXPECT_EQ(viewerAppInvitationStatusText(ViewerAppInvitationStatus::sent, std::nullopt),
        QStringLiteral("Poslano. Poštni strežnik je sporočilo sprejel; prejem v nabiralnik še ni potrjen."));
    EXPECT_EQ(viewerAppInvitationStatusText(ViewerAppInvitationStatus::uncertain, std::nullopt),
        QStringLiteral("Izid pošiljanja še ni potrjen. Osveži stanje; povabila ne pošiljaj znova."));
}

} // namespace
