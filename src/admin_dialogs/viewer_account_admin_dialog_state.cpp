/*
 * Runs the review and confirmation of one account change and reports every visible step through
 * `changed`. open() starts load(), which repeats the administrator check, reads the review and
 * shows it. change() checks again, compares a fresh review with the shown one unless a request id
 * is already held, then sends the change under that id. Both are coroutines that take a generation
 * number before their first wait and reach endCall() only while that number is current. block()
 * and close() can arrive during a wait, so members are touched afterwards only once the object and
 * the generation have been tested.
 */
#include "src/admin_dialogs/viewer_account_admin_dialog_state.h"

namespace {

const QString kCheckFailure = QStringLiteral("Podatkov računa trenutno ni mogoče preveriti. Poskusi znova.");
const QString kChangedReview = QStringLiteral("Podatki računa so se spremenili. Preglej jih in ponovno potrdi.");
const QString kStillPending
    = QStringLiteral("Postopek še ni končan. Račun ostaja omejen. Z gumbom spodaj preveri in nadaljuj isti postopek.");
const QString kUnconfirmed
    = QStringLiteral("Izida spremembe še ni mogoče potrditi. Ponovni klik preveri in nadaljuje isti postopek.");

// These four numbers tell the administrator what a deletion takes along. If the shown review said
// 3 owned projects and the fresh one says 4, the typed confirmation was given for something else.
bool sameCounts(const ViewerAccountAdminReview &a, const ViewerAccountAdminReview &b)
{
    return a.ownedProjectCount == b.ownedProjectCount && a.ownedTeamCount == b.ownedTeamCount
        && a.ownedStorageObjectCount == b.ownedStorageObjectCount
        && a.affectedSharedProjectCount == b.affectedSharedProjectCount;
}

} // namespace

ViewerAccountAdminDialogState::ViewerAccountAdminDialogState(
    ViewerAdministration *administration, ViewerAdminUser user, ViewerAccountAdminAction action, QObject *parent)
    : ViewerAdminOwnedState(administration, parent)
    , m_user(std::move(user))
    , m_action(action)
{
}

ViewerAccountAdminDialogState::~ViewerAccountAdminDialogState()
{
    close();
}

void ViewerAccountAdminDialogState::open()
{
    if (!openOwned())
        return;
    // The task object goes away when open() returns, but a QCoro coroutine runs on without it.
    // load() reports through the members and `changed`, so nothing has to await it.
    QCoro::Task<> loading = load();
}

void ViewerAccountAdminDialogState::close()
{
    if (closeOwned())
        m_confirmation.clear();
}

void ViewerAccountAdminDialogState::block()
{
    // A false answer leaves every field alone and sends no signal. Past this point all account
    // data is dropped, including the request id, so nothing can be continued from here.
    if (!blockOwned())
        return;
    m_confirmation.clear();
    m_busy = false;
    m_review.reset();
    m_result.reset();
    m_pendingRequestId.reset();
    m_message.reset();
    m_continuing = false;
    m_sent = false;
    Q_EMIT changed();
}

bool ViewerAccountAdminDialogState::namesUser(const ViewerAccountAdminReview &review) const
{
    // The id may differ in letter case, but the e-mail must match exactly, because change() sends
    // the e-mail of m_user and a deletion is confirmed by typing the one in the review.
    return review.userId.toLower() == m_user.userId.toLower() && review.email == m_user.email;
}

bool ViewerAccountAdminDialogState::allowed(const ViewerAccountAdminReview &review) const
{
    if (!namesUser(review) || review.isAdmin)
        return false;
    if (isOwner(review.userId))
        return false;
    // A pending request for this same action may be continued even when canBlock, canUnblock or
    // canDelete is false. A pending request for another action gets no such pass and falls through
    // to the flags. The owner and administrator tests come first, so this cannot override them.
    if (review.pendingAction == m_action && review.pendingRequestId)
        return true;
    switch (m_action) {
    case ViewerAccountAdminAction::block:
        return review.canBlock;
    case ViewerAccountAdminAction::unblock:
        return review.canUnblock;
    case ViewerAccountAdminAction::delete_:
        return review.canDelete;
    }
    return false;
}

bool ViewerAccountAdminDialogState::canConfirm() const
{
    if (m_busy || isBlocked() || !m_review || !allowed(*m_review))
        return false;
    // The typed e-mail counts until the first send. After that m_sent lets a deletion be repeated
    // without typing it again, for instance while the result is still pending.
    if (m_action == ViewerAccountAdminAction::delete_ && !m_sent)
        return m_confirmation == m_review->email;
    return true;
}

