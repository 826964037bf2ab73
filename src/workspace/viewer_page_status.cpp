// The status line: one setter for every operation, and an error shown once as a snack bar.

#include "src/workspace/viewer_page.h"

#include "src/workspace/viewer_status_snack_bar.h"
#include "src/workspace/viewer_workspace_tabs.h"

#include <QLabel>

void ZorvelViewerPageState::status(const QString &message)
{
    m_tab.statusMessage = message;
    ++m_life.statusSerial;
}

void ZorvelViewerPageState::announceStatusError()
{
    if (!m_tab.statusIsError || m_life.statusSerial == m_life.announcedErrorSerial)
        return;
    const QString text = m_tab.statusMessage;
    const int serial = m_life.statusSerial;
    m_life.announcedErrorSerial = serial;
    addPostFrameCallback([this, text, serial] {
        if (!isMounted() || !m_tab.statusIsError || m_life.statusSerial != serial)
            return;
        if (m_snackBar)
            delete m_snackBar.data();
        m_snackBar = new ViewerStatusSnackBar(text, m_page);
    });
}

void ZorvelViewerPageState::rebuild()
{
    if (!isMounted())
        return;
    announceStatusError();

    m_statusLine->setText(m_tab.statusMessage);
    m_statusLine->setProperty("error", m_tab.statusIsError);

    ViewerWorkspaceTabs::Values strip;
    for (const auto &session : std::as_const(m_tabs.sessions)) {
        const bool active = session == m_tabs.sessions.value(m_tabs.activeSessionIndex);
        const ViewerTabState &state = active ? m_tab : session->state;
        bool dirty = false;
        for (const auto &editor : state.editors)
            dirty = dirty || (editor && editor->isDirty());
        strip.tabs.append({session->key, session->title, dirty, state.package != nullptr});
    }
    strip.selectedIndex = m_tabs.activeSessionIndex;
    strip.enabled = !busy();
    strip.onSelected = [this](int index) { activateSession(index); };
    strip.onClose = [this](int index) { closeSession(index); };
    if (strip.tabs != m_tabStrip->values().tabs || strip.selectedIndex != m_tabStrip->values().selectedIndex
        || strip.enabled != m_tabStrip->values().enabled || !m_tabStrip->widget())
        m_tabStrip->setValues(std::move(strip));
    m_tabStrip->setVisible(!m_tabs.showingHome && !m_tabs.sessions.isEmpty());
}
