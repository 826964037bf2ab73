/*
 * Runs an HTTP or HTTPS server on the loopback address that answers from state held in memory,
 * keeps object bodies as files in one folder, and can be told to misbehave on chosen routes. The
 * listener's sockets go to accept(), which wraps each in a DevCloudHttpConnection. Finished
 * requests reach handleRequest(), which logs them, looks for a queued fault and routes them, and
 * write() then sends the head and leaves the body to a BodyPump. Users, sessions, tables and
 * objects can also be seeded by direct calls. Sockets belong to the listener and pumps to their
 * socket, so deleting the listener ends both.
 */
#include "devcloud/dev_cloud_server.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimeZone>
#include <QTimer>
#include <QUuid>

#include <sys/socket.h>

#include <algorithm>

using nlohmann::ordered_json;

namespace {

// The URL alphabet replaces + and / with - and _, and the = padding is dropped, as JWT parts
// require. A single byte 0xFF becomes _w instead of /w==.
QByteArray base64Url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 416:
        return "Range Not Satisfiable";
    case 422:
        return "Unprocessable Entity";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    // Codes not listed, such as the 413 used by answerRefused(), go out with this placeholder.
    // HTTP clients act on the number, not on the phrase.
    default:
        return "Status";
    }
}

// Feeds a body to a socket as its write buffer drains, so a large object never sits in memory.
class BodyPump : public QObject
{
public:
    // The socket is the parent, so a pump dies with its connection, even halfway through a body.
    // peak is a borrowed pointer that is written on each chunk and must outlive the pump.
    BodyPump(QTcpSocket *socket, std::unique_ptr<QIODevice> body, qint64 limit, qint64 extra, bool closeAtEnd,
        qint64 *peak)
        : QObject(socket)
        , m_socket(socket)
        , m_body(std::move(body))
        , m_limit(limit)
        , m_extra(extra)
        , m_closeAtEnd(closeAtEnd)
        , m_peak(peak)
    {
        // Each drained write calls pump() again, which makes this signal the engine for bodies
        // larger than the high-water mark. The first call has to come from write().
        connect(socket, &QTcpSocket::bytesWritten, this, &BodyPump::pump);
    }

    // Stops at the limit without ending the answer until the server releases it.
    void holdUntil(const DevCloudServer *server, const QByteArray &gate)
    {
        // Must be set before the first pump(). Otherwise reaching the limit would run finish(),
        // and the pump would be gone before the release arrives.
        m_holding = true;
        connect(server, &DevCloudServer::heldAnswersReleased, this, [this, gate](const QByteArray &released) {
            // An empty released gate frees every held answer, while a named one frees only the
            // pumps waiting on that name. Once released, a pump ignores further signals.
            if (!m_holding || (!released.isEmpty() && released != gate))
                return;
            m_holding = false;
            // Lifting the limit lets the rest of the body through, and also makes finish() treat
            // the answer as complete and not as stalled.
            m_limit = -1;
            pump();
        });
    }

    // Queues chunks until 256 KiB are waiting in the socket, then returns and relies on
    // bytesWritten to be called again. Since the check comes before each write of at most 64 KiB,
    // a body adds no further chunk once the mark is reached, and the queue stays below 320 KiB
    // while the pump is the one filling it.
    void pump()
    {
        static constexpr qint64 kChunk = 64 * 1024;
        static constexpr qint64 kHighWater = 256 * 1024;
        while (!m_done && m_socket->bytesToWrite() < kHighWater) {
            qint64 want = kChunk;
            // Cuts the last chunk to end exactly at the limit. With a limit of 100000, the first
            // chunk is 65536 bytes and the second 34464, after which want is 0 and the empty chunk
            // ends the loop.
            if (m_limit >= 0)
                want = std::min(want, m_limit - m_sent);
            QByteArray chunk;
            if (want > 0 && !m_body->atEnd())
                chunk = m_body->read(want);
            // Filler starts only when the real body has nothing more to give, so the genuine bytes
            // come first and the surplus follows them.
            if (chunk.isEmpty() && m_extra > 0 && (m_limit < 0 || m_sent < m_limit)) {
                chunk = QByteArray(int(std::min(m_extra, kChunk)), 'x');
                m_extra -= chunk.size();
            }
            if (chunk.isEmpty()) {
                // A held pump stays alive and connected here, waiting for its release. Without a
                // hold, an empty chunk means the body has ended or the limit is reached.
                if (!m_holding)
                    finish();
                return;
            }
            m_sent += chunk.size();
            m_socket->write(chunk);
            *m_peak = std::max(*m_peak, m_socket->bytesToWrite());
        }
    }

private:
    // Ends the pump in one of three ways: close the socket, tell the connection that the reply is
    // over, or, with a limit still in force, do neither. In the last case the socket stays open
    // with the answer cut short, which is what a stall looks like to the client.
    void finish()
    {
        m_done = true;
        disconnect(m_socket, &QTcpSocket::bytesWritten, this, &BodyPump::pump);
        const bool stalled = m_limit >= 0;
        if (m_closeAtEnd && !stalled)
            m_socket->disconnectFromHost();
        else if (!stalled)
            if (DevCloudHttpConnection *connection = DevCloudHttpConnection::of(m_socket))
                connection->replyFinished();
        // Deferred because finish() runs inside pump(), which may itself have been called from the
        // socket's signal.
        deleteLater();
    }

