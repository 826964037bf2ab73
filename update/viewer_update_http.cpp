/*
 * Fetches the update manifest and streams the installer into a new file, each over its own
 * SiteRequest. Both first wait for head, accept only status 200 and then call nextChunk until it
 * gives an empty chunk. The waits share one wake object that the reply's signals trigger, and
 * after each wake the reply's state is looked at afresh. The installer is counted and hashed while
 * it is written, and its descriptor then passes to a worker that flushes and closes it. Failures
 * leave as exceptions whose type separates transport, timeout, file and verification errors.
 */
#include "update/viewer_update_http.h"

#include "cloud/viewer_reply_read_buffer.h"
#include "contract/file_system_exception.h"
#include "contract/json_reading.h"
#include "src/errors/viewer_failures.h"
#include "src/package/run_on_worker.h"
#include "src/package/sha256_digest.h"
#include "update/viewer_update_wake.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using nlohmann::ordered_json;

namespace {

constexpr qint64 kReadBufferBytes = 1 << 20;
// The largest piece nextChunk returns, and so the most that is written to disk in one go between
// two waits.
constexpr qint64 kChunkBytes = 256 * 1024;

const QString kTooLarge = QStringLiteral("Manifest je prevelik.");
const QString kNotObject = QStringLiteral("Manifest ni veljaven objekt JSON.");
const QString kRefusedManifest = QStringLiteral("Nedovoljen naslov manifesta.");
const QString kLengthMismatch = QStringLiteral("Velikost posodobitve se ne ujema z manifestom.");
const QString kOversize = QStringLiteral("Posodobitev presega pričakovano velikost.");
const QString kNotVerified = QStringLiteral("Prenesena posodobitev ni prestala varnostnega preverjanja.");

// Sorts Qt's many error codes into four groups. Codes not listed, such as a cancelled request,
// count as client.
ViewerNetworkFailure failureOf(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::SslHandshakeFailedError:
        return ViewerNetworkFailure::tlsHandshake;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
        return ViewerNetworkFailure::socket;
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        return ViewerNetworkFailure::httpProtocol;
    default:
        return ViewerNetworkFailure::client;
    }
}

// One GET on its own client; the client is closed, forcibly, when this goes.
class SiteRequest
{
public:
    SiteRequest(const QUrl &url, const QByteArray &accept)
    {
        // Redirects are not followed: a 302 arrives as the status itself, and both callers refuse
        // it because it is not 200.
        m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setRawHeader("accept", accept);
        m_reply = m_network.get(request);
        boundViewerReplyReadBuffer(*m_reply, kReadBufferBytes);
        // The three signals only say that something may have changed. head and nextChunk look at
        // the reply again after each wake, so a wake without news does no harm.
        const auto wake = [this] { m_wake.wake(); };
        QObject::connect(m_reply, &QNetworkReply::metaDataChanged, m_wake.context(), wake);
        QObject::connect(m_reply, &QIODevice::readyRead, m_wake.context(), wake);
        QObject::connect(m_reply, &QNetworkReply::finished, m_wake.context(), wake);
    }
    ~SiteRequest()
    {
        if (m_reply) {
            // Disconnected first, because abort emits finished and would otherwise call the wake
            // while this object is being destroyed.
            m_reply->disconnect();
            // Ended once: a reply that finished, or that has its error and finishes by itself, is not
            // aborted again (Qt warns of a second end); deleting it stops the rest.
            if (m_reply->isRunning() && m_reply->error() == QNetworkReply::NoError)
                m_reply->abort();
            delete m_reply.data();
        }
    }
    SiteRequest(const SiteRequest &) = delete;
    SiteRequest &operator=(const SiteRequest &) = delete;

    QNetworkReply &reply() { return *m_reply; }

