#pragma once

// Turns what the back end answered, or how the HTTP client failed, into the failure classes of
// src/errors. A body that is not JSON (a proxy's or a captive portal's page) never becomes a
// format error: it is the service's error with the HTTP status as its code, or, on a success
// status, an HTTP status error.

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QPair>
#include <QUrl>
#include <nlohmann/json.hpp>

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

// Parses JSON nested at most `maxDepth` deep; none for anything else.
std::optional<nlohmann::ordered_json> parseViewerCloudJson(const QByteArray &body, int maxDepth = 64);

// The failure that an answer stands for (any status; a success status only when its body is not JSON).
std::exception_ptr viewerCloudAnswerError(ViewerCloudServiceKind service, const ViewerCloudHttpAnswer &answer);

// The JSON body of a successful answer (null for an empty one); throws the answer's failure otherwise.
nlohmann::ordered_json readViewerCloudJson(ViewerCloudServiceKind service, const ViewerCloudHttpAnswer &answer);

// The failure of a reply that ended with a client error: a time-out (also an abort by the caller's
// own time limits), a socket failure, a TLS failure or a failure of the HTTP exchange.
std::exception_ptr viewerCloudNetworkError(QNetworkReply::NetworkError error, const QUrl &address);