    QTcpSocket *m_socket;
    std::unique_ptr<QIODevice> m_body;
    qint64 m_limit; // -1: the whole body
    // Filler bytes still to be sent after the body; counts down to 0.
    qint64 m_extra;
    bool m_closeAtEnd;
    // Points to the server's record of the largest write queue seen, shared by the pumps of its
    // connections.
    qint64 *m_peak;
    qint64 m_sent = 0;
    bool m_done = false;
    bool m_holding = false;
};

} // namespace

// The secret has to exist before signToken() makes the anonymous key. As it is drawn afresh for
// each server object, tokens from one instance fail the signature check of another.
DevCloudServer::DevCloudServer(QObject *parent)
    : QObject(parent)
{
    m_secret = QByteArray::number(QRandomGenerator::system()->generate64(), 16)
        + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    m_anonKey = signToken({ { "iss", "devcloud" }, { "role", "anon" }, { "iat", 1700000000 }, { "exp", 4102444800 } });
    // Indexing alone creates the table with no rows.
    m_tables[QStringLiteral("zorvel_project_backups")];
    m_tables[QStringLiteral("zorvel_cloud_archive_items")];
    m_tables[QStringLiteral("zorvel_project_heads")];
    m_catalogs[QStringLiteral("list_zorvel_project_previews")] = ordered_json::array();
    m_catalogs[QStringLiteral("list_zorvel_project_card_images")] = ordered_json::array();
}

DevCloudServer::~DevCloudServer()
{
    // The connections go first, while the model they report to is still whole.
    stop();
}

// Returns false if the folder is unusable, a listener already exists or the port can't be bound.
// Port 0 lets the system choose a free one, which baseUrl() then reports.
bool DevCloudServer::start(quint16 port)
{
    if (!m_folder.isValid() || m_listener)
        return false;
    if (m_tls) {
        auto *secure = new QSslServer(this);
        secure->setSslConfiguration(m_tlsConfiguration);
        m_listener = secure;
    } else {
        m_listener = new QTcpServer(this);
    }
    // This signal comes once a socket is queued, which for QSslServer is after the TLS handshake;
    // newConnection could come before that. The loop empties the queue, as several sockets may be
    // waiting.
    connect(m_listener, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket *socket = m_listener->nextPendingConnection())
            accept(socket);
    });
    if (m_listener->listen(QHostAddress::LocalHost, port))
        return true;
    // A failed listener is removed so that a later start() isn't turned away by the check for an
    // existing one.
    delete m_listener;
    m_listener = nullptr;
    return false;
}

void DevCloudServer::stop()
{
    // The connections are the listener's children and go with it.
    delete m_listener;
    m_listener = nullptr;
}

// The settings must be in place before start(), which copies them into the new QSslServer. stop()
// leaves m_tls set, so a plain start() after it comes up with TLS and the same certificate.
// Clients are not asked for a certificate of their own.
bool DevCloudServer::startTls(const QSslCertificate &certificate, const QSslKey &key, quint16 port)
{
    m_tlsConfiguration = QSslConfiguration::defaultConfiguration();
    m_tlsConfiguration.setLocalCertificate(certificate);
    m_tlsConfiguration.setPrivateKey(key);
    m_tlsConfiguration.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_tls = true;
    return start(port);
}

