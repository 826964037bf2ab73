/*
 * Turns table reads, procedure calls, file uploads and edge function calls into HTTP requests and
 * gives back the parsed JSON or throws. The public coroutines fill in a Call and hand it to
 * send(), which either runs it on the shared network manager or passes it to sendDirect() for a
 * connection of its own; both ways end in readAnswer(). What is running is kept in m_inFlight and
 * m_directUploads, so that close() can stop it. The client may be deleted while a call waits, so
 * after a wait each path tests its QPointer to the client before it touches a member. A stop by
 * deadline, size or cancel is noted in a shared StopCause, which is tested before the transport's
 * own error.
 */
#include "cloud/viewer_supabase_rest_client.h"

#include "cloud/viewer_cloud_http_status.h"
#include "cloud/viewer_cloud_request_headers.h"
#include "cloud/viewer_direct_upload.h"
#include "cloud/viewer_reply_finished.h"
#include "contract/model_errors.h"
#include "src/errors/viewer_failures.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <coroutine>

using nlohmann::ordered_json;
using std::chrono::milliseconds;

namespace {

// Whether the body is shorter than the answer's Content-Length (not comparable when the body came
// decoded from another encoding).
bool answerShorterThanDeclared(const QNetworkReply &reply, qsizetype received)
{
    const QByteArray encoding = reply.rawHeader("Content-Encoding").trimmed();
    if (!encoding.isEmpty() && encoding.compare("identity", Qt::CaseInsensitive) != 0)
        return false;
    // A missing or unreadable length leaves `known` false and the answer counts as whole, as with
    // a chunked answer. With 1000 declared, 600 received bytes are short and 1000 are not.
    bool known = false;
    const qint64 declared = reply.rawHeader("Content-Length").trimmed().toLongLong(&known);
    return known && received < declared;
}

using viewer_cloud_http::isSuccess;

// No answer of these services comes near this; a larger one is refused as it arrives.
constexpr qint64 kLargestAnswer = 32 * 1024 * 1024;
// An upload's answer is a short JSON object.
constexpr qint64 kLargestUploadAnswer = 1024 * 1024;

QString tooLargeText()
{
    return QStringLiteral("The cloud's answer is too large.");
}

QString restClientClosedText()
{
    return QStringLiteral("The cloud data client is closed.");
}

// `none` means that no limit stopped the request. The first cause noted stays, so a cancel that
// follows a deadline does not change what the caller is told.
enum class StopCause { none, deadline, oversize, cancelled };

// Aborts a reply when its deadline passes, its answer grows too large or its caller cancels it, and
// notes why in `cause`, which outlives the reply.
class ReplyLimits : public QObject
{
public:
    // The reply is the parent, so the timer and the connections go when it is deleted. The cause
    // is shared because the waiting coroutine still reads it after that.
    ReplyLimits(QNetworkReply *reply, std::optional<milliseconds> deadline, std::shared_ptr<StopCause> cause,
        const std::shared_ptr<ViewerCloudRequestCancel> &cancel)
        : QObject(reply)
        , m_reply(reply)
        , m_cause(std::move(cause))
    {
        if (cancel)
            connect(cancel.get(), &ViewerCloudRequestCancel::cancelled, this, [this] { stop(StopCause::cancelled); });
        // `total` is -1 when the answer declares no length, and then only the received bytes
        // count. A declared length of 40 MiB stops the reply at the first progress signal, before
        // the body has come in.
        connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
            if (received > kLargestAnswer || total > kLargestAnswer)
                stop(StopCause::oversize);
        });
        if (deadline) {
            m_deadline.setSingleShot(true);
            connect(&m_deadline, &QTimer::timeout, this, [this] { stop(StopCause::deadline); });
            m_deadline.start(*deadline);
        }
        connect(reply, &QNetworkReply::finished, this, [this] { m_deadline.stop(); });
    }

private:
    // A cancel comes when another call of the refresh failed, often for the same reason as this
    // reply's own error, which may already be on its way.
    void stop(StopCause cause)
    {
        // A reply that has finished or already carries an error keeps that result, so a real
        // network failure is not reported as a cancel or a timeout.
        if (*m_cause == StopCause::none && m_reply->isRunning() && m_reply->error() == QNetworkReply::NoError) {
            *m_cause = cause;
            // The cause has to be set before this, since stopping the reply can wake the coroutine
            // that reads it.
            stopViewerReply(m_reply);
        }
    }

    QNetworkReply *m_reply;
    std::shared_ptr<StopCause> m_cause;
    QTimer m_deadline;
};

} // namespace

