// What an account change does to the tabs: the tabs that came from the account's cloud close, as
// closing a tab does, so that the next account never sees them.

#include "src/workspace/viewer_page.h"

#include "src/cloud_dialogs/viewer_account_dialog.h"
#include "src/team_dialogs/viewer_team_dialog.h"
#include "src/workspace/viewer_discard_changes_dialog.h"

#include <QLabel>
#include <QPointer>
#include <qcorosignal.h>

// Closes the tabs that belong to one cloud account and frees what they hold. closeAccountTabs
// splits the matching sessions by isDirty: the unedited ones go to dropSessions together, the
// edited ones follow one at a time, after a dialog has asked. dropSessions takes sessions out of
// the tab list, picks the tab to show, frees the editors and starts releaseSessionHoldings. The
// shown tab's live state is in m_tab, so saveActiveSession has to run before session states are
// read or changed.
QCoro::Task<> ZorvelViewerPageState::releaseSessionHoldings(std::shared_ptr<ViewerSession> session)
{
    if (auto package = std::exchange(session->state.package, nullptr)) {
        auto disposing = package->dispose();
        co_await disposing;
    }
    if (auto owner = std::exchange(session->state.folderOwner, nullptr)) {
        auto disposing = owner->dispose();
        co_await disposing;
    }
    if (auto shared = std::exchange(session->state.sharedProject, nullptr)) {
        auto disposing = shared->dispose();
        co_await disposing;
    }
}

void ZorvelViewerPageState::dropSessions(const QList<std::shared_ptr<ViewerSession>> &dropped)
{
    saveActiveSession();
    // Held as a pointer, since removals shift the indexes; with an index of -1 value() gives null,
    // which counts below as the active tab being gone.
    const std::shared_ptr<ViewerSession> active = m_tabs.sessions.value(m_tabs.activeSessionIndex);
    QList<std::shared_ptr<ViewerSession>> gone;
    for (const auto &session : dropped) {
        // Only a session really taken out of the list is freed below, so a duplicate or an already
        // closed one is not released twice.
        if (m_tabs.sessions.removeOne(session))
            gone.append(session);
    }
    if (gone.isEmpty())
        return;
    if (!active || gone.contains(active)) {
        m_tab.sharedProject.reset();
        m_tabs.showingHome = true;
        if (!m_tabs.sessions.isEmpty()) {
            m_tabs.activeSessionIndex = 0;
            restoreSession(*m_tabs.sessions.first());
        } else {
            m_tabs.activeSessionIndex = -1;
            // The status stays with the account that set it.
            const QString statusMessage = m_tab.statusMessage;
            const bool statusIsError = m_tab.statusIsError;
            const std::optional<QString> statusAccountId = m_tab.statusAccountId;
            m_tab = ViewerTabState {};
            m_tab.statusMessage = statusMessage;
            m_tab.statusIsError = statusIsError;
            m_tab.statusAccountId = statusAccountId;
            ++m_view.selectionGeneration;
            ++m_fixed.canvasKey;
        }
        m_view.floorPlanBackStack.clear();
    } else {
        // With tabs A, B, C and C active at 2, dropping A leaves C at 1, so the index is looked up
        // again.
        m_tabs.activeSessionIndex = int(m_tabs.sessions.indexOf(active));
    }
    for (const auto &session : std::as_const(gone)) {
        if (session->state.package
            && (m_view.displayPackageSource == session->state.package
                || m_visibleCaptureCache.package == session->state.package))
            forgetDerivedViews();
        // The list is emptied before the editors are released, so the session no longer points to
        // them.
        for (const auto &editor : std::exchange(session->state.editors, {}))
            releaseEditor(editor);
        // Not awaited: the coroutine has its own shared pointer to the session and runs on after
        // the task object is gone.
        releaseSessionHoldings(session);
    }
    if (isMounted())
        rebuild();
    scheduleOpenPathsChanged();
}

QCoro::Task<> ZorvelViewerPageState::closeAccountTabs(QString accountId)
{
    // The account's dialogs close first: their contents are the account's.
    if (m_page) {
        for (QDialog *dialog : m_page->window()->findChildren<QDialog *>()) {
            if (dialog->isVisible()
                && (qobject_cast<ViewerTeamDialog *>(dialog) || qobject_cast<ViewerAccountDialog *>(dialog)))
                dialog->reject();
        }
    }
    saveActiveSession();
    // Sorted into lists first, because dropSessions changes m_tabs.sessions.
    QList<std::shared_ptr<ViewerSession>> clean;
    QList<std::shared_ptr<ViewerSession>> edited;
    for (const auto &session : std::as_const(m_tabs.sessions)) {
        if (session->state.cloudOwnerId != accountId)
            continue;
        (session->isDirty() ? edited : clean).append(session);
    }
    dropSessions(clean);
    QPointer<ZorvelViewerPageState> self(this);
    for (const auto &session : std::as_const(edited)) {
        // An earlier question may have stayed open for long; a tab closed meanwhile needs none.
        if (!m_tabs.sessions.contains(session))
            continue;
        QPointer<ViewerDiscardChangesDialog> dialog = new ViewerDiscardChangesDialog(m_page,
            QStringLiteral("Projekt »") + session->title
                + QStringLiteral("« je iz oblaka računa, ki ni več prijavljen, in ima neshranjene spremembe. Ali želiš "
                                 "zapreti zavihek in jih zavreči? Če prekličeš, ostane zavihek odprt kot lokalna "
                                 "kopija, ki jo lahko shraniš."),
            QStringLiteral("Zavrzi in zapri"));
        if (auto *text = dialog->findChild<QLabel *>(QStringLiteral("viewer-discard-changes-text")))
            text->setTextFormat(Qt::PlainText);
        dialog->open();
        auto answered = qCoro(dialog.data(), &QDialog::finished);
        const int answer = co_await answered;
        if (dialog)
            dialog->deleteLater();
        if (!self || !isMounted())
            co_return;
        // The wait let other code run, so tab and owner are checked again before the answer is
        // applied.
        if (!m_tabs.sessions.contains(session) || session->state.cloudOwnerId != accountId)
            continue;
        if (answer == QDialog::Accepted) {
            dropSessions({ session });
            continue;
        }
        // Kept: a local copy that no longer publishes to the account's cloud.
        saveActiveSession();
        session->state.cloudProjectId.reset();
        session->state.cloudOwnerId.reset();
        session->state.olderCloudRevision = false;
        session->lastPublishedSha256.reset();
        session->unconfirmedPublish.reset();
        session->headNotice.reset();
        // The active tab has a second copy of these fields in m_tab, which would bring the old
        // owner back at the next save.
        if (m_tabs.sessions.value(m_tabs.activeSessionIndex) == session) {
            m_tab.cloudProjectId.reset();
            m_tab.cloudOwnerId.reset();
            m_tab.olderCloudRevision = false;
        }
        rebuild();
    }
}