QUrl DevCloudServer::baseUrl() const
{
    QUrl url;
    url.setScheme(m_tls ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    // Without a listener the URL has no port, so ask for it only after a successful start().
    if (m_listener && m_listener->isListening())
        url.setPort(m_listener->serverPort());
    return url;
}

// The address is stored in lower case, which userIdOf() relies on when it compares. Passing an id
// that is already in use replaces that user.
QString DevCloudServer::addUser(const QString &email, const QString &password, bool confirmed, const QString &id)
{
    User user;
    user.id = id.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces) : id;
    user.email = email.toLower();
    user.password = password;
    user.confirmed = confirmed;
    user.createdAt = m_clock.nowSeconds();
    m_users[user.id] = user;
    return user.id;
}

QString DevCloudServer::userIdOf(const QString &email) const
{
    for (const auto &[id, user] : m_users) {
        if (user.email == email.toLower())
            return id;
    }
    return {};
}

// The user must exist, since at() throws std::out_of_range for an unknown id. Each call opens a
// new session and leaves earlier ones in place.
ordered_json DevCloudServer::signIn(const QString &userId)
{
    Session session;
    session.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    session.userId = userId;
    // Refers to the entry in the map, so sessionJson() is handed the stored session and not the
    // local copy.
    auto &stored = m_sessions[session.id] = session;
    m_users.at(userId).lastSignInAt = m_clock.nowSeconds();
    return sessionJson(m_users.at(userId), stored);
}

// Opens a real session through signIn(), then signs a token of its own with the wanted lifetime. A
// lifetime of 0 or less gives a token that is already expired, because checkToken() rejects exp <=
// now.
QString DevCloudServer::accessTokenFor(const QString &userId, qint64 lifetimeSeconds)
{
    const ordered_json session = signIn(userId);
    const qint64 now = m_clock.nowSeconds();
    const User &user = m_users.at(userId);
    return signToken({ { "sub", userId.toStdString() }, { "email", user.email.toStdString() },
        { "role", "authenticated" }, { "aud", "authenticated" },
        { "session_id", m_refreshTokens.value(QString::fromStdString(session["refresh_token"].get<std::string>())).toStdString() },
        { "iat", now }, { "exp", now + lifetimeSeconds } });
}

// An array is spread into one row per element, while any other value is added as a single row. An
// unknown table is created on the way.
void DevCloudServer::addRows(const QString &table, const ordered_json &rows)
{
    auto &stored = m_tables[table];
    if (rows.is_array()) {
        for (const auto &row : rows)
            stored.push_back(row);
    } else {
        stored.push_back(rows);
    }
}

std::vector<ordered_json> DevCloudServer::rows(const QString &table) const
{
    const auto found = m_tables.find(table);
    return found == m_tables.end() ? std::vector<ordered_json>() : found->second;
}

void DevCloudServer::setCatalog(const QString &procedure, const ordered_json &rows)
{
    m_catalogs[procedure] = rows;
}

void DevCloudServer::setProcedureMissing(const QString &procedure, bool missing)
{
    if (missing)
        m_missingProcedures.insert(procedure);
    else
        m_missingProcedures.remove(procedure);
}

// Raises the counter on each call, so a name isn't handed out twice by the same server. Only the
// name is made here; the file appears when a caller opens it.
QString DevCloudServer::newObjectFile()
{
    return m_folder.filePath(QStringLiteral("object-%1.bin").arg(++m_fileCounter));
}

void DevCloudServer::putObject(const QString &path, const QByteArray &bytes, const QByteArray &contentType)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    putObjectFrom(path, buffer, contentType);
}

// Copies from the source's current position, so callers must rewind first if they have read from
// it. Replacing an object uses a new file, and an answer still streaming the old one goes on
// reading its own bytes.
bool DevCloudServer::putObjectFrom(const QString &path, QIODevice &source, const QByteArray &contentType)
{
    const QString file = newObjectFile();
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    qint64 size = 0;
    while (!source.atEnd()) {
        // Works in pieces of 1 MiB so that a large package needn't fit in memory.
        const QByteArray chunk = source.read(1 << 20);
        if (chunk.isEmpty() || out.write(chunk) != chunk.size())
            break;
        size += chunk.size();
    }
    out.close();
    m_objects[QString::fromLatin1(kBucket) + u'/' + path] = StoredObject { file, contentType, size };
    return true;
}

