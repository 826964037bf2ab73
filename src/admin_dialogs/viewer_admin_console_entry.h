#pragma once

// The administrator check of the settings entries: whether the back end confirms the signed-in account
// as an administrator, asked when bound, on every account change and on request. UI thread.

#include <QObject>
#include <QPointer>

#include "src/admin/viewer_cloud_administration.h"

// Hidden at first and during every check; an answer counts only while it is the latest check and the
// signed-in account is still the one it was asked for. Any failure of the check counts as false.
class ViewerAdminCheck : public QObject
{
    Q_OBJECT

public:
    explicit ViewerAdminCheck(QObject *parent = nullptr);
    ~ViewerAdminCheck() override;

    // Follows `administration` (none: never an administrator) and checks at once.
    void bind(ViewerAdministration *administration);
    // Checks again.
    void verify();

    bool isAdmin() const { return m_admin; }
    ViewerAdministration *administration() const { return m_administration; }

Q_SIGNALS:
    void adminChanged(bool admin);

private:
    void setAdmin(bool admin);

    QPointer<ViewerAdministration> m_administration;
    QMetaObject::Connection m_subscription;
    int m_generation = 0;
    bool m_admin = false;
};
