#pragma once

#include <QString>

// Copies a written revision to the place the user chose, without ever damaging what is there.
// The bytes go to a new temporary file in the target's folder, which is flushed to disk, read back
// and compared with the expected length and SHA-256 (64 lower-case hex digits); only a copy that
// passes is renamed over the target (replacing a file there, keeping that file's permissions).
// On every failure the temporary file is removed and the target stays exactly as it was.
// Blocking: run it on a worker thread. Throws FormatException "Shranjena revizija ni prestala
// zaključnega SHA-256 preverjanja." when the copy differs, and FileSystemException (with errno)
// when the file system fails.
void copyVerifiedRevision(const QString &source, const QString &target, qint64 byteLength, const QString &sha256);
