#pragma once

// The administrator console (key "viewer-admin-console"): the users of Zorvel Cloud, 20 at a time and
// searchable by e-mail, each with its account's state and the changes that may be made to it; a row's
// action opens the account administration dialog over the console, and the page reloads when that
// dialog closes. The state (ViewerAdminConsoleState) holds everything but the widgets. A press beside
// the console does nothing; Escape and the close button close it unless a page is loading. When the
// state blocks itself, the open account dialog is closed after the current frame. UI thread.

#include "src/admin_dialogs/viewer_admin_console_state.h"
#include "theme/viewer_modal_dialog.h"

#include <QPointer>
#include <qcorotask.h>

#include <functional>

class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class ViewerAccountAdminDialog;

class ViewerAdminConsole : public ViewerModalDialog
{
    Q_OBJECT

public:
    ViewerAdminConsole(ViewerAdministration *administration, std::optional<QString> initialQuery = std::nullopt,
        QWidget *parent = nullptr);
    ~ViewerAdminConsole() override;

    ViewerAdminConsoleState &state() const { return *m_state; }
    // The account dialog opened from a row, while it is open.
    ViewerAccountAdminDialog *accountDialog() const { return m_accountDialog; }
    // A row's action: opens the account dialog for `user` and `action` unless the state refuses.
    void manageAccount(const ViewerAdminUser &user, ViewerAccountAdminAction action);

private:
    void update();
    void fillList();
    QWidget *userRow(const ViewerAdminUser &user);
    void closeAccountDialogLater();

    ViewerAdminConsoleState *m_state = nullptr;
    QPointer<ViewerAdministration> m_administration;
    QPointer<ViewerAccountAdminDialog> m_accountDialog;
    QWidget *m_content = nullptr;
    QLineEdit *m_search = nullptr;
    QToolButton *m_refresh = nullptr;
    QLabel *m_message = nullptr;
    QWidget *m_loadingBar = nullptr;
    QLabel *m_count = nullptr;
    QStackedWidget *m_main = nullptr;
    QWidget *m_list = nullptr;
    QVBoxLayout *m_rows = nullptr;
    QLabel *m_empty = nullptr;
    QLabel *m_range = nullptr;
    QToolButton *m_previous = nullptr;
    QToolButton *m_next = nullptr;
    QLabel *m_blocked = nullptr;
    QList<QAction *> m_searchActions;
};

// Opens the console over `context` and waits until it closes.
QCoro::Task<> showViewerAdminConsole(
    QWidget *context, ViewerAdministration *administration, std::optional<QString> initialQuery = std::nullopt);

// The dialog shown topmost over `context` (through nested dialogs), else `context`.
QWidget *viewerTopmostDialogOver(QWidget *context);

// The manage-account action of the team dialog for one member: opens the console over the dialog
// shown topmost over `context` (the team dialog) searching the member's e-mail (trimmed) and waits,
// only while `administration` still has `accountId` signed in and `stillCurrent` (when given) holds;
// otherwise nothing is shown.
QCoro::Task<> showViewerAdminConsoleForMember(QWidget *context, ViewerAdministration *administration,
    QString accountId, QString memberEmail, std::function<bool()> stillCurrent = {});
