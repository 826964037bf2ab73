/*
 * Signs users in and out at an auth service over HTTP, holds the current session and renews it
 * before it ends. Public calls fill a `Request`; `send` passes it to the shared network manager or
 * to a connection of its own and turns the answer into JSON. `takeSession` replaces the session,
 * rearms the refresh timer and tells the listeners. `m_generation` lets a refresh notice that a
 * newer change overtook it. The coroutines may resume after the client was closed or destroyed, so
 * they check for that before they touch members again.
 */
#include "cloud/viewer_supabase_auth_client.h"

#include "cloud/viewer_cloud_errors.h"
#include "cloud/viewer_cloud_request_headers.h"
#include "cloud/viewer_direct_upload.h"
#include "cloud/viewer_reply_finished.h"
#include "src/errors/viewer_failures.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QUrlQuery>
#include <qcorotimer.h>

#include <algorithm>
#include <limits>
#include <coroutine>

#ifndef ZORVEL_CLOUD_SITE_URL
#define ZORVEL_CLOUD_SITE_URL ""
#endif

using nlohmann::ordered_json;
using std::chrono::milliseconds;

Q_LOGGING_CATEGORY(lcViewerAuth, "zorvel.cloud.auth")

namespace {

// No answer of the auth service comes near this.
constexpr qint64 kLargestAuthAnswer = 1024 * 1024;

QString authClientClosedText()
{
    return QStringLiteral("The auth client is closed.");
}

// An answer that should hold a session or a user but holds none the viewer accepts (a missing
// token, or a user id that is no account id): the session counts as missing.
AuthException unusableAnswer()
{
    // The exchange itself went well, so there is no status or code to pass on. The last flag marks
    // the session as missing, the one before it says that a retry would not help.
    return AuthException(
        QStringLiteral("The auth service answered without a usable session."), std::nullopt, std::nullopt, false, true);
}

QString messageOf(const std::exception_ptr &error);

AuthException stalledAnswer()
{
    // The last argument marks the failure as retryable.
    return AuthException(QStringLiteral("The auth service stopped answering."), std::nullopt, std::nullopt, true);
}

ViewerNetworkException tooLargeAnswer()
{
    return ViewerNetworkException(
        ViewerNetworkFailure::httpProtocol, QStringLiteral("The auth service's answer is too large."));
}

// No answer at all (also one lost with its connection): the retryable network failure of the auth client.
AuthException noAnswer(QNetworkReply::NetworkError error, const QUrl &address)
{
    // The failure comes as an exception pointer, so it is rethrown here only to learn its type.
    // Anything but a ViewerNetworkException leaves the kind at `client`.
    const std::exception_ptr failure = viewerCloudNetworkError(error, address);
    ViewerNetworkFailure kind = ViewerNetworkFailure::client;
    try {
        std::rethrow_exception(failure);
    } catch (const ViewerNetworkException &network) {
        kind = network.failure();
    } catch (...) {
    }
    return AuthException::noAnswer(messageOf(failure), kind);
}

// Needs a non-null pointer. Handlers are tried in order, so the one for ModelException stands
// before the general one to get at its own message.
QString messageOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ModelException &failure) {
        return failure.message();
    } catch (const std::exception &failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return QStringLiteral("Unknown failure.");
    }
}

// Replaces every secret of a request that the answer's text repeats.
QString withoutSecrets(QString text, const QStringList &secrets)
{
    for (const QString &secret : secrets) {
        // Replacing an empty string would put the marker around every character of the text.
        if (!secret.isEmpty())
            text.replace(secret, QStringLiteral("[hidden]"));
    }
    return text;
}

// Wall-clock time, as session ends are given in Unix time. The retry window in
// `refreshWithRetries` uses the steady clock instead.
qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Watches one reply: aborts it when nothing moves for `idle`, or when `deadline` passes, and notes
// which of the two it was in `cause`, which outlives the reply.
class ReplyWatch : public QObject
{
public:
    // `none` means that the reply ended by itself, and its own status or error counts.
    enum class Cause { none, stalled, deadline, oversize, cancelled };

