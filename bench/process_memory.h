#pragma once

// This process's memory as /proc/self/status gives it.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstring>

namespace bench_support {

// The value of a line of /proc/self/status ("VmRSS:", "VmHWM:") in KiB; -1 when unreadable.
inline qint64 statusKilobytes(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qsizetype(std::strlen(key))).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

} // namespace bench_support
