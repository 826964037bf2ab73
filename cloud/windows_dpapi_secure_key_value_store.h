#pragma once

#include "cloud/viewer_secure_key_value_store.h"

#include <QString>

// One sealed file per key in a folder: "<lower-case hex SHA-256 of the UTF-8 key>.sealed", the
// value's UTF-8 bytes sealed with AES-256-GCM under the user's key file (see ViewerSealingKey),
// the file's name being part of the authenticated data, so that a file copied onto another key's
// name does not open. Keeps the name of the store it stands in for on Windows.
//
// `read` gives none for a missing, empty, too long, foreign or damaged file and when the key file is missing
// or may not be used; nothing is deleted. `write` seals into "<value file>.<pid>.<32 hex>.partial",
// flushes it to disk and renames it over the value file (the temporary file is always removed) and
// throws on failure, leaving the old value as it was. File and cipher work runs on a worker thread;
// call from the UI thread. Owners of one folder use different keys or serialise their calls.
class WindowsDpapiSecureKeyValueStore : public ViewerSecureKeyValueStore
{
public:
    // The key file is the user's (ViewerSealingKey::defaultFilePath()).
    explicit WindowsDpapiSecureKeyValueStore(QString folder);
    WindowsDpapiSecureKeyValueStore(QString folder, QString keyFilePath);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    // The longest value file that is read: a session, or the team notifications of one account
    // (at most 10000 entries), with room to spare. A longer file reads as none, unread; a value
    // that would seal longer is refused by `write` with ArgumentError.
    static constexpr qint64 kLargestSealedFile = qint64(4) * 1024 * 1024;

    const QString &folder() const noexcept { return m_folder; }
    // The value file's name of a key.
    static QString valueFileName(const QString &key);
    // The process id in the name of a temporary file that `write` makes, or none for other names.
    static std::optional<qint64> temporaryFileWriter(const QString &name);

private:
    QString m_folder;
    QString m_keyFilePath;
};