// Everything one request needs, held by value: it moves into the coroutine that sends it and so
// stays valid across the waits, whatever the caller does with its own strings.
struct ViewerSupabaseRestClient::Call
{
    QByteArray method;
    QString path; // below the project address
    QueryItems query;
    ViewerCloudServiceKind service = ViewerCloudServiceKind::rest;
    QString bearer;
    Headers headers;
    // No value sends no body at all, which differs from an empty one.
    std::optional<QByteArray> body;
    QString file; // when set, the body is this file's bytes
    qint64 offset = 0; // the range of the file sent, all of it for a negative length
    qint64 length = -1;
    // Shared because the Call is moved away into send(), while uploadRange() keeps its own pointer
    // to read the result.
    std::shared_ptr<bool> sentWhole; // a range: told whether all of it was sent
    // The limit for the whole exchange. Without it only a lack of progress ends the call, after
    // m_timings.requestNoProgress.
    std::optional<milliseconds> deadline;
    std::shared_ptr<ViewerCloudRequestCancel> cancel;
    // A call that changes nothing however often it is sent (a read-only procedure).
    bool onlyReads = false;
};

// The address is cut down to a base that paths can be appended to: a project path of "/base/"
// becomes "/base", and "/rest/v1/items" then gives "/base/rest/v1/items".
ViewerSupabaseRestClient::ViewerSupabaseRestClient(
    QUrl projectUrl, QString anonKey, ViewerCloudTimings timings, QObject *parent)
    : QObject(parent)
    , m_projectUrl(projectUrl.adjusted(QUrl::StripTrailingSlash | QUrl::RemoveQuery | QUrl::RemoveFragment))
    , m_anonKey(std::move(anonKey))
    , m_timings(timings)
{
    // A redirect comes back as the answer and is not followed, so the key and the bearer token are
    // not carried on to another address.
    m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

ViewerSupabaseRestClient::~ViewerSupabaseRestClient()
{
    close();
}

// May be called more than once. Replies are deleted here, but a direct request is only told to
// stop through its flag; its own coroutine takes the flag out of the set when it resumes.
void ViewerSupabaseRestClient::close()
{
    m_closed = true;
    for (const auto &stop : std::as_const(m_directUploads))
        stop->store(true);
    // Each reply leaves the set before it is deleted, and the loop starts again from the set's
    // beginning, because a deletion emits signals whose receivers may change the set and so
    // invalidate an iterator.
    while (!m_inFlight.isEmpty()) {
        QNetworkReply *reply = *m_inFlight.cbegin();
        m_inFlight.remove(reply);
        delete reply;
    }
}

// Requests already told to stop are left out, although they stay in their sets until their
// coroutines resume.
int ViewerSupabaseRestClient::runningRequestCount() const
{
    return int(std::count_if(m_inFlight.cbegin(), m_inFlight.cend(),
               [](const QNetworkReply *reply) {
                   return reply->isRunning() && !reply->property(kViewerStoppedReplyProperty).toBool();
               }))
        + int(std::count_if(m_directUploads.cbegin(), m_directUploads.cend(),
            [](const std::shared_ptr<std::atomic<bool>> &stop) { return !stop->load(); }));
}

// setPath() takes decoded text: a space or a "?" in an object name is encoded here, and a name
// that is already percent-encoded would be encoded twice ("a%20b" goes out as "a%2520b"). Callers
// pass plain names.
QUrl ViewerSupabaseRestClient::addressOf(const QString &path) const
{
    QUrl address = m_projectUrl;
    address.setPath(m_projectUrl.path() + path);
    return address;
}

QCoro::Task<ordered_json> ViewerSupabaseRestClient::select(QString table, QueryItems query, QString bearer)
{
    Call call;
    call.method = "GET";
    call.path = QStringLiteral("/rest/v1/") + table;
    call.query = std::move(query);
    call.bearer = std::move(bearer);
    // PostgREST takes the schema of a read from Accept-Profile, and that of a POST from
    // Content-Profile, as rpc() sends it.
    call.headers = { { "Accept-Profile", "public" }, { "Accept", "application/json" } };
    co_return co_await send(std::move(call));
}

QCoro::Task<ordered_json> ViewerSupabaseRestClient::rpc(
    QString procedure, ordered_json parameters, QString bearer, CallOptions options)
{
    Call call;
    call.method = "POST";
    call.path = QStringLiteral("/rest/v1/rpc/") + procedure;
    call.bearer = std::move(bearer);
    call.headers
        = { { "Content-Profile", "public" }, { "Accept", "application/json" }, { "Content-Type", "application/json" } };
    // Appended last, so a caller's header replaces a default of the same name when send() sets
    // them in order.
    call.headers.append(options.headers);
    // A procedure without parameters still gets an object, "{}". dump() throws on text that is not
    // valid UTF-8, and then nothing has been sent.
    call.body = QByteArray::fromStdString((parameters.is_null() ? ordered_json::object() : parameters).dump());
    call.deadline = options.deadline;
    call.cancel = std::move(options.cancel);
    // Lets a procedure that only reads use the shared manager although it is a POST.
    call.onlyReads = viewerProcedureOnlyReads(procedure);
    co_return co_await send(std::move(call));
}

// An immutable object may be cached for 31536000 seconds (365 days) and is never overwritten: with
// x-upsert "false" the service refuses a path that exists. Any other upload replaces the object
// and must be revalidated by caches.
ViewerSupabaseRestClient::Call ViewerSupabaseRestClient::uploadCall(
    QString bucket, QString path, QString contentType, QString filePath, QString bearer, bool immutable)
{
    Call call;
    call.method = "POST";
    call.path = QStringLiteral("/storage/v1/object/") + bucket + u'/' + path;
    call.service = ViewerCloudServiceKind::storage;
    call.bearer = std::move(bearer);
    call.headers = { { "Content-Type", contentType.toUtf8() },
        { "cache-control", immutable ? "max-age=31536000, immutable" : "max-age=0" },
        { "x-upsert", immutable ? "false" : "true" } };
    call.file = std::move(filePath);
    return call;
}

QCoro::Task<ordered_json> ViewerSupabaseRestClient::upload(
    QString bucket, QString path, QString contentType, QString filePath, QString bearer, bool immutable)
{
    Call call = uploadCall(std::move(bucket), std::move(path), std::move(contentType), std::move(filePath),
        std::move(bearer), immutable);
    co_return co_await send(std::move(call));
}

// Makes the same proxy test as sendDirect(), so a caller can learn beforehand whether an upload
// could go out at all.
bool ViewerSupabaseRestClient::sendsUploadsDirectly() const
{
    return viewerDirectProxy(addressOf(QStringLiteral("/storage/v1/object/")), m_network.proxy()).has_value();
}

QCoro::Task<> ViewerSupabaseRestClient::uploadRange(
    QString bucket, QString path, QString contentType, QString filePath, qint64 offset, qint64 length, QString bearer)
{
    if (!sendsUploadsDirectly())
        throw StateError(QStringLiteral("A byte range can only be sent directly."));
    // The range is sent as a replaceable object, so sending it again to the same path overwrites
    // the earlier one.
    Call call = uploadCall(std::move(bucket), std::move(path), std::move(contentType), std::move(filePath),
        std::move(bearer), false);
    call.offset = offset;
    call.length = length;
    // Starts as false and is set only by sendDirect(). If the service answers with success after
    // 600 of 1000 bytes, it stays false and the call fails instead of passing for a full upload.
    const auto sentWhole = std::make_shared<bool>(false);
    call.sentWhole = sentWhole;
    co_await send(std::move(call));
    if (!*sentWhole)
        throw StateError(QStringLiteral("The upload ended before all its bytes were sent."));
}

QCoro::Task<ordered_json> ViewerSupabaseRestClient::invokeFunction(
    QString name, ordered_json body, Headers headers, QString bearer, std::optional<milliseconds> deadline)
{
    Call call;
    call.method = "POST";
    call.path = QStringLiteral("/functions/v1/") + name;
    call.service = ViewerCloudServiceKind::functions;
    call.bearer = std::move(bearer);
    call.headers = { { "Content-Type", "application/json" } };
    call.headers.append(headers);
    // The body is serialised as it is: a null value goes out as the text "null", where rpc() would
    // send "{}".
    call.body = QByteArray::fromStdString(body.dump());
    call.deadline = deadline;
    co_return co_await send(std::move(call));
}

QCoro::Task<ordered_json> ViewerSupabaseRestClient::send(Call call)
{
    if (m_closed)
        throw StateError(restClientClosedText());
    // A cancel made before this point has already emitted its signal, so the connections made
    // further on would miss it.
    if (call.cancel && call.cancel->isCancelled())
        throw ViewerCloudRequestCancelledException();
    QUrl address = addressOf(call.path);
    if (!call.query.isEmpty()) {
        QUrlQuery query;
        query.setQueryItems(call.query);
        address.setQuery(query);
    }
    QNetworkRequest outgoing(address);
    outgoing.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    setViewerCloudHeaders(outgoing, call.service, m_anonKey, call.bearer);
    // setRawHeader() replaces a header of the same name, so the call's own headers win over the
    // common ones set just before.
    for (const auto &[name, value] : call.headers)
        outgoing.setRawHeader(name, value);

    // Here it is decided which calls reach the server at most once: every one that may change
    // something (a procedure, an upload, an edge function) goes on a connection of its own and is
    // never written again, however its connection ends; only reads take the shared manager, which
    // may repeat a request by itself, and the procedures that only read.
    if (viewerRequestSentOnce(call.method) && !call.onlyReads) {
        // Read back from the finished request, so the direct connection sends the same common and
        // overridden headers as the shared manager would.
        Headers headers;
        for (const QByteArray &name : outgoing.rawHeaderList())
            headers.append({ name, outgoing.rawHeader(name) });
        co_return co_await sendDirect(std::move(call), std::move(address), std::move(headers));
    }

    // The transfer timeout starts anew whenever bytes move, so a slow but steady answer is not cut
    // off. A call with a deadline is timed as a whole by ReplyLimits instead.
    if (!call.deadline)
        outgoing.setTransferTimeout(int(m_timings.requestNoProgress.count()));
    QNetworkReply *sent = call.body ? m_network.sendCustomRequest(outgoing, call.method, *call.body)
                                    : m_network.sendCustomRequest(outgoing, call.method);
    // close() may delete the reply during the wait. Afterwards `sent` serves only as the key to
    // remove from m_inFlight and must not be dereferenced; the reply is reached through the
    // QPointer.
    const QPointer<QNetworkReply> reply(sent);
    m_inFlight.insert(sent);
    const auto cause = std::make_shared<StopCause>(StopCause::none);
    new ReplyLimits(sent, call.deadline, cause, call.cancel);
    QPointer<ViewerSupabaseRestClient> self(this);

    co_await ViewerReplyFinished { sent };

    // Scheduled before the checks, so that none of the throws below leaks the reply. Deletion
    // waits for the event loop, so the reply can still be read up to the next co_await, and the
    // body is taken out before that.
    if (reply)
        reply->deleteLater();
    if (!self)
        throw StateError(restClientClosedText());
    m_inFlight.remove(sent);
    // The noted cause comes before the reply's error, because a stopped reply reports an error of
    // its own that would hide the reason.
    if (*cause == StopCause::cancelled)
        throw ViewerCloudRequestCancelledException();
    if (*cause == StopCause::deadline)
        throw ViewerTimeoutException(QStringLiteral("The cloud did not answer in time."));
    if (*cause == StopCause::oversize)
        throw ViewerNetworkException(ViewerNetworkFailure::httpProtocol, tooLargeText());
    if (!reply)
        throw StateError(restClientClosedText());
    // Checks the final size too, for bytes that arrived without a progress signal stopping the
    // reply. Exactly 32 MiB passes, one byte more does not.
    if (reply->bytesAvailable() > kLargestAnswer) {
        throw ViewerNetworkException(ViewerNetworkFailure::httpProtocol, tooLargeText());
    }
    // Failures below the HTTP layer (a reset, a stall after the head) win over a status already read.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    // Qt numbers connection and proxy errors below ContentAccessDenied (201). A 404 gives
    // ContentNotFoundError (203), which is no transport failure: its status and body go on to
    // readAnswer().
    const bool transportFailure = error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
    if (!status.isValid() || transportFailure)
        std::rethrow_exception(viewerCloudNetworkError(error, address));
    ViewerCloudHttpAnswer answer { status.toInt(), reply->rawHeaderPairs(), reply->readAll(), address };
    // Qt ends a reply whose connection closed before its declared length as if it were whole
    // (depending on the order in which it sees the bytes and the close): that is a broken answer.
    if (answerShorterThanDeclared(*reply, answer.body.size()))
        std::rethrow_exception(viewerCloudNetworkError(QNetworkReply::RemoteHostClosedError, address));
    QCoro::Task<ordered_json> reading = readAnswer(call.service, std::move(answer));
    ordered_json json = co_await reading;
    // The client may have been closed or deleted while the JSON was read; the result is then
    // dropped.
    if (!self || m_closed)
        throw StateError(restClientClosedText());
    co_return std::move(json);
}

QCoro::Task<ordered_json> ViewerSupabaseRestClient::readAnswer(ViewerCloudServiceKind service, ViewerCloudHttpAnswer answer)
{
    // Taken before the answer is moved into the lambda, since the order in which arguments are
    // evaluated is not fixed. The lambda holds the answer itself and no pointer to the client, so
    // it does not depend on the client's lifetime.
    const qsizetype length = answer.body.size();
    return readViewerCloudJsonSized(length, [service, answer = std::move(answer)] {
        // A function may answer plain text.
        if (service == ViewerCloudServiceKind::functions && isSuccess(answer.status)
            && !answer.body.trimmed().isEmpty()) {
            // A successful body of {"ok":true} gives an object, while one of plain words gives a
            // JSON string with that text. Failures and blank bodies take the common path below.
            if (std::optional<ordered_json> json = parseViewerCloudJson(answer.body))
                return *std::move(json);
            return ordered_json(answer.body.toStdString());
        }
        return readViewerCloudJson(service, answer);
    });
}

QCoro::Task<ordered_json> ViewerSupabaseRestClient::sendDirect(Call call, QUrl address, Headers headers)
{
    const std::optional<QNetworkProxy> proxy = viewerDirectProxy(address, m_network.proxy());
    if (!proxy) {
        // A proxy that cannot carry a connection of its own could not be kept from repeating the call.
        std::rethrow_exception(viewerCloudNetworkError(QNetworkReply::ProxyNotFoundError, address));
    }
    ViewerDirectUploadRequest request;
    request.method = call.method;
    request.address = address;
    request.headers = std::move(headers);
    request.file = call.file;
    request.body = call.body.value_or(QByteArray());
    request.offset = call.offset;
    request.length = call.length;
    // With a deadline of its own the call has no other time limit.
    request.noProgress = call.deadline ? *call.deadline : m_timings.requestNoProgress;
    request.answerLimit = call.file.isEmpty() ? kLargestAnswer : kLargestUploadAnswer;
    request.proxy = *proxy;
    const auto stop = std::make_shared<std::atomic<bool>>(false);
    const auto cause = std::make_shared<StopCause>(StopCause::none);
    // Keeps the first reason. When close() has already set the flag, the cause stays `none`, so
    // the caller is told that the client is closed and not that the call timed out or was
    // cancelled.
    const auto stopFor = [stop, cause](StopCause why) {
        if (*cause == StopCause::none && !stop->load()) {
            *cause = why;
            stop->store(true);
        }
    };
    // The context of both connections. It dies with this coroutine, so a cancel object that
    // outlives the call cannot reach it any more.
    QObject limits;
    QTimer deadline;
    if (call.deadline) {
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &limits, [stopFor] { stopFor(StopCause::deadline); });
        deadline.start(*call.deadline);
    }
    if (call.cancel) {
        QObject::connect(call.cancel.get(), &ViewerCloudRequestCancel::cancelled, &limits,
            [stopFor] { stopFor(StopCause::cancelled); });
    }
    // From here on close() can stop the request, and runningRequestCount() counts it.
    m_directUploads.insert(stop);
    QPointer<ViewerSupabaseRestClient> self(this);

    QCoro::Task<ViewerDirectUploadOutcome> sending = sendViewerDirectRequest(std::move(request), stop);
    std::optional<ViewerDirectUploadOutcome> outcome;
    std::exception_ptr failure;
    try {
        outcome = co_await sending;
    } catch (...) {
        // Kept for later, so that the flag is removed first and a close, a cancel or a deadline is
        // reported in place of the error it may have caused.
        failure = std::current_exception();
    }
    deadline.stop();
    if (!self)
        throw StateError(restClientClosedText());
    m_directUploads.remove(stop);
    if (m_closed)
        throw StateError(restClientClosedText());
    if (*cause == StopCause::cancelled)
        throw ViewerCloudRequestCancelledException();
    // With a deadline, the sender's no-progress limit has the same length, so either of the two
    // may notice first; both give the same exception.
    if (*cause == StopCause::deadline || (call.deadline && outcome && outcome->stalled))
        throw ViewerTimeoutException(QStringLiteral("The cloud did not answer in time."));
    if (stop->load())
        throw StateError(restClientClosedText());
    // Past this point `outcome` has a value, since it is empty only when the sending threw.
    if (failure)
        std::rethrow_exception(failure);
    if (outcome->answerTooLarge)
        throw ViewerNetworkException(ViewerNetworkFailure::httpProtocol, tooLargeText());
    if (outcome->error != QNetworkReply::NoError)
        std::rethrow_exception(viewerCloudNetworkError(outcome->error, address));
    ViewerCloudHttpAnswer answer { outcome->status, std::move(outcome->headers), std::move(outcome->body),
        address };
    const bool sentWhole = outcome->sentWhole;
    QCoro::Task<ordered_json> reading = readAnswer(call.service, std::move(answer));
    ordered_json reply = co_await reading;
    if (!self || m_closed)
        throw StateError(restClientClosedText());
    // Set last, so a call that throws leaves the caller's flag false.
    if (call.sentWhole)
        *call.sentWhole = sentWhole;
    co_return reply;
}
