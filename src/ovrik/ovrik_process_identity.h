#pragma once

#include <QtGlobal>

#include <ctime>
#include <optional>

// A process told apart from every later one that gets its id: the id and the start time the system
// keeps for it (clock ticks after boot, /proc/<id>/stat). A process id alone names whatever runs
// under it now, which after the process has gone may be an unrelated one.
struct OvrikProcessIdentity
{
    qint64 pid = 0;
    quint64 startTime = 0;

    // The process that runs under `pid` now; none when nothing runs there (a zombie has ended), or
    // `pid` cannot be a process id of this system.
    static std::optional<OvrikProcessIdentity> of(qint64 pid);
    static OvrikProcessIdentity current();
    // Whether `value` can be a process id here: 1 to the system's highest (kernel.pid_max).
    static bool isPossibleId(qint64 value);

    // Whether this very process still runs.
    bool isRunning() const;
    // Whether the process started later than `moment` (wall clock): it cannot be one that ran then.
    bool startedAfter(const timespec &moment) const;

    friend bool operator==(const OvrikProcessIdentity &, const OvrikProcessIdentity &) = default;
};
