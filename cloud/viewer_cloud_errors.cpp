/*
 * Turns HTTP answers and Qt network errors into the exception types the rest of the cloud code
 * tells apart. An answer is parsed as bounded JSON; a usable success is returned, and anything
 * else goes through viewerCloudAnswerError(), which picks the exception type by service and fills
 * it from the body, or from the HTTP status where the body says nothing. Requests that failed in
 * the network layer take a separate path through viewerCloudNetworkError(). Errors are built as
 * exception_ptr, so a caller can keep one or rethrow it.
 */
#include "cloud/viewer_cloud_errors.h"

#include "cloud/viewer_cloud_http_status.h"
#include "contract/json_reading.h"
#include "src/errors/viewer_failures.h"

#include <QMetaEnum>

using nlohmann::ordered_json;

namespace {

using viewer_cloud_http::isSuccess;

// Accepts a code sent as text or as an integer, so 409 and "409" both give "409". Other types
// count as absent, and the callers then fall back to the HTTP status.
std::optional<QString> textOrNumberOf(const ordered_json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end())
        return std::nullopt;
    if (found->is_string())
        return QString::fromStdString(found->get<std::string>());
    if (found->is_number_integer())
        return QString::number(found->get<qint64>());
    return std::nullopt;
}

// The order of the keys is their priority. A value that is not a string is passed over: { "msg":
// null, "message": "x" } gives "x". An empty string counts as found.
std::optional<QString> firstText(const ordered_json &object, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        const auto found = object.find(key);
        if (found != object.end() && found->is_string())
            return QString::fromStdString(found->get<std::string>());
    }
    return std::nullopt;
}

