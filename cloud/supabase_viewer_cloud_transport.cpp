/*
 * Turns the auth client's events and the answers of the server check into one account state, and
 * announces it when it changes. An event starts the storing of the session, carries over or drops
 * the earlier trust, and then starts a check, whose answer sets or clears the verified account.
 * Signing in and up change nothing here themselves: their effect arrives as an event. Code that
 * touches the object after a wait first tests a QPointer, since the object may be gone, and then a
 * counter or the token, since a newer check or session may have taken over.
 */
#include "cloud/supabase_viewer_cloud_transport.h"

#include "cloud/supabase_viewer_cloud_transport_common.h"
#include "cloud/viewer_reply_finished.h"
#include "contract/enum_names.h"
#include "contract/model_errors.h"
#include "src/errors/viewer_failures.h"

#include <QNetworkReply>
#include <QPointer>
#include <qcorosignal.h>

namespace {

using supabase_transport::closedText;

QString signInNeededText()
{
    return QStringLiteral("Prijava v Zorvel račun je potrebna.");
}

QString emailOrDefault(const QString &email)
{
    return email.isEmpty() ? QStringLiteral("Zorvel") : email;
}

// The state that a failed check leaves.
ViewerSessionVerification verificationAfter(const std::exception_ptr &failure)
{
    // Rethrowing is how the stored exception's type is found. Time-outs and retryable auth errors
    // give `unavailable`, the state that earns a retry; an auth error that is not retryable leaves
    // its handler and is judged by the sign-in test below.
    try {
        std::rethrow_exception(failure);
    } catch (const ViewerTimeoutException &) {
        return ViewerSessionVerification::unavailable;
    } catch (const AuthException &error) {
        if (error.retryable())
            return ViewerSessionVerification::unavailable;
    } catch (...) {
    }
    return requiresViewerSignIn(failure) ? ViewerSessionVerification::signInRequired
                                         : ViewerSessionVerification::unverified;
}

// Runs `task` to its end with its failure swallowed; the caller does not wait.
template <typename T> QCoro::Task<> swallowing(QCoro::Task<T> task)
{
    // `task` was taken by value, so it lives in this coroutine's frame until the wait ends, even
    // though callers drop the task they get back.
    try {
        co_await task;
    } catch (...) {
    }
}

} // namespace

SupabaseViewerCloudTransport::SupabaseViewerCloudTransport(std::shared_ptr<ViewerSupabaseAuthClient> client,
    std::shared_ptr<SecureAuthAsyncStorage> pkceStorage, QString sessionKey,
    std::shared_ptr<ViewerSessionStorage> storage, ViewerCloudTimings timings)
    : m_storage(std::move(storage))
    , m_pkceStorage(std::move(pkceStorage))
    , m_client(std::move(client))
    , m_sessionKey(std::move(sessionKey))
    , m_timings(timings)
{
    m_provisionalTimer.setSingleShot(true);
    connect(&m_provisionalTimer, &QTimer::timeout, this, &SupabaseViewerCloudTransport::onProvisionalTimeout);
}

SupabaseViewerCloudTransport::~SupabaseViewerCloudTransport()
{
    // The subscribed callback holds a plain pointer to this object, so it is cut off before
    // anything is torn down.
    QObject::disconnect(m_authSubscription);
    m_provisionalTimer.stop();
    closeDownloadConnection();
}

QCoro::Task<std::unique_ptr<SupabaseViewerCloudTransport>> SupabaseViewerCloudTransport::initialize(
    std::shared_ptr<ViewerSupabaseAuthClient> client, std::shared_ptr<SecureAuthAsyncStorage> pkceStorage,
    QString sessionKey, std::shared_ptr<ViewerSessionStorage> storage, ViewerCloudTimings timings)
{
    // The constructor is private, which rules out std::make_unique. The client, key and storage
    // are copied, not moved, because the steps below still use them.
    std::unique_ptr<SupabaseViewerCloudTransport> transport(
        new SupabaseViewerCloudTransport(client, std::move(pkceStorage), sessionKey, storage, timings));
    try {
        const std::optional<QString> stored = co_await storage->read(sessionKey);
        if (stored && !stored->isEmpty())
            co_await client->restoreSession(*stored);
    } catch (...) {
        // The viewer starts signed out.
    }
    // Noted before subscribing, so that an initialSession event with this same token counts as no
    // change and does not reset the state.
    const QString token = transport->accessToken();
    if (!token.isEmpty())
        transport->m_lastKnownAccessToken = token;
    SupabaseViewerCloudTransport *self = transport.get();
    transport->m_authSubscription
        = client->subscribe(self, [self](const ViewerAuthEvent &event) { self->onAuthEvent(event); });
    self->refreshViewerAccessBestEffort();
    co_return transport;
}

