#pragma once

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>

#include <optional>

// File helpers of the home-screen stores. Blocking: the stores run them on their own worker.
namespace home_files {

// The file's bytes when it is a regular file of at most `maxBytes` bytes that could be read in full;
// none otherwise (missing, too long, unreadable).
std::optional<QByteArray> readSmallFile(const QString &path, qint64 maxBytes);

// UTF-8 JSON of at most 32 levels of nesting; throws nlohmann's errors or FormatException otherwise.
nlohmann::ordered_json parseJson(const QByteArray &bytes);

// Creates the folder and its parents (mode 0700) and refuses a folder that is not private to the
// user (a link, another owner, writable by others); throws FileSystemException.
void ensureFolder(const QString &folder);

// Whether the existing folder may be read from: see checkPrivateFolder.
bool isPrivateFolder(const QString &folder);

// Replaces the file through writeFileAtomically; throws FileSystemException.
void replaceFile(const QString &path, const QByteArray &bytes);

} // namespace home_files
