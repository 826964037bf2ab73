#pragma once

#include "src/settings/viewer_settings.h"

#include <QByteArray>
#include <QString>
#include <QThreadPool>
#include <qcorotask.h>

#include <optional>

// Keeps ViewerSettings in "settings-v1.json" in the folder "Zorvel Viewer" of the per-user data
// folder (the XDG data home). Used from the UI thread; the file work runs on worker threads.
// The store keeps no copy of the record and resolves the file's place on every load and save.
class ViewerSettingsStore
{
public:
    static constexpr qsizetype kMaxFileCharacters = 65536;

    // The store of the signed-in desktop user.
    ViewerSettingsStore();
    // A store whose settings file lies directly in `folder` (tests).
    explicit ViewerSettingsStore(QString folder);
    // Waits for the writes still queued.
    ~ViewerSettingsStore();
    ViewerSettingsStore(const ViewerSettingsStore &) = delete;
    ViewerSettingsStore &operator=(const ViewerSettingsStore &) = delete;

    // The folder and the file the next load or save uses; empty when no data folder is known.
    QString folderPath() const;
    QString filePath() const;

    // The stored record, or the defaults when the file is missing or cannot be read in full, or
    // when its folder is not private to the user (a link, another owner, writable by others).
    // Also removes the temporary files that writers which no longer run left in the folder.
    // Never fails.
    QCoro::Task<ViewerSettings> load() const;

    // Writes the record. Writes run one after another in the order of the calls, each after the
    // previous one has finished, whether it succeeded or not. The file is replaced atomically: a
    // temporary file in the same folder is written and flushed to disk, then renamed over the old
    // file, so a crash leaves either the old or the new settings (writeFileAtomically). A folder
    // that is not private to the user is refused. Fails with FileSystemException
    // (message, path and errno) for this write's failure; later writes are not affected.
    QCoro::Task<> save(ViewerSettings settings);

    // The record held by the bytes of a settings file. Throws FormatException
    // "Viewer settings are too large." (more than kMaxFileCharacters UTF-16 code units),
    // "Viewer settings are invalid." (malformed UTF-8 or JSON, nested too deep, not an object) or
    // the errors of ViewerSettings::fromJson.
    static ViewerSettings parseFileContent(const QByteArray &bytes);

private:
    std::optional<QString> m_folderOverride;
    // One thread: the queue of writes.
    QThreadPool m_writeQueue;
};
