// Object downloads of the transport: with the session's token over the shared download
// connection, or through a signed address over a connection of its own.

#include "cloud/supabase_viewer_cloud_transport.h"

#include "cloud/supabase_viewer_cloud_transport_common.h"
#include "cloud/viewer_cloud_errors.h"
#include "cloud/viewer_reply_finished.h"
#include "contract/model_errors.h"
#include "src/errors/viewer_cloud_failures.h"

#include <QBuffer>
#include <QNetworkReply>
#include <QPointer>
#include <qcorosignal.h>

namespace {

using supabase_transport::kBucket;

// 1024 * 1024 * 1024 bytes, so 1 GiB. The highest limit a caller of the package download may ask
// for, itself included.
constexpr qint64 kPackageLimit = 1073741824;
// 512 * 1024 bytes, so 512 KiB. The highest limit downloadBounded() accepts, itself included.
constexpr qint64 kSignedLimit = 524288;
constexpr int kSignedValiditySeconds = 60;
// No answer of the signing request comes near this.
constexpr qint64 kLargestSignAnswer = 64 * 1024;
constexpr const char *kClientInfo = "zorvel-viewer-qt/1";

QString packageUrlText()
{
    return QStringLiteral("Invalid Cloud package download URL.");
}

QString previewUrlText()
{
    return QStringLiteral("Invalid Cloud preview download URL.");
}

// The path's segments, none of them empty, "." or ".."; none when one is.
std::optional<QStringList> safeSegments(const QString &path)
{
    // Empty parts are kept on purpose, so that they can be refused: "u1/a.zip" gives two segments,
    // while "/u1", "u1/", "u1//a.zip" and an empty path each give an empty segment and so no
    // result.
    const QStringList segments = path.split(u'/');
    for (const QString &segment : segments) {
        if (segment.isEmpty() || segment == u"." || segment == u"..")
            return std::nullopt;
    }
    return segments;
}

// Encodes each segment on its own, so the slashes between segments stay separators while other
// reserved characters are escaped: "a b" and "c" give "/a%20b/c".
QByteArray encodedPath(const QStringList &segments)
{
    QByteArray path;
    for (const QString &segment : segments)
        path += '/' + QUrl::toPercentEncoding(segment);
    return path;
}

// The storage endpoint followed by "object", the bucket and the object's segments.
QUrl objectAddress(const QUrl &endpoint, const QString &form, const QStringList &segments)
{
    // An endpoint path of /storage/v1 with the form "sign" and the segments u1, a.png gives
    // /storage/v1/object/sign/zorvel-project-backups/u1/a.png. An empty form leaves its segment
    // out instead of adding an empty one.
    QStringList all;
    for (const QString &segment : endpoint.path().split(u'/', Qt::SkipEmptyParts))
        all.append(segment);
    all.append(QStringLiteral("object"));
    if (!form.isEmpty())
        all.append(form);
    all.append(QString::fromLatin1(kBucket));
    all.append(segments);
    QUrl address = endpoint;
    // The path is percent-encoded already. The default decoded mode of setPath() would encode it a
    // second time and turn %20 into %2520.
    address.setPath(QString::fromLatin1(encodedPath(all)), QUrl::StrictMode);
    return address;
}

} // namespace

QUrl SupabaseViewerCloudTransport::storageEndpoint() const
{
    // The project URL may have a path of its own: "/base/" becomes "/base/storage/v1". Without
    // stripping the slash, the result would have two in a row.
    QUrl endpoint = m_client->options().projectUrl.adjusted(QUrl::StripTrailingSlash);
    endpoint.setPath(endpoint.path() + QStringLiteral("/storage/v1"));
    return endpoint;
}

QSslConfiguration SupabaseViewerCloudTransport::downloadTls() const
{
    // Starts from the default configuration, so the extra certificates add to the usual
    // authorities and do not replace them.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (!m_client->options().extraCaCertificates.isEmpty())
        tls.addCaCertificates(m_client->options().extraCaCertificates);
    return tls;
}