    // Waits for the status line and headers within `limit`; gives the status. Throws the
    // transport's failure when the request ended without an answer.
    QCoro::Task<int> head(std::chrono::milliseconds limit)
    {
        // One deadline covers the whole wait, so wakes that bring no status do not extend it.
        const QDeadlineTimer deadline(limit);
        for (;;) {
            if (!m_reply)
                throw ViewerNetworkException(ViewerNetworkFailure::client, QStringLiteral("The request was released."));
            // Looked at before isFinished, because a reply that ended with an error can still
            // carry a status. A 404 is an error to Qt, yet the caller should see the number 404.
            const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (status.isValid())
                co_return status.toInt();
            if (m_reply->isFinished())
                throw ViewerNetworkException(failureOf(m_reply->error()), m_reply->errorString());
            // Kept at zero or above, since the deadline may pass between two turns of the loop.
            const auto left = std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0));
            if (deadline.hasExpired() || !co_await m_wake.wait(left))
                throw ViewerTimeoutException(QStringLiteral("The update site did not answer in time."));
        }
    }

    // The next bytes of the body (at most one chunk), or empty at the body's end. A gap longer than
    // `gap` throws ViewerTimeoutException. `closeEndsBody`: a connection closed by the server counts
    // as the body's end (the caller checks the length).
    QCoro::Task<QByteArray> nextChunk(std::chrono::milliseconds gap, bool closeEndsBody)
    {
        for (;;) {
            if (!m_reply)
                throw ViewerNetworkException(ViewerNetworkFailure::client, QStringLiteral("The request was released."));
            // Waiting bytes come before the end or an error, because a finished reply can still
            // hold unread data. With 600 KiB waiting, three calls give 256, 256 and 88 KiB.
            if (m_reply->bytesAvailable() > 0)
                co_return m_reply->read(std::min(m_reply->bytesAvailable(), kChunkBytes));
            if (m_reply->isFinished()) {
                const auto error = m_reply->error();
                // With closeEndsBody a closed connection looks like a normal end, so the caller
                // must compare the length to notice a body that was cut short.
                if (error == QNetworkReply::NoError || (closeEndsBody && error == QNetworkReply::RemoteHostClosedError))
                    co_return QByteArray();
                throw ViewerNetworkException(failureOf(error), m_reply->errorString());
            }
            // The time starts anew with each wait, so it limits silence and not the whole
            // transfer; a slow but steady download may go on.
            if (!co_await m_wake.wait(gap))
                throw ViewerTimeoutException(QStringLiteral("The update site stopped sending."));
        }
    }

private:
    QNetworkAccessManager m_network;
    // Becomes null when the reply is deleted elsewhere, which can happen during a wait. The loops
    // above therefore test it on each turn before using it.
    QPointer<QNetworkReply> m_reply;
    ViewerUpdateWake m_wake;
};

QString statusMessage(int status)
{
    return QStringLiteral("Strežnik je vrnil %1.").arg(status);
}

struct Descriptor
{
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// write may take only part of the bytes, so the loop goes on from the first one not yet written:
// if 100 of 256 KiB are taken, the next call offers the remaining 156. A call interrupted by a
// signal is repeated.
void writeAll(int fd, const QByteArray &bytes, const QString &path)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t done = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            throw FileSystemException(QStringLiteral("Cannot write the update."), path, errno);
        written += done;
    }
}

} // namespace

QCoro::Task<ordered_json> loadViewerUpdateManifest(QUrl url, ViewerUpdateSitePolicy policy, ViewerUpdateTimings timings)
{
    // The address is checked before the request exists, so a refused one causes no network
    // traffic.
    if (!policy.acceptsManifestUrl(url))
        throw ViewerUpdateException(kRefusedManifest);
    SiteRequest request(url, "application/json");
    auto waitingForHead = request.head(timings.connect);
    const int status = co_await waitingForHead;
    if (status != 200)
        throw ViewerUpdateException(statusMessage(status));
    QByteArray bytes;
    for (;;) {
        // With false a closed connection throws, so a manifest cut short that way never reaches
        // the parser.
        auto reading = request.nextChunk(timings.manifestGap, false);
        const QByteArray chunk = co_await reading;
        if (chunk.isEmpty())
            break;
        bytes += chunk;
        // Tested after each chunk, so the buffer passes the limit by one chunk at most before the
        // download is given up.
        if (bytes.size() > kViewerUpdateManifestLimit)
            throw ViewerUpdateException(kTooLarge);
    }
    ordered_json manifest;
    try {
        // Whatever the parser throws becomes the same message that a manifest with another
        // top-level type gets.
        manifest = json_reading::parseBoundedJson(bytes, 32);
    } catch (...) {
        throw ViewerUpdateException(kNotObject);
    }
    if (!manifest.is_object())
        throw ViewerUpdateException(kNotObject);
    co_return manifest;
}

