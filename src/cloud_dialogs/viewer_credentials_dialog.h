#pragma once

#include "src/cloud_dialogs/viewer_cloud_dialog_texts.h"
#include "theme/viewer_modal_dialog.h"

#include <qcorotask.h>

#include <optional>

class QLabel;
class QLineEdit;
class QToolButton;

// Asks for an e-mail and a password (key "viewer-cloud-credentials-dialog"): "Ustvari Zorvel račun"
// when creating an account, else "Prijava". The e-mail field "viewer-cloud-email" starts with the
// initial e-mail and has the focus; Enter moves on to the password field "viewer-cloud-password",
// whose characters show as "•" until "viewer-cloud-password-visibility" reveals them, and where Enter
// submits. "Nadaljuj" ("viewer-cloud-credentials-submit") accepts valid credentials and otherwise shows
// the refusal under the password ("viewer-cloud-credentials-error"); "Prekliči"
// ("viewer-cloud-credentials-cancel") and the close button reject. Closing clears the password field;
// the password then lives only in the credentials taken from the dialog. UI thread.
class ViewerCredentialsDialog : public ViewerModalDialog
{
    Q_OBJECT

public:
    ViewerCredentialsDialog(bool createAccount, const QString &initialEmail, QWidget *parent = nullptr);
    ~ViewerCredentialsDialog() override;

    // Opens the dialog over `parent`, waits until it closes and deletes it; none unless accepted.
    static QCoro::Task<std::optional<ViewerCredentials>> ask(QWidget *parent, bool createAccount, QString initialEmail);

    // Moves the accepted credentials out; none before acceptance or after the first call.
    std::optional<ViewerCredentials> takeCredentials();
    // The refusal under the password field; empty while there is none.
    QString errorText() const;
    bool isObscured() const { return m_obscured; }

    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void submit();
    void setObscured(bool obscured);

    QLineEdit *m_email = nullptr;
    QLineEdit *m_password = nullptr;
    QToolButton *m_reveal = nullptr;
    QLabel *m_error = nullptr;
    bool m_obscured = true;
    std::optional<ViewerCredentials> m_credentials;
};
