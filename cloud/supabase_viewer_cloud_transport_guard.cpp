/*
 * Runs a call for the signed-in user only after the server has confirmed the token, and withholds
 * its answer if the session changed meanwhile. guardedCall() notes user, token and generation,
 * lets confirmedUser() ask the server, runs the call with the same token and turns failures into
 * the caller's own exceptions through the mapping. confirmedUser() lets callers with the same
 * generation and token share one running check through m_userChecks, and can reuse the last good
 * answer for a short time.
 */
#include "cloud/supabase_viewer_cloud_transport.h"

#include <QFuture>
#include <QPointer>
#include <qcorofuture.h>

using Row = SupabaseViewerCloudTransport::Row;

ViewerSupabaseRestClient::Headers SupabaseViewerCloudTransport::bearerHeaders(const QString &token)
{
    ViewerSupabaseRestClient::Headers headers;
    headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + token.toUtf8()));
    return headers;
}

QCoro::Task<Row> SupabaseViewerCloudTransport::guardedCall(
    std::function<QCoro::Task<Row>(QString token)> call, ViewerGuardedCallMapping mapping)
{
    const std::optional<ViewerAuthSession> &session = m_client->currentSession();
    // raise() must throw: the lines below read the session without testing it again.
    if (m_released || m_signingOut || !session || session->user().id.isEmpty() || session->accessToken().isEmpty())
        mapping.raise(ViewerGuardStop::signInRequired);
    const QString userId = session->user().id;
    const QString token = session->accessToken();
    const quint64 generation = m_sessionGeneration;
    const std::chrono::milliseconds checkTimeout = m_timings.sessionCheckTimeout;
    QPointer<SupabaseViewerCloudTransport> self(this);
    const std::shared_ptr<ViewerSupabaseAuthClient> client = m_client;
    // Reads members only while the transport is alive.
    const auto requireCurrent = [&] {
        if (!self || self->m_released || self->m_signingOut || self->m_sessionGeneration != generation
            || self->accessToken() != token)
            mapping.raise(ViewerGuardStop::accountChanged);
        const std::optional<ViewerAuthSession> &current = client->currentSession();
        if (!current || current->user().id != userId)
            mapping.raise(ViewerGuardStop::accountChanged);
    };
    bool dispatched = false;
    std::exception_ptr failure;
    try {
        QCoro::Task<ViewerAuthUser> confirming = confirmedUser(token, checkTimeout);
        const ViewerAuthUser user = co_await confirming;
        requireCurrent();
        if (user.id != userId)
            mapping.raise(ViewerGuardStop::signInRequired);
        // Tells map() whether the call was started. A failure of the confirmation leaves it false.
        dispatched = true;
        Row reply = co_await call(token);
        requireCurrent();
        co_return std::move(reply);
    } catch (...) {
        failure = std::current_exception();
    }
    if (mapping.passes(failure))
        std::rethrow_exception(failure);
    // A changed session comes before the failure itself: an error that arrives after a sign-out is
    // reported as accountChanged, not by its own kind.
    requireCurrent();
    mapping.map(failure, dispatched);
    // The table always throws; this keeps a faulty table from reporting success.
    mapping.raise(ViewerGuardStop::accountChanged);
    co_return Row();
}

QCoro::Task<ViewerAuthUser> SupabaseViewerCloudTransport::confirmedUser(
    QString token, std::chrono::milliseconds timeout, bool mayReuse)
{
    // The generation is part of the key, so a check begun before a session change is not shared
    // with callers after it, even for an equal token.
    const QString key = QString::number(m_sessionGeneration) + QLatin1Char(':') + token;
    if (mayReuse && m_lastConfirmation && m_lastConfirmation->key == key
        && Clock::now() - m_lastConfirmation->at < m_timings.sessionCheckShared)
        co_return m_lastConfirmation->user;
    if (const auto running = m_userChecks.constFind(key); running != m_userChecks.constEnd()) {
        QFuture<ViewerAuthUser> answer = (*running)->future();
        co_return co_await answer;
    }
    const auto promise = std::make_shared<QPromise<ViewerAuthUser>>();
    promise->start();
    m_userChecks.insert(key, promise);
    QPointer<SupabaseViewerCloudTransport> self(this);
    const std::shared_ptr<ViewerSupabaseAuthClient> client = m_client;
    std::optional<ViewerAuthUser> user;
    std::exception_ptr failure;
    try {
        QCoro::Task<ViewerAuthUser> asking = client->getUser(token, timeout);
        user = co_await asking;
    } catch (...) {
        failure = std::current_exception();
    }
    // Removes only its own entry, as another check may have taken the key during the wait.
    if (self && self->m_userChecks.value(key) == promise)
        self->m_userChecks.remove(key);
    if (self && !failure)
        self->m_lastConfirmation = Confirmation { key, *user, Clock::now() };
    // Callers waiting on the shared check get the same user or the same exception. This does not
    // depend on self, so they are answered even when the transport is gone.
    if (failure)
        promise->setException(failure);
    else
        promise->addResult(*user);
    promise->finish();
    if (failure)
        std::rethrow_exception(failure);
    co_return *std::move(user);
}
