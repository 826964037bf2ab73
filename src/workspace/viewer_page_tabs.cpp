// Workspace tabs: moving the working copy into and out of the tab records, switching, closing
// (with the question before unsaved edits are discarded) and the reopen list.

#include "src/workspace/viewer_page.h"

#include "src/workspace/viewer_discard_changes_dialog.h"
#include "contract/viewer_path_policy.h"

#include <qcorosignal.h>

// Keeps several open projects as tabs while the page works on one copy, m_tab. The session records
// hold the stored states, and activeSessionIndex says which record m_tab belongs to. Switching
// writes m_tab back, moves the index and copies the new record in; in another order the edits
// would land in the wrong tab. The home screen is only a flag over the active tab, so the index
// survives it. Closing works on the record itself, since positions can change while the user is
// being asked.
std::shared_ptr<ViewerSession> ZorvelViewerPageState::sessionFromCurrent() const
{
    auto session = std::make_shared<ViewerSession>();
    session->path = m_tab.package ? m_tab.package->path : m_tab.imagePath.value_or(QString());
    session->key = viewerPathKey(session->path);
    session->title = viewerSessionTitle(m_tab.package.get(), session->path);
    session->state = m_tab;
    session->state.selectedSpaceId.reset();
    return session;
}

// Does not write the previous tab back: m_tab already holds the new content here, so any saving
// must have been done before it was filled.
void ZorvelViewerPageState::addCurrentAsSession()
{
    m_tabs.sessions.append(sessionFromCurrent());
    m_tabs.activeSessionIndex = int(m_tabs.sessions.size()) - 1;
    ++m_fixed.canvasKey;
    scheduleOpenPathsChanged();
}

void ZorvelViewerPageState::saveActiveSession()
{
    if (m_tabs.activeSessionIndex < 0 || m_tabs.activeSessionIndex >= m_tabs.sessions.size())
        return;
    ViewerTabState &record = m_tabs.sessions[m_tabs.activeSessionIndex]->state;
    // While the home screen is shown, the status in m_tab is not the tab's own. The record's text
    // and error flag are put back so that the tab returns with its last message.
    const QString statusMessage = record.statusMessage;
    const bool statusIsError = record.statusIsError;
    record = m_tab;
    if (m_tabs.showingHome) {
        record.statusMessage = statusMessage;
        record.statusIsError = statusIsError;
    }
}

void ZorvelViewerPageState::restoreSession(const ViewerSession &record)
{
    m_view.railHoverCapture.reset();
    m_view.railHoverAnchor = QVariant();
    m_tab = record.state;
    // A restored status counts as a new one, so code that remembered the serial before a wait
    // notices the change.
    ++m_life.statusSerial;
    // Editor mode comes back only if editing is allowed now, not merely when the tab was left.
    m_tab.editorMode = record.state.editorMode && canEdit();
    ++m_fixed.canvasKey;
    ++m_view.selectionGeneration;
}

void ZorvelViewerPageState::activateSession(int index)
{
    if (busy() || index < 0 || index >= m_tabs.sessions.size())
        return;
    if (m_tabs.sessions[index]->state.sharedProject) {
        // A shared tab is shown again only after the server confirmed access and revision.
        activateSharedSession(m_tabs.sessions[index]);
        return;
    }
    m_view.photoLinkHoverTargetId.reset();
    m_view.photoLinkHoverCaptureId.reset();
    if (index == m_tabs.activeSessionIndex) {
        if (!m_tabs.showingHome)
            return;
        m_view.floorPlanBackStack.clear();
        m_tabs.showingHome = false;
        // Nothing is saved first: the record already holds the tab as it was left, and m_tab may
        // carry a status of the home screen.
        restoreSession(*m_tabs.sessions[index]);
        rebuild();
        return;
    }
    // Removed before m_tab changes hands, so that a publish scheduled for the tab being left
    // cannot fire on the next one.
    if (m_publishing.autoPublishTimer)
        delete m_publishing.autoPublishTimer.data();
    saveActiveSession();
    m_view.floorPlanBackStack.clear();
    m_tabs.showingHome = false;
    m_tabs.activeSessionIndex = index;
    restoreSession(*m_tabs.sessions[index]);
    rebuild();
}

void ZorvelViewerPageState::selectNeighbourSession(int step)
{
    // The count is added before the remainder is taken so that a step back stays in range: with 3
    // tabs, step -1 from index 0 gives (0 - 1 + 3) % 3 = 2, and step 1 from index 2 gives 0.
    const auto count = int(m_tabs.sessions.size());
    if (count == 0 || m_tabs.activeSessionIndex < 0)
        return;
    // From the home screen the first press shows the tab it left.
    const int index = m_tabs.showingHome ? m_tabs.activeSessionIndex : (m_tabs.activeSessionIndex + step + count) % count;
    activateSession(index);
}

