#pragma once

// The bounded reader of cloud objects: one GET without redirects, status 200 only, at most a given
// number of bytes, written into a sink as they arrive with a running SHA-256. Three timers bound
// it: opening the request (until it is sent), the response head, and the gap between body chunks.
// The reply is aborted on any failure. UI thread.

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>
#include <qcorotask.h>

#include <chrono>
#include <coroutine>
#include <deque>
#include <functional>

class QIODevice;
class QNetworkAccessManager;

struct ViewerCloudDownloadLimits
{
    std::chrono::milliseconds open { 10000 };
    std::chrono::milliseconds head { 20000 };
    std::chrono::milliseconds gap { 20000 };
};

struct ViewerCloudDownloadOptions
{
    ViewerCloudDownloadLimits limits;
    // "… failed (%1)." with the status; the HTTP error carries `errorAddress` without its query.
    QString statusText;
    QString exceededText;
    QUrl errorAddress;
    // Called before the request, after the head, after every chunk and at the end; a throw ends the
    // download with that failure. May be empty.
    std::function<void()> stillCurrent;
};

struct ViewerCloudDownloadResult
{
    qint64 byteLength = 0;
    QString sha256; // 64 lower-case hex digits
};

// The largest object the bytes form reads.
constexpr qint64 kViewerCloudBytesDownloadLimit = 1024 * 1024;

// Writes the object into `sink` (open for writing; the caller keeps it alive until the task ends).
// Above kViewerCloudBytesDownloadLimit the sink is written on a thread of the download's own and is
// that thread's alone until the task ends: what its writeData calls must be safe there and must
// reach the UI thread queued (ViewerProgressRelay), never a widget or page directly.
// Failures: ViewerHttpStatusException (a status other than 200), FormatException (more than
// `limit` bytes, declared or received), ViewerTimeoutException (a timer ran out), the network
// failure of viewerCloudNetworkError, FileSystemException (the sink refused bytes), or whatever
// `stillCurrent` throws.
QCoro::Task<ViewerCloudDownloadResult> downloadViewerCloudPackageBytes(QNetworkAccessManager &manager,
    QNetworkRequest request, qint64 limit, QIODevice &sink, ViewerCloudDownloadOptions options);

// The same into memory, for objects of at most kViewerCloudBytesDownloadLimit bytes.
QCoro::Task<QByteArray> downloadViewerCloudPackageBytes(
    QNetworkAccessManager &manager, QNetworkRequest request, qint64 limit, ViewerCloudDownloadOptions options);

// Lets at most `width` downloads run at once; the others wait in order. A waiter resumes queued,
// also when the gate goes away first, so it must check what it holds after the wait.
class ViewerCloudDownloadGate
{
public:
    explicit ViewerCloudDownloadGate(int width)
        : m_width(width)
    {
    }
    ~ViewerCloudDownloadGate();
    ViewerCloudDownloadGate(const ViewerCloudDownloadGate &) = delete;
    ViewerCloudDownloadGate &operator=(const ViewerCloudDownloadGate &) = delete;

    int running() const noexcept { return m_running; }
    // True when a place was free and is now taken; else wait with `enter()`.
    bool tryEnter();
    // Waits for a place and takes it (unless the gate went away meanwhile).
    QCoro::Task<> enter();
    void leave();

private:
    struct Waiter;
    int m_width;
    int m_running = 0;
    std::deque<std::shared_ptr<Waiter>> m_waiting;
};