// A path with no object and an object with no bytes both give an empty result.
QByteArray DevCloudServer::objectBytes(const QString &path) const
{
    const auto found = m_objects.find(QString::fromLatin1(kBucket) + u'/' + path);
    if (found == m_objects.end())
        return {};
    QFile file(found->second.file);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Stores a package file as if a client had backed it up: the object or its parts, a backup row and
// the project's head. Returns the backup row, or JSON null if the file can't be opened. chunkSize
// must be positive, because the part loop advances by it.
ordered_json DevCloudServer::seedRevision(const QString &userId, const QString &projectId, const QString &projectName,
    const QString &packageFile, qint64 chunkSize)
{
    QFile file(packageFile);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    QCryptographicHash whole(QCryptographicHash::Sha256);
    whole.addData(&file);
    const QString sha = QString::fromLatin1(whole.result().toHex());
    const qint64 length = file.size();
    const QString stem = userId + u'/' + projectId + u'/' + sha;
    QString storagePath;
    if (length <= chunkSize) {
        // Hashing has left the file at its end, so without this the stored object would be empty.
        file.seek(0);
        storagePath = stem + QStringLiteral(".zorvel");
        putObjectFrom(storagePath, file, "application/vnd.merovan.zorvel.project+zip");
    } else {
        ordered_json parts = ordered_json::array();
        // The last part takes what remains: 10 bytes with a chunkSize of 4 give part-0000 and
        // part-0001 with 4 bytes each and part-0002 with 2.
        for (qint64 index = 0, offset = 0; offset < length; ++index, offset += chunkSize) {
            file.seek(offset);
            const QByteArray part = file.read(std::min(chunkSize, length - offset));
            const QString partPath = stem + QStringLiteral("/part-%1.bin").arg(index, 4, 10, QLatin1Char('0'));
            putObject(partPath, part);
            parts.push_back({ { "path", partPath.toStdString() }, { "byteLength", part.size() },
                { "sha256", QCryptographicHash::hash(part, QCryptographicHash::Sha256).toHex().toStdString() } });
        }
        // Carries the length and hash of the whole package beside those of each part, so a reader
        // can check the pieces and the joined result.
        const ordered_json manifest = { { "format", "zorvel-cloud-multipart-v1" }, { "chunkSize", chunkSize },
            { "byteLength", length }, { "sha256", sha.toStdString() }, { "parts", parts } };
        storagePath = stem + QStringLiteral("/manifest.json");
        putObject(storagePath, QByteArray::fromStdString(manifest.dump()),
            "application/vnd.merovan.zorvel-cloud-manifest+json");
    }
    const QString now = QDateTime::fromMSecsSinceEpoch(m_clock.nowMs(), Qt::UTC).toString(Qt::ISODateWithMs);
    const QString backupId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const ordered_json row = { { "id", backupId.toStdString() }, { "user_id", userId.toStdString() },
        { "project_id", projectId.toStdString() }, { "project_name", projectName.toStdString() },
        { "storage_path", storagePath.toStdString() }, { "revision_key", sha.toStdString() },
        { "sha256", sha.toStdString() }, { "byte_length", length }, { "project_updated_at", now.toStdString() },
        { "created_at", now.toStdString() } };
    m_tables[QStringLiteral("zorvel_project_backups")].push_back(row);
    auto &heads = m_tables[QStringLiteral("zorvel_project_heads")];
    // A project has one head per user. Its first revision is generation 1, and each later one
    // takes the old number plus one before the old row is removed.
    qint64 generation = 1;
    for (auto it = heads.begin(); it != heads.end(); ++it) {
        if (it->value("user_id", "") == userId.toStdString() && it->value("project_id", "") == projectId.toStdString()) {
            generation = it->value("generation", 0) + 1;
            // Erasing invalidates the iterator, so the loop has to end here.
            heads.erase(it);
            break;
        }
    }
    heads.push_back({ { "user_id", userId.toStdString() }, { "project_id", projectId.toStdString() },
        { "backup_id", backupId.toStdString() }, { "revision_key", sha.toStdString() }, { "generation", generation },
        { "updated_at", now.toStdString() }, { "writer_device_id", "viewer-windows" } });
    return row;
}

void DevCloudServer::addFault(const QString &route, const DevCloudFault &fault)
{
    m_faults.append({ route, fault });
}

// Faults are tried in the order they were added and the first match wins, so one marked always
// hides later ones that match the same route. A pattern ending in * compares only the part before
// it: ab* matches abc, while ab matches nothing but ab.
std::optional<DevCloudFault> DevCloudServer::takeFault(const DevCloudRequest &request)
{
    const QString route = request.route();
    for (qsizetype i = 0; i < m_faults.size(); ++i) {
        const QString &pattern = m_faults[i].first;
        const bool matches = pattern.endsWith(u'*') ? route.startsWith(pattern.chopped(1)) : route == pattern;
        if (!matches)
            continue;
        // Copied before removeAt(), which would leave a reference dangling.
        DevCloudFault fault = m_faults[i].second;
        if (!fault.always)
            m_faults.removeAt(i);
        return fault;
    }
    return std::nullopt;
}

// Searches the log in order of arrival. Uploads refused for their size are in it too, but
// malformed requests are not.
QList<DevCloudRequest> DevCloudServer::requestsTo(const QString &pathPrefix) const
{
    QList<DevCloudRequest> matching;
    for (const auto &request : m_log) {
        if (request.path.startsWith(pathPrefix))
            matching.append(request);
    }
    return matching;
}

// Builds a JWT: encoded header, encoded claims and an HMAC-SHA256 over both, joined by dots. The
// signature covers the encoded text, not the JSON, so checkToken() can verify the received parts
// as they are.
QString DevCloudServer::signToken(const ordered_json &claims) const
{
    const QByteArray header = base64Url(R"({"alg":"HS256","typ":"JWT"})");
    const QByteArray payload = base64Url(QByteArray::fromStdString(claims.dump()));
    const QByteArray signature
        = QMessageAuthenticationCode::hash(header + '.' + payload, m_secret, QCryptographicHash::Sha256);
    return QString::fromLatin1(header + '.' + payload + '.' + base64Url(signature));
}

// Checks form first, then the signature, then the expiry. claims is filled only after the
// signature matches, so it stays untouched for malformed or badSignature, but is filled for an
// expired token.
DevCloudServer::TokenCheck DevCloudServer::checkToken(const QString &token, Claims &claims) const
{
    const QList<QByteArray> parts = token.toLatin1().split('.');
    if (parts.size() != 3)
        return TokenCheck::malformed;
    const auto options = QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors;
    const auto payload = QByteArray::fromBase64Encoding(parts[1], options);
    const auto signature = QByteArray::fromBase64Encoding(parts[2], options);
    if (!payload || !signature)
        return TokenCheck::malformed;
    // Parsing with exceptions turned off yields a discarded value on bad JSON, which fails the
    // object test below.
    const ordered_json json = ordered_json::parse(payload.decoded.toStdString(), nullptr, false);
    if (!json.is_object())
        return TokenCheck::malformed;
    const QByteArray expected
        = QMessageAuthenticationCode::hash(parts[0] + '.' + parts[1], m_secret, QCryptographicHash::Sha256);
    if (expected != signature.decoded)
        return TokenCheck::badSignature;
    const auto text = [&json](const char *key) {
        const auto found = json.find(key);
        return found != json.end() && found->is_string() ? QString::fromStdString(found->get<std::string>()) : QString();
    };
    claims.sub = text("sub");
    claims.role = text("role");
    claims.sessionId = text("session_id");
    claims.url = text("url");
    // A token without exp counts as 0 and so comes out as expired.
    claims.exp = json.value("exp", qint64(0));
    if (claims.exp <= m_clock.nowSeconds())
        return TokenCheck::expired;
    return TokenCheck::valid;
}

// The scheme is matched with its capital B and one space. Trimming turns a bare "Bearer " into
// "Bearer", which then fails the test, so a well-formed header has some token text.
QString DevCloudServer::bearerOf(const DevCloudRequest &request, bool &wellFormed)
{
    const QByteArray value = request.header("Authorization").trimmed();
    wellFormed = value.startsWith("Bearer ") && value.size() > 7;
    return wellFormed ? QString::fromLatin1(value.mid(7).trimmed()) : QString();
}

// Numbers a socket on its first request and returns the same number for later ones, so the log
// shows which requests shared a connection.
int DevCloudServer::connectionNumber(QTcpSocket *socket)
{
    if (const auto found = m_connections.constFind(socket); found != m_connections.cend())
        return *found;
    const int number = ++m_connectionCounter;
    m_connections.insert(socket, number);
    // The map is keyed by address, and a new socket may get the address of a deleted one.
    // Forgetting the old entry keeps it from inheriting the old number.
    const auto forget = [this, socket] { m_connections.remove(socket); };
    connect(socket, &QTcpSocket::disconnected, this, forget);
    connect(socket, &QObject::destroyed, this, forget);
    return number;
}

void DevCloudServer::accept(QTcpSocket *socket)
{
    // A closed connection is dropped; its reader and any answer being written go with it.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    auto *connection = new DevCloudHttpConnection(
        socket, [this](const DevCloudRequest &head) { return bodyFileFor(head); });
    // The handlers run in the server's context, so they check that the socket still exists before
    // using it.
    QPointer<QTcpSocket> guarded(socket);
    connect(connection, &DevCloudHttpConnection::requestReady, this, [this, guarded](const DevCloudRequest &request) {
        if (guarded)
            handleRequest(request, guarded);
    });
    connect(connection, &DevCloudHttpConnection::requestRefused, this,
        [this, guarded](const DevCloudRequest &head, DevCloudHttpConnection::Refusal refusal) {
            if (guarded)
                answerRefused(head, refusal, guarded);
        });
}

