#include "cloud/viewer_cloud_package_download.h"

#include "cloud/viewer_cloud_errors.h"
#include "contract/file_system_exception.h"
#include "contract/model_errors.h"
#include "src/errors/viewer_failures.h"
#include "src/package/sha256_digest.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <coroutine>
#include <utility>

namespace {

// What the reply may hold unread; the connection stops reading from the socket beyond it.
constexpr qint64 kReadBuffer = 256 * 1024;

// One running download: follows the reply's signals, keeps the timers and the running total,
// and resumes the waiting coroutine (queued) once it has ended.
class BoundedRead : public QObject
{
public:
    BoundedRead(QNetworkReply *reply, qint64 limit, QIODevice &sink, const ViewerCloudDownloadOptions &options)
        : m_reply(reply)
        , m_limit(limit)
        , m_sink(sink)
        , m_options(options)
    {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &BoundedRead::onTimeout);
        connect(reply, &QNetworkReply::requestSent, this, &BoundedRead::onSent);
        connect(reply, &QNetworkReply::metaDataChanged, this, &BoundedRead::onHead);
        connect(reply, &QNetworkReply::readyRead, this, &BoundedRead::onReadyRead);
        connect(reply, &QNetworkReply::finished, this, &BoundedRead::onFinished);
        connect(reply, &QObject::destroyed, this, [this] {
            fail(std::make_exception_ptr(StateError(QStringLiteral("The download connection was closed."))));
        });
        m_timer.start(m_options.limits.open);
    }

    bool isEnded() const noexcept { return m_ended; }
    const std::exception_ptr &failure() const noexcept { return m_failure; }
    ViewerCloudDownloadResult result() const { return m_result; }
    void setWaiting(std::coroutine_handle<> handle) { m_waiting = handle; }

private:
    enum class Phase { opening, head, body };

    void onSent()
    {
        if (m_ended || m_phase != Phase::opening)
            return;
        m_phase = Phase::head;
        m_timer.start(m_options.limits.head);
    }

    void onHead()
    {
        if (m_ended || m_headSeen)
            return;
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            return;
        m_headSeen = true;
        m_phase = Phase::body;
        if (!runCheck())
            return;
        if (status.toInt() != 200) {
            fail(std::make_exception_ptr(ViewerHttpStatusException(
                status.toInt(), m_options.errorAddress, m_options.statusText.arg(status.toInt()))));
            return;
        }
        const QVariant declared = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (declared.isValid() && declared.toLongLong() > m_limit) {
            fail(std::make_exception_ptr(FormatException(m_options.exceededText)));
            return;
        }
        m_timer.start(m_options.limits.gap);
    }

    void onReadyRead()
    {
        if (m_ended)
            return;
        if (!m_headSeen) {
            onHead();
            if (m_ended)
                return;
        }
        if (!readAvailable())
            return;
        m_timer.start(m_options.limits.gap);
    }

    void onFinished()
    {
        if (m_ended)
            return;
        if (!m_headSeen) {
            onHead();
            if (m_ended)
                return;
        }
        if (m_reply->error() != QNetworkReply::NoError) {
            // A connection closed under a changed session is that change, not a network failure.
            if (runCheck())
                fail(viewerCloudNetworkError(m_reply->error(), m_options.errorAddress));
            return;
        }
        if (!m_headSeen) {
            fail(viewerCloudNetworkError(QNetworkReply::ProtocolFailure, m_options.errorAddress));
            return;
        }
        if (!readAvailable() || !runCheck())
            return;
        m_result.sha256 = m_digest.finishHex();
        end();
    }

    void onTimeout()
    {
        if (m_ended)
            return;
        const char *what = m_phase == Phase::opening ? "open the request"
            : m_phase == Phase::head                 ? "answer"
                                                     : "send more of the object";
        fail(std::make_exception_ptr(ViewerTimeoutException(
            QStringLiteral("The cloud storage did not %1 in time.").arg(QString::fromLatin1(what)))));
    }

    // Moves what the reply holds into the sink in large blocks through one reused buffer: a single
    // copy out of the reply, then the sink's write.
    bool readAvailable()
    {
        while (m_reply->bytesAvailable() > 0) {
            if (m_block.isEmpty())
                m_block.resize(kReadBuffer);
            const qint64 got = m_reply->read(m_block.data(), m_block.size());
            if (got <= 0)
                break;
            if (!runCheck())
                return false;
            m_result.byteLength += got;
            if (m_result.byteLength > m_limit) {
                fail(std::make_exception_ptr(FormatException(m_options.exceededText)));
                return false;
            }
            if (m_sink.write(m_block.constData(), got) != got) {
                const auto *file = qobject_cast<const QFile *>(&m_sink);
                fail(std::make_exception_ptr(FileSystemException(
                    QStringLiteral("The download could not be written."), file ? file->fileName() : QString())));
                return false;
            }
            m_digest.update(m_block.constData(), std::size_t(got));
        }
        return true;
    }

