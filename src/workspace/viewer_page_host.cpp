// The window host: drops, the open-file dialog, the about entry and the settings glue.

#include "src/workspace/viewer_page.h"

void ZorvelViewerPageState::chooseFile() {}

void ZorvelViewerPageState::showAboutDiagnostics() {}

QCoro::Task<> ZorvelViewerPageState::showViewerSettings()
{
    co_return;
}
