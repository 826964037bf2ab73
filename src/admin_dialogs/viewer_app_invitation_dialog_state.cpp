/*
 * Runs the invitation dialog's server operations and decides which presses are allowed between
 * them. load() and send() follow one pattern: take a new generation, set busy, let verify() check
 * the admin rights, call the administration, and apply the answer only while current() holds. The
 * receipt of a send overlays the invitation on screen until a later load finds that invitation in
 * its page. Losing the account or the admin rights ends in block(), which makes a running
 * operation stale by moving the generation on. The three text setters emit nothing.
 */
#include "src/admin_dialogs/viewer_app_invitation_dialog_state.h"

#include "contract/viewer_value_formatters.h"
#include "src/admin/viewer_cloud_administration.h"
#include "src/errors/viewer_cloud_failures.h"

namespace {

// error() blocks the dialog on these three instead of showing a message; other failures leave room
// for a retry.
bool isFinalFailureOfAdmin(ViewerAdminFailure failure)
{
    return failure == ViewerAdminFailure::signInRequired || failure == ViewerAdminFailure::permissionDenied
        || failure == ViewerAdminFailure::accountChanged;
}

// The same three outcomes in the enum of the invitation calls. Keep both lists in step, or the
// same loss would block in one place and only show a message in the other.
bool isFinalFailureOfInvitation(ViewerAppInvitationFailure failure)
{
    return failure == ViewerAppInvitationFailure::signInRequired
        || failure == ViewerAppInvitationFailure::permissionDenied
        || failure == ViewerAppInvitationFailure::accountChanged;
}

// The back end's answers that this attempt sent nothing, so the same invitation may be sent again.
bool sentNothing(const std::exception_ptr &failure)
{
    // Rethrowing gives access to the type behind the pointer, which must not be null; send()
    // checks that before calling.
    try {
        std::rethrow_exception(failure);
    } catch (const ViewerAppInvitationException &error) {
        switch (error.failure()) {
        case ViewerAppInvitationFailure::sendFailed:
        case ViewerAppInvitationFailure::senderAuthFailed:
        case ViewerAppInvitationFailure::senderNotConfigured:
        case ViewerAppInvitationFailure::rateLimited:
            return true;
        // Other failures leave open whether the mail went out, so send() marks the attempt
        // unconfirmed.
        default:
            return false;
        }
    } catch (...) {
        return false;
    }
}

} // namespace

// The time is used only for sent; without one the text starts "Poslano. ". The wording agrees with
// canSend(): ready and failed allow a send, sending and uncertain ask for a refresh.
QString viewerAppInvitationStatusText(ViewerAppInvitationStatus status, const std::optional<Timestamp> &sentAt)
{
    switch (status) {
    case ViewerAppInvitationStatus::ready:
        return QStringLiteral("Pripravljeno za pošiljanje.");
    case ViewerAppInvitationStatus::sending:
        return QStringLiteral("Pošiljanje je v teku. Osveži stanje za rezultat.");
    case ViewerAppInvitationStatus::sent:
        return QStringLiteral("Poslano") + (sentAt ? QStringLiteral(" ") + formatDate(*sentAt) : QString())
            + QStringLiteral(". Poštni strežnik je sporočilo sprejel; prejem v nabiralnik še ni potrjen.");
    case ViewerAppInvitationStatus::failed:
        return QStringLiteral("Pošiljanje ni uspelo. Isto povabilo lahko pošlješ znova.");
    case ViewerAppInvitationStatus::uncertain:
        return QStringLiteral("Izid pošiljanja še ni potrjen. Osveži stanje; povabila ne pošiljaj znova.");
    }
    return {};
}

ViewerAppInvitationDialogState::ViewerAppInvitationDialogState(ViewerAdministration *administration, QObject *parent)
    : QObject(parent)
    , m_administration(administration)
{
}

ViewerAppInvitationDialogState::~ViewerAppInvitationDialogState()
{
    // A waiting load() or send() holds its own QPointer to this state and returns when that is
    // null, so it does not go back to destroyed members.
    ++m_generation;
    disconnect(m_accountSubscription);
}

