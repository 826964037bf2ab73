#pragma once

// The cloud service's connection to the back end: it owns the auth client, keeps the stored
// session in step with it, and runs the server check of the session that decides whether the
// account may write. UI thread; no locks. Three counters order the asynchronous work: the
// verification generation lets only the newest check change the state, the session generation
// lets long operations notice that the session changed under them, and the download generation
// ends object downloads when the account changes (a routine token refresh of the same user does not).

#include "cloud/secure_auth_async_storage.h"
#include "cloud/viewer_admin.h"
#include "cloud/viewer_cloud_account.h"
#include "cloud/viewer_cloud_package_download.h"
#include "cloud/viewer_cloud_timings.h"
#include "cloud/viewer_guarded_call.h"
#include "cloud/viewer_session_storage.h"
#include "cloud/viewer_supabase_auth_client.h"
#include "cloud/viewer_supabase_rest_client.h"

#include <QHash>
#include <QNetworkAccessManager>
#include <QPromise>
#include <QObject>
#include <QSslConfiguration>
#include <QTimer>
#include <qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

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
    // Moves on with every auth event, sign-out, release and lost verification, except a token
    // refresh of the same verified (or provisionally trusted) user.
    quint64 downloadGeneration() const noexcept { return m_downloadGeneration; }
    // The client's current access token, empty without a session.
    QString accessToken() const;

    // Announces the account when its signature changed since the last announcement.
    void emitAccount();

    // Asks the auth service for the current user (through confirmedUser; with `mayReuse`, a
    // confirmation just made for the guarded calls serves). Throws ViewerAccountRequiredException
    // without a token, when a newer check overtook this one or when the answer did not confirm the
    // same user and token; rethrows the request's failure.
    QCoro::Task<ViewerAuthUser> refreshViewerAccess(bool retryTransientFailure = true, bool mayReuse = false);
    // Starts a check unless one of these is running or the last success is still fresh; never throws.
    QCoro::Task<> refreshViewerAccessBestEffort();
    // The check before a write: always asks, then requires the verified account of the same session.
    QCoro::Task<ViewerAuthUser> requireVerifiedWriteAccess();
    void clearVerifiedViewerAccess(ViewerSessionVerification verification = ViewerSessionVerification::unverified);

    void requireAuthWindowOpen() const;
    const ViewerAuthUser &requireUser() const;

    // The shared connection of object downloads, made on first use.
    QNetworkAccessManager &downloadConnection();

    QCoro::Task<bool> signIn(QString email, QString password, std::shared_ptr<ViewerCloudRequestCancel> cancel = {});
    QCoro::Task<bool> signUp(QString email, QString password, std::shared_ptr<ViewerCloudRequestCancel> cancel = {});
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

    // --- Tables, procedures, uploads, edge functions and administrator calls
    // (supabase_viewer_cloud_transport_rest.cpp).