// Chooses where a body goes once the head is known. Uploads to object paths get a file name; other
// requests, including those under sign/, get an empty string, which means no file.
QString DevCloudServer::bodyFileFor(const DevCloudRequest &head)
{
    static const QString objects = QStringLiteral("/storage/v1/object/");
    const bool upload = (head.method == "POST" || head.method == "PUT") && head.path.startsWith(objects)
        && !head.path.startsWith(objects + QStringLiteral("sign/"));
    return upload ? newObjectFile() : QString();
}

void DevCloudServer::answerRefused(
    DevCloudRequest head, DevCloudHttpConnection::Refusal refusal, QTcpSocket *socket)
{
    // A malformed request is answered without being logged or given a connection number.
    if (refusal == DevCloudHttpConnection::Refusal::malformed) {
        write(QPointer<QTcpSocket>(socket), DevCloudReply::json(400, R"({"message":"Bad Request"})"), std::nullopt);
        return;
    }
    head.connection = connectionNumber(socket);
    m_log.append(head);
    DevCloudReply reply;
    // Each group of paths reports an oversized body in its own error format, so a client's parser
    // for that service can read it.
    if (head.path.startsWith(u"/auth/v1/"))
        reply = authError(head, 413, "request_entity_too_large", QStringLiteral("Request body too large"));
    else if (head.path.startsWith(u"/storage/v1/"))
        reply = storageError(400, "413", "EntityTooLarge", "Payload too large",
            QStringLiteral("The object exceeded the maximum allowed size"));
    else
        reply = DevCloudReply::json(413, R"({"message":"Request Entity Too Large"})");
    write(QPointer<QTcpSocket>(socket), reply, std::nullopt);
}