// The current-session test of a running download: the same user, and nothing since it started
// that ends downloads (a token refresh of the same confirmed user does not).
void SupabaseViewerCloudTransport::requireDownloadSession(const QString &userId, quint64 generation) const
{
    if (m_released || m_signingOut || generation != m_downloadGeneration || accessToken().isEmpty())
        throw ViewerTeamException(ViewerTeamFailure::accountChanged);
    const std::optional<ViewerAuthSession> &session = m_client->currentSession();
    // The session is read again at each call, never kept from the start, so a change to another
    // user shows here.
    if (!session || session->user().id != userId)
        throw ViewerTeamException(ViewerTeamFailure::accountChanged);
}

// Gives back the place taken at the gate and starts the idle time again. Call it exactly once for
// each entry into m_downloadGate; a missed call would keep the place taken for good.
void SupabaseViewerCloudTransport::downloadEnded()
{
    m_downloadGate.leave();
    // The timer is connected once, at the first end of a download. Connecting at each end would
    // make a single timeout run the slot several times.
    if (!m_downloadIdleTimerReady) {
        m_downloadIdleTimerReady = true;
        m_downloadIdleTimer.setSingleShot(true);
        connect(&m_downloadIdleTimer, &QTimer::timeout, this, [this] {
            // With two downloads running, the end of the first starts the timer already. If it
            // fires before the second ends, the cache stays; the second's end starts the timer
            // again.
            if (m_downloadConnection && m_downloadGate.running() == 0)
                m_downloadConnection->clearConnectionCache();
        });
    }
    m_downloadIdleTimer.start(m_timings.downloadConnectionIdle);
}

// Checks session, limit and address, waits for a place at the gate, then streams the object into
// the sink. The sink is held by reference across every suspension, so the caller must keep it
// alive until the task has ended.
QCoro::Task<ViewerCloudDownloadResult> SupabaseViewerCloudTransport::downloadPackageObject(
    QString path, qint64 limit, QIODevice &sink)
{
    if (m_released)
        requireUser();
    // A sign-out forgets the session at once: asked for meanwhile, a download needs a new sign-in.
    if (m_signingOut)
        throw ViewerTeamException(ViewerTeamFailure::signInRequired);
    const QString userId = requireUser().id;
    const QString token = accessToken();
    // User and generation are taken before the first suspension. The later checks therefore
    // compare with the account that asked for the download, even after a long wait at the gate.
    const quint64 generation = m_downloadGeneration;
    if (token.isEmpty())
        throw ViewerTeamException(ViewerTeamFailure::signInRequired);
    if (limit < 1 || limit > kPackageLimit)
        throw FormatException(QStringLiteral("Invalid Cloud package download limit."));
    const QUrl endpoint = storageEndpoint();
    const std::optional<QStringList> segments = safeSegments(path);
    // All of this is checked before a request exists, because the request carries the session's
    // token: the project URL must satisfy the endpoint policy, and the endpoint must have a host
    // but no user info, query or fragment.
    if (!m_client->options().endpointPolicy.acceptsProjectUrl(m_client->options().projectUrl)
        || endpoint.host().isEmpty() || !endpoint.userInfo().isEmpty() || endpoint.hasQuery() || endpoint.hasFragment()
        || !segments)
        throw FormatException(packageUrlText());
    const QUrl address = objectAddress(endpoint, QString(), *segments);

    QPointer<SupabaseViewerCloudTransport> self(this);
    // A free place is taken without suspending. After a wait the transport may be gone, and its
    // gate with it, so that path throws without giving a place back.
    if (!m_downloadGate.tryEnter()) {
        co_await m_downloadGate.enter();
        if (!self)
            throw ViewerTeamException(ViewerTeamFailure::accountChanged);
    }
    // The idle time counts from the end of the latest download, so a countdown left by an earlier
    // one ends here.
    m_downloadIdleTimer.stop();
    // The token may have been refreshed while waiting for a place.
    const QString currentToken = accessToken();

    QNetworkRequest request(address);
    request.setSslConfiguration(downloadTls());
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("ZorvelViewer"));
    request.setRawHeader("X-Client-Info", kClientInfo);
    // A hosted gateway may ask for the project key on storage too; it is no secret.
    request.setRawHeader("apikey", m_client->options().anonKey.toUtf8());
    // After a wait the current token may be empty. The one taken at the start then fills the
    // header, while requireDownloadSession() treats an empty token as a changed account.
    request.setRawHeader("Authorization", "Bearer " + (currentToken.isEmpty() ? token : currentToken).toUtf8());

    ViewerCloudDownloadOptions options;
    options.limits = { m_timings.packageDownloadOpen, m_timings.packageDownloadHead, m_timings.packageDownloadGap };
    options.statusText = QStringLiteral("Cloud package download failed (%1).");
    options.exceededText = QStringLiteral("Cloud package exceeds its byte limit.");
    options.errorAddress = address;
    // Holds the guarded pointer, not a bare this, as the transport can be destroyed while the
    // download is suspended. That case is reported like a change of account.
    options.stillCurrent = [self, userId, generation] {
        if (!self)
            throw ViewerTeamException(ViewerTeamFailure::accountChanged);
        self->requireDownloadSession(userId, generation);
    };

    std::optional<ViewerCloudDownloadResult> result;
    std::exception_ptr failure;
    // The failure is stored and thrown again only after downloadEnded(), so the place is given
    // back on success and on failure alike. If the transport is gone, there is no gate left to
    // leave.
    try {
        result = co_await downloadViewerCloudPackageBytes(downloadConnection(), request, limit, sink, options);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        downloadEnded();
    if (failure)
        std::rethrow_exception(failure);
    co_return *std::move(result);
}