QCoro::Task<> streamViewerUpdateInstaller(QUrl url, QString partFile, qint64 length, QString sha256,
    ViewerUpdateTimings timings, std::function<void(ViewerUpdateDownloadProgress)> onProgress)
{
    SiteRequest request(url, "application/octet-stream");
    auto waitingForHead = request.head(timings.connect);
    const int status = co_await waitingForHead;
    if (status != 200)
        throw ViewerUpdateException(statusMessage(status));
    const QVariant declared = request.reply().header(QNetworkRequest::ContentLengthHeader);
    // A missing header is accepted, because the received bytes are counted below in any case. A
    // header with another length ends the download before a file is created.
    if (declared.isValid() && declared.toLongLong() != length)
        throw ViewerUpdateVerificationException(kLengthMismatch);

    const QByteArray native = QFile::encodeName(partFile);
    // O_EXCL makes the open fail when the file already exists, so the caller must remove a
    // leftover first. This function does not delete the file when a later step throws; that too is
    // left to the caller.
    Descriptor out { ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600) };
    if (out.fd < 0)
        throw FileSystemException(QStringLiteral("Cannot create the partial update file."), partFile, errno);
    Sha256Digest digest;
    qint64 total = 0;
    for (;;) {
        auto reading = request.nextChunk(timings.downloadGap, true);
        const QByteArray chunk = co_await reading;
        if (chunk.isEmpty())
            break;
        // Tested before writing, so the file never grows past length: with 900 of 1000 bytes
        // written, a chunk of 200 is refused as a whole.
        if (total + chunk.size() > length)
            throw ViewerUpdateVerificationException(kOversize);
        writeAll(out.fd, chunk, partFile);
        digest.update(chunk);
        total += chunk.size();
        // Called after the chunk is written, so the reported total never runs ahead of the file.
        // An empty function is allowed.
        if (onProgress)
            onProgress({ total, length });
    }
    // Fewer bytes: the connection ended early. All of them with another digest: not the named installer.
    if (total != length)
        throw ViewerUpdateException(kNotVerified);
    if (digest.finishHex().compare(sha256, Qt::CaseInsensitive) != 0)
        throw ViewerUpdateVerificationException(kNotVerified);
    // Flushing hundreds of megabytes takes a while: on a worker, so that the window keeps drawing.
    auto flushing = runOnWorker([descriptor = std::exchange(out.fd, -1), partFile, length] {
        // The worker now owns the descriptor. The exchange left -1 in out, so only this object
        // closes it, also when fsync or the size check throws. The other captures are copies and
        // need nothing from the coroutine.
        Descriptor file { descriptor };
        if (::fsync(file.fd) != 0)
            throw FileSystemException(QStringLiteral("Cannot flush the update to disk."), partFile, errno);
        struct stat info
        {
        };
        // Compares the file itself with the expected length, as a check on the count kept while
        // writing.
        if (::fstat(file.fd, &info) != 0 || qint64(info.st_size) != length)
            throw ViewerUpdateException(kNotVerified);
        // The field is set to -1 before the result is known, so the destructor does not close the
        // number a second time. close is checked because it can still report a write error.
        if (::close(std::exchange(file.fd, -1)) != 0)
            throw FileSystemException(QStringLiteral("Cannot close the update file."), partFile, errno);
    });
    // The function ends only after the flush and close are done, so the caller should not use the
    // file before that.
    co_await flushing;
}
