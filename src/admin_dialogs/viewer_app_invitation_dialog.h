#pragma once

// The dialog "Povabila za Viewer" (object name "viewer-app-invitation-dialog"): an administrator writes an
// invitation (recipient's e-mail and optional name), looks at a preview of the e-mail, sends it and
// follows its state; a second segment lists the history of prepared invitations, 25 a page, with a
// search. Its state is ViewerAppInvitationDialogState; after every change the widgets follow it. The two
// fields and the search field live as long as the dialog, so their text and focus survive a change;
// the rest of the body is rebuilt from the state. A press beside it does not close it; while busy
// neither the close button nor Escape does. Open it with open() and await finished(). UI thread.

#include "src/admin_dialogs/viewer_app_invitation_dialog_state.h"
#include "theme/viewer_modal_dialog.h"

class ViewerAdministration;

class ViewerAppInvitationDialog : public ViewerModalDialog
{
    Q_OBJECT

public:
    explicit ViewerAppInvitationDialog(ViewerAdministration *administration, QWidget *parent = nullptr);
    ~ViewerAppInvitationDialog() override;

    ViewerAppInvitationDialogState &state() { return *m_state; }
    // Another administration blocks the dialog.
    void setAdministration(ViewerAdministration *administration);

    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    class Body;

    void follow();
    void followReview();
    void followHistory();
    void resetScroll();

    Body *m_body;
    ViewerAppInvitationDialogState *m_state;
    QPointer<QWidget> m_refocus;
    // What the review and the history list were last built from; they are rebuilt only when it changes.
    QString m_reviewKey;
    QString m_historyKey;
};