void ViewerAppInvitationDialogState::open()
{
    if (m_shown)
        return;
    // The order matters: load() returns at once unless m_shown is set, current() compares with
    // m_owner, and the subscription must exist before the first wait to catch a change during it.
    // With no administration or no account the load still starts, and verify() blocks.
    m_shown = true;
    m_owner = currentAccountId();
    if (m_administration)
        m_accountSubscription = connect(m_administration, &ViewerAdministration::accountChanges, this,
            [this](const std::optional<ViewerCloudAccount> &account) {
                followAccount(account ? std::optional<QString>(account->id) : std::nullopt);
            });
    // A QCoro task starts when called and is not cancelled when its Task object goes away, so the
    // load continues after open() returns.
    QCoro::Task<> loading = load();
    Q_UNUSED(loading);
}

void ViewerAppInvitationDialogState::close()
{
    // An operation still waiting stays stale even if the dialog is opened again, because its
    // generation never matches again.
    ++m_generation;
    disconnect(m_accountSubscription);
    m_shown = false;
    m_email.clear();
    m_name.clear();
    m_search.clear();
}

void ViewerAppInvitationDialogState::replaceAdministration(ViewerAdministration *administration)
{
    if (administration == m_administration)
        return;
    // The subscription belongs to the old administration; left connected, its account changes
    // would still reach followAccount().
    disconnect(m_accountSubscription);
    m_administration = administration;
    block();
    notify();
}

void ViewerAppInvitationDialogState::followAccount(const std::optional<QString> &accountId)
{
    // A signal that repeats the same id changes nothing; another id, or none after signing out,
    // blocks.
    if (accountId == m_owner)
        return;
    block();
    notify();
}

void ViewerAppInvitationDialogState::setEmail(const QString &text)
{
    m_email = text;
}

void ViewerAppInvitationDialogState::setName(const QString &text)
{
    m_name = text;
}

void ViewerAppInvitationDialogState::setSearch(const QString &text)
{
    m_search = text;
}

std::optional<QString> ViewerAppInvitationDialogState::currentAccountId() const
{
    if (!m_administration)
        return std::nullopt;
    const std::optional<ViewerCloudAccount> account = m_administration->account();
    if (!account)
        return std::nullopt;
    return account->id;
}

bool ViewerAppInvitationDialogState::current(int generation) const
{
    // The account is read afresh, so a change not yet announced by the signal also makes a result
    // stale. Two empty ids compare equal; verify() turns that case away.
    return m_shown && !m_blocked && generation == m_generation && currentAccountId() == m_owner;
}

void ViewerAppInvitationDialogState::notify()
{
    Q_EMIT changed();
}

void ViewerAppInvitationDialogState::block()
{
    // Emits nothing itself: followAccount() and replaceAdministration() notify right after it,
    // load() and send() at their end.
    if (!m_shown)
        return;
    ++m_generation;
    m_email.clear();
    m_name.clear();
    m_search.clear();
    m_blocked = true;
    m_loaded = false;
    // Cleared here because the running operation now fails current() and will not clear it itself.
    m_busy = false;
    m_draft.reset();
    m_invitation.reset();
    m_sendStatus.reset();
    m_sendTime.reset();
    m_page.reset();
    m_message.reset();
    m_emailError.reset();
}

void ViewerAppInvitationDialogState::error(const std::exception_ptr &failure, const QString &fallback)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ViewerAppInvitationException &error) {
        // block() also clears m_message, so a final failure leaves no message. Other invitation
        // failures bring their own text; the rest show the caller's fallback.
        if (isFinalFailureOfInvitation(error.failure()))
            block();
        else
            m_message = ViewerAppInvitationException::textOf(error.failure());
    } catch (const ViewerAdminException &error) {
        if (isFinalFailureOfAdmin(error.failure()))
            block();
        else
            m_message = fallback;
    } catch (...) {
        m_message = fallback;
    }
}

QCoro::Task<bool> ViewerAppInvitationDialogState::verify(int generation)
{
    QPointer<ViewerAppInvitationDialogState> self(this);
    QPointer<ViewerAdministration> administration = m_administration;
    if (!m_owner || !administration) {
        if (current(generation))
            block();
        co_return false;
    }
    // An exception here is not a "no": it passes to the catch in load() or send(), and error()
    // chooses between a message and blocking.
    QCoro::Task<bool> asking = administration->isViewerAdmin();
    const bool admin = co_await asking;
    // A stale answer returns false without touching the state, while a current "no" blocks first;
    // the caller stops either way.
    if (!self || !current(generation))
        co_return false;
    if (admin)
        co_return true;
    block();
    co_return false;
}