QString SupabaseViewerCloudTransport::accessToken() const
{
    const std::optional<ViewerAuthSession> &session = m_client->currentSession();
    return session ? session->accessToken() : QString();
}

// A token refresh makes this false even for the same user.
bool SupabaseViewerCloudTransport::sessionStill(const QString &userId, const QString &token) const
{
    const std::optional<ViewerAuthSession> &session = m_client->currentSession();
    return session && session->user().id == userId && session->accessToken() == token;
}

std::optional<ViewerCloudAccount> SupabaseViewerCloudTransport::account() const
{
    // The client may still hold its session while it signs out; the account already reads as
    // signed out then.
    if (m_released || m_signingOut)
        return std::nullopt;
    const std::optional<ViewerAuthSession> &session = m_client->currentSession();
    if (!session)
        return std::nullopt;
    const QString &token = session->accessToken();
    // The verified account counts only for the token that was confirmed or the one trusted
    // provisionally. With another token the same user is reported from the session, with the state
    // in m_verification.
    if (m_verifiedAccount && m_verifiedAccount->id == session->user().id && !token.isEmpty()
        && (token == m_verifiedToken || token == m_provisionalToken))
        return m_verifiedAccount;
    return ViewerCloudAccount { session->user().id, emailOrDefault(session->user().email), m_verification };
}

void SupabaseViewerCloudTransport::emitAccount()
{
    if (m_released || m_streamClosed)
        return;
    const std::optional<ViewerCloudAccount> current = account();
    // A token refresh that leaves id, e-mail and state alone gives the same signature and stays
    // silent. The last signature starts unset, so the first call announces even "guest".
    const QString signature = current
        ? QStringList { current->id, current->email, enumName(current->verification) }.join(u'|')
        : QStringLiteral("guest");
    if (signature == m_lastEmittedSignature)
        return;
    // Stored before the signal, so that a slot that calls back in here does not announce the same
    // account again.
    m_lastEmittedSignature = signature;
    Q_EMIT accountChanged(current);
}

void SupabaseViewerCloudTransport::onAuthEvent(const ViewerAuthEvent &event)
{
    if (m_released)
        return;
    // The coroutine runs at once up to its first wait, with its own copy of the event.
    swallowing(persist(event));
    const std::optional<QString> newToken
        = event.session ? std::optional<QString>(event.session->accessToken()) : std::nullopt;
    // Also true when there is no session and no token was known, as both sides are then empty.
    const bool sameInitialSession
        = event.kind == ViewerAuthEventKind::initialSession && newToken == m_lastKnownAccessToken;
    const bool sameVerifiedUserRefreshed = event.kind == ViewerAuthEventKind::tokenRefreshed && newToken
        && m_verifiedAccount && m_verifiedAccount->isVerified() && event.session->user().id == m_verifiedAccount->id;
    // Trust passes on by one refresh only. After A was confirmed, a refresh to B makes B
    // provisional; if C follows before B is confirmed, the confirmed token is still A, not B, so
    // the account loses its verification. Downloads go on even then, because B was the provisional
    // token.
    const bool provisional = sameVerifiedUserRefreshed && m_verifiedToken == m_lastKnownAccessToken;
    // Downloads outlive a routine refresh of a user whose session was confirmed or provisionally trusted.
    const bool keepsDownloads = sameVerifiedUserRefreshed && m_lastKnownAccessToken
        && (m_lastKnownAccessToken == m_verifiedToken || m_lastKnownAccessToken == m_provisionalToken);
    // Replaced only now, as the tests above compare with the token that is going out.
    m_lastKnownAccessToken = newToken;
    if (!sameInitialSession) {
        if (!keepsDownloads)
            endDownloads();
        ++m_sessionGeneration;
        // A check still waiting for the old token finds its number outdated and leaves the state
        // alone.
        ++m_verificationGeneration;
        if (provisional) {
            m_provisionalToken = newToken;
            m_provisionalTimer.start(m_timings.provisionalTrust);
        } else {
            clearVerifiedViewerAccess();
        }
        // Without these resets the call at the end could take the old success for fresh, or the
        // old check for a running one, and start none for the new token.
        m_lastVerificationTime.reset();
        m_lastConfirmation.reset();
        m_runningCheck = 0;
    }
    emitAccount();
    refreshViewerAccessBestEffort();
}

