#pragma once

// One HTTP/1.1 request on a connection of its own, its body (a file or bytes) written in large
// blocks by the calling (worker) thread with blocking socket calls, and the answer read back with
// ViewerHttpAnswerReader. https is verified as the network access manager verifies it by default
// (the default TLS configuration, the peer's name). The connection closes after the answer. The
// answer is asked for without a content coding (Accept-Encoding: identity); every exchange has an
// overall time limit besides the limit on a pause.
//
// The request is written to the network at most once: a connection that fails ends the exchange
// with its error, whatever the server may have read. This is why every request that changes the
// cloud goes this way (viewerRequestSentOnce): Qt's network access manager writes a request again
// by itself when a connection closes before the answer, and offers no switch against it.

#include <QByteArray>
#include <QList>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPair>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <qcorotask.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

struct ViewerDirectUploadRequest
{
    QByteArray method;
    QUrl address; // http or https, no user information
    // Sent as given, after Host; Content-Length (the body's size) and Connection are added.
    QList<QPair<QByteArray, QByteArray>> headers;
    // The body: the bytes of `file` when it is set, else `body`.
    QString file;
    QByteArray body;
    // The bytes of `file` sent: from `offset`, `length` of them (all to the end when negative).
    qint64 offset = 0;
    qint64 length = -1;
    // Given up when nothing is sent or received for this long.
    std::chrono::milliseconds noProgress { 30000 };
    // Given up when the whole exchange, connecting included, takes longer than this; none:
    // viewerDirectOverallLimit of the body's length.
    std::optional<std::chrono::milliseconds> overall;
    qint64 answerLimit = 1024 * 1024;
    // The way to the host: NoProxy, or the tunnelling proxy that viewerDirectProxy() gives.
    QNetworkProxy proxy { QNetworkProxy::NoProxy };
    // Certificate authorities trusted beside the default configuration's.
    QList<QSslCertificate> extraCaCertificates;
};

struct ViewerDirectUploadOutcome
{
    // A failure below HTTP (OperationCanceledError also for a stall or a stop); NoError with an answer.
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    bool answerTooLarge = false;
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Whether the whole body was sent before the answer.
    bool sentWhole = false;
    // The failure is a connection that made no progress for `noProgress`, or an exchange that
    // outlasted its overall limit (OperationCanceledError).
    bool stalled = false;
};

// The overall limit of an exchange whose body has `bodyLength` bytes: two minutes, and the time the
// body takes at a slow line's 32 KiB a second (about 22 minutes more for the largest upload part).
std::chrono::milliseconds viewerDirectOverallLimit(qint64 bodyLength);

// Blocks until the answer is read, the connection fails or `stop` is set (checked at least every
// 100 ms while connecting, opening a proxy's tunnel, in the TLS handshake, sending and reading).
// Throws FileSystemException when the file cannot be read or ends before the range does. Never
// writes the request a second time. A tunnel whose answer is followed by any byte before the
// request's first is refused (UnknownProxyError) with nothing sent: those bytes are the proxy's,
// never the server's. A refused proxy login is ProxyAuthenticationRequiredError, a refusal by the
// proxy's rules ProxyConnectionRefusedError.
ViewerDirectUploadOutcome sendViewerDirectUpload(
    const ViewerDirectUploadRequest &request, const std::atomic<bool> &stop);

// The same on a worker of a pool of its own (file bodies and short bodies have separate pools, so
// that long uploads never hold back a procedure call); `stop` may be set from any thread.
QCoro::Task<ViewerDirectUploadOutcome> sendViewerDirectRequest(
    ViewerDirectUploadRequest request, std::shared_ptr<std::atomic<bool>> stop);

// Whether a request of this method is written to the network at most once, on a connection of its
// own: every one that may change something on the server (all but GET and HEAD). Reads stay on the
// shared network access manager, which may repeat them.
bool viewerRequestSentOnce(const QByteArray &method);

// The remote procedures that only read (the libraries' catalogs, the team lists and snapshots, the
// administrator's status and lists): sent again they change nothing, so they take the shared
// connection like every other read, with no connection of their own. The refresh every 10 s polls
// four of them. The one list of them.
bool viewerProcedureOnlyReads(const QString &procedure);

// The way the network access manager would take to `address`, as a proxy a socket can take: NoProxy
// when it goes straight, its HTTP (CONNECT) or SOCKS5 proxy; none when it would go through a proxy
// that cannot carry a connection of its own (a caching proxy), so a request cannot be sent once.
std::optional<QNetworkProxy> viewerDirectProxy(const QUrl &address, const QNetworkProxy &managerProxy);
