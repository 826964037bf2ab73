#pragma once

// The update folder and the files in it: where it is, the release match of an installer on disk,
// and the relaunch list that a hand-over leaves for the next start.

#include "update/viewer_update_models.h"

#include <QStringList>
#include <qcorotask.h>

namespace viewer_update_files {

inline constexpr int kMaxRelaunchPaths = 32;
inline constexpr int kMaxRelaunchPathLength = 32767;
inline constexpr qint64 kMaxRelaunchFileBytes = 65536;
inline constexpr const char *kSessionVariable = "ZORVEL_VIEWER_UPDATE_SESSION";

// ${XDG_CACHE_HOME:-~/.cache}/Merovan/ZorvelViewerUpdates (a relative XDG_CACHE_HOME is ignored).
QString defaultFolder();

// Creates the folder and its parents with mode 0700 and refuses one that is a link, belongs to
// another user or is writable by others: 0, or the errno of the step that failed.
int preparePrivateFolder(const QString &folder);

// The file exists, has `length` bytes and its content's SHA-256 is `sha256` (hexadecimal, either
// case), read in bounded chunks. A missing file is false; a file that cannot be read throws
// FileSystemException. Blocking.
bool matchesRelease(const QString &file, qint64 length, const QString &sha256);
// The same on a worker thread.
QCoro::Task<bool> matchesReleaseOnWorker(QString file, qint64 length, QString sha256);

// Entries in order while fewer than 32 are taken: at most 32767 characters, a supported file ending,
// made absolute against the working folder, not taken before (paths compare exactly).
QStringList sanitizeRelaunchPaths(const QStringList &paths);

// The folder that holds `file` is `folder` (both made absolute; compared exactly).
bool isDirectChild(const QString &file, const QString &folder);

// The compact relaunch file for `paths` (already sanitised).
QByteArray relaunchFileBytes(const QStringList &paths);

// The paths of the relaunch file that `sessionValue` names in `folder`, deleting that file; none
// when the value, the file's place, its name or its content is wrong. Never throws. Blocking.
QStringList consumeRelaunchFile(const QString &sessionValue, const QString &folder);

} // namespace viewer_update_files
