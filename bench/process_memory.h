#pragma once

// This process's memory as /proc/self/status and the allocator give it.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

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

// The memory the process's allocations hold (what malloc has handed out and not had back, in the heap
// and in blocks of their own) in KiB; -1 where the allocator does not tell.
inline qint64 liveHeapKilobytes()
{
#if defined(__GLIBC__)
    const struct mallinfo2 info = mallinfo2();
    return qint64((info.uordblks + info.hblkhd) / 1024);
#else
    return -1;
#endif
}

} // namespace bench_support