    // The watch is a child of the reply and goes with it, so nobody has to delete it. `cause` is
    // shared because the waiting coroutine reads it even when the reply is already gone.
    ReplyWatch(QNetworkReply *reply, milliseconds idle, std::optional<milliseconds> deadline,
        std::shared_ptr<Cause> cause, const std::shared_ptr<ViewerCloudRequestCancel> &cancel)
        : QObject(reply)
        , m_reply(reply)
        , m_idle(idle)
        , m_cause(std::move(cause))
    {
        if (cancel)
            connect(cancel.get(), &ViewerCloudRequestCancel::cancelled, this, [this] { stop(Cause::cancelled); });
        m_idleTimer.setSingleShot(true);
        connect(&m_idleTimer, &QTimer::timeout, this, [this] { stop(Cause::stalled); });
        // Starting a running timer restarts it, so each sign of movement grants the full idle time
        // again.
        const auto moved = [this] { m_idleTimer.start(m_idle); };
        connect(reply, &QNetworkReply::uploadProgress, this, moved);
        connect(reply, &QNetworkReply::downloadProgress, this, moved);
        connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
            // An announced length above the limit stops the download early, before that much has
            // arrived. An unknown total is -1 and passes.
            if (received > kLargestAuthAnswer || total > kLargestAuthAnswer)
                stop(Cause::oversize);
        });
        connect(reply, &QNetworkReply::metaDataChanged, this, moved);
        connect(reply, &QNetworkReply::readyRead, this, moved);
        m_idleTimer.start(m_idle);
        // Unlike the idle timer this one is not restarted by traffic, so a reply that trickles in
        // still ends.
        if (deadline) {
            m_deadlineTimer.setSingleShot(true);
            connect(&m_deadlineTimer, &QTimer::timeout, this, [this] { stop(Cause::deadline); });
            m_deadlineTimer.start(*deadline);
        }
        connect(reply, &QNetworkReply::finished, this, [this] {
            m_idleTimer.stop();
            m_deadlineTimer.stop();
        });
    }

private:
    void stop(Cause cause)
    {
        // The first cause wins, and a reply that has finished or failed keeps its own result. The
        // cause is set before the stop, since the waiting coroutine reads it once the reply ends.
        if (*m_cause == Cause::none && m_reply->isRunning() && m_reply->error() == QNetworkReply::NoError) {
            *m_cause = cause;
            stopViewerReply(m_reply);
        }
    }

    QNetworkReply *m_reply;
    milliseconds m_idle;
    std::shared_ptr<Cause> m_cause;
    QTimer m_idleTimer;
    QTimer m_deadlineTimer;
};

// The session's end in Unix milliseconds; its seconds are clamped, so this cannot overflow.
qint64 expiresAtMs(const ViewerAuthSession &session)
{
    static_assert(ViewerAuthSession::kLatestExpiry <= std::numeric_limits<qint64>::max() / 1000);
    // A negative end becomes 0, long past, so a refresh is due at once.
    return std::clamp<qint64>(session.expiresAt(), 0, ViewerAuthSession::kLatestExpiry) * 1000;
}

// Throws when the answer holds no acceptable session, so callers can run it before changing any
// state and keep the old session on failure.
ViewerAuthSession sessionOf(const ordered_json &answer)
{
    std::optional<ViewerAuthSession> session = ViewerAuthSession::fromTokenResponse(answer, nowMs() / 1000);
    if (!session)
        throw unusableAnswer();
    return *std::move(session);
}

// 56 bytes of the system's secure generator as 112 lower-case hex digits.
QString newVerifier()
{
    // The generator fills 32-bit words, so the size must be a multiple of four: 56 bytes are 14
    // words. The 112 digits lie within the 43 to 128 characters PKCE allows for a verifier.
    QByteArray bytes(56, Qt::Uninitialized);
    QRandomGenerator::system()->generate(
        reinterpret_cast<quint32 *>(bytes.data()), reinterpret_cast<quint32 *>(bytes.data() + bytes.size()));
    return QString::fromLatin1(bytes.toHex());
}