// Runs the streaming overload into a buffer that lives in this coroutine's frame, and so outlasts
// the awaited download. Only the upper bound is checked here; a limit below 1 is refused by the
// other overload.
QCoro::Task<QByteArray> SupabaseViewerCloudTransport::downloadPackageObject(QString path, qint64 limit)
{
    if (limit > kViewerCloudBytesDownloadLimit)
        throw ArgumentError(QStringLiteral("A download into memory is limited to 1 MiB."));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    co_await downloadPackageObject(std::move(path), limit, buffer);
    co_return buffer.data();
}

// Asks the storage for a signed address of the object, valid 60 s, and checks it: it must lie
// under the bucket's signed form and keep the storage endpoint's scheme, host and port.
// Though a POST, this is a read of the download it belongs to: it changes nothing on the server, so
// it may be repeated and goes with the download on that download's own manager.
QCoro::Task<QUrl> SupabaseViewerCloudTransport::signedObjectAddress(QNetworkAccessManager &manager, QString path)
{
    const QUrl endpoint = storageEndpoint();
    const std::optional<QStringList> segments = safeSegments(path);
    if (!m_client->options().endpointPolicy.acceptsProjectUrl(m_client->options().projectUrl) || !segments)
        throw FormatException(previewUrlText());
    const QUrl address = objectAddress(endpoint, QStringLiteral("sign"), *segments);
    const QString token = accessToken();
    const QString key = m_client->options().anonKey;

    QNetworkRequest request(address);
    // A redirect is not followed, so the token and the key go to this address only, and the
    // redirect's status is handled like any other answer.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setSslConfiguration(downloadTls());
    request.setTransferTimeout(int(m_timings.requestNoProgress.count()));
    request.setRawHeader("X-Client-Info", kClientInfo);
    request.setRawHeader("apikey", key.toUtf8());
    // With no access token, the project key goes into the bearer header as well.
    request.setRawHeader("Authorization", "Bearer " + (token.isEmpty() ? key : token).toUtf8());
    request.setRawHeader("Content-Type", "application/json;charset=UTF-8");
    const QByteArray body = QByteArrayLiteral("{\"expiresIn\":") + QByteArray::number(kSignedValiditySeconds) + '}';

    QPointer<SupabaseViewerCloudTransport> self(this);
    const QPointer<QNetworkReply> reply = manager.post(request, body);
    // Stops an answer by its announced size or, as the total is -1 when unknown, by the bytes
    // received so far: 65536 bytes pass, 65537 do not. Aborting also finishes the reply, which
    // ends the wait below.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        if (reply && (received > kLargestSignAnswer || total > kLargestSignAnswer))
            abortViewerReplyOnce(reply);
    });
    // A reply that has finished already will not emit the signal again, and awaiting it would then
    // never return.
    if (!reply->isFinished())
        co_await qCoro(reply.data(), &QNetworkReply::finished);
    // The order matters: m_released is a member and may be read only once self is known to be
    // alive. The reply can vanish too, as its manager owns it.
    if (!self || m_released || !reply)
        throw StateError(QStringLiteral("Zorvel Cloud window is closed."));
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No HTTP status means that no answer came, so the network error is reported. An answer with
    // an error status goes on to the reader below.
    if (!status.isValid())
        std::rethrow_exception(viewerCloudNetworkError(reply->error(), address));
    // Status, headers and body are taken before the next suspension, because deleteLater() may
    // free the reply while the JSON is being read.
    ViewerCloudHttpAnswer answer { status.toInt(), reply->rawHeaderPairs(), reply->readAll(), address };
    QCoro::Task<nlohmann::ordered_json> reading
        = readViewerCloudJsonAsync(ViewerCloudServiceKind::storage, std::move(answer));
    const nlohmann::ordered_json json = co_await reading;
    if (!self || m_released)
        throw StateError(QStringLiteral("Zorvel Cloud window is closed."));
    const auto relative = json.is_object() ? json.find("signedURL") : json.end();
    if (relative == json.end() || !relative->is_string())
        throw FormatException(previewUrlText());
    const QString relativeText = QString::fromStdString(relative->get<std::string>());
    // The closing slash belongs to the test: it keeps out a bucket whose name merely begins with
    // this one's.
    if (!relativeText.startsWith(QStringLiteral("/object/sign/%1/").arg(QString::fromLatin1(kBucket))))
        throw FormatException(previewUrlText());
    // Joined as text, not resolved as a relative URL: a reference that starts with a slash would
    // replace the endpoint's own /storage/v1.
    const QUrl joined(endpoint.toString(QUrl::FullyEncoded) + relativeText, QUrl::StrictMode);
    // Compared after parsing, so what counts is the address that will be requested. When neither
    // side writes a port, both return -1 and match.
    if (!joined.isValid() || joined.scheme() != endpoint.scheme() || joined.host() != endpoint.host()
        || joined.port() != endpoint.port() || !joined.userInfo().isEmpty() || joined.hasFragment())
        throw FormatException(previewUrlText());
    co_return joined;
}

