// The status line's notice of a lost link to the cloud.

#include "src/workspace/viewer_page.h"

const QString &ZorvelViewerPageState::cloudLinkLostStatus()
{
    static const QString text = QStringLiteral(
        "Povezava z Zorvel Cloud je prekinjena. Prikazani projekti morda niso aktualni; osvežijo se, ko bo povezava "
        "spet vzpostavljena.");
    return text;
}

void ZorvelViewerPageState::noteCloudLinkLost()
{
    // A failure the status line shows already says more than the notice.
    if (!isMounted() || m_tab.statusMessage == cloudLinkLostStatus() || m_tab.statusIsError)
        return;
    status(cloudLinkLostStatus());
    m_tab.statusIsError = false;
    rebuild();
}

void ZorvelViewerPageState::noteCloudLinkBack()
{
    if (!isMounted() || m_tab.statusMessage != cloudLinkLostStatus())
        return;
    status(QString());
    m_tab.statusIsError = false;
    rebuild();
}
