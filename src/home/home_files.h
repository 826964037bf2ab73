#pragma once

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>

#include <optional>

// File helpers of the home-screen stores. Synchronous; UI thread (the files are a few kilobytes).
namespace home_files {

// The file's bytes when it is a regular file of at most `maxBytes` bytes that could be read in full;
// none otherwise (missing, too long, unreadable).
std::optional<QByteArray> readSmallFile(const QString &path, qint64 maxBytes);

// UTF-8 JSON of at most 32 levels of nesting; throws nlohmann's errors or FormatException otherwise.
nlohmann::ordered_json parseJson(const QByteArray &bytes);

// Creates the folder and its parents (mode 0700); throws FileSystemException.
void ensureFolder(const QString &folder);

// Writes `bytes` to `path` (created or truncated) and flushes them to disk; throws FileSystemException.
void writeFlushed(const QString &path, const QByteArray &bytes);

// Renames `from` over `to`, replacing it; throws FileSystemException.
void renameOver(const QString &from, const QString &to);

// Removes the file when it exists; throws FileSystemException when it cannot.
void removeIfExists(const QString &path);

// Writes the bytes to "<path>.tmp" and renames that over `path`; the temporary file is removed
// when a step fails. Throws FileSystemException.
void replaceFile(const QString &path, const QByteArray &bytes);

} // namespace home_files
