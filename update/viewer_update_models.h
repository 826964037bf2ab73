#pragma once

// The values of a self-update: the running build, an offered update, a check's result, download
// progress, the time limits, and the failure whose message the update dialog shows.

#include "contract/model_errors.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <optional>

struct ViewerInstalledVersion
{
    QString version;
    int build = 0;
};

// An offered update; made only by the manifest parser.
struct ViewerUpdate
{
    QString channel; // upper case
    int installedBuild = 0;
    QString latestVersion;
    int latestBuild = 0;
    int minimumBuild = 0;
    QUrl installerUrl;
    QString sha256; // 64 upper-case hexadecimal digits
    qint64 length = 0;
    QString message;

    bool isMandatory() const { return minimumBuild > installedBuild; }
    // "0.9.32+67": what the installed executable's version marker must hold.
    QString expectedVersion() const { return latestVersion + u'+' + QString::number(latestBuild); }
};

enum class ViewerUpdateCheckStatus { idle, checking, upToDate, updateAvailable, unavailable };

struct ViewerUpdateCheckResult
{
    ViewerUpdateCheckStatus status = ViewerUpdateCheckStatus::idle;
    QDateTime checkTime; // UTC, or null
    std::optional<ViewerUpdate> update; // only with updateAvailable
};

struct ViewerUpdateDownloadProgress
{
    qint64 receivedBytes = 0;
    qint64 totalBytes = 0;

    double fraction() const
    {
        if (totalBytes < 1)
            return 0.0;
        return std::clamp(double(receivedBytes) / double(totalBytes), 0.0, 1.0);
    }
};

// Every duration of the update service; tests shrink them.
struct ViewerUpdateTimings
{
    std::chrono::milliseconds check { 6000 }; // the whole manifest load
    std::chrono::milliseconds connect { 6000 }; // until the response head
    std::chrono::milliseconds manifestGap { 6000 }; // between manifest chunks
    std::chrono::milliseconds downloadGap { 600000 }; // between installer chunks
    std::chrono::milliseconds readiness { 8000 }; // the hand-over script's answer
    std::chrono::milliseconds readinessPoll { 50 };
};

// A failed download whose message is the user's text.
class ViewerUpdateException : public ModelException
{
public:
    using ModelException::ModelException;
};

// The installer that arrived is not the one the manifest names: its declared or received length, or
// its SHA-256, differs.
class ViewerUpdateVerificationException : public ViewerUpdateException
{
public:
    using ViewerUpdateException::ViewerUpdateException;
};

// The update's installer address or channel is not one this build takes updates from.
class ViewerUpdateOriginException : public ViewerUpdateException
{
public:
    using ViewerUpdateException::ViewerUpdateException;
};
