#include "cloud/viewer_cloud_package_download.h"

#include "cloud/viewer_cloud_errors.h"
#include "cloud/viewer_reply_finished.h"
#include "cloud/viewer_reply_read_buffer.h"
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

#include <condition_variable>
#include <coroutine>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// What the reply may hold unread when it goes straight to the server; the connection stops reading
// from the socket beyond it.
constexpr qint64 kReadBuffer = 256 * 1024;
// What may wait for the writer thread of one download; reading from the reply pauses beyond it.
constexpr qint64 kPendingLimit = 4 * 1024 * 1024;

// Hashes and writes the blocks of one large download on a thread of its own, so that the thread
// that owns the reply only moves bytes out of it. The sink is this thread's alone while it runs: the
// UI thread touches it again only after the writer is done and joined. `onProgress` runs on the
// writer thread after each block while reading is paused, and once everything is written or the sink
// failed; it only queues a call to the reading side.
class BlockWriter
{
public:
    BlockWriter(QIODevice &sink, std::function<void()> onProgress)
        : m_sink(sink)
        , m_onProgress(std::move(onProgress))
    {
        m_thread = std::thread([this] { run(); });
    }

    ~BlockWriter()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    // False when the reader should pause until a progress call.
    bool push(QByteArray block)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_pending += block.size();
            m_blocks.push_back(std::move(block));
            m_paused = m_pending >= kPendingLimit;
        }
        m_wake.notify_one();
        return !isPaused();
    }

    bool isPaused() const
    {
        const std::lock_guard lock(m_mutex);
        return m_paused;
    }

    // No more blocks come; the progress call after the last write ends the wait.
    void close()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_wake.notify_one();
    }

    bool isDone() const
    {
        const std::lock_guard lock(m_mutex);
        return m_failed || (m_closed && m_blocks.empty() && !m_writing);
    }

    bool hasFailed() const
    {
        const std::lock_guard lock(m_mutex);
        return m_failed;
    }

    // After isDone() without a failure.
    QString finishDigest() { return m_digest.finishHex(); }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stopping || !m_blocks.empty() || (m_closed && !m_announced); });
            if (m_stopping || m_failed)
                return;
            if (m_blocks.empty()) {
                // Closed and everything written.
                m_announced = true;
                lock.unlock();
                m_onProgress();
                lock.lock();
                continue;
            }
            QByteArray block = std::move(m_blocks.front());
            m_blocks.pop_front();
            m_writing = true;
            lock.unlock();
            const bool written = m_sink.write(block.constData(), block.size()) == block.size();
            if (written)
                m_digest.update(block.constData(), std::size_t(block.size()));
            lock.lock();
            m_writing = false;
            m_pending -= block.size();
            const bool resume = m_paused && m_pending < kPendingLimit / 2;
            if (resume)
                m_paused = false;
            if (!written)
                m_failed = true;
            if (resume || !written || (m_closed && m_blocks.empty())) {
                if (m_closed && m_blocks.empty())
                    m_announced = true;
                lock.unlock();
                m_onProgress();
                lock.lock();
            }
        }
    }

    QIODevice &m_sink;
    std::function<void()> m_onProgress;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<QByteArray> m_blocks;
    qint64 m_pending = 0;
    bool m_paused = false;
    bool m_closed = false;
    bool m_announced = false;
    bool m_writing = false;
    bool m_failed = false;
    bool m_stopping = false;
    Sha256Digest m_digest;
    std::thread m_thread;
};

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
        if (limit > kViewerCloudBytesDownloadLimit) {
            m_writer = std::make_unique<BlockWriter>(sink, [this] {
                QMetaObject::invokeMethod(this, &BoundedRead::onWriterProgress, Qt::QueuedConnection);
            });
        }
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
        restartGapTimer();
    }

    // The gap timer measures the server's pauses, not the writer's: it waits while reading is paused.
    void restartGapTimer()
    {
        if (m_writer && m_writer->isPaused())
            m_timer.stop();
        else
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
        m_replyFinished = true;
        finishWhenWritten();
    }

    // Ends the download once the reply is read out and every byte is written.
    void finishWhenWritten()
    {
        if (m_ended || !readAvailable())
            return;
        // Everything has arrived: only the writer is waited for now.
        m_timer.stop();
        if (m_reply->bytesAvailable() > 0)
            return;
        if (m_writer) {
            m_writer->close();
            if (m_writer->hasFailed()) {
                failWrite();
                return;
            }
            if (!m_writer->isDone())
                return;
        }
        if (!runCheck())
            return;
        m_result.sha256 = m_writer ? m_writer->finishDigest() : m_digest.finishHex();
        end();
    }

    // The writer thread wrote enough to resume reading, finished, or failed.
    void onWriterProgress()
    {
        if (m_ended)
            return;
        if (m_writer->hasFailed()) {
            failWrite();
            return;
        }
        if (m_replyFinished) {
            finishWhenWritten();
            return;
        }
        if (!m_writer->isPaused() && readAvailable())
            restartGapTimer();
    }

    void failWrite()
    {
        const auto *file = qobject_cast<const QFile *>(&m_sink);
        fail(std::make_exception_ptr(FileSystemException(
            QStringLiteral("The download could not be written."), file ? file->fileName() : QString())));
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
        if (m_writer)
            return readIntoWriter();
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

    // The same for a large download: each block is handed to the writer thread, which hashes and
    // writes it; reading pauses while too much waits for it.
    bool readIntoWriter()
    {
        while (m_reply->bytesAvailable() > 0 && !m_writer->isPaused()) {
            QByteArray block(qMin(m_reply->bytesAvailable(), kReadBuffer), Qt::Uninitialized);
            const qint64 got = m_reply->read(block.data(), block.size());
            if (got <= 0)
                break;
            if (!runCheck())
                return false;
            m_result.byteLength += got;
            if (m_result.byteLength > m_limit) {
                fail(std::make_exception_ptr(FormatException(m_options.exceededText)));
                return false;
            }
            block.truncate(got);
            m_writer->push(std::move(block));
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
        if (m_reply)
            stopViewerReply(m_reply);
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
    bool m_replyFinished = false;
    // Last: it ends (and stops calling back) before anything else here goes.
    std::unique_ptr<BlockWriter> m_writer;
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
    boundViewerReplyReadBuffer(*reply, kReadBuffer);
    BoundedRead read(reply, limit, sink, options);
    // The reply cannot end before the event loop runs, so the read is still waiting here.
    co_await ReadEnded { read };
    if (reply)
        stopViewerReply(reply);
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
