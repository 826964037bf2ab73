#pragma once

// The account administration dialog (key "viewer-account-admin-confirmation"): one review of one
// account and the confirmation of one change (block, unblock, or delete after typing the account's
// exact e-mail). The state (ViewerAccountAdminDialogState) holds everything but the widgets; the body is
// rebuilt on every state change, the confirmation field stays. A press beside the dialog does nothing;
// Escape and the close button close it unless it is busy. It closes with the answer true after a result
// ("Končano"), else false. UI thread.

#include "src/admin_dialogs/viewer_account_admin_dialog_state.h"
#include "theme/viewer_modal_dialog.h"

#include <QPointer>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

class ViewerAccountAdminDialog : public ViewerModalDialog
{
    Q_OBJECT

public:
    ViewerAccountAdminDialog(ViewerAdministration *administration, ViewerAdminUser user,
        ViewerAccountAdminAction action, QWidget *parent = nullptr);
    ~ViewerAccountAdminDialog() override;

    ViewerAccountAdminDialogState &state() const { return *m_state; }
    // The answer the dialog closed with: true after a result.
    bool answer() const { return m_answer; }

private:
    void update();
    QWidget *reviewPanel(const ViewerAccountAdminReview &review);

    ViewerAccountAdminDialogState *m_state = nullptr;
    bool m_answer = false;
    QLabel *m_icon = nullptr;
    QVBoxLayout *m_column = nullptr;
    QPointer<QLineEdit> m_field;
    QPushButton *m_close = nullptr;
    QPushButton *m_review = nullptr;
    QPushButton *m_submit = nullptr;
};
