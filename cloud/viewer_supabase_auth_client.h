#pragma once

// The client of the back end's auth service: password sign-in, sign-up with a PKCE challenge and
// an e-mail confirmation link, session restore from a serialised session, automatic refresh, the
// current user, and local sign-out. It never stores the session itself: every event carries the
// session's JSON and the owner keeps it. Only the PKCE verifier goes to storage, through
// SecureAuthAsyncStorage. Lives on the UI thread.

#include "cloud/secure_auth_async_storage.h"
#include "cloud/viewer_auth_session.h"
#include "cloud/viewer_cloud_endpoint_policy.h"
#include "cloud/viewer_cloud_errors.h"
#include "cloud/viewer_cloud_request_cancel.h"
#include "cloud/viewer_cloud_timings.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>
#include <QSet>
#include <QSslCertificate>
#include <QTimer>
#include <QUrl>
#include <qcorotask.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkReply;

struct ViewerSupabaseAuthOptions
{
    QUrl projectUrl; // the auth service lies under "/auth/v1"
    QString anonKey;
    QUrl emailRedirect; // where a sign-up confirmation link ends; empty: the back end's own site
    ViewerCloudTimings timings;
    // What the project's addresses may be (downloads check theirs against it).
    ViewerCloudEndpointPolicy endpointPolicy = ViewerCloudEndpointPolicy::forThisBuild();
    // Certificate authorities trusted beside the system's (a test's own CA).
    QList<QSslCertificate> extraCaCertificates;
};

class ViewerSupabaseAuthClient : public QObject
{
    Q_OBJECT

public:
    // `pkceStorage` must outlive the client.
    ViewerSupabaseAuthClient(
        ViewerSupabaseAuthOptions options, SecureAuthAsyncStorage &pkceStorage, QObject *parent = nullptr);
    ~ViewerSupabaseAuthClient() override;

    // The page a confirmation link ends on: "/account-confirmed" on the maker's site (a build
    // setting); a loopback build uses the project's own address.
    static QUrl accountConfirmedUrl(const QUrl &projectUrl);

    const ViewerSupabaseAuthOptions &options() const noexcept { return m_options; }
    const std::optional<ViewerAuthSession> &currentSession() const noexcept { return m_session; }

    // Takes a serialised session as the initial one. Under the refresh margin it refreshes first;
    // a refresh the service refuses leaves the client signed out, one that cannot be decided keeps
    // the session. A value that is no valid session leaves it signed out. Never throws for the
    // session's sake. Announces the outcome as one event.
    QCoro::Task<> restoreSession(QString sessionJson);

    // Gives the new session (also announced as signedIn). A cancel through `cancel` stops the
    // request where it is (nothing more of it is sent; an answer that comes later is dropped) and
    // the call fails with ViewerCloudRequestCancelledException; no session is taken.
    QCoro::Task<ViewerAuthSession> signInWithPassword(
        QString email, QString password, std::shared_ptr<ViewerCloudRequestCancel> cancel = {});
    // Keeps a new PKCE verifier first, then asks for the account. Gives the session when the
    // service signed the user in at once, none when the e-mail address must be confirmed first.
    // `cancel` as for signInWithPassword.
    QCoro::Task<std::optional<ViewerAuthSession>> signUp(
        QString email, QString password, std::shared_ptr<ViewerCloudRequestCancel> cancel = {});
    // Forgets the session and announces signedOut at once, removes the PKCE verifier, then ends the
    // session at the service (this session only). An answer of 401, 403 or 404 counts as done;
    // other failures are thrown after the local sign-out.
    QCoro::Task<> signOut();
    // The user that `accessToken` belongs to; a ViewerTimeoutException after `timeout`.
    QCoro::Task<ViewerAuthUser> getUser(QString accessToken, std::chrono::milliseconds timeout);

    // Connects `listener` to authStateChanged and gives it at once the current state as one event:
    // initialSession, or tokenRefreshed when the session was refreshed since it was taken.
    QMetaObject::Connection subscribe(QObject *context, std::function<void(const ViewerAuthEvent &)> listener);

    // Stops the timers and every request; later calls fail. Only the first call does anything.
    QCoro::Task<> dispose();

Q_SIGNALS:
    // The first dispose has stopped everything.
    void released();
    // initialSession, signedIn, tokenRefreshed and signedOut, in the order they happen.
    void authStateChanged(const ViewerAuthEvent &event);

private:
    struct Request;
    enum class RefreshOutcome { refreshed, refused, undecided, overtaken };
    struct RefreshResult
    {
        RefreshOutcome outcome = RefreshOutcome::undecided;
        std::optional<ViewerAuthSession> session;
    };

    QCoro::Task<nlohmann::ordered_json> send(Request request);
    // A read on the shared manager.
    QCoro::Task<ViewerCloudHttpAnswer> sendShared(QNetworkRequest outgoing, QByteArray method, QByteArray payload,
        std::optional<std::chrono::milliseconds> deadline, std::shared_ptr<ViewerCloudRequestCancel> cancel);
    // A request that changes something, written once on a connection of its own by a worker.
    QCoro::Task<ViewerCloudHttpAnswer> sendOnce(QNetworkRequest outgoing, QByteArray method, QByteArray payload,
        std::shared_ptr<ViewerCloudRequestCancel> cancel);
    QCoro::Task<ViewerAuthSession> requestRefresh(QString refreshToken);
    // One refresh with its retries, for the session of `generation`.
    QCoro::Task<RefreshResult> refreshWithRetries(QString refreshToken, quint64 generation);
    QCoro::Task<> refreshAutomatically();
    void onRefreshTimer();

    void requireOpen() const;
    bool isCurrent(quint64 generation) const { return !m_released && generation == m_generation; }
    void takeSession(std::optional<ViewerAuthSession> session, ViewerAuthEventKind kind);
    void scheduleRefresh();
    void abortRequests();

    ViewerSupabaseAuthOptions m_options;
    QUrl m_authUrl;
    SecureAuthAsyncStorage &m_pkceStorage;
    QNetworkAccessManager m_network;
    QSet<QNetworkReply *> m_inFlight;
    // The stop flags of the requests on connections of their own, set when the client stops.
    QSet<std::shared_ptr<std::atomic<bool>>> m_sendingOnce;
    QTimer m_refreshTimer;
    std::optional<ViewerAuthSession> m_session;
    quint64 m_generation = 0; // changes with every session change
    bool m_refreshing = false;
    bool m_replayAsRefresh = false;
    bool m_released = false;
};