// Keeps the stored session in step with the client; a failed write or removal changes nothing.
QCoro::Task<> SupabaseViewerCloudTransport::persist(ViewerAuthEvent event)
{
    if (m_released)
        co_return;
    // The local pointer keeps the storage alive through the wait, even if the transport is
    // destroyed meanwhile.
    const std::shared_ptr<ViewerSessionStorage> storage = m_storage;
    if (!event.session) {
        // Other events without a session leave the stored one in place.
        if (event.kind == ViewerAuthEventKind::signedOut)
            co_await storage->remove(m_sessionKey);
        co_return;
    }
    // A write now could land after the removal that signOut() started and bring the session back.
    if (m_signingOut)
        co_return;
    // Only the client's current session is written, never one that a later event replaced.
    if (!sessionStill(event.session->user().id, event.session->accessToken()))
        co_return;
    co_await storage->write(m_sessionKey, event.session->toJson());
}

void SupabaseViewerCloudTransport::onProvisionalTimeout()
{
    if (m_released || !m_provisionalToken)
        return;
    // The verification number stays as it is, so a check still under way can verify the account
    // later.
    clearVerifiedViewerAccess(ViewerSessionVerification::unavailable);
    emitAccount();
}

void SupabaseViewerCloudTransport::clearVerifiedViewerAccess(ViewerSessionVerification verification)
{
    m_verifiedAccount.reset();
    m_verifiedToken.reset();
    m_provisionalToken.reset();
    m_verification = verification;
    m_provisionalTimer.stop();
    // Drops a pending retry too, so a retry has to be scheduled after this call, not before.
    delete m_retryTimer;
    m_retryTimer = nullptr;
}

void SupabaseViewerCloudTransport::requireAuthWindowOpen() const
{
    if (m_released)
        throw StateError(closedText());
    if (m_signingOut)
        throw StateError(QStringLiteral("Zorvel Cloud sign-out is in progress."));
}

const ViewerAuthUser &SupabaseViewerCloudTransport::requireUser() const
{
    if (m_released)
        throw StateError(closedText());
    const std::optional<ViewerAuthSession> &session = m_client->currentSession();
    if (!session)
        throw StateError(signInNeededText());
    return session->user();
}

QCoro::Task<ViewerAuthUser> SupabaseViewerCloudTransport::refreshViewerAccess(bool retryTransientFailure, bool mayReuse)
{
    const QString userId = requireUser().id;
    const QString token = accessToken();
    if (token.isEmpty())
        throw ViewerAccountRequiredException();
    // Taken after the tests for a user and a token, so that a call that fails there overtakes no
    // running check.
    const quint64 generation = ++m_verificationGeneration;
    delete m_retryTimer;
    m_retryTimer = nullptr;

    QPointer<SupabaseViewerCloudTransport> self(this);
    std::optional<ViewerAuthUser> answer;
    std::exception_ptr failure;
    try {
        // Shared with the guarded calls of the same refresh: one session check for all of them.
        QCoro::Task<ViewerAuthUser> confirming = confirmedUser(token, m_timings.sessionCheckTimeout, mayReuse);
        answer = co_await confirming;
    } catch (...) {
        failure = std::current_exception();
    }
    // `self` comes first, so that no member is read once the object is gone.
    const bool current = self && generation == m_verificationGeneration && accessToken() == token;
    if (failure) {
        if (current) {
            // Only a needed sign-in ends the downloads; an unreachable service leaves them
            // running. The retry comes last because clearing deletes its timer.
            const ViewerSessionVerification state = verificationAfter(failure);
            if (state == ViewerSessionVerification::signInRequired)
                endDownloads();
            clearVerifiedViewerAccess(state);
            emitAccount();
            if (state == ViewerSessionVerification::unavailable && retryTransientFailure)
                scheduleRetry(userId, token, generation);
        }
        std::rethrow_exception(failure);
    }
    if (!self)
        throw ViewerAccountRequiredException();
    // A newer check decides the account's state; this one still answers for its own session, so that
    // overlapping writes of one account do not fail each other.
    if (generation != m_verificationGeneration) {
        if (answer->id == userId && sessionStill(userId, token))
            co_return *std::move(answer);
        throw ViewerAccountRequiredException();
    }
    if (answer->id == userId && sessionStill(userId, token)) {
        m_verifiedAccount
            = ViewerCloudAccount { userId, emailOrDefault(answer->email), ViewerSessionVerification::verified };
        m_verification = ViewerSessionVerification::verified;
        m_verifiedToken = token;
        m_provisionalToken.reset();
        m_provisionalTimer.stop();
        m_lastVerificationTime = Clock::now();
        emitAccount();
        co_return *std::move(answer);
    }
    // Not current here means that the token changed during the check; the state is then left to
    // the event of the new token.
    if (current) {
        // The back end no longer confirms this user's session.
        endDownloads();
        clearVerifiedViewerAccess();
        emitAccount();
    }
    throw ViewerAccountRequiredException();
}

