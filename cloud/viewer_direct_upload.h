#pragma once

// A file sent as the body of one HTTP/1.1 request on a connection of its own, written in large
// blocks by the calling (worker) thread with blocking socket calls, and the answer read back with
// ViewerHttpAnswerReader. https is verified as the network access manager verifies it by default
// (the default TLS configuration, the peer's name). The connection closes after the answer.

#include <QByteArray>
#include <QList>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPair>
#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>

struct ViewerDirectUploadRequest
{
    QByteArray method;
    QUrl address; // http or https, no user information
    // Sent as given, after Host; Content-Length (the file's size) and Connection are added.
    QList<QPair<QByteArray, QByteArray>> headers;
    QString file;
    // The bytes of `file` sent: from `offset`, `length` of them (all to the end when negative).
    qint64 offset = 0;
    qint64 length = -1;
    // Given up when nothing is sent or received for this long.
    std::chrono::milliseconds noProgress { 30000 };
    qint64 answerLimit = 1024 * 1024;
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
};

// Blocks until the answer is read, the connection fails or `stop` is set (checked at least every
// 100 ms while sending and reading). Throws FileSystemException when the file cannot be read or
// ends before the range does.
ViewerDirectUploadOutcome sendViewerDirectUpload(
    const ViewerDirectUploadRequest &request, const std::atomic<bool> &stop);

// Whether the network access manager would reach `address` without a proxy.
bool viewerDirectUploadPossible(const QUrl &address, const QNetworkProxy &managerProxy);
