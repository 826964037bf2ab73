/*
 * Builds the history page from the audit entries in the admin snapshot, or from an empty list
 * without one, and registers an updater through which the view asks again whether exporting is
 * allowed.
 */
#include "src/team_dialogs/viewer_team_dialog.h"

#include "src/team_dialogs/viewer_team_history_view.h"

QWidget *ViewerTeamDialog::historyBody()
{
    const QList<ViewerTeamAuditEntry> entries = m_state->adminSnapshot() ? m_state->adminSnapshot()->audit
                                                                          : QList<ViewerTeamAuditEntry>();
    const QPointer<ViewerTeamDialogState> state = m_state;
    auto *view = new ViewerTeamHistoryView(entries, [state] { return state && state->canAct(); });
    QPointer<ViewerTeamHistoryView> shown = view;
    m_updaters.append([shown] {
        if (shown)
            shown->refreshActions();
    });
    return view;
}
