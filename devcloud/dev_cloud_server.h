#pragma once

// A loopback stand-in for the cloud back end (auth, tables and procedures, object storage), for
// tests, benchmarks and the development run. It listens on 127.0.0.1 only, keeps its model in
// memory and its objects in files of its own temporary folder, and answers with the back end's
// wire shapes. Faults can be queued per route; every request is logged.

#include "devcloud/dev_cloud_http_connection.h"
#include "devcloud/dev_cloud_types.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSslConfiguration>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

struct DevCloudTeamModel;
struct DevCloudAdminModel;
class QTcpServer;
class QTcpSocket;
class QIODevice;
class QSslCertificate;
class QSslKey;

class DevCloudServer : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *kBucket = "zorvel-project-backups";
    static constexpr int kMaxRows = 1000;

    explicit DevCloudServer(QObject *parent = nullptr);
    ~DevCloudServer() override;

    // Listens on 127.0.0.1 at `port` (0: any free port); false when that fails.
    bool start(quint16 port = 0);
    // The same over TLS with this certificate and key; the base address is then https.
    bool startTls(const QSslCertificate &certificate, const QSslKey &key, quint16 port = 0);
    // Stops listening and closes every connection, as a back end that went away.
    void stop();
    QUrl baseUrl() const;
    QString anonKey() const { return m_anonKey; }
    DevCloudClock &clock() { return m_clock; }

    // Sign-up answers with a session (true) or with the bare user and a confirmation link (false).
    void setAutoconfirm(bool autoconfirm) { m_autoconfirm = autoconfirm; }
    // Where a confirmation link without redirect_to lands.
    void setSiteUrl(const QString &url) { m_siteUrl = url; }

    // Seeding. Rows are stored as given, unchecked.
    // The user's id is `id` when given, else a new UUID.
    QString addUser(const QString &email, const QString &password, bool confirmed = true, const QString &id = {});
    QString userIdOf(const QString &email) const;
    // A session for the user as a password grant would give it, as JSON.
    nlohmann::ordered_json signIn(const QString &userId);
    QString accessTokenFor(const QString &userId, qint64 lifetimeSeconds = 3600);
    void addRows(const QString &table, const nlohmann::ordered_json &rows);
    std::vector<nlohmann::ordered_json> rows(const QString &table) const;
    void setCatalog(const QString &procedure, const nlohmann::ordered_json &rows);
    void setProcedureMissing(const QString &procedure, bool missing);
    // A procedure that answers every signed-in caller with `reply` as it is (a canned answer).
    void setProcedureReply(const QString &procedure, const nlohmann::ordered_json &reply);
    // Administrators may list the users ("list_zorvel_viewer_users"); others get 42501.
    void setViewerAdmin(const QString &userId, bool admin);
    // An edge function that answers `status` with `body` (JSON) to every call.
    void setFunctionReply(const QString &name, int status, const nlohmann::ordered_json &body);
    void putObject(const QString &path, const QByteArray &bytes, const QByteArray &contentType = "application/octet-stream");
    // Copies the device to its end into a new object, in chunks.
    bool putObjectFrom(const QString &path, QIODevice &source, const QByteArray &contentType = "application/octet-stream");
    bool hasObject(const QString &path) const { return m_objects.contains(path); }
    QByteArray objectBytes(const QString &path) const;
    // Stores a package file as a revision of the user's project (in parts above `chunkSize`) and
    // adds its revision row and moves the project's head to it. Gives the revision row.
    nlohmann::ordered_json seedRevision(const QString &userId, const QString &projectId, const QString &projectName,
        const QString &packageFile, qint64 chunkSize = 41943040);

    // Teams (dev_cloud_teams.cpp). The team procedures ("viewer_team_…") and the function
    // "zorvel-team-invitation-email" run over this model unless a canned reply was set. Times are
    // microseconds since the epoch; a new id is made when none is given.
    QString addTeam(const QString &ownerId, const QString &name, const QString &id = {});
    void addTeamMember(const QString &teamId, const QString &userId, const QString &role, bool active = true);
    void addTeamProject(const QString &teamId, const QString &ownerId, const QString &projectId);
    void addTeamGrant(const QString &teamId, const QString &userId, const QString &ownerId, const QString &projectId,
        std::optional<qint64> expiresAtMicros = std::nullopt);
    // An invitation to `email` of the given projects (pairs of owner id and project id) in any status,
    // issued by the team's owner.
    QString addTeamInvitation(const QString &teamId, const QString &email,
        const QList<QPair<QString, QString>> &projects, const QString &status = QStringLiteral("pending"),
        std::optional<qint64> expiresAtMicros = std::nullopt, const QString &id = {});
    void addTeamAudit(const QString &teamId, const QString &action, const QString &actorEmail = {},
        const QString &targetEmail = {}, const QString &projectName = {});
    // Makes the team procedures send `value` as the invitation's "invited_by_email", whatever it is
    // (a server that sends a broken field); none: the issuer's address again.
    void setTeamInvitationIssuerField(const QString &invitationId, std::optional<nlohmann::ordered_json> value);
    // Seeds from the "teams" member of a seed file; an error text, or empty.
    QString seedTeams(const nlohmann::ordered_json &teams);

    // Administration (dev_cloud_admin.cpp): the app invitation procedures and their e-mail function,
    // the account review procedure and the account change function run over this model unless a
    // canned reply was set. Administrators are those of setViewerAdmin.
    // A blocked user is refused at sign-in, refresh and get-user ("user_banned").
    void setUserBlocked(const QString &userId, bool blocked);
    bool isUserBlocked(const QString &userId) const;
    // A new account change is answered "pending" this many times before it completes (0 at first).
    void setAccountChangePendingCalls(int calls);
    // The stored app invitations, newest first, as the list procedure answers them.
    nlohmann::ordered_json appInvitations() const;

    // Faults: `route` is "METHOD /path" (no query); a trailing "*" matches any rest of the path.
    void addFault(const QString &route, const DevCloudFault &fault);
    void clearFaults() { m_faults.clear(); }
    // Sends the rest of every answer a `holdAfter` fault holds back at `gate` (empty: at every gate).
    void releaseHeldAnswers(const QByteArray &gate = {}) { Q_EMIT heldAnswersReleased(gate); }

    // The request log, oldest first.
    const QList<DevCloudRequest> &requests() const { return m_log; }
    QList<DevCloudRequest> requestsTo(const QString &pathPrefix) const;
    void clearLog() { m_log.clear(); }

    // The update site: "/updates/viewer/<channel>/latest.json" and "/downloads/<name>" answer with
    // the bytes of the given files.
    void setUpdateManifest(const QString &channel, const QString &file);
    void setUpdateDownload(const QString &name, const QString &file);

    // Whether the connection of this number (DevCloudRequest::connection) is still open.
    bool isConnectionOpen(int number) const
    {
        return std::find(m_connections.cbegin(), m_connections.cend(), number) != m_connections.cend();
    }

    // The most bytes that waited in any socket's write buffer while a body was streamed.
    qint64 peakQueuedBytes() const { return m_peakQueued; }

