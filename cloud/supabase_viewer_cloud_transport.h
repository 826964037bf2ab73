#pragma once

// The cloud service's connection to the back end: it owns the auth client, keeps the stored
// session in step with it, and runs the server check of the session that decides whether the
// account may write. UI thread; no locks. Two counters order the asynchronous work: the
// verification generation lets only the newest check change the state, the session generation
// lets long operations notice that the session changed under them.

#include "cloud/secure_auth_async_storage.h"
#include "cloud/viewer_cloud_account.h"
#include "cloud/viewer_cloud_package_download.h"
#include "cloud/viewer_cloud_timings.h"
#include "cloud/viewer_session_storage.h"
#include "cloud/viewer_supabase_auth_client.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QSslConfiguration>
#include <QTimer>
#include <qcorotask.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

class SupabaseViewerCloudTransport : public QObject
{
    Q_OBJECT

public:
    using Clock = std::chrono::steady_clock;

    ~SupabaseViewerCloudTransport() override;

    // Restores the stored session (a failure leaves it signed out), subscribes to the client's
    // events and starts a best-effort check. The transport owns the client, the PKCE adapter the
    // client writes through, and the storage, which it releases with itself.
    static QCoro::Task<std::unique_ptr<SupabaseViewerCloudTransport>> initialize(
        std::shared_ptr<ViewerSupabaseAuthClient> client, std::shared_ptr<SecureAuthAsyncStorage> pkceStorage,
        QString sessionKey, std::shared_ptr<ViewerSessionStorage> storage, ViewerCloudTimings timings = {});

    ViewerSupabaseAuthClient &client() const { return *m_client; }
    ViewerSessionStorageMode sessionStorageMode() const { return m_storage->mode(); }

    std::optional<ViewerCloudAccount> account() const;
    bool isReleased() const noexcept { return m_released; }
    bool isSigningOut() const noexcept { return m_signingOut; }
    quint64 sessionGeneration() const noexcept { return m_sessionGeneration; }
    quint64 verificationGeneration() const noexcept { return m_verificationGeneration; }
    // The client's current access token, empty without a session.
    QString accessToken() const;

    // Announces the account when its signature changed since the last announcement.
    void emitAccount();

    // Asks the auth service for the current user. Throws ViewerAccountRequiredException without a
    // token, when a newer check overtook this one or when the answer did not confirm the same user
    // and token; rethrows the request's failure.
    QCoro::Task<ViewerAuthUser> refreshViewerAccess(bool retryTransientFailure = true);
    // Starts a check unless one of these is running or the last success is still fresh; never throws.
    QCoro::Task<> refreshViewerAccessBestEffort();
    // The check before a write: always asks, then requires the verified account of the same session.
    QCoro::Task<ViewerAuthUser> requireVerifiedWriteAccess();
    void clearVerifiedViewerAccess(ViewerSessionVerification verification = ViewerSessionVerification::unverified);

    void requireAuthWindowOpen() const;
    const ViewerAuthUser &requireUser() const;

    // The shared connection of object downloads, made on first use.
    QNetworkAccessManager &downloadConnection();

    QCoro::Task<bool> signIn(QString email, QString password);
    QCoro::Task<bool> signUp(QString email, QString password);
    QCoro::Task<> signOut();
    // Runs once; later calls wait for the same release and share its outcome.
    QCoro::Task<> dispose();

    // --- Object downloads (supabase_viewer_cloud_transport_downloads.cpp) ---
    // One object of the bucket into `sink`, with the session's access token; `limit` lies in
    // 1..1073741824. ViewerTeamException(signInRequired) without a token or during sign-out,
    // ViewerTeamException(accountChanged) when the session changes while it runs.
    QCoro::Task<ViewerCloudDownloadResult> downloadPackageObject(QString path, qint64 limit, QIODevice &sink);
    // The same into memory, for objects of at most kViewerCloudBytesDownloadLimit bytes.
    QCoro::Task<QByteArray> downloadPackageObject(QString path, qint64 limit);
    // One small object through a signed address valid 60 s; `limit` lies in 1..524288.
    QCoro::Task<QByteArray> downloadBounded(QString path, qint64 limit);
    // --- end of object downloads ---

Q_SIGNALS:
    void accountChanged(const std::optional<ViewerCloudAccount> &account);
    void releaseFinished();

private:
    SupabaseViewerCloudTransport(std::shared_ptr<ViewerSupabaseAuthClient> client,
        std::shared_ptr<SecureAuthAsyncStorage> pkceStorage, QString sessionKey,
        std::shared_ptr<ViewerSessionStorage> storage, ViewerCloudTimings timings);

    void onAuthEvent(const ViewerAuthEvent &event);
    QCoro::Task<> persist(ViewerAuthEvent event);
    void closeDownloadConnection();
    void onProvisionalTimeout();
    void scheduleRetry(QString userId, QString token, quint64 generation);
    QCoro::Task<> runRetry(QString userId, QString token, quint64 generation);
    bool sessionStill(const QString &userId, const QString &token) const;

    // --- Object downloads ---
    QUrl storageEndpoint() const;
    QSslConfiguration downloadTls() const;
    void requireDownloadSession(const QString &userId, const QString &token, quint64 generation) const;
    QCoro::Task<QUrl> signedObjectAddress(QNetworkAccessManager &manager, QString path);
    void downloadEnded();
    QTimer m_downloadIdleTimer;
    bool m_downloadIdleTimerReady = false;
    ViewerCloudDownloadGate m_downloadGate { 3 };
    // --- end of object downloads ---

    // In this order, so that the client goes first.
    std::shared_ptr<ViewerSessionStorage> m_storage;
    std::shared_ptr<SecureAuthAsyncStorage> m_pkceStorage;
    std::shared_ptr<ViewerSupabaseAuthClient> m_client;
    QString m_sessionKey;
    ViewerCloudTimings m_timings;
    QMetaObject::Connection m_authSubscription;

    bool m_released = false;
    bool m_signingOut = false;
    bool m_releaseStarted = false;
    bool m_releaseDone = false;
    std::exception_ptr m_releaseFailure;
    bool m_streamClosed = false;

    std::optional<ViewerCloudAccount> m_verifiedAccount;
    std::optional<QString> m_verifiedToken;
    std::optional<QString> m_provisionalToken;
    QTimer m_provisionalTimer;
    QTimer *m_retryTimer = nullptr;
    ViewerSessionVerification m_verification = ViewerSessionVerification::unverified;
    std::optional<QString> m_lastEmittedSignature;
    std::optional<Clock::time_point> m_lastVerificationTime;
    quint64 m_runningCheck = 0; // the number of the running best-effort check, 0 for none
    quint64 m_checkCounter = 0;
    quint64 m_verificationGeneration = 0;
    quint64 m_sessionGeneration = 0;
    std::optional<QString> m_lastKnownAccessToken;
    std::unique_ptr<QNetworkAccessManager> m_downloadConnection;
};
