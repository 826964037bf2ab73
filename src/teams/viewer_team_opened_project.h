#pragma once

#include <QSet>
#include <QString>
#include <qcorotask.h>

// A team-shared project downloaded for viewing. Owned by the workspace tab that shows it.
class ViewerTeamOpenedProject
{
public:
    virtual ~ViewerTeamOpenedProject() = default;

    // The project the share names and the team that shares it.
    virtual QString projectId() const = 0;
    virtual QString teamName() const = 0;
    // Photos the team archived: never shown, never chosen first.
    virtual QSet<QString> archivedPhotoIds() const = 0;

    // Releases the download once (its temporary folder is deleted, file-system failures are
    // ignored); later calls give the same result.
    virtual QCoro::Task<> dispose() = 0;
};