QString ViewerAccountAdminDialogState::protectionMessage(const ViewerAccountAdminReview &review) const
{
    if (isOwner(review.userId) || review.isAdmin)
        return QStringLiteral("Svojega ali drugega skrbniškega računa ni mogoče spremeniti.");
    if (m_action == ViewerAccountAdminAction::delete_ && review.deleteBlockReason == QStringLiteral("team_ownership"))
        return QStringLiteral("Izbris je onemogočen, ker je račun lastnik ekipe z drugimi aktivnimi člani.");
    if (m_action == ViewerAccountAdminAction::delete_
        && review.deleteBlockReason == QStringLiteral("storage_ownership_ambiguous"))
        return QStringLiteral(
            "Izbris je onemogočen, ker lastništva nekaterih datotek v Cloud ni mogoče zanesljivo potrditi.");
    return QStringLiteral("Sprememba za ta račun trenutno ni dovoljena. Osveži seznam uporabnikov.");
}

void ViewerAccountAdminDialogState::showReview(const ViewerAccountAdminReview &review)
{
    m_review = review;
    // Taking over the id found in the review makes the next change() continue that request: with
    // an id present it skips the second review and creates no new id.
    if (review.pendingAction == m_action && review.pendingRequestId) {
        m_pendingRequestId = review.pendingRequestId;
        m_continuing = true;
    }
}

void ViewerAccountAdminDialogState::setConfirmation(const QString &text)
{
    // Unchanged text sends no signal, so a listener that writes the same text back does not start
    // another round of updates.
    if (m_confirmation == text)
        return;
    m_confirmation = text;
    Q_EMIT changed();
}

