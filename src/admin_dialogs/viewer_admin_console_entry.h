#pragma once

// The settings entry of the administrator console: an outlined button "Upravljanje uporabnikov" (key
// "viewer-admin-console-open") that opens the console over the dialog holding the entry; the entry takes
// no space unless the signed-in account is confirmed as an administrator (ViewerAdminEntryCheck), and
// checks again after the console closes. UI thread.

#include "src/admin/viewer_cloud_administration.h"

#include <QPointer>
#include <QWidget>

class QPushButton;
class ViewerAdminEntryCheck;

class ViewerAdminConsoleEntry : public QWidget
{
    Q_OBJECT

public:
    // Without an administration the entry stays hidden.
    explicit ViewerAdminConsoleEntry(ViewerAdministration *administration, QWidget *parent = nullptr);
    ~ViewerAdminConsoleEntry() override;

    ViewerAdminEntryCheck &check() const { return *m_check; }
    QPushButton *button() const { return m_button; }

private:
    QCoro::Task<> openConsole();

    ViewerAdminEntryCheck *m_check = nullptr;
    QPushButton *m_button = nullptr;
    bool m_consoleOpen = false;
};