std::optional<ViewerAppInvitationStatus> ViewerAppInvitationDialogState::effectiveStatus() const
{
    // The receipt is newer: after a send, m_invitation can still say ready while m_sendStatus says
    // sent.
    if (m_sendStatus)
        return m_sendStatus;
    if (m_invitation)
        return m_invitation->status;
    return std::nullopt;
}

std::optional<Timestamp> ViewerAppInvitationDialogState::effectiveSentAt() const
{
    if (m_sendTime)
        return m_sendTime;
    if (m_invitation)
        return m_invitation->sentAt;
    return std::nullopt;
}

bool ViewerAppInvitationDialogState::canSend() const
{
    if (m_busy || m_blocked || !m_loaded || m_unconfirmed)
        return false;
    // No status means that nothing is prepared yet, as before the first attempt. m_unconfirmed is
    // tested separately because the status can still read ready after an attempt whose answer was
    // lost.
    const std::optional<ViewerAppInvitationStatus> status = effectiveStatus();
    return !status || *status == ViewerAppInvitationStatus::ready || *status == ViewerAppInvitationStatus::failed;
}

ViewerAppInvitationActions ViewerAppInvitationDialogState::actions() const
{
    ViewerAppInvitationActions actions;
    if (m_blocked) {
        actions.closeOnly = true;
        return actions;
    }
    const std::optional<ViewerAppInvitationStatus> status = effectiveStatus();
    const bool inProgress = status
        && (*status == ViewerAppInvitationStatus::sending || *status == ViewerAppInvitationStatus::uncertain);
    const bool reviewing = !m_history && m_reviewing;
    actions.refreshShown = !m_loaded || m_history || m_unconfirmed || inProgress;
    // A draft replaces editing with a new invitation, since send() no longer reads the fields once
    // it exists. While an outcome is open neither is shown, but refresh is.
    actions.editShown = reviewing && !m_draft;
    actions.newShown = reviewing && m_draft && !m_unconfirmed && !inProgress;
    actions.previewShown = !m_history && !m_reviewing;
    actions.previewEnabled = !m_busy && m_loaded;
    // An empty status differs from sent, so the button is there before the first attempt.
    actions.sendShown = reviewing && status != ViewerAppInvitationStatus::sent;
    actions.sendEnabled = canSend();
    actions.othersEnabled = !m_busy;
    return actions;
}

QString ViewerAppInvitationDialogState::reviewEmail() const
{
    // The same trimming and lower-casing as in send(), so the preview shows the address the draft
    // will hold.
    return m_draft ? m_draft->recipientEmail : m_email.trimmed().toLower();
}

QString ViewerAppInvitationDialogState::reviewName() const
{
    return m_draft ? m_draft->recipientName : m_name.trimmed();
}

std::optional<QString> ViewerAppInvitationDialogState::reviewNotice() const
{
    if (m_unconfirmed)
        return kUnconfirmedText;
    if (const std::optional<ViewerAppInvitationStatus> status = effectiveStatus())
        return viewerAppInvitationStatusText(*status, effectiveSentAt());
    return std::nullopt;
}

bool ViewerAppInvitationDialogState::showsRetryNote() const
{
    // True after an attempt that stopped before an invitation was prepared; the next send() reuses
    // the draft's id.
    return m_draft && !m_invitation && !m_busy;
}

std::optional<QString> ViewerAppInvitationDialogState::rangeText() const
{
    // m_page alone is not enough: the old page stays during a load, when m_offset may already have
    // moved.
    if (!m_loaded || !m_page)
        return std::nullopt;
    if (m_page->total == 0)
        return QStringLiteral("0 povabil");
    // Offset 50 with 23 items of 73 gives "51–73 od 73".
    return QString::number(m_offset + 1) + QStringLiteral("–") + QString::number(m_offset + m_page->items.size())
        + QStringLiteral(" od ") + QString::number(m_page->total);
}

bool ViewerAppInvitationDialogState::canGoBack() const
{
    return !m_busy && m_offset != 0;
}

