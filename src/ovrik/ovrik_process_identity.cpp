#include "src/ovrik/ovrik_process_identity.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <unistd.h>

namespace {

// The system's highest process id; the kernel's own bound when it cannot be read.
qint64 highestProcessId()
{
    constexpr qint64 kKernelLimit = 4194304;
    QFile limit(QStringLiteral("/proc/sys/kernel/pid_max"));
    if (!limit.open(QIODevice::ReadOnly))
        return kKernelLimit;
    bool isNumber = false;
    const qint64 value = limit.read(32).trimmed().toLongLong(&isNumber);
    return isNumber && value > 0 && value <= kKernelLimit ? value : kKernelLimit;
}

qint64 nanosecondsOf(const timespec &time)
{
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

} // namespace

bool OvrikProcessIdentity::isPossibleId(qint64 value)
{
    static const qint64 highest = highestProcessId();
    return value >= 1 && value <= highest;
}

std::optional<OvrikProcessIdentity> OvrikProcessIdentity::of(qint64 pid)
{
    if (!isPossibleId(pid))
        return std::nullopt;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.read(4096);
    // The name in parentheses may hold anything; the fields after its last ')' start with the state.
    const qsizetype end = line.lastIndexOf(')');
    if (end < 0)
        return std::nullopt;
    const QList<QByteArray> fields = line.mid(end + 2).split(' ');
    // State is field 3 of the line, the start time field 22.
    constexpr qsizetype kStartTime = 22 - 3;
    if (fields.size() <= kStartTime || fields[0] == "Z" || fields[0] == "X")
        return std::nullopt;
    bool isNumber = false;
    const quint64 startTime = fields[kStartTime].toULongLong(&isNumber);
    if (!isNumber)
        return std::nullopt;
    return OvrikProcessIdentity { pid, startTime };
}

OvrikProcessIdentity OvrikProcessIdentity::current()
{
    const qint64 self = qint64(::getpid());
    return of(self).value_or(OvrikProcessIdentity { self, 0 });
}

bool OvrikProcessIdentity::isRunning() const
{
    const std::optional<OvrikProcessIdentity> now = of(pid);
    return now && now->startTime == startTime;
}

bool OvrikProcessIdentity::startedAfter(const timespec &moment) const
{
    timespec boot {};
    timespec wall {};
    if (::clock_gettime(CLOCK_BOOTTIME, &boot) != 0 || ::clock_gettime(CLOCK_REALTIME, &wall) != 0)
        return false;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (ticks <= 0)
        return false;
    const qint64 sinceBoot = qint64(startTime / quint64(ticks)) * 1000000000
        + qint64(startTime % quint64(ticks)) * (1000000000 / ticks);
    const qint64 started = nanosecondsOf(wall) - (nanosecondsOf(boot) - sinceBoot);
    // The start time is kept in whole ticks: only a start a tick after the moment is surely later.
    return started > nanosecondsOf(moment) + 1000000000 / ticks;
}
