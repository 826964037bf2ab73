#pragma once

// The administrator console's state apart from its widgets: the applied search, the page offset, the
// page on screen, the message, and the loads. Every load takes its own generation value and applies
// its outcome only while that value is the latest, the state is open and not blocked and the signed-in
// account is still the one the console opened for. A change of account, a refused administrator check
// or a lost right blocks the state for good. `changed` tells the widgets to update. UI thread.

#include "src/admin_dialogs/viewer_admin_owned_state.h"

#include <QString>
#include <qcorotask.h>

#include <optional>

class ViewerAdminConsoleState : public ViewerAdminOwnedState
{
    Q_OBJECT

public:
    static constexpr int kPageSize = 20;
    static constexpr int kMaxOffset = 1073741824;

    // Reads the signed-in account as the console's owner; `open` starts it.
    ViewerAdminConsoleState(ViewerAdministration *administration, std::optional<QString> initialQuery,
        QObject *parent = nullptr);
    ~ViewerAdminConsoleState() override;

    // Subscribes to account changes and runs the first load.
    void open();
    // The console closes: every load still running drops its outcome.
    void close();

    QCoro::Task<> load();
    // Enter or the search icon: the field's text trimmed becomes the applied search, from offset 0.
    void applySearch(const QString &fieldText);
    // The refresh button: the applied search and the current offset again.
    void refresh();
    // The paging buttons (delta -20 or +20).
    void page(int delta);
    void block() override;

    // The row of the console's own account (account ids compare in lower case).
    bool isOwnRow(const ViewerAdminUser &user) const;
    // Whether a row's action may open the account dialog now.
    bool canManage(const ViewerAdminUser &user) const;

    bool isLoading() const { return m_loading; }
    int offset() const { return m_offset; }
    const QString &appliedQuery() const { return m_appliedQuery; }
    const std::optional<QString> &message() const { return m_message; }
    const std::optional<ViewerAdminUsers> &shownPage() const { return m_page; }

    // "Najdenih uporabnikov: " and the total (0 without a page).
    QString countLine() const;
    // "21–40 od 57", or "0 zadetkov".
    QString rangeText() const;
    // "Ni zadetkov." or, with a message, "Seznam trenutno ni na voljo.".
    QString emptyText() const;
    bool canGoPrevious() const;
    bool canGoNext() const;

Q_SIGNALS:
    void changed();
    // The state has just blocked itself.
    void blocked();

private:
    bool m_loading = false;
    int m_offset = 0;
    QString m_appliedQuery;
    std::optional<QString> m_message;
    std::optional<ViewerAdminUsers> m_page;
};