// Takes at most one fault per request. Some faults replace the answer and return early, while the
// others let route() run and pass the fault on to write(), which distorts how the answer is sent.
void DevCloudServer::handleRequest(DevCloudRequest incoming, QTcpSocket *socket)
{
    incoming.connection = connectionNumber(socket);
    m_log.append(incoming);
    // An uploaded body not taken as an object's file is not kept.
    const auto dropUnusedBody = [this, file = incoming.bodyFile] {
        if (file.isEmpty())
            return;
        const bool kept = std::any_of(m_objects.cbegin(), m_objects.cend(),
            [&file](const auto &entry) { return entry.second.file == file; });
        if (!kept)
            QFile::remove(file);
    };

    std::optional<DevCloudFault> fault = takeFault(incoming);
    QPointer<QTcpSocket> guarded(socket);
    if (fault && fault->kind == DevCloudFault::Kind::delay) {
        // Routing happens after the wait, so the request's effects are late too, not just its
        // answer. If the client has left by then, the request isn't carried out at all.
        QTimer::singleShot(fault->delayMs, this, [this, guarded, incoming, dropUnusedBody]() {
            if (guarded)
                write(guarded, route(incoming), std::nullopt);
            dropUnusedBody();
        });
        return;
    }
    if (fault && fault->kind != DevCloudFault::Kind::delay && fault->kind != DevCloudFault::Kind::answerLost)
        dropUnusedBody();
    if (fault && fault->kind == DevCloudFault::Kind::reply) {
        DevCloudReply reply;
        reply.status = fault->status;
        reply.body = fault->body;
        if (!fault->contentType.isEmpty())
            reply.setHeader("Content-Type", fault->contentType);
        write(guarded, reply, std::nullopt);
        return;
    }
    if (fault && fault->kind == DevCloudFault::Kind::redirect) {
        DevCloudReply reply;
        reply.status = 302;
        reply.setHeader("Location", fault->location);
        write(guarded, reply, std::nullopt);
        return;
    }
    if (fault && fault->kind == DevCloudFault::Kind::bodyOfSize) {
        DevCloudReply reply;
        reply.setHeader("Content-Type", "application/octet-stream");
        reply.body = QByteArray(fault->bytes, 'x');
        write(guarded, reply, std::nullopt);
        return;
    }
    // The request takes full effect but the client sees only a closed connection, as when an
    // answer is lost on the way. This shows how a client copes with not knowing whether its write
    // succeeded.
    if (fault && fault->kind == DevCloudFault::Kind::answerLost) {
        route(incoming);
        dropUnusedBody();
        if (guarded)
            guarded->disconnectFromHost();
        return;
    }
    if (fault && fault->kind == DevCloudFault::Kind::reset) {
        const int descriptor = int(socket->socketDescriptor());
        if (descriptor >= 0) {
            // Lingering with a timeout of 0 makes closing send a TCP reset instead of an orderly
            // end, so the client sees a connection error.
            const linger immediate { 1, 0 };
            ::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &immediate, sizeof immediate);
        }
        socket->abort();
        return;
    }
    write(guarded, route(incoming), fault);
    dropUnusedBody();
}

