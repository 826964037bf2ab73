#pragma once

// The client of the back end's table and procedure interface, its object storage (uploads) and
// its edge functions. It keeps no session: every call names its bearer (a user's access token,
// or empty for none). Answers are read as JSON of bounded depth and size; any 2xx is a success,
// and an empty answer (204) is null. Reads go through the shared network access manager; every
// call that may change something (procedures, uploads, edge functions) is written to the network at
// most once, on a connection of its own (send() decides, viewer_direct_upload.h sends). Lives on
// the UI thread and owns its replies.

#include "cloud/viewer_cloud_errors.h"
#include "cloud/viewer_cloud_request_cancel.h"
#include "cloud/viewer_cloud_timings.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QSet>
#include <QUrl>
#include <nlohmann/json.hpp>
#include <qcorotask.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

class QNetworkReply;

class ViewerSupabaseRestClient : public QObject
{
    Q_OBJECT

public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    using QueryItems = QList<QPair<QString, QString>>;

    // The caller's own time limit and headers of a procedure call. Without a deadline the call is
    // given up only when nothing moves for the transfer time-out.
    struct CallOptions
    {
        Headers headers; // set after the identification headers, so they may replace them
        std::optional<std::chrono::milliseconds> deadline;
        // When given, `cancel` on it aborts the call (ViewerCloudRequestCancelledException).
        std::shared_ptr<ViewerCloudRequestCancel> cancel;
    };

    ViewerSupabaseRestClient(QUrl projectUrl, QString anonKey, ViewerCloudTimings timings, QObject *parent = nullptr);
    ~ViewerSupabaseRestClient() override;

    const QString &anonKey() const noexcept { return m_anonKey; }

    // GET of a table with the query items in the given order.
    QCoro::Task<nlohmann::ordered_json> select(QString table, QueryItems query, QString bearer);
    // POST of a remote procedure with `parameters` as the body, their keys in the given order.
    QCoro::Task<nlohmann::ordered_json> rpc(
        QString procedure, nlohmann::ordered_json parameters, QString bearer, CallOptions options = {});
    // Stores the file at `path` of `bucket`, streamed from disk. Immutable objects are cached for a
    // year and never overwrite; the others are not cached and overwrite.
    QCoro::Task<nlohmann::ordered_json> upload(
        QString bucket, QString path, QString contentType, QString filePath, QString bearer, bool immutable);
    // Whether uploads (like every call that changes something) can go on connections of their own,
    // straight or through a tunnelling proxy; only then can a byte range of a file be sent.
    bool sendsUploadsDirectly() const;
    // Stores `length` bytes of the file from `offset` as a mutable object, as upload() does. Requires
    // sendsUploadsDirectly().
    QCoro::Task<> uploadRange(
        QString bucket, QString path, QString contentType, QString filePath, qint64 offset, qint64 length, QString bearer);
    // POST of an edge function with a JSON body; a failure status is a ViewerEdgeFunctionException
    // with the decoded body. A successful answer that is not JSON is given as a JSON string.
    QCoro::Task<nlohmann::ordered_json> invokeFunction(QString name, nlohmann::ordered_json body, Headers headers,
        QString bearer, std::optional<std::chrono::milliseconds> deadline);

    // Aborts every request; their callers fail as closed. Later calls fail at once.
    void close();

    // Requests sent and not yet aborted or answered.
    int runningRequestCount() const;

private:
    struct Call;
    QCoro::Task<nlohmann::ordered_json> send(Call call);
    // A call that changes something, written once on a connection of its own by a worker.
    QCoro::Task<nlohmann::ordered_json> sendDirect(Call call, QUrl address, Headers headers);
    static QCoro::Task<nlohmann::ordered_json> readAnswer(ViewerCloudServiceKind service, ViewerCloudHttpAnswer answer);
    static Call uploadCall(
        QString bucket, QString path, QString contentType, QString filePath, QString bearer, bool immutable);
    QUrl addressOf(const QString &path) const;

    QUrl m_projectUrl;
    QString m_anonKey;
    ViewerCloudTimings m_timings;
    QNetworkAccessManager m_network;
    QSet<QNetworkReply *> m_inFlight;
    // The stop flags of the running calls on connections of their own, set by close().
    QSet<std::shared_ptr<std::atomic<bool>>> m_directUploads;
    bool m_closed = false;
};
