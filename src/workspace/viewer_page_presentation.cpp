// Presentation mode and the presentation keys the window host reports.

#include "src/workspace/viewer_page.h"

// Switches presentation mode and passes the new state to the environment after the page has been
// rebuilt for it. Entering needs a loaded photo, leaving does not, and a request for the current
// state does nothing.
void ZorvelViewerPageState::setPresentationMode(bool enabled)
{
    if (enabled && (!m_tab.imageBytes || !m_tab.capture))
        return;
    if (enabled == m_life.presentationMode)
        return;
    m_life.presentationMode = enabled;
    status(enabled ? QStringLiteral("Predstavitev je vključena. Za izhod pritisni F11 ali Escape.")
                   : QStringLiteral("Predstavitev je zaključena."));
    m_tab.statusIsError = false;
    rebuild();
    m_environment->setPresentationEnabled(enabled);
}

void ZorvelViewerPageState::togglePresentationMode()
{
    setPresentationMode(!m_life.presentationMode);
}

// Unknown commands are ignored, and so is "exit" outside presentation mode.
void ZorvelViewerPageState::handleNativePresentationShortcut(const QString &command)
{
    if (!isMounted())
        return;
    if (command == QStringLiteral("toggle"))
        togglePresentationMode();
    else if (command == QStringLiteral("exit") && m_life.presentationMode)
        setPresentationMode(false);
}