bool ViewerAppInvitationDialogState::canGoForward() const
{
    // With 73 in total, offset 25 can move on (50 < 73) and offset 50 cannot (75 is past the end);
    // with exactly 50, offset 25 is the last page.
    return !m_busy && m_page && m_offset + kPageSize < m_page->total;
}

void ViewerAppInvitationDialogState::showCompose()
{
    if (m_busy || m_blocked)
        return;
    // m_reviewing is left alone, so leaving the history returns to the review if one was open.
    m_history = false;
    notify();
    Q_EMIT scrollToTop();
}

QCoro::Task<> ViewerAppInvitationDialogState::showHistory()
{
    if (m_busy || m_blocked)
        co_return;
    // The segment switches before the load. Offset and applied search are kept, so the same page
    // is loaded again.
    m_history = true;
    notify();
    Q_EMIT scrollToTop();
    QCoro::Task<> loading = load();
    co_await loading;
}

bool ViewerAppInvitationDialogState::preview()
{
    // A blocked dialog is refused here too, since block() clears m_loaded.
    if (m_busy || !m_loaded)
        return false;
    if (!isViewerAppInvitationEmail(m_email.trimmed())) {
        m_emailError = kEmailError;
        notify();
        return false;
    }
    m_emailError.reset();
    m_reviewing = true;
    m_message.reset();
    notify();
    Q_EMIT scrollToTop();
    return true;
}

void ViewerAppInvitationDialogState::edit()
{
    if (m_busy || m_blocked)
        return;
    m_reviewing = false;
    notify();
}

void ViewerAppInvitationDialogState::newInvitation()
{
    if (m_busy || m_blocked)
        return;
    m_email.clear();
    m_name.clear();
    m_history = false;
    m_reviewing = false;
    m_unconfirmed = false;
    // Without a draft the next send() makes a new id and reads the fields; a kept one would
    // address the old recipient.
    m_draft.reset();
    m_invitation.reset();
    m_sendStatus.reset();
    m_sendTime.reset();
    m_message.reset();
    m_emailError.reset();
    notify();
    Q_EMIT scrollToTop();
}

void ViewerAppInvitationDialogState::select(const ViewerAppInvitation &invitation)
{
    if (m_busy || !m_loaded)
        return;
    m_email = invitation.recipientEmail;
    m_name = invitation.recipientName;
    // The review now shows the stored recipient, and send() skips the preparation because
    // m_invitation is set.
    m_draft = ViewerAppInvitationDraft { invitation.invitationId, invitation.recipientEmail, invitation.recipientName };
    m_invitation = invitation;
    // A receipt left from another invitation would override this one's status in
    // effectiveStatus().
    m_sendStatus.reset();
    m_sendTime.reset();
    m_unconfirmed = false;
    m_history = false;
    m_reviewing = true;
    m_message.reset();
    m_emailError.reset();
    notify();
    Q_EMIT scrollToTop();
}

QCoro::Task<> ViewerAppInvitationDialogState::runSearch()
{
    if (m_busy)
        co_return;
    // Paging and refreshing use this copy, so text typed but not yet searched for does not affect
    // them. The offset returns to 0 because the new result may be shorter.
    m_appliedSearch = m_search.trimmed();
    m_offset = 0;
    QCoro::Task<> loading = load();
    co_await loading;
}

QCoro::Task<> ViewerAppInvitationDialogState::previousPage()
{
    if (!canGoBack())
        co_return;
    // Moved before load(), which reads it: 50 becomes 25, and 25 becomes 0.
    m_offset = std::max(0, m_offset - kPageSize);
    QCoro::Task<> loading = load();
    co_await loading;
}

QCoro::Task<> ViewerAppInvitationDialogState::nextPage()
{
    if (!canGoForward())
        co_return;
    m_offset += kPageSize;
    QCoro::Task<> loading = load();
    co_await loading;
}

