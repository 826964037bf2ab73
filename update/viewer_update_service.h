#pragma once

#include <QStringList>
#include <qcorotask.h>

// Self-update of the running build. Only what start-up needs is declared so far; the update
// check, download and hand-over are not part of this build yet.
class ViewerUpdateService
{
public:
    // The paths an update asked to reopen, or none; never fails. Without the update hand-over in
    // this build there is never a relaunch file to take over, so the list is empty.
    static QCoro::Task<QStringList> consumeRelaunchPaths();
};
