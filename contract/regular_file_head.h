#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The first `limit` bytes of the regular file at `path` (all of it when shorter); none when it is
// missing, is not a regular file or cannot be read. Opened without blocking, so that a FIFO in the
// file's place cannot stall the caller.
std::optional<QByteArray> readRegularFileHead(const QString &path, qint64 limit);
