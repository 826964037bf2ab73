#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What the command line asks of the viewer: local paths to open and at most one team invitation.
struct ViewerLaunchRequest
{
    // Absolute paths in argument order, then the relaunch paths, without duplicates.
    QStringList paths;
    std::optional<QString> invitationId;

    // Pure: relative paths are resolved against `workingDirectory` (the process's when empty).
    static ViewerLaunchRequest fromArguments(const QStringList &arguments, const QStringList &relaunchPaths,
                                             const QString &workingDirectory = {});
    // The UUID of "zorvel-viewer://invitation/<uuid>" (lower-case hex, version 1-5, variant 8-b).
    static std::optional<QString> invitationIdFromUri(const QString &text);
    // A ".zorvel", ".jpg", ".jpeg", ".png" or ".webp" path that is not a URI.
    static bool isSupportedLocalPath(const QString &text);
    // The arguments with each "file:" URL of this machine (no host or "localhost", an absolute path,
    // no query or fragment) replaced by its decoded local path, as desktop launchers pass files;
    // every other argument unchanged.
    static QStringList withFileUrlsAsPaths(const QStringList &arguments);
};