// Sends the head at once and streams the body through a pump. For a body of 100 bytes,
// declaredLength with 500 announces 500 and sends 100, oversize with 50 announces 100 and sends
// 150, and stallAfter with 10 announces 100 and stops after 10.
void DevCloudServer::write(QPointer<QTcpSocket> socket, DevCloudReply reply, std::optional<DevCloudFault> fault)
{
    if (!socket)
        return;
    std::unique_ptr<QIODevice> body;
    qint64 length = 0;
    // A file takes precedence over reply.body and is streamed from disk.
    if (!reply.file.isEmpty()) {
        auto file = std::make_unique<QFile>(reply.file);
        file->open(QIODevice::ReadOnly);
        length = file->size();
        body = std::move(file);
    } else {
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(reply.body);
        buffer->open(QIODevice::ReadOnly);
        length = reply.body.size();
        body = std::move(buffer);
    }
    using Kind = DevCloudFault::Kind;
    const bool noLength = fault && fault->kind == Kind::noContentLength;
    const bool lying = fault && fault->kind == Kind::declaredLength;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    for (const auto &[name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    const DevCloudHttpConnection *connection = DevCloudHttpConnection::of(socket);
    const bool closing = connection && connection->closesAfterReply();
    // With no Content-Length, closing the connection is the only sign that the body has ended, so
    // the header announces it.
    if (noLength || closing)
        head += "Connection: close\r\n";
    if (!noLength)
        head += "Content-Length: " + QByteArray::number(lying ? fault->bytes : length) + "\r\n";
    head += "\r\n";
    socket->write(head);
    const bool holding = fault && fault->kind == Kind::holdAfter;
    // The limit is -1 for other faults, which BodyPump reads as no limit, since 0 is a real limit
    // that sends no body bytes.
    const qint64 limit = fault && (fault->kind == Kind::stallAfter || holding) ? fault->bytes : -1;
    const qint64 extra = fault && fault->kind == Kind::oversize ? fault->bytes : 0;
    // An answer longer than announced leaves the connection unusable, so it is closed after it.
    auto *pump = new BodyPump(socket, std::move(body), limit, extra, noLength || lying || extra > 0, &m_peakQueued);
    if (holding)
        pump->holdUntil(this, fault->gate);
    pump->pump();
}