public:
    using Row = nlohmann::ordered_json;

    // The client of tables, procedures, storage uploads and edge functions, made on first use.
    ViewerSupabaseRestClient &rest();

    // Reads of the signed-in user's rows. Revisions come in pages of 500, archive flags and heads
    // in pages of 1000 (the most a hosted back end answers at once).
    QCoro::Task<std::vector<Row>> listBackupRows();
    QCoro::Task<std::vector<Row>> listArchiveRows();
    QCoro::Task<std::vector<Row>> listHeadRows();
    // A catalog whose procedure the back end lacks gives no rows and is marked unavailable until
    // a later call finds it again. `cancel` aborts the read (ViewerCloudRequestCancelledException)
    // and leaves the mark as it was.
    QCoro::Task<std::vector<Row>> listPreviewRows(std::shared_ptr<ViewerCloudRequestCancel> cancel = {});
    QCoro::Task<std::vector<Row>> listProjectCardImageRows(std::shared_ptr<ViewerCloudRequestCancel> cancel = {});
    bool isPreviewCatalogAvailable() const noexcept { return m_previewCatalogAvailable; }
    bool isProjectCardImageCatalogAvailable() const noexcept { return m_projectCardImageCatalogAvailable; }

    // Writes; each begins with the server check. The parameters keep their keys' order.
    QCoro::Task<Row> publishRevision(Row parameters);
    QCoro::Task<Row> publishPreview(Row parameters);
    QCoro::Task<> upsertArchiveRow(QString itemId, QString projectId, QString itemType);
    QCoro::Task<> deleteArchiveRow(QString itemId, QString projectId, QString itemType);
    QCoro::Task<Row> setProjectCardImage(Row parameters);
    QCoro::Task<Row> clearProjectCardImage(Row parameters);
    // ViewerCloudCaptureMoveNotDispatchedException when the check fails (nothing was sent),
    // ViewerCloudCaptureMoveUncertainException when the outcome cannot be read.
    QCoro::Task<Row> commitCaptureMove(Row parameters);
    QCoro::Task<> uploadObject(QString contentType, QString filePath, QString storagePath);
    // Whether uploadObjectRange() can be used (uploads do not go through a proxy).
    bool uploadsRanges() { return rest().sendsUploadsDirectly(); }
    // Uploads `length` bytes of the file from `offset` as uploadObject() does.
    QCoro::Task<> uploadObjectRange(
        QString contentType, QString filePath, qint64 offset, qint64 length, QString storagePath);
    // False when an object already has that path (nothing is overwritten).
    QCoro::Task<bool> createImmutableObject(QString contentType, QString filePath, QString storagePath);
    // Throws the format error unless `path` lies below `userId` with no "." or ".." segment, no "//"
    // and no backslash.
    static void requireOwnedStoragePath(const QString &path, const QString &userId);

    // Administrator calls (ViewerAdminException for every failure).
    QCoro::Task<bool> isViewerAdmin();
    template <typename Item>
    QCoro::Task<ViewerAdminUserPage<Item>> listViewerUsers(
        int offset, QString query, std::function<Item(const Row &)> itemReader)
    {
        const QString trimmed = checkedAdminQuery(offset, query);
        std::optional<ViewerAdminUserPage<Item>> page;
        std::function<void(const Row &)> read
            = [&page, itemReader](const Row &reply) { page = ViewerAdminUserPage<Item>::fromJson(reply, itemReader); };
        co_await adminRpc(
            QStringLiteral("list_zorvel_viewer_users"), adminListParameters(offset, trimmed), std::move(read));
        co_return *std::move(page);
    }

    // For teams and administration: a procedure call with the current session's token (which
    // `headers` may replace) and a time-out, and an edge-function call.
    QCoro::Task<Row> callProcedure(QString procedure, Row parameters, ViewerSupabaseRestClient::Headers headers,
        std::chrono::milliseconds timeout);
    QCoro::Task<Row> invokeFunction(
        QString name, Row body, ViewerSupabaseRestClient::Headers headers, std::chrono::milliseconds timeout);

    // The guard of authenticated calls (supabase_viewer_cloud_transport_guard.cpp): takes the
    // current user, token and session generation (signInRequired without them), confirms the token
    // with the auth server under sessionCheckTimeout (signInRequired when it names another user),
    // runs `call` with the confirmed token, and requires the same user, token and generation after
    // every wait (accountChanged). Other failures go through `mapping` after that check, so that a
    // failure after a change of account is always accountChanged.
    QCoro::Task<Row> guardedCall(std::function<QCoro::Task<Row>(QString token)> call, ViewerGuardedCallMapping mapping);
    // The header "Authorization" with the given token.
    static ViewerSupabaseRestClient::Headers bearerHeaders(const QString &token);
    const ViewerCloudTimings &timings() const noexcept { return m_timings; }

private:
    // The confirmation of `token` by the auth server: calls that start while one for the same token
    // and session generation is under way share its answer (one session check for the calls of one
    // refresh). With `mayReuse` (the routine access check), one confirmed less than
    // sessionCheckShared ago serves too: the guarded calls of the same refresh that ran just before.
    QCoro::Task<ViewerAuthUser> confirmedUser(QString token, std::chrono::milliseconds timeout, bool mayReuse = false);
    QCoro::Task<std::vector<Row>> readPages(QString table, QString orderColumn, int pageSize);
    QCoro::Task<std::vector<Row>> readCatalog(QString procedure, bool SupabaseViewerCloudTransport::*available,
        QString invalidText, std::shared_ptr<ViewerCloudRequestCancel> cancel);
    QCoro::Task<Row> callWriteProcedure(QString procedure, Row parameters);
    QCoro::Task<Row> writeObjectReply(QString procedure, Row parameters, QString invalidText);
    QCoro::Task<> setArchived(QString itemId, QString projectId, QString itemType, bool archived);
    QCoro::Task<bool> putObject(QString contentType, QString filePath, QString storagePath, bool immutable);
    QCoro::Task<> adminRpc(QString procedure, Row parameters, std::function<void(const Row &)> read);
    static QString checkedAdminQuery(int offset, const QString &query);
    static Row adminListParameters(int offset, const QString &query);

    std::unique_ptr<ViewerSupabaseRestClient> m_rest;
    bool m_previewCatalogAvailable = true;
    bool m_projectCardImageCatalogAvailable = true;
    // Session checks under way, by session generation and token; kept in memory only.
    QHash<QString, std::shared_ptr<QPromise<ViewerAuthUser>>> m_userChecks;
    // The last confirmed user, its key and when it was confirmed.
    struct Confirmation
    {
        QString key;
        ViewerAuthUser user;
        Clock::time_point at;
    };
    std::optional<Confirmation> m_lastConfirmation;
    // --- End of tables, procedures, uploads, edge functions and administrator calls.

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
    // Closes the download connection and fails the running downloads' session test.
    void endDownloads();
    void onProvisionalTimeout();
    void scheduleRetry(QString userId, QString token, quint64 generation);
    QCoro::Task<> runRetry(QString userId, QString token, quint64 generation);
    bool sessionStill(const QString &userId, const QString &token) const;

    // --- Object downloads ---
    QUrl storageEndpoint() const;
    QSslConfiguration downloadTls() const;
    void requireDownloadSession(const QString &userId, quint64 generation) const;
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
    quint64 m_downloadGeneration = 0;
    std::optional<QString> m_lastKnownAccessToken;
    std::unique_ptr<QNetworkAccessManager> m_downloadConnection;
};