// Hashes the verifier's text, not the bytes behind its hex digits. The 32-byte digest gives 43
// characters without padding.
QString challengeOf(const QString &verifier)
{
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace

// Everything one call to `send` needs. The callers fill it by position, so a field added or moved
// here changes the meaning of their lists.
struct ViewerSupabaseAuthClient::Request
{
    QByteArray method;
    QString path; // below the auth service
    QUrlQuery query;
    std::optional<ordered_json> body;
    QString bearer; // empty: the anonymous key
    // Honoured for requests on the shared manager only; `sendOnce` is not given it.
    std::optional<milliseconds> deadline;
    QStringList secrets; // values an error text must not repeat
    // Null for a request that nobody can cancel.
    std::shared_ptr<ViewerCloudRequestCancel> cancel;
};

ViewerSupabaseAuthClient::ViewerSupabaseAuthClient(
    ViewerSupabaseAuthOptions options, SecureAuthAsyncStorage &pkceStorage, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_pkceStorage(pkceStorage)
{
    // Without the trailing slash the appended path does not double it: "/base/" becomes
    // "/base/auth/v1".
    m_authUrl = m_options.projectUrl.adjusted(QUrl::StripTrailingSlash | QUrl::RemoveQuery | QUrl::RemoveFragment);
    m_authUrl.setPath(m_authUrl.path() + QStringLiteral("/auth/v1"));
    // A redirect is handed back as the answer, so that tokens and passwords are not sent on to
    // another address.
    m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_refreshTimer.setSingleShot(true);
    connect(&m_refreshTimer, &QTimer::timeout, this, &ViewerSupabaseAuthClient::onRefreshTimer);
}

ViewerSupabaseAuthClient::~ViewerSupabaseAuthClient()
{
    // Set before the requests are aborted: coroutines resumed by that still find a non-null
    // QPointer, since the QObject part is not destroyed yet, and only this flag tells them to
    // stop.
    m_released = true;
    m_refreshTimer.stop();
    abortRequests();
}

QUrl ViewerSupabaseAuthClient::accountConfirmedUrl(const QUrl &projectUrl)
{
#ifdef ZORVEL_CLOUD_DEV_LOOPBACK
    QUrl site = projectUrl;
#else
    Q_UNUSED(projectUrl);
    QUrl site(QStringLiteral(ZORVEL_CLOUD_SITE_URL));
#endif
    // A site without a host gives an empty URL instead of a relative one.
    if (!site.isValid() || site.host().isEmpty())
        return {};
    site = site.adjusted(QUrl::StripTrailingSlash | QUrl::RemoveQuery | QUrl::RemoveFragment);
    site.setPath(site.path() + QStringLiteral("/account-confirmed"));
    return site;
}

// In a coroutine the exception reaches the caller when the task is awaited.
void ViewerSupabaseAuthClient::requireOpen() const
{
    if (m_released)
        throw StateError(authClientClosedText());
}

void ViewerSupabaseAuthClient::abortRequests()
{
    // Each request awaiting its reply resumes as the reply goes, and fails as closed; one on a
    // connection of its own as soon as its worker sees the stop.
    for (const auto &stop : std::as_const(m_sendingOnce))
        stop->store(true);
    // The set is read anew each round, because deleting a reply can resume a coroutine and run
    // other code. The entry goes first, so the set never holds a deleted reply.
    while (!m_inFlight.isEmpty()) {
        QNetworkReply *reply = *m_inFlight.cbegin();
        m_inFlight.remove(reply);
        delete reply;
    }
}

namespace {

bool isCancelled(const std::shared_ptr<ViewerCloudRequestCancel> &cancel)
{
    return cancel && cancel->isCancelled();
}

} // namespace

// Checks for closing and cancellation before anything is sent and again after both waits, so a
// late answer is not handed to a caller who gave up.
QCoro::Task<ordered_json> ViewerSupabaseAuthClient::send(Request request)
{
    requireOpen();
    if (isCancelled(request.cancel))
        throw ViewerCloudRequestCancelledException();
    QUrl address = m_authUrl;
    address.setPath(m_authUrl.path() + request.path);
    if (!request.query.isEmpty())
        address.setQuery(request.query);
    QNetworkRequest outgoing(address);
    outgoing.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    setViewerCloudHeaders(outgoing, ViewerCloudServiceKind::auth, m_options.anonKey, request.bearer);
    outgoing.setRawHeader("X-Supabase-Api-Version", "2024-01-01");
    outgoing.setRawHeader("Accept", "application/json");
    // Added to the configuration's existing certificates, not put in their place.
    if (!m_options.extraCaCertificates.isEmpty()) {
        QSslConfiguration tls = outgoing.sslConfiguration();
        tls.addCaCertificates(m_options.extraCaCertificates);
        outgoing.setSslConfiguration(tls);
    }
    QByteArray payload;
    if (request.body) {
        outgoing.setRawHeader("Content-Type", "application/json;charset=UTF-8");
        payload = QByteArray::fromStdString(request.body->dump());
    }
    // Here it is decided which requests reach the auth service at most once: every one but a read
    // (sign-in, sign-up, refresh, sign-out) goes on a connection of its own and is never written
    // again, so a refresh token is never sent twice by the transport.
    QPointer<ViewerSupabaseAuthClient> self(this);
    QCoro::Task<ViewerCloudHttpAnswer> exchanging = viewerRequestSentOnce(request.method)
        ? sendOnce(outgoing, request.method, std::move(payload), request.cancel)
        : sendShared(outgoing, request.method, std::move(payload), request.deadline, request.cancel);
    ViewerCloudHttpAnswer answer = co_await exchanging;
    // `self` is tested first, because reading `m_released` of a destroyed client would be invalid.
    if (!self || m_released)
        throw StateError(authClientClosedText());
    if (isCancelled(request.cancel))
        throw ViewerCloudRequestCancelledException();
    try {
        QCoro::Task<ordered_json> reading = readViewerCloudJsonAsync(ViewerCloudServiceKind::auth, std::move(answer));
        ordered_json json = co_await reading;
        if (!self || m_released)
            throw StateError(authClientClosedText());
        if (isCancelled(request.cancel))
            throw ViewerCloudRequestCancelledException();
        co_return json;
    } catch (const AuthException &failure) {
        // An error text from the service may quote what was sent, such as a password or token.
        // When nothing had to be hidden the original exception goes on; otherwise a copy with the
        // same status, code and flags replaces it.
        const QString message = withoutSecrets(failure.message(), request.secrets);
        if (message == failure.message())
            throw;
        throw AuthException(message, failure.status(), failure.code(), failure.retryable(), failure.missingSession());
    }
}

QCoro::Task<ViewerCloudHttpAnswer> ViewerSupabaseAuthClient::sendShared(QNetworkRequest outgoing, QByteArray method,
    QByteArray payload, std::optional<milliseconds> deadline, std::shared_ptr<ViewerCloudRequestCancel> cancel)
{
    const QUrl address = outgoing.url();
    QNetworkReply *const sent = m_network.sendCustomRequest(outgoing, method, payload);
    // `abortRequests` may delete the reply during the wait. The raw pointer `sent` then serves
    // only as a key for the set and is not dereferenced.
    const QPointer<QNetworkReply> reply = sent;
    m_inFlight.insert(sent);
    const auto cause = std::make_shared<ReplyWatch::Cause>(ReplyWatch::Cause::none);
    new ReplyWatch(reply, m_options.timings.requestNoProgress, deadline, cause, cancel);
    QPointer<ViewerSupabaseAuthClient> self(this);

    co_await ViewerReplyFinished { sent };

    // Deleted later, not at once, as this code may be running inside the reply's own signal. No
    // wait follows, so the reply can still be read below.
    if (reply)
        reply->deleteLater();
    if (!self || m_released)
        throw StateError(authClientClosedText());
    m_inFlight.remove(sent);
    // Judged before the network error: a reply stopped by the watch would otherwise look like a
    // lost connection.
    switch (*cause) {
    case ReplyWatch::Cause::deadline:
        throw ViewerTimeoutException(QStringLiteral("The auth service did not answer in time."));
    case ReplyWatch::Cause::stalled:
        throw stalledAnswer();
    case ReplyWatch::Cause::oversize:
        throw tooLargeAnswer();
    case ReplyWatch::Cause::cancelled:
        throw ViewerCloudRequestCancelledException();
    case ReplyWatch::Cause::none:
        break;
    }
    if (!reply)
        throw StateError(authClientClosedText());
    // Counts the bytes really there, whatever the progress signals reported.
    if (reply->bytesAvailable() > kLargestAuthAnswer)
        throw tooLargeAnswer();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Any HTTP status, also 4xx and 5xx, counts as an answer and is returned. Without one the
    // service was not heard at all.
    if (!status.isValid())
        throw noAnswer(reply->error(), address);
    co_return ViewerCloudHttpAnswer { status.toInt(), reply->rawHeaderPairs(), reply->readAll(), address };
}

QCoro::Task<ViewerCloudHttpAnswer> ViewerSupabaseAuthClient::sendOnce(
    QNetworkRequest outgoing, QByteArray method, QByteArray payload, std::shared_ptr<ViewerCloudRequestCancel> cancel)
{
    const QUrl address = outgoing.url();
    const std::optional<QNetworkProxy> proxy = viewerDirectProxy(address, m_network.proxy());
    // Fails before any connection is made.
    if (!proxy)
        throw noAnswer(QNetworkReply::ProxyNotFoundError, address);
    ViewerDirectUploadRequest request;
    request.method = std::move(method);
    request.address = address;
    // Only the raw headers are taken over from `outgoing`. Its TLS settings are not, so the extra
    // certificates are passed separately below.
    for (const QByteArray &name : outgoing.rawHeaderList())
        request.headers.append({ name, outgoing.rawHeader(name) });
    request.body = std::move(payload);
    request.noProgress = m_options.timings.requestNoProgress;
    request.answerLimit = kLargestAuthAnswer;
    request.proxy = *proxy;
    request.extraCaCertificates = m_options.extraCaCertificates;
    // Shared by the worker, the cancel connection and `m_sendingOnce`, through which
    // `abortRequests` reaches it. It stays valid whichever of them goes first.
    const auto stop = std::make_shared<std::atomic<bool>>(false);
    m_sendingOnce.insert(stop);
    QPointer<ViewerSupabaseAuthClient> self(this);
    // The worker sees the stop before its next step; it writes nothing after it.
    QObject watching;
    // `watching` lives in this coroutine's frame, so the connection ends with it.
    if (cancel) {
        QObject::connect(cancel.get(), &ViewerCloudRequestCancel::cancelled, &watching, [stop] { stop->store(true); });
    }

    QCoro::Task<ViewerDirectUploadOutcome> sending = sendViewerDirectRequest(std::move(request), stop);
    const ViewerDirectUploadOutcome outcome = co_await sending;

    if (!self || m_released)
        throw StateError(authClientClosedText());
    m_sendingOnce.remove(stop);
    // Cancelling sets `stop` too, so it is asked about first. A stop without a cancellation means
    // that the client was closed.
    if (isCancelled(cancel))
        throw ViewerCloudRequestCancelledException();
    if (stop->load())
        throw StateError(authClientClosedText());
    if (outcome.stalled)
        throw stalledAnswer();
    if (outcome.answerTooLarge)
        throw tooLargeAnswer();
    if (outcome.error != QNetworkReply::NoError)
        throw noAnswer(outcome.error, address);
    co_return ViewerCloudHttpAnswer { outcome.status, outcome.headers, outcome.body, address };
}

// Uses no member after the wait, so it needs no check of the client; `refreshWithRetries` makes
// that check.
QCoro::Task<ViewerAuthSession> ViewerSupabaseAuthClient::requestRefresh(QString refreshToken)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
    ordered_json body;
    body["refresh_token"] = refreshToken.toStdString();
    Request request { QByteArray("POST"), QStringLiteral("/token"), query, std::move(body), {}, std::nullopt,
        { refreshToken } };
    const ordered_json answer = co_await send(std::move(request));
    co_return sessionOf(answer);
}

// Tries until the service answers, refuses or the window is used up, doubling the pause each time.
// With a first pause of 200 ms, a window of 1000 ms and attempts that fail at once, it tries at 0,
// 200 and 600 ms; the next pause of 800 ms would reach 1400 ms, so it gives up as undecided.
QCoro::Task<ViewerSupabaseAuthClient::RefreshResult> ViewerSupabaseAuthClient::refreshWithRetries(
    QString refreshToken, quint64 generation)
{
    QPointer<ViewerSupabaseAuthClient> self(this);
    const ViewerCloudTimings timings = m_options.timings;
    const auto started = std::chrono::steady_clock::now();
    milliseconds delay = timings.refreshFirstRetry;
    while (true) {
        // Kept outside the handler, since C++ does not allow co_await inside a catch block and the
        // pause below needs it.
        std::exception_ptr failure;
        try {
            ViewerAuthSession session = co_await requestRefresh(refreshToken);
            // Even a good answer is dropped when a sign-in, sign-out or restore came in between,
            // so that it cannot replace the newer session.
            if (!self || !isCurrent(generation))
                co_return RefreshResult { RefreshOutcome::overtaken, std::nullopt };
            co_return RefreshResult { RefreshOutcome::refreshed, std::move(session) };
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self || !isCurrent(generation))
            co_return RefreshResult { RefreshOutcome::overtaken, std::nullopt };
        // A refusal is final; asking again with the same token would not change it.
        if (requiresViewerSignIn(failure)) {
            qCInfo(lcViewerAuth) << "The auth service refused the session refresh:" << messageOf(failure);
            co_return RefreshResult { RefreshOutcome::refused, std::nullopt };
        }
        const auto elapsed = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
        if (elapsed + delay >= timings.refreshRetryWindow) {
            qCInfo(lcViewerAuth) << "The session refresh failed for now:" << messageOf(failure);
            co_return RefreshResult { RefreshOutcome::undecided, std::nullopt };
        }
        co_await QCoro::sleepFor(delay);
        if (!self || !isCurrent(generation))
            co_return RefreshResult { RefreshOutcome::overtaken, std::nullopt };
        delay *= 2;
    }
}

void ViewerSupabaseAuthClient::takeSession(std::optional<ViewerAuthSession> session, ViewerAuthEventKind kind)
{
    // Marks a refresh still under way as overtaken.
    ++m_generation;
    m_session = std::move(session);
    // Set before `scheduleRefresh`, which reads it. `subscribe` uses it too, to replay the right
    // kind of event.
    m_replayAsRefresh = m_session && kind == ViewerAuthEventKind::tokenRefreshed;
    scheduleRefresh();
    // Last, when session, generation and timer already agree, because a listener may call back
    // into the client.
    Q_EMIT authStateChanged(ViewerAuthEvent { kind, m_session });
}

void ViewerSupabaseAuthClient::scheduleRefresh()
{
    m_refreshTimer.stop();
    if (!m_session || m_released)
        return;
    // The timer's handler refreshes without checking the end again, so a session that lasts a week
    // is refreshed after a day.
    constexpr qint64 kLongest = qint64(24) * 3600 * 1000;
    // With an hour left and a margin of 90 s, the timer is set to 3510 s. A negative result is
    // clamped to 0 and fires on the next pass of the event loop.
    qint64 due = expiresAtMs(*m_session) - m_options.timings.refreshMargin.count() - nowMs();
    // A session that comes fresh from a refresh yet lies inside the margin waits for the next tick.
    if (due <= 0 && m_replayAsRefresh)
        due = m_options.timings.refreshTick.count();
    m_refreshTimer.start(milliseconds(std::clamp<qint64>(due, 0, kLongest)));
}

void ViewerSupabaseAuthClient::onRefreshTimer()
{
    if (m_released || !m_session)
        return;
    // Keeps two refreshes from overlapping. The flag can still be set for an overtaken refresh
    // that is waiting for its answer or its pause, so this looks again shortly.
    if (m_refreshing) {
        // A refresh of an earlier session is still settling.
        m_refreshTimer.start(m_options.timings.refreshFirstRetry);
        return;
    }
    // The coroutine starts on the call and runs on after its task object is dropped.
    QCoro::Task<> running = refreshAutomatically();
    Q_UNUSED(running);
}

QCoro::Task<> ViewerSupabaseAuthClient::refreshAutomatically()
{
    QPointer<ViewerSupabaseAuthClient> self(this);
    const quint64 generation = m_generation;
    m_refreshing = true;
    // Needs a session, which `onRefreshTimer` has checked. The token is passed by value, so it
    // stays valid when the session changes meanwhile.
    const RefreshResult result = co_await refreshWithRetries(m_session->refreshToken(), generation);
    if (!self)
        co_return;
    // Cleared before the generation is checked; an overtaken refresh would otherwise leave the
    // flag set and block each later one.
    m_refreshing = false;
    if (!isCurrent(generation))
        co_return;
    switch (result.outcome) {
    case RefreshOutcome::refreshed:
        takeSession(result.session, ViewerAuthEventKind::tokenRefreshed);
        break;
    case RefreshOutcome::refused:
        takeSession(std::nullopt, ViewerAuthEventKind::signedOut);
        break;
    case RefreshOutcome::undecided:
        // The session stays as it is and no event is sent, as the service may only be out of
        // reach.
        m_refreshTimer.start(m_options.timings.refreshTick);
        break;
    case RefreshOutcome::overtaken:
        break;
    }
}

QCoro::Task<> ViewerSupabaseAuthClient::restoreSession(QString sessionJson)
{
    if (m_released)
        co_return;
    QPointer<ViewerSupabaseAuthClient> self(this);
    // Raised before anything is read, so older work is void, and a sign-in during the refresh
    // below overtakes this restore.
    const quint64 generation = ++m_generation;
    m_refreshTimer.stop();
    std::optional<ViewerAuthSession> stored = ViewerAuthSession::fromStoredJson(sessionJson);
    if (!stored) {
        takeSession(std::nullopt, ViewerAuthEventKind::initialSession);
        co_return;
    }
    // With a margin of 90 s, a session with 90 s left is taken without any request, one with 89 s
    // left is refreshed first.
    if (expiresAtMs(*stored) - nowMs() >= m_options.timings.refreshMargin.count()) {
        takeSession(std::move(stored), ViewerAuthEventKind::initialSession);
        co_return;
    }
    m_refreshing = true;
    const RefreshResult result = co_await refreshWithRetries(stored->refreshToken(), generation);
    if (!self)
        co_return;
    m_refreshing = false;
    if (!isCurrent(generation))
        co_return;
    switch (result.outcome) {
    case RefreshOutcome::refreshed:
        takeSession(result.session, ViewerAuthEventKind::tokenRefreshed);
        break;
    case RefreshOutcome::refused:
        // Reported as the initial state rather than as a sign-out, because the stored session was
        // never announced as signed in.
        takeSession(std::nullopt, ViewerAuthEventKind::initialSession);
        break;
    case RefreshOutcome::undecided:
        // Kept as it was; the next attempt comes with the timer.
        takeSession(std::move(stored), ViewerAuthEventKind::initialSession);
        // Replaces the timer that `takeSession` has just set. This session lies inside the margin,
        // so that one would fire at once and repeat the attempt that has just failed.
        m_refreshTimer.start(m_options.timings.refreshTick);
        break;
    case RefreshOutcome::overtaken:
        break;
    }
}

QCoro::Task<ViewerAuthSession> ViewerSupabaseAuthClient::signInWithPassword(
    QString email, QString password, std::shared_ptr<ViewerCloudRequestCancel> cancel)
{
    requireOpen();
    QPointer<ViewerSupabaseAuthClient> self(this);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("password"));
    ordered_json body;
    body["email"] = email.toStdString();
    body["password"] = password.toStdString();
    body["gotrue_meta_security"] = ordered_json::object();
    Request request { QByteArray("POST"), QStringLiteral("/token"), query, std::move(body), {}, std::nullopt,
        { password }, cancel };
    // Nothing has changed in the client up to here, so a failed sign-in leaves an earlier session
    // in place.
    const ordered_json answer = co_await send(std::move(request));
    if (!self || m_released)
        throw StateError(authClientClosedText());
    if (isCancelled(cancel))
        throw ViewerCloudRequestCancelledException();
    ViewerAuthSession session = sessionOf(answer);
    // A copy goes to the client, so the caller's session does not depend on what listeners do
    // during the event.
    takeSession(session, ViewerAuthEventKind::signedIn);
    co_return session;
}

