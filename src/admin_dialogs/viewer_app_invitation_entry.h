#pragma once

// The settings entry of app invitations: the outlined button "Povabila za Viewer" (object name
// "viewer-app-invitation-open"), shown only while the administrator check (ViewerAdminEntryCheck) answers
// true for the signed-in account, hidden (taking no space) at first and while a check runs; it opens the
// invitation dialog over the dialog holding the entry, is disabled while that is open, and checks again
// after it closes. UI thread.

#include <QPointer>
#include <QWidget>
#include <qcorotask.h>

class QPushButton;
class ViewerAdminEntryCheck;
class ViewerAdministration;

class ViewerAppInvitationEntry : public QWidget
{
    Q_OBJECT

public:
    // `administration` none: the build has no cloud, the entry never shows.
    explicit ViewerAppInvitationEntry(ViewerAdministration *administration, QWidget *parent = nullptr);
    ~ViewerAppInvitationEntry() override;

    // Rebinds to another administration and checks again.
    void setAdministration(ViewerAdministration *administration);
    bool isDialogOpen() const { return m_dialogOpen; }
    QPushButton *button() const { return m_button; }

private:
    QCoro::Task<> openDialog();

    ViewerAdminEntryCheck *m_check = nullptr;
    QPushButton *m_button = nullptr;
    bool m_dialogOpen = false;
};