QCoro::Task<> ViewerAppInvitationDialogState::load()
{
    if (m_blocked || m_busy || !m_shown)
        co_return;
    QPointer<ViewerAppInvitationDialogState> self(this);
    const int g = ++m_generation;
    m_busy = true;
    // Preview, selection and sending are refused until a load succeeds.
    m_loaded = false;
    m_message.reset();
    notify();
    std::exception_ptr failure;
    try {
        QCoro::Task<bool> verifying = verify(g);
        const bool admin = co_await verifying;
        QPointer<ViewerAdministration> administration = self ? self->m_administration : nullptr;
        if (self && admin && administration) {
            QCoro::Task<ViewerAppInvitationPage> listing
                = administration->listViewerAppInvitations(kPageSize, m_offset, m_appliedSearch);
            ViewerAppInvitationPage page = co_await listing;
            if (self && current(g)) {
                m_page = std::move(page);
                m_loaded = true;
                // Only a match in the loaded page settles an open outcome: the listed record
                // replaces the receipt and lifts m_unconfirmed. If the search or page leaves the
                // invitation out, both stay. The draft's id serves when no prepared invitation has
                // arrived.
                const QString wanted
                    = m_invitation ? m_invitation->invitationId : (m_draft ? m_draft->invitationId : QString());
                if (!wanted.isEmpty()) {
                    for (const ViewerAppInvitation &item : m_page->items) {
                        if (item.invitationId != wanted)
                            continue;
                        m_invitation = item;
                        m_sendStatus.reset();
                        m_sendTime.reset();
                        m_unconfirmed = false;
                        break;
                    }
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure && current(g))
        error(failure, kLoadFallback);
    // Asked again because error() may have blocked, which already cleared busy.
    if (current(g))
        m_busy = false;
    // Also needed for stale results, since a block() inside verify() or error() has not notified.
    notify();
}

QCoro::Task<> ViewerAppInvitationDialogState::send()
{
    if (!canSend() || !m_reviewing)
        co_return;
    QPointer<ViewerAppInvitationDialogState> self(this);
    const int g = ++m_generation;
    if (!m_draft)
        m_draft = ViewerAppInvitationDraft { generateViewerAppInvitationId(), m_email.trimmed().toLower(),
            m_name.trimmed() };
    m_busy = true;
    m_message.reset();
    notify();
    // Records how far the attempt got, so the failure handling can tell whether a mail was already
    // requested.
    Phase phase = Phase::verify;
    std::exception_ptr failure;
    try {
        QCoro::Task<bool> verifying = verify(g);
        const bool admin = co_await verifying;
        if (self && admin && current(g)) {
            QPointer<ViewerAdministration> administration = m_administration;
            bool going = true;
            if (!m_invitation) {
                phase = Phase::prepare;
                // This copy outlives a block() that resets m_draft during the wait.
                const ViewerAppInvitationDraft draft = *m_draft;
                QCoro::Task<ViewerAppInvitation> preparing = administration->prepareViewerAppInvitation(
                    draft.invitationId, draft.recipientEmail, draft.recipientName, QString());
                ViewerAppInvitation prepared = co_await preparing;
                going = self && current(g);
                if (going)
                    m_invitation = std::move(prepared);
            }
            // effectiveStatus() reads members, so it is called only when going confirms that the
            // state still exists.
            const std::optional<ViewerAppInvitationStatus> status = going ? effectiveStatus() : std::nullopt;
            // If preparation returns an invitation in another status, such as sent, no mail is
            // requested.
            if (going && administration
                && (status == ViewerAppInvitationStatus::ready || status == ViewerAppInvitationStatus::failed)) {
                phase = Phase::send;
                QCoro::Task<ViewerAppInvitationReceipt> sending
                    = administration->sendViewerAppInvitation(m_invitation->invitationId);
                ViewerAppInvitationReceipt receipt = co_await sending;
                if (self && current(g)) {
                    m_sendStatus = receipt.status;
                    m_sendTime = receipt.sentAt;
                    m_unconfirmed = false;
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure && current(g)) {
        // The rights could not be checked, so canSend() refuses until a load succeeds.
        if (phase == Phase::verify)
            m_loaded = false;
        if (phase == Phase::send) {
            // Settled before error(), whose block() may reset the status set here.
            if (sentNothing(failure)) {
                m_sendStatus = ViewerAppInvitationStatus::failed;
                m_sendTime.reset();
                m_unconfirmed = false;
            } else {
                // Stops canSend() until a load finds the invitation, or select() or
                // newInvitation() resets the flag.
                m_unconfirmed = true;
            }
        }
        error(failure, phase == Phase::send ? kSendFallback : kPrepareFallback);
    }
    if (current(g))
        m_busy = false;
    notify();
}