QCoro::Task<> ZorvelViewerPageState::closeSession(int index)
{
    if (busy() || index < 0 || index >= m_tabs.sessions.size())
        co_return;
    if (index == m_tabs.activeSessionIndex && m_publishing.autoPublishTimer)
        delete m_publishing.autoPublishTimer.data();
    // Edits of the active tab live in m_tab, so they must be written back before isDirty() is
    // asked.
    saveActiveSession();
    const std::shared_ptr<ViewerSession> record = m_tabs.sessions[index];
    QPointer<ZorvelViewerPageState> self(this);

    if (record->isDirty()) {
        QPointer<ViewerDiscardChangesDialog> dialog = new ViewerDiscardChangesDialog(m_page);
        dialog->open();
        auto answered = qCoro(dialog.data(), &QDialog::finished);
        const int answer = co_await answered;
        // The answer arrives after the dialog has closed; it goes only now, so that it cannot be
        // deleted before its answer has been delivered.
        if (dialog)
            dialog->deleteLater();
        if (!self || !isMounted() || answer != QDialog::Accepted)
            co_return;
    }

    // Looked up anew because tabs may have moved or closed during the question. If the record is
    // gone, there is nothing left to do.
    const qsizetype position = m_tabs.sessions.indexOf(record);
    if (position < 0)
        co_return;
    const bool wasActive = position == m_tabs.activeSessionIndex;
    m_tabs.sessions.removeAt(position);
    // Keeps the index on the same tab: with tab 3 active, closing tab 1 makes it 2.
    if (position < m_tabs.activeSessionIndex)
        --m_tabs.activeSessionIndex;

    if (wasActive) {
        // The way back belongs to the closed tab's project.
        m_view.floorPlanBackStack.clear();
        if (!m_tabs.sessions.isEmpty()) {
            // The right neighbour moves into the gap; after the last tab the left one is taken.
            // Closing index 2 of 3 leaves 2 tabs, and min(2, 1) selects 1.
            m_tabs.activeSessionIndex = int(std::min(position, m_tabs.sessions.size() - 1));
            const ViewerSession &next = *m_tabs.sessions[m_tabs.activeSessionIndex];
            restoreSession(next);
            // The shared tab becomes active but stays behind the home screen until activateSession
            // has it confirmed.
            if (next.state.sharedProject)
                m_tabs.showingHome = true;
        } else {
            m_tabs.activeSessionIndex = -1;
            m_tab = ViewerTabState{};
            m_tab.statusMessage = kIdleStatus;
            m_tab.statusIsError = false;
            ++m_life.statusSerial;
            ++m_fixed.canvasKey;
        }
    }

    if (isMounted())
        rebuild();
    scheduleOpenPathsChanged();

    // These caches can still refer to the closed package, so they are dropped before its holdings
    // are released.
    if (record->state.package
        && (m_view.displayPackageSource == record->state.package || m_visibleCaptureCache.package == record->state.package))
        forgetDerivedViews();
    // What the closed tab owned, in this order: its editors, its package, its shared project.
    for (const auto &editor : std::exchange(record->state.editors, {}))
        releaseEditor(editor);
    co_await releaseSessionHoldings(record);
    // The last tab has gone: what the tabs held goes back to the system.
    if (self && isMounted() && m_tabs.sessions.isEmpty() && m_life.memoryRelease)
        m_life.memoryRelease->releaseSoon();
}

// More than a query: it writes m_tab into its record first, otherwise the newest edits would be
// missed.
bool ZorvelViewerPageState::hasUnsavedTabs()
{
    saveActiveSession();
    return std::any_of(m_tabs.sessions.cbegin(), m_tabs.sessions.cend(),
        [](const std::shared_ptr<ViewerSession> &session) { return session->isDirty(); });
}

QCoro::Task<bool> ZorvelViewerPageState::confirmWindowClose()
{
    if (!isMounted() || !hasUnsavedTabs())
        co_return true;
    if (m_windowCloseDialog) {
        // Already asked: the open question answers for this close too.
        m_windowCloseDialog->raise();
        co_return false;
    }
    QPointer<ZorvelViewerPageState> self(this);
    QPointer<ViewerDiscardChangesDialog> dialog = new ViewerDiscardChangesDialog(m_page);
    m_windowCloseDialog = dialog.data();
    dialog->open();
    auto answered = qCoro(dialog.data(), &QDialog::finished);
    const int answer = co_await answered;
    if (dialog)
        dialog->deleteLater();
    if (!self)
        co_return false;
    // One answer covers all unsaved tabs, and it counts only while the page is still mounted.
    co_return answer == QDialog::Accepted && isMounted();
}

void ZorvelViewerPageState::scheduleOpenPathsChanged()
{
    // The tabs are read when the callback runs, so the report describes the state after the whole
    // change.
    addPostFrameCallback([this] {
        if (isMounted())
            notifyOpenPathsChanged();
    });
}

void ZorvelViewerPageState::notifyOpenPathsChanged()
{
    if (const auto &report = m_page->values().onOpenPathsChanged)
        report(viewerOpenPaths(m_tabs.sessions, m_tabs.activeSessionIndex));
}
