#pragma once

#include <qcorotask.h>

// A team-shared project downloaded for viewing. Owned by the workspace tab that shows it.
class ViewerTeamOpenedProject
{
public:
    virtual ~ViewerTeamOpenedProject() = default;

    // Releases the download once (its temporary folder is deleted, file-system failures are
    // ignored); later calls give the same result.
    virtual QCoro::Task<> dispose() = 0;
};