void SupabaseViewerCloudTransport::scheduleRetry(QString userId, QString token, quint64 generation)
{
    delete m_retryTimer;
    m_retryTimer = new QTimer(this);
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, [this, userId, token, generation] {
        // The timer is emitting its signal right now, so it is deleted later, and the pointer is
        // emptied first because refreshViewerAccess() deletes whatever it points to.
        m_retryTimer->deleteLater();
        m_retryTimer = nullptr;
        // An unchanged number means that no other check has begun since the failure. Passing false
        // keeps a second failure from scheduling another retry.
        if (!m_released && generation == m_verificationGeneration && sessionStill(userId, token))
            swallowing(refreshViewerAccess(false));
    });
    m_retryTimer->start(m_timings.sessionCheckRetry);
}

QCoro::Task<> SupabaseViewerCloudTransport::refreshViewerAccessBestEffort()
{
    if (m_released || !m_client->currentSession())
        co_return;
    if (m_lastVerificationTime && Clock::now() - *m_lastVerificationTime < m_timings.sessionCheckFreshness)
        co_return;
    if (m_runningCheck != 0)
        co_return;
    // The number tells a check whether it is still the one noted. If check 1 waits while an event
    // resets the mark and check 2 starts, check 1 ends, finds 2 and leaves it. Counting starts at
    // 1, which keeps 0 for none.
    const quint64 check = ++m_checkCounter;
    m_runningCheck = check;
    QPointer<SupabaseViewerCloudTransport> self(this);
    try {
        co_await refreshViewerAccess(true, true);
    } catch (...) {
    }
    if (self && m_runningCheck == check)
        m_runningCheck = 0;
}

QCoro::Task<ViewerAuthUser> SupabaseViewerCloudTransport::requireVerifiedWriteAccess()
{
    const QString token = accessToken();
    QPointer<SupabaseViewerCloudTransport> self(this);
    const ViewerAuthUser user = co_await refreshViewerAccess();
    if (!self)
        throw ViewerAccountRequiredException();
    // An overtaken check may return its user without having marked the account verified, so the
    // account is tested as well. The token from before the wait must still be in use.
    const std::optional<ViewerCloudAccount> current = account();
    if (!current || !current->isVerified() || !sessionStill(user.id, token))
        throw ViewerAccountRequiredException();
    co_return user;
}

QNetworkAccessManager &SupabaseViewerCloudTransport::downloadConnection()
{
    if (!m_downloadConnection) {
        m_downloadConnection = std::make_unique<QNetworkAccessManager>();
        // Redirects are not followed by the manager; the redirect reply itself reaches the caller.
        m_downloadConnection->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }
    return *m_downloadConnection;
}

// Closes the download connection forcibly: its replies are aborted and the manager dropped.
void SupabaseViewerCloudTransport::closeDownloadConnection()
{
    if (!m_downloadConnection)
        return;
    // Replies are children of the manager that made them, so this finds those not yet deleted.
    for (QNetworkReply *reply : m_downloadConnection->findChildren<QNetworkReply *>())
        abortViewerReplyOnce(reply);
    // The pointer is empty at once, so the next download gets a new manager, while the old one
    // lasts until the event loop deletes it.
    m_downloadConnection.release()->deleteLater();
}

