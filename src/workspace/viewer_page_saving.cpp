// Saving an edited project as a new local revision.

#include "src/workspace/viewer_page.h"

QCoro::Task<> ZorvelViewerPageState::saveEditedPackageLocally()
{
    co_return;
}