Q_SIGNALS:
    // A sign-up that needs confirmation: the link that the e-mail would carry.
    void confirmationSent(const QString &email, const QUrl &link);
    // A team invitation e-mail: the address and the invitation link it would carry.
    void teamInvitationSent(const QString &email, const QUrl &link);
    // An app invitation e-mail: the address and the invitation's id.
    void appInvitationSent(const QString &email, const QString &invitationId);
    void heldAnswersReleased(const QByteArray &gate);

private:
    struct User
    {
        QString id;
        QString email;
        QString password;
        bool confirmed = false;
        qint64 createdAt = 0;
        qint64 confirmationSentAt = 0;
        qint64 lastSignInAt = 0; // seconds, 0 for never
        bool banned = false;
        nlohmann::ordered_json metadata = nlohmann::ordered_json::object();
    };
    struct Session
    {
        QString id;
        QString userId;
        bool revoked = false;
        QString refreshToken; // the current one
        QString previousToken; // the one it replaced
        qint64 rotatedAt = 0;
    };
    struct FlowState
    {
        QString userId;
        QString challenge;
        QString method;
        qint64 createdAt = 0;
        QString authCode;
    };
    struct StoredObject
    {
        QString file;
        QByteArray contentType;
        qint64 size = 0;
        QByteArray cacheControl = "no-cache"; // as the upload gave it
    };
    struct Claims
    {
        QString sub;
        QString role;
        QString sessionId;
        QString url;
        qint64 exp = 0;
    };
    enum class TokenCheck { valid, malformed, badSignature, expired };

    // Routing (each service in its own source file).
    DevCloudReply route(const DevCloudRequest &request);
    DevCloudReply routeAuth(const DevCloudRequest &request, const QString &rest);
    DevCloudReply routeRest(const DevCloudRequest &request, const QString &rest);
    DevCloudReply routeStorage(const DevCloudRequest &request, const QString &rest);
    std::optional<DevCloudReply> gatewayCheck(const DevCloudRequest &request) const;
    DevCloudReply routeUpdates(const DevCloudRequest &request);

    // Auth.
    DevCloudReply authError(const DevCloudRequest &request, int status, const char *code, const QString &message) const;
    DevCloudReply passwordGrant(const DevCloudRequest &request, const nlohmann::ordered_json &body);
    DevCloudReply refreshGrant(const DevCloudRequest &request, const nlohmann::ordered_json &body);
    DevCloudReply pkceGrant(const DevCloudRequest &request, const nlohmann::ordered_json &body);
    DevCloudReply signUp(const DevCloudRequest &request, const nlohmann::ordered_json &body);
    DevCloudReply verify(const DevCloudRequest &request);
    DevCloudReply currentUser(const DevCloudRequest &request);
    DevCloudReply logout(const DevCloudRequest &request);
    nlohmann::ordered_json userJson(const User &user) const;
    nlohmann::ordered_json sessionJson(const User &user, Session &session, bool rotate = true);
    QString newRefreshToken(Session &session);

    // Tables and procedures.
    DevCloudReply tableRead(const DevCloudRequest &request, const QString &table);
    DevCloudReply procedureCall(const DevCloudRequest &request, const QString &procedure);
    DevCloudReply adminProcedure(const DevCloudRequest &request, const QString &procedure);
    // Preview publishing and project card images (dev_cloud_previews.cpp).
    DevCloudReply pictureProcedure(
        const DevCloudRequest &request, const QString &procedure, const nlohmann::ordered_json &arguments);
    DevCloudReply publishPreview(const QString &userId, const nlohmann::ordered_json &arguments);
    DevCloudReply setCardImage(const QString &userId, const nlohmann::ordered_json &arguments);
    DevCloudReply clearCardImage(const QString &userId, const nlohmann::ordered_json &arguments);
    // The revision publish and the archive flags (dev_cloud_publish.cpp); none for other procedures.
    std::optional<DevCloudReply> writeProcedure(const DevCloudRequest &request, const QString &procedure,
        const nlohmann::ordered_json &arguments, const QString &userId);
    // The atomic capture move (dev_cloud_capture_move.cpp): both heads compared and moved in one
    // step; a repeated request id gets the first commit's reply.
    DevCloudReply captureMove(const nlohmann::ordered_json &arguments, const QString &userId);
    // Whether the revision's objects are stored below "<user>/<project>/<sha256>" with its length
    // and SHA-256 (one object, or parts with their manifest).
    bool revisionObjectsPresent(const QString &userId, const QString &projectId, const QString &storagePath,
        qint64 byteLength, const QString &sha256) const;
    DevCloudReply routeFunction(const DevCloudRequest &request, const QString &name);
    // Teams (dev_cloud_teams.cpp).
    DevCloudReply teamProcedure(const DevCloudRequest &request, const QString &procedure);
    DevCloudReply teamInvitationEmail(const DevCloudRequest &request);
    // The preview facts of a shared project (dev_cloud_team_objects.cpp): the resolved project
    // `shared`, the owner's preview of its revision (none beside archived photos) and card image
    // (none of an archived capture), and the preview's capture count.
    nlohmann::ordered_json teamPreviewReply(const nlohmann::ordered_json &shared) const;
    // Whether `path` lies in a project that an active grant of an active membership shares with
    // the user.
    bool sharesObjectWith(const QString &path, const QString &userId) const;
    DevCloudTeamModel &teamModel();
    // Administration (dev_cloud_admin.cpp).
    DevCloudReply administrationProcedure(const DevCloudRequest &request, const QString &procedure);
    DevCloudReply appInvitationEmail(const DevCloudRequest &request);
    DevCloudReply accountAdminFunction(const DevCloudRequest &request);
    // The review fields of one account as the caller sees it.
    nlohmann::ordered_json accountReviewJson(const User &user, const QString &callerId) const;
    DevCloudAdminModel &adminModel();
    // A completed deletion, in one step: the user, its sessions and administrator flag, its rows
    // (projects, revisions, previews, archive flags), its stored objects, the teams it owns, its
    // memberships and grants, and its projects wherever a team shared them.
    void removeAccount(const QString &userId);
    qint64 nowMicros() const { return m_clock.nowMs() * 1000; }
    DevCloudReply restError(int status, const char *code, const QString &message, const nlohmann::ordered_json &details = nullptr,
        const nlohmann::ordered_json &hint = nullptr) const;
    // The role and user of a REST or storage request, or the REST error its bearer earns.
    std::optional<DevCloudReply> restCaller(const DevCloudRequest &request, Claims &claims) const;
    // A procedure call of a signed-in user: its body as an object (an empty body is {}) and the
    // caller's claims, or the REST error that a body that is no object, a refused bearer or a caller
    // that is not a signed-in user earns.
    std::optional<DevCloudReply> signedInProcedureCall(const DevCloudRequest &request, const QString &procedure,
        nlohmann::ordered_json &arguments, Claims &claims) const;
    // A 200 answer with the JSON text of `reply`.
    static DevCloudReply jsonOk(const nlohmann::ordered_json &reply);
    // The schema cache's answer to a call of a modelled procedure whose argument names are not its
    // declared parameters (dev_cloud_signatures.cpp); none when they are, for a procedure with a
    // canned reply, and for other procedures.
    std::optional<DevCloudReply> signatureCheck(const QString &procedure, const nlohmann::ordered_json &arguments) const;
    // 404 PGRST202 for a call of `procedure` with these arguments; the hint names the declared ones.
    DevCloudReply functionNotFound(const QString &procedure, const nlohmann::ordered_json &arguments,
        const std::optional<QStringList> &declared = std::nullopt) const;

    // Storage.
    DevCloudReply storageError(int wireStatus, const char *statusCode, const char *code, const char *error,
        const QString &message) const;
    DevCloudReply upload(const DevCloudRequest &request, const QString &bucket, const QString &path, bool put);
    DevCloudReply download(const DevCloudRequest &request, const QString &bucket, const QString &path);
    DevCloudReply sign(const DevCloudRequest &request, const QString &bucket, const QString &path);
    DevCloudReply signedDownload(const DevCloudRequest &request, const QString &bucket, const QString &path);
    DevCloudReply objectReply(const QString &key) const;

    // Tokens.
    QString signToken(const nlohmann::ordered_json &claims) const;
    TokenCheck checkToken(const QString &token, Claims &claims) const;
    static QString bearerOf(const DevCloudRequest &request, bool &wellFormed);

    // Connections.
    void accept(QTcpSocket *socket);
    // Where the body of a request goes: a new object file for object uploads, else memory.
    QString bodyFileFor(const DevCloudRequest &head);
    void handleRequest(DevCloudRequest incoming, QTcpSocket *socket);
    void answerRefused(DevCloudRequest head, DevCloudHttpConnection::Refusal refusal, QTcpSocket *socket);

    // Writing.
    void write(QPointer<QTcpSocket> socket, DevCloudReply reply, std::optional<DevCloudFault> fault);
    std::optional<DevCloudFault> takeFault(const DevCloudRequest &request);
    int connectionNumber(QTcpSocket *socket);
    QString newObjectFile();

    QTemporaryDir m_folder;
    DevCloudClock m_clock;
    QByteArray m_secret;
    QString m_anonKey;
    QString m_siteUrl;
    bool m_autoconfirm = false;
    qint64 m_fileCounter = 0;
    qint64 m_peakQueued = 0;
    bool m_tls = false;
    QSslConfiguration m_tlsConfiguration;
    QTcpServer *m_listener = nullptr; // a child; its sockets are its children
    int m_connectionCounter = 0;
    QHash<QTcpSocket *, int> m_connections; // open connection -> its number

    std::map<QString, User> m_users; // by id
    std::map<QString, Session> m_sessions; // by id
    QHash<QString, QString> m_refreshTokens; // token -> session id (every token ever given)
    QHash<QString, QString> m_confirmationTokens; // token -> user id
    QHash<QString, FlowState> m_flowByToken; // confirmation token -> flow state
    QHash<QString, FlowState> m_flowByCode; // auth code -> flow state
    std::map<QString, std::vector<nlohmann::ordered_json>> m_tables;
    std::map<QString, nlohmann::ordered_json> m_catalogs;
    QSet<QString> m_missingProcedures;
    QSet<QString> m_viewerAdmins; // user ids
    std::map<QString, std::pair<int, nlohmann::ordered_json>> m_functions; // name -> status and body
    std::map<QString, StoredObject> m_objects; // "bucket/path" -> object
    std::map<QString, nlohmann::ordered_json> m_captureMoves; // "<user>/<request id>" -> the first reply
    QList<QPair<QString, DevCloudFault>> m_faults;
    std::shared_ptr<DevCloudTeamModel> m_teams; // made on first use
    std::shared_ptr<DevCloudAdminModel> m_admin; // made on first use
    QList<DevCloudRequest> m_log;
    QHash<QString, QString> m_updateManifests; // channel -> file
    QHash<QString, QString> m_updateDownloads; // name -> file
};
