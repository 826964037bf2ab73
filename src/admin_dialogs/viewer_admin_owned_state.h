#pragma once

// What the administration dialogs' states share: the administration they reach the cloud through, the
// signed-in account they were made for (their owner), the open and blocked flags, and the generation
// each call takes. A call applies its outcome only while its generation is the latest, the state is
// open and not blocked and the signed-in account is still the owner. A change of signed-in account
// blocks the state; blocked is final. Account ids compare in lower case. UI thread.

#include "src/admin/viewer_cloud_administration.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <qcorotask.h>

#include <optional>

class ViewerAdminOwnedState : public QObject
{
    Q_OBJECT

public:
    ~ViewerAdminOwnedState() override;

    // Blocks the state for good; every call still running drops its outcome.
    virtual void block() = 0;

    const std::optional<QString> &owner() const { return m_owner; }
    // Whether `userId` is the owner's account.
    bool isOwner(const QString &userId) const;
    bool isOpen() const { return m_open; }
    bool isBlocked() const { return m_blocked; }
    int generation() const { return m_generation; }

protected:
    // Reads the signed-in account as the owner.
    ViewerAdminOwnedState(ViewerAdministration *administration, QObject *parent);

    // Opens and follows the account changes; false when already open or blocked.
    bool openOwned();
    // Closes: every call still running drops its outcome; false when not open.
    bool closeOwned();
    // Marks the state blocked: every call still running drops its outcome; false when not open or
    // already blocked.
    bool blockOwned();
    // A new call's generation.
    int nextGeneration() { return ++m_generation; }
    bool current(int generation) const;
    // The administrator check before a call: false (blocking when current) without an owner or for a
    // refused check, false when no longer current; its failure passes on.
    QCoro::Task<bool> adminCheck(int generation);

    QPointer<ViewerAdministration> m_administration;

private:
    std::optional<QString> signedInId() const;
    void accountChanged(const std::optional<ViewerCloudAccount> &account);

    std::optional<QString> m_owner;
    int m_generation = 0;
    bool m_open = false;
    bool m_blocked = false;
    QMetaObject::Connection m_subscription;
};