QCoro::Task<std::optional<ViewerAuthSession>> ViewerSupabaseAuthClient::signUp(
    QString email, QString password, std::shared_ptr<ViewerCloudRequestCancel> cancel)
{
    requireOpen();
    QPointer<ViewerSupabaseAuthClient> self(this);
    const QString verifier = newVerifier();
    // Stored before the request goes out; when storing fails, no sign-up is sent.
    co_await m_pkceStorage.setItem(QStringLiteral("code-verifier"), verifier);
    if (!self || m_released)
        throw StateError(authClientClosedText());
    if (isCancelled(cancel))
        throw ViewerCloudRequestCancelledException();
    QUrlQuery query;
    if (!m_options.emailRedirect.isEmpty())
        query.addQueryItem(QStringLiteral("redirect_to"), m_options.emailRedirect.toString(QUrl::FullyEncoded));
    ordered_json body;
    body["email"] = email.toStdString();
    body["password"] = password.toStdString();
    body["data"] = ordered_json::object();
    body["gotrue_meta_security"] = ordered_json::object();
    // Only the hash is sent. The verifier stays in the storage, and is listed as a secret in case
    // an error text contains it.
    body["code_challenge"] = challengeOf(verifier).toStdString();
    body["code_challenge_method"] = "s256";
    Request request { QByteArray("POST"), QStringLiteral("/signup"), query, std::move(body), {}, std::nullopt,
        { password, verifier }, cancel };
    const ordered_json answer = co_await send(std::move(request));
    if (!self || m_released)
        throw StateError(authClientClosedText());
    if (isCancelled(cancel))
        throw ViewerCloudRequestCancelledException();
    // An answer with a token that is not acceptable does not count as a bare user: it goes on to
    // `sessionOf`, which throws.
    if (!answer.is_object() || !answer.contains("access_token"))
        co_return std::nullopt; // the bare user: the address must be confirmed first
    ViewerAuthSession session = sessionOf(answer);
    takeSession(session, ViewerAuthEventKind::signedIn);
    co_return session;
}

