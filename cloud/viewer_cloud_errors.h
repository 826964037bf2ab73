#pragma once

// Turns what the back end answered, or how the HTTP client failed, into the failure classes of
// src/errors. A body that is not JSON (a proxy's or a captive portal's page) never becomes a
// format error: it is the service's error with the HTTP status as its code, or, on a success
// status, an HTTP status error.

#include "src/package/run_on_worker.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QNetworkReply>
#include <QPair>
#include <QUrl>
#include <nlohmann/json.hpp>
#include <qcorotask.h>

#include <exception>
#include <optional>

enum class ViewerCloudServiceKind { auth, rest, storage, functions, plainHttp };

// One HTTP answer as the client received it.
struct ViewerCloudHttpAnswer
{
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QUrl address;
};

// Parses JSON nested at most `maxDepth` deep, in time linear in its length (the bounded reader of
// contract/json_reading); none for anything else. The callers bound the length.
std::optional<nlohmann::ordered_json> parseViewerCloudJson(QByteArrayView body, int maxDepth = 64);

// Answers up to this long are read on the calling thread; longer ones on a worker thread.
inline constexpr qsizetype kViewerCloudJsonInlineBytes = 4096;

// Runs `read` (which parses about `length` bytes of JSON) where its length allows: at once for a
// short text, on a worker thread for a longer one, so that a large answer never holds up the UI
// thread. `read` gets nothing by reference: everything it needs is copied or moved into it.
template <typename Read> auto readViewerCloudJsonSized(qsizetype length, Read read)
    -> QCoro::Task<std::invoke_result_t<Read>>
{
    if (length <= kViewerCloudJsonInlineBytes)
        co_return read();
    auto reading = runOnWorker(std::move(read));
    co_return co_await reading;
}

// The failure that an answer stands for (any status; a success status only when its body is not JSON).
std::exception_ptr viewerCloudAnswerError(ViewerCloudServiceKind service, const ViewerCloudHttpAnswer &answer);

// The JSON body of a successful answer (null for an empty one); throws the answer's failure otherwise.
nlohmann::ordered_json readViewerCloudJson(ViewerCloudServiceKind service, const ViewerCloudHttpAnswer &answer);
// The same, read off the calling thread when the body is longer than kViewerCloudJsonInlineBytes.
QCoro::Task<nlohmann::ordered_json> readViewerCloudJsonAsync(ViewerCloudServiceKind service, ViewerCloudHttpAnswer answer);

// The failure of a reply that ended with a client error: a time-out (also an abort by the caller's
// own time limits), a socket failure, a TLS failure or a failure of the HTTP exchange.
std::exception_ptr viewerCloudNetworkError(QNetworkReply::NetworkError error, const QUrl &address);