// Works in two steps on one manager: signedObjectAddress() gets the address with token and key,
// then the object is fetched without either, as the signed address grants the access.
QCoro::Task<QByteArray> SupabaseViewerCloudTransport::downloadBounded(QString path, qint64 limit)
{
    requireUser();
    if (limit < 1 || limit > kSignedLimit)
        throw FormatException(QStringLiteral("Invalid Cloud preview download limit."));

    // A connection for this one download, closed forcibly when it ends.
    auto manager = std::make_unique<QNetworkAccessManager>();
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // Aborts the replies still owned by the manager, then leaves its deletion to the event loop,
    // so that it is not destroyed inside one of its own signals. Run it once only: afterwards the
    // pointer is empty.
    const auto close = [&manager] {
        for (QNetworkReply *reply : manager->findChildren<QNetworkReply *>())
            abortViewerReplyOnce(reply);
        manager.release()->deleteLater();
    };

    QPointer<SupabaseViewerCloudTransport> self(this);
    std::optional<QByteArray> bytes;
    std::exception_ptr failure;
    try {
        const QUrl address = co_await signedObjectAddress(*manager, std::move(path));
        if (!self)
            throw StateError(QStringLiteral("Zorvel Cloud window is closed."));
        QNetworkRequest request(address);
        request.setSslConfiguration(downloadTls());
        request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("ZorvelViewer/1"));
        ViewerCloudDownloadOptions options;
        options.limits = { m_timings.signedDownloadOpen, m_timings.signedDownloadHead, m_timings.signedDownloadGap };
        options.statusText = QStringLiteral("Cloud preview download failed (%1).");
        options.exceededText = QStringLiteral("Cloud preview exceeds its byte limit.");
        // The query of a signed address carries its token, so error reports get the address
        // without it.
        options.errorAddress = address.adjusted(QUrl::RemoveQuery);
        // Tests only that the transport is alive and not released. Unlike the package download, it
        // does not compare user or generation.
        options.stillCurrent = [self] {
            if (!self || self->m_released)
                throw StateError(QStringLiteral("Zorvel Cloud window is closed."));
        };
        bytes = co_await downloadViewerCloudPackageBytes(*manager, request, limit, options);
    } catch (...) {
        failure = std::current_exception();
    }
    // Needs nothing from the transport, so the connection is closed even when that is gone, and
    // before any failure is thrown on.
    close();
    if (failure)
        std::rethrow_exception(failure);
    co_return *std::move(bytes);
}