QCoro::Task<> ViewerSupabaseAuthClient::signOut()
{
    requireOpen();
    QPointer<ViewerSupabaseAuthClient> self(this);
    // Copied first, since the next line drops the session whose tokens the logout request needs.
    const std::optional<ViewerAuthSession> ending = m_session;
    // Done before any wait, so the user is signed out here even when the steps below fail, and a
    // running refresh cannot bring the session back.
    takeSession(std::nullopt, ViewerAuthEventKind::signedOut);
    // Holds the first failure while the remaining steps still run; it is thrown at the very end.
    std::exception_ptr failure;
    try {
        co_await m_pkceStorage.removeItem(QStringLiteral("code-verifier"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || m_released)
        co_return;
    if (ending) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("scope"), QStringLiteral("local"));
        Request request { QByteArray("POST"), QStringLiteral("/logout"), query, std::nullopt, ending->accessToken(),
            std::nullopt, { ending->accessToken(), ending->refreshToken() } };
        try {
            co_await send(std::move(request));
        } catch (const AuthException &refused) {
            // The session is already gone at the service.
            const bool gone = refused.status() == 401 || refused.status() == 403 || refused.status() == 404;
            // These statuses mean that the goal is reached, so they are not reported as a failure.
            if (!gone && !failure)
                failure = std::current_exception();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<ViewerAuthUser> ViewerSupabaseAuthClient::getUser(QString accessToken, milliseconds timeout)
{
    requireOpen();
    // Without this check `send` would get an empty bearer, which stands for the anonymous key.
    if (accessToken.isEmpty())
        throw AuthException::sessionMissing();
    // Asks about the token given, not about the held session, and changes no state. This is the
    // one request with a deadline.
    Request request { QByteArray("GET"), QStringLiteral("/user"), {}, std::nullopt, accessToken, timeout,
        { accessToken } };
    const ordered_json answer = co_await send(std::move(request));
    std::optional<ViewerAuthUser> user = ViewerAuthUser::fromJson(answer);
    if (!user)
        throw unusableAnswer();
    co_return *std::move(user);
}

QMetaObject::Connection ViewerSupabaseAuthClient::subscribe(
    QObject *context, std::function<void(const ViewerAuthEvent &)> listener)
{
    const ViewerAuthEvent current {
        m_replayAsRefresh ? ViewerAuthEventKind::tokenRefreshed : ViewerAuthEventKind::initialSession, m_session
    };
    // Connected before the first call, so that a change made while the listener handles the
    // current state is not missed. That call happens before this method returns, so the caller
    // does not have the connection yet.
    QMetaObject::Connection connection = connect(this, &ViewerSupabaseAuthClient::authStateChanged, context, listener);
    listener(current);
    return connection;
}

QCoro::Task<> ViewerSupabaseAuthClient::dispose()
{
    if (m_released)
        co_return;
    // Set before the requests are aborted, so that the coroutines resumed by it fail as closed.
    // The session is not cleared and no sign-out is announced.
    m_released = true;
    m_refreshTimer.stop();
    abortRequests();
    Q_EMIT released();
}