// HTTP header names ignore case. The first match wins, and a missing header gives an empty value.
QByteArray headerOf(const ViewerCloudHttpAnswer &answer, const QByteArray &name)
{
    for (const auto &[key, value] : answer.headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// The result goes into exception messages, so the parts of an address that may carry credentials
// or tokens are cut off.
QString safeAddress(const QUrl &address)
{
    return address.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

std::exception_ptr authError(const ViewerCloudHttpAnswer &answer, const std::optional<ordered_json> &json)
{
    // Judged by the HTTP status alone, so the body cannot change whether the error counts as
    // retryable.
    const bool retryable = AuthException::isRetryableStatus(answer.status);
    if (!json || !json->is_object()) {
        return std::make_exception_ptr(AuthException(QStringLiteral("Auth service failed (%1).").arg(answer.status),
            answer.status, QString::number(answer.status), retryable));
    }
    const QString message
        = firstText(*json, { "msg", "message", "error_description", "error" })
              .value_or(QStringLiteral("Auth service failed (%1).").arg(answer.status));
    // "code" is read only when the answer names the API version tested here and the value is a
    // string; otherwise a string "error_code" is used. With neither, the code stays empty and,
    // unlike in the branch without JSON, is not replaced by the status.
    std::optional<QString> code;
    const auto versioned = json->find("code");
    if (headerOf(answer, "X-Supabase-Api-Version") == "2024-01-01" && versioned != json->end()
        && versioned->is_string())
        code = QString::fromStdString(versioned->get<std::string>());
    else if (const auto legacy = json->find("error_code"); legacy != json->end() && legacy->is_string())
        code = QString::fromStdString(legacy->get<std::string>());
    return std::make_exception_ptr(AuthException(message, answer.status, code, retryable));
}

std::exception_ptr restError(const ViewerCloudHttpAnswer &answer, const std::optional<ordered_json> &json)
{
    const QString status = QString::number(answer.status);
    if (!json || !json->is_object())
        return std::make_exception_ptr(
            PostgrestException(QStringLiteral("Data service failed (%1).").arg(answer.status), status));
    // Absent and null both mean no detail. Text is taken as it is, while an object, array or
    // number is kept as its JSON text.
    const auto detailOf = [&json](const char *key) -> std::optional<QString> {
        const auto found = json->find(key);
        if (found == json->end() || found->is_null())
            return std::nullopt;
        return found->is_string() ? QString::fromStdString(found->get<std::string>())
                                  : QString::fromStdString(found->dump());
    };
    // Without a code in the body the HTTP status takes its place, so a 503 gives "503".
    // isTransientCommitError() is declared to look for such three-digit codes, so this fallback
    // bears on whether a commit is sent again.
    return std::make_exception_ptr(PostgrestException(
        firstText(*json, { "message" }).value_or(QStringLiteral("Data service failed (%1).").arg(answer.status)),
        textOrNumberOf(*json, "code").value_or(status), detailOf("details"), detailOf("hint")));
}

std::exception_ptr storageError(const ViewerCloudHttpAnswer &answer, const std::optional<ordered_json> &json)
{
    const QString status = QString::number(answer.status);
    if (!json || !json->is_object()) {
        return std::make_exception_ptr(StorageException(
            QStringLiteral("Storage failed (%1).").arg(answer.status), status, answer.status));
    }
    // The code in the body may differ from the HTTP status, and both are kept: a 400 with {
    // "statusCode": "409" } gives code "409" beside status 400.
    return std::make_exception_ptr(StorageException(
        firstText(*json, { "message", "error" }).value_or(QStringLiteral("Storage failed (%1).").arg(answer.status)),
        textOrNumberOf(*json, "statusCode").value_or(status), answer.status, firstText(*json, { "error" })));
}

std::exception_ptr functionError(const ViewerCloudHttpAnswer &answer, const std::optional<ordered_json> &json)
{
    QString message = QStringLiteral("Edge function failed (%1).").arg(answer.status);
    if (json && json->is_object())
        message = firstText(*json, { "message", "error" }).value_or(message);
    // The whole body travels with the exception, so that callers can read fields of their own; a
    // body that is not JSON becomes a null value.
    return std::make_exception_ptr(
        ViewerEdgeFunctionException(answer.status, json.value_or(ordered_json()), message));
}

} // namespace

// An empty optional means the text could not be parsed. The valid text "null" gives an optional
// that holds a JSON null, so the two stay distinct.
std::optional<ordered_json> parseViewerCloudJson(QByteArrayView body, int maxDepth)
{
    try {
        return json_reading::parseBoundedJson(body, maxDepth);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

std::exception_ptr viewerCloudAnswerError(ViewerCloudServiceKind service, const ViewerCloudHttpAnswer &answer)
{
    const std::optional<ordered_json> json = parseViewerCloudJson(answer.body);
    // A page that is not the service's answer, given with a success or redirect status.
    if (answer.status < 400 && service != ViewerCloudServiceKind::plainHttp && !(json && isSuccess(answer.status))) {
        // A 200 with an HTML page and a 302 with any body end here, whereas a 404 page goes on to
        // the error of its service.
        return std::make_exception_ptr(ViewerHttpStatusException(answer.status, answer.address,
            QStringLiteral("Unexpected answer (%1) from %2.").arg(answer.status).arg(safeAddress(answer.address))));
    }
    switch (service) {
    case ViewerCloudServiceKind::auth:
        return authError(answer, json);
    case ViewerCloudServiceKind::rest:
        return restError(answer, json);
    case ViewerCloudServiceKind::storage:
        return storageError(answer, json);
    case ViewerCloudServiceKind::functions:
        return functionError(answer, json);
    // Leaves the switch for the general HTTP error below.
    case ViewerCloudServiceKind::plainHttp:
        break;
    }
    return std::make_exception_ptr(ViewerHttpStatusException(answer.status, answer.address,
        QStringLiteral("HTTP request failed (%1) at %2.").arg(answer.status).arg(safeAddress(answer.address))));
}

ordered_json readViewerCloudJson(ViewerCloudServiceKind service, const ViewerCloudHttpAnswer &answer)
{
    if (isSuccess(answer.status)) {
        // A success without a body, such as a 204, is a valid answer and reads as JSON null. A
        // success whose body does not parse drops out of this block and is thrown as an error.
        if (answer.body.trimmed().isEmpty())
            return nullptr;
        if (std::optional<ordered_json> json = parseViewerCloudJson(answer.body))
            return *std::move(json);
    }
    std::rethrow_exception(viewerCloudAnswerError(service, answer));
}

QCoro::Task<ordered_json> readViewerCloudJsonAsync(ViewerCloudServiceKind service, ViewerCloudHttpAnswer answer)
{
    // Taken before the lambda below moves the answer away; the lambda owns the answer, so the body
    // lives as long as the reading needs it.
    const qsizetype length = answer.body.size();
    // Named first: GCC 12 destroys some temporaries of a co_await expression twice.
    QCoro::Task<ordered_json> reading = readViewerCloudJsonSized(
        length, [service, answer = std::move(answer)] { return readViewerCloudJson(service, answer); });
    co_return co_await reading;
}

std::exception_ptr viewerCloudNetworkError(QNetworkReply::NetworkError error, const QUrl &address)
{
    // valueToKey() gives null for a value without a name in the enum, hence the "unknown" below.
    const char *name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
    const QString message = QStringLiteral("Request to %1 failed (%2).")
                                .arg(safeAddress(address), QString::fromLatin1(name ? name : "unknown"));
    // The grouping decides more than the text: isTransientCommitError() is declared to allow a
    // second commit after a socket failure, a client failure or a time-out, so moving a case to
    // another group can change what is sent again.
    switch (error) {
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        // Qt reports a request aborted by its transfer time-out as cancelled, so both codes become
        // a time-out; a request aborted for another reason looks the same here.
        return std::make_exception_ptr(ViewerTimeoutException(message));
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownProxyError:
        return std::make_exception_ptr(ViewerNetworkException(ViewerNetworkFailure::socket, message));
    // Unlike the proxy failures above, which count as socket failures, a proxy that demands
    // authentication or refuses the connection gets a kind of its own.
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return std::make_exception_ptr(ViewerNetworkException(ViewerNetworkFailure::proxyRefused, message));
    case QNetworkReply::ProxyConnectionRefusedError:
        return std::make_exception_ptr(ViewerNetworkException(ViewerNetworkFailure::proxyConnectionRefused, message));
    case QNetworkReply::SslHandshakeFailedError:
        return std::make_exception_ptr(ViewerNetworkException(ViewerNetworkFailure::tlsHandshake, message));
    case QNetworkReply::NoError:
        return std::make_exception_ptr(ViewerNetworkException(ViewerNetworkFailure::client, message));
    default:
        // Takes the codes not listed above, such as content and protocol errors.
        return std::make_exception_ptr(ViewerNetworkException(ViewerNetworkFailure::httpProtocol, message));
    }
}
