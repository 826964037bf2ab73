#pragma once

#include "cloud/viewer_cloud_gateway.h"
#include "cloud/viewer_cloud_records.h"
#include "theme/viewer_modal_dialog.h"

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <qcorotask.h>

#include <memory>
#include <optional>

class QVBoxLayout;

// The dialog through which a user signs in to the cloud, creates an account, signs out and picks a
// cloud project to open (key "viewer-pelvar-cloud-dialog"). It talks only to the gateway, follows
// its account stream and reloads the list whenever the account changes. Picking a project downloads
// and verifies its latest revision and closes the dialog with the selection. A press beside the
// dialog does not close it; its close button always does. UI thread.
class ViewerLoadingBar;

class ViewerCloudDialog : public ViewerModalDialog
{
    Q_OBJECT

public:
    // Opens the dialog over `context` and waits until it closes: the selection of a picked project,
    // none when it was closed otherwise (also after a successful sign-in). The service is kept
    // alive while the dialog is open.
    static QCoro::Task<std::optional<ViewerCloudOpenSelection>> show(
        QWidget *context, std::shared_ptr<ViewerCloudGateway> service);

    ViewerCloudDialog(ViewerCloudGateway *service, QWidget *parent = nullptr);
    ~ViewerCloudDialog() override;

    // The pick the dialog closed with.
    const std::optional<ViewerCloudOpenSelection> &selection() const { return m_selection; }

    // State, for the page and tests.
    bool isBusy() const { return m_busy; }
    const std::optional<QString> &message() const { return m_message; }
    bool messageIsError() const { return m_messageIsError; }
    bool isLibraryConfirmed() const { return m_libraryConfirmed; }
    const std::optional<ViewerCloudLoadIssue> &loadIssue() const { return m_loadIssue; }
    const std::optional<QString> &openingProjectId() const { return m_openingProjectId; }
    // The opening project's share done (its check of the cached copy or its download), once known.
    const std::optional<double> &openingProgress() const { return m_openingProgress; }
    const QList<ViewerCloudProject> &projects() const { return m_projects; }
    // A new sign-in is needed: the load said so, or the account's session did.
    bool requiresSignIn() const;
    // How the sign-in is kept, as an information box; none for a remembered sign-in.
    std::optional<QString> sessionNotice() const;

    void done(int result) override;

private:
    std::optional<ViewerCloudAccount> account() const;
    void onAccountChanged(const std::optional<ViewerCloudAccount> &account);
    QCoro::Task<> refresh();
    QCoro::Task<> authenticate(bool createAccount);
    QCoro::Task<> download(ViewerCloudProject project);
    QCoro::Task<> signOut();
    void showError(const std::exception_ptr &error);
    // Ends the dialog's work: later results are dropped and the account stream is left.
    void dispose();
    bool isOpen() const { return !m_disposed; }

    void rebuild();
    QWidget *buildSignedIn(const ViewerCloudAccount &account);
    QWidget *buildSignedOut();

    QPointer<ViewerCloudGateway> m_service;
    QMetaObject::Connection m_subscription;
    // Cancelled when the dialog closes: a sign-in or sign-up it started sends nothing more.
    const std::shared_ptr<ViewerCloudRequestCancel> m_credentialCalls = std::make_shared<ViewerCloudRequestCancel>();
    QList<ViewerCloudProject> m_projects;
    QList<ViewerCloudUnavailableProject> m_unavailableProjects;
    bool m_busy = false;
    std::optional<QString> m_openingProjectId;
    std::optional<double> m_openingProgress;
    std::optional<QString> m_message;
    bool m_messageIsError = false;
    std::optional<QString> m_accountId;
    int m_accountGeneration = 0;
    int m_refreshGeneration = 0;
    bool m_libraryConfirmed = false;
    std::optional<ViewerCloudLoadIssue> m_loadIssue;
    std::optional<ViewerSessionVerification> m_lastSessionState;
    bool m_disposed = false;
    std::optional<ViewerCloudOpenSelection> m_selection;

    QVBoxLayout *m_column = nullptr;
    QWidget *m_content = nullptr;
    QPointer<ViewerLoadingBar> m_loadingBar;
};
