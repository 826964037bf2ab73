#pragma once

// The id of a process that has ended and been reaped, so that nothing runs under it.

#include <QtGlobal>

#include <sys/wait.h>
#include <unistd.h>

inline qint64 deadProcessId()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}
