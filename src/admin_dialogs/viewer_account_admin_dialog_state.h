#pragma once

// The account administration dialog's state apart from its widgets: the review on screen, the result,
// the request id of the change it sends or continues, the typed confirmation, the message and the busy,
// blocked, continuing and sent flags. Each load and change takes its own generation value and applies
// its outcome only while that value is the latest, the state is open and not blocked and the signed-in
// account is still the one it opened for; every call follows a fresh administrator check. A change
// whose outcome is unconfirmed keeps its request id, so that the next confirmation repeats exactly that
// request. Blocked is final. Account ids compare in lower case, e-mails exactly. UI thread.

#include "src/admin_dialogs/viewer_admin_owned_state.h"

#include <QString>
#include <qcorotask.h>

#include <exception>
#include <optional>

class ViewerAccountAdminDialogState : public ViewerAdminOwnedState
{
    Q_OBJECT

public:
    // Reads the signed-in account as the dialog's owner; `open` starts it.
    ViewerAccountAdminDialogState(ViewerAdministration *administration, ViewerAdminUser user,
        ViewerAccountAdminAction action, QObject *parent = nullptr);
    ~ViewerAccountAdminDialogState() override;

    // Subscribes to account changes and runs the first review.
    void open();
    // The dialog closes: every call still running drops its outcome.
    void close();

    // "Preveri račun" (and the opening).
    QCoro::Task<> load();
    // The submit button.
    QCoro::Task<> change();
    void setConfirmation(const QString &text);
    void block() override;

    bool allowed(const ViewerAccountAdminReview &review) const;
    bool canConfirm() const;
    QString protectionMessage(const ViewerAccountAdminReview &review) const;

    const ViewerAdminUser &user() const { return m_user; }
    ViewerAccountAdminAction action() const { return m_action; }
    const QString &confirmation() const { return m_confirmation; }
    const std::optional<ViewerAccountAdminReview> &review() const { return m_review; }
    const std::optional<ViewerAccountAdminResult> &result() const { return m_result; }
    const std::optional<QString> &pendingRequestId() const { return m_pendingRequestId; }
    const std::optional<QString> &message() const { return m_message; }
    bool isBusy() const { return m_busy; }
    bool isContinuing() const { return m_continuing; }
    bool isSent() const { return m_sent; }
    // The confirmation field takes input: for delete, a review that is allowed, not busy, not sent.
    bool confirmationEnabled() const { return !m_busy && !m_sent; }

    QString title() const;
    QString submitLabel() const;

Q_SIGNALS:
    void changed();

private:
    bool namesUser(const ViewerAccountAdminReview &review) const;
    void showReview(const ViewerAccountAdminReview &review);
    // The end of a call that is still current: its failure handled (a blocking one ends it there), then
    // idle again.
    void endCall(std::exception_ptr failure, bool maybeSent);
    void handleError(std::exception_ptr error, bool maybeSent);

    ViewerAdminUser m_user;
    ViewerAccountAdminAction m_action;
    QString m_confirmation;
    std::optional<ViewerAccountAdminReview> m_review;
    std::optional<ViewerAccountAdminResult> m_result;
    std::optional<QString> m_pendingRequestId;
    std::optional<QString> m_message;
    bool m_busy = false;
    bool m_continuing = false;
    bool m_sent = false;
};