    bool runCheck()
    {
        if (!m_options.stillCurrent)
            return true;
        try {
            m_options.stillCurrent();
        } catch (...) {
            fail(std::current_exception());
            return false;
        }
        return true;
    }

    void fail(std::exception_ptr failure)
    {
        if (m_ended)
            return;
        m_failure = std::move(failure);
        end();
        // Not from inside the reply's own signal: the reply finishes its step first.
        if (m_reply && m_reply->isRunning())
            QMetaObject::invokeMethod(m_reply.data(), &QNetworkReply::abort, Qt::QueuedConnection);
    }

    void end()
    {
        m_ended = true;
        m_timer.stop();
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (const std::coroutine_handle<> next = std::exchange(m_waiting, nullptr))
                    next.resume();
            },
            Qt::QueuedConnection);
    }

    QPointer<QNetworkReply> m_reply;
    qint64 m_limit;
    QIODevice &m_sink;
    const ViewerCloudDownloadOptions &m_options;
    QTimer m_timer;
    Phase m_phase = Phase::opening;
    bool m_headSeen = false;
    bool m_ended = false;
    std::exception_ptr m_failure;
    ViewerCloudDownloadResult m_result;
    Sha256Digest m_digest;
    QByteArray m_block;
    std::coroutine_handle<> m_waiting;
};

struct ReadEnded
{
    BoundedRead &read;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { read.setWaiting(handle); }
    void await_resume() const noexcept { }
};

} // namespace

QCoro::Task<ViewerCloudDownloadResult> downloadViewerCloudPackageBytes(QNetworkAccessManager &manager,
    QNetworkRequest request, qint64 limit, QIODevice &sink, ViewerCloudDownloadOptions options)
{
    if (limit < 1)
        throw FormatException(QStringLiteral("Invalid Cloud package download limit."));
    if (options.stillCurrent)
        options.stillCurrent();
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(0);
    const QPointer<QNetworkReply> reply = manager.get(request);
    reply->setReadBufferSize(kReadBuffer);
    BoundedRead read(reply, limit, sink, options);
    // The reply cannot end before the event loop runs, so the read is still waiting here.
    co_await ReadEnded { read };
    if (reply) {
        if (reply->isRunning())
            reply->abort();
        reply->deleteLater();
    }
    if (read.failure())
        std::rethrow_exception(read.failure());
    co_return read.result();
}

QCoro::Task<QByteArray> downloadViewerCloudPackageBytes(
    QNetworkAccessManager &manager, QNetworkRequest request, qint64 limit, ViewerCloudDownloadOptions options)
{
    if (limit > kViewerCloudBytesDownloadLimit)
        throw ArgumentError(QStringLiteral("A download into memory is limited to 1 MiB."));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    co_await downloadViewerCloudPackageBytes(manager, std::move(request), limit, buffer, std::move(options));
    co_return buffer.data();
}

struct ViewerCloudDownloadGate::Waiter
{
    std::coroutine_handle<> handle;
};

namespace {

void resumeQueued(std::coroutine_handle<> handle)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
}

} // namespace

ViewerCloudDownloadGate::~ViewerCloudDownloadGate()
{
    for (const std::shared_ptr<Waiter> &waiter : m_waiting) {
        if (waiter->handle)
            resumeQueued(waiter->handle);
    }
}

bool ViewerCloudDownloadGate::tryEnter()
{
    if (m_running >= m_width || !m_waiting.empty())
        return false;
    ++m_running;
    return true;
}

QCoro::Task<> ViewerCloudDownloadGate::enter()
{
    if (tryEnter())
        co_return;
    struct Wait
    {
        ViewerCloudDownloadGate &gate;
        std::shared_ptr<Waiter> waiter;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle)
        {
            waiter->handle = handle;
            gate.m_waiting.push_back(waiter);
        }
        void await_resume() const noexcept { }
    };
    // The place is handed over by leave(): it counts as taken when this resumes. The awaiter is a
    // named local: GCC 12 destroys a braced temporary of a co_await expression twice.
    Wait wait { *this, std::make_shared<Waiter>() };
    co_await wait;
}

void ViewerCloudDownloadGate::leave()
{
    if (!m_waiting.empty()) {
        const std::shared_ptr<Waiter> next = m_waiting.front();
        m_waiting.pop_front();
        resumeQueued(next->handle);
        return;
    }
    if (m_running > 0)
        --m_running;
}