QCoro::Task<> ViewerAccountAdminDialogState::load()
{
    if (!isOpen() || m_busy || isBlocked())
        co_return;
    // The dialog may be destroyed during a wait. The pointer and the generation live in the
    // coroutine frame, so both can still be tested after the object is gone.
    const QPointer<ViewerAccountAdminDialogState> self(this);
    const int generation = nextGeneration();
    m_busy = true;
    m_message.reset();
    Q_EMIT changed();

    std::exception_ptr failure;
    try {
        QCoro::Task<bool> checking = adminCheck(generation);
        const bool ready = co_await checking;
        if (self && ready) {
            QCoro::Task<ViewerAccountAdminReview> reviewing = m_administration->reviewViewerAccount(m_user.userId);
            const ViewerAccountAdminReview review = co_await reviewing;
            if (self && current(generation)) {
                // A review for another id or e-mail is never shown. The exception goes through the
                // catch below and ends in handleError(), which also clears any older review.
                if (!namesUser(review))
                    throw ViewerAccountAdminException(ViewerAccountAdminFailure::emailChanged);
                showReview(review);
                if (!allowed(review))
                    m_message = protectionMessage(review);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // An outdated call leaves m_busy alone, since the flag may by then belong to a newer call.
    if (self && current(generation))
        endCall(failure, false);
}

QCoro::Task<> ViewerAccountAdminDialogState::change()
{
    if (!isOpen() || !canConfirm() || m_result)
        co_return;
    const QPointer<ViewerAccountAdminDialogState> self(this);
    const int generation = nextGeneration();
    m_busy = true;
    m_message.reset();
    Q_EMIT changed();

    std::exception_ptr failure;
    // Set just before the request goes out, so an exception from the call itself counts as
    // possibly sent, while one from the check or the second review does not.
    bool maybeSent = false;
    try {
        QCoro::Task<bool> checking = adminCheck(generation);
        const bool ready = co_await checking;
        bool send = self && ready;
        if (send && !m_pendingRequestId) {
            QCoro::Task<ViewerAccountAdminReview> reviewing = m_administration->reviewViewerAccount(m_user.userId);
            const ViewerAccountAdminReview fresh = co_await reviewing;
            send = self && current(generation);
            if (send) {
                if (!namesUser(fresh))
                    throw ViewerAccountAdminException(ViewerAccountAdminFailure::emailChanged);
                // For block and unblock the status and the pending id must match; for delete the
                // counts must match too. The fresh review must also still allow the action.
                const bool same = m_review && allowed(fresh) && fresh.accountStatus == m_review->accountStatus
                    && fresh.pendingRequestId == m_review->pendingRequestId
                    && (m_action != ViewerAccountAdminAction::delete_ || sameCounts(fresh, *m_review));
                if (same) {
                    m_pendingRequestId = newViewerAccountAdminRequestId();
                } else {
                    // The new facts replace the old ones and nothing is sent. The administrator
                    // has to read them and confirm again, for a deletion by typing the e-mail
                    // anew.
                    showReview(fresh);
                    m_confirmation.clear();
                    m_message = allowed(fresh) ? kChangedReview : protectionMessage(fresh);
                    send = false;
                }
            }
        }
        // `send` is tested first because it is false when the object is gone, and current() may
        // then not be called.
        if (send && current(generation) && m_pendingRequestId) {
            m_sent = true;
            maybeSent = true;
            // A copy, because block() can reset m_pendingRequestId during the wait and the answer
            // is compared with the id that was sent.
            const QString requestId = *m_pendingRequestId;
            QCoro::Task<ViewerAccountAdminResult> changing
                = m_administration->changeViewerAccount(m_action, m_user.email, requestId, m_user.userId);
            const ViewerAccountAdminResult result = co_await changing;
            if (self && current(generation)) {
                const ViewerAccountAdminResultStatus expected = viewerAccountAdminExpectedStatus(m_action);
                // The answer must name the same request, account and action, and its status must
                // be pending or the one expected for the action. Blocking, for example, does not
                // accept the status expected for unblocking.
                if (result.requestId != requestId || result.userId.toLower() != m_user.userId.toLower()
                    || result.action != m_action
                    || (result.status != ViewerAccountAdminResultStatus::pending && result.status != expected))
                    throw ViewerAccountAdminException(ViewerAccountAdminFailure::invalidResponse);
                // The id and m_sent stay set, so the next confirmation sends the same request
                // again instead of starting a second one.
                if (result.status == ViewerAccountAdminResultStatus::pending) {
                    m_continuing = true;
                    m_message = kStillPending;
                } else {
                    m_result = result;
                    m_continuing = false;
                    m_confirmation.clear();
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && current(generation))
        endCall(failure, maybeSent);
}

void ViewerAccountAdminDialogState::endCall(std::exception_ptr failure, bool maybeSent)
{
    if (failure) {
        handleError(failure, maybeSent);
        // block() has already cleared m_busy and sent `changed`.
        if (isBlocked())
            return;
    }
    m_busy = false;
    Q_EMIT changed();
}

void ViewerAccountAdminDialogState::handleError(std::exception_ptr error, bool maybeSent)
{
    const auto blocks = [](auto failure) {
        using Failure = decltype(failure);
        return failure == Failure::signInRequired || failure == Failure::permissionDenied
            || failure == Failure::accountChanged;
    };
    std::optional<ViewerAccountAdminFailure> failure;
    try {
        std::rethrow_exception(error);
    } catch (const ViewerAdminException &checkFailure) {
        // Other failures of the administrator check leave `failure` empty, which gives the general
        // check message if nothing was sent in this call.
        if (blocks(checkFailure.failure())) {
            block();
            return;
        }
    } catch (const ViewerAccountAdminException &adminFailure) {
        if (blocks(adminFailure.failure())) {
            block();
            return;
        }
        failure = adminFailure.failure();
    } catch (...) {
    }
    // The change may have been carried out although no usable answer came. `uncertain` after
    // sending keeps the id and the review for a repeat; `unavailable` before sending goes on to
    // the reset below.
    const bool unconfirmed = maybeSent
        && (!failure || *failure == ViewerAccountAdminFailure::unavailable
            || *failure == ViewerAccountAdminFailure::uncertain
            || *failure == ViewerAccountAdminFailure::invalidResponse);
    if (unconfirmed) {
        m_continuing = true;
        m_message = kUnconfirmed;
        return;
    }
    // Without a review canConfirm() is false, so load() has to succeed before another attempt,
    // which then gets its own request id.
    m_continuing = false;
    m_message = failure ? ViewerAccountAdminException::textOf(*failure) : kCheckFailure;
    m_pendingRequestId.reset();
    m_review.reset();
    m_sent = false;
    m_confirmation.clear();
}

QString ViewerAccountAdminDialogState::title() const
{
    if (m_result) {
        switch (m_action) {
        case ViewerAccountAdminAction::block:
            return QStringLiteral("Račun je blokiran");
        case ViewerAccountAdminAction::unblock:
            return QStringLiteral("Račun je odblokiran");
        case ViewerAccountAdminAction::delete_:
            return QStringLiteral("Račun je trajno izbrisan");
        }
    }
    switch (m_action) {
    case ViewerAccountAdminAction::block:
        return QStringLiteral("Blokiraj Zorvel račun");
    case ViewerAccountAdminAction::unblock:
        return QStringLiteral("Odblokiraj Zorvel račun");
    case ViewerAccountAdminAction::delete_:
        break;
    }
    return QStringLiteral("Trajno izbriši Zorvel račun");
}

QString ViewerAccountAdminDialogState::submitLabel() const
{
    if (m_continuing)
        return QStringLiteral("Preveri in nadaljuj");
    switch (m_action) {
    case ViewerAccountAdminAction::block:
        return QStringLiteral("Blokiraj račun");
    case ViewerAccountAdminAction::unblock:
        return QStringLiteral("Odblokiraj račun");
    case ViewerAccountAdminAction::delete_:
        break;
    }
    return QStringLiteral("Trajno izbriši račun");
}