void SupabaseViewerCloudTransport::endDownloads()
{
    // Counted before the abort, so that a download resumed by it already sees the new number.
    ++m_downloadGeneration;
    closeDownloadConnection();
}

QCoro::Task<bool> SupabaseViewerCloudTransport::signIn(
    QString email, QString password, std::shared_ptr<ViewerCloudRequestCancel> cancel)
{
    requireAuthWindowOpen();
    // Keeps the client alive during the wait if the transport is destroyed. Failure shows as an
    // exception, so the result is true whenever there is one.
    const std::shared_ptr<ViewerSupabaseAuthClient> client = m_client;
    co_await client->signInWithPassword(std::move(email), std::move(password), std::move(cancel));
    co_return true;
}

QCoro::Task<bool> SupabaseViewerCloudTransport::signUp(
    QString email, QString password, std::shared_ptr<ViewerCloudRequestCancel> cancel)
{
    requireAuthWindowOpen();
    const std::shared_ptr<ViewerSupabaseAuthClient> client = m_client;
    const std::optional<ViewerAuthSession> session
        = co_await client->signUp(std::move(email), std::move(password), std::move(cancel));
    // False is no failure: Supabase gives no session while the e-mail address awaits confirmation.
    co_return session.has_value();
}

QCoro::Task<> SupabaseViewerCloudTransport::signOut()
{
    requireAuthWindowOpen();
    // Set before the rest, so that the announcement below already says "guest" without waiting for
    // the storage or the server.
    m_signingOut = true;
    endDownloads();
    ++m_verificationGeneration;
    ++m_sessionGeneration;
    clearVerifiedViewerAccess();
    m_lastVerificationTime.reset();
    m_lastConfirmation.reset();
    m_runningCheck = 0;
    emitAccount();

    QPointer<SupabaseViewerCloudTransport> self(this);
    const std::shared_ptr<ViewerSessionStorage> storage = m_storage;
    const std::shared_ptr<ViewerSupabaseAuthClient> client = m_client;
    // Both start now and run side by side.
    QCoro::Task<> removing = storage->remove(m_sessionKey);
    QCoro::Task<> signingOut = client->signOut();
    std::exception_ptr failure;
    // Each wait has its own handler, so a failed removal does not skip the wait for the server. If
    // both fail, the removal's failure is the one rethrown.
    try {
        co_await removing;
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        co_await signingOut;
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    // Cleared after a failure too; otherwise every later sign-in or sign-out would be refused.
    if (self)
        m_signingOut = false;
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> SupabaseViewerCloudTransport::dispose()
{
    QPointer<SupabaseViewerCloudTransport> self(this);
    // A later call made during the release waits for its signal; one made afterwards goes straight
    // to the stored outcome.
    if (m_releaseStarted) {
        if (!m_releaseDone)
            co_await qCoro(this, &SupabaseViewerCloudTransport::releaseFinished);
        if (self && m_releaseFailure)
            std::rethrow_exception(m_releaseFailure);
        co_return;
    }
    m_releaseStarted = true;
    // From here on auth events are ignored and emitAccount() is silent, so the release itself
    // announces no account.
    m_released = true;
    ++m_verificationGeneration;
    ++m_sessionGeneration;
    endDownloads();
    if (m_rest)
        m_rest->close();
    clearVerifiedViewerAccess();
    QObject::disconnect(m_authSubscription);

    const std::shared_ptr<ViewerSupabaseAuthClient> client = m_client;
    const std::shared_ptr<ViewerSessionStorage> storage = m_storage;
    std::exception_ptr failure;
    // The storage is released even when the client's release fails, and the first failure is kept.
    try {
        co_await client->dispose();
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        co_await storage->dispose();
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    if (self) {
        // The outcome is stored before the signal, because the waiting calls read it as soon as
        // they resume.
        m_streamClosed = true;
        m_releaseDone = true;
        m_releaseFailure = failure;
        Q_EMIT releaseFinished();
    }
    if (failure)
        std::rethrow_exception(failure);
}
